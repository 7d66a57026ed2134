// Installs against the demo hub: installQueueGame and installPump driven from the test, the
// hub's game-file server and mirror serving archives made at its start.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "launcher/catalog.h"
#include "core/arena.h"
#include "launcher/endpoints.h"
#include "install/install.h"
#include "install/install_extract.h"
#include "install/install_plan.h"
#include "launcher/json.h"
#include "launcher/library.h"
#include "demo_hub.h"
#include "folder_link.h"
#include "http_server.h"
#include "log_capture.h"
#include "install/startfile.h"
#include "sha256_hex.h"
#include "testkit.h"
#include "wait.h"

namespace {

// Set in SetUpTestSuite and used as the prefix of the download URLs the tests build. HubBack's
// destructor passes it to demoHubFileEndpoints a second time.
std::string g_hub;  // "http://127.0.0.1:PORT"

// A GET (no body) or a POST to the hub; the reply's text, its status into statusOut.
std::string hubCall(const std::string &path, const std::string &body = "", int *statusOut = nullptr) {
  // An empty body selects GET, so a POST that has nothing to say must still send some text; this
  // is why the clear calls pass "{}". Without statusOut the caller gets the reply text alone and
  // cannot tell a failed call from an empty reply.
  std::string out;
  int status = demoHubCall(demoHubPort(g_hub), body.empty() ? HTTP_GET : HTTP_POST, path, body, &out, 6);
  if (statusOut) *statusOut = status;
  return out;
}

// What the hub reports about one fixture archive: the archive's own size and SHA-256, and for each
// member its relative path mapped to the SHA-256 of its unpacked bytes.
struct Digest {
  uint64_t size = 0;
  std::string sha256;
  std::map<std::string, std::string> members;
};
// Filled once for the whole suite, with keys such as "DOS/151.zip". Reading a missing key with []
// would insert an empty Digest, whose size 0 and empty hash then look like real expectations;
// expectMembers checks count() first for that reason.
std::map<std::string, Digest> g_digests;

// Recording stand-in for the game runner's hooks: the started program writes a file into the
// game folder and ends after a few polls with the scripted exit code.
struct FakeRunner {
  // These grow together, one element per start, so the same index in each of them describes the
  // same start.
  std::vector<std::string> commands, folders, mounts, workdirs, titles;
  // polls counts from the latest start, while stops adds up until the runner is replaced. running
  // follows the program begun by fakeStart; gameRunning is separate and is set by a test to
  // pretend that the player has the game open.
  int years = 0, memsize = 0, polls = 0, stops = 0, exitCode = 0, running = 0, gameRunning = 0;
  std::string writes;  // relative path written by the started program
};

// Records the start and reports success; it has no failing path. ctx is the fixture's runner_,
// handed over through hooks_.context.
int fakeStart(void *ctx, int32_t, const char *folder, const char *command, int32_t year, int32_t memsize,
              const char *, const char *, const char *workdir, const char *mount, const char *title, char *,
              size_t) {
  FakeRunner *f = (FakeRunner *)ctx;
  f->commands.push_back(command);
  f->folders.push_back(folder);
  f->mounts.push_back(mount);
  f->workdirs.push_back(workdir);
  f->titles.push_back(title);
  f->years = year;
  f->memsize = memsize;
  f->running = 1;
  f->polls = 0;
  // The file is written during the start itself, so it is in the game folder before the first
  // poll. A manifest made before the start cannot list it, and one rebuilt after the program ends
  // can.
  if (!f->writes.empty()) testWriteText(std::string(folder) + "/" + f->writes, "written by the setup program\n");
  return 1;
}
// Returns 0 while the program runs and 1 once it has ended. If nothing was started it also returns
// 1, but leaves exitCode untouched.
int fakeAlive(void *ctx, int32_t *exitCode) {
  FakeRunner *f = (FakeRunner *)ctx;
  if (!f->running) return 1;
  // Polls 1 and 2 answer "still running"; poll 3 hands out the scripted exit code. The delay gives
  // a test time to see the action in progress and to cancel it.
  if (++f->polls < 3) return 0;
  *exitCode = f->exitCode;
  return 1;
}
// Does not check whether a program is running, so a needless or repeated stop shows up in the
// count that the tests compare with 1.
void fakeStop(void *ctx) {
  FakeRunner *f = (FakeRunner *)ctx;
  f->stops++;
  f->running = 0;
}
// Ignores the game id: with gameRunning set, whichever game is asked about counts as running.
int fakeRunning(void *ctx, int32_t) { return ((FakeRunner *)ctx)->gameRunning; }

class InstallHub : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite. It needs a hub that is already up, and reads the
  // fixture digests from it so that no hash has to be written into the tests.
  static void SetUpTestSuite() {
    ASSERT_TRUE(demoHubFileEndpoints(&g_hub)) << "the demo hub is started by tests/support/with_hub.sh";
    std::string text = hubCall("/_files/digests");
    Arena *arena = arenaCreate(0);
    char err[JSON_ERROR_MAX];
    JsonValue *doc = jsonParse(arena, text.data(), text.size(), err);
    ASSERT_TRUE(doc) << err;
    // The digest document is an object held as parallel arrays: keys[i] is the archive's name and
    // values[i] its record. The inner loop reads members the same way.
    for (uint32_t i = 0; i < doc->count; i++) {
      Digest d;
      const JsonValue *v = doc->values[i];
      // The result of jsonGet is used unchecked here, so every record must have a size. members
      // may be absent, which the loop below allows for by testing m.
      d.size = (uint64_t)jsonGet(v, "size")->number;
      d.sha256 = jsonGetString(v, "sha256");
      const JsonValue *m = jsonGet(v, "members");
      for (uint32_t k = 0; m && k < m->count; k++) d.members[m->keys[k]] = m->values[k]->string;
      g_digests[doc->keys[i]] = d;
    }
    // Freed last, since the parsed document is built with this arena. What the tests need later
    // has been copied into std::string objects by now.
    arenaFree(arena);
  }

  // The tests share one running hub, so replies scripted, paces set and requests logged by an
  // earlier test have to be cleared before this one starts. The library, the download list and the
  // runner are new for each test.
  void SetUp() override {
    hubCall("/_control/clear", "{}");
    hubCall("/_files/clear", "{}");
    data_ = testMakeDir("data");
    CreateDirectoryA((data_ + "/library").c_str(), NULL);  // made at start-up
    lib_ = new Library();
    strCopyTo(lib_->dataDir, data_);
    list_ = new DownloadList();
    strCopyTo(list_->dataDir, data_);
    strCopyTo(list_->cacheFolder, data_ + "/cache");
    list_->library = lib_;
    // The context is the address of a fixture member. A test may assign a fresh FakeRunner to
    // runner_, because assignment keeps the address, but it must not point the hooks at an object
    // that dies before TearDown.
    hooks_.context = &runner_;
    hooks_.playHookStart = fakeStart;
    hooks_.playHookAlive = fakeAlive;
    hooks_.playHookStop = fakeStop;
    hooks_.playHookRunning = fakeRunning;
    list_->hooks = &hooks_;
  }
  void TearDown() override {
    // Jobs are stopped first because the list still points at the library and the hooks; freeing
    // lib_ earlier would leave unfinished jobs with a dangling library.
    installJobsStop(list_);
    libraryFree(lib_);
    delete lib_;
    delete list_;
  }

