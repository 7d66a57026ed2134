#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include "core/grow.h"

TEST(Grow, CapacitySteps) {
  struct Case { size_t capacity, need, first, expect; };
  const Case cases[] = {
      {0, 1, 8, 8},      // the site's own first size
      {0, 9, 8, 16},     // doubled from the first size until need fits
      {0, 1, 0, 1},      // no first size: one
      {8, 9, 1, 16},     // doubled from the current capacity
      {8, 100, 1, 128},
      {16, 4, 1, 16},    // already fits: unchanged
  };
  for (const Case &c : cases) {
    size_t cap = c.capacity;
    int *items = c.capacity ? static_cast<int *>(calloc(c.capacity, sizeof(int))) : nullptr;
    ASSERT_EQ(growArray(&items, &cap, c.need, c.first), 1) << c.capacity << " " << c.need;
    EXPECT_EQ(cap, c.expect) << c.capacity << " " << c.need;
    items[cap - 1] = 7;  // the whole capacity is usable
    free(items);
  }
}

TEST(Grow, OverflowRefusedAndArrayUnchanged) {
  // An int capacity cannot pass INT_MAX; doubling near it stops at the bound instead of wrapping.
  int16_t cap16 = 0;
  char *small = nullptr;
  ASSERT_EQ(growArray(&small, &cap16, 20000, 16384), 1);
  EXPECT_EQ(cap16, INT16_MAX);
  EXPECT_EQ(growArray(&small, &cap16, 40000, 1), 0);
  EXPECT_EQ(cap16, INT16_MAX);
  free(small);

  // Element bytes times count past SIZE_MAX are refused before any allocation.
  struct Big { char bytes[1 << 20]; };
  Big *big = nullptr;
  size_t cap = 0;
  EXPECT_EQ(growArray(&big, &cap, SIZE_MAX / 1024, 1), 0);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(cap, 0u);

  int *items = static_cast<int *>(malloc(4 * sizeof(int)));
  int *before = items;
  int icap = 4;
  EXPECT_EQ(growArray(&items, &icap, (size_t)INT32_MAX + 1, 1), 0);
  EXPECT_EQ(items, before);
  EXPECT_EQ(icap, 4);
  free(items);
}
