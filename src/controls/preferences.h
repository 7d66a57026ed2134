// The preferences panel: a caller's table of PrefItem rows drawn as a settings window (a page
// list, the page's rows of label and editor in a scroll area, "Restore Defaults" with a
// confirmation box, a description box). The panel owns no values; it keeps per-item editor
// state and reports changes through onChange and its result. UI thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/colorpicker.h"
#include "controls/combobox.h"
#include "controls/frame.h"
#include "controls/knob.h"
#include "controls/messagebox.h"
#include "controls/textbox.h"

enum PrefKind {
  PREF_TOGGLE = 0,
  PREF_CHOICE = 1,
  PREF_SLIDER_INT = 2,
  PREF_SLIDER_FLOAT = 3,
  PREF_NUMBER = 4,
  PREF_COLOR = 5,
  PREF_ACTION = 6,
  PREF_CURVE = 7,
  PREF_TEXT = 8,
  PREF_KEY = 9,
  PREF_TOGGLE_NUMBER = 10,
  PREF_KIND_COUNT = 11
};

// Result bits of preferencesPanel.
enum { PREF_RESULT_CHANGED = 1, PREF_RESULT_ESCAPE = 2 };

// Pointer buttons as key bindings, with the modifier bits in 16..19.
enum { PREF_KEY_MIDDLE = 257, PREF_KEY_BACK = 258, PREF_KEY_FORWARD = 259, PREF_KEY_MOD_SHIFT = 16 };

struct PrefItem {
  const char *page;         // null reads as ""
  const char *group;        // null reads as ""
  const char *label;        // required
  const char *description;  // null or "": none
  int32_t kind;             // PrefKind
  void *value;              // the kind's value; required
  float min, max;
  float defaults[4];
  const char *const *choices;
  int32_t choiceCount;
  int32_t decimals;
  int32_t *enabled;         // null: no enable toggle
  int32_t textCapacity;     // text kind: bytes of the buffer at value
  const char *defaultText;  // text kind
};

struct PreferencesPanel;

struct PrefSlot {
  TextBoxState text;         // number fields and the text box
  ComboboxState combo;       // choice kind
  ColorButtonState color;    // colour kind
  int32_t curveSelected;     // curve editor's selected point
  char number[32];           // number fields' text
  int32_t capturing;         // key binding capture running
  PreferencesPanel *panel;
};

struct PrefRowLayout {
  float toggleWidth, labelWidth, valueX, valueWidth, containerWidth, rowHeight, labelX;
};

typedef int (*PrefDrawFn)(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
typedef float (*PrefExtentFn)(Context *ctx, const PrefRowLayout *row);
typedef int (*PrefResetFn)(const PrefItem *item, int restore);

struct PrefKindInfo {
  PrefDrawFn draw;
  int32_t hasValue, isFloat, components;
  PrefExtentFn extent;  // null: rowHeight
  PrefResetFn reset;    // null: compare and copy the defaults
};
extern const PrefKindInfo prefKindTable[PREF_KIND_COUNT];

struct PreferencesPanel {
  ListboxState pageList;  // selected = the current page
  ScrollArea scroll;
  void (*onChange)(void *user, int index);
  void *userData;
  App *app;
  const char *themePath;
  PrefSlot *slots;
  const char **pageNames;
  int32_t capacity;
  int32_t descriptionItem;  // -1 none
  int32_t changed;
  MessageBox confirmBox;
  const PrefItem *confirmItems;
  int32_t confirmCount;
  uint32_t toggleGlyphs[2];
  const char *toggleTooltip;
  int32_t noDescription;
  int32_t aligned;
  float headerHeight;
  float headerRect[4];
  int (*keyMapper)(void *user, const KeyEvent *event);  // > 0 a binding, else refused
  void (*keyNamer)(void *user, int32_t binding, char *out, size_t size);
  const char *pressKeyText, *noneText, *restoreLabel, *confirmTitle, *confirmMessage, *cancelLabel,
      *descriptionTitle;  // null: the English defaults
  int32_t pageCount;      // pages listed in the last frame
};

// ---- Panel -----------------------------------------------------------------------------------
// The whole panel for this frame; PREF_RESULT_* bits: a change once the left button is up,
// Escape not taken by a popup, the box or a focused control. 0 without drawing for null
// arguments, count <= 0 or a failed preferencesEnsure.
int preferencesPanel(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count);
// Every item of every page at the cursor, no page list, scroll, button or description; 1 when a
// value changed in this frame.
int preferencesPage(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count);
// Room for count slots and page names (old slots kept); 0 and logged when refused, capacity unchanged.
int preferencesEnsure(PreferencesPanel *panel, int count);
// The rows of one page (null: all) at the cursor; *changed set to 1 when a value changed.
void preferencesDrawPage(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count, const char *page,
                         int *changed);
// The confirmation box's frame; when it answers button 1 the remembered items go back to their
// defaults: 1 when any item changed (onChange called for each), else 0.
int preferencesRestoreConfirm(PreferencesPanel *panel);
// Closes the confirmation box and frees the slots and page names; null is ignored.
void preferencesDialogClose(PreferencesPanel *panel);

// ---- Kind handlers (1 when the value changed in this frame) ----------------------------------
int preferencesKindToggle(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindChoice(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindSlider(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindNumber(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindColor(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindAction(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindCurve(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindText(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindKey(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top);
int preferencesKindToggleNumber(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row,
                                float top);
float preferencesCurveWidth(Context *ctx, const PrefRowLayout *row);  // min(valueWidth, curve_editor_size)
// Restore: the identity curve. Test: 1 when the curve is exactly (0, 0), (1, 1).
int preferencesCurveReset(const PrefItem *item, int restore);
// No default text: 1, never writes. Restore: copies it and gives 0. Test: 1 when equal.
int preferencesTextReset(const PrefItem *item, int restore);


