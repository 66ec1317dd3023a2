// The remover object: everything one run needs, from the argument vector to
// the exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/rules.h"
#include "sweep/sweep.h"

namespace kerv {

// A run: reads the command line into a TCommand, hands it to its sweep,
// and writes the summary of the sweep's counts.
class TKerv {
public:
  explicit TKerv(TPlatform& Os = NativePlatform(), const TPathRules& Rules = NativeRules());
  // One run, one sweep and one set of counts.
  TKerv(const TKerv&) = delete;
  TKerv& operator=(const TKerv&) = delete;

  // Takes the argument count and vector (the program's own path first) and
  // returns the exit status: -1 the usage text was shown instead of a run,
  // 0 the sweep ran to its end, 1 the run stopped (its message is already
  // printed), and the interrupt handler ends the process with 2.
  int Run(int Argc, const char* const* Argv);

  // The first step of Run: reads the arguments after the program's path
  // into Command. 0: Command is to be swept; -1: the usage text was shown
  // instead (only options, or an option the program does not know); 1: the
  // run must stop, and its message (and, for an empty base spec, the
  // summary) is already printed.
  int ReadCommand(int Argc, const char* const* Argv, TCommand& Command);

  // The usage text, on standard error.
  void ShowUsage();

private:
  // The state of the argument walk.
  struct TArguments {
    bool IncludeMode = true;       // plain specs go to Include (true) or Exclude
    bool AwaitingBase = true;      // options are recognised only while true
    bool IncludeFromList = false;  // a list file was read into Include
    bool EmptyBase = false;        // the base spec was an empty argument
    bool UsageShown = false;
    bool ClockRead = false;
    std::int64_t Now = 0;  // the clock, read once for every -O
    std::string BaseSpec;
  };
  int TakeArgument(std::string_view Arg, TArguments& Args, TCommand& Command);
  // A bare "&" or "!": 0 go on, 1 the current directory is not known (the
  // message is printed).
  int TakeOperator(char Operator, TArguments& Args);
  void TakeSpec(std::string_view Spec, TArguments& Args, TCommand& Command);
  // -O where it stands: 0 go on, -1 refused (the line is printed), and 2
  // not an age at all.
  int TakeAge(std::string_view Arg, TArguments& Args, TCommand& Command);
  bool StartsOption(std::string_view Arg) const;
  // An option: 0 taken (or "-?", the usage text shown), -1 a letter the
  // program does not know (the usage text shown).
  int TakeOption(std::string_view Arg, TArguments& Args, TCommand& Command);
  int ReadListFile(const std::string& Name, TSpecList& List);
  int TakeBaseSpec(const TArguments& Args, TCommand& Command);
  void WriteSummary(int SweepResult, const std::string& AgeRecord, bool Trashing);

  TPlatform& Os;
  const TPathRules Rules;
  TSweep Sweep;
  std::string Line;  // the text in hand, kept to reuse its storage
};

}  // namespace kerv
