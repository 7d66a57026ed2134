// Fills the context's GPU seam with the renderer's Vulkan backend and its deferred start, so
// that windows start on the software path and move to Vulkan once the card has been checked.
// Without it (as in most UI tests) every window stays on the software path.
#pragma once

void contextGpuApiInstall(void);
