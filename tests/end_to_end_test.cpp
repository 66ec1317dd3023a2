// The built program over real trees, in what only POSIX has: links, modes,
// signals, mount points, a root of its own, names that hold a backslash or
// a colon. Exact output, status and the files left.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "expected_text.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

TEST(Program, NeverLeavesTheTreeThroughLinks) {
  // Wine deletes a POSIX link to a file through the link, unlike Windows
  // with its own links; the seam tests show the Windows rule instead.
  if (WineProgram()) GTEST_SKIP() << "POSIX links";
  TTempTree Tree;
  Tree.File("outside/precious.tmp");
  Tree.File("outside/also.tmp");
  Tree.File("t/a.tmp");
  Tree.Link("t/dirlink", Tree / "outside");
  Tree.Link("t/filelink.tmp", Tree / "outside/also.tmp");
  Tree.Link("t/loop", Tree / "t");
  Tree.Link("t/sub/up", "..");
  const TRunResult R = RunProgram({"-R", Tree / "t/*.*"});
  EXPECT_EQ(0, R.Status) << R.Err;
  // Every link is an entry of its own: removed itself, never followed.
  EXPECT_EQ((Strings{"outside/also.tmp", "outside/precious.tmp"}), Tree.Files());
  std::string Rest;
  EXPECT_EQ(5u, SortedLines(R.Out, &Rest).size());
}

// Another file system mounted inside the tree is not entered, nor a bind
// mount of a directory of this very file system, which has the same device
// number: only the mount itself tells it. Needs a mount namespace of its
// own, so it runs only where the tests may make one (root).
TEST(Program, StaysOutOfOtherFileSystems) {
  struct Row { const char* What; bool Bind; };
  for (const Row& R : {Row{"a tmpfs", false}, Row{"a bind mount of the same file system", true}}) {
    SCOPED_TRACE(R.What);
    TTempTree Tree;
    Tree.File("t/a.tmp");
    Tree.Dir("t/mnt");
    Tree.File("elsewhere/inside.tmp");
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      const bool Mounted = R.Bind ? ::mount((Tree / "elsewhere").c_str(), (Tree / "t/mnt").c_str(), nullptr, MS_BIND, nullptr) == 0
                                  : ::mount("tmpfs", (Tree / "t/mnt").c_str(), "tmpfs", 0, nullptr) == 0;
      if (!Mounted) return std::string("mount failed");
      if (!R.Bind) ::close(::open((Tree / "t/mnt/inside.tmp").c_str(), O_WRONLY | O_CREAT, 0644));
      const TRunResult Run = RunProgram({"-R", Tree / "t/*.tmp"}, {});
      struct stat St;
      std::string Failures;
      if (Run.Status != 0) Failures += "status " + std::to_string(Run.Status) + "; ";
      if (::stat((Tree / "t/mnt/inside.tmp").c_str(), &St) != 0) Failures += "the mount was entered; ";
      if (::stat((Tree / "t/a.tmp").c_str(), &St) == 0) Failures += "the tree was not swept; ";
      ::umount((Tree / "t/mnt").c_str());
      return Failures;
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ("", Failures);
  }
}

// A file is read-only when no one may write it, whoever may read or run it;
// any write permission, even only the group's or the others', makes it a
// file like any other. Root too is refused a read-only file: the mark is
// its owner's word.
TEST(Program, EveryModeWithoutWritePermissionIsReadOnly) {
  struct Row { unsigned Mode; bool ReadOnly; };
  const Row Rows[] = {{0444, true}, {0400, true}, {0440, true}, {0500, true}, {0555, true}, {0111, true}, {0000, true},
                      {0644, false}, {0200, false}, {0020, false}, {0002, false}, {0222, false}};
  for (const Row& R : Rows) {
    char Mode[8];
    std::snprintf(Mode, sizeof Mode, "%04o", R.Mode);
    SCOPED_TRACE(Mode);
    TTempTree Tree;
    Tree.File("t/a.tmp", 3, R.Mode);
    const TRunResult Run = RunProgram({Tree / "t/*.tmp"});
    EXPECT_EQ(R.ReadOnly ? 1 : 0, Run.Status);
    EXPECT_EQ(R.ReadOnly ? "Permission denied!\n" : "", Run.Err);
    EXPECT_EQ(R.ReadOnly, Tree.Exists("t/a.tmp"));
  }
}

