// Launcher core: image cache, pictures by address and kind for the pages.
#include "launcher/images.h"

#include <windows.h>
#include <lz4.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/image.h"
#include "core/log.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "gpu/texture.h"
#include "nelvo.h"
#include "launcher/plat.h"
#include "ui/context.h"

// Turns picture addresses into textures without blocking the caller. imageGetAt finds or makes a
// slot and returns its texture once ready; until then worker threads read and decode files, and
// imagesPump moves slots on once per pass by taking results, making textures and starting
// downloads. A slot usually goes from new to queued, to fetch and downloading when the file is
// missing, then back through the queue to ready. Slots belong to the calling thread; the mutex
// guards the jobs, results and quit flag shared with the workers, which know a slot only by index
// and serial.
#define IMAGES_SRC "src/images"

namespace {
constexpr uint64_t kHashBasis = 0x14650fb0739d0383ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr int kStaleFrames = 4;      // a slot asked for within this many frames is wanted
constexpr int kDropFrames = 5;       // results and downloads not asked for in as many are dropped
constexpr int kIdleFrames = 300;     // ready textures idle for longer are released
// Limits the decoded pictures taken in one pump, which spreads texture creation over several
// passes; the others stay in the result list.
constexpr int kTexturesPerPass = 6;
constexpr int kDownloadsMax = 8;
constexpr int kPrefetchScan = 240;
constexpr int kPrefetchLarge = 48;
constexpr int kPrefetchPending = 6;
constexpr int kAttempts = 3;
}  // namespace

// FNV-1a: each byte is XORed in before the multiplication. The basis is a parameter so that
// imageGetAt can mix the picture kind into a slot key, while file names use the plain basis.
static uint64_t images_hash(const char *text, uint64_t basis) {
  uint64_t h = basis;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    h ^= *p;
    h *= kFnvPrime;
  }
  return h;
}

static int images_target(ImageKind kind) { return kind == IMAGE_LARGE ? 1280 : kind == IMAGE_PREVIEW ? 384 : 128; }

// ---- Allow-list ----------------------------------------------------------------------------

// Local paths use '/' only and hold no ".." component.
static int images_local_path(const char *in, char *out, size_t size) {
  size_t n = strlen(in);
  if (n + 1 > size) return 0;
  for (size_t i = 0; i <= n; i++) out[i] = in[i] == '\\' ? '/' : in[i];
  for (const char *p = out; *p;) {
    const char *end = strchr(p, '/');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    // Only a whole component of two dots is refused: "a/../b" fails, "a..b/c" passes. Backslashes
    // are already converted here, so "a\..\b" fails as well.
    if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
    if (!end) break;
    p = end + 1;
  }
  return 1;
}

static int images_video_thumb(const char *address) {
  // Accepts the base, "/vi/", eleven id characters, a slash and one of three file names, with
  // nothing after them. An empty base accepts nothing.
  const char *base = endpointsGet()->videoThumbBase;
  size_t b = strlen(base);
  if (!b || strncmp(address, base, b) != 0 || strncmp(address + b, "/vi/", 4) != 0) return 0;
  const char *id = address + b + 4;
  for (int i = 0; i < 11; i++) {
    char c = id[i];
    // The terminator fails this test too, so a short id returns here before anything past its end
    // is read.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return 0;
  }
  if (id[11] != '/') return 0;
  const char *file = id + 12;
  return !strcmp(file, "mqdefault.jpg") || !strcmp(file, "hqdefault.jpg") || !strcmp(file, "default.jpg");
}

static int images_hub_site(const char *address) {
  const char *rest;
  if (!strncmp(address, "https://", 8)) rest = address + 8;
  else if (!strncmp(address, "http://", 7)) rest = address + 7;
  else return 0;
  size_t hostLen = strcspn(rest, "/:?#");
  const char *host = endpointsGet()->hubHost;
  size_t n = strlen(host);
  if (!n) return 0;
  if (hostLen == n && !strncmp(rest, host, n)) return 1;
  return hostLen == n + 4 && !strncmp(rest, "www.", 4) && !strncmp(rest + 4, host, n);
}

int imageAddressAllowed(const ImageCache *cache, const char *address, int local) {
  if (!address || !address[0]) return 0;
  if (local) {
    char path[IMAGE_PATH_MAX];
    size_t root = strlen(cache->localRoot);
    // localRoot ends in '/', so a sibling folder whose name merely begins the same doesn't match.
    // The path is normalised first because the root is stored with '/' only. An empty root refuses
    // every local address.
    return root && images_local_path(address, path, sizeof path) && !strncmp(path, cache->localRoot, root);
  }
  return images_video_thumb(address) || images_hub_site(address);
}

int imageCacheFilePath(const ImageCache *cache, const char *address, ImageKind kind, char *out, size_t size) {
  // Small and avatar pictures both have a target of 128, so the "-round" suffix keeps the
  // disc-masked file apart from the plain one of the same address.
  int n = snprintf(out, size, "%s/%016llx-%d%s.kvi", cache->thumbFolder,
                   (unsigned long long)images_hash(address, kHashBasis), images_target(kind),
                   kind == IMAGE_AVATAR ? "-round" : "");
  return n > 0 && (size_t)n < size;
}

int imageDownloadPath(const ImageCache *cache, const char *address, char *out, size_t size) {
  // The name leaves out the kind, so slots of different kinds for one address share a single
  // download.
  int n = snprintf(out, size, "%s/%016llx", cache->downloadFolder, (unsigned long long)images_hash(address, kHashBasis));
  return n > 0 && (size_t)n < size;
}

// ---- Scaling and cache files ---------------------------------------------------------------

