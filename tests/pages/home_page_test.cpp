// The home and browse pages in the main window's frame on the software renderer, the launcher
// seeded with a catalogue by hand: the carousel's controls, the search box, row and tile clicks,
// the browse grid's sort menu, pager, term picker and chips, and Back to the grid.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "pages/cards.h"
#include "catalog_builder.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "page_fixture.h"
#include "pages/pages.h"
#include "testkit.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

constexpr float kW = 1440, kH = 900;

// Thirteen action games (one multiplayer, years 1990..2002 with one unknown), a theme of four
// and a tag of three of them; the day's pick and three slides on the front page.
struct HomeCatalog {
  CatalogBuilder b;
  std::vector<int32_t> action, space, rare, many;
  HomeCatalog() {
    const char *titles[13] = {"Aavikko", "Betoni", "Cobra", "Delta", "Eetteri", "Fossiili", "Gamma",
                              "Hiekka", "Ilves", "Jyrä", "Kaivos", "Laser", "Myrsky"};
    for (int i = 0; i < 13; i++) action.push_back(b.game(100 + i, titles[i], i == 4 ? 0 : 1990 + i, 1000 + i));
    b.games[2].multiplayer = 1;
    b.game(200, "Tunnelin pää", 1991);
    for (int i = 0; i < 40; i++) many.push_back(b.game(300 + i, "Massa " + std::to_string(i), 1980 + i));
    space = {0, 3, 6, 9};
    rare = {1, 2, 12};
    b.term(TERM_GENRES, "toiminta", action, 11);
    b.term(TERM_THEMES, "Avaruus", space, 21);
    b.term(TERM_THEMES, "Massa", many, 22);
    b.term(TERM_TAGS, "harvinainen", rare, 31);
    FrontPage &f = b.catalog.front;
    f.today.gameId = 103;
    f.today.shotCount = 0;
    f.slideCount = 3;
    f.slides[0].gameId = 103;  // the pick again: listed once
    f.slides[1].gameId = 100;
    f.slides[2].gameId = 105;
  }
};

struct HomePageFixture : ::testing::Test {
  UiHarness h;
  Launcher *l = &g_launcher;
  HomeCatalog cat;
  char oldDir[1024] = "";

  void SetUp() override {
    ASSERT_TRUE(pagesLauncherStart(l));
    ASSERT_TRUE(h.open((int)kW, (int)kH, "home page"));
    uiFontsRemove(h.ctx);  // an entry left by an earlier window at the same address
    std::string bin = binDir();
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(bin.c_str());  // the faces' font files resolve as beside the program
    h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
    l->main = h.ctx;
    contextShortcutsReplace(h.ctx, pagesShortcuts, PAGES_SHORTCUTS);
    contextSetShortcutHandler(h.ctx, uiShortcutCommand, l);
    pagesSignInDemo(l);
    l->catalog = *cat.b.live();
    l->prefs.values.slideSeconds = 8;
    frame();
    frame();
  }
  void TearDown() override {
    SetCurrentDirectoryA(oldDir);
    launcherClockSet(nullptr);
    uiFontsRemove(h.ctx);  // the faces belong to this window's renderer
    h.close();
    l->main = nullptr;
    pagesFree(l);
    memset(&l->catalog, 0, sizeof l->catalog);
  }
  bool frame(double ms = 20) {
    return h.frame([](Context *ctx) { mainWindowFrame(ctx); }, ms);
  }
  void move(float x, float y) {
    h.pointer(x, y, 0);
    frame();
    frame();
  }
  void click(float x, float y) {
    h.click(x, y, [&] { frame(); });
    frame();
  }
  void key(int k) {
    h.key(EVENT_KEY_DOWN, k, 0);
    frame();
    h.key(EVENT_KEY_UP, k, 0);
    frame();
  }
  void type(const char *text) {
    h.type(text);
    frame();
    frame();
  }
  PageState *p() { return pagesOf(l); }
  HomeRows *rows() { return &p()->home.rows; }
  SelaaState *selaa() { return &p()->selaa.state; }
  // The page's geometry at the top of its scroll area.
  float spacing() { return controlMetrics(h.ctx)->spacing[1]; }
  float contentW() { return homeContentWidth(kW); }
  float x0() { return homeContentLeft(0, kW); }
  float headerY() { return TOPBAR_HEIGHT + 2 * spacing(); }
  float carouselY() { return headerY() + 48 + spacing(); }
  float carouselH() {
    float w = contentW(), U = fminf(fmaxf(0.3f * w, 300), 420);
    return fminf(fmaxf(0.625f * (w - U), 280), 560);
  }
  void searchClick() { click(x0() + contentW() - 200, headerY() + 24); }
  void save(const char *name) { h.savePng(name); }
};

}  // namespace

