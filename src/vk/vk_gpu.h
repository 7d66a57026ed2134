// The Vulkan path of a renderer's backend: the process-wide device (VkCore, reference counted),
// the per-renderer state (frame slots, pipelines, descriptors, offscreen drawn image, retirement),
// and the calls of its units: vk_gpu.cpp (device core, cache, pipelines, bring-up, teardown),
// vk_gpu_memory.cpp (memory, uploads, retirement, textures), vk_gpu_frame.cpp (frame, submit,
// read-back), vk_gpu_start.cpp (deferred start, card check), vk_gpu_mesh.cpp (meshes, targets,
// materials, selection). The front end reaches it through vkBackendOps. Entry points come from
// vulkan-1.dll through vkGetInstanceProcAddr.
#pragma once
#include <stdint.h>
#include <vulkan/vulkan.h>

#include "core/thread.h"

struct Renderer;
struct GpuBackend;
struct GpuBackendOps;
struct Texture;
struct VkSwapState;
struct RenderSpan;

// Entry points used by the backend, loaded at run time.
#define KVT_VK_FUNCS(X)                                                                                     \
  X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                     \
  X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkEnumerateDeviceExtensionProperties)                     \
  X(vkGetPhysicalDeviceFeatures2) X(vkGetPhysicalDeviceFeatures) X(vkGetPhysicalDeviceFormatProperties)  \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkCreateDevice) X(vkDestroyDevice) X(vkGetDeviceQueue)         \
  X(vkGetDeviceProcAddr) X(vkDeviceWaitIdle) X(vkQueueSubmit) X(vkQueueWaitIdle) X(vkCreateCommandPool)  \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)       \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences)     \
  X(vkResetFences) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateBuffer) X(vkDestroyBuffer)        \
  X(vkGetBufferMemoryRequirements) X(vkAllocateMemory) X(vkFreeMemory) X(vkBindBufferMemory)              \
  X(vkMapMemory) X(vkUnmapMemory) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)      \
  X(vkBindImageMemory) X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateSampler) X(vkDestroySampler) \
  X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreatePipelineLayout)                \
  X(vkDestroyPipelineLayout) X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool)                         \
  X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateShaderModule)                           \
  X(vkDestroyShaderModule) X(vkCreateGraphicsPipelines) X(vkDestroyPipeline) X(vkCreatePipelineCache)     \
  X(vkDestroyPipelineCache) X(vkGetPipelineCacheData) X(vkCmdPipelineBarrier) X(vkCmdCopyBufferToImage)  \
  X(vkCmdCopyImageToBuffer) X(vkCmdCopyBuffer) X(vkCmdBindPipeline) X(vkCmdBindVertexBuffers)             \
  X(vkCmdBindIndexBuffer) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)            \
  X(vkCmdSetScissor) X(vkCmdDraw) X(vkCmdDrawIndexed) X(vkCmdClearColorImage) X(vkDestroySurfaceKHR)                              \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                    \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR)                    \
  X(vkCreateWin32SurfaceKHR) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR)  \
  X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)

#define KVT_VK_DECLARE(n) extern PFN_##n n;
KVT_VK_FUNCS(KVT_VK_DECLARE)
#undef KVT_VK_DECLARE
extern PFN_vkCmdBeginRendering vkBeginRenderingFn;  // core or the KHR extension
extern PFN_vkCmdEndRendering vkEndRenderingFn;

enum {
  VK_FRAME_SLOTS = 2,
  VK_RETIRE_NONE_SLOT = 2048,
  VK_TEX_POOL_MAX = 16,
  VK_QUAD_COUNT = 16384,
  VK_AUDIT_LINES_MAX = 64,
  VK_CACHE_MAX_BYTES = 64 * 1024 * 1024,
  VK_BLEND_MODES = 7,
  VK_IDLE_RELEASE_DROPS = 3,  // frames dropped in a row before a CPU device's drawn images go back
};

