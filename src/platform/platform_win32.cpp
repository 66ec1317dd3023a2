// Win32 calls only; nothing here decides what is deleted. Each operation
// makes its call and turns the error into a meaning.
//
// Text is UTF-8 inside and UTF-16 at every call, converted without loss and
// never through the ANSI code page: the arguments come from the wide command
// line, names from the listing, lines go to a console through its wide call
// and to files and pipes as UTF-8. The wide-character calls and the "\\?\"
// form take paths of any length, and each entry keeps its wide name, so that
// every operation uses the file's own name. Below the directory the user named, every directory is opened
// relative to its parent's handle and every file is removed through a handle
// opened relative to its directory: nothing goes by a path that another
// process could redirect.
#include "platform/platform.h"
#include "platform/rules.h"
#include "platform/unicode.h"
#include "platform/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetFileInformationByHandleEx: Vista and later
#endif
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <vector>

// Not in the headers: the runtime's own split of the wide command line, and
// the system's upper-casing of one UTF-16 unit.
extern "C" {
struct TStartupInfo {
  int NewMode;
};
int __cdecl __wgetmainargs(int* Argc, wchar_t*** Argv, wchar_t*** Environment, int ExpandWildcards,
                           TStartupInfo* Startup);
WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR Unit);
}

namespace kerv {

namespace {

// The runtime's error numbers for the platform's codes, as the old runtime
// set them after a failed call: 2 no such file, 5 permission denied, 15 no
// such device, 19 for codes above 298. Other codes are passed on as they
// are, so that "I/O Error number:" names the real cause.
int RuntimeNumber(DWORD Code) {
  switch (Code) {
    case 2: case 3: case 18: case 53: case 63: case 64: case 67: case 110: case 123:
      return 2;
    case 5: case 12: case 15: case 16: case 32: case 33: case 65: case 145: case 158: case 167:
      return 5;
    case 50: case 55: case 66:
      return 15;
    default:
      return Code > 298 ? 19 : static_cast<int>(Code);
  }
}

TFsStatus FromCode(DWORD Code) {
  if (Code == 0) return {};
  const int Number = RuntimeNumber(Code);
  switch (Number) {
    case 2: return {TFsError::NotFound, Number};
    case 5: return {TFsError::AccessDenied, Number};
    case 15: return {TFsError::NoDevice, Number};
    case 16: return {TFsError::Busy, Number};
    default: return {TFsError::Other, Number};
  }
}

TFsStatus LastError() { return FromCode(GetLastError()); }

std::wstring Wide(std::string_view Text) { return Utf8ToUtf16<std::wstring>(Text); }

std::string Utf8(std::wstring_view Text) {
  std::string Result;
  AppendUtf16AsUtf8(Result, Text.data(), Text.size());
  return Result;
}

// The full path of Path in the "\\?\" form, which no length limit applies
// to; empty on failure (the error is then the last error).
std::wstring FullPath(const std::string& Path) {
  const std::wstring Given = Wide(Path.empty() ? std::string_view(".") : std::string_view(Path));
  const DWORD Length = GetFullPathNameW(Given.c_str(), 0, nullptr, nullptr);
  if (Length == 0) return {};
  std::wstring Full(Length, L'\0');
  const DWORD Written = GetFullPathNameW(Given.c_str(), Length, Full.data(), nullptr);
  if (Written == 0 || Written >= Length) return {};
  Full.resize(Written);
  if (Full.rfind(L"\\\\?\\", 0) == 0) return Full;
  // A device path such as \\.\Z:\ keeps its meaning in the long form.
  if (Full.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + Full.substr(4);
  if (Full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + Full.substr(2);
  return L"\\\\?\\" + Full;
}

// ---------------------------------------------------------------------------
// Output, the interrupt handler and the hold.
//
// The handler runs on a thread of the system's own. The main thread holds
// Guard from a removal until its line is written. A handler that finds Guard
// free keeps it and ends the process: no removal starts after it. One that
// finds it held leaves a note and returns, and the end of the hold ends the
// process, right after the line in hand. A handler that finds a note
// already there ends the process at once: a line that cannot be written
// (a pipe nobody reads) must not keep the user from stopping the program.
// (Wine runs one handler at a time, so a handler must never wait.)

CRITICAL_SECTION Guard;
bool GuardReady = false;
TFsStatus OutStatus;  // why standard output failed, once it has
std::string Lost;     // a line that standard output did not take
HANDLE ConsoleInput = INVALID_HANDLE_VALUE;
DWORD SavedConsoleMode = 0;
volatile LONG ConsoleRaw = 0;
volatile LONG BreakPending = 0;  // an interrupt waits for the line in hand
volatile LONG Ending = 0;        // a thread is ending the process
int HoldDepth = 0;               // the main thread's holds, one inside another

constexpr char BreakMessage[] = "Ctrl-Break pressed! Program aborted";

// Standard output or error as the process got it: a console takes UTF-16
// through its own call, anything else the UTF-8 bytes.
struct TStream {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  bool Console = false;
  bool Pipe = false;
};
TStream Out, Err;

TStream StandardStream(DWORD Which) {
  TStream Stream;
  Stream.Handle = GetStdHandle(Which);
  DWORD Mode = 0;
  Stream.Console = Stream.Handle != nullptr && Stream.Handle != INVALID_HANDLE_VALUE && GetConsoleMode(Stream.Handle, &Mode);
  Stream.Pipe = !Stream.Console && GetFileType(Stream.Handle) == FILE_TYPE_PIPE;
  return Stream;
}

void EnsureGuard() {
  if (!GuardReady) {
    InitializeCriticalSection(&Guard);
    GuardReady = true;
  }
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

// Writes the message, when MayWait or standard error cannot stall, and ends
// the process with status 2; only the first thread to come here does.
[[noreturn]] void EndForBreak(bool MayWait) {
  if (InterlockedExchange(&Ending, 1) != 0)
    for (;;) Sleep(INFINITE);  // the process is ending already
  if (ConsoleRaw) SetConsoleMode(ConsoleInput, SavedConsoleMode);
  if (MayWait || !Err.Pipe) WriteText(Err, BreakMessage);
  ExitProcess(2);
}

BOOL WINAPI CtrlBreakHandler(DWORD Event) {
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT) return FALSE;
  // A second interrupt while the first waits for a line that cannot be
  // written yet: the process ends now, writing nothing that might wait.
  if (InterlockedExchange(&BreakPending, 1) != 0) EndForBreak(false);
  // Guard is kept: no removal starts after this.
  if (TryEnterCriticalSection(&Guard)) EndForBreak(true);
  return TRUE;  // the end of the hold acts on the note
}

// ---------------------------------------------------------------------------
// Directory listings.

// The file index of an open file: what stays the same whatever its path.
ULONGLONG FileIndex(const BY_HANDLE_FILE_INFORMATION& Info) {
  return (static_cast<ULONGLONG>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow;
}

// The disk files behind standard output and error, by volume serial number
// and file index, as they were at start-up.
struct TFileId {
  DWORD Volume = 0;
  ULONGLONG Index = 0;
  bool Known = false;
  bool VolumeKnown = false;
};
TFileId OutputFiles[2];

TFileId DiskFileId(HANDLE Handle) {
  TFileId Id;
  if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE || GetFileType(Handle) != FILE_TYPE_DISK) return Id;
  BY_HANDLE_FILE_INFORMATION Info;
  FILE_INTERNAL_INFORMATION Internal;
  IO_STATUS_BLOCK Io;
  if (GetFileInformationByHandle(Handle, &Info)) {
    Id.Volume = Info.dwVolumeSerialNumber;
    Id.Index = FileIndex(Info);
    Id.VolumeKnown = true;
  } else if (NtQueryInformationFile(Handle, &Io, &Internal, sizeof Internal, FileInternalInformation) >= 0) {
    // Wine answers no volume query about a file the process got from its
    // POSIX parent: its index alone, which is all Wine tells apart anyway
    // (one drive letter spans many POSIX file systems there).
    Id.Index = static_cast<ULONGLONG>(Internal.IndexNumber.QuadPart);
  }
  Id.Known = Id.Index != 0;
  return Id;
}

bool IsOutputFile(DWORD Volume, ULONGLONG Index) {
  for (const TFileId& Output : OutputFiles)
    if (Output.Known && Output.Index == Index && (!Output.VolumeKnown || Output.Volume == Volume)) return true;
  return false;
}

// Windows 10 1607 and later, newer than the headers this is built with:
// a file marked for deletion this way loses its name at once, even while
// another program holds it open.
constexpr auto FileDispositionInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DispositionDelete = 0x1;          // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD DispositionPosixSemantics = 0x2;  // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
struct TDispositionInfoEx {
  DWORD Flags;
};

// Marks the open File for deletion: with POSIX semantics while Posix holds,
// so that the name goes at once; with the classic disposition where the file
// system or the system refuses them (Posix is then cleared for the next
// file), and the name goes when the last handle to the file closes. 0, or
// the system's code of the failure.
DWORD MarkForDeletion(HANDLE File, bool& Posix) {
  if (Posix) {
    TDispositionInfoEx Disposition{DispositionDelete | DispositionPosixSemantics};
    if (SetFileInformationByHandle(File, FileDispositionInfoExClass, &Disposition, sizeof Disposition)) return 0;
    const DWORD Code = GetLastError();
    if (Code != ERROR_INVALID_PARAMETER && Code != ERROR_NOT_SUPPORTED && Code != ERROR_INVALID_FUNCTION) return Code;
    Posix = false;
  }
  FILE_DISPOSITION_INFO Disposition{TRUE};
  return SetFileInformationByHandle(File, FileDispositionInfo, &Disposition, sizeof Disposition) ? 0 : GetLastError();
}

// Opens Name in the directory Dir, never following a reparse point. (Wine
// follows a POSIX link all the same; the callers' checks by file index
// catch that.)
HANDLE OpenRelative(HANDLE Dir, const std::wstring& Name, ACCESS_MASK Access, ULONG Options, DWORD& Error) {
  UNICODE_STRING Unicode;
  Unicode.Buffer = const_cast<wchar_t*>(Name.c_str());
  Unicode.Length = Unicode.MaximumLength = static_cast<USHORT>(Name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES Attributes;
  InitializeObjectAttributes(&Attributes, &Unicode, OBJ_CASE_INSENSITIVE, Dir, nullptr);
  IO_STATUS_BLOCK Io;
  HANDLE Handle = nullptr;
  const NTSTATUS Status =
      NtCreateFile(&Handle, Access | SYNCHRONIZE, &Attributes, &Io, nullptr, 0,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                   Options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                   nullptr, 0);
  if (Status < 0) {
    Error = RtlNtStatusToDosError(Status);
    return INVALID_HANDLE_VALUE;
  }
  return Handle;
}

constexpr DWORD DirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

class TWin32Listing final : public TDirListing {
public:
  // Dir: an open directory, whose full path is Path, on the volume whose
  // serial number is Volume, with the file index Index. Parent: the listing
  // it was opened from, which outlives it; null for the top of a walk.
  TWin32Listing(HANDLE Dir, std::wstring Path, DWORD Volume, ULONGLONG Index, TWin32Listing* Parent)
      : Dir(Dir), Path(std::move(Path)), Volume(Volume), Index(Index), Parent(Parent),
        PosixDeletion(Parent ? Parent->PosixDeletion : true) {}
  ~TWin32Listing() override {
    if (Dir != INVALID_HANDLE_VALUE) CloseHandle(Dir);
  }

  bool Next(TDirEntry& Entry, TFsStatus& Status) override {
    if (FromSaved) {  // released once: the rest is in memory
      if (SavedPos >= Saved.size()) return false;
      Current = std::move(Saved[SavedPos++]);
    } else if (!ReadNext(Status)) {
      return false;
    }
    Entry.Name = Current.Name.c_str();
    Entry.NameLength = Current.Name.size();
    Entry.IsDirectory = (Current.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
  }

  std::unique_ptr<TDirListing> OpenChild(const char* ChildName, TFsStatus& Status) override {
    const bool Listed = IsCurrent(ChildName);
    // A junction or a directory link is a directory that is never entered.
    if (Listed && (Current.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return nullptr;
    DWORD Error = 0;
    const HANDLE Child = OpenRelative(Dir, WideName(ChildName), DirectoryAccess, FILE_DIRECTORY_FILE, Error);
    if (Child == INVALID_HANDLE_VALUE) {
      // Swapped for a file since it was listed: never entered.
      if (Error == ERROR_DIRECTORY) return nullptr;
      Status = FromCode(Error);
      return nullptr;
    }
    // Checked by handle: a directory, no reparse point, and the very one
    // that was listed. One swapped for a link since is not entered.
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Child, &Info)) {
      Status = LastError();
      CloseHandle(Child);
      return nullptr;
    }
    if (!(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (Listed && Current.Index != 0 && FileIndex(Info) != Current.Index)) {
      CloseHandle(Child);
      return nullptr;
    }
    return std::make_unique<TWin32Listing>(Child, ChildPath(ChildName), Info.dwVolumeSerialNumber, FileIndex(Info),
                                           this);
  }

  // "\\?\C:\": the form OpenDir gives a drive's root.
  bool IsRoot() const override {
    return Path.size() == 7 && Path.compare(0, 4, L"\\\\?\\") == 0 && Path[5] == L':' && Path[6] == L'\\';
  }

  TFsStatus InspectChild(const char* ChildName, TFileInfo& Info) override {
    if (IsCurrent(ChildName)) {  // the listing's record has it all
      Info.Size = Current.Size;
      Info.ReadOnly = (Current.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
      Info.IsOutput = Current.Index != 0 && IsOutputFile(Volume, Current.Index);
      return {};
    }
    DWORD Error = 0;
    const HANDLE File = OpenRelative(Dir, WideName(ChildName), FILE_READ_ATTRIBUTES, 0, Error);
    if (File == INVALID_HANDLE_VALUE) return FromCode(Error);
    BY_HANDLE_FILE_INFORMATION Attributes;
    const BOOL Got = GetFileInformationByHandle(File, &Attributes);
    const TFsStatus Status = Got ? TFsStatus{} : LastError();
    CloseHandle(File);
    if (!Got) return Status;
    Info.Size = (static_cast<std::uint64_t>(Attributes.nFileSizeHigh) << 32) | Attributes.nFileSizeLow;
    Info.ReadOnly = (Attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    Info.IsOutput = IsOutputFile(Attributes.dwVolumeSerialNumber, FileIndex(Attributes));
    return {};
  }

  // Opens the file through this directory's handle, checks that it is the
  // one that was listed, and marks it for deletion (see MarkForDeletion). A
  // link goes itself, never what it points to.
  TFsStatus RemoveChild(const char* ChildName) override {
    DWORD Error = 0;
    const HANDLE File =
        OpenRelative(Dir, WideName(ChildName), DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, Error);
    if (File == INVALID_HANDLE_VALUE) return FromCode(Error);
    DWORD Code = 0;
    BY_HANDLE_FILE_INFORMATION Info;
    if (IsCurrent(ChildName) && Current.Index != 0 &&
        (!GetFileInformationByHandle(File, &Info) || FileIndex(Info) != Current.Index)) {
      Code = ERROR_FILE_NOT_FOUND;  // not the file that was listed: it is gone
    } else {
      Code = MarkForDeletion(File, PosixDeletion);
    }
    CloseHandle(File);
    return FromCode(Code);
  }

  TFsStatus Release() override {
    if (Dir == INVALID_HANDLE_VALUE) return {};
    if (!FromSaved) {
      const TEntry InHand = Current;
      TFsStatus Status;
      while (ReadNext(Status)) Saved.push_back(std::move(Current));
      Current = InHand;
      if (Status.Failed()) return Status;
      FromSaved = true;
      Buffer.reset();
    }
    CloseHandle(Dir);
    Dir = INVALID_HANDLE_VALUE;
    return {};
  }

  TFsStatus Close() override {
    TFsStatus Status;
    if (Parent && Parent->Dir == INVALID_HANDLE_VALUE) Status = Parent->Reopen();
    if (Dir != INVALID_HANDLE_VALUE) CloseHandle(Dir);
    Dir = INVALID_HANDLE_VALUE;
    return Status;
  }

  // The top of a walk: the user's own path may pass through links.
  static std::unique_ptr<TDirListing> Open(const std::wstring& Path, TFsStatus& Status) {
    const HANDLE Dir = CreateFileW(Path.c_str(), DirectoryAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (Dir == INVALID_HANDLE_VALUE) {
      Status = LastError();
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Dir, &Info) || !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      Status = FromCode(ERROR_PATH_NOT_FOUND);
      CloseHandle(Dir);
      return nullptr;
    }
    return std::make_unique<TWin32Listing>(Dir, Path, Info.dwVolumeSerialNumber, FileIndex(Info), nullptr);
  }

private:
  struct TEntry {
    std::string Name;   // as UTF-8, as the rest of the program sees it
    std::wstring Wide;  // its own name, as the system gives it
    DWORD Attributes = 0;
    std::uint64_t Size = 0;
    ULONGLONG Index = 0;  // the file index, where the file system gives one
  };

  bool ReadNext(TFsStatus& Status) {
    if (Pos >= End) {
      if (!Buffer) Buffer = std::make_unique<ULONGLONG[]>(BufferBytes / sizeof(ULONGLONG));
      if (!GetFileInformationByHandleEx(Dir, FileIdBothDirectoryInfo, Buffer.get(), BufferBytes)) {
        const DWORD Code = GetLastError();
        if (Code != ERROR_NO_MORE_FILES) Status = FromCode(Code);
        Pos = End = 0;
        return false;
      }
      Pos = 0;
      End = BufferBytes;
    }
    const auto* Record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(Buffer.get()) + Pos);
    Pos = Record->NextEntryOffset ? Pos + Record->NextEntryOffset : End;
    Current.Wide.assign(Record->FileName, Record->FileNameLength / sizeof(wchar_t));
    Current.Name = Utf8(Current.Wide);
    Current.Attributes = Record->FileAttributes;
    Current.Size = static_cast<std::uint64_t>(Record->EndOfFile.QuadPart);
    Current.Index = static_cast<ULONGLONG>(Record->FileId.QuadPart);
    return true;
  }

  // Reopens a released directory by its path, checked by handle to be the
  // very directory it was: one moved away meanwhile is gone for the walk.
  TFsStatus Reopen() {
    const HANDLE Again = CreateFileW(Path.c_str(), DirectoryAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr);
    if (Again == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Again, &Info) || (Info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        FileIndex(Info) != Index) {
      CloseHandle(Again);
      return FromCode(ERROR_FILE_NOT_FOUND);
    }
    Dir = Again;
    return {};
  }

  bool IsCurrent(const char* ChildName) const { return Current.Name == ChildName; }
  std::wstring WideName(const char* ChildName) const { return IsCurrent(ChildName) ? Current.Wide : Wide(ChildName); }

  std::wstring ChildPath(const char* ChildName) const {
    std::wstring Child = Path;
    if (Child.empty() || Child.back() != L'\\') Child += L'\\';
    return Child + WideName(ChildName);
  }

  static constexpr DWORD BufferBytes = 64 * 1024;

  HANDLE Dir;  // INVALID_HANDLE_VALUE while released
  std::wstring Path;
  DWORD Volume;
  ULONGLONG Index;
  TWin32Listing* Parent;
  bool PosixDeletion;  // the file system has not refused POSIX semantics yet
  std::unique_ptr<ULONGLONG[]> Buffer;  // records, 8-byte aligned as the call wants
  DWORD Pos = 0;
  DWORD End = 0;
  TEntry Current;
  bool FromSaved = false;
  std::vector<TEntry> Saved;
  std::size_t SavedPos = 0;
};

class TWin32Input final : public TInputFile {
public:
  explicit TWin32Input(HANDLE File) : File(File) {}
  ~TWin32Input() override { CloseHandle(File); }
  long Read(char* Buffer, std::size_t Size, TFsStatus& Status) override {
    DWORD Got = 0;
    if (!ReadFile(File, Buffer, static_cast<DWORD>(Size > 0x100000 ? 0x100000 : Size), &Got, nullptr)) {
      Status = LastError();
      return -1;
    }
    return static_cast<long>(Got);
  }

private:
  HANDLE File;
};

class TWin32Platform final : public TPlatform {
public:
  TWin32Platform() {
    EnsureGuard();
    Out = StandardStream(STD_OUTPUT_HANDLE);
    Err = StandardStream(STD_ERROR_HANDLE);
    OutputFiles[0] = DiskFileId(Out.Handle);
    OutputFiles[1] = DiskFileId(Err.Handle);
    // The console itself answers questions, whatever standard input is.
    ConsoleInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  }

  // The runtime's own split of the wide command line, as a program built
  // for wide arguments gets it. Should the runtime fail, only the program's
  // name is left: the usage text, and nothing swept.
  const char* const* Arguments(int& Argc, char** Argv) override {
    int Count = 0;
    wchar_t** Wide = nullptr;
    wchar_t** Environment = nullptr;
    TStartupInfo Startup{0};
    if (__wgetmainargs(&Count, &Wide, &Environment, 0, &Startup) < 0 || !Wide) Count = 0;
    ArgumentText.clear();
    for (int I = 0; I < Count; ++I) ArgumentText.push_back(Utf8(Wide[I]));
    if (ArgumentText.empty()) ArgumentText.emplace_back(Argc > 0 && Argv[0] ? Argv[0] : "kerv32");
    ArgumentPointers.clear();
    for (const std::string& Text : ArgumentText) ArgumentPointers.push_back(Text.c_str());
    ArgumentPointers.push_back(nullptr);
    Argc = static_cast<int>(ArgumentText.size());
    return ArgumentPointers.data();
  }

  std::unique_ptr<TDirListing> OpenDir(const std::string& Path, TFsStatus& Status) override {
    const std::wstring Full = FullPath(Path);
    if (Full.empty()) {
      Status = LastError();
      return nullptr;
    }
    std::wstring Directory = Full;
    while (Directory.size() > 7 && Directory.back() == L'\\') Directory.pop_back();
    return TWin32Listing::Open(Directory, Status);
  }

  std::unique_ptr<TInputFile> OpenInput(const std::string& Name, TFsStatus& Status) override {
    // The runtime's fopen shares a file for reading and writing: a list that
    // another program holds open can be read.
    const HANDLE File = CreateFileW(FullPath(Name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (File == INVALID_HANDLE_VALUE) {
      Status = LastError();
      return nullptr;
    }
    return std::make_unique<TWin32Input>(File);
  }

  TFsStatus CurrentDirectory(std::string& Path) override {
    const DWORD Length = GetCurrentDirectoryW(0, nullptr);
    std::wstring Wide(Length, L'\0');
    const DWORD Written = GetCurrentDirectoryW(Length, Wide.data());
    if (Written == 0 || Written >= Length) return LastError();
    Wide.resize(Written);
    if (Wide.rfind(L"\\\\?\\", 0) == 0 && Wide.size() > 6 && Wide[5] == L':') Wide.erase(0, 4);
    Path = Utf8(Wide);
    return {};
  }

  // MultiByteToWideChar counts in int: a longer text goes in pieces, each
  // cut after a byte below 0x40, which no double-byte character holds.
  std::string LegacyTextToUtf8(std::string_view Text) override {
    std::string Result;
    std::wstring Units;
    while (!Text.empty()) {
      std::size_t Piece = Text.size();
      if (Piece > MaxLegacyPiece) {
        Piece = MaxLegacyPiece;
        while (Piece > 1 && static_cast<unsigned char>(Text[Piece - 1]) >= 0x40) --Piece;
        if (Piece <= 1) Piece = MaxLegacyPiece;
      }
      const int Bytes = static_cast<int>(Piece);
      const int Length = MultiByteToWideChar(CP_ACP, 0, Text.data(), Bytes, nullptr, 0);
      Units.resize(static_cast<std::size_t>(Length > 0 ? Length : 0));
      if (Length > 0) MultiByteToWideChar(CP_ACP, 0, Text.data(), Bytes, Units.data(), Length);
      AppendUtf16AsUtf8(Result, Units.data(), Units.size());
      Text.remove_prefix(Piece);
    }
    return Result;
  }

  // The console delivers Ctrl-Break to the handler, never as a key.
  void BreakNow() override { EndForBreak(true); }

  int ReadKey() override {
    DWORD Mode = 0;
    if (ConsoleInput == INVALID_HANDLE_VALUE || !GetConsoleMode(ConsoleInput, &Mode)) return NoKey;
    // Mode 0: no line input, no echo, and Ctrl-C arrives as the key 3.
    SavedConsoleMode = Mode;
    ConsoleRaw = 1;
    if (!SetConsoleMode(ConsoleInput, 0)) {
      ConsoleRaw = 0;
      return NoKey;
    }
    int Key = NoKey;
    for (;;) {
      INPUT_RECORD Record;
      DWORD Got = 0;
      if (!ReadConsoleInputW(ConsoleInput, &Record, 1, &Got) || Got != 1) break;
      if (Record.EventType != KEY_EVENT || !Record.Event.KeyEvent.bKeyDown) continue;
      const wchar_t Unit = Record.Event.KeyEvent.uChar.UnicodeChar;
      // Shift, Ctrl and Alt alone are no key press; function and cursor
      // keys carry no character. Every answer is an ASCII letter: any other
      // character answers nothing.
      const WORD Virtual = Record.Event.KeyEvent.wVirtualKeyCode;
      if (Virtual == VK_SHIFT || Virtual == VK_CONTROL || Virtual == VK_MENU) continue;
      Key = Unit != 0 && Unit < 0x80 ? static_cast<int>(Unit) : OtherKey;
      break;
    }
    SetConsoleMode(ConsoleInput, SavedConsoleMode);
    ConsoleRaw = 0;
    return Key;
  }

  // Every line is written at once, so each one is on record before the
  // next removal; one that cannot be written goes to standard error, before
  // the message that reports the failure.
  bool WriteOut(std::string_view Text) override {
    if (!OutStatus.Failed()) {
      if (const DWORD Code = WriteText(Out, Text); Code != 0) {
        OutStatus = WriteStatus(Code);
        Lost.assign(Text);
      }
    }
    return !OutStatus.Failed();
  }

  bool FlushOut() override { return !OutStatus.Failed(); }

  // Nothing is held back; a reader that has left is found before the
  // removal where the system tells it.
  TFsStatus ReserveOut(std::size_t) override {
    if (!OutStatus.Failed() && ReaderLeft(Out)) OutStatus = WriteStatus(ERROR_NO_DATA);
    return OutStatus;
  }

  TFsStatus OutputError() const override { return OutStatus; }

  void WriteErr(std::string_view Text) override {
    if (!Lost.empty()) WriteText(Err, Lost);
    Lost.clear();
    WriteText(Err, Text);
  }

  void InstallBreakHandler() override { SetConsoleCtrlHandler(CtrlBreakHandler, TRUE); }
  void RestoreBreakHandler() override { SetConsoleCtrlHandler(nullptr, FALSE); }

protected:
  void HoldInterrupts() override {
    EnterCriticalSection(&Guard);
    ++HoldDepth;
  }
  void ReleaseInterrupts() override {
    const bool Last = --HoldDepth == 0;
    LeaveCriticalSection(&Guard);
    if (Last && BreakPending) EndForBreak(true);
  }

private:
  static constexpr std::size_t MaxLegacyPiece = std::size_t{1} << 30;
  std::vector<std::string> ArgumentText;
  std::vector<const char*> ArgumentPointers;
};

}  // namespace

// The runtime's own wildcard expansion stays off, whatever it was built
// with: '*' and '?' must reach the program as specs, never as the names of
// the files in the current directory.
extern "C" {
int _dowildcard = 0;
}

TPlatform& NativePlatform() {
  static TWin32Platform Platform;
  return Platform;
}

TFsStatus SystemErrorStatus(long Code) { return FromCode(static_cast<DWORD>(Code)); }

void FoldNameAsTheFileSystem(std::string& Name) {
  std::string Folded;
  Folded.reserve(Name.size());
  const std::string_view Text = Name;
  for (std::size_t I = 0; I < Text.size();) {
    const unsigned char Byte = static_cast<unsigned char>(Text[I]);
    const std::size_t Length = Utf8SequenceLength(Text.substr(I));
    if (Byte < 0x80) {
      Folded += Byte >= 'a' && Byte <= 'z' ? static_cast<char>(Byte - 'a' + 'A') : static_cast<char>(Byte);
    } else if (Length == 1) {
      Folded += static_cast<char>(Byte);  // part of no character: kept
    } else {
      std::wstring Units = Wide(Text.substr(I, Length));
      for (wchar_t& Unit : Units) Unit = RtlUpcaseUnicodeChar(Unit);
      AppendUtf16AsUtf8(Folded, Units.data(), Units.size());
    }
    I += Length;
  }
  Name = std::move(Folded);
}

// Names are UTF-8, as on POSIX: the same matcher, with the Windows rules,
// and literal names compared as the file system compares them.
const TPathRules& NativeRules() {
  static const TPathRules Rules = [] {
    TPathRules Native = WindowsRules;
    Native.FoldName = FoldNameAsTheFileSystem;
    return Native;
  }();
  return Rules;
}


std::wstring ConsoleText(std::string_view Text) {
  const std::wstring Units = Wide(Text);
  std::wstring Result;
  Result.reserve(Units.size() + Units.size() / 16 + 2);
  for (const wchar_t Unit : Units) {
    if (Unit == L'\n') Result += L'\r';
    Result += Unit;
  }
  return Result;
}

}  // namespace kerv
