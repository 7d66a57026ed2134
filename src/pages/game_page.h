// Pages: the game page of the library page (the hero with its fading screenshot, the title, the
// action row, description and facts, saves and levels, discussion) and its keys. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/scrollbar.h"
#include "pages/docpage.h"
#include "pages/editors.h"
#include "pages/gallery.h"
#include "pages/game_actions.h"
#include "launcher/launcher.h"
#include "pages/shots.h"
#include "pages/ui.h"

struct TermPicker;

// The game page's own state; the shell keeps it.
struct GamePage {
  ScrollArea scroll;     // the page
  int32_t shownGameId;   // the game drawn last, 0 none
  int32_t galleryReset;  // set when the shown game changed; the gallery clears it
  GameActions actions;
  DocPage doc;                // the document view
  TrailerView trailer;        // the trailer tile's web view; the shell steps and closes it
  ScrollBarState galleryBar;  // the gallery strip's offset
  EditorsState editors;       // the administrator's editors
  ShotsState shots;           // own screenshots and their upload
};

// Draws the page of the selected game into area: the empty-library text without a valid
// selection (catalogue loaded only), else hero, action row, sections and the discussion.
void gamePageDraw(Context *ctx, Launcher *l, GamePage *page, TermPicker *picker, const Rect *area);  // another game than the last starts at the top
// The library page's keys while no control has the focus and no popup is open: Right and Left
// (when arrows) step through the library list's visible order, Enter starts the selected game.
void gamePageKeys(Context *ctx, Launcher *l, int arrows);

// The hero's height for a container width: 0.4 W within 280..520.
float gamePageHeroHeight(float width);
// The hero's gradient colours of a game's hue (0..1): HSV(h, 0.45, 0.6) opaque at the top and
// HSV(h, 0.45, 0.2) transparent at the bottom.
void gamePageHueColors(float hue, Color *top, Color *bottom);
// The alpha of fade strip i of 48: (3 - 2t) t^2 with t = 1 - (i + 0.5) / 48.
float gamePageFadeAlpha(int strip);
// Strip 0..47 of the hero picture's fading lower half (Y, H the hero's top and height): its top and
// height in logical units, on whole device pixels at the scale; each strip ends where the next one
// begins (strip 0 begins where the upper half ends, strip 47 ends at Y + H).
void gamePageFadeStrip(int strip, float Y, float H, float scale, float *top, float *height);
// The description's paragraphs: split where two line breaks follow each other, line breaks at a
// paragraph's start skipped; calls visit for each non-empty paragraph (text, length). The count.
int gamePageParagraphs(const char *text, void (*visit)(const char *text, int length, void *user), void *user);
