// Standard output, standard error and the signals that may end the process.
// Linux calls only; nothing here decides what is deleted.
//
// Everything a signal handler touches lives here, but for the terminal's
// mode (terminal.cpp), which a handler puts back through RestoreTerminal.
// The main program changes the output buffer only inside a hold; a handler
// that finds a hold in force leaves a note and returns, and the end of the
// hold acts on the note. So a handler always finds the buffer whole, and no
// signal ever falls between a removal and its report line.
//
// Lines are the user's record of what is gone, so none may be lost once its
// file is: on a regular file, room for the lines held back is reserved on
// the disk before the files they name are removed, ahead of where the
// next byte lands as the kernel says it, with room to spare for another
// run's held lines where the open file is shared ("{ a & b; } > log");
// where nothing can be reserved, where the file is appended to, or once
// another writer is seen to share it, each line is written before the next
// removal; a pipe or socket whose reader has gone is found before each
// removal, and on a socket each line is written at once; and bytes that a
// failed write leaves over go to standard error, before the message that
// reports the failure.
//
// Every signal whose default action ends the process is held back the same
// way, and then ends it by that very signal once the lines are written, the
// terminal and the reserved room restored. A signal that was ignored when
// the program started stays ignored.

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux.h"

namespace kerv::os {

namespace {

// What a handler shares with the main program is a lock-free std::atomic or
// a volatile sig_atomic_t: a handler reads it whole, whatever instruction it
// interrupted. The buffer is the one exception, kept whole by the hold.
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::size_t OutCapacity = 64 * 1024;
char OutBuffer[OutCapacity];
std::atomic<std::size_t> OutLength = 0;
volatile sig_atomic_t OutErrno = 0;       // the first failed write's error
// What a failed write left unwritten, from the start of its line.
std::atomic<std::size_t> LostStart = 0;
std::atomic<std::size_t> LostLength = 0;
volatile sig_atomic_t HoldDepth = 0;
// An ending signal that waits for the end of a hold, or is being taken: a
// second one then ends the process at once.
volatile sig_atomic_t PendingSignal = 0;
volatile sig_atomic_t FlushDue = 0;       // the batch timer fired during a hold
volatile sig_atomic_t TimerArmed = 0;
volatile sig_atomic_t WroteOnce = 0;      // a write to standard output has succeeded

// How lines reach standard output.
enum TOutKind {
  Stream,        // a terminal (line by line), a pipe, a socket or a device (in batches)
  Reserving,     // a regular file: in batches, their room reserved ahead
  WriteThrough,  // a regular file that takes no reservation, or is appended to: line by line
};
TOutKind OutKind = Stream;
bool OutToTerminal = false;
// A pipe or a socket: a reader that has gone is looked for before each removal.
bool OutHasReader = false;
// A socket gets each line at once: a peer that has closed answers a write
// with a reset, so only a line written before the next removal shows it.
bool OutIsSocket = false;
// What says the reader of a socket has gone. Over a network a peer's close
// and its shutting down of its sending side look alike (a FIN), so either
// ends the run; a local socket tells a close apart (POLLHUP), and a reader
// that only shut down its sending side, as the systemd journal does for
// every service's output, is reading still.
short GoneEvents = POLLERR | POLLHUP;
// O_APPEND: every write lands at the end of the file, which other writers
// may share, so no room can be kept for us alone and nothing is ever cut.
volatile sig_atomic_t OutAppends = 0;
// A file written from its start whose open file another process shares
// (both started with one "> log"): its position moved between two of our
// writes. From then on it is treated as appended: nothing held, nothing
// reserved for us alone, nothing ever cut.
volatile sig_atomic_t OutShared = 0;
// Room beyond what the lines in hand need could not be had (a nearly full
// disk, the file-size limit near): nothing is held, each line is written
// before the next removal.
bool HoldNothing = false;
std::uint64_t FileSizeLimit = UINT64_MAX;  // RLIMIT_FSIZE, which a reservation does not check
// Where the next byte written to a regular file lands, while PositionKnown;
// a write to standard error may share the file, and makes it unknown.
std::atomic<std::uint64_t> OutPosition = 0;
volatile sig_atomic_t PositionKnown = 0;
// Room is reserved up to this offset; 0 when none was ever reserved.
std::atomic<std::uint64_t> ReservedEnd = 0;
// Kept beyond the lines in hand when room is reserved, so that another
// run sharing the open file, unseen until its first write, finds room for
// a whole batch of its own (a buffer) before ours: its batch moves where
// ours lands by at most that much.
constexpr std::uint64_t SharedSlack = OutCapacity;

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

// Writes Length bytes; Written says how many went when it fails.
// Async-signal-safe.
bool WriteAll(int Fd, const char* Data, std::size_t Length, int& Error, std::size_t& Written) {
  Written = 0;
  while (Written < Length) {
    const ssize_t Got = RetryOnEintr([&] { return ::write(Fd, Data + Written, Length - Written); });
    if (Got < 0) {
      Error = errno;
      return false;
    }
    Written += static_cast<std::size_t>(Got);
  }
  return true;
}

// Async-signal-safe.
void WriteErrBytes(const char* Data, std::size_t Length) {
  int Ignored = 0;
  std::size_t Written = 0;
  WriteAll(STDERR_FILENO, Data, Length, Ignored, Written);
}

// Where the unwritten part of Data starts when Written bytes went: at the
// start of the line it cuts, so that the line is found whole on one stream.
// Async-signal-safe.
std::size_t LineStart(const char* Data, std::size_t Written) {
  while (Written > 0 && Data[Written - 1] != '\n') --Written;
  return Written;
}

// Writes the buffer. Called inside a hold, or from a handler that found
// none; async-signal-safe.
void FlushBuffer() {
  const std::size_t Length = OutLength;
  OutLength = 0;
  TimerArmed = 0;
  if (Length == 0 || OutErrno != 0) return;
  int Error = 0;
  std::size_t Written = 0;
  if (WriteAll(STDOUT_FILENO, OutBuffer, Length, Error, Written)) {
    WroteOnce = 1;
    OutPosition += Length;
    return;
  }
  OutErrno = Error;
  LostStart = LineStart(OutBuffer, Written);
  LostLength = Length - LostStart;
}

// Lines that a failed write left over go to standard error. Async-signal-safe.
void WriteLost() {
  const std::size_t Length = LostLength;
  LostLength = 0;
  if (Length > 0) WriteErrBytes(OutBuffer + LostStart, Length);
}

// Gives back the room reserved past the end of the output file, so that it
// holds exactly the bytes written. An appended file never had any, and is
// never cut; nor is a file shared with another run, which may still write
// into the room. Async-signal-safe.
void ReleaseReservation() {
  if (ReservedEnd == 0 || OutAppends || OutShared) return;
  ReservedEnd = 0;
  struct stat St;
  if (::fstat(STDOUT_FILENO, &St) != 0 || !S_ISREG(St.st_mode)) return;
  // Bytes past our own end were written by someone else: the room stays
  // rather than cut them.
  const off_t At = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (At != St.st_size) return;
  // Another run that shares the open file has written since our last write
  // (the position moved): its room stays too.
  if (PositionKnown && static_cast<std::uint64_t>(At) != OutPosition) return;
  // Cutting a file to its own size frees the blocks allocated past its end.
  ::ftruncate(STDOUT_FILENO, St.st_size);
}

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
  // From here on a second signal ends the process at once: the writes below
  // may wait for a reader that never comes.
  PendingSignal = Signal;
  HoldDepth = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  RestoreTerminal();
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
  // written waits for it, like one that comes during any other write.
  Hold();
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

// The handlers block every other signal but the ending ones: a second
// ending signal must get through while a write waits for a reader. Not
// signal-safe: the main program's.
void BlockAllButEnding(sigset_t& Mask) {
  sigfillset(&Mask);
  ForEachEndingSignal([&](int Signal) { sigdelset(&Mask, Signal); });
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
  struct sigaction Action {};
  Action.sa_sigaction = OnAlarm;
  Action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  BlockAllButEnding(Action.sa_mask);
  Replace(SIGALRM, Action);
}

// Not signal-safe: the main program's, inside a hold. False when no timer
// can be had: the caller then writes at once.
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

// At the end of a run and at exit: lines still held are written, and the
// room reserved for them is given back. Not signal-safe: the main program's.
extern "C" void FlushAtExit() {
  Hold();
  FlushBuffer();
  WriteLost();
  ReleaseReservation();
  Unhold();
}

// Where the next byte written to standard output lands. Not signal-safe:
// the main program's, inside a hold.
bool QueryPosition(int& Error) {
  std::uint64_t Position;
  if (OutAppends) {
    struct stat St;
    if (::fstat(STDOUT_FILENO, &St) != 0) {
      Error = errno;
      return false;
    }
    Position = static_cast<std::uint64_t>(St.st_size);
  } else {
    const off_t At = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (At < 0) {
      Error = errno;
      return false;
    }
    Position = static_cast<std::uint64_t>(At);
  }
  OutPosition = Position;
  PositionKnown = 1;
  return true;
}

// Whether the reader of a pipe or socket has gone; then what is held is
// written, and fails, so that it goes to standard error. 0, or the errno
// value of the failure. Not signal-safe: the main program's, inside a hold.
int CheckReader() {
  // A pipe whose reader has gone reports POLLERR, a socket shut down both
  // ways POLLHUP, whatever was asked; a network peer's FIN only POLLRDHUP,
  // asked for.
  pollfd Out{STDOUT_FILENO, static_cast<short>(GoneEvents & POLLRDHUP), 0};
  if (RetryOnEintr([&] { return ::poll(&Out, 1, 0); }) != 1 || !(Out.revents & GoneEvents)) return 0;
  FlushBuffer();
  if (OutErrno == 0) OutErrno = EPIPE;
  return OutErrno;
}

// Whether the output file's disk has room for Length more bytes: 0, or
// ENOSPC. A file system that keeps no count of its blocks (ramfs) is given
// the benefit of the doubt. Another writer may still take the room first;
// then the line in hand goes to standard error. Not signal-safe: the main
// program's, inside a hold.
int CheckFreeSpace(std::size_t Length) {
  struct statfs Disk;
  if (::fstatfs(STDOUT_FILENO, &Disk) != 0 || Disk.f_blocks == 0) return 0;
  const auto Free = static_cast<std::uint64_t>(Disk.f_bavail) * static_cast<std::uint64_t>(Disk.f_bsize);
  return Free < Length ? ENOSPC : 0;
}

// Reserves [From, To) of the output file without changing its size: 0,
// or the errno value of the failure. Not signal-safe: the main program's.
int ReserveRange(std::uint64_t From, std::uint64_t To) {
  const int Done = RetryOnEintr([&] {
    return ::fallocate(STDOUT_FILENO, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(From), static_cast<off_t>(To - From));
  });
  return Done == 0 ? 0 : errno;
}

// Makes sure that Length more bytes after those held will be kept once
// written. Not signal-safe: the main program's, inside a hold.
int Reserve(std::size_t Length) {
  if (OutErrno != 0) return OutErrno;
  if (OutKind == Stream) return OutHasReader ? CheckReader() : 0;
  // Where the next byte lands, as the kernel says: another run that shares
  // the open file moves it with its writes, and room kept ahead of an old
  // position would be room for nobody. Asked at the first line of each
  // batch and whenever room is to be kept anew, not before every deletion:
  // a system call for each can cost a fifth of a sweep's time. In between,
  // the room kept still holds. While this run holds a batch, another run
  // that writes one batch moves the position by a buffer at most, which
  // the slack leaves room for; one that writes more knew where its own
  // lines went (nobody else wrote meanwhile), and kept the slack beyond
  // them, where ours then land.
  if (OutKind == Reserving && (!PositionKnown || OutLength == 0 || HoldNothing ||
                               OutPosition + OutLength + Length + SharedSlack > ReservedEnd)) {
    const off_t At = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (At < 0) return errno;
    if (PositionKnown && static_cast<std::uint64_t>(At) != OutPosition) {
      // Shared: what is held goes now, into the room kept ahead with the
      // slack, and every line from now on is written before the next
      // removal.
      OutShared = 1;
      OutKind = WriteThrough;
      PositionKnown = 0;
      FlushBuffer();
      if (OutErrno != 0) return OutErrno;
    } else {
      OutPosition = static_cast<std::uint64_t>(At);
      PositionKnown = 1;
    }
  }
  if (OutKind == WriteThrough) {
    // Nothing can be reserved here, and a line that the disk refuses after
    // its removal would go to standard error, which may be this very file
    // (">> log 2>&1"): a disk without room for it stops the run first.
    if (const int Error = CheckFreeSpace(OutLength + Length)) return Error;
    if (FileSizeLimit == UINT64_MAX) return 0;
    // Another writer may have moved the end of a file we append to, or
    // the position of one we share.
    if (OutAppends || OutShared) PositionKnown = 0;
  }
  int Error = 0;
  if (!PositionKnown && !QueryPosition(Error)) return Error;
  std::uint64_t Need = OutPosition + OutLength + Length;
  // The kernel would cut the write short there (SIGXFSZ, or EFBIG).
  if (Need > FileSizeLimit) return EFBIG;
  if (OutKind == WriteThrough) return 0;
  // Lines are held only with the slack kept as well.
  const std::uint64_t WithSlack = Need + SharedSlack;
  if (WithSlack <= ReservedEnd && WithSlack <= FileSizeLimit) {
    HoldNothing = false;
    return 0;
  }
  // A batch's worth more than is needed, so that a reservation is made
  // about once a batch; then the slack alone; then, where the disk or the
  // size limit leaves no more, only the line in hand, which is written at
  // once, after what is held.
  const auto NoRoomLeft = [](int Error) { return Error == ENOSPC || Error == EDQUOT; };
  const std::uint64_t Amortised = WithSlack + OutCapacity;
  for (const std::uint64_t Want : {Amortised, WithSlack}) {
    if (Want > FileSizeLimit) continue;
    Error = ReserveRange(OutPosition, Want);
    if (Error == 0) {
      ReservedEnd = Want;
      HoldNothing = false;
      return 0;
    }
    if (!NoRoomLeft(Error)) break;
  }
  if (Error == 0 || NoRoomLeft(Error)) {
    HoldNothing = true;
    FlushBuffer();
    if (OutErrno != 0) return OutErrno;
    Need = OutPosition + Length;
    if (Need <= ReservedEnd) return 0;
    if ((Error = ReserveRange(OutPosition, Need)) == 0) ReservedEnd = Need;
  }
  if (Error == EOPNOTSUPP || Error == ENOSYS) {
    // This file system reserves nothing: every line from now on is
    // written before the next removal.
    OutKind = WriteThrough;
    FlushBuffer();
    return OutErrno;
  }
  return Error;
}

}  // namespace

// ---------------------------------------------------------------------------
// What the platform offers: the main program's side, none of it called from
// a handler (not signal-safe), each inside a hold where it touches what a
// handler may.

void SetUpOutput() {
  OutToTerminal = ::isatty(STDOUT_FILENO) == 1;
  OutKind = Stream;
  OutHasReader = false;
  OutIsSocket = false;
  GoneEvents = POLLERR | POLLHUP;
  OutAppends = 0;
  OutShared = 0;
  HoldNothing = false;
  FileSizeLimit = UINT64_MAX;
  PositionKnown = 0;
  struct stat St;
  if (::fstat(STDOUT_FILENO, &St) != 0) {
    St.st_mode = 0;
    // No standard output at all (">&-"): no line could be kept, so the
    // first removal is refused with this error.
    if (errno == EBADF) OutErrno = EBADF;
  }
  if (S_ISREG(St.st_mode)) {
    const int Flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    OutAppends = Flags >= 0 && (Flags & O_APPEND);
    OutKind = OutAppends ? WriteThrough : Reserving;
    rlimit Limit;
    if (::getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY)
      FileSizeLimit = static_cast<std::uint64_t>(Limit.rlim_cur);
  } else if (S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode)) {
    OutHasReader = true;
    OutIsSocket = S_ISSOCK(St.st_mode);
    int Domain = AF_UNIX;
    socklen_t Size = sizeof Domain;
    if (OutIsSocket && (::getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_DOMAIN, &Domain, &Size) != 0 || Domain != AF_UNIX))
      GoneEvents = POLLERR | POLLHUP | POLLRDHUP;
  }
  std::atexit(FlushAtExit);
}

