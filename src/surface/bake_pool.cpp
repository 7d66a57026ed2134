// Bake jobs in 64 x 64 tiles on the process-wide worker pool, and their conversion to 8-bit RGBA.
#include "surface/bake_pool.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"

namespace {

// The extra 4097th entry lets the lookup read index u + 1 when u is 4095, its highest value.
float g_srgb[4097];
// surfaceConvertTile reads the table without looking at this flag, so surfaceSrgbTable must have
// run before a bake with displayMode 0 starts.
bool g_srgbReady = false;

// The mutex guards the linked list of jobs, oldest first, and the worker start. The tile counters
// inside a job are atomic, because busy workers advance them without the lock.
struct Pool {
  Mutex mutex = {};
  CondVar wake = {};
  SurfaceBakeJob *first = nullptr, *last = nullptr;
  int workers = 0;
  bool started = false;
};
Pool g_pool;
SurfacePoolHooks g_hooks = {};

// Infinity minus itself is NaN, so the second test turns both infinities into 0, as the first does
// NaN.
inline float finite0(float v) { return v == v && v - v == 0 ? v : 0.0f; }

// The pixels of tile t inside the picture.
void tileSize(const SurfaceBakeJob *job, int tile, int *w, int *h) {
  *w = job->width - SURFACE_TILE * (tile % job->tilesAcross);
  *h = job->height - SURFACE_TILE * (tile / job->tilesAcross);
  // A picture 100 pixels wide has two tiles across: the first is cut from 100 to 64, the second
  // keeps 100 - 64 = 36.
  if (*w > SURFACE_TILE) *w = SURFACE_TILE;
  if (*h > SURFACE_TILE) *h = SURFACE_TILE;
}

// Takes the job off the queue and marks it done; the job may be freed as soon as that is set.
void completeJob(SurfaceBakeJob *job) {
  // Written before done is set, because the job's owner may read or free it from then on.
  job->elapsedMs = (float)((double)(timeNowNs() - job->startNs) / 1e6);
  mutexLock(&g_pool.mutex);
  SurfaceBakeJob **link = &g_pool.first;
  SurfaceBakeJob *prev = nullptr;
  while (*link && *link != job) {
    prev = *link;
    link = &(*link)->next;
  }
  if (*link) {
    *link = job->next;
    // Removing the tail moves last back to the previous job, or to null when the list is now
    // empty; otherwise the next start would append to a job that has left.
    if (g_pool.last == job) g_pool.last = prev;
  }
  job->queued = 0;
  mutexUnlock(&g_pool.mutex);
  atomicExchange(&job->done, 1);
}

// Converts the job's tiles from c on, as workTiles runs them.
void convertTiles(SurfaceBakeJob *job, int32_t c) {
  const int32_t tiles = job->tileCount;
  for (;;) {
    // A cancelled job skips the work but still claims and counts its tiles, so the count reaches
    // the total and the job completes.
    if (!atomicLoad(&job->cancel)) surfaceConvertTile(job, (int)c);
    int32_t nextC = atomicAdd(&job->nextConvert, 1) - 1;
    int32_t converted = atomicAdd(&job->convertedTiles, 1);
    // The add gives the new count, so exactly one worker sees the total and completes the job.
    if (converted != tiles) {
      if (g_hooks.counted) g_hooks.counted();
      if (nextC >= tiles) return;
      c = nextC;
      continue;
    }
    completeJob(job);
    return;
  }
}

// Runs the job's tiles from t on: the next tile is claimed before the finished one is counted, so
// once this worker counts its last tile it touches the job no more unless it completes it. The
// tile count is read before that count: another worker may complete the job and the library free
// it as soon as the count is made. The worker that counts the last tile merges the ranges and, for
// values, opens the conversion to every worker and joins it.
void workTiles(SurfaceBakeJob *job, int32_t t, SurfaceScratch *scratch) {
  const int32_t tiles = job->tileCount;
  for (;;) {
    if (!atomicLoad(&job->cancel)) surfaceRunTile(job, (int)t, scratch);
    int32_t nextT = atomicAdd(&job->nextTile, 1) - 1;
    int32_t finished = atomicAdd(&job->finishedTiles, 1);
    if (finished != tiles) {
      if (g_hooks.counted) g_hooks.counted();
      if (nextT >= tiles) return;
      t = nextT;
      continue;
    }
    // With displayMode 0, surfaceBakeRange returns 0 because surfaceRunTile has already converted
    // the pixels, so the job is complete here.
    if (atomicLoad(&job->cancel) || !surfaceBakeRange(job)) {
      completeJob(job);
      return;
    }
    // This claim comes before the opening: the job cannot complete before it is counted.
    int32_t c = atomicAdd(&job->nextConvert, 1) - 1;
    // The flag is set under the mutex so that a worker which has just scanned the queue and is
    // about to wait cannot miss the broadcast.
    mutexLock(&g_pool.mutex);
    atomicStore(&job->convertOpen, 1);
    condBroadcast(&g_pool.wake);
    mutexUnlock(&g_pool.mutex);
    convertTiles(job, c);
    return;
  }
}

int workerMain(void *) {
  // The scratch memory stays with this thread from job to job and grows to the largest tile it has
  // met.
  SurfaceScratch scratch = {};
  mutexLock(&g_pool.mutex);
  for (;;) {
    SurfaceBakeJob *job = g_pool.first;
    int convert = 0;
    for (; job; job = job->next) {
      if (atomicLoad(&job->nextTile) < job->tileCount) break;
      // A job whose tiles are all claimed stays queued until it completes. It offers work again
      // once its conversion opens; until then the scan moves on to later jobs.
      convert = atomicLoad(&job->convertOpen) && atomicLoad(&job->nextConvert) < job->tileCount;
      if (convert) break;
    }
    if (!job) {
      condWait(&g_pool.wake, &g_pool.mutex);
      continue;
    }
    // The first claim under the mutex: the job cannot complete before this tile is counted.
    int32_t t = atomicAdd(convert ? &job->nextConvert : &job->nextTile, 1) - 1;
    // Workers inside workTiles and convertTiles claim without the mutex, so the last tile can go
    // between the scan and this claim. The loop then scans again with the mutex still held.
    if (t >= job->tileCount) continue;
    mutexUnlock(&g_pool.mutex);
    if (convert) convertTiles(job, t);
    else workTiles(job, t, &scratch);
    mutexLock(&g_pool.mutex);
  }
  return 0;
}

// Starts the workers once; the count of running workers.
int poolStartWorkers(void) {
  mutexLock(&g_pool.mutex);
  if (!g_pool.started) {
    // Set before the threads start, so a failed start is not retried: later calls return the same
    // count, even if it is 0.
    g_pool.started = true;
    int n = surfacePoolWorkers(platformCpuCount());
    for (int i = 1; i <= n; i++) {
      char name[32];
      snprintf(name, sizeof name, "bake worker %d", i);
      Thread *th = threadStart(name, workerMain, nullptr);
      if (!th) {
        KVT_LOG(LOG_ERROR, "src/surface/bake", "surface bake: could not start worker %d of %d", i, n);
        break;
      }
      threadDetach(th);
      g_pool.workers++;
    }
  }
  int workers = g_pool.workers;
  mutexUnlock(&g_pool.mutex);
  return workers;
}

// a x b x c x d without wrapping; 0 on overflow.
size_t mul4(size_t a, size_t b, size_t c, size_t d) {
  // A zero factor also gives 0, so callers treat 0 as a size that cannot be allocated.
  const size_t f[3] = {b, c, d};
  size_t r = a;
  for (size_t x : f) {
    if (x && r > SIZE_MAX / x) return 0;
    r *= x;
  }
  return r;
}

void jobRecordFree(SurfaceBakeJob *job) {
  if (g_hooks.jobFree) g_hooks.jobFree(job);
  else free(job);
}

}  // namespace

