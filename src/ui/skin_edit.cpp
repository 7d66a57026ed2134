// Skin editing over a theme's layer pool.
#include "ui/skin_edit.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "ui/theme.h"

// Edits the layer trees of skins, which are index links (first child, next sibling, parent) inside
// one pool shared by a theme's skins. The editing calls check indices, ownership and nesting
// depth, then change links through linkAfter and unlink, which keep the child and root counts in
// step. Moves and removals end in skinCompactPool, which renumbers the pool, so layer indices and
// pointers held from before them must be looked up again. Appends and copies add at the end of the
// pool and keep existing indices, but growth may move the pool, so layer pointers do not survive
// them. Copying between themes goes through a snapshot of the subtree and rebinds palette colours
// by name.
#define SKIN_EDIT_LOG(func, ...) logWrite(LOG_ERROR, "src/ui/skin", __LINE__, func, __VA_ARGS__)

namespace {

// The bound is layerCount, not layerCapacity, so reserved but unused entries count as invalid.
bool validIndex(const Theme *t, int i) { return i >= 0 && i < t->layerCount; }

// Depth-first walk of the sibling chain at first (depth base) and everything below it; fn(index,
// depth). At most layerCount visits and SKIN_MAX_DEPTH levels, so a damaged pool cannot loop.
template <typename F>
void walkChain(const Theme *t, int first, int base, F fn) {
  // Holds, for each open level, the sibling to resume at once that level's children are done. If
  // layer 0 has children 1 and 2 and sibling 3, visiting 0 stores 3 and descends; after 2 the
  // chain ends, 3 is popped, and the order is 0, 1, 2, 3.
  int stack[SKIN_MAX_DEPTH];
  int depth = 0, cur = first, steps = 0;
  while (validIndex(t, cur) && steps++ < t->layerCount) {
    fn(cur, base + depth);
    const SkinLayer &l = t->layers[cur];
    // Children that would sit at level SKIN_MAX_DEPTH or deeper are passed over, which also keeps
    // the stack within its array. The editing calls refuse deeper nesting for that reason: such
    // layers would not be visited.
    if (l.firstChild >= 0 && base + depth + 1 < SKIN_MAX_DEPTH) {
      stack[depth++] = l.nextSibling;
      cur = l.firstChild;
      continue;
    }
    cur = l.nextSibling;
    while (cur < 0 && depth > 0) cur = stack[--depth];
  }
}

// The layer, then its descendants, depth-first.
template <typename F>
void walkSubtree(const Theme *t, int index, F fn) {
  // The layer is visited on its own and the chain walk starts at its children, because starting
  // the chain at the layer would take in its following siblings too.
  fn(index, 0);
  walkChain(t, t->layers[index].firstChild, 1, fn);
}

// Levels below the layer: 0 for a leaf, 1 when it only has direct children. Added to the layer's
// new depth, it gives the depth of the deepest descendant after a move or copy.
int subtreeHeight(const Theme *t, int index) {
  int h = 0;
  walkSubtree(t, index, [&](int, int d) { h = d > h ? d : h; });
  return h;
}

// The root counts as part of its own subtree, so a reorder that names the layer as its own parent
// is refused as well.
bool inSubtree(const Theme *t, int root, int index) {
  bool found = false;
  walkSubtree(t, root, [&](int i, int) { found = found || i == index; });
  return found;
}

// Head of the chain the layer is linked into (a parent's children or a skin's roots).
int *chainHead(Theme *t, int skin, int parent) {
  // The pointer leads into the skins or layers array, so it must not be kept across a call that
  // can grow or replace that array.
  return parent < 0 ? &t->skins[skin].firstRoot : &t->layers[parent].firstChild;
}

// Adjusts only the count of direct members. A skin's layerCount covers whole subtrees and is
// maintained by the callers.
void countUp(Theme *t, int skin, int parent, int delta) {
  if (parent < 0)
    t->skins[skin].rootCount += delta;
  else
    t->layers[parent].childCount += delta;
}

// Links idx into the chain of parent after anchor (-1: first).
void linkAfter(Theme *t, int skin, int parent, int anchor, int idx) {
  // The caller must ensure that anchor is already in this parent's chain and that idx is in none;
  // nothing is checked here.
  int *head = chainHead(t, skin, parent);
  if (anchor < 0) {
    t->layers[idx].nextSibling = *head;
    *head = idx;
  } else {
    // The new layer takes over the anchor's successor before the anchor is redirected; in the
    // other order the rest of the chain would be lost.
    t->layers[idx].nextSibling = t->layers[anchor].nextSibling;
    t->layers[anchor].nextSibling = idx;
  }
  t->layers[idx].parent = parent;
  countUp(t, skin, parent, 1);
}

// Unlinks idx from its chain; 0 when it is not found there.
int unlink(Theme *t, int skin, int idx) {
  // The chain is found through the layer's own parent field, so that field must still be correct
  // when this is called. Descendants stay attached, which lets a subtree move as one unit. The
  // parent field and the skin's layerCount are left for the caller to settle.
  int parent = t->layers[idx].parent;
  int *head = chainHead(t, skin, parent);
  int prev = -1, cur = *head, steps = 0;
  while (validIndex(t, cur) && cur != idx && steps++ < t->layerCount) {
    prev = cur;
    cur = t->layers[cur].nextSibling;
  }
  if (cur != idx) return 0;
  if (prev < 0)
    *head = t->layers[idx].nextSibling;
  else
    t->layers[prev].nextSibling = t->layers[idx].nextSibling;
  t->layers[idx].nextSibling = -1;
  countUp(t, skin, parent, -1);
  return 1;
}

// The sibling after which a layer lands at position of the chain (-1: first).
int anchorForPosition(const Theme *t, int first, int position) {
  // In a chain A, B, C, position 2 steps over A and B and returns B, so the layer lands between B
  // and C. Zero or a negative position gives -1, the front; a position past the end gives the last
  // sibling.
  int anchor = -1, cur = first, steps = 0;
  for (int n = 0; n < position && validIndex(t, cur) && steps++ < t->layerCount; n++) {
    anchor = cur;
    cur = t->layers[cur].nextSibling;
  }
  return anchor;
}

int palettePointer(const Theme *dst, const Theme *src, int ref) {
  if (ref < 0) return ref;  // own colours, unset and slot references stay
  // A palette index means something only within its own theme, so the entry is matched by name:
  // index 3 in the source may become 7 in the destination. An index outside the source palette, or
  // a name the destination lacks, becomes -2, the layer's own colour.
  if (ref >= src->paletteCount) return -2;
  int d = themePaletteFind(dst, src->palette[ref].name);
  return d >= 0 ? d : -2;
}

void remapPalette(const Theme *dst, const Theme *src, SkinLayer *l) {
  // A palette-referencing colour added to SkinLayer must be listed here too, or its copies would
  // keep the source theme's index.
  SkinColor *cs[6] = {&l->color, &l->color2, &l->colorMid, &l->colorMid2, &l->stroke, &l->effectColor};
  for (SkinColor *c : cs) c->ref = palettePointer(dst, src, c->ref);
}

// Checks shared by the calls that take a layer of some skin; the owning skin or -1 (logged).
int ownerOrRefuse(const Theme *t, int index, const char *func) {
  if (!t || !validIndex(t, index)) {
    // The macro records the line inside this helper, so the func argument is what tells the log
    // which public call was refused.
    SKIN_EDIT_LOG(func, "%s refused: bad index", func);
    return -1;
  }
  int si = skinLayerSkinOf(t, index);
  if (si < 0) SKIN_EDIT_LOG(func, "%s refused: orphaned index %d", func, index);
  return si;
}

}  // namespace