bool WriteOut(std::string_view Text) {
  Hold();
  if (OutErrno == 0) {
    if (OutLength + Text.size() > OutCapacity) FlushBuffer();
    if (Text.size() > OutCapacity) {
      int Error = 0;
      std::size_t Written = 0;
      if (OutErrno == 0) {
        if (WriteAll(STDOUT_FILENO, Text.data(), Text.size(), Error, Written)) {
          OutPosition += Text.size();
        } else {
          OutErrno = Error;
          const std::size_t Start = LineStart(Text.data(), Written);
          WriteErrBytes(Text.data() + Start, Text.size() - Start);
        }
      }
    } else {
      std::memcpy(OutBuffer + OutLength, Text.data(), Text.size());
      OutLength += Text.size();
      // A person watching a terminal sees each line as it happens. The
      // first line is written at once too, for a reader waiting for it.
      if (OutToTerminal || OutKind == WriteThrough || OutIsSocket || HoldNothing || !WroteOnce)
        FlushBuffer();
      else if (!TimerArmed && OutLength > 0 && !ArmBatchTimer())
        FlushBuffer();
    }
  }
  const bool Written = OutErrno == 0;
  Unhold();
  return Written;
}

bool FlushOut() {
  Hold();
  FlushBuffer();
  const bool Written = OutErrno == 0;
  Unhold();
  return Written;
}

