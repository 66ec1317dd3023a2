// The operating system as kerv32 sees it. This header is the only way into
// the OS for the rest of the tree; it includes only standard headers, and
// the files of linux/ or win32/ implement it.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace kerv {

// What a failure means, so that the sweep can choose its message without
// knowing the platform's numbers. NoHandles: the process, or the system,
// holds as many handles as it may (POSIX EMFILE, ENFILE); closing one lets
// the call be made again. Exists: the name asked for is taken, for the
// operations that make a name only where it is free.
enum class TFsError { None, NotFound, AccessDenied, NoDevice, Busy, NoHandles, Exists, Other };

// A moment in time: whole seconds since 1970-01-01T00:00:00Z (negative
// before it) and the nanoseconds after them.
struct TMoment {
  std::int64_t Seconds = 0;
  std::uint32_t Nanoseconds = 0;
  auto operator<=>(const TMoment&) const = default;
};

struct TFsStatus {
  TFsError Kind = TFsError::None;
  int Code = 0;  // the platform's own number, printed for TFsError::Other and Exists
  bool Failed() const { return Kind != TFsError::None; }
};

// One directory entry, as the listing gives it and as the sweep hands it
// back to act on it: whole, so that the platform never has to find it again
// by its name. Name and WideName point into the listing's own storage and
// stay valid until the next call of Next on the same listing (the walk keeps
// copies of the entries it saves).
struct TDirEntry {
  const char* Name = nullptr;  // UTF-8, ends in a NUL
  std::size_t NameLength = 0;
  // A real directory. Links, junctions and special files are not: a link is
  // an entry like a file, and its own name is what gets removed.
  bool IsDirectory = false;
  // The file's index as the listing gives it: POSIX its inode number, Win32
  // its file index (0 where the file system gives none).
  std::uint64_t FileIndex = 0;
  // What Win32 lists with each entry, so that acting on it needs no second
  // look-up and no conversion back from UTF-8: the name as the file system
  // gives it, its attributes and its size.
  const wchar_t* WideName = nullptr;
  std::size_t WideLength = 0;
  std::uint32_t Attributes = 0;
  std::uint32_t ReparseTag = 0;  // for a reparse point: what kind it is
  std::uint64_t Size = 0;
  // Win32: the last write time as listed, in 100 ns since 1601-01-01 UTC
  // (0: the file system keeps none).
  std::uint64_t WriteTime = 0;
};

// What makes a directory the same one wherever it is found: POSIX its device
// and inode, Win32 its volume's serial number and its file index.
struct TDirIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool operator==(const TDirIdentity&) const = default;
};

struct TFileInfo {
  // The file found: its device (Win32: its volume's serial number) and its
  // index there, to tell whether it is still the one the listing gave.
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  std::uint64_t Size = 0;
  bool ReadOnly = false;  // the platform's read-only mark on the file itself
  // The file that holds standard output or standard error: never deleted.
  bool IsOutput = false;
  // The last write time of the file itself (POSIX: its own mtime, never a
  // link's target's; Win32: LastWriteTime). Not known where the file system
  // keeps none.
  bool WriteTimeKnown = false;
  TMoment WriteTime;
};

// One open directory: one handle of the system's, closed by the destructor. Every operation on a child
// is relative to this directory and never follows a link, so a child that
// is swapped for a link while the sweep runs cannot redirect it.
// @note Under Wine, which follows a POSIX link even when told not to, the
// Win32 layer keeps this by checking each child's file index against the
// listing's; a POSIX link to a file is deleted through the link there.
class TDirListing {
public:
  virtual ~TDirListing() = default;

  // The next entry, "." and ".." included; false at the end of the listing
  // (Status untouched) or on a failure (Status set).
  virtual bool Next(TDirEntry& Entry, TFsStatus& Status) = 0;

  // Opens the subdirectory Entry, which this listing gave, for listing. Null
  // with Status clear means the child is not to be entered: it is the root
  // of another file system (Win32: a link, as the listing gave it). Null
  // with Status set is a failure: NotFound too for a directory that has
  // become something else since it was listed (a file, a link), which is
  // never followed.
  virtual std::unique_ptr<TDirListing> OpenChild(const TDirEntry& Entry, TFsStatus& Status) = 0;

