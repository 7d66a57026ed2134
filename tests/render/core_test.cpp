/*
 * Checks how the renderer records draw calls before anything is rasterised: shapes go into one
 * vertex stream, textured quads into another, and spans group consecutive vertices that share one
 * draw state. Most tests start a frame through the fixture, record a few primitives and read the
 * counters straight from Renderer; pixels are read only after rendererEndFrame. Values that live
 * outside a renderer, such as rendererGeneration and the live renderer count, are compared with a
 * snapshot from the same test, so earlier tests cannot disturb them.
 */
#include <gtest/gtest.h>

#include "render_fixture.h"

namespace {
const Color kRed{1.0f, 0.0f, 0.0f, 1.0f};
const Color kBlue{0.0f, 0.0f, 1.0f, 1.0f};
// Four u,v pairs in the order top left, top right, bottom right, bottom left.
const float kUv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
}  // namespace

TEST(RendererCore, SpansMergeOnlyWhenKindSlotBlendLayerAndClipMatch) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  drawRect(r, 0, 0, 10, 10, &kRed);
  drawRect(r, 10, 0, 10, 10, &kBlue);
  // Colour is stored per vertex, so red and blue share a span: two rectangles of six vertices make
  // 12.
  EXPECT_EQ(r->spanCount, 1);
  EXPECT_EQ(r->spans[0].vertexCount, 12);
  rendererSetBlend(r, BLEND_ADD);
  drawRect(r, 0, 0, 1, 1, &kRed);  // blend changed
  rendererSetBlend(r, BLEND_ALPHA);
  drawRect(r, 0, 0, 1, 1, &kRed);
  // Returning to alpha opens a third span. Only the last span can grow; the first one matches
  // again but is no longer at the end.
  EXPECT_EQ(r->spanCount, 3);
  addQuadUv(r, 0, 0, 4, 4, kUv, 1, 1, 1, 1, 3);
  addQuadUv(r, 4, 0, 4, 4, kUv, 1, 1, 1, 1, 3);
  EXPECT_EQ(r->spanCount, 4);
  // A textured quad takes four vertices, unlike the six of a rectangle.
  EXPECT_EQ(r->spans[3].vertexCount, 8);
  addQuadUv(r, 8, 0, 4, 4, kUv, 1, 1, 1, 1, 4);  // slot changed
  EXPECT_EQ(r->spanCount, 5);
  // Each quad uses six indices, so the two quads before this one occupy indices 0 to 11.
  EXPECT_EQ(r->spans[4].firstIndex, 12);
  rendererClipPush(r, 0, 0, 50, 50);
  drawRect(r, 0, 0, 1, 1, &kRed);
  rendererClipPop(r);
  drawRect(r, 0, 0, 1, 1, &kRed);  // full frame again, but the last span holds the pushed clip
  EXPECT_EQ(r->spanCount, 7);
  EXPECT_EQ(r->spans[5].clipW, 50.0f);
  EXPECT_EQ(r->spans[6].clipW, 100.0f);
  // Primitives are counted per call and not per span: six rectangles and three quads.
  EXPECT_EQ(r->primitiveCount, 9);
}

TEST(RendererCore, SpanListDoublesPastItsInitialCapacity) {
  SoftFixture f;
  f.frame(64, 64);
  for (int i = 0; i < 300; i++) {
    // Alternating modes 0 and 1 keeps neighbours from merging, so 300 rectangles need 300 spans.
    rendererSetBlend(f.r, i % 2);
    drawRect(f.r, 0, 0, 1, 1, &kRed);
  }
  EXPECT_EQ(f.r->spanCount, 300);
  EXPECT_EQ(f.r->spanCapacity, 512);
}

TEST(RendererCore, TexturedStreamFlushesAtThe16385thQuad) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(64, 64);
  uint64_t gen = rendererGeneration;
  // 16384 quads of four vertices fill the stream to exactly 65536, which must not flush yet.
  for (int i = 0; i < 16384; i++) addQuadUv(r, 0, 0, 1, 1, kUv, 1, 1, 1, 1, 1);
  EXPECT_EQ(rendererGeneration, gen);
  EXPECT_EQ(r->texturedCount, 65536);
  addQuadUv(r, 0, 0, 1, 1, kUv, 1, 1, 1, 1, 1);
  EXPECT_EQ(rendererGeneration, gen + 1);  // one mid-frame flush
  EXPECT_EQ(r->texturedCount, 4);
  // The flush also empties the span list, so the quad that caused it starts again at vertex 0.
  ASSERT_EQ(r->spanCount, 1);
  EXPECT_EQ(r->spans[0].firstVertex, 0);
  EXPECT_EQ(r->spans[0].vertexCount, 4);
}

