// Vector primitives on the renderer's shape stream.
#include "gpu/shapes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "gpu/renderer.h"
#include "gpu/shade.h"

// Turns circles, arcs, lines, polygons, gradients and rounded boxes into triangles on the
// renderer's shape stream. The draw functions reject bad input before reserving, because quadSix
// and reserve advance the stream counts at once and leave the slots for the caller to fill. Curves
// get a chord count from shapeSegments and mostly take their unit vectors from directions, whose
// cache is the state kept between calls. Plain rectangles go to drawRectEx. Gradients and
// drawShape put their parameters into the vertices, and the shading stage evaluates them per
// pixel.
static const float kPi = 3.14159265358979323846f;
static const float kTwoPi = 6.28318530717958647692f;

// One NaN or infinity would spread to every position computed from it, so callers test their
// inputs together before any vertex is reserved.
static int finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!isfinite(v)) return 0;
  return 1;
}

static int canDraw(const Renderer *r) { return r && !r->suppressed && !r->emptyClip; }

// A NaN scale fails the comparison and also reads as 1.
static float frameScale(const Renderer *r) { return r->scale >= 0.01f ? r->scale : 1.0f; }

// Picks the widest step whose chord stays within the tolerance. Radius 10 at scale 1 over a full
// turn: acos(0.975) is about 0.224, the step about 0.448, and 6.283 / 0.448 is about 14.02, which
// rounds up to 15 chords.
int shapeSegments(float radius, float angle, float scale) {
  if (!(scale >= 0.01f)) scale = 1.0f;
  double rs = fabs((double)radius) * (double)scale;
  // Returns before the division, so a radius of 0 never divides and the acos argument stays within
  // its domain. The angle plays no part here.
  if (!(rs > 0.25)) return 3;
  // A chord spanning twice the angle h strays rs * (1 - cos h) from its arc; setting that to 0.25
  // and solving for h gives this step.
  double step = 2.0 * acos(1.0 - 0.25 / rs);
  double n = ceil((double)angle / step);
  // Catches a zero angle and a NaN quotient, so callers can always divide by the result.
  if (!(n >= 1.0)) return 1;
  // The cap matches the 129 entries of Directions. It also catches the infinite quotient of a huge
  // radius, whose step rounds to 0, before the cast to int.
  if (n > 128.0) return 128;
  return (int)n;
}

// A null colour leaves colA untouched; in a slot from quadSix that means transparent black.
static inline void put(ShapeVertex &v, float x, float y, const Color *c) {
  v.x = x;
  v.y = y;
  if (c) {
    v.colA[0] = c->r;
    v.colA[1] = c->g;
    v.colA[2] = c->b;
    v.colA[3] = c->a;
  }
}

// Six zeroed vertices in a span of the given blend, flushing first when the stream is nearly
// full; the counts are already advanced. Null when the span list cannot grow.
static ShapeVertex *quadSix(Renderer *r, int blend) {
  // The flush has to come before rendererSpan, which is given shapeCount as the start of the
  // span's vertices.
  if (r->shapeCount > RENDERER_SHAPE_MAX - 6) rendererFlush(r);
  RenderSpan *s = rendererSpan(r, 0, 0, blend, r->shapeCount, 0);
  if (!s) return nullptr;
  ShapeVertex *v = r->shapes + r->shapeCount;
  // Callers rely on the zeros: lineBody and drawQuadColors never write colB, params or mode, and
  // the software rasteriser treats a mode below 0.5 as a plain fill.
  memset(v, 0, sizeof(ShapeVertex) * 6);
  s->vertexCount += 6;
  r->shapeCount += 6;
  r->primitiveCount++;
  return v;
}

// Reserves count vertices and commits them; the caller fills them.
static ShapeVertex *reserve(Renderer *r, int count, int primitives) {
  // On failure the counts stay as they were. On success they move before the vertices are written,
  // so the caller must fill every slot it asked for.
  ShapeVertex *v = shapeReserveBlended(r, count, r->blend);
  if (!v) return nullptr;
  r->shapeCount += count;
  r->primitiveCount += primitives;
  return v;
}

