// Launcher faces, colours and the velvet2 skins.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "controls/control.h"
#include "testkit.h"
#include "pages/ui.h"
#include "ui/theme.h"
#include "page_fixture.h"
#include "ui_harness.h"

namespace {

// Font files resolve against the current folder, as beside the program.
struct InBin {
  // Holds the folder that was current at construction. The change is process-wide, so the
  // destructor has to put it back for the tests that follow.
  char old[1024] = "";
  InBin() {
    GetCurrentDirectoryA(sizeof old, old);
    SetCurrentDirectoryA(binDir().c_str());
  }
  ~InBin() { SetCurrentDirectoryA(old); }
};

// The font table is shared by the tests in the process, so a test that checks its count or its
// indexes starts by emptying it. Taking the last entry each time means no other entry has to move.
void dropAllSets() {
  UiFontTable *t = uiFontTable();
  while (t->count > 0) uiFontsRemove(t->sets[t->count - 1].window);
}
}  // namespace

TEST(UiSkins, EveryPageSkinResolvesInVelvet2) {
  std::string path = std::string(testSourceDir()) + "/res/themes/velvet2/theme.toml";
  Theme *t = themeNew();
  ASSERT_EQ(themeLoadFile(t, path.c_str()), 0);
  for (const char *name : uiSkinNames) EXPECT_NE(themeFindSkin(t, name), nullptr) << name;
  themeFree(t);
}

TEST(UiFaces, TenFacesPerWindowRebuiltOnlyWhenTheScaleChanges) {
  dropAllSets();
  // Declared before the harness so that it is destroyed after it: the window closes while the
  // program folder is still current.
  InBin bin;
  UiHarness h;
  ASSERT_TRUE(h.open(320, 200, "faces"));
  pagesVelvetTheme(h);
  UiFontSet *set = uiFontsGet(h.ctx);
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < UI_FACE_COUNT; i++) EXPECT_NE(set->faces[i], nullptr) << "face " << i;
  EXPECT_NE(set->faces[UI_FACE_HERO], contextFont(h.ctx));
  // Face 0 is 2.79 times the main line: its line is well over twice as high.
  EXPECT_GT(fontLineHeight(set->faces[UI_FACE_HERO]), 2.0f * fontLineHeight(contextFont(h.ctx)));
  // The set pointer alone would not reveal a rebuild, because a set is refreshed in place in its
  // table entry. The face pointer does.
  Font *before = set->faces[UI_FACE_TAB];
  EXPECT_EQ(uiFontsGet(h.ctx), set);
  EXPECT_EQ(set->faces[UI_FACE_TAB], before) << "rebuilt without a change";
  contextSetScale(h.ctx, 2.0f);
  h.tick();
  // The set is brought up to date by this call. The checks below read through the pointer taken
  // before the change, so the rebuild has to stay in the same entry.
  uiFontsGet(h.ctx);
  EXPECT_FLOAT_EQ(set->scale, contextScale(h.ctx));
  EXPECT_FLOAT_EQ(set->scale, 2.0f);
  uiFontsRemove(h.ctx);
  EXPECT_EQ(uiFontTable()->count, 0);
}

TEST(UiFaces, ANinthWindowFallsBackAndClosingMovesTheLastEntry) {
  dropAllSets();
  UiHarness h[9];
  for (int i = 0; i < 9; i++) ASSERT_TRUE(h[i].open(120, 80, "w"));
  for (int i = 0; i < 8; i++) ASSERT_NE(uiFontsGet(h[i].ctx), nullptr) << i;
  EXPECT_EQ(uiFontsGet(h[8].ctx), nullptr);
  // A window without a set still gets a usable font: uiFace hands back the context's own.
  EXPECT_EQ(uiFace(h[8].ctx, UI_FACE_BOLD), contextFont(h[8].ctx));
  UiFontTable *t = uiFontTable();
  Font *lastFace = t->sets[7].faces[UI_FACE_TAB];
  // Removal fills the gap with the last entry: with 8 sets, index 7 moves to index 1 and the count
  // drops to 7. A pointer into the table may therefore show another window's set after a removal.
  uiFontsRemove(h[1].ctx);
  EXPECT_EQ(t->count, 7);
  EXPECT_EQ(t->sets[1].window, h[7].ctx);
  EXPECT_EQ(uiFontsGet(h[7].ctx), &t->sets[1]);
  EXPECT_EQ(t->sets[1].faces[UI_FACE_TAB], lastFace) << "the moved entry was rebuilt";
  EXPECT_NE(uiFontsGet(h[8].ctx), nullptr) << "the freed place is taken";
  dropAllSets();
}

