// Framework core: the SVG rasteriser (core/svg_raster.h), anti-aliased, into RGBA pixels.
// Paths are flattened to line edges in output pixels. Fills take exact area coverage: each edge
// adds its signed area to the cells of the rows it crosses, and a running sum along a row gives
// the winding-weighted coverage, folded by the fill rule. Strokes become a union of positively
// wound pieces (one quad per segment, join and cap pieces) whose boundaries overlap inside
// pixels, where summed areas would count a pixel twice; they are sampled on kSubsamples
// scanlines a row, where the spans inside (non-zero winding) add their exact horizontal coverage.
#include "core/svg_raster.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>

namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr int kSubsamples = 16;
constexpr int kAreaRows = 16;     // rows of area cells filled at a time, at most
constexpr int kAreaCells = 1 << 18;  // cells of those rows, at most (for very wide outputs)
constexpr int kMaxEdges = 1 << 21;  // 48 MiB of edges for one shape at most
constexpr int kMaxFlattenDepth = 10;

struct Edge {
  float x0, y0, x1, y1;  // y0 < y1
  float dxdy;
  int dir;
};
struct Crossing {
  float x;
  int dir;
};
}  // namespace

struct SvgRasterizer {
  float tessTol, distTol;
  float clipW, clipH;    // the output's size: curves wholly beyond it need no subdividing
  float clipMargin;      // how far beyond it a stroke can still reach
  Edge *edges;
  int edgeCount, edgeCap;
  float *pts;            // flattened polyline (x, y pairs)
  int ptCount, ptCap;
  int *active;
  int activeCap;
  Crossing *cross;
  int crossCap;
  int32_t *cover;        // partial coverage per pixel (width + 2), about 65535 full
  int32_t *diff;         // full-pixel run starts and ends (width + 2)
  uint8_t *cov;          // a row's coverage, 0..255
  float *area;           // up to kAreaRows rows of width + 2 signed-area cells
  int coverCap, diffCap, covCap, areaCap;
  int failed;
};

