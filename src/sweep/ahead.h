// The entries the sweep has listed ahead of itself, and the inspections of
// the files among them, which helper threads make meanwhile, so that they
// (a system call each, and with a cold cache a read of the disk) overlap
// the walk and one another. A helper only fills in what it found; it never
// removes, writes or decides anything, and the sweep uses what it found
// only for the very file it asked about, at that file's turn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kerv {

class TAheadWindow {
public:
  // An entry listed and not yet dealt with: a selected file, a
  // subdirectory to enter, or a failure of the walk met at its place, with
  // its names kept, and the file's inspection.
  struct TSlot {
    TDirEntry Entry;  // its names point into Name and WideName
    std::string Name;
    std::wstring WideName;
    std::uint64_t Directory = 0;  // which one it was listed in, as the sweep counts them
    TFsStatus WalkFailure;
    // The listing to inspect the file in; none: nothing to inspect ahead.
    const TDirListing* Dir = nullptr;
    TFileInfo Info;
    TFsStatus Status;

  private:
    friend class TAheadWindow;
    std::chrono::steady_clock::time_point MadeAt;
    // The number of the job whose inspection is made here, plus one.
    std::atomic<std::uint64_t> Made{0};
  };

  // How many entries the window holds at most, how many helpers to start
  // (at the first entry to inspect), and how long an inspection holds. With
  // no helpers, and where none can be started, each inspection is made at
  // once, as its entry is pushed.
  TAheadWindow(TPlatform& Os, const TPlatform::TLookAhead& Ahead);
  ~TAheadWindow() { Stop(); }
  TAheadWindow(const TAheadWindow&) = delete;
  TAheadWindow& operator=(const TAheadWindow&) = delete;

  std::size_t Size() const { return static_cast<std::size_t>(Tail - Head); }
  std::size_t Capacity() const { return Slots.size(); }
  bool Empty() const { return Tail == Head; }

  // The place after the last entry: filled in (Entry and its names, Dir),
  // then made an entry by Push. Not while the window is full.
  TSlot& Back() { return At(Tail); }
  void Push();

  // The first entry, until Pop.
  TSlot& Front() { return At(Head); }
  // Whether the first entry's inspection is not made yet: Collect would
  // wait for it, or take it back.
  bool FrontPending() const;
  // True with the first entry's Info and Status set when it was inspected
  // ahead, no longer ago than the inspections hold. False when nothing was
  // to be inspected, no helper had started on it yet (it is taken back), or
  // the inspection is too old: the caller inspects the file now. Waits for
  // a helper that is on it.
  bool Collect();
  void Pop();

  // Takes back every entry not started, waits for those being inspected
  // (one system call each at most) and ends the helpers.
  void Stop();

private:
  // The slot of the job numbered Job.
  TSlot& At(std::uint64_t Job) { return Slots[static_cast<std::size_t>(Job % Slots.size())]; }
  const TSlot& At(std::uint64_t Job) const { return Slots[static_cast<std::size_t>(Job % Slots.size())]; }
  // Makes sure no helper is on the first entry, or will be.
  bool Settle();
  // Takes the next entry no one has taken, and inspects it; false if none.
  bool MakeOne();
  static void Inspect(TSlot& Slot);
  void Start();
  void Help();

  TPlatform& Os;
  std::vector<TSlot> Slots;
  unsigned Wanted;
  std::chrono::microseconds FreshFor;
  std::vector<std::thread> Helpers;
  bool Started = false;

  // The sweep's side: the entries from Head to Tail are in the window.
  std::uint64_t Head = 0;
  std::uint64_t Tail = 0;
  bool FrontSettled = false;
  bool FrontInspected = false;

  // Shared: helpers take the entries from Claimed up to Published, in
  // order; the sweep takes the first entry itself if no helper has.
  std::atomic<std::uint64_t> Published{0};
  std::atomic<std::uint64_t> Claimed{0};
  std::atomic<bool> Ending{false};
  std::atomic<unsigned> Sleeping{0};
  std::atomic<bool> Waking{false};  // a wake is on its way to the helpers
  std::atomic<std::uint64_t> Awaited{0};  // the job the sweep waits for, plus one
  std::mutex Lock;  // for sleeping only
  std::condition_variable WorkCame;
  std::condition_variable JobMade;
};

}  // namespace kerv
