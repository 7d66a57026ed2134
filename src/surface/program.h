// Bake programs: one node of a compiled material turned into a flat list of instructions in
// dependency order, with every property bound (constants, buffer channels, uniform numbers), the
// buffers they write, the gradient stops, the result and the variant's seed and offsets. Also the
// expression language of quoted property values.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "surface/material.h"
#include "surface/nodes.h"

enum { SURFACE_BUILD_DEPTH_MAX = 256 };  // nodes reached through one another; nesting of one expression

struct SurfaceBuffer {
  uint8_t channels;
  float coordScale;  // coordinate units per bake pixel, 0 for non-coordinates
};

struct SurfaceProgram {
  SurfaceInstr *instrs;
  int instrCount, instrCap;
  SurfaceBuffer *buffers;
  int bufferCount, bufferCap;
  SurfaceStop *stops;
  int stopCount, stopCap;
  SurfaceRef output;
  int outputChannels;  // 1 or 3
  int displayMode;     // 0 colour, 1 one-channel value, 2 three-channel value
  int apron;           // pixels a tile computes around itself
  float s;             // bake pixels per logical pixel
  float ox, oy, oz;
  uint32_t seed;
};

// Builds node `node` of material m for a variant and scale (0 or less is 1). Null with error
// (SURFACE_ERROR_SIZE bytes) set: the material's own error, "no such node", "out of memory", or
// "line %d: " and a build message.
SurfaceProgram *surfaceProgramBuild(const SurfaceMaterial *m, int node, int variant, float scale, char *error);
// FNV-1a (64-bit) over everything that decides the pixels; equal programs bake the same.
uint64_t surfaceProgramHash(const SurfaceProgram *p);
void surfaceProgramFree(SurfaceProgram *p);  // null is ignored

// 32-bit FNV-1a of a text (material and node names, node seeds).
uint32_t surfaceNameHash(const char *text);
// "#rrggbb" or "#rrggbbaa" (alpha not read) to linear red, green and blue; 0 when malformed.
int surfaceColorParse(const char *text, float rgb[3]);
