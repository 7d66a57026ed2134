// Home page data: search ranking, the hub's day, rows and their rebuild rules.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog_builder.h"
#include "launcher/endpoints.h"
#include "testkit.h"
#include "pages/home.h"
#include "pages/home_page.h"

namespace {

const int64_t kWinterNoon = 1768478400;  // 2026-01-15 12:00 UTC

struct Home {
  HomeRows rows{};
  HomeState plays{};
  ~Home() { homeRowsFree(&rows); }
  void play(int32_t id, int64_t seconds, int32_t starts = 1) {
    PlayRecord &r = plays.plays[plays.playCount++];
    r = {id, starts, 0, seconds};
    plays.generation++;
  }
  const HomeRow *row(int kind) const {
    for (int i = 0; i < rows.rowCount; i++)
      if (rows.rows[i].kind == kind) return &rows.rows[i];
    return nullptr;
  }
  int rowsOf(int kind) const {
    int n = 0;
    for (int i = 0; i < rows.rowCount; i++) n += rows.rows[i].kind == kind;
    return n;
  }
};

std::vector<int> rowGames(const HomeRow *r) { return std::vector<int>(r->games, r->games + r->count); }

TEST(HomeMatchRank, Table) {
  struct Case {
    const char *title, *pattern;
    int rank;
  } cases[] = {
      {"Kuun Kaivos", "KUUN KAIVOS", 0},
      {"kuun kaivos", "KUUN KAIVOS", 0},
      {"\xC3\xA4ij\xC3\xA4", "\xC3\x84IJ\xC3\x84", 0},  // folded Latin-1 letters
      {"Kuun kaivos", "KUUN", 1},
      {"Kuun kaivos", "KAI", 2},
      {"X-Men", "MEN", 2},
      {"Ralli 1000", "1000", 2},
      {"Kuun kaivos", "UUN", 3},
      {"\xC3\x84" "BC", "BC", 3},  // after a byte of a UTF-8 letter: no word start
      {"Kuun kaivos", "KNK", 6},
      {"Kuun kaivos", "XYZ", -1},
      {"Kuun kaivos", "SOVIAK", -1},  // letters present, wrong order
  };
  for (const Case &c : cases) EXPECT_EQ(homeMatchRank(c.title, c.pattern), c.rank) << c.title << " / " << c.pattern;
}

TEST(HomeSearch, RanksTitlesBeforeTermsAndKeepsTheEightBest) {
  CatalogBuilder b;
  int exact = b.game(1, "Tetra");
  int prefix = b.game(2, "Tetra Master");
  int word = b.game(3, "Super Tetra");
  int inside = b.game(4, "Ultratetra");
  int inside2 = b.game(5, "Megatetras");
  int inOrder = b.game(6, "Teatteri Ralli Aamu");
  int byGenre = b.game(7, "Bbb");
  int byDeveloper = b.game(8, "Aaa");
  int byPublisher = b.game(9, "Ccc");
  int byLanguage = b.game(10, "Ddd");
  b.game(11, "Muu peli");
  b.term(TERM_GENRES, "Tetrapelit", {byGenre, prefix});
  b.term(TERM_DEVELOPERS, "TetraSoft", {byDeveloper});
  b.term(TERM_PUBLISHERS, "Mega Tetra Oy", {byPublisher});
  b.term(TERM_LANGUAGES, "Tetra", {byLanguage});
  Catalog *c = b.live();
  Home h;
  ASSERT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon), 1);
  strcpy(h.rows.searchText, "tetra");
  homeSearch(&h.rows, c);
  std::vector<int> want = {exact, prefix, word, inside2, inside, byDeveloper, byGenre, byPublisher};
  EXPECT_EQ(rowGames(&h.rows.searchRow), want);
  EXPECT_EQ(h.rows.searchRow.kind, HOME_ROW_SEARCH);
  ASSERT_EQ(h.rows.hitCount, 8);
  EXPECT_EQ(h.rows.hits[1].rank, 1);  // its genre does not lower a better title rank
  EXPECT_EQ(h.rows.hits[5].rank, 4);
  EXPECT_EQ(h.rows.hits[7].rank, 5);
  (void)inOrder;

  strcpy(h.rows.searchText, "trla");  // only the in-order title
  homeSearch(&h.rows, c);
  EXPECT_EQ(rowGames(&h.rows.searchRow), std::vector<int>{inOrder});

  h.rows.searchText[0] = 0;
  homeSearch(&h.rows, c);
  EXPECT_EQ(h.rows.hitCount, 0);
}

