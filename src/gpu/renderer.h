// The drawing context of one window: two vertex streams inside the record, the span list
// (draw commands tagged with clip, layer and blend), clips, layer scopes, the damage list and
// the frame cycle. Spans are handed to the backend (gpu_backend.h) at frame end and whenever a
// stream fills. Shapes are declared in gpu/shapes.h, textures in gpu/texture.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Color {
  float r, g, b, a;
};

// Textured pipeline vertex (32 bytes).
struct TexturedVertex {
  float x, y;
  float u, v;
  float r, g, b, a;  // multiplies the texture sample, straight alpha
};

// Shape pipeline vertex (72 bytes). The mode and its parameters are read by gpu/shade.h.
struct ShapeVertex {
  float x, y;
  float colA[4];
  float colB[4];
  float params[4];
  float mode;  // 0 solid, 1 linear gradient, 2 radial gradient, 3 soft shape, 4 inner shade, 5 grain
  float kind;  // shape kind for modes 3 and 4
  uint32_t reserved[2];
};

// One draw command: eleven 32-bit fields (hashed as they are laid out).
struct RenderSpan {
  int32_t kind;  // 0 shape stream, 1 textured stream
  int32_t slot;
  int32_t blend;
  int32_t firstVertex;
  int32_t vertexCount;
  int32_t firstIndex;  // textured: firstVertex / 4 * 6
  int32_t layer;
  float clipX, clipY, clipW, clipH;
};

struct RenderRect {
  float x, y, w, h;
};

enum BlendMode {
  BLEND_ALPHA = 0,
  BLEND_ADD = 1,
  BLEND_MULTIPLY = 2,
  BLEND_SCREEN = 3,
  BLEND_DARKEN = 4,
  BLEND_LIGHTEN = 5,
  BLEND_REVERSE_SUBTRACT = 6,
};

enum {
  RENDERER_TEXTURED_MAX = 65536,
  RENDERER_SHAPE_MAX = 98304,
  RENDERER_SPARE_STREAMS = 2,
  RENDERER_SPANS_INITIAL = 256,
  RENDERER_CLIP_MAX = 16,
  RENDERER_SCOPE_MAX = 8,
  RENDERER_DAMAGE_MAX = 16,
  RENDERER_LAYERS = 4,
};

struct GpuBackend;
struct Texture;

struct RendererScope {
  int32_t layer;
  int32_t clipBase;
};

struct Renderer {
  TexturedVertex *textured;
  ShapeVertex *shapes;
  int32_t texturedCount;
  int32_t shapeCount;
  RenderSpan *spans;
  RenderSpan *spanScratch;
  int32_t spanCount;
  int32_t spanCapacity;
  float projection[16];
  RenderRect clipStack[RENDERER_CLIP_MAX];
  int32_t clipDepth;
  int32_t clipBase;
  int32_t clipOverflow;
  int32_t emptyClip;
  RenderRect clip;
  RenderRect fullFrame;
  int32_t layer;
  int32_t blend;
  int32_t scopeDepth;
  int32_t scopeOverflow;
  RendererScope scopeStack[RENDERER_SCOPE_MAX];
  RenderRect damage[RENDERER_DAMAGE_MAX];
  int32_t damageCount;
  float scale;
  int32_t drawCount;
  int32_t primitiveCount;
  int32_t suppressed;
  int32_t targetRebuilds;
  uint64_t frameNumber;
  float clearColor[4];
  int32_t width;
  int32_t height;
  uint64_t lastFrameHash;
  int32_t hashValid;
  int32_t frameDropped;
  // Spans [0, baseSpans) of the frame's first submission are its base layer
  // (rendererBaseLayerEnd); 0: none.
  int32_t baseSpans;
  uint64_t serial;  // unique per renderer in the process, never reused (caches key by it)
  GpuBackend *backend;
  // The other pairs of vertex streams of a software renderer (null until its first swap), oldest
  // first: each submission is recorded into the pair of the submission before last, because a
  // raster worker the system stopped may still read the last two jobs' streams (and the workers
  // still hold the lines they read; writing over shared lines costs more than the recording).
  TexturedVertex *texturedSpare[RENDERER_SPARE_STREAMS];
  ShapeVertex *shapesSpare[RENDERER_SPARE_STREAMS];
  TexturedVertex texturedStorage[RENDERER_TEXTURED_MAX];
  ShapeVertex shapeStorage[RENDERER_SHAPE_MAX];
};

static_assert(sizeof(TexturedVertex) == 32, "textured vertex layout");
static_assert(sizeof(ShapeVertex) == 72, "shape vertex layout");
static_assert(offsetof(ShapeVertex, colB) == 24 && offsetof(ShapeVertex, params) == 40 &&
                  offsetof(ShapeVertex, mode) == 56 && offsetof(ShapeVertex, kind) == 60,
              "shape vertex offsets");
static_assert(sizeof(RenderSpan) == 44, "span layout");

// Bumped by every mid-frame flush and every texture or atlas change: content the streams do not
// show; hashed into every software frame. UI thread.
extern uint64_t rendererGeneration;

