// The window's context menu: an owner opens it at a point and rebuilds its rows every frame
// while it is open; it is the window's popup while open and reports the chosen row's id.
#pragma once
#include "controls/popup.h"

enum { MENU_ENABLED = 1, MENU_CHECKED = 2, MENU_CHECKBOX = 4 };

struct ContextMenuRow {
  int32_t id;
  int32_t flags;          // MENU_* bits
  int32_t labelOffset;    // into the text store, -1 none
  int32_t shortcutOffset; // -1 none
  int32_t separator;
};

struct ContextMenuLayout {
  float padX, padY, checkWidth, gap, shortcutWidth;  // the PopupRowLayout
  float rowHeight, separatorHeight, width, contentHeight, minWidth;
  int32_t rowCount;
};

struct ContextMenu {
  const void *owner;  // null when closed
  int32_t open;
  int32_t justOpened;  // the first end ignores releases, keys and outside presses
  int32_t kept;        // the frame end closes an open menu whose end did not run
  int32_t building;
  int32_t failed;      // a row or text could not be stored in this frame
  float x, y;
  int32_t highlight, pressed;  // -1 none
  int32_t closeRequest;
  PopupList list;
  ContextMenuRow *rows;
  int32_t rowCount, rowCapacity;
  char *text;
  int32_t textBytes, textCapacity;
};

int contextMenuOpenAt(Context *ctx, const void *owner, float x, float y);  // 0 null, measure pass, or another popup open
int contextMenuOpen(Context *ctx, const void *owner);      // at the pointer
int contextMenuIsOpenFor(Context *ctx, const void *owner);
void contextMenuCloseFor(Context *ctx, const void *owner);
void contextMenuClose(Context *ctx, ContextMenu *menu);    // null ignored
int contextMenuBegin(Context *ctx, const void *owner);     // 1: add this frame's rows, then contextMenuEnd
int contextMenuItem(Context *ctx, int id, const char *label, const char *shortcut, int flags);  // 1 stored
int contextMenuSeparator(Context *ctx);                    // 1 stored
int contextMenuAppend(ContextMenu *menu, int id, const char *label, const char *shortcut, int flags, int separator);
int contextMenuStore(ContextMenu *menu, const char *text); // offset, -1 on failure
// Runs the menu for this frame; 1 when a row was chosen (its id into *outId), the menu then closed.
int contextMenuEnd(Context *ctx, const void *owner, int *outId);
float contextMenuLayout(Context *ctx, const ContextMenu *menu, ContextMenuLayout *layout);  // content height
// Highlight movement by Up or Down, bounded by the row count; the new highlight, -1 when no row fits.
int contextMenuStep(const ContextMenu *menu, int from, int direction);
void contextMenuInstall(void);  // fills the context's menu seam
