// The surface library: the material file kept compiled, material and param queries, cached bakes.
#include "surface/bake.h"

#include <windows.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "gpu/texture.h"
#include "surface/nodes.h"

// Keeps one material file compiled in memory and serves textures baked from it. surfaceReload
// builds a new generation beside the old one and swaps it in once the file reads, parses and
// passes its checks, so a broken file leaves the last good materials in use. surfaceBake finds a
// matching slot or starts a job, lending an older texture until surfaceUploadFinished turns the
// finished pixels into a new one. Param edits live in the generation, make slots miss through
// editStamp, and reach the file through surfaceParamCommit. Slots and orphans have no lock, so
// these calls belong on one thread.
#define SURFACE_LOG(level, ...) KVT_LOG(level, "src/surface/bake", __VA_ARGS__)

namespace {

// Drives the poll interval and the slots' last-use times; surfaceBakeNow takes its start time from
// timeNowNs directly.
uint64_t (*g_now)(void) = timeNowNs;
char g_nowError[SURFACE_ERROR_SIZE];  // the synchronous bake's error, kept until the next one

// Doubles from 16 until `need` fits, so 17 gives 32. On failure the old array and capacity stay
// valid. Growing may move the array, so pointers into it must be taken again afterwards.
bool grow(void **data, int *cap, int need, size_t size) {
  if (need <= *cap) return true;
  int c = *cap ? *cap : 16;
  while (c < need) c *= 2;
  void *n = realloc(*data, (size_t)c * size);
  if (!n) return false;
  *data = n;
  *cap = c;
  return true;
}

// The text is formatted into a buffer twice the size and then cut at a UTF-8 boundary, so a long
// path cannot leave half a character at the end.
void setLastError(SurfaceLibrary *lib, const char *fmt, ...) {
  char msg[SURFACE_LIBRARY_ERROR_SIZE * 2];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  size_t n = strlen(msg);
  if (n >= SURFACE_LIBRARY_ERROR_SIZE) n = utf8Boundary(msg, SURFACE_LIBRARY_ERROR_SIZE - 1);
  memcpy(lib->lastError, msg, n);
  lib->lastError[n] = 0;
}

bool readFile(const char *path, char **text, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long long len = ok ? _ftelli64(f) : -1;
  // The limit keeps the length plus its closing zero byte within a signed 32-bit int. An empty
  // file passes and gives an empty text.
  ok = ok && len >= 0 && len <= 2147483646LL && fseek(f, 0, SEEK_SET) == 0;
  char *buf = ok ? (char *)malloc((size_t)len + 1) : nullptr;
  ok = buf && fread(buf, 1, (size_t)len, f) == (size_t)len;
  fclose(f);
  if (!ok) {
    free(buf);
    return false;
  }
  buf[len] = 0;
  *text = buf;
  *size = (size_t)len;
  return true;
}

bool validMaterial(const SurfaceLibrary *lib, int m) { return lib && m >= 0 && m < lib->gen.count; }

// Param edits carried across a reload by material and param name.
void carryEdits(SurfaceGeneration *to, const SurfaceGeneration *from) {
  // Only params that differ from their file value are carried. The new generation's fileValue
  // stays as read, so when the file already holds the edited value nothing is left to write. An
  // edit whose material or param name is gone is dropped.
  for (int i = 0; i < from->count; i++) {
    const SurfaceMaterial &om = from->materials[i];
    for (int k = 0; k < om.paramCount; k++) {
      const SurfaceParam &op = om.params[k];
      if (op.value == op.fileValue) continue;
      for (int j = 0; j < to->count; j++) {
        SurfaceMaterial &nm = to->materials[j];
        if (strcmp(nm.name, om.name) != 0) continue;
        int at = surfaceMaterialParamFind(&nm, op.name);
        if (at >= 0 && nm.params[at].value != op.value) {
          nm.params[at].value = op.value;
          nm.editStamp++;
        }
      }
    }
  }
}

void takeStamp(SurfaceLibrary *lib) { lib->fileStamp = platformFileStamp(lib->path); }

// Releases what a slot owns but leaves the slot in the array; surfaceOrphan closes the gap.
void slotFree(SurfaceLibrary *lib, int i) {
  SurfaceBakeSlot *s = &lib->slots[i];
  if (s->job) {
    // Bake threads may still be using the job, so it is only told to stop and is parked in orphans
    // until its done flag is set. If it cannot be parked, waiting here is the only way to free it.
    atomicExchange(&s->job->cancel, 1);
    if (grow((void **)&lib->orphans, &lib->orphanCap, lib->orphanCount + 1, sizeof(SurfaceBakeJob *))) {
      lib->orphans[lib->orphanCount++] = s->job;
    } else {
      SURFACE_LOG(LOG_ERROR, "surface bake: out of memory tracking a cancelled bake, waiting for it instead");
      while (!atomicLoad(&s->job->done)) threadSleep(1);
      surfaceJobFree(s->job);
    }
    s->job = nullptr;
  }
  if (s->texture) {
    textureDestroy(s->texture);
    lib->bytesInUse -= s->bytes;
    s->texture = nullptr;
  }
}

// Drops the least recently used textures until the budget holds. Textures used within the last
// second are kept, so the total may stay over budget for a while: an age of 999,999,999 ns stays,
// one more may go. The scan starts over after each removal because slots move.
void enforceBudget(SurfaceLibrary *lib, uint64_t now) {
  while (lib->bytesInUse > lib->budget) {
    int oldest = -1;
    for (int i = 0; i < lib->slotCount; i++) {
      const SurfaceBakeSlot &s = lib->slots[i];
      if (!s.texture || now - s.lastUse <= 999999999ull) continue;
      if (oldest < 0 || s.lastUse < lib->slots[oldest].lastUse) oldest = i;
    }
    if (oldest < 0) return;
    surfaceOrphan(lib, oldest);
  }
}

// The slot keeps these figures because the job that measured them is freed after upload.
void copyStats(SurfaceBakeSlot *s, const SurfaceBakeJob *job) {
  s->elapsedMs = job->elapsedMs;
  memcpy(s->min, job->min, sizeof s->min);
  memcpy(s->max, job->max, sizeof s->max);
}

// The texture is lent, not given: the slot still owns it and destroys it when it is dropped or
// replaced.
void resultFrom(SurfaceBakeResult *out, const SurfaceBakeSlot &s) {
  out->busy = s.job ? 1 : 0;
  out->texture = s.texture;
  out->displayMode = s.displayMode;
  out->elapsedMs = s.elapsedMs;
  memcpy(out->min, s.min, sizeof out->min);
  memcpy(out->max, s.max, sizeof out->max);
}

// A negative node number asks for the material's output node. A material error is returned as a
// pointer into the generation, so it lasts only until the next successful reload.
bool checkRequest(const SurfaceLibrary *lib, const SurfaceBakeRequest *req, int *node, SurfaceBakeResult *out) {
  if (!validMaterial(lib, req->material)) {
    out->error = "no such material";
    return false;
  }
  const SurfaceMaterial &m = lib->gen.materials[req->material];
  *node = req->node < 0 ? m.outputNode : req->node;
  if (m.error[0]) {
    out->error = m.error;
    return false;
  }
  if (*node < 0 || *node >= m.nodeCount) {
    out->error = "no such node";
    return false;
  }
  return true;
}

// The negated test also sends NaN to 1, and the limit is tested before the cast because converting
// a float too big for an int is undefined.
int clampSide(float v, int limit) {
  if (!(v >= 1)) return 1;
  if (v >= (float)limit) return limit;
  return (int)v;
}

}  // namespace

