// Vulkan device bring-up and teardown, pipeline objects and the pipeline cache, device loss.
#include "vk/vk_gpu.h"

#include <direct.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_shaders.h"
#include "vk/vk_swapchain.h"

static const char *kSrc = "src/vk/vk_gpu";

#define KVT_VK_DEFINE(n) PFN_##n n = nullptr;
KVT_VK_FUNCS(KVT_VK_DEFINE)
#undef KVT_VK_DEFINE
PFN_vkCmdBeginRendering vkBeginRenderingFn = nullptr;
PFN_vkCmdEndRendering vkEndRenderingFn = nullptr;

static PFN_vkGetInstanceProcAddr g_getInstanceProc = nullptr;
static PFN_vkEnumerateInstanceVersion g_enumInstanceVersion = nullptr;
static PFN_vkEnumerateInstanceExtensionProperties g_enumInstanceExtensions = nullptr;
static PFN_vkCreateInstance g_createInstance = nullptr;

static pthread_mutex_t g_initLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_coreLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t g_loaderLock = PTHREAD_MUTEX_INITIALIZER;
static VkCore *g_core = nullptr;

void vkLockQueue(void) { pthread_mutex_lock(&g_queueLock); }
void vkUnlockQueue(void) { pthread_mutex_unlock(&g_queueLock); }

VkCore *vkCoreCurrent(void) {
  pthread_mutex_lock(&g_coreLock);
  VkCore *c = g_core;
  pthread_mutex_unlock(&g_coreLock);
  return c;
}

int vkCoreRefCount(void) {
  pthread_mutex_lock(&g_coreLock);
  int n = g_core ? g_core->refCount : 0;
  pthread_mutex_unlock(&g_coreLock);
  return n;
}

int vkLoaderReady(void) {
  pthread_mutex_lock(&g_loaderLock);
  static int tried = 0, ok = 0;
  if (!tried) {
    tried = 1;
    HMODULE m = LoadLibraryA("vulkan-1.dll");
    if (m) g_getInstanceProc = (PFN_vkGetInstanceProcAddr)(void *)GetProcAddress(m, "vkGetInstanceProcAddr");
    if (g_getInstanceProc) {
      g_enumInstanceVersion =
          (PFN_vkEnumerateInstanceVersion)g_getInstanceProc(nullptr, "vkEnumerateInstanceVersion");
      g_enumInstanceExtensions = (PFN_vkEnumerateInstanceExtensionProperties)g_getInstanceProc(
          nullptr, "vkEnumerateInstanceExtensionProperties");
      g_createInstance = (PFN_vkCreateInstance)g_getInstanceProc(nullptr, "vkCreateInstance");
      ok = g_enumInstanceExtensions && g_createInstance;
    }
  }
  pthread_mutex_unlock(&g_loaderLock);
  return ok;
}

static void loadInstanceFunctions(VkInstance instance) {
#define KVT_VK_LOAD(n) n = (PFN_##n)g_getInstanceProc(instance, #n);
  KVT_VK_FUNCS(KVT_VK_LOAD)
#undef KVT_VK_LOAD
}

// ---- Pure decisions -----------------------------------------------------------------------

int vkPickDevice(const VkDeviceCandidate *list, int count) {
  int best = -1, bestScore = -1;
  for (int i = 0; i < count; i++) {
    if (list[i].apiVersion < VK_API_VERSION_1_1 || !list[i].hasGraphicsQueue) continue;
    int score = list[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 1000 : 0;
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

uint32_t vkEffectiveApi(uint32_t instanceApi, uint32_t deviceApi) {
  return instanceApi < deviceApi ? instanceApi : deviceApi;
}

int vkDynamicRenderingPlan(uint32_t effectiveApi, int hasExtension) {
  if (effectiveApi >= VK_API_VERSION_1_3) return 0;
  return hasExtension ? 1 : -1;
}

int vkPickSamples(VkSampleCountFlags counts, int standardLocations, const char *nelMsaa) {
  int samples = ((counts & VK_SAMPLE_COUNT_4_BIT) && standardLocations) ? 4 : 1;
  if (nelMsaa && atoi(nelMsaa) == 0) samples = 1;
  return samples;
}

int vkPoolSizeFrom(const char *text) {
  if (!text) return 0;
  long v = strtol(text, nullptr, 10);
  if (v < 0) return 0;
  if (v > VK_TEX_POOL_MAX) return VK_TEX_POOL_MAX;
  return (int)v;
}

int vkCacheSizeUsable(long long size) { return size > 0 && size <= (long long)VK_CACHE_MAX_BYTES; }

int vkCacheHeaderMatches(const void *blob, size_t size, const VkPhysicalDeviceProperties *props) {
  if (!blob || !props || size < 32) return 0;
  const uint8_t *p = (const uint8_t *)blob;
  uint32_t length, version, vendor, device;
  memcpy(&length, p, 4);
  memcpy(&version, p + 4, 4);
  memcpy(&vendor, p + 8, 4);
  memcpy(&device, p + 12, 4);
  if (length < 32 || length > size || version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return 0;
  if (vendor != props->vendorID || device != props->deviceID) return 0;
  return memcmp(p + 16, props->pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

int vkCachePath(char *out, int size) {
  char dir[512];
  int n = platformAppDataDir(dir, sizeof dir);
  if (n <= 0 || n >= (int)sizeof dir) return 0;
  int m = snprintf(out, (size_t)size, "%s/vk_pipeline_cache.bin", dir);
  return m > 0 && m < size && m <= 511;
}

// ---- Core ---------------------------------------------------------------------------------

static int hasExtension(const VkExtensionProperties *list, uint32_t n, const char *name) {
  for (uint32_t i = 0; i < n; i++)
    if (strcmp(list[i].extensionName, name) == 0) return 1;
  return 0;
}

// Creates the process's core; under the core lock. Null on failure (logged).
static VkCore *vkCreateCoreBody(void) {
  if (!vkLoaderReady()) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: vkCreateInstance failed");
    return nullptr;
  }
  VkCore *c = (VkCore *)calloc(1, sizeof(VkCore));
  if (!c) return nullptr;
  VkExtensionProperties *ext = nullptr;
  uint32_t n = 0;
  const char *need[2] = {"VK_KHR_surface", "VK_KHR_win32_surface"};
  VkInstance inst = VK_NULL_HANDLE;
  g_enumInstanceExtensions(nullptr, &n, nullptr);
  ext = (VkExtensionProperties *)calloc(n ? n : 1, sizeof(VkExtensionProperties));
  if (ext) g_enumInstanceExtensions(nullptr, &n, ext);
  for (int i = 0; i < 2; i++)
    if (!ext || !hasExtension(ext, n, need[i])) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: required instance extension %s missing", need[i]);
      free(ext);
      free(c);
      return nullptr;
    }
  free(ext);
  uint32_t reported = VK_API_VERSION_1_0;
  if (g_enumInstanceVersion) g_enumInstanceVersion(&reported);
  uint32_t api = reported >= VK_API_VERSION_1_3 ? VK_API_VERSION_1_3 : VK_API_VERSION_1_2;
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Nelvo Framework";
  app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  app.pEngineName = "Nelvo";
  app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  app.apiVersion = api;
  VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = 2;
  ici.ppEnabledExtensionNames = need;
  if (g_createInstance(&ici, nullptr, &inst) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: vkCreateInstance failed");
    free(c);
    return nullptr;
  }
  loadInstanceFunctions(inst);
  c->instance = inst;
  c->instanceVersion = api;
  VkPhysicalDevice devs[16];
  uint32_t dn = 16;
  VkDeviceCandidate cand[16];
  uint32_t families[16];
  VkPhysicalDeviceProperties props;
  int pick = -1;
  uint32_t extCount = 0;
  int useExt = 0, cps = 0, fault = 0;
  VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceDynamicRenderingFeatures fdr = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  const char *enabled[4];
  uint32_t enabledCount = 0;
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  VkDeviceCreateInfo dci = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  uint32_t effective;
  int plan, dynamicOk;
  const VkPhysicalDeviceLimits *lim;
  VkResult res = vkEnumeratePhysicalDevices(inst, &dn, devs);
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || dn == 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no physical devices");
    goto fail;
  }
  for (uint32_t i = 0; i < dn; i++) {
    vkGetPhysicalDeviceProperties(devs[i], &props);
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &qn, nullptr);
    VkQueueFamilyProperties qf[32];
    if (qn > 32) qn = 32;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &qn, qf);
    cand[i].apiVersion = props.apiVersion;
    cand[i].type = props.deviceType;
    cand[i].hasGraphicsQueue = 0;
    for (uint32_t q = 0; q < qn; q++)
      if (qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        cand[i].hasGraphicsQueue = 1;
        families[i] = q;
        break;
      }
  }
  pick = vkPickDevice(cand, (int)dn);
  if (pick < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no device with a graphics queue and Vulkan 1.1");
    goto fail;
  }
  c->physical = devs[pick];
  c->queueFamily = families[pick];
  vkGetPhysicalDeviceProperties(c->physical, &c->properties);
  vkEnumerateDeviceExtensionProperties(c->physical, nullptr, &extCount, nullptr);
  ext = (VkExtensionProperties *)calloc(extCount ? extCount : 1, sizeof(VkExtensionProperties));
  if (ext && extCount) vkEnumerateDeviceExtensionProperties(c->physical, nullptr, &extCount, ext);
  if (!ext || !extCount || !hasExtension(ext, extCount, "VK_KHR_swapchain")) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: VK_KHR_swapchain missing");
    goto fail;
  }
  effective = vkEffectiveApi(api, c->properties.apiVersion);
  c->apiVersion = effective;
  plan = vkDynamicRenderingPlan(effective, hasExtension(ext, extCount, "VK_KHR_dynamic_rendering"));
  cps = hasExtension(ext, extCount, "VK_NV_device_diagnostic_checkpoints");
  fault = hasExtension(ext, extCount, "VK_EXT_device_fault");
  free(ext);
  ext = nullptr;
  if (plan < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: dynamic rendering unavailable (needs VK_KHR_dynamic_rendering or Vulkan 1.3)");
    goto fail;
  }
  useExt = plan == 1;
  f2.pNext = useExt ? (void *)&fdr : (void *)&f13;
  vkGetPhysicalDeviceFeatures2(c->physical, &f2);
  dynamicOk = useExt ? fdr.dynamicRendering : f13.dynamicRendering;
  if (!dynamicOk) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: device reports no dynamic rendering support");
    goto fail;
  }
  lim = &c->properties.limits;
  KVT_LOG(LOG_INFO, kSrc, "vulkan: limits per stage samplers %u sampled images %u resources %u, per set samplers %u sampled images %u",
          lim->maxPerStageDescriptorSamplers, lim->maxPerStageDescriptorSampledImages, lim->maxPerStageResources,
          lim->maxDescriptorSetSamplers, lim->maxDescriptorSetSampledImages);
  c->textureTable = f2.features.shaderSampledImageArrayDynamicIndexing && lim->maxPerStageDescriptorSamplers >= 2048 &&
                    lim->maxPerStageDescriptorSampledImages >= 2048 && lim->maxDescriptorSetSamplers >= 2048 &&
                    lim->maxDescriptorSetSampledImages >= 2048 && lim->maxPerStageResources >= 2049;
  if (!c->textureTable)
    KVT_LOG(LOG_WARN, kSrc, "vulkan: no %d entry texture table on this device, materials disabled", 2048);
  enabled[enabledCount++] = "VK_KHR_swapchain";
  if (useExt) enabled[enabledCount++] = "VK_KHR_dynamic_rendering";
  if (cps) enabled[enabledCount++] = "VK_NV_device_diagnostic_checkpoints";
  if (fault) enabled[enabledCount++] = "VK_EXT_device_fault";
  KVT_LOG(LOG_INFO, kSrc, "vulkan: dump extensions checkpoints %d device-fault %d", cps, fault);
  qci.queueFamilyIndex = c->queueFamily;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  dci.pNext = &f2;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = enabledCount;
  dci.ppEnabledExtensionNames = enabled;
  if (vkCreateDevice(c->physical, &dci, nullptr, &c->device) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: vkCreateDevice failed");
    goto fail;
  }
  vkGetDeviceQueue(c->device, c->queueFamily, 0, &c->queue);
  if (useExt) {
    vkBeginRenderingFn = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRenderingKHR");
    vkEndRenderingFn = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRenderingKHR");
  } else {
    vkBeginRenderingFn = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRendering");
    vkEndRenderingFn = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRendering");
  }
  if (!vkBeginRenderingFn || !vkEndRenderingFn) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: device reports no dynamic rendering support");
    vkDestroyDevice(c->device, nullptr);
    goto fail;
  }
  c->dynamicRenderingExt = useExt;
  c->checkpoints = cps;
  c->deviceFault = fault;
  c->refCount = 1;
  KVT_LOG(LOG_INFO, kSrc, "vulkan: %s (%u.%u.%u), queue family %u", c->properties.deviceName,
          c->properties.apiVersion >> 22, (c->properties.apiVersion >> 12) & 0x3ff, c->properties.apiVersion & 0xfff,
          c->queueFamily);
  return c;
