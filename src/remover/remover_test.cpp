#include "remover/remover.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "expected_text.h"
#include "fake_platform.h"
#include "spec_set.h"

namespace kerv {
namespace {

using Strings = std::vector<std::string>;

const char* const Usage = kerv::testing::UsageText;

using kerv::testing::SpecSet;

int RunWith(TKerv& Kerv, std::vector<const char*> Args) {
  Args.insert(Args.begin(), "kerv32");
  return Kerv.Run(static_cast<int>(Args.size()), Args.data());
}

// The command that Args give, without its sweep.
int ReadWith(TKerv& Kerv, std::vector<const char*> Args, TCommand& Command) {
  Args.insert(Args.begin(), "kerv32");
  return Kerv.ReadCommand(static_cast<int>(Args.size()), Args.data(), Command);
}

TEST(Run, NoArgumentsShowsUsageOnly) {
  TFakePlatform Os;
  TKerv Kerv(Os);
  EXPECT_EQ(-1, RunWith(Kerv, {}));
  EXPECT_EQ(Usage, Os.Err);
  EXPECT_EQ("", Os.Out);
  EXPECT_EQ(0, Os.HandlerInstalls);
}

// Asking for help, or giving only options, must never sweep the current
// directory: the usage text, once, and nothing else.
TEST(Run, OnlyOptionsShowUsageOnceAndSweepNothing) {
  for (std::vector<const char*> Args : {std::vector<const char*>{"-?"}, {"-R", "-S"}, {"-?", "/?", "-R"}}) {
    TFakePlatform Os;
    Os.AddFile("a.tmp");
    TKerv Kerv(Os);
    EXPECT_EQ(-1, RunWith(Kerv, Args));
    EXPECT_EQ(Args.size() == 3 ? std::string(Usage) + Usage : std::string(Usage), Os.Err);
    EXPECT_EQ("", Os.Out);
    EXPECT_TRUE(Os.Removed.empty());
    EXPECT_EQ(Os.HandlerInstalls, Os.HandlerRestores);
  }
}

// The option letters under both platforms' rules: the options each command
// line sets on POSIX, and on Windows.
TEST(Run, OptionLetters) {
  struct TOptions { bool Recurse, Simulate, Ask, Trash = false; int Status = 0; };
  struct Row { std::vector<const char*> Args; TOptions Posix, Windows; };
  const TOptions None{false, false, false}, Simulate{false, true, false}, Trash{false, false, false, true},
      Refused{false, false, false, false, -1};
  const Row Rows[] = {
      {{"-s", "x"}, Simulate, Simulate},
      {{"-S", "x"}, Simulate, Simulate},
      {{"-Sxyz", "x"}, Simulate, Simulate},   // only the second character counts
      {{"/s", "x"}, Simulate, Simulate},      // the DOS habit
      {{"/R", "/q", "x"}, {true, false, true}, {true, false, true}},
      {{"-t", "x"}, Trash, Trash},
      {{"/T", "x"}, Trash, Trash},
      {{"x", "-T"}, None, None},
      {{"-", "x"}, None, None},               // a prefix alone: ignored
      {{"-r", "-q", "-s", "x"}, {true, true, true}, {true, true, true}},
      {{"x", "-R"}, None, None},              // after the base spec, a spec
      {{"-Z", "-S", "x"}, Refused, Refused},  // a letter the program does not know: nothing after it read
      // A path on POSIX; on Windows '/' starts an option too.
      {{"/sx", "x"}, None, Simulate},
      {{"/tmp/", "-R"}, None, {true, false, false, true, -1}},  // on Windows "/t" is an option too: no base spec
      {{"/Z", "x"}, None, Refused},
  };
  for (const auto& [Name, Rules] : {std::pair{"POSIX", &PosixRules}, {"Windows", &WindowsRules}}) {
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(R.Args));
      const TOptions& Expected = Rules == &PosixRules ? R.Posix : R.Windows;
      TFakePlatform Os;
      TKerv Kerv(Os, *Rules);
      TCommand Command(*Rules);
      EXPECT_EQ(Expected.Status, ReadWith(Kerv, R.Args, Command));
      EXPECT_EQ(Expected.Recurse, Command.Recurse);
      EXPECT_EQ(Expected.Simulate, Command.Simulate);
      EXPECT_EQ(Expected.Ask, Command.Ask);
      EXPECT_EQ(Expected.Trash, Command.Trash);
    }
  }
}

