// The walk over a directory tree: levels, directory handles and printed
// paths, and nothing of what is deleted. Entries come in the order the
// platform lists them, and a subdirectory is walked completely at the
// moment it is entered, as a recursive walk would, but from a stack of its
// own: no depth of tree can overflow the program's stack.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/rules.h"

namespace kerv {

// A directory's path as its lines print it, shared by the files listed in
// it and by its subdirectories: each name is kept once, however deep the
// tree (a path held whole for each of 20,000 levels would take gigabytes).
class TPathNode {
public:
  // The top of a walk: its whole path as printed, ending in a separator
  // (empty: the current directory).
  explicit TPathNode(std::string Top) : Name(std::move(Top)) {}
  // A subdirectory of Parent: its name and the separator after it.
  TPathNode(std::shared_ptr<const TPathNode> Parent, std::string NameAndSeparator)
      : Parent(std::move(Parent)), Name(std::move(NameAndSeparator)) {}

  // Appends the whole path, each name as kerv32 prints a path.
  void AppendPrintable(std::string& Text, const TPathRules& Rules) const;
  // Appends the path below the top, as the system names it.
  void AppendBelowTop(std::string& Text) const;

private:
  // The nodes from the top down to this one.
  std::vector<const TPathNode*> FromTop() const;

  std::shared_ptr<const TPathNode> Parent;  // none for the top
  std::string Name;
};

class TWalk {
public:
  // Separator: what the walk joins a directory's path and a name with.
  // The walk holds at most the platform's DirectoryHandleBudget (at least
  // 2) listings open at once, whatever the depth, counting those that files
  // waiting for their turn keep (see Listing): to enter deeper it closes an
  // ancestor that only it holds, the nearest one, after reading its unread
  // entries into memory, and on the way back up opens it again from its
  // child, and it must be the same directory. The nearest ancestors have
  // few entries left to read, where a far one (the top of a wide tree) may
  // have a million: memory stays bounded by the tree's width as by its
  // depth.
  TWalk(TPlatform& Os, char Separator);

  // Opens Directory (empty: the current directory; otherwise ending in a
  // separator, or a bare drive) as the top of the walk. Shown is how the
  // printed paths begin, when not as Directory is written.
  TFsStatus Open(const std::string& Directory, const std::string& Shown = {});
  // The top directory's listing, once open.
  const TDirListing& Top() const { return *Levels.front().Dir; }

  // The next entry of the directory being walked, "." and ".." included;
  // false at its end (Status clear) or on a failure (Status set).
  bool NextHere(TDirEntry& Entry, TFsStatus& Status);

  // Enters the subdirectory Entry that NextHere has just given: its entries
  // come next. Entered false with no failure: a directory not to be
  // entered (another file system's root, one passed over). A directory that
  // has become something else since it was listed fails as one that is
  // gone. NoHandles: no handle can be had now but by closing a listing that
  // waiting files keep; nothing was entered, and the caller may try again
  // once they are dealt with.
  TFsStatus Enter(const TDirEntry& Entry, bool& Entered);

  // Goes back to the parent of the directory being walked, which it opens
  // again if it was closed (NotFound when it is no longer the directory the
  // walk came down from, as when the subtree was moved away; NoHandles as
  // for Enter, and nothing left). False at the end of the walk (the top
  // left, Status clear) or on a failure (Status set).
  bool Leave(TFsStatus& Status);

  // The directory being walked: its listing, which a file listed in it
  // keeps open for as long as it needs it (counted against the budget
  // until it lets it go), and its printed path.
  const std::shared_ptr<TDirListing>& Listing() const { return Levels.back().Dir; }
  const std::shared_ptr<const TPathNode>& Path() const { return Levels.back().Path; }
  // How many directories deep the walk is: 1 in the top directory.
  std::size_t Depth() const { return Levels.size(); }

  // A directory never entered, whatever its name: the trash a run moves
  // files to.
  void PassOver(const TDirIdentity& Id) { PassedOver.push_back(Id); }

private:
  // An entry kept after its listing was closed: where its texts are in the
  // level's storage, and the rest of the entry as it was listed.
  struct TSavedEntry {
    std::size_t NameAt;
    std::size_t WideAt;  // NoWideName where the platform gives none
    TDirEntry Entry;     // its pointers unset while saved
  };
  static constexpr std::size_t NoWideName = ~std::size_t{0};

  struct TLevel {
    std::shared_ptr<TDirListing> Dir;  // null while closed to free a handle
    TDirIdentity Id;                   // what opening it again must find
    std::shared_ptr<const TPathNode> Path;
    // The entries not yet given when the listing was first closed, in order.
    std::vector<TSavedEntry> Saved;
    std::string SavedNames;
    std::wstring SavedWideNames;
    std::size_t SavedPos = 0;
    bool FromSaved = false;
  };

  // Every listing the walk opened, wherever it is held now, counts here
  // until it closes: from the sweep's thread, or from a helper's that held
  // the last share of it.
  struct THandles {
    std::atomic<std::size_t> Open{0};
  };
  std::shared_ptr<TDirListing> Counted(std::unique_ptr<TDirListing> Listing);
  // Makes room for one more listing: NoHandles when none can be made now,
  // or the failure to read an ancestor's rest.
  TFsStatus MakeRoom();
  TFsStatus MeetHandleLimit(const TFsStatus& Refused);
  // Closes the nearest ancestor that only the walk holds, its unread
  // entries read first; false when there is none.
  bool CloseAncestor(TFsStatus& Status);
  // Opens the parent of the directory being walked again, through it.
  TFsStatus ReopenParent();

  TPlatform& Os;
  const char Separator;
  std::size_t Budget;
  std::shared_ptr<THandles> Handles = std::make_shared<THandles>();
  std::size_t OwnOpen = 0;  // the levels whose listing is open
  std::vector<TLevel> Levels;
  std::vector<TDirIdentity> PassedOver;
};

}  // namespace kerv
