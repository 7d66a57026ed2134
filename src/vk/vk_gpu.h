// The Vulkan side of a renderer's backend: the process-wide device (VkCore, reference counted),
// the per-renderer state (frame slots, pipelines, descriptors, offscreen drawn image, retirement),
// memory helpers and the pure decisions of device bring-up. Entry points come from vulkan-1.dll
// through vkGetInstanceProcAddr.
#pragma once
#include <stdint.h>
#include <vulkan/vulkan.h>

#include <atomic>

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
  std::atomic<int> deviceLost;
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

// Process-wide locks: init (a whole initialisation), core (the VkCore pointer), queue (every use
// of the shared queue).
void vkLockQueue(void);
void vkUnlockQueue(void);
VkCore *vkCoreCurrent(void);  // under the core lock; null when none
int vkCoreRefCount(void);

// Pure decisions.
struct VkDeviceCandidate {
  uint32_t apiVersion;
  VkPhysicalDeviceType type;
  int hasGraphicsQueue;
};
int vkPickDevice(const VkDeviceCandidate *list, int count);  // index or -1
// 1 extension, 0 core feature, -1 unavailable; by the effective API version.
int vkDynamicRenderingPlan(uint32_t effectiveApi, int hasExtension);
uint32_t vkEffectiveApi(uint32_t instanceApi, uint32_t deviceApi);
int vkPickSamples(VkSampleCountFlags counts, int standardLocations, const char *nelMsaa);
int vkPoolSizeFrom(const char *text);  // NEL_TEX_POOL, clamped to 0..16
int vkCacheSizeUsable(long long size);
// 1 when a cache blob's standard header names this device.
int vkCacheHeaderMatches(const void *blob, size_t size, const VkPhysicalDeviceProperties *props);
int vkCachePath(char *out, int size);  // 1 with the cache file's path

// Bring-up and teardown.
int vkLoaderReady(void);  // loads vulkan-1.dll once; 0 when absent
int gpuVulkanInitBody(Renderer *r);
extern const GpuBackendOps vkBackendOps;  // the Vulkan path's table (gpu/gpu_backend.h)
void gpuVulkanTeardown(GpuBackend *b);
void vkSuspendGpu(GpuBackend *b, VkResult result, const char *step);
void vkSaveCache(GpuBackend *b);

// Pipelines.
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
int vkBuildPipeline(GpuBackend *b, const PipelineDesc *d, VkPipeline *out);
int vkBlendOutMode(int blend);

// Memory.
int vkAllocBuffer(GpuBackend *b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags props,
                  VkBuffer *buffer, VkDeviceMemory *memory, void **mapped);
int vkAllocImage(GpuBackend *b, int width, int height, VkFormat format, int samples, VkImageUsageFlags usage,
                 VkImage *image, VkDeviceMemory *memory);
VkImageView vkCreateView(GpuBackend *b, VkImage image, VkFormat format, VkImageAspectFlags aspect);
int frameArenaReserve(GpuBackend *b, FrameArena *a, VkDeviceSize bytes, VkDeviceSize *offset);
VkCommandBuffer vkOneShotBegin(GpuBackend *b);
int vkOneShotSubmit(GpuBackend *b, VkCommandBuffer cmd);
void vkBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
               VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage);
void vkTextureUpload(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch);
int vkTextureUploadNow(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch);
void vkRetireImage(GpuBackend *b, VkImage *image, VkDeviceMemory *memory, VkImageView *view, uint32_t slot,
                   int poolable, int width, int height, uint64_t textureId);
void vkRetireBuffer(GpuBackend *b, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped);
void vkDrainRetired(GpuBackend *b);

// Frame.
void vkGpuBeginFrame(Renderer *r, int width, int height, const float clear[4]);
void vkGpuSubmit(Renderer *r);
void vkCloseRendering(GpuBackend *b);
void vkOpenRendering(GpuBackend *b);
void vkCheckpoint(GpuBackend *b, const char *marker);
void gpuWriteSlotDescriptor(GpuBackend *b, int frameSlot, int slot);
int vkFinishRecording(Renderer *r, void *out, int capacity);

// Card verification.
struct PictureStats {
  uint32_t mean, max, varying;
  int present;  // some pixel differs from the first by more than 24 over its three colour bytes
};
PictureStats vkPictureStats(const uint8_t *pixels, uint32_t width, uint32_t height);
void vkCaptureRelease(GpuBackend *b);
int vkCaptureEnsure(GpuBackend *b, uint32_t width, uint32_t height);
int vkCardFillTest(GpuBackend *b, int attachmentLayout, int merge, const uint8_t fill[3]);
// 1 positive; 0 the caller falls back to software.
int vkVerifyPoll(Renderer *r);

// Textures on the Vulkan path (texture.cpp calls these).
Texture *vkTexCreate(Renderer *r, int width, int height, const void *pixels, int filter, void *owned);
void vkTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
void vkTexChanged(Texture *t);  // filter or repeat: stamped for the next frames
void vkTexRetire(Texture *t);
void vkMirrorToParked(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);

// Shared by the backend's units only (src/vk); each line names the unit that defines the call.
double vkMsSince(uint64_t t0);                     // vk_gpu.cpp: milliseconds since a timeNowNs() stamp
uint64_t vkNextTextureId(void);                    // vk_gpu.cpp: ids from 2^40 up, apart from the software ids
void vkWriteUniformBindings(GpuBackend *b, int frameSlot);  // vk_gpu.cpp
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

GpuMesh *gpuMeshCreate(Renderer *r, const MeshVertex *vertices, int count);
void gpuMeshDestroy(GpuMesh *m);
int gpuMeshVertexCount(const GpuMesh *m);
GpuTarget *gpuTargetCreate(Renderer *r, int width, int height);
int gpuTargetResize(GpuTarget *t, int width, int height);
void gpuTargetDestroy(GpuTarget *t);
Texture *gpuTargetTexture(const GpuTarget *t);
// 1 when drawn, 0 otherwise.
int gpuMeshDraw(Renderer *r, GpuTarget *target, const GpuMesh *mesh, const float mvp[16], const float viewRotation[16],
                const float clear[4]);
Texture *gpuTexImport(Renderer *r, VkImage image, VkImageView view, int width, int height);
void gpuSetRenderHook(Renderer *r, GpuRenderHookFn fn, void *user);
int gpuMaterialsAvailable(const Renderer *r);
GpuMaterial *gpuMaterialCreate(Renderer *r, const uint32_t *fragmentCode, int words);
void gpuMaterialDestroy(GpuMaterial *m);
int gpuMaterialSetParam(GpuMaterial *m, int index, float value);
void gpuMaterialSetVec4(GpuMaterial *m, int index, const float v[4]);
void gpuMaterialSetMat4(GpuMaterial *m, int row, const float v[16]);
int gpuMaterialSetTexture(GpuMaterial *m, int index, Texture *t);
int gpuMaterialDraw(Renderer *r, GpuTarget *target, GpuMaterial *m, const float rect[4], const float uv[4]);
void gpuDrawSelection(Renderer *r, const Texture *mask, const SelectionRequest *req);