// A signal in the middle of a large sweep: the lines name exactly the files
// that are gone. Standard output is a pipe left unread for a while, so the
// sweep is caught blocked on writing a line whose file is already removed:
// the signal lands between a removal and its line, and must wait for it.
// Ctrl-C and Ctrl-\ end the run with the message and status 2, without a
// summary; every other signal whose default action ends a process ends it
// by that signal, as its parent sees. SIGALRM sent by another process is
// such a signal, not the batch timer's.
TEST(Program, SignalsKeepLinesAndRemovalsTogether) {
  struct Row { int Signal; int Status; const char* Err; };
  const Row Rows[] = {{SIGINT, 2, "Ctrl-Break pressed! Program aborted"},
                      {SIGQUIT, 2, "Ctrl-Break pressed! Program aborted"},
                      {SIGTERM, 128 + SIGTERM, ""},
                      {SIGHUP, 128 + SIGHUP, ""},
                      {SIGUSR1, 128 + SIGUSR1, ""},
                      {SIGUSR2, 128 + SIGUSR2, ""},
                      {SIGALRM, 128 + SIGALRM, ""},
                      {SIGXCPU, 128 + SIGXCPU, ""},
                      {SIGVTALRM, 128 + SIGVTALRM, ""},
                      {SIGPROF, 128 + SIGPROF, ""},
                      {SIGIO, 128 + SIGIO, ""},
                      {SIGPWR, 128 + SIGPWR, ""},
                      {SIGSYS, 128 + SIGSYS, ""},
                      {SIGTRAP, 128 + SIGTRAP, ""},
                      {SIGABRT, 128 + SIGABRT, ""},
                      {SIGRTMIN, 128 + SIGRTMIN, ""},
                      {SIGRTMAX, 128 + SIGRTMAX, ""}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(strsignal(R.Signal));
    TTempTree Tree;
    constexpr int Count = 4000;
    for (int I = 0; I < Count; ++I) Tree.File("t/a-longer-file-name-for-the-lines-" + std::to_string(I) + ".tmp");
    TStartedProgram Run({Tree / "t/*.tmp"});
    // The pipe fills up and the sweep blocks on it, however slow the machine.
    ASSERT_TRUE(Eventually([&] { return Unread(Run.Out) >= 60000; }));
    ::kill(Run.Child, R.Signal);
    const std::string Out = Run.ReadOut(), Err = Run.ReadErr();
    EXPECT_EQ(R.Status, Run.Wait());
    EXPECT_EQ(R.Err, Err);

    std::string Rest;
    std::set<std::string> Reported;
    for (const std::string& Line : SortedLines(Out, &Rest))
      Reported.insert(Line.substr(5 + Tree.Root().size() + 1, Line.size() - 5 - Tree.Root().size() - 1 - 9));
    EXPECT_EQ("", Rest);  // no summary, no torn line
    const Strings Left = Tree.Files();
    std::set<std::string> Gone;
    for (int I = 0; I < Count; ++I) Gone.insert("t/a-longer-file-name-for-the-lines-" + std::to_string(I) + ".tmp");
    for (const std::string& F : Left) Gone.erase(F);
    EXPECT_TRUE(Gone == Reported) << Gone.size() << " files gone, " << Reported.size() << " lines";
    EXPECT_FALSE(Left.empty());  // it was stopped in the middle
    EXPECT_FALSE(Gone.empty());
  }
}

