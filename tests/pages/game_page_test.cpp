// The game page on the software renderer with the launcher seeded directly: the sections it
// draws, its keys, the action row by install and library state, the facts table's links, and
// the texts and checks behind them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>

#include <string>
#include <vector>

#include "pages/cards.h"
#include "catalog_builder.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "pages/facts.h"
#include "pages/game_actions.h"
#include "pages/game_page.h"
#include "runner/game_start.h"
#include "runner/play.h"
#include "pages/selaa.h"
#include "pages/selaa_page.h"
#include "page_fixture.h"
#include "pages/pages.h"
#include "launcher/plat.h"
#include "testkit.h"
#include "ui/context_internal.h"
#include "ui/skin.h"
#include "skin_recorder.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {



// Fixture for tests that draw the whole page without a running program. A test fills the
// catalogue, picks a game with show(), runs frame() and then reads what was drawn from the skin
// recorder, by skin name and rectangle, or from pixels. Expected positions are worked out from the
// drawn hero and the theme's metrics, so a change of spacing in the theme does not break them.
struct GamePageTest : ::testing::Test {
  UiHarness h;
  // The launcher is global, so whatever a test leaves in it meets the next test. Tests that lend
  // it a local array or struct take the pointer back before that local goes away.
  Launcher *l = &g_launcher;
  CatalogBuilder cb;
  char oldDir[1024] = "";
  std::string data;
  // Positions in the catalogue and in its term lists, not ids; -1 until catalogue() has run.
  int action = -1, genre = -1, developer = -1;

  // The order matters: the theme and l->main need the context that h.open() creates, and the
  // library folder has to be set before a test stores entries. A failed ASSERT here leaves the
  // function early, so later steps may not have run when TearDown does.
  void SetUp() override {
    // The working directory belongs to the whole process, so the old one is kept and put back in
    // TearDown.
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());
    ASSERT_TRUE(pagesLauncherStart(l, "http://127.0.0.1:9/", "file_server = \"http://127.0.0.1:9/KVT/\"\n"));
    ASSERT_TRUE(h.open(1440, 900, "game page"));
    pagesVelvetTheme(h);
    l->main = h.ctx;
    data = testMakeDir("data");
    platMakeFolders((data + "/library").c_str());
    strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
    skinRecordStart();
    pagesSignInDemo(l);
  }
  // Undoes SetUp roughly backwards. The fonts go while the context is still open, and l->main is
  // cleared once the window is closed so that the global launcher does not keep a dead context.
  void TearDown() override {
    skinRecordStop();
    launcherClockSet(nullptr);
    filesFree(&l->pageFiles);
    uiFontsRemove(h.ctx);
    h.close();
    l->main = nullptr;
    libraryFree(&l->library);
    pagesFree(l);
    // Zeroed, not freed: the copy made in catalogue() shares its records with cb, which is
    // destroyed with the fixture.
    memset(&l->catalog, 0, sizeof l->catalog);
    SetCurrentDirectoryA(oldDir);
  }
  // Three games: a rich one, a plain one and one with required files.
  void catalogue() {
    // Ids 11, 12 and 13 land at positions 0, 1 and 2. Tests use ids for the library, the file list
    // and requests, and positions for the selection and the catalogue's records.
    action = cb.game(11, "Avaruuden Vartija", 1994);
    GameRecord &g = cb.games[action];
    // Two names in one comma-separated text, but just the second becomes a term below, so one name
    // can be a link and the other must stay plain.
    g.developers = cb.keep("Vieras Studio, Kuukaivos Oy");
    // Lower case on purpose: the term is spelled "Toiminta", so a link must match without case and
    // show the term's spelling. "Pulma" exists as a term but belongs to position 1.
    g.genres = cb.keep("toiminta, Pulma");
    g.platforms = cb.keep("DOS");
    g.status = cb.keep("Julkaistu");
    g.description = cb.keep("Ensimmäinen kappale kertoo pelistä.\n\nToinen kappale kertoo lisää.");
    g.shuffle = 0.3f;
    cb.game(12, "Pelkkä Peli", 0);
    // This game has no terms, which makes it the empty case for the categories section as well as
    // the one with required files.
    int req = cb.game(13, "Tarvitsee Tiedoston", 1990);
    cb.games[req].requiredCount = 2;
    cb.games[req].requiredFiles[0] = cb.keep("GAME.DAT");
    cb.games[req].requiredFiles[1] = cb.keep("MUSIC.DAT");
    genre = cb.term(TERM_GENRES, "Toiminta", {action});
    cb.term(TERM_GENRES, "Pulma", {1});  // not this game's
    developer = cb.term(TERM_DEVELOPERS, "Kuukaivos Oy", {action});
    // A copy of the catalogue's head that still points at cb's records. Writing to cb.games later
    // is seen by the page at once, while a term added later needs a new copy.
    l->catalog = *cb.live();
  }
  // As a page opens a game: selected, and the lone game of page 2 (shown outside the library).
  void show(int position) {
    l->page.currentPage = PAGE_LIBRARY;
    // A position of -1 clears the selection here and the lone game below.
    l->page.selectedGame = position;
    pagesOf(l)->loneGame = position;
  }
  bool frame(double ms = 20) {
    // The recording is emptied first, so count() and find() speak about the latest frame and not a
    // sum of several.
    skinCalls().clear();
    return h.frame([](Context *ctx) { mainWindowFrame(ctx); }, ms);
  }
  int count(const char *name) const {
    int n = 0;
    for (const SkinCall &c : skinCalls()) n += c.name == name;
    return n;
  }
  // Gives the first match in drawing order, or null when the last frame did not draw that skin.
  const SkinCall *find(const char *name) const {
    for (const SkinCall &c : skinCalls())
      if (c.name == name) return &c;
    return nullptr;
  }
  // Replaces the page's file list as if the server had answered for gameId. The id is set before
  // the reply is applied, since the list is tied to that game. files holds JSON objects joined by
  // commas, as archive() and gameFile() make them.
  void ready(int32_t gameId, const std::string &files, const std::string &dataJson = "{}") {
    filesFree(&l->pageFiles);
    l->pageFiles.gameId = gameId;
    std::string text = "{\"files\":[" + files + "],\"data\":" + dataJson + "}";
    ASSERT_TRUE(filesApplyReply(&l->pageFiles, text.data(), text.size()));
  }
  // Stores an entry with a folder, which is what makes a game count as installed;
  // libraryAddEntry() gives one without a folder, merely listed. The version stays empty, so a
  // test that needs one writes it afterwards.
  void install(int32_t id, const char *title) {
    LibraryEntry e = {};
    e.id = id;
    strCopy(e.title, title, sizeof e.title);
    std::string folder = data + "/games/" + std::to_string(id);
    platMakeFolders(folder.c_str());
    strCopy(e.folder, folder.c_str(), sizeof e.folder);
    ASSERT_TRUE(libraryStoreEntry(&l->library, &e));
  }
  void png(const char *name) { h.savePng(name); }
  // The pixels of a region, to compare two frames.
  std::vector<uint32_t> region(float x, float y, float w, float hgt) const {
    // Samples every second pixel both ways, so 500 by 80 gives 250 * 40 = 10000 values. Two
    // regions compare equal only when taken with the same size.
    std::vector<uint32_t> px;
    for (float yy = y; yy < y + hgt; yy += 2)
      for (float xx = x; xx < x + w; xx += 2) px.push_back(h.pixel(xx, yy));
    return px;
  }
  // A click at the centre of the last frame's hit that carries the label.
  bool click(const char *label) {
    // The search runs to the end, so of several hits with the same label the last one wins. The
    // match is exact, including case, and nothing is clicked when there is none.
    const HitRecord *found = nullptr;
    for (int i = 0; i < h.ctx->hitPrevCount; i++)
      if (!strcmp(h.ctx->hitsPrev[i].label, label)) found = &h.ctx->hitsPrev[i];
    if (!found) return false;
    float x = found->drawn.x + found->drawn.w / 2, y = found->drawn.y + found->drawn.h / 2;
    h.click(x, y, [&] { frame(); });
    return true;
  }
  // Base for the rows below the hero: the action row starts one spacing[1] further down. Gives 0
  // when no hero was drawn.
  float heroBottom() const {
    const SkinCall *hero = find("vq_hero");
    return hero ? hero->rect.y + hero->rect.h : 0;
  }
  // A click dx right of the action row's content edge (the hero's plus four paddings), mid-row, and
  // a frame after it.
  void clickActionRow(float dx) {
    // The row is 50 high, so 25 down is its middle. The hero must be in the last recorded frame,
    // because both coordinates come from it before the click runs new frames.
    float rowY = heroBottom() + controlMetrics(h.ctx)->spacing[1];
    float cx = find("vq_hero")->rect.x + 4 * controlMetrics(h.ctx)->padding[0];
    h.click(cx + dx, rowY + 25, [&] { frame(); });
    frame();
  }
};