TEST(RendererCore, ShapeStreamFlushPoints) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(64, 64);
  // One reservation attempt: granted means a non-null pointer, flushed means rendererGeneration
  // moved. A request larger than a whole stream has to be refused before any flush, since flushing
  // could not make it fit.
  struct Case {
    int before;  // vertices already in the stream
    int count;
    bool granted;
    bool flushed;
  } cases[] = {
      {0, 98304, true, false},   // fits an empty stream exactly
      {6, 98304, true, true},    // flushes first
      {6, 98298, true, false},   // exactly fills
      {0, 98305, false, false},  // too large for any stream
      {6, 98305, false, false},
      {6, 2147483647, false, false},  // shapeCount + count would overflow
      {98298, 2147483643, false, false},
  };
  for (const Case &c : cases) {
    // A new frame empties the stream for each case. The fill below adds six vertices per
    // rectangle, so before has to be a multiple of six; 98298 takes 16383 rectangles.
    f.frame(64, 64);
    for (int i = 0; i < c.before / 6; i++) drawRect(r, 0, 0, 1, 1, &kRed);
    uint64_t gen = rendererGeneration;
    StderrCapture err;
    // Reserving does not advance shapeCount. The caller adds the count once it has the pointer, as
    // the end of this loop does.
    ShapeVertex *v = shapeReserveBlended(r, c.count, 0);
    std::string text = err.text();
    EXPECT_EQ(v != nullptr, c.granted) << c.before << " + " << c.count;
    EXPECT_EQ(rendererGeneration != gen, c.flushed) << c.before << " + " << c.count;
    if (!c.granted)
      EXPECT_NE(text.find("NELVO BOUNDS: shape vertex buffer too small for primitive (index=" +
                          std::to_string(c.count) + " count=98304 src/gpu/renderer:"),
                std::string::npos)
          << text;
    else
      EXPECT_EQ(text, "");
    if (v) r->shapeCount += c.count;
  }
  // A rectangle flushes once six more vertices would not fit.
  f.frame(64, 64);
  // Leaves room for exactly one rectangle: 98298 + 6 = 98304. The next rectangle flushes and is
  // then alone in the stream.
  ASSERT_NE(shapeReserveBlended(r, 98298, 0), nullptr);
  r->shapeCount += 98298;
  uint64_t gen = rendererGeneration;
  drawRect(r, 0, 0, 1, 1, &kRed);
  EXPECT_EQ(rendererGeneration, gen);
  EXPECT_EQ(r->shapeCount, 98304);
  drawRect(r, 0, 0, 1, 1, &kRed);
  EXPECT_EQ(rendererGeneration, gen + 1);
  EXPECT_EQ(r->shapeCount, 6);
}

TEST(RendererCore, SeventeenNestedClipsLogOnceAndUnwind) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(200, 100);
  LogCapture log;
  // Sixteen clips are stored; the seventeenth is only counted in clipOverflow, so the clip stays
  // that of the sixteenth push, with x = 15.
  for (int i = 0; i < 17; i++) rendererClipPush(r, (float)i, (float)i, 150, 80);
  EXPECT_EQ(r->clipDepth, 16);
  EXPECT_EQ(r->clipOverflow, 1);
  EXPECT_EQ(r->clip.x, 15.0f);
  // Pops must match pushes one for one, the overflowed push included, or the full frame would not
  // come back.
  for (int i = 0; i < 17; i++) rendererClipPop(r);
  EXPECT_EQ(r->clipDepth, 0);
  EXPECT_EQ(r->clip.w, 200.0f);
  EXPECT_EQ(r->clip.h, 100.0f);
  EXPECT_EQ(r->emptyClip, 0);
  std::string text = log.text();
  EXPECT_EQ(LogCapture::count(text, "renderer: clip stack deeper than 16"), 1) << text;
}

TEST(RendererCore, ClipIntersectionAndEmptyClipSkipsDrawing) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  rendererClipPush(r, 10, 10, 50, 50);
  rendererClipPush(r, 40, 40, 50, 50);
  // 10..60 cut by 40..90 leaves 40..60, hence x 40 and width 20.
  EXPECT_EQ(r->clip.x, 40.0f);
  EXPECT_EQ(r->clip.w, 20.0f);
  rendererClipPush(r, 70, 70, 5, 5);  // disjoint
  EXPECT_EQ(r->emptyClip, 1);
  drawRect(r, 0, 0, 10, 10, &kRed);
  EXPECT_EQ(r->shapeCount, 0);
  rendererClipPop(r);
  // This rectangle lies outside the 40..60 clip and is still recorded. Recording skips primitives
  // for an empty clip only.
  drawRect(r, 0, 0, 10, 10, &kRed);
  EXPECT_EQ(r->shapeCount, 6);
}

