#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "../support/testkit.h"
#include "../support/text_recorder.h"
#include "../support/ui_harness.h"
#include "app/window_mgr.h"
#include "controls/control.h"
#include "ui/font.h"
#include "ui/theme.h"
#include "ui/manual.h"

namespace {

// Manual files live in the output tree beside the tests; the window runs in its bin folder so that
// the theme finds its fonts.
char gRoot[MAX_PATH];
char gOldDir[MAX_PATH];

char *rootFind(char *buf, int cap, const char *rel) {
  snprintf(buf, (size_t)cap, "%s/%s", gRoot, rel);
  FILE *f = fopen(buf, "rb");
  if (!f) return nullptr;
  fclose(f);
  return buf;
}

const ManualStrings kFinnish = {"Edellinen sivu", "Seuraava sivu", "Pienennä tekstiä", "Palauta tekstin koko",
                                "Suurenna tekstiä", "Hae ohjeesta", "%d osuma", "%d osumaa", "Muut sivut",
                                "Ohjeen sivuja ei löytynyt", "Sivu on tyhjä"};

class ManualWindow : public ::testing::Test {
 protected:
  UiHarness h;
  App app = {};
  char appData[MAX_PATH] = "";

  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    snprintf(appData, sizeof appData, "%smanual_test_%lu", tmp, GetCurrentProcessId());
    CreateDirectoryA(appData, nullptr);
    SetEnvironmentVariableA("APPDATA", appData);
    _putenv_s("APPDATA", appData);
    GetCurrentDirectoryA(sizeof gOldDir, gOldDir);
    snprintf(gRoot, sizeof gRoot, "%s/../root", gOldDir);
    SetCurrentDirectoryA((std::string(gRoot) + "/bin").c_str());
    ASSERT_NE(h.open(800, 600, "parent"), nullptr);
    app.slots[0] = h.ctx;
    app.count = 1;
  }
  void TearDown() override {
    manualClose();
    app.slots[0] = nullptr;
    SetCurrentDirectoryA(gOldDir);
    std::string cmd = std::string("rmdir /s /q \"") + appData + "\" 2>nul";
    system(cmd.c_str());
  }
  ManualConfig config() {
    ManualConfig c = {};
    c.app = &app;
    c.parent = h.ctx;
    c.title = "Käyttöohje";
    c.indexPath = "docs/manual/manual.list";
    c.stateFile = "manual.toml";
    c.findFile = rootFind;
    c.strings = &kFinnish;
    c.flags = 1;
    c.skinPath = "themes/velvet2/theme.toml";
    return c;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      h.advanceMs(20);
      if (manualState()->ctx) contextRequestRedraw(manualState()->ctx);
      manualFrame();
    }
  }
  void key(int k, int mods = 0) {
    Context *ctx = manualState()->ctx;
    PlatformEvent ev = {};
    ev.kind = EVENT_KEY_DOWN;
    ev.key = k;
    ev.modifiers = mods;
    ev.scanCode = 1;
    queuePushEvent(ctx->window, &ev);
    frames(1);
    if (!manualState()->ctx) return;
    ev.kind = EVENT_KEY_UP;
    queuePushEvent(ctx->window, &ev);
    frames(1);
  }
  int pageNamed(const char *title) {
    ManualState *s = manualState();
    for (int i = 0; i < s->pageCount; i++)
      if (strcmp(s->pages[i].title, title) == 0) return i;
    return -1;
  }
  bool savePng(const char *name) {
    Context *keep = h.ctx;
    h.ctx = manualState()->ctx;
    bool ok = h.savePng(name);
    h.ctx = keep;
    return ok;
  }
};

}  // namespace

// The zoom label beside the "100%" reset button shows only a zoom that differs from it.
TEST(ManualZoom, LabelOnlyAwayFromTheResetButtonsText) {
  struct Case { int zoom; int shown; const char *text; };
  const Case cases[] = {{100, 0, ""}, {110, 1, "110%"}, {50, 1, "50%"}, {400, 1, "400%"}};
  for (const Case &c : cases) {
    char text[16] = "x";
    EXPECT_EQ(manualZoomText(c.zoom, text, sizeof text), c.shown) << c.zoom;
    EXPECT_STREQ(text, c.text) << c.zoom;
  }
}

