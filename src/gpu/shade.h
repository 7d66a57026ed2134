// Per-pixel colour of the shape shader modes (the processor definition; the shape fragment
// shader of the Vulkan backend computes the same).
#pragma once
#include <stdint.h>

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
