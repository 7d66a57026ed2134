// Line, scatter and multi-series charts drawn at the layout cursor from the caller's data.
#include "controls/chart.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

// Draws the three chart kinds from arrays the caller owns, working in screen units at the layout
// cursor. Each chart settles its value range first, opens a clipped frame with beginFrame, maps
// values to the screen and draws from back to front: grid, fills, lines, then dots. finishFrame
// ends the work by removing the clip and advancing the cursor, and it runs without a renderer too,
// so a measure pass takes up the same room. The series chart adds rounded ticks, smoothed curves
// and a cursor, which it moves before drawing so that the new position shows in the same frame.
// Nothing is kept between frames here except the colour lookup ints in slots and what is written
// to the caller's ChartCursor.
struct Slots {
  const Color *bg, *grid, *line, *fillTop, *fillBottom, *point, *glow, *trend, *axis;
};

// Every colour name has its own static int, starting at -2 and handed over by address, so it
// persists between calls and is shared by all contexts. A further colour needs a further element,
// with its own -2 in the initializer.
Slots slots(Context *ctx) {
  static int c[9] = {-2, -2, -2, -2, -2, -2, -2, -2, -2};
  return {controlColorNamed(ctx, "chart.bg", &c[0]),       controlColorNamed(ctx, "chart.grid", &c[1]),
          controlColorNamed(ctx, "chart.line", &c[2]),     controlColorNamed(ctx, "chart.fill_top", &c[3]),
          controlColorNamed(ctx, "chart.fill_bottom", &c[4]), controlColorNamed(ctx, "chart.point", &c[5]),
          controlColorNamed(ctx, "chart.glow", &c[6]),     controlColorNamed(ctx, "chart.trend", &c[7]),
          controlColorNamed(ctx, "chart.axis_text", &c[8])};
}

// NaN differs from itself, and infinity minus infinity is NaN, so both fail; every other value
// gives v - v == 0.
bool finite(float v) { return v == v && v - v == 0; }

float captionFactor(Context *ctx) {
  const ThemeMetrics *m = controlMetrics(ctx);
  return m->caption_scale > 0 ? m->caption_scale : 1;
}
float captionLine(Context *ctx) { return controlLineHeight(ctx) * captionFactor(ctx); }
float captionWidth(Context *ctx, const char *t) { return ctx->font ? fontTextWidthAt(ctx->font, t, captionFactor(ctx)) : 0; }
void caption(Context *ctx, Renderer *r, const char *t, float x, float y, const Color *c) {
  if (ctx->font) fontDrawTextAt(r, ctx->font, t, x, y, captionFactor(ctx), c);
}

// The finite range of n values (a given pair when min < max); a degenerate one widened by 1.
void rangeOf(const float *v, int n, float givenMin, float givenMax, float *lo, float *hi) {
  // A NaN bound fails this comparison too and leads to the measured range. An accepted pair is
  // returned as it stands, without the widening below.
  if (givenMin < givenMax) {
    *lo = givenMin;
    *hi = givenMax;
    return;
  }
  float a = INFINITY, b = -INFINITY;
  for (int i = 0; i < n; i++)
    if (finite(v[i])) {
      if (v[i] < a) a = v[i];
      if (v[i] > b) b = v[i];
    }
  // With no finite value a is still +infinity and b -infinity; the range becomes 0..0 and then
  // -1..1.
  if (a > b) a = b = 0;
  // Callers divide by hi - lo. Values 5, 5 give 4..6 here, which puts them at mid-height instead
  // of dividing 0 by 0.
  if (b - a < 0.000001f) {
    a -= 1;
    b += 1;
  }
  *lo = a;
  *hi = b;
}

// Returns null when there is nothing to draw on, and then no clip has been pushed. The result must
// go to finishFrame, which pops the clip only for a non-null renderer. The themed background is
// drawn only when no skin took its place.
Renderer *beginFrame(Context *ctx, float x, float y, float w, float h) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return nullptr;
  if (!controlSkin(ctx, "chart", x, y, w, h, 0, 0)) drawRoundRect(r, x, y, w, h, controlMetrics(ctx)->rounding, slots(ctx).bg);
  rendererClipPush(r, x, y, w, h);
  return r;
}

