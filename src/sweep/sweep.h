// The directory sweep: what happens to each entry the walk gives. Dot names
// are hidden, directories are entered with Recurse, and each file that the
// lists select is inspected (the output file is passed over, a read-only
// file stops the run), asked about, removed (or under Simulate only
// reported), reported and counted. The first failure stops the run, with
// one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "age/age.h"
#include "matching/matching.h"
#include "platform/platform.h"
#include "platform/rules.h"
#include "sweep/ahead.h"
#include "sweep/walk.h"
#include "trash/trash.h"

namespace kerv {

// What a command line asks of a sweep: the lists, the options, and the
// directory to sweep.
struct TCommand {
  explicit TCommand(const TPathRules& Rules) : Include(Rules), Exclude(Rules) {}

  TSpecList Include;  // a file must match one of these; empty admits every file
  TSpecList Exclude;  // a file must match none of these
  bool Recurse = false;
  bool Ask = false;
  bool Simulate = false;
  // Only files last written before a moment (-O); none: any file.
  TAgeLimit Age;
  // Each file selected goes to the trash instead of being deleted.
  bool Trash = false;
  // The include specs were to come from list files alone, and the lists
  // named none: that is no file at all, not every file, and nothing is
  // looked at.
  bool SelectsNothing = false;
  // Empty: the current directory; otherwise ending in a separator, or a
  // bare drive. Opened as the user wrote it.
  std::string Directory;
  // How the printed paths begin, where not as Directory is written: in
  // upper case where the rules upper-case the base spec.
  std::string PrintedDirectory;
};

class TSweep {
public:
  TSweep(TPlatform& Os, const TPathRules& Rules) : Os(Os), Rules(Rules) {}
  // A copy would share the platform's output and count apart from it.
  TSweep(const TSweep&) = delete;
  TSweep& operator=(const TSweep&) = delete;

  // Sweeps the command's directory and with Recurse its subtree, counting
  // what goes into DeletedFiles and DeletedBytes. 0: every entry was dealt
  // with; 1: the run must stop, and the reason is printed.
  int ScanDir(TCommand Command);

  // What the sweeps so far removed (under Simulate: would have removed).
  std::int64_t DeletedFiles() const { return Files; }
  std::int64_t DeletedBytes() const { return Bytes; }
  // The summary's line for the age of the last sweep; empty without one.
  const std::string& AgeRecord() const { return Command.Age.Record(); }
  // The trash the last sweep moved files to (under Simulate: would have
  // moved them to); null where it moved none there, or found none.
  const TTrash* Trash() const { return Bin.get(); }

  // The one message for a failure, on standard error.
  void ShowError(const TFsStatus& Status);

  // Writes to standard output, with Flush everything held before it too.
  // False on a failure, which is reported here, the first time only.
  bool Write(std::string_view Text, bool Flush = false);
  // The lines on standard output are not the whole record: a write failed,
  // or room for a line could not be kept. The run then ends in failure.
  bool RecordIncomplete() const { return Incomplete; }

private:
  // Waits for one of the answers to the delete question and returns its
  // upper-case letter: 'Y', 'N', 'X' or 'Q'. The letter is echoed; Ctrl-C
  // is 'Q' without echo, and so is a console that cannot be read; Ctrl-Break
  // ends the run.
  char AskKey();
  // A directory whose files the sweep has listed: the listing they are
  // inspected and removed through (owned here once the walk has left it),
  // the path their lines print, and how many of them wait in the window.
  struct TListed {
    TDirListing* Dir;
    std::unique_ptr<TDirListing> Kept;
    std::string Path;
    std::size_t Waiting = 0;
  };

  int Sweep(TWalk& Walk);
  // Whether the sweep deals with Entry at all: a file the lists select, or
  // with Recurse a directory; never a hidden name.
  bool Wanted(const TDirEntry& Entry) const;
  bool IsSelected(std::string_view Name) const;
  int DealWithFile(TListed& Where, TAheadWindow& Window);
  // After a question, which may wait minutes, the file is inspected again:
  // 1 the run stops (the message is printed); 0 on, with Old false when the
  // file was written meanwhile.
  int InspectAgain(TDirListing& Dir, const TDirEntry& Entry, TFileInfo& Info, bool& Old);
  // Removes the file (under Simulate, nothing) and writes its line; Kept
  // when the file itself, asked at its removal, is no longer old (no line).
  int RemoveAndReport(TDirListing& Dir, const TDirEntry& Entry, const std::string& Path, bool& Kept);
  // Chooses and opens the trash for a sweep of the walk's top directory;
  // 1 when none may be used, and the reason is printed.
  int OpenTrash(TWalk& Walk);
  // Ends a sweep that moved files to the trash: its file system written
  // to disk, whatever Result the sweep had.
  int CloseTrash(int Result);
  // Line = Head, the printable Path and Name, Tail.
  void SetLine(const char* Head, const std::string& Path, std::string_view Name, const char* Tail);

  // Room kept on standard output for the summary: its longest text, the
  // line that says what "old" meant, and the one that names the trash,
  // each byte of its path escaped at worst.
  static constexpr std::size_t TotalsRoom = 128;
  std::size_t SummaryRoom() const {
    return TotalsRoom + Command.Age.Record().size() + (Bin ? Bin->Path().size() * 4 + 8 : 0);
  }

  TPlatform& Os;
  const TPathRules Rules;
  TCommand Command{Rules};  // the sweep in hand; its Ask is cleared by the answer X
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
  std::unique_ptr<TTrash> Bin;  // the sweep's trash, with Command.Trash
  std::string Line;           // the line in hand, kept to reuse its storage
  bool Incomplete = false;    // the record is not whole; its failure was reported
};

// The message for a failure, without its newline.
std::string ErrorMessage(const TFsStatus& Status);

// Appends Name as kerv32 prints a path, so that a line names exactly one
// file and no name reaches the terminal as a control sequence. The control
// characters are the bytes below 32, the byte 127, the C1 controls U+0080
// to U+009F in UTF-8 and the bytes 80 to 9F outside a valid UTF-8 sequence.
// Where the rules let a name hold any byte, each of their bytes and '\' are
// written as '\' and three octal digits ("\012" for a line feed, "\302\233"
// for U+009B); elsewhere each control character is written as '?'.
void AppendPrintable(std::string& Text, std::string_view Name, const TPathRules& Rules);

// What a run refuses outright: a sweep for real of a whole file system by
// an include list that names no part of the files.
inline constexpr char RootRefusal[] = "Refusing to delete every file under the root directory";

}  // namespace kerv
