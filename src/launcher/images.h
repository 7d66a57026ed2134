// Image cache: pictures by address and kind for the pages. Sources are downloaded once into
// "%s/images" of the cache folder, decoded and scaled by three workers, kept as LZ4 files
// "KVI1" in "%s/thumbs", and turned into textures a few per frame.
//
// Textures belong to one renderer: a slot is bound to the renderer of the window that asked
// for it (the last imagesPump or imageCacheBind call). While the cache is open, destroying a
// window's context releases that renderer's textures first (imageCacheRelease).
//
// Cache file, little-endian: "KVI1", width (u32, 1..1280), height (u32, 1..1280), one raw LZ4
// block that decompresses to exactly width x height x 4 bytes (RGBA, rows top-down).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"
#include "core/thread.h"

struct Context;
struct Renderer;
struct Texture;

// 0 small (128, always linear, never released), 1 large (1280), 2 preview (384), 3 avatar (128
// round); other values are small pictures that are released when idle.
typedef int32_t ImageKind;
enum { IMAGE_SMALL = 0, IMAGE_LARGE = 1, IMAGE_PREVIEW = 2, IMAGE_AVATAR = 3 };

// 0 new, 1 job queued or running, 2 to download (local: unreadable), 3 downloading, 4 ready,
// 5 released after disuse, 6 waiting for a retry, 7 failed for the run.
enum { IMAGE_NEW = 0, IMAGE_QUEUED = 1, IMAGE_FETCH = 2, IMAGE_DOWNLOADING = 3, IMAGE_READY = 4,
       IMAGE_RELEASED = 5, IMAGE_RETRY = 6, IMAGE_FAILED = 7 };

enum { IMAGE_SLOTS_MAX = 1024, IMAGE_QUEUE_MAX = 96, IMAGE_WORKERS = 3, IMAGE_BODY_MAX = 8388608,
       IMAGE_SIDE_MAX = 1280, IMAGE_PATH_MAX = 1300, IMAGE_FOLDER_MAX = 1100, IMAGE_KVI_HEADER = 12 };
#define IMAGE_CACHE_LIMIT 536870912ull  // both folders together, bytes

struct ImageSlot {
  uint64_t key;        // FNV-1a 64 of the address from (kind ^ 0x14650fb0739d0383)
  ImageKind kind;
  int32_t state;
  int32_t local;
  char *address;       // heap copy; null for a free slot
  HttpHandle *request;
  Texture *texture;
  uint64_t lastUse;    // frame counter at the last imageGetAt
  int32_t order;       // position of that call in its frame
  int32_t retries;
  uint64_t retryFrame;
  Renderer *renderer;  // the renderer this slot's texture is made on
  uint32_t serial;     // changes whenever the slot is cleared; jobs and results carry it
  int32_t offline;     // its last failure had no answer (HTTP 0 or no request)
};

struct ImageJob {
  int32_t slot;
  uint32_t serial;
  ImageKind kind;
  int32_t target;  // 1280, 384 or 128
  int32_t local;
  char source[IMAGE_PATH_MAX];
  char cacheFile[IMAGE_PATH_MAX];  // empty for local pictures
};

// status 0 decoded, 1 source not downloaded, 2 failed.
struct ImageResult {
  int32_t slot;
  uint32_t serial;
  int32_t status;
  unsigned char *pixels;
  int32_t width, height;
};

// One prefetch item by index; 0 past the end. The owner fills it from the sync's list.
typedef int (*ImagePrefetchFn)(void *user, int index, const char **address, ImageKind *kind);

struct ImageCache {
  ImageSlot *slots;
  int32_t slotCount, slotCapacity;
  uint64_t frame;
  int32_t order;
  char downloadFolder[IMAGE_FOLDER_MAX];
  char thumbFolder[IMAGE_FOLDER_MAX];
  char localRoot[IMAGE_FOLDER_MAX];  // '/'-separated, ends with '/'
  ImageJob jobs[IMAGE_QUEUE_MAX];
  int32_t jobCount;
  ImageResult results[IMAGE_QUEUE_MAX];
  int32_t resultCount;
  Mutex mutex;
  CondVar jobsReady, room;
  Thread *workers[IMAGE_WORKERS];  // "images worker 1" to 3
  int32_t workerCount;
  int32_t quit;
  int32_t pending;         // a picture was asked for and is not ready
  uint64_t trackedSize;    // bytes in both folders
  uint64_t passSeen;       // main-loop pass of the last pump work
  int32_t passValid;
  Renderer *renderer;      // renderer bound to imageGetAt calls
  uint64_t queueFullFrame;  // the frame in which the job queue was last found full
  int32_t queueFullValid;
  int32_t open;
  ImagePrefetchFn prefetch;
  void *prefetchUser;
};

// Zeroes the cache, sets "%s/images" and "%s/thumbs" of the cache folder and "%s/screenshots/"
// of the data folder, makes the folders, drops old ".png" thumbnails, trims when over 512 MiB
// and starts the workers. 0 when a folder path does not fit (the cache stays closed).
int imageCacheOpen(ImageCache *cache, const char *cacheFolder, const char *dataFolder);
// Stops and joins the workers, closes requests, destroys textures, frees everything, zeroes.
void imageCacheClose(ImageCache *cache);
// Binds later imageGetAt calls to this renderer (imagesPump does it for its context).
void imageCacheBind(ImageCache *cache, Renderer *renderer);
// Destroys every texture made on the renderer and frees its slots (contextDestroy calls it).
void imageCacheRelease(ImageCache *cache, Renderer *renderer);

// The picture's texture on the bound renderer once ready, else null (the pending flag is then
// set). Addresses outside the allowed sites and local paths outside the screenshots folder
// give null without a slot.
Texture *imageGetAt(ImageCache *cache, const char *address, ImageKind kind, int local);
// Binds the context's renderer, then does the per-pass work once per main-loop pass; 1 while
// work is pending.
int imagesPump(ImageCache *cache, Context *ctx, uint64_t pass);
// An answer came again (a download answered, a sync reply): every picture given up because no
// answer came goes back to be downloaded under the retry rule (three more tries). Their count.
int imagesRetryOffline(ImageCache *cache);
// Sums both folders; with trim, deletes oldest files first until at most 512 MiB remain.
// Returns the remaining sum.
uint64_t imageCacheScan(ImageCache *cache, int trim);
// Queues a slot's decode job under the mutex; nothing when the queue is full or no worker runs.
void imageJobQueue(ImageCache *cache, int slot);

// 1 when the address is one the cache takes (the allow-list; local: under the local root).
int imageAddressAllowed(const ImageCache *cache, const char *address, int local);
// The cache file of an address for a kind ("%s/%016llx-%d%s.kvi"); 0 when it does not fit.
int imageCacheFilePath(const ImageCache *cache, const char *address, ImageKind kind, char *out, size_t size);
// The download file of an address ("%s/%016llx"); 0 when it does not fit.
int imageDownloadPath(const ImageCache *cache, const char *address, char *out, size_t size);
// Box-filters a w x h region at (x0, y0) of an RGBA picture of the given stride (pixels) into
// tw x th; 64-bit index arithmetic. Heap RGBA, or null.
unsigned char *imageBoxScale(const unsigned char *src, int stride, int x0, int y0, int w, int h, int tw, int th);
// Reads a cache file's bytes: the pixels (heap) when valid, else null.
unsigned char *imageKviDecode(const unsigned char *bytes, size_t length, int *width, int *height);
