// The trash that -T moves files to instead of deleting them, so that a
// wrong pattern can be undone: the FreeDesktop.org trash, one per run,
// chosen from the directory swept before anything is touched. Each file
// goes with an info file that names where it was, written before the file
// is moved: whatever ends a run, a file is either in its place or in the
// trash with its record, never lost and never in both. Everything here
// reaches the system through the platform's folders (TFolder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"

namespace kerv {

// Why no trash may take the files of a run.
struct TTrashRefusal {
  enum TKind {
    None,
    NotAvailable,   // the platform has no trash that kerv32 may use
    Link,           // Path, which the trash must be, is a symbolic link
    NotADirectory,  // Path is a file, or anything but a directory
    NotOwned,       // Path belongs to another user
    OpenToOthers,   // Path may be written by other users
    OtherMount,     // Path is another mount than the directory swept
    Inside,         // the directory swept lies inside the trash Path
    Failed,         // Status: the system's failure at Path (empty: the directory swept)
  };
  TKind Kind = None;
  std::string Path;
  TFsStatus Status;
};

class TTrash {
public:
  // Chooses the one trash for the files of the directory Top lists (the
  // sweep never leaves its mount, so every file shares it) and opens it:
  // the home trash ($XDG_DATA_HOME/Trash when that is an absolute path,
  // else $HOME/.local/share/Trash, else under the user database's home)
  // when it is on Top's mount; otherwise the trash at the top of that
  // mount, $top/.Trash/$uid where $top/.Trash is a sticky directory and no
  // link, else $top/.Trash-$uid. Missing directories are made (mode 0700);
  // with Simulate nothing is made, and the run is refused exactly where it
  // would be for real. Each directory of the trash must be a directory (no
  // link), the user's own, writable by no one else, on Top's mount: the
  // trash that the rules choose is the only one, never another. Null with
  // Refusal set when no trash may be used. Separator: what the sweep joins
  // names with.
  static std::unique_ptr<TTrash> Open(TPlatform& Os, const TDirListing& Top, char Separator, bool Simulate,
                                      TTrashRefusal& Refusal);

  TTrash(const TTrash&) = delete;
  TTrash& operator=(const TTrash&) = delete;

  // The trash directory, which holds files/ and info/, as the summary
  // names it.
  const std::string& Path() const { return TrashPath; }
  // The trash directory, where it exists: the sweep never enters it.
  const TDirIdentity* Identity() const { return Exists ? &TrashId : nullptr; }

  // Moves the entry Entry of Dir into the trash: its info file first,
  // made where its name is free (info/<name>.trashinfo: Path= the whole
  // path it had, percent-encoded, DeletionDate= now), then the entry moved
  // from Dir's handle to files/<name>, replacing nothing. A name taken gets
  // the next free number (name.2.ext, ...), and a name too long for its
  // info file is shortened, keeping its extension. A move that fails
  // removes the info file made for it: the entry stays where it was, and
  // the status says why. Below: the path of Dir under the directory swept,
  // as the sweep prints it (empty, or ending in a separator).
  TFsStatus Move(TDirListing& Dir, const TDirEntry& Entry, std::string_view Below);

  // Writes the trash's file system to its disk: once, at the end of a run.
  TFsStatus Sync();

private:
  TTrash(TPlatform& Os, char Separator) : Os(Os), Separator(Separator) {}

  TPlatform& Os;
  const char Separator;
  std::string TrashPath;
  bool Exists = false;
  TDirIdentity TrashId;
  std::unique_ptr<TFolder> Files;
  std::unique_ptr<TFolder> Info;
  // What Path= starts with: the directory swept, absolute for the home
  // trash and relative to the mount's top for a mount's trash; empty or
  // ending in '/'.
  std::string PathPrefix;
  std::size_t NameLimit = 0;  // the longest name in the trash that leaves room for ".trashinfo"
  // For each name that found its own taken, the number to try next, so
  // that many files of one name cost one try each, not one per file before
  // them. Emptied when it holds MaxRemembered names: a name forgotten is
  // tried from the start again, once.
  std::unordered_map<std::string, std::uint32_t> NextNumber;
  static constexpr std::size_t MaxRemembered = 4096;
  std::string Text;  // the info file in hand, kept to reuse its storage
  // The local time now, as DeletionDate= gives it: made again only when
  // the clock has moved on a second.
  const std::string& DeletionDate();
  std::int64_t DatedAt = 0;
  std::string Date;
};

// Appends Path as an info file's Path= holds it: each byte that is not an
// ASCII letter, a digit, '-', '.', '_', '~' or '/' as '%' and two
// upper-case hexadecimal digits, so that any byte of a name (a line feed,
// a byte that is no UTF-8) comes back whole.
void AppendTrashPath(std::string& Text, std::string_view Path);

// The name in the trash of the Number-th file named Name (1: the name
// itself; then "stem.2.ext", "stem.3.ext", ...), at most Limit bytes: a
// longer one is cut before its extension (at a character's start), and a
// very long extension is cut with the rest.
std::string TrashName(std::string_view Name, std::uint32_t Number, std::size_t Limit);

}  // namespace kerv
