// The lines are the user's only record of what is gone: whatever stops a run
// (a file-size limit, a full disk, signals), the files gone are exactly the
// files the lines name, and an output file holds exactly the bytes written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>

#include "build_kind.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Names = std::set<std::string>;

// Count files named t/f<N>.tmp, each with a line some 45 bytes long.
Names MakeFiles(TTempTree& Tree, int Count) {
  Names All;
  for (int I = 0; I < Count; ++I) {
    const std::string Name = "t/f" + std::to_string(I) + ".tmp";
    Tree.File(Name);
    All.insert(Name);
  }
  return All;
}

Names Gone(const TTempTree& Tree, Names All) {
  for (const std::string& Left : Tree.Files()) All.erase(Left);
  return All;
}

Names Remaining(const TTempTree& Tree, const Names& All) {
  Names Result;
  for (const std::string& Left : Tree.Files())
    if (All.count(Left)) Result.insert(Left);
  return Result;
}

// The files that the "deleted!" lines of Out name, relative to the tree.
Names Reported(const TTempTree& Tree, const std::string& Out) {
  Names Result;
  const std::string Head = "File " + Tree.Root() + "/", Tail = " deleted!";
  std::istringstream Lines(Out);
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.rfind(Head, 0) == 0 && Line.size() > Head.size() + Tail.size() &&
        Line.compare(Line.size() - Tail.size(), Tail.size(), Tail) == 0)
      Result.insert(Line.substr(Head.size(), Line.size() - Head.size() - Tail.size()));
  return Result;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Fills a file system with a file of Bytes.
void Fill(const std::string& Path, long Bytes) {
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT, 0644);
  const std::string Block(4096, 'f');
  for (long Done = 0; Done < Bytes; Done += 4096)
    if (::write(Fd, Block.data(), Block.size()) != 4096) break;
  ::close(Fd);
}

// Another program's writer: numbered records of 20 bytes, each appended by
// one write to a file of its own opening (O_APPEND), from a thread, until it
// is stopped or a write fails.
class TAppender {
public:
  static constexpr std::size_t RecordSize = 20;

  explicit TAppender(const std::string& Path) : Path(Path), Fd(::open(Path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  ~TAppender() {
    Stop();
    ::close(Fd);
  }

  // Appends Count records now.
  void Write(std::size_t Count) {
    for (std::size_t I = 0; I < Count; ++I) Append();
  }
  // Appends records until Stop, from now or from the moment the file is no
  // longer empty.
  void Start(bool AfterFirstByte = false) {
    Worker = std::thread([this, AfterFirstByte] {
      struct stat St;
      while (AfterFirstByte && !Stopping && ::stat(Path.c_str(), &St) == 0 && St.st_size == 0) std::this_thread::yield();
      while (!Stopping && Append()) {
      }
    });
  }
  // Stops; the records written.
  std::size_t Stop() {
    Stopping = true;
    if (Worker.joinable()) Worker.join();
    return Written;
  }

  static bool IsRecord(const std::string& Line, std::size_t& Number) {
    if (Line.size() != RecordSize - 1 || Line.compare(0, 7, "record ") != 0) return false;
    Number = std::stoul(Line.substr(7));
    return true;
  }

private:
  bool Append() {
    char Record[RecordSize + 1];
    std::snprintf(Record, sizeof Record, "record %012zu\n", Written);
    if (::write(Fd, Record, RecordSize) != static_cast<ssize_t>(RecordSize)) return false;
    ++Written;
    return true;
  }

  std::string Path;
  int Fd;
  std::thread Worker;
  std::atomic<bool> Stopping = false;
  std::size_t Written = 0;
};

// No room is left reserved past the end of the file: it takes no more
// blocks than its bytes need.
bool HoldsOnlyItsBytes(const std::string& Path) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0) return false;
  const long long Rounded = (static_cast<long long>(St.st_size) + 4095) / 4096 * 4096;
  return static_cast<long long>(St.st_blocks) * 512 <= Rounded;
}

std::string IncompleteSummary(std::size_t Files) {
  char Count[16];
  std::snprintf(Count, sizeof Count, "%6zu", Files);
  return std::string("\nAction incomplete!\n\nTotal deleted : ") + Count + " files        0 bytes\n";
}

