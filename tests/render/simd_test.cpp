// The rasteriser's SSE2 pixel loops against its scalar ones: the same frame, word for word.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gpu/shapes.h"
#include "gpu/texture.h"
#include "render_fixture.h"

namespace {
struct Textures {
  Texture *photo = nullptr, *atlas = nullptr, *tile = nullptr;
  void destroy() {
    textureDestroy(photo);
    textureDestroy(atlas);
    textureDestroy(tile);
  }
};

Textures makeTextures(Renderer *r) {
  Textures t;
  std::vector<uint8_t> px(37 * 23 * 4);
  for (int i = 0; i < 37 * 23; i++) {
    px[i * 4] = (uint8_t)(i * 7);
    px[i * 4 + 1] = (uint8_t)(i * 13 + 5);
    px[i * 4 + 2] = (uint8_t)(i * 29);
    px[i * 4 + 3] = (uint8_t)(i % 5 == 0 ? 0 : i % 3 == 0 ? 255 : i * 31);
  }
  t.photo = textureCreate(r, 37, 23, px.data(), 1);
  t.atlas = textureCreate(r, 37, 23, px.data(), 0);
  t.tile = textureCreate(r, 37, 23, px.data(), 1);
  textureSetRepeat(t.tile, 1);
  return t;
}

// Every kind of soft and inner shape, glows, translucent solids, gradients (linear across, down,
// of no length; radial discs, rings and an empty one) and grain under the alpha and additive
// blends, and textures filtered, nearest, repeated and rotated, at odd positions and sizes so
// that rows end in every lane.
void drawScene(Renderer *r, const Textures &tx) {
  const Color half{0.8f, 0.3f, 0.6f, 0.5f}, faint{0.2f, 0.9f, 0.4f, 0.07f}, opaque{0.1f, 0.2f, 0.3f, 1};
  const Color glow{0.9f, 0.5f, 0.1f, 0.6f}, white{1, 1, 1, 1}, tint{0.7f, 1.0f, 0.4f, 0.8f};
  drawRect(r, 3.3f, 2.7f, 150.4f, 90.1f, &opaque);
  drawRect(r, 10.5f, 5.25f, 61.3f, 41.7f, &half);
  drawRoundRect(r, 40.2f, 30.9f, 77.7f, 53.3f, 9.5f, &faint);
  drawCircle(r, 120.5f, 60.25f, 17.3f, &half);
  const float geometry[7][6] = {
      {50, 50, 21, 0, 0, 0},          // circle
      {140, 40, 8, 19, 0, 0},         // ring
      {90, 110, 10, 22, 0.4f, 2.5f},  // arc
      {20, 120, 70, 140, 6, 0},       // segment
      {110, 130, 30, 14, 5, 0.3f},    // box, turned
      {170, 100, 5, 25, 11, 0.2f},    // star
      {60, 160, 18, 9, 14, 0.1f},     // trapezoid
  };
  for (int kind = 0; kind < 7; kind++)
    for (int variant = 0; variant < 3; variant++) {
      ShapeDesc d{};
      d.color = variant == 2 ? &glow : &half;
      d.kind = kind;
      d.softness = variant == 0 ? 0.0f : 3.0f + (float)kind;
      d.grow = variant == 1 ? 1.5f : 0.0f;
      d.glow = variant == 2;
      d.inner = variant == 1;
      memcpy(d.g, geometry[kind], sizeof d.g);
      d.origin[0] = (float)variant * 3.1f;
      d.origin[1] = (float)variant * 1.7f;
      drawShape(r, &d);
    }
  ShapeDesc box{};
  box.color = &half;
  box.kind = SHAPE_BOX;
  box.softness = 6;
  const float wide[6] = {100, 90, 80, 45, 12, 0};
  memcpy(box.g, wide, sizeof wide);
  drawShape(r, &box);
  const Color from{0.9f, 0.2f, 0.1f, 0.8f}, to{0.1f, 0.3f, 0.9f, 0.2f}, clear{0.3f, 0.6f, 0.2f, 0.0f};
  drawLinearGradient(r, 7.3f, 60.6f, 90.7f, 33.1f, &from, &to, 7.3f, 60.6f, 98.0f, 93.7f);
  drawLinearGradient(r, 100.2f, 3.9f, 60.1f, 50.3f, &to, &clear, 100.2f, 3.9f, 100.2f, 54.2f);
  drawLinearGradient(r, 30.1f, 170.3f, 50.5f, 20.2f, &from, &to, 40, 180, 40, 180);
  drawRadialGradient(r, 75.5f, 75.25f, 0.0f, 30.3f, &from, &to);
  drawRadialGradient(r, 160.3f, 80.7f, 8.2f, 20.9f, &clear, &from);
  drawRadialGradient(r, 30, 30, 12, 12, &from, &to);
  const Color deep{0.05f, 0.4f, 0.7f, 1}, dusk{0.6f, 0.1f, 0.3f, 1};  // opaque: the frame is not read
  drawLinearGradient(r, 150.3f, 140.1f, 45.2f, 50.7f, &deep, &dusk, 150.3f, 140.1f, 195.5f, 140.1f);
  drawRadialGradient(r, 180.6f, 20.3f, 0.0f, 15.2f, &dusk, &deep);
  ShapeDesc solidSoft{};
  solidSoft.color = &deep;
  solidSoft.kind = SHAPE_CIRCLE;
  solidSoft.softness = 2;
  const float disc[6] = {35, 80, 16, 0, 0, 0};
  memcpy(solidSoft.g, disc, sizeof disc);
  drawShape(r, &solidSoft);
  drawGrain(r, 3.1f, 3.3f, 190.2f, 180.4f, 0.3f, 2.0f, 17.0f);
  int previous = rendererSetBlend(r, BLEND_ADD);
  drawRect(r, 130.1f, 10.9f, 41.3f, 27.2f, &faint);
  drawLinearGradient(r, 120.6f, 100.3f, 70.2f, 40.9f, &to, &from, 190.8f, 100.3f, 120.6f, 141.2f);
  drawRadialGradient(r, 50.2f, 140.7f, 3.0f, 25.1f, &from, &clear);
  drawGrain(r, 60.7f, 20.2f, 70.1f, 50.3f, 0.5f, 1.0f, 3.0f);
  drawTexture(r, 150.5f, 120.5f, 40.3f, 30.7f, tx.photo, &tint, 0, 0, 1, 1);
  rendererSetBlend(r, previous);
  drawTexture(r, 5.5f, 95.25f, 74.3f, 46.1f, tx.photo, &white, 0, 0, 1, 1);
  drawTexture(r, 83.7f, 95.1f, 37.0f, 23.0f, tx.atlas, &tint, 0, 0, 1, 1);
  drawTexture(r, 123.4f, 150.6f, 61.9f, 33.3f, tx.tile, &tint, -0.3f, 0.2f, 2.1f, 1.7f);
  drawTextureOriented(r, 20.3f, 150.2f, 43.1f, 27.9f, tx.photo, &white, 1);
  const float uv[8] = {0.1f, 0.2f, 0.9f, 0.0f, 1.0f, 0.8f, 0.2f, 1.0f};
  addQuadUv(r, 160.2f, 150.1f, 30.3f, 35.9f, uv, 1, 1, 1, 0.9f, textureSlot(tx.photo));
}

std::vector<uint32_t> render(SoftFixture &f, const Textures &tx, int w, int h, float scale, int scalar) {
  softRasterScalar = scalar;
  f.frame(w, h, Color{0.05f, 0.1f, 0.15f, 1.0f}, scale);
  drawScene(f.r, tx);
  rendererEndFrame(f.r);
  softRasterScalar = 0;
  const SoftRaster *s = f.r->backend->soft;
  return std::vector<uint32_t>(s->target, s->target + (size_t)s->width * s->height);
}
}  // namespace

