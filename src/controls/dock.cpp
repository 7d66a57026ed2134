// Dock model: registry, tab groups, trees and their JSON texts.
#include "controls/dock.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/state.h"
#include "core/grow.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "ui/theme.h"

// ---- Panel registry

static PanelType *g_panels[PANEL_TYPES_MAX];
// Runs parallel to g_panels: slot i holds the visibility of the type in slot i, and g_panelCount
// bounds both. Entries are appended and stay where they are, so an index found by panel_index
// remains valid.
static int32_t g_panelVisible[PANEL_TYPES_MAX];
static int g_panelCount;

// Types are matched by pointer, not by name; -1 covers null and unregistered types alike.
static int panel_index(const PanelType *type) {
  if (!type) return -1;
  for (int i = 0; i < g_panelCount; i++)
    if (g_panels[i] == type) return i;
  return -1;
}

// Registered and visible: an entry of any other type is absent everywhere.
static int panel_counts(const PanelType *type) {
  int i = panel_index(type);
  return i >= 0 && g_panelVisible[i];
}

// Returns the number of registered types. A null type or a full table leaves that count as it was,
// so a caller can spot a refusal by comparing it with the previous value. A new type starts out
// visible.
int panelRegister(PanelType *type) {
  if (!type || g_panelCount >= PANEL_TYPES_MAX) return g_panelCount;
  g_panels[g_panelCount] = type;
  g_panelVisible[g_panelCount] = 1;
  return ++g_panelCount;
}

// Names match exactly, case included, and the type registered first wins. Types without a name
// can't be found this way.
PanelType *panelFind(const char *name) {
  if (!name) return NULL;
  for (int i = 0; i < g_panelCount; i++)
    if (g_panels[i]->name && !strcmp(g_panels[i]->name, name)) return g_panels[i];
  return NULL;
}

void panelForEach(void (*fn)(PanelType *type, int index, int visible, void *user), void *user) {
  if (!fn) return;
  for (int i = 0; i < g_panelCount; i++) fn(g_panels[i], i, g_panelVisible[i], user);
}

int panelVisible(const PanelType *type) { return panel_counts(type); }

// Visibility belongs to the type, so one call affects every tab entry of that type in all groups
// and trees. An unregistered type is ignored. Layouts pick up the change at their next run.
void panelSetVisible(const PanelType *type, int visible) {
  int i = panel_index(type);
  if (i >= 0) g_panelVisible[i] = visible ? 1 : 0;
}

// Copies at most size - 1 bytes, cut back to a character boundary.
static void dock_copy_text(char *dst, const char *src, size_t size) {
  // A null source becomes an empty string, so callers may pass an optional title straight through.
  if (!src) src = "";
  // A result of size or more is taken as a sign that the text did not fit; the copy is then ended
  // at the last character boundary within size - 1 bytes. size must be at least 1, or size - 1
  // wraps around.
  if (strCopy(dst, src, size) >= size) dst[utf8Boundary(src, size - 1)] = 0;
}

// ---- Availability and flags

int panelAnyVisible(int n, PanelType *const *types) {
  for (int i = 0; types && i < n; i++)
    if (panel_counts(types[i])) return 1;
  return 0;
}

// Without a context the check assumes width class 2 and non-touch input. Input is 1 for a touch
// pointer and 0 for any other kind.
int panelAllowedHere(Context *ctx, const PanelType *type) {
  return panelAllowed(type, ctx ? contextSizeClass(ctx) : 2, ctx && contextPointerKind(ctx) == POINTER_TOUCH);
}

// A zero mask means no restriction; otherwise the bit numbered by the class must be set. With
// widthClasses 6 (bits 1 and 2), class 0 is refused while classes 1 and 2 pass. Arguments out of
// range are refused before they are used as shift counts.
int panelAllowed(const PanelType *type, int widthClass, int input) {
  if (!type || widthClass < 0 || widthClass > 2 || input < 0 || input > 1) return 0;
  if (type->widthClasses && !(type->widthClasses & (1u << widthClass))) return 0;
  if (type->inputs && !(type->inputs & (1u << input))) return 0;
  return 1;
}

// mask selects the bits of a type's flags to replace and bits gives their new values; bits outside
// mask have no effect. Entries are keyed by name, so an override can be set before its type is
// registered.
struct PanelFlagOverride {
  char name[64];
  uint32_t mask, bits;
};

static PanelFlagOverride g_overrides[PANEL_OVERRIDES_MAX];
static int g_overrideCount;
static PanelFlagsGlobal g_globalMask;

// Starts from the type's own flags, applies the override for its name, then the global mask. With
// flags 0101, mask 0011 and bits 0010 the override keeps 0100 and adds 0010, giving 0110. The
// global mask comes last and is a plain AND, so it can take away flags an override has set but
// can't add any.
uint32_t panelEffectiveFlags(const PanelType *type) {
  if (!type) return 0;
  uint32_t flags = type->flags;
  for (int i = 0; type->name && i < g_overrideCount; i++)
    if (!strcmp(g_overrides[i].name, type->name)) {
      flags = (g_overrides[i].bits & g_overrides[i].mask) | (flags & ~g_overrides[i].mask);
      break;
    }
  return g_globalMask.enabled ? flags & g_globalMask.mask : flags;
}

// A second call for the same name replaces the mask and bits of the first instead of merging them.
// Once the table is full, new names are dropped while known ones can still be updated.
void panelFlagsOverride(const char *name, uint32_t mask, uint32_t bits) {
  if (!name) return;
  char cut[64];
  // The name is cut before the search so that it is compared in the same form in which it is
  // stored.
  dock_copy_text(cut, name, sizeof cut);
  for (int i = 0; i < g_overrideCount; i++)
    if (!strcmp(g_overrides[i].name, cut)) {
      g_overrides[i].mask = mask;
      g_overrides[i].bits = bits;
      return;
    }
  if (g_overrideCount >= PANEL_OVERRIDES_MAX) return;
  PanelFlagOverride *o = &g_overrides[g_overrideCount++];
  memcpy(o->name, cut, sizeof cut);
  o->mask = mask;
  o->bits = bits;
}

// The separate enabled field lets a mask of 0 mean "clear every flag" rather than "no mask set".
void panelFlagsGlobalMask(uint32_t mask) {
  g_globalMask.mask = mask;
  g_globalMask.enabled = 1;
}

void panelFlagsReset(void) {
  g_globalMask = PanelFlagsGlobal{};
  // Dropping the count is enough, since lookups stop at g_overrideCount and a new override
  // overwrites the whole slot.
  g_overrideCount = 0;
}

PanelFlagsGlobal panelFlagsGlobal(void) { return g_globalMask; }

// Collects the bits of the words in a list separated by bars, commas, spaces or tabs. Words must
// match in full and in upper case; unknown ones add nothing. No more than the first 255 bytes are
// looked at.
uint32_t panelFlagsParse(const char *text) {
  if (!text) return 0;
  static const struct {
    const char *word;
    uint32_t bits;
  } kWords[] = {{"CLOSEABLE", PANEL_CLOSEABLE}, {"DRAGGABLE", PANEL_DRAGGABLE}, {"RESIZABLE", PANEL_RESIZABLE},
                {"SCROLL", PANEL_SCROLL},       {"ALL", 15}};
  size_t len = strnlen(text, 255);
  uint32_t flags = 0;
  for (size_t i = 0; i < len;) {
    // strcspn may run past the 255-byte limit, so the word is trimmed to it on the next line.
    size_t n = strcspn(text + i, "|, \t");
    if (i + n > len) n = len - i;
    for (const auto &w : kWords)
      if (n == strlen(w.word) && !memcmp(text + i, w.word, n)) flags |= w.bits;
    // A length of 0 means i stands on a separator, which has to be stepped over or the loop would
    // not end. For "SCROLL|ALL" i goes 0, 6, 7 and 10.
    i += n ? n : 1;
  }
  return flags;
}

