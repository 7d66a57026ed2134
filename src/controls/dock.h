// Dock model: registered panel types, tab groups of panel entries, dock trees (splits whose leaves
// are tab groups), the three-sided dock frame and the JSON texts of workspaces. No drawing or input
// here. UI thread only; nothing is locked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/scrollbar.h"
#include "ui/context.h"

struct MenuItems;
struct PanelMenu;
struct TabGroup;
struct WorkspaceHooks;

enum PanelFlags : uint32_t { PANEL_CLOSEABLE = 1, PANEL_DRAGGABLE = 2, PANEL_RESIZABLE = 4, PANEL_SCROLL = 8 };
enum { PANEL_TYPES_MAX = 64, PANEL_OVERRIDES_MAX = 32, PANEL_TITLE_MAX = 64, DOCK_READ_DEPTH_MAX = 64,
       DOCK_PLACEMENTS_MAX = 32 };

// Caller-defined; registered and compared by address.
struct PanelType {
  const char *name;  // unique; workspaces refer to the type by it
  uint32_t flags;
  float minWidth, maxWidth, minHeight, maxHeight;  // 0 or less: the theme default
  void (*draw)(Context *ctx, void *user, Rect content);
  float (*contentHeight)(Context *ctx, void *user, float width);
  void (*release)(void *user);  // frees an entry's user data when the entry is destroyed
  void (*menuBuild)(Context *ctx, void *user, MenuItems *items);
  void (*menuSelect)(Context *ctx, void *user, int item);
  uint32_t widthClasses;  // bit set of window width classes 0..2; 0 = all
  uint32_t inputs;        // bit set of input kinds (0 pointer, 1 touch); 0 = all
};

struct PanelImage {
  int32_t width, height, slot;
};

struct PanelEntry {
  PanelType *type;
  void *user;
  char title[PANEL_TITLE_MAX];
  int32_t glyph;      // icon font code point; 0 none
  PanelImage *image;  // null none
  ScrollBarState scroll;
};

typedef void (*TabCloseHandler)(TabGroup *group, int index, void *user);

struct TabGroup {
  PanelEntry *entries;
  int32_t count, capacity;  // capacity doubles from 4
  int32_t active;
  float scale;     // 1.0 after tabGroupInit
  int32_t hidden;  // 1 = no tab strip
  TabCloseHandler onClose;
  void *closeUser;
  PanelMenu *menu;  // a plain heap record; null until first use
};

enum DockKind { DOCK_LEAF = 0, DOCK_SPLIT_H = 1, DOCK_SPLIT_V = 2 };

struct DockNode {
  int32_t kind;  // DockKind: H side by side, V stacked
  float ratio;
  float size;  // requested extent of child a along the split axis; 0 = from the ratio
  DockNode *a, *b;
  TabGroup *group;  // leaves only
  Rect rect;
  int32_t hidden;
};

struct DockSpace {
  int32_t orientation;  // 1 = panels side by side, else stacked
  DockNode *root;       // owned
  Rect rect;
  DockNode *draggedSplit;
};

struct DockSides {
  Rect rect;
  float left, right, bottom;      // fractions: 0.2, 0.2, 0.25 after dockSidesInit
  float leftW, rightW, bottomH;   // pixels; 0 = not yet derived
  DockSpace *leftSpace, *rightSpace, *bottomSpace;  // may be null
  int32_t draggedSide;            // 0 none, 1 left, 2 right, 3 bottom
};

// Size limits of a tree; a maximum of 0 or less is none.
struct DockLimits {
  float minWidth, maxWidth, minHeight, maxHeight;
};

// Filled by the panel drag: told of every group about to be freed (its source may be one) and asked
// whether a torn-off window is being dragged (the empty sides then get drop strips).
struct DockDragWatch {
  void (*groupFreed)(const TabGroup *group);
  int (*windowDragged)(void);
};

// Heap text grown by appending; zero it before use, free data afterwards.
struct TextBuilder {
  char *data;
  size_t length, capacity;  // capacity 4096 on first growth, then doubling
  int32_t failed;           // set on allocation failure; nothing more is appended
};

