// The built program on a pseudo-terminal that is its controlling terminal,
// with standard input from /dev/null: the question as a person meets it.
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kerv::testing {

// Where the program's standard output goes: the terminal, a pipe, or a file.
struct TTerminalOptions {
  bool OutPipe = false;
  std::string OutFile;
  bool BlockBatchTimer = false;  // SIGALRM blocked: held lines wait for the next write
  std::vector<int> Ignored;      // signals ignored when the program starts (nohup, trap '' USR1)
  bool ErrStalled = false;       // standard error on a full pipe that nobody reads
  std::vector<std::string> Environment{};  // "NAME=value" for the program; "NAME" alone: unset
};

class TTerminalRun {
public:
  explicit TTerminalRun(const std::vector<std::string>& Args, const TTerminalOptions& Options = {});
  ~TTerminalRun();
  TTerminalRun(const TTerminalRun&) = delete;
  TTerminalRun& operator=(const TTerminalRun&) = delete;

  // Reads standard output's pipe until Text has appeared Times times; false
  // at the deadline, or at the pipe's end.
  bool ReadPipeUntil(const std::string& Text, int Times = 1);
  // Reads until Text has appeared in the output (carriage returns of the
  // terminal's newline translation removed); false at the deadline, or
  // once the program has ended without writing it.
  bool ReadUntil(const std::string& Text);
  // Waits until the program sits in its raw-mode read (echo off), so that
  // keys sent now are not echoed by the terminal before it gets them.
  bool WaitForRawMode();
  void Send(const std::string& Keys);
  void Signal(int Number);
  // Reads the rest and waits for the program's end: its status, or 128 +
  // the signal that ended it. A program still running at the deadline is
  // killed and the test fails: -1.
  int Finish();
  // The same for a program that must end soon: a deadline Time from now,
  // so that one that waits on fails the test in that time.
  int FinishWithin(std::chrono::seconds Time);
  // The terminal's mode is what it was before the program ran.
  bool ModeRestored();
  pid_t Process() const { return Child; }

  std::string Output;
  std::string PipeOutput;

private:
  enum class TRead { Data, Quiet, Ended };
  // Reads what the terminal has within the timeout.
  TRead ReadSome(int TimeoutMilliseconds);
  // Whether the program has ended (it is then reaped, its status kept).
  bool Ended();

  int Master = -1, Slave = -1;
  int OutPipe[2] = {-1, -1};
  int ErrPipe[2] = {-1, -1};
  pid_t Child = -1;
  bool Waited = false;
  int Status = 0;  // the wait status, once Waited
  termios Before{};
  std::chrono::steady_clock::time_point Deadline;
  std::size_t Consumed = 0;
};

}  // namespace kerv::testing
