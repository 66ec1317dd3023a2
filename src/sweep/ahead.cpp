#include "sweep/ahead.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kerv {

namespace {

// Listed ahead as the sweep goes, so that helpers have work while it deals
// with one file; more only while the file in hand waits for a slow
// inspection, so that a quick one does not hold the next line back.
constexpr std::size_t SteadyAhead = 128;

// Entry as Kept, its names copied into Name and WideName, which keep them
// past the listing's next read.
void KeepEntry(const TDirEntry& Entry, TDirEntry& Kept, std::string& Name, std::wstring& WideName) {
  Name.assign(Entry.Name, Entry.NameLength);
  Kept = Entry;
  Kept.Name = Name.c_str();
  if (Entry.WideName) {
    WideName.assign(Entry.WideName, Entry.WideLength);
    Kept.WideName = WideName.c_str();
  }
}

}  // namespace

TLookAhead::TLookAhead(TPlatform& Os, TWalk& Walk, TChoose Choose, bool Asking)
    : Walk(Walk),
      Choose(std::move(Choose)),
      Ring(Os, Os.LookAhead().Entries, Os.LookAhead().Threads),
      Metas(Ring.Capacity()),
      Window(Ring.Capacity()),
      Steady(std::min(Window, SteadyAhead)),
      FreshFor(Os.LookAhead().FreshFor),
      Asking(Asking) {}

std::size_t TLookAhead::Room() const {
  const std::size_t Limit = Asking ? 1 : Window;
  return Waiting() < Limit ? Limit - Waiting() : 0;
}

const TTurn& TLookAhead::Next() {
  // No helper, no window: each entry listed at its turn.
  if (Ring.Helpers() == 0) return NextPlain();
  if (InHand) Done();
  for (;;) {
    while (Waiting() < (Asking ? 1 : Steady) && ListOne()) {
    }
    if (Waiting() > 0) {
      if (TakeTurn()) return Turn;
      continue;
    }
    // Nothing waits: the walk is over, or a step it could not take for
    // want of a handle is taken now, when nothing else holds one.
    if (Ended) {
      Turn = {};
      return Turn;
    }
    ListOne();
  }
}

const TTurn& TLookAhead::NextPlain() {
  for (;;) {
    TFsStatus Status;
    if (!Walk.NextHere(PlainEntry, Status)) {
      if (Status.Failed()) return Fail(Status);
      if (Walk.Leave(Status)) continue;
      if (Status.Failed()) return Fail(Status);
      Turn = {};  // the top is left: the walk is over
      return Turn;
    }
    switch (Choose(PlainEntry)) {
      case TChoice::PassOver: continue;
      case TChoice::Enter: {
        bool Entered = false;
        if (const TFsStatus Opened = Walk.Enter(PlainEntry, Entered); Opened.Failed()) return Fail(Opened);
        continue;
      }
      case TChoice::File: break;
    }
    Turn = {};
    Turn.Kind = TTurn::File;
    Turn.Dir = Walk.Listing().get();
    Turn.Entry = &PlainEntry;
    Turn.Path = &Walk.Path();
    return Turn;
  }
}

const TTurn& TLookAhead::Fail(const TFsStatus& Status) {
  Turn = {};
  Turn.Kind = TTurn::Failure;
  Turn.Status = Status;
  return Turn;
}

bool TLookAhead::ListOne() {
  if (Ended || Room() == 0) return false;
  switch (Blocked) {
    case TBlocked::Enter: return Enter(BlockedEntry);
    case TBlocked::Leave: return Leave();
    case TBlocked::None: break;
  }
  TDirEntry Entry;
  TFsStatus Status;
  if (!Walk.NextHere(Entry, Status)) return Status.Failed() ? PublishFailure(Status) : Leave();
  switch (Choose(Entry)) {
    case TChoice::PassOver: return true;
    case TChoice::File: return PublishFile(Entry);
    case TChoice::Enter: return Enter(Entry);
  }
  return true;
}

