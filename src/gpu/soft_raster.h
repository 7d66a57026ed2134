// The software rasteriser: draws a renderer's sorted spans into a 32-bit frame (0xAARRGGBB,
// rows top-down) in horizontal bands on a pool of worker threads.
#pragma once
#include <stdint.h>

#include "core/thread.h"

struct Renderer;
struct RenderSpan;
struct RasterPool;

enum {
  SOFT_BANDS = 16,
  SOFT_SLOTS = 2048,
  SOFT_MAX_CHUNKS = SOFT_BANDS * 4,  // row chunks of one pool job at most
  SOFT_JOB_LISTS = 2,                // submissions whose job state is kept apart
};

struct SoftBand {
  float *weight;    // column weight
  int32_t *left;    // left texel byte offset
  int32_t *right;   // right texel byte offset
  int32_t capacity;
  // Soft-shape coverage by column: the distances last shaded there and their coverage, for the
  // coverage function of coverMode and coverSpread (distances NaN where nothing is kept).
  float *coverDist;
  float *coverValue;
  int32_t coverMode;
  float coverSpread;
  uint32_t *rows;   // the thread's own rows of one chunk
  int64_t rowCapacity;
};

struct SoftSlot {
  uint8_t *pixels;  // RGBA bytes, pitch width x 4
  int32_t width;
  int32_t height;
  int32_t repeat;  // 1 wraps
  int32_t filter;  // 0 nearest, 1 linear
  uint64_t generation;  // new with every change of the pixels, size, filter or repeat
};

// Primitives sliceFirst[k] to below sliceFirst[k + 1] of a submission, binned by one thread:
// chunk c's primitives (indices in primRows order, ascending) are entries[start[c]] to below
// start[c + 1]; failed: the lists could not be held.
struct SoftBin {
  int32_t *entries;
  int32_t capacity;
  int32_t failed;
  int32_t start[SOFT_MAX_CHUNKS + 1];
};

// A slice is binned by the thread that claims it, into bins[0], or again by the posting thread
// into bins[1] when that thread is held up; state (SLICE_*, atomic) says which holds the lists.
enum { SLICE_OPEN = 0, SLICE_TAKEN = 1, SLICE_FIRST = 2, SLICE_AGAIN = 3 };
struct SoftSlice {
  SoftBin bins[2];
  int32_t state;
};

// What one submission's job reads besides the renderer's vertex streams: its spans (copied from
// the renderer) and, while binChunks > 0, its primitives binned to the pool's row chunks
// (binChunkRows rows each) by the job's threads in sliceCount slices of the primitive list (see
// SoftSlice), with the device row range (min y, max y) of every triangle and quad in span order
// (primRows[b] for the slices binned into bins[b]: a chunk skips what lies outside its rows
// without reading the vertices); chunk c draws the slices' lists for c in slice order.
// spanFirstPrim[i] is span i's first primitive index (spanCount + 1 entries). A worker the system
// stopped may still read a job's lists after the job is done, so submissions take turns on
// SOFT_JOB_LISTS of them and the next one waits only for the workers of the job before last.
struct SoftLists {
  RenderSpan *jobSpans;
  int32_t jobSpanCapacity;
  float *primRows[2];
  int32_t primRowCapacity[2];
  SoftSlice slices[SOFT_MAX_CHUNKS];
  int32_t sliceFirst[SOFT_MAX_CHUNKS + 1];
  int32_t sliceCount;
  int32_t *spanFirstPrim;
  int32_t spanCapacity;
  int32_t binChunks;
  int32_t binChunkRows;
};

