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
