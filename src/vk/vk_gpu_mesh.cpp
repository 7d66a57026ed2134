// Vulkan backend: meshes, render targets, materials and the selection outline.
// Sections: Meshes, Render targets, Imported images and the render hook, Materials,
//  Selection outline.
#include "vk/vk_gpu.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_shaders.h"
#include "vk/vk_swapchain.h"

// Records Vulkan work for meshes, off-screen targets, material quads and the selection outline
// into the current frame's command buffer. Mesh and material draws first flush the spans queued so
// far, close the main pass, render into their target and then reopen the main pass, so they must
// be called while a frame is recording. The selection outline is drawn inside the main pass
// instead. Objects keep a pointer to the renderer that made them and reach the device through it
// when they are destroyed. Creation and drawing stop early when the renderer has no live Vulkan
// device.
static const char *kSrc = "src/vk/vk_gpu";

// ---- Meshes --------------------------------------------------------------------------------

static VkBackendState *liveVk(const Renderer *r) {
  // The soft test comes before the vk fields are read: during a deferred start those fields belong
  // to the start thread, and a renderer still drawing in software must not touch them.
  if (!r || !r->backend || r->backend->soft || !r->backend->vk || !r->backend->vk->device || r->backend->suspended)
    return nullptr;
  return r->backend->vk;
}

// Queued 2D spans are sorted and submitted first, so that they are recorded ahead of the draw that
// follows. Callers flush before they test liveVk, so a draw that then returns 0 has still flushed.
static void flushSpans(Renderer *r) {
  rendererGeneration++;
  rendererSortSpans(r);
  gpuSubmit(r);
}

// The vertices travel through a temporary host-visible buffer into device-local memory. The count
// must be a positive multiple of 3, since the vertices form separate triangles: 6 is accepted, 7
// gives null. A failure at any step releases what was made before it.
GpuMesh *gpuMeshCreate(Renderer *r, const MeshVertex *vertices, int count) {
  VkBackendState *v = liveVk(r);
  if (!v || !vertices || count <= 0 || count % 3 != 0) return nullptr;
  GpuBackend *b = r->backend;
  GpuMesh *m = (GpuMesh *)calloc(1, sizeof(GpuMesh));
  if (!m) return nullptr;
  // The count is widened before the multiplication, so a large mesh does not overflow int.
  VkDeviceSize bytes = (VkDeviceSize)count * sizeof(MeshVertex);
  if (!vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &m->buffer, &m->memory, nullptr)) {
    free(m);
    return nullptr;
  }
  VkBuffer st = VK_NULL_HANDLE;
  VkDeviceMemory sm = VK_NULL_HANDLE;
  void *map = nullptr;
  // Coherent memory makes the memcpy below visible to the device without an explicit flush.
  int ok = vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &st, &sm, &map);
  if (ok) {
    memcpy(map, vertices, (size_t)bytes);
    VkCommandBuffer cmd = vkOneShotBegin(b);
    ok = cmd != VK_NULL_HANDLE;
    if (ok) {
      VkBufferCopy c = {0, 0, bytes};
      vkCmdCopyBuffer(cmd, st, m->buffer, 1, &c);
      ok = vkOneShotSubmit(b, cmd);
    }
    // The staging buffer is destroyed directly, not retired, which relies on the copy being
    // finished when vkOneShotSubmit returns.
    vkDestroyBufferMemory(v->device, &st, &sm, map);
  }
  // One exit covers a failed staging allocation, command buffer or submit. No frame has used the
  // vertex buffer yet, so it can be destroyed at once.
  if (!ok) {
    vkDestroyBufferMemory(v->device, &m->buffer, &m->memory, nullptr);
    free(m);
    return nullptr;
  }
  m->owner = r;
  m->vertexCount = count;
  KVT_LOG(LOG_INFO, kSrc, "vulkan: mesh %d vertices, %.1f MB", count, (double)bytes / 1000000.0);
  return m;
}

