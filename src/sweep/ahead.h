// The look-ahead: the walk's entries as the sweep deals with them, one turn
// at a time in the walk's order, each file with its listing and its path,
// and with what helper threads found of it meanwhile, while that still
// holds. Everything a user sees happens at the turns, on the sweep's own
// thread; what runs ahead of them is listing, entering directories and
// inspecting, which changes nothing.
//
// Ahead of the turn in hand, up to the platform's LookAhead().Entries are
// listed: at least 128 as the sweep goes, more while the file in hand waits
// for a slow inspection. Directories are entered and left as they come; one
// entered ahead is checked at its turn to be still the entry its parent
// lists (a directory moved away meanwhile stops the run, as it would have
// when opened at that turn). Where no helper thread can be had, or while the
// sweep asks questions (an answer may take any time), nothing is listed or
// inspected ahead: the sweep is the plain one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "sweep/handover.h"
#include "sweep/walk.h"

namespace kerv {

// What the sweep does at one turn.
struct TTurn {
  enum TKind {
    File,     // deal with a file
    Failure,  // the walk failed here: stop the run with Status
    End,      // every entry was dealt with
  };
  TKind Kind = End;
  TFsStatus Status;
  // A file: the listing it is acted on through, its entry, and the path of
  // its directory as printed.
  TDirListing* Dir = nullptr;
  const TDirEntry* Entry = nullptr;
  const std::shared_ptr<const TPathNode>* Path = nullptr;
  // What was found of it ahead: only for this very entry, and only when the
  // inspection succeeded and is fresh. None: the sweep inspects it now.
  std::optional<TFileInfo> Found;
};

class TLookAhead {
public:
  // What the sweep wants of an entry the walk gives.
  enum class TChoice { PassOver, File, Enter };
  using TChoose = std::function<TChoice(const TDirEntry&)>;

  // Over Walk, opened; Asking: whether questions are asked from the start.
  // Its end stops the helpers without waiting for them.
  TLookAhead(TPlatform& Os, TWalk& Walk, TChoose Choose, bool Asking);
  TLookAhead(const TLookAhead&) = delete;
  TLookAhead& operator=(const TLookAhead&) = delete;

  // The next turn. What it refers to stays valid until the next call.
  const TTurn& Next();
  // No more questions are asked (the answer X): listing ahead may start.
  void StopAsking() { Asking = false; }

private:
  // What a job of the ring is at its turn, beside what helpers read of it.
  struct TMeta {
    TTurn::TKind Kind = TTurn::File;
    bool DirectoryTurn = false;  // a directory entered ahead, to check at its turn
    TDirIdentity Entered;        // what it was then
    TFsStatus Status;            // a failure
    std::shared_ptr<const TPathNode> Path;
  };

  // No helper: each entry straight from the walk at its turn, through the
  // walk's own listing and path, nothing copied or kept.
  const TTurn& NextPlain();
  const TTurn& Fail(const TFsStatus& Status);

  std::size_t Waiting() const { return static_cast<std::size_t>(Ring.Published() - Head); }
  // How many may wait now: one while questions are asked (none listed
  // ahead of the file asked about), the window's size otherwise.
  std::size_t Room() const;
  // One step of the walk ahead; false when nothing more may be listed now.
  bool ListOne();
  bool Enter(const TDirEntry& Entry);
  bool Leave();
  TMeta& Publish(TTurn::TKind Kind);
  bool PublishFile(const TDirEntry& Entry);
  bool PublishFailure(const TFsStatus& Status);
  // The turn of the job at Head, taken from the ring.
  bool TakeTurn();
  // Lets go of the job at Head, its turn done.
  void Done();

  TWalk& Walk;
  TChoose Choose;
  THandOver Ring;
  std::vector<TMeta> Metas;  // beside the ring's jobs, by the same numbers
  std::size_t Window;        // how many may wait, when nothing is asked
  std::size_t Steady;        // how many are kept waiting as the sweep goes
  std::chrono::microseconds FreshFor;
  bool Asking;
  std::uint64_t Head = 0;  // the job whose turn is next, or in hand
  bool InHand = false;     // Turn is the job at Head
  bool Ended = false;      // the walk is over, or has failed
  // A step the walk could not take for want of a handle: it is taken again
  // once the files that hold listings open are dealt with.
  enum class TBlocked { None, Enter, Leave } Blocked = TBlocked::None;
  TDirEntry BlockedEntry;
  TDirEntry PlainEntry;  // the file in hand on the plain path
  std::string BlockedName;
  std::wstring BlockedWideName;
  TTurn Turn;
};

}  // namespace kerv
