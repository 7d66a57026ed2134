// Software rasteriser: band drawing of shape and textured spans, blending, the worker pool and
// the software submission.
#include "gpu/soft_raster.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/shade.h"

// ---- Conversions --------------------------------------------------------------------------

static inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
static inline uint32_t toByte(float v) { return (uint32_t)(clamp01(v) * 255.0f + 0.5f); }
static inline uint32_t pack(const float c[4]) {
  return toByte(c[3]) << 24 | toByte(c[0]) << 16 | toByte(c[1]) << 8 | toByte(c[2]);
}
static inline void unpack(uint32_t w, float c[4]) {
  const float k = 1.0f / 255.0f;
  c[0] = (float)((w >> 16) & 255) * k;
  c[1] = (float)((w >> 8) & 255) * k;
  c[2] = (float)(w & 255) * k;
  c[3] = (float)(w >> 24) * k;
}
// Device coordinate to int, safe for huge or non-finite values (which never reach here as NaN).
static inline int toInt(float v) {
  if (!(v > -1073741824.0f)) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return (int)v;
}
// floorInt(v) and ceilInt(v) without the library calls, which are slow here.
static inline int floorInt(float v) {
  if (!(v > -1073741824.0f)) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  int i = (int)v;
  return (float)i > v ? i - 1 : i;
}
static inline int ceilInt(float v) {
  if (!(v > -1073741824.0f)) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  int i = (int)v;
  return (float)i < v ? i + 1 : i;
}
static inline int imax(int a, int b) { return a > b ? a : b; }
// fminf and fmaxf of three finite values, without the library calls.
static inline float min3(float a, float b, float c) {
  float m = a < b ? a : b;
  return m < c ? m : c;
}
static inline float max3(float a, float b, float c) {
  float m = a > b ? a : b;
  return m > c ? m : c;
}
static inline int imin(int a, int b) { return a < b ? a : b; }

uint32_t softClearWord(const float c[4]) {
  uint32_t ch[4];
  for (int i = 0; i < 4; i++) {
    float v = c[i] < 0.0f ? 0.0f : c[i];
    ch[i] = v > 1.0f ? 255u : (uint32_t)(v * 255.0f + 0.5f);
  }
  return ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
}

// ---- Blending -----------------------------------------------------------------------------

void softBlend(int mode, float r, float g, float b, float a, const float dst[4], float out[4]) {
  const float src[3] = {r, g, b};
  float k = 1.0f - a;
  for (int i = 0; i < 3; i++) {
    float c = src[i] * a, d = dst[i], o;
    switch (mode) {
      case BLEND_MULTIPLY: o = d * (c + k); break;
      case BLEND_SCREEN: o = c * (1.0f - d) + d; break;
      case BLEND_DARKEN: o = fminf(d, c + k); break;
      case BLEND_LIGHTEN: o = fmaxf(d, c); break;
      default: o = d - c; break;
    }
    out[i] = clamp01(o);
  }
  out[3] = dst[3];
}

// Blends a straight-alpha source into one frame word.
static inline void blendInto(uint32_t *px, int mode, float r, float g, float b, float a, int textured) {
  if (mode != BLEND_ADD && a <= 0.0f) return;
  float out[4];
  if (mode == BLEND_ALPHA) {
    if (textured && a >= 0.999f) {
      out[0] = r * a;
      out[1] = g * a;
      out[2] = b * a;
      out[3] = a;
    } else {
      float d[4];
      unpack(*px, d);
      float k = 1.0f - a;
      out[0] = r * a + d[0] * k;
      out[1] = g * a + d[1] * k;
      out[2] = b * a + d[2] * k;
      out[3] = a + d[3] * k;
    }
  } else if (mode == BLEND_ADD) {
    float d[4];
    unpack(*px, d);
    out[0] = d[0] + r * a;
    out[1] = d[1] + g * a;
    out[2] = d[2] + b * a;
    out[3] = d[3] + a;
  } else {
    float d[4];
    unpack(*px, d);
    softBlend(mode, r, g, b, a, d, out);
  }
  *px = pack(out);
}

// ---- Four pixels at a time ----------------------------------------------------------------
// The vector loops perform the scalar loops' float operations in the same order, so both give
// the same words; softRasterScalar selects the scalar ones.

int softRasterScalar = 0;

#ifdef __SSE2__
#define SOFT_SIMD 1

static inline __m128 vset(float v) { return _mm_set1_ps(v); }
static inline __m128 vclamp01(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), vset(1.0f)); }
static inline __m128i vtoByte(__m128 v) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(vclamp01(v), vset(255.0f)), vset(0.5f))); }
static inline __m128 vselect(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
static inline __m128 vabs(__m128 v) { return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
static inline __m128 vneg(__m128 v) { return _mm_xor_ps(v, _mm_castsi128_ps(_mm_set1_epi32((int)0x80000000u))); }
static inline __m128 vchannel(__m128i w, int shift) {
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, shift), _mm_set1_epi32(255))), vset(1.0f / 255.0f));
}

// shadeExpNonPositive of four values.
static inline __m128 vexpNonPositive(__m128 x) {
  __m128i k = _mm_cvttps_epi32(_mm_sub_ps(_mm_mul_ps(x, vset(1.44269504089f)), vset(0.5f)));
  __m128 kf = _mm_cvtepi32_ps(k);
  __m128 f = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(kf, vset(0.693145751953125f))), _mm_mul_ps(kf, vset(1.428606765330187e-06f)));
  __m128 p = _mm_add_ps(vset(1.0f / 120), _mm_mul_ps(f, vset(1.0f / 720)));
  p = _mm_add_ps(vset(1.0f / 24), _mm_mul_ps(f, p));
  p = _mm_add_ps(vset(1.0f / 6), _mm_mul_ps(f, p));
  p = _mm_add_ps(vset(0.5f), _mm_mul_ps(f, p));
  p = _mm_add_ps(vset(1.0f), _mm_mul_ps(f, p));
  p = _mm_add_ps(vset(1.0f), _mm_mul_ps(f, p));
  __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k, _mm_set1_epi32(127)), 23));
  return _mm_andnot_ps(_mm_cmplt_ps(x, vset(-87.0f)), _mm_mul_ps(p, scale));
}

// shadeErfc of four values.
static inline __m128 verfc(__m128 x) {
  __m128 neg = _mm_cmplt_ps(x, _mm_setzero_ps());
  __m128 ax = vselect(neg, vneg(x), x);
  __m128 t = _mm_div_ps(vset(1.0f), _mm_add_ps(vset(1.0f), _mm_mul_ps(vset(0.3275911f), ax)));
  __m128 poly = _mm_add_ps(vset(-1.4531521f), _mm_mul_ps(t, vset(1.0614054f)));
  poly = _mm_add_ps(vset(1.4214138f), _mm_mul_ps(t, poly));
  poly = _mm_add_ps(vset(-0.28449672f), _mm_mul_ps(t, poly));
  poly = _mm_add_ps(vset(0.2548296f), _mm_mul_ps(t, poly));
  poly = _mm_mul_ps(t, poly);
  __m128 r = _mm_mul_ps(poly, vexpNonPositive(_mm_mul_ps(vneg(ax), ax)));
  return vselect(neg, _mm_sub_ps(vset(2.0f), r), r);
}

static inline __m128 vlen(__m128 x, __m128 y) { return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y))); }

// Constants of a soft shape for the vector distance.
struct SoftConsts {
  int kind, mode;
  float p[4], colB[4];
  float boxR, se, ce;  // kind 4
  float spread, threshold;
  // Full coverage for certain where |rx| < innerX and |ry| < innerY (an unturned box), or
  // inside radius innerX (a circle); interior 0: no such region is known.
  int interior;
  float innerX, innerY;
};

// The region of a soft shape where its coverage is exactly 1, shrunk by far more than the
// rounding of the distances.
static void softInterior(SoftConsts *k) {
  k->interior = 0;
  if (k->mode != SHADE_SOFT) return;
  const float margin = 0.01f + 1e-5f * (fabsf(k->p[0]) + fabsf(k->p[1]) + fabsf(k->p[2]) + fabsf(k->p[3]) +
                                        fabsf(k->colB[2]));
  const float m = k->threshold + k->colB[2];  // d < threshold where the distance is below m
  if (k->kind == 4 && k->colB[1] == 0.0f) {
    float e = m + k->boxR - margin;  // max(kx, ky) below e, and e below 0: inside the box's core
    if (!(e < 0.0f)) return;
    k->innerX = k->p[2] - k->boxR + e;
    k->innerY = k->p[3] - k->boxR + e;
    k->interior = k->innerX > 0.0f && k->innerY > 0.0f;
  } else if (k->kind == 0) {
    k->innerX = k->p[2] + m - margin;
    k->interior = k->innerX > 0.0f;
  }
}

// shadeDistance(kind) - colB[2] at four offsets.
static inline __m128 vsoftDistance(const SoftConsts &k, __m128 rx, __m128 ry) {
  __m128 d;
  if (k.kind == 0) {
    d = _mm_sub_ps(vlen(rx, ry), vset(k.p[2]));
  } else if (k.kind == 1) {
    __m128 h = vlen(rx, ry);
    d = _mm_max_ps(_mm_sub_ps(h, vset(k.p[3])), _mm_sub_ps(vset(k.p[2]), h));
  } else if (k.kind == 4) {
    __m128 ce = vset(k.ce), se = vset(k.se), r = vset(k.boxR);
    __m128 qx = vabs(_mm_add_ps(_mm_mul_ps(rx, ce), _mm_mul_ps(ry, se)));
    __m128 qy = vabs(_mm_add_ps(_mm_mul_ps(vneg(rx), se), _mm_mul_ps(ry, ce)));
    __m128 kx = _mm_sub_ps(qx, vset(k.p[2] - k.boxR)), ky = _mm_sub_ps(qy, vset(k.p[3] - k.boxR));
    __m128 zero = _mm_setzero_ps();
    d = _mm_add_ps(vlen(_mm_max_ps(kx, zero), _mm_max_ps(ky, zero)), _mm_min_ps(_mm_max_ps(kx, ky), zero));
    d = _mm_sub_ps(d, r);
  } else {
    alignas(16) float xs[4], ys[4], ds[4];
    _mm_store_ps(xs, rx);
    _mm_store_ps(ys, ry);
    for (int i = 0; i < 4; i++) ds[i] = shadeDistance(k.kind, k.p, k.colB, xs[i], ys[i]);
    d = _mm_load_ps(ds);
  }
  return _mm_sub_ps(d, vset(k.colB[2]));
}

// shadeCoverage at four distances; erfc only where some lane is outside the full interior.
static inline __m128 vsoftCoverage(const SoftConsts &k, __m128 d) {
  __m128 spread = vset(k.spread);
  if (k.mode == SHADE_SOFT) {
    __m128 inner = _mm_cmplt_ps(d, vset(k.threshold));
    if (_mm_movemask_ps(inner) == 15) return vset(1.0f);
    return vselect(inner, vset(1.0f), _mm_mul_ps(vset(0.5f), verfc(_mm_div_ps(d, spread))));
  }
  __m128 outside = _mm_cmpgt_ps(d, _mm_setzero_ps());
  if (_mm_movemask_ps(outside) == 15) return _mm_setzero_ps();
  return _mm_andnot_ps(outside, _mm_mul_ps(vset(0.5f), verfc(_mm_div_ps(vneg(d), spread))));
}

