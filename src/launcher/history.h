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
  // The current play: the timed game and its start (monotonic ns, 0 while none is timed).
  int32_t playGameId;
  uint64_t playStartNs;
};

// One stored entry: "id:seconds:last:starts" or the older "id:starts:last"; 0 when it breaks
// the rules (a number that does not fit is refused, never saturated).
int historyParseEntry(const char *text, PlayRecord *out);
// Zeroes the state, reads "home.carousel_paused" and "home.plays" (a null section reads nothing).
void homeLoad(HomeState *home, const StateSection *app);
// Empties the history, raises the generation, stores an empty list when a section is given.
void historyClear(HomeState *home, StateSection *app);
// Writes the whole list under "home.plays" as "id:seconds:last:starts" texts; nothing for null.
void historyStore(const HomeState *home, StateSection *app);
// A start of the game at Unix time `now`: its record (new, or taken out of its place with one
// more start) goes first; a new 201st game drops the least recent. The list is stored.
void historyRecordStart(HomeState *home, StateSection *app, int gameId, int64_t now);
// Adds whole seconds played to the game's record (none for less than a second) and stores the
// list; 1 when the list changed.
int historyAddPlayed(HomeState *home, StateSection *app, int gameId, uint64_t elapsedNs);
// A recorded start of the game at monotonic `nowNs` begins timing its play.
void historyPlayBegin(HomeState *home, int gameId, uint64_t nowNs);
// Play end at `nowNs`: a timed play stops being timed and its whole seconds are added (as
// historyAddPlayed). 1 when a play was timed (the caller then saves the store), else 0.
int historyPlayEnd(HomeState *home, StateSection *app, uint64_t nowNs);