TEST(RasterSimd, SameWordsAsTheScalarLoops) {
  SoftFixture f;
  ASSERT_NE(f.r, nullptr);
  Textures tx = makeTextures(f.r);
  ASSERT_NE(tx.photo, nullptr);
  struct Case { int w, h; float scale; };
  const Case cases[] = {{203, 197, 1.0f}, {301, 290, 1.5f}, {130, 101, 0.75f}};
  for (const Case &c : cases) {
    std::vector<uint32_t> vec = render(f, tx, c.w, c.h, c.scale, 0);
    std::vector<uint32_t> ref = render(f, tx, c.w, c.h, c.scale, 1);
    ASSERT_EQ(vec.size(), (size_t)c.w * c.h);
    ASSERT_EQ(ref.size(), vec.size());
    // The scene covers most of the frame with varied colours, so equality means something.
    int drawn = 0;
    for (uint32_t w : ref) drawn += w != ref[ref.size() - 1];
    EXPECT_GT(drawn, (int)ref.size() / 2) << c.w;
    int differ = 0, first = -1;
    for (size_t i = 0; i < vec.size(); i++)
      if (vec[i] != ref[i]) {
        if (first < 0) first = (int)i;
        differ++;
      }
    EXPECT_EQ(differ, 0) << c.w << "x" << c.h << " first at " << first % c.w << "," << first / c.w << ": "
                         << std::hex << (first >= 0 ? vec[first] : 0) << " against "
                         << (first >= 0 ? ref[first] : 0);
  }
  tx.destroy();
}