namespace {

template <typename T>
int growTo(T **arr, int *cap, int need) {
  if (need <= *cap) return 1;
  int c = *cap ? *cap : 64;
  while (c < need) {
    if (c > (1 << 29)) return 0;
    c *= 2;
  }
  T *n = (T *)realloc(*arr, (size_t)c * sizeof(T));
  if (!n) return 0;
  *arr = n;
  *cap = c;
  return 1;
}

void rAddPoint(SvgRasterizer *r, float x, float y) {
  if (r->failed) return;
  if (r->ptCount > 0) {
    float dx = x - r->pts[(r->ptCount - 1) * 2], dy = y - r->pts[(r->ptCount - 1) * 2 + 1];
    if (dx * dx + dy * dy < r->distTol * r->distTol) return;
  }
  if (r->ptCount >= kMaxEdges || !growTo(&r->pts, &r->ptCap, (r->ptCount + 1) * 2)) {
    r->failed = 1;
    return;
  }
  r->pts[r->ptCount * 2] = x;
  r->pts[r->ptCount * 2 + 1] = y;
  r->ptCount++;
}

// Adaptive subdivision until the control points lie within the tolerance of the chord.
void flattenCubic(SvgRasterizer *r, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                  int level) {
  float dx = x4 - x1, dy = y4 - y1;
  float d2 = fabsf((x2 - x4) * dy - (y2 - y4) * dx);
  float d3 = fabsf((x3 - x4) * dy - (y3 - y4) * dx);
  float chord2 = dx * dx + dy * dy;
  bool flat = (d2 + d3) * (d2 + d3) < r->tessTol * r->tessTol * chord2;
  // Wholly left of, right of, above or below the output: the chord crosses the same rows with
  // the same winding as far as any output pixel can tell.
  const float lo = -r->clipMargin, hiW = r->clipW + r->clipMargin, hiH = r->clipH + r->clipMargin;
  if ((x1 < lo && x2 < lo && x3 < lo && x4 < lo) || (y1 < lo && y2 < lo && y3 < lo && y4 < lo) ||
      (x1 > hiW && x2 > hiW && x3 > hiW && x4 > hiW) || (y1 > hiH && y2 > hiH && y3 > hiH && y4 > hiH)) {
    rAddPoint(r, x4, y4);
    return;
  }
  if (chord2 < 1e-12f) {
    // ends together: flat when the control points are near them too
    float e2 = fabsf(x2 - x1) + fabsf(y2 - y1) + fabsf(x3 - x1) + fabsf(y3 - y1);
    flat = e2 < r->tessTol;
  }
  if (flat || level >= kMaxFlattenDepth) {
    rAddPoint(r, x4, y4);
    return;
  }
  float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
  float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
  float x34 = (x3 + x4) * 0.5f, y34 = (y3 + y4) * 0.5f;
  float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
  float x234 = (x23 + x34) * 0.5f, y234 = (y23 + y34) * 0.5f;
  float x1234 = (x123 + x234) * 0.5f, y1234 = (y123 + y234) * 0.5f;
  flattenCubic(r, x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1);
  flattenCubic(r, x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1);
}

// The path's polyline in output pixels into r->pts.
void flattenPath(SvgRasterizer *r, const SvgPath *path, float tx, float ty, float scale) {
  r->ptCount = 0;
  const float *p = path->pts;
  float px = p[0] * scale + tx, py = p[1] * scale + ty;
  rAddPoint(r, px, py);
  for (int i = 1; i + 2 < path->pointCount; i += 3) {
    const float *c = &p[i * 2];
    float x2 = c[0] * scale + tx, y2 = c[1] * scale + ty, x3 = c[2] * scale + tx, y3 = c[3] * scale + ty;
    float x4 = c[4] * scale + tx, y4 = c[5] * scale + ty;
    flattenCubic(r, px, py, x2, y2, x3, y3, x4, y4, 0);
    px = x4;
    py = y4;
  }
}

void addEdge(SvgRasterizer *r, float x0, float y0, float x1, float y1) {
  if (r->failed || y0 == y1) return;
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
  if (r->edgeCount >= kMaxEdges || !growTo(&r->edges, &r->edgeCap, r->edgeCount + 1)) {
    r->failed = 1;
    return;
  }
  Edge *e = &r->edges[r->edgeCount++];
  e->dir = 1;
  if (y0 > y1) {
    float t = x0; x0 = x1; x1 = t;
    t = y0; y0 = y1; y1 = t;
    e->dir = -1;
  }
  e->x0 = x0;
  e->y0 = y0;
  e->x1 = x1;
  e->y1 = y1;
  e->dxdy = (x1 - x0) / (y1 - y0);
}

// A closed polygon as edges, turned to positive winding when forced.
void addPolygon(SvgRasterizer *r, const float *pts, int n, bool positive) {
  if (n < 3) return;
  bool reverse = false;
  if (positive) {
    double area = 0;
    for (int i = 0; i < n; i++) {
      int j = (i + 1) % n;
      area += (double)pts[i * 2] * pts[j * 2 + 1] - (double)pts[j * 2] * pts[i * 2 + 1];
    }
    reverse = area < 0;
  }
  for (int i = 0; i < n; i++) {
    int j = (i + 1) % n;
    if (reverse) addEdge(r, pts[j * 2], pts[j * 2 + 1], pts[i * 2], pts[i * 2 + 1]);
    else addEdge(r, pts[i * 2], pts[i * 2 + 1], pts[j * 2], pts[j * 2 + 1]);
  }
}

void addCircle(SvgRasterizer *r, float cx, float cy, float radius) {
  if (radius <= 0) return;
  float c = 1.0f - r->tessTol / radius;
  int n = c <= -1.0f ? 8 : (int)ceilf(kPi / acosf(c < 1.0f ? c : 0.9999f));
  if (n < 8) n = 8;
  if (n > 256) n = 256;
  float pts[512];
  for (int i = 0; i < n; i++) {
    float a = 2 * kPi * i / n;
    pts[i * 2] = cx + cosf(a) * radius;
    pts[i * 2 + 1] = cy + sinf(a) * radius;
  }
  addPolygon(r, pts, n, true);
}

void addQuad(SvgRasterizer *r, float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy) {
  float q[8] = {ax, ay, bx, by, cx, cy, dx, dy};
  addPolygon(r, q, 4, true);
}

// Stroke pieces of the polyline in r->pts.
void strokePolyline(SvgRasterizer *r, bool closed, float hw, int join, int cap, float miterLimit) {
  int n = r->ptCount;
  const float *p = r->pts;
  if (closed && n > 2) {
    float dx = p[(n - 1) * 2] - p[0], dy = p[(n - 1) * 2 + 1] - p[1];
    if (dx * dx + dy * dy < r->distTol * r->distTol) n--;  // the closing point repeats the first
  }
  if (n == 1 || (n == 2 && closed)) {
    // A zero-length subpath shows only its caps.
    if (n == 1) {
      if (cap == SVG_CAP_ROUND) addCircle(r, p[0], p[1], hw);
      else if (cap == SVG_CAP_SQUARE) addQuad(r, p[0] - hw, p[1] - hw, p[0] + hw, p[1] - hw, p[0] + hw, p[1] + hw, p[0] - hw, p[1] + hw);
      return;
    }
    closed = false;
  }
  if (n < 2) return;
  int segs = closed ? n : n - 1;
  for (int i = 0; i < segs && !r->failed; i++) {
    int j = (i + 1) % n;
    float ax = p[i * 2], ay = p[i * 2 + 1], bx = p[j * 2], by = p[j * 2 + 1];
    float dx = bx - ax, dy = by - ay, len = sqrtf(dx * dx + dy * dy);
    if (len < 1e-9f) continue;
    dx /= len;
    dy /= len;
    if (!closed && cap == SVG_CAP_SQUARE) {
      if (i == 0) { ax -= dx * hw; ay -= dy * hw; }
      if (i == segs - 1) { bx += dx * hw; by += dy * hw; }
    }
    float nx = -dy * hw, ny = dx * hw;
    addQuad(r, ax + nx, ay + ny, bx + nx, by + ny, bx - nx, by - ny, ax - nx, ay - ny);
  }
  if (!closed && cap == SVG_CAP_ROUND) {
    addCircle(r, p[0], p[1], hw);
    addCircle(r, p[(n - 1) * 2], p[(n - 1) * 2 + 1], hw);
  }
  // Joins at the inner vertices, and at every vertex of a closed path.
  int first = closed ? 0 : 1, last = closed ? n - 1 : n - 2;
  for (int v = first; v <= last && !r->failed; v++) {
    int a = (v - 1 + n) % n, b = (v + 1) % n;
    float vx = p[v * 2], vy = p[v * 2 + 1];
    float d0x = vx - p[a * 2], d0y = vy - p[a * 2 + 1], d1x = p[b * 2] - vx, d1y = p[b * 2 + 1] - vy;
    float l0 = sqrtf(d0x * d0x + d0y * d0y), l1 = sqrtf(d1x * d1x + d1y * d1y);
    if (l0 < 1e-9f || l1 < 1e-9f) continue;
    d0x /= l0; d0y /= l0; d1x /= l1; d1y /= l1;
    float cr = d0x * d1y - d0y * d1x, dot = d0x * d1x + d0y * d1y;
    if (fabsf(cr) < 1e-6f && dot > 0) continue;  // straight on
    if (join == SVG_JOIN_ROUND) {
      addCircle(r, vx, vy, hw);
      continue;
    }
    float side = cr > 0 ? -1.0f : 1.0f;  // the outer side of the turn
    float n0x = -d0y * side, n0y = d0x * side, n1x = -d1y * side, n1y = d1x * side;
    float ox0 = vx + n0x * hw, oy0 = vy + n0y * hw, ox1 = vx + n1x * hw, oy1 = vy + n1y * hw;
    float mx = n0x + n1x, my = n0y + n1y, ml = sqrtf(mx * mx + my * my);
    float cosHalf = ml * 0.5f;  // cosine of half the angle between the two normals
    if (join == SVG_JOIN_MITER && cosHalf > 1e-6f && 1.0f / cosHalf <= miterLimit) {
      float tipx = vx + mx / ml * hw / cosHalf, tipy = vy + my / ml * hw / cosHalf;
      float q[8] = {vx, vy, ox0, oy0, tipx, tipy, ox1, oy1};
      addPolygon(r, q, 4, true);
    } else {
      float t[6] = {vx, vy, ox0, oy0, ox1, oy1};
      addPolygon(r, t, 3, true);
    }
  }
}

// A paint ready for the pixels: a solid colour or a 256-entry gradient table.
struct PaintLut {
  int type;
  uint32_t color;
  const SvgGradient *g;
  uint32_t lut[256];
};

uint32_t lerpColor(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    float ca = (float)((a >> k) & 255), cb = (float)((b >> k) & 255);
    out |= (uint32_t)(int)(ca + (cb - ca) * t + 0.5f) << k;
  }
  return out;
}

