// Skin model: the registry and pool growth of the reader, bindings, and the painter.
#include "ui/skin.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "ui/font.h"
#include "ui/theme.h"

// Keeps the layers of a theme's skins in one pool, linked by index with -1 as the end of a list,
// and turns a named skin into draw calls. While a theme is read, skinRegistryFindOrAdd gives a
// skin its slot and skinLayerAttach appends layers to the reader's current skin. skinPaintEx then
// finds the skin, clamps the inputs into a request and lets walk go depth first, handing each
// layer that passes the filters to paintLayer with the transform built up by its groups. A region
// skin is instead cut up by drawRegion into parts that are skins themselves. Noise textures sit in
// one table shared by every paint.
const uint8_t kSkinBindingMask[SKIN_BIND_SLOTS] = {0x04, 0x12, 0x0a, 0x22, 0x22, 0x02, 0x0a};
const char *const kSkinTypeWords[SKIN_TYPE_WORDS] = {"group",   "circle",       "rounded_rect", "ring",  "arc",
                                                     "capsule", "star_polygon", "text",         "glyph", "triangle"};
const char *const kSkinPaintWords[SKIN_PAINT_WORDS] = {"solid", "linear_gradient", "rings", "noise", "grain"};
const char *const kSkinEffectWords[SKIN_EFFECT_WORDS] = {"none", "shadow", "glow", "inner_shadow"};
const char *const kSkinStateWords[SKIN_STATE_WORDS] = {"normal", "hover", "active", "disabled", "focused", "selected"};
const char *const kSkinSlotWords[SKIN_BIND_SLOTS] = {"rotation", "sweep",    "fill_height", "offset_x",
                                                     "offset_y", "opacity", "fill_width"};
const char *const kSkinSourceWords[SKIN_SOURCE_WORDS] = {"none",      "value",     "value_angle",
                                                         "inverse",   "mod_depth", "mod_value"};

namespace {

// Keeps the first failure: once error is set, later messages are dropped, so the text names the
// original cause and not a follow-up. A null reader is ignored.
void readerFail(ThemeReader *r, const char *text) {
  if (r && !r->error) {
    strCopy(r->errorText, text, sizeof(r->errorText));
    r->error = 1;
  }
}

}  // namespace

// Zero filling alone is not enough here: index 0 is a real layer, so empty links must be -1, and a
// layer left with visible 0 would be skipped by walk.
void skinLayerInit(SkinLayer *layer, int parent) {
  memset(layer, 0, sizeof(*layer));
  layer->firstChild = -1;
  layer->nextSibling = -1;
  layer->parent = parent;
  layer->visible = 1;
  // With scale 1 a binding that only names its source passes the value through unchanged; a scale
  // of 0 would turn each bound value into 0.
  for (int i = 0; i < SKIN_BIND_SLOTS; i++) layer->bindings[i].scale = 1.0f;
}

// Returns the index of the skin called name, adding an empty one if there is none. The result is
// an index because a pointer into the registry may go stale when it grows. A full registry or a
// failed allocation gives -1 and sets the reader's error, if there is a reader.
int skinRegistryFindOrAdd(Theme *theme, ThemeReader *reader, const char *name) {
  for (int i = 0; i < theme->skinCount; i++)
    if (strcmp(theme->skins[i].name, name) == 0) return i;
  if (theme->skinCount >= SKIN_TYPES_MAX) {
    if (reader && !reader->error) {
      snprintf(reader->errorText, sizeof(reader->errorText), "skin registry full (%d)", (int)SKIN_TYPES_MAX);
      reader->error = 1;
    }
    return -1;
  }
  if (!skinRegistryReserve(theme, theme->skinCount + 1)) {
    readerFail(reader, "skin registry allocation failed");
    return -1;
  }
  // The count moves only after the reserve has succeeded, and the slot's address is taken after
  // it, so a failure leaves the registry as it was.
  int i = theme->skinCount++;
  SkinType *s = &theme->skins[i];
  memset(s, 0, sizeof(*s));
  strCopy(s->name, name, sizeof(s->name));
  // The cleared value 0 would make the new skin start at the first layer of the pool.
  s->firstRoot = -1;
  return i;
}

// The remembered last layer under parent in skin si, or -1 when none is known to be the tail.
static_assert((THEME_READER_TAILS & (THEME_READER_TAILS - 1)) == 0, "tail slots are masked");
static int tailOf(const Theme *theme, const ThemeReader *reader, int si, int parent) {
  // Adding 1 puts the root list, whose parent is -1, into slot 0. Parents that differ by a
  // multiple of THEME_READER_TAILS share a slot, which is why the stored skin and parent are
  // compared as well.
  int slot = (parent + 1) & (THEME_READER_TAILS - 1);
  int k = reader->tailLayer[slot];
  // skinLayerAttach has already counted the new layer, so its index is layerCount - 1 and a usable
  // tail must lie below it. With six layers counted, the new one is 5 and only 0 to 4 can be
  // tails.
  if (k < 0 || k >= theme->layerCount - 1 || reader->tailSkin[slot] != si || reader->tailParent[slot] != parent)
    return -1;
  const SkinLayer &l = theme->layers[k];
  // The remembered index is only a hint, so the layer itself has to confirm that it hangs under
  // this parent and has no successor. Linking behind a layer in mid-chain would cut off the ones
  // after it.
  return l.parent == parent && l.nextSibling < 0 ? k : -1;
}

// Appends an initialised layer as the last child of parent, or as a root of the reader's current
// skin when parent is negative. A parent has to belong to that same skin, since only its upper
// range is checked. The returned pointer leads into the pool, so do not hold it across the next
// attach. Null means no reader, no current skin, a bad parent or no memory.
SkinLayer *skinLayerAttach(Theme *theme, ThemeReader *reader, int parent) {
  int si = reader ? reader->skin : -1;
  if (si < 0 || si >= theme->skinCount) return nullptr;
  // Tested before the pool grows, so a layer can never be given as its own parent.
  if (parent >= theme->layerCount) return nullptr;
  if (!skinPoolReserve(theme, theme->layerCount + 1)) {
    readerFail(reader, "layer pool allocation failed");
    return nullptr;
  }
  int idx = theme->layerCount++;
  SkinLayer *l = &theme->layers[idx];
  skinLayerInit(l, parent);
  SkinType *s = &theme->skins[si];
  // Taken after skinPoolReserve, because for a child this points into the pool, which may have
  // moved while growing.
  int *head = parent < 0 ? &s->firstRoot : &theme->layers[parent].firstChild;
  if (*head < 0) {
    *head = idx;
  } else {
    int k = tailOf(theme, reader, si, parent);
    if (k < 0) {  // not remembered: walk the chain
      k = *head;
      // Bounds the walk by the number of layers, so a chain that loops back on itself cannot hang
      // the reader.
      int guard = theme->layerCount;
      while (theme->layers[k].nextSibling >= 0 && guard-- > 0) k = theme->layers[k].nextSibling;
    }
    theme->layers[k].nextSibling = idx;
  }
  // The new layer is now the tail of its list. Remembering it lets a run of siblings be appended
  // without walking the chain each time; a parent sharing the slot merely costs the other one a
  // walk.
  int slot = (parent + 1) & (THEME_READER_TAILS - 1);
  reader->tailSkin[slot] = si;
  reader->tailParent[slot] = parent;
  reader->tailLayer[slot] = idx;
  if (parent < 0)
    s->rootCount++;
  else
    theme->layers[parent].childCount++;
  s->layerCount++;
  return l;
}