TEST(HomeSearch, EqualRanksByLengthThenTitleThenId) {
  CatalogBuilder b;
  int longer = b.game(1, "Pelix kolme");
  int bId9 = b.game(9, "pelix b");
  int a = b.game(5, "Pelix A");
  int bId3 = b.game(3, "Pelix B");
  Catalog *c = b.live();
  Home h;
  homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon);
  strcpy(h.rows.searchText, "PELIX");
  homeSearch(&h.rows, c);
  EXPECT_EQ(rowGames(&h.rows.searchRow), (std::vector<int>{a, bId3, bId9, longer}));
}

TEST(HomeDay, DayNumbers) {
  struct Case {
    const char *text;
    int32_t day;
  } cases[] = {{"1970-01-01", 0},  {"2000-03-01", 11017}, {"2024-02-29", 19782}, {"2026-12-26", 20813},
               {"1969-12-31", 0},  {"2026-13-01", 0},     {"2026-00-10", 0},     {"2026-05-00", 0},
               {"huomenna", 0},    {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(homeDayNumber(c.text), c.day) << c.text;
  EXPECT_EQ(homeDayNumber(nullptr), 0);
}

TEST(HomeDay, HubDateAcrossSummerTime) {
  struct Case {
    int64_t utc;
    const char *date;
  } cases[] = {
      {1768514399, "2026-01-15"},  // 21:59:59 UTC in winter
      {1768514400, "2026-01-16"},  // 22:00 UTC in winter
      {1784149199, "2026-07-15"},  // 20:59:59 UTC in summer
      {1784149200, "2026-07-16"},  // 21:00 UTC in summer
      {1774733400, "2026-03-28"},  // 21:30 UTC the evening before summer time begins
      {1774745999, "2026-03-29"},  // 00:59:59 UTC, still winter time
      {1774818000, "2026-03-30"},  // 21:00 UTC on the first summer day
      {1792875600, "2026-10-25"},  // 21:00 UTC the evening before winter time
      {1792963800, "2026-10-25"},  // 21:30 UTC on the first winter day
  };
  for (const Case &c : cases) {
    char out[11];
    homeLocalDate(c.utc, out);
    EXPECT_STREQ(out, c.date) << c.utc;
  }
}

// A catalogue for the rows: genre "Strategia" of 12 games, theme "Avaruus" of 8, developer
// "Tekijä Oy" of 5, two multiplayer games, changed times rising with the id.
struct RowsCatalog {
  CatalogBuilder b;
  std::vector<int> pos;
  RowsCatalog(int games = 16) {
    for (int i = 0; i < games; i++) pos.push_back(b.game(100 + i, "Peli " + std::string(1, (char)('A' + i)), 1990, 1000 + i));
    b.games[3].multiplayer = 1;
    b.games[7].multiplayer = 1;
    b.games[2].developers = b.keep("Tekij\xC3\xA4 Oy, Toinen");
    auto span = [&](int from, int to) {
      std::vector<int32_t> v;
      for (int i = from; i < to && i < games; i++) v.push_back(pos[i]);
      return v;
    };
    b.term(TERM_GENRES, "Strategia", span(0, 12));
    b.term(TERM_GENRES, "Pieni", span(0, 2));
    b.term(TERM_THEMES, "Avaruus", span(4, 12));
    b.term(TERM_DEVELOPERS, "tekij\xC3\xA4 oy", span(0, 5));
    b.term(TERM_DEVELOPERS, "Muut", span(5, 11));
  }
};

TEST(HomeCards, LineUnderTheTitleCountsMatchesOrGivesYearAndMakers) {
  GameRecord g = {};
  g.year = 1994;
  g.developers = "Kivi Oy";
  struct Case { int matches, year; const char *line; };
  const Case cases[] = {
      {1, 1994, "1 osuma"}, {2, 1994, "2 osumaa"}, {24, 1994, "24 osumaa"},
      {0, 1994, "1994  Kivi Oy"}, {0, 0, "Kivi Oy"},
  };
  for (const Case &c : cases) {
    g.year = c.year;
    char line[64];
    homeCardLine(&g, c.matches, line, sizeof line);
    EXPECT_STREQ(line, c.line) << c.matches;
  }
}

TEST(HomeRows, WithoutHistory) {
  RowsCatalog rc;
  Catalog *c = rc.b.live();
  Home h;
  ASSERT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon), 1);
  for (int kind : {HOME_ROW_MAKER, HOME_ROW_MORE_GENRE, HOME_ROW_GENRE_THEME, HOME_ROW_THREE_HITS, HOME_ROW_RARE_TAG,
                   HOME_ROW_POPULAR})
    EXPECT_EQ(h.row(kind), nullptr) << kind;
  for (int kind : {HOME_ROW_DAILY, HOME_ROW_EDITED, HOME_ROW_MULTIPLAYER, HOME_ROW_GENRE, HOME_ROW_THEME})
    EXPECT_NE(h.row(kind), nullptr) << kind;
  EXPECT_EQ(rowGames(h.row(HOME_ROW_MULTIPLAYER)), (std::vector<int>{3, 7}));
  EXPECT_EQ(h.row(HOME_ROW_GENRE)->count, 12);
  EXPECT_EQ(h.rowsOf(HOME_ROW_GENRE), 1);  // "Pieni" has too few games
  EXPECT_EQ(h.rowsOf(HOME_ROW_DEVELOPER), 2);
  // Newest changed first, at most 16.
  const HomeRow *edited = h.row(HOME_ROW_EDITED);
  ASSERT_EQ(edited->count, 16);
  EXPECT_EQ(edited->games[0], 15);
  EXPECT_EQ(edited->games[15], 0);
}