unsigned char *imageBoxScale(const unsigned char *src, int stride, int x0, int y0, int w, int h, int tw, int th) {
  // x0, y0, w and h select a rectangle in a source whose stride is counted in pixels, not bytes.
  // The result is a new malloc block of tw x th four-byte pixels, owned by the caller.
  if (!src || w <= 0 || h <= 0 || tw <= 0 || th <= 0) return NULL;
  unsigned char *out = (unsigned char *)malloc((size_t)tw * (size_t)th * 4);
  if (!out) return NULL;
  for (int y = 0; y < th; y++) {
    // Target row y averages the source rows from h*y/th up to, but not including, h*(y+1)/th. With
    // h = 5 and th = 2 these are rows 0-1 and 2-4, so every source row is used once when
    // shrinking.
    uint64_t r0 = (uint64_t)h * (uint64_t)y / (uint64_t)th;
    uint64_t r1 = (uint64_t)h * (uint64_t)(y + 1) / (uint64_t)th;
    // When enlarging, the range can be empty; at least one row is taken so the count below is
    // never zero. With h = 2 and th = 4 the target rows read source rows 0, 0, 1, 1. Columns work
    // the same way.
    if (r1 < r0 + 1) r1 = r0 + 1;
    for (int x = 0; x < tw; x++) {
      uint64_t c0 = (uint64_t)w * (uint64_t)x / (uint64_t)tw;
      uint64_t c1 = (uint64_t)w * (uint64_t)(x + 1) / (uint64_t)tw;
      if (c1 < c0 + 1) c1 = c0 + 1;
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint64_t r = r0; r < r1; r++) {
        const unsigned char *row = src + ((uint64_t)(y0 + r) * (uint64_t)stride + (uint64_t)x0 + c0) * 4;
        for (uint64_t c = c0; c < c1; c++, row += 4)
          for (int k = 0; k < 4; k++) sum[k] += row[k];
      }
      uint64_t count = (r1 - r0) * (c1 - c0);
      unsigned char *o = out + ((size_t)y * (size_t)tw + (size_t)x) * 4;
      for (int k = 0; k < 4; k++) o[k] = (unsigned char)(sum[k] / count);
    }
  }
  return out;
}

static uint32_t images_u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

unsigned char *imageKviDecode(const unsigned char *bytes, size_t length, int *width, int *height) {
  if (!bytes || length <= IMAGE_KVI_HEADER || memcmp(bytes, "KVI1", 4) != 0) return NULL;
  uint32_t w = images_u32(bytes + 4), h = images_u32(bytes + 8);
  // The sides come from the file, so they are limited before they set the size of the allocation.
  if (w < 1 || w > IMAGE_SIDE_MAX || h < 1 || h > IMAGE_SIDE_MAX) return NULL;
  size_t need = (size_t)w * h * 4;
  if (length - IMAGE_KVI_HEADER > 0x7fffffff) return NULL;
  unsigned char *pixels = (unsigned char *)malloc(need);
  if (!pixels) return NULL;
  int got = LZ4_decompress_safe((const char *)bytes + IMAGE_KVI_HEADER, (char *)pixels,
                                (int)(length - IMAGE_KVI_HEADER), (int)need);
  // The block must unpack to exactly w * h * 4 bytes. A shorter result would leave part of the
  // malloc block unset, so it counts as broken, and width and height stay untouched.
  if (got < 0 || (size_t)got != need) {
    free(pixels);
    return NULL;
  }
  *width = (int)w;
  *height = (int)h;
  return pixels;
}

static void images_kvi_write(const char *path, const unsigned char *pixels, int w, int h) {
  int raw = w * h * 4;
  int bound = LZ4_compressBound(raw);
  // LZ4 gives no positive bound for an input size it can't handle. Every failure in here just
  // leaves no cache file, and a later load decodes the source again.
  if (bound <= 0) return;
  unsigned char *out = (unsigned char *)malloc((size_t)bound + IMAGE_KVI_HEADER);
  if (!out) return;
  int n = LZ4_compress_default((const char *)pixels, (char *)out + IMAGE_KVI_HEADER, raw, bound);
  if (n > 0) {
    memcpy(out, "KVI1", 4);
    for (int i = 0; i < 4; i++) {
      // The sides are stored low byte first, as images_u32 reads them back.
      out[4 + i] = (unsigned char)((uint32_t)w >> (8 * i));
      out[8 + i] = (unsigned char)((uint32_t)h >> (8 * i));
    }
    fileWrite(path, out, (size_t)n + IMAGE_KVI_HEADER);
  }
  free(out);
}

// Centred square of side min(w, h), box-filtered to t x t, alpha masked by the disc.
static unsigned char *images_round(const unsigned char *px, int w, int h, int t) {
  int m = w < h ? w : h;
  if (m <= 0) return NULL;
  unsigned char *out = imageBoxScale(px, w, (w - m) / 2, (h - m) / 2, m, m, t, t);
  if (!out) return NULL;
  // Distances run from pixel centres to the disc's centre, and the edge fades over one pixel. For
  // t = 128 the corner pixel is about 89.8 away, giving cover 0; the pixel at x = 0, y = 64 is
  // about 63.5 away, giving cover just under 1.
  float c = t / 2.0f;
  for (int y = 0; y < t; y++)
    for (int x = 0; x < t; x++) {
      float dx = x + 0.5f - c, dy = y + 0.5f - c;
      float cover = c - sqrtf(dx * dx + dy * dy) + 0.5f;
      cover = cover < 0 ? 0 : cover > 1 ? 1 : cover;
      unsigned char *a = out + ((size_t)y * t + x) * 4 + 3;
      *a = (unsigned char)(*a * cover);
    }
  return out;
}

// ---- Workers -------------------------------------------------------------------------------

