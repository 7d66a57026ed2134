// The popup list machinery that drop-down surfaces share: placement beside, below or above an
// anchor (or as a bottom sheet on a compact touch window), wheel and touch scrolling, and the
// common frame and row painting.
#pragma once
#include "controls/control.h"

struct PopupList {
  float x, y, w, h;              // placed rectangle
  float viewTop, viewHeight;     // scrolling viewport
  float contentHeight;
  float scroll;                  // 0..max(0, content - view)
  int32_t sheet;                 // placed as a touch bottom sheet
  uint64_t openTime;             // sheet slide start
  int64_t lastFrame;             // frames presented at the last placement
  int32_t dragging, moved;       // touch drag; moved beyond the touch slop
  float pressY, scrollAtPress;
};

struct PopupRequest {
  float anchorX, anchorY, anchorW, anchorH;  // a point has w = h = 0
  float minWidth, contentHeight, preferredWidth, maxWidth;  // maxWidth <= 0: none
  float rowHeight, topPad, bottomPad;
  int32_t visibleRows;   // <= 0: theme menu_max_visible
  int32_t beside;        // beside the anchor (a submenu), else below or above
};

struct PopupRowLayout {
  float padX, padY, checkWidth, gap, trailingWidth;
};

struct PopupRow {
  const char *label, *shortcut, *trailing;  // each may be null
  int32_t checkBox, checked, disabled, selected, highlighted;
};

struct PopupColors {
  const Color *fill, *border, *shadow, *text, *disabledText, *highlight, *selected, *shortcut, *checkFill,
      *checkBorder, *checkMark;  // null: that part is not drawn
};

struct PopupColorSlots {  // control colour slots (CC_*) of each PopupColors part, -1 none
  int fill, border, shadow, text, disabledText, highlight, selected, shortcut, checkFill, checkBorder, checkMark;
};

// Row metrics that the menus share: row layout (textbox_pad_x, popup_pad_y, check column = line height, gap 4),
// row height as popupRowHeight, separator height = half a line, preferred width menu_min_width (220 when <= 0).
struct PopupMenuMetrics {
  PopupRowLayout row;
  float line, rowHeight, separatorHeight, preferredWidth;
};

float popupRowHeight(Context *ctx);                      // line height + 2 textbox_pad_y; touch: at least touch_target
void popupMenuMetrics(Context *ctx, PopupMenuMetrics *out);  // zeros for a null out
void popupColorsFrom(Context *ctx, const PopupColorSlots *slots, PopupColors *colors);  // null ignored
void popupMenuColors(Context *ctx, PopupColors *colors);     // the menubar.* set of every menu
// The next row after `from` in `direction` (> 0 down, else up), wrapping, that `skip` (null: none) does not
// refuse; at most one lap. -1 when count <= 0 or every row is refused; from may lie outside 0..count-1.
int popupStep(int count, int from, int direction, int (*skip)(const void *rows, int index), const void *rows);
void popupDrawSeparator(Context *ctx, const PopupList *list, float top, float height);  // menubar.separator rule
int popupPointIn(const PopupList *list, float x, float y);  // inside the placed rectangle
void popupClampScroll(PopupList *list);                  // null ignored
void popupKeepVisible(PopupList *list, float top, float height);  // scrolls the row into view
// extra + max(1, rows) x rowHeight + pad; rows <= 0 takes the theme's menu_max_visible.
float popupListHeight(Context *ctx, int rows, float rowHeight, float pad, float extra);
void popupWheel(PopupList *list, float wheel, float rowHeight);   // a notch moves three rows
int popupTouchDrag(Context *ctx, PopupList *list);      // 1 once the drag passed the touch slop
void popupPlace(Context *ctx, const PopupRequest *request, PopupList *list);  // once per frame while open
void popupDrawFrame(Context *ctx, const PopupList *list, const PopupColors *colors);
void popupClipPush(Context *ctx, const PopupList *list);
void popupClipPop(Context *ctx);
int popupRowOverlaps(const PopupList *list, float top, float height);
void popupDrawRow(Context *ctx, const Rect *rect, const PopupRowLayout *layout, const PopupRow *row,
                  const PopupColors *colors);
