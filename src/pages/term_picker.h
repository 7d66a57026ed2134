// Pages: the term picker (a search box over the catalogue's terms with a drop-down list of hits)
// and the removable term chips, shared by the browse page and the game page. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/textbox.h"
#include "launcher/launcher.h"
#include "pages/selaa.h"

struct TermPicker;

// What choosing a hit means, given by the page that shows the picker; a null member does nothing.
struct TermPickerActions {
  int (*dim)(void *user, const TermPicker *picker, const TermHit *hit);      // 1 when choosing changes nothing
  void (*choose)(void *user, const TermPicker *picker, const TermHit *hit);  // carries the hit out
  void *user;
};

// The picker: one record that the pages share; its state is cleared when (mode, context) change.
struct TermPicker {
  int32_t mode;     // 1 hiding on the browse page, 0 adding to a game
  int32_t context;  // the shown term's hub id or -(index + 1); the game id in mode 0
  int32_t used;     // mode and context are set
  TextBoxState box;
  char text[96];
  int32_t open, selected;
  TermHit hits[SELAA_TERM_HITS];
  int32_t hitCount;
  Rect boxRect, listRect;
  int32_t lastButtons;
  Launcher *l;                // set by termPickerStrip for the deferred list
  TermPickerActions actions;  // likewise
};

// One removable chip, 24 high.
struct TermChip {
  uint32_t id;          // mixed into the control id
  const char *tooltip;  // the full name
  const char *kind;     // kind label or null
  float x, y, width;
  int32_t visible;
  const char *label;
};

// One frame of the picker box at (x, y): typing opens the list at its first hit, Up and Down
// move (wrapping), Enter or a click carries the hit out, Escape or the clear icon empties the
// box, Tab or a press outside closes the list. `actions` may be null.
void termPickerStrip(Context *ctx, Launcher *l, TermPicker *picker, int mode, int32_t context,
                     const TermPickerActions *actions, float x, float y, float width);
// The deferred draw of the open list (user: the TermPicker); nothing while it is closed.
void termPickerList(Context *ctx, void *user);
// Carries out a hit through the picker's actions; then the box is emptied and keeps the focus.
void termPickerChoose(Context *ctx, TermPicker *picker, const TermHit *hit);
// Draws a chip (nothing when not visible); 1 when its close box was clicked.
int termPickerChip(Context *ctx, int face, const TermChip *chip);
// The kind label of a term list ("genre", "teema", "tagi", "kieli"); null for the others.
const char *termPickerKindLabel(int32_t list);
