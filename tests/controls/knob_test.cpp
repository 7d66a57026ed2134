/*
 * Drives the knob and the curve editor through a UI harness, one frame per pointer step, and
 * checks the values they write back; the curve functions are also called directly, with good and
 * broken records. The controls keep their values in the test's own variables, so a gesture is a
 * series of frames over the same variable. Input is set before the frame that should see it, and a
 * click needs a frame with the button down and another with it up.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "controls/knob.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Input for one frame. A wheel of 0 sends no wheel event.
struct Step {
  float x, y;
  int buttons, mods;
  float wheel;
};

// A 60-pixel knob at (20, 20) over 0..1, driven by pointer steps.
TEST(Knob, DragWheelAndDoubleClickByEnabledState) {
  // Dragging 200 pixels spans the whole range, so 40 pixels down takes 0.5 to 0.5 - 40 / 200 =
  // 0.3. Ctrl scales the same 200 pixels to 0.1, and a wheel of 2 adds 0.1.
  const struct {
    const char *name;
    int enabled, reset;
    float start;
    std::vector<Step> steps;
    float want;
  } cases[] = {
      {"drag 200 up covers the range", 1, 0, 0, {{50, 50, 1, 0, 0}, {50, -50, 1, 0, 0}, {50, -150, 1, 0, 0}, {50, -150, 0, 0, 0}}, 1},
      {"drag down lowers", 1, 0, 0.5f, {{50, 50, 1, 0, 0}, {50, 90, 1, 0, 0}, {50, 90, 0, 0, 0}}, 0.3f},
      {"Ctrl drags a tenth", 1, 0, 0, {{50, 50, 1, MOD_CTRL, 0}, {50, -150, 1, MOD_CTRL, 0}, {50, -150, 0, MOD_CTRL, 0}}, 0.1f},
      {"wheel", 1, 0, 0.5f, {{50, 50, 0, 0, 0}, {50, 50, 0, 0, 2}}, 0.6f},
      {"double click resets", 1, 1, 0.5f, {{50, 50, 1, 0, 0}, {50, 50, 0, 0, 0}, {50, 50, 1, 0, 0}, {50, 50, 0, 0, 0}}, 0.25f},
      {"disabled: no drag", 0, 0, 0.5f, {{50, 50, 1, 0, 0}, {50, 0, 1, 0, 0}, {50, 0, 0, 0, 0}}, 0.5f},
      {"disabled: no wheel", 0, 0, 0.5f, {{50, 50, 0, 0, 0}, {50, 50, 0, 0, 2}}, 0.5f},
      {"disabled: no double-click reset", 0, 1, 0.5f, {{50, 50, 1, 0, 0}, {50, 50, 0, 0, 0}, {50, 50, 1, 0, 0}, {50, 50, 0, 0, 0}}, 0.5f},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(300, 400, "knob"));
  for (const auto &c : cases) {
    KnobOptions o = {};
    o.showLabel = 1;
    o.decimals = 2;
    o.size = 60;
    o.resetOnDoubleClick = c.reset;
    o.resetValue = 0.25f;
    float v = c.start;
    ControlState last = {};
    // The cases share one harness, so the pointer leaves the knob before the next case starts.
    ASSERT_TRUE(h.pointerAway());
    for (const Step &s : c.steps) {
      h.pointer(s.x, s.y, s.buttons);
      h.modifiers(s.mods);
      if (s.wheel != 0) h.wheel(s.wheel);
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        ctx->cursorX = 20;
        ctx->cursorY = 20;
        knob(ctx, "Gain", &v, 0, 1, &o, c.enabled);
        if (!c.enabled) {
          // A second call over the same square reports the disabled state in last. It works on a
          // copy, so v shows only what knob() did.
          Rect r{20, 20, 60, 60};
          float copy = v;
          knobInteract(ctx, contextMakeId(ctx, "") , &r, &copy, 0, 1, &o, 0, &last);
        }
      }, 30));
    }
    EXPECT_NEAR(v, c.want, 1e-4) << c.name;
    if (!c.enabled) {
      EXPECT_EQ(last.state & CONTROL_DISABLED, CONTROL_DISABLED) << c.name;
    }
  }
}

TEST(Knob, ExponentShapesTheFractionAndEqualLabelsGetTheirOwnIds) {
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "knob"));
  KnobOptions o = {};
  o.exponent = 2;
  ControlState st;
  float v = 0.25f;
  uint32_t ids[2] = {};
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    Rect r{0, 0, 40, 40};
    knobInteract(ctx, 77, &r, &v, 0, 1, &o, 1, &st);
    ctx->cursorX = 0;
    ctx->cursorY = 50;
    // Read after knobInteract, so the two entries that follow belong to the two equally labelled
    // knobs.
    int before = ctx->hitCount;
    knobBasic(ctx, "Sama", &v, 0, 1);
    ctx->cursorX = 100;
    ctx->cursorY = 50;
    knobBasic(ctx, "Sama", &v, 0, 1);
    // A failure here leaves only the lambda; ids then stay equal at 0 and the last check fails
    // too.
    ASSERT_EQ(ctx->hitCount, before + 2);
    ids[0] = ctx->hits[before].id;
    ids[1] = ctx->hits[before + 1].id;
  }));
  // With exponent 2, the value 0.25 in 0..1 sits at the fraction 0.25^(1/2) = 0.5.
  EXPECT_NEAR(st.value, 0.5f, 1e-5);
  EXPECT_NE(ids[0], ids[1]);
}

// Builds a curve without checking it, so tests can make broken ones. The copy stops at
// CURVE_POINTS while count keeps the full number.
Curve curveOf(std::vector<std::pair<float, float>> pts) {
  Curve c = {};
  c.count = (int)pts.size();
  for (size_t i = 0; i < pts.size() && i < CURVE_POINTS; i++) {
    c.x[i] = pts[i].first;
    c.y[i] = pts[i].second;
  }
  return c;
}

TEST(Curve, EvalIsMonotoneBoundedAndSafeOnBadRecords) {
  Curve id;
  curveReset(&id);
  EXPECT_TRUE(curveIsIdentity(&id));
  for (float x : {0.0f, 0.1f, 0.5f, 0.77f, 1.0f}) EXPECT_NEAR(curveEval(&id, x), x, 1e-6) << x;
  // The curve rises to 1 and then stays flat, where a smooth interpolation could overshoot. From x
  // = 0.5 on, the result must be 1.
  Curve knee = curveOf({{0, 0}, {0.5f, 1}, {1, 1}});
  float prev = 0;
  for (int i = 0; i <= 100; i++) {
    float x = i / 100.0f, y = curveEval(&knee, x);
    EXPECT_LE(y, 1.0f) << x;
    EXPECT_GE(y, prev - 1e-6f) << x;
    if (x >= 0.5f) {
      EXPECT_FLOAT_EQ(y, 1) << x;
    }
    prev = y;
  }
  Curve ends = curveOf({{0, 0.2f}, {1, 0.7f}});
  // Outside the points the nearest end's y holds, and a NaN input gives the first point's y.
  EXPECT_FLOAT_EQ(curveEval(&ends, -3), 0.2f);
  EXPECT_FLOAT_EQ(curveEval(&ends, 4), 0.7f);
  EXPECT_FLOAT_EQ(curveEval(&ends, NAN), 0.2f);
  // Records no editor made: a count past the arrays, equal x, a NaN y.
  Curve big = curveOf({{0, 0}, {0.5f, 0.5f}, {1, 1}});
  big.count = 1000;
  float v = curveEval(&big, 0.99f);
  // Both comparisons are false for NaN, so this also demands a real number.
  EXPECT_TRUE(v >= 0 && v <= 1);
  Curve dup = curveOf({{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}});
  for (float x : {0.25f, 0.5f, 0.75f}) {
    float y = curveEval(&dup, x);
    EXPECT_TRUE(y >= 0 && y <= 1) << x;
  }
  Curve nan = curveOf({{0, 0}, {0.5f, NAN}, {1, 1}});
  float y = curveEval(&nan, 0.3f);
  EXPECT_TRUE(y >= 0 && y <= 1);
}

TEST(Curve, ValidateResetsBrokenCurves) {
  const struct {
    const char *name;
    Curve c;
    int valid;
  } cases[] = {
      {"identity", curveOf({{0, 0}, {1, 1}}), 1},
      {"three points", curveOf({{0, 0.1f}, {0.4f, 0.9f}, {1, 0.5f}}), 1},
      {"one point", curveOf({{0, 0}}), 0},
      {"no end at 1", curveOf({{0, 0}, {0.9f, 1}}), 0},
      {"equal x", curveOf({{0, 0}, {0.5f, 0.2f}, {0.5f, 0.3f}, {1, 1}}), 0},
      {"y above 1", curveOf({{0, 0}, {0.5f, 1.2f}, {1, 1}}), 0},
      {"NaN y", curveOf({{0, 0}, {0.5f, NAN}, {1, 1}}), 0},
  };
  // Taken by value because the table is const and curveValidate rewrites a bad curve in place.
  for (auto c : cases) {
    EXPECT_EQ(curveValidate(&c.c), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(curveIsIdentity(&c.c)) << c.name;
    }
  }
  Curve many = curveOf({{0, 0}, {1, 1}});
  many.count = 17;
  EXPECT_EQ(curveValidate(&many), 0);
  EXPECT_TRUE(curveIsIdentity(&many));
}

// The editor at (10, 10), 200 square: a point (x, y) sits at (10 + 200 x, 210 - 200 y).
struct Editor {
  UiHarness h;
  Curve curve;
  // -1 means that no point is selected.
  int selected = -1;
  // Sum of what curveEditor returned over the frames.
  int changes = 0;
  Editor() {
    h.open(400, 400, "curve");
    h.ctx->metrics->curve_point_size = 8;
    curveReset(&curve);
  }
  void frame() {
    h.frame([&](Context *ctx) {
      ctx->cursorX = 10;
      ctx->cursorY = 10;
      changes += curveEditor(ctx, &selected, &curve, 200);
    });
  }
  // Takes curve coordinates and runs one frame: (0.5, 0.8) becomes pixel (110, 50), as y grows
  // downwards on screen.
  void at(float x, float y, int b) {
    h.pointer(10 + 200 * x, 210 - 200 * y, b);
    frame();
  }
  // Takes window pixels, for places outside the square, whose bottom edge is at y = 210.
  void atPx(float px, float py, int b) {
    h.pointer(px, py, b);
    frame();
  }
};

TEST(CurveEditor, InsertDragAndDelete) {
  Editor e;
  // A frame with the button up comes first, so the next one is a fresh press.
  e.at(0.5f, 0.8f, 0);
  e.at(0.5f, 0.8f, 1);  // empty space: a point is inserted and selected
  e.at(0.5f, 0.8f, 0);
  ASSERT_EQ(e.curve.count, 3);
  EXPECT_EQ(e.selected, 1);
  EXPECT_NEAR(e.curve.x[1], 0.5f, 1e-3);
  EXPECT_NEAR(e.curve.y[1], 0.8f, 1e-3);
  // Dragging the first point moves only its y.
  e.at(0, 0, 1);
  e.at(0.3f, 0.4f, 1);
  e.at(0.3f, 0.4f, 0);
  EXPECT_FLOAT_EQ(e.curve.x[0], 0);
  EXPECT_NEAR(e.curve.y[0], 0.4f, 1e-3);
  // An inner point dragged past its neighbour stops one pixel before it.
  e.at(0.5f, 0.8f, 1);
  e.at(1.0f, 0.8f, 1);
  e.at(1.0f, 0.8f, 0);
  // One pixel of the 200 is 0.005, so the point stops at 0.995.
  EXPECT_NEAR(e.curve.x[1], 1 - 1 / 200.0f, 1e-5);
  // Out of the square and back in keeps it; out and released deletes it.
  float x1 = e.curve.x[1];
  e.at(x1, 0.8f, 1);
  // Pixel y 300 is below the square. The button is still held, so the point can come back.
  e.atPx(200, 300, 1);
  e.at(0.6f, 0.5f, 1);
  e.at(0.6f, 0.5f, 0);
  EXPECT_EQ(e.curve.count, 3);
  e.at(0.6f, 0.5f, 1);
  e.atPx(120, 300, 1);
  // The release outside is what removes the point, and the selection goes with it.
  e.atPx(120, 300, 0);
  EXPECT_EQ(e.curve.count, 2);
  EXPECT_EQ(e.selected, -1);
  EXPECT_EQ(curveValidate(&e.curve), 1);
}

TEST(CurveEditor, NeverASeventeenthPointAndDeleteKey) {
  Editor e;
  // The presses are 200 / 21, about 9.5 pixels apart, more than the point size of 8, so each lands
  // beside the previous point. Twenty inserts plus the two ends would make 22, but the count must
  // stop at CURVE_POINTS.
  for (int i = 1; i <= 20; i++) {
    float x = i / 21.0f;
    e.at(x, 0.5f, 0);
    e.at(x, 0.5f, 1);
    e.at(x, 0.5f, 0);
  }
  EXPECT_EQ(e.curve.count, CURVE_POINTS);
  EXPECT_EQ(curveValidate(&e.curve), 1);
  // Select an inner point and delete it with the key.
  e.at(e.curve.x[3], e.curve.y[3], 1);
  e.at(e.curve.x[3], e.curve.y[3], 0);
  ASSERT_EQ(e.selected, 3);
  // The key acts on the selected point in the next frame.
  e.h.press(KEY_DELETE);
  e.frame();
  EXPECT_EQ(e.curve.count, CURVE_POINTS - 1);
  // The end points stay.
  e.at(1, e.curve.y[e.curve.count - 1], 1);
  e.at(1, e.curve.y[e.curve.count - 1], 0);
  int n = e.curve.count;
  e.h.press(KEY_BACKSPACE);
  e.frame();
  EXPECT_EQ(e.curve.count, n);
}

TEST(CurveEditor, BrokenCurveIsResetOnEntry) {
  Editor e;
  e.curve.count = 40;
  e.curve.x[1] = NAN;
  e.changes = 0;
  // With the pointer outside the square and no button down, the one change counted comes from the
  // reset.
  e.h.pointer(-100, -100, 0);
  e.frame();
  EXPECT_TRUE(curveIsIdentity(&e.curve));
  EXPECT_EQ(e.changes, 1);
  // Index 9 is past the points of the reset curve, so the editor must drop the selection.
  e.selected = 9;
  e.frame();
  EXPECT_EQ(e.selected, -1);
}

}  // namespace