// ---- Panel registry (one per process, at most 64 types)
int panelRegister(PanelType *type);      // appends it visible; the new count (64 when full: not added)
PanelType *panelFind(const char *name);  // first registered type of that name, or null
void panelForEach(void (*fn)(PanelType *type, int index, int visible, void *user), void *user);
int panelVisible(const PanelType *type);           // 0 when not registered
void panelSetVisible(const PanelType *type, int visible);  // nothing when not registered
int panelAnyVisible(int n, PanelType *const *types);  // 1 when one of them is registered and visible
// 1 when the type's width classes (0..2) and inputs (0 pointer, 1 touch) allow it here; 0 for null
// or out-of-range arguments.
int panelAllowed(const PanelType *type, int widthClass, int input);
// panelAllowed with the context's width class (2 without a context) and input 1 for a touch pointer.
int panelAllowedHere(Context *ctx, const PanelType *type);

// ---- Flags: (bits & mask) | (flags & ~mask) of the type's override, then ANDed with the global
// mask while it is enabled
struct PanelFlagsGlobal {
  uint32_t mask;
  int32_t enabled;
};
uint32_t panelEffectiveFlags(const PanelType *type);  // 0 for null
// Updates or appends the override of that name (cut to 63 bytes); nothing when 32 exist.
void panelFlagsOverride(const char *name, uint32_t mask, uint32_t bits);
void panelFlagsGlobalMask(uint32_t mask);  // sets and enables it
void panelFlagsReset(void);                // no overrides, global mask 0 and disabled
PanelFlagsGlobal panelFlagsGlobal(void);
// "CLOSEABLE", "DRAGGABLE", "RESIZABLE", "SCROLL" and "ALL" split at '|', ',' and blanks
// (case-sensitive; other words ignored; at most 255 bytes read); 0 for null.
uint32_t panelFlagsParse(const char *text);

// ---- Tab groups
void tabGroupInit(TabGroup *group);  // zeroed, scale 1.0
// Appends an entry (title cut to 63 bytes at a character boundary; "" for null); its index, or -1
// without a group or type or out of memory (the group unchanged).
int tabGroupAdd(TabGroup *group, PanelType *type, void *user, const char *title);
// Removes the entry; an active index after it moves down with it, then is kept below count.
void tabGroupRemove(TabGroup *group, int index);
void tabGroupClose(TabGroup *group, int index);  // the type's release callback, then tabGroupRemove
void tabGroupClear(TabGroup *group);  // releases every entry, frees the entries and menu; count 0
void tabGroupSetScale(TabGroup *group, float scale);  // scale when positive, else 1.0
void tabGroupSetHidden(TabGroup *group, int hidden);
void tabSetIcon(TabGroup *group, int index, int glyph, PanelImage *image);  // nothing out of range
void tabGroupSetCloseHandler(TabGroup *group, TabCloseHandler handler, void *user);
// The title of the first entry of that type (cut at a character boundary).
void tabGroupRetitle(TabGroup *group, const char *typeName, const char *title);

// ---- Trees and spaces
DockNode *dockNodeLeaf(TabGroup *group);  // null when out of memory
// A split with size 0; a itself for kind 0; null when out of memory.
DockNode *dockNodeSplit(int kind, float ratio, DockNode *a, DockNode *b);
void dockTreeFree(DockNode *node);  // children, then the leaf's group (entries released), then the node
void dockSpaceInit(DockSpace *space, int orientation);
void dockSpaceSetRoot(DockSpace *space, DockNode *node);
void dockSpaceClear(DockSpace *space);  // frees the tree; root and dragged split cleared
// Drops leaves whose group exists and is empty; a split left with one child is replaced by it.
DockNode *dockPrune(DockNode *node);
void dockSpacePrune(DockSpace *space);
// Depth first (a before b): the first leaf holding an entry of that type name (visible or not).
DockNode *dockFindPanelLeaf(DockSpace *space, const char *typeName);
int dockHasPanel(DockSpace *space, const char *typeName);
DockNode *dockFindGroupNode(DockSpace *space, const TabGroup *group);  // null when not in the tree
Rect dockGroupRect(DockSpace *space, const TabGroup *group);           // a zero rect when not in the tree
DockNode *dockFirstNonEmptyLeaf(DockNode *node);  // depth first; null when none
// Frees a group's entry array, menu and record without releasing the entries' user data.
void dockGroupDiscard(TabGroup *group);
void dockGroupFree(TabGroup *group);  // releases every entry's user data, then frees the group
void dockSetDragWatch(const DockDragWatch *watch);  // copied; null clears it