TEST(Run, BaseSpecGivesDirectoryAndOneIncludeSpec) {
  // Upper-case specs read the same where the platform upper-cases the base.
  const std::string Up = AsBase("T/sub/..") + NativeRules().Separator;
  struct Row { const char* Base; Strings Include; std::string Line; };
  const Row Rows[] = {
      {"T/*.TMP", {"*.TMP"}, "File T/a.tmp deleted!\n"},
      {"T/", {}, "File T/a.tmp deleted!\nFile T/b.txt deleted!\n"},  // no name: every file
      {"T/A", {"A"}, ""},                                             // files named 'a' without extension
      // A directory ending in ".." gets its separator.
      {"T/sub/..", {}, "File " + Up + "a.tmp deleted!\nFile " + Up + "b.txt deleted!\n"},
      {"*.TXT", {"*.TXT"}, "File top.txt deleted!\n"},                // the current directory
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Base);
    TFakePlatform Os;
    Os.AddFile("T/a.tmp");
    Os.AddFile("T/b.txt");
    Os.AddDir("T/sub");
    Os.AddFile("top.txt");
    TKerv Kerv(Os);
    TCommand Command(NativeRules());
    EXPECT_EQ(0, ReadWith(Kerv, {"-S", R.Base}, Command));
    EXPECT_EQ(SpecSet(R.Include), SpecSet(Command.Include));
    EXPECT_EQ(0, RunWith(Kerv, {"-S", R.Base}));
    EXPECT_EQ(R.Line + "\nAction complete!\n\nTotal deleted : ", Os.Out.substr(0, Os.Out.find(" : ") + 3));
  }
}

// Where the base spec is upper-cased, only its printed form is: the
// directory is opened as typed, since a directory may be case-sensitive
// even where names ignore case ("build" beside "BUILD").
TEST(Run, BaseDirectoryIsOpenedAsTyped) {
  TFakePlatform Os;
  Os.AddFile("build/a.obj", 3);
  // Beside it, where the fake's own names are case-sensitive.
  if (!NativeRules().UpperCaseBaseSpec) Os.AddFile("BUILD/precious.obj");
  TKerv Kerv(Os, WindowsRules);
  EXPECT_EQ(0, RunWith(Kerv, {"build/*.obj"}));
  EXPECT_EQ((Strings{"build/a.obj"}), Os.Removed);
  EXPECT_EQ("File BUILD/a.obj deleted!\n\nAction complete!\n\nTotal deleted :      1 files        3 bytes\n", Os.Out);
}

TEST(Run, LaterSpecsJoinIncludeAndOptionsAfterTheBaseAreSpecs) {
  TFakePlatform Os;
  Os.AddFile("T/a.tmp");
  Os.AddFile("T/b.bak");
  Os.AddFile("T/-R");
  Os.AddFile("T/sub/c.tmp");
  TKerv Kerv(Os);
  TCommand Command(NativeRules());
  EXPECT_EQ(0, ReadWith(Kerv, {"T/*.TMP", "*.BAK", "-R"}, Command));
  EXPECT_EQ(SpecSet({"*.TMP", "-R", "*.BAK"}), SpecSet(Command.Include));
  EXPECT_FALSE(Command.Recurse);
  EXPECT_EQ(0, RunWith(Kerv, {"T/*.TMP", "*.BAK", "-R"}));
  EXPECT_EQ((Strings{"T/a.tmp", "T/b.bak", "T/-R"}), Os.Removed);
  EXPECT_TRUE(Os.Exists("T/sub/c.tmp"));
}