TEST(ManualSearch, FindAllTable) {
  struct Case {
    const char *text, *query;
    int count;
    uint32_t first, second;
  };
  const Case cases[] = {
      {"aaaa", "aa", 2, 0, 2},
      {"Asennus ja ASENNUS", "asennus", 2, 0, 11},
      {"Ääni ja ääni", "ääni", 1, 10, 0},  // no case folding outside ASCII
      {"abc", "", 0, 0, 0},
      {"ab", "abc", 0, 0, 0},
      {"xyz", "q", 0, 0, 0},
  };
  for (const Case &c : cases) {
    ManualMatch m[8];
    int n = manualFindAll(c.text, (uint32_t)strlen(c.text), c.query, m, 8);
    EXPECT_EQ(n, c.count) << c.text << " / " << c.query;
    if (n > 0) EXPECT_EQ(m[0].start, c.first) << c.text;
    if (n > 1) EXPECT_EQ(m[1].start, c.second) << c.text;
    EXPECT_EQ(manualContains(c.text, (uint32_t)strlen(c.text), c.query), c.query[0] ? c.count > 0 : 1);
  }
  std::string many(10000, 'a');
  static ManualMatch big[MANUAL_MATCH_MAX];
  EXPECT_EQ(manualFindAll(many.data(), (uint32_t)many.size(), "a", big, MANUAL_MATCH_MAX), MANUAL_MATCH_MAX);
  EXPECT_EQ(manualFindAll("aaa", 3, "a", big, 0), 0);
  // Upper-case candidates all through a long text and the one lower-case letter at its end: the
  // text is read once, not again from every failed candidate (which would take hours).
  std::string tall(1u << 22, 'A');
  tall += "ab";
  EXPECT_EQ(manualFindAll(tall.data(), (uint32_t)tall.size(), "ab", big, MANUAL_MATCH_MAX), 1);
  EXPECT_EQ(big[0].start, 1u << 22);
  EXPECT_EQ(manualContains(tall.data(), (uint32_t)tall.size(), "aB"), 1);
  tall[tall.size() - 1] = 'x';
  EXPECT_EQ(manualContains(tall.data(), (uint32_t)tall.size(), "ab"), 0);
}