// A file-size limit stops the run before the deletion whose line would not
// fit, whether SIGXFSZ is ignored or would kill the process, and whether the
// output is written from the start or appended to what the file holds.
TEST(Record, FileSizeLimitStopsBeforeTheNextDeletion) {
  struct Row { const char* What; bool Append; bool IgnoreSignal; };
  const Row Rows[] = {{"from the start, SIGXFSZ ignored", false, true},
                      {"appended, SIGXFSZ as it comes", true, false}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 3000);
    const std::string OutPath = Tree / "out";
    const std::string Before = R.Append ? std::string(1000, 'x') + "\n" : "";
    std::ofstream(OutPath) << Before;
    TRunOptions Options;
    Options.OutFile = OutPath;
    Options.AppendOut = R.Append;
    Options.FileSizeLimit = 4096;
    Options.IgnoreFileSizeSignal = R.IgnoreSignal;
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
    EXPECT_EQ(1, Run.Status);
    EXPECT_EQ("I/O Error number:27\n", Run.Err);  // EFBIG
    const std::string Out = ReadFile(OutPath);
    ASSERT_EQ(Before, Out.substr(0, Before.size()));
    const Names GoneNow = Gone(Tree, All);
    EXPECT_EQ(GoneNow, Reported(Tree, Out));
    EXPECT_GT(GoneNow.size(), 50u);
    EXPECT_LT(GoneNow.size(), All.size());
    // The summary was kept room for: it closes the file whole.
    const std::string Summary = IncompleteSummary(GoneNow.size());
    ASSERT_GE(Out.size(), Summary.size());
    EXPECT_EQ(Summary, Out.substr(Out.size() - Summary.size()));
    EXPECT_LE(Out.size(), 4096u);
    EXPECT_TRUE(HoldsOnlyItsBytes(OutPath));
  }
}

// The output file on a file system of its own, in a mount namespace of the
// test's own (root only): a tmpfs that fills up, and a ramfs, which takes no
// reservation, so that each line is written before the next deletion.
TEST(Record, FullDiskStopsBeforeTheNextDeletion) {
  struct Row { const char* What; const char* Type; const char* Data; long FillBytes; long SizeLimit; const char* Err; };
  const Row Rows[] = {
      {"tmpfs with 12 KiB free", "tmpfs", "size=256k", 256 * 1024 - 12 * 1024, 0, "I/O Error number:28\n"},
      {"ramfs under a size limit", "ramfs", "", 0, 4096, "I/O Error number:27\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 3000);
    Tree.Dir("disk");
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      if (::mount(R.Type, (Tree / "disk").c_str(), R.Type, 0, R.Data) != 0) return std::string("mount failed");
      if (R.FillBytes > 0) Fill(Tree / "disk/fill", R.FillBytes);
      TRunOptions Options;
      Options.OutFile = Tree / "disk/out";
      Options.FileSizeLimit = R.SizeLimit;
      Options.IgnoreFileSizeSignal = true;
      const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
      const std::string Out = ReadFile(Tree / "disk/out");
      std::ostringstream Failures;
      const Names GoneNow = Gone(Tree, All);
      if (Run.Status != 1) Failures << "status " << Run.Status << "; ";
      if (Run.Err != R.Err) Failures << "stderr [" << Run.Err << "]; ";
      if (GoneNow != Reported(Tree, Out)) Failures << GoneNow.size() << " gone, " << Reported(Tree, Out).size() << " lines; ";
      if (GoneNow.empty() || GoneNow.size() == All.size()) Failures << GoneNow.size() << " gone; ";
      const std::string Summary = IncompleteSummary(GoneNow.size());
      if (Out.size() < Summary.size() || Out.compare(Out.size() - Summary.size(), Summary.size(), Summary) != 0)
        Failures << "no whole summary at the end; ";
      if (!HoldsOnlyItsBytes(Tree / "disk/out")) Failures << "room left reserved; ";
      ::umount2((Tree / "disk").c_str(), MNT_DETACH);
      return Failures.str();
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ("", Failures);
  }
}

// A log appended to on a tmpfs with little room: no room can be reserved in
// a file that other writers share, so each line is written before the next
// deletion, and the disk's free room is looked at first. Another program
// that fills the disk while it appends to the same log costs at most the
// line in hand, which goes to standard error; a disk that is full already,
// with standard error in the same log (">> log 2>&1", where such a line could
// go nowhere), stops the run before anything is deleted.
TEST(Record, AnAppendedLogOnAFullDiskCostsAtMostTheLineInHand) {
  struct Row { const char* What; const char* Size; long FillBytes; bool OtherWriter, ErrToOut; };
  const Row Rows[] = {{"another writer fills it", "size=256k", 256 * 1024 - 100 * 1024, true, false},
                      {"full already, standard error shared", "size=16k", 16 * 1024, false, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 3000);
    Tree.Dir("disk");
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      if (::mount("tmpfs", (Tree / "disk").c_str(), "tmpfs", 0, R.Size) != 0) return std::string("mount failed");
      Fill(Tree / "disk/fill", R.FillBytes);
      const std::string Log = Tree / "disk/shared.log";
      TAppender Other(Log);
      // The other writer starts once the run has written its first line.
      if (R.OtherWriter) Other.Start(/*AfterFirstByte=*/true);
      TRunOptions Options;
      Options.OutFile = Log;
      Options.AppendOut = true;
      Options.ErrToOut = R.ErrToOut;
      const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
      if (R.OtherWriter) Other.Stop();
      std::ostringstream Failures;
      const Names GoneNow = Gone(Tree, All);
      Names Recorded = Reported(Tree, ReadFile(Log));
      const Names OnErr = Reported(Tree, Run.Err);
      Recorded.insert(OnErr.begin(), OnErr.end());
      if (Run.Status != 1) Failures << "status " << Run.Status << "; ";
      if (OnErr.size() > 1) Failures << OnErr.size() << " lines on standard error; ";
      // The summary may follow the message there, if the disk refused it too.
      if (!R.ErrToOut && Run.Err.find("I/O Error number:28\n") == std::string::npos)
        Failures << "stderr [" << Run.Err << "]; ";
      if (GoneNow != Recorded) Failures << GoneNow.size() << " gone, " << Recorded.size() << " lines; ";
      ::umount2((Tree / "disk").c_str(), MNT_DETACH);
      return Failures.str();
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ("", Failures);
  }
}

// Without any standard output (">&-") no line could be kept: nothing goes.
TEST(Record, NoStandardOutputDeletesNothing) {
  TTempTree Tree;
  const Names All = MakeFiles(Tree, 20);
  TRunOptions Closed;
  Closed.OutFile = "/dev/null";
  Closed.CloseOut = true;
  const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Closed);
  EXPECT_EQ(1, Run.Status);
  EXPECT_EQ("I/O Error number:9\n", Run.Err);
  EXPECT_TRUE(Gone(Tree, All).empty());
}

