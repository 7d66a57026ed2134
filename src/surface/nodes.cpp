// Node operators: node kinds and their properties, the noise kernel, math opcodes, evaluators.
#include "surface/nodes.h"

#include <math.h>
#include <string.h>

#include "core/thread.h"
#include "surface/noise_avx2.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRad = kPi / 180.0f;

// Scale that fractal8 applies to each octave. It stays 1 until surfaceNoiseCalibrate sets it, so
// perlin and ridge results differ before and after that call.
float g_amplitude = 1.0f;
bool g_calibrated = false;

// NaN fails both comparisons and comes back as NaN, so callers that need a number test for it
// themselves, as evalBlend and evalOutput do.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A float as a lattice index: NaN is 0 and values beyond the int range are held at its ends.
inline int32_t lattice(float v) {
  // 2147483520 is the largest float below 2^31, so the cast stays defined. It also leaves 127
  // integers of room, which evalCells needs when it adds 1 to reach a neighbour cell.
  float f = floorf(v);
  if (!(f == f)) return 0;
  if (f >= 2147483520.0f) return 2147483520;
  if (f <= -2147483520.0f) return -2147483520;
  return (int32_t)f;
}

// A negative buffer marks a constant held in c, where any component past the third repeats the
// third. Otherwise component k is the plane k places after the ref's own channel: channel 1 with k
// = 1 reads plane 2.
inline float readRef(const SurfaceRef &r, const SurfaceTile *t, int k, size_t i) {
  if (r.buffer < 0) return r.c[k < 3 ? k : 2];
  return t->planes[r.buffer][(size_t)(r.channel + k) * t->plane + i];
}

// Channels lie t->plane floats apart, a distance kept apart from the stride * rows pixels that
// evaluators loop over.
inline float *outPlane(const SurfaceInstr *in, const SurfaceTile *t, int channel) {
  return t->planes[in->out] + (size_t)channel * t->plane;
}

inline size_t pixels(const SurfaceTile *t) { return (size_t)t->stride * (size_t)t->rows; }

// The casts to unsigned make the products wrap instead of overflowing for negative or large cells.
// Both evalCells and noise8Plain hash through here, so a change alters both patterns.
inline uint32_t latticeHash(int32_t ix, int32_t iy, int32_t iz, uint32_t seed) {
  return surfaceLowbias32(((uint32_t)ix * 0x8DA6B343u) ^ ((uint32_t)iy * 0xD8163841u) ^ ((uint32_t)iz * 0xCB1AB31Fu) ^
                          seed);
}

// Quintic ease from 0 to 1 whose first and second derivatives are 0 at both ends, so neighbouring
// lattice cells join without a visible crease.
inline float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// Rows of the octave rotation.
constexpr float kM[3][3] = {{0.0f, 0.8f, 0.6f}, {-0.8f, 0.36f, -0.48f}, {-0.6f, -0.48f, 0.64f}};

// The fractal sum at 8 points; footprint P of the first octave.
void fractal8(float *x, float *y, float *z, uint32_t seed, float octaves, float lacunarity, float gain, float footprint,
              float *out) {
  // Cleared before the early return, so zero octaves yield 0. The x, y and z arrays are
  // overwritten octave by octave, which is why callers refill them for each batch.
  for (int k = 0; k < 8; k++) out[k] = 0;
  // NaN counts as no octaves, and the cast below drops the fraction: 2.7 runs two octaves.
  float no = octaves == octaves ? clampf(octaves, 0, (float)SURFACE_OCTAVES_MAX) : 0;
  int n = (int)no;
  if (n < 1) return;
  float a = 0.5f, weights = 0, p = footprint;
  float vals[8];
  for (int o = 0; o < n; o++) {
    // Fades out octaves too fine for the pixel grid: full weight up to a footprint of 0.25, none
    // from 0.5 on. A footprint of 0.375 gives (0.5 - 0.375) * 4 = 0.5. A NaN footprint fails the
    // test below and skips the noise.
    float w = clampf((0.5f - p) * 4.0f, 0.0f, 1.0f);
    if (w > 0) {
      surfaceNoise8(x, y, z, seed, vals);
      for (int k = 0; k < 8; k++) out[k] += vals[k] * a * w * g_amplitude;
    }
    for (int k = 0; k < 8; k++) {
      // All three rows need the old point, so it is copied before x, y and z are replaced. The
      // turn keeps the lattices of successive octaves from lining up.
      float qx = x[k], qy = y[k], qz = z[k];
      x[k] = lacunarity * (kM[0][0] * qx + kM[0][1] * qy + kM[0][2] * qz);
      y[k] = lacunarity * (kM[1][0] * qx + kM[1][1] * qy + kM[1][2] * qz);
      z[k] = lacunarity * (kM[2][0] * qx + kM[2][1] * qy + kM[2][2] * qz);
    }
    // Counted even when the octave was faded out, so lost detail lowers the contrast instead of
    // boosting the octaves that remain. With gain 0.5 and two octaves the divisor is 0.75 either
    // way.
    weights += a;
    a *= gain;
    p *= lacunarity;
    // Gives each octave its own lattice hashes; the unsigned sum may wrap.
    seed += 0x9E3779B9u;
  }
  // A negative gain can bring the sum of weights to 0 or below; the total is then left undivided.
  if (weights > 0)
    for (int k = 0; k < 8; k++) out[k] /= weights;
}

// Unit vector at angleDeg in the xy plane. The tilt is the z part before normalizing, not an
// angle: tilt 1 leans 45 degrees out of the plane.
void direction(float angleDeg, float tilt, float d[3]) {
  d[0] = cosf(angleDeg * kRad);
  d[1] = sinf(angleDeg * kRad);
  d[2] = tilt;
  float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (len > 0) {
    d[0] /= len;
    d[1] /= len;
    d[2] /= len;
  }
}

// ---- Evaluators ------------------------------------------------------------------------------

void evalCoord(const SurfaceInstr *in, const SurfaceTile *t) {
  // Step in coordinate units per pixel: scale 1, unit 256 and s 1 give 1/256, so 256 pixels span
  // one unit. Doubling s halves the step and keeps the pattern's place.
  float k = in->num[0] / (in->num[1] * t->s);
  float *X = outPlane(in, t, 0), *Y = outPlane(in, t, 1), *Z = outPlane(in, t, 2);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    // x0 and y0 turn the index into an absolute pixel position, and the half added below samples
    // the pixel's centre.
    int px = t->x0 + (int)(i % (size_t)t->stride), py = t->y0 + (int)(i / (size_t)t->stride);
    X[i] = ((float)px + 0.5f) * k + in->num[2] + t->ox;
    Y[i] = ((float)py + 0.5f) * k + in->num[3] + t->oy;
    Z[i] = in->num[4] + t->oz;
  }
}

