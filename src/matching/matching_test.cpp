#include "matching/matching.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/rules.h"
#include "reference_matching.h"

namespace kerv {
namespace {

struct TSplitRow { const char* Path; const char* Drive; const char* Directory; const char* Name; const char* Extension; };

// Both platforms' rules, for the tests that hold under either.
const std::pair<const char*, const TPathRules*> BothRules[] = {{"POSIX", &PosixRules}, {"Windows", &WindowsRules}};

void ExpectSplits(const std::vector<TSplitRow>& Rows, const TPathRules& Rules) {
  for (const TSplitRow& R : Rows) {
    SCOPED_TRACE(R.Path);
    const TPathParts P = SplitPath(R.Path, Rules);
    EXPECT_EQ(R.Drive, P.Drive);
    EXPECT_EQ(R.Directory, P.Directory);
    EXPECT_EQ(R.Name, P.Name);
    EXPECT_EQ(R.Extension, P.Extension);
  }
}

TEST(SplitPath, Parts) {
  for (const auto& [Name, Rules] : BothRules) {
    SCOPED_TRACE(Name);
    ExpectSplits({
      {"*.*", "", "", "*", ".*"},
      {"DIR/FILE.EXT", "", "DIR/", "FILE", ".EXT"},
      {"a.b.c", "", "", "a.b", ".c"},             // the last dot starts the extension
      {"abc.", "", "", "abc", "."},
      {".bashrc", "", "", "", ".bashrc"},
      {"..", "", "..", "", ""},                    // a last "." or ".." is a directory
      {"dir.d/name", "", "dir.d/", "name", ""},   // a dot in the directory is not an extension
      {"a/...", "", "a/", "..", "."},             // three dots are a name
      {"", "", "", "", ""},
      {"d\xc3\xa9/\xe2\x82\xac.\xc3\xa9", "", "d\xc3\xa9/", "\xe2\x82\xac", ".\xc3\xa9"},  // UTF-8 holds no ASCII byte inside a character
    }, *Rules);
  }
}

// Where the platforms differ: Windows has drives and two separators; on
// POSIX '\' and ':' are ordinary characters of a name.
TEST(SplitPath, PlatformRules) {
  {
    SCOPED_TRACE("Windows");
    ExpectSplits({
        {"C:\\DIR\\SUB\\*.TMP", "C:", "\\DIR\\SUB\\", "*", ".TMP"},
        {"C:", "C:", "", "", ""},
        {"C:\\TEMP", "C:", "\\", "TEMP", ""},
        {"C:TEMP\\X.Y", "C:", "TEMP\\", "X", ".Y"},
        {"\\\\SRV\\SHR\\A.B", "", "\\\\SRV\\SHR\\", "A", ".B"},
        {"C:\\DIR\\..", "C:", "\\DIR\\..", "", ""},
        {"X:Y:Z", "X:", "", "Y:Z", ""},            // only the second character makes a drive
        {"C:.", "C:", ".", "", ""},
        {"/tmp/a\\b.c", "", "/tmp/a\\", "b", ".c"},  // both separators count
    }, WindowsRules);
  }
  {
    SCOPED_TRACE("POSIX");
    ExpectSplits({
        {"C:\\DIR\\SUB\\*.TMP", "", "", "C:\\DIR\\SUB\\*", ".TMP"},
        {"C:", "", "", "C:", ""},
        {"c:/foo.tmp", "", "c:/", "foo", ".tmp"},  // "c:" is a directory like any other
        {"c:foo.tmp", "", "", "c:foo", ".tmp"},
        {"X:Y:Z", "", "", "X:Y:Z", ""},
        {"C:.", "", "", "C:", "."},
        {"/tmp/a\\b.c", "", "/tmp/", "a\\b", ".c"},  // only '/' separates
        {"junk\\..", "", "", "junk\\.", "."},
    }, PosixRules);
  }
}

TEST(SplitPath, KeepsLongPartsWhole) {
  const std::string Name(1000, 'n');
  const std::string Path = "/d/" + std::string(5000, 'x') + "/" + Name + ".ext";
  const TPathParts P = SplitPath(Path, PosixRules);
  EXPECT_EQ(Name, P.Name);
  EXPECT_EQ(".ext", P.Extension);
  EXPECT_EQ(5004u, P.Directory.size());
}

TEST(MatchPart, WildcardRules) {
  struct Row { const char* Part; const char* Pattern; bool Match; };
  const Row Rows[] = {
      {"ABC", "A*X", true},     // text after '*' is ignored
      {"ANYTHING", "*", true},  // a leading '*' matches at once
      {"", "*", true},
      {"FOO", "F?O", true},     // '?' is exactly one character
      {"fxo", "F?O", true},
      {"FOO", "F?", false},
      {"FOO", "F??X", false},
      {"FOO", "foo", true},     // without wildcards: whole, ignoring ASCII case
      {"FO", "FOO", false},
      {"FOOD", "FOO", false},
      {"FO", "FOO*", true},     // shorter than the text before '*'
      {"FO", "FOO?", false},    // '?' forces equal length
      {"FOOBAR", "FOO*", true},
      {"FXOBAR", "FOO*", false},
      {"", "", true},           // empty halves
      {"", "?", false},
      {"", ".*", true},         // an empty extension against ".*"
      {".TXT", ".*", true},
      {".TXT", ".T", false},    // an extension without '*' must have the same length
      {".", ".", true},
      {".TXT", ".", false},
      {"\xe9t\xe9", "\xc9T\xc9", false},  // bytes outside ASCII are not case-folded
      {"\xe9t\xe9", "\xe9T\xe9", true},
      {"a[b]", "A[B]", true},   // no other wildcard characters
      // '?' is one character: a valid UTF-8 sequence of two, three or four
      // bytes, or any other single byte.
      {"\xc3\xa9", "?", true},                  // U+00E9
      {"\xe2\x82\xac", "?", true},              // U+20AC
      {"\xf0\x9f\x98\x80", "?", true},          // U+1F600
      {"\xc3\xa9", "??", false},
      {"\xc3\xa9\xe2\x82\xac", "??", true},      // lengths in characters
      {"\xc3\xa9\xe2\x82\xac", "???", false},
      {"\xc3", "?", true},                       // a lead byte alone
      {"\xc3(", "??", true},                     // a lead byte without its trail byte
      {"\xe9t\xe9", "???", true},                // bytes that are no UTF-8: one each
      {"\xed\xa0\x80", "???", true},             // a surrogate's form is no valid sequence
      {"\xc0\xaf", "??", true},                  // nor is an overlong one
      {"\xc3\xa9XY", "?X*", true},               // the walk before '*' steps characters
      {"\xc3\xa9", "\xc3?", false},              // a byte of a character is not the character
      {"\xc3\xa9X", "\xc3\xa9x", true},           // letters fold, other characters compare whole
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Part) + " ~ " + R.Pattern);
    EXPECT_EQ(R.Match, MatchPart(R.Part, R.Pattern));
  }
}

