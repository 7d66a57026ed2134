// Vulkan backend, device core: loader, process-wide core, pipeline cache, pipelines, bring-up,
// teardown, device loss and the backend table.
// Sections: Pure decisions, Core, Diagnostics, Pipeline cache, Pipelines, Pipeline objects,
//  Initialisation, Teardown, Device loss, Attachment.
#include "vk/vk_gpu.h"

#include <direct.h>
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

// Brings up Vulkan for a renderer and takes it down again. One VkCore per process holds the
// instance, device and queue and is counted by reference; gpuVulkanInitBody joins or creates it
// under the core lock, then builds the renderer's own frame slots, cache, layouts, sets, pipelines
// and white texture in b->vk. gpuVulkanTeardown waits for the device, destroys those objects and
// gives up its reference last, and the last reference takes the device with it. Handles are null
// until made, so the teardown also takes half-built state. vkSuspendGpu marks the shared core as
// lost, after which no renderer starts on it.
static const char *kSrc = "src/vk/vk_gpu";

// The same name list defines the pointers here and fills them in loadInstanceFunctions, so a
// function added to KVT_VK_FUNCS gets both.
#define KVT_VK_DEFINE(n) PFN_##n n = nullptr;
KVT_VK_FUNCS(KVT_VK_DEFINE)
#undef KVT_VK_DEFINE
PFN_vkCmdBeginRendering vkBeginRenderingFn = nullptr;
// The two rendering commands stay out of the list because the name to look up depends on the
// device: the KHR name when the extension supplies them, the plain one from Vulkan 1.3 on.
PFN_vkCmdEndRendering vkEndRenderingFn = nullptr;

// These entry points are needed before there is an instance. vkLoaderReady fills them once under
// g_loaderLock.
static PFN_vkGetInstanceProcAddr g_getInstanceProc = nullptr;
static PFN_vkEnumerateInstanceVersion g_enumInstanceVersion = nullptr;
static PFN_vkEnumerateInstanceExtensionProperties g_enumInstanceExtensions = nullptr;
static PFN_vkCreateInstance g_createInstance = nullptr;

// Held through a whole gpuVulkanInitBody, so bring-ups run one at a time. The locks nest there in
// the order init, core, loader; taking them the other way round could deadlock.
static Mutex g_initLock = {};
// Guards g_core, its refCount and g_cpuOnly.
static Mutex g_coreLock = {};
// Vulkan forbids two threads to use one queue at the same time, and all renderers on the core are
// given the same VkQueue.
static Mutex g_queueLock = {};
static Mutex g_loaderLock = {};
static VkCore *g_core = nullptr;
// The devices seen were CPU ones only and NEL_VK_CPU did not ask for them: no core is tried again
// until it does.
static int g_cpuOnly = 0;

void vkLockQueue(void) { mutexLock(&g_queueLock); }
void vkUnlockQueue(void) { mutexUnlock(&g_queueLock); }

// Takes no reference: the pointer stays good only while some renderer holds the core, because the
// last coreRelease frees it.
VkCore *vkCoreCurrent(void) {
  mutexLock(&g_coreLock);
  VkCore *c = g_core;
  mutexUnlock(&g_coreLock);
  return c;
}

int vkCoreRefCount(void) {
  mutexLock(&g_coreLock);
  int n = g_core ? g_core->refCount : 0;
  mutexUnlock(&g_coreLock);
  return n;
}

// Tries the loader DLL on the first call only and keeps the outcome, a failure included, for the
// rest of the process. The DLL is never unloaded, since the function pointers lead into it.
int vkLoaderReady(void) {
  mutexLock(&g_loaderLock);
  static int tried = 0, ok = 0;
  if (!tried) {
    tried = 1;
    HMODULE m = LoadLibraryA("vulkan-1.dll");
    if (m) g_getInstanceProc = (PFN_vkGetInstanceProcAddr)(void *)GetProcAddress(m, "vkGetInstanceProcAddr");
    if (g_getInstanceProc) {
      // With a null instance vkGetInstanceProcAddr hands out just the global commands; these three
      // are among them.
      g_enumInstanceVersion =
          (PFN_vkEnumerateInstanceVersion)g_getInstanceProc(nullptr, "vkEnumerateInstanceVersion");
      g_enumInstanceExtensions = (PFN_vkEnumerateInstanceExtensionProperties)g_getInstanceProc(
          nullptr, "vkEnumerateInstanceExtensionProperties");
      g_createInstance = (PFN_vkCreateInstance)g_getInstanceProc(nullptr, "vkCreateInstance");
      // The version query came with Vulkan 1.1, so its absence is no failure; the core then takes
      // the loader as 1.0.
      ok = g_enumInstanceExtensions && g_createInstance;
    }
  }
  mutexUnlock(&g_loaderLock);
  return ok;
}

// Pointers belong to the instance they were queried from, so a core created after the last one was
// released loads them all again.
static void loadInstanceFunctions(VkInstance instance) {
#define KVT_VK_LOAD(n) n = (PFN_##n)g_getInstanceProc(instance, #n);
  KVT_VK_FUNCS(KVT_VK_LOAD)
#undef KVT_VK_LOAD
}

// ---- Pure decisions ------------------------------------------------------------------------

int vkCpuDevicesAllowed(const char *nelVkCpu) { return nelVkCpu && atoi(nelVkCpu) == 1; }

// Tells whether a bring-up would be turned down right now: an earlier attempt found CPU devices
// only, no core is alive and NEL_VK_CPU is not 1. The environment is read on each call, so setting
// the variable later lifts the refusal.
int vkCpuOnlyRefused(void) {
  mutexLock(&g_coreLock);
  int refused = g_cpuOnly && !g_core && !vkCpuDevicesAllowed(getenv("NEL_VK_CPU"));
  mutexUnlock(&g_coreLock);
  return refused;
}