static inline float px(float cx, float q, float t) { return cx + q * cosf(t); }
static inline float py(float cy, float q, float t) { return cy + q * sinf(t); }

// Unit directions at a0 + sweep / n * i for i = 0..n, each angle evaluated once.
struct Directions {
  // 128 segments have 129 end points, counting both ends.
  float c[129], s[129];
  void fill(float a0, float sweep, int n) {
    for (int i = 0; i <= n; i++) {
      // Each angle is computed from i rather than by adding a step repeatedly, so rounding does
      // not build up along the curve.
      float t = a0 + sweep / (float)n * (float)i;
      c[i] = cosf(t);
      s[i] = sinf(t);
    }
  }
};

// Full turns from 0 and the four quarter turns of rounded corners repeat with the same segment
// counts all the time; their directions are kept once computed (UI thread only).
static const Directions &directions(float a0, float sweep, int n, Directions &scratch) {
  // Rows 0 to 3 hold the quarter turns by start angle and row 4 the full turn; the second index is
  // the segment count. Tables are made on first use and never freed, so a returned reference to
  // one stays valid.
  static Directions *cache[5][129];
  int key = -1;
  // Exact comparison works because callers build their angles from the same constant expressions.
  // An angle that differs by one rounding step merely misses the cache and is computed into
  // scratch.
  if (sweep == kTwoPi && a0 == 0.0f)
    key = 4;
  else if (sweep == kPi / 2.0f) {
    if (a0 == 0.0f) key = 0;
    else if (a0 == kPi / 2.0f) key = 1;
    else if (a0 == kPi) key = 2;
    else if (a0 == 3.0f * kPi / 2.0f) key = 3;
  }
  // The range test protects both the cache index and the promise of a filled table. On this path
  // the result refers to scratch, which must outlive its use.
  if (key < 0 || n < 1 || n > 128) {
    scratch.fill(a0, sweep, n);
    return scratch;
  }
  Directions *&d = cache[key][n];
  if (!d) {
    Directions *made = (Directions *)malloc(sizeof(Directions));
    // Without memory the drawing still goes ahead from scratch, and the next call tries to
    // allocate again.
    if (!made) {
      scratch.fill(a0, sweep, n);
      return scratch;
    }
    made->fill(a0, sweep, n);
    d = made;
  }
  return *d;
}

// n quads between radii ri and ro (inner t0, outer t0, outer t1, inner t0, outer t1, inner t1).
static void bandQuads(ShapeVertex *v, const Directions &d, int n, float cx, float cy, float ri, float ro,
                      const Color *c) {
  // Neighbouring quads read the same direction entry for their common edge, so its end points are
  // identical and no gap opens between them. With ri at 0 the second triangle of each quad has no
  // area.
  for (int i = 0; i < n; i++) {
    ShapeVertex *o = v + i * 6;
    put(o[0], cx + ri * d.c[i], cy + ri * d.s[i], c);
    put(o[1], cx + ro * d.c[i], cy + ro * d.s[i], c);
    put(o[2], cx + ro * d.c[i + 1], cy + ro * d.s[i + 1], c);
    put(o[3], cx + ri * d.c[i], cy + ri * d.s[i], c);
    put(o[4], cx + ro * d.c[i + 1], cy + ro * d.s[i + 1], c);
    put(o[5], cx + ri * d.c[i + 1], cy + ri * d.s[i + 1], c);
  }
}

void drawArc(Renderer *r, float cx, float cy, float inner, float outer, float start, float sweep,
             const Color *c) {
  if (!canDraw(r) || !finite({cx, cy, inner, outer, start, sweep})) return;
  if (inner < 0.0f) inner = 0.0f;
  if (outer < 0.0f) outer = 0.0f;
  if (inner >= outer || outer <= 0.0f) return;
  // More than a full turn would cover the same pixels twice, which shows with a translucent
  // colour.
  float a = fminf(kTwoPi, fabsf(sweep));
  // A negative sweep becomes a positive one from its far end: start pi with sweep -pi/2 is drawn
  // from pi/2 over pi/2.
  if (sweep < 0.0f) start += sweep;
  int n = shapeSegments(outer, a, frameScale(r));
  ShapeVertex *v = reserve(r, 6 * n, n);
  if (!v) return;
  Directions scratch;
  bandQuads(v, directions(start, a, n, scratch), n, cx, cy, inner, outer, c);
}

