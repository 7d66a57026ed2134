// Scroll bars, scroll areas with wheel, keys, bar, touch drag and fling, and the splitter.
#include "controls/scrollbar.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Turns pointer, wheel, key and touch input into a clamped scroll offset, and draws the bars that
// show it. Input and drawing both derive their geometry from bar_geom, so the thumb is tested
// where it is painted. A scroll area is a begin/end pair: begin applies input and shifts the
// layout cursor up by the offset, the caller lays out its rows, and end measures them and restores
// the outer layout. The height measured by end is what the next begin scrolls against, so a new
// area cannot scroll in its first frame. Pointer ownership is shared through ctx->activeId, and
// input is skipped in measure passes.
static const char *const kSrc = "src/controls/scrollbar";

// NaN passes through unchanged because both comparisons fail. When hi is below lo, values above hi
// give hi, so callers make sure the range is not negative.
static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// The right and bottom edges are excluded, so a point on the border of two touching rectangles
// belongs to one of them only.
static int point_in(float px, float py, float x, float y, float w, float h) {
  return px >= x && px < x + w && py >= y && py < y + h;
}

static void drawTriangle(Renderer *r, float x1, float y1, float x2, float y2, float x3, float y3, const Color *c) {
  const float p[6] = {x1, y1, x2, y2, x3, y3};
  drawPolygon(r, p, 3, c);
}

// ---- Bar geometry ---------------------------------------------------------------------------

struct BarGeom {
  Rect bar;              // the whole bar
  Rect start, end;       // arrow buttons (empty without)
  Rect track;            // bar less the buttons
  // Positions along the scrolling axis, in the same coordinates as the pointer: x for a horizontal
  // bar, y for a vertical one.
  float trackStart, trackLen, thumbStart, thumbLen;
  int horizontal;
};

// Maps an offset to a thumb position; bar_interact applies the inverse during a drag. With no
// buttons, length and view 200, content 800 and a small enough minimum thumb, the thumb is 200 *
// 200 / 800 = 50 long and has 150 of room. Offset 300 of range 600 then puts it 75 past the track
// start.
static BarGeom bar_geom(Context *ctx, float offset, float x, float y, float w, float h, float content, float view,
                        int horizontal) {
  const ThemeMetrics *m = controlMetrics(ctx);
  BarGeom g;
  memset(&g, 0, sizeof g);
  g.horizontal = horizontal;
  float t = m->scrollbar_width;
  float length = horizontal ? w : h;
  // Buttons appear only if a track longer than one button remains. With t = 12, a length of 40
  // leaves a track of 16, while a length of 30 gets no buttons.
  float arrow = m->scrollbar_buttons > 0.5f && 3 * t < length ? t : 0;
  if (horizontal) g.bar = Rect{x, y + h - t, w, t};
  else g.bar = Rect{x + w - t, y, t, h};
  g.trackStart = (horizontal ? g.bar.x : g.bar.y) + arrow;
  g.trackLen = fmaxf(0.0f, length - 2 * arrow);
  if (horizontal) {
    g.start = Rect{g.bar.x, g.bar.y, arrow, t};
    g.end = Rect{g.bar.x + w - arrow, g.bar.y, arrow, t};
    g.track = Rect{g.trackStart, g.bar.y, g.trackLen, t};
  } else {
    g.start = Rect{g.bar.x, g.bar.y, t, arrow};
    g.end = Rect{g.bar.x, g.bar.y + h - arrow, t, arrow};
    g.track = Rect{g.bar.x, g.trackStart, t, g.trackLen};
  }
  float range = content - view;
  g.thumbLen = fminf(g.trackLen, fmaxf(m->scrollbar_thumb_min, content > 0 ? view * view / content : g.trackLen));
  float room = g.trackLen - g.thumbLen;
  // A thumb that fills the track, or content without range, stays at the track start; the test
  // also avoids dividing by a zero range.
  g.thumbStart = g.trackStart + (range > 0 && room > 0 ? clampf(offset / range, 0, 1) * room : 0);
  return g;
}

// Whether a bar may take the pointer (no overlay, popup or modal scope above, nobody else active).
static int bar_free(Context *ctx, uint32_t id) {
  if (contextInputBlocked(ctx, id)) return 0;
  return ctx->activeId == 0 || ctx->activeId == id;
}