// A worker's read buffer, kept from job to job: fresh large buffers cost page faults that
// the workers would otherwise take one at a time.
struct ImageReadBuffer {
  unsigned char *data;
  size_t capacity;
};

// The whole file into the buffer; its length, or 0 for a missing, empty or unreadable file.
static size_t images_read(ImageReadBuffer *b, const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  size_t got = 0;
  long long size = _fseeki64(f, 0, SEEK_END) == 0 ? _ftelli64(f) : -1;
  if (size > 0 && size < 0x7fffffffLL && _fseeki64(f, 0, SEEK_SET) == 0) {
    if ((size_t)size > b->capacity) {
      unsigned char *grown = (unsigned char *)realloc(b->data, (size_t)size);
      // A failed realloc leaves the old block and capacity valid, so the capacity check below
      // refuses this file and the buffer still serves later jobs.
      if (grown) {
        b->data = grown;
        b->capacity = (size_t)size;
      }
    }
    if ((size_t)size <= b->capacity && fread(b->data, 1, (size_t)size, f) == (size_t)size) got = (size_t)size;
  }
  fclose(f);
  return got;
}

static void images_decode(const ImageJob *job, ImageResult *res, ImageReadBuffer *buffer) {
  // The scaled cache file is tried first because it needs neither the full decode nor the scaling.
  // Local pictures have an empty cacheFile and go straight to their source.
  if (job->cacheFile[0]) {
    size_t len = images_read(buffer, job->cacheFile);
    if (len) {
      res->pixels = imageKviDecode(buffer->data, len, &res->width, &res->height);
      if (res->pixels) return;
      // A cache file that doesn't decode is removed, and the source is used to write a new one.
      DeleteFileA(job->cacheFile);
    }
  }
  size_t len = images_read(buffer, job->source);
  if (!len) {
    // Missing: not downloaded yet. Empty or unreadable: a failure, so the retries count it.
    int exists = GetFileAttributesA(job->source) != INVALID_FILE_ATTRIBUTES;
    // images_start_download requeues a file that exists instead of requesting it, so an unreadable
    // download must go before a retry can fetch it again. Local files are the user's own and are
    // never deleted.
    if (exists && !job->local) DeleteFileA(job->source);
    // Status 1 sends the slot to download, status 2 counts as a failure, and 0 means pixels are
    // present. A local picture can't be downloaded, so even a missing one gets 2.
    res->status = job->local || exists ? 2 : 1;
    return;
  }
  int w = 0, h = 0;
  unsigned char *px = imageDecodeMemory(buffer->data, len, &w, &h);
  if (!px) {
    if (!job->local) DeleteFileA(job->source);
    res->status = 2;
    return;
  }
  int t = job->target;
  if (job->kind == IMAGE_AVATAR) {
    unsigned char *round = images_round(px, w, h, t);
    imageFree(px);
    if (!round) {
      res->status = 2;
      return;
    }
    px = round;
    w = h = t;
  } else {
    // Scales the longer side down to the target and never enlarges: a large 1920 x 1080 picture
    // has s = 2/3 and becomes 1280 x 720, while a 100 x 80 one keeps its size.
    double s = (double)t / (double)(w > h ? w : h);
    if (s < 1) {
      int nw = (int)floor(w * s + 0.5), nh = (int)floor(h * s + 0.5);
      // A very long, thin picture could round to a side of 0, which imageBoxScale refuses.
      if (nw < 1) nw = 1;
      if (nh < 1) nh = 1;
      unsigned char *scaled = imageBoxScale(px, w, 0, 0, w, h, nw, nh);
      // If no memory is left for the scaled copy, the picture goes on at its decoded size.
      if (scaled) {
        imageFree(px);
        px = scaled;
        w = nw;
        h = nh;
      }
    }
  }
  if (job->cacheFile[0] && w >= 1 && w <= IMAGE_SIDE_MAX && h >= 1 && h <= IMAGE_SIDE_MAX)
    images_kvi_write(job->cacheFile, px, w, h);
  res->pixels = px;
  res->width = w;
  res->height = h;
}

static int images_worker(void *arg) {
  ImageCache *cache = (ImageCache *)arg;
  ImageJob *job = (ImageJob *)malloc(sizeof(ImageJob));
  if (!job) return 0;
  ImageReadBuffer buffer = {};
  for (;;) {
    mutexLock(&cache->mutex);
    while (!cache->jobCount && !cache->quit) condWait(&cache->jobsReady, &cache->mutex);
    // Quit is tested before the queue, so closing abandons waiting jobs instead of working them
    // off.
    if (cache->quit) {
      mutexUnlock(&cache->mutex);
      break;
    }
    *job = cache->jobs[0];
    // Jobs are taken from the front, in the order they were queued. The worker keeps its own copy
    // because the array shifts under it once the mutex is released.
    memmove(cache->jobs, cache->jobs + 1, sizeof(ImageJob) * (size_t)(cache->jobCount - 1));
    cache->jobCount--;
    mutexUnlock(&cache->mutex);

    ImageResult res = {};
    // The slot may be cleared and reused while this job decodes without the mutex. The serial lets
    // images_take_results tell such a late result from one for the slot's present picture.
    res.slot = job->slot;
    res.serial = job->serial;
    images_decode(job, &res, &buffer);

    // With the result list full the worker waits while holding its own result, which bounds the
    // decoded pixels in memory. Quit must also end this wait, or imageCacheClose would hang in its
    // join.
    mutexLock(&cache->mutex);
    while (cache->resultCount >= IMAGE_QUEUE_MAX && !cache->quit) condWait(&cache->room, &cache->mutex);
    if (cache->quit) {
      mutexUnlock(&cache->mutex);
      // This result never reached the shared list, so imageCacheClose can't free it.
      free(res.pixels);
      break;
    }
    cache->results[cache->resultCount++] = res;
    mutexUnlock(&cache->mutex);
  }
  free(buffer.data);
  free(job);
  return 1;
}

