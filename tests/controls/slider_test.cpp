/*
 * Plays pointer and key input into sliders, a seekbar and a value ruler, and reads back the value
 * each control changes through a pointer. The controls are rebuilt on each frame at a fixed
 * cursor, while values, options and box text stay in locals that outlive the frames. The slider
 * tests pin some theme metrics but take the line height from the font, so their coordinates are
 * computed from both. The rounding test calls its function directly.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "controls/slider.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// The coordinates in the tests rest on these numbers, so change both together. The half thumb of 6
// insets the track at each end: a 200 wide slider at x 10 has it from 16 to 204. The padding of 3
// makes the value box 6 higher than a line.
void setMetrics(Context *ctx) {
  ThemeMetrics *m = ctx->metrics;
  m->spacing[1] = 4;
  m->slider_thumb_height = 12;
  m->slider_track_height = 4;
  m->slider_thumb_half_base = 6;
  m->textbox_pad_y = 3;
}

TEST(Slider, IntegerRounding) {
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. NAN gives the minimum, and with
  // the bounds reversed as 10 and 5 the result is the second one, 5.
  const struct {
    float v;
    int min, max, want;
  } cases[] = {
      {6.6f, 0, 10, 7}, {-0.4f, -5, 5, 0}, {2.5f, 0, 10, 3}, {-2.5f, -5, 5, -3}, {12, 0, 10, 10},
      {-1, 0, 10, 0},   {7, 10, 5, 5},     {NAN, 2, 9, 2},
  };
  for (const auto &c : cases) EXPECT_EQ(sliderRoundInt(c.v, c.min, c.max), c.want) << c.v << " in " << c.min << ".." << c.max;
}

struct Step {
  float x, y;
  int buttons, mods;
};

// A stacked slider over 0..100 at (10, 10) in a 200-wide container: the track runs from x 16 to
// 204, so x 110 is its middle.
TEST(Slider, PointerDragModes) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "slider"));
  setMetrics(h.ctx);
  float L = controlLineHeight(h.ctx);
  ASSERT_GT(L, 0);
  float R = L + 4, trackY = 10 + R + 2 + (2 + 12) / 2.0f, labelY = 10 + R / 2;
  // A press on the track maps x over 188 px: (157 - 16) / 188 = 0.75. A label drag is relative
  // over the full 200, so 20 px add 10. Ctrl adds a tenth of that, 1, and does not jump to the
  // pointer. With Shift, x 124 would be 57.4 and snaps to 60.
  const struct {
    const char *name;
    float start;
    std::vector<Step> steps;
    float want;
  } cases[] = {
      {"press on the track jumps", 20, {{110, trackY, 0, 0}, {110, trackY, 1, 0}, {110, trackY, 0, 0}}, 50},
      {"absolute drag", 20, {{110, trackY, 1, 0}, {157, trackY, 1, 0}, {157, trackY, 0, 0}}, 75},
      {"label press drags relatively", 20, {{14, labelY, 1, 0}, {34, labelY, 1, 0}, {34, labelY, 0, 0}}, 30},
      {"Ctrl drags finely", 20, {{110, trackY, 1, MOD_CTRL}, {130, trackY, 1, MOD_CTRL}, {130, trackY, 0, MOD_CTRL}}, 21},
      {"Shift snaps to the coarse step", 20, {{110, trackY, 1, MOD_SHIFT}, {124, trackY, 1, MOD_SHIFT}, {124, trackY, 0, MOD_SHIFT}}, 60},
      {"outside leaves it", 20, {{110, 190, 1, 0}, {150, 190, 1, 0}, {150, 190, 0, 0}}, 20},
  };
  SliderOptions o = {};
  o.showLabel = 1;
  for (const auto &c : cases) {
    float v = c.start;
    ASSERT_TRUE(h.pointerAway());
    for (const Step &s : c.steps) {
      h.pointer(s.x, s.y, s.buttons);
      h.modifiers(s.mods);
      // Frames of 600 ms keep presses too far apart to pair up as a double click, which on the
      // label would set the value to 0.
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        ctx->cursorX = 10;
        ctx->cursorY = 10;
        containerBegin(ctx);
        containerSetWidth(ctx, 200);
        sliderFloatEx(ctx, "Äänenvoimakkuus", &v, 0, 100, &o);
        containerPop(ctx);
      }, 600));
    }
    EXPECT_NEAR(v, c.want, 0.01) << c.name;
  }
}

// The value box, the reset button and a double click on the label.
TEST(Slider, ValueBoxResetAndLabelDoubleClick) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "slider"));
  setMetrics(h.ctx);
  TextBoxState box = {};
  char text[32] = "";
  SliderOptions o = {};
  o.showLabel = 1;
  o.showValueBox = 1;
  o.valueBoxState = &box;
  o.valueBoxText = text;
  o.valueBoxSize = sizeof text;
  // Zero does not mean whole numbers here: the box is expected to show "0.5".
  o.decimals = 0;
  o.hasDefault = 1;
  o.defaultValue = 0.75f;
  float v = 0.5f;
  int changes = 0;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    containerBegin(ctx);
    containerSetWidth(ctx, 300);
    changes += sliderFloatEx(ctx, "Kirkkaus", &v, 0, 1, &o);
    containerPop(ctx);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_STREQ(text, "0.5");
  // Type 2.5 into the box: Enter clamps it to 1.
  float B = controlLineHeight(h.ctx) + 6;
  float boxX = 10 + 300 - 60 + 20, boxY = 10 + B / 2;
  for (int b : {1, 0}) {
    h.pointer(boxX, boxY, b);
    ASSERT_TRUE(h.frame(run));
  }
  contextFocusSet(h.ctx, &box);
  ASSERT_TRUE(h.frame(run));
  h.type("2.5");
  ASSERT_TRUE(h.frame(run));
  h.press(KEY_ENTER);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(v, 1);
  EXPECT_STREQ(text, "1");
  // The reset button left of the box restores the default, then is gone.
  float resetX = 10 + 300 - 60 - 12 - B / 2, resetY = 10 + B / 2;
  h.pointer(resetX, resetY, 0);
  ASSERT_TRUE(h.frame(run, 600));
  ASSERT_TRUE(h.frame(run, 600));
  EXPECT_STREQ(h.ctx->tooltipText, "Reset to default");
  for (int b : {1, 0}) {
    h.pointer(resetX, resetY, b);
    ASSERT_TRUE(h.frame(run));
  }
  EXPECT_FLOAT_EQ(v, 0.75f);
  // This must form the id just as the slider does for its reset button. With another constant the
  // search below would find nothing and prove nothing.
  uint32_t resetId = contextMakeId(h.ctx, "Kirkkaus") ^ 0x52455354u;
  // hitsPrev holds the hits of a finished frame, so one more frame has to run with the value
  // already at 0.75.
  ASSERT_TRUE(h.frame(run));
  bool resetRegistered = false;
  for (int i = 0; i < h.ctx->hitPrevCount; i++) resetRegistered |= h.ctx->hitsPrev[i].id == resetId;
  EXPECT_FALSE(resetRegistered) << "no reset button at the reset value";
  // A double click on the label goes to 0, not to the default.
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run, 600));
  for (int b : {1, 0, 1, 0}) {
    h.pointer(14, 10 + B / 2, b);
    ASSERT_TRUE(h.frame(run, 30));
  }
  EXPECT_FLOAT_EQ(v, 0);
}

TEST(Slider, SeekbarRangeAndHoverFraction) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "seekbar"));
  ThemeMetrics *m = h.ctx->metrics;
  m->seekbar_height = 6;
  m->seekbar_thumb_width = 14;
  float v = 3, v2 = 5;
  SeekbarOptions o = {};
  // Half a thumb, 7, is taken off each end. So x 117 is (117 - 17) / 200 = 0.5, and x 167 is 0.75,
  // or 7.5 on 0..10.
  o.width = 214;  // track from x 17 over 200
  int emptyRange = -1, changed = 0;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    emptyRange = seekbar(ctx, &v2, 5, 5, nullptr);
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    changed += seekbar(ctx, &v, 0, 10, &o);
  };
  h.pointer(117, 17, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(emptyRange, 0);
  EXPECT_EQ(o.hovered, 1);
  EXPECT_NEAR(o.hoverFraction, 0.5f, 1e-4);
  for (int b : {1, 1, 0}) {
    h.pointer(167, 17, b);
    ASSERT_TRUE(h.frame(run));
  }
  EXPECT_NEAR(v, 7.5f, 1e-4);
  EXPECT_GT(changed, 0);
  h.pointer(300, 150, 0);
  ASSERT_TRUE(h.frame(run));
  // The options outlive the frame, so seekbar itself has to clear the hover fields once the
  // pointer has left.
  EXPECT_EQ(o.hovered, 0);
  EXPECT_EQ(o.hoverFraction, 0);
}

// Without a font the ruler still steps at least a pixel and draws a bounded number of ticks; a
// fling decays and lands on whole steps.
TEST(Slider, RulerWithoutFontAndFling) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "ruler"));
  float v = 50;
  Font *font = h.ctx->font;
  h.ctx->font = nullptr;
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    containerBegin(ctx);
    containerSetWidth(ctx, 300);
    // This range holds 2e15 steps of 1e-6, so a tick for each of them would never finish.
    valueRuler(ctx, "r", &v, -1e9f, 1e9f, 1e-6f);
    containerPop(ctx);
  }));
  // The font must be back before the line height is read: one line height is the drag distance of
  // one step, so moving left by 5 * L takes 50 to 55.
  h.ctx->font = font;
  float L = controlLineHeight(h.ctx);
  ASSERT_GT(L, 0);
  v = 50;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    containerBegin(ctx);
    containerSetWidth(ctx, 300);
    valueRuler(ctx, "r", &v, 0, 80, 1);
    containerPop(ctx);
  };
  // Drag left by 5 steps quickly, then let go.
  h.pointer(200, 30, 1);
  ASSERT_TRUE(h.frame(run, 16));
  for (int i = 1; i <= 5; i++) {
    h.pointer(200 - L * i, 30, 1);
    ASSERT_TRUE(h.frame(run, 16));
  }
  EXPECT_FLOAT_EQ(v, 55);
  h.pointer(200 - L * 5, 30, 0);
  ASSERT_TRUE(h.frame(run, 16));
  float last = v;
  for (int i = 0; i < 400; i++) {
    ASSERT_TRUE(h.frame(run, 16));
    EXPECT_EQ(v, roundf(v));
    EXPECT_GE(v, last);  // flung on in the drag's direction
    last = v;
  }
  EXPECT_GT(v, 55);
  EXPECT_LE(v, 80);
  float rest = v;
  ASSERT_TRUE(h.frame(run, 16));
  EXPECT_EQ(v, rest) << "the fling has stopped";
}

}  // namespace