// The n lines split the height into n + 1 equal bands and leave out both edges: n = 3 draws at
// 1/4, 1/2 and 3/4 of h.
void gridLines(Context *ctx, Renderer *r, float x, float y, float w, float h, int n) {
  float bw = controlMetrics(ctx)->border_width;
  if (!(w > 0) || !(bw > 0)) return;
  if (n > CHART_TICKS_MAX) n = CHART_TICKS_MAX;
  for (int i = 1; i <= n; i++) drawRect(r, x, y + h * (float)i / (float)(n + 1), w, bw, slots(ctx).grid);
}

// The soft circle goes first so that the solid dot lies on top of it. The memset matters because
// only some ShapeDesc fields are set afterwards.
void highlightPoint(Context *ctx, Renderer *r, float px, float py) {
  Slots s = slots(ctx);
  ShapeDesc d;
  memset(&d, 0, sizeof d);
  d.color = s.glow;
  d.softness = 6;
  d.kind = SHAPE_CIRCLE;
  d.glow = 1;
  d.g[0] = px;
  d.g[1] = py;
  d.g[2] = 5;
  drawShape(r, &d);
  drawCircle(r, px, py, 4, s.point);
}

void finishFrame(Context *ctx, Renderer *r, float w, float h) {
  if (r) rendererClipPop(r);
  contextAdvance(ctx, w, h, ctx->view.spacingY);
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, where a plain floorf(v +
// 0.5f) would give -2.
float roundAway(float v) { return v < 0 ? -floorf(-v + 0.5f) : floorf(v + 0.5f); }

// Monotone cubic Hermite tangents of a run of screen points.
void tangents(const float *xs, const float *ys, int n, float *m) {
  // Needs 2 to CHART_RUN_MAX points: with one point, sec[n - 2] would index before the array. The
  // flush lambda in seriesChart checks for this before calling.
  float sec[CHART_RUN_MAX];
  for (int k = 0; k + 1 < n; k++) {
    float dx = xs[k + 1] - xs[k];
    sec[k] = dx != 0 ? (ys[k + 1] - ys[k]) / dx : 0;
  }
  m[0] = sec[0];
  m[n - 1] = sec[n - 2];
  for (int k = 1; k + 1 < n; k++) {
    float s0 = sec[k - 1], s1 = sec[k];
    // At a peak, a valley or next to a flat stretch the tangent is 0, so the curve does not swing
    // past the data points. It also keeps a zero secant out of the divisions below.
    if (s0 == 0 || s1 == 0 || (s0 < 0) != (s1 < 0)) {
      m[k] = 0;
      continue;
    }
    float h0 = xs[k] - xs[k - 1], h1 = xs[k + 1] - xs[k];
    // A weighted harmonic mean of the two secant slopes, which leans towards the flatter one. With
    // h0 = h1 = 1 and slopes 1 and 3 it gives 6 / (1 + 3) = 1.5, not the plain average of 2.
    m[k] = 3 * (h0 + h1) / ((2 * h0 + h1) / s1 + (h0 + 2 * h1) / s0);
  }
}

}  // namespace

void chartAxisLabels(Context *ctx, const Rect *rect, float min, float max, float bottomPadding) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !rect) return;
  char t[32];
  const Color *c = slots(ctx).axis;
  snprintf(t, sizeof t, "%.4g", (double)max);
  caption(ctx, r, t, rect->x + 6, rect->y + 3, c);
  snprintf(t, sizeof t, "%.4g", (double)min);
  caption(ctx, r, t, rect->x + 6, rect->y + rect->h - bottomPadding - captionLine(ctx) - 2, c);
}

