// Vulkan backend: memory, uploads, retirement and textures.
// Sections: Memory, Uploads, Retirement, Initialisation objects, Textures.
#include "vk/vk_gpu.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/grow.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_swapchain.h"

// Creates Vulkan buffers and images, fills them through staging memory and frees them once enough
// submissions have passed. While a frame is recording, uploads go into that frame's command buffer
// from its staging arena; otherwise a one-shot command buffer is submitted and waited for. Texture
// creation, update and retirement build on both paths. Retired objects wait in one list, stamped
// from the submission counter, until vkDrainRetired destroys them or pools their images and gives
// back their slots. Sampled images stay in the general layout, and a texture's initialised flag
// says whether its image has reached it.
static const char *kSrc = "src/vk/vk_gpu";

// ---- Memory --------------------------------------------------------------------------------

static int memoryType(VkBackendState *v, uint32_t bits, VkMemoryPropertyFlags props) {
  // Picks the lowest index that passes two tests: its bit is set in bits, and it has every flag in
  // props. With bits 0b0110, only types 1 and 2 are considered, and extra property flags do no
  // harm.
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(v->core->physical, &mp);
  for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & props) == props) return (int)i;
  return -1;
}

// Allocates memory of the first type that fits req and props: 1; -1 when no type fits; 0 when
// the allocation fails.
static int memoryAllocate(VkBackendState *v, const VkMemoryRequirements *req, VkMemoryPropertyFlags props,
                          VkDeviceMemory *mem) {
  int type = memoryType(v, req->memoryTypeBits, props);
  if (type < 0) return -1;
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req->size;
  ai.memoryTypeIndex = (uint32_t)type;
  return vkAllocateMemory(v->device, &ai, nullptr, mem) == VK_SUCCESS;
}

