#include "sweep/ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"

namespace kerv {
namespace {

// A listing whose inspections may be made on any thread: it counts them per
// file, and finds each file's index and a size made from it.
class TCountingListing final : public TDirListing {
public:
  explicit TCountingListing(std::size_t Files, std::chrono::microseconds Delay = {})
      : Counts(std::make_unique<std::atomic<int>[]>(Files)), Delay(Delay) {}

  TFsStatus InspectChild(const TDirEntry& Entry, TFileInfo& Info) const override {
    if (Delay.count() > 0) std::this_thread::sleep_for(Delay);
    Counts[static_cast<std::size_t>(Entry.FileIndex)].fetch_add(1);
    Total.fetch_add(1);
    Info.Index = Entry.FileIndex;
    Info.Size = Entry.FileIndex * 3;
    return {};
  }
  int Count(std::size_t File) const { return Counts[File].load(); }
  int Inspections() const { return Total.load(); }

  bool Next(TDirEntry&, TFsStatus&) override { return false; }
  std::unique_ptr<TDirListing> OpenChild(const TDirEntry&, TFsStatus&) override { return nullptr; }
  std::unique_ptr<TDirListing> OpenParent(TFsStatus&) override { return nullptr; }
  TDirIdentity Identity() const override { return {}; }
  bool IsRoot() const override { return false; }
  TFsStatus RemoveChild(const TDirEntry&) override { return {}; }

private:
  std::unique_ptr<std::atomic<int>[]> Counts;
  mutable std::atomic<int> Total{0};
  std::chrono::microseconds Delay;
};

// Whether entry File is a directory (with nothing to inspect): every
// seventh one, the first of them at 6 - Offset.
bool IsDirectory(std::size_t File, std::size_t Offset) { return (File + Offset) % 7 == 6; }

// Pushes Files entries through Window, directories among them, and deals
// with them in order as the sweep does: what a helper found is used,
// anything else the caller inspects itself. Returns how many the caller
// inspected.
int PassThrough(TAheadWindow& Window, TCountingListing& Dir, std::size_t Files, std::size_t Offset) {
  int ByCaller = 0;
  std::size_t Pushed = 0;
  while (Pushed < Files || !Window.Empty()) {
    while (Pushed < Files && Window.Size() < Window.Capacity()) {
      TAheadWindow::TSlot& Slot = Window.Back();
      Slot.Name = std::to_string(Pushed);
      Slot.Entry.Name = Slot.Name.c_str();
      Slot.Entry.FileIndex = Pushed;
      Slot.Entry.IsDirectory = IsDirectory(Pushed, Offset);
      Slot.Dir = Slot.Entry.IsDirectory ? nullptr : &Dir;
      Window.Push();
      ++Pushed;
    }
    TAheadWindow::TSlot& Front = Window.Front();
    if (Window.Collect()) {
      EXPECT_EQ(Front.Entry.FileIndex, Front.Info.Index);
      EXPECT_EQ(Front.Entry.FileIndex * 3, Front.Info.Size);
      EXPECT_FALSE(Front.Entry.IsDirectory);
    } else if (!Front.Entry.IsDirectory) {
      TFileInfo Info;
      Dir.InspectChild(Front.Entry, Info);
      ++ByCaller;
    }
    Window.Pop();
  }
  return ByCaller;
}

// Each file is inspected exactly once, by a helper or by the caller, and
// each entry gets what was found for it.
TEST(AheadWindow, EachFileIsInspectedOnceForItsOwnEntry) {
  struct Row { const char* What; std::size_t Size; unsigned Threads; bool Refused; std::size_t Offset = 0; };
  const Row Rows[] = {{"two helpers", 64, 2, false},
                      {"one helper, small window", 3, 1, false},
                      {"eight helpers", 1024, 8, false},
                      {"helpers refused", 64, 2, true},
                      // An entry with nothing to inspect waits in the window
                      // when the first file comes and no helper starts.
                      {"helpers refused after a directory", 64, 2, true, 6},
                      {"no helpers", 16, 0, false}};
  constexpr std::size_t Files = 20000;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os;
    Os.RefuseHelpers = R.Refused;
    TCountingListing Dir(Files);
    TAheadWindow Window(Os, {R.Size, R.Threads, std::chrono::hours(1)});
    const int ByCaller = PassThrough(Window, Dir, Files, R.Offset);
    Window.Stop();
    int Wrong = 0;
    for (std::size_t File = 0; File < Files; ++File) Wrong += Dir.Count(File) != (IsDirectory(File, R.Offset) ? 0 : 1);
    EXPECT_EQ(0, Wrong);
    // Without helpers each file is inspected as it is pushed.
    if (R.Refused || R.Threads == 0) {
      EXPECT_EQ(0, ByCaller);
    }
  }
}

// Stop takes back what no helper has started and waits only for the
// inspections in hand: it does not work through the window.
TEST(AheadWindow, StopEndsTheHelpersPromptly) {
  TFakePlatform Os;
  TCountingListing Dir(1000, std::chrono::milliseconds(2));
  TAheadWindow Window(Os, {1000, 2, std::chrono::hours(1)});
  for (std::size_t File = 0; File < 1000; ++File) {
    TAheadWindow::TSlot& Slot = Window.Back();
    Slot.Entry.FileIndex = File;
    Slot.Dir = &Dir;
    Window.Push();
  }
  Window.Stop();
  const int Made = Dir.Inspections();
  EXPECT_LT(Made, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Made, Dir.Inspections());  // no helper is left
}

}  // namespace
}  // namespace kerv
