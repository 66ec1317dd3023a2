#include "sweep/sweep.h"

#include <algorithm>

#include "text/printable.h"
#include "text/unicode.h"

namespace kerv {

std::string ErrorMessage(const TFsStatus& Status) {
  switch (Status.Kind) {
    case TFsError::NotFound: return "Invalid path or filename!";
    case TFsError::AccessDenied: return "Permission denied!";
    case TFsError::NoDevice: return "Invalid device!";
    case TFsError::Busy: return "Attempted to remove current directory";
    case TFsError::None:
    case TFsError::Exists:
    case TFsError::NoHandles:
    case TFsError::Other: break;
  }
  return "I/O Error number:" + std::to_string(Status.Code);
}

void TSweep::ShowError(const TFsStatus& Status) { Os.WriteErr(ErrorMessage(Status) + "\n"); }

bool TSweep::Write(std::string_view Text, bool Flush) {
  if (Os.WriteOut(Text) && (!Flush || Os.FlushOut())) return true;
  if (!Incomplete) ShowError(Os.OutputError());
  Incomplete = true;
  return false;
}

int TSweep::ScanDir(TCommand Swept) {
  Command = std::move(Swept);
  if (Command.SelectsNothing) return 0;
  // Times that a network file system's server holds, not its cache's.
  Os.SyncInspections(Command.Age.Given());
  TWalk Walk(Os, Rules.Separator);
  if (const TFsStatus Opened = Walk.Open(Command.Directory, Command.PrintedDirectory); Opened.Failed()) {
    ShowError(Opened);
    return 1;
  }
  // Every file of the whole system, for real, is one unset variable away
  // ("kerv32 -R $DIR/*.*", or "kerv32 $DIR/*.tmp*", which takes the links
  // of a merged /usr, for an empty extension matches ".TMP*"): refused
  // before anything goes, as rm refuses "/". The matching code itself says
  // what a spec can take, so the two never disagree. Naming the files or
  // simulating is a choice, and works as always; an exclude list leaves
  // every other file to go, so it changes nothing here.
  if (!Command.Simulate && TakesUnwrittenExtensionlessNames(Command.Include) && Walk.Top().IsRoot()) {
    Os.WriteErr(std::string(RootRefusal) + "\n");
    return 1;
  }
  Bin.reset();
  if (Command.Trash && OpenTrash(Walk) != 0) return 1;
  return CloseTrash(Sweep(Walk));
}

// One trash for the whole run, or none and no run: a file sent anywhere
// else than the trash the rules choose would be lost to the user.
int TSweep::OpenTrash(TWalk& Walk) {
  TTrashRefusal Refusal;
  Bin = TTrash::Open(Os, Walk.Top(), Rules.Separator, Command.Simulate, Refusal);
  if (Bin) {
    // Trashing the trash would lose what it holds.
    if (const TDirIdentity* Own = Bin->Identity()) Walk.PassOver(*Own);
    return 0;
  }
  if (Refusal.Kind == TTrashRefusal::NotAvailable) {
    Os.WriteErr("Moving to the Recycle Bin is not available\n");
    return 1;
  }
  Line = "No trash for ";
  std::string Current;
  if (!Command.Directory.empty())
    AppendPrintable(Line, Command.PrintedDirectory.empty() ? Command.Directory : Command.PrintedDirectory, Rules);
  else if (Os.CurrentDirectory(Current).Failed())
    Line += '.';
  else
    AppendPrintable(Line, Current, Rules);
  Line += ": ";
  if (Refusal.Kind == TTrashRefusal::Inside) Line += "it lies inside the trash ";
  AppendPrintable(Line, Refusal.Path, Rules);
  switch (Refusal.Kind) {
    case TTrashRefusal::Link: Line += " is a symbolic link"; break;
    case TTrashRefusal::NotADirectory: Line += " is not a directory"; break;
    case TTrashRefusal::NotOwned: Line += " belongs to another user"; break;
    case TTrashRefusal::OpenToOthers: Line += " may be written by other users"; break;
    case TTrashRefusal::OtherMount: Line += " is on another mount"; break;
    case TTrashRefusal::Failed:
      if (!Refusal.Path.empty()) Line += ": ";
      Line += ErrorMessage(Refusal.Status);
      break;
    case TTrashRefusal::None:
    case TTrashRefusal::NotAvailable:
    case TTrashRefusal::Inside: break;
  }
  Line += '\n';
  Os.WriteErr(Line);
  return 1;
}

// The moves are written to disk once, at the end, rather than file by
// file: each info file is made before its file moves, so a crash before
// then leaves at most an info file for a file still in its place.
int TSweep::CloseTrash(int Result) {
  if (!Bin || Command.Simulate) return Result;
  if (const TFsStatus Synced = Bin->Sync(); Synced.Failed()) {
    if (Result == 0) ShowError(Synced);
    return 1;
  }
  return Result;
}

// The entries come in the walk's order and are dealt with in that order,
// each at its turn: the look-ahead lists, enters and inspects ahead of the
// turns; at each one the sweep decides, as if nothing had run ahead.
int TSweep::Sweep(TWalk& Walk) {
  TLookAhead Ahead(Os, Walk, [this](const TDirEntry& Entry) { return Choose(Entry); }, Command.Ask);
  for (;;) {
    const TTurn& Turn = Ahead.Next();
    switch (Turn.Kind) {
      case TTurn::End: return 0;
      case TTurn::Failure: ShowError(Turn.Status); return 1;
      case TTurn::File: break;
    }
    if (DealWithFile(Turn) != 0) return 1;
    if (!Command.Ask) Ahead.StopAsking();
  }
}

// Names that start with a dot are hidden: ".", "..", and every dot file and
// dot directory, none of which the sweep ever touches.
TLookAhead::TChoice TSweep::Choose(const TDirEntry& Entry) const {
  if (Entry.Name[0] == '.') return TLookAhead::TChoice::PassOver;
  if (Entry.IsDirectory) return Command.Recurse ? TLookAhead::TChoice::Enter : TLookAhead::TChoice::PassOver;
  return IsSelected(std::string_view(Entry.Name, Entry.NameLength)) ? TLookAhead::TChoice::File
                                                                     : TLookAhead::TChoice::PassOver;
}

bool TSweep::IsSelected(std::string_view Name) const {
  const TNameParts Parts(Name, Rules);
  if (!Command.Include.empty() && !MatchesAny(Command.Include, Parts)) return false;
  return Command.Exclude.empty() || !MatchesAny(Command.Exclude, Parts);
}

void TSweep::SetLine(std::string_view Head, const TTurn& File, std::string_view Tail) {
  // The files of one directory come one after another: the start of their
  // lines, with its path made printable, is made once.
  if (*File.Path != LineStartNode || Head != LineStartHead) {
    LineStart.assign(Head);
    (*File.Path)->AppendPrintable(LineStart, Rules);
    LineStartHead = Head;
    LineStartNode = *File.Path;
  }
  Line.assign(LineStart);
  AppendPrintable(Line, std::string_view(File.Entry->Name, File.Entry->NameLength), Rules);
  Line.append(Tail);
}

char TSweep::AskKey() {
  for (;;) {
    const int Key = Os.ReadKey();
    if (Key == NoKey) {
      // Nobody can answer: Quit, with the question's line ended so that
      // the summary starts on a line of its own.
      Os.WriteOut("\n");
      return 'Q';
    }
    // Ctrl-C at the question is Quit; Ctrl-Break ends the run as the
    // interrupt handler ends it.
    if (Key == CtrlCKey) return 'Q';
    if (Key == BreakKey) {
      Os.BreakNow();
      return 'Q';
    }
    if (Key == OtherKey) continue;
    const char Letter = UpperAscii(static_cast<char>(Key));
    if (Letter == 'Y' || Letter == 'N' || Letter == 'X' || Letter == 'Q') {
      const char Echo[] = {Letter, '\n'};
      Os.WriteOut(std::string_view(Echo, 2));
      return Letter;
    }
  }
}

int TSweep::DealWithFile(const TTurn& File) {
  TFileInfo Info;
  if (Inspect(File, Info) != 0) return 1;
  // The run's own record is never part of the sweep: passed over like a
  // hidden file, without a line or a count.
  if (Info.IsOutput) return 0;
  // Too young: passed over like a name that does not match, before the
  // read-only mark, so that a young read-only file the user never meant to
  // touch does not stop a cleaning of old ones.
  if (!Command.Age.Takes(Info)) return 0;
  // A read-only file is protected even from a user whom the system would
  // let remove it (root on POSIX): the mark is the owner's word. Found
  // before the question: the answer of a user must not be asked for a file
  // that cannot go, and a simulation must stop where the real run would.
  if (Info.ReadOnly) {
    ShowError({TFsError::AccessDenied, 0});
    return 1;
  }
  bool Go = true;
  if (Command.Ask && !Command.Simulate && AskAbout(File, Info, Go) != 0) return 1;
  if (!Go) return 0;
  SetLine("File ", File, Command.Trash ? " trashed!\n" : " deleted!\n");
  bool Kept = false;
  if (RemoveAndReport(File, Kept) != 0) return 1;
  if (Kept) return 0;
  ++Files;
  Bytes += static_cast<std::int64_t>(Info.Size);
  return 0;
}

// What was found ahead holds for this very file, and is fresh; anything
// else (nothing found, a failure, too old) is looked at again now, so that
// every message comes from this moment, as without looking ahead.
int TSweep::Inspect(const TTurn& File, TFileInfo& Info) {
  if (File.Found) {
    Info = *File.Found;
    return 0;
  }
  if (const TFsStatus Status = File.Dir->InspectChild(*File.Entry, Info); Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  return 0;
}

int TSweep::AskAbout(const TTurn& File, TFileInfo& Info, bool& Go) {
  SetLine(Command.Trash ? "Trash file " : "Delete file ", File, " ? [Yes/No/X/Quit] ");
  // Seen before the wait, whatever standard output is.
  if (!Write(Line, true)) return 1;
  switch (AskKey()) {
    case 'Q': return 1;
    case 'N': Go = false; return 0;
    case 'X': Command.Ask = false; break;  // this file and all later ones, unasked
    default: break;
  }
  // The answer may have taken minutes: a file written meanwhile is no
  // longer old.
  if (!Command.Age.Given()) return 0;
  if (const TFsStatus Status = File.Dir->InspectChild(*File.Entry, Info); Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  Go = Command.Age.Takes(Info);
  return 0;
}

// The removal and its line, under one hold: no interrupt falls between the
// two, and no file goes unless its line is sure to be kept. With an age,
// the file itself is asked at its removal (Win32: the listing's time may
// lag), and under Simulate it is asked the same, so that the preview
// matches the real run.
int TSweep::RemoveAndReport(const TTurn& File, bool& Kept) {
  TDirListing& Dir = *File.Dir;
  const TDirEntry& Entry = *File.Entry;
  bool Old = true;
  if (Command.Simulate && Command.Age.Given()) {
    if (const TFsStatus Asked = Dir.AskWrittenBefore(Entry, Command.Age.Limit(), Old); Asked.Failed()) {
      ShowError(Asked);
      return 1;
    }
    Kept = !Old;
    if (Kept) return 0;
  }
  TInterruptHold Hold(Os);
  if (!Command.Simulate) {
    // The lines are the user's only record of what is gone: room for this
    // one, and for the summary after it. A full disk, a quota or a size
    // limit stops the run here.
    if (const TFsStatus Room = Os.ReserveOut(Line.size() + SummaryRoom()); Room.Failed()) {
      Incomplete = true;
      ShowError(Room);
      return 1;
    }
    TFsStatus Removed;
    if (Bin) {
      // In the trash, the file keeps the path it had below the directory
      // swept. Its age was read where POSIX reads it, in its inspection.
      std::string Below;
      (*File.Path)->AppendBelowTop(Below);
      Removed = Bin->Move(Dir, Entry, Below);
    } else {
      // Elsewhere the file itself is asked again as it goes.
      Removed = Command.Age.Given() ? Dir.RemoveChildWrittenBefore(Entry, Command.Age.Limit(), Old)
                                    : Dir.RemoveChild(Entry);
    }
    if (Removed.Failed()) {
      ShowError(Removed);
      return 1;
    }
  }
  Kept = !Old;
  return Kept || Write(Line) ? 0 : 1;
}

}  // namespace kerv
