// -O over real trees, as both builds must pass, with the files' last write
// times set: what goes, the refusals and the record, in time zones given
// as POSIX rule strings (no time-zone data needed).
#include <gtest/gtest.h>

#include "age_tree.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

// Each unit is the elapsed time it names: a file written a little longer
// ago than the age goes, one written a little more recently stays, with
// the unit's letters in any case.
TEST(SharedAge, EachUnitIsItsLength) {
  struct Row { const char* Age; std::int64_t Seconds; };
  const Row Rows[] = {{"-O90s", 90}, {"-O2min", 120}, {"-o3H", 10800}, {"-O7d", 604800}, {"-O:2w", 1209600}};
  TTempTree Tree;
  const std::int64_t Now = Clock();
  for (const Row& R : Rows) {
    const std::string Dir = std::string(R.Age).substr(1);
    Tree.File(Dir + "/over.log");
    Tree.File(Dir + "/under.log");
    SetWritten(Tree / (Dir + "/over.log"), Now - R.Seconds - 30);
    SetWritten(Tree / (Dir + "/under.log"), Now - R.Seconds + 30);
  }
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Age);
    const std::string Dir = std::string(R.Age).substr(1);
    const TRunResult Run = RunProgram({R.Age, Tree / (Dir + "/*.log")}, InZone("TZ=UTC0"));
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ("File " + Tree / (Dir + "/over.log") + " deleted!\n", Run.Out.substr(0, Run.Out.find('\n') + 1));
    EXPECT_NE(std::string::npos, Run.Out.find("\nWritten before: ")) << Run.Out;
  }
  Strings Left;
  for (const Row& R : Rows) Left.push_back(std::string(R.Age).substr(1) + "/under.log");
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, Tree.Files());
}

// The cut-off is exact: a file written a nanosecond before it goes, one
// written at it stays, and so does one in the future; the record gives the
// very moment compared, in local time with its offset, simulated or not.
TEST(SharedAge, BoundaryAndRecord) {
  TTempTree Tree;
  constexpr std::int64_t CutOff = 1714737600;  // 2024-05-03T12:00:00Z
  for (const char* Name : {"before.log", "at.log", "future.log"}) Tree.File(Name, 3);
  SetWritten(Tree / "before.log", CutOff - 1, 999999900);  // Win32 keeps 100 ns
  SetWritten(Tree / "at.log", CutOff);
  SetWritten(Tree / "future.log", Clock() + 86400);
  const std::string Summary = "\nAction complete!\n\nTotal deleted :      1 files        3 bytes\n"
                              "Written before: 2024-05-03T14:00:00+02:00\n";
  for (const char* Simulate : {"-S", "-R"}) {
    SCOPED_TRACE(Simulate);
    const TRunResult Run = RunProgram({Simulate, "-O2099-01-01", "-O2024-05-03T12:00Z", Tree / "*.log"}, InZone(Europe));
    EXPECT_EQ("File " + Tree / "before.log" + " deleted!\n" + Summary, Run.Out);
    EXPECT_EQ("", Run.Err);
    EXPECT_EQ(0, Run.Status);
  }
  EXPECT_EQ((Strings{"at.log", "future.log"}), Tree.Files());

  // A day whose midnight the clock skips begins when the clock jumps.
  const TRunResult Day = RunProgram({"-S", "-O2024-09-08", Tree / "*.log"}, InZone(NoMidnight));
  EXPECT_EQ(0, Day.Status) << Day.Err;
  EXPECT_NE(std::string::npos, Day.Out.find("\nWritten before: 2024-09-08T01:00:00-03:00\n")) << Day.Out;
}

// Refused before anything is listed: one line naming the argument, status
// -1, no summary, every file left.
TEST(SharedAge, RefusalsTouchNothing) {
  TTempTree Tree;
  Tree.File("a.log");
  SetWritten(Tree / "a.log", 1704067200);
  struct Row { Strings Args; const char* Zone; std::string Err; };
  const std::string Spec = Tree / "*.log";
  const Row Rows[] = {
      {{"-O7m", Spec}, Europe,
       "Invalid age -O7m: write a number and its unit (s, min, h, d or w: -O30d), a date (-O2024-05-03), or a date "
       "and time (-O2024-05-03T14:07 or T14:07:12, local, or with Z or an offset such as +02:00)\n"},
      {{Spec, "-O30d"}, Europe, "Options go before the path: -O30d\n"},
      {{"-RO30d", Spec}, Europe, "Give -O as an argument of its own: -RO30d\n"},
      {{"-O2024-03-31T02:30", Spec}, Europe,
       "Invalid age -O2024-03-31T02:30: a change of daylight saving time skips that local time; add Z or an offset "
       "such as +02:00\n"},
      {{"-O2024-10-27T02:30", Spec}, Europe,
       "Invalid age -O2024-10-27T02:30: that local time happens twice at a change of daylight saving time; add Z or "
       "an offset such as +02:00\n"},
      {{"-O2024-09-08T00:00", Spec}, NoMidnight,
       "Invalid age -O2024-09-08T00:00: a change of daylight saving time skips that local time; add Z or an offset "
       "such as +02:00\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(::testing::PrintToString(R.Args));
    const TRunResult Run = RunProgram(R.Args, InZone(R.Zone));
    EXPECT_EQ(R.Err, Run.Err);
    EXPECT_EQ("", Run.Out);
    EXPECT_EQ(255, Run.Status);
  }
  EXPECT_EQ((Strings{"a.log"}), Tree.Files());
}

}  // namespace
}  // namespace kerv::testing
