/*
 * Checks how the drawing calls turn circles, arcs, stars, lines, rounded rectangles, polygons and
 * checkers into vertices. The calls record triangles into the renderer's vertex list, so counts
 * and vertices can be read straight after a call, while tests that look at pixels end the frame
 * first. Starting a frame sets the counts back to zero, which lets one renderer serve several
 * measurements. A shape made through drawShape is one quad of six vertices whose fields carry the
 * mode, kind and parameters for per-pixel shading.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <limits>

#include "render_fixture.h"

namespace {
const Color kWhite{1, 1, 1, 1};
const float kPi = 3.14159265358979f;
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

float angleOf(const ShapeVertex &v, float cx, float cy) { return atan2f(v.y - cy, v.x - cx); }
}  // namespace

TEST(Shapes, SegmentCountTable) {
  struct Case {
    // The counts agree with chords kept within a quarter pixel of the arc: radius 10 gives pi /
    // acos(1 - 0.25 / 10) = 14.02, so 15. Radius 0.25 would give 2 and is raised to 3; radius 1000
    // would give 141 and is held at 128. The sign of the radius is ignored, and a scale of 0.001
    // counts as 1.
    float radius, angle, scale;
    int want;
  } cases[] = {
      {0.2f, 2 * kPi, 1, 3},     {0.25f, 2 * kPi, 1, 3},  {1, 2 * kPi, 1, 5},   {10, 2 * kPi, 1, 15},
      {100, 2 * kPi, 2, 63},     {1000, 2 * kPi, 1, 128}, {-10, 2 * kPi, 1, 15}, {10, 2 * kPi, 0.001f, 15},
      {10, 0.0f, 1, 1},          {10, kPi / 2, 1, 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shapeSegments(c.radius, c.angle, c.scale), c.want) << c.radius << " " << c.angle << " " << c.scale;
}

TEST(Shapes, CircleUsesTheFrameScale) {
  SoftFixture f;
  f.frame(400, 400, Color{0, 0, 0, 1}, 2.0f);
  drawCircle(f.r, 100, 100, 100, &kWhite);
  EXPECT_EQ(f.r->shapeCount, 63 * 3);
  // One primitive stands for six vertices, rounded down: 189 / 6 = 31.
  EXPECT_EQ(f.r->primitiveCount, 31);
}

TEST(Shapes, ArcSweepsRunForwardAndAreLimitedToAFullTurn) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  drawArc(r, 50, 50, 10, 20, 0, -kPi / 2, &kWhite);
  int n = r->shapeCount / 6;
  ASSERT_GT(n, 0);
  EXPECT_NEAR(angleOf(r->shapes[1], 50, 50), -kPi / 2, 1e-4);  // outer point at the start
  EXPECT_NEAR(angleOf(r->shapes[(n - 1) * 6 + 2], 50, 50), 0.0f, 1e-4);
  EXPECT_EQ(r->primitiveCount, n);

  f.frame(100, 100);
  // 7 radians is more than a turn of 6.283, so it is cut back and must cost exactly what a ring
  // costs.
  drawArc(r, 50, 50, 10, 20, 0, 7.0f, &kWhite);
  int full = r->shapeCount;
  f.frame(100, 100);
  drawRing(r, 50, 50, 10, 20, &kWhite);
  EXPECT_EQ(r->shapeCount, full);
  EXPECT_EQ(full, 6 * shapeSegments(20, 2 * kPi, 1));

  f.frame(100, 100);
  drawArc(r, 50, 50, 20, 20, 0, 1, &kWhite);  // inner not below outer
  drawArc(r, 50, 50, -5, -1, 0, 1, &kWhite);
  EXPECT_EQ(r->shapeCount, 0);
  drawArc(r, 50, 50, -5, 10, 0, 1, &kWhite);  // inner raised to 0: a pie
  EXPECT_GT(r->shapeCount, 0);
  EXPECT_EQ(r->shapes[0].x, 50.0f);
}

TEST(Shapes, Stars) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  drawStar(r, 50, 50, 2, 20, 8, &kWhite);  // raised to 3 points
  EXPECT_EQ(r->shapeCount, 3 * 6);
  EXPECT_EQ(r->primitiveCount, 3);
  EXPECT_NEAR(r->shapes[1].x, 50.0f, 1e-4);  // first point straight up
  EXPECT_NEAR(r->shapes[1].y, 30.0f, 1e-4);
  f.frame(100, 100);
  drawStar(r, 50, 50, 100, 20, 8, &kWhite);
  EXPECT_EQ(r->shapeCount, 64 * 2 * 3);
  f.frame(100, 100);
  drawStar(r, 50, 50, 5, 20, 20, &kWhite);  // inner not below outer: a circle
  EXPECT_EQ(r->shapeCount, 3 * shapeSegments(20, 2 * kPi, 1));

  ShapeDesc d{};
  d.color = &kWhite;
  d.kind = SHAPE_STAR;
  const float g[6] = {50, 50, 100, 20, 8, 0};
  memcpy(d.g, g, sizeof(g));
  f.frame(100, 100);
  drawShape(r, &d);
  ASSERT_EQ(r->shapeCount, 6);
  EXPECT_EQ(r->shapes[0].colB[0], 64.0f);
  // The shading puts a star's first point along +x, so a rotation of 0 is stored as minus a
  // quarter turn to point it up.
  EXPECT_NEAR(r->shapes[0].colB[1], -kPi / 2, 1e-6);
  EXPECT_EQ(r->shapes[0].mode, 3.0f);
  EXPECT_EQ(r->shapes[0].kind, 5.0f);
}

TEST(Shapes, NonFiniteInputDrawsNothing) {
  SoftFixture f;
  Renderer *r = f.r;
  const Color c = kWhite;
  // The two arrays named quad and poly carry their bad value inside, so their entries below ignore
  // the argument.
  float quad[8] = {0, 0, 10, 0, 10, 10, kNan, 10};
  const Color cols[4] = {c, c, c, c};
  float poly[8] = {0, 0, 10, 0, kInf, 10, 0, 10};
  const std::function<void(float)> draws[] = {
      [&](float v) { drawCircle(r, v, 10, 5, &c); },
      [&](float v) { drawCircleOutline(r, 10, 10, 5, v, &c); },
      [&](float v) { drawArc(r, 10, 10, 1, 5, v, 1, &c); },
      [&](float v) { drawRadialGradient(r, 10, 10, 0, v, &c, &c); },
      [&](float v) { drawLinearGradient(r, 0, 0, 10, 10, &c, &c, v, 0, 1, 1); },
      [&](float v) { drawGrain(r, 0, 0, 10, 10, 1, 1, v); },
      [&](float v) { drawChecker(r, 0, 0, 10, v, 1, &c, &c); },
      [&](float) { drawQuadColors(r, quad, cols); },
      [&](float) { drawPolygon(r, poly, 4, &c); },
      [&](float v) { drawStar(r, 10, 10, 5, v, 2, &c); },
      [&](float v) { drawLine(r, 0, 0, v, 10, 2, &c); },
      [&](float v) { drawLineRound(r, 0, 0, 10, 10, v, &c); },
      [&](float v) { drawRoundRect(r, 0, 0, 10, 10, v, &c); },
      [&](float v) { drawRoundRectOutline(r, 0, 0, v, 10, 3, &c, 1); },
      [&](float v) {
        ShapeDesc d{};
        d.color = &c;
        d.kind = SHAPE_BOX;
        d.g[0] = d.g[1] = 10;
        d.g[2] = d.g[3] = 4;
        d.g[5] = v;
        drawShape(r, &d);
      },
      [&](float v) {
        ShapeDesc d{};
        d.color = &c;
        d.kind = SHAPE_CIRCLE;
        d.g[0] = d.g[1] = 10;
        d.g[2] = 4;
        d.softness = v;
        drawShape(r, &d);
      },
  };
  for (float bad : {kNan, kInf, -kInf}) {
    int i = 0;
    for (const auto &draw : draws) {
      f.frame(64, 64);
      draw(bad);
      EXPECT_EQ(r->shapeCount, 0) << "primitive " << i << " with " << bad;
      i++;
    }
  }
}

TEST(Shapes, ShapeDescriptionsThatDrawNothing) {
  SoftFixture f;
  Renderer *r = f.r;
  const Color clear{1, 1, 1, 0};
  // Refused here: zero alpha, kinds outside 0 to 6, a null colour and shapes with no extent. A
  // star with equal radii draws nothing through drawShape, whereas drawStar turns it into a
  // circle.
  struct Case {
    int kind;
    const Color *color;
    float g[6];
  } cases[] = {
      {SHAPE_CIRCLE, &clear, {10, 10, 5}},     {7, &kWhite, {10, 10, 5}},           {-1, &kWhite, {10, 10, 5}},
      {SHAPE_CIRCLE, &kWhite, {10, 10, 0}},    {SHAPE_RING, &kWhite, {10, 10, 5, 5}}, {SHAPE_SEGMENT, &kWhite, {0, 0, 5, 5, 0}},
      {SHAPE_BOX, &kWhite, {10, 10, 0, 4}},    {SHAPE_STAR, &kWhite, {10, 10, 5, 4, 4}},
      {SHAPE_TRAPEZOID, &kWhite, {10, 10, 4, -1, 3}}, {SHAPE_CIRCLE, nullptr, {10, 10, 5}},
  };
  for (const Case &c : cases) {
    f.frame(64, 64);
    ShapeDesc d{};
    d.color = c.color;
    d.kind = c.kind;
    memcpy(d.g, c.g, sizeof(d.g));
    drawShape(r, &d);
    EXPECT_EQ(r->shapeCount, 0) << "kind " << c.kind;
  }
}

TEST(Shapes, ShapeBoundsAndBlend) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(200, 200);
  ShapeDesc d{};
  d.color = &kWhite;
  d.kind = SHAPE_ARC;
  d.softness = 1;
  d.grow = 1;
  d.glow = 1;
  d.origin[0] = 100;
  d.origin[1] = 50;
  // Inner and outer radius, start, signed sweep. A sweep of -0.5 from 1.0 covers 0.5 to 1.0, so
  // the stored middle angle is 0.75.
  const float g[6] = {0, 0, 10, 20, 1.0f, -0.5f};
  memcpy(d.g, g, sizeof(g));
  drawShape(r, &d);
  ASSERT_EQ(r->shapeCount, 6);
  // Bounds reach 20 + 5 = 25 from the centre, which the origin moves to (100, 50): left edge 75,
  // bottom edge 75.
  const float pad = 3 + 1 + 1;
  EXPECT_FLOAT_EQ(r->shapes[0].x, 100 - (20 + pad));
  EXPECT_FLOAT_EQ(r->shapes[2].y, 50 + (20 + pad));
  EXPECT_EQ(r->spans[0].blend, BLEND_ADD);
  EXPECT_FLOAT_EQ(r->shapes[0].params[2], 15.0f);
  EXPECT_FLOAT_EQ(r->shapes[0].params[3], 5.0f);
  EXPECT_FLOAT_EQ(r->shapes[0].colB[1], 0.25f);         // half aperture
  EXPECT_FLOAT_EQ(r->shapes[0].colB[0], 0.5f + 0.25f);  // start moved back by the sweep
  // Inner wins over glow, which is still set: the blend goes back to alpha, in a new span.
  d.inner = 1;
  drawShape(r, &d);
  EXPECT_EQ(r->spans[r->spanCount - 1].blend, BLEND_ALPHA);
  EXPECT_EQ(r->shapes[6].mode, 4.0f);
}

TEST(Shapes, LinesAndDots) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(64, 64);
  drawLine(r, 5, 5, 5, 5, 3, &kWhite);
  EXPECT_EQ(r->shapeCount, 0);
  // The count is still 0, so the next check sees the dot alone: a circle of half the thickness.
  drawLineRound(r, 5, 5, 5, 5, 3, &kWhite);  // a dot
  EXPECT_EQ(r->shapeCount, 3 * shapeSegments(1.5f, 2 * kPi, 1));
  f.frame(64, 64);
  drawLine(r, 10, 10, 30, 10, 4, &kWhite);
  ASSERT_EQ(r->shapeCount, 6);
  EXPECT_FLOAT_EQ(r->shapes[0].y, 12.0f);
  EXPECT_FLOAT_EQ(r->shapes[2].y, 8.0f);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(10, 9), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(29, 11), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(9, 10), 0xFF000000u);   // square end flush with the end point
  EXPECT_EQ(f.at(30, 10), 0xFF000000u);
  EXPECT_EQ(f.at(20, 12), 0xFF000000u);
}

TEST(Shapes, RoundRectangles) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(64, 64);
  drawRoundRect(r, 0, 0, 20, 10, 0.5f, &kWhite);
  EXPECT_EQ(r->shapeCount, 6);
  f.frame(64, 64);
  drawRoundRect(r, 0, 0, 40, 10, 30, &kWhite);  // capsule: c = 5, no centre or side bands
  int n = 4;
  // Two bands and four corner fans of four triangles: 12 + 48 = 60.
  EXPECT_EQ(r->shapeCount, 2 * 6 + 4 * 3 * n);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(20, 0), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(0, 0), 0xFF000000u);
  EXPECT_EQ(f.at(39, 9), 0xFF000000u);
  EXPECT_EQ(f.at(1, 5), 0xFFFFFFFFu);
  f.frame(64, 64);
  drawRoundRectOutline(r, 0, 0, 20, 20, 0.4f, &kWhite, 3);  // plain outline, thickness unused
  EXPECT_EQ(r->shapeCount, 24);
}

TEST(Shapes, PolygonFans) {
  SoftFixture f;
  Renderer *r = f.r;
  // Alpha shows how often a pixel is drawn: over black, once gives 0.4 * 255 = 102 (0x66), twice
  // 102 + 0.6 * 102 = 163 (0xA3).
  const Color half{1, 1, 1, 0.4f};
  // Centre then the four corners: four triangles covering the square once.
  const float centred[10] = {10, 10, 2, 2, 18, 2, 18, 18, 2, 18};
  f.frame(20, 20);
  drawPolygon(r, centred, 5, &half);
  EXPECT_EQ(r->shapeCount, 12);
  EXPECT_EQ(r->primitiveCount, 2);
  rendererEndFrame(r);
  const uint32_t once = f.at(5, 10);
  EXPECT_EQ(once, 0xFF666666u);
  for (int y = 2; y < 18; y++)
    for (int x = 2; x < 18; x++) ASSERT_EQ(f.at(x, y), once) << x << "," << y;
  // The corners alone: three triangles.
  const float corners[8] = {2, 2, 18, 2, 18, 18, 2, 18};
  f.frame(20, 20);
  // n points make n - 1 triangles, because the fan closes with p0, the last point and p1. Without
  // a centre point first, that closing triangle overlaps the others.
  drawPolygon(r, corners, 4, &half);
  EXPECT_EQ(r->shapeCount, 9);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(15, 12), 0xFF666666u);  // only p0 p1 p2
  EXPECT_EQ(f.at(3, 10), 0xFFA3A3A3u);   // p0 p2 p3 and p0 p3 p1: twice
  // Point counts whose vertex count cannot fit (or overflows int) are refused before any point is read.
  for (int count : {98305, 0x40000001, 2147483647}) {
    f.frame(20, 20);
    // 98305 points need 98304 * 3 = 294912 vertices; the two larger counts pass the int limit when
    // tripled.
    StderrCapture err;
    drawPolygon(r, corners, count, &half);
    EXPECT_EQ(r->shapeCount, 0) << count;
    EXPECT_NE(err.text().find("NELVO BOUNDS: shape vertex buffer too small for primitive"), std::string::npos);
  }
}

TEST(Shapes, CheckerRecordsOnlyCellsInsideTheClip) {
  SoftFixture f;
  Renderer *r = f.r;
  const Color a{0, 0, 0, 1}, b{1, 1, 1, 1};
  f.frame(100, 100);
  drawChecker(r, 0, 0, 100, 100, 0.1f, &a, &b);  // cells of 0.5
  rendererEndFrame(r);
  uint32_t full[4][4];
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) full[y][x] = f.at(40 + x, 40 + y);

  f.frame(100, 100);
  // Pixel centres 40.5 to 43.5 lie inside the clip from 40.25 to 43.75, so the four columns can be
  // compared with the unclipped frame.
  rendererClipPush(r, 40.25f, 40, 3.5f, 4);
  drawChecker(r, 0, 0, 100, 100, 0.5f, &a, &b);
  // At most 9 x 8 cells of six vertices, plus one more quad, out of 200 x 200 cells in the area.
  EXPECT_LE(r->shapeCount, 6 + 6 * 9 * 8);
  rendererEndFrame(r);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(f.at(40 + x, 40 + y), full[y][x]) << x << "," << y;

  f.frame(100, 100);
  // Cells start at 0, 3, 6 and 9, so the last column and row are 1 wide. A cell is colour B when
  // column plus row is even.
  drawChecker(r, 0, 0, 10, 10, 3, &a, &b);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(0, 0), 0xFFFFFFFFu);  // top-left cell is colour B
  EXPECT_EQ(f.at(3, 0), 0xFF000000u);
  EXPECT_EQ(f.at(9, 0), 0xFF000000u);
  EXPECT_EQ(f.at(9, 9), 0xFFFFFFFFu);  // cut cell at the corner
  EXPECT_EQ(f.at(10, 10), 0xFF000000u);
}
