#include "sweep/walk.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace kerv {
namespace {

// Every path the walk gives under Top, entering every directory but "." and
// "..", in the order given; the walk's status at the end.
std::vector<std::string> WalkAll(TFakePlatform& Os, const std::string& Top, TFsStatus& Status) {
  TWalk Walk(Os, NativeRules().Separator);
  std::vector<std::string> Seen;
  if (Status = Walk.Open(Top); Status.Failed()) return Seen;
  for (TDirEntry Entry;;) {
    if (!Walk.NextHere(Entry, Status)) {
      if (Status.Failed() || !Walk.Leave(Status)) return Seen;
      continue;
    }
    const std::string Name(Entry.Name, Entry.NameLength);
    if (Name == "." || Name == "..") continue;
    std::string Path;
    Walk.Path()->AppendPrintable(Path, NativeRules());
    Seen.push_back(Path + Name);
    // A walk that gives entries again would never end: far more than any
    // tree here holds is a failure the caller sees.
    if (Seen.size() > 10000) return Seen;
    bool Entered = false;
    if (Entry.IsDirectory)
      if (Status = Walk.Enter(Entry, Entered); Status.Failed()) return Seen;
  }
}

// Twelve directories deep, each level with a file, an empty directory and
// a file that comes after its subtree: given only from what was saved. The
// second level has a second deep subtree after the first, so that it is
// closed again after it was opened again.
void AddDeepTree(TFakePlatform& Os) {
  std::string Path = "T/";
  for (int Depth = 0; Depth < 12; ++Depth) {
    Os.AddFile(Path + "a.tmp");
    Os.AddDir(Path + "empty");
    Os.AddFile(Path + "d/f.tmp");
    Os.AddFile(Path + "z.tmp");
    Path += "d/";
  }
  Os.AddFile("T/d/y/y/y/y/y/y/y/y/y/y/y/y/g.tmp");
  Os.AddFile("T/d/last.tmp");
}

// Whatever its budget, the walk gives the same entries in the same order,
// never holds more listings than the budget (a directory and its child at
// the least), closes every one, and opens again the ancestors it closed.
TEST(Walk, GivesEveryEntryOnceWithinItsBudget) {
  TFakePlatform Wide;
  AddDeepTree(Wide);
  TFsStatus Status;
  Wide.HandleBudget = 1000;
  const std::vector<std::string> Expected = WalkAll(Wide, Native("T/"), Status);
  ASSERT_FALSE(Status.Failed());
  ASSERT_EQ(60u + 14, Expected.size());  // four names a level, twelve f.tmp, the second subtree
  ASSERT_EQ(0, Wide.Reopened);
  struct Row { std::size_t Budget; int Held; };
  for (const Row R : {Row{16, 14}, Row{3, 3}, Row{2, 2}, Row{1, 2}, Row{0, 2}}) {
    SCOPED_TRACE(R.Budget);
    TFakePlatform Os;
    AddDeepTree(Os);
    Os.HandleBudget = R.Budget;
    EXPECT_EQ(Expected, WalkAll(Os, Native("T/"), Status));
    EXPECT_FALSE(Status.Failed());
    EXPECT_EQ(R.Held, Os.HeldMost);
    EXPECT_EQ(0, Os.HeldNow);
    EXPECT_EQ(R.Held < 14, Os.Reopened > 0);
  }
}

// A process whose handles run out below the budget (descriptors it could
// not count): the walk closes its farthest ancestor and opens the child
// again, and gives the same entries in the same order as a walk that never
// met the limit, within it.
TEST(Walk, MeetsTheHandleLimitByClosingAnAncestor) {
  TFakePlatform Wide;
  AddDeepTree(Wide);
  TFsStatus Status;
  const std::vector<std::string> Expected = WalkAll(Wide, Native("T/"), Status);
  for (const std::size_t Limit : {2, 3, 5}) {
    SCOPED_TRACE(Limit);
    TFakePlatform Os;
    AddDeepTree(Os);
    Os.HandleLimit = Limit;
    EXPECT_EQ(Expected, WalkAll(Os, Native("T/"), Status));
    EXPECT_FALSE(Status.Failed()) << static_cast<int>(Status.Kind);
    EXPECT_GT(Os.HandlesRefused, 0);
    EXPECT_GE(static_cast<int>(Limit), Os.HeldMost);
    EXPECT_EQ(0, Os.HeldNow);
  }
  // One handle is too few for a directory and its child: the walk stops.
  TFakePlatform Os;
  AddDeepTree(Os);
  Os.HandleLimit = 1;
  WalkAll(Os, Native("T/"), Status);
  EXPECT_EQ(TFsError::NoHandles, Status.Kind);
}

// A directory opened again that is not the one the walk came down from
// (the subtree was moved away meanwhile) ends the walk: nothing more of it
// is given, and the walk reports the directory as not found.
TEST(Walk, StopsWhereAnAncestorIsAnotherDirectory) {
  TFakePlatform Os;
  Os.AddFile("T/d/d/d/f.tmp");
  Os.AddFile("T/d/z.tmp");
  Os.HandleBudget = 2;
  Os.MoveAwayBelow("T/d/");
  TFsStatus Status;
  const std::vector<std::string> Seen = WalkAll(Os, Native("T/"), Status);
  EXPECT_EQ(TFsError::NotFound, Status.Kind);
  EXPECT_EQ(Native("T/d/d/d/f.tmp"), Seen.back());
  EXPECT_EQ(0, Os.HeldNow);
}

}  // namespace
}  // namespace kerv
