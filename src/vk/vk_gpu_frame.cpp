// Vulkan backend: frame, submit and read-back.
// Sections: Descriptors and rendering, Drawn image, Frame start, Submit, Read-back.
#include "vk/vk_gpu.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_swapchain.h"

// Runs a frame on the Vulkan backend, from waiting for its slot to handing the finished pixels to
// the CPU. vkGpuBeginFrame takes the next of two frame slots, waits for its fence, refreshes
// descriptors and opens the pass; vkGpuSubmit records the batched spans; vkGpuDropFrame abandons
// the frame or vkFinishRecording submits it and copies the image out. The steps share the
// recording, renderingOpen and clearedThisFrame flags, and recording at 0 turns submit and drop
// into no-ops. Drawing goes to an off-screen image that stays in the GENERAL layout and is rebuilt
// when the size changes or after an idle release.
static const char *kSrc = "src/vk/vk_gpu";

// ---- Descriptors and rendering -------------------------------------------------------------

void vkCheckpoint(GpuBackend *b, const char *marker) {
  // Does nothing when cmdSetCheckpoint is null, so callers place markers without testing for it.
  VkBackendState *v = b->vk;
  if (v->cmdSetCheckpoint) v->cmdSetCheckpoint(v->frames[v->frameIndex].cmd, marker);
}

void gpuWriteSlotDescriptor(GpuBackend *b, int f, int s) {
  VkBackendState *v = b->vk;
  if (f < 0 || f >= VK_FRAME_SLOTS || s < 0 || s >= 2048 || !v->textureSets[f][s]) return;
  Texture *t = b->textures[s];
  VkDescriptorImageInfo ii = {};
  if (t && t->view) {
    // The sampler index is two bits: repeat adds 2 and linear filtering adds 1, so a repeating
    // linear texture takes sampler 3 and a plain unfiltered one takes sampler 0.
    ii.sampler = v->samplers[(t->repeat == 1 ? 2 : 0) + (t->filter == TEX_LINEAR ? 1 : 0)];
    ii.imageView = (VkImageView)(uintptr_t)t->view;
  } else {
    ii.sampler = v->samplers[1];
    Texture *w = b->textures[0];
    ii.imageView = w && w->view ? (VkImageView)(uintptr_t)w->view : v->whiteView;
  }
  if (!ii.imageView || !ii.sampler) return;
  ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = v->textureSets[f][s];
  w.dstBinding = 0;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  vkWriteFrameBinding(v, f, w, (uint32_t)s);
}

// ---- Drawn image ---------------------------------------------------------------------------

void vkReleaseOffscreen(GpuBackend *b) {
  VkBackendState *v = b->vk;
  vkDestroyImageMemory(v->device, &v->msImage, &v->msMemory, &v->msView);
  vkDestroyImageMemory(v->device, &v->drawnImage, &v->drawnMemory, &v->drawnView);
  v->offWidth = v->offHeight = 0;
  v->offReleased = 0;
}

// Gives the drawn and multisample images back, keeping their size, once no frame of this renderer
// is in flight (else the next dropped frame tries again).
static void releaseIdleImages(GpuBackend *b) {
  VkBackendState *v = b->vk;
  VkFence pending[VK_FRAME_SLOTS];
  uint32_t n = 0;
  for (int f = 0; f < VK_FRAME_SLOTS; f++)
    if (v->frames[f].submitted) pending[n++] = v->frames[f].fence;
  // A timeout of 0 polls without blocking; a fence still pending just leaves the images in place.
  // Slots that were not submitted are left out, since they have no GPU work to wait for.
  if (n && vkWaitForFences(v->device, n, pending, VK_TRUE, 0) != VK_SUCCESS) return;
  vkDestroyImageMemory(v->device, &v->msImage, &v->msMemory, &v->msView);
  vkDestroyImageMemory(v->device, &v->drawnImage, &v->drawnMemory, &v->drawnView);
  // The size is kept, so vkGpuBeginFrame sees no change and leaves the rebuild to vkOpenRendering,
  // which reads this flag.
  v->offReleased = 1;
}

