#include "sweep/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "fake_platform.h"

namespace kerv {
namespace {

using Strings = std::vector<std::string>;

// Every sweep runs three times: plainly; with one helper thread and a small
// window; and with two helpers and a wider one. The lines, removals,
// questions and stops must be the same.
class ScanDir : public testing::TestWithParam<TPlatform::TLookAhead> {};

INSTANTIATE_TEST_SUITE_P(, ScanDir,
                         testing::Values(TPlatform::TLookAhead{1, 0}, TPlatform::TLookAhead{4, 1, std::chrono::seconds(10)},
                                         TPlatform::TLookAhead{16, 2, std::chrono::seconds(10)}),
                         [](const testing::TestParamInfo<TPlatform::TLookAhead>& Info) {
                           return Info.param.Threads == 0 ? "Plain" : Info.param.Threads == 1 ? "Helper" : "Helpers";
                         });

// Command, sweeping Directory.
TCommand Sweeping(TCommand Command, const std::string& Directory) {
  Command.Directory = Directory;
  return Command;
}

// A sweep on a thread of its own, so that the test can act on the fake while
// it runs, with helper threads that inspect files ahead of it. A sweep that
// does not end in time has hung (a wake-up lost between it and a helper):
// nothing can go on from there, so the test binary ends with the failure.
class TSweepAside {
public:
  TSweepAside(TFakePlatform& Os, const TCommand& Command)
      : Sweep(Os, NativeRules()), Thread([this, Command] {
          const int Ended = Sweep.ScanDir(Command);
          std::lock_guard Guard(Lock);
          Result = Ended;
          Done = true;
          Finished.notify_all();
        }) {}
  ~TSweepAside() { Finish(); }

  // The sweep's result, once it has ended.
  int Finish() {
    if (Thread.joinable()) {
      std::unique_lock Guard(Lock);
      if (!Finished.wait_for(Guard, std::chrono::seconds(20), [&] { return Done; })) {
        ADD_FAILURE() << "the sweep has not ended: a wake-up was lost";
        std::fflush(stdout);
        std::_Exit(1);
      }
      Guard.unlock();
      Thread.join();
    }
    return Result;
  }

  TSweep Sweep;

private:
  std::mutex Lock;
  std::condition_variable Finished;
  bool Done = false;
  int Result = -1;
  std::thread Thread;  // last: it starts once the rest is made
};

// Whether Condition comes true within a generous deadline.
bool Eventually(const std::function<bool()>& Condition) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Condition())
    if (std::chrono::steady_clock::now() > Deadline) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

TEST_P(ScanDir, SelectsByBothListsAndCounts) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/old.tmp", 10);
  Os.AddFile("T/KEEP1.TMP", 20);
  Os.AddFile("T/notes.txt", 30);
  Os.AddFile("T/sub/deep.tmp", 5);
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Include.Add("*.TMP");
  Command.Exclude.Add("KEEP*.*");
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  EXPECT_EQ(Strings{Native("T/old.tmp")}, Os.Removed);  // no recursion without Recurse
  EXPECT_EQ(Native("File T/old.tmp deleted!\n"), Os.Out);
  EXPECT_EQ(1, Sweep.DeletedFiles());
  EXPECT_EQ(10, Sweep.DeletedBytes());
  EXPECT_TRUE(Os.Err.empty());
}

TEST_P(ScanDir, SweepsEachSubdirectoryWhenItsEntryComesUp) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.tmp", 1);
  Os.AddFile("T/sub/b.tmp", 2);
  Os.AddFile("T/sub/inner/c.tmp", 3);
  Os.AddFile("T/z.tmp", 4);
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Recurse = true;
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  EXPECT_EQ((Strings{Native("T/a.tmp"), Native("T/sub/b.tmp"), Native("T/sub/inner/c.tmp"), Native("T/z.tmp")}), Os.Removed);
  EXPECT_EQ(Native("File T/a.tmp deleted!\nFile T/sub/b.tmp deleted!\n"
                   "File T/sub/inner/c.tmp deleted!\nFile T/z.tmp deleted!\n"),
            Os.Out);
  EXPECT_TRUE(Os.Exists("T/sub/inner"));  // directories are never deleted
  EXPECT_EQ(4, Sweep.DeletedFiles());
  EXPECT_EQ(10, Sweep.DeletedBytes());
}

TEST_P(ScanDir, NeverTouchesDotNamesLinksOrOtherFileSystems) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/.profile");
  Os.AddFile("T/.cache/x.tmp");
  Os.AddFile("T/link/outside.tmp").IsDirectory = false;
  Os.AddDir("T/link").IsLink = true;
  Os.AddFile("T/mnt/y.tmp");
  Os.AddDir("T/mnt").MountRoot = true;
  Os.AddFile("T/plain");
  Os.AddFile("T/cleanup.log").IsOutput = true;  // the run's own record
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Recurse = true;
  Command.Include.Add("*.*");
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  EXPECT_EQ(Native("File T/link deleted!\nFile T/plain deleted!\n"), Os.Out);
  EXPECT_EQ(2, Sweep.DeletedFiles());
  // The link itself is an entry like a file: selected, it is removed, and
  // what it points to is not.
  EXPECT_EQ((Strings{Native("T/link"), Native("T/plain")}), Os.Removed);
}

// A simulation reports and counts what the real run would delete, asks
// nothing, and stops where the real run would stop: at a read-only file.
TEST_P(ScanDir, SimulateRemovesNothingButReportsAndCounts) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.tmp", 10);
  Os.AddFile("T/out.tmp", 3).IsOutput = true;  // never part of any sweep
  Os.AddFile("T/sub/b.tmp", 5);
  Os.AddFile("T/ro.tmp", 7).ReadOnly = true;
  Os.AddFile("T/z.tmp", 1);
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Recurse = Command.Simulate = Command.Ask = true;
  EXPECT_EQ(1, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  EXPECT_TRUE(Os.Removed.empty());
  EXPECT_EQ(0, Os.KeysRead);
  EXPECT_EQ(Native("File T/a.tmp deleted!\nFile T/sub/b.tmp deleted!\n"), Os.Out);
  EXPECT_EQ("Permission denied!\n", Os.Err);
  EXPECT_EQ(2, Sweep.DeletedFiles());
  EXPECT_EQ(15, Sweep.DeletedBytes());
}

TEST_P(ScanDir, EmptyIncludeAdmitsAllAndFullExcludeNone) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.x", 1);
  Os.AddFile("T/b", 2);
  TSweep All(Os, NativeRules());
  TCommand AllCommand(NativeRules());
  AllCommand.Simulate = true;
  EXPECT_EQ(0, All.ScanDir(Sweeping(AllCommand, Native("T/"))));
  EXPECT_EQ(2, All.DeletedFiles());

  TSweep None(Os, NativeRules());
  TCommand NoneCommand(NativeRules());
  NoneCommand.Exclude.Add("*.*");
  EXPECT_EQ(0, None.ScanDir(Sweeping(NoneCommand, Native("T/"))));
  EXPECT_EQ(0, None.DeletedFiles());
  EXPECT_TRUE(Os.Removed.empty());
}

