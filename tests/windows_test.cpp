// kerv32.exe under Wine, where Windows users and an attacker would reach
// it: spellings of a root, names of devices, case-sensitive directories,
// paths written in the "\\?\" form, names holding control characters, no
// standard handles, a full disk under the log, the output's own bytes,
// names the code page cannot show, list files in each encoding, a reader
// that left, a trash it has not. Only with KERV32_WINE_PROGRAM set.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>

#include "expected_text.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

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
    EXPECT_EQ(Summary(false, "     0", "       0"), Run.Out);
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
    EXPECT_EQ("File other.tmp deleted!\n" + Summary(true, "     1", "       0"), Run.Out);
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
  EXPECT_EQ("File BUILD/a.obj deleted!\n" + Summary(true, "     1", "       0"), Run.Out);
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

// kerv32.exe has no trash it may use yet: -T is refused before anything
// is touched.
TEST(Windows, TrashIsRefused) {
  if (!WineProgram()) GTEST_SKIP() << "runs the Windows build under Wine";
  TTempTree Tree;
  Tree.File("a.tmp", 3);
  Tree.File("sub/b.tmp", 4);
  for (const char* Option : {"-T", "/t"}) {
    SCOPED_TRACE(Option);
    for (const char* Simulate : {"-S", "-R"}) {
      const TRunResult R = RunProgram({Option, Simulate, Tree / "*.tmp"});
      EXPECT_EQ("Moving to the Recycle Bin is not available\n", R.Err);
      EXPECT_EQ("\nAction incomplete!\n\nTotal trashed :      0 files        0 bytes\n", R.Out);
      EXPECT_EQ(1, R.Status);
    }
  }
  EXPECT_EQ((Strings{"a.tmp", "sub/b.tmp"}), Tree.Files());
}

}  // namespace
}  // namespace kerv::testing
