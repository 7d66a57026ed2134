// Skin editing: structural changes to the layer trees of a theme's skins (append, move, remove,
// duplicate, copy between themes, pool compaction) and the name tables of bindings and states.
// After a reorder or a removal each skin's layers sit contiguously in the pool in depth-first order
// and every index the caller held is stale. Refusals are logged and leave the theme unchanged. UI
// thread only.
#pragma once
#include "ui/skin.h"

struct Theme;

// New layer index, or -1. tmpl (may be null, may be a layer of the same theme) gives the settings.
int skinLayerAppend(Theme *theme, const char *skin, int parent, int anchor, const SkinLayer *tmpl);
// A blank unlinked layer (parent -1) at the pool's end counted in skin; null when the pool cannot grow.
SkinLayer *skinLayerNew(Theme *theme, SkinType *skin);
int skinLayerReorder(Theme *theme, int index, int newParent, int position);  // 0 or -1; compacts
int skinLayerRemove(Theme *theme, int index);                                // 0 or -1; compacts
int skinLayerDuplicate(Theme *theme, int index);  // copy index after the layer, or -1
// Copies the source layer and its subtree under parent (-1: a root) after anchor (-1: first) of the
// destination skin; palette references are remapped by name between different themes. -1 when the
// pool cannot grow or the copy would nest past SKIN_MAX_DEPTH; nothing is added then.
int skinLayerCopy(Theme *dst, SkinType *dstSkin, const Theme *src, int srcIndex, int parent, int anchor);
int skinLayerImport(Theme *dst, const char *skin, const Theme *src, int srcIndex, int parent, int anchor);
int skinReplaceFromTheme(Theme *dst, const Theme *src, const char *skin);  // 0 or -1
int skinForkIntoDocument(Theme *dst, const Theme *src, const char *skin);  // 0 or -1
void skinCompactPool(Theme *theme);

// Membership and shape (every walk is bounded by the pool count).
int skinLayerSkinOf(const Theme *theme, int index);  // registry index of the owning skin, or -1
int skinLayerDepth(const Theme *theme, int index);   // 0 for a root; -1 for a bad index or a loop
int skinLayerSubtreeSize(const Theme *theme, int index);

const char *skinBindingSlotName(int slot);      // "" out of range
const char *skinBindingSourceName(int source);  // "" out of range
const char *skinStateName(int bit);             // "" out of range
int skinBindingLegalMask(int slot);             // 0 out of range
