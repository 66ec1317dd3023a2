/*
 * An in-memory tree stands in for the platform layer. TFakePlatform owns the nodes, TFakeListing
 * walks and removes the entries of one directory, TFakeFolder creates, moves and checks entries as
 * the trash sees them, and TFakeInput feeds list files. Tests inject failures or changes at one
 * call through maps keyed by full path (OpenFailures, RemoveFailures, InspectChanges and others),
 * then read back logs and counters such as Removed, Trashed, Inspections, Reopened and HeldMost.
 * Removing an entry marks its node Gone instead of erasing it, so a listing that still refers to
 * that node keeps a valid reference. TGate can hold an inspection or removal on the sweep's thread
 * until the test opens it.
 */
#include "fake_platform.h"

#include "text/unicode.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>

namespace kerv {

namespace {

// Splits a path into names, dropping empty and "." names and a two-character drive name, and
// popping on ".." (a ".." at the top is ignored). For example, "/a/./b/../c" gives {"a", "c"}. An
// empty path gives no names, which Find resolves to the root.
std::vector<std::string> Components(const std::string& Path) {
  std::vector<std::string> Result;
  std::size_t Start = 0;
  while (Start <= Path.size()) {
    std::size_t Stop = Path.find_first_of(NativeRules().BackslashSeparates ? "/\\" : "/", Start);
    if (Stop == std::string::npos) Stop = Path.size();
    const std::string Name = Path.substr(Start, Stop - Start);
    if (NativeRules().Drives && Name.size() == 2 && Name[1] == ':') {
      // a drive: the fake has one
    } else if (Name == "..") {
      if (!Result.empty()) Result.pop_back();
    } else if (!Name.empty() && Name != ".") {
      Result.push_back(Name);
    }
    Start = Stop + 1;
  }
  return Result;
}

// With UpperCaseBaseSpec set, names compare byte by byte through std::toupper, so "A.TMP" matches
// "a.tmp". Otherwise they must be equal exactly.
bool SameName(const std::string& A, const std::string& B) {
  if (!NativeRules().UpperCaseBaseSpec) return A == B;
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::toupper(static_cast<unsigned char>(X)) == std::toupper(static_cast<unsigned char>(Y));
         });
}

}  // namespace

// One open directory of the fake tree; the platform counts those open.
class TFakeListing final : public TDirListing {
public:
  // HeldNow counts the listings open now. The compare-exchange loop reloads Most whenever it
  // fails, so a listing opened at the same time on another thread can never lower HeldMost.
  TFakeListing(TFakePlatform& Os, TFakePlatform::TNode& Node, std::string Path)
      : Os(Os), Node(Node), Path(std::move(Path)) {
    const int Held = ++Os.HeldNow;
    for (int Most = Os.HeldMost.load(); Held > Most && !Os.HeldMost.compare_exchange_weak(Most, Held);) {
    }
  }
  // The platform's destructor waits for this count to reach zero.
  ~TFakeListing() override { --Os.HeldNow; }

  TFakePlatform::TNode& Listed() const { return Node; }
  const std::string& ListedPath() const { return Path; }

  // Returns "." and ".." first, then children in the order they were added, skipping Gone ones.
  bool Next(TDirEntry& Entry, TFsStatus& Status) override {
    std::lock_guard Guard(Os.TreeLock);
    // "." and ".." come first, as on a real disk.
    static const char* const Dots[] = {".", ".."};
    if (Index < 2) {
      Entry.Name = Dots[Index];
      // Gives length 1 for "." and 2 for "..".
      Entry.NameLength = Index + 1;
      Entry.IsDirectory = true;
      ++Index;
      return true;
    }
    // Index counts the two dots first, so child i sits at Index i + 2.
    while (Index - 2 < Node.Children.size()) {
      auto& [Name, Child] = Node.Children[Index - 2];
      // Index is not advanced here, so every later call fails on the same child again.
      if (auto It = Os.NextFailures.find(Path + Name); It != Os.NextFailures.end()) {
        Status = It->second;
        return false;
      }
      ++Index;
      if (Child->Gone) continue;
      // Points into the stored name, which lives as long as the node does, Gone or not.
      Entry.Name = Name.c_str();
      Entry.NameLength = Name.size();
      Entry.FileIndex = Child->Serial;
      // A link to a directory is listed as a non-directory, so the sweep treats it as an entry to
      // remove.
      Entry.IsDirectory = Child->IsDirectory && !Child->IsLink;
      return true;
    }
    return false;
  }