struct VkCore {
  VkInstance instance;
  VkPhysicalDevice physical;
  VkDevice device;
  VkQueue queue;
  VkPhysicalDeviceProperties properties;
  uint32_t queueFamily;
  uint32_t apiVersion;       // the lower of the instance's and the device's
  uint32_t instanceVersion;  // asked of the instance
  int refCount;
  int checkpoints;
  int deviceFault;
  int textureTable;
  int dynamicRenderingExt;  // the KHR extension is enabled (API below 1.3)
  int32_t deviceLost;  // atomic
};

struct FrameArena {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint8_t *mapped;
  VkDeviceSize capacity;
  VkDeviceSize used;
  VkBufferUsageFlags usage;
};

struct FrameSlot {
  VkCommandPool pool;
  VkCommandBuffer cmd;
  VkFence fence;
  VkSemaphore semaphore;
  FrameArena textured, shape, staging;
  VkBuffer uniform;
  VkDeviceMemory uniformMemory;
  uint8_t *uniformMapped;
  int submitted;
};

struct RetireEntry {
  int kind;  // 0 image, 1 buffer
  uint32_t slot;
  int poolable;
  int width, height;
  uint64_t textureId;
  uint64_t stamp;
  VkImage image;
  VkDeviceMemory memory;
  VkImageView view;
  VkBuffer buffer;
  void *mapped;
};

struct PooledImage {
  VkImage image;
  VkDeviceMemory memory;
  VkImageView view;
  int width, height;
};

struct PendingUpload {
  Texture *texture;
  uint8_t *pixels;
};

typedef void (*GpuRenderHookFn)(void *user, const void *info, VkCommandBuffer cmd, int frameSlot);

struct VkBackendState {
  VkCore *core;
  VkDevice device;
  VkQueue queue;
  uint32_t queueFamily;
  // Frame.
  int frameIndex;
  int renderingOpen;
  int clearInts[4];
  uint64_t frameNumber;
  GpuRenderHookFn hook;
  void *hookUser;
  int hookCalled;
  int auditLines;
  FrameSlot frames[VK_FRAME_SLOTS];
  VkCommandPool initPool;
  // Pipelines.
  VkPipeline shape[VK_BLEND_MODES];
  VkPipeline textured[VK_BLEND_MODES];
  uint32_t shapeFailed, texturedFailed;
  VkPipeline selection, mesh, present;
  VkFormat presentFormat;
  VkPipelineCache cache;
  VkPipelineLayout batchLayout, presentLayout, meshLayout, materialLayout;
  VkDescriptorSetLayout frameSetLayout, textureSetLayout, tableSetLayout, presentSetLayout;
  VkDescriptorPool batchPool, tablePool, presentPool;
  VkDescriptorSet frameSets[VK_FRAME_SLOTS];
  VkDescriptorSet textureSets[VK_FRAME_SLOTS][2048];
  VkDescriptorSet tableSets[VK_FRAME_SLOTS];
  VkDescriptorSet presentSets[VK_FRAME_SLOTS];
  VkSampler samplers[4];  // nearest, linear, nearest repeat, linear repeat
  // Drawn image.
  int offWidth, offHeight;
  int samples;
  VkFormat depthFormat;
  VkImage msImage, drawnImage;
  VkDeviceMemory msMemory, drawnMemory;
  VkImageView msView, drawnView;
  int presentDirty;
  // On a CPU device the drawn and multisample images are the process's own memory: once
  // VK_IDLE_RELEASE_DROPS frames in a row were dropped they are given back (the size is kept) and
  // the next frame that draws makes them again.
  int offReleased;
  int idleDrops;
  uint64_t idleDropSubmit;  // submitCounter when idleDrops began
  // The swapchain or the drawn image is new: the next frame is presented even when unchanged.
  int mustPresent;
  VkBuffer readback;
  VkDeviceMemory readbackMemory;
  uint8_t *readbackMapped;
  VkDeviceSize readbackCapacity;
  // Textures.
  uint64_t stamps[2048];
  PendingUpload pending[8];
  int pendingCount;
  PooledImage pool[VK_TEX_POOL_MAX];
  int poolCount;
  RetireEntry *retired;
  int retiredCount, retiredCapacity;
  // Initialisation objects.
  VkBuffer quadIndex;
  VkDeviceMemory quadIndexMemory;
  VkImage whiteImage;
  VkDeviceMemory whiteMemory;
  VkImageView whiteView;
  // Swapchain.
  VkSwapState *swap;
  int firstPresentLogged;
  // Diagnostics.
  uint32_t hangStopMs;
  int serializeFrame, serializeCreate, serializeDestroy;
  int skipCopy, skipSample, cmdAudit, descAudit;
  int texPool;
  uint64_t audit[VK_FRAME_SLOTS][2048];
  // Card verification after a deferred start: drawn picture and screen picture.
  int captureRequested, captureRecorded;
  VkBuffer captureBuf[2];
  VkDeviceMemory captureMem[2];
  uint8_t *captureMap[2];
  VkDeviceSize captureCapacity;
  uint32_t captureW[2], captureH[2];
  // Device loss.
  PFN_vkCmdSetCheckpointNV cmdSetCheckpoint;
  PFN_vkGetQueueCheckpointDataNV getCheckpointData;
  PFN_vkGetDeviceFaultInfoEXT getFaultInfo;
};