// Press, drag and paging of a bar over an offset; wheel handling is the caller's.
static float bar_interact(Context *ctx, uint32_t id, float *offset, int *dragging, float *grabDelta,
                          float *grabOffset, const BarGeom &g, float content, float view, int registerHit) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float range = content - view;
  *offset = clampf(*offset, 0, range);
  if (registerHit) {
    float grab = fmaxf(0.0f, m->scrollbar_grab);
    Rect hit = g.track;
    if (g.horizontal) {
      // Moving the origin and growing the size by the same amount extends the hit towards the
      // content while the outer edge stays in place.
      hit.y -= grab;
      hit.h += grab;
    } else {
      hit.x -= grab;
      hit.w += grab;
    }
    controlHitEx(ctx, id, &g.track, &hit, 0, 0);
  }
  if (ctx->measurePass) return *offset;
  int free = bar_free(ctx, id);
  // A popup or modal scope that opens during a drag ends it and gives up the pointer, so the thumb
  // does not resume following when the scope closes.
  if (!free && contextInputBlocked(ctx, id) && *dragging) {
    *dragging = 0;
    if (ctx->activeId == id) ctx->activeId = 0;
  }
  float p = g.horizontal ? ctx->pointerX : ctx->pointerY;
  const Rect &b = g.bar;
  if (free && registerHit && (ctx->pressed & 1) && point_in(ctx->pointerX, ctx->pointerY, b.x, b.y, b.w, b.h)) {
    // Taking activeId keeps other bars from reacting until the button is released, even when the
    // press only steps or pages.
    ctx->activeId = id;
    if (g.start.w > 0 && g.start.h > 0 && point_in(ctx->pointerX, ctx->pointerY, g.start.x, g.start.y, g.start.w, g.start.h)) {
      *offset -= m->scroll_step;
    } else if (g.end.w > 0 && g.end.h > 0 && point_in(ctx->pointerX, ctx->pointerY, g.end.x, g.end.y, g.end.w, g.end.h)) {
      *offset += m->scroll_step;
    } else if (p >= g.thumbStart && p < g.thumbStart + g.thumbLen) {
      *dragging = 1;
      *grabDelta = p - g.thumbStart;
      *grabOffset = *offset;
    } else {
      *offset += (p < g.thumbStart ? -0.8f : 0.8f) * view;
    }
  }
  // This also runs in the frame of the press. The stored grab distance makes the formula return
  // the current offset then, so the thumb does not jump under the pointer.
  if (*dragging) {
    if ((ctx->buttons & 1) && !(ctx->released & 1)) {
      float room = g.trackLen - g.thumbLen;
      // The inverse of bar_geom's thumb position: with range 600 and room 150, one pixel of
      // pointer travel scrolls four pixels of content.
      if (room > 0) *offset = range * ((p - *grabDelta - g.trackStart) / room);  // a full thumb cannot move
    } else {
      *dragging = 0;
      if (ctx->activeId == id) ctx->activeId = 0;
    }
  } else if (ctx->activeId == id && (ctx->released & 1)) {
    // Ends a press on a button or the track. It also frees the pointer after a touch drag, where
    // area_touch set activeId but dragging stayed 0.
    ctx->activeId = 0;
  }
  *offset = clampf(*offset, 0, range);
  return *offset;
}

float scrollbarInteract(Context *ctx, ScrollBarState *bar, float x, float y, float w, float h, float content,
                        float view, int horizontal, const Rect *wheelRect) {
  if (!ctx || !bar) return 0;
  // Written as a negation so that a NaN size also takes this path. Content that fits always resets
  // to the top or left.
  if (!(content > view)) {
    bar->offset = 0;
    bar->dragging = 0;
    return 0;
  }
  uint32_t id = contextIdFromPointer(bar);
  const ThemeMetrics *m = controlMetrics(ctx);
  BarGeom g = bar_geom(ctx, bar->offset, x, y, w, h, content, view, horizontal);
  float off = bar_interact(ctx, id, &bar->offset, &bar->dragging, &bar->grabDelta, &bar->grabOffset, g, content,
                           view, 1);
  if (ctx->measurePass) return off;
  // Without a caller's rectangle the wheel works over the given area plus one bar thickness below
  // it.
  Rect wr = wheelRect ? *wheelRect : Rect{x, y, w, h + m->scrollbar_width};
  int inWheel = point_in(ctx->pointerX, ctx->pointerY, wr.x, wr.y, wr.w, wr.h) && bar_free(ctx, id);
  if (inWheel || bar->dragging) {
    if (!horizontal && ctx->wheelY != 0) {
      bar->offset -= ctx->wheelY * m->scroll_step;
      // Used wheel movement is zeroed so that code running later in the frame does not scroll by
      // it again.
      ctx->wheelY = 0;
    } else if (horizontal && ctx->wheelX != 0) {
      bar->offset += ctx->wheelX * m->scroll_step;
      ctx->wheelX = 0;
    } else if (horizontal && (ctx->modifiers & MOD_SHIFT) && ctx->wheelY != 0) {
      bar->offset -= ctx->wheelY * m->scroll_step;
      ctx->wheelY = 0;
    }
  }
  // The wheel steps above can overshoot either end after bar_interact has already clamped.
  bar->offset = clampf(bar->offset, 0, content - view);
  return bar->offset;
}

