// An in-memory platform for the sweep and the driver: a tree of files and
// directories, captured output, and failures on request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/rules.h"

namespace kerv {

// A '/'-separated path in the platform's own form: '\\' on Windows.
inline std::string Native(std::string Slashed) {
  for (char& C : Slashed)
    if (C == '/') C = NativeRules().Separator;
  return Slashed;
}

// Text as Run makes it of a base spec: upper-cased where the platform's
// file names ignore case.
inline std::string AsBase(std::string Text) {
  if (NativeRules().UpperCaseBaseSpec)
    for (char& C : Text)
      if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
  return Text;
}

// The fake's tree: paths use either separator, a drive ("C:") is skipped,
// and names compare without regard to case where the platform's do.
class TFakePlatform final : public TPlatform {
public:
  static constexpr std::uint32_t FakeUser = 1000;
  struct TNode {
    bool IsDirectory = false;
    bool IsLink = false;       // a link to a directory: listed as a non-directory entry
    bool MountRoot = false;    // another file system's root: never entered
    bool ReadOnly = false;
    bool IsOutput = false;     // the file that holds standard output or error
    bool Gone = false;
    std::uint64_t Size = 0;
    // The last write time the listing and the inspection give; none where
    // the file system keeps none.
    std::optional<TMoment> WriteTime = TMoment{};
    // What the file itself says when asked at its removal, where its
    // directory entry lags behind a writer (Win32); none: the inspection
    // has answered, as on POSIX.
    std::optional<TMoment> OwnWriteTime;
    std::uint64_t Serial = 0;  // its file index: a new one for each node made
    // For the trash: the owner, the permission bits (with the sticky bit),
    // the mount (0: its parent's; the root's is 1), and a file's text.
    std::uint32_t Owner = FakeUser;
    std::uint32_t Mode = 0755;
    std::uint64_t Mount = 0;
    std::string Text;
    TNode* Parent = nullptr;  // none for the root
    std::vector<std::pair<std::string, std::unique_ptr<TNode>>> Children;  // in listing order
  };

  TFakePlatform();
  // Lets every call it holds go, and waits for the listings that helpers
  // still hold (a stopped sweep does not wait for them) to go first.
  ~TFakePlatform() override;
  // The node at Path, or null; under TreeLock while a sweep runs.
  TNode* Find(const std::string& Path) const;
  explicit TFakePlatform(TLookAhead Ahead) : TFakePlatform() { this->Ahead = Ahead; }

  // Paths use '/' and are relative to the fake's root; parents are made.
  TNode& AddFile(const std::string& Path, std::uint64_t Size = 0);
  TNode& AddDir(const std::string& Path);
  bool Exists(const std::string& Path) const;

