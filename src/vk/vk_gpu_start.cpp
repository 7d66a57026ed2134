// Vulkan backend: the deferred start and the card check.
// Sections: Decision and start thread, Card check, Adoption and fall back, Parked copies.
#include "vk/vk_gpu.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_swapchain.h"

// Brings Vulkan up on a background thread while the software rasteriser shows the window, then
// moves the renderer over and checks that the card really draws. gpuSoftStart launches the thread,
// which reports through the atomic ready and failed flags. Repeated calls to gpuSoftPoll pick up
// the result, join the thread and either adopt the live textures or stay in software. After
// adoption the rasteriser is parked, not freed, until one captured frame has been judged. A bad
// verdict brings it back for good. While running is set, the Vulkan fields belong to the thread.
static const char *kSrc = "src/vk/vk_gpu";

// ---- Decision and start thread -------------------------------------------------------------

static int32_t g_cardRejected = 0;

// The flag is shared by the whole process and never cleared here. A failed background start or a
// failed card check sets it.
int gpuCardRejected(void) { return atomicLoad(&g_cardRejected); }

// Deferral is for a first renderer only: once a Vulkan core or a live renderer exists, this
// returns 0. NEL_NO_DEFER turns it off when its value begins with 1; unset or "0" leaves it on.
int gpuDeferDecision(void) {
  // A rejected card is never started again, deferred or not.
  if (atomicLoad(&g_cardRejected)) return 0;
  if (vkCoreCurrent() || gpuLiveRendererCount() > 0) return 0;
  const char *e = getenv("NEL_NO_DEFER");
  return !(e && e[0] == '1');
}

static int gpuSoftStartThread(void *arg) {
  Renderer *r = (Renderer *)arg;
  GpuBackend *b = r->backend;
  if (b->soft) rasterPoolGet(b->soft);
  // Waits for the first software frame to be shown, but for no more than 2000 rounds, so a window
  // that never shows one does not block the start forever. Quit is tested in each round, which
  // keeps a join during the wait short.
  for (int i = 0; i < 2000 && b->soft && !atomicLoad(&b->soft->shown); i++) {
    if (atomicLoad(&b->quit)) return 0;
    threadSleep(1);
  }
  for (int i = 0; i < 150; i++) {
    if (atomicLoad(&b->quit)) return 0;
    threadSleep(1);
  }
  if (atomicLoad(&b->quit)) return 0;
  // The result flag is stored last, so a poller that sees ready finds the initialisation complete.
  if (gpuVulkanInitBody(r))
    atomicStore(&b->ready, 1);
  else
    atomicStore(&b->failed, 1);
  return 0;
}

int gpuSoftStart(Renderer *r) {
  if (!r || !r->backend || !r->backend->soft) return 0;
  GpuBackend *b = r->backend;
  b->vkOps = &vkBackendOps;
  // Both flags are raised before the thread exists, so there is no moment when it runs without
  // gpuSoftPoll knowing. If the thread cannot be started they are taken back, and nobody tries to
  // join it.
  atomicStore(&b->running, 1);
  atomicStore(&b->backgroundInit, 1);
  b->thread = threadStart("gpu deferred start", gpuSoftStartThread, r);
  if (!b->thread) {
    atomicStore(&b->running, 0);
    atomicStore(&b->backgroundInit, 0);
    KVT_LOG(LOG_WARN, kSrc, "renderer: background GPU init unavailable");
    return 0;
  }
  return 1;
}

// Stays 1 until a software frame has reached the window; without a software rasteriser there is
// nothing to wait for.
int gpuSoftFramePending(const Renderer *r) {
  if (!r || !r->backend || !r->backend->soft) return 0;
  return atomicLoad(&r->backend->soft->shown) ? 0 : 1;
}

int gpuVerifyPending(const Renderer *r) {
  return r && r->backend && r->backend->vk && r->backend->vk->captureRequested ? 1 : 0;
}

// ---- Card check ----------------------------------------------------------------------------

void vkCaptureRelease(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v) return;
  for (int i = 0; i < 2; i++) {
    vkDestroyBufferMemory(v->device, &v->captureBuf[i], &v->captureMem[i], v->captureMap[i]);
    v->captureMap[i] = nullptr;
  }
  // A capacity of 0 makes the next vkCaptureEnsure allocate again.
  v->captureCapacity = 0;
}

