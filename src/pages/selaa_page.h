// Pages: the browse page drawn each frame (term tiles, a term's grid with its filters, sort menu,
// hidden-term chips and pager) and the term picker with its drop-down list. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "launcher/launcher.h"
#include "pages/selaa.h"

// The term picker: a search box over the terms with a list of at most eight hits.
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
};

struct SelaaPage {
  SelaaState state;
  TermPicker picker;
  ScrollArea scroll[2];  // the overview and a term's list
  TextBoxState memberBox;
  int32_t sortMenuOwner;
};

// One removable chip, 24 high.
struct SelaaChip {
  uint32_t id;          // mixed into the control id
  const char *tooltip;  // the full name
  const char *kind;     // kind label or null
  float x, y, width;
  int32_t visible;
  const char *label;
};

// The page over the body rectangle: the retry panel until the catalogue is loaded, else the
// overview's sections of tiles (mode 0) or the term's grid (mode 1).
void selaaDraw(Context *ctx, Launcher *l, SelaaPage *page, const Rect *body);
// Shows the browse page at a term's list (list and index), or at the overview when list is -1;
// both scroll positions go to the top.
void selaaPageOpen(Launcher *l, int32_t list, int32_t index);
// One frame of the picker box at (x, y): typing opens the list at its first hit, Up and Down
// move (wrapping), Enter or a click carries the hit out, Escape or the clear icon empties the
// box, Tab or a press outside closes the list. The state is cleared when (mode, context) change.
void selaaCategoryStrip(Context *ctx, Launcher *l, int mode, int32_t context, float x, float y, float width);
// The deferred draw of the open list (user: the Launcher); nothing while it is closed.
void selaaTermPicker(Context *ctx, void *user);
// Carries out a hit: mode 1 hides the term (page 0, list to the top), mode 0 adds it to the
// game through the term edit queue; then the box is emptied and keeps the focus.
void selaaPickerChoose(Context *ctx, Launcher *l, const TermHit *hit);
// Draws a chip (nothing when not visible); 1 when its close box was clicked.
int selaaChip(Context *ctx, int face, const SelaaChip *chip);
// The kind label of a term list ("genre", "teema", "tagi", "kieli"); null for the others.
const char *selaaKindLabel(int32_t list);
// Frees the lists and empties the record.
void selaaPageFree(SelaaPage *page);
