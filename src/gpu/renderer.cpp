// Renderer front: record, frame cycle, spans, rectangles, textured quads, clips, layer scopes,
// blend, damage list and the software frame hash.
#include "gpu/renderer.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/soft_raster.h"

// Collects a frame's drawing as vertices and spans and hands it to the backend. rendererBeginFrame
// resets the streams, clips and layers; the draw calls append vertices and ask rendererSpan for
// the run they belong to; rendererEndFrame sorts the spans by layer, hashes the frame and submits
// it, or drops it when it equals the last one. A full stream is flushed in mid-frame, which
// empties vertices and spans but keeps clip, layer and blend. Span pointers therefore hold only
// until the next flush, sort or rendererSpan call.
static const char *kSrc = "src/gpu/renderer";

uint64_t rendererGeneration = 0;

void rendererBoundsReport(const char *message, int index, int count, int line, const char *op) {
  fprintf(stderr, "NELVO BOUNDS: %s (index=%d count=%d %s:%d %s)\n", message, index, count, kSrc, line, op);
  fflush(stderr);
}

Renderer *rendererAlloc(void) {
  Renderer *r = (Renderer *)malloc(sizeof(Renderer));
  if (!r) return nullptr;
  // Only the members before texturedStorage are zeroed; the vertex storage from there on stays
  // unset. A member that must start at zero has to be declared before it.
  memset(r, 0, offsetof(Renderer, texturedStorage));
  r->spans = (RenderSpan *)malloc(sizeof(RenderSpan) * RENDERER_SPANS_INITIAL);
  r->spanScratch = (RenderSpan *)malloc(sizeof(RenderSpan) * RENDERER_SPANS_INITIAL);
  if (!r->spans || !r->spanScratch) {
    free(r->spans);
    free(r->spanScratch);
    free(r);
    return nullptr;
  }
  r->spanCapacity = RENDERER_SPANS_INITIAL;
  static uint64_t serials = 0;
  r->serial = ++serials;
  r->textured = r->texturedStorage;
  r->shapes = r->shapeStorage;
  r->scale = 1.0f;
  return r;
}

Renderer *rendererCreateSoftware(void) {
  Renderer *r = rendererAlloc();
  if (!r) return nullptr;
  if (!gpuSoftInit(r)) {
    rendererDestroy(r);
    return nullptr;
  }
  return r;
}

void rendererDestroy(Renderer *r) {
  if (!r) return;
  gpuShutdown(r);
  free(r->spans);
  free(r->spanScratch);
  // rendererSwapStreams rotates the buffers, so the storage inside the Renderer can sit in any
  // position. It is part of r and must not be freed on its own.
  if (r->textured != r->texturedStorage) free(r->textured);
  if (r->shapes != r->shapeStorage) free(r->shapes);
  for (int i = 0; i < RENDERER_SPARE_STREAMS; i++) {
    if (r->texturedSpare[i] != r->texturedStorage) free(r->texturedSpare[i]);
    if (r->shapesSpare[i] != r->shapeStorage) free(r->shapesSpare[i]);
  }
  free(r);
}

static void rendererSetClip(Renderer *r, const RenderRect &c) {
  r->clip = c;
  r->emptyClip = (c.w <= 0.0f || c.h <= 0.0f) ? 1 : 0;
}

void rendererBeginFrame(Renderer *r, int width, int height, float scale, const Color *clear) {
  if (!r) return;
  r->frameNumber++;
  r->frameDropped = 0;
  if (clear) {
    r->clearColor[0] = clear->r;
    r->clearColor[1] = clear->g;
    r->clearColor[2] = clear->b;
    r->clearColor[3] = clear->a;
  } else {
    memset(r->clearColor, 0, sizeof(r->clearColor));
  }
  r->width = width;
  r->height = height;
  r->texturedCount = 0;
  r->shapeCount = 0;
  r->spanCount = 0;
  r->baseSpans = 0;
  r->drawCount = 0;
  r->primitiveCount = 0;
  if (!(scale >= 0.01f)) scale = 1.0f;
  r->scale = scale;
  // Drawing coordinates are logical: 1920 pixels at scale 1.5 give a width of 1280.
  float lw = (float)width / scale, lh = (float)height / scale;
  r->fullFrame = RenderRect{0.0f, 0.0f, lw, lh};
  r->clipDepth = 0;
  r->clipBase = 0;
  r->clipOverflow = 0;
  r->layer = 0;
  r->blend = 0;
  r->scopeDepth = 0;
  r->scopeOverflow = 0;
  rendererSetClip(r, r->fullFrame);
  r->emptyClip = (lw <= 0.0f || lh <= 0.0f) ? 1 : 0;
  memset(r->projection, 0, sizeof(r->projection));
  // Maps x 0..lw to -1..1 and y 0..lh to 1..-1, so y grows downwards in drawing coordinates; the
  // translation sits in elements 12 and 13.
  r->projection[0] = 2.0f / lw;
  r->projection[5] = -2.0f / lh;
  r->projection[10] = -1.0f;
  r->projection[12] = -1.0f;
  r->projection[13] = 1.0f;
  r->projection[15] = 1.0f;
  gpuBeginFrame(r, width, height, r->clearColor);
}

