#include "trash/trash.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.h"
#include "remover/remover.h"

namespace kerv {
namespace {

using Strings = std::vector<std::string>;

// Runs Args, the last one the base spec, written with '/', in the
// platform's own form: every printed path then has the platform's
// separators.
int RunWith(TKerv& Kerv, std::vector<std::string> Args) {
  Args.back() = Native(Args.back());
  std::vector<const char*> Argv{"kerv32"};
  for (const std::string& Arg : Args) Argv.push_back(Arg.c_str());
  return Kerv.Run(static_cast<int>(Argv.size()), Argv.data());
}

// What an info file holds for a file that was at Path, as the fake's clock
// tells the time in its zone (UTC unless a test moves it).
std::string InfoText(const std::string& Path, const std::string& Date = "2024-05-03T12:07:12") {
  return "[Trash Info]\nPath=" + Path + "\nDeletionDate=" + Date + "\n";
}

TEST(TrashName, NumbersAndShortening) {
  struct Row { std::string Name; std::uint32_t Number; std::size_t Limit; std::string InTrash; };
  const Row Rows[] = {
      {"a.tmp", 1, 245, "a.tmp"},
      {"a.tmp", 2, 245, "a.2.tmp"},            // the number before the extension
      {"a.tar.gz", 3, 245, "a.tar.3.gz"},      // only the last one is the extension
      {"README", 12, 245, "README.12"},
      {".profile", 2, 245, ".profile.2"},      // a leading dot starts the name
      {"abcdefgh.txt", 1, 12, "abcdefgh.txt"},  // exactly the room there is
      {"abcdefgh.txt", 1, 10, "abcdef.txt"},    // cut before the extension, which stays
      {"abcdefgh.txt", 2, 10, "abcd.2.txt"},    // room for the number too
      {"a.bcdefghijk", 1, 10, "a.bcdefghi"},    // an extension of more than half is no type: cut
      {"\xc3\xa9\xc3\xa9\xc3\xa9.txt", 1, 9, "\xc3\xa9\xc3\xa9.txt"},  // never inside a character
      // Bytes that are no UTF-8 are cut three at most short of the room.
      {"x\x80\x80\x80\x80\x80.t", 1, 6, "x.t"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name + " #" + std::to_string(R.Number));
    EXPECT_EQ(R.InTrash, TrashName(R.Name, R.Number, R.Limit));
  }
}

TEST(AppendTrashPath, EscapesEveryByteButThePlainOnes) {
  struct Row { std::string Path; std::string Escaped; };
  const Row Rows[] = {
      {"/home/u/a-b_c.~1", "/home/u/a-b_c.~1"},
      {"/x/a b%c.tmp", "/x/a%20b%25c.tmp"},  // '%' itself, so that decoding gives it back
      {"line\nfeed", "line%0Afeed"},
      {"\xff\x80z", "%FF%80z"},               // bytes that are no UTF-8, whole
      {"\xc3\xa9+#?&=:;", "%C3%A9%2B%23%3F%26%3D%3A%3B"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Path);
    std::string Text = "Path=";
    AppendTrashPath(Text, R.Path);
    EXPECT_EQ("Path=" + R.Escaped, Text);
  }
}

// Which trash a run chooses from the directory it sweeps, or why it uses
// none. Each command line is simulated first, which must create nothing
// and say what the real run then does; a refusal touches nothing either
// way. The fake's user is 1000; its root is mount 1.
TEST(Trash, ChoiceOfTrash) {
  using TArrange = void (*)(TFakePlatform&);
  struct Row {
    const char* What;
    TArrange Arrange;
    const char* Top;    // the directory swept, which holds a.tmp
    std::string Trash;  // where a.tmp goes; empty: refused
    std::string PathOut;  // Path= in its info file, or the refusal's reason
  };
  const TArrange Nothing = [](TFakePlatform&) {};
  const TArrange OwnMount = [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; };
  const Row Rows[] = {
      {"the home trash, made where missing", Nothing, "T/", "/home/u/.local/share/Trash", "/T/a.tmp"},
      {"an absolute XDG_DATA_HOME", [](TFakePlatform& Os) { Os.Env["XDG_DATA_HOME"] = "/data/"; }, "T/",
       "/data/Trash", "/T/a.tmp"},
      {"a relative XDG_DATA_HOME is ignored", [](TFakePlatform& Os) { Os.Env["XDG_DATA_HOME"] = "data"; }, "T/",
       "/home/u/.local/share/Trash", "/T/a.tmp"},
      {"no HOME: the user database's home", [](TFakePlatform& Os) { Os.Env.erase("HOME"); }, "T/",
       "/users/u/.local/share/Trash", "/T/a.tmp"},
      {"a relative HOME is none", [](TFakePlatform& Os) { Os.Env["HOME"] = "home/u"; }, "T/",
       "/users/u/.local/share/Trash", "/T/a.tmp"},
      // Without a home, or with one on another mount, the mount's own,
      // whose Path= is relative to the mount's top.
      {"no home at all", [](TFakePlatform& Os) { Os.Env.erase("HOME"); Os.Home.clear(); }, "T/", "/.Trash-1000", "T/a.tmp"},
      {"a home on another mount", [](TFakePlatform& Os) { Os.AddDir("home").Mount = 3; }, "T/", "/.Trash-1000", "T/a.tmp"},
      {"another mount", OwnMount, "m/T/", "/m/.Trash-1000", "T/a.tmp"},
      {"another mount's top", OwnMount, "m/", "/m/.Trash-1000", "a.tmp"},
      {"the administrator's sticky .Trash",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash").Mode = 01777; Os.AddDir("m/.Trash").Owner = 0; },
       "m/T/", "/m/.Trash/1000", "T/a.tmp"},
      {"a .Trash without the sticky bit is not used",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash").Mode = 0777; }, "m/T/", "/m/.Trash-1000", "T/a.tmp"},
      {"a .Trash that is a link is not used",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash").IsLink = true; Os.AddDir("m/.Trash").Mode = 01777; },
       "m/T/", "/m/.Trash-1000", "T/a.tmp"},
      // The trash the rules choose is the only one: one that cannot be
      // used refuses the run.
      {"a link", [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash-1000").IsLink = true; }, "m/T/", "",
       "/m/.Trash-1000 is a symbolic link"},
      {"a file", [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddFile("m/.Trash-1000"); }, "m/T/", "",
       "/m/.Trash-1000 is not a directory"},
      {"another user's", [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash-1000").Owner = 0; }, "m/T/", "",
       "/m/.Trash-1000 belongs to another user"},
      {"writable by others", [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash-1000").Mode = 0777; }, "m/T/",
       "", "/m/.Trash-1000 may be written by other users"},
      {"files/ writable by the group",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash-1000").Mode = 0700; Os.AddDir("m/.Trash-1000/files").Mode = 0770; },
       "m/T/", "", "/m/.Trash-1000/files may be written by other users"},
      {"info/ a link",
       [](TFakePlatform& Os) {
         Os.AddDir("m").Mount = 2;
         for (const char* Dir : {"m/.Trash-1000", "m/.Trash-1000/files"}) Os.AddDir(Dir).Mode = 0700;
         Os.AddDir("m/.Trash-1000/info").IsLink = true;
       },
       "m/T/", "", "/m/.Trash-1000/info is a symbolic link"},
      {"files/ another mount",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash-1000").Mode = 0700; Os.AddDir("m/.Trash-1000/files").Mount = 4; },
       "m/T/", "", "/m/.Trash-1000/files is on another mount"},
      {"another user's under the administrator's .Trash",
       [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m/.Trash").Mode = 01777; Os.AddDir("m/.Trash/1000").Owner = 0; },
       "m/T/", "", "/m/.Trash/1000 belongs to another user"},
      {"a home trash of another user", [](TFakePlatform& Os) { Os.AddDir("home/u/.local/share/Trash").Owner = 0; }, "T/", "",
       "/home/u/.local/share/Trash belongs to another user"},
      {"a mount's top where nobody may write", [](TFakePlatform& Os) { Os.AddDir("m").Mount = 2; Os.AddDir("m").ReadOnly = true; },
       "m/T/", "", "/m/.Trash-1000: Permission denied!"},
      {"a home where nobody may write", [](TFakePlatform& Os) { Os.AddDir("home/u").ReadOnly = true; }, "T/", "",
       "/home/u/.local: Permission denied!"},
      {"a directory inside the trash", [](TFakePlatform& Os) { Os.AddDir("home/u/.local/share/Trash").Mode = 0700; },
       "home/u/.local/share/Trash/files/", "", "it lies inside the trash /home/u/.local/share/Trash"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os;
    Os.Env["HOME"] = "/home/u";
    Os.Home = "/users/u";
    Os.AddDir("home/u");
    Os.AddDir("users/u");
    R.Arrange(Os);
    const std::string Top = AsBase(Native(R.Top));
    Os.AddFile(std::string(R.Top) + "a.tmp", 3);
    const Strings Before = Os.Tree();
    const std::string Line = "File " + Top + "a.tmp trashed!\n";
    const std::string Summary = R.Trash.empty() ? "\nAction incomplete!\n\nTotal trashed :      0 files        0 bytes\n"
                                                : "\nAction complete!\n\nTotal trashed :      1 files        3 bytes\nTrash: " + R.Trash + "\n";
    const std::string Err = R.Trash.empty() ? "No trash for " + Top + ": " + R.PathOut + "\n" : "";
    const std::string Spec = std::string(R.Top) + "*.tmp";
    for (const bool Simulate : {true, false}) {
      SCOPED_TRACE(Simulate ? "simulated" : "for real");
      Os.Out.clear();
      Os.Err.clear();
      TKerv Kerv(Os);
      EXPECT_EQ(R.Trash.empty() ? 1 : 0, RunWith(Kerv, {"-T", Simulate ? "-S" : "-T", Spec}));
      EXPECT_EQ((R.Trash.empty() ? "" : Line) + Summary, Os.Out);
      EXPECT_EQ(Err, Os.Err);
      if (R.Trash.empty() || Simulate) {
        EXPECT_EQ(Before, Os.Tree());
      }
    }
    if (R.Trash.empty()) continue;
    EXPECT_FALSE(Os.Exists(std::string(R.Top) + "a.tmp"));
    EXPECT_TRUE(Os.Exists(R.Trash + "/files/a.tmp"));
    EXPECT_EQ(InfoText(R.PathOut), Os.TextOf(R.Trash + "/info/a.tmp.trashinfo"));
    EXPECT_EQ(1, Os.Syncs);
  }
}

// Names in the trash: each file keeps its own; one whose name is taken
// (by an earlier file of this run or of another, by an info file left
// without its file, or by a file left without its info) gets the next free
// number; Path= always names the whole path the file had.
TEST(Trash, NamesInTheTrash) {
  TFakePlatform Os;
  Os.Offset = 2 * 3600;  // the date of a deletion is local time
  Os.Env["HOME"] = "/h";
  const std::string Trash = "/h/.local/share/Trash";
  Os.AddFile(Trash + "/files/a.tmp");
  Os.AddFile(Trash + "/info/a.tmp.trashinfo");
  Os.AddFile(Trash + "/info/a.2.tmp.trashinfo");  // its file gone: a crash, or a restore by hand
  Os.AddFile(Trash + "/files/b.tmp");             // its info gone
  for (const char* Dir : {"h/.local", "h/.local/share", "h/.local/share/Trash", "h/.local/share/Trash/files", "h/.local/share/Trash/info"})
    Os.AddDir(Dir).Mode = 0700;
  Os.AddFile("T/a.tmp", 1);
  Os.AddFile("T/b.tmp", 2);
  Os.AddFile("T/x/a.tmp", 3);
  Os.AddFile("T/y/a.tmp", 4);
  Os.AddFile("T/z/a b%.tmp", 5);
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-R", "T/*.tmp"}));
  EXPECT_EQ("", Os.Err);
  const std::vector<std::pair<std::string, std::string>> Moves = {
      {Native("T/a.tmp"), Trash + "/files/a.3.tmp"},
      {Native("T/b.tmp"), Trash + "/files/b.2.tmp"},
      {Native("T/x/a.tmp"), Trash + "/files/a.4.tmp"},
      {Native("T/y/a.tmp"), Trash + "/files/a.5.tmp"},
      {Native("T/z/a b%.tmp"), Trash + "/files/a b%.tmp"},
  };
  EXPECT_EQ(Moves, Os.Trashed);
  EXPECT_EQ(InfoText("/T/a.tmp", "2024-05-03T14:07:12"), Os.TextOf(Trash + "/info/a.3.tmp.trashinfo"));
  EXPECT_EQ(InfoText("/T/b.tmp", "2024-05-03T14:07:12"), Os.TextOf(Trash + "/info/b.2.tmp.trashinfo"));
  EXPECT_EQ(InfoText("/T/y/a.tmp", "2024-05-03T14:07:12"), Os.TextOf(Trash + "/info/a.5.tmp.trashinfo"));
  EXPECT_EQ(InfoText("/T/z/a%20b%25.tmp", "2024-05-03T14:07:12"), Os.TextOf(Trash + "/info/a b%.tmp.trashinfo"));
  // The info file made for b.tmp, whose file name was taken, is gone again.
  EXPECT_FALSE(Os.Exists(Trash + "/info/b.tmp.trashinfo"));
  EXPECT_EQ("", Os.TextOf(Trash + "/info/a.2.tmp.trashinfo"));
}

// Many files of one name take one try each, not one for every file of
// that name before them: 3,000 would take 4.5 million tries. Beyond two
// tries a file, the fake's disk is full.
TEST(Trash, ManyFilesOfOneName) {
  TFakePlatform Os;
  Os.Env["HOME"] = "/h";
  constexpr int Count = 3000;
  Os.MostFilesCreated = 2 * Count;
  for (int I = 0; I < Count; ++I) Os.AddFile("T/d" + std::to_string(I) + "/core");
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-R", "-S", "T/core"}));
  EXPECT_EQ(0, Os.FilesCreated);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-R", "T/core"}));
  ASSERT_EQ(std::size_t{Count}, Os.Trashed.size());
  EXPECT_EQ("/h/.local/share/Trash/files/core", Os.Trashed.front().second);
  EXPECT_EQ("/h/.local/share/Trash/files/core.3000", Os.Trashed.back().second);
}

// A name too long for its info file ("<name>.trashinfo" beyond the file
// system's limit) is shortened in the trash, keeping its extension and its
// number; Path= keeps it whole.
TEST(Trash, LongNamesAreShortenedInTheTrashOnly) {
  TFakePlatform Os;
  Os.Env["HOME"] = "/h";
  Os.NameMax = 30;
  const std::string Long = "abcdefghijklmnopqrstuvwxyz.tmp";  // 30 bytes: room for the file, not its info
  Os.AddFile("T/" + Long);
  Os.AddFile("T/sub/" + Long);
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-R", "T/*.tmp"}));
  EXPECT_EQ("", Os.Err);
  const std::string Trash = "/h/.local/share/Trash";
  ASSERT_EQ(2u, Os.Trashed.size());
  EXPECT_EQ(Trash + "/files/abcdefghijklmnop.tmp", Os.Trashed[0].second);
  EXPECT_EQ(Trash + "/files/abcdefghijklmn.2.tmp", Os.Trashed[1].second);
  EXPECT_EQ(InfoText("/T/sub/" + Long), Os.TextOf(Trash + "/info/abcdefghijklmn.2.tmp.trashinfo"));
}

// Every failure on the way stops the run with its one message, and nothing
// is lost: each selected file is either in its place, or in files/ with its
// info file; an info file made for a file that did not move is removed
// again. The lines name exactly the files moved, and the trash is written
// to disk once, also after a stop.
TEST(Trash, FailuresStopTheRunWithNothingLost) {
  const std::string Trash = "/h/.local/share/Trash";
  struct Row { const char* What; void (*Arrange)(TFakePlatform&); const char* Err; };
  const Row Rows[] = {
      {"no room for the info file",
       [](TFakePlatform& Os) { Os.FailCreate("/h/.local/share/Trash/info/b.tmp.trashinfo", TFsError::Other, 28); },
       "I/O Error number:28\n"},
      {"the move refused", [](TFakePlatform& Os) { Os.FailMove("T/b.tmp", TFsError::AccessDenied, 13); }, "Permission denied!\n"},
      {"the file gone", [](TFakePlatform& Os) { Os.FailMove("T/b.tmp", TFsError::NotFound, 2); }, "Invalid path or filename!\n"},
      {"another file system by now", [](TFakePlatform& Os) { Os.FailMove("T/b.tmp", TFsError::Other, 18); },
       "I/O Error number:18\n"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os;
    Os.Env["HOME"] = "/h";
    Os.AddFile("T/a.tmp", 1);
    Os.AddFile("T/b.tmp", 2);
    Os.AddFile("T/c.tmp", 4);
    R.Arrange(Os);
    TKerv Kerv(Os);
    EXPECT_EQ(1, RunWith(Kerv, {"-T", "T/*.tmp"}));
    EXPECT_EQ(R.Err, Os.Err);
    EXPECT_EQ(Native("File T/a.tmp trashed!\n") + "\nAction incomplete!\n\nTotal trashed :      1 files        1 bytes\nTrash: " +
                  Trash + "\n",
              Os.Out);
    EXPECT_FALSE(Os.Exists("T/a.tmp"));
    EXPECT_TRUE(Os.Exists(Trash + "/files/a.tmp"));
    EXPECT_EQ(InfoText("/T/a.tmp"), Os.TextOf(Trash + "/info/a.tmp.trashinfo"));
    for (const char* Kept : {"b.tmp", "c.tmp"}) {
      EXPECT_TRUE(Os.Exists(std::string("T/") + Kept)) << Kept;
      EXPECT_FALSE(Os.Exists(Trash + "/files/" + Kept)) << Kept;
      EXPECT_FALSE(Os.Exists(Trash + "/info/" + Kept + ".trashinfo")) << Kept;
    }
    EXPECT_EQ(1, Os.Syncs);
  }
}

// The trash is no part of any sweep: a data home inside the swept tree
// has its Trash passed over, never entered, however deep the sweep goes.
TEST(Trash, TheTrashIsNeverEntered) {
  TFakePlatform Os;
  Os.Env["XDG_DATA_HOME"] = "/T/data";
  Os.AddFile("T/data/Trash/files/old.tmp");
  Os.AddFile("T/data/Trash/info/old.tmp.trashinfo");
  for (const char* Dir : {"T/data/Trash", "T/data/Trash/files", "T/data/Trash/info"}) Os.AddDir(Dir).Mode = 0700;
  Os.AddFile("T/data/new.tmp");
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-R", "T/*.*"}));
  const std::vector<std::pair<std::string, std::string>> Moves = {{Native("T/data/new.tmp"), "/T/data/Trash/files/new.tmp"}};
  EXPECT_EQ(Moves, Os.Trashed);
  EXPECT_TRUE(Os.Exists("T/data/Trash/files/old.tmp"));
  EXPECT_TRUE(Os.Exists("T/data/Trash/info/old.tmp.trashinfo"));
}

// The question and the lines say what happens to the file.
TEST(Trash, QuestionAndLines) {
  TFakePlatform Os;
  Os.Env["HOME"] = "/h";
  Os.AddFile("T/a.tmp", 1);
  Os.AddFile("T/b.tmp", 2);
  Os.Keys = {'n', 'y'};
  TKerv Kerv(Os);
  EXPECT_EQ(0, RunWith(Kerv, {"-T", "-Q", "T/*.tmp"}));
  EXPECT_EQ("Trash file " + Native("T/a.tmp") + " ? [Yes/No/X/Quit] N\nTrash file " + Native("T/b.tmp") +
                " ? [Yes/No/X/Quit] Y\nFile " + Native("T/b.tmp") + " trashed!\n" +
                "\nAction complete!\n\nTotal trashed :      1 files        2 bytes\nTrash: /h/.local/share/Trash\n",
            Os.Out);
  EXPECT_TRUE(Os.Removed.empty());
}

}  // namespace
}  // namespace kerv