// One downloadable archive as a JSON object. more is pasted in just before the closing brace, so
// it has to begin with a comma, as the blocked case's reason does.
std::string archive(const std::string &version, bool isDefault = false, const std::string &status = "ready",
                    const std::string &more = "") {
  return R"({"type":"file","role":"archive","name":"peli-)" + version + R"(.zip","version":")" + version +
         R"(","default":)" + (isDefault ? "true" : "false") + R"(,"url":"http://127.0.0.1:9/KVT/DOS/11/peli.zip","size":)" +
         "2411724" + R"(,"status":")" + status + R"(","ready_on":["windows"])" + more + "}";
}
// The program of a version. Tests pair it with an archive of the same version to make that version
// one the page can offer.
std::string gameFile(const std::string &version) {
  return R"({"type":"file","role":"game","name":"GAME.EXE","version":")" + version + R"(","platform":"dos"})";
}

}  // namespace

TEST_F(GamePageTest, WithoutSelectionTheEmptyLibraryTextShowsOnlyForALoadedCatalogue) {
  catalogue();
  show(-1);
  l->catalog.loadState = CATALOG_NONE;
  frame();
  frame();
  EXPECT_EQ(count("vq_hero"), 0);
  float x = pagesOf(l)->leftWidth;
  // The same area is taken before and after the load state changes. Nothing else differs between
  // the two, so a difference in pixels can only be the text.
  std::vector<uint32_t> before = region(x, TOPBAR_HEIGHT, 500, 80);
  l->catalog.loadState = CATALOG_LOADED;
  frame();
  EXPECT_EQ(count("vq_hero"), 0);
  EXPECT_NE(region(x, TOPBAR_HEIGHT, 500, 80), before) << "the text is drawn";
  png("game_page_empty.png");
  show(99);  // outside the catalogue
  frame();
  EXPECT_EQ(count("vq_hero"), 0);
}

TEST_F(GamePageTest, TheHeroAndItsSectionsFollowTheFileList) {
  catalogue();
  show(action);
  frame();
  frame();
  const SkinCall *hero = find("vq_hero");
  ASSERT_NE(hero, nullptr);
  PageState *p = pagesOf(l);
  // The hero begins where the left column ends, so the page fills the middle area.
  EXPECT_NEAR(hero->rect.x, p->leftWidth, 1);
  float W = hero->rect.w;
  EXPECT_FLOAT_EQ(hero->rect.h, gamePageHeroHeight(W));
  EXPECT_EQ(count("vq_glass"), 1) << "the facts panel";
  // Two columns: the panel stands at the right edge beside the description.
  const SkinCall *facts = find("vq_glass");
  // Beside the description the panel has a fixed width of 320; in the narrow layout its width
  // follows the content instead.
  EXPECT_NEAR(facts->rect.w, 320, 0.5);
  EXPECT_GT(facts->rect.x, hero->rect.x + W / 2);
  EXPECT_LT(facts->rect.y, heroBottom() + 200);
  // Without screenshots the picture's place takes the game's hue.
  ready(11, gameFile("1.0") + "," + archive("1.0", true));
  frame();
  std::vector<uint32_t> hue = region(hero->rect.x + 40, hero->rect.y + 20, 300, 60);
  // Changes the record the page already reads, so the next frame has the new hue without a new
  // catalogue copy.
  cb.games[action].shuffle = 0.8f;
  frame();
  EXPECT_NE(region(hero->rect.x + 40, hero->rect.y + 20, 300, 60), hue);
  png("game_page_hero.png");
}

