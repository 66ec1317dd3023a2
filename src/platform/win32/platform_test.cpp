#include "platform/platform.h"
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "matching/matching.h"
#include "text/unicode.h"
#include "sweep/sweep.h"
#include "sweep/walk.h"

namespace kerv {
namespace {

// Each system error code, the number the old runtime turned it into, what
// it means, and the one message the user sees for it.
TEST(Win32Errors, MeaningAndMessage) {
  struct Row { long Code; int Number; TFsError Kind; const char* Message; };
  const Row Rows[] = {
      {2, 2, TFsError::NotFound, "Invalid path or filename!"},      // file not found
      {3, 2, TFsError::NotFound, "Invalid path or filename!"},      // path not found
      {18, 2, TFsError::NotFound, "Invalid path or filename!"},     // no more files
      {53, 2, TFsError::NotFound, "Invalid path or filename!"},     // bad network path
      {67, 2, TFsError::NotFound, "Invalid path or filename!"},     // bad network name
      {123, 2, TFsError::NotFound, "Invalid path or filename!"},    // invalid name
      {5, 5, TFsError::AccessDenied, "Permission denied!"},          // access denied
      {16, 5, TFsError::AccessDenied, "Permission denied!"},         // current directory
      {32, 5, TFsError::AccessDenied, "Permission denied!"},         // sharing violation
      {33, 5, TFsError::AccessDenied, "Permission denied!"},         // lock violation
      {145, 5, TFsError::AccessDenied, "Permission denied!"},        // directory not empty
      {19, 19, TFsError::Other, "I/O Error number:19"},              // write protected
      {50, 15, TFsError::NoDevice, "Invalid device!"},               // not supported
      {55, 15, TFsError::NoDevice, "Invalid device!"},               // device gone
      {66, 15, TFsError::NoDevice, "Invalid device!"},               // bad device type
      {112, 112, TFsError::Other, "I/O Error number:112"},           // disk full: its own number
      {299, 19, TFsError::Other, "I/O Error number:19"},             // above 298
      {1920, 19, TFsError::Other, "I/O Error number:19"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Code);
    const TFsStatus Status = SystemErrorStatus(R.Code);
    EXPECT_EQ(R.Kind, Status.Kind);
    EXPECT_EQ(R.Number, Status.Code);
    EXPECT_EQ(R.Message, ErrorMessage(Status));
  }
  EXPECT_FALSE(SystemErrorStatus(0).Failed());
}

// A folder of its own under the temporary folder, removed with what it holds.
class TTempFolder {
public:
  explicit TTempFolder(const std::wstring& Leaf) {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    Path = std::wstring(Temp) + Leaf;
    CreateDirectoryW(Path.c_str(), nullptr);
  }
  ~TTempFolder() {
    for (const std::wstring& File : Files) DeleteFileW((Path + L"\\" + File).c_str());
    RemoveDirectoryW(Path.c_str());
  }
  void Add(const std::wstring& File) {
    CloseHandle(CreateFileW((Path + L"\\" + File).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Files.push_back(File);
  }
  std::wstring Path;
  std::vector<std::wstring> Files;
};

std::string Utf8(const std::wstring& Text) {
  std::string Result;
  AppendUtf16AsUtf8(Result, Text.data(), Text.size());
  return Result;
}

std::vector<std::string> Names(TDirListing& Dir) {
  std::vector<std::string> Result;
  TDirEntry Entry;
  TFsStatus Status;
  while (Dir.Next(Entry, Status)) Result.emplace_back(Entry.Name, Entry.NameLength);
  EXPECT_FALSE(Status.Failed());
  std::sort(Result.begin(), Result.end());
  return Result;
}

// The entry Name, as Dir lists it; false when it is not there.
bool FindEntry(TDirListing& Dir, std::string_view Name, TDirEntry& Entry) {
  TFsStatus Status;
  while (Dir.Next(Entry, Status))
    if (std::string_view(Entry.Name, Entry.NameLength) == Name) return true;
  return false;
}

// A directory opened again from its child, by its path, is the same one by
// identity, at a drive's root as below it.
TEST(Win32Listing, OpensItsParentAgainByItsPath) {
  TTempFolder Folder(L"kerv32-parent");
  CreateDirectoryW((Folder.Path + L"\\sub").c_str(), nullptr);
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Utf8(Folder.Path), Status);
  ASSERT_TRUE(Dir) << Status.Code;
  TDirEntry Entry;
  ASSERT_TRUE(FindEntry(*Dir, "sub", Entry));
  auto Sub = Dir->OpenChild(Entry, Status);
  ASSERT_TRUE(Sub) << Status.Code;
  auto Again = Sub->OpenParent(Status);
  ASSERT_TRUE(Again) << Status.Code;
  EXPECT_EQ(Dir->Identity(), Again->Identity());
  EXPECT_FALSE(Sub->Identity() == Dir->Identity());
  EXPECT_FALSE(Again->IsRoot());
  Sub.reset();
  Again.reset();
  Dir.reset();
  RemoveDirectoryW((Folder.Path + L"\\sub").c_str());

  // At a drive's root: the parent's path keeps its separator.
  auto Root = NativePlatform().OpenDir("C:\\", Status);
  ASSERT_TRUE(Root) << Status.Code;
  std::unique_ptr<TDirListing> Child;
  while (!Child && Root->Next(Entry, Status))
    if (Entry.IsDirectory && Entry.Name[0] != '.') Child = Root->OpenChild(Entry, Status);
  ASSERT_TRUE(Child) << Status.Code;
  auto RootAgain = Child->OpenParent(Status);
  ASSERT_TRUE(RootAgain) << Status.Code;
  EXPECT_EQ(Root->Identity(), RootAgain->Identity());
  EXPECT_TRUE(RootAgain->IsRoot());
}

// A top reached through a link is known by the path it is found at, and so
// are the directories below it: a parent opened again on the way back up
// is never reached through the link, which refusing links would refuse.
// Wine's Z:\proc\self\root is a link to the POSIX root; Windows has none.
TEST(Win32Listing, APathThroughALinkIsKeptAsFound) {
  if (GetFileAttributesW(L"Z:\\proc\\self\\root\\tmp") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "needs Wine's link to the POSIX root";
  const std::wstring Folder = L"Z:\\tmp\\kerv32-found-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(Folder.c_str(), nullptr);
  CreateDirectoryW((Folder + L"\\sub").c_str(), nullptr);
  TFsStatus Status;
  auto Top = NativePlatform().OpenDir("Z:\\proc\\self\\root" + Utf8(Folder.substr(2)) + "\\", Status);
  ASSERT_TRUE(Top) << Status.Code;
  TDirEntry Entry;
  ASSERT_TRUE(FindEntry(*Top, "sub", Entry));
  auto Sub = Top->OpenChild(Entry, Status);
  ASSERT_TRUE(Sub) << Status.Code;
  EXPECT_EQ("\\\\?\\" + Utf8(Folder), os::ListingPath(*Top));
  EXPECT_EQ("\\\\?\\" + Utf8(Folder) + "\\sub", os::ListingPath(*Sub));
  auto Again = Sub->OpenParent(Status);
  ASSERT_TRUE(Again) << Status.Code;
  EXPECT_EQ(Top->Identity(), Again->Identity());
  Sub.reset();
  Again.reset();
  Top.reset();
  RemoveDirectoryW((Folder + L"\\sub").c_str());
  RemoveDirectoryW(Folder.c_str());
}

// A directory that is something else by the time it is entered (a file, or
// another directory under its name, as Wine shows a link to one) is
// neither entered nor passed over: the run stops as at a directory gone.
TEST(Win32Listing, ADirectorySwappedSinceItWasListedIsNotFound) {
  struct Row { const char* What; bool File; };
  for (const Row& R : {Row{"a file", true}, Row{"another directory", false}}) {
    SCOPED_TRACE(R.What);
    TTempFolder Folder(L"kerv32-swapped");
    const std::wstring Sub = Folder.Path + L"\\sub";
    CreateDirectoryW(Sub.c_str(), nullptr);
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(Utf8(Folder.Path), Status);
    ASSERT_TRUE(Dir) << Status.Code;
    TDirEntry Entry;
    ASSERT_TRUE(FindEntry(*Dir, "sub", Entry));
    ASSERT_TRUE(Entry.IsDirectory);
    // Another directory made first, so that the new one cannot take the
    // file index of the one removed.
    CreateDirectoryW((Folder.Path + L"\\other").c_str(), nullptr);
    RemoveDirectoryW(Sub.c_str());
    MoveFileW((Folder.Path + L"\\other").c_str(), Sub.c_str());
    if (R.File) {
      RemoveDirectoryW(Sub.c_str());
      Folder.Add(L"sub");
    }
    EXPECT_FALSE(Dir->OpenChild(Entry, Status));
    EXPECT_EQ(TFsError::NotFound, Status.Kind);
    Dir.reset();
    RemoveDirectoryW(Sub.c_str());
  }
}

// A volume's root is known by what the directory opened is, however its
// path is spelled: a drive's root, its device form, its long form, a path
// that "..", a trailing dot or a link leads to it; never a directory below.
TEST(Win32Listing, KnowsARootWhateverItsSpelling) {
  struct Row { const char* Path; bool Root; };
  const Row Rows[] = {
      {"C:\\", true},
      {"c:\\windows\\..", true},
      {"C:\\windows.\\..\\", true},
      {"\\\\.\\C:\\", true},
      {"\\\\?\\C:\\", true},
      {"C:\\windows\\", false},
      {"\\\\.\\C:\\windows", false},
      // Wine's link to the POSIX root, and its drive Z: of it.
      {"Z:\\proc\\self\\root\\", true},
      {"Z:\\proc\\self\\root\\tmp\\..\\", true},
      {"Z:\\tmp\\", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Path);
    if (R.Path[0] == 'Z' && GetFileAttributesW(L"Z:\\proc\\self\\root\\tmp") == INVALID_FILE_ATTRIBUTES) continue;
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(R.Path, Status);
    ASSERT_TRUE(Dir) << Status.Code;
    EXPECT_EQ(R.Root, Dir->IsRoot());
  }
}

// A chain of directories, each holding a few files beside the next one.
class TChain {
public:
  explicit TChain(int Levels) : Top(L"\\\\?\\" + TempFolder() + L"kerv32-chain-" + std::to_wstring(GetCurrentProcessId())) {
    std::wstring Path = Top;
    for (int Level = 0; Level <= Levels; ++Level) {
      CreateDirectoryW(Path.c_str(), nullptr);
      Paths.push_back(Path);
      for (const wchar_t* File : {L"\\a.tmp", L"\\e.tmp", L"\\z.tmp"})
        CloseHandle(CreateFileW((Path + File).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      Path += L"\\d";
    }
  }
  ~TChain() {
    for (auto Path = Paths.rbegin(); Path != Paths.rend(); ++Path) {
      for (const wchar_t* File : {L"\\a.tmp", L"\\e.tmp", L"\\z.tmp"}) DeleteFileW((*Path + File).c_str());
      RemoveDirectoryW(Path->c_str());
    }
  }
  const std::wstring Top;

private:
  static std::wstring TempFolder() {
    wchar_t Temp[MAX_PATH];
    GetTempPathW(MAX_PATH, Temp);
    return Temp;
  }
  std::vector<std::wstring> Paths;
};

// Every ancestor stays open, however deep the walk goes, so that no parent
// is ever opened again by its path; and an ancestor keeps its handle and
// what it has still to give, never a whole listing's buffer (64 KiB each:
// 1.25 GiB at 20,000 levels). Wine makes each level of a deep path cost
// more than the last, so the chain is 100 levels deep, well past the 16
// open directories of a POSIX walk.
TEST(Win32Listing, KeepsEveryAncestorOpenInLittleMemory) {
  EXPECT_GE(NativePlatform().DirectoryHandleBudget(), 20000u);
  constexpr int Levels = 100;
  const TChain Chain(Levels);
  TFsStatus Status;
  std::vector<std::unique_ptr<TDirListing>> Open;
  Open.push_back(NativePlatform().OpenDir(Utf8(Chain.Top) + "\\", Status));
  ASSERT_TRUE(Open.back()) << Status.Code;
  for (TDirEntry Entry; FindEntry(*Open.back(), "d", Entry);) {
    Open.push_back(Open.back()->OpenChild(Entry, Status));
    ASSERT_TRUE(Open.back()) << Status.Code;
  }
  ASSERT_EQ(Levels + 1u, Open.size());
  // The ancestors, all but the directory listed last.
  std::size_t Held = 0, Most = 0;
  for (std::size_t Level = 0; Level + 1 < Open.size(); ++Level) {
    Held += os::ListingHeldBytes(*Open[Level]);
    Most = std::max(Most, os::ListingHeldBytes(*Open[Level]));
  }
  EXPECT_LT(Most, 2048u);
  EXPECT_LT(Held, 100u * 1024);
  Open.clear();

  // The walk over the native platform holds every level open: a listing
  // it closed to free a handle would be gone, whoever watched it.
  TWalk Walk(NativePlatform(), '\\');
  ASSERT_FALSE(Walk.Open(Utf8(Chain.Top) + "\\").Failed());
  std::vector<std::weak_ptr<TDirListing>> Listings = {Walk.Listing()};
  TDirEntry Entry;
  while (Walk.NextHere(Entry, Status)) {
    if (std::string_view(Entry.Name, Entry.NameLength) == "d") {
      bool Entered = false;
      ASSERT_FALSE(Walk.Enter(Entry, Entered).Failed());
      ASSERT_TRUE(Entered);
      Listings.push_back(Walk.Listing());
    }
  }
  ASSERT_FALSE(Status.Failed()) << Status.Code;
  EXPECT_EQ(Levels + 1u, Walk.Depth());
  EXPECT_EQ(Levels + 1, std::count_if(Listings.begin(), Listings.end(),
                                      [](const std::weak_ptr<TDirListing>& Listing) { return !Listing.expired(); }));
}

// A list file that another program holds open for writing is read all the
// same, with the sharing the runtime's fopen uses.
TEST(Win32Platform, ReadsAListThatAnotherProgramWrites) {
  TTempFolder Folder(L"kerv32-list");
  const std::wstring List = Folder.Path + L"\\keep.lst";
  const HANDLE Writer =
      CreateFileW(List.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, Writer);
  Folder.Files.push_back(L"keep.lst");
  DWORD Wrote = 0;
  WriteFile(Writer, "a.tmp b.tmp", 11, &Wrote, nullptr);
  TFsStatus Status;
  auto Input = NativePlatform().OpenInput(Utf8(List), Status);
  ASSERT_TRUE(Input) << Status.Code;
  char Buffer[64];
  const long Got = Input->Read(Buffer, sizeof Buffer, Status);
  EXPECT_EQ("a.tmp b.tmp", std::string(Buffer, Got > 0 ? static_cast<std::size_t>(Got) : 0));
  Input.reset();
  CloseHandle(Writer);
}

// The current directory is swept by its own name, even where the ANSI code
// page cannot spell it: as "&" and "!" make the base spec of it, with a
// separator added and upper-cased.
TEST(Win32Platform, SweepsACurrentDirectoryTheCodePageCannotSpell) {
  TTempFolder Folder(L"kerv32-\u03a9\u4e2d");
  Folder.Add(L"a.tmp");
  wchar_t Before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, Before);
  ASSERT_TRUE(SetCurrentDirectoryW(Folder.Path.c_str()));
  std::string Current;
  EXPECT_FALSE(NativePlatform().CurrentDirectory(Current).Failed());
  for (const std::string& Base : {Current + "\\", UpperCased(Current) + "\\"}) {
    SCOPED_TRACE(Base);
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(Base, Status);
    ASSERT_TRUE(Dir) << Status.Code;
    EXPECT_EQ((std::vector<std::string>{".", "..", "a.tmp"}), Names(*Dir));
  }
  SetCurrentDirectoryW(Before);
}

// A drive's root, and a directory in the device form \\.\C:\..., are
// listed as they are.
TEST(Win32Platform, ListsDriveRootsAndDevicePaths) {
  TTempFolder Folder(L"kerv32-device");
  Folder.Add(L"a.tmp");
  TFsStatus Status;
  auto Root = NativePlatform().OpenDir("C:\\", Status);
  ASSERT_TRUE(Root) << Status.Code;
  EXPECT_TRUE(Root->IsRoot());
  const std::vector<std::string> InRoot = Names(*Root);
  EXPECT_NE(InRoot.end(), std::find(InRoot.begin(), InRoot.end(), "windows"));
  auto Device = NativePlatform().OpenDir("\\\\.\\" + Utf8(Folder.Path) + "\\", Status);
  ASSERT_TRUE(Device) << Status.Code;
  EXPECT_FALSE(Device->IsRoot());
  EXPECT_EQ((std::vector<std::string>{".", "..", "a.tmp"}), Names(*Device));
}

// A file that another program holds open with delete sharing: removed
// through its listing, it leaves the listing at once where the file system
// takes POSIX semantics, and only when the other handle closes elsewhere
// (Wine, FAT, Windows before 10), where the classic disposition is used.
TEST(Win32Platform, RemovesAFileThatAnotherProgramHoldsOpen) {
  TTempFolder Folder(L"kerv32-held");
  Folder.Add(L"held.tmp");
  Folder.Add(L"probe.tmp");
  const DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Whether POSIX semantics are to be had here, asked of another file.
  const HANDLE Probe = CreateFileW((Folder.Path + L"\\probe.tmp").c_str(), DELETE, Sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, Probe);
  DWORD Flags = 0x3;  // FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
  const bool Posix = SetFileInformationByHandle(Probe, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &Flags, sizeof Flags);
  CloseHandle(Probe);
  DeleteFileW((Folder.Path + L"\\probe.tmp").c_str());

  const HANDLE Holder =
      CreateFileW((Folder.Path + L"\\held.tmp").c_str(), GENERIC_READ, Sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, Holder);
  const auto Listed = [&] {
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(Utf8(Folder.Path), Status);
    EXPECT_TRUE(Dir) << Status.Code;
    return Dir ? Names(*Dir) : std::vector<std::string>{};
  };
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Utf8(Folder.Path), Status);
  ASSERT_TRUE(Dir) << Status.Code;
  TDirEntry Held;
  ASSERT_TRUE(FindEntry(*Dir, "held.tmp", Held));
  EXPECT_FALSE(Dir->RemoveChild(Held).Failed());
  Dir.reset();
  EXPECT_EQ(Posix ? (std::vector<std::string>{".", ".."}) : (std::vector<std::string>{".", "..", "held.tmp"}), Listed());
  CloseHandle(Holder);
  EXPECT_EQ((std::vector<std::string>{".", ".."}), Listed());
}

// A file's age as the listing gives it, and as the file itself, asked
// through a handle, gives it at its removal: a file written since it was
// listed stays. The zone answers from the first moment kept to the last.
TEST(Win32Platform, AsksTheFileItselfForItsAge) {
  TTempFolder Folder(L"kerv32-age");
  Folder.Add(L"a.tmp");
  const std::wstring Path = Folder.Path + L"\\a.tmp";
  const auto SetWritten = [&](std::int64_t Seconds) {
    const auto Ticks = static_cast<std::uint64_t>(Seconds + 11644473600) * 10000000;
    const FILETIME Time{static_cast<DWORD>(Ticks), static_cast<DWORD>(Ticks >> 32)};
    const HANDLE File = CreateFileW(Path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_TRUE(SetFileTime(File, nullptr, nullptr, &Time));
    CloseHandle(File);
  };
  constexpr std::int64_t Old = 1704067200;  // 2024-01-01T00:00:00Z
  SetWritten(Old);
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Utf8(Folder.Path), Status);
  ASSERT_TRUE(Dir) << Status.Code;
  TDirEntry Entry;
  ASSERT_TRUE(FindEntry(*Dir, "a.tmp", Entry));
  TFileInfo Info;
  ASSERT_FALSE(Dir->InspectChild(Entry, Info).Failed());
  EXPECT_TRUE(Info.WriteTimeKnown);
  EXPECT_EQ((TMoment{Old, 0}), Info.WriteTime);
  bool IsOld = true;
  EXPECT_FALSE(Dir->AskWrittenBefore(Entry, {Old, 0}, IsOld).Failed());
  EXPECT_FALSE(IsOld);
  EXPECT_FALSE(Dir->AskWrittenBefore(Entry, {Old + 1, 0}, IsOld).Failed());
  EXPECT_TRUE(IsOld);

  SetWritten(Old + 3600);  // written since it was listed
  EXPECT_FALSE(Dir->RemoveChildWrittenBefore(Entry, {Old + 1, 0}, IsOld).Failed());
  EXPECT_FALSE(IsOld);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Path.c_str()));
  EXPECT_FALSE(Dir->RemoveChildWrittenBefore(Entry, {Old + 3601, 0}, IsOld).Failed());
  EXPECT_TRUE(IsOld);
  Dir.reset();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Path.c_str()));