  // Opens this directory's parent again, for the walk that closed it to
  // hold fewer handles: POSIX through this directory's "..", Win32 by the
  // parent's path (the path the top was really found at, never one
  // through a link). The caller checks the parent's Identity: the subtree
  // may have been moved away meanwhile.
  virtual std::unique_ptr<TDirListing> OpenParent(TFsStatus& Status) = 0;

  // What makes this directory the same one wherever it is found.
  virtual TDirIdentity Identity() const = 0;

  // Whether this is the root of the whole tree of directories: POSIX "/"
  // (the process's root), Win32 a volume's root such as "C:\" or a share's,
  // known by what the directory opened is, however its path was spelled.
  virtual bool IsRoot() const = 0;

  // Size, read-only mark and identity of the child Entry, without following
  // a link, and whether it is the file that holds standard output or error.
  // Safe to call from another thread while this listing is used, for as
  // long as it lives: the sweep's helpers inspect files ahead of it.
  virtual TFsStatus InspectChild(const TDirEntry& Entry, TFileInfo& Info) const = 0;

  // What the child Entry is now, without following a link: for a
  // directory entered earlier that must still be the one this directory
  // lists under that name. NotFound where it is gone.
  virtual TFsStatus IdentifyChild(const TDirEntry& Entry, TDirIdentity& Id) const = 0;

  // Removes the child Entry (a file, a link, a special file; never a
  // directory, never the target of a link).
  virtual TFsStatus RemoveChild(const TDirEntry& Entry) = 0;

  // For a run that selects by age, where what InspectChild gives may lag
  // behind the file (Win32: a directory entry's time lags a writer that
  // holds the file open): Old tells whether the file itself, asked now, was
  // last written before Limit (a time it does not keep never is). The
  // second removes it as RemoveChild does, through the very handle asked,
  // and only when Old; otherwise it stays. Where InspectChild asks the file
  // itself (POSIX), the inspection has answered: Old, and the removal is
  // RemoveChild's.
  virtual TFsStatus AskWrittenBefore(const TDirEntry& /*Entry*/, const TMoment& /*Limit*/, bool& Old) {
    Old = true;
    return {};
  }
  virtual TFsStatus RemoveChildWrittenBefore(const TDirEntry& Entry, const TMoment& /*Limit*/, bool& Old) {
    Old = true;
    return RemoveChild(Entry);
  }
};

// What a name in a folder is, looked at without following a link.
enum class TNodeKind { Missing, Directory, Link, Other };

// What the trash needs to know of one of its directories, or of a directory
// whose mount it must tell.
struct TFolderFacts {
  TDirIdentity Id;  // the same as a listing of the directory gives
  // The mount the directory is reached through, where the system tells
  // mounts apart (Linux: statx's mount id); 0 where it does not. Two
  // mounts of one file system (a bind mount) share a device but not this,
  // and nothing can be renamed from one to the other.
  std::uint64_t Mount = 0;
  std::uint32_t Owner = 0;  // the owner's user id
  std::uint32_t Mode = 0;   // permission bits, with the sticky bit (01000)
};

// A directory held open for the trash: the trash's own directories, and
// the directories it looks at to choose one. Every operation is relative
// to this directory's handle and never follows a link at its last step.
class TFolder {
public:
  virtual ~TFolder() = default;

  virtual const TFolderFacts& Facts() const = 0;

  // What Name is, without following a link; Facts set for a directory.
  // Missing with Status clear when there is no such name; Status set when
  // the system cannot say.
  virtual TNodeKind Look(const std::string& Name, TFolderFacts& Facts, TFsStatus& Status) = 0;

  // Opens the directory Name, never through a link. With Create, makes it
  // first where it is missing, with access for its owner only.
  virtual std::unique_ptr<TFolder> OpenChild(const std::string& Name, bool Create, TFsStatus& Status) = 0;

  // The directory above this one; at the root, the root again.
  virtual std::unique_ptr<TFolder> OpenParent(TFsStatus& Status) = 0;

  // Whether a name could be made here now: permission to write and search
  // it, on a file system that may be written.
  virtual TFsStatus MayCreate() = 0;

  // This directory's full path, as the system names it: absolute, without
  // links, "." or "..".
  virtual TFsStatus FullPath(std::string& Path) = 0;

  // The longest name, in bytes, that this directory's file system takes.
  virtual std::size_t NameMax() = 0;