void evalStretch(const SurfaceInstr *in, const SurfaceTile *t) {
  float d[3];
  direction(in->num[1], in->num[2], d);
  float f = in->num[0] > 0.0001f ? in->num[0] : 0.0001f;
  // Removing this share of the component along d leaves 1/f of it. With f = 2, g is 0.5 and a
  // component of 4 becomes 2, so a pattern sampled there looks twice as long along d.
  float g = 1.0f - 1.0f / f;
  float *X = outPlane(in, t, 0), *Y = outPlane(in, t, 1), *Z = outPlane(in, t, 2);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float x = readRef(in->in[0], t, 0, i), y = readRef(in->in[0], t, 1, i), z = readRef(in->in[0], t, 2, i);
    float dot = (x * d[0] + y * d[1] + z * d[2]) * g;
    X[i] = x - dot * d[0];
    Y[i] = y - dot * d[1];
    Z[i] = z - dot * d[2];
  }
}

// Turns about the z axis, leaving z as it is: at 90 degrees the point (1, 0) goes to (0, 1).
void evalRotate(const SurfaceInstr *in, const SurfaceTile *t) {
  float c = cosf(in->num[0] * kRad), s = sinf(in->num[0] * kRad);
  float *X = outPlane(in, t, 0), *Y = outPlane(in, t, 1), *Z = outPlane(in, t, 2);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float x = readRef(in->in[0], t, 0, i), y = readRef(in->in[0], t, 1, i);
    X[i] = x * c - y * s;
    Y[i] = x * s + y * c;
    Z[i] = readRef(in->in[0], t, 2, i);
  }
}

// The amount in in[2] is one channel shared by all three components, hence the fixed 0 in its read
// while the other two follow k.
void evalWarp(const SurfaceInstr *in, const SurfaceTile *t) {
  for (int k = 0; k < 3; k++) {
    float *O = outPlane(in, t, k);
    for (size_t i = 0, n = pixels(t); i < n; i++)
      O[i] = readRef(in->in[0], t, k, i) + readRef(in->in[2], t, 0, i) * readRef(in->in[1], t, k, i);
  }
}

// Only the incoming coordinate is multiplied by the scale in num[0]; the offsets are added at
// their own size. byX, byY and byZ are separate single-channel inputs, in[1] to in[3].
void evalDisplace(const SurfaceInstr *in, const SurfaceTile *t) {
  for (int k = 0; k < 3; k++) {
    float *O = outPlane(in, t, k);
    for (size_t i = 0, n = pixels(t); i < n; i++)
      O[i] = readRef(in->in[0], t, k, i) * in->num[0] + readRef(in->in[4], t, 0, i) * readRef(in->in[1 + k], t, 0, i);
  }
}

// The amount is not clamped: 0 gives a, 1 gives b, and 1.5 goes past b by half the difference.
void evalMix(const SurfaceInstr *in, const SurfaceTile *t) {
  for (int k = 0; k < 3; k++) {
    float *O = outPlane(in, t, k);
    for (size_t i = 0, n = pixels(t); i < n; i++) {
      float a = readRef(in->in[0], t, k, i);
      O[i] = a + (readRef(in->in[1], t, k, i) - a) * readRef(in->in[2], t, 0, i);
    }
  }
}

// Dot product with the unit direction, so the result grows by 1 per unit moved along it; the
// offset is added afterwards.
void evalPlanar(const SurfaceInstr *in, const SurfaceTile *t) {
  float d[3];
  direction(in->num[0], in->num[2], d);
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++)
    O[i] = readRef(in->in[0], t, 0, i) * d[0] + readRef(in->in[0], t, 1, i) * d[1] + readRef(in->in[0], t, 2, i) * d[2] +
           in->num[1];
}

void evalPolar(const SurfaceInstr *in, const SurfaceTile *t) {
  float *A = outPlane(in, t, 0), *R = outPlane(in, t, 1), *Z = outPlane(in, t, 2);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float dx = readRef(in->in[0], t, 0, i) - in->num[0], dy = readRef(in->in[0], t, 1, i) - in->num[1];
    // Maps the angle to 0..1, with 0.5 along +x and 0.75 along +y. It jumps between 0 and 1 across
    // the -x axis.
    A[i] = 0.5f + atan2f(dy, dx) / (2.0f * kPi);
    R[i] = sqrtf(dx * dx + dy * dy);
    Z[i] = readRef(in->in[0], t, 2, i);
  }
}

// Shifts the sample point per output channel, before the frequency is applied, so the three
// channels do not repeat each other. The first row is 0, so a one-channel node matches the first
// of three.
const float kPerlinOffset[3][3] = {{0, 0, 0}, {5.2f, 1.3f, 2.8f}, {1.7f, 9.2f, 4.1f}};

void evalPerlin(const SurfaceInstr *in, const SurfaceTile *t) {
  // Only a value of exactly 3 writes three planes; anything else writes one.
  int channels = in->num[4] == 3.0f ? 3 : 1;
  // num[7] is not among this kind's property slots in surfaceKinds. Multiplied by the frequency it
  // becomes the footprint of the first octave in lattice units.
  float freq = in->num[0], footprint = in->num[7] * freq;
  size_t n = pixels(t);
  for (int c = 0; c < channels; c++) {
    float *O = outPlane(in, t, c);
    uint32_t seed = in->seed + (uint32_t)c * 0x85EBCA6Bu;
    for (size_t i = 0; i < n; i += 8) {
      float x[8], y[8], z[8], v[8];
      for (int k = 0; k < 8; k++) {
        // Noise runs in batches of 8, so the last batch repeats the final pixel to fill up. With n
        // = 20 the third batch starts at 16, lanes 4 to 7 read pixel 19, and the store loop writes
        // only 16 to 19.
        size_t j = i + (size_t)k < n ? i + (size_t)k : n - 1;
        x[k] = (readRef(in->in[0], t, 0, j) + kPerlinOffset[c][0]) * freq;
        y[k] = (readRef(in->in[0], t, 1, j) + kPerlinOffset[c][1]) * freq;
        z[k] = (readRef(in->in[0], t, 2, j) + kPerlinOffset[c][2]) * freq;
      }
      fractal8(x, y, z, seed, in->num[1], in->num[2], in->num[3], footprint, v);
      for (int k = 0; k < 8 && i + (size_t)k < n; k++) O[i + (size_t)k] = v[k];
    }
  }
}

