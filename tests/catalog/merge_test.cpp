// Merging partial catalogue documents from sync replies with the cached "games.json".
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "launcher/catalog.h"
#include "core/log.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "log_capture.h"
#include "launcher/plat.h"
#include "testkit.h"

namespace {

// Feeds hand-written sync replies to catalogApply and checks both the live catalogue and the
// games.json it leaves behind. apply() parses the text and sets syncSince first: 0 goes with a
// whole list, while the tests pass 5 for a partial reply that is merged with the cached file.
// Tests of merging therefore call seed() first, which applies three games and creates that cache.
// The result code tells whether the reply was applied, changed nothing, needs the whole list or
// was refused.
std::string gameObj(int id, const std::string &title) {
  char p[400];
  catalogDownloadPrefix(PLATFORM_DOS, p, sizeof p);
  return R"({"id":)" + std::to_string(id) + R"(,"title":")" + title + R"(","download_links":[{"url":")" + p +
         R"(g.zip"}]})";
}

struct MergeTest : ::testing::Test {
  Catalog *c = new Catalog();
  // Holds the parsed replies of a test, which stay valid until TearDown frees the arena.
  Arena *arena = arenaCreate(0);
  TestLogCapture capture{LOG_INFO};
  void SetUp() override {
    std::string cache = testMakeDir("cache");
    strcpy(c->cacheFolder, cache.c_str());
  }
  void TearDown() override {
    catalogFree(c);
    delete c;
    arenaFree(arena);
  }
  std::string cachePath() { return std::string(c->cacheFolder) + "/games.json"; }
  std::string log() { return capture.text(); }
  int apply(const std::string &member, int64_t since) {
    char err[JSON_ERROR_MAX];
    const JsonValue *v = jsonParse(arena, member.data(), member.size(), err);
    EXPECT_NE(v, nullptr) << err;
    c->syncSince = since;
    return catalogApply(c, v);
  }
  // A whole-list reply with the given games and id lists, applied and written to the cache.
  void seed() {
    // The hashes aa, bb and cc differ so that a later test can tell which sections were replaced
    // and which were carried over.
    std::string full = R"({"success":true,"list_version":2,"now":1700000000,"ids_hash":"aa",)"
                       R"("ids":{"dos":[1,2,3],"windows":[]},"terms_hash":"bb","terms":[],)"
                       R"("front_hash":"cc","front":{},"data":[)" +
                       gameObj(1, "Yksi") + "," + gameObj(2, "Kaksi") + "," + gameObj(3, "Kolme") + "]}";
    ASSERT_EQ(apply(full, 0), CATALOG_APPLIED);
    ASSERT_EQ(c->live.count, 3);
  }
};

