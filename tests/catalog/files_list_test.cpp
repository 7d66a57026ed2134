// Per-game file lists: entry checks, versions, default version, the cache rules and the fetch.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "http_server.h"
#include "log_capture.h"
#include "launcher/plat.h"
#include "testkit.h"

namespace {

// Tests the per-game file list from two sides. FilesTest passes JSON text straight to
// filesApplyReply and reads back entries, versions and log lines, with no server or cache file.
// FetchTest adds a local HTTP server and a temporary cache folder, calls filesEnsure to load a
// cached list or start a request, and polls it to the end through wait(). Both build their JSON
// with source(), gameEntry() and list(), and source() puts its links on the download host that
// server() reads from the endpoints.
std::string server() { return endpointsGet()->fileServer; }

// The text in more lands just before the closing brace, so it must bring its own leading comma.
// Nothing is escaped. The link uses the configured download host because a source elsewhere is
// left out of the list.
std::string source(const std::string &version, int order, const std::string &more = "",
                   const std::string &status = "ready") {
  return R"({"type":"file","role":"archive","name":"g-)" + version + R"(.zip","version":")" + version +
         R"(","order":)" + std::to_string(order) + R"(,"url":")" + server() + "DOS/g-" + version +
         R"(.zip","status":")" + status + R"(","ready_on":["windows"])" + more + "}";
}

// Has no url or status: a version with this entry alone has no install source and is not listed.
std::string gameEntry(const std::string &version, int order = 0, const std::string &more = "") {
  return R"({"type":"file","role":"game","name":"GAME.EXE","version":")" + version +
         R"(","order":)" + std::to_string(order) + more + "}";
}

std::string list(const std::vector<std::string> &entries, const std::string &data = "") {
  std::string s = R"({"files":[)";
  for (size_t i = 0; i < entries.size(); i++) s += (i ? "," : "") + entries[i];
  s += "]";
  if (!data.empty()) s += R"(,"data":)" + data;
  return s + "}";
}

// The game id 7 set here gives the "files: game 7: " in the expected log lines. Several tests
// apply more than one reply to the same record, so an accepted reply must replace the earlier
// entries.
struct FilesTest : ::testing::Test {
  GameFiles f = {};
  TestLogCapture capture{LOG_INFO};
  void SetUp() override { f.gameId = 7; }
  void TearDown() override { filesFree(&f); }
  std::string log() { return capture.text(); }
  int apply(const std::string &text) { return filesApplyReply(&f, text.data(), text.size()); }
};