  // N is deduced from the destination array, so the length check cannot drift from the declared
  // size. The longest text accepted is N - 1 characters, which leaves room for the terminating
  // zero. On a longer one ASSERT_LT marks the test failed and leaves this function alone: the
  // caller goes on with the destination unchanged.
  template <size_t N>
  static void strCopyTo(char (&dst)[N], const std::string &s) {
    ASSERT_LT(s.size(), N);
    memcpy(dst, s.c_str(), s.size() + 1);
  }

  InstallJob *queue(int id, const std::string &download, const char *title = "Testipeli") {
    // The record and the URL string below live only until this function returns, while the job is
    // pumped afterwards, so a job must not hold on to these pointers. The result is null when the
    // game already has an unfinished job.
    GameRecord g = {};
    g.id = id;
    g.platform = PLATFORM_DOS;
    g.year = 1993;
    g.title = title;
    std::string url = g_hub + download;
    g.downloadUrl = url.c_str();
    return installQueueGame(list_, &g, nullptr, nullptr);
  }

  // Pumps until pred holds for the job (what names it in a time-out's message).
  template <typename Pred>
  ::testing::AssertionResult pumpUntil(InstallJob *job, const char *what, Pred pred, int seconds = 60) {
    // Jobs move forward through installPump, which is passed here as the step to repeat during the
    // wait. It pumps the whole list, so other queued jobs advance too while this one is waited
    // for.
    return testWaitFor(
        what, seconds * 1000, [&] { return pred(job); }, 2, [&] { installPump(list_); });
  }
  ::testing::AssertionResult pumpToEnd(InstallJob *job) {
    // Relies on the order of the state values: INSTALL_FAILED also lies at or above INSTALL_DONE,
    // so a true result means that the job ended, not that it succeeded. Callers check state
    // afterwards.
    return pumpUntil(job, "the job to end", [](InstallJob *j) { return j->state >= INSTALL_DONE; });
  }

  std::string folder(int id) { return data_ + "/games/" + std::to_string(id); }

  // Every member of the fixture archive, byte-exact in the game folder (minus those named).
  void expectMembers(int id, const std::string &archive, const std::vector<std::string> &except = {}) {
    ASSERT_TRUE(g_digests.count(archive)) << archive;
    const Digest &d = g_digests[archive];
    // Without this an archive with no recorded members would pass the loop below without a single
    // comparison.
    EXPECT_FALSE(d.members.empty());
    for (const auto &m : d.members) {
      bool skip = false;
      // Names are compared exactly, including case and the forward slash, so an exception must be
      // spelled as the hub's digest spells it.
      for (const auto &e : except) skip |= e == m.first;
      if (skip) continue;
      bool ok = false;
      // ok separates a member that cannot be read from one whose bytes differ. The checks do not
      // end the loop, so one run reports every bad member.
      std::string bytes = testReadFile(folder(id) + "/" + m.first, &ok);
      EXPECT_TRUE(ok) << m.first;
      EXPECT_EQ(testSha256Hex(bytes), m.second) << m.first;
    }
  }

