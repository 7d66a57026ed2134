// The Windows runtime pack made from the demo hub's fixture sources (tests/hub/make_runtime.py).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "core/arena.h"
#include "core/string_util.h"
#include "install/wine.h"
#include "launcher/json.h"
#include "demo_hub.h"
#include "log_capture.h"
#include "sha256_hex.h"
#include "testkit.h"

namespace {

// A WineTable over owned strings, read from the hub's /_runtime/table.
struct TableCopy {
  struct Src {
    std::string name, url, sha;
    uint64_t size;
  };
  struct File {
    std::string path, inner, member, sha;
    int32_t source;
  };
  std::vector<Src> sources;
  std::vector<File> files;
  std::string label;
  // The rows built here hold c_str() pointers into sources and files. They stay valid only while
  // those strings are neither changed nor destroyed, and a copied TableCopy must call build()
  // before its table is used.
  std::vector<WineSource> s;
  std::vector<WinePackFile> f;
  WineTable table = {};

  // Rebuilds both row arrays from the owned strings, so an edit to sources, files or label shows
  // up only after the next call. The returned pointer refers to this object, which has to outlive
  // its use.
  const WineTable *build() {
    s.clear();
    f.clear();
    for (auto &x : sources) s.push_back({x.name.c_str(), x.url.c_str(), x.size, x.sha.c_str()});
    for (auto &x : files) f.push_back({x.path.c_str(), x.source, x.inner.c_str(), x.member.c_str(), x.sha.c_str()});
    table = {s.data(), (int32_t)s.size(), f.data(), (int32_t)f.size(), {}, -1};
    strCopy(table.label, label.c_str(), sizeof table.label);
    return &table;
  }
};

std::string g_hub;
TableCopy g_table;

std::string hubGet(const std::string &path) {
  std::string out;
  demoHubCall(demoHubPort(g_hub), HTTP_GET, path, "", &out, 6);
  return out;
}

// Counts by searching the hub's log text for a quote directly followed by /runtime/. The quote
// keeps requests for /_runtime/table out of the count.
int runtimeRequests() {
  std::string log = hubGet("/_control/log");
  int n = 0;
  for (size_t at = log.find("\"/runtime/"); at != std::string::npos; at = log.find("\"/runtime/", at + 1)) n++;
  return n;
}

class WinePack : public ::testing::Test {
 protected:
  // Runs once before the first test and fills g_table, which the tests copy and never edit. The
  // table's sizes and digests come from the hub itself, so they describe the files it serves.
  static void SetUpTestSuite() {
    ASSERT_TRUE(demoHubFileEndpoints(&g_hub)) << "the demo hub is started by tests/support/with_hub.sh";
    std::string text = hubGet("/_runtime/table");
    Arena *arena = arenaCreate(0);
    char err[JSON_ERROR_MAX];
    JsonValue *doc = jsonParse(arena, text.data(), text.size(), err);
    ASSERT_TRUE(doc) << err;
    g_table.label = jsonGetString(doc, "label");
    const JsonValue *src = jsonGet(doc, "sources");
    for (uint32_t i = 0; src && i < src->count; i++) {
      const JsonValue *v = src->values[i];
      std::string name = jsonGetString(v, "name");
      // The address is the hub's base plus /runtime/ and the name, which is the form
      // runtimeRequests() counts.
      g_table.sources.push_back(
          {name, g_hub + "/runtime/" + name, jsonGetString(v, "sha256"), (uint64_t)jsonGet(v, "size")->number});
    }
    const JsonValue *files = jsonGet(doc, "files");
    for (uint32_t i = 0; files && i < files->count; i++) {
      const JsonValue *v = files->values[i];
      g_table.files.push_back({jsonGetString(v, "path"), jsonGetString(v, "inner"), jsonGetString(v, "member"),
                               jsonGetString(v, "sha256"), (int32_t)jsonGet(v, "source")->number});
    }
    // By now each string has been copied into g_table, so the parsed document can go with its
    // arena.
    arenaFree(arena);
    // The request counts of 4 in the tests below rest on this number of sources.
    ASSERT_EQ(g_table.sources.size(), 4u);
  }

  // Clears the hub's request log so that counts start at zero, and names a root inside a new
  // directory without creating it. Tests can therefore check that a refused run left no root
  // behind.
  void SetUp() override {
    demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_control/clear", "{}", nullptr, 6);
    root_ = testMakeDir("wine") + "/runtime";
    table_ = g_table;
  }

  // A fresh runtime record over the root, as at a launcher start.
  void open(WineRuntime *rt) {
    // Everything is zeroed first, so a test that wants another stallNs or wanted value has to set
    // it after open(). Changes to table_ must come before open(), because build() takes its
    // pointers here.
    memset(rt, 0, sizeof *rt);
    strCopy(rt->root, root_.c_str(), sizeof rt->root);
    rt->wanted = 1;
    ASSERT_TRUE(wineTableSet(rt, table_.build()));
  }