TEST_F(ManualWindow, RealManualSearchZoomAndReopen) {
  ManualConfig c = config();
  manualOpen(&c);
  ManualState *s = manualState();
  ASSERT_TRUE(manualIsOpen());
  ASSERT_EQ(app.count, 2);
  EXPECT_EQ(s->pageCount, 11);
  int groups = 0;
  for (int i = 0; i < s->tocCount; i++) groups += s->tocRows[i].kind == MANUAL_TOC_GROUP;
  EXPECT_EQ(groups, 4);
  EXPECT_STREQ(s->pages[0].group, "Aloitus");
  EXPECT_STREQ(s->pages[0].title, "Tervetuloa kvt-morviin");
  EXPECT_STREQ(s->pages[1].group, "Aloitus");
  frames(3);
  savePng("manual_start.png");
  key(KEY_END);
  frames(2);
  EXPECT_GT(s->body.offset, 300.0f);
  savePng("manual_start_end.png");
  key(KEY_HOME);
  EXPECT_EQ(s->body.offset, 0.0f);

  // The query lists the page with the word in its title first, then pages that mention it.
  snprintf(s->searchText, sizeof s->searchText, "  asennus ");
  frames(1);
  EXPECT_STREQ(s->query, "asennus");
  int install = pageNamed("Pelien asennus");
  ASSERT_GE(install, 0);
  ASSERT_GT(s->resultCount, 1);
  EXPECT_EQ(s->results[0], install);
  EXPECT_EQ(s->selected, 0);
  key(KEY_ENTER);
  EXPECT_EQ(s->current, install);
  ASSERT_GE(s->matchCount, 2);
  frames(2);
  savePng("manual_search.png");

  // F3 steps through the page's matches, then to the next result.
  key(KEY_F1 + 2);
  EXPECT_EQ(s->currentMatch, 1);
  while (s->currentMatch + 1 < s->matchCount) key(KEY_F1 + 2);
  key(KEY_F1 + 2);
  EXPECT_EQ(s->current, s->results[1]);
  EXPECT_EQ(s->selected, 1);

  // A query without results leaves nothing for Enter and F3 to open.
  snprintf(s->searchText, sizeof s->searchText, "qqqzzz");
  frames(1);
  EXPECT_EQ(s->resultCount, 0);
  EXPECT_EQ(s->selected, -1);
  int before = s->current;
  key(KEY_ENTER);
  key(KEY_F1 + 2);
  EXPECT_EQ(s->current, before);

  // Escape clears the search, Ctrl+= zooms, the second Escape closes and saves.
  key(KEY_ESCAPE);
  EXPECT_TRUE(manualIsOpen());
  EXPECT_STREQ(s->query, "");
  manualSelectPage(s, install);
  key('=', MOD_CTRL);
  key('=', MOD_CTRL);
  EXPECT_EQ(s->zoom, 120);
  frames(2);
  savePng("manual_zoom.png");
  int w = 0, hh = 0;
  windowClientSize(contextWindow(s->ctx), &w, &hh);
  key(KEY_ESCAPE);
  EXPECT_FALSE(manualIsOpen());
  EXPECT_EQ(app.count, 1);

  std::string statePath = std::string(appData) + "\\";
  char name[MAX_PATH];
  GetModuleFileNameA(nullptr, name, sizeof name);
  statePath += strrchr(name, '\\') + 1;
  statePath += "\\manual.toml";
  FILE *f = fopen(statePath.c_str(), "rb");
  ASSERT_NE(f, nullptr) << statePath;
  char text[2048] = "";
  fread(text, 1, sizeof text - 1, f);
  fclose(f);
  EXPECT_NE(strstr(text, "zoom = 120\n"), nullptr) << text;
  EXPECT_NE(strstr(text, "page_path = \"docs/manual/asennus.md\"\n"), nullptr) << text;

  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  EXPECT_EQ(s->current, install);
  EXPECT_EQ(s->zoom, 120);
  int w2 = 0, h2 = 0;
  windowClientSize(contextWindow(s->ctx), &w2, &h2);
  EXPECT_EQ(w2, w);
  EXPECT_EQ(h2, hh);
}

// The tool bar as drawn: the reset button's "100%" always, and beside it, right of the button on the
// same row, the zoom label only while the zoom is not 100%; the keys step it by 10 within 50..400.
TEST_F(ManualWindow, TheToolBarShowsTheZoomBesideTheResetButtonAwayFrom100) {
  ManualConfig c = config();
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  ManualState *s = manualState();
  frames(2);
  struct Step { int key; int times; const char *label; };
  const Step steps[] = {{0, 0, nullptr},   {'=', 1, "110%"}, {'=', 1, "120%"}, {'0', 1, nullptr},
                        {'-', 1, "90%"},   {'-', 9, "50%"},  {'0', 1, nullptr}, {'=', 40, "400%"},
                        {'-', 30, "100%"}};
  for (const Step &step : steps) {
    for (int i = 0; i < step.times; i++) key(step.key, MOD_CTRL);
    TextRecording t;
    frames(2);
    t.clear();
    frames(1);
    SCOPED_TRACE(step.label ? step.label : "no label");
    std::vector<TextRun> reset, labels;
    for (const TextRun &r : t.shown(s->ctx))
      if (r.text.size() > 1 && r.text.back() == '%' && r.y < 80) (r.text == "100%" && reset.empty() ? reset : labels).push_back(r);
    ASSERT_EQ(reset.size(), 1u) << "the reset button's text";
    if (!step.label || !strcmp(step.label, "100%")) {
      EXPECT_TRUE(labels.empty()) << "a label at 100%: " << labels[0].text;
      continue;
    }
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, step.label);
    EXPECT_GT(labels[0].x, reset[0].x + reset[0].w) << "right of the reset button";
    EXPECT_LT(fabsf(labels[0].y - reset[0].y), reset[0].h) << "on the tool bar's row";
    EXPECT_LT(labels[0].x + labels[0].w, (float)contextLogicalWidth(s->ctx));
    if (!strcmp(step.label, "110%")) savePng("manual_zoom_label.png");
  }
}