// Each case is a list of one entry, so f.count shows whether that entry survived. The reply is
// accepted either way: a bad entry costs only itself. Rows that are kept and still have a warning
// cover entries that stay although something in them is reported.
TEST_F(FilesTest, EntryChecks) {
  // Both prefixes stop right after "name":, so a case supplies the quoted name, further members
  // and the closing brace.
  const std::string g = R"({"type":"file","role":"game","version":"1.0","name":)";
  const std::string d = R"({"type":"file","role":"manual","version":"1.0","name":)";
  struct Case {
    std::string entry;
    bool kept;
    const char *warn;  // a piece of the expected line, or ""
  };
  // Many rows test the two sides of a rule. The device names com1 and LPT9.dat are refused while
  // com0.exe and lpt10 pass; C:x looks like a drive letter but ab:c and 1:x do not. Folders and
  // names with an extension are checked too, as prn/x.exe and docs/Aux.doc show. Size
  // 9007199254740994 is 2^53 + 2, past the range where a double holds every integer, while 0 is
  // valid.
  const Case cases[] = {
      {R"({"type":"file","role":"Manual","version":"1","name":"m.txt"})", false, "unknown type or role"},
      {d + R"("cp.txt","role":"copy_protection"})", true, ""},
      {g + R"("DOS4GW.EXE"})", false, "is a runtime file"},
      {g + R"("bin/dos4gw"})", false, "is a runtime file"},
      {g + R"("dos4gwx.exe"})", true, ""},
      {R"({"type":"file","role":"game","version":")" + std::string(41, 'v') + R"(","name":"a"})", false, "unsafe name or version"},
      {R"({"type":"file","role":"game","version":".1","name":"a"})", false, "unsafe name or version"},
      {g + R"(")" + std::string(201, 'n') + R"("})", false, "unsafe name or version"},
      {g + R"("/x"})", false, "unsafe"}, {g + R"("C:x"})", false, "unsafe"}, {g + R"("a:b"})", false, "unsafe"},
      {g + R"("a/../b"})", false, "unsafe"}, {g + R"("x?y"})", false, "unsafe"}, {g + R"("a|b"})", false, "unsafe"},
      {g + R"("ab:c"})", true, ""}, {g + R"("1:x"})", true, ""},
      {g + R"("CON"})", false, "unsafe name"}, {g + R"("nul.txt"})", false, "unsafe name"},
      {g + R"("docs/Aux.doc"})", false, "unsafe name"}, {g + R"("com1"})", false, "unsafe name"},
      {g + R"("LPT9.dat"})", false, "unsafe name"}, {g + R"("prn/x.exe"})", false, "unsafe name"},
      {g + R"("conin$"})", false, "unsafe name"}, {g + R"("sub/CONOUT$.log"})", false, "unsafe name"},
      {g + R"("CON .txt"})", false, "unsafe name"},
      {g + R"("readme.txt."})", false, "unsafe name"}, {g + R"("readme.txt "})", false, "unsafe name"},
      {g + R"("dir./a.exe"})", false, "unsafe name"}, {g + R"("./a.exe"})", false, "unsafe name"},
      {g + R"("com0.exe"})", true, ""}, {g + R"("lpt10"})", true, ""}, {g + R"("console.exe"})", true, ""},
      {g + R"("auxiliary/a.exe"})", true, ""}, {g + R"("conin"})", true, ""}, {g + R"("a.b.c"})", true, ""},
      {g + R"("w2","workdir":"bin/NUL"})", true, "has an unsafe workdir or mount"},
      {g + R"("w3","mount":"cd."})", true, "has an unsafe workdir or mount"},
      {d + R"("s1","size":-1})", false, "invalid size"},
      {d + R"("s2","size":"5"})", false, "invalid size"},
      {d + R"("s3","size":9007199254740994})", false, "invalid size"},
      {d + R"("s4","size":0})", true, ""},
      {g + R"("c1","cpu_cycles":3000})", true, ""},
      {g + R"("c2","cpu_cycles":"fast"})", true, "has an invalid cpu_cycles and the value is ignored"},
      {g + R"("c3","cpu_cycles":1234567890})", true, "invalid cpu_cycles"},
      {d + R"("c4","cpu_cycles":"max"})", true, "carries a DOSBox setting outside the game role"},
      {g + R"("m1","memsize":16.5})", true, "has an invalid memsize"},
      {g + R"("m2","memsize":65})", true, "has an invalid memsize"},
      {d + R"("m3","memsize":16})", true, "carries memsize outside the game role"},
      {g + R"("w1","workdir":"../x","mount":"m"})", true, "has an unsafe workdir or mount"},
      {g + R"("h1","sha256":")" + std::string(64, 'A') + R"("})", true, "has an invalid sha256"},
      {g + R"("p1","platform":"amiga"})", false, "has an unknown platform"},
      {R"({"type":"file","role":"installer","version":"1.0","name":"i1","installer":"foo"})", false, "unknown installer kind"},
      {g + R"("r1","platform":"windows","runtime":["windows copy pack/a.dll -> game/a.dll"]})", true, ""},
      {g + R"("r2","platform":"windows","runtime":["copy pack/a.dll"]})", false, "invalid Windows field"},
      {g + R"("r3","platform":"windows","runtime":["run x.exe"]})", false, "invalid Windows field"},
      {g + R"("r4","platform":"windows","runtime":["register game/c:x.dll"]})", false, "invalid Windows field"},
      {g + R"("r5","runtime":["needs win16"]})", false, "carries a Wine setting outside a Windows game entry"},
      {g + R"("d1","platform":"windows","wine_desktop":"1024x768","wine_dll":"d3d8=n,b;ddraw=n"})", true, ""},
      {g + R"("d2","platform":"windows","wine_desktop":"1024x768x"})", false, "invalid Windows field"},
      {g + R"("d3","platform":"windows","wine_desktop":"300x200"})", false, "invalid Windows field"},
      {g + R"("d4","platform":"windows","wine_dll":"D3D8=n"})", false, "invalid Windows field"},
      {g + R"("v1","visible":false,"required":true})", true, "is required and cannot be hidden"},
      {g + R"("ph","phase":"first_run"})", true, "carries a phase outside an installer or configurator"},
      {g + R"("mn","menu":"side"})", true, "has an unknown menu"},
      {d + R"("l1","label":")" + std::string(1025, 'l') + R"("})", false, "over-long text field"},
  };
  for (const Case &c : cases) {
    // Marked before applying, so that a warning from an earlier row cannot satisfy this one's
    // check.
    size_t mark = capture.mark();
    ASSERT_EQ(apply(list({c.entry})), 1) << c.entry;
    EXPECT_EQ(f.count, c.kept ? 1 : 0) << c.entry;
    std::string added = capture.since(mark);
    if (c.warn[0]) {
      EXPECT_NE(added.find(std::string("files: game 7: ")), std::string::npos) << c.entry;
      EXPECT_NE(added.find(c.warn), std::string::npos) << c.entry << "\n" << added;
      EXPECT_NE(added.find(" filesBuild  "), std::string::npos);
    } else {
      // Warnings carry the name filesBuild, so its absence shows that nothing was reported,
      // whatever the wording.
      EXPECT_EQ(added.find("filesBuild"), std::string::npos) << c.entry << "\n" << added;
    }
  }
}

