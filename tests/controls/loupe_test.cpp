#include <gtest/gtest.h>

#include <vector>

#include "controls/loupe.h"
#include "gpu/texture.h"
#include "ui_harness.h"

namespace {

// A 100 x 100 source whose pixel (x, y) is (x, y, 200) in red, green and blue.
struct Source {
  int calls = 0, lastX = 0, lastY = 0, stride = 0;
  std::vector<unsigned char> px;
  static int fetch(void *user, int x, int y, int n, LoupeFetchResult *out) {
    Source *s = (Source *)user;
    s->calls++;
    s->lastX = x;
    s->lastY = y;
    s->px.assign((size_t)n * n * 4, 255);
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        unsigned char *p = &s->px[((size_t)j * n + i) * 4];
        p[0] = (unsigned char)(x + i);
        p[1] = (unsigned char)(y + j);
        p[2] = 200;
      }
    out->pixels = s->px.data();
    out->stride = s->stride;
    out->orientation = 1;
    return 1;
  }
};

}  // namespace

TEST(Loupe, PatchSizeOriginsFetchesAndPlacement) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "loupe"));
  h.flat(true);
  LoupeState st = {};
  Source src;
  LoupeConfig cfg = {120, 8, 1};
  LoupeView view = {50, 50, 20, 0, 400, 400, 10, 10, 100, 100, 1};
  auto draw = [&](Context *ctx) { loupeDraw(ctx, &st, &cfg, &view, Source::fetch, nullptr, &src); };
  ASSERT_TRUE(h.frame(draw));
  ASSERT_NE(st.patch, nullptr);
  EXPECT_EQ(st.size, 15);  // b = 8, n = 15
  EXPECT_EQ(st.patch->width, 15);
  EXPECT_EQ(src.calls, 1);
  EXPECT_EQ(src.lastX, 3);
  EXPECT_EQ(src.lastY, 3);
  // Source pixel (3 + 2, 3 + 1) is drawn as an 8 x 8 block at (62 + 16, 62 + 8).
  EXPECT_EQ(h.pixel(62 + 16 + 3, 62 + 8 + 3), (uint32_t)((5 << 16) | (4 << 8) | 200)) << std::hex << h.pixel(81, 73);
  ASSERT_TRUE(h.frame(draw));
  EXPECT_EQ(src.calls, 1) << "the same source pixel fetches nothing";
  h.savePng("loupe.png");
  view.sourceX = 0;
  view.sourceY = 0;
  ASSERT_TRUE(h.frame(draw));
  EXPECT_EQ(src.lastX, 0) << "clamped to the image";
  view.imageWidth = view.imageHeight = 0;
  ASSERT_TRUE(h.frame(draw));
  EXPECT_EQ(src.lastX, -7) << "unknown image size: a negative origin";
  // A caller stride shorter than a row is refused, and asked again next frame.
  src.stride = 15 * 4 - 4;
  view.sourceX = 40;
  int before = src.calls;
  ASSERT_TRUE(h.frame(draw));
  ASSERT_TRUE(h.frame(draw));
  EXPECT_EQ(src.calls, before + 2);
  src.stride = 0;
  // Magnification 2 at a view already at scale 2: nothing is drawn or fetched.
  LoupeConfig two = {120, 2, 0};
  LoupeView big = view;
  big.viewScale = 2;
  before = src.calls;
  ASSERT_TRUE(h.frame([&](Context *ctx) { loupeDraw(ctx, &st, &two, &big, Source::fetch, nullptr, &src); }));
  EXPECT_EQ(src.calls, before);
  // A loupe of 10 with magnification 8 is raised to 3 source pixels.
  LoupeConfig tiny = {10, 8, 0};
  ASSERT_TRUE(h.frame([&](Context *ctx) { loupeDraw(ctx, &st, &tiny, &view, Source::fetch, nullptr, &src); }));
  EXPECT_EQ(st.size, 3);
  loupeRelease(&st);
  EXPECT_EQ(st.patch, nullptr);
  loupeRelease(nullptr);
  h.close();
}
