// Menu bar and popup menus: immediate-mode menus whose items the caller declares every frame while
// one is open; the drop-down (with one level of submenus) runs at the frame end on layer 2 through
// the popup list machinery. Texts are the caller's and must stay valid until the frame ends.
#pragma once
#include "controls/popup.h"

enum { MENU_ITEMS_MAX = 64, MENU_SUBITEMS_MAX = 64 };

struct MenuState {  // caller-owned, zeroed before first use; one per menu bar or popup menu
  int32_t open;     // -1 closed; the open title's index, 0 for an open popup menu
  PopupList list, subList;
  int32_t itemCount;
  const char *labels[MENU_ITEMS_MAX];
  const char *shortcuts[MENU_ITEMS_MAX];  // null none
  int32_t opensSub[MENU_ITEMS_MAX];
  unsigned char checked[MENU_ITEMS_MAX], checkable[MENU_ITEMS_MAX], separator[MENU_ITEMS_MAX],
      disabled[MENU_ITEMS_MAX];
  int32_t clicked, highlight, pressedRow;  // -1 none
  int32_t subCount;
  const char *subLabels[MENU_SUBITEMS_MAX];
  int32_t subParents[MENU_SUBITEMS_MAX];  // the item whose submenu holds the entry
  int32_t currentSub;                      // the item that the next sub-items belong to, -1 none
  int32_t openSub, subHighlight, clickedSub;  // clickedSub indexes the sub-item arrays, -1 none
  uint32_t id;                             // contextIdFromPointer of the record, 0 until first use
  float titleX, barHeight;                 // bar height 0 for a popup menu
  float anchorX, anchorY, anchorW, anchorH;
};

// ---- Menu bar (menuBarBegin, then per title menuBarMenu and while it returns 1 its items, menuBarEnd)
void menuBarBegin(Context *ctx, MenuState *bar);  // the strip at (0, 0), a row container; null ignored
int menuBarMenu(Context *ctx, const char *title, MenuState *bar, int index);  // 1 while this menu is open
void menuBarEnd(Context *ctx, MenuState *bar);    // bottom rule, cursor below the bar, queues the drop-down
int menuTakeClicked(MenuState *menu);             // the clicked item, -1 none; reset to -1 (null: -1)
int menuTakeClickedSub(MenuState *menu);          // the clicked sub-item's index, -1 none; reset to -1

// ---- Popup menu
void menuPopupBegin(MenuState *menu, float x, float y, float w, float h);  // toggles: open at the rectangle or close
int menuPopupItems(Context *ctx, MenuState *menu);  // 1 while open (items emptied: declare them); 0 closed or first use
void menuPopupEnd(Context *ctx, MenuState *menu);   // queues the drop-down when open with items

// ---- Items: 1 added; 0 for a closed menu, null menu or a full list
int menuItem(const char *label, MenuState *menu);
int menuItemShortcut(const char *label, const char *shortcut, MenuState *menu);
int menuSeparator(MenuState *menu);
int menuCheck(const char *label, MenuState *menu, int checked);
int menuCheckShortcut(const char *label, const char *shortcut, MenuState *menu, int checked);
int menuItemDisabled(const char *label, MenuState *menu, int disabled);
int menuSubmenu(const char *label, MenuState *menu);  // becomes the current submenu item
int menuSubItem(const char *label, MenuState *menu);  // 0 also without a submenu item in this frame

// The open drop-down's painting, pointer and keys; nothing when closed or without items.
void menuDropdownDraw(Context *ctx, MenuState *menu);