  std::int32_t Offset = 0;
  EXPECT_TRUE(NativePlatform().UtcOffset(-11644473600, Offset));
  EXPECT_TRUE(NativePlatform().UtcOffset(253402300799 - 86400, Offset));
  EXPECT_LT(std::llabs(NativePlatform().Now() - static_cast<std::int64_t>(std::time(nullptr))), 5);
}

// The file behind standard output is known as such, by volume and file
// index, as the listing's record tells it; its neighbours are not. The test runs itself again, with standard output
// in a folder of its own, since the platform takes that file at start-up.
TEST(Win32Platform, KnowsTheFileThatHoldsItsOutput) {
  if (const char* Child = std::getenv("KERV32_OUTPUT_FOLDER")) {
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(Child, Status);
    ASSERT_TRUE(Dir) << Status.Code;
    TFileInfo Info;
    std::vector<std::string> Output;
    TDirEntry Entry;
    while (Dir->Next(Entry, Status)) {
      if (Entry.IsDirectory) continue;
      ASSERT_FALSE(Dir->InspectChild(Entry, Info).Failed()) << Entry.Name;
      if (Info.IsOutput) Output.emplace_back(Entry.Name);
    }
    EXPECT_EQ((std::vector<std::string>{"out.txt"}), Output);
    return;
  }
  TTempFolder Folder(L"kerv32-output");
  Folder.Add(L"other.txt");
  Folder.Add(L"out.txt");
  SECURITY_ATTRIBUTES Inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE Out = CreateFileW((Folder.Path + L"\\out.txt").c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Inherited, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, Out);
  wchar_t Self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, Self, MAX_PATH), 0u);
  std::wstring Command = L"\"" + std::wstring(Self) + L"\" --gtest_filter=Win32Platform.KnowsTheFileThatHoldsItsOutput";
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdOutput = Startup.hStdError = Out;
  PROCESS_INFORMATION Process{};
  SetEnvironmentVariableW(L"KERV32_OUTPUT_FOLDER", Folder.Path.c_str());
  const BOOL Started = CreateProcessW(Self, Command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Startup, &Process);
  SetEnvironmentVariableW(L"KERV32_OUTPUT_FOLDER", nullptr);
  CloseHandle(Out);
  ASSERT_TRUE(Started);
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 1;
  GetExitCodeProcess(Process.hProcess, &Status);
  CloseHandle(Process.hProcess);
  CloseHandle(Process.hThread);
  EXPECT_EQ(0u, Status) << "the run with its output in the folder failed: see "
                        << Utf8(Folder.Path) << "\\out.txt, kept";
  if (Status != 0) Folder.Files.pop_back();
}