// Frames in flight may still read the vertices, so the buffer is retired. The owner is
// dereferenced here, so the renderer must outlive its meshes; with no Vulkan state left, only the
// record is freed.
void gpuMeshDestroy(GpuMesh *m) {
  if (!m) return;
  if (m->owner && m->owner->backend && m->owner->backend->vk) vkRetireBuffer(m->owner->backend, &m->buffer, &m->memory, nullptr);
  free(m);
}

int gpuMeshVertexCount(const GpuMesh *m) { return m ? m->vertexCount : 0; }

// ---- Render targets ------------------------------------------------------------------------

static int vkTargetAlloc(GpuTarget *t, int width, int height) {
  Renderer *r = t->owner;
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  // The colour side is an ordinary texture record with its own slot, which lets materials sample a
  // target like any other texture.
  Texture *c = gpuTexRecordNew(r, width, height, TEX_LINEAR, kSrc, "vulkan");
  if (!c) return 0;
  c->creationSubmission = (uint32_t)b->submitCounter;
  c->id = vkNextTextureId();
  if (!vkTexImage(b, c, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) {
    free(c);
    return 0;
  }
  // The slot is taken only once the image exists. Before this point a failure needs just free(c);
  // after it the texture has to go through vkTexRetire.
  gpuTexTakeSlot(b, c);
  vkClearNewImage(b, c);  // working layout from the start
  vkStampSlot(b, c->slot);
  // The depth image and its view are made last. If either fails, whatever exists of them is
  // destroyed directly, because no command has used them.
  if (!vkAllocImage(b, width, height, v->depthFormat, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, &t->depth,
                    &t->depthMemory) ||
      !(t->depthView = vkCreateView(b, t->depth, v->depthFormat, VK_IMAGE_ASPECT_DEPTH_BIT))) {
    vkDestroyImageMemory(v->device, &t->depth, &t->depthMemory, &t->depthView);
    vkTexRetire(c);
    free(c);
    return 0;
  }
  // The colour texture is attached only after both images exist; the draw methods test it and skip
  // a target without one.
  t->color = c;
  t->width = width;
  t->height = height;
  return 1;
}

static int targetSizeOk(VkBackendState *v, int width, int height) {
  // The device limit is unsigned. A value too large for int turns negative in the cast and falls
  // to 2048 below, as does a limit of 0.
  int limit = v->core ? (int)v->core->properties.limits.maxImageDimension2D : 2048;
  if (limit <= 0) limit = 2048;
  // A depth format is required even for targets used only by materials, because vkTargetAlloc
  // gives every target a depth image.
  return width > 0 && height > 0 && v->depthFormat && width <= limit && height <= limit;
}

GpuTarget *gpuTargetCreate(Renderer *r, int width, int height) {
  VkBackendState *v = liveVk(r);
  if (!v || !targetSizeOk(v, width, height)) return nullptr;
  GpuTarget *t = (GpuTarget *)calloc(1, sizeof(GpuTarget));
  if (!t) return nullptr;
  // The owner is set before the allocation, which reaches the backend through it.
  t->owner = r;
  if (!vkTargetAlloc(t, width, height)) {
    free(t);
    return nullptr;
  }
  return t;
}

// With now set, the depth image is destroyed immediately, so the device must be idle; otherwise it
// is retired until frames in flight are done. The colour texture is retired in both cases because
// it holds a slot, while depth has none and passes VK_RETIRE_NONE_SLOT.
static void targetRelease(GpuTarget *t, int now) {
  GpuBackend *b = t->owner->backend;
  VkBackendState *v = b->vk;
  if (now)
    vkDestroyImageMemory(v->device, &t->depth, &t->depthMemory, &t->depthView);
  else
    vkRetireImage(b, &t->depth, &t->depthMemory, &t->depthView, VK_RETIRE_NONE_SLOT, 0, t->width, t->height, 0);
  if (t->color) {
    vkTexRetire(t->color);
    free(t->color);
    t->color = nullptr;
  }
}

// An unchanged size keeps the images and their contents. Any other accepted size builds new ones:
// the old picture is lost and the Texture from gpuTargetTexture is freed, so callers must fetch it
// again. A refused size returns 0 before anything is released.
int gpuTargetResize(GpuTarget *t, int width, int height) {
  if (!t) return 0;
  if (t->width == width && t->height == height) return 1;
  VkBackendState *v = liveVk(t->owner);
  if (!v || !targetSizeOk(v, width, height)) return 0;
  // The idle wait is what allows targetRelease to destroy the depth image on the spot.
  vkDeviceWaitIdle(v->device);
  targetRelease(t, 1);
  return vkTargetAlloc(t, width, height);
}

void gpuTargetDestroy(GpuTarget *t) {
  if (!t) return;
  if (t->owner && t->owner->backend && t->owner->backend->vk && t->owner->backend->vk->device) targetRelease(t, 0);
  free(t);
}

Texture *gpuTargetTexture(const GpuTarget *t) { return t ? t->color : nullptr; }

// The pass clears the whole target, so a second draw into the same target replaces the first
// instead of adding to it. A null clear colour means opaque black. Depth is attached only on
// request, since the material pipeline is built without a depth format.
static void targetRenderingBegin(VkCommandBuffer cmd, GpuTarget *t, const float clear[4], int depth) {
  VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = (VkImageView)(uintptr_t)t->color->view;
  ca.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  for (int i = 0; i < 4; i++) ca.clearValue.color.float32[i] = clear ? clear[i] : (i == 3 ? 1.0f : 0.0f);
  VkRenderingAttachmentInfo da = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  da.imageView = t->depthView;
  da.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  da.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  // Depth serves only this pass: it starts at 1.0, the far end of the viewport's range, and is
  // dropped at the end.
  da.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  da.clearValue.depthStencil.depth = 1.0f;
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {(uint32_t)t->width, (uint32_t)t->height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  ri.pDepthAttachment = depth ? &da : nullptr;
  vkBeginRenderingFn(cmd, &ri);
  VkViewport vp = {0, 0, (float)t->width, (float)t->height, 0.0f, 1.0f};
  VkRect2D sc = {{0, 0}, {(uint32_t)t->width, (uint32_t)t->height}};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  vkCmdSetScissor(cmd, 0, 1, &sc);
}

static void targetRenderingEnd(GpuBackend *b, VkCommandBuffer cmd, GpuTarget *t) {
  vkEndRenderingFn(cmd);
  // The layout stays general, so this barrier only orders memory: colour writes finish before a
  // fragment shader samples the target. It sits between the two passes, after the target pass has
  // ended and before the main pass reopens.
  vkBarrier(cmd, (VkImage)(uintptr_t)t->color->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  vkOpenRendering(b);
}

// Returns 1 when the draw was recorded and 0 when it was skipped. The main pass is closed first
// because rendering passes cannot nest.
int gpuMeshDraw(Renderer *r, GpuTarget *target, const GpuMesh *mesh, const float mvp[16], const float viewRotation[16],
                const float clear[4]) {
  if (!r || !target || !mesh || !mvp || !viewRotation) return 0;
  flushSpans(r);
  VkBackendState *v = liveVk(r);
  GpuBackend *b = r->backend;
  int drew = 0;
  if (v && b->recording && target->color && target->color->view && target->depthView && v->mesh) {
    VkCommandBuffer cmd = v->frames[v->frameIndex].cmd;
    vkCloseRendering(b);
    targetRenderingBegin(cmd, target, clear, 1);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->mesh);
    // Both matrices share one 128-byte push block: mvp fills floats 0 to 15 (bytes 0 to 63) and
    // viewRotation floats 16 to 31 (bytes 64 to 127).
    float push[32];
    memcpy(push, mvp, 64);
    memcpy(push + 16, viewRotation, 64);
    vkCmdPushConstants(cmd, v->meshLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, 128, push);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &mesh->buffer, &zero);
    vkCmdDraw(cmd, (uint32_t)mesh->vertexCount, 1, 0, 0);
    targetRenderingEnd(b, cmd, target);
    drew = 1;
  }
  rendererGeneration++;
  return drew;
}

// ---- Imported images and the render hook ---------------------------------------------------

Texture *gpuTexImport(Renderer *r, VkImage image, VkImageView view, int width, int height) {
  VkBackendState *v = liveVk(r);
  if (!v || !image || !view || width <= 0 || height <= 0) return nullptr;
  GpuBackend *b = r->backend;
  // Only the given handles are stored: no image is created and no pixels are uploaded. The record
  // is marked initialised because the contents are taken as already present.
  Texture *t = gpuTexRecordNew(r, width, height, TEX_LINEAR, kSrc, "vulkan");
  if (!t) return nullptr;
  t->initialised = 1;
  t->imported = 1;
  t->creationSubmission = (uint32_t)b->submitCounter;
  t->id = vkNextTextureId();
  t->image = (uint64_t)(uintptr_t)image;
  t->view = (uint64_t)(uintptr_t)view;
  gpuTexTakeSlot(b, t);
  vkStampSlot(b, t->slot);
  rendererGeneration++;
  return t;
}

// A renderer holds one hook, and a new call replaces both the function and its user pointer. They
// live in the Vulkan state and go with it when that is freed.
void gpuSetRenderHook(Renderer *r, GpuRenderHookFn fn, void *user) {
  if (!r || !r->backend || !r->backend->vk) return;
  r->backend->vk->hook = fn;
  r->backend->vk->hookUser = user;
  rendererGeneration++;
}

// ---- Materials -----------------------------------------------------------------------------

int gpuMaterialsAvailable(const Renderer *r) {
  VkBackendState *v = liveVk(r);
  return v && v->materialLayout ? 1 : 0;
}

// Null or empty code selects the built-in fragment shader. The length counts 32-bit words, not
// bytes. The pipeline is built for R8G8B8A8_UNORM colour without depth, which the pass in
// gpuMaterialDraw has to match.
GpuMaterial *gpuMaterialCreate(Renderer *r, const uint32_t *code, int words) {
  VkBackendState *v = liveVk(r);
  if (!v || !v->materialLayout) return nullptr;
  GpuBackend *b = r->backend;
  GpuMaterial *m = (GpuMaterial *)calloc(1, sizeof(GpuMaterial));
  if (!m) return nullptr;
  PipelineDesc d = {kSpv_material_vert, kSpvWords_material_vert, code && words > 0 ? code : kSpv_material_frag,
                    code && words > 0 ? (uint32_t)words : kSpvWords_material_frag, 1, -1, 1, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_FORMAT_UNDEFINED, 0, VK_FRONT_FACE_COUNTER_CLOCKWISE, v->materialLayout};
  if (!vkBuildPipeline(b, &d, &m->pipeline)) {
    free(m);
    return nullptr;
  }
  // 192 bytes hold six vertices of 32 bytes each.
  if (!vkAllocBuffer(b, 192, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &m->quad, &m->quadMemory,
                     &m->quadMapped)) {
    vkDestroyPipeline(v->device, m->pipeline, nullptr);
    free(m);
    return nullptr;
  }
  // A unit square as two triangles, with texture coordinates equal to the positions. The real
  // rectangle arrives by push constants at each draw, so this buffer is written once and can be
  // shared by frames in flight.
  const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  TexturedVertex *q = (TexturedVertex *)m->quadMapped;
  for (int i = 0; i < 6; i++) q[i] = {corners[i][0], corners[i][1], corners[i][0], corners[i][1], 1, 1, 1, 1};
  m->owner = r;
  m->layout = v->materialLayout;
  m->valid = 1;
  return m;
}

// Frames in flight may still draw with the material: its buffer is retired, its pipeline
// destroyed once the device is idle.
void gpuMaterialDestroy(GpuMaterial *m) {
  if (!m) return;
  GpuBackend *b = m->owner ? m->owner->backend : nullptr;
  if (b && b->vk && b->vk->device) {
    if (m->pipeline) {
      vkDeviceWaitIdle(b->vk->device);
      vkDestroyPipeline(b->vk->device, m->pipeline, nullptr);
    }
    vkRetireBuffer(b, &m->quad, &m->quadMemory, &m->quadMapped);
  }
  free(m);
}

// The three parameter setters write into the same 20 floats, so their ranges overlap and the last
// write wins.
int gpuMaterialSetParam(GpuMaterial *m, int index, float value) {
  if (!m || index < 0 || index > 19) return -1;
  m->params[index] = value;
  return index;
}

// The index counts groups of four floats: index 4 writes floats 16 to 19, the last group.
void gpuMaterialSetVec4(GpuMaterial *m, int index, const float v[4]) {
  if (!m || !v || index < 0 || index > 4) return;
  memcpy(&m->params[index * 4], v, 16);
}

// The row also counts groups of four. Row 1 writes floats 4 to 19; row 2 would reach float 23,
// past the end of the block.
void gpuMaterialSetMat4(GpuMaterial *m, int row, const float v[16]) {
  if (!m || !v || row < 0 || row > 1) return;
  memcpy(&m->params[row * 4], v, 64);
}

// The pointer is borrowed, so the texture must stay alive while the material can still be drawn
// with it. Null empties the entry.
int gpuMaterialSetTexture(GpuMaterial *m, int index, Texture *t) {
  if (!m || index < 0 || index > 3) return 0;
  m->textures[index] = t;
  return 1;
}

// The rectangle is x, y, width and height in target pixels. The target is cleared to opaque black
// first, so the quad is all it holds afterwards.
int gpuMaterialDraw(Renderer *r, GpuTarget *target, GpuMaterial *m, const float rect[4], const float uv[4]) {
  if (!r || !target || !m || !rect || !uv) return 0;
  flushSpans(r);
  VkBackendState *v = liveVk(r);
  GpuBackend *b = r->backend;
  int drew = 0;
  if (v && b->recording && m->valid && m->pipeline && target->color && target->color->view && v->tableSets[v->frameIndex]) {
    VkCommandBuffer cmd = v->frames[v->frameIndex].cmd;
    vkCloseRendering(b);
    const float black[4] = {0, 0, 0, 1};
    targetRenderingBegin(cmd, target, black, 0);
    // The table set may be bound already in this frame: slots are stamped, not rewritten now.
    for (int i = 0; i < 4; i++)
      if (m->textures[i] && m->textures[i]->view) vkTexChanged(m->textures[i]);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m->pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m->layout, 0, 1, &v->tableSets[v->frameIndex], 0,
                            nullptr);
    struct {
      float rect[4], uv[4];
      int32_t tex[4];
      float params[20];
    } push;
    static_assert(sizeof(push) == 128, "material push block");
    float W = (float)target->width, H = (float)target->height;
    // Pixels become clip coordinates from -1 to 1, and the last two values become the opposite
    // corner. On a target 200 wide, x 50 and width 100 give 50/200*2-1 = -0.5 and 150/200*2-1 =
    // 0.5.
    push.rect[0] = rect[0] / W * 2 - 1;
    push.rect[1] = rect[1] / H * 2 - 1;
    push.rect[2] = (rect[0] + rect[2]) / W * 2 - 1;
    push.rect[3] = (rect[1] + rect[3]) / H * 2 - 1;
    memcpy(push.uv, uv, 16);
    // An empty texture entry is passed as slot 0.
    for (int i = 0; i < 4; i++) push.tex[i] = m->textures[i] ? m->textures[i]->slot : 0;
    memcpy(push.params, m->params, sizeof push.params);
    vkCmdPushConstants(cmd, m->layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128, &push);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &m->quad, &zero);
    vkCmdDraw(cmd, 6, 1, 0, 0);
    targetRenderingEnd(b, cmd, target);
    drew = 1;
  }
  rendererGeneration++;
  return drew;
}

