// kerv32.exe under Wine, where Windows users and an attacker would reach
// it: spellings of a root, names of devices, case-sensitive directories,
// paths written in the "\\?\" form, names holding control characters, no
// standard handles, a full disk under the log. Only with
// KERV32_WINE_PROGRAM set.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

std::string Summary(bool Complete, const std::string& Files) {
  return std::string("\nAction ") + (Complete ? "" : "in") + "complete!\n\nTotal deleted : " + Files +
         " files        0 bytes\n";
}

// The lines before the summary, sorted: the listing's order is the disk's.
Strings SortedLines(const std::string& Out) {
  Strings Lines;
  for (std::size_t Start = 0; Start < Out.size() && Out.compare(Start, 5, "File ") == 0;) {
    const std::size_t End = Out.find('\n', Start);
    Lines.push_back(Out.substr(Start, End - Start));
    Start = End + 1;
  }
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

// A root is refused however it is spelled: by a link that leads to it, a
// share whose root it is, a device path. At the POSIX root the spec takes
// only names of 60 characters without an extension, which it holds none
// of, so that a run that is not refused deletes nothing there; the share's
// root holds a file that "*" takes.
TEST(Windows, ARootIsKnownWhateverItsSpelling) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.Link("toroot", "/");
  Tree.File("share/canary");
  const std::string NoSuchName(60, '?');
  struct Row { std::string What; std::string Spec; };
  std::vector<Row> Rows = {
      {"Wine's link to the POSIX root", "Z:\\proc\\self\\root\\" + NoSuchName},
      {"a link to the root", Tree / "toroot/" + NoSuchName},
      {"the root's device form", "\\\\.\\Z:\\" + NoSuchName},
  };
  // A share of Wine's own, made in the prefix the tests run in.
  std::string Share;
  if (const char* Prefix = std::getenv("WINEPREFIX")) {
    const std::string Shares = std::string(Prefix) + "/dosdevices/unc/localhost";
    ::mkdir((std::string(Prefix) + "/dosdevices/unc").c_str(), 0755);
    ::mkdir(Shares.c_str(), 0755);
    Share = Shares + "/" + Tree.Root().substr(Tree.Root().rfind('/') + 1);
    if (::symlink((Tree / "share").c_str(), Share.c_str()) == 0)
      Rows.push_back({"a share's root", "\\\\localhost\\" + Share.substr(Share.rfind('/') + 1) + "\\*"});
    else
      ADD_FAILURE() << "cannot make the share " << Share;
  }
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    const TRunResult Run = RunProgram({R.Spec});
    EXPECT_EQ("Refusing to delete every file under the root directory\n", Run.Err);
    EXPECT_EQ(Summary(false, "     0"), Run.Out);
    EXPECT_EQ(1, Run.Status);
  }
  if (!Share.empty()) ::unlink(Share.c_str());
  EXPECT_TRUE(Tree.Exists("share/canary"));
}

// A list file named like a device is the file of that name, wherever it
// stands: the exclude list it holds protects its file. (Read as a device,
// "nul.txt" is empty, "aux.txt" never answers, "con.lst" is the console.)
TEST(Windows, ListFilesNamedLikeDevicesAreFiles) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  for (const std::string List : {"nul.txt", "aux.txt", "con.lst", "..\\l\\nul.txt"}) {
    SCOPED_TRACE(List);
    TTempTree Tree;
    Tree.File("w/keep.tmp");
    Tree.File("w/other.tmp");
    std::ofstream(Tree / "w/nul.txt") << "keep.tmp\n";
    std::ofstream(Tree / "w/aux.txt") << "keep.tmp\n";
    std::ofstream(Tree / "w/con.lst") << "keep.tmp\n";
    Tree.Dir("l");
    std::ofstream(Tree / "l/nul.txt") << "keep.tmp\n";
    const TRunResult Run = RunProgram({"*.tmp", "!", "@" + List}, {Tree / "w", "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ("File other.tmp deleted!\n" + Summary(true, "     1"), Run.Out);
    EXPECT_TRUE(Tree.Exists("w/keep.tmp"));
  }
}

// The base directory is opened as typed: beside "build", "BUILD" in a
// case-sensitive directory is another one. The printed paths keep the
// upper case of old.
TEST(Windows, TheBaseDirectoryIsOpenedAsTyped) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.File("build/a.obj");
  Tree.File("BUILD/precious.obj");
  const TRunResult Run = RunProgram({"build\\*.obj"}, {Tree.Root(), "", 0});
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ("File BUILD/a.obj deleted!\n" + Summary(true, "     1"), Run.Out);
  EXPECT_EQ((Strings{"BUILD/precious.obj"}), Tree.Files());
}

// A path written in the "\\?\" form is taken as written, as Windows takes
// it: "d." is the directory of that name. Written plainly, it is read as
// Windows reads it: "d.\" is "d\".
TEST(Windows, LongPathsAreTakenAsWritten) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  struct Row { std::string What; std::string Prefix; std::string Gone; };
  const Row Rows[] = {{"in the \\\\?\\ form", "\\\\?\\", "d./x.tmp"}, {"plainly", "", "d/x.tmp"}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("d./x.tmp");
    Tree.File("d/x.tmp");
    const TRunResult Run = RunProgram({R.Prefix + (Tree / "d./*.tmp")});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    Strings Left = {"d./x.tmp", "d/x.tmp"};
    Left.erase(std::find(Left.begin(), Left.end(), R.Gone));
    EXPECT_EQ(Left, Tree.Files());
  }
}