// The hooks are copied, so the caller's struct need not outlive the call. Null clears them.
void surfacePoolSetHooks(const SurfacePoolHooks *hooks) {
  SurfacePoolHooks none = {};
  g_hooks = hooks ? *hooks : none;
}

// One processor is left free but at least one worker remains: 8 processors give 7 workers, while
// 2, 1 or 0 give 1.
int surfacePoolWorkers(int processors) {
  int n = processors > 0 ? processors : 1;
  if (n < 3) n = 2;
  return n - 1;
}

void surfaceSrgbTable(void) {
  if (g_srgbReady) return;
  for (int i = 0; i <= 4096; i++) {
    double x = i / 4096.0;
    g_srgb[i] = (float)(x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055);
  }
  g_srgbReady = true;
}

// On success the job owns the program and surfaceJobFree frees it; on failure the program stays
// with the caller. The error buffer must hold SURFACE_ERROR_SIZE bytes.
SurfaceBakeJob *surfacePoolStart(SurfaceProgram *program, int width, int height, char *error) {
  error[0] = 0;
  if (width < 1 || height < 1) {
    snprintf(error, SURFACE_ERROR_SIZE, "a bake needs at least 1 by 1 pixels, not %d by %d", width, height);
    return nullptr;
  }
  if (poolStartWorkers() < 1) {
    snprintf(error, SURFACE_ERROR_SIZE, "no bake worker could be started");
    return nullptr;
  }
  size_t floats = mul4((size_t)width, (size_t)height, (size_t)program->outputChannels, sizeof(float));
  size_t bytes = mul4((size_t)width, (size_t)height, 4, 1);
  // The record must come back zeroed from a hook too: the counters, flags and next pointer are not
  // set below, and the failure path frees the buffer pointers.
  SurfaceBakeJob *job = (SurfaceBakeJob *)(g_hooks.jobAlloc ? g_hooks.jobAlloc(sizeof(SurfaceBakeJob))
                                                              : calloc(1, sizeof(SurfaceBakeJob)));
  int tileCount = ((width + SURFACE_TILE - 1) / SURFACE_TILE) * ((height + SURFACE_TILE - 1) / SURFACE_TILE);
  if (job && floats && bytes) {
    job->image = (float *)calloc(1, floats);
    job->rgba = (unsigned char *)malloc(bytes);
    job->ranges = (SurfaceTileRange *)calloc((size_t)tileCount, sizeof(SurfaceTileRange));
  }
  if (!job || !job->image || !job->rgba || !job->ranges) {
    if (job) {
      free(job->image);
      free(job->rgba);
      free(job->ranges);
      jobRecordFree(job);
    }
    snprintf(error, SURFACE_ERROR_SIZE, "out of memory for a %d by %d bake", width, height);
    return nullptr;
  }
  job->program = program;
  job->width = width;
  job->height = height;
  job->tilesAcross = (width + SURFACE_TILE - 1) / SURFACE_TILE;
  job->tileCount = tileCount;
  job->startNs = timeNowNs();
  // The job is fully filled in before it is linked, since a worker may take its first tile as soon
  // as the mutex is released.
  mutexLock(&g_pool.mutex);
  job->queued = 1;
  if (g_pool.last) g_pool.last->next = job;
  else g_pool.first = job;
  g_pool.last = job;
  condBroadcast(&g_pool.wake);
  mutexUnlock(&g_pool.mutex);
  return job;
}