  void FailRemove(const std::string& Path, TFsError Error, int Code = 0) { RemoveFailures[Native(Path)] = {Error, Code}; }
  void FailOpen(const std::string& Path, TFsError Error, int Code = 0) { OpenFailures[Native(Path)] = {Error, Code}; }
  // The listing fails where the entry Path would come.
  void FailListingAt(const std::string& Path, TFsError Error, int Code = 0) { NextFailures[Native(Path)] = {Error, Code}; }
  // TFsError::None: the inspection of Path works again.
  void FailInspect(const std::string& Path, TFsError Error, int Code = 0) {
    if (Error == TFsError::None)
      InspectFailures.erase(Native(Path));
    else
      InspectFailures[Native(Path)] = {Error, Code};
  }
  // Change runs on the fake just before Path is inspected, as another
  // process might act between a listing and an inspection.
  void BeforeInspecting(const std::string& Path, void (*Change)(TFakePlatform&)) { InspectChanges[Native(Path)] = Change; }
  // Puts a new file in the place of Path, listed where it was: another
  // file by the same name.
  TNode& Replace(const std::string& Path);
  // Moves the directory Path out of the tree, as another process might move
  // it elsewhere: its listings, open or not, go on listing it there.
  void MoveOut(const std::string& Path);
  // Change runs on the fake just before the directory Path is opened from
  // its parent, as another process might act between a listing and the
  // sweep's entering what it listed.
  void BeforeOpening(const std::string& Path, void (*Change)(TFakePlatform&)) { OpenChanges[Native(Path)] = Change; }
  // The inspection of Path, or its removal, waits when it comes (outside
  // the fake's lock, so that the rest of the sweep and its helpers go on)
  // until released, as a slow disk or a dead network mount would hold it.
  // It gives up after a minute with an error: a test that never releases
  // it fails instead of hanging.
  void BlockInspection(const std::string& Path) { Gate.Close(InspectionOf(Path)); }
  void BlockRemoval(const std::string& Path) { Gate.Close(RemovalOf(Path)); }
  // Whether the blocked inspection or removal of Path has come and waits;
  // the inspection, on a helper's thread rather than the sweep's own (the
  // one that opened the directory).
  bool InspectionWaits(const std::string& Path) const { return Gate.Waiting(InspectionOf(Path)); }
  bool HelperWaitsToInspect(const std::string& Path) const {
    return Gate.Waiting(InspectionOf(Path)) && Gate.Waiter(InspectionOf(Path)) != SweepThread;
  }
  bool RemovalWaits(const std::string& Path) const { return Gate.Waiting(RemovalOf(Path)); }
  void ReleaseInspection(const std::string& Path) { Gate.Open(InspectionOf(Path)); }
  void ReleaseRemoval(const std::string& Path) { Gate.Open(RemovalOf(Path)); }
  // Releases every call blocked, now and to come.
  void ReleaseAll() { Gate.OpenAll(); }
  // The directory Path cannot be opened again from its child (OpenParent),
  // or is found to be another directory then, as when the subtree was moved
  // away meanwhile.
  void FailReopen(const std::string& Path, TFsError Error, int Code = 0) { ReopenFailures[Native(Path)] = {Error, Code}; }
  void MoveAwayBelow(const std::string& Path) { MovedAway.push_back(Native(Path)); }
  // Standard output fails just before the Count-th reservation, as a batch
  // written in the background would: nothing the sweep writes fails by
  // itself.
  void LoseOutputAt(int Count, TFsError Error, int Code) { LossAt = Count; LossFailure = {Error, Code}; }
  // Standard output fails from the Count-th write on.
  void FailWritesFrom(int Count, TFsError Error, int Code) { WriteFailAt = Count; WriteFailure = {Error, Code}; }
  // Room on standard output cannot be had from the Count-th reservation on.
  void FailReservationsFrom(int Count, TFsError Error, int Code) { ReserveFailAt = Count; ReserveFailure = {Error, Code}; }
  // Making the file or directory Path in a folder of the trash fails.
  void FailCreate(const std::string& Path, TFsError Error, int Code = 0) { CreateFailures[Path] = {Error, Code}; }
  // Moving the file Path to the trash fails.
  void FailMove(const std::string& Path, TFsError Error, int Code = 0) { MoveFailures[Native(Path)] = {Error, Code}; }
  // An interrupt arrives the moment Path has been removed. As with the real
  // handler, it takes effect at once unless a hold is in force, and then
  // when the hold ends.
  void InterruptOnRemove(const std::string& Path) { InterruptPath = Native(Path); }

  // Input files by name; reading one fails after its text when Broken.
  struct TInput { std::string Text; bool Broken = false; };
  std::map<std::string, TInput> Inputs;
  std::string Cwd;  // the root unless set
  std::deque<int> Keys;  // key presses to come; then NoKey
  int KeysRead = 0;
  // Runs while a key is awaited, as another process might act meanwhile.
  std::function<void(TFakePlatform&)> WhileWaitingForKey;

  // The clock, and the zone: local time is Offset seconds ahead of UTC
  // until the first change, and each change (a moment, and the offset from
  // then on) moves it, as daylight saving time does.
  std::int64_t Clock = 1714738032;  // 2024-05-03T12:07:12Z
  std::int32_t Offset = 0;
  struct TChange { std::int64_t At; std::int32_t Offset; };
  std::vector<TChange> Changes;  // in order
  std::int64_t ZoneKnownFrom = INT64_MIN;  // before it, the zone cannot tell (Win32's: 1601)
  int ZoneAsked = 0;
  bool SyncedInspections = false;