void evalRidge(const SurfaceInstr *in, const SurfaceTile *t) {
  float freq = in->num[0], footprint = in->num[7] * freq;
  // Keeps the division by width finite for zero, negative and NaN widths.
  float width = in->num[4] > 0.00001f ? in->num[4] : 0.00001f;
  float *O = outPlane(in, t, 0);
  size_t n = pixels(t);
  for (size_t i = 0; i < n; i += 8) {
    float x[8], y[8], z[8], v[8];
    for (int k = 0; k < 8; k++) {
      size_t j = i + (size_t)k < n ? i + (size_t)k : n - 1;
      x[k] = readRef(in->in[0], t, 0, j) * freq;
      y[k] = readRef(in->in[0], t, 1, j) * freq;
      z[k] = readRef(in->in[0], t, 2, j) * freq;
    }
    fractal8(x, y, z, in->seed, in->num[1], in->num[2], in->num[3], footprint, v);
    // Peaks at 1 where the noise crosses zero and reaches 0 where its size equals width: with
    // width 0.12 a value of 0.03 gives 0.75.
    for (int k = 0; k < 8 && i + (size_t)k < n; k++) O[i + (size_t)k] = clampf(1.0f - fabsf(v[k]) / width, 0.0f, 1.0f);
  }
}

// Places one jittered point in each lattice cell and searches the 27 cells around the pixel for
// the two nearest. Distances are compared squared and in lattice units, then divided by div to
// return to the units of the input.
void evalCells(const SurfaceInstr *in, const SurfaceTile *t) {
  float freq = in->num[0], jitter = in->num[1];
  // A zero frequency would divide every distance by 0.
  float div = fabsf(freq) > 1e-12f ? freq : 1e-12f;
  float *E = outPlane(in, t, 0), *F1 = outPlane(in, t, 1), *F2 = outPlane(in, t, 2), *CH = outPlane(in, t, 3),
        *PH = outPlane(in, t, 4);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float q[3] = {readRef(in->in[0], t, 0, i) * freq, readRef(in->in[0], t, 1, i) * freq,
                  readRef(in->in[0], t, 2, i) * freq};
    int32_t c[3] = {lattice(q[0]), lattice(q[1]), lattice(q[2])};
    float d1 = 1e9f, d2 = 1e9f, p1[3] = {0, 0, 0}, p2[3] = {0, 0, 0};
    uint32_t h1 = 0, h2 = 0;
    for (int dz = -1; dz <= 1; dz++)
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          int32_t cx = c[0] + dx, cy = c[1] + dy, cz = c[2] + dz;
          uint32_t h = latticeHash(cx, cy, cz, in->seed);
          // Three separate 10-bit slices of the hash move the point from the cell centre by up to
          // half a cell times jitter. Jitter 0 leaves a regular grid, and a slice of 512 means no
          // shift.
          float f[3] = {(float)cx + 0.5f + jitter * ((float)(h & 1023) / 1024.0f - 0.5f),
                        (float)cy + 0.5f + jitter * ((float)((h >> 10) & 1023) / 1024.0f - 0.5f),
                        (float)cz + 0.5f + jitter * ((float)((h >> 20) & 1023) / 1024.0f - 0.5f)};
          float ex = f[0] - q[0], ey = f[1] - q[1], ez = f[2] - q[2];
          float d = ex * ex + ey * ey + ez * ez;
          if (d < d1) {
            // The old nearest point moves to second place before it is overwritten; reversing
            // these steps would lose it.
            d2 = d1;
            h2 = h1;
            memcpy(p2, p1, sizeof p2);
            d1 = d;
            h1 = h;
            memcpy(p1, f, sizeof p1);
          } else if (d < d2) {
            d2 = d;
            h2 = h;
            memcpy(p2, f, sizeof p2);
          }
        }
    float gx = p2[0] - p1[0], gy = p2[1] - p1[1], gz = p2[2] - p1[2];
    float gap = sqrtf(gx * gx + gy * gy + gz * gz);
    // Distance from the pixel to the plane halfway between the two points. For points at 0 and 1
    // and a pixel at 0.25: (0.5625 - 0.0625) / 2 = 0.25, just the way to 0.5. The floor on gap
    // covers coinciding points.
    float edge = (d2 - d1) / (2.0f * (gap > 0.000001f ? gap : 0.000001f)) / div;
    // Swapping the two points flips the sign, so the value runs straight through 0 at a border
    // instead of folding there. That gives evalPixelDistance a usable slope on the border itself.
    if (!(h1 < h2)) edge = -edge;
    E[i] = edge;
    F1[i] = sqrtf(d1) / div;
    F2[i] = sqrtf(d2) / div;
    // Hashed again because the bits of h1 already placed the point. The top 24 bits fit a float
    // exactly, giving a value from 0 to just under 1.
    CH[i] = (float)(surfaceLowbias32(h1) >> 8) / 16777216.0f;
    // The xor does not depend on order, so both sides of a border get the same pair value.
    PH[i] = (float)(surfaceLowbias32(h1 ^ h2) >> 8) / 16777216.0f;
  }
}

// White noise from the absolute pixel position and the seed, from -0.5 to just under 0.5. It takes
// no coordinate input, so its grain stays one pixel wide at any s.
void evalHash(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    uint32_t px = (uint32_t)(t->x0 + (int)(i % (size_t)t->stride)), py = (uint32_t)(t->y0 + (int)(i / (size_t)t->stride));
    O[i] = (float)(surfaceLowbias32((px * 0x8DA6B343u) ^ (py * 0xD8163841u) ^ in->seed) >> 8) / 16777216.0f - 0.5f;
  }
}

// The smaller of the forward and backward differences (the backward one on ties).
inline float smallerDiff(float back, float fwd) { return fabsf(fwd) < fabsf(back) ? fwd : back; }