// Fan of n triangles around (cx, cy) from angle a0 over sweep.
static void fan(Renderer *r, float cx, float cy, float radius, float a0, float sweep, int n, int primitives,
                const Color *c) {
  ShapeVertex *v = reserve(r, 3 * n, primitives);
  if (!v) return;
  Directions scratch;
  const Directions &d = directions(a0, sweep, n, scratch);
  for (int i = 0; i < n; i++) {
    put(v[i * 3], cx, cy, c);
    put(v[i * 3 + 1], cx + radius * d.c[i], cy + radius * d.s[i], c);
    put(v[i * 3 + 2], cx + radius * d.c[i + 1], cy + radius * d.s[i + 1], c);
  }
}

void drawCircle(Renderer *r, float cx, float cy, float radius, const Color *c) {
  if (!canDraw(r) || !finite({cx, cy, radius}) || !(radius > 0.0f)) return;
  int n = shapeSegments(radius, kTwoPi, frameScale(r));
  // Primitives are counted per pair of triangles here, in line with quadSix counting its two
  // triangles as one.
  fan(r, cx, cy, radius, 0.0f, kTwoPi, n, n / 2, c);
}

void drawCircleOutline(Renderer *r, float cx, float cy, float radius, float thickness, const Color *c) {
  if (!canDraw(r) || !finite({cx, cy, radius, thickness}) || !(radius > 0.0f)) return;
  if (!(thickness > 0.0f)) thickness = 1.0f;
  // A thickness above the radius makes the inner radius negative; drawArc raises it to 0 and the
  // outline becomes a full disc.
  drawArc(r, cx, cy, radius - thickness, radius, 0.0f, kTwoPi, c);
}

void drawRing(Renderer *r, float cx, float cy, float inner, float outer, const Color *c) {
  drawArc(r, cx, cy, inner, outer, 0.0f, kTwoPi, c);
}

void drawRadialGradient(Renderer *r, float cx, float cy, float inner, float outer, const Color *ca,
                        const Color *cb) {
  if (!canDraw(r) || !finite({cx, cy, inner, outer})) return;
  if (inner < 0.0f) inner = 0.0f;
  if (outer < 0.0f) outer = 0.0f;
  if (inner >= outer || outer <= 0.0f) return;
  int n = shapeSegments(outer, kTwoPi, frameScale(r));
  // With no hole the inner points all coincide at the centre, so one triangle per segment is
  // enough instead of two.
  int count = inner == 0.0f ? 3 * n : 6 * n;
  ShapeVertex *v = reserve(r, count, inner == 0.0f ? n / 2 : n);
  if (!v) return;
  for (int i = 0; i < n; i++) {
    // The end angle of one segment uses the same expression as the start of the next, so shared
    // edges coincide.
    float t0 = kTwoPi / (float)n * (float)i, t1 = kTwoPi / (float)n * (float)(i + 1);
    if (inner == 0.0f) {
      put(v[i * 3], cx, cy, ca);
      put(v[i * 3 + 1], px(cx, outer, t0), py(cy, outer, t0), ca);
      put(v[i * 3 + 2], px(cx, outer, t1), py(cy, outer, t1), ca);
    } else {
      ShapeVertex *o = v + i * 6;
      put(o[0], px(cx, inner, t0), py(cy, inner, t0), ca);
      put(o[1], px(cx, outer, t0), py(cy, outer, t0), ca);
      put(o[2], px(cx, outer, t1), py(cy, outer, t1), ca);
      put(o[3], px(cx, inner, t0), py(cy, inner, t0), ca);
      put(o[4], px(cx, outer, t1), py(cy, outer, t1), ca);
      put(o[5], px(cx, inner, t1), py(cy, inner, t1), ca);
    }
  }
  for (int i = 0; i < count; i++) {
    if (cb) {
      v[i].colB[0] = cb->r;
      v[i].colB[1] = cb->g;
      v[i].colB[2] = cb->b;
      v[i].colB[3] = cb->a;
    }
    // Every vertex carries the same values, so the blend is worked out per pixel from the distance
    // to the centre rather than from the corner colours. With inner 10 and outer 30, a pixel at
    // distance 20 gets an even mix.
    v[i].params[0] = cx;
    v[i].params[1] = cy;
    v[i].params[2] = inner;
    v[i].params[3] = outer;
    v[i].mode = (float)SHADE_RADIAL;
  }
}

