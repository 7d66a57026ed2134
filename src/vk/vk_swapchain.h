// Binds a renderer to its platform window and shows each finished frame. On the software path
// the window's frame buffer is the raster target and presenting is a GDI copy of it; on the
// Vulkan path a Win32 surface and swapchain receive the drawn image through the present pass.
#pragma once
#include <stdint.h>
#include <vulkan/vulkan.h>

struct Renderer;
struct PlatformWindow;
struct GpuBackend;

enum { VK_SWAP_IMAGES_MAX = 16 };

struct VkSwapState {
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkFormat format;
  VkColorSpaceKHR colorSpace;
  uint32_t width, height;
  uint32_t imageCount;
  VkImage images[VK_SWAP_IMAGES_MAX];
  VkImageView views[VK_SWAP_IMAGES_MAX];
  VkSemaphore renderFinished[VK_SWAP_IMAGES_MAX];
  VkImageLayout layouts[VK_SWAP_IMAGES_MAX];
  VkPresentModeKHR presentMode;
  int presentDescriptorWrites;
  int transferSource;  // the images were made with transfer-source usage
};

// Attachment.
// 0 without a renderer or backend; software path: stores the window and gives 1; a null window gives
// 1 and does nothing; Vulkan: 1 with a surface and swapchain built.
int vkSwapAttach(Renderer *r, PlatformWindow *window);
void vkSwapDetach(Renderer *r);     // software: forgets the window; Vulkan: vkSwapDestroy; null ignored
void vkSwapDestroy(GpuBackend *b);  // waits idle, frees views, semaphores, swapchain, surface; none: nothing
int vkSwapRebuild(GpuBackend *b);   // 0 without a surface; else the swapchain again at the drawn size
int vkSwapCreateSwapchain(GpuBackend *b, VkSwapState *s, int width, int height);  // 1 built; 0 logged
// After the drawn image changed size: rebuilt when the extent differs or none exists yet.
void vkSwapFollowTarget(GpuBackend *b);
void vkWritePresentSet(GpuBackend *b, int frameSlot);  // nothing without a drawn view or present set

// Presenting.
// Shows the frame (software: GDI copy of the window's frame buffer; Vulkan: present pass,
// submission and queue present).
void vkSwapPresent(Renderer *r);
void rendererPresent(Renderer *r);  // vkSwapPresent unless the frame was dropped as unchanged

// Pure choices over what the surface reports.
// Index of the format to take; *fallback: 0 preferred, 1 first non-sRGB-nonlinear, 2 first entry.
int vkSwapPickFormatFrom(const VkSurfaceFormatKHR *formats, int count, int *fallback);
// fifo: FIFO at once; else mailbox (tearing: immediate) when listed, else FIFO.
VkPresentModeKHR vkSwapPickPresentModeFrom(const VkPresentModeKHR *modes, int count, int tearing, int fifo);
// The surface's current extent when fixed, else the size clamped to its limits (negative reads as 0).
VkExtent2D vkSwapExtentFrom(const VkSurfaceCapabilitiesKHR *caps, int width, int height);
uint32_t vkSwapImageCountFrom(const VkSurfaceCapabilitiesKHR *caps);  // minimum + 1, cut to the maximum
VkImageUsageFlags vkSwapUsageFrom(const VkSurfaceCapabilitiesKHR *caps);  // colour, + transfer source if allowed