TEST(HomeRows, MakerRowTakesTheDeveloperOutOfTheTagRows) {
  RowsCatalog rc;
  Catalog *c = rc.b.live();
  Home h;
  h.play(102, 60);  // developers "Tekijä Oy, Toinen"; the term is spelt in small letters
  homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon);
  const HomeRow *maker = h.row(HOME_ROW_MAKER);
  ASSERT_NE(maker, nullptr);
  EXPECT_EQ(maker->list, TERM_DEVELOPERS);
  EXPECT_EQ(maker->term, 0);
  EXPECT_EQ(rowGames(maker), (std::vector<int>{0, 1, 3, 4}));  // the played game left out
  ASSERT_EQ(h.rowsOf(HOME_ROW_DEVELOPER), 1);
  EXPECT_EQ(h.row(HOME_ROW_DEVELOPER)->term, 1);
}

TEST(HomeRows, BestGenreNeedsSixHundredSeconds) {
  struct Case {
    int64_t a, b, c;
    bool row;
  } cases[] = {{200, 200, 190, false}, {200, 200, 200, true}, {600, 0, 0, false}};
  for (const Case &k : cases) {
    RowsCatalog rc;
    Catalog *c = rc.b.live();
    Home h;
    if (k.a) h.play(100, k.a);
    if (k.b) h.play(101, k.b);
    if (k.c) h.play(102, k.c);
    homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon);
    const HomeRow *r = h.row(HOME_ROW_MORE_GENRE);
    ASSERT_EQ(r != nullptr, k.row) << k.a + k.b + k.c;
    if (!r) continue;
    EXPECT_EQ(r->term, 0);
    EXPECT_EQ(r->count, 6);
    for (int i = 0; i < 6; i++) {
      EXPECT_GT(r->games[i], 2);  // played games are no candidates
      EXPECT_LT(r->games[i], 12);
      EXPECT_GE(r->affinity[i], 1);
    }
  }
}

TEST(HomeRows, DailyRowNeedsSixCandidatesAndRotatesByDay) {
  for (int games : {5, 6}) {
    for (int64_t day : {0, 1, 17}) {
      RowsCatalog rc(games);
      Catalog *c = rc.b.live();
      Home h;
      homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon + day * 86400);
      const HomeRow *r = h.row(HOME_ROW_DAILY);
      if (games == 5) {
        EXPECT_EQ(r, nullptr);
        continue;
      }
      ASSERT_NE(r, nullptr);
      std::vector<int> got = rowGames(r);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5})) << day;
    }
  }
  // Below 12 candidates the row moves on by one game a day, from 12 on by six.
  for (int games : {8, 13}) {
    std::vector<int> day0, day1, day2;
    for (int d = 0; d < 3; d++) {
      RowsCatalog rc(games);
      Catalog *c = rc.b.live();
      Home h;
      homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon + d * 86400);
      (d == 0 ? day0 : d == 1 ? day1 : day2) = rowGames(h.row(HOME_ROW_DAILY));
    }
    int step = games < 12 ? 1 : 6;
    if (step == 1) {
      EXPECT_TRUE(std::equal(day0.begin() + 1, day0.end(), day1.begin())) << games;
      EXPECT_TRUE(std::equal(day0.begin() + 2, day0.end(), day2.begin())) << games;
    } else {
      for (int g : day1) EXPECT_EQ(std::count(day0.begin(), day0.end(), g), 0);
      EXPECT_TRUE(std::equal(day0.begin(), day0.begin() + 5, day2.begin() + 1));  // 12 mod 13, then wraps
    }
  }
}

