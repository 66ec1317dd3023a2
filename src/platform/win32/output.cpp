// Standard output and error, the interrupt handler and the hold. Win32
// calls only. Lines go to a console through its wide call, and to files and
// pipes as UTF-8, each newline as CR LF.
//
// The handler runs on a thread of the system's own. The main thread holds
// Guard from a removal until its line is written. A handler that finds Guard
// free keeps it, so that no removal starts after it, and has the process
// ended by a thread of its own, which writes the message first. One that
// finds it held leaves a note and returns, and the end of the hold ends the
// process, right after the line in hand. A handler that finds a note
// already there ends the process at once: a line or a message that cannot
// be written (a pipe nobody reads) must not keep the user from stopping the
// program. A handler never waits: Wine runs the next one only after it
// returns.
//
// Standard output is the record of what is gone. A process started without
// one (a null handle, INVALID_HANDLE_VALUE, a handle of no file's kind)
// removes nothing. Each line is written before the next removal, and into
// a file on a disk, the room for it and for the summary is looked for
// first: a full disk or a quota stops the run before the removal whose line
// it would cut. (Room reserved ahead, as Linux keeps it, would need the
// allocation size of the file set ahead of its end: Wine does not take
// that, and set below the end by a race with another writer, it cuts the
// file.)
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

namespace kerv::os {

namespace {

CRITICAL_SECTION Guard;
bool GuardReady = false;
TFsStatus OutStatus;  // why standard output failed, once it has
std::string Lost;     // a line that standard output did not take
volatile LONG BreakPending = 0;  // an interrupt waits for the line in hand
volatile LONG Ending = 0;        // a thread is ending the process
int HoldDepth = 0;               // the main thread's holds, one inside another

constexpr char BreakMessage[] = "Ctrl-Break pressed! Program aborted";

// Standard output or error as the process got it: a console takes UTF-16
// through its own call, anything else the UTF-8 bytes.
struct TStream {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Usable = false;  // a handle, and of a kind that text can be written to
  bool Console = false;
  bool Pipe = false;
  bool Disk = false;    // a file on a disk
};
TStream Out, Err;

TStream StandardStream(DWORD Which) {
  TStream Stream;
  Stream.Handle = GetStdHandle(Which);
  const DWORD Type =
      Stream.Handle != nullptr && Stream.Handle != INVALID_HANDLE_VALUE ? GetFileType(Stream.Handle) : FILE_TYPE_UNKNOWN;
  Stream.Usable = Type != FILE_TYPE_UNKNOWN;
  DWORD Mode = 0;
  Stream.Console = Stream.Usable && GetConsoleMode(Stream.Handle, &Mode);
  Stream.Pipe = !Stream.Console && Type == FILE_TYPE_PIPE;
  Stream.Disk = Type == FILE_TYPE_DISK;
  return Stream;
}

// UTF-8 text as it goes to a file or a pipe: each newline as CR LF.
std::string FileText(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size() + Text.size() / 16 + 2);
  for (const char C : Text) {
    if (C == '\n') Result += '\r';
    Result += C;
  }
  return Result;
}

// Writes Text whole: 0, or the system's code of the failure.
DWORD WriteText(const TStream& Stream, std::string_view Text) {
  if (Stream.Console) {
    const std::wstring Units = ConsoleText(Text);
    std::size_t Done = 0;
    while (Done < Units.size()) {
      // Pieces a console of any age takes, never splitting a surrogate pair.
      DWORD Piece = static_cast<DWORD>(Units.size() - Done > 8192 ? 8192 : Units.size() - Done);
      if (Piece > 1 && Done + Piece < Units.size() && Units[Done + Piece - 1] >= 0xd800 && Units[Done + Piece - 1] < 0xdc00)
        --Piece;
      DWORD Written = 0;
      if (!WriteConsoleW(Stream.Handle, Units.data() + Done, Piece, &Written, nullptr)) return GetLastError();
      if (Written == 0) return ERROR_WRITE_FAULT;
      Done += Written;
    }
    return 0;
  }
  const std::string Bytes = FileText(Text);
  std::size_t Done = 0;
  while (Done < Bytes.size()) {
    const DWORD Piece = static_cast<DWORD>(Bytes.size() - Done > 0x100000 ? 0x100000 : Bytes.size() - Done);
    DWORD Written = 0;
    if (!WriteFile(Stream.Handle, Bytes.data() + Done, Piece, &Written, nullptr)) return GetLastError();
    if (Written == 0) return ERROR_HANDLE_DISK_FULL;
    Done += Written;
  }
  return 0;
}

// What a failed write means, in the numbers of the runtime's own write (as
// POSIX has them too): a full disk is 28, a reader that has left 32.
TFsStatus WriteStatus(DWORD Code) {
  switch (Code) {
    case ERROR_HANDLE_DISK_FULL: case ERROR_DISK_FULL:
      return {TFsError::Other, 28};
    // Wine reports a pipe whose reader has left as not connected.
    case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: case ERROR_PIPE_NOT_CONNECTED:
      return {TFsError::Other, 32};
    // No standard output at all: the runtime's "bad file number".
    case ERROR_INVALID_HANDLE:
      return {TFsError::Other, 9};
    default:
      return FromCode(Code);
  }
}

// Whether the reader of the pipe Stream has left, found without writing:
// the other end of the pipe is closing. False where the system cannot tell
// (Wine: the query is not implemented), and the next write finds it.
bool ReaderLeft(const TStream& Stream) {
  if (!Stream.Pipe) return false;
  FILE_PIPE_LOCAL_INFORMATION Pipe{};
  IO_STATUS_BLOCK Io;
  constexpr ULONG ClosingState = 4;  // FILE_PIPE_CLOSING_STATE
  return NtQueryInformationFile(Stream.Handle, &Io, &Pipe, sizeof Pipe, FilePipeLocalInformation) >= 0 &&
         Pipe.NamedPipeState == ClosingState;
}

// Whether the disk that holds the file Stream has room for Length bytes
// more, as the file system counts it for this user (a quota included).
// True where the system cannot tell: the line is still written before the
// next removal.
bool RoomOnDisk(const TStream& Stream, std::size_t Length) {
  struct TFullSize {  // FILE_FS_FULL_SIZE_INFORMATION
    LARGE_INTEGER TotalAllocationUnits;
    LARGE_INTEGER CallerAvailableAllocationUnits;
    LARGE_INTEGER ActualAvailableAllocationUnits;
    ULONG SectorsPerAllocationUnit;
    ULONG BytesPerSector;
  } Size{};
  constexpr auto FullSizeInformation = static_cast<FS_INFORMATION_CLASS>(7);  // FileFsFullSizeInformation
  IO_STATUS_BLOCK Io;
  if (NtQueryVolumeInformationFile(Stream.Handle, &Io, &Size, sizeof Size, FullSizeInformation) < 0) return true;
  const ULONGLONG Unit = static_cast<ULONGLONG>(Size.SectorsPerAllocationUnit) * Size.BytesPerSector;
  const ULONGLONG Free = static_cast<ULONGLONG>(Size.CallerAvailableAllocationUnits.QuadPart) * Unit;
  return Unit == 0 || Free >= Length;
}

// Writes the message, when MayWait or standard error cannot stall, and ends
// the process with status 2. A second thread to come here (an interrupt
// while the first one's message waits) ends it at once, without a word.
[[noreturn]] void EndForBreak(bool MayWait) {
  if (InterlockedExchange(&Ending, 1) != 0) TerminateProcess(GetCurrentProcess(), 2);
  RestoreConsole();
  if (MayWait || !Err.Pipe) WriteText(Err, BreakMessage);
  ExitProcess(2);
}

DWORD WINAPI EndOnItsOwnThread(void*) { EndForBreak(true); }

BOOL WINAPI CtrlBreakHandler(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT) return FALSE;
  // A second interrupt while the first waits for a line or its message
  // that cannot be written yet: the process ends now, writing nothing that
  // might wait.
  if (InterlockedExchange(&BreakPending, 1) != 0) EndForBreak(false);
  // Guard is kept: no removal starts after this. The message may wait,
  // and this handler must not.
  if (TryEnterCriticalSection(&Guard)) {
    if (const HANDLE Ender = CreateThread(nullptr, 0, EndOnItsOwnThread, nullptr, 0, nullptr)) {
      CloseHandle(Ender);
      return TRUE;
    }
    EndForBreak(true);
  }
  return TRUE;  // the end of the hold acts on the note
}

}  // namespace

