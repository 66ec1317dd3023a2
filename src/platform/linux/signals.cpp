// The signals that may end the process, the hold that keeps them from
// falling between a removal and its line, and the batch timer. Linux calls
// only; nothing here decides what is deleted.
//
// Everything a signal handler touches is in output_state.h, but for the
// terminal's mode (terminal.cpp), which a handler puts back through
// RestoreTerminal. The main program changes the output buffer only inside a
// hold; a handler that finds a hold in force leaves a note and returns, and
// the end of the hold acts on the note. So a handler always finds the
// buffer whole, and no signal ever falls between a removal and its line.
//
// Every signal whose default action ends the process is held back the same
// way, and then ends it by that very signal once the lines are written, the
// terminal and the reserved room restored. A signal that was ignored when
// the program started stays ignored. Faults take their handler on a stack of
// their own, so that one that comes of an overflowed stack still puts the
// terminal back.

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/linux/linux.h"
#include "platform/linux/output_state.h"

namespace kerv::os {

using namespace out;

namespace {

constexpr char BreakMessage[] = "Ctrl-Break pressed! Program aborted";

// A batch of lines waits at most this long, so that a program reading them
// through a pipe still sees them as they come.
constexpr long BatchDelayNanoseconds = 100'000'000;
// The batch timer: a POSIX timer, so that its SIGALRM is told from one that
// another process sends (which ends the run) and from an alarm set before
// the program started (which is not inherited as a POSIX timer is not).
timer_t BatchTimer;
bool BatchTimerMade = false;
bool AlarmHandlerSet = false;
volatile sig_atomic_t AlarmIgnored = 0;  // SIGALRM was ignored when the program started

// The ending signals that were not blocked when the handlers were set. A
// handler is entered with every signal blocked but the faults, so that a
// second ending signal that comes before the first handler has set its
// state cannot be taken first, as a first. Once its state is set, and what
// standard output takes without waiting is written, the handler lets them
// in again: a second one then ends the process at once, and what it cuts
// short (the lines left, the message) is only what did not go without
// waiting. One that whoever started us blocked stays blocked. Made once,
// before any handler.
sigset_t EndingSet;
bool EndingSetMade = false;

// Async-signal-safe.
void KeepEndingSignalsOut() { ::pthread_sigmask(SIG_BLOCK, &EndingSet, nullptr); }
void LetEndingSignalsIn() { ::pthread_sigmask(SIG_UNBLOCK, &EndingSet, nullptr); }

// Whether standard error takes a short message now, without waiting: a pipe
// that nobody reads must not hold up a process that is told to end.
// Async-signal-safe.
bool ErrorTakesMessageNow() {
  pollfd Wait{STDERR_FILENO, POLLOUT, 0};
  return ::poll(&Wait, 1, 0) == 1 && (Wait.revents & POLLOUT);
}

// Ends the process by Signal's default action, so that its parent sees the
// signal. Async-signal-safe.
[[noreturn]] void TakeDefaultAction(int Signal) {
  ::signal(Signal, SIG_DFL);
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, Signal);
  ::sigprocmask(SIG_UNBLOCK, &Set, nullptr);
  ::raise(Signal);
  ::_exit(128 + Signal);
}

// Ends the process for Signal. Ctrl-C and Ctrl-\ are the console's two
// interrupt keys: the message and status 2. Every other signal takes its
// default action. Async-signal-safe.
[[noreturn]] void EndProcess(int Signal, bool MayWait) {
  if (Signal == SIGINT || Signal == SIGQUIT) {
    if (MayWait || ErrorTakesMessageNow()) WriteErrBytes(BreakMessage, sizeof BreakMessage - 1);
    ::_exit(2);
  }
  TakeDefaultAction(Signal);
}

}  // namespace

// Ends the process for Signal, after writing what is held for standard
// output. Async-signal-safe.
[[noreturn]] void TakeSignal(int Signal) {
  // From a handler the other ending signals are out already; from the main
  // program (at the end of a hold, or for Ctrl-Break read as a key), they
  // are kept out here.
  KeepEndingSignalsOut();
  // From here on a second signal ends the process at once, once it is let
  // in: the writes after that may wait for a reader that never comes.
  PendingSignal = Signal;
  HoldDepth = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  RestoreTerminal();
  FlushWhatGoesNow();
  LetEndingSignalsIn();
  FlushBuffer();
  WriteLost();
  ReleaseReservation();
  EndProcess(Signal, true);
}