// Soft boxes and circles of different softness, inner shades and glows stacked over the same
// columns (each must take its own coverage, not one kept for another), and a magnified nearest
// texture whose opaque texels repeat in runs between translucent and empty ones, tinted opaque
// and translucent.
TEST(RasterSimd, StackedSoftShapesAndRepeatedTexelsGiveTheScalarWords) {
  SoftFixture f;
  ASSERT_NE(f.r, nullptr);
  std::vector<uint8_t> px(9 * 5 * 4);
  for (int i = 0; i < 9 * 5; i++) {
    const int run = (i / 2) % 4;  // two texels of each kind: opaque red, opaque grey, faint, empty
    const uint8_t c[4][4] = {{250, 10, 20, 255}, {90, 90, 90, 255}, {30, 200, 60, 96}, {0, 0, 0, 0}};
    memcpy(&px[i * 4], c[run], 4);
  }
  Texture *atlas = textureCreate(f.r, 9, 5, px.data(), 0);
  ASSERT_NE(atlas, nullptr);
  auto scene = [&](Renderer *r) {
    const Color shade{0.1f, 0.05f, 0.2f, 0.45f}, glow{0.9f, 0.4f, 0.6f, 0.5f}, white{1, 1, 1, 1};
    const Color faint{0.6f, 0.9f, 0.3f, 0.7f};
    for (int i = 0; i < 6; i++) {
      ShapeDesc d{};
      const int g = i / 2;
      d.color = i == 5 ? &glow : &shade;
      d.kind = g == 1 ? SHAPE_CIRCLE : SHAPE_BOX;
      d.softness = 2.0f + (float)(i % 2) * 6.0f;
      d.inner = i == 3;
      d.glow = i == 5;
      // Pairs of the same geometry: the same distances, another coverage.
      const float box[6] = {96.5f + (float)g, 70.0f + (float)g * 3, 60.0f - (float)g * 5, 35.0f, 9.0f, 0};
      memcpy(d.g, box, sizeof box);
      drawShape(r, &d);
    }
    drawTexture(r, 12.3f, 120.1f, 163.7f, 41.9f, atlas, &white, 0, 0, 1, 1);
    drawTexture(r, 20.6f, 130.4f, 90.1f, 30.2f, atlas, &faint, 0, 0, 1, 1);
  };
  for (float scale : {1.0f, 1.25f}) {
    std::vector<uint32_t> words[2];
    for (int scalar = 0; scalar < 2; scalar++) {
      softRasterScalar = scalar;
      f.frame(193, 171, Color{0.2f, 0.3f, 0.25f, 1.0f}, scale);
      scene(f.r);
      rendererEndFrame(f.r);
      softRasterScalar = 0;
      const SoftRaster *s = f.r->backend->soft;
      words[scalar].assign(s->target, s->target + (size_t)s->width * s->height);
    }
    ASSERT_EQ(words[0].size(), words[1].size());
    int differ = 0, drawn = 0;
    for (size_t i = 0; i < words[0].size(); i++) {
      differ += words[0][i] != words[1][i];
      drawn += words[1][i] != words[1][0];
    }
    EXPECT_GT(drawn, (int)words[1].size() / 4) << scale;
    EXPECT_EQ(differ, 0) << scale;
  }
  textureDestroy(atlas);
}

