// The question as a person meets it: the built program on a pseudo-terminal
// that is its controlling terminal, with standard input from /dev/null.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "temp_tree.h"
#include "terminal_run.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

std::string Question(const TTempTree& Tree, const std::string& File) {
  return "Delete file " + Tree / File + " ? [Yes/No/X/Quit] ";
}

// The file that the question in the output just read is about.
std::string AskedFile(const std::string& Output, const TTempTree& Tree) {
  const std::size_t Start = Output.rfind("Delete file ") + 12 + Tree.Root().size() + 1;
  return Output.substr(Start, Output.rfind(" ? [") - Start);
}

// Each answer in both cases, one file each: y and Y delete, n and N keep.
TEST(Question, AnswersInEitherCase) {
  for (const char* Keys : {"yN", "Yn"}) {
    SCOPED_TRACE(Keys);
    TTempTree Tree;
    Tree.File("a.tmp", 5);
    Tree.File("b.tmp", 7);
    TTerminalRun Run({"-Q", Tree / "*.tmp"});
    std::string Kept;
    for (int I = 0; I < 2; ++I) {
      ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
      const std::string File = AskedFile(Run.Output, Tree);
      ASSERT_TRUE(Run.WaitForRawMode());
      Run.Send(std::string(1, Keys[I]));
      const char Echo = static_cast<char>(std::toupper(Keys[I]));
      if (Echo == 'Y') {
        ASSERT_TRUE(Run.ReadUntil(std::string(1, Echo) + "\nFile " + Tree / File + " deleted!\n"));
      } else {
        ASSERT_TRUE(Run.ReadUntil("N\n"));
        Kept = File;
      }
    }
    EXPECT_EQ(0, Run.Finish());
    EXPECT_EQ((Strings{Kept}), Tree.Files());
    EXPECT_NE(std::string::npos, Run.Output.find("\nAction complete!\n\nTotal deleted :      1 files"));
    EXPECT_TRUE(Run.ModeRestored());
  }
}

// Enter, space, a digit, F2 (ESC O Q), a cursor key (ESC [ A) and a long
// sequence (F5: ESC [ 1 5 ~) are ignored without echo or a second question;
// then y answers.
TEST(Question, OtherKeysAreIgnored) {
  TTempTree Tree;
  Tree.File("a.tmp");
  TTerminalRun Run({"-Q", Tree / "*.tmp"});
  ASSERT_TRUE(Run.ReadUntil(Question(Tree, "a.tmp")));
  ASSERT_TRUE(Run.WaitForRawMode());
  // In one write, while the terminal is raw: between two keys the terminal
  // is put back as it was, and a key that came then would be echoed by it.
  Run.Send("\r 7\x1bOQ\x1b[A\x1b[15~y");
  EXPECT_EQ(0, Run.Finish());
  EXPECT_EQ(Question(Tree, "a.tmp") + "Y\nFile " + Tree / "a.tmp" + " deleted!\n\nAction complete!\n\n"
            "Total deleted :      1 files        0 bytes\n", Run.Output);
  EXPECT_TRUE(Tree.Files().empty());
  EXPECT_TRUE(Run.ModeRestored());
}

// X in one directory answers for every later one too.
TEST(Question, AllCoversLaterDirectories) {
  TTempTree Tree;
  Tree.File("a.tmp");
  Tree.File("s1/b.tmp");
  Tree.File("s2/deeper/c.tmp");
  Tree.File("s3/d.tmp");
  TTerminalRun Run({"-Q", "-R", Tree / "*.tmp"});
  ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
  ASSERT_TRUE(Run.WaitForRawMode());
  Run.Send("x");
  EXPECT_EQ(0, Run.Finish());
  EXPECT_TRUE(Tree.Files().empty());
  std::size_t Questions = 0;
  for (std::size_t P = 0; (P = Run.Output.find("Delete file", P)) != std::string::npos; ++P) ++Questions;
  EXPECT_EQ(1u, Questions);
  EXPECT_NE(std::string::npos, Run.Output.find("Total deleted :      4 files"));
}