int skinLayerSkinOf(const Theme *theme, int index) {
  if (!theme || !validIndex(theme, index)) return -1;
  // A layer does not store its skin, so the skins' trees are searched in turn. The cost grows with
  // the size of the pool, and a layer that is in the pool but linked nowhere gives -1.
  for (int s = 0; s < theme->skinCount; s++) {
    bool found = false;
    walkChain(theme, theme->skins[s].firstRoot, 0, [&](int i, int) { found = found || i == index; });
    if (found) return s;
  }
  return -1;
}

int skinLayerDepth(const Theme *theme, int index) {
  if (!theme || !validIndex(theme, index)) return -1;
  // Counts the steps up to a root: 0 for a root, 1 for its child. A parent index outside the pool,
  // or more steps than there are layers, which means a cycle, gives -1.
  int d = 0;
  for (int p = theme->layers[index].parent; p >= 0; p = theme->layers[p].parent) {
    if (!validIndex(theme, p) || ++d > theme->layerCount) return -1;
  }
  return d;
}

// Includes the layer itself, so a leaf gives 1 and a bad index 0.
int skinLayerSubtreeSize(const Theme *theme, int index) {
  if (!theme || !validIndex(theme, index)) return 0;
  int n = 0;
  walkSubtree(theme, index, [&](int, int) { n++; });
  return n;
}

