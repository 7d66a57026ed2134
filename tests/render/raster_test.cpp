/*
 * Checks the pixels the software rasteriser produces, either against fixed 0xAARRGGBB words or
 * against a second picture drawn another way. Drawing is recorded first and read back after
 * rendererEndFrame. The later tests vary how the work is done (number of workers, flushes in
 * mid-frame, a kept base layer, a worker that stops) and require the same words each time. Pools
 * and hooks are put in place before the frame that is to use them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/boottrace.h"
#include "render_fixture.h"

namespace {
const Color kWhite{1, 1, 1, 1};
const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// Opaque pixel with v in the red byte; v has to be within 0..255.
uint32_t redWord(int v) { return 0xFF000000u | (uint32_t)v << 16; }

// Draws a 2 x 1 texture with red 0 and 255 over columns 0..3 of row 0 and returns those pixels.
std::vector<uint32_t> sampleRow(int filter, int repeat, float u1) {
  SoftFixture f;
  const uint8_t px[8] = {0, 0, 0, 255, 255, 0, 0, 255};
  Texture *t = textureCreate(f.r, 2, 1, px, filter);
  textureSetRepeat(t, repeat);
  f.frame(4, 1);
  // Pixel centres sample at u = (x + 0.5) / 4 * u1, so a u1 of 2 runs past the texture's edge and
  // shows whether it clamps or repeats.
  drawTexture(f.r, 0, 0, 4, 1, t, &kWhite, 0, 0, u1, 1);
  rendererEndFrame(f.r);
  std::vector<uint32_t> out;
  for (int x = 0; x < 4; x++) out.push_back(f.at(x, 0));
  textureDestroy(t);
  return out;
}
}  // namespace

TEST(SoftRaster, GoldenSampling) {
  struct Case {
    const char *name;
    int filter, repeat;
    float u1;
    // Red values for the four columns. With u1 = 1 the bilinear positions in texels are -0.25,
    // 0.25, 0.75 and 1.25. Column 0 clamps to texel 0 and gives 0, but with repeat it takes a
    // quarter of texel 1, 255 / 4, rounded to 64.
    int want[4];
  } cases[] = {
      {"nearest clamp", 0, 0, 1.0f, {0, 0, 255, 255}},
      {"nearest repeat 0..2", 0, 1, 2.0f, {0, 255, 0, 255}},
      {"nearest clamp 0..2", 0, 0, 2.0f, {0, 255, 255, 255}},
      {"bilinear clamp", 1, 0, 1.0f, {0, 64, 191, 255}},
      {"bilinear repeat", 1, 1, 1.0f, {64, 64, 191, 191}},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> got = sampleRow(c.filter, c.repeat, c.u1);
    for (int x = 0; x < 4; x++) EXPECT_EQ(got[x], redWord(c.want[x])) << c.name << " column " << x;
  }
}

TEST(SoftRaster, EveryOrientationMapsTheCorners) {
  // Texels A B / C D; each row is the 2 x 2 picture drawn for orientations 1..8.
  const uint32_t A = 0xFF0A0000u, B = 0xFF000B00u, C = 0xFF00000Cu, D = 0xFF0D0D0Du;
  const uint8_t px[16] = {10, 0, 0, 255, 0, 11, 0, 255, 0, 0, 12, 255, 13, 13, 13, 255};
  // Each row lists top left, top right, bottom left, bottom right. Orientation 6 gives C A / D B,
  // the picture turned a quarter clockwise.
  const uint32_t want[8][4] = {{A, B, C, D}, {B, A, D, C}, {D, C, B, A}, {C, D, A, B},
                               {A, C, B, D}, {C, A, D, B}, {D, B, C, A}, {B, D, A, C}};
  SoftFixture f;
  Texture *t = textureCreate(f.r, 2, 2, px, 0);
  for (int o = 1; o <= 9; o++) {
    f.frame(2, 2);
    drawTextureOriented(f.r, 0, 0, 2, 2, t, &kWhite, o);
    rendererEndFrame(f.r);
    const uint32_t *w = want[o == 9 ? 0 : o - 1];  // out of range reads as 1
    EXPECT_EQ(f.at(0, 0), w[0]) << "orientation " << o;
    EXPECT_EQ(f.at(1, 0), w[1]) << "orientation " << o;
    EXPECT_EQ(f.at(0, 1), w[2]) << "orientation " << o;
    EXPECT_EQ(f.at(1, 1), w[3]) << "orientation " << o;
  }
  // Orientation 6 drawn larger with bilinear filtering: the corner pixels keep their texels.
  textureSetFilter(t, 1);
  f.frame(4, 4);
  drawTextureOriented(f.r, 0, 0, 4, 4, t, &kWhite, 6);
  rendererEndFrame(f.r);
  // The centre of a corner pixel lies a quarter texel outside the outermost texel centre, so
  // clamping leaves the texel unmixed.
  EXPECT_EQ(f.at(0, 0), C);
  EXPECT_EQ(f.at(3, 0), A);
  EXPECT_EQ(f.at(0, 3), D);
  EXPECT_EQ(f.at(3, 3), B);
  textureDestroy(t);
}

TEST(SoftRaster, TexturedQuadsThatDrawNothing) {
  SoftFixture f;
  const uint8_t px[4] = {255, 255, 255, 255};
  Texture *t = textureCreate(f.r, 1, 1, px, 0);
  Texture *empty = textureCreate(f.r, 1, 1, nullptr, 0);
  // Takes the pixels away while the slot stays assigned. The pointer is cleared so that nothing
  // later uses or frees the old block.
  free(f.r->backend->soft->slots[empty->slot].pixels);
  f.r->backend->soft->slots[empty->slot].pixels = nullptr;
  f.frame(8, 8);
  drawTexture(f.r, 0, 0, 8, 8, nullptr, &kWhite, 0, 0, 1, 1);  // slot 0
  drawTexture(f.r, 0, 0, 8, 8, empty, &kWhite, 0, 0, 1, 1);
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  // Width -4 puts the right edge at x = 2.
  addQuadUv(f.r, 6, 0, -4, 8, uv, 1, 1, 1, 1, t->slot);  // mirrored: right edge left of the left
  rendererEndFrame(f.r);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) ASSERT_EQ(f.at(x, y), 0xFF000000u) << x << "," << y;
  textureDestroy(t);
  textureDestroy(empty);
}

TEST(SoftRaster, BothWindingsFillTheSamePixelsAndSlivers) {
  const float cw[6] = {2, 1, 13, 4, 5, 12};
  const float ccw[6] = {2, 1, 5, 12, 13, 4};
  // At half alpha a pixel drawn twice would differ from one drawn once, so overlap between the
  // halves of a split triangle would show.
  const Color half{0.2f, 0.6f, 1.0f, 0.5f};
  std::vector<uint32_t> pics[2];
  for (int k = 0; k < 2; k++) {
    SoftFixture f;
    f.frame(16, 16);
    // Writes raw vertices; they become part of the frame only when shapeCount is raised by three
    // below.
    ShapeVertex *v = shapeReserveBlended(f.r, 3, 0);
    const float *p = k ? ccw : cw;
    for (int i = 0; i < 3; i++) {
      v[i].x = p[i * 2];
      v[i].y = p[i * 2 + 1];
      memcpy(v[i].colA, &half, 16);
    }
    f.r->shapeCount += 3;
    rendererEndFrame(f.r);
    for (int i = 0; i < 256; i++) pics[k].push_back(f.at(i % 16, i / 16));
  }
  EXPECT_EQ(pics[0], pics[1]);
  int filled = 0;
  for (uint32_t w : pics[0]) filled += w != 0xFF000000u;
  // Equal pictures could both be empty. The triangle covers an area of 56 pixels, so more than 30
  // must have changed.
  EXPECT_GT(filled, 30);

  SoftFixture f;
  f.frame(16, 16);
  ShapeVertex *v = shapeReserveBlended(f.r, 3, 0);
  // The points lie along the diagonal, so the triangle has no area to fill and every pixel keeps
  // the clear colour.
  const float sliver[6] = {0, 0, 16, 16, 8, 8.0000001f};  // area below 0.000001
  for (int i = 0; i < 3; i++) {
    v[i].x = sliver[i * 2];
    v[i].y = sliver[i * 2 + 1];
    memcpy(v[i].colA, &half, 16);
  }
  f.r->shapeCount += 3;
  rendererEndFrame(f.r);
  for (int i = 0; i < 256; i++) ASSERT_EQ(f.at(i % 16, i / 16), 0xFF000000u);
}

TEST(SoftRaster, BlendModes) {
  // Destination (40, 100, 200, 255); source (0.9, 0.3, 0.6) at alpha 0.4.
  const uint32_t want[7] = {0xFF745BB5u, 0xFF8483FFu, 0xFF2648A8u, 0xFF7577D5u,
                            0xFF2864C8u, 0xFF5C64C8u, 0xFF00458Bu};
  const Color clear{40 / 255.0f, 100 / 255.0f, 200 / 255.0f, 1};
  const Color src{0.9f, 0.3f, 0.6f, 0.4f};
  SoftFixture f;
  for (int mode = 0; mode < 7; mode++) {
    f.frame(4, 4, clear);
    rendererSetBlend(f.r, mode);
    drawRect(f.r, 0, 0, 4, 4, &src);
    rendererEndFrame(f.r);
    EXPECT_EQ(f.at(1, 1), want[mode]) << "mode " << mode;
  }
  // Additive with alpha 0 still writes (the destination plus zero); alpha over skips it.
  const Color none{1, 1, 1, 0};
  f.frame(4, 4, clear);
  rendererSetBlend(f.r, BLEND_ADD);
  drawRect(f.r, 0, 0, 4, 4, &none);
  rendererEndFrame(f.r);
  EXPECT_EQ(f.at(0, 0), 0xFF2864C8u);
  float out[4];
  const float dst[4] = {0.5f, 0.5f, 0.5f, 0.25f};
  // Calls the blend function directly because the frames above are opaque, where a change to the
  // destination alpha would not show.
  softBlend(BLEND_MULTIPLY, 1, 1, 1, 1, dst, out);
  EXPECT_EQ(out[3], 0.25f);  // the destination alpha is kept
}

TEST(SoftRaster, ClearWordAndOpaqueFastPathRounding) {
  // Channels are clamped to 0..1, scaled by 255 and rounded to nearest: 0.5 gives 127.5 and
  // becomes 0x80, 0.998 gives 254.49 and becomes 0xFE, 0.002 gives 0.51 and becomes 1.
  struct Case {
    float c[4];
    uint32_t want;
  } cases[] = {
      {{0, 0, 0, 0}, 0x00000000u},
      {{-1, 2, 0.5f, 1}, 0xFF00FF80u},
      {{1.0f / 255, 0.998f, 0.002f, 0.5f}, 0x8001FE01u},
  };
  for (const Case &c : cases) EXPECT_EQ(softClearWord(c.c), c.want);
  SoftFixture f;
  f.frame(4, 4);
  // The same clamping and rounding must hold for a fill: 1.5 becomes 0xFF, -0.25 becomes 0, and
  // alpha 2 counts as opaque.
  const Color over{1.5f, -0.25f, 0.5f, 2.0f};
  drawRect(f.r, 0, 0, 4, 4, &over);
  rendererEndFrame(f.r);
  EXPECT_EQ(f.at(2, 2), 0xFFFF0080u);
}

TEST(SoftRaster, WorkerCount) {
  struct Case {
    int processors, want;
  } cases[] = {{0, 8}, {1, 8}, {2, 2}, {12, 12}, {16, 16}, {17, 8}, {24, 8}};
  for (const Case &c : cases) EXPECT_EQ(rasterWorkerCount(c.processors), c.want) << c.processors;
  // The actual pool depends on the machine, so only its range can be checked.
  int n = rasterPoolWorkers();
  EXPECT_GE(n, 2);
  EXPECT_LE(n, 16);
}

namespace {
// A scene touching every path: fills, blends, soft shapes, gradients, grain, textures.
void drawScene(Renderer *r, Texture *t) {
  const Color bg{0.1f, 0.12f, 0.15f, 1};
  const Color a{0.9f, 0.5f, 0.2f, 0.7f}, b{0.2f, 0.8f, 0.4f, 1};
  // The background covers the whole 97 x 61 frame. 61 is prime, so the rows never divide evenly
  // among 2 to 16 workers.
  drawRect(r, 0, 0, 97, 61, &bg);
  drawRoundRect(r, 5, 5, 60, 30, 8, &a);
  drawCircle(r, 70, 30, 20, &b);
  drawLinearGradient(r, 10, 40, 80, 15, &a, &b, 10, 40, 90, 55);
  drawRadialGradient(r, 40, 30, 3, 25, &b, &a);
  drawGrain(r, 0, 0, 97, 61, 0.3f, 2, 7);
  rendererSetBlend(r, BLEND_SCREEN);
  drawStar(r, 50, 30, 5, 25, 10, &a);
  // The blend mode stays until it is changed, so it is put back before the remaining shapes.
  rendererSetBlend(r, BLEND_ALPHA);
  ShapeDesc d{};
  d.color = &a;
  d.kind = SHAPE_BOX;
  d.softness = 2;
  const float g[6] = {30, 20, 15, 8, 4, 0.3f};
  memcpy(d.g, g, sizeof(g));
  drawShape(r, &d);
  // Coordinates up to 1.5 leave the texture, so its repeat setting takes part in the picture.
  drawTexture(r, 20, 10, 50, 37, t, &a, 0, 0, 1.5f, 1.5f);
  drawTextureOriented(r, 60, 5, 30, 50, t, &kWhite, 7);
  rendererClipPush(r, 10, 10, 40, 40);
  drawLine(r, 0, 0, 97, 61, 3, &b);
  rendererClipPop(r);
}
}  // namespace

TEST(SoftRaster, EveryWorkerCountDrawsTheSamePicture) {
  std::vector<uint8_t> px(7 * 5 * 4);
  // A fixed pattern that varies in all four channels, alpha included, so the texture also
  // exercises blending.
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + 11);
  std::vector<uint32_t> reference;
  for (int workers = 1; workers <= 16; workers++) {
    SoftFixture f;
    Texture *t = textureCreate(f.r, 7, 5, px.data(), 1);
    textureSetRepeat(t, 1);
    // A pool of the wanted size has to be in place before rendererEndFrame draws the scene.
    f.r->backend->soft->pool = rasterPoolCreate(workers);
    f.frame(97, 61, Color{0, 0, 0, 1});
    drawScene(f.r, t);
    rendererEndFrame(f.r);
    // Copies the picture, because the fixture and its buffer end with this pass of the loop.
    std::vector<uint32_t> pic(f.r->backend->soft->target, f.r->backend->soft->target + 97 * 61);
    if (workers == 1)
      reference = pic;
    else
      EXPECT_EQ(pic, reference) << workers << " workers";
    textureDestroy(t);
  }
}

TEST(SoftRaster, FrameShorterThanThePool) {
  SoftFixture f;
  // Eight workers for three rows leaves some without a row of their own; the job must still finish
  // and cover every row.
  f.r->backend->soft->pool = rasterPoolCreate(8);
  for (int i = 0; i < 3; i++) {  // the pool serves consecutive jobs
    f.frame(5, 3, Color{0, 0, 1, 1});
    drawRect(f.r, 1, 0, 2, 3, &kRed);
    rendererEndFrame(f.r);
    for (int y = 0; y < 3; y++) {
      EXPECT_EQ(f.at(0, y), 0xFF0000FFu);
      EXPECT_EQ(f.at(1, y), 0xFFFF0000u);
      EXPECT_EQ(f.at(3, y), 0xFF0000FFu);
    }
  }
}

TEST(SoftRaster, MidFrameFlushKeepsEarlierDrawing) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(20, 10, Color{0, 0, 0, 1});
  drawRect(r, 0, 0, 5, 10, &kRed);
  // Draws what is recorded so far. The drawing that follows must land on top without another
  // clear.
  rendererFlush(r);
  drawRect(r, 10, 0, 5, 10, &kBlue);
  // A full textured stream flushes on its own in the middle of the frame.
  const uint8_t px[4] = {0, 255, 0, 255};
  Texture *t = textureCreate(r, 1, 1, px, 0);
  // One quad more than the 16384 that fit in the textured stream.
  for (int i = 0; i < 16385; i++) drawTexture(r, 16, 0, 2, 2, t, &kWhite, 0, 0, 1, 1);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(2, 5), 0xFFFF0000u);
  EXPECT_EQ(f.at(12, 5), 0xFF0000FFu);
  EXPECT_EQ(f.at(17, 1), 0xFF00FF00u);
  EXPECT_EQ(f.at(7, 5), 0xFF000000u);
  // The next frame starts from the clear colour again.
  f.frame(20, 10, Color{0, 0, 0, 1});
  // Nothing is drawn in this frame, so the red from the previous one would show if the clear were
  // missed.
  rendererEndFrame(r);
  EXPECT_EQ(f.at(2, 5), 0xFF000000u);
  textureDestroy(t);
}

TEST(SoftRaster, ScaledFramesDrawInDevicePixels) {
  SoftFixture f;
  f.frame(8, 8, Color{0, 0, 0, 1}, 2.0f);
  // Scale 2 turns 1..2 into 2..4 in device pixels, so pixels 1 and 4 keep the clear colour.
  drawRect(f.r, 1, 1, 1, 1, &kRed);  // device pixels 2..3
  rendererEndFrame(f.r);
  EXPECT_EQ(f.at(1, 1), 0xFF000000u);
  EXPECT_EQ(f.at(2, 2), 0xFFFF0000u);
  EXPECT_EQ(f.at(3, 3), 0xFFFF0000u);
  EXPECT_EQ(f.at(4, 4), 0xFF000000u);
}

namespace {
// The inputs of one frame. All of them except contentX affect the base layer or what lies beneath
// it; contentX moves only the content on top, so changing it must not cost a redraw of the base.
struct BaseScene {
  int w = 90, h = 70;
  float scale = 1.0f;
  Color clear{0.1f, 0.1f, 0.2f, 1};
  Color tint{1, 1, 1, 0.8f};
  float contentX = 5;
  int baseLayer = 0;
  int flushFirst = 0;
};

// A gradient and a textured quad as the base layer (marked when mark is 1), translucent content
// over it.
void drawBaseScene(Renderer *r, Texture *t, const BaseScene &sc, int mark) {
  rendererBeginFrame(r, sc.w, sc.h, sc.scale, &sc.clear);
  const Color glass{1, 1, 1, 0.3f};
  // Puts something on the target ahead of the base, so the base no longer starts from a plain
  // clear.
  if (sc.flushFirst) {
    drawRect(r, 0, 0, 4, 4, &glass);
    rendererFlush(r);
  }
  if (sc.baseLayer) drawLayerBegin(r, sc.baseLayer, 0, 0, (float)sc.w, (float)sc.h);
  const Color a{0.9f, 0.3f, 0.1f, 0.85f}, b{0.1f, 0.4f, 0.9f, 0.7f};  // the clear shows through
  drawLinearGradient(r, 0, 0, (float)sc.w, (float)sc.h, &a, &b, 0, 0, (float)sc.w, (float)sc.h);
  drawTexture(r, 10, 8, 40, 30, t, &sc.tint, 0, 0, 1, 1);
  if (sc.baseLayer) drawLayerEnd(r);
  // Everything recorded up to here is the base layer. The mark has to come before the content,
  // which may change from frame to frame.
  if (mark) rendererBaseLayerEnd(r);
  drawRect(r, sc.contentX, 20, 30, 25, &glass);
  drawTexture(r, sc.contentX + 3, 30, 12, 9, t, &kWhite, 0, 0, 1, 1);
  rendererEndFrame(r);
}
}  // namespace

// A kept base layer gives the words of a full draw, and is drawn again when anything it depends
// on changes: a layer is kept once it is the same on two frames in a row.
TEST(SoftRaster, KeptBaseLayerDrawsWhatAFullDrawDraws) {
  std::vector<uint8_t> px(6 * 4 * 4), other(px.size());
  for (size_t i = 0; i < px.size(); i++) {
    px[i] = (uint8_t)(i * 53 + 7);
    other[i] = (uint8_t)(i * 29 + 101);
  }
  // Both renderers get the same calls and texture changes, so every word has to match whether or
  // not the base was reused.
  SoftFixture kept, full;  // full: the same frames with no base layer marked
  Texture *tk = textureCreate(kept.r, 6, 4, px.data(), 1), *tf = textureCreate(full.r, 6, 4, px.data(), 1);
  BaseScene sc;
  // Each change follows a frame that reused the kept layer; a change that is undone finds it again.
  enum { SAME, MOVE, PIXELS, FILTER, REPLACE, TINT, CLEAR, WIDTH, SCALE, FLUSH, LAYER, UNDO };
  // One frame per step; reused is the expected rise of baseReuses. A change seen for a single
  // frame does not displace the kept layer, so UNDO finds it again. The second equal frame with a
  // flush or with the base in layer 1 does not displace it either, as the UNDO after them reuses
  // the original.
  const struct {
    int change;
    int reused;
    const char *name;
  } steps[] = {
      {SAME, 0, "first frame"},
      {SAME, 0, "same again: kept"},
      {SAME, 1, "reused"},
      {MOVE, 1, "content moved"},
      {TINT, 0, "base tint"},
      {UNDO, 1, "tint undone"},
      {CLEAR, 0, "clear colour"},
      {UNDO, 1, "clear undone"},
      {WIDTH, 0, "wider frame"},
      {UNDO, 1, "width undone"},
      {SCALE, 0, "scale"},
      {UNDO, 1, "scale undone"},
      {FLUSH, 0, "flush before the base"},
      {SAME, 0, "flush again"},
      {LAYER, 0, "base in layer 1"},
      {SAME, 0, "layer 1 again"},
      {UNDO, 1, "as before the flush"},
      {PIXELS, 0, "texture updated"},
      {SAME, 0, "kept"},
      {SAME, 1, "reused"},
      {FILTER, 0, "texture filter"},
      {SAME, 0, "kept"},
      {SAME, 1, "reused"},
      {REPLACE, 0, "texture replaced in its slot"},
  };
  const BaseScene plain;
  for (const auto &st : steps) {
    switch (st.change) {
      case MOVE: sc.contentX += 7; break;
      case PIXELS:
        textureUpdate(tk, 1, 1, 2, 2, other.data(), 0);
        textureUpdate(tf, 1, 1, 2, 2, other.data(), 0);
        break;
      case FILTER:
        textureSetFilter(tk, TEX_NEAREST);
        textureSetFilter(tf, TEX_NEAREST);
        break;
      case REPLACE: {
        const int slot = textureSlot(tk);
        textureDestroy(tk);
        textureDestroy(tf);
        tk = textureCreate(kept.r, 6, 4, other.data(), 0);
        tf = textureCreate(full.r, 6, 4, other.data(), 0);
        // With the slot number unchanged, a check of the slot alone would wrongly reuse the old
        // base.
        ASSERT_EQ(textureSlot(tk), slot);  // the slot comes back: only its content differs
        break;
      }
      case TINT: sc.tint.a = 0.55f; break;
      case CLEAR: sc.clear.g = 0.5f; break;
      case WIDTH: sc.w += 7; break;
      case SCALE: sc.scale = 1.5f; break;
      case FLUSH: sc.flushFirst = 1; break;
      case LAYER:
        sc.flushFirst = 0;
        sc.baseLayer = 1;
        break;
      case UNDO: {
        // The content position survives the reset: only the base has to return to its earlier
        // state for a reuse.
        const float x = sc.contentX;
        sc = plain;
        sc.contentX = x;
        break;
      }
    }
    SoftRaster *s = kept.r->backend->soft;
    // The counter runs over the renderer's whole life, so each step looks at its increase.
    const int before = s->baseReuses;
    drawBaseScene(kept.r, tk, sc, 1);
    drawBaseScene(full.r, tf, sc, 0);
    EXPECT_EQ(s->baseReuses - before, st.reused) << st.name;
    const SoftRaster *ref = full.r->backend->soft;
    // The loop below indexes both buffers by one size, so a mismatch has to stop the test here.
    ASSERT_EQ(s->width * s->height, ref->width * ref->height) << st.name;
    int differ = 0, first = -1;
    for (int i = 0; i < s->width * s->height; i++)
      if (s->target[i] != ref->target[i]) {
        if (first < 0) first = i;
        differ++;
      }
    EXPECT_EQ(differ, 0) << st.name << ", first at " << first % s->width << "," << first / s->width;
  }
  EXPECT_EQ(full.r->backend->soft->baseReuses, 0);
  textureDestroy(tk);
  textureDestroy(tf);
}

namespace {
// Atomic because the hook writes them on worker threads while the test reads them.
std::atomic<int> g_stalls{0}, g_woke{0};
// Only the first caller sees 0 and sleeps for 400 ms; later callers return at once. g_woke is set
// after the sleep, so while it is 0 the worker is still stopped.
void stallOnce(int) {
  if (g_stalls.fetch_add(1) == 0) {
    Sleep(400);
    g_woke.store(1);
  }
}
}  // namespace

// A worker the system stops while it holds a chunk to draw or a slice to bin holds up nothing:
// the posting thread draws the chunk or bins the slice again, and the next frame goes on while the
// worker is still stopped. The stopped worker's rows and bins are dropped, and what the job reads
// (a texture slot here) changes only once it is done.
TEST(SoftRaster, StoppedWorkerHoldsUpNothing) {
  std::vector<uint8_t> px(7 * 5 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 37 + 11);
  const Color over{0.3f, 0.6f, 0.9f, 0.5f};
  const struct {
    int workers;
    int slice;  // the worker stops holding a slice to bin, else a chunk to draw
  } kCases[] = {{1, 0}, {3, 0}, {15, 0}, {1, 1}, {3, 1}, {15, 1}};
  for (const auto &c : kCases) {
    const int workers = c.workers;
    SCOPED_TRACE(c.slice ? "slice" : "chunk");
    // ref draws the same two frames with no hook installed and supplies the expected pictures.
    SoftFixture ref, f;
    Texture *tr = textureCreate(ref.r, 7, 5, px.data(), 1), *t = textureCreate(f.r, 7, 5, px.data(), 1);
    ref.r->backend->soft->pool = rasterPoolCreate(workers);
    f.r->backend->soft->pool = rasterPoolCreate(workers);
    const SoftRaster *a = ref.r->backend->soft, *b = f.r->backend->soft;
    ref.frame(97, 61, Color{0, 0, 0, 1});
    drawScene(ref.r, tr);
    rendererEndFrame(ref.r);
    // Copied now, because the second reference frame replaces the target.
    std::vector<uint32_t> first(a->target, a->target + 97 * 61);
    ref.frame(97, 61, Color{0, 0, 0, 1});
    drawScene(ref.r, tr);
    drawRect(ref.r, 20, 10, 30, 40, &over);
    rendererEndFrame(ref.r);
    // Reset before the hook goes in, so that each case stops one worker of its own.
    g_stalls = 0;
    g_woke = 0;
    (c.slice ? rasterSliceHook : rasterChunkHook) = stallOnce;
    double took = 0;
    // The posting thread may finish a frame before any worker takes a piece, so the frame is
    // repeated, at most 50 times. took keeps the time of the last one, in which the worker
    // stopped.
    for (int tries = 0; tries < 50 && g_stalls.load() == 0; tries++) {  // until a worker takes one
      f.frame(97, 61, Color{0, 0, 0, 1});
      drawScene(f.r, t);
      const uint64_t t0 = timeNowNs();
      rendererEndFrame(f.r);
      took = (double)(timeNowNs() - t0) / 1e9;
    }
    // With the hooks gone the next frame runs normally except for the worker still asleep.
    rasterChunkHook = nullptr;
    rasterSliceHook = nullptr;
    ASSERT_GE(g_stalls.load(), 1) << workers;
    // The frame ended during the sleep, so it cannot have waited for the worker.
    EXPECT_EQ(g_woke.load(), 0) << workers;
    // The limit is half of the 400 ms stop, which leaves room for slow drawing but not for a wait.
    EXPECT_LT(took, 0.2) << workers << " workers: the frame waited for the stopped one";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), b->target)) << workers;
    f.frame(97, 61, Color{0, 0, 0, 1});
    drawScene(f.r, t);
    // The extra rectangle makes this frame differ from the one the worker stopped in, so rows it
    // delivers late would show as a mismatch.
    drawRect(f.r, 20, 10, 30, 40, &over);
    const uint64_t t0 = timeNowNs();
    rendererEndFrame(f.r);
    const double next = (double)(timeNowNs() - t0) / 1e9;
    EXPECT_EQ(g_woke.load(), 0) << workers;
    EXPECT_LT(next, 0.2) << workers << " workers: the next frame waited for the stopped one";
    EXPECT_TRUE(std::equal(a->target, a->target + 97 * 61, b->target)) << workers;
    textureDestroy(t);  // waits for the stopped worker, which read the slot
    EXPECT_EQ(g_woke.load(), 1) << workers;
    // Compared a second time because the worker has now woken and could have written its old rows.
    EXPECT_TRUE(std::equal(a->target, a->target + 97 * 61, b->target)) << workers << ": late rows came in";
    textureDestroy(tr);
  }
}