// Creates a buffer with its own memory allocation, bound at offset 0. The buffer and memory
// outputs are written only on success, and each failure path releases what was made before it, so
// a caller has nothing to clean up after 0.
int vkAllocBuffer(GpuBackend *b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags props,
                  VkBuffer *buffer, VkDeviceMemory *memory, void **mapped) {
  VkBackendState *v = b->vk;
  // The initialiser sets sType, and the language zeroes the remaining fields, pNext included. The
  // other create-info structs here rely on the same thing.
  VkBufferCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = size;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buf = VK_NULL_HANDLE;
  if (vkCreateBuffer(v->device, &ci, nullptr, &buf) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: buffer creation failed (%llu bytes)", (unsigned long long)size);
    return 0;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(v->device, buf, &req);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  int got = memoryAllocate(v, &req, props, &mem);
  // The failure value -1 is also non-zero, so the result must be compared with <= 0 and not merely
  // tested as a boolean.
  if (got <= 0) {
    if (got < 0)
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: no memory type for buffer (%llu bytes)", (unsigned long long)size);
    else
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: buffer memory allocation failed (%llu bytes)", (unsigned long long)req.size);
    vkDestroyBuffer(v->device, buf, nullptr);
    return 0;
  }
  vkBindBufferMemory(v->device, buf, mem, 0);
  // A null mapped skips mapping, as the device-local index buffer needs. Otherwise the whole
  // allocation is mapped and stays mapped after the return, so the owner must keep the pointer
  // with the buffer.
  if (mapped && vkMapMemory(v->device, mem, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: buffer mapping failed");
    vkDestroyBuffer(v->device, buf, nullptr);
    vkFreeMemory(v->device, mem, nullptr);
    return 0;
  }
  *buffer = buf;
  *memory = mem;
  return 1;
}

// Creates a single-level, single-layer 2D image in device-local memory. The image starts in the
// undefined layout, so a barrier must move it to another layout before it is cleared, copied to or
// sampled.
int vkAllocImage(GpuBackend *b, int width, int height, VkFormat format, int samples, VkImageUsageFlags usage,
                 VkImage *image, VkDeviceMemory *memory) {
  VkBackendState *v = b->vk;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {(uint32_t)width, (uint32_t)height, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  // Only the value 4 selects multisampling; every other value gives one sample per pixel.
  ci.samples = samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage img = VK_NULL_HANDLE;
  // The size test comes first so that a zero or negative dimension, which the cast above would
  // turn into zero or a huge unsigned extent, is not passed to vkCreateImage.
  if (width <= 0 || height <= 0 || vkCreateImage(v->device, &ci, nullptr, &img) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: image creation failed (%dx%d)", width, height);
    return 0;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(v->device, img, &req);
  VkDeviceMemory mem = VK_NULL_HANDLE;
  int got = memoryAllocate(v, &req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &mem);
  if (got <= 0) {
    if (got < 0) KVT_LOG(LOG_ERROR, kSrc, "vulkan: no device local memory for image (%dx%d)", width, height);
    else KVT_LOG(LOG_ERROR, kSrc, "vulkan: image memory allocation failed (%dx%d)", width, height);
    vkDestroyImage(v->device, img, nullptr);
    return 0;
  }
  vkBindImageMemory(v->device, img, mem, 0);
  *image = img;
  *memory = mem;
  return 1;
}

VkImageView vkCreateView(GpuBackend *b, VkImage image, VkFormat format, VkImageAspectFlags aspect) {
  VkImageViewCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = image;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = format;
  // The range is mip level 0 and array layer 0, one of each, matching the images vkAllocImage
  // makes.
  ci.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(b->vk->device, &ci, nullptr, &view) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: image view creation failed");
    return VK_NULL_HANDLE;
  }
  return view;
}

// Hands out the next bytes of a linear arena and returns their offset. Growth can replace the
// buffer and the mapping, so callers must read a->buffer and a->mapped after this call, not
// before. No alignment is added: the offset is simply the sum of the earlier reservations.
int frameArenaReserve(GpuBackend *b, FrameArena *a, VkDeviceSize bytes, VkDeviceSize *offset) {
  if (a->used + bytes > a->capacity) {
    // Capacity starts at 4 MiB and doubles until the request fits behind what is already used.
    // With 3 MiB used and 6 MiB wanted, 9 MiB is needed, so 4 becomes 8 and then 16 MiB.
    VkDeviceSize cap = a->capacity ? a->capacity : 4u << 20;
    while (a->used + bytes > cap) cap *= 2;
    VkBuffer nb = VK_NULL_HANDLE;
    VkDeviceMemory nm = VK_NULL_HANDLE;
    void *map = nullptr;
    if (!vkAllocBuffer(b, cap, a->usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                       &nb, &nm, &map))
      return 0;
    void *old = a->mapped;
    // Commands already recorded may still read the old buffer, so it is retired rather than
    // destroyed here. Its contents are not copied, because earlier offsets belong to the old
    // buffer.
    vkRetireBuffer(b, &a->buffer, &a->memory, &old);
    a->buffer = nb;
    a->memory = nm;
    a->mapped = (uint8_t *)map;
    a->capacity = cap;
  }
  *offset = a->used;
  // The used count is not reset by growth. In the example above the new range starts at 3 MiB in
  // the new buffer, and the space before it stays unused.
  a->used += bytes;
  return 1;
}

// Returns a command buffer that is already recording, or null. Each non-null result must be passed
// to vkOneShotSubmit, which also frees it.
VkCommandBuffer vkOneShotBegin(GpuBackend *b) {
  VkBackendState *v = b->vk;
  VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = v->initPool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  if (vkAllocateCommandBuffers(v->device, &ai, &cmd) != VK_SUCCESS) return VK_NULL_HANDLE;
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(cmd, &bi) != VK_SUCCESS) {
    vkFreeCommandBuffers(v->device, v->initPool, 1, &cmd);
    return VK_NULL_HANDLE;
  }
  return cmd;
}

// Ends, submits and waits for a command buffer from vkOneShotBegin, blocking the calling thread
// until the GPU has finished. A result of 1 means the work is complete, so its staging memory can
// be released at once.
int vkOneShotSubmit(GpuBackend *b, VkCommandBuffer cmd) {
  VkBackendState *v = b->vk;
  int ok = 0;
  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkEndCommandBuffer(cmd) == VK_SUCCESS && vkCreateFence(v->device, &fci, nullptr, &fence) == VK_SUCCESS) {
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    // Vulkan requires access to a queue to be externally synchronised, so the submit sits inside
    // the queue lock. The wait below needs only the fence and is done after unlocking, so that
    // others can use the queue meanwhile.
    vkLockQueue();
    VkResult res = vkQueueSubmit(v->queue, 1, &si, fence);
    vkUnlockQueue();
    if (res != VK_SUCCESS) {
      // A failed submit or wait is treated as a failure of the device as a whole, not just of this
      // upload.
      vkSuspendGpu(b, res, "one-shot submit");
    } else {
      res = vkWaitForFences(v->device, 1, &fence, VK_TRUE, UINT64_MAX);
      if (res != VK_SUCCESS)
        vkSuspendGpu(b, res, "one-shot submit");
      else
        ok = 1;
    }
    vkDestroyFence(v->device, fence, nullptr);
  }
  // Reached on success and failure alike, so the caller must not touch cmd after this function.
  vkFreeCommandBuffers(v->device, v->initPool, 1, &cmd);
  return ok;
}

// Records a barrier for the single level and layer of a colour image. Passing the same layout
// twice gives a pure memory dependency, which the upload code uses between copying and sampling.
void vkBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
               VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier ib = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcAccessMask = srcAccess;
  ib.dstAccessMask = dstAccess;
  ib.oldLayout = from;
  ib.newLayout = to;
  ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &ib);
}