// An option the program does not know is refused, never ignored: a guessed
// dry run ("--dry-run", "-n") or an option of another build must not turn
// into a run that deletes for real. The usage text, once, status -1, and
// nothing after the option is read: no list file, no sweep.
TEST(Run, UnknownOptionsAreRefused) {
  const Strings Options = {"--dry-run", "-n", "-Z", "-h", "-x", "-\xc3\xa9"};
  for (const auto& [Name, Rules] : {std::pair{"POSIX", &PosixRules}, {"Windows", &WindowsRules}}) {
    for (const std::string& Option : Options) {
      for (const Strings& After : {Strings{"*.tmp"}, Strings{"@keep.lst"}, Strings{"-R", "x/*.*"}}) {
        Strings Args = {"-S", Option};
        Args.insert(Args.end(), After.begin(), After.end());
        SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(Args));
        TFakePlatform Os;
        Os.AddFile("a.tmp");
        Os.AddFile("x/b.tmp");
        std::vector<const char*> Argv;
        for (const std::string& Arg : Args) Argv.push_back(Arg.c_str());
        TKerv Kerv(Os, *Rules);
        EXPECT_EQ(-1, RunWith(Kerv, Argv));
        EXPECT_EQ(Usage, Os.Err);
        EXPECT_EQ("", Os.Out);  // no summary, and no list file was opened
        EXPECT_TRUE(Os.Removed.empty());
        EXPECT_EQ(Os.HandlerInstalls, Os.HandlerRestores);
      }
    }
  }
  // After "-?" the usage text is not shown a second time.
  TFakePlatform Os;
  Os.AddFile("a.tmp");
  TKerv Kerv(Os);
  EXPECT_EQ(-1, RunWith(Kerv, {"-?", "--help", "*.tmp"}));
  EXPECT_EQ(Usage, Os.Err);
  EXPECT_TRUE(Os.Removed.empty());
}

TEST(Run, HelpThenSweep) {
  TFakePlatform Os;
  Os.AddFile("a.tmp", 3);
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-?", "*.TMP"}));
  EXPECT_EQ(Usage, Os.Err);
  EXPECT_EQ((Strings{"a.tmp"}), Os.Removed);
}

TEST(Run, Summary) {
  struct Row { int Files; std::uint64_t SizeEach; bool Fail; const char* Text; };
  const Row Rows[] = {
      {0, 0, false, "\nAction complete!\n\nTotal deleted :      0 files        0 bytes\n"},
      {4, 160, false, "\nAction complete!\n\nTotal deleted :      4 files      640 bytes\n"},
      // Past 2 GiB the byte count neither wraps nor is cut: a count wider
      // than its field pushes the rest of the line right.
      {2, 3000000000u, false, "\nAction complete!\n\nTotal deleted :      2 files 6000000000 bytes\n"},
      {1, 1, true, "\nAction incomplete!\n\nTotal deleted :      1 files        1 bytes\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Text);
    TFakePlatform Os;
    Os.AddDir("T");
    for (int I = 0; I < R.Files; ++I) Os.AddFile("T/f" + std::to_string(I), R.SizeEach);
    if (R.Fail) Os.AddFile("T/z").ReadOnly = true;
    TKerv Kerv(Os);
    EXPECT_EQ(R.Fail ? 1 : 0, RunWith(Kerv, {"T/"}));
    std::string Lines;
    for (int I = 0; I < R.Files; ++I) Lines += "File T/f" + std::to_string(I) + " deleted!\n";
    EXPECT_EQ(Lines + R.Text, Os.Out);
    EXPECT_EQ(1, Os.HandlerRestores);
  }
}

TEST(Run, FailedSummaryIsReportedOnce) {
  TFakePlatform Os;
  Os.AddFile("T/a");
  Os.FailWritesFrom(0, TFsError::Other, 32);
  TKerv Kerv(Os);
  EXPECT_EQ(1, RunWith(Kerv, {"-S", "T/"}));
  EXPECT_EQ("File T/a deleted!\nI/O Error number:32\n", Os.Err);
}

}  // namespace
}  // namespace kerv