  // Turns the hub's request log into lines of path, space and status, in the order of the log. An
  // entry with path "/files/KVT/DOS/154/" and status 200 becomes "/files/KVT/DOS/154/ 200".
  std::vector<std::string> hubLog() {
    std::string text = hubCall("/_control/log");
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = text.find("\"path\": \"", p)) != std::string::npos) {
      // The text is searched, not parsed, so the offsets depend on the hub's exact spacing: the
      // path key with its colon, space and opening quote is 9 characters, and the status key up to
      // its number is 10. Each path must come before its own status, and the status must have
      // three digits.
      p += 9;
      size_t e = text.find('"', p);
      size_t s = text.find("\"status\": ", e);
      out.push_back(text.substr(p, e - p) + " " + text.substr(s + 10, 3));
      p = e;
    }
    return out;
  }
  bool logged(const std::string &entry) {
    // The whole entry has to match, path and status, so a request that was answered with another
    // status does not count.
    for (const auto &l : hubLog())
      if (l == entry) return true;
    return false;
  }

  // Installs game 153 and changes it as its player would: a new save, a patched program.
  void installAndPlay153() {
    // An ASSERT in here returns from this helper but not from the test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    InstallJob *job = queue(153, "/files/KVT/DOS/153.zip");
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    ASSERT_EQ(job->state, INSTALL_DONE);
    // Gives the two kinds of change a reinstall has to notice: a file the archive did not bring,
    // and an archive member whose bytes no longer match what was installed.
    CreateDirectoryA((folder(153) + "/SAVES").c_str(), NULL);
    testWriteText(folder(153) + "/SAVES/SLOT1.SAV", "saved game\n");
    testWriteText(folder(153) + "/GAME.EXE", "patched by the player\n");
  }

  // The files kept under "saves/ID" (every dated folder), as relative path -> bytes.
  std::map<std::string, std::string> keptFiles(int id) {
    std::map<std::string, std::string> out;
    // Folders still to be read are kept on a stack instead of recursing. If the game has no saves
    // folder, the first search fails and the result is an empty map.
    std::vector<std::string> todo = {data_ + "/saves/" + std::to_string(id)};
    // A slash and the 15 characters of the dated name make 16, so base is the index of the slash
    // after the dated folder and base + 1 starts the relative path:
    // ".../saves/153/YYYYMMDD-HHMMSS/SAVES/SLOT1.SAV" gives "SAVES/SLOT1.SAV". Should two dated
    // folders hold the same relative path, the one read later replaces the other in the map.
    size_t base = todo[0].size() + 16;  // "/YYYYMMDD-HHMMSS"
    while (!todo.empty()) {
      std::string dir = todo.back();
      todo.pop_back();
      WIN32_FIND_DATAA fd;
      HANDLE h = FindFirstFileA((dir + "/*").c_str(), &fd);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        std::string name = fd.cFileName, path = dir + "/" + name;
        // Skipping "." and ".." is needed for the walk to end; otherwise the folder and its parent
        // would be pushed again and again.
        if (name == "." || name == "..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          todo.push_back(path);
        else
          out[path.substr(base + 1)] = testReadFile(path);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    return out;
  }

  // Root of what a test writes on disk: games/ID, library, saves/ID and cache lie below it.
  std::string data_;
  Library *lib_ = nullptr;
  DownloadList *list_ = nullptr;
  PlayHooks hooks_ = {};
  FakeRunner runner_;
};

TEST_F(InstallHub, ZipGameInstallsWithAliasSoundAndLibraryEntry) {
  TestLogCapture log;
  // The title holds a letter outside ASCII, so the log checks below also show that its bytes come
  // through unchanged.
  InstallJob *job = queue(151, "/files/KVT/DOS/151.zip", "Pitkä nimi");
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  ASSERT_EQ(job->state, INSTALL_DONE) << job->code << " " << job->detail;
  EXPECT_STREQ(job->fileName, "151.zip");
  EXPECT_EQ(job->bytesDone, g_digests["DOS/151.zip"].size);
  // SOUND.CFG is left out because the install sets its contents itself; the exact bytes expected
  // are compared further down.
  expectMembers(151, "DOS/151.zip", {"SOUND.CFG"});
  std::string conf = testReadFile(folder(151) + "/dosbox.conf");
  // The length is fixed apart from the comparison with the template, so a change to the template
  // constant itself fails here even though the written file still equals it.
  EXPECT_EQ(conf.size(), 208u);
  EXPECT_EQ(conf, std::string(kInstallDosboxTemplate));
  // The configurator is passed over: sound files set, its name kept for the first start.
  EXPECT_EQ(testReadFile(folder(151) + "/SOUND.CFG"), std::string("\x03\x00\x20\x02\x07\x01\x00\x00", 8));
  EXPECT_EQ(testReadFile(folder(151) + "/kvt-sound.done"), "sb2\n");
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_TRUE(log.contains("install: Pitkä nimi: SETUP.EXE skipped, a setup program is never run during the download"));
  // The long program name got an alias and runs from inside its folder.
  EXPECT_TRUE(testFileExists(folder(151) + "/Long Name/KVT00001.exe"));
  StartCommand cmd;
  ASSERT_EQ(startFileResolve(folder(151).c_str(), "Long Name/LongProgramName.exe", &cmd), 1);
  EXPECT_STREQ(cmd.command, "KVT00001.exe");
  EXPECT_EQ(cmd.runInside, 1);
  EXPECT_STREQ(cmd.subFolder, "Long Name");
  // Manifest and library entry.
  std::string manifest = testReadFile(data_ + "/library/151.manifest");
  // rfind with position 0 can match at the very start only, which makes it a "begins with" test.
  EXPECT_EQ(manifest.rfind("kvt-morvi manifest 1\n", 0), 0u);
  // The leading space and the newline pin the name as the whole last field of a manifest line, so
  // a longer path ending in the same words would not match.
  EXPECT_NE(manifest.find(" DATA/LEVEL1.DAT\n"), std::string::npos);
  EXPECT_EQ(manifest.find("KVT00001"), std::string::npos);
  std::string toml = testReadFile(data_ + "/library/151.toml");
  EXPECT_NE(toml.find("151.zip"), std::string::npos);
  // This entry comes from the library in memory, so the install must have updated that as well as
  // the file on disk.
  LibraryEntry *e = libraryFind(lib_, 151);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e->folder), folder(151));
  EXPECT_STREQ(e->firstRun, "SETUP.EXE");
  EXPECT_EQ(std::string(e->sha256), g_digests["DOS/151.zip"].sha256);
  EXPECT_TRUE(log.contains("install: Pitkä nimi installed from 151.zip"));
}

TEST_F(InstallHub, RarAndOwnDosboxConf) {
  // conf is the exact text expected in the game folder: the built-in template for 152, and a
  // different text for 153, which the template must not replace.
  struct Case {
    int id;
    const char *url, *archive;
    std::string conf;
  } cases[] = {
      {152, "/files/KVT/DOS/152.rar", "DOS/152.rar", kInstallDosboxTemplate},
      {153, "/files/KVT/DOS/153.zip", "DOS/153.zip", "[cpu]\ncore = normal\ncycles = 3000\n\n[mixer]\nrate = 22050\n"},
  };
  for (const Case &c : cases) {
    InstallJob *job = queue(c.id, c.url);
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    ASSERT_EQ(job->state, INSTALL_DONE) << c.id << " " << job->code << " " << job->detail;
    // dosbox.conf is compared as text on the next line, so it is left out of the digest check.
    expectMembers(c.id, c.archive, {"dosbox.conf"});
    EXPECT_EQ(testReadFile(folder(c.id) + "/dosbox.conf"), c.conf) << c.id;
  }
}

TEST_F(InstallHub, FolderIndexGivesTheNewestZipOnServerAndMirror) {
  struct Case {
    bool serverDown;
    const char *fetched;
  } cases[] = {{false, "/files/KVT/DOS/154/kaivos-1.2.zip 200"}, {true, "/mirror/KVT/DOS/154/kaivos-1.2.zip 200"}};
  for (const Case &c : cases) {
    // Cleared in each round so that the log holds this round's requests alone and the scripted 404
    // does not carry over.
    hubCall("/_control/clear", "{}");
    // The scripted path ends with a slash although the download URL does not: the folder is
    // requested with the slash added. Only the listing is made to fail, yet the archive must then
    // come from the mirror too.
    if (c.serverDown) hubCall("/_control/script", "{\"path\": \"/files/KVT/DOS/154/\", \"status\": 404}");
    InstallJob *job = queue(154, "/files/KVT/DOS/154");
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    ASSERT_EQ(job->state, INSTALL_DONE) << job->code << " " << job->detail;
    EXPECT_STREQ(job->fileName, "kaivos-1.2.zip");
    // A folder listing gives no digest for the file, so the job has none to show. The contents are
    // still proved by expectMembers against the fixture's own digests.
    EXPECT_STREQ(job->sha256, "");
    EXPECT_EQ(job->onMirror, c.serverDown ? 1 : 0);
    EXPECT_TRUE(logged(c.fetched)) << c.fetched;
    expectMembers(154, "DOS/154/kaivos-1.2.zip");
  }
}