fail:
  free(ext);
  vkDestroyInstance(inst, nullptr);
  free(c);
  return nullptr;
}

static void coreRelease(VkCore *c) {
  pthread_mutex_lock(&g_coreLock);
  if (c && c == g_core) {
    if (c->refCount <= 1) {
      vkDestroyDevice(c->device, nullptr);
      vkDestroyInstance(c->instance, nullptr);
      free(c);
      g_core = nullptr;
    } else {
      c->refCount--;
    }
  }
  pthread_mutex_unlock(&g_coreLock);
}

// ---- Diagnostics --------------------------------------------------------------------------

static void vkReadDiagnostics(VkBackendState *v) {
  const char *hang = getenv("NEL_HANG_STOP");
  v->hangStopMs = hang ? (uint32_t)atoi(hang) : 0;
  const char *ser = getenv("NEL_SERIALIZE");
  v->serializeFrame = ser && strstr(ser, "frame");
  v->serializeCreate = ser && strstr(ser, "create");
  v->serializeDestroy = ser && strstr(ser, "destroy");
  if (ser)
    KVT_LOG(LOG_INFO, kSrc, "vulkan: serialize frame %d create %d destroy %d", v->serializeFrame, v->serializeCreate,
            v->serializeDestroy);
  v->skipCopy = getenv("NEL_SKIP_COPY") != nullptr;
  v->skipSample = getenv("NEL_SKIP_SAMPLE") != nullptr;
  v->cmdAudit = getenv("NEL_CMD_AUDIT") != nullptr;
  v->descAudit = getenv("NEL_DESC_AUDIT") != nullptr;
  v->texPool = vkPoolSizeFrom(getenv("NEL_TEX_POOL"));
  if (v->descAudit || v->cmdAudit || v->skipCopy || v->skipSample || v->hangStopMs || v->texPool > 0)
    KVT_LOG(LOG_INFO, kSrc, "vulkan: diagnostics hang-stop %u skip-copy %d skip-sample %d cmd-audit %d desc-audit %d pool %d",
            v->hangStopMs, v->skipCopy, v->skipSample, v->cmdAudit, v->descAudit, v->texPool);
}

// ---- Pipeline cache -----------------------------------------------------------------------

static void vkLoadCache(VkBackendState *v) {
  char path[600];
  void *blob = nullptr;
  size_t size = 0;
  if (vkCachePath(path, sizeof path)) {
    FILE *f = fopen(path, "rb");
    if (f) {
      long long len = -1;
      if (fseek(f, 0, SEEK_END) == 0) len = _ftelli64(f);
      if (vkCacheSizeUsable(len) && fseek(f, 0, SEEK_SET) == 0) {
        blob = malloc((size_t)len);
        if (blob && fread(blob, 1, (size_t)len, f) == (size_t)len) {
          size = (size_t)len;
        } else {
          free(blob);
          blob = nullptr;
        }
      }
      fclose(f);
    }
  }
  if (blob) {
    // A blob made for another device or driver is not handed to this one.
    VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    ci.initialDataSize = size;
    ci.pInitialData = blob;
    if (!vkCacheHeaderMatches(blob, size, &v->core->properties) ||
        vkCreatePipelineCache(v->device, &ci, nullptr, &v->cache) != VK_SUCCESS) {
      v->cache = VK_NULL_HANDLE;
      KVT_LOG(LOG_WARN, kSrc, "vulkan: pipeline cache load failed, starting cold");
    }
    free(blob);
  }
  if (!v->cache) {
    VkPipelineCacheCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    if (vkCreatePipelineCache(v->device, &ci, nullptr, &v->cache) != VK_SUCCESS) {
      v->cache = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: pipeline cache creation failed");
    }
  }
}

// Makes every missing folder of a path's parent.
static void makeParentDirs(const char *path) {
  char tmp[600];
  snprintf(tmp, sizeof tmp, "%s", path);
  for (char *p = tmp + 1; *p; p++) {
    if (*p != '/' && *p != '\\') continue;
    if (p[-1] == ':') continue;
    char keep = *p;
    *p = 0;
    _mkdir(tmp);
    *p = keep;
  }
}

void vkSaveCache(GpuBackend *b) {
  if (!b || !b->vk || !b->vk->cache) return;
  VkBackendState *v = b->vk;
  size_t size = 0;
  if (vkGetPipelineCacheData(v->device, v->cache, &size, nullptr) != VK_SUCCESS || size == 0) return;
  void *data = malloc(size);
  if (!data) return;
  if (vkGetPipelineCacheData(v->device, v->cache, &size, data) != VK_SUCCESS || size == 0) {
    free(data);
    return;
  }
  char path[600], tmp[620];
  if (!vkCachePath(path, sizeof path)) {
    free(data);
    return;
  }
  // Written beside the file and moved over it, so that a crash never leaves half a blob.
  makeParentDirs(path);
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    free(data);
    return;
  }
  int ok = fwrite(data, 1, size, f) == size;
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  free(data);
  if (!ok || !MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    remove(tmp);
    return;
  }
  KVT_LOG(LOG_INFO, kSrc, "vulkan: pipeline cache saved (%llu bytes)", (unsigned long long)size);
}

// ---- Pipelines ----------------------------------------------------------------------------

struct BlendRow {
  VkBlendFactor srcColor, dstColor, srcAlpha, dstAlpha;
  VkBlendOp op;
  int outMode;
};

static const BlendRow kBlendTable[VK_BLEND_MODES] = {
    {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA,
     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0},
    {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_ADD, 0},
    {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE,
     VK_BLEND_OP_ADD, 1},
    {VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE,
     VK_BLEND_OP_ADD, 1},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MIN, 2},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_MAX, 1},
    {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT,
     1},
};

int vkBlendOutMode(int blend) { return blend >= 0 && blend < VK_BLEND_MODES ? kBlendTable[blend].outMode : 0; }

static VkShaderModule vkShaderModule(GpuBackend *b, const uint32_t *code, uint32_t words) {
  VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  ci.codeSize = (size_t)words * 4;
  ci.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (!code || !words || vkCreateShaderModule(b->vk->device, &ci, nullptr, &m) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: shader module creation failed");
    return VK_NULL_HANDLE;
  }
  return m;
}

int vkBuildPipeline(GpuBackend *b, const PipelineDesc *d, VkPipeline *out) {
  VkBackendState *v = b->vk;
  VkShaderModule vs = vkShaderModule(b, d->vertexCode, d->vertexWords);
  VkShaderModule fs = vs ? vkShaderModule(b, d->fragmentCode, d->fragmentWords) : VK_NULL_HANDLE;
  if (!vs || !fs) {
    if (vs) vkDestroyShaderModule(v->device, vs, nullptr);
    return 0;
  }
  VkVertexInputBindingDescription bind = {0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[6];
  uint32_t attrCount = 0;
  if (d->vertexLayout == 0) {
    bind.stride = 72;
    const uint32_t off[6] = {0, 8, 24, 40, 56, 60};
    const VkFormat fmt[6] = {VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
                             VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SFLOAT,          VK_FORMAT_R32_SFLOAT};
    for (uint32_t i = 0; i < 6; i++) attrs[attrCount++] = {i, 0, fmt[i], off[i]};
  } else if (d->vertexLayout == 1) {
    bind.stride = 32;
    attrs[attrCount++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[attrCount++] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
    attrs[attrCount++] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
  } else if (d->vertexLayout == 3) {
    bind.stride = 36;
    for (uint32_t i = 0; i < 3; i++) attrs[attrCount++] = {i, 0, VK_FORMAT_R32G32B32_SFLOAT, 12 * i};
  }
  VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  if (attrCount) {
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &bind;
    vi.vertexAttributeDescriptionCount = attrCount;
    vi.pVertexAttributeDescriptions = attrs;
  }
  VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = d->cullMode;
  rs.frontFace = d->frontFace;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = d->samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  const BlendRow &row = kBlendTable[d->blend >= 0 && d->blend < VK_BLEND_MODES ? d->blend : 0];
  VkPipelineColorBlendAttachmentState att = {};
  att.blendEnable = d->blend >= 0 ? VK_TRUE : VK_FALSE;
  att.srcColorBlendFactor = row.srcColor;
  att.dstColorBlendFactor = row.dstColor;
  att.colorBlendOp = row.op;
  att.srcAlphaBlendFactor = row.srcAlpha;
  att.dstAlphaBlendFactor = row.dstAlpha;
  att.alphaBlendOp = VK_BLEND_OP_ADD;
  att.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &att;
  VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  ds.depthTestEnable = VK_TRUE;
  ds.depthWriteEnable = VK_TRUE;
  ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
  ds.minDepthBounds = 0.0f;
  ds.maxDepthBounds = 1.0f;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dy = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;
  VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = 1;
  ri.pColorAttachmentFormats = &d->colorFormat;
  ri.depthAttachmentFormat = d->depthFormat;
  int32_t outMode = row.outMode;
  VkSpecializationMapEntry entry = {0, 0, 4};
  VkSpecializationInfo spec = {1, &entry, 4, &outMode};
  VkPipelineShaderStageCreateInfo st[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                           {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  st[0].module = vs;
  st[0].pName = "main";
  st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  st[1].module = fs;
  st[1].pName = "main";
  if (d->blend >= 2) st[1].pSpecializationInfo = &spec;
  VkGraphicsPipelineCreateInfo ci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &ri;
  ci.stageCount = 2;
  ci.pStages = st;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = d->depthFormat ? &ds : nullptr;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = d->layout;
  VkPipeline p = VK_NULL_HANDLE;
  VkResult res = vkCreateGraphicsPipelines(v->device, v->cache, 1, &ci, nullptr, &p);
  vkDestroyShaderModule(v->device, vs, nullptr);
  vkDestroyShaderModule(v->device, fs, nullptr);
  if (res != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: graphics pipeline creation failed (%d)", (int)res);
    return 0;
  }
  *out = p;
  return 1;
}

// ---- Pipeline objects ---------------------------------------------------------------------

static int setLayout(VkBackendState *v, const VkDescriptorSetLayoutBinding *bindings, uint32_t n,
                     VkDescriptorSetLayout *out, const char *error) {
  VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  ci.bindingCount = n;
  ci.pBindings = bindings;
  if (vkCreateDescriptorSetLayout(v->device, &ci, nullptr, out) == VK_SUCCESS) return 1;
  *out = VK_NULL_HANDLE;
  KVT_LOG(LOG_ERROR, kSrc, "%s", error);
  return 0;
}

static int pipeLayout(VkBackendState *v, const VkDescriptorSetLayout *sets, uint32_t n, VkShaderStageFlags pushStages,
                      uint32_t pushBytes, VkPipelineLayout *out, const char *error) {
  VkPushConstantRange range = {pushStages, 0, pushBytes};
  VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  ci.setLayoutCount = n;
  ci.pSetLayouts = sets;
  ci.pushConstantRangeCount = pushBytes ? 1 : 0;
  ci.pPushConstantRanges = pushBytes ? &range : nullptr;
  if (vkCreatePipelineLayout(v->device, &ci, nullptr, out) == VK_SUCCESS) return 1;
  *out = VK_NULL_HANDLE;
  KVT_LOG(LOG_ERROR, kSrc, "%s", error);
  return 0;
}

static int descPool(VkBackendState *v, uint32_t maxSets, uint32_t samplers, uint32_t uniforms, VkDescriptorPool *out,
                    const char *error) {
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniforms}};
  VkDescriptorPoolCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  ci.maxSets = maxSets;
  ci.poolSizeCount = uniforms ? 2 : 1;
  ci.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(v->device, &ci, nullptr, out) == VK_SUCCESS) return 1;
  *out = VK_NULL_HANDLE;
  KVT_LOG(LOG_ERROR, kSrc, "%s", error);
  return 0;
}

static int allocSets(VkBackendState *v, VkDescriptorPool pool, VkDescriptorSetLayout layout, uint32_t n,
                     VkDescriptorSet *out) {
  VkDescriptorSetLayout layouts[64];
  for (uint32_t i = 0; i < 64; i++) layouts[i] = layout;
  for (uint32_t done = 0; done < n;) {
    uint32_t k = n - done > 64 ? 64 : n - done;
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = pool;
    ai.descriptorSetCount = k;
    ai.pSetLayouts = layouts;
    if (vkAllocateDescriptorSets(v->device, &ai, out + done) != VK_SUCCESS) return 0;
    done += k;
  }
  return 1;
}

static int vkBuildPipelineObjects(VkBackendState *v) {
  VkDescriptorSetLayoutBinding frameB = {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  VkDescriptorSetLayoutBinding texB = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       nullptr};
  VkDescriptorSetLayoutBinding tableB[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2048, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
  int table = v->core->textureTable;
  if (!setLayout(v, &frameB, 1, &v->frameSetLayout, "vulkan: frame descriptor set layout failed")) return 0;
  if (!setLayout(v, &texB, 1, &v->textureSetLayout, "vulkan: texture descriptor set layout failed")) return 0;
  if (table && !setLayout(v, tableB, 2, &v->tableSetLayout, "vulkan: table descriptor set layout failed")) return 0;
  if (!setLayout(v, &texB, 1, &v->presentSetLayout, "vulkan: present descriptor set layout failed")) return 0;
  VkDescriptorSetLayout batch[2] = {v->frameSetLayout, v->textureSetLayout};
  if (!pipeLayout(v, batch, 2, VK_SHADER_STAGE_FRAGMENT_BIT, 72, &v->batchLayout, "vulkan: batch pipeline layout failed"))
    return 0;
  if (!pipeLayout(v, &v->presentSetLayout, 1, 0, 0, &v->presentLayout, "vulkan: present pipeline layout failed"))
    return 0;
  if (!pipeLayout(v, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, 128, &v->meshLayout, "vulkan: mesh pipeline layout failed"))
    return 0;
  if (!descPool(v, 4098, 4096, 2, &v->batchPool, "vulkan: batch descriptor pool failed")) return 0;
  for (int f = 0; f < VK_FRAME_SLOTS; f++)
    if (!allocSets(v, v->batchPool, v->frameSetLayout, 1, &v->frameSets[f]) ||
        !allocSets(v, v->batchPool, v->textureSetLayout, 2048, v->textureSets[f])) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: batch descriptor set allocation failed");
      return 0;
    }
  if (table) {
    if (!pipeLayout(v, &v->tableSetLayout, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 128,
                    &v->materialLayout, "vulkan: material pipeline layout failed"))
      return 0;
    if (!descPool(v, 2, 4096, 2, &v->tablePool, "vulkan: table descriptor pool failed")) return 0;
    for (int f = 0; f < VK_FRAME_SLOTS; f++)
      if (!allocSets(v, v->tablePool, v->tableSetLayout, 1, &v->tableSets[f])) {
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: table descriptor set allocation failed");
        return 0;
      }
  }
  if (!descPool(v, 2, 2, 0, &v->presentPool, "vulkan: present descriptor pool failed")) return 0;
  if (!allocSets(v, v->presentPool, v->presentSetLayout, 2, v->presentSets)) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: present descriptor set allocation failed");
    return 0;
  }
  static const char *errs[4] = {"vulkan: nearest sampler failed", "vulkan: linear sampler failed",
                                "vulkan: nearest repeat sampler failed", "vulkan: linear repeat sampler failed"};
  for (int i = 0; i < 4; i++) {
    VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    VkFilter f = (i & 1) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    VkSamplerAddressMode m = i >= 2 ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.magFilter = ci.minFilter = f;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = ci.addressModeV = ci.addressModeW = m;
    if (vkCreateSampler(v->device, &ci, nullptr, &v->samplers[i]) != VK_SUCCESS) {
      v->samplers[i] = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "%s", errs[i]);
      return 0;
    }
  }
  return 1;
}