namespace kerv {
namespace {

// The command language: each command line, the lists it builds and the files it deletes from a fixture that tells them apart. The
// current directory is /work; T is another directory.
TEST(Run, OperatorsPrefixesAndListFiles) {
  const std::string Cwd = NativeRules().UpperCaseBaseSpec ? "C:\\work" : "/work";
  struct Row {
    std::vector<const char*> Args;
    Strings Include, Exclude, Removed;
    bool Recurse = false;
  };
  const Row Rows[] = {
      {{"T/*.*", "!", "*.DOC", "*.TXT"}, {"*.*"}, {"*.TXT", "*.DOC"}, {"T/x.tmp"}},
      // A bare operator given first makes the current directory the base.
      {{"!", "*.DOC"}, {}, {"*.DOC"}, {"/work/-R", "/work/@", "/work/a.tmp", "/work/b.bak", "/work/keep.txt"}},
      {{"&", "*.TMP", "*.BAK"}, {"*.BAK", "*.TMP"}, {}, {"/work/a.tmp", "/work/b.bak"}},
      // The base spec's own include spec enters last, so it stands first.
      {{"*.TMP", "&", "*.BAK", "!", "A*.*", "&", "*.OLD"}, {"*.TMP", "*.OLD", "*.BAK"}, {"A*.*"}, {"b.bak"}},
      {{"*.*", "!", "@keep.lst"}, {"*.*"}, {"c.doc", "keep.txt"}, {"-R", "@", "a.tmp", "b.bak"}},
      // A prefixed spec loses its operator and never switches lists.
      {{"&*.TMP"}, {"*.TMP"}, {}, {"a.tmp"}},
      {{"*.TMP", "!*.BAK"}, {"*.TMP", "*.BAK"}, {}, {"a.tmp", "b.bak"}},
      {{"!-R"}, {"-R"}, {}, {"-R"}},   // never an option
      {{"T/*.TMP", "!", "&*.doc"}, {"*.TMP"}, {"*.doc"}, {"T/x.tmp"}},
      {{"*.TMP", "@"}, {"*.TMP", "@"}, {}, {"@", "a.tmp"}},  // '@' alone is a spec
      // Options end with the base spec, a list file or a bare operator.
      {{"@keep.lst", "-R"}, {"-R", "c.doc", "keep.txt"}, {}, {"-R", "c.doc", "keep.txt"}},
      {{"!", "-R"}, {}, {"-R"}, {"/work/@", "/work/a.tmp", "/work/b.bak", "/work/c.doc", "/work/keep.txt"}},
      {{"-R", "&", "*.tmp"}, {"*.tmp"}, {}, {"/work/a.tmp", "/work/sub/y.tmp"}, true},
      // Include specs that were to come from lists that name nothing
      // select nothing, wherever the list stands.
      {{"@empty.lst"}, {}, {}, {}},
      {{"@empty.lst", "!", "*.tmp"}, {}, {"*.tmp"}, {}},
      {{"&", "@empty.lst"}, {}, {}, {}},
      {{"T/", "@empty.lst"}, {}, {}, {}},
      {{"!", "*.tmp", "&", "@empty.lst"}, {}, {"*.tmp"}, {}},
      {{"T/", "@empty.lst", "@keep.lst"}, {"c.doc", "keep.txt"}, {}, {}},
      {{"@names.lst", "!", "a*.*"}, {"*.bak", "a.tmp"}, {"a*.*"}, {"b.bak"}},
      // The words of a list file are plain specs, never options or lists.
      {{"T/*.X", "@tricky.lst"}, {"*.X", "@keep.lst", "!y.doc", "-R"}, {}, {}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    TFakePlatform Os;
    for (const char* File : {"a.tmp", "b.bak", "c.doc", "keep.txt", "-R", "@", "sub/y.tmp"}) Os.AddFile(std::string("work/") + File);
    for (const char* File : {"T/x.tmp", "T/y.doc", "T/z.txt"}) Os.AddFile(File);
    Os.Cwd = Cwd;
    Os.Inputs["keep.lst"] = {"keep.txt\r\nc.doc\r\n"};
    Os.Inputs["empty.lst"] = {"\n"};
    Os.Inputs["names.lst"] = {"a.tmp *.bak"};
    Os.Inputs["tricky.lst"] = {"-R !y.doc @keep.lst"};
    TKerv Kerv(Os);
    TCommand Command(NativeRules());
    EXPECT_EQ(0, ReadWith(Kerv, R.Args, Command));
    EXPECT_EQ(SpecSet(R.Include), SpecSet(Command.Include));
    EXPECT_EQ(SpecSet(R.Exclude), SpecSet(Command.Exclude));
    EXPECT_EQ(R.Recurse, Command.Recurse);
    EXPECT_EQ(0, RunWith(Kerv, R.Args));
    // Files below the current directory go through it as the system names
    // it, whatever case their lines print it in.
    Strings Expected;
    for (const std::string& Path : R.Removed)
      Expected.push_back(Path.rfind("/work/", 0) == 0 ? Cwd + NativeRules().Separator + Native(Path.substr(6)) : Path);
    std::sort(Expected.begin(), Expected.end());
    Strings Removed = Os.Removed;
    std::sort(Removed.begin(), Removed.end());
    EXPECT_EQ(Expected, Removed);
    EXPECT_EQ("", Os.Err);
  }
}

TEST(Run, BareOperatorAtTheRootGivesTwoSeparators) {
  TFakePlatform Os;
  Os.Cwd = NativeRules().UpperCaseBaseSpec ? "C:\\" : "/";
  Os.AddFile("a.tmp");
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"&", "*.tmp"}));
  EXPECT_EQ("File " + Os.Cwd + NativeRules().Separator + "a.tmp deleted!\n", Os.Out.substr(0, Os.Out.find('\n') + 1));
}

