#include "sweep/sweep.h"

#include <algorithm>

#include "platform/unicode.h"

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

// An unpaired UTF-16 surrogate in the three-byte form that Unicode names
// keep it in: one character, and no control.
bool IsSurrogateForm(std::string_view Text) {
  return Text.size() >= 3 && static_cast<unsigned char>(Text[0]) == 0xed &&
         static_cast<unsigned char>(Text[1]) >= 0xa0 && static_cast<unsigned char>(Text[1]) <= 0xbf &&
         static_cast<unsigned char>(Text[2]) >= 0x80 && static_cast<unsigned char>(Text[2]) <= 0xbf;
}

}  // namespace

void AppendPrintable(std::string& Text, std::string_view Name, const TPathRules& Rules) {
  const bool Escapes = Rules.PrintedControls == TPathRules::TControls::Escaped;
  // Runs of plain bytes go in whole: nearly every name is one such run.
  std::size_t Plain = 0;
  for (std::size_t I = 0; I < Name.size();) {
    std::size_t Escaped = Escapes && Name[I] == '\\' ? 1 : ControlLength(Name.substr(I));
    if (!Escapes && IsSurrogateForm(Name.substr(I))) {
      I += 3;
      continue;
    }
    if (Escaped == 0) {
      // A valid sequence goes whole: its later bytes are never controls.
      I += static_cast<unsigned char>(Name[I]) < 0x80 ? 1 : Utf8SequenceLength(Name.substr(I));
      continue;
    }
    Text.append(Name.data() + Plain, I - Plain);
    if (!Escapes) {
      // One mark for the whole character, whatever its bytes.
      Text += '?';
      I += Escaped;
      Plain = I;
      continue;
    }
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
// each at its turn. Ahead of the one in hand, up to the window's capacity
// are listed (subdirectories entered, directories left as their turn
// would come), and the selected files among them inspected meanwhile by
// the helpers; never while the user answers questions, which may take any
// time. A failure of the walk met ahead waits in the window for its turn,
// so that it stops the run where it would have without looking ahead.
int TSweep::Sweep(TWalk& Walk) {
  // The directories of the files in the window, oldest first, numbered
  // from ListedBase on; the last one is the walk's own.
  std::deque<TListed> Listed;
  std::uint64_t ListedBase = 0;
  // What they take, their paths included: a deep tree's are long.
  std::size_t ListedBytes = 0;
  // Listings kept for their waiting files count against the walk's budget:
  // the walk goes on past a directory's end, or into a subdirectory, only
  // while the two together stay within it, and otherwise waits until the
  // window is empty.
  std::size_t KeptOpen = 0;
  // A directory none of whose files wait, and whose listing is not kept,
  // makes room for the next: so many directories without a selected file
  // in a row take no more room than one.
  const auto ListHere = [&] {
    if (!Listed.empty() && Listed.back().Waiting == 0 && !Listed.back().Kept) {
      ListedBytes -= Listed.back().Path.size();
      Listed.back() = {&Walk.Directory(), nullptr, Walk.Path()};
    } else {
      Listed.push_back({&Walk.Directory(), nullptr, Walk.Path()});
      ListedBytes += sizeof(TListed);
    }
    ListedBytes += Walk.Path().size();
  };
  // Directories none of whose files wait any more are let go, oldest
  // first; a listing the walk has left is closed.
  const auto LetGo = [&] {
    while (Listed.size() > 1 && Listed.front().Waiting == 0) {
      KeptOpen -= Listed.front().Kept != nullptr;
      ListedBytes -= sizeof(TListed) + Listed.front().Path.size();
      Listed.pop_front();
      ++ListedBase;
    }
  };
  // Whether files listed in Dir wait in the window.
  const auto Waits = [&](const TDirListing* Dir) {
    return std::any_of(Listed.begin(), Listed.end(), [&](const TListed& D) { return D.Dir == Dir && D.Waiting > 0; });
  };
  ListHere();
  // Made after the directories, so that its helpers are stopped before
  // any listing they might look into is closed.
  const TPlatform::TLookAhead LookAhead = Os.LookAhead();
  TAheadWindow Window(Os, LookAhead);
  const bool InspectAhead = Window.Capacity() > 1;
  // Always this many listed ahead, so that the helpers have work while the
  // sweep deals with one file; more only while the one in hand waits for
  // its inspection, so that a slow one (a cold disk) has the others made
  // meanwhile, and a quick one does not hold the next line back.
  const std::size_t Kept = std::min<std::size_t>(Window.Capacity(), 128);
  // Nor while the directories whose files wait take more than this, with
  // their paths: deep in a tree, each path may be longer than a page, and
  // the files in hand are dealt with first.
  constexpr std::size_t ListedRoom = 64 * 1024;
  const auto RoomForOneMore = [&] { return KeptOpen == 0 || KeptOpen + Walk.OpenListings() + 1 <= Walk.Budget(); };
  // The walk may close an ancestor to make room where the handles run out
  // all the same, but never a listing whose files wait.
  const TWalk::TMayClose MayClose = [&](const TDirListing& Dir) { return !Waits(&Dir); };
  // Handles run out while listings are kept for waiting files: the walk
  // waits until they are dealt with, and tries again.
  const auto WaitsForHandles = [&](const TFsStatus& Status) {
    return Status.Kind == TFsError::NoHandles && !Window.Empty();
  };
  bool Ended = false;     // the walk is over, or failed
  bool Deferred = false;  // a subdirectory waits for its turn to be entered
  bool Paused = false;    // nothing more is listed until the window is empty
  for (;;) {
    if (Paused && Window.Empty()) Paused = false;
    while (!Ended && !Deferred && !Paused && Window.Size() < (Command.Ask ? 1 : Window.Capacity()) &&
           (Window.Size() < Kept || Window.FrontPending()) && (Window.Empty() || ListedBytes < ListedRoom)) {
      TAheadWindow::TSlot& Next = Window.Back();
      Next.WalkFailure = {};
      Next.Dir = nullptr;
      TFsStatus Status;
      bool Found;
      while ((Found = Walk.NextHere(Next.Entry, Status)) && !Wanted(Next.Entry)) {
      }
      if (!Found && !Status.Failed()) {
        // Done here: on in the parent. The listing stays as long as files
        // of it wait (listed before a subdirectory too, under an older
        // number): the newest number keeps it, and goes last. Either it,
        // or a parent taken back, is one listing more.
        const bool Keep = Waits(&Walk.Directory());
        if ((Keep || Walk.LeaveReopens()) && !RoomForOneMore()) {
          Paused = true;
          break;
        }
        if (Walk.Leave(Status, Keep ? &Listed.back().Kept : nullptr)) {
          KeptOpen += Keep;
          ListHere();
          continue;
        }
        if (WaitsForHandles(Status)) {
          Paused = true;
          break;
        }
        if (!Status.Failed()) KeptOpen += Keep;  // the top directory, left at the end
        if (!Status.Failed()) {
          Ended = true;
          break;
        }
      }
      Next.Directory = ListedBase + Listed.size() - 1;
      if (Status.Failed()) {
        Next.WalkFailure = Status;
        Next.Entry.IsDirectory = false;
        Window.Push();
        Ended = true;
        break;
      }
      // Kept past the listing's next read.
      Next.Name.assign(Next.Entry.Name, Next.Entry.NameLength);
      Next.Entry.Name = Next.Name.c_str();
      if (Next.Entry.WideName) {
        Next.WideName.assign(Next.Entry.WideName, Next.Entry.WideLength);
        Next.Entry.WideName = Next.WideName.c_str();
      }
      if (Next.Entry.IsDirectory) {
        // Entered now, unless that would close a directory whose files
        // wait: then at its turn.
        if (const TDirListing* Closed = Walk.ClosedByEnter(); (Closed && Waits(Closed)) || !RoomForOneMore()) {
          Window.Push();
          Deferred = true;
          break;
        }
        const std::size_t Depth = Walk.Depth();
        if (const TFsStatus Entered = Walk.Enter(Next.Entry, MayClose); Entered.Failed()) {
          if (WaitsForHandles(Entered)) {
            // Entered at its turn instead, when nothing waits.
            Window.Push();
            Deferred = true;
            break;
          }
          Next.WalkFailure = Entered;
          Next.Entry.IsDirectory = false;
          Window.Push();
          Ended = true;
          break;
        }
        if (Walk.Depth() > Depth) ListHere();
        continue;
      }
      Next.Dir = InspectAhead && !Command.Ask ? &Walk.Directory() : nullptr;
      ++Listed.back().Waiting;
      Window.Push();
    }
    if (Window.Empty()) return 0;
    TAheadWindow::TSlot& Front = Window.Front();
    if (Front.WalkFailure.Failed()) {
      ShowError(Front.WalkFailure);
      return 1;
    }
    if (Front.Entry.IsDirectory) {
      // Deferred: the walk is still where it listed it.
      const std::size_t Depth = Walk.Depth();
      const TFsStatus Entered = Walk.Enter(Front.Entry, MayClose);
      Window.Pop();
      if (Entered.Failed()) {
        ShowError(Entered);
        return 1;
      }
      if (Walk.Depth() > Depth) ListHere();
      Deferred = false;
      continue;
    }
    TListed& Where = Listed[static_cast<std::size_t>(Front.Directory - ListedBase)];
    const int Result = DealWithFile(Where, Window);
    Window.Pop();
    --Where.Waiting;
    if (Result != 0) return 1;
    LetGo();
  }
}

// Names that start with a dot are hidden: ".", "..", and every dot file and
// dot directory, none of which the sweep ever touches.
bool TSweep::Wanted(const TDirEntry& Entry) const {
  if (Entry.Name[0] == '.') return false;
  if (Entry.IsDirectory) return Command.Recurse;
  return IsSelected(std::string_view(Entry.Name, Entry.NameLength));
}

bool TSweep::IsSelected(std::string_view Name) const {
  const TNameParts Parts(Name, Rules);
  if (!Command.Include.empty() && !MatchesAny(Command.Include, Parts)) return false;
  return Command.Exclude.empty() || !MatchesAny(Command.Exclude, Parts);
}

void TSweep::SetLine(const char* Head, const std::string& Path, std::string_view Name, const char* Tail) {
  Line.assign(Head);
  AppendPrintable(Line, Path, Rules);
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
int TSweep::DealWithFile(TListed& Where, TAheadWindow& Window) {
  TDirListing& Dir = *Where.Dir;
  const TAheadWindow::TSlot& File = Window.Front();
  const TDirEntry& Entry = File.Entry;
  const std::string_view Name(Entry.Name, Entry.NameLength);
  // Looked at before the question: the answer of a user must not be asked
  // for a file that cannot go, and a simulation must stop where the real
  // run would. What was found ahead holds only for the file the listing
  // gave; anything else (a failure too) is looked at again now, so that
  // every message comes from this moment, as without looking ahead.
  TFileInfo Info;
  if (Window.Collect() && !File.Status.Failed() && File.Info.Index == Entry.FileIndex &&
      File.Info.Device == Dir.Identity().Device) {
    Info = File.Info;
  } else if (const TFsStatus Status = Dir.InspectChild(Entry, Info); Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  // The run's own record is never part of the sweep: passed over like a
  // hidden file, without a line or a count.
  if (Info.IsOutput) return 0;
  // Too young: passed over like a name that does not match, before the
  // read-only mark, so that a young read-only file the user never meant to
  // touch does not stop a cleaning of old ones.
  if (!Command.Age.Takes(Info)) return 0;
  // A read-only file is protected even from a user whom the system would
  // let remove it (root on POSIX): the mark is the owner's word.
  if (Info.ReadOnly) {
    ShowError({TFsError::AccessDenied, 0});
    return 1;
  }
  if (Command.Ask && !Command.Simulate) {
    SetLine(Command.Trash ? "Trash file " : "Delete file ", Where.Path, Name, " ? [Yes/No/X/Quit] ");
    // Seen before the wait, whatever standard output is.
    if (!Write(Line, true)) return 1;
    switch (AskKey()) {
      case 'Q': return 1;
      case 'N': return 0;
      case 'X': Command.Ask = false; break;  // this file and all later ones, unasked
      default: break;
    }
    bool Old = true;
    if (Command.Age.Given() && (InspectAgain(Dir, Entry, Info, Old) != 0)) return 1;
    if (!Old) return 0;
  }
  SetLine("File ", Where.Path, Name, Command.Trash ? " trashed!\n" : " deleted!\n");
  bool Kept = false;
  if (RemoveAndReport(Dir, Entry, Where.Path, Kept) != 0) return 1;
  if (Kept) return 0;
  ++Files;
  Bytes += static_cast<std::int64_t>(Info.Size);
  return 0;
}

int TSweep::InspectAgain(TDirListing& Dir, const TDirEntry& Entry, TFileInfo& Info, bool& Old) {
  if (const TFsStatus Status = Dir.InspectChild(Entry, Info); Status.Failed()) {
    ShowError(Status);
    return 1;
  }
  Old = Command.Age.Takes(Info);
  return 0;
}

// The removal and its line, under one hold: no interrupt falls between the
// two, and no file goes unless its line is sure to be kept. With an age,
// the file itself is asked at its removal (Win32: the listing's time may
// lag), and under Simulate it is asked the same, so that the preview
// matches the real run.
int TSweep::RemoveAndReport(TDirListing& Dir, const TDirEntry& Entry, const std::string& Path, bool& Kept) {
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
    // In the trash, the file keeps the path it had below the directory
    // swept. Its age was read where POSIX reads it, in its inspection;
    // elsewhere the file itself is asked again as it goes.
    const TFsStatus Removed = Bin                ? Bin->Move(Dir, Entry, std::string_view(Path).substr(Command.Directory.size()))
                              : Command.Age.Given() ? Dir.RemoveChildWrittenBefore(Entry, Command.Age.Limit(), Old)
                                                    : Dir.RemoveChild(Entry);
    if (Removed.Failed()) {
      ShowError(Removed);
      return 1;
    }
  }
  Kept = !Old;
  return Kept || Write(Line) ? 0 : 1;
}

}  // namespace kerv