void surfaceSetClock(uint64_t (*now)(void)) { g_now = now ? now : timeNowNs; }

// Returns a library even when the file cannot be loaded: it then has no materials and lastError
// tells why, and surfacePoll can load the file once its stamp changes. Null means out of memory
// only.
SurfaceLibrary *surfaceLibraryOpen(const char *path) {
  SurfaceLibrary *lib = (SurfaceLibrary *)calloc(1, sizeof(SurfaceLibrary));
  if (!lib) {
    SURFACE_LOG(LOG_ERROR, "surface library: out of memory opening '%s'", path ? path : "");
    return nullptr;
  }
  surfaceNoiseCalibrate();
  surfaceSrgbTable();
  strCopy(lib->path, path ? path : "", sizeof lib->path);
  // 512 MiB, which holds 32 textures of 2048 x 2048 at 4 bytes a pixel.
  lib->budget = 536870912ull;
  // Taken before the file is read, so a change made during the read still shows as a new stamp at
  // the next poll.
  takeStamp(lib);
  lib->lastPoll = g_now();
  surfaceReload(lib);
  return lib;
}

// Each failing step leaves its reason in msg, and an empty msg means success. A material that does
// not compile keeps its own error and does not reject the file, so the others stay usable.
void surfaceReload(SurfaceLibrary *lib) {
  if (!lib) return;
  SurfaceGeneration gen = {};
  char msg[SURFACE_LIBRARY_ERROR_SIZE] = "";
  if (!readFile(lib->path, &gen.text, &gen.size)) {
    snprintf(msg, sizeof msg, "cannot read '%s'", lib->path);
  } else if (blockDocParse(&gen.doc, gen.text, gen.size) != 0) {
    snprintf(msg, sizeof msg, "%s:%s", lib->path, gen.doc.error);
  } else if (surfaceFileCheck(&gen.doc, lib->path, msg, sizeof msg) != 0) {
    // msg holds the rule that failed
  } else if (surfaceMaterialsMake(&gen) != 0) {
    snprintf(msg, sizeof msg, "out of memory");
  } else {
    for (int i = 0; i < gen.count; i++) surfaceMaterialCompile(&gen, i);
  }
  if (msg[0]) {
    surfaceGenerationFree(&gen);
    setLastError(lib, "%s", msg);
    SURFACE_LOG(LOG_WARN, "surface library not reloaded: %s", lib->lastError);
    return;
  }
  // The edits must be copied before the old generation is freed. All pointers into the old
  // materials, nodes and params end here.
  carryEdits(&gen, &lib->gen);
  surfaceGenerationFree(&lib->gen);
  lib->gen = gen;
  lib->lastError[0] = 0;
  // Makes the slots miss the quick match in surfaceBake; those whose program hash is unchanged are
  // found again there without a new bake.
  lib->generation++;
  for (int i = 0; i < gen.count; i++)
    if (gen.materials[i].error[0])
      SURFACE_LOG(LOG_WARN, "surface material '%s': %s", gen.materials[i].name, gen.materials[i].error);
}

