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
enum { PANEL_TYPES_MAX = 64, PANEL_OVERRIDES_MAX = 32, PANEL_TITLE_MAX = 64, DOCK_READ_DEPTH_MAX = 64 };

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

// The workspace hooks of the state store, working on a DockSides.
void dockWorkspaceHooks(WorkspaceHooks *out);
