// Growing arrays: one doubling step with its overflow checks, for lists that keep a pointer and a capacity.
#pragma once
#include <limits>
#include <stddef.h>

// A block for at least `need` elements of `elemSize` bytes: *capacity (or `first` when 0) doubled until it
// holds need, at most maxCount elements. Returns the reallocated block and sets *capacity; null when the
// count or its bytes would overflow or memory ran out (items and *capacity are then unchanged).
void *growRealloc(void *items, size_t *capacity, size_t need, size_t first, size_t elemSize, size_t maxCount);

// Makes *items hold at least `need` elements; 1 when they fit (already or after growing), 0 on overflow or
// out of memory with *items and *capacity unchanged. The capacity's own type bounds the count.
template <typename T, typename N>
inline int growArray(T **items, N *capacity, size_t need, size_t first) {
  if (*capacity > 0 && need <= (size_t)*capacity) return 1;
  size_t cap = *capacity > 0 ? (size_t)*capacity : 0;
  void *grown = growRealloc(*items, &cap, need, first, sizeof(T), (size_t)std::numeric_limits<N>::max());
  if (!grown) return 0;
  *items = static_cast<T *>(grown);
  *capacity = (N)cap;
  return 1;
}