PipelineDesc vkBatchDesc(GpuBackend *b, int textured, int blend) {
  VkBackendState *v = b->vk;
  PipelineDesc d = {};
  d.vertexCode = textured ? kSpv_textured_vert : kSpv_shape_vert;
  d.vertexWords = textured ? kSpvWords_textured_vert : kSpvWords_shape_vert;
  d.fragmentCode = textured ? kSpv_textured_frag : kSpv_shape_frag;
  d.fragmentWords = textured ? kSpvWords_textured_frag : kSpvWords_shape_frag;
  d.vertexLayout = textured ? 1 : 0;
  d.blend = blend;
  d.samples = v->samples;
  d.colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
  d.layout = v->batchLayout;
  return d;
}

// ---- Initialisation -----------------------------------------------------------------------

int vkCreateWhiteTexture(GpuBackend *b);
int vkCreateQuadIndexBuffer(GpuBackend *b);
void vkReleaseOffscreen(GpuBackend *b);

static double msSince(uint64_t t0) { return (double)(timeNowNs() - t0) / 1e6; }

static int frameObjects(VkBackendState *v, GpuBackend *b) {
  VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = v->queueFamily;
  if (vkCreateCommandPool(v->device, &pci, nullptr, &v->initPool) != VK_SUCCESS) {
    v->initPool = VK_NULL_HANDLE;
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: init command pool failed");
    return 0;
  }
  for (int f = 0; f < VK_FRAME_SLOTS; f++) {
    FrameSlot &s = v->frames[f];
    if (vkCreateCommandPool(v->device, &pci, nullptr, &s.pool) != VK_SUCCESS) {
      s.pool = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame command pool failed");
      return 0;
    }
    VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(v->device, &ai, &s.cmd) != VK_SUCCESS) {
      s.cmd = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame command buffer failed");
      return 0;
    }
    VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    if (vkCreateFence(v->device, &fci, nullptr, &s.fence) != VK_SUCCESS) {
      s.fence = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame fence failed");
      return 0;
    }
    VkSemaphoreCreateInfo sci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (vkCreateSemaphore(v->device, &sci, nullptr, &s.semaphore) != VK_SUCCESS) {
      s.semaphore = VK_NULL_HANDLE;
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame semaphore failed");
      return 0;
    }
    if (!vkAllocBuffer(b, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &s.uniform,
                       &s.uniformMemory, (void **)&s.uniformMapped)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame uniform buffer failed");
      return 0;
    }
    s.textured.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    s.shape.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    s.staging.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  }
  return 1;
}

static void writeUniformBindings(VkBackendState *v, int f) {
  VkDescriptorBufferInfo bi = {v->frames[f].uniform, 0, 64};
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  w[0].dstSet = v->frameSets[f];
  w[0].dstBinding = 1;
  w[0].descriptorCount = 1;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  w[0].pBufferInfo = &bi;
  uint32_t n = 1;
  if (v->tableSets[f]) {
    w[1] = w[0];
    w[1].dstSet = v->tableSets[f];
    n = 2;
  }
  vkUpdateDescriptorSets(v->device, n, w, 0, nullptr);
}

void vkWriteUniformBindings(GpuBackend *b, int f) { writeUniformBindings(b->vk, f); }

static uint64_t g_nextVkTextureId = 1ull << 40;
uint64_t vkNextTextureId(void) { return g_nextVkTextureId++; }

int gpuVulkanInitBody(Renderer *r) {
  if (!r || !r->backend) return 0;
  GpuBackend *b = r->backend;
  pthread_mutex_lock(&g_initLock);
  uint64_t t0 = timeNowNs();
  if (!b->vk) b->vk = (VkBackendState *)calloc(1, sizeof(VkBackendState));
  VkBackendState *v = b->vk;
  const char *fail = nullptr;
  pthread_mutex_lock(&g_coreLock);
  VkCore *c = g_core;
  if (c) {
    c->refCount++;
  } else {
    c = v ? vkCreateCoreBody() : nullptr;
    g_core = c;
  }
  pthread_mutex_unlock(&g_coreLock);
  if (!c) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: device core creation failed");
    free(b->vk);
    b->vk = nullptr;
    if (!b->soft) gpuShutdown(r);
    pthread_mutex_unlock(&g_initLock);
    return 0;
  }
  v->core = c;
  v->device = c->device;
  v->queue = c->queue;
  v->queueFamily = c->queueFamily;
  VkFormatProperties fp;
  VkPhysicalDeviceFeatures feats;
  if (c->deviceLost.load()) {
    KVT_LOG(LOG_WARN, kSrc, "vulkan: the device is lost; no renderer is started");
    goto failed;
  }
  if (c->checkpoints) {
    v->cmdSetCheckpoint = (PFN_vkCmdSetCheckpointNV)vkGetDeviceProcAddr(c->device, "vkCmdSetCheckpointNV");
    v->getCheckpointData =
        (PFN_vkGetQueueCheckpointDataNV)vkGetDeviceProcAddr(c->device, "vkGetQueueCheckpointDataNV");
  }
  if (c->deviceFault)
    v->getFaultInfo = (PFN_vkGetDeviceFaultInfoEXT)vkGetDeviceProcAddr(c->device, "vkGetDeviceFaultInfoEXT");
  vkReadDiagnostics(v);
  KVT_LOG(LOG_INFO, kSrc, "vulkan: core %.1f ms", msSince(t0));
  vkGetPhysicalDeviceFeatures(c->physical, &feats);
  {
    const char *msaa = getenv("NEL_MSAA");
    int automatic = vkPickSamples(c->properties.limits.framebufferColorSampleCounts,
                                  c->properties.limits.standardSampleLocations, nullptr);
    if (automatic == 1) KVT_LOG(LOG_WARN, kSrc, "vulkan: 4x multisampling unavailable, single sample rendering");
    v->samples = vkPickSamples(c->properties.limits.framebufferColorSampleCounts,
                               c->properties.limits.standardSampleLocations, msaa);
    if (automatic > 1 && v->samples == 1) KVT_LOG(LOG_INFO, kSrc, "vulkan: multisampling disabled by NEL_MSAA");
    if (v->samples >= 2)
      KVT_LOG(LOG_INFO, kSrc, "vulkan: multisampling %dx, the frame is resolved into the drawn image", v->samples);
    else
      KVT_LOG(LOG_INFO, kSrc, "vulkan: no multisampling, no resolve step");
  }
  vkGetPhysicalDeviceFormatProperties(c->physical, VK_FORMAT_D32_SFLOAT, &fp);
  if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
    v->depthFormat = VK_FORMAT_D32_SFLOAT;
  } else {
    vkGetPhysicalDeviceFormatProperties(c->physical, VK_FORMAT_D16_UNORM, &fp);
    if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
      v->depthFormat = VK_FORMAT_D16_UNORM;
    } else {
      v->depthFormat = VK_FORMAT_UNDEFINED;
      KVT_LOG(LOG_WARN, kSrc, "vulkan: no depth attachment format, mesh rendering disabled");
    }
  }
  if (!frameObjects(v, b)) goto failed;
  vkLoadCache(v);
  if (!v->cache) goto failed;
  if (!vkBuildPipelineObjects(v)) {
    fail = "vulkan: pipeline creation failed";
    goto failed;
  }
  {
    int ok = 1;
    for (int blend = 0; blend < 2 && ok; blend++) {
      PipelineDesc d = vkBatchDesc(b, 0, blend);
      ok = vkBuildPipeline(b, &d, &v->shape[blend]);
    }
    for (int blend = 0; blend < 2 && ok; blend++) {
      PipelineDesc d = vkBatchDesc(b, 1, blend);
      ok = vkBuildPipeline(b, &d, &v->textured[blend]);
    }
    if (ok) {
      PipelineDesc d = vkBatchDesc(b, 1, 0);
      d.vertexCode = kSpv_selection_vert;
      d.vertexWords = kSpvWords_selection_vert;
      d.fragmentCode = kSpv_selection_frag;
      d.fragmentWords = kSpvWords_selection_frag;
      ok = vkBuildPipeline(b, &d, &v->selection);
    }
    if (ok && v->depthFormat) {
      PipelineDesc d = {kSpv_mesh_vert, kSpvWords_mesh_vert, kSpv_mesh_frag, kSpvWords_mesh_frag, 3, -1, 1,
                        VK_FORMAT_R8G8B8A8_UNORM, v->depthFormat, VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE,
                        v->meshLayout};
      ok = vkBuildPipeline(b, &d, &v->mesh);
    }
    if (!ok) {
      fail = "vulkan: pipeline creation failed";
      goto failed;
    }
  }
  vkSaveCache(b);
  KVT_LOG(LOG_INFO, kSrc, "vulkan: pipelines %.1f ms", msSince(t0));
  if (!vkCreateWhiteTexture(b)) {
    fail = "vulkan: white fallback texture failed";
    goto failed;
  }
  if (!vkCreateQuadIndexBuffer(b)) {
    fail = "vulkan: index buffer creation failed";
    goto failed;
  }
  {
    Texture *t = (Texture *)calloc(1, sizeof(Texture));
    if (!t) {
      fail = "vulkan: white fallback texture failed";
      goto failed;
    }
    t->owner = r;
    t->width = t->height = 1;
    t->filter = TEX_LINEAR;
    t->slot = 0;
    t->initialised = 1;
    t->id = vkNextTextureId();
    t->image = (uint64_t)(uintptr_t)v->whiteImage;
    t->memory = (uint64_t)(uintptr_t)v->whiteMemory;
    t->view = (uint64_t)(uintptr_t)v->whiteView;
    v->whiteImage = VK_NULL_HANDLE;
    v->whiteMemory = VK_NULL_HANDLE;
    v->whiteView = VK_NULL_HANDLE;
    b->textures[0] = t;
    v->stamps[0] = v->frameNumber + 1;
  }
  // Off the UI thread the texture table is not ours to read: adoption writes these sets.
  if (!b->backgroundInit.load())
    for (int f = 0; f < VK_FRAME_SLOTS; f++)
      for (int s = 0; s < 2048; s++) gpuWriteSlotDescriptor(b, f, s);
  for (int f = 0; f < VK_FRAME_SLOTS; f++) writeUniformBindings(v, f);
  pthread_mutex_unlock(&g_initLock);
  return 1;