TEST_F(GamePageTest, ANarrowPagePutsTheFactsUnderTheDescription) {
  catalogue();
  show(action);
  // Two side columns of 200 in a window 980 wide leave about 580 for the page. A description of
  // 420 beside a panel of 320 needs 740 before any gap, so the page has to stack them.
  pagesOf(l)->leftWidth = pagesOf(l)->leftWanted = 200;
  pagesOf(l)->rightWidth = pagesOf(l)->rightWanted = 200;
  // Replaces the window SetUp opened with a smaller one. Fonts are removed before the close as in
  // TearDown, and the theme and l->main are set again because both belong to the new context.
  uiFontsRemove(h.ctx);
  h.close();
  ASSERT_TRUE(h.open(980, 800, "game page narrow"));
  pagesVelvetTheme(h);
  l->main = h.ctx;
  frame();
  frame();
  const SkinCall *facts = find("vq_glass");
  const SkinCall *hero = find("vq_hero");
  ASSERT_TRUE(facts && hero);
  // The content width is the hero's without its side paddings; four of the six lie on the left, as
  // the x check below shows.
  float C = hero->rect.w - 6 * controlMetrics(h.ctx)->padding[0];
  // Makes sure the page really is too narrow for two columns; otherwise the checks below would be
  // measuring the wrong layout.
  ASSERT_LT(C, 420 + 6 * controlMetrics(h.ctx)->spacing[0] + 320);
  EXPECT_NEAR(facts->rect.x, hero->rect.x + 4 * controlMetrics(h.ctx)->padding[0], 1) << "at content x";
  // The stacked panel takes the content's width but stops growing at 520.
  EXPECT_NEAR(facts->rect.w, std::min(C, 520.0f), 0.5);
  EXPECT_GT(facts->rect.y, heroBottom() + 100) << "below the description";
  png("game_page_narrow.png");
}

TEST_F(GamePageTest, FactsListTheRowsWithAValueAndLinkTheGamesTerms) {
  catalogue();
  char year[16], players[64];
  FactRow rows[FACT_ROWS_MAX];
  const GameRecord *g = &l->catalog.live.records[action];
  int n = factsRows(g, year, players, rows);
  // Text ids in the order the rows appear. A row without a value is skipped, so the order holds
  // while the count varies by game.
  const int32_t labels[] = {12, 84, 13, 14, 15, 86};  // year, status, developers, platform, players, genres
  ASSERT_EQ(n, 6);
  for (int i = 0; i < n; i++) EXPECT_EQ(rows[i].label, labels[i]) << i;
  EXPECT_STREQ(rows[0].value, "1994");
  EXPECT_STREQ(rows[4].value, "1–2 pelaajaa");
  EXPECT_EQ(rows[2].list, TERM_DEVELOPERS);
  // The same buffers are filled again, so from here rows describes the plain game and no longer
  // the rich one.
  n = factsRows(&l->catalog.live.records[1], year, players, rows);
  EXPECT_EQ(n, 1) << "a year of 0 is left out; players always have a text";
  // A link needs three things at once: a valid list, a term in it whose name matches without case,
  // and the game among that term's games. Each row of the table below that expects -1 breaks one
  // of them, with the list numbers just outside the range at the end.
  const struct {
    int32_t list;
    const char *name;
    int32_t position;
    int expected;
  } links[] = {
      {TERM_DEVELOPERS, "Kuukaivos Oy", action, developer},
      {TERM_DEVELOPERS, "Vieras Studio", action, -1},  // not a term
      {TERM_GENRES, "TOIMINTA", action, genre},        // any case
      {TERM_GENRES, "Pulma", action, -1},              // a term, but not this game's
      {TERM_GENRES, "Toiminta", 1, -1},
      {TERM_THEMES, "Toiminta", action, -1},           // another list
      {-1, "Toiminta", action, -1},
      {TERM_LIST_COUNT, "Toiminta", action, -1},
  };
  for (const auto &c : links) EXPECT_EQ(factsTermLink(&l->catalog, c.list, c.name, c.position), c.expected) << c.name;
  EXPECT_EQ(gamePageFacts(h.ctx, l, action, rows, 0, 0, 0, 300, 0), 0) << "no rows, no height";
  // The page draws the term as the term spells it; a click opens the browse page.
  show(action);
  frame();
  frame();
  // The hit's label is compared exactly, so finding "Toiminta" proves the drawn text came from the
  // term and not from the game's own "toiminta".
  ASSERT_TRUE(click("Toiminta")) << "the lower-case genre links with the term's spelling";
  EXPECT_FALSE(click("Pulma")) << "no link";
  EXPECT_EQ(l->page.currentPage, PAGE_BROWSE);
  const SelaaState *browse = &pagesOf(l)->selaa.state;
  EXPECT_EQ(browse->mode, 1) << "the term's game list";
  // The browse page is told which term to show by list and index, the same index that cb.term()
  // gave back.
  EXPECT_EQ(browse->termList, TERM_GENRES);
  EXPECT_EQ(browse->termIndex, genre);
  EXPECT_EQ(browse->page, 0);
}

TEST_F(GamePageTest, CategoriesShowTheGamesTermsAndAChipQueuesItsRemoval) {
  catalogue();
  int theme = cb.term(TERM_THEMES, "avaruus", {action});
  cb.term(TERM_TAGS, "ilman tunnusta", {action}, 0);  // no hub id: no chip
  // The new terms are not in the copy catalogue() made, so it is taken again.
  l->catalog = *cb.live();
  l->account.administrator = 1;
  show(action);
  frame();
  frame();
  png("game_page_categories.png");
  // Measured alone at (0, 0): the title, a row of chips from 36, then the add box.
  float withChips = 0;
  // Drawing the section by itself at the origin turns its return value into a plain height and
  // lets the click below use fixed numbers instead of the page's layout.
  h.frame([&](Context *ctx) { withChips = gamePageCategories(ctx, l, &pagesOf(l)->picker, action, 0, 0, 300, 1); });
  // Height of the add box: one line of text with the textbox padding above and below.
  float line = fontLineHeight(contextFont(h.ctx)) + 2 * controlMetrics(h.ctx)->textbox_pad_y;
  // 36 for the title, 36 for one row of chips, then the box. The genre and the theme fit side by
  // side in 300; a second row would add to the height.
  EXPECT_NEAR(withChips, 36 + 36 + line, 0.5) << "one row of chips";
  // The first chip is the genre "Toiminta"; its close box is its last 20 units.
  float w = fontTextWidth(uiFace(h.ctx, UI_FACE_SMALL), "Toiminta") + 36;
  h.click(w - 10, 36 + 12,
          [&] { h.frame([&](Context *ctx) { gamePageCategories(ctx, l, &pagesOf(l)->picker, action, 0, 0, 300, 1); }); });
  // Waiting changes are found by game id, list and the term's hub id, not by positions.
  const CategoryChange *change = selaaEditFind(&l->requests, 11, TERM_GENRES, cb.terms[TERM_GENRES][genre].termId);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->add, 0) << "a removal waits";
  // The catalogue still lists the genre; membership is read with the waiting changes laid over it,
  // so the removal shows at once. The theme checked next proves that other terms are untouched.
  EXPECT_FALSE(selaaIsMember(&l->requests, &l->catalog, action, TERM_GENRES, genre));
  EXPECT_TRUE(selaaIsMember(&l->requests, &l->catalog, action, TERM_THEMES, theme));
  // A game without terms: the add box right under the title.
  float none = 0;
  h.frame([&](Context *ctx) { none = gamePageCategories(ctx, l, &pagesOf(l)->picker, 2, 0, 0, 300, 1); });
  EXPECT_NEAR(none, 36 + line, 0.5);
}