// Replaces the multisample and drawn images with new ones of the given size and returns 1 on
// success. The size is stored only at the very end, so a failure part way leaves it at 0: the next
// frame then tries again, and vkReleaseOffscreen first frees whatever was already made.
static int vkOffscreenTarget(GpuBackend *b, int width, int height) {
  VkBackendState *v = b->vk;
  // The old images may still be used by the other frame slot, so all work has to finish before
  // they are destroyed.
  vkDeviceWaitIdle(v->device);
  vkReleaseOffscreen(b);
  const VkImageUsageFlags use =
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (!vkAllocImage(b, width, height, VK_FORMAT_R8G8B8A8_UNORM, v->samples, use, &v->msImage, &v->msMemory)) return 0;
  v->msView = vkCreateView(b, v->msImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!v->msView) return 0;
  if (!vkAllocImage(b, width, height, VK_FORMAT_R8G8B8A8_UNORM, 1, use, &v->drawnImage, &v->drawnMemory)) return 0;
  v->drawnView = vkCreateView(b, v->drawnImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!v->drawnView) return 0;
  VkCommandBuffer cmd = vkOneShotBegin(b);
  if (!cmd) return 0;
  // New images start in the UNDEFINED layout, while rendering, sampling and read-back here name
  // GENERAL. The one-time move is done in its own command buffer, apart from the frame that may be
  // recording.
  vkBarrier(cmd, v->msImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  if (!vkOneShotSubmit(b, cmd)) return 0;
  v->offWidth = width;
  v->offHeight = height;
  // The descriptors used for presenting still refer to the destroyed view. The dirty flag makes
  // vkGpuBeginFrame rewrite the set of its current slot.
  v->presentDirty = 1;
  if (v->swap) v->swap->presentDescriptorWrites = 0;
  return 1;
}

// Calling this with no pass open is harmless, so the drop, hook and read-back paths call it
// without checking first.
void vkCloseRendering(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v->renderingOpen) return;
  vkEndRenderingFn(v->frames[v->frameIndex].cmd);
  v->renderingOpen = 0;
}

// Begins dynamic rendering over the whole target. With resolve set, drawing goes to the
// multisample image and is averaged into the drawn image when the pass ends; otherwise it goes
// straight to the drawn image.
void vkBeginDrawn(const VkBackendState *v, VkCommandBuffer cmd, int resolve, VkImageLayout layout,
                  VkAttachmentLoadOp load, const float clear[4]) {
  VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = resolve ? v->msView : v->drawnView;
  ca.imageLayout = layout;
  ca.loadOp = load;
  // The multisample contents are stored as well, because a frame may close its pass and reopen it
  // with LOAD, as vkGpuSubmit does around the hook.
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  for (int i = 0; i < 4; i++) ca.clearValue.color.float32[i] = clear[i];
  if (resolve) {
    ca.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
    ca.resolveImageView = v->drawnView;
    ca.resolveImageLayout = layout;
  }
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {(uint32_t)v->offWidth, (uint32_t)v->offHeight}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  vkBeginRenderingFn(cmd, &ri);
}

// Opens the pass unless it is open already or there is no target. The first opening in a frame
// clears; later ones load, so earlier drawing survives. Callers that need a pass must check
// renderingOpen afterwards, since a failed rebuild returns with it still 0.
void vkOpenRendering(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (v->renderingOpen || v->offWidth <= 0 || v->offHeight <= 0) return;
  if (v->offReleased) {
    int w = v->offWidth, h = v->offHeight;
    if (!vkOffscreenTarget(b, w, h)) {
      // Abandoned like a dropped frame; the next frame begins by making the target.
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: offscreen target creation failed at %dx%d", w, h);
      vkEndCommandBuffer(v->frames[v->frameIndex].cmd);
      b->recording = 0;
      return;
    }
    // The rebuild made a new drawn view after vkGpuBeginFrame had passed its own present-set
    // check, so the set of this slot has to be written here.
    vkWritePresentSet(b, v->frameIndex);
  }
  float clear[4];
  for (int i = 0; i < 4; i++) clear[i] = (float)v->clearInts[i] / 255.0f;
  vkBeginDrawn(v, v->frames[v->frameIndex].cmd, v->samples > 1, VK_IMAGE_LAYOUT_GENERAL,
               b->clearedThisFrame ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR, clear);
  v->renderingOpen = 1;
  b->clearedThisFrame = 1;
}

