// Pages: the texts and progress of a game card's install button, the button and its install click.
#pragma once

#include "install/install.h"

// What a card needs of a job's Windows runtime pack: state 1 while it downloads, and its fraction.
struct CardRuntime {
  int32_t state;
  float fraction;
};

// The runtime record of a job for the texts below (state and wineProgressFraction); null when the
// job has none.
const CardRuntime *cardRuntimeOf(const InstallJob *job, CardRuntime *out);
// Progress of a job, 0..1: listing 0.02, downloading received / expected (0.05 while the size is
// unknown), unpacking 1, Windows step (step + 1) / 6 (the pack's own fraction while step 0 waits
// for it), DOS actions (action + 1) / count (1 without actions), other states 0. `runtime` may be null.
float installProgressFraction(const InstallJob *job, const CardRuntime *runtime);
// The button text of a job: a constant text, or `buffer` (96 bytes) for the texts with a figure
// after a tab ("Ladataan\t42 %", "Ladataan\t1.5 MB", "LABEL\t2/3", "Windows-tuki\t12 %").
const char *installStateText(const InstallJob *job, const CardRuntime *runtime, char buffer[96]);

struct Launcher;
struct Context;
struct Rect;
struct GameRecord;
// The install click of a card, the action row and the panel's retry: installQueueGame with the
// version gameVersionName picks for the game and its library entry, and the game page's size
// query when `withSize` and the query is of this game. The job, or null when one is already
// active, there is no download list or memory ran out.
InstallJob *downloadsQueueGame(Launcher *l, const GameRecord *game, int withSize);

// A card's action button over rect for the game at a catalogue position: "Pelaa" (starts it) when
// installed, the progress of an active job, "Ei saatavilla" (disabled) once the page's ready list
// has archives but no version for this system, "Haetaan pelejä…" while that list loads, else
// "Lataa" or, after a failed job, "Yritä uudelleen", whose click queues an install. 1 when clicked.
int gameCardButton(Context *ctx, Launcher *l, int32_t position, const Rect *rect);

// Appends to the library page's title order the catalogue games whose library entry has a
// folder (installed 1) or none (0), by upper-cased title bytewise, equal titles in catalogue
// order, after what earlier calls added. The caller makes room for the whole catalogue. Library
// ids are looked up by binary search and each title upper-cased once; when memory runs out the
// group is left out (no id table) or kept in catalogue order (no keys).
void libraryTitleOrder(Launcher *l, int installed);