void paintPrepare(PaintLut *pl, const SvgPaint *paint) {
  pl->type = paint->type;
  pl->color = paint->color;
  pl->g = paint->gradient;
  if (paint->type != SVG_PAINT_LINEAR && paint->type != SVG_PAINT_RADIAL) return;
  const SvgGradient *g = paint->gradient;
  for (int i = 0; i < 256; i++) {
    float t = i / 255.0f;
    uint32_t c;
    if (t <= g->stops[0].offset) {
      c = g->stops[0].color;
    } else if (t >= g->stops[g->stopCount - 1].offset) {
      c = g->stops[g->stopCount - 1].color;
    } else {
      int k = 0;
      while (k + 1 < g->stopCount && g->stops[k + 1].offset < t) k++;
      float o0 = g->stops[k].offset, o1 = g->stops[k + 1].offset;
      c = o1 > o0 ? lerpColor(g->stops[k].color, g->stops[k + 1].color, (t - o0) / (o1 - o0)) : g->stops[k + 1].color;
    }
    pl->lut[i] = c;
  }
}

uint32_t paintAt(const PaintLut *pl, float px, float py) {
  if (pl->type == SVG_PAINT_COLOR) return pl->color;
  const SvgGradient *g = pl->g;
  const float *xf = g->xform;
  float gx = xf[0] * px + xf[2] * py + xf[4], gy = xf[1] * px + xf[3] * py + xf[5];
  float t;
  if (pl->type == SVG_PAINT_LINEAR) {
    float dx = g->x2 - g->x1, dy = g->y2 - g->y1, d2 = dx * dx + dy * dy;
    t = d2 > 1e-12f ? ((gx - g->x1) * dx + (gy - g->y1) * dy) / d2 : 1.0f;
  } else {
    float dx = gx - g->cx, dy = gy - g->cy;
    t = g->r > 1e-12f ? sqrtf(dx * dx + dy * dy) / g->r : 1.0f;
  }
  // Past 2^23 a float has no fraction left; NaN and the infinities end up at 0 or 1.
  if (g->spread == SVG_SPREAD_REPEAT) {
    if (fabsf(t) < 8388608.0f) {
      float i = (float)(int)t;
      t -= t < i ? i - 1.0f : i;
    } else {
      t = 0.0f;
    }
  } else if (g->spread == SVG_SPREAD_REFLECT) {
    t = fabsf(t);
    t = t < 8388608.0f ? t - 2.0f * (float)(int)(t * 0.5f) : 0.0f;
    if (t > 1) t = 2 - t;
  }
  t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
  return pl->lut[(int)(t * 255.0f + 0.5f)];
}