// A list file that cannot be read whole stops the run before anything is
// swept: its message on standard output, status 1, no summary.
TEST(Run, UnreadableListFileStopsEverything) {
  for (const char* Name : {"missing.lst", "broken.lst"}) {
    SCOPED_TRACE(Name);
    TFakePlatform Os;
    Os.Cwd = "/work";
    Os.AddFile("work/a.tmp");
    Os.Inputs["broken.lst"] = {"a.tmp b.tmp", true};
    TKerv Kerv(Os);
    EXPECT_EQ(1, RunWith(Kerv, {"*.*", "!", std::string("@").append(Name).c_str(), "-R"}));
    EXPECT_EQ(std::string("Error opening List File ") + Name + "\n", Os.Out);
    EXPECT_EQ("", Os.Err);
    EXPECT_TRUE(Os.Removed.empty());
    EXPECT_EQ(1, Os.HandlerRestores);
  }
  // Its message goes as every line does: one that standard output does not
  // take reaches standard error, with the reason.
  TFakePlatform Os;
  Os.FailWritesFrom(0, TFsError::Other, 28);
  TKerv Kerv(Os);
  EXPECT_EQ(1, RunWith(Kerv, {"*.*", "@missing.lst"}));
  EXPECT_EQ("Error opening List File missing.lst\nI/O Error number:28\n", Os.Err);
}

// An empty argument where the base spec is expected names nothing: an unset
// shell variable must not mean every file here.
TEST(Run, EmptyBaseSpecIsRefused) {
  for (std::vector<const char*> Args : {std::vector<const char*>{""}, {"-R", ""}, {"", "*.tmp"}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    TFakePlatform Os;
    Os.AddFile("a.tmp");
    TKerv Kerv(Os);
    EXPECT_EQ(1, RunWith(Kerv, Args));
    EXPECT_EQ("Invalid path or filename!\n", Os.Err);
    EXPECT_EQ("\nAction incomplete!\n\nTotal deleted :      0 files        0 bytes\n", Os.Out);
    EXPECT_TRUE(Os.Removed.empty());
  }
}

}  // namespace
}  // namespace kerv

namespace kerv {
namespace {

using Strings = std::vector<std::string>;

int RunAs(TKerv& Kerv, std::vector<const char*> Args) {
  Args.insert(Args.begin(), "kerv32");
  return Kerv.Run(static_cast<int>(Args.size()), Args.data());
}

const std::pair<const char*, const TPathRules*> BothRules[] = {{"POSIX", &PosixRules}, {"Windows", &WindowsRules}};

// Each way of writing an age, on both platforms' rules: a simulation of
// the same tree lists the old file alone, and the record says which moment
// "old" meant (the fake's clock is 2024-05-03T12:07:12Z, its zone UTC).
TEST(RunAge, FormsOfTheOption) {
  struct Row { std::vector<const char*> Args; const char* Before; };
  const Row Rows[] = {
      {{"-O7d", "-S", "*.tmp"}, "2024-04-26T12:07:12+00:00"},
      {{"-o7D", "-S", "*.tmp"}, "2024-04-26T12:07:12+00:00"},
      {{"-O:7d", "-S", "*.tmp"}, "2024-04-26T12:07:12+00:00"},
      {{"/O7d", "-S", "*.tmp"}, "2024-04-26T12:07:12+00:00"},  // a path on POSIX only when it is no age
      {{"/o:7d", "-S", "*.tmp"}, "2024-04-26T12:07:12+00:00"},
      {{"-S", "-O30d", "-O7d", "*.tmp"}, "2024-04-03T12:07:12+00:00"},  // the earliest holds
      {{"-S", "-O2024-05-01", "*.tmp"}, "2024-05-01T00:00:00+00:00"},
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(R.Args));
      TFakePlatform Os;
      Os.AddFile("old.tmp", 3).WriteTime = TMoment{1704067200, 0};       // 2024-01-01
      Os.AddFile("new.tmp", 5).WriteTime = TMoment{Os.Clock - 60, 0};  // a minute ago
      TKerv Kerv(Os, *Rules);
      EXPECT_EQ(0, RunAs(Kerv, R.Args));
      EXPECT_EQ(std::string("File old.tmp deleted!\n\nAction complete!\n\nTotal deleted :      1 files        3 bytes\n"
                            "Written before: ") + R.Before + "\n",
                Os.Out);
      EXPECT_EQ("", Os.Err);
    }
  }
}