// ---- Uploads -------------------------------------------------------------------------------

int vkRegionInside(const Texture *t, int x, int y, int w, int h) {
  // Empty regions are rejected along with those that cross an edge. The sums are done in 64 bits
  // because x = 2147483647 with w = 1 would overflow an int.
  return w >= 1 && h >= 1 && x >= 0 && y >= 0 && (int64_t)x + w <= t->width && (int64_t)y + h <= t->height;
}

void vkAuditLine(VkBackendState *v) { v->auditLines++; }

static void recordUploadCopy(VkCommandBuffer cmd, Texture *t, VkBuffer src, VkDeviceSize offset, int x, int y, int w,
                             int h) {
  VkImage img = (VkImage)(uintptr_t)t->image;
  // Leaving the undefined layout lets the driver discard the image's contents, which is fine only
  // for the first use. An initialised image goes from general to general instead, so a partial
  // update keeps the texels around it, and the copy waits for earlier fragment shader reads.
  if (t->initialised)
    vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  else
    vkBarrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  if (src) {
    VkBufferImageCopy c = {};
    // The row length and image height stay zero, which tells Vulkan that rows are tightly packed;
    // copyRows lays them out that way.
    c.bufferOffset = offset;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {x, y, 0};
    c.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyBufferToImage(cmd, src, img, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  }
  // Makes the copied texels visible to fragment shaders that run later. Without it a following
  // draw could sample before the copy has finished.
  vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

// Packs four-byte pixels tightly, whatever the source pitch; a pitch of zero or less means the
// source is tight already. With w = 3 and pitch = 16, rows are read at 0, 16 and 32 and written at
// 0, 12 and 24.
static void copyRows(uint8_t *dst, const void *pixels, int w, int h, int pitch) {
  size_t row = (size_t)w * 4, step = pitch > 0 ? (size_t)pitch : row;
  for (int j = 0; j < h; j++) memcpy(dst + (size_t)j * row, (const uint8_t *)pixels + (size_t)j * step, row);
}

// Records an upload into the current frame, so it needs a frame in recording. The pixels are
// copied to staging memory before the return, and the caller may then free them. A region outside
// the texture is dropped whole, not clipped.
void vkTextureUpload(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch) {
  VkBackendState *v = b->vk;
  if (!vkRegionInside(t, x, y, w, h)) {
    if (v->cmdAudit && v->auditLines < VK_AUDIT_LINES_MAX) {
      vkAuditLine(v);
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: upload %dx%d at %d,%d outside texture %dx%d", w, h, x, y, t->width, t->height);
    }
    return;
  }
  FrameSlot &fs = v->frames[v->frameIndex];
  // In this mode the pixels are not copied. The barrier still takes the image to the general
  // layout, so later uploads may treat it as initialised.
  if (v->skipCopy) {
    vkCloseRendering(b);
    VkImage img = (VkImage)(uintptr_t)t->image;
    vkBarrier(fs.cmd, img, t->initialised ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
              t->initialised ? VK_ACCESS_SHADER_READ_BIT : 0, VK_ACCESS_TRANSFER_WRITE_BIT,
              t->initialised ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
    t->initialised = 1;
    return;
  }
  // Widening w first keeps the product in 64 bits: 32768 by 32768 pixels take 4294967296 bytes,
  // one more than 32 bits can hold.
  VkDeviceSize bytes = (VkDeviceSize)w * 4 * (VkDeviceSize)h, offset = 0;
  if (!frameArenaReserve(b, &fs.staging, bytes, &offset)) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: staging reserve failed (%llu bytes)", (unsigned long long)bytes);
    return;
  }
  copyRows(fs.staging.mapped + offset, pixels, w, h, pitch);
  // Vulkan does not allow buffer-to-image copies inside a rendering scope, so any open one is
  // closed before the copy is recorded.
  vkCloseRendering(b);
  vkCheckpoint(b, "copy-start");
  recordUploadCopy(fs.cmd, t, fs.staging.buffer, offset, x, y, w, h);
  vkCheckpoint(b, "copy-end");
  t->initialised = 1;
}

// Uploads outside a frame through a temporary staging buffer and waits for the GPU. Returns 0 if
// the region is outside the texture or any step fails.
int vkTextureUploadNow(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch) {
  if (!vkRegionInside(t, x, y, w, h)) return 0;
  VkBackendState *v = b->vk;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void *map = nullptr;
  VkDeviceSize bytes = (VkDeviceSize)w * 4 * (VkDeviceSize)h;
  if (!vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &buf, &mem, &map))
    return 0;
  copyRows((uint8_t *)map, pixels, w, h, pitch);
  VkCommandBuffer cmd = vkOneShotBegin(b);
  int ok = 0;
  if (cmd) {
    recordUploadCopy(cmd, t, buf, 0, x, y, w, h);
    ok = vkOneShotSubmit(b, cmd);
  }
  // The staging buffer can go straight away because a successful submit has already waited for the
  // copy. This also covers the case where no command buffer could be begun.
  vkDestroyBufferMemory(v->device, &buf, &mem, map);
  // Set only after success, so that a failed first upload leaves the next barrier starting from
  // the undefined layout.
  if (ok) t->initialised = 1;
  return ok;
}

// ---- Retirement ----------------------------------------------------------------------------

// A zeroed entry of the given kind and slot, stamped for the next submission; null (logged) when the
// list cannot grow, and the caller then destroys at once.
static RetireEntry *retireAdd(GpuBackend *b, int kind, uint32_t slot) {
  VkBackendState *v = b->vk;
  if (!growArray(&v->retired, &v->retiredCapacity, (size_t)v->retiredCount + 1, 64)) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: retirement list allocation failed (%d entries)", v->retiredCount + 1);
    return nullptr;
  }
  // The pointer is good only until the next retireAdd, since growing the list may move it.
  RetireEntry *e = &v->retired[v->retiredCount++];
  memset(e, 0, sizeof *e);
  e->kind = kind;
  e->slot = slot;
  // The frame now being recorded may use the object, and it will be the next submission, hence the
  // plus one.
  e->stamp = b->submitCounter + 1;
  return e;
}