TEST_F(InstallHub, ServerFailuresAndTheMirror) {
  TestLogCapture log;
  const std::string s404 = "{\"path\": \"/files/KVT/DOS/153.zip\", \"status\": 404}";
  // scripts are the replies to set on the hub before the round, and mirrorTried is the expected
  // onMirror, which stays 1 when the mirror fails as well.
  struct Case {
    int id;
    const char *url;
    std::vector<std::string> scripts;
    int state, code;
    const char *detail;
    bool mirrorTried;
  } cases[] = {
      // A 404 on the server only: the mirror's copy is checked against the same digest.
      {151, "/files/KVT/DOS/151.zip", {"{\"path\": \"/files/KVT/DOS/151.zip\", \"status\": 404}"}, INSTALL_DONE, 0,
       "", true},
      // 404 on both: the mirror's own 404 is shown.
      {153, "/files/KVT/DOS/153.zip", {s404, "{\"path\": \"/mirror/KVT/DOS/153.zip\", \"status\": 404}"},
       INSTALL_FAILED, INSTALL_FILE_MISSING, "HTTP 404", true},
      // 404, then no answer from the mirror: the first code stays.
      {153, "/files/KVT/DOS/153.zip", {s404, "{\"path\": \"/mirror/KVT/DOS/153.zip\", \"drop\": true}"},
       INSTALL_FAILED, INSTALL_FILE_MISSING, "", true},
      // Only 7z and ARJ in the folder, on both copies.
      {155, "/files/KVT/DOS/155", {}, INSTALL_FAILED, INSTALL_FOLDER_FORMAT, "", true},
  };
  for (const Case &c : cases) {
    hubCall("/_control/clear", "{}");
    // Must follow the clear above, which would otherwise remove these scripts again.
    for (const std::string &sc : c.scripts) hubCall("/_control/script", sc);
    InstallJob *job = queue(c.id, c.url);
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job)) << c.id;
    EXPECT_EQ(job->state, c.state) << c.id;
    EXPECT_EQ(job->code, c.code) << c.id << " " << job->detail;
    EXPECT_STREQ(job->detail, c.detail) << c.id;
    EXPECT_EQ(job->onMirror, c.mirrorTried ? 1 : 0) << c.id;
    // The failing rounds use games that no earlier round has installed, so a GAME.EXE here could
    // only come from the failed job itself.
    if (c.state == INSTALL_FAILED) {
      EXPECT_FALSE(testFileExists(folder(c.id) + "/GAME.EXE")) << c.id;
    }
  }
  EXPECT_TRUE(log.contains("install: Testipeli: file-missing, trying the mirror"));
  EXPECT_TRUE(log.contains("install: Testipeli: folder-format, trying the mirror"));
  // The line ending is part of the text searched for. Without it the line that goes on with ",
  // trying the mirror" would match too, and the final failure would not be proved. Both newline
  // forms are accepted.
  EXPECT_TRUE(log.contains("install: Testipeli: folder-format\r\n") || log.contains("install: Testipeli: folder-format\n"));
}

// An archive larger than the download holds in memory fails as what it is; the mirror's copy is
// no smaller, so it is not tried.
TEST_F(InstallHub, AnArchiveOverTheMemoryLimitSaysSoWithoutTheMirror) {
  // A complete tiny archive. If the size limit were ignored, or the mirror asked after all, the
  // install could go through and the checks for a failure would catch it.
  const std::string small = testZipStored({{"GAME.EXE", "MZ"}});
  struct Case {
    const char *name;
    bool chunked;  // no size announced: the body runs past the limit
  } cases[] = {{"size announced over the limit", false}, {"chunked past the limit", true}};
  // Points the endpoints back at the demo hub when the test returns, including an early return
  // from a failed ASSERT. Otherwise the following tests would talk to a server that no longer
  // exists.
  struct HubBack {
    ~HubBack() { demoHubFileEndpoints(&g_hub); }
  } back;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer files;
    ASSERT_TRUE(files.start([&](const TestHttpRequest &r) {
      // The folder's index on both servers; the archive itself small on the mirror.
      if (r.target.back() == '/') return testReply(200, "<a href=\"../\">../</a>\n<a href=\"big.zip\">big.zip</a>\n");
      // The index test comes before this one because the mirror's folder also ends with a slash;
      // in the other order its listing would be answered with archive bytes.
      if (r.target.rfind("/mirror/", 0) == 0) return testReply(200, small);
      // 64 * 1024 * 1024 is 67108864, so one byte more is the smallest size over the 64 MiB limit.
      // With no length announced, the limit has to be noticed while the body is being received.
      if (c.chunked) return testChunkedReply(std::string(67108864 + 1, 'z'), 1 << 20);
      TestHttpReply reply = testReply(200, small);
      // Only the announced length is too large; the body is the tiny archive. The refusal must
      // therefore rest on the announcement and not on counting received bytes.
      reply.announcedLength = 67108864 + 1;
      return reply;
    }));
    ASSERT_TRUE(demoHubEndpointsAt(files.url(""), demoHubFileServers(files.url(""))));
    // Built by hand because queue() puts g_hub in front of the path, while this download must come
    // from the local server.
    GameRecord g = {};
    g.id = 170;
    g.platform = PLATFORM_DOS;
    g.year = 1993;
    g.title = "Iso peli";
    std::string url = files.url("/files/KVT/DOS/170");
    g.downloadUrl = url.c_str();
    InstallJob *job = installQueueGame(list_, &g, nullptr, nullptr);
    ASSERT_TRUE(job);
    TestLogCapture log;
    EXPECT_TRUE(pumpToEnd(job));
    EXPECT_EQ(job->state, INSTALL_FAILED);
    EXPECT_EQ(job->code, INSTALL_TOO_LARGE) << job->detail;
    EXPECT_STREQ(installFailKey(job->code), "too-large");
    EXPECT_EQ(job->onMirror, 0);
    EXPECT_TRUE(log.contains("install: Iso peli: too-large: over 64 MiB"));
    // Looks at the requests the server really received, so a mirror attempt would show even if
    // onMirror had been left at 0.
    for (const TestHttpRequest &r : files.requests()) EXPECT_NE(r.target.rfind("/mirror/", 0), 0u) << r.target;
    EXPECT_FALSE(testFileExists(folder(170)));
    // Stops the jobs while the local server still exists; it is destroyed at the end of the round,
    // and the next round queues the same game id again.
    installJobsStop(list_);
  }
}

TEST_F(InstallHub, WrongDigestIsTriedOnceOnTheMirror) {
  InstallJob *job = queue(156, "/files/KVT/DOS/156.zip");
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  EXPECT_EQ(job->code, INSTALL_FILE_CHANGED);
  EXPECT_EQ(job->onMirror, 1);
  // Each log entry that begins with the mirror's path adds 1. The archive has a listed digest and
  // needs no folder listing, so one attempt means one request.
  int mirror = 0;
  for (const auto &l : hubLog()) mirror += l.rfind("/mirror/", 0) == 0;
  EXPECT_EQ(mirror, 1);
  EXPECT_FALSE(testFileExists(folder(156)));
  EXPECT_STREQ(job->detail, "156.zip");
}

