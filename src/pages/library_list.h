// Pages: the library list on the left of page 2 (installed games first, each group in title
// order), the selection of page 2 that follows it, and the two side-panel splitters.
#pragma once

#include "controls/scrollbar.h"
#include "launcher/launcher.h"
#include "ui/context.h"

// Rebuilds l->page.titleOrder: capacity grown to the catalogue's game count (a failed growth
// leaves the order empty), the games with a library folder first, then the other library games,
// each group through LauncherHooks.titleOrder. Library entries whose game left the catalogue are absent.
void libraryListBuild(Launcher *l);
// Page 2's selection: a selected game that is neither in the order nor the lone game (a catalogue
// index shown outside the library, -1 none) gives way to the first game of the order, or -1 when
// the order is empty.
void libraryListSelect(Launcher *l, int32_t loneGame);
// The list in (0, 64, left, H - 64) scrolled by `scroll`: a loading or failure panel while the
// catalogue is not loaded; else the rows with the "Ei ladattu" heading before the first game
// without a folder. A press selects a row, a double click starts its game.
void libraryListDraw(Context *ctx, Launcher *l, float left, ScrollArea *scroll);
// The upper bound of a side panel's splitter: min(W - other - 560, 520), never below the lower bound 200.
float libraryListSplitMax(float windowWidth, float otherWidth);
// The "sidegrip" and "sessionsgrip" splitters of page 2 over the panel edges; they move the
// panels' widths.
void libraryListSplitters(Context *ctx, float *leftWidth, float *rightWidth);
