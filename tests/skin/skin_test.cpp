/*
 * Checks the theme's skin system from plain arithmetic up to painted pixels. The first tests call
 * the noise, transform, anchor, binding and opacity functions directly; the later ones parse a
 * small TOML theme or take the built-in one, paint a skin by name into a software renderer, and
 * compare pixels or the positions reported through hooks. Pixels are read back after the frame has
 * ended, and the theme has to outlive the paint calls that use it. Expected numbers are worked out
 * by hand from the rectangle, the value and the layer settings, so a change to the painting rules
 * shows up here as a wrong pixel or position.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../render/render_fixture.h"
#include "app/png.h"
#include "core/arena.h"
#include "ui/font.h"
#include "ui/skin.h"
#include "ui/theme.h"

namespace {

const float kPi = 3.14159265f;

// The caller owns the returned theme and either frees it or hands it to a Canvas. A parse failure
// is reported with EXPECT because the ASSERT macros need a void function, so the test carries on
// with whatever was parsed. Pass merge when a test also needs built-in skins beside the ones in
// its text.
Theme *themeOf(const std::string &text, bool merge = false) {
  Theme *t = themeNew();
  EXPECT_EQ(themeParseMemory(t, "mem.toml", text.data(), text.size()), 0) << text;
  if (merge) themeMergeAbsentSkins(t);
  return t;
}

// Packs a colour the way the canvas stores pixels, 0xAARRGGBB. Each channel is clamped to 0..1 and
// then rounded, so 0.2 becomes 51, or 0x33. The colour's own alpha is ignored and 0xFF written
// instead, which suits only opaque expectations.
uint32_t rgb(const Color &c) {
  auto b = [](float v) { return (uint32_t)lrintf(fminf(fmaxf(v, 0.0f), 1.0f) * 255.0f); };
  return 0xFF000000u | (b(c.r) << 16) | (b(c.g) << 8) | b(c.b);
}

// Compares the four bytes one by one, alpha included, so the tolerance applies to each channel and
// not to the sum of the differences.
bool near(uint32_t a, uint32_t b, int tol = 3) {
  for (int s = 0; s < 32; s += 8) {
    int x = (int)((a >> s) & 0xFF), y = (int)((b >> s) & 0xFF);
    if (abs(x - y) > tol) return false;
  }
  return true;
}

// Takes ownership of the theme, so a test that builds a Canvas must not call themeFree itself. The
// destructor body runs before the base class's, which means the theme goes while the fixture's
// renderer members still exist.
struct Canvas : SoftFixture {
  Theme *t = nullptr;
  explicit Canvas(Theme *theme) : t(theme) {}
  ~Canvas() { themeFree(t); }
  // Runs one whole frame on opaque black, so nothing is left from an earlier paint and at() can be
  // used as soon as it returns. The result is skinPaint's own: 1 for a known skin, 0 for an
  // unknown name. No font is passed, so tests that need text use FontCanvas.
  int paint(const char *name, SkinRect rect, uint8_t state = 1, float value = 0.0f, int w = 100, int h = 100) {
    frame(w, h, Color{0, 0, 0, 1});
    SkinDraw d;
    // Zeroing the request leaves text null and solo off; only the fields set below differ from
    // that.
    memset(&d, 0, sizeof(d));
    d.rect = rect;
    d.state = state;
    d.value = value;
    int rc = skinPaint(r, t, nullptr, name, &d);
    rendererEndFrame(r);
    return rc;
  }
};

}  // namespace

TEST(SkinPure, NoiseLatticeAndPixels) {
  // At pixel (0, 0) every octave sits on a lattice corner, so the value is V(seed * 0x85ebca77).
  for (int seed : {0, 1, 77, -5}) {
    // The cast makes a negative seed wrap modulo 2^32, which is well defined for unsigned values.
    // Seed 0 gives k = 0, q = 0 and so an expected value of exactly 0.
    uint32_t k = (uint32_t)seed * 0x85ebca77u;
    uint32_t q = (k ^ (k >> 13)) * 1274126177u;
    // Both halves of q are 16 bits wide, so their exclusive or stays within 0..65535 and the
    // quotient within 0..1.
    float expect = (float)((q & 0xFFFFu) ^ (q >> 16)) / 65535.0f;
    EXPECT_FLOAT_EQ(skinNoiseValue(0, 0, 1.0f, 0.5f, seed, 1), expect) << seed;
  }
  // With scale 2 the lattice step is 8 pixels: pixel 8 is corner (1, 0).
  {
    // Moving one corner along x adds 374761393 to the seed term; the y index is 0 and adds
    // nothing.
    uint32_t k = 9u * 0x85ebca77u + 374761393u;
    uint32_t q = (k ^ (k >> 13)) * 1274126177u;
    EXPECT_FLOAT_EQ(skinNoiseValue(8, 0, 2.0f, 0.5f, 9, 1), (float)((q & 0xFFFFu) ^ (q >> 16)) / 65535.0f);
  }
  // Pixels: white above one half, black otherwise, alpha from the distance to one half.
  for (int i = 0; i < 128; i += 7)
    for (int j = 0; j < 128; j += 5) {
      float n = skinNoiseValue(i, j, 1.5f, 0.6f, 3, 3);
      ASSERT_GE(n, 0.0f);
      ASSERT_LE(n, 1.0f);
      unsigned char px[4];
      skinNoisePixel(i, j, 1.5f, 0.6f, 3, 3, px);
      ASSERT_EQ(px[0], n > 0.5f ? 255 : 0);
      // The cast truncates rather than rounds. For n = 0.75 the alpha is 0.25 * 1.2 * 255 = 76.5,
      // stored as 76. The cap is reached once n is 0.375 away from one half, and then gives 0.45 *
      // 255 = 114.75, stored as 114.
      ASSERT_EQ(px[3], (unsigned char)(int)(fminf(0.45f, fabsf(n - 0.5f) * 1.2f) * 255.0f));
    }
}

TEST(SkinPure, Transforms) {
  SkinTransform id = skinTransformIdentity();
  float x, y;
  // The pivot itself must stay put, which separates a rotation about (10, 20) from one about the
  // origin.
  SkinTransform r = skinTransformRotateAbout(&id, 90.0f, 10.0f, 20.0f);
  skinTransformApply(&r, 10.0f, 20.0f, &x, &y);
  EXPECT_NEAR(x, 10.0f, 1e-4);
  EXPECT_NEAR(y, 20.0f, 1e-4);
  skinTransformApply(&r, 11.0f, 20.0f, &x, &y);  // +x turns towards +y
  EXPECT_NEAR(x, 10.0f, 1e-4);
  EXPECT_NEAR(y, 21.0f, 1e-4);
  EXPECT_NEAR(skinTransformAngle(&r), 90.0f, 1e-3);
  // A rotation inside a rotation about another pivot composes.
  SkinTransform r2 = skinTransformRotateAbout(&r, 90.0f, 0.0f, 0.0f);
  // 180 and -180 degrees are the same turn, so only the size of the angle is compared.
  EXPECT_NEAR(fabsf(skinTransformAngle(&r2)), 180.0f, 1e-3);
  // The order of the two turns matters. The newer rotation is applied to the point first and the
  // one passed in afterwards; the other way round, (1, 0) would end at (-11, 30).
  skinTransformApply(&r2, 1.0f, 0.0f, &x, &y);  // inner: (0, 1); outer about (10, 20): (29, 10)
  EXPECT_NEAR(x, 29.0f, 1e-4);
  EXPECT_NEAR(y, 10.0f, 1e-4);
}

TEST(SkinPure, AnchorsAndRegionPieces) {
  SkinLayer l;
  skinLayerInit(&l, -1);
  SkinRect rc{10, 20, 100, 50};
  // The rows show what positionFlags is for. With a bit clear, a fraction of 0 means the centre of
  // that axis; with bit 1 set for x or bit 2 for y, 0 means the left or top edge. Other fractions
  // count from that edge, and the pixel offsets are added last. In the fourth row x is 10 + 0 + 2
  // = 12, while y has no bit and gives 45 - 3 = 42.
  struct Row {
    float x, y;
    uint8_t flags;
    float xPx, yPx;
    float cx, cy;
  } rows[] = {
      {0, 0, 0, 0, 0, 60, 45},  {0, 0, 3, 0, 0, 10, 20},   {0.25f, 1, 0, 0, 0, 35, 70},
      {0, 0, 1, 2, -3, 12, 42}, {1, 0, 2, 0.5f, 0, 110.5f, 20},
  };
  for (const Row &row : rows) {
    l.x = row.x;
    l.y = row.y;
    l.positionFlags = row.flags;
    l.xPx = row.xPx;
    l.yPx = row.yPx;
    float cx, cy;
    skinLayerAnchor(&l, &rc, &cx, &cy);
    EXPECT_FLOAT_EQ(cx, row.cx);
    EXPECT_FLOAT_EQ(cy, row.cy);
  }
  // A length is split into a whole number of equal pieces that fill it exactly, and there is at
  // least one. A length of 35 with cells of 10 gives 4 pieces of 8.75; scale 2 makes the cell 20
  // and gives 2 of 17.5. A cell of 0.4 yields a single piece instead of 75.
  struct Piece {
    float length, cell, scale;
    int count;
    float piece;
  } pieces[] = {{35, 10, 1, 4, 8.75f}, {35, 10, 2, 2, 17.5f}, {0.5f, 10, 1, 1, 0.5f},
                {30, 0.4f, 1, 1, 30}, {4, 10, 1, 1, 4},       {100, 1, 1, 100, 1}};
  for (const Piece &p : pieces) {
    float len = 0;
    EXPECT_EQ(skinRegionPieces(p.length, p.cell, p.scale, &len), p.count) << p.length << " " << p.cell;
    EXPECT_FLOAT_EQ(len, p.piece);
  }
}

TEST(SkinPure, BindingsAndOpacity) {
  SkinLayer l;
  skinLayerInit(&l, -1);
  SkinPaintRequest q;
  memset(&q, 0, sizeof(q));
  q.value = 0.25f;
  q.modDepth = 0.5f;
  q.modValue = 0.75f;
  // Mostly the source times the scale, such as 0.25 * 270 = 67.5. The inverse row is 1 - 0.25 * -2
  // = 1.5; multiplying (1 - 0.25) by -2 would give -1.5. With no source the result is 0 whatever
  // the scale.
  struct Row {
    int source;
    float scale, expect;
  } rows[] = {{SKIN_SRC_NONE, 2, 0},        {SKIN_SRC_VALUE, 2, 0.5f},     {SKIN_SRC_VALUE_ANGLE, 270, 67.5f},
              {SKIN_SRC_INVERSE, -2, 1.5f}, {SKIN_SRC_MOD_DEPTH, 1, 0.5f}, {SKIN_SRC_MOD_VALUE, 2, 1.5f}};
  for (const Row &row : rows) {
    l.bindings[SKIN_BIND_SWEEP] = SkinBinding{row.source, row.scale};
    EXPECT_FLOAT_EQ(skinBindingValue(&l, SKIN_BIND_SWEEP, &q), row.expect) << row.source;
  }
  // An unbound opacity has to mean fully opaque, although an unbound binding by itself evaluates
  // to 0.
  EXPECT_FLOAT_EQ(skinOpacity(&l, &q), 1.0f);
  // 0.25 * 8 = 2 is above the range and is clamped to 1; the scale of 2 below gives an unclamped
  // 0.5.
  l.bindings[SKIN_BIND_OPACITY] = SkinBinding{SKIN_SRC_VALUE, 8};
  EXPECT_FLOAT_EQ(skinOpacity(&l, &q), 1.0f);
  l.bindings[SKIN_BIND_OPACITY].scale = 2;
  EXPECT_FLOAT_EQ(skinOpacity(&l, &q), 0.5f);
  // A NaN channel must not reach the renderer. The alpha going in is 1, so an alpha of 0 coming
  // out shows that the whole colour is dropped and not just the red channel.
  SkinColor bad{-2, Color{NAN, 1, 1, 1}};
  Color c = skinColorFor(&bad, 1);
  EXPECT_EQ(c.a, 0.0f);
  EXPECT_EQ(c.r, 0.0f);
}

TEST(BuiltinSkins, CountsNamesAndKnob) {
  Theme *t = themeNew();
  EXPECT_EQ(t->skinCount, 26);
  EXPECT_EQ(t->layerCount, 79);
  // Order counts here, since the loop compares names and layer counts by index. The counts below
  // add up to the 79 layers checked above, so a change to a built-in skin has to update its entry
  // and the total together.
  const char *names[] = {"knob",         "button",        "progress",     "checkbox",        "radiobox",
                         "slider_track", "slider_thumb",  "panel",        "panel_header",    "tab",
                         "textbox",      "combobox",      "scrollbar_track", "scrollbar_thumb", "toolbar",
                         "toolbar_item", "app_bar",       "page_bar",     "page_bar_item",   "dialog_dim",
                         "dialog",       "listbox",       "listbox_frame", "listbox_row",    "progress_ring",
                         "fab"};
  const int layers[] = {12, 5, 2, 7, 6, 2, 3, 2, 4, 4, 3, 6, 1, 3, 2, 3, 2, 1, 1, 1, 2, 1, 1, 2, 2, 1};
  for (int i = 0; i < 26; i++) {
    EXPECT_STREQ(t->skins[i].name, names[i]);
    EXPECT_EQ(t->skins[i].layerCount, layers[i]) << names[i];
  }
  for (const char *absent : {"grid_cell", "segmented", "popup", "popup_row"}) EXPECT_EQ(themeFindSkin(t, absent), nullptr);
  // The knob: value arc of 270 degrees from 135, a pointer group turning from 225 by value * 270.
  const SkinType *k = themeFindSkin(t, "knob");
  // Layers live in one array and refer to each other by index: firstRoot, then firstChild, then
  // nextSibling until a negative index ends the list.
  const SkinLayer *root = &t->layers[k->firstRoot];
  std::vector<const SkinLayer *> kids;
  for (int i = root->firstChild; i >= 0; i = t->layers[i].nextSibling) kids.push_back(&t->layers[i]);
  // Stops the test before the fixed positions used below could run past the end of the vector.
  // Those positions depend on the order in which the knob's layers are declared.
  ASSERT_EQ(kids.size(), 9u);
  const SkinLayer *value = kids[2], *group = kids[4];
  EXPECT_EQ(value->type, SKIN_ARC);
  EXPECT_FLOAT_EQ(value->startAngle, 135.0f);
  EXPECT_FLOAT_EQ(value->sweep, 270.0f);
  EXPECT_EQ(value->bindings[SKIN_BIND_SWEEP].source, SKIN_SRC_VALUE);
  EXPECT_EQ(group->type, SKIN_GROUP);
  EXPECT_FLOAT_EQ(group->startAngle, 225.0f);
  SkinPaintRequest q;
  memset(&q, 0, sizeof(q));
  q.value = 0.5f;
  // 225 + 0.5 * 270 = 360, which puts the pointer straight up at half value.
  EXPECT_FLOAT_EQ(group->startAngle + skinBindingValue(group, SKIN_BIND_ROTATION, &q), 360.0f);
  // Half of the 270 degree sweep is 135, so the arc ends at 135 + 135 = 270, also straight up
  // because y grows downwards. The arc and the pointer therefore agree.
  EXPECT_FLOAT_EQ(value->sweep * skinBindingValue(value, SKIN_BIND_SWEEP, &q), 135.0f);
  EXPECT_EQ(kids[0]->effect, SKIN_EFFECT_SHADOW);
  EXPECT_EQ(kids[3]->states, SKIN_STATE_ACTIVE);
  EXPECT_EQ(kids[3]->color.ref, -(16 + 33 + 1024 * 130));
  themeFree(t);
}

// Distinct slot colours so that each state's layer shows in the pixels.
TEST(SkinPaint, ButtonStates) {
  Theme *t = themeNew();
  const Color bg{0.2f, 0.3f, 0.4f, 1}, hover{0.6f, 0.1f, 0.1f, 1}, active{0.1f, 0.6f, 0.1f, 1},
      disabled{0.1f, 0.1f, 0.6f, 1}, border{1, 1, 0, 1};
  themeColorSlotSet(t, themeColorSlotIndex("button.bg"), bg);
  themeColorSlotSet(t, themeColorSlotIndex("button.hover_bg"), hover);
  themeColorSlotSet(t, themeColorSlotIndex("button.active_bg"), active);
  themeColorSlotSet(t, themeColorSlotIndex("button.disabled_bg"), disabled);
  themeColorSlotSet(t, themeColorSlotIndex("button.border"), border);
  themeMetricSet(t, 1, 0, 2.0f);  // border_width
  Canvas c(t);
  // State is a set of bits. With none set, the button shows its normal fill, and with hover and
  // active both set (2 | 4) the active fill must win.
  struct Row {
    uint8_t state;
    Color centre;
  } rows[] = {{0, bg}, {1, bg}, {2, hover}, {4, active}, {8, disabled}, {2 | 4, active}, {0x10, bg}};
  for (const Row &row : rows) {
    // The box covers x 10..70 and y 10..40. The samples are its centre, its topmost row, where the
    // border is blended and so gets a wide tolerance, and a point 5 pixels below it that must stay
    // untouched.
    ASSERT_EQ(c.paint("button", SkinRect{10, 10, 60, 30}, row.state), 1);
    EXPECT_TRUE(near(c.at(40, 25), rgb(row.centre))) << std::hex << c.at(40, 25) << " state " << (int)row.state;
    EXPECT_TRUE(near(c.at(40, 10), rgb(border), 40)) << std::hex << c.at(40, 10);
    EXPECT_EQ(c.at(40, 45), 0xFF000000u);
  }
  EXPECT_EQ(c.paint("no_such_skin", SkinRect{0, 0, 10, 10}), 0);
  // An empty rectangle still returns 1: the result tells that the skin was found, not that
  // something was drawn.
  EXPECT_EQ(c.paint("button", SkinRect{0, 0, 0, 10}), 1);
}

TEST(SkinPaint, CheckboxFocusedAndSelected) {
  Theme *t = themeNew();
  themeColorSlotSet(t, themeColorSlotIndex("checkbox.bg"), Color{0.2f, 0.2f, 0.2f, 1});
  themeColorSlotSet(t, themeColorSlotIndex("checkbox.border"), Color{0, 0, 1, 1});
  themeColorSlotSet(t, themeColorSlotIndex("textbox.cursor"), Color{1, 0, 0, 1});
  themeMetricSet(t, 1, 0, 3.0f);
  Canvas c(t);
  // The box starts at y = 20 and its border is 3 wide, so row 21 lies inside the border. Focus
  // colours it from the textbox.cursor slot; the selected state below keeps the checkbox's own
  // border colour.
  c.paint("checkbox", SkinRect{20, 20, 40, 40}, SKIN_STATE_FOCUSED);
  EXPECT_TRUE(near(c.at(40, 21), 0xFFFF0000u, 40)) << std::hex << c.at(40, 21);
  EXPECT_TRUE(near(c.at(40, 40), 0xFF333333u));
  c.paint("checkbox", SkinRect{20, 20, 40, 40}, SKIN_STATE_SELECTED);
  EXPECT_TRUE(near(c.at(40, 21), 0xFF0000FFu, 40)) << std::hex << c.at(40, 21);
  c.paint("listbox_row", SkinRect{0, 0, 100, 20}, SKIN_STATE_NORMAL);
  EXPECT_EQ(c.at(50, 10), 0xFF000000u);  // no layer for the normal state
  c.paint("listbox_row", SkinRect{0, 0, 100, 20}, SKIN_STATE_SELECTED);
  EXPECT_TRUE(near(c.at(50, 10), rgb(*themeColorSlotDefault(themeColorSlotIndex("listbox.row_selected")))));
}

TEST(SkinPaint, KnobPointerAndArcAtHalf) {
  Theme *t = themeNew();
  themeColorSlotSet(t, themeColorSlotIndex("knob.arc_track"), Color{0, 0, 1, 1});
  themeColorSlotSet(t, themeColorSlotIndex("knob.arc_fill"), Color{0, 1, 0, 1});
  themeColorSlotSet(t, themeColorSlotIndex("knob.handle"), Color{1, 0, 0, 1});
  themeColorSlotSet(t, themeColorSlotIndex("knob.body_bg"), Color{0.3f, 0.3f, 0.3f, 1});
  Canvas c(t);
  c.paint("knob", SkinRect{0, 0, 100, 100}, SKIN_STATE_NORMAL, 0.5f);
  // Arc radius about 46 around (50, 50); angles from +x towards +y.
  auto onArc = [&](float deg) {
    float a = deg * kPi / 180.0f;
    return c.at((int)lrintf(50 + 46 * cosf(a)), (int)lrintf(50 + 46 * sinf(a)));
  };
  EXPECT_TRUE(near(onArc(180), 0xFF00FF00u, 20)) << std::hex << onArc(180);  // inside 135..270
  EXPECT_TRUE(near(onArc(260), 0xFF00FF00u, 20));
  EXPECT_TRUE(near(onArc(300), 0xFF0000FFu, 20)) << std::hex << onArc(300);  // track only
  // 30 degrees is 390 when counted on from 135, short of the track's end at 135 + 270 = 405.
  EXPECT_TRUE(near(onArc(30), 0xFF0000FFu, 20));
  EXPECT_EQ(onArc(90), 0xFF000000u);  // the gap at the bottom
  // At value 0 the filled arc has no length, so a point that was green at half value shows the
  // track again.
  c.paint("knob", SkinRect{0, 0, 100, 100}, SKIN_STATE_NORMAL, 0.0f);
  EXPECT_TRUE(near(onArc(180), 0xFF0000FFu, 20));
}

namespace {
// Parallel lists with one entry per hook call: the same index in each belongs to the same layer.
struct LayerLog {
  std::vector<int> layers;
  std::vector<float> xs, ys;
};
void layerHook(void *user, int layer, float cx, float cy, float, int) {
  LayerLog *l = (LayerLog *)user;
  l->layers.push_back(layer);
  l->xs.push_back(cx);
  l->ys.push_back(cy);
}
}  // namespace

// The pointer capsule sits inside the knob and turns about its centre by 225 + value * 270 degrees.
TEST(SkinPaint, KnobPointerRotation) {
  Theme *t = themeNew();
  const SkinType *k = themeFindSkin(t, "knob");
  int group = -1;
  // The group is found by type and not by position, so reordering the knob's other children does
  // not break this test.
  for (int i = t->layers[k->firstRoot].firstChild; i >= 0; i = t->layers[i].nextSibling)
    if (t->layers[i].type == SKIN_GROUP) group = i;
  ASSERT_GE(group, 0);
  int capsule = t->layers[group].firstChild;
  Renderer *r = rendererCreateSoftware();
  Color black{0, 0, 0, 1};
  struct Row {
    // The angle is 225 + value * 270, so 0.25 gives 225 + 67.5 = 292.5. The 495 for a full value
    // is the same direction as 135.
    float value, angle;
  } rows[] = {{0.5f, 360.0f}, {0.0f, 225.0f}, {1.0f, 495.0f}, {0.25f, 292.5f}};
  for (const Row &row : rows) {
    rendererBeginFrame(r, 100, 100, 1.0f, &black);
    LayerLog log;
    SkinDraw d;
    memset(&d, 0, sizeof(d));
    d.rect = SkinRect{0, 0, 100, 100};
    d.value = row.value;
    skinPaintEx(r, t, nullptr, "knob", &d, layerHook, &log, nullptr, nullptr);
    rendererEndFrame(r);
    int at = -1;
    for (size_t i = 0; i < log.layers.size(); i++)
      if (log.layers[i] == capsule) at = (int)i;
    ASSERT_GE(at, 0);
    // Placed from the rotating group's pivot: unturned at (50, 32.15), 17.85 above it, inside the knob.
    float a = row.angle * kPi / 180.0f;
    // Angle 0 points up, hence sine for x and minus cosine for y. At value 0.5 the capsule sits at
    // (50, 32.15); at value 0 the angle of 225 puts it near (37.38, 62.62), at the lower left.
    EXPECT_NEAR(log.xs[at], 50 + 17.85f * sinf(a), 0.01f) << row.value;
    EXPECT_NEAR(log.ys[at], 50 - 17.85f * cosf(a), 0.01f) << row.value;
    // Layers outside the rotating group keep the rectangle's anchor: the label under the knob.
    for (size_t i = 0; i < log.layers.size(); i++)
      if (t->layers[log.layers[i]].type == SKIN_TEXT) {
        EXPECT_NEAR(log.ys[i], 103.1f, 0.01f) << row.value;
      }
  }
  rendererDestroy(r);
  themeFree(t);
}


TEST(SkinPaint, LayerRules) {
  Theme *t = themeOf(
      "[[skin.fillw]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\nbinding.fill_width = \"value\"\ncolor = \"#ff0000\"\n"
      "[[skin.fillinv]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\nbinding.fill_width = \"inverse\"\ncolor = \"#ff0000\"\n"
      "[[skin.hov]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\nstates = [\"hover\"]\ncolor = \"#00ff00\"\n"
      "[[skin.taper]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\ntaper = 0.5\ncolor = \"#ffffff\"\n"
      "[[skin.back]]\ntype = \"arc\"\ninner = 0.5\nouter = 1.0\nsweep = -90\nbinding.sweep = \"value\"\ncolor = \"#ffffff\"\n"
      "[[skin.label]]\ntype = \"text\"\ncolor = \"#ffffff\"\n"
      "[[skin.tri]]\ntype = \"triangle\"\nw = 1.0\nh = 1.0\ncolor = \"#0000ff\"\n");
  Canvas c(t);
  SkinRect full{0, 0, 100, 40};
  // A width bound to a value of 0 must draw nothing at all, not even a thin sliver at the left
  // edge.
  c.paint("fillw", full, 1, 0.0f);
  EXPECT_EQ(c.at(2, 20), 0xFF000000u);
  // A quarter of 100 pixels is filled from the left, so x = 23 is inside and x = 27 outside.
  c.paint("fillw", full, 1, 0.25f);
  EXPECT_EQ(c.at(2, 20), 0xFFFF0000u);
  EXPECT_EQ(c.at(23, 20), 0xFFFF0000u);
  EXPECT_EQ(c.at(27, 20), 0xFF000000u);
  c.paint("fillinv", full, 1, 0.75f);  // inverse: the right quarter
  EXPECT_EQ(c.at(97, 20), 0xFFFF0000u);
  EXPECT_EQ(c.at(73, 20), 0xFF000000u);
  // The layer asks for hover, bit 2. It is drawn when the request contains that bit, even beside
  // others as in 3, and is skipped for 0, 1 and 4.
  struct StateRow {
    uint8_t state;
    bool drawn;
  } states[] = {{2, true}, {3, true}, {4, false}, {1, false}, {0, false}};
  for (const StateRow &s : states) {
    c.paint("hov", full, s.state);
    EXPECT_EQ(c.at(50, 20) == 0xFF00FF00u, s.drawn) << (int)s.state;
  }
  // A rounded rectangle with a taper of 0.5 leaves even its centre black.
  c.paint("taper", full);
  EXPECT_EQ(c.at(50, 20), 0xFF000000u);
  // Sweep -90 at value 0.5: 45 degrees backwards from 0 (towards -y).
  c.paint("back", SkinRect{0, 0, 100, 100}, 1, 0.5f);
  // Radius 38 falls about midway between the arc's inner radius of 25 and its outer radius of 50,
  // away from both blended edges.
  auto at = [&](float deg) {
    float a = deg * kPi / 180.0f;
    return c.at((int)lrintf(50 + 38 * cosf(a)), (int)lrintf(50 + 38 * sinf(a)));
  };
  EXPECT_EQ(at(-20), 0xFFFFFFFFu);
  // 60 degrees back lies past the 45 that are drawn, and the next sample lies on the other side of
  // the start, which a sweep of the wrong sign would fill.
  EXPECT_EQ(at(-60), 0xFF000000u);
  EXPECT_EQ(at(20), 0xFF000000u);
  // A text layer without font or text draws nothing.
  c.frame(100, 100);
  SkinDraw d;
  memset(&d, 0, sizeof(d));
  d.rect = SkinRect{0, 0, 50, 50};
  // Counted inside the open frame, just before the paint, so any shape or textured quad added by
  // the label shows as a difference.
  int before = c.r->shapeCount + c.r->texturedCount;
  EXPECT_EQ(skinPaint(c.r, c.t, nullptr, "label", &d), 1);
  EXPECT_EQ(c.r->shapeCount + c.r->texturedCount, before);
  rendererEndFrame(c.r);
  c.paint("tri", SkinRect{0, 0, 100, 100});
  EXPECT_EQ(c.at(50, 90), 0xFF0000FFu);
  EXPECT_EQ(c.at(5, 5), 0xFF000000u);
}

TEST(SkinPaint, SoloRequests) {
  // Repeating the same table name adds a second layer to one skin: a small green square over a
  // full red one.
  Theme *t = themeOf("[[skin.s]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\ncolor = \"#ff0000\"\n"
                     "[[skin.s]]\ntype = \"rounded_rect\"\nw = 0.5\nh = 0.5\ncolor = \"#00ff00\"\n");
  Canvas c(t);
  SkinDraw d;
  memset(&d, 0, sizeof(d));
  d.rect = SkinRect{0, 0, 100, 100};
  // Requesting solo changes nothing until some layer is marked solo, so the first frame shows both
  // layers.
  d.solo = 1;
  c.frame(100, 100);
  skinPaint(c.r, t, nullptr, "s", &d);
  rendererEndFrame(c.r);
  EXPECT_EQ(c.at(5, 5), 0xFFFF0000u);  // no solo layers: everything
  EXPECT_EQ(c.at(50, 50), 0xFF00FF00u);
  // Marks the second layer directly in the parsed theme, and only if the first root has a sibling.
  // The red layer must then vanish and leave black around the green square.
  t->layers[themeFindSkin(t, "s")->firstRoot].nextSibling >= 0 ? (void)(t->layers[1].solo = 1) : (void)0;
  c.frame(100, 100);
  skinPaint(c.r, t, nullptr, "s", &d);
  rendererEndFrame(c.r);
  EXPECT_EQ(c.at(5, 5), 0xFF000000u);
  EXPECT_EQ(c.at(50, 50), 0xFF00FF00u);
}

namespace {
// The ws and hs lists hold half widths and half heights, as the hook receives them.
struct HookLog {
  std::vector<float> xs, ys, ws, hs;
};
void boxHook(void *user, int, float cx, float cy, float hw, float hh) {
  HookLog *h = (HookLog *)user;
  h->xs.push_back(cx);
  h->ys.push_back(cy);
  h->ws.push_back(hw);
  h->hs.push_back(hh);
}
}  // namespace

TEST(SkinPaint, RegionPieces) {
  Theme *t = themeOf(
      "[[skin.frame]]\ntype = \"circle\"\n[skin.frame.region]\nborder_top = 5\nedge_top = \"tile\"\ncell_width = 10\n"
      "[[skin.frame_center]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\ncolor = \"#ff0000\"\n"
      "[[skin.frame_top]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\ncolor = \"#00ff00\"\n");
  Renderer *r = rendererCreateSoftware();
  Color black{0, 0, 0, 1};
  rendererBeginFrame(r, 100, 100, 1.0f, &black);
  HookLog log;
  SkinDraw d;
  memset(&d, 0, sizeof(d));
  // The 35 wide top strip with cells of 10 is split into 4 tiles of 8.75. The 5 pixel top border
  // leaves a centre from y = 15 to y = 30, whose middle is 22.5.
  d.rect = SkinRect{10, 10, 35, 20};
  EXPECT_EQ(skinPaintEx(r, t, nullptr, "frame", &d, nullptr, nullptr, boxHook, &log), 1);
  rendererEndFrame(r);
  ASSERT_EQ(log.xs.size(), 5u);  // the centre, then four top pieces
  EXPECT_FLOAT_EQ(log.ys[0], 10 + 5 + 7.5f);
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(log.ws[1 + i], 8.75f / 2);
    // The tiles touch without gaps: their centres run from 14.375 to 40.625, and the last one ends
    // at 45, the right edge of the rectangle.
    EXPECT_FLOAT_EQ(log.xs[1 + i], 10 + 8.75f * i + 8.75f / 2);
    EXPECT_FLOAT_EQ(log.ys[1 + i], 12.5f);
  }
  EXPECT_EQ(pixelAt(r, 20, 20), 0xFFFF0000u);
  EXPECT_EQ(pixelAt(r, 20, 12), 0xFF00FF00u);
  rendererDestroy(r);
  themeFree(t);
}

// A noise layer's cached texture belongs to its renderer; a later renderer (even at the same
// address) gets its own.
TEST(SkinPaint, NoiseCacheAcrossRenderers) {
  Theme *t = themeOf("[[skin.n]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\npaint = \"noise\"\ncolor = \"#808080\"\n");
  // One theme is painted through three renderers in turn, so a texture remembered from an earlier
  // renderer would be caught by the owner check.
  for (int round = 0; round < 3; round++) {
    Renderer *r = rendererCreateSoftware();
    Color black{0, 0, 0, 1};
    rendererBeginFrame(r, 64, 64, 1.0f, &black);
    SkinDraw d;
    memset(&d, 0, sizeof(d));
    d.rect = SkinRect{0, 0, 64, 64};
    EXPECT_EQ(skinPaint(r, t, nullptr, "n", &d), 1);
    ASSERT_GT(r->texturedCount, 0) << round;
    // The noise overlay is drawn after the fill, so the last span carries its texture slot. The
    // slot and the pointer are asserted before they are used.
    int slot = r->spans[r->spanCount - 1].slot;
    ASSERT_GT(slot, 0);
    ASSERT_NE(r->backend->textures[slot], nullptr);
    EXPECT_EQ(r->backend->textures[slot]->owner, r);
    rendererEndFrame(r);
    uint32_t p = pixelAt(r, 32, 32);
    EXPECT_NE(p, 0xFF808080u);  // the overlay changed the fill somewhere
    (void)p;
    // Purging in one round only covers both ways to finish with a renderer, with and without an
    // explicit purge. The call comes before the destroy because it takes the live renderer.
    if (round == 1) skinNoiseCachePurge(r);
    rendererDestroy(r);
  }
  themeFree(t);
}

// Every built-in skin in six states on one sheet: each skin shows in at least one state. With
// KVT_SKIN_SHEET set, the sheet is also written there as a PNG.


namespace {

// The launcher's text and icon fonts on a software renderer.
struct FontCanvas : SoftFixture {
  BumpBuffer *scratch = bumpCreate(16u << 20);
  Font *font = fontCreate();
  bool loaded = false;
  // The base class is built first, so the renderer exists when the font is loaded into it. A
  // constructor cannot use ASSERT, so the outcome is kept in loaded and each test checks it before
  // painting.
  FontCanvas() {
    std::string dir = std::string(testRootDir()) + "/bin/themes/velvet2/fonts/";
    loaded = fontLoad(r, scratch, font, (dir + "Inter-Regular.ttf").c_str(), (dir + "Phosphor.ttf").c_str(), 16.0f) == 1;
  }
  // Runs before the base destructor, so the font is released while the fixture still exists, and
  // before the scratch buffer it was loaded with.
  ~FontCanvas() {
    fontDestroy(font);
    bumpFree(scratch);
  }
  // Bounding columns of pixels that differ from black.
  void inkColumns(int y0, int y1, int *first, int *last) {
    *first = 100000;
    *last = -1;
    // If no pixel differs from the background, first stays at 100000 and last at -1, values that
    // fail the callers' range checks. Row y1 itself is not scanned.
    const SoftRaster *s = r->backend->soft;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < s->width; x++)
        if (at(x, y) != 0xFF000000u) {
          if (x < *first) *first = x;
          if (x > *last) *last = x;
        }
  }
};

}  // namespace

// Text and glyph layers of outsized sizes paint (clamped by the font) instead of reaching the
// rasteriser at that size.
TEST(SkinPaint, OutsizedTextAndGlyphSizes) {
  FontCanvas c;
  ASSERT_TRUE(c.loaded);
  Theme *t = themeOf(
      "[[skin.t1]]\ntype = \"text\"\nsize = 100000\ncolor = \"#ffffff\"\n"
      "[[skin.t2]]\ntype = \"text\"\nsize = 40000\ncolor = \"#ffffff\"\n"
      "[[skin.g1]]\ntype = \"glyph\"\ncodepoint = 87\nsize = 100000\ncolor = \"#ffffff\"\n"
      "[[skin.g2]]\ntype = \"glyph\"\ncodepoint = 87\nsize = 40000\ncolor = \"#ffffff\"\n");
  for (const char *name : {"t1", "t2", "g1", "g2"}) {
    c.frame(100, 60);
    SkinDraw d;
    memset(&d, 0, sizeof(d));
    d.rect = SkinRect{10, 10, 80, 40};
    d.text = "Wide";
    EXPECT_EQ(skinPaint(c.r, t, c.font, name, &d), 1) << name;
    rendererEndFrame(c.r);
    // One font serves all four skins, so sizes made for earlier names are checked again. Entries
    // without glyphs are passed over.
    for (int i = 0; i < c.font->altCount; i++) {
      if (c.font->alts[i].glyphs) {
        EXPECT_LE(c.font->alts[i].emSize, (float)FONT_ALT_EM_MAX) << name;
      }
    }
  }
  themeFree(t);
}

TEST(SkinPaint, TextAlignmentAndGlyph) {
  FontCanvas c;
  ASSERT_TRUE(c.loaded);
  Theme *t = themeOf(
      "[[skin.l]]\ntype = \"text\"\nalign = \"left\"\ncolor = \"#ffffff\"\n"
      "[[skin.r]]\ntype = \"text\"\nalign = \"right\"\ncolor = \"#ffffff\"\n"
      "[[skin.m]]\ntype = \"text\"\ncolor = \"#ffffff\"\n",
      true);
  // Bounds for the first and last inked column around the anchor at x = 100: left alignment starts
  // there, right alignment ends there, and the default spreads to both sides. The ranges leave
  // room for the font's own spacing.
  struct Row {
    const char *skin;
    int minFirst, maxFirst, minLast, maxLast;
  } rows[] = {{"l", 100, 104, 110, 160}, {"r", 40, 95, 96, 101}, {"m", 60, 99, 101, 140}};
  for (const Row &row : rows) {
    c.frame(200, 60);
    SkinDraw d;
    memset(&d, 0, sizeof(d));
    d.rect = SkinRect{50, 10, 100, 40};  // anchor (100, 30)
    d.text = "Hello";
    ASSERT_EQ(skinPaint(c.r, t, c.font, row.skin, &d), 1);
    rendererEndFrame(c.r);
    int first, last;
    c.inkColumns(0, 60, &first, &last);
    EXPECT_GE(first, row.minFirst) << row.skin;
    EXPECT_LE(first, row.maxFirst) << row.skin;
    EXPECT_GE(last, row.minLast) << row.skin;
    EXPECT_LE(last, row.maxLast) << row.skin;
  }
  // The built-in checkbox's check icon shows only when selected.
  themeColorSlotSet(t, themeColorSlotIndex("checkbox.check"), Color{0, 1, 0, 1});
  // Counts strongly green pixels for the unselected and then the selected box. The theme was
  // merged with the built-in skins above, otherwise there would be no checkbox to paint.
  int green[2] = {0, 0};
  for (int sel = 0; sel < 2; sel++) {
    c.frame(60, 60);
    SkinDraw d;
    memset(&d, 0, sizeof(d));
    d.rect = SkinRect{10, 10, 40, 40};
    d.state = sel ? SKIN_STATE_SELECTED : SKIN_STATE_NORMAL;
    skinPaint(c.r, t, c.font, "checkbox", &d);
    rendererEndFrame(c.r);
    for (int y = 10; y < 50; y++)
      for (int x = 10; x < 50; x++) {
        uint32_t p = c.at(x, y);
        if (((p >> 8) & 0xFF) > 150 && ((p >> 16) & 0xFF) < 100) green[sel]++;
      }
  }
  EXPECT_EQ(green[0], 0);
  EXPECT_GT(green[1], 30);
  themeFree(t);
}

TEST(SkinPaint, GradientStops) {
  Theme *t = themeOf(
      "[[skin.g]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\npaint = \"linear_gradient\"\ngradient_angle = 90\n"
      "color = \"#ff0000\"\ncolor_mid = \"#00ff00\"\nmid_at = 0.25\ncolor2 = \"#0000ff\"\n"
      "[[skin.two]]\ntype = \"rounded_rect\"\nw = 1.0\nh = 1.0\npaint = \"linear_gradient\"\n"
      "color = \"#000000\"\ncolor2 = \"#ffffff\"\n");
  Canvas c(t);
  c.paint("g", SkinRect{0, 0, 100, 20});
  // Axis along +x (angle 90): red at the left, green at a quarter, blue at the right.
  EXPECT_TRUE(near(c.at(0, 10), 0xFFFF0000u, 12)) << std::hex << c.at(0, 10);
  EXPECT_TRUE(near(c.at(25, 10), 0xFF00FF00u, 12)) << std::hex << c.at(25, 10);
  EXPECT_TRUE(near(c.at(99, 10), 0xFF0000FFu, 12)) << std::hex << c.at(99, 10);
  // The stretch after the green stop runs from 0.25 to 1, so its middle is 0.25 + 0.75 / 2 =
  // 0.625, close to column 62.
  EXPECT_TRUE(near(c.at(62, 10), 0xFF007F80u, 12)) << std::hex << c.at(62, 10);  // halfway green to blue
  // Angle 0: from the top (black) to the bottom (white).
  c.paint("two", SkinRect{0, 0, 20, 100});
  EXPECT_LT(c.at(10, 2) & 0xFF, 20u);
  EXPECT_GT(c.at(10, 97) & 0xFF, 235u);
  EXPECT_TRUE(near(c.at(10, 50), 0xFF808080u, 6)) << std::hex << c.at(10, 50);
}

TEST(BuiltinSkins, SheetEverySkinVisible) {
  Theme *t = themeNew();
  // Gives the dimming layer a tint that stands out from the dark clear colour, so that the pixel
  // count below can detect it.
  themeColorSlotSet(t, themeColorSlotIndex("dialog.dim_bg"), Color{0.3f, 0.3f, 0.5f, 0.6f});
  FontCanvas fc;
  ASSERT_TRUE(fc.loaded);
  Renderer *r = fc.r;
  // One row per built-in skin and one column per state, so rows has to change together with the
  // number of skins. The sheet is 576 by 1664 pixels.
  const int cellW = 96, cellH = 64, cols = 6, rows = 26;
  const int W = cellW * cols, H = cellH * rows;
  Color clear{0.05f, 0.05f, 0.06f, 1};
  rendererBeginFrame(r, W, H, 1.0f, &clear);
  const uint8_t states[cols] = {SKIN_STATE_NORMAL, SKIN_STATE_HOVER, SKIN_STATE_ACTIVE, SKIN_STATE_DISABLED,
                                SKIN_STATE_FOCUSED, SKIN_STATE_SELECTED};
  for (int s = 0; s < rows; s++)
    for (int c = 0; c < cols; c++) {
      SkinDraw d;
      memset(&d, 0, sizeof(d));
      bool round = !strcmp(t->skins[s].name, "knob") || !strcmp(t->skins[s].name, "progress_ring") ||
                   !strcmp(t->skins[s].name, "fab") || !strcmp(t->skins[s].name, "checkbox") ||
                   !strcmp(t->skins[s].name, "radiobox");
      float w = round ? 44.0f : 80.0f, h = round ? 44.0f : 36.0f;
      // Centres the box in its cell: a 44 wide one starts (96 - 44) / 2 = 26 pixels in.
      d.rect = SkinRect{c * cellW + (cellW - w) / 2.0f, s * cellH + (cellH - h) / 2.0f, w, h};
      d.state = states[c];
      d.value = 0.6f;
      d.text = "Gain";
      // The knob's label lies below its rectangle. Moving it up by 8 leaves 18 rows under it
      // instead of 10, which keeps the label within the cell.
      if (!strcmp(t->skins[s].name, "knob")) d.rect.y -= 8;
      ASSERT_EQ(skinPaint(r, t, fc.font, t->skins[s].name, &d), 1);
    }
  rendererEndFrame(r);
  const uint32_t *px = r->backend->soft->target;
  // The corner pixel serves as the background, since the first cell's box starts well away from
  // it.
  uint32_t bg = px[0];
  for (int s = 0; s < rows; s++) {
    // Changed pixels are summed over all six states, so a skin that draws nothing in the normal
    // state, such as listbox_row, can still pass.
    int changed = 0;
    for (int y = s * cellH; y < (s + 1) * cellH; y++)
      for (int x = 0; x < W; x++) changed += px[(size_t)y * W + x] != bg;
    EXPECT_GT(changed, 20) << t->skins[s].name;
  }
  if (const char *out = getenv("KVT_SKIN_SHEET")) {
    std::vector<unsigned char> rgba((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++) {
      // Splits each 0xAARRGGBB pixel into bytes in the order R, G, B, A and writes the alpha as
      // opaque.
      rgba[i * 4] = (unsigned char)(px[i] >> 16);
      rgba[i * 4 + 1] = (unsigned char)(px[i] >> 8);
      rgba[i * 4 + 2] = (unsigned char)px[i];
      rgba[i * 4 + 3] = 255;
    }
    EXPECT_EQ(pngSave(out, W, H, 4, rgba.data()), 1);
  }
  themeFree(t);
}

TEST(SkinPaint, RotatedBoxStarRingCapsule) {
  Theme *t = themeOf(
      "[[skin.rot]]\ntype = \"rounded_rect\"\nw = 0.5\nh = 0.5\nstart_angle = 45\ncolor = \"#ff0000\"\n"
      "[[skin.star]]\ntype = \"star_polygon\"\npoints = 5\nouter = 1.0\ninner = 0.3\ncolor = \"#00ff00\"\n"
      "[[skin.ring]]\ntype = \"ring\"\ninner = 0.5\nouter = 1.0\ncolor = \"#0000ff\"\n"
      "[[skin.cap]]\ntype = \"capsule\"\nw = 0.1\nh = 0.6\nstart_angle = 90\ncolor = \"#ffffff\"\n");
  Canvas c(t);
  SkinRect sq{0, 0, 100, 100};
  c.paint("rot", sq);  // a diamond: half diagonal 35.4
  EXPECT_EQ(c.at(50, 50), 0xFFFF0000u);
  // This point is 32 above the centre, inside the diamond's 35.4 but outside the unrotated box,
  // which would reach only 25.
  EXPECT_EQ(c.at(50, 18), 0xFFFF0000u);
  EXPECT_EQ(c.at(27, 27), 0xFF000000u);  // the unrotated box's corner
  c.paint("star", sq);  // first point straight up
  EXPECT_EQ(c.at(50, 5), 0xFF00FF00u);
  EXPECT_EQ(c.at(50, 95), 0xFF000000u);  // between the two lower points
  EXPECT_EQ(c.at(50, 50), 0xFF00FF00u);
  c.paint("ring", sq);
  EXPECT_EQ(c.at(50, 50), 0xFF000000u);
  EXPECT_EQ(c.at(50, 12), 0xFF0000FFu);
  EXPECT_EQ(c.at(88, 50), 0xFF0000FFu);
  c.paint("cap", sq);  // turned a quarter: horizontal, 60 long, 10 thick
  EXPECT_EQ(c.at(25, 50), 0xFFFFFFFFu);
  EXPECT_EQ(c.at(75, 50), 0xFFFFFFFFu);
  // An upright capsule would span y 20 to 80 and cover this point, so black here confirms the
  // quarter turn.
  EXPECT_EQ(c.at(50, 30), 0xFF000000u);
}
