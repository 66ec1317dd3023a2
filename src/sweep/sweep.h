// The directory sweep: what happens to each entry the walk gives. Dot names
// are hidden, directories are entered with Recurse, and each file that the
// lists select is inspected (the output file is passed over, a read-only
// file stops the run), asked about, removed (or under Simulate only
// reported), reported and counted. The first failure stops the run, with
// one message.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // What the sweep wants of an entry the walk gives: a hidden name never,
  // a directory with Recurse, a file when the lists select it.
  TLookAhead::TChoice Choose(const TDirEntry& Entry) const;
  bool IsSelected(std::string_view Name) const;
  int Sweep(TWalk& Walk);
  // Deletes, or under Simulate only reports, the file of a turn, after
  // asking when Ask is set. 0: on to the next; 1: the run stops, and the
  // reason is printed.
  int DealWithFile(const TTurn& File);
  // What is known of the file: what was found ahead, or what it is now.
  int Inspect(const TTurn& File, TFileInfo& Info);
  // The question, and its answer: 1 the run stops; 0 on, the file to go
  // when Go (which a file written while the question waited, under -O,
  // is not).
  int AskAbout(const TTurn& File, TFileInfo& Info, bool& Go);
  // Waits for one of the answers to the delete question and returns its
  // upper-case letter: 'Y', 'N', 'X' or 'Q'. The letter is echoed; Ctrl-C
  // is 'Q' without echo, and so is a console that cannot be read; Ctrl-Break
  // ends the run.
  char AskKey();
  // Removes the file (under Simulate, nothing) and writes its line; Kept
  // when the file itself, asked at its removal, is no longer old (no line).
  int RemoveAndReport(const TTurn& File, bool& Kept);
  // Chooses and opens the trash for a sweep of the walk's top directory;
  // 1 when none may be used, and the reason is printed.
  int OpenTrash(TWalk& Walk);
  // Ends a sweep that moved files to the trash: its file system written
  // to disk, whatever Result the sweep had.
  int CloseTrash(int Result);
  // Line = Head, the file's printable path and name, Tail.
  void SetLine(std::string_view Head, const TTurn& File, std::string_view Tail);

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
  // The start of the last line, its head and its directory's path as
  // printed, and what it was made of: the files of one directory come one
  // after another.
  std::string LineStart;
  std::string LineStartHead;
  std::shared_ptr<const TPathNode> LineStartNode;
  bool Incomplete = false;    // the record is not whole; its failure was reported
};

// The message for a failure, without its newline.
std::string ErrorMessage(const TFsStatus& Status);

// What a run refuses outright: a sweep for real of a whole file system by
// an include list that names no part of the files.
inline constexpr char RootRefusal[] = "Refusing to delete every file under the root directory";

}  // namespace kerv