void vkPushFreeSlot(GpuBackend *b, uint32_t slot) {
  // Slot 0 and values past the table are ignored, and the count check keeps a full list from being
  // overrun.
  if (slot >= 1 && slot < GPU_TEXTURE_SLOTS && b->freeCount < GPU_TEXTURE_SLOTS) b->freeSlots[b->freeCount++] = (int)slot;
}

void vkRetireImage(GpuBackend *b, VkImage *image, VkDeviceMemory *memory, VkImageView *view, uint32_t slot,
                   int poolable, int width, int height, uint64_t textureId) {
  // With no image the slot is not released either; vkTexRetire handles that case itself.
  if (!*image) return;
  VkBackendState *v = b->vk;
  RetireEntry *e = retireAdd(b, 0, slot);
  if (!e) {
    // Without a list entry the deferral is impossible, so the device is drained before the image
    // is destroyed.
    vkDeviceWaitIdle(v->device);
    vkDestroyImageMemory(v->device, image, memory, view);
    if (slot != VK_RETIRE_NONE_SLOT) {
      if (b->textures[slot] == nullptr && b->recording) gpuWriteSlotDescriptor(b, v->frameIndex, (int)slot);
      vkPushFreeSlot(b, slot);
    }
    return;
  }
  // From here the entry owns the handles. The caller's copies are cleared below so the same
  // objects cannot be retired twice through them.
  e->poolable = poolable;
  e->width = width;
  e->height = height;
  e->textureId = textureId;
  e->image = *image;
  e->memory = *memory;
  e->view = view ? *view : VK_NULL_HANDLE;
  *image = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  if (view) *view = VK_NULL_HANDLE;
}