// 64-bit multiply-xorshift hash over little-endian words.
uint64_t rendererHash(uint64_t h, const void *data, size_t size) {
  const uint64_t K = 0x9E3779B97F4A7C15ull;
  const unsigned char *p = (const unsigned char *)data;
  size_t words = size / 8;
  for (size_t i = 0; i < words; i++) {
    uint64_t w;
    memcpy(&w, p + i * 8, 8);
    h = (h ^ w) * K;
    h ^= h >> 29;
  }
  // The last 0 to 7 bytes are packed into one word, and this round runs even without any: 20 bytes
  // give two full words and a rest of 4.
  uint64_t t = 0;
  size_t rest = size - words * 8;
  for (size_t i = 0; i < rest; i++) t |= (uint64_t)p[words * 8 + i] << (8 * i);
  h = (h ^ t) * K;
  h ^= h >> 32;
  return h;
}

// Hashes the raw bytes of vertices and spans, so unused fields count too: the draw functions must
// write them all, or two equal frames would differ. Values outside the streams that change the
// picture, such as clear colour and scale, are added at the end.
uint64_t rendererFrameHash(const Renderer *r) {
  uint64_t h = 0xCBF29CE484222325ull;
  h = rendererHash(h, r->textured, (size_t)r->texturedCount * sizeof(TexturedVertex));
  h = rendererHash(h, r->shapes, (size_t)r->shapeCount * sizeof(ShapeVertex));
  h = rendererHash(h, r->spans, (size_t)r->spanCount * sizeof(RenderSpan));
  h = rendererHash(h, r->projection, sizeof(r->projection));
  h = rendererHash(h, r->clearColor, sizeof(r->clearColor));
  h = rendererHash(h, &r->width, 4);
  h = rendererHash(h, &r->height, 4);
  h = rendererHash(h, &r->scale, 4);
  uint64_t gen = rendererGeneration;
  h = rendererHash(h, &gen, 8);
  return h;
}

void rendererEndFrame(Renderer *r) {
  if (!r) return;
  r->frameDropped = 0;
  rendererSortSpans(r);
  // The software path hashes once its first frame is shown, the device path always.
  if (rendererIsSoftware(r) || (r->backend && !r->backend->soft && r->backend->vk)) {
    uint64_t h = rendererFrameHash(r);
    // gpuDropFrame comes last because it may already abandon the frame on the device. When it
    // refuses, the frame is submitted as usual.
    if (r->hashValid && h == r->lastFrameHash && gpuDropFrame(r)) {
      r->frameDropped = 1;
      r->texturedCount = 0;
      r->shapeCount = 0;
      r->spanCount = 0;
      r->baseSpans = 0;
      return;
    }
    r->lastFrameHash = h;
    r->hashValid = 1;
  }
  gpuSubmit(r);
}

// Makes the oldest spare pair current and puts the current pair at the back, so a buffer returns
// after RENDERER_SPARE_STREAMS further swaps. No vertices are copied and the counts stay. When an
// allocation fails the current pair stays in use and the spares made so far are kept for the next
// try.
int rendererSwapStreams(Renderer *r) {
  if (!r) return 0;
  for (int i = 0; i < RENDERER_SPARE_STREAMS; i++) {
    if (!r->texturedSpare[i]) r->texturedSpare[i] = (TexturedVertex *)malloc(sizeof(TexturedVertex) * RENDERER_TEXTURED_MAX);
    if (!r->shapesSpare[i]) r->shapesSpare[i] = (ShapeVertex *)malloc(sizeof(ShapeVertex) * RENDERER_SHAPE_MAX);
    if (!r->texturedSpare[i] || !r->shapesSpare[i]) return 0;
  }
  TexturedVertex *t = r->textured;
  ShapeVertex *v = r->shapes;
  r->textured = r->texturedSpare[0];
  r->shapes = r->shapesSpare[0];
  for (int i = 0; i + 1 < RENDERER_SPARE_STREAMS; i++) {
    r->texturedSpare[i] = r->texturedSpare[i + 1];
    r->shapesSpare[i] = r->shapesSpare[i + 1];
  }
  r->texturedSpare[RENDERER_SPARE_STREAMS - 1] = t;
  r->shapesSpare[RENDERER_SPARE_STREAMS - 1] = v;
  return 1;
}