TEST_F(HomePageFixture, CarouselLedByTheDaysPickWithArrowsDotsAndPause) {
  ASSERT_EQ(rows()->featuredCount, 3) << "the pick, then the slides not yet listed";
  EXPECT_EQ(rows()->featured[0].position, 3);
  EXPECT_EQ(rows()->pickPosition, 3);
  EXPECT_EQ(l->page.slideCount, 3);
  save("home-carousel.png");
  float y = carouselY(), H = carouselH(), w = contentW();
  struct Step {
    const char *what;
    float x, y;
    int slide;
  } steps[] = {
      {"next arrow", x0() + w + 32, y + H / 2, 1},
      {"next again", x0() + w + 32, y + H / 2, 2},
      {"next wraps", x0() + w + 32, y + H / 2, 0},
      {"prev wraps", x0() - 32, y + H / 2, 2},
      // Dots 30 (current) and 18 wide, 6 apart, centred: the first dot starts at (w - 78) / 2.
      {"first dot", x0() + (w - 78) / 2 + 5, y + H + 16, 0},
  };
  for (const Step &s : steps) {
    l->page.slideNextNs = 0;
    click(s.x, s.y);
    EXPECT_EQ(l->page.slideIndex, s.slide) << s.what;
    EXPECT_GT(l->page.slideNextNs, launcherNow()) << s.what << ": the switch time moves on";
  }
  // Pointer over the carousel pauses it; the pause button toggles and stores the flag.
  move(x0() + 100, y + 100);
  EXPECT_EQ(l->page.slidePausedByPointer, 1);
  click(x0() + w - 14, y + H + 18);
  EXPECT_EQ(l->home.carouselPaused, 1);
  EXPECT_EQ(l->page.slidePausedByUser, 1);
  EXPECT_EQ(l->page.slidePausedByPointer, 0);
  save("home-carousel-paused.png");
  click(x0() + w - 14, y + H + 18);
  EXPECT_EQ(l->home.carouselPaused, 0);
  // A click on the picture opens the slide's game on page 2, outside the library.
  click(x0() + 200, y + 200);
  EXPECT_EQ(l->page.currentPage, PAGE_LIBRARY);
  EXPECT_EQ(l->page.selectedGame, 3);
  EXPECT_EQ(p()->loneGame, 3);
}

TEST_F(HomePageFixture, OneSlideHasNoArrowsAndTheSearchBoxStopsTheTurn) {
  l->catalog.front.slideCount = 1;  // only the pick itself
  l->catalog.listGeneration++;
  frame();
  frame();
  ASSERT_EQ(rows()->featuredCount, 1);
  float y = carouselY(), H = carouselH();
  click(x0() + contentW() + 32, y + H / 2);
  EXPECT_EQ(l->page.slideIndex, 0);
  EXPECT_EQ(l->page.currentPage, PAGE_HOME);
  // With the search box focused, the background step leaves the carousel alone.
  l->catalog.front.slideCount = 3;
  l->catalog.listGeneration++;
  frame();
  searchClick();
  EXPECT_TRUE(contextFocusTest(h.ctx, &p()->home.search));
  l->page.slideNextNs = launcherNow() + 1;
  for (int i = 0; i < 5; i++) frame(3000);
  EXPECT_EQ(l->page.slideIndex, 0);
}