// ---- Selection outline ---------------------------------------------------------------------

void gpuDrawSelection(Renderer *r, const Texture *mask, const SelectionRequest *q) {
  if (!r || !mask || !q) return;
  flushSpans(r);
  VkBackendState *v = liveVk(r);
  GpuBackend *b = r->backend;
  if (!v || !b->recording || q->w <= 0 || q->h <= 0 || !v->selection) return;
  // The outline goes into the renderer's own off-screen picture, so the main pass must be open; if
  // it cannot be opened, nothing is drawn.
  vkOpenRendering(b);
  if (!v->renderingOpen) return;
  RenderSpan clip = {};
  clip.clipX = r->clip.x;
  clip.clipY = r->clip.y;
  clip.clipW = r->clip.w;
  clip.clipH = r->clip.h;
  VkRect2D sc;
  if (!vkClipPixels(r, v->offWidth, v->offHeight, clip, &sc)) return;
  FrameSlot &fs = v->frames[v->frameIndex];
  VkDeviceSize off = 0;
  // Four vertices of 32 bytes come from this frame slot's own arena. Reserving after the clip test
  // means a clipped-away outline uses no space.
  if (!frameArenaReserve(b, &fs.textured, 128, &off)) return;
  TexturedVertex *c = (TexturedVertex *)(fs.textured.mapped + off);
  c[0] = {q->x, q->y, 0, 0, 1, 1, 1, 1};
  c[1] = {q->x + q->w, q->y, 1, 0, 1, 1, 1, 1};
  c[2] = {q->x + q->w, q->y + q->h, 1, 1, 1, 1, 1, 1};
  c[3] = {q->x, q->y + q->h, 0, 1, 1, 1, 1, 1};
  VkCommandBuffer cmd = fs.cmd;
  // The viewport is set again for the off-screen picture, as an earlier target pass may have left
  // its own size in the command buffer.
  VkViewport vp = {0, 0, (float)v->offWidth, (float)v->offHeight, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  vkCmdSetScissor(cmd, 0, 1, &sc);
  struct {
    uint32_t textureIndex;
    float maskW, maskH, time, speed, freq, smoothing;
    int32_t isStatic;
    float light[4], dark[4];
    float width, pixelScale;
  } push = {(uint32_t)mask->slot, q->maskW, q->maskH, q->time, q->speed, q->freq, q->smoothing, q->isStatic,
            {q->light[0], q->light[1], q->light[2], q->light[3]}, {q->dark[0], q->dark[1], q->dark[2], q->dark[3]},
            q->width, q->pixelScale};
  static_assert(sizeof(push) == 72, "selection push block");
  // This value indexes textureSets, so a slot out of range falls back to 0 to stay within the
  // array.
  int slot = mask->slot >= 0 && mask->slot < GPU_TEXTURE_SLOTS ? mask->slot : 0;
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->selection);
  vkCmdPushConstants(cmd, v->batchLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 72, &push);
  VkDescriptorSet sets[2] = {v->frameSets[v->frameIndex], v->textureSets[v->frameIndex][slot]};
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->batchLayout, 0, 2, sets, 0, nullptr);
  vkCmdBindVertexBuffers(cmd, 0, 1, &fs.textured.buffer, &off);
  vkCmdBindIndexBuffer(cmd, v->quadIndex, 0, VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexed(cmd, 6, 1, 0, 0, 0);
  r->drawCount++;
}
