// Real directory trees in a fresh temporary directory, and the built program
// run over them, for the tests that need a real disk.
#pragma once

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
  std::vector<std::string> Environment{};  // "NAME=value" for the program (and Wine); "NAME" alone: unset
  // Standard output to this open descriptor when not -1, sharing its open
  // file with the caller: a socket, or one log for two runs ("{ a & b; } > log").
  int OutDescriptor = -1;
  // The user and group the program runs as, when not -1 and the tests run
  // as root, so that permissions hold for it as for anyone else (root reads
  // a directory of mode 000). Where they cannot be taken, the run ends with
  // status NoUser before the program starts.
  long User = -1;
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
// own, which the caller reads, or leaves unread to stall the program.
struct TStartedProgram {
  int Child = -1;  // the process
  int Out = -1;    // the read ends of the pipes
  int Err = -1;
};
TStartedProgram StartProgram(const std::vector<std::string>& Args, const std::string& Directory = "");
// Reads Fd to its end, then closes it.
std::string ReadToEnd(int Fd);
// What waitpid's status says: the exit status, or 128 + the signal.
int ExitStatus(int WaitStatus);

// Runs Body in a child process with a mount namespace of its own, whose
// mounts nobody else sees (root only). False when no such namespace can be
// made here; otherwise Failures holds what Body returned ("": it passed).
bool RunInMountNamespace(const std::function<std::string()>& Body, std::string& Failures);

// The kerv32.exe the tests run under Wine, or null: they run kerv32.
const char* WineProgram();
// A path under the temporary directory as Wine's Windows programs name it.
std::string WindowsPath(const std::string& Path);

}  // namespace kerv::testing
