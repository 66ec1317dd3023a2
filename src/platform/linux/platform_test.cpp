#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

#include "platform/linux/linux.h"
#include "platform/linux/output_state.h"
#include "sweep/sweep.h"
#include "child.h"
#include "temp_tree.h"

namespace kerv {
namespace {

using testing::TTempTree;

struct TListed {
  std::string Name;
  bool IsDirectory;
  bool operator<(const TListed& Other) const { return Name < Other.Name; }
  bool operator==(const TListed& Other) const { return Name == Other.Name && IsDirectory == Other.IsDirectory; }
};

std::vector<TListed> ListAll(TDirListing& Dir) {
  std::vector<TListed> Entries;
  TDirEntry Entry;
  TFsStatus Status;
  while (Dir.Next(Entry, Status)) Entries.push_back({std::string(Entry.Name, Entry.NameLength), Entry.IsDirectory});
  EXPECT_FALSE(Status.Failed());
  std::sort(Entries.begin(), Entries.end());
  return Entries;
}

// An entry as the Linux listing needs it to act on a child: its name alone.
TDirEntry Named(const char* Name) {
  TDirEntry Entry;
  Entry.Name = Name;
  Entry.NameLength = std::strlen(Name);
  return Entry;
}

TEST(PosixListing, TellsDirectoriesFromEverythingElse) {
  TTempTree Tree;
  Tree.File("file", 3);
  Tree.File(".hidden");
  Tree.Dir("dir");
  Tree.Link("link-to-dir", Tree.Root() + "/dir");
  Tree.Link("dangling", "/nonexistent");
  ASSERT_EQ(0, ::mkfifo((Tree / "fifo").c_str(), 0644));
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Tree.Root(), Status);
  ASSERT_TRUE(Dir);
  const std::vector<TListed> Expected = {{".", true}, {"..", true},         {".hidden", false}, {"dangling", false},
                                         {"dir", true}, {"fifo", false},    {"file", false},    {"link-to-dir", false}};
  EXPECT_EQ(Expected, ListAll(*Dir));
}

TEST(PosixListing, InspectsAndRemovesWithoutFollowingLinks) {
  TTempTree Tree;
  // A read-only target: the link is inspected itself, never what it names.
  Tree.File("outside/target", 100, 0444);
  Tree.File("in/big", 70000);
  Tree.File("in/ro", 5, 0444);
  Tree.Link("in/link", Tree / "outside/target");
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Tree / "in", Status);
  ASSERT_TRUE(Dir);

  TFileInfo Info;
  EXPECT_FALSE(Dir->InspectChild(Named("big"), Info).Failed());
  EXPECT_EQ(70000u, Info.Size);
  EXPECT_FALSE(Info.ReadOnly);
  EXPECT_FALSE(Dir->InspectChild(Named("ro"), Info).Failed());
  EXPECT_TRUE(Info.ReadOnly);
  EXPECT_FALSE(Dir->InspectChild(Named("link"), Info).Failed());
  EXPECT_FALSE(Info.ReadOnly);  // a link's own mode grants everything
  EXPECT_EQ((Tree / "outside/target").size(), Info.Size);  // the link's size: its target's path
  EXPECT_EQ(TFsError::NotFound, Dir->InspectChild(Named("missing"), Info).Kind);

  EXPECT_FALSE(Dir->RemoveChild(Named("link")).Failed());
  EXPECT_FALSE(Tree.Exists("in/link"));
  EXPECT_TRUE(Tree.Exists("outside/target"));
  EXPECT_EQ(TFsError::NotFound, Dir->RemoveChild(Named("link")).Kind);
}

// A link or a file where a directory was listed (swapped since) is never
// followed or entered: the run stops there as at a directory that is gone.
TEST(PosixListing, NeverEntersALink) {
  TTempTree Tree;
  Tree.File("outside/x");
  Tree.Link("in/link", Tree / "outside");
  Tree.File("in/file");
  TFsStatus Opened;
  auto Dir = NativePlatform().OpenDir(Tree / "in", Opened);
  ASSERT_TRUE(Dir);
  for (const char* Name : {"link", "file", "missing"}) {
    SCOPED_TRACE(Name);
    TFsStatus Status;
    EXPECT_EQ(nullptr, Dir->OpenChild(Named(Name), Status));
    EXPECT_EQ(TFsError::NotFound, Status.Kind);
  }
}