// Quit and Ctrl-C stop the run: nothing more goes, "Action incomplete!",
// status 1. Ctrl-C is not echoed.
TEST(Question, QuitAndCtrlC) {
  struct Row { const char* Key; const char* Echo; };
  for (const Row& R : {Row{"q", "Q\n"}, Row{"Q", "Q\n"}, Row{"\x03", ""}}) {
    SCOPED_TRACE(R.Echo);
    TTempTree Tree;
    Tree.File("a.tmp");
    Tree.File("b.tmp");
    TTerminalRun Run({"-Q", Tree / "*.tmp"});
    ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
    const std::string First = AskedFile(Run.Output, Tree);
    ASSERT_TRUE(Run.WaitForRawMode());
    Run.Send(R.Key);
    EXPECT_EQ(1, Run.Finish());
    EXPECT_EQ(Question(Tree, First) + R.Echo + "\nAction incomplete!\n\nTotal deleted :      0 files        0 bytes\n",
              Run.Output);
    EXPECT_EQ((Strings{"a.tmp", "b.tmp"}), Tree.Files());
    EXPECT_TRUE(Run.ModeRestored());
  }
}

// A file that another process replaces by a directory while the question
// waits: the removal after the answer Yes is refused as Win32 refuses it,
// "Permission denied!", and the run stops with the directory untouched.
TEST(Question, AFileReplacedByADirectoryMeanwhileIsRefused) {
  TTempTree Tree;
  Tree.File("a.tmp");
  TTerminalRun Run({"-Q", Tree / "*.tmp"});
  ASSERT_TRUE(Run.ReadUntil(Question(Tree, "a.tmp")));
  ASSERT_TRUE(Run.WaitForRawMode());
  ASSERT_EQ(0, ::unlink((Tree / "a.tmp").c_str()));
  ASSERT_EQ(0, ::mkdir((Tree / "a.tmp").c_str(), 0755));
  Run.Send("y");
  EXPECT_EQ(1, Run.Finish());
  EXPECT_EQ(Question(Tree, "a.tmp") + "Y\nPermission denied!\n\nAction incomplete!\n\n"
            "Total deleted :      0 files        0 bytes\n", Run.Output);
  struct stat St;
  EXPECT_TRUE(::stat((Tree / "a.tmp").c_str(), &St) == 0 && S_ISDIR(St.st_mode));
  EXPECT_TRUE(Run.ModeRestored());
}

// Keys typed ahead are kept and answer the next questions in order.
TEST(Question, TypedAheadKeysAnswerInOrder) {
  TTempTree Tree;
  for (const char* F : {"a.tmp", "b.tmp", "c.tmp"}) Tree.File(F);
  TTerminalRun Run({"-Q", Tree / "*.tmp"});
  ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
  ASSERT_TRUE(Run.WaitForRawMode());
  Run.Send("nyn");
  EXPECT_EQ(0, Run.Finish());
  Strings Asked;
  for (std::size_t P = 0; (P = Run.Output.find("Delete file ", P)) != std::string::npos; ++P) {
    const std::size_t Start = P + 12 + Tree.Root().size() + 1;
    Asked.push_back(Run.Output.substr(Start, Run.Output.find(" ? [", Start) - Start));
  }
  ASSERT_EQ(3u, Asked.size());
  Strings Kept = {Asked[0], Asked[2]};
  std::sort(Kept.begin(), Kept.end());
  EXPECT_EQ(Kept, Tree.Files());
  EXPECT_TRUE(Run.ModeRestored());
}

// Ctrl-Backslash at the question is Ctrl-Break; signals that end the process
// while it waits leave the terminal as they found it: the interrupts with
// their message, the others by the signal itself, a fault too.
TEST(Question, EndingAtTheWaitRestoresTheTerminal) {
  struct Row { const char* What; const char* Key; int Signal; int Status; };
  const Row Rows[] = {{"ctrl-backslash", "\x1c", 0, 2},
                      {"SIGINT", "", SIGINT, 2},
                      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
                      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
                      {"SIGUSR1", "", SIGUSR1, 128 + SIGUSR1},
                      {"SIGALRM", "", SIGALRM, 128 + SIGALRM},
                      {"SIGRTMIN+1", "", SIGRTMIN + 1, 128 + SIGRTMIN + 1},
                      {"SIGSEGV", "", SIGSEGV, 128 + SIGSEGV}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("a.tmp");
    TTerminalRun Run({"-Q", Tree / "*.tmp"});
    ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
    ASSERT_TRUE(Run.WaitForRawMode());
    if (R.Signal)
      Run.Signal(R.Signal);
    else
      Run.Send(R.Key);
    EXPECT_EQ(R.Status, Run.Finish());
    EXPECT_TRUE(Run.ModeRestored());
    EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
    if (R.Status == 2) {
      EXPECT_NE(std::string::npos, Run.Output.find("Ctrl-Break pressed! Program aborted"));
    }
  }
}