TEST_F(HomePageFixture, SearchHidesTheCarouselAndEnterOpensTheBestHit) {
  searchClick();
  type("kaiv");
  EXPECT_STREQ(rows()->searchText, "kaiv");
  ASSERT_EQ(rows()->hitCount, 1);
  EXPECT_EQ(l->page.slidePausedByPointer, 0);
  save("home-search.png");
  // Escape empties the box and keeps the focus; the carousel is back.
  key(KEY_ESCAPE);
  EXPECT_STREQ(rows()->searchText, "");
  EXPECT_EQ(rows()->hitCount, 0);
  EXPECT_TRUE(contextFocusTest(h.ctx, &p()->home.search));
  // Enter with no hits does nothing.
  type("zzz");
  key(KEY_ENTER);
  EXPECT_EQ(l->page.currentPage, PAGE_HOME);
  EXPECT_STREQ(rows()->searchText, "zzz");
  save("home-search-none.png");
  searchClick();
  key(KEY_ESCAPE);
  type("tunnel");
  ASSERT_EQ(rows()->hitCount, 1);
  key(KEY_ENTER);
  EXPECT_EQ(l->page.currentPage, PAGE_LIBRARY);
  EXPECT_EQ(l->page.selectedGame, 13);
  EXPECT_EQ(p()->loneGame, 13);
  EXPECT_STREQ(rows()->searchText, "") << "the text and the hits are emptied";
  EXPECT_EQ(rows()->hitCount, 0);
}

// Ctrl+F on a page scrolled past its search box: the box takes the focus and the typed text, and the
// search brings the page back to the top with its hits.
TEST_F(HomePageFixture, TheShortcutOnAScrolledPageTakesTheTypedText) {
  p()->home.scroll.offset = 700;
  frame();
  frame();
  ASSERT_GT(p()->home.scroll.offset, 0);
  h.key(EVENT_KEY_DOWN, 'f', MOD_CTRL);
  frame();
  h.key(EVENT_KEY_UP, 'f', MOD_CTRL);
  frame();
  EXPECT_TRUE(contextFocusTest(h.ctx, &p()->home.search));
  type("kaiv");
  EXPECT_STREQ(rows()->searchText, "kaiv");
  EXPECT_EQ(rows()->hitCount, 1);
  EXPECT_EQ(p()->home.scroll.offset, 0);
  save("home-search-after-scroll.png");
}

TEST_F(HomePageFixture, GenreRowBrowseButtonOpensTheGenresGrid) {
  // The tag rows follow the carousel; find the genre row and scroll it to the top.
  int genre = -1;
  for (int i = 0; i < rows()->rowCount; i++)
    if (rows()->rows[i].kind == HOME_ROW_GENRE) genre = i;
  ASSERT_GE(genre, 0);
  float w = contentW(), rowsTop = carouselY() + carouselH() + 72, y = rowsTop;
  for (int i = 0; i < genre; i++) y += homeRowHeight(homeCardWidth(w, homeRowColumns(w, rows()->rows[i].wide)));
  p()->home.scroll.offset = y - TOPBAR_HEIGHT;
  frame();
  frame();
  float top = TOPBAR_HEIGHT + (y - TOPBAR_HEIGHT - p()->home.scroll.offset);
  save("home-genre-row.png");
  click(x0() + w - 20, top + 24);
  EXPECT_EQ(l->page.currentPage, PAGE_BROWSE);
  EXPECT_EQ(selaa()->mode, 1);
  EXPECT_EQ(selaa()->termList, TERM_GENRES);
  EXPECT_EQ(selaa()->termIndex, 0);
  frame();
  EXPECT_EQ(selaa()->resultCount, 13);
}

// The browse grid of the genre at 1440 x 900: grid columns 9, filters and sort at y 64 + 2s + 106.
struct BrowseFixture : HomePageFixture {
  float rowY() { return headerY() + 106 + 18; }
  void openGenre() {
    navPageSet(h.ctx, l, PAGE_BROWSE);
    frame();
    frame();
    save("browse-overview.png");
    // The first tile of the first section (genres) starts 56 below its title.
    click(x0() + 40, headerY() + 56 + 40);
    frame();
  }
  std::vector<int32_t> resultIds() {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < selaa()->resultCount; i++) ids.push_back(l->catalog.live.records[selaa()->result[i]].id);
    return ids;
  }
};