// Buffer 0 receives the drawn picture and buffer 1 the screen, both at 4 bytes a pixel: 1920 by
// 1080 needs 8,294,400 bytes. An existing pair is kept if it is large enough; otherwise both are
// replaced together.
int vkCaptureEnsure(GpuBackend *b, uint32_t width, uint32_t height) {
  VkBackendState *v = b->vk;
  VkDeviceSize need = (VkDeviceSize)width * height * 4;
  if (width < 1 || height < 1) return 0;
  if (v->captureBuf[0] && v->captureBuf[1] && v->captureCapacity >= need) return 1;
  vkCaptureRelease(b);
  for (int i = 0; i < 2; i++) {
    const VkMemoryPropertyFlags hv = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Cached memory is tried first because the processor reads every pixel back, which is slow
    // from uncached memory. Both attempts ask for coherent memory, so no invalidate is needed
    // before reading.
    if (!vkAllocBuffer(b, need, VK_BUFFER_USAGE_TRANSFER_DST_BIT, hv | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                       &v->captureBuf[i], &v->captureMem[i], (void **)&v->captureMap[i]) &&
        !vkAllocBuffer(b, need, VK_BUFFER_USAGE_TRANSFER_DST_BIT, hv, &v->captureBuf[i], &v->captureMem[i],
                       (void **)&v->captureMap[i])) {
      vkCaptureRelease(b);
      return 0;
    }
  }
  v->captureCapacity = need;
  return 1;
}

// Each pixel is compared with the first one, ignoring alpha. It varies when its summed channel
// difference exceeds 24: against black, (10,10,10) gives 30 and counts, (8,8,8) gives 24 and does
// not. One varying pixel makes the picture present, while a frame of one flat colour counts as
// empty. The data must be tightly packed.
PictureStats vkPictureStats(const uint8_t *px, uint32_t width, uint32_t height) {
  PictureStats st = {0, 0, 0, 0};
  uint64_t n = (uint64_t)width * height;
  if (!px || n == 0) return st;
  uint64_t sum = 0;  // 64-bit: a large frame's byte sum passes 2^32
  uint32_t mx = 0, varying = 0;
  const uint8_t *ref = px;
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t *p = px + i * 4;
    sum += (uint64_t)p[0] + p[1] + p[2];
    for (int c = 0; c < 3; c++)
      if (p[c] > mx) mx = p[c];
    int d = abs(p[0] - ref[0]) + abs(p[1] - ref[1]) + abs(p[2] - ref[2]);
    if (d > 24) varying++;
  }
  // The mean runs over pixels and the three channels: (30,60,90) and (0,0,0) sum to 180, and
  // 180/2/3 = 30.
  st.mean = (uint32_t)(sum / n / 3);
  st.max = mx;
  st.varying = varying;
  st.present = varying != 0;
  return st;
}