static int dirtySlots(VkBackendState *v) {
  int n = 0;
  for (int s = 0; s < 2048; s++) n += v->stamps[s] != 0;
  return n;
}

// Waits for the current slot's fence in one-second steps, so a stall is logged about once a second
// instead of blocking silently. After 10 seconds, or on any result other than a timeout, it
// suspends the GPU and returns 0; the caller must then leave the frame unstarted.
static int vkWaitFrameFence(GpuBackend *b) {
  VkBackendState *v = b->vk;
  FrameSlot &fs = v->frames[v->frameIndex];
  uint64_t t0 = timeNowNs();
  for (;;) {
    VkResult res = vkWaitForFences(v->device, 1, &fs.fence, VK_TRUE, 1000000000ull);
    if (res == VK_SUCCESS) break;
    double ms = vkMsSince(t0);
    if (res != VK_TIMEOUT) {
      vkSuspendGpu(b, res, "frame fence wait");
      return 0;
    }
    KVT_LOG(LOG_WARN, kSrc, "vulkan: frame fence pending %.0f ms (frame %d submit %llu retired %d pending %d free %d dirty %u)",
            ms, v->frameIndex, (unsigned long long)b->submitCounter, v->retiredCount, v->pendingCount, b->freeCount,
            (unsigned)dirtySlots(v));
    // Reaching the hang-stop time is only logged; the wait goes on.
    if (v->hangStopMs && ms >= (double)v->hangStopMs)
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: NEL_HANG_STOP=%u reached; stopping process for debugger attach", v->hangStopMs);
    if (ms >= 10000.0) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: the frame fence stayed pending %.0f ms; the GPU is not answering", ms);
      vkSuspendGpu(b, VK_ERROR_DEVICE_LOST, "frame fence wait");
      return 0;
    }
  }
  double ms = vkMsSince(t0);
  if (ms > 5.0) KVT_LOG(LOG_TRACE, kSrc, "NAVLOG gpu fence wait %.2f ms", ms);
  return 1;
}


// ---- Frame start ---------------------------------------------------------------------------

