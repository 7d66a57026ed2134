// Docking interaction inside one window: the tab strip of a tab group (layout, hit test, drawing,
// close buttons, the panel menu), the active panel's body, the frame pass of a dock space and the
// splitters of dock trees and dock sides. Presses on tab strips go to the panel drag
// (controls/dock_drag.h); while it runs, the splitters stand still. UI thread only.
#pragma once
#include "controls/dock.h"
#include "controls/menu.h"

enum { DOCK_TABS_MAX = 32, PANEL_MENU_ROWS_MAX = 48 };

// One laid-out tab (computed afresh by every call).
struct TabLayout {
  float x, y, w, h;  // y: the strip's top, h: the strip height
  char text[PANEL_TITLE_MAX];  // the title shortened to the tab; empty for an icon tab
  int32_t closeable;
  int32_t glyph;
  PanelImage *image;
  float iconSize;  // 0 for a text tab
  float closeX;    // where the close zone starts
  int32_t entry;   // the group's entry index
};

struct PanelMenuRow {
  char label[64];
  int32_t id, checkable, checked, disabled, separator;
};

// Filled by a panel type's menuBuild callback.
struct MenuItems {
  PanelMenuRow rows[PANEL_MENU_ROWS_MAX];
  int32_t count;
};

// A group's panel menu: made by the first tabMenuOpen, freed with the group.
struct PanelMenu {
  MenuState state;
  MenuItems items;
  PanelType *sourceType;  // of the entry whose menu was opened
  void *sourceUser;
};

// ---- Tab strip
float dockTabHeight(const TabGroup *group, Context *ctx);    // 0 for null or a hidden group
float dockTabIconSize(const TabGroup *group, Context *ctx);  // image size of a full-width icon tab
// The tabs of the counting entries from the strip's left (at most 32); their number.
int dockTabLayout(const TabGroup *group, Context *ctx, Rect strip, TabLayout out[DOCK_TABS_MAX]);
// An entry's tab; a zero rect when it does not count or has no tab.
Rect dockTabRect(const TabGroup *group, Context *ctx, Rect strip, int index);
// The entry whose tab the left button went down on in this frame (onClose: on its close zone), or -1.
// The menu button's square at the strip's right end never hits a tab.
int dockTabHit(const TabGroup *group, Context *ctx, Rect strip, int *onClose);
// Draws and runs one group: strip, menu button, right-click menu and the current panel's body.
void tabGroupView(TabGroup *group, Context *ctx, Rect rect);
// Opens (or moves) the group's panel menu for the entry at the anchor rectangle.
void tabMenuOpen(TabGroup *group, int index, float x, float y, float w, float h);

// ---- Panel menu rows (nothing for null items or 48 rows; labels cut to 63 bytes)
void panelMenuAdd(MenuItems *items, int id, const char *label);
void panelMenuAddCheck(MenuItems *items, int id, const char *label, int checked);
void panelMenuAddDisabled(MenuItems *items, int id, const char *label);
void panelMenuAddSeparator(MenuItems *items);

// ---- Dock spaces and splitters
// Stores the rect; lays the tree out there and draws its visible groups, a before b.
void dockSpaceFrame(DockSpace *space, Context *ctx, Rect rect);
DockNode *dockLeafAt(DockNode *node, float x, float y);  // right and bottom edges excluded
// The innermost split whose gap (width max(grab, thickness), ends included) holds the point.
DockNode *dockSplitterAt(DockNode *node, float x, float y, float grab, float thickness);
// Splitter hover, press and drag of one space; hands presses on tab strips to the panel drag.
void dockSplitterInteract(DockSpace *space, Context *ctx);
void dockDrawSplitters(DockSpace *space, Context *ctx);
int dockSidesSplitterAt(const DockSides *sides, float x, float y, float grab);  // 1 left, 2 right, 3 bottom, 0
void dockSidesInteract(DockSides *sides, Context *ctx);  // sizes take effect at the next dockSidesLayout
void dockSidesDrawSplitters(DockSides *sides, Context *ctx);