  // Runs in this order: an OpenChanges hook (the test may change the tree just before the open),
  // then an injected failure, then the handle check, then the lookup by name.
  std::unique_ptr<TDirListing> OpenChild(const TDirEntry& Entry, TFsStatus& Status) override {
    std::lock_guard Guard(Os.TreeLock);
    const std::string ChildPath = Path + Entry.Name;
    if (auto It = Os.OpenChanges.find(ChildPath); It != Os.OpenChanges.end()) It->second(Os);
    if (auto It = Os.OpenFailures.find(ChildPath); It != Os.OpenFailures.end()) {
      Status = It->second;
      return nullptr;
    }
    if (Os.NoHandleLeft(Status)) return nullptr;
    // Gone, or a file or a link now: never followed, as O_NOFOLLOW and
    // O_DIRECTORY refuse them.
    TFakePlatform::TNode* Child = Find(Entry.Name);
    if (!Child || !Child->IsDirectory || Child->IsLink) {
      Status = {TFsError::NotFound, 2};
      return nullptr;
    }
    // A mount root yields no listing and leaves Status unset, so it is skipped rather than failed.
    if (Child->MountRoot) return nullptr;
    return std::make_unique<TFakeListing>(Os, *Child, ChildPath + NativeRules().Separator);
  }

  // Reopens the parent by path, for example "a/b/" becomes "a/b" and then "a/". For "b/",
  // find_last_of gives npos, and npos + 1 erases everything, which leaves "".
  std::unique_ptr<TDirListing> OpenParent(TFsStatus& Status) override {
    std::lock_guard Guard(Os.TreeLock);
    // The parent's path: this one's without its last name.
    std::string Up = Path.substr(0, Path.size() - 1);
    Up.erase(Up.find_last_of(NativeRules().BackslashSeparates ? "/\\" : "/") + 1);
    if (auto It = Os.ReopenFailures.find(Up); It != Os.ReopenFailures.end()) {
      Status = It->second;
      return nullptr;
    }
    if (!Node.Parent) {
      Status = {TFsError::NotFound, 2};
      return nullptr;
    }
    if (Os.NoHandleLeft(Status)) return nullptr;
    ++Os.Reopened;
    // A parent path listed in MovedAway opens the detached Elsewhere node instead of the real
    // parent.
    const bool Moved = std::find(Os.MovedAway.begin(), Os.MovedAway.end(), Up) != Os.MovedAway.end();
    return std::make_unique<TFakeListing>(Os, Moved ? Os.Elsewhere : *Node.Parent, Up);
  }

  // The node's address is the identity, with device 0, so it stays stable for the node's life.
  TDirIdentity Identity() const override { return {0, reinterpret_cast<std::uintptr_t>(&Node)}; }

  bool IsRoot() const override { return &Node == Os.Root.get(); }

  TFsStatus IdentifyChild(const TDirEntry& Entry, TDirIdentity& Id) const override {
    std::lock_guard Guard(Os.TreeLock);
    TFakePlatform::TNode* Child = Find(Entry.Name);
    if (!Child) return {TFsError::NotFound, 2};
    Id = {0, reinterpret_cast<std::uintptr_t>(Child)};
    return {};
  }

  // The gate is passed before TreeLock is taken, so a held inspection does not block the tree for
  // other threads. A gate timeout reports code 110.
  TFsStatus InspectChild(const TDirEntry& Entry, TFileInfo& Info) const override {
    const std::string ChildPath = Path + Entry.Name;
    if (!Os.Gate.Pass(TFakePlatform::InspectionOf(ChildPath))) return {TFsError::Other, 110};
    std::lock_guard Guard(Os.TreeLock);
    ++Os.Inspections;
    ++Os.InspectedPaths[ChildPath];
    // The hook runs after the counting and before the read, so the returned info reflects its
    // change.
    if (auto It = Os.InspectChanges.find(ChildPath); It != Os.InspectChanges.end()) It->second(Os);
    return Inspect(Entry, Info);
  }