// Rounded v / 255 for v up to 255 * 255.
inline uint32_t div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

int crossingCompare(const void *a, const void *b) {
  float x = ((const Crossing *)a)->x, y = ((const Crossing *)b)->x;
  return x < y ? -1 : x > y ? 1 : 0;
}
int edgeCompare(const void *a, const void *b) {
  float x = ((const Edge *)a)->y0, y = ((const Edge *)b)->y0;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Blends the paint into pixels x0 to below x1 of output row y (premultiplied) at coverage cov.
void blendRow(const PaintLut *paint, const uint8_t *cov, int x0, int x1, unsigned char *row, int y, float tx,
              float ty, float invScale) {
  if (paint->type == SVG_PAINT_COLOR) {
    const uint32_t col = paint->color, ca = col >> 24;
    const uint32_t cr = col & 255, cg = (col >> 8) & 255, cb = (col >> 16) & 255;
    int x = x0;
#ifdef __SSE2__
    // Four pixels at a time in 16-bit lanes: out = (src * a + dst * (255 - a)) / 255.
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    const __m128i vca = _mm_set1_epi16((short)ca);
    const __m128i src = _mm_setr_epi16((short)cr, (short)cg, (short)cb, 255, (short)cr, (short)cg, (short)cb, 255);
    auto div255v = [&](__m128i v) {
      v = _mm_add_epi16(v, c128);
      return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; x + 4 <= x1; x += 4) {
      uint32_t c4;
      memcpy(&c4, cov + x, 4);
      if (!c4) continue;
      __m128i cv = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)c4), zero);     // 4 x 16-bit
      __m128i a = div255v(_mm_mullo_epi16(cv, vca));
      __m128i aa = _mm_unpacklo_epi16(a, a);                                   // a0 a0 a1 a1 ...
      __m128i alo = _mm_unpacklo_epi32(aa, aa), ahi = _mm_unpackhi_epi32(aa, aa);
      unsigned char *d = row + (size_t)x * 4;
      __m128i px = _mm_loadu_si128((const __m128i *)d);
      __m128i dlo = _mm_unpacklo_epi8(px, zero), dhi = _mm_unpackhi_epi8(px, zero);
      dlo = div255v(_mm_add_epi16(_mm_mullo_epi16(src, alo), _mm_mullo_epi16(dlo, _mm_sub_epi16(c255, alo))));
      dhi = div255v(_mm_add_epi16(_mm_mullo_epi16(src, ahi), _mm_mullo_epi16(dhi, _mm_sub_epi16(c255, ahi))));
      _mm_storeu_si128((__m128i *)d, _mm_packus_epi16(dlo, dhi));
    }
