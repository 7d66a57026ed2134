// Per-pixel colour of the shape shader modes (the processor definition; the shape fragment
// shader of the Vulkan backend computes the same).
#pragma once
#include <math.h>
#include <stdint.h>
#include <string.h>

enum ShadeMode {
  SHADE_SOLID = 0,
  SHADE_LINEAR = 1,
  SHADE_RADIAL = 2,
  SHADE_SOFT = 3,
  SHADE_INNER = 4,
  SHADE_GRAIN = 5,
};

// The mode read from its float by ranges (0.5, 1.5, 2.5, 3.5, 4.5 inclusive).
int shadeModeOf(float mode);
// Abramowitz and Stegun 7.1.26, extended to negative x by erfc(x) = 2 - erfc(-x).
float shadeErfc(float x);
// Signed distance (negative inside) of the shape kind at offset (rx, ry) from the origin.
float shadeDistance(int kind, const float params[4], const float colB[4], float rx, float ry);
// Grain noise value n (0..65535) of a device cell.
uint32_t shadeGrainHash(uint32_t cx, uint32_t cy, uint32_t seed);
// Colour and alpha of one pixel: interpolated attributes, logical centre (px, py), device centre
// (dx, dy), the triangle's kind. Straight alpha into out.
void shadeEval(const float colA[4], const float colB[4], const float params[4], float mode, float kind, float px,
               float py, float dx, float dy, float out[4]);

// ---- Definitions, inline so that the rasteriser's pixel loops can specialise them ----------

static const float kShadePi = 3.14159265358979323846f;

inline int shadeModeOf(float mode) {
  if (mode < 0.5f) return SHADE_SOLID;
  if (mode < 1.5f) return SHADE_LINEAR;
  if (mode < 2.5f) return SHADE_RADIAL;
  if (mode < 3.5f) return SHADE_SOFT;
  if (mode <= 4.5f) return SHADE_INNER;
  return SHADE_GRAIN;
}

// e^x for x <= 0 within about 2 ulp: x = k ln 2 + f with |f| <= ln 2 / 2, a degree-6 Taylor
// polynomial for e^f and 2^k put into the exponent bits. The library expf is several times slower
// here and this sits in the inner loop of every soft shape pixel.
static inline float shadeExpNonPositive(float x) {
  if (x < -87.0f) return 0.0f;
  int32_t k = (int32_t)(x * 1.44269504089f - 0.5f);  // rounded, x being negative
  float kf = (float)k;
  float f = x - kf * 0.693145751953125f - kf * 1.428606765330187e-06f;
  float p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6 + f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720))))));
  uint32_t bits = (uint32_t)(k + 127) << 23;
  float scale;
  memcpy(&scale, &bits, 4);
  return p * scale;
}

inline float shadeErfc(float x) {
  if (x < 0.0f) return 2.0f - shadeErfc(-x);
  float t = 1.0f / (1.0f + 0.3275911f * x);
  float poly = t * (0.2548296f + t * (-0.28449672f + t * (1.4214138f + t * (-1.4531521f + t * 1.0614054f))));
  return poly * shadeExpNonPositive(-x * x);
}

static inline float shadeClamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

static inline float shadeLen(float x, float y) { return sqrtf(x * x + y * y); }
// Rotation by e; exact for the common e = 0 without calling the trigonometric functions.
static inline void shadeSinCos(float e, float *se, float *ce) {
  if (e == 0.0f) {
    *se = 0.0f;
    *ce = 1.0f;
  } else {
    *se = sinf(e);
    *ce = cosf(e);
  }
}

// sigma sqrt 2 for a softness (sigma at least 0.35 logical pixels).
inline float shadeSpread(float softness) { return fmaxf(softness, 0.35f) * 1.41421356237f; }

// Coverage of a soft shape (mode 3) or its inner shade (mode 4) at signed distance d.
inline float shadeCoverage(int mode, float d, float spread) {
  if (mode == SHADE_SOFT)
    // Past 3.9 sigma sqrt 2 inside, 2 - erfc rounds to exactly 2 in single precision.
    return d < -3.9f * spread ? 1.0f : 0.5f * shadeErfc(d / spread);
  return d > 0.0f ? 0.0f : 0.5f * shadeErfc(-d / spread);
}