  // Makes the file Name holding exactly Text, only where no entry of that
  // name exists (TFsError::Exists otherwise), never through a link. A file
  // that cannot be written whole is removed again before the failure is
  // reported.
  virtual TFsStatus CreateFile(const std::string& Name, std::string_view Text) = 0;

  // Removes the file Name.
  virtual TFsStatus RemoveFile(const std::string& Name) = 0;

  // Moves the entry Entry of the listing From here, as Name, only where
  // no entry of that name exists (TFsError::Exists otherwise): by its name
  // from From's handle, never through a link, never replacing anything,
  // never as a copy. A failure leaves the entry where it was.
  virtual TFsStatus MoveHere(TDirListing& From, const TDirEntry& Entry, const std::string& Name) = 0;

  // Writes what this directory's file system holds in memory to its disk.
  virtual TFsStatus Sync() = 0;
};

// What ReadKey returns for a key that the console sends as several codes
// (cursor and function keys): a key, but none that answers a question.
inline constexpr int OtherKey = 0x100;
// What ReadKey returns when no key can be read: no console, or it failed.
inline constexpr int NoKey = -1;
// Ctrl-C, which ReadKey delivers as a key while it waits.
inline constexpr int CtrlCKey = 3;
// What ReadKey returns for Ctrl-Break where the console delivers it as a key
// (POSIX: Ctrl-Backslash): the caller ends the run with BreakNow.
inline constexpr int BreakKey = 0x101;

// A file read as a stream of bytes, closed by the destructor.
class TInputFile {
public:
  virtual ~TInputFile() = default;
  // Reads up to Size bytes; the count, 0 at the end, -1 on failure (Status set).
  virtual long Read(char* Buffer, std::size_t Size, TFsStatus& Status) = 0;
};

class TPlatform;
// Keeps the interrupt handler from ending the process while a removal and
// its report line are not both done: one that arrives meanwhile takes effect
// when the hold ends. A second one that arrives while the first waits ends
// the process at once: a line that cannot be written must not keep the
// user from stopping the program.
class TInterruptHold {
public:
  explicit TInterruptHold(TPlatform& Os);
  ~TInterruptHold();
  TInterruptHold(const TInterruptHold&) = delete;
  TInterruptHold& operator=(const TInterruptHold&) = delete;

private:
  TPlatform& Os;
};

class TPlatform {
public:
  virtual ~TPlatform() = default;

  // The program's arguments as UTF-8, from main's Argc and Argv; Argc
  // becomes their count. POSIX gives them as they are. Win32 reads them
  // again from the wide command line, split by the runtime's own rules and
  // never expanded as wildcards, so that no character is lost to the code
  // page. The array lives as long as the platform.
  virtual const char* const* Arguments(int& /*Argc*/, char** Argv) { return Argv; }

  // Opens Path (empty: the current directory) for listing; null and Status
  // set on failure. Path may be longer than the platform's path limit.
  virtual std::unique_ptr<TDirListing> OpenDir(const std::string& Path, TFsStatus& Status) = 0;

  // Opens a file for reading (a relative name: from the current directory).
  virtual std::unique_ptr<TInputFile> OpenInput(const std::string& Name, TFsStatus& Status) = 0;

  // The full path of the current directory: no trailing separator except
  // at a root.
  virtual TFsStatus CurrentDirectory(std::string& Path) = 0;

  // A list file's text that has no byte-order mark and is not valid UTF-8,
  // as UTF-8: POSIX takes the bytes as they are; Win32 reads them in the
  // system's ANSI code page.
  virtual std::string LegacyTextToUtf8(std::string_view Text) { return std::string(Text); }

  // Waits for one key press on the console itself, never on redirected
  // standard input, without echo and with Ctrl-C delivered as the key 3.
  // Keys typed ahead are kept for later reads. Returns the key's byte,
  // OtherKey, BreakKey (Ctrl-Break, where the console gives it as a key) or
  // NoKey.
  virtual int ReadKey() = 0;

  // Standard output. Text may be held back and written in batches; false
  // when the text, or text held back before it, could not be written.
  virtual bool WriteOut(std::string_view Text) = 0;
  // Writes everything held back; false when that fails.
  virtual bool FlushOut() = 0;
  // Makes sure that Length more bytes of standard output, after everything
  // held back, will be kept once written, so that the caller may do what
  // they are to report. Where standard output is a regular file, room for
  // them is reserved on its disk, within the file-size limit; where nothing
  // can be reserved, held text is written at once. Set when standard output
  // has failed already, or when the room cannot be had (a full disk, a
  // quota, the size limit): the caller must not do what the text reports.
  virtual TFsStatus ReserveOut(std::size_t Length) = 0;
  // Why the last failed WriteOut or FlushOut failed.
  virtual TFsStatus OutputError() const = 0;
  // Standard error, written at once, after everything held for standard
  // output, so that the two streams read in program order. Lines that
  // standard output failed to take come first, whole, so that none is lost.
  virtual void WriteErr(std::string_view Text) = 0;