TEST(MatchesPattern, WholeSpecs) {
  struct Row { const char* Entry; const char* Spec; bool Match; };
  const Row Rows[] = {
      {"FOO", "*", true},            // '*' alone: only names without an extension
      {"FOO.TXT", "*", false},
      {"FOO.TXT", "*.*", true},      // '*.*' matches every name
      {"FOO", "*.*", true},
      {"FOO.", "*.", true},          // '*.' wants a lone dot
      {"FOO", "*.", false},
      {"FOO.TXT", "*.T", false},
      {"FOO.TXT", "?.TXT", false},
      {"A.B.C", "A.*", false},       // 'A.B.C' is 'A.B' and '.C'
      {"A.B.C", "A.B.*", true},
      {"A.B.C", "???.*", true},
      {"A.B.C", "*.C", true},
      {"old.tmp", "/some/dir/*.TMP", true},  // a spec's directory takes no part
      {"x.tmp", "..", false},        // a spec that ends in ".." has empty halves
      {"-R", "-R", true},
      {"\xc3\xa9.txt", "?.TXT", true},       // '?' is one character, however many bytes
      {"\xe2\x82\xac.txt", "?.txt", true},
      {"ab.txt", "?.txt", false},
      {"x.\xc3\xa9", "*.?", true},
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(Name) + ": " + R.Entry + " ~ " + R.Spec);
      EXPECT_EQ(R.Match, MatchesPattern(TNameParts(R.Entry, *Rules), TSpec(R.Spec, *Rules)));
    }
  }
}