// Looks at the file at most every 250 ms. The result 1 means a reload was tried, not that it
// succeeded.
int surfacePoll(SurfaceLibrary *lib) {
  if (!lib) return 0;
  uint64_t now = g_now();
  if (now - lib->lastPoll < 250000000ull) return 0;
  lib->lastPoll = now;
  uint64_t stamp = platformFileStamp(lib->path);
  if (stamp == lib->fileStamp) return 0;
  // Stored before the reload, so a broken file is tried and logged once, not at each poll.
  lib->fileStamp = stamp;
  surfaceReload(lib);
  return 1;
}

void surfaceSetBudget(SurfaceLibrary *lib, uint64_t bytes) {
  if (lib) lib->budget = bytes;
}

const char *surfaceLibraryPath(const SurfaceLibrary *lib) { return lib ? lib->path : ""; }
const char *surfaceLastError(const SurfaceLibrary *lib) { return lib ? lib->lastError : ""; }

// Cancelled jobs waiting in orphans do not count as busy.
int surfaceBusy(const SurfaceLibrary *lib) {
  for (int i = 0; lib && i < lib->slotCount; i++)
    if (lib->slots[i].job) return 1;
  return 0;
}

// Collects finished jobs without waiting: orphans are freed, and a slot's pixels become its
// texture. surfaceBake calls this first, so a job that ended since the last call is served at
// once.
void surfaceUploadFinished(SurfaceLibrary *lib) {
  if (!lib) return;
  for (int i = 0; i < lib->orphanCount;) {
    if (atomicLoad(&lib->orphans[i]->done)) {
      surfaceJobFree(lib->orphans[i]);
      // The last orphan fills the gap, so i stays where it is to look at the one moved in.
      lib->orphans[i] = lib->orphans[--lib->orphanCount];
    } else {
      i++;
    }
  }
  for (int i = 0; i < lib->slotCount; i++) {
    SurfaceBakeSlot *s = &lib->slots[i];
    if (!s->job || !atomicLoad(&s->job->done)) continue;
    SurfaceBakeJob *job = s->job;
    // A failure stays in the slot with its text, and surfaceBake returns it for the same request
    // instead of baking again.
    if (atomicLoad(&job->failed)) {
      s->failed = 1;
      snprintf(s->error, sizeof s->error, "out of memory for a %d by %d bake", s->width, s->height);
    } else {
      Texture *t = lib->renderer && s->width > 0 && s->height > 0
                       ? textureCreate(lib->renderer, s->width, s->height, job->rgba, 1)
                       : nullptr;
      if (t) {
        // The old texture's bytes are taken off before s->bytes is overwritten, which keeps
        // bytesInUse equal to the sum over the slots that hold a texture.
        if (s->texture) {
          textureDestroy(s->texture);
          lib->bytesInUse -= s->bytes;
        }
        s->texture = t;
        s->bytes = (uint64_t)s->width * (uint64_t)s->height * 4;
        lib->bytesInUse += s->bytes;
      } else {
        s->failed = 1;
        snprintf(s->error, sizeof s->error, "the renderer refused a %d by %d texture", s->width, s->height);
      }
    }
    copyStats(s, job);
    surfaceJobFree(job);
    s->job = nullptr;
  }
}

