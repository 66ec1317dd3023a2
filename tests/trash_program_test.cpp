// The built program moving files to real trashes: a home trash, the
// trashes of other mounts (tmpfs, ext4 on a loop device, a bind mount, in
// a mount namespace of the test's own), names that break naive code, a
// trash-cli as the reader, and every way a run can end, after which each
// selected file must be in exactly one place with its record.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "expected_text.h"
#include "temp_tree.h"

namespace kerv::testing {
namespace {

using Strings = std::vector<std::string>;

std::string Summary(bool Complete, const std::string& Files, const std::string& Bytes) {
  return std::string("\nAction ") + (Complete ? "" : "in") + "complete!\n\nTotal trashed : " + Files + " files " + Bytes +
         " bytes\n";
}

// A run whose home is Home and nothing else: the user's own trash is
// never touched by a test.
TRunOptions WithHome(const std::string& Home) {
  TRunOptions Options;
  Options.Environment = {"HOME=" + Home, "XDG_DATA_HOME"};
  return Options;
}

std::string ReadWhole(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// The names in a directory, sorted; none where it cannot be read.
Strings Entries(const std::string& Dir) {
  Strings Names;
  if (DIR* Listing = ::opendir(Dir.c_str())) {
    while (const dirent* Entry = ::readdir(Listing))
      if (std::string(Entry->d_name) != "." && std::string(Entry->d_name) != "..") Names.push_back(Entry->d_name);
    ::closedir(Listing);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool Present(const std::string& Path) {
  struct stat St;
  return ::lstat(Path.c_str(), &St) == 0;
}

std::string Decoded(const std::string& Escaped) {
  std::string Text;
  for (std::size_t I = 0; I < Escaped.size(); ++I) {
    if (Escaped[I] == '%' && I + 2 < Escaped.size() && std::isxdigit(static_cast<unsigned char>(Escaped[I + 1])) &&
        std::isxdigit(static_cast<unsigned char>(Escaped[I + 2]))) {
      Text += static_cast<char>(std::stoi(Escaped.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Text += Escaped[I];
    }
  }
  return Text;
}

// The Path= of an info file, decoded; empty where the file is not whole
// (its three lines, a date of the form YYYY-MM-DDThh:mm:ss).
std::string InfoPath(const std::string& Text) {
  const std::string Head = "[Trash Info]\nPath=";
  const std::size_t PathEnd = Text.find('\n', Head.size());
  if (Text.compare(0, Head.size(), Head) != 0 || PathEnd == std::string::npos) return {};
  const std::string Date = Text.substr(PathEnd + 1);
  const std::string Form = "DeletionDate=dddd-dd-ddTdd:dd:dd\n";
  if (Date.size() != Form.size()) return {};
  for (std::size_t I = 0; I < Form.size(); ++I)
    if (Form[I] == 'd' ? !std::isdigit(static_cast<unsigned char>(Date[I])) : Date[I] != Form[I]) return {};
  return Decoded(Text.substr(Head.size(), PathEnd - Head.size()));
}

// What must hold however a run ended: every file of Selected (full paths)
// is either in its place or in Trash's files/ with a whole info file whose
// Path= names it (relative to Top for a mount's trash, whole where Top is
// empty), never both and never neither; an info file without its file is
// left only for a file still in its place (one cut short by a kill, only
// under that file's name); no file is in files/ without its info. The
// names Earlier were in the trash before, and are left out. Returns what
// does not hold, or "".
std::string Invariant(const Strings& Selected, const std::string& Trash, const std::string& Top = "",
                      const Strings& Earlier = {}) {
  std::string Faults;
  std::map<std::string, Strings> Moved;     // Path= to the names in the trash whose file is there
  std::map<std::string, int> Orphans;       // Path= of info files without their file
  const auto Before = [&](const std::string& Name) { return std::find(Earlier.begin(), Earlier.end(), Name) != Earlier.end(); };
  for (const std::string& Info : Entries(Trash + "/info")) {
    const std::string Name = Info.substr(0, Info.size() - 10);
    if (Before(Name)) continue;
    const std::string Path = InfoPath(ReadWhole(Trash + "/info/" + Info));
    const bool HasFile = Present(Trash + "/files/" + Name);
    if (Path.empty() && HasFile) Faults += "incomplete info " + Info + "; ";
    if (Path.empty() && !HasFile) {
      const auto Same = std::find_if(Selected.begin(), Selected.end(), [&](const std::string& File) {
        return File.size() > Name.size() && File.compare(File.size() - Name.size() - 1, std::string::npos, "/" + Name) == 0;
      });
      if (Same == Selected.end() || !Present(*Same)) Faults += "an incomplete info for no file in place: " + Info + "; ";
    } else if (HasFile)
      Moved[Path].push_back(Name);
    else
      ++Orphans[Path];
  }
  for (const std::string& Name : Entries(Trash + "/files"))
    if (!Before(Name) && !Present(Trash + "/info/" + Name + ".trashinfo")) Faults += "no info for " + Name + "; ";
  for (const std::string& File : Selected) {
    const std::string Path = Top.empty() ? File : File.substr(Top.size() + 1);
    const bool InPlace = Present(File);
    const std::size_t InTrash = Moved.count(Path) ? Moved[Path].size() : 0;
    if (InPlace && InTrash > 0) Faults += "both in place and in the trash: " + File + "; ";
    if (!InPlace && InTrash != 1) Faults += "neither in place nor once in the trash: " + File + "; ";
    if (!InPlace && Orphans.count(Path)) Faults += "an orphan info for a moved file: " + File + "; ";
    Moved.erase(Path);
    Orphans.erase(Path);
  }
  for (const auto& [Path, Names] : Moved) Faults += "moved but never selected: " + Path + "; ";
  for (const auto& [Path, Count] : Orphans) Faults += "an orphan info for a file never selected: " + Path + "; ";
  return Faults;
}


// Runs a shell command with the environment Home gives; its output.
std::string Shell(const std::string& Home, const std::string& Command) {
  const std::string Whole = "cd / && unset XDG_DATA_HOME && export HOME='" + Home + "' && { " + Command + "; } 2>&1";
  std::string Text;
  if (FILE* Pipe = ::popen(Whole.c_str(), "r")) {
    char Buffer[4096];
    for (std::size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Text.append(Buffer, Got);
    ::pclose(Pipe);
  }
  return Text;
}

bool HaveProgram(const char* Name) { return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0; }

// Names that break naive code keep every byte: in the line (escaped), in
// Path= (percent-encoded, whole even where the name in the trash is cut),
// and in the file restored. A link is moved itself, never what it points
// to. What the trash held stays: a name taken, by an earlier file with its
// info or by a file left without one, gets the next number. trash-cli
// reads what it can show: each UTF-8 name without a control character with
// its exact old path, and trash-restore puts one back.
TEST(TrashProgram, HomeTrashKeepsEveryNameWhole) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  TTempTree Tree;
  const std::string Long250 = std::string(246, 'l') + ".tmp", Long255 = std::string(251, 'L') + ".tmp";
  const Strings Names = {"plain.tmp", "per%cent.tmp", "a blank.tmp", "line\nfeed.tmp", "not\xffutf8\x85.tmp",
                         "\xc3\xa9t\xc3\xa9.tmp", Long250, Long255, "sub/plain.tmp", "link.tmp"};
  for (const std::string& Name : Names)
    if (Name != "link.tmp") Tree.File("t/" + Name, 2);
  Tree.File("t/keep.txt");
  Tree.File("outside/precious.tmp", 5);
  Tree.Link("t/link.tmp", "../outside/precious.tmp");  // its size: 23 bytes
  const std::string Trash = Tree / "home/.local/share/Trash";
  const std::string EarlierInfo = "[Trash Info]\nPath=/old/plain.tmp\nDeletionDate=2024-05-03T14:07:12\n";
  Tree.File("home/.local/share/Trash/files/plain.tmp", 7);
  Tree.File("home/.local/share/Trash/files/a blank.tmp", 9);  // its info lost
  Tree.Dir("home/.local/share/Trash/info");
  std::ofstream(Trash + "/info/plain.tmp.trashinfo") << EarlierInfo;
  for (const char* Dir : {"", "/files", "/info"}) ::chmod((Trash + Dir).c_str(), 0700);

  const TRunResult R = RunProgram({"-T", "-R", Tree / "t/*.tmp"}, WithHome(Tree / "home"));
  EXPECT_EQ("", R.Err);
  EXPECT_EQ(0, R.Status);
  std::string Rest;
  const Strings Lines = SortedLines(R.Out, &Rest);
  EXPECT_EQ(Names.size(), Lines.size());
  for (const char* Line : {"File %s/t/line\\012feed.tmp trashed!", "File %s/t/not\xffutf8\\205.tmp trashed!",
                           "File %s/t/sub/plain.tmp trashed!"}) {
    char Expected[512];
    std::snprintf(Expected, sizeof Expected, Line, Tree.Root().c_str());
    EXPECT_TRUE(std::binary_search(Lines.begin(), Lines.end(), Expected)) << Expected;
  }
  EXPECT_EQ(Summary(true, "    10", "      41") + "Trash: " + Trash + "\n", Rest);
  Strings Left;
  for (const std::string& File : Tree.Files())
    if (File.rfind("home/", 0) != 0) Left.push_back(File);
  EXPECT_EQ((Strings{"outside/precious.tmp", "t/keep.txt"}), Left);
  Strings Selected;
  for (const std::string& Name : Names) Selected.push_back(Tree / "t/" + Name);
  EXPECT_EQ("", Invariant(Selected, Trash, "", {"plain.tmp", "a blank.tmp"}));
  EXPECT_EQ(EarlierInfo, ReadWhole(Trash + "/info/plain.tmp.trashinfo"));
  EXPECT_EQ(7u, ReadWhole(Trash + "/files/plain.tmp").size());
  EXPECT_EQ(9u, ReadWhole(Trash + "/files/a blank.tmp").size());
  EXPECT_FALSE(Present(Trash + "/info/a blank.tmp.trashinfo"));
  for (const char* Dir : {"", "/files", "/info"}) {
    struct stat St;
    ASSERT_EQ(0, ::lstat((Trash + Dir).c_str(), &St)) << Dir;
    EXPECT_EQ(040700u, St.st_mode) << Dir;
  }
  // In the trash a name too long for its info file is cut, the extension
  // kept; the second plain.tmp takes the next number.
  const Strings InTrash = Entries(Trash + "/files");
  for (const std::string& Name : {std::string(241, 'l') + ".tmp", std::string(241, 'L') + ".tmp", std::string("plain.2.tmp"),
                                  std::string("plain.3.tmp"), std::string("a blank.2.tmp")})
    EXPECT_TRUE(std::binary_search(InTrash.begin(), InTrash.end(), Name)) << Name;
  struct stat St;
  EXPECT_EQ(0, ::lstat((Trash + "/files/link.tmp").c_str(), &St));
  EXPECT_TRUE(S_ISLNK(St.st_mode));

  if (!HaveProgram("trash-list")) GTEST_SKIP() << "trash-cli is not installed";
  const std::string Listed = Shell(Tree / "home", "trash-list");
  for (const std::string& Name : Strings{"plain.tmp", "per%cent.tmp", "a blank.tmp", "\xc3\xa9t\xc3\xa9.tmp", Long250, Long255,
                                         "sub/plain.tmp", "link.tmp"}) {
    const std::string Line = " " + Tree / "t/" + Name + "\n";
    EXPECT_NE(std::string::npos, Listed.find(Line)) << Name << " in\n" << Listed;
  }
  Shell(Tree / "home", "echo 0 | trash-restore '" + Tree / "t/per%cent.tmp" + "'");
  EXPECT_TRUE(Tree.Exists("t/per%cent.tmp"));
  EXPECT_FALSE(Present(Trash + "/files/per%cent.tmp"));
  EXPECT_FALSE(Present(Trash + "/info/per%cent.tmp.trashinfo"));
}

// A simulation chooses and checks the trash as the real run does, creates
// nothing, and refuses exactly where the real run refuses: a home trash
// that is a link, or that another user owns (root only: no one else may
// give a directory away).
TEST(TrashProgram, SimulationAndRefusals) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  TTempTree Tree;
  Tree.File("t/a.tmp", 3);
  Tree.Dir("home");
  const TRunResult Simulated = RunProgram({"-S", "-T", Tree / "t/*.tmp"}, WithHome(Tree / "home"));
  EXPECT_EQ("File " + Tree / "t/a.tmp trashed!\n" + Summary(true, "     1", "       3") + "Trash: " + Tree /
                "home/.local/share/Trash\n",
            Simulated.Out);
  EXPECT_EQ(0, Simulated.Status);
  EXPECT_EQ((Strings{"t/a.tmp"}), Tree.Files());
  EXPECT_EQ(Strings{}, Entries(Tree / "home"));

  struct Row { const char* What; void (*Arrange)(TTempTree&); const char* Reason; bool NeedsRoot; };
  const Row Rows[] = {
      {"a link", [](TTempTree& T) { T.Dir("elsewhere"); T.Link("home/.local/share/Trash", T / "elsewhere"); }, "is a symbolic link", false},
      {"another user's",
       [](TTempTree& T) {
         T.Dir("home/.local/share/Trash");
         if (::chown((T / "home/.local/share/Trash").c_str(), 1234, 1234) != 0) std::perror("chown");
       },
       "belongs to another user", true},
  };
  for (const Row& Case : Rows) {
    SCOPED_TRACE(Case.What);
    if (Case.NeedsRoot && ::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    TTempTree Refused;
    Refused.File("t/a.tmp", 3);
    Case.Arrange(Refused);
    const Strings Before = Refused.Files();
    for (const char* Option : {"-S", "-R"}) {
      const TRunResult R = RunProgram({Option, "-T", Refused / "t/*.tmp"}, WithHome(Refused / "home"));
      EXPECT_EQ("No trash for " + Refused / "t/: " + Refused / "home/.local/share/Trash " + Case.Reason + "\n", R.Err) << Option;
      EXPECT_EQ(Summary(false, "     0", "       0"), R.Out) << Option;
      EXPECT_EQ(1, R.Status) << Option;
      EXPECT_EQ(Before, Refused.Files()) << Option;
    }
  }
}

// The trash is never part of a sweep: a data home inside the tree has its
// trash passed over, and what it holds stays.
TEST(TrashProgram, TheTrashIsNeverEntered) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  TTempTree Inside;
  Inside.File("t/new.tmp");
  Inside.File("t/data/Trash/files/old.tmp");
  Inside.File("t/data/Trash/info/old.tmp.trashinfo");
  for (const char* Dir : {"t/data/Trash", "t/data/Trash/files", "t/data/Trash/info"}) ::chmod((Inside / Dir).c_str(), 0700);
  TRunOptions Options = WithHome(Inside / "home");
  Options.Environment.back() = "XDG_DATA_HOME=" + Inside / "t/data";
  const TRunResult R = RunProgram({"-T", "-R", Inside / "t/*.tmp"}, Options);
  EXPECT_EQ("File " + Inside / "t/new.tmp trashed!\n" + Summary(true, "     1", "       0") + "Trash: " + Inside /
                "t/data/Trash\n",
            R.Out);
  EXPECT_EQ((Strings{"t/data/Trash/files/new.tmp", "t/data/Trash/files/old.tmp", "t/data/Trash/info/new.tmp.trashinfo",
                     "t/data/Trash/info/old.tmp.trashinfo"}),
            Inside.Files());
}

// Checks that gather what fails, for a body that runs in another process.
struct TFaults {
  std::string Text;
  void Expect(bool Holds, const std::string& What) {
    if (!Holds) Text += What + "; ";
  }
  template <typename T>
  void Equal(const T& Expected, const T& Actual, const std::string& What) {
    if (!(Expected == Actual)) Text += What + ": expected [" + ::testing::PrintToString(Expected) + "] got [" + ::testing::PrintToString(Actual) + "]; ";
  }
};

bool ShellOk(const std::string& Command) { return std::system(Command.c_str()) == 0; }

// Every mount has a trash of its own, at its top, and files go there by a
// rename, never a copy: a tmpfs, ext4 on a loop device, and a bind mount of
// the file system that holds the home (the same device, another mount: a
// rename to the home trash would fail with EXDEV). The administrator's
// .Trash holds one per user where it is a sticky directory and no link;
// a .Trash-$uid that is a link or a file, or a file system that may not be
// written, refuses the run. Path= is relative to the mount's top there.
TEST(TrashProgram, MountsHaveTrashesOfTheirOwn) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  const std::string Uid = std::to_string(::geteuid());
  enum TMount { Tmpfs, Ext4, Bind, ReadOnly };
  struct Row { const char* What; TMount Mount; void (*Arrange)(const std::string& Top); std::string Trash; std::string Refusal; };
  const Row Rows[] = {
      {"a tmpfs", Tmpfs, nullptr, "/.Trash-" + Uid, ""},
      {"ext4 on a loop device", Ext4, nullptr, "/.Trash-" + Uid, ""},
      {"a bind mount beside the home", Bind, nullptr, "/.Trash-" + Uid, ""},
      {"the administrator's .Trash", Tmpfs, [](const std::string& Top) { ::mkdir((Top + "/.Trash").c_str(), 01777); ::chmod((Top + "/.Trash").c_str(), 01777); },
       "/.Trash/" + Uid, ""},
      {"a .Trash without the sticky bit", Tmpfs, [](const std::string& Top) { ::mkdir((Top + "/.Trash").c_str(), 0777); ::chmod((Top + "/.Trash").c_str(), 0777); },
       "/.Trash-" + Uid, ""},
      {"a .Trash that is a link", Tmpfs,
       [](const std::string& Top) {
         ::mkdir((Top + "/shared").c_str(), 01777);
         ::chmod((Top + "/shared").c_str(), 01777);
         if (::symlink("shared", (Top + "/.Trash").c_str()) != 0) std::perror("symlink");
       },
       "/.Trash-" + Uid, ""},
      {"a .Trash-$uid that is a link", Tmpfs,
       [](const std::string& Top) {
         ::mkdir((Top + "/mine").c_str(), 0700);
         if (::symlink("mine", (Top + "/.Trash-" + std::to_string(::geteuid())).c_str()) != 0) std::perror("symlink");
       },
       "", " is a symbolic link"},
      {"a .Trash-$uid that is a file", Tmpfs,
       [](const std::string& Top) { ::close(::open((Top + "/.Trash-" + std::to_string(::geteuid())).c_str(), O_WRONLY | O_CREAT, 0600)); },
       "", " is not a directory"},
      {"a file system that may not be written", ReadOnly, nullptr, "", ": Permission denied!"},
  };
  if (!HaveProgram("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  for (const Row& Case : Rows) {
    SCOPED_TRACE(Case.What);
    TTempTree Tree;
    Tree.Dir("home");
    Tree.Dir("mnt");
    Tree.File("src/a.tmp", 1);
    Tree.File("src/sub/b.tmp", 2);
    const std::string Top = Tree / "mnt";
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      TFaults F;
      bool Mounted = false;
      switch (Case.Mount) {
        case Tmpfs:
        case ReadOnly: Mounted = ::mount("tmpfs", Top.c_str(), "tmpfs", 0, "mode=755") == 0; break;
        case Ext4:
          Mounted = ShellOk("truncate -s 8M '" + Tree / "img" + "' && mkfs.ext4 -q -F '" + Tree / "img" + "' && mount -o loop '" +
                            Tree / "img" + "' '" + Top + "'");
          break;
        case Bind: Mounted = ::mount((Tree / "src").c_str(), Top.c_str(), nullptr, MS_BIND, nullptr) == 0; break;
      }
      if (!Mounted) return std::string("mount failed");
      if (Case.Mount != Bind) ShellOk("cp -a '" + Tree / "src/." + "' '" + Top + "'");
      if (Case.Arrange) Case.Arrange(Top);
      if (Case.Mount == ReadOnly) F.Expect(::mount(nullptr, Top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0, "remount");
      const TRunResult R = RunProgram({"-T", "-R", Top + "/*.tmp"}, WithHome(Tree / "home"));
      const Strings Selected = {Top + "/a.tmp", Top + "/sub/b.tmp"};
      if (Case.Trash.empty()) {
        const std::string Own = Top + "/.Trash-" + std::to_string(::geteuid());
        F.Equal("No trash for " + Top + "/: " + Own + Case.Refusal + "\n", R.Err, "refusal");
        F.Equal(Summary(false, "     0", "       0"), R.Out, "summary");
        F.Equal(1, R.Status, "status");
        F.Expect(Present(Selected[0]) && Present(Selected[1]), "files kept");
      } else {
        const std::string Trash = Top + Case.Trash;
        std::string Rest;
        F.Equal((Strings{"File " + Selected[0] + " trashed!", "File " + Selected[1] + " trashed!"}), SortedLines(R.Out, &Rest), "lines");
        F.Equal(Summary(true, "     2", "       3") + "Trash: " + Trash + "\n", Rest, "summary");
        F.Equal(std::string(), R.Err, "errors");
        F.Equal(std::string(), Invariant(Selected, Trash, Top), "invariant");
        F.Equal(std::string("[Trash Info]\nPath=sub/b.tmp\n"), ReadWhole(Trash + "/info/b.tmp.trashinfo").substr(0, 28), "Path=");
        F.Equal(Strings{}, Entries(Tree / "home"), "the home trash");
        if (HaveProgram("trash-list")) {
          const std::string Listed = Shell(Tree / "home", "trash-list");
          for (const std::string& File : Selected) F.Expect(Listed.find(" " + File + "\n") != std::string::npos, "trash-list: " + File + " in\n" + Listed);
        }
      }
      ::umount2(Top.c_str(), MNT_DETACH);
      return F.Text;
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here (not root)";
    EXPECT_EQ("", Failures);
  }
}

// However a run ends, nothing is lost: each selected file is in its place
// or in the trash with a whole info file, never both, never neither, and
// the lines name exactly the files moved. A kill between an info file and
// its rename (strace kills at the rename) leaves at most an orphan info
// file for a file still in place; a rename refused stops the run and takes
// its info file back; where the file system refuses RENAME_NOREPLACE the
// move is a link and an unlink; a full inode table and a full disk on a
// small ext4 stop the run with their message.
TEST(TrashProgram, EveryEndingLeavesEachFileInOnePlace) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  constexpr int Count = 12;
  struct Row { const char* What; std::string Inject; int Status; const char* Err; };
  const Row Rows[] = {
      {"killed before the first rename", "renameat2:signal=SIGKILL:when=1", 128 + 9, ""},
      {"killed before the fifth rename", "renameat2:signal=SIGKILL:when=5", 128 + 9, ""},
      {"killed while an info file is written", "write:signal=SIGKILL:when=4", 128 + 9, ""},
      {"a rename across devices", "renameat2:error=EXDEV:when=3", 1, "I/O Error number:18\n"},
      {"RENAME_NOREPLACE refused", "renameat2:error=EINVAL", 0, ""},
  };
  for (const Row& Case : Rows) {
    SCOPED_TRACE(Case.What);
    TTempTree Tree;
    Tree.Dir("home");
    Strings Selected;
    for (int I = 0; I < Count; ++I) {
      Tree.File("t/f" + std::to_string(I) + ".tmp", 1);
      Selected.push_back(Tree / "t/f" + std::to_string(I) + ".tmp");
    }
    TRunOptions Options = WithHome(Tree / "home");
    Options.Environment.push_back("KERV32_THREADS=0");
    // The leak checker of a sanitized build cannot run under ptrace.
    Options.Environment.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    Options.Program = "/usr/bin/strace";
    const TRunResult R = RunProgram({"-o", "/dev/null", "--inject=" + Case.Inject, KERV32_PROGRAM, "-T", Tree / "t/*.tmp"}, Options);
    EXPECT_EQ(Case.Status, R.Status) << R.Err;
    if (Case.Status != 137) {
      EXPECT_EQ(Case.Err, R.Err);
    }
    const std::string Trash = Tree / "home/.local/share/Trash";
    EXPECT_EQ("", Invariant(Selected, Trash));
    // The lines name files gone, and (short of a kill, which takes the
    // batch in hand with it) every file gone.
    std::size_t Gone = 0;
    for (const std::string& File : Selected) Gone += !Present(File);
    for (const std::string& Line : SortedLines(R.Out)) EXPECT_FALSE(Present(Line.substr(5, Line.size() - 14))) << Line;
    if (Case.Status != 137) {
      EXPECT_EQ(Gone, SortedLines(R.Out).size());
    }
    if (Case.Status == 0) {
      EXPECT_EQ(std::size_t{Count}, Gone);
    }
  }

  // A small ext4, in a mount namespace: 64 inodes, or its blocks all taken
  // once the trash is made.
  if (!HaveProgram("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  for (const bool Blocks : {false, true}) {
    SCOPED_TRACE(Blocks ? "no block for an info file" : "no inode for an info file");
    TTempTree Tree;
    Tree.Dir("home");
    Tree.Dir("mnt");
    const std::string Top = Tree / "mnt";
    std::string Failures;
    const bool Ran = RunInMountNamespace([&] {
      TFaults F;
      if (!ShellOk("truncate -s 4M '" + Tree / "img" + "' && mkfs.ext4 -q -F -m 0 -N 64 '" + Tree / "img" + "' && mount -o loop '" +
                   Tree / "img" + "' '" + Top + "'"))
        return std::string("mount failed");
      Strings Selected;
      for (int I = 0; I < 40; ++I) {
        Selected.push_back(Top + "/f" + std::to_string(I) + ".tmp");
        ::close(::open(Selected.back().c_str(), O_WRONLY | O_CREAT, 0644));
      }
      const std::string Trash = Top + "/.Trash-" + std::to_string(::geteuid());
      if (Blocks) {
        for (const char* Dir : {"", "/files", "/info"}) ::mkdir((Trash + Dir).c_str(), 0700);
        // Again and again: what the file system held back for a write in
        // flight is free once it is synced.
        for (const char* Filler : {"/filler1", "/filler2", "/filler3"})
          ShellOk("dd if=/dev/zero of='" + Top + Filler + "' bs=1k 2>/dev/null; sync");
      }
      const TRunResult R = RunProgram({"-T", Top + "/*.tmp"}, WithHome(Tree / "home"));
      F.Equal(1, R.Status, "status");
      F.Equal(std::string("I/O Error number:28\n"), R.Err, "message");
      std::size_t Gone = 0;
      for (const std::string& File : Selected) Gone += !Present(File);
      F.Equal(Gone, SortedLines(R.Out).size(), "lines");
      F.Expect(Gone < Selected.size(), "a file stayed");
      F.Equal(std::string(), Invariant(Selected, Trash, Top), "invariant");
      F.Equal(Gone, Entries(Trash + "/info").size(), "info files");
      ::umount2(Top.c_str(), MNT_DETACH);
      return F.Text;
    }, Failures);
    if (!Ran) GTEST_SKIP() << "no mount namespace here (not root)";
    EXPECT_EQ("", Failures);
  }
}

// 3,000 files of one name, one in each of 3,000 directories: each in the
// trash under its own number, with its own path.
TEST(TrashProgram, ManyFilesOfOneName) {
  if (WineProgram()) GTEST_SKIP() << "the POSIX trash";
  TTempTree Tree;
  Tree.Dir("home");
  constexpr int Count = 3000;
  Strings Selected;
  for (int I = 0; I < Count; ++I) {
    Tree.File("t/d" + std::to_string(I) + "/core", 1);
    Selected.push_back(Tree / "t/d" + std::to_string(I) + "/core");
  }
  const TRunResult R = RunProgram({"-T", "-R", Tree / "t/core"}, WithHome(Tree / "home"));
  EXPECT_EQ(0, R.Status) << R.Err;
  const std::string Trash = Tree / "home/.local/share/Trash";
  EXPECT_EQ("", Invariant(Selected, Trash));
  const Strings InTrash = Entries(Trash + "/files");
  ASSERT_EQ(std::size_t{Count}, InTrash.size());
  EXPECT_TRUE(std::binary_search(InTrash.begin(), InTrash.end(), "core"));
  EXPECT_TRUE(std::binary_search(InTrash.begin(), InTrash.end(), "core.3000"));
}

}  // namespace
}  // namespace kerv::testing
