// The walk over a directory tree: levels, handles and paths, and nothing of
// what is deleted. Entries come in the order the platform lists them, and a
// subdirectory is walked completely at the moment it is entered, as a
// recursive walk would, but from a stack of its own: no depth of tree can
// overflow the program's stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kerv {

class TWalk {
public:
  // Separator: what the walk joins a directory's path and a name with. The
  // walk holds at most the platform's DirectoryHandleBudget (at least 2)
  // directories open at once, whatever the depth: a far ancestor's unread
  // entries are kept in memory and its listing closed, and on the way back
  // up it is opened again from its child, and must be the same directory.
  TWalk(TPlatform& Os, char Separator);

  // Opens Directory (empty: the current directory; otherwise ending in a
  // separator, or a bare drive) as the top of the walk. Shown is how the
  // paths the walk gives begin, when not as Directory is written.
  TFsStatus Open(const std::string& Directory, const std::string& Shown = {});
  // The top directory's listing, once open.
  const TDirListing& Top() const { return *Levels.front().Dir; }

  // The next entry of the directory being walked, "." and ".." included;
  // after the last entry of a subdirectory, the walk goes on in its parent.
  // False at the end of the walk (Status clear) or on a failure (Status set:
  // NotFound when a parent opened again is no longer the directory the walk
  // came from, as when the subtree was moved away).
  bool Next(TDirEntry& Entry, TFsStatus& Status);

  // Next in two steps, for a caller that holds entries of the directory
  // being walked for a while and must not see it closed meanwhile:
  // NextHere gives its next entry, false at its end (Status clear) or on a
  // failure (Status set); Leave then goes back to its parent, false at the
  // end of the walk (Status clear) or on a failure (Status set, as Next).
  // Keep, when given, takes the listing of the directory left instead of
  // closing it, for a caller that still has entries of it to act on.
  bool NextHere(TDirEntry& Entry, TFsStatus& Status);
  bool Leave(TFsStatus& Status, std::unique_ptr<TDirListing>* Keep = nullptr);

  // How many directories deep the walk is: 1 in the top directory.
  std::size_t Depth() const { return Levels.size(); }
  // How many listings the walk holds open, and how many it may.
  std::size_t OpenListings() const { return Levels.size() - FirstOpen; }
  std::size_t Budget() const { return HandleBudget; }
  // Whether the next Leave opens the parent again (its listing was closed
  // to stay within the budget): one listing more for a while.
  bool LeaveReopens() const { return Levels.size() >= 2 && FirstOpen == Levels.size() - 1; }
  // The listing that the next Enter would close to stay within the budget,
  // if any.
  const TDirListing* ClosedByEnter() const {
    return Levels.size() - FirstOpen >= HandleBudget ? Levels[FirstOpen].Dir.get() : nullptr;
  }

  // Enters the subdirectory that Next has just given: its entries come
  // next. A subdirectory that is not to be entered (another file system's
  // root, a directory passed over) is passed over, and Enter reports no failure; one that is no
  // longer a directory is a failure, as one that is gone. Where the
  // process's handles run out all the same, the budget shrinks to what is
  // open, and the farthest open ancestor is closed to make room and the
  // child opened again, as long as MayClose (when given) lets that
  // ancestor's listing go; otherwise NoHandles, with nothing entered.
  using TMayClose = std::function<bool(const TDirListing&)>;
  TFsStatus Enter(const TDirEntry& Entry, const TMayClose& MayClose = {});
  // The directory Id is never entered, wherever it is met.
  void PassOver(const TDirIdentity& Id) { PassedOver.push_back(Id); }

  // The directory whose entries Next gives, and its path as the walk was
  // told to show it, ending in a separator (empty: the current directory).
  TDirListing& Directory() { return *Levels.back().Dir; }
  const std::string& Path() const { return CurrentPath; }

private:
  // An entry kept after its listing was closed: where its texts are in the
  // level's storage, and the rest of the entry as it was listed.
  struct TSavedEntry {
    std::size_t NameAt;
    std::size_t WideAt;  // NoWideName where the platform gives none
    TDirEntry Entry;  // its pointers unset while saved
  };

  static constexpr std::size_t NoWideName = ~std::size_t{0};

  struct TLevel {
    TLevel(std::unique_ptr<TDirListing> Opened, std::size_t PathLength)
        : Dir(std::move(Opened)), Id(Dir->Identity()), PathLength(PathLength) {}

    std::unique_ptr<TDirListing> Dir;  // null while closed to free a handle
    TDirIdentity Id;                   // what opening it again must find
    std::size_t PathLength;            // of CurrentPath, while this level is walked
    // The entries not yet given when the listing was closed, in order.
    std::vector<TSavedEntry> Saved;
    std::string SavedNames;
    std::wstring SavedWideNames;
    std::size_t SavedPos = 0;
    bool FromSaved = false;
  };

  TFsStatus CloseFarthest();
  TFsStatus ReopenParent();

  TPlatform& Os;
  const char Separator;
  std::size_t HandleBudget;
  std::vector<TLevel> Levels;
  std::size_t FirstOpen = 0;  // the levels from here on hold a listing
  std::string CurrentPath;
  std::vector<TDirIdentity> PassedOver;
};

}  // namespace kerv
