/*
 * Checks the axis tick arithmetic directly and the line, series and scatter charts by drawing them
 * in a UiHarness frame. Chart structs hold pointers to the caller's arrays, so the data lives in
 * the test body and has to outlast the frames that draw it. Results are read from the layout
 * cursor, from the ChartCursor the chart writes to, or from single pixels compared with a
 * background pixel of the same frame. The last test only saves a picture.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "controls/chart.h"
#include "ui/context_internal.h"
#include "ui_harness.h"

// The raw step is the range over the divisions, raised to a rounder number: 3..97 in 4 gives 23.5,
// so 25, and an automatic range then widens to 0..100. For 0.1..0.44 the raw 0.085 becomes 0.1,
// which needs one decimal and moves the top to 0.5.
TEST(Chart, TicksAndDecimals) {
  struct Case {
    float low, high;
    int divisions, automatic;
    float wantLow, wantHigh, step;
    int decimals;
  } cases[] = {
      {3, 97, 4, 1, 0, 100, 25, 0},
      {0.1f, 0.44f, 4, 1, 0.1f, 0.5f, 0.1f, 1},
      {0, 1, 0, 1, 0, 1, 0.25f, 2},       // < 2 divisions means 4
      {0, 1000, 1000000, 1, 0, 1000, 20, 0},  // divisions capped at 64: 1000 / 64 = 15.6 -> 20
      {-7, 7, 4, 0, -7, 7, 5, 0},         // a given range is kept
      {0, 0.003f, 3, 1, 0, 0.003f, 0.001f, 3},
  };
  for (const Case &c : cases) {
    ChartTicks t = chartTicks(c.low, c.high, c.divisions, c.automatic);
    // Compared with a tolerance because steps such as 0.1 and 0.001 have no exact float form.
    EXPECT_NEAR(t.low, c.wantLow, 1e-5) << c.low << ".." << c.high;
    EXPECT_NEAR(t.high, c.wantHigh, 1e-5) << c.low << ".." << c.high;
    EXPECT_NEAR(t.step, c.step, 1e-6) << c.low << ".." << c.high;
    EXPECT_EQ(t.decimals, c.decimals) << c.low << ".." << c.high;
  }
}

TEST(Chart, LineChartFlatAndNonFiniteValues) {
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "chart"));
  h.flat(true);
  // Equal values have a spread of 0, so scaling by it would divide by zero; the chart has to widen
  // the range itself.
  const float equal[] = {5, 5, 5, 5};
  const float hostile[] = {1, NAN, INFINITY, 3, -INFINITY, 2};
  LineChart a = {};
  a.width = 200;
  a.height = 100;
  a.values = equal;
  a.count = 4;
  float advanced = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    lineChart(ctx, &a);
    advanced = ctx->cursorY;
  }));
  // The range (4, 6) puts the line in the middle: y = 10 + 8 + 84 / 2.
  uint32_t bg = h.pixel(100, 30), mid = h.pixel(100, 60);
  EXPECT_NE(mid, bg) << std::hex << mid;
  // The cursor must move at least past the chart: top 10 plus height 100.
  EXPECT_GE(advanced, 110);
  LineChart b = a;
  b.values = hostile;
  b.count = 6;
  b.axisLabels = 1;
  b.gridLines = 1000000;  // capped
  // Nothing is measured here; the frame only has to finish with NaN and infinities in the data and
  // an excessive grid count.
  ASSERT_TRUE(h.frame([&](Context *ctx) { lineChart(ctx, &b); }));
  // An empty chart and a null one are both skipped without moving the cursor, which is why before
  // and after can be compared exactly.
  LineChart none = a;
  none.count = 0;
  float before = 0, after = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    before = ctx->cursorY;
    lineChart(ctx, &none);
    lineChart(ctx, nullptr);
    after = ctx->cursorY;
  }));
  EXPECT_EQ(before, after) << "a chart without data takes no space";
}

TEST(Chart, SeriesCursorScrubsWithinTheRangeAndTouchSwipesAway) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "series"));
  h.flat(true);
  std::vector<float> xs, ys;
  for (int i = 0; i <= 10; i++) {
    xs.push_back((float)i);
    // The NaN at x = 5 leaves a hole in the curve, while the x range stays 0..10.
    ys.push_back(i == 5 ? NAN : (float)(i * i));
  }
  // Points into the vectors' storage, so xs and ys must not grow from here on.
  ChartSeries s = {0, xs.data(), ys.data(), (int)xs.size()};
  ChartCursor cursor = {0, 0};
  SeriesChart c = {};
  c.width = 300;
  c.height = 200;
  c.series = &s;
  c.seriesCount = 1;
  c.cursor = &cursor;
  c.cursorStep = 1;
  c.fill = 1;
  c.markLast = 1;
  const float refs[] = {50};
  c.references = refs;
  c.referenceCount = 1;
  auto draw = [&](Context *ctx) {
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    seriesChart(ctx, &c);
  };
  ASSERT_TRUE(h.pointerAway());
  // A press at 150 is dragged to px and released, a frame per step. 500 lies right of the chart,
  // which ends at 320, and -100 left of it, so both must clamp. -100 has to stay last, as the
  // check after the loop expects 0.
  for (float px : {150.0f, 151.0f, 163.0f, 500.0f, -100.0f}) {
    h.pointer(150, 100, 1);
    ASSERT_TRUE(h.frame(draw));
    h.pointer(px, 100, 1);
    ASSERT_TRUE(h.frame(draw));
    h.pointer(px, 100, 0);
    ASSERT_TRUE(h.frame(draw));
    EXPECT_EQ(cursor.shown, 1);
    EXPECT_EQ(cursor.x, floorf(cursor.x)) << px << ": snapped to whole numbers";
    EXPECT_GE(cursor.x, 0);
    EXPECT_LE(cursor.x, 10);
  }
  EXPECT_EQ(cursor.x, 0) << "dragged far left";
  // On touch a vertical swipe gives the chart up and leaves the cursor where it was.
  cursor.x = 4;
  // The finger moves 5 across and 60 down, so the gesture counts as a vertical swipe and not as a
  // scrub.
  h.pointerKind(POINTER_TOUCH);
  h.pointer(200, 100, 1);
  ASSERT_TRUE(h.frame(draw));
  h.pointer(205, 160, 1);
  ASSERT_TRUE(h.frame(draw));
  h.pointer(205, 160, 0);
  ASSERT_TRUE(h.frame(draw));
  EXPECT_EQ(cursor.x, 4);
}

TEST(Chart, ScatterWithoutSpreadDrawsNoTrend) {
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "scatter"));
  // With x equal throughout, the variance of x is 0 and a fitted slope would be 0 / 0.
  const float x[] = {2, 2, 2}, y[] = {1, 2, 3};
  ScatterChart c = {};
  c.width = 200;
  c.height = 120;
  c.x = x;
  c.y = y;
  c.count = 3;
  c.trend = 1;
  c.axisLabels = 1;
  h.flat(true);
  auto draw = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    scatterChart(ctx, &c);
  };
  ASSERT_TRUE(h.frame(draw));
  // Read before the next frame is drawn, since the harness is then reused for the chart with a
  // trend.
  uint32_t bg = h.pixel(40, 40), none = h.pixel(64, 96);
  const float x2[] = {1, 2, 3};
  // draw captures c by reference, so changing x is enough; the rest of the chart stays equal and
  // the trend line explains the new pixel.
  c.x = x2;
  ASSERT_TRUE(h.frame(draw));
  uint32_t trend = h.pixel(64, 96);  // on the line through (1, 1) and (3, 3), between the points
  EXPECT_EQ(none, bg) << "equal x values: no trend";
  EXPECT_NE(trend, bg) << "a spread gets its trend line";
}

TEST(Chart, Picture) {
  UiHarness h;
  ASSERT_TRUE(h.open(660, 260, "charts"));
  std::vector<float> v, xs, ys;
  for (int i = 0; i < 24; i++) v.push_back(40 + 30 * sinf((float)i * 0.5f) + (float)i);
  for (int i = 0; i <= 40; i++) {
    xs.push_back((float)i);
    // The sine is mapped to 3..97, with a gap at x = 20 so that the picture shows a broken curve.
    ys.push_back(i == 20 ? NAN : 3 + 94 * (0.5f + 0.5f * sinf((float)i * 0.2f)));
  }
  std::vector<float> ys2;
  for (int i = 0; i <= 40; i++) ys2.push_back(20 + (float)i);
  const char *labels[] = {"ma", "ti", "ke", "to"};
  LineChart a = {};
  a.width = 200;
  a.height = 120;
  a.values = v.data();
  a.count = (int)v.size();
  a.fill = a.glow = a.axisLabels = 1;
  a.gridLines = 3;
  a.highlight = 10;
  a.xLabels = labels;
  a.xLabelCount = 4;
  ChartSeries s[2] = {{0, xs.data(), ys.data(), (int)xs.size()}, {1, xs.data(), ys2.data(), (int)xs.size()}};
  // Starts visible at x = 25, so the cursor appears without pointer input.
  ChartCursor cursor = {25, 1};
  const ChartLabel xl[] = {{0, "0"}, {20, "20"}, {40, "40"}};
  SeriesChart c = {};
  c.width = 420;
  c.height = 220;
  c.series = s;
  c.seriesCount = 2;
  c.fill = 1;
  c.cursor = &cursor;
  c.xLabels = xl;
  c.xLabelCount = 3;
  for (int i = 0; i < 2; i++)
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ctx->cursorX = 10;
      ctx->cursorY = 10;
      lineChart(ctx, &a);
      // Leaves 15 between the charts: the first one spans 10..210.
      ctx->cursorX = 225;
      ctx->cursorY = 10;
      seriesChart(ctx, &c);
    }));
  h.savePng("charts.png");
}