// Removes a slot by moving the last one into its place. Slot numbers and pointers are not stable
// across this call, so a loop that removes slots must run backwards or start over.
void surfaceOrphan(SurfaceLibrary *lib, int slot) {
  if (!lib || slot < 0 || slot >= lib->slotCount) return;
  slotFree(lib, slot);
  lib->slots[slot] = lib->slots[--lib->slotCount];
}

// Meant to be called again with the same request until the texture is there. A result of 0 may
// come with busy set and a lent texture marked stale, or with no texture at all. An error text
// from a slot lasts only while that slot stays in place.
int surfaceBake(SurfaceLibrary *lib, Renderer *r, const SurfaceBakeRequest *req, SurfaceBakeResult *out) {
  memset(out, 0, sizeof *out);
  if (!lib || !req) {
    out->error = "no such material";
    return -1;
  }
  // The first renderer given is kept, since the slots' textures are created with it.
  if (!lib->renderer) lib->renderer = r;
  else if (lib->renderer != r) {
    out->error = "a surface library serves one renderer";
    return -1;
  }
  surfaceUploadFinished(lib);
  int node = -1;
  if (!checkRequest(lib, req, &node, out)) return -1;
  const SurfaceMaterial &m = lib->gen.materials[req->material];
  int limit = r ? rendererMaxTextureSize(r) : 4096;
  if (limit < 1) limit = 4096;
  float s = req->scale > 0 ? req->scale : 1.0f;
  // Rounds to the nearest pixel: a width of 33 at scale 1.5 is 49.5 and becomes 50. The result
  // stays within 1 and the renderer's limit.
  int W = clampSide(floorf((float)req->width * s + 0.5f), limit);
  int H = clampSide(floorf((float)req->height * s + 0.5f), limit);
  // Names outlive a reload, while indexes and stamps do not, so the hashes are what links a
  // request to older slots of the same material and node.
  uint32_t mh = surfaceNameHash(m.name), nh = surfaceNameHash(m.nodes[node].name);
  uint64_t now = g_now();
  int at = -1;
  // The quick match compares plain keys and builds no program, which keeps a repeated request
  // cheap. Failed slots match too, so a failure is not tried again until part of the key changes.
  for (int i = 0; i < lib->slotCount && at < 0; i++) {
    const SurfaceBakeSlot &sl = lib->slots[i];
    if (sl.generation == lib->generation && sl.material == req->material && sl.editStamp == m.editStamp &&
        sl.node == node && sl.variant == req->variant && sl.width == W && sl.height == H && sl.scale == s)
      at = i;
  }
  if (at < 0) {
    char err[SURFACE_ERROR_SIZE];
    SurfaceProgram *prog = surfaceProgramBuild(&m, node, req->variant, s, err);
    uint64_t hash = prog ? surfaceProgramHash(prog) : 0;
    // The second match goes by program content. A slider moved from 0.5 to 0.8 and back has raised
    // editStamp by 2, yet its program is the same again and the earlier slot can be used.
    for (int i = 0; prog && i < lib->slotCount && at < 0; i++) {
      const SurfaceBakeSlot &sl = lib->slots[i];
      if (!sl.failed && sl.programHash == hash && sl.width == W && sl.height == H) at = i;
    }
    if (at >= 0) {
      surfaceProgramFree(prog);
    } else {
      // Running bakes of the same material, node, variant and size are out of date now, so
      // dragging a slider does not pile up jobs. Finished slots stay as lenders. Going backwards
      // is needed because surfaceOrphan moves the last slot, already looked at, into the gap.
      for (int i = lib->slotCount - 1; i >= 0; i--) {
        const SurfaceBakeSlot &sl = lib->slots[i];
        if (sl.job && sl.materialHash == mh && sl.nodeHash == nh && sl.variant == req->variant && sl.width == W &&
            sl.height == H)
          surfaceOrphan(lib, i);
      }
      if (!grow((void **)&lib->slots, &lib->slotCap, lib->slotCount + 1, sizeof(SurfaceBakeSlot))) {
        surfaceProgramFree(prog);
        out->error = "out of memory";
        return -1;
      }
      at = lib->slotCount++;
      SurfaceBakeSlot *sl = &lib->slots[at];
      // The entry may hold fresh memory from realloc or the remains of a moved slot, and a
      // leftover job or texture pointer would later be freed twice.
      memset(sl, 0, sizeof *sl);
      sl->programHash = hash;
      sl->materialHash = mh;
      sl->nodeHash = nh;
      if (prog) {
        sl->displayMode = prog->displayMode;
        sl->channels = prog->outputChannels;
        // A started job takes over the program; it is freed here only when no job was started.
        sl->job = surfacePoolStart(prog, W, H, sl->error);
        if (!sl->job) {
          sl->failed = 1;
          surfaceProgramFree(prog);
        }
      } else {
        // A program that cannot be built still gets a slot, which keeps the error text and saves
        // building it again on each call.
        sl->failed = 1;
        strCopy(sl->error, err, sizeof sl->error);
      }
    }
    SurfaceBakeSlot *sl = &lib->slots[at];
    // Written for a slot found by hash as well, so the next identical request ends at the quick
    // match.
    sl->generation = lib->generation;
    sl->material = req->material;
    sl->editStamp = m.editStamp;
    sl->node = node;
    sl->variant = req->variant;
    sl->width = W;
    sl->height = H;
    sl->scale = s;
  }
  SurfaceBakeSlot *sl = &lib->slots[at];
  sl->lastUse = now;
  if (sl->failed) {
    out->error = sl->error;
    return -1;
  }
  resultFrom(out, *sl);
  if (!sl->texture) {
    // While the bake runs, the most recently used texture of the same material, node and variant
    // is lent, even at another size or with older param values.
    int lender = -1;
    for (int i = 0; i < lib->slotCount; i++) {
      const SurfaceBakeSlot &o = lib->slots[i];
      if (!o.texture || o.materialHash != mh || o.nodeHash != nh || o.variant != req->variant) continue;
      if (lender < 0 || o.lastUse > lib->slots[lender].lastUse) lender = i;
    }
    if (lender >= 0) {
      out->texture = lib->slots[lender].texture;
      out->stale = 1;
      // Counts as a use, or the budget check below could destroy the texture just handed out.
      lib->slots[lender].lastUse = now;
    }
  }
  // Last, because it may move slots: sl and at are not valid after it. The slots used by this call
  // carry the time now and cannot be dropped.
  enforceBudget(lib, now);
  return 0;
}