TEST(RendererCore, LayerScopeClipIsCutByTheFullFrameOnly) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  rendererClipPush(r, 0, 0, 20, 20);  // page clip
  // The scope rectangle 50..80 does not touch the page clip 0..20. Intersecting the two would
  // leave nothing, so the scope replaces the page clip until drawLayerEnd.
  drawLayerBegin(r, 2, 50, 50, 30, 30);
  EXPECT_EQ(r->layer, 2);
  EXPECT_EQ(r->clip.x, 50.0f);
  EXPECT_EQ(r->clip.w, 30.0f);
  rendererClipPush(r, 60, 60, 100, 100);  // nested inside the scope: cut by the scope rectangle
  // 60..160 cut by the scope's 50..80 leaves 60..80.
  EXPECT_EQ(r->clip.w, 20.0f);
  rendererClipPop(r);
  drawRect(r, 55, 55, 5, 5, &kRed);
  drawLayerEnd(r);
  EXPECT_EQ(r->layer, 0);
  EXPECT_EQ(r->clip.w, 20.0f);  // the page clip again
  drawLayerBegin(r, 9, 0, 0, 10, 10);  // out of range: layer 0
  EXPECT_EQ(r->layer, 0);
  drawLayerEnd(r);
  rendererEndFrame(r);
  EXPECT_EQ(f.at(57, 57), 0xFFFF0000u);
}

TEST(RendererCore, LayerSortIsStableByLayer) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(100, 100);
  // Neighbouring layers differ, so each rectangle gets its own span, starting at vertex 0, 6, 12
  // and 18. The two layer 0 spans, 6 and 18, must come out first and in that order.
  const int layers[4] = {2, 0, 1, 0};
  for (int i = 0; i < 4; i++) {
    drawLayerBegin(r, layers[i], 0, 0, 100, 100);
    drawRect(r, (float)i, 0, 1, 1, &kRed);
    drawLayerEnd(r);
  }
  ASSERT_EQ(r->spanCount, 4);
  rendererSortSpans(r);
  const int wantLayer[4] = {0, 0, 1, 2};
  const int wantFirst[4] = {6, 18, 12, 0};  // recorded order kept within a layer
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(r->spans[i].layer, wantLayer[i]) << i;
    EXPECT_EQ(r->spans[i].firstVertex, wantFirst[i]) << i;
  }
}

TEST(RendererCore, LayersDrawInOrderOnScreen) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(8, 8);
  drawLayerBegin(r, 1, 0, 0, 8, 8);
  drawRect(r, 0, 0, 8, 8, &kBlue);
  drawLayerEnd(r);
  drawRect(r, 0, 0, 8, 8, &kRed);  // layer 0: drawn first, so blue covers it
  rendererEndFrame(r);
  EXPECT_EQ(f.at(3, 3), 0xFF0000FFu);
}

TEST(RendererCore, BlendModesOutOfRangeReadAsAlphaOver) {
  SoftFixture f;
  Renderer *r = f.r;
  f.frame(4, 4);
  // The call returns the previous mode, so storing 6 returns 0 and the next call returns 6. Modes
  // 0 to 6 are accepted.
  EXPECT_EQ(rendererSetBlend(r, 6), 0);
  EXPECT_EQ(rendererSetBlend(r, 9), 6);
  EXPECT_EQ(r->blend, 0);
  EXPECT_EQ(rendererSetBlend(r, -1), 0);
  EXPECT_EQ(r->blend, 0);
}

TEST(RendererCore, FrameBeginState) {
  SoftFixture f;
  Renderer *r = f.r;
  // A scale of zero or close to it is replaced by 1, which keeps the division of the frame size by
  // the scale usable.
  for (float scale : {0.0f, 0.005f}) {
    f.frame(200, 100, Color{0, 0, 0, 1}, scale);
    EXPECT_EQ(r->scale, 1.0f);
    EXPECT_EQ(r->fullFrame.w, 200.0f);
  }
  f.frame(200, 100, Color{0, 0, 0, 1}, 2.0f);
  EXPECT_EQ(r->fullFrame.w, 100.0f);
  EXPECT_EQ(r->fullFrame.h, 50.0f);
  // The matrix maps x 0..100 to -1..1 and y 0..50 to 1..-1, so y grows downwards. Elements 12 and
  // 13 hold the translation.
  EXPECT_FLOAT_EQ(r->projection[0], 2.0f / 100.0f);
  EXPECT_FLOAT_EQ(r->projection[5], -2.0f / 50.0f);
  EXPECT_EQ(r->projection[12], -1.0f);
  EXPECT_EQ(r->projection[13], 1.0f);
  drawRect(r, 0, 0, 0, 10, &kRed);
  drawRect(r, 0, 0, 10, -1, &kRed);
  EXPECT_EQ(r->shapeCount, 0);
  drawRectEx(r, 0, 0, 0, -1, &kRed, nullptr, 0);  // records a degenerate rectangle
  EXPECT_EQ(r->shapeCount, 6);
  // While suppressed, draw calls leave both streams as they are.
  rendererSetSuppressed(r, 1);
  drawRect(r, 0, 0, 10, 10, &kRed);
  addQuadUv(r, 0, 0, 1, 1, kUv, 1, 1, 1, 1, 1);
  EXPECT_EQ(r->shapeCount, 6);
  EXPECT_EQ(r->texturedCount, 0);
  rendererSetSuppressed(r, 0);
  drawRectOutline(r, 0, 0, 10, 10, &kRed);
  // An outline costs 24 vertices, as many as four rectangles.
  EXPECT_EQ(r->shapeCount, 6 + 24);
}

