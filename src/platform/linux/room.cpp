// Room kept for the lines held back, so that none is lost once its file
// is: on a regular file, room for them is reserved on the disk before the
// files they name are removed, ahead of where the next byte lands as the
// kernel says it, with room to spare for another run's held lines where
// the open file is shared ("{ a & b; } > log"); where nothing can be
// reserved, where the file is appended to, or once another writer is seen
// to share it, each line is written before the next removal, and a full
// disk is found first; a pipe or socket whose reader has gone is found
// before each removal. Linux calls only; nothing here decides what is
// deleted.

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux.h"
#include "platform/linux/output_state.h"

namespace kerv::os {

namespace out {

namespace {

// Kept beyond the lines in hand when room is reserved, so that another
// run sharing the open file, unseen until its first write, finds room for
// a whole batch of its own (a buffer) before ours: its batch moves where
// ours lands by at most that much.
constexpr std::uint64_t SharedSlack = OutCapacity;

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

// Where the next byte lands, as the kernel says: another run that shares
// the open file moves it with its writes, and room kept ahead of an old
// position would be room for nobody. Asked at the first line of each batch
// and whenever room is to be kept anew, not before every deletion: a system
// call for each can cost a fifth of a sweep's time. In between, the room
// kept still holds. While this run holds a batch, another run that writes
// one batch moves the position by a buffer at most, which the slack leaves
// room for; one that writes more knew where its own lines went (nobody
// else wrote meanwhile), and kept the slack beyond them, where ours then
// land. 0, or the errno value of a failure. Not signal-safe: the main
// program's, inside a hold.
int FollowPosition(std::size_t Length) {
  if (PositionKnown && OutLength != 0 && !HoldNothing && OutPosition + OutLength + Length + SharedSlack <= ReservedEnd)
    return 0;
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
    return OutErrno;
  }
  OutPosition = static_cast<std::uint64_t>(At);
  PositionKnown = 1;
  return 0;
}

bool NoRoomLeft(int Error) { return Error == ENOSPC || Error == EDQUOT; }

// Keeps room up to Need, the end of the line in hand, and the slack beyond
// it: a batch's worth more than that, so that a reservation is made about
// once a batch; then the slack alone; then, where the disk or the size
// limit leaves no more, room for the line in hand alone, which is written
// at once, after what is held. 0, or the errno value of a failure. Not
// signal-safe: the main program's, inside a hold.
int KeepRoom(std::uint64_t Need, std::size_t Length) {
  const std::uint64_t WithSlack = Need + SharedSlack;
  if (WithSlack <= ReservedEnd && WithSlack <= FileSizeLimit) {
    HoldNothing = false;
    return 0;
  }
  int Error = 0;
  for (const std::uint64_t Want : {WithSlack + OutCapacity, WithSlack}) {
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
    const std::uint64_t Alone = OutPosition + Length;
    if (Alone <= ReservedEnd) return 0;
    if ((Error = ReserveRange(OutPosition, Alone)) == 0) ReservedEnd = Alone;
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

int Reserve(std::size_t Length) {
  if (OutErrno != 0) return OutErrno;
  if (OutKind == Stream) return OutHasReader ? CheckReader() : 0;
  if (OutKind == Reserving)
    if (const int Error = FollowPosition(Length)) return Error;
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
  const std::uint64_t Need = OutPosition + OutLength + Length;
  // The kernel would cut the write short there (SIGXFSZ, or EFBIG).
  if (Need > FileSizeLimit) return EFBIG;
  if (OutKind == WriteThrough) return 0;
  return KeepRoom(Need, Length);
}

namespace {

// The room reserved past the end of the output file, given back where it is
// ours alone. Async-signal-safe.
void CutReservedRoom() {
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

}  // namespace

// Gives back the room reserved past the end of the output file, so that it
// holds exactly the bytes written. An appended file never had any, and is
// never cut; nor is a file shared with another run, which may still write
// into the room. Async-signal-safe.
void ReleaseReservation() {
  if (ReservedEnd == 0 || OutAppends || OutShared) return;
  CutReservedRoom();
  // Only once cut: a second signal that ends the process meanwhile cuts it
  // again, which does no harm.
  ReservedEnd = 0;
}

}  // namespace out

int ReserveOut(std::size_t Length) {
  Hold();
  const int Error = out::Reserve(Length);
  Unhold();
  return Error;
}


}  // namespace kerv::os