// ---- Tab groups

void tabGroupInit(TabGroup *group) {
  if (!group) return;
  memset(group, 0, sizeof *group);
  group->scale = 1.0f;
}

// Appends an entry and returns its index, or -1 when nothing was added. Growing may move the
// array, so PanelEntry pointers taken earlier must not be used afterwards. The active tab stays as
// it is; dockShowPanel selects the new one itself.
int tabGroupAdd(TabGroup *group, PanelType *type, void *user, const char *title) {
  if (!group || !type) return -1;
  if (!growArray(&group->entries, &group->capacity, (size_t)group->count + 1, 4)) return -1;
  PanelEntry *e = &group->entries[group->count];
  memset(e, 0, sizeof *e);
  e->type = type;
  e->user = user;
  dock_copy_text(e->title, title, sizeof e->title);
  return group->count++;
}

// Takes the entry out without calling release on its user data, which tabGroupClose does first.
// Removing the active entry selects the one that moves into its slot, or the new last one if it
// was at the end: with 3 entries and active 2, removing index 2 leaves active 1.
void tabGroupRemove(TabGroup *group, int index) {
  if (!group || index < 0 || index >= group->count) return;
  memmove(&group->entries[index], &group->entries[index + 1],
          sizeof(PanelEntry) * (size_t)(group->count - index - 1));
  group->count--;
  if (index < group->active) group->active--;  // the active entry moved down one
  if (group->active >= group->count) group->active = group->count > 0 ? group->count - 1 : 0;
}

// The release has to run before the removal, because the memmove in tabGroupRemove overwrites the
// slot that holds the type and user pointers. The group's onClose handler is not called here.
void tabGroupClose(TabGroup *group, int index) {
  if (!group || index < 0 || index >= group->count) return;
  PanelEntry *e = &group->entries[index];
  if (e->type && e->type->release && e->user) e->type->release(e->user);
  tabGroupRemove(group, index);
}

// Releases the entries' user data and frees both arrays, but not the group itself. Scale, hidden
// state and close handler survive, and with count and capacity at 0 the group can be filled again.
void tabGroupClear(TabGroup *group) {
  if (!group) return;
  for (int i = 0; i < group->count; i++) {
    PanelEntry *e = &group->entries[i];
    if (e->type && e->type->release && e->user) e->type->release(e->user);
  }
  free(group->entries);
  free(group->menu);
  group->entries = NULL;
  group->menu = NULL;
  group->count = group->capacity = group->active = 0;
}

// Zero, negative and NaN scales all fail the comparison and become 1.
void tabGroupSetScale(TabGroup *group, float scale) {
  if (group) group->scale = scale > 0 ? scale : 1.0f;
}

void tabGroupSetHidden(TabGroup *group, int hidden) {
  if (group) group->hidden = hidden;
}

void tabSetIcon(TabGroup *group, int index, int glyph, PanelImage *image) {
  if (!group || index < 0 || index >= group->count) return;
  group->entries[index].glyph = glyph;
  group->entries[index].image = image;
}

void tabGroupSetCloseHandler(TabGroup *group, TabCloseHandler handler, void *user) {
  if (!group) return;
  group->onClose = handler;
  group->closeUser = user;
}

// Changes the first entry whose type has this name and stops there; later entries of the same type
// keep their titles.
void tabGroupRetitle(TabGroup *group, const char *typeName, const char *title) {
  if (!group || !typeName) return;
  for (int i = 0; i < group->count; i++) {
    const PanelType *t = group->entries[i].type;
    if (t && t->name && !strcmp(t->name, typeName)) {
      dock_copy_text(group->entries[i].title, title, sizeof group->entries[i].title);
      return;
    }
  }
}

static TabGroup *dock_group_new(void) {
  TabGroup *g = (TabGroup *)malloc(sizeof(TabGroup));
  if (g) tabGroupInit(g);
  return g;
}

// Callbacks told about freed groups and asked whether a window is being dragged. Each may be null,
// so every use tests it first.
static DockDragWatch g_dragWatch;

void dockSetDragWatch(const DockDragWatch *watch) { g_dragWatch = watch ? *watch : DockDragWatch{}; }

// Frees the group but not the user data of its entries, for the case where those entries live on
// elsewhere. Use dockGroupFree when the panels are to end with the group.
void dockGroupDiscard(TabGroup *g) {
  if (!g) return;
  // The callback runs before any memory is freed, so a holder of this pointer can compare it and
  // let go of it in time.
  if (g_dragWatch.groupFreed) g_dragWatch.groupFreed(g);
  free(g->entries);
  free(g->menu);
  free(g);
}

void dockGroupFree(TabGroup *g) {
  if (!g) return;
  if (g_dragWatch.groupFreed) g_dragWatch.groupFreed(g);
  tabGroupClear(g);
  free(g);
}



// ---- Trees and spaces

DockNode *dockNodeLeaf(TabGroup *group) {
  DockNode *n = (DockNode *)calloc(1, sizeof(DockNode));
  if (n) {
    n->kind = DOCK_LEAF;
    n->group = group;
  }
  return n;
}

// ratio is the share of the first child and matters until size has been set; calloc leaves size at
// 0, which dockLayout reads as "not set yet". On a null result from a failed allocation both
// children are still the caller's to free.
DockNode *dockNodeSplit(int kind, float ratio, DockNode *a, DockNode *b) {
  if (kind == DOCK_LEAF) return a;
  DockNode *n = (DockNode *)calloc(1, sizeof(DockNode));
  if (n) {
    n->kind = kind;
    n->ratio = ratio;
    n->a = a;
    n->b = b;
  }
  return n;
}

// Handles both kinds of node: a leaf has null children and a split has a null group, and the calls
// below accept null. The entries' user data is released along the way.
void dockTreeFree(DockNode *node) {
  if (!node) return;
  dockTreeFree(node->a);
  dockTreeFree(node->b);
  dockGroupFree(node->group);
  free(node);
}

void dockSpaceInit(DockSpace *space, int orientation) {
  if (!space) return;
  memset(space, 0, sizeof *space);
  space->orientation = orientation;
}

// Doesn't free the tree the space held before; dockSpaceClear does that.
void dockSpaceSetRoot(DockSpace *space, DockNode *node) {
  if (space) space->root = node;
}

void dockSpaceClear(DockSpace *space) {
  if (!space) return;
  dockTreeFree(space->root);
  space->root = NULL;
  // The dragged split pointed into the tree just freed.
  space->draggedSplit = NULL;
}

// Removes leaves whose group has no entries and replaces each split left with one child by that
// child. The caller must store the result in place of the pointer it passed, since that node may
// be gone. A leaf with no group at all is kept, and hidden panels still count as entries.
DockNode *dockPrune(DockNode *node) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) {
    if (node->group && node->group->count == 0) {
      dockTreeFree(node);
      return NULL;
    }
    return node;
  }
  // Children go first, so a collapse can travel upwards: a split whose two leaves are both empty
  // becomes null, and its parent then collapses into the other side.
  node->a = dockPrune(node->a);
  node->b = dockPrune(node->b);
  if (node->a && node->b) return node;
  DockNode *rest = node->a ? node->a : node->b;
  // Frees just the split itself; its remaining child lives on as the result.
  free(node);
  return rest;
}