// A log that another program writes to while runs write theirs: its bytes
// are never cut. Appended to (">> log 2>&1"), where every write lands at
// the end and the runs write each line at once; or written from its start
// ("1<> log"), the other writer's bytes past the run's own end. Each run is
// short, and the other writer never stops, so that the end of every run
// meets its writes.
TEST(Record, AnotherWritersBytesAreNeverCut) {
  struct Row { const char* What; bool Append; };
  const Row Rows[] = {{"appended to", true}, {"written from its start", false}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const std::string Log = Tree / "shared.log";
    // The other writer writes as fast as it can, a few megabytes in each
    // round under ThreadSanitizer, whose program starts slowly and whose
    // test reads them slowly: fewer rounds there, where this test's threads
    // are not what is checked.
    const int Rounds = ThreadSanitized ? 8 : 40;
    for (int Round = 0; Round < Rounds; ++Round) {
      SCOPED_TRACE("round " + std::to_string(Round));
      const Names All = MakeFiles(Tree, 20);
      ::close(::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
      TAppender Other(Log);
      // More than a run writes: its lines land among these records.
      Other.Write(400);
      Other.Start();
      TRunOptions Options;
      Options.OutFile = Log;
      Options.AppendOut = R.Append;
      Options.KeepOut = !R.Append;
      Options.ErrToOut = true;
      const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
      const std::size_t Records = Other.Stop();
      ASSERT_EQ(0, Run.Status);
      const std::string Text = ReadFile(Log);
      if (!R.Append) {
        // The run's lines overwrote records at the start; the end is the
        // other writer's, whole.
        ASSERT_EQ(Records * TAppender::RecordSize, Text.size());
        continue;
      }
      std::vector<bool> Seen(Records, false);
      std::string Ours;
      std::istringstream Lines(Text);
      for (std::string Line; std::getline(Lines, Line);) {
        std::size_t Number = 0;
        if (TAppender::IsRecord(Line, Number) && Number < Records && !Seen[Number])
          Seen[Number] = true;
        else
          Ours += Line + "\n";
      }
      ASSERT_EQ(std::count(Seen.begin(), Seen.end(), true), static_cast<long>(Records)) << "records were cut";
      // The run's own lines, each whole: one per file, and the summary.
      ASSERT_EQ(All, Reported(Tree, Ours)) << Ours;
      const std::string Summary = "\nAction complete!\n\nTotal deleted :     20 files        0 bytes\n";
      ASSERT_EQ(24, std::count(Ours.begin(), Ours.end(), '\n')) << Ours;
      ASSERT_EQ(Summary, Ours.substr(Ours.size() - std::min(Ours.size(), Summary.size())));
    }
  }
}

// A pipe whose reader leaves after 100 bytes: the run stops before the next
// deletion, whether it was deleting or waiting for the full pipe to drain.
// The lines that did not get into the pipe go to standard error, then the
// message; SIGPIPE, ignored, kills nothing.
TEST(Record, AReaderThatLeavesStopsTheRunBeforeTheNextDeletion) {
  struct Row { const char* What; bool FullPipe; };
  const Row Rows[] = {{"the sweep deleting", false}, {"the sweep waiting for a full pipe", true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Names All;
    // Long names: the first line, written at once, holds the 100 bytes.
    for (int I = 0; I < 5000; ++I) {
      const std::string Name = "t/" + std::string(80, 'n') + std::to_string(I) + ".tmp";
      Tree.File(Name);
      All.insert(Name);
    }
    TStartedProgram Run({Tree / "t/*.tmp"});
    if (R.FullPipe) {
      ASSERT_TRUE(Eventually([&] { return Unread(Run.Out) >= 60000; }));
    }
    char Buffer[100];
    for (std::size_t Read = 0; Read < sizeof Buffer;) {
      const ssize_t Got = ::read(Run.Out, Buffer + Read, sizeof Buffer - Read);
      ASSERT_GT(Got, 0);
      Read += static_cast<std::size_t>(Got);
    }
    ::close(Run.Out);
    Run.Out = -1;
    const Names ThereWhenItLeft = Remaining(Tree, All);
    const std::string Err = Run.ReadErr();
    EXPECT_EQ(1, Run.Wait());
    const Names Left = Remaining(Tree, All);
    Names GoneSince;
    for (const std::string& Name : ThereWhenItLeft)
      if (!Left.count(Name)) GoneSince.insert(Name);
    // The removal under way when the reader left may finish; none after it.
    EXPECT_LE(GoneSince.size(), 1u);
    const std::string Message = "I/O Error number:32\n";
    ASSERT_GE(Err.size(), Message.size());
    EXPECT_EQ(Message, Err.substr(Err.size() - Message.size()));
    for (const std::string& Name : Reported(Tree, Err)) EXPECT_FALSE(Left.count(Name)) << Name << " is still there";
    EXPECT_FALSE(Left.empty());
  }
}

// A loopback TCP connection: the program's end and the reader's.
struct TConnection {
  int Program = -1, Reader = -1;
};
TConnection Connect() {
  TConnection Ends;
  const int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  if (::bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 && ::listen(Listener, 1) == 0 &&
      ::getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Size) == 0) {
    Ends.Program = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(Ends.Program, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0)
      Ends.Reader = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(Listener);
  return Ends;
}

// Standard output on a TCP connection whose reader leaves after 2,000
// bytes: by closing (it read what came, then a FIN), or by shutting down
// only its sending side, which over a network looks the same. Either way
// the run stops before the next deletion, the lines written at once (a
// close is seen only after a write). A reader that only shut down its side
// still reads: every file gone is named on the connection or on standard
// error.
TEST(Record, ASocketWhoseReaderLeavesStopsTheRunBeforeTheNextDeletion) {
  struct Row { const char* What; bool Close; };
  for (const Row& R : {Row{"the reader closes", true}, Row{"the reader shuts down its sending side", false}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Names All;
    for (int I = 0; I < 5000; ++I) {
      const std::string Name = "t/" + std::string(80, 'n') + std::to_string(I) + ".tmp";
      Tree.File(Name);
      All.insert(Name);
    }
    const TConnection Ends = Connect();
    ASSERT_GE(Ends.Reader, 0);
    const int Client = Ends.Program, Server = Ends.Reader;
    std::string Received;
    Names ThereWhenItLeft;
    std::thread Reader([&] {
      char Buffer[65536];
      ssize_t Got = 1;
      while (Received.size() < 2000 && (Got = ::read(Server, Buffer, sizeof Buffer)) > 0)
        Received.append(Buffer, static_cast<std::size_t>(Got));
      if (R.Close) {
        ::close(Server);
      } else {
        ::shutdown(Server, SHUT_WR);
      }
      ThereWhenItLeft = Remaining(Tree, All);
      if (!R.Close) {
        while ((Got = ::read(Server, Buffer, sizeof Buffer)) > 0) Received.append(Buffer, static_cast<std::size_t>(Got));
        ::close(Server);
      }
    });
    TRunOptions Options;
    Options.OutDescriptor = Client;
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
    // The run holds its own copy of the connection; the reader reads until
    // it is gone.
    ::close(Client);
    Reader.join();
    EXPECT_EQ(1, Run.Status);
    const Names Left = Remaining(Tree, All);
    Names GoneSince;
    for (const std::string& Name : ThereWhenItLeft)
      if (!Left.count(Name)) GoneSince.insert(Name);
    // The removal under way when the reader left may finish; none after it.
    EXPECT_LE(GoneSince.size(), 1u);
    // A reader that closes with lines unread resets the connection, which
    // the next write may meet first (ECONNRESET); otherwise the run finds
    // the reader gone (EPIPE).
    const std::string Message = "I/O Error number:32\n", Reset = "I/O Error number:104\n";
    const std::string Last = Run.Err.substr(Run.Err.rfind('\n', Run.Err.size() - 2) + 1);
    EXPECT_TRUE(Last == Message || (R.Close && Last == Reset)) << Run.Err;
    EXPECT_FALSE(Left.empty());
    if (!R.Close) {
      Names Recorded = Reported(Tree, Received);
      const Names OnErr = Reported(Tree, Run.Err);
      Recorded.insert(OnErr.begin(), OnErr.end());
      EXPECT_EQ(Gone(Tree, All), Recorded);
    }
  }
}

// On a socket each line is written before the next deletion: held in the
// middle of the sweep, the run has sent the line of every file gone. (A
// peer's close reaches a writer only as a reset after a write, so a line
// held back could be lost with it.) The batch timer is blocked, so that
// lines held back would stay held while the run waits.
TEST(Record, LinesReachASocketBeforeTheNextDeletion) {
  TTempTree Tree;
  const Names All = MakeFiles(Tree, 2000);
  const TConnection Ends = Connect();
  ASSERT_GE(Ends.Reader, 0);
  // What the program writes goes out at once, not held back by the
  // connection for an acknowledgement: the reader sees what was written.
  const int NoDelay = 1;
  ::setsockopt(Ends.Program, IPPROTO_TCP, TCP_NODELAY, &NoDelay, sizeof NoDelay);
  const TPause Pause(Tree, Tree.Listed("t")[300]);
  TRunOptions Options;
  Options.OutDescriptor = Ends.Program;
  Options.BlockBatchTimer = true;
  Options.Environment = Pause.Environment();
  // Without helpers: waiting for one, the sweep may inspect a later file
  // itself, the one it is held at too, and be held with fewer files gone.
  Options.Environment.push_back("KERV32_THREADS=0");
  TStartedProgram Run({Tree / "t/*.tmp"}, Options);
  ::close(Ends.Program);
  std::string Received;
  char Buffer[65536];
  const auto Drain = [&] {
    for (ssize_t Got; (Got = ::recv(Ends.Reader, Buffer, sizeof Buffer, MSG_DONTWAIT)) > 0;)
      Received.append(Buffer, static_cast<std::size_t>(Got));
  };
  // Held, with the files listed before that one gone: each of their lines
  // arrives while the run waits.
  ASSERT_TRUE(Pause.Reached());
  ASSERT_TRUE(Eventually([&] { return Gone(Tree, All).size() == 300; }));
  Within(std::chrono::seconds(20), [&] {
    Drain();
    return Reported(Tree, Received).size() >= 300;
  });
  EXPECT_EQ(Gone(Tree, All), Reported(Tree, Received)) << "lines that reached the reader while the run was held";
  Pause.Release();
  for (ssize_t Got; (Got = ::read(Ends.Reader, Buffer, sizeof Buffer)) > 0;) Received.append(Buffer, static_cast<std::size_t>(Got));
  ::close(Ends.Reader);
  EXPECT_EQ(0, Run.Wait()) << Run.ReadErr();
  EXPECT_EQ(All, Reported(Tree, Received));
}

// A local socket tells a reader that closed (POLLHUP) from one that only
// shut down its sending side, as the systemd journal does with the output
// of every service: that reader reads on, and so does the run. One that
// closes stops it before the next deletion.
TEST(Record, ALocalSocketReaderThatOnlyShutsItsSendingSideReadsOn) {
  struct Row { const char* What; bool Close; };
  for (const Row& R : {Row{"the reader shuts down its sending side", false}, Row{"the reader closes", true}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 3000);
    int Pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair));
    ::shutdown(Pair[0], SHUT_WR);
    std::string Received;
    Names ThereWhenItLeft;
    std::thread Reader([&] {
      char Buffer[65536];
      for (ssize_t Got; (Got = ::read(Pair[0], Buffer, sizeof Buffer)) > 0;) {
        Received.append(Buffer, static_cast<std::size_t>(Got));
        if (R.Close && Received.size() >= 2000) {
          ::close(Pair[0]);
          ThereWhenItLeft = Remaining(Tree, All);
          return;
        }
      }
      ::close(Pair[0]);
    });
    TRunOptions Options;
    Options.OutDescriptor = Pair[1];
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"}, Options);
    ::close(Pair[1]);
    Reader.join();
    if (!R.Close) {
      EXPECT_EQ(0, Run.Status) << Run.Err;
      EXPECT_EQ(All, Reported(Tree, Received));
      EXPECT_EQ(All, Gone(Tree, All));
      continue;
    }
    EXPECT_EQ(1, Run.Status);
    std::size_t GoneSince = 0;
    for (const std::string& Name : Gone(Tree, All)) GoneSince += ThereWhenItLeft.count(Name);
    EXPECT_LE(GoneSince, 1u);
  }
}

// Two runs that share one open log ("{ kerv32 ta/*.tmp & kerv32 tb/*.tmp &
// wait; } > log 2>&1") on a tmpfs that fills up: neither knows of the
// other until its first line, and each keeps room for a whole batch of the
// other's ahead of where its own lines land. Each leaves at most one
// deletion unrecorded (two removals that both found room for one line),
// never a batch. Each run is slowed by an exclude list of many wildcards,
// so that the two overlap. In a mount namespace of the test's own (root).
TEST(Record, TwoRunsSharingOneLogOnAFullDiskLoseAtMostALineEach) {
  TTempTree Tree;
  Names All[2];
  const char* const Trees[2] = {"ta", "tb"};
  for (int T = 0; T < 2; ++T)
    for (int I = 0; I < 7000; ++I) {
      const std::string Name = std::string(Trees[T]) + "/f" + std::to_string(I) + ".tmp";
      Tree.File(Name);
      All[T].insert(Name);
    }
  {
    std::ofstream List(Tree / "keep.lst");
    for (int I = 0; I < 500; ++I) List << "f*.t" << I << "\n";
  }
  Tree.Dir("disk");
  std::string Failures;
  const bool Ran = RunInMountNamespace([&] {
    if (::mount("tmpfs", (Tree / "disk").c_str(), "tmpfs", 0, "size=2m") != 0) return std::string("mount failed");
    Fill(Tree / "disk/fill", 2048 * 1024 - 600 * 1024);
    const std::string Log = Tree / "disk/shared.log";
    const int Shared = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    TRunResult Runs[2];
    std::thread Second([&] {
      TRunOptions Options;
      Options.OutDescriptor = Shared;
      Options.ErrToOut = true;
      Runs[1] = RunProgram({Tree / "tb/*.tmp", "!", "@" + Tree / "keep.lst"}, Options);
    });
    TRunOptions Options;
    Options.OutDescriptor = Shared;
    Options.ErrToOut = true;
    Runs[0] = RunProgram({Tree / "ta/*.tmp", "!", "@" + Tree / "keep.lst"}, Options);
    Second.join();
    ::close(Shared);
    std::ostringstream Failures;
    const Names Recorded = Reported(Tree, ReadFile(Log));
    std::size_t GoneInAll = 0;
    for (int T = 0; T < 2; ++T) {
      const Names GoneNow = Gone(Tree, All[T]);
      GoneInAll += GoneNow.size();
      std::size_t Unrecorded = 0;
      for (const std::string& Name : GoneNow) Unrecorded += !Recorded.count(Name);
      if (Unrecorded > 1) Failures << Trees[T] << ": " << Unrecorded << " of " << GoneNow.size() << " gone unrecorded; ";
      for (const std::string& Name : Recorded)
        if (All[T].count(Name) && !GoneNow.count(Name)) Failures << Name << " recorded but there; ";
    }
    if (Runs[0].Status != 1 && Runs[1].Status != 1) Failures << "the disk never filled; ";
    if (GoneInAll == 0) Failures << "nothing gone; ";
    ::umount2((Tree / "disk").c_str(), MNT_DETACH);
    return Failures.str();
  }, Failures);
  if (!Ran) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ("", Failures);
}

// Held lines reach a pipe within a batch delay while the sweep goes on: the
// program is held still in the middle of its sweep (at an inspection, as a
// slow disk holds it), and the lines of the files gone so far must come out
// meanwhile, not only with the summary at the end.
TEST(Record, HeldLinesReachAPipeWhileTheSweepGoesOn) {
  TTempTree Tree;
  const Names All = MakeFiles(Tree, 600);
  const TPause Pause(Tree, Tree.Listed("t")[300]);
  // Relative names keep the lines short: all of them fit in one batch.
  TRunOptions Options;
  Options.Directory = Tree.Root();
  Options.Environment = Pause.Environment();
  // Without helpers: waiting for one, the sweep may inspect a later file
  // itself, the one it is held at too, and be held with fewer files gone.
  Options.Environment.push_back("KERV32_THREADS=0");
  TStartedProgram Run({"t/*.tmp"}, Options);
  ASSERT_TRUE(Pause.Reached());
  ASSERT_TRUE(Eventually([&] { return Gone(Tree, All).size() == 300; }));
  std::string Out;
  const bool Came = Within(std::chrono::seconds(20), [&] {
    char Buffer[65536];
    while (Unread(Run.Out) > 0) {
      const ssize_t Got = ::read(Run.Out, Buffer, sizeof Buffer);
      if (Got <= 0) break;
      Out.append(Buffer, static_cast<std::size_t>(Got));
    }
    return std::count(Out.begin(), Out.end(), '\n') >= 2;
  });
  EXPECT_TRUE(Came) << "no line but the first came out while the sweep was held: " << Out;
  EXPECT_FALSE(Remaining(Tree, All).empty());
  Pause.Release();
  Out += Run.ReadOut();
  EXPECT_EQ("", Run.ReadErr());
  EXPECT_EQ(0, Run.Wait());
  EXPECT_TRUE(Remaining(Tree, All).empty());
  std::size_t Lines = 0;
  for (std::size_t At = 0; (At = Out.find(" deleted!\n", At)) != std::string::npos; ++At) ++Lines;
  EXPECT_EQ(600u, Lines);
}

// However a run ends in the middle of its sweep, its lines name the files
// gone. An ending signal writes what is held before the process ends; an
// appended log (which other writers may share, so that no room can be kept
// in it) has each line before the next deletion, so that even SIGKILL costs
// at most the line in hand. Two signals that come together (sent while the
// process is stopped) cost no line that can be written without waiting:
// the second is let in once the first has written them. The run is held
// still at an inspection in the middle of its sweep, outside a hold, its
// batch timer blocked, so that lines are held in it when the ending comes.
TEST(Record, EveryEndingLeavesTheLinesOfTheFilesGone) {
  struct Row { const char* What; int Signal; int Together; bool Append; bool Pipe; std::size_t MayMiss; };
  const Row Rows[] = {{"SIGTERM into a file", SIGTERM, 0, false, false, 0},
                      {"SIGINT into a file", SIGINT, 0, false, false, 0},
                      {"SIGHUP into an appended log", SIGHUP, 0, true, false, 0},
                      {"SIGKILL into an appended log", SIGKILL, 0, true, false, 1},
                      {"SIGHUP and SIGTERM together into a file", SIGHUP, SIGTERM, false, false, 0},
                      {"SIGINT and SIGQUIT together into a pipe", SIGINT, SIGQUIT, false, true, 0}};
  const auto StatusFor = [](int Signal) { return Signal == SIGINT || Signal == SIGQUIT ? 2 : 128 + Signal; };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 600);
    const TPause Pause(Tree, Tree.Listed("t")[300]);
    const std::string OutPath = Tree / "out";
    TRunOptions Options;
    if (!R.Pipe) Options.OutFile = OutPath;
    Options.AppendOut = R.Append;
    Options.BlockBatchTimer = true;
    Options.Environment = Pause.Environment();
    // Without helpers: waiting for one, the sweep may inspect a later file
    // itself, the one it is held at too, and be held with fewer files gone.
    Options.Environment.push_back("KERV32_THREADS=0");
    TStartedProgram Run({Tree / "t/*.tmp"}, Options);
    // Held, with the files listed before that one gone.
    ASSERT_TRUE(Pause.Reached());
    ASSERT_TRUE(Eventually([&] { return Gone(Tree, All).size() == 300; }));
    if (R.Together) {
      ::kill(Run.Child, SIGSTOP);
      ASSERT_TRUE(Stopped(Run.Child));
      ::kill(Run.Child, R.Signal);
      ::kill(Run.Child, R.Together);
      ::kill(Run.Child, SIGCONT);
    } else {
      ::kill(Run.Child, R.Signal);
    }
    // Either may be taken first; the other then ends the process.
    const int Status = Run.Wait();
    EXPECT_TRUE(Status == StatusFor(R.Signal) || (R.Together && Status == StatusFor(R.Together))) << Status;
    const Names GoneNow = Gone(Tree, All);
    const Names Lines = Reported(Tree, R.Pipe ? Run.ReadOut() : ReadFile(OutPath));
    EXPECT_EQ(300u, GoneNow.size());  // the files listed before the one it was held at
    for (const std::string& Line : Lines) EXPECT_TRUE(GoneNow.count(Line)) << Line << " is still there";
    EXPECT_LE(GoneNow.size() - Lines.size(), R.MayMiss) << GoneNow.size() << " files gone, " << Lines.size() << " lines";
  }
}

