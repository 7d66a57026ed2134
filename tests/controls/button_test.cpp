/*
 * Drives buttons, a segmented selector and a slider with scripted pointer and key input and checks
 * what they report. A test sets the input, runs a frame whose callback calls the control, then
 * compares counters, state bits or values captured by reference. A click takes at least two
 * frames, one with the button down and one with it up. Cases share a harness, so the pointer is
 * parked at (-100, -100) with the button up between them.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "controls/button.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

struct Step {
  float x, y;
  int buttons;
};

// One button at (20, 20), 100 x 30, driven by pointer steps; which frame activated and the
// state bits of the last frame (a release frame still shows the press).
struct ButtonCase {
  const char *name;
  int kind;
  int enabled;
  std::vector<Step> steps;
  int activatedFrame;  // -1 never
  int lastState;
};

TEST(Button, PointerSequencesActivateOnReleaseOverTheButton) {
  // Frames count from 0: in the click case the press is step 1 and the release step 2, so 2 is
  // expected. The moved touch ends at x = 60, still inside 20..120, and yet must not activate.
  const ButtonCase cases[] = {
      {"click", POINTER_MOUSE, 1, {{50, 30, 0}, {50, 30, 1}, {50, 30, 0}}, 2, CONTROL_HOVERED | CONTROL_ACTIVE},
      {"pressed shows active", POINTER_MOUSE, 1, {{50, 30, 0}, {50, 30, 1}}, -1, CONTROL_HOVERED | CONTROL_ACTIVE},
      {"dragged off", POINTER_MOUSE, 1, {{50, 30, 0}, {50, 30, 1}, {200, 150, 1}, {200, 150, 0}}, -1, CONTROL_ACTIVE},
      {"after a click", POINTER_MOUSE, 1, {{50, 30, 1}, {50, 30, 0}, {50, 30, 0}}, 1, CONTROL_HOVERED},
      {"press outside, release over", POINTER_MOUSE, 1, {{200, 150, 1}, {50, 30, 1}, {50, 30, 0}}, -1,
       CONTROL_HOVERED},
      {"disabled", POINTER_MOUSE, 0, {{50, 30, 0}, {50, 30, 1}, {50, 30, 0}}, -1, CONTROL_DISABLED},
      {"touch tap", POINTER_TOUCH, 1, {{50, 30, 1}, {50, 30, 0}}, 1, CONTROL_HOVERED | CONTROL_ACTIVE},
      {"touch moved beyond the slop", POINTER_TOUCH, 1, {{30, 30, 1}, {60, 30, 1}, {60, 30, 0}}, -1,
       CONTROL_HOVERED | CONTROL_ACTIVE},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(320, 200, "buttons"));
  for (const ButtonCase &c : cases) {
    h.pointerKind(c.kind);
    // Releases what the previous case held; the same control id is used again, so a leftover press
    // would start this case halfway.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.tick());
    int activated = -1;
    ControlState last = {};
    for (size_t i = 0; i < c.steps.size(); i++) {
      h.pointer(c.steps[i].x, c.steps[i].y, c.steps[i].buttons);
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        uint32_t id = contextMakeId(ctx, "ok");
        Rect r{20, 20, 100, 30};
        // Keeps the first activation only, while last is overwritten per frame and ends with the
        // state of the final step.
        if (controlClick(ctx, id, &r, c.enabled, 0, &last) && activated < 0) activated = (int)i;
      }));
    }
    EXPECT_EQ(activated, c.activatedFrame) << c.name;
    EXPECT_EQ(last.state, c.lastState) << c.name;
  }
}

TEST(Button, KeysOnTheFocusedButtonClickOnceAndAreConsumed) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 200, "buttons"));
  int clicks = 0, spaceSeenAfter = 0;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    if (buttonEx(ctx, "Tallenna", 0, 0, 0, 1, nullptr)) clicks++;
    // Asked after the button has run, so a total of 0 means the button took the space first.
    spaceSeenAfter += contextKeyPressed(ctx, ' ');
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  // The id made here from the label must equal the one buttonEx uses in the frame, or the key
  // would reach no button.
  contextSetFocus(h.ctx, contextMakeId(h.ctx, "Tallenna"));
  h.press(' ');
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(spaceSeenAfter, 0);
}

TEST(Button, DefaultsAndSegmentsHandleAtMostEight) {
  UiHarness h;
  ASSERT_TRUE(h.open(900, 200, "buttons"));
  Segment segs[10];
  for (int i = 0; i < 10; i++) segs[i] = Segment{nullptr, 0, 50};
  uint32_t sel = 0;
  int changed = 0;
  float width = 0, height = 0, segEnd = 0;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    containerBeginRow(ctx);
    buttonEx(ctx, "a", 0, 0, 0, 1, nullptr);
    // In a row the cursor moves past the control and the gap after it, so subtracting the gap
    // leaves the width, as the row starts at 0.
    width = ctx->cursorX - controlGap(ctx);
    height = ctx->extentY;
    containerEnd(ctx);
    ctx->cursorX = 0;
    ctx->cursorY = 60;
    containerBeginRow(ctx);
    changed += segmentedSelect(ctx, segs, 10, 30, &sel);
    segEnd = ctx->cursorX - controlGap(ctx);
    containerEnd(ctx);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(width, 80);
  EXPECT_FLOAT_EQ(height, contextControlHeight(h.ctx));
  EXPECT_FLOAT_EQ(segEnd, 400);  // eight segments of 50
  // A press on the selected segment reports nothing; on the eighth it selects it; past it nothing.
  const struct {
    float x;
    uint32_t sel;
    int changes;
  } presses[] = {{25, 0, 0}, {375, 7, 1}, {425, 7, 1}};
  // changed is a running total over the presses, hence 0, 1, 1. x = 375 lies in 350..400, the
  // eighth segment; 425 lies where a ninth would be.
  for (const auto &p : presses) {
    ASSERT_TRUE(h.downUp(p.x, 75, run));
    EXPECT_EQ(sel, p.sel) << p.x;
    EXPECT_EQ(changed, p.changes) << p.x;
  }
}

TEST(Slider, ReversedBoundsAreOrderedAndFractionsStayFinite) {
  UiHarness h;
  ASSERT_TRUE(h.open(320, 200, "slider"));
  const struct {
    // A negative pointerX means no drag.
    float min, max, value, pointerX;
    float wantValue, wantFraction;
  } cases[] = {
      {0, 10, 5, -1, 5, 0.5f},
      {10, 0, 5, -1, 5, 0.5f},    // bounds given the other way round
      {3, 3, 3, -1, 3, 0},        // no range: fraction 0
      {0, 10, NAN, -1, 0, 0},     // NaN reads as the minimum
      {10, 0, 2, 300, 10, 1},     // dragged past the end clamps to the upper bound
  };
  for (const auto &c : cases) {
    float v = c.value;
    ControlState st;
    Rect r{20, 50, 200, 30};
    uint32_t id = 4242;
    if (c.pointerX >= 0) {
      // Hover, press and drag take a frame each: the slider must get the press at x = 120, inside
      // 20..220, before the move to 300 can count as a drag.
      h.pointer(120, 65, 0);
      ASSERT_TRUE(h.frame([&](Context *ctx) { sliderInteractBasic(ctx, id, &r, &v, c.min, c.max, 0, nullptr, &st); }));
      h.pointer(120, 65, 1);
      ASSERT_TRUE(h.frame([&](Context *ctx) { sliderInteractBasic(ctx, id, &r, &v, c.min, c.max, 0, nullptr, &st); }));
      h.pointer(c.pointerX, 65, 1);
    } else {
      h.pointer(-100, -100, 0);
    }
    ASSERT_TRUE(h.frame([&](Context *ctx) { sliderInteractBasic(ctx, id, &r, &v, c.min, c.max, 0, nullptr, &st); }));
    // v is written back by the slider, so the NaN case must end with a real 0 in v as well as a
    // fraction of 0.
    EXPECT_FLOAT_EQ(v, c.wantValue) << c.min << " " << c.max << " " << c.value;
    EXPECT_FLOAT_EQ(st.value, c.wantFraction) << c.min << " " << c.max << " " << c.value;
    // Lets go of the slider, because the next case uses the same id.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.tick());
  }
}

}  // namespace
