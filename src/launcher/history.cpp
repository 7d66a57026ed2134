// Launcher core: play history of the home page: "home.plays" entries and the clear request.
#include "launcher/history.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "app/state.h"

// A decimal number with an optional '-' into *out; the character after it, or null when there
// are no digits or the value does not fit in 64 bits.
static const char *history_number(const char *s, int64_t *out) {
  // The sign is consumed first, so a lone "-" is refused by the digit test that follows, just like
  // an empty text.
  int negative = *s == '-';
  if (negative) s++;
  if (*s < '0' || *s > '9') return nullptr;
  uint64_t v = 0;
  const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  for (; *s >= '0' && *s <= '9'; s++) {
    unsigned digit = (unsigned)(*s - '0');
    // Tests before multiplying, so v never wraps. With the positive limit 9223372036854775807 and
    // v = 922337203685477580, a digit 7 passes, while 8 lowers the quotient to 922337203685477579
    // and is refused.
    if (v > (limit - digit) / 10) return nullptr;
    v = v * 10 + digit;
  }
  *out = negative ? (int64_t)(0 - v) : (int64_t)v;
  return s;
}

// A start count outside 1..INT32_MAX becomes 0 instead of making the whole entry invalid.
static int32_t history_starts(int64_t v) { return v >= 1 && v <= INT32_MAX ? (int32_t)v : 0; }

int historyParseEntry(const char *text, PlayRecord *out) {
  if (!text) return 0;
  int64_t id, second, third, fourth;
  const char *s = history_number(text, &id);
  if (!s || *s != ':' || id < 1 || id > INT32_MAX) return 0;
  s = history_number(s + 1, &second);
  if (!s || *s != ':') return 0;
  s = history_number(s + 1, &third);
  if (!s) return 0;
  PlayRecord r = {};
  r.gameId = (int32_t)id;
  r.lastStart = third;
  // The number of fields picks the form: "7:3:900" gives 3 starts and no seconds, "7:5400:900:3"
  // gives 5400 seconds and 3 starts.
  if (*s == 0) {
    r.starts = history_starts(second);
  } else {
    if (*s != ':') return 0;
    s = history_number(s + 1, &fourth);
    if (!s || *s != 0) return 0;
    r.seconds = second < 0 ? 0 : second;
    r.starts = history_starts(fourth);
  }
  *out = r;
  return 1;
}

void homeLoad(HomeState *home, const StateSection *app) {
  memset(home, 0, sizeof *home);
  home->homeIndex = -1;
  home->carouselPaused = stateGetBool(app, "home.carousel_paused", 0) ? 1 : 0;
  int count = 0;
  char **items = stateGetStringList(app, "home.plays", &count);
  // A broken entry is skipped without using up a place, and the stored order is kept.
  for (int i = 0; items && i < count && home->playCount < HISTORY_MAX; i++) {
    PlayRecord r;
    if (historyParseEntry(items[i], &r)) home->plays[home->playCount++] = r;
  }
}

void historyClear(HomeState *home, StateSection *app) {
  // The timed play is left alone. If it ends after a clear, historyAddPlayed finds no record and
  // adds nothing.
  home->playCount = 0;
  home->generation++;
  if (app) stateSetStringList(app, "home.plays", nullptr, 0);
}

void historyStore(const HomeState *home, StateSection *app) {
  if (!app) return;
  // The longest valid record needs 10 + 19 + 20 + 10 characters, 3 colons and the terminator, 63
  // bytes in all. Being static, the buffer is shared by all calls.
  static char texts[HISTORY_MAX][64];
  const char *items[HISTORY_MAX];
  int n = home->playCount < HISTORY_MAX ? home->playCount : HISTORY_MAX;
  for (int i = 0; i < n; i++) {
    const PlayRecord *r = &home->plays[i];
    snprintf(texts[i], sizeof texts[i], "%d:%lld:%lld:%d", r->gameId, (long long)r->seconds, (long long)r->lastStart,
             r->starts);
    items[i] = texts[i];
  }
  stateSetStringList(app, "home.plays", items, n);
}

void historyRecordStart(HomeState *home, StateSection *app, int gameId, int64_t now) {
  if (gameId <= 0) return;
  PlayRecord r = {gameId, 0, now, 0};
  int at = -1;
  for (int i = 0; i < home->playCount && at < 0; i++)
    if (home->plays[i].gameId == gameId) at = i;
  if (at >= 0) {
    r = home->plays[at];
    // Only the records before the found one move: with C at 2, A B C D becomes A A B D, and
    // storing C first gives C A B D.
    memmove(&home->plays[1], &home->plays[0], sizeof(PlayRecord) * (size_t)at);
  } else {
    // A full list gives up its last record, the one started longest ago, before the shift.
    if (home->playCount >= HISTORY_MAX) home->playCount = HISTORY_MAX - 1;
    memmove(&home->plays[1], &home->plays[0], sizeof(PlayRecord) * (size_t)home->playCount);
    home->playCount++;
  }
  if (r.starts < INT32_MAX) r.starts++;
  r.lastStart = now;
  home->plays[0] = r;
  home->generation++;
  historyStore(home, app);
}

int historyAddPlayed(HomeState *home, StateSection *app, int gameId, uint64_t elapsedNs) {
  // Parts of a second are dropped: 1,999,999,999 ns counts as 1 second.
  if (gameId <= 0 || elapsedNs <= 999999999ull) return 0;
  for (int i = 0; i < home->playCount; i++) {
    if (home->plays[i].gameId != gameId) continue;
    home->plays[i].seconds += (int64_t)(elapsedNs / 1000000000ull);
    home->generation++;
    historyStore(home, app);
    return 1;
  }
  return 0;
}

void historyPlayBegin(HomeState *home, int gameId, uint64_t nowNs) {
  home->playGameId = gameId;
  // 0 means that nothing is timed, so a clock reading of 0 is stored as 1.
  home->playStartNs = nowNs ? nowNs : 1;
}

int historyPlayEnd(HomeState *home, StateSection *app, uint64_t nowNs) {
  if (!home->playStartNs || home->playGameId <= 0) return 0;
  uint64_t start = home->playStartNs;
  // Cleared before the time is added, so a second end call returns 0 and can't count the play
  // twice.
  home->playStartNs = 0;
  historyAddPlayed(home, app, home->playGameId, nowNs > start ? nowNs - start : 0);
  return 1;
}
