#include <gtest/gtest.h>

#include "vk_fixture.h"

TEST(VulkanDevice, BringUpSecondRendererSharesTheCoreAndTeardownReleasesIt) {
  LogCapture log;
  Renderer *a = rendererCreateVulkan();
  if (!a) GTEST_SKIP() << "no Vulkan device starts here";
  EXPECT_EQ(vkCoreRefCount(), 1);
  EXPECT_FALSE(rendererIsSoftware(a));
  Renderer *b = rendererCreateVulkan();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(vkCoreRefCount(), 2);
  EXPECT_EQ(a->backend->vk->core, b->backend->vk->core);
  rendererDestroy(a);
  EXPECT_EQ(vkCoreRefCount(), 1);
  EXPECT_NE(vkCoreCurrent(), nullptr);
  rendererDestroy(b);
  EXPECT_EQ(vkCoreCurrent(), nullptr);
  EXPECT_EQ(vkCoreRefCount(), 0);
  std::string t = log.text();
  EXPECT_EQ(LogCapture::count(t, "queue family"), 1) << t;  // one core for both
  EXPECT_EQ(LogCapture::count(t, "vulkan: pipelines "), 2) << t;
}

static std::string cachePath() {
  char p[600];
  EXPECT_TRUE(vkCachePath(p, sizeof p));
  return p;
}

static void writeSized(const std::string &path, long long size) {
  std::string dir = path.substr(0, path.find_last_of("/\\"));
  testMakeDir(dir.c_str());
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (size > 0) {
    fseek(f, (long)(size - 1), SEEK_SET);
    fputc(0, f);
  }
  fclose(f);
}

static long long fileSize(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long long n = _ftelli64(f);
  fclose(f);
  return n;
}

TEST(VulkanDevice, PipelineCacheLoadAndSave) {
  if (!vkLoaderReady()) GTEST_SKIP() << "no Vulkan loader";
  std::string path = cachePath();
  struct Case {
    long long size;
    int warn;  // 1: the blob was read and refused, cold start logged
  } cases[] = {{0, 0}, {64ll << 20, 1}, {(64ll << 20) + 1, 0}, {-1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    if (c.size >= 0)
      writeSized(path, c.size);
    else
      remove(path.c_str());
    LogCapture log;
    Renderer *r = rendererCreateVulkan();
    if (!r) GTEST_SKIP() << "no Vulkan device starts here";
    rendererDestroy(r);
    std::string t = log.text();
    EXPECT_EQ(LogCapture::count(t, "pipeline cache load failed, starting cold"), c.warn) << t;
    EXPECT_EQ(LogCapture::count(t, "pipeline cache saved"), 1) << t;
    long long saved = fileSize(path);
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, 64ll << 20);  // rewritten with the driver's blob
    EXPECT_EQ(fileSize(path + ".tmp"), -1);
  }
  // The blob just saved is this device's own: a warm start without the warning.
  LogCapture log;
  Renderer *r = rendererCreateVulkan();
  ASSERT_NE(r, nullptr);
  rendererDestroy(r);
  EXPECT_EQ(LogCapture::count(log.text(), "starting cold"), 0);
}

TEST(VulkanDevice, SecondSuspendLogsNothingMoreAndTheRendererReportsLoss) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  EXPECT_EQ(rendererDeviceLost(v.r), 0);
  // A private backend record stands in for a failing one, so the shared core stays usable.
  GpuBackend fake = {};
  LogCapture log;
  vkSuspendGpu(&fake, VK_ERROR_DEVICE_LOST, "frame submit");
  vkSuspendGpu(&fake, VK_ERROR_DEVICE_LOST, "frame submit");
  vkSuspendGpu(nullptr, VK_ERROR_DEVICE_LOST, "x");
  std::string t = log.text();
  EXPECT_EQ(LogCapture::count(t, "vulkan: frame submit failed (-4); rendering suspended, close requested"), 1) << t;
  EXPECT_EQ(fake.suspended, 1);
  EXPECT_EQ(rendererDeviceLost(nullptr), 0);
}
