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

const uint8_t kSkinBindingMask[SKIN_BIND_SLOTS] = {0x04, 0x12, 0x0a, 0x22, 0x22, 0x02, 0x0a};

namespace {

void readerFail(ThemeReader *r, const char *text) {
  if (r && !r->error) {
    strCopy(r->errorText, text, sizeof(r->errorText));
    r->error = 1;
  }
}

}  // namespace

void skinLayerInit(SkinLayer *layer, int parent) {
  memset(layer, 0, sizeof(*layer));
  layer->firstChild = -1;
  layer->nextSibling = -1;
  layer->parent = parent;
  layer->visible = 1;
  for (int i = 0; i < SKIN_BIND_SLOTS; i++) layer->bindings[i].scale = 1.0f;
}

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
  int i = theme->skinCount++;
  SkinType *s = &theme->skins[i];
  memset(s, 0, sizeof(*s));
  strCopy(s->name, name, sizeof(s->name));
  s->firstRoot = -1;
  return i;
}

SkinLayer *skinLayerAttach(Theme *theme, ThemeReader *reader, int parent) {
  int si = reader ? reader->skin : -1;
  if (si < 0 || si >= theme->skinCount) return nullptr;
  if (parent >= theme->layerCount) return nullptr;
  if (!skinPoolReserve(theme, theme->layerCount + 1)) {
    readerFail(reader, "layer pool allocation failed");
    return nullptr;
  }
  int idx = theme->layerCount++;
  SkinLayer *l = &theme->layers[idx];
  skinLayerInit(l, parent);
  SkinType *s = &theme->skins[si];
  int *head = parent < 0 ? &s->firstRoot : &theme->layers[parent].firstChild;
  if (*head < 0) {
    *head = idx;
  } else {
    int k = *head;
    int guard = theme->layerCount;
    while (theme->layers[k].nextSibling >= 0 && guard-- > 0) k = theme->layers[k].nextSibling;
    theme->layers[k].nextSibling = idx;
  }
  if (parent < 0)
    s->rootCount++;
  else
    theme->layers[parent].childCount++;
  s->layerCount++;
  return l;
}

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
  if (layer->bindings[SKIN_BIND_OPACITY].source == SKIN_SRC_NONE) return 1.0f;
  float v = skinBindingValue(layer, SKIN_BIND_OPACITY, req);
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

Color skinColorFor(const SkinColor *c, float opacity) {
  Color out = c->color;
  if (!isfinite(out.r) || !isfinite(out.a)) return Color{0.0f, 0.0f, 0.0f, 0.0f};
  out.a *= opacity;
  return out;
}
