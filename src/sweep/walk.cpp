#include "sweep/walk.h"

#include <algorithm>
#include <utility>

namespace kerv {

// A directory and the child it opens are the fewest a walk can hold.
TWalk::TWalk(TPlatform& Os, char Separator)
    : Os(Os), Separator(Separator), HandleBudget(std::max<std::size_t>(2, Os.DirectoryHandleBudget())) {}

TFsStatus TWalk::Open(const std::string& Directory, const std::string& Shown) {
  TFsStatus Status;
  std::unique_ptr<TDirListing> Top = Os.OpenDir(Directory, Status);
  if (!Top) return Status;
  CurrentPath = Shown.empty() ? Directory : Shown;
  Levels.clear();
  FirstOpen = 0;
  Levels.emplace_back(std::move(Top), CurrentPath.size());
  return {};
}

bool TWalk::Next(TDirEntry& Entry, TFsStatus& Status) {
  while (!NextHere(Entry, Status))
    if (Status.Failed() || Levels.empty() || !Leave(Status)) return false;
  return true;
}

bool TWalk::NextHere(TDirEntry& Entry, TFsStatus& Status) {
  if (Levels.empty()) return false;
  TLevel& Level = Levels.back();
  if (!Level.FromSaved) return Level.Dir->Next(Entry, Status);
  if (Level.SavedPos == Level.Saved.size()) return false;
  const TSavedEntry& Saved = Level.Saved[Level.SavedPos++];
  Entry = Saved.Entry;
  Entry.Name = Level.SavedNames.data() + Saved.NameAt;
  if (Saved.WideAt != NoWideName) Entry.WideName = Level.SavedWideNames.data() + Saved.WideAt;
  return true;
}

bool TWalk::Leave(TFsStatus& Status, std::unique_ptr<TDirListing>* Keep) {
  // The parent, if closed, is opened again through this directory before
  // it goes.
  if (LeaveReopens())
    if (const TFsStatus Reopened = ReopenParent(); Reopened.Failed()) {
      Status = Reopened;
      return false;
    }
  if (Keep) *Keep = std::move(Levels.back().Dir);
  Levels.pop_back();
  if (Levels.empty()) return false;
  CurrentPath.resize(Levels.back().PathLength);
  return true;
}

TFsStatus TWalk::Enter(const TDirEntry& Entry, const TMayClose& MayClose) {
  // Make room first, so that the child's handle is never one too many.
  if (Levels.size() - FirstOpen >= HandleBudget)
    if (const TFsStatus Closed = CloseFarthest(); Closed.Failed()) return Closed;
  TFsStatus Status;
  std::unique_ptr<TDirListing> Child = Directory().OpenChild(Entry, Status);
  // The limit met all the same: handles the budget could not count were
  // taken (inherited ones past a bound, or opened since it was fitted).
  // What is open now is all that fits.
  while (!Child && Status.Kind == TFsError::NoHandles) {
    HandleBudget = std::max<std::size_t>(2, OpenListings());
    if (OpenListings() < 2 || (MayClose && !MayClose(*Levels[FirstOpen].Dir))) return Status;
    if (const TFsStatus Closed = CloseFarthest(); Closed.Failed()) return Closed;
    Status = {};
    Child = Directory().OpenChild(Entry, Status);
  }
  if (!Child) return Status;  // clear: another file system, never entered
  if (std::find(PassedOver.begin(), PassedOver.end(), Child->Identity()) != PassedOver.end()) return {};
  CurrentPath.append(Entry.Name, Entry.NameLength);
  CurrentPath += Separator;
  Levels.emplace_back(std::move(Child), CurrentPath.size());
  return {};
}

// Reads the rest of the farthest open ancestor into the walk's storage, if
// not done before, and closes its listing.
TFsStatus TWalk::CloseFarthest() {
  TLevel& Level = Levels[FirstOpen];
  TFsStatus Status;
  TDirEntry Entry;
  // A level opened again gives what was saved of it the first time: its
  // new listing is read by nobody.
  while (!Level.FromSaved && Level.Dir->Next(Entry, Status)) {
    TSavedEntry Saved{Level.SavedNames.size(), Entry.WideName ? Level.SavedWideNames.size() : NoWideName, Entry};
    Level.SavedNames.append(Entry.Name, Entry.NameLength);
    Level.SavedNames += '\0';
    if (Entry.WideName) {
      Level.SavedWideNames.append(Entry.WideName, Entry.WideLength);
      Level.SavedWideNames += L'\0';
    }
    Saved.Entry.Name = nullptr;
    Saved.Entry.WideName = nullptr;
    Level.Saved.push_back(Saved);
  }
  if (Status.Failed()) return Status;
  Level.FromSaved = true;
  Level.Dir.reset();
  ++FirstOpen;
  return {};
}

// Opens the parent of the directory being walked again, through it, and
// makes sure it is the very directory the walk came down from.
TFsStatus TWalk::ReopenParent() {
  TLevel& Parent = Levels[Levels.size() - 2];
  TFsStatus Status;
  std::unique_ptr<TDirListing> Again = Levels.back().Dir->OpenParent(Status);
  if (!Again) return Status;
  // The subtree was moved away while the walk was inside it: its parent is
  // no longer the directory the walk came from.
  if (!(Again->Identity() == Parent.Id)) return {TFsError::NotFound, 2};
  Parent.Dir = std::move(Again);
  --FirstOpen;
  return {};
}

}  // namespace kerv