static void rectSix(ShapeVertex *v, float x, float y, float w, float h) {
  const float xs[6] = {x, x + w, x + w, x, x + w, x};
  const float ys[6] = {y, y, y + h, y, y + h, y + h};
  for (int i = 0; i < 6; i++) {
    v[i].x = xs[i];
    v[i].y = ys[i];
  }
}

void drawLinearGradient(Renderer *r, float x, float y, float w, float h, const Color *ca, const Color *cb,
                        float x1, float y1, float x2, float y2) {
  if (!canDraw(r) || !finite({x, y, w, h, x1, y1, x2, y2}) || !(w > 0.0f) || !(h > 0.0f)) return;
  ShapeVertex *v = quadSix(r, r->blend);
  if (!v) return;
  rectSix(v, x, y, w, h);
  for (int i = 0; i < 6; i++) {
    // Passing each position back to put changes nothing but the colour.
    put(v[i], v[i].x, v[i].y, ca);
    if (cb) {
      v[i].colB[0] = cb->r;
      v[i].colB[1] = cb->g;
      v[i].colB[2] = cb->b;
      v[i].colB[3] = cb->a;
    }
    // The shader projects the pixel onto this line and clamps the result to 0..1. From (0, 0) to
    // (100, 0), a pixel at x = 25 is a quarter of the way to cb; a line of no length gives ca
    // throughout.
    v[i].params[0] = x1;
    v[i].params[1] = y1;
    v[i].params[2] = x2;
    v[i].params[3] = y2;
    v[i].mode = (float)SHADE_LINEAR;
  }
}

void drawGrain(Renderer *r, float x, float y, float w, float h, float alpha, float cell, float seed) {
  if (!canDraw(r) || !finite({x, y, w, h, alpha, cell, seed}) || !(w > 0.0f) || !(h > 0.0f) || !(alpha > 0.0f))
    return;
  const Color c{1.0f, 1.0f, 1.0f, fminf(alpha, 1.0f)};
  if (!(cell > 0.0f)) cell = 1.0f;
  // The cell is rounded to whole device pixels, so grains keep one size: 1.5 at scale 2 becomes 3.
  const float params[4] = {seed, roundf(cell * frameScale(r)), 0.0f, 0.0f};
  drawRectEx(r, x, y, w, h, &c, params, (float)SHADE_GRAIN);
}

void drawChecker(Renderer *r, float x, float y, float w, float h, float cell, const Color *ca,
                 const Color *cb) {
  if (!canDraw(r) || !finite({x, y, w, h, cell}) || !(w > 0.0f) || !(h > 0.0f)) return;
  // The whole area is filled with ca first, so the loops below record only the cb cells.
  drawRectEx(r, x, y, w, h, ca, nullptr, 0.0f);
  // The lower limit prevents a division by zero and bounds the number of cells.
  const float s = fmaxf(cell, 0.5f);
  const double rows = ceil((double)h / s), cols = ceil((double)w / s);
  // Only the cells that meet the current clip are recorded.
  const RenderRect &cl = r->clip;
  // Row and column ranges stay in double because they can exceed an int before clamping. With y =
  // 0, s = 10 and a clip from 25 to 45, i0 is 2 and i1 is 5, so rows 2, 3 and 4 are visited.
  double i0 = floor(((double)cl.y - y) / s), i1 = ceil(((double)cl.y + cl.h - y) / s);
  double j0 = floor(((double)cl.x - x) / s), j1 = ceil(((double)cl.x + cl.w - x) / s);
  if (i0 < 0.0) i0 = 0.0;
  if (j0 < 0.0) j0 = 0.0;
  if (i1 > rows) i1 = rows;
  if (j1 > cols) j1 = cols;
  for (double i = i0; i < i1; i += 1.0) {
    float cy = y + s * (float)i;
    // The last row is trimmed to the rectangle: with h = 25 and s = 10 the third row is 5 high.
    float ch = fminf(s, y + h - cy);
    double js = j0;
    // Cells whose row and column are both even or both odd get cb, including the top left one. The
    // parity is set from the true indices, so the pattern does not shift when the clip moves: row
    // 1 with j0 = 2 starts at column 3.
    if (fmod(js, 2.0) != fmod(i, 2.0)) js += 1.0;
    for (double j = js; j < j1; j += 2.0) {
      float cx = x + s * (float)j;
      float cw = fminf(s, x + w - cx);
      drawRectEx(r, cx, cy, cw, ch, cb, nullptr, 0.0f);
    }
  }
}