// blendInto (untextured, alpha or additive) of colours (r, g, b) at alphas a into four words, lanes
// in mask only.
static inline void vblend4(uint32_t *px, int mode, __m128 r, __m128 g, __m128 b, __m128 a, __m128 mask) {
  if (mode == BLEND_ALPHA && _mm_movemask_ps(_mm_and_ps(mask, _mm_cmpeq_ps(a, vset(1.0f)))) == 15) {
    // Alpha exactly 1 in every lane: r * 1 + d * 0 is r whatever the frame holds.
    __m128i o = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(vtoByte(vset(1.0f)), 24), _mm_slli_epi32(vtoByte(r), 16)),
                             _mm_or_si128(_mm_slli_epi32(vtoByte(g), 8), vtoByte(b)));
    _mm_storeu_si128((__m128i *)px, o);
    return;
  }
  __m128i w = _mm_loadu_si128((const __m128i *)px);
  __m128 dr = vchannel(w, 16), dg = vchannel(w, 8), db = vchannel(w, 0), da = vchannel(w, 24);
  __m128 orr, og, ob, oa;
  if (mode == BLEND_ALPHA) {
    mask = _mm_and_ps(mask, _mm_cmpgt_ps(a, _mm_setzero_ps()));
    if (_mm_movemask_ps(mask) == 0) return;
    __m128 k = _mm_sub_ps(vset(1.0f), a);
    orr = _mm_add_ps(_mm_mul_ps(r, a), _mm_mul_ps(dr, k));
    og = _mm_add_ps(_mm_mul_ps(g, a), _mm_mul_ps(dg, k));
    ob = _mm_add_ps(_mm_mul_ps(b, a), _mm_mul_ps(db, k));
    oa = _mm_add_ps(a, _mm_mul_ps(da, k));
  } else {
    orr = _mm_add_ps(dr, _mm_mul_ps(r, a));
    og = _mm_add_ps(dg, _mm_mul_ps(g, a));
    ob = _mm_add_ps(db, _mm_mul_ps(b, a));
    oa = _mm_add_ps(da, a);
  }
  __m128i o = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(vtoByte(oa), 24), _mm_slli_epi32(vtoByte(orr), 16)),
                           _mm_or_si128(_mm_slli_epi32(vtoByte(og), 8), vtoByte(ob)));
  __m128i m = _mm_castps_si128(mask);
  _mm_storeu_si128((__m128i *)px, _mm_or_si128(_mm_and_si128(m, o), _mm_andnot_si128(m, w)));
}

// shadeClamp(v, lo, hi) of four values, NaN kept as the scalar comparisons keep it.
static inline __m128 vshadeClamp(__m128 v, __m128 lo, __m128 hi) {
  v = vselect(_mm_cmplt_ps(v, lo), lo, v);
  return vselect(_mm_cmpgt_ps(v, hi), hi, v);
}

// The low 32 bits of a * b in each lane (SSE2 has no 32-bit multiply).
static inline __m128i vmul32(__m128i a, __m128i b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Constants of a shape shaded by a gradient or grain (shadeEval of constant attributes) for one
// row: its colour at four lanes comes from shadeRow.
struct ShadeConsts {
  int mode;  // SHADE_LINEAR, SHADE_RADIAL or SHADE_GRAIN
  float colA[4], diff[4];  // colB - colA
  float p0, ex, invalid, len;  // linear: p[0], p[2] - p[0], l <= 0, l
  float p2, span;              // radial: p[2], fmaxf(p[3] - p[2], 0.000001f)
  float cell, alpha2;          // grain: fmaxf(p[1], 1), colA[3] * 2
  uint32_t seedMix;            // grain: seed * 0x85EBCA77
  // Per row: linear (py - p[1]) * ey; radial (py - p[1]) squared; grain cy * 0x27D4EB2F + seedMix.
  float rowLinear, rowRadial;
  uint32_t rowGrain;
};

static void shadeConstsInit(ShadeConsts *k, int mode, const float colA[4], const float colB[4], const float p[4]) {
  k->mode = mode;
  for (int i = 0; i < 4; i++) {
    k->colA[i] = colA[i];
    k->diff[i] = colB[i] - colA[i];
  }
  k->p0 = p[0];
  k->ex = p[2] - p[0];
  float ey = p[3] - p[1];
  k->len = k->ex * k->ex + ey * ey;
  k->invalid = k->len <= 0.0f;
  k->p2 = p[2];
  k->span = fmaxf(p[3] - p[2], 0.000001f);
  k->cell = fmaxf(p[1], 1.0f);
  k->alpha2 = colA[3] * 2.0f;
  k->seedMix = (uint32_t)(int64_t)truncf(p[0]) * 0x85EBCA77u;
}

// The row parts for logical y py and device y dy.
static void shadeConstsRow(ShadeConsts *k, const float p[4], float py, float dy) {
  float ry = py - p[1];
  k->rowLinear = ry * (p[3] - p[1]);
  k->rowRadial = ry * ry;
  k->rowGrain = (uint32_t)(int64_t)floorf(dy / k->cell) * 0x27D4EB2Fu + k->seedMix;
}

// shadeEval of the constant attributes at logical x px and device x dx (four lanes each).
static inline void vshadeRow(const ShadeConsts &k, __m128 px, __m128 dx, __m128 out[4]) {
  const __m128 zero = _mm_setzero_ps(), one = vset(1.0f);
  if (k.mode == SHADE_GRAIN) {
    // dx is positive: floorf is the truncation.
    __m128i cx = _mm_cvttps_epi32(_mm_div_ps(dx, vset(k.cell)));
    __m128i h = _mm_add_epi32(vmul32(cx, _mm_set1_epi32(0x165667B1)), _mm_set1_epi32((int)k.rowGrain));
    h = vmul32(_mm_xor_si128(h, _mm_srli_epi32(h, 13)), _mm_set1_epi32(0x4BF19F61));
    __m128i n = _mm_xor_si128(_mm_and_si128(h, _mm_set1_epi32(0xFFFF)), _mm_srli_epi32(h, 16));
    __m128 v = _mm_sub_ps(_mm_div_ps(_mm_cvtepi32_ps(n), vset(65535.0f)), vset(0.5f));
    __m128 c = _mm_and_ps(_mm_cmpgt_ps(v, zero), one);
    out[0] = out[1] = out[2] = c;
    out[3] = _mm_mul_ps(vset(k.alpha2), vabs(v));
    return;
  }
  __m128 t;
  if (k.mode == SHADE_LINEAR) {
    t = k.invalid ? zero
                  : vshadeClamp(_mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, vset(k.p0)), vset(k.ex)), vset(k.rowLinear)),
                                           vset(k.len)),
                                zero, one);
  } else {
    __m128 rx = _mm_sub_ps(px, vset(k.p0));
    __m128 h = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(rx, rx), vset(k.rowRadial)));
    t = vshadeClamp(_mm_div_ps(_mm_sub_ps(h, vset(k.p2)), vset(k.span)), zero, one);
  }
  for (int i = 0; i < 4; i++) out[i] = _mm_add_ps(vset(k.colA[i]), _mm_mul_ps(vset(k.diff[i]), t));
}

// Texel bytes (R, G, B, A) as floats, and a frame word as (R, G, B, A) floats of 0..1.
static inline __m128 vtexel(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  __m128i z = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)v), z), z));
}
static inline __m128 vunpackWord(uint32_t w) {
  __m128i z = _mm_setzero_si128();
  __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)w), z), z);  // B G R A
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 0, 1, 2))), vset(1.0f / 255.0f));
}
static inline uint32_t vpackWord(__m128 rgba) {
  __m128i c = _mm_shuffle_epi32(vtoByte(rgba), _MM_SHUFFLE(3, 0, 1, 2));  // B G R A
  c = _mm_packs_epi32(c, c);
  return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(c, c));
}

// blendInto (textured) of one texel colour s = (r, g, b, a), alpha or additive.
static inline void vblendTexel(uint32_t *px, int mode, __m128 s) {
  __m128 a = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3));
  float af = _mm_cvtss_f32(a);
  if (mode != BLEND_ADD && af <= 0.0f) return;
  // (r, g, b, 1): the alpha lane of src * a is a itself.
  __m128 src1 = _mm_or_ps(_mm_and_ps(s, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))), _mm_setr_ps(0, 0, 0, 1.0f));
  __m128 out;
  if (mode == BLEND_ALPHA) {
    out = _mm_mul_ps(src1, a);
    if (!(af >= 0.999f)) out = _mm_add_ps(out, _mm_mul_ps(vunpackWord(*px), _mm_sub_ps(vset(1.0f), a)));
  } else {
    out = _mm_add_ps(vunpackWord(*px), _mm_mul_ps(src1, a));
  }
  *px = vpackWord(out);
}
#endif

// ---- What a chunk draws --------------------------------------------------------------------

// The lists one chunk draws from and the rows it draws into: row y of the frame is at
// rows + (y - rowFirst) * width.
struct SoftDraw {
  const RenderSpan *spans;
  int32_t spanCount;
  const ShapeVertex *shapes;
  const TexturedVertex *textured;
  const SoftLists *lists;  // holds the row ranges and the bins
  int32_t binned;          // the lists' bins are complete: a chunk of their layout draws its own
  uint32_t *rows;
  int32_t rowFirst;
};

static inline uint32_t *drawRow(const SoftRaster *s, const SoftDraw &d, int row) {
  return d.rows + (size_t)(row - d.rowFirst) * (size_t)s->width;
}

// ---- Textured spans -----------------------------------------------------------------------

// Texel pair and weight along one axis for coordinate u over a texture side of n texels.
static inline void sampleAxis(float u, int n, int repeat, int linear, int *i0, int *i1, float *w) {
  float t = u * (float)n - 0.5f;
  float fl;
  int i;
  if (t > -1e9f && t < 1e9f) {  // floorf, without the library call
    i = (int)t;
    if ((float)i > t) i--;
    fl = (float)i;
  } else {
    fl = floorf(t);
    i = toInt(fl);
  }
  float f = t - fl;
  if (linear) {
    *w = f;
  } else {
    *w = 0.0f;
    if (f >= 0.5f) i++;
  }
  int j = i + 1;
  if (repeat) {
    i = (i % n + n) % n;
    j = (j % n + n) % n;
  } else {
    i = i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
    j = j < 0 ? 0 : (j > n - 1 ? n - 1 : j);
  }
  *i0 = i;
  *i1 = j;
}

static inline void texelMix(const uint8_t *p00, const uint8_t *p01, const uint8_t *p10, const uint8_t *p11,
                            float fw, float gw, float out[4]) {
  for (int c = 0; c < 4; c++) {
    float top = (float)p00[c] + ((float)p01[c] - (float)p00[c]) * fw;
    float bot = (float)p10[c] + ((float)p11[c] - (float)p10[c]) * fw;
    out[c] = (top + (bot - top) * gw) * (1.0f / 255.0f);
  }
}