// Bakes on the calling thread straight into dst, which must hold 4 bytes a pixel, and touches no
// slot or texture. Texts in g_nowError are shared by all libraries and last until the next call.
int surfaceBakeNow(SurfaceLibrary *lib, const SurfaceBakeRequest *req, int width, int height, unsigned char *dst,
                   SurfaceBakeResult *out) {
  memset(out, 0, sizeof *out);
  g_nowError[0] = 0;
  int node = -1;
  if (!lib || !req || !checkRequest(lib, req, &node, out)) {
    if (!out->error) out->error = "no such material";
    return -1;
  }
  if (width < 1 || height < 1 || !dst) {
    snprintf(g_nowError, sizeof g_nowError, "a bake needs at least 1 by 1 pixels, not %d by %d", width, height);
    out->error = g_nowError;
    return -1;
  }
  SurfaceProgram *prog = surfaceProgramBuild(&lib->gen.materials[req->material], node, req->variant, req->scale, g_nowError);
  if (!prog) {
    out->error = g_nowError;
    return -1;
  }
  size_t floats = (size_t)width * (size_t)height;
  SurfaceBakeJob job = {};
  // Rounded up, so a partial tile at the right or bottom edge counts as a whole one.
  job.tilesAcross = (width + SURFACE_TILE - 1) / SURFACE_TILE;
  job.tileCount = job.tilesAcross * ((height + SURFACE_TILE - 1) / SURFACE_TILE);
  // Dividing back shows whether the product wrapped, and the second test leaves room for 3 floats
  // a pixel. When either fails, image stays null and the out of memory path below is taken.
  if (floats / (size_t)width == (size_t)height && floats <= SIZE_MAX / sizeof(float) / 3) {
    job.image = (float *)calloc(floats * (size_t)prog->outputChannels, sizeof(float));
    job.ranges = (SurfaceTileRange *)calloc((size_t)job.tileCount, sizeof(SurfaceTileRange));
  }
  if (!job.image || !job.ranges) {
    free(job.image);
    free(job.ranges);
    surfaceProgramFree(prog);
    snprintf(g_nowError, sizeof g_nowError, "out of memory");
    out->error = g_nowError;
    return -1;
  }
  job.program = prog;
  job.rgba = dst;
  job.width = width;
  job.height = height;
  job.startNs = timeNowNs();
  SurfaceScratch scratch = {};
  // One scratch serves all tiles, and the loop ends at the first tile that fails.
  // surfaceBakeFinish runs only after every tile is done.
  for (int t = 0; t < job.tileCount && !job.failed; t++) surfaceRunTile(&job, t, &scratch);
  surfaceScratchFree(&scratch);
  int rc = 0;
  if (job.failed) {
    snprintf(g_nowError, sizeof g_nowError, "out of memory for a %d by %d bake", width, height);
    out->error = g_nowError;
    rc = -1;
  } else {
    surfaceBakeFinish(&job);
    out->displayMode = prog->displayMode;
    out->elapsedMs = job.elapsedMs;
    memcpy(out->min, job.min, sizeof out->min);
    memcpy(out->max, job.max, sizeof out->max);
  }
  // The job is on the stack and its rgba is the caller's dst, so its parts are freed one by one
  // instead of with surfaceJobFree.
  free(job.image);
  free(job.ranges);
  surfaceProgramFree(prog);
  return rc;
}