#endif
    for (; x < x1; x++) {
      uint32_t cv = cov[x];
      if (!cv) continue;
      uint32_t a = div255(ca * cv);
      unsigned char *d = row + (size_t)x * 4;
      if (a == 255) {
        d[0] = (unsigned char)cr;
        d[1] = (unsigned char)cg;
        d[2] = (unsigned char)cb;
        d[3] = 255;
        continue;
      }
      uint32_t ia = 255 - a;
      d[0] = (unsigned char)div255(cr * a + d[0] * ia);
      d[1] = (unsigned char)div255(cg * a + d[1] * ia);
      d[2] = (unsigned char)div255(cb * a + d[2] * ia);
      d[3] = (unsigned char)div255(255 * a + d[3] * ia);
    }
  } else {
    float py = ((float)y + 0.5f - ty) * invScale;
    for (int x = x0; x < x1; x++) {
      uint32_t cv = cov[x];
      if (!cv) continue;
      uint32_t col = paintAt(paint, ((float)x + 0.5f - tx) * invScale, py);
      uint32_t a = div255((col >> 24) * cv);
      if (!a) continue;
      uint32_t ia = 255 - a;
      unsigned char *d = row + (size_t)x * 4;
      d[0] = (unsigned char)div255((col & 255) * a + d[0] * ia);
      d[1] = (unsigned char)div255(((col >> 8) & 255) * a + d[1] * ia);
      d[2] = (unsigned char)div255(((col >> 16) & 255) * a + d[2] * ia);
      d[3] = (unsigned char)div255(255 * a + d[3] * ia);
    }
  }
}

// Adds a line piece within one row, from x = xa at its top to xb at its bottom, covering dy of
// the row in direction dir (d = dy * dir), to the row's signed-area cells (width + 2 of them):
// each cell gets the piece's area to the right of the line inside it, and the cell after the
// last one the rest of d, so a running sum across the row gives the winding-weighted coverage.
// Parts left of 0 count as a vertical line at 0; parts from width on reach no pixel. [*lo, *hi]
// grows to the cells written.
void areaPiece(float *cells, int width, float xa, float xb, float d, int *lo, int *hi) {
  const float fw = (float)width;
  // Near-horizontal edges of huge pictures can give infinite or NaN ends; far ends are equivalent.
  if (!(xa == xa) || !(xb == xb)) return;
  xa = xa < -1e7f ? -1e7f : xa > 1e7f ? 1e7f : xa;
  xb = xb < -1e7f ? -1e7f : xb > 1e7f ? 1e7f : xb;
  if (xa >= fw && xb >= fw) {
    *hi = width;  // the winding it would undo lasts to the row's end
    return;
  }
  if (xa <= 0.0f && xb <= 0.0f) {
    cells[0] += d;
    *lo = 0;
    if (*hi < 0) *hi = 0;
    return;
  }
  if (xa < 0.0f || xb < 0.0f) {  // split at 0: the left part is vertical at 0
    float t = (0.0f - xa) / (xb - xa);  // where x = 0, 0..1 from the top
    float dl = xa < 0.0f ? d * t : d * (1.0f - t);
    cells[0] += dl;
    *lo = 0;
    d -= dl;
    if (xa < 0.0f) xa = 0.0f;
    else xb = 0.0f;
  }
  if (xa > fw || xb > fw) {  // the part past width is dropped
    float t = (fw - xa) / (xb - xa);
    d = xa > fw ? d * (1.0f - t) : d * t;
    if (xa > fw) xa = fw;
    else xb = fw;
  }
  // Both ends now lie in [0, width]: truncation is the floor.
  float x0 = xa < xb ? xa : xb, x1 = xa < xb ? xb : xa;
  int x0i = (int)x0;
  float x0floor = (float)x0i;
  int x1i = (int)x1;
  x1i += (float)x1i < x1;
  if (x0i < *lo) *lo = x0i;
  if (x0i + 1 > *hi) *hi = x0i + 1;
  if (x1i > *hi) *hi = x1i;
  if (x1i <= x0i + 1) {
    // Within one cell: the area right of the line is d times one minus its mean offset.
    float xmf = 0.5f * (xa + xb) - x0floor;
    cells[x0i] += d - d * xmf;
    cells[x0i + 1] += d * xmf;
    return;
  }
  // Across cells: the line's coverage grows linearly in x over [x0, x1], 1 / (x1 - x0) a column.
  float s = 1.0f / (x1 - x0);
  float x0f = x0 - x0floor;
  float a0 = 0.5f * s * (1.0f - x0f) * (1.0f - x0f);
  float x1f = x1 - (float)x1i + 1.0f;
  float am = 0.5f * s * x1f * x1f;
  cells[x0i] += d * a0;
  if (x1i == x0i + 2) {
    cells[x0i + 1] += d * (1.0f - a0 - am);
  } else {
    float a1 = s * (1.5f - x0f);
    cells[x0i + 1] += d * (a1 - a0);
    for (int xi = x0i + 2; xi < x1i - 1; xi++) cells[xi] += d * s;
    float a2 = a1 + (float)(x1i - x0i - 3) * s;
    cells[x1i - 1] += d * (1.0f - a2 - am);
  }
  cells[x1i] += d * am;
}

