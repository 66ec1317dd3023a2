// The list-file reader on arbitrary bytes against a plain reading of the
// same rules: the byte-order marks, UTF-16, NUL-separated names and text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "remover/list_file.h"

using namespace kerv;

namespace {

// Legacy text as the fuzzer sees it: every byte doubled, so that a
// conversion cannot pass unnoticed.
std::string Doubled(std::string_view Text) {
  std::string Result;
  for (const char C : Text) Result.append(2, C);
  return Result;
}

bool ValidUtf8(const std::string& Text) {
  for (std::size_t I = 0; I < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    std::size_t Length = Lead < 0x80 ? 1 : Lead >= 0xc2 && Lead <= 0xdf ? 2 : Lead >= 0xe0 && Lead <= 0xef ? 3
                       : Lead >= 0xf0 && Lead <= 0xf4 ? 4 : 0;
    if (Length == 0 || I + Length > Text.size()) return false;
    std::uint32_t Code = Length == 1 ? Lead : Lead & (0xff >> (Length + 1));
    for (std::size_t K = 1; K < Length; ++K) {
      const auto Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xc0) != 0x80) return false;
      Code = Code << 6 | (Next & 0x3f);
    }
    const std::uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Least[Length] || Code > 0x10ffff || (Code >= 0xd800 && Code <= 0xdfff)) return false;
    I += Length;
  }
  return true;
}

void Utf8(std::string& Out, std::uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xc0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3f));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xe0 | Code >> 12);
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3f));
    Out += static_cast<char>(0x80 | (Code & 0x3f));
  } else {
    Out += static_cast<char>(0xf0 | Code >> 18);
    Out += static_cast<char>(0x80 | (Code >> 12 & 0x3f));
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3f));
    Out += static_cast<char>(0x80 | (Code & 0x3f));
  }
}

// The words the rules give, or none at all when the file is refused.
std::optional<std::vector<std::string>> Reference(std::string Bytes) {
  std::string Text;
  if (Bytes.rfind("\xef\xbb\xbf", 0) == 0) {
    Text = Bytes.substr(3);
  } else if (Bytes.rfind("\xff\xfe", 0) == 0 || Bytes.rfind("\xfe\xff", 0) == 0) {
    if (Bytes.size() % 2 != 0) return std::nullopt;
    const bool Big = Bytes[0] == '\xfe';
    std::vector<std::uint32_t> Units;
    for (std::size_t I = 2; I < Bytes.size(); I += 2) {
      const auto A = static_cast<unsigned char>(Bytes[I]), B = static_cast<unsigned char>(Bytes[I + 1]);
      Units.push_back(Big ? A << 8 | B : B << 8 | A);
    }
    for (std::size_t I = 0; I < Units.size(); ++I) {
      if (Units[I] >= 0xd800 && Units[I] <= 0xdbff && I + 1 < Units.size() && Units[I + 1] >= 0xdc00 &&
          Units[I + 1] <= 0xdfff) {
        Utf8(Text, 0x10000 + ((Units[I] - 0xd800) << 10) + (Units[I + 1] - 0xdc00));
        ++I;
      } else {
        Utf8(Text, Units[I]);
      }
    }
  } else {
    // Without a mark, UTF-16 that lost it is refused: half or more of the
    // bytes at even offsets, or of those at odd ones, NUL.
    for (std::size_t Parity = 0; Parity < 2; ++Parity) {
      std::size_t Nul = 0, All = 0;
      for (std::size_t I = Parity; I < Bytes.size(); I += 2, ++All) Nul += Bytes[I] == '\0';
      if (All > 0 && 2 * Nul >= All) return std::nullopt;
    }
    Text = ValidUtf8(Bytes) ? Bytes : Doubled(Bytes);
  }
  std::vector<std::string> Words;
  std::string Word;
  if (Text.find('\0') != std::string::npos) {
    for (const char C : Text) {
      if (C != '\0') {
        Word += C;
      } else if (!Word.empty()) {
        Words.push_back(Word);
        Word.clear();
      }
    }
  } else {
    std::string Kept;
    for (const char C : Text) {
      if (C == 26) break;
      if (C != '\r') Kept += C;
    }
    for (const char C : Kept) {
      if (C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f') {
        if (!Word.empty()) Words.push_back(Word);
        Word.clear();
      } else {
        Word += C;
      }
    }
  }
  if (!Word.empty()) Words.push_back(Word);
  if (Text.find('\0') == std::string::npos) {
    // In a text list, marks that begin a word go, as at the file's start
    // (lists joined); a word of marks alone is none.
    std::vector<std::string> Kept;
    for (std::string W : Words) {
      while (W.rfind("\xef\xbb\xbf", 0) == 0) W.erase(0, 3);
      if (!W.empty()) Kept.push_back(W);
    }
    Words = Kept;
  }
  return Words;
}

// A list's specs as a set: a list keeps no order.
std::set<std::string> SpecSet(const TSpecList& List) {
  const std::vector<std::string> Specs = List.Normalised();
  return {Specs.begin(), Specs.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Bytes(reinterpret_cast<const char*>(Data), Size);
  const std::optional<std::vector<std::string>> Words = Reference(Bytes);
  TSpecList List(PosixRules);
  // Nothing, for a file that is refused.
  std::optional<std::set<std::string>> Got, Expected;
  if (DecodeListFile(Bytes, Doubled)) {
    AddListWords(Bytes, List);
    Got = SpecSet(List);
  }
  if (Words) {
    // The reference's words, as the list would hold them.
    const bool Names = Bytes.find('\0') != std::string::npos;
    TSpecList Want(PosixRules);
    for (const std::string& Word : *Words) Names ? Want.AddName(Word) : Want.Add(Word);
    Expected = SpecSet(Want);
  }
  if (Got != Expected) __builtin_trap();
  return 0;
}