TEST_F(GamePageTest, AThreadOfAnotherGameClosesOnlyWhenOpenedFromTheGamePage) {
  catalogue();
  // threadGame is a game id and shown is a position: id 11 sits at position 0, so position 1 means
  // another game.
  const struct {
    int origin, threadGame, shown;
    int open;
  } cases[] = {
      {0, 11, action, 1},  // the shown game's thread stays open
      {0, 11, 1, 0},       // another game is shown: closed
      {1, 11, 1, 1},       // opened from the forum page: left alone
  };
  for (const auto &c : cases) {
    // Opened afresh for each case, because the frame of the case before may have closed it.
    l->forum.viewOpen = 1;
    l->forum.origin = c.origin;
    l->forum.gameId = c.threadGame;
    show(c.shown);
    frame();
    EXPECT_EQ(l->forum.viewOpen, c.open) << c.origin << " " << c.shown;
  }
  // The forum state is in the global launcher and TearDown does not reset it here, so the thread
  // is closed by hand.
  l->forum.viewOpen = 0;
}

TEST_F(GamePageTest, ActionRowFollowsInstallAndLibraryState) {
  catalogue();
  show(action);
  frame();
  frame();
  float rowY = heroBottom() + controlMetrics(h.ctx)->spacing[1];
  // Counts a skin only at the row's top edge and with the row's height of 50, because other parts
  // of the page may draw the same skins.
  auto rowSkins = [&](const char *name) {
    int n = 0;
    for (const SkinCall &c : skinCalls()) n += c.name == name && fabsf(c.rect.y - rowY) < 0.5f && c.rect.h == 50;
    return n;
  };
  // The highlighted "vq_play" skin marks the main step. For a game outside the library that is the
  // library button, while Lataa is a "vq_button"; once the game is listed all three are
  // "vq_button", and once installed Pelaa takes the highlight.
  struct Case {
    const char *name;
    bool inLibrary, installed;
    int play, button;  // "vq_play" and "vq_button" skins in the row
  } cases[] = {
      {"not in the library: Lataa, Lisää kirjastoon, gear", false, false, 1, 2},
      {"listed only: Lataa, Poista kirjastosta, gear", true, false, 0, 3},
      {"installed: Pelaa, gear, no library button", true, true, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty library, so an entry left by the case before cannot change
    // the row.
    libraryFree(&l->library);
    if (c.installed) {
      install(11, "Avaruuden Vartija");
    } else if (c.inLibrary) {
      ASSERT_TRUE(libraryAddEntry(&l->library, 11, "Avaruuden Vartija"));
    }
    frame();
    EXPECT_EQ(rowSkins("vq_play"), c.play);
    EXPECT_EQ(rowSkins("vq_button"), c.button);
  }
  // A multiplayer game that is installed also offers Online.
  cb.games[action].multiplayer = 1;
  frame();
  EXPECT_EQ(rowSkins("vq_button"), 2);
  // A listed game whose only source is blocked: no download, the reason and the report button.
  libraryFree(&l->library);
  ready(11, gameFile("1.0") + "," + archive("1.0", true, "blocked", R"(,"reason":"Lisenssi puuttuu")"));
  // A blocked archive is not counted as a version to install, which is what switches the row to
  // the reason and the report button.
  ASSERT_EQ(l->pageFiles.versionCount, 0);
  frame();
  EXPECT_EQ(rowSkins("vq_button"), 3) << "the disabled card button, the gear and the report";
  png("game_page_blocked.png");
}

// "Online" of an installed multiplayer game starts the shared game only with the firewall flag
// set; while it is clear the firewall band shows under the row instead, and the press starts it
// once the rule is added (the flag set), only once.
TEST_F(GamePageTest, OnlineWaitsForTheFirewallRule) {
  catalogue();
  cb.games[action].multiplayer = 1;
  show(action);
  install(11, "Avaruuden Vartija");
  // Zeroed and then marked as having a setup program running. A start that reaches the play code
  // therefore ends in a known status text, and no program is launched; an empty status means no
  // start was tried.
  PlayState *play = (PlayState *)calloc(1, sizeof(PlayState));
  play->hookActive = 1;  // a start that gets this far stops at once and says so
  l->play = play;
  struct Case { int open; const char *status; };
  // With the flag clear, the press must leave the status empty; with it set, the same press must
  // bring the start's message.
  const Case cases[] = {{0, ""}, {1, "Pelin käynnistys epäonnistui: a setup program is running"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.open);
    // Clears the notice and any press held from the case before, so the second case cannot start
    // the game on the first one's behalf.
    memset(&l->firewall, 0, sizeof l->firewall);
    l->firewall.open = c.open;
    l->status[0] = 0;
    frame();
    frame();
    float rowY = heroBottom() + controlMetrics(h.ctx)->spacing[1];
    // Online is recognised by its width of 180 in the action row.
    const SkinCall *online = nullptr;
    for (const SkinCall &s : skinCalls())
      if (s.name == "vq_button" && s.rect.w == 180 && fabsf(s.rect.y - rowY) < 0.5f) online = &s;
    ASSERT_TRUE(online);
    // The centre of a 180 by 50 button. It is copied out before the click, because the click runs
    // frames and each of them empties the recording that online points into.
    float x = online->rect.x + 90, y = online->rect.y + 25;
    h.click(x, y, [&] { frame(); });
    h.pointerAway();
    frame();
    EXPECT_STREQ(l->status, c.status);
    EXPECT_EQ(l->firewall.notice[FIREWALL_SITE_ONLINE], !c.open);
    // The band comes after the 50 high row and two gaps, and is 64 high.
    float bandY = rowY + 50 + 2 * controlMetrics(h.ctx)->spacing[1];
    int bands = 0;
    for (const SkinCall &s : skinCalls()) bands += s.name == "vq_glass" && fabsf(s.rect.y - bandY) < 0.5f && s.rect.h == 64;
    EXPECT_EQ(bands, !c.open) << "the band under the row";
    if (!c.open) png("game_page_firewall.png");
    // Emptied first, so a message after the next frame can only come from the held press.
    l->status[0] = 0;
    l->firewall.open = 1;  // the rule is added
    frame();
    // With the flag set from the beginning the press was used up at once and nothing is held, so
    // no second start may follow. In the other case this frame is the first one that may start the
    // game.
    EXPECT_STREQ(l->status, c.open ? "" : "Pelin käynnistys epäonnistui: a setup program is running")
        << "the held press starts the shared game";
    l->status[0] = 0;
    frame();
    EXPECT_STREQ(l->status, "") << "once";
  }
  l->play = nullptr;
  free(play);
}

TEST_F(GamePageTest, TwoListedVersionsMakeASplitButtonThatInstallsTheChosenOne) {
  catalogue();
  show(action);
  ready(11, gameFile("1.0") + "," + gameFile("1.1") + "," + archive("1.0") + "," + archive("1.1", true));
  ASSERT_EQ(l->pageFiles.versionCount, 2);
  frame();
  frame();
  const GameRecord *g = &l->catalog.live.records[action];
  EXPECT_STREQ(gameVersionName(l, g, nullptr), "1.1") << "the default";
  // The choice is stored by game id and not in the launcher, so it can outlast this test.
  gameVersionChoose(11, "1.0");
  EXPECT_STREQ(gameVersionName(l, g, nullptr), "1.0");
  gameVersionChoose(11, "9.9");
  EXPECT_STREQ(gameVersionName(l, g, nullptr), "1.1") << "an unlisted name goes back to the default";
  // The menu segment opens the version menu; its first row chooses 1.0 for the main segment.
  float rowY = heroBottom() + controlMetrics(h.ctx)->spacing[1];
  // 235 is past the 210 of a plain card button but inside the 260 of a split button, which puts it
  // on the menu segment.
  clickActionRow(235);
  png("game_page_versions.png");
  // One step down from a freshly opened menu reaches its first row, and Enter takes it.
  h.press(KEY_DOWN);
  frame();
  h.press(KEY_ENTER);
  frame();
  EXPECT_STREQ(gameVersionName(l, g, nullptr), "1.0") << "chosen from the menu";
  EXPECT_STREQ(l->pageFiles.versions[0], "1.0");
  // One listed version: the card's button, 210 wide.
  ready(11, gameFile("1.0") + "," + archive("1.0", true));
  frame();
  bool card = false;
  for (const SkinCall &c : skinCalls()) card |= c.name == "vq_button" && fabsf(c.rect.y - rowY) < 0.5f && c.rect.w == 210;
  EXPECT_TRUE(card);
}

TEST_F(GamePageTest, AnInstalledGamesStartMenuLeavesOutFirstRunProgramsThatRan) {
  catalogue();
  show(action);
  install(11, "Avaruuden Vartija");
  const std::string config =
      R"({"type":"file","role":"configurator","name":"SETUP.EXE","version":"1.0","label":"Asetukset","phase":"first_run"})";
  ready(11, gameFile("1.0") + "," + archive("1.0", true) + "," + config);
  // The entry's version has to name one of the list's versions for the files of that version to
  // apply. sizeof does not evaluate its operand, so the second libraryFind() is never called.
  strCopy(libraryFind(&l->library, 11)->version, "1.0", sizeof libraryFind(&l->library, 11)->version);
  frame();
  frame();
  float rowY = heroBottom() + controlMetrics(h.ctx)->spacing[1];
  // A start without choices is one "vq_play" skin 210 wide in the row; with a menu segment no skin
  // of that width and name is found there.
  auto cardButton = [&]() {
    for (const SkinCall &c : skinCalls())
      if (c.name == "vq_play" && fabsf(c.rect.y - rowY) < 0.5f && c.rect.w == 210) return true;
    return false;
  };
  EXPECT_FALSE(cardButton()) << "a split button for the start menu";
  // The menu segment lists the configurator; choosing it starts the entry.
  clickActionRow(235);
  png("game_page_start_menu.png");
  h.press(KEY_ESCAPE);
  frame();
  // Once it ran, the card's button comes back.
  strCopy(libraryFind(&l->library, 11)->firstRun, "readme.txt\nsetup.exe", sizeof libraryFind(&l->library, 11)->firstRun);
  frame();
  EXPECT_TRUE(cardButton());
}

TEST_F(GamePageTest, TheGearOfAnInstalledGameOffersItsSetupPrograms) {
  catalogue();
  show(action);
  install(11, "Avaruuden Vartija");
  std::string folder = libraryFind(&l->library, 11)->folder;
  // Five programs of which two belong in the gear menu: the game itself, the uninstaller and the
  // sound setup are left out. The subfolders show that the search goes below the game's folder and
  // keeps the relative path.
  for (const char *name : {"GAME.EXE", "SETUP.EXE", "UNINST.EXE", "sound/SETSOUND.EXE", "tools/CONFIG.BAT"}) {
    std::string path = folder + "/" + name;
    platMakeFolders(path.substr(0, path.rfind('/')).c_str());
    testWriteText(path, "MZ");
  }
  frame();
  frame();
  // Past the 210 wide card button and the gap of two spacings, then 25 into the gear.
  clickActionRow(210 + 2 * controlMetrics(h.ctx)->spacing[0] + 25);  // the gear
  png("game_page_gear.png");
  const GameActions *a = &pagesOf(l)->game.actions;
  ASSERT_EQ(a->gearCount, 2) << "without a ready list: the folder's setup programs";
  EXPECT_STREQ(a->gearLines[0], "SETUP.EXE");
  EXPECT_STREQ(a->gearLabels[0], "Käynnistä SETUP.EXE");
  EXPECT_STREQ(a->gearLines[1], "tools/CONFIG.BAT");
  // Closes the menu, so no open popup is left behind.
  h.press(KEY_ESCAPE);
  frame();
}

TEST_F(GamePageTest, KeysStepThroughTheLibraryListAndEnterNeedsASelection) {
  catalogue();
  // Positions in the order the list shows them, so stepping follows this array and not the
  // catalogue: from 0, right leads to 1 and left to 2.
  int32_t order[3] = {2, 0, 1};
  // The array is on the stack and the launcher is global, so the pointer is taken back at the end
  // of the test.
  l->page.titleOrder = order;
  l->page.titleOrderCount = 3;
  struct Case {
    int from;
    int key;
    int arrows;
    int to;
  } cases[] = {
      {1, KEY_RIGHT, 1, 1},  // the last has no next
      {-1, KEY_RIGHT, 1, 2}, // from outside the list: the first
      {2, KEY_LEFT, 1, 2},   // the first has no previous
      {0, KEY_LEFT, 1, 2},
      {0, KEY_RIGHT, 1, 1},
      {0, KEY_RIGHT, 0, 0},  // arrows off
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " key " << c.key);
    l->page.selectedGame = c.from;
    h.press(c.key);
    // Only the key handling runs, without drawing the page, so the selection can change through
    // this call alone.
    h.frame([&](Context *ctx) { gamePageKeys(ctx, l, c.arrows); });
    EXPECT_EQ(l->page.selectedGame, c.to);
  }
  // Enter without a selection must do nothing; the status would carry a message if a start had
  // been tried and failed.
  l->page.selectedGame = -1;
  h.press(KEY_ENTER);
  h.frame([&](Context *ctx) { gamePageKeys(ctx, l, 1); });
  EXPECT_EQ(l->page.selectedGame, -1);
  EXPECT_EQ(l->status[0], 0) << "no start was tried";
  l->page.titleOrder = nullptr;
  l->page.titleOrderCount = 0;
}

