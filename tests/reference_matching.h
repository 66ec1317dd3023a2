// The wildcard rules as the manual states them (MATCHING), in the plainest code: no fast
// paths, no classified patterns, nothing shared with the matcher. Tests and
// the fuzzer check the matcher against it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kerv::reference {

inline char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; }

// Two characters alike but for the case of ASCII letters.
inline bool SameCharacter(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Upper(A[I]) != Upper(B[I])) return false;
  return true;
}

// Text cut into characters: a well-formed UTF-8 sequence (the shortest form
// of a code point up to U+10FFFF that is no surrogate) is one, and so is
// every other byte.
inline std::vector<std::string_view> Characters(std::string_view Text) {
  std::vector<std::string_view> Result;
  Result.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    const std::size_t Length = Lead >= 0xf8 ? 1 : Lead >= 0xf0 ? 4 : Lead >= 0xe0 ? 3 : Lead >= 0xc0 ? 2 : 1;
    bool Valid = Length > 1 && I + Length <= Text.size();
    std::uint32_t Code = Lead & (0x7f >> Length);
    for (std::size_t K = 1; Valid && K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(Text[I + K]);
      Valid = (Next & 0xc0) == 0x80;
      Code = Code << 6 | (Next & 0x3f);
    }
    const std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    Valid = Valid && Code >= Least[Length] && Code <= 0x10ffff && !(Code >= 0xd800 && Code <= 0xdfff);
    const std::size_t Taken = Valid ? Length : 1;
    Result.push_back(Text.substr(I, Taken));
    I += Taken;
  }
  return Result;
}

// One half of a name against the same half of a spec, a character at a
// time: '?' stands for exactly one character, '*' ends the comparison (so
// the characters before it must agree as far as both go), and without '*'
// both must have as many characters. Only ASCII letters ignore case.
inline bool HalfMatches(std::string_view Part, std::string_view Pattern) {
  const std::size_t Star = Pattern.find('*');
  const std::vector<std::string_view> Fixed = Characters(Pattern.substr(0, Star)), Name = Characters(Part);
  if (Star == std::string_view::npos && Name.size() != Fixed.size()) return false;
  for (std::size_t I = 0; I < Fixed.size() && I < Name.size(); ++I)
    if (Fixed[I] != "?" && !SameCharacter(Fixed[I], Name[I])) return false;
  return true;
}

struct THalves {
  std::string Name, Extension;
};

// The last component of Path, split at its last dot; "." and ".." have
// empty halves. Windows rules: a drive "x:" first, and '\' separates too.
inline THalves Halves(std::string_view Path, bool WindowsRules) {
  if (WindowsRules && Path.size() >= 2 && Path[1] == ':') Path.remove_prefix(2);
  const std::size_t Separator = Path.find_last_of(WindowsRules ? "/\\" : "/");
  const std::string_view Last = Separator == std::string_view::npos ? Path : Path.substr(Separator + 1);
  if (Last == "." || Last == "..") return {};
  const std::size_t Dot = Last.rfind('.');
  if (Dot == std::string_view::npos) return {std::string(Last), ""};
  return {std::string(Last.substr(0, Dot)), std::string(Last.substr(Dot))};
}

// A spec matches an entry when both halves match; its directory takes no part.
inline bool Matches(std::string_view Entry, std::string_view Spec, bool WindowsRules) {
  const THalves E = Halves(Entry, WindowsRules), S = Halves(Spec, WindowsRules);
  return HalfMatches(E.Name, S.Name) && HalfMatches(E.Extension, S.Extension);
}

}  // namespace kerv::reference