failed:
  if (fail) KVT_LOG(LOG_ERROR, kSrc, "%s", fail);
  if (!b->soft) {
    gpuShutdown(r);
  } else {
    gpuVulkanTeardown(b);
    free(b->vk);
    b->vk = nullptr;
  }
  pthread_mutex_unlock(&g_initLock);
  return 0;
}

// ---- Teardown -----------------------------------------------------------------------------

static void destroyBufferAndMemory(VkDevice d, VkBuffer *buf, VkDeviceMemory *mem, void *mapped) {
  if (mapped && *mem) vkUnmapMemory(d, *mem);
  if (*buf) vkDestroyBuffer(d, *buf, nullptr);
  if (*mem) vkFreeMemory(d, *mem, nullptr);
  *buf = VK_NULL_HANDLE;
  *mem = VK_NULL_HANDLE;
}

static void destroyImageAndMemory(VkDevice d, VkImage *img, VkDeviceMemory *mem, VkImageView *view) {
  if (view && *view) vkDestroyImageView(d, *view, nullptr);
  if (*img) vkDestroyImage(d, *img, nullptr);
  if (*mem) vkFreeMemory(d, *mem, nullptr);
  if (view) *view = VK_NULL_HANDLE;
  *img = VK_NULL_HANDLE;
  *mem = VK_NULL_HANDLE;
}

static void destroyTextureImages(VkDevice d, Texture *t) {
  VkImage img = (VkImage)(uintptr_t)t->image;
  VkDeviceMemory mem = (VkDeviceMemory)(uintptr_t)t->memory;
  VkImageView view = (VkImageView)(uintptr_t)t->view;
  if (t->imported) {
    img = VK_NULL_HANDLE;
    mem = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
  }
  destroyImageAndMemory(d, &img, &mem, &view);
  t->image = t->memory = t->view = 0;
}

void gpuVulkanTeardown(GpuBackend *b) {
  if (!b || !b->vk) return;
  VkBackendState *v = b->vk;
  vkSwapDestroy(b);
  VkDevice d = v->device;
  if (d) {
    vkDeviceWaitIdle(d);
    for (int i = 0; i < v->pendingCount; i++) free(v->pending[i].pixels);
    v->pendingCount = 0;
    for (int i = 0; i < v->retiredCount; i++) {
      RetireEntry &e = v->retired[i];
      if (e.kind == 1)
        destroyBufferAndMemory(d, &e.buffer, &e.memory, e.mapped);
      else
        destroyImageAndMemory(d, &e.image, &e.memory, &e.view);
    }
    free(v->retired);
    v->retired = nullptr;
    v->retiredCount = v->retiredCapacity = 0;
    for (int i = 0; i < v->poolCount; i++)
      destroyImageAndMemory(d, &v->pool[i].image, &v->pool[i].memory, &v->pool[i].view);
    v->poolCount = 0;
    // Slot 0 is the backend's own; textures still alive lose their images with the device.
    for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) {
      Texture *t = b->textures[s];
      if (!t) continue;
      destroyTextureImages(d, t);
      if (s == 0) {
        free(t);
        b->textures[0] = nullptr;
      }
    }
    destroyImageAndMemory(d, &v->whiteImage, &v->whiteMemory, &v->whiteView);
    vkReleaseOffscreen(b);
    if (v->cache) vkDestroyPipelineCache(d, v->cache, nullptr);
    v->cache = VK_NULL_HANDLE;
    vkDeviceWaitIdle(d);
    for (int i = 0; i < VK_BLEND_MODES; i++) {
      if (v->shape[i]) vkDestroyPipeline(d, v->shape[i], nullptr);
      if (v->textured[i]) vkDestroyPipeline(d, v->textured[i], nullptr);
      v->shape[i] = v->textured[i] = VK_NULL_HANDLE;
    }
    VkPipeline *pipes[3] = {&v->selection, &v->mesh, &v->present};
    for (VkPipeline *p : pipes) {
      if (*p) vkDestroyPipeline(d, *p, nullptr);
      *p = VK_NULL_HANDLE;
    }
    VkPipelineLayout *pl[4] = {&v->batchLayout, &v->presentLayout, &v->meshLayout, &v->materialLayout};
    for (VkPipelineLayout *p : pl) {
      if (*p) vkDestroyPipelineLayout(d, *p, nullptr);
      *p = VK_NULL_HANDLE;
    }
    VkDescriptorSetLayout *sl[4] = {&v->frameSetLayout, &v->textureSetLayout, &v->tableSetLayout,
                                    &v->presentSetLayout};
    for (VkDescriptorSetLayout *p : sl) {
      if (*p) vkDestroyDescriptorSetLayout(d, *p, nullptr);
      *p = VK_NULL_HANDLE;
    }
    VkDescriptorPool *dp[3] = {&v->batchPool, &v->tablePool, &v->presentPool};
    for (VkDescriptorPool *p : dp) {
      if (*p) vkDestroyDescriptorPool(d, *p, nullptr);
      *p = VK_NULL_HANDLE;
    }
    for (int i = 0; i < 4; i++) {
      if (v->samplers[i]) vkDestroySampler(d, v->samplers[i], nullptr);
      v->samplers[i] = VK_NULL_HANDLE;
    }
    destroyBufferAndMemory(d, &v->quadIndex, &v->quadIndexMemory, nullptr);
    destroyBufferAndMemory(d, &v->readback, &v->readbackMemory, v->readbackMapped);
    v->readbackMapped = nullptr;
    v->readbackCapacity = 0;
    for (int f = 0; f < VK_FRAME_SLOTS; f++) {
      FrameSlot &s = v->frames[f];
      destroyBufferAndMemory(d, &s.uniform, &s.uniformMemory, s.uniformMapped);
      FrameArena *arenas[3] = {&s.textured, &s.shape, &s.staging};
      for (FrameArena *a : arenas) {
        destroyBufferAndMemory(d, &a->buffer, &a->memory, a->mapped);
        a->mapped = nullptr;
        a->capacity = a->used = 0;
      }
      if (s.semaphore) vkDestroySemaphore(d, s.semaphore, nullptr);
      if (s.fence) vkDestroyFence(d, s.fence, nullptr);
      if (s.pool) vkDestroyCommandPool(d, s.pool, nullptr);
      s.semaphore = VK_NULL_HANDLE;
      s.fence = VK_NULL_HANDLE;
      s.pool = VK_NULL_HANDLE;
      s.cmd = VK_NULL_HANDLE;
    }
    if (v->initPool) vkDestroyCommandPool(d, v->initPool, nullptr);
    v->initPool = VK_NULL_HANDLE;
  }
  if (v->core) coreRelease(v->core);
  v->core = nullptr;
  v->device = VK_NULL_HANDLE;
  v->queue = VK_NULL_HANDLE;
}

// ---- Device loss --------------------------------------------------------------------------

static void vkDumpFaults(VkBackendState *v) {
  if (v->getCheckpointData) {
    VkCheckpointDataNV cps[16];
    for (int i = 0; i < 16; i++) cps[i] = {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV};
    uint32_t n = 16;
    v->getCheckpointData(v->queue, &n, cps);
    for (uint32_t i = 0; i < n && i < 16; i++)
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: checkpoint %u stage %d marker %s", i, (int)cps[i].stage,
              cps[i].pCheckpointMarker ? (const char *)cps[i].pCheckpointMarker : "?");
  }
  if (v->getFaultInfo) {
    VkDeviceFaultCountsEXT counts = {VK_STRUCTURE_TYPE_DEVICE_FAULT_COUNTS_EXT};
    if (v->getFaultInfo(v->device, &counts, nullptr) != VK_SUCCESS) return;
    VkDeviceFaultInfoEXT info = {VK_STRUCTURE_TYPE_DEVICE_FAULT_INFO_EXT};
    if (counts.addressInfoCount)
      info.pAddressInfos = (VkDeviceFaultAddressInfoEXT *)calloc(counts.addressInfoCount, sizeof(VkDeviceFaultAddressInfoEXT));
    if (counts.vendorInfoCount)
      info.pVendorInfos = (VkDeviceFaultVendorInfoEXT *)calloc(counts.vendorInfoCount, sizeof(VkDeviceFaultVendorInfoEXT));
    if (counts.vendorBinarySize) info.pVendorBinaryData = calloc(1, (size_t)counts.vendorBinarySize);
    if (v->getFaultInfo(v->device, &counts, &info) == VK_SUCCESS) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: device fault %s", info.description);
      for (uint32_t i = 0; info.pAddressInfos && i < counts.addressInfoCount; i++)
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: fault address type %d address %llu precision %llu",
                (int)info.pAddressInfos[i].addressType, (unsigned long long)info.pAddressInfos[i].reportedAddress,
                (unsigned long long)info.pAddressInfos[i].addressPrecision);
      for (uint32_t i = 0; info.pVendorInfos && i < counts.vendorInfoCount; i++)
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: fault vendor %s code %u data %u", info.pVendorInfos[i].description,
                (unsigned)info.pVendorInfos[i].vendorFaultCode, (unsigned)info.pVendorInfos[i].vendorFaultData);
      if (info.pVendorBinaryData && counts.vendorBinarySize) {
        char hex[32 * 3 + 1];
        int n = counts.vendorBinarySize < 32 ? (int)counts.vendorBinarySize : 32;
        for (int i = 0; i < n; i++) snprintf(hex + i * 3, 4, "%02x ", ((const uint8_t *)info.pVendorBinaryData)[i]);
        hex[n * 3] = 0;
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: fault binary %u bytes: %s", (unsigned)counts.vendorBinarySize, hex);
      }
    }
    free(info.pAddressInfos);
    free(info.pVendorInfos);
    free(info.pVendorBinaryData);
  }
}

