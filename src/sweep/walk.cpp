#include "sweep/walk.h"

#include <algorithm>
#include <utility>

#include "text/printable.h"

namespace kerv {

std::vector<const TPathNode*> TPathNode::FromTop() const {
  std::vector<const TPathNode*> Nodes;
  for (const TPathNode* Node = this; Node; Node = Node->Parent.get()) Nodes.push_back(Node);
  std::reverse(Nodes.begin(), Nodes.end());
  return Nodes;
}

void TPathNode::AppendPrintable(std::string& Text, const TPathRules& Rules) const {
  for (const TPathNode* Node : FromTop()) kerv::AppendPrintable(Text, Node->Name, Rules);
}

void TPathNode::AppendBelowTop(std::string& Text) const {
  const std::vector<const TPathNode*> Nodes = FromTop();
  for (std::size_t I = 1; I < Nodes.size(); ++I) Text += Nodes[I]->Name;
}

// A directory and the child it opens are the fewest a walk can hold.
TWalk::TWalk(TPlatform& Os, char Separator)
    : Os(Os), Separator(Separator), Budget(std::max<std::size_t>(2, Os.DirectoryHandleBudget())) {}

std::shared_ptr<TDirListing> TWalk::Counted(std::unique_ptr<TDirListing> Listing) {
  Handles->Open.fetch_add(1, std::memory_order_relaxed);
  return std::shared_ptr<TDirListing>(Listing.release(), [Handles = Handles](TDirListing* Closed) {
    delete Closed;
    Handles->Open.fetch_sub(1, std::memory_order_relaxed);
  });
}

TFsStatus TWalk::Open(const std::string& Directory, const std::string& Shown) {
  TFsStatus Status;
  std::unique_ptr<TDirListing> Top = Os.OpenDir(Directory, Status);
  if (!Top) return Status;
  Levels.clear();
  TLevel Level;
  Level.Id = Top->Identity();
  Level.Dir = Counted(std::move(Top));
  Level.Path = std::make_shared<const TPathNode>(Shown.empty() ? Directory : Shown);
  Levels.push_back(std::move(Level));
  OwnOpen = 1;
  return {};
}

bool TWalk::NextHere(TDirEntry& Entry, TFsStatus& Status) {
  TLevel& Level = Levels.back();
  if (!Level.FromSaved) return Level.Dir->Next(Entry, Status);
  if (Level.SavedPos == Level.Saved.size()) return false;
  const TSavedEntry& Saved = Level.Saved[Level.SavedPos++];
  Entry = Saved.Entry;
  Entry.Name = Level.SavedNames.data() + Saved.NameAt;
  if (Saved.WideAt != NoWideName) Entry.WideName = Level.SavedWideNames.data() + Saved.WideAt;
  return true;
}

// The walk closes ancestors as a walk with nothing waiting would, so that
// it makes the same choices (and meets the same failures, at the same
// places) whatever runs ahead of the sweep; listings that waiting files
// hold make it wait instead (NoHandles), never close another ancestor.
TFsStatus TWalk::MakeRoom() {
  while (OwnOpen >= Budget) {
    TFsStatus Status;
    if (!CloseAncestor(Status)) return Status.Failed() ? Status : TFsStatus{TFsError::NoHandles, 0};
  }
  if (Handles->Open.load(std::memory_order_relaxed) >= Budget) return {TFsError::NoHandles, 0};
  return {};
}

// The process's handles ran out all the same (handles the budget could not
// count: inherited, or opened since). Where waiting files hold listings,
// the caller waits until they let them go; otherwise what is open now is
// all that fits, and an ancestor makes room.
TFsStatus TWalk::MeetHandleLimit(const TFsStatus& Refused) {
  if (Handles->Open.load(std::memory_order_relaxed) > OwnOpen) return Refused;
  Budget = std::max<std::size_t>(2, OwnOpen);
  TFsStatus Status;
  if (!CloseAncestor(Status)) return Status.Failed() ? Status : Refused;
  return {};
}

TFsStatus TWalk::Enter(const TDirEntry& Entry, bool& Entered) {
  Entered = false;
  // Room first, so that the child's handle is never one too many.
  if (const TFsStatus Room = MakeRoom(); Room.Failed()) return Room;
  TFsStatus Status;
  std::unique_ptr<TDirListing> Child = Levels.back().Dir->OpenChild(Entry, Status);
  while (!Child && Status.Kind == TFsError::NoHandles) {
    if (const TFsStatus Met = MeetHandleLimit(Status); Met.Failed()) return Met;
    Status = {};
    Child = Levels.back().Dir->OpenChild(Entry, Status);
  }
  if (!Child) return Status;  // clear: another file system, never entered
  if (std::find(PassedOver.begin(), PassedOver.end(), Child->Identity()) != PassedOver.end()) return {};
  TLevel Level;
  Level.Id = Child->Identity();
  Level.Dir = Counted(std::move(Child));
  Level.Path = std::make_shared<const TPathNode>(Levels.back().Path, std::string(Entry.Name, Entry.NameLength) + Separator);
  Levels.push_back(std::move(Level));
  ++OwnOpen;
  Entered = true;
  return {};
}

bool TWalk::Leave(TFsStatus& Status) {
  // The parent, if closed, is opened again through this directory before
  // this one goes.
  if (Levels.size() >= 2 && !Levels[Levels.size() - 2].Dir)
    if (const TFsStatus Reopened = ReopenParent(); Reopened.Failed()) {
      Status = Reopened;
      return false;
    }
  Levels.pop_back();
  --OwnOpen;
  return !Levels.empty();
}

// The nearest open ancestor of the directory being walked: its unread
// entries are read into the level's storage (once: a level opened again is
// read from there) and its listing closed. False when there is none, or
// when files that wait hold its listing (closing it would free nothing:
// the caller waits for them).
bool TWalk::CloseAncestor(TFsStatus& Status) {
  for (std::size_t At = Levels.size() - 1; At-- > 0;) {
    TLevel& Level = Levels[At];
    if (!Level.Dir) continue;
    if (Level.Dir.use_count() != 1) return false;
    TDirEntry Entry;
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
    if (Status.Failed()) return false;
    Level.FromSaved = true;
    Level.Dir.reset();
    --OwnOpen;
    return true;
  }
  return false;
}

// Opens the parent of the directory being walked again, through it, and
// makes sure it is the very directory the walk came down from.
TFsStatus TWalk::ReopenParent() {
  TLevel& Parent = Levels[Levels.size() - 2];
  if (const TFsStatus Room = MakeRoom(); Room.Failed()) return Room;
  TFsStatus Status;
  std::unique_ptr<TDirListing> Again = Levels.back().Dir->OpenParent(Status);
  while (!Again && Status.Kind == TFsError::NoHandles) {
    if (const TFsStatus Met = MeetHandleLimit(Status); Met.Failed()) return Met;
    Status = {};
    Again = Levels.back().Dir->OpenParent(Status);
  }
  if (!Again) return Status;
  // The subtree was moved away while the walk was inside it: its parent is
  // no longer the directory the walk came from.
  if (!(Again->Identity() == Parent.Id)) return {TFsError::NotFound, 2};
  Parent.Dir = Counted(std::move(Again));
  ++OwnOpen;
  return {};
}

}  // namespace kerv