// Draws nothing when the content fits, so callers need not check first. Geometry is computed again
// here so the thumb shows the offset after this frame's input.
void scrollbarDraw(Context *ctx, const ScrollBarState *bar, float x, float y, float w, float h, float content,
                   float view, int horizontal) {
  Renderer *r = controlRenderer(ctx);
  if (!r || !bar || !(content > view)) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  BarGeom g = bar_geom(ctx, bar->offset, x, y, w, h, content, view, horizontal);
  if (!controlSkin(ctx, "scrollbar_track", g.track.x, g.track.y, g.track.w, g.track.h, 0, 0)) {
    const Color *tc = controlColor(ctx, CC_SCROLL_TRACK);
    if (tc->a > 0.001f && g.track.w > 0 && g.track.h > 0) drawRect(r, g.track.x, g.track.y, g.track.w, g.track.h, tc);
  }
  float t = m->scrollbar_width;
  if (g.start.w > 0 && g.start.h > 0) {
    const Color *ac = controlColor(ctx, CC_SCROLL_THUMB);
    float along = 0.28f * t, across = 0.22f * t;
    float sx = g.start.x + g.start.w / 2, sy = g.start.y + g.start.h / 2;
    float ex = g.end.x + g.end.w / 2, ey = g.end.y + g.end.h / 2;
    if (horizontal) {
      drawTriangle(r, sx - along, sy, sx + along, sy - across, sx + along, sy + across, ac);
      drawTriangle(r, ex + along, ey, ex - along, ey - across, ex - along, ey + across, ac);
    } else {
      drawTriangle(r, sx, sy - along, sx - across, sy + along, sx + across, sy + along, ac);
      drawTriangle(r, ex, ey + along, ex - across, ey - along, ex + across, ey - along, ac);
    }
  }
  Rect th = horizontal ? Rect{g.thumbStart, g.bar.y, g.thumbLen, t} : Rect{g.bar.x, g.thumbStart, t, g.thumbLen};
  int over = point_in(ctx->pointerX, ctx->pointerY, th.x, th.y, th.w, th.h);
  // Dragging is tested before hovering because the pointer may leave the thumb sideways while the
  // drag continues.
  int state = bar->dragging ? 4 : over ? 2 : 0;
  if (!controlSkin(ctx, "scrollbar_thumb", th.x, th.y, th.w, th.h, state, 0))
    drawRoundRect(r, th.x, th.y, th.w, th.h, t / 2,
                  controlColor(ctx, bar->dragging ? CC_SCROLL_ACTIVE : over ? CC_SCROLL_HOVER : CC_SCROLL_THUMB));
}

// ---- Scroll areas -----------------------------------------------------------------------------

static const uint64_t kSampleFreshNs = 40000000ull;   // newest sample at most 40 ms old
static const uint64_t kSampleWindowNs = 100000000ull;  // samples within 100 ms of the newest
static const float kVelocityMax = 8000, kFlingMin = 50;
static const float kFlingBase = 778.35f, kFlingExp = 1.7362677f, kFlingTime = 1.3582017f;
static const uint64_t kEdgeGlowNs = 250000000ull;

// Drops the gesture and any fling but keeps the offset, so the content stops where it is.
static void touch_stop(ScrollArea *a) {
  a->touchPressed = a->touchDragging = a->touchAxis = 0;
  a->flinging = 0;
  a->flingVelocity = 0;
}

// Writes to a ring of SCROLL_SAMPLES entries, overwriting the oldest. An unchanged offset is not
// stored, so while a finger rests the newest sample grows old, and scrollAreaVelocity then reports
// 0 instead of the speed before the pause.
static void touch_sample(ScrollArea *a, uint64_t now) {
  if (a->sampleCount > 0) {
    int newest = (a->sampleNext + SCROLL_SAMPLES - 1) % SCROLL_SAMPLES;
    if (a->sampleOffsets[newest] == a->offset) return;
  }
  a->sampleTimes[a->sampleNext] = now;
  a->sampleOffsets[a->sampleNext] = a->offset;
  a->sampleNext = (a->sampleNext + 1) % SCROLL_SAMPLES;
  if (a->sampleCount < SCROLL_SAMPLES) a->sampleCount++;
}

