// What the Linux files of the platform layer share, and nothing else of the
// tree sees: the rest knows only platform.h. The layer needs Linux itself
// (getdents64, statx, fallocate), not just POSIX.
//
//   listing.cpp   directory listings, inspection and removal, list files
//   output.cpp    standard output and error: the buffer and its writes
//   room.cpp      room kept on a disk for lines held, readers gone
//   signals.cpp   the signals that end the process, the hold, the batch timer
//                 (these three share output_state.h)
//   terminal.cpp  the keys that answer the question
//   clock.cpp     the clock and the local time zone
//   trash.cpp     the folders of the trash
//   platform.cpp  TPlatform over the rest, and the error table
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kerv::os {

// What an errno value means. Async-signal-safe.
TFsStatus FromErrno(int Error);

// close(), kept in platform.cpp so that this header needs no system header.
// Async-signal-safe.
void CloseFd(int Fd);

// An open file descriptor, closed when it goes.
class TFd {
public:
  TFd() = default;
  explicit TFd(int Fd) : Fd(Fd) {}
  TFd(TFd&& Other) noexcept : Fd(Other.Disown()) {}
  TFd& operator=(TFd&& Other) noexcept {
    Reset(Other.Disown());
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }

  int Get() const { return Fd; }
  explicit operator bool() const { return Fd >= 0; }
  // Gives the descriptor up, open, to the caller; this holds none after.
  int Disown() {
    const int Old = Fd;
    Fd = -1;
    return Old;
  }
  // Closes the descriptor held, if any, and holds New. Async-signal-safe.
  void Reset(int New = -1) {
    if (Fd >= 0) CloseFd(Fd);
    Fd = New;
  }

private:
  int Fd = -1;
};

// Makes Call again while it fails with EINTR: a signal that was handled is
// no failure. Async-signal-safe when Call is.
template <typename TCall>
auto RetryOnEintr(TCall Call) -> decltype(Call()) {
  decltype(Call()) Result;
  do {
    Result = Call();
  } while (Result < 0 && errno == EINTR);
  return Result;
}

// listing.cpp
// Once, at start-up: which files hold standard output and error, so that
// InspectChild can tell them.
void NoteOutputFiles();
std::unique_ptr<TDirListing> OpenDirectory(const std::string& Path, TFsStatus& Status);
std::unique_ptr<TInputFile> OpenInputFile(const std::string& Name, TFsStatus& Status);
// Whether Name, listed in the directory DirFd with Type (its d_type), is a
// directory. The listing's type says it; only a file system that gives no
// type (DT_UNKNOWN) costs a stat, which never follows a link, and "." and
// ".." never do. False, with Status set, when that stat fails.
bool ClassifyEntry(int DirFd, const char* Name, unsigned char Type, bool& IsDirectory, TFsStatus& Status);
// While Sync holds, inspections ask a network file system's server for the
// file's times (AT_STATX_FORCE_SYNC) instead of taking the cached ones
// (AT_STATX_DONT_SYNC). Set before any helper starts.
void SyncInspections(bool Sync);

// The descriptor of a listing that OpenDirectory made, or one of its
// children: the trash moves entries from it.
int DescriptorOf(const TDirListing& Dir);

// trash.cpp
std::unique_ptr<TFolder> FolderOfListing(const TDirListing& Dir, TFsStatus& Status);
std::unique_ptr<TFolder> OpenFolderAt(const std::string& Path, TFsStatus& Status);
std::string UserHome();

// output.cpp, room.cpp, signals.cpp. Not signal-safe unless marked.
void SetUpOutput();  // once, before anything is written
bool WriteOut(std::string_view Text);
bool FlushOut();
int ReserveOut(std::size_t Length);  // 0, or the errno value of the failure
int OutputErrno();
void WriteErr(std::string_view Text);
void InstallSignalHandlers();
void RestoreSignalHandlers();  // also writes what is held, and gives reserved room back
void Hold();                   // signal-safe
void Unhold();                 // signal-safe
[[noreturn]] void TakeSignal(int Signal);  // signal-safe

// terminal.cpp
int ReadKey();
void RestoreTerminal();  // signal-safe

// clock.cpp
void SetUpClock();  // once: reads the zone
std::int64_t ClockNow();
bool UtcOffsetAt(std::int64_t Seconds, std::int32_t& Offset);

}  // namespace kerv::os