// A run whose standard output is a pipe that nobody reads: the sweep blocks
// on a line whose file is gone. The first interrupt waits for that line; a
// second one ends the process at once, as the first would have. Every line
// that got out names a file that is gone.
TEST(Record, SecondInterruptEndsAStalledRun) {
  struct Row { int First, Second; int Status; const char* Err; };
  const Row Rows[] = {{SIGINT, SIGINT, 2, "Ctrl-Break pressed! Program aborted"},
                      {SIGTERM, SIGTERM, 128 + SIGTERM, ""},
                      {SIGINT, SIGQUIT, 2, "Ctrl-Break pressed! Program aborted"}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::to_string(R.First) + " then " + std::to_string(R.Second));
    TTempTree Tree;
    Names All;
    for (int I = 0; I < 6000; ++I) {
      const std::string Name = "t/a-longer-file-name-for-the-lines-" + std::to_string(I) + ".tmp";
      Tree.File(Name);
      All.insert(Name);
    }
    TStartedProgram Run({Tree / "t/*.tmp"});
    // Wait until the pipe is full: the sweep is then blocked on a write.
    ASSERT_TRUE(Eventually([&] { return Unread(Run.Out) >= 60000; }));
    ::kill(Run.Child, R.First);
    // Taken, not merely sent: a second signal of the same number sent
    // before the first is taken would be the same one.
    ASSERT_TRUE(SignalTaken(Run.Child, R.First));
    // A run that does not wait would end soon after it took the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Run.Ended()) << "the first interrupt must wait for the line in hand";
    ::kill(Run.Child, R.Second);
    // Ends without anybody reading, at once: the line in hand is never
    // written. Half a minute is far more than an exit takes on a busy
    // machine, and a run that waits fails the test in that time, not at
    // the program's deadline.
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return Run.Ended(); })) << "a second interrupt did not end the run";
    EXPECT_EQ(R.Status, Run.Wait());
    const std::string Out = Run.ReadOut(), Err = Run.ReadErr();
    EXPECT_EQ(R.Err, Err);
    const Names GoneNow = Gone(Tree, All);
    for (const std::string& Line : Reported(Tree, Out)) EXPECT_TRUE(GoneNow.count(Line)) << Line << " is still there";
    EXPECT_LT(GoneNow.size(), All.size());
  }
}

