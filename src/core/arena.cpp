// Arenas (a growing chunk list freed whole) and bump buffers (one fixed scratch block).
#include "core/arena.h"

#include <stdlib.h>

// Rounds up to 16; 0 when the rounding would wrap (the caller refuses such a request).
static inline bool roundUp16(uint64_t n, uint64_t *out) {
  if (n > UINT64_MAX - 15) return false;
  *out = (n + 15) & ~static_cast<uint64_t>(15);
  return true;
}

Arena *arenaCreate(uint64_t chunkSize) {
  // The zeroed struct has no chunks; the first allocation adds one, so a fresh arena costs only
  // this struct.
  Arena *a = static_cast<Arena *>(calloc(1, sizeof(Arena)));
  if (!a) return nullptr;
  a->nextChunkSize = chunkSize ? chunkSize : ARENA_DEFAULT_CHUNK;
  return a;
}

void *arenaAllocChunk(Arena *arena, uint64_t bytes) {
  if (!arena) return nullptr;
  uint64_t r;
  if (!roundUp16(bytes, &r)) return nullptr;
  ArenaChunk *last = arena->last;
  // used never exceeds size, so the subtraction cannot wrap, whereas used + r could.
  if (last && r <= last->size - last->used) {
    void *p = last->data + last->used;
    last->used += r;
    return p;
  }
  // A request above the planned size gets a chunk that fits it: with 65,536 planned, 100,000 bytes
  // make a chunk of 100,000, and the next plan is 131,072.
  uint64_t size = r > arena->nextChunkSize ? r : arena->nextChunkSize;
  if (size == 0 || size > SIZE_MAX) return nullptr;
  ArenaChunk *c = static_cast<ArenaChunk *>(malloc(sizeof(ArenaChunk)));
  if (!c) return nullptr;
  c->data = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
  if (!c->data) {
    free(c);
    return nullptr;
  }
  c->size = size;
  c->used = r;
  c->next = nullptr;
  // Linked only after both allocations succeeded, so a failure leaves the list as it was.
  if (last) last->next = c;
  else arena->first = c;
  arena->last = c;
  uint64_t doubled = arena->nextChunkSize > UINT64_MAX / 2 ? UINT64_MAX : arena->nextChunkSize * 2;
  arena->nextChunkSize = doubled > size ? doubled : size;
  return c->data;
}

// Pointers handed out earlier must not be used after this, since their bytes may be handed out
// again.
void arenaReset(Arena *arena) {
  if (!arena) return;
  for (ArenaChunk *c = arena->first; c; c = c->next) c->used = 0;
}

void arenaFree(Arena *arena) {
  if (!arena) return;
  ArenaChunk *c = arena->first;
  while (c) {
    // The link is read before its chunk is freed.
    ArenaChunk *n = c->next;
    free(c->data);
    free(c);
    c = n;
  }
  free(arena);
}

BumpBuffer *bumpCreate(uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  BumpBuffer *b = static_cast<BumpBuffer *>(calloc(1, sizeof(BumpBuffer)));
  if (!b) return nullptr;
  // malloc(0) may return null, which would look like running out of memory, so size 0 still takes
  // one byte.
  b->data = static_cast<unsigned char *>(malloc(size ? static_cast<size_t>(size) : 1));
  if (!b->data) {
    free(b);
    return nullptr;
  }
  b->size = size;
  return b;
}

void *bumpTake(BumpBuffer *buffer, uint64_t bytes) {
  if (!buffer || !buffer->data) return nullptr;
  uint64_t r;
  if (!roundUp16(bytes, &r)) return nullptr;
  if (r > buffer->size - buffer->used) return nullptr;
  void *p = buffer->data + buffer->used;
  buffer->used += r;
  return p;
}

uint64_t bumpUsed(const BumpBuffer *buffer) { return buffer ? buffer->used : 0; }

// Passing back an earlier bumpUsed value releases everything taken since then in one step.
void bumpRewind(BumpBuffer *buffer, uint64_t mark) {
  if (buffer && mark <= buffer->size) buffer->used = mark;
}

void bumpReset(BumpBuffer *buffer) {
  if (buffer) buffer->used = 0;
}

void bumpFree(BumpBuffer *buffer) {
  if (!buffer) return;
  free(buffer->data);
  free(buffer);
}