// Coverage bytes of pixels x0 to below x1 of a row of area cells, zeroing the cells read.
void areaResolve(float *row, uint8_t *cov, int x0, int x1, int rule) {
  float acc = 0;
  int x = x0;
#ifdef __SSE2__
  if (rule == SVG_FILL_NONZERO) {
    // Four running sums at a time: a prefix sum within the lanes plus the sum carried in.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), one = _mm_set1_ps(1.0f);
    const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    __m128 carry = _mm_setzero_ps();
    for (; x + 4 <= x1; x += 4) {
      __m128 v = _mm_loadu_ps(row + x);
      _mm_storeu_ps(row + x, _mm_setzero_ps());
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
      v = _mm_add_ps(v, carry);
      carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      __m128 a = _mm_min_ps(_mm_and_ps(v, absMask), one);
      __m128i c = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(a, k255), half));
      c = _mm_packs_epi32(c, c);
      c = _mm_packus_epi16(c, c);
      uint32_t c4 = (uint32_t)_mm_cvtsi128_si32(c);
      memcpy(cov + x, &c4, 4);
    }
    acc = _mm_cvtss_f32(carry);
  }
#endif
  for (; x < x1; x++) {
    acc += row[x];
    row[x] = 0;
    float a = fabsf(acc);
    if (rule == SVG_FILL_EVENODD) {
      a = a < 1e9f ? a - 2.0f * (float)(int)(a * 0.5f) : 0.0f;  // a mod 2
      if (a > 1.0f) a = 2.0f - a;
    } else if (a > 1.0f) {
      a = 1.0f;
    }
    cov[x] = (uint8_t)(int)(a * 255.0f + 0.5f);
  }
}

// Fills r->edges with exact area coverage into dst (premultiplied while drawing), a band of up
// to kAreaRows rows at a time.
void fillArea(SvgRasterizer *r, int rule, const PaintLut *paint, unsigned char *dst, int width, int height,
              int stride, float tx, float ty, float scale) {
  int n = r->edgeCount;
  if (n == 0 || r->failed) return;
  std::sort(r->edges, r->edges + n, [](const Edge &a, const Edge &b) { return a.y0 < b.y0; });
  float ymax = r->edges[0].y1;
  for (int i = 1; i < n; i++) ymax = r->edges[i].y1 > ymax ? r->edges[i].y1 : ymax;
  int row0 = r->edges[0].y0 > 0 ? (int)floorf(r->edges[0].y0) : 0;
  int row1 = ymax < (float)height ? (int)ceilf(ymax) : height;
  const int cells = width + 2;
  if (row0 >= row1) return;
  const int bandRows = (int64_t)cells * kAreaRows <= kAreaCells ? kAreaRows : kAreaCells / cells > 1 ? kAreaCells / cells : 1;
  if (!growTo(&r->active, &r->activeCap, n) || !growTo(&r->area, &r->areaCap, cells * bandRows) ||
      !growTo(&r->cov, &r->covCap, width + 2)) {
    r->failed = 1;
    return;
  }
  memset(r->area, 0, sizeof(float) * (size_t)cells * bandRows);
  const float invScale = 1.0f / scale;
  int lo[kAreaRows], hi[kAreaRows];  // cells written in each row of the band
  int next = 0, nactive = 0;
  for (int band = row0; band < row1; band += bandRows) {
    const int bandEnd = band + bandRows < row1 ? band + bandRows : row1;
    const float fb = (float)band, fe = (float)bandEnd;
    for (int i = 0; i < bandRows; i++) {
      lo[i] = cells;
      hi[i] = -1;
    }
    while (next < n && r->edges[next].y0 < fe) r->active[nactive++] = next++;
    for (int i = 0; i < nactive;) {
      const Edge *e = &r->edges[r->active[i]];
      if (e->y1 <= fb) {
        r->active[i] = r->active[--nactive];
        continue;
      }
      i++;
      float ys = e->y0 > fb ? e->y0 : fb, ye = e->y1 < fe ? e->y1 : fe;
      if (!(ys < ye)) continue;
      const float dir = (float)e->dir;
      for (int y = (int)ys; (float)y < ye; y++) {  // ys >= 0
        float yt = (float)y > ys ? (float)y : ys, yb = (float)(y + 1) < ye ? (float)(y + 1) : ye;
        if (!(yt < yb)) continue;
        float xa = e->x0 + (yt - e->y0) * e->dxdy, xb = e->x0 + (yb - e->y0) * e->dxdy;
        const int k = y - band;
        areaPiece(r->area + (size_t)k * cells, width, xa, xb, (yb - yt) * dir, &lo[k], &hi[k]);
      }
    }
    for (int y = band; y < bandEnd; y++) {
      const int k = y - band;
      if (hi[k] < 0) continue;
      float *row = r->area + (size_t)k * cells;
      // Past the last cell written the running sum is that of the whole row: 0 for closed paths,
      // unless pieces from width on were dropped, which sets the last cell to width.
      const int x0 = lo[k], x1 = hi[k] < width ? hi[k] + 1 : width;
      areaResolve(row, r->cov, x0, x1, rule);
      for (int x = x1; x <= hi[k]; x++) row[x] = 0;
      blendRow(paint, r->cov, x0, x1, dst + (size_t)y * (size_t)stride, y, tx, ty, invScale);
    }
  }
}