// An unbound slot yields 0, which suits rotation and offsets because they are added. The inverse
// source uses the size of the scale only: with value 0.25 and scale -2 it gives 0.75 * 2 = 1.5,
// while the plain value source gives -0.5.
float skinBindingValue(const SkinLayer *layer, int slot, const SkinPaintRequest *req) {
  if (slot < 0 || slot >= SKIN_BIND_SLOTS) return 0.0f;
  const SkinBinding &b = layer->bindings[slot];
  switch (b.source) {
    case SKIN_SRC_VALUE:
    case SKIN_SRC_VALUE_ANGLE: return req->value * b.scale;
    case SKIN_SRC_INVERSE: return (1.0f - req->value) * fabsf(b.scale);
    case SKIN_SRC_MOD_DEPTH: return req->modDepth * b.scale;
    case SKIN_SRC_MOD_VALUE: return req->modValue * b.scale;
    default: return 0.0f;
  }
}

float skinOpacity(const SkinLayer *layer, const SkinPaintRequest *req) {
  // Opacity is a factor, so an unbound slot has to mean 1; the 0 from skinBindingValue would hide
  // each layer without this binding.
  if (layer->bindings[SKIN_BIND_OPACITY].source == SKIN_SRC_NONE) return 1.0f;
  float v = skinBindingValue(layer, SKIN_BIND_OPACITY, req);
  // Written as a negated comparison so that NaN also ends up as 0.
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// Scales alpha alone and leaves the colour channels as they are, so they are not premultiplied
// here. A red or alpha value that is not finite yields transparent black.
Color skinColorFor(const SkinColor *c, float opacity) {
  Color out = c->color;
  if (!isfinite(out.r) || !isfinite(out.a)) return Color{0.0f, 0.0f, 0.0f, 0.0f};
  out.a *= opacity;
  return out;
}

// ---------------------------------------------------------------- painting

namespace {

const float kPi = 3.14159265358979f;
const float kDeg = kPi / 180.0f;

float clamp01n(float v) {
  // NaN fails the comparison too and becomes 0, so the request values built with this are always
  // in 0 to 1.
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

bool finite2(float a, float b) { return isfinite(a) && isfinite(b); }

// One cached texture with the settings it was made from. The serial is part of the key because a
// new renderer can get the address of one that is gone, and the pointer alone would then match a
// dead texture.
struct NoiseEntry {
  const Renderer *renderer;
  uint64_t serial;
  float scale, roughness;
  int32_t seed, octaves;
  Texture *texture;
};

// No lock guards this table or the next-slot counter, so painting and purging must not run at the
// same time on different threads.
NoiseEntry gNoise[SKIN_NOISE_CACHE];
int gNoiseNext = 0;

struct Painter {
  Renderer *r;
  const Theme *t;
  const SkinPaintRequest *req;
};

// Resolves a theme reference to a size: 1 is the rounding, 2 the border width, and other values or
// missing metrics give 0.
float metricOf(const SkinPaintRequest *req, int ref) {
  if (!req->metrics || ref == 0) return 0.0f;
  return ref == 1 ? req->metrics->rounding : ref == 2 ? req->metrics->border_width : 0.0f;
}

float strokeWidthOf(const SkinLayer *l, const SkinPaintRequest *req) {
  // A reference replaces the layer's own width, even when the metric it names is 0 and the stroke
  // vanishes.
  return l->strokeRef ? metricOf(req, l->strokeRef) : l->strokeWidth;
}

// Effect of a layer as a signed-distance shape.
void drawEffect(Painter &p, const SkinLayer *l, float opacity, int kind, const float *g) {
  Color c = skinColorFor(&l->effectColor, opacity);
  float m = fminf(p.req->rect.w, p.req->rect.h);
  // Blur, spread and offset follow the rect only for a fitted layer. With a shorter side of 206, s
  // is 0.5 and a blur of 8 becomes 4; without fit it stays 8.
  float s = l->fit ? m / 412.0f : 1.0f;
  ShapeDesc d;
  memset(&d, 0, sizeof(d));
  d.color = &c;
  d.softness = s * l->effectBlur;
  d.grow = s * l->effectSpread;
  // Strokes straddle the outline, half inside and half outside, so the effect has to start half a
  // stroke further out to follow the visible edge.
  if (l->strokeFlag) d.grow += strokeWidthOf(l, p.req) / 2.0f;
  d.origin[0] = s * l->effectOffsetX;
  d.origin[1] = s * l->effectOffsetY;
  d.kind = kind;
  d.glow = l->effect == SKIN_EFFECT_GLOW;
  d.inner = l->effect == SKIN_EFFECT_INNER_SHADOW;
  // The meaning of the six numbers depends on kind: a box passes centre, half sizes, corner radius
  // and angle, a segment its two ends and a radius. Unused places must still be filled, as six are
  // copied for each kind.
  for (int i = 0; i < 6; i++) d.g[i] = g[i];
  drawShape(p.r, &d);
}

// A shadow goes down before the body so that the body covers it. Glow and inner shadow are drawn
// after the body, by effectLast, because they have to lie on top of it.
bool shadowFirst(const SkinLayer *l) { return l->effectFlag && l->effect == SKIN_EFFECT_SHADOW; }
bool effectLast(const SkinLayer *l) {
  return l->effectFlag && (l->effect == SKIN_EFFECT_GLOW || l->effect == SKIN_EFFECT_INNER_SHADOW);
}

// A polygon filled as a fan from (cx, cy): solid (mode 0) or a two-colour gradient (mode 1).
void fan(Renderer *r, float cx, float cy, const float *pts, int n, const Color *a, const Color *b, const float *axis) {
  if (n < 3) return;
  // One bad coordinate drops the whole polygon before any vertex is reserved, so nothing half
  // written reaches the batch.
  for (int i = 0; i < 2 * n; i++)
    if (!isfinite(pts[i])) return;
  ShapeVertex *v = shapeReserveBlended(r, 3 * n, r->blend);
  if (!v) return;
  // Must match what the loops below write: n triangles of centre, point i and point i + 1. The
  // outline therefore has to be fully visible from the centre, which holds for the rounded boxes,
  // circles and stars passed in.
  r->shapeCount += 3 * n;
  for (int i = 0; i < n; i++) {
    int j = (i + 1) % n;
    float xs[3] = {cx, pts[2 * i], pts[2 * j]}, ys[3] = {cy, pts[2 * i + 1], pts[2 * j + 1]};
    for (int k = 0; k < 3; k++) {
      ShapeVertex &q = v[3 * i + k];
      q.x = xs[k];
      q.y = ys[k];
      q.colA[0] = a->r;
      q.colA[1] = a->g;
      q.colA[2] = a->b;
      q.colA[3] = a->a;
      if (b && axis) {
        q.colB[0] = b->r;
        q.colB[1] = b->g;
        q.colB[2] = b->b;
        q.colB[3] = b->a;
        for (int m = 0; m < 4; m++) q.params[m] = axis[m];
        q.mode = 1.0f;
      }
    }
  }
}

// Gradient fill along the axis (x1, y1) -> (x2, y2) of either a box (pts null) or a fan polygon.
void gradientFill(Painter &p, const SkinLayer *l, float opacity, const float *box, float cx, float cy, const float *pts,
                  int n, float x1, float y1, float x2, float y2) {
  Color c0 = skinColorFor(&l->color, opacity), c3 = skinColorFor(&l->color2, opacity);
  Color cm = skinColorFor(&l->colorMid, opacity), cm2 = skinColorFor(&l->colorMid2, opacity);
  // Paints the whole shape with one two-colour gradient. Middle stops are made by calling it once
  // per band, with the clip rectangle cutting out the part that belongs to that band.
  auto one = [&](const Color *a, const Color *b, float ax, float ay, float bx, float by) {
    float axis[4] = {ax, ay, bx, by};
    if (pts)
      fan(p.r, cx, cy, pts, n, a, b, axis);
    else
      drawLinearGradient(p.r, box[0], box[1], box[2], box[3], a, b, ax, ay, bx, by);
  };
  float dx = x2 - x1, dy = y2 - y1;
  // Clip rectangles are upright, so they can separate bands only along a horizontal or vertical
  // axis. On a slanted axis the middle stops are ignored and the two end colours are blended
  // directly.
  bool straight = fabsf(dx) <= 0.001f * fabsf(dy) || fabsf(dy) <= 0.001f * fabsf(dx);
  if (l->stopCount == 0 || !straight) {
    one(&c0, &c3, x1, y1, x2, y2);
    return;
  }
  // The second stop may not lie before the first, or a band would get a negative length. Positions
  // 0.6 and 0.4 become 0.6 and 0.6, which leaves the middle band empty.
  float t1 = fmaxf(l->midAt, 0.0f), t2 = fmaxf(l->mid2At, t1);
  // One stop at 0.3 gives the positions 0, 0.3, 1 and two bands, color to colorMid and colorMid to
  // color2. Two stops give four positions and three bands.
  float ts[4] = {0.0f, t1, l->stopCount >= 2 ? t2 : 1.0f, 1.0f};
  const Color *cs[4] = {&c0, &cm, l->stopCount >= 2 ? &cm2 : &c3, &c3};
  int stops = l->stopCount >= 2 ? 4 : 3;
  bool vertical = fabsf(dx) <= 0.001f * fabsf(dy);
  for (int i = 0; i + 1 < stops; i++) {
    float a = ts[i], b = ts[i + 1];
    float ax = x1 + dx * a, ay = y1 + dy * a, bx = x1 + dx * b, by = y1 + dy * b;
    // The band across the axis between the two positions; the outer bands run on.
    float lo = vertical ? fminf(ay, by) : fminf(ax, bx), hi = vertical ? fmaxf(ay, by) : fmaxf(ax, bx);
    bool first = i == 0, last = i + 2 == stops;
    float along0 = vertical ? y1 : x1, along1 = vertical ? y2 : x2;
    // An axis may run towards smaller coordinates. From y 100 up to y 0 the first band is the
    // lower one, so it is its hi that must be opened, and the last band opens lo. Otherwise parts
    // of the shape beyond the axis ends would be clipped away.
    bool forward = along1 >= along0;
    if ((first && forward) || (last && !forward)) lo = -1000000.0f;
    if ((last && forward) || (first && !forward)) hi = 1000000.0f;
    if (vertical)
      rendererClipPush(p.r, -1000000.0f, lo, 2000000.0f, hi - lo);
    else
      rendererClipPush(p.r, lo, -1000000.0f, hi - lo, 2000000.0f);
    one(cs[i], cs[i + 1], ax, ay, bx, by);
    rendererClipPop(p.r);
  }
}

Texture *noiseTexture(Renderer *r, float scale, float roughness, int seed, int octaves) {
  // The settings are compared exactly, since they come straight from the layer and the same layer
  // yields the same bits. An entry without a texture never matches, so a failed creation is tried
  // again on a later paint.
  for (NoiseEntry &e : gNoise)
    if (e.renderer == r && e.serial == r->serial && e.texture && e.scale == scale && e.roughness == roughness &&
        e.seed == seed && e.octaves == octaves)
      return e.texture;
  NoiseEntry &e = gNoise[gNoiseNext];
  gNoiseNext = (gNoiseNext + 1) % SKIN_NOISE_CACHE;
  // Only a texture of this same live renderer may be released here; one of a renderer that has
  // gone was freed with it.
  if (e.texture && e.renderer == r && e.serial == r->serial) vkRetirePush(e.texture);
  // Stored with a null texture before anything can fail, so that no early return leaves the slot
  // pointing at the texture just retired.
  e = NoiseEntry{r, r->serial, scale, roughness, seed, octaves, nullptr};
  if (rendererMaxTextureSize(r) < SKIN_NOISE_SIZE) {
    KVT_LOG(LOG_ERROR, "src/gpu/renderer", "textureCreate: %dx%d exceeds backend limit %d", SKIN_NOISE_SIZE,
            SKIN_NOISE_SIZE, rendererMaxTextureSize(r));
    return nullptr;
  }
  unsigned char *px = (unsigned char *)malloc(SKIN_NOISE_SIZE * SKIN_NOISE_SIZE * 4);
  if (!px) return nullptr;
  for (int j = 0; j < SKIN_NOISE_SIZE; j++)
    for (int i = 0; i < SKIN_NOISE_SIZE; i++)
      skinNoisePixel(i, j, scale, roughness, seed, octaves, px + ((size_t)j * SKIN_NOISE_SIZE + (size_t)i) * 4);
  e.texture = gpuTexCreate(r, SKIN_NOISE_SIZE, SKIN_NOISE_SIZE, px, TEX_LINEAR);
  // The pixels are released right after creation, so gpuTexCreate must be done with them when it
  // returns.
  free(px);
  return e.texture;
}

void overlay(Painter &p, const SkinLayer *l, float opacity, float bx, float by, float bw, float bh, float rr) {
  // 0.293 is about 1 - 1/sqrt(2), the inset at which the corner of the upright inner box just
  // touches the corner arc. A radius of 10 gives 2.93, and the texture stays inside the rounding.
  float inset = rr * 0.293f;
  float x = bx + inset, y = by + inset, w = bw - 2 * inset, h = bh - 2 * inset;
  if (!(w > 0.0f) || !(h > 0.0f)) return;
  if (l->paint == SKIN_PAINT_GRAIN) {
    Color c = skinColorFor(&l->color, opacity);
    // Grain takes only the alpha of the layer colour; its red, green and blue have no effect.
    drawGrain(p.r, x, y, w, h, c.a, l->noiseScale, (float)l->noiseSeed);
    return;
  }
  // Settings left at zero get working defaults: scale 1, roughness 0.5 and one octave. They are
  // filled in before the lookup, so a layer with the defaults written out shares the same texture.
  float scale = l->noiseScale > 0.0f ? l->noiseScale : 1.0f;
  float rough = l->noiseRoughness > 0.0f ? l->noiseRoughness : 0.5f;
  int oct = l->noiseOctaves < 2 ? 1 : l->noiseOctaves;
  Texture *tex = noiseTexture(p.r, scale, rough, l->noiseSeed, oct);
  if (!tex) return;
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  addQuadUv(p.r, x, y, w, h, uv, 1.0f, 1.0f, 1.0f, 1.0f, textureSlot(tex));
}

void paintRoundedRect(Painter &p, int li, const SkinLayer *l, const SkinTransform &T, float Px, float Py, float opacity) {
  const SkinRect &R = p.req->rect;
  float m = fminf(R.w, R.h);
  // With fit, both fractions are taken of the shorter side, so the box keeps its proportions
  // whatever the shape of the rect.
  float W = l->fit ? m : R.w, H = l->fit ? m : R.h;
  float bw = W * (l->w > 0.0f ? l->w : l->size) + l->wPx;
  float bh = H * (l->h > 0.0f ? l->h : l->size) + l->hPx;
  (void)li;
  if (!(bw > 0.0f) || !(bh > 0.0f) || !finite2(bw, bh)) return;
  if (l->bindings[SKIN_BIND_FILL_HEIGHT].source) {
    float nb = bh * clamp01n(skinBindingValue(l, SKIN_BIND_FILL_HEIGHT, p.req));
    // Moves the centre so that one edge stays put while the box shrinks. With bh 100 and a value
    // of 0.25, nb is 25 and the centre goes down by 37.5, which keeps the bottom edge; the inverse
    // source moves it up and keeps the top edge.
    Py += l->bindings[SKIN_BIND_FILL_HEIGHT].source == SKIN_SRC_INVERSE ? (nb - bh) / 2.0f : (bh - nb) / 2.0f;
    bh = nb;
  }
  if (l->bindings[SKIN_BIND_FILL_WIDTH].source) {
    float nb = bw * clamp01n(skinBindingValue(l, SKIN_BIND_FILL_WIDTH, p.req));
    if (!(nb > 0.0f)) return;
    // The same in x: the left edge stays fixed for a plain source and the right edge for the
    // inverse one.
    Px += l->bindings[SKIN_BIND_FILL_WIDTH].source == SKIN_SRC_INVERSE ? (bw - nb) / 2.0f : (nb - bw) / 2.0f;
    bw = nb;
  }
  float rs = l->radiusScale != 0.0f ? l->radiusScale : 1.0f;
  float rr = (l->thickness > 0.0f ? l->thickness * m : 0.0f) + l->radiusPx + metricOf(p.req, l->radiusRef) * rs;
  // Limited to half of the shorter side; beyond that the corner centres worked out below would
  // cross over and the outline would fold. A 100 by 20 box gets at most 10.
  rr = fminf(rr, fminf(bw / 2.0f, bh / 2.0f));
  float alpha = skinTransformAngle(&T) + skinBindingValue(l, SKIN_BIND_ROTATION, p.req) + l->startAngle;
  float ar = alpha * kDeg;
  // Below 0.02 degrees the box counts as upright and can use the plain rectangle calls; beyond it
  // the shape is drawn from the rotated outline polygon.
  bool aligned = fabsf(alpha) <= 0.02f;
  float g[6] = {Px, Py, bw / 2.0f, bh / 2.0f, rr, ar};
  // A tapered box has no body of its own: only its effect is drawn, as a trapezoid, so without an
  // effect nothing appears. Width 100 and taper 0.5 give half widths of 50 and 25.
  if (l->taper > 0.0f) {
    if (!l->effectFlag) return;
    float gt[6] = {Px, Py, bw / 2.0f, bw / 2.0f * l->taper, bh / 2.0f, ar};
    ShapeDesc d;
    memset(&d, 0, sizeof(d));
    Color c = skinColorFor(&l->effectColor, opacity);
    // Without an effect colour of its own the trapezoid uses the layer colour, again with the
    // opacity applied.
    if (!l->hasEffectColor) c = skinColorFor(&l->color, opacity);
    float s = l->fit ? m / 412.0f : 1.0f;
    d.color = &c;
    d.softness = s * l->effectBlur;
    d.grow = s * l->effectSpread;
    d.origin[0] = s * l->effectOffsetX;
    d.origin[1] = s * l->effectOffsetY;
    d.kind = SHAPE_TRAPEZOID;
    d.glow = l->effect == SKIN_EFFECT_GLOW;
    d.inner = l->effect == SKIN_EFFECT_INNER_SHADOW;
    memcpy(d.g, gt, sizeof(gt));
    drawShape(p.r, &d);
    return;
  }
  if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_BOX, g);
  float box[4] = {Px - bw / 2.0f, Py - bh / 2.0f, bw, bh};
  // Outline polygon: seven points on each corner arc, rotated by alpha about P.
  float poly[56];
  // Corner centres in the order lower right, lower left, upper left, upper right, since y grows
  // downwards. Corner c covers the angles from c * 90 degrees in steps of 15, so corner 1 with k =
  // 2 is at 120 degrees and becomes point 9 of 28.
  const float cxs[4] = {bw / 2 - rr, -(bw / 2 - rr), -(bw / 2 - rr), bw / 2 - rr};
  const float cys[4] = {bh / 2 - rr, bh / 2 - rr, -(bh / 2 - rr), -(bh / 2 - rr)};
  float ca = cosf(ar), sa = sinf(ar);
  for (int c = 0; c < 4; c++)
    for (int k = 0; k < 7; k++) {
      float a = (c * 90.0f + k * 15.0f) * kDeg;
      float lx = cxs[c] + rr * cosf(a), ly = cys[c] + rr * sinf(a);
      poly[2 * (c * 7 + k)] = Px + ca * lx - sa * ly;
      poly[2 * (c * 7 + k) + 1] = Py + sa * lx + ca * ly;
    }
  Color fill = skinColorFor(&l->color, opacity);
  if (l->paint == SKIN_PAINT_LINEAR_GRADIENT && l->fill) {
    float gr = l->gradientAngle * kDeg;
    // Half the extent of the box along the gradient direction, so the end colours fall on its
    // outermost points. In an unrotated box, angle 0 gives bh / 2 and runs top to bottom; 90
    // degrees gives bw / 2 and runs left to right.
    float L = fabsf(bw / 2.0f * sinf(gr)) + fabsf(bh / 2.0f * cosf(gr));
    float lx = L * sinf(gr - ar), ly = L * cosf(gr - ar);
    // In the box frame, then into screen space around P.
    float ax = Px + ca * (-lx) - sa * (-ly), ay = Py + sa * (-lx) + ca * (-ly);
    float bx = Px + ca * lx - sa * ly, by = Py + sa * lx + ca * ly;
    // The plain box call knows nothing of rounding or rotation, so it serves only nearly square
    // corners; other boxes are filled through the polygon.
    if (aligned && rr <= 0.5f)
      gradientFill(p, l, opacity, box, 0, 0, nullptr, 0, ax, ay, bx, by);
    else
      gradientFill(p, l, opacity, box, Px, Py, poly, 28, ax, ay, bx, by);
  } else if (l->paint == SKIN_PAINT_RINGS && l->fill) {
    Color c2 = skinColorFor(&l->color2, opacity);
    drawRadialGradient(p.r, Px, Py, 0.0f, fminf(bw, bh) / 2.0f, &fill, &c2);
  } else if (l->paint == SKIN_PAINT_GRAIN && l->fill && aligned) {
    overlay(p, l, opacity, box[0], box[1], bw, bh, rr);
  } else if (l->hasColor || !l->strokeFlag) {
    // overlay draws an upright quad, so noise is laid over the colour only when the box is
    // aligned. A rotated noise or grain layer comes down to its plain colour here.
    if (aligned) {
      if (l->hasColor) drawRoundRect(p.r, box[0], box[1], bw, bh, rr, &fill);
      if (l->paint == SKIN_PAINT_NOISE && l->fill) overlay(p, l, opacity, box[0], box[1], bw, bh, rr);
    } else if (l->hasColor) {
      fan(p.r, Px, Py, poly, 28, &fill, nullptr, nullptr);
    }
  }
  float sw = strokeWidthOf(l, p.req);
  if (l->strokeFlag && sw > 0.0f) {
    Color sc = skinColorFor(&l->stroke, opacity);
    if (aligned) {
      drawRoundRectOutline(p.r, box[0], box[1], bw, bh, rr, &sc, sw);
    } else {
      for (int c = 0; c < 4; c++) {
        // Each side joins the last point of one corner to the first point of the next, wrapping at
        // the end: for c = 3 that is point 27 to point 0. The arcs then fill the gaps at the
        // corners.
        int a0 = c * 7 + 6, b0 = ((c + 1) % 4) * 7;
        drawLine(p.r, poly[2 * a0], poly[2 * a0 + 1], poly[2 * b0], poly[2 * b0 + 1], sw, &sc);
        float ccx = Px + ca * cxs[c] - sa * cys[c], ccy = Py + sa * cxs[c] + ca * cys[c];
        if (rr > 0.0f)
          drawArc(p.r, ccx, ccy, fmaxf(rr - sw / 2.0f, 0.0f), rr + sw / 2.0f, c * kPi / 2.0f + ar, kPi / 2.0f, &sc);
      }
    }
  }
  if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_BOX, g);
}

// Reports where a layer lies and a rough radius around it; a 30 by 40 box gives 25. Pixel
// additions, fit and strokes are not counted, and groups, text, glyphs and triangles report 0. It
// runs before the size checks, so a layer that ends up drawing nothing is reported too.
void layerHookCall(Painter &p, int li, const SkinLayer *l, float Px, float Py) {
  if (!p.req->layerHook) return;
  const SkinRect &R = p.req->rect;
  float m = fminf(R.w, R.h), rad = 0.0f;
  switch (l->type) {
    case SKIN_CIRCLE: rad = m * l->size / 2.0f; break;
    case SKIN_ROUNDED_RECT: {
      float w = R.w * (l->w > 0.0f ? l->w : l->size), h = R.h * (l->h > 0.0f ? l->h : l->size);
      rad = sqrtf(w * w + h * h) / 2.0f;
      break;
    }
    case SKIN_RING:
    case SKIN_ARC:
    case SKIN_STAR_POLYGON: rad = m * fmaxf(l->outer, l->size) / 2.0f; break;
    case SKIN_CAPSULE: rad = m * (l->h > 0.0f ? l->h : l->size) / 2.0f + m * l->w / 2.0f; break;
    default: break;
  }
  p.req->layerHook(p.req->layerUser, li, Px, Py, rad, l->type == SKIN_GROUP);
}

// pivot: the rotating parent group's pivot, from which a child is placed (pivot + W x, pivot + H y);
// null places it by skinLayerAnchor.
void paintLayer(Painter &p, int li, const SkinLayer *l, const SkinTransform &T, const float *pivot) {
  const SkinRect &R = p.req->rect;
  float m = fminf(R.w, R.h);
  float cx, cy;
  // Around a pivot, x and y are offsets, so 0 means exactly on the pivot and not the default
  // middle that skinLayerAnchor would choose.
  if (pivot) {
    cx = pivot[0] + R.w * l->x + l->xPx;
    cy = pivot[1] + R.h * l->y + l->yPx;
  } else {
    skinLayerAnchor(l, &R, &cx, &cy);
  }
  float Px, Py;
  skinTransformApply(&T, cx, cy, &Px, &Py);
  float ox = skinBindingValue(l, SKIN_BIND_OFFSET_X, p.req), oy = skinBindingValue(l, SKIN_BIND_OFFSET_Y, p.req);
  // Bound offsets are added after the transform, so they move the layer along the screen axes even
  // inside a turned group. They are fractions of the rect: 0.1 in a rect 200 wide is 20.
  Px += R.w * ox;
  Py += R.h * oy;
  // The hook gets half sizes from before the fill bindings, so it sees the full track of a bar and
  // not its filled part.
  if (l->type == SKIN_ROUNDED_RECT && p.req->boxHook) {
    float hw = (R.w * (l->w > 0.0f ? l->w : l->size) + l->wPx) / 2.0f;
    float hh = (R.h * (l->h > 0.0f ? l->h : l->size) + l->hPx) / 2.0f;
    p.req->boxHook(p.req->boxUser, li, Px, Py, hw, hh);
  }
  layerHookCall(p, li, l, Px, Py);
  float opacity = skinOpacity(l, p.req);
  float thetaT = skinTransformAngle(&T);
  float rot = skinBindingValue(l, SKIN_BIND_ROTATION, p.req);
  Color fill = skinColorFor(&l->color, opacity);
  float sw = strokeWidthOf(l, p.req);
  bool stroked = l->strokeFlag && sw > 0.0f;
  switch (l->type) {
    case SKIN_CIRCLE: {
      float r = m * l->size / 2.0f;
      if (!(r > 0.0f) || !isfinite(r)) return;
      float g[6] = {Px, Py, r, 0, 0, 0};
      if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_CIRCLE, g);
      if (l->paint == SKIN_PAINT_LINEAR_GRADIENT && l->fill) {
        float pts[80];
        for (int i = 0; i < 40; i++) {
          float a = 2.0f * kPi * (float)i / 40.0f;
          skinTransformApply(&T, cx + r * cosf(a), cy + r * sinf(a), &pts[2 * i], &pts[2 * i + 1]);
        }
        float ax, ay, bx, by;
        skinTransformApply(&T, cx, cy - r, &ax, &ay);
        skinTransformApply(&T, cx, cy + r, &bx, &by);
        gradientFill(p, l, opacity, nullptr, Px, Py, pts, 40, ax, ay, bx, by);
      } else if (l->paint == SKIN_PAINT_RINGS && l->fill) {
        Color c2 = skinColorFor(&l->color2, opacity);
        drawRadialGradient(p.r, Px, Py, 0.0f, r, &fill, &c2);
      } else if (l->hasColor) {
        drawCircle(p.r, Px, Py, r, &fill);
      }
      if (stroked) {
        Color sc = skinColorFor(&l->stroke, opacity);
        // The stroke is a ring centred on the edge. The inner radius stops at 0 when the stroke is
        // thicker than the circle allows: radius 3 with width 8 gives 0 to 7.
        drawArc(p.r, Px, Py, fmaxf(r - sw / 2.0f, 0.0f), r + sw / 2.0f, 0.0f, 2.0f * kPi, &sc);
      }
      if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_CIRCLE, g);
      return;
    }
    case SKIN_ROUNDED_RECT: paintRoundedRect(p, li, l, T, Px, Py, opacity); return;
    case SKIN_RING:
    case SKIN_ARC: {
      float ri = m * l->inner / 2.0f, ro = m * (l->outer != 0.0f ? l->outer : l->inner) / 2.0f;
      // If outer is not set, ro falls back to the inner radius and this test ends the layer, so a
      // ring or arc needs an outer size above its inner one.
      if (!(ro > ri) || !(ro > 0.0f) || !finite2(ri, ro)) return;
      if (l->type == SKIN_RING) {
        float g[6] = {Px, Py, ri, ro, 0, 0};
        if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_RING, g);
        if (l->paint == SKIN_PAINT_RINGS && l->fill) {
          Color c2 = skinColorFor(&l->color2, opacity);
          drawRadialGradient(p.r, Px, Py, ri, ro, &fill, &c2);
        } else {
          drawArc(p.r, Px, Py, ri, ro, 0.0f, 2.0f * kPi, &fill);
        }
        if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_RING, g);
        return;
      }
      float start = l->startAngle * kDeg + (thetaT + rot) * kDeg;
      // A sweep of 0 stands for the full circle. A binding then scales it and keeps its direction:
      // -270 degrees at 0.5 becomes -135.
      float sweep = l->sweep != 0.0f ? l->sweep * kDeg : 2.0f * kPi;
      if (l->bindings[SKIN_BIND_SWEEP].source) {
        float v = clamp01n(skinBindingValue(l, SKIN_BIND_SWEEP, p.req));
        sweep = (sweep < 0.0f ? -1.0f : 1.0f) * fabsf(sweep) * v;
      }
      float g[6] = {Px, Py, ri, ro, start, sweep};
      if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_ARC, g);
      drawArc(p.r, Px, Py, ri, ro, start, sweep, &fill);
      if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_ARC, g);
      return;
    }
    case SKIN_CAPSULE: {
      float L = m * (l->h > 0.0f ? l->h : l->size), rc = m * (l->w > 0.0f ? l->w : l->thickness) / 2.0f;
      if (!(L > 0.0f) || !(rc > 0.0f) || !finite2(L, rc)) return;
      float phi = (thetaT + l->startAngle + rot) * kDeg;
      float x1, y1, x2, y2;
      skinTransformApply(&T, cx - sinf(phi) * L / 2.0f, cy + cosf(phi) * L / 2.0f, &x1, &y1);
      skinTransformApply(&T, cx + sinf(phi) * L / 2.0f, cy - cosf(phi) * L / 2.0f, &x2, &y2);
      // The end points come from cx and cy and not from Px and Py, so the bound offsets have to be
      // added again here.
      x1 += R.w * ox, x2 += R.w * ox, y1 += R.h * oy, y2 += R.h * oy;
      float g[6] = {x1, y1, x2, y2, rc, 0};
      if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_SEGMENT, g);
      drawLineRound(p.r, x1, y1, x2, y2, 2.0f * rc, &fill);
      if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_SEGMENT, g);
      return;
    }
    case SKIN_STAR_POLYGON: {
      float ro = m * (l->outer != 0.0f ? l->outer : l->size) / 2.0f;
      if (!(ro > 0.0f)) return;
      float ri = l->inner != 0.0f ? m * l->inner / 2.0f : ro / 2.0f;
      if (!(ri < ro) || !finite2(ri, ro)) return;
      int n = (int)floorf(l->points + 0.5f);
      // The upper limit belongs to the buffer below: 64 points need 128 corners with two floats
      // each, which is exactly 256. Raise both together.
      n = n < 3 ? 3 : n > 64 ? 64 : n;
      float psi = l->startAngle - 90.0f + rot + thetaT;
      float pts[256];
      // Even corners lie on the outer radius and odd ones on the inner, spaced 180 / n degrees
      // apart. Five points give ten corners, 36 degrees apart, and without rotation the first tip
      // points up.
      for (int k = 0; k < 2 * n; k++) {
        float a = (psi + (float)k * 180.0f / (float)n) * kDeg;
        float rad = (k % 2) ? ri : ro;
        skinTransformApply(&T, cx + rad * cosf(a), cy + rad * sinf(a), &pts[2 * k], &pts[2 * k + 1]);
      }
      float g[6] = {Px, Py, (float)n, ro, ri, (psi + 90.0f) * kDeg};
      if (shadowFirst(l)) drawEffect(p, l, opacity, SHAPE_STAR, g);
      if (l->paint == SKIN_PAINT_LINEAR_GRADIENT && l->fill) {
        float ax, ay, bx, by;
        skinTransformApply(&T, cx, cy - ro, &ax, &ay);
        skinTransformApply(&T, cx, cy + ro, &bx, &by);
        gradientFill(p, l, opacity, nullptr, Px, Py, pts, 2 * n, ax, ay, bx, by);
      } else if (l->paint == SKIN_PAINT_RINGS && l->fill) {
        drawStar(p.r, Px, Py, n, ro, ri, &fill);
      } else {
        fan(p.r, Px, Py, pts, 2 * n, &fill, nullptr, nullptr);
      }
      if (effectLast(l)) drawEffect(p, l, opacity, SHAPE_STAR, g);
      return;
    }
    case SKIN_TEXT: {
      Font *font = p.req->font;
      const char *text = p.req->text;
      if (!font || !text || !text[0]) return;
      float s = (p.req->textScale > 0.0001f ? p.req->textScale : 1.0f) * (l->size > 0.0f ? l->size : 1.0f);
      GlyphTable table;
      float residual = fontAltCreate(font, s, &table);
      const char *end = text + strlen(text);
      float width = fontMeasureRange(font, &table, text, end, residual);
      float x = l->align == 1 ? Px : l->align == 2 ? Px - width : Px - width / 2.0f;
      float k = font->scale > 0.0f ? font->scale : 1.0f;
      // Centres the font's line height and not the ink of this text, so labels with and without
      // descenders sit at the same height.
      float y = Py - s * k * (font->ascent - font->descent) / 2.0f;
      fontDrawRange(p.r, font, &table, text, end, x, y, residual, &fill);
      return;
    }
    case SKIN_GLYPH: {
      if (!p.req->font || l->codepoint < 1) return;
      float px = m * l->size + l->wPx;
      if (!(px > 0.0f)) return;
      fontDrawGlyph(p.r, p.req->font, (uint32_t)l->codepoint, Px, Py, px, &fill);
      return;
    }
    case SKIN_TRIANGLE: {
      float bw = R.w * (l->w > 0.0f ? l->w : l->size) + l->wPx;
      float bh = R.h * (l->h > 0.0f ? l->h : l->size) + l->hPx;
      if (!(bw > 0.0f) || !(bh > 0.0f) || !finite2(bw, bh)) return;
      float pts[6];
      skinTransformApply(&T, cx, cy - bh / 2.0f, &pts[0], &pts[1]);
      skinTransformApply(&T, cx - bw / 2.0f, cy + bh / 2.0f, &pts[2], &pts[3]);
      skinTransformApply(&T, cx + bw / 2.0f, cy + bh / 2.0f, &pts[4], &pts[5]);
      // The corners were transformed directly from cx and cy, so they do not contain the bound
      // offsets yet.
      for (int i = 0; i < 3; i++) {
        pts[2 * i] += R.w * ox;
        pts[2 * i + 1] += R.h * oy;
      }
      drawPolygon(p.r, pts, 3, &fill);
      return;
    }
    default: return;
  }
}