// The new layer is counted in the skin but linked nowhere yet. The caller must link it before the
// next compaction, which keeps only layers reachable from a skin's roots. The reserve may move the
// pool, so fetch other layer pointers again afterwards.
SkinLayer *skinLayerNew(Theme *theme, SkinType *skin) {
  if (!theme || !skin || !skinPoolReserve(theme, theme->layerCount + 1)) return nullptr;
  SkinLayer *l = &theme->layers[theme->layerCount++];
  skinLayerInit(l, -1);
  skin->layerCount++;
  return l;
}

int skinLayerAppend(Theme *theme, const char *skin, int parent, int anchor, const SkinLayer *tmpl) {
  int si = themeFindSkinIndex(theme, skin);
  if (si < 0) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerAppend refused: unknown type '%s'", skin ? skin : "");
    return -1;
  }
  const char *name = theme->skins[si].name;
  if (parent >= 0 && (!validIndex(theme, parent) || skinLayerSkinOf(theme, parent) != si)) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerAppend refused: parent outside '%s'", name);
    return -1;
  }
  // An anchor under another parent would splice the layer into that parent's chain while the count
  // went up on this one.
  if (anchor >= 0 && (!validIndex(theme, anchor) || skinLayerSkinOf(theme, anchor) != si ||
                      theme->layers[anchor].parent != parent)) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerAppend refused: anchor sibling mismatch");
    return -1;
  }
  // A parent may be at depth SKIN_MAX_DEPTH - 2 at most, 1022 here, which puts the new layer at
  // 1023, the last level walkChain visits.
  int pd = parent < 0 ? 0 : skinLayerDepth(theme, parent);
  if (pd < 0 || pd > SKIN_MAX_DEPTH - 2) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerAppend refused: nesting beyond cap (%d)", (int)SKIN_MAX_DEPTH);
    return -1;
  }
  // The template may live in this pool, which the append can move.
  SkinLayer copy;
  if (tmpl) copy = *tmpl;
  SkinLayer *l = skinLayerNew(theme, &theme->skins[si]);
  if (!l) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerAppend refused: caps exhausted");
    return -1;
  }
  // The index is taken from the pointer because callers need a handle that outlasts a pool move.
  int idx = (int)(l - theme->layers);
  if (tmpl) {
    *l = copy;
    l->visible = copy.visible ? 1 : 0;
  }
  // The template's links name its own children and sibling. Keeping them would make two layers
  // share one subtree, so only the layer itself is copied; its parent is set by linkAfter.
  l->firstChild = -1;
  l->childCount = 0;
  l->nextSibling = -1;
  linkAfter(theme, si, parent, anchor, idx);
  return idx;
}

// Moves a layer with its subtree within its own skin and returns 0, not the new index, since
// compaction may renumber the layer.
int skinLayerReorder(Theme *theme, int index, int newParent, int position) {
  int si = ownerOrRefuse(theme, index, "skinLayerReorder");
  if (si < 0) return -1;
  if (newParent >= 0) {
    if (!validIndex(theme, newParent) || skinLayerSkinOf(theme, newParent) != si) {
      KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerReorder refused: destination outside '%s'", theme->skins[si].name);
      return -1;
    }
    // Hanging a layer below itself would form a loop that no root reaches, and compaction would
    // then drop the whole subtree.
    if (inSubtree(theme, index, newParent)) {
      KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerReorder refused: destination inside the moved subtree");
      return -1;
    }
  }
  int depth = newParent < 0 ? 0 : skinLayerDepth(theme, newParent) + 1;
  // The deepest descendant has to fit too: a subtree of height 3 placed at depth 2 reaches depth
  // 5.
  if (depth < 0 || depth + subtreeHeight(theme, index) >= SKIN_MAX_DEPTH) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerReorder refused: nesting beyond cap (%d)", (int)SKIN_MAX_DEPTH);
    return -1;
  }
  if (!unlink(theme, si, index)) return -1;
  // The position counts siblings after the layer has been taken out. Moving A to position 1 in A,
  // B, C leaves B, C, picks B as anchor and gives B, A, C.
  int anchor = anchorForPosition(theme, *chainHead(theme, si, newParent), position);
  linkAfter(theme, si, newParent, anchor, index);
  // The layer must be linked again by now, because compaction discards what it cannot reach.
  skinCompactPool(theme);
  return 0;
}