TEST_F(BrowseFixture, TileSortMenuAndBackToTheGridAtItsScrollPosition) {
  openGenre();
  ASSERT_EQ(selaa()->mode, 1);
  ASSERT_EQ(selaa()->resultCount, 13);
  EXPECT_EQ(selaa()->columns, selaaGridColumns(contentW()));
  // The sort button sits at the right end of the filter row; its menu lists the five orders.
  click(x0() + contentW() - 40, rowY());
  save("browse-sort-menu.png");
  key(KEY_DOWN);
  key(KEY_DOWN);
  key(KEY_DOWN);
  key(KEY_ENTER);
  frame();
  EXPECT_EQ(selaa()->sort, SELAA_SORT_YEAR_NEW);
  std::vector<int32_t> ids = resultIds();
  ASSERT_EQ(ids.size(), 13u);
  EXPECT_EQ(ids.front(), 112) << "2002 first";
  EXPECT_EQ(ids.back(), 104) << "an unknown year last";
  save("browse-sorted.png");
  // The multiplayer filter keeps the one multiplayer game.
  click(x0() + 300, rowY());
  frame();
  EXPECT_EQ(selaa()->players, SELAA_PLAYERS_MULTI);
  EXPECT_EQ(resultIds(), std::vector<int32_t>({102}));
  click(x0() + 20, rowY());
  frame();
  // The forty-game theme scrolled down: a card opens the game; Back shows the grid at the same place.
  navOpenBrowse(l, TERM_THEMES, 1);
  frame();
  frame();
  ASSERT_EQ(selaa()->resultCount, 40);
  p()->selaa.scroll[1].offset = 120;
  frame();
  frame();
  click(x0() + 40, TOPBAR_HEIGHT + 300);
  ASSERT_EQ(l->page.currentPage, PAGE_LIBRARY);
  frame();
  ASSERT_TRUE(navStep(l, -1));
  frame();
  frame();
  EXPECT_EQ(l->page.currentPage, PAGE_BROWSE);
  EXPECT_EQ(selaa()->mode, 1);
  EXPECT_EQ(selaa()->termList, TERM_THEMES);
  EXPECT_EQ(selaa()->termIndex, 1);
  EXPECT_FLOAT_EQ(p()->selaa.scroll[1].offset, 120);
  EXPECT_EQ(selaa()->resultCount, 40);
  save("browse-back.png");
}

TEST_F(BrowseFixture, PagerMovesOnePageAtATime) {
  l->prefs.values.paging = 1;
  l->prefs.values.pageSize = 5;  // rounded up to a row
  openGenre();
  ASSERT_EQ(selaaPageCount(selaa()->resultCount, selaa()->columns, 0, 1, 5), 2);
  EXPECT_EQ(selaa()->page, 0);
  // The pager sits under the grid: one row of cards.
  int n = selaaGridColumns(contentW());
  float w = contentW(), cw = (w - (float)(n - 1) * 18) / (float)n, pitch = fontLinePitch(uiFace(h.ctx, UI_FACE_TINY));
  float gridTop = rowY() - 18 + 36 + 16, pagerY = gridTop + 8 + cw / 0.75f + 2 * pitch + 8 + 24;
  char text[32];
  snprintf(text, sizeof text, uiText(UI_PAGE_OF), 1, 2);
  float tw = fontTextWidth(uiFace(h.ctx, UI_FACE_SMALL), text), bx = x0() + (w - 80 - tw) / 2;
  save("browse-pager.png");
  click(bx + 40 + tw + 12 + 14, pagerY + 14);
  EXPECT_EQ(selaa()->page, 1);
  click(bx + 40 + tw + 12 + 14, pagerY + 14);
  EXPECT_EQ(selaa()->page, 1) << "no page after the last";
  click(bx + 14, pagerY + 14);
  EXPECT_EQ(selaa()->page, 0);
}