TEST(HomeRows, RebuildRulesAndTheFeaturedGame) {
  RowsCatalog rc;
  rc.b.catalog.front.today.gameId = 115;  // the newest edited game
  rc.b.catalog.front.tomorrow.gameId = 114;
  rc.b.catalog.front.switchTime = kWinterNoon + 3600;
  rc.b.catalog.front.slideCount = 2;
  rc.b.catalog.front.slides[0].gameId = 114;
  rc.b.catalog.front.slides[1].gameId = 101;
  Catalog *c = rc.b.live();
  Home h;
  ASSERT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon), 1);
  ASSERT_EQ(h.rows.featuredCount, 3);
  EXPECT_EQ(h.rows.pickPosition, 15);
  EXPECT_EQ(h.rows.featured[1].position, 14);
  EXPECT_EQ(h.row(HOME_ROW_EDITED)->games[0], 13);
  h.rows.rows[0].firstShown = 3;
  int rowCount = h.rows.rowCount;

  EXPECT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon + 60), 0);
  // At the switch time tomorrow's pick leads and the edited row is refilled, nothing else.
  EXPECT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, kWinterNoon + 3600), 0);
  ASSERT_EQ(h.rows.featuredCount, 2);  // the slide of the pick is not repeated
  EXPECT_EQ(h.rows.pickPosition, 14);
  EXPECT_EQ(h.row(HOME_ROW_EDITED)->games[0], 15);
  EXPECT_EQ(h.rows.rows[0].firstShown, 3);
  EXPECT_EQ(h.rows.rowCount, rowCount);

  struct Change {
    const char *what;
    int64_t now;
    int bumpPlays, bumpCatalog;
  } changes[] = {
      {"day turns at 22:00 UTC", 1768514400, 0, 0},
      {"play history", 1768514400, 1, 0},
      {"catalogue swapped", 1768514400, 0, 1},
  };
  for (const Change &k : changes) {
    h.plays.generation += k.bumpPlays;
    c->listGeneration += k.bumpCatalog;
    h.rows.rows[0].firstShown = 3;
    EXPECT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, k.now), 1) << k.what;
    EXPECT_EQ(h.rows.rows[0].firstShown, 0) << k.what;
  }
}

TEST(HomeRows, PopularRowFromTheGamesBoard) {
  RowsCatalog rc;
  Catalog *c = rc.b.live();
  ForumBoard *board = (ForumBoard *)calloc(1, sizeof(ForumBoard));
  board->state = 2;
  board->generation = 1;
  int messages[8] = {5, 2, 9, 3, 3, 4, 1, 7};  // game 100 + i; one message scores nothing
  for (int i = 0; i < 8; i++) board->threads[board->count++] = {i + 1, 100 + i, messages[i], 0, 0, "", "", "", 0};
  board->threads[board->count++] = {20, 101, 3, 0, 0, "", "", "", 0};  // a second thread adds up
  Home h;
  homeSync(&h.rows, c, board, &h.plays, kWinterNoon);
  const HomeRow *r = h.row(HOME_ROW_POPULAR);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rowGames(r), (std::vector<int>{2, 7, 0, 1, 5, 3, 4}));
  board->threads[2].messages = 1;
  board->threads[7].messages = 1;
  board->generation++;
  homeSync(&h.rows, c, board, &h.plays, kWinterNoon);
  EXPECT_EQ(h.row(HOME_ROW_POPULAR), nullptr);  // five scored games are too few
  free(board);
}

}  // namespace

