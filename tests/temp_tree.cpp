/*
 * Helpers for the tests: a throwaway directory tree under /tmp, a way to run the program under
 * test with pipes, a deadline and many options, and probes of /proc that wait for a process to
 * reach a state. RunProgram builds the argument vector, either plain or through Wine, hands it to
 * Launch, which forks through Spawn and drains both pipes, and then FromWindows maps Wine's output
 * back to POSIX form. TStartedProgram starts a program through the same Spawn but leaves reading,
 * waiting and killing to the test. Files shares two file-level variables with its nftw callback,
 * so only one walk may run at a time.
 */
#include "temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "build_kind.h"
#include "child.h"

namespace kerv::testing {

namespace {

// Creates each ancestor directory of Path but not Path itself, ignoring errors such as an existing
// directory. The search starts at index 1 so that a leading slash gives no empty name:
// "/tmp/x/a/b.tmp" makes "/tmp", "/tmp/x" and "/tmp/x/a".
void MakeParents(const std::string& Path) {
  for (std::size_t Slash = Path.find('/', 1); Slash != std::string::npos; Slash = Path.find('/', Slash + 1))
    ::mkdir(Path.substr(0, Slash).c_str(), 0755);
}

}  // namespace

// mkdtemp rewrites the XXXXXX in place and creates the directory. RunProgram recognises tree paths
// by the "/tmp/kerv32-test-" prefix, so the template must keep it.
TTempTree::TTempTree() {
  char Template[] = "/tmp/kerv32-test-XXXXXX";
  if (!::mkdtemp(Template)) throw std::runtime_error("mkdtemp failed");
  RootPath = Template;
}

// The chmod runs first so that directories a test left unreadable or unwritable can still be
// emptied. A failure is only reported, since a destructor cannot throw.
TTempTree::~TTempTree() {
  // rm copes with trees deeper than the path limit, which nftw does not.
  const std::string Command = "chmod -R u+rwx '" + RootPath + "' 2>/dev/null; rm -rf '" + RootPath + "'";
  if (std::system(Command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", RootPath.c_str());
}

// O_TRUNC empties an existing file, and ftruncate then extends it to Size with zero bytes. The
// chmod comes after close so that Mode is applied exactly as given, untouched by the umask that
// limits the 0644 of open.
void TTempTree::File(const std::string& Relative, std::size_t Size, unsigned Mode) {
  const std::string Path = *this / Relative;
  MakeParents(Path);
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) throw std::runtime_error("cannot create " + Path);
  if (Size > 0 && ::ftruncate(Fd, static_cast<off_t>(Size)) != 0) throw std::runtime_error("ftruncate failed");
  ::close(Fd);
  ::chmod(Path.c_str(), Mode);
}

// The result of mkdir is ignored, so naming a directory that already exists is not an error.
void TTempTree::Dir(const std::string& Relative) {
  const std::string Path = *this / Relative;
  MakeParents(Path);
  ::mkdir(Path.c_str(), 0755);
}

// Target is stored as given, so a relative target resolves from the link's own directory. This
// throws if something already exists at the path.
void TTempTree::Link(const std::string& Relative, const std::string& Target) {
  const std::string Path = *this / Relative;
  MakeParents(Path);
  if (::symlink(Target.c_str(), Path.c_str()) != 0) throw std::runtime_error("symlink failed");
}

// lstat does not follow links, so a dangling link still counts as existing.
bool TTempTree::Exists(const std::string& Relative) const {
  struct stat St;
  return ::lstat((*this / Relative).c_str(), &St) == 0;
}

namespace {
// The nftw callback takes no user pointer, so Files sets these two variables before each walk.
std::vector<std::string>* Collected;
std::size_t PrefixLength;
// Every entry except a directory, readable or not, is kept. Adding PrefixLength skips the root and
// its slash. Returning 0 lets the walk go on.
int CollectFile(const char* Path, const struct stat*, int Type, struct FTW*) {
  if (Type != FTW_D && Type != FTW_DP && Type != FTW_DNR) Collected->push_back(Path + PrefixLength);
  return 0;
}
}  // namespace

// Gives the bare names in readdir's order, unsorted and without "." and "..". A directory that
// cannot be opened gives an empty list.
std::vector<std::string> TTempTree::Listed(const std::string& Relative) const {
  std::vector<std::string> Names;
  if (DIR* Dir = ::opendir((*this / Relative).c_str())) {
    while (const dirent* Entry = ::readdir(Dir))
      if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0) Names.emplace_back(Entry->d_name);
    ::closedir(Dir);
  }
  return Names;
}

// Gives every non-directory under the root, relative to it and sorted. For a root of 23 characters
// PrefixLength is 24, so "<root>/d/a.tmp" becomes "d/a.tmp". FTW_PHYS reports links as themselves
// without following them, and 16 caps the descriptors nftw keeps open.
std::vector<std::string> TTempTree::Files() const {
  std::vector<std::string> Result;
  Collected = &Result;
  PrefixLength = RootPath.size() + 1;
  ::nftw(RootPath.c_str(), CollectFile, 16, FTW_PHYS);
  std::sort(Result.begin(), Result.end());
  return Result;
}

namespace {
pid_t Spawn(std::vector<char*>& Argv, const TRunOptions& Options, int OutPipe[2], int ErrPipe[2]);
}  // namespace

// The deadline counts from construction. The parent closes its copies of the write ends, so a read
// sees end of file once the child and whatever it started have closed theirs.
TStartedProgram::TStartedProgram(const std::vector<std::string>& Args, const TRunOptions& Options)
    : Deadline(std::chrono::steady_clock::now() + RunDeadline) {
  int OutPipe[2], ErrPipe[2];
  if (::pipe(OutPipe) != 0 || ::pipe(ErrPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> Words = {Options.Program.empty() ? std::string(KERV32_PROGRAM) : Options.Program};
  Words.insert(Words.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  Child = Spawn(Argv, Options, OutPipe, ErrPipe);
  ::close(OutPipe[1]);
  ::close(ErrPipe[1]);
  Out = OutPipe[0];
  Err = ErrPipe[0];
}

// A child that was never reaped has its whole group killed and is then reaped, so no process
// outlives the object. Read ends not already closed by ReadToEnd are closed here.
TStartedProgram::~TStartedProgram() {
  if (!Waited && Child > 0) {
    KillGroup(Child);
    ::waitpid(Child, nullptr, 0);
  }
  if (Out >= 0) ::close(Out);
  if (Err >= 0) ::close(Err);
}

std::string TStartedProgram::ReadOut() { return ReadToEnd(Out); }
std::string TStartedProgram::ReadErr() { return ReadToEnd(Err); }

// Reads until end of file or a read error other than EINTR, then closes Fd and sets it to -1, so
// later calls return an empty string at once. poll waits at most 1 s so that the deadline is
// checked again. A poll that times out or fails just loops.
std::string TStartedProgram::ReadToEnd(int& Fd) {
  std::string Text;
  while (Fd >= 0) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      ADD_FAILURE() << "the program was still writing at its deadline";
      KillGroup(Child);
      break;
    }
    pollfd Wait{Fd, POLLIN, 0};
    if (::poll(&Wait, 1, static_cast<int>(std::min<long long>(Left.count(), 1000))) <= 0) continue;
    char Buffer[65536];
    const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
    if (Got > 0) {
      Text.append(Buffer, static_cast<std::size_t>(Got));
    } else if (Got == 0 || errno != EINTR) {
      ::close(Fd);
      Fd = -1;
    }
  }
  return Text;
}

// Repeated calls return the cached Status. A child still running at the deadline is killed with
// its group and still reaped, and the result is -1 instead of its status.
int TStartedProgram::Wait() {
  if (Waited) return Status;
  const bool InTime = EndsBy(Child, Deadline);
  if (!InTime) {
    ADD_FAILURE() << "the program was still running at its deadline";
    KillGroup(Child);
  }
  int WaitStatus = 0;
  ::waitpid(Child, &WaitStatus, 0);
  Waited = true;
  return Status = InTime ? ExitStatus(WaitStatus) : -1;
}

// Does not block: waitpid with WNOHANG returns 0 while the child runs. Once the child has ended it
// is reaped here and its status cached, so Wait then returns at once.
bool TStartedProgram::Ended() {
  if (Waited) return true;
  int WaitStatus = 0;
  if (::waitpid(Child, &WaitStatus, WNOHANG) != Child) return false;
  Waited = true;
  Status = ExitStatus(WaitStatus);
  return true;
}

// Follows the shell convention: the exit code, or 128 plus the signal number, so a child killed by
// SIGKILL (9) gives 137.
int ExitStatus(int WaitStatus) {
  return WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
}

// Signal N is bit N-1 of the hexadecimal masks, so SIGINT (2) is 0x2. The thread's own pending set
// (SigPnd) and the process-wide one (ShdPnd) are combined. substr(7) skips the seven-character
// label. The wait succeeds once the whole file was read with the bit clear.
bool SignalTaken(pid_t Process, int Signal, std::chrono::seconds Time) {
  const std::string Path = "/proc/" + std::to_string(Process) + "/status";
  const unsigned long long Bit = 1ull << (Signal - 1);
  return Within(Time, [&] {
    unsigned long long Pending = 0;
    std::ifstream Status(Path);
    for (std::string Line; std::getline(Status, Line);)
      if (Line.rfind("SigPnd:", 0) == 0 || Line.rfind("ShdPnd:", 0) == 0)
        Pending |= std::stoull(Line.substr(7), nullptr, 16);
    // A process that is gone has nothing waiting.
    return !Status.eof() || !(Pending & Bit);
  });
}

// Uses the run deadline as the window.
bool SignalTaken(pid_t Process, int Signal) { return SignalTaken(Process, Signal, RunDeadline); }

// Polls until the process sits in write on Fd. On x86-64, where SYS_write is 1, descriptor 1 gives
// the prefix "1 0x1 ". The trailing space keeps descriptor 1 from matching 0x10.
bool BlockedWriting(pid_t Process, int Fd) {
  // A process inside a system call shows its number and its arguments,
  // the first in hexadecimal.
  const std::string Path = "/proc/" + std::to_string(Process) + "/syscall";
  char Expected[64];
  std::snprintf(Expected, sizeof Expected, "%ld 0x%x ", static_cast<long>(SYS_write), static_cast<unsigned>(Fd));
  return Eventually([&] {
    std::ifstream Call(Path);
    std::string Line;
    std::getline(Call, Line);
    return Line.rfind(Expected, 0) == 0;
  });
}

// Reads the mask once, without waiting. It answers false if no SigBlk line is found, including
// when the process is gone.
bool Blocks(pid_t Process, int Signal) {
  std::ifstream Status("/proc/" + std::to_string(Process) + "/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("SigBlk:", 0) == 0) return (std::stoull(Line.substr(7), nullptr, 16) >> (Signal - 1)) & 1;
  return false;
}

// Polls until the state letter after the name is T.
bool Stopped(pid_t Process) {
  // The state follows the command's name, which is in parentheses and may
  // hold either.
  const std::string Path = "/proc/" + std::to_string(Process) + "/stat";
  return Eventually([&] {
    std::ifstream Stat(Path);
    std::string Line;
    std::getline(Stat, Line);
    // Taking the last ')' skips any parenthesis inside the command's name.
    const std::size_t Close = Line.rfind(')');
    return Close != std::string::npos && Line.compare(Close, 3, ") T") == 0;
  });
}

bool Eventually(const std::function<bool()>& Condition) { return Within(RunDeadline, Condition); }

// The condition is always tried at least once, even with a zero Time. Pauses double from 1 ms and
// stop growing at 20 ms (1, 2, 4, 8, 16, 20, 20, ...).
bool Within(std::chrono::seconds Time, const std::function<bool()>& Condition) {
  const auto Deadline = std::chrono::steady_clock::now() + Time;
  for (auto Pause = std::chrono::milliseconds(1);; Pause = std::min(Pause * 2, std::chrono::milliseconds(20))) {
    if (Condition()) return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(Pause);
  }
}

// FIONREAD gives the bytes waiting unread in a pipe or socket. If the ioctl fails, the result is
// 0.
int Unread(int Fd) {
  int Bytes = 0;
  ::ioctl(Fd, FIONREAD, &Bytes);
  return Bytes;
}

// Builds the environment for a run with the pause library preloaded: the Name given and two marker
// files at the tree's root. Reached waits for the ready file to exist, and Release creates the
// release file.
TPause::TPause(const TTempTree& Tree, const std::string& Name)
    : ReadyPath(Tree / ".paused"), ReleasePath(Tree / ".released") {
  Variables = {std::string("LD_PRELOAD=") + KERV32_PAUSE_SHIM, "KERV32_PAUSE_NAME=" + Name,
               "KERV32_PAUSE_READY=" + ReadyPath, "KERV32_PAUSE_RELEASE=" + ReleasePath};
  // The sanitizer's runtime wants to be the first library loaded; the
  // library preloaded here only waits, and needs none of it.
  if (AddressSanitized) Variables.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=1");
}

bool TPause::Reached() const {
  return Eventually([&] { return HeldNow(); });
}

// Checks once, without waiting.
bool TPause::HeldNow() const { return ::access(ReadyPath.c_str(), F_OK) == 0; }

void TPause::Release() const { ::close(::open(ReleasePath.c_str(), O_WRONLY | O_CREAT, 0644)); }

// Runs Body in a forked child with its own mount namespace. The recursive MS_PRIVATE remount keeps
// mounts made by Body from reaching the test's own namespace. Body's returned text comes back
// through the pipe into Failures.
bool RunInMountNamespace(const std::function<std::string()>& Body, std::string& Failures) {
  int Report[2];
  if (::pipe(Report) != 0) throw std::runtime_error("pipe failed");
  const TChildStart Start = ChildStart();
  const pid_t Child = ::fork();
  if (Child == 0) {
    // Whatever it starts ends with it (each program does with its parent).
    PrepareChild(Start);
    ::close(Report[0]);
    // Exit status 77 marks a system where the namespace cannot be set up, and the parent then
    // returns false.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    const std::string Text = Body();
    if (::write(Report[1], Text.data(), Text.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(Report[1]);
  Failures.clear();
  // A body may run a few programs, each within its own deadline.
  const auto Deadline = std::chrono::steady_clock::now() + 3 * RunDeadline;
  pollfd Wait{Report[0], POLLIN, 0};
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      ::kill(Child, SIGKILL);
      Failures += "[the body ran past its deadline]";
      break;
    }
    if (::poll(&Wait, 1, static_cast<int>(std::min<long long>(Left.count(), 1000))) <= 0) continue;
    char Buffer[4096];
    const ssize_t Got = ::read(Report[0], Buffer, sizeof Buffer);
    // End of file comes once the child has exited and closed the write end.
    if (Got <= 0) break;
    Failures.append(Buffer, static_cast<std::size_t>(Got));
  }
  ::close(Report[0]);
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 77) return false;
  // Any other abnormal end is added to Failures, but the body still counts as run.
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) Failures += "[the child ended with status " + std::to_string(ExitStatus(Status)) + "]";
  return true;
}

// An empty value counts the same as an unset one.
const char* WineProgram() {
  const char* Exe = std::getenv("KERV32_WINE_PROGRAM");
  return Exe && *Exe ? Exe : nullptr;
}

// Gives the path on the Z: drive with backslashes: "/tmp/a/b" becomes "Z:\tmp\a\b".
std::string WindowsPath(const std::string& Path) {
  std::string Result = "Z:" + Path;
  std::replace(Result.begin(), Result.end(), '/', '\\');
  return Result;
}

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
std::string Upper(std::string Text) {
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Text;
}

// The search resumes after the text just inserted, so a To that contains From cannot loop. An
// empty From would match everywhere, so it changes nothing.
void ReplaceAll(std::string& Text, const std::string& From, const std::string& To) {
  if (From.empty()) return;
  for (std::size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size())
    Text.replace(At, From.size(), To);
}

// A Windows program's output as its POSIX twin would print it.
void FromWindows(std::string& Text, const std::vector<std::pair<std::string, std::string>>& Paths, std::string& Err) {
  // Every newline must follow a carriage return. The first bare one is reported once, before the
  // CR LF pairs are collapsed.
  for (std::size_t I = 0; I < Text.size(); ++I)
    if (Text[I] == '\n' && (I == 0 || Text[I - 1] != '\r')) {
      Err += "[a line ended without CR LF]";
      break;
    }
  ReplaceAll(Text, "\r\n", "\n");
  // Paths is sorted longest first, so a whole file path is replaced before the directory that
  // prefixes it.
  for (const auto& [Windows, Posix] : Paths) ReplaceAll(Text, Windows, Posix);
  // What remains of backslashes are the separators the sweep added.
  std::size_t Line = 0;
  while (Line < Text.size()) {
    std::size_t End = Text.find('\n', Line);
    if (End == std::string::npos) End = Text.size();
    // Only lines starting with "File " or "Delete file " get their remaining backslashes turned
    // into slashes. Other lines keep them.
    if (Text.compare(Line, 5, "File ") == 0 || Text.compare(Line, 12, "Delete file ") == 0)
      std::replace(Text.begin() + static_cast<std::ptrdiff_t>(Line), Text.begin() + static_cast<std::ptrdiff_t>(End), '\\', '/');
    Line = End + 1;
  }
}

}  // namespace

namespace {

// One run of Argv with the options' directory, output and limits.
// Starts Argv with the options' directory, output and limits, standard
// output and error on the given pipes unless the options send them
// elsewhere; the child leads a process group of its own.
pid_t Spawn(std::vector<char*>& Argv, const TRunOptions& Options, int OutPipe[2], int ErrPipe[2]) {
  // Start is taken in the parent before fork and handed to PrepareChild and ExecAfterDelay in the
  // child.
  const TChildStart Start = ChildStart();
  const pid_t Child = ::fork();
  if (Child == 0) {
    PrepareChild(Start);
    if (!Options.Root.empty()) {
      // A root with a proc folder gets its /proc (a sanitized program reads
      // it), in a mount namespace of this run's own, which ends with it.
      const std::string Proc = Options.Root + "/proc";
      // /proc is mounted only if the root has a proc directory and the namespace could be made.
      // Failures there are not fatal, but a failed chroot is.
      struct stat St;
      if (::stat(Proc.c_str(), &St) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
          ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        ::mount("proc", Proc.c_str(), "proc", 0, nullptr);
      // A program that was to run in a root of its own never runs outside it.
      if (::chroot(Options.Root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(NoChroot);
    }
    // Exit status 120 marks a directory the child could not enter.
    if (!Options.Directory.empty() && ::chdir(Options.Directory.c_str()) != 0) ::_exit(120);
    // AppendOut wins over KeepOut. KeepOut opens without truncating, so output overwrites the file
    // from its start. With neither, the file is truncated.
    const int Mode = Options.AppendOut ? O_APPEND : Options.KeepOut ? 0 : O_TRUNC;
    // Precedence: an explicit descriptor, then the pipe when no file is named, then the named
    // file.
    int OutFd = Options.OutDescriptor >= 0 ? Options.OutDescriptor
                : Options.OutFile.empty()     ? OutPipe[1]
                                              : ::open(Options.OutFile.c_str(), O_WRONLY | O_CREAT | Mode, 0644);
    // Standard output becomes a pipe whose read end is already closed, so writes meet EPIPE or
    // SIGPIPE.
    if (Options.ReaderLeft) {
      int Left[2];
      if (::pipe(Left) != 0) ::_exit(122);
      ::close(Left[0]);
      OutFd = Left[1];
    }
    ::dup2(OutFd, 1);
    // glibc's putenv unsets a name given without a value.
    for (const std::string& Variable : Options.Environment) ::putenv(::strdup(Variable.c_str()));
    // With ErrToOut, standard error shares whatever standard output got, including that
    // reader-less pipe.
    const int ErrFd = Options.ErrToOut         ? OutFd
                      : Options.ErrFile.empty() ? ErrPipe[1]
                                                : ::open(Options.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(ErrFd, 2);
    // Standard input from /dev/null makes any read end of file at once.
    const int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, 0);
    // The soft and hard limits are equal, so the program cannot raise them again.
    if (Options.DescriptorLimit > 0) {
      const rlimit Limit{static_cast<rlim_t>(Options.DescriptorLimit), static_cast<rlim_t>(Options.DescriptorLimit)};
      ::setrlimit(RLIMIT_NOFILE, &Limit);
    }
    if (Options.FileSizeLimit > 0) {
      const rlimit Limit{static_cast<rlim_t>(Options.FileSizeLimit), static_cast<rlim_t>(Options.FileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &Limit);
    }
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG instead of killing the
    // program.
    if (Options.IgnoreFileSizeSignal) ::signal(SIGXFSZ, SIG_IGN);
    // A blocked signal mask survives exec, so the program starts with SIGALRM blocked.
    if (Options.BlockBatchTimer) {
      sigset_t Alarm;
      sigemptyset(&Alarm);
      sigaddset(&Alarm, SIGALRM);
      ::sigprocmask(SIG_BLOCK, &Alarm, nullptr);
    }
    // No controlling terminal: the program must never wait for a key here.
    // A process group of its own, which a deadline kills whole.
    ::setsid();
    // Closes descriptors 3 to 63 inherited from the test, including the pipe ends the child no
    // longer needs after dup2.
    for (int Fd = 3; Fd < 64; ++Fd) ::close(Fd);
    // Each open takes the lowest free number, so Inherited set to 2 starts the program holding
    // descriptors 3 and 4.
    for (int I = 0; I < Options.Inherited; ++I) ::open("/dev/null", O_RDONLY);
    // Only root can switch users. The same number serves as the group id.
    if (Options.User >= 0 && ::geteuid() == 0) {
      const auto Id = static_cast<uid_t>(Options.User);
      // Groups first: once the user is changed they can no longer be dropped.
      if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(Id)) != 0 || ::setuid(Id) != 0) ::_exit(NoUser);
    }
    if (Options.CloseOut) ::close(1);  // last: no descriptor opened here may take its place
    ExecAfterDelay(Start, Argv.data());
  }
  return Child;
}

// Runs Argv to the end and collects its output, status and peak memory.
TRunResult Launch(std::vector<char*>& Argv, const TRunOptions& Options) {
  int OutPipe[2], ErrPipe[2];
  if (::pipe(OutPipe) != 0 || ::pipe(ErrPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t Child = Spawn(Argv, Options, OutPipe, ErrPipe);
  ::close(OutPipe[1]);
  ::close(ErrPipe[1]);
  TRunResult Result;
  const auto Deadline = std::chrono::steady_clock::now() + RunDeadline;
  bool Late = false;
  // Read both pipes together, so that neither can fill up and stall the child.
  pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
  std::string* Sinks[2] = {&Result.Out, &Result.Err};
  int Open = 2;
  while (Open > 0) {
    // The group is killed only once, and draining goes on until both pipes close.
    if (!Late && std::chrono::steady_clock::now() >= Deadline) {
      // Killed whole: what it started may hold the pipes open too.
      Late = true;
      KillGroup(Child);
    }
    // A poll that times out after 1 s loops back to check the deadline again.
    if (::poll(Fds, 2, 1000) <= 0) continue;
    for (int I = 0; I < 2; ++I) {
      // POLLHUP and POLLERR count as readable, so the read that returns 0 or fails is reached and
      // the pipe is closed.
      if (Fds[I].fd < 0 || !(Fds[I].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char Buffer[65536];
      const ssize_t Got = ::read(Fds[I].fd, Buffer, sizeof Buffer);
      if (Got > 0) {
        Sinks[I]->append(Buffer, static_cast<std::size_t>(Got));
      } else {
        ::close(Fds[I].fd);
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  // Both pipes can close before the child exits, for example when its output goes to a file, so
  // its end also needs the deadline.
  if (!Late && !EndsBy(Child, Deadline)) {
    Late = true;
    KillGroup(Child);
  }
  int Status = 0;
  rusage Usage{};
  ::wait4(Child, &Status, 0, &Usage);
  // On Linux ru_maxrss is in kibibytes.
  Result.PeakKiB = Usage.ru_maxrss;
  Result.Status = ExitStatus(Status);
  // A late run records a failure, and its status becomes -1 whatever it exited with.
  if (Late) {
    ADD_FAILURE() << "the program ran past its deadline of " << RunDeadline.count() << " s";
    Result.Status = -1;
  }
  return Result;
}

}  // namespace

// Wine is used only when no explicit Program is given and KERV32_WINE_PROGRAM is set. Argv points
// into Wine, Launcher, Exe and Copy, which all stay alive through every try.
TRunResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options) {
  std::string Program = Options.Program.empty() ? KERV32_PROGRAM : Options.Program;
  std::vector<std::string> Copy = Args;
  std::vector<std::pair<std::string, std::string>> Paths;  // Windows form, POSIX form; longest first
  std::vector<char*> Argv;
  std::string Wine = "/usr/bin/wine", Exe;
  const char* WineExe = Options.Program.empty() ? WineProgram() : nullptr;
  std::vector<std::string> Launcher = Options.WineLauncher;
  if (WineExe) {
    // With launcher words the program path is given in Windows form, and without them as a POSIX
    // path.
    Exe = Launcher.empty() ? WineExe : WindowsPath(WineExe);
    Argv.push_back(Wine.data());
    for (std::string& Word : Launcher) Argv.push_back(Word.data());
    Argv.push_back(Exe.data());
    for (std::string& Arg : Copy) {
      const std::size_t At = Arg.find("/tmp/kerv32-test-");
      if (At == std::string::npos) continue;
      const std::string Posix = Arg.substr(At);
      const std::string Directory = Posix.substr(0, Posix.rfind('/') + 1);
      Arg = Arg.substr(0, At) + WindowsPath(Posix);
      Paths.emplace_back(WindowsPath(Posix), Posix);
      Paths.emplace_back(Upper(WindowsPath(Directory)), Directory);
      Paths.emplace_back(WindowsPath(Directory), Directory);
    }
    // Longest first, so that FromWindows replaces full paths before the directory prefixes inside
    // them. The WINEDEBUG setting made next applies to the test process, and every child inherits
    // it.
    std::sort(Paths.begin(), Paths.end(), [](const auto& A, const auto& B) { return A.first.size() > B.first.size(); });
    ::setenv("WINEDEBUG", "-all", 1);
  } else {
    Argv.push_back(Program.data());
  }
  for (std::string& Arg : Copy) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);

  TRunResult Result;
  // Now and then Wine fails to start a program at all, with no output: such a
  // launch is tried again. kerv32 itself always prints something, but
  // where its output goes to a file, silence is no sign: a second run
  // there would sweep again what the first one left.
  for (int Try = 0; Try < 3; ++Try) {
    Result = Launch(Argv, Options);
    // Only a Wine run whose output goes to the pipes and comes back empty is tried again, up to
    // three launches in all.
    if (!WineExe || !Options.OutFile.empty() || !Options.ErrFile.empty() || !Result.Out.empty() || !Result.Err.empty())
      break;
  }
  // Raw leaves the Windows output as Wine produced it.
  if (WineExe && !Options.Raw) {
    FromWindows(Result.Out, Paths, Result.Err);
    FromWindows(Result.Err, Paths, Result.Err);
  }
  return Result;
}

}  // namespace kerv::testing