// Where the rules differ, so does what a spec or a name stands for.
TEST(MatchesPattern, PlatformRules) {
  struct Row { const char* Entry; const char* Spec; bool Posix, Windows; };
  const Row Rows[] = {
      {"old.tmp", "C:\\X\\*.TMP", false, true},  // a Windows spec's drive and directory take no part
      {"b.tmp", "junk\\b.tmp", false, true},
      {"junk\\b.tmp", "b.tmp", false, true},      // a POSIX name may hold a backslash
      {"x:b.tmp", "b.tmp", false, true},
      {"x:b.tmp", "x*.tmp", true, false},         // "x:" is a drive on Windows
      {"junk\\b.tmp", "*.tmp", true, true},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Entry) + " ~ " + R.Spec);
    EXPECT_EQ(R.Posix, MatchesPattern(TNameParts(R.Entry, PosixRules), TSpec(R.Spec, PosixRules)));
    EXPECT_EQ(R.Windows, MatchesPattern(TNameParts(R.Entry, WindowsRules), TSpec(R.Spec, WindowsRules)));
  }
}

// A list answers the same whether its specs are literal names (looked up in
// a set) or wildcards (tried in turn).
TEST(MatchesAny, Lists) {
  struct Row { std::vector<const char*> Specs; const char* Entry; bool Match; };
  const Row Rows[] = {
      {{}, "FOO.TXT", false},                          // an empty list matches nothing
      {{"*.C", "*.TXT", "F*.*"}, "FOO.TXT", true},
      {{"*.C", "*.H"}, "FOO.TXT", false},
      {{"keep.txt"}, "KEEP.TXT", true},                // literal, any ASCII case
      {{"keep.txt"}, "KEEP.TXTX", false},
      {{"keep.txt"}, "keep", false},
      {{"a.b.c"}, "A.B.C", true},
      {{"dir/keep.txt"}, "keep.txt", true},            // the directory takes no part
      {{"keep"}, "keep", true},
      {{"keep."}, "keep", false},
      {{".profile"}, "x.profile", false},
      {{"..", "."}, "x", false},
      {{"\xc9t\xc9.txt"}, "\xe9t\xe9.TXT", false},      // no folding outside ASCII
      {{"one.txt", "*.c"}, "TWO.C", true},             // literal and wildcard together
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      TSpecList List(*Rules);
      std::string Trace = std::string(Name) + ": " + R.Entry;
      for (const char* Spec : R.Specs) {
        List.Add(Spec);
        Trace += std::string(" ") + Spec;
      }
      SCOPED_TRACE(Trace);
      EXPECT_EQ(R.Match, MatchesAny(List, TNameParts(R.Entry, *Rules)));
    }
  }
}

// Names from a machine-made list are literal: '*' and '?' stand for
// themselves, only the last component counts, and case counts where the
// file system's does: exactly the name's bytes on POSIX, ignoring case on
// Windows.
TEST(MatchesAny, LiteralNames) {
  struct Row { std::vector<const char*> Names; const char* Entry; bool Posix, Windows; };
  const Row Rows[] = {
      {{"x*"}, "xylophone", false, false},
      {{"x*"}, "x*", true, true},
      {{"a?.txt"}, "ab.txt", false, false},
      {{"a?.txt"}, "a?.txt", true, true},
      {{"*.*"}, "a.b", false, false},
      {{"keep me.doc"}, "me.doc", false, false},      // a blank belongs to the name
      {{"keep me.doc"}, "keep me.doc", true, true},
      {{"Keep.doc"}, "Keep.doc", true, true},
      {{"Keep.doc"}, "keep.doc", false, true},        // case counts where the file system's does
      {{"Keep.doc"}, "KEEP.DOC", false, true},
      {{"\xc3\xa9.txt"}, "\xc3\x89.txt", false, false},  // no folding outside ASCII
      {{"./a.tmp"}, "a.tmp", true, true},             // the directory takes no part
      {{"/x/y/a.tmp"}, "a.tmp", true, true},
      {{"sub\\a.tmp"}, "a.tmp", false, true},        // a POSIX name may hold a backslash
      {{"line\nfeed\r"}, "line\nfeed\r", true, true},  // every byte but NUL belongs to it
      {{"."}, "x", false, false},
      {{"a.tmp", "b.tmp"}, "b.tmp", true, true},
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      TSpecList List(*Rules);
      std::string Trace = std::string(Name) + ": " + R.Entry;
      for (const char* Literal : R.Names) {
        List.AddName(Literal);
        Trace += std::string(" [") + Literal + "]";
      }
      SCOPED_TRACE(Trace);
      EXPECT_EQ(Rules == &PosixRules ? R.Posix : R.Windows, MatchesAny(List, TNameParts(R.Entry, *Rules)));
    }
  }
  // Specs and literal names in one list: either kind may match.
  TSpecList Mixed(PosixRules);
  Mixed.Add("*.c");
  Mixed.Add("keep.txt");
  Mixed.AddName("Exact.Name");
  for (const char* Entry : {"a.C", "KEEP.TXT", "Exact.Name"}) EXPECT_TRUE(MatchesAny(Mixed, TNameParts(Entry, PosixRules))) << Entry;
  EXPECT_FALSE(MatchesAny(Mixed, TNameParts("exact.name", PosixRules)));
  // Each as it compares: wildcard and literal specs upper-cased, names exactly.
  const std::vector<std::string> Held = Mixed.Normalised();
  EXPECT_EQ((std::set<std::string>{"*.C", "KEEP.TXT", "Exact.Name"}), std::set<std::string>(Held.begin(), Held.end()));
}

