// Page bars (a bottom navigation bar in the compact size class with the preview on, else an
// 80-pixel rail on the left) and app bars (the title bar of a touch-style layout). UI thread only.
#pragma once
#include "controls/menu.h"

struct PageBarState {  // caller-owned, zeroed before first use
  uint32_t current;
  uint32_t previous;   // the page shown before the last change
  uint64_t changedAt;  // ns of the last change, 0 never
};

// Draws the bar and returns the area left for the page content (the cursor at its top-left); the
// safe area itself without state, labels or count; all zero for a null context. icons may be null.
Rect pageBar(Context *ctx, PageBarState *state, const char *const *labels, const uint32_t *icons, int count);
Rect pageBarText(Context *ctx, PageBarState *state, const char *const *labels, int count);  // toggle buttons
int pageBarItem(Context *ctx, const Rect *rect, const char *label, uint32_t icon, int selected);  // 1 clicked
// -1 nothing clicked (also for null or show 0), 0 the navigation button, i + 1 action i.
int appBar(Context *ctx, int show, const char *title, uint32_t navIcon, const uint32_t *actions, int count);
// An app bar with a back button and a menu button that toggles the caller's popup menu at the button (then
// declare its items with menuPopupItems .. menuPopupEnd); 1 when back was clicked, 0 also for null.
int appBarMenu(Context *ctx, MenuState *menu, const char *title, int back, int menuButton);