namespace {

// A second ending signal while the first waits for a line that cannot be
// written yet: the process ends now, writing nothing that might wait.
// Async-signal-safe.
[[noreturn]] void TakeSignalNow(int Signal) {
  RestoreTerminal();
  ReleaseReservation();
  EndProcess(Signal, false);
}

}  // namespace

// The main program's side of the hold; a handler that finds one in force
// leaves a note, which Unhold acts on. Both async-signal-safe.
void Hold() {
  HoldDepth = HoldDepth + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Unhold() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  HoldDepth = HoldDepth - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (HoldDepth != 0) return;
  if (FlushDue) {
    FlushDue = 0;
    Hold();
    FlushBuffer();
    Unhold();
  }
  if (const int Signal = PendingSignal) TakeSignal(Signal);
}

namespace {

// The handler of the ending signals. Async-signal-safe.
extern "C" void OnEndingSignal(int Signal) {
  if (PendingSignal != 0) TakeSignalNow(Signal);
  if (HoldDepth != 0) {
    PendingSignal = Signal;
    return;
  }
  TakeSignal(Signal);
}

// Held lines are written at most a batch delay late. Async-signal-safe.
void OnBatchTimer() {
  if (HoldDepth != 0) {
    FlushDue = 1;
    return;
  }
  const int SavedErrno = errno;
  // A hold of its own: an ending signal that comes while the batch is being
  // written waits for it, like one that comes during any other write; and
  // one that comes while that write waits gets through.
  Hold();
  FlushWhatGoesNow();
  LetEndingSignalsIn();
  FlushBuffer();
  Unhold();
  errno = SavedErrno;
}

// SIGALRM: the batch timer's, or one that ends the run like any other.
// Async-signal-safe.
extern "C" void OnAlarm(int Signal, siginfo_t* Info, void*) {
  if (Info && Info->si_code == SI_TIMER && Info->si_value.sival_ptr == &BatchTimer) {
    OnBatchTimer();
  } else if (!AlarmIgnored) {
    OnEndingSignal(Signal);
  }
}

// A fault (a bad address, an illegal instruction): nothing the program holds
// can be trusted any more, so only the terminal is put back before the
// default action. Async-signal-safe.
extern "C" void OnFault(int Signal) {
  RestoreTerminal();
  TakeDefaultAction(Signal);
}

// The signals whose default action ends the process, besides the faults and
// the real-time signals (SIGRTMIN to SIGRTMAX): each waits for the line in
// hand, like an interrupt. SIGABRT too: raised by the program itself inside
// a hold it ends the process as a fault would (the C library takes the
// default action once the handler returns); outside one, or sent by another
// process, the lines are written first.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                                 SIGSTKFLT,
#endif
                                 SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Calls Visit for each ending signal. Not signal-safe: the main program's.
template <typename TVisit>
void ForEachEndingSignal(TVisit Visit) {
  for (const int Signal : EndingSignals) Visit(Signal);
  for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal) Visit(Signal);
}

// What a handler blocks on entry: every signal but the faults, which must
// still reach their own handler. Not signal-safe: the main program's.
void BlockAllButFaults(sigset_t& Mask) {
  sigfillset(&Mask);
  for (const int Signal : FaultSignals) sigdelset(&Mask, Signal);
}

// Not signal-safe: the main program's, before it sets a handler.
void MakeEndingSet() {
  if (EndingSetMade) return;
  EndingSetMade = true;
  sigset_t Blocked;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &Blocked);
  sigemptyset(&EndingSet);
  ForEachEndingSignal([&](int Signal) {
    if (!sigismember(&Blocked, Signal)) sigaddset(&EndingSet, Signal);
  });
}

// What each signal did before the program replaced it, to be put back.
struct sigaction SavedActions[NSIG];
bool Replaced[NSIG];

