/*
 * Feeds a picker wheel scripted input, one step per frame, and compares the value it ends on. The
 * wheel keeps its drag and animation in a PickerWheelState, whose address also serves as its focus
 * id, while the value itself belongs to the caller. Further tests cover refused arguments and two
 * wheels drawn side by side.
 */
#include <gtest/gtest.h>

#include <vector>

#include "controls/pickerwheel.h"
#include "core/platform_win32.h"
#include "ui_harness.h"

namespace {

// A press and its release are two steps, because the wheel sees the change of the buttons between
// frames.
struct Step {
  float x, y;
  int buttons;
  float wheel;
  int key;  // pressed in this frame, 0 none
};

}  // namespace

// A wheel at (20, 20), 60 x 90 (rows of 30): taps, drags, the mouse wheel and keys, with and
// without wrapping.
TEST(PickerWheel, StepsTapsDragsAndEnds) {
  // The rows span y 20 to 50, 50 to 80 and 80 to 110, so a tap at 30 hits the upper one and at 100
  // the lower one. Drags count whole rows: 65 to 35 is 30 upwards, one row, so 5 becomes 6; 65 to
  // 125 is two rows down, so 5 becomes 3.
  const struct {
    const char *name;
    int start, count, wrap;
    std::vector<Step> steps;
    int want;
  } cases[] = {
      {"tap in the top third steps down", 5, 12, 0, {{50, 30, 1, 0, 0}, {50, 30, 0, 0, 0}}, 4},
      {"tap in the bottom third steps up", 5, 12, 0, {{50, 100, 1, 0, 0}, {50, 100, 0, 0, 0}}, 6},
      {"tap in the middle keeps", 5, 12, 0, {{50, 65, 1, 0, 0}, {50, 65, 0, 0, 0}}, 5},
      {"drag one row up", 5, 12, 0, {{50, 65, 1, 0, 0}, {50, 50, 1, 0, 0}, {50, 35, 1, 0, 0}, {50, 35, 0, 0, 0}}, 6},
      {"drag two rows down", 5, 12, 0, {{50, 65, 1, 0, 0}, {50, 95, 1, 0, 0}, {50, 125, 1, 0, 0}, {50, 125, 0, 0, 0}}, 3},
      {"wheel down steps up", 5, 12, 0, {{50, 65, 0, -1, 0}}, 6},
      {"Up steps up", 4, 12, 0, {{200, 200, 0, 0, KEY_UP}}, 5},
      {"Up at the end stays without wrap", 11, 12, 0, {{200, 200, 0, 0, KEY_UP}}, 11},
      {"Up at the end wraps to 0", 11, 12, 1, {{200, 200, 0, 0, KEY_UP}}, 0},
      {"Down at 0 wraps to the end", 0, 12, 1, {{200, 200, 0, 0, KEY_DOWN}}, 11},
      {"tap above 0 stays at 0 without wrap", 0, 12, 0, {{50, 30, 1, 0, 0}, {50, 30, 0, 0, 0}}, 0},
      {"tap above 0 wraps", 0, 12, 1, {{50, 30, 1, 0, 0}, {50, 30, 0, 0, 0}}, 11},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(300, 300, "wheel"));
  for (const auto &c : cases) {
    // A fresh state for each case, so no drag or animation carries over from the one before.
    PickerWheelState st = {};
    PickerSpec spec = {c.count, c.wrap, 2};
    int v = c.start;
    Rect r{20, 20, 60, 90};
    ASSERT_TRUE(h.pointerAway());
    for (const Step &s : c.steps) {
      h.pointer(s.x, s.y, s.buttons);
      if (s.wheel != 0) h.wheel(s.wheel);
      if (s.key) h.press(s.key);
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        // In the key cases the pointer is at (200, 200), outside the wheel, so focus is the only
        // way for the key to arrive. It is set before the call that reads the key.
        if (s.key) contextSetFocus(ctx, contextIdFromPointer(&st));  // keys go to the focused wheel
        pickerWheel(ctx, &st, &v, &spec, &r);
      }, 30));
    }
    // Frames without new steps give a late movement time to show: the value must stay where the
    // last step left it.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(h.frame([&](Context *ctx) { pickerWheel(ctx, &st, &v, &spec, &r); }, 30));
    EXPECT_EQ(v, c.want) << c.name;
    EXPECT_EQ(st.animating, 0) << c.name << ": a mouse snaps at once";
  }
}

TEST(PickerWheel, RefusesBadArguments) {
  UiHarness h;
  ASSERT_TRUE(h.open(200, 200, "wheel-bad"));
  PickerWheelState st = {};
  PickerSpec none = {0, 0, 0}, some = {5, 0, 0};
  int v = 3;
  Rect empty{10, 10, 0, 30}, ok{10, 10, 40, 60};
  // Each call breaks one argument and keeps the others valid: a count of 0, a rectangle of no
  // width, no context, no value. A refusal returns 0 and leaves v alone.
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    EXPECT_EQ(pickerWheel(ctx, &st, &v, &none, &ok), 0);
    EXPECT_EQ(pickerWheel(ctx, &st, &v, &some, &empty), 0);
    EXPECT_EQ(pickerWheel(nullptr, &st, &v, &some, &ok), 0);
    EXPECT_EQ(pickerWheel(ctx, &st, nullptr, &some, &ok), 0);
  }));
  EXPECT_EQ(v, 3);
}

TEST(PickerWheel, PaddedRowsPicture) {
  UiHarness h;
  ASSERT_TRUE(h.open(200, 160, "wheel-picture"));
  // One state per wheel: a shared one would give both the same id and the same drag.
  PickerWheelState hours = {}, minutes = {};
  PickerSpec h24 = {24, 1, 2}, m60 = {60, 1, 2};
  int hv = 7, mv = 5;
  Rect a{30, 20, 60, 120}, b{100, 20, 60, 120};
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      pickerWheel(ctx, &hours, &hv, &h24, &a);
      pickerWheel(ctx, &minutes, &mv, &m60, &b);
    }));
  // Drawing alone must not change a value, not even over several frames.
  EXPECT_EQ(hv, 7);
  EXPECT_EQ(mv, 5);
  h.savePng("pickerwheel.png");
}
