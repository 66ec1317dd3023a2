// What every program a test starts is given, whoever starts it: a clean
// signal state, a start as late as the runner asks, and a deadline. A test
// must pass however the test binary was started (from a script's background
// job, under nohup, with signals blocked) and however slowly the program
// comes up; and a program that hangs must fail its test, not stall the run.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace kerv::testing {

// How long one run of a program may take before it is killed and its test
// fails. It turns a hang into a failure; it times nothing, so it is far above
// the slowest run under a sanitizer on a busy machine.
inline constexpr std::chrono::seconds RunDeadline{120};

// What a child needs to know, read in the parent before the fork: after it,
// in a child of a process with threads, only async-signal-safe calls may run.
struct TChildStart {
  pid_t Parent = 0;
  long DelayMilliseconds = 0;  // KERV32_TEST_START_DELAY
};
TChildStart ChildStart();

// In the child, right after the fork: every signal from 1 to SIGRTMAX at its
// default action and none blocked, whatever the test binary inherited; no
// core file; and the child ends with the test binary (it must not outlive a
// test binary that ctest killed). What a test asks for (an ignored signal, a
// blocked timer) is applied after this. Async-signal-safe.
void PrepareChild(const TChildStart& Start);

// In the child, last: waits KERV32_TEST_START_DELAY milliseconds, so that the
// suite can show that no test depends on a program being quick, then runs
// Argv[0] with Argv. Never returns. Async-signal-safe.
[[noreturn]] void ExecAfterDelay(const TChildStart& Start, char* const* Argv);

// Kills the process group that Leader leads (each started program leads its
// own), so that nothing it started lives on.
void KillGroup(pid_t Leader);

// Waits until Child has ended or Deadline has passed: whether it ended. The
// child is left to be reaped (waitpid, wait4), which then takes no time.
bool EndsBy(pid_t Child, std::chrono::steady_clock::time_point Deadline);

}  // namespace kerv::testing