// Device core (vk_gpu.cpp). Process-wide locks: init (a whole initialisation), core (the VkCore
// pointer), queue (every use of the shared queue).
void vkLockQueue(void);
void vkUnlockQueue(void);
VkCore *vkCoreCurrent(void);  // under the core lock; null when none
int vkCoreRefCount(void);     // renderers holding the core; 0 when none

// Pure decisions.
struct VkDeviceCandidate {
  uint32_t apiVersion;
  VkPhysicalDeviceType type;
  int hasGraphicsQueue;
};
// Index of the first discrete device, else the first other, of API 1.1+ with a graphics queue; a
// CPU device only when allowCpu; -1 none.
int vkPickDevice(const VkDeviceCandidate *list, int count, int allowCpu);
// 1 when NEL_VK_CPU's text (null: unset) is "1": CPU devices count as cards.
int vkCpuDevicesAllowed(const char *nelVkCpu);
// 1 when no core starts because the only devices are CPU ones that NEL_VK_CPU does not ask for.
int vkCpuOnlyRefused(void);
// 1 extension, 0 core feature, -1 unavailable; by the effective API version.
int vkDynamicRenderingPlan(uint32_t effectiveApi, int hasExtension);
uint32_t vkEffectiveApi(uint32_t instanceApi, uint32_t deviceApi);  // the lower of the two
// 4 with 4x support and standard sample locations, else 1; a NEL_MSAA that reads as 0 gives 1.
int vkPickSamples(VkSampleCountFlags counts, int standardLocations, const char *nelMsaa);
int vkPoolSizeFrom(const char *text);    // NEL_TEX_POOL, clamped to 0..16; null is 0
int vkCacheSizeUsable(long long size);   // 1 for 1 byte .. 64 MiB
// 1 when a cache blob's standard header names this device; 0 for null or a blob under 32 bytes.
int vkCacheHeaderMatches(const void *blob, size_t size, const VkPhysicalDeviceProperties *props);
int vkCachePath(char *out, int size);  // 1 with the cache file's path; 0 when it does not fit

// Bring-up and teardown (vk_gpu.cpp).
int vkLoaderReady(void);  // loads vulkan-1.dll once; 0 when absent
// 1 when the renderer's backend (which must exist) is ready for Vulkan frames; 0 on failure (logged,
// the Vulkan state freed).
int gpuVulkanInitBody(Renderer *r);
extern const GpuBackendOps vkBackendOps;  // the Vulkan path's table (gpu/gpu_backend.h)
// Destroys every Vulkan object of the backend and releases the core; safe on a part-built state.
void gpuVulkanTeardown(GpuBackend *b);
// Marks the backend suspended after a failed call (logged once, close requested); null ignored.
void vkSuspendGpu(GpuBackend *b, VkResult result, const char *step);
void vkSaveCache(GpuBackend *b);  // writes the pipeline cache file; nothing without a cache

