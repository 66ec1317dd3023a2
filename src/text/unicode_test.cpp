#include "text/unicode.h"

#include <gtest/gtest.h>

namespace kerv {
namespace {

// Where a character ends: a valid sequence is one character, and every
// byte of anything else is one of its own.
TEST(Utf8, SequenceLength) {
  struct Row { const char* What; std::string Text; std::size_t Length; };
  const Row Rows[] = {
      {"ASCII", "a", 1},
      {"two bytes", "\xc3\xa9", 2},               // é
      {"three bytes", "\xe2\x82\xac", 3},         // €
      {"four bytes", "\xf0\x9f\x98\x80", 4},      // U+1F600
      {"C1 control", "\xc2\x9b", 2},               // U+009B is a character like any other here
      {"cut short", "\xe2\x82", 1},
      {"lone continuation", "\x80", 1},
      {"overlong slash", "\xc0\xaf", 1},
      {"overlong three", "\xe0\x80\xaf", 1},
      {"surrogate", "\xed\xa0\x80", 1},           // U+D800 is no character of UTF-8
      {"past U+10FFFF", "\xf4\x90\x80\x80", 1},
      {"bad continuation", "\xc3(", 1},
      {"empty", "", 0},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    EXPECT_EQ(R.Length, Utf8SequenceLength(R.Text));
  }
  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_FALSE(IsValidUtf8("caf\xe9"));  // Latin-1
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));
}

// UTF-16 to UTF-8 and back gives every name back, an unpaired surrogate
// included; a pair is one four-byte character.
TEST(Utf16, RoundTripsWithoutLoss) {
  struct Row { const char* What; std::u16string Units; std::string Utf8; };
  const Row Rows[] = {
      {"ASCII", u"a.tmp", "a.tmp"},
      {"Greek", u"\u03a9mega", "\xce\xa9mega"},
      {"full-width", u"\uff0e\uff0e\uff3c", "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc"},
      {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", std::u16string(1, char16_t(0xd800)) + u"x", "\xed\xa0\x80x"},
      {"lone low surrogate", std::u16string(1, char16_t(0xdc01)), "\xed\xb0\x81"},
      {"reversed pair", std::u16string{char16_t(0xdc00), char16_t(0xd800)}, "\xed\xb0\x80\xed\xa0\x80"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    std::string Utf8;
    AppendUtf16AsUtf8(Utf8, R.Units.data(), R.Units.size());
    EXPECT_EQ(R.Utf8, Utf8);
    EXPECT_EQ(R.Units, Utf8ToUtf16<std::u16string>(Utf8));
  }
  // Bytes that were never UTF-8 name no file: each becomes U+FFFD.
  EXPECT_EQ(u"caf\ufffd", Utf8ToUtf16<std::u16string>("caf\xe9"));
}

}  // namespace
}  // namespace kerv