// A control character in a name prints as '?': no line is split, and no
// name sends a control sequence, U+009B, the eight-bit introducer, among
// them. Windows names hold no C0 controls, which Wine cannot open either
// (it lists them, from POSIX names): those are simulated.
TEST(Windows, ControlCharactersPrintAsQuestionMarks) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  for (const char* Name : {"csi\xc2\x9b" "31m.tmp", "esc\x1b[31m.tmp", "tab\there.tmp", "\xc3\xa9t\xc3\xa9.tmp"})
    Tree.File(Name);
  TRunOptions Raw{Tree.Root(), "", 0};
  Raw.Raw = true;
  const TRunResult Simulated = RunProgram({"-S", "*.tmp"}, Raw);
  EXPECT_EQ(0, Simulated.Status) << Simulated.Err;
  EXPECT_EQ((Strings{"File csi?31m.tmp deleted!\r", "File esc?[31m.tmp deleted!\r", "File tab?here.tmp deleted!\r",
                     "File \xc3\xa9t\xc3\xa9.tmp deleted!\r"}),
            SortedLines(Simulated.Out));
  const TRunResult Run = RunProgram({"csi*.tmp"}, Raw);
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ("File csi?31m.tmp deleted!\r\n\r\nAction complete!\r\n\r\nTotal deleted :      1 files        0 bytes\r\n",
            Run.Out);
  EXPECT_FALSE(Tree.Exists("csi\xc2\x9b" "31m.tmp"));
}

// Started without standard handles, as a service, a scheduled task or a
// detached parent starts it, kerv32.exe could keep no line of what it
// deletes: it deletes nothing, and ends in failure.
TEST(Windows, NoStandardHandlesDeletesNothing) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  std::string Launcher = WineProgram();
  Launcher = Launcher.substr(0, Launcher.rfind('/') + 1) + "tests/kerv32_detached.exe";
  ASSERT_EQ(0, ::access(Launcher.c_str(), R_OK)) << Launcher << " is built with the Windows tests";
  for (const char* Handles : {"none", "invalid", "unknown"}) {
    SCOPED_TRACE(Handles);
    TTempTree Tree;
    for (const char* File : {"t/a.tmp", "t/b.tmp", "t/c.tmp"}) Tree.File(File);
    TRunOptions Detached;
    Detached.WineLauncher = {Launcher, Handles};
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Detached);
    EXPECT_EQ(1, Run.Status);
    EXPECT_EQ((Strings{"t/a.tmp", "t/b.tmp", "t/c.tmp"}), Tree.Files());
  }
}

// The files that a log's "deleted!" lines name (the last name of each path).
std::set<std::string> Reported(const std::string& Log) {
  std::set<std::string> Names;
  std::istringstream Lines(Log);
  for (std::string Line; std::getline(Lines, Line);) {
    const std::string Tail = " deleted!\r";
    if (Line.rfind("File ", 0) != 0 || Line.size() < Tail.size() ||
        Line.compare(Line.size() - Tail.size(), Tail.size(), Tail) != 0)
      continue;
    const std::size_t Start = Line.rfind('\\') + 1;
    Names.insert(Line.substr(Start, Line.size() - Tail.size() - Start));
  }
  return Names;
}

// The log on a disk that fills up, standard error apart or in the log too
// (2>&1): the run stops before the deletion whose line the disk would cut.
// The files gone are exactly those the log names, and the log ends in the
// whole summary (root only: the disk is a tmpfs of a mount namespace's own).
TEST(Windows, AFullDiskStopsTheRunBeforeItsRecordIsCut) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  struct Row { const char* What; bool ErrToOut; };
  for (const Row& R : {Row{"standard error apart", false}, Row{"standard error in the log", true}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    std::set<std::string> All;
    for (int I = 0; I < 300; ++I) {
      const std::string Name = "file-with-a-longer-name-" + std::to_string(I) + ".tmp";
      Tree.File("t/" + Name);
      All.insert(Name);
    }
    Tree.Dir("disk");
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      if (::mount("tmpfs", (Tree / "disk").c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("mount failed");
      {
        // 12 KiB left: room for some 150 lines, not for 300.
        std::ofstream Fill(Tree / "disk/fill", std::ios::binary);
        Fill << std::string(52 * 1024, 'f');
      }
      TRunOptions Options;
      Options.OutFile = Tree / "disk/log";
      Options.ErrToOut = R.ErrToOut;
      const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
      std::ifstream In(Tree / "disk/log", std::ios::binary);
      const std::string Log((std::istreambuf_iterator<char>(In)), {});
      std::set<std::string> Gone = All;
      for (const std::string& Left : Tree.Files())
        if (Left.rfind("t/", 0) == 0) Gone.erase(Left.substr(2));
      std::ostringstream Failures;
      if (Run.Status != 1) Failures << "status " << Run.Status << "; ";
      if (Gone != Reported(Log)) Failures << Gone.size() << " gone, " << Reported(Log).size() << " lines; ";
      if (Gone.empty() || Gone.size() == All.size()) Failures << Gone.size() << " gone; ";
      const std::string Message = "I/O Error number:28\r\n";
      if ((R.ErrToOut ? Log.find(Message) : Run.Err.find("I/O Error number:28\n")) == std::string::npos)
        Failures << "no message; ";
      char Count[16];
      std::snprintf(Count, sizeof Count, "%6zu", Gone.size());
      const std::string Summary =
          std::string("\r\nAction incomplete!\r\n\r\nTotal deleted : ") + Count + " files        0 bytes\r\n";
      if (Log.size() < Summary.size() || Log.compare(Log.size() - Summary.size(), Summary.size(), Summary) != 0)
        Failures << "no whole summary at the end; ";
      ::umount2((Tree / "disk").c_str(), MNT_DETACH);
      return Failures.str();
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ("", Failures);
  }
}

}  // namespace
}  // namespace kerv::testing
