// Page 2's library list, splitters, the game page's documents list and document view, the
// gallery strip with its trailer tile, and the trailer view's handlers with a stand-in runtime.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "catalog_builder.h"
#include "core/platform_win32.h"
#include "pages/docpage.h"
#include "launcher/endpoints.h"
#include "pages/gallery.h"
#include "pages/library_list.h"
#include "log_capture.h"
#include "page_fixture.h"
#include "page_record.h"
#include "pages/pages.h"
#include "testkit.h"
#include "ui/skin.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "pages/webview.h"

namespace {

// Tests run against the single global launcher, so each one starts from state built here and
// TearDown must put it all back. The usual order is to fill cat, call seed() to hand the catalogue
// to the launcher, call own() for the games in the library, then run frames and read the page
// state or the recorded skin calls.
struct LibraryFixture : ::testing::Test {
  UiHarness h;
  Launcher *l = &g_launcher;
  CatalogBuilder cat;
  std::vector<FileEntry> files;
  ShellStandIn shell;
  // The current directory belongs to the whole process, so the one found at the start is kept and
  // restored in TearDown.
  char savedFolder[1024] = "";

  void SetUp() override {
    ASSERT_TRUE(pagesLauncherStart(l));
    GetCurrentDirectoryA(sizeof savedFolder, savedFolder);
    SetCurrentDirectoryA(binDir().c_str());  // the theme's font paths
    ASSERT_TRUE(h.open(1440, 900, "library"));
    pagesVelvetTheme(h);
    l->main = h.ctx;
    skinRecordStart();
    std::string data = testMakeDir("data");
    CreateDirectoryA((data + "/library").c_str(), nullptr);
    snprintf(l->library.dataDir, sizeof l->library.dataDir, "%s", data.c_str());
    pagesSignInDemo(l);
  }
  // Order matters: the window closes while the page state still exists, and pagesFree runs before
  // l->page is zeroed. pageFiles is only zeroed, never freed, because its entries may point into
  // the fixture's own files vector. The freed library and title arrays are zeroed straight away so
  // that the next test does not inherit dangling pointers in the global launcher.
  void TearDown() override {
    skinRecordStop();
    launcherClockSet(nullptr);
    h.close();
    SetCurrentDirectoryA(savedFolder);
    l->main = nullptr;
    pagesFree(l);
    documentsFree(&l->docRows);
    memset(&l->pageFiles, 0, sizeof l->pageFiles);
    free(l->library.entries);
    free(l->page.titleOrder);
    memset(&l->library, 0, sizeof l->library);
    memset(&l->page, 0, sizeof l->page);
  }
  // Takes the catalogue as the builder has it at this moment. A test that adds a game later has to
  // call this again before the launcher can select it.
  void seed() { l->catalog = *cat.live(); }
  // An empty folder means owned but not installed, which puts the game in the second group of the
  // list. The ASSERT leaves only this helper when the add fails, which also keeps the libraryFind
  // result from being used for a missing entry.
  void own(int id, const std::string &folder = "") {
    ASSERT_TRUE(libraryAddEntry(&l->library, id, "x"));
    snprintf(libraryFind(&l->library, id)->folder, sizeof(LibraryEntry::folder), "%s", folder.c_str());
  }
  // The record is emptied first, so skins() reports the draws of the latest frame and not a sum
  // over several.
  bool frame(double ms = 20) {
    skinCalls().clear();
    return h.frame([](Context *ctx) { mainWindowFrame(ctx); }, ms);
  }
  void click(float x, float y) {
    h.click(x, y, [&] { frame(); });
  }
  // Returns copies, because the next frame() clears the record. A rectangle found before a click
  // therefore stays usable after it.
  std::vector<SkinCall> skins(const char *name) const {
    std::vector<SkinCall> out;
    for (const SkinCall &c : skinCalls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  // titleOrder holds indexes into the catalogue's records; they are turned into ids here so that
  // expectations can name games by the id given to cat.game.
  std::vector<int> order() const {
    std::vector<int> ids;
    for (int i = 0; i < l->page.titleOrderCount; i++) ids.push_back(l->catalog.live.records[l->page.titleOrder[i]].id);
    return ids;
  }
  void savePng(const char *name) { h.savePng((std::string(name) + ".png").c_str()); }
  PageState *p() { return pagesOf(l); }
};

}  // namespace

// Games 1 and 5 have folders and lead as Beneath, zork; 2 and 3 follow with equal titles. Moria is
// in the catalogue but not owned, and 99 is owned but not in the catalogue, so neither appears.
TEST_F(LibraryFixture, InstalledGamesComeFirstEachGroupInTitleOrder) {
  cat.game(1, "zork");
  cat.game(2, "Alley Cat");
  cat.game(3, "ALLEY CAT");  // equal ignoring case: catalogue order
  cat.game(4, "Moria");
  cat.game(5, "Beneath");
  seed();
  own(1, "C:/games/zork");
  own(2);
  own(3);
  own(5, "C:/games/beneath");
  own(99);  // no longer in the catalogue
  libraryListBuild(l);
  EXPECT_EQ(order(), (std::vector<int>{5, 1, 2, 3}));
  libraryFind(&l->library, 1)->folder[0] = 0;  // uninstalled: moves to the second group
  // The order is worked out only when the list is built, so the emptied folder shows after a
  // rebuild. Zork then sorts behind both Alley Cats in the second group, giving 5, 2, 3, 1.
  libraryListBuild(l);
  EXPECT_EQ(order(), (std::vector<int>{5, 2, 3, 1}));
}

TEST_F(LibraryFixture, ThePageDrawsARowPerGameAndSelectionFollowsTheList) {
  cat.game(1, "Beneath");
  cat.game(2, "Alley Cat");
  cat.game(3, "Outside");
  seed();
  own(1, "C:/games/beneath");
  own(2);
  frame();
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  // selectedGame is an index into the catalogue's records, not an id: game id 1 is 0, id 2 is 1,
  // and -1 means none.
  EXPECT_EQ(l->page.selectedGame, 0) << "nothing selected: the first listed game";
  std::vector<SkinCall> rows = skins("vq_row");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state & 0x20, 0x20);
  EXPECT_FLOAT_EQ(rows[0].rect.h, 58);
  EXPECT_FLOAT_EQ(rows[1].rect.y - rows[0].rect.y, 58 + 20) << "the \"Ei ladattu\" heading sits between the groups";
  savePng("library_list");
  click(rows[1].rect.x + 100, rows[1].rect.y + 20);
  EXPECT_EQ(l->page.selectedGame, 1);
  // A game shown from outside the library stays selected until another is chosen.
  l->page.selectedGame = 2;
  // Record 2 is "Outside", which is not in the library. Naming it in loneGame as well keeps the
  // frame from moving the selection back to a listed game, which is what happens below once
  // loneGame is -1.
  p()->loneGame = 2;
  frame();
  EXPECT_EQ(l->page.selectedGame, 2);
  // The selected game leaves the library: the first listed one; an empty library: none.
  l->page.selectedGame = 1;
  p()->loneGame = -1;
  ASSERT_TRUE(libraryForget(&l->library, 2));
  frame();
  EXPECT_EQ(l->page.selectedGame, 0);
  ASSERT_TRUE(libraryForget(&l->library, 1));
  frame();
  EXPECT_EQ(l->page.selectedGame, -1);
}

// The three cases fit window - other - 560, held between 200 and 520. For 1440 that is 600, cut to
// 520; for 1300 it is 460 as it stands; for 1000 it is 160, raised to 200.
TEST_F(LibraryFixture, SplittersStayInsideTheirBounds) {
  struct Case {
    float window, other, max;
  } cases[] = {{1440, 280, 520}, {1300, 280, 460}, {1000, 280, 200}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(libraryListSplitMax(c.window, c.other), c.max) << c.window;
  cat.game(1, "Beneath");
  seed();
  own(1, "C:/x");
  frame();
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  // Drag the left grip far right, then the right grip far left.
  h.pointer(300, 400, 0);
  // Each pointer state gets a frame of its own, because the page sees input only while it draws:
  // hover over the grip, press, move with the button held, release.
  frame();
  h.pointer(300, 400, 1);
  frame();
  h.pointer(900, 400, 1);
  frame();
  h.pointer(900, 400, 0);
  frame();
  EXPECT_FLOAT_EQ(p()->leftWidth, 520);
  h.pointer(1440 - 280, 400, 0);
  frame();
  h.pointer(1440 - 280, 400, 1);
  frame();
  h.pointer(100, 400, 1);
  frame();
  h.pointer(100, 400, 0);
  frame();
  // Dragging to x 100 asks for far more than fits. With the left list at 520 and 560 kept for the
  // middle, 360 is left for the right column.
  EXPECT_FLOAT_EQ(p()->rightWidth, 1440 - 520 - 560);
  // A small window narrows both; made large again, the dragged widths come back.
  struct Size {
    int width;
    float left, right;
  } sizes[] = {{1000, 200, 240}, {1440, 520, 360}};
  for (const Size &s : sizes) {
    // The fonts are removed while the old context still exists, since h.close ends it. The new
    // context then needs the theme and l->main again. The page state hangs on the launcher, not on
    // the window, so the dragged widths survive the change.
    uiFontsRemove(h.ctx);
    h.close();
    ASSERT_TRUE(h.open(s.width, 900, "library"));
    pagesVelvetTheme(h);
    l->main = h.ctx;
    frame();
    // At 1000 the columns give 200 + 240, which leaves 560 for the middle. leftWidth and
    // rightWidth hold the narrowed values here yet return to 520 and 360 afterwards, so narrowing
    // must not overwrite the widths the user dragged.
    EXPECT_FLOAT_EQ(p()->leftWidth, s.left) << s.width;
    EXPECT_FLOAT_EQ(p()->rightWidth, s.right) << s.width;
  }
}

namespace {

// Puts a game folder on disk and a ready file list in the launcher, so no list has to be fetched.
// The two differ on purpose: file_id.diz is listed in lower case but stored in upper case, and
// SECRET.TXT is listed as hidden and has no file.
struct DocsFixture : LibraryFixture {
  std::string folder;
  void SetUp() override {
    LibraryFixture::SetUp();
    folder = testMakeDir("game");
    testWriteText(folder + "/MANUAL.TXT", "OHJEKIRJA\nLiiku nuolinäppäimillä.\nTallenna F2:lla.\n");
    testWriteText(folder + "/FILE_ID.DIZ", "Demo game\n");
    // The length is given because the bytes contain zeros, which would otherwise end the string
    // early. MZ is how a Windows program file begins.
    testWriteText(folder + "/MANUAL.EXE", std::string("MZ\x90\x00\x03\x00", 6));
    cat.game(1, "Beneath");
    seed();
    own(1, folder);
    doc("MANUAL.TXT", "Ohjekirja", 1, 1, 0);
    doc("file_id.diz", "", 1, 0, 1);
    doc("SECRET.TXT", "Salainen", 0, 0, 2);
    doc("MANUAL.EXE", "manual", 1, 0, 3);
    l->pageFiles.gameId = 1;
    l->pageFiles.state = FILES_READY;
    // pageFiles borrows the vector's storage, so this comes after the last doc() call. A document
    // added later would not be counted, and could leave the pointer dangling if the vector had to
    // grow.
    l->pageFiles.entries = files.data();
    l->pageFiles.count = (int32_t)files.size();
    l->pageFiles.versions[0] = "1.0";
    l->pageFiles.versionCount = 1;
  }
  void doc(const char *name, const char *label, int visible, int mandatory, int order) {
    FileEntry e{};
    e.kind = FILE_KIND_DOCUMENT;
    e.name = name;
    e.label = label;
    e.version = "1.0";
    e.language = "fi";
    e.visible = visible;
    e.mandatory = mandatory;
    e.order = order;
    e.size = 2048;
    e.sizeKnown = 1;
    files.reserve(8);
    files.push_back(e);
  }
};

}  // namespace

TEST_F(DocsFixture, AvaaShowsTheTextAndTakaisinPeliinReturns) {
  frame();
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  frame();
  std::vector<SkinCall> open;
  // Buttons are told apart by size: 110 by 32 is the open button of a document row, so three of
  // them mean three listed documents out of the four.
  for (const SkinCall &c : skins("vq_button"))
    if (c.rect.w == 110 && c.rect.h == 32) open.push_back(c);
  ASSERT_EQ(open.size(), 3u) << "the hidden document is not listed";
  // The row for file_id.diz comes last although its order is 1 and that of MANUAL.EXE is 3, and
  // this text takes the place of its empty label.
  EXPECT_EQ(l->docRows.rows[l->docRows.count - 1].label, std::string("Purkkikuvaus"));
  savePng("documents_list");
  click(open[0].rect.x + 50, open[0].rect.y + 16);
  ASSERT_TRUE(p()->game.doc.view.active);
  EXPECT_EQ(p()->game.doc.view.state, DOCUMENT_TEXT);
  EXPECT_STREQ(p()->game.doc.view.name, "MANUAL.TXT");
  frame();
  EXPECT_EQ(p()->game.doc.view.lineCount, 4) << "three lines and the empty one after the last line feed";
  EXPECT_STREQ(p()->history[p()->historyIndex].document, "MANUAL.TXT") << "recorded by its file name";
  savePng("document_view");
  SkinCall back{};
  // The view's other button has the same size and is drawn later, so the search stops at the first
  // match, the one that returns to the game.
  for (const SkinCall &c : skins("vq_button"))
    if (c.rect.w == 200 && c.rect.h == 38) {
      back = c;
      break;
    }
  ASSERT_EQ(back.rect.w, 200);
  click(back.rect.x + 100, back.rect.y + 19);
  EXPECT_FALSE(p()->game.doc.view.active);
  EXPECT_STREQ(p()->game.doc.shown, "");
  // Closing the document is a step in the history of its own, with an empty document name. That is
  // why one step back lands on the entry holding MANUAL.TXT and one step forward closes it again.
  EXPECT_STREQ(p()->history[p()->historyIndex].document, "");
  // Back reopens the document by its name; forward closes it again.
  ASSERT_TRUE(navStep(l, -1));
  EXPECT_TRUE(p()->game.doc.view.active);
  EXPECT_STREQ(p()->game.doc.view.name, "MANUAL.TXT");
  ASSERT_TRUE(navStep(l, 1));
  EXPECT_FALSE(p()->game.doc.view.active);
}

TEST_F(DocsFixture, HistoryReopensByFileNameInAnyCaseAndEscapeCloses) {
  frame();
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  NavEntry e{};
  e.page = PAGE_LIBRARY;
  e.gameId = 1;
  snprintf(e.document, sizeof e.document, "FILE_ID.DIZ");  // listed as file_id.diz, label empty
  navDocumentOpen(l, &e);
  ASSERT_TRUE(p()->game.doc.view.active);
  EXPECT_STREQ(p()->game.doc.view.name, "file_id.diz");
  frame();
  h.press(KEY_ESCAPE);
  frame();
  EXPECT_FALSE(p()->game.doc.view.active);
  // Escape is used up by the document: it closes the view and does not also leave the library
  // page.
  EXPECT_EQ(l->page.currentPage, PAGE_LIBRARY);
  // A name the list does not have, and a game without its folder, open nothing.
  TestLogCapture log;
  snprintf(e.document, sizeof e.document, "NOPE.TXT");
  navDocumentOpen(l, &e);
  EXPECT_FALSE(p()->game.doc.view.active);
  EXPECT_TRUE(log.contains("nav: the document NOPE.TXT of game 1 is not in the array"));
  libraryFind(&l->library, 1)->folder[0] = 0;
  snprintf(e.document, sizeof e.document, "MANUAL.TXT");
  navDocumentOpen(l, &e);
  EXPECT_FALSE(p()->game.doc.view.active);
}

// An entry naming a document of a game whose file list failed ends at once with its warning,
// instead of waiting (and selecting the game again) every frame.
TEST_F(DocsFixture, ADocumentOfAFailedFileListEndsThePendingEntryOnce) {
  frame();
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  // The entries and their count stay filled in, MANUAL.TXT among them, so it is the failed state
  // alone that has to end the lookup.
  l->pageFiles.state = FILES_FAILED;
  TestLogCapture log;
  NavEntry e{};
  e.page = PAGE_LIBRARY;
  e.gameId = 1;
  snprintf(e.document, sizeof e.document, "MANUAL.TXT");
  navDocumentOpen(l, &e);
  for (int i = 0; i < 5; i++) frame();
  EXPECT_FALSE(p()->navPending);
  EXPECT_FALSE(p()->game.doc.view.active);
  std::string text = log.text(), line = "nav: the document MANUAL.TXT of game 1 is not in the array";
  // The second search starts one character past the first hit and so finds only a repeat. If the
  // line never came, first + 1 wraps to 0 and the search simply fails again, leaving the EXPECT_NE
  // to report it.
  size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "once";
}

TEST_F(DocsFixture, AProgramDocumentOpensOutsideOnlyAsItsFolder) {
  ASSERT_TRUE(documentOpenNamed(l, &p()->game.doc, 0, "manual.exe"));
  EXPECT_EQ(p()->game.doc.view.state, DOCUMENT_OUTSIDE);
  navPageSet(h.ctx, l, PAGE_LIBRARY);
  frame();
  p()->game.doc.view.active = 1;  // navPageSet keeps the document; shown again
  frame();
  SkinCall outside{};
  // No break here, unlike in the search for the return button: the last button of this size is
  // wanted.
  for (const SkinCall &c : skins("vq_button"))
    if (c.rect.w == 200 && c.rect.h == 38) outside = c;  // the last: "Avaa ulkoisesti"
  ASSERT_EQ(outside.rect.w, 200);
  TestLogCapture log;
  click(outside.rect.x + 100, outside.rect.y + 19);
  ASSERT_EQ(g_shell.size(), 1u);
  // The shell is handed the folder with backslashes, while the fixture's path is joined with
  // forward slashes. Comparing with the folder alone also shows that the program's own path was
  // not passed on.
  std::string dir = folder;
  for (char &c : dir)
    if (c == '/') c = '\\';
  EXPECT_EQ(g_shell[0], dir);
  EXPECT_TRUE(log.contains("is a program and is not opened"));
}

TEST(DocumentLayout, LinesBreakAtCharactersNeverInsideOne) {
  struct Case {
    const char *text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 5, {""}},
      {"abc", 5, {"abc"}},
      {"abcdefg", 3, {"abc", "def", "g"}},
      {"ab\n\ncd", 5, {"ab", "", "cd"}},
      {"äöåäö", 2, {"äö", "åä", "ö"}},  // two-byte characters, one unit each
      {"x", 0, {"x"}},                  // at least one character a line
      {"ab\n", 5, {"ab", ""}},
  };
  // Every character measures 1, so a case's width is simply the number of characters per line: 3
  // cuts abcdefg into abc, def and g. At width 2 the line äö takes four bytes, which a count of
  // bytes would have split after ä.
  auto unit = [](void *, const char *, int) { return 1.0f; };
  for (const Case &c : cases) {
    DocumentView v{};
    // The view gets its own heap copy, which documentClose disposes of together with the line
    // tables; the test frees nothing itself.
    v.text = strdup(c.text);
    v.textLength = strlen(c.text);
    // Starts at 0 for each view, matching the null tables of a zeroed one. A capacity carried over
    // from a closed view would claim room that no longer exists.
    int32_t capacity = 0;
    documentLayout(&v, c.width, unit, nullptr, &capacity);
    std::vector<std::string> got;
    // Lines are offsets and lengths into the one text and have no terminator of their own, so the
    // length must be passed.
    for (int i = 0; i < v.lineCount; i++) got.push_back(std::string(v.text + v.lineStarts[i], (size_t)v.lineLengths[i]));
    EXPECT_EQ(got, c.lines) << c.text;
    documentClose(&v);
  }
  // Tables grow past their first 128 lines.
  std::string many(300, '\n');
  DocumentView v{};
  v.text = strdup(many.c_str());
  v.textLength = many.size();
  int32_t capacity = 0;
  // 300 line feeds give 301 lines, by the same rule that makes "ab\n" two: the text after the last
  // feed counts as a line even when empty.
  EXPECT_EQ(documentLayout(&v, 10, unit, nullptr, &capacity), 301);
  EXPECT_GE(capacity, 301);
  documentClose(&v);
}

namespace {

// Draws the strip by itself instead of the whole window, for the game at record 0, whose id is 1.
// The scroll bar state and the last height live in the fixture because the strip description is
// built anew each frame.
struct GalleryFixture : LibraryFixture {
  std::vector<std::string> shots;
  std::vector<const char *> items;
  ScrollBarState bar{};
  float height = 0;
  void SetUp() override {
    LibraryFixture::SetUp();
    cat.game(1, "Beneath");
    seed();
    l->page.selectedGame = 0;
    l->page.currentPage = PAGE_LIBRARY;
  }
  void pictures(int n) {
    shots.clear();
    items.clear();
    for (int i = 0; i < n; i++) shots.push_back("http://127.0.0.1:9/shots/" + std::to_string(i) + ".png");
    // Filled in a second pass, once shots has stopped growing: growth may move the strings and
    // leave earlier c_str pointers dangling.
    for (const std::string &s : shots) items.push_back(s.c_str());
  }
  bool draw(const char *videoId, float width) {
    GalleryStrip s{};
    s.items = items.data();
    s.count = (int32_t)items.size();
    s.videoId = videoId;
    s.bar = &bar;
    s.trailer = &p()->game.trailer;
    return h.frame([&](Context *ctx) {
      height = galleryDraw(ctx, l, &s, 20, 100, width);
      pagesNavApply(ctx, l);  // what the shell does after the page
    });
  }
  // Tiles count from 0 with the trailer included when it has one. The strip starts at x 20, y 100;
  // going by the widths in the strip test, tiles are 198.4 wide with a gap of 8, so 90 further in
  // is near the middle of a tile. The click is a hover, a press and a release, one frame each.
  void clickTile(const char *videoId, int tile, float width = 1200) {
    float x = 20 + GALLERY_STEP * tile + 90, y = 160;
    h.pointer(x, y, 0);
    draw(videoId, width);
    h.pointer(x, y, 1);
    draw(videoId, width);
    h.pointer(x, y, 0);
    draw(videoId, width);
  }
};

}  // namespace

// Five tiles take 5 * 198.4 + 4 * 8 = 1024, too much for 1000, so 6 and the scroll bar are added
// to the height of 124. Four take 817.6, which fits in 1100 but not in 800. With no tile at all
// the strip takes no height.
TEST_F(GalleryFixture, TheStripScrollsWhenItsTilesDoNotFit) {
  const float bar = controlMetrics(h.ctx)->scrollbar_width;
  struct Case {
    int pictures;
    const char *video;
    float width, height;
  } cases[] = {
      {0, "Kv7MrvDemo1", 1200, 124},  // a lone trailer tile
      {0, "", 1200, 0},
      {0, "bad&id=1234", 1200, 0},    // an invalid id has no tile
      {4, "Kv7MrvDemo1", 1000, 124 + 6 + bar},  // 5 tiles: 1024 wide
      {4, nullptr, 1100, 124},        // 4 tiles: 817.6 wide
      {4, nullptr, 800, 124 + 6 + bar},
  };
  for (const Case &c : cases) {
    pictures(c.pictures);
    ASSERT_TRUE(draw(c.video, c.width));
    EXPECT_FLOAT_EQ(height, c.height) << c.pictures << " " << (c.video ? c.video : "null") << " " << c.width;
    if (c.pictures == 4 && c.video) savePng("gallery_strip");
  }
}

TEST_F(GalleryFixture, APictureOpensTheViewerAndTheTrailerTheWatchPage) {
  pictures(2);
  clickTile("Kv7MrvDemo1", 2);  // the trailer leads: the second picture
  ASSERT_EQ(p()->viewerIndex, 1);
  EXPECT_EQ(p()->viewerCount, 2);
  EXPECT_STREQ(p()->viewerPictures[0], shots[0].c_str());
  pagesViewerClose(l);
  clickTile("bad&id=1234", 0);  // no trailer tile: the first tile is the first picture
  EXPECT_EQ(p()->viewerIndex, 0);
  pagesViewerClose(l);
  EXPECT_TRUE(g_shell.empty());
  TestLogCapture log;
  clickTile("Kv7MrvDemo1", 0);  // no runtime here: the browser fallback
  ASSERT_EQ(g_shell.size(), 1u);
  EXPECT_NE(g_shell[0].find("watch?v=Kv7MrvDemo1"), std::string::npos) << g_shell[0];
  // Falling back to the browser leaves no view behind: the state is back to none, though gameId
  // still names the game whose tile was clicked.
  EXPECT_EQ(p()->game.trailer.state, TRAILER_NONE);
  EXPECT_EQ(p()->game.trailer.gameId, 1);
  EXPECT_TRUE(log.contains("trailer: Kv7MrvDemo1 opens in the browser"));
  // Without a selected game the tile does nothing.
  l->page.selectedGame = -1;
  clickTile("Kv7MrvDemo1", 0);
  EXPECT_EQ(g_shell.size(), 1u);
}

TEST(TrailerPage, OneLineWithTheEmbedAddress) {
  char page[1024];
  ASSERT_TRUE(galleryTrailerPage("Kv7MrvDemo1", page, sizeof page));
  std::string s = page;
  // rfind with position 0 can match only at the very start, so this checks how the page begins.
  EXPECT_EQ(s.rfind("<!doctype html><html><head><meta charset=\"utf-8\"><style>", 0), 0u);
  EXPECT_NE(s.find("src=\"https://www.youtube-nocookie.com/embed/Kv7MrvDemo1?autoplay=1&rel=0\""), std::string::npos);
  EXPECT_NE(s.find("referrerpolicy=\"strict-origin-when-cross-origin\"></iframe></body></html>"), std::string::npos);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  // The quote and angle brackets would end the src attribute early, so the id is refused. The
  // buffer still holds the good page from above and has to come back empty.
  EXPECT_FALSE(galleryTrailerPage("Kv7\"><x>o1", page, sizeof page));
  EXPECT_STREQ(page, "");
}

namespace {

// A stand-in for the runtime's controller and web view: a table of functions by slot.
struct FakeCom {
  void **table;
  int refs = 1, closes = 0, visible = 0, navigations = 0;
  RECT bounds{};
};
void *g_table[80];
FakeCom *self(void *o) { return (FakeCom *)o; }
// Agrees to every interface and hands back the same object with one more reference, so all
// interfaces share one count.
HRESULT STDMETHODCALLTYPE fakeQuery(void *o, const GUID *, void **out) {
  self(o)->refs++;
  *out = o;
  return S_OK;
}
ULONG STDMETHODCALLTYPE fakeAddRef(void *o) { return (ULONG)++self(o)->refs; }
// Only counts and never deletes, since the objects live on the test's stack.
ULONG STDMETHODCALLTYPE fakeRelease(void *o) { return (ULONG)--self(o)->refs; }
HRESULT STDMETHODCALLTYPE fakeVisible(void *o, BOOL on) {
  self(o)->visible = on;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fakeBounds(void *o, RECT r) {
  self(o)->bounds = r;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fakeClose(void *o) {
  self(o)->closes++;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fakeGetWebView(void *o, void **out) {
  self(o)->refs++;
  *out = o;  // one object stands in for the controller and its web view
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fakeNavigate(void *o, const wchar_t *) {
  self(o)->navigations++;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE fakeMap(void *, const wchar_t *, const wchar_t *, int) { return S_OK; }
// Slots 4, 6, 24 and 25 answer as the controller and 5 and 71 as the web view. They do not
// overlap, which is what lets one table serve both. The unfilled slots are null, so a call through
// any of them would crash the test.
void fakeTable() {
  g_table[0] = (void *)fakeQuery;
  g_table[1] = (void *)fakeAddRef;
  g_table[2] = (void *)fakeRelease;
  g_table[4] = (void *)fakeVisible;
  g_table[5] = (void *)fakeNavigate;
  g_table[6] = (void *)fakeBounds;
  g_table[24] = (void *)fakeClose;
  g_table[25] = (void *)fakeGetWebView;
  g_table[71] = (void *)fakeMap;
}

}  // namespace

TEST_F(GalleryFixture, AControllerArrivingForAClosedTrailerIsClosedAtOnce) {
  fakeTable();
  TrailerView *v = &p()->game.trailer;
  FakeCom ctrl{g_table};
  webviewControllerCreated(webviewControllerHandler(), S_OK, &ctrl);  // before any view: ignored
  EXPECT_EQ(ctrl.refs, 1);
  webviewAttach(v);
  v->gameId = 1;
  v->state = TRAILER_CREATING;
  v->visible = 1;
  snprintf(v->host, sizeof v->host, "127.0.0.1");
  // The user picks another game before the controller arrives.
  cat.game(2, "Other");
  seed();
  // Record 1 is game id 2 while the trailer still belongs to game 1. The step notices the
  // difference and drops the view, so the controller that arrives next finds nobody waiting and
  // must be closed, not kept.
  l->page.selectedGame = 1;
  h.frame([&](Context *ctx) { galleryTrailerStep(ctx, l, &p()->game.trailer, 0); });
  EXPECT_EQ(v->state, TRAILER_NONE);
  webviewControllerCreated(webviewControllerHandler(), S_OK, &ctrl);
  EXPECT_EQ(ctrl.closes, 1);
  EXPECT_EQ(ctrl.refs, 1) << "taken and released";
  EXPECT_EQ(v->controller, nullptr);
  // A controller for a view still being made navigates and shows at the stored bounds.
  l->page.selectedGame = 0;
  v->state = TRAILER_CREATING;
  FakeCom second{g_table};
  webviewControllerCreated(webviewControllerHandler(), S_OK, &second);
  EXPECT_EQ(v->state, TRAILER_READY);
  EXPECT_EQ(second.navigations, 1);
  EXPECT_EQ(second.visible, 1);
  h.frame([&](Context *ctx) { galleryTrailerStep(ctx, l, &p()->game.trailer, 0); });
  // Left and width are cut to whole pixels separately: 86.4 becomes 86 and 1267.2 becomes 1267, so
  // the right edge is 1353.
  EXPECT_EQ(second.bounds.left, (LONG)(0.06f * 1440));
  EXPECT_EQ(second.bounds.right, (LONG)(0.06f * 1440) + (LONG)(0.88f * 1440));
  // Escape closes it.
  h.press(KEY_ESCAPE);
  h.frame([&](Context *ctx) { galleryTrailerStep(ctx, l, &p()->game.trailer, 0); });
  EXPECT_EQ(v->state, TRAILER_NONE);
  EXPECT_EQ(second.closes, 1);
  // A failed creation falls back to the watch page on the next step.
  snprintf(v->videoId, sizeof v->videoId, "Kv7MrvDemo1");
  v->state = TRAILER_CREATING;
  webviewControllerCreated(webviewControllerHandler(), E_FAIL, nullptr);
  EXPECT_EQ(v->state, TRAILER_FAILED);
  h.frame([&](Context *ctx) { galleryTrailerStep(ctx, l, &p()->game.trailer, 0); });
  EXPECT_EQ(v->state, TRAILER_NONE);
  ASSERT_EQ(g_shell.size(), 1u);
  EXPECT_NE(g_shell[0].find("Kv7MrvDemo1"), std::string::npos);
  // The handlers are shared by the whole process, so the view is detached before TearDown ends the
  // page state it lives in.
  webviewAttach(nullptr);
}

TEST(WebViewHandlers, QueryInterfaceAnswersIUnknownAndItsOwnInterfaceOnly) {
  static const GUID unknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  static const GUID envHandler = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  static const GUID ctrlHandler = {0x6C4819F3, 0xC9D8, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  void *env = webviewEnvironmentHandler(), *ctrl = webviewControllerHandler(), *out = nullptr;
  struct Case {
    void *object;
    const GUID *iid;
    long result;
  } cases[] = {{env, &unknown, S_OK}, {env, &envHandler, S_OK}, {env, &ctrlHandler, (long)0x80004002},
               {ctrl, &ctrlHandler, S_OK}, {ctrl, &envHandler, (long)0x80004002}};
  for (const Case &c : cases) {
    // Starts as a non-null marker, so a refusal passes only if the handler really writes null, as
    // COM requires.
    out = (void *)1;
    EXPECT_EQ(webviewHandlerQueryInterface(c.object, c.iid, &out), c.result);
    EXPECT_EQ(out, c.result == S_OK ? c.object : nullptr);
  }
  // Both calls answer 1 even though the successful queries above were never released: the handlers
  // keep no running count, so a release does not end their life.
  EXPECT_EQ(webviewHandlerAddRef(env), 1u);
  EXPECT_EQ(webviewHandlerRelease(env), 1u);
  wchar_t path[600];
  EXPECT_EQ(webviewRuntimePath(path, 600), 0) << "no runtime under Wine";
}