  // The console interrupt handler: Ctrl-C and Ctrl-Break (POSIX: SIGINT and
  // SIGQUIT) write "Ctrl-Break pressed! Program aborted" to standard error
  // and end the process with status 2.
  virtual void InstallBreakHandler() = 0;
  virtual void RestoreBreakHandler() = 0;
  // Ends the process now as the interrupt handler does for Ctrl-Break.
  // Returns only on a platform that cannot end the process (the tests').
  virtual void BreakNow() = 0;


  // The clock: the whole seconds since 1970-01-01T00:00:00Z, now.
  virtual std::int64_t Now() = 0;
  // How far local time is ahead of UTC at the moment Seconds (negative:
  // behind), in seconds, by the local zone's rules for that moment,
  // daylight saving time included. False where the zone cannot tell.
  virtual bool UtcOffset(std::int64_t Seconds, std::int32_t& Offset) = 0;
  // While Sync holds, inspections ask a network file system's server for
  // the file's times rather than take what is cached here, at the cost of
  // a round trip: a run that selects by age needs them current.
  virtual void SyncInspections(bool /*Sync*/) {}

  // How many directory handles the walk may hold at once, fitted to the
  // process's limits.
  virtual std::size_t DirectoryHandleBudget() { return 16; }

  // How far the sweep runs ahead of itself: how many entries it may list
  // ahead of the one it deals with, and how many helper threads inspect the
  // files among them meanwhile. Without a helper (none asked for, or none
  // to be had) the sweep is the plain one: nothing listed ahead, each file
  // inspected at its turn. An inspection older than FreshFor at its file's
  // turn is made again: the file may have changed since (a read-only mark
  // put on it).
  struct TLookAhead {
    std::size_t Entries = 1;
    unsigned Threads = 0;
    std::chrono::microseconds FreshFor{10000};
  };
  virtual TLookAhead LookAhead() { return {}; }

  // Runs Body on a new thread that no signal meant for the process is
  // given to: interrupts and the batch timer stay with the sweep's own
  // thread. An empty thread where none can be had.
  virtual std::thread StartHelper(std::function<void()> Body) {
    try {
      return std::thread(std::move(Body));
    } catch (const std::exception&) {
      return {};  // no thread, or no memory for one: the sweep goes on without
    }
  }

  // The trash's way into the system. The directory that Dir lists, as a
  // folder; null with Status clear on a platform that has no trash kerv32
  // may use, which is what a platform says unless it supplies one.
  virtual std::unique_ptr<TFolder> FolderOf(const TDirListing& /*Dir*/, TFsStatus& /*Status*/) { return nullptr; }
  // Opens the directory Path as a folder, following links as any path the
  // user gives is followed; null and Status set on failure.
  virtual std::unique_ptr<TFolder> OpenFolder(const std::string& /*Path*/, TFsStatus& Status) {
    Status = {TFsError::NoDevice, 0};
    return nullptr;
  }
  // The environment variable Name; false where it is not set.
  virtual bool Environment(const char* /*Name*/, std::string& /*Value*/) { return false; }
  // The user's home directory as the user database gives it; empty where
  // it gives none.
  virtual std::string UserHome() { return {}; }
  // The user id the program acts as.
  virtual std::uint32_t UserId() { return 0; }

protected:
  friend class TInterruptHold;
  virtual void HoldInterrupts() = 0;
  virtual void ReleaseInterrupts() = 0;
};

inline TInterruptHold::TInterruptHold(TPlatform& Os) : Os(Os) { Os.HoldInterrupts(); }
inline TInterruptHold::~TInterruptHold() { Os.ReleaseInterrupts(); }

// The operating system this program was built for.
TPlatform& NativePlatform();

// What the platform's own error number means (POSIX: an errno value; Win32:
// a system error code), as every operation here reports it.
TFsStatus SystemErrorStatus(long Code);

}  // namespace kerv
