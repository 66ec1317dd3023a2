#include "sweep/ahead.h"

#include <utility>

namespace kerv {

namespace {

// How often a thread looks again before it sleeps: a few microseconds'
// worth, about what a sleep and a wake cost. Longer gained nothing here and
// burnt more processor time.
constexpr int WaitSpins = 2000;
// Helpers asleep are woken once this many entries wait for them: a wake
// costs more than an inspection with a warm cache.
constexpr std::uint64_t WakeBacklog = 8;

}  // namespace

TAheadWindow::TAheadWindow(TPlatform& Os, const TPlatform::TLookAhead& Ahead)
    : Os(Os), Slots(Ahead.Entries > 0 ? Ahead.Entries : 1), Wanted(Ahead.Threads), FreshFor(Ahead.FreshFor) {}

void TAheadWindow::Push() {
  const std::uint64_t Job = Tail++;
  TSlot& Slot = At(Job);
  if (Slot.Dir && Wanted > 0 && !Started) Start();
  if (Wanted == 0) {
    // No helpers: made now, by the sweep. Entries pushed before the
    // helpers were found missing are not passed over: Settle takes them.
    if (Slot.Dir) Inspect(Slot);
    Slot.Made.store(Job + 1, std::memory_order_relaxed);
    Published.store(Job + 1, std::memory_order_relaxed);
    return;
  }
  // The slot's contents are published by this store.
  Published.store(Job + 1, std::memory_order_seq_cst);
  // One wake at a time: a helper takes a while to come, and each call to
  // wake it costs the sweep a system call.
  if (Sleeping.load(std::memory_order_seq_cst) > 0 && !Waking.load(std::memory_order_relaxed) &&
      Job + 1 - Claimed.load(std::memory_order_relaxed) >= WakeBacklog && !Waking.exchange(true)) {
    std::lock_guard Guard(Lock);
    WorkCame.notify_all();
  }
}

bool TAheadWindow::FrontPending() const {
  const TSlot& Slot = At(Head);
  return Slot.Dir && !FrontSettled && Slot.Made.load(std::memory_order_relaxed) != Head + 1;
}

bool TAheadWindow::Settle() {
  if (FrontSettled) return FrontInspected;
  FrontSettled = true;
  TSlot& Slot = Front();
  const std::uint64_t Job = Head;
  if (Slot.Made.load(std::memory_order_acquire) == Job + 1) return FrontInspected = Slot.Dir != nullptr;
  // Not started: the sweep takes it, and no helper will.
  std::uint64_t Next = Job;
  if (Claimed.compare_exchange_strong(Next, Job + 1, std::memory_order_acq_rel)) return FrontInspected = false;
  // A helper is on it, one system call away. Meanwhile the sweep makes
  // later inspections itself, rather than wait idle.
  for (int Idle = 0; Slot.Made.load(std::memory_order_acquire) != Job + 1;) {
    if (MakeOne()) continue;
    if (++Idle < WaitSpins) continue;
    Awaited.store(Job + 1, std::memory_order_seq_cst);
    {
      std::unique_lock Guard(Lock);
      JobMade.wait(Guard, [&] { return Slot.Made.load(std::memory_order_seq_cst) == Job + 1; });
    }
    Awaited.store(0, std::memory_order_relaxed);
  }
  return FrontInspected = Slot.Dir != nullptr;
}

bool TAheadWindow::Collect() {
  return Settle() && std::chrono::steady_clock::now() - Front().MadeAt <= FreshFor;
}

void TAheadWindow::Inspect(TSlot& Slot) {
  Slot.Status = Slot.Dir->InspectChild(Slot.Entry, Slot.Info);
  Slot.MadeAt = std::chrono::steady_clock::now();
}

void TAheadWindow::Pop() {
  Settle();
  ++Head;
  FrontSettled = FrontInspected = false;
}

void TAheadWindow::Stop() {
  Ending.store(true, std::memory_order_seq_cst);
  // Everything not started is the sweep's now.
  std::uint64_t Next = Claimed.load(std::memory_order_acquire);
  const std::uint64_t Last = Published.load(std::memory_order_acquire);
  while (Next < Last && !Claimed.compare_exchange_weak(Next, Last, std::memory_order_acq_rel)) {
  }
  {
    std::lock_guard Guard(Lock);
    WorkCame.notify_all();
  }
  for (std::thread& Helper : Helpers) Helper.join();
  Helpers.clear();
}

void TAheadWindow::Start() {
  Started = true;
  for (unsigned I = 0; I < Wanted; ++I) {
    std::thread Helper = Os.StartHelper([this] { Help(); });
    if (!Helper.joinable()) break;
    Helpers.push_back(std::move(Helper));
  }
  // Fewer helpers than asked for still help; with none, the sweep makes
  // each inspection itself as it lists the file.
  if (Helpers.empty()) Wanted = 0;
}

bool TAheadWindow::MakeOne() {
  std::uint64_t Job = Claimed.load(std::memory_order_acquire);
  do {
    if (Job >= Published.load(std::memory_order_acquire)) return false;
  } while (!Claimed.compare_exchange_weak(Job, Job + 1, std::memory_order_acq_rel));
  TSlot& Slot = At(Job);
  if (Slot.Dir) Inspect(Slot);
  Slot.Made.store(Job + 1, std::memory_order_seq_cst);
  if (Awaited.load(std::memory_order_seq_cst) == Job + 1) {
    std::lock_guard Guard(Lock);
    JobMade.notify_one();
  }
  return true;
}

void TAheadWindow::Help() {
  for (int Idle = 0; !Ending.load(std::memory_order_relaxed);) {
    if (MakeOne()) {
      Idle = 0;
      continue;
    }
    if (++Idle < WaitSpins) continue;
    Idle = 0;
    std::unique_lock Guard(Lock);
    Sleeping.fetch_add(1, std::memory_order_seq_cst);
    while (!Ending.load(std::memory_order_seq_cst) &&
           Claimed.load(std::memory_order_seq_cst) >= Published.load(std::memory_order_seq_cst)) {
      // Under the lock: a wake sent from here on finds this helper waiting.
      Waking.store(false, std::memory_order_relaxed);
      WorkCame.wait(Guard);
    }
    Sleeping.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace kerv