int ReserveOut(std::size_t Length) {
  Hold();
  const int Error = Reserve(Length);
  Unhold();
  return Error;
}

int OutputErrno() { return OutErrno; }

void WriteErr(std::string_view Text) {
  Hold();
  FlushBuffer();
  WriteLost();
  WriteErrBytes(Text.data(), Text.size());
  // Standard error may be the same file: the next byte of standard output
  // lands where this text ended.
  PositionKnown = 0;
  Unhold();
}

void InstallSignalHandlers() {
  // A closed pipe must be an error the sweep sees, not a silent death.
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  Replace(SIGPIPE, Ignore);

  struct sigaction Ending {};
  Ending.sa_handler = OnEndingSignal;
  // A second ending signal must reach the handler while the first is still
  // writing what is held.
  Ending.sa_flags = SA_RESTART | SA_NODEFER;
  BlockAllButEnding(Ending.sa_mask);
  ForEachEndingSignal([&](int Signal) {
    // A signal ignored by whoever started us (nohup, trap '' USR1) stays
    // ignored; SIGALRM keeps it so in its own handler.
    if (Signal == SIGALRM)
      SetAlarmHandler();
    else if (!StartedIgnored(Signal))
      Replace(Signal, Ending);
  });

  struct sigaction Fault {};
  Fault.sa_handler = OnFault;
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