// The pool draws each row chunk from the primitives binned to it; one pass over the whole frame
// with no bins and no row ranges must give the same words.
TEST(RasterBins, ChunksDrawWhatOnePassDraws) {
  SoftFixture f;
  ASSERT_NE(f.r, nullptr);
  Textures tx = makeTextures(f.r);
  const Color clear{0.05f, 0.1f, 0.15f, 1.0f};
  for (float scale : {1.0f, 1.5f}) {
    std::vector<uint32_t> pooled = render(f, tx, 203, 197, scale, 0);
    SoftRaster *s = f.r->backend->soft;
    f.frame(203, 197, clear, scale);
    drawScene(f.r, tx);
    const float c[4] = {clear.r, clear.g, clear.b, clear.a};
    const uint32_t word = softClearWord(c);
    for (int i = 0; i < s->width * s->height; i++) s->target[i] = word;
    rasterBand(s, f.r, 0, s->height, 0);
    std::vector<uint32_t> onePass(s->target, s->target + (size_t)s->width * s->height);
    f.r->shapeCount = f.r->texturedCount = f.r->spanCount = 0;
    rendererEndFrame(f.r);
    ASSERT_EQ(onePass.size(), pooled.size());
    int differ = 0;
    for (size_t i = 0; i < pooled.size(); i++) differ += pooled[i] != onePass[i];
    EXPECT_EQ(differ, 0) << scale;
  }
  tx.destroy();
}

namespace {
// Thousands of overlapping translucent primitives in a few long spans (so that the slices of the
// primitive list cut spans, and drawing order decides every blended pixel), soft shapes, tall
// primitives crossing many row chunks, and a flush half-way through the frame.
void drawDense(Renderer *r, const Textures &tx, int part) {
  uint32_t seed = 977u + (uint32_t)part;
  auto rnd = [&](int n) {
    seed = seed * 1664525u + 1013904223u;
    return (float)((seed >> 8) % (uint32_t)n);
  };
  const Color a{0.9f, 0.4f, 0.2f, 0.35f}, b{0.2f, 0.5f, 0.9f, 0.6f}, glow{1.0f, 0.8f, 0.3f, 0.5f};
  for (int i = 0; i < 1500; i++) {
    const Color &c = i % 2 ? a : b;
    if (i % 3)
      drawRect(r, rnd(620), rnd(390), 2 + rnd(60), 1 + rnd(40), &c);
    else
      drawRoundRect(r, rnd(600), rnd(380), 8 + rnd(50), 8 + rnd(30), 4, &c);
  }
  drawRect(r, 5.5f + (float)part * 100, 0, 30, 400, &a);  // every chunk
  ShapeDesc d{};
  d.color = &glow;
  d.kind = SHAPE_CIRCLE;
  d.softness = 9;
  d.glow = 1;
  const float circle[6] = {200 + (float)part * 150, 180, 60, 0, 0, 0};
  memcpy(d.g, circle, sizeof circle);
  drawShape(r, &d);
  const Color tint{1, 1, 1, 0.7f};
  for (int i = 0; i < 400; i++) drawTexture(r, rnd(600), rnd(380), 12, 17, tx.atlas, &tint, 0, 0, 1, 1);
}
}  // namespace

