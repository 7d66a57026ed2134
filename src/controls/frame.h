// Panels, groups, clip regions, the tab strip, the list box and list rows, section headings and
// the labels. Each advances the layout cursor by its size. Panels and groups nest at most 16
// deep per process; deeper begins are refused and their ends absorbed.
#pragma once
#include "controls/control.h"
#include "controls/scrollbar.h"

enum { FRAME_NEST_MAX = 16 };

struct ListboxState {
  int32_t selected;  // -1 none
  ScrollBarState bar;
};

struct ListRowItem {
  const char *label;     // required
  const char *detail;    // right-aligned, may be null
  float width;           // not positive: the container's inner width
  float detailWidth;     // not positive: measured
  int32_t indent;
  int32_t selected;
  int32_t disabled;
  int32_t accent;        // label.caption instead of listbox.text
};

// ---- Panels, groups, regions -----------------------------------------------------------------
void panelBegin(Context *ctx, const char *title, float width, float height);  // body: a clipped column
void panelEnd(Context *ctx);             // the end of a refused begin is absorbed
void groupBegin(Context *ctx, const char *title);  // a titled frame around a column
void groupEnd(Context *ctx);             // the end of a refused begin is absorbed
Rect clipBegin(Context *ctx, const Rect *rect);   // clip and a column inside the padding; the inner rectangle
void clipEnd(Context *ctx);
int panelDepth(void);                    // open panels (tests)
int groupDepth(void);                    // open groups (tests)

// ---- Lists -----------------------------------------------------------------------------------
int tabStrip(Context *ctx, int *selected, const char *const *labels, int count);  // 1 when another tab was chosen
// 1 when the selection changed (pointer or keys); selected clamped to the items (-1 empty).
int listbox(Context *ctx, ListboxState *state, const char *const *items, int count, float width, float height);
int listRow(Context *ctx, const ListRowItem *item);  // 1 when clicked; 0 for a null item or label

// ---- Headings and labels ---------------------------------------------------------------------
int sectionToggle(Context *ctx, const Rect *rect, const char *label, int *collapsed);  // 1 while open
float sectionHeading(Context *ctx, const Rect *rect, const char *label);  // the new cursor y
void label(Context *ctx, const char *text);
void labelHeading(Context *ctx, const char *text);
void labelColored(Context *ctx, const char *text, const Color *color);
void labelFit(Context *ctx, const char *text, float width);   // shortened with an ellipsis
void labelAligned(Context *ctx, const char *text, int align);  // 1 centre, 2 right in the container
void labelCaption(Context *ctx, const char *text);             // upper-cased, caption size and tracking
void labelParagraph(Context *ctx, const char *text, float width);  // word-wrapped to width

// ---- Modal dialog and history list -------------------------------------------------------------
typedef void (*DialogBodyFn)(Context *ctx, void *user);
enum { DIALOG_FIXED_SIZE = 1, DIALOG_NO_DIM = 2, DIALOG_NO_SHEET = 4 };
// One frame of a modal dialog over area: body lays out the content (measured first unless
// DIALOG_FIXED_SIZE); the box rectangle; zero for a null context, area or body, and for a frame
// whose measuring pass cannot be allocated (nothing drawn, the body not run, a redraw requested).
Rect dialogModal(Context *ctx, const Rect *area, const char *title, DialogBodyFn body, void *user, int flags,
                 float width, float height);
// Rows of 24 from text(index, user); rows after current look like future steps; a clicked row
// other than current, else -1.
int historyList(Context *ctx, ScrollBarState *scroll, const Rect *rect, int count, int current,
                const char *(*text)(int index, void *user), void *user);
