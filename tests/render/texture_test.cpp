/*
 * Checks texture creation, update, filtering and release against the software backend, reading the
 * backend's slot records next to the public calls. Tests that need a working renderer take it from
 * SoftFixture, while a renderer from rendererAlloc serves as one without a backend. Slot numbers,
 * pixel ownership and log texts are all part of what is checked, so a changed message breaks a
 * test as surely as a changed result. Textures are destroyed before the fixture goes, except where
 * the opposite order is the subject.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <psapi.h>


#include <vector>

#include "render_fixture.h"

namespace {
// Returns a reference into the backend's slot table, not a copy, so a test can hold it across
// textureDestroy and see what the release left behind.
SoftSlot &slotOf(Renderer *r, Texture *t) { return r->backend->soft->slots[t->slot]; }

// Memory committed by the process: a leaked large block stays committed.
size_t privateBytes() {
  // The structure's own size goes in cb before the call, as the Windows interface requires.
  // PagefileUsage is the commit charge, which counts memory whether or not it is resident.
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof(pmc);
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc));
  return pmc.PagefileUsage;
}
}  // namespace

// Slot 0 is never handed out here: the first texture gets 1 and the 2047th gets 2047, which fills
// a table of 2048.
TEST(Textures, SlotsStartAtOneFillAtTwoThousandFortySevenAndComeBackLastInFirstOut) {
  SoftFixture f;
  Renderer *r = f.r;
  std::vector<Texture *> live;
  for (int i = 0; i < 2047; i++) {
    Texture *t = textureCreate(r, 1, 1, nullptr, 1);
    ASSERT_NE(t, nullptr) << i;
    EXPECT_EQ(textureSlot(t), i + 1);
    live.push_back(t);
  }
  LogCapture log;
  EXPECT_EQ(textureCreate(r, 1, 1, nullptr, 1), nullptr);
  // Ownership passes with the call even when it fails, so the test must not free buf itself.
  void *buf = malloc(4);
  EXPECT_EQ(textureCreateOwned(r, 1, 1, buf, 1), nullptr);  // the buffer is freed
  std::string text = log.text();
  EXPECT_EQ(LogCapture::count(text, "software: texture table full (2048 slots)"), 2) << text;

  // Freed slots are reused like a stack: 100 is released, then 500, so the next two creations get
  // 500 and then 100.
  textureDestroy(live[99]);   // slot 100
  textureDestroy(live[499]);  // slot 500
  Texture *a = textureCreate(r, 2, 2, nullptr, 0);
  Texture *b = textureCreate(r, 2, 2, nullptr, 0);
  EXPECT_EQ(textureSlot(a), 500);
  EXPECT_EQ(textureSlot(b), 100);
  // Puts each new texture at index slot - 1 again, so the loop below releases slots in ascending
  // order and ends with slot 1000 on top of the stack.
  live[99] = b;
  live[499] = a;
  for (size_t i = 0; i < 1000; i++) textureDestroy(live[i]);  // slot 1000 freed last
  Texture *again = textureCreate(r, 1, 1, nullptr, 1);
  EXPECT_EQ(textureSlot(again), 1000);
  for (size_t i = 1000; i < live.size(); i++) textureDestroy(live[i]);
  textureDestroy(again);
}

TEST(Textures, SizeLimits) {
  SoftFixture f;
  Renderer *r = f.r;
  // Without a backend the limit falls back to 2048, and without a renderer it is 0.
  Renderer *bare = rendererAlloc();
  EXPECT_EQ(rendererMaxTextureSize(r), 16384);
  EXPECT_EQ(rendererMaxTextureSize(bare), 2048);
  EXPECT_EQ(rendererMaxTextureSize(nullptr), 0);
  rendererDestroy(bare);

  LogCapture log;
  // The limit is inclusive: 16384 passes and 16385 fails, for either side.
  Texture *big = textureCreate(r, 16384, 1, nullptr, 1);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(textureWidth(big), 16384);
  EXPECT_EQ(textureCreate(r, 16385, 1, nullptr, 1), nullptr);
  EXPECT_EQ(textureCreate(r, 1, 16385, nullptr, 1), nullptr);
  EXPECT_EQ(textureCreateOwned(r, 16385, 1, malloc(16), 1), nullptr);
  EXPECT_EQ(textureCreate(r, 0, 5, nullptr, 1), nullptr);  // silently
  EXPECT_EQ(textureCreate(nullptr, 5, 5, nullptr, 1), nullptr);
  std::string text = log.text();
  EXPECT_NE(text.find("textureCreate: 16385x1 exceeds backend limit 16384"), std::string::npos) << text;
  EXPECT_NE(text.find("textureCreate: 1x16385 exceeds backend limit 16384"), std::string::npos) << text;
  EXPECT_NE(text.find("textureCreateOwned: 16385x1 exceeds backend limit 16384"), std::string::npos) << text;
  // Three refusals are logged, one for each oversized call. The zero width and the null renderer
  // add nothing to the count.
  EXPECT_EQ(LogCapture::count(text, "exceeds backend limit"), 3);
  textureDestroy(big);
}

TEST(Textures, OwnedBuffersAreFreedOnEveryFailurePath) {
  SoftFixture f;
  Renderer *r = f.r;
  Renderer *bare = rendererAlloc();  // no backend
  const int side = 2048;
  const size_t bytes = (size_t)side * side * 4;  // 16 MiB a buffer
  // Fill the table so that the table-full path is reachable.
  std::vector<Texture *> live;
  for (int i = 0; i < 2047; i++) live.push_back(textureCreate(r, 1, 1, nullptr, 1));
  // Each case leaves textureCreateOwned by another route: no renderer, zero width, negative
  // height, too wide, table full, and no backend.
  struct Case {
    Renderer *renderer;
    int w, h;
  } cases[] = {{nullptr, side, side}, {r, 0, side}, {r, side, -1}, {r, 16385, 1}, {r, side, side}, {bare, side, side}};
  // Measured after the table is filled, so the 2047 small textures do not count as growth.
  size_t before = privateBytes();
  for (int round = 0; round < 8; round++)
    for (const Case &c : cases) {
      // A fresh buffer for each call, because the callee frees it. Eight rounds of six cases make
      // 48 buffers.
      void *buf = malloc(bytes);
      ASSERT_NE(buf, nullptr);
      memset(buf, 0x5A, bytes);
      EXPECT_EQ(textureCreateOwned(c.renderer, c.w, c.h, buf, 1), nullptr);
    }
  size_t after = privateBytes();
  // 48 leaked buffers would be 768 MiB.
  EXPECT_LT(after, before + 64 * bytes / 16) << before << " -> " << after;
  // A null buffer is refused too, although 1 x 1 is a valid size.
  EXPECT_EQ(textureCreateOwned(r, 1, 1, nullptr, 1), nullptr);
  for (Texture *t : live) textureDestroy(t);
  // Success: the buffer becomes the slot's pixels.
  uint8_t *px = (uint8_t *)malloc(8);
  memset(px, 7, 8);
  Texture *t = textureCreateOwned(r, 2, 1, px, 1);
  ASSERT_NE(t, nullptr);
  // Compares addresses, not contents: the slot takes over the very buffer it was given.
  EXPECT_EQ(slotOf(r, t).pixels, px);
  textureDestroy(t);
  rendererDestroy(bare);
}

TEST(Textures, CreationCopiesAndReusesSameSizeSlotBuffers) {
  SoftFixture f;
  Renderer *r = f.r;
  const uint8_t px[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Texture *t = textureCreate(r, 2, 2, px, 0);
  ASSERT_NE(t, nullptr);
  // Held across the destroy below, where the slot must show its defaults again: no pixels, filter
  // 1, repeat 0.
  SoftSlot &s = slotOf(r, t);
  EXPECT_EQ(memcmp(s.pixels, px, sizeof(px)), 0);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(t->id > 0, true);
  uint64_t id = t->id;
  textureSetRepeat(t, 1);
  EXPECT_EQ(s.repeat, 1);
  textureDestroy(t);
  EXPECT_EQ(s.pixels, nullptr);
  EXPECT_EQ(s.filter, 1);
  EXPECT_EQ(s.repeat, 0);
  Texture *u = textureCreate(r, 2, 2, nullptr, 1);
  // Ids keep rising and are not reused with the slot, so an old id cannot be mistaken for the new
  // texture.
  EXPECT_GT(u->id, id);
  EXPECT_EQ(u->repeat, 0);  // clamp after release
  textureDestroy(u);
}

TEST(Textures, UpdateRectangles) {
  SoftFixture f;
  Renderer *r = f.r;
  std::vector<uint8_t> zero(4 * 3 * 4, 0);
  Texture *t = textureCreate(r, 4, 3, zero.data(), 1);
  SoftSlot &s = slotOf(r, t);
  // Each row has two pixels, 8 bytes, followed by 8 bytes of nines, so with a stride of 16 the
  // second row starts at the threes.
  const uint8_t src[2 * 2 * 4 + 8] = {1, 1, 1, 1, 2, 2, 2, 2, 9, 9, 9, 9, 9, 9, 9, 9, 3, 3, 3, 3, 4, 4, 4, 4};
  textureUpdate(t, 1, 1, 2, 2, src, 16);  // stride skips the nines
  EXPECT_EQ(s.pixels[(1 * 4 + 1) * 4], 1);
  EXPECT_EQ(s.pixels[(1 * 4 + 2) * 4], 2);
  EXPECT_EQ(s.pixels[(2 * 4 + 1) * 4], 3);
  EXPECT_EQ(s.pixels[(2 * 4 + 2) * 4], 4);
  // A stride of 0 means tightly packed rows, here 2 x 4 = 8 bytes. Pixel 1 of row 0 starts at byte
  // 4 and becomes 2.
  textureUpdate(t, 0, 0, 2, 1, src, 0);  // stride 0: w x 4
  EXPECT_EQ(s.pixels[4], 2);
  // The whole texture is 4 x 3 x 4 = 48 bytes. Every call after this must leave it untouched.
  std::vector<uint8_t> snapshot(s.pixels, s.pixels + 48);
  LogCapture log;
  // Rectangles that run past the right or bottom edge are dropped silently, while negative origins
  // and empty or negative sizes are logged.
  struct Case {
    int x, y, w, h;
    bool logged;
  } cases[] = {{3, 0, 2, 1, false}, {0, 2, 1, 2, false}, {-1, 0, 1, 1, true}, {0, 0, 0, 1, true}, {0, 0, 1, -3, true}};
  for (const Case &c : cases) textureUpdate(t, c.x, c.y, c.w, c.h, src, 0);
  // Called directly, the backend refuses empty and negative sizes too.
  gpuTexUpdate(t, 0, 0, -1, 1, src, 0);
  gpuTexUpdate(t, 0, 0, 0, 1, src, 0);
  gpuTexUpdate(t, 0, 0, 1, 0, src, 4);
  textureUpdate(nullptr, 0, 0, 1, 1, src, 0);
  textureUpdate(t, 0, 0, 1, 1, nullptr, 0);
  EXPECT_EQ(memcmp(s.pixels, snapshot.data(), 48), 0);
  std::string text = log.text();
  EXPECT_NE(text.find("textureUpdate: invalid rect -1,0 1x1"), std::string::npos) << text;
  EXPECT_NE(text.find("textureUpdate: invalid rect 0,0 1x-3"), std::string::npos) << text;
  EXPECT_EQ(LogCapture::count(text, "textureUpdate: invalid rect"), 3);
  textureDestroy(t);
}

TEST(Textures, FilterAndRepeat) {
  SoftFixture f;
  Renderer *r = f.r;
  Texture *t = textureCreate(r, 2, 2, nullptr, 1);
  SoftSlot &s = slotOf(r, t);
  LogCapture log;
  // The generation rises by one for an accepted filter change and stays put for a refused one.
  uint64_t gen = rendererGeneration;
  textureSetFilter(t, 2);
  EXPECT_EQ(rendererGeneration, gen);
  EXPECT_EQ(t->filter, 1);
  textureSetFilter(t, 0);
  EXPECT_EQ(t->filter, 0);
  EXPECT_EQ(s.filter, 0);
  EXPECT_EQ(rendererGeneration, gen + 1);
  textureSetRepeat(t, 1);
  EXPECT_EQ(s.repeat, 1);
  // Repeat treats 2 as off, unlike the filter, which rejects 2 and keeps its old value.
  textureSetRepeat(t, 2);
  EXPECT_EQ(t->repeat, 0);
  EXPECT_EQ(s.repeat, 0);
  textureSetFilter(nullptr, 0);
  textureSetRepeat(nullptr, 1);
  textureDestroy(nullptr);
  EXPECT_EQ(textureWidth(nullptr), 0);
  EXPECT_EQ(textureSlot(nullptr), 0);
  std::string text = log.text();
  EXPECT_EQ(LogCapture::count(text, "textureSetFilter: invalid filter 2"), 1) << text;
  textureDestroy(t);
}

TEST(Textures, TextureOutlivingItsRendererIsReleasedSafely) {
  // No fixture here, since the renderer has to be destroyed before its texture.
  Renderer *r = rendererCreateSoftware();
  Texture *t = textureCreate(r, 2, 2, nullptr, 1);
  rendererDestroy(r);
  textureDestroy(t);  // only the record is freed
}

TEST(Textures, UnmadeRowsFollowTheUpdatesThatReachThem) {
  SoftFixture f;
  Renderer *r = f.r;
  // unmadeFrom after creating 64 x height with `rows` in use and then updating rows y .. y + h - 1.
  struct Case {
    int height, rows, y, h, after;
  } cases[] = {
      {256, 256, 200, 10, 0},  // made whole: stays whole
      {256, 0, 200, 10, 0},    // no row count: whole
      {256, 8, 0, 4, 8},       // inside the made rows
      {256, 8, 3, 4, 8},       // the row past the box (7) is made
      {256, 8, 4, 4, 64},      // the row past the box (8) is not: the band up to 64
      {256, 8, 100, 4, 128},   // far below: the band holding row 104
      {256, 8, 190, 2, 0},     // the band reaches the bottom: whole
      {100, 8, 60, 2, 64},
      {100, 8, 95, 5, 0},
  };
  // The row just past the box decides: if it is unmade, the boundary moves to the end of its
  // 64-row band. Rows 100 to 103 reach row 104, giving 128. Rows 190 and 191 reach row 192, whose
  // band ends at 256, the full height, so the value becomes 0.
  for (const Case &c : cases) {
    uint8_t *px = (uint8_t *)calloc((size_t)64 * c.height, 4);
    Texture *t = textureCreateOwnedRows(r, 64, c.height, px, 1, c.rows);
    ASSERT_NE(t, nullptr);
    // 0 means the whole texture is made, which covers both a missing row count and one equal to
    // the height.
    EXPECT_EQ(t->unmadeFrom, c.rows < c.height && c.rows > 0 ? c.rows : 0) << c.height << " " << c.rows;
    std::vector<uint8_t> box((size_t)4 * c.h * 4, 255);
    textureUpdate(t, 10, c.y, 4, c.h, box.data(), 0);
    EXPECT_EQ(t->unmadeFrom, c.after) << c.height << " " << c.rows << " " << c.y << " " << c.h;
    EXPECT_EQ(slotOf(r, t).pixels[((size_t)c.y * 64 + 10) * 4], 255);
    textureDestroy(t);
  }
}