void drawQuadColors(Renderer *r, const float *p, const Color *colors) {
  if (!canDraw(r) || !p || !colors) return;
  if (!finite({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]})) return;
  ShapeVertex *v = quadSix(r, r->blend);
  if (!v) return;
  // Splits the quad along the diagonal from point 0 to point 2, so the points must follow the
  // outline in order.
  static const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; i++) put(v[i], p[order[i] * 2], p[order[i] * 2 + 1], &colors[order[i]]);
}

void drawPolygon(Renderer *r, const float *p, int count, const Color *c) {
  if (!canDraw(r) || !p || count < 3) return;
  if (count > RENDERER_SHAPE_MAX) {  // refused before count * 2 and the fan's size are formed
    rendererBoundsReport("shape vertex buffer too small for primitive", count, RENDERER_SHAPE_MAX, __LINE__,
                         "drawPolygon");
    return;
  }
  for (int i = 0; i < count * 2; i++)
    if (!isfinite(p[i])) return;
  // Beyond three points, the first is the hub and the others form a closed rim, so the last
  // triangle returns to point 1. Four points give (0, 1, 2), (0, 2, 3) and (0, 3, 1).
  int tris = count == 3 ? 1 : count - 1;
  ShapeVertex *v = reserve(r, tris * 3, tris / 2);
  if (!v) return;
  if (count == 3) {
    for (int i = 0; i < 3; i++) put(v[i], p[i * 2], p[i * 2 + 1], c);
    return;
  }
  for (int j = 1; j <= count - 1; j++) {
    int k = (j % (count - 1)) + 1;
    ShapeVertex *o = v + (j - 1) * 3;
    put(o[0], p[0], p[1], c);
    put(o[1], p[j * 2], p[j * 2 + 1], c);
    put(o[2], p[k * 2], p[k * 2 + 1], c);
  }
}

void drawStar(Renderer *r, float cx, float cy, int points, float outer, float inner, const Color *c) {
  if (!canDraw(r) || !finite({cx, cy, outer, inner})) return;
  if (outer < 0.0f) outer = 0.0f;
  if (inner < 0.0f) inner = 0.0f;
  if (inner >= outer) {
    // When both radii were clamped to 0 this draws nothing, since drawCircle requires a positive
    // radius.
    drawCircle(r, cx, cy, outer, c);
    return;
  }
  if (points < 3) points = 3;
  if (points > 64) points = 64;
  const int m = points * 2;
  ShapeVertex *v = reserve(r, m * 3, points);
  if (!v) return;
  for (int i = 0; i < m; i++) {
    // Wrapping to index 0 reuses the first angle itself, so the outline closes on exactly the same
    // point.
    int k = (i + 1) % m;
    // Starts straight up, as y grows downwards, and alternates tips and notches. Five points step
    // by 36 degrees, with tips at even i.
    float ti = -kPi / 2.0f + kPi / (float)points * (float)i, tk = -kPi / 2.0f + kPi / (float)points * (float)k;
    float qi = (i % 2) ? inner : outer, qk = (k % 2) ? inner : outer;
    put(v[i * 3], cx, cy, c);
    put(v[i * 3 + 1], px(cx, qi, ti), py(cy, qi, ti), c);
    put(v[i * 3 + 2], px(cx, qk, tk), py(cy, qk, tk), c);
  }
}

