// A renderer bound to its window and each frame shown: a GDI copy, or the Vulkan swapchain.
#include "vk/vk_swapchain.h"

#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

// Puts finished frames on the window, either by a GDI copy of the window's pixel buffer or by
// drawing the off-screen picture into a Vulkan swapchain image. vkSwapAttach must bind a window
// first. rendererPresent then leads through vkSwapPresent to presentVulkan, which completes,
// submits and presents the command buffer the drawing code recorded. The swapchain is rebuilt when
// its size no longer matches the off-screen picture or the surface reports it out of date, and
// each rebuild waits for an idle device. vkVerifyPoll judges a captured frame and decides whether
// the card keeps the window.
static const char *kSrc = "src/vk/vk_swapchain";

// The last logged choices, so that rebuilding during a resize logs only what changed. The start
// value -1 matches no real one.
static int g_loggedFormat = -1, g_loggedSpace = -1, g_loggedMode = -1;

// Returns an index into the list, or -1 for an empty one, and reports through fallback which rule
// matched: 0 for the preferred pair, 1 for another colour space, 2 for simply the first entry. An
// 8-bit UNORM format is preferred because it stores the picture's values without a further sRGB
// conversion. If an SRGB format stands first and a UNORM one second, both in the usual colour
// space, the result is 1 with fallback 0.
int vkSwapPickFormatFrom(const VkSurfaceFormatKHR *f, int n, int *fallback) {
  for (int i = 0; i < n; i++)
    if ((f[i].format == VK_FORMAT_B8G8R8A8_UNORM || f[i].format == VK_FORMAT_R8G8B8A8_UNORM) &&
        f[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      if (fallback) *fallback = 0;
      return i;
    }
  for (int i = 0; i < n; i++)
    if (f[i].colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      if (fallback) *fallback = 1;
      return i;
    }
  if (fallback) *fallback = 2;
  return n > 0 ? 0 : -1;
}

// Tearing takes precedence over fifo when both are asked for. FIFO can be returned without looking
// at the list because Vulkan requires it on every surface that can present. With only FIFO and
// IMMEDIATE offered, no flags give FIFO and tearing gives IMMEDIATE.
VkPresentModeKHR vkSwapPickPresentModeFrom(const VkPresentModeKHR *modes, int n, int tearing, int fifo) {
  VkPresentModeKHR want = VK_PRESENT_MODE_MAILBOX_KHR;
  if (tearing)
    want = VK_PRESENT_MODE_IMMEDIATE_KHR;
  else if (fifo)
    return VK_PRESENT_MODE_FIFO_KHR;
  for (int i = 0; i < n; i++)
    if (modes[i] == want) return want;
  return VK_PRESENT_MODE_FIFO_KHR;
}

// A width of 0xFFFFFFFF means the surface leaves the size to the swapchain; any other value is
// binding. Only in the first case does the requested size count, with negatives taken as 0 and the
// result clamped: 5000 against a maximum of 4096 gives 4096.
VkExtent2D vkSwapExtentFrom(const VkSurfaceCapabilitiesKHR *c, int width, int height) {
  if (c->currentExtent.width != 0xFFFFFFFFu) return c->currentExtent;
  VkExtent2D e;
  uint32_t w = width > 0 ? (uint32_t)width : 0, h = height > 0 ? (uint32_t)height : 0;
  e.width = w < c->minImageExtent.width ? c->minImageExtent.width : (w > c->maxImageExtent.width ? c->maxImageExtent.width : w);
  e.height =
      h < c->minImageExtent.height ? c->minImageExtent.height : (h > c->maxImageExtent.height ? c->maxImageExtent.height : h);
  return e;
}

// One image beyond the minimum lets a frame be drawn while the others are held for display. A
// maximum of 0 means no limit: minimum 2 gives 3, but with a maximum of 2 it stays 2.
uint32_t vkSwapImageCountFrom(const VkSurfaceCapabilitiesKHR *c) {
  uint32_t n = c->minImageCount + 1;
  if (c->maxImageCount > 0 && n > c->maxImageCount) n = c->maxImageCount;
  return n;
}

// Transfer-source usage (for the card check's screen capture) only where the surface allows it.
VkImageUsageFlags vkSwapUsageFrom(const VkSurfaceCapabilitiesKHR *c) {
  VkImageUsageFlags u = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (c->supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) u |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  return u;
}

// Points one frame slot's descriptor set at the off-screen picture. The set must not be in use by
// the device when it is rewritten.
void vkWritePresentSet(GpuBackend *b, int f) {
  VkBackendState *v = b->vk;
  if (!v->drawnView || !v->presentSets[f]) return;
  VkDescriptorImageInfo ii = {v->samplers[0], v->drawnView, VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = v->presentSets[f];
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  vkUpdateDescriptorSets(v->device, 1, &w, 0, nullptr);
  // Each frame slot's set is written once at its own frame begin after the image changed.
  if (v->swap && ++v->swap->presentDescriptorWrites >= 2) v->presentDirty = 0;
}

// Also handles a half-built swapchain: it walks the whole array instead of imageCount and skips
// empty entries. The images belong to the swapchain, so their handles are only forgotten, while
// views are destroyed before it. The device must no longer be using any of them.
static void destroyImages(VkBackendState *v, VkSwapState *s) {
  for (uint32_t i = 0; i < VK_SWAP_IMAGES_MAX; i++) {
    if (s->views[i]) vkDestroyImageView(v->device, s->views[i], nullptr);
    if (s->renderFinished[i]) vkDestroySemaphore(v->device, s->renderFinished[i], nullptr);
    s->views[i] = VK_NULL_HANDLE;
    s->renderFinished[i] = VK_NULL_HANDLE;
    s->images[i] = VK_NULL_HANDLE;
    s->layouts[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  if (s->swapchain) vkDestroySwapchainKHR(v->device, s->swapchain, nullptr);
  s->swapchain = VK_NULL_HANDLE;
  s->imageCount = 0;
}

// Expects any earlier swapchain to be destroyed already, since none is handed over for reuse. A
// surface with no area returns 1 without a swapchain, so callers have to test s->swapchain as well
// as the result.
int vkSwapCreateSwapchain(GpuBackend *b, VkSwapState *s, int width, int height) {
  VkBackendState *v = b->vk;
  // Stays set until a present succeeds, because new swapchain images hold no picture.
  v->mustPresent = 1;
  VkPhysicalDevice pd = v->core->physical;
  VkSurfaceCapabilitiesKHR caps;
  VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, s->surface, &caps);
  if (res != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: surface capabilities query failed (%d)", (int)res);
    return 0;
  }
  VkSurfaceFormatKHR formats[64];
  uint32_t fn = 64;
  res = vkGetPhysicalDeviceSurfaceFormatsKHR(pd, s->surface, &fn, formats);
  // VK_INCOMPLETE is accepted: it only means the surface has more than 64 formats, and the choice
  // is made among those returned.
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || fn == 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: surface reports no formats");
    return 0;
  }
  int fallback = 0;
  int fi = vkSwapPickFormatFrom(formats, (int)fn, &fallback);
  if (fallback == 1) KVT_LOG(LOG_WARN, kSrc, "vulkan: no non-sRGB swapchain format offered, using %d", (int)formats[fi].format);
  if (fallback == 2) KVT_LOG(LOG_WARN, kSrc, "vulkan: falling back to surface format %d", (int)formats[fi].format);
  s->format = formats[fi].format;
  s->colorSpace = formats[fi].colorSpace;
  if ((int)s->format != g_loggedFormat || (int)s->colorSpace != g_loggedSpace) {
    g_loggedFormat = (int)s->format;
    g_loggedSpace = (int)s->colorSpace;
    KVT_LOG(LOG_INFO, kSrc, "vulkan: swapchain format %d, color space %d", (int)s->format, (int)s->colorSpace);
  }
  VkPresentModeKHR modes[16];
  uint32_t mn = 16;
  res = vkGetPhysicalDeviceSurfacePresentModesKHR(pd, s->surface, &mn, modes);
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || mn == 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: surface reports no present modes");
    return 0;
  }
  // Being set is enough for these two variables; their value is not read, so "0" also switches
  // them on.
  s->presentMode =
      vkSwapPickPresentModeFrom(modes, (int)mn, getenv("NEL_VK_TEARING") != nullptr, getenv("NEL_VK_FIFO") != nullptr);
  if ((int)s->presentMode != g_loggedMode) {
    g_loggedMode = (int)s->presentMode;
    KVT_LOG(LOG_INFO, kSrc, "vulkan: present mode %d (vsync %s)", (int)s->presentMode,
            s->presentMode == VK_PRESENT_MODE_FIFO_KHR ? "on" : "off");
  }
  VkExtent2D ext = vkSwapExtentFrom(&caps, width, height);
  s->width = ext.width;
  s->height = ext.height;
  // A minimised window reports no area, and a swapchain of size 0 cannot be created.
  if (ext.width == 0 || ext.height == 0) {
    s->imageCount = 0;
    return 1;
  }
  // The pipeline is built for one colour format. It is kept across rebuilds and replaced only when
  // the surface format changes.
  if (v->present && v->presentFormat != s->format) {
    vkDestroyPipeline(v->device, v->present, nullptr);
    v->present = VK_NULL_HANDLE;
  }
  if (!v->present) {
    extern const uint32_t *const kSpv_present_vert, *const kSpv_present_frag;
    extern const uint32_t kSpvWords_present_vert, kSpvWords_present_frag;
    PipelineDesc d = {kSpv_present_vert, kSpvWords_present_vert, kSpv_present_frag, kSpvWords_present_frag, 2, -1, 1,
                      s->format, VK_FORMAT_UNDEFINED, 0, VK_FRONT_FACE_COUNTER_CLOCKWISE, v->presentLayout};
    if (!vkBuildPipeline(b, &d, &v->present)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: present pipeline creation failed");
      return 0;
    }
    v->presentFormat = s->format;
  }
  VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  const VkCompositeAlphaFlagBitsKHR order[4] = {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                                VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
                                                VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR};
  // The first supported mode in the list wins, so opaque is used wherever the surface offers it.
  for (int i = 0; i < 4; i++)
    if (caps.supportedCompositeAlpha & order[i]) {
      alpha = order[i];
      break;
    }
  VkSwapchainCreateInfoKHR ci = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = s->surface;
  ci.minImageCount = vkSwapImageCountFrom(&caps);
  ci.imageFormat = s->format;
  ci.imageColorSpace = s->colorSpace;
  ci.imageExtent = ext;
  ci.imageArrayLayers = 1;
  ci.imageUsage = vkSwapUsageFrom(&caps);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = alpha;
  ci.presentMode = s->presentMode;
  ci.clipped = VK_TRUE;
  // Remembered for presentVulkan, which can copy the screen image only if this usage was granted.
  s->transferSource = (ci.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  if (vkCreateSwapchainKHR(v->device, &ci, nullptr, &s->swapchain) != VK_SUCCESS) {
    s->swapchain = VK_NULL_HANDLE;
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: swapchain creation failed (%ux%u)", ext.width, ext.height);
    return 0;
  }
  uint32_t count = 0;
  res = vkGetSwapchainImagesKHR(v->device, s->swapchain, &count, nullptr);
  // The first call asks only for the count, which is checked before the second call fills the
  // fixed-size array.
  if (res != VK_SUCCESS || count > VK_SWAP_IMAGES_MAX ||
      vkGetSwapchainImagesKHR(v->device, s->swapchain, &count, s->images) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: swapchain image count out of range (%u)", count);
    destroyImages(v, s);
    return 0;
  }
  s->imageCount = count;
  for (uint32_t i = 0; i < count; i++) {
    VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = s->images[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = s->format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(v->device, &vi, nullptr, &s->views[i]) != VK_SUCCESS) {
      s->views[i] = VK_NULL_HANDLE;
      logWrite(LOG_ERROR, kSrc, __LINE__, "vkCreateView", "vulkan: image view creation failed");
      destroyImages(v, s);
      return 0;
    }
    // One semaphore per swapchain image rather than per frame slot: the present may still be
    // waiting on it until that same image is acquired again.
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateSemaphore(v->device, &si, nullptr, &s->renderFinished[i]) != VK_SUCCESS) {
      s->renderFinished[i] = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: render-finished semaphore failed");
      destroyImages(v, s);
      return 0;
    }
    // The first barrier on each image starts from the undefined layout, as a new image has no
    // contents to keep.
    s->layouts[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  // The count restarts with each swapchain, so presentDirty clears only after two new descriptor
  // writes.
  s->presentDescriptorWrites = 0;
  v->presentDirty = 1;
  return 1;
}

// A null window counts as success and changes nothing. In software mode the window is only
// remembered. With Vulkan, an existing swapchain is destroyed first, and any failure leaves
// v->swap null.
int vkSwapAttach(Renderer *r, PlatformWindow *window) {
  if (!r || !r->backend) return 0;
  GpuBackend *b = r->backend;
  if (!window) return 1;
  if (b->soft) {
    b->window = window;
    return 1;
  }
  if (!b->vk || !b->vk->device) return 0;
  VkBackendState *v = b->vk;
  if (v->swap) vkSwapDestroy(b);
  VkSwapState *s = (VkSwapState *)calloc(1, sizeof(VkSwapState));
  if (!s) return 0;
  // Stored before the rest is built because vkWritePresentSet counts its writes in it; the fail
  // path clears it again.
  v->swap = s;
  uint64_t t0 = timeNowNs();
  VkBool32 supported = VK_FALSE;
  VkResult res;
  if (!window->hwnd || !window->instance) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: window native handles unavailable");
    goto fail;
  }
  {
    // The block limits the scope of ci, because C++ does not allow the earlier goto to jump past
    // an initialised variable into its scope.
    VkWin32SurfaceCreateInfoKHR ci = {VK_STRUCTURE_TYPE_WIN32_SURFACE_CREATE_INFO_KHR};
    ci.hinstance = window->instance;
    ci.hwnd = window->hwnd;
    if (vkCreateWin32SurfaceKHR(v->core->instance, &ci, nullptr, &s->surface) != VK_SUCCESS) {
      s->surface = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: win32 surface creation failed");
      goto fail;
    }
  }
  // Being able to draw does not imply being able to present, so the queue family is checked
  // against this particular surface.
  res = vkGetPhysicalDeviceSurfaceSupportKHR(v->core->physical, v->queueFamily, s->surface, &supported);
  if (res != VK_SUCCESS || !supported) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: queue family %u cannot present to this surface (%d)", v->queueFamily, (int)res);
    goto fail;
  }
  if (!vkSwapCreateSwapchain(b, s, window->width, window->height)) goto fail;
  // If the off-screen picture exists already, both frame slots are written now, and the second
  // write clears presentDirty.
  if (v->drawnView) {
    vkWritePresentSet(b, 0);
    vkWritePresentSet(b, 1);
  }
  KVT_LOG(LOG_INFO, kSrc, "vulkan: swapchain %.1f ms", (double)(timeNowNs() - t0) / 1e6);
  return 1;
fail:
  // vkSwapCreateSwapchain removes its own partial swapchain when it fails, which leaves only the
  // surface and the record here.
  if (s->surface) vkDestroySurfaceKHR(v->core->instance, s->surface, nullptr);
  free(s);
  v->swap = nullptr;
  return 0;
}

void vkSwapDestroy(GpuBackend *b) {
  if (!b || !b->vk) return;
  VkBackendState *v = b->vk;
  VkSwapState *s = v->swap;
  if (!s) return;
  if (v->device) {
    // The swapchain may still be used by frames in flight. It also has to go before its surface,
    // which is why destroyImages runs ahead of vkDestroySurfaceKHR.
    vkDeviceWaitIdle(v->device);
    destroyImages(v, s);
    if (v->present) vkDestroyPipeline(v->device, v->present, nullptr);
    v->present = VK_NULL_HANDLE;
  }
  if (s->surface && v->core) vkDestroySurfaceKHR(v->core->instance, s->surface, nullptr);
  free(s);
  v->swap = nullptr;
}

void vkSwapDetach(Renderer *r) {
  if (!r || !r->backend) return;
  if (r->backend->soft)
    r->backend->window = nullptr;
  else
    vkSwapDestroy(r->backend);
}

// Keeps the surface and replaces everything built on it. On failure there is no swapchain, so
// later frames are submitted without being shown until vkSwapFollowTarget builds one.
int vkSwapRebuild(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v || !v->swap || !v->swap->surface) return 0;
  vkDeviceWaitIdle(v->device);
  destroyImages(v, v->swap);
  return vkSwapCreateSwapchain(b, v->swap, v->offWidth, v->offHeight);
}