// Takes over a buffer, its memory and its mapping, and clears the caller's handles. The mapping
// stays open until the entry is drained. A null buffer is a no-op, which lets an arena's first
// growth pass through here.
void vkRetireBuffer(GpuBackend *b, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped) {
  if (!*buffer) return;
  VkBackendState *v = b->vk;
  RetireEntry *e = retireAdd(b, 1, VK_RETIRE_NONE_SLOT);
  if (!e) {
    vkDeviceWaitIdle(v->device);
    vkDestroyBufferMemory(v->device, buffer, memory, mapped ? *mapped : nullptr);
    if (mapped) *mapped = nullptr;
    return;
  }
  e->buffer = *buffer;
  e->memory = *memory;
  e->mapped = mapped ? *mapped : nullptr;
  *buffer = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  if (mapped) *mapped = nullptr;
}

// Destroys or pools the entries that are old enough and packs the rest to the front of the list in
// their original order.
void vkDrainRetired(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (v->serializeDestroy) vkDeviceWaitIdle(v->device);
  int kept = 0;
  uint64_t now = b->submitCounter;
  for (int i = 0; i < v->retiredCount; i++) {
    RetireEntry e = v->retired[i];
    // An entry is kept until the counter is two past its stamp. Retired at counter 10, it is
    // stamped 11, stays at 11 and 12, and is released at 13. The first test also prevents the
    // unsigned subtraction from wrapping when the stamp lies ahead of the counter.
    if (e.stamp > now || now - e.stamp < 2) {
      v->retired[kept++] = e;
      continue;
    }
    if (e.kind == 1) {
      vkDestroyBufferMemory(v->device, &e.buffer, &e.memory, e.mapped);
      continue;
    }
    // A diagnostic only: it looks for the texture's id in the audit tables of submitted frames and
    // logs the first match. The entry is released either way.
    if (v->descAudit && e.textureId) {
      int hit = 0;
      for (int f = 0; f < VK_FRAME_SLOTS && !hit; f++) {
        if (!v->frames[f].submitted) continue;
        for (int s = 0; s < 2048; s++)
          if (v->audit[f][s] == e.textureId) {
            KVT_LOG(LOG_ERROR, kSrc,
                    "vulkan: retired texture still referenced at free (slot %u submit %llu submissions %llu refFrame %d refSlot %d)",
                    e.slot, (unsigned long long)now, (unsigned long long)e.stamp, f, s);
            hit = 1;
            break;
          }
      }
    }
    int pooled = 0;
    // The pool keeps at most one image per size and at most texPool images in total. Anything
    // beyond that is destroyed.
    if (e.poolable && v->texPool > 0) {
      int same = 0;
      for (int p = 0; p < v->poolCount; p++)
        if (v->pool[p].width == e.width && v->pool[p].height == e.height) same = 1;
      if (!same && v->poolCount < v->texPool) {
        v->pool[v->poolCount++] = {e.image, e.memory, e.view, e.width, e.height};
        pooled = 1;
      }
    }
    if (!pooled) vkDestroyImageMemory(v->device, &e.image, &e.memory, &e.view);
    // The slot becomes reusable only now, together with the image, so a new texture cannot take it
    // while older submissions may still refer to it.
    if (e.slot != VK_RETIRE_NONE_SLOT) vkPushFreeSlot(b, e.slot);
  }
  v->retiredCount = kept;
}