// The body quad of a line; 0 when it is too short or too thin.
static int lineBody(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c) {
  float dx = x2 - x1, dy = y2 - y1;
  float len = sqrtf(dx * dx + dy * dy);
  float half = thickness / 2.0f;
  // Also keeps the divisions by len below away from zero.
  if (len < 0.001f || half <= 0.0f) return 0;
  // The line's normal scaled to half the thickness. From (0, 0) to (10, 0) with thickness 4 it is
  // (0, 2), so the corners lie at y = 2 and y = -2.
  float ex = half * -dy / len, ey = half * dx / len;
  ShapeVertex *v = quadSix(r, r->blend);
  if (!v) return 0;
  put(v[0], x1 + ex, y1 + ey, c);
  put(v[1], x2 + ex, y2 + ey, c);
  put(v[2], x2 - ex, y2 - ey, c);
  put(v[3], x1 + ex, y1 + ey, c);
  put(v[4], x2 - ex, y2 - ey, c);
  put(v[5], x1 - ex, y1 - ey, c);
  return 1;
}

void drawLine(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c) {
  if (!canDraw(r) || !finite({x1, y1, x2, y2, thickness})) return;
  lineBody(r, x1, y1, x2, y2, thickness, c);
}

void drawLineRound(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c) {
  if (!canDraw(r) || !finite({x1, y1, x2, y2, thickness})) return;
  float rad = thickness / 2.0f;
  if (rad <= 0.0f) return;
  float dx = x2 - x1, dy = y2 - y1;
  // Without a direction to orient the caps, the line becomes a single dot.
  if (sqrtf(dx * dx + dy * dy) < 0.001f) {
    drawCircle(r, x1, y1, rad, c);
    return;
  }
  lineBody(r, x1, y1, x2, y2, thickness, c);
  float dir = atan2f(dy, dx);
  int n = shapeSegments(rad, kPi, frameScale(r));
  // Half discs facing away from the body avoid the overlap that whole discs would blend twice. For
  // a line running right, this cap spans -90 to 90 degrees and the other 90 to 270.
  fan(r, x2, y2, rad, dir - kPi / 2.0f, kPi, n, n / 2, c);
  fan(r, x1, y1, rad, dir + kPi / 2.0f, kPi, n, n / 2, c);
}

static int cornerSegments(const Renderer *r, float c) {
  int n = shapeSegments(c, kPi / 2.0f, frameScale(r));
  // Small corners would otherwise get as little as one chord and look cut off.
  return n < 4 ? 4 : n;
}

void drawRoundRect(Renderer *r, float x, float y, float w, float h, float radius, const Color *col) {
  if (!canDraw(r) || !finite({x, y, w, h, radius}) || !(w > 0.0f) || !(h > 0.0f)) return;
  if (radius <= 0.5f) {
    drawRectEx(r, x, y, w, h, col, nullptr, 0.0f);
    return;
  }
  float c = fminf(fminf(w, h) / 2.0f, radius);
  // The centre, four strips and four corner fans meet without overlapping, so a translucent colour
  // is blended evenly. A 100 by 40 box with radius 30 gets c = 20: the centre and side strips
  // vanish, leaving two 60 by 20 strips between the corners.
  if (w - 2 * c > 0.0f && h - 2 * c > 0.0f) drawRectEx(r, x + c, y + c, w - 2 * c, h - 2 * c, col, nullptr, 0.0f);
  if (w - 2 * c > 0.0f) {
    drawRectEx(r, x + c, y, w - 2 * c, c, col, nullptr, 0.0f);
    drawRectEx(r, x + c, y + h - c, w - 2 * c, c, col, nullptr, 0.0f);
  }
  if (h - 2 * c > 0.0f) {
    drawRectEx(r, x, y + c, c, h - 2 * c, col, nullptr, 0.0f);
    drawRectEx(r, x + w - c, y + c, c, h - 2 * c, col, nullptr, 0.0f);
  }
  int n = cornerSegments(r, c);
  // With y downwards, pi points left and 3 pi / 2 up, so each fan sweeps its own outer corner.
  // These start angles are the ones directions keeps.
  fan(r, x + c, y + c, c, kPi, kPi / 2.0f, n, n / 2, col);
  fan(r, x + w - c, y + c, c, 3.0f * kPi / 2.0f, kPi / 2.0f, n, n / 2, col);
  fan(r, x + w - c, y + h - c, c, 0.0f, kPi / 2.0f, n, n / 2, col);
  fan(r, x + c, y + h - c, c, kPi / 2.0f, kPi / 2.0f, n, n / 2, col);
}

