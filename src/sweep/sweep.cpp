#include "sweep/sweep.h"

#include "platform/unicode.h"

namespace kerv {

std::string ErrorMessage(const TFsStatus& Status) {
  switch (Status.Kind) {
    case TFsError::NotFound: return "Invalid path or filename!";
    case TFsError::AccessDenied: return "Permission denied!";
    case TFsError::NoDevice: return "Invalid device!";
    case TFsError::Busy: return "Attempted to remove current directory";
    case TFsError::None:
    case TFsError::Other: break;
  }
  return "I/O Error number:" + std::to_string(Status.Code);
}

namespace {

// A control character: a byte below 32, DEL, or one of the C1 controls
// U+0080 to U+009F, which many terminals obey as they do ESC (U+009B starts
// a control sequence). How many bytes it takes, 0 for none.
std::size_t ControlLength(std::string_view Text) {
  const auto Byte = static_cast<unsigned char>(Text[0]);
  if (Byte < 32 || Byte == 127) return 1;
  if (Byte < 0x80) return 0;
  const std::size_t Length = Utf8SequenceLength(Text);
  // A byte 80 to 9F outside a valid sequence is a C1 control to a terminal
  // that reads eight-bit codes.
  if (Length == 1) return Byte <= 0x9f ? 1 : 0;
  return Byte == 0xc2 && static_cast<unsigned char>(Text[1]) <= 0x9f ? 2 : 0;
}

}  // namespace

void AppendPrintable(std::string& Text, std::string_view Name, const TPathRules& Rules) {
  if (!Rules.EscapesPrintedNames) {
    Text.append(Name);
    return;
  }
  // Runs of plain bytes go in whole: nearly every name is one such run.
  std::size_t Plain = 0;
  for (std::size_t I = 0; I < Name.size();) {
    std::size_t Escaped = Name[I] == '\\' ? 1 : ControlLength(Name.substr(I));
    if (Escaped == 0) {
      // A valid sequence goes whole: its later bytes are never controls.
      I += static_cast<unsigned char>(Name[I]) < 0x80 ? 1 : Utf8SequenceLength(Name.substr(I));
      continue;
    }
    Text.append(Name.data() + Plain, I - Plain);
    for (; Escaped > 0; --Escaped, ++I) {
      const auto Byte = static_cast<unsigned char>(Name[I]);
      const char Escape[] = {'\\', char('0' + (Byte >> 6)), char('0' + ((Byte >> 3) & 7)), char('0' + (Byte & 7))};
      Text.append(Escape, sizeof Escape);
    }
    Plain = I;
  }
  Text.append(Name.data() + Plain, Name.size() - Plain);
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
  TWalk Walk(Os, Rules.Separator);
  if (const TFsStatus Opened = Walk.Open(Command.Directory); Opened.Failed()) {
    ShowError(Opened);
    return 1;
  }
  // Every file of the whole system, for real, is one unset variable away
  // ("kerv32 -R $DIR/*.*", or "kerv32 $DIR/", which takes the links of a
  // merged /usr): refused before anything goes, as rm refuses "/". Naming
  // the files or simulating is a choice, and works as always; an exclude
  // list leaves every other file to go, so it changes nothing here.
  if (!Command.Simulate && NamesNoPartOfTheFiles(Command.Include) && Walk.Top().IsRoot()) {
    Os.WriteErr(std::string(RootRefusal) + "\n");
    return 1;
  }
  TDirEntry Entry;
  TFsStatus Status;
  while (Walk.Next(Entry, Status)) {
    // Names that start with a dot are hidden: ".", "..", and every dot file
    // and dot directory, none of which the sweep ever touches.
    if (Entry.Name[0] == '.') continue;
    if (!Entry.IsDirectory) {
      if (DealWithFile(Walk, Entry) != 0) return 1;
    } else if (Command.Recurse) {
      if (const TFsStatus Entered = Walk.Enter(Entry); Entered.Failed()) {
        ShowError(Entered);
        return 1;
      }
    }
  }
  if (Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  return 0;
}

bool TSweep::IsSelected(std::string_view Name) const {
  const TNameParts Parts(Name, Rules);
  if (!Command.Include.empty() && !MatchesAny(Command.Include, Parts)) return false;
  return Command.Exclude.empty() || !MatchesAny(Command.Exclude, Parts);
}

void TSweep::SetLine(const char* Head, const TWalk& Walk, std::string_view Name, const char* Tail) {
  Line.assign(Head);
  AppendPrintable(Line, Walk.Path(), Rules);
  AppendPrintable(Line, Name, Rules);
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

// Deletes, or under Simulate only reports, one file if the lists select it,
// after asking when Ask is set.
int TSweep::DealWithFile(TWalk& Walk, const TDirEntry& Entry) {
  const std::string_view Name(Entry.Name, Entry.NameLength);
  if (!IsSelected(Name)) return 0;
  // Looked at before the question: the answer of a user must not be asked
  // for a file that cannot go, and a simulation must stop where the real
  // run would.
  TFileInfo Info;
  if (const TFsStatus Status = Walk.Directory().InspectChild(Entry, Info); Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  // The run's own record is never part of the sweep: passed over like a
  // hidden file, without a line or a count.
  if (Info.IsOutput) return 0;
  // A read-only file is protected even from a user whom the system would
  // let remove it (root on POSIX): the mark is the owner's word.
  if (Info.ReadOnly) {
    ShowError({TFsError::AccessDenied, 0});
    return 1;
  }
  if (Command.Ask && !Command.Simulate) {
    SetLine("Delete file ", Walk, Name, " ? [Yes/No/X/Quit] ");
    // Seen before the wait, whatever standard output is.
    if (!Write(Line, true)) return 1;
    switch (AskKey()) {
      case 'Q': return 1;
      case 'N': return 0;
      case 'X': Command.Ask = false; break;  // this file and all later ones, unasked
      default: break;
    }
  }
  SetLine("File ", Walk, Name, " deleted!\n");
  if (RemoveAndReport(Walk.Directory(), Entry) != 0) return 1;
  ++Files;
  Bytes += static_cast<std::int64_t>(Info.Size);
  return 0;
}

// The removal and its line, under one hold: no interrupt falls between the
// two, and no file goes unless its line is sure to be kept.
int TSweep::RemoveAndReport(TDirListing& Dir, const TDirEntry& Entry) {
  TInterruptHold Hold(Os);
  if (!Command.Simulate) {
    // The lines are the user's only record of what is gone: room for this
    // one, and for the summary after it. A full disk, a quota or a size
    // limit stops the run here.
    if (const TFsStatus Room = Os.ReserveOut(Line.size() + SummaryRoom); Room.Failed()) {
      Incomplete = true;
      ShowError(Room);
      return 1;
    }
    if (const TFsStatus Removed = Dir.RemoveChild(Entry); Removed.Failed()) {
      ShowError(Removed);
      return 1;
    }
  }
  return Write(Line) ? 0 : 1;
}

}  // namespace kerv