// ---- Initialisation objects ----------------------------------------------------------------

int vkCreateWhiteTexture(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!vkAllocImage(b, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    &v->whiteImage, &v->whiteMemory))
    return 0;
  v->whiteView = vkCreateView(b, v->whiteImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!v->whiteView) return 0;
  // A temporary record lets the ordinary upload path fill the image. Its zero initialised flag
  // makes that path start from the undefined layout.
  Texture tmp = {};
  tmp.width = tmp.height = 1;
  tmp.image = (uint64_t)(uintptr_t)v->whiteImage;
  // All four bytes are 255, so channel and byte order make no difference.
  const uint32_t white = 0xFFFFFFFFu;
  return vkTextureUploadNow(b, &tmp, 0, 0, 1, 1, &white, 4);
}

// Builds indices for VK_QUAD_COUNT quads of four consecutive vertices each, so that quads can
// share one fixed buffer. The data is written to a mapped staging buffer and copied to
// device-local memory.
int vkCreateQuadIndexBuffer(GpuBackend *b) {
  VkBackendState *v = b->vk;
  const VkDeviceSize bytes = (VkDeviceSize)VK_QUAD_COUNT * 6 * 4;
  if (!vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &v->quadIndex, &v->quadIndexMemory, nullptr))
    return 0;
  VkBuffer st = VK_NULL_HANDLE;
  VkDeviceMemory sm = VK_NULL_HANDLE;
  void *map = nullptr;
  if (!vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &st, &sm, &map))
    return 0;
  uint32_t *idx = (uint32_t *)map;
  for (uint32_t q = 0; q < VK_QUAD_COUNT; q++) {
    // Each quad becomes two triangles sharing the diagonal from its first to its third vertex.
    // Quad 2 starts at vertex 8 and gets 8, 9, 10 and 8, 10, 11.
    uint32_t b4 = q * 4;
    uint32_t *o = idx + q * 6;
    o[0] = b4;
    o[1] = b4 + 1;
    o[2] = b4 + 2;
    o[3] = b4;
    o[4] = b4 + 2;
    o[5] = b4 + 3;
  }
  VkCommandBuffer cmd = vkOneShotBegin(b);
  int ok = 0;
  if (cmd) {
    VkBufferCopy c = {0, 0, bytes};
    vkCmdCopyBuffer(cmd, st, v->quadIndex, 1, &c);
    ok = vkOneShotSubmit(b, cmd);
  }
  vkDestroyBufferMemory(v->device, &st, &sm, map);
  return ok;
}

// ---- Textures ------------------------------------------------------------------------------

void vkStampSlot(GpuBackend *b, int slot) {
  VkBackendState *v = b->vk;
  // The stamp marks the slot as changed for later frames, while the frame being recorded gets its
  // descriptor written at once, so the slot can be drawn in that same frame.
  v->stamps[slot] = v->frameNumber + 1;
  if (b->recording) gpuWriteSlotDescriptor(b, v->frameIndex, slot);
}