// Names are compared without regard to case, but not across the readme and archive roles:
// README.TXT is dropped after Readme.txt, while the archive of that name stays. Four entries
// therefore leave three, with the archive at index 2.
TEST_F(FilesTest, KeptValuesAndDuplicates) {
  ASSERT_EQ(apply(list({gameEntry("1.0", 0, R"(,"cpu_cycles":3000.7,"memsize":16,"size":0)"),
                        R"({"type":"file","role":"readme","version":"1.0","name":"Readme.txt"})",
                        R"({"type":"file","role":"readme","version":"1.0","name":"README.TXT"})",
                        R"({"type":"file","role":"archive","version":"1.0","name":"Readme.txt","url":")" +
                            server() + R"(DOS/r.zip","status":"ready"})"})),
            1);
  ASSERT_EQ(f.count, 3);
  // The value is held as text and rounded: 3000.7 gives 3001, not 3000.
  EXPECT_STREQ(f.entries[0].cpu_cycles, "3001");
  EXPECT_EQ(f.entries[0].memsize, 16);
  EXPECT_TRUE(f.entries[0].sizeKnown);
  EXPECT_EQ(f.entries[2].kind, FILE_KIND_ARCHIVE);
  EXPECT_NE(log().find("README.TXT appears twice in version 1.0 and the second is left out"), std::string::npos);
}