// Paints a list of siblings, each parent before its children, so later layers cover earlier ones.
// The guard ends a sibling list that loops, and the depth test stops the recursion. insideSolo
// tells children that a layer above them already passed the solo filter.
void walk(Painter &p, int first, const SkinTransform &T, int depth, bool insideSolo, const float *pivot = nullptr) {
  const Theme *t = p.t;
  int guard = t->layerCount;
  for (int i = first; i >= 0 && i < t->layerCount && guard-- > 0; i = t->layers[i].nextSibling) {
    const SkinLayer *l = &t->layers[i];
    // A layer rejected here or by the next two tests takes its whole subtree with it, because the
    // recursion sits at the end of the loop body.
    if (!l->visible) continue;
    // An empty mask means that the layer shows in all states.
    if (l->states && !(l->states & p.req->state)) continue;
    // The filter needs a soloCount above zero, so a solo request on a skin without solo layers
    // still paints the skin and not an empty rect.
    if (p.req->solo && p.req->soloCount > 0 && !insideSolo && !l->solo) continue;
    // A pinned layer drops the rotation and the pivot of the groups above it and is placed
    // straight in the rect. Its children start from that same fresh transform.
    SkinTransform own = l->pinned ? skinTransformIdentity() : T;
    paintLayer(p, i, l, own, l->pinned ? nullptr : pivot);
    if (depth <= 1023 && l->firstChild >= 0) {
      SkinTransform child = own;
      float at[2];
      const float *childPivot = nullptr;
      if (l->type == SKIN_GROUP && !l->pinned) {
        const SkinRect &R = p.req->rect;
        float theta = l->startAngle + skinBindingValue(l, SKIN_BIND_ROTATION, p.req);
        at[0] = R.x + R.w * (l->x != 0.0f ? l->x : 0.5f);
        at[1] = R.y + R.h * (l->y != 0.0f ? l->y : 0.5f);
        child = skinTransformRotateAbout(&own, theta, at[0], at[1]);
        // Only a bound rotation makes the children's positions relative to the pivot. In a rect
        // 100 wide starting at 0, with the group at the middle, a child at x 0.2 lands at 70
        // before rotation; under a group without the binding it lands at 20.
        if (l->bindings[SKIN_BIND_ROTATION].source != SKIN_SRC_NONE) childPivot = at;
      }
      walk(p, l->firstChild, child, depth + 1, insideSolo || l->solo, childPivot);
    }
  }
}