void vkSuspendGpu(GpuBackend *b, VkResult result, const char *step) {
  if (!b || b->suspended) return;
  b->suspended = 1;
  if (b->vk && b->vk->core) b->vk->core->deviceLost.store(1);
  KVT_LOG(LOG_ERROR, kSrc, "vulkan: %s failed (%d); rendering suspended, close requested", step, (int)result);
  if (b->vk && b->vk->device) vkDumpFaults(b->vk);
}

// ---- Memory -------------------------------------------------------------------------------

static int memoryType(VkBackendState *v, uint32_t bits, VkMemoryPropertyFlags props) {
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(v->core->physical, &mp);
  for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & props) == props) return (int)i;
  return -1;
}

int vkAllocBuffer(GpuBackend *b, VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags props,
                  VkBuffer *buffer, VkDeviceMemory *memory, void **mapped) {
  VkBackendState *v = b->vk;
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
  int type = memoryType(v, req.memoryTypeBits, props);
  if (type < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no memory type for buffer (%llu bytes)", (unsigned long long)size);
    vkDestroyBuffer(v->device, buf, nullptr);
    return 0;
  }
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (vkAllocateMemory(v->device, &ai, nullptr, &mem) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: buffer memory allocation failed (%llu bytes)", (unsigned long long)req.size);
    vkDestroyBuffer(v->device, buf, nullptr);
    return 0;
  }
  vkBindBufferMemory(v->device, buf, mem, 0);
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

int vkAllocImage(GpuBackend *b, int width, int height, VkFormat format, int samples, VkImageUsageFlags usage,
                 VkImage *image, VkDeviceMemory *memory) {
  VkBackendState *v = b->vk;
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = format;
  ci.extent = {(uint32_t)width, (uint32_t)height, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  ci.usage = usage;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage img = VK_NULL_HANDLE;
  if (width <= 0 || height <= 0 || vkCreateImage(v->device, &ci, nullptr, &img) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: image creation failed (%dx%d)", width, height);
    return 0;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(v->device, img, &req);
  int type = memoryType(v, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no device local memory for image (%dx%d)", width, height);
    vkDestroyImage(v->device, img, nullptr);
    return 0;
  }
  VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = (uint32_t)type;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  if (vkAllocateMemory(v->device, &ai, nullptr, &mem) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: image memory allocation failed (%dx%d)", width, height);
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
  ci.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (vkCreateImageView(b->vk->device, &ci, nullptr, &view) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: image view creation failed");
    return VK_NULL_HANDLE;
  }
  return view;
}

int frameArenaReserve(GpuBackend *b, FrameArena *a, VkDeviceSize bytes, VkDeviceSize *offset) {
  if (a->used + bytes > a->capacity) {
    VkDeviceSize cap = a->capacity ? a->capacity : 4u << 20;
    while (a->used + bytes > cap) cap *= 2;
    VkBuffer nb = VK_NULL_HANDLE;
    VkDeviceMemory nm = VK_NULL_HANDLE;
    void *map = nullptr;
    if (!vkAllocBuffer(b, cap, a->usage, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                       &nb, &nm, &map))
      return 0;
    void *old = a->mapped;
    vkRetireBuffer(b, &a->buffer, &a->memory, &old);
    a->buffer = nb;
    a->memory = nm;
    a->mapped = (uint8_t *)map;
    a->capacity = cap;
  }
  *offset = a->used;
  a->used += bytes;
  return 1;
}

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

int vkOneShotSubmit(GpuBackend *b, VkCommandBuffer cmd) {
  VkBackendState *v = b->vk;
  int ok = 0;
  VkFence fence = VK_NULL_HANDLE;
  VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  if (vkEndCommandBuffer(cmd) == VK_SUCCESS && vkCreateFence(v->device, &fci, nullptr, &fence) == VK_SUCCESS) {
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    vkLockQueue();
    VkResult res = vkQueueSubmit(v->queue, 1, &si, fence);
    vkUnlockQueue();
    if (res != VK_SUCCESS) {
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
  vkFreeCommandBuffers(v->device, v->initPool, 1, &cmd);
  return ok;
}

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

static int regionInside(const Texture *t, int x, int y, int w, int h) {
  return w >= 1 && h >= 1 && x >= 0 && y >= 0 && (int64_t)x + w <= t->width && (int64_t)y + h <= t->height;
}

static void auditLine(VkBackendState *v) { v->auditLines++; }

static void recordUploadCopy(VkCommandBuffer cmd, Texture *t, VkBuffer src, VkDeviceSize offset, int x, int y, int w,
                             int h) {
  VkImage img = (VkImage)(uintptr_t)t->image;
  if (t->initialised)
    vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  else
    vkBarrier(cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  if (src) {
    VkBufferImageCopy c = {};
    c.bufferOffset = offset;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {x, y, 0};
    c.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    vkCmdCopyBufferToImage(cmd, src, img, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  }
  vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
}

static void copyRows(uint8_t *dst, const void *pixels, int w, int h, int pitch) {
  size_t row = (size_t)w * 4, step = pitch > 0 ? (size_t)pitch : row;
  for (int j = 0; j < h; j++) memcpy(dst + (size_t)j * row, (const uint8_t *)pixels + (size_t)j * step, row);
}

void vkTextureUpload(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch) {
  VkBackendState *v = b->vk;
  if (!regionInside(t, x, y, w, h)) {
    if (v->cmdAudit && v->auditLines < VK_AUDIT_LINES_MAX) {
      auditLine(v);
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: upload %dx%d at %d,%d outside texture %dx%d", w, h, x, y, t->width, t->height);
    }
    return;
  }
  FrameSlot &fs = v->frames[v->frameIndex];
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
  VkDeviceSize bytes = (VkDeviceSize)w * 4 * (VkDeviceSize)h, offset = 0;
  if (!frameArenaReserve(b, &fs.staging, bytes, &offset)) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: staging reserve failed (%llu bytes)", (unsigned long long)bytes);
    return;
  }
  copyRows(fs.staging.mapped + offset, pixels, w, h, pitch);
  vkCloseRendering(b);
  vkCheckpoint(b, "copy-start");
  recordUploadCopy(fs.cmd, t, fs.staging.buffer, offset, x, y, w, h);
  vkCheckpoint(b, "copy-end");
  t->initialised = 1;
}

int vkTextureUploadNow(GpuBackend *b, Texture *t, int x, int y, int w, int h, const void *pixels, int pitch) {
  if (!regionInside(t, x, y, w, h)) return 0;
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
  destroyBufferAndMemory(v->device, &buf, &mem, map);
  if (ok) t->initialised = 1;
  return ok;
}

static int retireGrow(VkBackendState *v) {
  if (v->retiredCount < v->retiredCapacity) return 1;
  int cap = v->retiredCapacity ? v->retiredCapacity * 2 : 64;
  RetireEntry *n = (RetireEntry *)realloc(v->retired, sizeof(RetireEntry) * (size_t)cap);
  if (!n) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: retirement list allocation failed (%d entries)", cap);
    return 0;
  }
  v->retired = n;
  v->retiredCapacity = cap;
  return 1;
}

static void pushFreeSlot(GpuBackend *b, uint32_t slot) {
  if (slot >= 1 && slot < GPU_TEXTURE_SLOTS && b->freeCount < GPU_TEXTURE_SLOTS) b->freeSlots[b->freeCount++] = (int)slot;
}

void vkRetireImage(GpuBackend *b, VkImage *image, VkDeviceMemory *memory, VkImageView *view, uint32_t slot,
                   int poolable, int width, int height, uint64_t textureId) {
  if (!*image) return;
  VkBackendState *v = b->vk;
  if (!retireGrow(v)) {
    vkDeviceWaitIdle(v->device);
    destroyImageAndMemory(v->device, image, memory, view);
    if (slot != VK_RETIRE_NONE_SLOT) {
      if (b->textures[slot] == nullptr && b->recording) gpuWriteSlotDescriptor(b, v->frameIndex, (int)slot);
      pushFreeSlot(b, slot);
    }
    return;
  }
  RetireEntry &e = v->retired[v->retiredCount++];
  memset(&e, 0, sizeof e);
  e.kind = 0;
  e.slot = slot;
  e.poolable = poolable;
  e.width = width;
  e.height = height;
  e.textureId = textureId;
  e.stamp = b->submitCounter + 1;
  e.image = *image;
  e.memory = *memory;
  e.view = view ? *view : VK_NULL_HANDLE;
  *image = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  if (view) *view = VK_NULL_HANDLE;
}

void vkRetireBuffer(GpuBackend *b, VkBuffer *buffer, VkDeviceMemory *memory, void **mapped) {
  if (!*buffer) return;
  VkBackendState *v = b->vk;
  if (!retireGrow(v)) {
    vkDeviceWaitIdle(v->device);
    destroyBufferAndMemory(v->device, buffer, memory, mapped ? *mapped : nullptr);
    if (mapped) *mapped = nullptr;
    return;
  }
  RetireEntry &e = v->retired[v->retiredCount++];
  memset(&e, 0, sizeof e);
  e.kind = 1;
  e.slot = VK_RETIRE_NONE_SLOT;
  e.stamp = b->submitCounter + 1;
  e.buffer = *buffer;
  e.memory = *memory;
  e.mapped = mapped ? *mapped : nullptr;
  *buffer = VK_NULL_HANDLE;
  *memory = VK_NULL_HANDLE;
  if (mapped) *mapped = nullptr;
}

void vkDrainRetired(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (v->serializeDestroy) vkDeviceWaitIdle(v->device);
  int kept = 0;
  uint64_t now = b->submitCounter;
  for (int i = 0; i < v->retiredCount; i++) {
    RetireEntry e = v->retired[i];
    if (e.stamp > now || now - e.stamp < 2) {
      v->retired[kept++] = e;
      continue;
    }
    if (e.kind == 1) {
      destroyBufferAndMemory(v->device, &e.buffer, &e.memory, e.mapped);
      continue;
    }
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
    if (e.poolable && v->texPool > 0) {
      int same = 0;
      for (int p = 0; p < v->poolCount; p++)
        if (v->pool[p].width == e.width && v->pool[p].height == e.height) same = 1;
      if (!same && v->poolCount < v->texPool) {
        v->pool[v->poolCount++] = {e.image, e.memory, e.view, e.width, e.height};
        pooled = 1;
      }
    }
    if (!pooled) destroyImageAndMemory(v->device, &e.image, &e.memory, &e.view);
    if (e.slot != VK_RETIRE_NONE_SLOT) pushFreeSlot(b, e.slot);
  }
  v->retiredCount = kept;
}

int vkCreateWhiteTexture(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!vkAllocImage(b, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    &v->whiteImage, &v->whiteMemory))
    return 0;
  v->whiteView = vkCreateView(b, v->whiteImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!v->whiteView) return 0;
  Texture tmp = {};
  tmp.width = tmp.height = 1;
  tmp.image = (uint64_t)(uintptr_t)v->whiteImage;
  const uint32_t white = 0xFFFFFFFFu;
  return vkTextureUploadNow(b, &tmp, 0, 0, 1, 1, &white, 4);
}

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
  destroyBufferAndMemory(v->device, &st, &sm, map);
  return ok;
}

// ---- Frame --------------------------------------------------------------------------------

void vkCheckpoint(GpuBackend *b, const char *marker) {
  VkBackendState *v = b->vk;
  if (v->cmdSetCheckpoint) v->cmdSetCheckpoint(v->frames[v->frameIndex].cmd, marker);
}

void gpuWriteSlotDescriptor(GpuBackend *b, int f, int s) {
  VkBackendState *v = b->vk;
  if (f < 0 || f >= VK_FRAME_SLOTS || s < 0 || s >= 2048 || !v->textureSets[f][s]) return;
  Texture *t = b->textures[s];
  VkDescriptorImageInfo ii = {};
  if (t && t->view) {
    ii.sampler = v->samplers[(t->repeat == 1 ? 2 : 0) + (t->filter == TEX_LINEAR ? 1 : 0)];
    ii.imageView = (VkImageView)(uintptr_t)t->view;
  } else {
    ii.sampler = v->samplers[1];
    Texture *w = b->textures[0];
    ii.imageView = w && w->view ? (VkImageView)(uintptr_t)w->view : v->whiteView;
  }
  if (!ii.imageView || !ii.sampler) return;
  ii.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  w[0].dstSet = v->textureSets[f][s];
  w[0].dstBinding = 0;
  w[0].descriptorCount = 1;
  w[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w[0].pImageInfo = &ii;
  uint32_t n = 1;
  if (v->tableSets[f]) {
    w[1] = w[0];
    w[1].dstSet = v->tableSets[f];
    w[1].dstArrayElement = (uint32_t)s;
    n = 2;
  }
  vkUpdateDescriptorSets(v->device, n, w, 0, nullptr);
}

void vkReleaseOffscreen(GpuBackend *b) {
  VkBackendState *v = b->vk;
  destroyImageAndMemory(v->device, &v->msImage, &v->msMemory, &v->msView);
  destroyImageAndMemory(v->device, &v->drawnImage, &v->drawnMemory, &v->drawnView);
  v->offWidth = v->offHeight = 0;
}

static int vkOffscreenTarget(GpuBackend *b, int width, int height) {
  VkBackendState *v = b->vk;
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
  vkBarrier(cmd, v->msImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  if (!vkOneShotSubmit(b, cmd)) return 0;
  v->offWidth = width;
  v->offHeight = height;
  v->presentDirty = 1;
  if (v->swap) v->swap->presentDescriptorWrites = 0;
  return 1;
}

void vkCloseRendering(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v->renderingOpen) return;
  vkEndRenderingFn(v->frames[v->frameIndex].cmd);
  v->renderingOpen = 0;
}

void vkOpenRendering(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (v->renderingOpen || v->offWidth <= 0 || v->offHeight <= 0) return;
  VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  int ms = v->samples > 1;
  ca.imageView = ms ? v->msView : v->drawnView;
  ca.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
  ca.loadOp = b->clearedThisFrame ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  for (int i = 0; i < 4; i++) ca.clearValue.color.float32[i] = (float)v->clearInts[i] / 255.0f;
  if (ms) {
    ca.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
    ca.resolveImageView = v->drawnView;
    ca.resolveImageLayout = VK_IMAGE_LAYOUT_GENERAL;
  }
  VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {(uint32_t)v->offWidth, (uint32_t)v->offHeight}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = 1;
  ri.pColorAttachments = &ca;
  vkBeginRenderingFn(v->frames[v->frameIndex].cmd, &ri);
  v->renderingOpen = 1;
  b->clearedThisFrame = 1;
}

static int dirtySlots(VkBackendState *v) {
  int n = 0;
  for (int s = 0; s < 2048; s++) n += v->stamps[s] != 0;
  return n;
}

static int vkWaitFrameFence(GpuBackend *b) {
  VkBackendState *v = b->vk;
  FrameSlot &fs = v->frames[v->frameIndex];
  uint64_t t0 = timeNowNs();
  for (;;) {
    VkResult res = vkWaitForFences(v->device, 1, &fs.fence, VK_TRUE, 1000000000ull);
    if (res == VK_SUCCESS) break;
    double ms = msSince(t0);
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
  double ms = msSince(t0);
  if (ms > 5.0) KVT_LOG(LOG_TRACE, kSrc, "NAVLOG gpu fence wait %.2f ms", ms);
  return 1;
}

void vkWritePresentSet(GpuBackend *b, int f);

void vkGpuBeginFrame(Renderer *r, int width, int height, const float clear[4]) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  b->recording = 0;
  v->renderingOpen = 0;
  b->clearedThisFrame = 0;
  if (width <= 0 || height <= 0 || b->suspended) return;
  if (v->core->deviceLost.load()) {
    b->suspended = 1;
    return;
  }
  v->frameIndex ^= 1;
  FrameSlot &fs = v->frames[v->frameIndex];
  if (!vkWaitFrameFence(b)) return;
  VkResult res = vkResetFences(v->device, 1, &fs.fence);
  if (res != VK_SUCCESS) {
    vkSuspendGpu(b, res, "frame fence reset");
    return;
  }
  vkResetCommandPool(v->device, fs.pool, 0);
  fs.submitted = 0;
  if (v->descAudit) memset(v->audit[v->frameIndex], 0, sizeof v->audit[0]);
  vkDrainRetired(b);
  v->frameNumber++;
  b->frameNumber = v->frameNumber;
  for (int s = 0; s < 2048; s++) {
    if (!v->stamps[s]) continue;
    uint64_t age = v->frameNumber - v->stamps[s] + 1;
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
    vkSwapFollowTarget(b);
  }
  if (v->presentDirty) vkWritePresentSet(b, v->frameIndex);
  for (int i = 0; i < 4; i++) {
    float c = clear ? clear[i] : 0.0f;
    v->clearInts[i] = (int)(c * 255.0f + 0.5f);
  }
  b->frameWidth = width;
  b->frameHeight = height;
  fs.textured.used = fs.shape.used = fs.staging.used = 0;
  VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vkBeginCommandBuffer(fs.cmd, &bi) != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: command buffer begin failed");
    return;
  }
  vkCheckpoint(b, "frame-begin");
  memcpy(fs.uniformMapped, r->projection, 64);
  writeUniformBindings(v, v->frameIndex);
  b->recording = 1;
  v->hookCalled = 0;
  vkOpenRendering(b);
}

static VkPipeline batchPipeline(GpuBackend *b, int textured, int blend) {
  VkBackendState *v = b->vk;
  if (blend < 0 || blend >= VK_BLEND_MODES) blend = 0;
  VkPipeline *family = textured ? v->textured : v->shape;
  uint32_t *failed = textured ? &v->texturedFailed : &v->shapeFailed;
  if (family[blend]) return family[blend];
  if (*failed & (1u << blend)) return family[0];
  PipelineDesc d = vkBatchDesc(b, textured, blend);
  if (!vkBuildPipeline(b, &d, &family[blend])) {
    family[blend] = VK_NULL_HANDLE;
    *failed |= 1u << blend;
    return family[0];
  }
  return family[blend];
}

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
static int clipPixels(const Renderer *r, int offW, int offH, const RenderSpan &s, VkRect2D *out) {
  float sc = r->scale;
  int x0 = (int)floorf(s.clipX * sc), y0 = (int)floorf(s.clipY * sc);
  int x1 = (int)ceilf((s.clipX + s.clipW) * sc), y1 = (int)ceilf((s.clipY + s.clipH) * sc);
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > offW) x1 = offW;
  if (y1 > offH) y1 = offH;
  if (x1 <= x0 || y1 <= y0) return 0;
  out->offset = {x0, offH - y1};
  out->extent = {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)};
  return 1;
}

void vkGpuSubmit(Renderer *r) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (!b->recording || b->suspended) return;
  FrameSlot &fs = v->frames[v->frameIndex];
  VkDeviceSize texOff = 0, shapeOff = 0;
  if (r->texturedCount > 0) {
    VkDeviceSize bytes = (VkDeviceSize)r->texturedCount * sizeof(TexturedVertex);
    if (!frameArenaReserve(b, &fs.textured, bytes, &texOff)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: vertex stream reserve failed");
      return;
    }
    memcpy(fs.textured.mapped + texOff, r->textured, bytes);
  }
  if (r->shapeCount > 0) {
    VkDeviceSize bytes = (VkDeviceSize)r->shapeCount * sizeof(ShapeVertex);
    if (!frameArenaReserve(b, &fs.shape, bytes, &shapeOff)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: shape stream reserve failed");
      return;
    }
    memcpy(fs.shape.mapped + shapeOff, r->shapes, bytes);
  }
  if (r->spanCount <= 0) return;
  VkCommandBuffer cmd = fs.cmd;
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
      auditLine(v);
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
  const int32_t texBase = (int32_t)(texOff / sizeof(TexturedVertex));
  const int32_t shapeBase = (int32_t)(shapeOff / sizeof(ShapeVertex));
  RenderRect cur = r->fullFrame;
  int lastKind = -1, lastBlend = -1;
  for (int i = 0; i < r->spanCount; i++) {
    const RenderSpan &s = r->spans[i];
    if (memcmp(&s.clipX, &cur, sizeof cur) != 0) {
      VkRect2D sc;
      if (!clipPixels(r, v->offWidth, v->offHeight, s, &sc)) continue;
      vkCmdSetScissor(cmd, 0, 1, &sc);
      memcpy(&cur, &s.clipX, sizeof cur);
    }
    if (s.kind == 1) {
      int slot = s.slot >= 0 && s.slot < GPU_TEXTURE_SLOTS ? s.slot : 0;
      Texture *t = b->textures[slot];
      if (v->skipSample && t && b->submitCounter && t->creationSubmission == (uint32_t)b->submitCounter) continue;
      if (v->descAudit) v->audit[v->frameIndex][slot] = t ? t->id : 0;
      if (v->cmdAudit && (!t || !t->initialised) && v->auditLines < VK_AUDIT_LINES_MAX) {
        auditLine(v);
        KVT_LOG(LOG_ERROR, kSrc, "vulkan: draw samples slot %u with no initialized texture (frame %d)", (unsigned)slot,
                v->frameIndex);
      }
      if (lastKind != 1 || lastBlend != s.blend) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, batchPipeline(b, 1, s.blend));
        VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &fs.textured.buffer, &zero);
        lastKind = 1;
        lastBlend = s.blend;
      }
      uint32_t push[18] = {(uint32_t)slot};
      vkCmdPushConstants(cmd, v->batchLayout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 72, push);
      VkDescriptorSet sets[2] = {v->frameSets[v->frameIndex], v->textureSets[v->frameIndex][slot]};
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->batchLayout, 0, 2, sets, 0, nullptr);
      vkCmdDrawIndexed(cmd, (uint32_t)(s.vertexCount / 4) * 6, 1, (uint32_t)s.firstIndex, texBase, 0);
      r->drawCount++;
    } else {
      if (lastKind != 0 || lastBlend != s.blend) {
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, batchPipeline(b, 0, s.blend));
        VkDeviceSize zero = 0;
        vkCmdBindVertexBuffers(cmd, 0, 1, &fs.shape.buffer, &zero);
        lastKind = 0;
        lastBlend = s.blend;
      }
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, v->batchLayout, 0, 1, &v->frameSets[v->frameIndex],
                              0, nullptr);
      vkCmdDraw(cmd, (uint32_t)s.vertexCount, 1, (uint32_t)(s.firstVertex + shapeBase), 0);
      r->drawCount++;
    }
  }
}