// The same while the batch timer's write waits: the run is held still at an
// inspection with more lines held than its pipe takes, so that the timer's
// write of them blocks in its handler. An interrupt gets through that write
// as through any other: the first waits for the lines, a second ends the run.
TEST(Record, SecondInterruptEndsARunWhoseBatchWaits) {
  // The timer's write is known by the signals its handler keeps out, SIGCHLD
  // among them, which the sweep never does. Where the timer came during a
  // removal, the write that blocks is the sweep's own, at the end of it:
  // then again.
  bool Tried = false;
  for (int Attempt = 0; Attempt < 5 && !Tried; ++Attempt) {
    TTempTree Tree;
    const Names All = MakeFiles(Tree, 600);
    const TPause Pause(Tree, Tree.Listed("t")[100]);
    int Pipe[2];
    ASSERT_EQ(0, ::pipe(Pipe));
    // The smallest a pipe may be, a page: the lines of 100 files must not
    // fit, and must fit in the program's buffer of 64 KiB, which then only
    // the timer writes once the first line is out.
    const int Size = ::fcntl(Pipe[1], F_SETPIPE_SZ, 4096);
    if (Size <= 0 || Size > 4096) {
      ::close(Pipe[0]);
      ::close(Pipe[1]);
      GTEST_SKIP() << "no pipe of 4 KiB here (pages of " << Size << " bytes)";
    }
    TRunOptions Options;
    Options.OutDescriptor = Pipe[1];
    Options.Environment = Pause.Environment();
    // Without helpers: waiting for one, the sweep may inspect a later file
    // itself, the one it is held at too, and end before it is held.
    Options.Environment.push_back("KERV32_THREADS=0");
    TStartedProgram Run({Tree / "t/*.tmp"}, Options);
    ::close(Pipe[1]);
    ASSERT_TRUE(BlockedWriting(Run.Child, 1));
    if (!Blocks(Run.Child, SIGCHLD)) {
      ::close(Pipe[0]);
      continue;
    }
    Tried = true;
    ::kill(Run.Child, SIGINT);
    // Taken at once, as a signal is: half a minute is far more than that on
    // a busy machine.
    ASSERT_TRUE(SignalTaken(Run.Child, SIGINT, std::chrono::seconds(30)))
        << "an interrupt did not get through the batch's write";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Run.Ended()) << "the first interrupt must wait for the lines in hand";
    ::kill(Run.Child, SIGINT);
    ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return Run.Ended(); })) << "a second interrupt did not end the run";
    EXPECT_EQ(2, Run.Wait());
    EXPECT_EQ("Ctrl-Break pressed! Program aborted", Run.ReadErr());
    std::string Out;
    char Buffer[65536];
    for (ssize_t Got; (Got = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;) Out.append(Buffer, static_cast<std::size_t>(Got));
    ::close(Pipe[0]);
    const Names GoneNow = Gone(Tree, All);
    EXPECT_LE(GoneNow.size(), 100u);
    EXPECT_FALSE(Reported(Tree, Out).empty());
    for (const std::string& Line : Reported(Tree, Out)) EXPECT_TRUE(GoneNow.count(Line)) << Line << " is still there";
  }
  EXPECT_TRUE(Tried) << "in five runs, the timer never came outside a removal";
}

}  // namespace
}  // namespace kerv::testing