  // A child with no OwnWriteTime counts as written before any limit. AskedAgain counts these
  // calls.
  TFsStatus AskWrittenBefore(const TDirEntry& Entry, const TMoment& Limit, bool& Old) override {
    TFakePlatform::TNode* Child = Find(Entry.Name);
    if (!Child) return {TFsError::NotFound, 2};
    ++Os.AskedAgain;
    Old = !Child->OwnWriteTime || *Child->OwnWriteTime < Limit;
    return {};
  }

  // Removes only an old child. A failed ask, or a child that is too new, returns the ask's status
  // unchanged.
  TFsStatus RemoveChildWrittenBefore(const TDirEntry& Entry, const TMoment& Limit, bool& Old) override {
    if (const TFsStatus Asked = AskWrittenBefore(Entry, Limit, Old); Asked.Failed() || !Old) return Asked;
    return RemoveChild(Entry);
  }

  // As in InspectChild, the gate comes before the lock.
  TFsStatus RemoveChild(const TDirEntry& Entry) override {
    const std::string ChildPath = Path + Entry.Name;
    if (!Os.Gate.Pass(TFakePlatform::RemovalOf(ChildPath))) return {TFsError::Other, 110};
    std::lock_guard Guard(Os.TreeLock);
    if (auto It = Os.RemoveFailures.find(ChildPath); It != Os.RemoveFailures.end()) return It->second;
    TFakePlatform::TNode* Child = Find(Entry.Name);
    if (!Child) return {TFsError::NotFound, 2};
    Child->Gone = true;
    Os.Removed.push_back(ChildPath);
    // The interrupt tied to this path is taken at once, or, while interrupts are held (HoldDepth >
    // 0), deferred until ReleaseInterrupts.
    if (ChildPath == Os.InterruptPath) {
      if (Os.HoldDepth > 0)
        Os.InterruptPending = true;
      else
        Os.TakeInterrupt();
    }
    return {};
  }

private:
  // Device is always the listing's Identity device, 0. When the write time is unknown, WriteTime
  // is a default TMoment and WriteTimeKnown is false.
  TFsStatus Inspect(const TDirEntry& Entry, TFileInfo& Info) const {
    if (auto It = Os.InspectFailures.find(Path + Entry.Name); It != Os.InspectFailures.end()) return It->second;
    TFakePlatform::TNode* Child = Find(Entry.Name);
    if (!Child) return {TFsError::NotFound, 2};
    Info.Device = Identity().Device;
    Info.Index = Child->Serial;
    Info.Size = Child->Size;
    Info.ReadOnly = Child->ReadOnly;
    Info.IsOutput = Child->IsOutput;
    Info.WriteTimeKnown = Child->WriteTime.has_value();
    Info.WriteTime = Child->WriteTime.value_or(TMoment{});
    return {};
  }

  // Returns the first matching child that is not Gone, so a name removed and made again resolves
  // to the new node.
  TFakePlatform::TNode* Find(const char* Name) const {
    for (auto& [ChildName, Child] : Node.Children)
      if (SameName(ChildName, Name) && !Child->Gone) return Child.get();
    return nullptr;
  }

  TFakePlatform& Os;
  TFakePlatform::TNode& Node;
  std::string Path;  // ends in a separator unless empty
  // Position in the sequence of the two dots followed by the children.
  std::size_t Index = 0;
};

namespace {

// Does the listing's Find for any node, used by the folder side.
TFakePlatform::TNode* ChildNamed(const TFakePlatform::TNode& Node, const std::string& Name) {
  for (auto& [ChildName, Child] : Node.Children)
    if (SameName(ChildName, Name) && !Child->Gone) return Child.get();
  return nullptr;
}

}  // namespace

// A directory of the fake tree as the trash sees it.
class TFakeFolder final : public TFolder {
public:
  // The mount is that of the nearest node, this one or an ancestor, with a nonzero Mount, or 1
  // when there is none. For example, a child of a node with Mount 7 gets 7.
  TFakeFolder(TFakePlatform& Os, TFakePlatform::TNode& Node) : Os(Os), Node(Node) {
    Own.Id = {0, reinterpret_cast<std::uintptr_t>(&Node)};
    const TFakePlatform::TNode* Mounted = &Node;
    while (Mounted->Mount == 0 && Mounted->Parent) Mounted = Mounted->Parent;
    Own.Mount = Mounted->Mount == 0 ? 1 : Mounted->Mount;
    Own.Owner = Node.Owner;
    Own.Mode = Node.Mode;
  }