// n quads between radii ri and ro around (cx, cy) from a0 over a quarter turn.
static void cornerBand(Renderer *r, float cx, float cy, float ri, float ro, float a0, int n, const Color *c) {
  ShapeVertex *v = reserve(r, 6 * n, n);
  if (!v) return;
  Directions scratch;
  bandQuads(v, directions(a0, kPi / 2.0f, n, scratch), n, cx, cy, ri, ro, c);
}

void drawRoundRectOutline(Renderer *r, float x, float y, float w, float h, float radius, const Color *col,
                          float thickness) {
  if (!canDraw(r) || !finite({x, y, w, h, radius, thickness}) || !(w > 0.0f) || !(h > 0.0f)) return;
  if (radius <= 0.5f) {
    drawRectOutline(r, x, y, w, h, col);
    return;
  }
  float t = thickness > 0.0f ? thickness : 1.0f;
  float c = fminf(fminf(w, h) / 2.0f, radius);
  // Once the thickness reaches the corner radius, the inner radius stops at 0 and the corners
  // become solid quarter discs.
  float ci = fmaxf(c - t, 0.0f);
  if (w - 2 * c > 0.0f) {
    // The strips lie inside the box and are as deep as the corner bands: c = 10 and t = 3 give
    // bands from 7 to 10.
    drawRectEx(r, x + c, y, w - 2 * c, t, col, nullptr, 0.0f);
    drawRectEx(r, x + c, y + h - t, w - 2 * c, t, col, nullptr, 0.0f);
  }
  if (h - 2 * c > 0.0f) {
    drawRectEx(r, x, y + c, t, h - 2 * c, col, nullptr, 0.0f);
    drawRectEx(r, x + w - t, y + c, t, h - 2 * c, col, nullptr, 0.0f);
  }
  int n = cornerSegments(r, c);
  cornerBand(r, x + c, y + c, ci, c, kPi, n, col);
  cornerBand(r, x + w - c, y + c, ci, c, 3.0f * kPi / 2.0f, n, col);
  cornerBand(r, x + w - c, y + h - c, ci, c, 0.0f, n, col);
  cornerBand(r, x + c, y + h - c, ci, c, kPi / 2.0f, n, col);
}