void evalPixelDistance(const SurfaceInstr *in, const SurfaceTile *t) {
  float *D = outPlane(in, t, 0), *R = outPlane(in, t, 1);
  int w = t->stride, h = t->rows;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      size_t i = (size_t)y * (size_t)w + (size_t)x;
      float v = readRef(in->in[0], t, 0, i);
      // Neighbours outside the area fall back to the pixel itself, so a pixel on the border counts
      // no change along that axis.
      float l = readRef(in->in[0], t, 0, (size_t)y * (size_t)w + (size_t)(x > 0 ? x - 1 : x));
      float r = readRef(in->in[0], t, 0, (size_t)y * (size_t)w + (size_t)(x < w - 1 ? x + 1 : x));
      float u = readRef(in->in[0], t, 0, (size_t)(y > 0 ? y - 1 : y) * (size_t)w + (size_t)x);
      float d = readRef(in->in[0], t, 0, (size_t)(y < h - 1 ? y + 1 : y) * (size_t)w + (size_t)x);
      // Taking the smaller difference ignores a jump on one side, such as the seam of a polar
      // angle: 0.01 behind and 0.9 ahead gives 0.01.
      float gx = smallerDiff(v - l, r - v), gy = smallerDiff(v - u, d - v);
      // Including s makes the distance independent of the tile's scale. At s = 2 a slope of 0.01
      // per pixel gives rate 0.02, so v = 0.05 is 2.5 away; evalLine multiplies by s and gets 5
      // tile pixels.
      float rate = t->s * sqrtf(gx * gx + gy * gy);
      // Written as a negated test so that NaN is replaced as well as a flat field's 0.
      if (!(rate >= 1e-9f)) rate = 1e-9f;
      D[i] = v / rate;
      R[i] = rate;
    }
}

// All three inputs are read whatever the opcode, so refs an operation does not use must still be
// readable.
void evalMath(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++)
    O[i] = surfaceMathPixel(in->mode, readRef(in->in[0], t, 0, i), readRef(in->in[1], t, 0, i), readRef(in->in[2], t, 0, i));
}

void evalLevels(const SurfaceInstr *in, const SurfaceTile *t) {
  // A low end above the high end gives a negative span and inverts the ramp: inLow 1, inHigh 0 and
  // input 0.25 give 0.75. Equal ends become a near-hard step.
  float span = in->num[1] - in->num[0];
  if (span == 0) span = 0.000001f;
  float g = in->num[2] > 0.0001f ? in->num[2] : 0.0001f;
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float v = clampf((readRef(in->in[0], t, 0, i) - in->num[0]) / span, 0.0f, 1.0f);
    // Gamma above 1 brightens the middle: gamma 2 turns 0.25 into 0.5. The power is skipped at 1,
    // where it would change nothing.
    if (g != 1.0f) v = powf(v, 1.0f / g);
    O[i] = in->num[3] + (in->num[4] - in->num[3]) * v;
  }
}

void evalEdge(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float soft = readRef(in->in[1], t, 0, i);
    // The negated test also catches a NaN softness.
    if (!(soft > 0.000001f)) soft = 0.000001f;
    // Coverage from a signed distance, with negative meaning inside: 0.5 on the edge, 1 and 0 at
    // half of soft to either side. With soft 2 a distance of 0.5 gives 0.25.
    O[i] = clampf(0.5f - readRef(in->in[0], t, 0, i) / soft, 0.0f, 1.0f);
  }
}

void evalLine(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = outPlane(in, t, 0);
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    float width = readRef(in->in[1], t, 0, i);
    // Half the line width in tile pixels; a negative or NaN width counts as 0.
    float h = t->s * 0.5f * (width > 0 ? width : 0);
    float d = t->s * fabsf(readRef(in->in[0], t, 0, i));
    float alpha = readRef(in->in[2], t, 0, i);
    // A line thinner than a pixel keeps a one-pixel ramp and is dimmed by its width, so it fades
    // instead of breaking up. Width 0.4 at s = 1 gives h = 0.2 and a peak of 0.4 * alpha. Both
    // branches agree at h = 0.5.
    O[i] = h < 0.5f ? alpha * 2.0f * h * clampf(1.0f - d, 0.0f, 1.0f) : alpha * clampf(h + 0.5f - d, 0.0f, 1.0f);
  }
}

// A running sum over a window of a line: finite values in double, so the rounding does not grow
// with the window, and the NaNs and infinities counted aside so that one spoils only the windows
// that hold it.
struct BoxWindow {
  double sum;
  int nan, plus, minus;
  // Times is a repeat count when a window is filled and -1 when a value leaves. v - v is 0 only
  // for finite values, and the NaN test must precede the sign tests, which NaN would fail.
  void add(float v, int times) {
    if (v - v == 0) sum += (double)v * times;
    else if (v != v) nan += times;
    else if (v > 0) plus += times;
    else minus += times;
  }
  float mean(double inv) const {
    // Gives what a plain sum would give: NaN if one is present or if infinities of both signs
    // meet.
    if (nan || (plus && minus)) return NAN;
    if (plus) return INFINITY;
    if (minus) return -INFINITY;
    return (float)(sum * inv);
  }
};

// The mean of the 2r + 1 values around positions from..to-1 of a line of n values (step floats
// apart), positions outside the line taken from its nearest end; into dst at the same step.
void boxLine(const float *src, float *dst, size_t step, int n, int r, int from, int to) {
  if (from >= to) return;
  double inv = 1.0 / (2.0 * r + 1.0);
  BoxWindow w = {};
  int lo = from - r, hi = from + r;
  int first = lo > 0 ? lo : 0, last = hi < n - 1 ? hi : n - 1;
  // Counts the positions left of the line as copies of its first value. With r = 3 and from = 0
  // the window is -3..3: three copies here, then items 0 to 3 below, 2r + 1 = 7 in all.
  if (lo < 0) w.add(src[0], (hi < -1 ? hi : -1) - lo + 1);
  // The same for the right end: n = 10 and a window of 6..12 adds three copies of item 9.
  if (hi > n - 1) w.add(src[(size_t)(n - 1) * step], hi - (lo > n ? lo : n) + 1);
  for (int k = first; k <= last; k++) w.add(src[(size_t)k * step], 1);
  for (int i = from;; i++) {
    dst[(size_t)i * step] = w.mean(inv);
    if (i + 1 >= to) break;
    // Slides the window by one value out and one in, so the cost per position does not grow with
    // r. Values leaving are read again from src after dst was written, so the two must not
    // overlap.
    int out = i - r, in = i + r + 1;
    // Clamped just as in the first fill, so each copy added for a position outside the line is
    // also taken out again.
    w.add(src[(size_t)(out < 0 ? 0 : (out > n - 1 ? n - 1 : out)) * step], -1);
    w.add(src[(size_t)(in < 0 ? 0 : (in > n - 1 ? n - 1 : in)) * step], 1);
  }
}

