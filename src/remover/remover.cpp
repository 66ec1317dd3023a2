#include "remover/remover.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "remover/list_file.h"
#include "sweep/sweep.h"
#include "text/printable.h"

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

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// How an argument of the command line (never a word of a list file) bears
// on -O.
enum class TAgeForm {
  None,     // nothing to do with it
  Age,      // the option itself, its value after "-O" or "-O:"
  Cluster,  // -O behind another option letter ("-RO30d", "/SO7d")
};

// The letter O starts an age when a digit or ':' follows it, whatever else
// the argument holds.
bool AgeAt(std::string_view Arg, std::size_t Pos) {
  return Pos + 1 < Arg.size() && UpperAscii(Arg[Pos]) == 'O' && (IsDigit(Arg[Pos + 1]) || Arg[Pos + 1] == ':');
}

// Where '/' starts a path, "/O" alone and "/O" followed by a digit or ':'
// are still the option, and so is "/SO7d" a cluster, as long as no other
// '/' follows: with "/O7m" a path, "kerv32 /R /O7m '*.log'" would sweep the
// whole system for logs. "/Old/*.tmp" and "/tmp/O7d/" stay paths.
TAgeForm AgeForm(std::string_view Arg, const TPathRules& Rules) {
  if (Arg.size() < 2 || (Arg[0] != '-' && Arg[0] != '/')) return TAgeForm::None;
  if (Arg[0] == '/' && !Rules.SlashStartsOptions) {
    if (Arg.find('/', 1) != std::string_view::npos) return TAgeForm::None;
    if (UpperAscii(Arg[1]) == 'O') return Arg.size() == 2 || AgeAt(Arg, 1) ? TAgeForm::Age : TAgeForm::None;
    switch (UpperAscii(Arg[1])) {
      case '?': case 'Q': case 'R': case 'S': case 'T': return AgeAt(Arg, 2) ? TAgeForm::Cluster : TAgeForm::None;
      default: return TAgeForm::None;
    }
  }
  if (UpperAscii(Arg[1]) == 'O') return TAgeForm::Age;
  for (std::size_t Pos = 2; Pos < Arg.size(); ++Pos)
    if (AgeAt(Arg, Pos)) return TAgeForm::Cluster;
  return TAgeForm::None;
}

}  // namespace

TKerv::TKerv(TPlatform& Os, const TPathRules& Rules) : Os(Os), Rules(Rules), Sweep(Os, Rules) {}

void TKerv::ShowUsage() { Os.WriteErr(UsageText); }

