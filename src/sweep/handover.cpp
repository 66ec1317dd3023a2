#include "sweep/handover.h"

#include <algorithm>
#include <thread>

namespace kerv {

namespace {

// How an idle helper waits for work: a few quick looks, then sleeps that
// grow from 50 microseconds to 5 milliseconds. Work that comes while it
// sleeps is not lost, only taken later (the sweep makes what nobody has
// started); a long wait (a question, a stalled pipe) costs a few hundred
// wake-ups a second at most. The quick looks are few: a helper that has
// caught up with the sweep finds one job at a time, and looking for each
// would keep a processor busy that the sweep's own system calls could use;
// asleep, it lets the jobs gather, and the ones listed ahead of the sweep
// are more than it takes to wake.
class TBackoff {
public:
  void Reset() { Looks = 0; }
  void Pause() {
    if (++Looks < 4) {
      std::this_thread::yield();
      return;
    }
    const int Doublings = std::min(Looks - 4, 7);
    std::this_thread::sleep_for(std::chrono::microseconds(50) * (1 << Doublings));
  }

private:
  int Looks = 0;
};

}  // namespace

THandOver::THandOver(TPlatform& Os, std::size_t Slots, unsigned Threads)
    : Shared(std::make_shared<TShared>(std::max<std::size_t>(1, Slots))) {
  for (unsigned I = 0; I < Threads; ++I) {
    // Each helper holds a share of the state: it lives as long as any of
    // them, whenever the sweep lets it go.
    std::thread Helper = Os.StartHelper([Shared = Shared] { Shared->Help(); });
    if (!Helper.joinable()) break;
    Helper.detach();
    ++Started;
  }
}

THandOver::~THandOver() { Stop(InHand); }

THandOver::TJob& THandOver::Next() { return Shared->At(Published()).Job; }

void THandOver::Publish() { Shared->Published.fetch_add(1, std::memory_order_release); }

void THandOver::Stop(std::uint64_t From) {
  Shared->Stopping.store(true, std::memory_order_release);
  // Nothing more is started: the rest is claimed here, and never made.
  std::uint64_t Next = Shared->Claimed.load(std::memory_order_acquire);
  const std::uint64_t Last = Shared->Published.load(std::memory_order_acquire);
  while (Next < Last && !Shared->Claimed.compare_exchange_weak(Next, Last, std::memory_order_acq_rel)) {
  }
  // The jobs no helper is inside let their listings go now; one that a
  // helper is inspecting keeps its own until that helper lets go.
  for (std::uint64_t Job = From; Job < Last; ++Job) {
    TSlot& Slot = Shared->At(Job);
    if (Job >= Next || Slot.Made.load(std::memory_order_acquire) == Job + 1) Slot.Job.Dir.reset();
  }
}

bool THandOver::TShared::MakeOne() {
  std::uint64_t Job = Claimed.load(std::memory_order_acquire);
  do {
    if (Job >= Published.load(std::memory_order_acquire)) return false;
  } while (!Claimed.compare_exchange_weak(Job, Job + 1, std::memory_order_acq_rel));
  TSlot& Slot = At(Job);
  if (Slot.Job.Inspect) {
    // Cleared first: a failed inspection leaves nothing of the last file's.
    Slot.Found = TInspection{};
    Slot.Found.Status = Slot.Job.Dir->InspectChild(Slot.Job.Entry, Slot.Found.Info);
    Slot.Found.MadeAt = std::chrono::steady_clock::now();
  }
  Slot.Made.store(Job + 1, std::memory_order_release);
  return true;
}

void THandOver::Await(const TSlot& Slot, std::uint64_t Job) {
  for (TBackoff Looks; Slot.Made.load(std::memory_order_acquire) != Job + 1;) Looks.Pause();
}

void THandOver::TShared::Help() {
  for (TBackoff Idle; !Stopping.load(std::memory_order_acquire);) {
    if (MakeOne())
      Idle.Reset();
    else
      Idle.Pause();
  }
}

}  // namespace kerv
