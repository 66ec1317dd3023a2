// What differs between the platforms in what a user sees: how a path is
// split, how options are told from specs, how the base spec and printed
// names are treated. A value, not a set of #ifdefs: the platform supplies
// its own (NativeRules), and the core takes it, so one test binary tests
// both sets. Standard headers only, and no platform's code.
#pragma once

#include <string>

namespace kerv {

struct TPathRules {
  // What the sweep joins names with; it separates the parts of a path too.
  char Separator;
  // '\' separates as well as '/'.
  bool BackslashSeparates;
  // "x:" at the start of a path names a drive ("C:" alone: the current
  // directory of drive C:).
  bool Drives;
  // File names ignore case: the base spec is upper-cased whole, so every
  // printed directory comes out in upper case. Where names are
  // case-sensitive, an upper-cased "/tmp/a/" would name another directory.
  bool UpperCaseBaseSpec;
  // Every argument that starts with '/' is an option. Where '/' starts an
  // absolute path, only "/?", "/Q", "/R", "/S" and "/T" (either case) are,
  // as a DOS habit.
  bool SlashStartsOptions;
  // How a printed path writes what a terminal would obey, so that a line
  // names exactly one file and no name sends a control sequence: where
  // names may hold any byte but '/' and NUL, control bytes (C1 controls
  // too), DEL and '\' as octal escapes; where they are Unicode and hold no
  // '\', each control character as '?', which no such name holds.
  enum class TControls { Escaped, Marked };
  TControls PrintedControls;
  // Makes a name comparable where names ignore case: null where names are
  // exact bytes (POSIX). The Windows rules upper-case ASCII letters; the
  // Win32 build supplies the file system's own upper-casing.
  void (*FoldName)(std::string& Name);
};

// Upper-cases the ASCII letters of Name and nothing else.
inline void FoldAsciiName(std::string& Name) {
  for (char& C : Name)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
}

inline constexpr TPathRules PosixRules{'/', false, false, false, false, TPathRules::TControls::Escaped, nullptr};
inline constexpr TPathRules WindowsRules{'\\', true, true, true, true, TPathRules::TControls::Marked, FoldAsciiName};

// The rules of the platform this program was built for.
const TPathRules& NativeRules();

}  // namespace kerv