// Clears the drawn image to a known colour in the chosen layout, optionally through the smoothing
// merge, and reads one pixel back. Returns 1 if the colour was kept, 0 if it was lost and -1 if
// the test could not run. The previous picture is overwritten. The image must arrive in the
// general layout and is left in it.
int vkCardFillTest(GpuBackend *b, int attachmentLayout, int merge, const uint8_t fill[3]) {
  VkBackendState *v = b->vk;
  if (!v->drawnImage || !v->captureMap[0] || (merge && !v->msImage)) return -1;
  VkCommandBuffer cmd = vkOneShotBegin(b);
  if (!cmd) return -1;
  // The buffer still holds the captured frame. Zeroing the bytes compared below keeps old contents
  // from passing for a successful copy.
  memset(v->captureMap[0], 0, 3);
  VkImageLayout layout = attachmentLayout ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, layout, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  if (merge)
    vkBarrier(cmd, v->msImage, VK_IMAGE_LAYOUT_GENERAL, layout, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  const float clear[4] = {(float)fill[0] / 255.0f, (float)fill[1] / 255.0f, (float)fill[2] / 255.0f, 1.0f};
  // The clear at the start of the pass is the only write, so no pipeline or draw command can
  // influence the result.
  vkBeginDrawn(v, cmd, merge, layout, VK_ATTACHMENT_LOAD_OP_CLEAR, clear);
  vkEndRenderingFn(cmd);
  vkBarrier(cmd, v->drawnImage, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy c = {};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {v->offWidth / 2, v->offHeight / 2, 0};
  c.imageExtent = {1, 1, 1};
  vkCmdCopyImageToBuffer(cmd, v->drawnImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, v->captureBuf[0], 1, &c);
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  if (merge)
    vkBarrier(cmd, v->msImage, layout, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  if (!vkOneShotSubmit(b, cmd)) return -1;
  // Each channel may be off by 2 to allow for rounding: a fill of 102 passes from 100 to 104.
  for (int i = 0; i < 3; i++)
    if (abs((int)v->captureMap[0][i] - (int)fill[i]) > 2) return 0;
  return 1;
}

// ---- Adoption and fall back ----------------------------------------------------------------

// Back to the parked software rasteriser for good.
static void vkFallBack(Renderer *r, PlatformWindow *window) {
  GpuBackend *b = r->backend;
  atomicStore(&g_cardRejected, 1);
  r->hashValid = 0;
  // The capture buffers and the swapchain are released while the device still exists; the teardown
  // below comes after them.
  vkCaptureRelease(b);
  vkSwapDestroy(b);
  // Slots waiting in retirement go back to the free stack before the list is destroyed.
  for (int i = 0; b->vk && i < b->vk->retiredCount; i++)
    if (b->vk->retired[i].kind == 0 && b->vk->retired[i].slot != VK_RETIRE_NONE_SLOT)
      vkPushFreeSlot(b, b->vk->retired[i].slot);
  gpuVulkanTeardown(b);
  free(b->vk);
  b->vk = nullptr;
  b->soft = b->parkedSoft;
  b->parkedSoft = nullptr;
  if (b->soft) {
    // Clearing both flags makes the window wait for a newly drawn software frame instead of
    // showing the picture from before parking.
    atomicStore(&b->soft->drawn, 0);
    atomicStore(&b->soft->shown, 0);
  }
  b->window = window;
  atomicStore(&b->backgroundInit, 0);
  b->recording = 0;
}

// Re-creates the live software textures as Vulkan images.
static void vkAdoptTextures(GpuBackend *b, SoftRaster *soft) {
  VkBackendState *v = b->vk;
  // Slot 0 is left out here, but its descriptors are still written in the last loop.
  for (int s = 1; s < GPU_TEXTURE_SLOTS; s++) {
    Texture *t = b->textures[s];
    if (!t || !soft->slots[s].pixels) continue;
    // The software slot's size is used because the pixels being uploaded have exactly that size.
    t->width = soft->slots[s].width;
    t->height = soft->slots[s].height;
    // A texture whose image cannot be made is skipped, and the others are still adopted.
    if (!vkTexImage(b, t, 0)) continue;
    vkTextureUploadNow(b, t, 0, 0, t->width, t->unmadeFrom ? t->unmadeFrom : t->height, soft->slots[s].pixels,
                       t->width * 4);
    if (!t->initialised) vkClearNewImage(b, t);
    v->stamps[s] = v->frameNumber + 1;
  }
  // Every descriptor of every frame slot is written, so whichever frame slot draws first finds the
  // adopted textures.
  for (int f = 0; f < VK_FRAME_SLOTS; f++)
    for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) gpuWriteSlotDescriptor(b, f, s);
}


// Has two stages. While the start thread runs, it presents the software frame and waits for a
// result; after adoption, it waits for a captured frame and acts on the verdict.
void gpuSoftPoll(Renderer *r, PlatformWindow *window) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  // While the start thread runs, the Vulkan fields are the thread's.
  if (atomicLoad(&b->running)) {
    SoftRaster *s = b->soft;
    if (!s) return;
    // A suspended renderer gives up the start: the thread is told to quit and joined, and the
    // software rasteriser stays in place.
    if (b->suspended) {
      atomicStore(&b->quit, 1);
      threadJoin(b->thread);
      b->thread = nullptr;
      atomicStore(&b->running, 0);
      atomicStore(&b->backgroundInit, 0);
      return;
    }
    if (window && b->window && atomicLoad(&s->drawn) && !atomicLoad(&s->shown) && softBufferPresent(window)) atomicStore(&s->shown, 1);
    // No result is acted on before a software frame is visible, so the window has a picture during
    // the change.
    if (!atomicLoad(&s->shown)) return;
    if (atomicLoad(&b->failed)) {
      threadJoin(b->thread);
      b->thread = nullptr;
      atomicStore(&g_cardRejected, 1);
      atomicStore(&b->running, 0);
      atomicStore(&b->backgroundInit, 0);
      if (vkCpuOnlyRefused())
        KVT_LOG(LOG_INFO, kSrc, "renderer: no graphics card, staying on the software path");
      else
        KVT_LOG(LOG_ERROR, kSrc, "renderer: background GPU init failed, staying on the software path");
      return;
    }
    if (!atomicLoad(&b->ready)) return;
    threadJoin(b->thread);
    b->thread = nullptr;
    atomicStore(&b->running, 0);
    atomicStore(&b->backgroundInit, 0);
    // Adoption reads the software pixels and runs before soft is cleared, because a null soft is
    // what directs drawing and presenting to Vulkan.
    vkAdoptTextures(b, s);
    softRasterQuiet(s);  // parked slots change while no frame is drawn from them
    b->parkedSoft = s;
    b->soft = nullptr;
    b->vk->offWidth = b->vk->offHeight = 0;
    if (window && !vkSwapAttach(r, window))
      KVT_LOG(LOG_ERROR, kSrc, "renderer: window attach failed after background GPU init");
    // Asks presentVulkan to copy the next presented frame for the card check.
    b->vk->captureRequested = 1;
    b->vk->captureRecorded = 0;
    KVT_LOG(LOG_INFO, kSrc, "renderer: deferred GPU ready");
    return;
  }
  if (b->vk && b->vk->captureRequested && b->vk->captureRecorded) {
    // Each recorded capture is judged at most once. If the buffer or swapchain has gone since, the
    // request stays set and a later frame is captured instead.
    b->vk->captureRecorded = 0;
    if (b->vk->captureBuf[0] && b->vk->swap) {
      // The flag says the copy was recorded, not finished, so the device must be idle before the
      // processor reads the buffers.
      vkDeviceWaitIdle(b->vk->device);
      if (!vkVerifyPoll(r)) vkFallBack(r, window);
    }
  }
  if (!b->soft) return;
  SoftRaster *s = b->soft;
  if (window && b->window && atomicLoad(&s->drawn) && !atomicLoad(&s->shown) && softBufferPresent(window)) atomicStore(&s->shown, 1);
}

// ---- Parked copies -------------------------------------------------------------------------

// Keeps the parked software copy of a texture in step while the card's verdict is pending.
void vkMirrorToParked(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  GpuBackend *b = t->owner ? t->owner->backend : nullptr;
  // Once the verdict is in, no parked rasteriser remains and this returns at once.
  if (!b || !b->parkedSoft || t->slot < 1 || t->slot >= SOFT_SLOTS) return;
  SoftSlot &ss = b->parkedSoft->slots[t->slot];
  // A texture whose size changed gets a new zeroed buffer. If that allocation fails, the slot is
  // left with size 0 and no pixels.
  if (!ss.pixels || ss.width != t->width || ss.height != t->height) {
    free(ss.pixels);
    ss.pixels = (uint8_t *)calloc((size_t)t->width * (size_t)t->height, 4);
    ss.width = ss.pixels ? t->width : 0;
    ss.height = ss.pixels ? t->height : 0;
  }
  ss.filter = t->filter;
  ss.repeat = t->repeat;
  // Marked as changed even without new pixels, because the filter or repeat setting may differ.
  softSlotChanged(&ss);
  if (!ss.pixels || !pixels || !vkRegionInside(t, x, y, w, h)) return;
  // A stride of 0 or less means tightly packed rows. With a slot 256 pixels wide the pitch is 1024
  // bytes, so a region at x 3, y 2 starts at byte 2*1024 + 3*4 = 2060.
  size_t row = (size_t)w * 4, step = stride > 0 ? (size_t)stride : row, pitch = (size_t)ss.width * 4;
  for (int j = 0; j < h; j++)
    memcpy(ss.pixels + (size_t)(y + j) * pitch + (size_t)x * 4, (const uint8_t *)pixels + (size_t)j * step, row);
}