// Pipelines (vk_gpu.cpp).
struct PipelineDesc {
  const uint32_t *vertexCode;
  uint32_t vertexWords;
  const uint32_t *fragmentCode;
  uint32_t fragmentWords;
  int32_t vertexLayout;
  int32_t blend;
  int32_t samples;
  VkFormat colorFormat;
  VkFormat depthFormat;
  VkCullModeFlags cullMode;
  VkFrontFace frontFace;
  VkPipelineLayout layout;
};
int vkBuildPipeline(GpuBackend *b, const PipelineDesc *d, VkPipeline *out);  // 1 with *out set; 0 logged
int vkBlendOutMode(int blend);  // the shader output mode of a BlendMode; 0 outside 0..6

// Frame, submit and read-back (vk_gpu_frame.cpp).
void vkGpuBeginFrame(Renderer *r, int width, int height, const float clear[4]);  // nothing when suspended
void vkGpuSubmit(Renderer *r);  // records the spans; nothing unless recording and not suspended
// Abandons the frame being recorded (no submit, no present) when its window shows the same picture
// already: 1 then; 0 when the frame must be submitted (no swapchain, a new one or a new drawn image,
// a pending card check, a frame hook). On a CPU device the VK_IDLE_RELEASE_DROPS-th drop in a row
// gives the drawn images back (offReleased).
int vkGpuDropFrame(Renderer *r);
int vkResetFrameFence(GpuBackend *b);  // the current slot's fence, before its submit; 0 suspends (logged)
void vkCloseRendering(GpuBackend *b);  // ends dynamic rendering when open
// Begins it on the drawn image when closed (clearing it first in a frame), making the drawn images
// again when they were given back.
void vkOpenRendering(GpuBackend *b);
// Begins rendering over the whole drawn image on cmd; with resolve, into the multisample image
// averaged into the drawn one.
void vkBeginDrawn(const VkBackendState *v, VkCommandBuffer cmd, int resolve, VkImageLayout layout,
                  VkAttachmentLoadOp load, const float clear[4]);
void vkCheckpoint(GpuBackend *b, const char *marker);  // device-loss marker where supported
void gpuWriteSlotDescriptor(GpuBackend *b, int frameSlot, int slot);  // the slot's texture or the white one
// Reads the drawn image back: bytes written; -1 on failure, without Vulkan, or after a dropped frame
// of a window whose drawn images were given back; the byte count needed when capacity is too small.
int vkFinishRecording(Renderer *r, void *out, int capacity);

// Deferred start and card check (vk_gpu_start.cpp; vkVerifyPoll in vk_swapchain.cpp).
struct PictureStats {
  uint32_t mean, max, varying;
  int present;  // some pixel differs from the first by more than 24 over its three colour bytes
};
PictureStats vkPictureStats(const uint8_t *pixels, uint32_t width, uint32_t height);  // zeros for null or empty
void vkCaptureRelease(GpuBackend *b);  // both capture buffers; nothing without Vulkan
int vkCaptureEnsure(GpuBackend *b, uint32_t width, uint32_t height);  // 1 with two buffers of w x h x 4
// 1 when a clear to fill reads back at the centre; 0 when it does not; -1 when it could not run.
int vkCardFillTest(GpuBackend *b, int attachmentLayout, int merge, const uint8_t fill[3]);
// 1 positive; 0 the caller falls back to software.
int vkVerifyPoll(Renderer *r);
// Keeps the parked software copy of a texture in step while the card's verdict is pending.
void vkMirrorToParked(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);

// Memory, uploads, retirement and textures (vk_gpu_memory.cpp). 1/0 results; failures logged.
int vkAllocBuffer(GpuBackend *b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags props,
                  VkBuffer *buffer, VkDeviceMemory *memory, void **mapped);
int vkAllocImage(GpuBackend *b, int width, int height, VkFormat format, int samples, VkImageUsageFlags usage,
                 VkImage *image, VkDeviceMemory *memory);  // device-local