// Picks the step as 1, 2, 2.5, 5 or 10 times a power of ten, the smallest that is not below the
// wanted width. For 3..47 in 4 divisions the width is 11, K is 10 and the step 20; the automatic
// range becomes 0..60. The number of divisions obtained can therefore differ from the number asked
// for.
ChartTicks chartTicks(float low, float high, int divisions, int automatic) {
  ChartTicks t = {low, high, 1, 0};
  if (divisions < 2) divisions = 4;
  if (divisions > CHART_TICKS_MAX) divisions = CHART_TICKS_MAX;
  float w = (high - low) / (float)divisions;
  // An empty, reversed, NaN or infinite range would break the logarithm below, so it counts as a
  // width of 1.
  if (!(w > 0) || !finite(w)) w = 1;
  float K = powf(10, floorf(log10f(w)));
  if (K * 10 <= w) K *= 10;  // log10 rounding at exact powers
  if (K > w) K /= 10;
  const float mult[] = {1, 2, 2.5f, 5};
  float step = 10 * K;
  // The small tolerance keeps a width that equals a multiple, apart from float rounding, from
  // being pushed to the next larger step. If none fits, the step stays 10 * K.
  for (float f : mult)
    if (f * K >= w * 0.99999f) {
      step = f * K;
      break;
    }
  t.step = step;
  if (automatic) {
    t.low = step * floorf(low / step);
    t.high = step * ceilf(high / step);
  }
  // Near a whole number other than 0: a step of 0.001 is not "whole" (its labels would all read 0).
  auto whole = [](float v) { return roundAway(v) != 0 && fabsf(v - roundAway(v)) <= 0.001f; };
  // Takes the fewest decimals that show the step exactly: 20 needs 0, 2.5 needs 1 and 0.25 needs
  // 2. Anything finer gets 4.
  t.decimals = whole(step) ? 0 : whole(step * 10) ? 1 : whole(step * 100) ? 2 : whole(step * 1000) ? 3 : 4;
  return t;
}

// Points are spaced evenly by index over the full width. Null or empty data returns before
// finishFrame, so such a chart takes no room in the layout.
void lineChart(Context *ctx, const LineChart *c) {
  if (!ctx || !c || c->count < 1 || !c->values) return;
  float x = ctx->cursorX, y = ctx->cursorY, W = c->width, H = c->height;
  Renderer *r = beginFrame(ctx, x, y, W, H);
  if (r) {
    Slots s = slots(ctx);
    float lo, hi;
    rangeOf(c->values, c->count, c->min, c->max, &lo, &hi);
    // The strip below the plot holds the x captions when there are any; otherwise it is the same
    // 8% of the height as at the top.
    float top = 0.08f * H, bottom = c->xLabels && c->xLabelCount > 0 ? captionLine(ctx) + 6 : 0.08f * H;
    float plot = H - top - bottom, dx = c->count > 1 ? W / (float)(c->count - 1) : 0;
    gridLines(ctx, r, x, y, W, H, c->gridLines);
    auto px = [&](int i) { return x + (float)i * dx; };
    auto py = [&](int i) {
      // A non-finite value is drawn at the bottom of the range, so the line runs on through it
      // without a gap.
      float v = finite(c->values[i]) ? c->values[i] : lo;
      return y + top + plot * (1 - (v - lo) / (hi - lo));
    };
    for (int i = 0; i + 1 < c->count; i++) {
      float x0 = px(i), y0 = py(i), x1 = px(i + 1), y1 = py(i + 1);
      if (c->fill) {
        // The corners run along the segment and back along the chart's lower edge, matching the
        // colour order of top, top, bottom, bottom. The fill reaches y + H and so passes behind
        // the x captions.
        const float q[8] = {x0, y0, x1, y1, x1, y + H, x0, y + H};
        const Color cols[4] = {*s.fillTop, *s.fillTop, *s.fillBottom, *s.fillBottom};
        drawQuadColors(r, q, cols);
      }
      if (c->glow) drawLine(r, x0, y0, x1, y1, 7, s.glow);
      drawLine(r, x0, y0, x1, y1, 2, s.line);
    }
    // A second loop, so that the dots lie above all segments. A highlight index outside 0..count -
    // 1 marks nothing.
    for (int i = 0; i < c->count; i++) {
      if (i == c->highlight) highlightPoint(ctx, r, px(i), py(i));
      else if (c->points) drawCircle(r, px(i), py(i), 3, s.point);
    }
    Rect rect{x, y, W, H};
    if (c->axisLabels) chartAxisLabels(ctx, &rect, lo, hi, bottom);
    for (int i = 0; c->xLabels && i < c->xLabelCount; i++) {
      const char *t = c->xLabels[i] ? c->xLabels[i] : "";
      // Labels are spread evenly, whatever the number of values. Scaling k by the width left after
      // the text makes the first label start 6 from the left edge and the last end 6 from the
      // right; a single label is centred.
      float k = c->xLabelCount > 1 ? (float)i / (float)(c->xLabelCount - 1) : 0.5f;
      caption(ctx, r, t, x + 6 + k * (W - 12 - captionWidth(ctx, t)), y + H - bottom + 2, s.axis);
    }
  }
  finishFrame(ctx, r, W, H);
}