// A value that is no age, an age after the path and an age in a cluster of
// options are each refused with one line that names the argument: status
// -1, nothing listed, no summary, nothing deleted, on both platforms' rules.
TEST(RunAge, RefusalsListNothing) {
  const std::string Forms =
      ": write a number and its unit (s, min, h, d or w: -O30d), a date (-O2024-05-03), or a date and time "
      "(-O2024-05-03T14:07 or T14:07:12, local, or with Z or an offset such as +02:00)\n";
  const auto Bad = [&](const char* Arg) { return "Invalid age " + std::string(Arg) + Forms; };
  struct Row { std::vector<const char*> Args; std::string Err; };
  const Row Rows[] = {
      {{"-O", "*.tmp"}, Bad("-O")},
      {{"-O", "7d", "*.tmp"}, Bad("-O")},  // the value must be attached
      {{"-O:", "*.tmp"}, Bad("-O:")},
      {{"-O7", "*.tmp"}, Bad("-O7")},
      {{"-O7m", "*.tmp"}, Bad("-O7m")},
      {{"-O7M", "*.tmp"}, Bad("-O7M")},
      {{"-O1mo", "*.tmp"}, Bad("-O1mo")},
      {{"-O7x", "*.tmp"}, Bad("-O7x")},
      {{"-O+7d", "*.tmp"}, Bad("-O+7d")},
      {{"-O1.5d", "*.tmp"}, Bad("-O1.5d")},
      {{"-O7dx", "*.tmp"}, Bad("-O7dx")},
      {{"-O2023-02-29", "*.tmp"}, Bad("-O2023-02-29")},
      {{"-O2024-13-01", "*.tmp"}, Bad("-O2024-13-01")},
      {{"-S", "-O7d", "-O7m", "*.tmp"}, Bad("-O7m")},
      // Where '/' starts paths, "/O" and a digit or ':' is still the age:
      // as a path, "/R /O7m *.log" would sweep the whole system for logs.
      {{"/O7m", "*.tmp"}, Bad("/O7m")},
      {{"/O", "*.tmp"}, Bad("/O")},
      {{"-O3000000w", "*.tmp"}, "Invalid age -O3000000w: the moment is before 1601 or after 9999\n"},
      {{"-O2024-03-31T02:30", "*.tmp"},
       "Invalid age -O2024-03-31T02:30: a change of daylight saving time skips that local time; add Z or an offset "
       "such as +02:00\n"},
      {{"-O2024-10-27T02:30", "*.tmp"},
       "Invalid age -O2024-10-27T02:30: that local time happens twice at a change of daylight saving time; add Z or "
       "an offset such as +02:00\n"},
      // After the path, as find users write their tests, the age would be
      // a spec and every file of the base spec's name would go.
      {{"*.tmp", "-O30d"}, "Options go before the path: -O30d\n"},
      {{"*.tmp", "-O:7d"}, "Options go before the path: -O:7d\n"},
      {{"*.tmp", "/O7d"}, "Options go before the path: /O7d\n"},
      {{"*.tmp", "-O7m"}, "Options go before the path: -O7m\n"},
      {{"@l.lst", "-O30d"}, "Options go before the path: -O30d\n"},
      {{"&", "-O30d"}, "Options go before the path: -O30d\n"},
      {{"!", "*.log", "-O30d"}, "Options go before the path: -O30d\n"},
      // Only the letter after the prefix counts: "-RO30d" would be -R alone.
      {{"-RO30d", "*.tmp"}, "Give -O as an argument of its own: -RO30d\n"},
      {{"/SO7d", "*.tmp"}, "Give -O as an argument of its own: /SO7d\n"},
      {{"-so:7d", "*.tmp"}, "Give -O as an argument of its own: -so:7d\n"},
      {{"*.tmp", "-RO30d"}, "Give -O as an argument of its own: -RO30d\n"},
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(R.Args));
      TFakePlatform Os;
      Os.Offset = 3600;  // Central Europe, with its changes of 2024
      Os.Changes = {{1711846800, 7200}, {1729990800, 3600}};
      Os.AddFile("a.tmp").WriteTime = TMoment{1704067200, 0};
      Os.AddFile("b.log").WriteTime = TMoment{1704067200, 0};
      Os.Inputs["l.lst"] = {"a.tmp"};
      TKerv Kerv(Os, *Rules);
      EXPECT_EQ(-1, RunAs(Kerv, R.Args));
      EXPECT_EQ(R.Err, Os.Err);
      EXPECT_EQ("", Os.Out);
      EXPECT_TRUE(Os.Removed.empty());
      EXPECT_EQ(1, Os.HandlerRestores);
    }
  }
}