// Under Wine a chunked body cut inside a chunk still ends with status 200: the size the file list
// or the folder index states decides, and without one only a self-checking archive is taken.
TEST_F(InstallHub, CutDownloadsAreTriedOnTheMirror) {
  // Both texts are the tail of a JSON object and bring its closing brace; the loop adds the
  // opening brace and the path. This one stalls after 2048 bytes, which is two chunks of 1024.
  const std::string cut = "\"chunked\": true, \"chunk\": 1024, \"stall_after\": 2048, \"stall\": 0.05}";
  // The same chunking without the stall: the whole body arrives, but no length is announced. For
  // the plain PELI.EXE that is enough to be refused, because nothing tells whether the end is
  // missing.
  const std::string whole = "\"chunked\": true, \"chunk\": 1024}";
  struct Case {
    const char *name;
    int id;
    const char *url, *archive;
    std::vector<std::string> paces;  // "path", then the rest of the pace
    int state, code;
    const char *detail;  // the detail's beginning
    int onMirror;
  } cases[] = {
      {"listed archive cut on the server", 151, "/files/KVT/DOS/151.zip", "DOS/151.zip",
       {"/files/KVT/DOS/151.zip", cut}, INSTALL_DONE, 0, "", 1},
      {"listed archive cut on both", 151, "/files/KVT/DOS/151.zip", "DOS/151.zip",
       {"/files/KVT/DOS/151.zip", cut, "/mirror/KVT/DOS/151.zip", cut}, INSTALL_FAILED, INSTALL_DOWNLOAD_FAILED,
       "received ", 1},
      {"indexed archive cut on the server", 154, "/files/KVT/DOS/154", "DOS/154/kaivos-1.2.zip",
       {"/files/KVT/DOS/154/kaivos-1.2.zip", cut}, INSTALL_DONE, 0, "", 1},
      {"unsized plain file with a length", 159, "/files/KVT/DOS/159", "DOS/159/PELI.EXE", {}, INSTALL_DONE, 0, "", 0},
      {"unsized plain file chunked on the server", 159, "/files/KVT/DOS/159", "DOS/159/PELI.EXE",
       {"/files/KVT/DOS/159/PELI.EXE", whole}, INSTALL_DONE, 0, "", 1},
      {"unsized plain file chunked on both", 159, "/files/KVT/DOS/159", "DOS/159/PELI.EXE",
       {"/files/KVT/DOS/159/PELI.EXE", whole, "/mirror/KVT/DOS/159/PELI.EXE", whole}, INSTALL_FAILED,
       INSTALL_DOWNLOAD_FAILED, "the size of the download is not known", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hubCall("/_files/clear", "{}");
    // paces is read in pairs. Writing the condition as i + 1 < size() also covers the empty list,
    // where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < c.paces.size(); i += 2)
      hubCall("/_files/pace", "{\"path\": \"" + c.paces[i] + "\", " + c.paces[i + 1]);
    InstallJob *job = queue(c.id, c.url);
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    EXPECT_EQ(job->state, c.state) << job->code << " " << job->detail;
    EXPECT_EQ(job->code, c.code);
    // A "begins with" comparison, since the text after "received " varies with the byte counts. An
    // empty expected detail matches any detail, so the successful rounds check nothing here.
    EXPECT_EQ(std::string(job->detail).rfind(c.detail, 0), 0u) << job->detail;
    EXPECT_EQ(job->onMirror, c.onMirror);
    if (c.state == INSTALL_DONE) {
      // The two files named may be written by the install itself, so their bytes need not be those
      // of the archive.
      expectMembers(c.id, c.archive, {"dosbox.conf", "SOUND.CFG"});
    } else {
      // Refused before the game folder was touched: what was installed stays as it was.
      EXPECT_FALSE(testFileExists(data_ + "/library/" + std::to_string(c.id) + ".incomplete"));
    }
  }
}

TEST_F(InstallHub, CancelDuringASlowDownload) {
  TestLogCapture log;
  // Small chunks with a pause between them keep the download going long enough for the cancel to
  // land in the middle of it.
  hubCall("/_files/pace", "{\"path\": \"/files/KVT/DOS/157.zip\", \"chunk\": 32768, \"pause\": 0.05}");
  InstallJob *job = queue(157, "/files/KVT/DOS/157.zip");
  ASSERT_TRUE(job);
  // The first member is written while the rest still arrives; the cancel removes it again.
  std::string first = folder(157) + "/GAME.EXE";
  // Both conditions are needed: the file alone could also be there after the download had ended,
  // and the state alone would not show that unpacking had begun.
  ASSERT_TRUE(pumpUntil(job, "the first member written during the download",
                        [&](InstallJob *j) { return j->state == INSTALL_DOWNLOAD && testFileExists(first); }));
  EXPECT_EQ(job->bytesTotal, g_digests["DOS/157.zip"].size);
  EXPECT_LT(job->bytesDone, job->bytesTotal);
  ASSERT_EQ(installCancel(list_, job), 1);
  EXPECT_EQ(job->state, INSTALL_FAILED);
  EXPECT_EQ(job->code, INSTALL_CANCELLED);
  // Checked before any further pump: the cancel itself has to let go of the request and remove the
  // folder, not leave that to a later step.
  EXPECT_TRUE(job->request == nullptr);
  EXPECT_FALSE(testFileExists(folder(157)));
  EXPECT_FALSE(testFileExists(data_ + "/library/157.incomplete"));
  // Further pumps give a late reply or a leftover step the chance to revive the job or create the
  // folder again; neither may happen.
  for (int i = 0; i < 50; i++) installPump(list_);
  EXPECT_EQ(job->state, INSTALL_FAILED);
  EXPECT_FALSE(testFileExists(folder(157)));
  EXPECT_TRUE(log.contains("install: Testipeli: cancelled\n") || log.contains("install: Testipeli: cancelled\r\n"));
  // A failed job is reused in place.
  int count = list_->count;
  EXPECT_EQ(queue(157, "/files/KVT/DOS/157.zip"), job);
  EXPECT_EQ(list_->count, count);
  // The reused record starts over from planning. It is not pumped again here, so TearDown has to
  // stop it in this state.
  EXPECT_EQ(job->state, INSTALL_PLAN);
}

TEST_F(InstallHub, DosInstallerActionRunsThroughTheHooks) {
  struct Case {
    int exitCode;
    int state, code;
  } cases[] = {{0, INSTALL_DONE, 0}, {1, INSTALL_FAILED, INSTALL_SETUP_CLOSED}};
  for (const Case &c : cases) {
    // Starts the round with empty records, so index 0 and the count of one command below refer to
    // this round's program.
    runner_ = FakeRunner();
    runner_.exitCode = c.exitCode;
    runner_.writes = "INSTALLED.DAT";
    InstallJob *job = queue(158, "/files/KVT/DOS/158.zip", "Asennettava");
    ASSERT_TRUE(job);
    // The manifest is read once the actions stage is reached, and must not yet name the file that
    // the setup program writes.
    ASSERT_TRUE(pumpUntil(job, "the job's actions", [](InstallJob *j) { return j->state >= INSTALL_ACTIONS; }));
    std::string before = testReadFile(data_ + "/library/158.manifest");
    EXPECT_EQ(before.find("INSTALLED.DAT"), std::string::npos);
    ASSERT_TRUE(pumpToEnd(job));
    EXPECT_EQ(job->state, c.state);
    EXPECT_EQ(job->code, c.code);
    ASSERT_EQ(runner_.commands.size(), 1u);
    EXPECT_EQ(runner_.commands[0], "INSTALL.EXE /auto C");
    EXPECT_EQ(runner_.folders[0], folder(158));
    EXPECT_EQ(runner_.mounts[0], "CD");
    EXPECT_EQ(runner_.titles[0], "Asennettava");
    EXPECT_EQ(runner_.years, 1993);
    // The program ended by itself after its third poll, and stop is still called exactly once, for
    // the failing exit code as well as for 0.
    EXPECT_EQ(runner_.stops, 1);
    EXPECT_TRUE(list_->hookJob == nullptr);
    std::string after = testReadFile(data_ + "/library/158.manifest");
    if (c.state == INSTALL_DONE) {
      EXPECT_NE(after.find(" INSTALLED.DAT\n"), std::string::npos);  // rewritten after the action
    } else {
      // A failed action leaves the manifest as it was, although INSTALLED.DAT was written to the
      // folder before the program reported exit code 1.
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(InstallHub, CancelWhileTheActionRunsStopsOnlyItsOwnProgram) {
  InstallJob *job = queue(158, "/files/KVT/DOS/158.zip");
  ASSERT_TRUE(job);
  // The fake answers "still running" to its first two polls, which is what lets this wait catch
  // the action before it ends.
  ASSERT_TRUE(pumpUntil(job, "an action to run", [](InstallJob *j) { return j->actionRunning == 1; }));
  EXPECT_TRUE(list_->hookJob == job);
  ASSERT_EQ(installCancel(list_, job), 1);
  EXPECT_EQ(runner_.stops, 1);
  EXPECT_EQ(job->code, INSTALL_CANCELLED);
  EXPECT_TRUE(list_->hookJob == nullptr);
}

TEST_F(InstallHub, ReinstallKeepsChangedFilesAndNeverTouchesARunningGame) {
  // The wrapper is needed because the helper's own ASSERTs cannot end this test; without it the
  // checks below could run on a game that was not installed.
  ASSERT_NO_FATAL_FAILURE(installAndPlay153());
  // While the game runs nothing is deleted.
  runner_.gameRunning = 1;
  InstallJob *job = queue(153, "/files/KVT/DOS/153.zip");
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  EXPECT_EQ(job->state, INSTALL_FAILED);
  EXPECT_EQ(job->code, INSTALL_FAILED_OTHER);
  EXPECT_TRUE(testFileExists(folder(153) + "/SAVES/SLOT1.SAV"));
  // The refusal has to come before anything is copied away, so not even the saves folder may have
  // been made.
  EXPECT_FALSE(testFileExists(data_ + "/saves"));
  // Once it has stopped, the changed and new files go to a dated folder under saves first.
  runner_.gameRunning = 0;
  job = queue(153, "/files/KVT/DOS/153.zip");
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  ASSERT_EQ(job->state, INSTALL_DONE) << job->code << " " << job->detail;
  // GAME.EXE is among the members compared, so this also proves that the player's patched copy was
  // replaced by the original.
  expectMembers(153, "DOS/153.zip", {"dosbox.conf"});
  EXPECT_FALSE(testFileExists(folder(153) + "/SAVES/SLOT1.SAV"));
  std::vector<std::string> kept;
  std::string savesRoot = data_ + "/saves/153";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((savesRoot + "/*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  do
    if (fd.cFileName[0] != '.') kept.push_back(fd.cFileName);
  while (FindNextFileA(h, &fd));
  FindClose(h);
  // One folder exactly: the refused attempt left none behind, and the successful one made a single
  // dated folder for both files.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].size(), 15u);  // YYYYMMDD-HHMMSS
  std::string dated = savesRoot + "/" + kept[0];
  EXPECT_EQ(testReadFile(dated + "/SAVES/SLOT1.SAV"), "saved game\n");
  EXPECT_EQ(testReadFile(dated + "/GAME.EXE"), "patched by the player\n");
  EXPECT_FALSE(testFileExists(dated + "/dosbox.conf"));  // unchanged since the install
}

// A reinstall whose unpack fails leaves no mix of old and new files listed as installed, in
// memory or after a restart; the next install that finishes lists it again.
TEST_F(InstallHub, FailedReinstallIsNotListedAfterARestart) {
  // Installs game 160 from the same URL under the version given, which is what tells the two
  // downloads apart. It can return null, so callers assert the pointer before they use it.
  auto install = [&](const char *version) {
    GameRecord g = {};
    g.id = 160;
    g.platform = PLATFORM_DOS;
    g.title = "Kesken";
    std::string url = g_hub + "/files/KVT/DOS/160";
    g.downloadUrl = url.c_str();
    InstallJob *job = installQueueGame(list_, &g, version, nullptr);
    EXPECT_TRUE(job && pumpToEnd(job));
    return job;
  };
  // Reads the entry from disk into a second, empty Library, as a restart would, so the answer does
  // not depend on lib_. The result is taken before libraryFree, because the entry belongs to that
  // library.
  auto listedAfterRestart = [&] {
    Library again = {};
    strCopyTo(again.dataDir, data_);
    libraryScanVisit("160.toml", 0, &again);
    int installed = libraryInstalled(libraryFind(&again, 160));
    libraryFree(&again);
    return installed;
  };
  InstallJob *job = install("1.0");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->state, INSTALL_DONE);
  testWriteText(folder(160) + "/SAVE.DAT", "saved\n");
  ASSERT_EQ(listedAfterRestart(), 1);
  // 2.0 writes its GAME.EXE over the old folder's place, then meets an unsafe member.
  job = install("2.0");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->state, INSTALL_FAILED);
  EXPECT_EQ(job->code, INSTALL_UNPACK_FILE);
  EXPECT_EQ(libraryInstalled(libraryFind(lib_, 160)), 0);
  EXPECT_EQ(listedAfterRestart(), 0);
  // The save made before the failed attempt must already have been kept, even though the new
  // version was not installed. If it were missing, [] would give an empty text and the comparison
  // would fail.
  EXPECT_EQ(keptFiles(160)["SAVE.DAT"], "saved\n");
  job = install("1.0");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->state, INSTALL_DONE) << job->code << " " << job->detail;
  EXPECT_EQ(listedAfterRestart(), 1);
  EXPECT_FALSE(testFileExists(data_ + "/library/160.incomplete"));
}

// With the library entry damaged (or gone with the manifest) a reinstall still keeps what changed.
TEST_F(InstallHub, ReinstallKeepsChangedFilesWithoutALibraryEntry) {
  // kept lists the paths in the order of a std::map, which sorts by byte value: capitals come
  // before small letters, so dosbox.conf is last. It is expected only when the manifest is gone
  // too, as nothing then shows that it is unchanged.
  struct Case {
    const char *name;
    bool dropManifest;
    std::vector<std::string> kept;
  } cases[] = {
      {"entry damaged", false, {"GAME.EXE", "SAVES/SLOT1.SAV"}},
      {"entry and manifest gone", true, {"GAME.EXE", "SAVES/SLOT1.SAV", "dosbox.conf"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous round kept, so that keptFiles sees the files of this round alone.
    testRemoveTree(data_ + "/saves");
    ASSERT_NO_FATAL_FAILURE(installAndPlay153());
    testWriteText(data_ + "/library/153.toml", "id = \"not a number\"\n");
    if (c.dropManifest) DeleteFileA((data_ + "/library/153.manifest").c_str());
    // Empties the library but keeps the object in use: the job below adds to it and TearDown frees
    // it once more, so libraryFree must leave it fit for both.
    libraryFree(lib_);  // a restart that could not read the entry
    InstallJob *job = queue(153, "/files/KVT/DOS/153.zip");
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    ASSERT_EQ(job->state, INSTALL_DONE) << job->code << " " << job->detail;
    std::map<std::string, std::string> kept = keptFiles(153);
    std::vector<std::string> names;
    for (const auto &k : kept) names.push_back(k.first);
    EXPECT_EQ(names, c.kept);
    EXPECT_EQ(kept["SAVES/SLOT1.SAV"], "saved game\n");
  }
}

// When the changed files cannot be kept the old folder stays whole and listed, and the mirror is
// not tried (it would not help).
TEST_F(InstallHub, ReinstallThatCannotKeepTheChangedFilesLeavesTheOldGame) {
  ASSERT_NO_FATAL_FAILURE(installAndPlay153());
  // A plain file in the place of the saves folder makes it impossible to create saves/153,
  // whatever rights the test runs with.
  testWriteText(data_ + "/saves", "not a folder");
  InstallJob *job = queue(153, "/files/KVT/DOS/153.zip");
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  EXPECT_EQ(job->state, INSTALL_FAILED);
  EXPECT_EQ(job->code, INSTALL_WRITE);
  EXPECT_STREQ(job->detail, "the changed files could not be kept");
  EXPECT_EQ(job->onMirror, 0);
  EXPECT_EQ(libraryInstalled(libraryFind(lib_, 153)), 1);
  EXPECT_EQ(testReadFile(folder(153) + "/GAME.EXE"), "patched by the player\n");
  EXPECT_FALSE(testFileExists(data_ + "/library/153.incomplete"));
  DeleteFileA((data_ + "/saves").c_str());
}

// A link in the old folder that leads out of it (a unix link under Wine, which looks like a plain
// file or folder) or whose target is missing leaves the old game whole and listed, and its target
// untouched.
TEST_F(InstallHub, ReinstallOverALinkLeadingOutsideLeavesTheOldGame) {
  // detail is the text shown for the job, logged a part of the log line that names the place. The
  // link stands at SAVES/LINKED, or inside SAVES/GONE when its target is missing.
  struct Case {
    const char *name;
    bool folder, dangling;
    const char *detail, *logged;
  } cases[] = {
      {"file link", false, false, "the old game folder links to a place outside it",
       "SAVES/LINKED leads outside the game folder"},
      {"folder link", true, false, "the old game folder links to a place outside it",
       "SAVES/LINKED leads outside the game folder"},
      {"link whose target is missing", false, true, "the old game folder holds a link whose target is missing",
       "a link whose target is missing is at "},
  };
  // An empty unixPath means that the unix links this test is about cannot be made here, so it is
  // skipped instead of failing.
  if (unixPath(data_).empty()) GTEST_SKIP() << "Windows shows every link as a reparse point";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(installAndPlay153());
    // Comes after the install on purpose. From the second round on, that install replaces the
    // patched game of the round before and keeps its files under saves, which would spoil the
    // check that the refused reinstall creates no such folder.
    testRemoveTree(data_ + "/saves");
    CreateDirectoryA((data_ + "/outside").c_str(), NULL);
    testWriteText(data_ + "/outside/KEEP.SAV", "not the game's\n");
    std::string link = folder(153) + (c.dangling ? "/SAVES/GONE/LINKED" : "/SAVES/LINKED");
    ASSERT_TRUE(c.dangling ? makeDanglingLink(link, data_ + "/outside/GONE.SAV")
                : c.folder ? makeFolderLink(link, data_ + "/outside")
                           : makeFileLink(link, data_ + "/outside/KEEP.SAV"));
    InstallJob *job = queue(153, "/files/KVT/DOS/153.zip");
    ASSERT_TRUE(job);
    // The result of the wait is dropped inside the lambda; a job that did not end in time fails
    // the state check that follows.
    std::string logged = testLogged([&] { pumpToEnd(job); });
    EXPECT_EQ(job->state, INSTALL_FAILED);
    EXPECT_EQ(job->code, INSTALL_WRITE);
    EXPECT_STREQ(job->detail, c.detail);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_EQ(job->onMirror, 0);
    EXPECT_EQ(libraryInstalled(libraryFind(lib_, 153)), 1);
    EXPECT_EQ(testReadFile(folder(153) + "/GAME.EXE"), "patched by the player\n");
    EXPECT_EQ(testReadFile(data_ + "/outside/KEEP.SAV"), "not the game's\n");
    // Left out for the dangling link, as a link with no target cannot be looked up like an
    // existing file.
    if (!c.dangling) EXPECT_TRUE(testFileExists(link));
    EXPECT_FALSE(testFileExists(data_ + "/library/153.incomplete"));
    EXPECT_FALSE(testFileExists(data_ + "/saves"));
    // The link must go before the next round, whose first install would otherwise be refused
    // because of it.
    if (c.dangling) dropDanglingLink(link);
    else dropFolderLink(link);  // Wine cannot remove a unix link through the file calls
  }
}

TEST_F(InstallHub, OneJobPerGameAFailedJobReusedADoneJobFollowed) {
  InstallJob *first = queue(101, "/files/KVT/DOS/101.zip");
  ASSERT_TRUE(first);
  EXPECT_EQ(queue(101, "/files/KVT/DOS/101.zip"), nullptr);  // a second click while it runs
  EXPECT_EQ(list_->count, 1);
  EXPECT_EQ(installJobLast(list_, 101), first);
  EXPECT_EQ(installJobLast(list_, 102), nullptr);
  EXPECT_EQ(installJobsBusy(list_), 1);
  ASSERT_TRUE(pumpToEnd(first));
  ASSERT_EQ(first->state, INSTALL_DONE);
  EXPECT_EQ(installJobsBusy(list_), 0);

  InstallJob *again = queue(101, "/files/KVT/DOS/101.zip");  // done: a new job after the old one
  ASSERT_TRUE(again);
  EXPECT_NE(again, first);
  EXPECT_EQ(list_->count, 2);
  EXPECT_EQ(installJobLast(list_, 101), again);
  // Cancelled before it was ever pumped, so a job that is still waiting must also end as a failed
  // one that can be reused.
  ASSERT_EQ(installCancel(list_, again), 1);
  EXPECT_EQ(again->code, INSTALL_CANCELLED);
  InstallJob *retry = queue(101, "/files/KVT/DOS/101.zip");  // failed: the same record again
  EXPECT_EQ(retry, again);
  EXPECT_EQ(list_->count, 2);
  // The old failure code is cleared when the record is reused; otherwise the retry would start out
  // showing the cancel.
  EXPECT_EQ(retry->code, 0);
  EXPECT_LT(retry->state, INSTALL_DONE);
  ASSERT_TRUE(pumpToEnd(retry));
  EXPECT_EQ(retry->state, INSTALL_DONE);
}

TEST_F(InstallHub, ParallelOneKeepsTheSecondJobQueued) {
  list_->parallel = 1;
  hubCall("/_files/pace", "{\"path\": \"/files/KVT/DOS/157.zip\", \"chunk\": 65536, \"pause\": 0.02}");
  InstallJob *slow = queue(157, "/files/KVT/DOS/157.zip");
  ASSERT_TRUE(slow);
  ASSERT_TRUE(pumpUntil(slow, "the slow job's download", [](InstallJob *j) { return j->state == INSTALL_DOWNLOAD; }));
  InstallJob *next = queue(153, "/files/KVT/DOS/153.zip");
  ASSERT_TRUE(next);
  // This wait pumps the whole list, so the second job had its chances to start during the slow
  // download. It must still be in planning with no request of its own.
  ASSERT_TRUE(pumpUntil(slow, "the slow job's unpacking", [](InstallJob *j) { return j->state >= INSTALL_UNPACK; }));
  EXPECT_EQ(next->state, INSTALL_PLAN);
  EXPECT_TRUE(next->request == nullptr);
  ASSERT_TRUE(pumpToEnd(next));
  EXPECT_EQ(next->state, INSTALL_DONE);
  ASSERT_TRUE(pumpToEnd(slow));
  EXPECT_EQ(slow->state, INSTALL_DONE);
}

// The states of the size query as they appear here: 0 nothing asked, 1 a request is running, 2 the
// size and file name are known, 3 no size can be had.
TEST_F(InstallHub, SizeQueryReadsTheFolderAndThePlanTakesItsFile) {
  GameRecord g = {};
  g.id = 154;
  g.title = "Kansio";
  std::string url = g_hub + "/files/KVT/DOS/154";
  g.downloadUrl = url.c_str();
  // A list still loading, or one of another game, is waited for without a request.
  GameFiles waiting = {};
  waiting.gameId = 154;
  waiting.state = FILES_LOADING;
  installSizeGet(list_, &g, &waiting, "");
  EXPECT_EQ(list_->sizeQuery.state, 0);
  EXPECT_TRUE(list_->sizeQuery.request == nullptr);
  waiting.gameId = 153;
  waiting.state = FILES_READY;
  installSizeGet(list_, &g, &waiting, "");
  EXPECT_EQ(list_->sizeQuery.state, 0);
  EXPECT_TRUE(list_->sizeQuery.request == nullptr);
  GameFiles failed = {};
  failed.gameId = 154;
  // A failed file list is what makes the query read the folder itself. A list that is loading, or
  // ready but for another game, leaves the query at 0 in the checks above.
  failed.state = FILES_FAILED;
  installSizeGet(list_, &g, &failed, "");
  EXPECT_EQ(list_->sizeQuery.state, 1);
  installSizeGet(list_, &g, &failed, "");  // unchanged: the running query stays
  // Ends as soon as the query leaves state 1. The bound of 5000 rounds with 2 ms of sleep gives it
  // at least 10 seconds before the next check fails.
  for (int i = 0; i < 5000 && list_->sizeQuery.state == 1; i++) {
    installPump(list_);
    Sleep(2);
  }
  ASSERT_EQ(list_->sizeQuery.state, 2);
  EXPECT_EQ(list_->sizeQuery.size, g_digests["DOS/154/kaivos-1.2.zip"].size);
  EXPECT_STREQ(list_->sizeQuery.fileName, "kaivos-1.2.zip");
  // Empties the log after the query's own listing, so that a listing found later could come from
  // the job alone.
  hubCall("/_control/clear", "{}");
  // Passing the finished query lets the job take over the file it found, which fileUrlKnown and
  // the missing second listing confirm.
  InstallJob *job = installQueueGame(list_, &g, nullptr, &list_->sizeQuery);
  ASSERT_TRUE(job);
  ASSERT_TRUE(pumpToEnd(job));
  EXPECT_EQ(job->state, INSTALL_DONE);
  EXPECT_EQ(job->fileUrlKnown, 1);
  EXPECT_FALSE(logged("/files/KVT/DOS/154/ 200"));  // no second listing
  // A folder outside the server and mirror bases is never listed.
  std::string elsewhere = g_hub + "/elsewhere/DOS/154";
  g.id = 155;
  g.downloadUrl = elsewhere.c_str();
  failed.gameId = 155;
  installSizeGet(list_, &g, &failed, "");
  EXPECT_EQ(list_->sizeQuery.state, 3);
}

TEST_F(InstallHub, FailedListsFallBackOnlyForDosGamesOnTheServer) {
  // The three ways without a file list: a Windows game ends without a source, a DOS folder
  // elsewhere is refused with a reason, and a DOS folder on the server is really asked for and
  // found missing.
  struct Case {
    int platform;
    const char *download;
    int code;
    const char *detail;
  } cases[] = {
      {PLATFORM_WINDOWS, "/files/KVT/Windows/999", INSTALL_NO_SOURCE, ""},
      {PLATFORM_DOS, "/elsewhere/DOS/999", INSTALL_NO_SOURCE, "the folder is not on the game-file server"},
      {PLATFORM_DOS, "/files/KVT/DOS/999", INSTALL_FOLDER_MISSING, ""},
  };
  for (const Case &c : cases) {
    hubCall("/_control/clear", "{}");
    GameRecord g = {};
    g.id = 999;  // no file list on the hub
    g.platform = c.platform;
    g.title = "Ei listaa";
    std::string url = g_hub + c.download;
    g.downloadUrl = url.c_str();
    InstallJob *job = installQueueGame(list_, &g, nullptr, nullptr);
    ASSERT_TRUE(job);
    ASSERT_TRUE(pumpToEnd(job));
    EXPECT_EQ(job->code, c.code) << c.download;
    EXPECT_STREQ(job->detail, c.detail) << c.download;
    bool listed = false;
    // The slash after 999 marks a request for the folder. Other requests that merely contain the
    // id do not count, so the check below can demand a listing in the last case and none in the
    // first two.
    for (const auto &l : hubLog()) listed |= l.find("/999/") != std::string::npos;
    EXPECT_EQ(listed, c.code == INSTALL_FOLDER_MISSING) << c.download;
  }
}

}  // namespace