void dockSpacePrune(DockSpace *space) {
  if (!space) return;
  space->root = dockPrune(space->root);
  space->draggedSplit = NULL;  // it may have been one of the freed splits
}

// Looks at names alone, so a panel that is currently hidden is found as well.
static int dock_group_has(const TabGroup *g, const char *typeName) {
  for (int i = 0; g && i < g->count; i++)
    if (g->entries[i].type && g->entries[i].type->name && !strcmp(g->entries[i].type->name, typeName)) return 1;
  return 0;
}

// Searches depth first, a before b, so of several leaves holding the type the one nearest the left
// or top is returned.
static DockNode *dock_find_leaf(DockNode *node, const char *typeName) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) return dock_group_has(node->group, typeName) ? node : NULL;
  DockNode *a = dock_find_leaf(node->a, typeName);
  return a ? a : dock_find_leaf(node->b, typeName);
}

DockNode *dockFindPanelLeaf(DockSpace *space, const char *typeName) {
  return space && typeName ? dock_find_leaf(space->root, typeName) : NULL;
}

int dockHasPanel(DockSpace *space, const char *typeName) { return dockFindPanelLeaf(space, typeName) != NULL; }

static DockNode *dock_find_group(DockNode *node, const TabGroup *group) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) return node->group == group ? node : NULL;
  DockNode *a = dock_find_group(node->a, group);
  return a ? a : dock_find_group(node->b, group);
}

DockNode *dockFindGroupNode(DockSpace *space, const TabGroup *group) {
  return space && group ? dock_find_group(space->root, group) : NULL;
}

// The rectangle comes from the last layout, or is all zero when the group is not in this space.
Rect dockGroupRect(DockSpace *space, const TabGroup *group) {
  DockNode *n = dockFindGroupNode(space, group);
  return n ? n->rect : Rect{};
}

// Non-empty refers to entries, not to what is visible, so a leaf with hidden panels alone also
// qualifies.
DockNode *dockFirstNonEmptyLeaf(DockNode *node) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) return node->group && node->group->count > 0 ? node : NULL;
  DockNode *a = dockFirstNonEmptyLeaf(node->a);
  return a ? a : dockFirstNonEmptyLeaf(node->b);
}

// ---- Limits and layout

static float dock_gap(const ThemeMetrics *m) { return m ? fmaxf(m->splitter_width, m->dock_splitter_grab) : 4; }

// A null group gives 0 here. dock_hidden and dockLayout check for null themselves, because they
// treat a leaf without a group as visible.
static int dock_group_counts(const TabGroup *g) {
  for (int i = 0; g && i < g->count; i++)
    if (panel_counts(g->entries[i].type)) return 1;
  return 0;
}

// The smaller of two maximums where 0 or less means none.
static float dock_max_min(float a, float b) {
  if (a <= 0) return b > 0 ? b : 0;
  return b > 0 ? fminf(a, b) : a;
}

// Works out how small and how large a subtree may be, from the leaves up. In all results a maximum
// of 0 means unlimited. The values depend on panel visibility, so they are computed anew on each
// call and not stored in the nodes.
void dockLimits(const DockNode *node, const ThemeMetrics *metrics, DockLimits *out) {
  if (!out) return;
  *out = DockLimits{};
  if (!node) return;
  if (node->kind == DOCK_LEAF) {
    float defMin = metrics ? metrics->dock_min_panel : 80, defMax = metrics ? metrics->dock_max_panel : 0;
    // With nothing to show, the theme's defaults stand in for the panels' own limits.
    if (!dock_group_counts(node->group)) {
      *out = DockLimits{defMin, defMax, defMin, defMax};
      return;
    }
    // Tabs of a group share one rectangle, so it must satisfy them all: the largest minimum and
    // the smallest maximum win. 0 is the starting value because dock_max_min takes it as no limit.
    float maxW = 0, maxH = 0;
    for (int i = 0; i < node->group->count; i++) {
      const PanelType *t = node->group->entries[i].type;
      if (!panel_counts(t)) continue;
      out->minWidth = fmaxf(out->minWidth, t->minWidth > 0 ? t->minWidth : defMin);
      out->minHeight = fmaxf(out->minHeight, t->minHeight > 0 ? t->minHeight : defMin);
      maxW = dock_max_min(maxW, t->maxWidth > 0 ? t->maxWidth : defMax);
      maxH = dock_max_min(maxH, t->maxHeight > 0 ? t->maxHeight : defMax);
    }
    out->maxWidth = maxW;
    out->maxHeight = maxH;
    return;
  }
  DockLimits a, b;
  dockLimits(node->a, metrics, &a);
  dockLimits(node->b, metrics, &b);
  float g = dock_gap(metrics);
  // Along the axis the extents add up with the gap; across it the larger minimum and smaller maximum hold.
  float minAlong = (node->kind == DOCK_SPLIT_H ? a.minWidth + b.minWidth : a.minHeight + b.minHeight) + g;
  float aMax = node->kind == DOCK_SPLIT_H ? a.maxWidth : a.maxHeight;
  float bMax = node->kind == DOCK_SPLIT_H ? b.maxWidth : b.maxHeight;
  // One unlimited child makes the sum unlimited. Side by side, minimum widths of 80 and 120 with a
  // gap of 4 need 204; maximums of 300 and 0 give 0.
  float maxAlong = aMax > 0 && bMax > 0 ? aMax + bMax + g : 0;
  float minAcross = node->kind == DOCK_SPLIT_H ? fmaxf(a.minHeight, b.minHeight) : fmaxf(a.minWidth, b.minWidth);
  float maxAcross = node->kind == DOCK_SPLIT_H ? dock_max_min(a.maxHeight, b.maxHeight)
                                               : dock_max_min(a.maxWidth, b.maxWidth);
  if (node->kind == DOCK_SPLIT_H) *out = DockLimits{minAlong, maxAlong, minAcross, maxAcross};
  else *out = DockLimits{minAcross, maxAcross, minAlong, maxAlong};
}

void dockLimitsOf(const DockNode *node, const ThemeMetrics *metrics, float *minWidth, float *maxWidth,
                  float *minHeight, float *maxHeight) {
  DockLimits l;
  dockLimits(node, metrics, &l);
  if (minWidth) *minWidth = l.minWidth;
  if (maxWidth) *maxWidth = l.maxWidth;
  if (minHeight) *minHeight = l.minHeight;
  if (maxHeight) *maxHeight = l.maxHeight;
}

// Returns the extent of child a along the split's axis; b gets the rest of avail, which must
// already exclude the gap. Minimums come before maximums, and when the two maximums conflict, that
// of a wins.
float dockSplitClamp(const DockNode *split, const ThemeMetrics *metrics, float avail, float wanted) {
  if (!split) return 0;
  DockLimits a, b;
  dockLimits(split->a, metrics, &a);
  dockLimits(split->b, metrics, &b);
  int h = split->kind == DOCK_SPLIT_H;
  float minA = h ? a.minWidth : a.minHeight, maxA = h ? a.maxWidth : a.maxHeight;
  float minB = h ? b.minWidth : b.minHeight, maxB = h ? b.maxWidth : b.maxHeight;
  // If both minimums don't fit, the space is shared in proportion to them: with avail 150 and
  // minimums of 100 and 200, a gets 150 * 100 / 300 = 50.
  if (minA > avail - minB) return minA + minB > 0 ? avail * minA / (minA + minB) : avail * 0.5f;
  // The upper bound leaves b its minimum, and a's maximum lowers it further where that is tighter.
  // A maximum below a's own minimum is raised to it.
  float hi = maxA > 0 && maxA < avail - minB ? fmaxf(maxA, minA) : avail - minB;
  float lo = minA;
  // A maximum for b puts a floor under a. With avail 500 and maxB 300, a must take at least 200,
  // but if a's maximum is 150 the floor stops there and b gets 350.
  if (maxB > 0 && avail - maxB > minA) lo = fminf(avail - maxB, hi);
  return fminf(avail, fmaxf(0, fminf(hi, fmaxf(wanted, lo))));
}