// Speed in pixels per second at the newest sample, positive when the offset grows. Two samples 10
// ms apart at offsets 100 and 110 give 1000. Fewer than two usable samples, or a newest one over
// 40 ms old, give 0.
float scrollAreaVelocity(const ScrollArea *a, uint64_t now) {
  if (!a || a->sampleCount < 2) return 0;
  int newest = (a->sampleNext + SCROLL_SAMPLES - 1) % SCROLL_SAMPLES;
  uint64_t tn = a->sampleTimes[newest];
  if (now > tn && now - tn > kSampleFreshNs) return 0;
  double t[SCROLL_SAMPLES], y[SCROLL_SAMPLES];
  int n = 0;
  uint64_t prev = tn;
  for (int k = 0; k < a->sampleCount; k++) {
    int i = (newest - k + SCROLL_SAMPLES) % SCROLL_SAMPLES;
    uint64_t ti = a->sampleTimes[i];
    // Walks from newest to oldest and stops at the first pause, so movement before a pause does
    // not count. The ti > tn test comes first because the unsigned subtraction after it would
    // wrap.
    if (ti > tn || tn - ti > kSampleWindowNs || prev - ti > kSampleFreshNs) break;
    // Times are relative to the newest sample, so it sits at t = 0 and the fitted curve's slope
    // there is simply c1.
    t[n] = -(double)(tn - ti) / 1e9;
    y[n] = a->sampleOffsets[i];
    n++;
    prev = ti;
  }
  if (n < 2) return 0;
  double v = 0;
  double dt = t[0] - t[n - 1];
  if (n == 2) {
    v = dt != 0 ? (y[0] - y[1]) / dt : 0;
  } else {
    // Least squares y = c0 + c1 t + c2 t^2: the normal equations, solved by Cramer's rule.
    double s[5] = {0, 0, 0, 0, 0}, b[3] = {0, 0, 0};
    for (int i = 0; i < n; i++) {
      double p = 1;
      for (int k = 0; k < 5; k++) {
        s[k] += p;
        if (k < 3) b[k] += p * y[i];
        p *= t[i];
      }
    }
    double det = s[0] * (s[2] * s[4] - s[3] * s[3]) - s[1] * (s[1] * s[4] - s[3] * s[2]) +
                 s[2] * (s[1] * s[3] - s[2] * s[2]);
    // For three samples the determinant is the squared product of their time differences: about
    // 1e-12 at 8 ms spacing, but 6e-20 at 0.5 ms. Below the limit the fit is too ill-conditioned,
    // and the slope between the oldest and newest sample is used.
    if (fabs(det) < 1e-18) {
      v = dt != 0 ? (y[0] - y[n - 1]) / dt : 0;  // equal time stamps give no slope
    } else {
      double d1 = s[0] * (b[1] * s[4] - s[3] * b[2]) - b[0] * (s[1] * s[4] - s[3] * s[2]) +
                  s[2] * (s[1] * b[2] - b[1] * s[2]);
      v = d1 / det;
    }
  }
  // Must come before the clamp, which would let NaN through.
  if (!isfinite(v)) v = 0;
  return clampf((float)v, -kVelocityMax, kVelocityMax);
}

// Returns the distance covered in dt seconds at the speed before the decay, then slows the speed.
// With 1000 px/s and dt 0.016 it returns 16 and leaves about 956.
float scrollVelocityDecay(float *velocity, float dt) {
  if (!velocity) return 0;
  float d = dt * *velocity;
  *velocity *= expf(-2.8f * dt);
  return d;
}

static int area_blocked(Context *ctx, uint32_t id) {
  if (ctx->measurePass) return 1;
  return contextInputBlocked(ctx, id);
}

// Fixes the whole fling at release: distance, duration and curve power; area_fling_step then only
// evaluates it. At 1000 px/s the distance is about 194 px and the duration about 0.56 s. Speeds
// below kFlingMin start nothing.
static void area_fling_start(ScrollArea *a, float v, uint64_t now) {
  if (fabsf(v) < kFlingMin) {
    a->flingVelocity = 0;
    return;
  }
  float L = logf(0.35f * fabsf(v) / kFlingBase);
  float dist = kFlingBase * expf(kFlingExp * L);
  float dur = expf(L / kFlingTime);
  if (!(dist > 0) || !(dur > 0)) return;
  a->flingDistance = v < 0 ? -dist : dist;
  a->flingDuration = dur;
  // The curve 1 - (1 - t)^p starts with slope p, so this power makes the fling begin at exactly
  // the finger's speed. In the 1000 px/s example it is about 2.86.
  a->flingPower = fabsf(v) * dur / dist;
  a->flingStartOffset = a->offset;
  a->flingStartTime = now;
  a->flingVelocity = v;
  a->flinging = 1;
}