// Counts solo layers in the whole tree, hidden ones included. An empty child list passes -1 and
// adds nothing.
int soloCountOf(const Theme *t, int first, int depth) {
  int n = 0, guard = t->layerCount;
  for (int i = first; i >= 0 && i < t->layerCount && guard-- > 0; i = t->layers[i].nextSibling) {
    if (t->layers[i].solo) n++;
    if (depth < SKIN_MAX_DEPTH) n += soloCountOf(t, t->layers[i].firstChild, depth + 1);
  }
  return n;
}

void drawPart(Painter &p, const SkinType *s, const char *suffix, float x, float y, float w, float h) {
  char name[64];
  int n = snprintf(name, sizeof(name), "%s%s", s->name, suffix);
  // A combined name longer than a skin name can be is refused, so a shortened one cannot match
  // some other skin.
  if (n < 0 || n > SKIN_NAME_MAX - 1) return;
  const SkinType *part = themeFindSkin(p.t, name);
  if (!part) return;
  // The part gets the same inputs, font and hooks with only the rect replaced. It is always walked
  // as a plain layer tree, even if it is marked as a region, so parts cannot nest without end.
  SkinPaintRequest q = *p.req;
  q.rect = SkinRect{x, y, w, h};
  Painter pp{p.r, p.t, &q};
  walk(pp, part->firstRoot, skinTransformIdentity(), 0, false);
}

