// Growing arrays: the doubling step with its overflow checks.
#include "core/grow.h"

#include <stdint.h>
#include <stdlib.h>

// Clamps the count before multiplying, so the byte size cannot wrap: from capacity 8 with need 20
// and limit 24 it goes to 16, then 24, as 16 exceeds half the limit.
void *growRealloc(void *items, size_t *capacity, size_t need, size_t first, size_t elemSize, size_t maxCount) {
  if (!capacity || !elemSize) return nullptr;
  size_t limit = SIZE_MAX / elemSize;
  if (maxCount < limit) limit = maxCount;
  if (need > limit) return nullptr;
  size_t cap = *capacity ? *capacity : (first ? first : 1);
  while (cap < need) cap = cap > limit / 2 ? limit : cap * 2;
  if (cap > limit) cap = limit;
  void *grown = realloc(items, cap * elemSize);
  if (!grown) return nullptr;
  *capacity = cap;
  return grown;
}