TEST_F(BrowseFixture, HidingATagShowsItsChipUntilShowAll) {
  openGenre();
  TermPicker *tp = &p()->picker;
  float boxX = tp->boxRect.x, boxY = tp->boxRect.y;
  ASSERT_GT(tp->boxRect.w, 159.0f) << "the box fits between the filters and the sort button";
  click(boxX + 20, boxY + 8);
  type("a");  // "toiminta", "Avaruus", "Massa" and "harvinainen" all contain it
  EXPECT_EQ(tp->open, 1);
  EXPECT_EQ(tp->selected, 0);
  ASSERT_EQ(tp->hitCount, 4);
  key(KEY_UP);
  EXPECT_EQ(tp->selected, 3) << "Up from the first wraps to the last";
  key(KEY_DOWN);
  EXPECT_EQ(tp->selected, 0);
  // A press outside the box and the list closes it; typing opens it again.
  click(x0() + 20, kH - 40);
  EXPECT_EQ(tp->open, 0);
  click(boxX + 20, boxY + 8);
  key(KEY_BACKSPACE);
  type("harv");
  ASSERT_EQ(tp->open, 1);
  save("browse-picker.png");
  key(KEY_ENTER);
  frame();
  ASSERT_EQ(selaa()->hiddenCount, 1);
  EXPECT_STREQ(selaa()->hidden[0].name, "harvinainen");
  EXPECT_EQ(selaa()->resultCount, 10);
  EXPECT_EQ(selaa()->hiddenGames, 3);
  EXPECT_STREQ(tp->text, "") << "the box is emptied and keeps the focus";
  EXPECT_TRUE(contextFocusTest(h.ctx, &tp->box));
  save("browse-hidden.png");
  // Choosing it again changes nothing but still empties the box.
  type("harv");
  key(KEY_ENTER);
  EXPECT_EQ(selaa()->hiddenCount, 1);
  EXPECT_STREQ(tp->text, "");
  // "Näytä kaikki" follows the chip on the chip line, 4 below the filter row.
  Font *f = uiFace(h.ctx, UI_FACE_SMALL);
  float chipW = fontTextWidth(f, "Harvinainen") + 16 + 20 + fontTextWidth(f, "tagi") + 4;
  float chipY = rowY() - 18 + 36 + 4;
  click(x0() + chipW + 4 + 10, chipY + 12);
  frame();
  EXPECT_EQ(selaa()->hiddenCount, 0);
  EXPECT_EQ(selaa()->resultCount, 13);
}

TEST_F(BrowseFixture, ChipCloseBoxRemovesOneTermAndAllHiddenSaysSo) {
  openGenre();
  SelaaState *s = selaa();
  ASSERT_TRUE(selaaHideAdd(s, TERM_TAGS, 31, "harvinainen"));
  ASSERT_TRUE(selaaHideAdd(s, TERM_GENRES, 11, "toiminta"));
  frame();
  frame();
  EXPECT_EQ(s->resultCount, 0);
  EXPECT_EQ(s->hiddenGames, 13) << "\"Kaikki pelit on piilotettu\"";
  save("browse-all-hidden.png");
  Font *f = uiFace(h.ctx, UI_FACE_SMALL);
  float chipW = fontTextWidth(f, "Harvinainen") + 16 + 20 + fontTextWidth(f, "tagi") + 4;
  click(x0() + chipW - 10, rowY() - 18 + 36 + 4 + 12);
  frame();
  ASSERT_EQ(s->hiddenCount, 1);
  EXPECT_STREQ(s->hidden[0].name, "toiminta");
}

TEST_F(BrowseFixture, PickerListOpensAboveTheBoxNearTheWindowBottom) {
  openGenre();
  TermPicker *tp = &p()->picker;
  struct Case {
    float y;
    bool above;
  } cases[] = {{200, false}, {kH - 60, true}};
  for (const Case &c : cases) {
    h.type("a");
    h.frame([&](Context *ctx) {
      contextFocusSet(ctx, &tp->box);
      termPickerStrip(ctx, l, tp, 1, 11, nullptr, kW - 300, c.y, 400);
    });
    h.frame([&](Context *ctx) { termPickerStrip(ctx, l, tp, 1, 11, nullptr, kW - 300, c.y, 400); });
    ASSERT_EQ(tp->open, 1) << c.y;
    EXPECT_EQ(tp->listRect.y < c.y, c.above) << c.y;
    EXPECT_FLOAT_EQ(tp->listRect.x + tp->listRect.w, kW) << "moved left to end at the window's edge";
    EXPECT_FLOAT_EQ(tp->listRect.h, 32.0f * (float)tp->hitCount);
    tp->text[0] = 0;
  }
}

