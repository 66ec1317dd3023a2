// The question of -Q where both builds meet it alike: without a terminal.
#include <gtest/gtest.h>

#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

// Without a terminal nobody can answer: Quit, and a tidy summary.
TEST(SharedQuestion, NoTerminalMeansQuit) {
  TTempTree Tree;
  Tree.File("a.tmp");
  const TRunResult R = RunProgram({"-Q", Tree / "*.tmp"});
  EXPECT_EQ("Delete file " + Tree / "a.tmp" +
                " ? [Yes/No/X/Quit] \n\nAction incomplete!\n\nTotal deleted :      0 files        0 bytes\n",
            R.Out);
  EXPECT_EQ(1, R.Status);
  EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
}

}  // namespace
}  // namespace kerv::testing