int skinLayerRemove(Theme *theme, int index) {
  int si = ownerOrRefuse(theme, index, "skinLayerRemove");
  if (si < 0) return -1;
  int size = skinLayerSubtreeSize(theme, index);
  if (!unlink(theme, si, index)) return -1;
  // Compaction recounts this, but it leaves everything as it was when its allocation fails, so the
  // total is corrected here as well.
  theme->skins[si].layerCount -= size;
  theme->layers[index].parent = -1;
  // The entries are reclaimed here: the detached subtree is no longer reachable from a root, so it
  // is not carried into the new pool.
  skinCompactPool(theme);
  return 0;
}

int skinLayerDuplicate(Theme *theme, int index) {
  int si = ownerOrRefuse(theme, index, "skinLayerDuplicate");
  if (si < 0) return -1;
  // With the original as anchor and its parent as parent, the copy becomes the next sibling. The
  // result is the copy's index, and existing indices stay valid.
  return skinLayerCopy(theme, &theme->skins[si], theme, index, theme->layers[index].parent, index);
}

// Copies a subtree and returns the index of its new top layer. Parent and anchor are checked only
// for range here; that they belong to dstSkin and to each other is the caller's duty, which
// skinLayerImport fulfils for outside callers.
int skinLayerCopy(Theme *dst, SkinType *dstSkin, const Theme *src, int srcIndex, int parent, int anchor) {
  if (!dst || !src || !dstSkin || !validIndex(src, srcIndex)) return -1;
  // dstSkin must point into dst's own skins array, as its index is derived from the pointer
  // difference.
  int si = (int)(dstSkin - dst->skins);
  if (si < 0 || si >= dst->skinCount) return -1;
  if ((parent >= 0 && !validIndex(dst, parent)) || (anchor >= 0 && !validIndex(dst, anchor))) return -1;
  int depth = parent < 0 ? 0 : skinLayerDepth(dst, parent) + 1;
  if (depth < 0 || depth + subtreeHeight(src, srcIndex) >= SKIN_MAX_DEPTH) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinLayerCopy refused: nesting beyond cap (%d)", (int)SKIN_MAX_DEPTH);
    return -1;
  }
  // Snapshot the subtree first: within one theme the copies land in the same pool (possibly under
  // the source itself) and the pool may move when it grows.
  int n = skinLayerSubtreeSize(src, srcIndex);
  SkinLayer *snap = (SkinLayer *)malloc((size_t)n * sizeof(SkinLayer));
  int *up = (int *)malloc((size_t)n * 2 * sizeof(int));  // snapshot parent, then last linked child
  // Reserving everything before the first write means a failed allocation leaves the destination's
  // layers and links unchanged.
  if (!snap || !up || !skinPoolReserve(dst, dst->layerCount + n)) {
    free(snap);
    free(up);
    return -1;
  }
  int *last = up + n;
  // trail[d] is the snapshot index of the latest layer seen at depth d. Since parents come before
  // their children, trail[d - 1] is the parent. For A with children B and D, and C under B, the
  // order A, B, C, D gives up = -1, 0, 1, 0.
  int k = 0, trail[SKIN_MAX_DEPTH];
  walkSubtree(src, srcIndex, [&](int i, int d) {
    if (k >= n) return;
    snap[k] = src->layers[i];
    up[k] = d > 0 ? trail[d - 1] : -1;
    last[k] = -1;
    trail[d] = k++;
  });
  int base = dst->layerCount;
  for (int j = 0; j < k; j++) {
    SkinLayer *l = &dst->layers[base + j];
    *l = snap[j];
    // The copied links are indices into the source pool, so they are cleared and rebuilt below
    // from the snapshot's parent list.
    l->firstChild = -1;
    l->childCount = 0;
    l->nextSibling = -1;
    if (dst != src) remapPalette(dst, src, l);
  }
  dst->layerCount += k;
  dst->skins[si].layerCount += k;
  // Only the top copy goes into the existing tree; the others are linked among themselves.
  linkAfter(dst, si, parent, anchor, base);
  for (int j = 1; j < k; j++) {
    int p = up[j];
    // Each copy goes behind the last child already linked to its parent, which keeps sibling order
    // without walking the chain. In the example above, D is linked under A after B because last[0]
    // is 1 by then.
    linkAfter(dst, si, base + p, last[p] < 0 ? -1 : base + last[p], base + j);
    last[p] = j;
  }
  free(snap);
  free(up);
  return base;
}