// Whether a layout would hide the node: a leaf whose group has no counting entry, a split missing a
// child or with both children hidden.
static int dock_hidden(const DockNode *node) {
  if (node->kind == DOCK_LEAF) return node->group && !dock_group_counts(node->group);
  if (!node->a || !node->b) return 1;
  return dock_hidden(node->a) && dock_hidden(node->b);
}

// Assigns rectangles and hidden flags from the top down. In a split, size is the wanted extent of
// child a and survives from one layout to the next, while rect is what it actually got.
void dockLayout(DockNode *node, Rect rect, const ThemeMetrics *metrics) {
  if (!node) return;
  node->rect = rect;
  node->hidden = 0;
  if (node->kind == DOCK_LEAF) {
    if (node->group && !dock_group_counts(node->group)) {
      // The position is kept but the extent becomes zero, so a hidden leaf covers no area.
      node->hidden = 1;
      node->rect.w = node->rect.h = 0;
    }
    return;
  }
  if (!node->a || !node->b) {
    node->hidden = 1;
    return;
  }
  int h = node->kind == DOCK_SPLIT_H;
  float g = dock_gap(metrics);
  float avail = fmaxf(0, (h ? rect.w : rect.h) - g);
  // The ratio is turned into a size once, at the first layout that has room: ratio 0.25 with 800
  // available gives 200. A ratio outside 0 to 1 counts as one half. From then on size rules, so a
  // resize of the window changes b first.
  if (node->size <= 0 && avail > 0) node->size = avail * (node->ratio > 0 && node->ratio < 1 ? node->ratio : 0.5f);
  // The clamped extent is deliberately not stored in node->size: after the window has been small
  // for a while, the wanted size takes effect again as soon as there is room.
  float first = dockSplitClamp(node, metrics, avail, node->size), second = avail - first;
  Rect ra = h ? Rect{rect.x, rect.y, first, rect.h} : Rect{rect.x, rect.y, rect.w, first};
  // b starts after a and the gap: in a width of 804 with a gap of 4 and first at 200, b begins at
  // 204 and is 600 wide.
  Rect rb = h ? Rect{rect.x + first + g, rect.y, second, rect.h} : Rect{rect.x, rect.y + first + g, rect.w, second};
  // Both must be known before either child is laid out, because the rectangle of each depends on
  // the other being hidden.
  int hiddenA = dock_hidden(node->a), hiddenB = dock_hidden(node->b);
  // A child alone in view takes the whole rect; it is laid out once, there.
  dockLayout(node->a, hiddenB && !hiddenA ? rect : ra, metrics);
  dockLayout(node->b, hiddenA && !hiddenB ? rect : rb, metrics);
  // Read after both calls above, which have just set the children's flags.
  node->hidden = node->a->hidden && node->b->hidden;
}

void dockSpaceRelayout(DockSpace *space, const ThemeMetrics *metrics) {
  if (space && space->root) dockLayout(space->root, space->rect, metrics);
}

// For a node whose left or top edge moves by delta, shrinks the first children by that amount so
// the splitters inside stay where they are on screen. It reads the rectangles and hidden flags of
// the last layout and writes just the sizes, so it must run before the next layout, which applies
// them.
void dockShiftSplits(DockNode *node, int horizontal, float delta, const ThemeMetrics *metrics) {
  while (node && node->kind != DOCK_LEAF && node->a && node->b && delta != 0) {
    // A hidden child takes no room and the other fills the whole rectangle, so this split has no
    // splitter to hold and the walk goes on in the visible child.
    if (node->a->hidden) {
      node = node->b;
      continue;
    }
    if (node->b->hidden) {
      node = node->a;
      continue;
    }
    // A split across the axis keeps no splitter of this axis in place; its size is along the other.
    if ((node->kind == DOCK_SPLIT_H) != (horizontal != 0)) return;
    float e = horizontal ? node->a->rect.w : node->a->rect.h;
    DockLimits l;
    dockLimits(node->a, metrics, &l);
    // The child can't go below its minimum, so part of the shift may be lost: with an extent of
    // 100, a delta of 50 and a minimum of 80, size becomes 80 and 20 is passed on.
    node->size = fmaxf(horizontal ? l.minWidth : l.minHeight, e - delta);
    delta = e - node->size;
    // Child a shares the moved edge, so its own splitters need the same treatment; b begins after
    // the splitter that was just held in place.
    node = node->a;
  }
}

// ---- Placement memory and showing panels

struct DockPlacement {
  // Names are stored as copies cut to 63 bytes, so a record doesn't depend on the panel type or
  // the tree it came from.
  char name[64], neighbour[64];
  int32_t relation;  // 0 same group, 1 left of, 2 right of, 3 above, 4 below the neighbour
};

static DockPlacement g_placements[DOCK_PLACEMENTS_MAX];
static int g_placementCount;

static DockPlacement *dock_placement_find(const char *name) {
  for (int i = 0; i < g_placementCount; i++)
    if (!strcmp(g_placements[i].name, name)) return &g_placements[i];
  return NULL;
}

// Keeps one record per panel, the latest replacing the one before. When the table is full, panels
// without a record are not remembered, while existing records still change.
static void dock_placement_record(const char *name, const char *neighbour, int relation) {
  char n[64], nb[64];
  dock_copy_text(n, name, sizeof n);
  dock_copy_text(nb, neighbour, sizeof nb);
  // A panel can't be placed relative to itself, and names that are equal after the cut count as
  // the same.
  if (!strcmp(n, nb)) return;
  DockPlacement *p = dock_placement_find(n);
  if (!p) {
    if (g_placementCount >= DOCK_PLACEMENTS_MAX) return;
    p = &g_placements[g_placementCount++];
    memcpy(p->name, n, sizeof n);
  }
  memcpy(p->neighbour, nb, sizeof nb);
  p->relation = relation;
}

// Returns 1 when a placement is known. Both outputs are optional and stay untouched when the
// result is 0.
int dockPlacementOf(const char *name, char *neighbour, size_t size, int *relation) {
  char n[64];
  dock_copy_text(n, name, sizeof n);
  DockPlacement *p = name ? dock_placement_find(n) : NULL;
  if (!p) return 0;
  if (neighbour && size) dock_copy_text(neighbour, p->neighbour, size);
  if (relation) *relation = p->relation;
  return 1;
}

void dockPlacementReset(void) { g_placementCount = 0; }

// Null when child is the root itself or is not below node.
static DockNode *dock_parent_of(DockNode *node, const DockNode *child) {
  if (!node || node->kind == DOCK_LEAF) return NULL;
  if (node->a == child || node->b == child) return node;
  DockNode *p = dock_parent_of(node->a, child);
  return p ? p : dock_parent_of(node->b, child);
}

