// The device core's failure paths free each buffer once: free, malloc, calloc and realloc of this
// executable are wrapped (tests/vulkan/test.cmake), and while armed a pointer freed again without
// an allocation handing it out in between is counted.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "vk_fixture.h"

extern "C" {
void __real_free(void *p);
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
}

namespace {
enum { kFreedMax = 4096 };
SRWLOCK g_lock = SRWLOCK_INIT;
volatile LONG g_armed = 0;
void *g_freed[kFreedMax];
int g_freedCount = 0, g_doubleFrees = 0;

// Under the lock: forgets a pointer an allocation returned.
void handedOut(void *p) {
  for (int i = 0; i < g_freedCount; i++)
    if (g_freed[i] == p) g_freed[i] = g_freed[--g_freedCount];
}

void *tracked(void *p) {
  if (p && g_armed) {
    AcquireSRWLockExclusive(&g_lock);
    handedOut(p);
    ReleaseSRWLockExclusive(&g_lock);
  }
  return p;
}

void arm() {
  AcquireSRWLockExclusive(&g_lock);
  g_freedCount = g_doubleFrees = 0;
  ReleaseSRWLockExclusive(&g_lock);
  InterlockedExchange(&g_armed, 1);
}

int disarm() {
  InterlockedExchange(&g_armed, 0);
  AcquireSRWLockExclusive(&g_lock);
  int n = g_doubleFrees;
  ReleaseSRWLockExclusive(&g_lock);
  return n;
}
}  // namespace

extern "C" {
void __wrap_free(void *p) {
  if (p && g_armed) {
    AcquireSRWLockExclusive(&g_lock);
    int seen = 0;
    for (int i = 0; i < g_freedCount && !seen; i++) seen = g_freed[i] == p;
    if (seen) g_doubleFrees++;
    else if (g_freedCount < kFreedMax) g_freed[g_freedCount++] = p;
    ReleaseSRWLockExclusive(&g_lock);
    if (seen) return;  // the second free is what the test reports; the heap is spared it
  }
  __real_free(p);
}
void *__wrap_malloc(size_t n) { return tracked(__real_malloc(n)); }
void *__wrap_calloc(size_t n, size_t size) { return tracked(__real_calloc(n, size)); }
void *__wrap_realloc(void *p, size_t n) { return tracked(__real_realloc(p, n)); }
}

TEST(VulkanCore, FreeTrackerCountsASecondFree) {
  arm();
  void *volatile p = malloc(64);  // volatile: the compiler keeps the calls
  free(p);
  free(p);
  void *volatile q = malloc(64);  // may hand out p again: freeing it once more is no fault
  free(q);
  EXPECT_EQ(disarm(), 1);
}

TEST(VulkanCore, CpuOnlyRefusalFreesEachBufferOnce) {
  if (!vkLoaderReady()) GTEST_SKIP() << "no Vulkan loader";
  const char *was = getenv("NEL_VK_CPU");
  std::string keep = std::string("NEL_VK_CPU=") + (was ? was : "");
  _putenv("NEL_VK_CPU=0");
  LogCapture log;
  arm();
  Renderer *r = rendererCreateVulkan();
  int doubles = disarm();
  rendererDestroy(r);
  _putenv(keep.c_str());
  if (r) GTEST_SKIP() << "a graphics card starts here";
  EXPECT_EQ(doubles, 0) << log.text();
}