#ifdef SOFT_SIMD
// texelMix of the four channels at once.
static inline __m128 vtexelMix(const uint8_t *p00, const uint8_t *p01, const uint8_t *p10, const uint8_t *p11,
                               __m128 fw, __m128 gw) {
  __m128 a = vtexel(p00), b = vtexel(p01), c = vtexel(p10), d = vtexel(p11);
  __m128 top = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fw));
  __m128 bot = _mm_add_ps(c, _mm_mul_ps(_mm_sub_ps(d, c), fw));
  return _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bot, top), gw)), vset(1.0f / 255.0f));
}
#endif

// list: the quads to draw (count of them, indices less base), or null for all.
static void drawTexturedSpan(SoftRaster *s, const SoftDraw &d, const RenderSpan &sp, float sc, int left, int top,
                             int right, int bottom, int firstRow, int endRow, SoftBand &band, const float *yr,
                             const int32_t *list, int count, int32_t base) {
  if (sp.slot < 1 || sp.slot >= SOFT_SLOTS) return;
  const SoftSlot &ts = s->slots[sp.slot];
  if (!ts.pixels || ts.width <= 0 || ts.height <= 0) return;
  const int tw = ts.width, th = ts.height, rep = ts.repeat == 1, lin = ts.filter != 0;
  const size_t pitch = (size_t)tw * 4;
  const int quads = list ? count : sp.vertexCount / 4;
  for (int k = 0; k < quads; k++) {
    const int q = list ? list[k] - base : k;
    if (yr && (yr[q * 2 + 1] <= (float)firstRow || yr[q * 2] >= (float)endRow)) continue;
    const TexturedVertex *v = d.textured + sp.firstVertex + q * 4;
    float x0 = sc * v[0].x, x1 = sc * v[1].x, y0 = sc * v[0].y, y1 = sc * v[2].y;
    if (!(x0 < x1) || !(y0 < y1)) continue;
    int c0 = imax(imax(floorInt(x0), left), 0);
    int c1 = imin(ceilInt(x1), right);
    int r0 = imax(imax(imax(floorInt(y0), top), firstRow), 0);
    int r1 = imin(imin(ceilInt(y1), bottom), endRow);
    if (c0 >= c1 || r0 >= r1) continue;
    int cols = c1 - c0;
    if (cols > band.capacity) continue;
    // Texture coordinates are affine in the quad: across x from corner 0 to corner 1, across y
    // from corner 0 to corner 3.
    float u0 = v[0].u, vv0 = v[0].v;
    float dux = v[1].u - u0, dvx = v[1].v - vv0;
    float duy = v[3].u - u0, dvy = v[3].v - vv0;
    float ix = 1.0f / (x1 - x0), iy = 1.0f / (y1 - y0);
    const float cr = v[0].r, cg = v[0].g, cb = v[0].b, ca = v[0].a;
    const int mode = sp.blend;
    const uint8_t *pix = ts.pixels;
#ifdef SOFT_SIMD
    const int vec = !softRasterScalar && (mode == BLEND_ALPHA || mode == BLEND_ADD);
    const __m128 tint = _mm_setr_ps(cr, cg, cb, ca);
#endif
    if (duy == 0.0f && dvx == 0.0f) {
      for (int c = 0; c < cols; c++) {
        float u = u0 + dux * (((float)(c0 + c) + 0.5f - x0) * ix);
        int i0, i1;
        float w;
        sampleAxis(u, tw, rep, lin, &i0, &i1, &w);
        band.weight[c] = w;
        band.left[c] = i0 * 4;
        band.right[c] = i1 * 4;
      }
      for (int row = r0; row < r1; row++) {
        float vc = vv0 + dvy * (((float)row + 0.5f - y0) * iy);
        int j0, j1;
        float g;
        sampleAxis(vc, th, rep, lin, &j0, &j1, &g);
        const uint8_t *ra = pix + (size_t)j0 * pitch, *rb = pix + (size_t)j1 * pitch;
        uint32_t *dst = drawRow(s, d, row) + c0;
        if (!lin) {
          // Nearest: both weights are 0, so the sample is the left texel of the first row.
          const float k = 1.0f / 255.0f;
#ifdef SOFT_SIMD
          if (vec) {
            const __m128 vk = vset(k);
            // Under the alpha blend a texel of alpha 1 after the tint gives a word that does not
            // depend on the frame: the last such texel and its word are kept.
            uint32_t keptTexel = 0, keptWord = 0;
            int kept = 0;
            for (int c = 0; c < cols; c++) {
              const uint8_t *p = ra + band.left[c];
              if (mode != BLEND_ADD && !p[3]) continue;  // a is 0 whatever the tint
              uint32_t texel;
              memcpy(&texel, p, 4);
              if (kept && texel == keptTexel) {
                dst[c] = keptWord;
                continue;
              }
              const __m128 sample = _mm_mul_ps(_mm_mul_ps(vtexel(p), vk), tint);
              vblendTexel(dst + c, mode, sample);
              if (mode == BLEND_ALPHA && _mm_cvtss_f32(_mm_shuffle_ps(sample, sample, _MM_SHUFFLE(3, 3, 3, 3))) >= 0.999f) {
                kept = 1;
                keptTexel = texel;
                keptWord = dst[c];
              }
            }
            continue;
          }
#endif
          for (int c = 0; c < cols; c++) {
            const uint8_t *p = ra + band.left[c];
            float a = (float)p[3] * k * ca;
            if (mode != BLEND_ADD && a <= 0.0f) continue;
            blendInto(dst + c, mode, (float)p[0] * k * cr, (float)p[1] * k * cg, (float)p[2] * k * cb, a, 1);
          }
          continue;
        }
#ifdef SOFT_SIMD
        if (vec) {
          const __m128 vg = vset(g);
          for (int c = 0; c < cols; c++)
            vblendTexel(dst + c, mode,
                        _mm_mul_ps(vtexelMix(ra + band.left[c], ra + band.right[c], rb + band.left[c],
                                             rb + band.right[c], vset(band.weight[c]), vg),
                                   tint));
          continue;
        }
#endif
        for (int c = 0; c < cols; c++) {
          float t[4];
          texelMix(ra + band.left[c], ra + band.right[c], rb + band.left[c], rb + band.right[c], band.weight[c], g, t);
          blendInto(dst + c, mode, t[0] * cr, t[1] * cg, t[2] * cb, t[3] * ca, 1);
        }
      }
    } else {
      for (int row = r0; row < r1; row++) {
        float fy = ((float)row + 0.5f - y0) * iy;
        uint32_t *dst = drawRow(s, d, row) + c0;
        for (int c = 0; c < cols; c++) {
          float fx = ((float)(c0 + c) + 0.5f - x0) * ix;
          float u = u0 + dux * fx + duy * fy, vc = vv0 + dvx * fx + dvy * fy;
          int i0, i1, j0, j1;
          float w, g;
          sampleAxis(u, tw, rep, lin, &i0, &i1, &w);
          sampleAxis(vc, th, rep, lin, &j0, &j1, &g);
          const uint8_t *ra = pix + (size_t)j0 * pitch, *rb = pix + (size_t)j1 * pitch;
#ifdef SOFT_SIMD
          if (vec) {
            vblendTexel(dst + c, mode,
                        _mm_mul_ps(vtexelMix(ra + i0 * 4, ra + i1 * 4, rb + i0 * 4, rb + i1 * 4, vset(w), vset(g)), tint));
            continue;
          }
#endif
          float t[4];
          texelMix(ra + i0 * 4, ra + i1 * 4, rb + i0 * 4, rb + i1 * 4, w, g, t);
          blendInto(dst + c, mode, t[0] * cr, t[1] * cg, t[2] * cb, t[3] * ca, 1);
        }
      }
    }
  }
}

// ---- Shape spans --------------------------------------------------------------------------

static int sameAttributes(const ShapeVertex &a, const ShapeVertex &b) {
  return memcmp(a.colA, b.colA, sizeof(float) * 13) == 0;  // colA, colB, params, mode
}

static void fillOpaque(SoftRaster *s, const SoftDraw &d, const ShapeVertex *t, float sc, int left, int top, int right, int bottom,
                       int firstRow, int endRow) {
  const float *a = t[0].colA;
  uint32_t word = toByte(a[3] > 1.0f ? 1.0f : a[3]) << 24 | toByte(a[0]) << 16 | toByte(a[1]) << 8 | toByte(a[2]);
  float px[3] = {sc * t[0].x, sc * t[1].x, sc * t[2].x};
  float py[3] = {sc * t[0].y, sc * t[1].y, sc * t[2].y};
  float miny = min3(py[0], py[1], py[2]), maxy = max3(py[0], py[1], py[2]);
  int r0 = imax(imax(imax(floorInt(miny), top), firstRow), 0);
  int r1 = imin(imin(ceilInt(maxy), bottom), endRow);
  int cl = imax(left, 0), cr = right - 1;
  for (int row = r0; row < r1; row++) {
    float yc = (float)row + 0.5f;
    int n = 0;
    float xmin = 0.0f, xmax = 0.0f;
    for (int e = 0; e < 3; e++) {
      float ax = px[e], ay = py[e], bx = px[(e + 1) % 3], by = py[(e + 1) % 3];
      if (ay == by) continue;
      if (yc < (ay < by ? ay : by) || yc > (ay > by ? ay : by)) continue;
      float x = ax + (yc - ay) * (bx - ax) / (by - ay);
      if (n == 0 || x < xmin) xmin = x;
      if (n == 0 || x > xmax) xmax = x;
      n++;
    }
    if (n < 2) continue;
    int c0 = imax(ceilInt(xmin - 0.5f), cl);
    int c1 = imin(floorInt(xmax - 0.5f), cr);
    if (c0 > c1) continue;
    uint32_t *dst = drawRow(s, d, row);
    for (int c = c0; c <= c1; c++) dst[c] = word;
  }
}