// A null cancel means the work cannot be stopped. The relaxed load only says whether to stop and
// orders no other memory.
inline bool cancelled(const SurfaceTile *t) { return t->cancel && atomicLoadRelaxed(t->cancel) != 0; }

// Box means of width 2r + 1 across, then down, positions outside the area clamped to its edge.
// Only what the output tile can see is summed: the columns of the tile and its margin across
// the rows the second pass reads, then the tile and its margin; the rest of the area keeps `in`.
void evalBlur(const SurfaceInstr *in, const SurfaceTile *t) {
  float *O = outPlane(in, t, 0);
  size_t n = pixels(t);
  // Copies the input to a real plane first, because boxLine needs memory to walk even when the
  // input is a constant. The early return below then leaves the input unblurred.
  for (size_t i = 0; i < n; i++) O[i] = readRef(in->in[0], t, 0, i);
  // The radius is cut to a whole number, so anything below 1 blurs nothing.
  int r = (int)in->num[0];
  if (r < 1 || in->scratch < 0) return;
  float *S = t->planes[in->scratch];
  int w = t->stride, h = t->rows, m = in->margin > 0 ? in->margin : 0;
  // The tile plus its margin in area coordinates, cut to the area below.
  int x0 = t->coreX - m, x1 = t->coreX + SURFACE_TILE + m;
  int y0 = t->coreY - m, y1 = t->coreY + SURFACE_TILE + m;
  x0 = x0 < 0 ? 0 : x0;
  y0 = y0 < 0 ? 0 : y0;
  x1 = x1 > w ? w : x1;
  y1 = y1 > h ? h : y1;
  // The vertical pass reads r rows above and below its output, so the horizontal pass must fill
  // those too: y0 = 16 and r = 4 start at row 12. Scratch outside these rows and columns is not
  // written and must not be read.
  int rowFrom = y0 - r > 0 ? y0 - r : 0, rowTo = y1 + r < h ? y1 + r : h;
  for (int y = rowFrom; y < rowTo; y++) {
    // Stopping here or in the second pass leaves the output only partly blurred.
    if ((y - rowFrom) % SURFACE_BAND_ROWS == 0 && cancelled(t)) return;
    boxLine(O + (size_t)y * (size_t)w, S + (size_t)y * (size_t)w, 1, w, r, x0, x1);
  }
  for (int x = x0; x < x1; x++) {
    if ((x - x0) % SURFACE_BAND_ROWS == 0 && cancelled(t)) return;
    // A step of w floats walks down a column, from scratch back into the output.
    boxLine(S + x, O + x, (size_t)w, h, r, y0, y1);
  }
}

void evalGradientMap(const SurfaceInstr *in, const SurfaceTile *t) {
  // The slice of the shared stop array that belongs to this node. Slots 9 and 10 are not
  // properties in surfaceKinds.
  int first = (int)in->num[9], count = (int)in->num[10];
  float *R = outPlane(in, t, 0), *G = outPlane(in, t, 1), *B = outPlane(in, t, 2);
  const SurfaceStop *st = t->stops ? t->stops + first : nullptr;
  for (size_t i = 0, n = pixels(t); i < n; i++) {
    // Without stops the result is black.
    if (!st || count < 1) {
      R[i] = G[i] = B[i] = 0;
      continue;
    }
    float v = readRef(in->in[0], t, 0, i);
    // Starts at the first stop and blends through the rest in turn. Segments already passed have f
    // = 1 and replace the colour, later ones have f = 0, so positions must not descend. For stops
    // at 0, 0.5 and 1, v = 0.75 takes the second stop whole, then half of the third.
    float c[3] = {st[0].r, st[0].g, st[0].b};
    for (int k = 1; k < count; k++) {
      float d = st[k].position - st[k - 1].position, f;
      // Two stops at one position make a hard step, and v exactly on it takes the later colour.
      if (d > 0) f = clampf((v - st[k - 1].position) / d, 0.0f, 1.0f);
      else f = st[k].position <= v ? 1.0f : 0.0f;
      c[0] += (st[k].r - c[0]) * f;
      c[1] += (st[k].g - c[1]) * f;
      c[2] += (st[k].b - c[2]) * f;
    }
    R[i] = c[0];
    G[i] = c[1];
    B[i] = c[2];
  }
}

// The case numbers follow the order of the mode list in the blend row of surfaceKinds, with normal
// (0) as the default; reorder both together. Overlay branches on the base: b 0.25 and t 0.5 give
// 0.25.
inline float blendOne(int mode, float b, float t) {
  switch (mode) {
    case 1: return b * t;
    case 2: return 1.0f - (1.0f - b) * (1.0f - t);
    case 3: return b < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - b) * (1.0f - t);
    case 4: return b + t;
    case 5: return b < t ? b : t;
    case 6: return b > t ? b : t;
    default: return t;
  }
}

void evalBlend(const SurfaceInstr *in, const SurfaceTile *t) {
  for (int k = 0; k < 3; k++) {
    float *O = outPlane(in, t, k);
    for (size_t i = 0, n = pixels(t); i < n; i++) {
      float b = readRef(in->in[0], t, k, i), c = readRef(in->in[1], t, k, i);
      float f = clampf(readRef(in->in[2], t, 0, i) * readRef(in->in[3], t, 0, i), 0.0f, 1.0f);
      // A NaN mask or opacity passes through clampf; treating it as 0 keeps the base colour.
      if (!(f == f)) f = 0;
      O[i] = b + (blendOne(in->mode, b, c) - b) * f;
    }
  }
}

