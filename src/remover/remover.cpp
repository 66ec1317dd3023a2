#include "remover/remover.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "remover/list_file.h"
#include "sweep/sweep.h"

namespace kerv {

namespace {

constexpr std::string_view UsageText =
    "\n"
    "KERV32 (Win32) 3.2 Jul 21 1999\n\n"
    "Multi-pattern file remover\n\n"
    "Usage: KERV [options] [d:][path]filename [&|!] [filename] [@filelist]...\n"
    "options:\n\n"
    "  -Q ask before delete file\n"
    "  -R recourse subdirectories\n"
    "  -S simulate\n"
    "\n";

bool EndsWithSeparator(std::string_view Path, const TPathRules& Rules) {
  return !Path.empty() && (Path.back() == '/' || Path.back() == Rules.Separator);
}

}  // namespace

TKerv::TKerv(TPlatform& Os, const TPathRules& Rules) : Os(Os), Rules(Rules), Sweep(Os, Rules) {}

void TKerv::ShowUsage() { Os.WriteErr(UsageText); }

bool TKerv::StartsOption(std::string_view Arg) const {
  if (Arg.empty() || (Arg[0] != '-' && Arg[0] != '/')) return false;
  if (Arg[0] == '-' || Rules.SlashStartsOptions) return true;
  // Elsewhere '/' starts an absolute path, except in the two characters of
  // an option such as "/S" or "/?", kept as a DOS habit. "/T" is one too,
  // refused like any option the program does not know: "/T *.tmp" must not
  // sweep the root for a file named T.
  if (Arg.size() != 2) return false;
  switch (UpperAscii(Arg[1])) {
    case '?': case 'Q': case 'R': case 'S': case 'T': return true;
    default: return false;
  }
}

// Only the second character counts: the characters after it are
// ignored ("-Sxyz" simulates), and so is a prefix alone ("-"). A letter the
// program does not know is refused, never ignored: a guessed "--dry-run" or
// "-n", or a newer option given to an older build, must not turn into a
// run that deletes for real.
TKerv::TOptionResult TKerv::TakeOption(std::string_view Arg, TCommand& Command) {
  if (Arg.size() < 2) return TOptionResult::Taken;
  switch (UpperAscii(Arg[1])) {
    case '?': ShowUsage(); return TOptionResult::UsageShown;
    case 'Q': Command.Ask = true; break;
    case 'R': Command.Recurse = true; break;
    case 'S': Command.Simulate = true; break;
    default: return TOptionResult::Unknown;
  }
  return TOptionResult::Taken;
}

int TKerv::Run(int Argc, const char* const* Argv) {
  if (Argc < 2) {
    ShowUsage();
    return -1;
  }
  Os.InstallBreakHandler();
  TCommand Command(Rules);
  int Result = ReadCommand(Argc, Argv, Command);
  if (Result == 0) {
    Result = Sweep.ScanDir(std::move(Command));
    WriteSummary(Result);
    if (Sweep.RecordIncomplete()) Result = 1;
  }
  Os.RestoreBreakHandler();
  return Result;
}

int TKerv::ReadCommand(int Argc, const char* const* Argv, TCommand& Command) {
  TArguments Args;
  int Result = 0;
  for (int I = 1; I < Argc && Result == 0; ++I) Result = TakeArgument(Argv[I], Args, Command);
  if (Result != 0) return Result;
  if (Args.AwaitingBase) {
    // Only options: asking for help must not sweep the current directory.
    if (!Args.UsageShown) ShowUsage();
    return -1;
  }
  return TakeBaseSpec(Args, Command);
}

// One argument: a bare operator, a prefixed spec, a list file, an option or
// a plain spec, tried in that order. 0: go on; 1: the run must stop; -1: an
// unknown option, and the usage text was shown.
int TKerv::TakeArgument(std::string_view Arg, TArguments& Args, TCommand& Command) {
  if (Arg == "&" || Arg == "!") {
    if (Arg == "!")
      Args.IncludeMode = false;
    else if (!Args.AwaitingBase)
      Args.IncludeMode = true;
    // Given first, either operator makes the current directory the base.
    if (Args.AwaitingBase) {
      std::string Current;
      if (const TFsStatus Status = Os.CurrentDirectory(Current); Status.Failed()) {
        Sweep.ShowError(Status);
        return 1;
      }
      Args.BaseSpec = Current + Rules.Separator;
      Args.AwaitingBase = false;
    }
    return 0;
  }
  // "&x" and "!x" are the spec "x", in whichever list is current: the
  // operator is dropped, it never switches lists.
  const bool StripOperator = !Arg.empty() && (Arg[0] == '&' || Arg[0] == '!');
  if (!StripOperator && Arg.size() > 1 && Arg[0] == '@') {
    Args.IncludeFromList |= Args.IncludeMode;
    Args.AwaitingBase = false;
    return ReadListFile(std::string(Arg.substr(1)), Args.IncludeMode ? Command.Include : Command.Exclude);
  }
  if (!StripOperator && Args.AwaitingBase && StartsOption(Arg)) {
    switch (TakeOption(Arg, Command)) {
      case TOptionResult::Taken: break;
      case TOptionResult::UsageShown: Args.UsageShown = true; break;
      case TOptionResult::Unknown:
        // Nothing after it is read: a list file is not opened, and
        // nothing is swept. The usage text once, even after "-?".
        if (!Args.UsageShown) ShowUsage();
        return -1;
    }
    return 0;
  }
  const std::string_view Spec = StripOperator ? Arg.substr(1) : Arg;
  if (Args.AwaitingBase) {
    Args.BaseSpec = Spec;
    Args.EmptyBase = Spec.empty();
    Args.AwaitingBase = false;
  } else {
    (Args.IncludeMode ? Command.Include : Command.Exclude).Add(Spec);
  }
  return 0;
}

// Reads every word of the list file Name into List. A file that cannot be
// read to its end is refused whole: half an exclude list would delete the
// very files it was meant to protect.
int TKerv::ReadListFile(const std::string& Name, TSpecList& List) {
  TFsStatus Status;  // why the file could not be read, if it could not
  if (std::unique_ptr<TInputFile> File = Os.OpenInput(Name, Status)) {
    // All of it before any word: its first bytes say its encoding, and a
    // NUL anywhere makes it a list of exact names. It is read into pieces
    // that are filled up and joined once, so that a huge list costs twice
    // its size at most while it is read, and its size while its words are
    // taken, however little each read gives.
    std::vector<std::string> Pieces;
    std::size_t Size = 0;
    for (long Got = 1; Got > 0;) {
      if (Pieces.empty() || Pieces.back().size() == Pieces.back().capacity()) Pieces.emplace_back().reserve(64 * 1024);
      std::string& Piece = Pieces.back();
      const std::size_t Had = Piece.size();
      Piece.resize(Piece.capacity());
      Got = File->Read(Piece.data() + Had, Piece.size() - Had, Status);
      Piece.resize(Had + static_cast<std::size_t>(Got > 0 ? Got : 0));
      Size += Piece.size() - Had;
    }
    std::string Bytes;
    Bytes.reserve(Size);
    for (std::string& Piece : Pieces) {
      Bytes += Piece;
      std::string().swap(Piece);
    }
    if (!Status.Failed() && DecodeListFile(Bytes, [this](std::string_view Text) { return Os.LegacyTextToUtf8(Text); })) {
      AddListWords(Bytes, List);
      return 0;
    }
  }
  Line = "Error opening List File ";
  AppendPrintable(Line, Name, Rules);
  Line += '\n';
  Sweep.Write(Line, true);
  return 1;
}

// Turns the base spec into the directory to sweep and one include spec.
int TKerv::TakeBaseSpec(const TArguments& Args, TCommand& Command) {
  // An empty argument names nothing: an unset shell variable must not mean
  // every file here ("kerv32 -R $DIR"), as rm "" and find "" refuse it too.
  if (Args.EmptyBase) {
    Sweep.ShowError({TFsError::NotFound, 0});
    WriteSummary(1);
    return 1;
  }
  const std::string BaseSpec = Rules.UpperCaseBaseSpec ? UpperCased(Args.BaseSpec) : Args.BaseSpec;
  const TPathParts Parts = SplitPath(BaseSpec, Rules);
  if (!Parts.Name.empty() || !Parts.Extension.empty())
    Command.Include.Add(std::string(Parts.Name) + std::string(Parts.Extension));

  Command.Directory = std::string(Parts.Drive) + std::string(Parts.Directory);
  // A directory that ends in "." or ".." still needs its separator, or the
  // printed paths would run its last name into the file names.
  if (!Parts.Directory.empty() && !EndsWithSeparator(Command.Directory, Rules)) Command.Directory += Rules.Separator;

  // "kerv32 @files.lst", "kerv32 & @files.lst" and "kerv32 dir/ @files.lst"
  // delete the files the list names; when the include specs were to come
  // from lists alone and the lists named none, that is no file at all, not
  // every file here.
  Command.SelectsNothing = Args.IncludeFromList && Command.Include.empty();
  return 0;
}

void TKerv::WriteSummary(int SweepResult) {
  char Totals[96];
  std::snprintf(Totals, sizeof Totals, "Total deleted : %6" PRId64 " files %8" PRId64 " bytes\n",
                Sweep.DeletedFiles(), Sweep.DeletedBytes());
  Line = "\nAction ";
  if (SweepResult != 0) Line += "in";
  Line += "complete!\n\n";
  Line += Totals;
  Sweep.Write(Line, true);
}

}  // namespace kerv