// Called with a position outside the range; its sign tells the top edge from the bottom one. Each
// call restarts the glow that area_glow fades.
static void area_edge(ScrollArea *a, float v, uint64_t now) {
  a->edgeDirection = v < 0 ? -1 : 1;
  a->edgeTime = now;
}

// Touch press, direction decision, drag, samples, release and fling.
static void area_touch(Context *ctx, ScrollArea *a, uint32_t id, const ScrollAreaFrame *f, float range, uint64_t now) {
  const ThemeMetrics *m = controlMetrics(ctx);
  if (ctx->longPressFired) {
    // Once a long press has fired, the same touch can no longer turn into a scroll.
    a->touchPressed = a->touchDragging = a->touchAxis = 0;
    return;
  }
  if ((ctx->pressed & 1) && point_in(ctx->pointerX, ctx->pointerY, f->x, f->y, f->viewWidth, f->viewHeight)) {
    a->touchPressed = 1;
    a->touchDragging = 0;
    a->touchAxis = 0;
    a->touchStartOffset = a->offset;
    // Touching the view stops a running fling, and clearing the samples keeps the previous
    // gesture's speed out of this one.
    a->flingVelocity = 0;
    a->flinging = 0;
    a->sampleCount = a->sampleNext = 0;
  }
  if (!a->touchPressed) return;
  // The release frame is handled too, so the finger's last movement still counts in the offset and
  // the samples.
  if ((ctx->buttons & 1) || (ctx->released & 1)) {
    float dx = ctx->pointerX - (float)ctx->pressX, dy = ctx->pointerY - (float)ctx->pressY;
    if (!a->touchDragging && a->touchAxis == 0 && (fabsf(dy) > m->touch_slop || fabsf(dx) > m->touch_slop)) {
      // The direction is decided once per press, with ties going to vertical. With a slop of 8,
      // moving 9 across and 5 down picks axis 2, and this area then ignores the rest of that
      // press.
      a->touchAxis = fabsf(dy) >= fabsf(dx) ? 1 : 2;
      if (a->touchAxis == 1) {
        a->touchDragging = 1;
        a->lastMoveTime = now;
        ctx->activeId = id;
      }
    }
    if (a->touchDragging) {
      ctx->hoveredId = id;
      // Measured from the press, not from the last frame, so a finger that went 30 px past the end
      // must come back 30 px before the content moves.
      float v = a->touchStartOffset - dy;
      float before = a->offset;
      a->offset = clampf(v, 0, range);
      if (v < 0 || v > range) area_edge(a, v, now);
      if (a->offset != before) a->lastMoveTime = now;
    }
    touch_sample(a, now);
  }
  // Must run after the final sample and before the next line clears touchDragging.
  if (a->touchDragging && !(ctx->buttons & 1)) area_fling_start(a, scrollAreaVelocity(a, now), now);
  if (!(ctx->buttons & 1)) a->touchPressed = a->touchDragging = a->touchAxis = 0;
}

static void area_fling_step(Context *ctx, ScrollArea *a, float range, uint64_t now) {
  if (!a->flinging) return;
  float t = a->flingDuration > 0 ? (float)((double)(now - a->flingStartTime) / 1e9) / a->flingDuration : 1;
  // The position depends only on elapsed time, so the frame rate does not change the path. With a
  // power of 2.86, half the duration covers about 86% of the distance.
  float f = t >= 1 ? 1 : 1 - powf(1 - t, a->flingPower);
  float p = a->flingStartOffset + f * a->flingDistance;
  a->offset = clampf(p, 0, range);
  if (p < 0 || p > range) {
    area_edge(a, p, now);
    a->flinging = 0;
    a->flingVelocity = 0;
  } else if (t >= 1) {
    a->flinging = 0;
    a->flingVelocity = 0;
  } else {
    // The fling needs further frames even when no input arrives.
    ctx->redrawRequested = 1;
  }
}