TEST_F(MergeTest, WholeListWritesTheCacheAndSwaps) {
  seed();
  EXPECT_EQ(c->loadState, CATALOG_LOADED);
  EXPECT_TRUE(testFileExists(cachePath()));
  std::string text = testReadFile(cachePath());
  // A prefix check that fixes the order of the header members. clock_offset is not in the reply;
  // it is added when the cache is written.
  EXPECT_EQ(text.rfind(R"({"success":true,"list_version":2,"now":1700000000,"clock_offset":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"(,"ids_hash":"aa","ids":{)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"front_hash":"cc","front":{})"), std::string::npos);
  EXPECT_FALSE(testFileExists(cachePath() + ".tmp"));
}

TEST_F(MergeTest, IncrementalRepliesKeepCachedGames) {
  seed();
  int gen = c->listGeneration;
  // Nothing changed.
  EXPECT_EQ(apply(R"({"success":true,"list_version":2,"now":1700000100,"data":[]})", 5), CATALOG_UNCHANGED);
  EXPECT_EQ(c->listGeneration, gen);
  // New terms only: every game object of the cache is kept, hashes of absent sections carried over.
  ASSERT_EQ(apply(R"({"success":true,"list_version":2,"now":1700000200,"terms_hash":"dd","terms":)"
                  R"([{"type":"genres","id":4,"name":"Seikkailu"}],"data":[]})",
                  5),
            CATALOG_APPLIED);
  EXPECT_EQ(c->live.count, 3);
  // The reply brought new terms, so dd replaces bb, but it had no ids, so aa stays from the cache.
  EXPECT_STREQ(c->header.termsHash, "dd");
  EXPECT_STREQ(c->header.idsHash, "aa");
  EXPECT_EQ(c->live.terms[TERM_GENRES].count, 1);
  // A changed game replaces its cached object.
  ASSERT_EQ(apply(R"({"success":true,"list_version":2,"now":1700000300,"data":[)" + gameObj(2, "Uusi") + "]}", 5),
            CATALOG_APPLIED);
  const GameRecord *g = catalogFind(c, 2);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->title, "Uusi");
  EXPECT_STREQ(catalogFind(c, 1)->title, "Yksi");
}

// Three things make a partial reply unusable: no cache to merge with, a list version other than
// the cached 2, and a listed id that neither the cache nor the reply holds, here 9.
TEST_F(MergeTest, WholeListNeeded) {
  EXPECT_EQ(apply(R"({"success":true,"list_version":2,"now":5,"data":[]})", 5), CATALOG_WHOLE_LIST);  // no cache
  seed();
  EXPECT_EQ(apply(R"({"success":true,"list_version":3,"now":5,"data":[]})", 5), CATALOG_WHOLE_LIST);
  EXPECT_NE(log().find("catalog: the whole list is fetched, list version 3"), std::string::npos);
  EXPECT_EQ(apply(R"({"success":true,"list_version":2,"now":5,"ids":{"dos":[1,9]},"data":[]})", 5),
            CATALOG_WHOLE_LIST);
  EXPECT_NE(log().find("catalog: 1 listed games are not in the cache, the whole list is fetched"), std::string::npos);
  EXPECT_EQ(c->live.count, 3);  // the live catalogue is unchanged
}

TEST_F(MergeTest, IdListRules) {
  std::string data = gameObj(1, "a") + "," + gameObj(12, "b") + "," + gameObj(2147483647, "c");
  ASSERT_EQ(apply(R"({"success":true,"list_version":1,"now":5,"ids":{"dos":[1,0.5,12.9,2147483647,1],)"
                  R"("windows":[12,77]},"data":[)" + data + "]}",
                  0),
            CATALOG_APPLIED);
  std::string text = testReadFile(cachePath());
  // Game 1 twice under "dos", 12 once (from 12.9), 2147483647 skipped, 77 missing and left out.
  size_t first = text.find(R"("id":1,)"), second = text.find(R"("id":1,)", first + 1);
  // The comma at the end of the searched text keeps id 1 from matching id 12.
  EXPECT_NE(second, std::string::npos);
  EXPECT_EQ(text.find(R"("id":12,)", text.find(R"("id":12,)") + 1), std::string::npos);
  // Including "title" makes this match a game object only, since the same number may also stand in
  // an id list.
  EXPECT_EQ(text.find(R"(2147483647,"title")"), std::string::npos);
}

TEST_F(MergeTest, Refusals) {
  struct Case {
    std::string member;
    const char *error;
  };
  // None of these may touch the cache. The server's own error text is passed on as it is. The time
  // 1e19 is beyond a signed 64-bit integer, about 9.22e18, and 1e999 is beyond a double; both rows
  // carry a game so that the empty-list rule cannot be what refuses them.
  const Case cases[] = {
      {R"({"success":false,"error":"huolto"})", "huolto"},
      {R"({"success":true,"list_version":0,"now":5,"data":[]})", "unexpected answer"},
      {R"({"success":true,"list_version":1,"now":1e19,"data":[{"id":1}]})", "unexpected answer"},
      {R"({"success":true,"list_version":1,"now":1e999,"data":[{"id":1}]})", "unexpected answer"},
      {R"({"success":true,"list_version":1,"now":5,"ids":{"dos":[],"windows":[]},"data":[]})",
       "the reply lists no games"},
      {R"({"success":true,"list_version":1,"now":5,"data":[]})", "the reply lists no games"},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(apply(k.member, 0), CATALOG_APPLY_FAILED) << k.member;
    EXPECT_STREQ(c->lastError, k.error) << k.member;
  }
  EXPECT_FALSE(testFileExists(cachePath()));
}

}  // namespace