// Stable counting sort by layer: spans of one layer keep their drawing order. Layers 0, 2, 0, 1
// give counts 2, 1, 1 and starts 0, 2, 3, so the spans end up in the order first, third, fourth,
// second. Layers out of range are sorted as 0.
void rendererSortSpans(Renderer *r) {
  if (!r) return;
  if (r->baseSpans > r->spanCount) r->baseSpans = 0;
  if (r->spanCount < 2) return;
  int counts[RENDERER_LAYERS] = {0, 0, 0, 0};
  int sorted = 1, prev = 0;
  for (int i = 0; i < r->spanCount; i++) {
    int l = r->spans[i].layer;
    if (l < 0 || l >= RENDERER_LAYERS) l = 0;
    if (l != 0 && i < r->baseSpans) r->baseSpans = 0;  // it would not stay first
    counts[l]++;
    if (l < prev) sorted = 0;
    prev = l;
  }
  if (sorted) return;
  int start[RENDERER_LAYERS];
  int acc = 0;
  for (int l = 0; l < RENDERER_LAYERS; l++) {
    start[l] = acc;
    acc += counts[l];
  }
  for (int i = 0; i < r->spanCount; i++) {
    int l = r->spans[i].layer;
    if (l < 0 || l >= RENDERER_LAYERS) l = 0;
    r->spanScratch[start[l]++] = r->spans[i];
  }
  RenderSpan *t = r->spans;
  r->spans = r->spanScratch;
  r->spanScratch = t;
}

int rendererIsSoftware(const Renderer *r) {
  if (!r || !r->backend || !r->backend->soft) return 0;
  return atomicLoad(&r->backend->soft->shown) ? 1 : 0;
}

static int rectSame(float x, float y, float w, float h, const RenderRect &c) {
  return memcmp(&x, &c.x, 4) == 0 && memcmp(&y, &c.y, 4) == 0 && memcmp(&w, &c.w, 4) == 0 &&
         memcmp(&h, &c.h, 4) == 0;
}

void rendererBaseLayerEnd(Renderer *r) {
  if (r) r->baseSpans = r->spanCount;
}

RenderSpan *rendererSpan(Renderer *r, int kind, int slot, int blend, int firstVertex, int firstIndex) {
  // Nothing may join the last base span, or the first baseSpans spans would change after
  // rendererBaseLayerEnd. Otherwise a primitive extends the last span when kind, slot, blend,
  // layer and clip agree.
  if (r->spanCount > 0 && r->spanCount != r->baseSpans) {
    RenderSpan *last = &r->spans[r->spanCount - 1];
    if (last->kind == kind && last->slot == slot && last->blend == blend && last->layer == r->layer &&
        rectSame(last->clipX, last->clipY, last->clipW, last->clipH, r->clip))
      return last;
  }
  if (r->spanCount >= r->spanCapacity) {
    int cap = r->spanCapacity * 2;
    RenderSpan *grown = (RenderSpan *)realloc(r->spans, sizeof(RenderSpan) * (size_t)cap);
    if (!grown) {
      KVT_LOG(LOG_ERROR, kSrc, "renderer: cannot grow the span list to %d entries", cap);
      return nullptr;
    }
    // Stored at once because realloc has released the old block. The capacity rises only after
    // both lists have grown, so a failure below leaves a usable list that is grown again next
    // time.
    r->spans = grown;
    RenderSpan *scratch = (RenderSpan *)realloc(r->spanScratch, sizeof(RenderSpan) * (size_t)cap);
    if (!scratch) {
      KVT_LOG(LOG_ERROR, kSrc, "renderer: cannot grow the span scratch list to %d entries", cap);
      return nullptr;
    }
    r->spanScratch = scratch;
    r->spanCapacity = cap;
  }
  RenderSpan *s = &r->spans[r->spanCount++];
  s->kind = kind;
  s->slot = slot;
  s->blend = blend;
  s->firstVertex = firstVertex;
  s->vertexCount = 0;
  s->firstIndex = firstIndex;
  s->layer = r->layer;
  s->clipX = r->clip.x;
  s->clipY = r->clip.y;
  s->clipW = r->clip.w;
  s->clipH = r->clip.h;
  return s;
}