void drawRegion(Painter &p, const SkinType *s) {
  // Border, corner and cell sizes in the theme are multiplied by the renderer's scale, while the
  // rect is used as it comes.
  float e = p.r->scale > 0.0f ? p.r->scale : 1.0f;
  const SkinRect &R = p.req->rect;
  float ctl = s->cornerTl * e, ctr = s->cornerTr * e, cbr = s->cornerBr * e, cbl = s->cornerBl * e;
  float L = s->borderLeft * e, T = s->borderTop * e, Rb = s->borderRight * e, B = s->borderBottom * e;
  float x0 = R.x, y0 = R.y, x1 = R.x + R.w, y1 = R.y + R.h;
  float cw = (x1 - Rb) - (x0 + L), ch = (y1 - B) - (y0 + T);
  if (cw > 0.0f && ch > 0.0f) drawPart(p, s, "_center", x0 + L, y0 + T, cw, ch);
  auto edge = [&](const char *suffix, int mode, float cell, float border, float x, float y, float w, float h,
                  bool horizontal) {
    float length = horizontal ? w : h;
    float piece = length;
    // Mode 1 repeats the part along the edge; other modes stretch one piece over it. Without a
    // cell size the border thickness serves as cell, divided by e because skinRegionPieces
    // multiplies by the scale again.
    int count = mode == 1 ? skinRegionPieces(length, cell > 0.0f ? cell : border / e, e, &piece) : 1;
    for (int i = 0; i < count; i++) {
      if (horizontal)
        drawPart(p, s, suffix, x + piece * (float)i, y, piece, h);
      else
        drawPart(p, s, suffix, x, y + piece * (float)i, w, piece);
    }
  };
  if (cw > 0.0f && T > 0.0f) edge("_top", s->edgeTop, s->cellWidth, T, x0 + L, y0, cw, T, true);
  if (cw > 0.0f && B > 0.0f) edge("_bottom", s->edgeBottom, s->cellWidth, B, x0 + L, y1 - B, cw, B, true);
  if (ch > 0.0f && L > 0.0f) edge("_left", s->edgeLeft, s->cellHeight, L, x0, y0 + T, L, ch, false);
  if (ch > 0.0f && Rb > 0.0f) edge("_right", s->edgeRight, s->cellHeight, Rb, x1 - Rb, y0 + T, Rb, ch, false);
  // Corners come last and have sizes of their own, so one that is larger than the border covers
  // the ends of the edges next to it.
  if (ctl > 0.0f) drawPart(p, s, "_tl", x0, y0, ctl, ctl);
  if (ctr > 0.0f) drawPart(p, s, "_tr", x1 - ctr, y0, ctr, ctr);
  if (cbr > 0.0f) drawPart(p, s, "_br", x1 - cbr, y1 - cbr, cbr, cbr);
  if (cbl > 0.0f) drawPart(p, s, "_bl", x0, y1 - cbl, cbl, cbl);
}

