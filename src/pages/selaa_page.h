// Pages: the browse page drawn each frame (term tiles, a term's grid with its filters, sort menu,
// hidden-term chips and pager). UI thread only.
#pragma once
#include <stdint.h>

#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "launcher/launcher.h"
#include "pages/selaa.h"
#include "pages/term_picker.h"

enum { SELAA_VIEW_WORDS = 7 };  // the leading words of SelaaState that the history keeps
struct SelaaPage {
  SelaaState state;
  ScrollArea scroll[2];  // the overview and a term's list
  TextBoxState memberBox;
  int32_t sortMenuOwner;
  // The view as the history keeps it: the view words and both scroll positions. A history step
  // or the page's tab sets them with rebuild 1; the page writes them back each frame.
  int32_t view[SELAA_VIEW_WORDS];
  float viewScroll[2];
  int32_t rebuild;
};

// The page over the body rectangle: the retry panel until the catalogue is loaded, else the
// overview's sections of tiles (mode 0) or the term's grid (mode 1). `picker` is the shared
// term picker.
void selaaDraw(Context *ctx, Launcher *l, SelaaPage *page, TermPicker *picker, const Rect *body);
// Sets the page to a term's list (list and index), or to the overview when list is -1; both
// scroll positions go to the top. The shell shows the page.
void selaaPageOpen(SelaaPage *page, int32_t list, int32_t index);
// Frees the lists and empties the record.
void selaaPageFree(SelaaPage *page);
