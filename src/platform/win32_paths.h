// Win32 paths and reparse tags as values: the full path kerv32.exe opens a
// typed path by, where a path's volume root ends, and what a reparse point
// is to the sweep. Standard headers only and no call of the system's, like
// rules.h: built on every platform, so that the tests on Linux check these
// rules too. The Win32 layer is their one user.
//
// Paths here are UTF-8 text, as the program holds them; the Win32 layer
// turns the result into UTF-16 for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kerv {

// The length of the volume root that starts Path, a path in the "\\?\"
// form, its final separator included: "\\?\C:\" (a drive),
// "\\?\UNC\server\share\" (a share), "\\?\GLOBALROOT\Device\Mup\server\share\"
// (a share in the system's own names), "\\?\GLOBALROOT\Device\Name\",
// "\\?\Volume{...}\" and any other "\\?\Name\". A root that lacks its final
// separator ("\\?\C:", the volume itself, which is no directory) counts up
// to its end. 0 for a path in no "\\?\" form.
std::size_t LongPathRootLength(std::string_view Path);

// Whether Path, in the "\\?\" form, names a volume's root directory:
// nothing follows its root but separators.
bool IsLongPathRoot(std::string_view Path);

// A drive's current directory as the system keeps it for a drive other
// than the current one ("D:\work"), or empty when it keeps none: the
// drive's root is taken then.
using TDriveDirectory = std::function<std::string(char Drive)>;

// The full path that Typed names, in the "\\?\" form that no length limit
// applies to, made by kerv32 itself rather than by the system's own call,
// which would take "nul.txt" or "aux.lst" anywhere in a path for the device
// of that name. Current is the full path of the current directory as the
// system gives it ("C:\x", "\\server\share\x", or either in the "\\?\"
// form). A path written in the "\\?\" form is taken exactly as written, as
// Windows itself takes it; every other one as Windows reads it: '/' is a
// separator too, runs of separators are one, "." and ".." are resolved
// (never above the root: a drive's, or a share's), a name that ends in a
// single dot loses it, and the last name loses its trailing dots and
// spaces. Drive-relative ("D:x", the current directory of drive D:, from
// DriveDirectory), rooted ("\x", from the current directory's root), UNC
// ("\\server\share\x") and device ("\\.\C:\x") paths are made full the same
// way. Empty when Typed names no full path: a share without its name, or a
// relative path from a current directory that is not full.
std::string LongPath(std::string_view Typed, std::string_view Current, const TDriveDirectory& DriveDirectory);

// What a directory entry is to the sweep, from its attributes and, for a
// reparse point, the tag that the listing gives with it.
enum class TEntryKind {
  File,       // removed itself when selected, whatever its reparse tag
  Directory,  // entered with -R: a plain directory, or one whose reparse
              // point is no link (a cloud-file placeholder, a deduplicated
              // or container-layer directory)
  Link,       // a directory link or junction: never entered, never removed
};
// Only a name surrogate (a junction, a symbolic link, a mount folder) is a
// link. A reparse point whose tag the listing does not give (0, no tag of
// any reparse point: Wine lists a POSIX link to a directory so) is taken
// for a link too: entering it might lead out of the tree.
TEntryKind EntryKind(std::uint32_t Attributes, std::uint32_t ReparseTag);

}  // namespace kerv
