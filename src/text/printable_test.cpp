#include "text/printable.h"

#include <gtest/gtest.h>

namespace kerv {
namespace {

// What a terminal would obey prints as something else: where names may
// hold any byte, as octal escapes, one per byte (C0 and C1 controls, DEL
// and the backslash); where they are Unicode, each control character as
// one '?'. Every other character, and a byte that is not UTF-8 but no C1
// control, prints as it is.
TEST(AppendPrintable, EscapesWhatATerminalWouldObey) {
  struct Row { const char* Name; const char* Posix; const char* Windows; };
  const Row Rows[] = {
      {"plain name.tmp", "plain name.tmp", "plain name.tmp"},
      {"a\nb\x1b[31m\x7f\\", "a\\012b\\033[31m\\177\\134", "a?b?[31m?\\"},  // a separator there
      {"\xc2\x9b" "31m", "\\302\\233" "31m", "?31m"},              // U+009B, the control sequence introducer
      {"\xc2\x80\xc2\x9f", "\\302\\200\\302\\237", "??"},       // the first and the last C1 control
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc3\xa9\xe2\x82\xac"},  // U+00A0, U+00E9, U+20AC
      {"\xe2\x80\x9b", "\xe2\x80\x9b", "\xe2\x80\x9b"},                 // U+201B: a 9B byte inside a character
      {"\x9b" "31m", "\\233" "31m", "?31m"},                         // the eight-bit introducer, alone
      {"\x80\x9f\xa0\xff\xfe", "\\200\\237\xa0\xff\xfe", "??\xa0\xff\xfe"},  // bytes outside UTF-8: only 80 to 9F
      {"\xc2", "\xc2", "\xc2"},                                        // a lead byte alone
      {"\xe0\x9b", "\xe0\\233", "\xe0?"},                             // no valid sequence: E0 stays, 9B is marked
      // A surrogate's form: no UTF-8, but one character of a Unicode name.
      {"\xed\xa0\x80\x01", "\xed\xa0\\200\\001", "\xed\xa0\x80?"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(R.Name)));
    std::string Posix = "[", Windows = "[";
    AppendPrintable(Posix, R.Name, PosixRules);
    AppendPrintable(Windows, R.Name, WindowsRules);
    EXPECT_EQ(std::string("[") + R.Posix, Posix);
    EXPECT_EQ(std::string("[") + R.Windows, Windows);
  }
}

}  // namespace
}  // namespace kerv