TEST_F(GamePageTest, AddingToTheLibraryListsTheGameAsNotDownloaded) {
  catalogue();
  const GameRecord *g = &l->catalog.live.records[action];
  ASSERT_TRUE(gameActionsLibraryAdd(l, g));
  EXPECT_STREQ(l->status, "Lisätty kirjastoon: Avaruuden Vartija");
  LibraryEntry *e = libraryFind(&l->library, 11);
  ASSERT_NE(e, nullptr);
  // The empty folder is what separates a listed game from an installed one.
  EXPECT_EQ(e->folder[0], 0);
  // The entry is written to disk as well, under the game's id.
  EXPECT_TRUE(testFileExists(data + "/library/11.toml"));
  // Room for the order that libraryTitleOrder() fills in. With 1 it keeps installed games, with 0
  // it takes the listed ones too.
  int32_t order[8];
  l->page.titleOrder = order;
  l->page.titleOrderCount = 0;
  l->page.titleOrderCapacity = 8;
  libraryTitleOrder(l, 1);
  EXPECT_EQ(l->page.titleOrderCount, 0) << "not among the installed";
  libraryTitleOrder(l, 0);
  ASSERT_EQ(l->page.titleOrderCount, 1);
  EXPECT_EQ(order[0], action);
  l->page.titleOrder = nullptr;
  l->page.titleOrderCount = l->page.titleOrderCapacity = 0;
  // Removing: only an entry without a folder.
  ASSERT_TRUE(gameActionsLibraryRemove(l, g));
  EXPECT_STREQ(l->status, "Poistettu kirjastosta: Avaruuden Vartija");
  EXPECT_EQ(libraryFind(&l->library, 11), nullptr);
  // The same removal must now be refused, because this entry has a folder; the entry has to
  // survive the refusal.
  install(11, "Avaruuden Vartija");
  EXPECT_FALSE(gameActionsLibraryRemove(l, g));
  EXPECT_STREQ(l->status, "Kirjastosta poistaminen epäonnistui: Avaruuden Vartija");
  EXPECT_NE(libraryFind(&l->library, 11), nullptr);
  // A library folder that cannot be written refuses the add.
  libraryFree(&l->library);
  // The characters : and ? cannot be part of a Windows folder name, so nothing can be written
  // there and the add has to report failure.
  strCopy(l->library.dataDir, (data + "/missing/:?").c_str(), sizeof l->library.dataDir);
  EXPECT_FALSE(gameActionsLibraryAdd(l, g));
  EXPECT_STREQ(l->status, "Kirjastoon lisääminen epäonnistui: Avaruuden Vartija");
}