// Reserves and zeroes count vertices and already adds them to the span, but leaves shapeCount
// alone: the caller fills them and then advances shapeCount, or the next shape lands on the same
// ones.
ShapeVertex *shapeReserveBlended(Renderer *r, int count, int blend) {
  if (!r || r->suppressed || count <= 0 || r->emptyClip) return nullptr;
  // The count is checked on its own first: shapeCount + count could overflow.
  if (count > RENDERER_SHAPE_MAX) {
    rendererBoundsReport("shape vertex buffer too small for primitive", count, RENDERER_SHAPE_MAX, __LINE__,
                         "shapeReserveBlended");
    return nullptr;
  }
  if (r->shapeCount > RENDERER_SHAPE_MAX - count) rendererFlush(r);
  RenderSpan *s = rendererSpan(r, 0, 0, blend, r->shapeCount, 0);
  if (!s) return nullptr;
  s->vertexCount += count;
  ShapeVertex *v = r->shapes + r->shapeCount;
  memset(v, 0, sizeof(ShapeVertex) * (size_t)count);
  return v;
}

void drawRect(Renderer *r, float x, float y, float w, float h, const Color *c) {
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  drawRectEx(r, x, y, w, h, c, nullptr, 0.0f);
}

// Rectangle corners are kept within this many logical pixels of the origin, far beyond any frame:
// the rasteriser's edge products of far larger corners overflow, and its loops then disagree.
static const float kRectGuard = 65536.0f;

static float guard_band(float v) { return isfinite(v) ? fminf(fmaxf(v, -kRectGuard), kRectGuard) : v; }

void drawRectEx(Renderer *r, float x, float y, float w, float h, const Color *c, const float *params,
                float mode) {
  if (!r || r->suppressed || r->emptyClip) return;
  // The far edges are worked out from the unclamped corner, so a clamp on the left does not shift
  // the right edge: x -70000 with w 70100 becomes x -65536 with w 65636, and both end at 100.
  float x1 = guard_band(x + w), y1 = guard_band(y + h);
  x = guard_band(x);
  y = guard_band(y);
  w = x1 - x;
  h = y1 - y;
  // Flushed before the span is fetched, since a flush empties the span list and would leave s
  // without an entry.
  if (r->shapeCount > RENDERER_SHAPE_MAX - 6) rendererFlush(r);
  RenderSpan *s = rendererSpan(r, 0, 0, r->blend, r->shapeCount, 0);
  if (!s) return;
  const float px[6] = {x, x + w, x + w, x, x + w, x};
  const float py[6] = {y, y, y + h, y, y + h, y + h};
  ShapeVertex *v = r->shapes + r->shapeCount;
  for (int i = 0; i < 6; i++) {
    ShapeVertex &o = v[i];
    o.x = px[i];
    o.y = py[i];
    if (c) {
      o.colA[0] = c->r;
      o.colA[1] = c->g;
      o.colA[2] = c->b;
      o.colA[3] = c->a;
    } else {
      memset(o.colA, 0, sizeof(o.colA));
    }
    memset(o.colB, 0, sizeof(o.colB));
    if (params)
      memcpy(o.params, params, sizeof(o.params));
    else
      memset(o.params, 0, sizeof(o.params));
    o.mode = mode;
    o.kind = 0.0f;
    o.reserved[0] = o.reserved[1] = 0;
  }
  s->vertexCount += 6;
  r->shapeCount += 6;
  r->primitiveCount++;
}

void drawRectOutline(Renderer *r, float x, float y, float w, float h, const Color *c) {
  if (w > 0.0f) {
    drawRectEx(r, x, y, w, 1.0f, c, nullptr, 0.0f);
    drawRectEx(r, x, y + h - 1.0f, w, 1.0f, c, nullptr, 0.0f);
  }
  // The sides leave out the corner rows, so a translucent colour is not blended twice there. A 10
  // by 5 outline has two rows of 10 and two sides of 3.
  if (h - 2.0f > 0.0f) {
    drawRectEx(r, x, y + 1.0f, 1.0f, h - 2.0f, c, nullptr, 0.0f);
    drawRectEx(r, x + w - 1.0f, y + 1.0f, 1.0f, h - 2.0f, c, nullptr, 0.0f);
  }
}