// Shades the colour with one directional light, relative to what a level surface receives. Where
// the height has no slope, diff is 1 and spec is 0, so the colour comes out multiplied by dw
// alone: unchanged at metal 0, 0.4 of itself at metal 1.
void evalOutput(const SurfaceInstr *in, const SurfaceTile *t) {
  float rough = clampf(in->num[0], 0.02f, 1.0f);
  if (!(rough == rough)) rough = 0.5f;
  float a4 = rough * rough * rough * rough;
  // Turns roughness into a highlight exponent: 0.5 gives 2 / 0.0625 - 2 = 30. The limits keep the
  // roughest surface at 1 and the smoothest at 4096.
  float e = clampf(2.0f / a4 - 2.0f, 1.0f, 4096.0f);
  // Height differences between neighbouring pixels shrink as s grows; multiplying by s keeps the
  // slopes the same.
  float metal = in->num[1], bump = in->num[2] * t->s;
  float la = in->num[3] * kRad, le = in->num[4] * kRad, specular = in->num[5], ambient = in->num[6];
  // Rows run downward, so y is negated: 135 degrees puts the light at the upper left, with L about
  // (-0.5, -0.5, 0.71) at elevation 45.
  float L[3] = {cosf(la) * cosf(le), -sinf(la) * cosf(le), sinf(le)};
  // Half vector between the light and a viewer looking straight down, (0, 0, 1).
  float H[3] = {L[0], L[1], 1.0f + L[2]};
  float hl = sqrtf(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
  if (hl > 0) {
    H[0] /= hl;
    H[1] /= hl;
    H[2] /= hl;
  } else {  // the light straight below: no half vector, take the surface normal
    H[0] = 0;
    H[1] = 0;
    H[2] = 1;
  }
  float flatSpec = H[2] > 0 ? powf(H[2], e) : 0.0f;
  float flatDiff = (1.0f - ambient) * (L[2] > 0 ? L[2] : 0) + ambient;
  // A zero or negative flat diffuse would divide by 0; at least 1e-6.
  if (!(fabsf(flatDiff) >= 1e-6f)) flatDiff = flatDiff < 0 ? -1e-6f : 1e-6f;
  // Narrow highlights are made brighter to make up for their size: e = 30 and specular 0.5 give 32
  // * 0.5 * 0.125 = 2.
  float k = (e + 2.0f) * specular * 0.125f, dw = 1.0f - 0.6f * metal;
  const SurfaceRef &height = in->in[1];
  // A constant height has no slope, so the neighbour reads are skipped.
  bool field = height.buffer >= 0;
  int w = t->stride, hgt = t->rows;
  float *O[3] = {outPlane(in, t, 0), outPlane(in, t, 1), outPlane(in, t, 2)};
  for (int y = 0; y < hgt; y++)
    for (int x = 0; x < w; x++) {
      size_t i = (size_t)y * (size_t)w + (size_t)x;
      float dx = 0, dy = 0;
      if (field) {
        float up = readRef(height, t, 0, (size_t)(y > 0 ? y - 1 : y) * (size_t)w + (size_t)x);
        float dn = readRef(height, t, 0, (size_t)(y < hgt - 1 ? y + 1 : y) * (size_t)w + (size_t)x);
        float lf = readRef(height, t, 0, (size_t)y * (size_t)w + (size_t)(x > 0 ? x - 1 : x));
        float rt = readRef(height, t, 0, (size_t)y * (size_t)w + (size_t)(x < w - 1 ? x + 1 : x));
        dy = bump * (dn - up) / 2.0f;
        dx = bump * (rt - lf) / 2.0f;
      }
      // Normal of the height surface. Its z is 1 before scaling, so the length is at least 1 and
      // the division needs no guard.
      float N[3] = {-dx, -dy, 1.0f};
      float nl = sqrtf(N[0] * N[0] + N[1] * N[1] + 1.0f);
      N[0] /= nl;
      N[1] /= nl;
      N[2] /= nl;
      float nh = N[0] * H[0] + N[1] * H[1] + N[2] * H[2];
      float spec = nh > 0 ? powf(nh, e) - flatSpec : 0.0f;
      // Only highlight beyond that of a level surface is added; slopes facing away do not darken
      // the colour through this term.
      if (spec < 0) spec = 0;
      float nlt = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
      float diff = ((1.0f - ambient) * (nlt > 0 ? nlt : 0) + ambient) / flatDiff;
      for (int c = 0; c < 3; c++) {
        float C = readRef(in->in[0], t, c, i);
        // The highlight tint goes from a fixed 0.04 at metal 0 to the surface colour at metal 1.
        O[c][i] = dw * diff * C + spec * k * (0.04f + metal * (C - 0.04f));
      }
    }
}

}  // namespace

// ---- The kind table ----------------------------------------------------------------------------
// F field, N number, C coordinate, K colour, E enum; the slot numbers and defaults of each kind.
#define F(n, s, d) {n, PROP_FIELD, s, false, d, nullptr}
// The variants ending in R set the flag after the slot to true and leave the default at 0.
#define FR(n, s) {n, PROP_FIELD, s, true, 0, nullptr}
#define N(n, s, d) {n, PROP_NUMBER, s, false, d, nullptr}
#define C(n, s) {n, PROP_COORD, s, false, 0, nullptr}
#define CR(n, s) {n, PROP_COORD, s, true, 0, nullptr}
#define KR(n, s) {n, PROP_COLOR, s, true, 0, nullptr}
// Output entries give a name, a first channel and a channel count; the empty name stands for the
// node's plain value.
#define XYZ {"", 0, 3}, {"x", 0, 1}, {"y", 1, 1}, {"z", 2, 1}
#define RGB {"", 0, 3}, {"r", 0, 1}, {"g", 1, 1}, {"b", 2, 1}

