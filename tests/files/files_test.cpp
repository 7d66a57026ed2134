/*
 * Exercises the file helpers on real folders: whole-file reads and writes, writes under a root
 * folder, and walking, removing and copying trees. Each test works in a folder from testMakeDir
 * and looks at what is on disk as well as at the result, since a helper that returns 0 may still
 * have changed something. list and collect turn a walk into sets and a call count, which is how
 * stray files are noticed. Tests that need links skip when none can be made, and unixPath tells
 * Wine from Windows where the two treat links differently.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "launcher/files.h"
#include "folder_link.h"
#include "log_capture.h"
#include "testkit.h"

namespace {

// Sets make the checks independent of the order the system lists names in. calls counts the
// callbacks, so a name reported twice would still show.
struct Listing {
  std::set<std::string> files, folders;
  int calls = 0;
};
// user must be a Listing; a walk that reaches an entry cannot be given null here.
void collect(const char *name, int isFolder, void *user) {
  Listing *l = (Listing *)user;
  l->calls++;
  (isFolder ? l->folders : l->files).insert(name);
}
// The walk's result is dropped, so a missing folder looks like an empty one: both give 0 calls.
Listing list(const std::string &dir) {
  Listing l;
  fileWalk(dir.c_str(), collect, &l);
  return l;
}

// A folder path of about `length` bytes under dir, made of nested 200-byte names.
std::string deepFolder(const std::string &dir, size_t length) {
  std::string path = dir;
  // Each round adds 201 bytes, a slash and 200 letters. With dir at 50 bytes and length 259, one
  // round gives 251 and the rest of 8 becomes a slash and seven letters.
  while (path.size() + 201 <= length) {
    path += "/" + std::string(200, 'd');
    CreateDirectoryA(path.c_str(), nullptr);
  }
  // Unsigned, so dir must not be longer than length. A rest of 1 has room for a slash only and is
  // left off, which makes the path one byte short.
  size_t rest = length - path.size();
  if (rest > 1) {
    path += "/" + std::string(rest - 1, 'e');
    CreateDirectoryA(path.c_str(), nullptr);
  }
  return path;
}

}  // namespace

TEST(FileReadAll, Cases) {
  std::string dir = testMakeDir("read");
  std::string big(200000, 'x');
  big[123456] = 'y';
  struct Case {
    const char *name;
    const char *content;  // null: no file
    size_t size;
  } cases[] = {
      {"missing", nullptr, 0},
      {"empty", "", 0},
      {"one", "a", 1},
      {"nul-inside", "a\0b", 3},
      {"big", big.c_str(), big.size()},
  };
  for (const Case &c : cases) {
    std::string path = dir + "/" + c.name;
    if (c.content) testWriteFile(path, c.content, c.size);
    // 777 is a marker: a failed read must leave the length as it was.
    size_t len = 777;
    unsigned char *buf = fileReadAll(path.c_str(), &len);
    // An empty file gives null just like a missing one, so a caller cannot tell them apart by the
    // result.
    if (c.size == 0) {
      EXPECT_EQ(buf, nullptr) << c.name;
      EXPECT_EQ(len, 777u) << c.name << ": length written on failure";
    } else {
      ASSERT_NE(buf, nullptr) << c.name;
      EXPECT_EQ(len, c.size) << c.name;
      EXPECT_EQ(memcmp(buf, c.content, c.size), 0) << c.name;
      // One zero byte follows the content and is not part of the length, so text can be used as a
      // C string.
      EXPECT_EQ(buf[c.size], 0) << c.name;
    }
    free(buf);
  }
  size_t len = 0;
  EXPECT_EQ(fileReadAll(dir.c_str(), &len), nullptr);  // a folder
}

TEST(FileWrite, MissingFolderLogsTheTemporaryPathAndLeavesNothing) {
  std::string dir = testMakeDir("write");
  TestLogCapture capture(LOG_INFO);
  // fileWrite makes no parent folders. It writes to the .tmp name first, so that is the path in
  // the error.
  std::string target = dir + "/missing/games.json";
  EXPECT_EQ(fileWrite(target.c_str(), "{}", 2), 0);
  std::string log = capture.text();
  EXPECT_NE(log.find("[ERROR] src/catalog:"), std::string::npos) << log;
  EXPECT_NE(log.find("  cache: cannot write " + target + ".tmp"), std::string::npos) << log;
  EXPECT_EQ(list(dir).calls, 0);
}

TEST(FileWrite, ReplacesTheTargetWhole) {
  std::string dir = testMakeDir("write");
  std::string target = dir + "/sync.json";
  testWriteText(target, "old content that is longer");
  ASSERT_EQ(fileWrite(target.c_str(), "new", 3), 1);
  EXPECT_EQ(testReadFile(target), "new");
  EXPECT_FALSE(testFileExists(target + ".tmp"));
  ASSERT_EQ(fileWrite(target.c_str(), "", 0), 1);  // an empty file is a valid write
  // The empty string alone would not prove that the file was read; ok does.
  bool ok = false;
  EXPECT_EQ(testReadFile(target, &ok), "");
  EXPECT_TRUE(ok);
}

TEST(FileWrite, FailedMoveKeepsTheOldFileAndRemovesTheTemporaryOne) {
  std::string dir = testMakeDir("write");
  std::string target = dir + "/games.json";
  testWriteText(target, "old");
  // Held open without delete sharing: the replacing move cannot take the name.
  HANDLE h = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TestLogCapture capture(LOG_INFO);
  // The temporary file is written and the move over the target fails, so the error names the
  // target and not the .tmp path.
  EXPECT_EQ(fileWrite(target.c_str(), "new", 3), 0);
  CloseHandle(h);
  EXPECT_EQ(testReadFile(target), "old");
  EXPECT_FALSE(testFileExists(target + ".tmp"));
  EXPECT_TRUE(capture.contains("  cache: writing " + target + " failed")) << capture.text();
}

TEST(FileWriteUnder, CreatesParentsAndTruncates) {
  std::string dir = testMakeDir("under");
  // Three missing parents, a, a/b and a/b/c, are made on the way.
  ASSERT_EQ(fileWriteUnder(dir.c_str(), "a/b/c/d.txt", "hello", 5), 1);
  EXPECT_EQ(testReadFile(dir + "/a/b/c/d.txt"), "hello");
  ASSERT_EQ(fileWriteUnder(dir.c_str(), "a/b/c/d.txt", "hi", 2), 1);
  EXPECT_EQ(testReadFile(dir + "/a/b/c/d.txt"), "hi");
  ASSERT_EQ(fileWriteUnder(dir.c_str(), "top.txt", "", 0), 1);
  EXPECT_TRUE(testFileExists(dir + "/top.txt"));
  EXPECT_EQ(fileWriteUnder(dir.c_str(), "a/b", "x", 1), 0);  // a folder is in the way
}

TEST(FileWriteMember, ColonsBecomeUnderscores) {
  std::string dir = testMakeDir("member");
  // On Windows a colon in a path can select a drive or an alternate stream, so it is replaced
  // before the path is checked. Otherwise f:stream could write into a stream of a file named f.
  ASSERT_EQ(fileWriteMember(dir.c_str(), "a:b/c.txt", "abc", 3), 1);
  EXPECT_EQ(testReadFile(dir + "/a_b/c.txt"), "abc");
  ASSERT_EQ(fileWriteMember(dir.c_str(), "C:/x.txt", "x", 1), 1);  // no drive once rewritten
  EXPECT_EQ(testReadFile(dir + "/C_/x.txt"), "x");
  ASSERT_EQ(fileWriteMember(dir.c_str(), "f:stream", "y", 1), 1);
  EXPECT_EQ(testReadFile(dir + "/f_stream"), "y");
}

TEST(FileWriteSafety, RelativePathsThatLeaveOrAliasTheFolderAreRefused) {
  // Each part of the path is checked, not just the last. A device name counts in any letter case,
  // with or without an extension, and even with a space before the dot; COM0 and com10 are not
  // taken for devices. A part ending in a dot or a space is refused because Windows normally drops
  // that ending and would open another name. An empty part between two slashes is accepted, an
  // empty path is not.
  struct Case {
    const char *relative;
    int under, member;  // expected results
  } cases[] = {
      {"../escape.txt", 0, 0},
      {"a/../../escape.txt", 0, 0},
      {"..\\escape.txt", 0, 0},
      {"a\\..\\..\\escape.txt", 0, 0},
      {"..", 0, 0},
      {"/abs.txt", 0, 0},
      {"\\abs.txt", 0, 0},
      {"C:escape.txt", 0, 1},  // a member's ':' is rewritten first
      {"z:/escape.txt", 0, 1},
      {"CON", 0, 0},
      {"con.txt", 0, 0},
      {"a/Nul.dat", 0, 0},
      {"aux/readme", 0, 0},
      {"prn.", 0, 0},
      {"COM1", 0, 0},
      {"lpt9.log", 0, 0},
      {"CON .txt", 0, 0},
      {"CONIN$", 0, 0},
      {"sub/conout$.txt", 0, 0},
      {"dir./x.txt", 0, 0},
      {"dir /x.txt", 0, 0},
      {"name.", 0, 0},
      {"name ", 0, 0},
      {"./x.txt", 0, 0},
      {"", 0, 0},
      // ordinary names that only look alike
      {"COM0.txt", 1, 1},
      {"com10.txt", 1, 1},
      {"console.txt", 1, 1},
      {"conin.txt", 1, 1},
      {"CONOUT$X", 1, 1},
      {"LPT.txt", 1, 1},
      {"conx/nul1.txt", 1, 1},
      {"..hidden", 1, 1},
      {".profile", 1, 1},
      {"a b/c d.txt", 1, 1},
      {"a//b.txt", 1, 1},
  };
  for (const Case &c : cases) {
    std::string outer = testMakeDir("safe");
    // The roots sit one level down, so a path that climbs out by one step lands in outer and
    // raises the count there above the two folders made here.
    std::string dir = outer + "/game";
    CreateDirectoryA(dir.c_str(), nullptr);
    EXPECT_EQ(fileWriteUnder(dir.c_str(), c.relative, "x", 1), c.under) << "under " << c.relative;
    std::string dir2 = outer + "/member";
    CreateDirectoryA(dir2.c_str(), nullptr);
    EXPECT_EQ(fileWriteMember(dir2.c_str(), c.relative, "x", 1), c.member) << "member " << c.relative;
    Listing l = list(outer);
    EXPECT_EQ(l.calls, 2) << c.relative << ": something was written beside the folders";
    // A refusal comes before any folder is made: a/../../escape.txt must not leave a behind.
    if (!c.under) {
      EXPECT_EQ(list(dir).calls, 0) << "under " << c.relative;
    }
    if (!c.member) {
      EXPECT_EQ(list(dir2).calls, 0) << "member " << c.relative;
    }
  }
}

TEST(FileWriteSafety, PathsTooLongForTheBufferAreRefusedNotShortened) {
  std::string dir = testMakeDir("long");
  // Parent folders of 200-byte names: a shortened join would still name real folders here.
  std::string rel;
  while (rel.size() < 1500) rel += std::string(200, 'p') + "/";
  // Eight parents of 201 bytes and this name make 1,613 bytes; the member path below has ten
  // parents and 2,015 bytes.
  rel += "f.txt";
  EXPECT_EQ(fileWriteUnder(dir.c_str(), rel.c_str(), "x", 1), 0);
  EXPECT_EQ(list(dir).calls, 0);
  std::string rel2;
  while (rel2.size() < 1900) rel2 += std::string(200, 'q') + "/";
  rel2 += "f.txt";
  EXPECT_EQ(fileWriteMember(dir.c_str(), rel2.c_str(), "x", 1), 0);
  EXPECT_EQ(list(dir).calls, 0);
  // The joined path fits but its parent does not fit the 1,100-byte parent buffer.
  std::string rel3 = std::string(200, 'r') + "/" + std::string(200, 'r') + "/" + std::string(200, 'r') + "/" +
                     std::string(200, 'r') + "/" + std::string(200, 'r') + "/" + std::string(200, 'r') + "/f";
  // rel3 is 1,207 bytes and its parent part 1,205, so the parent is over 1,100 whatever dir is.
  // This check makes sure that dir is short enough for the whole path to stay below the other
  // limit.
  ASSERT_LT(dir.size() + 1 + rel3.size(), 1400u);
  EXPECT_EQ(fileWriteUnder(dir.c_str(), rel3.c_str(), "x", 1), 0);
  EXPECT_EQ(list(dir).calls, 0);
}

TEST(FileWalk, ListsEntriesWithFolderFlags) {
  std::string dir = testMakeDir("walk");
  testWriteText(dir + "/a.txt", "a");
  testWriteText(dir + "/.hidden", "h");
  CreateDirectoryA((dir + "/sub").c_str(), nullptr);
  // Only the exact names . and .. are left out of a walk; a name that merely begins with two dots
  // is an entry.
  CreateDirectoryA((dir + "/..dots").c_str(), nullptr);
  Listing l;
  ASSERT_EQ(fileWalk(dir.c_str(), collect, &l), 1);
  EXPECT_EQ(l.files, (std::set<std::string>{"a.txt", ".hidden"}));
  EXPECT_EQ(l.folders, (std::set<std::string>{"sub", "..dots"}));
  Listing none;
  EXPECT_EQ(fileWalk((dir + "/missing").c_str(), collect, &none), 0);
  EXPECT_EQ(none.calls, 0);
  Listing empty;
  // An empty folder is a walk that worked, result 1 with no calls; a missing one gives 0.
  EXPECT_EQ(fileWalk((dir + "/sub").c_str(), collect, &empty), 1);
  EXPECT_EQ(empty.calls, 0);
}

TEST(FileRemoveTree, RemovesFilesAndTrees) {
  std::string dir = testMakeDir("rm");
  testWriteText(dir + "/file", "x");
  EXPECT_EQ(fileRemoveTree((dir + "/file").c_str()), 1);
  EXPECT_FALSE(testFileExists(dir + "/file"));
  fileWriteUnder(dir.c_str(), "t/a/b/c.txt", "c", 1);
  fileWriteUnder(dir.c_str(), "t/a/d.txt", "d", 1);
  CreateDirectoryA((dir + "/t/empty").c_str(), nullptr);
  EXPECT_EQ(fileRemoveTree((dir + "/t").c_str()), 1);
  EXPECT_FALSE(testFileExists(dir + "/t"));
  EXPECT_EQ(fileRemoveTree((dir + "/t").c_str()), 0);  // missing
}

TEST(FileRemoveTree, LockedFileStaysAndTheRestGoes) {
  std::string dir = testMakeDir("rm");
  fileWriteUnder(dir.c_str(), "t/a/one.txt", "1", 1);
  fileWriteUnder(dir.c_str(), "t/a/locked.txt", "L", 1);
  fileWriteUnder(dir.c_str(), "t/b/two.txt", "2", 1);
  fileWriteUnder(dir.c_str(), "t/three.txt", "3", 1);
  // Share mode 0 refuses other opens of the file, deletion included, until the handle is closed.
  HANDLE h = CreateFileA((dir + "/t/a/locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // One failure does not stop the removal but does make the result 0. Only the locked file and the
  // folders above it, t/a and t, remain.
  EXPECT_EQ(fileRemoveTree((dir + "/t").c_str()), 0);
  CloseHandle(h);
  EXPECT_TRUE(testFileExists(dir + "/t/a/locked.txt"));
  EXPECT_FALSE(testFileExists(dir + "/t/a/one.txt"));
  EXPECT_FALSE(testFileExists(dir + "/t/b"));
  EXPECT_FALSE(testFileExists(dir + "/t/three.txt"));
}

TEST(FileRemoveTree, FolderLinkIsNotEntered) {
  std::string dir = testMakeDir("rm");
  fileWriteUnder(dir.c_str(), "outside/keep.txt", "k", 1);
  fileWriteUnder(dir.c_str(), "t/inside.txt", "i", 1);
  if (!makeFolderLink(dir + "/t/link", dir + "/outside")) GTEST_SKIP() << "folder links are not available here";
  int result = fileRemoveTree((dir + "/t").c_str());
  EXPECT_EQ(testReadFile(dir + "/outside/keep.txt"), "k");
  EXPECT_FALSE(testFileExists(dir + "/t/inside.txt"));
  if (unixPath(dir).empty()) {
    EXPECT_EQ(result, 1);  // Windows removes the junction itself
    EXPECT_FALSE(testFileExists(dir + "/t"));
  }
  dropFolderLink(dir + "/t/link");  // Wine cannot remove a unix link through the file calls
  // RemoveDirectoryA takes empty folders only, so the link has to go first.
  RemoveDirectoryA((dir + "/t").c_str());
}

// Links in a tree being removed. Under Wine a unix link to a file looks like a plain file, and a
// delete through a link removes its target (a folder link's, when empty); a link leading out of
// the tree is left, and the rest goes.
TEST(FileRemoveTree, LinksLeadingOutsideAreLeft) {
  struct Case {
    const char *name;
    const char *link;    // under dir
    const char *target;  // under dir
    bool folder;
    const char *top;  // what is removed, under dir
    bool leadsOut;    // with a link the platform hides
    int reason;       // fileTreeInside's reason when it is hidden
    bool dangling;    // the target is deleted after the link is made
  } cases[] = {
      {"file outside", "t/sub/LINK.SAV", "outside/keep.txt", false, "t", true, FILE_TREE_LEADS_OUT, false},
      {"file in a sibling of the same prefix", "t/LINK.SAV", "t2/sibling.txt", false, "t", true, FILE_TREE_LEADS_OUT,
       false},
      {"folder outside", "t/sub/linkdir", "outside", true, "t", true, FILE_TREE_LEADS_OUT, false},
      {"empty folder outside", "t/linkdir", "outside/empty", true, "t", true, FILE_TREE_LEADS_OUT,
       false},  // Wine removes the target
      {"folder in a sibling of the same prefix", "t/linkdir", "t2", true, "t", true, FILE_TREE_LEADS_OUT, false},
      {"the path itself", "flink", "outside/keep.txt", false, "flink", true, FILE_TREE_LEADS_OUT, false},
      {"file inside", "t/sub/LINK.TXT", "t/inside.txt", false, "t", false, 0, false},
      {"folder inside", "t/linkdir", "t/sub", true, "t", false, 0, false},
      // Under Wine no file call can list, look at or delete it: the look refuses its folder before
      // anything goes.
      {"link whose target is missing", "t/gone/GONE.SAV", "outside/gone.txt", false, "t", true, FILE_TREE_DANGLING,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testMakeDir("rmlink");
    fileWriteUnder(dir.c_str(), "outside/keep.txt", "k", 1);
    fileWriteUnder(dir.c_str(), "t2/sibling.txt", "s", 1);
    fileWriteUnder(dir.c_str(), "t/inside.txt", "i", 1);
    fileWriteUnder(dir.c_str(), "t/sub/other.txt", "o", 1);
    // Empty on purpose: a delete through a folder link removes its target only when that is empty,
    // so a full folder would not show the loss.
    CreateDirectoryA((dir + "/outside/empty").c_str(), nullptr);
    std::string link = dir + "/" + c.link, top = dir + "/" + c.top;
    bool made = c.dangling  ? makeDanglingLink(link, dir + "/" + c.target)
                : c.folder  ? makeFolderLink(link, dir + "/" + c.target)
                            : makeFileLink(link, dir + "/" + c.target);
    if (!made) GTEST_SKIP() << "links are not available here";
    // True only when the platform shows the link as an ordinary file or folder, so the path has to
    // be resolved to find where it leads. On Windows the same link is recognised as one, and the
    // tree counts as inside.
    bool hidden = c.leadsOut && !unixPath(dir).empty();  // Windows shows every link as a reparse point
    // Both outputs start with values no result uses, so the empty name and reason 0 expected on
    // success prove that they were written.
    char outside[1400] = "x";
    int reason = -1;
    EXPECT_EQ(fileTreeInside(top.c_str(), outside, sizeof outside, &reason), hidden ? 0 : 1);
    std::string named = outside;
    // When the dangling link itself cannot be named, its folder is accepted instead: for
    // t/gone/GONE.SAV that is t/gone.
    if (c.dangling && hidden && named != link) EXPECT_EQ(named, link.substr(0, link.rfind('/')));  // unlisted
    else EXPECT_EQ(named, hidden ? link : "");
    EXPECT_EQ(reason, hidden ? c.reason : 0);
    int result = 0;
    std::string logged = testLogged([&] { result = fileRemoveTree(top.c_str()); });
    EXPECT_EQ(testReadFile(dir + "/outside/keep.txt"), "k");
    EXPECT_EQ(testReadFile(dir + "/t2/sibling.txt"), "s");
    EXPECT_TRUE(testFileExists(dir + "/outside/empty"));
    bool refused = logged.find("leads outside") != std::string::npos ||
                   logged.find("does not resolve inside") != std::string::npos ||
                   logged.find("cannot be looked at") != std::string::npos;
    if (!c.dangling) EXPECT_EQ(refused, hidden) << logged;
    if (hidden) {
      EXPECT_EQ(result, 0);
      // Not asked for the dangling link, as a file call cannot see it under Wine.
      if (!c.dangling) EXPECT_TRUE(testFileExists(link));  // the link stays, still leading to its target
      if (!strcmp(c.top, "t")) {
        EXPECT_FALSE(testFileExists(dir + "/t/inside.txt"));  // the rest of the tree goes
        EXPECT_FALSE(testFileExists(dir + "/t/sub/other.txt"));
      }
    } else if (unixPath(dir).empty()) {
      // Under Wine a link that stays inside has its result left unchecked; only the log and the
      // files outside the tree count there.
      EXPECT_EQ(result, 1);
      EXPECT_FALSE(testFileExists(top));
    }
    if (c.dangling) dropDanglingLink(link);
    else dropFolderLink(link);  // Wine cannot remove a unix link through the file calls
  }
}

TEST(FileCopy, Cases) {
  std::string dir = testMakeDir("copy");
  std::string data(200000, '\0');
  // i * 7 repeats every 256 bytes, and i >> 9 shifts the values by one every 512, so neighbouring
  // blocks differ: byte 0 is 0, byte 512 is 1.
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + (i >> 9));
  testWriteFile(dir + "/src.bin", data.data(), data.size());
  testWriteText(dir + "/empty", "");
  ASSERT_EQ(fileCopy((dir + "/src.bin").c_str(), (dir + "/dst.bin").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/dst.bin"), data);
  testWriteText(dir + "/short", "xx");
  ASSERT_EQ(fileCopy((dir + "/short").c_str(), (dir + "/dst.bin").c_str()), 1);  // truncates
  EXPECT_EQ(testReadFile(dir + "/dst.bin"), "xx");
  ASSERT_EQ(fileCopy((dir + "/empty").c_str(), (dir + "/empty2").c_str()), 1);
  EXPECT_TRUE(testFileExists(dir + "/empty2"));
  // A source that cannot be opened must not leave an empty target.
  EXPECT_EQ(fileCopy((dir + "/missing").c_str(), (dir + "/m2").c_str()), 0);
  EXPECT_FALSE(testFileExists(dir + "/m2"));
  EXPECT_EQ(fileCopy((dir + "/src.bin").c_str(), (dir + "/no/such/dst").c_str()), 0);
}

TEST(FileCopy, OntoItselfUnderAnotherSpellingLeavesTheFileAlone) {
  std::string dir = testMakeDir("copyself");
  std::string data(100000, 'q');
  ASSERT_TRUE(fileWriteUnder(dir.c_str(), "sub/b.bin", data.data(), data.size()));
  std::string upper = dir + "/SUB/B.BIN", back = dir + "\\sub\\b.bin";
  const std::string spellings[] = {dir + "/sub/b.bin", dir + "/sub/./b.bin", dir + "//sub//b.bin", upper, back,
                                   dir + "/sub/../sub/b.bin"};
  // Opening the target for writing would cut the source to nothing, so the copy has to see that
  // both names reach one file. It then counts as done, result 1.
  for (const std::string &target : spellings) {
    EXPECT_EQ(fileCopy((dir + "/sub/b.bin").c_str(), target.c_str()), 1) << target;
    EXPECT_TRUE(testReadFile(dir + "/sub/b.bin") == data) << target;
  }
  // A different file with the same contents is still a copy target.
  testWriteText(dir + "/sub/c.bin", "old");
  EXPECT_EQ(fileCopy((dir + "/sub/b.bin").c_str(), (dir + "/sub/c.bin").c_str()), 1);
  EXPECT_TRUE(testReadFile(dir + "/sub/c.bin") == data);
}

TEST(FileCopyTree, RefusesATargetInsideItsOwnSource) {
  std::string dir = testMakeDir("ctreeself");
  fileWriteUnder(dir.c_str(), "src/a.txt", "a", 1);
  fileWriteUnder(dir.c_str(), "src/sub/b.txt", "b", 1);
  // All but the first do not exist yet, so the check has to work on the paths: letter case, . and
  // .. parts and backslashes must be evened out before the comparison. Copying into one of them
  // would let the walk find its own output.
  const char *targets[] = {"/src", "/src/copy", "/SRC/sub/deeper", "/src/./x/y", "\\src\\z", "/other/../src/w"};
  for (const char *t : targets) {
    TestLogCapture log;
    EXPECT_EQ(fileCopyTree((dir + "/src").c_str(), (dir + t).c_str()), 0) << t;
    EXPECT_TRUE(log.contains("cannot be copied into itself")) << t;
  }
  // A refusal that came after making the target would show here as copy, x, z or w.
  Listing l = list(dir + "/src");
  EXPECT_EQ(l.files, (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(l.folders, (std::set<std::string>{"sub"}));
  EXPECT_EQ(list(dir + "/src/sub").calls, 1);
  // A sibling whose name begins like the source is not inside it.
  ASSERT_EQ(fileCopyTree((dir + "/src").c_str(), (dir + "/src2").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/src2/sub/b.txt"), "b");
}

TEST(FileCopyTree, MergesIntoAnExistingFolder) {
  std::string dir = testMakeDir("ctree");
  fileWriteUnder(dir.c_str(), "src/a.txt", "new a", 5);
  fileWriteUnder(dir.c_str(), "src/sub/b.txt", "new b", 5);
  CreateDirectoryA((dir + "/src/emptysub").c_str(), nullptr);
  // Longer than the new file, so the check below also proves that the old one was cut.
  fileWriteUnder(dir.c_str(), "dst/a.txt", "old a, longer", 13);
  fileWriteUnder(dir.c_str(), "dst/keep.txt", "keep", 4);
  ASSERT_EQ(fileCopyTree((dir + "/src").c_str(), (dir + "/dst").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/dst/a.txt"), "new a");
  EXPECT_EQ(testReadFile(dir + "/dst/sub/b.txt"), "new b");
  EXPECT_EQ(testReadFile(dir + "/dst/keep.txt"), "keep");
  EXPECT_TRUE(testFileExists(dir + "/dst/emptysub"));
  // A single file, a missing source, a target under a missing folder.
  EXPECT_EQ(fileCopyTree((dir + "/src/a.txt").c_str(), (dir + "/single.txt").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/single.txt"), "new a");
  EXPECT_EQ(fileCopyTree((dir + "/nothing").c_str(), (dir + "/x").c_str()), 0);
  EXPECT_FALSE(testFileExists(dir + "/x"));
  // Unlike fileWriteUnder, the copy does not make the missing parents of its target.
  EXPECT_EQ(fileCopyTree((dir + "/src").c_str(), (dir + "/no/such/dst").c_str()), 0);
}

TEST(FileCopyTree, AFolderThatCannotBeListedIsAFailure) {
  std::string dir = testMakeDir("ctree");
  // The folder itself is within MAX_PATH, its listing pattern ("%s/*") is not.
  std::string src = deepFolder(dir, MAX_PATH - 1);
  ASSERT_EQ(src.size(), (size_t)MAX_PATH - 1);
  DWORD attr = GetFileAttributesA(src.c_str());
  ASSERT_NE(attr, INVALID_FILE_ATTRIBUTES);
  // null can stand as user because the walk fails before it reaches collect.
  ASSERT_FALSE(fileWalk(src.c_str(), collect, nullptr));
  // If this passed, a folder that could not be read would look like an empty one and the copy
  // would seem complete.
  EXPECT_EQ(fileCopyTree(src.c_str(), (dir + "/copy").c_str()), 0);
}

TEST(FileCopyTree, JunctionsAreNotEntered) {
  std::string dir = testMakeDir("ctree");
  fileWriteUnder(dir.c_str(), "outside/big.txt", "outside", 7);
  fileWriteUnder(dir.c_str(), "src/a.txt", "a", 1);
  if (!makeFolderLink(dir + "/src/link", dir + "/outside")) GTEST_SKIP() << "folder links are not available here";
  // Leaving a link out is not a failure, so the result is still 1.
  ASSERT_EQ(fileCopyTree((dir + "/src").c_str(), (dir + "/dst").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/dst/a.txt"), "a");
  EXPECT_FALSE(testFileExists(dir + "/dst/link/big.txt"));
  dropFolderLink(dir + "/src/link");
}