TEST_F(FilesTest, InstallSourceRules) {
  // A source on another host is left out and does not count toward the 50.
  std::vector<std::string> entries = {gameEntry("1"),
      R"({"type":"file","role":"archive","version":"1","name":"x.zip","url":"https://elsewhere.example/s.zip"})"};
  // The names s0.zip to s50.zip differ so that none is dropped as a duplicate; sharing one link
  // does no harm.
  for (int i = 0; i < 51; i++)
    entries.push_back(R"({"type":"file","role":"archive","version":"1","name":"s)" + std::to_string(i) +
                      R"(.zip","url":")" + server() + R"(DOS/s.zip","status":"ready"})");
  ASSERT_EQ(apply(list(entries)), 1);
  EXPECT_EQ(f.count, 51);  // the game entry and 50 sources
  std::string l = log();
  EXPECT_NE(l.find("files: game 7: install sources are cut at 50"), std::string::npos);
  EXPECT_NE(l.find("the install source https://elsewhere.example/s.zip is not on the download host and is left out"),
            std::string::npos);

  // The second reply replaces the first, so index 1 is now the blocked source of version 2 and
  // index 2 the source of version 3 without a status. Both stay in the entries, but only the
  // blocked one counts as listed.
  ASSERT_EQ(apply(list({gameEntry("2"), source("2", 0, "", "blocked"),
                        R"({"type":"file","role":"archive","version":"3","name":"n.zip","url":")" +
                            server() + R"(DOS/n.zip"})"})),
            1);
  ASSERT_EQ(f.count, 3);
  EXPECT_TRUE(f.entries[1].blocked);
  EXPECT_TRUE(f.entries[1].listed);
  EXPECT_FALSE(f.entries[2].listed);
  l = log();
  EXPECT_NE(l.find("the blocked version 2 has no reason"), std::string::npos);
  EXPECT_NE(l.find("the install source of 3 has no status and is not listed"), std::string::npos);
}

// Five versions go in and two are listed: c is blocked, d requires version a and e has two game
// entries. The order of the install source sorts the rest, so b with 2 comes before a with 5. The
// sources of d and e have order 0 and would come first if they counted.
TEST_F(FilesTest, VersionsAndDefault) {
  ASSERT_EQ(apply(list({gameEntry("a"), gameEntry("b"), source("a", 5), source("b", 2), gameEntry("c"),
                        source("c", 1, R"(,"reason":"x")", "blocked"), gameEntry("d"),
                        source("d", 0, R"(,"requires_version":"a")"), gameEntry("e"),
                        R"({"type":"file","role":"game","name":"G2.EXE","version":"e"})", source("e", 0)})),
            1);
  ASSERT_EQ(f.versionCount, 2);
  EXPECT_STREQ(f.versions[0], "b");
  EXPECT_STREQ(f.versions[1], "a");
  EXPECT_STREQ(filesDefaultVersion(&f), "b");
  const FileEntry *src = filesVersionSource(&f, "a");
  ASSERT_NE(src, nullptr);
  EXPECT_STREQ(src->version, "a");
  EXPECT_EQ(filesVersionSource(&f, "c"), nullptr);
  EXPECT_NE(log().find("files: game 7: version e has 2 game entries and is not listed"), std::string::npos);

  // Without install sources no version is listed, yet a default is still picked from the game
  // entries by lowest order: y with 1 before x with 3.
  ASSERT_EQ(apply(list({gameEntry("x", 3), gameEntry("y", 1)})), 1);
  EXPECT_EQ(f.versionCount, 0);
  EXPECT_STREQ(filesDefaultVersion(&f), "y");

  ASSERT_EQ(apply(list({gameEntry("p"), source("p", 1), gameEntry("q"), source("q", 0, R"(,"default":true)")})), 1);
  EXPECT_STREQ(filesDefaultVersion(&f), "q");
}

// Here everything sits inside "data", while list() puts the files at the top level with "data"
// beside them. Both shapes must be accepted.
TEST_F(FilesTest, ReplyForms) {
  ASSERT_EQ(apply(R"({"data":{"files":[)" + gameEntry("1") +
                  R"(],"changed":77,"platforms_files":1,"description":"<b>Hi</b>","screenshots":["","s1","s2"]}})"),
            1);
  EXPECT_EQ(f.count, 1);
  EXPECT_EQ(f.changed, 77);
  EXPECT_TRUE(f.platformFiles);
  EXPECT_STREQ(f.description, "Hi");
  EXPECT_EQ(f.screenshotCount, 2);
  // The three replies below fail in different ways: invalid JSON, no files member, and files that
  // is an object instead of an array.
  int gen = f.generation;
  EXPECT_EQ(apply("not json"), 0);
  EXPECT_EQ(apply("{}"), 0);
  EXPECT_EQ(apply(R"({"files":{}})"), 0);
  EXPECT_EQ(f.generation, gen);  // a refused reply leaves the record as it was
  EXPECT_EQ(f.count, 1);
  EXPECT_NE(log().find("files: game 7: the reply holds no file array"), std::string::npos);
}