TEST_F(ManualWindow, ClosingMinimisedKeepsTheRestoredPlacement) {
  ManualConfig c = config();
  manualOpen(&c);
  ManualState *s = manualState();
  ASSERT_TRUE(manualIsOpen());
  frames(2);
  HWND hwnd = contextWindow(s->ctx)->hwnd;
  ShowWindow(hwnd, SW_MINIMIZE);
  frames(2);
  manualClose();
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  int x = 0, y = 0;
  windowPosition(contextWindow(s->ctx), &x, &y);
  EXPECT_GT(x, -30000);
  EXPECT_GT(y, -30000);
  int w = 0, h2 = 0;
  windowClientSize(contextWindow(s->ctx), &w, &h2);
  EXPECT_GT(w, 400);
  EXPECT_GT(h2, 300);
}

namespace {

std::string gFixture;  // folder of the small fixtures below

char *fixtureFind(char *buf, int cap, const char *rel) {
  snprintf(buf, (size_t)cap, "%s/%s", gFixture.c_str(), rel);
  FILE *f = fopen(buf, "rb");
  if (!f) return nullptr;
  fclose(f);
  return buf;
}

// A fresh fixture folder holding the one page "sivut/p.md" and its index; the settings read it.
ManualConfig onePage(ManualConfig c, const char *folder, const char *markdown) {
  gFixture = testMakeDir(folder);
  CreateDirectoryA((gFixture + "/sivut").c_str(), nullptr);
  testWriteText(gFixture + "/sivut/p.md", markdown);
  testWriteText(gFixture + "/index.list", "sivut/p.md\n");
  c.findFile = fixtureFind;
  c.indexPath = "index.list";
  c.stateFile = nullptr;
  return c;
}

}  // namespace

// Index lines: groups, their errors and what the pages after them belong to.
TEST_F(ManualWindow, IndexGroupsAndTheirErrors) {
  gFixture = testMakeDir("manual_index");
  testWriteText(gFixture + "/a.md", "# Alku\ntekstiä");
  testWriteText(gFixture + "/b.md", "ei otsikkoa");
  testWriteText(gFixture + "/c.md", "#\n\nkappale\n\n## Myöhempi otsikko");
  testWriteText(gFixture + "/d.md", "# Dee");
  std::string longLabel(70, 'x');
  testWriteText(gFixture + "/index.list",
                "# kommentti\n\n  Ryhmä  :   a.md  \r\n"
                "b.md\n"
                ": c.md\n"
                "c.md\n"
                "Loppu:\n"
                "d.md\n"
                "puuttuu.md\n" +
                    longLabel + ": d.md\n"
                "Toinen: d.md\n"
                "\tb.md\t\n");
  ManualConfig c = config();
  c.findFile = fixtureFind;
  c.indexPath = "index.list";
  c.stateFile = nullptr;
  TestLogCapture log(LOG_INFO);
  manualOpen(&c);
  ManualState *s = manualState();
  ASSERT_TRUE(manualIsOpen());
  struct Row {
    const char *path, *title, *group;
    int kind;
  };
  const Row want[] = {
      {"a.md", "Alku", "Ryhmä", MANUAL_TOC_GROUP},    {"b.md", "b.md", "Ryhmä", MANUAL_TOC_PAGE},
      {"c.md", "c.md", "", MANUAL_TOC_PAGE}, {"d.md", "Dee", "", MANUAL_TOC_PAGE},
      {"d.md", "Dee", "Toinen", MANUAL_TOC_GROUP},    {"b.md", "b.md", "Toinen", MANUAL_TOC_PAGE},
  };
  ASSERT_EQ(s->pageCount, 6);
  ASSERT_EQ(s->tocCount, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_STREQ(s->pages[i].path, want[i].path) << i;
    EXPECT_STREQ(s->pages[i].title, want[i].title) << i;
    EXPECT_STREQ(s->pages[i].group, want[i].group) << i;
    EXPECT_EQ(s->tocRows[i].kind, want[i].kind) << i;
    EXPECT_EQ(s->tocRows[i].page, i);
  }
  std::string text = log.text();
  size_t first = text.find("manual: group line needs a label and a page path");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("manual: group line needs a label and a page path", first + 1), std::string::npos);
  EXPECT_NE(text.find("manual: group label too long"), std::string::npos);
  EXPECT_NE(text.find("manual: page missing: puuttuu.md"), std::string::npos);
}