static void area_keys(Context *ctx, ScrollArea *a, uint32_t id, float view, float range) {
  const ThemeMetrics *m = controlMetrics(ctx);
  if (ctx->focusId != 0 || ctx->popupOwner != 0 || (ctx->modifiers & (MOD_CTRL | MOD_ALT))) return;
  // Last frame's owner is tested because an area nested in this one begins later and can still
  // overwrite scrollWheelOwner.
  if (!(ctx->scrollWheelOwnerPrev == id || (ctx->scrollWheelOwnerPrev == 0 && a->keyboardDefault))) return;
  float o = a->offset;
  // A page step keeps an eighth of the view for context: a view of 400 moves by 350. The deltas
  // add up, so opposite keys held together cancel out.
  struct KeyStep {
    int key;
    float delta;
  } const steps[] = {{KEY_PAGE_DOWN, 0.875f * view}, {KEY_PAGE_UP, -0.875f * view},
                     {KEY_DOWN, m->scroll_step / 3}, {KEY_UP, -m->scroll_step / 3}};
  for (const KeyStep &s : steps)
    if (contextKeyPressed(ctx, s.key)) {
      contextKeyConsume(ctx, s.key);
      o += s.delta;
    }
  if (contextKeyPressed(ctx, KEY_HOME)) {
    contextKeyConsume(ctx, KEY_HOME);
    o = 0;
  }
  if (contextKeyPressed(ctx, KEY_END)) {
    contextKeyConsume(ctx, KEY_END);
    o = range;
  }
  if (o != a->offset) {
    a->offset = clampf(o, 0, range);
    a->flinging = 0;
    a->flingVelocity = 0;
    ctx->redrawRequested = 1;
  }
}

// Each call with non-null arguments needs a matching endScrollArea with the same frame, which
// carries the saved layout, id and outer scroll state. With a null ctx or area nothing is pushed,
// and endScrollArea returns early for the same nulls.
void beginScrollAreaEx(ScrollAreaFrame *f, Context *ctx, const char *name, ScrollArea *a, float width, float height,
                       float paddingX, float paddingY, int reserveBar) {
  if (!f) return;
  memset(f, 0, sizeof *f);
  if (!ctx || !a) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  uint32_t id = contextMakeId(ctx, name);
  contextPushId(ctx, id);
  f->outer = layoutSave(ctx);
  f->savedScrollId = ctx->scrollAreaId;
  f->savedScrollOffset = ctx->scrollAreaOffset;
  float viewH = fmaxf(1.0f, height - 2 * paddingY);
  float viewW;
  if (reserveBar) {
    paddingX = 0;
    // Room for the bar is taken only while the last measured content overflows: width 300 and a
    // bar of 12 leave 288. In the other branch the bar lies over the content's right edge.
    viewW = a->contentHeight > viewH ? width - m->scrollbar_width : width;
  } else {
    viewW = width - 2 * paddingX;
  }
  viewW = fmaxf(1.0f, viewW);
  float x0 = ctx->cursorX, y0 = ctx->cursorY;
  float cx = x0 + paddingX, cy = y0 + paddingY;
  f->barTop = y0 + paddingY;
  f->barHeight = fmaxf(1.0f, height - 2 * paddingY);
  float range = fmaxf(0.0f, a->contentHeight - viewH);
  f->x = cx;
  f->y = cy;
  f->viewWidth = viewW;
  f->viewHeight = viewH;
  f->outerWidth = width - 2 * paddingX;
  f->outerHeight = height;
  f->padding = paddingY;
  f->id = id;
  uint64_t now = contextClockNs();
  if (!(a->contentHeight > viewH)) {
    a->offset = 0;  // content that fits shows from the top, with no bar to bring it back
    touch_stop(a);
  } else if (ctx->measurePass) {
    // A measure pass must not consume input, so the offset is only brought into range.
    a->offset = clampf(a->offset, 0, range);
  } else {
    int blocked = area_blocked(ctx, id);
    if (blocked) {
      touch_stop(a);
      a->dragging = 0;
      if (ctx->activeId == id) ctx->activeId = 0;
    }
    BarGeom g = bar_geom(ctx, a->offset, cx, f->barTop, f->outerWidth + (reserveBar ? 0 : 0), f->barHeight,
                         a->contentHeight, viewH, 0);
    contextSetHitLabel(ctx, name);
    // Called for touch and blocked input as well, with hit registration off, because it also ends
    // drags and frees activeId.
    bar_interact(ctx, id, &a->offset, &a->dragging, &a->grabDelta, &a->grabOffset, g, a->contentHeight, viewH,
                 ctx->pointerKind != POINTER_TOUCH && !blocked);
    // Clears the label in case no hit used it, so that it does not stick to the next control.
    ctx->nextHitLabel[0] = 0;
    if (!blocked && ctx->pointerKind == POINTER_TOUCH) area_touch(ctx, a, id, f, range, now);
    // Runs for every pointer kind, so a fling goes on if the mouse takes over after the finger
    // lifts.
    area_fling_step(ctx, a, range, now);
    int inView = point_in(ctx->pointerX, ctx->pointerY, cx, cy, viewW, viewH);
    if ((inView && !blocked) || a->dragging) {
      if (ctx->wheelY != 0) {
        float scale = a->wheelScale > 0 ? a->wheelScale : 1;
        a->offset = clampf(a->offset - ctx->wheelY * m->scroll_step * scale, 0, range);
        ctx->wheelY = 0;
        a->flinging = 0;
      }
      // Nested areas begin after their parent and overwrite this, so the innermost area under the
      // pointer gets the scrolling keys.
      if (ctx->pointerKind != POINTER_TOUCH && inView) ctx->scrollWheelOwner = id;
    }
    if (!blocked && ctx->pointerKind != POINTER_TOUCH) area_keys(ctx, a, id, viewH, range);
    a->offset = clampf(a->offset, 0, range);
  }
  if (ctx->renderer) rendererClipPush(ctx->renderer, cx, cy, viewW, viewH);
  ctx->scrollAreaId = id;
  ctx->scrollAreaOffset = a->offset;
  ctx->cursorX = cx;
  // With the view at y 100 and offset 40 the first row is laid out at 60 and clipped. The origin
  // moves along with the cursor, so the measured content height does not depend on the offset.
  ctx->cursorY = cy - a->offset;
  ctx->originX = cx;
  ctx->originY = ctx->cursorY;
  ctx->extentX = cx;
  ctx->extentY = ctx->cursorY;
  containerBeginColumn(ctx);
  if (ctx->containerDepth > 0) ctx->extentX = ctx->originX + viewW;
}