// Sets a file's modification time to the given number of seconds ago.
void ageFile(const std::string &path, int64_t seconds) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts steps of 100 nanoseconds, 10,000,000 to a second, so an age of 60 takes off
  // 600,000,000. The halves are joined first because the subtraction can borrow from the high one.
  uint64_t t = ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) - (uint64_t)seconds * 10000000ull;
  FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
}

// The handler reads reply when a request arrives, so a test can set it after SetUp, but has to do
// so before filesEnsure starts a request.
struct FetchTest : ::testing::Test {
  TestHttpServer hub;
  GameFiles f = {};
  std::string cache;
  int hits = 0;
  std::string reply;
  void SetUp() override {
    ASSERT_TRUE(hub.start([this](const TestHttpRequest &) {
      TestHttpReply r;
      r.body = reply;
      return r;
    }));
    std::string dir = testMakeDir("endpoints");
    testWriteText(dir + "/endpoints.txt", R"(hub_site = ")" + hub.url("/") + "\"\n");
    ASSERT_EQ(endpointsLoad(dir.c_str()), 1);
    cache = testMakeDir("cache");
    strcpy(f.cacheFolder, cache.c_str());
    filesResetRunClock();
    logSetLevel(LOG_ERROR);
  }
  void TearDown() override {
    filesFree(&f);
    hub.stop();
    endpointsLoad(testTempRoot());  // back to the defaults
    logSetLevel(LOG_INFO);
  }
  // Gives up after 500 polls, about five seconds, without failing by itself; a request that never
  // ends shows up in the caller's next checks.
  void wait() {
    for (int i = 0; i < 500 && !filesPoll(&f); i++) Sleep(10);
  }
  // ageFile has to come last, because writing the text sets the modification time to now, and the
  // age of a cached list is judged by that time.
  void writeCache(int id, const std::string &text, int64_t age) {
    std::string dir = cache + "/files";
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string path = dir + "/" + std::to_string(id) + ".json";
    testWriteText(path, text);
    ageFile(path, age);
  }
};

// The cached list and the caller both give 50 as the changed time, so only age can start a
// request. At 29 days, 2,505,600 seconds, the file is still fresh; at 30 days, 2,592,000 seconds,
// it is not.
TEST_F(FetchTest, CacheAgeDecidesTheFetch) {
  std::string cached = list({gameEntry("1"), source("1", 0)}, R"({"changed":50,"platforms_files":1})");
  reply = list({gameEntry("2"), source("2", 0)}, R"({"changed":50,"platforms_files":1})");
  writeCache(5, cached, 29 * 86400);
  filesEnsure(&f, 5, 50);
  EXPECT_EQ(f.state, FILES_READY);
  EXPECT_EQ(f.request, nullptr);  // fresh enough: no request
  EXPECT_EQ(hub.requests().size(), 0u);
  // Drops the loaded list so that the next call reads 5.json again. cacheFolder has to survive
  // this, as it is not set a second time.
  filesFree(&f);

  writeCache(5, cached, 30 * 86400);
  filesEnsure(&f, 5, 50);
  EXPECT_EQ(f.state, FILES_READY);  // shown while it is fetched again
  ASSERT_NE(f.request, nullptr);
  filesEnsure(&f, 5, 50);  // a second call while the request runs starts nothing
  wait();
  ASSERT_EQ(hub.requests().size(), 1u);
  std::string target = hub.requests()[0].target;
  EXPECT_EQ(target.rfind("/wp-json/kvt/v1/pelit/5?platforms=1&t=", 0), 0u) << target;
  EXPECT_STREQ(f.versions[0], "2");
  EXPECT_EQ(testReadFile(cache + "/files/5.json"), reply);  // the reply replaces the cache file
}

