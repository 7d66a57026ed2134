/*
 * Runs the launcher's file layer against real folders on disk: where data and the install root go,
 * how game entries are read, written and removed, and how a manifest lists a game's files. A test
 * usually builds a small tree, calls the library, then compares returned fields, file bytes and
 * log text with values worked out here. The process environment is shared state: a DataRoot has to
 * exist before libraryOpen, so that the library opens in a fresh folder and its log lines are
 * captured. Structures filled by the library are released by the test with libraryFree or free.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/library.h"
#include "folder_link.h"
#include "log_capture.h"
#include "launcher/plat.h"
#include "testkit.h"

namespace {

// Windows programs have two views of the environment: the process block read by
// GetEnvironmentVariable and the C runtime's copy read by getenv. Both are written, so code
// reading either one sees the same value. For the runtime, "NAME=" with nothing after it removes
// the variable; for the process block a null pointer does.
void setEnv(const char *name, const std::string &value, bool unset = false) {
  std::string win = value;
  for (char &c : win)
    if (c == '/') c = '\\';
  SetEnvironmentVariableA(name, unset ? nullptr : win.c_str());
  _putenv((std::string(name) + "=" + (unset ? "" : win)).c_str());
}

// LOCALAPPDATA pointed at a fresh folder (restored afterwards); the log goes to its own folder.
struct DataRoot {
  std::string saved, local;
  // As a member it starts before the constructor body and ends after the destructor body, so the
  // log is captured for the whole time LOCALAPPDATA is redirected.
  TestLogCapture capture{LOG_INFO};
  DataRoot() {
    char buf[2048];
    // The result is 0 for a missing or empty variable and the needed size when buf is too small.
    // Just a length from 1 to 2,047 means that buf holds the value.
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", buf, sizeof buf);
    saved = n && n < sizeof buf ? buf : "";
    local = testMakeDir("local");
    setEnv("LOCALAPPDATA", local);
  }
  ~DataRoot() { setEnv("LOCALAPPDATA", saved); }
  // setEnv stored the path with backslashes, so a returned path that equals this one also shows
  // that the separators were turned to forward slashes.
  std::string data() const { return local + "/kvt-morvi"; }
  std::string log() { return capture.text(); }
};

// Callback for fileWalk: user is the vector to fill, and file names land in it in the order the
// walk visits them. Folders are left out.
void names(const char *name, int isFolder, void *user) {
  if (!isFolder) ((std::vector<std::string> *)user)->push_back(name);
}

// 64-bit FNV-1a: xor the byte in, then multiply. Bytes are taken as unsigned, since a
// sign-extended byte above 127 would change the upper bits. Empty input returns the start value,
// which is the hash expected for an empty file. It is kept apart from the library's own hash so
// that the two can be compared.
uint64_t fnv(const std::string &s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Pads to 16 lower-case digits, as manifest lines are written: 0x1111 becomes 0000000000001111.
std::string hex16(uint64_t v) {
  char t[32];
  snprintf(t, sizeof t, "%016llx", (unsigned long long)v);
  return t;
}

}  // namespace

// LOCALAPPDATA comes first, then APPDATA, then the current folder, and an empty value counts as
// unset. Backslashes come back as forward slashes.
TEST(Folders, DataFolderRule) {
  // Zero-filled so that a variable that is not set is kept as an empty string, which the cases
  // below show is treated like a missing one.
  char saved[2][2048] = {};
  GetEnvironmentVariableA("LOCALAPPDATA", saved[0], sizeof saved[0]);
  GetEnvironmentVariableA("APPDATA", saved[1], sizeof saved[1]);
  struct Case {
    const char *local, *appdata;  // null: unset
    const char *want;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\roam", "C:/Users/u/AppData/Local/kvt-morvi"},
      {"", "C:\\roam\\x", "C:/roam/x/kvt-morvi"},
      {nullptr, "D:\\r", "D:/r/kvt-morvi"},
      {nullptr, nullptr, "./kvt-morvi"},
      {"", "", "./kvt-morvi"},
  };
  for (const Case &c : cases) {
    SetEnvironmentVariableA("LOCALAPPDATA", c.local);
    SetEnvironmentVariableA("APPDATA", c.appdata);
    char out[PLAT_PATH_MAX];
    EXPECT_EQ(platDataDir(out, sizeof out), 1);
    EXPECT_STREQ(out, c.want) << (c.local ? c.local : "(unset)");
  }
  // APPDATA is still empty from the last case, so falling through would give "./kvt-morvi". A
  // value that is too long must fail instead, with an empty result.
  SetEnvironmentVariableA("LOCALAPPDATA", std::string(1200, 'x').c_str());
  char out[PLAT_PATH_MAX];
  EXPECT_EQ(platDataDir(out, sizeof out), 0);  // never a shortened folder
  EXPECT_STREQ(out, "");
  // The checks so far are EXPECTs, which do not leave the test, so a failed one still reaches this
  // restore. It has to come before the config folder is compared, as that part uses the user's
  // real variables.
  SetEnvironmentVariableA("LOCALAPPDATA", saved[0]);
  SetEnvironmentVariableA("APPDATA", saved[1]);
  char cfg[PLAT_PATH_MAX], app[1024];
  ASSERT_EQ(platConfigDir(cfg, sizeof cfg), 1);
  platformAppDataDir(app, sizeof app);
  // platformAppDataDir may return backslashes while platConfigDir must not, so the expected path
  // is converted before the comparison.
  std::string want = std::string(app) + "/kvt-morvi";
  for (char &ch : want)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(std::string(cfg), want);
  EXPECT_EQ(std::string(cfg).find('\\'), std::string::npos);
}

// platRootFrom gets the program's folder and answers with its parent, written as "/.." on the end
// and not collapsed. When that parent is missing, read-only or too long a path, the data folder is
// used instead.
TEST(Folders, InstallRoot) {
  DataRoot env;
  std::string prog = testMakeDir("prog");
  CreateDirectoryA((prog + "/bin").c_str(), nullptr);
  char out[PLAT_PATH_MAX];
  platRootFrom((prog + "\\bin").c_str(), out);
  EXPECT_EQ(std::string(out), prog + "/bin/..");
  platRootFrom((prog + "/missing/bin").c_str(), out);
  EXPECT_EQ(std::string(out), env.data());
  ASSERT_TRUE(SetFileAttributesA(prog.c_str(), FILE_ATTRIBUTE_READONLY));
  // Read back because the call can succeed on a file system that does not keep the attribute, and
  // then no fallback can be expected. The attribute is cleared before the check so that a failure
  // does not leave a read-only folder behind.
  bool readOnly = GetFileAttributesA(prog.c_str()) & FILE_ATTRIBUTE_READONLY;
  platRootFrom((prog + "/bin").c_str(), out);
  SetFileAttributesA(prog.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (readOnly) {
    EXPECT_EQ(std::string(out), env.data());
  }
  platRootFrom(std::string(1200, 'p').c_str(), out);
  EXPECT_EQ(std::string(out), env.data());
  char root[PLAT_PATH_MAX], exe[1024];
  platRootGet(root);
  platformExeDir(exe, sizeof exe);
  std::string want = std::string(exe) + "/..";
  for (char &ch : want)
    if (ch == '\\') ch = '/';
  EXPECT_EQ(std::string(root), want);
  // The separators are mixed on purpose: a, b and c must all be created, with the backslash
  // splitting the path like a slash.
  std::string deep = testMakeDir("mk") + "/a\\b/c";
  platMakeFolders(deep.c_str());
  EXPECT_TRUE(testFileExists(deep));
}

// The id written in the file decides, not the file name: abc.toml becomes game 7. Names without a
// proper stem and .toml ending are passed over, an id of 0 or text that is not TOML is logged and
// dropped, and a folder named 12.toml is no entry.
TEST(Library, OpenReadsEntriesByTheIdInside) {
  DataRoot env;
  std::string lib = env.data() + "/library";
  fileWriteUnder(env.data().c_str(), "library/abc.toml", "id = 7\ntitle = \"Seitsem\xC3\xA4n\"\nplatform = \"windows\"\n", 53);
  testWriteText(lib + "/.toml", "id = 8\n");
  testWriteText(lib + "/x.tom", "id = 9\n");
  testWriteText(lib + "/zero.toml", "id = 0\n");
  testWriteText(lib + "/json.toml", R"({"id": 10})");
  testWriteText(lib + "/one.toml", "id = 11\ntitle = \"first\"\nplatform = \"Windows\"\n");
  testWriteText(lib + "/two.toml", "id = 11\ntitle = \"second\"\n");
  CreateDirectoryA((lib + "/12.toml").c_str(), nullptr);  // a folder
  CreateDirectoryA((env.data() + "/games").c_str(), nullptr);
  CreateDirectoryA((env.data() + "/games/11").c_str(), nullptr);
  // one.toml and two.toml both claim id 11 and the one read last wins. The order of names depends
  // on the file system, so the test records it with the same kind of walk instead of assuming it.
  std::vector<std::string> order;
  fileWalk(lib.c_str(), names, &order);
  std::string later;
  for (const std::string &n : order)
    if (n == "one.toml" || n == "two.toml") later = n;

  Library l;
  libraryOpen(&l);
  ASSERT_EQ(l.count, 2);
  LibraryEntry *e7 = libraryFind(&l, 7), *e11 = libraryFind(&l, 11);
  ASSERT_NE(e7, nullptr);
  ASSERT_NE(e11, nullptr);
  EXPECT_STREQ(e7->title, "Seitsem\xC3\xA4n");
  EXPECT_EQ(e7->windows, 1);
  // No games/7 folder exists, so the entry is listed without one. For 11 an empty games/11 is
  // enough to count as downloaded, which gives the "2 games, 1 downloaded" line.
  EXPECT_STREQ(e7->folder, "");
  EXPECT_STREQ(e11->title, later == "one.toml" ? "first" : "second");
  // Holds whichever file won: one.toml says "Windows" with a capital, which does not match, and
  // two.toml names no platform.
  EXPECT_EQ(e11->windows, 0);
  EXPECT_EQ(std::string(e11->folder), env.data() + "/games/11");
  std::string log = env.log();
  EXPECT_NE(log.find("library: " + lib + "/zero.toml could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("library: " + lib + "/json.toml could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("library: 2 games, 1 downloaded"), std::string::npos) << log;
  // A file called just ".toml" is ignored silently, unlike zero.toml and json.toml, which are
  // reported.
  EXPECT_EQ(log.find("/.toml could not"), std::string::npos);
  libraryFree(&l);
}

// A folder left half-written (the mark on disk) is listed as not installed until the mark goes.
TEST(Library, IncompleteMarkKeepsTheFolderFromCountingAsInstalled) {
  std::string data = testMakeDir("marked");
  CreateDirectoryA((data + "/library").c_str(), nullptr);
  fileWriteUnder(data.c_str(), "games/13/GAME.EXE", "MZ", 2);
  testWriteText(data + "/library/13.toml", "id = 13\ntitle = \"Kesken\"\n");
  // Scans 13.toml into an empty Library each time, calling the visitor directly as a walk would,
  // so each call sees the mark as it is on disk now. The folder is copied into a string before
  // libraryFree releases the entry that holds it.
  auto scanned = [&] {
    Library l = {};
    strCopy(l.dataDir, data.c_str(), sizeof l.dataDir);
    libraryScanVisit("13.toml", 0, &l);
    std::string folder = libraryFind(&l, 13) ? libraryFind(&l, 13)->folder : "(no entry)";
    libraryFree(&l);
    return folder;
  };
  EXPECT_EQ(libraryIncomplete(data.c_str(), 13), 0);
  EXPECT_EQ(libraryIncompleteClear(data.c_str(), 13), 1);  // none to clear
  EXPECT_EQ(scanned(), data + "/games/13");
  ASSERT_EQ(libraryIncompleteMark(data.c_str(), 13, "install"), 1);
  EXPECT_EQ(libraryIncomplete(data.c_str(), 13), 1);
  TestLogCapture log;
  // Empty and not "(no entry)": the game stays listed and just its folder is withheld. GAME.EXE is
  // on disk all along, so the mark alone makes the difference.
  EXPECT_EQ(scanned(), "");
  EXPECT_TRUE(log.contains("library: " + data + "/games/13 was left incomplete and is not installed"));
  EXPECT_EQ(libraryIncompleteClear(data.c_str(), 13), 1);
  EXPECT_EQ(scanned(), data + "/games/13");
}

// A folder link inside a game folder belongs to another tree: not listed, not entered.
TEST(Manifest, FolderLinkIsNotListed) {
  std::string dir = testMakeDir("linked"), game = dir + "/game";
  fileWriteUnder(game.c_str(), "GAME.EXE", "MZ", 2);
  fileWriteUnder(dir.c_str(), "outside/OTHER.DAT", "other", 5);
  if (!makeFolderLink(game + "/LINK", dir + "/outside")) GTEST_SKIP() << "folder links are not available here";
  Manifest m;
  int listed = libraryManifestList(game.c_str(), &m);
  // Removed before the asserts, since a failed ASSERT leaves the test at once and the link would
  // stay on disk.
  dropFolderLink(game + "/LINK");
  ASSERT_EQ(listed, 1);
  // One entry means that neither LINK itself nor OTHER.DAT behind it was listed.
  ASSERT_EQ(m.count, 1);
  EXPECT_STREQ(m.entries[0].path, "GAME.EXE");
  free(m.entries);
}

// Writes an entry, checks the exact bytes, then reads it back from disk. The rest tries the limit
// on the first-run list, which holds 2,047 bytes of names joined by newlines.
TEST(Library, EntryFileRoundTripAndFirstRunCap) {
  DataRoot env;
  Library l;
  libraryOpen(&l);
  LibraryEntry e = {};
  e.id = 42;
  strcpy(e.title, R"(Peli "42")");
  strcpy(e.source, "https://files.example/42.zip");
  strcpy(e.archive, "42.zip");
  strcpy(e.sha256, std::string(64, 'a').c_str());
  strcpy(e.version, "1.0");
  // The blank line is an empty item and survives as "" in the file. The last newline just ends
  // INSTALL.BAT, so it adds no fourth item and is gone after reading back.
  strcpy(e.firstRun, "SETUP.EXE\n\nINSTALL.BAT\n");
  e.windows = 1;
  ASSERT_EQ(libraryEntryWrite(&l, &e), 1);
  EXPECT_EQ(testReadFile(env.data() + "/library/42.toml"),
            "id = 42\ntitle = \"Peli \\\"42\\\"\"\nsource = \"https://files.example/42.zip\"\narchive = \"42.zip\"\n"
            R"(sha256 = ")" + std::string(64, 'a') + "\"\nversion = \"1.0\"\nplatform = \"windows\"\n"
            "first_run = [\n\t\"SETUP.EXE\",\n\t\"\",\n\t\"INSTALL.BAT\",\n]\n");
  // A first_run list whose items would pass 2,047 bytes keeps the items before.
  std::string text = "id = 43\nfirst_run = [";
  // Five items of 500 bytes: four of them with three newlines take 2,003 bytes, and a fifth would
  // need 2,003 + 1 + 500 = 2,504. It is dropped whole, not cut.
  for (int i = 0; i < 5; i++) text += R"(")" + std::string(500, 'a' + i) + R"(",)";
  text += "]\n";
  testWriteText(env.data() + "/library/43.toml", text);
  // Closed and opened again so that the checks below see what was read from the files, not what
  // was left in memory.
  libraryFree(&l);
  libraryOpen(&l);
  LibraryEntry *r = libraryFind(&l, 42);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->title, e.title);
  EXPECT_STREQ(r->firstRun, "SETUP.EXE\n\nINSTALL.BAT");
  EXPECT_EQ(r->windows, 1);
  LibraryEntry *capped = libraryFind(&l, 43);
  ASSERT_NE(capped, nullptr);
  EXPECT_EQ(strlen(capped->firstRun), 4u * 500 + 3);

  std::string name45(45, 'n');
  EXPECT_EQ(libraryFirstRunAdd(capped, name45.c_str()), 0);  // 2,003 + 1 + 45 > 2,047
  EXPECT_EQ(strlen(capped->firstRun), 2003u);
  // The two spaces surround an empty title, since 43.toml has none.
  EXPECT_NE(env.log().find("library: the first-run list of  is full"), std::string::npos);
  EXPECT_EQ(libraryFirstRunAdd(r, "setup.exe"), 1);  // already there in another case
  EXPECT_STREQ(r->firstRun, "SETUP.EXE\n\nINSTALL.BAT");
  EXPECT_EQ(libraryFirstRunAdd(r, "GAME.EXE"), 1);
  EXPECT_STREQ(r->firstRun, "SETUP.EXE\n\nINSTALL.BAT\nGAME.EXE");
  // The first item of an empty list gets no newline in front of it.
  LibraryEntry fresh = {};
  EXPECT_EQ(libraryFirstRunAdd(&fresh, "A.EXE"), 1);
  EXPECT_STREQ(fresh.firstRun, "A.EXE");
  EXPECT_EQ(libraryFirstRunAdd(capped, std::string(43, 'n').c_str()), 1);  // exactly 2,047
  EXPECT_EQ(strlen(capped->firstRun), 2047u);
  // The same limit reached from one long item: 2,040 + 1 + 6 = 2,047, with the terminator on top
  // of that.
  std::string fill(2040, 'f');
  strcpy(fresh.firstRun, fill.c_str());
  EXPECT_EQ(libraryFirstRunAdd(&fresh, "123456"), 1);  // exactly 2,047 bytes
  EXPECT_EQ(strlen(fresh.firstRun), 2047u);
  libraryFree(&l);
}

TEST(Library, AddAndForget) {
  DataRoot env;
  Library l;
  libraryOpen(&l);
  ASSERT_EQ(libraryAddEntry(&l, 5, "Viisi"), 1);
  ASSERT_EQ(libraryAddEntry(&l, 6, "Kuusi"), 1);
  ASSERT_EQ(libraryAddEntry(&l, 7, "Seitsem\xC3\xA4n"), 1);
  EXPECT_TRUE(testFileExists(env.data() + "/library/6.toml"));
  // Forgetting a game must remove its manifest along with its entry file, so one is placed by
  // hand.
  testWriteText(env.data() + "/library/6.manifest", "kvt-morvi manifest 1\n");
  EXPECT_EQ(libraryForget(&l, 6), 1);
  EXPECT_FALSE(testFileExists(env.data() + "/library/6.toml"));
  EXPECT_FALSE(testFileExists(env.data() + "/library/6.manifest"));
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.entries[0].id, 5);  // order kept
  EXPECT_EQ(l.entries[1].id, 7);
  // The entry file decides the result: game 5 has one but no manifest and gives 1, while 99 has no
  // entry file and gives 0 with a warning.
  EXPECT_EQ(libraryForget(&l, 5), 1);  // no manifest: no warning
  EXPECT_EQ(libraryForget(&l, 99), 0);  // no file: warning, nothing removed
  std::string log = env.log();
  EXPECT_NE(log.find("library: added game 7 (Seitsem\xC3\xA4n)"), std::string::npos) << log;
  EXPECT_NE(log.find("library: removed game 6"), std::string::npos) << log;
  EXPECT_EQ(log.find("5.manifest could not be removed"), std::string::npos) << log;
  EXPECT_NE(log.find("library: " + env.data() + "/library/99.toml could not be removed"), std::string::npos) << log;
  libraryFree(&l);
}

TEST(Manifest, WriteSkipsAliasesAndSortsByPath) {
  std::string game = testMakeDir("game");
  fileWriteUnder(game.c_str(), "b.txt", "abc", 3);
  fileWriteUnder(game.c_str(), "A/x.dat", "", 0);
  fileWriteUnder(game.c_str(), "KVT00012.BAT", "alias", 5);
  fileWriteUnder(game.c_str(), "KVT00013", "alias", 5);
  fileWriteUnder(game.c_str(), "KVT0001X.BAT", "kept", 4);
  fileWriteUnder(game.c_str(), "KVT00014/inner.txt", "in", 2);  // a folder of that name is walked
  std::string manifest = testMakeDir("man") + "/1.manifest";
  ASSERT_EQ(libraryManifestWrite(game.c_str(), manifest.c_str()), 1);
  EXPECT_EQ(testReadFile(manifest), "kvt-morvi manifest 1\n" + hex16(fnv("")) + " 0 A/x.dat\n" + hex16(fnv("in")) +
                                        " 2 KVT00014/inner.txt\n" + hex16(fnv("kept")) + " 4 KVT0001X.BAT\n" +
                                        hex16(fnv("abc")) + " 3 b.txt\n");
  // A fixed value pins down fnv and hex16 themselves, as the expected text above is built from
  // them.
  EXPECT_EQ(hex16(fnv("abc")), "e71fa2190541574b");
  EXPECT_FALSE(testFileExists(manifest + ".tmp"));
  Manifest m;
  ASSERT_EQ(libraryManifestRead(manifest.c_str(), &m), 1);
  ASSERT_EQ(m.count, 4);
  EXPECT_STREQ(m.entries[3].path, "b.txt");
  EXPECT_EQ(m.entries[3].hash, fnv("abc"));
  free(m.entries);
  EXPECT_EQ(libraryManifestWrite((game + "/missing").c_str(), manifest.c_str()), 0);
  // rfind with position 0 looks just at the start, so this is a starts-with test.
  EXPECT_EQ(testReadFile(manifest).rfind("kvt-morvi manifest 1\n", 0), 0u);  // the old one stays
}

// A known hash is taken for its path (any case) and size only; another size or a path written
// twice is read back, and the output otherwise equals the plain walk's.
TEST(Manifest, KnownHashesOnlyForTheirPathAndSize) {
  std::string game = testMakeDir("known"), dir = testMakeDir("man");
  fileWriteUnder(game.c_str(), "A.TXT", "abc", 3);
  fileWriteUnder(game.c_str(), "Sub/B.DAT", "hello", 5);
  fileWriteUnder(game.c_str(), "C.TXT", "xyz", 3);
  fileWriteUnder(game.c_str(), "D.TXT", "dup", 3);
  // The hashes given here are deliberately not the files' real ones, so the output tells where
  // each came from: 0x1111 was taken from this list, while a value equal to fnv means the file was
  // read. C.TXT is not in the list at all and so is read.
  Manifest known = {};
  libraryManifestAdd(&known, "a.txt", 3, 0x1111);      // taken: the walk never reads A.TXT
  libraryManifestAdd(&known, "SUB/b.dat", 4, 0x2222);  // another size: read back
  libraryManifestAdd(&known, "D.TXT", 3, 0x3333);      // twice: read back
  libraryManifestAdd(&known, "d.txt", 3, 0x4444);
  ASSERT_EQ(libraryManifestWriteKnown(game.c_str(), (dir + "/k.manifest").c_str(), &known), 1);
  // The list still belongs to the caller after the write, so it is freed here.
  free(known.entries);
  EXPECT_EQ(testReadFile(dir + "/k.manifest"), "kvt-morvi manifest 1\n" + hex16(0x1111) + " 3 A.TXT\n" +
                                                   hex16(fnv("xyz")) + " 3 C.TXT\n" + hex16(fnv("dup")) +
                                                   " 3 D.TXT\n" + hex16(fnv("hello")) + " 5 Sub/B.DAT\n");
  EXPECT_EQ(libraryHashBytes(libraryHashStart(), "abc", 3), fnv("abc"));
  // A null list means nothing is known, and the result must equal the plain write byte for byte.
  ASSERT_EQ(libraryManifestWriteKnown(game.c_str(), (dir + "/n.manifest").c_str(), nullptr), 1);
  ASSERT_EQ(libraryManifestWrite(game.c_str(), (dir + "/w.manifest").c_str()), 1);
  EXPECT_EQ(testReadFile(dir + "/n.manifest"), testReadFile(dir + "/w.manifest"));
}

// A file may lie under 32 nested folders. One level more fails the whole manifest and leaves no
// file, so a partial list is not mistaken for a full one.
TEST(Manifest, DepthLimit) {
  struct Case {
    int levels;
    int result;
  } cases[] = {{32, 1}, {33, 0}};
  for (const Case &c : cases) {
    std::string game = testMakeDir("deep");
    std::string rel;
    for (int i = 0; i < c.levels; i++) rel += "d/";
    rel += "f.txt";
    ASSERT_EQ(fileWriteUnder(game.c_str(), rel.c_str(), "x", 1), 1);
    // Put beside the game folder, not in it, so that the manifest cannot end up in its own
    // listing.
    std::string manifest = game + ".manifest";
    EXPECT_EQ(libraryManifestWrite(game.c_str(), manifest.c_str()), c.result) << c.levels;
    EXPECT_EQ(testFileExists(manifest), c.result == 1) << c.levels;
  }
}

// One bad line rejects the file, even after good ones. The hash has 1 to 16 hex digits, so 17
// fail; the size is unsigned and must fit 64 bits, so 18446744073709551616 fails. A path has 1 to
// 511 bytes, is relative with forward slashes, and has no colon or control byte. Two dots are
// refused as a whole path part, but "a..b" and "..." pass. CRLF endings and blank lines are
// accepted.
TEST(Manifest, ReadChecksEveryLine) {
  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {"kvt-morvi manifest 1\n00000000000000ff 12 a/b.txt\n", 1},
      {"kvt-morvi manifest 1\r\nff 12 a/b.txt\r\n\r\n", 1},
      {"kvt-morvi manifest 1\n", 1},
      {"\xEF\xBB\xBFkvt-morvi manifest 1\nff 12 a/b.txt\n", 1},  // a byte-order mark is skipped
      {"\xEF\xBBkvt-morvi manifest 1\n", 0},
      {"kvt-morvi manifest 1\nff 5000000000 big.bin\n", 1},
      {"kvt-morvi manifest 1\nff 1 .../x\n", 1},
      {"kvt-morvi manifest 1\nff 1 a..b/c..\n", 1},
      {"kvt-morvi manifest 1\nff 1 ..x/y\n", 1},
      {"kvt-morvi manifest 2\nff 1 a\n", 0},
      {"", 0},
      {"kvt-morvi manifest 1\nff 1 ../x\n", 0},
      {"kvt-morvi manifest 1\nff 1 a/../b\n", 0},
      {"kvt-morvi manifest 1\nff 1 a/..\n", 0},
      {"kvt-morvi manifest 1\nff 1 ..\n", 0},
      {"kvt-morvi manifest 1\nff 1 C:x\n", 0},
      {"kvt-morvi manifest 1\nff 1 /x\n", 0},
      {"kvt-morvi manifest 1\nff 1 a\\b\n", 0},
      {"kvt-morvi manifest 1\nff 1 a\x01" "b\n", 0},
      {"kvt-morvi manifest 1\nff 1 a\x7f\n", 0},
      {"kvt-morvi manifest 1\nff 1 \n", 0},
      {"kvt-morvi manifest 1\nff  1 a\n", 0},
      {"kvt-morvi manifest 1\nxyz 1 a\n", 0},
      {"kvt-morvi manifest 1\n00000000000000fff 1 a\n", 0},
      {"kvt-morvi manifest 1\nff -1 a\n", 0},
      {"kvt-morvi manifest 1\nff 18446744073709551616 a\n", 0},
      {"kvt-morvi manifest 1\nff 1 a\nff 2 " + std::string(512, 'p') + "\n", 0},
      {"kvt-morvi manifest 1\nff 1 " + std::string(600, 'p') + "\n", 0},
      {"kvt-morvi manifest 1\nff 1 " + std::string(511, 'p') + "\n", 1},
  };
  std::string dir = testMakeDir("mread");
  int i = 0;
  for (const Case &c : cases) {
    std::string path = dir + "/" + std::to_string(i++) + ".manifest";
    testWriteText(path, c.text);
    // Starts with counts of 5 that are not true, so a failed read has to reset the count itself.
    // Starting from zero would hide a read that leaves it alone.
    Manifest m = {nullptr, 5, 5};
    EXPECT_EQ(libraryManifestRead(path.c_str(), &m), c.result) << c.text.substr(0, 60);
    if (!c.result) {
      // A null pointer also keeps the free below valid after a failed read.
      EXPECT_EQ(m.entries, nullptr);
      EXPECT_EQ(m.count, 0);
    }
    free(m.entries);
  }
  // 5,000,000,000 is above the 32-bit limit of 4,294,967,295, so the size has to be kept in 64
  // bits all the way.
  testWriteText(dir + "/big.manifest", "kvt-morvi manifest 1\nff 5000000000 big.bin\n");
  Manifest m;
  ASSERT_EQ(libraryManifestRead((dir + "/big.manifest").c_str(), &m), 1);
  EXPECT_EQ(m.entries[0].size, 5000000000ull);
  EXPECT_EQ(m.entries[0].hash, 0xffu);
  free(m.entries);
  Manifest none;
  EXPECT_EQ(libraryManifestRead((dir + "/missing").c_str(), &none), 0);
}

// When res/ZQ321 exists beside the program's bin folder, game 615 is built in. It takes the place
// of the user's entry and does not become a second one: the title is kept, while version,
// first-run list and folder come from the built-in game.
TEST(Library, BuiltInGameReplacesItsEntry) {
  DataRoot env;
  char exe[1024];
  platformExeDir(exe, sizeof exe);
  std::string folder = std::string(exe) + "/../res/ZQ321";
  for (char &ch : folder)
    if (ch == '\\') ch = '/';
  std::string res = std::string(exe) + "/../res";
  // Noted before creating anything, so that a folder that was already there is not removed
  // afterwards.
  bool made = !testFileExists(folder);
  CreateDirectoryA(res.c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  fileWriteUnder(env.data().c_str(), "library/615.toml", "id = 615\ntitle = \"Oma peli\"\nversion = \"9\"\nfirst_run = [\"A\"]\n",
                 60);
  Library l;
  libraryOpen(&l);
  // Cleaned up after libraryOpen, which needs the folder, and before the first ASSERT, which could
  // leave the test early. RemoveDirectoryA refuses a folder that is not empty, so a res folder
  // with other content stays.
  if (made) {
    RemoveDirectoryA(folder.c_str());
    RemoveDirectoryA(res.c_str());
  }
  ASSERT_EQ(l.count, 1);
  const LibraryEntry &b = l.entries[0];
  EXPECT_EQ(b.id, 615);
  EXPECT_EQ(b.builtIn, 1);
  EXPECT_STREQ(b.title, "Oma peli");
  EXPECT_STREQ(b.version, "3.21");
  EXPECT_STREQ(b.firstRun, "");
  EXPECT_EQ(std::string(b.folder), folder);
  libraryFree(&l);
}