// Evaluates the program over one tile plus its apron, then copies the inner pixels to the image.
// Returns 0 when memory runs out, with failed set, and 1 otherwise, including after a cancel that
// leaves the tile unwritten.
int surfaceRunTile(SurfaceBakeJob *job, int tile, SurfaceScratch *scratch) {
  const SurfaceProgram *p = job->program;
  int a = p->apron;
  int rows = SURFACE_TILE + 2 * a;
  // Rounding up to 8 floats, or 32 bytes, keeps the rows and planes aligned like the base. An
  // apron of 3 gives 70 rows and a stride of 72.
  int stride = (rows + 7) & ~7;
  size_t channels = 0;
  for (int i = 0; i < p->bufferCount; i++) channels += p->buffers[i].channels;
  size_t plane = (size_t)stride * (size_t)rows;
  size_t floats = mul4(plane, channels ? channels : 1, 4, 1);
  size_t table = (size_t)p->bufferCount * 16 + 72;  // the planes, then a band's planes
  size_t need = floats && floats <= SIZE_MAX - table - 32 ? floats + table + 32 : 0;
  if (!need) {
    KVT_LOG(LOG_ERROR, "src/surface/bake", "surface bake: out of memory for a tile of %d buffers", p->bufferCount);
    atomicStore(&job->failed, 1);
    return 0;
  }
  if (scratch->size < need) {
    // The old contents are not needed, so the block is freed before the larger one is requested. A
    // failure leaves size 0, and the next tile tries again.
    free(scratch->data);
    scratch->data = malloc(need);
    scratch->size = scratch->data ? need : 0;
    if (!scratch->data) {
      KVT_LOG(LOG_ERROR, "src/surface/bake", "surface bake: out of memory for a %zu byte tile", need);
      atomicStore(&job->failed, 1);
      return 0;
    }
  }
  float *base = (float *)(((uintptr_t)scratch->data + 31) & ~(uintptr_t)31);
  float **planes = (float **)((char *)base + floats);
  float **bandPlanes = planes + p->bufferCount;
  size_t at = 0;
  for (int i = 0; i < p->bufferCount; i++) {
    planes[i] = base + at;
    at += plane * p->buffers[i].channels;
  }
  int tx = tile % job->tilesAcross, ty = tile / job->tilesAcross;
  const SurfaceTile whole = {planes, stride, rows, plane, SURFACE_TILE * tx - a, SURFACE_TILE * ty - a, p->s,
                             p->ox, p->oy, p->oz, p->stops, a, a, &job->cancel};
  // Each instruction runs over the rows its readers need (the tile, its margin and its own reach),
  // pointwise ones in bands, with a look at the cancel flag before each band.
  for (int i = 0; i < p->instrCount; i++) {
    const SurfaceInstr &in = p->instrs[i];
    int reach = in.margin + in.reach;
    // With an apron of 4, a margin of 1 and a reach of 2, the rows run from 1 up to but not
    // including 71, out of 72.
    int top = a - reach > 0 ? a - reach : 0, bottom = a + SURFACE_TILE + reach;
    if (bottom > rows) bottom = rows;
    int band = in.reach == 0 ? SURFACE_BAND_ROWS : bottom - top;
    for (int y = top; y < bottom; y += band) {
      if (atomicLoadRelaxed(&job->cancel)) return 1;
      int n = bottom - y < band ? bottom - y : band;
      for (int b = 0; b < p->bufferCount; b++) bandPlanes[b] = planes[b] + (size_t)y * (size_t)stride;
      SurfaceTile t = whole;
      t.planes = bandPlanes;
      t.rows = n;
      t.y0 = whole.y0 + y;
      // The tile's first inner row counted from the start of this band; it turns negative once the
      // band begins below that row.
      t.coreY = a - y;
      surfaceKinds[in.kind].eval(&in, &t);
    }
  }
  if (atomicLoad(&job->cancel)) return 1;
  int x0 = SURFACE_TILE * tx, y0 = SURFACE_TILE * ty, w, h;
  tileSize(job, tile, &w, &h);
  int ch = p->outputChannels;
  const SurfaceRef &out = p->output;
  for (int i = 0; i < h; i++)
    for (int j = 0; j < w; j++) {
      size_t px = ((size_t)(y0 + i) * (size_t)job->width + (size_t)(x0 + j)) * (size_t)ch;
      for (int k = 0; k < ch; k++)
        job->image[px + (size_t)k] =
            out.buffer < 0 ? out.c[k]
                           : planes[out.buffer][(size_t)(out.channel + k) * plane + (size_t)(i + a) * (size_t)stride +
                                                (size_t)(j + a)];
    }
  if (!job->ranges) return 1;
  SurfaceTileRange *r = &job->ranges[tile];
  // Channels the output lacks keep these reversed bounds, which lose every comparison in the
  // merge.
  for (int k = 0; k < 3; k++) {
    r->min[k] = 1e30f;
    r->max[k] = -1e30f;
    r->minAt[k] = r->maxAt[k] = UINT64_MAX;
  }
  int ranged = ch < 3 ? ch : 3;
  for (int i = 0; i < h; i++) {
    size_t row = (size_t)(y0 + i) * (size_t)job->width + (size_t)x0;
    for (int j = 0; j < w; j++)
      for (int k = 0; k < ranged; k++) {
        // Non-finite pixels count as 0 here, as they do in the conversion, so one NaN cannot spoil
        // the range.
        float v = finite0(job->image[(row + (size_t)j) * (size_t)ch + (size_t)k]);
        if (v < r->min[k]) {
          r->min[k] = v;
          r->minAt[k] = row + (size_t)j;
        }
        if (v > r->max[k]) {
          r->max[k] = v;
          r->maxAt[k] = row + (size_t)j;
        }
      }
  }
  if (p->displayMode == 0 && job->rgba) surfaceConvertTile(job, tile);
  return 1;
}

