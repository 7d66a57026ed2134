/*
 * Exercises the growing chunk arena and the fixed-size bump buffer, looking into the arena's chunk
 * fields as well as at its results. Both round a request up to 16 bytes, and both answer one they
 * cannot meet with a null pointer and leave their counters as they were. Each test owns one
 * allocator and frees it at its end.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include "core/arena.h"

TEST(Arena, RoundsTo16AndBumps) {
  Arena *a = arenaCreate(0);
  ASSERT_NE(a, nullptr);
  char *p = static_cast<char *>(arenaAlloc(a, 1));
  char *q = static_cast<char *>(arenaAlloc(a, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(q - p, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  uint64_t used = a->last->used;
  EXPECT_NE(arenaAlloc(a, 0), nullptr);
  EXPECT_EQ(a->last->used, used);  // zero bytes consume nothing
  arenaFree(a);
}

TEST(Arena, ChunkGrowth) {
  Arena *a = arenaCreate(0);
  ASSERT_NE(arenaAlloc(a, 100000), nullptr);
  EXPECT_EQ(a->first->size, 100000u);
  EXPECT_EQ(a->nextChunkSize, 131072u);
  // 100000 is 6250 * 16, so the first chunk is exactly full and even 16 bytes need a second one.
  ASSERT_NE(arenaAlloc(a, 16), nullptr);
  ASSERT_NE(a->first->next, nullptr);
  EXPECT_EQ(a->last->size, 131072u);
  EXPECT_EQ(a->nextChunkSize, 262144u);

  // After a reset the next allocation comes from the start of the last chunk.
  arenaReset(a);
  void *r = arenaAlloc(a, 32);
  EXPECT_EQ(r, a->last->data);
  EXPECT_EQ(a->first->used, 0u);
  arenaFree(a);
}

TEST(Arena, RefusesWrappingSizesAndLeavesArenaUnchanged) {
  Arena *a = arenaCreate(64);
  ASSERT_NE(arenaAlloc(a, 32), nullptr);
  ArenaChunk *last = a->last;
  uint64_t used = last->used, next = a->nextChunkSize;
  // Adding 15 to round up wraps for the first two values. UINT64_MAX - 15 is already a multiple of
  // 16, but added to the 32 bytes in use it would wrap to 16 and seem to fit.
  const uint64_t huge[] = {UINT64_MAX, UINT64_MAX - 14, UINT64_MAX - 15, (uint64_t)1 << 62};
  for (uint64_t n : huge) {
    EXPECT_EQ(arenaAlloc(a, n), nullptr) << n;
    EXPECT_EQ(a->last, last);
    EXPECT_EQ(last->used, used);
    EXPECT_EQ(a->nextChunkSize, next);
  }
  EXPECT_EQ(arenaAlloc(nullptr, 16), nullptr);
  arenaFree(a);
  arenaFree(nullptr);
}

TEST(Bump, TakeRewindReset) {
  BumpBuffer *b = bumpCreate(64);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(bumpTake(b, 20), nullptr);  // 32 taken
  uint64_t mark = bumpUsed(b);
  EXPECT_EQ(mark, 32u);
  EXPECT_EQ(bumpTake(b, 33), nullptr);  // rounds to 48: does not fit
  EXPECT_EQ(bumpUsed(b), 32u);
  EXPECT_NE(bumpTake(b, 32), nullptr);  // exactly the room left
  EXPECT_EQ(bumpUsed(b), 64u);
  EXPECT_EQ(bumpTake(b, 1), nullptr);
  // Rounded up without an overflow check, this size would become 0 and seem to fit even a full
  // buffer.
  EXPECT_EQ(bumpTake(b, UINT64_MAX), nullptr);
  bumpRewind(b, 65);  // above the size: ignored
  EXPECT_EQ(bumpUsed(b), 64u);
  bumpRewind(b, mark);
  EXPECT_EQ(bumpUsed(b), 32u);
  bumpReset(b);
  EXPECT_EQ(bumpUsed(b), 0u);
  EXPECT_EQ(bumpUsed(nullptr), 0u);
  EXPECT_EQ(bumpTake(nullptr, 1), nullptr);
  bumpFree(b);
}
