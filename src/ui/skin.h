// Skins: named trees of vector layers in a theme's layer pool, the request a control passes to
// draw one, and the painter that walks a tree into a renderer.
#pragma once
#include <stdint.h>

#include "gpu/renderer.h"

struct Theme;
struct ThemeReader;
struct ThemeMetrics;
struct Font;

enum SkinLayerType {
  SKIN_GROUP = 0,
  SKIN_CIRCLE = 1,
  SKIN_ROUNDED_RECT = 2,
  SKIN_RING = 3,
  SKIN_ARC = 4,
  SKIN_CAPSULE = 5,
  SKIN_STAR_POLYGON = 6,
  SKIN_TEXT = 7,
  SKIN_GLYPH = 8,
  SKIN_TRIANGLE = 9,
};

enum SkinPaint { SKIN_PAINT_SOLID = 0, SKIN_PAINT_LINEAR_GRADIENT = 1, SKIN_PAINT_RINGS = 2, SKIN_PAINT_NOISE = 3, SKIN_PAINT_GRAIN = 4 };
enum SkinEffect { SKIN_EFFECT_NONE = 0, SKIN_EFFECT_SHADOW = 1, SKIN_EFFECT_GLOW = 2, SKIN_EFFECT_INNER_SHADOW = 3 };

enum SkinState {
  SKIN_STATE_NORMAL = 1,
  SKIN_STATE_HOVER = 2,
  SKIN_STATE_ACTIVE = 4,
  SKIN_STATE_DISABLED = 8,
  SKIN_STATE_FOCUSED = 0x10,
  SKIN_STATE_SELECTED = 0x20,
};

enum SkinBindingSlot {
  SKIN_BIND_ROTATION = 0,
  SKIN_BIND_SWEEP = 1,
  SKIN_BIND_FILL_HEIGHT = 2,
  SKIN_BIND_OFFSET_X = 3,
  SKIN_BIND_OFFSET_Y = 4,
  SKIN_BIND_OPACITY = 5,
  SKIN_BIND_FILL_WIDTH = 6,
  SKIN_BIND_SLOTS = 7,
};

enum SkinBindingSource {
  SKIN_SRC_NONE = 0,
  SKIN_SRC_VALUE = 1,
  SKIN_SRC_VALUE_ANGLE = 2,
  SKIN_SRC_INVERSE = 3,
  SKIN_SRC_MOD_DEPTH = 4,
  SKIN_SRC_MOD_VALUE = 5,
};

enum {
  SKIN_NAME_MAX = 24,
  SKIN_MAX_DEPTH = 1024,
  SKIN_REGISTRY_INITIAL = 32,
  SKIN_POOL_INITIAL = 512,
  SKIN_TYPES_MAX = 65534,  // lookup entries are 16 bits, 0 marks an empty slot
  SKIN_NOISE_CACHE = 4,
  SKIN_NOISE_SIZE = 128,
};

// A layer colour: reference -2 own colour, 0..63 palette entry, -16 and below a colour slot with
// a brightness code: -(16 + slot + 1024 * code).
struct SkinColor {
  int32_t ref;
  Color color;
};

struct SkinBinding {
  int32_t source;
  float scale;
};

struct SkinLayer {
  SkinColor color, color2, colorMid, colorMid2;
  float midAt, mid2At;
  float noiseScale, noiseRoughness;
  int32_t noiseSeed, noiseOctaves;
  uint8_t paint;
  uint8_t fill;
  uint8_t hasColor, hasColor2;
  uint8_t stopCount;
  SkinColor stroke;
  uint8_t strokeFlag, hasStroke;
  SkinColor effectColor;
  float effectBlur, effectSpread, effectOffsetX, effectOffsetY;
  uint8_t effect, effectFlag, hasEffectColor;
  SkinBinding bindings[SKIN_BIND_SLOTS];
  float x, y;
  float size, w, h, inner, outer;
  float points;
  float thickness;
  float startAngle;
  float sweep;
  float strokeWidth;
  float radiusPx, radiusScale;
  float xPx, yPx, wPx, hPx;
  int32_t codepoint;
  float gradientAngle;
  float taper;
  int32_t firstChild, childCount, nextSibling;
  uint8_t type;
  uint8_t states;
  uint8_t pinned, fit, visible;
  uint8_t solo;
  uint8_t radiusRef, strokeRef;
  uint8_t positionFlags;
  uint8_t align;
  int32_t parent;
  char name[SKIN_NAME_MAX];
};

struct SkinType {
  char name[SKIN_NAME_MAX];
  float cornerTl, cornerTr, cornerBr, cornerBl;
  float borderLeft, borderTop, borderRight, borderBottom;
  uint8_t edgeTop, edgeBottom, edgeLeft, edgeRight;
  float cellWidth, cellHeight;
  int32_t firstRoot, rootCount, layerCount;
  uint8_t region;
  uint8_t hasText;
};