// A system of its own, with a merged /usr: kerv32 and the libraries it
// loads under usr/, and bin, lib, lib64 and sbin links at the root, which a
// sweep sees as files and without which nothing starts. Made in Tree.
void MakeSystem(TTempTree& Tree) {
  std::vector<std::string> Paths;
  if (FILE* Ldd = ::popen((std::string("ldd '") + KERV32_PROGRAM + "' 2>/dev/null").c_str(), "r")) {
    char Line[4096];
    while (std::fgets(Line, sizeof Line, Ldd)) {
      std::istringstream Words(Line);
      for (std::string Word; Words >> Word;)
        if (Word[0] == '/') {
          Paths.push_back(Word);
          break;
        }
    }
    ::pclose(Ldd);
  }
  Paths.push_back("/bin/kerv32");
  for (const std::string& Path : Paths) {
    const bool UnderUsr = Path.rfind("/usr/", 0) == 0;
    const std::string Inside = UnderUsr ? Path.substr(1) : "usr" + Path;
    Tree.File(Inside);
    std::filesystem::copy_file(Path == "/bin/kerv32" ? std::string(KERV32_PROGRAM) : Path, Tree / Inside,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((Tree / Inside).c_str(), 0755);
    const std::string Top = Path.substr(1, Path.find('/', 1) - 1);
    if (!UnderUsr && !Tree.Exists(Top)) Tree.Link(Top, "usr/" + Top);
  }
  Tree.Dir("usr/sbin");
  if (!Tree.Exists("sbin")) Tree.Link("sbin", "usr/sbin");
}

// The root of a whole system, swept for real by a list that can take the
// names without an extension that it does not write out ("$DIR/",
// "$DIR/*.*" or "$DIR/*.tmp*" with DIR empty, where an empty extension
// matches ".TMP*"; "/b*"), is refused before anything goes, and the system
// still starts; naming the files, an extension that such a name cannot
// have, or simulating works. Runs in a root of its own (chroot, so root
// only): the program never starts where the root cannot be changed.
TEST(Program, RootOfAWholeSystemIsRefused) {
  TTempTree System;
  MakeSystem(System);
  for (const char* F : {"core", "a.tmp", "x.c", "dot.", "etc/hosts", "usr/bin/b.tmp"}) System.File(F, 3);
  System.Dir("proc");
  TRunOptions Options;
  Options.Root = System.Root();
  Options.Program = "/bin/kerv32";
  const TRunResult Usage = RunProgram({}, Options);
  if (Usage.Status == NoChroot) GTEST_SKIP() << "cannot change the root directory here";
  ASSERT_EQ(255, Usage.Status) << "kerv32 does not start in its own root: " << Usage.Err;

  const Strings Before = System.Files();
  for (const char* Link : {"bin", "lib", "sbin"}) ASSERT_NE(Before.end(), std::find(Before.begin(), Before.end(), Link));
  for (const Strings& Args : {Strings{"/"}, Strings{"-R", "/"}, Strings{"-R", "/*.*"}, Strings{"-R", "/*"}, Strings{"/*.*"},
                              Strings{"-R", "/*.*", "!", "*.so*"}, Strings{"-O1s", "-R", "/*.*"},
                              Strings{"/*.tmp*"}, Strings{"-R", "/*.o*"}, Strings{"/?*"}, Strings{"/???"},
                              Strings{"/b*"}, Strings{"/lib*"}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult Run = RunProgram(Args, Options);
    EXPECT_EQ(1, Run.Status);
    EXPECT_EQ("Refusing to delete every file under the root directory\n", Run.Err);
    // An age narrows a run and lifts nothing: most of a system is old.
    EXPECT_EQ(Summary(false, "     0", "       0"), Run.Out.substr(0, Run.Out.find("Written before: ")));
    EXPECT_EQ(Before, System.Files());
  }

  const TRunResult Simulated = RunProgram({"-S", "-R", "/*.*"}, Options);
  EXPECT_EQ(0, Simulated.Status) << Simulated.Err;
  Strings Listed;
  for (const std::string& F : Before) Listed.push_back("File /" + F + " deleted!");
  std::sort(Listed.begin(), Listed.end());
  EXPECT_EQ(Listed, SortedLines(Simulated.Out));
  EXPECT_EQ(Before, System.Files());

  Strings Left = Before;
  for (const auto& [Args, Gone] : {std::pair{Strings{"/core"}, Strings{"core"}},
                                   std::pair{Strings{"/*.?"}, Strings{"x.c"}},
                                   std::pair{Strings{"/*."}, Strings{"dot."}},
                                   std::pair{Strings{"-R", "/*.tmp"}, Strings{"a.tmp", "usr/bin/b.tmp"}}}) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult Run = RunProgram(Args, Options);
    EXPECT_EQ(0, Run.Status) << Run.Err;
    for (const std::string& F : Gone) Left.erase(std::find(Left.begin(), Left.end(), F));
    EXPECT_EQ(Left, System.Files());
  }
}

// On POSIX only '/' separates and there are no drives: "\\" and ":" are
// ordinary characters of a name, in specs and in the names matched. Each
// spec simulated from inside the tree, and the names it selects.
TEST(Program, NamesStayWhole) {
  TTempTree Tree;
  for (const char* F : {"b.tmp", "junk\\b.tmp", "x:b.tmp", "a:b.tmp", "keep.tmp", "c:foo.tmp", "c:/foo.tmp"}) Tree.File(F);
  struct Row { std::string Spec; Strings Selected; };
  const Row Rows[] = {
      {"b.tmp", {"File b.tmp deleted!"}},
      {"a*.tmp", {"File a:b.tmp deleted!"}},
      {"c:foo.tmp", {"File c:foo.tmp deleted!"}},  // a file here, not foo.tmp in "c:"
      {"c:/*.tmp", {"File c:/foo.tmp deleted!"}},
      {"junk\\b.tmp", {"File junk\\134b.tmp deleted!"}},
      {"?:b.tmp", {"File a:b.tmp deleted!", "File x:b.tmp deleted!"}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Spec);
    const TRunResult Run = RunProgram({"-S", R.Spec}, {Tree.Root(), "", 0});
    EXPECT_EQ(0, Run.Status) << Run.Err;
    EXPECT_EQ(R.Selected, SortedLines(Run.Out));
  }
  const TRunResult Real = RunProgram({"c:foo.tmp"}, {Tree.Root(), "", 0});
  EXPECT_EQ(0, Real.Status);
  EXPECT_FALSE(Tree.Exists("c:foo.tmp"));
  EXPECT_TRUE(Tree.Exists("c:/foo.tmp"));
}

// A name cannot forge a line or reach the terminal as a control sequence:
// control bytes, DEL and the backslash print as octal escapes, and one line
// names one file.
TEST(Program, PrintedNamesAreEscaped) {
  TTempTree Tree;
  for (const char* F : {"x\nFile important.doc", "esc\x1b[31m.tmp", "back\\slash.tmp", "del\x7f.tmp", "tab\there.tmp",
                        "csi\xc2\x9b" "31m.tmp", "csi8\x9b" "31m.tmp", "\xc3\xa9t\xc3\xa9.tmp"})
    Tree.File(std::string("t/") + F);
  const TRunResult Run = RunProgram({Tree / "t/*.*"});
  EXPECT_EQ(0, Run.Status);
  std::string Rest;
  const std::string Dir = "File " + Tree / "t/";
  EXPECT_EQ((Strings{Dir + "back\\134slash.tmp deleted!", Dir + "csi8\\23331m.tmp deleted!",
                     Dir + "csi\\302\\23331m.tmp deleted!", Dir + "del\\177.tmp deleted!",
                     Dir + "esc\\033[31m.tmp deleted!", Dir + "tab\\011here.tmp deleted!",
                     Dir + "x\\012File important.doc deleted!", Dir + "\xc3\xa9t\xc3\xa9.tmp deleted!"}),
            SortedLines(Run.Out, &Rest));
  EXPECT_EQ(Summary(true, "     8", "       0"), Rest);
  const TRunResult List = RunProgram({"*.*", "!", "@no\tsuch\\.lst"}, {Tree.Root(), "", 0});
  EXPECT_EQ("Error opening List File no\\011such\\134.lst\n", List.Out);
}

}  // namespace
}  // namespace kerv::testing
