#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "../support/log_capture.h"
#include "../support/testkit.h"
#include "../support/ui_harness.h"
#include "app/window_mgr.h"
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
