#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace kerv::testing {

TTerminalRun::TTerminalRun(const std::vector<std::string>& Args, const TTerminalOptions& Options) {
  EXPECT_EQ(0, ::openpty(&Master, &Slave, nullptr, nullptr, nullptr));
  if (Options.OutPipe) {
    EXPECT_EQ(0, ::pipe(OutPipe));
  }
  if (Options.ErrStalled) {
    EXPECT_EQ(0, ::pipe(ErrPipe));
    // Filled without waiting, then left to block the program's writes.
    ::fcntl(ErrPipe[1], F_SETFL, O_NONBLOCK);
    const std::string Block(4096, 'e');
    while (::write(ErrPipe[1], Block.data(), Block.size()) > 0) {
    }
    ::fcntl(ErrPipe[1], F_SETFL, 0);
  }
  EXPECT_EQ(0, ::tcgetattr(Slave, &Before));
  std::string Program = KERV32_PROGRAM;
  std::vector<std::string> Copy = Args;
  std::vector<char*> Argv{Program.data()};
  for (std::string& Arg : Copy) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  Child = ::fork();
  if (Child == 0) {
    ::setsid();
    ::ioctl(Slave, TIOCSCTTY, 0);
    if (Options.OutPipe)
      ::dup2(OutPipe[1], 1);
    else if (!Options.OutFile.empty())
      ::dup2(::open(Options.OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    else
      ::dup2(Slave, 1);
    ::dup2(Options.ErrStalled ? ErrPipe[1] : Slave, 2);
    for (const int Signal : Options.Ignored) ::signal(Signal, SIG_IGN);
    // glibc's putenv unsets a name given without a value.
    for (const std::string& Variable : Options.Environment) ::putenv(::strdup(Variable.c_str()));
    const rlimit NoCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &NoCore);
    if (Options.BlockBatchTimer) {
      sigset_t Alarm;
      sigemptyset(&Alarm);
      sigaddset(&Alarm, SIGALRM);
      ::sigprocmask(SIG_BLOCK, &Alarm, nullptr);
    }
    const int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, 0);  // the keys must come from the terminal all the same
    ::close(Master);
    ::close(Slave);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
}

TTerminalRun::~TTerminalRun() {
  if (Child > 0 && !Waited) {
    ::kill(Child, SIGKILL);
    ::waitpid(Child, nullptr, 0);
  }
  ::close(Master);
  ::close(Slave);
  for (const int Fd : {OutPipe[0], OutPipe[1], ErrPipe[0], ErrPipe[1]})
    if (Fd >= 0) ::close(Fd);
}

bool TTerminalRun::ReadPipeUntil(const std::string& Text, int Times) {
  if (OutPipe[1] >= 0) {
    ::close(OutPipe[1]);
    OutPipe[1] = -1;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const auto Count = [&] {
    int Found = 0;
    for (std::size_t At = 0; (At = PipeOutput.find(Text, At)) != std::string::npos; At += Text.size()) ++Found;
    return Found;
  };
  while (Count() < Times) {
    pollfd Wait{OutPipe[0], POLLIN, 0};
    if (std::chrono::steady_clock::now() > Deadline) return false;
    if (::poll(&Wait, 1, 100) <= 0) continue;
    char Buffer[4096];
    const ssize_t Got = ::read(OutPipe[0], Buffer, sizeof Buffer);
    if (Got <= 0) return false;
    PipeOutput.append(Buffer, static_cast<std::size_t>(Got));
  }
  return true;
}

bool TTerminalRun::ReadUntil(const std::string& Text) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Output.find(Text, Consumed) == std::string::npos) {
    if (std::chrono::steady_clock::now() > Deadline || !ReadSome(100)) return false;
  }
  Consumed = Output.find(Text, Consumed) + Text.size();
  return true;
}

bool TTerminalRun::WaitForRawMode() {
  for (int I = 0; I < 500; ++I) {
    termios Mode;
    ::tcgetattr(Slave, &Mode);
    if (!(Mode.c_lflag & ECHO)) return true;
    ::usleep(10000);
  }
  return false;
}

void TTerminalRun::Send(const std::string& Keys) {
  EXPECT_EQ(static_cast<ssize_t>(Keys.size()), ::write(Master, Keys.data(), Keys.size()));
}

void TTerminalRun::Signal(int Number) { ::kill(Child, Number); }

int TTerminalRun::Finish() {
  int Status = 0;
  for (int Tries = 0; Tries < 100; ++Tries) {
    while (ReadSome(100)) {
    }
    if (::waitpid(Child, &Status, WNOHANG) == Child) {
      while (ReadSome(0)) {
      }
      Waited = true;
      return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
  }
  return -1;
}

bool TTerminalRun::ModeRestored() {
  termios After;
  ::tcgetattr(Slave, &After);
  return After.c_lflag == Before.c_lflag && After.c_iflag == Before.c_iflag &&
         After.c_cc[VMIN] == Before.c_cc[VMIN] && After.c_cc[VTIME] == Before.c_cc[VTIME];
}

bool TTerminalRun::ReadSome(int TimeoutMilliseconds) {
  pollfd Wait{Master, POLLIN, 0};
  if (::poll(&Wait, 1, TimeoutMilliseconds) <= 0) return false;
  char Buffer[4096];
  const ssize_t Got = ::read(Master, Buffer, sizeof Buffer);
  if (Got <= 0) return false;  // the program has closed the terminal
  for (ssize_t I = 0; I < Got; ++I)
    if (Buffer[I] != '\r') Output += Buffer[I];
  return true;
}

}  // namespace kerv::testing