// list: the triangles to draw (count of them, indices less base), or null for all.
static void drawShapeSpan(SoftRaster *s, const SoftDraw &d, const RenderSpan &sp, float sc, int left, int top,
                          int right, int bottom, int firstRow, int endRow, SoftBand &band, const float *yr,
                          const int32_t *list, int count, int32_t base) {
  const int tris = list ? count : sp.vertexCount / 3;
  const float inv = 1.0f / sc;
  for (int k = 0; k < tris; k++) {
    const int ti = list ? list[k] - base : k;
    if (yr && (yr[ti * 2 + 1] <= (float)firstRow || yr[ti * 2] >= (float)endRow)) continue;
    const ShapeVertex *t = d.shapes + sp.firstVertex + ti * 3;
    if (!isfinite(t[0].x) || !isfinite(t[0].y) || !isfinite(t[1].x) || !isfinite(t[1].y) || !isfinite(t[2].x) ||
        !isfinite(t[2].y))
      continue;
    if (sp.blend == BLEND_ALPHA && t[0].mode < 0.5f && t[1].mode < 0.5f && t[2].mode < 0.5f &&
        t[0].colA[3] >= 0.999f && t[1].colA[3] >= 0.999f && t[2].colA[3] >= 0.999f &&
        memcmp(t[0].colA, t[1].colA, 16) == 0 && memcmp(t[0].colA, t[2].colA, 16) == 0) {
      fillOpaque(s, d, t, sc, left, top, right, bottom, firstRow, endRow);
      continue;
    }
    const ShapeVertex *v0 = &t[0], *v1 = &t[1], *v2 = &t[2];
    float p0x = sc * v0->x, p0y = sc * v0->y, p1x = sc * v1->x, p1y = sc * v1->y, p2x = sc * v2->x,
          p2y = sc * v2->y;
    float area = (p1x - p0x) * (p2y - p0y) - (p1y - p0y) * (p2x - p0x);
    if (area < 0.0f) {
      area = -area;
      const ShapeVertex *tv = v1;
      v1 = v2;
      v2 = tv;
      float tx = p1x, ty = p1y;
      p1x = p2x;
      p1y = p2y;
      p2x = tx;
      p2y = ty;
    }
    if (area < 0.000001f) continue;
    float minx = min3(p0x, p1x, p2x), maxx = max3(p0x, p1x, p2x);
    float miny = min3(p0y, p1y, p2y), maxy = max3(p0y, p1y, p2y);
    int c0 = imax(imax(floorInt(minx), left), 0), c1 = imin(ceilInt(maxx), right);
    int r0 = imax(imax(imax(floorInt(miny), top), firstRow), 0);
    int r1 = imin(imin(ceilInt(maxy), bottom), endRow);
    if (c0 >= c1 || r0 >= r1) continue;
    // Edge functions E_i(x, y) = A_i x + B_i y + C_i, positive inside; vertex i is opposite edge i.
    // A pixel centre exactly on an edge belongs to the triangle only when that edge is a top or
    // a left edge, so triangles sharing an edge never blend a pixel twice.
    const float ex[3][2] = {{p1x, p1y}, {p2x, p2y}, {p0x, p0y}};
    const float ey[3][2] = {{p2x, p2y}, {p0x, p0y}, {p1x, p1y}};
    float A[3], B[3], C[3], invA[3];
    int tl[3];
    for (int i = 0; i < 3; i++) {
      A[i] = ex[i][1] - ey[i][1];
      B[i] = ey[i][0] - ex[i][0];
      C[i] = ex[i][0] * ey[i][1] - ex[i][1] * ey[i][0];
      tl[i] = A[i] > 0.0f || (A[i] == 0.0f && B[i] > 0.0f);
      invA[i] = fabsf(A[i]) > 1e-20f ? 1.0f / A[i] : 0.0f;  // 0: divide instead
    }
    const float ia = 1.0f / area;
    const int constant = sameAttributes(*v0, *v1) && sameAttributes(*v0, *v2);
    const int solid = constant && v0->mode < 0.5f;
    // A soft shape's quad carries the same attributes at every corner: shade it directly.
    const int softMode = shadeModeOf(v0->mode);
    const int soft = constant && (softMode == SHADE_SOFT || softMode == SHADE_INNER);
    const int softKind = (int)truncf(t[0].kind + 0.5f);
    const float softSpread = shadeSpread(v0->colB[3]);
    const float kind = t[0].kind;
    const int mode = sp.blend;
#ifdef SOFT_SIMD
    const int shaded = constant && (softMode == SHADE_LINEAR || softMode == SHADE_RADIAL || softMode == SHADE_GRAIN);
    const int vec = !softRasterScalar && (soft || solid || shaded) && (mode == BLEND_ALPHA || mode == BLEND_ADD);
    SoftConsts sk;
    ShadeConsts gk;
    if (shaded) shadeConstsInit(&gk, softMode, v0->colA, v0->colB, v0->params);
    if (soft) {
      sk.kind = softKind;
      sk.mode = softMode;
      memcpy(sk.p, v0->params, sizeof sk.p);
      memcpy(sk.colB, v0->colB, sizeof sk.colB);
      sk.boxR = fminf(sk.colB[0], fminf(sk.p[2], sk.p[3]));
      shadeSinCos(sk.colB[1], &sk.se, &sk.ce);
      sk.spread = softSpread;
      sk.threshold = -3.9f * softSpread;
      softInterior(&sk);
    }
    // Coverage is a function of the distance alone: a run of equal distances (the straight sides
    // of a box) or the distances of the row above (its upright sides) take the coverage computed
    // for them. The band keeps it by column while the coverage function stays the same.
    const int cover = vec && soft && band.coverDist && band.capacity >= s->width;
    if (cover && (band.coverMode != softMode || !(band.coverSpread == softSpread))) {
      memset(band.coverDist, 0xFF, sizeof(float) * (size_t)band.capacity);  // NaN matches nothing
      band.coverMode = softMode;
      band.coverSpread = softSpread;
    }
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128 zero = _mm_setzero_ps();
#endif
    for (int row = r0; row < r1; row++) {
      float yc = (float)row + 0.5f;
      if (row >= s->height) break;
      uint32_t *dst = drawRow(s, d, row);
      // Columns that cannot be inside on this row are not visited: each edge bounds the row from
      // one side; the bounds are widened by a pixel so that every pixel is still decided by the
      // edge test below.
      int cs = c0, ce = c1, empty = 0;
      for (int i = 0; i < 3; i++) {
        float rest = B[i] * yc + C[i];
        if (A[i] == 0.0f) {
          empty |= rest < 0.0f;
          continue;
        }
        // Where the edge crosses the row; the bounds' margin covers the reciprocal's rounding.
        float cross = invA[i] != 0.0f ? -rest * invA[i] : -rest / A[i];
        if (A[i] > 0.0f)
          cs = imax(cs, floorInt(cross - 0.5f) - 1);
        else
          ce = imin(ce, ceilInt(cross - 0.5f) + 2);
      }
      if (empty) continue;
#ifdef SOFT_SIMD
      if (vec) {
        const int end = imin(ce, s->width);
        const __m128 by0 = vset(B[0] * yc), by1 = vset(B[1] * yc), by2 = vset(B[2] * yc);
        const float ryf = yc * inv - v0->params[1];
        const __m128 ry = vset(ryf);
        if (shaded) shadeConstsRow(&gk, v0->params, yc * inv, yc);
        // Columns [inLo, inHi) of this row lie in the full-coverage interior (a column to spare
        // on each side): no distance there.
        int inLo = 0, inHi = 0;
        if (soft && sk.interior) {
          float w = -1.0f;
          if (sk.kind == 4) {
            if (fabsf(ryf) < sk.innerY) w = sk.innerX;
          } else if (fabsf(ryf) < sk.innerX) {
            w = sqrtf(sk.innerX * sk.innerX - ryf * ryf);
          }
          if (w > 0.0f) {
            inLo = ceilInt((v0->params[0] - w) * sc - 0.5f) + 1;
            inHi = floorInt((v0->params[0] + w) * sc - 0.5f);
          }
        }
        int col = cs;
        __m128 runDist = _mm_castsi128_ps(_mm_set1_epi32(-1)), runCover = zero;
        for (; col + 4 <= end; col += 4) {
          __m128 xc = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(col), lanes)), vset(0.5f));
          __m128 e0 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vset(A[0]), xc), by0), vset(C[0]));
          __m128 e1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vset(A[1]), xc), by1), vset(C[1]));
          __m128 e2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vset(A[2]), xc), by2), vset(C[2]));
          __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(e0, zero), _mm_cmpge_ps(e1, zero)), _mm_cmpge_ps(e2, zero));
          if (!tl[0]) in = _mm_andnot_ps(_mm_cmpeq_ps(e0, zero), in);
          if (!tl[1]) in = _mm_andnot_ps(_mm_cmpeq_ps(e1, zero), in);
          if (!tl[2]) in = _mm_andnot_ps(_mm_cmpeq_ps(e2, zero), in);
          if (!_mm_movemask_ps(in)) continue;
          if (shaded) {
            __m128 c[4];
            vshadeRow(gk, _mm_mul_ps(xc, vset(inv)), xc, c);
            vblend4(dst + col, mode, c[0], c[1], c[2], c[3], in);
            continue;
          }
          __m128 a;
          if (soft && !(col >= inLo && col + 4 <= inHi)) {
            __m128 rx = _mm_sub_ps(_mm_mul_ps(xc, vset(inv)), vset(v0->params[0]));
            const __m128 dist = vsoftDistance(sk, rx, ry);
            __m128 cv;
            if (!cover) {
              cv = vsoftCoverage(sk, dist);
            } else {
              if (_mm_movemask_ps(_mm_cmpeq_ps(dist, runDist)) == 15) {
                cv = runCover;
              } else if (_mm_movemask_ps(_mm_cmpeq_ps(dist, _mm_loadu_ps(band.coverDist + col))) == 15) {
                cv = _mm_loadu_ps(band.coverValue + col);
              } else {
                cv = vsoftCoverage(sk, dist);
              }
              _mm_storeu_ps(band.coverDist + col, dist);
              _mm_storeu_ps(band.coverValue + col, cv);
              runDist = dist;
              runCover = cv;
            }
            a = _mm_mul_ps(vset(v0->colA[3]), cv);
          } else {
            a = vset(v0->colA[3]);
          }
          vblend4(dst + col, mode, vset(v0->colA[0]), vset(v0->colA[1]), vset(v0->colA[2]), a, in);
        }
        cs = col;  // fewer than four left: the scalar loop below
      }
#endif
      for (int col = cs; col < ce; col++) {
        float xc = (float)col + 0.5f;
        float e0 = A[0] * xc + B[0] * yc + C[0];
        float e1 = A[1] * xc + B[1] * yc + C[1];
        float e2 = A[2] * xc + B[2] * yc + C[2];
        if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f) continue;
        if ((e0 == 0.0f && !tl[0]) || (e1 == 0.0f && !tl[1]) || (e2 == 0.0f && !tl[2])) continue;
        if (col >= s->width) break;
        float out[4];
        if (soft) {
          float d = shadeDistance(softKind, v0->params, v0->colB, xc * inv - v0->params[0], yc * inv - v0->params[1]) -
                    v0->colB[2];
          blendInto(dst + col, mode, v0->colA[0], v0->colA[1], v0->colA[2],
                    v0->colA[3] * shadeCoverage(softMode, d, softSpread), 0);
          continue;
        }
        if (solid) {
          out[0] = v0->colA[0];
          out[1] = v0->colA[1];
          out[2] = v0->colA[2];
          out[3] = v0->colA[3];
        } else {
          float buf[13];
          const float *at = v0->colA;  // colA, colB, params and mode are consecutive
          if (!constant) {
            float w0 = e0 * ia, w1 = e1 * ia, w2 = e2 * ia;
            const float *a0 = v0->colA, *a1 = v1->colA, *a2 = v2->colA;
            for (int k = 0; k < 13; k++) buf[k] = a0[k] * w0 + a1[k] * w1 + a2[k] * w2;
            at = buf;
          }
          shadeEval(at, at + 4, at + 8, at[12], kind, xc * inv, yc * inv, xc, yc, out);
        }
        blendInto(dst + col, mode, out[0], out[1], out[2], out[3], 0);
      }
    }
  }
}