void scatterChart(Context *ctx, const ScatterChart *c) {
  if (!ctx || !c || c->count < 1 || !c->x || !c->y) return;
  float x = ctx->cursorX, y = ctx->cursorY, W = c->width, H = c->height;
  Renderer *r = beginFrame(ctx, x, y, W, H);
  if (r) {
    Slots s = slots(ctx);
    float x0, x1, y0, y1;
    // Each axis is measured by itself, so a point with a finite x and a NaN y still widens the x
    // range although it is not drawn.
    rangeOf(c->x, c->count, c->xMin, c->xMax, &x0, &x1);
    rangeOf(c->y, c->count, c->yMin, c->yMax, &y0, &y1);
    float pw = W - 16, ph = H - 16;
    auto sx = [&](float v) { return x + 8 + (v - x0) * pw / (x1 - x0); };
    auto sy = [&](float v) { return y + 8 + (1 - (v - y0) / (y1 - y0)) * ph; };
    gridLines(ctx, r, x, y, W, H, c->gridLines);
    // Least-squares fit in two passes, means first and then deviations, in double to limit
    // rounding loss. Points (0,1), (1,3), (2,5) have means 1 and 3, num 4 and den 2, giving slope
    // 2 and intercept 1.
    if (c->trend && c->count >= 2) {
      double mx = 0, my = 0;
      int n = 0;
      for (int i = 0; i < c->count; i++)
        if (finite(c->x[i]) && finite(c->y[i])) {
          mx += c->x[i];
          my += c->y[i];
          n++;
        }
      if (n >= 2) {
        mx /= n;
        my /= n;
        double num = 0, den = 0;
        for (int i = 0; i < c->count; i++)
          if (finite(c->x[i]) && finite(c->y[i])) {
            num += (c->x[i] - mx) * (c->y[i] - my);
            den += (c->x[i] - mx) * (c->x[i] - mx);
          }
        // When the x values are practically all equal there is no usable slope, and the trend line
        // is left out.
        if (den > 0.000000001) {
          double slope = num / den, icpt = my - slope * mx;
          drawLine(r, sx(x0), sy((float)(icpt + slope * x0)), sx(x1), sy((float)(icpt + slope * x1)), 1.5f, s.trend);
        }
      }
    }
    for (int i = 0; i < c->count; i++) {
      if (!finite(c->x[i]) || !finite(c->y[i])) continue;
      if (i == c->highlight) highlightPoint(ctx, r, sx(c->x[i]), sy(c->y[i]));
      else drawCircle(r, sx(c->x[i]), sy(c->y[i]), 3, s.point);
    }
    if (c->axisLabels) {
      Rect rect{x, y, W, H};
      chartAxisLabels(ctx, &rect, y0, y1, 8);
      char t[32];
      snprintf(t, sizeof t, "%.4g", (double)x0);
      caption(ctx, r, t, x + 6, y + H - captionLine(ctx) - 2, s.axis);
      snprintf(t, sizeof t, "%.4g", (double)x1);
      caption(ctx, r, t, x + W - 6 - captionWidth(ctx, t), y + H - captionLine(ctx) - 2, s.axis);
    }
  }
  finishFrame(ctx, r, W, H);
}