// A missing picture is looked for and logged once while the window stays open, and again after a reopen.
TEST_F(ManualWindow, MissingPictureIsLoggedOncePerOpen) {
  ManualConfig c = onePage(config(), "manual_image", "# Kuva\n\n![ei ole](poissa.png)\n\n![rikki](rikki.png)\n");
  testWriteText(gFixture + "/sivut/rikki.png", "not a picture");
  TestLogCapture log(LOG_INFO);
  auto count = [](const std::string &t, const std::string &part) {
    int n = 0;
    for (size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) n++;
    return n;
  };
  for (int round = 1; round <= 2; round++) {
    manualOpen(&c);
    ASSERT_TRUE(manualIsOpen());
    frames(6);
    manualClose();
    std::string t = log.text();
    EXPECT_EQ(count(t, "manual: image missing: sivut/poissa.png"), round);
    EXPECT_EQ(count(t, "manual: cannot decode image: "), round);
  }
}

namespace {
int gImageFinds, gImageLoads;
char *countingFind(char *buf, int cap, const char *rel) {
  if (strstr(rel, ".png")) gImageFinds++;
  return fixtureFind(buf, cap, rel[0] == '/' ? rel + 1 : rel);
}
unsigned char *countingLoad(const char *, int *w, int *h) {
  gImageLoads++;
  *w = 4;
  *h = 2;
  return (unsigned char *)calloc(4 * 2, 4);
}
}  // namespace