// The checked entry to skinLayerCopy: the skin is found by name, the parent must lie in it, and
// the anchor must be a direct child of that parent. Refusals in these checks return -1 without
// logging.
int skinLayerImport(Theme *dst, const char *skin, const Theme *src, int srcIndex, int parent, int anchor) {
  if (!dst || !src || !validIndex(src, srcIndex)) return -1;
  int si = themeFindSkinIndex(dst, skin);
  if (si < 0) return -1;
  if (parent >= 0 && (!validIndex(dst, parent) || skinLayerSkinOf(dst, parent) != si)) return -1;
  if (anchor >= 0 && (!validIndex(dst, anchor) || dst->layers[anchor].parent != parent ||
                      skinLayerSkinOf(dst, anchor) != si))
    return -1;
  return skinLayerCopy(dst, &dst->skins[si], src, srcIndex, parent, anchor);
}

namespace {

// Copies every root subtree of the source skin, in order, as roots of the destination skin.
int copyRoots(Theme *dst, int di, const Theme *src, const SkinType *from) {
  // Each copied root is the anchor for the next, which preserves their order. The first goes to
  // the front, so the destination skin should have no roots yet, as both callers arrange.
  int anchor = -1, steps = 0;
  for (int r = from->firstRoot; validIndex(src, r) && steps++ < src->layerCount; r = src->layers[r].nextSibling) {
    anchor = skinLayerCopy(dst, &dst->skins[di], src, r, -1, anchor);
    if (anchor < 0) return -1;
  }
  return 0;
}

}  // namespace

int skinReplaceFromTheme(Theme *dst, const Theme *src, const char *skin) {
  int sj = themeFindSkinIndex(src, skin);
  if (!dst || sj < 0) return -1;
  int di = themeFindSkinIndex(dst, skin);
  if (di < 0) return skinForkIntoDocument(dst, src, skin);
  // Without this exit, the removal below would destroy the layers that are about to be copied.
  if (dst == src) return 0;  // the skin is its own source
  const SkinType *from = &src->skins[sj];
  // Room is secured before anything is removed, so running out of memory here leaves the old skin
  // intact. Compaction keeps the pool's capacity, so the reservation survives the removals.
  if (!skinPoolReserve(dst, dst->layerCount + from->layerCount)) return -1;
  // Each removal compacts the pool and rewrites firstRoot, so it is read afresh every time. The
  // guard ends the loop even if the root chain never empties.
  for (int guard = dst->layerCount + 1; dst->skins[di].firstRoot >= 0 && guard > 0; guard--)
    if (skinLayerRemove(dst, dst->skins[di].firstRoot) != 0) return -1;
  SkinType *to = &dst->skins[di];
  // The settings are copied field by field because the name stays and firstRoot, rootCount and
  // layerCount describe the destination's pool; copyRoots brings those up to date.
  to->cornerTl = from->cornerTl, to->cornerTr = from->cornerTr, to->cornerBr = from->cornerBr,
  to->cornerBl = from->cornerBl;
  to->borderLeft = from->borderLeft, to->borderTop = from->borderTop, to->borderRight = from->borderRight,
  to->borderBottom = from->borderBottom;
  to->edgeTop = from->edgeTop, to->edgeBottom = from->edgeBottom, to->edgeLeft = from->edgeLeft,
  to->edgeRight = from->edgeRight;
  to->cellWidth = from->cellWidth, to->cellHeight = from->cellHeight;
  to->region = from->region, to->hasText = from->hasText;
  int rc = copyRoots(dst, di, src, from);
  themeRebuildSkinLookup(dst);
  return rc;
}