  const TFolderFacts& Facts() const override { return Own; }

  // The link check comes first, so a link to a directory is reported as Link. Facts are filled
  // only for a directory.
  TNodeKind Look(const std::string& Name, TFolderFacts& Facts, TFsStatus&) override {
    TFakePlatform::TNode* Child = ChildNamed(Node, Name);
    if (!Child) return TNodeKind::Missing;
    if (Child->IsLink) return TNodeKind::Link;
    if (!Child->IsDirectory) return TNodeKind::Other;
    Facts = TFakeFolder(Os, *Child).Facts();
    return TNodeKind::Directory;
  }

  std::unique_ptr<TFolder> OpenChild(const std::string& Name, bool Create, TFsStatus& Status) override {
    TFakePlatform::TNode* Child = ChildNamed(Node, Name);
    if (!Child && Create) {
      // An injected failure is checked before read-only, so a test's status wins. A new directory
      // gets mode 0700.
      if (Failed(Name, Status) || Unwritable(Status)) return nullptr;
      Child = &Add(Name);
      Child->IsDirectory = true;
      Child->Mode = 0700;
    }
    if (Child && Child->IsDirectory && !Child->IsLink) return std::make_unique<TFakeFolder>(Os, *Child);
    // Codes: 2 when missing, 40 when the child is a link, 20 when it is not a directory.
    Status = {TFsError::NotFound, !Child ? 2 : Child->IsLink ? 40 : 20};
    return nullptr;
  }

  // The root has no parent and returns itself.
  std::unique_ptr<TFolder> OpenParent(TFsStatus&) override {
    return std::make_unique<TFakeFolder>(Os, Node.Parent ? *Node.Parent : Node);
  }

  // A directory that nobody may write takes no new name.
  TFsStatus MayCreate() override {
    TFsStatus Status;
    Unwritable(Status);
    return Status;
  }

  TFsStatus FullPath(std::string& Path) override {
    Path = Os.PathOf(&Node);
    return {};
  }

  std::size_t NameMax() override { return Os.NameMax; }

  TFsStatus CreateFile(const std::string& Name, std::string_view Text) override {
    // The counter rises before any check, so failed attempts also count toward MostFilesCreated.
    // Past that limit each create gives code 28.
    if (++Os.FilesCreated > Os.MostFilesCreated) return {TFsError::Other, 28};
    TFsStatus Status;
    if (ChildNamed(Node, Name)) return {TFsError::Exists, 17};
    // Order of checks: an existing name (17), then an injected failure or a read-only folder, then
    // a name longer than NameMax (36).
    if (Failed(Name, Status) || Unwritable(Status)) return Status;
    if (Name.size() > Os.NameMax) return {TFsError::NotFound, 36};
    Add(Name).Text = Text;
    return {};
  }

  // Has no gate and no injected failure, unlike RemoveChild.
  TFsStatus RemoveFile(const std::string& Name) override {
    TFakePlatform::TNode* Child = ChildNamed(Node, Name);
    if (!Child) return {TFsError::NotFound, 2};
    Child->Gone = true;
    return {};
  }

  // From must be a TFakeListing. The new node copies size, serial and text, while mode and owner
  // come from Add. The source is marked Gone and the pair of paths is logged in Trashed.
  TFsStatus MoveHere(TDirListing& From, const TDirEntry& Entry, const std::string& Name) override {
    const auto& Listing = static_cast<const TFakeListing&>(From);
    const std::string FromPath = Listing.ListedPath() + Entry.Name;
    if (auto It = Os.MoveFailures.find(FromPath); It != Os.MoveFailures.end()) return It->second;
    TFakePlatform::TNode* Moved = ChildNamed(Listing.Listed(), Entry.Name);
    if (!Moved) return {TFsError::NotFound, 2};
    if (ChildNamed(Node, Name)) return {TFsError::Exists, 17};
    if (Name.size() > Os.NameMax) return {TFsError::NotFound, 36};
    TFakePlatform::TNode& Placed = Add(Name);
    Placed.Size = Moved->Size;
    Placed.Serial = Moved->Serial;
    Placed.Text = Moved->Text;
    Moved->Gone = true;
    Os.Trashed.emplace_back(FromPath, Os.PathOf(&Placed));
    // Same interrupt handling as RemoveChild, keyed by the source path.
    if (FromPath == Os.InterruptPath) {
      if (Os.HoldDepth > 0)
        Os.InterruptPending = true;
      else
        Os.TakeInterrupt();
    }
    return {};
  }