// Names fold as the file system compares them: every letter that has a
// one-unit upper case, in any alphabet; what has none, and bytes that are
// part of no character, stay as they are.
TEST(Win32Platform, FoldsNamesAsTheFileSystem) {
  struct Row { const char* Name; const char* Folded; };
  const Row Rows[] = {
      {"abc.tmp", "ABC.TMP"},                                            // ASCII
      {"caf\xc3\xa9.tmp", "CAF\xc3\x89.TMP"},                            // e acute
      {"\xcf\x89mega", "\xce\xa9MEGA"},                                  // omega
      {"\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb", "\xd0\xa4\xd0\x90\xd0\x99\xd0\x9b"},  // Cyrillic
      {"\xef\xbd\x81", "\xef\xbc\xa1"},                                  // full-width a
      {"\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},  // katakana: no case
      {"stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},                          // sharp s: no one-unit upper case
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8"},                          // beyond U+FFFF: unit by unit, unchanged
      {"\xed\xa0\x80x", "\xed\xa0\x80X"},                                // an unpaired surrogate, kept
      {"a\xff\xc3z", "A\xff\xc3Z"},                                      // no characters: kept
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    std::string Name = R.Name;
    FoldNameAsTheFileSystem(Name);
    EXPECT_EQ(R.Folded, Name);
  }
}
// A console is given UTF-16 through its wide call, each newline as CR LF:
// every character of a name shows as itself, whatever the code pages.
TEST(Win32Platform, ConsoleTextIsUtf16) {
  struct Row { const char* Text; std::wstring Units; };
  const Row Rows[] = {
      {"File \xce\xa9mega.tmp deleted!\n", L"File \u03a9mega.tmp deleted!\r\n"},
      {"Delete file caf\xc3\xa9.tmp ? [Yes/No/X/Quit] ", L"Delete file caf\u00e9.tmp ? [Yes/No/X/Quit] "},
      {"\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\\\n\n", L"\u30c6\u30b9\u30c8\\\r\n\r\n"},  // no byte of it is a separator
      {"\xf0\x9f\x98\x80", std::wstring{wchar_t(0xd83d), wchar_t(0xde00)}},                // a surrogate pair
      {"\xed\xb0\x80.tmp", std::wstring{wchar_t(0xdc00)} + L".tmp"},                     // an unpaired surrogate, kept
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Text);
    EXPECT_EQ(R.Units, ConsoleText(R.Text));
  }
}

// A list file that is neither marked nor UTF-8 is read in the system's ANSI
// code page: rows for the code pages the tests run with (1252, and 932 when
// the script starts Wine in a Japanese locale and says so in
// KERV32_EXPECT_ACP). A double-byte character whose second byte is a
// backslash stays one character.
TEST(Win32Platform, LegacyListTextIsReadInTheAnsiCodePage) {
  if (const char* Expected = std::getenv("KERV32_EXPECT_ACP")) {
    ASSERT_EQ(std::strtoul(Expected, nullptr, 10), GetACP()) << "Wine's locale did not take";
  }
  struct Row { UINT CodePage; const char* Text; const char* Utf8; };
  const Row Rows[] = {
      {1252, "caf\xe9.tmp\r\n\x80", "caf\xc3\xa9.tmp\r\n\xe2\x82\xac"},
      {932, "\x83\x65\x83\x58\x83\x67.tmp", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.tmp"},
      {932, "\x95\x5c.txt", "\xe8\xa1\xa8.txt"},
  };
  int Ran = 0;
  for (const Row& R : Rows) {
    if (R.CodePage != GetACP()) continue;
    SCOPED_TRACE(R.Text);
    EXPECT_EQ(R.Utf8, NativePlatform().LegacyTextToUtf8(R.Text));
    ++Ran;
  }
  if (Ran == 0) GTEST_SKIP() << "no row for code page " << GetACP();
}

}  // namespace
}  // namespace kerv