VkImageView vkCreateView(GpuBackend *b, VkImage image, VkFormat format, VkImageAspectFlags aspect);  // null on failure
int frameArenaReserve(GpuBackend *b, FrameArena *a, VkDeviceSize bytes, VkDeviceSize *offset);  // grows when full
VkCommandBuffer vkOneShotBegin(GpuBackend *b);        // null on failure
int vkOneShotSubmit(GpuBackend *b, VkCommandBuffer cmd);  // ends, submits, waits, frees
void vkBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
               VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage);
// Records an upload into the current frame (pitch 0: w x 4); a rectangle outside the texture is skipped.
void vkTextureUpload(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch);
// Uploads at once through a staging buffer and a one-shot submit; 1/0.
int vkTextureUploadNow(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch);
// Queue objects for destruction once no frame in flight uses them; the handles are cleared.
void vkRetireImage(GpuBackend *b, VkImage *image, VkDeviceMemory *memory, VkImageView *view, uint32_t slot,
                   int poolable, int width, int height, uint64_t textureId);
void vkRetireBuffer(GpuBackend *b, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped);
void vkDrainRetired(GpuBackend *b);  // destroys (or pools) what the GPU can no longer use

// Textures on the Vulkan path (reached through vkBackendOps).
// Null when suspended or the table is full (logged); owned pixels are taken on every path.
// rows: as the table's texCreate; rows past them are made when an update reaches them.
Texture *vkTexCreate(Renderer *r, int width, int height, const void *pixels, int filter, void *owned, int rows);
void vkTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);  // nothing without an image
void vkTexChanged(Texture *t);  // filter or repeat: stamped for the next frames
void vkTexRetire(Texture *t);   // slot and image into retirement; the record stays the caller's

// Shared by the backend's units only (src/vk); each line names the unit that defines the call.
double vkMsSince(uint64_t t0);                     // vk_gpu.cpp: milliseconds since a timeNowNs() stamp
uint64_t vkNextTextureId(void);                    // vk_gpu.cpp: ids from 2^40 up, apart from the software ids
void vkWriteUniformBindings(GpuBackend *b, int frameSlot);  // vk_gpu.cpp
// vk_gpu.cpp: one descriptor w into its set and, when the frame has a table set, into that at tableElement.
void vkWriteFrameBinding(VkBackendState *v, int frameSlot, VkWriteDescriptorSet w, uint32_t tableElement);
PipelineDesc vkBatchDesc(GpuBackend *b, int textured, int blend);  // vk_gpu.cpp: shape or textured batch
// vk_gpu.cpp: destroy a buffer or an image with its memory (and view); null handles are skipped.
void vkDestroyBufferMemory(VkDevice d, VkBuffer *buf, VkDeviceMemory *mem, void *mapped);
void vkDestroyImageMemory(VkDevice d, VkImage *img, VkDeviceMemory *mem, VkImageView *view);
int vkCreateWhiteTexture(GpuBackend *b);           // vk_gpu_memory.cpp: 1 when made
int vkCreateQuadIndexBuffer(GpuBackend *b);        // vk_gpu_memory.cpp: 1 when made
int vkRegionInside(const Texture *t, int x, int y, int w, int h);  // vk_gpu_memory.cpp: 1 inside the texture
void vkAuditLine(VkBackendState *v);               // vk_gpu_memory.cpp: counts one audit line
void vkPushFreeSlot(GpuBackend *b, uint32_t slot); // vk_gpu_memory.cpp: back on the free stack once
void vkStampSlot(GpuBackend *b, int slot);         // vk_gpu_memory.cpp: rewritten in the next frames
void vkClearNewImage(GpuBackend *b, Texture *t);   // vk_gpu_memory.cpp: cleared, general layout
int vkTexImage(GpuBackend *b, Texture *t, VkImageUsageFlags extraUsage);  // vk_gpu_memory.cpp: 1 with image and view
void vkReleaseOffscreen(GpuBackend *b);            // vk_gpu_frame.cpp: the drawn and multisampled images
// vk_gpu_frame.cpp: pixel scissor of a span's logical clip; 0 when empty.
int vkClipPixels(const Renderer *r, int offW, int offH, const RenderSpan &s, VkRect2D *out);