// Index of the device to use, or -1 when none qualifies. A discrete GPU scores 1000 and other
// types 0, and only a higher score replaces the best, so ties go to the earlier entry: integrated,
// discrete, discrete gives index 1.
int vkPickDevice(const VkDeviceCandidate *list, int count, int allowCpu) {
  // The best score starts below the lowest real one, 0, so that an integrated device on its own is
  // still picked.
  int best = -1, bestScore = -1;
  for (int i = 0; i < count; i++) {
    if (list[i].apiVersion < VK_API_VERSION_1_1 || !list[i].hasGraphicsQueue) continue;
    if (list[i].type == VK_PHYSICAL_DEVICE_TYPE_CPU && !allowCpu) continue;
    int score = list[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 1000 : 0;
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best;
}

// A device may be used neither above the version the instance asked for nor above its own. Packed
// versions hold the major number in the higher bits, so they compare as plain integers: instance
// 1.3 with device 1.2 gives 1.2.
uint32_t vkEffectiveApi(uint32_t instanceApi, uint32_t deviceApi) {
  return instanceApi < deviceApi ? instanceApi : deviceApi;
}

// 0 means the commands are part of the version, 1 that the extension has to be enabled, -1 that
// there is no way to get them. A 1.3 device under a 1.2 instance counts as 1.2 and so still takes
// the extension.
int vkDynamicRenderingPlan(uint32_t effectiveApi, int hasExtension) {
  if (effectiveApi >= VK_API_VERSION_1_3) return 0;
  return hasExtension ? 1 : -1;
}

// Four samples need both the 4x bit and standard sample locations. NEL_MSAA can only switch
// multisampling off: atoi gives 0 for "0" and also for text such as "off", while "8" leaves the
// device's own result.
int vkPickSamples(VkSampleCountFlags counts, int standardLocations, const char *nelMsaa) {
  int samples = ((counts & VK_SAMPLE_COUNT_4_BIT) && standardLocations) ? 4 : 1;
  if (nelMsaa && atoi(nelMsaa) == 0) samples = 1;
  return samples;
}

// Clamps to 0..VK_TEX_POOL_MAX; null, negative and non-numeric text give 0. The comparison is made
// on the long, before the cast, and strtol saturates, so a number with too many digits ends at the
// maximum.
int vkPoolSizeFrom(const char *text) {
  if (!text) return 0;
  long v = strtol(text, nullptr, 10);
  if (v < 0) return 0;
  if (v > VK_TEX_POOL_MAX) return VK_TEX_POOL_MAX;
  return (int)v;
}

// Also refuses -1, the length vkLoadCache keeps when the file could not be measured. The upper
// bound stops a damaged file from causing a huge allocation.
int vkCacheSizeUsable(long long size) { return size > 0 && size <= (long long)VK_CACHE_MAX_BYTES; }

// The version one header takes 32 bytes: four fields of 4 bytes, then the 16 byte cache UUID. The
// UUID changes with the driver, so a blob from before a driver update can fail here although
// vendor and device still match.
int vkCacheHeaderMatches(const void *blob, size_t size, const VkPhysicalDeviceProperties *props) {
  if (!blob || !props || size < 32) return 0;
  const uint8_t *p = (const uint8_t *)blob;
  uint32_t length, version, vendor, device;
  // The header is stored least significant byte first, which is the byte order Windows runs with,
  // so the fields are copied as they are. memcpy puts no demand on the blob's alignment.
  memcpy(&length, p, 4);
  memcpy(&version, p + 4, 4);
  memcpy(&vendor, p + 8, 4);
  memcpy(&device, p + 12, 4);
  // A stated header length above 32 is accepted as long as it lies within the blob.
  if (length < 32 || length > size || version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return 0;
  if (vendor != props->vendorID || device != props->deviceID) return 0;
  return memcmp(p + 16, props->pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// Returns 1 only for a complete path of at most 511 characters. A folder name or a path that would
// have been cut off counts as failure, so a truncated name is never opened.
int vkCachePath(char *out, int size) {
  char dir[512];
  int n = platformAppDataDir(dir, sizeof dir);
  if (n <= 0 || n >= (int)sizeof dir) return 0;
  int m = snprintf(out, (size_t)size, "%s/vk_pipeline_cache.bin", dir);
  return m > 0 && m < size && m <= 511;
}

// ---- Core ----------------------------------------------------------------------------------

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
  // Up to the creation of the instance each failure frees by hand; after it they all go to the
  // fail label, which also destroys the instance.
  VkCore *c = (VkCore *)calloc(1, sizeof(VkCore));
  if (!c) return nullptr;
  VkExtensionProperties *ext = nullptr;
  uint32_t n = 0;
  const char *need[2] = {"VK_KHR_surface", "VK_KHR_win32_surface"};
  VkInstance inst = VK_NULL_HANDLE;
  // The first call asks for the count, the second fills the array. The allocation is never of zero
  // elements, so a null ext can only mean that memory ran out.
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
  ext = nullptr;  // fail frees the device list through the same pointer
  uint32_t reported = VK_API_VERSION_1_0;
  if (g_enumInstanceVersion) g_enumInstanceVersion(&reported);
  // Only two versions are ever requested, and vkEffectiveApi later works with the request, not
  // with what the loader reported: a loader at 1.4 still counts as 1.3.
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
  // Has to come before the calls below, vkDestroyInstance at the fail label included: for the
  // first core these pointers are still null.
  loadInstanceFunctions(inst);
  c->instance = inst;
  c->instanceVersion = api;
  VkPhysicalDevice devs[16];
  uint32_t dn = 16;
  VkDeviceCandidate cand[16];
  uint32_t families[16];
  char names[16][VK_MAX_PHYSICAL_DEVICE_NAME_SIZE];
  VkPhysicalDeviceProperties props;
  // Initialised variables are declared ahead of the first jump to fail, because C++ does not let a
  // goto skip forward over an initialisation in the same scope.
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
  // dn goes in as the capacity of the arrays, 16, and comes back as the number filled.
  // VK_INCOMPLETE, the answer for a longer list, is accepted and the first 16 are judged.
  VkResult res = vkEnumeratePhysicalDevices(inst, &dn, devs);
  if ((res != VK_SUCCESS && res != VK_INCOMPLETE) || dn == 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no physical devices");
    goto fail;
  }
  for (uint32_t i = 0; i < dn; i++) {
    vkGetPhysicalDeviceProperties(devs[i], &props);
    // Copied out because props is overwritten by the next device, while the message about a CPU
    // device needs the name after the loop.
    snprintf(names[i], sizeof names[i], "%s", props.deviceName);
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &qn, nullptr);
    VkQueueFamilyProperties qf[32];
    // Only the first 32 queue families are looked at, the size of qf.
    if (qn > 32) qn = 32;
    vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &qn, qf);
    cand[i].apiVersion = props.apiVersion;
    cand[i].type = props.deviceType;
    cand[i].hasGraphicsQueue = 0;
    // The first family with graphics is kept. families[i] stays unset for a device without one,
    // which does no harm because vkPickDevice passes over such a device.
    for (uint32_t q = 0; q < qn; q++)
      if (qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        cand[i].hasGraphicsQueue = 1;
        families[i] = q;
        break;
      }
  }
  pick = vkPickDevice(cand, (int)dn, vkCpuDevicesAllowed(getenv("NEL_VK_CPU")));
  // A second pick with CPU devices allowed tells the two failures apart: a CPU device would have
  // done, or nothing here is usable at all.
  if (pick < 0 && vkPickDevice(cand, (int)dn, 1) >= 0) {
    // A device drawn by the processor's own threads is slower than the software path.
    KVT_LOG(LOG_INFO, kSrc, "vulkan: only a CPU device (%s); the software path draws (NEL_VK_CPU=1 adopts it)",
            names[vkPickDevice(cand, (int)dn, 1)]);
    // Written under the core lock, which the caller holds, and never cleared; NEL_VK_CPU=1
    // outweighs it rather than resetting it.
    g_cpuOnly = 1;
    goto fail;
  }
  if (pick < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: no device with a graphics queue and Vulkan 1.1");
    goto fail;
  }
  // One index serves cand, devs, families and names alike, so the picked number can be used
  // directly here.
  c->physical = devs[pick];
  c->queueFamily = families[pick];
  // props still describes the device enumerated last, not necessarily the picked one, so the
  // properties are read again.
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
  // Both extensions feed the dump written after a failure, so a device without them is still
  // accepted.
  cps = hasExtension(ext, extCount, "VK_NV_device_diagnostic_checkpoints");
  fault = hasExtension(ext, extCount, "VK_EXT_device_fault");
  free(ext);
  // Cleared because later jumps to fail free ext again.
  ext = nullptr;
  if (plan < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: dynamic rendering unavailable (needs VK_KHR_dynamic_rendering or Vulkan 1.3)");
    goto fail;
  }
  useExt = plan == 1;
  // Only one of the two structures is chained, since f13 is known to 1.3 devices only. The query
  // fills in what the device supports, and f2 goes to vkCreateDevice unchanged, so each reported
  // feature in the chain is enabled, dynamic rendering and sampled image array indexing among
  // them.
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
  // The table is one binding of 2048 combined image samplers, which count as samplers and as
  // sampled images at once, per stage and per set. The total per stage needs one more, 2049. A
  // device below any of these limits is still used, but without the table.
  c->textureTable = f2.features.shaderSampledImageArrayDynamicIndexing && lim->maxPerStageDescriptorSamplers >= 2048 &&
                    lim->maxPerStageDescriptorSampledImages >= 2048 && lim->maxDescriptorSetSamplers >= 2048 &&
                    lim->maxDescriptorSetSampledImages >= 2048 && lim->maxPerStageResources >= 2049;
  if (!c->textureTable)
    KVT_LOG(LOG_WARN, kSrc, "vulkan: no %d entry texture table on this device, materials disabled", 2048);
  // enabled has room for four names, exactly the swapchain and the three optional ones; a fifth
  // extension needs a larger array.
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
  // The extension exports its commands under KHR names, and below 1.3 the plain names need not
  // exist. The signatures are the same, so the rest of the code calls one pair of pointers either
  // way.
  if (useExt) {
    vkBeginRenderingFn = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRenderingKHR");
    vkEndRenderingFn = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRenderingKHR");
  } else {
    vkBeginRenderingFn = (PFN_vkCmdBeginRendering)vkGetDeviceProcAddr(c->device, "vkCmdBeginRendering");
    vkEndRenderingFn = (PFN_vkCmdEndRendering)vkGetDeviceProcAddr(c->device, "vkCmdEndRendering");
  }
  if (!vkBeginRenderingFn || !vkEndRenderingFn) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: device reports no dynamic rendering support");
    // The fail label destroys the instance but no device, so the device goes here first. This is
    // the one jump to fail that happens after a device was created.
    vkDestroyDevice(c->device, nullptr);
    goto fail;
  }
  c->dynamicRenderingExt = useExt;
  c->checkpoints = cps;
  c->deviceFault = fault;
  // This first reference belongs to the renderer being brought up; gpuVulkanInitBody adds one only
  // when it joins a core that already exists.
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

// Drops one reference, and the last one destroys the device before its instance, as Vulkan demands
// of child objects. The lock is held throughout, so no bring-up can join a core that is being
// destroyed. A pointer that is not the current core is ignored.
static void coreRelease(VkCore *c) {
  mutexLock(&g_coreLock);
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
  mutexUnlock(&g_coreLock);
}

// ---- Diagnostics ---------------------------------------------------------------------------

static void vkReadDiagnostics(VkBackendState *v) {
  // The environment is read once per bring-up; later changes do not reach a running renderer.
  const char *hang = getenv("NEL_HANG_STOP");
  v->hangStopMs = hang ? (uint32_t)atoi(hang) : 0;
  const char *ser = getenv("NEL_SERIALIZE");
  // The value is searched for words, so "frame,create" turns on two of the three.
  v->serializeFrame = ser && strstr(ser, "frame");
  v->serializeCreate = ser && strstr(ser, "create");
  v->serializeDestroy = ser && strstr(ser, "destroy");
  if (ser)
    KVT_LOG(LOG_INFO, kSrc, "vulkan: serialize frame %d create %d destroy %d", v->serializeFrame, v->serializeCreate,
            v->serializeDestroy);
  // These four switches go by presence alone: NEL_SKIP_COPY=0 turns copying off just as
  // NEL_SKIP_COPY=1 does.
  v->skipCopy = getenv("NEL_SKIP_COPY") != nullptr;
  v->skipSample = getenv("NEL_SKIP_SAMPLE") != nullptr;
  v->cmdAudit = getenv("NEL_CMD_AUDIT") != nullptr;
  v->descAudit = getenv("NEL_DESC_AUDIT") != nullptr;
  v->texPool = vkPoolSizeFrom(getenv("NEL_TEX_POOL"));
  if (v->descAudit || v->cmdAudit || v->skipCopy || v->skipSample || v->hangStopMs || v->texPool > 0)
    KVT_LOG(LOG_INFO, kSrc, "vulkan: diagnostics hang-stop %u skip-copy %d skip-sample %d cmd-audit %d desc-audit %d pool %d",
            v->hangStopMs, v->skipCopy, v->skipSample, v->cmdAudit, v->descAudit, v->texPool);
}

// ---- Pipeline cache ------------------------------------------------------------------------

static void vkLoadCache(VkBackendState *v) {
  // Ends with v->cache made from the file, made empty, or null when not even an empty one could be
  // created; the caller treats only the last as failure. A missing file leads to the empty cache
  // without a message.
  char path[600];
  void *blob = nullptr;
  size_t size = 0;
  if (vkCachePath(path, sizeof path)) {
    FILE *f = fopen(path, "rb");
    if (f) {
      // Stays at -1 when the seek fails, and vkCacheSizeUsable then refuses it like an empty file.
      long long len = -1;
      if (fseek(f, 0, SEEK_END) == 0) len = _ftelli64(f);
      if (vkCacheSizeUsable(len) && fseek(f, 0, SEEK_SET) == 0) {
        blob = malloc((size_t)len);
        // A short read drops the whole blob, so a partly filled buffer never reaches the driver.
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
      // Reset to null so that the cold start below runs for a rejected blob too.
      v->cache = VK_NULL_HANDLE;
      KVT_LOG(LOG_WARN, kSrc, "vulkan: pipeline cache load failed, starting cold");
    }
    // Vulkan copies the initial data during the create call, so the blob is no longer needed in
    // either case.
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
  // Cuts the copy at each separator in turn, so parents are made before their children. The result
  // of _mkdir is ignored, since the folder usually exists already. The last part has no separator
  // after it and is not made: C:/a/b.bin makes C:/a only.
  char tmp[600];
  snprintf(tmp, sizeof tmp, "%s", path);
  // Starts at the second character, which keeps p[-1] inside the string and passes over a leading
  // separator.
  for (char *p = tmp + 1; *p; p++) {
    if (*p != '/' && *p != '\\') continue;
    // The separator after a drive letter, as in C:/, has no folder of its own to make.
    if (p[-1] == ':') continue;
    char keep = *p;
    *p = 0;
    _mkdir(tmp);
    *p = keep;
  }
}

// Each failure simply returns: without the file, pipelines are only slower to build at the next
// start.
void vkSaveCache(GpuBackend *b) {
  if (!b || !b->vk || !b->vk->cache) return;
  VkBackendState *v = b->vk;
  size_t size = 0;
  if (vkGetPipelineCacheData(v->device, v->cache, &size, nullptr) != VK_SUCCESS || size == 0) return;
  void *data = malloc(size);
  if (!data) return;
  // The second call sets size to the bytes really written, and that number is what goes into the
  // file.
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
  // vkCachePath allows at most 511 characters, so the name fits into tmp with its suffix. The
  // temporary file lies in the same folder, which keeps the move within one volume.
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    free(data);
    return;
  }
  int ok = fwrite(data, 1, size, f) == size;
  // The calls stand left of && ok so that they run even after a short write: the file has to be
  // closed before it can be moved or removed.
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  free(data);
  if (!ok || !MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    remove(tmp);
    return;
  }
  KVT_LOG(LOG_INFO, kSrc, "vulkan: pipeline cache saved (%llu bytes)", (unsigned long long)size);
}

// ---- Pipelines -----------------------------------------------------------------------------

struct BlendRow {
  // One row gives the colour and alpha factors, the colour operation and a value for the shader.
  // There is no alpha operation because vkBuildPipeline always adds.
  VkBlendFactor srcColor, dstColor, srcAlpha, dstAlpha;
  VkBlendOp op;
  // Handed to the fragment shader as specialization constant 0, for modes 2 and up only.
  int outMode;
};

// Indexed by blend mode. From row 2 on the alpha factors are 0 and 1, so the target keeps its
// alpha. Row 3 computes source * (1 - target) + target: 0.5 over 0.5 gives 0.25 + 0.5 = 0.75. The
// colour factors in the MIN and MAX rows have no effect, as Vulkan ignores factors for those
// operations.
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

// Values outside the table, including the negative ones that mean no blending, give 0.
int vkBlendOutMode(int blend) { return blend >= 0 && blend < VK_BLEND_MODES ? kBlendTable[blend].outMode : 0; }

// Takes the length in 32 bit words, while Vulkan wants bytes. Empty code is logged and refused
// like a creation error, and the caller has to destroy the module it gets.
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

// Returns 1 with the pipeline in out, or 0 with out untouched. The cache and d->layout must exist
// already. There is no render pass: the attachment formats are chained in, so drawing has to use
// dynamic rendering with the same formats and sample count.
int vkBuildPipeline(GpuBackend *b, const PipelineDesc *d, VkPipeline *out) {
  VkBackendState *v = b->vk;
  VkShaderModule vs = vkShaderModule(b, d->vertexCode, d->vertexWords);
  VkShaderModule fs = vs ? vkShaderModule(b, d->fragmentCode, d->fragmentWords) : VK_NULL_HANDLE;
  // The fragment module is not tried without the vertex one, so only the vertex module can be left
  // over here.
  if (!vs || !fs) {
    if (vs) vkDestroyShaderModule(v->device, vs, nullptr);
    return 0;
  }
  VkVertexInputBindingDescription bind = {0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
  // Layouts 0, 1 and 3 describe vertex data. With any other value attrCount stays 0 and the
  // pipeline reads no vertex buffer.
  VkVertexInputAttributeDescription attrs[6];
  uint32_t attrCount = 0;
  if (d->vertexLayout == 0) {
    // A vec2 at 0, three vec4 at 8, 24 and 40 and two floats at 56 and 60 end at byte 64. The
    // stride of 72 steps over 8 further bytes that no attribute reads.
    bind.stride = 72;
    const uint32_t off[6] = {0, 8, 24, 40, 56, 60};
    const VkFormat fmt[6] = {VK_FORMAT_R32G32_SFLOAT,       VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
                             VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32_SFLOAT,          VK_FORMAT_R32_SFLOAT};
    for (uint32_t i = 0; i < 6; i++) attrs[attrCount++] = {i, 0, fmt[i], off[i]};
  } else if (d->vertexLayout == 1) {
    // vec2, vec2 and vec4: 8 + 8 + 16 = 32 bytes without a gap.
    bind.stride = 32;
    attrs[attrCount++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
    attrs[attrCount++] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
    attrs[attrCount++] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
  } else if (d->vertexLayout == 3) {
    // Three vec3 at 0, 12 and 24 fill the 36 bytes.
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
  // Only the counts are fixed here. Viewport and scissor are dynamic states, so they must be set
  // while recording, and a new window size needs no new pipeline.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = d->cullMode;
  rs.frontFace = d->frontFace;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = d->samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  // The row needs a valid index even when blending is off. A negative mode borrows row 0 and is
  // switched off through blendEnable; a mode past the end really blends with row 0.
  const BlendRow &row = kBlendTable[d->blend >= 0 && d->blend < VK_BLEND_MODES ? d->blend : 0];
  VkPipelineColorBlendAttachmentState att = {};
  att.blendEnable = d->blend >= 0 ? VK_TRUE : VK_FALSE;
  att.srcColorBlendFactor = row.srcColor;
  att.dstColorBlendFactor = row.dstColor;
  att.colorBlendOp = row.op;
  att.srcAlphaBlendFactor = row.srcAlpha;
  att.dstAlphaBlendFactor = row.dstAlpha;
  // Stays an addition for the MIN, MAX and subtract rows too; with their alpha factors 0 and 1 it
  // leaves the target's alpha as it was.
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
  // Constant id 0, offset 0, 4 bytes. spec points at outMode and entry, so both have to live until
  // the create call returns.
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
  // Modes 0 and 1 and unblended pipelines run with the constant's default from the shader.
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
  // The depth state above is always filled in but used only when the pipeline has a depth format.
  ci.pDepthStencilState = d->depthFormat ? &ds : nullptr;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = d->layout;
  VkPipeline p = VK_NULL_HANDLE;
  // The driver looks the pipeline up in v->cache and adds it when new, which is what gives
  // vkSaveCache something to write.
  VkResult res = vkCreateGraphicsPipelines(v->device, v->cache, 1, &ci, nullptr, &p);
  // A finished pipeline no longer needs its modules, and a failed one must not leak them, so both
  // go before the result is checked.
  vkDestroyShaderModule(v->device, vs, nullptr);
  vkDestroyShaderModule(v->device, fs, nullptr);
  if (res != VK_SUCCESS) {
    KVT_LOG(LOG_ERROR, kSrc, "vulkan: graphics pipeline creation failed (%d)", (int)res);
    return 0;
  }
  *out = p;
  return 1;
}

// ---- Pipeline objects ----------------------------------------------------------------------

static int setLayout(VkBackendState *v, const VkDescriptorSetLayoutBinding *bindings, uint32_t n,
                     VkDescriptorSetLayout *out, const char *error) {
  // setLayout, pipeLayout and descPool share one contract: 1 with the handle in out, or 0 with the
  // error logged and out null, so that the teardown skips it.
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
  // Vulkan does not allow a push constant range of size 0, so no bytes means no range.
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
  // A pool size of 0 descriptors is not allowed either, so a pool without uniform buffers passes
  // only the first entry.
  ci.poolSizeCount = uniforms ? 2 : 1;
  ci.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(v->device, &ci, nullptr, out) == VK_SUCCESS) return 1;
  *out = VK_NULL_HANDLE;
  KVT_LOG(LOG_ERROR, kSrc, "%s", error);
  return 0;
}

static int allocSets(VkBackendState *v, VkDescriptorPool pool, VkDescriptorSetLayout layout, uint32_t n,
                     VkDescriptorSet *out) {
  // Allocates in batches of up to 64 sets, because Vulkan wants one layout entry per set: 2048
  // sets take 32 calls, 70 would take 64 and then 6. Sets from earlier batches are not given back
  // on failure; they go with their pool.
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

// Set layouts come first because the pipeline layouts and the set allocations need them. The first
// failure returns 0 and leaves what was built to the teardown. The table objects are made only
// when the core found the device's limits large enough.
static int vkBuildPipelineObjects(VkBackendState *v) {
  VkDescriptorSetLayoutBinding frameB = {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  VkDescriptorSetLayoutBinding texB = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                       nullptr};
  // Texture and uniform bindings keep the numbers they have in the separate sets, 0 and 1.
  // vkWriteFrameBinding relies on it when it writes one descriptor to both.
  VkDescriptorSetLayoutBinding tableB[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2048, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
  int table = v->core->textureTable;
  if (!setLayout(v, &frameB, 1, &v->frameSetLayout, "vulkan: frame descriptor set layout failed")) return 0;
  if (!setLayout(v, &texB, 1, &v->textureSetLayout, "vulkan: texture descriptor set layout failed")) return 0;
  if (table && !setLayout(v, tableB, 2, &v->tableSetLayout, "vulkan: table descriptor set layout failed")) return 0;
  if (!setLayout(v, &texB, 1, &v->presentSetLayout, "vulkan: present descriptor set layout failed")) return 0;
  // The position in this array is the set number in the shaders: frame data is set 0, the texture
  // set 1.
  VkDescriptorSetLayout batch[2] = {v->frameSetLayout, v->textureSetLayout};
  if (!pipeLayout(v, batch, 2, VK_SHADER_STAGE_FRAGMENT_BIT, 72, &v->batchLayout, "vulkan: batch pipeline layout failed"))
    return 0;
  if (!pipeLayout(v, &v->presentSetLayout, 1, 0, 0, &v->presentLayout, "vulkan: present pipeline layout failed"))
    return 0;
  // Vulkan guarantees 128 bytes of push constants, so this range uses the whole guaranteed space
  // and cannot grow on such a device.
  if (!pipeLayout(v, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, 128, &v->meshLayout, "vulkan: mesh pipeline layout failed"))
    return 0;
  // Sized for two frame slots, each with 1 frame set and 2048 texture sets: 2 * 2049 = 4098 sets,
  // 2 * 2048 = 4096 samplers and 2 uniform buffers. Another slot count needs other numbers here
  // and in the table pool.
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
    // Two sets with 2048 samplers and one uniform buffer each.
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
    // Bit 0 of the index selects linear filtering, and 2 and up repeat: 0 is nearest clamped, 1
    // linear clamped, 2 nearest repeating, 3 linear repeating. errs follows the same order.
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

// Needs v->samples and v->batchLayout, so it may be called only after both are set. Fields left at
// zero mean no culling and no depth. The result is a plain value that a caller can alter before
// building, as the selection pipeline does.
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

// ---- Initialisation ------------------------------------------------------------------------


double vkMsSince(uint64_t t0) { return (double)(timeNowNs() - t0) / 1e6; }

// On failure the handle concerned is set to null and the function returns at once; objects of
// earlier slots stay for the teardown to destroy.
static int frameObjects(VkBackendState *v, GpuBackend *b) {
  VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Lets a command buffer be reset on its own instead of only together with its whole pool.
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
    // Created signalled, so that a wait on a slot that has never been submitted returns at once
    // instead of hanging.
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
    // Host visible and coherent memory: what the processor writes through uniformMapped reaches
    // the device without a flush.
    if (!vkAllocBuffer(b, 256, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &s.uniform,
                       &s.uniformMemory, (void **)&s.uniformMapped)) {
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: frame uniform buffer failed");
      return 0;
    }
    // The arenas only learn their usage here; no buffer is allocated for them at this point.
    s.textured.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    s.shape.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    s.staging.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  }
  return 1;
}

// Writes w to the set it names and, when the slot has a table set, the same descriptor there at
// tableElement. Binding and type are copied, so they must agree in both layouts. Without a table
// the count of 1 leaves the second entry unread.
void vkWriteFrameBinding(VkBackendState *v, int f, VkWriteDescriptorSet w, uint32_t tableElement) {
  w.descriptorCount = 1;
  VkWriteDescriptorSet both[2] = {w, w};
  both[1].dstSet = v->tableSets[f];
  both[1].dstArrayElement = tableElement;
  vkUpdateDescriptorSets(v->device, v->tableSets[f] ? 2 : 1, both, 0, nullptr);
}

static void writeUniformBindings(VkBackendState *v, int f) {
  // The shaders see the first 64 bytes of the slot's uniform buffer.
  VkDescriptorBufferInfo bi = {v->frames[f].uniform, 0, 64};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  w.dstSet = v->frameSets[f];
  w.dstBinding = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  w.pBufferInfo = &bi;
  vkWriteFrameBinding(v, f, w, 0);
}

void vkWriteUniformBindings(GpuBackend *b, int f) { writeUniformBindings(b->vk, f); }

// Ids count up from 1 << 40 and are not reused when a texture goes away.
static uint64_t g_nextVkTextureId = 1ull << 40;
uint64_t vkNextTextureId(void) { return g_nextVkTextureId++; }

// Returns 1 when the renderer can draw with Vulkan, else 0. Each stage needs the ones before it:
// core, sample count and depth format, frame objects, cache, layouts, pipelines, then textures and
// descriptors. After a failure the backend itself is kept only when it has a software path in
// b->soft.
int gpuVulkanInitBody(Renderer *r) {
  if (!r || !r->backend) return 0;
  GpuBackend *b = r->backend;
  mutexLock(&g_initLock);
  uint64_t t0 = timeNowNs();
  // Zeroed, which the teardown depends on: it takes a null handle as never created.
  if (!b->vk) b->vk = (VkBackendState *)calloc(1, sizeof(VkBackendState));
  VkBackendState *v = b->vk;
  const char *fail = nullptr;
  // Held across both the look-up and the creation, so two threads can never end up with a core
  // each.
  mutexLock(&g_coreLock);
  VkCore *c = g_core;
  if (c) {
    c->refCount++;
  } else {
    int refused = g_cpuOnly && !vkCpuDevicesAllowed(getenv("NEL_VK_CPU"));
    c = v && !refused ? vkCreateCoreBody() : nullptr;
    g_core = c;
  }
  // Copied under the lock, as another bring-up might change the flag once it is released.
  const int cpuOnly = g_cpuOnly;
  mutexUnlock(&g_coreLock);
  if (!c) {
    // The CPU-only case was already logged as information when it was found, so it is not reported
    // as an error.
    if (!cpuOnly) KVT_LOG(LOG_ERROR, kSrc, "vulkan: device core creation failed");
    // Nothing but the zeroed struct exists yet, so it is freed without a teardown.
    free(b->vk);
    b->vk = nullptr;
    if (!b->soft) gpuShutdown(r);
    mutexUnlock(&g_initLock);
    return 0;
  }
  // From here on v holds a reference to the core, so failures must go through the failed label and
  // not simply return, or the device would never be destroyed.
  v->core = c;
  v->device = c->device;
  v->queue = c->queue;
  v->queueFamily = c->queueFamily;
  VkFormatProperties fp;
  VkPhysicalDeviceFeatures feats;
  // A lost device does not recover. The core stays until the last renderer lets go of it, and only
  // a bring-up after that creates a new one.
  if (atomicLoad(&c->deviceLost)) {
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
  KVT_LOG(LOG_INFO, kSrc, "vulkan: core %.1f ms", vkMsSince(t0));
  vkGetPhysicalDeviceFeatures(c->physical, &feats);
  {
    const char *msaa = getenv("NEL_MSAA");
    // Asked first without NEL_MSAA and then with it: comparing the two tells a device that cannot
    // multisample from a user who switched it off.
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
  // 32 bit float depth is preferred and 16 bit accepted. With neither the format stays undefined,
  // the mesh pipeline is skipped and vkOpsMeshSupported answers 0; the rest still works.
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
  // Comes before the pipelines so that they can be built from the stored cache.
  vkLoadCache(v);
  if (!v->cache) goto failed;
  if (!vkBuildPipelineObjects(v)) {
    fail = "vulkan: pipeline creation failed";
    goto failed;
  }
  {
    int ok = 1;
    // Only modes 0 and 1 are built during bring-up; the entries of the other modes stay null here.
    for (int blend = 0; blend < 2 && ok; blend++) {
      PipelineDesc d = vkBatchDesc(b, 0, blend);
      ok = vkBuildPipeline(b, &d, &v->shape[blend]);
    }
    for (int blend = 0; blend < 2 && ok; blend++) {
      PipelineDesc d = vkBatchDesc(b, 1, blend);
      ok = vkBuildPipeline(b, &d, &v->textured[blend]);
    }
    if (ok) {
      // Selection shares vertex layout, blending and sample count with the textured batch and
      // swaps only the shaders.
      PipelineDesc d = vkBatchDesc(b, 1, 0);
      d.vertexCode = kSpv_selection_vert;
      d.vertexWords = kSpvWords_selection_vert;
      d.fragmentCode = kSpv_selection_frag;
      d.fragmentWords = kSpvWords_selection_frag;
      ok = vkBuildPipeline(b, &d, &v->selection);
    }
    if (ok && v->depthFormat) {
      // Filled by position: vertex layout 3, blend -1 for none, then a single sample whatever
      // v->samples says.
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
  // The cache now holds the pipelines just built, so the next start can use them even if this run
  // ends badly.
  vkSaveCache(b);
  KVT_LOG(LOG_INFO, kSrc, "vulkan: pipelines %.1f ms", vkMsSince(t0));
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
    // Ownership moves to the Texture in slot 0. Without clearing these the teardown would destroy
    // the same handles twice.
    v->whiteImage = VK_NULL_HANDLE;
    v->whiteMemory = VK_NULL_HANDLE;
    v->whiteView = VK_NULL_HANDLE;
    b->textures[0] = t;
    v->stamps[0] = v->frameNumber + 1;
  }
  // Off the UI thread the texture table is not ours to read: adoption writes these sets.
  if (!atomicLoad(&b->backgroundInit))
    for (int f = 0; f < VK_FRAME_SLOTS; f++)
      for (int s = 0; s < 2048; s++) gpuWriteSlotDescriptor(b, f, s);
  // Done on a background thread too, because it touches only this backend's own buffers and sets,
  // not the texture table.
  for (int f = 0; f < VK_FRAME_SLOTS; f++) writeUniformBindings(v, f);
  mutexUnlock(&g_initLock);
  return 1;
failed:
  // fail stays null where the failing step has already logged its own reason.
  if (fail) KVT_LOG(LOG_ERROR, kSrc, "%s", fail);
  if (!b->soft) {
    gpuShutdown(r);
  } else {
    // With a software path the backend lives on, so only its Vulkan part is taken off.
    gpuVulkanTeardown(b);
    free(b->vk);
    b->vk = nullptr;
  }
  mutexUnlock(&g_initLock);
  return 0;
}

// ---- Teardown ------------------------------------------------------------------------------

void vkDestroyBufferMemory(VkDevice d, VkBuffer *buf, VkDeviceMemory *mem, void *mapped) {
  // Unmapping needs memory that still exists, and the buffer goes before the memory bound to it.
  // Null handles are skipped and both are cleared, so a repeated call does nothing; mapped is
  // passed by value, so the caller clears its own copy.
  if (mapped && *mem) vkUnmapMemory(d, *mem);
  if (*buf) vkDestroyBuffer(d, *buf, nullptr);
  if (*mem) vkFreeMemory(d, *mem, nullptr);
  *buf = VK_NULL_HANDLE;
  *mem = VK_NULL_HANDLE;
}

// The view goes before its image and the image before its memory. view may be null for an image
// without one.
void vkDestroyImageMemory(VkDevice d, VkImage *img, VkDeviceMemory *mem, VkImageView *view) {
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
  // An imported texture does not own its image, so its handles are only forgotten here, not
  // destroyed.
  if (t->imported) {
    img = VK_NULL_HANDLE;
    mem = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
  }
  vkDestroyImageMemory(d, &img, &mem, &view);
  t->image = t->memory = t->view = 0;
}

// Destroys what b->vk holds but not the struct, which the caller frees. Null handles are skipped,
// so a bring-up that stopped halfway can be cleaned up with it.
void gpuVulkanTeardown(GpuBackend *b) {
  if (!b || !b->vk) return;
  VkBackendState *v = b->vk;
  vkSwapDestroy(b);
  VkDevice d = v->device;
  if (d) {
    // Objects may be destroyed only when the device has finished with them. After this wait the
    // retired list can be emptied at once.
    vkDeviceWaitIdle(d);
    for (int i = 0; i < v->pendingCount; i++) free(v->pending[i].pixels);
    v->pendingCount = 0;
    for (int i = 0; i < v->retiredCount; i++) {
      RetireEntry &e = v->retired[i];
      // Kind 1 is a buffer with its memory; other entries are treated as an image with memory and
      // view.
      if (e.kind == 1)
        vkDestroyBufferMemory(d, &e.buffer, &e.memory, e.mapped);
      else
        vkDestroyImageMemory(d, &e.image, &e.memory, &e.view);
    }
    free(v->retired);
    v->retired = nullptr;
    v->retiredCount = v->retiredCapacity = 0;
    for (int i = 0; i < v->poolCount; i++)
      vkDestroyImageMemory(d, &v->pool[i].image, &v->pool[i].memory, &v->pool[i].view);
    v->poolCount = 0;
    // Slot 0 is the backend's own; textures still alive lose their images with the device.
    for (int s = 0; s < GPU_TEXTURE_SLOTS; s++) {
      Texture *t = b->textures[s];
      if (!t) continue;
      destroyTextureImages(d, t);
      if (s == 0) {
        // gpuVulkanInitBody allocated this Texture, so it is freed here. Other slots keep their
        // struct and only have their handles set to 0.
        free(t);
        b->textures[0] = nullptr;
      }
    }
    // Still set only when bring-up stopped before the white texture moved into slot 0.
    vkDestroyImageMemory(d, &v->whiteImage, &v->whiteMemory, &v->whiteView);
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
    // Descriptor sets are returned together with their pool, so none is freed singly.
    VkDescriptorPool *dp[3] = {&v->batchPool, &v->tablePool, &v->presentPool};
    for (VkDescriptorPool *p : dp) {
      if (*p) vkDestroyDescriptorPool(d, *p, nullptr);
      *p = VK_NULL_HANDLE;
    }
    for (int i = 0; i < 4; i++) {
      if (v->samplers[i]) vkDestroySampler(d, v->samplers[i], nullptr);
      v->samplers[i] = VK_NULL_HANDLE;
    }
    vkDestroyBufferMemory(d, &v->quadIndex, &v->quadIndexMemory, nullptr);
    vkDestroyBufferMemory(d, &v->readback, &v->readbackMemory, v->readbackMapped);
    v->readbackMapped = nullptr;
    v->readbackCapacity = 0;
    for (int f = 0; f < VK_FRAME_SLOTS; f++) {
      FrameSlot &s = v->frames[f];
      vkDestroyBufferMemory(d, &s.uniform, &s.uniformMemory, s.uniformMapped);
      FrameArena *arenas[3] = {&s.textured, &s.shape, &s.staging};
      for (FrameArena *a : arenas) {
        vkDestroyBufferMemory(d, &a->buffer, &a->memory, a->mapped);
        a->mapped = nullptr;
        a->capacity = a->used = 0;
      }
      if (s.semaphore) vkDestroySemaphore(d, s.semaphore, nullptr);
      if (s.fence) vkDestroyFence(d, s.fence, nullptr);
      // The command buffer goes with its pool, which is why cmd is only set to null below.
      if (s.pool) vkDestroyCommandPool(d, s.pool, nullptr);
      s.semaphore = VK_NULL_HANDLE;
      s.fence = VK_NULL_HANDLE;
      s.pool = VK_NULL_HANDLE;
      s.cmd = VK_NULL_HANDLE;
    }
    if (v->initPool) vkDestroyCommandPool(d, v->initPool, nullptr);
    v->initPool = VK_NULL_HANDLE;
  }
  // Has to be last: if this was the final reference, the device that all the objects above
  // belonged to is destroyed now.
  if (v->core) coreRelease(v->core);
  v->core = nullptr;
  v->device = VK_NULL_HANDLE;
  v->queue = VK_NULL_HANDLE;
}

// ---- Device loss ---------------------------------------------------------------------------

static void vkDumpFaults(VkBackendState *v) {
  if (v->getCheckpointData) {
    VkCheckpointDataNV cps[16];
    for (int i = 0; i < 16; i++) cps[i] = {VK_STRUCTURE_TYPE_CHECKPOINT_DATA_NV};
    // n goes in as the room in cps and comes back as the number filled, so at most 16 checkpoints
    // are logged. Markers are printed as C strings, so whoever sets one must pass text that still
    // exists at this point.
    uint32_t n = 16;
    v->getCheckpointData(v->queue, &n, cps);
    for (uint32_t i = 0; i < n && i < 16; i++)
      KVT_LOG(LOG_ERROR, kSrc, "vulkan: checkpoint %u stage %d marker %s", i, (int)cps[i].stage,
              cps[i].pCheckpointMarker ? (const char *)cps[i].pCheckpointMarker : "?");
  }
  if (v->getFaultInfo) {
    // Asks twice: first for the counts, then for the data in arrays of that size. The loops skip
    // an array that could not be allocated.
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
        // Room for 32 bytes at three characters each plus the terminator, 97 in all. Each snprintf
        // writes two digits, a space and a terminator, which the next one overwrites.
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

// Only the first failure counts: once suspended, later calls return without a log line or a second
// dump. It marks and logs but frees nothing, so the objects stay until the teardown.
void vkSuspendGpu(GpuBackend *b, VkResult result, const char *step) {
  if (!b || b->suspended) return;
  b->suspended = 1;
  // The flag sits in the shared core, so the loss reaches all renderers on this device. It is
  // atomic because they read it without the core lock.
  if (b->vk && b->vk->core) atomicStore(&b->vk->core->deviceLost, 1);
  KVT_LOG(LOG_ERROR, kSrc, "vulkan: %s failed (%d); rendering suspended, close requested", step, (int)result);
  if (b->vk && b->vk->device) vkDumpFaults(b->vk);
}

// ---- Attachment ----------------------------------------------------------------------------

static int vkOpsReady(const GpuBackend *b) { return b->vk && b->vk->device ? 1 : 0; }

// 0 when there is no core to ask.
static int vkOpsMaxTextureSize(const GpuBackend *b) {
  return b->vk && b->vk->core ? (int)b->vk->core->properties.limits.maxImageDimension2D : 0;
}

// The mesh pipeline exists only when the device offered a depth format, so its handle doubles as
// the answer.
static int vkOpsMeshSupported(const GpuBackend *b) { return b->vk && b->vk->mesh ? 1 : 0; }

static void vkOpsRelease(GpuBackend *b) {
  gpuVulkanTeardown(b);
  free(b->vk);
  b->vk = nullptr;
}

// Reads the shared flag, so a loss noticed by another renderer shows here as well, even if this
// backend is not suspended.
static int vkOpsDeviceLost(const GpuBackend *b) {
  const VkBackendState *v = b->vk;
  return v && v->core && atomicLoad(&v->core->deviceLost) ? 1 : 0;
}

// Filled by position, so the order must follow the members of GpuBackendOps.
const GpuBackendOps vkBackendOps = {
    vkGpuBeginFrame, vkGpuSubmit,  vkOpsReady,   vkOpsMaxTextureSize, vkOpsMeshSupported, vkTexCreate,
    vkTexUpdate,     vkTexChanged, vkTexRetire,  vkOpsRelease,        vkOpsDeviceLost,    vkGpuDropFrame,
};

// Works only on a renderer without a backend, else returns 0. The operations table is in place
// before the bring-up starts, and a failed bring-up cleans up by itself, so nothing is undone
// here.
int rendererAttachVulkan(Renderer *r) {
  if (!r || r->backend) return 0;
  GpuBackend *b = gpuBackendNew(r);
  if (!b) return 0;
  b->vkOps = &vkBackendOps;
  return gpuVulkanInitBody(r);
}

// Gives a renderer with Vulkan running or null, never one that is half set up.
Renderer *rendererCreateVulkan(void) {
  Renderer *r = rendererAlloc();
  if (!r) return nullptr;
  if (!rendererAttachVulkan(r)) {
    rendererDestroy(r);
    return nullptr;
  }
  return r;
}
