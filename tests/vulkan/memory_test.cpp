// Retirement, the texture image pool, frame arenas and descriptor stamps.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "vk_fixture.h"

static int slotFree(const GpuBackend *b, int slot) {
  for (int i = 0; i < b->freeCount; i++)
    if (b->freeSlots[i] == slot) return 1;
  return 0;
}

static void endFrame(Renderer *r) {
  rendererEndFrame(r);
  vkSwapPresent(r);  // no swapchain: ended and submitted all the same
}

TEST(VulkanMemory, RetiredSlotReturnsThreeSubmissionsLater) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  GpuBackend *b = v.r->backend;
  uint32_t px[16] = {};
  v.frame(32, 32);
  Texture *t = textureCreate(v.r, 4, 4, px, 1);
  ASSERT_NE(t, nullptr);
  int slot = t->slot;
  const Color white{1, 1, 1, 1};
  drawTexture(v.r, 0, 0, 8, 8, t, &white, 0, 0, 1, 1);
  textureDestroy(t);  // while frame N records
  EXPECT_EQ(b->vk->retiredCount, 1);
  uint64_t s0 = b->submitCounter;
  endFrame(v.r);
  EXPECT_EQ(b->submitCounter, s0 + 1);
  for (int k = 1; k <= 3; k++) {
    v.frame(32, 32);
    EXPECT_EQ(slotFree(b, slot), k == 3 ? 1 : 0) << "frame N+" << k;
    endFrame(v.r);
  }
  EXPECT_EQ(b->vk->retiredCount, 0);
}

TEST(VulkanMemory, PoolKeepsOneImageOfEachSize) {
  _putenv("NEL_TEX_POOL=2");
  VkRendererFixture v;
  _putenv("NEL_TEX_POOL=");
  REQUIRE_VULKAN(v);
  VkBackendState *s = v.r->backend->vk;
  EXPECT_EQ(s->texPool, 2);
  uint32_t px[64] = {};
  struct Round {
    int sizes[3];
    int pooled;
  } rounds[] = {{{4, 4, 4}, 1}, {{4, 8, 2}, 2}};  // the third new size finds the pool full
  for (const Round &rd : rounds) {
    Texture *t[3];
    for (int i = 0; i < 3; i++) t[i] = textureCreate(v.r, rd.sizes[i], rd.sizes[i], px, 1);
    for (int i = 0; i < 3; i++) textureDestroy(t[i]);
    for (int k = 0; k < 4; k++) {
      v.frame(16, 16);
      endFrame(v.r);
    }
    EXPECT_EQ(s->poolCount, rd.pooled);
  }
  // A texture of a pooled size takes the pooled image.
  Texture *again = textureCreate(v.r, 8, 8, px, 1);
  EXPECT_EQ(s->poolCount, 1);
  textureDestroy(again);
}

TEST(VulkanMemory, FrameArenaGrowsByDoublingAndRetiresTheOldBuffer) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  GpuBackend *b = v.r->backend;
  v.frame(16, 16);
  FrameArena *a = &b->vk->frames[b->vk->frameIndex].staging;
  VkDeviceSize off = 0;
  int retired = b->vk->retiredCount;
  ASSERT_TRUE(frameArenaReserve(b, a, 5u << 20, &off));
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(a->capacity, 8u << 20);
  ASSERT_TRUE(frameArenaReserve(b, a, 5u << 20, &off));
  EXPECT_EQ(off, 5u << 20);
  EXPECT_EQ(a->capacity, 16u << 20);
  EXPECT_EQ(b->vk->retiredCount, retired + 1);
  endFrame(v.r);
}

TEST(VulkanMemory, FilterChangeRewritesTheDescriptorAtTheNextTwoFrameBegins) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  VkBackendState *s = v.r->backend->vk;
  uint32_t px[4] = {};
  Texture *t = textureCreate(v.r, 2, 2, px, 1);
  for (int k = 0; k < 3; k++) {
    v.frame(8, 8);
    endFrame(v.r);
  }
  EXPECT_EQ(s->stamps[t->slot], 0u);
  v.frame(8, 8);
  textureSetFilter(t, TEX_NEAREST);  // the set bound in this frame is left as it is
  EXPECT_EQ(s->stamps[t->slot], s->frameNumber + 1);
  endFrame(v.r);
  v.frame(8, 8);
  EXPECT_NE(s->stamps[t->slot], 0u);  // first slot rewritten
  endFrame(v.r);
  v.frame(8, 8);
  EXPECT_EQ(s->stamps[t->slot], 0u);  // second slot rewritten, done
  endFrame(v.r);
  textureDestroy(t);
}

