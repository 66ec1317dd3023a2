// The built program over real trees, as both builds must pass: exact output,
// status and the files left. scripts/test-windows.sh runs these against
// kerv32.exe under Wine too, where the paths and the output are translated
// both ways (temp_tree.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "expected_text.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

const char* const Usage = UsageText;

TEST(SharedProgram, NoArgumentsShowsUsage) {
  const TRunResult R = RunProgram({});
  EXPECT_EQ(Usage, R.Err);
  EXPECT_EQ("", R.Out);
  EXPECT_EQ(255, R.Status);  // -1
}

TEST(SharedProgram, HelpAloneDeletesNothing) {
  TTempTree Tree;
  Tree.File("a.tmp");
  const TRunResult R = RunProgram({"-?"}, {Tree.Root(), "", 0});
  EXPECT_EQ(Usage, R.Err);
  EXPECT_EQ("", R.Out);
  EXPECT_EQ(255, R.Status);
  EXPECT_TRUE(Tree.Exists("a.tmp"));
}

// A tree of mixed-case names, hidden entries and a read-write mix, swept by
// the rules: every *.tmp in any case, nothing else, nothing hidden.
class SharedMixedTree : public ::testing::Test {
protected:
  void SetUp() override {
    Tree.File("a.tmp", 10);
    Tree.File("B.TMP", 20);
    Tree.File("c.Tmp", 30);
    Tree.File("d.tmpx", 1);
    Tree.File("e.tmp.txt", 1);
    Tree.File("tmp", 1);
    Tree.File(".hidden.tmp", 1);
    Tree.File(".cache/x.tmp", 1);
    Tree.File("Sub/f.TMP", 40);
    Tree.File("Sub/Deeper/g.tmp", 50);
    Tree.File("Sub/keep.txt", 1);
  }
  TTempTree Tree;
  const Strings Selected = {"B.TMP", "Sub/Deeper/g.tmp", "Sub/f.TMP", "a.tmp", "c.Tmp"};
  const Strings Kept = {".cache/x.tmp", ".hidden.tmp", "Sub/keep.txt", "d.tmpx", "e.tmp.txt", "tmp"};
};

TEST_F(SharedMixedTree, RecursiveSweepDeletesExactlyTheSelection) {
  const TRunResult R = RunProgram({"-R", Tree / "*.tmp"});
  Strings Expected;
  for (const std::string& F : Selected) Expected.push_back("File " + Tree / F + " deleted!");
  std::sort(Expected.begin(), Expected.end());
  std::string Rest;
  EXPECT_EQ(Expected, SortedLines(R.Out, &Rest));
  EXPECT_EQ(Summary(true, "     5", "     150"), Rest);
  EXPECT_EQ("", R.Err);
  EXPECT_EQ(0, R.Status);
  EXPECT_EQ(Kept, Tree.Files());
}

TEST_F(SharedMixedTree, SimulateReportsTheSameAndDeletesNothing) {
  const Strings Before = Tree.Files();
  const TRunResult Simulated = RunProgram({"-S", "-R", Tree / "*.tmp"});
  EXPECT_EQ(Before, Tree.Files());
  EXPECT_EQ(0, Simulated.Status);
  // Then for real: the same lines and the same summary, byte for byte.
  const TRunResult Real = RunProgram({"-R", Tree / "*.tmp"});
  std::string SimulatedRest, RealRest;
  const Strings SimulatedLines = SortedLines(Simulated.Out, &SimulatedRest);
  EXPECT_EQ(SortedLines(Real.Out, &RealRest), SimulatedLines);
  EXPECT_EQ(5u, SimulatedLines.size());
  EXPECT_EQ(RealRest, SimulatedRest);
  EXPECT_EQ(Summary(true, "     5", "     150"), SimulatedRest);
  EXPECT_EQ(Kept, Tree.Files());
}

TEST_F(SharedMixedTree, WithoutRecurseSubdirectoriesStay) {
  const TRunResult R = RunProgram({Tree / "*.TMP"});
  EXPECT_EQ(3u, SortedLines(R.Out).size());
  EXPECT_TRUE(Tree.Exists("Sub/f.TMP"));
  EXPECT_EQ(0, R.Status);
}

