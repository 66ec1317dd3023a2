// Helper threads against the plain path. The sweep may have other threads
// inspect the files ahead of it (KERV32_THREADS: how many; 0, none); what a
// user sees must not depend on it. Each run here is made three times, on
// three identical copies of one generated tree, without helpers, with the
// default number and with one, and the three must print the same bytes on
// standard output and error, end with the same status and leave the same
// entries: whole sweeps, and sweeps that stop in the middle, wherever the
// outcome does not hang on timing.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <cstring>
#include <thread>

#include "build_kind.h"
#include "temp_tree.h"
#include "terminal_run.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

// The user that a run which must meet a refusal runs as, when the tests are
// root: nobody.
constexpr long Unprivileged = 65534;

void MakeFile(int Dir, const std::string& Name, off_t Size = 0) {
  const int Fd = ::openat(Dir, Name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (Fd < 0) throw std::runtime_error("cannot create " + Name);
  if (Size > 0 && ::ftruncate(Fd, Size) != 0) throw std::runtime_error("ftruncate failed");
  ::close(Fd);
}

// Makes the directory Name in Dir and opens it.
int MakeDir(int Dir, const std::string& Name) {
  if (::mkdirat(Dir, Name.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + Name);
  const int Fd = ::openat(Dir, Name.c_str(), O_RDONLY | O_DIRECTORY);
  if (Fd < 0) throw std::runtime_error("cannot open " + Name);
  return Fd;
}

void MakeLink(int Dir, const std::string& Name, const std::string& Target) {
  if (::symlinkat(Target.c_str(), Dir, Name.c_str()) != 0) throw std::runtime_error("cannot link " + Name);
}

// Count entries named entry-<N> with a mix of extensions in every case, a
// hidden file now and then, and with Links, links to a file and to a
// directory.
void FillBig(int Dir, int Count, bool Links = true) {
  static const char* const Extensions[] = {".tmp", ".TMP", ".Tmp", ".txt", ".tmp.bak"};
  for (int I = 0; I < Count; ++I) {
    const std::string Number = std::to_string(I);
    MakeFile(Dir, "entry-" + Number + Extensions[I % 5], I % 97);
    if (I % 50 == 7) MakeFile(Dir, ".hidden-" + Number + ".tmp", 1);
    if (Links && I % 400 == 11) MakeLink(Dir, "to-file-" + Number + ".tmp", "entry-0.tmp");
    if (Links && I % 400 == 13) MakeLink(Dir, "to-dir-" + Number + ".tmp", "..");
  }
}

// The tree of every run, made in Root relative to open directories (its
// deepest paths are longer than PATH_MAX), in the same order each time, so
// that copies on one file system list their entries alike.
void MakeTree(const std::string& Root) {
  const int Top = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY);
  MakeFile(Top, "a.tmp", 3);
  MakeFile(Top, "B.TMP", 5);
  MakeFile(Top, "keep.txt", 7);
  MakeFile(Top, ".hidden.tmp", 1);
  const int Cache = MakeDir(Top, ".cache");
  MakeFile(Cache, "x.tmp", 1);
  ::close(Cache);
  MakeLink(Top, "file-link.tmp", "keep.txt");
  MakeLink(Top, "dir-link.tmp", "big1");
  MakeLink(Top, "dangling.tmp", "nowhere");
  MakeLink(Top, "dir-link", "big2");

  const int Big1 = MakeDir(Top, "big1");
  FillBig(Big1, 2500);
  MakeFile(Big1, "cleanup.tmp");  // the run's own output, in one of the runs
  const int Locked = MakeDir(Big1, "locked");
  MakeFile(Locked, "inside.tmp", 2);
  ::close(Locked);
  ::close(Big1);

  int Level = MakeDir(Top, "big2");
  FillBig(Level, 2500);
  for (const char* Name : {"sub", "deeper", "deepest"}) {
    const int Next = MakeDir(Level, Name);
    ::close(Level);
    Level = Next;
    FillBig(Level, 400);
  }
  ::close(Level);

  // Only files: every one of them can be made read-only.
  const int Big3 = MakeDir(Top, "big3");
  FillBig(Big3, 2500, false);
  ::close(Big3);

  // Names whose bytes are escaped when printed.
  const int Odd = MakeDir(Top, "odd");
  for (const char* Name : {"esc\x1b[1m.tmp", "line\nbreak.tmp", "back\\slash.tmp", "del\x7f.tmp", "c1\xc2\x9b.tmp",
                           "raw\x9b.tmp", "tab\t.TMP", "\xc3\xa9t\xc3\xa9.tmp"})
    MakeFile(Odd, Name, 4);
  ::close(Odd);

  // Far past PATH_MAX, a few files at every level.
  Level = MakeDir(Top, "deep");
  for (int Depth = 0; Depth < 50; ++Depth) {
    MakeFile(Level, "f.tmp", Depth);
    MakeFile(Level, "keep.txt");
    const int Next = MakeDir(Level, "level-" + std::string(90, 'x'));
    ::close(Level);
    Level = Next;
  }
  MakeFile(Level, "bottom.TMP", 9);
  ::close(Level);
  ::close(Top);
}

// Every entry under Dir as its directories list them, in their order;
// a directory ends in '/'. A directory that cannot be read shows no entries.
void ListEntries(int Dir, const std::string& Prefix, Strings& Entries) {
  DIR* Listing = ::fdopendir(Dir);
  if (!Listing) {
    ::close(Dir);
    return;
  }
  while (const dirent* Entry = ::readdir(Listing)) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    struct stat St;
    if (::fstatat(::dirfd(Listing), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(St.st_mode)) {
      Entries.push_back(Prefix + Name);
      continue;
    }
    Entries.push_back(Prefix + Name + "/");
    const int Child = ::openat(::dirfd(Listing), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (Child >= 0) ListEntries(Child, Prefix + Name + "/", Entries);
  }
  ::closedir(Listing);
}

Strings ListingOrder(const std::string& Root, const std::string& Relative = "") {
  Strings Entries;
  const int Fd = ::open((Root + "/" + Relative).c_str(), O_RDONLY | O_DIRECTORY);
  if (Fd >= 0) ListEntries(Fd, "", Entries);
  return Entries;
}

std::string Joined(const Strings& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\n";
  return Text;
}

// "" when the texts are equal; otherwise their first line that differs.
std::string FirstDifference(const std::string& Plain, const std::string& Other) {
  if (Plain == Other) return "";
  std::size_t Line = 1, At = 0;
  for (;;) {
    const std::size_t PlainEnd = Plain.find('\n', At), OtherEnd = Other.find('\n', At);
    const std::string A = Plain.substr(At, PlainEnd == std::string::npos ? std::string::npos : PlainEnd - At);
    const std::string B = Other.substr(At, OtherEnd == std::string::npos ? std::string::npos : OtherEnd - At);
    if (A != B || PlainEnd != OtherEnd || PlainEnd == std::string::npos)
      return "line " + std::to_string(Line) + ":\n  plain: " + ::testing::PrintToString(A) +
             "\n  other: " + ::testing::PrintToString(B);
    At = PlainEnd + 1;
    ++Line;
  }
}

void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
  for (std::size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size()) Text.replace(At, From.size(), To);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// What a step before the run does to each copy.
enum class TPrepare {
  Nothing,
  ReadOnlyLate,  // a file far into big2's listing made read-only
  Locked,        // big1/locked made unreadable, and the run made by a user it refuses
};

// A copy of the program that the unprivileged user may run: a build under
// a home closed to others (a clone in /root) is out of its reach.
const std::string& ProgramForAnyone() {
  static const TTempTree Place;
  static const std::string Copy = [] {
    const std::string Path = Place / "kerv32";
    std::ifstream In(KERV32_PROGRAM, std::ios::binary);
    std::ofstream Out(Path, std::ios::binary);
    Out << In.rdbuf();
    Out.close();
    if (!In || !Out || ::chmod(Place.Root().c_str(), 0755) != 0 || ::chmod(Path.c_str(), 0755) != 0)
      throw std::runtime_error("cannot copy the program to " + Path);
    return Path;
  }();
  return Copy;
}

// A regular file, not a link: chmod would change what a link points to.
bool IsRegular(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// The selected file four fifths into big2's listing, which an inspection
// ahead has long passed when the sweep reaches it, made read-only.
void MakeLateFileReadOnly(const TTempTree& Tree) {
  Strings Selected;
  for (const std::string& Name : ListingOrder(Tree.Root(), "big2"))
    if (Name[0] != '.' && IsRegular(Tree / ("big2/" + Name)) && Name.size() > 4 &&
        ::strcasecmp(Name.c_str() + Name.size() - 4, ".tmp") == 0)
      Selected.push_back(Name);
  ASSERT_GT(Selected.size(), 1000u);
  ASSERT_EQ(0, ::chmod((Tree / ("big2/" + Selected[Selected.size() * 4 / 5])).c_str(), 0444));
}

struct TScenario {
  const char* What;
  Strings Args;                  // an argument that starts with '/' is a path in the tree
  int Status;                    // how the plain run ends
  const char* Err = "";          // its standard error (but on a terminal, where it mixes with the output)
  TPrepare Prepare = TPrepare::Nothing;
  const char* OutInTree = "";    // standard output to this file of the tree
  long DescriptorLimit = 0;
  int Inherited = 0;
  const char* Keys = "";         // on a terminal: one key for each question in turn
  bool LockAtFirstQuestion = false;  // every file of big3 made read-only while the first question waits
};

struct TOutcome {
  std::string Out, Err;
  int Status = -1;
  std::string Left;  // the entries left, sorted
  std::string Note;  // why the run could not be made here
};

// Runs Scenario on Tree with Environment; paths in the output name the tree
// as "<tree>", so that runs on two copies compare byte for byte.
TOutcome RunScenario(const TScenario& Scenario, const TTempTree& Tree, const std::vector<std::string>& Environment) {
  Strings Args = Scenario.Args;
  for (std::string& Arg : Args)
    if (Arg[0] == '/') Arg = Tree.Root() + Arg;
  TOutcome Outcome;
  if (*Scenario.Keys) {
    TTerminalOptions Options;
    Options.Environment = Environment;
    TTerminalRun Terminal(Args, Options);
    for (const char* Key = Scenario.Keys; *Key; ++Key) {
      // A run that asks fewer questions than the plain one is told by its
      // output; it is given no more keys.
      if (!Terminal.ReadUntil(" ? [Yes/No/X/Quit] ") || !Terminal.WaitForRawMode()) break;
      if (Key == Scenario.Keys && Scenario.LockAtFirstQuestion)
        for (const std::string& Name : ListingOrder(Tree.Root(), "big3"))
          if (IsRegular(Tree / ("big3/" + Name))) ::chmod((Tree / ("big3/" + Name)).c_str(), 0444);
      Terminal.Send(std::string(1, *Key));
    }
    Outcome.Status = Terminal.Finish();
    Outcome.Out = Terminal.Output;
  } else {
    TRunOptions Options;
    Options.Environment = Environment;
    Options.DescriptorLimit = Scenario.DescriptorLimit;
    Options.Inherited = Scenario.Inherited;
    if (*Scenario.OutInTree) Options.OutFile = Tree / Scenario.OutInTree;
    if (Scenario.Prepare == TPrepare::Locked) {
      Options.User = Unprivileged;
      if (::geteuid() == 0) {
        Options.Program = ProgramForAnyone();
        const TRunResult Probe = RunProgram({}, Options);
        if (Probe.Status != 255) {
          Outcome.Note = "the program cannot run as user " + std::to_string(Unprivileged) + " here (status " +
                         std::to_string(Probe.Status) + ")";
          return Outcome;
        }
      }
    }
    const TRunResult Result = RunProgram(Args, Options);
    Outcome.Status = Result.Status;
    Outcome.Out = *Scenario.OutInTree ? ReadFile(Tree / Scenario.OutInTree) : Result.Out;
    Outcome.Err = Result.Err;
  }
  ReplaceAll(Outcome.Out, Tree.Root(), "<tree>");
  ReplaceAll(Outcome.Err, Tree.Root(), "<tree>");
  Strings Left = ListingOrder(Tree.Root());
  std::sort(Left.begin(), Left.end());
  Outcome.Left = Joined(Left);
  return Outcome;
}

void Prepare(const TScenario& Scenario, TTempTree& Tree) {
  switch (Scenario.Prepare) {
    case TPrepare::Nothing: break;
    case TPrepare::ReadOnlyLate: MakeLateFileReadOnly(Tree); break;
    case TPrepare::Locked:
      // Everything but big1/locked is the run's to read and to change.
      if (::geteuid() == 0) {
        const std::string Own = "chown -hR " + std::to_string(Unprivileged) + ":" + std::to_string(Unprivileged) + " '" +
                                Tree.Root() + "'";
        ASSERT_EQ(0, std::system(Own.c_str()));
        ASSERT_EQ(0, ::chmod(Tree.Root().c_str(), 0755));
      }
      ASSERT_EQ(0, ::chmod((Tree / "big1/locked").c_str(), 0));
      break;
  }
}

TEST(Program, AheadAndPlainRunsAgree) {
  const TScenario Scenarios[] = {
      {.What = "a simulated sweep", .Args = {"-S", "-R", "/*.tmp"}, .Status = 0},
      {.What = "a real sweep", .Args = {"-R", "/*.*", "!", "*.txt"}, .Status = 0},
      // The stop comes where the plain run would stop, however far ahead
      // the files were looked at; nothing after it goes, nothing is listed.
      {.What = "a read-only file late in a big directory",
       .Args = {"-R", "/*.tmp"}, .Status = 1, .Err = "Permission denied!\n", .Prepare = TPrepare::ReadOnlyLate},
      {.What = "a read-only file late in a big directory, simulated",
       .Args = {"-S", "-R", "/*.tmp"}, .Status = 1, .Err = "Permission denied!\n", .Prepare = TPrepare::ReadOnlyLate},
      {.What = "a directory that cannot be listed",
       .Args = {"-R", "/*.tmp"}, .Status = 1, .Err = "Permission denied!\n", .Prepare = TPrepare::Locked},
      {.What = "the output file in the tree", .Args = {"-R", "/*.tmp"}, .Status = 0, .OutInTree = "big1/cleanup.tmp"},
      // Fewer handles than levels: levels are closed, their rest kept, and
      // opened again on the way up.
      {.What = "a deep tree under 16 descriptors, 6 of them inherited",
       .Args = {"-R", "/*.tmp"}, .Status = 0, .DescriptorLimit = 16, .Inherited = 6},
      // While questions are asked nothing is looked at ahead: a file made
      // read-only during the first question stops the run at its turn.
      {.What = "files made read-only at the first question",
       .Args = {"-Q", "/big3/*.tmp"}, .Status = 1, .Keys = "y", .LockAtFirstQuestion = true},
      {.What = "Yes, Yes, Quit", .Args = {"-Q", "-R", "/*.tmp"}, .Status = 1, .Keys = "yyq"},
      {.What = "Yes, then X for all the rest", .Args = {"-Q", "-R", "/*.tmp"}, .Status = 0, .Keys = "yx"},
  };
  // The plain path first; unset is the default number of helpers.
  struct TSetting { const char* What; std::vector<std::string> Environment; };
  const TSetting Settings[] = {{"no helpers", {"KERV32_THREADS=0"}},
                               {"the default number of helpers", {"KERV32_THREADS"}},
                               {"one helper", {"KERV32_THREADS=1"}}};
  std::string PassedOver;
  for (const TScenario& Scenario : Scenarios) {
    SCOPED_TRACE(Scenario.What);
    std::vector<std::unique_ptr<TTempTree>> Copies;
    for (std::size_t I = 0; I < std::size(Settings); ++I) {
      Copies.push_back(std::make_unique<TTempTree>());
      MakeTree(Copies.back()->Root());
    }
    // The comparison rests on it: copies made alike on one file system list alike.
    const Strings Order = ListingOrder(Copies[0]->Root());
    for (std::size_t I = 1; I < Copies.size(); ++I)
      ASSERT_EQ("", FirstDifference(Joined(Order), Joined(ListingOrder(Copies[I]->Root())))) << "the copies list differently";
    for (const auto& Copy : Copies) Prepare(Scenario, *Copy);
    if (HasFatalFailure()) return;

    const TOutcome Plain = RunScenario(Scenario, *Copies[0], Settings[0].Environment);
    if (!Plain.Note.empty()) {
      PassedOver += std::string(Scenario.What) + ": " + Plain.Note + "; ";
      continue;
    }
    EXPECT_EQ(Scenario.Status, Plain.Status) << "the output ends: " << Plain.Out.substr(Plain.Out.size() - std::min<std::size_t>(Plain.Out.size(), 2000));
    if (!*Scenario.Keys) {
      EXPECT_EQ(Scenario.Err, Plain.Err);
    }
    for (std::size_t I = 1; I < std::size(Settings); ++I) {
      SCOPED_TRACE(Settings[I].What);
      const TOutcome Other = RunScenario(Scenario, *Copies[I], Settings[I].Environment);
      EXPECT_EQ(Plain.Status, Other.Status);
      EXPECT_EQ("", FirstDifference(Plain.Out, Other.Out)) << "standard output";
      EXPECT_EQ("", FirstDifference(Plain.Err, Other.Err)) << "standard error";
      EXPECT_EQ("", FirstDifference(Plain.Left, Other.Left)) << "the entries left";
    }
  }
  if (!PassedOver.empty()) GTEST_SKIP() << "every row ran but " << PassedOver;
}

// What the sweep holds of the directories it has walked stays small, with
// helpers or without: at the bottom of a chain of levels with long names,
// far past the path limit, selected files take no more memory than in an
// empty directory, one file alone or many among empty directories. Each
// level's path is longer than the last; held for every level on the way
// down or back up, or once for each run of files that waits between the
// empty directories, they would take tens of megabytes.
TEST(Program, MemoryDoesNotGrowWithTheWalk) {
  struct Row { const char* What; int Files, Dirs; };
  for (const Row R : {Row{"one file", 1, 0}, Row{"files among empty directories", 200, 800}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.Dir("empty");
    Tree.Dir("chain");
    int Level = ::open((Tree / "chain").c_str(), O_RDONLY | O_DIRECTORY);
    for (int Depth = 0; Depth < 1000; ++Depth) {
      const int Next = MakeDir(Level, std::string(250, 'x'));
      ::close(Level);
      Level = Next;
    }
    for (int I = 0; I < R.Files; ++I) MakeFile(Level, "f" + std::to_string(I) + ".tmp", 1);
    for (int I = 0; I < R.Dirs; ++I) ::close(MakeDir(Level, "d" + std::to_string(I)));
    ::close(Level);
    char Summary[64];
    std::snprintf(Summary, sizeof Summary, "Total deleted : %6d files", R.Files);
    for (const char* Threads : {"KERV32_THREADS=0", "KERV32_THREADS=1"}) {
      SCOPED_TRACE(Threads);
      TRunOptions Options;
      Options.Environment = {Threads};
      // A sanitized build keeps what it frees in quarantine, a quarter of
      // a gigabyte of it: the bound is about what the program holds.
      if (AddressSanitized) Options.Environment.push_back("ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=1:abort_on_error=1");
      const TRunResult Empty = RunProgram({"-S", "-R", Tree / "empty/*.tmp"}, Options);
      const TRunResult Chain = RunProgram({"-S", "-R", Tree / "chain/*.tmp"}, Options);
      EXPECT_EQ(0, Chain.Status);
      EXPECT_EQ("", Chain.Err);
      EXPECT_NE(std::string::npos, Chain.Out.find(Summary));
      // ThreadSanitizer maps shadow memory for what is touched, several
      // times its size: there the peak says nothing of what is held.
      if (!ThreadSanitized) {
        EXPECT_LT(Chain.PeakKiB, Empty.PeakKiB + 16 * 1024) << "peak memory, against " << Empty.PeakKiB << " KiB";
      }
    }
  }
}

}  // namespace
}  // namespace kerv::testing

namespace kerv::testing {
namespace {

// Count files t/f<N>.tmp, all of them selected by "t/*.tmp".
void MakeSelected(TTempTree& Tree, int Count) {
  for (int I = 0; I < Count; ++I) Tree.File("t/f" + std::to_string(I) + ".tmp");
}

// Memory stays bounded by a tree's width as by its depth: deep chains below
// a directory of 200,000 entries need more levels than the walk's handles,
// and the walk closes the nearest ancestors (whose few entries left it reads
// into memory), never the wide one, whose entries left would take tens of
// megabytes. Some chain comes early in the wide directory's listing. With
// helpers and without, within 16 MiB of the same run once the chains are
// gone.
TEST(Program, MemoryDoesNotGrowWithTheWidthAboveADeepTree) {
  TTempTree Tree;
  Tree.Dir("wide");
  const int Wide = ::open((Tree / "wide").c_str(), O_RDONLY | O_DIRECTORY);
  for (int I = 0; I < 200000; ++I) MakeFile(Wide, "entry-" + std::to_string(I) + ".dat", 0);
  for (int Chain = 0; Chain < 10; ++Chain) {
    int Level = MakeDir(Wide, "chain" + std::to_string(Chain));
    for (int Depth = 0; Depth < 20; ++Depth) {
      MakeFile(Level, "f.tmp", 1);
      const int Next = MakeDir(Level, "d");
      ::close(Level);
      Level = Next;
    }
    ::close(Level);
  }
  ::close(Wide);
  const auto Peak = [&](const char* Threads) {
    TRunOptions Options;
    Options.Environment = {Threads};
    if (AddressSanitized) Options.Environment.push_back("ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=1:abort_on_error=1");
    const TRunResult Run = RunProgram({"-S", "-R", Tree / "wide/*.tmp"}, Options);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    return Run.PeakKiB;
  };
  const long WithChains[] = {Peak("KERV32_THREADS=0"), Peak("KERV32_THREADS=1")};
  ASSERT_EQ(0, std::system(("rm -rf '" + Tree / "wide/chain" + "'*").c_str()));
  const long Without[] = {Peak("KERV32_THREADS=0"), Peak("KERV32_THREADS=1")};
  // ThreadSanitizer maps shadow memory for what is touched: there the peak
  // says nothing of what is held.
  if (!ThreadSanitized) {
    for (int I = 0; I < 2; ++I) EXPECT_LT(WithChains[I], Without[I] + 16 * 1024) << "peak memory, against " << Without[I] << " KiB";
  }
}

// What helpers found ahead goes stale while the sweep waits (here for a slow
// inspection, as for a pipe nobody reads or a question): files made
// read-only meanwhile are found read-only at their turn, and the run stops
// there as it would have without helpers, however many were inspected
// ahead while they could still be written.
TEST(Program, InspectionsAheadGoStaleWhileTheSweepWaits) {
  TTempTree Tree;
  MakeSelected(Tree, 2000);
  const Strings Order = Tree.Listed("t");
  const TPause Pause(Tree, Order[300]);
  TRunOptions Options;
  Options.Environment = Pause.Environment();
  Options.Environment.push_back("KERV32_THREADS=2");
  TStartedProgram Run({Tree / "t/*.tmp"}, Options);
  // Held at that file: the sweep at its turn, or before it, where waiting
  // for a helper it inspected that file itself; either way the files
  // before it are writable, and the run goes on to it once let go.
  ASSERT_TRUE(Pause.Reached());
  // Time for the helpers to inspect the files after it, which they do in
  // microseconds; the run must not depend on whether they did.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (std::size_t I = 301; I < Order.size(); ++I) ::chmod((Tree / ("t/" + Order[I])).c_str(), 0444);
  // Older than any inspection may be to be used.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Pause.Release();
  const std::string Out = Run.ReadOut();
  EXPECT_EQ("Permission denied!\n", Run.ReadErr());
  EXPECT_EQ(1, Run.Wait());
  // The one held was writable still; the next was not.
  EXPECT_EQ(Order.size() - 301, Tree.Listed("t").size());
  EXPECT_TRUE(Tree.Exists("t/" + Order[301]));
}

// The signal mask of each thread of Process, by name.
std::vector<std::pair<std::string, unsigned long long>> BlockedSignals(pid_t Process) {
  std::vector<std::pair<std::string, unsigned long long>> Threads;
  const std::string Tasks = "/proc/" + std::to_string(Process) + "/task";
  if (DIR* Dir = ::opendir(Tasks.c_str())) {
    while (const dirent* Task = ::readdir(Dir)) {
      if (Task->d_name[0] == '.') continue;
      std::ifstream Status(Tasks + "/" + Task->d_name + "/status");
      std::string Name;
      unsigned long long Blocked = 0;
      for (std::string Line; std::getline(Status, Line);) {
        if (Line.rfind("Name:", 0) == 0) Name = Line.substr(Line.find_first_not_of(" \t", 5));
        if (Line.rfind("SigBlk:", 0) == 0) Blocked = std::stoull(Line.substr(7), nullptr, 16);
      }
      Threads.emplace_back(Name, Blocked);
    }
    ::closedir(Dir);
  }
  return Threads;
}

// The helpers take none of the signals that end the run, nor the batch
// timer's: their handlers count on interrupting the sweep's own thread,
// which holds the output buffer. Faults stay with the thread that makes
// them.
TEST(Program, HelpersTakeNoSignalMeantForTheSweep) {
  TTempTree Tree;
  MakeSelected(Tree, 400);
  const TPause Pause(Tree, Tree.Listed("t")[200]);
  TRunOptions Options;
  Options.Environment = Pause.Environment();
  Options.Environment.push_back("KERV32_THREADS=2");
  TStartedProgram Run({Tree / "t/*.tmp"}, Options);
  ASSERT_TRUE(Pause.Reached());
  std::vector<std::pair<std::string, unsigned long long>> Threads;
  const auto Helpers = [&] {
    return std::count_if(Threads.begin(), Threads.end(), [](const auto& T) { return T.first == "kerv32 helper"; });
  };
  const auto Bit = [](int Signal) { return 1ull << (Signal - 1); };
  // A thread starts with every signal blocked until it has set itself up,
  // and then takes on the mask it was made with.
  EXPECT_TRUE(Eventually([&] {
    Threads = BlockedSignals(Run.Child);
    return Helpers() == 2 && std::none_of(Threads.begin(), Threads.end(), [&](const auto& T) {
             return T.first == "kerv32 helper" && (T.second & Bit(SIGSEGV));
           });
  })) << "two helpers that leave faults with the thread that makes them";
  for (const auto& [Name, Blocked] : Threads) {
    SCOPED_TRACE(Name);
    if (Name != "kerv32 helper") continue;
    for (const int Signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGXCPU, SIGRTMIN, SIGRTMAX})
      EXPECT_TRUE(Blocked & Bit(Signal)) << strsignal(Signal) << " is not blocked";
    for (const int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
      EXPECT_FALSE(Blocked & Bit(Signal)) << strsignal(Signal) << " is blocked";
  }
  Pause.Release();
  EXPECT_EQ(0, Run.Wait());
}

}  // namespace
}  // namespace kerv::testing
