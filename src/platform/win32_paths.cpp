#include "platform/win32_paths.h"

#include <algorithm>
#include <vector>

namespace kerv {

namespace {

constexpr std::string_view LongPrefix = "\\\\?\\";

bool StartsWith(std::string_view Text, std::string_view Head) { return Text.substr(0, Head.size()) == Head; }

bool SameIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
    if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
    if (X != Y) return false;
  }
  return true;
}

bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }

// Where the name that starts at From ends: at the next backslash, or at the
// end of Path.
std::size_t NameEnd(std::string_view Path, std::size_t From) {
  const std::size_t End = Path.find('\\', From);
  return End == std::string_view::npos ? Path.size() : End;
}

// Appends the names of Rest, separated by backslashes, to Names as Windows
// reads a typed path: empty names (runs of separators) and "." go, ".."
// takes back the name before it (never one of the root's, which Names does
// not hold), a name that ends in one dot loses it, and the last name, when
// no separator follows it, loses every trailing dot and space.
void AddTypedNames(std::string_view Rest, std::vector<std::string>& Names) {
  for (std::size_t Start = 0; Start < Rest.size();) {
    const std::size_t End = NameEnd(Rest, Start);
    std::string_view Name = Rest.substr(Start, End - Start);
    Start = End + 1;
    if (Name.empty() || Name == ".") continue;
    if (Name == "..") {
      if (!Names.empty()) Names.pop_back();
      continue;
    }
    if (End == Rest.size()) {
      while (!Name.empty() && (Name.back() == '.' || Name.back() == ' ')) Name.remove_suffix(1);
    } else if (Name.back() == '.' && Name[Name.size() - 2] != '.') {
      Name.remove_suffix(1);
    }
    if (!Name.empty()) Names.emplace_back(Name);
  }
}

// Appends the names of a path the system gave (the current directory): its
// own names, as they are.
void AddNames(std::string_view Rest, std::vector<std::string>& Names) {
  for (std::size_t Start = 0; Start < Rest.size();) {
    const std::size_t End = NameEnd(Rest, Start);
    if (End > Start) Names.emplace_back(Rest.substr(Start, End - Start));
    Start = End + 1;
  }
}

// Root, its names, and nothing else: the one form of a full path.
std::string Joined(const std::string& Root, const std::vector<std::string>& Names) {
  std::string Path = Root;
  for (std::size_t I = 0; I < Names.size(); ++I) {
    if (I > 0) Path += '\\';
    Path += Names[I];
  }
  return Path;
}

// A full path of the system's (Current, or a drive's current directory),
// split into its root in the "\\?\" form, ending in a separator, and its
// names. False when Path is not full.
bool SplitFullPath(std::string_view Path, std::string& Root, std::vector<std::string>& Names) {
  std::string Long;
  if (StartsWith(Path, LongPrefix))
    Long = Path;
  else if (StartsWith(Path, "\\\\"))
    Long = std::string(LongPrefix) + "UNC\\" + std::string(Path.substr(2));
  else if (Path.size() >= 3 && IsLetter(Path[0]) && Path[1] == ':' && Path[2] == '\\')
    Long = std::string(LongPrefix) + std::string(Path);
  else
    return false;
  const std::size_t RootLength = LongPathRootLength(Long);
  Root = Long.substr(0, RootLength);
  if (Root.back() != '\\') Root += '\\';
  AddNames(std::string_view(Long).substr(RootLength), Names);
  return true;
}

// Whether Root, "\\?\UNC\" and what follows, names a server and a share.
bool NamesAShare(std::string_view Root) {
  const std::size_t Server = LongPrefix.size() + 4;
  const std::size_t ServerEnd = NameEnd(Root, Server);
  return ServerEnd > Server && ServerEnd + 1 < Root.size() && Root[ServerEnd + 1] != '\\';
}

// A typed path that starts with two separators, '/' already read as '\':
// a device path ("\\.\C:\x", and "\\?\" written with a '/', which Windows
// reads the same way), rooted at its device; anything else is a share,
// rooted at "\\server\share\". Empty for a share without its name.
std::string DeviceOrSharePath(const std::string& Path) {
  const bool Device = Path.size() >= 4 && (Path[2] == '.' || Path[2] == '?') && Path[3] == '\\';
  const std::string Long = std::string(LongPrefix) + (Device ? "" : "UNC\\") + Path.substr(Device ? 4 : 2);
  const std::size_t RootLength = LongPathRootLength(Long);
  std::string Root = Long.substr(0, RootLength);
  if (!Device && !NamesAShare(Root)) return {};
  // A device named alone ("\\.\C:") is the device itself.
  if (Device && Root.back() != '\\') return Root;
  if (Root.back() != '\\') Root += '\\';
  std::vector<std::string> Names;
  AddTypedNames(std::string_view(Long).substr(RootLength), Names);
  return Joined(Root, Names);
}

