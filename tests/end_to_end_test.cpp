// The built program over real trees: exact output, status and the files left.
// Suites whose names begin with "Shared" hold on both platforms:
// scripts/test-windows.sh runs them against kerv32.exe under Wine. The
// others show what only POSIX has (links, modes, signals, mount points).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "expected_text.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

const char* const Usage = UsageText;

std::string Summary(bool Complete, const std::string& Files, const std::string& Bytes) {
  return std::string("\nAction ") + (Complete ? "" : "in") + "complete!\n\nTotal deleted : " + Files +
         " files " + Bytes + " bytes\n";
}

// The lines before the summary, sorted: the listing's order is the disk's.
Strings SortedLines(const std::string& Out, std::string* Rest = nullptr) {
  Strings Lines;
  std::size_t Start = 0;
  while (Start < Out.size() && Out.compare(Start, 5, "File ") == 0) {
    const std::size_t End = Out.find('\n', Start);
    Lines.push_back(Out.substr(Start, End - Start));
    Start = End + 1;
  }
  if (Rest) *Rest = Out.substr(Start);
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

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

TEST(Program, NeverLeavesTheTreeThroughLinks) {
  // Wine deletes a POSIX link to a file through the link, unlike Windows
  // with its own links; the seam tests show the Windows rule instead.
  if (WineProgram()) GTEST_SKIP() << "POSIX links";
  TTempTree Tree;
  Tree.File("outside/precious.tmp");
  Tree.File("outside/also.tmp");
  Tree.File("t/a.tmp");
  Tree.Link("t/dirlink", Tree / "outside");
  Tree.Link("t/filelink.tmp", Tree / "outside/also.tmp");
  Tree.Link("t/loop", Tree / "t");
  Tree.Link("t/sub/up", "..");
  const TRunResult R = RunProgram({"-R", Tree / "t/*.*"});
  EXPECT_EQ(0, R.Status) << R.Err;
  // Every link is an entry of its own: removed itself, never followed.
  EXPECT_EQ((Strings{"outside/also.tmp", "outside/precious.tmp"}), Tree.Files());
  std::string Rest;
  EXPECT_EQ(5u, SortedLines(R.Out, &Rest).size());
}

// Another file system mounted inside the tree is not entered, nor a bind
// mount of a directory of this very file system, which has the same device
// number: only the mount itself tells it. Needs a mount namespace of its
// own, so it runs only where the tests may make one (root).
TEST(Program, StaysOutOfOtherFileSystems) {
  struct Row { const char* What; bool Bind; };
  for (const Row& R : {Row{"a tmpfs", false}, Row{"a bind mount of the same file system", true}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("t/a.tmp");
    Tree.Dir("t/mnt");
    Tree.File("elsewhere/inside.tmp");
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      const bool Mounted = R.Bind ? ::mount((Tree / "elsewhere").c_str(), (Tree / "t/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0
                                  : ::mount("tmpfs", (Tree / "t/mnt").c_str(), "tmpfs", 0, nullptr) == 0;
      if (!Mounted) return std::string("mount failed");
      if (!R.Bind) ::close(::open((Tree / "t/mnt/inside.tmp").c_str(), O_WRONLY | O_CREAT, 0644));
      const TRunResult Run = RunProgram({"-R", Tree / "t/*.tmp"}, {});
      struct stat St;
      std::string Failures;
      if (Run.Status != 0) Failures += "status " + std::to_string(Run.Status) + "; ";
      if (::stat((Tree / "t/mnt/inside.tmp").c_str(), &St) != 0) Failures += "the mount was entered; ";
      if (::stat((Tree / "t/a.tmp").c_str(), &St) == 0) Failures += "the tree was not swept; ";
      ::umount((Tree / "t/mnt").c_str());
      return Failures;
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ("", Failures);
  }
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

// The Windows program's own bytes, untranslated: an upper-cased directory,
// backslashes, CR LF, and "/S" as an option.
TEST(Windows, OutputAsWindowsWritesIt) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.File("a.tmp", 3);
  Tree.File("KEEP1.TMP");
  Tree.File("sub/b.TMP", 4);
  std::string Upper = WindowsPath(Tree.Root());
  for (char& C : Upper) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  TRunOptions Raw;
  Raw.Raw = true;
  const TRunResult Simulated = RunProgram({"/S", "-R", Tree / "*.TMP", "!", "KEEP*.*"}, Raw);
  const TRunResult R = RunProgram({"-R", Tree / "*.TMP", "!", "KEEP*.*"}, Raw);
  for (const TRunResult* Run : {&Simulated, &R}) {
    std::string Rest;
    std::string Out = Run->Out;
    EXPECT_EQ((Strings{"File " + Upper + "\\a.tmp deleted!\r", "File " + Upper + "\\sub\\b.TMP deleted!\r"}),
              SortedLines(Out, &Rest));
    EXPECT_EQ("\r\nAction complete!\r\n\r\nTotal deleted :      2 files        7 bytes\r\n", Rest);
    EXPECT_EQ(0, Run->Status);
  }
  EXPECT_EQ((Strings{"KEEP1.TMP"}), Tree.Files());
}

// Wine shows a POSIX link to a directory as a directory link (a reparse
// point): kerv32.exe passes it over like a directory it does not enter.
TEST(Windows, DirectoryLinksAreNotEntered) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.File("outside/precious.tmp");
  Tree.File("t/a.tmp");
  Tree.Link("t/dirlink", Tree / "outside");
  const TRunResult R = RunProgram({"-R", Tree / "t/*.*"});
  EXPECT_EQ(0, R.Status) << R.Err;
  EXPECT_EQ(Summary(true, "     1", "       0"), R.Out.substr(R.Out.find('\n') + 1));
  EXPECT_EQ((Strings{"outside/precious.tmp", "t/dirlink"}), Tree.Files());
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

// A file is read-only when no one may write it, whoever may read or run it;
// any write permission, even only the group's or the others', makes it a
// file like any other. Root too is refused a read-only file: the mark is
// its owner's word.
TEST(Program, EveryModeWithoutWritePermissionIsReadOnly) {
  struct Row { unsigned Mode; bool ReadOnly; };
  const Row Rows[] = {{0444, true}, {0400, true}, {0440, true}, {0500, true}, {0555, true}, {0111, true}, {0000, true},
                      {0644, false}, {0200, false}, {0020, false}, {0002, false}, {0222, false}};
  for (const Row& R : Rows) {
    char Mode[8];
    std::snprintf(Mode, sizeof Mode, "%04o", R.Mode);
    SCOPED_TRACE(Mode);
    TTempTree Tree;
    Tree.File("t/a.tmp", 3, R.Mode);
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"});
    EXPECT_EQ(R.ReadOnly ? 1 : 0, Run.Status);
    EXPECT_EQ(R.ReadOnly ? "Permission denied!\n" : "", Run.Err);
    EXPECT_EQ(R.ReadOnly, Tree.Exists("t/a.tmp"));
  }
}

// A signal in the middle of a large sweep: the lines name exactly the files
// that are gone. Standard output is a pipe left unread for a while, so the
// sweep is caught blocked on writing a line whose file is already removed:
// the signal lands between a removal and its line, and must wait for it.
// Ctrl-C and Ctrl-\ end the run with the message and status 2, without a
// summary; every other signal whose default action ends a process ends it
// by that signal, as its parent sees. SIGALRM sent by another process is
// such a signal, not the batch timer's.
TEST(Program, SignalsKeepLinesAndRemovalsTogether) {
  struct Row { int Signal; int Status; const char* Err; };
  const Row Rows[] = {{SIGINT, 2, "Ctrl-Break pressed! Program aborted"},
                      {SIGQUIT, 2, "Ctrl-Break pressed! Program aborted"},
                      {SIGTERM, 128 + SIGTERM, ""},
                      {SIGHUP, 128 + SIGHUP, ""},
                      {SIGUSR1, 128 + SIGUSR1, ""},
                      {SIGUSR2, 128 + SIGUSR2, ""},
                      {SIGALRM, 128 + SIGALRM, ""},
                      {SIGXCPU, 128 + SIGXCPU, ""},
                      {SIGVTALRM, 128 + SIGVTALRM, ""},
                      {SIGPROF, 128 + SIGPROF, ""},
                      {SIGIO, 128 + SIGIO, ""},
                      {SIGPWR, 128 + SIGPWR, ""},
                      {SIGSYS, 128 + SIGSYS, ""},
                      {SIGTRAP, 128 + SIGTRAP, ""},
                      {SIGABRT, 128 + SIGABRT, ""},
                      {SIGRTMIN, 128 + SIGRTMIN, ""},
                      {SIGRTMAX, 128 + SIGRTMAX, ""}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(strsignal(R.Signal));
    TTempTree Tree;
    constexpr int Count = 4000;
    for (int I = 0; I < Count; ++I) Tree.File("t/a-longer-file-name-for-the-lines-" + std::to_string(I) + ".tmp");
    TStartedProgram Run({Tree / "t/*.tmp"});
    // The pipe fills up and the sweep blocks on it, however slow the machine.
    ASSERT_TRUE(Eventually([&] { return Unread(Run.Out) >= 60000; }));
    ::kill(Run.Child, R.Signal);
    const std::string Out = Run.ReadOut(), Err = Run.ReadErr();
    EXPECT_EQ(R.Status, Run.Wait());
    EXPECT_EQ(R.Err, Err);

    std::string Rest;
    std::set<std::string> Reported;
    for (const std::string& Line : SortedLines(Out, &Rest))
      Reported.insert(Line.substr(5 + Tree.Root().size() + 1, Line.size() - 5 - Tree.Root().size() - 1 - 9));
    EXPECT_EQ("", Rest);  // no summary, no torn line
    const Strings Left = Tree.Files();
    std::set<std::string> Gone;
    for (int I = 0; I < Count; ++I) Gone.insert("t/a-longer-file-name-for-the-lines-" + std::to_string(I) + ".tmp");
    for (const std::string& F : Left) Gone.erase(F);
    EXPECT_TRUE(Gone == Reported) << Gone.size() << " files gone, " << Reported.size() << " lines";
    EXPECT_FALSE(Left.empty());  // it was stopped in the middle
    EXPECT_FALSE(Gone.empty());
  }
}

// A system of its own, with a merged /usr: kerv32 and the libraries it
// loads under usr/, and bin, lib, lib64 and sbin links at the root, which a
// sweep sees as files and without which nothing starts. Made in Tree.
void MakeSystem(TTempTree& Tree) {
  std::vector<std::string> Paths;
  if (FILE* Ldd = ::popen((std::string("ldd '") + KERV32_PROGRAM + "' 2>/dev/null").c_str(), "r")) {
    char Line[4096];
    while (std::fgets(Line, sizeof Line, Ldd)) {
      std::istringstream Words(Line);
      for (std::string Word; Words >> Word;)
        if (Word[0] == '/') {
          Paths.push_back(Word);
          break;
        }
    }
    ::pclose(Ldd);
  }
  Paths.push_back("/bin/kerv32");
  for (const std::string& Path : Paths) {
    const bool UnderUsr = Path.rfind("/usr/", 0) == 0;
    const std::string Inside = UnderUsr ? Path.substr(1) : "usr" + Path;
    Tree.File(Inside);
    std::filesystem::copy_file(Path == "/bin/kerv32" ? std::string(KERV32_PROGRAM) : Path, Tree / Inside,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((Tree / Inside).c_str(), 0755);
    const std::string Top = Path.substr(1, Path.find('/', 1) - 1);
    if (!UnderUsr && !Tree.Exists(Top)) Tree.Link(Top, "usr/" + Top);
  }
  Tree.Dir("usr/sbin");
  if (!Tree.Exists("sbin")) Tree.Link("sbin", "usr/sbin");
}

// The root of a whole system, swept for real by a list that can take the
// names without an extension that it does not write out ("$DIR/",
// "$DIR/*.*" or "$DIR/*.tmp*" with DIR empty, where an empty extension
// matches ".TMP*"; "/b*"), is refused before anything goes, and the system
// still starts; naming the files, an extension that such a name cannot
// have, or simulating works. Runs in a root of its own (chroot, so root
// only): the program never starts where the root cannot be changed.
TEST(Program, RootOfAWholeSystemIsRefused) {
  TTempTree System;
  MakeSystem(System);
  for (const char* F : {"core", "a.tmp", "x.c", "dot.", "etc/hosts", "usr/bin/b.tmp"}) System.File(F, 3);
  System.Dir("proc");
  TRunOptions Options;
  Options.Root = System.Root();
  Options.Program = "/bin/kerv32";
  const TRunResult Usage = RunProgram({}, Options);
  if (Usage.Status == NoChroot) GTEST_SKIP() << "cannot change the root directory here";
  ASSERT_EQ(255, Usage.Status) << "kerv32 does not start in its own root: " << Usage.Err;

  const Strings Before = System.Files();
  for (const char* Link : {"bin", "lib", "sbin"}) ASSERT_NE(Before.end(), std::find(Before.begin(), Before.end(), Link));
  for (const Strings& Args : {Strings{"/"}, Strings{"-R", "/"}, Strings{"-R", "/*.*"}, Strings{"-R", "/*"}, Strings{"/*.*"},
                              Strings{"-R", "/*.*", "!", "*.so*"}, Strings{"-O1s", "-R", "/*.*"},
                              Strings{"/*.tmp*"}, Strings{"-R", "/*.o*"}, Strings{"/?*"}, Strings{"/???"},
                              Strings{"/b*"}, Strings{"/lib*"}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult Run = RunProgram(Args, Options);
    EXPECT_EQ(1, Run.Status);
    EXPECT_EQ("Refusing to delete every file under the root directory\n", Run.Err);
    // An age narrows a run and lifts nothing: most of a system is old.
    EXPECT_EQ(Summary(false, "     0", "       0"), Run.Out.substr(0, Run.Out.find("Written before: ")));
    EXPECT_EQ(Before, System.Files());
  }

  const TRunResult Simulated = RunProgram({"-S", "-R", "/*.*"}, Options);
  EXPECT_EQ(0, Simulated.Status) << Simulated.Err;
  Strings Listed;
  for (const std::string& F : Before) Listed.push_back("File /" + F + " deleted!");
  std::sort(Listed.begin(), Listed.end());
  EXPECT_EQ(Listed, SortedLines(Simulated.Out));
  EXPECT_EQ(Before, System.Files());

  Strings Left = Before;
  for (const auto& [Args, Gone] : {std::pair{Strings{"/core"}, Strings{"core"}},
                                   std::pair{Strings{"/*.?"}, Strings{"x.c"}},
                                   std::pair{Strings{"/*."}, Strings{"dot."}},
                                   std::pair{Strings{"-R", "/*.tmp"}, Strings{"a.tmp", "usr/bin/b.tmp"}}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult Run = RunProgram(Args, Options);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    for (const std::string& F : Gone) Left.erase(std::find(Left.begin(), Left.end(), F));
    EXPECT_EQ(Left, System.Files());
  }
}

// On POSIX only '/' separates and there are no drives: "\\" and ":" are
// ordinary characters of a name, in specs and in the names matched. Each
// spec simulated from inside the tree, and the names it selects.
TEST(Program, NamesStayWhole) {
  TTempTree Tree;
  for (const char* F : {"b.tmp", "junk\\b.tmp", "x:b.tmp", "a:b.tmp", "keep.tmp", "c:foo.tmp", "c:/foo.tmp"}) Tree.File(F);
  struct Row { std::string Spec; Strings Selected; };
  const Row Rows[] = {
      {"b.tmp", {"File b.tmp deleted!"}},
      {"a*.tmp", {"File a:b.tmp deleted!"}},
      {"c:foo.tmp", {"File c:foo.tmp deleted!"}},  // a file here, not foo.tmp in "c:"
      {"c:/*.tmp", {"File c:/foo.tmp deleted!"}},
      {"junk\\b.tmp", {"File junk\\134b.tmp deleted!"}},
      {"?:b.tmp", {"File a:b.tmp deleted!", "File x:b.tmp deleted!"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Spec);
    const TRunResult Run = RunProgram({"-S", R.Spec}, {Tree.Root(), "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ(R.Selected, SortedLines(Run.Out));
  }
  const TRunResult Real = RunProgram({"c:foo.tmp"}, {Tree.Root(), "", 0});
  EXPECT_EQ(0, Real.Status);
  EXPECT_FALSE(Tree.Exists("c:foo.tmp"));
  EXPECT_TRUE(Tree.Exists("c:/foo.tmp"));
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

// A name cannot forge a line or reach the terminal as a control sequence:
// control bytes, DEL and the backslash print as octal escapes, and one line
// names one file.
TEST(Program, PrintedNamesAreEscaped) {
  TTempTree Tree;
  for (const char* F : {"x\nFile important.doc", "esc\x1b[31m.tmp", "back\\slash.tmp", "del\x7f.tmp", "tab\there.tmp",
                        "csi\xc2\x9b" "31m.tmp", "csi8\x9b" "31m.tmp", "\xc3\xa9t\xc3\xa9.tmp"})
    Tree.File(std::string("t/") + F);
  const TRunResult Run = RunProgram({Tree / "t/*.*"});
  EXPECT_EQ(0, Run.Status);
  std::string Rest;
  const std::string Dir = "File " + Tree / "t/";
  EXPECT_EQ((Strings{Dir + "back\\134slash.tmp deleted!", Dir + "csi8\\23331m.tmp deleted!",
                     Dir + "csi\\302\\23331m.tmp deleted!", Dir + "del\\177.tmp deleted!",
                     Dir + "esc\\033[31m.tmp deleted!", Dir + "tab\\011here.tmp deleted!",
                     Dir + "x\\012File important.doc deleted!", Dir + "\xc3\xa9t\xc3\xa9.tmp deleted!"}),
            SortedLines(Run.Out, &Rest));
  EXPECT_EQ(Summary(true, "     8", "       0"), Rest);
  const TRunResult List = RunProgram({"*.*", "!", "@no\tsuch\\.lst"}, {Tree.Root(), "", 0});
  EXPECT_EQ("Error opening List File no\\011such\\134.lst\n", List.Out);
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

// The names a user types are the names deleted, whatever the ANSI code page
// can show: arguments come from the wide command line, names from the
// listing, each whole, and lines print the real names. Each row runs in a
// tree of its own, from its directory From, and names the files that go.
TEST(Windows, NamesAreTheNamesTyped) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  const std::string Omega = "\xce\xa9mega.tmp", WideA = "\xef\xbd\x81" "bc.tmp";  // U+03A9, U+FF41
  // Full-width dots and backslash: ordinary characters of a name.
  const std::string FullWidthUp = "\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\xbc";
  // Full-width quotes, space between: one name, never split or unquoted.
  const std::string Quoted = "report\xef\xbc\x82 \xef\xbc\x82\xef\xbc\x8a.\xef\xbc\x8a";
  struct Row { std::string What; Strings Files; std::string From; Strings Args; Strings Gone; };
  const Row Rows[] = {
      {"a name the code page cannot show", {Omega, "Omega.tmp"}, "", {Omega}, {Omega}},
      {"its look-alike, in ASCII", {Omega, "Omega.tmp"}, "", {"omega.tmp"}, {"Omega.tmp"}},
      {"a wildcard takes each by its own name", {Omega, WideA, "abc.tmp"}, "", {"*.tmp"}, {Omega, WideA, "abc.tmp"}},
      {"full-width ..\\ names files here, never the parent",
       {"a.tmp", "T/b.tmp", "T/" + FullWidthUp + "x.tmp"}, "T/", {FullWidthUp + "*.tmp"}, {FullWidthUp + "x.tmp"}},
      {"full-width quotes", {Quoted, "report", "x.x"}, "", {Quoted}, {Quoted}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    for (const std::string& F : R.Files) Tree.File(F);
    const TRunResult Run = RunProgram(R.Args, {Tree / R.From, "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    Strings Lines, Left = R.Files;
    for (const std::string& F : R.Gone) {
      Lines.push_back("File " + F + " deleted!");
      Left.erase(std::find(Left.begin(), Left.end(), R.From + F));
    }
    std::sort(Lines.begin(), Lines.end());
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Lines, SortedLines(Run.Out));
    EXPECT_EQ(Left, Tree.Files());
  }
}

// Into a pipe or a file, a line is UTF-8 without a byte-order mark, with
// CR LF: these are its exact bytes.
TEST(Windows, LinesAreUtf8OnPipesAndFiles) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.File("\xce\xa9mega.tmp", 5);
  TRunOptions Raw{Tree.Root(), "", 0};
  Raw.Raw = true;
  const TRunResult Run = RunProgram({"*.tmp"}, Raw);
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ(std::string("File \xce\xa9mega.tmp deleted!\r\n") +
                "\r\nAction complete!\r\n\r\nTotal deleted :      1 files        5 bytes\r\n",
            Run.Out);
}

// Wine's environment for the Japanese code page, 932.
Strings JapaneseLocale(const char* Locales) { return {std::string("LOCPATH=") + Locales, "LC_ALL=ja_JP.UTF-8"}; }

// With the Japanese code page (932), whose double-byte characters hold
// ASCII letters and backslashes as their second bytes, nothing changes:
// the names are never in the code page. Needs the locale that
// scripts/test-windows.sh makes, where Wine's code page is 932.
TEST(Windows, JapaneseCodePage) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  const char* Locales = std::getenv("KERV32_JA_LOCPATH");
  if (!Locales) GTEST_SKIP() << "needs the Japanese locale that scripts/test-windows.sh makes";
  // Katakana "te su to" (83 65 83 58 83 67 in code page 932) and "u su e"
  // (83 45 83 58 83 47), which an upper-cased second byte would turn the
  // first into; "hyou" (95 5C) ends in a backslash's byte.
  const std::string Test = "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", Use = "\xe3\x82\xa6\xe3\x82\xb9\xe3\x82\xa8";
  const std::string Table = "\xe8\xa1\xa8";
  struct Row { std::string What; Strings Args; Strings Gone; Strings Lines; };
  const Row Rows[] = {
      {"a directory", {Test + "\\*.tmp"}, {Test + "/a.tmp"}, {"File " + Test + "/a.tmp deleted!"}},
      {"a file", {Test + ".txt"}, {Test + ".txt"}, {"File " + Test + ".txt deleted!"}},
      {"a trail byte that is a backslash's", {Table + "\\*.*"}, {Table + "/c.tmp"}, {"File " + Table + "/c.tmp deleted!"}},
  };
  const Strings Files = {Test + "/a.tmp", Use + "/a.tmp", Test + ".txt", Use + ".txt", Table + "/c.tmp"};
  TRunOptions Japanese;
  Japanese.Environment = JapaneseLocale(Locales);
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    for (const std::string& F : Files) Tree.File(F);
    Japanese.Directory = Tree.Root();
    const TRunResult Run = RunProgram(R.Args, Japanese);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    Strings Left = Files;
    for (const std::string& F : R.Gone) Left.erase(std::find(Left.begin(), Left.end(), F));
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, Tree.Files());
    Strings Lines = R.Lines;
    std::sort(Lines.begin(), Lines.end());
    EXPECT_EQ(Lines, SortedLines(Run.Out));
  }
}

// '?' stands for one character, however many bytes and UTF-16 units it
// takes, in the Japanese code page too when the script provides it.
TEST(Windows, QuestionMarkIsOneCharacter) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  const std::string Test = "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", WideA = "\xef\xbd\x81";  // katakana, U+FF41
  const std::string Smile = "\xf0\x9f\x98\x80";  // U+1F600: a surrogate pair
  for (const std::string& F : Strings{Test + ".txt", "abc.txt", "ab.txt", WideA + "bc.txt", Smile + "bc.txt", "a" + Test + ".txt"})
    Tree.File(F);
  TRunOptions Options{Tree.Root(), "", 0};
  if (const char* Locales = std::getenv("KERV32_JA_LOCPATH")) Options.Environment = JapaneseLocale(Locales);
  struct Row { std::string Spec; Strings Lines; };
  const Row Rows[] = {
      {"???.txt", {"File " + Test + ".txt deleted!", "File " + WideA + "bc.txt deleted!", "File " + Smile + "bc.txt deleted!",
                   "File abc.txt deleted!"}},
      {"?bc.*", {"File " + WideA + "bc.txt deleted!", "File " + Smile + "bc.txt deleted!", "File abc.txt deleted!"}},
      {"a???.txt", {"File a" + Test + ".txt deleted!"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Spec);
    const TRunResult Run = RunProgram({"-S", R.Spec}, Options);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    Strings Lines = R.Lines;
    std::sort(Lines.begin(), Lines.end());
    EXPECT_EQ(Lines, SortedLines(Run.Out));
  }
}

// A pipe whose reader has left ("kerv32 ... | head -1" once head is done)
// ends the run before the next deletion, with the runtime's number for it,
// as on POSIX. Where the system cannot tell before writing (Wine), the one
// file whose line found the pipe closed is named on standard error, before
// the message.
TEST(Windows, AReaderThatLeftStopsTheRun) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Strings Files;
  for (int I = 0; I < 5; ++I) Files.push_back("t/f" + std::to_string(I) + ".tmp");
  for (const std::string& F : Files) Tree.File(F);
  TRunOptions Options;
  Options.ReaderLeft = true;
  const TRunResult R = RunProgram({Tree / "t/*.tmp"}, Options);
  Strings Gone;
  const Strings Left = Tree.Files();
  std::set_difference(Files.begin(), Files.end(), Left.begin(), Left.end(), std::back_inserter(Gone));
  ASSERT_LE(Gone.size(), 1u);
  std::string Expected;
  for (const std::string& F : Gone) Expected += "File " + Tree / F + " deleted!\n";
  EXPECT_EQ(Expected + "I/O Error number:32\n", R.Err);
  EXPECT_EQ(1, R.Status);
}

// A list file's encoding: a byte-order mark decides (UTF-16 in either order,
// or UTF-8, whose mark must not hide the first name); without one, UTF-8
// when it is valid UTF-8, and otherwise the ANSI code page (1252 here: the
// byte E9 is e acute). Each list protects its names from "*.*".
TEST(Windows, ListFileEncodings) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  const std::string Cafe = "caf\xc3\xa9.tmp", Omega = "\xce\xa9mega.tmp";
  // "café.tmp Ωmega.tmp" in UTF-16, little-endian then big-endian.
  const std::string Le("\xff\xfe" "c\0a\0f\0\xe9\0.\0t\0m\0p\0 \0\xa9\x03m\0e\0g\0a\0.\0t\0m\0p\0", 38);
  const std::string Be("\xfe\xff" "\0c\0a\0f\0\xe9\0.\0t\0m\0p\0 \x03\xa9\0m\0e\0g\0a\0.\0t\0m\0p", 38);
  struct Row { std::string What; std::string List; Strings Kept; };
  const Row Rows[] = {
      {"UTF-16, little-endian", Le, {Cafe, Omega}},
      {"UTF-16, big-endian", Be, {Cafe, Omega}},
      {"UTF-8 with a mark", "\xef\xbb\xbf" + Cafe + "\r\n" + Omega, {Cafe, Omega}},
      {"UTF-8 without one", Cafe + " " + Omega, {Cafe, Omega}},
      {"the ANSI code page", "caf\xe9.tmp", {Cafe}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    for (const std::string& F : {Cafe, Omega, std::string("other.tmp")}) Tree.File("t/" + F);
    std::ofstream(Tree / "keep.lst", std::ios::binary) << R.List;
    const TRunResult Run = RunProgram({"t\\*.*", "!", "@keep.lst"}, {Tree.Root(), "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    Strings Left = {"keep.lst"};
    for (const std::string& F : R.Kept) Left.push_back("t/" + F);
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, Tree.Files());
  }
}

}  // namespace
}  // namespace kerv::testing
