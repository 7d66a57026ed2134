// Binds a renderer to its platform window and shows each finished frame. On the software path
// the window's frame buffer is the raster target and presenting is a GDI copy of it; the Vulkan
// swapchain comes with the Vulkan backend.
#pragma once

struct Renderer;
struct PlatformWindow;

// 0 without a renderer or backend; software path: stores the window (null: nothing) and gives 1.
int vkSwapAttach(Renderer *r, PlatformWindow *window);
void vkSwapDetach(Renderer *r);
// Shows the frame: software path, when the attached window lives, holds the frame just drawn
// and has its frame buffer, copies it to the window and marks the frame shown.
void vkSwapPresent(Renderer *r);
// vkSwapPresent unless the frame was dropped as unchanged.
void rendererPresent(Renderer *r);