  std::vector<std::string> Removed;  // paths, in order of removal
  // Files moved to the trash, in order: where each was, and where it went
  // (a full path).
  std::vector<std::pair<std::string, std::string>> Trashed;
  // The trash's view of the system.
  std::map<std::string, std::string> Env;
  std::string Home;  // what the user database says
  std::uint32_t User = FakeUser;
  std::size_t NameMax = 255;
  int FilesCreated = 0;  // tries to make a file in a folder, made or not
  // Beyond this many tries, making a file fails as on a full disk: a run
  // that tries names without end stops.
  int MostFilesCreated = 10000;
  int Syncs = 0;
  // The fake's full path of Path: "/" and its names.
  std::string FullPath(const std::string& Path) const { return PathOf(Find(Path)); }
  // Every path of the tree, as FullPath gives them, in the tree's order.
  std::vector<std::string> Tree() const;
  // A file's text; empty where there is no such file.
  std::string TextOf(const std::string& Path) const {
    const TNode* Node = Find(Path);
    return Node ? Node->Text : std::string();
  }
  std::string Out;
  std::string Err;
  // Where the real handler would have ended the process: what standard
  // output held and what was removed by then. The fake lets the run go on.
  void TakeInterrupt();
  bool Interrupted = false;
  std::string OutAtInterrupt;
  std::vector<std::string> RemovedAtInterrupt;
  // Directory listings open at the moment, and at most. A listing may go
  // on a helper's thread, which held the last share of it.
  std::atomic<int> HeldNow{0};
  std::atomic<int> HeldMost{0};
  int Reopened = 0;                  // listings opened from their child
  int HandlerInstalls = 0;
  int HandlerRestores = 0;

  std::unique_ptr<TDirListing> OpenDir(const std::string& Path, TFsStatus& Status) override;
  std::unique_ptr<TInputFile> OpenInput(const std::string& Name, TFsStatus& Status) override;
  TFsStatus CurrentDirectory(std::string& Path) override {
    Path = Cwd;
    return {};
  }
  std::int64_t Now() override { return Clock; }
  bool UtcOffset(std::int64_t Seconds, std::int32_t& Result) override {
    ++ZoneAsked;
    if (Seconds < ZoneKnownFrom) return false;
    Result = Offset;
    for (const TChange& Change : Changes)
      if (Change.At <= Seconds) Result = Change.Offset;
    return true;
  }
  void SyncInspections(bool Sync) override { SyncedInspections = Sync; }
  int ReadKey() override {
    if (WhileWaitingForKey) WhileWaitingForKey(*this);
    ++KeysRead;
    if (Keys.empty()) return NoKey;
    const int Key = Keys.front();
    Keys.pop_front();
    return Key;
  }
  bool WriteOut(std::string_view Text) override;
  bool FlushOut() override { return !OutFailure.Failed(); }
  TFsStatus ReserveOut(std::size_t Length) override;
  TFsStatus OutputError() const override { return OutFailure; }
  // As the platforms do: what standard output did not take comes first.
  void WriteErr(std::string_view Text) override {
    Err += Lost;
    Lost.clear();
    Err += Text;
  }
  int Reservations = 0;
  std::size_t ReservedMost = 0;  // the largest Length asked for
  void InstallBreakHandler() override { ++HandlerInstalls; }
  void RestoreBreakHandler() override { ++HandlerRestores; }
  void BreakNow() override { TakeInterrupt(); }
  // Legacy text is Latin-1 here, so that tests see the conversion happen.
  std::string LegacyTextToUtf8(std::string_view Text) override;
  std::size_t HandleBudget = 16;
  std::size_t DirectoryHandleBudget() override { return HandleBudget; }
  // Opening a listing fails with NoHandles while this many are open: the
  // process's limit met all the same, whatever the budget said.
  std::size_t HandleLimit = SIZE_MAX;
  int HandlesRefused = 0;
  // The plain sweep unless set. With no threads, inspections ahead are
  // made as entries are listed, in a fixed order; with threads, helpers
  // make them as they would on a real disk.
  TLookAhead Ahead;
  TLookAhead LookAhead() override { return Ahead; }
  bool RefuseHelpers = false;  // as a system out of threads would
  std::thread StartHelper(std::function<void()> Body) override {
    if (RefuseHelpers) return {};
    return TPlatform::StartHelper(std::move(Body));
  }
  std::atomic<int> Inspections{0};
  // How often Path was inspected so far.
  int InspectionsOf(const std::string& Path) const {
    std::lock_guard Guard(TreeLock);
    const auto It = InspectedPaths.find(Native(Path));
    return It == InspectedPaths.end() ? 0 : It->second;
  }