// What only looks like an age is a spec as before: a name behind an
// operator, a list file's word, and after the path "-O" without a value or
// "-Old"; where '/' starts paths, "/Old/" is a directory.
TEST(RunAge, LookalikesStaySpecs) {
  struct Row { std::vector<const char*> Args; Strings Removed; bool PosixOnly = false; };
  const Row Rows[] = {
      {{"&-O30d"}, {"-O30d"}},
      {{"@l.lst"}, {"-O30d", "a.tmp"}},
      {{"a.tmp", "-Old", "-O"}, {"-O", "-Old", "a.tmp"}},
      {{"/Old/*.tmp"}, {"/Old/b.tmp"}, true},
      {{"/O7d/"}, {"/O7d/c.tmp"}, true},
      {{"-S", "/Old/*.tmp", "/tmp/O7d/", "/SO7d/"}, {}, true},
  };
  for (const auto& [Name, Rules] : BothRules) {
    for (const Row& R : Rows) {
      if (R.PosixOnly && Rules != &PosixRules) continue;
      SCOPED_TRACE(std::string(Name) + " " + ::testing::PrintToString(R.Args));
      TFakePlatform Os;
      for (const char* File : {"-O30d", "-Old", "-O", "a.tmp", "c.tmp", "Old/b.tmp", "O7d/c.tmp"}) Os.AddFile(File);
      Os.Inputs["l.lst"] = {"-O30d a.tmp"};
      TKerv Kerv(Os, *Rules);
      EXPECT_EQ(0, RunAs(Kerv, R.Args));
      EXPECT_EQ("", Os.Err);
      Strings Removed = Os.Removed;
      std::sort(Removed.begin(), Removed.end());
      EXPECT_EQ(R.Removed, Removed);
    }
  }
}

// The record says what "old" meant after the totals, also when the run
// stops; and the room kept on standard output before each removal holds it
// beside the line and the totals.
TEST(RunAge, RecordLineAndItsRoom) {
  TFakePlatform Os;
  Os.AddFile("a.tmp", 4).WriteTime = TMoment{1704067200, 0};
  Os.AddFile("b.tmp", 4).WriteTime = TMoment{1704067200, 0};
  Os.FailRemove("b.tmp", TFsError::AccessDenied, 13);
  TKerv Kerv(Os);
  EXPECT_EQ(1, RunAs(Kerv, {"-O7d", "*.tmp"}));
  EXPECT_EQ("File a.tmp deleted!\n\nAction incomplete!\n\nTotal deleted :      1 files        4 bytes\n"
            "Written before: 2024-04-26T12:07:12+00:00\n",
            Os.Out);
  // The line (20), the totals' longest text (128) and the record's (42).
  EXPECT_EQ(190u, Os.ReservedMost);
  EXPECT_TRUE(Os.SyncedInspections);
}

}  // namespace
}  // namespace kerv