// What a sweep of a whole file system refuses: an include list that can
// take a file without an extension that it does not write out (at a root,
// those are the system's own: bin, lib, sbin). Literal names and specs
// write out what they take; an empty extension matches ".TMP*".
TEST(TakesUnwrittenExtensionlessNames, Specs) {
  struct Row { std::vector<const char*> Specs; bool Posix, Windows; };
  const Row Rows[] = {
      {{}, true, true},                       // no include spec: every file
      {{"*"}, true, true},
      {{"*.*"}, true, true},
      {{"?*"}, true, true},
      {{"???"}, true, true},                  // every name of three characters
      {{"b*"}, true, true},                   // bin
      {{"lib*"}, true, true},                 // lib, lib64
      {{"?i?"}, true, true},
      {{"*.tmp*"}, true, true},               // "" matches ".TMP*" as far as it goes
      {{"*.o*"}, true, true},
      {{"a.*.*"}, true, true},                // "a" matches the name half "A.*"
      {{"core"}, false, false},               // written out
      {{"core.*"}, false, false},
      {{"*.tmp"}, false, false},              // an extension a bare name cannot have
      {{"*.?"}, false, false},
      {{"*."}, false, false},
      {{".*"}, false, false},                 // an empty name half: dot files only
      {{"a.?.*"}, false, false},              // the name half "A.?" needs a dot
      {{".a*.*"}, false, false},
      {{"*.tmp", "b*"}, true, true},          // one such spec is enough
      {{"/some/dir/*.*"}, true, true},        // a spec's directory takes no part
      {{"/some/dir/*.txt"}, false, false},
      {{".\\*"}, false, true},              // a dot file on POSIX; on Windows "*" in a directory
      {{".:*"}, false, true},                 // a dot file on POSIX; on Windows "*" on a drive
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      TSpecList List(*Rules);
      for (const char* Spec : R.Specs) List.Add(Spec);
      SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(R.Specs));
      EXPECT_EQ(Rules == &PosixRules ? R.Posix : R.Windows, TakesUnwrittenExtensionlessNames(List));
    }
    // A literal name stands only for itself, whatever it holds.
    TSpecList Names(*Rules);
    Names.AddName("*.*");
    Names.AddName("*");
    EXPECT_FALSE(TakesUnwrittenExtensionlessNames(Names)) << Name;
  }
}

// The answer comes from the matcher's own rules, and agrees with them on
// every short spec and name: a spec takes a name without an extension that
// it does not write out exactly when the matcher finds one it matches.
TEST(TakesUnwrittenExtensionlessNames, AgreesWithTheMatcher) {
  const auto Strings = [](std::string_view Alphabet, std::size_t Longest) {
    std::vector<std::string> Result{""};
    for (std::size_t From = 0; From < Result.size(); ++From)
      if (Result[From].size() < Longest)
        for (const char C : Alphabet) Result.push_back(Result[From] + C);
    return Result;
  };
  const std::vector<std::string> Entries = Strings("ab.", 4);
  for (const auto& [RulesName, Rules] : BothRules) {
    for (const std::string& Spec : Strings("a*?.", 4)) {
      const TSpec Split(Spec, *Rules);
      bool Takes = false;
      for (const std::string& Entry : Entries) {
        const TNameParts Parts(Entry, *Rules);
        const bool Extensionless = Parts.Halves().Extension.empty() && !Parts.Halves().Name.empty();
        if (Extensionless && UpperCased(Entry) != Split.Name.Upper && MatchesPattern(Parts, Split)) Takes = true;
      }
      TSpecList List(*Rules);
      List.Add(Spec);
      if (TakesUnwrittenExtensionlessNames(List) != Takes)
        FAIL() << RulesName << ": [" << Spec << "] should " << (Takes ? "" : "not ") << "take a name without an extension";
    }
  }
}