// ---- Limits and layout (metrics may be null: gap 4, leaf minimum 80, no maximum)
// A leaf: over its counting entries the largest minimum and smallest positive maximum (a type value
// of 0 or less is the theme default); the defaults when none counts. A split adds up along its axis
// (with the gap) and takes the larger minimum and smaller maximum across it.
void dockLimits(const DockNode *node, const ThemeMetrics *metrics, DockLimits *out);
void dockLimitsOf(const DockNode *node, const ThemeMetrics *metrics, float *minWidth, float *maxWidth,
                  float *minHeight, float *maxHeight);  // each output optional
// Stores rects and hidden flags; a split without a size takes it from its ratio. A child alone in
// view gets the whole rect.
void dockLayout(DockNode *node, Rect rect, const ThemeMetrics *metrics);
void dockSpaceRelayout(DockSpace *space, const ThemeMetrics *metrics);  // the tree in the space's rect
// The extent of child a for `wanted` within `available`, kept inside both children's limits
// (shared in proportion to the minimums when they do not fit).
float dockSplitClamp(const DockNode *split, const ThemeMetrics *metrics, float available, float wanted);
// After a splitter moved by delta: resizes the first children down the chain of splits of that axis
// so the splitters inside the following child stay in place.
void dockShiftSplits(DockNode *node, int horizontal, float delta, const ThemeMetrics *metrics);

// ---- Placement memory (one per process, at most 32) and showing panels
// Remembers where the panel of that name sits in the space (beside a tab of its group, or left of,
// right of, above or below the other child of its split), before it leaves.
void dockRememberPlacement(const char *name, DockSpace *space);
// 1 with the remembered neighbour and relation (0 same group, 1 left, 2 right, 3 above, 4 below).
int dockPlacementOf(const char *name, char *neighbour, size_t size, int *relation);
void dockPlacementReset(void);  // forgets every placement
// Places a panel of the type (title: the type name for null) where it was remembered, else in the
// first non-empty leaf; makes it visible and active. 0 when the space already holds one or when out of memory.
int dockShowPanel(DockSpace *space, PanelType *type, const char *title);
// The leaf becomes a split of its old group and `group` (relation 1 left, 2 right, 3 above, 4 below);
// 0 and the leaf unchanged for a bad argument or out of memory.
int dockSplitLeaf(DockNode *leaf, TabGroup *group, int relation);

// ---- JSON texts
void textBuilderAppendf(TextBuilder *tb, const char *fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
void dockTreeWrite(TextBuilder *tb, const DockNode *node);  // "null" for a null node
// The JSON of the space's tree, "null" for a null space or root; heap text, null when out of memory.
char *dockTreeJson(const DockSpace *space);
// Position of the value of `key` among the keys at depth 0 of [text, end) (an opening '{' or '['
// is skipped); null when absent. Strings standing as values never match.
const char *jsonFindKey(const char *text, const char *end, const char *key);
// Reads a tree: 0 with it in *out, or -1 with *out null (a partial tree is freed here). Nesting
// deeper than DOCK_READ_DEPTH_MAX fails; entries of unregistered types are dropped.
int dockTreeRead(DockNode **out, const char *text, const char *end);
// Replaces the space's tree with the one read: 0, or -1 with the space unchanged.
int dockTreeLoad(DockSpace *space, const char *text, const char *end);

// ---- Dock sides
void dockSidesInit(DockSides *sides, DockSpace *left, DockSpace *right, DockSpace *bottom);
// The six values as JSON into buffer; snprintf's result, or -1 for capacity 0 or a null pointer.
int dockSidesWrite(const DockSides *sides, char *buffer, size_t capacity);
// 0, or -1 for a null sides or text. Fractions missing, unparsable or not finite keep their value
// and are clamped to 0..1; sizes missing, unparsable, not finite or negative give 0.
int dockSidesRead(DockSides *sides, const char *text, const char *end);

// Stores rect; lays out the left, centre, right and bottom areas (each output optional). Sides whose
// space has no tree take no room; the centre keeps 100 where the sides allow it.
void dockSidesLayout(DockSides *sides, Context *ctx, Rect rect, Rect *outLeft, Rect *outCentre, Rect *outRight,
                     Rect *outBottom);

// The workspace hooks of the state store, working on a DockSides.
void dockWorkspaceHooks(WorkspaceHooks *out);
