// -O over real trees among the rules only POSIX has: modes and links.
#include <gtest/gtest.h>

#include "age_tree.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

// Alongside the rest of the rules: an exclude protects an old file, a
// young read-only file among old ones is passed over while an old one
// stops the run, and a link is judged by its own time, never its
// target's. "/O7d" is the option where '/' starts paths.
TEST(Age, AmongTheOtherRules) {
  TTempTree Tree;
  const std::int64_t Old = 1704067200, Young = Clock() - 60;
  Tree.File("t/a.log", 1);
  Tree.File("t/keep.log", 1);
  Tree.File("t/young-ro.log", 1, 0444);
  Tree.File("t/z.log", 1);
  Tree.File("young-target", 1);
  Tree.File("old-target", 1);
  Tree.Link("t/young-link.log", Tree / "old-target");
  Tree.Link("t/old-link.log", Tree / "young-target");
  for (const char* Name : {"t/a.log", "t/keep.log", "t/z.log", "old-target", "t/old-link.log"}) SetWritten(Tree / Name, Old);
  for (const char* Name : {"t/young-ro.log", "young-target", "t/young-link.log"}) SetWritten(Tree / Name, Young);
  const TRunResult Run = RunProgram({"-R", "/O7d", Tree / "t/*.log", "!", "keep.*"}, InZone(Europe));
  EXPECT_EQ(0, Run.Status) << Run.Err;
  EXPECT_EQ((Strings{"old-target", "t/keep.log", "t/young-link.log", "t/young-ro.log", "young-target"}), Tree.Files());

  Tree.File("t/old-ro.log", 1, 0444);
  SetWritten(Tree / "t/old-ro.log", Old);
  const TRunResult Stopped = RunProgram({"-O7d", Tree / "t/*ro.log"}, InZone(Europe));
  EXPECT_EQ(1, Stopped.Status);
  EXPECT_EQ("Permission denied!\n", Stopped.Err);
  EXPECT_TRUE(Tree.Exists("t/old-ro.log"));
}

}  // namespace
}  // namespace kerv::testing