uint32_t noiseLattice(uint32_t k) {
  uint32_t q = (k ^ (k >> 13)) * 1274126177u;
  return q;
}

float latticeValue(uint32_t k) {
  uint32_t q = noiseLattice(k);
  // Folds the two halves of the hash into 16 bits, which gives a value from 0 to 1 with both ends
  // included.
  return (float)((q & 0xFFFFu) ^ (q >> 16)) / 65535.0f;
}

}  // namespace

SkinTransform skinTransformIdentity(void) { return SkinTransform{1.0f, 0.0f, 0.0f, 0.0f}; }

// Turns around (px, py) first and then applies t, so nested groups build up from the inside out.
// The offsets keep the pivot in place: 90 degrees about (10, 0) gives rtx 10 and rty -10, and (10,
// 0) maps to itself.
SkinTransform skinTransformRotateAbout(const SkinTransform *t, float degrees, float px, float py) {
  float c = cosf(degrees * kDeg), s = sinf(degrees * kDeg);
  float rtx = px - c * px + s * py, rty = py - s * px - c * py;
  SkinTransform o;
  o.a = t->a * c - t->b * s;
  o.b = t->b * c + t->a * s;
  o.tx = t->a * rtx - t->b * rty + t->tx;
  o.ty = t->b * rtx + t->a * rty + t->ty;
  return o;
}