// ---- Folder scan ---------------------------------------------------------------------------

struct ImageFileStat {
  char *path;
  uint64_t time;
  uint64_t size;
};

struct ImageScan {
  ImageFileStat *files;
  size_t count, capacity;
  uint64_t sum;
  int failed;
};

static void images_stat_folder(ImageScan *scan, const char *folder) {
  char pattern[IMAGE_PATH_MAX];
  int n = snprintf(pattern, sizeof pattern, "%s/*", folder);
  if (n <= 0 || (size_t)n >= sizeof pattern) return;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    uint64_t size = (uint64_t)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
    uint64_t time = (uint64_t)fd.ftLastWriteTime.dwHighDateTime << 32 | fd.ftLastWriteTime.dwLowDateTime;
    // The size is added before anything that can fail, so the sum stays complete even for files
    // that can't be listed and so can't be trimmed.
    scan->sum += size;
    if (scan->failed) continue;
    if (scan->count == scan->capacity) {
      size_t cap = scan->capacity ? scan->capacity * 2 : 64;
      ImageFileStat *grown = (ImageFileStat *)realloc(scan->files, cap * sizeof *grown);
      if (!grown) {
        // After a failed allocation the walk goes on only to finish the sum; the entries gathered
        // so far stay usable.
        scan->failed = 1;
        continue;
      }
      scan->files = grown;
      scan->capacity = cap;
    }
    char path[IMAGE_PATH_MAX];
    n = snprintf(path, sizeof path, "%s/%s", folder, fd.cFileName);
    char *copy = (n > 0 && (size_t)n < sizeof path) ? _strdup(path) : NULL;
    if (!copy) continue;
    scan->files[scan->count++] = {copy, time, size};
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

static int images_age_compare(const void *a, const void *b) {
  const ImageFileStat *x = (const ImageFileStat *)a, *y = (const ImageFileStat *)b;
  // Oldest write time first, so trimming removes those files first; the path settles equal times
  // to give a fixed order.
  if (x->time != y->time) return x->time < y->time ? -1 : 1;
  return strcmp(x->path, y->path);
}

uint64_t imageCacheScan(ImageCache *cache, int trim) {
  ImageScan scan = {};
  images_stat_folder(&scan, cache->downloadFolder);
  images_stat_folder(&scan, cache->thumbFolder);
  if (trim && scan.sum > IMAGE_CACHE_LIMIT) {
    qsort(scan.files, scan.count, sizeof *scan.files, images_age_compare);
    int removed = 0;
    // Stops as soon as the sum is within the limit. A file that can't be deleted still counts, and
    // the next oldest is tried.
    for (size_t i = 0; i < scan.count && scan.sum > IMAGE_CACHE_LIMIT; i++)
      if (DeleteFileA(scan.files[i].path)) {
        scan.sum -= scan.files[i].size;
        removed++;
      }
    KVT_LOG(LOG_INFO, IMAGES_SRC, "images: the cache was over %llu MB, %d old files removed", 512ull, removed);
  }
  for (size_t i = 0; i < scan.count; i++) free(scan.files[i].path);
  free(scan.files);
  return scan.sum;
}

// ---- Open and close ------------------------------------------------------------------------

static void images_drop_png(const char *name, int isFolder, void *user) {
  ImageCache *cache = (ImageCache *)user;
  size_t n = strlen(name);
  if (isFolder || n < 4 || strcmp(name + n - 4, ".png") != 0) return;
  char path[IMAGE_PATH_MAX];
  int w = snprintf(path, sizeof path, "%s/%s", cache->thumbFolder, name);
  if (w > 0 && (size_t)w < sizeof path) DeleteFileA(path);
}

// A window goes: its textures go first.
static void images_renderer_gone(Renderer *renderer, void *user) { imageCacheRelease((ImageCache *)user, renderer); }

int imageCacheOpen(ImageCache *cache, const char *cacheFolder, const char *dataFolder) {
  memset(cache, 0, sizeof *cache);
  char root[IMAGE_FOLDER_MAX];
  int a = snprintf(cache->downloadFolder, sizeof cache->downloadFolder, "%s/images", cacheFolder);
  int b = snprintf(cache->thumbFolder, sizeof cache->thumbFolder, "%s/thumbs", cacheFolder);
  int c = snprintf(root, sizeof root, "%s/screenshots/", dataFolder);
  if (a <= 0 || (size_t)a >= sizeof cache->downloadFolder || b <= 0 || (size_t)b >= sizeof cache->thumbFolder ||
      c <= 0 || (size_t)c >= sizeof root || !images_local_path(root, cache->localRoot, sizeof cache->localRoot)) {
    // Wipes the partly filled paths and leaves open at 0, which makes the calls that test it do
    // nothing.
    memset(cache, 0, sizeof *cache);
    KVT_LOG(LOG_ERROR, IMAGES_SRC, "images: the cache folder path is too long");
    return 0;
  }
  platMakeFolders(cache->downloadFolder);
  platMakeFolders(cache->thumbFolder);
  fileWalk(cache->thumbFolder, images_drop_png, cache);
  mutexInit(&cache->mutex);
  condInit(&cache->jobsReady);
  condInit(&cache->room);
  cache->trackedSize = imageCacheScan(cache, 0);
  // The first scan only measures; the sorting and deleting pass runs only when the folders are
  // over the limit.
  if (cache->trackedSize > IMAGE_CACHE_LIMIT) cache->trackedSize = imageCacheScan(cache, 1);
  cache->open = 1;
  contextSetRendererReleaseHook(images_renderer_gone, cache);
  for (int i = 0; i < IMAGE_WORKERS; i++) {
    char name[32];
    snprintf(name, sizeof name, "images worker %d", i + 1);
    // A failed start ends the loop and the cache runs with the workers it has. With none,
    // imageJobQueue accepts nothing.
    if (!(cache->workers[i] = threadStart(name, images_worker, cache))) break;
    cache->workerCount++;
  }
  return 1;
}

static void images_slot_clear(ImageSlot *s) {
  httpClose(s->request);
  textureDestroy(s->texture);
  free(s->address);
  // The serial outlives the wipe and moves on by one, so jobs and results made for the old picture
  // no longer match the slot.
  uint32_t serial = s->serial;
  memset(s, 0, sizeof *s);
  s->serial = serial + 1;
}

void imageCacheClose(ImageCache *cache) {
  if (!cache->open) return;
  contextSetRendererReleaseHook(NULL, NULL);
  // Quit is set under the mutex and both conditions are broadcast, since workers may be waiting
  // for a job or for room. After the joins nothing else touches the queues, so the rest is freed
  // without locking.
  mutexLock(&cache->mutex);
  cache->quit = 1;
  condBroadcast(&cache->jobsReady);
  condBroadcast(&cache->room);
  mutexUnlock(&cache->mutex);
  for (int i = 0; i < cache->workerCount; i++) threadJoin(cache->workers[i]);
  for (int i = 0; i < cache->slotCount; i++) images_slot_clear(&cache->slots[i]);
  for (int i = 0; i < cache->resultCount; i++) free(cache->results[i].pixels);
  free(cache->slots);
  memset(cache, 0, sizeof *cache);
}

void imageCacheBind(ImageCache *cache, Renderer *renderer) { cache->renderer = renderer; }

// Removes the slot's queued jobs and waiting results (mutex held).
static void images_forget_slot(ImageCache *cache, int index) {
  int k = 0;
  for (int i = 0; i < cache->jobCount; i++)
    if (cache->jobs[i].slot != index) cache->jobs[k++] = cache->jobs[i];
  cache->jobCount = k;
  k = 0;
  for (int i = 0; i < cache->resultCount; i++) {
    if (cache->results[i].slot == index) free(cache->results[i].pixels);
    else cache->results[k++] = cache->results[i];
  }
  // Removing results made room, so workers waiting with a finished picture can go on.
  if (k != cache->resultCount) condBroadcast(&cache->room);
  cache->resultCount = k;
}

void imageCacheRelease(ImageCache *cache, Renderer *renderer) {
  if (!cache->open || !renderer) return;
  // Queued jobs and waiting results go first, while the slots still carry this renderer. A job
  // that a worker is decoding now can't be recalled; its result is dropped later because clearing
  // the slot changes the serial.
  mutexLock(&cache->mutex);
  for (int i = 0; i < cache->slotCount; i++)
    if (cache->slots[i].address && cache->slots[i].renderer == renderer) images_forget_slot(cache, i);
  mutexUnlock(&cache->mutex);
  for (int i = 0; i < cache->slotCount; i++)
    if (cache->slots[i].address && cache->slots[i].renderer == renderer) images_slot_clear(&cache->slots[i]);
  if (cache->renderer == renderer) cache->renderer = NULL;
}

// ---- Requests ------------------------------------------------------------------------------

void imageJobQueue(ImageCache *cache, int index) {
  if (!cache->open || index < 0 || index >= cache->slotCount) return;
  ImageSlot *s = &cache->slots[index];
  // Once the queue was found full in a frame, later offers wait for the next frame.
  if (cache->workerCount == 0 || (cache->queueFullValid && cache->queueFullFrame == cache->frame)) return;
  mutexLock(&cache->mutex);
  if (cache->jobCount >= IMAGE_QUEUE_MAX) {
    mutexUnlock(&cache->mutex);
    cache->queueFullFrame = cache->frame;
    cache->queueFullValid = 1;
    return;
  }
  // The entry is filled in past the end of the queue and becomes visible to workers only when
  // jobCount rises, so a path that doesn't fit leaves no half-made job.
  ImageJob *job = &cache->jobs[cache->jobCount];
  job->slot = index;
  job->serial = s->serial;
  job->kind = s->kind;
  job->target = images_target(s->kind);
  job->local = s->local;
  int ok;
  if (s->local) {
    ok = images_local_path(s->address, job->source, sizeof job->source);
    job->cacheFile[0] = 0;
  } else {
    ok = imageDownloadPath(cache, s->address, job->source, sizeof job->source) &&
         imageCacheFilePath(cache, s->address, s->kind, job->cacheFile, sizeof job->cacheFile);
  }
  if (ok) {
    cache->jobCount++;
    s->state = IMAGE_QUEUED;
    condSignal(&cache->jobsReady);
  }
  mutexUnlock(&cache->mutex);
  // A path that doesn't fit won't fit later either, so the slot fails at once without retries.
  if (!ok) s->state = IMAGE_FAILED;
}

// Reads both shared lists, so the caller must hold the mutex.
static int images_referenced(const ImageCache *cache, int index) {
  for (int i = 0; i < cache->jobCount; i++)
    if (cache->jobs[i].slot == index) return 1;
  for (int i = 0; i < cache->resultCount; i++)
    if (cache->results[i].slot == index) return 1;
  return 0;
}

static int images_find_victim(ImageCache *cache) {
  int best = -1;
  mutexLock(&cache->mutex);
  for (int i = 0; i < cache->slotCount; i++) {
    const ImageSlot *s = &cache->slots[i];
    // Picks the least recently used slot among those unused for more than four frames. Slots being
    // queued, downloaded or still named by a job or result are passed over, so no running work
    // loses its slot.
    if (cache->frame - s->lastUse <= kStaleFrames) continue;
    if (s->state == IMAGE_QUEUED || s->state == IMAGE_DOWNLOADING || images_referenced(cache, i)) continue;
    if (best < 0 || s->lastUse < cache->slots[best].lastUse) best = i;
  }
  mutexUnlock(&cache->mutex);
  return best;
}

Texture *imageGetAt(ImageCache *cache, const char *address, ImageKind kind, int local) {
  if (!cache->open || !imageAddressAllowed(cache, address, local)) return NULL;
  // The key is a quick filter over kind and address; the full comparison below still decides, so
  // two addresses with equal hashes don't share a picture.
  uint64_t key = images_hash(address, (uint64_t)(uint32_t)kind ^ kHashBasis);
  int freeSlot = -1;
  for (int i = 0; i < cache->slotCount; i++) {
    ImageSlot *s = &cache->slots[i];
    if (!s->address) {
      // The first free slot is only remembered, because the wanted picture may still sit in a
      // later one.
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    if (s->key != key || s->kind != kind || s->renderer != cache->renderer || strcmp(s->address, address) != 0) continue;
    s->lastUse = cache->frame;
    s->order = cache->order++;
    switch (s->state) {
      case IMAGE_READY: return s->texture;
      case IMAGE_FAILED: return NULL;
      // The texture was freed for being idle, but the slot kept its address, so the picture is
      // loaded again from its files.
      case IMAGE_RELEASED: s->state = IMAGE_NEW; imageJobQueue(cache, i); break;
      case IMAGE_NEW: imageJobQueue(cache, i); break;
      default: break;
    }
    cache->pending = 1;
    return NULL;
  }
  int index = freeSlot;
  if (index < 0 && cache->slotCount < IMAGE_SLOTS_MAX) {
    if (cache->slotCount == cache->slotCapacity) {
      int cap = cache->slotCapacity ? cache->slotCapacity * 2 : 1;
      // Growing may move the array, so slot pointers must not be kept across this call. Workers
      // are unaffected, as they use indexes only.
      ImageSlot *grown = (ImageSlot *)realloc(cache->slots, sizeof(ImageSlot) * (size_t)cap);
      if (!grown) return NULL;
      cache->slots = grown;
      cache->slotCapacity = cap;
    }
    index = cache->slotCount++;
    memset(&cache->slots[index], 0, sizeof(ImageSlot));
  }
  if (index < 0) {
    index = images_find_victim(cache);
    if (index < 0) {
      KVT_LOG(LOG_WARN, IMAGES_SRC, "images: %d slots are in use, %s is left without a picture", IMAGE_SLOTS_MAX, address);
      return NULL;
    }
    // Clearing also raises the serial, which separates the new picture from anything made for the
    // old one.
    images_slot_clear(&cache->slots[index]);
  }
  ImageSlot *s = &cache->slots[index];
  s->key = key;
  s->kind = kind;
  s->local = local ? 1 : 0;
  s->renderer = cache->renderer;
  s->lastUse = cache->frame;
  s->order = cache->order++;
  s->address = _strdup(address);
  // A null address marks a free slot, so after a failed copy this one is simply found and reused
  // later.
  s->state = s->address ? IMAGE_NEW : IMAGE_FAILED;
  if (!s->address) {
    s->address = NULL;
    return NULL;
  }
  imageJobQueue(cache, index);
  cache->pending = 1;
  return NULL;
}

// ---- Pump ----------------------------------------------------------------------------------

// `offline`: no answer came (HTTP 0, or the request could not start); such a picture given up
// is asked again once an answer comes (imagesRetryOffline).
static void images_fail(ImageCache *cache, ImageSlot *s, const char *what, int offline) {
  s->offline = offline;
  // The first three failures wait 30, 60 and 120 frames (30 shifted by 0, 1 and 2); the fourth
  // gives the picture up. The count returns to 0 when a texture is made.
  int before = s->retries++;
  if (before < kAttempts) {
    KVT_LOG(LOG_WARN, IMAGES_SRC, "images: %s failed, retry %d: %s", s->address, s->retries, what);
    s->state = IMAGE_RETRY;
    s->retryFrame = cache->frame + (30ull << before);
  } else {
    KVT_LOG(LOG_WARN, IMAGES_SRC, "images: %s failed after %d attempts: %s", s->address, kAttempts, what);
    s->state = IMAGE_FAILED;
  }
}

static void images_prefetch(ImageCache *cache) {
  if (!cache->prefetch) return;
  int pendingCount = 0, large = 0;
  const char *address = NULL;
  ImageKind kind = 0;
  for (int i = 0; i < kPrefetchScan && pendingCount < kPrefetchPending; i++) {
    // The callback names the pictures by index and ends the list by returning 0. Asking through
    // imageGetAt also renews lastUse, so prefetched pictures stay wanted and don't idle out.
    if (!cache->prefetch(cache->prefetchUser, i, &address, &kind)) break;
    // Large pictures past the 48th are skipped, but the scan goes on for the smaller kinds behind
    // them.
    if (kind == IMAGE_LARGE && ++large > kPrefetchLarge) continue;
    if (imageGetAt(cache, address, kind, 0)) continue;
    uint64_t key = images_hash(address ? address : "", (uint64_t)(uint32_t)kind ^ kHashBasis);
    // Pending: a slot that is still loading (a refused address has none).
    int loading = 0;
    for (int k = 0; k < cache->slotCount; k++) {
      const ImageSlot *s = &cache->slots[k];
      if (s->address && s->key == key && s->renderer == cache->renderer && !strcmp(s->address, address))
        loading = s->state != IMAGE_FAILED;
    }
    if (loading) pendingCount++;
  }
}

// Takes results (mutex held): failures all, decoded ones for wanted slots up to the per-pass cap.
static int images_take_results(ImageCache *cache, ImageResult *taken) {
  int n = 0, textures = 0, k = 0;
  for (int i = 0; i < cache->resultCount; i++) {
    ImageResult *r = &cache->results[i];
    ImageSlot *s = r->slot < cache->slotCount ? &cache->slots[r->slot] : NULL;
    if (!s || s->serial != r->serial || !s->address) {
      free(r->pixels);  // its slot was cleared meanwhile
      continue;
    }
    if (r->status != 0) {
      // Failures don't count against the texture limit, as they carry no picture to upload.
      taken[n++] = *r;
    } else if (cache->frame - s->lastUse >= kDropFrames) {
      // Nobody asked for this picture for five frames. Its slot returns to new, so a later request
      // queues it again.
      s->state = IMAGE_NEW;
      free(r->pixels);
    } else if (textures < kTexturesPerPass) {
      taken[n++] = *r;
      textures++;
    } else {
      // Over the limit for this pass: kept in its old order for the next one. k never passes i, so
      // compacting in place is sound.
      cache->results[k++] = *r;
    }
  }
  if (k != cache->resultCount) condBroadcast(&cache->room);
  cache->resultCount = k;
  return n;
}

static void images_download_done(ImageCache *cache, ImageSlot *s) {
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  httpPoll(s->request, &status, &body, &length);
  char what[32];
  if (status == 200 && body && length >= 1 && length <= IMAGE_BODY_MAX) {
    char path[IMAGE_PATH_MAX];
    if (imageDownloadPath(cache, s->address, path, sizeof path) && fileWrite(path, body, length)) {
      // A running estimate: thumbnails written by the workers are not added here. The trimming
      // scan replaces it with the measured sum once it passes the limit.
      cache->trackedSize += length;
      if (cache->trackedSize > IMAGE_CACHE_LIMIT) cache->trackedSize = imageCacheScan(cache, 1);
      s->state = IMAGE_NEW;
      // Other kinds of this address were waiting for the same file, and they can now be decoded
      // without a request of their own.
      for (int i = 0; i < cache->slotCount; i++) {
        ImageSlot *o = &cache->slots[i];
        if (o->address && o->state == IMAGE_FETCH && !o->local && !strcmp(o->address, s->address)) o->state = IMAGE_NEW;
      }
    } else {
      // The body arrived but couldn't be stored, so the slot fails without a retry.
      s->state = IMAGE_FAILED;
    }
  } else {
    snprintf(what, sizeof what, "HTTP %d", status);
    images_fail(cache, s, what, status == 0);
  }
  httpClose(s->request);
  s->request = NULL;
  // Any HTTP status, even an error, shows that answers come again, so pictures given up while
  // offline get another chance.
  if (status) imagesRetryOffline(cache);
}

int imagesRetryOffline(ImageCache *cache) {
  int n = 0;
  for (int i = 0; i < cache->slotCount; i++) {
    ImageSlot *o = &cache->slots[i];
    if (!o->address || o->state != IMAGE_FAILED || !o->offline) continue;
    o->offline = 0;
    // Gives the picture its full set of attempts again. The pump starts it only if a page still
    // asks for it.
    o->retries = 0;
    o->state = IMAGE_FETCH;
    n++;
  }
  return n;
}

// Stable insertion sort of slot indexes by their order in the frame (at most 1,024).
static void images_sort_by_order(const ImageCache *cache, int *idx, int n) {
  for (int i = 1; i < n; i++) {
    int v = idx[i], j = i;
    // The strict comparison leaves slots with equal order numbers in their old sequence.
    while (j > 0 && cache->slots[idx[j - 1]].order > cache->slots[v].order) {
      idx[j] = idx[j - 1];
      j--;
    }
    idx[j] = v;
  }
}

static int images_downloading(const ImageCache *cache, const char *address) {
  for (int i = 0; i < cache->slotCount; i++) {
    const ImageSlot *s = &cache->slots[i];
    if (s->address && s->state == IMAGE_DOWNLOADING && !strcmp(s->address, address)) return 1;
  }
  return 0;
}

static void images_start_download(ImageCache *cache, int index, int *inFlight) {
  ImageSlot *s = &cache->slots[index];
  char path[IMAGE_PATH_MAX];
  if (!imageDownloadPath(cache, s->address, path, sizeof path)) {
    s->state = IMAGE_FAILED;
    return;
  }
  // The file may already be here, for instance fetched for another kind of this address; it is
  // then decoded without a request.
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
    s->state = IMAGE_NEW;
    imageJobQueue(cache, index);
    return;
  }
  // Another slot is fetching this address. This one stays in the fetch state until
  // images_download_done finds it there and sets it to new.
  if (images_downloading(cache, s->address)) return;
  HttpRequest req = {};
  req.method = HTTP_GET;
  req.url = s->address;
  // Without redirects the body comes from the address that imageAddressAllowed checked, not from
  // one the server names.
  req.noRedirect = 1;
  req.responseLimit = IMAGE_BODY_MAX;
  s->request = httpRequest(&req);
  if (!s->request) {
    images_fail(cache, s, "request", 1);
    return;
  }
  s->state = IMAGE_DOWNLOADING;
  (*inFlight)++;
}

int imagesPump(ImageCache *cache, Context *ctx, uint64_t pass) {
  if (!cache->open) return 0;
  cache->renderer = ctx ? contextRenderer(ctx) : NULL;
  // Several calls with one pass number do the work once; the later ones only set the renderer.
  // passValid lets a first pass numbered 0 through, since passSeen also starts at 0.
  if (cache->passValid && cache->passSeen == pass) return 0;
  cache->passValid = 1;
  cache->passSeen = pass;

  // Runs before order is reset, so pictures only the prefetch asks for get higher numbers than
  // those already requested in this frame and are started after them.
  images_prefetch(cache);
  cache->frame++;
  cache->order = 0;
  cache->pending = 0;

  // The result list never holds more than IMAGE_QUEUE_MAX entries, so taking all of them fits.
  ImageResult taken[IMAGE_QUEUE_MAX];
  mutexLock(&cache->mutex);
  int k = 0;
  for (int i = 0; i < cache->jobCount; i++) {
    const ImageJob *job = &cache->jobs[i];
    ImageSlot *s = &cache->slots[job->slot];
    if (s->serial != job->serial) continue;  // its slot was cleared meanwhile
    // Drops jobs that scrolled out of use before a worker reached them: a slot last used in frame
    // 10 keeps its job in frame 14 and loses it in frame 15.
    if (cache->frame - s->lastUse > kStaleFrames) {
      s->state = IMAGE_NEW;
      continue;
    }
    cache->jobs[k++] = *job;
  }
  cache->jobCount = k;
  int takenCount = images_take_results(cache, taken);
  // Results held back by the texture limit need another pass, so they count towards the return
  // value.
  int queued = cache->resultCount > 0;
  mutexUnlock(&cache->mutex);

  int work = 0;
  for (int i = 0; i < takenCount; i++) {
    const ImageResult *r = &taken[i];
    ImageSlot *s = &cache->slots[r->slot];
    if (r->status == 1) {
      // The source isn't on disk yet. If the slot is still wanted, the last loop of this same pump
      // starts the download.
      s->state = IMAGE_FETCH;
    } else if (r->status == 0) {
      textureDestroy(s->texture);
      int linear = r->width > 800 || r->height > 600 || s->kind == IMAGE_SMALL;
      // The texture takes the pixels over on every path.
      s->texture = s->renderer ? textureCreateOwned(s->renderer, r->width, r->height, r->pixels, linear) : NULL;
      // Without a renderer no texture call took the pixels over, so they are freed here.
      if (!s->renderer) free(r->pixels);
      if (s->texture) {
        s->state = IMAGE_READY;
        s->retries = 0;
      } else {
        images_fail(cache, s, "texture", 0);
      }
    } else {
      images_fail(cache, s, "decode", 0);
    }
    if (r->status != 0) free(r->pixels);
  }

  int inFlight = 0;
  for (int i = 0; i < cache->slotCount; i++) {
    ImageSlot *s = &cache->slots[i];
    if (!s->address) continue;
    if (s->state == IMAGE_DOWNLOADING) {
      int status = 0;
      // Closes a download that nobody has asked for during five frames, which frees its place for
      // a wanted one; the fetch state lets it start over later.
      if (cache->frame - s->lastUse >= kDropFrames) {
        httpClose(s->request);
        s->request = NULL;
        s->state = IMAGE_FETCH;
      } else if (httpPoll(s->request, &status, NULL, NULL)) {
        images_download_done(cache, s);
      } else {
        // Counts the transfers still running, so the starts below keep to the limit of eight.
        inFlight++;
      }
    } else if (s->state == IMAGE_READY && s->kind != IMAGE_SMALL && cache->frame - s->lastUse > kIdleFrames) {
      // Only the texture goes. Small pictures are exempt and keep theirs however long they idle.
      textureDestroy(s->texture);
      s->texture = NULL;
      s->state = IMAGE_RELEASED;
    }
  }

  int *wanted = (int *)malloc(sizeof(int) * (size_t)(cache->slotCount ? cache->slotCount : 1));
  int wantedCount = 0;
  // If the list couldn't be allocated, the loop is skipped and wantedCount stays 0; the slots keep
  // their states for the next pass.
  for (int i = 0; wanted && i < cache->slotCount; i++) {
    ImageSlot *s = &cache->slots[i];
    if (!s->address || cache->frame - s->lastUse > kStaleFrames) continue;
    if (s->state == IMAGE_QUEUED || s->state == IMAGE_DOWNLOADING) {
      work = 1;
    } else if (s->state == IMAGE_RETRY) {
      work = 1;
      // The wait is over, but the slot isn't added to the list in this pass; the next pump picks
      // it up in the fetch state.
      if (cache->frame >= s->retryFrame) s->state = IMAGE_FETCH;
    } else if (s->state == IMAGE_NEW || s->state == IMAGE_FETCH) {
      wanted[wantedCount++] = i;
    }
  }
  if (wanted) images_sort_by_order(cache, wanted, wantedCount);
  for (int w = 0; w < wantedCount; w++) {
    int i = wanted[w];
    ImageSlot *s = &cache->slots[i];
    // A local picture gets here only after a failed decode and its retry wait. There is nothing to
    // download for it, so it is given up.
    if (s->state == IMAGE_FETCH && s->local) {
      KVT_LOG(LOG_WARN, IMAGES_SRC, "images: %s could not be read", s->address);
      s->state = IMAGE_FAILED;
    } else if (s->state == IMAGE_FETCH) {
      // With eight transfers running the slot stays in the fetch state and is tried again next
      // pass, in the order the pictures were asked for.
      if (inFlight < kDownloadsMax) images_start_download(cache, i, &inFlight);
      work = 1;
    } else if (s->state == IMAGE_NEW) {
      imageJobQueue(cache, i);
      work = 1;
    }
  }
  free(wanted);
  // Nonzero asks the caller for another pass, because results, jobs, downloads or retries are
  // still open.
  return queued || work || cache->pending;
}