void surfaceLibraryClose(SurfaceLibrary *lib) {
  if (!lib) return;
  // Running jobs move to orphans with cancel set. The loop below waits until each is done, and
  // only then are the generation and the library freed.
  for (int i = lib->slotCount - 1; i >= 0; i--) surfaceOrphan(lib, i);
  while (lib->orphanCount > 0) {
    surfaceUploadFinished(lib);
    if (lib->orphanCount > 0) threadSleep(1);
  }
  free(lib->slots);
  free(lib->orphans);
  surfaceGenerationFree(&lib->gen);
  free(lib);
}

// ---- Questions ----------------------------------------------------------------------------------

int surfaceMaterialCount(const SurfaceLibrary *lib) { return lib ? lib->gen.count : 0; }

int surfaceMaterialFind(const SurfaceLibrary *lib, const char *name) {
  for (int i = 0; lib && name && i < lib->gen.count; i++)
    if (strcmp(lib->gen.materials[i].name, name) == 0) return i;
  return -1;
}

const char *surfaceMaterialName(const SurfaceLibrary *lib, int m) {
  return validMaterial(lib, m) ? lib->gen.materials[m].name : "";
}

const char *surfaceMaterialError(const SurfaceLibrary *lib, int m) {
  return validMaterial(lib, m) ? lib->gen.materials[m].error : "";
}

int surfaceNodeCount(const SurfaceLibrary *lib, int m) { return validMaterial(lib, m) ? lib->gen.materials[m].nodeCount : 0; }

// Null for an index out of range, which the callers turn into "" or 0. The pointer lasts until the
// next successful reload.
static const SurfaceNode *nodeAt(const SurfaceLibrary *lib, int m, int n) {
  if (!validMaterial(lib, m) || n < 0 || n >= lib->gen.materials[m].nodeCount) return nullptr;
  return &lib->gen.materials[m].nodes[n];
}

const char *surfaceNodeName(const SurfaceLibrary *lib, int m, int n) {
  const SurfaceNode *node = nodeAt(lib, m, n);
  return node ? node->name : "";
}

const char *surfaceNodeKind(const SurfaceLibrary *lib, int m, int n) {
  const SurfaceNode *node = nodeAt(lib, m, n);
  return node ? surfaceKinds[node->kind].name : "";
}

int surfaceNodeLine(const SurfaceLibrary *lib, int m, int n) {
  const SurfaceNode *node = nodeAt(lib, m, n);
  return node ? (int)node->defining->line : 0;
}

int surfaceOutputNode(const SurfaceLibrary *lib, int m) { return validMaterial(lib, m) ? lib->gen.materials[m].outputNode : -1; }

int surfaceParamCount(const SurfaceLibrary *lib, int m) { return validMaterial(lib, m) ? lib->gen.materials[m].paramCount : 0; }

// Gives a writable param even from a const library, because surfaceParamSet changes the value
// through it.
static SurfaceParam *paramAt(const SurfaceLibrary *lib, int m, int p) {
  if (!validMaterial(lib, m) || p < 0 || p >= lib->gen.materials[m].paramCount) return nullptr;
  return &lib->gen.materials[m].params[p];
}

const char *surfaceParamName(const SurfaceLibrary *lib, int m, int p) {
  const SurfaceParam *param = paramAt(lib, m, p);
  return param ? param->name : "";
}

int surfaceParamGet(const SurfaceLibrary *lib, int m, int p, float *value, float *min, float *max) {
  const SurfaceParam *param = paramAt(lib, m, p);
  if (!param) return -1;
  if (value) *value = param->value;
  if (min) *min = param->min;
  if (max) *max = param->max;
  return 0;
}