// A row's position is its kind number. Slots are the indexes the evaluators use: num[] for
// numbers, in[] for fields, coordinates and colours, so opacity in slot 3 is in[3] in evalBlend.
// Property counts are written by hand and bound the search in surfaceKindProp, so keep them equal
// to the lists. A missing row would leave a null name for surfaceKindFind to compare.
const SurfaceNodeKind surfaceKinds[SURFACE_KIND_COUNT] = {
    {"coord", evalCoord, nullptr, 3, 5,
     {N("scale", 0, 1), N("unit", 1, 256), N("offsetX", 2, 0), N("offsetY", 3, 0), N("offsetZ", 4, 0)}, 4, {XYZ}},
    {"stretch", evalStretch, nullptr, 3, 4, {C("in", 0), N("factor", 0, 1), N("angle", 1, 0), N("tilt", 2, 0)}, 4, {XYZ}},
    {"rotate", evalRotate, nullptr, 3, 2, {C("in", 0), N("angle", 0, 0)}, 4, {XYZ}},
    {"warp", evalWarp, nullptr, 3, 3, {C("in", 0), CR("by", 1), F("amount", 2, 1)}, 4, {XYZ}},
    {"displace", evalDisplace, nullptr, 3, 6,
     {C("in", 0), F("byX", 1, 0), F("byY", 2, 0), F("byZ", 3, 0), F("amount", 4, 1), N("scale", 0, 1)}, 4, {XYZ}},
    {"mix", evalMix, nullptr, 3, 3, {CR("a", 0), CR("b", 1), F("amount", 2, 0.5f)}, 4, {XYZ}},
    {"planar", evalPlanar, nullptr, 1, 4, {C("in", 0), N("angle", 0, 0), N("offset", 1, 0), N("tilt", 2, 0)}, 1, {{"", 0, 1}}},
    {"polar", evalPolar, nullptr, 3, 3, {C("in", 0), N("centerX", 0, 0), N("centerY", 1, 0)}, 4,
     {{"", 0, 3}, {"angle", 0, 1}, {"radius", 1, 1}, {"z", 2, 1}}},
    {"perlin", evalPerlin, nullptr, 1, 6,
     {C("in", 0), N("frequency", 0, 1), N("octaves", 1, 1), N("lacunarity", 2, 2.03f), N("gain", 3, 0.5f),
      N("channels", 4, 1)},
     4, {{"", 0, 1}, {"x", 0, 1}, {"y", 1, 1}, {"z", 2, 1}}},
    {"ridge", evalRidge, nullptr, 1, 6,
     {C("in", 0), N("frequency", 0, 1), N("octaves", 1, 1), N("lacunarity", 2, 2.03f), N("gain", 3, 0.5f),
      N("width", 4, 0.12f)},
     1, {{"", 0, 1}}},
    {"cells", evalCells, nullptr, 5, 3, {C("in", 0), N("frequency", 0, 1), N("jitter", 1, 1)}, 6,
     {{"", 0, 1}, {"edge", 0, 1}, {"f1", 1, 1}, {"f2", 2, 1}, {"cellHash", 3, 1}, {"pairHash", 4, 1}}},
    {"hash", evalHash, nullptr, 1, 0, {}, 1, {{"", 0, 1}}},
    {"pixelDistance", evalPixelDistance, nullptr, 2, 1, {FR("in", 0)}, 2, {{"", 0, 1}, {"rate", 1, 1}}},
    {"math", evalMath, "expr", 1, 0, {}, 1, {{"", 0, 1}}},
    {"levels", evalLevels, nullptr, 1, 6,
     {FR("in", 0), N("inLow", 0, 0), N("inHigh", 1, 1), N("gamma", 2, 1), N("outLow", 3, 0), N("outHigh", 4, 1)}, 1,
     {{"", 0, 1}}},
    {"edge", evalEdge, nullptr, 1, 2, {FR("in", 0), F("soft", 1, 1)}, 1, {{"", 0, 1}}},
    {"line", evalLine, nullptr, 1, 3, {FR("distance", 0), F("width", 1, 1), F("alpha", 2, 1)}, 1, {{"", 0, 1}}},
    {"blur", evalBlur, nullptr, 1, 2, {FR("in", 0), N("radius", 0, 2)}, 1, {{"", 0, 1}}},
    {"gradientMap", evalGradientMap, nullptr, 3, 1, {FR("in", 0)}, 4, {RGB}},
    {"blend", evalBlend, nullptr, 3, 5,
     {KR("base", 0), KR("color", 1), F("mask", 2, 1), F("opacity", 3, 1),
      {"mode", PROP_ENUM, 0, false, 0, "normal|multiply|screen|overlay|add|darken|lighten"}},
     4, {RGB}},
    {"output", evalOutput, nullptr, 3, 9,
     {KR("color", 0), F("height", 1, 0), N("roughness", 0, 0.5f), N("metal", 1, 0), N("bump", 2, 1),
      N("lightAngle", 3, 135), N("lightElevation", 4, 45), N("specular", 5, 0.5f), N("ambient", 6, 0.35f)},
     4, {RGB}},
};
#undef F
#undef FR
#undef N
#undef C
#undef CR
#undef KR
#undef XYZ
#undef RGB

// Exact, case-sensitive match; -1 for null or an unknown name.
int surfaceKindFind(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < SURFACE_KIND_COUNT; i++)
    if (strcmp(surfaceKinds[i].name, name) == 0) return i;
  return -1;
}

const SurfacePropSpec *surfaceKindProp(int kind, const char *name) {
  // The range test lets a -1 from surfaceKindFind be passed straight in.
  if (kind < 0 || kind >= SURFACE_KIND_COUNT || !name) return nullptr;
  const SurfaceNodeKind &k = surfaceKinds[kind];
  for (int i = 0; i < k.propCount; i++)
    if (strcmp(k.props[i].name, name) == 0) return &k.props[i];
  // A positional property is not in the row's list, so math, which lists none, still answers for
  // expr. The static spec outlives the call, like the table entries.
  if (k.positional && strcmp(k.positional, name) == 0) {
    static const SurfacePropSpec expr = {"expr", PROP_FIELD, 0, false, 0, nullptr};
    return &expr;
  }
  return nullptr;
}