static int spanPrims(const RenderSpan &sp) { return sp.kind == 1 ? sp.vertexCount / 4 : sp.vertexCount / 3; }

// Rows per chunk and chunk count of a job of h rows on a pool of threads.
static void chunkLayout(int threads, int h, int *chunks, int *rows) {
  int c = imin(h, threads * 4);
  if (c < 1) c = 1;
  *chunks = c;
  *rows = (h + c - 1) / c;
}

// Lays out the binning of the renderer's lists for chunks of a job on threads workers: sizes
// spanFirstPrim and the first row ranges, cuts the slices and opens them. 0 (no bins) when they
// cannot be held.
static int softBinsBegin(SoftRaster *s, const Renderer *r, int threads) {
  SoftLists &L = s->lists[s->listTurn];
  L.binChunks = 0;
  L.sliceCount = 0;
  if (threads <= 0 || s->height <= 0) return 0;
  if (r->spanCount + 1 > L.spanCapacity) {
    int32_t *grown = (int32_t *)malloc(sizeof(int32_t) * (size_t)(r->spanCount + 1));
    if (!grown) return 0;
    free(L.spanFirstPrim);
    L.spanFirstPrim = grown;
    L.spanCapacity = r->spanCount + 1;
  }
  int64_t total = 0;
  for (int i = 0; i < r->spanCount; i++) {
    L.spanFirstPrim[i] = (int32_t)total;
    total += spanPrims(r->spans[i]);
  }
  if (total > (1 << 28)) return 0;
  L.spanFirstPrim[r->spanCount] = (int32_t)total;
  if (total > L.primRowCapacity[0]) {
    float *grown = (float *)malloc(sizeof(float) * 2 * (size_t)total);
    if (!grown) return 0;
    free(L.primRows[0]);
    L.primRows[0] = grown;
    L.primRowCapacity[0] = (int32_t)total;
  }
  int chunks, rows;
  chunkLayout(threads, s->height, &chunks, &rows);
  if (chunks > SOFT_MAX_CHUNKS) return 0;
  for (int k = 0; k <= chunks; k++) L.sliceFirst[k] = (int32_t)(total * k / chunks);
  for (int k = 0; k < chunks; k++) atomicStoreRelaxed(&L.slices[k].state, (int32_t)SLICE_OPEN);
  L.sliceCount = chunks;
  L.binChunks = chunks;
  L.binChunkRows = rows;
  return 1;
}

// Row ranges of slice k's primitives into primRows[b], then its per-chunk lists into bins[b]:
// each primitive whose rows (widened by one) meet a chunk's rows is listed for that chunk, in
// drawing order. The lists are d's (the job's spans and vertex streams).
static void softBinSlice(SoftLists &L, const SoftDraw &d, float sc, int k, int b) {
  if (k < 0 || k >= L.sliceCount) return;
  SoftBin &bin = L.slices[k].bins[b];
  bin.failed = 1;
  if (!L.primRows[b]) return;
  const int32_t first = L.sliceFirst[k], end = L.sliceFirst[k + 1];
  float *const primRows = L.primRows[b];
  int span = 0;
  while (span < d.spanCount && L.spanFirstPrim[span + 1] <= first) span++;
  for (int32_t i = first; i < end; span++) {
    const RenderSpan &sp = d.spans[span];
    const int32_t base = L.spanFirstPrim[span], stop = imin(L.spanFirstPrim[span + 1], end);
    float *o = primRows + 2 * (size_t)i;
    if (sp.kind == 1) {
      const TexturedVertex *v = d.textured + sp.firstVertex + (size_t)(i - base) * 4;
      for (; i < stop; i++, v += 4, o += 2) {
        o[0] = sc * v[0].y;
        o[1] = sc * v[2].y;
      }
    } else {
      const ShapeVertex *v = d.shapes + sp.firstVertex + (size_t)(i - base) * 3;
      for (; i < stop; i++, v += 3, o += 2) {
        float a = v[0].y, bb = v[1].y, c = v[2].y;
        if (!isfinite(a) || !isfinite(bb) || !isfinite(c)) {
          o[0] = -1e30f;  // never culled; the band skips it itself
          o[1] = 1e30f;
          continue;
        }
        o[0] = sc * min3(a, bb, c);
        o[1] = sc * max3(a, bb, c);
      }
    }
  }
  const int chunks = L.binChunks;
  const float inv = 1.0f / (float)L.binChunkRows, last = (float)(chunks - 1);
  auto range = [&](int32_t i, int *lo, int *hi) {
    float a = (primRows[i * 2] - 1.0f) * inv, bb = (primRows[i * 2 + 1] + 1.0f) * inv;
    *lo = !(a > 0.0f) ? 0 : a >= last ? chunks - 1 : (int)a;
    *hi = !(bb < last) ? chunks - 1 : bb <= 0.0f ? 0 : (int)bb;
  };
  int32_t counts[SOFT_MAX_CHUNKS] = {0};
  int64_t total = 0;
  for (int32_t i = first; i < end; i++) {
    int lo, hi;
    range(i, &lo, &hi);
    for (int c = lo; c <= hi; c++) counts[c]++;
    total += hi >= lo ? hi - lo + 1 : 0;
  }
  if (total > (1 << 26)) return;
  if (total > bin.capacity) {
    int32_t *grown = (int32_t *)malloc(sizeof(int32_t) * (size_t)total);
    if (!grown) return;
    free(bin.entries);
    bin.entries = grown;
    bin.capacity = (int32_t)total;
  }
  int32_t cursor[SOFT_MAX_CHUNKS];
  bin.start[0] = 0;
  for (int c = 0; c < chunks; c++) {
    cursor[c] = bin.start[c];
    bin.start[c + 1] = bin.start[c] + counts[c];
  }
  for (int32_t i = first; i < end; i++) {
    int lo, hi;
    range(i, &lo, &hi);
    for (int c = lo; c <= hi; c++) bin.entries[cursor[c]++] = i;
  }
  bin.failed = 0;
}

// The bins that hold slice k's lists once it is in (by its state).
static int sliceBins(const SoftLists &L, int k) {
  return atomicLoad(&L.slices[k].state) == SLICE_AGAIN ? 1 : 0;
}

// One span's primitives (list: count of them, indices less base; null: all of them).
static void drawSpan(SoftRaster *s, const SoftDraw &d, const RenderSpan &sp, float sc, int firstRow, int endRow,
                     SoftBand &bd, const float *spanRows, const int32_t *list, int count, int32_t base) {
  int left = floorInt(sc * sp.clipX), top = floorInt(sc * sp.clipY);
  int right = imin(ceilInt(sc * (sp.clipX + sp.clipW)), s->width);
  int bottom = imin(ceilInt(sc * (sp.clipY + sp.clipH)), s->height);
  if (bottom <= firstRow || top >= endRow || right <= left) return;
  if (sp.kind == 1)
    drawTexturedSpan(s, d, sp, sc, left, top, right, bottom, firstRow, endRow, bd, spanRows, list, count, base);
  else
    drawShapeSpan(s, d, sp, sc, left, top, right, bottom, firstRow, endRow, bd, spanRows, list, count, base);
}

static void fillWords(uint32_t *dst, size_t count, uint32_t word) {
  for (size_t i = 0; i < count; i++) dst[i] = word;
}

// rasterBand of spans [from, to) only.
static void rasterBandSpans(SoftRaster *s, const SoftDraw &d, int firstRow, int endRow, int band, int from, int to) {
  if (!d.rows) return;
  if (from < 0) from = 0;
  if (to > d.spanCount) to = d.spanCount;
  if (from >= to) return;
  const float sc = s->scale > 0.01f ? s->scale : 1.0f;
  SoftBand &bd = s->bands[((band % SOFT_BANDS) + SOFT_BANDS) % SOFT_BANDS];
  if (endRow > s->height) endRow = s->height;
  const SoftLists *L = d.lists;
  // A chunk of the binned layout draws its own lists.
  if (L && d.binned && L->binChunks > 0 && firstRow >= 0 && firstRow % L->binChunkRows == 0 &&
      firstRow / L->binChunkRows < L->binChunks && endRow <= firstRow + L->binChunkRows) {
    const int chunk = firstRow / L->binChunkRows;
    const int32_t lo = L->spanFirstPrim[from], hi = L->spanFirstPrim[to];
    int span = from;
    for (int k = 0; k < L->sliceCount; k++) {
      if (L->sliceFirst[k + 1] <= lo) continue;
      if (L->sliceFirst[k] >= hi) break;
      const int b = sliceBins(*L, k);
      const SoftBin &sl = L->slices[k].bins[b];
      const float *const yr = L->primRows[b];
      const int32_t *e = sl.entries + sl.start[chunk];
      const int32_t *const end = sl.entries + sl.start[chunk + 1];
      while (e < end && *e < lo) e++;
      while (e < end && *e < hi) {
        while (L->spanFirstPrim[span + 1] <= *e) span++;
        const int32_t base = L->spanFirstPrim[span], next = L->spanFirstPrim[span + 1];
        const int32_t *group = e;
        while (e < end && *e < next) e++;
        drawSpan(s, d, d.spans[span], sc, firstRow, endRow, bd, yr + 2 * base, group, (int)(e - group), base);
      }
    }
    return;
  }
  for (int i = from; i < to; i++) drawSpan(s, d, d.spans[i], sc, firstRow, endRow, bd, nullptr, nullptr, 0, 0);
}

// The renderer's lists as they are, drawn into the target.
static SoftDraw softDrawOf(const SoftRaster *s, const Renderer *r) {
  const SoftLists &L = s->lists[s->listTurn];
  return SoftDraw{r->spans, r->spanCount, r->shapes, r->textured, &L, 0, s->target, 0};
}

void rasterBand(SoftRaster *s, const Renderer *r, int firstRow, int endRow, int band) {
  if (s && r && s->target) rasterBandSpans(s, softDrawOf(s, r), firstRow, endRow, band, 0, r->spanCount);
}

// ---- Base layer ---------------------------------------------------------------------------

int softRasterKeepBase = 1;

void softSlotChanged(SoftSlot *slot) {
  static uint64_t generations = 0;
  slot->generation = atomicAdd(&generations, (uint64_t)1);
}

// Key of the base layer of r's lists over a clear to clearWord: its spans less their stream
// offsets, their vertices and textures, the frame's size and scale; never 0.
static uint64_t softBaseKey(const SoftRaster *s, const Renderer *r, uint32_t clearWord) {
  const int32_t frame[3] = {s->width, s->height, (int32_t)clearWord};
  uint64_t h = rendererHash(0x84222325CBF29CE4ull, frame, sizeof frame);
  h = rendererHash(h, &s->scale, sizeof s->scale);
  for (int i = 0; i < r->baseSpans; i++) {
    RenderSpan sp = r->spans[i];
    const int32_t first = sp.firstVertex;
    sp.firstVertex = sp.firstIndex = 0;
    h = rendererHash(h, &sp, sizeof sp);
    if (sp.kind == 1) {
      const uint64_t gen = sp.slot >= 0 && sp.slot < SOFT_SLOTS ? s->slots[sp.slot].generation : 0;
      h = rendererHash(h, &gen, sizeof gen);
      h = rendererHash(h, r->textured + first, sizeof(TexturedVertex) * (size_t)sp.vertexCount);
    } else {
      h = rendererHash(h, r->shapes + first, sizeof(ShapeVertex) * (size_t)sp.vertexCount);
    }
  }
  return h ? h : 1;
}

