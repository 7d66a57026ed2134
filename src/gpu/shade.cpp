// The grain hash of the shape shader modes, the same as the Vulkan shape fragment shader's.
#include "gpu/shade.h"

uint32_t shadeGrainHash(uint32_t cx, uint32_t cy, uint32_t seed) {
  uint32_t h = cx * 0x165667B1u + cy * 0x27D4EB2Fu + seed * 0x85EBCA77u;
  h = (h ^ (h >> 13)) * 0x4BF19F61u;
  return (h & 0xFFFFu) ^ (h >> 16);
}