// Not signal-safe: the main program's.
void Replace(int Signal, const struct sigaction& Action) {
  if (!Replaced[Signal]) Replaced[Signal] = ::sigaction(Signal, &Action, &SavedActions[Signal]) == 0;
  else ::sigaction(Signal, &Action, nullptr);
}

// Whether Signal was ignored when the program started. Not signal-safe.
bool StartedIgnored(int Signal) {
  struct sigaction Now;
  return ::sigaction(Signal, nullptr, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) && Now.sa_handler == SIG_IGN;
}

// SIGALRM's handler, set for the batch timer even where the signal was
// ignored: one that the timer did not send is then ignored still.
// Not signal-safe: the main program's.
void SetAlarmHandler() {
  if (AlarmHandlerSet) return;
  AlarmHandlerSet = true;
  AlarmIgnored = StartedIgnored(SIGALRM);
  MakeEndingSet();
  struct sigaction Action {};
  Action.sa_sigaction = OnAlarm;
  Action.sa_flags = SA_SIGINFO | SA_RESTART;
  BlockAllButFaults(Action.sa_mask);
  Replace(SIGALRM, Action);
}

// A stack for the fault handler, set up once: a fault of an overflowed
// stack finds no room on it. Not signal-safe: the main program's.
void SetUpFaultStack() {
  static std::unique_ptr<char[]> Stack;
  if (Stack) return;
  const std::size_t Size = std::max<std::size_t>(SIGSTKSZ, 64 * 1024);
  Stack = std::make_unique<char[]>(Size);
  stack_t Alternate{};
  Alternate.ss_sp = Stack.get();
  Alternate.ss_size = Size;
  if (::sigaltstack(&Alternate, nullptr) != 0) Stack.reset();
}

}  // namespace

namespace out {

bool ArmBatchTimer() {
  SetAlarmHandler();
  if (!BatchTimerMade) {
    sigevent Event{};
    Event.sigev_notify = SIGEV_SIGNAL;
    Event.sigev_signo = SIGALRM;
    Event.sigev_value.sival_ptr = &BatchTimer;
    if (::timer_create(CLOCK_MONOTONIC, &Event, &BatchTimer) != 0) return false;
    BatchTimerMade = true;
  }
  itimerspec Delay{};
  Delay.it_value.tv_nsec = BatchDelayNanoseconds;
  ::timer_settime(BatchTimer, 0, &Delay, nullptr);
  TimerArmed = 1;
  return true;
}


}  // namespace out

void InstallSignalHandlers() {
  // A closed pipe must be an error the sweep sees, not a silent death.
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  Replace(SIGPIPE, Ignore);

  // Every signal but the faults blocked on entry; the handler lets the
  // ending ones in again once it has set its state (EndingSet).
  MakeEndingSet();
  struct sigaction Ending {};
  Ending.sa_handler = OnEndingSignal;
  Ending.sa_flags = SA_RESTART;
  BlockAllButFaults(Ending.sa_mask);
  ForEachEndingSignal([&](int Signal) {
    // A signal ignored by whoever started us (nohup, trap '' USR1) stays
    // ignored; SIGALRM keeps it so in its own handler.
    if (Signal == SIGALRM)
      SetAlarmHandler();
    else if (!StartedIgnored(Signal))
      Replace(Signal, Ending);
  });

  SetUpFaultStack();
  struct sigaction Fault {};
  Fault.sa_handler = OnFault;
  Fault.sa_flags = SA_ONSTACK;
  sigfillset(&Fault.sa_mask);
  for (const int Signal : FaultSignals)
    if (!StartedIgnored(Signal)) Replace(Signal, Fault);
}

void RestoreSignalHandlers() {
  FlushAtExit();
  // The batch timer must not fire once SIGALRM has its old action back.
  if (BatchTimerMade) {
    const itimerspec Stop{};
    ::timer_settime(BatchTimer, 0, &Stop, nullptr);
  }
  for (int Signal = 1; Signal < NSIG; ++Signal)
    if (Replaced[Signal]) {
      ::sigaction(Signal, &SavedActions[Signal], nullptr);
      Replaced[Signal] = false;
    }
  AlarmHandlerSet = false;
}

}  // namespace kerv::os
