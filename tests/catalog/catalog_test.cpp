// Catalogue documents: acceptance, records, platforms, bounds, terms, front page and the cache load.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "launcher/catalog.h"
#include "launcher/files_list.h"
#include "core/log.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/plat.h"
#include "testkit.h"

namespace {

// Asks the launcher's own code for the download folder, so the test documents match whichever file
// server is set.
std::string prefix(int platform) {
  char p[400];
  catalogDownloadPrefix(platform, p, sizeof p);
  return p;
}

// Wraps game objects in a reply whose header values are acceptable. extra is placed between now
// and data and must bring its own leading comma, as must more in game().
std::string doc(const std::string &games, const std::string &extra = "") {
  return R"({"success":true,"list_version":3,"now":1700000000)" + extra + R"(,"data":[)" + games + "]}";
}

std::string game(int id, const std::string &links, const std::string &more = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"title":"Peli )" + std::to_string(id) +
         R"(","download_links":[)" + links + "]" + more + "}";
}

std::string link(int platform, const std::string &file = "peli.zip") {
  return R"({"url":")" + prefix(platform) + file + R"("})";
}

// parse() only fills the pending side, c.parse; load() also swaps it in on success, and the tests
// then read c.live. One catalogue may take several loads within a test, and TearDown frees it even
// when an assertion has ended the test early.
struct CatalogTest : ::testing::Test {
  Catalog c = {};
  void TearDown() override { catalogFree(&c); }
  int parse(const std::string &text) { return catalogParseDocument(&c, text.data(), text.size()); }
  int load(const std::string &text) {
    int ok = parse(text);
    if (ok) catalogSwap(&c);
    return ok;
  }
};

TEST_F(CatalogTest, AcceptanceOfTheDocument) {
  struct Case {
    std::string text;
    int ok;
    const char *error;
  };
  // success must be the JSON value true, not 1; list_version and now must be positive whole
  // numbers, and data must be present. now must also fit 64 signed bits: 9223372036854775808 is
  // one too many, while 9.2e18 still fits. An overflowing clock_offset does not refuse the
  // document.
  const Case cases[] = {
      {doc(""), 1, ""},
      {R"({"success":1,"list_version":3,"now":5,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":0,"now":5,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":0,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":5})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":1e19,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":1e999,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":-1e999,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":9223372036854775808,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":0.5,"data":[]})", 0, "unexpected answer"},
      {R"({"success":true,"list_version":3,"now":9.2e18,"clock_offset":1e999,"data":[]})", 1, ""},
      {R"({"success":false,"error":"huolto"})", 0, "huolto"},
      {R"({"success":true)", 0, "JSON: "},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(parse(k.text), k.ok) << k.text;
    // Compares only as many characters as the expected text has, so "JSON: " matches whatever
    // detail follows it. For accepted documents the expected text is empty and this line checks
    // nothing.
    EXPECT_EQ(std::string(c.lastError).substr(0, strlen(k.error)), k.error) << k.text;
    if (!k.ok) {
      // A refused document must leave no partly read records on the pending side.
      EXPECT_EQ(c.parse.count, 0);
    }
  }
}

