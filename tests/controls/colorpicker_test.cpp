/*
 * Tests the colour picker from its model up to the button that opens it in a popup. The model
 * keeps HSV and HSL side by side, is filled from RGB and is turned back into RGB; the layout
 * splits a width into square, bars, ring and rows. Widget tests then press at positions derived
 * from that layout and compare the caller's colour and the number of reported changes. The
 * expected positions hold only with the metrics set by setMetrics, which has to run after the
 * harness is open.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "controls/colorpicker.h"
#include "log_capture.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Pins the sizes the expected numbers rest on: gaps of 4, bars 14 wide, popup padding 6 and text
// padding 3 above and below. A bar with its gap thus takes 18, so a 300 wide picker with two bars
// leaves 300 - 36 = 264 for the square.
void setMetrics(Context *ctx) {
  ThemeMetrics *m = ctx->metrics;
  m->spacing[0] = m->spacing[1] = 4;
  m->color_strip_width = 14;
  m->padding[0] = 6;
  m->textbox_pad_y = 3;
}

// The default tolerance suits pure conversions; tests that go through pixels or 8-bit text pass a
// wider one.
void expectColor(const Color &got, const Color &want, const char *name, float tol = 1e-4f) {
  EXPECT_NEAR(got.r, want.r, tol) << name;
  EXPECT_NEAR(got.g, want.g, tol) << name;
  EXPECT_NEAR(got.b, want.b, tol) << name;
  EXPECT_NEAR(got.a, want.a, tol) << name;
}

// colorPicker at (x, y) inside a container w wide.
int pickerAt(Context *ctx, float x, float y, float w, ColorPickerState *s, Color *c, const ColorPickerOptions *o) {
  ctx->cursorX = x;
  ctx->cursorY = y;
  containerBegin(ctx);
  containerSetWidth(ctx, w);
  // The result is held until the container is popped, so that begin and pop stay paired and the
  // next picker starts from the outer level.
  int r = colorPicker(ctx, s, c, o);
  containerPop(ctx);
  return r;
}

// Covers the HSV values, the HSL pair and alpha. last is left out on purpose of the check, since
// it keeps the colour as passed and may hold NaN.
bool finiteState(const ColorPickerState &s) {
  return isfinite(s.hue) && isfinite(s.saturation) && isfinite(s.value) && isfinite(s.hslSaturation) &&
         isfinite(s.hslLightness) && isfinite(s.alpha);
}

TEST(ColorModel, OutsideColoursAreClampedAndNanReadsAsZero) {
  const float inf = INFINITY;
  const struct {
    const char *name;
    Color in, want;
  } cases[] = {
      {"NaN channels and alpha", {NAN, 0.5f, 1, NAN}, {0, 0.5f, 1, 0}},
      {"all NaN is transparent black", {NAN, NAN, NAN, NAN}, {0, 0, 0, 0}},
      {"infinities", {inf, -inf, inf, inf}, {1, 0, 1, 1}},
      {"out of range", {2, -0.5f, 0.25f, 1.5f}, {1, 0, 0.25f, 1}},
      {"negative alpha", {0.2f, 0.4f, 0.6f, -3}, {0.2f, 0.4f, 0.6f, 0}},
  };
  for (const auto &c : cases) {
    ColorPickerState s = {};
    colorPickerSetRgb(&s, &c.in);
    EXPECT_TRUE(finiteState(s)) << c.name;
    // Compares bytes because NaN is unequal to itself, so == would fail even on a perfect copy.
    EXPECT_EQ(memcmp(&s.last, &c.in, sizeof c.in), 0) << c.name << ": last keeps the colour as passed";
    Color out = {};
    // Converting back shows what the model really stored: the clamped colour, not the input that
    // last remembers.
    colorHsvToRgb(&s, &out);
    expectColor(out, c.want, c.name);
  }
  // A NaN fraction sets the channel to 0.
  for (int ch = 0; ch < COLOR_CHANNELS; ch++) {
    ColorPickerState s = {};
    Color white{1, 1, 1, 1};
    // White is rebuilt for each channel, so one NaN cannot hide the effect of the next.
    colorPickerSetRgb(&s, &white);
    colorPickerSetChannel(&s, 0, ch, NAN);
    EXPECT_TRUE(finiteState(s)) << "channel " << ch;
  }
}

// Covers the six pure hues, where the hue formula changes branch, then grey, white, black and zero
// alpha. {1, 0, 0.001} sits just below hue 1: its raw hue is slightly negative and has to wrap
// round to stay within 0..1.
TEST(ColorModel, RoundTripsAtTheEdges) {
  const Color cases[] = {
      {1, 0, 0, 1},  {1, 1, 0, 1},     {0, 1, 0, 1},  {0, 1, 1, 1},     {0, 0, 1, 1},      {1, 0, 1, 1},
      {1, 0, 0.001f, 1}, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {0.2f, 0.4f, 0.6f, 0}, {0.9f, 0.1f, 0.3f, 0.5f},
  };
  for (const Color &c : cases) {
    ColorPickerState s = {};
    colorPickerSetRgb(&s, &c);
    Color out = {};
    // The return value tells whether out changed. The first call finds zeros and returns 1, the
    // second finds the colour already there and returns 0; this is what keeps an idle picker from
    // reporting edits.
    EXPECT_EQ(colorHsvToRgb(&s, &out), 1);
    expectColor(out, c, "round trip");
    EXPECT_EQ(colorHsvToRgb(&s, &out), 0) << "the same colour again is no change";
    EXPECT_GE(s.hue, 0);
    EXPECT_LE(s.hue, 1);
  }
}

// Grey has no hue and black has neither hue nor saturation, so the model has to keep the earlier
// ones. Otherwise dragging through black would throw the user's hue back to red.
TEST(ColorModel, GreyAndBlackKeepHueAndSaturation) {
  ColorPickerState s = {};
  Color green{0.3f, 0.8f, 0.2f, 1};
  colorPickerSetRgb(&s, &green);
  // For this green the largest channel is 0.8 and the smallest 0.2, so saturation is 0.6 / 0.8 =
  // 0.75 and hue about 0.306. The assertion below makes sure the kept hue can be told from a reset
  // to 0.
  float hue = s.hue, sat = s.saturation;
  ASSERT_GT(hue, 0.2f);
  Color grey{0.5f, 0.5f, 0.5f, 1};
  colorPickerSetRgb(&s, &grey);
  EXPECT_FLOAT_EQ(s.hue, hue);
  EXPECT_FLOAT_EQ(s.saturation, 0);
  EXPECT_FLOAT_EQ(s.value, 0.5f);
  // Grey has set the saturation to 0, so green is loaded again to give black something to keep.
  colorPickerSetRgb(&s, &green);
  Color black{0, 0, 0, 1};
  colorPickerSetRgb(&s, &black);
  EXPECT_FLOAT_EQ(s.hue, hue);
  EXPECT_FLOAT_EQ(s.saturation, sat);
  EXPECT_FLOAT_EQ(s.value, 0);
  // Hue 1 is red, and the HSL pair follows.
  colorPickerSetChannel(&s, 0, 5, 1);
  // Channels 3, 4 and 5 are hue, saturation and value when the second argument is 0. With the
  // three at 1 the result is pure red, whose HSL lightness is (1 + 0) / 2 = 0.5.
  colorPickerSetChannel(&s, 0, 4, 1);
  colorPickerSetChannel(&s, 0, 3, 1);
  Color out = {};
  colorHsvToRgb(&s, &out);
  expectColor(out, Color{1, 0, 0, 1}, "hue 1");
  EXPECT_FLOAT_EQ(s.hslLightness, 0.5f);
  EXPECT_FLOAT_EQ(s.hslSaturation, 1);
  // HSL lightness 1 is white whatever the saturation.
  colorPickerSetChannel(&s, 1, 5, 1);
  // With 1 as the second argument channel 5 was taken as lightness, so the full saturation left
  // from before no longer matters.
  colorHsvToRgb(&s, &out);
  expectColor(out, Color{1, 1, 1, 1}, "lightness 1");
}

// Traces the size rules. One bar leaves 300 - 18 = 282 for the square, two leave 264; a height
// limit or the cap of 360 can cut it further. A width of 100 leaves 64, below the minimum of 72,
// so nothing is placed. In the ring the square is inscribed in a circle of radius 86 - 4 = 82,
// which gives a side of 82 * 1.4142 = 115.97 and an offset of 100 - 57.98 = 42.02.
TEST(ColorLayout, SquareSizesBarsRingAndRows) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "layout"));
  setMetrics(h.ctx);
  // Height of one row: text padding of 3 twice plus the line height.
  float fh = 6 + controlLineHeight(h.ctx);
  const struct {
    const char *name;
    int flags;
    float width, maxHeight;
    int square;
    Rect sq, hue, alpha;
    float total;
  } cases[] = {
      {"square, hue and alpha bars", PICKER_SQUARE | PICKER_ALPHA, 300, 0, 1, {0, 0, 264, 264}, {268, 0, 14, 264}, {286, 0, 14, 264}, 264},
      {"no alpha", PICKER_SQUARE, 300, 0, 1, {0, 0, 282, 282}, {286, 0, 14, 282}, {}, 282},
      {"height limit", PICKER_SQUARE | PICKER_ALPHA, 300, 150, 1, {0, 0, 150, 150}, {154, 0, 14, 150}, {172, 0, 14, 150}, 150},
      {"at most 360", PICKER_SQUARE, 1000, 0, 1, {0, 0, 360, 360}, {364, 0, 14, 360}, {}, 360},
      {"below 72 no square", PICKER_SQUARE | PICKER_ALPHA, 100, 0, 0, {}, {}, {}, 0},
      {"ring", PICKER_SQUARE | PICKER_WHEEL, 200, 0, 1, {42.0172f, 42.0172f, 115.9655f, 115.9655f}, {}, {}, 200},
  };
  for (const auto &c : cases) {
    // Left uninitialised, so the layout has to write the unused rectangles too; the cases without
    // alpha expect zeros there.
    ColorPickerLayout L;
    colorPickerLayout(&L, h.ctx, nullptr, c.flags, 0, 0, c.width, c.maxHeight);
    EXPECT_EQ(L.hasSquare, c.square) << c.name;
    const Rect *got[] = {&L.square, &L.hueBar, &L.alphaBar};
    const Rect *want[] = {&c.sq, &c.hue, &c.alpha};
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(got[i]->x, want[i]->x, 0.01f) << c.name << " rect " << i;
      EXPECT_NEAR(got[i]->w, want[i]->w, 0.01f) << c.name << " rect " << i;
      EXPECT_NEAR(got[i]->h, want[i]->h, 0.01f) << c.name << " rect " << i;
    }
    EXPECT_NEAR(L.totalHeight, c.total, 0.01f) << c.name;
  }
  ColorPickerLayout ring;
  colorPickerLayout(&ring, h.ctx, nullptr, PICKER_SQUARE | PICKER_WHEEL, 0, 0, 200, 0);
  EXPECT_FLOAT_EQ(ring.wheelOuter, 100);
  // The ring is as thick as a bar: 100 - 14 = 86.
  EXPECT_FLOAT_EQ(ring.wheelInner, 86);
  EXPECT_FLOAT_EQ(ring.hueBar.w, 0);

  // More/Less: no rows while more is 0, the rows and the hex row once it is on.
  ColorPickerState s = {};
  ColorPickerLayout L;
  // Without PICKER_SQUARE the total height consists of rows alone, which makes it easy to add up.
  int more = PICKER_MORE | PICKER_RGB | PICKER_HSV | PICKER_ALPHA | PICKER_HEX;
  colorPickerLayout(&L, h.ctx, &s, more, 0, 0, 300, 0);
  EXPECT_EQ(L.channelCount, 0);
  EXPECT_EQ(L.hasHex, 0);
  // Only the row with the More button remains.
  EXPECT_NEAR(L.totalHeight, fh, 0.01f);
  s.more = 1;
  colorPickerLayout(&L, h.ctx, &s, more, 0, 0, 300, 0);
  EXPECT_EQ(L.channelCount, 7);
  EXPECT_EQ(L.hasHex, 1);
  // Three RGB rows, three HSV rows, alpha and hex make eight rows with a gap of 4 after them, and
  // the button row closes the picker without a gap.
  EXPECT_NEAR(L.totalHeight, 8 * (fh + 4) + fh, 0.01f);
  // Numbers 0 to 2 are RGB, 3 to 5 the HSV triple and 6 alpha; these index the same channels that
  // colorPickerSetChannel takes.
  const int order[] = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(memcmp(L.channels, order, sizeof order), 0);
  // Alpha alone gives no row.
  colorPickerLayout(&L, h.ctx, &s, PICKER_ALPHA, 0, 0, 300, 0);
  EXPECT_EQ(L.channelCount, 0);
}

// One pointer sample per frame; buttons is 1 while pressed.
struct Step {
  float x, y;
  int buttons;
};

// A square-and-bars picker at (10, 10), 300 wide: square 10..274, hue bar x 278, alpha bar x 296.
TEST(ColorPicker, DraggingTheSquareAndTheBars) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 320, "picker"));
  setMetrics(h.ctx);
  // The centre at 142 is 132 / 264, so saturation and value 0.5 on red give (0.5, 0.25, 0.25). The
  // hue bar runs downwards from 1 to 0: (98 - 10) / 264 is a third, hue 2/3, blue. A drag leaving
  // the square clamps to its corner, and a press that began outside must not take hold of the
  // square later.
  const struct {
    const char *name;
    std::vector<Step> steps;
    Color want;
    int changes;
  } cases[] = {
      {"square centre", {{142, 142, 1}, {142, 142, 0}}, {0.5f, 0.25f, 0.25f, 1}, 1},
      {"dragged out above the left edge", {{142, 142, 1}, {-40, -40, 1}, {-40, -40, 0}}, {1, 1, 1, 1}, 2},
      {"hue bar a third down", {{285, 98, 1}, {285, 98, 0}}, {0, 0, 1, 1}, 1},
      {"alpha bar dragged below", {{303, 100, 1}, {303, 500, 1}, {303, 500, 0}}, {1, 0, 0, 0}, 2},
      {"press outside", {{380, 300, 1}, {142, 142, 1}, {142, 142, 0}}, {1, 0, 0, 1}, 0},
  };
  ColorPickerOptions o{PICKER_SQUARE | PICKER_ALPHA, 0};
  for (const auto &c : cases) {
    ColorPickerState s = {};
    Color col{1, 0, 0, 1};
    int changes = 0;
    auto run = [&](Context *ctx) {
      // Counts frames that report a change. A release at the same place adds none, which is why a
      // press gives 1 and a press with a drag gives 2.
      changes += pickerAt(ctx, 10, 10, 300, &s, &col, &o);
    };
    // One frame without a press comes first, so the picker has been drawn before the pointer goes
    // down.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    for (const Step &st : c.steps) {
      h.pointer(st.x, st.y, st.buttons);
      ASSERT_TRUE(h.frame(run));
    }
    expectColor(col, c.want, c.name, 0.01f);
    EXPECT_EQ(changes, c.changes) << c.name;
    // After the release neither the picker nor the context may still hold the pointer, or other
    // controls would stay blocked.
    EXPECT_EQ(s.drag, 0) << c.name;
    EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
  }
}

// What the square, the ring and the bars look like: corners of the square, the hue bar's ends.
TEST(ColorPicker, DrawsTheSquareBarsAndRing) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 320, "picker"));
  setMetrics(h.ctx);
  ColorPickerState s = {}, w = {};
  Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  ColorPickerOptions bars{PICKER_SQUARE | PICKER_ALPHA, 0}, ring{PICKER_SQUARE | PICKER_WHEEL, 0};
  h.pointer(-100, -100, 0);
  // Both pickers are drawn in one frame with separate states, since drag and model values belong
  // to one picker.
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    pickerAt(ctx, 10, 10, 200, &s, &red, &bars);
    pickerAt(ctx, 220, 10, 170, &w, &blue, &ring);
  }));
  // Square 10..174 (164 px), hue bar at 178..192.
  const struct {
    const char *name;
    float x, y;
    uint32_t want;
  } px[] = {
      {"square top left is white", 14, 14, 0xFFFFFF},
      {"square top right is the hue", 168, 20, 0xFF0000},
      {"square bottom is black", 90, 171, 0x000000},
      {"hue bar top is red", 185, 13, 0xFF0000},
      {"hue bar bottom is red", 185, 169, 0xFF0000},
      {"hue bar at one third is blue", 185, 10 + 164 / 3.0f, 0x0000FF},
      {"ring top is red", 305, 14, 0xFF0000},
      {"ring at a third is green", 305 + 78 * 0.866f, 95 + 78 * 0.5f, 0x00FF00},
  };
  for (const auto &p : px) {
    uint32_t got = h.pixel(p.x, p.y);
    // Compares the three colour bytes one by one and ignores the top byte. The wide tolerance is
    // needed because the samples lie a few pixels inside the gradients: x = 14 is already 4 / 164
    // into the square.
    for (int sh = 0; sh < 24; sh += 8) {
      int g = (int)((got >> sh) & 0xFF), wv = (int)((p.want >> sh) & 0xFF);
      EXPECT_NEAR(g, wv, 60) << p.name << std::hex << " got 0x" << got;
    }
  }
}

// Typing into the hex row and the channel fields.
TEST(ColorPicker, HexRowAndChannelEntry) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 320, "picker"));
  setMetrics(h.ctx);
  // Hue is typed in degrees with 359 standing for hue 1. Read as 359 / 360 it would leave blue at
  // 1 / 60 = 0.017, beyond the tolerance of 0.003, so the case tells the two apart. Five hex
  // digits do not parse and leave the colour alone.
  const struct {
    const char *name;
    int flags;
    int field;  // -1 the hex row, else the channel
    const char *typed;
    Color start, want;
    int changed;
  } cases[] = {
      {"hex", PICKER_HEX, -1, "#00ff00", {1, 0, 0, 1}, {0, 1, 0, 1}, 1},
      {"short hex", PICKER_HEX, -1, "#00f", {1, 0, 0, 1}, {0, 0, 1, 1}, 1},
      {"malformed hex", PICKER_HEX, -1, "#00ff0", {1, 0, 0, 1}, {1, 0, 0, 1}, 0},
      {"alpha ignored without the flag", PICKER_HEX, -1, "#00ff0080", {1, 0, 0, 1}, {0, 1, 0, 1}, 1},
      {"alpha with the flag", PICKER_HEX | PICKER_ALPHA, -1, "#00ff0080", {1, 0, 0, 1}, {0, 1, 0, 128 / 255.0f}, 1},
      {"H 359 is red", PICKER_HSV, 3, "359", {0, 1, 0, 1}, {1, 0, 0, 1}, 1},
      {"R clamped to 255", PICKER_RGB, 0, "999", {0, 0, 0, 1}, {1, 0, 0, 1}, 1},
      {"G 128", PICKER_RGB, 1, "128", {0, 0, 0, 1}, {0, 128 / 255.0f, 0, 1}, 1},
      {"V 50", PICKER_HSV, 5, "50", {1, 0, 0, 1}, {0.5f, 0, 0, 1}, 1},
  };
  for (const auto &c : cases) {
    ColorPickerState s = {};
    Color col = c.start;
    int changes = 0;
    ColorPickerOptions o{c.flags, 0};
    auto run = [&](Context *ctx) {
      changes += pickerAt(ctx, 10, 10, 300, &s, &col, &o);
    };
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    TextBoxState *box = c.field < 0 ? &s.hexField : &s.channelField[c.field];
    char *text = c.field < 0 ? s.hexText : s.channelText[c.field];
    // A text box is identified by the address of its state, so the state must not move while it
    // has the focus. The frame that follows lets the box take the focus before the selection is
    // set.
    h.ctx->focusId = contextIdFromPointer(box);
    ASSERT_TRUE(h.frame(run));
    // Selects the whole text, so that the typed characters replace it instead of being added.
    box->anchor = 0;
    box->selEnd = box->caret = (int)strlen(text);
    h.type(c.typed);
    ASSERT_TRUE(h.frame(run));
    h.press(KEY_ENTER);
    ASSERT_TRUE(h.frame(run));
    // Taking the focus away lets the row show the colour again; until then the typed text stays.
    h.ctx->focusId = 0;
    ASSERT_TRUE(h.frame(run));
    ASSERT_TRUE(h.frame(run));
    expectColor(col, c.want, c.name, 0.003f);
    // Only asks whether a change was reported, not in how many frames.
    EXPECT_EQ(changes > 0, c.changed == 1) << c.name;
    if (c.field == 3) {
      EXPECT_STREQ(text, "359") << "hue 1 shows 359";
    }
    if (c.field < 0 && !c.changed) {
      EXPECT_STREQ(text, "#ff0000") << "rewritten once the focus left";
    }
  }
}

TEST(ColorPicker, MoreButtonKeepsItsWidthAndTogglesTheRows) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "picker"));
  setMetrics(h.ctx);
  ColorPickerState s = {};
  Color col{0.2f, 0.4f, 0.6f, 1};
  ColorPickerOptions o{PICKER_MORE | PICKER_RGB | PICKER_PREVIEW | PICKER_EYEDROPPER, 0};
  float fh = 6 + controlLineHeight(h.ctx);
  // Sized from "Less" even while the button reads "More", so the button does not jump when its
  // label changes.
  float moreW = controlTextWidth(h.ctx, "Less") + 24;
  auto run = [&](Context *ctx) {
    pickerAt(ctx, 10, 10, 300, &s, &col, &o);
  };
  // Bottom row: eyedropper at 310 - fh, More left of it; a press near its left edge hits both labels.
  float moreX = 310 - fh - 4 - moreW + 2, eyeX = 310 - fh / 2, y = 10 + fh / 2;
  // Round 0 opens the rows and round 1 closes them. Opening pushes the button row down, so y is
  // taken from a fresh layout after each toggle.
  for (int round = 0; round < 2; round++) {
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    for (int b : {1, 0}) {
      h.pointer(moreX, y, b);
      ASSERT_TRUE(h.frame(run));
    }
    EXPECT_EQ(s.more, round == 0 ? 1 : 0) << "round " << round;
    ColorPickerLayout L;
    // Uses the same flags, position and width as the drawn picker, otherwise bottom would not
    // match what is on screen.
    colorPickerLayout(&L, h.ctx, &s, o.flags, 10, 10, 300, 0);
    EXPECT_EQ(L.channelCount, s.more ? 3 : 0);
    y = L.bottom.y + fh / 2;
  }
  for (int b : {0, 1, 0}) {  // the pointer arrives before it presses
    h.pointer(eyeX, y, b);
    ASSERT_TRUE(h.frame(run));
  }
  // The picker only raises this flag; the test sees no colour change from the press itself being
  // required.
  EXPECT_EQ(s.eyedropper, 1);
}

// The colour button as the preferences panel calls it: swatch, popup, closing.
struct ButtonRig {
  UiHarness h;
  ColorButtonState st = {};
  Color col{1, 0, 0, 1};
  int changes = 0, drawn = 1;
  float bx = 10, by = 10;
  int flags = PICKER_ALPHA | PICKER_HEX;

  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function, and
  // the test goes on.
  void run() {
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ctx->cursorX = bx;
      ctx->cursorY = by;
      if (drawn) changes += colorButton(ctx, &st, &col, flags, 200);
    }));
  }
  // Side of the square swatch; valid once the harness is open and setMetrics has run.
  float swatch() const { return 6 + controlLineHeight(h.ctx); }
  void click(float x, float y) {
    // A press frame and a release frame at one place.
    for (int b : {1, 0}) {
      h.pointer(x, y, b);
      run();
    }
  }
  // The popup belongs to the context, not to the button, so owner tells which button is using it.
  ColorPopup *popup() const { return h.ctx->colorPopup; }
};

TEST(ColorButton, OpensAPopupWhoseSquareEditsTheColourAndClosesFourWays) {
  const struct {
    const char *name;
    int how;  // 0 Escape, 1 Enter, 2 press outside, 3 swatch again, 4 not drawn
    Color want;
    int changes;
  } cases[] = {
      {"Escape restores the opening colour", 0, {1, 0, 0, 1}, 1},
      {"Enter keeps the edit", 1, {0.5f, 0.25f, 0.25f, 1}, 0},
      {"a press outside keeps the edit", 2, {0.5f, 0.25f, 0.25f, 1}, 0},
      {"the swatch again", 3, {0.5f, 0.25f, 0.25f, 1}, 0},
      {"a frame without the button", 4, {0.5f, 0.25f, 0.25f, 1}, 0},
  };
  for (const auto &c : cases) {
    ButtonRig g;
    ASSERT_TRUE(g.h.open(400, 320, "button"));
    setMetrics(g.h.ctx);
    g.h.pointer(-100, -100, 0);
    g.run();
    float sw = g.swatch();
    g.click(10 + sw / 2, 10 + sw / 2);
    ASSERT_EQ(g.st.open, 1) << c.name;
    ColorPopup *p = g.popup();
    ASSERT_NE(p, nullptr);
    // The popup is tied to the button by the address of its state.
    EXPECT_EQ(p->owner, &g.st);
    // Popup under the swatch: 176 + 18 + 18 wide plus padding, the square 176 at padding 6.
    EXPECT_FLOAT_EQ(p->rect.x, 10);
    EXPECT_FLOAT_EQ(p->rect.y, 10 + sw + 2);
    EXPECT_FLOAT_EQ(p->rect.w, 212 + 12);
    EXPECT_FLOAT_EQ(p->rect.h, 176 + 12);
    float qx = p->rect.x + 6, qy = p->rect.y + 6;
    // The middle of the 176 square: saturation and value 0.5 on red, as in the picker tests.
    g.h.pointer(qx + 88, qy + 88, 1);
    g.run();
    g.h.pointer(qx + 88, qy + 88, 0);
    g.run();
    expectColor(g.col, Color{0.5f, 0.25f, 0.25f, 1}, c.name, 0.01f);
    EXPECT_EQ(g.st.open, 1) << c.name << ": a drag in the popup keeps it open";
    // From here only changes caused by the closing count. Escape reports 1 because it puts the old
    // colour back; the other ways leave the edited colour and report none.
    g.changes = 0;
    switch (c.how) {
      case 0: g.h.press(KEY_ESCAPE); g.run(); break;
      case 1: g.h.press(KEY_ENTER); g.run(); break;
      case 2: g.click(380, 300); break;
      case 3: g.click(10 + sw / 2, 10 + sw / 2); break;
      // A frame in which the button is not drawn closes the popup, since nothing would feed it any
      // more. Drawing the button again must not reopen it.
      case 4: g.drawn = 0; g.run(); g.drawn = 1; g.run(); break;
    }
    expectColor(g.col, c.want, c.name, 0.01f);
    EXPECT_EQ(g.changes, c.changes) << c.name;
    EXPECT_EQ(g.st.open, 0) << c.name;
    EXPECT_EQ(g.popup()->owner, nullptr) << c.name;
    // Closing ends a drag too, so the next owner does not start with one.
    EXPECT_EQ(g.popup()->picker.drag, 0) << c.name;
    EXPECT_FALSE(contextPopupActive(g.h.ctx)) << c.name;
  }
}

// The popup is 212 + 12 = 224 wide and 176 + 12 = 188 high. At x = 380 it shifts left to 400 - 224
// = 176. At y = 290 it does not fit below in 320, but above there is room: 290 - 188 - 2 = 100. In
// a 150 x 150 window neither side fits and it goes to the corner.
TEST(ColorButton, PopupNearTheEdgesShiftsLeftAndOpensAbove) {
  const struct {
    const char *name;
    int w, h;
    float bx, by;
    float wantX, wantYBelow;  // wantYBelow < 0: above the swatch
  } cases[] = {
      {"room below", 400, 320, 10, 10, 10, 1},
      {"right edge", 400, 320, 380, 10, 400 - 224, 1},
      {"bottom right", 400, 320, 380, 290, 400 - 224, -1},
      {"too small for either", 150, 150, 100, 100, 0, 0},
  };
  for (const auto &c : cases) {
    ButtonRig g;
    ASSERT_TRUE(g.h.open(c.w, c.h, "button"));
    setMetrics(g.h.ctx);
    g.flags = PICKER_ALPHA;
    g.bx = c.bx;
    g.by = c.by;
    g.h.pointer(-100, -100, 0);
    g.run();
    float sw = g.swatch();
    g.click(c.bx + sw / 2, c.by + sw / 2);
    ASSERT_EQ(g.st.open, 1) << c.name;
    const Rect &r = g.popup()->rect;
    EXPECT_FLOAT_EQ(r.x, c.wantX) << c.name;
    float wantY = c.wantYBelow > 0 ? c.by + sw + 2 : c.wantYBelow < 0 ? c.by - r.h - 2 : 0;
    EXPECT_FLOAT_EQ(r.y, wantY) << c.name;
    EXPECT_GE(r.x, 0);
    EXPECT_GE(r.y, 0);
  }
}

TEST(ColorButton, HexBoxAppliesWhileTypingAndNanColoursStaySane) {
  ButtonRig g;
  ASSERT_TRUE(g.h.open(400, 320, "button"));
  setMetrics(g.h.ctx);
  g.col = Color{NAN, NAN, NAN, NAN};
  g.h.pointer(-100, -100, 0);
  g.run();
  // Eight digits because the flags include alpha. Showing the colour must not count as an edit, so
  // changes stays 0.
  EXPECT_STREQ(g.st.hexText, "#00000000") << "NaN is shown as 0";
  EXPECT_EQ(g.changes, 0);
  // Open the popup on the NaN colour: the picker model is finite and a press on the square gives a colour.
  float sw = g.swatch();
  g.click(10 + sw / 2, 10 + sw / 2);
  ASSERT_EQ(g.st.open, 1);
  EXPECT_TRUE(finiteState(g.popup()->picker));
  const Rect &r = g.popup()->rect;
  g.click(r.x + 6 + 175.9f, r.y + 6);  // top right of the square: saturation and value 1
  EXPECT_TRUE(isfinite(g.col.r) && isfinite(g.col.g) && isfinite(g.col.b) && isfinite(g.col.a));
  // The press sets saturation and value only; alpha keeps the 0 that NaN was read as.
  expectColor(g.col, Color{1, 0, 0, 0}, "NaN alpha read as 0", 0.01f);
  g.h.press(KEY_ENTER);
  g.run();
  ASSERT_EQ(g.st.open, 0);
  // Typing into the hex box applies each text that parses.
  g.changes = 0;
  // The button's hex box takes its id from the button state, not from hexField as the picker's
  // fields do.
  g.h.ctx->focusId = contextIdFromPointer(&g.st);
  g.run();
  g.changes = 0;  // the focused text is the colour in 8 bits
  g.st.hexField.anchor = 0;
  g.st.hexField.selEnd = g.st.hexField.caret = (int)strlen(g.st.hexText);
  // The text grows by one key at a time: "#123" is opaque, "#1234" adds alpha 0x44 / 255, and
  // "#12345" is not a colour, so the last valid one stays. That makes two changes for three
  // inputs.
  g.h.type("#123");
  g.run();
  expectColor(g.col, Color{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 1}, "#123");
  g.h.type("4");
  g.run();
  expectColor(g.col, Color{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}, "#1234");
  g.h.type("5");
  g.run();
  expectColor(g.col, Color{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}, "#12345 does not parse");
  EXPECT_EQ(g.changes, 2);
  EXPECT_STREQ(g.st.hexText, "#12345") << "kept while focused";
}

void *failPopup(void *p, size_t bytes) { return !p && bytes == sizeof(ColorPopup) ? nullptr : realloc(p, bytes); }

TEST(ColorButton, WorksWithoutAPopupWhenItCannotBeMade) {
  TestLogCapture log(LOG_ERROR);
  ButtonRig g;
  ASSERT_TRUE(g.h.open(400, 320, "button"));
  setMetrics(g.h.ctx);
  // The hook is global, so it is put back before the checks; left in place it would affect later
  // tests in the process.
  void *(*saved)(void *, size_t) = contextRealloc;
  contextRealloc = failPopup;
  g.h.pointer(-100, -100, 0);
  // The first frame runs with the failing hook already set, so it makes no difference whether the
  // popup is made on drawing or on opening.
  g.run();
  float sw = g.swatch();
  g.click(10 + sw / 2, 10 + sw / 2);
  contextRealloc = saved;
  // A failed popup must leave the button closed but usable: the hex text is still filled in and
  // one error is logged.
  EXPECT_EQ(g.st.open, 0);
  EXPECT_EQ(g.popup(), nullptr);
  EXPECT_TRUE(log.contains("colorButton: popup allocation failed"));
  EXPECT_STREQ(g.st.hexText, "#ff0000ff");
}

// The picker in its shapes and the open colour button, for looking at.
TEST(ColorGallery, PickersAndAnOpenButton) {
  UiHarness h;
  ASSERT_TRUE(h.open(1120, 600, "colours"));
  ColorPickerState a = {}, b = {}, c = {}, d = {};
  ColorButtonState btn = {}, btn2 = {}, btn3 = {};
  Color ca{0.85f, 0.35f, 0.2f, 0.8f}, cb{0.2f, 0.6f, 0.9f, 1}, cc{0.4f, 0.8f, 0.3f, 1}, cd{0.9f, 0.8f, 0.1f, 0.5f},
      ce{0.3f, 0.3f, 0.7f, 1}, cf{0.5f, 0.5f, 0.5f, 1}, cg{0.7f, 0.2f, 0.6f, 0.4f};
  const ColorPickerOptions wheel{PICKER_SQUARE | PICKER_WHEEL | PICKER_HSL | PICKER_ALPHA | PICKER_HSV |
                                     PICKER_SLIDERS | PICKER_PREVIEW | PICKER_EYEDROPPER, 0};
  const ColorPickerOptions more{PICKER_DEFAULT | PICKER_MORE, 260};
  const ColorPickerOptions side{PICKER_DEFAULT, 300};
  // Opens the extra rows beforehand, so that this picker is shown expanded without a click.
  c.more = 1;
  struct Place {
    ColorPickerState *state;
    Color *color;
    const ColorPickerOptions *options;
    float x, y, w;
  } const places[] = {
      {&a, &ca, nullptr, 10, 10, 340},     {&d, &cf, &side, 370, 10, 360},
      {&b, &cb, &wheel, 750, 10, 360},     {&c, &cc, &more, 370, 330, 360},
  };
  auto run = [&](Context *ctx) {
    for (const Place &p : places) {
      pickerAt(ctx, p.x, p.y, p.w, p.state, p.color, p.options);
    }
    ctx->cursorX = 750;
    ctx->cursorY = 300;
    colorButton(ctx, &btn, &cd, PICKER_ALPHA | PICKER_HEX, 200);
    ctx->cursorX = 970;
    ctx->cursorY = 300;
    colorButton(ctx, &btn2, &ce, PICKER_WHEEL, 0);
    ctx->cursorX = 1010;
    ctx->cursorY = 300;
    colorButton(ctx, &btn3, &cg, PICKER_ALPHA, 0);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  // (755, 305) lies just inside the first swatch at (750, 300), so the press and release open its
  // popup for the picture.
  for (int bt : {1, 0}) {
    h.pointer(755, 305, bt);
    ASSERT_TRUE(h.frame(run));
  }
  h.pointer(1015, 305, 0);  // the third swatch hovered
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(btn.open, 1);
  h.savePng("colorpicker_gallery.png");
}

}  // namespace