  // Every look at the tree holds this lock: helper threads inspect files
  // while the sweep lists and removes them.
  mutable std::recursive_mutex TreeLock;
  int AskedAgain = 0;  // files asked for their write time at their removal

  std::unique_ptr<TFolder> FolderOf(const TDirListing& Dir, TFsStatus& Status) override;
  std::unique_ptr<TFolder> OpenFolder(const std::string& Path, TFsStatus& Status) override;
  bool Environment(const char* Name, std::string& Value) override {
    const auto It = Env.find(Name);
    if (It == Env.end()) return false;
    Value = It->second;
    return true;
  }
  std::string UserHome() override { return Home; }
  std::uint32_t UserId() override { return User; }

protected:
  void HoldInterrupts() override { ++HoldDepth; }
  void ReleaseInterrupts() override;

private:
  friend class TFakeListing;
  friend class TFakeFolder;
  std::string PathOf(const TNode* Node) const;
  static std::string InspectionOf(const std::string& Path) { return "inspect " + Native(Path); }
  static std::string RemovalOf(const std::string& Path) { return "remove " + Native(Path); }
  // Holds the calls named (an operation and a path) until opened.
  class TGate {
  public:
    void Close(const std::string& Call);
    void Open(const std::string& Call);
    void OpenAll();
    bool Waiting(const std::string& Call) const;
    std::thread::id Waiter(const std::string& Call) const;
    // Waits while Call is closed; false when it was never opened.
    bool Pass(const std::string& Call);

  private:
    struct TState {
      bool Closed = false;
      bool Waiting = false;
      std::thread::id Waiter;
    };
    mutable std::mutex Lock;
    std::condition_variable Opened;
    std::map<std::string, TState> Calls;
  };
  TGate Gate;
  std::map<std::string, int> InspectedPaths;
  std::vector<std::unique_ptr<TNode>> Outside;  // what was moved out of the tree
  std::atomic<std::thread::id> SweepThread{};
  bool NoHandleLeft(TFsStatus& Status) {
    if (static_cast<std::size_t>(HeldNow) < HandleLimit) return false;
    ++HandlesRefused;
    Status = {TFsError::NoHandles, 24};
    return true;
  }
  TNode& Make(const std::string& Path, bool IsDirectory);

  std::unique_ptr<TNode> Root;
  std::map<std::string, TFsStatus> RemoveFailures;
  std::map<std::string, TFsStatus> CreateFailures;
  std::map<std::string, TFsStatus> MoveFailures;
  std::map<std::string, TFsStatus> OpenFailures;
  std::map<std::string, TFsStatus> NextFailures;
  std::map<std::string, TFsStatus> InspectFailures;
  std::map<std::string, void (*)(TFakePlatform&)> InspectChanges;
  std::map<std::string, void (*)(TFakePlatform&)> OpenChanges;
  std::uint64_t Serials = 0;
  std::map<std::string, TFsStatus> ReopenFailures;
  std::vector<std::string> MovedAway;
  TNode Elsewhere;  // what a directory moved away leaves its children's ".." to
  int LossAt = -1;
  TFsStatus LossFailure;
  int Writes = 0;
  int WriteFailAt = -1;
  TFsStatus WriteFailure;
  TFsStatus OutFailure;
  std::string Lost;  // text of a failed write, for standard error
  int ReserveFailAt = -1;
  TFsStatus ReserveFailure;
  std::string InterruptPath;
  bool InterruptPending = false;
  int HoldDepth = 0;
};

}  // namespace kerv