// Merges the tile ranges into the job's and returns 1 when a conversion pass must follow. It needs
// the tiles to be finished.
int surfaceBakeRange(SurfaceBakeJob *job) {
  uint64_t minAt[3], maxAt[3];
  for (int k = 0; k < 3; k++) {
    job->min[k] = 1e30f;
    job->max[k] = -1e30f;
    minAt[k] = maxAt[k] = UINT64_MAX;
  }
  // A bound equal to the one held (zeros of either sign) wins when it shows earlier in the picture.
  for (int t = 0; t < job->tileCount; t++) {
    const SurfaceTileRange &r = job->ranges[t];
    for (int k = 0; k < 3; k++) {
      if (r.min[k] < job->min[k] || (r.min[k] == job->min[k] && r.minAt[k] < minAt[k])) {
        job->min[k] = r.min[k];
        minAt[k] = r.minAt[k];
      }
      if (r.max[k] > job->max[k] || (r.max[k] == job->max[k] && r.maxAt[k] < maxAt[k])) {
        job->max[k] = r.max[k];
        maxAt[k] = r.maxAt[k];
      }
    }
  }
  return job->program->displayMode != 0;
}

// For a displayMode other than 0 this reads the job's merged min and max, so surfaceBakeRange must
// have run first.
void surfaceConvertTile(SurfaceBakeJob *job, int tile) {
  const SurfaceProgram *p = job->program;
  int ch = p->outputChannels;
  int x0 = SURFACE_TILE * (tile % job->tilesAcross), y0 = SURFACE_TILE * (tile / job->tilesAcross), w, h;
  tileSize(job, tile, &w, &h);
  for (int row = 0; row < h; row++) {
    size_t first = (size_t)(y0 + row) * (size_t)job->width + (size_t)x0;
    for (size_t i = first; i < first + (size_t)w; i++) {
      // The dither depends on the pixel's index alone, so the result is the same whichever worker
      // converts the tile. It shifts a value by at most half of one 8-bit step.
      uint32_t c = (uint32_t)i * 0x9E3779B9u;
      uint32_t x = surfaceLowbias32(c ^ 0x7F4A7C15u);
      float d = ((float)(x & 0xFFFF) / 65536.0f - 0.5f) / 255.0f;
      unsigned char *dst = job->rgba + i * 4;
      for (int k = 0; k < 3; k++) {
        int src = ch == 1 ? 0 : k;
        float v = finite0(job->image[i * (size_t)ch + (size_t)src]);
        float g;
        if (p->displayMode == 0) {
          if (v <= 0) g = 0;
          else if (v >= 1) g = 1;
          else {
            float f = v * 4096.0f;
            int u = (int)floorf(f);
            if (u > 4095) u = 4095;
            g = g_srgb[u] + (g_srgb[u + 1] - g_srgb[u]) * (f - (float)u);
          }
        } else {
          float span = job->max[src] - job->min[src];
          // With a range of 2 to 6, the value 3 becomes 0.25. A flat channel has no span to divide
          // by and becomes mid grey.
          g = span > 1e-12f ? (v - job->min[src]) / span : 0.5f;
        }
        float e = g + d;
        // Adding 0.5 before the cast rounds to the nearest step: 0.5 gives 127.5 + 0.5, stored as
        // 128.
        dst[k] = e < 0 ? 0 : (unsigned char)((e < 1 ? e : 1.0f) * 255.0f + 0.5f);
      }
      dst[3] = 255;
    }
  }
}

// Finishes a job on the calling thread once its tiles have run, with no use of the queue or the
// done flag.
void surfaceBakeFinish(SurfaceBakeJob *job) {
  if (surfaceBakeRange(job))
    for (int t = 0; t < job->tileCount; t++) surfaceConvertTile(job, t);
  job->elapsedMs = (float)((double)(timeNowNs() - job->startNs) / 1e6);
}

// Frees the program along with the buffers. A queued job must be done first, because workers use
// it until then.
void surfaceJobFree(SurfaceBakeJob *job) {
  if (!job) return;
  surfaceProgramFree(job->program);
  free(job->image);
  free(job->rgba);
  free(job->ranges);
  jobRecordFree(job);
}

// Leaves the struct empty but usable: with size 0, the next surfaceRunTile allocates again.
void surfaceScratchFree(SurfaceScratch *scratch) {
  if (!scratch) return;
  free(scratch->data);
  scratch->data = nullptr;
  scratch->size = 0;
}
