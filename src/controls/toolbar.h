// Tool bars: a horizontal strip of icon and text buttons, separators, labels and custom content
// opened with toolbarBegin and closed with toolbarEnd; between the two the layout cursor runs in a
// row inside the bar. Bars nest up to 8 deep on one process-wide stack (UI thread only; a frame
// closes every bar it opens, in reverse order). Every call does nothing for a null context and,
// except toolbarBegin and toolbarHeight, outside an open bar (items then return 0).
#pragma once
#include "controls/control.h"

struct Texture;

struct ToolbarSize {
  float width;       // not above 0: the container's width, else the window's
  float itemWidth;   // minimum item width; not above 0: itemHeight, else toolbar_button_size
  float itemHeight;  // not above 0: itemWidth, else toolbar_button_size
};

struct Toolbar {
  float x, y;           // top-left: the layout cursor at toolbarBegin
  float width, height;  // the whole bar
  float itemWidth;      // minimum item width
  float itemHeight;
  float innerY;         // top of the items
  int32_t drawn;        // begun outside a measure pass: a clip was pushed
};

enum { TOOLBAR_DEPTH = 8 };

// Opens a bar at the cursor with the label's id pushed; size may be null. A begin beyond 8 open
// bars is absorbed: it draws nothing, its items belong to the 8th bar and its end closes nothing.
void toolbarBegin(Context *ctx, const char *label, const ToolbarSize *size);
void toolbarEnd(Context *ctx);  // closes the innermost bar; the cursor goes after the whole bar
// One button; icon is a code point (0 none), texture an image icon (null none); 1 when clicked.
int toolbarItem(Context *ctx, uint32_t icon, const Texture *texture, const char *label, const char *tooltip,
                int toggled, int enabled);
int toolbarButton(Context *ctx, uint32_t icon, const char *label, const char *tooltip, int toggled, int enabled);
int toolbarImageButton(Context *ctx, const Texture *texture, const char *label, const char *tooltip, int toggled,
                       int enabled);
int toolbarToggle(Context *ctx, uint32_t icon, const char *tooltip, int toggled);  // icon only, always enabled
void toolbarSeparator(Context *ctx);           // a vertical line; advances 2 x spacing.x + border_width
void toolbarLabel(Context *ctx, const char *text);  // nothing for null text
void toolbarCustomBegin(Context *ctx, float width, float height);  // height not above 0: the item height
void toolbarCustomEnd(Context *ctx);
void toolbarAlignRight(Context *ctx, float width);  // items of that width end at the right padding; never left
// 2 x spacing.y + the item height the size record gives (null: toolbar_button_size); 0 for null.
float toolbarHeight(Context *ctx, const ToolbarSize *size);
int toolbarDepth(void);  // open bars (the absorbed ones not counted)
const Toolbar *toolbarCurrent(void);  // the innermost open bar, null none