// The cache file is a minute old, so the request comes from its changed time 40 being behind the
// caller's 50. The reply still says 40, so comparing the two alone would fetch on each call; the
// record has to remember that 50 was tried, until the caller passes 60.
TEST_F(FetchTest, ChangedTimeRefreshesOnceUntilTheCatalogueChanges) {
  std::string cached = list({gameEntry("1"), source("1", 0)}, R"({"changed":40,"platforms_files":1})");
  reply = cached;  // the hub still answers with the old changed time
  writeCache(6, cached, 60);
  filesEnsure(&f, 6, 50);
  ASSERT_NE(f.request, nullptr);
  wait();
  EXPECT_EQ(hub.requests().size(), 1u);
  for (int frame = 0; frame < 5; frame++) {
    filesEnsure(&f, 6, 50);
    EXPECT_EQ(f.request, nullptr);
  }
  EXPECT_EQ(hub.requests().size(), 1u);  // not every frame
  filesEnsure(&f, 6, 60);                 // the catalogue moved on
  EXPECT_NE(f.request, nullptr);
  wait();
  EXPECT_EQ(hub.requests().size(), 2u);
}

// An empty list cached an hour ago does not count as ready, so a request starts. With no list to
// show and a reply that is not JSON, the state ends as failed.
TEST_F(FetchTest, EmptyCachedListAndBadReplies) {
  writeCache(8, R"({"files":[]})", 3600);  // written before this run
  reply = "not json";
  filesEnsure(&f, 8, 0);
  ASSERT_NE(f.request, nullptr);
  EXPECT_EQ(f.state, FILES_LOADING);
  wait();
  EXPECT_EQ(f.state, FILES_FAILED);
  filesEnsure(&f, 8, 0);  // a failed list is not fetched again
  EXPECT_EQ(f.request, nullptr);
  EXPECT_EQ(testReadFile(cache + "/files/8.json"), R"({"files":[]})");  // the cache stays
}

// The cached list is 30 days old and also behind on its changed time, so a request is due. Saving
// the part that arrived would destroy a usable cache.
TEST_F(FetchTest, ChunkedListCutInsideAChunkIsRefused) {
  std::string cached = list({gameEntry("1"), source("1", 0)}, R"({"changed":40,"platforms_files":1})");
  std::string fresh = list({gameEntry("2"), source("2", 0)}, R"({"changed":50,"platforms_files":1})");
  writeCache(9, cached, 30 * 86400);
  hub.setHandler([&](const TestHttpRequest &) { return testChunkedReply(fresh, 64, 3); });
  filesEnsure(&f, 9, 50);
  ASSERT_NE(f.request, nullptr);
  wait();
  EXPECT_STREQ(f.versions[0], "1");                             // the cached list stays shown
  EXPECT_EQ(testReadFile(cache + "/files/9.json"), cached);  // and is not replaced
}

}  // namespace

// With an empty cacheFolder, a path joined as in writeCache would be /files/987651.json, which
// Windows takes from the root of the current drive. The list must still be fetched and become
// ready, just without a file.
TEST_F(FetchTest, WithoutACacheFolderNothingIsReadOrWrittenAtTheDriveRoot) {
  reply = list({gameEntry("2"), source("2", 0)}, R"({"changed":50,"platforms_files":1})");
  f.cacheFolder[0] = 0;
  filesEnsure(&f, 987651, 50);
  ASSERT_NE(f.request, nullptr) << "fetched, never taken from \"/files\"";
  wait();
  EXPECT_EQ(f.state, FILES_READY);
  EXPECT_FALSE(testFileExists("/files/987651.json"));
}
