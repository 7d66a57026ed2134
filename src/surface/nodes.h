// Node operators of surface materials: the 21 node kinds with their properties and outputs, the
// gradient noise kernel, the math opcodes, and one evaluator per kind over a tile's working area.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum SurfacePropKind : uint8_t { PROP_FIELD = 1, PROP_NUMBER = 2, PROP_COORD = 3, PROP_COLOR = 4, PROP_ENUM = 5 };
enum {
  SURFACE_KIND_COUNT = 21,
  SURFACE_INPUTS = 8,
  SURFACE_NUMBERS = 12,
  SURFACE_PROPS_MAX = 10,
  SURFACE_OUTPUTS_MAX = 6,
  SURFACE_OCTAVES_MAX = 24,       // more octaves add nothing a float can hold
  SURFACE_BLUR_RADIUS_MAX = 1024,  // a tile's working area must stay bounded
  SURFACE_TILE = 64,               // a bake's tiles are SURFACE_TILE x SURFACE_TILE pixels
  SURFACE_BAND_ROWS = 16           // rows evaluated between two looks at the cancel flag
};
enum SurfaceKindIndex {
  KIND_COORD, KIND_STRETCH, KIND_ROTATE, KIND_WARP, KIND_DISPLACE, KIND_MIX, KIND_PLANAR, KIND_POLAR,
  KIND_PERLIN, KIND_RIDGE, KIND_CELLS, KIND_HASH, KIND_PIXEL_DISTANCE, KIND_MATH, KIND_LEVELS, KIND_EDGE,
  KIND_LINE, KIND_BLUR, KIND_GRADIENT_MAP, KIND_BLEND, KIND_OUTPUT
};

// Three constant values (buffer -1), or a buffer and its first channel.
struct SurfaceRef {
  float c[3];
  int buffer;
  int channel;
};

struct SurfaceStop {
  float position, r, g, b;  // colours linear
};

// One instruction of a bake program; slots not bound are the constant 0.
struct SurfaceInstr {
  SurfaceRef in[SURFACE_INPUTS];
  float num[SURFACE_NUMBERS];  // gradientMap: 9 first stop, 10 stop count; noise kinds: 7 the scale of `in`
  uint32_t seed;
  int reach;     // pixels read around a pixel
  int margin;    // pixels around the output tile where the result must be right
  uint8_t mode;  // blend's mode, math's opcode
  int kind;
  int out;       // output buffer
  int scratch;   // blur's scratch buffer, -1 none
};

// What an evaluator sees of one tile: buffer b's channel c is planes[b] + c * plane. The area may
// be a band of rows of the tile's working area; plane stays the spacing of the whole area's planes.
struct SurfaceTile {
  float **planes;
  int stride, rows;  // the area (stride a multiple of 8)
  size_t plane;      // floats between two channels of a buffer
  int x0, y0;        // the area's origin in bake pixels
  float s;           // bake pixels per logical pixel
  float ox, oy, oz;  // variant offsets
  const SurfaceStop *stops;
  int coreX, coreY;        // the 64 x 64 output tile's first column and row in the area
  const int32_t *cancel;   // atomic, nonzero once the bake is cancelled; null never
};

typedef void (*SurfaceEval)(const SurfaceInstr *in, const SurfaceTile *tile);

struct SurfacePropSpec {
  const char *name;
  SurfacePropKind kind;
  int slot;
  bool required;
  float def;
  const char *names;  // enum values separated by '|'
};

struct SurfaceOutputSpec {
  const char *name;  // "" is the default output
  int first, count;
};

struct SurfaceNodeKind {
  const char *name;
  SurfaceEval eval;
  const char *positional;  // the property a second value sets ("expr" for math)
  int channels;            // channels of the node's buffer
  int propCount;
  SurfacePropSpec props[SURFACE_PROPS_MAX];
  int outputCount;
  SurfaceOutputSpec outputs[SURFACE_OUTPUTS_MAX];
};

extern const SurfaceNodeKind surfaceKinds[SURFACE_KIND_COUNT];

// The row of a kind name (exact), or -1.
int surfaceKindFind(const char *name);
// The property spec of a kind by name, or null.
const SurfacePropSpec *surfaceKindProp(int kind, const char *name);

// The lattice hash finaliser.
uint32_t surfaceLowbias32(uint32_t h);
// Gradient noise at 8 points (x, y, z arrays of 8); out gets 8 values, before calibration.
void surfaceNoise8(const float *x, const float *y, const float *z, uint32_t seed, float *out);
// The kernel's paths, with equal output bits: plain x86-64 (the reference) and AVX2. The widest
// the processor has is in use from start.
enum SurfaceNoisePath { SURFACE_NOISE_PLAIN = 0, SURFACE_NOISE_AVX2 = 1 };
int surfaceNoisePath(void);
// Puts a path in use while no bake runs (tests, benchmarks): 1, or 0 when the processor lacks it.
int surfaceNoiseForce(int path);
// Measures the kernel's amplitude once (later calls do nothing); the fractal sums scale by it.
void surfaceNoiseCalibrate(void);
float surfaceNoiseAmplitude(void);  // 1 before the calibration

// The math opcodes (0..19; above gives 0): per pixel, and as constant folding computes them.
float surfaceMathPixel(int op, float a, float b, float c);
float surfaceMathFold(int op, float a, float b, float c);
