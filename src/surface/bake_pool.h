// Bake jobs: a program computed over a W x H image in 64 x 64 tiles (each with an apron for the
// neighbourhood operators), on a process-wide pool of worker threads that share the tiles of the
// oldest job, then turned into 8-bit RGBA (value ranges, linear-to-sRGB, dithering). Colour is
// converted with each tile; values, which are shown over the picture's range, tile by tile once
// every tile's range is in.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"
#include "surface/program.h"

// A tile's range of its first three channels (non-finite values counted as 0), with the row-major
// pixel index where each bound first shows (UINT64_MAX when no value passed the start of +-1e30):
// merged in any order, the ranges give what one scan of the picture gives, signs of zero included.
struct SurfaceTileRange {
  float min[3], max[3];
  uint64_t minAt[3], maxAt[3];
};

struct SurfaceBakeJob {
  SurfaceProgram *program;  // owned by the job once queued
  float *image;             // W x H x program channels, zeroed, rows top-down
  unsigned char *rgba;      // W x H x 4
  SurfaceTileRange *ranges; // tileCount
  int width, height;
  int tilesAcross, tileCount;
  alignas(64) int32_t nextTile;   // atomic; the claims and counts of the tiles, then of their
  alignas(64) int32_t finishedTiles;  // conversion, each on its own cache line
  alignas(64) int32_t nextConvert;
  alignas(64) int32_t convertedTiles;
  alignas(64) int32_t convertOpen;     // atomic; set once the ranges are merged and tiles wait converting
  int32_t cancel, done, failed;        // atomic; failed: a tile could not get its scratch
  alignas(64) uint64_t startNs;
  float elapsedMs;
  float min[3], max[3];
  SurfaceBakeJob *next;
  int queued;
};

// A per-thread tile scratch; grows, never shrinks until freed.
struct SurfaceScratch {
  void *data;
  size_t size;
};

// Queues a job for program over W x H: the job, or null with error (SURFACE_ERROR_SIZE) set:
// "no bake worker could be started", "out of memory for a %d by %d bake", or a size below 1. On
// failure the program stays the caller's.
SurfaceBakeJob *surfacePoolStart(SurfaceProgram *program, int width, int height, char *error);
// Computes tile t into the job's float image and its range, and converts a colour tile to RGBA
// (without ranges or rgba, only the float image); 0 when its scratch could not be had (job->failed
// set). A cancelled job's tile stops between bands of rows and is left unfinished.
int surfaceRunTile(SurfaceBakeJob *job, int tile, SurfaceScratch *scratch);
// Merges the tiles' ranges into the job's; 1 when the tiles still wait converting (values), 0 when
// surfaceRunTile converted them.
int surfaceBakeRange(SurfaceBakeJob *job);
// Writes tile t's RGBA from the float image (values over the job's merged range).
void surfaceConvertTile(SurfaceBakeJob *job, int tile);
// On the calling thread: the range, each tile's conversion still to do and the elapsed time.
void surfaceBakeFinish(SurfaceBakeJob *job);
// Frees a job that is done (or was never queued), its program and its images.
void surfaceJobFree(SurfaceBakeJob *job);
void surfaceScratchFree(SurfaceScratch *scratch);
// Builds the linear-to-sRGB table once (later calls do nothing).
void surfaceSrgbTable(void);
// How many workers a machine of n processors runs: n - 1, at least 1.
int surfacePoolWorkers(int processors);

// For tests: the allocator of job records (jobAlloc returns zeroed memory) and a call a worker
// makes right after counting a tile that did not complete its job. Null members are calloc, free
// and nothing; set them while no job is queued.
struct SurfacePoolHooks {
  void *(*jobAlloc)(size_t size);
  void (*jobFree)(void *job);
  void (*counted)(void);
};
void surfacePoolSetHooks(const SurfacePoolHooks *hooks);  // null restores the defaults
