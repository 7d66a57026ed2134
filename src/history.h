// The home page's play history ("home.plays" of the state store, at most 200 records) and its
// clear request. Main thread only.
#pragma once
#include <stdint.h>

struct StateSection;

enum { HISTORY_MAX = 200 };

struct PlayRecord {
  int32_t gameId;
  int32_t starts;
  int64_t lastStart;  // Unix seconds
  int64_t seconds;    // played
};

struct HomeState {
  int32_t carouselPaused;
  int32_t playCount;
  PlayRecord plays[HISTORY_MAX];
  int32_t generation;  // raised whenever the history changes
  int32_t homeIndex;   // -1 until the home page sets it
};

// One stored entry: "id:seconds:last:starts" or the older "id:starts:last"; 0 when it breaks
// the rules (a number that does not fit is refused, never saturated).
int historyParseEntry(const char *text, PlayRecord *out);
// Zeroes the state, reads "home.carousel_paused" and "home.plays" (a null section reads nothing).
void homeLoad(HomeState *home, const StateSection *app);
// Empties the history, raises the generation, stores an empty list when a section is given.
void historyClear(HomeState *home, StateSection *app);
