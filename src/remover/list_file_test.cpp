#include "remover/list_file.h"

#include <gtest/gtest.h>

#include "text/unicode.h"
#include "spec_set.h"

namespace kerv {
namespace {

using Strings = std::vector<std::string>;

// Legacy text as Latin-1, so that a conversion shows.
std::string Latin1(std::string_view Text) {
  std::string Result;
  for (const char C : Text) AppendUtf8(Result, static_cast<unsigned char>(C));
  return Result;
}

using Set = std::set<std::string>;

// What the list holds once a list file's bytes are read into it.
Set Words(std::string Bytes, TSpecList& List) {
  if (!DecodeListFile(Bytes, Latin1)) return {"(refused)"};
  AddListWords(Bytes, List);
  return kerv::testing::SpecSet(List);
}

// What a list holds whose words are Words: specs, or in a NUL-separated
// list literal names.
Set Expected(const Strings& Words, bool Names) {
  if (Words == Strings{"(refused)"}) return {"(refused)"};
  TSpecList List(PosixRules);
  for (const std::string& Word : Words) Names ? List.AddName(Word) : List.Add(Word);
  return kerv::testing::SpecSet(List);
}

TEST(ListParser, Words) {
  using namespace std::string_literals;
  struct Row { std::string Bytes; Strings Words; };
  const Row Rows[] = {
      {"a.tmp  b.bak\n\nc.txt", {"a.tmp", "b.bak", "c.txt"}},  // a last word without newline counts
      {"", {}},
      {" \t\n\v\f ", {}},                                       // white space only
      {"a\tb\vc\fd\ne f", {"a", "b", "c", "d", "e", "f"}},
      {"a\rb", {"ab"}},                                         // a carriage return joins, never separates
      {"one\r\ntwo\r\n \r ", {"one", "two"}},
      {"keep\x1a" "after", {"keep"}},                           // Ctrl-Z ends the text
      {"x\x1a", {"x"}},
      {"a[b]~#", {"a[b]~#"}},                                   // other bytes are word bytes
      {"-R @x &y !z", {"-R", "@x", "&y", "!z"}},                 // never options or operators
      {"\xc3\xa9t\xc3\xa9.txt", {"\xc3\xa9t\xc3\xa9.txt"}},      // UTF-8 as it is
      {"\xe9t\xe9.txt", {"\xc3\xa9t\xc3\xa9.txt"}},              // other bytes: the platform's legacy text
      // A NUL anywhere makes a list of names: NUL alone separates, and
      // every other byte belongs to a name.
      {"alpha\0b c d\0"s, {"alpha", "b c d"}},
      {"keep me.doc\0me.doc"s, {"keep me.doc", "me.doc"}},
      {"name\r\0y\x1az\0\nline\0"s, {"name\r", "y\x1az", "\nline"}},  // carriage returns, Ctrl-Z, line feeds too
      {"alpha\0\0\0beta"s, {"alpha", "beta"}},                   // no empty names
      {"one two\x1a\0"s, {"one two\x1a"}},                      // a NUL after a Ctrl-Z still counts
      // Byte-order marks: UTF-8 dropped; UTF-16 read as characters, whose
      // text then follows the same rules.
      {"\xef\xbb\xbf" "first second", {"first", "second"}},
      {"first\xef\xbb\xbf", {"first\xef\xbb\xbf"}},              // only at the start of a word
      // Two marked lists joined whole ("cat a.lst b.lst"): the second mark
      // starts a word, and is dropped there too.
      {"\xef\xbb\xbf" "a.doc\r\n\xef\xbb\xbf" "b.doc", {"a.doc", "b.doc"}},
      {"\xff\xfe" "a\0\n\0\xff\xfe" "b\0"s, {"a", "b"}},
      {"x \xef\xbb\xbf\xef\xbb\xbf", {"x"}},                   // marks alone are no word
      {"\xff\xfe" "a\0.\0t\0 \0b\0\r\0\n\0"s, {"a.t", "b"}},     // little-endian
      {"\xfe\xff" "\0a\0 \0\xe9\0\r\0\n"s, {"a", "\xc3\xa9"}},    // big-endian
      {"\xff\xfe" "=\xd8\x00\xde\x00\xd8x\0"s, {"\xf0\x9f\x98\x80\xed\xa0\x80x"}},  // a pair, then a surrogate alone
      {"\xff\xfe" "a\0\x1a\0b\0"s, {"a"}},                       // Ctrl-Z as a character
      {"\xff\xfe" "a\0 \0\0\0b\0"s, {"a ", "b"}},                // a NUL character: a list of names
      {"\xff\xfe", {}},
      {"\xff\xfe" "a\0b"s, {"(refused)"}},                       // half a unit at the end
      // UTF-16 that lost its mark (half of the bytes at even offsets, or
      // at odd ones, NUL) is refused, never read as a list of one-letter
      // names that protects nothing, whatever characters it holds.
      {"k\0e\0e\0p\0.\0d\0o\0c\0\r\0\n\0"s, {"(refused)"}},   // little-endian
      {"\0k\0e\0y"s, {"(refused)"}},                            // big-endian
      {"\xa9\x03m\0e\0g\0a\0.\0t\0x\0t\0\r\0\n\0"s, {"(refused)"}},  // "Ωmega.txt": no NUL in its first unit
      {"\x03\xa9\x03\xa9\x03\xa9\0x\0.\0c"s, {"(refused)"}},       // big-endian, half of its characters above U+00FF
      {"\0"s, {"(refused)"}},
      {"abc\0def\0"s, {"(refused)"}},                            // names of three bytes look alike
      {"ab\0cd\0"s, {"ab", "cd"}},                               // names of two bytes: a list
      {"./a.c\0./b\0"s, {"./a.c", "./b"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Bytes));
    TSpecList List(PosixRules);
    std::string Text = R.Bytes;
    const bool Names = DecodeListFile(Text, Latin1) && Text.find('\0') != std::string::npos;
    EXPECT_EQ(Expected(R.Words, Names), Words(R.Bytes, List));
  }
}

// The words of a NUL-separated list are names exactly: "find -print0"
// wrote them, and a file named "x*" is not every file starting with x.
TEST(ListParser, NulSeparatedWordsAreLiteralNames) {
  using namespace std::string_literals;
  struct Row { std::string Bytes; const char* Entry; bool Match; };
  const Row Rows[] = {
      {"x*", "xylophone", true},
      {"./x*\0"s, "xylophone", false},
      {"./x*\0"s, "x*", true},
      {"./Keep.doc\0"s, "Keep.doc", true},
      {"./Keep.doc\0"s, "keep.doc", false},
      {"keep.doc", "Keep.DOC", true},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Bytes) + " ~ " + R.Entry);
    TSpecList List(PosixRules);
    Words(R.Bytes, List);
    EXPECT_EQ(R.Match, MatchesAny(List, TNameParts(R.Entry, PosixRules)));
  }
}

TEST(ListParser, WordsOfAnyLength) {
  const std::string Long(100000, 'w');
  TSpecList List(PosixRules);
  EXPECT_EQ(Expected({"a", Long, "b"}, false), Words("a " + Long + " b", List));
}

}  // namespace
}  // namespace kerv
