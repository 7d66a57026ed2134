/*
 * Feeds pointer, wheel and key input to scroll areas, a bare scroll bar and a splitter in a
 * harness window, then checks the offsets and sizes they report. The page is rebuilt by a lambda
 * on each frame, while offset, content height and drag state live in structs the test owns. Input
 * is set before a frame, so a check comes only after the frames that consume it. The velocity test
 * needs no window and calls the fit on samples it writes itself.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "controls/button.h"
#include "controls/scrollbar.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// An area of 200 x 100 at (10, 10) holding rows of 20 px.
struct AreaPage {
  ScrollArea area = {};
  int rows = 30;
  void operator()(Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    ScrollAreaFrame f;
    // beginScrollArea is not told how many rows follow, so the height is known only after they
    // have been advanced. Thirty rows give 30 * 20 = 600 and a largest offset of 600 - 100 = 500.
    beginScrollArea(&f, ctx, "list", &area, 200, 100);
    for (int i = 0; i < rows; i++) contextAdvance(ctx, 150, 20, 0);
    endScrollArea(ctx, &area, &f);
  }
};

TEST(ScrollArea, WheelKeysAndShrinkingContent) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "scroll"));
  float step = controlMetrics(h.ctx)->scroll_step;
  AreaPage p;
  auto run = [&](Context *c) { p(c); };
  h.pointer(50, 50, 0);
  ASSERT_TRUE(h.frame(run));  // the first frame measures the content
  EXPECT_FLOAT_EQ(p.area.contentHeight, 600);
  // The rows run in order on one area, so each starts at the offset the one before it left: "down"
  // adds a third of a wheel step to the 87.5 of "page down".
  struct Step {
    const char *name;
    float wheel;
    int key;
    int rows;
    float want;
  } const steps[] = {
      {"wheel down a notch", -1, 0, 30, step},
      {"wheel far up clamps at 0", 40, 0, 30, 0},
      {"page down", 0, KEY_PAGE_DOWN, 30, 87.5f},
      {"down", 0, KEY_DOWN, 30, 87.5f + step / 3},
      {"end", 0, KEY_END, 30, 500},
      {"home", 0, KEY_HOME, 30, 0},
      {"end again", 0, KEY_END, 30, 500},
      {"content shrinks below the view", 0, 0, 3, 0},
  };
  for (const Step &s : steps) {
    p.rows = s.rows;
    if (s.wheel != 0) h.wheel(s.wheel);
    if (s.key) h.press(s.key);
    ASSERT_TRUE(h.frame(run));
    // The second frame works with the height the first one measured. When 30 rows become 3, the
    // content is 60 high in a view of 100, and the offset must return from 500 to 0.
    ASSERT_TRUE(h.frame(run));
    EXPECT_FLOAT_EQ(p.area.offset, s.want) << s.name;
  }
  // Keys do nothing while a control has the keyboard focus.
  p.rows = 30;
  // Measures 30 rows again, so that KEY_END would have 500 px to travel. With the 3 rows left by
  // the table the offset would stay 0 even if the key were handled.
  ASSERT_TRUE(h.frame(run));
  contextSetFocus(h.ctx, 77);
  h.press(KEY_END);
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(p.area.offset, 0);
}

TEST(ScrollArea, TouchDragVerticalScrollsHorizontalDoesNotAndAReleaseFlings) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "scroll"));
  // The wanted offset is the finger's upward travel: 4 * 15 = 60 and 4 * 40 = 160. The horizontal
  // case also drifts up by 4 * 2 = 8 px and must still not scroll.
  struct Case {
    const char *name;
    float dx, dy;  // per frame, 4 frames of 16 ms
    float wantAfterDrag;
    double restMs;  // held still before the release
    bool flings;
  } const cases[] = {
      {"vertical drag, rest, release", 0, -15, 60, 60, false},
      {"horizontal drag", -15, -2, 0, 0, false},
      {"fast flick", 0, -40, 160, 0, true},
  };
  for (const Case &c : cases) {
    AreaPage p;
    auto run = [&](Context *ctx) { p(ctx); };
    h.pointerKind(POINTER_MOUSE);
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointerKind(POINTER_TOUCH);
    float x = 100, y = 80;
    h.pointer(x, y, 1);
    ASSERT_TRUE(h.frame(run, 16));
    for (int i = 0; i < 4; i++) {
      x += c.dx;
      y += c.dy;
      h.pointer(x, y, 1);
      ASSERT_TRUE(h.frame(run, 16));
    }
    EXPECT_NEAR(p.area.offset, c.wantAfterDrag, 0.01f) << c.name;
    if (c.restMs > 0) {
      ASSERT_TRUE(h.frame(run, c.restMs));
    }
    h.pointer(x, y, 0);
    ASSERT_TRUE(h.frame(run, 16));
    EXPECT_EQ(p.area.flinging != 0, c.flings) << c.name;
    float atRelease = p.area.offset;
    for (int i = 0; i < 100 && p.area.flinging; i++) ASSERT_TRUE(h.frame(run, 16));
    EXPECT_FALSE(p.area.flinging) << c.name;
    if (c.flings) EXPECT_GT(p.area.offset, atRelease) << c.name;
    else EXPECT_FLOAT_EQ(p.area.offset, atRelease) << c.name;
    EXPECT_LE(p.area.offset, 500) << c.name;
  }
  h.pointerKind(POINTER_MOUSE);
}

TEST(ScrollArea, VelocityFitHandlesEqualTimesAndStaleSamples) {
  const uint64_t t0 = 5000000000ull;
  // Times are in nanoseconds and the result is per second: 30 in 10,000,000 ns is 3000. Samples at
  // one single time leave no span to divide by, and a newest sample 80 ms old is too stale; both
  // give 0.
  struct Case {
    const char *name;
    std::vector<std::pair<uint64_t, float>> samples;  // (time, offset), oldest first
    uint64_t now;
    float want;
  } const cases[] = {
      {"one sample", {{t0, 10}}, t0, 0},
      {"two samples", {{t0, 0}, {t0 + 10000000, 30}}, t0 + 10000000, 3000},
      {"steady three", {{t0, 0}, {t0 + 10000000, 20}, {t0 + 20000000, 40}}, t0 + 20000000, 2000},
      {"equal times", {{t0, 0}, {t0, 20}, {t0, 40}}, t0, 0},
      {"stale", {{t0, 0}, {t0 + 10000000, 30}}, t0 + 90000000, 0},
  };
  for (const Case &c : cases) {
    ScrollArea a = {};
    for (const auto &s : c.samples) {
      a.sampleTimes[a.sampleNext] = s.first;
      a.sampleOffsets[a.sampleNext] = s.second;
      a.sampleNext = (a.sampleNext + 1) % SCROLL_SAMPLES;
      a.sampleCount++;
    }
    float v = scrollAreaVelocity(&a, c.now);
    EXPECT_TRUE(isfinite(v)) << c.name;
    EXPECT_NEAR(v, c.want, 1.0f) << c.name;
  }
}

TEST(ScrollBar, FullThumbDoesNotMoveAndTrackPressPages) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "scroll"));
  ThemeMetrics *m = h.ctx->metrics;
  float thumbMin = m->scrollbar_thumb_min;
  float bx = 10 + 200 - m->scrollbar_width / 2;
  struct Case {
    const char *name;
    float thumbMin;
    float pressY, dragY;
    float want;
  } const cases[] = {
      {"press below the thumb pages", thumbMin, 90, 90, 80},
      {"thumb as long as the track", 500, 20, 90, 0},
  };
  for (const Case &c : cases) {
    // A minimum of 500 makes the thumb longer than the 100 px track, which leaves no travel to map
    // a drag onto. The offset must then stay finite and at 0.
    m->scrollbar_thumb_min = c.thumbMin;
    ScrollBarState bar = {};
    float off = -1;
    auto run = [&](Context *ctx) { off = scrollbarInteract(ctx, &bar, 10, 10, 200, 100, 400, 100, 0, nullptr); };
    h.pointer(bx, c.pressY, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(bx, c.pressY, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(bx, c.dragY, 1);
    ASSERT_TRUE(h.frame(run));
    EXPECT_TRUE(isfinite(off)) << c.name;
    EXPECT_FLOAT_EQ(off, c.want) << c.name;
    h.pointer(bx, c.dragY, 0);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(bar.dragging, 0) << c.name;
  }
  m->scrollbar_thumb_min = thumbMin;
}

TEST(ScrollArea, KeyboardFocusBringsTheControlIntoView) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 240, "scroll"));
  ScrollArea area = {};
  float tops[12] = {};
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    ScrollAreaFrame f;
    beginScrollArea(&f, ctx, "napit", &area, 200, 100);
    for (int i = 0; i < 12; i++) {
      char label[16];
      snprintf(label, sizeof label, "Nappi %d", i + 1);
      // The cursor inside the area already includes the scroll, so this is where the button stands
      // in the window in the latest frame.
      tops[i] = ctx->cursorY;
      buttonEx(ctx, label, 0, 150, 30, 1, nullptr);
    }
    endScrollArea(ctx, &area, &f);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  ASSERT_EQ(h.ctx->focusCount, 12);
  h.ctx->focusId = h.ctx->focusList[0].id;
  // Tab walks down past the view and wraps to the top.
  for (int step = 0; step < 14; step++) {
    h.press(KEY_TAB);
    ASSERT_TRUE(h.frame(run));
    ASSERT_TRUE(h.frame(run));
    // Focus starts on button 0, so step 0 lands on 1, step 11 wraps to 12 % 12 = 0 and step 13
    // ends on 2. The view spans y 10 to 110.
    int i = (step + 1) % 12;
    ASSERT_TRUE(h.frame(run));
    EXPECT_GE(tops[i], 10 - 0.01f) << step;
    EXPECT_LE(tops[i] + 30, 110 + 0.01f) << step;
  }
}

TEST(Splitter, DragsWithinItsBoundsFromEitherSide) {
  UiHarness h;
  ASSERT_TRUE(h.open(600, 300, "splitter"));
  struct Case {
    const char *name;
    float direction, handleX, dragX, min, max, want;
  } const cases[] = {
      {"left panel", 1, 250, 300, 200, 520, 300},
      {"left panel past the maximum", 1, 250, 590, 200, 520, 520},
      {"left panel below the minimum", 1, 250, 20, 200, 520, 200},
      {"right panel", -1, 350, 300, 100, 400, 300},  // 600 - 300
      {"bounds given the other way round", 1, 250, 590, 520, 200, 520},
  };
  for (const Case &c : cases) {
    float value = c.handleX, result = 0;
    auto run = [&](Context *ctx) { result = splitter(ctx, 77, c.handleX, 64, 200, value, c.direction, c.min, c.max); };
    h.pointer(c.handleX, 100, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(c.handleX, 100, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(c.dragX, 100, 1);
    ASSERT_TRUE(h.frame(run));
    EXPECT_FLOAT_EQ(result, c.want) << c.name;
    h.pointer(c.dragX, 100, 0);
    ASSERT_TRUE(h.frame(run));
    // A released splitter must give up the active id, or the next case, which uses the same id 77,
    // would begin in the middle of a drag.
    EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
  }
}

}  // namespace
