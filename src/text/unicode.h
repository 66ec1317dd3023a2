// Text encodings that every layer shares: where a UTF-8 character starts
// and ends, and UTF-16 turned into UTF-8 and back without loss. A value of
// the language alone, like rules.h: standard headers only, and no
// platform's code, so that the matcher, the list-file reader and a
// platform layer all use the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kerv {

// The length of the valid UTF-8 sequence that starts Text (2 to 4 bytes:
// no overlong form, no surrogate, nothing past U+10FFFF), or 1 when Text
// starts with an ASCII byte or with a byte that starts no valid sequence;
// 0 for empty Text. Every byte that is not part of a valid sequence counts
// as a character of its own.
inline std::size_t Utf8SequenceLength(std::string_view Text) {
  if (Text.empty()) return 0;
  const auto Byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(0);
  if (Lead < 0xc2 || Lead > 0xf4) return 1;  // ASCII, a continuation byte, or an overlong lead
  const std::size_t Length = Lead < 0xe0 ? 2 : Lead < 0xf0 ? 3 : 4;
  if (Text.size() < Length) return 1;
  // The second byte's range rules out overlong forms, surrogates and
  // code points past U+10FFFF.
  unsigned char Low = 0x80, High = 0xbf;
  if (Lead == 0xe0) Low = 0xa0;
  if (Lead == 0xed) High = 0x9f;
  if (Lead == 0xf0) Low = 0x90;
  if (Lead == 0xf4) High = 0x8f;
  if (Byte(1) < Low || Byte(1) > High) return 1;
  for (std::size_t I = 2; I < Length; ++I)
    if (Byte(I) < 0x80 || Byte(I) > 0xbf) return 1;
  return Length;
}

// Whether all of Text is valid UTF-8.
inline bool IsValidUtf8(std::string_view Text) {
  for (std::size_t I = 0; I < Text.size();) {
    const std::size_t Length = Utf8SequenceLength(Text.substr(I));
    if (Length == 1 && static_cast<unsigned char>(Text[I]) >= 0x80) return false;
    I += Length;
  }
  return true;
}

// Appends the code point as UTF-8. A surrogate (U+D800 to U+DFFF) gets the
// three-byte form too, so that a name holding an unpaired one survives the
// trip through UTF-8 and back.
inline void AppendUtf8(std::string& Out, std::uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Out += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Out += static_cast<char>(0xc0 | (CodePoint >> 6));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3f));
  } else if (CodePoint < 0x10000) {
    Out += static_cast<char>(0xe0 | (CodePoint >> 12));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3f));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3f));
  } else {
    Out += static_cast<char>(0xf0 | (CodePoint >> 18));
    Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3f));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3f));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3f));
  }
}

// Appends Count UTF-16 units (any 16-bit unit type: wchar_t on Windows,
// char16_t elsewhere) as UTF-8. A pair of surrogates is one character; an
// unpaired surrogate is kept as its own three-byte form, never replaced.
template <typename TUnit>
void AppendUtf16AsUtf8(std::string& Out, const TUnit* Units, std::size_t Count) {
  for (std::size_t I = 0; I < Count; ++I) {
    const std::uint32_t Unit = static_cast<std::uint16_t>(Units[I]);
    if (Unit >= 0xd800 && Unit < 0xdc00 && I + 1 < Count) {
      const std::uint32_t Next = static_cast<std::uint16_t>(Units[I + 1]);
      if (Next >= 0xdc00 && Next < 0xe000) {
        AppendUtf8(Out, 0x10000 + ((Unit - 0xd800) << 10) + (Next - 0xdc00));
        ++I;
        continue;
      }
    }
    AppendUtf8(Out, Unit);
  }
}

// UTF-8 back to UTF-16, the exact inverse of AppendUtf16AsUtf8: the
// three-byte form of a surrogate gives that surrogate back. A byte that
// starts no sequence (text that never was UTF-8) becomes U+FFFD, which no
// file name from the system holds, so it can name no file by mistake.
template <typename TWide>
TWide Utf8ToUtf16(std::string_view Text) {
  using TUnit = typename TWide::value_type;
  TWide Out;
  Out.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size();) {
    const auto Byte = [&](std::size_t At) { return static_cast<std::uint32_t>(static_cast<unsigned char>(Text[At])); };
    std::size_t Length = Utf8SequenceLength(Text.substr(I));
    // The three-byte form of a surrogate, which only AppendUtf8 writes.
    if (Length == 1 && Byte(I) == 0xed && I + 2 < Text.size() && Byte(I + 1) >= 0xa0 && Byte(I + 1) <= 0xbf &&
        Byte(I + 2) >= 0x80 && Byte(I + 2) <= 0xbf)
      Length = 3;
    std::uint32_t CodePoint;
    switch (Length) {
      case 1: CodePoint = Byte(I) < 0x80 ? Byte(I) : 0xfffd; break;
      case 2: CodePoint = ((Byte(I) & 0x1f) << 6) | (Byte(I + 1) & 0x3f); break;
      case 3: CodePoint = ((Byte(I) & 0x0f) << 12) | ((Byte(I + 1) & 0x3f) << 6) | (Byte(I + 2) & 0x3f); break;
      default:
        CodePoint = ((Byte(I) & 0x07) << 18) | ((Byte(I + 1) & 0x3f) << 12) | ((Byte(I + 2) & 0x3f) << 6) |
                    (Byte(I + 3) & 0x3f);
        break;
    }
    I += Length;
    if (CodePoint >= 0x10000) {
      Out += static_cast<TUnit>(0xd800 + ((CodePoint - 0x10000) >> 10));
      Out += static_cast<TUnit>(0xdc00 + ((CodePoint - 0x10000) & 0x3ff));
    } else {
      Out += static_cast<TUnit>(CodePoint);
    }
  }
  return Out;
}

}  // namespace kerv
