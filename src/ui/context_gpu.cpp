// Fills the context's GPU seam with the Vulkan backend and its deferred start.
#include "ui/context_gpu.h"

#include "gpu/renderer.h"
#include "ui/context.h"
#include "vk/vk_gpu.h"

static int gpu_core_exists(void) { return vkCoreCurrent() != nullptr; }
static void gpu_soft_start(Renderer *r) { gpuSoftStart(r); }
static int gpu_verifying(const Renderer *r) { return gpuVerifyPending(r); }

void contextGpuApiInstall(void) {
  contextGpuApi.vulkanCoreExists = gpu_core_exists;
  contextGpuApi.cardRejected = gpuCardRejected;
  contextGpuApi.vulkanInit = rendererAttachVulkan;
  contextGpuApi.softStart = gpu_soft_start;
  contextGpuApi.softPoll = gpuSoftPoll;
  contextGpuApi.verifying = gpu_verifying;
}
