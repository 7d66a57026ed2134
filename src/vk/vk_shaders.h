// Built-in SPIR-V modules (compiled from src/vk/shaders at build time) and their word counts.
#pragma once
#include <stdint.h>

#define KVT_SHADER(id) \
  extern const uint32_t *const kSpv_##id; \
  extern const uint32_t kSpvWords_##id;
KVT_SHADER(shape_vert)
KVT_SHADER(shape_frag)
KVT_SHADER(textured_vert)
KVT_SHADER(textured_frag)
KVT_SHADER(selection_vert)
KVT_SHADER(selection_frag)
KVT_SHADER(mesh_vert)
KVT_SHADER(mesh_frag)
KVT_SHADER(present_vert)
KVT_SHADER(present_frag)
KVT_SHADER(material_vert)
KVT_SHADER(material_frag)
#undef KVT_SHADER