// Gives the first panel name in the subtree that differs from name, hidden panels included, or
// null if there is none.
static const char *dock_first_other_name(const DockNode *node, const char *name) {
  if (!node) return NULL;
  if (node->kind == DOCK_LEAF) {
    for (int i = 0; node->group && i < node->group->count; i++) {
      const PanelType *t = node->group->entries[i].type;
      if (t && t->name && strcmp(t->name, name)) return t->name;
    }
    return NULL;
  }
  const char *a = dock_first_other_name(node->a, name);
  return a ? a : dock_first_other_name(node->b, name);
}

// Must be called while the panel is still in the tree, since the record is derived from its
// current neighbours. dockShowPanel uses it later to put the panel back.
void dockRememberPlacement(const char *name, DockSpace *space) {
  DockNode *leaf = dockFindPanelLeaf(space, name);
  if (!leaf) return;
  const TabGroup *g = leaf->group;
  int last = -1;
  for (int i = 0; i < g->count; i++)
    if (g->entries[i].type && g->entries[i].type->name && !strcmp(g->entries[i].type->name, name)) last = i;
  // Another visible tab in the same group is the first choice: the panel is then remembered as
  // belonging to that group.
  for (int i = 0; i < g->count; i++)
    if (i != last && panel_counts(g->entries[i].type) && g->entries[i].type->name) {
      dock_placement_record(name, g->entries[i].type->name, 0);
      return;
    }
  DockNode *parent = dock_parent_of(space->root, leaf);
  // A panel alone in the root leaf has no neighbour; a record made earlier stays in force.
  if (!parent) return;
  int isA = parent->a == leaf;
  const char *other = dock_first_other_name(isA ? parent->b : parent->a, name);
  if (!other) return;
  // The side follows from the panel's place in the split: as child a of a horizontal split it is
  // left of the neighbour (1), as child b right of it (2). In a vertical split the values are 3
  // and 4.
  dock_placement_record(name, other, parent->kind == DOCK_SPLIT_H ? (isA ? 1 : 2) : (isA ? 3 : 4));
}

// Turns the leaf into a split in place, so the parent's pointer and the space's root stay valid.
// The old group moves to a new child leaf, which means that a pointer to the old leaf now refers
// to the split. On 0 the group passed in is still the caller's.
int dockSplitLeaf(DockNode *leaf, TabGroup *group, int relation) {
  if (!leaf || leaf->kind != DOCK_LEAF || relation < 1 || relation > 4) return 0;
  DockNode *old = dockNodeLeaf(leaf->group), *added = dockNodeLeaf(group);
  if (!old || !added) {  // the leaf stays as it was
    // A plain free, because the groups these nodes point to belong to the unchanged leaf and to
    // the caller.
    free(old);
    free(added);
    return 0;
  }
  // Left of and above put the new group first, as child a.
  int first = relation == 1 || relation == 3;
  leaf->kind = relation <= 2 ? DOCK_SPLIT_H : DOCK_SPLIT_V;
  leaf->ratio = 0.5f;
  // Zero makes the next layout derive the size from the ratio of one half.
  leaf->size = 0;
  leaf->group = NULL;
  leaf->a = first ? added : old;
  leaf->b = first ? old : added;
  return 1;
}

// A new group holding one entry of the type, or null when out of memory.
static TabGroup *dock_group_with(PanelType *type, const char *title) {
  TabGroup *g = dock_group_new();
  if (g && tabGroupAdd(g, type, NULL, title) < 0) {
    free(g);
    return NULL;
  }
  return g;
}

static int dock_show_root(DockSpace *space, PanelType *type, const char *title, TabGroup **placed) {
  TabGroup *g = dock_group_with(type, title);
  DockNode *n = g ? dockNodeLeaf(g) : NULL;
  if (!n) {
    // g may be null here, which dockGroupFree accepts; otherwise no leaf took the group over and
    // it has to be freed.
    dockGroupFree(g);
    return 0;
  }
  space->root = n;
  *placed = g;
  return 1;
}

// Splits the leaf and then prunes, so if the leaf's group was empty the new group takes its place
// entirely. Pruning can free nodes, so leaf must not be used after this call; the group pointer in
// *placed remains good.
static int dock_show_split(DockSpace *space, DockNode *leaf, int relation, PanelType *type, const char *title,
                           TabGroup **placed) {
  TabGroup *g = dock_group_with(type, title);
  if (!g || !dockSplitLeaf(leaf, g, relation)) {
    dockGroupFree(g);
    return 0;
  }
  dockSpacePrune(space);
  *placed = g;
  return 1;
}

// Adds the panel, makes its type visible and selects its tab. Returns 0 when it is already in the
// tree, even if hidden, or when nothing could be added. It tries the remembered placement first
// and otherwise joins the first leaf that has entries. The caller has to run a layout afterwards.
int dockShowPanel(DockSpace *space, PanelType *type, const char *title) {
  if (!space || !type || !type->name || dockHasPanel(space, type->name)) return 0;
  if (!title) title = type->name;
  TabGroup *placed = NULL;
  // done says that a place was chosen, ok that the panel got there. A failed allocation at the
  // remembered place thus ends in 0 instead of a second attempt elsewhere.
  int ok = 0, done = 0;
  const DockPlacement *p = dock_placement_find(type->name);
  if (p && !space->root) {
    ok = dock_show_root(space, type, title, &placed);
    done = 1;
  } else if (p) {
    DockNode *n = dockFindPanelLeaf(space, p->neighbour);
    // A space with orientation 1 takes splits to the left and right, others take splits above and
    // below. A remembered side that doesn't suit the space falls through to the default place;
    // joining a group works in either.
    int side = space->orientation == 1 ? p->relation == 1 || p->relation == 2 : p->relation == 3 || p->relation == 4;
    if (n && p->relation == 0) {
      ok = tabGroupAdd(n->group, type, NULL, title) >= 0;
      placed = n->group;
      done = 1;
    } else if (n && side) {
      ok = dock_show_split(space, n, p->relation, type, title, &placed);
      done = 1;
    }
  }
  if (!done) {
    DockNode *n = dockFirstNonEmptyLeaf(space->root);
    if (n) {
      ok = tabGroupAdd(n->group, type, NULL, title) >= 0;
      placed = n->group;
    } else if (space->root) {
      // The tree has nodes but no entries. Splitting around the first leaf and pruning drops the
      // empty leaf, so the side chosen leaves no trace in the result.
      DockNode *first = space->root;
      while (first->kind != DOCK_LEAF && first->a) first = first->a;
      if (first->kind == DOCK_LEAF && first->group)
        ok = dock_show_split(space, first, space->orientation == 1 ? 2 : 3, type, title, &placed);
    } else {
      ok = dock_show_root(space, type, title, &placed);
    }
  }
  if (!ok) return 0;
  panelSetVisible(type, 1);
  // Searching from the end finds the entry just appended, even if the group holds another of the
  // same type.
  for (int i = placed->count - 1; i >= 0; i--)
    if (placed->entries[i].type == type) {
      placed->active = i;
      break;
    }
  return 1;
}

// ---- Writing

void textBuilderAppendf(TextBuilder *tb, const char *fmt, ...) {
  if (!tb || tb->failed || !fmt) return;
  va_list ap;
  va_start(ap, fmt);
  // The first pass just measures. It uses up the argument list, which is why va_start is called
  // again for the second pass.
  int n = vsnprintf(NULL, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    tb->failed = 1;
    return;
  }
  // The extra byte is for the terminator. length doesn't include it, so the next append overwrites
  // it.
  if (!growArray(&tb->data, &tb->capacity, tb->length + (size_t)n + 1, 4096)) {
    tb->failed = 1;
    return;
  }
  va_start(ap, fmt);
  vsnprintf(tb->data + tb->length, (size_t)n + 1, fmt, ap);
  va_end(ap);
  tb->length += (size_t)n;
}

