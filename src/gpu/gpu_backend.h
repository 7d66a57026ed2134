// The backend of one Renderer: the texture table with its free-slot stack, the frame state, the
// software rasteriser and the Vulkan state. The front end reaches either path through its
// GpuBackendOps table; nothing here knows the Vulkan types (vk/vk_gpu.h fills its table).
#pragma once
#include <stdint.h>

#include "core/thread.h"

struct Renderer;
struct Texture;
struct SoftRaster;
struct PlatformWindow;
struct GpuBackend;

enum {
  GPU_TEXTURE_SLOTS = 2048,
  GPU_SOFT_MAX_TEXTURE = 16384,
  GPU_DEFAULT_MAX_TEXTURE = 2048,
};

// The calls the front end makes of a drawing path. The software path (gpu_backend.cpp) and the
// Vulkan path (vk/vk_gpu.cpp) each fill one when attached.
struct GpuBackendOps {
  void (*beginFrame)(Renderer *r, int width, int height, const float clear[4]);
  void (*submit)(Renderer *r);                 // draws the span list
  int (*ready)(const GpuBackend *b);           // 1 while the path's objects exist (Vulkan: a device)
  int (*maxTextureSize)(const GpuBackend *b);  // largest side; 0 when not known
  int (*meshSupported)(const GpuBackend *b);   // 1 when meshes can be drawn
  // owned: a malloc'ed width x height x 4 buffer taken on every path (pixels is then null); rows:
  // the rows of it in use (textureCreateOwnedRows), height or more for all.
  Texture *(*texCreate)(Renderer *r, int width, int height, const void *pixels, int filter, void *owned, int rows);
  void (*texUpdate)(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
  void (*texChanged)(Texture *t);  // the texture's filter or repeat changed
  void (*texRetire)(Texture *t);   // releases the slot and the pixels, not the record
  // Device paths only (null on the software table).
  void (*release)(GpuBackend *b);               // tears the device state down and frees it
  int (*deviceLost)(const GpuBackend *b);       // 1 once the device is lost
  int (*dropFrame)(Renderer *r);                // abandons an unchanged frame when it may; 1 then
};

struct GpuBackend {
  // Tables of the two paths: softOps set by gpuSoftInit, vkOps by the Vulkan start.
  const GpuBackendOps *softOps;
  const GpuBackendOps *vkOps;
  // Texture table: slot 0 is never handed out.
  Texture *textures[GPU_TEXTURE_SLOTS];
  int32_t freeSlots[GPU_TEXTURE_SLOTS];
  int32_t freeCount;
  // Frame.
  int32_t recording;
  int32_t clearedThisFrame;  // software: the target was cleared by this frame's first submit
  float clearColor[4];
  int32_t frameWidth;
  int32_t frameHeight;
  uint64_t submitCounter;
  uint64_t frameNumber;
  int32_t suspended;
  // Software path and deferred start.
  SoftRaster *soft;
  SoftRaster *parkedSoft;
  PlatformWindow *window;  // attached window (software path)
  // Vulkan path (vk/vk_gpu.h, opaque here); null on the software path until a start has begun.
  struct VkBackendState *vk;
  // Deferred start: the background start thread and the flags it shares (atomic).
  Thread *thread;
  int32_t running;
  int32_t ready;
  int32_t failed;
  int32_t quit;
  int32_t backgroundInit;
};

// Attachment and teardown.
// A zeroed backend with its free-slot stack, attached to r and counted live; null when out of memory.
GpuBackend *gpuBackendNew(Renderer *r);
// The drawing path's table: software while a rasteriser draws, else Vulkan; null without either.
const GpuBackendOps *gpuDrawOps(const GpuBackend *b);
int gpuSoftInit(Renderer *r);     // 1 with a software backend; 0 leaves the renderer without one
void gpuShutdown(Renderer *r);    // releases the backend and everything it owns; nothing without one
int gpuLiveRendererCount(void);   // live renderers that own a backend

// Texture records of either path. A zeroed record owned by r with its size and filter while a slot is
// free (none is taken yet); null when the table is full (logged under logSource as "<path>: texture
// table full (N slots)") or out of memory.
Texture *gpuTexRecordNew(Renderer *r, int width, int height, int filter, const char *logSource, const char *path);
void gpuTexTakeSlot(GpuBackend *b, Texture *t);  // t into the top free slot's table entry (one must be free)

// Frame entry points.
void gpuBeginFrame(Renderer *r, int width, int height, const float clear[4]);  // null clear: black
void gpuSubmit(Renderer *r);  // draws the span list, then empties both streams and the list on every path
// Abandons the frame being recorded, whose content equals the last submitted one: always on the
// software path, when the backend allows on the device path; 1 when abandoned (nothing drawn).
int gpuDropFrame(Renderer *r);
void rendererFlush(Renderer *r);            // generation + 1, sort, gpuSubmit; null ignored
void rendererInvalidateFrame(Renderer *r);  // the next software frame is drawn even when unchanged
int rendererFrameDropped(const Renderer *r);  // 1 when the last frame was dropped as unchanged
int rendererDeviceLost(const Renderer *r);    // 1 when suspended or the device is lost; 0 for null

// Deferred start (declared here, defined in vk/vk_gpu_start.cpp): the first window draws in
// software while a background thread brings Vulkan up for the same renderer; gpuSoftPoll adopts
// it at a frame start and checks the card's first frame, falling back to software for good (and
// latching the card as rejected) when it shows nothing.
int gpuSoftStart(Renderer *r);  // 1 with the thread started; 0 off the software path or when it cannot start
void gpuSoftPoll(Renderer *r, PlatformWindow *window);  // the per-frame step; null ignored
int gpuDeferDecision(void);     // 1 when a new window should start in software and defer Vulkan
int gpuCardRejected(void);      // 1 once a card has failed its check (for the process)
int gpuSoftFramePending(const Renderer *r);  // 1 on the software path before its first shown frame
int gpuVerifyPending(const Renderer *r);     // 1 while a verification capture is requested