// Each failure prints its one message, stops the run at once and leaves the
// later files alone.
TEST_P(ScanDir, FailuresStopTheRun) {
  struct Row {
    const char* What;
    void (*Arrange)(TFakePlatform&);
    const char* Message;
    Strings Removed;
  };
  const Row Rows[] = {
      {"vanished file", [](TFakePlatform& Os) { Os.FailRemove("T/b.tmp", TFsError::NotFound, 2); },
       "Invalid path or filename!\n", {Native("T/a.tmp")}},
      {"refused removal", [](TFakePlatform& Os) { Os.FailRemove("T/b.tmp", TFsError::AccessDenied, 13); },
       "Permission denied!\n", {Native("T/a.tmp")}},
      {"read-only file", [](TFakePlatform& Os) { Os.AddFile("T/b.tmp").ReadOnly = true; },
       "Permission denied!\n", {Native("T/a.tmp")}},
      {"busy file", [](TFakePlatform& Os) { Os.FailRemove("T/b.tmp", TFsError::Busy, 16); },
       "Attempted to remove current directory\n", {Native("T/a.tmp")}},
      {"no device", [](TFakePlatform& Os) { Os.FailRemove("T/b.tmp", TFsError::NoDevice, 19); },
       "Invalid device!\n", {Native("T/a.tmp")}},
      {"other error", [](TFakePlatform& Os) { Os.FailRemove("T/b.tmp", TFsError::Other, 5); },
       "I/O Error number:5\n", {Native("T/a.tmp")}},
      {"unlistable subdirectory", [](TFakePlatform& Os) { Os.FailOpen("T/b.tmp", TFsError::AccessDenied, 13); Os.AddDir("T/b.tmp"); },
       "Permission denied!\n", {Native("T/a.tmp")}},
      // A directory that another process replaces by a file or a link the
      // moment the sweep enters it: as if it were gone, and what stands
      // there now is neither entered nor removed.
      {"directory replaced by a file", [](TFakePlatform& Os) {
         Os.AddDir("T/b.tmp");
         Os.BeforeOpening("T/b.tmp", [](TFakePlatform& Os) { Os.Replace("T/b.tmp"); });
       },
       "Invalid path or filename!\n", {Native("T/a.tmp")}},
      {"directory replaced by a link", [](TFakePlatform& Os) {
         Os.AddDir("T/b.tmp");
         Os.BeforeOpening("T/b.tmp", [](TFakePlatform& Os) {
           TFakePlatform::TNode& Link = Os.Replace("T/b.tmp");
           Link.IsDirectory = Link.IsLink = true;
         });
       },
       "Invalid path or filename!\n", {Native("T/a.tmp")}},
      {"missing base directory", [](TFakePlatform& Os) { Os.FailOpen("T/", TFsError::NotFound, 2); },
       "Invalid path or filename!\n", {}},
      {"listing breaks off", [](TFakePlatform& Os) { Os.FailListingAt("T/b.tmp", TFsError::Other, 5); },
       "I/O Error number:5\n", {Native("T/a.tmp")}},
      {"file vanished before its inspection", [](TFakePlatform& Os) { Os.FailInspect("T/b.tmp", TFsError::NotFound, 2); },
       "Invalid path or filename!\n", {Native("T/a.tmp")}},
      // A batch written in the background failed: the record is lost, so
      // nothing more may go.
      {"output lost meanwhile", [](TFakePlatform& Os) { Os.LoseOutputAt(1, TFsError::Other, 32); },
       "I/O Error number:32\n", {Native("T/a.tmp")}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os(GetParam());
    Os.AddFile("T/a.tmp", 1);
    Os.AddFile("T/b.tmp", 2);
    Os.AddFile("T/c.tmp", 4);
    R.Arrange(Os);
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    EXPECT_EQ(1, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(R.Message, Os.Err);
    EXPECT_EQ(R.Removed, Os.Removed);
    // A line for each file gone, and none for the one that stopped the run.
    EXPECT_EQ(R.Removed.empty() ? "" : Native("File T/a.tmp deleted!\n"), Os.Out);
    EXPECT_TRUE(Os.Exists("T/c.tmp"));
    EXPECT_EQ(static_cast<std::int64_t>(R.Removed.size()), Sweep.DeletedFiles());
  }
}

// Nothing is inspected ahead while questions are asked: an answer may take
// any time, and a file made read-only meanwhile must be found so at its
// turn. Each file is inspected once, at its turn; after the answer X the
// helpers may run ahead, and still each file is inspected once.
TEST(ScanDirAhead, NothingIsInspectedAheadOfAQuestion) {
  struct Row {
    const char* What;
    std::vector<int> Keys;
    bool LockLastWhileAsked;  // c.tmp made read-only while the first question waits
    Strings Removed;
    int Inspections;
    int Result;
    const char* Err;
  };
  const std::string A = Native("T/a.tmp"), B = Native("T/b.tmp"), C = Native("T/c.tmp");
  const Row Rows[] = {
      {"quit at the first question", {'q'}, false, {}, 1, 1, ""},
      {"yes to each", {'y', 'y', 'y'}, false, {A, B, C}, 3, 0, ""},
      {"all at the first question", {'x'}, false, {A, B, C}, 3, 0, ""},
      {"a file made read-only while the first question waits", {'y', 'y'}, true, {A, B}, 3, 1, "Permission denied!\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os({16, 2, std::chrono::seconds(10)});
    Os.AddFile("T/a.tmp", 1);
    Os.AddFile("T/b.tmp", 2);
    Os.AddFile("T/c.tmp", 4);
    if (R.LockLastWhileAsked)
      Os.WhileWaitingForKey = [](TFakePlatform& Os) {
        if (Os.KeysRead != 0) return;
        // Time enough for a helper to inspect c.tmp, were it let: it is
        // not, so this waits the whole half second.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (Os.InspectionsOf("T/c.tmp") == 0 && std::chrono::steady_clock::now() < Until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard Guard(Os.TreeLock);
        Os.Find("T/c.tmp")->ReadOnly = true;
      };
    Os.Keys.assign(R.Keys.begin(), R.Keys.end());
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Ask = true;
    EXPECT_EQ(R.Result, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(R.Removed, Os.Removed);
    EXPECT_EQ(R.Inspections, Os.Inspections);
    EXPECT_EQ(R.Err, Os.Err);
  }
}

// A run that stops does not wait for inspections of files it will no
// longer deal with: a helper held in one (a dead network mount) is left to
// end on its own, and the sweep returns at once with its message. (While
// it waits for a helper the sweep may make later inspections itself; in the
// rare run where it came to the slow one first, the run is made again.)
TEST(ScanDirAhead, AStoppingRunDoesNotWaitForInspectionsItNoLongerNeeds) {
  bool Arranged = false;
  for (int Attempt = 0; Attempt < 5 && !Arranged; ++Attempt) {
    SCOPED_TRACE("attempt " + std::to_string(Attempt));
    TFakePlatform Os({32, 2, std::chrono::seconds(10)});
    Os.AddFile("T/a.tmp", 1).ReadOnly = true;
    for (int I = 0; I < 20; ++I) Os.AddFile("T/f" + std::to_string(I) + ".tmp", 1);
    Os.BlockInspection("T/f5.tmp");
    Os.BlockInspection("T/a.tmp");
    TCommand Command(NativeRules());
    TSweepAside Run(Os, Sweeping(Command, Native("T/")));
    // a.tmp, which stops the run, is held until a helper is held in
    // f5.tmp's inspection.
    ASSERT_TRUE(Eventually([&] {
      return (Os.HelperWaitsToInspect("T/f5.tmp") && Os.InspectionWaits("T/a.tmp")) ||
             (Os.InspectionWaits("T/f5.tmp") && !Os.HelperWaitsToInspect("T/f5.tmp"));
    }));
    Arranged = Os.HelperWaitsToInspect("T/f5.tmp");
    if (!Arranged) {
      Os.ReleaseAll();
      EXPECT_EQ(1, Run.Finish());
      continue;
    }
    Os.ReleaseInspection("T/a.tmp");
    EXPECT_EQ(1, Run.Finish());  // within its deadline, f5.tmp still held
    EXPECT_TRUE(Os.HelperWaitsToInspect("T/f5.tmp"));
    EXPECT_EQ("Permission denied!\n", Os.Err);
    EXPECT_TRUE(Os.Removed.empty());
  }
  EXPECT_TRUE(Arranged) << "no helper was ever held in f5.tmp while a.tmp waited";
}

// A directory entered ahead of its turn is checked at its turn: moved out
// of the tree meanwhile, it stops the run as a directory gone stops a plain
// sweep that opens it then; its files, listed ahead, are not touched.
TEST(ScanDirAhead, ADirectoryEnteredAheadIsCheckedAtItsTurn) {
  TFakePlatform Os({32, 2, std::chrono::seconds(10)});
  Os.AddFile("T/a.tmp", 1);
  for (int I = 0; I < 5; ++I) Os.AddFile("T/sub/f" + std::to_string(I) + ".tmp", 1);
  Os.BlockRemoval("T/a.tmp");
  TCommand Command(NativeRules());
  Command.Recurse = true;
  TSweepAside Run(Os, Sweeping(Command, Native("T/")));
  // While a.tmp waits, sub is entered and its files are listed ahead.
  const bool Ahead = Eventually([&] { return Os.RemovalWaits("T/a.tmp") && Os.InspectionsOf("T/sub/f4.tmp") > 0; });
  if (Ahead) Os.MoveOut("T/sub");
  Os.ReleaseAll();
  ASSERT_TRUE(Ahead) << "sub was not entered ahead while a.tmp waited";
  EXPECT_EQ(1, Run.Finish());
  EXPECT_EQ("Invalid path or filename!\n", Os.Err);
  EXPECT_EQ(Strings{Native("T/a.tmp")}, Os.Removed);
}

// Where no helper thread can be had, the sweep is the plain one: nothing is
// listed, entered or inspected ahead of the file in hand.
TEST(ScanDirAhead, WithoutAHelperNothingRunsAhead) {
  TFakePlatform Os({32, 2, std::chrono::seconds(10)});
  Os.RefuseHelpers = true;
  Os.AddFile("T/a.tmp", 1);
  Os.AddFile("T/b.tmp", 1);
  Os.AddFile("T/sub/c.tmp", 1);
  Os.BlockRemoval("T/a.tmp");
  TCommand Command(NativeRules());
  Command.Recurse = true;
  TSweepAside Run(Os, Sweeping(Command, Native("T/")));
  const bool Waits = Eventually([&] { return Os.RemovalWaits("T/a.tmp"); });
  const int Held = Os.HeldNow, InspectedB = Os.InspectionsOf("T/b.tmp");
  Os.ReleaseAll();
  ASSERT_TRUE(Waits);
  EXPECT_EQ(1, Held) << "a directory was entered ahead";
  EXPECT_EQ(0, InspectedB) << "a file was inspected ahead";
  EXPECT_EQ(0, Run.Finish());
  EXPECT_EQ(3u, Os.Removed.size());
}

// However many helpers and however wide the window, each file is inspected
// once, for its own entry, while that inspection holds (here for the whole
// run): by a helper ahead of its turn, or by the sweep at its turn when no
// helper had started on it, never by both. Every file goes, in walk order,
// with its own size.
TEST(ScanDirAhead, EachFileIsInspectedOnceWhileItsInspectionHolds) {
  struct Row { std::size_t Entries; unsigned Threads; bool Refused; };
  for (const Row R : {Row{2, 1, false}, Row{4, 1, false}, Row{64, 2, false}, Row{1024, 8, false}, Row{64, 2, true}}) {
    SCOPED_TRACE(std::to_string(R.Entries) + " entries, " + std::to_string(R.Threads) + " helpers" +
                 (R.Refused ? ", none to be had" : ""));
    TFakePlatform Os({R.Entries, R.Threads, std::chrono::minutes(10)});
    Os.RefuseHelpers = R.Refused;
    Strings All;
    std::int64_t Bytes = 0;
    for (int I = 0; I < 2000; ++I) {
      const std::string Path = (I % 7 == 3 ? "T/d" + std::to_string(I / 100) + "/f" : "T/f") + std::to_string(I) + ".tmp";
      Os.AddFile(Path, static_cast<std::uint64_t>(I));
      Bytes += I;
    }
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(2000, Sweep.DeletedFiles());
    EXPECT_EQ(Bytes, Sweep.DeletedBytes());
    EXPECT_EQ(2000, Os.Inspections);
    int Twice = 0;
    for (const std::string& Path : Os.Removed) Twice += Os.InspectionsOf(Path) != 1;
    EXPECT_EQ(0, Twice) << "files inspected more than once";
  }
}

// Where the unwritten line goes is the fake's imitation of the platforms;
// SharedProgram.StopsWhenItsLinesCannotBeWritten proves it on a real device.
TEST_P(ScanDir, StopsDeletingOnceALineCannotBeWritten) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.tmp");
  Os.AddFile("T/b.tmp");
  Os.AddFile("T/c.tmp");
  Os.FailWritesFrom(1, TFsError::Other, 28);
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  EXPECT_EQ(1, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  // b went before its line failed, so that line goes to standard error,
  // before the message; c must not go at all.
  EXPECT_EQ((Strings{Native("T/a.tmp"), Native("T/b.tmp")}), Os.Removed);
  EXPECT_EQ(Native("File T/b.tmp deleted!\n") + "I/O Error number:28\n", Os.Err);
}

// The interrupt is the fake's, which ends the run at the end of the hold as
// the platforms do; Program.SignalsKeepLinesAndRemovalsTogether (and on
// Windows WindowsConsole.CtrlCKeepsLinesAndRemovalsTogether) proves it on a
// real process.
TEST_P(ScanDir, AnInterruptWaitsForTheLineOfTheRemovalInHand) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.tmp");
  Os.AddFile("T/b.tmp");
  Os.AddFile("T/c.tmp");
  Os.InterruptOnRemove("T/b.tmp");
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Sweep.ScanDir(Sweeping(Command, Native("T/")));
  ASSERT_TRUE(Os.Interrupted);
  EXPECT_EQ((Strings{Native("T/a.tmp"), Native("T/b.tmp")}), Os.RemovedAtInterrupt);
  EXPECT_EQ(Native("File T/a.tmp deleted!\nFile T/b.tmp deleted!\n"), Os.OutAtInterrupt);
}

// A far ancestor whose unread entries cannot be read when the walk closes it
// on the way down, or that cannot be opened again on the way up, or is
// another directory by then (the subtree was moved away), stops the run
// with its message: the sweep never goes on in a directory it lost.
TEST_P(ScanDir, HandleFailuresInDeepTreesStopTheRun) {
  // Twenty levels down: the walk closes its nearest ancestors to go deeper
  // than its 16 handles, and this one once the sweep is two deeper.
  std::string Far = "T/";
  for (int Level = 0; Level < 20; ++Level) Far += "d/";
  struct Row { const char* What; void (*Arrange)(TFakePlatform&, const std::string&); std::size_t Removed; const char* Err; };
  const Row Rows[] = {
      {"saving", [](TFakePlatform& Os, const std::string& Dir) { Os.FailListingAt(Dir + "z.tmp", TFsError::Other, 24); }, 21,
       "I/O Error number:24\n"},
      {"reopening", [](TFakePlatform& Os, const std::string& Dir) { Os.FailReopen(Dir, TFsError::Other, 24); }, 40,
       "I/O Error number:24\n"},
      {"moved away", [](TFakePlatform& Os, const std::string& Dir) { Os.MoveAwayBelow(Dir); }, 40,
       "Invalid path or filename!\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os(GetParam());
    std::string Path = "T/";
    for (int Depth = 0; Depth < 40; ++Depth) {
      Path += "d/";
      Os.AddFile(Path + "f.tmp", 1);
    }
    Os.AddFile(Far + "z.tmp", 1);  // after the subtree: reached only with the handle back
    R.Arrange(Os, Far);
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    EXPECT_EQ(1, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(R.Removed, Os.Removed.size());
    EXPECT_TRUE(Os.Exists(Far + "z.tmp"));
    EXPECT_EQ(R.Err, Os.Err);
  }
}

// Ancestors beyond the platform's budget give their handles back and take
// them again on the way up, so a deep tree needs no more handles than a
// shallow one; a budget below two (a directory and its child) counts as two.
TEST_P(ScanDir, HoldsAFixedNumberOfDirectoriesWhateverTheDepth) {
  struct Row { std::size_t Budget; int Held; };
  for (const Row R : {Row{16, 16}, Row{3, 3}, Row{2, 2}, Row{1, 2}, Row{0, 2}}) {
    SCOPED_TRACE(R.Budget);
    TFakePlatform Os(GetParam());
    Os.HandleBudget = R.Budget;
    std::string Path = Native("T/");
    for (int Depth = 0; Depth < 200; ++Depth) {
      Os.AddFile(Path + "f.tmp", 1);
      Path += Native("d/");
    }
    Os.AddFile(Path + "bottom.tmp", 1);
    // After each subtree: reached only with the handle back.
    for (std::string Up = Native("T/"); Up.size() < Path.size(); Up += Native("d/")) Os.AddFile(Up + "z.tmp", 1);
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(401, Sweep.DeletedFiles());
    EXPECT_EQ(Path + "bottom.tmp", Os.Removed[200]);
    EXPECT_EQ(Native("T/z.tmp"), Os.Removed.back());
    EXPECT_EQ(R.Held, Os.HeldMost);
    EXPECT_EQ(0, Os.HeldNow);
  }
}

// Listings kept open for files that still wait in them count against the
// same budget: the walk neither enters a directory nor takes a parent back
// beyond it, wherever the files fall among the directories (before a
// subdirectory, after it, alone at the bottom of a branch).
TEST_P(ScanDir, ListingsKeptForTheirFilesStayWithinTheBudget) {
  for (const std::size_t Budget : {2, 3, 16}) {
    SCOPED_TRACE(Budget);
    TFakePlatform Os(GetParam());
    Os.HandleBudget = Budget;
    int Selected = 0;
    for (int I = 0; I < 30; ++I) {
      const std::string Top = "T/s" + std::to_string(I) + "/";
      std::string Path = Top;
      Os.AddFile(Path + "x.tmp", 1);
      for (int Depth = 0; Depth < I % 4; ++Depth) {
        Path += "q/";
        Os.AddFile(Path + "y.tmp", 1);
      }
      if (I % 3 == 0) Os.AddFile(Top + "z.tmp", 1);
      Selected += 1 + I % 4 + (I % 3 == 0);
    }
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(Selected, Sweep.DeletedFiles());
    EXPECT_GE(static_cast<int>(Budget), Os.HeldMost);
    EXPECT_EQ(0, Os.HeldNow);
  }
}

// Handles that run out below the budget (descriptors the platform could
// not count) stop nothing: the walk closes an ancestor and tries again, and
// where listings are kept for waiting files it waits until they are dealt
// with. The same files go in the same order as without the limit.
TEST_P(ScanDir, MeetsTheHandleLimitWhateverItKeeps) {
  const auto AddTree = [](TFakePlatform& Os) {
    for (int I = 0; I < 30; ++I) {
      std::string Path = "T/s" + std::to_string(I) + "/";
      Os.AddFile(Path + "x.tmp", 1);
      for (int Depth = 0; Depth < I % 5; ++Depth) {
        Path += "q/";
        Os.AddFile(Path + "y.tmp", 1);
      }
      if (I % 3 == 0) Os.AddFile("T/s" + std::to_string(I) + "/z.tmp", 1);
    }
  };
  TCommand Command(NativeRules());
  Command.Recurse = true;
  TFakePlatform Unlimited(GetParam());
  AddTree(Unlimited);
  TSweep Plain(Unlimited, NativeRules());
  ASSERT_EQ(0, Plain.ScanDir(Sweeping(Command, Native("T/"))));
  for (const std::size_t Limit : {2, 3, 4}) {
    SCOPED_TRACE(Limit);
    TFakePlatform Os(GetParam());
    AddTree(Os);
    Os.HandleLimit = Limit;
    TSweep Sweep(Os, NativeRules());
    EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ("", Os.Err);
    EXPECT_EQ(Unlimited.Removed, Os.Removed);
    EXPECT_GT(Os.HandlesRefused, 0);
    EXPECT_EQ(0, Os.HeldNow);
  }
}

TEST_P(ScanDir, PrintsPathsFromTheDirectoryAsGiven) {
  TFakePlatform Os(GetParam());
  Os.AddFile("a.tmp");
  Os.AddFile("sub/b.tmp");
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Recurse = Command.Simulate = true;
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, "")));  // the current directory: bare names
  EXPECT_EQ(Native("File a.tmp deleted!\nFile sub/b.tmp deleted!\n"), Os.Out);
}

// The question before each deletion, over a.tmp, sub/b.tmp and c.tmp: the
// keys pressed, what goes, what is printed, and the result.
TEST_P(ScanDir, AnswersToTheQuestion) {
  const std::string A = "Delete file " + Native("T/a.tmp") + " ? [Yes/No/X/Quit] ";
  const std::string B = "Delete file " + Native("T/sub/b.tmp") + " ? [Yes/No/X/Quit] ";
  const std::string C = "Delete file " + Native("T/c.tmp") + " ? [Yes/No/X/Quit] ";
  const std::string GoneA = Native("File T/a.tmp deleted!\n"), GoneB = Native("File T/sub/b.tmp deleted!\n"),
                    GoneC = Native("File T/c.tmp deleted!\n");
  struct Row {
    const char* What; std::vector<int> Keys; Strings Removed; std::string Out; int Result;
    void (*Arrange)(TFakePlatform&) = nullptr;
    const char* Err = "";
  };
  const Row Rows[] = {
      {"yes, no, yes", {'y', 'N', 'Y'}, {Native("T/a.tmp"), Native("T/c.tmp")},
       A + "Y\n" + GoneA + B + "N\n" + C + "Y\n" + GoneC, 0},
      // X answers this question and every later one, in every directory.
      {"all", {'x'}, {Native("T/a.tmp"), Native("T/sub/b.tmp"), Native("T/c.tmp")}, A + "X\n" + GoneA + GoneB + GoneC, 0},
      {"no, then all", {'n', 'X'}, {Native("T/sub/b.tmp"), Native("T/c.tmp")}, A + "N\n" + B + "X\n" + GoneB + GoneC, 0},
      {"quit", {'y', 'q'}, {Native("T/a.tmp")}, A + "Y\n" + GoneA + B + "Q\n", 1},
      {"ctrl-c quits without echo", {'n', CtrlCKey}, {}, A + "N\n" + B, 1},
      // Ctrl-Break, where the console gives it as a key, ends the run as
      // the interrupt handler would.
      {"ctrl-break ends the run", {'n', BreakKey, 'y'}, {}, A + "N\n" + B, 1},
      // Other keys are passed over silently; the question is not repeated.
      {"ignored keys", {'\r', ' ', '7', OtherKey, 'z', 'Y', 'n', 'n'}, {Native("T/a.tmp")},
       A + "Y\n" + GoneA + B + "N\n" + C + "N\n", 0},
      {"no console", {}, {}, A + "\n", 1},
      // A file that cannot go is found before the question: nothing is
      // asked about it, and the run stops as it would after a Yes.
      {"read-only file", {'y', 'y'}, {Native("T/a.tmp")}, A + "Y\n" + GoneA, 1,
       [](TFakePlatform& Os) { Os.AddFile("T/sub/b.tmp").ReadOnly = true; }, "Permission denied!\n"},
      // The output file is no part of the sweep: no question, no line.
      {"output file", {'y', 'y'}, {Native("T/a.tmp"), Native("T/c.tmp")}, A + "Y\n" + GoneA + C + "Y\n" + GoneC, 0,
       [](TFakePlatform& Os) { Os.AddFile("T/sub/b.tmp").IsOutput = true; }},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os(GetParam());
    Os.AddFile("T/a.tmp", 1);
    Os.AddFile("T/sub/b.tmp", 2);
    Os.AddFile("T/c.tmp", 4);
    if (R.Arrange) R.Arrange(Os);
    Os.Keys.assign(R.Keys.begin(), R.Keys.end());
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Ask = Command.Recurse = true;
    EXPECT_EQ(R.Result, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(R.Removed, Os.Removed);
    EXPECT_EQ(R.Out, Os.Out);
    EXPECT_EQ(static_cast<std::int64_t>(R.Removed.size()), Sweep.DeletedFiles());
    EXPECT_EQ(R.Err, Os.Err);
    EXPECT_EQ(std::find(R.Keys.begin(), R.Keys.end(), BreakKey) != R.Keys.end(), Os.Interrupted);
  }
}

// No file goes unless its line is sure to be kept: room for it is asked for
// before each removal, and a refusal stops the run before the next one. A
// simulated run removes nothing, so it needs no room.
TEST_P(ScanDir, NoFileGoesUnlessItsLineIsSureToBeKept) {
  struct Row { const char* What; int FailFrom; bool Simulate; int Result; Strings Removed; std::string Out, Err; };
  const Row Rows[] = {
      {"no room at all", 0, false, 1, {}, "", "I/O Error number:28\n"},
      {"room for one", 1, false, 1, {Native("T/a.tmp")}, Native("File T/a.tmp deleted!\n"), "I/O Error number:28\n"},
      {"simulated", 0, true, 0, {}, Native("File T/a.tmp deleted!\nFile T/b.tmp deleted!\n"), ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os(GetParam());
    Os.AddFile("T/a.tmp");
    Os.AddFile("T/b.tmp");
    Os.FailReservationsFrom(R.FailFrom, TFsError::Other, 28);
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Simulate = R.Simulate;
    EXPECT_EQ(R.Result, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
    EXPECT_EQ(R.Removed, Os.Removed);
    EXPECT_EQ(R.Out, Os.Out);
    EXPECT_EQ(R.Err, Os.Err);
  }
}

// A sweep for real of the whole file system by an include list that names
// no part of the files is refused before anything goes, with or without
// Recurse, whatever the exclude list; naming the files or simulating works.
TEST_P(ScanDir, RefusesEveryFileUnderTheRoot) {
  const std::string Root = NativeRules().UpperCaseBaseSpec ? "C:\\" : "/";
  struct Row {
    const char* What; bool Recurse, Simulate; Strings Include; Strings Names; const char* Exclude; bool Refused;
    Strings Removed;
  };
  const Strings Tmp = {Native("/a.tmp"), Native("/etc/b.tmp")};
  const Row Rows[] = {
      {"every file, recursively", true, false, {}, {}, nullptr, true, {}},
      {"every file but some", true, false, {}, {}, "*.doc", true, {}},
      {"every file by a spec", true, false, {"*.*"}, {}, nullptr, true, {}},
      {"every file without an extension", true, false, {"*"}, {}, nullptr, true, {}},
      {"every file with an extension", true, false, {"*.?*"}, {}, nullptr, true, {}},
      // An empty extension matches ".TMP*": "bin" and "core" would go.
      {"an extension that ends in '*'", false, false, {"*.tmp*"}, {}, nullptr, true, {}},
      {"names that begin with a letter", false, false, {"b*"}, {}, nullptr, true, {}},
      {"an extension a bare name cannot have", true, false, {"*.?"}, {}, nullptr, false, {}},
      {"a catch-all beside a named kind", true, false, {"*.tmp", "**.*"}, {}, "*.doc", true, {}},
      {"the root directory alone", false, false, {}, {}, nullptr, true, {}},
      {"every file of the root directory", false, false, {"*.*"}, {}, nullptr, true, {}},
      {"simulated", true, true, {"*.*"}, {}, nullptr, false, {}},
      {"named files", true, false, {"*.tmp"}, {}, nullptr, false, Tmp},
      {"named files of the root directory", false, false, {"*.tmp"}, {}, nullptr, false, {Native("/a.tmp")}},
      {"a file by name", false, false, {"core"}, {}, nullptr, false, {Native("/core")}},
      // A name from a NUL-separated list stands only for itself.
      {"a literal name", true, false, {}, {"*.*"}, nullptr, false, {}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os(GetParam());
    Os.AddFile("a.tmp");
    Os.AddFile("core");
    Os.AddFile("bin");  // a link to usr/bin, as on a merged /usr
    Os.AddFile("etc/b.tmp");
    Os.Keys = {'x'};
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = R.Recurse;
    Command.Simulate = R.Simulate;
    for (const std::string& Spec : R.Include) Command.Include.Add(Spec);
    for (const std::string& Name : R.Names) Command.Include.AddName(Name);
    if (R.Exclude) Command.Exclude.Add(R.Exclude);
    EXPECT_EQ(R.Refused ? 1 : 0, Sweep.ScanDir(Sweeping(Command, Root)));
    EXPECT_EQ(R.Refused ? std::string(RootRefusal) + "\n" : "", Os.Err);
    if (R.Refused) {
      EXPECT_EQ("", Os.Out);
    }
    Strings Expected;
    for (const std::string& Path : R.Removed) Expected.push_back(Root + Path.substr(1));
    EXPECT_EQ(Expected, Os.Removed);
  }
  // An age narrows a run and lifts nothing: most of a system is old.
  {
    TFakePlatform Os(GetParam());
    Os.AddFile("a.tmp");
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Recurse = true;
    Command.Age.Narrow(Os.Clock - 86400, Os.Clock, Os);
    EXPECT_EQ(1, Sweep.ScanDir(Sweeping(Command, Root)));
    EXPECT_EQ(std::string(RootRefusal) + "\n", Os.Err);
    EXPECT_TRUE(Os.Removed.empty());
  }
  // Below the root, the same lists sweep as always.
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a.tmp");
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Include.Add("*.*");
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  EXPECT_EQ(Strings{Native("T/a.tmp")}, Os.Removed);
}

constexpr std::int64_t Clock = 1714738032;       // the fake's: 2024-05-03T12:07:12Z
constexpr std::int64_t WeekAgo = Clock - 604800;  // -O7d
constexpr TMoment Old{1704067200, 0};             // 2024-01-01
constexpr TMoment Young{Clock - 60, 0};           // a minute ago

// Command with -O7d.
TCommand WeekOld(TCommand Command, TPlatform& Os) {
  Command.Age.Narrow(WeekAgo, Clock, Os);
  return Command;
}

// With an age, a file whose name is selected goes only when it is old;
// a young one is passed over like a name that does not match (no line, no
// count), before its read-only mark is looked at and before any question.
// The output file and the exclude list keep what they keep, whatever its age.
TEST_P(ScanDir, AgeComesBeforeTheReadOnlyMarkAndTheQuestion) {
  struct Row { const char* What; void (*Arrange)(TFakePlatform&); int Result; Strings Removed; const char* Err = ""; };
  const std::string A = Native("T/a.tmp"), Z = Native("T/z.tmp");
  const Row Rows[] = {
      {"a nanosecond before the cut-off", [](TFakePlatform& Os) { Os.AddFile("T/m.tmp").WriteTime = TMoment{WeekAgo - 1, 999999999}; },
       0, {A, Native("T/m.tmp"), Z}},
      {"at the cut-off", [](TFakePlatform& Os) { Os.AddFile("T/m.tmp").WriteTime = TMoment{WeekAgo, 0}; }, 0, {A, Z}},
      {"in the future", [](TFakePlatform& Os) { Os.AddFile("T/m.tmp").WriteTime = TMoment{Clock + 86400, 0}; }, 0, {A, Z}},
      {"no time kept", [](TFakePlatform& Os) { Os.AddFile("T/m.tmp").WriteTime.reset(); }, 0, {A, Z}},
      {"a young read-only file", [](TFakePlatform& Os) {
         TFakePlatform::TNode& File = Os.AddFile("T/m.tmp");
         File.WriteTime = Young;
         File.ReadOnly = true;
       }, 0, {A, Z}},
      {"an old read-only file", [](TFakePlatform& Os) {
         TFakePlatform::TNode& File = Os.AddFile("T/m.tmp");
         File.WriteTime = Old;
         File.ReadOnly = true;
       }, 1, {A}, "Permission denied!\n"},
      {"an old file excluded", [](TFakePlatform& Os) { Os.AddFile("T/keep.tmp").WriteTime = Old; }, 0, {A, Z}},
      {"the old output file", [](TFakePlatform& Os) {
         TFakePlatform::TNode& File = Os.AddFile("T/m.tmp");
         File.WriteTime = Old;
         File.IsOutput = true;
       }, 0, {A, Z}},
  };
  for (const bool Ask : {false, true}) {
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(R.What) + (Ask ? ", asked" : ""));
      TFakePlatform Os(GetParam());
      Os.AddFile("T/a.tmp", 1).WriteTime = Old;
      R.Arrange(Os);
      Os.AddFile("T/y.tmp", 2).WriteTime = Young;
      Os.AddFile("T/z.tmp", 4).WriteTime = Old;
      Os.Keys = {'y', 'y', 'y', 'y'};
      TSweep Sweep(Os, NativeRules());
      TCommand Command(NativeRules());
      Command.Exclude.Add("KEEP.*");
      Command.Ask = Ask;
      EXPECT_EQ(R.Result, Sweep.ScanDir(Sweeping(WeekOld(Command, Os), Native("T/"))));
      EXPECT_EQ(R.Removed, Os.Removed);
      EXPECT_EQ(R.Err, Os.Err);
      EXPECT_EQ(static_cast<std::int64_t>(R.Removed.size()), Sweep.DeletedFiles());
      // Asked only about the old files that may go.
      EXPECT_EQ(Ask ? static_cast<int>(R.Removed.size()) : 0, Os.KeysRead);
      EXPECT_EQ(std::string::npos, Os.Out.find("y.tmp"));
    }
  }
}

// The age is read where it may have changed since: a file written while its
// question waited, or after an inspection made ahead that is too old at its
// turn, is passed over; so is one whose listing (Win32) says old while the
// file itself, asked at its removal, says young, and a simulation asks the
// same so that its preview matches. An inspection ahead still fresh at the
// file's turn holds: a write in the last moments is the residual race.
TEST(ScanDirAge, ReadAgainWhereItMayHaveChanged) {
  using namespace std::chrono_literals;
  struct Row {
    const char* What; void (*Arrange)(TFakePlatform&); std::vector<int> Keys; bool Simulate;
    Strings Removed; std::string Out;
  };
  const std::string A = Native("T/a.tmp"), B = Native("T/b.tmp"), C = Native("T/c.tmp");
  const std::string AskA = "Delete file " + A + " ? [Yes/No/X/Quit] ", AskB = "Delete file " + B + " ? [Yes/No/X/Quit] ",
                    AskC = "Delete file " + C + " ? [Yes/No/X/Quit] ";
  const std::string GoneA = "File " + A + " deleted!\n", GoneB = "File " + B + " deleted!\n",
                    GoneC = "File " + C + " deleted!\n";
  const Row Rows[] = {
      {"written while its question waited", [](TFakePlatform& Os) {
         Os.WhileWaitingForKey = [](TFakePlatform& Os) { if (Os.KeysRead == 1) Os.AddFile("T/b.tmp").WriteTime = Young; };
       }, {'y', 'y', 'y'}, false, {A, C}, AskA + "Y\n" + GoneA + AskB + "Y\n" + AskC + "Y\n" + GoneC},
      {"written while the question for all waited", [](TFakePlatform& Os) {
         Os.WhileWaitingForKey = [](TFakePlatform& Os) { if (Os.KeysRead == 1) Os.AddFile("T/b.tmp").WriteTime = Young; };
       }, {'y', 'x'}, false, {A, C}, AskA + "Y\n" + GoneA + AskB + "X\n" + GoneC},
      {"listed old, young by its handle", [](TFakePlatform& Os) { Os.AddFile("T/b.tmp").OwnWriteTime = Young; },
       {}, false, {A, C}, GoneA + GoneC},
      {"the same, simulated", [](TFakePlatform& Os) { Os.AddFile("T/b.tmp").OwnWriteTime = Young; },
       {}, true, {}, GoneA + GoneC},
      {"in the future by its handle", [](TFakePlatform& Os) { Os.AddFile("T/b.tmp").OwnWriteTime = TMoment{Clock + 1, 0}; },
       {}, false, {A, C}, GoneA + GoneC},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os;
    Os.AddFile("T/a.tmp", 1).WriteTime = Old;
    Os.AddFile("T/b.tmp", 2).WriteTime = Old;
    Os.AddFile("T/c.tmp", 4).WriteTime = Old;
    R.Arrange(Os);
    Os.Keys.assign(R.Keys.begin(), R.Keys.end());
    TSweep Sweep(Os, NativeRules());
    TCommand Command(NativeRules());
    Command.Ask = !R.Keys.empty();
    Command.Simulate = R.Simulate;
    EXPECT_EQ(0, Sweep.ScanDir(Sweeping(WeekOld(Command, Os), Native("T/"))));
    EXPECT_EQ(R.Removed, Os.Removed);
    EXPECT_EQ(R.Out, Os.Out);
    EXPECT_EQ(R.Simulate ? 2 : static_cast<std::int64_t>(R.Removed.size()), Sweep.DeletedFiles());
    EXPECT_EQ("", Os.Err);
  }
}

// A file written after a helper inspected it ahead: once that inspection is
// stale at the file's turn, the file is looked at again and, young now,
// passed over; while it is fresh it holds (a write in the last moments
// before a removal is the residual race that no system call closes).
TEST(ScanDirAge, AFileWrittenAfterItsInspectionAhead) {
  using namespace std::chrono_literals;
  struct Row { const char* What; std::chrono::microseconds FreshFor; bool Goes; };
  for (const Row& R : {Row{"stale at its turn", 0us, false}, Row{"fresh at its turn", 10s, true}}) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os({32, 2, R.FreshFor});
    Os.AddFile("T/a.tmp", 1).WriteTime = Old;
    Os.AddFile("T/b.tmp", 2).WriteTime = Old;
    for (int I = 0; I < 20; ++I) Os.AddFile("T/c" + std::to_string(I) + ".tmp", 4).WriteTime = Old;
    Os.BlockRemoval("T/a.tmp");
    TCommand Command(NativeRules());
    TSweepAside Run(Os, Sweeping(WeekOld(Command, Os), Native("T/")));
    const bool Held = Eventually([&] { return Os.RemovalWaits("T/a.tmp") && Os.InspectionsOf("T/b.tmp") > 0; });
    if (Held) {
      std::lock_guard Guard(Os.TreeLock);
      Os.Find("T/b.tmp")->WriteTime = Young;
    }
    Os.ReleaseAll();
    ASSERT_TRUE(Held) << "b.tmp was not inspected ahead while a.tmp waited";
    EXPECT_EQ(0, Run.Finish());
    EXPECT_EQ(!R.Goes, Os.Exists("T/b.tmp"));
    EXPECT_EQ(R.Goes ? 22 : 21, Run.Sweep.DeletedFiles());
    EXPECT_EQ("", Os.Err);
  }
}

// Where names may hold any byte, the question and the line write control
// bytes and the backslash as octal escapes: one line, one file.
TEST_P(ScanDir, PrintedPathsEscapeControlBytes) {
  TFakePlatform Os(GetParam());
  Os.AddFile("T/a\nb\x1b.tmp");
  Os.Keys = {'y'};
  TSweep Sweep(Os, NativeRules());
  TCommand Command(NativeRules());
  Command.Ask = true;
  EXPECT_EQ(0, Sweep.ScanDir(Sweeping(Command, Native("T/"))));
  const bool Escapes = NativeRules().PrintedControls == TPathRules::TControls::Escaped;
  const std::string Printed = Native("T/") + (Escapes ? "a\\012b\\033.tmp" : "a?b?.tmp");
  EXPECT_EQ("Delete file " + Printed + " ? [Yes/No/X/Quit] Y\nFile " + Printed + " deleted!\n", Os.Out);
}

// What a helper found ahead holds only while it is true, whatever the
// helpers' timing: an inspection that failed is made again at the file's
// turn, and one that is too old by then too, so that a file made read-only,
// or put in the place of the one inspected, stops the run as it would
// without helpers. (A file without an index, as some file systems give, is
// one that no comparison of indexes tells from another.)
TEST(ScanDirAhead, WhatHelpersFoundHoldsOnlyWhileTrue) {
  using namespace std::chrono_literals;
  struct Row {
    const char* What;
    std::chrono::microseconds FreshFor;
    void (*Arrange)(TFakePlatform&);
    void (*WhileAFileWaits)(TFakePlatform&);  // a.tmp is held in its removal meanwhile
  };
  const Row Rows[] = {
      {"its inspection failed ahead", 10s,
       [](TFakePlatform& Os) {
         Os.AddFile("T/b.tmp", 2).ReadOnly = true;
         Os.Find("T/b.tmp")->Serial = 0;
         // The first inspection, made ahead, fails; the next one works.
         Os.BeforeInspecting("T/b.tmp", [](TFakePlatform& Os) {
           Os.FailInspect("T/b.tmp", TFsError::Other, 5);
           Os.BeforeInspecting("T/b.tmp", [](TFakePlatform& Os) { Os.FailInspect("T/b.tmp", TFsError::None); });
         });
       },
       [](TFakePlatform&) {}},
      {"made read-only after its inspection", 0us, [](TFakePlatform&) {},
       [](TFakePlatform& Os) { Os.Find("T/b.tmp")->ReadOnly = true; }},
      {"another file put in its place after its inspection", 0us, [](TFakePlatform&) {},
       [](TFakePlatform& Os) { Os.Replace("T/b.tmp").ReadOnly = true; }},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os({32, 2, R.FreshFor});
    Os.AddFile("T/a.tmp", 1);
    Os.AddFile("T/b.tmp", 2);
    // Enough after them that the helpers have work while a.tmp waits.
    for (int I = 0; I < 20; ++I) Os.AddFile("T/c" + std::to_string(I) + ".tmp", 4);
    R.Arrange(Os);
    Os.BlockRemoval("T/a.tmp");
    TCommand Command(NativeRules());
    TSweepAside Run(Os, Sweeping(Command, Native("T/")));
    // While a.tmp's removal waits, the helpers inspect b.tmp ahead of it.
    const bool Held = Eventually([&] { return Os.RemovalWaits("T/a.tmp") && Os.InspectionsOf("T/b.tmp") > 0; });
    if (Held) {
      std::lock_guard Guard(Os.TreeLock);
      R.WhileAFileWaits(Os);
    }
    Os.ReleaseAll();
    ASSERT_TRUE(Held) << "b.tmp was not inspected ahead while a.tmp waited";
    EXPECT_EQ(1, Run.Finish());
    EXPECT_EQ("Permission denied!\n", Os.Err);
    EXPECT_EQ(Strings{Native("T/a.tmp")}, Os.Removed);
    EXPECT_EQ(Native("File T/a.tmp deleted!\n"), Os.Out);
    EXPECT_TRUE(Os.Exists("T/b.tmp"));
    EXPECT_TRUE(Os.Exists("T/c0.tmp"));
  }
}

// An inspection that takes its time (a cold disk, a network file system):
// the sweep waits for the helper that makes it, at its file's turn, and
// sees its answer, however long it slept meanwhile; then the rest goes, in
// order, and the helpers, idle by then, end. (While
// it waits for a helper the sweep may make later inspections itself; in the
// rare run where it came to the slow one first, the run is made again.)
TEST(ScanDirAhead, ASlowInspectionIsWaitedFor) {
  bool Arranged = false;
  for (int Attempt = 0; Attempt < 5 && !Arranged; ++Attempt) {
    SCOPED_TRACE("attempt " + std::to_string(Attempt));
    TFakePlatform Os({16, 2, std::chrono::seconds(10)});
    Strings All;
    for (int I = 0; I < 10; ++I) {
      Os.AddFile("T/f" + std::to_string(I) + ".tmp", 1);
      All.push_back(Native("T/f" + std::to_string(I) + ".tmp"));
    }
    // The sweep is held at f0.tmp until a helper has started on f3.tmp.
    Os.BlockRemoval("T/f0.tmp");
    Os.BlockInspection("T/f3.tmp");
    TCommand Command(NativeRules());
    TSweepAside Run(Os, Sweeping(Command, Native("T/")));
    // Either a helper is on f3.tmp, and the sweep comes to f0.tmp's
    // removal; or the sweep took f3.tmp itself and waits there.
    ASSERT_TRUE(Eventually([&] {
      return (Os.RemovalWaits("T/f0.tmp") && Os.HelperWaitsToInspect("T/f3.tmp")) ||
             (Os.InspectionWaits("T/f3.tmp") && !Os.HelperWaitsToInspect("T/f3.tmp"));
    }));
    Arranged = Os.RemovalWaits("T/f0.tmp");
    if (!Arranged) {
      Os.ReleaseAll();
      EXPECT_EQ(0, Run.Finish());
      continue;
    }
    Os.ReleaseRemoval("T/f0.tmp");
    const bool Waits = Eventually([&] {
      std::lock_guard Guard(Os.TreeLock);
      return Os.Removed.size() == 3;
    });
    // Long enough for the sweep and the idle helper to fall asleep: the
    // one must still see the answer, the other the end of the sweep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      std::lock_guard Guard(Os.TreeLock);
      EXPECT_EQ(3u, Os.Removed.size()) << "a file went before the one whose inspection waits";
    }
    Os.ReleaseAll();
    EXPECT_TRUE(Waits) << "the sweep did not wait at f3.tmp for its inspection";
    EXPECT_EQ(0, Run.Finish());
    EXPECT_EQ(All, Os.Removed);
    EXPECT_EQ(10, Run.Sweep.DeletedFiles());
    EXPECT_EQ("", Os.Err);
  }
  EXPECT_TRUE(Arranged) << "no helper was ever on f3.tmp while the sweep was held at f0.tmp";
}

}  // namespace
}  // namespace kerv