// The text with a backslash before every double quote and backslash.
static void dock_write_escaped(TextBuilder *tb, const char *s) {
  if (!s) return;
  while (*s) {
    // Writes the stretch up to the next special character in one piece, then that character with
    // its backslash. json_read_string undoes this by dropping the backslash.
    size_t run = strcspn(s, "\"\\");
    if (run) textBuilderAppendf(tb, "%.*s", (int)run, s);
    s += run;
    if (*s) textBuilderAppendf(tb, "\\%c", *s++);
  }
}

// Writes hidden panels too, but not their visibility, user data or icons, so those can't be
// restored from the text. A missing node becomes null, which dock_read_child treats as an
// unreadable child.
void dockTreeWrite(TextBuilder *tb, const DockNode *node) {
  if (!tb) return;
  if (!node) {
    textBuilderAppendf(tb, "null");
    return;
  }
  if (node->kind == DOCK_LEAF) {
    const TabGroup *g = node->group;
    textBuilderAppendf(tb, "{\"tabs\":[");
    for (int i = 0; g && i < g->count; i++) {
      textBuilderAppendf(tb, "%s{\"type\":\"", i ? "," : "");
      // An entry without a type gets an empty name, which the reader skips.
      dock_write_escaped(tb, g->entries[i].type ? g->entries[i].type->name : "");
      textBuilderAppendf(tb, "\",\"title\":\"");
      dock_write_escaped(tb, g->entries[i].title);
      textBuilderAppendf(tb, "\"}");
    }
    textBuilderAppendf(tb, "],\"active\":%d}", g && g->count ? (int)g->active : 0);
    return;
  }
  textBuilderAppendf(tb, "{\"split\":\"%s\",\"ratio\":%.4f,\"size\":%.2f,\"a\":", node->kind == DOCK_SPLIT_H ? "h" : "v",
                     (double)node->ratio, (double)node->size);
  dockTreeWrite(tb, node->a);
  textBuilderAppendf(tb, ",\"b\":");
  dockTreeWrite(tb, node->b);
  textBuilderAppendf(tb, "}");
}

// The caller owns the returned text and must free it. An empty space gives the text null, not a
// null pointer; a null pointer means that memory ran out or formatting failed.
char *dockTreeJson(const DockSpace *space) {
  TextBuilder tb = {};
  dockTreeWrite(&tb, space ? space->root : NULL);
  if (tb.failed || !tb.data) {
    free(tb.data);
    return NULL;
  }
  return tb.data;
}

// ---- Reading

static const char *json_skip_blanks(const char *p, const char *end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) p++;
  return p;
}

// Past the closing quote of the string opening at p; null when it is cut off.
static const char *json_skip_string(const char *p, const char *end) {
  for (p++; p < end; p++) {
    if (*p == '\\') {
      // Steps over the escaped byte, so a quote after a backslash doesn't end the string.
      if (++p >= end) return NULL;
    } else if (*p == '"') {
      return p + 1;
    }
  }
  return NULL;
}

// The bracket closing the one at open (strings skipped), or null when the text ends first.
static const char *json_close(const char *open, const char *end) {
  // Counts the brackets opened after the first one; a closing bracket at depth 0 is therefore the
  // partner of open. Both kinds share the one count.
  int depth = 0;
  for (const char *p = open + 1; p < end;) {
    char c = *p;
    if (c == '"') {
      p = json_skip_string(p, end);
      if (!p) return NULL;
      continue;
    }
    if (c == '{' || c == '[') depth++;
    if (c == '}' || c == ']') {
      if (depth == 0) return p;
      depth--;
    }
    p++;
  }
  return NULL;
}

// Returns a pointer to the value inside text, or null. The search covers the object's own keys and
// not those of nested ones. text may start at the opening bracket or just behind it. The result
// can equal end when nothing follows the colon, so callers compare it before reading.
const char *jsonFindKey(const char *text, const char *end, const char *key) {
  if (!text || !end || !key) return NULL;
  size_t keyLen = strlen(key);
  const char *p = json_skip_blanks(text, end);
  if (p < end && (*p == '{' || *p == '[')) p++;
  int depth = 0;
  while (p < end) {
    char c = *p;
    if (c == '"') {
      const char *close = json_skip_string(p, end);
      if (!close) return NULL;
      // Inside a nested value, strings are skipped but not compared, so a child's "split" can't be
      // taken for that of its parent.
      if (depth == 0) {
        const char *q = json_skip_blanks(close, end);
        // A key is a string followed by a colon; a string value never matches.
        if (q < end && *q == ':' && (size_t)(close - p - 2) == keyLen && !memcmp(p + 1, key, keyLen)) {
          while (q < end && (*q == ':' || *q == ' ' || *q == '\t')) q++;
          return q;
        }
      }
      p = close;
      continue;
    }
    if (c == '{' || c == '[') depth++;
    if (c == '}' || c == ']') {
      // The object searched ends here; what follows belongs to something else.
      if (depth == 0) return NULL;
      depth--;
    }
    p++;
  }
  return NULL;
}

// The string value at p into buffer (cut at a character boundary); "" when p is no string.
static void json_read_string(const char *p, const char *end, char *buffer, size_t size) {
  size_t n = 0;
  int cut = 0;
  if (p && p < end && *p == '"') {
    for (p++; p < end && *p != '"'; p++) {
      // Drops the backslash and takes the next byte as it stands, which reverses
      // dock_write_escaped.
      if (*p == '\\' && ++p >= end) break;
      if (n + 1 >= size) {
        cut = 1;
        break;
      }
      buffer[n++] = *p;
    }
  }
  // If two bytes of a three-byte character fitted, the first byte left out is a continuation byte.
  // The loop then drops the stored second byte and, since that is a continuation too, the lead
  // byte, where it stops.
  if (cut)  // back to a character boundary: *p is the first byte left out
    for (unsigned char next = (unsigned char)*p; n > 0 && (next & 0xC0) == 0x80;) next = (unsigned char)buffer[--n];
  buffer[n] = 0;
}

// The number at p: 1 with a finite value in *out, else 0 (missing, unparsable, nan, inf).
static int json_read_number(const char *p, const char *end, double *out, int integer) {
  if (!p || p >= end) return 0;
  // strtol and strtof need a terminated string, while the text ends at end, so up to 63 bytes are
  // copied out first.
  char buf[64];
  size_t n = (size_t)(end - p) < sizeof buf - 1 ? (size_t)(end - p) : sizeof buf - 1;
  memcpy(buf, p, n);
  buf[n] = 0;
  char *stop = NULL;
  double v = integer ? (double)strtol(buf, &stop, 10) : (double)strtof(buf, &stop);
  // No digits leave stop at the start of the buffer. A number too large for float comes back as
  // infinity and is refused too. *out keeps its value, so callers can set a default beforehand.
  if (stop == buf || !isfinite(v)) return 0;
  *out = v;
  return 1;
}

static int dock_read_node(DockNode **out, const char *text, const char *end, int depth);

// The child object of `key`: 0 with it in *out, or -1.
static int dock_read_child(DockNode **out, const char *text, const char *end, const char *key, int depth) {
  *out = NULL;
  const char *v = jsonFindKey(text, end, key);
  // Covers a missing key as well as a value that is not an object, such as null.
  if (!v || v >= end || *v != '{') return -1;
  const char *close = json_close(v, end);
  if (!close) return -1;
  return dock_read_node(out, v + 1, close, depth + 1);
}