// A signal that was ignored when the program started (nohup, trap '' USR1)
// stays ignored: sent at the question, it changes nothing, and the answer
// that follows deletes the file.
TEST(Question, SignalsIgnoredAtTheStartStayIgnored) {
  struct Row { const char* What; int Signal; };
  const Row Rows[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},
                      {"SIGUSR1", SIGUSR1}, {"SIGALRM", SIGALRM}, {"SIGRTMIN+2", SIGRTMIN + 2}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("a.tmp");
    TTerminalOptions Options;
    Options.Ignored = {R.Signal};
    TTerminalRun Run({"-Q", Tree / "*.tmp"}, Options);
    ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
    ASSERT_TRUE(Run.WaitForRawMode());
    Run.Signal(R.Signal);
    Run.Send("y");
    EXPECT_EQ(0, Run.Finish());
    EXPECT_TRUE(Tree.Files().empty());
    EXPECT_TRUE(Run.ModeRestored());
  }
}

// An interrupt whose message cannot be written (standard error on a pipe
// that nobody reads) waits for it; the same interrupt again ends the
// process at once, its terminal restored.
TEST(Question, ASecondInterruptEndsARunWhoseMessageWaits) {
  for (const int Signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(Signal));
    TTempTree Tree;
    Tree.File("a.tmp");
    TTerminalOptions Options;
    Options.ErrStalled = true;
    TTerminalRun Run({"-Q", Tree / "*.tmp"}, Options);
    ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
    ASSERT_TRUE(Run.WaitForRawMode());
    Run.Signal(Signal);
    // Taken, and its message waiting: the same signal sent again before the
    // first is taken would merge with it.
    ASSERT_TRUE(BlockedWriting(Run.Process(), 2));
    Run.Signal(Signal);
    // At once: half a minute is far more than an exit takes on a busy
    // machine.
    ASSERT_EQ(2, Run.FinishWithin(std::chrono::seconds(30)));
    EXPECT_TRUE(Run.ModeRestored());
    EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
  }
}

// Two interrupts that come together, while standard error takes nothing:
// the second still ends the run at once. Sent while the process is stopped,
// both wait, and it takes them one right after the other when continued;
// the one taken second must find the first one's state already set, or it
// is taken as a first and waits for the stalled message itself.
TEST(Question, TwoInterruptsThatComeTogetherEndARunWhoseMessageWaits) {
  TTempTree Tree;
  Tree.File("a.tmp");
  TTerminalOptions Options;
  Options.ErrStalled = true;
  TTerminalRun Run({"-Q", Tree / "*.tmp"}, Options);
  ASSERT_TRUE(Run.ReadUntil("? [Yes/No/X/Quit] "));
  ASSERT_TRUE(Run.WaitForRawMode());
  Run.Signal(SIGSTOP);
  ASSERT_TRUE(Stopped(Run.Process()));
  Run.Signal(SIGINT);
  Run.Signal(SIGQUIT);
  Run.Signal(SIGCONT);
  ASSERT_EQ(2, Run.FinishWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(Run.ModeRestored());
  EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
}

// With -S nothing is asked: the terminal is never read.
TEST(Question, SimulateAsksNothing) {
  TTempTree Tree;
  Tree.File("a.tmp");
  TTerminalRun Run({"-Q", "-S", Tree / "*.tmp"});
  EXPECT_EQ(0, Run.Finish());
  EXPECT_EQ("File " + Tree / "a.tmp" + " deleted!\n\nAction complete!\n\nTotal deleted :      1 files        0 bytes\n",
            Run.Output);
  EXPECT_EQ((Strings{"a.tmp"}), Tree.Files());
}

// The question is on standard output before the key wait begins, whatever
// standard output is. On a pipe, lines go out in batches; the batch timer is
// blocked here, so only the question's own flush can show it.
TEST(Question, SeenBeforeTheWaitOnAPipe) {
  TTempTree Tree;
  Tree.File("a.tmp");
  Tree.File("b.tmp");
  TTerminalOptions Options;
  Options.OutPipe = true;
  Options.BlockBatchTimer = true;
  TTerminalRun Run({"-Q", Tree / "*.tmp"}, Options);
  ASSERT_TRUE(Run.ReadPipeUntil("? [Yes/No/X/Quit] "));
  ASSERT_TRUE(Run.WaitForRawMode());
  Run.Send("n");
  ASSERT_TRUE(Run.ReadPipeUntil("? [Yes/No/X/Quit] ", 2)) << Run.PipeOutput;
  ASSERT_TRUE(Run.WaitForRawMode());
  Run.Send("y");
  EXPECT_EQ(0, Run.Finish());
  EXPECT_EQ(1u, Tree.Files().size());
}

std::string ReadFile(const std::string& Path) {
  std::string Text;
  if (FILE* In = std::fopen(Path.c_str(), "rb")) {
    char Buffer[4096];
    for (std::size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, In)) > 0;) Text.append(Buffer, Got);
    std::fclose(In);
  }
  return Text;
}