// Rebuilds on a size mismatch, and also when no swapchain exists although the picture has an area.
// A window restored from minimised to 800 by 600 takes the second path.
void vkSwapFollowTarget(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v->swap) return;
  if (v->swap->swapchain && ((int)v->swap->width != v->offWidth || (int)v->swap->height != v->offHeight))
    vkSwapRebuild(b);
  else if (!v->swap->swapchain && v->offWidth > 0 && v->offHeight > 0)
    vkSwapRebuild(b);
}

static double msSince(uint64_t t0) { return (double)(timeNowNs() - t0) / 1e6; }

// Ends the current frame: it closes the main pass, acquires an image, draws the off-screen picture
// into it, then submits and presents. When no image can be acquired, the recorded work is in most
// cases still submitted and only the present is left out.
static void presentVulkan(Renderer *r) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (!b->recording) return;
  // The lost flag sits in the shared core, so a loss noticed elsewhere also suspends this renderer
  // here.
  if (b->suspended || atomicLoad(&v->core->deviceLost)) {
    b->suspended = 1;
    return;
  }
  if (v->offReleased) vkOpenRendering(b);  // a frame that drew nothing is still cleared
  // Tested again because opening the pass can itself end the recording.
  if (!b->recording) return;
  vkCloseRendering(b);
  FrameSlot &fs = v->frames[v->frameIndex];
  VkCommandBuffer cmd = fs.cmd;
  VkSwapState *s = v->swap;
  int presenting = 0, rebuildAfter = 0;
  uint32_t index = 0;
  if (s && s->swapchain && s->width && s->height && v->present) {
    uint64_t t0 = timeNowNs();
    VkResult res = vkAcquireNextImageKHR(v->device, s->swapchain, UINT64_MAX, fs.semaphore, VK_NULL_HANDLE, &index);
    if (msSince(t0) > 5.0) KVT_LOG(LOG_TRACE, kSrc, "NAVLOG gpu acquire %.2f ms", msSince(t0));
    // An out-of-date swapchain yields no image and leaves the semaphore unsignalled, so the same
    // semaphore can be used for the second try. The rebuild can succeed without a swapchain when
    // the window has no area, hence the extra test.
    if (res == VK_ERROR_OUT_OF_DATE_KHR) {
      if (!vkSwapRebuild(b) || !s->swapchain) {
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: image acquire failed (%d)", (int)res);
      } else {
        res = vkAcquireNextImageKHR(v->device, s->swapchain, UINT64_MAX, fs.semaphore, VK_NULL_HANDLE, &index);
        if (res == VK_SUCCESS) presenting = 1;
      }
    }
    // A suboptimal image has been acquired and its semaphore will be signalled, so it must still
    // be presented; the rebuild waits until after that. This chain also handles the result of the
    // second try.
    if (res == VK_SUBOPTIMAL_KHR) {
      KVT_LOG(LOG_TRACE, kSrc, "NAVLOG gpu acquire suboptimal; recreating after present");
      presenting = 1;
      rebuildAfter = 1;
    } else if (res == VK_SUCCESS) {
      presenting = 1;
    } else if (res == VK_ERROR_DEVICE_LOST) {
      vkSuspendGpu(b, res, "image acquire");
    } else if (res != VK_ERROR_OUT_OF_DATE_KHR) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: image acquire failed (%d)", (int)res);
    }
  }
  if (presenting) {
    // The off-screen picture keeps its layout. The barrier only makes its colour writes visible to
    // the sampling below.
    vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // The old layout is the tracked one: undefined on first use, present-source afterwards. The
    // source stage equals the submit's wait stage, which keeps the layout change behind the
    // acquire semaphore.
    vkBarrier(cmd, s->images[index], s->layouts[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    ca.imageView = s->views[index];
    ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The other three components are zero from the initialiser, so this makes the clear opaque
    // black.
    ca.clearValue.color.float32[3] = 1.0f;
    VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {s->width, s->height}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = 1;
    ri.pColorAttachments = &ca;
    vkBeginRenderingFn(cmd, &ri);
    vkCheckpoint(b, "present-pass");
    VkViewport vp = {0, 0, (float)s->width, (float)s->height, 0.0f, 1.0f};
    VkRect2D sc = {{0, 0}, {s->width, s->height}};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->present);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->presentLayout, 0, 1, &v->presentSets[v->frameIndex],
                            0, nullptr);
    // No vertex buffer is bound, so the vertex shader has to derive its three positions from the
    // vertex index.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCheckpoint(b, "present-draw");
    vkEndRenderingFn(cmd);
    // Both capture buffers share one size, so the larger width and the larger height are taken: a
    // 1280x720 picture in a 1300x700 window needs 1300x720.
    uint32_t cw = (uint32_t)v->offWidth > s->width ? (uint32_t)v->offWidth : s->width;
    uint32_t ch = (uint32_t)v->offHeight > s->height ? (uint32_t)v->offHeight : s->height;
    // vkCaptureEnsure stands last in the test, so nothing is allocated unless a capture is wanted
    // and not yet recorded.
    if (v->captureRequested && !v->captureRecorded && vkCaptureEnsure(b, cw, ch)) {
      VkBufferImageCopy c = {};
      c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      c.imageExtent = {(uint32_t)v->offWidth, (uint32_t)v->offHeight, 1};
      // Waits for the drawing that wrote the picture and for the present pass that has just
      // sampled it. The matching barrier after the copy returns it to the general layout that the
      // rest of the code expects.
      vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT);
      vkCmdCopyImageToBuffer(cmd, v->drawnImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, v->captureBuf[0], 1, &c);
      vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
      v->captureW[0] = (uint32_t)v->offWidth;
      v->captureH[0] = (uint32_t)v->offHeight;
      // A width of 0 tells vkVerifyPoll that there is no screen picture; the next branch fills it
      // in when the surface allows the copy.
      v->captureW[1] = v->captureH[1] = 0;
      if (s->transferSource) {
        vkBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        c.imageExtent = {s->width, s->height, 1};
        vkCmdCopyImageToBuffer(cmd, s->images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, v->captureBuf[1], 1, &c);
        vkBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
        v->captureW[1] = s->width;
        v->captureH[1] = s->height;
      } else {
        vkBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
      }
      // Signals gpuSoftPoll, which waits for an idle device before it reads the buffers.
      v->captureRecorded = 1;
    } else {
      vkBarrier(cmd, s->images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    }
    // The next barrier on this image starts from the layout recorded here.
    s->layouts[index] = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  }
  vkCheckpoint(b, "frame-end");
  // Cleared before the command buffer is ended, so the early returns below do not leave a frame
  // marked as open.
  b->recording = 0;
  if (vkEndCommandBuffer(cmd) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: command buffer end failed");
    return;
  }
  VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  // Semaphores are attached only when an image was acquired. Without one nothing would signal
  // fs.semaphore, and the submit would wait forever.
  if (presenting) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &fs.semaphore;
    si.pWaitDstStageMask = &waitStage;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s->renderFinished[index];
  }
  // The fence is reset only now, just before the submit that signals it. A fence reset without a
  // submit would block whoever waits for it next.
  if (!vkResetFrameFence(b)) return;
  // Vulkan does not allow concurrent use of a queue, so each submit, queue wait and present here
  // takes the lock.
  vkLockQueue();
  VkResult res = vkQueueSubmit(v->queue, 1, &si, fs.fence);
  vkUnlockQueue();
  if (res != VK_SUCCESS) {
    vkSuspendGpu(b, res, "frame submit");
    return;
  }
  // Counted only after a successful submit, as is the submitted mark on the frame slot.
  b->submitCounter++;
  fs.submitted = 1;
  if (v->serializeFrame) {
    vkLockQueue();
    vkQueueWaitIdle(v->queue);
    vkUnlockQueue();
  }
  if (!presenting) return;
  VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  // The present waits for the semaphore signalled by the submit, so the image is not shown before
  // it is finished.
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &s->renderFinished[index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s->swapchain;
  pi.pImageIndices = &index;
  uint64_t t0 = timeNowNs();
  vkLockQueue();
  res = vkQueuePresentKHR(v->queue, &pi);
  vkUnlockQueue();
  // A suboptimal present still puts the picture on the window. After any other result the flag
  // stays set, and a rebuild sets it again for its new images.
  if (res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR) v->mustPresent = 0;
  if (res == VK_SUCCESS && !v->firstPresentLogged) {
    v->firstPresentLogged = 1;
    KVT_LOG(LOG_INFO, kSrc, "vulkan: frame presented %ux%u format %d mode %d image %u", s->width, s->height,
            (int)s->format, (int)s->presentMode, index);
  }
  if (msSince(t0) > 5.0) KVT_LOG(LOG_TRACE, kSrc, "NAVLOG gpu present %.2f ms", msSince(t0));
  // Rebuilding here is possible because the acquired image has been handed back by the present.
  if (rebuildAfter) {
    vkSwapRebuild(b);
  } else if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR || res == VK_ERROR_SURFACE_LOST_KHR) {
    vkSwapRebuild(b);
  } else if (res == VK_ERROR_DEVICE_LOST) {
    vkSuspendGpu(b, res, "present");
  } else if (res != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: queue present failed (%d)", (int)res);
  }
}