// ---- Param edits and write-back -----------------------------------------------------------------

int surfaceParamSet(SurfaceLibrary *lib, int m, int p, float value) {
  SurfaceParam *param = paramAt(lib, m, p);
  if (!param || !isfinite(value)) return -1;  // a value the file could not hold is refused
  if (value == param->value) return 0;
  param->value = value;
  // Makes the next surfaceBake of this material miss the quick match and compare programs.
  lib->gen.materials[m].editStamp++;
  return 1;
}

// Compares with the file's values, so a slider moved away and back does not count.
int surfaceParamsChanged(const SurfaceLibrary *lib) {
  int n = 0;
  for (int i = 0; lib && i < lib->gen.count; i++)
    for (int k = 0; k < lib->gen.materials[i].paramCount; k++)
      if (lib->gen.materials[i].params[k].value != lib->gen.materials[i].params[k].fileValue) n++;
  return n;
}

// Writes at most four decimals without trailing zeros: 0.5 is "0.5000" and becomes "0.5", 2
// becomes "2", and -0.00001 passes through "-0.0000" and "-0" to "0". Returns 0 when the value is
// not finite or the text does not fit.
int surfaceParamText(float value, char *out, int size) {
  if (!out || size < 2 || !isfinite(value)) return 0;
  char buf[64];
  snprintf(buf, sizeof buf, "%.4f", (double)value);
  char *dot = strchr(buf, '.');
  if (dot) {
    char *end = buf + strlen(buf);
    while (end > dot + 1 && end[-1] == '0') *--end = 0;
    if (end == dot + 1) *dot = 0;
  }
  if (strcmp(buf, "-0") == 0) strcpy(buf, "0");
  return strCopy(out, buf, (size_t)size) < (size_t)size;
}

namespace {

// One change of the file text: `length` bytes at `position` replaced by `text`.
struct Edit {
  // Both count in the text as it was loaded, not in the text being changed.
  int64_t position, length;
  char *text;  // malloc'ed, null while empty
  size_t used, cap;
  int order;
};

// Appends n bytes; false when out of memory.
bool editAppend(Edit *e, const char *s, size_t n) {
  // The extra byte is for the closing zero. When realloc fails the old text stays in the edit, and
  // editsFree releases it.
  if (e->used + n + 1 > e->cap) {
    size_t cap = e->cap ? e->cap : 64;
    while (cap < e->used + n + 1) cap *= 2;
    char *t = (char *)realloc(e->text, cap);
    if (!t) return false;
    e->text = t;
    e->cap = cap;
  }
  memcpy(e->text + e->used, s, n);
  e->used += n;
  e->text[e->used] = 0;
  return true;
}

bool editAppend(Edit *e, const char *s) { return editAppend(e, s, strlen(s)); }

// A param name as the file can read it back: a bare word, or a quoted string with its escapes.
bool editAppendName(Edit *e, const SurfaceParam &p) {
  // An empty name is quoted too, as a bare one would vanish from the line. The name a"b is written
  // as "a\"b".
  if (!p.quoted && p.name[0]) return editAppend(e, p.name);
  if (!editAppend(e, "\"", 1)) return false;
  for (const char *c = p.name; *c; c++) {
    if ((*c == '"' || *c == '\\') && !editAppend(e, "\\", 1)) return false;
    if (!editAppend(e, c, 1)) return false;
  }
  return editAppend(e, "\"", 1);
}

void editsFree(Edit *edits, int count) {
  for (int i = 0; i < count; i++) free(edits[i].text);
  free(edits);
}

// Sorts from the end of the file to its start: with edits at 10 and 50, the one at 50 goes first
// and leaves offset 10 valid. The order field settles ties.
int editCompare(const void *a, const void *b) {
  const Edit *x = (const Edit *)a, *y = (const Edit *)b;
  if (x->position != y->position) return x->position > y->position ? -1 : 1;
  return x->order - y->order;
}

bool changedOnDisk(SurfaceLibrary *lib) {
  uint64_t stamp = platformFileStamp(lib->path);
  if (stamp == lib->fileStamp) return false;
  lib->fileStamp = stamp;
  surfaceReload(lib);  // the edits carry over by material and param name
  // Set after the reload, because a successful reload clears lastError.
  setLastError(lib, "%s changed on disk, it was reloaded and the slider values were not written", lib->path);
  return true;
}

}  // namespace

