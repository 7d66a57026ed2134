// Browse page data: term search, hiding, sorts and paging.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "catalog_builder.h"
#include "pages/selaa.h"

namespace {

// Builds small catalogues in memory, changes the browse page's state by hand or through its calls,
// and compares the outcome with expected positions and counts. The result list holds positions in
// the catalogue, not game ids, and shows a change once selaaSync has rebuilt it, so the tests sync
// before they read it. Membership edits take another path: they wait in a request queue, which
// overrides what the catalogue says. This wrapper releases the state at the end of its scope, also
// when an ASSERT leaves the test early.
struct Selaa {
  SelaaState s{};
  ~Selaa() { selaaFree(&s); }
  std::vector<int> result() const { return std::vector<int>(s.result, s.result + s.resultCount); }
};

TEST(SelaaTermSearch, ListsInOrderPrefixBeforeContains) {
  CatalogBuilder b;
  b.game(1, "A");
  b.term(TERM_GENRES, "Seikkailu", {0});
  b.term(TERM_GENRES, "Toimintaseikkailu", {0});
  b.term(TERM_THEMES, "Seikkailijat", {0});
  b.term(TERM_DEVELOPERS, "Seikkailu Oy", {0});  // developers are never offered
  b.term(TERM_TAGS, "seikkailu", {0}, 0);        // no hub id
  b.term(TERM_LANGUAGES, "Seikkailukieli", {0});
  b.term(TERM_PUBLISHERS, "Seikkailu Julkaisu", {0});
  Catalog *c = b.live();
  TermHit hits[SELAA_TERM_HITS];
  ASSERT_EQ(selaaTermSearch(c, "seikk", hits), 4);
  // Columns are list, index in that list, and rank: 4 when the name begins with the text, 5 when
  // the text comes later. The publisher matches too but is not expected, just like the developer.
  int want[4][3] = {{TERM_GENRES, 0, 4}, {TERM_THEMES, 0, 4}, {TERM_LANGUAGES, 0, 4}, {TERM_GENRES, 1, 5}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(hits[i].list, want[i][0]) << i;
    EXPECT_EQ(hits[i].term, want[i][1]) << i;
    EXPECT_EQ(hits[i].rank, want[i][2]) << i;
  }
  EXPECT_EQ(selaaTermSearch(c, "", hits), 0);
  // The terms are still in memory here; the load state alone must stop the search.
  c->loadState = CATALOG_UNLOADED;
  EXPECT_EQ(selaaTermSearch(c, "seikk", hits), 0);
}

TEST(SelaaTermSearch, KeepsTheEightBest) {
  CatalogBuilder b;
  b.game(1, "A");
  for (int i = 0; i < 10; i++) b.term(TERM_TAGS, "xpeli" + std::to_string(i), {0});  // contains
  b.term(TERM_TAGS, "peli", {0});                                                   // prefix, last
  Catalog *c = b.live();
  TermHit hits[SELAA_TERM_HITS];
  ASSERT_EQ(selaaTermSearch(c, "PELI", hits), 8);
  EXPECT_EQ(hits[0].term, 10);
  // Ten weaker matches come before the prefix match at index 10, so a full hit list must still
  // give way to a better late one. Indexes 0 to 6 keep their order behind it, and 7 to 9 drop out.
  for (int i = 1; i < 8; i++) EXPECT_EQ(hits[i].term, i - 1);
}

// Games with the years and changed times of the sort cases; all in genre 0.
struct SortCatalog {
  CatalogBuilder b;
  SortCatalog() {
    b.game(7, "beta", 1995, 30);   // 0
    b.game(3, "Alfa", 0, 10);      // 1: no year
    b.game(5, "Beta", 1995, 20);   // 2: same title as 0 in another case
    b.game(9, "Gamma", 1990, 40);  // 3
    b.game(2, "Delta", 2001, 0);   // 4
    // Players flags are set on the builder's games before live() makes the catalogue from them.
    b.games[3].multiplayer = 1;
    b.games[4].singlePlayer = 1;
    b.games[1].singlePlayer = 1;
    b.term(TERM_GENRES, "Kaikki", {0, 1, 2, 3, 4}, 11);
    b.term(TERM_THEMES, "Kreikka", {3, 4}, 21);
  }
};

// Ties fall back to the name order: the two 1995 games stay 2, 0 in both year sorts, and the three
// undiscussed games end as 1, 2, 0. A game without a year comes last in both directions, so the
// newest-first order is not simply the oldest-first one reversed.
TEST(SelaaSort, Orders) {
  struct Case {
    int sort;
    std::vector<int> order;
  } cases[] = {
      {SELAA_SORT_NAME, {1, 2, 0, 4, 3}},
      {SELAA_SORT_YEAR_OLD, {3, 2, 0, 4, 1}},
      {SELAA_SORT_YEAR_NEW, {4, 2, 0, 3, 1}},
      {SELAA_SORT_CHANGED, {3, 0, 2, 1, 4}},
      {SELAA_SORT_DISCUSSED, {4, 3, 1, 2, 0}},
  };
  SortCatalog sc;
  Catalog *c = sc.b.live();
  ForumBoard *board = (ForumBoard *)calloc(1, sizeof(ForumBoard));
  board->state = 2;
  board->threads[board->count++] = {1, 2, 4, 0, 0, "", "", "", 0};  // game 2 (position 4): 3
  board->threads[board->count++] = {2, 9, 2, 0, 0, "", "", "", 0};  // game 9 (position 3): 1
  for (const Case &k : cases) {
    // A fresh state for each sort makes the first sync build the list, hence the expected 1.
    Selaa s;
    selaaOpenTerm(&s.s, TERM_GENRES, 0);
    s.s.sort = k.sort;
    ASSERT_EQ(selaaSync(&s.s, c, board, 0, 0), 1);
    EXPECT_EQ(s.result(), k.order) << k.sort;
  }
  free(board);
}

TEST(SelaaSync, PlayersFilterHidingAndTermGone) {
  SortCatalog sc;
  Catalog *c = sc.b.live();
  Selaa s;
  selaaOpenTerm(&s.s, TERM_GENRES, 0);
  s.s.players = SELAA_PLAYERS_SINGLE;
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.result(), (std::vector<int>{1, 4}));
  s.s.players = SELAA_PLAYERS_MULTI;
  // Writing the players field directly leaves no trace of a change, so the flag has to ask for the
  // rebuild.
  s.s.dirty = 1;
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.result(), (std::vector<int>{3}));
  EXPECT_EQ(selaaSync(&s.s, c, nullptr, 0, 0), 0);  // nothing changed

  // No dirty flag this time: the successful hide below is what makes the next sync rebuild, and
  // that picks up this filter too.
  s.s.players = SELAA_PLAYERS_ALL;
  s.s.page = 3;
  ASSERT_EQ(selaaHideAdd(&s.s, TERM_THEMES, 21, "Kreikka"), 1);
  EXPECT_EQ(s.s.page, 0);
  EXPECT_EQ(selaaHideAdd(&s.s, TERM_THEMES, 21, "Kreikka"), 0);  // already hidden
  // Hidden terms are told apart by hub id, so a term with id 0 cannot be hidden.
  EXPECT_EQ(selaaHideAdd(&s.s, TERM_THEMES, 0, "Ei id:tä"), 0);
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.result(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(s.s.hiddenGames, 2);
  ASSERT_EQ(selaaHideAdd(&s.s, TERM_GENRES, 11, "Kaikki"), 1);
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.s.resultCount, 0);
  // Games 3 and 4 are now hidden by both the theme and the genre but count once: 5, not 7.
  EXPECT_EQ(s.s.hiddenGames, 5);
  // Index -1 clears the whole hidden list instead of one entry.
  selaaHideRemove(&s.s, -1);
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.s.resultCount, 5);

  // A new catalogue: the term is found again by name at another index, or the page goes back.
  sc.b.terms[TERM_GENRES].insert(sc.b.terms[TERM_GENRES].begin(), sc.b.terms[TERM_THEMES][0]);
  c = sc.b.live();
  // The raised generation tells the sync that positions and term indexes may be stale. "Kaikki"
  // has moved from index 0 to 1 because a term was inserted before it.
  c->listGeneration++;
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.s.termIndex, 1);
  EXPECT_EQ(s.s.resultCount, 5);
  // The genre is still at index 1, but the stored name no longer matches any, so the page leaves
  // the term.
  strcpy(s.s.termName, "Poistunut");
  c->listGeneration++;
  selaaSync(&s.s, c, nullptr, 0, 0);
  EXPECT_EQ(s.s.mode, 0);
}