// Meshes, render targets, imported images, materials, the selection outline and the render hook
// (Vulkan path only; null, 0 or nothing elsewhere).
struct MeshVertex {
  float position[3];
  float normal[3];
  float color[3];
};
static_assert(sizeof(MeshVertex) == 36, "mesh vertex layout");

struct GpuMesh {
  Renderer *owner;
  int vertexCount;
  VkBuffer buffer;
  VkDeviceMemory memory;
};

struct GpuTarget {
  Renderer *owner;
  int width, height;
  Texture *color;
  VkImage depth;
  VkDeviceMemory depthMemory;
  VkImageView depthView;
};

struct GpuMaterial {
  Renderer *owner;
  int valid;
  VkPipeline pipeline;
  VkPipelineLayout layout;
  VkBuffer quad;
  VkDeviceMemory quadMemory;
  void *quadMapped;
  float params[20];
  Texture *textures[4];
};

struct SelectionRequest {
  float x, y, w, h;
  float maskW, maskH;
  float time, speed, freq, smoothing, width, pixelScale;
  float light[4], dark[4];
  int isStatic;
};

// Null unless on a live Vulkan path with count a positive multiple of 3 and vertices given.
GpuMesh *gpuMeshCreate(Renderer *r, const MeshVertex *vertices, int count);
void gpuMeshDestroy(GpuMesh *m);                // its buffer into retirement; null ignored
int gpuMeshVertexCount(const GpuMesh *m);       // 0 for null
// Null unless both sides are above 0 and within the device limit and a depth format exists.
GpuTarget *gpuTargetCreate(Renderer *r, int width, int height);
int gpuTargetResize(GpuTarget *t, int width, int height);  // 1 when the same size or rebuilt; 0 otherwise
void gpuTargetDestroy(GpuTarget *t);            // depth and colour into retirement; null ignored
Texture *gpuTargetTexture(const GpuTarget *t);  // the colour texture; null for null
// Flushes, then draws into the target; 1 when drawn, 0 otherwise (also for null arguments).
int gpuMeshDraw(Renderer *r, GpuTarget *target, const GpuMesh *mesh, const float mvp[16], const float viewRotation[16],
                const float clear[4]);
// Wraps an external image and view (not owned) in a free slot; null when the table is full (logged).
Texture *gpuTexImport(Renderer *r, VkImage image, VkImageView view, int width, int height);
void gpuSetRenderHook(Renderer *r, GpuRenderHookFn fn, void *user);  // nothing without Vulkan
int gpuMaterialsAvailable(const Renderer *r);  // 1 on a live Vulkan path with the material layout
// Null code or words not above 0: the default fragment; null when materials are unavailable.
GpuMaterial *gpuMaterialCreate(Renderer *r, const uint32_t *fragmentCode, int words);
void gpuMaterialDestroy(GpuMaterial *m);        // pipeline and buffer at once; null ignored
int gpuMaterialSetParam(GpuMaterial *m, int index, float value);  // the index; -1 outside 0..19 or null
void gpuMaterialSetVec4(GpuMaterial *m, int index, const float v[4]);   // index 0..4, else ignored
void gpuMaterialSetMat4(GpuMaterial *m, int row, const float v[16]);    // rows row..row+3; row 0 or 1
int gpuMaterialSetTexture(GpuMaterial *m, int index, Texture *t);       // 1 set; 0 outside 0..3 or null
// Flushes, then draws rect (target pixels) with uv; 1 when drawn.
int gpuMaterialDraw(Renderer *r, GpuTarget *target, GpuMaterial *m, const float rect[4], const float uv[4]);
// Flushes, then draws the animated outline of the mask; nothing when not recording or empty.
void gpuDrawSelection(Renderer *r, const Texture *mask, const SelectionRequest *req);