void addQuadUv(Renderer *r, float x, float y, float w, float h, const float *uv, float red, float green,
               float blue, float alpha, int slot) {
  if (!r || !uv || r->suppressed || r->emptyClip) return;
  if (r->texturedCount >= RENDERER_TEXTURED_MAX - 3) {
    rendererFlush(r);
    if (r->texturedCount > RENDERER_TEXTURED_MAX - 4) {
      rendererBoundsReport("renderer vertex buffer full", r->texturedCount, RENDERER_TEXTURED_MAX, __LINE__,
                           "addQuadUv");
      return;
    }
  }
  // Quads are indexed, 6 indices for 4 vertices: with 8 vertices in the stream the next quad
  // starts at index 12.
  RenderSpan *s = rendererSpan(r, 1, slot, r->blend, r->texturedCount, r->texturedCount / 4 * 6);
  if (!s) return;
  TexturedVertex *v = r->textured + r->texturedCount;
  const float px[4] = {x, x + w, x + w, x};
  const float py[4] = {y, y, y + h, y + h};
  for (int i = 0; i < 4; i++) {
    v[i].x = px[i];
    v[i].y = py[i];
    v[i].u = uv[i * 2];
    v[i].v = uv[i * 2 + 1];
    v[i].r = red;
    v[i].g = green;
    v[i].b = blue;
    v[i].a = alpha;
  }
  s->vertexCount += 4;
  r->texturedCount += 4;
  r->primitiveCount++;
}

void drawTexture(Renderer *r, float x, float y, float w, float h, const Texture *t, const Color *tint,
                 float u0, float v0, float u1, float v1) {
  if (!tint) return;
  const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
  // Slot 0 is never handed out, so it stands for no texture.
  addQuadUv(r, x, y, w, h, uv, tint->r, tint->g, tint->b, tint->a, t ? t->slot : 0);
}

