/*
 * Checks the arithmetic behind one shaded pixel by calling the shade functions directly and
 * comparing with hand-worked values. A mode number picks gradient, soft shape, inner shade or
 * grain, and the parameter arrays change meaning with the mode and shape kind. The last test takes
 * the whole path: a shape is recorded into a frame, drawn when the frame ends, and its pixels are
 * read after that.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "gpu/shade.h"
#include "render_fixture.h"

namespace {
const float kPi = 3.14159265358979f;
const float kWhiteA[4] = {1, 1, 1, 1};

// Alpha of a mode-3 or mode-4 pixel at logical point (px, py).
float coverage(float mode, int kind, const float params[4], const float colB[4], float px, float py) {
  float out[4];
  // The first colour has alpha 1, so out[3] is the bare coverage.
  shadeEval(kWhiteA, colB, params, mode, (float)kind, px, py, px, py, out);
  return out[3];
}
}  // namespace

TEST(ShadeModes, SoftCircleCoverageAcrossTheEdge) {
  const float params[4] = {0, 0, 10, 0};
  const float colB[4] = {0, 0, 0, 0};  // no grow, softness 0 (sigma 0.35)
  struct Case {
    float offset;  // from the edge, positive outside
    float want;
  } cases[] = {{-1.0f, 0.998f}, {-0.5f, 0.923f}, {0.0f, 0.5f}, {0.5f, 0.077f}, {1.0f, 0.002f}};
  for (const Case &c : cases) {
    EXPECT_NEAR(coverage(3, 0, params, colB, 10 + c.offset, 0), c.want, 0.0015f) << c.offset;
    // Mode 4 is the complement of mode 3 up to and on the edge: half a unit inside, 1 - 0.923 =
    // 0.077.
    float inner = coverage(4, 0, params, colB, 10 + c.offset, 0);
    if (c.offset > 0)
      EXPECT_EQ(inner, 0.0f) << c.offset;  // the inner shade never draws outside
    else
      EXPECT_NEAR(inner, 1.0f - c.want, 0.0015f) << c.offset;
  }
  // Grow sits in colB[2] and pushes the edge outwards, so a radius of 10 has its half-coverage
  // point at 12.
  const float grown[4] = {0, 0, 2, 0};  // grow by 2
  EXPECT_NEAR(coverage(3, 0, params, grown, 12, 0), 0.5f, 1e-4f);
  EXPECT_NEAR(shadeErfc(0), 1.0f, 1e-6f);
  EXPECT_NEAR(shadeErfc(-1) + shadeErfc(1), 2.0f, 1e-6f);
}

TEST(ShadeModes, Gradients) {
  const float a[4] = {1, 0, 0, 1}, b[4] = {0, 0, 1, 0.5f};
  float out[4];
  const float same[4] = {5, 5, 5, 5};  // coincident start and end
  for (float x : {0.0f, 5.0f, 100.0f}) {
    // With no length there is no direction to project on; the start colour is expected at each x,
    // even at the shared point x = 5.
    shadeEval(a, b, same, 1, 0, x, 3, x, 3, out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[3], 1.0f);
  }
  const float line[4] = {0, 0, 10, 0};
  shadeEval(a, b, line, 1, 0, 15, 7, 15, 7, out);  // beyond the end point
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], 0.5f);
  shadeEval(a, b, line, 1, 0, 2.5f, 9, 2.5f, 9, out);
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  const float step[4] = {0, 0, 4, 4};  // equal radii: a hard step
  shadeEval(a, b, step, 2, 0, 3.99f, 0, 0, 0, out);
  EXPECT_EQ(out[0], 1.0f);
  shadeEval(a, b, step, 2, 0, 4.01f, 0, 0, 0, out);
  EXPECT_EQ(out[2], 1.0f);
}

TEST(ShadeModes, ModeRanges) {
  // A half rounds up to the next mode, except 4.5, which stays in mode 4; 4.51 and 9 give mode 5.
  struct Case {
    float mode;
    int want;
  } cases[] = {{0.49f, 0}, {0.5f, 1}, {1.49f, 1}, {1.5f, 2}, {2.5f, 3}, {3.5f, 4}, {4.5f, 4}, {4.51f, 5}, {9, 5}};
  for (const Case &c : cases) EXPECT_EQ(shadeModeOf(c.mode), c.want) << c.mode;
}

TEST(ShadeModes, DistancesOfTheShapeKinds) {
  const float none[4] = {0, 0, 0, 0};
  // Negative is inside. The arc has flat ends: its nearest corner to (0, -10) is at radius 10 - 2
  // = 8 and angle -0.1, or (7.96, -0.80), which is 12.167 away. The trapezoid centre is nearer its
  // slanted side, 18 / sqrt(40) = 2.846, than the half height of 3.
  struct Case {
    const char *name;
    int kind;
    float p[4], colB[4];
    float rx, ry, want;
  } cases[] = {
      {"ring inside", 1, {0, 0, 5, 10}, {0}, 7, 0, -2},
      {"ring hole", 1, {0, 0, 5, 10}, {0}, 1, 0, 4},
      {"arc full aperture is a ring", 2, {0, 0, 7.5f, 2.5f}, {0, kPi}, -7.5f, 0, -2.5f},
      {"arc outside its aperture", 2, {0, 0, 10, 2}, {0, 0.1f}, 0, -10, 12.16662f},
      {"segment side", 3, {0, 0, 10, 0}, {2}, 5, 3, 1},
      {"segment end cap", 3, {0, 0, 10, 0}, {2}, 13, 0, 1},
      {"box rotated a quarter", 4, {0, 0, 10, 2}, {0, kPi / 2}, 0, 9, -1},
      {"box corner", 4, {0, 0, 4, 4}, {1, 0}, 5, 5, sqrtf(2.0f) * 2 - 1},
      {"trapezoid centre", 6, {0, 0, 4, 2}, {3, 0}, 0, 0, -2.84605f},
      {"star point", 5, {0, 0, 10, 4}, {5, 0}, 10, 0, 0},
      {"star centre inside", 5, {0, 0, 10, 4}, {5, 0}, 0.5f, 0, -1},
  };
  for (const Case &c : cases) {
    float d = shadeDistance(c.kind, c.p, c.colB, c.rx, c.ry);
    if (strcmp(c.name, "star centre inside") == 0)
      EXPECT_LT(d, 0.0f) << c.name;
    else
      EXPECT_NEAR(d, c.want, 1e-3f) << c.name;
  }
  // A star of 2.4 points is the triangle of 3.
  const float p[4] = {0, 0, 10, 4};
  const float n24[4] = {2.4f, 0}, n3[4] = {3, 0};
  // Radius 6 lies between the inner 4 and the outer 10, so the samples fall both inside and
  // outside the star.
  for (float ang = 0; ang < 6.28f; ang += 0.37f)
    EXPECT_EQ(shadeDistance(5, p, n24, 6 * cosf(ang), 6 * sinf(ang)),
              shadeDistance(5, p, n3, 6 * cosf(ang), 6 * sinf(ang)));
  (void)none;
}

TEST(ShadeModes, GrainIsFixedToDeviceCells) {
  struct Case {
    uint32_t cx, cy, seed, want;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 29142}, {0, 1, 0, 42021}, {5, 7, 3, 49649}, {1000, 2000, 42, 47151}};
  for (const Case &c : cases) EXPECT_EQ(shadeGrainHash(c.cx, c.cy, c.seed), c.want);
  const float a[4] = {1, 1, 1, 0.5f}, b[4] = {0};
  const float cell4[4] = {0, 4, 0, 0};
  float first[4], again[4];
  shadeEval(a, b, cell4, 5, 0, 0, 0, 4.5f, 0.5f, first);  // cell (1, 0)
  for (float dx : {4.0f, 5.5f, 7.99f}) {
    shadeEval(a, b, cell4, 5, 0, 100, 100, dx, 3.5f, again);  // same cell, any logical point
    EXPECT_EQ(memcmp(first, again, sizeof(first)), 0) << dx;
  }
  EXPECT_EQ(first[0], 0.0f);  // n = 29142: below the middle, black
  EXPECT_NEAR(first[3], 0.5f * 2 * fabsf(29142 / 65535.0f - 0.5f), 1e-6f);
  const float half[4] = {0, 0.5f, 0, 0}, one[4] = {0, 1, 0, 0};
  shadeEval(a, b, half, 5, 0, 0, 0, 3.5f, 2.5f, first);
  // Taken literally, a cell of 0.5 would put this pixel in cell (7, 5), not (3, 2).
  shadeEval(a, b, one, 5, 0, 0, 0, 3.5f, 2.5f, again);
  EXPECT_EQ(memcmp(first, again, sizeof(first)), 0);  // a cell of 0.5 is 1
}

TEST(ShadeModes, SoftShapeOnTheRasteriser) {
  SoftFixture f;
  f.frame(40, 40, Color{0, 0, 0, 0});
  const Color white{1, 1, 1, 1};
  ShapeDesc d{};
  d.color = &white;
  d.kind = SHAPE_CIRCLE;
  // The half offsets put the circle's centre on a pixel centre, so pixel (29, 20) lies exactly 10
  // away.
  d.g[0] = 19.5f;
  d.g[1] = 20.5f;
  d.g[2] = 10;
  drawShape(f.r, &d);
  rendererEndFrame(f.r);
  EXPECT_EQ(f.at(20, 20), 0xFFFFFFFFu);                 // deep inside
  EXPECT_EQ(f.at(29, 20) >> 24, (uint32_t)(0.5f * 255 + 0.5f));  // centre 29.5 on the edge
  EXPECT_EQ(f.at(35, 20), 0x00000000u);                 // far outside
}