// Whether Path starts with a drive letter and its colon: "D:x", "D:\x".
bool HasDrive(std::string_view Path) { return Path.size() >= 2 && IsLetter(Path[0]) && Path[1] == ':'; }

// The directory that "D:x" starts from: the current directory where it is
// on drive D, else the one the system keeps for D, else D's root.
std::string DriveCurrentDirectory(char Drive, std::string_view Current, const TDriveDirectory& DriveDirectory) {
  const std::string_view Own = StartsWith(Current, LongPrefix) ? Current.substr(LongPrefix.size()) : Current;
  if (Own.size() >= 2 && Own[1] == ':' && SameIgnoringCase(Own.substr(0, 1), std::string_view(&Drive, 1)))
    return std::string(Current);
  std::string Base = DriveDirectory ? DriveDirectory(Drive) : std::string();
  if (Base.empty()) Base = std::string(1, Drive) + ":\\";
  return Base;
}

// Rest, as typed, from the directory Base, a full path ("C:\",
// "C:\x", "\\server\share\x", or either in the "\\?\" form): "\x" from
// the root of Base's drive or share. Empty when Base is not full.
std::string PathFrom(std::string_view Base, std::string_view Rest) {
  std::string Root;
  std::vector<std::string> Names;
  if (!SplitFullPath(Base, Root, Names)) return {};
  if (!Rest.empty() && Rest[0] == '\\') Names.clear();
  AddTypedNames(Rest, Names);
  return Joined(Root, Names);
}

}  // namespace

std::size_t LongPathRootLength(std::string_view Path) {
  if (!StartsWith(Path, LongPrefix)) return 0;
  // How many names the root holds after the prefix: a share names its
  // server and itself after "UNC"; a device of the system's own names is
  // "GLOBALROOT\Device\Name", and the share device Mup its server and share
  // after that.
  std::size_t Count = 1;
  std::size_t End = LongPrefix.size();
  for (std::size_t I = 0; I < Count; ++I) {
    const std::size_t Stop = NameEnd(Path, End);
    const std::string_view Name = Path.substr(End, Stop - End);
    if (I == 0 && (SameIgnoringCase(Name, "UNC") || SameIgnoringCase(Name, "GLOBALROOT"))) Count = 3;
    if (I == 2 && SameIgnoringCase(Path.substr(LongPrefix.size(), 10), "GLOBALROOT") && SameIgnoringCase(Name, "Mup"))
      Count = 5;
    if (Stop == Path.size()) return Path.size();
    End = Stop + 1;
  }
  return End;
}

bool IsLongPathRoot(std::string_view Path) {
  const std::size_t Root = LongPathRootLength(Path);
  if (Root == 0 || Path.find_first_not_of('\\', Root) != std::string_view::npos) return false;
  // A share is its root directory, with or without the separator; any
  // other root without it ("\\?\C:", "\\?\Volume{...}") is the volume
  // itself, no directory.
  return Path[Root - 1] == '\\' || SameIgnoringCase(Path.substr(LongPrefix.size(), 4), "UNC\\") ||
         SameIgnoringCase(Path.substr(LongPrefix.size(), 22), "GLOBALROOT\\Device\\Mup\\");
}

std::string LongPath(std::string_view Typed, std::string_view Current, const TDriveDirectory& DriveDirectory) {
  if (StartsWith(Typed, LongPrefix)) return std::string(Typed);
  std::string Path(Typed);
  std::replace(Path.begin(), Path.end(), '/', '\\');
  const std::string_view Rest = Path;
  if (StartsWith(Path, "\\\\")) return DeviceOrSharePath(Path);
  if (!HasDrive(Path)) return PathFrom(Current, Rest);                           // "x", "\x"
  if (Path.size() >= 3 && Path[2] == '\\') return PathFrom(Rest.substr(0, 3), Rest.substr(3));  // "D:\x"
  return PathFrom(DriveCurrentDirectory(Path[0], Current, DriveDirectory), Rest.substr(2));     // "D:x"
}

TEntryKind EntryKind(std::uint32_t Attributes, std::uint32_t ReparseTag) {
  constexpr std::uint32_t DirectoryAttribute = 0x10;     // FILE_ATTRIBUTE_DIRECTORY
  constexpr std::uint32_t ReparseAttribute = 0x400;      // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t NameSurrogate = 0x20000000;    // IsReparseTagNameSurrogate
  if (!(Attributes & DirectoryAttribute)) return TEntryKind::File;
  if (!(Attributes & ReparseAttribute)) return TEntryKind::Directory;
  return ReparseTag == 0 || (ReparseTag & NameSurrogate) ? TEntryKind::Link : TEntryKind::Directory;
}

}  // namespace kerv
