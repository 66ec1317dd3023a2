// Standard output and error: the buffer of lines held back and its
// writes, and what standard output is. Linux calls only; nothing here
// decides what is deleted.
//
// Lines are the user's record of what is gone, so none may be lost once its
// file is: they are held in a buffer and written in batches (a terminal, a
// socket, an appended or shared file get each line at once), room for them
// is kept before the files they name are removed (room.cpp), and bytes that
// a failed write leaves over go to standard error, before the message that
// reports the failure. The buffer changes only inside a hold (signals.cpp).

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux.h"
#include "platform/linux/output_state.h"

namespace kerv::os {

namespace out {

char OutBuffer[OutCapacity];
std::atomic<std::size_t> OutLength = 0;
volatile sig_atomic_t OutErrno = 0;
std::atomic<std::size_t> LostStart = 0;
std::atomic<std::size_t> LostLength = 0;
volatile sig_atomic_t WroteOnce = 0;
volatile sig_atomic_t HoldDepth = 0;
volatile sig_atomic_t PendingSignal = 0;
volatile sig_atomic_t FlushDue = 0;
volatile sig_atomic_t TimerArmed = 0;
TOutKind OutKind = Stream;
bool OutToTerminal = false;
bool OutHasReader = false;
bool OutIsSocket = false;
bool OutAnonymousPipe = false;
dev_t OutDevice = 0;
ino_t OutInode = 0;
short GoneEvents = POLLERR | POLLHUP;
volatile sig_atomic_t OutAppends = 0;
volatile sig_atomic_t OutShared = 0;
bool HoldNothing = false;
std::uint64_t FileSizeLimit = UINT64_MAX;
std::atomic<std::uint64_t> OutPosition = 0;
volatile sig_atomic_t PositionKnown = 0;
std::atomic<std::uint64_t> ReservedEnd = 0;

namespace {

// Where the unwritten part of Data starts when Written bytes went: at the
// start of the line it cuts, so that the line is found whole on one stream.
// Async-signal-safe.
std::size_t LineStart(const char* Data, std::size_t Written) {
  while (Written > 0 && Data[Written - 1] != '\n') --Written;
  return Written;
}

}  // namespace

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


namespace {

// An open file of our own on standard output's pipe that never waits, or
// -1: an anonymous pipe, opened again through /proc and known as the same
// pipe by its identity. A named one is not opened again: the opening would
// go through its directory's checks, which may wait (a network mount) or be
// logged. Async-signal-safe.
int OpenPipeNotWaiting() {
  if (!OutAnonymousPipe) return -1;
  const int Fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (Fd < 0) return -1;
  struct stat St;
  if (::fstat(Fd, &St) == 0 && S_ISFIFO(St.st_mode) && St.st_dev == OutDevice && St.st_ino == OutInode) return Fd;
  ::close(Fd);
  return -1;
}

}  // namespace

void FlushWhatGoesNow() {
  const std::size_t Length = OutLength;
  if (Length == 0 || OutErrno != 0) return;
  // A file takes every byte at once: nobody has to read it first. (A file
  // system whose server has gone may still hold the write, as it holds a
  // removal.)
  if (OutKind != Stream) {
    FlushBuffer();
    return;
  }
  // A pipe; a terminal and a socket get each line at once, so that nothing
  // is held for them, and a device is left to the write that may wait.
  if (!OutHasReader || OutIsSocket) return;
  // A pipe takes a write of up to PIPE_BUF bytes whole or not at all, and
  // through an open file of our own that does not wait, says which at once,
  // whoever else writes to it. Where none can be had (a named pipe, no
  // /proc, no descriptor left), it is asked first whether it has a page
  // free, which another writer may take meanwhile.
  const int Fd = OpenPipeNotWaiting();
  std::size_t Done = 0;
  while (Done < Length) {
    if (Fd < 0) {
      pollfd Room{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&Room, 1, 0) != 1 || Room.revents != POLLOUT) break;
    }
    const std::size_t Lines = LineStart(OutBuffer + Done, std::min<std::size_t>(Length - Done, PIPE_BUF));
    if (Lines == 0) break;  // a line longer than that: the write that may wait takes it
    const ssize_t Got = ::write(Fd >= 0 ? Fd : STDOUT_FILENO, OutBuffer + Done, Lines);
    if (Got > 0) Done += static_cast<std::size_t>(Got);
    // No room, or a failure, which the write that may wait reports.
    if (Got != static_cast<ssize_t>(Lines)) break;
  }
  if (Fd >= 0) ::close(Fd);
  if (Done == 0) return;
  std::memmove(OutBuffer, OutBuffer + Done, Length - Done);
  OutLength = Length - Done;
  WroteOnce = 1;
}


void WriteLost() {
  const std::size_t Length = LostLength;
  LostLength = 0;
  if (Length > 0) WriteErrBytes(OutBuffer + LostStart, Length);
}


extern "C" void FlushAtExit() {
  Hold();
  FlushBuffer();
  WriteLost();
  ReleaseReservation();
  Unhold();
}


}  // namespace out

using namespace out;

// ---------------------------------------------------------------------------
// What the platform offers: the main program's side, none of it called from
// a handler (not signal-safe), each inside a hold where it touches what a
// handler may.

void SetUpOutput() {
  OutToTerminal = ::isatty(STDOUT_FILENO) == 1;
  OutKind = Stream;
  OutHasReader = false;
  OutIsSocket = false;
  OutAnonymousPipe = false;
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
    struct statfs Fs;
    OutAnonymousPipe = S_ISFIFO(St.st_mode) && ::fstatfs(STDOUT_FILENO, &Fs) == 0 && Fs.f_type == PIPEFS_MAGIC;
    OutDevice = St.st_dev;
    OutInode = St.st_ino;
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

}  // namespace kerv::os
