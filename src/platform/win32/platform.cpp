// TPlatform over the Win32 files, the program's arguments, the current
// directory, legacy text, the error table and the rules. Win32 calls only;
// nothing here decides what is deleted.
//
// Text is UTF-8 inside and UTF-16 at every call, converted without loss and
// never through the ANSI code page: the arguments come from the wide command
// line, names from the listing, lines go to a console through its wide call
// and to files and pipes as UTF-8.
#include "platform/rules.h"
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <vector>

// Not in the headers: the runtime's own split of the wide command line, and
// the system's upper-casing of one UTF-16 unit.
extern "C" {
struct TStartupInfo {
  int NewMode;
};
int __cdecl __wgetmainargs(int* Argc, wchar_t*** Argv, wchar_t*** Environment, int ExpandWildcards,
                           TStartupInfo* Startup);
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR Unit);
}

namespace kerv {

namespace os {

namespace {

// The runtime's error numbers for the platform's codes, as the old runtime
// set them after a failed call: 2 no such file, 5 permission denied, 15 no
// such device, 19 for codes above 298. Other codes are passed on as they
// are, so that "I/O Error number:" names the real cause.
int RuntimeNumber(DWORD Code) {
  switch (Code) {
    case 2: case 3: case 18: case 53: case 63: case 64: case 67: case 110: case 123:
      return 2;
    case 5: case 12: case 15: case 16: case 32: case 33: case 65: case 145: case 158: case 167:
      return 5;
    case 50: case 55: case 66:
      return 15;
    default:
      return Code > 298 ? 19 : static_cast<int>(Code);
  }
}

}  // namespace

TFsStatus FromCode(unsigned long Code) {
  if (Code == 0) return {};
  const int Number = RuntimeNumber(Code);
  switch (Number) {
    case 2: return {TFsError::NotFound, Number};
    case 5: return {TFsError::AccessDenied, Number};
    case 15: return {TFsError::NoDevice, Number};
    case 16: return {TFsError::Busy, Number};
    default: return {TFsError::Other, Number};
  }
}

TFsStatus LastError() { return FromCode(GetLastError()); }

namespace {

class TWin32Platform final : public TPlatform {
public:
  TWin32Platform() {
    SetUpOutput();
    NoteOutputFiles();
    SetUpConsole();
  }

  // The runtime's own split of the wide command line, as a program built
  // for wide arguments gets it. Should the runtime fail, only the program's
  // name is left: the usage text, and nothing swept.
  const char* const* Arguments(int& Argc, char** Argv) override {
    int Count = 0;
    wchar_t** Wide = nullptr;
    wchar_t** Environment = nullptr;
    TStartupInfo Startup{0};
    if (__wgetmainargs(&Count, &Wide, &Environment, 0, &Startup) < 0 || !Wide) Count = 0;
    ArgumentText.clear();
    for (int I = 0; I < Count; ++I) ArgumentText.push_back(Utf8(Wide[I]));
    if (ArgumentText.empty()) ArgumentText.emplace_back(Argc > 0 && Argv[0] ? Argv[0] : "kerv32");
    ArgumentPointers.clear();
    for (const std::string& Text : ArgumentText) ArgumentPointers.push_back(Text.c_str());
    ArgumentPointers.push_back(nullptr);
    Argc = static_cast<int>(ArgumentText.size());
    return ArgumentPointers.data();
  }

  std::unique_ptr<TDirListing> OpenDir(const std::string& Path, TFsStatus& Status) override {
    return OpenDirectory(Path, Status);
  }

  std::unique_ptr<TInputFile> OpenInput(const std::string& Name, TFsStatus& Status) override {
    return OpenInputFile(Name, Status);
  }

  TFsStatus CurrentDirectory(std::string& Path) override {
    const DWORD Length = GetCurrentDirectoryW(0, nullptr);
    std::wstring Wide(Length, L'\0');
    const DWORD Written = GetCurrentDirectoryW(Length, Wide.data());
    if (Written == 0 || Written >= Length) return LastError();
    Wide.resize(Written);
    if (Wide.rfind(L"\\\\?\\", 0) == 0 && Wide.size() > 6 && Wide[5] == L':') Wide.erase(0, 4);
    Path = Utf8(Wide);
    return {};
  }