int vkFinishRecording(Renderer *r, void *out, int capacity) {
  if (!r || !out || !r->backend || !r->backend->vk || r->backend->soft) return -1;
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (v->offWidth <= 0 || v->offHeight <= 0) return -1;
  int64_t need = (int64_t)v->offWidth * v->offHeight * 4;
  if (need > 0x7fffffff) return -1;
  if (capacity < need) return (int)need;
  if (b->recording) {
    FrameSlot &fs = v->frames[v->frameIndex];
    vkCloseRendering(b);
    if (vkEndCommandBuffer(fs.cmd) != VK_SUCCESS) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: command buffer end failed");
    } else {
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &fs.cmd;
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
  vkDeviceWaitIdle(v->device);
  if (v->readbackCapacity < (VkDeviceSize)need) {
    destroyBufferAndMemory(v->device, &v->readback, &v->readbackMemory, v->readbackMapped);
    v->readbackMapped = nullptr;
    v->readbackCapacity = 0;
    VkDeviceSize cap = 1u << 20;
    while (cap < (VkDeviceSize)need) cap *= 2;
    if (!vkAllocBuffer(b, cap, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &v->readback,
                       &v->readbackMemory, (void **)&v->readbackMapped))
      return -1;
    v->readbackCapacity = cap;
  }
  VkCommandBuffer cmd = vkOneShotBegin(b);
  if (!cmd) return -1;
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
  memcpy(out, v->readbackMapped, (size_t)need);
  return (int)need;
}

// ---- Textures -----------------------------------------------------------------------------

static void stampSlot(GpuBackend *b, int slot) {
  VkBackendState *v = b->vk;
  v->stamps[slot] = v->frameNumber + 1;
  if (b->recording) gpuWriteSlotDescriptor(b, v->frameIndex, slot);
}

// Clears a new image without pixels and leaves it in the general layout.
static void clearNewImage(GpuBackend *b, Texture *t) {
  VkBackendState *v = b->vk;
  VkCommandBuffer cmd;
  int inFrame = b->recording;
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
  vkBarrier(cmd, img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  if (!inFrame && !vkOneShotSubmit(b, cmd)) return;
  t->initialised = 1;
}

// Image and view of a new texture: a pooled one of the same size, else a new one.
int vkTexImage(GpuBackend *b, Texture *t, VkImageUsageFlags extraUsage) {
  VkBackendState *v = b->vk;
  if (!extraUsage) {
    for (int i = 0; i < v->poolCount; i++)
      if (v->pool[i].width == t->width && v->pool[i].height == t->height) {
        t->image = (uint64_t)(uintptr_t)v->pool[i].image;
        t->memory = (uint64_t)(uintptr_t)v->pool[i].memory;
        t->view = (uint64_t)(uintptr_t)v->pool[i].view;
        t->initialised = 1;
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
    destroyImageAndMemory(v->device, &img, &mem, nullptr);
    return 0;
  }
  t->image = (uint64_t)(uintptr_t)img;
  t->memory = (uint64_t)(uintptr_t)mem;
  t->view = (uint64_t)(uintptr_t)view;
  t->initialised = 0;
  return 1;
}

Texture *vkTexCreate(Renderer *r, int width, int height, const void *pixels, int filter, void *owned) {
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (b->suspended || b->freeCount <= 0) {
    if (b->freeCount <= 0) KVT_LOG(LOG_ERROR, kSrc, "vulkan: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
    free(owned);
    return nullptr;
  }
  if (v->serializeCreate) vkDeviceWaitIdle(v->device);
  Texture *t = (Texture *)calloc(1, sizeof(Texture));
  if (!t) {
    free(owned);
    return nullptr;
  }
  t->owner = r;
  t->width = width;
  t->height = height;
  t->filter = filter;
  t->id = vkNextTextureId();
  t->creationSubmission = (uint32_t)b->submitCounter;
  if (!vkTexImage(b, t, 0)) {
    free(t);
    free(owned);
    return nullptr;
  }
  t->slot = b->freeSlots[--b->freeCount];
  b->textures[t->slot] = t;
  const void *src = owned ? owned : pixels;
  if (src) {
    if (b->recording)
      vkTextureUpload(b, t, 0, 0, width, height, src, width * 4);
    else
      vkTextureUploadNow(b, t, 0, 0, width, height, src, width * 4);
  }
  if (!t->initialised) clearNewImage(b, t);
  if (b->parkedSoft) vkMirrorToParked(t, 0, 0, width, height, src, width * 4);
  free(owned);
  stampSlot(b, t->slot);
  return t;
}

void vkTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  GpuBackend *b = t->owner->backend;
  if (b->parkedSoft) vkMirrorToParked(t, x, y, w, h, pixels, stride);
  if (b->suspended || !t->image) return;
  if (b->recording) {
    vkTextureUpload(b, t, x, y, w, h, pixels, stride);
  } else if (!vkTextureUploadNow(b, t, x, y, w, h, pixels, stride)) {
    if (regionInside(t, x, y, w, h)) logWrite(LOG_ERROR, kSrc, __LINE__, "gpuTexUpdate", "vulkan: texture update failed");
  }
}

void vkTexChanged(Texture *t) {
  if (!t->owner || !t->owner->backend || !t->owner->backend->vk) return;
  GpuBackend *b = t->owner->backend;
  if (b->parkedSoft) vkMirrorToParked(t, 0, 0, 0, 0, nullptr, 0);
  // Sets already bound in the frame being recorded are left alone: the next frames rewrite them.
  if (t->slot >= 0 && t->slot < GPU_TEXTURE_SLOTS) b->vk->stamps[t->slot] = b->vk->frameNumber + 1;
}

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
  }
  if (slot >= 1 && slot < GPU_TEXTURE_SLOTS && b->textures[slot] == t) {
    b->textures[slot] = nullptr;
    v->stamps[slot] = v->frameNumber + 1;
  } else {
    slot = VK_RETIRE_NONE_SLOT;
  }
  VkImage img = (VkImage)(uintptr_t)t->image;
  VkDeviceMemory mem = (VkDeviceMemory)(uintptr_t)t->memory;
  VkImageView view = (VkImageView)(uintptr_t)t->view;
  if (t->imported) {
    if (slot != VK_RETIRE_NONE_SLOT) pushFreeSlot(b, (uint32_t)slot);
  } else if (img) {
    vkRetireImage(b, &img, &mem, &view, (uint32_t)slot, 1, t->width, t->height, t->id);
  } else if (slot != VK_RETIRE_NONE_SLOT) {
    pushFreeSlot(b, (uint32_t)slot);
  }
  t->image = t->memory = t->view = 0;
}

// ---- Deferred start -----------------------------------------------------------------------

static std::atomic<int> g_cardRejected{0};

int gpuCardRejected(void) { return g_cardRejected.load(); }

int gpuDeferDecision(void) {
  // A rejected card is never started again, deferred or not.
  if (g_cardRejected.load()) return 0;
  if (vkCoreCurrent() || gpuLiveRendererCount() > 0) return 0;
  const char *e = getenv("NEL_NO_DEFER");
  return !(e && e[0] == '1');
}

static void *gpuSoftStartThread(void *arg) {
  Renderer *r = (Renderer *)arg;
  GpuBackend *b = r->backend;
  if (b->soft) rasterPoolGet(b->soft);
  for (int i = 0; i < 2000 && b->soft && !b->soft->shown.load(std::memory_order_acquire); i++) {
    if (b->quit.load()) return nullptr;
    Sleep(1);
  }
  for (int i = 0; i < 150; i++) {
    if (b->quit.load()) return nullptr;
    Sleep(1);
  }
  if (b->quit.load()) return nullptr;
  if (gpuVulkanInitBody(r))
    b->ready.store(1);
  else
    b->failed.store(1);
  return nullptr;
}

int gpuSoftStart(Renderer *r) {
  if (!r || !r->backend || !r->backend->soft) return 0;
  GpuBackend *b = r->backend;
  b->running.store(1);
  b->backgroundInit.store(1);
  if (pthread_create(&b->thread, nullptr, gpuSoftStartThread, r) != 0) {
    b->running.store(0);
    b->backgroundInit.store(0);
    KVT_LOG(LOG_WARN, kSrc, "renderer: background GPU init unavailable");
    return 0;
  }
  return 1;
}

int gpuSoftFramePending(const Renderer *r) {
  if (!r || !r->backend || !r->backend->soft) return 0;
  return r->backend->soft->shown.load() ? 0 : 1;
}

int gpuVerifyPending(const Renderer *r) {
  return r && r->backend && r->backend->vk && r->backend->vk->captureRequested ? 1 : 0;
}

void vkCaptureRelease(GpuBackend *b) {
  VkBackendState *v = b->vk;
  if (!v) return;
  for (int i = 0; i < 2; i++) {
    destroyBufferAndMemory(v->device, &v->captureBuf[i], &v->captureMem[i], v->captureMap[i]);
    v->captureMap[i] = nullptr;
  }
  v->captureCapacity = 0;
}

int vkCaptureEnsure(GpuBackend *b, uint32_t width, uint32_t height) {
  VkBackendState *v = b->vk;
  VkDeviceSize need = (VkDeviceSize)width * height * 4;
  if (width < 1 || height < 1) return 0;
  if (v->captureBuf[0] && v->captureBuf[1] && v->captureCapacity >= need) return 1;
  vkCaptureRelease(b);
  for (int i = 0; i < 2; i++) {
    const VkMemoryPropertyFlags hv = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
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
  st.mean = (uint32_t)(sum / n / 3);
  st.max = mx;
  st.varying = varying;
  st.present = varying != 0;
  return st;
}

int vkCardFillTest(GpuBackend *b, int attachmentLayout, int merge, const uint8_t fill[3]) {
  VkBackendState *v = b->vk;
  if (!v->drawnImage || !v->captureMap[0] || (merge && !v->msImage)) return -1;
  VkCommandBuffer cmd = vkOneShotBegin(b);
  if (!cmd) return -1;
  memset(v->captureMap[0], 0, 3);
  VkImageLayout layout = attachmentLayout ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
  vkBarrier(cmd, v->drawnImage, VK_IMAGE_LAYOUT_GENERAL, layout, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  if (merge)
    vkBarrier(cmd, v->msImage, VK_IMAGE_LAYOUT_GENERAL, layout, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
  VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  ca.imageView = merge ? v->msView : v->drawnView;
  ca.imageLayout = layout;
  ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  for (int i = 0; i < 3; i++) ca.clearValue.color.float32[i] = (float)fill[i] / 255.0f;
  ca.clearValue.color.float32[3] = 1.0f;
  if (merge) {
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
  for (int i = 0; i < 3; i++)
    if (abs((int)v->captureMap[0][i] - (int)fill[i]) > 2) return 0;
  return 1;
}

// Back to the parked software rasteriser for good.
static void vkFallBack(Renderer *r, PlatformWindow *window) {
  GpuBackend *b = r->backend;
  g_cardRejected.store(1);
  r->hashValid = 0;
  vkCaptureRelease(b);
  vkSwapDestroy(b);
  // Slots waiting in retirement go back to the free stack before the list is destroyed.
  for (int i = 0; b->vk && i < b->vk->retiredCount; i++)
    if (b->vk->retired[i].kind == 0 && b->vk->retired[i].slot != VK_RETIRE_NONE_SLOT)
      pushFreeSlot(b, b->vk->retired[i].slot);
  gpuVulkanTeardown(b);
  free(b->vk);
  b->vk = nullptr;
  b->soft = b->parkedSoft;
  b->parkedSoft = nullptr;
  if (b->soft) {
    b->soft->drawn.store(0);
    b->soft->shown.store(0);
  }
  b->window = window;
  b->backgroundInit.store(0);
  b->recording = 0;
}

// Re-creates the live software textures as Vulkan images.
static void vkAdoptTextures(GpuBackend *b, SoftRaster *soft) {
  VkBackendState *v = b->vk;
  for (int s = 1; s < GPU_TEXTURE_SLOTS; s++) {
    Texture *t = b->textures[s];
    if (!t || !soft->slots[s].pixels) continue;
    t->width = soft->slots[s].width;
    t->height = soft->slots[s].height;
    if (!vkTexImage(b, t, 0)) continue;
    vkTextureUploadNow(b, t, 0, 0, t->width, t->height, soft->slots[s].pixels, t->width * 4);
    if (!t->initialised) clearNewImage(b, t);
    v->stamps[s] = v->frameNumber + 1;
  }
  for (int f = 0; f < VK_FRAME_SLOTS; f++)
    for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) gpuWriteSlotDescriptor(b, f, s);
}

void vkMirrorToParked(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);

void gpuSoftPoll(Renderer *r, PlatformWindow *window) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  // While the start thread runs, the Vulkan fields are the thread's.
  if (b->running.load()) {
    SoftRaster *s = b->soft;
    if (!s) return;
    if (b->suspended) {
      b->quit.store(1);
      pthread_join(b->thread, nullptr);
      b->running.store(0);
      b->backgroundInit.store(0);
      return;
    }
    if (window && b->window && s->drawn.load() && !s->shown.load() && softBufferPresent(window)) s->shown.store(1);
    if (!s->shown.load()) return;
    if (b->failed.load()) {
      pthread_join(b->thread, nullptr);
      g_cardRejected.store(1);
      b->running.store(0);
      b->backgroundInit.store(0);
      KVT_LOG(LOG_ERROR, kSrc, "renderer: background GPU init failed, staying on the software path");
      return;
    }
    if (!b->ready.load()) return;
    pthread_join(b->thread, nullptr);
    b->running.store(0);
    b->backgroundInit.store(0);
    vkAdoptTextures(b, s);
    b->parkedSoft = s;
    b->soft = nullptr;
    b->vk->offWidth = b->vk->offHeight = 0;
    if (window && !vkSwapAttach(r, window))
      KVT_LOG(LOG_ERROR, kSrc, "renderer: window attach failed after background GPU init");
    b->vk->captureRequested = 1;
    b->vk->captureRecorded = 0;
    KVT_LOG(LOG_INFO, kSrc, "renderer: deferred GPU ready");
    return;
  }
  if (b->vk && b->vk->captureRequested && b->vk->captureRecorded) {
    b->vk->captureRecorded = 0;
    if (b->vk->captureBuf[0] && b->vk->swap) {
      vkDeviceWaitIdle(b->vk->device);
      if (!vkVerifyPoll(r)) vkFallBack(r, window);
    }
  }
  if (!b->soft) return;
  SoftRaster *s = b->soft;
  if (window && b->window && s->drawn.load() && !s->shown.load() && softBufferPresent(window)) s->shown.store(1);
}

// Keeps the parked software copy of a texture in step while the card's verdict is pending.
void vkMirrorToParked(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  GpuBackend *b = t->owner ? t->owner->backend : nullptr;
  if (!b || !b->parkedSoft || t->slot < 1 || t->slot >= SOFT_SLOTS) return;
  SoftSlot &ss = b->parkedSoft->slots[t->slot];
  if (!ss.pixels || ss.width != t->width || ss.height != t->height) {
    free(ss.pixels);
    ss.pixels = (uint8_t *)calloc((size_t)t->width * (size_t)t->height, 4);
    ss.width = ss.pixels ? t->width : 0;
    ss.height = ss.pixels ? t->height : 0;
  }
  ss.filter = t->filter;
  ss.repeat = t->repeat;
  if (!ss.pixels || !pixels || !regionInside(t, x, y, w, h)) return;
  size_t row = (size_t)w * 4, step = stride > 0 ? (size_t)stride : row, pitch = (size_t)ss.width * 4;
  for (int j = 0; j < h; j++)
    memcpy(ss.pixels + (size_t)(y + j) * pitch + (size_t)x * 4, (const uint8_t *)pixels + (size_t)j * step, row);
}

// ---- Meshes, targets, materials -----------------------------------------------------------

static VkBackendState *liveVk(const Renderer *r) {
  if (!r || !r->backend || r->backend->soft || !r->backend->vk || !r->backend->vk->device || r->backend->suspended)
    return nullptr;
  return r->backend->vk;
}

static void flushSpans(Renderer *r) {
  rendererGeneration++;
  rendererSortSpans(r);
  gpuSubmit(r);
}

GpuMesh *gpuMeshCreate(Renderer *r, const MeshVertex *vertices, int count) {
  VkBackendState *v = liveVk(r);
  if (!v || !vertices || count <= 0 || count % 3 != 0) return nullptr;
  GpuBackend *b = r->backend;
  GpuMesh *m = (GpuMesh *)calloc(1, sizeof(GpuMesh));
  if (!m) return nullptr;
  VkDeviceSize bytes = (VkDeviceSize)count * sizeof(MeshVertex);
  if (!vkAllocBuffer(b, bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                     VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &m->buffer, &m->memory, nullptr)) {
    free(m);
    return nullptr;
  }
  VkBuffer st = VK_NULL_HANDLE;
  VkDeviceMemory sm = VK_NULL_HANDLE;
  void *map = nullptr;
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
    destroyBufferAndMemory(v->device, &st, &sm, map);
  }
  if (!ok) {
    destroyBufferAndMemory(v->device, &m->buffer, &m->memory, nullptr);
    free(m);
    return nullptr;
  }
  m->owner = r;
  m->vertexCount = count;
  KVT_LOG(LOG_INFO, kSrc, "vulkan: mesh %d vertices, %.1f MB", count, (double)bytes / 1000000.0);
  return m;
}

void gpuMeshDestroy(GpuMesh *m) {
  if (!m) return;
  if (m->owner && m->owner->backend && m->owner->backend->vk) vkRetireBuffer(m->owner->backend, &m->buffer, &m->memory, nullptr);
  free(m);
}

int gpuMeshVertexCount(const GpuMesh *m) { return m ? m->vertexCount : 0; }

static int vkTargetAlloc(GpuTarget *t, int width, int height) {
  Renderer *r = t->owner;
  GpuBackend *b = r->backend;
  VkBackendState *v = b->vk;
  if (b->freeCount <= 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
    return 0;
  }
  Texture *c = (Texture *)calloc(1, sizeof(Texture));
  if (!c) return 0;
  c->owner = r;
  c->width = width;
  c->height = height;
  c->filter = TEX_LINEAR;
  c->creationSubmission = (uint32_t)b->submitCounter;
  c->id = vkNextTextureId();
  if (!vkTexImage(b, c, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) {
    free(c);
    return 0;
  }
  c->slot = b->freeSlots[--b->freeCount];
  b->textures[c->slot] = c;
  clearNewImage(b, c);  // working layout from the start
  stampSlot(b, c->slot);
  if (!vkAllocImage(b, width, height, v->depthFormat, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, &t->depth,
                    &t->depthMemory) ||
      !(t->depthView = vkCreateView(b, t->depth, v->depthFormat, VK_IMAGE_ASPECT_DEPTH_BIT))) {
    destroyImageAndMemory(v->device, &t->depth, &t->depthMemory, &t->depthView);
    vkTexRetire(c);
    free(c);
    return 0;
  }
  t->color = c;
  t->width = width;
  t->height = height;
  return 1;
}

static int targetSizeOk(VkBackendState *v, int width, int height) {
  int limit = v->core ? (int)v->core->properties.limits.maxImageDimension2D : 2048;
  if (limit <= 0) limit = 2048;
  return width > 0 && height > 0 && v->depthFormat && width <= limit && height <= limit;
}

GpuTarget *gpuTargetCreate(Renderer *r, int width, int height) {
  VkBackendState *v = liveVk(r);
  if (!v || !targetSizeOk(v, width, height)) return nullptr;
  GpuTarget *t = (GpuTarget *)calloc(1, sizeof(GpuTarget));
  if (!t) return nullptr;
  t->owner = r;
  if (!vkTargetAlloc(t, width, height)) {
    free(t);
    return nullptr;
  }
  return t;
}

static void targetRelease(GpuTarget *t, int now) {
  GpuBackend *b = t->owner->backend;
  VkBackendState *v = b->vk;
  if (now)
    destroyImageAndMemory(v->device, &t->depth, &t->depthMemory, &t->depthView);
  else
    vkRetireImage(b, &t->depth, &t->depthMemory, &t->depthView, VK_RETIRE_NONE_SLOT, 0, t->width, t->height, 0);
  if (t->color) {
    vkTexRetire(t->color);
    free(t->color);
    t->color = nullptr;
  }
}

int gpuTargetResize(GpuTarget *t, int width, int height) {
  if (!t) return 0;
  if (t->width == width && t->height == height) return 1;
  VkBackendState *v = liveVk(t->owner);
  if (!v || !targetSizeOk(v, width, height)) return 0;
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
  vkBarrier(cmd, (VkImage)(uintptr_t)t->color->image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
            VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  vkOpenRendering(b);
}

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

Texture *gpuTexImport(Renderer *r, VkImage image, VkImageView view, int width, int height) {
  VkBackendState *v = liveVk(r);
  if (!v || !image || !view || width <= 0 || height <= 0) return nullptr;
  GpuBackend *b = r->backend;
  if (b->freeCount <= 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
    return nullptr;
  }
  Texture *t = (Texture *)calloc(1, sizeof(Texture));
  if (!t) return nullptr;
  t->owner = r;
  t->width = width;
  t->height = height;
  t->filter = TEX_LINEAR;
  t->initialised = 1;
  t->imported = 1;
  t->creationSubmission = (uint32_t)b->submitCounter;
  t->id = vkNextTextureId();
  t->image = (uint64_t)(uintptr_t)image;
  t->view = (uint64_t)(uintptr_t)view;
  t->slot = b->freeSlots[--b->freeCount];
  b->textures[t->slot] = t;
  stampSlot(b, t->slot);
  rendererGeneration++;
  return t;
}

void gpuSetRenderHook(Renderer *r, GpuRenderHookFn fn, void *user) {
  if (!r || !r->backend || !r->backend->vk) return;
  r->backend->vk->hook = fn;
  r->backend->vk->hookUser = user;
  rendererGeneration++;
}

int gpuMaterialsAvailable(const Renderer *r) {
  VkBackendState *v = liveVk(r);
  return v && v->materialLayout ? 1 : 0;
}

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
  if (!vkAllocBuffer(b, 192, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &m->quad, &m->quadMemory,
                     &m->quadMapped)) {
    vkDestroyPipeline(v->device, m->pipeline, nullptr);
    free(m);
    return nullptr;
  }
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

int gpuMaterialSetParam(GpuMaterial *m, int index, float value) {
  if (!m || index < 0 || index > 19) return -1;
  m->params[index] = value;
  return index;
}

void gpuMaterialSetVec4(GpuMaterial *m, int index, const float v[4]) {
  if (!m || !v || index < 0 || index > 4) return;
  memcpy(&m->params[index * 4], v, 16);
}

void gpuMaterialSetMat4(GpuMaterial *m, int row, const float v[16]) {
  if (!m || !v || row < 0 || row > 1) return;
  memcpy(&m->params[row * 4], v, 64);
}

int gpuMaterialSetTexture(GpuMaterial *m, int index, Texture *t) {
  if (!m || index < 0 || index > 3) return 0;
  m->textures[index] = t;
  return 1;
}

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
    push.rect[0] = rect[0] / W * 2 - 1;
    push.rect[1] = rect[1] / H * 2 - 1;
    push.rect[2] = (rect[0] + rect[2]) / W * 2 - 1;
    push.rect[3] = (rect[1] + rect[3]) / H * 2 - 1;
    memcpy(push.uv, uv, 16);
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

void gpuDrawSelection(Renderer *r, const Texture *mask, const SelectionRequest *q) {
  if (!r || !mask || !q) return;
  flushSpans(r);
  VkBackendState *v = liveVk(r);
  GpuBackend *b = r->backend;
  if (!v || !b->recording || q->w <= 0 || q->h <= 0 || !v->selection) return;
  vkOpenRendering(b);
  if (!v->renderingOpen) return;
  RenderSpan clip = {};
  clip.clipX = r->clip.x;
  clip.clipY = r->clip.y;
  clip.clipW = r->clip.w;
  clip.clipH = r->clip.h;
  VkRect2D sc;
  if (!clipPixels(r, v->offWidth, v->offHeight, clip, &sc)) return;
  FrameSlot &fs = v->frames[v->frameIndex];
  VkDeviceSize off = 0;
  if (!frameArenaReserve(b, &fs.textured, 128, &off)) return;
  TexturedVertex *c = (TexturedVertex *)(fs.textured.mapped + off);
  c[0] = {q->x, q->y, 0, 0, 1, 1, 1, 1};
  c[1] = {q->x + q->w, q->y, 1, 0, 1, 1, 1, 1};
  c[2] = {q->x + q->w, q->y + q->h, 1, 1, 1, 1, 1, 1};
  c[3] = {q->x, q->y + q->h, 0, 1, 1, 1, 1, 1};
  VkCommandBuffer cmd = fs.cmd;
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
