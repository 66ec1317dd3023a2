// How helper threads hand inspections over to the sweep: the whole protocol
// in one place, with the argument that it is right.
//
// Jobs are numbered from 0 in the order the sweep publishes them, and each
// lives in a ring of slots, job N in slot N % size. The sweep fills a slot,
// then publishes it (Published = N + 1, a release). Whoever makes a job
// claims it first, the next one in order, by a compare-and-swap of Claimed
// from N to N + 1: so each job is claimed by exactly one thread, helper or
// sweep. The claimer clears the slot's result, inspects, stores the result
// and marks it made (Made = N + 1, a release). At a job's turn the sweep,
// the only consumer, finds it made (an acquire: the result is whole), or
// claims it itself (nobody had: it inspects at the file's turn), or looks
// at the slot's Made until it is (a helper has it). A slot is filled again
// only once the sweep has taken its job, which it does only after the job
// was made or claimed by itself: by then no other thread touches the slot.
//
// Whoever waits, the sweep for a job in a helper's hands or a helper for
// work, looks again and again, sleeping a little longer each time: no
// wake-up has to be sent, so none can be lost (std::atomic's wait, which
// would send one, lost them where the system gives no futex). Stopping is a
// value they look at. A stop claims every job not started and returns at
// once: a helper inside a slow system call (a dead network mount) is not
// waited for. Helpers hold a share of this state and of the listing they
// inspect in, so whatever they touch lives until they let it go.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kerv {

// What an inspection found, and when.
struct TInspection {
  TFsStatus Status;
  TFileInfo Info;
  std::chrono::steady_clock::time_point MadeAt;
};

class THandOver {
public:
  // One job: an entry the sweep is to deal with in its turn, and, where
  // Inspect, a file to inspect in Dir ahead of that turn. The claimer reads
  // it; the sweep, which fills it, reads it again at its turn.
  struct TJob {
    std::shared_ptr<TDirListing> Dir;
    bool Inspect = false;
    TDirEntry Entry;  // its names point into Name and WideName
    std::string Name;
    std::wstring WideName;
  };

  // Slots: how many jobs may be published and not yet taken. Threads: how
  // many helpers to start; Helpers() tells how many could be.
  THandOver(TPlatform& Os, std::size_t Slots, unsigned Threads);
  // Every job not started is the sweep's, and helpers end as soon as they
  // look: returns at once, without waiting for a helper inside a call.
  ~THandOver();
  THandOver(const THandOver&) = delete;
  THandOver& operator=(const THandOver&) = delete;

  unsigned Helpers() const { return Started; }
  std::size_t Capacity() const { return Shared->Slots.size(); }

  // The job to publish next, numbered Published(), to be filled in. Only
  // while fewer than Capacity() jobs are published and not taken.
  TJob& Next();
  void Publish();
  std::uint64_t Published() const { return Shared->Published.load(std::memory_order_relaxed); }
  // A job published and not taken yet, to read at its turn.
  TJob& Job(std::uint64_t Number) { return Shared->At(Number).Job; }

  // Takes job number Job at its turn, every job before it taken: what a
  // helper found, however old; none when no helper had started on it (the
  // caller inspects now, if it has to, and no helper ever will) or there
  // was nothing to inspect. While a helper is on it, Meanwhile is called
  // until it returns false (the caller's own work: later jobs made, more
  // listed), then the caller sleeps until the answer comes.
  template <typename TMeanwhile>
  std::optional<TInspection> Take(std::uint64_t Job, TMeanwhile Meanwhile);
  // Makes the next job nobody has claimed, on the caller's thread: false
  // when there is none.
  bool MakeOne() { return Shared->MakeOne(); }

private:
  // Waits until the helper inside job Job has made it.
  struct TSlot;
  static void Await(const TSlot& Slot, std::uint64_t Job);
  // Every job not started is the sweep's now, and helpers end as soon as
  // they look: returns at once. The jobs from From on, the sweep done with
  // those before, let their listings go, but for one a helper is inside.
  void Stop(std::uint64_t From);

  struct TSlot {
    TJob Job;
    TInspection Found;
    std::atomic<std::uint64_t> Made{0};  // the number of the job whose result is here, plus one
  };
  struct TShared {
    explicit TShared(std::size_t Slots) : Slots(Slots) {}
    TSlot& At(std::uint64_t Job) { return Slots[static_cast<std::size_t>(Job % Slots.size())]; }
    bool MakeOne();
    void Help();

    std::vector<TSlot> Slots;
    // Each in a cache line of its own: the sweep writes Published, every
    // claimer Claimed, and helpers read Stopping at each look.
    alignas(64) std::atomic<std::uint64_t> Published{0};
    alignas(64) std::atomic<std::uint64_t> Claimed{0};
    alignas(64) std::atomic<bool> Stopping{false};
  };

  std::shared_ptr<TShared> Shared;
  unsigned Started = 0;
  std::uint64_t InHand = 0;  // the job taken last: the sweep is done with those before
};

template <typename TMeanwhile>
std::optional<TInspection> THandOver::Take(std::uint64_t Job, TMeanwhile Meanwhile) {
  InHand = Job;
  TSlot& Slot = Shared->At(Job);
  std::uint64_t Made = Slot.Made.load(std::memory_order_acquire);
  if (Made != Job + 1) {
    // Nobody has it: the sweep's now. Its result would be its own, made
    // at the file's turn, so it is made there, not here.
    std::uint64_t Next = Job;
    if (Shared->Claimed.compare_exchange_strong(Next, Job + 1, std::memory_order_acq_rel)) return std::nullopt;
    while ((Made = Slot.Made.load(std::memory_order_acquire)) != Job + 1 && Meanwhile()) {
    }
    if (Made != Job + 1) Await(Slot, Job);
  }
  if (!Slot.Job.Inspect) return std::nullopt;
  return Slot.Found;
}

}  // namespace kerv