TEST_F(GamePageTest, RemovingThroughTheRowLeavesTheRestOfTheFrameOnTheGamesOwnState) {
  catalogue();
  ready(11, gameFile("1.0") + "," + gameFile("1.1") + "," + archive("1.0") + "," + archive("1.1", true));
  // Listed without a folder, so the row offers the removal button. It must be stored before game
  // 12 for the entries to stand in the order this test needs.
  ASSERT_TRUE(libraryAddEntry(&l->library, 11, "Avaruuden Vartija"));
  install(12, "Pelkkä Peli");  // after the removal it moves into the removed entry's place
  // A version that game 11 does not have. If the row went on reading the old entry's place after
  // the removal, this text would turn up in the size query.
  strCopy(libraryFind(&l->library, 12)->version, "9.9", sizeof(LibraryEntry::version));
  // Lends the launcher a local list and takes it back in the destructor, which also runs when an
  // ASSERT leaves the test early.
  struct Downloads {  // the size line's query lives in the download list
    Launcher *l;
    DownloadList list = {};
    explicit Downloads(Launcher *owner) : l(owner) { l->downloads = &list; }
    ~Downloads() { l->downloads = nullptr; }
  } downloads(l);
  show(action);
  frame();
  frame();
  std::string own = gameVersionName(l, &l->catalog.live.records[action], nullptr);
  // Either version will do, since a version chosen for this game in an earlier test may still be
  // remembered. What matters is that it is the same before and after the click.
  ASSERT_TRUE(own == "1.0" || own == "1.1") << own;
  EXPECT_EQ(l->downloads->sizeQuery.version, own);
  // The rest of the row that frame (the download size line) asks for this game's version, not for
  // the version of the entry that took the removed one's place.
  clickActionRow(260 + 2 * controlMetrics(h.ctx)->spacing[0] + 40);  // past the split button
  EXPECT_EQ(libraryFind(&l->library, 11), nullptr);
  EXPECT_EQ(l->downloads->sizeQuery.gameId, 11);
  EXPECT_EQ(l->downloads->sizeQuery.version, own);
}