void vkGpuBeginFrame(Renderer *r, int width, int height, const float clear[4]) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  // These flags are cleared before any early return, so a frame that cannot start leaves the later
  // submit and drop calls with nothing to do.
  b->recording = 0;
  v->renderingOpen = 0;
  b->clearedThisFrame = 0;
  if (width <= 0 || height <= 0 || b->suspended) return;
  // deviceLost sits on the shared core, so a loss recorded there suspends this renderer too.
  if (atomicLoad(&v->core->deviceLost)) {
    b->suspended = 1;
    return;
  }
  // Flips between slots 0 and 1. The wait below is for the submission made two frames ago, while
  // the previous frame may still be running.
  v->frameIndex ^= 1;
  FrameSlot &fs = v->frames[v->frameIndex];
  // The fence is reset just before the submit, so that a frame dropped unsubmitted leaves it signalled.
  if (!vkWaitFrameFence(b)) return;
  // Allowed only after the fence wait, since resetting a pool whose commands are pending is
  // invalid. It also discards the commands of a dropped frame.
  vkResetCommandPool(v->device, fs.pool, 0);
  fs.submitted = 0;
  if (v->descAudit) memset(v->audit[v->frameIndex], 0, sizeof v->audit[0]);
  vkDrainRetired(b);
  v->frameNumber++;
  b->frameNumber = v->frameNumber;
  // Each slot has one descriptor set per frame slot, and only the current one is free to write, so
  // a change is written in two consecutive frames. A stamp of 10 gives age 1 in frame 10 and age 2
  // in frame 11, after which it is cleared.
  for (int s = 0; s < 2048; s++) {
    if (!v->stamps[s]) continue;
    uint64_t age = v->frameNumber - v->stamps[s] + 1;
    // The subtraction is unsigned, and a stamp of 11 in frame 10 would give age 0 and pass the age
    // test. Stamps ahead of the frame number are therefore tested separately and kept for their
    // own frame.
    if (v->stamps[s] > v->frameNumber || age > 2) {
      if (v->stamps[s] <= v->frameNumber) v->stamps[s] = 0;
      continue;
    }
    gpuWriteSlotDescriptor(b, v->frameIndex, s);
    if (age == 2) v->stamps[s] = 0;
  }
  if (width != v->offWidth || height != v->offHeight) {
    if (!vkOffscreenTarget(b, width, height)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: offscreen target creation failed at %dx%d", width, height);
      return;
    }
    r->targetRebuilds++;
    // A new target holds no picture yet, so vkGpuDropFrame must not skip this frame.
    v->mustPresent = 1;
    vkSwapFollowTarget(b);
  }
  if (v->presentDirty) vkWritePresentSet(b, v->frameIndex);
  for (int i = 0; i < 4; i++) {
    float c = clear ? clear[i] : 0.0f;
    // Rounds to the nearest of 256 levels: 0.5 becomes 128, which vkOpenRendering turns back into
    // 128/255. A null clear gives zero in all four channels.
    v->clearInts[i] = (int)(c * 255.0f + 0.5f);
  }
  b->frameWidth = width;
  b->frameHeight = height;
  // The streams restart from the beginning, which is possible because the fence showed the GPU has
  // finished reading them.
  fs.textured.used = fs.shape.used = fs.staging.used = 0;
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(fs.cmd, &bi) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: command buffer begin failed");
    return;
  }
  vkCheckpoint(b, "frame-begin");
  memcpy(fs.uniformMapped, r->projection, 64);
  vkWriteUniformBindings(b, v->frameIndex);
  b->recording = 1;
  v->hookCalled = 0;
  // With the drawn images given back the frame opens them when it draws: a dropped one never does.
  if (!v->offReleased) vkOpenRendering(b);
}

// ---- Submit --------------------------------------------------------------------------------

static VkPipeline batchPipeline(GpuBackend *b, int textured, int blend) {
  VkBackendState *v = b->vk;
  if (blend < 0 || blend >= VK_BLEND_MODES) blend = 0;
  VkPipeline *family = textured ? v->textured : v->shape;
  uint32_t *failed = textured ? &v->texturedFailed : &v->shapeFailed;
  if (family[blend]) return family[blend];
  // One bit per blend mode remembers a failed build, so it is not attempted again for each batch;
  // a failure of mode 2 sets the bit with value 4.
  if (*failed & (1u << blend)) return family[0];
  PipelineDesc d = vkBatchDesc(b, textured, blend);
  if (!vkBuildPipeline(b, &d, &family[blend])) {
    family[blend] = VK_NULL_HANDLE;
    *failed |= 1u << blend;
    return family[0];
  }
  return family[blend];
}

// Passed to the hook by address and filled by position in vkGpuSubmit, so the field order must
// match both that initialiser and what the hook reads.
struct HookInfo {
  VkInstance instance;
  VkPhysicalDevice physicalDevice;
  VkDevice device;
  VkQueue queue;
  uint32_t queueFamily;
  uint32_t apiVersion;
  VkFormat depthFormat;
  int framesInFlight;
};

