// Charts drawn in one frame from caller-owned data: a single-series line chart, a scatter plot with
// a least-squares trend, and a multi-series chart with rounded y ticks, value-placed x labels,
// dashed reference lines, monotone curves and a scrub cursor. Each sits at the layout cursor and
// advances it by its size (also in a measure pass, which draws nothing). Non-finite values are left
// out of the ranges. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/control.h"

enum { CHART_RUN_MAX = 512, CHART_PIECES_MAX = 24, CHART_TICKS_MAX = 64 };

struct LineChart {
  float width, height;
  const float *values;
  int32_t count;
  float min, max;  // used when min < max
  int32_t gridLines, fill, points, highlight, axisLabels, glow;
  const char *const *xLabels;
  int32_t xLabelCount;
};

struct ScatterChart {
  float width, height;
  const float *x, *y;
  int32_t count;
  float xMin, xMax, yMin, yMax;  // each pair used when min < max
  int32_t gridLines, trend, highlight, axisLabels;
};

struct ChartSeries {
  int32_t kind;  // 0 line, 1 dashed line, 2 points; others draw like 0 without fill
  const float *x, *y;  // a NaN y is a gap
  int32_t count;
};

struct ChartLabel {
  float x;
  const char *text;
};

struct ChartCursor {  // caller-owned, survives frames
  float x;
  int32_t shown;
};

struct SeriesChart {
  float width, height;
  const ChartSeries *series;
  int32_t seriesCount;
  float xMin, xMax, yMin, yMax;
  const float *references;
  int32_t referenceCount;
  const ChartLabel *xLabels;
  int32_t xLabelCount;
  int32_t yTicks;  // wanted divisions; < 2 means 4
  int32_t includeZero, fill, markLast;
  ChartCursor *cursor;  // null: no cursor
  float cursorStep;     // > 0 snaps the cursor
};

// The y axis of a series chart: the range (rounded out to the step when automatic) and its step
// and label decimals.
struct ChartTicks {
  float low, high, step;
  int decimals;
};

void lineChart(Context *ctx, const LineChart *chart);
void scatterChart(Context *ctx, const ScatterChart *chart);
void seriesChart(Context *ctx, const SeriesChart *chart);
// The range's maximum at the top left and its minimum above the bottom padding ("%.4g").
void chartAxisLabels(Context *ctx, const Rect *rect, float min, float max, float bottomPadding);
// The tick step for (low, high) in the wanted divisions, and with `automatic` the range rounded out.
ChartTicks chartTicks(float low, float high, int divisions, int automatic);