bool TKerv::StartsOption(std::string_view Arg) const {
  if (Arg.empty() || (Arg[0] != '-' && Arg[0] != '/')) return false;
  if (Arg[0] == '-' || Rules.SlashStartsOptions) return true;
  // Elsewhere '/' starts an absolute path, except in the two characters of
  // an option such as "/S", "/T" or "/?", kept as a DOS habit: "/T *.tmp"
  // must not sweep the root for a file named T. ("/O7d" is the age's own.)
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
int TKerv::TakeOption(std::string_view Arg, TArguments& Args, TCommand& Command) {
  if (Arg.size() < 2) return 0;
  switch (UpperAscii(Arg[1])) {
    case '?':
      ShowUsage();
      Args.UsageShown = true;
      break;
    case 'Q': Command.Ask = true; break;
    case 'R': Command.Recurse = true; break;
    case 'S': Command.Simulate = true; break;
    case 'T': Command.Trash = true; break;
    default:
      // Nothing after it is read: a list file is not opened, and nothing
      // is swept. The usage text once, even after "-?".
      if (!Args.UsageShown) ShowUsage();
      return -1;
  }
  return 0;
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
    const bool Trashing = Command.Trash;
    Result = Sweep.ScanDir(std::move(Command));
    WriteSummary(Result, Sweep.AgeRecord(), Trashing);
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

// One argument: a bare operator, a prefixed spec, a list file, an age, an
// option or a plain spec, tried in that order. 0: go on; 1: the run must
// stop; -1: refused, and its line or the usage text was shown.
int TKerv::TakeArgument(std::string_view Arg, TArguments& Args, TCommand& Command) {
  if (Arg == "&" || Arg == "!") return TakeOperator(Arg[0], Args);
  // "&x" and "!x" are the spec "x", in whichever list is current: the
  // operator is dropped, it never switches lists.
  if (!Arg.empty() && (Arg[0] == '&' || Arg[0] == '!')) {
    TakeSpec(Arg.substr(1), Args, Command);
    return 0;
  }
  if (Arg.size() > 1 && Arg[0] == '@') {
    Args.IncludeFromList |= Args.IncludeMode;
    Args.AwaitingBase = false;
    return ReadListFile(std::string(Arg.substr(1)), Args.IncludeMode ? Command.Include : Command.Exclude);
  }
  if (const int Age = TakeAge(Arg, Args, Command); Age != 2) return Age;
  if (Args.AwaitingBase && StartsOption(Arg)) return TakeOption(Arg, Args, Command);
  TakeSpec(Arg, Args, Command);
  return 0;
}

// "!" sends the plain specs after it to the exclude list, and "&" back to
// the include list. Given first, either makes the current directory the
// base.
int TKerv::TakeOperator(char Operator, TArguments& Args) {
  if (Operator == '!')
    Args.IncludeMode = false;
  else if (!Args.AwaitingBase)
    Args.IncludeMode = true;
  if (!Args.AwaitingBase) return 0;
  std::string Current;
  if (const TFsStatus Status = Os.CurrentDirectory(Current); Status.Failed()) {
    Sweep.ShowError(Status);
    return 1;
  }
  Args.BaseSpec = Current + Rules.Separator;
  Args.AwaitingBase = false;
  return 0;
}

// The first spec is the base spec; each one after it goes to the list in
// hand.
void TKerv::TakeSpec(std::string_view Spec, TArguments& Args, TCommand& Command) {
  if (Args.AwaitingBase) {
    Args.BaseSpec = Spec;
    Args.EmptyBase = Spec.empty();
    Args.AwaitingBase = false;
  } else {
    (Args.IncludeMode ? Command.Include : Command.Exclude).Add(Spec);
  }
}

int TKerv::TakeAge(std::string_view Arg, TArguments& Args, TCommand& Command) {
  const TAgeForm Form = AgeForm(Arg, Rules);
  if (Form == TAgeForm::None) return 2;
  std::string Printable;
  AppendPrintable(Printable, Arg, Rules);
  if (Form == TAgeForm::Cluster) {
    // "-RO30d" would be -R alone, and every file would go whatever its age.
    Os.WriteErr("Give -O as an argument of its own: " + Printable + "\n");
    return -1;
  }
  if (!Args.AwaitingBase) {
    // find users write their tests after the path; as a spec, the age
    // would leave every file of the base spec's name to go. A file truly
    // so named is reached as "&-O30d". "-O" alone, or "-Old", stays a spec.
    if (!AgeAt(Arg, 1)) return 2;
    Os.WriteErr("Options go before the path: " + Printable + "\n");
    return -1;
  }
  std::string_view Value = Arg.substr(2);
  if (!Value.empty() && Value[0] == ':') Value.remove_prefix(1);
  if (!Args.ClockRead) {
    Args.Now = Os.Now();
    Args.ClockRead = true;
  }
  std::int64_t CutOff = 0;
  if (const TAgeError Error = ParseAge(Value, Args.Now, Os, CutOff); Error != TAgeError::None) {
    Os.WriteErr(AgeRefusal(Printable, Error) + "\n");
    return -1;
  }
  Command.Age.Narrow(CutOff, Args.Now, Os);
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
    WriteSummary(1, Command.Age.Record(), Command.Trash);
    return 1;
  }
  const TPathParts Parts = SplitPath(Args.BaseSpec, Rules);
  if (!Parts.Name.empty() || !Parts.Extension.empty()) {
    const std::string Spec = std::string(Parts.Name) + std::string(Parts.Extension);
    Command.Include.Add(Rules.UpperCaseBaseSpec ? UpperCased(Spec) : Spec);
  }

  // The directory is opened as typed: even where names ignore case, a
  // directory may be case-sensitive ("build" beside "BUILD"). Only its
  // printed form is upper-cased, as users of the old tool expect.
  Command.Directory = std::string(Parts.Drive) + std::string(Parts.Directory);
  // A directory that ends in "." or ".." still needs its separator, or the
  // printed paths would run its last name into the file names.
  if (!Parts.Directory.empty() && !EndsWithSeparator(Command.Directory, Rules)) Command.Directory += Rules.Separator;
  Command.PrintedDirectory = Rules.UpperCaseBaseSpec ? UpperCased(Command.Directory) : std::string();

  // "kerv32 @files.lst", "kerv32 & @files.lst" and "kerv32 dir/ @files.lst"
  // delete the files the list names; when the include specs were to come
  // from lists alone and the lists named none, that is no file at all, not
  // every file here.
  Command.SelectsNothing = Args.IncludeFromList && Command.Include.empty();
  return 0;
}

void TKerv::WriteSummary(int SweepResult, const std::string& AgeRecord, bool Trashing) {
  char Totals[96];
  std::snprintf(Totals, sizeof Totals, "Total %s : %6" PRId64 " files %8" PRId64 " bytes\n", Trashing ? "trashed" : "deleted",
                Sweep.DeletedFiles(), Sweep.DeletedBytes());
  Line = "\nAction ";
  if (SweepResult != 0) Line += "in";
  Line += "complete!\n\n";
  Line += Totals;
  // What "old" meant, in the record too.
  Line += AgeRecord;
  // Where the files went: the record must say where to find them again.
  if (const TTrash* Trash = Sweep.Trash(); Trashing && Trash) {
    Line += "Trash: ";
    AppendPrintable(Line, Trash->Path(), Rules);
    Line += '\n';
  }
  Sweep.Write(Line, true);
}

}  // namespace kerv