// Without a software rasteriser the frame goes to Vulkan. Otherwise the window's own pixel buffer
// is copied, provided the window and its drawing surface still exist.
void vkSwapPresent(Renderer *r) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  SoftRaster *s = b->soft;
  if (!s) {
    if (b->vk && b->vk->device) presentVulkan(r);
    return;
  }
  PlatformWindow *w = b->window;
  if (!w || w->destroyed || !w->hwnd || !w->memDc || !w->pixels) return;
  // A frame drawn into the own buffer is never shown.
  if (!atomicLoad(&s->drawn) || s->target != w->pixels) return;
  // The shown flag releases the waiting start thread and lets gpuSoftPoll act on its result.
  if (softBufferPresent(w)) atomicStore(&s->shown, 1);
}

void rendererPresent(Renderer *r) {
  // A dropped frame is not presented, so the window keeps its previous picture.
  if (!r || rendererFrameDropped(r)) return;
  vkSwapPresent(r);
}

// Negative means the test could not run, which the log keeps apart from a lost fill.
static const char *fillWord(int r) { return r < 0 ? "not run" : (r ? "kept" : "LOST"); }

// Returns 1 to keep the card and 0 to fall back. The captures must be complete, which gpuSoftPoll
// ensures by waiting for an idle device. The verdict rests on the screen picture alone; the drawn
// picture and the fill tests only serve to name the cause in the log.
int vkVerifyPoll(Renderer *r) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  PictureStats drawn = vkPictureStats(v->captureMap[0], v->captureW[0], v->captureH[0]);
  // A surface without transfer-source usage gives no screen picture: the drawn one stands for it.
  PictureStats screen = v->captureW[1] ? vkPictureStats(v->captureMap[1], v->captureW[1], v->captureH[1]) : drawn;
  KVT_LOG(LOG_INFO, kSrc,
          "renderer: card frame %dx%d, %s: drawn picture %s (mean %u max %u varying %u), on screen %s (mean %u max %u varying %u)",
          v->offWidth, v->offHeight, v->samples > 1 ? "4x smoothing merged" : "no smoothing",
          drawn.present ? "present" : "EMPTY", drawn.mean, drawn.max, drawn.varying, screen.present ? "present" : "EMPTY",
          screen.mean, screen.max, screen.varying);
  if (screen.present) {
    v->captureRequested = 0;
    // The parked rasteriser is freed for good, which also stops vkMirrorToParked from copying
    // uploads.
    softRasterDestroy(b->parkedSoft);
    b->parkedSoft = nullptr;
    vkCaptureRelease(b);
    KVT_LOG(LOG_INFO, kSrc, "renderer: verdict: the graphics card draws the window");
    return 1;
  }
  // The two colours differ by at least 51 in every channel, far beyond the tolerance of 2. A pixel
  // left over from the general-layout test therefore cannot pass as the attachment-layout result.
  const uint8_t c1[3] = {51, 102, 153}, c2[3] = {153, 51, 102};
  int plainGeneral = vkCardFillTest(b, 0, 0, c1), plainAttach = vkCardFillTest(b, 1, 0, c2);
  // Without multisampling there is no merge to test, so both merge results stay at -1.
  int ms = v->samples >= 2;
  int mergeGeneral = ms ? vkCardFillTest(b, 0, 1, c1) : -1, mergeAttach = ms ? vkCardFillTest(b, 1, 1, c2) : -1;
  KVT_LOG(LOG_INFO, kSrc,
          "renderer: card fill test: plain image general layout %s, plain image attachment layout %s, smoothing merge general layout %s, smoothing merge attachment layout %s",
          fillWord(plainGeneral), fillWord(plainAttach), fillWord(mergeGeneral), fillWord(mergeAttach));
  const char *reason;
  // The causes are tried from the end of the path backwards: the copy to the window, then drawing
  // or merging, then the image layout, then any write at all. Only a result of 0 counts as a loss.
  // An empty picture with the plain fill kept and the general merge lost names the smoothing
  // merge.
  if (drawn.present)
    reason = "the picture is lost in the copy to the window";
  else if (plainGeneral != 0)
    reason = (mergeGeneral != 0 || !ms) ? "the drawing commands write nothing, although plain and merged fills are kept"
                                        : "the 4x smoothing merge loses the picture";
  else if (plainAttach != 0)
    reason = "the driver loses what is written into an image in the general layout; the attachment layout keeps it";
  else
    reason = "the driver keeps nothing written into an image, even a plain fill";
  KVT_LOG(LOG_INFO, kSrc, "renderer: verdict: %s; the window is drawn by the processor instead", reason);
  return 0;
}
