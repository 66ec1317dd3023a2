// A listing whose file system gives no file types (DT_UNKNOWN, as some
// network and older file systems do): each entry is then looked at, without
// following a link, to tell a directory from a file.
#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include "platform/linux/linux.h"
#include "temp_tree.h"

namespace kerv {
namespace {

using kerv::testing::TTempTree;

TEST(PosixListing, EntriesWithoutAType) {
  TTempTree Tree;
  Tree.File("file");
  Tree.Dir("dir");
  Tree.Link("link", "dir");
  os::TFd Dir(::open(Tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(Dir);
  struct Row { const char* Name; unsigned char Type; bool Classified, IsDirectory; TFsError Error; };
  const Row Rows[] = {
      {"file", DT_UNKNOWN, true, false, TFsError::None},
      {"dir", DT_UNKNOWN, true, true, TFsError::None},
      {"link", DT_UNKNOWN, true, false, TFsError::None},  // a link to a directory is never entered
      {".", DT_UNKNOWN, true, true, TFsError::None},
      {"..", DT_UNKNOWN, true, true, TFsError::None},
      {"gone", DT_UNKNOWN, false, false, TFsError::NotFound},  // removed since it was listed
      // With a type, the listing's word is taken without a look.
      {"gone", DT_DIR, true, true, TFsError::None},
      {"gone", DT_REG, true, false, TFsError::None},
      {"dir", DT_LNK, true, false, TFsError::None},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Name) + " " + std::to_string(R.Type));
    bool IsDirectory = !R.IsDirectory;
    TFsStatus Status;
    EXPECT_EQ(R.Classified, os::ClassifyEntry(Dir.Get(), R.Name, R.Type, IsDirectory, Status));
    EXPECT_EQ(R.Error, Status.Kind);
    if (R.Classified) {
      EXPECT_EQ(R.IsDirectory, IsDirectory);
    }
  }
}

}  // namespace
}  // namespace kerv
