// Real directory trees in a fresh temporary directory, and the built program
// run over them, for the tests that need a real disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kerv::testing {

class TTempTree {
public:
  TTempTree();
  ~TTempTree();
  TTempTree(const TTempTree&) = delete;
  TTempTree& operator=(const TTempTree&) = delete;

  const std::string& Root() const { return RootPath; }
  std::string operator/(const std::string& Relative) const { return RootPath + "/" + Relative; }

  // Relative paths; parents are made as needed.
  void File(const std::string& Relative, std::size_t Size = 0, unsigned Mode = 0644);
  void Dir(const std::string& Relative);
  void Link(const std::string& Relative, const std::string& Target);
  bool Exists(const std::string& Relative) const;
  // Every entry that is not a directory, relative and sorted.
  std::vector<std::string> Files() const;
  // The names in the directory Relative as its listing gives them, in that
  // order, "." and ".." left out.
  std::vector<std::string> Listed(const std::string& Relative) const;

private:
  std::string RootPath;
};

struct TRunResult {
  std::string Out;
  std::string Err;
  int Status = -1;  // the exit status, or 128 + the signal that ended it
  long PeakKiB = 0;  // peak resident memory
};

struct TRunOptions {
  std::string Directory;        // working directory; empty: this one
  std::string OutFile;          // standard output to this file instead of a pipe
  long DescriptorLimit = 0;     // RLIMIT_NOFILE when not 0
  bool Raw = false;             // a Windows program's output as it is, untranslated
  bool AppendOut = false;       // OutFile opened for appending, its text kept
  bool KeepOut = false;         // OutFile written from its start, its text not cut first (1<> in a shell)
  bool ErrToOut = false;        // standard error to OutFile too, sharing its offset (2>&1)
  std::string ErrFile = {};     // standard error to this file instead of a pipe
  bool CloseOut = false;        // no standard output at all (>&-)
  int Inherited = 0;            // descriptors left open for the program, beyond the standard ones
  long FileSizeLimit = 0;       // RLIMIT_FSIZE in bytes when not 0
  bool IgnoreFileSizeSignal = false;  // SIGXFSZ ignored: a write past the limit fails with EFBIG
  // The root directory of the run (chroot): Program is then a path inside
  // it, and a proc folder there gets /proc mounted where that may be done.
  // Where the root cannot be changed, the run ends with status NoChroot
  // before the program starts.
  std::string Root = {};
  std::string Program = {};     // this program instead of the one built
  bool ReaderLeft = false;      // standard output a pipe whose reader has left
  bool BlockBatchTimer = false; // SIGALRM blocked: held lines wait for a full buffer or the end
  std::vector<std::string> Environment{};  // "NAME=value" for the program (and Wine); "NAME" alone: unset
  // Standard output to this open descriptor when not -1, sharing its open
  // file with the caller: a socket, or one log for two runs ("{ a & b; } > log").
  int OutDescriptor = -1;
  // The user and group the program runs as, when not -1 and the tests run
  // as root, so that permissions hold for it as for anyone else (root reads
  // a directory of mode 000). Where they cannot be taken, the run ends with
  // status NoUser before the program starts.
  long User = -1;
  // Under Wine: a Windows program, and its words, that starts kerv32.exe
  // (named after them by its Windows path) and ends with its status.
  std::vector<std::string> WineLauncher{};
};

inline constexpr int NoChroot = 121;
inline constexpr int NoUser = 123;

// Runs the program. With KERV32_WINE_PROGRAM set to a kerv32.exe, that
// program runs under Wine instead, and what differs on Windows is
// translated both ways, so that one test serves both: arguments under the
// temporary directory become "Z:\\..." paths, and in the output the
// upper-cased directories and backslashes become those paths again and
// every CR LF a newline. A bare newline in a Windows program's output is a
// fault, reported in Err.
TRunResult RunProgram(const std::vector<std::string>& Args, const TRunOptions& Options = {});

