// Directory listings, inspection and removal, and list files. Linux calls
// only; nothing here decides what is deleted. Every operation on an entry
// goes through the open directory that listed it, never by a path that
// another process could redirect.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/linux/linux.h"

namespace kerv::os {

namespace {

constexpr std::size_t ListingBufferSize = 32 * 1024;

// The files that hold standard output and standard error, by device and
// inode, as NoteOutputFiles found them; none where a stream is closed.
struct TOutputFile {
  bool Known = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};
TOutputFile OutputFiles[2];

// How an inspection treats a network file system's cached attributes.
int StatxSync = AT_STATX_DONT_SYNC;

bool IsOutputFile(dev_t Device, ino_t Inode) {
  for (const TOutputFile& File : OutputFiles)
    if (File.Known && File.Device == Device && File.Inode == Inode) return true;
  return false;
}

struct TIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool MountRoot = false;
};

bool Identify(int Fd, TIdentity& Id, int& Error) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx Stx;
  if (::statx(Fd, "", AT_EMPTY_PATH, STATX_INO, &Stx) == 0) {
    Id.Device = makedev(Stx.stx_dev_major, Stx.stx_dev_minor);
    Id.Inode = Stx.stx_ino;
    Id.MountRoot = (Stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                   (Stx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
  }
  if (errno != ENOSYS) {
    Error = errno;
    return false;
  }
#endif
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    Error = errno;
    return false;
  }
  Id.Device = St.st_dev;
  Id.Inode = St.st_ino;
  return true;
}

// Opens the directory Name under Dir, never following a link, and tells
// who it is.
TFd OpenDirectoryAt(int Dir, const char* Name, TIdentity& Id, int& Error) {
  TFd Opened(::openat(Dir, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!Opened) {
    Error = errno;
    return Opened;
  }
  if (!Identify(Opened.Get(), Id, Error)) Opened.Reset();
  return Opened;
}

class TLinuxListing final : public TDirListing {
public:
  TLinuxListing(TFd Fd, const TIdentity& Id) : Fd(std::move(Fd)), Id(Id) {}

  bool Next(TDirEntry& Entry, TFsStatus& Status) override {
    if (Pos >= End && !Fill(Status)) return false;
    const auto* Record = reinterpret_cast<const dirent64*>(Buffer.get() + Pos);
    Pos += Record->d_reclen;
    Entry.Name = Record->d_name;
    Entry.NameLength = std::strlen(Record->d_name);
    Entry.FileIndex = Record->d_ino;
    return Classify(Record->d_name, Record->d_type, Entry.IsDirectory, Status);
  }

  std::unique_ptr<TDirListing> OpenChild(const TDirEntry& Entry, TFsStatus& Status) override {
    TIdentity ChildId;
    int Error = 0;
    TFd Child = OpenDirectoryAt(Fd.Get(), Entry.Name, ChildId, Error);
    if (!Child) {
      // Swapped for a link (ELOOP) or a file (ENOTDIR) since it was listed:
      // never followed, and what stands there now is neither entered nor
      // removed. The run stops, as at a directory that is gone: the files
      // the listing promised are no longer where the user sees them.
      Status = FromErrno(Error);
      return nullptr;
    }
    // Another file system's mount point is not part of this tree.
    if (ChildId.Device != Id.Device || ChildId.MountRoot) return nullptr;
    return std::make_unique<TLinuxListing>(std::move(Child), ChildId);
  }

  std::unique_ptr<TDirListing> OpenParent(TFsStatus& Status) override {
    TIdentity UpId;
    int Error = 0;
    TFd Up = OpenDirectoryAt(Fd.Get(), "..", UpId, Error);
    if (!Up) {
      Status = FromErrno(Error);
      return nullptr;
    }
    return std::make_unique<TLinuxListing>(std::move(Up), UpId);
  }

  TDirIdentity Identity() const override { return {static_cast<std::uint64_t>(Id.Device), Id.Inode}; }

  bool IsRoot() const override {
    struct stat Root;
    return ::stat("/", &Root) == 0 && Root.st_dev == Id.Device && Root.st_ino == Id.Inode;
  }

  // Touches nothing but the descriptor, which Next leaves as it is: a
  // helper may call it while the sweep lists.
  TFsStatus IdentifyChild(const TDirEntry& Entry, TDirIdentity& Id) const override {
    struct stat St;
    if (::fstatat(Fd.Get(), Entry.Name, &St, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    Id = {static_cast<std::uint64_t>(St.st_dev), St.st_ino};
    return {};
  }

  TFsStatus InspectChild(const TDirEntry& Entry, TFileInfo& Info) const override {
    const char* Name = Entry.Name;
    mode_t Mode;
#ifdef STATX_SIZE
    // Only the size, the mode, the inode (which the device comes with) and
    // the last write time: the file system need not fill the rest, and
    // says in the mask whether it keeps a time at all.
    struct statx Stx;
    if (::statx(Fd.Get(), Name, AT_SYMLINK_NOFOLLOW | StatxSync, STATX_SIZE | STATX_MODE | STATX_INO | STATX_MTIME,
                &Stx) != 0)
      return FromErrno(errno);
    Info.Device = makedev(Stx.stx_dev_major, Stx.stx_dev_minor);
    Info.Index = Stx.stx_ino;
    Info.Size = Stx.stx_size;
    Mode = Stx.stx_mode;
    Info.IsOutput = IsOutputFile(Info.Device, Info.Index);
    Info.WriteTimeKnown = (Stx.stx_mask & STATX_MTIME) != 0;
    Info.WriteTime = {Stx.stx_mtime.tv_sec, Stx.stx_mtime.tv_nsec};
#else
    struct stat St;
    if (::fstatat(Fd.Get(), Name, &St, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    Info.Device = St.st_dev;
    Info.Index = St.st_ino;
    Info.Size = static_cast<std::uint64_t>(St.st_size);
    Mode = St.st_mode;
    Info.IsOutput = IsOutputFile(St.st_dev, St.st_ino);
    Info.WriteTimeKnown = true;
    Info.WriteTime = {St.st_mtim.tv_sec, static_cast<std::uint32_t>(St.st_mtim.tv_nsec)};
#endif
    // Write permission for nobody is the POSIX form of the read-only mark.
    Info.ReadOnly = !S_ISLNK(Mode) && (Mode & 0222) == 0;
    return {};
  }

  TFsStatus RemoveChild(const TDirEntry& Entry) override {
    if (::unlinkat(Fd.Get(), Entry.Name, 0) != 0) return FromErrno(errno);
    return {};
  }

  int Descriptor() const { return Fd.Get(); }

private:

  bool Fill(TFsStatus& Status) {
    // Not zeroed: the kernel fills what is read.
    if (!Buffer) Buffer.reset(new char[ListingBufferSize]);
    const ssize_t Got = ::getdents64(Fd.Get(), Buffer.get(), ListingBufferSize);
    if (Got <= 0) {
      if (Got < 0) Status = FromErrno(errno);
      Pos = End = 0;
      return false;
    }
    Pos = 0;
    End = static_cast<std::size_t>(Got);
    return true;
  }

  bool Classify(const char* Name, unsigned char Type, bool& IsDirectory, TFsStatus& Status) {
    return ClassifyEntry(Fd.Get(), Name, Type, IsDirectory, Status);
  }

  TFd Fd;
  TIdentity Id;
  std::unique_ptr<char[]> Buffer;
  std::size_t Pos = 0;
  std::size_t End = 0;
};

// Opens a path too long for one call, a component at a time, following
// links as a single open of the whole path would.
TFd OpenLongPath(const std::string& Path) {
  TFd Current;
  if (Path[0] == '/') {
    Current.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!Current) return Current;
  }
  std::size_t Start = 0;
  while (Start < Path.size()) {
    std::size_t Stop = Path.find('/', Start);
    if (Stop == std::string::npos) Stop = Path.size();
    if (Stop > Start) {
      const std::string Component = Path.substr(Start, Stop - Start);
      TFd Next(::openat(Current ? Current.Get() : AT_FDCWD, Component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!Next) return Next;
      Current = std::move(Next);
    }
    Start = Stop + 1;
  }
  if (!Current) Current.Reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return Current;
}

class TLinuxInput final : public TInputFile {
public:
  explicit TLinuxInput(TFd Fd) : Fd(std::move(Fd)) {}
  long Read(char* Buffer, std::size_t Size, TFsStatus& Status) override {
    const ssize_t Got = RetryOnEintr([&] { return ::read(Fd.Get(), Buffer, Size); });
    if (Got >= 0) return static_cast<long>(Got);
    Status = FromErrno(errno);
    return -1;
  }

private:
  TFd Fd;
};

}  // namespace

void NoteOutputFiles() {
  for (int Fd = 1; Fd <= 2; ++Fd) {
    struct stat St;
    if (::fstat(Fd, &St) == 0) OutputFiles[Fd - 1] = {true, St.st_dev, St.st_ino};
  }
}

std::unique_ptr<TDirListing> OpenDirectory(const std::string& Path, TFsStatus& Status) {
  // The user's own path may pass through links; only what the sweep finds
  // below it is never followed.
  TFd Fd(::open(Path.empty() ? "." : Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!Fd && errno == ENAMETOOLONG) Fd = OpenLongPath(Path);
  if (!Fd) {
    Status = FromErrno(errno);
    return nullptr;
  }
  TIdentity Id;
  int Error = 0;
  if (!Identify(Fd.Get(), Id, Error)) {
    Status = FromErrno(Error);
    return nullptr;
  }
  return std::make_unique<TLinuxListing>(std::move(Fd), Id);
}

std::unique_ptr<TInputFile> OpenInputFile(const std::string& Name, TFsStatus& Status) {
  TFd Fd(::open(Name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!Fd) {
    Status = FromErrno(errno);
    return nullptr;
  }
  return std::make_unique<TLinuxInput>(std::move(Fd));
}

void SyncInspections(bool Sync) { StatxSync = Sync ? AT_STATX_FORCE_SYNC : AT_STATX_DONT_SYNC; }
int DescriptorOf(const TDirListing& Dir) { return static_cast<const TLinuxListing&>(Dir).Descriptor(); }

bool ClassifyEntry(int DirFd, const char* Name, unsigned char Type, bool& IsDirectory, TFsStatus& Status) {
  if (Type == DT_UNKNOWN && !(Name[0] == '.' && (Name[1] == '\0' || (Name[1] == '.' && Name[2] == '\0')))) {
    struct stat St;
    if (::fstatat(DirFd, Name, &St, AT_SYMLINK_NOFOLLOW) != 0) {
      Status = FromErrno(errno);
      return false;
    }
    IsDirectory = S_ISDIR(St.st_mode);
    return true;
  }
  IsDirectory = Type == DT_DIR || Type == DT_UNKNOWN;
  return true;
}

}  // namespace kerv::os
