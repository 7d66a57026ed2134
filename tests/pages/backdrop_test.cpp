// The backdrop mark: raster on a worker, a failed size not tried again, the size clamped to the
// renderer's largest texture (a large scale never rasterises every frame), and the mark's place.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pages/backdrop.h"
#include "gpu/texture.h"
#include "log_capture.h"
#include "page_fixture.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {
// Frames until the worker has finished and its result was taken.
void settle(UiHarness &h, BackdropState *b, const std::string &folder) {
  for (int i = 0; i < 400; i++) {
    h.frame([&](Context *ctx) { backdropMarkDraw(ctx, b, folder.c_str()); });
    if (!b->running && (b->texture || b->failed == b->wanted)) return;
    Sleep(5);
  }
}
}  // namespace

TEST(Backdrop, TheMarkIsRasterisedOnceAtTheScaleAndDrawnInTheCorner) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "backdrop"));
  BackdropState b;
  memset(&b, 0, sizeof b);
  ASSERT_TRUE(backdropInit(&b));
  settle(h, &b, binDir());
  ASSERT_NE(b.texture, nullptr);
  EXPECT_EQ(b.textureSize, 1024);
  EXPECT_EQ(b.texture->width, 1024);  // the longer side
  Texture *made = b.texture;
  h.frame([&](Context *ctx) { backdropMarkDraw(ctx, &b, binDir().c_str()); });
  EXPECT_EQ(b.texture, made) << "kept while the scale stays";
  EXPECT_FALSE(b.running);
  backdropFree(&b);
}

TEST(Backdrop, AMissingFileWarnsOnceForItsSize) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "backdrop"));
  BackdropState b;
  memset(&b, 0, sizeof b);
  ASSERT_TRUE(backdropInit(&b));
  std::string nowhere = testMakeDir("nowhere") + "/bin";
  TestLogCapture log;
  settle(h, &b, nowhere);
  for (int i = 0; i < 5; i++) h.frame([&](Context *ctx) { backdropMarkDraw(ctx, &b, nowhere.c_str()); });
  EXPECT_EQ(b.texture, nullptr);
  EXPECT_FALSE(b.running) << "no new worker for a size that failed";
  std::string text = log.text();
  size_t first = text.find("images: the backdrop mark could not be rasterized");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("images: the backdrop mark could not be rasterized", first + 1), std::string::npos);
  backdropFree(&b);
}

TEST(Backdrop, TheSizeStaysWithinTheLargestTexture) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "backdrop"));
  int limit = rendererMaxTextureSize(contextRenderer(h.ctx));
  ASSERT_GT(limit, 0);
  float scale = (float)(limit / 1024 + 2);  // scale x 1024 above the limit
  contextSetScale(h.ctx, scale);
  h.tick();
  BackdropState b;
  memset(&b, 0, sizeof b);
  ASSERT_TRUE(backdropInit(&b));
  settle(h, &b, binDir());
  int want = (int)(contextScale(h.ctx) * 1024 + 0.5f);
  EXPECT_EQ(b.wanted, want < limit ? want : limit);
  // Made, or refused once and remembered: either way no raster runs again.
  EXPECT_TRUE(b.texture != nullptr || b.failed == b.wanted);
  int workers = 0;
  for (int i = 0; i < 5; i++) {
    h.frame([&](Context *ctx) { backdropMarkDraw(ctx, &b, binDir().c_str()); });
    workers += b.running;
  }
  EXPECT_EQ(workers, 0) << "no raster in every frame";
  backdropFree(&b);
}

TEST(Backdrop, MarkRectangleWideAndFlat) {
  float x, y, w, hh;
  backdropMarkRect(1000, 2000, &x, &y, &w, &hh);
  EXPECT_FLOAT_EQ(w, 394.4f);
  EXPECT_NEAR(hh, 394.4f * 3245 / 3826, 1e-3);
  EXPECT_FLOAT_EQ(x + w, 1000);
  EXPECT_FLOAT_EQ(y + hh, 2000);
  backdropMarkRect(4000, 300, &x, &y, &w, &hh);
  EXPECT_FLOAT_EQ(hh, 300);
  EXPECT_NEAR(w, 300.0f * 3826 / 3245, 1e-3);
  EXPECT_FLOAT_EQ(x + w, 4000);
}