void beginScrollArea(ScrollAreaFrame *frame, Context *ctx, const char *name, ScrollArea *area, float width,
                     float height) {
  beginScrollAreaEx(frame, ctx, name, area, width, height, 0, 0, 1);
}

void beginScrollAreaPadded(ScrollAreaFrame *frame, Context *ctx, const char *name, ScrollArea *area, float width,
                           float height, const float *padding) {
  float px = padding ? padding[0] : 0, py = padding ? padding[1] : 0;
  beginScrollAreaEx(frame, ctx, name, area, width, height, px, py, 0);
}

// Paints eight 4 px strips inward from the edge that was hit, each fainter than the one before,
// fading over 250 ms. Halfway through, the outermost strip has 0.5 * 0.35 = 0.175 of the colour's
// alpha.
static void area_glow(Context *ctx, ScrollArea *a, const ScrollAreaFrame *f) {
  if (a->edgeDirection == 0) return;
  uint64_t now = contextClockNs();
  if (a->edgeTime == 0 || ctx->pointerKind != POINTER_TOUCH || now - a->edgeTime >= kEdgeGlowNs) {
    a->edgeDirection = 0;
    return;
  }
  ctx->redrawRequested = 1;
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  float mfrac = (float)((double)(now - a->edgeTime) / (double)kEdgeGlowNs);
  Color c = *controlColor(ctx, CC_TEXTBOX_CURSOR);
  float base = c.a;
  for (int i = 0; i < 8; i++) {
    c.a = base * (1 - mfrac) * 0.35f * (1 - 0.125f * (float)i);
    float y = a->edgeDirection < 0 ? f->y + 4.0f * (float)i : f->y + f->viewHeight - 4.0f * (float)(i + 1);
    drawRect(r, f->x, y, f->viewWidth, 4, &c);
  }
}