TEST(RendererCore, UnchangedSoftwareFrameIsDroppedUntilContentChanges) {
  SoftFixture f;
  Renderer *r = f.r;
  auto draw = [&]() {
    f.frame(32, 32);
    drawRect(r, 1, 1, 10, 10, &kRed);
    rendererEndFrame(r);
  };
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);  // not yet shown: never dropped
  r->backend->soft->shown = 1;            // as after a presentation
  ASSERT_EQ(rendererIsSoftware(r), 1);
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);  // the first hashed frame
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 1);
  // Dropping a frame also discards what it recorded.
  EXPECT_EQ(r->shapeCount, 0);
  EXPECT_EQ(r->spanCount, 0);
  // The drawing never uses this texture. Creating, updating or destroying one is enough to keep
  // the next frame from being dropped.
  Texture *t = textureCreate(r, 2, 2, nullptr, 1);
  ASSERT_NE(t, nullptr);
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);  // a texture changed between the frames
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 1);
  uint8_t px[4] = {1, 2, 3, 4};
  textureUpdate(t, 0, 0, 1, 1, px, 0);
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);
  // The previous frame has the same content, so without this call the next one would be dropped.
  rendererInvalidateFrame(r);
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);
  textureDestroy(t);
  draw();
  EXPECT_EQ(rendererFrameDropped(r), 0);
  f.frame(32, 32);
  drawRect(r, 1, 1, 10, 11, &kRed);  // different content
  rendererEndFrame(r);
  EXPECT_EQ(rendererFrameDropped(r), 0);
}

TEST(RendererCore, DamageListMergesOverlapsAndCollapsesWhenFull) {
  SoftFixture f;
  Renderer *r = f.r;
  rendererDamageAdd(r, 0, 0, 10, 10);
  rendererDamageAdd(r, 5, 5, 10, 10);  // overlaps: merged
  EXPECT_EQ(r->damageCount, 1);
  // The union of 0..10 and 5..15 is 0..15.
  EXPECT_EQ(r->damage[0].w, 15.0f);
  rendererDamageAdd(r, 15, 0, 5, 5);  // touches the edge only: appended
  EXPECT_EQ(r->damageCount, 2);
  EXPECT_EQ(rendererDamageTest(r, 14, 14, 1, 1), 1);
  EXPECT_EQ(rendererDamageTest(r, 15, 15, 1, 1), 0);
  // Adds 14 separate rectangles to the two present, which fills the list of 16. One more collapses
  // everything into a single bounding rectangle, 0..5001 wide.
  for (int i = 2; i < 16; i++) rendererDamageAdd(r, 100.0f * i, 100, 1, 1);
  EXPECT_EQ(r->damageCount, 16);
  rendererDamageAdd(r, 5000, 5000, 1, 1);
  EXPECT_EQ(r->damageCount, 1);
  EXPECT_EQ(r->damage[0].x, 0.0f);
  EXPECT_EQ(r->damage[0].w, 5001.0f);
}

TEST(RendererCore, LiveRendererCountFollowsBackends) {
  int before = gpuLiveRendererCount();
  Renderer *a = rendererCreateSoftware();
  Renderer *b = rendererAlloc();
  // Only the software renderer counts; the one from rendererAlloc has no backend.
  EXPECT_EQ(gpuLiveRendererCount(), before + 1);
  EXPECT_EQ(rendererIsSoftware(nullptr), 0);
  EXPECT_EQ(rendererDrawCount(nullptr), -1);
  EXPECT_EQ(rendererMeshSupported(a), 0);
  // A Vulkan renderer counts while it lives; a failed start leaves nothing behind.
  Renderer *v = rendererCreateVulkan();
  // v may be null where Vulkan cannot start, and rendererDestroy accepts that.
  EXPECT_EQ(gpuLiveRendererCount(), before + 1 + (v ? 1 : 0));
  rendererDestroy(v);
  EXPECT_EQ(gpuLiveRendererCount(), before + 1);
  rendererDestroy(a);
  rendererDestroy(b);
  rendererDestroy(nullptr);
  EXPECT_EQ(gpuLiveRendererCount(), before);
}
