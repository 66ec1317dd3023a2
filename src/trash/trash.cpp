#include "trash/trash.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "age/age.h"

namespace kerv {

namespace {

constexpr std::string_view InfoSuffix = ".trashinfo";

// A rename succeeds only within one mount: a bind mount shares its device
// with the mount it shows, but not its mount id.
bool SameMount(const TFolderFacts& A, const TFolderFacts& B) { return A.Mount == B.Mount && A.Id.Device == B.Id.Device; }

std::string Join(std::string Dir, std::string_view Name) {
  if (Dir.empty() || Dir.back() != '/') Dir += '/';
  Dir += Name;
  return Dir;
}

// Path without trailing separators, the root kept.
std::string Trimmed(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// Where the home trash is to be: $XDG_DATA_HOME when it is absolute (a
// relative one is invalid, and ignored), else .local/share in $HOME, or in
// the home the user database gives. Empty where there is no home at all.
std::string DataHome(TPlatform& Os) {
  std::string Value;
  if (Os.Environment("XDG_DATA_HOME", Value) && !Value.empty() && Value[0] == '/') return Trimmed(Value);
  if (!Os.Environment("HOME", Value) || Value.empty() || Value[0] != '/') Value = Os.UserHome();
  if (Value.empty() || Value[0] != '/') return {};
  return Join(Trimmed(Value), ".local/share");
}

// The steps of choosing and opening a trash, and the refusal if one fails.
// Each step returns false when the run is refused, with Refusal set.
struct TOpening {
  TPlatform& Os;
  bool Simulate;
  TTrashRefusal& Refusal;
  TFolderFacts Top;  // the directory swept
  std::uint32_t User;
  // What the climb from the directory swept found: the top of its mount,
  // its full path, and the directories on the way (the swept one first).
  std::unique_ptr<TFolder> MountTop;
  std::string MountPath;
  std::vector<TDirIdentity> Climbed;

  bool Refuse(TTrashRefusal::TKind Kind, const std::string& Path, TFsStatus Status = {}) {
    Refusal = {Kind, Path, Status};
    return false;
  }

  // Up from the directory swept to the top of its mount, the last
  // directory before the mount changes (or the root).
  bool Climb(std::unique_ptr<TFolder> Here) {
    TFsStatus Status;
    Climbed = {Here->Facts().Id};
    for (;;) {
      std::unique_ptr<TFolder> Up = Here->OpenParent(Status);
      if (!Up) return Refuse(TTrashRefusal::Failed, "", Status);
      if (Up->Facts().Id == Here->Facts().Id || !SameMount(Up->Facts(), Top)) break;
      Climbed.push_back(Up->Facts().Id);
      Here = std::move(Up);
    }
    if (Status = Here->FullPath(MountPath); Status.Failed()) return Refuse(TTrashRefusal::Failed, "", Status);
    MountTop = std::move(Here);
    return true;
  }

  // Whether the home trash is the one: where it is on the swept
  // directory's mount, Parent is the data home that holds it (its missing
  // directories made; simulating, none is made and Parent stays null) and
  // TrashPath its path.
  bool HomeTrash(bool& Chosen, std::unique_ptr<TFolder>& Parent, std::string& TrashPath) {
    Chosen = false;
    const std::string DataPath = DataHome(Os);
    if (DataPath.empty()) return true;
    // The deepest directory of the data home that exists.
    std::string Existing = DataPath;
    std::vector<std::string> Missing;
    std::unique_ptr<TFolder> Data;
    TFsStatus Status;
    while (!(Data = Os.OpenFolder(Existing, Status))) {
      if (Status.Kind != TFsError::NotFound || Existing == "/") return Refuse(TTrashRefusal::Failed, Existing, Status);
      const std::size_t Slash = Existing.rfind('/');
      if (Slash + 1 < Existing.size()) Missing.insert(Missing.begin(), Existing.substr(Slash + 1));
      Existing = Trimmed(Slash == 0 ? "/" : Existing.substr(0, Slash));
    }
    // Its mount is the trash directory's where that exists, else that of
    // the directory it is to be made in.
    TFolderFacts HomeFacts = Data->Facts();
    TFolderFacts TrashFacts;
    TFsStatus Looked;
    if (Missing.empty() && Data->Look("Trash", TrashFacts, Looked) == TNodeKind::Directory) HomeFacts = TrashFacts;
    if (!SameMount(HomeFacts, Top)) return true;
    Chosen = true;
    TrashPath = Join(DataPath, "Trash");
    for (const std::string& Step : Missing) {
      Existing = Join(Existing, Step);
      if (Simulate) {
        // Nothing of the trash exists yet: it would be made whole.
        if (Status = Data->MayCreate(); Status.Failed()) return Refuse(TTrashRefusal::Failed, Existing, Status);
        return true;
      }
      if (!(Data = Data->OpenChild(Step, true, Status))) return Refuse(TTrashRefusal::Failed, Existing, Status);
    }
    Parent = std::move(Data);
    return true;
  }

  // The mount's own trash: the administrator's .Trash, where it is a
  // sticky directory and no link, holds one per user; otherwise
  // .Trash-$uid. Parent holds it, as Name; TrashPath is its path.
  bool MountTrash(std::unique_ptr<TFolder>& Parent, std::string& Name, std::string& TrashPath) {
    const std::string Uid = std::to_string(User);
    const std::string Shared = Join(MountPath, ".Trash");
    TFolderFacts Facts;
    TFsStatus Status;
    const TNodeKind Kind = MountTop->Look(".Trash", Facts, Status);
    if (Status.Failed()) return Refuse(TTrashRefusal::Failed, Shared, Status);
    if (Kind == TNodeKind::Directory && (Facts.Mode & 01000) != 0) {
      if (!(Parent = MountTop->OpenChild(".Trash", false, Status))) return Refuse(TTrashRefusal::Failed, Shared, Status);
      Name = Uid;
      TrashPath = Join(Shared, Uid);
    } else {
      Name = ".Trash-" + Uid;
      TrashPath = Join(MountPath, Name);
      Parent = std::move(MountTop);
    }
    return true;
  }

  // Where the trash is to be: the home trash where it is on the swept
  // directory's mount, else the mount's own. Parent holds it, as Name;
  // TrashPath is its path. Parent stays null where, simulating, nothing of
  // the home trash exists yet: the real run would make it whole.
  bool Choose(bool& Home, std::unique_ptr<TFolder>& Parent, std::string& Name, std::string& TrashPath) {
    Name = "Trash";
    if (!HomeTrash(Home, Parent, TrashPath)) return false;
    return Home || MountTrash(Parent, Name, TrashPath);
  }

  // The trash directory Name in Parent, at Path: opened, made where it is
  // missing, and checked. Null with Missing set when, simulating, it is
  // missing and could be made; null otherwise when it is refused.
  std::unique_ptr<TFolder> OpenOwn(TFolder& Parent, const std::string& Name, const std::string& Path, bool& Missing) {
    Missing = false;
    TFolderFacts Facts;
    TFsStatus Status;
    switch (Parent.Look(Name, Facts, Status)) {
      case TNodeKind::Link: Refuse(TTrashRefusal::Link, Path); return nullptr;
      case TNodeKind::Other: Refuse(TTrashRefusal::NotADirectory, Path); return nullptr;
      case TNodeKind::Missing:
        if (Status.Failed()) {
          Refuse(TTrashRefusal::Failed, Path, Status);
          return nullptr;
        }
        if (Simulate) {
          if (const TFsStatus May = Parent.MayCreate(); May.Failed()) Refuse(TTrashRefusal::Failed, Path, May);
          else Missing = true;
          return nullptr;
        }
        break;
      case TNodeKind::Directory: break;
    }
    std::unique_ptr<TFolder> Folder = Parent.OpenChild(Name, !Simulate, Status);
    if (!Folder) {
      Refuse(TTrashRefusal::Failed, Path, Status);
    } else if (const TFolderFacts& Own = Folder->Facts(); Own.Owner != User) {
      Refuse(TTrashRefusal::NotOwned, Path);
    } else if ((Own.Mode & 022) != 0) {
      Refuse(TTrashRefusal::OpenToOthers, Path);
    } else if (!SameMount(Own, Top)) {
      Refuse(TTrashRefusal::OtherMount, Path);
    } else {
      return Folder;
    }
    return nullptr;
  }

  // files/ and info/ in the trash directory Dir, at TrashPath: opened as
  // OpenOwn opens them, into Files and Info, and writable. Each file goes
  // into both: a run that could not write there would stop at its first
  // file. False with Missing set where, simulating, one is missing and
  // could be made; false otherwise when the trash is refused.
  bool OpenParts(TFolder& Dir, const std::string& TrashPath, std::unique_ptr<TFolder>& Files,
                 std::unique_ptr<TFolder>& Info, bool& Missing) {
    for (const auto& [Sub, Held] : {std::pair{"files", &Files}, std::pair{"info", &Info}}) {
      const std::string SubPath = Join(TrashPath, Sub);
      if (!(*Held = OpenOwn(Dir, Sub, SubPath, Missing))) return false;
      if (const TFsStatus Status = (*Held)->MayCreate(); Status.Failed())
        return Refuse(TTrashRefusal::Failed, SubPath, Status);
    }
    return true;
  }

  // What Path= starts with, into Prefix: the directory swept, at TopPath,
  // as the rules want it: absolute for the home trash, and below the
  // mount's top for a mount's own; empty or ending in '/'.
  bool PathPrefix(const std::string& TopPath, bool Home, std::string& Prefix) {
    std::string_view Below = TopPath;
    if (!Home) {
      if (Below.compare(0, MountPath.size(), MountPath) != 0)
        return Refuse(TTrashRefusal::Failed, TopPath, {TFsError::NotFound, 0});
      Below.remove_prefix(MountPath.size());
      while (!Below.empty() && Below[0] == '/') Below.remove_prefix(1);
    }
    Prefix = Below;
    if (!Prefix.empty() && Prefix.back() != '/') Prefix += '/';
    return true;
  }
};

}  // namespace

void AppendTrashPath(std::string& Text, std::string_view Path) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (const char C : Path) {
    const auto Byte = static_cast<unsigned char>(C);
    if ((Byte >= 'a' && Byte <= 'z') || (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9') || C == '-' ||
        C == '.' || C == '_' || C == '~' || C == '/') {
      Text += C;
    } else {
      const char Escape[] = {'%', Hex[Byte >> 4], Hex[Byte & 15]};
      Text.append(Escape, sizeof Escape);
    }
  }
}

std::string TrashName(std::string_view Name, std::uint32_t Number, std::size_t Limit) {
  std::string Suffix;
  if (Number > 1) Suffix.append(1, '.').append(std::to_string(Number));
  std::string_view Stem = Name, Extension;
  // A leading dot starts a name, not an extension.
  if (const std::size_t Dot = Name.rfind('.'); Dot != std::string_view::npos && Dot > 0) {
    Stem = Name.substr(0, Dot);
    Extension = Name.substr(Dot);
  }
  if (Stem.size() + Suffix.size() + Extension.size() > Limit) {
    // An extension of more than half the room is no file type to keep.
    if (Extension.size() > Limit / 2) {
      Stem = Name;
      Extension = {};
    }
    std::size_t Keep = Limit - Suffix.size() - Extension.size();
    // Cut at a character's first byte, where the name is UTF-8: at most
    // three bytes of one character follow its first.
    for (int Back = 0; Back < 3 && Keep > 0 && (static_cast<unsigned char>(Stem[Keep]) & 0xc0) == 0x80; ++Back) --Keep;
    Stem = Stem.substr(0, Keep);
  }
  std::string Result;
  Result.reserve(Stem.size() + Suffix.size() + Extension.size());
  Result.append(Stem).append(Suffix).append(Extension);
  return Result;
}

std::unique_ptr<TTrash> TTrash::Open(TPlatform& Os, const TDirListing& TopDir, char Separator, bool Simulate,
                                     TTrashRefusal& Refusal) {
  Refusal = {};
  TFsStatus Status;
  std::unique_ptr<TFolder> Here = Os.FolderOf(TopDir, Status);
  if (!Here) {
    Refusal.Kind = Status.Failed() ? TTrashRefusal::Failed : TTrashRefusal::NotAvailable;
    Refusal.Status = Status;
    return nullptr;
  }
  TOpening Opening{Os, Simulate, Refusal, Here->Facts(), Os.UserId(), nullptr, {}, {}};
  std::string TopPath;
  if (Status = Here->FullPath(TopPath); Status.Failed()) {
    Opening.Refuse(TTrashRefusal::Failed, "", Status);
    return nullptr;
  }
  if (!Opening.Climb(std::move(Here))) return nullptr;

  std::unique_ptr<TTrash> Trash(new TTrash(Os, Separator));
  std::unique_ptr<TFolder> Parent;  // the directory that holds the trash directory
  std::string Name;                 // the trash directory's name there
  bool Home = false;
  if (!Opening.Choose(Home, Parent, Name, Trash->TrashPath)) return nullptr;
  if (!Parent) return Trash;  // simulated: made whole by the real run

  bool Missing = false;
  std::unique_ptr<TFolder> Dir = Opening.OpenOwn(*Parent, Name, Trash->TrashPath, Missing);
  if (!Dir) return Missing ? std::move(Trash) : nullptr;
  Trash->Exists = true;
  Trash->TrashId = Dir->Facts().Id;
  // Trashing the trash would lose what it holds.
  if (std::find(Opening.Climbed.begin(), Opening.Climbed.end(), Trash->TrashId) != Opening.Climbed.end()) {
    Opening.Refuse(TTrashRefusal::Inside, Trash->TrashPath);
    return nullptr;
  }
  if (!Opening.OpenParts(*Dir, Trash->TrashPath, Trash->Files, Trash->Info, Missing))
    return Missing ? std::move(Trash) : nullptr;
  if (Simulate) {
    Trash->Files.reset();
    Trash->Info.reset();
    return Trash;
  }
  if (!Opening.PathPrefix(TopPath, Home, Trash->PathPrefix)) return nullptr;
  const std::size_t Max = std::min(Trash->Files->NameMax(), Trash->Info->NameMax());
  Trash->NameLimit = Max > InfoSuffix.size() + 16 ? Max - InfoSuffix.size() : 16;
  return Trash;
}

TFsStatus TTrash::Move(TDirListing& Dir, const TDirEntry& Entry, std::string_view Below) {
  const std::string_view Name(Entry.Name, Entry.NameLength);
  Text.assign("[Trash Info]\nPath=");
  AppendTrashPath(Text, PathPrefix);
  if (Separator == '/') {
    AppendTrashPath(Text, Below);
  } else {
    std::string Slashed(Below);
    std::replace(Slashed.begin(), Slashed.end(), Separator, '/');
    AppendTrashPath(Text, Slashed);
  }
  AppendTrashPath(Text, Name);
  Text.append("\nDeletionDate=").append(DeletionDate()).append("\n");

  const std::string Key(Name);
  const auto Known = NextNumber.find(Key);
  for (std::uint32_t Number = Known == NextNumber.end() ? 1 : Known->second;; ++Number) {
    const std::string InTrash = TrashName(Name, Number, NameLimit);
    const std::string InfoName = InTrash + std::string(InfoSuffix);
    TFsStatus Status = Info->CreateFile(InfoName, Text);
    // Taken: by an earlier file of this name, in this run or before.
    if (Status.Kind == TFsError::Exists && Number < UINT32_MAX) continue;
    if (Status.Failed()) return Status;
    Status = Files->MoveHere(Dir, Entry, InTrash);
    if (Status.Failed()) Info->RemoveFile(InfoName);
    // A file without its info (left by another program) holds the name.
    if (Status.Kind == TFsError::Exists && Number < UINT32_MAX) continue;
    if (Status.Failed()) return Status;
    if (Number > 1) {
      if (NextNumber.size() >= MaxRemembered && Known == NextNumber.end()) NextNumber.clear();
      NextNumber[Key] = Number + 1;
    }
    return {};
  }
}

const std::string& TTrash::DeletionDate() {
  const std::int64_t Now = Os.Now();
  if (Date.empty() || Now != DatedAt) {
    Date = FormatLocalDateTime(Os, Now);
    DatedAt = Now;
  }
  return Date;
}

TFsStatus TTrash::Sync() { return Files ? Files->Sync() : TFsStatus{}; }

}  // namespace kerv