// Writes the changed param values into the file and returns how many, 0 when there were none, or
// -1 with the reason in lastError. The values in memory are kept when it fails.
int surfaceParamCommit(SurfaceLibrary *lib) {
  if (!lib) return -1;
  int changed = surfaceParamsChanged(lib);
  if (changed == 0) return 0;
  // The edit offsets belong to the loaded text and would hit the wrong bytes in a changed file.
  if (changedOnDisk(lib)) return -1;
  const SurfaceGeneration &g = lib->gen;
  // At most one edit per changed param plus one block per material.
  Edit *edits = (Edit *)calloc((size_t)changed + (size_t)g.count, sizeof(Edit));
  if (!edits) {
    setLastError(lib, "out of memory for the %d param edits of %s", changed, lib->path);
    return -1;
  }
  int count = 0;
  for (int mi = 0; mi < g.count; mi++) {
    const SurfaceMaterial &m = g.materials[mi];
    Edit *block = nullptr;  // every inherited param of this material goes into one insertion
    bool ok = true;
    for (int pi = 0; pi < m.paramCount && ok; pi++) {
      const SurfaceParam &p = m.params[pi];
      if (p.value == p.fileValue) continue;
      char value[64];
      surfaceParamText(p.value, value, sizeof value);
      // A number written in this material is replaced in place, which leaves the rest of its line
      // alone. An inherited param gets a line of its own in this material, so the material that
      // declares it keeps its value.
      if (p.declaredBy == mi && p.number) {
        Edit &e = edits[count];
        e.position = p.number->offset;
        e.length = p.number->length;
        e.order = count++;
        ok = editAppend(&e, value);
        continue;
      }
      if (!block) {
        block = &edits[count];
        block->order = count++;
        block->length = 0;
        // For an inherited param "size" at 0.8, a material with a block gets the line "param size
        // 0.8" right after its opening brace; one without a block gets a whole new block at its
        // end.
        if (m.node->blockStart >= 0) {
          block->position = m.node->blockStart;
        } else {
          block->position = m.node->end;
          ok = editAppend(block, " {");
        }
      }
      ok = ok && editAppend(block, "\n\tparam ") && editAppendName(block, p) && editAppend(block, " ") &&
           editAppend(block, value);
    }
    // After "{" the insertion ends its own line; a new block closes on a line of its own.
    if (ok && block) ok = editAppend(block, m.node->blockStart >= 0 ? "\n" : "\n}");
    if (!ok) {
      editsFree(edits, count);
      setLastError(lib, "out of memory for the param edits of material '%s' in %s", m.name, lib->path);
      return -1;
    }
  }
  qsort(edits, (size_t)count, sizeof(Edit), editCompare);
  size_t extra = 0;
  for (int i = 0; i < count; i++) extra += edits[i].used;
  char *text = extra <= SIZE_MAX - g.size - 1 ? (char *)malloc(g.size + extra + 1) : nullptr;
  if (!text) {
    editsFree(edits, count);
    setLastError(lib, "out of memory for the %zu byte new text of %s", g.size + extra, lib->path);
    return -1;
  }
  memcpy(text, g.text, g.size);
  size_t len = g.size;
  for (int i = 0; i < count; i++) {
    const Edit &e = edits[i];
    size_t n = e.used, at = (size_t)e.position, old = (size_t)e.length;
    // The tail is moved first, then the new text is put in. Replacing "0.25" by "0.3" at offset 20
    // of 100 bytes moves 76 bytes from 24 to 23 and leaves 99.
    memmove(text + at + n, text + at + old, len - at - old);
    if (n) memcpy(text + at, e.text, n);
    len = len - old + n;
  }
  editsFree(edits, count);
  char tmp[4096 + 8];
  // The new text goes to a file beside the original and then replaces it, so a failed write leaves
  // the original whole.
  snprintf(tmp, sizeof tmp, "%s.tmp", lib->path);
  FILE *f = fopen(tmp, "wb");
  bool ok = f && fwrite(text, 1, len, f) == len;
  // Buffered bytes may reach the disk only at the close, so its result counts as well.
  if (f && fclose(f) != 0) ok = false;
  free(text);
  // The file may have changed while the text was made: it is never written over.
  if (ok && changedOnDisk(lib)) {
    DeleteFileA(tmp);
    return -1;
  }
  if (!ok || !MoveFileExA(tmp, lib->path, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(tmp);
    setLastError(lib, "could not write %s", lib->path);
    SURFACE_LOG(LOG_ERROR, "surface library: could not write '%s'", lib->path);
    return -1;
  }
  // Takes the stamp of the file just written, or the next poll would treat it as a foreign change.
  takeStamp(lib);
  // Brings the loaded text and the number offsets in line with the new file, which the next commit
  // depends on.
  surfaceReload(lib);
  return changed;
}