void drawShape(Renderer *r, const ShapeDesc *d) {
  if (!r || !d || !d->color || !(d->color->a > 0.0f)) return;
  // Must precede the lookup in used, which has seven entries.
  if (d->kind < 0 || d->kind > 6) return;
  if (!canDraw(r)) return;
  // How many entries of g each kind reads; the rest may hold anything, so only these are tested.
  static const int used[7] = {3, 4, 6, 5, 6, 6, 6};
  for (int i = 0; i < used[d->kind]; i++)
    if (!isfinite(d->g[i])) return;
  if (!finite({d->softness, d->grow, d->origin[0], d->origin[1]})) return;
  const float *g = d->g;
  float soft = d->softness < 0.0f ? 0.0f : d->softness;
  float grow = d->grow;
  float ox = d->origin[0], oy = d->origin[1];
  float cx = g[0] + ox, cy = g[1] + oy;
  // The quad must reach beyond the edge, or the soft falloff would be cut off in a straight line.
  // Softness 4 and grow 2 give 15.
  float pad = 3.0f * soft + grow + 1.0f;
  float params[4] = {cx, cy, 0.0f, 0.0f}, colB[4] = {0.0f, 0.0f, grow, soft};
  float x0, y0, x1, y1;
  switch (d->kind) {
    case SHAPE_CIRCLE:
      if (!(g[2] > 0.0f)) return;
      x0 = cx - (g[2] + pad), x1 = cx + (g[2] + pad), y0 = cy - (g[2] + pad), y1 = cy + (g[2] + pad);
      params[2] = g[2];
      break;
    case SHAPE_RING:
    case SHAPE_ARC:
      if (!(g[3] > g[2]) || !(g[3] > 0.0f)) return;
      x0 = cx - (g[3] + pad), x1 = cx + (g[3] + pad), y0 = cy - (g[3] + pad), y1 = cy + (g[3] + pad);
      if (d->kind == SHAPE_RING) {
        params[2] = g[2];
        params[3] = g[3];
      } else {
        // An arc is passed as middle radius and half width, unlike a ring: 8 and 12 become 10 and
        // 2.
        params[2] = (g[2] + g[3]) / 2.0f;
        params[3] = (g[3] - g[2]) / 2.0f;
        float half = fminf(kTwoPi, fabsf(g[5])) / 2.0f;
        // The angles are passed as middle and half sweep. Start 0 with sweep -pi/2 gives a middle
        // of -pi/4 and a half of pi/4.
        colB[0] = (g[5] < 0.0f ? g[4] + g[5] : g[4]) + half;
        colB[1] = half;
      }
      break;
    case SHAPE_SEGMENT: {
      if (!(g[4] > 0.0f)) return;
      float ex = g[2] + ox, ey = g[3] + oy, e = g[4] + pad;
      x0 = fminf(cx, ex) - e, x1 = fmaxf(cx, ex) + e, y0 = fminf(cy, ey) - e, y1 = fmaxf(cy, ey) + e;
      params[2] = ex;
      params[3] = ey;
      colB[0] = g[4];
      break;
    }
    case SHAPE_BOX: {
      if (!(g[2] > 0.0f) || !(g[3] > 0.0f)) return;
      // Half extents of the upright box around the turned one. Half sizes 30 and 10 at a quarter
      // turn give 10 across and 30 down, plus the padding.
      float cr = fabsf(cosf(g[5])), sr = fabsf(sinf(g[5]));
      float hx = g[2] * cr + g[3] * sr + pad, hy = g[2] * sr + g[3] * cr + pad;
      x0 = cx - hx, x1 = cx + hx, y0 = cy - hy, y1 = cy + hy;
      params[2] = g[2];
      params[3] = g[3];
      colB[0] = fminf(g[4], fminf(g[2], g[3]));
      colB[1] = g[5];
      break;
    }
    case SHAPE_STAR:
      if (!(g[3] > 0.0f) || !(g[4] < g[3])) return;
      x0 = cx - (g[3] + pad), x1 = cx + (g[3] + pad), y0 = cy - (g[3] + pad), y1 = cy + (g[3] + pad);
      params[2] = g[3];
      params[3] = g[4];
      colB[0] = fminf(fmaxf(g[2], 3.0f), 64.0f);
      colB[1] = g[5] - kPi / 2.0f;
      break;
    default: {
      if (!(g[2] > 0.0f) || !(g[3] >= 0.0f) || !(g[4] > 0.0f)) return;
      float m = fmaxf(g[2], g[3]);
      // Reaches the farthest corner in any direction, so the bounds hold however the shape is
      // turned: 3 and 4 give 5, plus the padding.
      float e = pad + sqrtf(m * m + g[4] * g[4]);
      x0 = cx - e, x1 = cx + e, y0 = cy - e, y1 = cy + e;
      params[2] = g[2];
      params[3] = g[3];
      colB[0] = g[4];
      colB[1] = g[5];
      break;
    }
  }
  int blend = (d->glow && !d->inner) ? BLEND_ADD : BLEND_ALPHA;
  ShapeVertex *v = quadSix(r, blend);
  if (!v) return;
  rectSix(v, x0, y0, x1 - x0, y1 - y0);
  for (int i = 0; i < 6; i++) {
    put(v[i], v[i].x, v[i].y, d->color);
    // All six vertices must carry identical attributes: the software rasteriser shades a soft
    // shape directly only when they match across each triangle.
    memcpy(v[i].colB, colB, sizeof(colB));
    memcpy(v[i].params, params, sizeof(params));
    v[i].mode = d->inner ? (float)SHADE_INNER : (float)SHADE_SOFT;
    v[i].kind = (float)d->kind;
  }
}
