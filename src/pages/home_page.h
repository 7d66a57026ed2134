// Pages: the home page drawn each frame: the search box, the featured carousel led by the day's
// pick, the search results and the rows of game cards. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "pages/home.h"
#include "launcher/launcher.h"

struct HomePage {
  HomeRows rows;
  TextBoxState search;
  ScrollArea scroll;
  int32_t carouselHovered;  // the pointer was over the carousel in the last frame
  int32_t thumbHovered;     // the side panel's hovered thumbnail, -1 none
};

// The page over the body rectangle: the retry panel until the catalogue is loaded, else the
// rows built by homeSync under the header band, the carousel (no search text) or the results.
void homeDraw(Context *ctx, Launcher *l, HomePage *page, const Rect *body);
// One row at (x, y) and width w: title, "Selaa" for kinds 0 to 6, paging arrows, the cards. With
// visible 0 it only asks the image cache for the covers it would show.
void homeRowsDraw(Context *ctx, Launcher *l, HomeRow *row, int rowNumber, float x, float y, float w, int visible);
// A card's line under its title: "%d osuma" / "%d osumaa" with the row's matches, or without any
// the year and developers.
void homeCardLine(const GameRecord *game, int matches, char *out, size_t size);
// Frees the rows and empties the record.
void homePageFree(HomePage *page);