// The card's button queues one job per game, reuses a failed one and starts nothing while one runs.
TEST_F(HomePageFixture, CardButtonQueuesOnceAndRetriesAFailedJob) {
  DownloadList *list = (DownloadList *)calloc(1, sizeof(DownloadList));
  l->downloads = list;
  Rect r = {100, 100, 200, 34};
  auto clickButton = [&] {
    int clicked = 0;
    h.pointer(150, 117, 0);
    h.frame([&](Context *ctx) { gameCardButton(ctx, l, 5, &r); });
    h.pointer(150, 117, 1);
    h.frame([&](Context *ctx) { gameCardButton(ctx, l, 5, &r); });
    h.pointer(150, 117, 0);
    h.frame([&](Context *ctx) { clicked = gameCardButton(ctx, l, 5, &r); });
    return clicked;
  };
  EXPECT_EQ(clickButton(), 1) << "\"Lataa\"";
  ASSERT_EQ(list->count, 1);
  InstallJob *job = installJobLast(list, 105);
  ASSERT_NE(job, nullptr);
  // The file list of a closed port may fail the plan at once; the record is what counts here.
  job->state = INSTALL_DOWNLOAD;
  EXPECT_EQ(clickButton(), 0) << "the progress button while the job runs";
  EXPECT_EQ(list->count, 1);
  job->state = INSTALL_FAILED;
  EXPECT_EQ(clickButton(), 1) << "\"Yritä uudelleen\"";
  EXPECT_EQ(list->count, 1) << "the failed record is reused";
  EXPECT_EQ(installJobLast(list, 105), job);
  job->state = INSTALL_DONE;
  EXPECT_EQ(clickButton(), 1) << "done but not in the library: a new job";
  EXPECT_EQ(list->count, 2);
  installJobsStop(list);
  free(list);
  l->downloads = nullptr;
}

// An administrator's member list: every game with its button; a removed member stays in "Mukana"
// (touched) with "Tallennetaan" until the hub answers; without the rights the list is switched off.
TEST_F(BrowseFixture, MemberListOfAnAdministrator) {
  l->account.administrator = 1;
  openGenre();
  SelaaState *s = selaa();
  auto caption = [&](const char *label) {
    char upper[128];
    utf8Upper(label, upper, sizeof upper);
    return fontTextWidthTracked(uiFace(h.ctx, UI_FACE_INITIAL), upper, 1.0f, 1.6f) + 32;
  };
  char edit[64];
  snprintf(edit, sizeof edit, uiText(UI_EDIT_TERM), "Toiminta");
  click(x0() + contentW() - caption(edit) / 2, headerY() + 50 + 18);
  frame();
  ASSERT_EQ(s->memberList, 1);
  EXPECT_EQ(s->resultCount, l->catalog.live.count) << "every catalogue game";
  save("browse-members.png");
  float memberRow = headerY() + 106 + 36 + 16 + 18;
  click(x0() + caption(uiText(UI_BROWSE_ALL)) + 8 + 20, memberRow);
  frame();
  ASSERT_EQ(s->memberFilter, 1);
  ASSERT_EQ(s->resultCount, 13);
  int n = selaaGridColumns(contentW());
  float cw = (contentW() - (float)(n - 1) * 18) / (float)n, gridTop = headerY() + 106 + 36 + 16 + 52;
  int32_t first = l->catalog.live.records[s->result[0]].id;
  // "Poista" on the first card; the change waits in the queue until the next frame sends it.
  float bx = x0() + cw / 2, by = gridTop + cw / 0.75f - 20;
  h.click(bx, by, [&] { frame(); });
  ASSERT_EQ(l->requests.queueCount, 1);
  EXPECT_EQ(l->requests.queue[0].gameId, first);
  EXPECT_EQ(l->requests.queue[0].add, 0);
  EXPECT_EQ(s->touchedCount, 1);
  EXPECT_EQ(s->touched[0], first);
  EXPECT_EQ(s->resultCount, 13) << "the removed game stays while touched";
  save("browse-members-saving.png");
  l->account.administrator = 0;
  frame();
  frame();
  EXPECT_EQ(s->memberList, 0);
  EXPECT_EQ(s->resultCount, 13);
}
