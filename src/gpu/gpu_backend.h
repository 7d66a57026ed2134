// The backend of one Renderer: the texture table with its free-slot stack, the frame state and
// the software path (a SoftRaster). The Vulkan side adds its fields here.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct Renderer;
struct Texture;
struct SoftRaster;
struct PlatformWindow;

enum {
  GPU_TEXTURE_SLOTS = 2048,
  GPU_SOFT_MAX_TEXTURE = 16384,
  GPU_DEFAULT_MAX_TEXTURE = 2048,
};

struct GpuBackend {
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
  // Vulkan path (vk/vk_gpu.h); null on the software path until a start has succeeded.
  struct VkBackendState *vk;
  // Deferred start: flags shared with the background start thread.
  pthread_t thread;
  std::atomic<int32_t> running;
  std::atomic<int32_t> ready;
  std::atomic<int32_t> failed;
  std::atomic<int32_t> quit;
  std::atomic<int32_t> backgroundInit;
};

// Attaches a software backend; 1 or 0 (the renderer is then left without one).
int gpuSoftInit(Renderer *r);
// Releases the backend and everything it owns; nothing without one.
void gpuShutdown(Renderer *r);
// Live renderers that own a backend.
int gpuLiveRendererCount(void);

// Frame entry points of the backend.
void gpuBeginFrame(Renderer *r, int width, int height, const float clear[4]);
void gpuSubmit(Renderer *r);  // draws the span list, then empties both streams and the list
void rendererFlush(Renderer *r);
void rendererInvalidateFrame(Renderer *r);
int rendererFrameDropped(const Renderer *r);
int rendererDeviceLost(const Renderer *r);

// Deferred start: the first window draws in software while a background thread brings Vulkan up
// for the same renderer; gpuSoftPoll adopts it at a frame start and checks the card's first
// frame, falling back to software for good (and latching the card as rejected) when it shows
// nothing.
int gpuSoftStart(Renderer *r);
void gpuSoftPoll(Renderer *r, PlatformWindow *window);
int gpuDeferDecision(void);
int gpuCardRejected(void);
int gpuSoftFramePending(const Renderer *r);
int gpuVerifyPending(const Renderer *r);