  TFsStatus Sync() override {
    ++Os.Syncs;
    return {};
  }

private:
  // A read-only folder refuses with AccessDenied, code 13.
  bool Unwritable(TFsStatus& Status) const {
    if (Node.ReadOnly) Status = {TFsError::AccessDenied, 13};
    return Node.ReadOnly;
  }

  // The key is the folder path plus "/" plus the name. At the root, PathOf is already "/", so a
  // name "x" gives "/x".
  bool Failed(const std::string& Name, TFsStatus& Status) const {
    const auto It = Os.CreateFailures.find(Os.PathOf(&Node) + (Node.Parent ? "/" : "") + Name);
    if (It == Os.CreateFailures.end()) return false;
    Status = It->second;
    return true;
  }

  // Appends, so listing order is creation order. Serial comes from the shared counter, so every
  // node added here gets a new one.
  TFakePlatform::TNode& Add(const std::string& Name) {
    auto& Child = Node.Children.emplace_back(Name, std::make_unique<TFakePlatform::TNode>()).second;
    Child->Parent = &Node;
    Child->Serial = ++Os.Serials;
    Child->Owner = Os.User;
    Child->Mode = 0600;
    return *Child;
  }

  TFakePlatform& Os;
  TFakePlatform::TNode& Node;
  TFolderFacts Own;
};

// Dir must be a TFakeListing.
std::unique_ptr<TFolder> TFakePlatform::FolderOf(const TDirListing& Dir, TFsStatus&) {
  return std::make_unique<TFakeFolder>(*this, static_cast<const TFakeListing&>(Dir).Listed());
}

// Code 20 when the path names a file, 2 when nothing is there.
std::unique_ptr<TFolder> TFakePlatform::OpenFolder(const std::string& Path, TFsStatus& Status) {
  TNode* Node = Find(Path);
  if (!Node || !Node->IsDirectory) {
    Status = {TFsError::NotFound, Node ? 20 : 2};
    return nullptr;
  }
  return std::make_unique<TFakeFolder>(*this, *Node);
}

// Depth-first, parents before children. Children are pushed in reverse so they pop in stored
// order. For example, root with a (holding c) and b gives "/", "/a", "/a/c", "/b".
std::vector<std::string> TFakePlatform::Tree() const {
  std::vector<std::string> Paths;
  std::vector<const TNode*> Pending{Root.get()};
  while (!Pending.empty()) {
    const TNode* Node = Pending.back();
    Pending.pop_back();
    Paths.push_back(PathOf(Node));
    for (auto It = Node->Children.rbegin(); It != Node->Children.rend(); ++It)
      if (!It->second->Gone) Pending.push_back(It->second.get());
  }
  return Paths;
}

// Climbs parents and finds each node's name by pointer in its parent's children. The root gives
// "/".
std::string TFakePlatform::PathOf(const TNode* Node) const {
  std::string Path;
  for (; Node && Node->Parent; Node = Node->Parent)
    for (const auto& [Name, Child] : Node->Parent->Children)
      if (Child.get() == Node) {
        Path.insert(0, "/" + Name);
        break;
      }
  return Path.empty() ? "/" : Path;
}