TEST_F(GamePageTest, RequiredFilesMatchWithoutCaseAndAreCheckedOnceASecond) {
  catalogue();
  // Position 2 is the game that requires GAME.DAT and MUSIC.DAT.
  const GameRecord *g = &l->catalog.live.records[2];
  std::string folder = data + "/games/13";
  platMakeFolders(folder.c_str());
  testWriteText(folder + "/game.dat", "x");
  GameActions a = {};
  // One second in nanoseconds. The time is passed in, so the test moves it forward without
  // waiting.
  const uint64_t s = 1000000000ull;
  // The result is the number of files missing. "game.dat" on disk satisfies GAME.DAT, which leaves
  // one.
  EXPECT_EQ(gameActionsRequired(&a, g, folder.c_str(), 10 * s), 1);
  EXPECT_STREQ(a.missing, "MUSIC.DAT");
  testWriteText(folder + "/Music.Dat", "x");
  EXPECT_EQ(gameActionsRequired(&a, g, folder.c_str(), 10 * s + s / 2), 1) << "not again within a second";
  // A full second after the check at 10 is enough for the next one, and it finds the new file.
  EXPECT_EQ(gameActionsRequired(&a, g, folder.c_str(), 11 * s), 0);
  EXPECT_STREQ(a.missing, "");
  remove((folder + "/Music.Dat").c_str());
  EXPECT_EQ(gameActionsRequired(&a, g, folder.c_str(), 20 * s), 0) << "a complete list is not checked again";
  const GameRecord *other = &l->catalog.live.records[0];
  // This game requires nothing, and asking about it replaces the result kept in a, so the next
  // question about the first game looks at the folder again and finds the removed file missing.
  EXPECT_EQ(gameActionsRequired(&a, other, folder.c_str(), 21 * s), 0);
  EXPECT_EQ(gameActionsRequired(&a, g, folder.c_str(), 22 * s), 1) << "checked again after another game";
}

// Play time is rounded up to whole minutes before it is split into hours: 61 seconds give 2 min,
// and 3541 give 60 minutes, shown as "1 t 00 min". Anything from 1 to 59 seconds has its own text,
// and zero and below read as no time.
TEST(GamePageTexts, PlayTimeLastPlayedAndSizes) {
  const struct {
    int64_t seconds;
    const char *text;
  } times[] = {{0, "0 tuntia"},       {-5, "0 tuntia"},       {1, "alle minuutti"},  {59, "alle minuutti"},
               {60, "1 min"},         {61, "2 min"},          {3540, "59 min"},      {3541, "1 t 00 min"},
               {3600, "1 t 00 min"},  {3601, "1 t 01 min"},   {7199, "2 t 00 min"},  {90000, "25 t 00 min"}};
  for (const auto &t : times) {
    char out[48];
    gameActionsPlayTime(t.seconds, out, sizeof out);
    EXPECT_STREQ(out, t.text) << t.seconds;
  }
  // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and reads "1024
  // KB". Decimals begin at MB: 2411724 / 1048576 is 2.3.
  const struct {
    uint64_t bytes;
    const char *text;
  } sizes[] = {{0, "0 B"},           {1023, "1023 B"},         {1024, "1 KB"},       {1048575, "1024 KB"},
               {1048576, "1.0 MB"},  {2411724, "2.3 MB"},      {1073741824ull, "1.0 GB"}};
  for (const auto &s : sizes) {
    char out[32];
    gameActionsSizeText(s.bytes, out, sizeof out);
    EXPECT_STREQ(out, s.text) << s.bytes;
  }
  // The value shows dots while the query is for another game or still in state 1. In state 2 a
  // size of 0 counts as unknown.
  InstallSizeQuery q = {};
  char out[48];
  gameActionsSizeValue(&q, 5, out, sizeof out);
  EXPECT_STREQ(out, "…") << "another game's query";
  q.gameId = 5;
  q.state = 1;
  gameActionsSizeValue(&q, 5, out, sizeof out);
  EXPECT_STREQ(out, "…");
  q.state = 2;
  gameActionsSizeValue(&q, 5, out, sizeof out);
  EXPECT_STREQ(out, "Ei tiedossa") << "size 0";
  q.size = 5 << 20;
  gameActionsSizeValue(&q, 5, out, sizeof out);
  EXPECT_STREQ(out, "5.0 MB");
  // The size of 5 MB is still in the query here, so the text proves that state 3 wins over a size
  // left behind.
  q.state = 3;
  gameActionsSizeValue(&q, 5, out, sizeof out);
  EXPECT_STREQ(out, "Ei tiedossa");

  HomeState home = {};
  gameActionsLastPlayed(&home, 7, out, sizeof out);
  EXPECT_STREQ(out, "Ei koskaan");
  // The game has a record but its start time is 0, which must read the same as having no record.
  home.plays[home.playCount++] = {7, 1, 0, 50};
  gameActionsLastPlayed(&home, 7, out, sizeof out);
  EXPECT_STREQ(out, "Ei koskaan") << "no time";
  // One reading of the clock feeds both the record and the expected text, so midnight between the
  // two cannot make them differ. The date is the local one, as the player would see it.
  time_t now = time(nullptr);
  home.plays[0].lastStart = (int64_t)now;
  struct tm local;
  localtime_s(&local, &now);
  char today[16];
  strftime(today, sizeof today, "%d.%m.%Y", &local);
  gameActionsLastPlayed(&home, 7, out, sizeof out);
  EXPECT_STREQ(out, today);
}