TEST(VulkanMemory, UploadsOutsideTheTextureAreRefused) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  uint32_t px[16] = {};
  Texture *t = textureCreate(v.r, 4, 4, px, 1);
  GpuBackend *b = v.r->backend;
  struct Case {
    int x, y, w, h, ok;
  } cases[] = {{0, 0, 4, 4, 1}, {0, 0, 0, 1, 0}, {1, 0, 4, 1, 0}, {-1, 0, 1, 1, 0}, {0, 3, 1, 2, 0}, {3, 3, 1, 1, 1}};
  for (const Case &c : cases) EXPECT_EQ(vkTextureUploadNow(b, t, c.x, c.y, c.w, c.h, px, 0), c.ok);
  textureDestroy(t);
}

TEST(VulkanMemory, RowsAtlasMakesOnlyItsRowsAndZeroesTheBandsUpdatesReach) {
  // With the pool on, the atlas takes the image of an opaque red texture of its size: its unmade
  // rows hold red, which must never show.
  _putenv("NEL_TEX_POOL=1");
  VkRendererFixture v;
  _putenv("NEL_TEX_POOL=");
  REQUIRE_VULKAN(v);
  const int W = 64, H = 256;
  std::vector<uint32_t> red((size_t)W * H, 0xFF0000FFu);  // bytes FF 00 00 FF
  textureDestroy(textureCreate(v.r, W, H, red.data(), 1));
  for (int k = 0; k < 4; k++) {
    v.frame(16, 16);
    endFrame(v.r);
  }
  ASSERT_EQ(v.r->backend->vk->poolCount, 1);
  uint8_t *px = (uint8_t *)calloc((size_t)W * H, 4);
  memset(px, 255, (size_t)W * 8 * 4);  // eight white rows in use
  Texture *t = textureCreateOwnedRows(v.r, W, H, px, 1, 8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(v.r->backend->vk->poolCount, 0);
  EXPECT_EQ(t->unmadeFrom, 8);
  std::vector<uint8_t> box(4 * 4 * 4, 255);
  // One update between frames, one while a frame records.
  textureUpdate(t, 10, 100, 4, 4, box.data(), 0);
  EXPECT_EQ(t->unmadeFrom, 128);
  v.frame(W, 160);
  textureUpdate(t, 30, 127, 4, 4, box.data(), 0);
  EXPECT_EQ(t->unmadeFrom, 192);
  // Rows 0 .. 159 drawn one to one with the linear filter, then the boxes magnified with a margin.
  const Color white{1, 1, 1, 1};
  drawTexture(v.r, 0, 0, W, 160, t, &white, 0, 0, 1, 160.0f / H);
  std::vector<uint32_t> frame = v.finish();
  ASSERT_EQ(frame.size(), (size_t)W * 160);
  int redPixels = 0, whiteRows = 0;
  for (int y = 0; y < 160; y++)
    for (int x = 0; x < W; x++) {
      uint32_t p = frame[(size_t)y * W + x];
      if (((p >> 16) & 255) > ((p >> 8) & 255) + 1) redPixels++;
      if (x == 0 && y < 8 && (p & 0xFFFFFF) == 0xFFFFFF) whiteRows++;
    }
  EXPECT_EQ(redPixels, 0);
  EXPECT_EQ(whiteRows, 8);
  EXPECT_EQ(frame[(size_t)101 * W + 11] & 0xFFFFFF, 0xFFFFFFu);
  for (int i = 0; i < 2; i++) {
    v.frame(64, 64);
    const float s0 = i ? 28.0f / W : 8.0f / W, t0 = i ? 125.0f / H : 98.0f / H;
    drawTexture(v.r, 0, 0, 64, 64, t, &white, s0, t0, s0 + 8.0f / W, t0 + 8.0f / H);
    std::vector<uint32_t> big = v.finish();
    ASSERT_EQ(big.size(), (size_t)64 * 64);
    int reds = 0;
    for (uint32_t p : big) reds += ((p >> 16) & 255) > ((p >> 8) & 255) + 1;
    EXPECT_EQ(reds, 0) << "box " << i;
  }
  textureDestroy(t);
}
