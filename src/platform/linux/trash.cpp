// The folders of the trash: the trash's own directories and those it looks
// at to choose one. Linux calls only; nothing here chooses a trash or
// decides what goes there. Every operation is relative to a folder's
// descriptor and never follows a link at its last step.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/linux.h"

namespace kerv::os {

namespace {

// What Name in Dir is (Dir itself with AT_EMPTY_PATH), without following a
// link: its facts, and its type (S_IFMT bits). False with Error set on a
// failure.
bool FactsAt(int Dir, const char* Name, int Flags, TFolderFacts& Facts, unsigned& Type, int& Error) {
  struct statx Stx;
  if (::statx(Dir, Name, Flags | AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &Stx) == 0) {
    Facts.Id = {static_cast<std::uint64_t>(makedev(Stx.stx_dev_major, Stx.stx_dev_minor)), Stx.stx_ino};
    // Kernels before 5.8 give no mount id: the device alone tells mounts apart there.
    Facts.Mount = (Stx.stx_mask & STATX_MNT_ID) ? Stx.stx_mnt_id : 0;
    Facts.Owner = Stx.stx_uid;
    Facts.Mode = Stx.stx_mode & 07777;
    Type = Stx.stx_mode & S_IFMT;
    return true;
  }
  if (errno != ENOSYS) {
    Error = errno;
    return false;
  }
  struct stat St;
  if (::fstatat(Dir, Name, &St, Flags | AT_SYMLINK_NOFOLLOW) != 0) {
    Error = errno;
    return false;
  }
  Facts.Id = {static_cast<std::uint64_t>(St.st_dev), St.st_ino};
  Facts.Mount = 0;
  Facts.Owner = St.st_uid;
  Facts.Mode = St.st_mode & 07777;
  Type = St.st_mode & S_IFMT;
  return true;
}

class TLinuxFolder final : public TFolder {
public:
  TLinuxFolder(TFd Fd, const TFolderFacts& Own) : Fd(std::move(Fd)), Own(Own) {}

  // The folder of the descriptor Opened, which an open call has just
  // given (-1: it failed, and errno says why).
  static std::unique_ptr<TFolder> From(int Opened, TFsStatus& Status) {
    TFd Held(Opened);
    if (!Held) {
      Status = FromErrno(errno);
      return nullptr;
    }
    TFolderFacts Facts;
    unsigned Type = 0;
    int Error = 0;
    if (!FactsAt(Held.Get(), "", AT_EMPTY_PATH, Facts, Type, Error)) {
      Status = FromErrno(Error);
      return nullptr;
    }
    return std::make_unique<TLinuxFolder>(std::move(Held), Facts);
  }

  const TFolderFacts& Facts() const override { return Own; }

  TNodeKind Look(const std::string& Name, TFolderFacts& Facts, TFsStatus& Status) override {
    unsigned Type = 0;
    int Error = 0;
    if (!FactsAt(Fd.Get(), Name.c_str(), 0, Facts, Type, Error)) {
      if (Error != ENOENT) Status = FromErrno(Error);
      return TNodeKind::Missing;
    }
    if (Type == S_IFLNK) return TNodeKind::Link;
    return Type == S_IFDIR ? TNodeKind::Directory : TNodeKind::Other;
  }

  std::unique_ptr<TFolder> OpenChild(const std::string& Name, bool Create, TFsStatus& Status) override {
    if (Create && ::mkdirat(Fd.Get(), Name.c_str(), 0700) != 0 && errno != EEXIST) {
      Status = FromErrno(errno);
      return nullptr;
    }
    return From(::openat(Fd.Get(), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), Status);
  }

  // A path descriptor: a parent the user may search but not list (mode
  // 711) is still climbed through.
  std::unique_ptr<TFolder> OpenParent(TFsStatus& Status) override {
    return From(::openat(Fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC), Status);
  }