// Reads a group from the tabs array, keeping the entries whose type is registered. With none left
// it fails, and the parent split collapses into its other child.
static int dock_read_leaf(DockNode **out, const char *text, const char *end) {
  const char *tabs = jsonFindKey(text, end, "tabs");
  if (!tabs || tabs >= end || *tabs != '[') return -1;
  const char *tabsEnd = json_close(tabs, end);
  if (!tabsEnd) return -1;
  TabGroup *g = dock_group_new();
  if (!g) return -1;
  for (const char *p = tabs + 1; p < tabsEnd;) {
    // Strings lying directly in the array are skipped whole, so a brace inside one isn't mistaken
    // for an entry.
    if (*p == '"') {
      p = json_skip_string(p, tabsEnd);
      if (!p) break;
      continue;
    }
    if (*p != '{') {
      p++;
      continue;
    }
    const char *close = json_close(p, tabsEnd);
    if (!close) break;
    char type[PANEL_TITLE_MAX], title[PANEL_TITLE_MAX];
    json_read_string(jsonFindKey(p, close, "type"), close, type, sizeof type);
    json_read_string(jsonFindKey(p, close, "title"), close, title, sizeof title);
    PanelType *t = type[0] ? panelFind(type) : NULL;
    // User data isn't part of the text, so entries start with null. An empty or missing title
    // falls back to the type's name.
    if (t) tabGroupAdd(g, t, NULL, title[0] ? title : t->name);
    p = close + 1;
  }
  if (g->count == 0) {
    dockGroupFree(g);
    return -1;
  }
  double active = 0;
  // An index out of range is ignored and the first tab stays active.
  if (json_read_number(jsonFindKey(text, end, "active"), end, &active, 1) && active >= 0 && active < g->count)
    g->active = (int32_t)active;
  *out = dockNodeLeaf(g);
  if (!*out) {
    dockGroupFree(g);
    return -1;
  }
  return 0;
}

// -1 for a subtree that cannot be read (its parent collapses into the sibling), -2 for nesting
// past the cap, which fails the whole read.
static int dock_read_node(DockNode **out, const char *text, const char *end, int depth) {
  *out = NULL;
  if (depth > DOCK_READ_DEPTH_MAX) return -2;
  char split[8];
  json_read_string(jsonFindKey(text, end, "split"), end, split, sizeof split);
  // A node without a split key is read as a leaf.
  if (!split[0]) return dock_read_leaf(out, text, end);
  double ratio = 0.5, size = 0;
  // The condition is written as a negation so that every value not strictly between 0 and 1 ends
  // up as one half.
  if (!json_read_number(jsonFindKey(text, end, "ratio"), end, &ratio, 0) || !(ratio > 0 && ratio < 1)) ratio = 0.5;
  if (!json_read_number(jsonFindKey(text, end, "size"), end, &size, 0) || !(size > 0)) size = 0;
  DockNode *a = NULL, *b = NULL;
  // Just -2 is passed on. After -1 the child is null, which the collapse below deals with.
  if (dock_read_child(&a, text, end, "a", depth) == -2) return -2;
  if (dock_read_child(&b, text, end, "b", depth) == -2) {
    dockTreeFree(a);
    return -2;
  }
  if (!a || !b) {  // one child takes the split's place; none fails
    *out = a ? a : b;
    return *out ? 0 : -1;
  }
  DockNode *n = dockNodeSplit(!strcmp(split, "h") ? DOCK_SPLIT_H : DOCK_SPLIT_V, (float)ratio, a, b);
  // The split was not created, so both children still belong to this call.
  if (!n) {
    dockTreeFree(a);
    dockTreeFree(b);
    return -1;
  }
  n->size = (float)size;
  *out = n;
  return 0;
}

// Reads one object and ignores anything behind its closing brace. *out is null on every failure,
// and on success the caller owns the tree. The nesting error is reported as -1 like the others.
int dockTreeRead(DockNode **out, const char *text, const char *end) {
  if (!out) return -1;
  *out = NULL;
  if (!text || !end || end < text) return -1;
  const char *p = json_skip_blanks(text, end);
  if (p >= end || *p != '{') return -1;
  const char *close = json_close(p, end);
  if (!close) return -1;  // cut off
  return dock_read_node(out, p + 1, close, 1) == 0 ? 0 : -1;
}

// The text is read in full before the old tree is freed, so a failed load leaves the space as it
// was. Rectangles are not set until the next layout.
int dockTreeLoad(DockSpace *space, const char *text, const char *end) {
  if (!space || !text) return -1;
  DockNode *root = NULL;
  if (dockTreeRead(&root, text, end) != 0) return -1;
  dockSpaceClear(space);
  space->root = root;
  return 0;
}

// ---- Dock sides

void dockSidesInit(DockSides *sides, DockSpace *left, DockSpace *right, DockSpace *bottom) {
  if (!sides) return;
  memset(sides, 0, sizeof *sides);
  sides->left = 0.2f;
  sides->right = 0.2f;
  sides->bottom = 0.25f;
  sides->leftSpace = left;
  sides->rightSpace = right;
  sides->bottomSpace = bottom;
}

// Returns the length the full text needs, as snprintf does, so a result of capacity or more means
// it was cut.
int dockSidesWrite(const DockSides *sides, char *buffer, size_t capacity) {
  if (!sides || !buffer || capacity == 0) return -1;
  return snprintf(buffer, capacity,
                  "{\"left\":%.4f,\"right\":%.4f,\"bottom\":%.4f,\"leftW\":%.2f,\"rightW\":%.2f,\"bottomH\":%.2f}",
                  (double)sides->left, (double)sides->right, (double)sides->bottom, (double)sides->leftW,
                  (double)sides->rightW, (double)sides->bottomH);
}

// A fraction that is missing keeps its present value, while a missing or negative size becomes 0
// and is derived from the fraction at the next layout. Fractions are limited to 0 to 1. Absent
// keys are not an error.
int dockSidesRead(DockSides *sides, const char *text, const char *end) {
  if (!sides || !text || !end) return -1;
  float *fractions[3] = {&sides->left, &sides->right, &sides->bottom};
  float *sizes[3] = {&sides->leftW, &sides->rightW, &sides->bottomH};
  const char *fractionKeys[3] = {"left", "right", "bottom"};
  const char *sizeKeys[3] = {"leftW", "rightW", "bottomH"};
  for (int i = 0; i < 3; i++) {
    double v = *fractions[i];
    json_read_number(jsonFindKey(text, end, fractionKeys[i]), end, &v, 0);
    *fractions[i] = (float)(v < 0 ? 0 : v > 1 ? 1 : v);
    double s = 0;
    if (!json_read_number(jsonFindKey(text, end, sizeKeys[i]), end, &s, 0) || s < 0) s = 0;
    *sizes[i] = (float)s;
  }
  return 0;
}