TEST(UiColors, PaletteNamesAndDefaults) {
  UiHarness h;
  ASSERT_TRUE(h.open(120, 80, "colours"));
  std::string dir = testMakeDir("theme");
  std::string path = dir + "/theme.toml";
  // Only three colours are given, so the highlight and surface values checked below are defaults,
  // while text_dim is derived from the caption colour.
  ASSERT_TRUE(testWriteText(path, "[palette]\naccent = \"#ff0000\"\ntext = \"#00ff00\"\n"
                                  "[label]\ncaption = \"#0000ff\"\n"));
  h.theme(path.c_str());
  uiColorsLoad(h.ctx);
  const UiColors *c = uiColors();
  EXPECT_FLOAT_EQ(c->accent.r, 1.0f);
  EXPECT_FLOAT_EQ(c->text.g, 1.0f);
  EXPECT_FLOAT_EQ(c->textDim.b, 1.0f) << "text_dim falls back to the caption slot";
  EXPECT_NEAR(c->highlight.r, 0.48f, 1e-6);
  EXPECT_NEAR(c->highlight.g, 0.76f, 1e-6);
  EXPECT_NEAR(c->surface.r, 0.03f, 1e-6);
  EXPECT_NEAR(c->surface.b, 0.04f, 1e-6);
}

TEST(UiInitials, OnlyAOneByteFirstCharacterIsShownUpperCased) {
  struct Case {
    const char *name;
    // 0 means that no initial is shown. "Ärrä" gives 0 because its first letter takes two bytes in
    // UTF-8, and a digit passes unchanged.
    char want;
  } cases[] = {{"kalle", 'K'}, {"Ärrä", 0}, {"", 0}, {nullptr, 0}, {"7seas", '7'}, {"z", 'Z'}};
  for (const Case &c : cases) EXPECT_EQ(uiInitial(c.name), c.want) << (c.name ? c.name : "(null)");
}

TEST(UiSkins, Velvet2SkinsPaintTheirStates) {
  InBin bin;
  UiHarness h;
  ASSERT_TRUE(h.open(200, 100, "skins"));
  pagesVelvetTheme(h);
  uint32_t normal = 0, hover = 0, disabled = 0;
  auto paint = [&](int state, uint32_t *out) {
    // The skin covers x 20 to 180 and y 20 to 80, so the pixel read at 100, 50 is its centre.
    h.frame([&](Context *ctx) { controlSkin(ctx, "vq_play", 20, 20, 160, 60, state, 0); });
    *out = h.pixel(100, 50);
  };
  paint(0, &normal);
  paint(2, &hover);
  paint(8, &disabled);
  EXPECT_GT((normal >> 8) & 0xFF, 0x90u) << std::hex << normal;  // the accent green
  EXPECT_NE(hover, normal);
  EXPECT_NE(disabled, normal);
}

TEST(UiWidgets, CropCapitalizeAndBadgeTexts) {
  float uv[4];
  uiCropUv(200, 100, 50, 50, uv);  // wider: the sides are trimmed equally
  EXPECT_FLOAT_EQ(uv[0], 0.25f);
  EXPECT_FLOAT_EQ(uv[2], 0.75f);
  EXPECT_FLOAT_EQ(uv[1], 0.0f);
  EXPECT_FLOAT_EQ(uv[3], 1.0f);
  // The source is taller than the square target: 100 of its 400 rows are kept and 150 are trimmed
  // at each end, so v runs from 150/400 = 0.375 to 250/400 = 0.625.
  uiCropUv(100, 400, 100, 100, uv);
  EXPECT_FLOAT_EQ(uv[1], 0.375f);
  EXPECT_FLOAT_EQ(uv[3], 0.625f);
  struct Case {
    const char *in, *want;
  } cases[] = {{"äänipeli", "Äänipeli"}, {"seikkailu", "Seikkailu"}, {"", ""}, {"Jo iso", "Jo iso"}, {"1994", "1994"}};
  for (const Case &c : cases) {
    char out[64];
    uiCapitalize(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.in;
  }
  // Starts non-empty, so the check shows that a null name writes an empty string and does not
  // leave the buffer as it was.
  char out[4] = "x";
  uiCapitalize(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}