TEST(MatchesAny, LongLiteralNames) {
  const std::string Name = std::string(600, 'q') + ".log";
  TSpecList List(PosixRules);
  List.Add(Name);
  const std::string Upper = UpperCased(Name);
  EXPECT_TRUE(MatchesAny(List, TNameParts(Upper, PosixRules)));
  EXPECT_FALSE(MatchesAny(List, TNameParts(Upper.substr(1), PosixRules)));
}


}  // namespace
}  // namespace kerv

namespace kerv {
namespace {

// The matcher, with its fast split of entry names, its shortcut for "*.EXT"
// specs and its table of literal names, agrees with the plain reference of
// the rules on every short spec and name made of the characters that matter.
TEST(MatchesPattern, AgreesWithTheReferenceRules) {
  const auto Strings = [](std::vector<std::string> Alphabet, int Longest) {
    std::vector<std::string> Result{""};
    std::vector<int> Lengths{0};
    for (std::size_t From = 0; From < Result.size(); ++From)
      if (Lengths[From] < Longest)
        for (const std::string& C : Alphabet) {
          Result.push_back(Result[From] + C);
          Lengths.push_back(Lengths[From] + 1);
        }
    return Result;
  };
  // Two- and three-byte characters, and a lead byte alone, among ASCII:
  // the names of four characters are ASCII, to keep the count down.
  const std::string E = "\xc3\xa9", Euro = "\xe2\x82\xac";
  const std::vector<std::string> Specs = Strings({"a", ".", "*", "?", "B", ":", "\\", E}, 3);
  std::vector<std::string> Entries = Strings({"a", "A", ".", "\\", ":"}, 4);
  for (const std::string& Entry : Strings({"a", "A", ".", "\\", ":", E, Euro, "\xc3"}, 3))
    if (Entry.find_first_of("\xc3\xe2") != std::string::npos) Entries.push_back(Entry);
  for (const auto& [Name, Rules] : BothRules) {
    const bool Windows = Rules->BackslashSeparates;
    for (const std::string& Spec : Specs) {
      const TSpec Split(Spec, *Rules);
      TSpecList List(*Rules);
      List.Add(Spec);
      for (const std::string& Entry : Entries) {
        const bool Expected = reference::Matches(Entry, Spec, Windows);
        if (MatchesPattern(TNameParts(Entry, *Rules), Split) != Expected ||
            MatchesAny(List, TNameParts(Entry, *Rules)) != Expected)
          FAIL() << Name << ": spec [" << Spec << "] entry [" << Entry << "] should " << (Expected ? "" : "not ")
                 << "match";
      }
    }
  }
}

// The fast split of entry names agrees with SplitPath on every string made
// of the characters that matter.
TEST(SplitEntryName, AgreesWithSplitPath) {
  const char Alphabet[] = {'a', '.', '/', '\\', ':', 'B'};
  std::string Name;
  for (const auto& [RulesName, Rules] : BothRules) {
    SCOPED_TRACE(RulesName);
    for (int Code = 0; Code < 6 * 6 * 6 * 6 * 6 * 6 * 6; ++Code) {
      Name.clear();
      for (int C = Code; C > 0; C /= 6) Name += Alphabet[C % 6];
      SCOPED_TRACE(Name);
      const TPathParts Path = SplitPath(Name, *Rules);
      const TEntryHalves Parts = SplitEntryName(Name, *Rules);
      ASSERT_EQ(Path.Name, Parts.Name);
      ASSERT_EQ(Path.Extension, Parts.Extension);
      ASSERT_EQ(std::string(Path.Name) + std::string(Path.Extension), Parts.Both);
    }
  }
}

}  // namespace
}  // namespace kerv
