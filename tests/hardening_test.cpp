// The faults a remover must survive where only POSIX reaches: a directory
// replaced at the very moment it is entered, and names that break naive
// code (a newline, a backslash, bytes that are no UTF-8). Each test checks
// that nothing outside the intended selection is deleted.
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

// Another process replaces a directory by a file, or by a link, at the
// moment the sweep enters it: the run stops as at a directory that is gone,
// and what stands there now is neither entered nor removed, though "*.*"
// selects it. A library loaded into the program makes the moment exact: it
// acts inside the program's own call that opens the directory.
TEST(Hardening, ADirectoryReplacedAsItIsEnteredStopsTheRun) {
  const char* Asan = std::getenv("ASAN_OPTIONS");
  for (const char* With : {"file", "link"}) {
    SCOPED_TRACE(With);
    TTempTree Tree;
    Tree.File("t/sub/x.tmp");
    TRunOptions Options;
    // A sanitized program would refuse a library loaded before its runtime.
    Options.Environment = {std::string("LD_PRELOAD=") + KERV32_SWAP_ON_OPEN, "KERV32_SWAP_NAME=sub",
                           std::string("KERV32_SWAP_WITH=") + With,
                           std::string("ASAN_OPTIONS=") + (Asan ? Asan : "") + ":verify_asan_link_order=0"};
    const TRunResult R = RunProgram({"-R", Tree / "t/*.*"}, Options);
    EXPECT_EQ("Invalid path or filename!\n", R.Err);
    EXPECT_EQ("\nAction incomplete!\n\nTotal deleted :      0 files        0 bytes\n", R.Out);
    EXPECT_EQ(1, R.Status);
    EXPECT_EQ((Strings{"t/sub", "t/sub.moved/x.tmp"}), Tree.Files());
  }
}

// Names with a newline, backslashes, bytes that are not UTF-8, a leading
// dash and spaces are names like any other: matched by the rules, removed
// exactly, and printed with control bytes and backslashes escaped. A
// backslash is an ordinary character, so "x.tmp\y" ends in ".tmp\y".
TEST(Hardening, OddNames) {
  TTempTree Tree;
  struct Doomed { std::string Name, Printed; };
  const Doomed Gone[] = {{"new\nline.tmp", "new\\012line.tmp"}, {"a\\b.tmp", "a\\134b.tmp"},
                         {"\xff\xfe.tmp", "\xff\xfe.tmp"}, {"-R.tmp", "-R.tmp"},
                         {"with space.tmp", "with space.tmp"}, {" .tmp", " .tmp"}};
  const Strings Kept = {"x.tmp\\y", "plain.txt", "\xe9t\xe9.TXT"};
  for (const Doomed& F : Gone) Tree.File("t/" + F.Name, 1);
  for (const std::string& F : Kept) Tree.File("t/" + F, 1);
  const TRunResult R = RunProgram({Tree / "t/*.tmp"});
  EXPECT_EQ(0, R.Status);
  for (const Doomed& F : Gone)
    EXPECT_NE(std::string::npos, R.Out.find("File " + Tree / "t/" + F.Printed + " deleted!\n")) << F.Printed;
  Strings Expected;
  for (const std::string& F : Kept) Expected.push_back("t/" + F);
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Expected, Tree.Files());
}

}  // namespace
}  // namespace kerv::testing