// Divides rect among the left, right and bottom docks and the centre. The results go to the out
// pointers, any of which may be null; the spaces' own rectangles are not set here.
void dockSidesLayout(DockSides *sides, Context *ctx, Rect rect, Rect *outLeft, Rect *outCentre, Rect *outRight,
                     Rect *outBottom) {
  if (!sides) return;
  sides->rect = rect;
  const ThemeMetrics *m = ctx ? controlMetrics(ctx) : NULL;
  float g = dock_gap(m);
  DockSpace *spaces[3] = {sides->leftSpace, sides->rightSpace, sides->bottomSpace};
  int counts[3];
  float mins[3] = {0, 0, 0}, maxs[3] = {0, 0, 0}, gaps[3];
  for (int i = 0; i < 3; i++) {
    // A side without a tree takes neither width nor gap.
    counts[i] = spaces[i] && spaces[i]->root;
    gaps[i] = counts[i] ? g : 0;
    if (!counts[i]) continue;
    DockLimits l;
    dockLimits(spaces[i]->root, m, &l);
    mins[i] = i < 2 ? l.minWidth : l.minHeight;
    maxs[i] = i < 2 ? l.maxWidth : l.maxHeight;
    // A side whose limits give no minimum still gets 100, so it can't be squeezed to nothing in
    // favour of the centre.
    if (mins[i] <= 0) mins[i] = 100;
  }
  float availW = fmaxf(0, rect.w - gaps[0] - gaps[1]), availH = fmaxf(0, rect.h - gaps[2]);
  // As with a split's size, a fraction is applied once, while the stored size is 0. The
  // adjustments below work on local copies, so the wanted sizes return when the window grows.
  if (sides->leftW <= 0 && availW > 0) sides->leftW = availW * sides->left;
  if (sides->rightW <= 0 && availW > 0) sides->rightW = availW * sides->right;
  if (sides->bottomH <= 0 && availH > 0) sides->bottomH = availH * sides->bottom;
  float size[2] = {counts[0] ? sides->leftW : 0, counts[1] ? sides->rightW : 0};
  for (int i = 0; i < 2; i++) {
    if (!counts[i]) continue;
    if (maxs[i] > 0 && maxs[i] < size[i]) size[i] = maxs[i];
    // Applied after the maximum, so the minimum wins if the two conflict.
    size[i] = fmaxf(size[i], mins[i]);
  }
  float centre = availW - size[0] - size[1];
  if (centre < 100) {
    // The centre keeps 100 where the sides have room above their minimums, shared by that room.
    float shortfall = 100 - centre;
    // Slack is what a side can give up before reaching its minimum. With a centre of 40 the
    // shortfall is 60; slacks of 100 and 50 then give up 40 and 20.
    float slackL = counts[0] ? fmaxf(0, size[0] - mins[0]) : 0, slackR = counts[1] ? fmaxf(0, size[1] - mins[1]) : 0;
    if (slackL + slackR > 0) {
      float takeL = shortfall * slackL / (slackL + slackR);
      float takeR = shortfall - takeL;
      size[0] -= fminf(takeL, slackL);
      size[1] -= fminf(takeR, slackR);
    }
  }
  float L = fminf(availW, size[0]);
  // The left side is served first and the right gets at most what remains, so the two can't exceed
  // the available width.
  float R = fminf(availW - L, size[1]);
  float B = counts[2] ? sides->bottomH : 0;
  if (maxs[2] > 0 && maxs[2] < B) B = maxs[2];
  // Leaves 100 for the centre unless the bottom's minimum needs that room: with availH 500 and B
  // 450 the result is 400, while with availH 150 and a minimum of 80 it is 80, not 50.
  B = fmaxf(0, fminf(availH, fmaxf(mins[2], fminf(availH - 100, B))));
  float centreW = fmaxf(0, availW - L - R), centreH = fmaxf(0, availH - B);
  // The left and right docks run the full height; the bottom dock lies below the centre, between
  // them.
  Rect left{rect.x, rect.y, L, rect.h}, right{rect.x + rect.w - R, rect.y, R, rect.h};
  Rect mid{rect.x + L + gaps[0], rect.y, centreW, centreH};
  Rect bottom{rect.x + L + gaps[0], rect.y + rect.h - B, centreW, B};
  if (g_dragWatch.windowDragged && g_dragWatch.windowDragged()) {  // drop strips on the empty sides
    // The strips are up to 40 wide or high and lie over the centre, whose rectangle stays the
    // same, so nothing moves when a drag begins.
    float sw = fminf(40, rect.w), sh = fminf(40, rect.h);
    if (!counts[0]) left = Rect{rect.x, rect.y, sw, rect.h};
    if (!counts[1]) right = Rect{rect.x + rect.w - sw, rect.y, sw, rect.h};
    if (!counts[2]) bottom = Rect{bottom.x, rect.y + rect.h - sh, bottom.w, sh};
  }
  if (outLeft) *outLeft = left;
  if (outCentre) *outCentre = mid;
  if (outRight) *outRight = right;
  if (outBottom) *outBottom = bottom;
}

// ---- Workspace hooks

static DockSpace *dock_side(void *dock, int side) {
  DockSides *s = (DockSides *)dock;
  if (!s) return NULL;
  return side == 0 ? s->leftSpace : side == 1 ? s->rightSpace : side == 2 ? s->bottomSpace : NULL;
}

// Returns 1 with a text the caller must free, 0 when the side has no tree, and -1 when the text
// could not be built.
static int dock_ws_side_text(void *dock, int side, char **text) {
  DockSpace *space = dock_side(dock, side);
  *text = NULL;
  if (!space || !space->root) return 0;
  *text = dockTreeJson(space);
  return *text ? 1 : -1;
}

static void dock_ws_side_clear(void *dock, int side) { dockSpaceClear(dock_side(dock, side)); }

// True for a side that has a space, even if no panel is in it.
static int dock_ws_has_side(void *dock, int side) { return dock_side(dock, side) != NULL; }

static int dock_ws_side_load(void *dock, int side, const char *text, const char *end) {
  return dockTreeLoad(dock_side(dock, side), text, end);
}

static int dock_ws_outer_text(void *dock, char *buffer, size_t capacity) {
  return dockSidesWrite((const DockSides *)dock, buffer, capacity);
}

static int dock_ws_outer_read(void *dock, const char *text, const char *end) {
  return dockSidesRead((DockSides *)dock, text, end);
}

// Carries the caller's callback through panelForEach, whose own callback has a different
// signature. It lives on the stack of dock_ws_for_each, which is enough because the walk finishes
// before that returns.
struct DockPanelWalk {
  void (*fn)(const char *name, int visible, void *user);
  void *user;
};

static void dock_ws_panel_step(PanelType *type, int, int visible, void *user) {
  DockPanelWalk *w = (DockPanelWalk *)user;
  // Types without a name are left out, since dock_ws_set_visible could not find them again.
  if (type->name) w->fn(type->name, visible, w->user);
}

static void dock_ws_for_each(void (*fn)(const char *name, int visible, void *user), void *user) {
  DockPanelWalk w = {fn, user};
  panelForEach(dock_ws_panel_step, &w);
}

// An unknown name gives a null type, which panelSetVisible ignores, so settings for panels that
// are not registered do no harm.
static void dock_ws_set_visible(const char *name, int visible) { panelSetVisible(panelFind(name), visible); }

// Fills in the hooks for reading, writing and clearing the docks. The dock argument later passed
// to them must be the DockSides they are to act on, while the two panel hooks work on the global
// registry and take no dock.
void dockWorkspaceHooks(WorkspaceHooks *out) {
  if (!out) return;
  out->sideText = dock_ws_side_text;
  out->hasSide = dock_ws_has_side;
  out->sideClear = dock_ws_side_clear;
  out->sideLoad = dock_ws_side_load;
  out->outerText = dock_ws_outer_text;
  out->outerRead = dock_ws_outer_read;
  out->forEachPanel = dock_ws_for_each;
  out->setPanelVisible = dock_ws_set_visible;
}