// After ReleaseAll, waits up to a minute, in 1 ms steps, for listings still open on other threads
// to close.
TFakePlatform::~TFakePlatform() {
  ReleaseAll();
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (HeldNow.load() > 0 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Path must name an existing node. The node is kept alive in Outside, so listings holding it stay
// valid, but no path reaches it any more.
void TFakePlatform::MoveOut(const std::string& Path) {
  std::lock_guard Guard(TreeLock);
  TNode& Moved = *Find(Path);
  for (auto It = Moved.Parent->Children.begin(); It != Moved.Parent->Children.end(); ++It)
    if (It->second.get() == &Moved) {
      Outside.push_back(std::move(It->second));
      Moved.Parent->Children.erase(It);
      return;
    }
}

TFakePlatform::TFakePlatform() : Root(std::make_unique<TNode>()) {
  Root->IsDirectory = true;
  Elsewhere.IsDirectory = true;
}

// Walks from Root by Components with the case rule, skipping Gone nodes.
TFakePlatform::TNode* TFakePlatform::Find(const std::string& Path) const {
  std::lock_guard Guard(TreeLock);
  TNode* Node = Root.get();
  for (const std::string& Name : Components(Path)) {
    auto It = std::find_if(Node->Children.begin(), Node->Children.end(),
                           [&](const auto& Child) { return SameName(Child.first, Name) && !Child.second->Gone; });
    if (It == Node->Children.end()) return nullptr;
    Node = It->second.get();
  }
  return Node;
}

// Missing intermediate names become directories with fresh serials. Names match exactly here, not
// by SameName. The last node's kind is set from IsDirectory even when it already existed.
TFakePlatform::TNode& TFakePlatform::Make(const std::string& Path, bool IsDirectory) {
  std::lock_guard Guard(TreeLock);
  TNode* Node = Root.get();
  for (const std::string& Name : Components(Path)) {
    auto It = std::find_if(Node->Children.begin(), Node->Children.end(),
                           [&](const auto& Child) { return Child.first == Name; });
    if (It == Node->Children.end()) {
      Node->Children.emplace_back(Name, std::make_unique<TNode>());
      It = std::prev(Node->Children.end());
      It->second->IsDirectory = true;
      It->second->Parent = Node;
      It->second->Serial = ++Serials;
    }
    Node = It->second.get();
  }
  Node->IsDirectory = IsDirectory;
  return *Node;
}

TFakePlatform::TNode& TFakePlatform::AddFile(const std::string& Path, std::uint64_t Size) {
  TNode& Node = Make(Path, false);
  Node.Size = Size;
  return Node;
}

// Path must name an existing node. A fresh node with a new serial and default fields takes the
// same name and parent, so the path now names a different object.
TFakePlatform::TNode& TFakePlatform::Replace(const std::string& Path) {
  std::lock_guard Guard(TreeLock);
  TNode& Old = *Find(Path);
  for (auto& [Name, Child] : Old.Parent->Children)
    if (Child.get() == &Old) {
      auto New = std::make_unique<TNode>();
      New->Parent = Child->Parent;
      New->Serial = ++Serials;
      Child = std::move(New);
      return *Child;
    }
  return Old;
}

TFakePlatform::TNode& TFakePlatform::AddDir(const std::string& Path) { return Make(Path, true); }

bool TFakePlatform::Exists(const std::string& Path) const { return Find(Path) != nullptr; }

// Records the calling thread as SweepThread. OpenFailures is keyed by the path exactly as given.
std::unique_ptr<TDirListing> TFakePlatform::OpenDir(const std::string& Path, TFsStatus& Status) {
  std::lock_guard Guard(TreeLock);
  SweepThread = std::this_thread::get_id();
  if (auto It = OpenFailures.find(Path); It != OpenFailures.end()) {
    Status = It->second;
    return nullptr;
  }
  // The empty path is the current directory, and its entries bare names.
  TNode* Node = Find(Path.empty() ? Cwd : Path);
  if (!Node || !Node->IsDirectory) {
    Status = {TFsError::NotFound, 2};
    return nullptr;
  }
  // Adds the native separator unless the path already ends in one, so "t" gives "t/" while ""
  // stays empty.
  std::string Prefix = Path;
  if (!Prefix.empty() && Prefix.back() != '/' && Prefix.back() != '\\') Prefix += NativeRules().Separator;
  return std::make_unique<TFakeListing>(*this, *Node, Prefix);
}

namespace {

// Hands its text out a few bytes at a time, so that words cross reads.
class TFakeInput final : public TInputFile {
public:
  // Keeps a reference, so the TInput must outlive the reader.
  explicit TFakeInput(const TFakePlatform::TInput& Input) : Input(Input) {}
  long Read(char* Buffer, std::size_t Size, TFsStatus& Status) override {
    // At most 3 bytes per read. For a Broken input, the read after the text is used up fails with
    // code 5. Otherwise it returns 0 at the end.
    const std::size_t Count = std::min({Size, std::size_t{3}, Input.Text.size() - Pos});
    if (Count == 0 && Input.Broken) {
      Status = {TFsError::Other, 5};
      return -1;
    }
    Input.Text.copy(Buffer, Count, Pos);
    Pos += Count;
    return static_cast<long>(Count);
  }

private:
  const TFakePlatform::TInput& Input;
  std::size_t Pos = 0;
};

}  // namespace

// Inputs is looked up by the exact name, with no path rules.
std::unique_ptr<TInputFile> TFakePlatform::OpenInput(const std::string& Name, TFsStatus& Status) {
  const auto It = Inputs.find(Name);
  if (It == Inputs.end()) {
    Status = {TFsError::NotFound, 2};
    return nullptr;
  }
  return std::make_unique<TFakeInput>(It->second);
}

bool TFakePlatform::WriteOut(std::string_view Text) {
  if (OutFailure.Failed()) return false;
  // Writes counts only while WriteFailAt >= 0. With WriteFailAt 2, writes 0 and 1 succeed and the
  // third fails. Its text goes to Lost, and every later write fails through OutFailure.
  if (WriteFailAt >= 0 && Writes++ >= WriteFailAt) {
    OutFailure = WriteFailure;
    Lost = Text;
    return false;
  }
  Out += Text;
  return true;
}

TFsStatus TFakePlatform::ReserveOut(std::size_t Length) {
  // Reaching LossAt sets OutFailure, which fails this reservation and every later one.
  if (Reservations == LossAt) OutFailure = LossFailure;
  if (OutFailure.Failed()) return OutFailure;
  // ReservedMost is recorded even when the reservation then fails. A failed reservation is not
  // counted, so once ReserveFailAt is reached, every later call fails too. With ReserveFailAt 1,
  // only the first succeeds.
  ReservedMost = std::max(ReservedMost, Length);
  if (ReserveFailAt >= 0 && Reservations >= ReserveFailAt) return ReserveFailure;
  ++Reservations;
  return {};
}

std::string TFakePlatform::LegacyTextToUtf8(std::string_view Text) {
  std::string Result;
  // Each byte goes to AppendUtf8 as a number from 0 to 255, never as a negative char.
  for (const char C : Text) AppendUtf8(Result, static_cast<unsigned char>(C));
  return Result;
}

void TFakePlatform::ReleaseInterrupts() {
  // The deferred interrupt is taken only when the outermost hold is released.
  if (--HoldDepth == 0 && InterruptPending) {
    InterruptPending = false;
    TakeInterrupt();
  }
}

// Only the named call is held. Pass lets any call that was never closed through at once.
void TFakePlatform::TGate::Close(const std::string& Call) {
  std::lock_guard Guard(Lock);
  Calls[Call].Closed = true;
}

void TFakePlatform::TGate::Open(const std::string& Call) {
  {
    std::lock_guard Guard(Lock);
    Calls[Call].Closed = false;
  }
  Opened.notify_all();
}

void TFakePlatform::TGate::OpenAll() {
  {
    std::lock_guard Guard(Lock);
    for (auto& [Call, State] : Calls) State.Closed = false;
  }
  Opened.notify_all();
}

// Lets a test wait until the sweep is actually blocked at the gate before acting.
bool TFakePlatform::TGate::Waiting(const std::string& Call) const {
  std::lock_guard Guard(Lock);
  const auto It = Calls.find(Call);
  return It != Calls.end() && It->second.Waiting;
}

std::thread::id TFakePlatform::TGate::Waiter(const std::string& Call) const {
  std::lock_guard Guard(Lock);
  const auto It = Calls.find(Call);
  return It == Calls.end() ? std::thread::id() : It->second.Waiter;
}

// Blocks while the call is closed, for at most a minute, and records the waiting thread. It
// returns false on timeout, which the callers report as code 110.
bool TFakePlatform::TGate::Pass(const std::string& Call) {
  std::unique_lock Guard(Lock);
  const auto It = Calls.find(Call);
  if (It == Calls.end() || !It->second.Closed) return true;
  TState& State = It->second;
  State.Waiting = true;
  State.Waiter = std::this_thread::get_id();
  const bool Released = Opened.wait_for(Guard, std::chrono::minutes(1), [&] { return !State.Closed; });
  State.Waiting = false;
  return Released;
}

void TFakePlatform::TakeInterrupt() {
  // Interrupted is set once, so later triggers change nothing.
  if (Interrupted) return;  // the first one ended the process
  Interrupted = true;
  // Snapshots of the output and removals at the moment of the interrupt, for comparison with what
  // came after.
  OutAtInterrupt = Out;
  RemovedAtInterrupt = Removed;
}

}  // namespace kerv
