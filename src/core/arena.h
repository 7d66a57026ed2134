// Arena (growing chunk list freed whole) and BumpBuffer (one fixed scratch block).
// Every request is rounded up to 16 bytes; neither zeroes memory nor frees single pieces.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ArenaChunk {
  unsigned char *data;
  uint64_t size;
  uint64_t used;
  ArenaChunk *next;
};

struct Arena {
  ArenaChunk *first;
  ArenaChunk *last;
  uint64_t nextChunkSize;
};

struct BumpBuffer {
  unsigned char *data;
  uint64_t size;
  uint64_t used;
};

enum { ARENA_DEFAULT_CHUNK = 65536 };

Arena *arenaCreate(uint64_t chunkSize);          // 0 takes 65,536; null when out of memory
void *arenaAllocChunk(Arena *arena, uint64_t bytes);  // arenaAlloc past the fast path below
// Null on failure (the arena is unchanged). Inline for the common case of room in the last chunk.
inline void *arenaAlloc(Arena *arena, uint64_t bytes) {
  ArenaChunk *last = arena ? arena->last : nullptr;
  if (last && bytes <= last->size - last->used) {
    uint64_t r = (bytes + 15) & ~static_cast<uint64_t>(15);  // no wrap: bytes is at most a chunk's size
    if (r <= last->size - last->used) {
      void *p = last->data + last->used;
      last->used += r;
      return p;
    }
  }
  return arenaAllocChunk(arena, bytes);
}
void arenaReset(Arena *arena);                   // empties every chunk, keeps them
void arenaFree(Arena *arena);                    // null is ignored

BumpBuffer *bumpCreate(uint64_t size);
void *bumpTake(BumpBuffer *buffer, uint64_t bytes);
uint64_t bumpUsed(const BumpBuffer *buffer);
void bumpRewind(BumpBuffer *buffer, uint64_t mark);  // a mark above the size is ignored
void bumpReset(BumpBuffer *buffer);
void bumpFree(BumpBuffer *buffer);
