// The pure choices of device bring-up and of the swapchain, over tables of reported values.
#include <gtest/gtest.h>

#include "vk_fixture.h"

TEST(VulkanDecide, DeviceChoice) {
  const VkPhysicalDeviceType I = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                             C = VK_PHYSICAL_DEVICE_TYPE_CPU;
  struct Case {
    std::vector<VkDeviceCandidate> list;
    int allowCpu, want;
  } cases[] = {
      {{{VK_API_VERSION_1_3, I, 1}, {VK_API_VERSION_1_3, D, 1}}, 0, 1},  // discrete beats a first integrated
      {{{VK_API_VERSION_1_2, D, 1}, {VK_API_VERSION_1_3, D, 1}}, 0, 0},  // two discrete: the first
      {{{VK_API_VERSION_1_0, D, 1}, {VK_API_VERSION_1_1, C, 1}}, 1, 1},  // 1.0 is never picked
      {{{VK_API_VERSION_1_0, D, 1}}, 1, -1},
      {{{VK_API_VERSION_1_3, D, 0}, {VK_API_VERSION_1_1, I, 1}}, 0, 1},  // no graphics queue
      {{{VK_API_VERSION_1_1, C, 1}, {VK_API_VERSION_1_3, I, 1}}, 1, 0},  // no discrete: the first usable
      {{{VK_API_VERSION_1_1, C, 1}, {VK_API_VERSION_1_3, I, 1}}, 0, 1},  // a CPU device is no card
      {{{VK_API_VERSION_1_3, C, 1}}, 0, -1},                             // only a CPU device: none
      {{{VK_API_VERSION_1_3, C, 1}}, 1, 0},                              // unless CPU devices are asked for
      {{}, 1, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(vkPickDevice(c.list.data(), (int)c.list.size(), c.allowCpu), c.want);
  struct Env {
    const char *text;
    int allowed;
  } envs[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 0}};
  for (const Env &e : envs) EXPECT_EQ(vkCpuDevicesAllowed(e.text), e.allowed) << (e.text ? e.text : "(unset)");
}

TEST(VulkanDecide, DynamicRenderingByTheEffectiveVersion) {
  struct Case {
    uint32_t instance, device;
    int ext, want;
  } cases[] = {
      {VK_API_VERSION_1_3, VK_API_VERSION_1_3, 1, 0},   // 1.3 never enables the extension
      {VK_API_VERSION_1_3, VK_API_VERSION_1_2, 1, 1},   // 1.2 device with the extension
      {VK_API_VERSION_1_3, VK_API_VERSION_1_1, 0, -1},  // neither
      {VK_API_VERSION_1_2, VK_API_VERSION_1_3, 1, 1},   // instance 1.2 limits a 1.3 device
      {VK_API_VERSION_1_2, VK_API_VERSION_1_3, 0, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vkDynamicRenderingPlan(vkEffectiveApi(c.instance, c.device), c.ext), c.want)
        << c.instance << " " << c.device;
}

TEST(VulkanDecide, SamplesAndPoolVariables) {
  const VkSampleCountFlags four = VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT, one = VK_SAMPLE_COUNT_1_BIT;
  struct Case {
    VkSampleCountFlags counts;
    int standard;
    const char *env;
    int want;
  } cases[] = {
      {four, 1, nullptr, 4}, {four, 0, nullptr, 1}, {one, 1, nullptr, 1}, {four, 1, "0", 1},
      {four, 1, "off", 1},   {four, 1, "8", 4},     {one, 1, "8", 1},     {four, 1, "1", 4},
  };
  for (const Case &c : cases) EXPECT_EQ(vkPickSamples(c.counts, c.standard, c.env), c.want) << (c.env ? c.env : "-");
  struct Pool {
    const char *env;
    int want;
  } pools[] = {{nullptr, 0}, {"99", 16}, {"-3", 0}, {"2", 2}, {"abc", 0}, {"16", 16}};
  for (const Pool &p : pools) EXPECT_EQ(vkPoolSizeFrom(p.env), p.want) << (p.env ? p.env : "-");
}

TEST(VulkanDecide, SurfaceFormat) {
  const VkColorSpaceKHR S = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR, X = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
  struct Case {
    std::vector<VkSurfaceFormatKHR> list;
    int want, fallback;
  } cases[] = {
      {{{VK_FORMAT_B8G8R8A8_SRGB, S}, {VK_FORMAT_B8G8R8A8_UNORM, S}}, 1, 0},
      {{{VK_FORMAT_R8G8B8A8_UNORM, X}, {VK_FORMAT_R8G8B8A8_UNORM, S}}, 1, 0},
      {{{VK_FORMAT_B8G8R8A8_SRGB, S}}, 0, 2},  // only an sRGB format: still a swapchain
      {{{VK_FORMAT_B8G8R8A8_SRGB, S}, {VK_FORMAT_R16G16B16A16_SFLOAT, X}}, 1, 1},
  };
  for (const Case &c : cases) {
    int fb = -1;
    EXPECT_EQ(vkSwapPickFormatFrom(c.list.data(), (int)c.list.size(), &fb), c.want);
    EXPECT_EQ(fb, c.fallback);
  }
  EXPECT_EQ(vkSwapPickFormatFrom(nullptr, 0, nullptr), -1);
}

TEST(VulkanDecide, PresentMode) {
  const VkPresentModeKHR F = VK_PRESENT_MODE_FIFO_KHR, M = VK_PRESENT_MODE_MAILBOX_KHR, I = VK_PRESENT_MODE_IMMEDIATE_KHR;
  struct Case {
    std::vector<VkPresentModeKHR> modes;
    int tearing, fifo;
    VkPresentModeKHR want;
  } cases[] = {
      {{F, M, I}, 0, 0, M}, {{F, I}, 0, 0, F}, {{F, M, I}, 1, 0, I}, {{F, M}, 1, 0, F},  // tearing without immediate
      {{F, M, I}, 0, 1, F},                                                              // FIFO over mailbox
      {{F, M, I}, 1, 1, I},                                                              // tearing first
  };
  for (const Case &c : cases)
    EXPECT_EQ(vkSwapPickPresentModeFrom(c.modes.data(), (int)c.modes.size(), c.tearing, c.fifo), c.want);
}

TEST(VulkanDecide, ExtentImageCountAndUsage) {
  VkSurfaceCapabilitiesKHR c = {};
  c.minImageExtent = {64, 32};
  c.maxImageExtent = {4096, 2048};
  c.currentExtent = {800, 600};
  VkExtent2D e = vkSwapExtentFrom(&c, 1000, 1000);
  EXPECT_EQ(e.width, 800u);
  EXPECT_EQ(e.height, 600u);
  c.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  struct Ext {
    int w, h;
    uint32_t ww, wh;
  } exts[] = {{1000, 700, 1000, 700}, {10, 10, 64, 32}, {9000, 9000, 4096, 2048}, {-5, 100, 64, 100}};
  for (const Ext &x : exts) {
    e = vkSwapExtentFrom(&c, x.w, x.h);
    EXPECT_EQ(e.width, x.ww);
    EXPECT_EQ(e.height, x.wh);
  }
  c.currentExtent = {0, 0};  // minimised
  e = vkSwapExtentFrom(&c, 500, 500);
  EXPECT_EQ(e.width, 0u);
  struct Count {
    uint32_t min, max, want;
  } counts[] = {{2, 0, 3}, {2, 3, 3}, {3, 3, 3}, {1, 8, 2}};
  for (const Count &k : counts) {
    c.minImageCount = k.min;
    c.maxImageCount = k.max;
    EXPECT_EQ(vkSwapImageCountFrom(&c), k.want);
  }
  c.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  EXPECT_EQ(vkSwapUsageFrom(&c), (VkImageUsageFlags)VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  c.supportedUsageFlags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  EXPECT_EQ(vkSwapUsageFrom(&c),
            (VkImageUsageFlags)(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
}

TEST(VulkanDecide, CacheSizesAndHeader) {
  struct Size {
    long long size;
    int want;
  } sizes[] = {{0, 0}, {-1, 0}, {1, 1}, {64ll << 20, 1}, {(64ll << 20) + 1, 0}};
  for (const Size &s : sizes) EXPECT_EQ(vkCacheSizeUsable(s.size), s.want) << s.size;
  VkPhysicalDeviceProperties p = {};
  p.vendorID = 0x10005;
  p.deviceID = 7;
  for (int i = 0; i < 16; i++) p.pipelineCacheUUID[i] = (uint8_t)(i * 3);
  uint8_t blob[40] = {};
  uint32_t head[4] = {32, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, p.vendorID, p.deviceID};
  memcpy(blob, head, 16);
  memcpy(blob + 16, p.pipelineCacheUUID, 16);
  EXPECT_TRUE(vkCacheHeaderMatches(blob, sizeof blob, &p));
  EXPECT_FALSE(vkCacheHeaderMatches(blob, 31, &p));  // shorter than a header
  struct Bad {
    int offset;
    uint8_t value;
  } bad[] = {{0, 16}, {4, 2}, {8, 1}, {12, 9}, {20, 0xEE}};
  for (const Bad &b : bad) {
    uint8_t copy[40];
    memcpy(copy, blob, sizeof copy);
    copy[b.offset] = b.value;
    EXPECT_FALSE(vkCacheHeaderMatches(copy, sizeof copy, &p)) << b.offset;
  }
}
