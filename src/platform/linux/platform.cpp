// The platform on Linux: TPlatform over the listing, output and terminal
// files, and the one table from errno values to meanings. Linux calls only;
// nothing here decides what is deleted.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux.h"
#include "platform/rules.h"

namespace kerv {

namespace os {

void CloseFd(int Fd) { ::close(Fd); }

TFsStatus FromErrno(int Error) {
  switch (Error) {
    case 0: return {};
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // no file can have such a name
    case ELOOP:
      return {TFsError::NotFound, Error};
    case EACCES:
    case EPERM:
    case EROFS:
    // A file swapped for a directory before its removal: Win32 answers
    // access denied there.
    case EISDIR:
      return {TFsError::AccessDenied, Error};
    case ENODEV:
    case ENXIO:
      return {TFsError::NoDevice, Error};
    case EBUSY:
      return {TFsError::Busy, Error};
    case EEXIST:
      return {TFsError::Exists, Error};
    case EMFILE:
    case ENFILE:
      return {TFsError::NoHandles, Error};
    default:
      return {TFsError::Other, Error};
  }
}

namespace {

// How many descriptors the process holds open: the entries of
// /proc/self/fd, less the one that lists them. Where that cannot be read
// (no /proc, or no descriptor left to read it with), each number below the
// limit is tried, up to a bound: 4,096 calls take about a millisecond, and
// descriptors inherited past them are met as the limit is, by the walk
// closing an ancestor.
rlim_t OpenDescriptors(rlim_t Limit) {
  if (DIR* Fds = ::opendir("/proc/self/fd")) {
    rlim_t Count = 0;
    while (const dirent* Entry = ::readdir(Fds)) Count += Entry->d_name[0] != '.';
    ::closedir(Fds);
    return Count - 1;
  }
  constexpr rlim_t MostTried = 4096;
  rlim_t Count = 0;
  for (rlim_t Fd = 0; Fd < std::min(Limit, MostTried); ++Fd) Count += ::fcntl(static_cast<int>(Fd), F_GETFD) != -1;
  return Count;
}

class TLinuxPlatform final : public TPlatform {
  static constexpr unsigned MaxThreads = 8;
  static constexpr char HelperName[] = "kerv32 helper";  // at most 15 characters
  // Entries listed ahead of the sweep: enough to keep the helpers busy
  // while the sweep reads the next block of its directory, few enough to
  // stay small (a few hundred kilobytes).
  static constexpr std::size_t AheadEntries = 1024;

public:
  TLinuxPlatform() {
    SetUpOutput();
    NoteOutputFiles();
    SetUpClock();
  }

  std::unique_ptr<TDirListing> OpenDir(const std::string& Path, TFsStatus& Status) override {
    return OpenDirectory(Path, Status);
  }
  std::unique_ptr<TInputFile> OpenInput(const std::string& Name, TFsStatus& Status) override {
    return OpenInputFile(Name, Status);
  }

  TFsStatus CurrentDirectory(std::string& Path) override {
    for (std::size_t Size = 256;; Size *= 2) {
      Path.resize(Size);
      if (::getcwd(Path.data(), Size)) {
        Path.resize(std::strlen(Path.c_str()));
        return {};
      }
      if (errno != ERANGE) return FromErrno(errno);
    }
  }

  int ReadKey() override { return os::ReadKey(); }

  std::int64_t Now() override { return ClockNow(); }
  bool UtcOffset(std::int64_t Seconds, std::int32_t& Offset) override { return UtcOffsetAt(Seconds, Offset); }
  void SyncInspections(bool Sync) override { os::SyncInspections(Sync); }

  bool WriteOut(std::string_view Text) override { return os::WriteOut(Text); }
  bool FlushOut() override { return os::FlushOut(); }
  TFsStatus ReserveOut(std::size_t Length) override { return FromErrno(os::ReserveOut(Length)); }
  TFsStatus OutputError() const override { return FromErrno(OutputErrno()); }
  void WriteErr(std::string_view Text) override { os::WriteErr(Text); }

  void InstallBreakHandler() override { InstallSignalHandlers(); }
  void RestoreBreakHandler() override { RestoreSignalHandlers(); }
  // As the terminal's Ctrl-\ would, had the key not been read raw.
  void BreakNow() override { TakeSignal(SIGQUIT); }

  std::size_t DirectoryHandleBudget() override {
    // Room for what is open already (the standard streams, and whatever
    // the program inherited, at any limit), a list file, /dev/tty, and a
    // parent's handle taken back while its child's is still open.
    rlimit Limit;
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) return 16;
    const rlim_t Others = OpenDescriptors(Limit.rlim_cur) + 1 + 1 + 2;
    if (Limit.rlim_cur < Others + 2) return 2;
    return static_cast<std::size_t>(std::min<rlim_t>(16, Limit.rlim_cur - Others));
  }

  // One helper for each processor the program may run on beyond the
  // sweep's own, at most three: one on a two-core machine, where a second
  // would only take turns with the sweep, and none on a single core.
  // KERV32_THREADS sets another number, 0 to 8; 0 is the plain sweep.
  TLookAhead LookAhead() override {
    cpu_set_t Cpus;
    const int Processors = ::sched_getaffinity(0, sizeof Cpus, &Cpus) == 0 ? CPU_COUNT(&Cpus) : 1;
    unsigned Threads = static_cast<unsigned>(std::clamp(Processors - 1, 0, 3));
    if (const char* Text = std::getenv("KERV32_THREADS"); Text && *Text) {
      unsigned Value = 0;
      const char* Digit = Text;
      for (; *Digit >= '0' && *Digit <= '9' && Value <= MaxThreads; ++Digit) Value = Value * 10 + unsigned(*Digit - '0');
      if (*Digit == '\0' || Value > MaxThreads) Threads = std::min(Value, MaxThreads);
    }
    if (Threads == 0) return {};
    return {AheadEntries, Threads};
  }

  // The helper takes none of the signals that end the run, nor the batch
  // timer's: their handlers count on interrupting the sweep's own thread.
  // Faults stay where they happen.
  std::thread StartHelper(std::function<void()> Body) override {
    sigset_t Blocked, Old;
    sigfillset(&Blocked);
    for (const int Fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&Blocked, Fault);
    if (::pthread_sigmask(SIG_SETMASK, &Blocked, &Old) != 0) return {};
    std::thread Helper = TPlatform::StartHelper(std::move(Body));
    ::pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    // Named, so that ps and the tests tell it from the sweep's own thread.
    if (Helper.joinable()) ::pthread_setname_np(Helper.native_handle(), HelperName);
    return Helper;
  }

  std::unique_ptr<TFolder> FolderOf(const TDirListing& Dir, TFsStatus& Status) override { return FolderOfListing(Dir, Status); }
  std::unique_ptr<TFolder> OpenFolder(const std::string& Path, TFsStatus& Status) override { return OpenFolderAt(Path, Status); }
  bool Environment(const char* Name, std::string& Value) override {
    const char* Text = std::getenv(Name);
    if (!Text) return false;
    Value = Text;
    return true;
  }
  std::string UserHome() override { return os::UserHome(); }
  std::uint32_t UserId() override { return ::geteuid(); }

protected:
  void HoldInterrupts() override { Hold(); }
  void ReleaseInterrupts() override { Unhold(); }
};

}  // namespace
}  // namespace os

TPlatform& NativePlatform() {
  static os::TLinuxPlatform Platform;
  return Platform;
}

TFsStatus SystemErrorStatus(long Code) { return os::FromErrno(static_cast<int>(Code)); }

const TPathRules& NativeRules() { return PosixRules; }

}  // namespace kerv