// Pixel scissor of a logical clip; 0 when empty.
int vkClipPixels(const Renderer *r, int offW, int offH, const RenderSpan &s, VkRect2D *out) {
  float sc = r->scale;
  // Edges round outwards so that partly covered pixels stay inside. At scale 1.5 a clip at 10,10
  // of size 21 by 21 spans pixels 15 to 47 on both axes.
  int x0 = (int)floorf(s.clipX * sc), y0 = (int)floorf(s.clipY * sc);
  int x1 = (int)ceilf((s.clipX + s.clipW) * sc), y1 = (int)ceilf((s.clipY + s.clipH) * sc);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > offW) x1 = offW;
  if (y1 > offH) y1 = offH;
  if (x1 <= x0 || y1 <= y0) return 0;
  // Logical y runs opposite to the image rows, so the lower edge of the scissor comes from y1.
  // With a target 100 high, the span 15 to 47 starts at row 53 and is 32 rows tall.
  out->offset = {x0, offH - y1};
  out->extent = {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)};
  return 1;
}

// Copies a frame's vertices into its stream; 1 when done or when there are none.
static int frame_stream_copy(GpuBackend *b, FrameArena *a, const void *src, int32_t count, size_t size,
                             VkDeviceSize *offset, const char *what) {
  if (count <= 0) return 1;
  VkDeviceSize bytes = (VkDeviceSize)count * size;
  if (!frameArenaReserve(b, a, bytes, offset)) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: %s stream reserve failed", what);
    return 0;
  }
  memcpy(a->mapped + *offset, src, bytes);
  return 1;
}

// Binds the batch pipeline of (textured, blend) and its vertex stream unless they are bound already.
static void bindBatch(GpuBackend *b, VkCommandBuffer cmd, int textured, int blend, VkBuffer vertices, int *lastKind,
                      int *lastBlend) {
  // The caller starts both values at -1, which matches no batch, so the first span always binds.
  // Textured and shape batches read different vertex buffers, hence the buffer is bound along with
  // the pipeline.
  if (*lastKind == textured && *lastBlend == blend) return;
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, batchPipeline(b, textured, blend));
  VkDeviceSize zero = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertices, &zero);
  *lastKind = textured;
  *lastBlend = blend;
}