TEST_F(CatalogTest, PlatformsFromDownloadFolders) {
  std::string games = game(1, link(PLATFORM_WINDOWS)) + "," + game(2, link(PLATFORM_WINDOWS) + "," + link(PLATFORM_DOS)) +
                      "," + game(3, link(PLATFORM_DOS)) + "," + game(4, R"({"url":"https://elsewhere.example/KVT/DOS/x.zip"})") +
                      "," + game(5, "");
  ASSERT_EQ(load(doc(games)), 1);
  // Game 4 links outside the download folders and game 5 has no link, so three of the five games
  // remain.
  ASSERT_EQ(c.live.count, 3);
  // DOS pass first, then Windows; a game in both folders is one DOS record.
  EXPECT_EQ(c.live.records[0].id, 2);
  EXPECT_EQ(c.live.records[0].platform, PLATFORM_DOS);
  // Game 2 lists its Windows link first, yet the DOS address must be the one kept.
  EXPECT_EQ(std::string(c.live.records[0].downloadUrl), prefix(PLATFORM_DOS) + "peli.zip");
  EXPECT_EQ(c.live.records[1].id, 3);
  EXPECT_EQ(c.live.records[2].id, 1);
  EXPECT_EQ(c.live.records[2].platform, PLATFORM_WINDOWS);
  EXPECT_STREQ(c.live.records[2].platforms, "Windows");
  EXPECT_EQ(c.listGeneration, 1);
  EXPECT_EQ(c.loadState, CATALOG_LOADED);
  EXPECT_NE(catalogFind(&c, 3), nullptr);
  EXPECT_EQ(catalogFind(&c, 4), nullptr);
}

TEST_F(CatalogTest, LookAlikeHostNeverMatches) {
  std::string p = prefix(PLATFORM_DOS);  // "https://host/KVT/DOS/"
  size_t hostEnd = p.find('/', 8);
  // Only the host grows, and the folder path stays right, so comparing just the start of the host
  // would wrongly match. The document itself is still accepted, with no games in it.
  std::string evil = p.substr(0, hostEnd) + ".evil" + p.substr(hostEnd) + "x.zip";
  ASSERT_EQ(load(doc(game(9, R"({"url":")" + evil + R"("})"))), 1);
  EXPECT_EQ(c.live.count, 0);
}

TEST_F(CatalogTest, DownloadAddressLength) {
  std::string base = prefix(PLATFORM_DOS);
  // The fillers bring the whole address to exactly 1024 and 1025 bytes. The longer one costs the
  // game its record, since a shortened address would point to another file. The subtraction cannot
  // wrap, as prefix() returns fewer than 400 bytes.
  std::string ok(1024 - base.size(), 'a'), over(1025 - base.size(), 'b');
  std::string games = game(1, R"({"url":")" + base + ok + R"("})") + "," + game(2, R"({"url":")" + base + over + R"("})");
  ASSERT_EQ(load(doc(games)), 1);
  ASSERT_EQ(c.live.count, 1);
  EXPECT_EQ(c.live.records[0].id, 1);
  EXPECT_EQ(strlen(c.live.records[0].downloadUrl), 1024u);
}

// A title keeps its first 256 bytes, cut on a character boundary.
TEST_F(CatalogTest, LongTitlesAreCutNotEmptied) {
  const std::string ae = "\xC3\xA4";
  // The single "a" puts each two-byte letter at an odd offset, so a cut at 256 would split the
  // last one. The kept 255 bytes are the "a" and 127 whole letters.
  std::string letters, oddLetters = "a";
  for (int i = 0; i < 129; i++) letters += ae;     // 258 bytes
  for (int i = 0; i < 128; i++) oddLetters += ae;  // 257 bytes: byte 256 is the middle of an "ä"
  struct Case {
    std::string title, kept;
  } cases[] = {
      {std::string(256, 'T'), std::string(256, 'T')},
      {std::string(300, 'U'), std::string(256, 'U')},
      {letters, letters.substr(0, 256)},
      {oddLetters, oddLetters.substr(0, 255)},
  };
  std::string games;
  int id = 1;
  // Inside this loop c is the test case and hides the fixture's catalogue of the same name.
  for (const Case &c : cases) {
    if (id > 1) games += ",";
    games += R"({"id":)" + std::to_string(id++) + R"(,"title":")" + c.title + R"(","download_links":[)" +
             link(PLATFORM_DOS) + "]}";
  }
  ASSERT_EQ(load(doc(games)), 1);
  ASSERT_EQ(c.live.count, 4);
  for (int i = 0; i < 4; i++) {
    const GameRecord *g = catalogFind(&c, i + 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::string(g->title), cases[i].kept) << i + 1;
  }
}

TEST_F(CatalogTest, RecordFields) {
  std::string more =
      R"(,"year":1994,"description":"\n\na<br>b\n\n\n\nc <x","developers":["Id","Raven"],)"
      R"("platforms":["dos","Amiga","Windows"],"multiplayer_modes":["Yksinpeli","lan"],)"
      R"("rating_adult":"YES","pelaajalkm":{"min":1,"max":64},"video_id":"abcDEF_12-x",)"
      R"("required_files":["","A.EXE",")" + std::string(201, 'x') + R"(","B.DAT"],"changed":1700000001,)"
      R"("genres":["Toiminta","toiminta"],"cover_image":")" + std::string(1025, 'c') + R"(")";
  ASSERT_EQ(load(doc(game(1, link(PLATFORM_DOS), more))), 1);
  const GameRecord &g = c.live.records[0];
  EXPECT_EQ(g.year, 1994);
  // Leading line breaks go, the tag vanishes without leaving a break, four line breaks shrink to
  // two, and "<x" stays as text because no ">" closes it.
  EXPECT_STREQ(g.description, "ab\n\nc <x");
  EXPECT_STREQ(g.developers, "Id, Raven");
  // Unknown platforms are left out; the others keep the spelling and order of the document.
  EXPECT_STREQ(g.platforms, "dos, Windows");
  EXPECT_TRUE(g.multiplayer);
  EXPECT_TRUE(g.singlePlayer);
  // "Yksinpeli" is Finnish for single-player and "lan" counts as multiplayer. With both present,
  // the game is not single-player only.
  EXPECT_FALSE(g.singleOnly);
  EXPECT_TRUE(g.adult);
  EXPECT_TRUE(g.minValid);
  EXPECT_TRUE(g.maxValid);
  EXPECT_STREQ(g.videoId, "abcDEF_12-x");
  // The empty name and the one of 201 characters are dropped, and the remaining names move up in
  // order.
  ASSERT_EQ(g.requiredCount, 2);
  EXPECT_STREQ(g.requiredFiles[0], "A.EXE");
  EXPECT_STREQ(g.requiredFiles[1], "B.DAT");
  // An address of 1025 bytes is emptied, not cut as a title would be.
  EXPECT_STREQ(g.coverImage, "");
  EXPECT_NEAR(g.shuffle, 0.761f, 1e-6);
  EXPECT_EQ(g.changed, 1700000001);
  // Terms fold case: one genre entry for both spellings.
  ASSERT_EQ(c.live.terms[TERM_GENRES].count, 1);
  EXPECT_STREQ(c.live.terms[TERM_GENRES].items[0].name, "Toiminta");
  // Counts games, not mentions: one game naming the genre in two spellings adds 1, and the first
  // spelling is shown.
  EXPECT_EQ(c.live.terms[TERM_GENRES].items[0].count, 1);
  EXPECT_EQ(c.live.terms[TERM_DEVELOPERS].count, 2);
}

TEST_F(CatalogTest, PlayerCounts) {
  struct Case {
    const char *players;
    int minValid, maxValid;
  };
  // The minimum must be at least 1 and the maximum at most 64, each judged by itself: 0 and 4 keep
  // only the maximum, 2 and 65 only the minimum. A minimum above the maximum voids both, and a
  // number in quotes does not count.
  const Case cases[] = {
      {R"({"min":4,"max":2})", 0, 0}, {R"({"min":0,"max":4})", 0, 1},
      {R"({"min":2,"max":64})", 1, 1}, {R"({"min":2,"max":65})", 1, 0},
      {R"({"min":"2"})", 0, 0},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(load(doc(game(7, link(PLATFORM_DOS), std::string(R"(,"pelaajalkm":)") + k.players))), 1);
    EXPECT_EQ(c.live.records[0].minValid, k.minValid) << k.players;
    EXPECT_EQ(c.live.records[0].maxValid, k.maxValid) << k.players;
  }
}

TEST_F(CatalogTest, TermsAndFrontPage) {
  std::string extra =
      R"(,"terms":[{"type":"genres","id":5,"name":"TOIMINTA","image":"https://x/t.png"},)"
      R"({"type":"themes","id":6,"name":"Avaruus"},{"type":"bogus","id":7,"name":"x"},)"
      R"({"type":"tags","id":0,"name":"y"}],)"
      R"("front":{"today":{"id":1,"shots":["s1","","s2"],"thumbs":["t1"]},"switch_at":1700003600,)"
      R"("slides":[{"id":2,"shots":[""]},{"id":3,"shots":["s3"]},{"id":0,"shots":["s4"]}]},)"
      R"("front_hash":"abc123")";
  ASSERT_EQ(load(doc(game(1, link(PLATFORM_DOS), R"(,"genres":["Toiminta"])"), extra)), 1);
  // Of the four listed terms, the one with an unknown type and the one with id 0 are dropped.
  ASSERT_EQ(c.live.termInfoCount, 2);
  const CatalogTermListData &genres = c.live.terms[TERM_GENRES];
  ASSERT_EQ(genres.count, 1);
  // The listed "TOIMINTA" and the game's "Toiminta" meet in one entry, which takes its id and
  // image from the list.
  EXPECT_EQ(genres.items[0].termId, 5);
  EXPECT_STREQ(genres.items[0].image, "https://x/t.png");
  const CatalogTermListData &themes = c.live.terms[TERM_THEMES];
  ASSERT_EQ(themes.count, 1);  // listed without games
  EXPECT_EQ(themes.items[0].count, 0);

  EXPECT_EQ(c.front.today.gameId, 1);
  // The empty shot is skipped, leaving s1 and s2.
  ASSERT_EQ(c.front.today.shotCount, 2);
  EXPECT_STREQ(c.front.today.thumbs[0], "t1");
  EXPECT_STREQ(c.front.today.thumbs[1], "s2");  // no thumb: the shot itself
  EXPECT_EQ(c.front.switchTime, 1700003600);
  // Slide 2 has no usable shot and the last slide has id 0, so only slide 3 stays, although the
  // document holds no game 3.
  ASSERT_EQ(c.front.slideCount, 1);
  EXPECT_EQ(c.front.slides[0].gameId, 3);
  EXPECT_STREQ(c.header.frontHash, "abc123");

  ASSERT_EQ(load(doc("", R"(,"front_hash":"abc123")")), 1);
  EXPECT_STREQ(c.header.frontHash, "");  // no front section: its hash is dropped
}

TEST_F(CatalogTest, CapAt4096Games) {
  std::string games;
  for (int i = 1; i <= 4100; i++) games += (i > 1 ? "," : "") + game(i, link(PLATFORM_DOS));
  logSetLevel(LOG_ERROR);
  // Going four games over the limit does not refuse the document; the surplus is left out.
  ASSERT_EQ(load(doc(games)), 1);
  logSetLevel(LOG_INFO);
  EXPECT_EQ(c.live.count, 4096);
}

TEST(CatalogText, HtmlToText) {
  Arena *a = arenaCreate(0);
  struct Case {
    const char *html, *text;
  };
  // A "<" that opens no tag stays, entities are not decoded, CR LF becomes a single line break,
  // runs of line breaks shrink to two, and blank space at the end is removed.
  const Case cases[] = {
      {"a<br>b", "ab"}, {"a\n\n\nb", "a\n\nb"}, {"\n\na", "a"}, {"a < b", "a < b"},
      {"a\r\nb", "a\nb"}, {"x  \n \n", "x"}, {"<p></p>", ""}, {"&amp;", "&amp;"},
  };
  for (const Case &k : cases) EXPECT_STREQ(catalogHtmlToText(a, k.html), k.text) << k.html;
  EXPECT_STREQ(catalogHtmlToText(a, nullptr), "");
  // A valid id has exactly 11 characters. The third has that length and fails on its "!", while
  // the second and fourth fail on length.
  const char *ids[] = {"abcdefghijk", "abc", "abcdefghij!", "abcdefghijkl"};
  EXPECT_TRUE(catalogVideoIdValid(ids[0]));
  for (int i = 1; i < 4; i++) EXPECT_FALSE(catalogVideoIdValid(ids[i])) << ids[i];
  arenaFree(a);
}

TEST(CatalogCache, LoadFromTheCacheFolder) {
  char data[PLAT_PATH_MAX];
  ASSERT_TRUE(platDataDir(data, sizeof data));
  std::string cache = std::string(data) + "/cache";
  platMakeFolders(cache.c_str());
  testWriteText(cache + "/meta.json", "{}");
  testWriteText(cache + "/dos-3.json", "{}");

  Catalog *c = new Catalog();
  // Without games.json nothing is loaded, a sync is marked as due, and the two other files are
  // deleted from the cache folder.
  catalogCacheLoad(c);  // no games.json yet
  EXPECT_EQ(c->loadState, CATALOG_NONE);
  EXPECT_EQ(c->syncDue, 1);
  EXPECT_FALSE(testFileExists(cache + "/meta.json"));
  EXPECT_FALSE(testFileExists(cache + "/dos-3.json"));
  // Frees what the catalogue holds but not the object, which the next loads reuse; delete at the
  // end releases it.
  catalogFree(c);

  testWriteText(cache + "/games.json", "{broken");
  catalogCacheLoad(c);
  EXPECT_EQ(c->loadState, CATALOG_NONE);
  catalogFree(c);

  std::string d = doc(game(1, link(PLATFORM_DOS)) + "," + game(2, link(PLATFORM_WINDOWS)));
  ASSERT_TRUE(fileWrite((cache + "/games.json").c_str(), d.data(), d.size()));
  catalogCacheLoad(c);
  EXPECT_EQ(c->loadState, CATALOG_LOADED);
  EXPECT_EQ(c->live.count, 2);
  catalogFree(c);

  // Written while another file server was set: no game is kept, so the whole list is fetched
  // (a sync of changes since its stamp would leave the catalogue empty).
  d = doc(game(3, R"({"url":"https://other.example/KVT/DOS/peli.zip"})"));
  ASSERT_TRUE(fileWrite((cache + "/games.json").c_str(), d.data(), d.size()));
  catalogCacheLoad(c);
  EXPECT_EQ(c->loadState, CATALOG_NONE);
  EXPECT_EQ(c->live.count, 0);
  EXPECT_EQ(c->syncDue, 1);
  catalogFree(c);
  delete c;
}

}  // namespace

namespace {

// The demo hub's fixtures, with its placeholders set as the hub does, parse as the launcher reads them.
std::string localised(const std::string &path) {
  std::string t = testReadFile(path);
  std::string files = endpointsGet()->fileServer;  // "<base>/KVT/"
  std::string hub = "https://hub.example/";
  // Each search starts at the beginning again, so the loop ends only because the inserted address
  // does not contain the placeholder. 7 and 5 are the placeholder lengths with their braces.
  for (size_t at; (at = t.find("{FILES}")) != std::string::npos;) t.replace(at, 7, files);
  for (size_t at; (at = t.find("{HUB}")) != std::string::npos;) t.replace(at, 5, hub);
  return t;
}

TEST(DemoHubFixtures, CatalogueAndFileListsParse) {
  std::string dir = std::string(testSourceDir()) + "/tests/hub/fixtures";
  std::string doc = localised(dir + "/catalog.json");
  Catalog *c = new Catalog();
  ASSERT_EQ(catalogParseDocument(c, doc.data(), doc.size()), 1) << c->lastError;
  catalogSwap(c);
  int dos = 0, win = 0;
  // The conditional picks one of the two counters and the ++ raises it; whatever is not DOS counts
  // as Windows.
  for (int i = 0; i < c->live.count; i++) (c->live.records[i].platform == PLATFORM_DOS ? dos : win)++;
  EXPECT_EQ(dos, 10);
  EXPECT_EQ(win, 4);
  for (int i = 0; i < c->live.count; i++) {
    // Starts zeroed for each game, so no versions carry over from the one before, and is freed at
    // the end of the round.
    GameFiles f = {};
    f.gameId = c->live.records[i].id;
    std::string list = localised(dir + "/files/" + std::to_string(f.gameId) + ".json");
    ASSERT_EQ(filesApplyReply(&f, list.data(), list.size()), 1) << f.gameId;
    EXPECT_EQ(f.versionCount, f.gameId == 105 ? 2 : 1) << f.gameId;
    // Each game needs a default version with a source, or there would be nothing to download for
    // it.
    EXPECT_NE(filesVersionSource(&f, filesDefaultVersion(&f)), nullptr) << f.gameId;
    filesFree(&f);
  }
  catalogFree(c);
  delete c;
}

}  // namespace