namespace {

// The demo hub's catalogue gives every kind of row the home page shows without a history.
TEST(HomeRows, DemoHubCatalogue) {
  std::string path = std::string(testSourceDir()) + "/tests/hub/fixtures/catalog.json";
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << path;
  std::string doc;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) doc.append(chunk, n);
  fclose(f);
  std::string files = endpointsGet()->fileServer;
  for (size_t at; (at = doc.find("{FILES}")) != std::string::npos;) doc.replace(at, 7, files);
  for (size_t at; (at = doc.find("{HUB}")) != std::string::npos;) doc.replace(at, 5, "http://127.0.0.1/");
  Catalog *c = new Catalog();
  ASSERT_EQ(catalogParseDocument(c, doc.data(), doc.size()), 1) << c->lastError;
  catalogSwap(c);
  c->loadState = CATALOG_LOADED;
  Home h;
  ASSERT_EQ(homeSync(&h.rows, c, nullptr, &h.plays, c->header.now), 1);
  EXPECT_EQ(h.rows.featuredCount, 4);
  ASSERT_GE(h.rows.pickPosition, 0);
  EXPECT_EQ(c->live.records[h.rows.pickPosition].id, 104);
  auto termOf = [&](int kind) {
    const HomeRow *r = h.row(kind);
    return r ? std::string(c->live.terms[r->list].items[r->term].name) : std::string("-");
  };
  EXPECT_EQ(termOf(HOME_ROW_GENRE), "Toiminta");
  EXPECT_EQ(termOf(HOME_ROW_THEME), "Avaruus");
  EXPECT_EQ(termOf(HOME_ROW_DEVELOPER), "Kuukaivos Oy");
  for (int kind : {HOME_ROW_DAILY, HOME_ROW_EDITED, HOME_ROW_MULTIPLAYER}) EXPECT_NE(h.row(kind), nullptr) << kind;
  const HomeRow *daily = h.row(HOME_ROW_DAILY);
  for (int i = 0; daily && i < daily->count; i++) EXPECT_FALSE(c->live.records[daily->games[i]].adult);
  catalogFree(c);
  delete c;
}

}  // namespace

namespace {

TEST(HomeLayout, ColumnsAndWidths) {
  struct Case {
    float body;
    float width;
    int wideColumns, columns;
  } cases[] = {
      {700, 572, 4, 4},  // 8, 7, 6 and 5 columns would each be below 120
      {1440, 1312, 6, 8},
      {2000, 1400, 6, 8},
      {200, 120, 1, 1},
      {1000, 872, 6, 6},
  };
  for (const Case &c : cases) {
    float w = homeContentWidth(c.body);
    EXPECT_FLOAT_EQ(w, c.width) << c.body;
    EXPECT_EQ(homeRowColumns(w, 1), c.wideColumns) << c.body;
    EXPECT_EQ(homeRowColumns(w, 0), c.columns) << c.body;
    EXPECT_GE(homeCardWidth(w, homeRowColumns(w, 0)), c.columns > 1 ? 120.0f : 0.0f);
  }
  EXPECT_FLOAT_EQ(homeContentLeft(10, 700), 74);
  EXPECT_FLOAT_EQ(homeRowHeight(120), 302);
}

TEST(HomeCarousel, TurnsOnlyWhenDueAndFree) {
  const uint64_t s = 1000000000ull;
  struct Step {
    uint64_t now;
    int count, paused;
    int turned, index;
    uint64_t next;
  } steps[] = {
      {100 * s, 3, 0, 0, 0, 108 * s},  // unset: starts the interval
      {107 * s, 3, 0, 0, 0, 108 * s},
      {108 * s, 3, 0, 1, 1, 116 * s},
      {116 * s, 3, 0, 1, 2, 124 * s},
      {124 * s, 3, 0, 1, 0, 132 * s},  // wraps
      {130 * s, 3, 1, 0, 0, 138 * s},  // paused or hovered: only the switch time moves
      {200 * s, 3, 0, 0, 0, 208 * s},  // far in the past: reset, not several turns
      {208 * s, 1, 0, 0, 0, 216 * s},  // one slide never turns
  };
  int32_t index = 0;
  uint64_t next = 0;
  for (const Step &k : steps) {
    EXPECT_EQ(homeCarouselStep(&index, k.count, k.paused, &next, 8, k.now), k.turned) << k.now / s;
    EXPECT_EQ(index, k.index) << k.now / s;
    EXPECT_EQ(next, k.next) << k.now / s;
  }
  next = 0;
  homeCarouselStep(&index, 3, 0, &next, 1, 0);  // below the range: 2 s
  EXPECT_EQ(next, 2 * s);
  next = 0;
  homeCarouselStep(&index, 3, 0, &next, 600, 0);  // above: 60 s
  EXPECT_EQ(next, 60 * s);
}

}  // namespace