namespace {

// Maps data values to the screen. Y is flipped: high lands on top and low on top + R. Both ranges
// are divisors, so seriesChart widens a degenerate one before using this.
struct Plot {
  float x0, w0, top, R, xMin, xMax, low, high;
  float X(float v) const { return x0 + w0 * (v - xMin) / (xMax - xMin); }
  float Y(float v) const { return top + R * (1 - (v - low) / (high - low)); }
};

void scrub(Context *ctx, const SeriesChart *c, const Plot &p) {
  ctx->valueDrag = 1;
  float v = p.xMin + (ctx->pointerX - p.x0) / (p.w0 > 0 ? p.w0 : 1) * (p.xMax - p.xMin);
  // Snaps to multiples of the step counted from 0, not from xMin. The clamp must come afterwards:
  // with a range of 0..9 and a step of 2, the right edge snaps to 10 and is brought back to 9.
  if (c->cursorStep > 0) v = roundAway(v / c->cursorStep) * c->cursorStep;
  if (v < p.xMin) v = p.xMin;
  if (v > p.xMax) v = p.xMax;
  c->cursor->x = v;
  c->cursor->shown = 1;
}

// The id comes from the cursor's address, so the caller's ChartCursor has to stay in place during
// a drag. A mouse scrubs as soon as it is pressed, while a touch first has to prove itself a
// horizontal drag or a tap.
void cursorInteract(Context *ctx, const SeriesChart *c, const Plot &p, const Rect &rect) {
  uint32_t id = contextIdFromPointer(c->cursor);
  controlHitEx(ctx, id, &rect, &rect, 0, 0);
  if (ctx->pressed & 1) ctx->touchDragOwner = 0;
  if (ctx->activeId != id) return;
  bool touch = ctx->pointerKind == POINTER_TOUCH;
  if (!touch) {
    if (ctx->buttons & 1) scrub(ctx, c, p);
  } else {
    float dx = ctx->pointerX - (float)ctx->pressX, dy = ctx->pointerY - (float)ctx->pressY;
    bool moved = fabsf(dx) > controlMetrics(ctx)->touch_slop || fabsf(dy) > controlMetrics(ctx)->touch_slop;
    // The direction is judged once, when the touch first leaves the slop. After the chart owns the
    // drag, later vertical movement no longer gives it up.
    if (moved && ctx->touchDragOwner != id) {
      if (fabsf(dy) > fabsf(dx)) {
        ctx->activeId = 0;  // a vertical swipe belongs to the scroll area
        return;
      }
      ctx->touchDragOwner = id;
    }
    if (ctx->touchDragOwner == id && (ctx->buttons & 1)) scrub(ctx, c, p);
    else if (!moved && (ctx->released & 1)) scrub(ctx, c, p);
  }
  // Cleared last, since the tap above is only recognised while the chart is still active.
  if (ctx->released & 1) ctx->activeId = 0;
}

}  // namespace