void skinTransformApply(const SkinTransform *t, float x, float y, float *ox, float *oy) {
  *ox = t->a * x - t->b * y + t->tx;
  *oy = t->b * x + t->a * y + t->ty;
}

// Reads the angle back in degrees, from -180 to 180. It is exact only because transforms are built
// from rotations and shifts; a scale or skew would need more than a and b.
float skinTransformAngle(const SkinTransform *t) { return atan2f(t->b, t->a) / kDeg; }

void skinLayerAnchor(const SkinLayer *l, const SkinRect *rect, float *cx, float *cy) {
  // A position flag marks a coordinate as really given, so a 0 then means the left or top edge.
  // Without the flag, 0 is taken as not set and becomes the middle.
  float fx = (l->positionFlags & 1) ? l->x : (l->x != 0.0f ? l->x : 0.5f);
  float fy = (l->positionFlags & 2) ? l->y : (l->y != 0.0f ? l->y : 0.5f);
  *cx = rect->x + rect->w * fx + l->xPx;
  *cy = rect->y + rect->h * fy + l->yPx;
}

// Sums octaves of smoothed lattice noise, each at twice the frequency and roughness times the
// weight of the one before. Dividing by the total weight brings the result back to 0 to 1 for a
// roughness that is not negative. It depends only on its arguments, so equal settings give equal
// textures.
float skinNoiseValue(int i, int j, float scale, float roughness, int seed, int octaves) {
  float u = (float)i / 128.0f, v = (float)j / 128.0f;
  float sum = 0.0f, amps = 0.0f, amp = 1.0f;
  for (int o = 0; o < octaves; o++) {
    // At scale 1 the first octave has f = 8, so a lattice cell spans 16 pixels. The shift stops at
    // 30 because shifting a 32-bit value by 32 or more is undefined.
    float f = 8.0f * scale * (float)(1u << (o < 30 ? o : 30));
    uint32_t h = (uint32_t)seed * 0x85ebca77u - (uint32_t)o * 2018993435u;
    float X = f * u, Y = f * v;
    float fx = floorf(X), fy = floorf(Y);
    float tx = X - fx, ty = Y - fy;
    float sx = tx * tx * (3.0f - 2.0f * tx), sy = ty * ty * (3.0f - 2.0f * ty);
    uint32_t k = h + (uint32_t)(int32_t)fx * 374761393u + (uint32_t)(int32_t)fy * 668265263u;
    // The key is linear in the cell coordinates, so a neighbour is reached by adding its factor,
    // and the diagonal one by the sum of both, 1043026656. Changing one factor means changing the
    // sum as well, or cells no longer meet without seams.
    float v00 = latticeValue(k), v10 = latticeValue(k + 374761393u), v01 = latticeValue(k + 668265263u),
          v11 = latticeValue(k + 1043026656u);
    float top = v00 + (v10 - v00) * sx, bottom = v01 + (v11 - v01) * sx;
    sum += amp * (top + (bottom - top) * sy);
    amps += amp;
    amp *= roughness;
  }
  return amps > 0.0f ? sum / amps : 0.0f;
}