void SetUpOutput() {
  if (!GuardReady) {
    InitializeCriticalSection(&Guard);
    GuardReady = true;
  }
  Out = StandardStream(STD_OUTPUT_HANDLE);
  Err = StandardStream(STD_ERROR_HANDLE);
}

// Every line is written at once, so each one is on record before the next
// removal; one that cannot be written goes to standard error, before the
// message that reports the failure.
bool WriteOut(std::string_view Text) {
  if (!OutStatus.Failed()) {
    if (const DWORD Code = WriteText(Out, Text); Code != 0) {
      OutStatus = WriteStatus(Code);
      Lost.assign(Text);
    }
  }
  return !OutStatus.Failed();
}

bool FlushOut() { return !OutStatus.Failed(); }

// Nothing is held back. No standard output stops the run before its first
// removal; a reader that has left, where the system tells it, and a disk
// without room for Length bytes more, before the next one. The room looked
// for holds the summary too, which is still written. Each newline takes a
// carriage return too: twice Length is always enough.
TFsStatus ReserveOut(std::size_t Length) {
  if (OutStatus.Failed()) return OutStatus;
  if (!Out.Usable)
    OutStatus = WriteStatus(ERROR_INVALID_HANDLE);
  else if (ReaderLeft(Out))
    OutStatus = WriteStatus(ERROR_NO_DATA);
  else if (Out.Disk && !RoomOnDisk(Out, 2 * Length))
    return WriteStatus(ERROR_DISK_FULL);
  return OutStatus;
}

TFsStatus OutputError() { return OutStatus; }

void WriteErr(std::string_view Text) {
  if (!Lost.empty()) WriteText(Err, Lost);
  Lost.clear();
  WriteText(Err, Text);
}

void InstallBreakHandler() { SetConsoleCtrlHandler(CtrlBreakHandler, TRUE); }
void RestoreBreakHandler() { SetConsoleCtrlHandler(nullptr, FALSE); }

void Hold() {
  EnterCriticalSection(&Guard);
  ++HoldDepth;
}

void Unhold() {
  const bool Last = --HoldDepth == 0;
  LeaveCriticalSection(&Guard);
  if (Last && BreakPending) EndForBreak(true);
}

// The console delivers Ctrl-Break to the handler, never as a key; a caller
// that meets it all the same ends the process as the handler would.
void BreakNow() { EndForBreak(true); }

}  // namespace kerv::os