struct SceneInstance {
  char type[SKIN_NAME_MAX];
  float x, y, w, h;
  float value;
  uint8_t visible, locked;
  uint16_t group;
  char name[SKIN_NAME_MAX];
};

struct SkinRect {
  float x, y, w, h;
};

// What a control asks to be drawn.
struct SkinDraw {
  SkinRect rect;
  float value, modDepth, modValue;
  uint8_t state;  // 0 reads as normal
  const char *text;
  float textScale;
  uint8_t solo;
};

struct SkinTransform {
  float a, b, tx, ty;
};

typedef void (*SkinLayerHook)(void *user, int layer, float cx, float cy, float radius, int isGroup);
typedef void (*SkinBoxHook)(void *user, int layer, float cx, float cy, float halfW, float halfH);

struct SkinPaintRequest {
  SkinRect rect;
  float value, modDepth, modValue;
  float textScale;
  uint8_t state;
  uint8_t solo;
  int32_t soloCount;
  Font *font;
  const ThemeMetrics *metrics;
  const char *text;
  SkinLayerHook layerHook;
  void *layerUser;
  SkinBoxHook boxHook;
  void *boxUser;
};

// Legal binding sources of each slot (bit n = source n).
extern const uint8_t kSkinBindingMask[SKIN_BIND_SLOTS];
enum { SKIN_STATE_WORDS = 6, SKIN_SOURCE_WORDS = 6, SKIN_TYPE_WORDS = 10, SKIN_PAINT_WORDS = 5, SKIN_EFFECT_WORDS = 4 };
// The theme file's words for layer types, paints, effects, states (bit n), binding slots and sources.
extern const char *const kSkinTypeWords[SKIN_TYPE_WORDS];
extern const char *const kSkinPaintWords[SKIN_PAINT_WORDS];
extern const char *const kSkinEffectWords[SKIN_EFFECT_WORDS];
extern const char *const kSkinStateWords[SKIN_STATE_WORDS];
extern const char *const kSkinSlotWords[SKIN_BIND_SLOTS];
extern const char *const kSkinSourceWords[SKIN_SOURCE_WORDS];

// Registry and pool growth used by the reader (the reserve calls are theme.h's).
// Index of the named type, added when absent; -1 with the reader's error set when full or out of memory.
int skinRegistryFindOrAdd(Theme *theme, ThemeReader *reader, const char *name);
// A new layer of the reader's skin appended under parent (-1: a root) in constant time; null when
// the skin or parent is bad or the pool cannot grow (reader error set).
SkinLayer *skinLayerAttach(Theme *theme, ThemeReader *reader, int parent);
void skinLayerInit(SkinLayer *layer, int parent);  // zeroed, no links, visible, binding scales 1

float skinBindingValue(const SkinLayer *layer, int slot, const SkinPaintRequest *req);  // 0 unbound or bad slot
float skinOpacity(const SkinLayer *layer, const SkinPaintRequest *req);  // 0..1; 1 unbound, NaN gives 0
// A layer colour with the opacity applied; non-finite red or alpha draws transparent black.
Color skinColorFor(const SkinColor *c, float opacity);

// Pure helpers of the painter.
SkinTransform skinTransformIdentity(void);
SkinTransform skinTransformRotateAbout(const SkinTransform *t, float degrees, float px, float py);  // t, then the turn
void skinTransformApply(const SkinTransform *t, float x, float y, float *ox, float *oy);
float skinTransformAngle(const SkinTransform *t);  // degrees
// Local anchor of a layer inside the request rectangle (unset fractions read as 0.5).
void skinLayerAnchor(const SkinLayer *layer, const SkinRect *rect, float *cx, float *cy);
// Value of the noise texture at pixel (i, j) in 0..1 before thresholding.
float skinNoiseValue(int i, int j, float scale, float roughness, int seed, int octaves);
// One noise texture pixel as RGBA bytes.
void skinNoisePixel(int i, int j, float scale, float roughness, int seed, int octaves, unsigned char out[4]);
// Pieces of a region edge of the given length: count (1..100,000) and piece length.
int skinRegionPieces(float length, float cell, float scale, float *pieceLength);

// Paints the named skin of the theme into the rectangle of the request; 0 when the theme has
// no such skin (callers then draw their flat fallback). font may be null (no text or glyphs).
int skinPaint(Renderer *r, const Theme *theme, Font *font, const char *name, const SkinDraw *draw);
// The same with the hooks given.
int skinPaintEx(Renderer *r, const Theme *theme, Font *font, const char *name, const SkinDraw *draw,
                SkinLayerHook layerHook, void *layerUser, SkinBoxHook boxHook, void *boxUser);
// Drops every cached noise texture of a renderer; rendererDestroy calls it.
void skinNoiseCachePurge(const Renderer *r);
