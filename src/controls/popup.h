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

float popupRowHeight(Context *ctx);                      // line height + 2 textbox_pad_y; touch: at least touch_target
int popupPointIn(const PopupList *list, float x, float y);  // inside the placed rectangle
void popupClampScroll(PopupList *list);                  // null ignored
void popupKeepVisible(PopupList *list, float top, float height);  // scrolls the row into view
void popupWheel(PopupList *list, float wheel, float rowHeight);   // a notch moves three rows
int popupTouchDrag(Context *ctx, PopupList *list);      // 1 once the drag passed the touch slop
void popupPlace(Context *ctx, const PopupRequest *request, PopupList *list);  // once per frame while open
void popupDrawFrame(Context *ctx, const PopupList *list, const PopupColors *colors);
void popupClipPush(Context *ctx, const PopupList *list);
void popupClipPop(Context *ctx);
int popupRowOverlaps(const PopupList *list, float top, float height);
void popupDrawRow(Context *ctx, const Rect *rect, const PopupRowLayout *layout, const PopupRow *row,
                  const PopupColors *colors);