// Clears a new image without pixels and leaves it in the general layout.
void vkClearNewImage(GpuBackend *b, Texture *t) {
  VkBackendState *v = b->vk;
  VkCommandBuffer cmd;
  int inFrame = b->recording;
  // During a frame the clear joins the frame's commands, ahead of any draw recorded later. Outside
  // one it runs on its own and is waited for.
  if (inFrame) {
    vkCloseRendering(b);
    cmd = v->frames[v->frameIndex].cmd;
  } else {
    cmd = vkOneShotBegin(b);
    if (!cmd) return;
  }
  VkImage img = (VkImage)(uintptr_t)t->image;
  vkBarrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkClearColorValue zero = {};
  VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(cmd, img, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  // Colour attachment writes are included beside shader reads because an image made with extra
  // usage may be rendered to first.
  vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  // If the submit fails, initialised stays 0 and the image still counts as being in the undefined
  // layout.
  if (!inFrame && !vkOneShotSubmit(b, cmd)) return;
  t->initialised = 1;
}

// Image and view of a new texture: a pooled one of the same size, else a new one.
int vkTexImage(GpuBackend *b, Texture *t, VkImageUsageFlags extraUsage) {
  VkBackendState *v = b->vk;
  // Pool entries record only a size, not a usage, so a request for extra usage skips the pool and
  // gets a new image.
  if (!extraUsage) {
    for (int i = 0; i < v->poolCount; i++)
      if (v->pool[i].width == t->width && v->pool[i].height == t->height) {
        t->image = (uint64_t)(uintptr_t)v->pool[i].image;
        t->memory = (uint64_t)(uintptr_t)v->pool[i].memory;
        t->view = (uint64_t)(uintptr_t)v->pool[i].view;
        // An image enters the pool from a retired texture and is taken to be in the general layout
        // already, so its next barrier must not start from undefined.
        t->initialised = 1;
        // The last entry fills the gap, since pool order does not matter. Ownership of the three
        // handles passes to the texture.
        v->pool[i] = v->pool[--v->poolCount];
        return 1;
      }
  }
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (!vkAllocImage(b, t->width, t->height, VK_FORMAT_R8G8B8A8_UNORM, 1,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | extraUsage, &img, &mem))
    return 0;
  VkImageView view = vkCreateView(b, img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!view) {
    vkDestroyImageMemory(v->device, &img, &mem, nullptr);
    return 0;
  }
  t->image = (uint64_t)(uintptr_t)img;
  t->memory = (uint64_t)(uintptr_t)mem;
  t->view = (uint64_t)(uintptr_t)view;
  t->initialised = 0;
  return 1;
}

// Creates a texture, filling it from owned if given and otherwise from pixels. Ownership of owned
// passes to this function, which frees it on every path, while pixels stays with the caller.
// Source rows must be tightly packed at width * 4 bytes.
Texture *vkTexCreate(Renderer *r, int width, int height, const void *pixels, int filter, void *owned, int rows) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  Texture *t = gpuTexRecordNew(r, width, height, filter, kSrc, "vulkan");
  if (!t || b->suspended) {
    free(t);
    free(owned);
    return nullptr;
  }
  if (v->serializeCreate) vkDeviceWaitIdle(v->device);
  t->id = vkNextTextureId();
  t->creationSubmission = (uint32_t)b->submitCounter;
  // The slot is taken only after the image exists, so this failure has no slot to return.
  if (!vkTexImage(b, t, 0)) {
    free(t);
    free(owned);
    return nullptr;
  }
  gpuTexTakeSlot(b, t);
  const void *src = owned ? owned : pixels;
  // Only the rows in use are made: the image's memory past them is never written (nor cleared).
  if (owned) t->unmadeFrom = gpuTexUnmadeStart(rows, height);
  // An unmadeFrom of 0 means there are no unmade rows. For a height of 1024 and an unmadeFrom of
  // 256, only rows 0 to 255 are uploaded.
  const int made = t->unmadeFrom ? t->unmadeFrom : height;
  if (src) {
    if (b->recording)
      vkTextureUpload(b, t, 0, 0, width, made, src, width * 4);
    else
      vkTextureUploadNow(b, t, 0, 0, width, made, src, width * 4);
  }
  // Covers both a texture without pixels and one whose upload did not go through.
  if (!t->initialised) vkClearNewImage(b, t);
  if (b->parkedSoft) vkMirrorToParked(t, 0, 0, width, made, src, width * 4);
  free(owned);
  vkStampSlot(b, t->slot);
  return t;
}