void skinNoisePixel(int i, int j, float scale, float roughness, int seed, int octaves, unsigned char out[4]) {
  float n = skinNoiseValue(i, j, scale, roughness, seed, octaves);
  unsigned char c = n > 0.5f ? 255 : 0;
  out[0] = out[1] = out[2] = c;
  // The further the noise is from 0.5, the stronger the white or black pixel. A value of 0.6 gives
  // white with alpha 0.12 * 255, cut to 30; the cap of 0.45 limits alpha to 114.
  out[3] = (unsigned char)(int)(fminf(0.45f, fabsf(n - 0.5f) * 1.2f) * 255.0f);
}

// Rounds to the nearest whole number of cells and stretches them to fill the length without a gap.
// Length 100 with cell 16 at scale 2 gives 100 / 32 = 3.1, so 3 pieces of 33.3. A length or cell
// of half a pixel or less gives one piece, and the count is capped at 100000.
int skinRegionPieces(float length, float cell, float scale, float *pieceLength) {
  float scaled = cell * scale;
  int count = 1;
  if (!(length <= 0.5f) && !(scaled <= 0.5f)) {
    float c = length / scaled + 0.5f;
    count = c >= 1.0f ? (c > 100000.0f ? 100000 : (int)c) : 1;
  }
  if (pieceLength) *pieceLength = length / (float)count;
  return count;
}

// Call this while the renderer is still alive, since its textures are handed over for release
// here. Entries from an earlier renderer at the same address have another serial and are only
// cleared.
void skinNoiseCachePurge(const Renderer *r) {
  for (NoiseEntry &e : gNoise)
    if (e.renderer == r) {
      if (e.texture && r && e.serial == r->serial) vkRetirePush(e.texture);
      e = NoiseEntry{};
    }
}

// Returns 1 when the skin exists and 0 when it does not, so a caller can tell a missing skin from
// one with nothing to show. The theme's lookup must have been filled first, as a lookupCount of 0
// counts as missing.
int skinPaintEx(Renderer *r, const Theme *theme, Font *font, const char *name, const SkinDraw *draw,
                SkinLayerHook layerHook, void *layerUser, SkinBoxHook boxHook, void *boxUser) {
  if (!theme || !name || !draw || !name[0] || theme->lookupCount <= 0) return 0;
  const SkinType *s = themeFindSkin(theme, name);
  if (!s) return 0;
  const SkinRect &R = draw->rect;
  // An empty or invalid rect still answers 1, because the skin was found and only the drawing is
  // skipped.
  if (!r || !(R.w > 0.0f) || !(R.h > 0.0f) || !isfinite(R.x) || !isfinite(R.y)) return 1;
  SkinPaintRequest req;
  memset(&req, 0, sizeof(req));
  req.rect = R;
  req.value = clamp01n(draw->value);
  req.modDepth = clamp01n(draw->modDepth);
  req.modValue = clamp01n(draw->modValue);
  req.textScale = draw->textScale;
  // A state of 0 would match no layer that has a state mask, so it is read as normal.
  req.state = draw->state ? draw->state : (uint8_t)SKIN_STATE_NORMAL;
  req.solo = draw->solo;
  if (req.solo) req.soloCount = soloCountOf(theme, s->firstRoot, 0);
  req.font = font;
  req.metrics = &theme->metrics;
  req.text = draw->text;
  req.layerHook = layerHook;
  req.layerUser = layerUser;
  req.boxHook = boxHook;
  req.boxUser = boxUser;
  Painter p{r, theme, &req};
  if (s->region)
    drawRegion(p, s);
  else
    walk(p, s->firstRoot, skinTransformIdentity(), 0, false);
  return 1;
}

int skinPaint(Renderer *r, const Theme *theme, Font *font, const char *name, const SkinDraw *draw) {
  return skinPaintEx(r, theme, font, name, draw, nullptr, nullptr, nullptr, nullptr);
}