void endScrollArea(Context *ctx, ScrollArea *a, const ScrollAreaFrame *f) {
  if (!ctx || !a || !f) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  // Read before the container is popped and the outer layout restored, since both extents belong
  // to the area's own content.
  float contentW = ctx->extentX - ctx->originX, contentH = ctx->extentY - ctx->originY;
  containerPop(ctx);
  if (ctx->renderer) rendererClipPop(ctx->renderer);
  if (!a->widthWarned && contentW > f->viewWidth + 0.5f) {
    // Warns once per area, so a lasting overflow does not fill the log every frame.
    a->widthWarned = 1;
    KVT_LOG(LOG_WARN, kSrc, "endScrollArea: content %.1f px wide exceeds the area's %.1f px; the overflow is clipped",
            contentW, f->viewWidth);
  }
  if (!ctx->measurePass) {
    a->contentHeight = contentH + f->padding;
    if (ctx->insetFrames > 0 && ctx->caretScrollArea == f->id && ctx->textInputOwner != 0) {
      const Rect &b = ctx->caretRect;
      // Keeps the caret a padding's distance inside the view. With the view bottom at 500, padding
      // 8 and the caret bottom at 520, the offset grows by 28. The rows are already placed, so the
      // move shows in the next frame.
      if (b.y + b.h > f->y + f->viewHeight - m->padding[1]) a->offset += b.y + b.h - (f->y + f->viewHeight - m->padding[1]);
      else if (b.y < f->y + m->padding[1]) a->offset -= f->y + m->padding[1] - b.y;
    }
  }
  if (!ctx->measurePass && ctx->navFocusArea == f->id) {  // a control focused by keys comes into view
    const Rect &b = ctx->navFocusRect;
    if (b.y + b.h > f->y + f->viewHeight) a->offset += b.y + b.h - (f->y + f->viewHeight);
    else if (b.y < f->y) a->offset -= f->y - b.y;
    // Cleared so the focused control is brought into view once and does not pull the area back
    // when the user scrolls away.
    ctx->navFocusArea = 0;
    ctx->redrawRequested = 1;
  }
  // Checked again because the content height is new and the caret and focus steps above do not
  // clamp.
  float range = a->contentHeight - f->viewHeight;
  if (range <= 0) a->offset = 0;  // the content shrank to fit the view
  else if (a->offset > range) a->offset = range;
  if (a->offset < 0) a->offset = 0;
  if (!ctx->measurePass) area_glow(ctx, a, f);
  // The grab fields can be zero because scrollbarDraw reads only the offset and the drag flag. The
  // clip is already popped, so a bar beside the view is not cut off.
  ScrollBarState bar{a->offset, a->dragging, 0, 0};
  scrollbarDraw(ctx, &bar, f->x, f->barTop, f->outerWidth, f->barHeight, a->contentHeight, f->viewHeight, 0);
  layoutRestore(ctx, &f->outer);
  ctx->scrollAreaId = f->savedScrollId;
  ctx->scrollAreaOffset = f->savedScrollOffset;
  // Adds the side padding back so the outer layout moves on by the full width: 300 with padding 10
  // gives 280 + 20. It has to follow layoutRestore to act on the outer cursor.
  contextAdvance(ctx, f->outerWidth + 2 * (f->x - f->outer.cursorX), f->outerHeight, 0);
  contextPopId(ctx);
  // The area counts as hovered only if no control inside it has claimed the pointer.
  if (ctx->hoveredId == 0 && point_in(ctx->pointerX, ctx->pointerY, f->x, f->y, f->outerWidth, f->viewHeight) &&
      !ctx->measurePass)
    ctx->hoveredId = f->id;
}

// ---- Splitter ---------------------------------------------------------------------------------

float splitter(Context *ctx, uint32_t id, float x, float y, float height, float value, float direction, float min,
               float max) {
  if (!ctx) return value;
  const ThemeMetrics *m = controlMetrics(ctx);
  if (max < min) {
    float t = min;
    min = max;
    max = t;
  }
  // The grab width is at least the drawn width, so a thin line can still be caught, and both are
  // centred on x.
  float dw = m->splitter_width, hw = fmaxf(m->dock_splitter_grab, m->splitter_width);
  Rect drawn{x - dw / 2, y, dw, height}, hit{x - hw / 2, y, hw, height};
  contextSetHitLabel(ctx, "splitter");
  controlHitEx(ctx, id, &drawn, &hit, 0, 0);
  int dragging = ctx->activeId == id && !ctx->measurePass;
  float result = value;
  if (dragging) {
    // A positive direction measures from the window's left edge, otherwise from the right: pointer
    // 700 in a window 1000 wide gives 300.
    float t = direction > 0 ? ctx->pointerX : contextLogicalWidth(ctx) - ctx->pointerX;
    ctx->redrawRequested = 1;
    // Dragging was stored beforehand, so the release frame still returns the final position, while
    // the colour chosen below already leaves the drag state.
    if ((ctx->released & 1) || !(ctx->buttons & 1)) ctx->activeId = 0;
    result = clampf(t, min, max);
  }
  int hovered = ctx->hoveredId == id;
  if (dragging || hovered) contextSetCursorNormal(ctx, CURSOR_RESIZE_EW);
  Renderer *r = controlRenderer(ctx);
  if (r && drawn.w > 0 && drawn.h > 0)
    drawRect(r, drawn.x, drawn.y, drawn.w, drawn.h,
             controlColor(ctx, dragging && ctx->activeId == id ? CC_SPLITTER_DRAG : hovered ? CC_SPLITTER_HOVER : CC_SPLITTER_BG));
  return result;
}