// Copies the frame's vertices to the GPU streams and records one draw for each visible span, in
// list order. It only records; the command buffer is submitted elsewhere.
void vkGpuSubmit(Renderer *r) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (!b->recording || b->suspended) return;
  FrameSlot &fs = v->frames[v->frameIndex];
  VkDeviceSize texOff = 0, shapeOff = 0;
  if (!frame_stream_copy(b, &fs.textured, r->textured, r->texturedCount, sizeof(TexturedVertex), &texOff, "vertex") ||
      !frame_stream_copy(b, &fs.shape, r->shapes, r->shapeCount, sizeof(ShapeVertex), &shapeOff, "shape"))
    return;
  if (r->spanCount <= 0) return;
  VkCommandBuffer cmd = fs.cmd;
  // The hook runs at most once per frame and gets the command buffer outside any render pass, so
  // it can open its own. vkOpenRendering then resumes the batch pass.
  if (v->hook && !v->hookCalled) {
    v->hookCalled = 1;
    vkCloseRendering(b);
    HookInfo info = {v->core->instance, v->core->physical, v->device,     v->queue,
                     v->queueFamily,    v->core->apiVersion, v->depthFormat, 2};
    v->hook(v->hookUser, &info, cmd, v->frameIndex);
  }
  vkOpenRendering(b);
  if (!v->renderingOpen) {
    if (v->cmdAudit && v->auditLines < VK_AUDIT_LINES_MAX) {
      vkAuditLine(v);
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: draws recorded with no render pass open (frame %d)", v->frameIndex);
    }
    return;
  }
  vkCheckpoint(b, "batch-pass");
  VkViewport vp = {0, 0, (float)v->offWidth, (float)v->offHeight, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  VkRect2D full = {{0, 0}, {(uint32_t)v->offWidth, (uint32_t)v->offHeight}};
  vkCmdSetScissor(cmd, 0, 1, &full);
  vkCmdBindIndexBuffer(cmd, v->quadIndex, 0, VK_INDEX_TYPE_UINT32);
  // The vertex buffers are bound at offset 0, so the byte offsets of the copies are turned into
  // vertex numbers and added in each draw.
  const int32_t texBase = (int32_t)(texOff / sizeof(TexturedVertex));
  const int32_t shapeBase = (int32_t)(shapeOff / sizeof(ShapeVertex));
  RenderRect cur = r->fullFrame;
  int lastKind = -1, lastBlend = -1;
  for (int i = 0; i < r->spanCount; i++) {
    const RenderSpan &s = r->spans[i];
    // Compares the four clip values as raw bytes, which relies on them lying in a row from clipX
    // in the layout of RenderRect. Spans sharing a clip then set the scissor once.
    if (memcmp(&s.clipX, &cur, sizeof cur) != 0) {
      VkRect2D sc;
      // An empty clip skips the span and leaves cur alone, so cur still describes the scissor that
      // is really set.
      if (!vkClipPixels(r, v->offWidth, v->offHeight, s, &sc)) continue;
      vkCmdSetScissor(cmd, 0, 1, &sc);
      memcpy(&cur, &s.clipX, sizeof cur);
    }
    if (s.kind == 1) {
      int slot = s.slot >= 0 && s.slot < GPU_TEXTURE_SLOTS ? s.slot : 0;
      Texture *t = b->textures[slot];
      // With skipSample on, a texture whose creationSubmission equals the current counter is not
      // drawn until a further submission has been counted. A counter of 0 turns the test off.
      if (v->skipSample && t && b->submitCounter && t->creationSubmission == (uint32_t)b->submitCounter) continue;
      if (v->descAudit) v->audit[v->frameIndex][slot] = t ? t->id : 0;
      if (v->cmdAudit && (!t || !t->initialised) && v->auditLines < VK_AUDIT_LINES_MAX) {
        vkAuditLine(v);
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: draw samples slot %u with no initialized texture (frame %d)", (unsigned)slot,
                v->frameIndex);
      }
      bindBatch(b, cmd, 1, s.blend, fs.textured.buffer, &lastKind, &lastBlend);
      // The slot number is the first word and the other 17 are zero; together they fill the 72
      // bytes pushed below.
      uint32_t push[18] = {(uint32_t)slot};
      vkCmdPushConstants(cmd, v->batchLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 72, push);
      VkDescriptorSet sets[2] = {v->frameSets[v->frameIndex], v->textureSets[v->frameIndex][slot]};
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->batchLayout, 0, 2, sets, 0, nullptr);
      // Each quad has 4 vertices and 6 indices, so 12 vertices draw 18 indices. The integer
      // division drops an incomplete quad at the end.
      vkCmdDrawIndexed(cmd, (uint32_t)(s.vertexCount / 4) * 6, 1, (uint32_t)s.firstIndex, texBase, 0);
      r->drawCount++;
    } else {
      bindBatch(b, cmd, 0, s.blend, fs.shape.buffer, &lastKind, &lastBlend);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->batchLayout, 0, 1, &v->frameSets[v->frameIndex],
                              0, nullptr);
      vkCmdDraw(cmd, (uint32_t)s.vertexCount, 1, (uint32_t)(s.firstVertex + shapeBase), 0);
      r->drawCount++;
    }
  }
}

// Returns 1 when the recorded frame was thrown away and the image already on screen can stay, or 0
// when the frame has to go on. A rebuilt target, an installed hook or a capture still to be
// recorded each forbid dropping.
int vkGpuDropFrame(Renderer *r) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (!b->recording || b->suspended || !v->swap || !v->swap->swapchain || v->mustPresent || v->hook) return 0;
  if (v->captureRequested && !v->captureRecorded) return 0;
  vkCloseRendering(b);
  vkEndCommandBuffer(v->frames[v->frameIndex].cmd);  // reset with its pool when the slot comes round
  b->recording = 0;
  // idleDrops counts drops since the last submission; a changed submit counter means something was
  // drawn in between, so the count starts again.
  if (v->idleDropSubmit != b->submitCounter) {
    v->idleDropSubmit = b->submitCounter;
    v->idleDrops = 0;
  }
  // Images are given back only on CPU-type devices after a long enough run of drops. The test is
  // at least, not equal, so a release put off by a pending fence is retried on the next drop.
  if (++v->idleDrops >= VK_IDLE_RELEASE_DROPS && !v->offReleased && !v->captureRequested &&
      v->core->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU)
    releaseIdleImages(b);
  return 1;
}

