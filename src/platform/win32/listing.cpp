// Directory listings, inspection and removal, and list files. Win32 calls
// only; nothing here decides what is deleted. The wide-character calls and
// the "\\?\" form take paths of any length, and each entry keeps its wide
// name, so that every operation uses the file's own name. Below the
// directory the user named, every directory is opened relative to its
// parent's handle and every file is removed through a handle opened
// relative to its directory: nothing goes by a path that another process
// could redirect.
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetFileInformationByHandleEx: Vista and later
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32_paths.h"

namespace kerv::os {

namespace {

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

// The name the listing gave an entry, as the system gave it.
std::wstring_view WideNameOf(const TDirEntry& Entry) { return {Entry.WideName, Entry.WideLength}; }

// Opens Name in the directory Dir, never following a reparse point. (Wine
// follows a POSIX link all the same; the callers' checks by file index
// catch that.) Error: the system's code of a failure.
THandle OpenRelative(HANDLE Dir, std::wstring_view Name, ACCESS_MASK Access, ULONG Options, DWORD& Error) {
  UNICODE_STRING Unicode;
  Unicode.Buffer = const_cast<wchar_t*>(Name.data());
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
    return THandle();
  }
  return THandle(Handle);
}

constexpr DWORD DirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The reparse tag of an open file that is a reparse point; 0 for any other.
DWORD ReparseTagOf(HANDLE File, DWORD Attributes) {
  FILE_ATTRIBUTE_TAG_INFO Tag{};
  if (!(Attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !GetFileInformationByHandleEx(File, FileAttributeTagInfo, &Tag, sizeof Tag))
    return 0;
  return Tag.ReparseTag;
}

// The path of File as the system finds it, every link on the way resolved,
// in the "\\?\" form: of a drive ("\\?\C:\x") or a share ("\\?\UNC\..."),
// or of a volume by its name (Kind VOLUME_NAME_GUID), or in the system's
// own names (VOLUME_NAME_NT, given as "\\?\GLOBALROOT\Device\..."). Empty
// where the system cannot tell.
std::wstring FinalPath(HANDLE File, DWORD Kind) {
  std::wstring Path(MAX_PATH, L'\0');
  for (int Try = 0; Try < 2; ++Try) {
    const DWORD Length = GetFinalPathNameByHandleW(File, Path.data(), static_cast<DWORD>(Path.size()), Kind);
    if (Length == 0) return {};
    if (Length < Path.size()) {
      Path.resize(Length);
      if (Kind == VOLUME_NAME_NT) Path.insert(0, L"\\\\?\\GLOBALROOT");
      return Path;
    }
    Path.resize(Length);
  }
  return {};
}

// Whether the open directory Dir is a volume's root (or a share's), by
// what it is: the path the system finds it at, links resolved, is its
// volume's root. A volume's own name first, which a folder that a volume
// is mounted at also resolves to; a share has none, and its path by drive
// or share tells.
bool IsVolumeRoot(HANDLE Dir) {
  for (const DWORD Kind : {VOLUME_NAME_GUID, VOLUME_NAME_DOS, VOLUME_NAME_NT})
    if (const std::wstring Path = FinalPath(Dir, Kind); !Path.empty()) return IsLongPathRoot(Utf8(Path));
  return false;
}

// A directory's path, kept as names from the top down: each listing keeps
// its own name and its parent's node, so that a walk 20,000 levels deep
// keeps 20,000 names rather than 20,000 whole paths. The top's name is its
// whole path.
struct TPathNode {
  std::shared_ptr<TPathNode> Parent;
  std::wstring Name;
};

std::wstring PathOf(const TPathNode& Node) {
  std::vector<const std::wstring*> Names;
  for (const TPathNode* N = &Node; N; N = N->Parent.get()) Names.push_back(&N->Name);
  std::wstring Path;
  for (auto Name = Names.rbegin(); Name != Names.rend(); ++Name) {
    // The top at a root ends in its separator already.
    if (!Path.empty() && Path.back() != L'\\') Path += L'\\';
    Path += **Name;
  }
  return Path;
}

// Whether a directory opened by path may be a link to one: the top of a
// walk may (the user's own path may pass through links); a directory opened
// again on the way up may not.
enum class TLinks { Follow, Refuse };

class TWin32Listing final : public TDirListing {
public:
  // Dir: an open directory at the path Node names, on the volume whose
  // serial number is Volume, with the file index Index; Root: a volume's
  // root. PosixDeletion: what the file system is known to take.
  TWin32Listing(THandle Dir, std::shared_ptr<TPathNode> Node, DWORD Volume, ULONGLONG Index, bool Root,
                bool PosixDeletion)
      : Dir(std::move(Dir)), Node(std::move(Node)), Volume(Volume), Index(Index), Root(Root),
        PosixDeletion(PosixDeletion) {}

  // The names that only this listing holds go one by one: a deep chain
  // must not unwind recursively.
  ~TWin32Listing() override {
    std::shared_ptr<TPathNode> Going = std::move(Node);
    while (Going && Going.use_count() == 1) Going = std::move(Going->Parent);
  }

  // Opens the directory Path, checked by handle to be a directory (and,
  // where links are refused, no reparse point).
  static std::unique_ptr<TWin32Listing> Open(const std::wstring& Path, TLinks Links, bool PosixDeletion,
                                             TFsStatus& Status) {
    DWORD Flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (Links == TLinks::Refuse) Flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    THandle Dir(CreateFileW(Path.c_str(), DirectoryAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, Flags, nullptr));
    if (!Dir) {
      Status = LastError();
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Dir.Get(), &Info) || !(Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (Links == TLinks::Refuse &&
         EntryKind(Info.dwFileAttributes, ReparseTagOf(Dir.Get(), Info.dwFileAttributes)) != TEntryKind::Directory)) {
      Status = FromCode(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    // A root by its spelling or by what it is.
    const bool Root = IsLongPathRoot(Utf8(Path)) || IsVolumeRoot(Dir.Get());
    auto Node = std::make_shared<TPathNode>(TPathNode{nullptr, Path});
    return std::make_unique<TWin32Listing>(std::move(Dir), std::move(Node), Info.dwVolumeSerialNumber,
                                           FileIndex(Info), Root, PosixDeletion);
  }

  // Opens the top of a walk at Path, the full path of what the user named,
  // following links. It is kept by the path it is really found at: a
  // directory opened again on the way back up must never be reached
  // through a link.
  static std::unique_ptr<TDirListing> OpenTop(const std::wstring& Path, TFsStatus& Status) {
    std::unique_ptr<TWin32Listing> Top = Open(Path, TLinks::Follow, true, Status);
    if (!Top) return nullptr;
    std::wstring Found = FinalPath(Top->Dir.Get(), VOLUME_NAME_DOS);
    if (Found.empty()) Found = FinalPath(Top->Dir.Get(), VOLUME_NAME_GUID);
    if (!Found.empty()) Top->Node->Name = std::move(Found);
    return Top;
  }

  bool Next(TDirEntry& Entry, TFsStatus& Status) override {
    if (!ReadNext(Status)) return false;
    Entry.Name = Current.Name.c_str();
    Entry.NameLength = Current.Name.size();
    Entry.IsDirectory = (Current.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Entry.WideName = Current.Wide.c_str();
    Entry.WideLength = Current.Wide.size();
    Entry.Attributes = Current.Attributes;
    Entry.ReparseTag = Current.ReparseTag;
    Entry.Size = Current.Size;
    Entry.WriteTime = Current.WriteTime;
    Entry.FileIndex = Current.Index;
    return true;
  }

  std::unique_ptr<TDirListing> OpenChild(const TDirEntry& Entry, TFsStatus& Status) override {
    // A junction or a directory link is a directory that is never entered;
    // a directory with any other reparse point is one like any other.
    if (EntryKind(Entry.Attributes, Entry.ReparseTag) != TEntryKind::Directory) return nullptr;
    DWORD Error = 0;
    THandle Child = OpenRelative(Dir.Get(), WideNameOf(Entry), DirectoryAccess, FILE_DIRECTORY_FILE, Error);
    // Swapped for a file since it was listed: what stands there now is
    // neither entered nor removed, and the run stops, as at a directory
    // that is gone.
    if (!Child) {
      Status = FromCode(Error == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : Error);
      return nullptr;
    }
    // Checked by handle: a directory, no link, and the very one that was
    // listed. One swapped for a link since is not entered either.
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Child.Get(), &Info)) {
      Status = LastError();
      return nullptr;
    }
    if (EntryKind(Info.dwFileAttributes, ReparseTagOf(Child.Get(), Info.dwFileAttributes)) != TEntryKind::Directory ||
        (Entry.FileIndex != 0 && FileIndex(Info) != Entry.FileIndex)) {
      Status = FromCode(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    // From now on this directory waits while its child is walked: it keeps
    // what it has not given yet, and nothing more.
    Compact();
    auto ChildNode = std::make_shared<TPathNode>(TPathNode{Node, std::wstring(WideNameOf(Entry))});
    return std::make_unique<TWin32Listing>(std::move(Child), std::move(ChildNode), Info.dwVolumeSerialNumber,
                                           FileIndex(Info), false, PosixDeletion);
  }

  // By the parent's path: its node's, or for the top, its own path without
  // its last name ("\\?\C:\" for a directory at a drive's root).
  std::unique_ptr<TDirListing> OpenParent(TFsStatus& Status) override {
    std::wstring Parent;
    if (Node->Parent) {
      Parent = PathOf(*Node->Parent);
    } else {
      const std::wstring& Path = Node->Name;
      const std::size_t Root = LongPathRootLength(Utf8(Path));
      const std::size_t Last = Path.find_last_of(L'\\');
      Parent = Path.substr(0, Last == std::wstring::npos || Last < Root ? Root : Last);
    }
    return Open(Parent, TLinks::Refuse, PosixDeletion, Status);
  }

  TDirIdentity Identity() const override { return {Volume, Index}; }

  bool IsRoot() const override { return Root; }

  // What the listing gave already: no call of the system's, and nothing
  // that a helper could do ahead.
  TFsStatus InspectChild(const TDirEntry& Entry, TFileInfo& Info) const override {
    Info.Device = Volume;
    Info.Index = Entry.FileIndex;
    Info.Size = Entry.Size;
    Info.ReadOnly = (Entry.Attributes & FILE_ATTRIBUTE_READONLY) != 0;
    Info.IsOutput = Entry.FileIndex != 0 && IsOutputFile(Volume, Entry.FileIndex);
    // No time at all is 0 (1601): no age, never the oldest of all.
    Info.WriteTimeKnown = Entry.WriteTime != 0;
    Info.WriteTime = MomentOfFileTime(Entry.WriteTime);
    return {};
  }

  // The directory entry's time may lag a writer that still holds the file
  // open; the file's own, through a handle, does not.
  TFsStatus AskWrittenBefore(const TDirEntry& Entry, const TMoment& Limit, bool& Old) override {
    DWORD Error = 0;
    const THandle File = OpenRelative(Dir.Get(), WideNameOf(Entry), FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, Error);
    if (!File) return FromCode(Error);
    return AskHandle(File.Get(), Entry, Limit, Old);
  }

  // As RemoveChild, with the handle that marks the file for deletion asked
  // first: a file written since it was listed stays.
  TFsStatus RemoveChildWrittenBefore(const TDirEntry& Entry, const TMoment& Limit, bool& Old) override {
    DWORD Error = 0;
    const THandle File =
        OpenRelative(Dir.Get(), WideNameOf(Entry), DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, Error);
    if (!File) return FromCode(Error);
    if (const TFsStatus Asked = AskHandle(File.Get(), Entry, Limit, Old); Asked.Failed() || !Old) return Asked;
    return FromCode(MarkForDeletion(File.Get(), PosixDeletion));
  }

  // Opens the file through this directory's handle, checks that it is the
  // one that was listed, and marks it for deletion (see MarkForDeletion). A
  // link goes itself, never what it points to.
  TFsStatus RemoveChild(const TDirEntry& Entry) override {
    DWORD Error = 0;
    const THandle File =
        OpenRelative(Dir.Get(), WideNameOf(Entry), DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, Error);
    if (!File) return FromCode(Error);
    BY_HANDLE_FILE_INFORMATION Info;
    if (Entry.FileIndex != 0 &&
        (!GetFileInformationByHandle(File.Get(), &Info) || FileIndex(Info) != Entry.FileIndex))
      return FromCode(ERROR_FILE_NOT_FOUND);  // not the file that was listed: it is gone
    return FromCode(MarkForDeletion(File.Get(), PosixDeletion));
  }

  // Opened relative to this directory without following a reparse point,
  // and asked who it is.
  TFsStatus IdentifyChild(const TDirEntry& Entry, TDirIdentity& Id) const override {
    DWORD Error = 0;
    const THandle Child = OpenRelative(Dir.Get(), WideNameOf(Entry), FILE_READ_ATTRIBUTES, 0, Error);
    if (!Child) return FromCode(Error);
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(Child.Get(), &Info)) return LastError();
    Id = {Info.dwVolumeSerialNumber, FileIndex(Info)};
    return {};
  }

  // What this listing holds besides its handle: its records and its name.
  std::size_t HeldBytes() const { return Capacity + Node->Name.capacity() * sizeof(wchar_t); }
  std::wstring Path() const { return PathOf(*Node); }

private:
  // Whether the open File, which must be the one Entry listed, was last
  // written before Limit.
  static TFsStatus AskHandle(HANDLE File, const TDirEntry& Entry, const TMoment& Limit, bool& Old) {
    BY_HANDLE_FILE_INFORMATION Info;
    if (!GetFileInformationByHandle(File, &Info)) return LastError();
    if (Entry.FileIndex != 0 && FileIndex(Info) != Entry.FileIndex)
      return FromCode(ERROR_FILE_NOT_FOUND);  // not the file that was listed: it is gone
    const std::uint64_t Written = (static_cast<std::uint64_t>(Info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  Info.ftLastWriteTime.dwLowDateTime;
    Old = Written != 0 && MomentOfFileTime(Written) < Limit;
    return {};
  }

  struct TEntry {
    std::string Name;   // as UTF-8, as the rest of the program sees it
    std::wstring Wide;  // its own name, as the system gives it
    DWORD Attributes = 0;
    DWORD ReparseTag = 0;
    std::uint64_t Size = 0;
    std::uint64_t WriteTime = 0;
    ULONGLONG Index = 0;  // the file index, where the file system gives one
  };

  const FILE_ID_BOTH_DIR_INFO* RecordAt(DWORD Offset) const {
    return reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(Buffer.get()) + Offset);
  }

  bool ReadNext(TFsStatus& Status) {
    if (Pos >= End) {
      if (Capacity < BufferBytes) {
        Buffer = std::make_unique<ULONGLONG[]>(BufferBytes / sizeof(ULONGLONG));
        Capacity = BufferBytes;
      }
      if (!GetFileInformationByHandleEx(Dir.Get(), FileIdBothDirectoryInfo, Buffer.get(), BufferBytes)) {
        const DWORD Code = GetLastError();
        if (Code != ERROR_NO_MORE_FILES) Status = FromCode(Code);
        Pos = End = 0;
        return false;
      }
      Pos = 0;
      End = BufferBytes;
    }
    const FILE_ID_BOTH_DIR_INFO* Record = RecordAt(Pos);
    Pos = Record->NextEntryOffset ? Pos + Record->NextEntryOffset : End;
    Current.Wide.assign(Record->FileName, Record->FileNameLength / sizeof(wchar_t));
    Current.Name.clear();
    AppendUtf16AsUtf8(Current.Name, Current.Wide.data(), Current.Wide.size());
    Current.Attributes = Record->FileAttributes;
    // For a reparse point, the field of extended attributes' size holds
    // its tag instead.
    Current.ReparseTag = (Record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Record->EaSize : 0;
    Current.Size = static_cast<std::uint64_t>(Record->EndOfFile.QuadPart);
    Current.WriteTime = static_cast<std::uint64_t>(Record->LastWriteTime.QuadPart);
    Current.Index = static_cast<ULONGLONG>(Record->FileId.QuadPart);
    return true;
  }

  // Keeps only the records not given yet, in storage of their own size (none
  // when none is left), so that an ancestor in a deep walk costs its
  // handle and what it still has to give: 20,000 levels of whole buffers
  // would take 1.25 GiB. A listing read on later fills a whole buffer again.
  void Compact() {
    if (Pos >= End) {
      Buffer.reset();
      Capacity = Pos = End = 0;
      return;
    }
    DWORD Last = Pos;
    while (RecordAt(Last)->NextEntryOffset) Last += RecordAt(Last)->NextEntryOffset;
    const DWORD Used = Last + static_cast<DWORD>(offsetof(FILE_ID_BOTH_DIR_INFO, FileName)) +
                       RecordAt(Last)->FileNameLength - Pos;
    // Records start on 8-byte boundaries, and stay on them.
    const DWORD Size = (Used + 7) / 8 * 8;
    if (Size >= Capacity) return;
    auto Kept = std::make_unique<ULONGLONG[]>(Size / sizeof(ULONGLONG));
    std::memcpy(Kept.get(), RecordAt(Pos), Used);
    Buffer = std::move(Kept);
    Capacity = Size;
    Pos = 0;
    End = Size;
  }

  static constexpr DWORD BufferBytes = 64 * 1024;

  THandle Dir;
  std::shared_ptr<TPathNode> Node;
  DWORD Volume;
  ULONGLONG Index;
  bool Root;
  bool PosixDeletion;  // the file system has not refused POSIX semantics yet
  std::unique_ptr<ULONGLONG[]> Buffer;  // records, 8-byte aligned as the call wants
  DWORD Capacity = 0;                    // of Buffer, in bytes
  DWORD Pos = 0;
  DWORD End = 0;
  TEntry Current;
};

class TWin32Input final : public TInputFile {
public:
  explicit TWin32Input(THandle File) : File(std::move(File)) {}
  long Read(char* Buffer, std::size_t Size, TFsStatus& Status) override {
    DWORD Got = 0;
    if (!ReadFile(File.Get(), Buffer, static_cast<DWORD>(Size > 0x100000 ? 0x100000 : Size), &Got, nullptr)) {
      Status = LastError();
      return -1;
    }
    return static_cast<long>(Got);
  }

private:
  THandle File;
};

}  // namespace

void THandle::Reset(void* New) {
  if (*this) CloseHandle(Handle);
  Handle = New;
}

void NoteOutputFiles() {
  OutputFiles[0] = DiskFileId(GetStdHandle(STD_OUTPUT_HANDLE));
  OutputFiles[1] = DiskFileId(GetStdHandle(STD_ERROR_HANDLE));
}

namespace {

// The full path of Path as kerv32 makes it (see LongPath), from the current
// directory and, for "D:x", the current directory that the system keeps
// for drive D:. Empty where Path names none.
std::wstring FullPathOf(const std::string& Path) {
  const DWORD Length = GetCurrentDirectoryW(0, nullptr);
  std::wstring Current(Length, L'\0');
  const DWORD Written = GetCurrentDirectoryW(Length, Current.data());
  Current.resize(Written < Length ? Written : 0);
  const auto DriveDirectory = [](char Drive) {
    const wchar_t Name[] = {L'=', static_cast<wchar_t>(Drive), L':', L'\0'};
    wchar_t Value[MAX_PATH];
    const DWORD Got = GetEnvironmentVariableW(Name, Value, MAX_PATH);
    return Got > 0 && Got < MAX_PATH ? Utf8(std::wstring_view(Value, Got)) : std::string();
  };
  return Wide(LongPath(Path, Utf8(Current), DriveDirectory));
}

}  // namespace

std::unique_ptr<TDirListing> OpenDirectory(const std::string& Path, TFsStatus& Status) {
  std::wstring Directory = FullPathOf(Path);
  if (Directory.empty()) {
    Status = FromCode(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // "\\?\C:\x\" is the directory x; a root keeps its separator, or the
  // volume itself would be opened.
  const std::size_t Root = LongPathRootLength(Utf8(Directory));
  while (Directory.size() > Root && Directory.back() == L'\\') Directory.pop_back();
  return TWin32Listing::OpenTop(Directory, Status);
}

std::unique_ptr<TInputFile> OpenInputFile(const std::string& Name, TFsStatus& Status) {
  const std::wstring Path = FullPathOf(Name);
  if (Path.empty()) {
    Status = FromCode(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // The runtime's fopen shares a file for reading and writing: a list that
  // another program holds open can be read.
  THandle File(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!File) {
    Status = LastError();
    return nullptr;
  }
  return std::make_unique<TWin32Input>(std::move(File));
}

std::size_t ListingHeldBytes(const TDirListing& Listing) {
  return dynamic_cast<const TWin32Listing&>(Listing).HeldBytes();
}

std::string ListingPath(const TDirListing& Listing) { return Utf8(dynamic_cast<const TWin32Listing&>(Listing).Path()); }

}  // namespace kerv::os