// The base-layer work for the clearing submission of r: RASTER_BASE_COPY when the kept layer is
// r's, RASTER_BASE_SAVE when r's layer was also the last frame's (and can be kept), else 0.
static int softBasePlan(SoftRaster *s, const Renderer *r, uint32_t clearWord) {
  s->baseSpans = 0;
  if (!softRasterKeepBase || r->baseSpans <= 0 || r->baseSpans > r->spanCount || s->width <= 0 || s->height <= 0) return 0;
  const uint64_t key = softBaseKey(s, r, clearWord);
  if (s->basePixels && key == s->baseKey && s->baseWidth == s->width && s->baseHeight == s->height) {
    s->baseSpans = r->baseSpans;
    s->baseReuses++;
    return RASTER_BASE_COPY;
  }
  if (key != s->baseSeen) {
    s->baseSeen = key;
    return 0;
  }
  softRasterQuiet(s);  // a late worker may still copy from the kept layer
  if (!s->basePixels || s->baseWidth != s->width || s->baseHeight != s->height) {
    free(s->basePixels);
    s->baseKey = 0;
    s->baseWidth = s->baseHeight = 0;
    s->basePixels = (uint32_t *)malloc((size_t)s->width * (size_t)s->height * sizeof(uint32_t));
    if (!s->basePixels) return 0;
    s->baseWidth = s->width;
    s->baseHeight = s->height;
  }
  s->baseKey = 0;
  s->basePending = key;
  s->baseSpans = r->baseSpans;
  return RASTER_BASE_SAVE;
}

// ---- SoftRaster ---------------------------------------------------------------------------

SoftRaster *softRasterCreate(void) {
  SoftRaster *s = (SoftRaster *)calloc(1, sizeof(SoftRaster));
  if (!s) return nullptr;
  for (int i = 0; i < SOFT_SLOTS; i++) s->slots[i].filter = 1;
  return s;
}

void softRasterDestroy(SoftRaster *s) {
  if (!s) return;
  mutexLock(&s->mutex);
  RasterPool *pool = s->pool;
  s->pool = nullptr;
  mutexUnlock(&s->mutex);
  rasterPoolDestroy(pool);
  for (int i = 0; i < SOFT_SLOTS; i++) free(s->slots[i].pixels);
  for (int i = 0; i < SOFT_BANDS; i++) {
    free(s->bands[i].weight);
    free(s->bands[i].left);
    free(s->bands[i].right);
    free(s->bands[i].coverDist);
    free(s->bands[i].coverValue);
    free(s->bands[i].rows);
  }
  for (SoftLists &L : s->lists) {
    free(L.jobSpans);
    for (int b = 0; b < 2; b++) {
      free(L.primRows[b]);
      for (int i = 0; i < SOFT_MAX_CHUNKS; i++) free(L.slices[i].bins[b].entries);
    }
    free(L.spanFirstPrim);
  }
  free(s->ownBuffer);
  free(s->basePixels);
  free(s);
}

void softBandsEnsure(SoftRaster *s, int width) {
  if (!s || width <= 0) return;
  for (int i = 0; i < SOFT_BANDS; i++) {
    SoftBand &b = s->bands[i];
    if (b.capacity >= width) continue;
    softRasterQuiet(s);  // a late worker may still use the band's scratch
    float *w = (float *)malloc(sizeof(float) * (size_t)width);
    int32_t *l = (int32_t *)malloc(sizeof(int32_t) * (size_t)width);
    int32_t *rr = (int32_t *)malloc(sizeof(int32_t) * (size_t)width);
    float *cd = (float *)malloc(sizeof(float) * (size_t)width);
    float *cv = (float *)malloc(sizeof(float) * (size_t)width);
    if (!w || !l || !rr || !cd || !cv) {
      free(w);
      free(l);
      free(rr);
      free(cd);
      free(cv);
      continue;
    }
    free(b.weight);
    free(b.left);
    free(b.right);
    free(b.coverDist);
    free(b.coverValue);
    b.weight = w;
    b.left = l;
    b.right = rr;
    b.coverDist = cd;
    b.coverValue = cv;
    b.coverMode = -1;  // nothing kept
    b.capacity = width;
  }
}

// ---- Worker pool --------------------------------------------------------------------------

int rasterWorkerCount(int processors) {
  if (processors <= 0) processors = 1;
  if (processors >= 2 && processors <= 16) return processors;
  return 8;
}