// Call this directly before the submit: a fence reset with no submission behind it would never
// signal, and the next wait on this slot would run to its time limit.
int vkResetFrameFence(GpuBackend *b) {
  VkBackendState *v = b->vk;
  VkResult res = vkResetFences(v->device, 1, &v->frames[v->frameIndex].fence);
  if (res == VK_SUCCESS) return 1;
  vkSuspendGpu(b, res, "frame fence reset");
  return 0;
}

// ---- Read-back -----------------------------------------------------------------------------

int vkFinishRecording(Renderer *r, void *out, int capacity) {
  if (!r || !out || !r->backend || !r->backend->vk || r->backend->soft) return -1;
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (v->offWidth <= 0 || v->offHeight <= 0) return -1;
  // Computed in 64 bits because the result is returned as an int; sizes above 0x7fffffff are
  // refused. A 1920 by 1080 image needs 8294400 bytes.
  int64_t need = (int64_t)v->offWidth * v->offHeight * 4;
  if (need > 0x7fffffff) return -1;
  if (capacity < need) return (int)need;
  if (b->recording && v->offReleased) vkOpenRendering(b);  // a frame that drew nothing is still cleared
  if (b->recording) {
    FrameSlot &fs = v->frames[v->frameIndex];
    vkCloseRendering(b);
    if (vkEndCommandBuffer(fs.cmd) != VK_SUCCESS) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: command buffer end failed");
    } else {
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &fs.cmd;
      if (!vkResetFrameFence(b)) return -1;
      // Vulkan requires access to a queue to be serialised, so the submit is made under the queue
      // lock.
      vkLockQueue();
      VkResult res = vkQueueSubmit(v->queue, 1, &si, fs.fence);
      vkUnlockQueue();
      if (res != VK_SUCCESS) {
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame submit failed");
      } else {
        b->submitCounter++;
        fs.submitted = 1;
      }
    }
    b->recording = 0;
  }
  // Ensures the frame is finished and that no earlier copy still uses the read-back buffer, which
  // may be replaced next.
  vkDeviceWaitIdle(v->device);
  if (v->readbackCapacity < (VkDeviceSize)need) {
    vkDestroyBufferMemory(v->device, &v->readback, &v->readbackMemory, v->readbackMapped);
    v->readbackMapped = nullptr;
    // Cleared before the allocation, so a failure leaves a capacity of 0 and the next call
    // allocates again.
    v->readbackCapacity = 0;
    // Capacity doubles from 1 MiB, so small size changes reuse the buffer; 8294400 bytes lead to
    // 8388608.
    VkDeviceSize cap = 1u << 20;
    while (cap < (VkDeviceSize)need) cap *= 2;
    if (!vkAllocBuffer(b, cap, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &v->readback,
                       &v->readbackMemory, (void **)&v->readbackMapped))
      return -1;
    v->readbackCapacity = cap;
  }
  // The image is missing when it was given back while idle and no frame has drawn since.
  if (!v->drawnImage) return -1;
  VkCommandBuffer cmd = vkOneShotBegin(b);
  if (!cmd) return -1;
  // The layout stays GENERAL; the barrier is there to make the finished colour writes visible to
  // the copy. The one after the copy orders later drawing and sampling behind it.
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkBufferImageCopy c = {};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {(uint32_t)v->offWidth, (uint32_t)v->offHeight, 1};
  vkCmdCopyImageToBuffer(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, v->readback, 1, &c);
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  if (!vkOneShotSubmit(b, cmd)) return -1;
  // Relies on the one-shot submit having completed the copy. The memory is host coherent, so no
  // invalidate is needed before reading.
  memcpy(out, v->readbackMapped, (size_t)need);
  return (int)need;
}