// A directory opened again from its child is the same one, by identity;
// once the child has moved, its ".." is another directory, which the walk
// then refuses.
TEST(PosixListing, OpensItsParentAgainThroughAChild) {
  TTempTree Tree;
  Tree.Dir("a/sub");
  Tree.Dir("b");
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Tree / "a", Status);
  ASSERT_TRUE(Dir);
  auto Sub = Dir->OpenChild(Named("sub"), Status);
  ASSERT_TRUE(Sub);
  auto Again = Sub->OpenParent(Status);
  ASSERT_TRUE(Again) << Status.Code;
  EXPECT_EQ(Dir->Identity(), Again->Identity());
  EXPECT_FALSE(Sub->Identity() == Dir->Identity());
  ASSERT_EQ(0, ::rename((Tree / "a/sub").c_str(), (Tree / "b/sub").c_str()));
  Again = Sub->OpenParent(Status);
  ASSERT_TRUE(Again) << Status.Code;
  EXPECT_FALSE(Again->Identity() == Dir->Identity());
  EXPECT_EQ(NativePlatform().OpenDir(Tree / "b", Status)->Identity(), Again->Identity());
}

TEST(PosixPlatform, OpensPathsLongerThanThePathLimit) {
  TTempTree Tree;
  const std::string Component(200, 'd');
  std::string Relative;
  for (int I = 0; I < 30; ++I) Relative += Component + "/";
  // Make the chain a step at a time, each directory in the one before it: no
  // single call may see the whole path, and the process stays where it is.
  os::TFd Parent(::open(Tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(Parent);
  for (int I = 0; I < 30; ++I) {
    ASSERT_EQ(0, ::mkdirat(Parent.Get(), Component.c_str(), 0755));
    Parent.Reset(::openat(Parent.Get(), Component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(Parent);
  }
  Parent.Reset();
  TFsStatus Status;
  auto Dir = NativePlatform().OpenDir(Tree / Relative, Status);
  ASSERT_TRUE(Dir) << static_cast<int>(Status.Kind);
  EXPECT_EQ(2u, ListAll(*Dir).size());
  EXPECT_EQ(nullptr, NativePlatform().OpenDir(Tree / Relative + "missing/", Status));
  EXPECT_EQ(TFsError::NotFound, Status.Kind);
}

TEST(PosixPlatform, FailuresByMeaning) {
  TTempTree Tree;
  Tree.File("file");
  TFsStatus Status;
  EXPECT_EQ(nullptr, NativePlatform().OpenDir(Tree / "missing/", Status));
  EXPECT_EQ(TFsError::NotFound, Status.Kind);
  EXPECT_EQ(nullptr, NativePlatform().OpenDir(Tree / "file/", Status));
  EXPECT_EQ(TFsError::NotFound, Status.Kind);  // not a directory
}

// The root is known by what it is, not by how its path is spelt. Only
// opened: nothing here lists or removes anything.
TEST(PosixListing, KnowsTheRoot) {
  TTempTree Tree;
  Tree.Dir("sub");
  struct Row { std::string Path; bool Root; };
  const Row Rows[] = {{"/", true}, {"//", true}, {"/tmp/..", true}, {"/.", true},
                      {"/tmp", false}, {Tree.Root(), false}, {Tree / "sub/..", false}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Path);
    TFsStatus Status;
    auto Dir = NativePlatform().OpenDir(R.Path, Status);
    ASSERT_TRUE(Dir);
    EXPECT_EQ(R.Root, Dir->IsRoot());
  }
}

// Each error number the system may give, what it means, and the one message
// the user sees for it (the numbers are Linux's).
TEST(PosixErrors, MeaningAndMessage) {
  struct Row { int Code; TFsError Kind; const char* Message; };
  const Row Rows[] = {
      {ENOENT, TFsError::NotFound, "Invalid path or filename!"},
      {ENOTDIR, TFsError::NotFound, "Invalid path or filename!"},
      {ENAMETOOLONG, TFsError::NotFound, "Invalid path or filename!"},  // no file has such a name
      {ELOOP, TFsError::NotFound, "Invalid path or filename!"},
      {EACCES, TFsError::AccessDenied, "Permission denied!"},
      {EPERM, TFsError::AccessDenied, "Permission denied!"},
      {EROFS, TFsError::AccessDenied, "Permission denied!"},
      {ENODEV, TFsError::NoDevice, "Invalid device!"},
      {ENXIO, TFsError::NoDevice, "Invalid device!"},
      {EBUSY, TFsError::Busy, "Attempted to remove current directory"},
      {EISDIR, TFsError::AccessDenied, "Permission denied!"},  // a file that became a directory
      // No descriptor left: the walk closes an ancestor and tries again.
      {EMFILE, TFsError::NoHandles, "I/O Error number:24"},
      {ENFILE, TFsError::NoHandles, "I/O Error number:23"},
      // Everything else by its own number: 5 is an I/O error here, not
      // "access denied" as in the old runtime's table.
      {EIO, TFsError::Other, "I/O Error number:5"},
      {ENOSPC, TFsError::Other, "I/O Error number:28"},
      {EFBIG, TFsError::Other, "I/O Error number:27"},
      {EDQUOT, TFsError::Other, "I/O Error number:122"},
      {EPIPE, TFsError::Other, "I/O Error number:32"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Code);
    const TFsStatus Status = SystemErrorStatus(R.Code);
    EXPECT_EQ(R.Kind, Status.Kind);
    EXPECT_EQ(R.Code, Status.Code);
    EXPECT_EQ(R.Message, ErrorMessage(Status));
  }
  EXPECT_FALSE(SystemErrorStatus(0).Failed());
}

// The walk's budget leaves room for what is open, counted at any limit, not
// assumed: a program started with most of its descriptors taken (a shell's
// "ulimit -n 200" with 186 inherited) gets the few that are left, and four
// more stay free (a list file, the terminal, a parent taken back). Each row
// in a child process that holds Open descriptors under Limit.
TEST(PosixPlatform, HandleBudgetFitsWhatIsOpenAtAnyLimit) {
  struct Row { rlim_t Limit; int Open; int Budget; };
  const Row Rows[] = {{200, 189, 7}, {1024, 189, 16}, {129, 120, 5}, {64, 3, 16}, {16, 11, 2}, {16, 3, 9}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::to_string(R.Limit) + " with " + std::to_string(R.Open) + " open");
    const pid_t Child = ::fork();
    if (Child == 0) {
      for (int Fd = 3; Fd < 4096; ++Fd) ::close(Fd);
      const rlimit Limit{R.Limit, R.Limit};
      if (::setrlimit(RLIMIT_NOFILE, &Limit) != 0) ::_exit(100);
      for (int Fd = 3; Fd < R.Open; ++Fd)
        if (::open("/dev/null", O_RDONLY) < 0) ::_exit(101);
      ::_exit(static_cast<int>(NativePlatform().DirectoryHandleBudget()));
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(R.Budget, WEXITSTATUS(Status));
  }
}

// Standard error on the output file itself ("> out 2>&1"): text written
// there moves the place of the next line, and the room check counts it
// (under a file-size limit of 4,096 bytes); it is the run's own text, not
// another writer's, so the file is not taken for one shared with another
// run, and the room reserved is given back at the end (without a limit,
// where a buffer's worth is reserved). In a child process, whose standard
// output and error are the file.
TEST(PosixOutput, TextOnStandardErrorCountsInTheRoomCheck) {
  for (const bool Limited : {true, false}) {
    SCOPED_TRACE(Limited ? "a limit of 4,096 bytes" : "no limit");
    TTempTree Tree;
    const std::string Out = Tree / "out";
    const pid_t Child = ::fork();
    if (Child == 0) {
      const int Fd = ::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(Fd, 1);
      ::dup2(Fd, 2);
      if (Limited) {
        const rlimit Limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        ::signal(SIGXFSZ, SIG_IGN);
      }
      os::SetUpOutput();
      const std::string Line(99, 'o');
      int Failed = os::ReserveOut(100) != 0;
      Failed |= !os::WriteOut(Line + "\n");
      os::WriteErr(std::string(2999, 'e') + "\n");
      // 3,100 bytes are in the file: 1,000 more would pass the limit.
      Failed |= os::ReserveOut(1000) != (Limited ? EFBIG : 0);
      Failed |= os::ReserveOut(900) != 0;
      Failed |= !os::WriteOut(Line + "\n");
      os::RestoreSignalHandlers();  // as at the end of a run
      ::_exit(Failed);
    }
    const bool InTime = testing::EndsBy(Child, std::chrono::steady_clock::now() + testing::RunDeadline);
    if (!InTime) ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(InTime) << "the child was still running at its deadline";
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(0, WEXITSTATUS(Status));
    struct stat St;
    ASSERT_EQ(0, ::stat(Out.c_str(), &St));
    EXPECT_EQ(3200, St.st_size);
    EXPECT_LE(St.st_blocks * 512, 4096) << "reserved room left past the end";
  }
}

// Descriptors this process has open now.
int OpenDescriptors() {
  int Count = 0;
  if (DIR* Dir = ::opendir("/proc/self/fd")) {
    while (const dirent* Entry = ::readdir(Dir)) Count += Entry->d_name[0] != '.';
    ::closedir(Dir);
  }
  return Count - 1;  // the listing's own
}

// What an ending writes before a second signal may end the process: what a
// pipe takes without waiting, in whole lines, and nothing that would wait,
// whoever else fills the pipe. Each row in a child process whose standard
// output is a pipe of four pages, its first line written and then Fill
// bytes by another writer, and 60 lines of 100 bytes held; the child must
// end well before its deadline, having kept no descriptor.
TEST(PosixOutput, WhatGoesWithoutWaiting) {
  struct Row { const char* What; bool Named; int Fill; bool ReaderGone; int Least, Most; };
  constexpr int Held = 6000, Page = 4096, Pipe = 4 * Page, First = 100, NoSmallPipe = 77;
  const Row Rows[] = {{"room for all", false, 0, false, Held, Held},
                      {"full", false, Pipe - First, false, 0, 0},
                      {"a page free", false, Pipe - First - Page - 96, false, 100, Held - 100},
                      {"its reader gone", false, 0, true, 0, 0},
                      {"a named pipe with room for all", true, 0, false, Held, Held},
                      {"a named pipe, full", true, Pipe - First, false, 0, 0}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const std::string Fifo = Tree / "fifo";
    const pid_t Child = ::fork();
    if (Child == 0) {
      // Held lines stay held: no batch timer.
      sigset_t Alarm;
      sigemptyset(&Alarm);
      sigaddset(&Alarm, SIGALRM);
      ::sigprocmask(SIG_BLOCK, &Alarm, nullptr);
      ::signal(SIGPIPE, SIG_IGN);
      // Both ends in this process alone, so that closing its reading end
      // leaves the pipe without a reader.
      int Ends[2];
      if (R.Named) {
        if (::mkfifo(Fifo.c_str(), 0600) != 0) ::_exit(20);
        Ends[0] = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
        Ends[1] = ::open(Fifo.c_str(), O_WRONLY);
      } else if (::pipe(Ends) != 0) {
        ::_exit(20);
      }
      if (Ends[0] < 0 || Ends[1] < 0) ::_exit(20);
      if (::fcntl(Ends[1], F_SETPIPE_SZ, Pipe) != Pipe) ::_exit(NoSmallPipe);
      ::dup2(Ends[1], 1);
      ::close(Ends[1]);
      os::SetUpOutput();
      if (!os::WriteOut(std::string(First - 1, 'f') + "\n")) ::_exit(10);
      const std::string Filler(static_cast<std::size_t>(R.Fill), 'x');
      if (R.Fill && ::write(1, Filler.data(), Filler.size()) != R.Fill) ::_exit(11);
      if (R.ReaderGone) ::close(Ends[0]);
      for (int I = 0; I < Held / 100; ++I)
        if (!os::WriteOut(std::string(99, static_cast<char>('a' + I % 26)) + "\n")) ::_exit(12);
      if (static_cast<int>(os::out::OutLength) != Held) ::_exit(13);
      const int Before = OpenDescriptors();
      os::out::FlushWhatGoesNow();
      const int Went = Held - static_cast<int>(os::out::OutLength.load());
      if (OpenDescriptors() != Before) ::_exit(14);
      if (os::out::OutErrno != 0) ::_exit(15);
      if (Went < R.Least || Went > R.Most) ::_exit(16);
      // The rest starts at a line's start: the line after the last one gone.
      if (Went < Held && os::out::OutBuffer[0] != static_cast<char>('a' + (Went / 100) % 26)) ::_exit(17);
      ::_exit(Went % 100 == 0 ? 0 : 18);
    }
    const bool InTime = testing::EndsBy(Child, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!InTime) ::kill(Child, SIGKILL);
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    ASSERT_TRUE(InTime) << "it waited";
    ASSERT_TRUE(WIFEXITED(Status));
    if (WEXITSTATUS(Status) == NoSmallPipe) GTEST_SKIP() << "no pipe of four pages of 4 KiB here";
    // 10 to 13: the run could not be set up; 14: a descriptor kept; 15: an
    // error recorded; 16: more or less than the room took; 17, 18: a line cut.
    EXPECT_EQ(0, WEXITSTATUS(Status));
  }
}

}  // namespace
}  // namespace kerv