// A single line break stays inside its paragraph. Two or more separate paragraphs, and breaks at
// the start or end produce no empty ones.
TEST(GamePageTexts, ParagraphsSplitAtDoubleLineBreaks) {
  const struct {
    const char *text;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"", {}},
      {"yksi", {"yksi"}},
      {"yksi\nrivi", {"yksi\nrivi"}},
      {"yksi\n\nkaksi", {"yksi", "kaksi"}},
      {"\n\n\nyksi\n\n\n\nkaksi\n", {"yksi", "kaksi"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> got;
    // The callback gets a start and a length into the text, not a terminated string, so the length
    // must be used. It cannot capture anything, hence the list goes through the user pointer.
    int n = gamePageParagraphs(
        c.text, [](const char *t, int len, void *u) { ((std::vector<std::string> *)u)->push_back(std::string(t, len)); },
        &got);
    EXPECT_EQ(got, c.paragraphs) << c.text;
    EXPECT_EQ(n, (int)c.paragraphs.size());
  }
}

TEST(GamePageTexts, HeroHeightHueAndFade) {
  // Two fifths of the width, held between 280 and 520: 500 would give 200 and is raised, 1000
  // gives 400, 2000 would give 800 and is cut.
  EXPECT_FLOAT_EQ(gamePageHeroHeight(500), 280);
  EXPECT_FLOAT_EQ(gamePageHeroHeight(1000), 400);
  EXPECT_FLOAT_EQ(gamePageHeroHeight(2000), 520);
  Color top, bottom;
  // The strongest channel of the top colour is 0.6 and the weakest 0.33. The bottom is darker and
  // fully transparent, so the gradient runs out into what lies behind it.
  gamePageHueColors(0, &top, &bottom);  // red
  EXPECT_NEAR(top.r, 0.6f, 1e-5);
  EXPECT_NEAR(top.g, 0.33f, 1e-5);
  EXPECT_NEAR(top.b, 0.33f, 1e-5);
  EXPECT_EQ(top.a, 1);
  EXPECT_NEAR(bottom.r, 0.2f, 1e-5);
  EXPECT_EQ(bottom.a, 0);
  gamePageHueColors(0.5f, &top, &bottom);  // cyan
  EXPECT_NEAR(top.r, 0.33f, 1e-5);
  EXPECT_NEAR(top.g, 0.6f, 1e-5);
  EXPECT_NEAR(top.b, 0.6f, 1e-5);
  // With t taken at a strip's middle, the end strips have t = 1 - 0.5 / 48 = 0.9896 and 1 - 47.5 /
  // 48 = 0.0104. Both miss the allowed 0.01, so a straight use of t as alpha would fail at the
  // ends.
  EXPECT_NEAR(gamePageFadeAlpha(0), 1.0f, 0.01f);
  EXPECT_NEAR(gamePageFadeAlpha(47), 0.0f, 0.01f);
  EXPECT_NEAR(gamePageFadeAlpha(24), 0.4896f, 0.01f) << "t = 1 - 24.5 / 48";
}

// The fade's strips tile the lower half on whole device pixels: a row drawn by two strips shows as
// a lighter line.
TEST(GamePageTexts, FadeStripsTileTheLowerHalfWithoutOverlap) {
  struct Case { float Y, H, scale; };
  // Fractional positions and scales test the rounding to pixels. In the last case 48 strips share
  // 20 pixels, so some have no height, which is why a height of 0 is accepted below.
  const Case cases[] = {{0, 400, 1}, {61.5f, 355.3f, 1}, {61.5f, 355.3f, 1.25f}, {10, 280, 2}, {0, 40, 1}};
  for (const Case &c : cases) {
    // end carries the bottom of the strip before, so each top can be compared with it: a gap or an
    // overlap both show as a difference.
    float top = 0, h = 0, end = 0;
    for (int i = 0; i < 48; i++) {
      gamePageFadeStrip(i, c.Y, c.H, c.scale, &top, &h);
      // The first top may move by half a device pixel from the true middle. For 61.5 and 355.3 at
      // scale 1 the middle is 239.15 and the strip starts at 239.
      if (i == 0) EXPECT_NEAR(top, c.Y + c.H / 2, 0.5f / c.scale) << c.H;
      else EXPECT_FLOAT_EQ(top, end) << c.H << " strip " << i;
      EXPECT_GE(h, 0) << c.H << " strip " << i;
      // Multiplied by the scale, an edge must be a whole number; an edge within a pixel would be
      // blended by both neighbours.
      EXPECT_FLOAT_EQ(top * c.scale, roundf(top * c.scale)) << c.H << " strip " << i;
      end = top + h;
    }
    EXPECT_NEAR(end, c.Y + c.H, 0.5f / c.scale) << c.H;
  }
}

TEST(GamePageTexts, GearTakesSetupAndConfigurationPrograms) {
  // Only the last part of the path is judged, without case: "setup/GAME.EXE" is out although its
  // folder matches. The uninstallers are out although their names contain "INSTAL".
  const struct {
    const char *path;
    int kept;
  } names[] = {
      {"SETUP.EXE", 1},         {"sound/SetSound.exe", 0}, {"INSTALL.BAT", 1},  {"dos/INSTAL.EXE", 1},
      {"CONFIG.EXE", 1},        {"UNINSTAL.EXE", 0},       {"uninstall.exe", 0}, {"GAME.EXE", 0},
      {"setup/GAME.EXE", 0},    {"MYSETUP.COM", 1},        {"", 0},
  };
  for (const auto &c : names) EXPECT_EQ(gameActionsSetupName(c.path), c.kept) << c.path;
  EXPECT_EQ(gameActionsSetupName(nullptr), 0);
  GameActions a = {};
  // The line is the path, a space and the arguments; without arguments it is the path alone. The
  // label always gets the start word in front.
  EXPECT_TRUE(gameActionsGearAdd(&a, "SETUP.EXE", "-q", "Asetukset"));
  EXPECT_TRUE(gameActionsGearAdd(&a, "sub/CONFIG.EXE", nullptr, "sub/CONFIG.EXE"));
  EXPECT_STREQ(a.gearLines[0], "SETUP.EXE -q");
  EXPECT_STREQ(a.gearLabels[0], "Käynnistä Asetukset");
  EXPECT_STREQ(a.gearLines[1], "sub/CONFIG.EXE");
  EXPECT_FALSE(gameActionsGearAdd(&a, "", nullptr, "x"));
  // Refused as a whole rather than cut short, since a shortened command line would start something
  // else than was asked for.
  EXPECT_FALSE(gameActionsGearAdd(&a, "A.EXE", std::string(300, 'a').c_str(), "x")) << "a line that does not fit";
  while (a.gearCount < GAME_GEAR_ENTRIES) gameActionsGearAdd(&a, "SETUP.EXE", nullptr, "x");
  // The two lines added above count towards the limit, so the loop needed six more to fill the
  // list.
  EXPECT_FALSE(gameActionsGearAdd(&a, "SETUP.EXE", nullptr, "x")) << "at most eight";
}