// Fills r->edges, sampled on kSubsamples scanlines a row, into dst (premultiplied while drawing).
void fillSampled(SvgRasterizer *r, int rule, const PaintLut *paint, unsigned char *dst, int width, int height,
               int stride, float tx, float ty, float scale) {
  int n = r->edgeCount;
  if (n == 0 || r->failed) return;
  qsort(r->edges, (size_t)n, sizeof(Edge), edgeCompare);
  float ymin = r->edges[0].y0, ymax = r->edges[0].y1;
  for (int i = 1; i < n; i++) ymax = r->edges[i].y1 > ymax ? r->edges[i].y1 : ymax;
  int row0 = (int)floorf(ymin), row1 = (int)ceilf(ymax);
  if (row0 < 0) row0 = 0;
  if (row1 > height) row1 = height;
  if (!growTo(&r->active, &r->activeCap, n) || !growTo(&r->cross, &r->crossCap, n) ||
      !growTo(&r->cover, &r->coverCap, width + 2) || !growTo(&r->diff, &r->diffCap, width + 2) ||
      !growTo(&r->cov, &r->covCap, width + 2)) {
    r->failed = 1;
    return;
  }
  memset(r->cover, 0, (size_t)(width + 2) * sizeof(int32_t));
  memset(r->diff, 0, (size_t)(width + 2) * sizeof(int32_t));
  int next = 0, nactive = 0;
  const int32_t weight = 65535 / kSubsamples;  // one subsample's share of a full pixel
  const int32_t full = weight * kSubsamples;
  const float fweight = (float)weight;
  const float invScale = 1.0f / scale;
  for (int y = row0; y < row1; y++) {
    int minx = width, maxx = -1;
    for (int s = 0; s < kSubsamples; s++) {
      float sy = y + (s + 0.5f) / kSubsamples;
      while (next < n && r->edges[next].y0 <= sy) r->active[nactive++] = next++;
      int nc = 0;
      for (int i = 0; i < nactive;) {
        const Edge *e = &r->edges[r->active[i]];
        if (e->y1 <= sy) {
          r->active[i] = r->active[--nactive];
          continue;
        }
        if (e->y0 <= sy) {
          r->cross[nc].x = e->x0 + (sy - e->y0) * e->dxdy;
          r->cross[nc].dir = e->dir;
          nc++;
        }
        i++;
      }
      if (nc < 2) continue;
      if (nc <= 24) {
        for (int i = 1; i < nc; i++) {
          Crossing c = r->cross[i];
          int j = i - 1;
          while (j >= 0 && r->cross[j].x > c.x) {
            r->cross[j + 1] = r->cross[j];
            j--;
          }
          r->cross[j + 1] = c;
        }
      } else {
        qsort(r->cross, (size_t)nc, sizeof(Crossing), crossingCompare);
      }
      int wind = 0;
      for (int i = 0; i + 1 < nc; i++) {
        wind += r->cross[i].dir;
        bool inside = rule == SVG_FILL_EVENODD ? (wind & 1) != 0 : wind != 0;
        if (!inside) continue;
        float xa = r->cross[i].x, xb = r->cross[i + 1].x;
        if (xa < 0) xa = 0;
        if (xb > (float)width) xb = (float)width;
        if (xb <= xa) continue;
        int ia = (int)xa, ib = (int)xb;
        if (ia == ib) {
          r->cover[ia] += (int32_t)((xb - xa) * fweight + 0.5f);
        } else {
          r->cover[ia] += (int32_t)(((float)(ia + 1) - xa) * fweight + 0.5f);
          r->diff[ia + 1] += weight;
          r->diff[ib] -= weight;
          r->cover[ib] += (int32_t)((xb - (float)ib) * fweight + 0.5f);
        }
        if (ia < minx) minx = ia;
        if (ib > maxx) maxx = ib;
      }
    }
    if (maxx < 0) continue;
    int x1 = maxx + 1 < width ? maxx + 1 : width;  // exclusive
    // Coverage of the row as 0..255, clearing the accumulators behind.
    int32_t run = 0;
    uint8_t *cov = r->cov;
    for (int x = minx; x < x1; x++) {
      run += r->diff[x];
      int32_t c = r->cover[x] + run;
      r->cover[x] = 0;
      r->diff[x] = 0;
      c = c < 0 ? 0 : c > full ? full : c;
      cov[x] = (uint8_t)((c * 255 + full / 2) / full);
    }
    for (int x = x1; x <= maxx + 1 && x <= width; x++) r->cover[x] = r->diff[x] = 0;
    blendRow(paint, cov, minx, x1, dst + (size_t)y * (size_t)stride, y, tx, ty, invScale);
    r->cover[width + 1] = r->diff[width + 1] = 0;
  }
}

}  // namespace

