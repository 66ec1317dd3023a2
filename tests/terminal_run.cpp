#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "child.h"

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
  Deadline = std::chrono::steady_clock::now() + RunDeadline;
  const TChildStart Start = ChildStart();
  Child = ::fork();
  if (Child == 0) {
    PrepareChild(Start);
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
    ExecAfterDelay(Start, Argv.data());
  }
}

TTerminalRun::~TTerminalRun() {
  if (Child > 0 && !Waited) {
    KillGroup(Child);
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
  const auto Count = [&] {
    int Found = 0;
    for (std::size_t At = 0; (At = PipeOutput.find(Text, At)) != std::string::npos; At += Text.size()) ++Found;
    return Found;
  };
  while (Count() < Times) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    pollfd Wait{OutPipe[0], POLLIN, 0};
    if (::poll(&Wait, 1, 100) <= 0) continue;
    char Buffer[4096];
    const ssize_t Got = ::read(OutPipe[0], Buffer, sizeof Buffer);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;  // every writer has closed it
    PipeOutput.append(Buffer, static_cast<std::size_t>(Got));
  }
  return true;
}

bool TTerminalRun::ReadUntil(const std::string& Text) {
  while (Output.find(Text, Consumed) == std::string::npos) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    const TRead Read = ReadSome(100);
    if (Read == TRead::Data) continue;
    if (Read == TRead::Ended) ::usleep(1000);
    // Quiet: it may have ended without writing Text. What it wrote before
    // its end is read first.
    if (Ended()) {
      while (ReadSome(0) == TRead::Data) {
      }
      if (Output.find(Text, Consumed) == std::string::npos) return false;
    }
  }
  Consumed = Output.find(Text, Consumed) + Text.size();
  return true;
}

bool TTerminalRun::WaitForRawMode() {
  while (std::chrono::steady_clock::now() < Deadline) {
    termios Mode;
    ::tcgetattr(Slave, &Mode);
    if (!(Mode.c_lflag & ECHO)) return true;
    if (Ended()) return false;
    ::usleep(1000);
  }
  return false;
}

void TTerminalRun::Send(const std::string& Keys) {
  EXPECT_EQ(static_cast<ssize_t>(Keys.size()), ::write(Master, Keys.data(), Keys.size()));
}

void TTerminalRun::Signal(int Number) { ::kill(Child, Number); }

bool TTerminalRun::Ended() {
  if (Waited) return true;
  if (::waitpid(Child, &Status, WNOHANG) != Child) return false;
  Waited = true;
  return true;
}

int TTerminalRun::Finish() {
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > Deadline) {
      ADD_FAILURE() << "the program was still running at its deadline";
      KillGroup(Child);
      ::waitpid(Child, nullptr, 0);
      Waited = true;
      return -1;
    }
    if (ReadSome(100) == TRead::Ended) ::usleep(1000);
  }
  while (ReadSome(0) == TRead::Data) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

int TTerminalRun::FinishWithin(std::chrono::seconds Time) {
  Deadline = std::min(Deadline, std::chrono::steady_clock::now() + Time);
  return Finish();
}

bool TTerminalRun::ModeRestored() {
  termios After;
  ::tcgetattr(Slave, &After);
  return After.c_lflag == Before.c_lflag && After.c_iflag == Before.c_iflag &&
         After.c_cc[VMIN] == Before.c_cc[VMIN] && After.c_cc[VTIME] == Before.c_cc[VTIME];
}

TTerminalRun::TRead TTerminalRun::ReadSome(int TimeoutMilliseconds) {
  pollfd Wait{Master, POLLIN, 0};
  const int Ready = ::poll(&Wait, 1, TimeoutMilliseconds);
  if (Ready == 0 || (Ready < 0 && errno == EINTR)) return TRead::Quiet;
  if (Ready < 0 || !(Wait.revents & POLLIN)) return TRead::Ended;  // hung up
  char Buffer[4096];
  const ssize_t Got = ::read(Master, Buffer, sizeof Buffer);
  if (Got < 0 && errno == EINTR) return TRead::Quiet;
  if (Got <= 0) return TRead::Ended;  // the terminal's other side is closed
  for (ssize_t I = 0; I < Got; ++I)
    if (Buffer[I] != '\r') Output += Buffer[I];
  return TRead::Data;
}

}  // namespace kerv::testing