struct SoftRaster {
  uint32_t *target;
  uint32_t *ownBuffer;
  int32_t width;
  int32_t height;
  float scale;
  int32_t shown;  // a software frame has reached the window (atomic)
  int32_t drawn;  // the target holds a drawn frame (atomic)
  RasterPool *pool;
  Mutex mutex;  // guards the pool pointer
  SoftBand bands[SOFT_BANDS];
  SoftSlot slots[SOFT_SLOTS];
  SoftLists lists[SOFT_JOB_LISTS];
  int32_t listTurn;  // the lists of the submission being drawn
  // The frame's base layer (Renderer.baseSpans) as drawn over the clear colour, kept while its key
  // (spans, vertices, textures, clear word, size, scale) stays the same. A key seen on two frames
  // in a row is kept.
  uint32_t *basePixels;
  int32_t baseWidth, baseHeight;
  uint64_t baseKey;      // of basePixels; 0: nothing kept
  uint64_t baseSeen;     // the last frame's key
  uint64_t basePending;  // the key of the base being kept by the job that runs
  int32_t baseSpans;     // spans of the base layer in the job that runs
  int32_t baseReuses;    // submissions that took the kept base layer
  // The last pool job, on the posting thread's clock (ns): from its post until its primitives
  // were binned, and from then until it was done.
  uint64_t binNs, drawNs;
};

// Workers for a processor count: 2..16 as is, anything else 8.
int rasterWorkerCount(int processors);
// The process's worker count (active processors of all groups), computed once.
int rasterPoolWorkers(void);

SoftRaster *softRasterCreate(void);  // every slot linear; null on failure
void softRasterDestroy(SoftRaster *s);
void softBandsEnsure(SoftRaster *s, int width);
void softSlotChanged(SoftSlot *slot);  // a new generation

RasterPool *rasterPoolGet(SoftRaster *s);
// A pool of a given number of workers (1..16); null on failure. The posting thread draws too.
RasterPool *rasterPoolCreate(int threads);
int rasterPoolThreads(const RasterPool *pool);  // workers; 0 for null
// Work of one pool job: the threads bin r's primitives (their spans copied into the jobSpans of
// s->lists[s->listTurn], the slices laid out), then on every row chunk clear its rows to clearWord
// and draw r's lists; first waits for the workers of the last job of that turn.
// RASTER_BASE_SAVE also copies the rows into basePixels once the base layer's spans are drawn;
// RASTER_BASE_COPY takes the rows from basePixels instead of the clear and those spans.
// A chunk is drawn in the thread's own rows and copied in once, so the posting thread draws again
// what a worker the system stopped holds, and returns: such a worker may go on reading the job
// (and the slots, vertex streams, lists and bins it names) after the call, until rasterPoolQuiet
// or the next job of its turn.
enum { RASTER_CLEAR = 1, RASTER_DRAW = 2, RASTER_BASE_SAVE = 8, RASTER_BASE_COPY = 16 };
void rasterPoolRun(RasterPool *pool, SoftRaster *s, Renderer *r, int work, uint32_t clearWord);
void rasterPoolWake(RasterPool *pool);   // sleeping workers wake and spin for the next job
void rasterPoolQuiet(RasterPool *pool);  // waits until no worker reads a job of any turn; null ignored
// rasterPoolQuiet of the raster's pool: before a slot, the lists or the bins change; null ignored.
void softRasterQuiet(SoftRaster *s);
void rasterPoolDestroy(RasterPool *pool);
// Test hooks: called by a worker (not the posting thread) once it holds a drawing chunk, or a
// slice of the primitives to bin.
extern void (*rasterChunkHook)(int chunk);
extern void (*rasterSliceHook)(int slice);

// 1 draws with the scalar pixel loops instead of the SSE2 ones (which give the same words).
extern int softRasterScalar;
// 0 draws every frame's base layer instead of keeping it (the same words).
extern int softRasterKeepBase;

void rasterBand(SoftRaster *s, const Renderer *r, int firstRow, int endRow, int band);
void softBlend(int mode, float r, float g, float b, float a, const float dst[4], float out[4]);
// Frame word of a clear colour: channels clamped below at 0, above 1 give 255.
uint32_t softClearWord(const float c[4]);

// Software branch of gpuSubmit: target, first-submit clear, draw. The caller empties the lists.
void softSubmit(Renderer *r);