// Corner coordinates (top-left, top-right, bottom-right, bottom-left) per image orientation 1..8.
static const float kOrientUv[8][8] = {
    {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {1, 1, 0, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 0, 0, 0},
    {0, 0, 0, 1, 1, 1, 1, 0}, {0, 1, 0, 0, 1, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 0, 0},
};

void drawTextureOriented(Renderer *r, float x, float y, float w, float h, const Texture *t,
                         const Color *tint, int orientation) {
  if (!tint) return;
  // Values outside 1..8 are drawn as stored. Orientation 6 puts the image's bottom-left corner at
  // the top left, a quarter turn clockwise.
  if (orientation < 1 || orientation > 8) orientation = 1;
  addQuadUv(r, x, y, w, h, kOrientUv[orientation - 1], tint->r, tint->g, tint->b, tint->a, t ? t->slot : 0);
}

void rendererClipPush(Renderer *r, float x, float y, float w, float h) {
  if (!r) return;
  if (r->clipDepth >= RENDERER_CLIP_MAX) {
    // Refused pushes are counted so that their pops are matched first and the accepted clips stay
    // paired. The last accepted clip stays in force meanwhile.
    if (r->clipOverflow++ == 0)
      KVT_LOG(LOG_ERROR, kSrc, "renderer: clip stack deeper than %d", RENDERER_CLIP_MAX);
    return;
  }
  // Inside a layer scope the first clip is measured against the full frame, not the clip outside.
  // Later ones are cut by their parent: x 80 with w 40 inside a parent of width 100 at 0 leaves w
  // 20.
  const RenderRect &p = (r->clipDepth <= r->clipBase) ? r->fullFrame : r->clipStack[r->clipDepth - 1];
  float left = fmaxf(x, p.x), top = fmaxf(y, p.y);
  float right = fminf(x + w, p.x + p.w), bottom = fminf(y + h, p.y + p.h);
  RenderRect e{0.0f, 0.0f, 0.0f, 0.0f};
  if (right > left && bottom > top) e = RenderRect{left, top, right - left, bottom - top};
  r->clipStack[r->clipDepth++] = e;
  rendererSetClip(r, e);
}

void drawClipPush(Renderer *r, float x, float y, float w, float h) { rendererClipPush(r, x, y, w, h); }

void rendererClipPop(Renderer *r) {
  if (!r) return;
  if (r->clipOverflow > 0) {
    r->clipOverflow--;
    return;
  }
  if (r->clipDepth <= 0) return;
  r->clipDepth--;
  rendererSetClip(r, r->clipDepth > 0 ? r->clipStack[r->clipDepth - 1] : r->fullFrame);
}

void drawLayerBegin(Renderer *r, int layer, float x, float y, float w, float h) {
  if (!r) return;
  if (r->scopeDepth >= RENDERER_SCOPE_MAX) {
    if (r->scopeOverflow++ == 0)
      KVT_LOG(LOG_ERROR, kSrc, "renderer: layer scopes deeper than %d", RENDERER_SCOPE_MAX);
    return;
  }
  if (layer < 0 || layer >= RENDERER_LAYERS) layer = 0;
  r->scopeStack[r->scopeDepth].layer = r->layer;
  r->scopeStack[r->scopeDepth].clipBase = r->clipBase;
  r->scopeDepth++;
  r->layer = layer;
  // Set before the push, because rendererClipPush compares clipDepth with it to let this clip
  // ignore those outside.
  r->clipBase = r->clipDepth;
  rendererClipPush(r, x, y, w, h);
}

void drawLayerEnd(Renderer *r) {
  if (!r) return;
  if (r->scopeOverflow > 0) {
    r->scopeOverflow--;
    return;
  }
  if (r->scopeDepth <= 0) return;
  // Removes the clip pushed by drawLayerBegin, so clips pushed inside the scope must be popped
  // before it ends.
  rendererClipPop(r);
  r->scopeDepth--;
  r->layer = r->scopeStack[r->scopeDepth].layer;
  r->clipBase = r->scopeStack[r->scopeDepth].clipBase;
}

// Modes outside 0..6 become 0. The earlier mode is returned so that a caller can put it back.
int rendererSetBlend(Renderer *r, int mode) {
  if (!r) return 0;
  int prev = r->blend;
  r->blend = (mode >= 0 && mode <= 6) ? mode : 0;
  return prev;
}

// While set, the shape and quad calls add nothing, but clips and layer scopes are still tracked,
// so pushes and pops stay paired.
void rendererSetSuppressed(Renderer *r, int flag) {
  if (r) r->suppressed = flag;
}

int rendererDrawCount(const Renderer *r) { return r ? r->drawCount : -1; }

// Strict comparisons: rectangles that only share an edge, such as 0..10 and 10..20, do not
// overlap.
static int rectOverlap(float x, float y, float w, float h, const RenderRect &e) {
  return x + w > e.x && e.x + e.w > x && y + h > e.y && e.y + e.h > y;
}

static RenderRect rectUnion(const RenderRect &a, float x, float y, float w, float h) {
  float l = fminf(a.x, x), t = fminf(a.y, y);
  float rr = fmaxf(a.x + a.w, x + w), b = fmaxf(a.y + a.h, y + h);
  return RenderRect{l, t, rr - l, b - t};
}

// Keeps at most RENDERER_DAMAGE_MAX rectangles. One that overlaps an entry widens that entry; when
// the list is full, everything becomes one bounding rectangle. The covered area can only grow, so
// rendererDamageTest may report an area nobody added.
void rendererDamageAdd(Renderer *r, float x, float y, float w, float h) {
  if (!r) return;
  for (int i = 0; i < r->damageCount; i++) {
    if (rectOverlap(x, y, w, h, r->damage[i])) {
      r->damage[i] = rectUnion(r->damage[i], x, y, w, h);
      return;
    }
  }
  if (r->damageCount < RENDERER_DAMAGE_MAX) {
    r->damage[r->damageCount++] = RenderRect{x, y, w, h};
    return;
  }
  RenderRect all = r->damage[0];
  for (int i = 1; i < r->damageCount; i++)
    all = rectUnion(all, r->damage[i].x, r->damage[i].y, r->damage[i].w, r->damage[i].h);
  r->damage[0] = rectUnion(all, x, y, w, h);
  r->damageCount = 1;
}

int rendererDamageTest(const Renderer *r, float x, float y, float w, float h) {
  if (!r) return 0;
  for (int i = 0; i < r->damageCount; i++)
    if (rectOverlap(x, y, w, h, r->damage[i])) return 1;
  return 0;
}

// Meshes need the Vulkan backend; the software path has none.
int rendererMeshSupported(const Renderer *r) {
  const GpuBackendOps *o = r ? gpuDrawOps(r->backend) : nullptr;
  return o && o->meshSupported(r->backend) ? 1 : 0;
}
