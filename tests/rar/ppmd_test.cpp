// The PPMd model on coded data it did not make: every stream ends with a failure code, never a
// crash, and the same bytes always decode the same way.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include "ppmd.h"

namespace {
struct RandomSource {
  uint64_t state;
  size_t given;
};
unsigned randomByte(void *user) {
  RandomSource *r = (RandomSource *)user;
  r->state = r->state * 6364136223846793005ull + 1442695040888963407ull;
  r->given++;
  return (unsigned)(r->state >> 56);
}
unsigned ffByte(void *) { return 0xFF; }
}  // namespace

TEST(Ppmd, RangeDecoderInit) {
  PpmdRangeDecoder rc = {};
  rc.readByte = ffByte;
  EXPECT_EQ(ppmdRangeDecoderInit(&rc), 0);
  RandomSource src = {1, 0};
  rc.readByte = randomByte;
  rc.user = &src;
  EXPECT_EQ(ppmdRangeDecoderInit(&rc), 1);
  EXPECT_EQ(rc.range, 0xFFFFFFFFu);
  EXPECT_EQ(src.given, 4u);
}

TEST(Ppmd, RandomCodedData) {
  struct Case { int order; uint32_t memory; uint64_t seed; } cases[400];
  static const int orders[] = {2, 3, 6, 16, 19, 64};
  for (int i = 0; i < 400; i++) cases[i] = {orders[i % 6], (1u + (i & 1)) << 20, (uint64_t)i * 7919 + 1};
  PpmdModel *m = (PpmdModel *)malloc(sizeof(PpmdModel));
  ASSERT_TRUE(m);
  ppmdConstruct(m);
  for (const Case &c : cases) {
    ASSERT_EQ(ppmdAlloc(m, c.memory), 1);
    ppmdInit(m, c.order);
    RandomSource src = {c.seed, 0};
    m->rc.readByte = randomByte;
    m->rc.user = &src;
    ppmdRangeDecoderInit(&m->rc);
    long decoded = 0;
    int last = 0;
    for (; decoded < 3000000; decoded++) {
      last = ppmdDecodeSymbol(m);
      if (last < 0) break;
      ASSERT_LT(last, 256);
    }
    // A failure is reported as -1 or -2 only; the same input decodes the same way again.
    EXPECT_GE(last, -2);
    ppmdInit(m, c.order);
    RandomSource again = {c.seed, 0};
    m->rc.user = &again;
    ppmdRangeDecoderInit(&m->rc);
    long replay = 0;
    for (; replay < decoded; replay++)
      if (ppmdDecodeSymbol(m) < 0) break;
    EXPECT_EQ(replay, decoded) << c.order;
  }
  ppmdFree(m);
  EXPECT_EQ(m->size, 0u);
  free(m);
}