  // Pumps until the runtime is ready or failed (or 20 s pass); the final state.
  int pumpToEnd(WineRuntime *rt) {
    // winePump returning 0 ends the loop. If the rounds run out first, the unfinished state is
    // returned and the caller's comparison fails.
    for (int i = 0; i < 4000 && winePump(rt); i++) Sleep(5);
    return rt->state;
  }

  std::string packSha(const std::string &path) { return testSha256Hex(testReadFile(root_ + "/pack/" + path)); }

  std::string root_;
  TableCopy table_;
};

TEST_F(WinePack, MadeFromTheSourcesThenReusedUntilARowChanges) {
  WineRuntime rt;
  open(&rt);
  ASSERT_EQ(pumpToEnd(&rt), RUNTIME_READY) << rt.error;
  EXPECT_EQ(runtimeRequests(), 4);
  EXPECT_TRUE(winePartReady(&rt, WINE_PART_PACK));
  // A zip member, a cabinet member, a member of a cabinet inside a stub program's cabinet, a whole file.
  for (const char *path : {"otvdm/otvdm-v0.9.0/otvdm.exe", "dx81/d3drm.dll", "msvc/mfc42.dll", "soundfont/font-fixture.sf2"}) {
    // Without this flag, a path absent from the table would skip the hash check and pass
    // unnoticed.
    bool found = false;
    for (auto &f : table_.files)
      if (f.path == path) {
        EXPECT_EQ(packSha(path), f.sha) << path;
        found = true;
      }
    EXPECT_TRUE(found) << path;
  }
  wineStop(&rt);

  // A second start with the pack current asks for nothing.
  demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_control/clear", "{}", nullptr, 6);
  WineRuntime again;
  open(&again);
  EXPECT_EQ(pumpToEnd(&again), RUNTIME_READY);
  // Zero requests shows that readiness came from what the first run left under the same root.
  EXPECT_EQ(runtimeRequests(), 0);
  wineStop(&again);

  // A changed row path makes the marker stale: the pack is made again from scratch.
  table_.files[0].path = "otvdm16/otvdm.exe";
  WineRuntime changed;
  open(&changed);
  EXPECT_FALSE(winePartReady(&changed, WINE_PART_PACK));
  EXPECT_EQ(pumpToEnd(&changed), RUNTIME_READY) << changed.error;
  EXPECT_TRUE(testFileExists(root_ + "/pack/otvdm16/otvdm.exe"));
  // The file at the old path must be gone, which shows the pack was not merely added to.
  EXPECT_FALSE(testFileExists(root_ + "/pack/otvdm/otvdm-v0.9.0/otvdm.exe"));
  wineStop(&changed);

  // So does another marker label.
  table_.label = "kvt-test-pac2";
  // The pack on disk was just made with the edited row, so the label is the only difference left.
  WineRuntime relabelled;
  open(&relabelled);
  EXPECT_FALSE(winePartReady(&relabelled, WINE_PART_PACK));
  wineStop(&relabelled);
}

// Each fault ends in state 5 with a "wine: ..." error, no marker, and no pack file from the bad step.
TEST_F(WinePack, FailuresEndCleanly) {
  // The change function edits the case's own copy of the table. The error is a part of the
  // expected message, and requests is the number of downloads asked for before the failure.
  struct Case {
    const char *name;
    void (*change)(TableCopy &);
    const char *error;
    int requests;
  };
  // Requests show how far a run gets: 0 when a digest is unusable, even in a later row; 1 when the
  // first source fails, so the others are never asked for; 4 when the fault appears only while
  // unpacking. The digest edits turn a leading 0 into 1 and anything else into 0, so the digest
  // stays well formed but is always different.
  const Case cases[] = {
      {"source without digest", [](TableCopy &t) { t.sources[1].sha = ""; }, "no checked digest is known for dx-fixture.cab", 0},
      {"pack file without digest", [](TableCopy &t) { t.files[2].sha = ""; }, "no checked digest is known for otvdm/", 0},
      {"digest not hex", [](TableCopy &t) { t.sources[0].sha[5] = 'G'; }, "no checked digest", 0},
      {"source digest differs", [](TableCopy &t) { t.sources[0].sha[0] = t.sources[0].sha[0] == '0' ? '1' : '0'; },
       "otvdm-fixture.zip has hash", 1},
      {"one byte more expected", [](TableCopy &t) { t.sources[0].size += 1; }, "(HTTP 200, ", 1},
      {"unknown address", [](TableCopy &t) { t.sources[0].url = g_hub + "/runtime/none.zip"; }, "(HTTP 404", 1},
      {"pack file digest differs", [](TableCopy &t) { t.files[4].sha[0] = t.files[4].sha[0] == '0' ? '1' : '0'; },
       "from redist-fixture.exe has hash", 4},
      {"member missing", [](TableCopy &t) { t.files[3].member = "nothing.dll"; }, "the cabinet holds no nothing.dll", 4},
      {"inner cabinet missing", [](TableCopy &t) { t.files[4].inner = "other.exe"; }, "the cabinet holds no other.exe", 4},
      {"zip member missing", [](TableCopy &t) { t.files[0].member = "otvdm-v0.9.0/none.exe"; },
       "otvdm-fixture.zip holds no otvdm-v0.9.0/none.exe", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_control/clear", "{}", nullptr, 6);
    // SetUp runs once for the whole loop, so each case needs its own clean log, root and table.
    root_ = testMakeDir("wine-fail") + "/runtime";
    table_ = g_table;
    c.change(table_);
    TestLogCapture log;
    WineRuntime rt;
    open(&rt);
    EXPECT_EQ(pumpToEnd(&rt), RUNTIME_FAILED);
    EXPECT_NE(std::string(rt.error).find(c.error), std::string::npos) << rt.error;
    EXPECT_TRUE(log.contains(std::string("wine: ") + rt.error));
    EXPECT_EQ(runtimeRequests(), c.requests);
    EXPECT_FALSE(testFileExists(root_ + "/pack.done"));
    if (c.requests == 0) {
      EXPECT_FALSE(testFileExists(root_));
    }
    // A failed pack stays failed until someone sets it back.
    EXPECT_EQ(winePump(&rt), 0);
    EXPECT_EQ(runtimeRequests(), c.requests);
    // Checked before wineStop, so it is the failure itself that must have released the downloaded
    // data.
    for (int i = 0; i < WINE_SOURCES_MAX; i++) EXPECT_EQ(rt.sourceData[i], nullptr);
    wineStop(&rt);
  }
}

TEST_F(WinePack, AStalledDownloadFailsASlowOneDoesNot) {
  auto pace = [](const std::string &body) {
    demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_files/pace", body, nullptr, 6);
  };
  demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_files/clear", "{}", nullptr, 6);
  // The hub sends 500 bytes at a time and goes quiet for 4 s after 1000, well beyond the 1.5 s
  // limit set below.
  pace(R"({"path": "/runtime/font-fixture.sf2", "chunk": 500, "stall_after": 1000, "stall": 4})");
  WineRuntime rt;
  open(&rt);
  rt.stallNs = 1500000000LL;
  EXPECT_EQ(pumpToEnd(&rt), RUNTIME_FAILED);
  // The message says 60 s even though this test shortens the limit.
  EXPECT_NE(std::string(rt.error).find("no data for 60 s"), std::string::npos) << rt.error;
  // Where it stopped: at the stall, or a chunk before it when the machine was slow to hand over the
  // second one; never nothing, never all.
  std::string error = rt.error;
  EXPECT_TRUE(error.find("stopped at 1000 of ") != std::string::npos ||
              error.find("stopped at 500 of ") != std::string::npos)
      << rt.error;
  wineStop(&rt);

  // Each pause of 0.4 s stays under the 1.5 s limit, which applies to the gap between data and not
  // to the whole download.
  pace(R"({"path": "/runtime/font-fixture.sf2", "chunk": 500, "pause": 0.4})");
  root_ = testMakeDir("wine-slow") + "/runtime";
  WineRuntime slow;
  open(&slow);
  slow.stallNs = 1500000000LL;
  EXPECT_EQ(pumpToEnd(&slow), RUNTIME_READY) << slow.error;
  wineStop(&slow);
  // The pace is kept by the hub, not the fixture, so it would otherwise carry over into later
  // tests.
  demoHubCall(demoHubPort(g_hub), HTTP_POST, "/_files/clear", "{}", nullptr, 6);
}

TEST_F(WinePack, BuiltInTableRefusesBeforeAnyDownload) {
  // open() is not used here, so no table is set and the runtime falls back on its own.
  WineRuntime rt = {};
  strCopy(rt.root, root_.c_str(), sizeof rt.root);
  rt.wanted = 1;
  EXPECT_EQ(winePump(&rt), 0);
  EXPECT_EQ(rt.state, RUNTIME_FAILED);
  EXPECT_NE(std::string(rt.error).find("Windows support cannot be prepared"), std::string::npos) << rt.error;
  EXPECT_FALSE(testFileExists(root_));
  EXPECT_EQ(runtimeRequests(), 0);
}

TEST_F(WinePack, NothingHappensUnlessWanted) {
  WineRuntime rt;
  open(&rt);
  // open() sets wanted to 1 and supplies a usable table, so this flag alone holds the runtime
  // idle.
  rt.wanted = 0;
  EXPECT_EQ(winePump(&rt), 0);
  EXPECT_EQ(rt.state, RUNTIME_IDLE);
  EXPECT_EQ(runtimeRequests(), 0);
}

}  // namespace