  // MultiByteToWideChar counts in int: a longer text goes in pieces, each
  // cut after a byte below 0x40, which no double-byte character holds.
  std::string LegacyTextToUtf8(std::string_view Text) override {
    std::string Result;
    std::wstring Units;
    while (!Text.empty()) {
      std::size_t Piece = Text.size();
      if (Piece > MaxLegacyPiece) {
        Piece = MaxLegacyPiece;
        while (Piece > 1 && static_cast<unsigned char>(Text[Piece - 1]) >= 0x40) --Piece;
        if (Piece <= 1) Piece = MaxLegacyPiece;
      }
      const int Bytes = static_cast<int>(Piece);
      const int Length = MultiByteToWideChar(CP_ACP, 0, Text.data(), Bytes, nullptr, 0);
      Units.resize(static_cast<std::size_t>(Length > 0 ? Length : 0));
      if (Length > 0) MultiByteToWideChar(CP_ACP, 0, Text.data(), Bytes, Units.data(), Length);
      AppendUtf16AsUtf8(Result, Units.data(), Units.size());
      Text.remove_prefix(Piece);
    }
    return Result;
  }

  // Directory handles are cheap on Windows and count against no descriptor
  // limit, so the walk keeps every ancestor open and never opens a parent
  // again by its path, which would go through the link that the top was
  // reached by, and fails past 32,767 characters. No path of 32,767
  // characters goes deeper than 16,384 levels (a name and a separator
  // each): twice that leaves room for trees made below such a path. Each
  // level costs a handle, the kernel's record of an open directory (some
  // 2 KiB: 64 MiB at the bound, for a tree that deep) and what its listing
  // keeps (its name, and the records it has not given yet).
  std::size_t DirectoryHandleBudget() override { return 32768; }

  int ReadKey() override { return os::ReadKey(); }
  void BreakNow() override { os::BreakNow(); }

  std::int64_t Now() override { return ClockNow(); }
  bool UtcOffset(std::int64_t Seconds, std::int32_t& Offset) override { return UtcOffsetAt(Seconds, Offset); }

  bool WriteOut(std::string_view Text) override { return os::WriteOut(Text); }
  bool FlushOut() override { return os::FlushOut(); }
  TFsStatus ReserveOut(std::size_t Length) override { return os::ReserveOut(Length); }
  TFsStatus OutputError() const override { return os::OutputError(); }
  void WriteErr(std::string_view Text) override { os::WriteErr(Text); }

  void InstallBreakHandler() override { os::InstallBreakHandler(); }
  void RestoreBreakHandler() override { os::RestoreBreakHandler(); }

protected:
  void HoldInterrupts() override { Hold(); }
  void ReleaseInterrupts() override { Unhold(); }

private:
  static constexpr std::size_t MaxLegacyPiece = std::size_t{1} << 30;
  std::vector<std::string> ArgumentText;
  std::vector<const char*> ArgumentPointers;
};

}  // namespace

}  // namespace os

// The runtime's own wildcard expansion stays off, whatever it was built
// with: '*' and '?' must reach the program as specs, never as the names of
// the files in the current directory.
extern "C" {
int _dowildcard = 0;
}

TPlatform& NativePlatform() {
  static os::TWin32Platform Platform;
  return Platform;
}

TFsStatus SystemErrorStatus(long Code) { return os::FromCode(static_cast<DWORD>(Code)); }

void FoldNameAsTheFileSystem(std::string& Name) {
  std::string Folded;
  Folded.reserve(Name.size());
  const std::string_view Text = Name;
  for (std::size_t I = 0; I < Text.size();) {
    const unsigned char Byte = static_cast<unsigned char>(Text[I]);
    const std::size_t Length = Utf8SequenceLength(Text.substr(I));
    if (Byte < 0x80) {
      Folded += Byte >= 'a' && Byte <= 'z' ? static_cast<char>(Byte - 'a' + 'A') : static_cast<char>(Byte);
    } else if (Length == 1) {
      Folded += static_cast<char>(Byte);  // part of no character: kept
    } else {
      std::wstring Units = os::Wide(Text.substr(I, Length));
      for (wchar_t& Unit : Units) Unit = RtlUpcaseUnicodeChar(Unit);
      AppendUtf16AsUtf8(Folded, Units.data(), Units.size());
    }
    I += Length;
  }
  Name = std::move(Folded);
}

// The Windows rules, as this build fills them in: names compare as the
// file system compares them.
const TPathRules& NativeRules() {
  static const TPathRules Rules = [] {
    TPathRules Native = WindowsRules;
    Native.FoldName = FoldNameAsTheFileSystem;
    return Native;
  }();
  return Rules;
}

}  // namespace kerv
