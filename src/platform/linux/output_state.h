// What the three output files of the Linux layer share, and what a signal
// handler may touch: standard output's buffer and what is known of where
// it goes. Each is a lock-free std::atomic or a volatile sig_atomic_t, which
// a handler reads whole whatever instruction it interrupted, but for the
// buffer itself, which the hold keeps whole: the main program changes it
// only inside a hold, and a handler that finds one in force leaves a note.
// Standard headers only.
//
//   output.cpp   the buffer, its writes, and what standard output is
//   room.cpp     room kept on a disk for lines held, and readers gone
//   signals.cpp  the signals that end the process, the hold, the batch timer
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace kerv::os::out {

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free);

// The lines held back, and their length.
inline constexpr std::size_t OutCapacity = 64 * 1024;
extern char OutBuffer[OutCapacity];
extern std::atomic<std::size_t> OutLength;
extern volatile sig_atomic_t OutErrno;  // the first failed write's error
// What a failed write left unwritten, from the start of its line.
extern std::atomic<std::size_t> LostStart;
extern std::atomic<std::size_t> LostLength;
extern volatile sig_atomic_t WroteOnce;  // a write to standard output has succeeded

// The hold: its depth, and what handlers noted while it was in force. An
// ending signal that waits for the end of a hold, or is being taken: a
// second one then ends the process at once.
extern volatile sig_atomic_t HoldDepth;
extern volatile sig_atomic_t PendingSignal;
extern volatile sig_atomic_t FlushDue;    // the batch timer fired during a hold
extern volatile sig_atomic_t TimerArmed;

// How lines reach standard output.
enum TOutKind {
  Stream,        // a terminal (line by line), a pipe, a socket or a device (in batches)
  Reserving,     // a regular file: in batches, their room reserved ahead
  WriteThrough,  // a regular file that takes no reservation, or is appended to: line by line
};
extern TOutKind OutKind;
extern bool OutToTerminal;
// A pipe or a socket: a reader that has gone is looked for before each removal.
extern bool OutHasReader;
// An anonymous pipe (not a named one): one that FlushWhatGoesNow may open
// again, without waiting, through /proc. Its identity, to know that what
// opens there is the same pipe.
extern bool OutAnonymousPipe;
extern dev_t OutDevice;
extern ino_t OutInode;
// A socket gets each line at once: a peer that has closed answers a write
// with a reset, so only a line written before the next removal shows it.
extern bool OutIsSocket;
// What says the reader of a socket has gone. Over a network a peer's close
// and its shutting down of its sending side look alike (a FIN), so either
// ends the run; a local socket tells a close apart (POLLHUP), and a reader
// that only shut down its sending side, as the systemd journal does for
// every service's output, is reading still.
extern short GoneEvents;
// O_APPEND: every write lands at the end of the file, which other writers
// may share, so no room can be kept for us alone and nothing is ever cut.
extern volatile sig_atomic_t OutAppends;
// A file written from its start whose open file another process shares
// (both started with one "> log"): its position moved between two of our
// writes. From then on it is treated as appended: nothing held, nothing
// reserved for us alone, nothing ever cut.
extern volatile sig_atomic_t OutShared;
// Room beyond what the lines in hand need could not be had (a nearly full
// disk, the file-size limit near): nothing is held, each line is written
// before the next removal.
extern bool HoldNothing;
extern std::uint64_t FileSizeLimit;  // RLIMIT_FSIZE, which a reservation does not check
// Where the next byte written to a regular file lands, while PositionKnown;
// a write to standard error may share the file, and makes it unknown.
extern std::atomic<std::uint64_t> OutPosition;
extern volatile sig_atomic_t PositionKnown;
// Room is reserved up to this offset; 0 when none was ever reserved.
extern std::atomic<std::uint64_t> ReservedEnd;

// output.cpp
// Writes Length bytes; Written says how many went when it fails.
// Async-signal-safe.
bool WriteAll(int Fd, const char* Data, std::size_t Length, int& Error, std::size_t& Written);
void WriteErrBytes(const char* Data, std::size_t Length);  // async-signal-safe
// Writes the buffer. Called inside a hold, or from a handler that found
// none; async-signal-safe.
void FlushBuffer();
// Writes what standard output takes now, without waiting: a file all the
// lines held, a pipe whole lines while it has room. The rest stays held.
// Called while the ending signals are kept out, so that lines that can go
// are not lost to a second one. Async-signal-safe.
void FlushWhatGoesNow();
// Lines that a failed write left over go to standard error. Async-signal-safe.
void WriteLost();
// At the end of a run and at exit: lines still held are written, and the
// room reserved for them is given back. Not signal-safe.
extern "C" void FlushAtExit();

// room.cpp
// Makes sure that Length more bytes after those held will be kept once
// written: 0, or the errno value of why not. Not signal-safe: the main
// program's, inside a hold.
int Reserve(std::size_t Length);
// Gives back the room reserved past the end of the output file, so that it
// holds exactly the bytes written. Async-signal-safe.
void ReleaseReservation();

// signals.cpp
// Starts the timer that writes held lines at most a batch delay late.
// False when no timer can be had: the caller then writes at once. Not
// signal-safe: the main program's, inside a hold.
bool ArmBatchTimer();

}  // namespace kerv::os::out