// A picture drawn in every frame is resolved once per path a page names and decoded once per file:
// the page's own relative path and a rooted path to the same file share one texture.
TEST_F(ManualWindow, PicturesResolveOncePerNamedPath) {
  ManualConfig c = onePage(config(), "manual_image_cache",
                           "# Kuva\n\n![a](kuva.png)\n\n![b](/sivut/kuva.png)\n\n![c](poissa.png)\n");
  testWriteText(gFixture + "/sivut/kuva.png", "pixels come from the loader");
  c.findFile = countingFind;
  c.loadImage = countingLoad;
  gImageFinds = gImageLoads = 0;
  TestLogCapture log(LOG_INFO);
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  frames(8);
  EXPECT_EQ(gImageFinds, 3) << log.text();
  EXPECT_EQ(gImageLoads, 1);
  int w = 0, h = 0;
  EXPECT_NE(manualImageTexture("kuva.png", &w, &h), nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(gImageFinds, 3);
  manualClose();
}

// Saved state: clamped zoom, page by path before index, and a file missing a key ignored whole.
TEST_F(ManualWindow, SavedStateRules) {
  ManualConfig c = config();
  char dir[1024];
  platformAppDataDir(dir, sizeof dir);
  CreateDirectoryA(dir, nullptr);
  std::string path = std::string(dir) + "/manual.toml";
  struct Case {
    const char *file;
    int zoom, page;
  };
  const Case cases[] = {
      {"zoom = 20\npage = 3\nscroll = 0\nx = 10\ny = 10\nw = 700\nh = 500\n", 50, 3},
      {"zoom = 900\npage = 7\npage_path = \"docs/manual/asennus.md\"\nscroll = 0\nx = 10\ny = 10\nw = 700\nh = 500\n", 400,
       3},
      {"zoom = 150\npage = 2\npage_path = \"docs/manual/ei.md\"\nscroll = 0\nx = 10\ny = 10\nw = 700\nh = 500\n", 150, 2},
      {"zoom = 150\npage = 99\nscroll = 0\nx = 10\ny = 10\nw = 700\nh = 500\n", 150, 0},
      {"zoom = 150\npage = 2\nx = 10\ny = 10\nw = 700\nh = 500\n", 100, 0},
  };
  for (const Case &k : cases) {
    testWriteText(path, k.file);
    manualOpen(&c);
    ASSERT_TRUE(manualIsOpen());
    EXPECT_EQ(manualState()->zoom, k.zoom) << k.file;
    EXPECT_EQ(manualState()->current, k.page) << k.file;
    DeleteFileA(path.c_str());
    manualState()->config.stateFile = nullptr;  // leave the next case's file alone
    manualClose();
  }
}

// Queries: blanks are no query, a long one is cut at a character boundary, title hits come first.
TEST_F(ManualWindow, QueryRules) {
  ManualConfig c = config();
  c.stateFile = nullptr;
  manualOpen(&c);
  ManualState *s = manualState();
  ASSERT_TRUE(manualIsOpen());
  manualSetQuery(" \t ");
  EXPECT_STREQ(s->query, "");
  EXPECT_EQ(s->resultCount, s->pageCount);
  std::string longQuery(253, 'a');
  longQuery += "äää";
  manualSetQuery(longQuery.c_str());
  EXPECT_EQ(strlen(s->query), 255u);
  EXPECT_EQ(s->resultCount, 0);
  EXPECT_EQ(s->selected, -1);
  manualSetQuery("LATAUKSET");
  ASSERT_GT(s->resultCount, 1);
  EXPECT_STREQ(s->pages[s->results[0]].title, "Lataukset");
  // Typing a query highlights at once but does not scroll; a page outside the results has no selection.
  manualSelectPage(s, 0);
  EXPECT_EQ(s->selected, -1);
  EXPECT_EQ(s->scrollRequest, 0);
}

namespace {
// The manual window's software frame at a logical point (0xRRGGBB).
uint32_t manualPixel(UiHarness &h, float x, float y) {
  Context *keep = h.ctx;
  h.ctx = manualState()->ctx;
  uint32_t p = h.pixel(x, y);
  h.ctx = keep;
  return p;
}
}  // namespace

// Page layout: a blank line inside a code block adds no line, headings of levels 1 and 2 get a
// rule and level 3 none, and the related-pages list under a page holds every other page, each
// row opening its page.
TEST_F(ManualWindow, PageLayoutCodeLinesHeadingRulesAndRelatedPages) {
  gFixture = testMakeDir("manual_layout");
  CreateDirectoryA((gFixture + "/sivut").c_str(), nullptr);
  testWriteText(gFixture + "/sivut/a.md", "# Koodi\n\n```\nrivi yksi\n\nrivi kaksi\n```\n");
  testWriteText(gFixture + "/sivut/b.md", "# Koodi\n\n```\nrivi yksi\nrivi kaksi\n```\n");
  testWriteText(gFixture + "/sivut/c.md", "# Yksi\n\n## Kaksi\n\n### Kolme\n");
  testWriteText(gFixture + "/index.list", "sivut/a.md\nsivut/b.md\nsivut/c.md\n");
  ManualConfig c = config();
  c.findFile = fixtureFind;
  c.indexPath = "index.list";
  c.stateFile = nullptr;
  c.flags = 1;  // no related list first
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  ManualState *s = manualState();
  ASSERT_EQ(s->pageCount, 3);
  auto heightOf = [&](int page) {
    manualSelectPage(s, page);
    frames(2);
    return s->body.contentHeight;
  };
  const float withBlank = heightOf(0), without = heightOf(1);
  EXPECT_GT(without, 0.0f);
  EXPECT_FLOAT_EQ(withBlank, without) << "a blank source line adds no visual line";

  // Rules in button.border across the body column: under levels 1 and 2 only.
  ASSERT_NE(s->ctx->colorSlots, nullptr);
  s->ctx->colorSlots[themeColorSlotIndex("button.border")].color = Color{1, 0, 0, 1};
  manualSelectPage(s, 2);
  frames(2);
  const float w = contextLogicalWidth(s->ctx), W = fminf(0.6f * w, 230.0f);
  const float A = fmaxf(1.0f, w - 24 - (W + 24)), bodyX = W + 24 + (A - fminf(A, 820.0f)) / 2 + 10;
  int rules = 0;
  bool red = false;
  for (float y = 40; y < contextLogicalHeight(s->ctx); y += 1) {
    bool now = (manualPixel(h, bodyX, y) & 0xFFFFFF) == 0xFF0000;
    rules += now && !red;
    red = now;
  }
  EXPECT_EQ(rules, 2);
  manualClose();

  // With the list shown: one page only draws just its line; with three, page 2 lists 1 and 3.
  c.flags = 0;
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  const float L = fontLineHeight(contextFont(s->ctx)), hr = 1.3f * 1.18f * L;
  const float listed = heightOf(1);
  EXPECT_NEAR(listed - without, 1 + 18 + 1.3f * 1.888f * L + 9 + 2 * hr, 0.05f);
  const ThemeMetrics *m = controlMetrics(s->ctx);
  const float T = 2 * m->spacing[1] + (m->toolbar_button_size > 0 ? m->toolbar_button_size : 28);
  ASSERT_EQ(s->body.offset, 0.0f);
  const float lastRowMid = T + listed - 24 - hr / 2;
  for (int b : {0, 1, 0}) {
    h.pointer(bodyX, lastRowMid - hr, b);
    frames(1);
  }
  h.pointerRelease();
  EXPECT_EQ(s->current, 0) << "the first of the two rows";
  manualSelectPage(s, 1);
  frames(1);
  for (int b : {0, 1, 0}) {
    h.pointer(bodyX, lastRowMid, b);
    frames(1);
  }
  h.pointerRelease();
  EXPECT_EQ(s->current, 2) << "the second row";
  manualClose();
  ManualConfig one = c;
  testWriteText(gFixture + "/one.list", "sivut/b.md\n");
  one.indexPath = "one.list";
  manualOpen(&one);
  ASSERT_TRUE(manualIsOpen());
  ASSERT_EQ(s->pageCount, 1);
  EXPECT_NEAR(heightOf(0) - without, 1, 0.05f) << "one page: only the line";
}

// The window's commands on the real manual: previous/next with wrap-around, contents clicks,
// Page Up/Down, F3 and Shift+F3 without a query, Ctrl+F, Up/Down through results, the zoom keys
// with their limits and how zoom scales the scroll offset, and Ctrl+W.
TEST_F(ManualWindow, WindowCommands) {
  ManualConfig c = config();
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  ManualState *s = manualState();
  frames(3);
  const int n = s->pageCount;
  ASSERT_GE(n, 3);
  const ThemeMetrics *m = controlMetrics(s->ctx);
  const float bs = m->toolbar_button_size > 0 ? m->toolbar_button_size : 28, barY = m->spacing[1] + bs / 2;
  auto clickAt = [&](float x, float y) {
    for (int b : {0, 1, 0}) {
      h.pointer(x, y, b);
      frames(1);
    }
    h.pointer(-100, -100, 0);
    frames(1);
    h.pointerRelease();
  };
  const float prevX = m->padding[0] + bs / 2, nextX = m->padding[0] + 1.5f * bs;

  // Previous from the first page wraps to the last, next from the last back to the first.
  manualSelectPage(s, 0);
  clickAt(prevX, barY);
  EXPECT_EQ(s->current, n - 1);
  clickAt(nextX, barY);
  EXPECT_EQ(s->current, 0);
  clickAt(nextX, barY);
  EXPECT_EQ(s->current, 1);

  // A click on a page's row in the contents opens it (a group's first page is its group row).
  int row = -1;
  for (int i = 0; i < s->tocCount && row < 0; i++)
    if (s->tocRows[i].page == 2) row = i;
  ASSERT_GE(row, 0);
  clickAt(100, s->tocTop + s->tocRows[row].y - s->toc.offset + s->tocRows[row].height / 2);
  EXPECT_EQ(s->current, 2);

  // Page Down and Page Up move by 0.9 of the window; Page Up stops at the top.
  manualSelectPage(s, 0);
  frames(2);
  const float H = contextLogicalHeight(s->ctx);
  key(KEY_END);
  const float bottom = s->body.offset;  // the offset's upper limit
  ASSERT_GT(bottom, 0.0f);
  key(KEY_HOME);
  key(KEY_PAGE_DOWN);
  EXPECT_NEAR(s->body.offset, fminf(0.9f * H, bottom), 0.5f);
  key(KEY_PAGE_UP);
  EXPECT_EQ(s->body.offset, 0.0f);
  key(KEY_PAGE_UP);
  EXPECT_EQ(s->body.offset, 0.0f);

  // Without a query F3 walks to the next page and Shift+F3 on the first page wraps to the last.
  ASSERT_STREQ(s->query, "");
  ASSERT_EQ(s->resultCount, n);
  manualSelectPage(s, 0);
  key(KEY_F1 + 2);
  EXPECT_EQ(s->current, 1);
  manualSelectPage(s, 0);
  key(KEY_F1 + 2, MOD_SHIFT);
  EXPECT_EQ(s->current, n - 1);

  // Ctrl+F gives the search box the focus; Page Down then types nothing into the body's offset,
  // while Down still steps through the results and Up steps back.
  manualSelectPage(s, 0);
  frames(1);
  key('f', MOD_CTRL);
  EXPECT_TRUE(contextFocusTest(s->ctx, &s->searchBox));
  key(KEY_PAGE_DOWN);
  EXPECT_EQ(s->body.offset, 0.0f) << "the search box has the keys";
  snprintf(s->searchText, sizeof s->searchText, "peli");
  frames(1);
  ASSERT_GT(s->resultCount, 2);
  int shown = s->current;
  s->selected = -1;
  key(KEY_DOWN);
  EXPECT_EQ(s->selected, 0) << "from no selection, the first";
  key(KEY_DOWN);
  EXPECT_EQ(s->selected, 1);
  key(KEY_UP);
  EXPECT_EQ(s->selected, 0);
  key(KEY_UP);
  EXPECT_EQ(s->selected, 0);
  EXPECT_EQ(s->current, shown) << "Up and Down only select";
  key(KEY_ENTER);
  EXPECT_EQ(s->current, s->results[0]);
  key(KEY_ESCAPE);
  ASSERT_STREQ(s->query, "");
  s->ctx->focusId = 0;

  // Zoom: limits, Ctrl+0, and the scroll offset scaled by new / old zoom.
  manualSelectPage(s, 0);
  frames(2);
  struct Step { int key; int wantZoom; } const steps[] = {
      {'0', 100}, {'-', 90}, {'-', 80}, {'-', 70}, {'-', 60}, {'-', 50}, {'-', 50}, {'0', 100}, {'0', 100},
  };
  for (const Step &st : steps) {
    key(st.key, MOD_CTRL);
    EXPECT_EQ(s->zoom, st.wantZoom) << (char)st.key;
  }
  for (int i = 0; i < 35; i++) manualZoomStep(10);
  EXPECT_EQ(s->zoom, 400);
  key('=', MOD_CTRL);
  EXPECT_EQ(s->zoom, 400) << "not above 400";
  key('0', MOD_CTRL);
  frames(2);
  s->body.offset = 300;
  key('=', MOD_CTRL);
  EXPECT_EQ(s->zoom, 110);
  EXPECT_NEAR(s->body.offset, 330.0f, 0.5f);
  float offset = s->body.offset;
  manualZoomStep(400);
  manualZoomStep(10);
  EXPECT_NEAR(s->body.offset, offset * 400 / 110, 0.5f) << "a step that changes nothing scales nothing";

  // Ctrl+W closes the window, also when the whole chord falls within one frame.
  key('w', MOD_CTRL);
  EXPECT_FALSE(manualIsOpen());
  manualOpen(&c);
  ASSERT_TRUE(manualIsOpen());
  frames(2);
  const int chord[4][3] = {{EVENT_KEY_DOWN, KEY_CTRL, MOD_CTRL}, {EVENT_KEY_DOWN, 'w', MOD_CTRL},
                           {EVENT_KEY_UP, 'w', MOD_CTRL}, {EVENT_KEY_UP, KEY_CTRL, 0}};
  for (const auto &e : chord) {
    PlatformEvent ev = {};
    ev.kind = e[0];
    ev.key = e[1];
    ev.modifiers = e[2];
    ev.scanCode = 1;
    queuePushEvent(s->ctx->window, &ev);
  }
  frames(2);
  EXPECT_FALSE(manualIsOpen());
}