TEST(RasterBins, DenseFrameOnEveryPoolMatchesOnePass) {
  const int w = 640, h = 400;
  const Color clear{0.05f, 0.1f, 0.15f, 1.0f};
  const float cw[4] = {clear.r, clear.g, clear.b, clear.a};
  std::vector<uint32_t> reference;
  {
    SoftFixture f;
    Textures tx = makeTextures(f.r);
    f.frame(w, h, clear);
    SoftRaster *s = f.r->backend->soft;
    rendererFlush(f.r);  // sizes the target
    for (int i = 0; i < w * h; i++) s->target[i] = softClearWord(cw);
    for (int part = 0; part < 2; part++) {
      drawDense(f.r, tx, part);
      rendererSortSpans(f.r);
      rasterBand(s, f.r, 0, h, 0);
      f.r->shapeCount = f.r->texturedCount = f.r->spanCount = 0;
    }
    rendererEndFrame(f.r);
    reference.assign(s->target, s->target + (size_t)w * h);
    tx.destroy();
  }
  int drawn = 0;
  for (uint32_t v : reference) drawn += v != softClearWord(cw);
  EXPECT_GT(drawn, w * h * 3 / 4);
  for (int workers : {1, 3, 7, 16}) {
    SoftFixture f;
    Textures tx = makeTextures(f.r);
    f.r->backend->soft->pool = rasterPoolCreate(workers);
    // The second frame reuses the bins and records into the other pair of vertex streams.
    for (int round = 0; round < 2; round++) {
      f.frame(w, h, clear);
      drawDense(f.r, tx, 0);
      rendererFlush(f.r);
      drawDense(f.r, tx, 1);
      rendererEndFrame(f.r);
      const SoftRaster *s = f.r->backend->soft;
      ASSERT_EQ(s->width * s->height, w * h);
      int differ = 0, first = -1;
      for (int i = 0; i < w * h; i++)
        if (s->target[i] != reference[i]) {
          if (first < 0) first = i;
          differ++;
        }
      EXPECT_EQ(differ, 0) << workers << " workers, frame " << round << ", first at " << first % w << ","
                           << first / w;
    }
    tx.destroy();
  }
}

// Translucent rectangles with corners far outside the frame: both loops draw the part inside it.
TEST(RasterSimd, FarCornersDrawThePartInTheFrame) {
  SoftFixture f;
  ASSERT_NE(f.r, nullptr);
  const Color clear{0, 0, 0, 1}, half{1, 1, 1, 0.5f};
  struct Case { const char *name; float x, y, w, h; int coveredRows; } const cases[] = {
      {"covers the frame", -1e20f, -1e20f, 2e20f, 2e20f, 40},
      {"a band across", -1e19f, 10, 3e19f, 5, 5},
      {"beyond the right edge", 1e19f, 0, 1e19f, 40, 0},
      {"a normal rectangle", 0, 0, 64, 8, 8},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> frames[2];
    for (int scalar = 0; scalar < 2; scalar++) {
      softRasterScalar = scalar;
      f.frame(64, 40, clear, 1.0f);
      drawRect(f.r, c.x, c.y, c.w, c.h, &half);
      rendererEndFrame(f.r);
      softRasterScalar = 0;
      const SoftRaster *s = f.r->backend->soft;
      frames[scalar].assign(s->target, s->target + (size_t)s->width * s->height);
    }
    int differ = 0;
    for (size_t i = 0; i < frames[0].size(); i++) differ += frames[0][i] != frames[1][i];
    EXPECT_EQ(differ, 0) << c.name;
    int rows = 0;
    for (int y = 0; y < 40; y++) rows += (frames[1][(size_t)y * 64 + 32] & 0xFFFFFF) != 0;
    EXPECT_EQ(rows, c.coveredRows) << c.name;
  }
}
