#include "child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <thread>

namespace kerv::testing {

TChildStart ChildStart() {
  TChildStart Start;
  Start.Parent = ::getpid();
  if (const char* Delay = std::getenv("KERV32_TEST_START_DELAY"); Delay && *Delay)
    Start.DelayMilliseconds = std::strtol(Delay, nullptr, 10);
  return Start;
}

void PrepareChild(const TChildStart& Start) {
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  // SIGKILL and SIGSTOP cannot be changed, and the C library keeps a few
  // real-time signals of its own: sigaction refuses those, harmlessly.
  for (int Signal = 1; Signal <= SIGRTMAX; ++Signal) ::sigaction(Signal, &Default, nullptr);
  sigset_t None;
  sigemptyset(&None);
  ::sigprocmask(SIG_SETMASK, &None, nullptr);
  const rlimit NoCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &NoCore);
  // Killed with the thread that forked it: every launcher forks from the
  // test's own thread, which lives as long as the test binary.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != Start.Parent) ::_exit(126);
}

void ExecAfterDelay(const TChildStart& Start, char* const* Argv) {
  if (Start.DelayMilliseconds > 0) {
    timespec Delay{Start.DelayMilliseconds / 1000, (Start.DelayMilliseconds % 1000) * 1000000};
    while (::nanosleep(&Delay, &Delay) != 0 && errno == EINTR) {
    }
  }
  ::execv(Argv[0], Argv);
  ::_exit(127);
}

void KillGroup(pid_t Leader) {
  if (Leader > 0) ::kill(-Leader, SIGKILL);
}

bool EndsBy(pid_t Child, std::chrono::steady_clock::time_point Deadline) {
  for (auto Pause = std::chrono::milliseconds(1);; Pause = std::min(Pause * 2, std::chrono::milliseconds(50))) {
    siginfo_t Info{};
    if (::waitid(P_PID, static_cast<id_t>(Child), &Info, WEXITED | WNOHANG | WNOWAIT) == 0 && Info.si_pid == Child)
      return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(Pause);
  }
}

}  // namespace kerv::testing