int skinForkIntoDocument(Theme *dst, const Theme *src, const char *skin) {
  if (!dst) return -1;
  // A skin the destination already has is left unchanged and counts as success;
  // skinReplaceFromTheme is the call that overwrites.
  if (themeFindSkinIndex(dst, skin) >= 0) return 0;
  int sj = themeFindSkinIndex(src, skin);
  if (sj < 0) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinForkIntoDocument refused: '%s' unresolved", skin ? skin : "");
    return -1;
  }
  const SkinType *from = &src->skins[sj];
  if (dst->skinCount >= SKIN_TYPES_MAX || !skinRegistryReserve(dst, dst->skinCount + 1) ||
      !skinPoolReserve(dst, dst->layerCount + from->layerCount)) {
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinForkIntoDocument refused: allocation failed");
    return -1;
  }
  // Both counts are remembered for the rollback. Copying only appends, so restoring them drops the
  // new skin and whatever layers were added.
  int di = dst->skinCount++, layers = dst->layerCount;
  dst->skins[di] = *from;
  // The struct copy brought over links and counts that refer to the source's pool. They must be
  // emptied before copyRoots adds to them.
  dst->skins[di].firstRoot = -1;
  dst->skins[di].rootCount = 0;
  dst->skins[di].layerCount = 0;
  int rc = copyRoots(dst, di, src, from);
  if (rc != 0) {
    dst->skinCount = di;
    dst->layerCount = layers;
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skinForkIntoDocument refused: caps exhausted mid-copy");
  }
  // Also needed after a rollback, so that the lookup matches the registry as it now stands.
  themeRebuildSkinLookup(dst);
  return rc;
}

// Rebuilds the pool with each skin's layers together in depth-first order and drops unreachable
// ones. On success, earlier layer indices and pointers are stale.
void skinCompactPool(Theme *theme) {
  if (!theme || theme->layerCount <= 0) return;
  int count = theme->layerCount;
  int *map = (int *)malloc((size_t)count * sizeof(int));
  // Sized by capacity, not by count, so layerCapacity stays true and room reserved earlier is
  // still there.
  SkinLayer *pool = (SkinLayer *)malloc((size_t)theme->layerCapacity * sizeof(SkinLayer));
  if (!map || !pool) {
    free(map);
    free(pool);
    // The old pool is still in place and its indices remain valid; unreachable layers merely keep
    // their space.
    KVT_LOG(LOG_ERROR, "src/ui/skin", "skin pool compaction allocation failed");
    return;
  }
  for (int i = 0; i < count; i++) map[i] = -1;
  int next = 0;
  for (int s = 0; s < theme->skinCount; s++) {
    SkinType *sk = &theme->skins[s];
    int first = next, roots = 0;
    walkChain(theme, sk->firstRoot, 0, [&](int i, int d) {
      if (map[i] >= 0) return;  // linked twice: the first place keeps it
      // map goes from old to new index. If a root at 4 has a child at 1, they become 0 and 1, and
      // an unlinked layer 0 keeps -1 and is dropped.
      map[i] = next;
      pool[next++] = theme->layers[i];
      if (d == 0) roots++;
    });
    sk->firstRoot = next > first ? first : -1;
    sk->rootCount = roots;
    sk->layerCount = next - first;
  }
  // Links to dropped or out-of-range layers become -1, which ends the chain there. This must wait
  // until all skins are walked, when map is complete.
  auto tr = [&](int i) { return i >= 0 && i < count ? map[i] : -1; };
  for (int i = 0; i < next; i++) {
    SkinLayer &l = pool[i];
    l.firstChild = tr(l.firstChild);
    l.nextSibling = tr(l.nextSibling);
    l.parent = tr(l.parent);
  }
  // Child counts follow the translated links.
  for (int i = 0; i < next; i++) pool[i].childCount = 0;
  for (int i = 0; i < next; i++)
    if (pool[i].parent >= 0) pool[pool[i].parent].childCount++;
  free(theme->layers);
  free(map);
  theme->layers = pool;
  theme->layerCount = next;
}

// An index out of range gives an empty string, not null, so the result can be printed directly.
const char *skinBindingSlotName(int slot) { return slot >= 0 && slot < SKIN_BIND_SLOTS ? kSkinSlotWords[slot] : ""; }
const char *skinBindingSourceName(int source) {
  return source >= 0 && source < SKIN_SOURCE_WORDS ? kSkinSourceWords[source] : "";
}
// Takes a bit number, not a SkinState value: SKIN_STATE_FOCUSED, 0x10, is bit 4.
const char *skinStateName(int bit) { return bit >= 0 && bit < SKIN_STATE_WORDS ? kSkinStateWords[bit] : ""; }
// Bit n set means source n may drive the slot; a bad slot gives 0, so no source is legal for it.
int skinBindingLegalMask(int slot) { return slot >= 0 && slot < SKIN_BIND_SLOTS ? kSkinBindingMask[slot] : 0; }
