// What the Win32 files of the platform layer share, and what the tests of
// the layer use; the rest of the tree knows only platform.h. Standard
// headers only: a system handle is held as the pointer it is.
//
//   listing.cpp   directory listings, inspection and removal, list files
//   output.cpp    standard output and error, the interrupt handler, the hold
//   console.cpp   the keys that answer the question, the text a console is given
//   clock.cpp     the clock and the local time zone
//   platform.cpp  TPlatform over the three, the arguments, the error table,
//                 the rules
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "text/unicode.h"

namespace kerv {

// Upper-cases a UTF-8 name as the file system compares names: each UTF-16
// unit by the system's own table, every letter of every alphabet, not ASCII
// alone ("\u00e9" becomes "\u00c9"). A byte that is part of no character is
// kept as it is.
void FoldNameAsTheFileSystem(std::string& Name);

// UTF-8 text as a console is given it through its wide call: UTF-16, each
// newline as CR LF.
std::wstring ConsoleText(std::string_view Text);

namespace os {

// An open handle of the system's (a HANDLE), closed when it goes. Neither
// null nor INVALID_HANDLE_VALUE is a handle.
class THandle {
public:
  THandle() = default;
  explicit THandle(void* Handle) : Handle(Handle) {}
  THandle(THandle&& Other) noexcept : Handle(Other.Handle) { Other.Handle = nullptr; }
  THandle& operator=(THandle&& Other) noexcept {
    if (this != &Other) {
      Reset(Other.Handle);
      Other.Handle = nullptr;
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Reset(); }

  void* Get() const { return Handle; }
  explicit operator bool() const { return Handle != nullptr && Handle != reinterpret_cast<void*>(~std::uintptr_t{0}); }
  // Closes the handle held, if any, and holds New.
  void Reset(void* New = nullptr);

private:
  void* Handle = nullptr;
};

inline std::wstring Wide(std::string_view Text) { return Utf8ToUtf16<std::wstring>(Text); }
inline std::string Utf8(std::wstring_view Text) {
  std::string Result;
  AppendUtf16AsUtf8(Result, Text.data(), Text.size());
  return Result;
}

// A file time (100 ns since 1601-01-01 UTC) as a moment: FileTimeEpochSeconds
// is 1970 counted from 1601.
inline constexpr std::int64_t FileTimeTicksPerSecond = 10000000;
inline constexpr std::int64_t FileTimeEpochSeconds = 11644473600;
inline TMoment MomentOfFileTime(std::uint64_t Ticks) {
  const auto Seconds = static_cast<std::int64_t>(Ticks / FileTimeTicksPerSecond);
  return {Seconds - FileTimeEpochSeconds, static_cast<std::uint32_t>(Ticks % FileTimeTicksPerSecond * 100)};
}

// platform.cpp
// What a system error code means; the last error's.
TFsStatus FromCode(unsigned long Code);
TFsStatus LastError();

// listing.cpp
// Once, at start-up: which disk files hold standard output and error, so
// that InspectChild can tell them.
void NoteOutputFiles();
// Both open the path as kerv32 makes it full itself (LongPath), never
// through the system's own call, which takes "nul.txt" for a device.
std::unique_ptr<TDirListing> OpenDirectory(const std::string& Path, TFsStatus& Status);
std::unique_ptr<TInputFile> OpenInputFile(const std::string& Name, TFsStatus& Status);
// For the tests of the layer: what a listing that OpenDirectory gave, or a
// child of one, holds besides its handle (its records and its name), and
// the path it is known by (its parent is opened again by the path of its
// parent's listing).
std::size_t ListingHeldBytes(const TDirListing& Listing);
std::string ListingPath(const TDirListing& Listing);

// output.cpp
void SetUpOutput();  // once, before anything is written
bool WriteOut(std::string_view Text);
bool FlushOut();
TFsStatus ReserveOut(std::size_t Length);
TFsStatus OutputError();
void WriteErr(std::string_view Text);
void InstallBreakHandler();
void RestoreBreakHandler();
void Hold();
void Unhold();
[[noreturn]] void BreakNow();  // Ctrl-Break, as the interrupt handler takes it

// clock.cpp
std::int64_t ClockNow();
bool UtcOffsetAt(std::int64_t Seconds, std::int32_t& Offset);

// console.cpp
void SetUpConsole();  // once: the console itself answers, whatever standard input is
int ReadKey();
// Gives the console back the mode it had before a key was awaited; for the
// interrupt handler's thread.
void RestoreConsole();

}  // namespace os
}  // namespace kerv