// Creation and teardown.
Renderer *rendererAlloc(void);           // record with 256-span lists and no backend; null when out of memory
Renderer *rendererCreateSoftware(void);  // rendererAlloc + gpuSoftInit; null on either failure
// The Vulkan pair is defined in vk/vk_gpu.cpp, beside the Vulkan backend's table.
int rendererAttachVulkan(Renderer *r);   // 1 with a Vulkan device up; 0 for null, an existing backend or failure
Renderer *rendererCreateVulkan(void);    // rendererAlloc + rendererAttachVulkan; null on failure
void rendererDestroy(Renderer *r);       // gpuShutdown, then the lists and the record; null ignored

// Frame.
// Resets the streams, spans, clips, layer, blend and counts; a scale below 0.01 (or NaN) reads as 1;
// a null clear colour is transparent black; then gpuBeginFrame.
void rendererBeginFrame(Renderer *r, int width, int height, float scale, const Color *clear);
// Sorts and submits; on the software path an unchanged frame (same hash) is dropped instead.
void rendererEndFrame(Renderer *r);
// Stable, by layer (out of 0..3 reads as 0); a base layer with a span of a higher layer is
// forgotten. Null ignored.
void rendererSortSpans(Renderer *r);
int rendererIsSoftware(const Renderer *r);          // 1 once a software frame has reached the window
uint64_t rendererFrameHash(const Renderer *r);      // over streams, spans, projection, size, generation
uint64_t rendererHash(uint64_t h, const void *data, size_t size);  // h extended by the bytes
// Exchanges the vertex streams with the oldest spare pair, the spares allocated on the first call;
// 0 (streams kept) when they cannot be. For a submitted record, whose counts are about to be emptied; null ignored.
int rendererSwapStreams(Renderer *r);

// Recording.
// Ends the frame's base layer: what was recorded so far, drawn over the clear colour, is kept by
// the software path and reused by later frames while its spans, vertices and textures are the
// same. Only in layer 0 and before the frame's first submission; the next draw starts a new span.
void rendererBaseLayerEnd(Renderer *r);
// The last span when it matches (kind, slot, blend, layer, clip), else a new one; null when the list
// cannot grow.
RenderSpan *rendererSpan(Renderer *r, int kind, int slot, int blend, int firstVertex, int firstIndex);
// count zeroed shape vertices (the caller commits them); null when suppressed, the clip is empty,
// count is not above 0, or count does not fit the stream even after a flush.
ShapeVertex *shapeReserveBlended(Renderer *r, int count, int blend);
void drawRect(Renderer *r, float x, float y, float w, float h, const Color *c);  // nothing unless w, h > 0
// Six shape vertices in the current blend; null colour or params read as zero; w and h untested.
void drawRectEx(Renderer *r, float x, float y, float w, float h, const Color *c, const float *params,
                float mode);
void drawRectOutline(Renderer *r, float x, float y, float w, float h, const Color *c);  // one-pixel frame
// One textured quad; uv: (u, v) of the top-left, top-right, bottom-right, bottom-left corners (null
// draws nothing); slot 0 is untextured.
void addQuadUv(Renderer *r, float x, float y, float w, float h, const float *uv, float red, float green,
               float blue, float alpha, int slot);
// addQuadUv over (u0, v0)..(u1, v1); a null tint draws nothing, a null texture is slot 0.
void drawTexture(Renderer *r, float x, float y, float w, float h, const Texture *t, const Color *tint,
                 float u0, float v0, float u1, float v1);
// The whole texture in one of the eight Exif orientations; outside 1..8 reads as 1.
void drawTextureOriented(Renderer *r, float x, float y, float w, float h, const Texture *t,
                         const Color *tint, int orientation);

// Clip, layers, blend and other state. Null renderers are ignored.
// Pushes the rectangle cut to the enclosing clip; beyond 16 deep logs once and counts the overflow.
void rendererClipPush(Renderer *r, float x, float y, float w, float h);
void drawClipPush(Renderer *r, float x, float y, float w, float h);  // rendererClipPush
void rendererClipPop(Renderer *r);                                   // an overflowed push first; empty: nothing
// Layer scope (0..3, else 0) with its own clip base, clipped to the rectangle; beyond 8 deep logs once.
void drawLayerBegin(Renderer *r, int layer, float x, float y, float w, float h);
void drawLayerEnd(Renderer *r);
int rendererSetBlend(Renderer *r, int mode);  // the previous mode; outside 0..6 sets 0; 0 for null
void rendererSetSuppressed(Renderer *r, int flag);
int rendererDrawCount(const Renderer *r);     // draws this frame; -1 for null
// Merges into an overlapping rectangle, else adds; past 16 everything becomes one union.
void rendererDamageAdd(Renderer *r, float x, float y, float w, float h);
int rendererDamageTest(const Renderer *r, float x, float y, float w, float h);  // 1 when it overlaps damage
int rendererMeshSupported(const Renderer *r);  // 1 on a Vulkan path with the mesh pipeline

// "NELVO BOUNDS: ..." on standard error.
void rendererBoundsReport(const char *message, int index, int count, int line, const char *op);

#include "gpu/gpu_backend.h"
#include "gpu/shapes.h"
#include "gpu/texture.h"
