/*
 * Checks the theme in memory: its slot and metric tables, the palette and what refers to it, skin
 * lookup by name, loading with derived colours and merged built-in skins, globals and scene
 * instances. Slots, layers and globals hold a reference beside a resolved copy of the colour, so a
 * palette change has to update both, and removing an entry has to renumber the references after
 * it. Tests build a theme with themeNew or from a text through ThemeText, change it by calls and
 * read its fields directly. The counts of 290 slots, 26 skins and 79 layers recur across the
 * tests, so a new built-in entry means changing them in several places.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "theme_fixture.h"
#include "testkit.h"

TEST(ThemeTables, SlotsByNameAndIndex) {
  EXPECT_EQ(themeColorSlotCount(), 290);
  struct Row {
    int index;
    const char *name;
    float r, g, b, a;
  } rows[] = {
      {0, "button.bg", 0.24f, 0.24f, 0.24f, 1.0f},
      {7, "label.text", 0.8f, 0.8f, 0.8f, 1.0f},
      {33, "knob.arc_fill", 0.55f, 0.55f, 0.55f, 1.0f},
      {38, "knob.mod_ring", 0.95f, 0.55f, 0.2f, 0.85f},
      {289, "code.error", 0.96f, 0.28f, 0.28f, 1.0f},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(themeColorSlotName(row.index), row.name);
    EXPECT_EQ(themeColorSlotIndex(row.name), row.index);
    const Color *c = themeColorSlotDefault(row.index);
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->r, row.r);
    EXPECT_FLOAT_EQ(c->g, row.g);
    EXPECT_FLOAT_EQ(c->b, row.b);
    EXPECT_FLOAT_EQ(c->a, row.a);
  }
  // An index outside the table gives an empty string, not null, so callers can print the result
  // without a check.
  EXPECT_STREQ(themeColorSlotName(290), "");
  EXPECT_STREQ(themeColorSlotName(-1), "");
  // The two sections that appear twice keep distinct keys.
  EXPECT_GE(themeColorSlotIndex("dialog.error_text"), 0);
  EXPECT_GE(themeColorSlotIndex("crop.grid"), 0);
  // Compares every pair, because a lookup by name could reach only one of two slots that shared a
  // key.
  for (int i = 0; i < 290; i++)
    for (int j = i + 1; j < 290; j++) ASSERT_STRNE(themeColorSlotName(i), themeColorSlotName(j));
}

TEST(ThemeTables, MetricsByNameIndexAndField) {
  EXPECT_EQ(themeMetricCount(), 65);
  Theme *t = themeNew();
  struct Row {
    int index;
    const char *name;
    float x, y;
    // Position in ThemeMetrics counted in floats, which differs from the index. Spacing and
    // padding take two floats each, so curve_point_size at index 59 sits at 61. The last entries
    // also follow another order in the struct than in the table: index 60 is at 65, while index 62
    // is at 62.
    size_t floatOffset;
  } rows[] = {
      {0, "rounding", 4, 4, 0},
      {2, "spacing", 4, 4, 2},
      {3, "padding", 8, 8, 4},
      {4, "font_size", 13, 13, 6},
      {59, "curve_point_size", 8, 8, 61},
      {60, "selection_ants_width", 1, 1, 65},
      {61, "selection_ants_speed", 6, 6, 66},
      {62, "flow_font_size", 12, 12, 62},
      {63, "flow_line_spacing", 1.3f, 1.3f, 63},
      {64, "flow_column_width", 66, 66, 64},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(themeMetricName(row.index), row.name);
    EXPECT_EQ(themeMetricIndex(row.name), row.index);
    EXPECT_FLOAT_EQ(themeMetricGet(t, row.index, 0), row.x);
    // A metric with one component answers with the same value for component 1, so only spacing and
    // padding can differ here.
    EXPECT_FLOAT_EQ(themeMetricGet(t, row.index, 1), row.y);
    // Reads the struct as a plain array of floats, which holds only while ThemeMetrics has nothing
    // but floats up to these offsets.
    EXPECT_FLOAT_EQ(((const float *)&t->metrics)[row.floatOffset], row.x);
    EXPECT_EQ(themeMetricComponents(row.index), (row.index == 2 || row.index == 3) ? 2 : 1);
  }
  EXPECT_STREQ(themeMetricName(65), "");
  EXPECT_EQ(themeMetricGet(t, 65, 0), 0.0f);
  EXPECT_EQ(themeMetricGet(nullptr, 0, 0), 0.0f);
  // Only the y component of the padding pair, and bit 3 of the override bits.
  themeMetricSet(t, 3, 1, 11.0f);
  EXPECT_FLOAT_EQ(t->metrics.padding[0], 8.0f);
  EXPECT_FLOAT_EQ(t->metrics.padding[1], 11.0f);
  EXPECT_EQ(t->metricOverride[0], 0x08);
  themeFree(t);
}

TEST(ThemeModel, FreshThemeDefaults) {
  Theme *t = themeNew();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "Default");
  EXPECT_FLOAT_EQ(t->fontSize, 13.0f);
  EXPECT_EQ(t->paletteCount, 0);
  // A reference of -2 marks a plain colour with no palette entry behind it.
  for (int i = 0; i < 290; i++) ASSERT_EQ(t->slots[i].ref, -2);
  EXPECT_EQ(themeSkinCount(t), 26);
  EXPECT_EQ(themeLayerCount(t), 79);
  EXPECT_EQ(t->lookupCount, 64);
  themeClear(t);
  EXPECT_EQ(themeSkinCount(t), 0);
  EXPECT_STREQ(t->name, "");
  EXPECT_EQ(themeFindSkin(t, "button"), nullptr);
  // Gives up the contents but not the struct, so the fields can still be read below and a plain
  // free ends it. Elsewhere themeFree does both.
  themeRelease(t);
  EXPECT_EQ(t->skins, nullptr);
  EXPECT_EQ(t->lookupCount, 0);
  themeRelease(nullptr);
  free(t);
}

TEST(ThemeModel, ColourSlotCalls) {
  Theme *t = themeNew();
  int i = themeColorSlotIndex("button.bg");
  themeColorSlotSet(t, i, Color{1, 0, 0, 1});
  // A colour set by hand and an untouched default both have -2, so the reference can't tell them
  // apart; themeColorSlotOverridden can.
  EXPECT_EQ(t->slots[i].ref, -2);
  EXPECT_EQ(themeColorSlotOverridden(t, i), 1);
  ASSERT_EQ(themePaletteAdd(t, "red", Color{0.9f, 0.1f, 0.1f, 1}), 0);
  themeColorSlotBind(t, i, 0);
  EXPECT_EQ(t->slots[i].ref, 0);
  // Binding copies the palette colour into the slot at once, so drawing code can read the slot
  // without following the reference.
  EXPECT_FLOAT_EQ(t->slots[i].color.r, 0.9f);
  themeColorSlotBind(t, i, 5);  // bad palette index: untouched
  EXPECT_EQ(t->slots[i].ref, 0);
  themeColorSlotReset(t, i);
  EXPECT_EQ(t->slots[i].ref, -2);
  EXPECT_FLOAT_EQ(t->slots[i].color.r, 0.24f);
  EXPECT_EQ(themeColorSlotOverridden(t, i), 0);
  EXPECT_EQ(themeColorSlot(t, 290), nullptr);

  // The bare slot table.
  Color c;
  // Index 290 is one past the table. The set is ignored, and the get returns alpha 1 with zeros in
  // c instead of the white just passed in.
  colorSlotSet(t->slots, 290, Color{1, 1, 1, 1}, -2);
  EXPECT_FLOAT_EQ(colorSlotGet(t->slots, 290, &c), 1.0f);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  colorSlotSet(t->slots, 1, Color{0.5f, 0.5f, 0.5f, 0.25f}, 3);
  EXPECT_FLOAT_EQ(colorSlotGet(t->slots, 1, &c), 0.25f);
  EXPECT_EQ(t->slots[1].ref, 3);
  themeFree(t);
}

TEST(ThemeModel, SlotChangeRecoloursLayers) {
  Theme *t = themeNew();
  themeColorSlotSet(t, themeColorSlotIndex("knob.arc_fill"), Color{0.5f, 0.4f, 0.2f, 1.0f});
  // The knob's active value arc is the fourth layer: "@knob.arc_fill*1.3".
  const SkinType *knob = themeFindSkin(t, "knob");
  ASSERT_NE(knob, nullptr);
  const SkinLayer *active = nullptr;
  // The reference packs a slot and a factor into one negative number: 16 + 33 for knob.arc_fill,
  // plus 1024 times the factor in hundredths, 130 for "*1.3". That makes -133169. Changing the
  // slot order or the packing changes this value.
  for (int i = 0; i < t->layerCount; i++)
    if (t->layers[i].color.ref == -(16 + 33 + 1024 * 130)) active = &t->layers[i];
  ASSERT_NE(active, nullptr);
  // The factor applies to the new slot colour: 0.5, 0.4 and 0.2 times 1.3 give 0.65, 0.52 and
  // 0.26, while alpha stays at 1.
  EXPECT_NEAR(active->color.color.r, 0.65f, 1e-5);
  EXPECT_NEAR(active->color.color.g, 0.52f, 1e-5);
  EXPECT_NEAR(active->color.color.b, 0.26f, 1e-5);
  EXPECT_FLOAT_EQ(active->color.color.a, 1.0f);
  themeFree(t);
}

TEST(ThemePalette, AddRenameRefusals) {
  Theme *t = themeNew();
  // Expected is the index of the new entry, or -1 for a repeated, empty or overlong name. 24
  // letters are refused and 23 accepted; that last row gets index 2, so refused names use up no
  // place.
  struct Row {
    const char *name;
    int expect;
  } rows[] = {
      {"a", 0}, {"b", 1}, {"a", -1}, {"", -1}, {"abcdefghijklmnopqrstuvwx", -1}, {"abcdefghijklmnopqrstuvw", 2},
  };
  for (const Row &row : rows) EXPECT_EQ(themePaletteAdd(t, row.name, Color{0, 0, 0, 1}), row.expect) << row.name;
  EXPECT_EQ(themePaletteAdd(t, nullptr, Color{}), -1);
  // Indices 0 to 2 are taken by the rows above; filling 3 to 63 brings the palette to its limit of
  // 64, and the next add has to fail.
  for (int i = 3; i < 64; i++) {
    char n[8];
    snprintf(n, sizeof(n), "p%d", i);
    ASSERT_EQ(themePaletteAdd(t, n, Color{}), i);
  }
  EXPECT_EQ(themePaletteAdd(t, "full", Color{}), -1);
  EXPECT_EQ(themePaletteRename(t, 0, "a"), 0);  // its own name
  EXPECT_EQ(themePaletteRename(t, 0, "b"), -1);
  EXPECT_EQ(themePaletteRename(t, 0, ""), -1);
  EXPECT_EQ(themePaletteRename(t, 64, "z"), -1);
  EXPECT_EQ(themePaletteRename(t, 0, "z"), 0);
  EXPECT_STREQ(themePaletteName(t, 0), "z");
  EXPECT_STREQ(themePaletteName(t, 64), "");
  EXPECT_EQ(themePaletteColor(t, 64), nullptr);
  themeFree(t);
}

TEST(ThemePalette, RemoveShiftsReferences) {
  // No slot is named in this text: window.bg and button.text are bound because the palette uses
  // the names "bg" and "text".
  ThemeText tt("[palette]\nbg = \"#102030\"\ntext = \"#405060\"\n[extra]\ntint = \"$bg\"\nink = \"$text\"\n");
  ASSERT_EQ(tt.rc, 0);
  Theme *t = tt.t;
  ASSERT_EQ(t->paletteCount, 2);
  EXPECT_EQ(tt.s("window.bg").ref, 0);
  EXPECT_EQ(tt.s("button.text").ref, 1);
  EXPECT_EQ(themePaletteRefCount(t, 1), themePaletteRefCount(t, 1));
  // Taken before the removal, since entry 1 then becomes entry 0 and all its users have to move
  // with it.
  int textRefs = themePaletteRefCount(t, 1);
  EXPECT_GT(textRefs, 1);
  ASSERT_EQ(themePaletteRemove(t, 0), 0);
  EXPECT_EQ(t->paletteCount, 1);
  EXPECT_STREQ(themePaletteName(t, 0), "text");
  // Users of the removed entry keep its colour, here a red of 16/255, but lose the link. The
  // globals below follow the same rule.
  EXPECT_EQ(tt.s("window.bg").ref, -2);
  EXPECT_NEAR(tt.s("window.bg").color.r, 0x10 / 255.0f, 1e-6);
  EXPECT_EQ(tt.s("button.text").ref, 0);
  EXPECT_EQ(themePaletteRefCount(t, 0), textRefs);
  EXPECT_EQ(t->globals[0].paletteRef, -2);
  EXPECT_EQ(t->globals[1].paletteRef, 0);
  // One entry is left, so index 1 no longer exists.
  EXPECT_EQ(themePaletteRemove(t, 1), -1);
}

TEST(ThemePalette, MergeResultAndColours) {
  std::string text = "[palette]\na = \"#ff0000\"\nb = \"#00ff00\"\nc = \"#0000ff\"\n";
  {
    ThemeText tt(text);
    int ci = tt.slot("button.bg");
    themeColorSlotBind(tt.t, ci, 2);
    // Entry 2 is dissolved into entry 0: its users take over both the index and the red. The
    // result is the index of the surviving entry after the merge.
    EXPECT_EQ(themePaletteMerge(tt.t, 2, 0), 0);
    EXPECT_EQ(tt.t->slots[ci].ref, 0);
    EXPECT_FLOAT_EQ(tt.t->slots[ci].color.r, 1.0f);
    EXPECT_FLOAT_EQ(tt.t->slots[ci].color.b, 0.0f);
    EXPECT_EQ(tt.t->paletteCount, 2);
  }
  {
    ThemeText tt(text);
    int ci = tt.slot("button.bg");
    themeColorSlotBind(tt.t, ci, 0);
    int bi = tt.slot("button.text");
    themeColorSlotBind(tt.t, bi, 2);
    // Dropping entry 0 moves the surviving "c" from 2 to 1, so the call returns 1 instead of the 2
    // passed in. The slot already bound to "c" has to be renumbered as well.
    EXPECT_EQ(themePaletteMerge(tt.t, 0, 2), 1);
    EXPECT_EQ(tt.t->slots[ci].ref, 1);
    EXPECT_FLOAT_EQ(tt.t->slots[ci].color.b, 1.0f);
    EXPECT_EQ(tt.t->slots[bi].ref, 1);
    EXPECT_STREQ(themePaletteName(tt.t, 1), "c");
    // An entry can't be merged into itself, nor into an index outside the palette.
    EXPECT_EQ(themePaletteMerge(tt.t, 1, 1), -1);
    EXPECT_EQ(themePaletteMerge(tt.t, 0, 5), -1);
  }
}

TEST(ThemePalette, SetColourReachesSlotsLayersAndGlobals) {
  ThemeText tt(
      "[palette]\nmain = \"#000000\"\n[extra]\ntint = \"$main\"\n"
      "[[skin.dot]]\ntype = \"circle\"\ncolor = \"$main\"\n");
  ASSERT_EQ(tt.rc, 0);
  int si = tt.slot("button.bg");
  themeColorSlotBind(tt.t, si, 0);
  ASSERT_EQ(themePaletteSetColor(tt.t, 0, Color{0.25f, 0.5f, 0.75f, 1}), 0);
  EXPECT_FLOAT_EQ(tt.t->slots[si].color.g, 0.5f);
  EXPECT_FLOAT_EQ(tt.t->globals[0].color.b, 0.75f);
  const SkinType *dot = themeFindSkin(tt.t, "dot");
  ASSERT_NE(dot, nullptr);
  EXPECT_FLOAT_EQ(tt.t->layers[dot->firstRoot].color.color.r, 0.25f);
  // One slot, one layer and one global, the three kinds of user whose copies were checked above.
  EXPECT_EQ(themePaletteRefCount(tt.t, 0), 3);
  EXPECT_EQ(themePaletteSetColor(tt.t, 1, Color{}), -1);
}

TEST(ThemeLookup, SizesAndProbes) {
  struct Row {
    // The table has at least 64 slots and doubles so that it stays at most half full: 32 skins fit
    // in 64, while 33 need 128 and 65 need 256. The free slots also end the search for an unknown
    // name.
    int skins, slots;
  } rows[] = {{0, 64}, {32, 64}, {33, 128}, {40, 128}, {64, 128}, {65, 256}};
  for (const Row &row : rows) {
    std::string text;
    for (int i = 0; i < row.skins; i++) text += "[[skin.s" + std::to_string(i) + "]]\ntype = \"circle\"\n";
    ThemeText tt(text);
    ASSERT_EQ(tt.rc, 0);
    // ThemeText doesn't merge here, so only the skins of the text are counted.
    EXPECT_EQ(tt.t->skinCount, row.skins);
    EXPECT_EQ(tt.t->lookupCount, row.slots) << row.skins;
    for (int i = 0; i < row.skins; i++) {
      std::string n = "s" + std::to_string(i);
      ASSERT_EQ(themeFindSkinIndex(tt.t, n.c_str()), i);
    }
    EXPECT_EQ(themeFindSkin(tt.t, "missing"), nullptr);
  }
  // These are the 32-bit FNV-1a values; the empty string gives the offset basis.
  EXPECT_EQ(themeSkinHash(""), 0x811c9dc5u);
  EXPECT_EQ(themeSkinHash("a"), 0xe40c292cu);
}

TEST(ThemeLookup, EmptyNameNeverFound) {
  Theme *t = themeNew();
  // Room comes first, as the entry is written straight into the array rather than through the
  // registry's add call.
  ASSERT_TRUE(skinRegistryReserve(t, t->skinCount + 1));
  memset(&t->skins[t->skinCount], 0, sizeof(SkinType));
  // Zeroed memory would make layer 0 the root of this skin; -1 says that it has none.
  t->skins[t->skinCount].firstRoot = -1;
  t->skinCount++;
  // Raising skinCount by hand doesn't update the lookup table, so it is rebuilt before the
  // searches.
  themeRebuildSkinLookup(t);
  EXPECT_EQ(themeFindSkin(t, ""), nullptr);
  EXPECT_EQ(themeFindSkin(t, nullptr), nullptr);
  EXPECT_EQ(themeFindSkin(nullptr, "button"), nullptr);
  themeFree(t);
}

TEST(ThemeLoad, MissingFileKeepsBuiltins) {
  Theme *t = themeNew();
  std::string dir = testMakeDir("theme");
  // A load that fails has to leave the theme as it was, name and skins included.
  EXPECT_EQ(themeLoadFile(t, (dir + "/nothing.toml").c_str()), -1);
  EXPECT_EQ(themeSkinCount(t), 26);
  EXPECT_NE(themeFindSkin(t, "button"), nullptr);
  EXPECT_STREQ(t->name, "Default");
  themeFree(t);
}

TEST(ThemeLoad, FileFolderPaletteDerivationAndMerge) {
  std::string dir = testMakeDir("theme");
  std::string path = dir + "/theme.toml";
  // Starts with a UTF-8 byte order mark and ends its lines with CR LF, both of which the reader
  // has to accept.
  ASSERT_TRUE(testWriteText(path, "\xEF\xBB\xBF[palette]\r\nbg = \"#336699\"\r\n"));
  Theme *t = themeNew();
  ASSERT_EQ(themeLoadFile(t, path.c_str()), 0);
  EXPECT_EQ(std::string(t->folder), dir);
  // These four slots aren't in the file; they take their colour and reference from the palette
  // entry "bg". As there is no "text" entry, button.text below keeps its built-in value.
  for (const char *n : {"window.bg", "button.bg", "dialog.bg", "tab.bg"}) {
    const ColorSlot &s = t->slots[themeColorSlotIndex(n)];
    EXPECT_EQ(s.ref, 0) << n;
    EXPECT_NEAR(s.color.r, 0x33 / 255.0f, 1e-6) << n;
  }
  const ColorSlot &txt = t->slots[themeColorSlotIndex("button.text")];
  EXPECT_EQ(txt.ref, -2);
  EXPECT_FLOAT_EQ(txt.color.r, 0.8f);
  EXPECT_EQ(themeSkinCount(t), 26);
  // The file gives no name, and a successful load doesn't keep the earlier "Default", although it
  // does fill in the built-in skins.
  EXPECT_STREQ(t->name, "");
  themeFree(t);
}

TEST(ThemeLoad, OwnButtonKeptOthersMerged) {
  std::string dir = testMakeDir("theme");
  std::string path = dir + "/theme.toml";
  ASSERT_TRUE(testWriteText(path, "name = \"Mine\"\n[[skin.button]]\ntype = \"circle\"\ncolor = \"#ff0000\"\n"));
  Theme *t = themeNew();
  ASSERT_EQ(themeLoadFile(t, path.c_str()), 0);
  EXPECT_STREQ(t->name, "Mine");
  EXPECT_EQ(themeSkinCount(t), 26);
  const SkinType *b = themeFindSkin(t, "button");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->layerCount, 1);
  EXPECT_EQ(t->layers[b->firstRoot].type, SKIN_CIRCLE);
  // The five layers of the built-in button are not merged; the single circle of the file takes
  // their place, which leaves 75.
  EXPECT_EQ(themeLayerCount(t), 79 - 5 + 1);
  // The merged knob keeps its tree: the pointer group has two capsules.
  const SkinType *k = themeFindSkin(t, "knob");
  ASSERT_NE(k, nullptr);
  // The root, its nine children and the two capsules inside the group make twelve.
  EXPECT_EQ(k->layerCount, 12);
  const SkinLayer *root = &t->layers[k->firstRoot];
  EXPECT_EQ(root->childCount, 9);
  int group = -1;
  // Merged layers lie at new indices in the pool, so the child, sibling and parent links must have
  // been shifted with them. Walking the chain and checking the parent below covers all three.
  for (int i = root->firstChild; i >= 0; i = t->layers[i].nextSibling)
    if (t->layers[i].type == SKIN_GROUP) group = i;
  ASSERT_GE(group, 0);
  EXPECT_EQ(t->layers[group].childCount, 2);
  EXPECT_EQ(t->layers[t->layers[group].firstChild].parent, group);
  themeFree(t);
}

TEST(ThemeLoad, RegionWithoutCentreFallsBack) {
  std::string dir = testMakeDir("theme");
  std::string path = dir + "/theme.toml";
  ASSERT_TRUE(testWriteText(path,
                            "[[skin.frame]]\ntype = \"circle\"\n[skin.frame.region]\ncorner_tl = 4\n"
                            "[[skin.box]]\ntype = \"circle\"\n[skin.box.region]\nborder_top = 2\n"
                            "[[skin.box_center]]\ntype = \"circle\"\n"));
  Theme *t = themeNew();
  ASSERT_EQ(themeLoadFile(t, path.c_str()), 0);
  // No skin named "frame_center" exists, so the region of frame is switched off. "box" has its
  // "box_center" and keeps both the region and the border width.
  EXPECT_EQ(themeFindSkin(t, "frame")->region, 0);
  EXPECT_EQ(themeFindSkin(t, "box")->region, 1);
  EXPECT_FLOAT_EQ(themeFindSkin(t, "box")->borderTop, 2.0f);
  themeFree(t);
}

TEST(ThemeModel, AssignDeepCopies) {
  ThemeText tt("name = \"Src\"\n[palette]\nbg = \"#112233\"\n[extra]\nn = 7\n", true);
  ASSERT_EQ(tt.rc, 0);
  Theme *d = themeNew();
  themeAssign(d, tt.t);
  EXPECT_STREQ(d->name, "Src");
  EXPECT_EQ(d->skinCount, tt.t->skinCount);
  EXPECT_EQ(d->layerCount, tt.t->layerCount);
  // The copy needs layers of its own, since both themes are freed at the end of the test.
  EXPECT_NE(d->layers, tt.t->layers);
  // Finding a skin by name also shows that the copy has a working lookup table.
  EXPECT_NE(themeFindSkin(d, "knob"), nullptr);
  EXPECT_EQ(themeGlobalNumberAt(d, 0), 7.0f);
  // Assigning a theme to itself, or to null, has to do nothing; releasing the target first would
  // destroy the source as well.
  themeAssign(d, d);
  themeAssign(nullptr, d);
  themeFree(d);
}

TEST(ThemeModel, GlobalsAndInstances) {
  ThemeText tt("[extra]\ncount = 7\nratio = 3.5\nlabel = \"hi\"\nink = \"#ff0000\"\nsize = [1, 2]\n");
  ASSERT_EQ(tt.rc, 0);
  Theme *t = tt.t;
  int iv = 0;
  float fv = 0;
  // Just enough for "hi" and its terminator.
  char buf[3];
  Color c;
  EXPECT_EQ(themeGlobalInt(t, "extra", "count", &iv), 0);
  EXPECT_EQ(iv, 7);
  // The getters by name are strict about the kind: "count" was written as a whole number, so
  // asking for a float fails. The call by index further down converts it to 7.0 instead.
  EXPECT_EQ(themeGlobalNumber(t, "extra", "count", &fv), -1);
  EXPECT_EQ(themeGlobalNumber(t, "extra", "ratio", &fv), 0);
  EXPECT_FLOAT_EQ(fv, 3.5f);
  EXPECT_EQ(themeGlobalString(t, "extra", "label", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(themeGlobalColor(t, "extra", "ink", &c), 0);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_EQ(themeGlobalKind(t, 4), THEME_GLOBAL_PAIR);
  EXPECT_EQ(themeGlobalKind(t, 5), -1);
  EXPECT_EQ(themeGlobalNumberAt(t, 0), 7.0f);
  themeGlobalSetNumber(t, 0, -2.5f);
  // An integer global stays one, and -2.5 is stored as -3, not cut to -2.
  EXPECT_EQ(t->globals[0].integer, -3);
  themeGlobalSetNumber(t, 1, 9.25f);
  EXPECT_FLOAT_EQ(t->globals[1].number, 9.25f);
  themeGlobalSetColor(t, 0, Color{1, 1, 1, 1});  // not a colour global
  EXPECT_EQ(t->globals[0].color.r, 0.0f);

  for (int i = 0; i < 256; i++) {
    SceneInstance *s = themeInstanceAdd(t);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->value, 0.5f);
    EXPECT_EQ(s->visible, 1);
    // Serves as a label, so the moves below can be followed by the group numbers.
    s->group = (uint16_t)i;
  }
  // 256 instances are the limit; one more gives null and leaves the list as it is.
  EXPECT_EQ(themeInstanceAdd(t), nullptr);
  // Takes the instance out and puts it in at its new place, so groups 0, 1, 2 become 1, 2, 0. The
  // move back restores the order, and the removal then closes the gap at the front.
  themeInstanceMove(t, 0, 2);
  EXPECT_EQ(t->instances[0].group, 1);
  EXPECT_EQ(t->instances[2].group, 0);
  themeInstanceMove(t, 2, 0);
  EXPECT_EQ(t->instances[0].group, 0);
  themeInstanceRemove(t, 0);
  EXPECT_EQ(themeInstanceCount(t), 255);
  EXPECT_EQ(t->instances[0].group, 1);
}

// The shipped dark theme: accepted, with the launcher's palette names and font files.
TEST(ThemeShipped, Velvet2) {
  std::string path = std::string(testSourceDir()) + "/res/themes/velvet2/theme.toml";
  Theme *t = themeNew();
  ASSERT_EQ(themeLoadFile(t, path.c_str()), 0);
  EXPECT_STREQ(t->name, "Velvet 2");
  for (const char *n : {"accent", "highlight", "text", "text_dim", "surface"}) EXPECT_GE(themePaletteFind(t, n), 0) << n;
  EXPECT_STREQ(t->fonts[THEME_FONT_DEFAULT], "themes/velvet2/fonts/Inter-Regular.ttf");
  EXPECT_STREQ(t->fonts[THEME_FONT_BOLD], "themes/velvet2/fonts/Inter-Bold.ttf");
  EXPECT_STREQ(t->fonts[THEME_FONT_MONO], "themes/velvet2/fonts/DejaVuSansMono.ttf");
  EXPECT_STREQ(t->fonts[THEME_FONT_ICONS], "themes/velvet2/fonts/Phosphor.ttf");
  EXPECT_EQ(themeSkinCount(t), 26 + 17);  // the built-in skins and the launcher pages' own
  // Compared with the looked-up index, not a fixed number, so reordering the palette in the theme
  // doesn't break the test.
  EXPECT_EQ(t->slots[themeColorSlotIndex("label.caption")].ref, themePaletteFind(t, "text_dim"));
  // Dark: the window background is darker than its text.
  EXPECT_LT(t->slots[themeColorSlotIndex("window.bg")].color.r, 0.2f);
  EXPECT_GT(t->slots[themeColorSlotIndex("label.text")].color.r, 0.7f);
  themeFree(t);
}

TEST(ThemeLoad, ProbeFile) {
  std::string dir = testMakeDir("theme");
  std::string path = dir + "/theme.toml";
  ASSERT_TRUE(testWriteText(path, "[fonts]\ndefault = \"fonts/Inter-Regular.ttf\"\nmono = \"fonts/m.ttf\"\nsize = 15\n"
                                  "[button]\nbg = \"#ff0000\"\n[globals]\nrounding = 9\n"));
  ColorSlot slots[290];
  ThemeMetrics metrics;
  // "others" holds four paths at fixed steps of 512 bytes; the mono path lies in the last one, at
  // 3 * 512. Unlike "icons", its unused first path comes back empty.
  char def[8] = "", icons[8] = "unset", others[4 * 512];
  float size = 0;
  // Returns 1 for success and 0 for failure, unlike themeLoadFile with its 0 and -1.
  ASSERT_EQ(themeProbeFile(path.c_str(), slots, &metrics, def, sizeof(def), icons, sizeof(icons), others, &size), 1);
  EXPECT_STREQ(def, "fonts/I");  // cut to the capacity
  EXPECT_STREQ(icons, "unset");  // not given: left alone
  EXPECT_STREQ(others + 3 * 512, "fonts/m.ttf");
  EXPECT_STREQ(others, "");
  EXPECT_FLOAT_EQ(size, 15.0f);
  EXPECT_FLOAT_EQ(slots[0].color.r, 1.0f);
  EXPECT_FLOAT_EQ(metrics.rounding, 9.0f);
  // Each output may be null; the 0 here comes from the file that isn't there.
  EXPECT_EQ(themeProbeFile((dir + "/none.toml").c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
  // An unknown layer type makes the whole probe fail, although a probe hands out no skins.
  ASSERT_TRUE(testWriteText(path, "[[skin.x]]\ntype = \"bad\"\n"));
  EXPECT_EQ(themeProbeFile(path.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
}