int rasterPoolWorkers(void) {
  static int32_t cached = 0;
  int n = atomicLoad(&cached);
  if (n == 0) {
    n = rasterWorkerCount((int)GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    atomicStore(&cached, (int32_t)n);
  }
  return n;
}

struct RasterJob {
  SoftRaster *soft;
  SoftDraw draw;       // the lists drawn, rows null, not yet binned
  SoftLists *bins;     // where draw's lists are binned
  int32_t work;        // RASTER_* flags
  int32_t baseSpans;
  int32_t own;         // each chunk is drawn in the thread's own rows, then copied in once
  uint32_t clearWord;
};

struct RasterWorker {
  RasterPool *pool;
  int32_t band;
};

enum { CHUNK_OPEN = 0, CHUNK_COPYING = 1, CHUNK_DONE = 2 };

static_assert((int)RENDERER_SPARE_STREAMS >= (int)SOFT_JOB_LISTS, "a turn's streams outlive its late workers");

// One job and its chunks. Jobs take turns on SOFT_JOB_LISTS of these (the turn of the raster's
// lists), so a worker the system stopped in a job holds up only the job after next.
struct RasterTurn {
  RasterJob job;
  int32_t chunks;     // row chunks of the job
  int32_t chunkRows;  // rows per chunk
  // The fields below are shared with the workers: only the atomic calls reach them.
  int32_t finished;  // chunks in
  int32_t waiting;   // the posting thread sleeps on the done condition
  // Drawn in own rows, a chunk goes in once, by whoever draws it first (CHUNK_* states): the
  // posting thread draws again a chunk claimed long ago by a worker the system has stopped, and
  // the worker, when it runs again, finds the chunk done and drops its rows.
  int32_t state[SOFT_MAX_CHUNKS];
  uint64_t claimedAt[SOFT_MAX_CHUNKS];
  int32_t active;  // threads working on a chunk of this turn's job
  // The job's first claims are the slices of its primitives to bin (0: none), each binned once
  // (see SoftSlice); its chunks draw once all are in.
  int32_t slices;
  int32_t binned;     // slices in
  uint64_t binnedAt;  // when the last came in
  uint64_t sliceClaimedAt[SOFT_MAX_CHUNKS];
};

// Workers sleep on a CondVar (an SRW condition variable): under Wine its wake-ups stay in the
// process, where a kernel object's go through the server (half a millisecond for a dozen sleepers).
// The lock is taken only around sleeping and waking sleepers, so a thread stopped by the system
// while it holds the lock delays a post only when some worker sleeps.
struct RasterPool {
  Thread *threads[SOFT_BANDS];
  RasterWorker workers[SOFT_BANDS];
  Mutex lock;
  CondVar work;  // woken when a job is posted to sleeping workers or the pool quits
  CondVar done;  // woken when the last chunk of a job the poster sleeps on is in
  int32_t threadCount;
  uint64_t generation;  // the posting thread's
  int32_t quit;      // atomic
  int32_t sleepers;  // atomic
  // A job is cut into up to four row chunks per worker, claimed through the ticket (generation
  // in the high 32 bits, then the turn, the chunk count and the next chunk), so a worker that
  // the system does not schedule delays nothing. Workers spin on the posted generation for a
  // while after a job before sleeping on the work condition.
  uint64_t ticket;            // atomic
  uint64_t postedGeneration;  // atomic
  RasterTurn turns[SOFT_JOB_LISTS];
};

// Spins until pred() holds or the time runs out; 1 when it held. A thread waiting for another
// one yields now and then, so that the other runs if it shares the core; a worker waiting for a
// job keeps its core (on a loaded machine a yielded core comes back a scheduler tick later).
template <typename Pred>
static int spinFor(uint64_t ns, int yield, Pred pred) {
  uint64_t start = timeNowNs();
  for (int i = 0;; i++) {
    if (pred()) return 1;
    if ((i & 63) == 63) {
      if (timeNowNs() - start > ns) return 0;
      if (yield) SwitchToThread();
    }
    __builtin_ia32_pause();
  }
}

// Woken at a submission's start, the drawing job follows its binning at once; after drawing the
// next submission is a recording away, so a short spin saves the pool's CPU time (fifteen workers spinning 0.5 ms
// were 7.5 ms of CPU a frame) and a wake through the condition costs under 0.1 ms.
static const uint64_t kWorkerSpinNs = 500000;
static const uint64_t kWorkerRestSpinNs = 50000;
static const uint64_t kPosterSpinNs = 2000000;
// A chunk claimed this long ago and not yet in is drawn again by the posting thread: chunks take
// about 0.1 ms, a worker stopped by the system stays off for a scheduler tick (4 ms here). A slice
// to bin takes about 0.02 ms: the posting thread bins one again once it is late by this much, and
// looks for late ones this often while it waits for the bins.
static const uint64_t kLateChunkNs = 300000;
static const uint64_t kLateSliceNs = 100000;
static const uint64_t kSliceCheckNs = 20000;

static uint64_t ticketOf(uint64_t gen, int turn, int chunks) {
  return (gen & 0xFFFFFFFFu) << 32 | (uint64_t)turn << 24 | (uint64_t)chunks << 16;
}
static int ticketTurn(uint64_t t) { return (int)(t >> 24) & 0xFF; }
static int ticketChunks(uint64_t t) { return (int)(t >> 16) & 0xFF; }

// Claims the next chunk of generation gen; -1 when that job has none left (or was replaced).
static int claimChunk(RasterPool *p, uint64_t gen) {
  uint64_t t = atomicLoad(&p->ticket);
  for (;;) {
    if ((t >> 32) != (gen & 0xFFFFFFFFu)) return -1;
    uint32_t count = (uint32_t)ticketChunks(t), next = (uint32_t)t & 0xFFFFu;
    if (next >= count) return -1;
    if (atomicCompareExchange(&p->ticket, &t, t + 1)) return (int)next;
  }
}

// Counts a chunk in (the first time only, through its state); 1 when this call did. copy runs
// between taking the chunk and counting it.
template <typename Copy>
static int chunkIn(RasterPool *p, RasterTurn &tn, int chunk, Copy copy) {
  int32_t open = CHUNK_OPEN;
  if (!atomicCompareExchange(&tn.state[chunk], &open, (int32_t)CHUNK_COPYING)) return 0;
  copy();
  atomicStore(&tn.state[chunk], (int32_t)CHUNK_DONE);
  if (atomicAdd(&tn.finished, 1) == tn.chunks && atomicLoad(&tn.waiting)) {
    mutexLock(&p->lock);  // the poster is asleep once this is had
    mutexUnlock(&p->lock);
    condBroadcast(&p->done);
  }
  return 1;
}

// Test hooks: called by a worker once it holds a chunk of a drawing job, or a slice to bin.
void (*rasterChunkHook)(int chunk) = nullptr;
void (*rasterSliceHook)(int slice) = nullptr;

static void sliceIn(RasterTurn &tn) {
  if (atomicAdd(&tn.binned, 1) == tn.slices) atomicStore(&tn.binnedAt, timeNowNs());
}

// Bins slice k of the turn's job into its first bins; counted in unless the posting thread has
// taken the slice over meanwhile.
static void binClaimed(RasterTurn &tn, const RasterJob &job, int k) {
  SoftLists &L = *job.bins;
  softBinSlice(L, job.draw, job.soft->scale > 0.01f ? job.soft->scale : 1.0f, k, 0);
  int32_t open = SLICE_OPEN;
  if (atomicCompareExchange(&L.slices[k].state, &open, (int32_t)SLICE_FIRST)) sliceIn(tn);
}

// The posting thread bins slice k again into its second bins (the thread that claimed it is held
// up), unless that thread has brought it in meanwhile.
static void binAgain(RasterTurn &tn, const RasterJob &job, int k) {
  SoftLists &L = *job.bins;
  int32_t open = SLICE_OPEN;
  if (!atomicCompareExchange(&L.slices[k].state, &open, (int32_t)SLICE_TAKEN)) return;
  const int32_t total = L.sliceFirst[L.sliceCount];
  if (L.primRowCapacity[1] < total) {  // no thread reads the second rows of this turn now
    float *grown = (float *)malloc(sizeof(float) * 2 * (size_t)total);
    if (grown) {
      free(L.primRows[1]);
      L.primRows[1] = grown;
      L.primRowCapacity[1] = total;
    }
  }
  if (L.primRowCapacity[1] >= total)
    softBinSlice(L, job.draw, job.soft->scale > 0.01f ? job.soft->scale : 1.0f, k, 1);
  else
    L.slices[k].bins[1].failed = 1;
  atomicStore(&L.slices[k].state, (int32_t)SLICE_AGAIN);
  sliceIn(tn);
}

// The oldest slice of the turn's job claimed at least kLateSliceNs ago and still open; -1 when none.
static int lateSlice(const RasterTurn &tn, const SoftLists &L) {
  const uint64_t now = timeNowNs();
  int late = -1;
  uint64_t oldest = UINT64_MAX;
  for (int k = 0; k < tn.slices; k++) {
    if (atomicLoad(&L.slices[k].state) != SLICE_OPEN) continue;
    const uint64_t at = atomicLoadRelaxed(&tn.sliceClaimedAt[k]);
    if (at < oldest) {
      oldest = at;
      late = k;
    }
  }
  return late >= 0 && now > oldest && now - oldest >= kLateSliceNs ? late : -1;
}

// Waits until every slice of the turn's job is in; the posting thread bins late ones again. 1
// when every slice's lists are held.
static int binsWait(RasterTurn &tn, const RasterJob &job, int poster) {
  auto in = [&]() { return atomicLoad(&tn.binned) >= tn.slices; };
  while (!spinFor(poster ? kSliceCheckNs : kPosterSpinNs, 1, in)) {
    if (!poster) continue;
    const int late = lateSlice(tn, *job.bins);
    if (late >= 0) binAgain(tn, job, late);
  }
  const SoftLists &L = *job.bins;
  for (int k = 0; k < tn.slices; k++)
    if (L.slices[k].bins[sliceBins(L, k)].failed) return 0;
  return 1;
}

// Draws row chunk `chunk` of the turn's job and counts it in.
static void drawChunk(RasterPool *p, RasterTurn &tn, const RasterJob &job, int chunk, int band, int poster) {
  SoftRaster *s = job.soft;
  const int h = s ? s->height : 0;
  const int first = imin(chunk * tn.chunkRows, h), end = imin((chunk + 1) * tn.chunkRows, h);
  if (first >= end || !s->target) {
    chunkIn(p, tn, chunk, [] {});
    return;
  }
  const size_t w = (size_t)s->width, words = w * (size_t)(end - first);
  SoftDraw d = job.draw;
  d.rows = job.own ? s->bands[band].rows : s->target + (size_t)first * w;
  d.rowFirst = first;
  if (job.work & RASTER_BASE_COPY)
    memcpy(d.rows, s->basePixels + (size_t)first * w, words * sizeof(uint32_t));
  else if (job.work & RASTER_CLEAR)
    fillWords(d.rows, words, job.clearWord);
  else if (job.own)
    memcpy(d.rows, s->target + (size_t)first * w, words * sizeof(uint32_t));
  if (tn.slices > 0) {
    d.binned = binsWait(tn, job, poster);
    // Late is counted from here: a chunk that waited for the bins has only begun.
    if (atomicLoad(&tn.state[chunk]) == CHUNK_OPEN) atomicStoreRelaxed(&tn.claimedAt[chunk], timeNowNs());
  }
  if (job.work & RASTER_DRAW) {
    int from = 0;
    if (job.work & RASTER_BASE_SAVE) {  // drawn in the frame (never in own rows)
      rasterBandSpans(s, d, first, end, band, 0, job.baseSpans);
      memcpy(s->basePixels + (size_t)first * w, d.rows, words * sizeof(uint32_t));
      from = job.baseSpans;
    } else if (job.work & RASTER_BASE_COPY) {
      from = job.baseSpans;
    }
    rasterBandSpans(s, d, first, end, band, from, d.spanCount);
  }
  if (job.own)
    chunkIn(p, tn, chunk, [&] { memcpy(s->target + (size_t)first * w, d.rows, words * sizeof(uint32_t)); });
  else
    chunkIn(p, tn, chunk, [] {});
}

// Bins the slices and draws the chunks of generation gen that are still unclaimed, with the given
// band scratch; the work bits of the job, or -1 when no claim was left for this worker.
static int serveJob(RasterPool *p, uint64_t gen, int band, int poster) {
  int work = -1;
  for (;;) {
    const uint64_t t = atomicLoad(&p->ticket);
    if ((t >> 32) != (gen & 0xFFFFFFFFu) || ticketChunks(t) == 0) return work;
    RasterTurn &tn = p->turns[ticketTurn(t) % SOFT_JOB_LISTS];
    // Counted before the claim: the turn is posted again only once no thread is active in it.
    atomicAdd(&tn.active, 1);
    const int claim = claimChunk(p, gen);
    if (claim < 0) {
      atomicAdd(&tn.active, -1);
      return work;
    }
    const RasterJob job = tn.job;
    work = (int)job.work;
    if (claim < tn.slices) {
      atomicStoreRelaxed(&tn.sliceClaimedAt[claim], timeNowNs());
      if (!poster && rasterSliceHook) rasterSliceHook(claim);
      binClaimed(tn, job, claim);
    } else {
      const int chunk = claim - tn.slices;
      atomicStoreRelaxed(&tn.claimedAt[chunk], timeNowNs());
      if (!poster && rasterChunkHook) rasterChunkHook(chunk);
      drawChunk(p, tn, job, chunk, band, poster);
    }
    atomicAdd(&tn.active, -1);
  }
}

// Wakes two sleeping workers, if any; each woken worker wakes two more. On a loaded machine a
// thread that wakes many at once is often stopped for a scheduler tick (the woken ones take its
// core), so the posting thread wakes only the first two.
static void poolWakeTwo(RasterPool *p) {
  if (atomicLoad(&p->sleepers) <= 0) return;
  mutexLock(&p->lock);  // each counted sleeper is asleep once this is had
  mutexUnlock(&p->lock);
  condSignal(&p->work);
  condSignal(&p->work);
}

static int rasterWorker(void *arg) {
  RasterWorker *w = (RasterWorker *)arg;
  RasterPool *p = w->pool;
  const int band = w->band;
  uint64_t seen = 0;
  uint64_t spin = kWorkerSpinNs;
  for (;;) {
    auto posted = [&]() {
      return atomicLoad(&p->postedGeneration) != seen || atomicLoad(&p->quit);
    };
    if (!spinFor(spin, 0, posted)) {
      // Counted as a sleeper before the generation is read again; the poster reads the count
      // after posting, so one of the two sees the other.
      mutexLock(&p->lock);
      atomicAdd(&p->sleepers, 1);
      int slept = 0;
      while (atomicLoad(&p->postedGeneration) == seen && !atomicLoad(&p->quit)) {
        condWait(&p->work, &p->lock);
        slept = 1;
      }
      atomicAdd(&p->sleepers, -1);
      mutexUnlock(&p->lock);
      if (slept) poolWakeTwo(p);  // passes the wake on
    }
    if (atomicLoad(&p->quit)) break;
    const uint64_t gen = atomicLoad(&p->postedGeneration);
    const int work = serveJob(p, gen, band, 0);
    spin = work >= 0 ? kWorkerRestSpinNs : kWorkerSpinNs;  // -1: woken ahead of a job
    seen = gen;
  }
  return 0;
}

static void poolStop(RasterPool *p) {
  mutexLock(&p->lock);
  atomicExchange(&p->quit, 1);
  mutexUnlock(&p->lock);
  condBroadcast(&p->work);
  for (int i = 0; i < p->threadCount; i++) threadJoin(p->threads[i]);
}

RasterPool *rasterPoolCreate(int threads) {
  if (threads < 1) threads = 1;
  if (threads > SOFT_BANDS) threads = SOFT_BANDS;
  RasterPool *p = (RasterPool *)calloc(1, sizeof(RasterPool));
  if (!p) return nullptr;
  for (int i = 0; i < threads; i++) {
    p->workers[i].pool = p;
    p->workers[i].band = i;
    char name[32];
    snprintf(name, sizeof name, "raster worker %d", i);
    p->threads[i] = threadStart(name, rasterWorker, &p->workers[i]);
    if (!p->threads[i]) {
      KVT_LOG(LOG_ERROR, "src/gpu/soft_raster", "raster pool: could not start worker %d of %d", i + 1, threads);
      poolStop(p);
      free(p);
      return nullptr;
    }
    p->threadCount = i + 1;
  }
  return p;
}

int rasterPoolThreads(const RasterPool *p) { return p ? p->threadCount : 0; }

RasterPool *rasterPoolGet(SoftRaster *s) {
  if (!s) return nullptr;
  mutexLock(&s->mutex);
  if (!s->pool) s->pool = rasterPoolCreate(rasterPoolWorkers());
  RasterPool *p = s->pool;
  mutexUnlock(&s->mutex);
  return p;
}

// Waits until no thread works on a chunk of the turn's job.
static void poolQuietTurn(RasterPool *p, int turn) {
  const int32_t *active = &p->turns[turn % SOFT_JOB_LISTS].active;
  if (atomicLoad(active) == 0) return;
  if (spinFor(kPosterSpinNs, 1, [&]() { return atomicLoad(active) == 0; })) return;
  while (atomicLoad(active) != 0) threadSleep(1);
}

void rasterPoolQuiet(RasterPool *p) {
  if (!p) return;
  for (int k = 0; k < SOFT_JOB_LISTS; k++) poolQuietTurn(p, k);
}

static RasterPool *softPool(SoftRaster *s) {
  if (!s) return nullptr;
  mutexLock(&s->mutex);
  RasterPool *p = s->pool;
  mutexUnlock(&s->mutex);
  return p;
}

void softRasterQuiet(SoftRaster *s) { rasterPoolQuiet(softPool(s)); }

// Posts generation gen+1: a job of the given chunks on the turn (0 chunks: only wakes the workers,
// who then spin for the next one). The turn's job and chunk states are set by the caller.
static void poolPost(RasterPool *p, int turn, int chunks) {
  const uint64_t gen = ++p->generation;
  atomicExchange(&p->ticket, ticketOf(gen, turn, chunks));
  atomicExchange(&p->postedGeneration, gen);
  poolWakeTwo(p);  // after the post: a sleeper counted later sees it
}

void rasterPoolWake(RasterPool *p) {
  if (p) poolPost(p, 0, 0);
}

// The oldest chunk of the turn's job claimed at least kLateChunkNs ago and still open; -1 when none.
static int lateChunk(const RasterTurn &tn) {
  const uint64_t now = timeNowNs();
  int late = -1;
  uint64_t oldest = UINT64_MAX;
  for (int c = 0; c < tn.chunks; c++) {
    if (atomicLoad(&tn.state[c]) != CHUNK_OPEN) continue;
    const uint64_t at = atomicLoadRelaxed(&tn.claimedAt[c]);
    if (at < oldest) {
      oldest = at;
      late = c;
    }
  }
  return late >= 0 && now > oldest && now - oldest >= kLateChunkNs ? late : -1;
}

void rasterPoolRun(RasterPool *p, SoftRaster *s, Renderer *r, int work, uint32_t clearWord) {
  if (!p) return;
  const int turn = s ? s->listTurn % SOFT_JOB_LISTS : 0;
  RasterTurn &tn = p->turns[turn];
  poolQuietTurn(p, turn);
  const int n = p->threadCount, h = s ? s->height : 0;
  int chunks, rows;
  chunkLayout(n, h, &chunks, &rows);
  if (chunks < 1) return;
  RasterJob job{};
  job.soft = s;
  job.work = work;
  job.clearWord = clearWord;
  SoftLists *L = s ? &s->lists[turn] : nullptr;
  job.bins = L;
  if (s && r) job.draw = SoftDraw{L->jobSpans, r->spanCount, r->shapes, r->textured, L, 0, nullptr, 0};
  // The bins laid out for this pool's chunks are made by the job's first claims.
  const int slices = s && r && L->binChunks == chunks && L->binChunkRows == rows ? L->sliceCount : 0;
  if (s) job.baseSpans = s->baseSpans;
  // Own rows for every thread of the pool, except where the chunk also keeps the base layer.
  job.own = s && !(work & RASTER_BASE_SAVE) && n < SOFT_BANDS && L->jobSpans;
  for (int i = 0; job.own && i <= n; i++)
    job.own = s->bands[i].rowCapacity >= (int64_t)rows * s->width;
  tn.job = job;
  tn.chunks = chunks;
  tn.chunkRows = rows;
  tn.slices = slices;
  atomicStoreRelaxed(&tn.finished, 0);
  atomicStoreRelaxed(&tn.binned, 0);
  for (int c = 0; c < chunks; c++) {
    atomicStoreRelaxed(&tn.state[c], (int32_t)CHUNK_OPEN);
    atomicStoreRelaxed(&tn.claimedAt[c], UINT64_MAX);
  }
  for (int k = 0; k < slices; k++) atomicStoreRelaxed(&tn.sliceClaimedAt[k], UINT64_MAX);
  const uint64_t postedAt = timeNowNs();
  poolPost(p, turn, slices + chunks);
  const uint64_t gen = p->generation;
  // The posting thread bins and draws too, with the band record no worker uses, and then bins
  // and draws again what stopped workers hold.
  if (n < SOFT_BANDS) {
    serveJob(p, gen, n, 1);
    if (slices > 0) binsWait(tn, job, 1);
    while (job.own && atomicLoad(&tn.finished) < chunks) {
      const int late = lateChunk(tn);
      if (late >= 0)
        drawChunk(p, tn, job, late, n, 1);
      else
        __builtin_ia32_pause();
    }
  }
  if (slices > 0) binsWait(tn, job, 1);
  auto done = [&]() { return atomicLoad(&tn.finished) >= chunks; };  // ordered after the waiting flag
  if (!done() && !spinFor(kPosterSpinNs, 1, done)) {
    mutexLock(&p->lock);
    atomicExchange(&tn.waiting, 1);
    while (!done()) condWait(&p->done, &p->lock);
    atomicExchange(&tn.waiting, 0);
    mutexUnlock(&p->lock);
  }
  if (s) {
    const uint64_t binnedAt = slices > 0 ? atomicLoad(&tn.binnedAt) : postedAt, now = timeNowNs();
    s->binNs = binnedAt - postedAt;
    s->drawNs = now - binnedAt;
  }
}

void rasterPoolDestroy(RasterPool *p) {
  if (!p) return;
  poolStop(p);
  free(p);
}

// ---- Submission ---------------------------------------------------------------------------

// Copies the renderer's spans into the turn's lists (a late worker may read them while the next
// frame is recorded) and sizes each band's own rows for chunks of the pool; 0 when the spans
// cannot be held.
static int softJobLists(SoftRaster *s, const Renderer *r, int threads) {
  SoftLists &L = s->lists[s->listTurn];
  if (r->spanCount > L.jobSpanCapacity) {
    RenderSpan *grown = (RenderSpan *)malloc(sizeof(RenderSpan) * (size_t)r->spanCount);
    if (!grown) return 0;
    free(L.jobSpans);
    L.jobSpans = grown;
    L.jobSpanCapacity = r->spanCount;
  }
  if (r->spanCount > 0) memcpy(L.jobSpans, r->spans, sizeof(RenderSpan) * (size_t)r->spanCount);
  if (threads > 0 && s->height > 0) {
    int chunks, rows;
    chunkLayout(threads, s->height, &chunks, &rows);
    const int64_t want = (int64_t)rows * s->width;
    for (int i = 0; i < SOFT_BANDS && i <= threads; i++) {
      SoftBand &b = s->bands[i];
      if (b.rowCapacity >= want) continue;
      softRasterQuiet(s);  // a late worker may still draw in its rows
      uint32_t *grown = (uint32_t *)malloc(sizeof(uint32_t) * (size_t)want);
      if (!grown) continue;  // that band's job draws in the frame
      free(b.rows);
      b.rows = grown;
      b.rowCapacity = want;
    }
  }
  return 1;
}

void softSubmit(Renderer *r) {
  GpuBackend *b = r->backend;
  SoftRaster *s = b->soft;
  bootTraceMark("gpu:softBegin");
  // This submission's lists were the job's before last: its workers are done with them.
  s->listTurn = (s->listTurn + 1) % SOFT_JOB_LISTS;
  RasterPool *pool = softPool(s);
  if (pool) poolQuietTurn(pool, s->listTurn);
  const int w = b->frameWidth, h = b->frameHeight;
  const float scale = r->scale > 0.01f ? r->scale : 1.0f;
  // A late worker reads the target, its size and the scale: they change once no job is read.
  if (w != s->width || h != s->height || scale != s->scale) softRasterQuiet(s);
  uint32_t *before = s->target;
  PlatformWindow *win = b->window;
  if (w > 0 && h > 0 && win && !win->destroyed && win->hwnd && softBufferEnsure(win, w, h) && win->pixels) {
    free(s->ownBuffer);
    s->ownBuffer = nullptr;
    softBandsEnsure(s, w);
    s->target = win->pixels;
    s->width = w;
    s->height = h;
  } else if (w > 0 && h > 0) {
    if (!s->ownBuffer || s->width != w || s->height != h) {
      free(s->ownBuffer);
      s->ownBuffer = (uint32_t *)malloc((size_t)w * (size_t)h * sizeof(uint32_t));
      bootTraceMark("soft:resize");
      if (!s->ownBuffer) {
        s->target = nullptr;
        s->width = s->height = 0;
      } else {
        s->width = w;
        s->height = h;
        softBandsEnsure(s, w);
        b->clearedThisFrame = 0;
      }
    }
    s->target = s->ownBuffer;
  }
  if (!s->target) return;
  if (s->target != before) {
    softRasterQuiet(s);
    b->clearedThisFrame = 0;  // a new target starts from the clear colour
  }
  pool = rasterPoolGet(s);
  atomicStore(&s->drawn, 1);
  s->scale = scale;
  bootTraceMark("soft:drawStart");
  // The workers wake while this thread fills the row ranges and bins; then each row chunk is
  // cleared (on the first submission of a frame; a flush in the middle of one keeps what earlier
  // ones drew) and drawn.
  const int threads = rasterPoolThreads(pool);
  rasterPoolWake(pool);
  if (!softJobLists(s, r, threads)) {  // drawn here from the renderer's own lists, with band 0
    softRasterQuiet(s);
    pool = nullptr;
  }
  softBinsBegin(s, r, pool ? threads : 0);
  const uint32_t word = softClearWord(b->clearColor);
  int work = RASTER_DRAW | (b->clearedThisFrame ? 0 : RASTER_CLEAR);
  if (work & RASTER_CLEAR) work |= softBasePlan(s, r, word);
  if (pool) {
    rasterPoolRun(pool, s, r, work, word);
  } else {
    SoftDraw d = softDrawOf(s, r);
    const size_t words = (size_t)s->width * (size_t)s->height;
    if (work & RASTER_BASE_COPY)
      memcpy(s->target, s->basePixels, words * sizeof(uint32_t));
    else if (work & RASTER_CLEAR)
      fillWords(s->target, words, word);
    int from = 0;
    if (work & RASTER_BASE_SAVE) {
      rasterBandSpans(s, d, 0, s->height, 0, 0, s->baseSpans);
      memcpy(s->basePixels, s->target, words * sizeof(uint32_t));
      from = s->baseSpans;
    } else if (work & RASTER_BASE_COPY) {
      from = s->baseSpans;
    }
    rasterBandSpans(s, d, 0, s->height, 0, from, r->spanCount);
  }
  if (work & RASTER_BASE_SAVE) s->baseKey = s->basePending;
  b->clearedThisFrame = 1;
  bootTraceMark("gpu:softCleared");
  // The next recording goes to the streams of the job before last, waited for at this start.
  if (!rendererSwapStreams(r)) softRasterQuiet(s);
  bootTraceMark("soft:drawEnd");
}