// Entered at once, its turn or not. Entered ahead of files that wait, the
// directory is checked again at its turn: its parent's listing is kept for
// that, and what it was when entered.
bool TLookAhead::Enter(const TDirEntry& Entry) {
  const bool Ahead = Waiting() > 0;
  std::shared_ptr<TDirListing> Parent = Walk.Listing();
  bool Entered = false;
  const TFsStatus Status = Walk.Enter(Entry, Entered);
  if (Status.Kind == TFsError::NoHandles && Ahead) {
    // Tried again once the waiting files let their listings go.
    if (Blocked != TBlocked::Enter) KeepEntry(Entry, BlockedEntry, BlockedName, BlockedWideName);
    Blocked = TBlocked::Enter;
    return false;
  }
  Blocked = TBlocked::None;
  if (Status.Failed()) return PublishFailure(Status);
  if (!Entered || !Ahead) return true;
  THandOver::TJob& Job = Ring.Next();
  KeepEntry(Entry, Job.Entry, Job.Name, Job.WideName);
  Job.Dir = std::move(Parent);
  Job.Inspect = false;
  TMeta& Meta = Publish(TTurn::File);
  Meta.DirectoryTurn = true;
  Meta.Entered = Walk.Listing()->Identity();
  return true;
}

bool TLookAhead::Leave() {
  TFsStatus Status;
  if (Walk.Leave(Status)) {
    Blocked = TBlocked::None;
    return true;
  }
  if (Status.Kind == TFsError::NoHandles && Waiting() > 0) {
    Blocked = TBlocked::Leave;
    return false;
  }
  Blocked = TBlocked::None;
  if (Status.Failed()) return PublishFailure(Status);
  Ended = true;  // the top is left: the walk is over
  return false;
}

TLookAhead::TMeta& TLookAhead::Publish(TTurn::TKind Kind) {
  TMeta& Meta = Metas[static_cast<std::size_t>(Ring.Published() % Metas.size())];
  Meta = {};
  Meta.Kind = Kind;
  Ring.Publish();
  return Meta;
}

bool TLookAhead::PublishFile(const TDirEntry& Entry) {
  THandOver::TJob& Job = Ring.Next();
  KeepEntry(Entry, Job.Entry, Job.Name, Job.WideName);
  Job.Dir = Walk.Listing();
  // Nothing is inspected ahead while questions are asked: an answer may
  // take any time, and what was found would be stale by then.
  Job.Inspect = !Asking;
  const std::shared_ptr<const TPathNode>& Path = Walk.Path();
  Publish(TTurn::File).Path = Path;
  return true;
}

// A failure of the walk waits for its turn, so that it stops the run where
// it would have stopped without looking ahead; nothing is listed after it.
bool TLookAhead::PublishFailure(const TFsStatus& Status) {
  THandOver::TJob& Job = Ring.Next();
  Job.Dir.reset();
  Job.Inspect = false;
  Publish(TTurn::Failure).Status = Status;
  Ended = true;
  return true;
}

bool TLookAhead::TakeTurn() {
  THandOver::TJob& Job = Ring.Job(Head);
  TMeta& Meta = Metas[static_cast<std::size_t>(Head % Metas.size())];
  // While a helper inspects the file in hand, later inspections are made
  // and more is listed, rather than wait idle.
  const std::optional<TInspection> Found = Ring.Take(Head, [this] { return Ring.MakeOne() || ListOne(); });
  if (Meta.Kind == TTurn::Failure) {
    Fail(Meta.Status);
    InHand = true;
    return true;
  }
  if (Meta.DirectoryTurn) {
    // Still the directory its parent lists, as it was when entered ahead;
    // otherwise the run stops as it would at a directory gone when opened.
    TDirIdentity Now;
    TFsStatus Status = Job.Dir->IdentifyChild(Job.Entry, Now);
    if (!Status.Failed() && !(Now == Meta.Entered)) Status = {TFsError::NotFound, 2};
    if (Status.Failed()) {
      Fail(Status);
      InHand = true;
      return true;
    }
    Done();
    return false;
  }
  Turn = {};
  Turn.Kind = TTurn::File;
  Turn.Dir = Job.Dir.get();
  Turn.Entry = &Job.Entry;
  Turn.Path = &Meta.Path;
  // Only for this entry, only if it worked, only while fresh: a file made
  // read-only since may be found so now.
  if (Found && !Found->Status.Failed() && std::chrono::steady_clock::now() - Found->MadeAt <= FreshFor)
    Turn.Found = Found->Info;
  InHand = true;
  return true;
}

void TLookAhead::Done() {
  THandOver::TJob& Job = Ring.Job(Head);
  // Its listing is let go: a directory left closes once its files are done.
  Job.Dir.reset();
  Metas[static_cast<std::size_t>(Head % Metas.size())].Path.reset();
  ++Head;
  InHand = false;
}

}  // namespace kerv
