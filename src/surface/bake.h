// The surface library: one material file kept compiled and in step with the disk, questions about
// its materials, nodes and params, bake requests served from a cache of textures under a memory
// budget (asynchronous bakes on the worker pool), a synchronous bake, and the param write-back.
// Every call runs on the renderer's thread.
#pragma once
#include <stdint.h>

#include "surface/bake_pool.h"
#include "surface/material.h"

struct Renderer;
struct Texture;

enum { SURFACE_LIBRARY_ERROR_SIZE = 512 };

struct SurfaceBakeRequest {
  int material;
  int node;  // -1 the material's output node
  int width, height;  // logical pixels
  float scale;        // bake pixels per logical pixel; 0 or less is 1
  int variant;
};

struct SurfaceBakeResult {
  Texture *texture;
  const char *error;  // null on success
  float elapsedMs;
  float min[3], max[3];
  int busy;   // a bake for this request runs
  int stale;  // the texture is borrowed from another bake of the node
  int displayMode;
};

struct SurfaceBakeSlot {
  uint64_t programHash;
  uint32_t materialHash, nodeHash;
  int variant, width, height, generation, editStamp, material, node;
  float scale;
  Texture *texture;
  SurfaceBakeJob *job;
  uint64_t lastUse;
  uint64_t bytes;
  float elapsedMs, min[3], max[3];
  int displayMode, channels;
  int failed;
  char error[SURFACE_ERROR_SIZE];
};

struct SurfaceLibrary {
  char path[4096];
  SurfaceGeneration gen;
  char lastError[SURFACE_LIBRARY_ERROR_SIZE];
  uint64_t fileStamp;
  uint64_t lastPoll;
  int generation;
  SurfaceBakeSlot *slots;
  int slotCount, slotCap;
  SurfaceBakeJob **orphans;
  int orphanCount, orphanCap;
  uint64_t budget, bytesInUse;
  Renderer *renderer;
};

// Opening, reloading and polling.
SurfaceLibrary *surfaceLibraryOpen(const char *path);  // null only when out of memory
void surfaceLibraryClose(SurfaceLibrary *lib);           // cancels and waits for its bakes; null ignored
void surfaceReload(SurfaceLibrary *lib);                 // success leaves the last error empty
int surfacePoll(SurfaceLibrary *lib);                    // 1 when the file changed and was reloaded
void surfaceSetBudget(SurfaceLibrary *lib, uint64_t bytes);
const char *surfaceLibraryPath(const SurfaceLibrary *lib);
const char *surfaceLastError(const SurfaceLibrary *lib);
int surfaceBusy(const SurfaceLibrary *lib);  // 1 while a slot's bake runs

// Baking.
int surfaceBake(SurfaceLibrary *lib, Renderer *r, const SurfaceBakeRequest *req, SurfaceBakeResult *out);  // 0 / -1
// Bakes width x height RGBA pixels into dst on this thread; 0, or -1 with out->error.
int surfaceBakeNow(SurfaceLibrary *lib, const SurfaceBakeRequest *req, int width, int height, unsigned char *dst,
                   SurfaceBakeResult *out);
void surfaceUploadFinished(SurfaceLibrary *lib);  // takes in finished bakes
void surfaceOrphan(SurfaceLibrary *lib, int slot);  // cancels the slot's bake, drops its texture and the slot

// Materials, nodes and params ("" / 0 / -1 for an index outside its range).
int surfaceMaterialCount(const SurfaceLibrary *lib);
int surfaceMaterialFind(const SurfaceLibrary *lib, const char *name);
const char *surfaceMaterialName(const SurfaceLibrary *lib, int material);
const char *surfaceMaterialError(const SurfaceLibrary *lib, int material);
int surfaceNodeCount(const SurfaceLibrary *lib, int material);
const char *surfaceNodeName(const SurfaceLibrary *lib, int material, int node);
const char *surfaceNodeKind(const SurfaceLibrary *lib, int material, int node);
int surfaceNodeLine(const SurfaceLibrary *lib, int material, int node);
int surfaceOutputNode(const SurfaceLibrary *lib, int material);
int surfaceParamCount(const SurfaceLibrary *lib, int material);
const char *surfaceParamName(const SurfaceLibrary *lib, int material, int param);
int surfaceParamGet(const SurfaceLibrary *lib, int material, int param, float *value, float *min, float *max);

// Param edits and their write-back into the file.
int surfaceParamSet(SurfaceLibrary *lib, int material, int param, float value);  // -1 bad index, 0 same, 1 stored
int surfaceParamsChanged(const SurfaceLibrary *lib);  // params whose value differs from the file's
// Writes the changed values into the file (through "%s.tmp"): 0 nothing changed, the edits
// written, or -1 with the last error set. A file changed on disk is reloaded, never overwritten.
int surfaceParamCommit(SurfaceLibrary *lib);
// A value as the write-back writes it ("%.4f" without trailing zeros; "-0" is "0"); 0 when not finite.
int surfaceParamText(float value, char *out, int size);

// The clock of polls and budgets (null restores timeNowNs); for tests.
void surfaceSetClock(uint64_t (*now)(void));