// Waits until the file at Path holds Text Times times; false at the deadline.
bool FileHas(const std::string& Path, const std::string& Text, int Times) {
  return Eventually([&] {
    const std::string Now = ReadFile(Path);
    int Found = 0;
    for (std::size_t At = 0; (At = Now.find(Text, At)) != std::string::npos; At += Text.size()) ++Found;
    return Found >= Times;
  });
}

// Standard output on a regular file has room reserved ahead of its lines;
// however the run ends, that room is given back and the file holds exactly
// the bytes written: here after one deletion, at the next question.
TEST(Question, OutputFileHoldsExactlyItsBytesHoweverTheRunEnds) {
  struct Row { const char* What; const char* Key; int Signal; int Status; const char* Ending; };
  const Row Rows[] = {{"quit", "q", 0, 1, "Q\n\nAction incomplete!\n\nTotal deleted :      1 files        3 bytes\n"},
                      {"ctrl-backslash", "\x1c", 0, 2, ""},
                      {"SIGINT", "", SIGINT, 2, ""},
                      {"SIGTERM", "", SIGTERM, 128 + SIGTERM, ""}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("t/a.tmp", 3);
    Tree.File("t/b.tmp", 3);
    const std::string OutPath = Tree / "out";
    TTerminalOptions Options;
    Options.OutFile = OutPath;
    TTerminalRun Run({"-Q", Tree / "t/*.tmp"}, Options);
    ASSERT_TRUE(FileHas(OutPath, "? [Yes/No/X/Quit] ", 1));
    ASSERT_TRUE(Run.WaitForRawMode());
    Run.Send("y");
    ASSERT_TRUE(FileHas(OutPath, "? [Yes/No/X/Quit] ", 2));
    ASSERT_TRUE(Run.WaitForRawMode());
    if (R.Signal)
      Run.Signal(R.Signal);
    else
      Run.Send(R.Key);
    EXPECT_EQ(R.Status, Run.Finish());
    const Strings Left = Tree.Files();
    ASSERT_EQ(2u, Left.size());  // the output file and the file asked about last
    const std::string Gone = Left[1] == "t/a.tmp" ? "t/b.tmp" : "t/a.tmp";
    EXPECT_EQ("Delete file " + Tree / Gone + " ? [Yes/No/X/Quit] Y\nFile " + Tree / Gone + " deleted!\n" +
                  Question(Tree, Left[1]) + R.Ending,
              ReadFile(OutPath));
    struct stat St;
    ASSERT_EQ(0, ::stat(OutPath.c_str(), &St));
    EXPECT_LE(St.st_blocks * 512, (St.st_size + 4095) / 4096 * 4096) << "room left reserved";
    EXPECT_TRUE(Run.ModeRestored());
  }
}

}  // namespace
}  // namespace kerv::testing
