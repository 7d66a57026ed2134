// The software rasteriser: draws a renderer's sorted spans into a 32-bit frame (0xAARRGGBB,
// rows top-down) in horizontal bands on a pool of worker threads.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct Renderer;
struct RasterPool;

enum {
  SOFT_BANDS = 16,
  SOFT_SLOTS = 2048,
  SOFT_MAX_CHUNKS = SOFT_BANDS * 4,  // row chunks of one pool job at most
};

struct SoftBand {
  float *weight;    // column weight
  int32_t *left;    // left texel byte offset
  int32_t *right;   // right texel byte offset
  int32_t capacity;
};

struct SoftSlot {
  uint8_t *pixels;  // RGBA bytes, pitch width x 4
  int32_t width;
  int32_t height;
  int32_t repeat;  // 1 wraps
  int32_t filter;  // 0 nearest, 1 linear
};

struct SoftRaster {
  uint32_t *target;
  uint32_t *ownBuffer;
  int32_t width;
  int32_t height;
  float scale;
  std::atomic<int32_t> shown;  // a software frame has reached the window
  std::atomic<int32_t> drawn;  // the target holds a drawn frame
  RasterPool *pool;
  pthread_mutex_t mutex;  // guards the pool pointer
  SoftBand bands[SOFT_BANDS];
  SoftSlot slots[SOFT_SLOTS];
  // Device row range (min y, max y) of every triangle and quad of the submission being drawn, in
  // span order, so that a band skips what lies outside its rows without reading the vertices.
  float *primRows;
  int32_t primRowCapacity;
  const Renderer *primRowsFor;  // set while the ranges describe this renderer's lists
  // The same primitives binned to the pool's row chunks (binChunkRows rows each) while
  // binChunks > 0: chunk c draws binEntries[binStart[c]] to below binStart[c + 1], indices in
  // primRows order; spanFirstPrim[i] is span i's first index (spanCount + 1 entries).
  int32_t binStart[SOFT_MAX_CHUNKS + 1];
  int32_t *binEntries;
  int32_t binEntryCapacity;
  int32_t *spanFirstPrim;
  int32_t spanCapacity;
  int32_t binChunks;
  int32_t binChunkRows;
};

struct RasterWorker {
  RasterPool *pool;
  int32_t band;
};

struct RasterJob {
  SoftRaster *soft;
  Renderer *renderer;  // null for a clear
  int32_t clear;       // 1 clear, 0 draw
  uint32_t clearWord;
};

struct RasterPool {
  pthread_t threads[SOFT_BANDS];
  RasterWorker workers[SOFT_BANDS];
  pthread_mutex_t mutex;
  pthread_cond_t work;  // broadcast when a job is posted to sleeping workers or the pool quits
  pthread_cond_t done;  // signalled when the last chunk of a job is finished
  int32_t threadCount;
  uint64_t generation;
  int32_t doneCount;  // chunks finished, as seen under the mutex
  std::atomic<int32_t> quit;
  RasterJob job;
  int32_t chunks;     // row chunks of the current job
  int32_t chunkRows;  // rows per chunk
  // A job is cut into up to four row chunks per worker, claimed through the ticket (generation
  // in the high 32 bits, chunk count and next chunk below), so a worker that the system does not
  // schedule delays nothing. Workers spin on the posted generation for a while after a job
  // before sleeping on the work condition.
  std::atomic<uint64_t> ticket;
  std::atomic<uint64_t> postedGeneration;
  std::atomic<int32_t> finished;
  int32_t sleepers;
};

// Workers for a processor count: 2..16 as is, anything else 8.
int rasterWorkerCount(int processors);
// The process's worker count (active processors of all groups), computed once.
int rasterPoolWorkers(void);

SoftRaster *softRasterCreate(void);  // every slot linear; null on failure
void softRasterDestroy(SoftRaster *s);
void softBandsEnsure(SoftRaster *s, int width);

RasterPool *rasterPoolGet(SoftRaster *s);
// A pool of a given number of workers (1..16); null on failure.
RasterPool *rasterPoolCreate(int threads);
void rasterPoolRun(RasterPool *pool, SoftRaster *s, Renderer *r, int clear, uint32_t clearWord);
void rasterPoolDestroy(RasterPool *pool);

// 1 draws with the scalar pixel loops instead of the SSE2 ones (which give the same words).
extern int softRasterScalar;

void rasterBand(SoftRaster *s, const Renderer *r, int firstRow, int endRow, int band);
void softBlend(int mode, float r, float g, float b, float a, const float dst[4], float out[4]);
// Frame word of a clear colour: channels clamped below at 0, above 1 give 255.
uint32_t softClearWord(const float c[4]);

// Software branch of gpuSubmit: target, first-submit clear, draw. The caller empties the lists.
void softSubmit(Renderer *r);