// The program started with standard output and error on pipes of their
// own, which the caller reads, or leaves unread to stall the program. It
// leads a process group of its own; one still running when this goes is
// killed, with whatever it started.
class TStartedProgram {
public:
  // With the options' directory, environment, output and limits; standard
  // output and error are the pipes unless the options send them elsewhere.
  TStartedProgram(const std::vector<std::string>& Args, const TRunOptions& Options = {});
  ~TStartedProgram();
  TStartedProgram(const TStartedProgram&) = delete;
  TStartedProgram& operator=(const TStartedProgram&) = delete;

  // Reads standard output or error to its end, then closes it; at the
  // deadline the program is killed and the test fails.
  std::string ReadOut();
  std::string ReadErr();
  // Waits for the program's end: its exit status, or 128 + the signal that
  // ended it. At the deadline it is killed, the test fails, and -1 is the
  // result.
  int Wait();
  // Whether the program has ended, without waiting; Wait gives its status.
  bool Ended();

  pid_t Child = -1;  // the process
  int Out = -1;      // the read ends of the pipes
  int Err = -1;

private:
  std::string ReadToEnd(int& Fd);
  bool Waited = false;
  int Status = -1;
  std::chrono::steady_clock::time_point Deadline;
};
// What waitpid's status says: the exit status, or 128 + the signal.
int ExitStatus(int WaitStatus);
// Waits until the signal Signal sent to Process is no longer pending, that
// is, until a handler has taken it: a second signal of the same number sent
// before that would merge with the first. False at the deadline of a run,
// or after Time.
bool SignalTaken(pid_t Process, int Signal);
bool SignalTaken(pid_t Process, int Signal, std::chrono::seconds Time);

// Waits until Process is blocked in a write to its descriptor Fd (a pipe
// that nobody reads): a handler that writes a message there has begun, and
// has done all it does before that write. False at the deadline.
bool BlockedWriting(pid_t Process, int Fd);

// Whether Process blocks Signal now (its first thread: the one signals go
// to here).
bool Blocks(pid_t Process, int Signal);

// Waits until Process is stopped (SIGSTOP): signals sent to it then wait,
// all pending together, until it is continued. False at the deadline.
bool Stopped(pid_t Process);

// Whether Condition becomes true before the deadline of a run, looked at
// again and again meanwhile: how a test waits for another process.
bool Eventually(const std::function<bool()>& Condition);
// The same within a shorter time, for what must come soon (a batch of lines
// due within a tenth of a second): generous still, but a fault shows in
// seconds rather than minutes.
bool Within(std::chrono::seconds Time, const std::function<bool()>& Condition);
// Bytes waiting unread in the pipe Fd.
int Unread(int Fd);

// Holds the program still at the inspection (statx) of the file named Name,
// through a library preloaded into it, until Release: a point in the middle
// of a sweep that no machine's speed moves, outside the hold of a removal
// and its line. Files of the test's own in Tree's root.
class TPause {
public:
  TPause(const TTempTree& Tree, const std::string& Name);
  // The environment that the program is run with.
  const std::vector<std::string>& Environment() const { return Variables; }
  // Waits until the program is held; false at the deadline.
  bool Reached() const;
  // Whether it is held now, without waiting.
  bool HeldNow() const;
  void Release() const;

private:
  std::string ReadyPath, ReleasePath;
  std::vector<std::string> Variables;
};

// Runs Body in a child process with a mount namespace of its own, whose
// mounts nobody else sees (root only). False when no such namespace can be
// made here; otherwise Failures holds what Body returned ("": it passed).
bool RunInMountNamespace(const std::function<std::string()>& Body, std::string& Failures);

// The kerv32.exe the tests run under Wine, or null: they run kerv32.
const char* WineProgram();
// A path under the temporary directory as Wine's Windows programs name it.
std::string WindowsPath(const std::string& Path);

}  // namespace kerv::testing