  TFsStatus MayCreate() override {
    if (::faccessat(Fd.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return FromErrno(errno);
    return {};
  }

  // The kernel's own name of the directory, through the working directory
  // for a moment: it needs no /proc, and the C library's getcwd copes with
  // paths beyond PATH_MAX. The working directory is put back before
  // anything else happens: nothing runs meanwhile on another thread.
  TFsStatus FullPath(std::string& Path) override {
    TFd Here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!Here) return FromErrno(errno);
    if (::fchdir(Fd.Get()) != 0) return FromErrno(errno);
    char* Name = ::getcwd(nullptr, 0);
    const int Error = errno;
    if (::fchdir(Here.Get()) != 0) {
      std::free(Name);
      return FromErrno(errno);
    }
    if (!Name) return FromErrno(Error);
    Path = Name;
    std::free(Name);
    return {};
  }

  std::size_t NameMax() override {
    const long Max = ::fpathconf(Fd.Get(), _PC_NAME_MAX);
    return Max > 0 ? static_cast<std::size_t>(Max) : 255;
  }

  TFsStatus CreateFile(const std::string& Name, std::string_view Text) override {
    TFd File(RetryOnEintr([&] { return ::openat(Fd.Get(), Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!File) return FromErrno(errno);
    int Error = 0;
    for (std::size_t Done = 0; Done < Text.size();) {
      const ssize_t Wrote = RetryOnEintr([&] { return ::write(File.Get(), Text.data() + Done, Text.size() - Done); });
      if (Wrote <= 0) {
        Error = Wrote < 0 ? errno : ENOSPC;
        break;
      }
      Done += static_cast<std::size_t>(Wrote);
    }
    // A network file system may report a failed write only here. EINTR
    // closes the descriptor all the same.
    if (Error == 0 && ::close(File.Disown()) != 0 && errno != EINTR) Error = errno;
    if (Error == 0) return {};
    File.Reset();
    ::unlinkat(Fd.Get(), Name.c_str(), 0);
    return FromErrno(Error);
  }

  TFsStatus RemoveFile(const std::string& Name) override {
    if (::unlinkat(Fd.Get(), Name.c_str(), 0) != 0) return FromErrno(errno);
    return {};
  }

  TFsStatus MoveHere(TDirListing& FromDir, const TDirEntry& Entry, const std::string& Name) override {
    const int From = DescriptorOf(FromDir);
    if (!NoReplaceRefused) {
      if (::renameat2(From, Entry.Name, Fd.Get(), Name.c_str(), RENAME_NOREPLACE) == 0) return {};
      // NFS, some FUSE file systems and older ZFS do not take the flag.
      if (errno != EINVAL && errno != ENOSYS) return FromErrno(errno);
      NoReplaceRefused = true;
    }
    // There a link is made, only where the name is free, and the old name
    // then removed; a removal that fails takes the link back.
    if (::linkat(From, Entry.Name, Fd.Get(), Name.c_str(), 0) != 0) return FromErrno(errno);
    if (::unlinkat(From, Entry.Name, 0) != 0) {
      const int Error = errno;
      ::unlinkat(Fd.Get(), Name.c_str(), 0);
      return FromErrno(Error);
    }
    return {};
  }

  TFsStatus Sync() override {
    if (::syncfs(Fd.Get()) != 0) return FromErrno(errno);
    return {};
  }

private:
  TFd Fd;
  TFolderFacts Own;
  bool NoReplaceRefused = false;
};

}  // namespace

std::unique_ptr<TFolder> FolderOfListing(const TDirListing& Dir, TFsStatus& Status) {
  return TLinuxFolder::From(::openat(DescriptorOf(Dir), ".", O_PATH | O_DIRECTORY | O_CLOEXEC), Status);
}

std::unique_ptr<TFolder> OpenFolderAt(const std::string& Path, TFsStatus& Status) {
  return TLinuxFolder::From(::open(Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), Status);
}

std::string UserHome() {
  passwd Entry;
  passwd* Found = nullptr;
  std::vector<char> Buffer(16384);
  if (::getpwuid_r(::geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found || !Found->pw_dir) return {};
  return Found->pw_dir;
}

}  // namespace kerv::os