TEST(SelaaPaging, PerPageAndPageCount) {
  struct Case {
    int32_t count, columns;
    int member, paging;
    // With 25 games in 4 columns, a size of 10 becomes 12, giving 3 pages. Zero columns means no
    // rounding, a size of 0 counts as 1, and an empty list still has one page.
    int32_t size, perPage, pages;
  } cases[] = {
      {25, 4, 0, 1, 10, 12, 3},   // rounded up to whole rows
      {24, 4, 0, 1, 10, 12, 2},
      {25, 4, 0, 0, 10, 28, 1},   // no paging: everything on one page
      {900, 4, 1, 1, 10, 400, 3}, // member list: 400 whatever the preference
      {0, 0, 0, 1, 10, 10, 1},
      {5, 0, 0, 1, 0, 1, 5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(selaaPerPage(c.count, c.columns, c.member, c.paging, c.size), c.perPage) << c.count;
    EXPECT_EQ(selaaPageCount(c.count, c.columns, c.member, c.paging, c.size), c.pages) << c.count;
  }
}

}  // namespace

namespace {

TEST(SelaaLayout, ColumnsAndTileColours) {
  struct Case {
    float w;
    // The narrowest and widest rows pin the limits: 2 to 10 grid columns and 1 to 6 tile columns.
    int grid, tiles;
  } cases[] = {{120, 2, 1}, {400, 2, 1}, {500, 3, 2}, {1312, 8, 5}, {1600, 10, 6}, {2000, 10, 6}};
  for (const Case &c : cases) {
    EXPECT_EQ(selaaGridColumns(c.w), c.grid) << c.w;
    EXPECT_EQ(selaaTileColumns(c.w), c.tiles) << c.w;
  }
  float a[4], b[4], a2[4], b2[4];
  selaaTileColors("Strategia", a, b);
  selaaTileColors("Strategia", a2, b2);
  EXPECT_EQ(memcmp(a, a2, sizeof a), 0);
  float hiA = std::max({a[0], a[1], a[2]}), loA = std::min({a[0], a[1], a[2]});
  float hiB = std::max({b[0], b[1], b[2]}), loB = std::min({b[0], b[1], b[2]});
  // The name picks the hue only: the largest channel is the brightness and the smallest is fixed
  // by the saturation, 0.2475 here and 0.063 for the second colour.
  EXPECT_NEAR(hiA, 0.55f, 1e-5);
  EXPECT_NEAR(loA, 0.55f * 0.45f, 1e-5);
  EXPECT_NEAR(hiB, 0.18f, 1e-5);
  EXPECT_NEAR(loB, 0.18f * 0.35f, 1e-5);
  EXPECT_EQ(a[3], 1.0f);
  selaaTileColors("Seikkailu", a2, b2);
  EXPECT_NE(memcmp(a, a2, sizeof a), 0);
}

// The zeroed requests start with an empty queue and nothing in flight. Only the first genre has a
// hub id, and only the game at position 0 (id 7) belongs to it.
struct Edits {
  CatalogBuilder b;
  PageRequests *r = (PageRequests *)calloc(1, sizeof(PageRequests));
  Catalog *c;
  Edits() {
    b.game(7, "Member");
    b.game(8, "Other");
    b.term(TERM_GENRES, "Strategia", {0}, 11);
    b.term(TERM_GENRES, "Ilman id:t\xC3\xA4", {}, 0);
    c = b.live();
  }
  ~Edits() { free(r); }
};

TEST(SelaaMembers, ToggleWaitsAndKeepsTheGameTouched) {
  Edits e;
  int32_t touched[SELAA_TOUCHED_MAX];
  int32_t touchedCount = 0;
  EXPECT_EQ(selaaIsMember(e.r, e.c, 0, TERM_GENRES, 0), 1);
  EXPECT_EQ(selaaEditFind(e.r, 7, TERM_GENRES, 11), nullptr);
  ASSERT_EQ(selaaMemberToggle(e.r, e.c, 0, TERM_GENRES, 0, touched, &touchedCount), 1);  // "Poista"
  EXPECT_EQ(selaaIsMember(e.r, e.c, 0, TERM_GENRES, 0), 0);
  ASSERT_NE(selaaEditFind(e.r, 7, TERM_GENRES, 11), nullptr);  // "Tallennetaan" until answered
  ASSERT_EQ(touchedCount, 1);
  EXPECT_EQ(touched[0], 7);
  // The second toggle turns the waiting entry round instead of adding another, and game 7 is not
  // noted twice.
  ASSERT_EQ(selaaMemberToggle(e.r, e.c, 0, TERM_GENRES, 0, touched, &touchedCount), 1);  // back to add
  EXPECT_EQ(e.r->queueCount, 1);
  EXPECT_EQ(e.r->queue[0].add, 1);
  EXPECT_EQ(touchedCount, 1);
  // A change in flight decides while nothing waits.
  e.r->queueCount = 0;
  // Any non-null handle counts as a request in flight, so the struct's own address serves without
  // sending anything. It must be cleared again below, after which the leftover current change is
  // ignored.
  e.r->termsRequest = (HttpHandle *)e.r;
  e.r->current = {7, TERM_GENRES, 11, 0};
  EXPECT_EQ(selaaIsMember(e.r, e.c, 0, TERM_GENRES, 0), 0);
  e.r->termsRequest = nullptr;
  EXPECT_EQ(selaaIsMember(e.r, e.c, 0, TERM_GENRES, 0), 1);
  // A term without a hub id takes no changes; the 257th change is not queued.
  EXPECT_EQ(selaaMemberToggle(e.r, e.c, 1, TERM_GENRES, 1, touched, &touchedCount), 0);
  // Different game ids keep the entries from merging, so the queue really fills.
  for (int i = 0; i < 256; i++) ASSERT_EQ(resultsCategoryQueue(e.r, 1000 + i, TERM_GENRES, 11, 1), 1);
  // Reset so that the last check shows a refused toggle notes no game.
  touchedCount = 0;
  EXPECT_EQ(selaaMemberToggle(e.r, e.c, 1, TERM_GENRES, 0, touched, &touchedCount), 0);
  EXPECT_EQ(e.r->queueCount, 256);
  EXPECT_EQ(touchedCount, 0);
}

TEST(SelaaMembers, AddingATermToAGame) {
  Edits e;
  EXPECT_EQ(selaaTermAddToGame(e.r, e.c, 1, 0, TERM_GENRES, 0), 0);  // already in the term
  EXPECT_EQ(e.r->queueCount, 0);
  EXPECT_EQ(selaaTermAddToGame(e.r, e.c, 0, 1, TERM_GENRES, 0), 0);  // not an administrator
  EXPECT_EQ(selaaTermAddToGame(e.r, e.c, 1, 1, TERM_GENRES, 1), 0);  // no hub id
  EXPECT_EQ(e.r->queueCount, 0);
  ASSERT_EQ(selaaTermAddToGame(e.r, e.c, 1, 1, TERM_GENRES, 0), 1);
  ASSERT_EQ(selaaTermAddToGame(e.r, e.c, 1, 1, TERM_GENRES, 0), 1);  // the add waits already
  EXPECT_EQ(e.r->queueCount, 1);
  // A waiting removal becomes an add.
  ASSERT_EQ(resultsCategoryQueue(e.r, 7, TERM_GENRES, 11, 0), 1);
  // Game 7 is in the term by the catalogue, which gave 0 at the start, but the waiting removal
  // makes it a non-member, so the add is accepted and rewrites entry 1. Entry 0 is still game 8's
  // add.
  ASSERT_EQ(selaaTermAddToGame(e.r, e.c, 1, 0, TERM_GENRES, 0), 1);
  EXPECT_EQ(e.r->queueCount, 2);
  EXPECT_EQ(e.r->queue[1].add, 1);
}

}  // namespace