TEST_F(SharedMixedTree, CurrentDirectoryGivesBareNames) {
  const TRunResult R = RunProgram({"-R", "-S", "*.tmp"}, {Tree.Root(), "", 0});
  ASSERT_EQ(0, R.Status) << R.Err;
  EXPECT_EQ((Strings{"File B.TMP deleted!", "File Sub/Deeper/g.tmp deleted!", "File Sub/f.TMP deleted!",
                     "File a.tmp deleted!", "File c.Tmp deleted!"}),
            SortedLines(R.Out));
}

// An option the program does not know, guessed or meant for another
// build, is refused before anything is read or swept: the usage text,
// status -1 (255), and every file stays.
TEST(SharedProgram, UnknownOptionsDeleteNothing) {
  TTempTree Tree;
  Tree.File("a.tmp");
  Tree.File("keep.lst");
  for (const Strings& Args : {Strings{"--dry-run", "*.tmp"}, Strings{"-n", "*.tmp"}, Strings{"-Z", "*.tmp"},
                              Strings{"-R", "-n", "&", "*.tmp"}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult R = RunProgram(Args, {Tree.Root(), "", 0});
    EXPECT_EQ(Usage, R.Err);
    EXPECT_EQ("", R.Out);
    EXPECT_EQ(255, R.Status);
    EXPECT_EQ((Strings{"a.tmp", "keep.lst"}), Tree.Files());
  }
}

TEST(SharedProgram, OptionAfterBaseSpecIsASpec) {
  TTempTree Tree;
  Tree.File("-R");
  Tree.File("sub/x.tmp");
  Tree.File("y.tmp");
  const TRunResult R = RunProgram({Tree / "*.tmp", "-R"});
  EXPECT_EQ((Strings{"sub/x.tmp"}), Tree.Files());
  EXPECT_EQ(0, R.Status);
}

// The command language over a real tree, run from inside it.
TEST(SharedProgram, OperatorsAndListFiles) {
  struct Row { Strings Args; Strings Left; };
  const Row Rows[] = {
      {{"-S", "t/*.*", "!", "*.doc", "*.txt"}, {}},  // simulate: everything stays
      {{"t/*.*", "!", "*.doc", "*.txt"}, {"keep.lst", "t/a.doc", "t/b.txt", "x.tmp", "y.bak", "z.old"}},
      {{"*.tmp", "&", "*.bak", "!", "a*.*", "&", "*.old"}, {"keep.lst", "t/a.doc", "t/b.txt", "t/c.tmp"}},
      {{"-R", "!", "*.tmp"}, {"t/c.tmp", "x.tmp"}},
      {{"-R", "*.*", "!", "@keep.lst"}, {"keep.lst", "t/b.txt", "y.bak"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    TTempTree Tree;
    for (const char* F : {"t/a.doc", "t/b.txt", "t/c.tmp", "x.tmp", "y.bak", "z.old"}) Tree.File(F);
    Tree.File("keep.lst");
    {
      FILE* List = std::fopen((Tree / "keep.lst").c_str(), "w");
      std::fputs("y.bak\r\nkeep.lst  B.TXT\x1a" "x.tmp\n", List);
      std::fclose(List);
    }
    const Strings Before = Tree.Files();
    const TRunResult Run = RunProgram(R.Args, {Tree.Root(), "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ(R.Left.empty() ? Before : R.Left, Tree.Files());
  }
}

// A list file that cannot be read to its end stops the run before anything
// is swept; the message goes to standard output, and there is no summary.
TEST(SharedProgram, UnreadableListFileDeletesNothing) {
  TTempTree Tree;
  Tree.File("a.tmp");
  Tree.Dir("dir.lst");
  for (const char* Name : {"missing.lst", "dir.lst"}) {
    SCOPED_TRACE(Name);
    const TRunResult R = RunProgram({"*.*", "!", std::string("@") + Name}, {Tree.Root(), "", 0});
    EXPECT_EQ(std::string("Error opening List File ") + Name + "\n", R.Out);
    EXPECT_EQ("", R.Err);
    EXPECT_EQ(1, R.Status);
    EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
  }
}

// Each bad input gives one clear message, status 1 and the summary, and
// deletes nothing.
TEST(SharedProgram, BadInput) {
  TTempTree Tree;
  Tree.File("ro/a.tmp", 3, 0444);
  Tree.File("ro/b.tmp", 3, 0444);
  struct Row { std::string What; Strings Args; std::string Err; };
  const Row Rows[] = {
      {"missing directory", {Tree / "missing/*.tmp"}, "Invalid path or filename!\n"},
      {"file as directory", {Tree / "ro/a.tmp/*.tmp"}, "Invalid path or filename!\n"},
      {"huge base spec", {Tree / std::string(10000, 'x') + "/*.tmp"}, "Invalid path or filename!\n"},
      {"deep missing path", {Tree / [] { std::string P; for (int I = 0; I < 50; ++I) P += std::string(200, 'y') + "/"; return P; }() + "*.tmp"},
       "Invalid path or filename!\n"},
      // Write permission for nobody protects a file, even from root.
      {"read-only file", {Tree / "ro/*.tmp"}, "Permission denied!\n"},
      // A simulation stops where the real run would.
      {"read-only file, simulated", {"-S", Tree / "ro/*.tmp"}, "Permission denied!\n"},
  };
  for (const Row& Case : Rows) {
    SCOPED_TRACE(Case.What);
    const TRunResult R = RunProgram(Case.Args);
    EXPECT_EQ(Case.Err, R.Err);
    EXPECT_EQ(Summary(false, "     0", "       0"), R.Out);
    EXPECT_EQ(1, R.Status);
  }
  EXPECT_EQ((Strings{"ro/a.tmp", "ro/b.tmp"}), Tree.Files());
}

// A tree far deeper than the path limit, under a limit of 64 descriptors,
// and of 16 (a shell's "ulimit -n 16"), and under a higher limit with most
// descriptors inherited ("ulimit -n 200" with 186 open): every level is
// reached and the printed paths are whole.
TEST(SharedProgram, DeepTreeUnderADescriptorLimit) {
  // The limit, and descriptors the program inherits open, which count
  // against it too.
  struct Row { long Limit; int Inherited; };
  for (const auto [Limit, Inherited] : {Row{64, 0}, Row{16, 0}, Row{16, 8}, Row{200, 186}, Row{129, 115}}) {
    // Windows has no descriptor limit, and kerv32.exe keeps every ancestor
    // open; under Wine each of them is a descriptor, as are Wine's own, so
    // the tree is walked there once, without a limit.
    if ((Limit < 64 || Inherited > 0) && WineProgram()) continue;
    SCOPED_TRACE(std::to_string(Limit) + " with " + std::to_string(Inherited) + " inherited");
    TTempTree Tree;
    // Wine turns every path into a POSIX one, so under Wine the tree stays
    // within PATH_MAX, though far past the 260 characters of a plain path.
    const int Depth = WineProgram() ? 300 : 3000;
    int Fd = ::open(Tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
    std::string Path = Tree.Root() + "/";
    for (int Level = 0; Level < Depth; ++Level) {
      ::close(::openat(Fd, "f.tmp", O_WRONLY | O_CREAT, 0644));
      ::close(::openat(Fd, "keep.txt", O_WRONLY | O_CREAT, 0644));
      ASSERT_EQ(0, ::mkdirat(Fd, "level", 0755));
      const int Next = ::openat(Fd, "level", O_RDONLY | O_DIRECTORY);
      ::close(Fd);
      Fd = Next;
      Path += "level/";
    }
    ::close(::openat(Fd, "bottom.tmp", O_WRONLY | O_CREAT, 0644));
    ::close(Fd);

    TRunOptions Options;
    Options.DescriptorLimit = WineProgram() ? 0 : Limit;
    Options.Inherited = Inherited;
    const TRunResult R = RunProgram({"-R", Tree / "*.tmp"}, Options);
    EXPECT_EQ("", R.Err);
    EXPECT_EQ(0, R.Status);
    std::string Rest;
    const Strings Lines = SortedLines(R.Out, &Rest);
    char Count[16];
    std::snprintf(Count, sizeof Count, "%6d", Depth + 1);
    EXPECT_EQ(Summary(true, Count, "       0"), Rest);
    EXPECT_NE(Lines.end(), std::find(Lines.begin(), Lines.end(), "File " + Path + "bottom.tmp deleted!"));
    // Every keep.txt stays; count them on the way down.
    Fd = ::open(Tree.Root().c_str(), O_RDONLY | O_DIRECTORY);
    int Kept = 0;
    for (int Level = 0; Level < Depth; ++Level) {
      struct stat St;
      Kept += ::fstatat(Fd, "keep.txt", &St, 0) == 0;
      EXPECT_NE(0, ::fstatat(Fd, "f.tmp", &St, 0));
      const int Next = ::openat(Fd, "level", O_RDONLY | O_DIRECTORY);
      ::close(Fd);
      Fd = Next;
    }
    ::close(Fd);
    EXPECT_EQ(Depth, Kept);
  }
}

// A device that is always full: the line of the first deletion cannot be
// written, so it goes to standard error, and nothing more goes.
TEST(SharedProgram, StopsWhenItsLinesCannotBeWritten) {
  TTempTree Tree;
  for (int I = 0; I < 5; ++I) Tree.File("t/f" + std::to_string(I) + ".tmp");
  TRunOptions Options;
  Options.OutFile = "/dev/full";
  const TRunResult R = RunProgram({Tree / "t/*.tmp"}, Options);
  const Strings Left = Tree.Files();
  ASSERT_EQ(4u, Left.size());
  // The one file gone is named on standard error, before the message.
  std::string Gone;
  for (int I = 0; I < 5 && Gone.empty(); ++I)
    if (!std::binary_search(Left.begin(), Left.end(), "t/f" + std::to_string(I) + ".tmp")) Gone = "t/f" + std::to_string(I) + ".tmp";
  EXPECT_EQ("File " + Tree / Gone + " deleted!\nI/O Error number:28\n", R.Err);
  EXPECT_EQ(1, R.Status);

  // Nothing selected, nothing deleted: only the summary cannot be written.
  // It goes to standard error instead, before the message, and the status
  // says that the record is not where it was asked for.
  const TRunResult Simulated = RunProgram({"-S", Tree / "t/*.zzz"}, Options);
  EXPECT_EQ(Summary(true, "     0", "       0") + "I/O Error number:28\n", Simulated.Err);
  EXPECT_EQ(1, Simulated.Status);
}

// Command lines that name nothing delete nothing: an empty argument as the
// base spec (an unset variable) is refused, and include specs that were to
// come from list files that hold no word select no file.
TEST(SharedProgram, EmptySelectionsDeleteNothing) {
  TTempTree Tree;
  Tree.File("a.tmp");
  Tree.File("b.txt");
  Tree.File("empty.lst");
  const std::string Nothing = Summary(true, "     0", "       0");
  struct Row { Strings Args; std::string Out, Err; int Status; };
  const Row Rows[] = {
      {{""}, Summary(false, "     0", "       0"), "Invalid path or filename!\n", 1},
      {{"-R", ""}, Summary(false, "     0", "       0"), "Invalid path or filename!\n", 1},
      {{"@empty.lst"}, Nothing, "", 0},
      {{"&", "@empty.lst"}, Nothing, "", 0},
      {{Tree.Root() + "/", "@empty.lst"}, Nothing, "", 0},
      {{"!", "*.x", "&", "@empty.lst"}, Nothing, "", 0},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    const TRunResult Run = RunProgram(R.Args, {Tree.Root(), "", 0});
    EXPECT_EQ(R.Out, Run.Out);
    EXPECT_EQ(R.Err, Run.Err);
    EXPECT_EQ(R.Status, Run.Status);
    EXPECT_EQ((Strings{"a.tmp", "b.txt", "empty.lst"}), Tree.Files());
  }
}

// Lists as other tools write them. A NUL-separated list ("find -print0")
// names files exactly: a blank belongs to the name, "x*" is the file named
// so (POSIX only: Windows names hold no '*'), and the directory part is
// ignored. A byte-order mark is no part of the first name, and a UTF-16
// list (PowerShell's ">") is read as characters.
TEST(SharedProgram, ListFilesAsOtherToolsWriteThem) {
  using namespace std::string_literals;
  struct Row { const char* What; std::string List; Strings Args; Strings Left; bool PosixOnly = false; };
  const Row Rows[] = {
      {"find -print0, excluded", "./keep me.doc\0"s, {"*.*", "!", "@list"}, {"keep me.doc"}},
      {"find -print0, included", "./keep me.doc\0"s, {"@list"}, {"list", "me.doc", "xylophone"}},
      {"UTF-8 mark", "\xef\xbb\xbfme.doc list\r\n", {"*.*", "!", "@list"}, {"list", "me.doc"}},
      {"UTF-16, little-endian", "\xff\xfem\0""e\0.\0""d\0o\0""c\0\r\0\n\0l\0i\0s\0t\0"s, {"*.*", "!", "@list"},
       {"list", "me.doc"}},
      {"UTF-16, big-endian", "\xfe\xff\0m\0""e\0.\0""d\0o\0""c\0 \0l\0i\0s\0t"s, {"*.*", "!", "@list"}, {"list", "me.doc"}},
      {"a name with a star", "./x*\0"s, {"@list"}, {"keep me.doc", "list", "me.doc", "xylophone"}, true},
      {"a spec with a star, as always", "x*\n", {"@list"}, {"keep me.doc", "list", "me.doc"}, true},
  };
  for (const Row& R : Rows) {
    if (R.PosixOnly && WineProgram()) continue;
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    for (const char* F : {"keep me.doc", "me.doc", "xylophone"}) Tree.File(F);
    if (R.PosixOnly) Tree.File("x*");
    std::ofstream(Tree / "list", std::ios::binary) << R.List;
    const TRunResult Run = RunProgram(R.Args, {Tree.Root(), "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ(R.Left, Tree.Files());
  }
}

// Lists as the tools that make them leave them when a mark is lost or
// repeated. UTF-16 without a mark ("cmd /u", iconv to UTF-16LE) is refused
// as unreadable, even when a character above U+00FF leaves some units
// without a NUL: read as bytes, it would protect nothing. Two marked lists
// joined whole (cat, "copy /b") keep the second mark before the first name
// of the second list, which must still protect its file.
TEST(SharedProgram, ListsThatLostOrRepeatTheirMark) {
  struct Row { const char* What; const char* Make; Strings Args; std::string Out; int Status; Strings Left; };
  const Strings Lists = {"a.lst", "b.lst", "both.lst"};
  const Row Rows[] = {
      {"UTF-16LE without a mark", "printf 'keep1.doc\\r\\n\\316\\251mega.txt\\r\\n' | iconv -f UTF-8 -t UTF-16LE > both.lst",
       {"t/*.*", "!", "@both.lst"}, "Error opening List File both.lst\n", 1,
       {"both.lst", "t/keep1.doc", "t/keep2.doc", "t/other.tmp", "t/\xce\xa9mega.txt"}},
      {"two UTF-16 lists joined",
       "printf 'keep1.doc\\r\\n' | iconv -f UTF-8 -t UTF-16 > a.lst && printf 'keep2.doc\\r\\n' | iconv -f UTF-8 -t UTF-16 > b.lst"
       " && cat a.lst b.lst > both.lst",
       {"t/*.*", "!", "@both.lst"}, "", 0, {"a.lst", "b.lst", "both.lst", "t/keep1.doc", "t/keep2.doc"}},
      {"two UTF-8 lists joined",
       "printf '\\357\\273\\277keep1.doc\\n' > a.lst && printf '\\357\\273\\277keep2.doc\\n' > b.lst && cat a.lst b.lst > both.lst",
       {"t/*.*", "!", "@both.lst"}, "", 0, {"a.lst", "b.lst", "both.lst", "t/keep1.doc", "t/keep2.doc"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    for (const char* F : {"t/keep1.doc", "t/keep2.doc", "t/other.tmp", "t/\xce\xa9mega.txt"}) Tree.File(F);
    ASSERT_EQ(0, std::system(("cd '" + Tree.Root() + "' && " + R.Make).c_str()));
    const TRunResult Run = RunProgram(R.Args, {Tree.Root(), "", 0});
    EXPECT_EQ(R.Status, Run.Status) << Run.Err;
    if (R.Status != 0) {
      EXPECT_EQ(R.Out, Run.Out);
    }
    EXPECT_EQ("", Run.Err);
    EXPECT_EQ(R.Left, Tree.Files());
  }
}

// '?' stands for one character, however many bytes its UTF-8 form takes.
TEST(SharedProgram, QuestionMarkIsOneCharacter) {
  TTempTree Tree;
  for (const char* F : {"a.txt", "\xc3\xa9.txt", "\xe2\x82\xac.txt", "ab.txt", "\xc3\xa9\xc3\xa9.txt"}) Tree.File(F);
  const TRunResult Run = RunProgram({"?.txt"}, {Tree.Root(), "", 0});
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ((Strings{"File a.txt deleted!", "File \xc3\xa9.txt deleted!", "File \xe2\x82\xac.txt deleted!"}), SortedLines(Run.Out));
  EXPECT_EQ((Strings{"ab.txt", "\xc3\xa9\xc3\xa9.txt"}), Tree.Files());
}

// The file that holds the run's own record is never deleted, however it was
// opened: "kerv32 -R '*.log' > cleanup.log" keeps cleanup.log, without a
// line or a count for it.
TEST(SharedProgram, OutputFileIsNeverDeleted) {
  // Where the run's own record goes: standard output written or appended,
  // standard error alone, or standard output reached in the tree through a
  // second name (a hard link, the same file).
  struct Row { const char* What; bool Append, Simulate, ErrOnly, HardLink; };
  const Row Rows[] = {{"written", false, false, false, false},
                      {"appended", true, false, false, false},
                      {"simulated", false, true, false, false},
                      {"standard error alone", false, false, true, false},
                      {"a second name in the tree", false, false, false, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("a.log", 5);
    Tree.File("sub/b.log", 7);
    Tree.File("cleanup.log");
    if (R.HardLink) {
      ASSERT_EQ(0, ::link((Tree / "cleanup.log").c_str(), (Tree / "sub/c.log").c_str()));
    }
    TRunOptions Options{Tree.Root(), Tree / "cleanup.log", 0};
    if (R.ErrOnly) std::swap(Options.OutFile, Options.ErrFile);
    Options.AppendOut = R.Append;
    Strings Args = {"-R", "*.log"};
    if (R.Simulate) Args.insert(Args.begin(), "-S");
    const TRunResult Run = RunProgram(Args, Options);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    std::ifstream In(Tree / "cleanup.log", std::ios::binary);
    std::string Out((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (R.ErrOnly) {
      EXPECT_EQ("", Out);
      Out = Run.Out;
    } else if (WineProgram()) {  // CR LF and backslashes, as Windows writes them
      Out.erase(std::remove(Out.begin(), Out.end(), '\r'), Out.end());
      std::replace(Out.begin(), Out.end(), '\\', '/');
    }
    std::string Rest;
    EXPECT_EQ((Strings{"File a.log deleted!", "File sub/b.log deleted!"}), SortedLines(Out, &Rest));
    EXPECT_EQ(Summary(true, "     2", "      12"), Rest);
    Strings Left = R.Simulate ? Strings{"a.log", "cleanup.log", "sub/b.log"} : Strings{"cleanup.log"};
    if (R.HardLink) Left.push_back("sub/c.log");
    EXPECT_EQ(Left, Tree.Files());
  }
}

// '*' reaches the program as a spec, never as the names of the files here
// (a runtime built to expand wildcards would do that): it selects only the
// names without an extension.
TEST(SharedProgram, StarIsASpecNotTheNamesHere) {
  TTempTree Tree;
  for (const char* F : {"a", "b.tmp", "c.txt", "sub/d"}) Tree.File(F);
  const TRunResult Run = RunProgram({"*"}, {Tree.Root(), "", 0});
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ((Strings{"File a deleted!"}), SortedLines(Run.Out));
  EXPECT_EQ((Strings{"b.tmp", "c.txt", "sub/d"}), Tree.Files());
}

}  // namespace
}  // namespace kerv::testing
