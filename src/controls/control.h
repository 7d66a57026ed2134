// The interaction core that every clickable control shares, the colour and metric lookups of the
// controls, the tooltip painter, the bottom button row of small windows and controlsInstall,
// which fills the context's control seams. UI thread only.
#pragma once
#include "gpu/renderer.h"
#include "ui/context.h"

struct ThemeMetrics;

// Skin state bits.
enum {
  CONTROL_HOVERED = 2,
  CONTROL_ACTIVE = 4,
  CONTROL_DISABLED = 8,
  CONTROL_FOCUSED = 0x10,
  CONTROL_SELECTED = 0x20,
};

struct ControlState {
  uint8_t state;    // CONTROL_* bits for the skin (never CONTROL_FOCUSED)
  uint8_t hit;      // the pointer is over the registered rectangle
  uint8_t hovered;  // the context's hovered id is this control
  uint8_t active;   // holds the active id, or a touch tap highlight runs
  float value;      // 1 selected, else 0; sliders store the fraction
};

// Colour slots the controls draw with (resolved by name once).
enum ControlColor {
  CC_BUTTON_BG, CC_BUTTON_HOVER, CC_BUTTON_ACTIVE, CC_BUTTON_DISABLED, CC_BUTTON_BORDER, CC_BUTTON_TEXT,
  CC_BUTTON_DISABLED_TEXT, CC_TEXTBOX_CURSOR, CC_TOOLTIP_BG, CC_TOOLTIP_BORDER, CC_TOOLTIP_TEXT, CC_PANEL_EDGE,
  CC_PANEL_BG, CC_PANEL_HEADER, CC_WINDOW_TITLE_TEXT, CC_GROUP_BORDER, CC_GROUP_TITLE, CC_LABEL_TEXT,
  CC_LABEL_HEADING, CC_LABEL_CAPTION, CC_LISTBOX_BG, CC_LISTBOX_BORDER, CC_LISTBOX_TEXT, CC_LISTBOX_HOVER,
  CC_LISTBOX_SELECTED, CC_TAB_BG, CC_TAB_ACTIVE, CC_TAB_TEXT, CC_TAB_HOVER, CC_TAB_ACTIVE_TEXT, CC_TAB_HOVER_TEXT,
  CC_SCROLL_TRACK, CC_SCROLL_THUMB, CC_SCROLL_HOVER, CC_SCROLL_ACTIVE, CC_SPLITTER_BG, CC_SPLITTER_HOVER,
  CC_SPLITTER_DRAG, CC_TEXTBOX_BG, CC_TEXTBOX_TEXT, CC_TEXTBOX_SELECTION, CC_TEXTBOX_BORDER,
  CC_TEXTBOX_PLACEHOLDER, CC_CHECKBOX_BG, CC_CHECKBOX_CHECK, CC_CHECKBOX_TEXT, CC_CHECKBOX_HOVER,
  CC_CHECKBOX_ACTIVE, CC_CHECKBOX_BORDER, CC_CHECKBOX_HOVER_BORDER, CC_PROGRESS_TRACK, CC_PROGRESS_FILL,
  CC_TABLE_BG, CC_TABLE_ALT, CC_TABLE_HEADER_BG, CC_TABLE_HEADER_TEXT, CC_TABLE_TEXT, CC_TABLE_LINE,
  CC_TABLE_SELECTED, CC_COMBO_BG, CC_COMBO_TEXT, CC_COMBO_HOVER, CC_COMBO_ACTIVE, CC_COMBO_BORDER,
  CC_COMBO_DROPDOWN, CC_COMBO_SELECTED, CC_COMBO_DISABLED, CC_COMBO_DISABLED_TEXT, CC_COMBO_SHADOW,
  CC_MENU_TEXT, CC_MENU_HOVER, CC_MENU_DROPDOWN, CC_MENU_BORDER, CC_MENU_CHECK, CC_MENU_SEPARATOR,
  CC_MENU_SHORTCUT, CC_MENU_DISABLED_TEXT, CC_MENU_SHADOW, CC_DIALOG_DIM,
  CC_COUNT
};
const Color *controlColor(Context *ctx, int which);  // the bound slot, else the compiled default
// A colour slot by name; *cache (start it at -2) keeps the resolved index. Magenta when unknown.
const Color *controlColorNamed(Context *ctx, const char *name, int *cache);
const ThemeMetrics *controlMetrics(Context *ctx);    // the bound metrics, else the compiled defaults
// Skin over a rectangle; 0 when the skin theme lacks it (draw the flat look) or in a measure pass.
int controlSkin(Context *ctx, const char *name, float x, float y, float w, float h, int state, float value);
float controlLineHeight(Context *ctx);               // main font line height, 0 without a font
float controlTextWidth(Context *ctx, const char *text);  // at the font's own size; 0 without font or text
// Draws text with its top at y; nothing without a font or text.
void controlText(Context *ctx, const char *text, float x, float y, const Color *color);
float controlTextTop(Context *ctx, float y, float h);    // top of a text vertically centred in h
// Text shortened with an ellipsis to maxWidth into out.
void controlFit(Context *ctx, const char *text, float maxWidth, char *out, int outSize);
float controlGap(Context *ctx);  // the layout gap: the second spacing component
Renderer *controlRenderer(Context *ctx);  // null in a measure pass
// The renderer when (x, y, w, h) meets the current clip; null in a measure pass or when clipped away.
Renderer *controlRendererFor(Context *ctx, float x, float y, float w, float h);

// ---- Interaction core ---------------------------------------------------------------------
// 1 when activated in this frame; mode 0 on release (click), 1 on press. out is required.
int controlInteract(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, int mode, ControlState *out);
int controlClick(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, ControlState *out);
int controlPress(Context *ctx, uint32_t id, const Rect *rect, int enabled, int selected, ControlState *out);
float contextControlHeight(Context *ctx);  // line height + 2 textbox_pad_y
int controlHovered(Context *ctx, const char *label);  // the label's id is hovered; 0 for null or ""
// Called by a focusable control with its rectangle: when keys just moved the focus to it inside a
// scroll area, that area scrolls it into view at its end.
void controlFocusVisible(Context *ctx, uint32_t id, const Rect *rect);

// ---- Nesting --------------------------------------------------------------------------------
// A capped stack of begin/end pairs: begins past the cap are counted, and their ends skipped.
struct ControlNest {
  int count;     // entries on the stack
  int overflow;  // refused begins not yet closed
};
// 0 when a begin fits under cap; else it is counted and the count of open refused begins returned (1 first).
int controlNestRefuse(ControlNest *nest, int cap);
// An end of a nesting control: pops its slot, then its layout container and its id; the slot, or -1 with
// nothing popped (null ctx, a refused begin's end, an empty stack). *innerBottom, when given, gets the
// container's extent bottom before the pop.
int controlNestEnd(Context *ctx, ControlNest *nest, float *innerBottom);
int controlTakeFlag(int32_t *flag);     // 1 when *flag was set, which it clears; 0 for null

// ---- Small windows --------------------------------------------------------------------------
Rect dialogBodyRectEx(Context *ctx, int withButtonRow);  // the window less the button row; zero without a context
Rect dialogBodyRect(Context *ctx);                       // with the button row
float dialogButtonWidth(Context *ctx, const char *label);  // 0 for null
int dialogButtonRow(Context *ctx, const char *const *labels, int count);  // clicked index, -1 none

// ---- Install --------------------------------------------------------------------------------
// Fills the context's tooltip painter and context-menu seams (idempotent).
void controlsInstall(void);
void controlTooltipPaint(Context *ctx, void *user);
