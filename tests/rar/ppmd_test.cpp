// The PPMd model on coded data it did not make: every stream ends with a failure code, never a
// crash, and the same bytes always decode the same way.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include "codec/ppmd.h"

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

#include "codec/rar_lz.h"

TEST(Ppmd, BlockMemoryAndOrder) {
  // flags: new model, order bits; then the memory byte and four code bytes.
  struct Case { uint8_t flags, memory; uint32_t size; int order; } cases[] = {
      {0xA0 | 5, 255, 256u << 20, 6},
      {0xA0 | 15, 0, 1u << 20, 16},
      {0xA0 | 16, 0, 1u << 20, 19},
      {0xA0 | 31, 3, 4u << 20, 64},
  };
  for (const Case &c : cases) {
    RarLzState *s = (RarLzState *)calloc(1, sizeof(RarLzState));
    ASSERT_TRUE(s);
    ASSERT_EQ(rarLzInit(s, 0), 1);
    unsigned char packed[8] = {c.flags, c.memory, 0, 0, 0, 0, 0, 0};
    unsigned char out[4];
    rarUnpack29(s, packed, sizeof packed, out, sizeof out, 0);
    EXPECT_EQ(s->ppmd.size, c.size);
    EXPECT_EQ(s->ppmd.maxOrder, c.order);
    rarLzFree(s);
    free(s);
  }
}