inline float shadeDistance(int k, const float p[4], const float colB[4], float rx, float ry) {
  float h = shadeLen(rx, ry);
  float c = colB[0], e = colB[1];
  switch (k) {
    case 0:
      return h - p[2];
    case 1:
      return fmaxf(h - p[3], p[2] - h);
    case 2: {
      float m = fmodf(atan2f(ry, rx) - c + kShadePi, 2.0f * kShadePi);
      if (m < 0.0f) m += 2.0f * kShadePi;
      float delta = fabsf(m - kShadePi);
      if (delta <= e) return fabsf(h - p[2]) - p[3];
      float best = 0.0f;
      for (int i = 0; i < 2; i++) {
        float a = i == 0 ? c - e : c + e;
        float ux = cosf(a), uy = sinf(a);
        float s = shadeClamp(rx * ux + ry * uy, p[2] - p[3], p[2] + p[3]);
        float d = shadeLen(rx - ux * s, ry - uy * s);
        if (i == 0 || d < best) best = d;
      }
      return best;
    }
    case 3: {
      float bx = p[2] - p[0], by = p[3] - p[1];
      float bb = bx * bx + by * by;
      float t = bb <= 0.0f ? 0.0f : shadeClamp((rx * bx + ry * by) / bb, 0.0f, 1.0f);
      return shadeLen(rx - bx * t, ry - by * t) - c;
    }
    case 4: {
      float r = fminf(c, fminf(p[2], p[3]));
      float ce, se;
      shadeSinCos(e, &se, &ce);
      float qx = fabsf(rx * ce + ry * se), qy = fabsf(-rx * se + ry * ce);
      float kx = qx - (p[2] - r), ky = qy - (p[3] - r);
      return shadeLen(fmaxf(kx, 0.0f), fmaxf(ky, 0.0f)) + fminf(fmaxf(kx, ky), 0.0f) - r;
    }
    case 6: {
      float ce, se;
      shadeSinCos(e, &se, &ce);
      float x = fabsf(rx * ce + ry * se), y = ry * ce - rx * se;
      float w = y < 0.0f ? p[2] : p[3];
      float ax = x - fminf(x, w), ay = fabsf(y) - c;
      float k2x = p[3] - p[2], k2y = 2.0f * c;
      float kk = k2x * k2x + k2y * k2y;
      float t = kk > 0.0f ? shadeClamp(((p[3] - x) * k2x + (c - y) * k2y) / kk, 0.0f, 1.0f) : 0.0f;
      float bx = x - p[3] + k2x * t, by = y - c + k2y * t;
      float d = sqrtf(fminf(ax * ax + ay * ay, bx * bx + by * by));
      return (bx < 0.0f && ay < 0.0f) ? -d : d;
    }
    default: {
      float n = fmaxf(c, 3.0f);
      float w = kShadePi / n;
      float m = fmodf(atan2f(ry, rx) - e, 2.0f * w);
      if (m < 0.0f) m += 2.0f * w;
      if (m > w) m = 2.0f * w - m;
      float sx = h * cosf(m) - p[2], sy = h * sinf(m);
      float vx = p[3] * cosf(w) - p[2], vy = p[3] * sinf(w);
      float vv = vx * vx + vy * vy;
      float t = vv > 0.0f ? shadeClamp((sx * vx + sy * vy) / vv, 0.0f, 1.0f) : 0.0f;
      float dist = shadeLen(sx - vx * t, sy - vy * t);
      float side = (p[2] * vy) * (vx * sy - vy * sx);
      return side > 0.0f ? -dist : dist;
    }
  }
}


inline void shadeEval(const float colA[4], const float colB[4], const float p[4], float mode, float kind, float px,
               float py, float dx, float dy, float out[4]) {
  int m = shadeModeOf(mode);
  switch (m) {
    case SHADE_SOLID:
      for (int i = 0; i < 4; i++) out[i] = colA[i];
      return;
    case SHADE_LINEAR:
    case SHADE_RADIAL: {
      float t;
      if (m == SHADE_LINEAR) {
        float ex = p[2] - p[0], ey = p[3] - p[1];
        float l = ex * ex + ey * ey;
        t = l <= 0.0f ? 0.0f : shadeClamp(((px - p[0]) * ex + (py - p[1]) * ey) / l, 0.0f, 1.0f);
      } else {
        t = shadeClamp((shadeLen(px - p[0], py - p[1]) - p[2]) / fmaxf(p[3] - p[2], 0.000001f), 0.0f, 1.0f);
      }
      for (int i = 0; i < 4; i++) out[i] = colA[i] + (colB[i] - colA[i]) * t;
      return;
    }
    case SHADE_SOFT:
    case SHADE_INNER: {
      int k = (int)truncf(kind + 0.5f);
      float d = shadeDistance(k, p, colB, px - p[0], py - p[1]) - colB[2];
      float cov = shadeCoverage(m, d, shadeSpread(colB[3]));
      out[0] = colA[0];
      out[1] = colA[1];
      out[2] = colA[2];
      out[3] = colA[3] * cov;
      return;
    }
    default: {
      float cell = fmaxf(p[1], 1.0f);
      uint32_t cx = (uint32_t)(int64_t)floorf(dx / cell);
      uint32_t cy = (uint32_t)(int64_t)floorf(dy / cell);
      uint32_t s = (uint32_t)(int64_t)truncf(p[0]);
      uint32_t n = shadeGrainHash(cx, cy, s);
      float v = (float)n / 65535.0f - 0.5f;
      float c = v > 0.0f ? 1.0f : 0.0f;
      out[0] = out[1] = out[2] = c;
      out[3] = colA[3] * 2.0f * fabsf(v);
      return;
    }
  }
}
