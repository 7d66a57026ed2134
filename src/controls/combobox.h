// The combo box: a closed box showing the selected item and an open list drawn above everything
// through an overlay rectangle and a deferred draw; keys, wheel and type-ahead.
#pragma once
#include "controls/popup.h"

enum { COMBO_ITEMS_MAX = 128, COMBO_TYPEAHEAD = 16 };

struct ComboboxState {
  int32_t open;
  int32_t selected;   // the caller may set it before the call
  int32_t highlight;
  int32_t count;      // items shown (after truncation)
  const char *items[COMBO_ITEMS_MAX];  // must stay valid until the frame ends
  PopupList list;
  int32_t pressedRow;  // -1 none
  char typeAhead[COMBO_TYPEAHEAD];
  int32_t typeAheadLength;
  uint64_t typeAheadTime;
  int32_t warned;
  int32_t closeRequest;
};

// 1 in the frame the user changed the selection. width <= 0: textbox_width; enabled 0 draws it
// disabled and closes an open list. More than 128 items: the first 128, with one warning.
int comboboxCore(Context *ctx, ComboboxState *state, const char *const *items, int count, float width, int enabled);
int combobox(Context *ctx, ComboboxState *state, const char *const *items, int count);
int comboboxWidth(Context *ctx, ComboboxState *state, const char *const *items, int count, float width);
int comboboxEx(Context *ctx, ComboboxState *state, const char *const *items, int count, float width, int enabled);
// The next item from `from` whose text starts with the typed prefix (one repeated letter cycles); -1 none.
int comboboxTypeSearch(const ComboboxState *state, int from);