// Each step can be undone, so different inputs give different results, and 0 stays 0. Changing a
// constant changes every pattern built on these hashes.
uint32_t surfaceLowbias32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Eight points at once, in plain arrays the compiler turns into vector code: the floor through a
// truncating conversion of a clamped value, the corner gradients without branches, and the trilinear
// blend as a sum of the corners weighted by the faded fractions. The reference of the other paths.
static void noise8Plain(const float *x, const float *y, const float *z, uint32_t seed, float *out) {
  int32_t ix[8], iy[8], iz[8];
  float fx[8], fy[8], fz[8], u[8], v[8], w[8];
  const float *src[3] = {x, y, z};
  int32_t *cell[3] = {ix, iy, iz};
  float *frac[3] = {fx, fy, fz}, *fd[3] = {u, v, w};
  for (int a = 0; a < 3; a++)
    for (int k = 0; k < 8; k++) {
      float c = src[a][k];
      // NaN becomes 0, and the limit of 2.1e9 keeps the cast defined with room for the + 1 of the
      // far corners.
      c = c == c ? (c > 2.1e9f ? 2.1e9f : (c < -2.1e9f ? -2.1e9f : c)) : 0.0f;
      int32_t i = (int32_t)c;
      // The cast rounds toward zero, so negative fractions need one less: -0.25 casts to 0,
      // becomes -1, and leaves a fraction of 0.75.
      i -= (float)i > c ? 1 : 0;
      float f = c - (float)i;
      cell[a][k] = i;
      frac[a][k] = f;
      fd[a][k] = fade(f);
    }
  float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int corner = 0; corner < 8; corner++) {
    // The bits of the corner number are its x, y and z offsets: corner 5 is (1, 0, 1).
    int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
    for (int k = 0; k < 8; k++) {
      uint32_t h = latticeHash(ix[k] + dx, iy[k] + dy, iz[k] + dz, seed);
      float px = fx[k] - (float)dx, py = fy[k] - (float)dy, pz = fz[k] - (float)dz;
      // The low four hash bits choose a gradient along two axes, and the lowest two of them set
      // the signs. For g = 9 the value is -py + pz.
      uint32_t g = h & 15;
      float gu = g < 8 ? px : py;
      float gv = g < 4 ? py : ((g == 12 || g == 14) ? px : pz);
      float val = ((g & 1) ? -gu : gu) + ((g & 2) ? -gv : gv);
      // The eight weights sum to 1. On a lattice point only the near corner counts, and its offset
      // is 0, so the noise is 0 there.
      float wt = (dx ? u[k] : 1.0f - u[k]) * (dy ? v[k] : 1.0f - v[k]) * (dz ? w[k] : 1.0f - w[k]);
      acc[k] += val * wt;
    }
  }
  for (int k = 0; k < 8; k++) out[k] = acc[k];
}

typedef void (*Noise8Fn)(const float *, const float *, const float *, uint32_t, float *);

// Null means the path is unknown or the processor cannot run it; the check comes before the AVX2
// function is handed out.
static Noise8Fn noisePathFn(int path) {
  if (path == SURFACE_NOISE_PLAIN) return noise8Plain;
  if (path == SURFACE_NOISE_AVX2 && surfaceAvx2Usable()) return surfaceNoise8Avx2;
  return nullptr;
}

// The plain path until the widest one the processor reports is put in use, once, before main runs.
static int g_noisePath = SURFACE_NOISE_PLAIN;
// Must change together with g_noisePath, which surfaceNoiseForce does.
static Noise8Fn g_noise8 = noise8Plain;

void surfaceNoise8(const float *x, const float *y, const float *z, uint32_t seed, float *out) {
  g_noise8(x, y, z, seed, out);
}

int surfaceNoisePath(void) { return g_noisePath; }

// Returns 1 when the path was switched, or 0 with the current path left in place. The two plain
// assignments are not synchronized, so switch only while no thread evaluates noise.
int surfaceNoiseForce(int path) {
  Noise8Fn fn = noisePathFn(path);
  if (!fn) return 0;
  g_noisePath = path;
  g_noise8 = fn;
  return 1;
}

// Runs during dynamic initialization, after the two variables above already hold their constant
// values. Without AVX2 the call returns 0 and the plain path remains.
[[maybe_unused]] static const int g_noiseWidest = surfaceNoiseForce(SURFACE_NOISE_AVX2);

// Measures the root mean square of the raw noise over 64 * 64 * 64 = 262144 points and scales it
// to 0.4: a measured 0.25 gives an amplitude of 1.6. Later calls return at once. It writes plain
// globals, so finish it before noise is evaluated on other threads.
void surfaceNoiseCalibrate(void) {
  if (g_calibrated) return;
  double sum = 0;
  for (int i = 0; i < 64; i++)
    for (int j = 0; j < 64; j++)
      for (int k = 0; k < 64; k += 8) {
        float x[8], y[8], z[8], v[8];
        for (int m = 0; m < 8; m++) {
          // Steps that are not whole numbers spread the samples through the cells; whole lattice
          // points would read 0.
          x[m] = 0.31f + 0.173f * (float)i;
          y[m] = 0.57f + 0.191f * (float)j;
          z[m] = 0.83f + 0.137f * (float)(k + m);
        }
        surfaceNoise8(x, y, z, 1374496523u, v);
        for (int m = 0; m < 8; m++) sum += (double)v[m] * (double)v[m];
      }
  double rms = sqrt(sum / 262144.0);
  g_amplitude = rms > 0 ? (float)(0.4 / rms) : 1.0f;
  g_calibrated = true;
}

float surfaceNoiseAmplitude(void) { return g_amplitude; }

float surfaceMathPixel(int op, float a, float b, float c) {
  switch (op) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    // Division by zero, a power of a base not above 0 and the root of a negative number give 0
    // here, which keeps infinities and NaN from these cases out of the planes.
    case 3: return b == 0 ? 0 : a / b;
    case 4: return a < b ? a : b;
    case 5: return a > b ? a : b;
    case 6: return a > 0 ? powf(a, b) : 0;
    case 7: return -a;
    case 8: return fabsf(a);
    case 9: return a > 0 ? sqrtf(a) : 0;
    case 10: return floorf(a);
    case 11: return a - floorf(a);
    case 12: return sinf(a);
    case 13: return cosf(a);
    case 14: return clampf(a, 0, 1);
    case 15: {
      // The upper limit wins when the limits are crossed, and a NaN input becomes the lower limit,
      // since a > b is false.
      float m = a > b ? a : b;
      return m < c ? m : c;
    }
    case 16: return a + (b - a) * c;
    case 17: {
      // Smoothstep from a to b at c: edges 0 and 1 with c = 0.25 give 0.0625 * 2.5 = 0.15625.
      // Equal edges become a narrow step that is still 0 at c == a.
      float d = b - a;
      if (d == 0) d = 1e-9f;
      float t = clampf((c - a) / d, 0, 1);
      return t * t * (3 - 2 * t);
    }
    case 18: return a <= b ? 1.0f : 0.0f;
    case 19: return a > 0 ? 1.0f : (a < 0 ? -1.0f : 0.0f);
    default: return 0;
  }
}

float surfaceMathFold(int op, float a, float b, float c) {
  // Differs from surfaceMathPixel in two cases: here the lower limit wins when the limits are
  // crossed (0 limited to 2..1 gives 2, not 1), and a NaN input stays NaN.
  if (op == 15) return a < b ? b : (c < a ? c : a);
  // With equal edges the step already gives 1 at c == a, where surfaceMathPixel gives 0.
  if (op == 17 && b == a) return a <= c ? 1.0f : 0.0f;
  return surfaceMathPixel(op, a, b, c);
}