void seriesChart(Context *ctx, const SeriesChart *c) {
  if (!ctx || !c || !c->series || c->seriesCount < 1) return;
  float cx = ctx->cursorX, cy = ctx->cursorY, W = c->width, H = c->height;
  float L = captionLine(ctx);
  // Ranges over every finite point; the reference values widen y.
  float dxMin = INFINITY, dxMax = -INFINITY, dyMin = INFINITY, dyMax = -INFINITY;
  for (int s = 0; s < c->seriesCount; s++) {
    const ChartSeries &se = c->series[s];
    for (int i = 0; se.x && se.y && i < se.count; i++) {
      if (!finite(se.x[i]) || !finite(se.y[i])) continue;
      dxMin = fminf(dxMin, se.x[i]);
      dxMax = fmaxf(dxMax, se.x[i]);
      dyMin = fminf(dyMin, se.y[i]);
      dyMax = fmaxf(dyMax, se.y[i]);
    }
  }
  for (int i = 0; c->references && i < c->referenceCount; i++)
    if (finite(c->references[i])) {
      dyMin = fminf(dyMin, c->references[i]);
      dyMax = fmaxf(dyMax, c->references[i]);
    }
  if (dxMin > dxMax) dxMin = dxMax = 0;
  if (dyMin > dyMax) dyMin = dyMax = 0;
  Plot p;
  if (c->xMax > c->xMin) {
    p.xMin = c->xMin;
    p.xMax = c->xMax;
  } else {
    p.xMin = dxMin;
    p.xMax = dxMax - dxMin < 0.000001f ? dxMin + 1 : dxMax;
  }
  bool automatic = !(c->yMin < c->yMax);
  // includeZero acts only on a positive minimum: data of 3..47 starts at 0.
  float low = automatic ? (c->includeZero && dyMin > 0 ? 0 : dyMin) : c->yMin, high = automatic ? dyMax : c->yMax;
  if (high - low < 0.000001f) {
    low -= 1;
    high += 1;
  }
  ChartTicks t = chartTicks(low, high, c->yTicks, automatic);
  p.low = t.low;
  p.high = t.high;
  char labels[CHART_TICKS_MAX + 1][32];
  float ticks[CHART_TICKS_MAX + 1];
  int tickCount = 0;
  float widest = 0;
  // Starts at the first multiple of the step inside the range; a given range of 3..47 with step 20
  // gets ticks at 20 and 40. The slack of 0.001 step keeps the last tick despite rounding in the
  // repeated addition, and the count limit matches the array size.
  for (float v = t.step * ceilf(p.low / t.step); v <= p.high + 0.001f * t.step && tickCount <= CHART_TICKS_MAX;
       v += t.step) {
    ticks[tickCount] = v;
    snprintf(labels[tickCount], sizeof labels[0], "%.*f", t.decimals, (double)v);
    widest = fmaxf(widest, captionWidth(ctx, labels[tickCount]));
    tickCount++;
  }
  // The plot's position depends on the label widths, so the ticks are formatted before anything is
  // drawn. The 12 leaves 6 on either side of the widest label.
  float m = widest + 12;
  p.x0 = cx + m;
  p.w0 = W - m - 12;
  // Half a caption line of headroom, because the tick labels are centred on their grid lines.
  p.top = cy + L / 2 + 6;
  p.R = H - (L / 2 + 6) - (c->xLabels && c->xLabelCount > 0 ? L + 10 : 8);
  Rect rect{cx, cy, W, H};
  if (c->cursor && !ctx->measurePass) cursorInteract(ctx, c, p, rect);
  Renderer *r = beginFrame(ctx, cx, cy, W, H);
  if (!r) {
    finishFrame(ctx, r, W, H);
    return;
  }
  Slots s = slots(ctx);
  float bw = controlMetrics(ctx)->border_width;
  for (int i = 0; i < tickCount; i++) {
    float yy = p.Y(ticks[i]);
    if (p.w0 > 0 && bw > 0) drawRect(r, p.x0, yy, p.w0, bw, s.grid);
    caption(ctx, r, labels[i], p.x0 - 6 - captionWidth(ctx, labels[i]), yy - L / 2, s.axis);
  }
  for (int i = 0; c->xLabels && i < c->xLabelCount; i++) {
    const char *text = c->xLabels[i].text ? c->xLabels[i].text : "";
    float w = captionWidth(ctx, text), lx = p.X(c->xLabels[i].x) - w / 2;
    lx = fminf(fmaxf(lx, cx + 2), cx + W - 2 - w);
    caption(ctx, r, text, lx, p.top + p.R + 6, s.axis);
  }
  // A second clip, 8 larger than the plot on each side so that dots on its edge stay whole. It is
  // popped below before finishFrame pops the outer one.
  rendererClipPush(r, p.x0 - 8, p.top - 8, p.w0 + 16, p.R + 16);
  for (int i = 0; c->references && i < c->referenceCount; i++) {
    if (!finite(c->references[i])) continue;
    float yy = p.Y(c->references[i]);
    // Dashes of 6 with gaps of 4; the last is cut at the plot's right edge.
    for (float d = 0; d < p.w0; d += 10) drawLine(r, p.x0 + d, yy, p.x0 + fminf(d + 6, p.w0), yy, 1.5f, s.trend);
  }
  bool filled = false, drewLine = false, haveY = false;
  float cursorY = 0, lastX = 0, lastY = 0;
  for (int si = 0; si < c->seriesCount; si++) {
    const ChartSeries &se = c->series[si];
    if (!se.x || !se.y || se.count < 1) continue;
    // Thins long series to at most CHART_RUN_MAX samples: 512 points give stride 1, 1000 points
    // give stride 2 and 500 samples.
    int stride = se.count <= CHART_RUN_MAX ? 1 : (se.count + CHART_RUN_MAX - 1) / CHART_RUN_MAX;
    bool line = se.kind != 2, dashed = se.kind == 1, fillThis = c->fill && se.kind == 0 && !filled;
    if (fillThis) filled = true;
    float xs[CHART_RUN_MAX], ys[CHART_RUN_MAX], tan[CHART_RUN_MAX];
    int n = 0;
    float path = 0;
    // Draws the buffered run and empties it. It works on the enclosing variables by reference, so
    // path carries the dash pattern across gaps. A run of a single point draws nothing in a line
    // series.
    auto flush = [&]() {
      if (line && n >= 2) {
        tangents(xs, ys, n, tan);
        for (int k = 0; k + 1 < n; k++) {
          float h = xs[k + 1] - xs[k];
          // One piece for about every 3 units of width, between 1 and CHART_PIECES_MAX: a span of
          // 30 gives 10 pieces, one of 100 is held at 24.
          int pieces = (int)ceilf(fabsf(h) / 3);
          pieces = pieces < 1 ? 1 : (pieces > CHART_PIECES_MAX ? CHART_PIECES_MAX : pieces);
          float px = xs[k], py = ys[k];
          for (int j = 1; j <= pieces; j++) {
            float u = (float)j / (float)pieces, u2 = u * u, u3 = u2 * u;
            float nx = xs[k] + h * u;
            // Cubic Hermite blend of the end heights and tangents. The tangents are slopes per
            // unit of x, hence the factor h. At u = 1 it yields ys[k + 1], so neighbouring spans
            // join.
            float ny = (2 * u3 - 3 * u2 + 1) * ys[k] + (u3 - 2 * u2 + u) * h * tan[k] + (-2 * u3 + 3 * u2) * ys[k + 1] +
                       (u3 - u2) * h * tan[k + 1];
            float seg = sqrtf((nx - px) * (nx - px) + (ny - py) * (ny - py));
            if (!dashed || fmodf(path, 10) < 6) drawLine(r, px, py, nx, ny, 2, dashed ? s.trend : s.line);
            if (fillThis) {
              float bottom = p.top + p.R;
              // Colours by height within the whole plot, so all pieces share one gradient instead
              // of each stretching its own.
              auto shade = [&](float yy, Color *o) {
                float f = fminf(fmaxf((bottom - yy) / p.R, 0.0f), 1.0f);
                o->r = s.fillBottom->r + (s.fillTop->r - s.fillBottom->r) * f;
                o->g = s.fillBottom->g + (s.fillTop->g - s.fillBottom->g) * f;
                o->b = s.fillBottom->b + (s.fillTop->b - s.fillBottom->b) * f;
                o->a = s.fillBottom->a + (s.fillTop->a - s.fillBottom->a) * f;
              };
              Color cols[4];
              shade(py, &cols[0]);
              shade(ny, &cols[1]);
              cols[2] = cols[3] = *s.fillBottom;
              const float q[8] = {px, py, nx, ny, nx, bottom, px, bottom};
              drawQuadColors(r, q, cols);
            }
            // Reads the height off the drawn piece so that the dot sits on the visible curve: a
            // piece from (10, 40) to (13, 46) with the cursor at 11 gives 42. The first kind 0
            // series that crosses the cursor wins.
            if (se.kind == 0 && c->cursor && !haveY) {
              float cxs = p.X(c->cursor->x);
              if (cxs >= px && cxs <= nx && nx > px) {
                cursorY = py + (ny - py) * (cxs - px) / (nx - px);
                haveY = true;
              }
            }
            path += seg;
            px = nx;
            py = ny;
          }
        }
      } else if (!line) {
        for (int k = 0; k < n; k++) drawCircle(r, xs[k], ys[k], 3.5f, s.point);
      }
      n = 0;
    };
    for (int i = 0; i < se.count; i += stride) {
      if (!finite(se.y[i]) || !finite(se.x[i])) {
        // A non-finite sample ends the run, so the curve breaks here and starts afresh after it.
        flush();
        continue;
      }
      if (n == CHART_RUN_MAX) flush();
      xs[n] = p.X(se.x[i]);
      ys[n] = p.Y(se.y[i]);
      if (se.kind == 0) {
        lastX = xs[n];
        lastY = ys[n];
        drewLine = true;
      }
      n++;
    }
    flush();
  }
  // A shown cursor takes precedence over the marker on the last point. Where the cursor falls in a
  // gap, haveY stays false and only the vertical line appears.
  if (c->cursor && c->cursor->shown) {
    float xx = p.X(c->cursor->x);
    drawLine(r, xx, p.top, xx, p.top + p.R, 1.5f, s.trend);
    if (haveY) highlightPoint(ctx, r, xx, cursorY);
  } else if (c->markLast && drewLine) {
    highlightPoint(ctx, r, lastX, lastY);
  }
  rendererClipPop(r);
  finishFrame(ctx, r, W, H);
}