// Makes (zeroes) the unmade rows that an update of rows y .. y + h - 1 reaches, before it: they
// hold zero in the caller's pixels, and the update's box may be sampled one texel past its edge.
static void vkTexMakeRows(GpuBackend *b, Texture *t, int y, int h) {
  int next = gpuTexUnmadeAfter(t, y, h);
  if (next == t->unmadeFrom) return;
  // A next of 0 means that no unmade rows will remain. With unmadeFrom 256 and height 1024, a next
  // of 512 zeroes rows 256 to 511, while 0 zeroes 256 to 1023.
  int from = t->unmadeFrom, to = next ? next : t->height;
  void *zero = calloc((size_t)t->width * (size_t)(to - from), 4);
  if (!zero) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no memory to make rows %d..%d of a %dx%d texture", from, to - 1, t->width,
            t->height);
    return;
  }
  int ok = 1;
  if (b->recording)
    vkTextureUpload(b, t, 0, from, t->width, to - from, zero, t->width * 4);
  else
    ok = vkTextureUploadNow(b, t, 0, from, t->width, to - from, zero, t->width * 4);
  free(zero);
  if (ok) t->unmadeFrom = next;
}

void vkTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  GpuBackend *b = t->owner->backend;
  // The parked software copy is updated before the suspended check, so it keeps following the
  // texture while the GPU is suspended.
  if (b->parkedSoft) vkMirrorToParked(t, x, y, w, h, pixels, stride);
  if (b->suspended || !t->image) return;
  // The zeroed rows must be uploaded before the new pixels, or they would wipe the part of the
  // update that overlaps them.
  if (vkRegionInside(t, x, y, w, h)) vkTexMakeRows(b, t, y, h);
  if (b->recording) {
    vkTextureUpload(b, t, x, y, w, h, pixels, stride);
  } else if (!vkTextureUploadNow(b, t, x, y, w, h, pixels, stride)) {
    if (vkRegionInside(t, x, y, w, h)) logWrite(LOG_ERROR, kSrc, __LINE__, "gpuTexUpdate", "vulkan: texture update failed");
  }
}

void vkTexChanged(Texture *t) {
  if (!t->owner || !t->owner->backend || !t->owner->backend->vk) return;
  GpuBackend *b = t->owner->backend;
  if (b->parkedSoft) vkMirrorToParked(t, 0, 0, 0, 0, nullptr, 0);
  // Sets already bound in the frame being recorded are left alone: the next frames rewrite them.
  if (t->slot >= 0 && t->slot < GPU_TEXTURE_SLOTS) b->vk->stamps[t->slot] = b->vk->frameNumber + 1;
}

// Detaches a texture from its slot and hands its image to the retirement list. The Texture record
// itself is not freed here.
void vkTexRetire(Texture *t) {
  GpuBackend *b = t->owner->backend;
  VkBackendState *v = b->vk;
  if (v->serializeDestroy) vkDeviceWaitIdle(v->device);
  int slot = t->slot;
  if (b->parkedSoft && slot >= 1 && slot < SOFT_SLOTS) {
    SoftSlot &ss = b->parkedSoft->slots[slot];
    free(ss.pixels);
    ss.pixels = nullptr;
    ss.width = ss.height = 0;
    softSlotChanged(&ss);
  }
  // The slot is released only if it still holds this texture. Otherwise it may belong to another
  // one, and the retirement entry carries no slot.
  if (slot >= 1 && slot < GPU_TEXTURE_SLOTS && b->textures[slot] == t) {
    b->textures[slot] = nullptr;
    v->stamps[slot] = v->frameNumber + 1;
  } else {
    slot = VK_RETIRE_NONE_SLOT;
  }
  VkImage img = (VkImage)(uintptr_t)t->image;
  VkDeviceMemory mem = (VkDeviceMemory)(uintptr_t)t->memory;
  VkImageView view = (VkImageView)(uintptr_t)t->view;
  // An imported image is not destroyed or pooled here; only its slot is given back.
  if (t->imported) {
    if (slot != VK_RETIRE_NONE_SLOT) vkPushFreeSlot(b, (uint32_t)slot);
  } else if (img) {
    vkRetireImage(b, &img, &mem, &view, (uint32_t)slot, 1, t->width, t->height, t->id);
  } else if (slot != VK_RETIRE_NONE_SLOT) {
    vkPushFreeSlot(b, (uint32_t)slot);
  }
  // vkRetireImage cleared only the local copies of the handles, so the record's own fields are
  // zeroed here. Later updates then see no image and stop.
  t->image = t->memory = t->view = 0;
}