SvgRasterizer *svgRasterizerCreate(float tessTol, float distTol) {
  SvgRasterizer *r = (SvgRasterizer *)calloc(1, sizeof(SvgRasterizer));
  if (!r) return nullptr;
  r->tessTol = tessTol > 0 ? tessTol : 0.25f;
  r->distTol = distTol > 0 ? distTol : 0.01f;
  return r;
}

void svgRasterizerDelete(SvgRasterizer *r) {
  if (!r) return;
  free(r->edges);
  free(r->pts);
  free(r->active);
  free(r->cross);
  free(r->cover);
  free(r->diff);
  free(r->cov);
  free(r->area);
  free(r);
}

int svgRasterizeImage(SvgRasterizer *r, const SvgImage *image, float tx, float ty, float scale, unsigned char *dst,
                      int width, int height, int stride) {
  if (!r || !image || !dst || width <= 0 || height <= 0 || stride < width * 4 || !(scale > 0)) return 0;
  for (int y = 0; y < height; y++) memset(dst + (size_t)y * (size_t)stride, 0, (size_t)width * 4);
  r->failed = 0;
  r->clipW = (float)width;
  r->clipH = (float)height;
  for (const SvgShape *s = image->shapes; s && !r->failed; s = s->next) {
    // Off-picture shapes are skipped whole.
    float bx0 = s->bounds[0] * scale + tx, by0 = s->bounds[1] * scale + ty;
    float bx1 = s->bounds[2] * scale + tx, by1 = s->bounds[3] * scale + ty;
    float pad = s->stroke.type != SVG_PAINT_NONE ? s->strokeWidth * scale * (s->miterLimit > 1 ? s->miterLimit : 1) : 0;
    if (bx1 + pad < 0 || by1 + pad < 0 || bx0 - pad > width || by0 - pad > height) continue;
    PaintLut paint;
    if (s->fill.type != SVG_PAINT_NONE) {
      r->edgeCount = 0;
      r->clipMargin = 0;
      for (const SvgPath *path = s->paths; path; path = path->next) {
        flattenPath(r, path, tx, ty, scale);
        if (r->ptCount >= 2) addPolygon(r, r->pts, r->ptCount, false);
      }
      paintPrepare(&paint, &s->fill);
      fillArea(r, s->fillRule, &paint, dst, width, height, stride, tx, ty, scale);
    }
    float hw = s->strokeWidth * scale * 0.5f;
    if (s->stroke.type != SVG_PAINT_NONE && hw > 0.005f) {
      r->edgeCount = 0;
      r->clipMargin = hw * (s->miterLimit > 1 ? s->miterLimit : 1) + 1;
      for (const SvgPath *path = s->paths; path; path = path->next) {
        flattenPath(r, path, tx, ty, scale);
        strokePolyline(r, path->closed != 0, hw, s->join, s->cap, s->miterLimit);
      }
      paintPrepare(&paint, &s->stroke);
      fillSampled(r, SVG_FILL_NONZERO, &paint, dst, width, height, stride, tx, ty, scale);
    }
  }
  // Back to straight alpha: v * 255 / a, rounded, through a table of 255 / a in 16.16.
  uint32_t recip[256];
  recip[0] = 0;
  for (int a = 1; a < 256; a++) recip[a] = (uint32_t)((255u << 16) + a / 2) / (uint32_t)a;
  for (int y = 0; y < height; y++) {
    unsigned char *row = dst + (size_t)y * (size_t)stride;
    for (int x = 0; x < width; x++) {
      unsigned char *d = row + x * 4;
      uint32_t a = d[3];
      if (a == 0 || a == 255) continue;
      for (int k = 0; k < 3; k++) {
        uint32_t v = (d[k] * recip[a] + 32768) >> 16;
        d[k] = (unsigned char)(v > 255 ? 255 : v);
      }
    }
  }
  return !r->failed;
}
