#include "platform/win32_paths.h"

#include <gtest/gtest.h>

namespace kerv {
namespace {

// The current directory of the rows below, and the one the system keeps
// for drive D: (none for any other drive).
constexpr char Current[] = "C:\\work\\dir";
std::string DriveDirectory(char Drive) { return Drive == 'D' || Drive == 'd' ? "D:\\data" : ""; }

// The full path each typed path is opened by: as Windows reads a path,
// except that a device's name is a file's name like any other, and a path
// in the "\\?\" form is taken exactly as written.
TEST(Win32Paths, LongPathAsWindowsReadsIt) {
  struct Row { const char* Typed; const char* Long; };
  const Row Rows[] = {
      {"keep.lst", "\\\\?\\C:\\work\\dir\\keep.lst"},
      {"", "\\\\?\\C:\\work\\dir"},                                        // the current directory
      {".", "\\\\?\\C:\\work\\dir"},
      // Names of devices are files here, wherever they stand.
      {"nul.txt", "\\\\?\\C:\\work\\dir\\nul.txt"},
      {"..\\l\\nul.txt", "\\\\?\\C:\\work\\l\\nul.txt"},
      {"aux.txt", "\\\\?\\C:\\work\\dir\\aux.txt"},
      {"con", "\\\\?\\C:\\work\\dir\\con"},
      {"sub/../x//y", "\\\\?\\C:\\work\\dir\\x\\y"},                      // '/' and runs of separators
      {"..\\..\\..\\..\\x", "\\\\?\\C:\\x"},                              // never above the root
      // A name that ends in one dot loses it; the last name loses every
      // trailing dot and space, unless a separator follows it.
      {"d.\\x.tmp", "\\\\?\\C:\\work\\dir\\d\\x.tmp"},
      {"d..\\x", "\\\\?\\C:\\work\\dir\\d..\\x"},
      {"...\\x", "\\\\?\\C:\\work\\dir\\...\\x"},
      {"keep.lst. .", "\\\\?\\C:\\work\\dir\\keep.lst"},
      {"space \\", "\\\\?\\C:\\work\\dir\\space "},
      {"\\x", "\\\\?\\C:\\x"},                                            // rooted: the current drive's root
      {"C:x", "\\\\?\\C:\\work\\dir\\x"},                                 // drive-relative, the current drive
      {"c:..", "\\\\?\\C:\\work"},
      {"D:x", "\\\\?\\D:\\data\\x"},                                      // another drive's current directory
      {"D:", "\\\\?\\D:\\data"},
      {"E:x", "\\\\?\\E:\\x"},                                            // a drive without one: its root
      {"D:\\y\\..\\z", "\\\\?\\D:\\z"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\?\\UNC\\srv\\share\\b"},     // never above the share
      {"\\\\srv\\share", "\\\\?\\UNC\\srv\\share\\"},
      {"//srv/share/x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\srv", ""},                                                    // no share: no directory
      {"\\\\srv\\", ""},
      {"\\\\.\\C:\\x\\..\\y", "\\\\?\\C:\\y"},                            // a device path
      {"\\\\.\\C:", "\\\\?\\C:"},                                          // the device itself
      {"\\\\.\\Volume{1b3e}\\a.\\..\\b", "\\\\?\\Volume{1b3e}\\b"},
      {"//?/C:/d./x", "\\\\?\\C:\\d\\x"},                                 // with '/' it is read as any device path
      // As written.
      {"\\\\?\\C:\\d.\\*.tmp\\..\\x. ", "\\\\?\\C:\\d.\\*.tmp\\..\\x. "},
      {"\\\\?\\Volume{1b3e}\\", "\\\\?\\Volume{1b3e}\\"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Typed);
    EXPECT_EQ(R.Long, LongPath(R.Typed, Current, DriveDirectory));
  }
}

// Other current directories: on a share, in the "\\?\" form, and none.
TEST(Win32Paths, LongPathFromOtherCurrentDirectories) {
  struct Row { const char* Current; const char* Typed; const char* Long; };
  const Row Rows[] = {
      {"\\\\srv\\share\\dir", "..\\..\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\srv\\share\\dir", "\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"\\\\srv\\share\\dir", "C:x", "\\\\?\\C:\\x"},
      {"\\\\?\\C:\\long\\dir", "..\\x", "\\\\?\\C:\\long\\x"},
      {"\\\\?\\UNC\\srv\\share", "x", "\\\\?\\UNC\\srv\\share\\x"},
      {"C:\\", "x", "\\\\?\\C:\\x"},
      {"", "x", ""},       // no current directory: no full path
      {"dir", "x", ""},
      {"", "C:\\x", "\\\\?\\C:\\x"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Current) + " + " + R.Typed);
    EXPECT_EQ(R.Long, LongPath(R.Typed, R.Current, nullptr));
  }
}

// Where a volume's root ends, and whether a path names one: never a
// directory below it, and never the volume device, which is no directory.
TEST(Win32Paths, VolumeRoots) {
  struct Row { const char* Path; std::size_t RootLength; bool IsRoot; };
  const Row Rows[] = {
      {"\\\\?\\C:\\", 7, true},
      {"\\\\?\\C:\\\\", 7, true},
      {"\\\\?\\C:\\x", 7, false},
      {"\\\\?\\C:", 6, false},
      {"\\\\?\\UNC\\srv\\share\\", 18, true},
      {"\\\\?\\unc\\srv\\share", 17, true},
      {"\\\\?\\UNC\\srv\\share\\x", 18, false},
      {"\\\\?\\Volume{1b3e}\\", 17, true},
      {"\\\\?\\Volume{1b3e}", 16, false},
      {"\\\\?\\Volume{1b3e}\\x\\", 17, false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\", 38, true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\x", 38, false},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\srv\\share\\", 36, true},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\srv\\share\\x", 36, false},
      {"C:\\", 0, false},
      {"\\\\srv\\share\\", 0, false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Path);
    EXPECT_EQ(R.RootLength, LongPathRootLength(R.Path));
    EXPECT_EQ(R.IsRoot, IsLongPathRoot(R.Path));
  }
}

// Only a name surrogate is a link that the sweep never enters; a directory
// with any other reparse tag is swept like any other, and a file is
// removed itself whatever its tag.
TEST(Win32Paths, ReparsePoints) {
  constexpr std::uint32_t File = 0x20, Directory = 0x10, Reparse = 0x400;
  struct Row { const char* What; std::uint32_t Attributes, Tag; TEntryKind Kind; };
  const Row Rows[] = {
      {"a file", File, 0, TEntryKind::File},
      {"a directory", Directory, 0, TEntryKind::Directory},
      {"a junction", Directory | Reparse, 0xa0000003, TEntryKind::Link},
      {"a directory symbolic link", Directory | Reparse, 0xa000000c, TEntryKind::Link},
      {"a container's link", Directory | Reparse, 0xa0000027, TEntryKind::Link},
      {"a reparse point whose tag is not given", Directory | Reparse, 0, TEntryKind::Link},
      {"a cloud-file placeholder", Directory | Reparse, 0x9000001a, TEntryKind::Directory},
      {"a cloud-file placeholder, another kind", Directory | Reparse, 0x9000601a, TEntryKind::Directory},
      {"a deduplicated directory", Directory | Reparse, 0x80000013, TEntryKind::Directory},
      {"a container layer's directory", Directory | Reparse, 0x90001018, TEntryKind::Directory},
      {"a projected directory", Directory | Reparse, 0x9000001c, TEntryKind::Directory},
      {"a tag without the reparse attribute", Directory, 0xa0000003, TEntryKind::Directory},
      {"a file symbolic link", File | Reparse, 0xa000000c, TEntryKind::File},
      {"a cloud-file placeholder file", File | Reparse, 0x9000001a, TEntryKind::File},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    EXPECT_EQ(R.Kind, EntryKind(R.Attributes, R.Tag));
  }
}

}  // namespace
}  // namespace kerv
