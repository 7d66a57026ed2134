// Pages: home page data (search and ranking, day number, featured list, rows of game cards).
#include "pages/home.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/ui_texts.h"

namespace {

// Works out what the home page shows and draws none of it. homeSync compares the catalogue, board
// and play generations and the local day with those of the last build; when one differs it refills
// the featured list, the rows and the search results. Games are held as positions in the live
// catalogue, so the lists are valid only for the catalogue they were built from. The order of the
// build matters: the edited row leaves out featured games, and homeSearch needs the rank buffer
// homeSync grows. The functions at the end compute card layout and carousel timing from their
// arguments alone.
const char *kSource = "src/home";

const char *titleOf(const GameRecord *g) { return g->title ? g->title : ""; }

int titleIdCompare(const GameRecord *a, const GameRecord *b) { return homeTitleCompare(a, b); }

// Inserts `value` into a sorted list of at most `cap` (before the first entry it sorts ahead of);
// `before(a, b)` is true when a goes before b. Dropped when its place is `cap` or beyond.
template <typename T, typename Before>
void topInsert(T *list, int32_t *count, int32_t cap, const T &value, Before before) {
  // A full list turns a value away by one comparison with its last entry, which keeps long scans
  // cheap.
  if (*count == cap && !before(value, list[cap - 1])) return;
  int32_t at = 0;
  while (at < *count && !before(value, list[at])) at++;
  if (at >= cap) return;
  // With cap 3 and the list 9, 7, 5, inserting 8 finds place 1, moves 7 to the last slot and drops
  // 5. Values that tie keep the order in which they came.
  int32_t last = *count < cap ? *count : cap - 1;
  for (int32_t i = last; i > at; i--) list[i] = list[i - 1];
  list[at] = value;
  if (*count < cap) (*count)++;
}

void rowReset(HomeRow *row, int kind, int list, int term, int wide) {
  memset(row, 0, sizeof(*row));
  row->kind = kind;
  row->list = list;
  // A row without a term list cannot name a term, so the term is forced to -1 as well.
  row->term = list < 0 ? -1 : term;
  row->list2 = -1;
  row->term2 = -1;
  row->wide = wide;
}

int rowPush(HomeRows *home, const HomeRow *row, int least) {
  // The one gate into the rows array: it holds the limit and drops rows with too few games, so
  // builders can fill a row first and ask afterwards.
  if (home->rowCount >= HOME_ROWS_MAX || row->count < least) return 0;
  home->rows[home->rowCount++] = *row;
  return 1;
}

// 4 when the upper-cased name equals or begins with the pattern, 5 when it contains it, else -1.
int termRank(const char *name, const char *pattern) {
  char upper[160];
  // Only the name is upper-cased here, so the pattern must already be. Names beyond the buffer are
  // matched by their beginning.
  utf8Upper(name ? name : "", upper, (int)sizeof(upper));
  size_t n = strlen(pattern);
  if (strncmp(upper, pattern, n) == 0) return 4;
  return strstr(upper, pattern) ? 5 : -1;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the year's end, where it shifts no
  // other month.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years of 146097 days, and 719468 is the count from the start of March in year 0
  // to 1970-01-01. For that day era 4, year 369 and day 306 add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t *y, int *m, int *d) {
  // The inverse of daysFromCivil, by the same eras and March years: day 0 gives era 4, year 369
  // and day 306, which leads back to 1970-01-01.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// C++ division rounds toward zero; one is taken off for a negative result with a remainder, so -1
// / 86400 gives day -1 and not day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 01:00 UTC on the last Sunday of a 31-day month, in Unix seconds.
int64_t lastSundayOneUtc(int64_t year, int month) {
  int64_t last = daysFromCivil(year, month, 31);
  // The second remainder keeps the value within 0..6 for days before 1970. When the 31st is a
  // Tuesday this is 2, and the Sunday is the 29th.
  int64_t weekday = ((last + 4) % 7 + 7) % 7;  // 0 Sunday; 1970-01-01 was a Thursday
  return (last - weekday) * 86400 + 3600;
}

int32_t pickId(const Catalog *c, int64_t nowUnix) {
  const FrontPage *f = &c->front;
  const FrontSlide *pick = &f->today;
  // The clock offset is added to the local time before it is compared with the switch time, and
  // tomorrow's slide counts only when it names a game.
  if (f->tomorrow.gameId > 0 && f->switchTime > 0 && nowUnix + c->header.clockOffset >= f->switchTime)
    pick = &f->tomorrow;
  return pick->gameId > 0 ? pick->gameId : 0;
}

const FrontSlide *pickSlide(const Catalog *c, int64_t nowUnix) {
  const FrontPage *f = &c->front;
  // The same test as in pickId. The two must change together, or the id and the slide would come
  // from different picks.
  if (f->tomorrow.gameId > 0 && f->switchTime > 0 && nowUnix + c->header.clockOffset >= f->switchTime)
    return &f->tomorrow;
  return &f->today;
}

int32_t positionOf(const Catalog *c, int32_t id) {
  const GameRecord *g = id > 0 ? catalogFind(c, id) : nullptr;
  // The pointer difference works because the found record lies inside the live records array.
  return g ? (int32_t)(g - c->live.records) : -1;
}

// ---- Rows 1, 2 and 3

void editedFill(const HomeRows *home, const CatalogHalf *half, HomeRow *row) {
  rowReset(row, HOME_ROW_EDITED, -1, -1, 1);
  int32_t top[16];
  int32_t n = 0;
  for (int32_t i = 0; i < half->count; i++) {
    if (half->records[i].changed <= 0) continue;
    // Featured games already stand at the top of the page, so they are left out here; the featured
    // list must therefore be built first.
    int featured = 0;
    for (int32_t k = 0; k < home->featuredCount; k++) featured |= home->featured[k].position == i;
    if (featured) continue;
    topInsert(top, &n, 16, i, [&](int32_t a, int32_t b) {
      const GameRecord *ga = &half->records[a], *gb = &half->records[b];
      // Latest change first; equal times fall back to title and id, so the row does not reshuffle
      // between builds.
      if (ga->changed != gb->changed) return ga->changed > gb->changed;
      return titleIdCompare(ga, gb) < 0;
    });
  }
  for (int32_t i = 0; i < n; i++) row->games[row->count++] = top[i];
}

// The developer term of the most recently played catalogue game; -1 when there is none.
int32_t makerTerm(const Catalog *c, const HomeState *plays, int32_t *playedPosition) {
  *playedPosition = -1;
  if (!plays) return -1;
  for (int32_t i = 0; i < plays->playCount && i < HISTORY_MAX; i++) {
    int32_t pos = positionOf(c, plays->plays[i].gameId);
    // Plays of games no longer in the catalogue are passed over.
    if (pos < 0) continue;
    *playedPosition = pos;
    const char *dev = c->live.records[pos].developers;
    // The first play found in the catalogue decides. If it names no developer there is no row, and
    // older plays are not tried.
    if (!dev || !dev[0]) return -1;
    char first[160];
    size_t n = 0;
    while (dev[n] && dev[n] != ',' && n < sizeof(first) - 1) n++;
    // The copy may have stopped at the buffer's end in the middle of a UTF-8 character; this
    // shortens it to whole ones. Only the first name of a comma-separated list is used.
    n = utf8WholeLength(dev, n);
    memcpy(first, dev, n);
    first[n] = 0;
    while (n > 0 && (first[n - 1] == ' ' || first[n - 1] == '\t')) first[--n] = 0;
    const CatalogTermListData *list = &c->live.terms[TERM_DEVELOPERS];
    for (int32_t t = 0; t < list->count; t++)
      if (list->items[t].name && _stricmp(list->items[t].name, first) == 0) return t;
    return -1;
  }
  return -1;
}

void makerRow(HomeRows *home, const Catalog *c, const HomeState *plays) {
  int32_t played;
  int32_t term = makerTerm(c, plays, &played);
  if (term < 0) return;
  const CatalogTerm *t = &c->live.terms[TERM_DEVELOPERS].items[term];
  HomeRow row;
  rowReset(&row, HOME_ROW_MAKER, TERM_DEVELOPERS, term, 1);
  for (int32_t k = 0; k < t->count && row.count < HOME_ROW_GAMES; k++) {
    int32_t g = t->games[k];
    // The game just played is left out of its own "more from" row.
    if (g < 0 || g >= c->live.count || g == played) continue;
    row.games[row.count++] = g;
  }
  rowPush(home, &row, 1);
}

void multiplayerRow(HomeRows *home, const CatalogHalf *half) {
  HomeRow row;
  rowReset(&row, HOME_ROW_MULTIPLAYER, -1, -1, 0);
  for (int32_t i = 0; i < half->count && row.count < HOME_ROW_GAMES; i++)
    if (half->records[i].multiplayer != 0) row.games[row.count++] = i;
  rowPush(home, &row, 1);
}

// ---- Row 0

void popularRow(HomeRows *home, const Catalog *c, const ForumBoard *board) {
  const CatalogHalf *half = &c->live;
  // Indexed by catalogue position. homeSync returns before this for an empty catalogue, so the
  // count is above zero.
  int32_t *score = (int32_t *)calloc((size_t)half->count, sizeof(int32_t));
  if (!score) {
    KVT_LOG(LOG_WARN, kSource, "home: the popular row ran out of memory");
    return;
  }
  for (int32_t i = 0; i < board->count && i < FORUM_BOARD_THREADS_MAX; i++) {
    const ForumThread *t = &board->threads[i];
    // Counts answers rather than openings: threads of 5 and 3 messages about one game score 4 + 2
    // = 6, and a thread nobody answered adds nothing.
    if (t->messages <= 1) continue;
    int32_t pos = positionOf(c, t->gameId);
    // A sum that would overflow is left as it is.
    if (pos >= 0 && score[pos] < INT32_MAX - t->messages) score[pos] += t->messages - 1;
  }
  int32_t top[16];
  int32_t n = 0;
  for (int32_t i = 0; i < half->count; i++) {
    if (score[i] <= 0) continue;
    topInsert(top, &n, 16, i, [&](int32_t a, int32_t b) {
      if (score[a] != score[b]) return score[a] > score[b];
      return titleIdCompare(&half->records[a], &half->records[b]) < 0;
    });
  }
  // Freed only now, because the comparison above reads the scores.
  free(score);
  HomeRow row;
  rowReset(&row, HOME_ROW_POPULAR, -1, -1, 1);
  for (int32_t i = 0; i < n; i++) row.games[row.count++] = top[i];
  // Fewer than six discussed games make no row.
  rowPush(home, &row, 6);
}

// ---- Rows 4, 5 and 6

void tagRows(HomeRows *home, const CatalogHalf *half, int list, int kind, int32_t least, int32_t leaveOut) {
  const CatalogTermListData *terms = &half->terms[list];
  if (terms->count <= 0) return;
  // Marks terms already chosen, since each round looks for the largest one left.
  uint8_t *taken = (uint8_t *)calloc((size_t)terms->count, 1);
  if (!taken) {
    KVT_LOG(LOG_WARN, kSource, "home: the tag rows ran out of memory");
    return;
  }
  // Six rounds at most. The term to leave out uses up a round when it is chosen, so then at most
  // five rows follow.
  for (int round = 0; round < 6 && home->rowCount < HOME_ROWS_MAX; round++) {
    int32_t best = -1;
    for (int32_t t = 0; t < terms->count; t++) {
      const CatalogTerm *term = &terms->items[t];
      if (taken[t] || term->count < least) continue;
      // The term with more games wins, and the name decides between equals, independent of the
      // order in which terms are stored.
      if (best < 0 || term->count > terms->items[best].count ||
          (term->count == terms->items[best].count &&
           _stricmp(term->name ? term->name : "", terms->items[best].name ? terms->items[best].name : "") < 0))
        best = t;
    }
    if (best < 0) break;
    taken[best] = 1;
    if (best == leaveOut) continue;
    const CatalogTerm *term = &terms->items[best];
    HomeRow row;
    rowReset(&row, kind, list, best, 0);
    for (int32_t k = 0; k < term->count && row.count < HOME_ROW_GAMES; k++)
      if (term->games[k] >= 0 && term->games[k] < half->count) row.games[row.count++] = term->games[k];
    rowPush(home, &row, 1);
  }
  free(taken);
}

// ---- Rows 7 to 11

struct DiscoveryFilter {
  int32_t kind;
  int32_t list, term;
  // -1 when the row is not narrowed by a second term; a game must otherwise carry both.
  int32_t list2, term2;
  // The least affinity a game needs, that is, how many of the ten most played terms it must carry.
  int32_t lowest;
  // Set to leave out games of the best genre, which the array best marks.
  int32_t leaveOutBest;
};

struct Discovery {
  const CatalogHalf *half;
  int32_t day;
  // All these arrays run in parallel and are indexed by catalogue position.
  int64_t *seconds;
  int32_t *starts;
  uint8_t *candidate, *affinity, *best, *mark1, *mark2;
  // Scratch space for the filtered games: allocated with the size of AffinityPos per game and used
  // as such in discoveryRow, despite its type.
  int32_t *order;
};

struct AffinityPos {
  int32_t affinity, position;
};

int affinityCompare(const void *a, const void *b) {
  const AffinityPos *x = (const AffinityPos *)a, *y = (const AffinityPos *)b;
  // Higher affinity first, then the lower position. No two entries tie, so qsort gives the same
  // order every time.
  if (x->affinity != y->affinity) return x->affinity > y->affinity ? -1 : 1;
  return (x->position > y->position) - (x->position < y->position);
}

int32_t rotationStart(int32_t day, int32_t n) {
  // Moves six on per day, a whole new set, or just one when fewer than 12 games would repeat too
  // soon. Day 5 with 20 games gives 30 % 20 = 10. n must be above zero; the callers have at least
  // six.
  int64_t step = n < 12 ? 1 : 6;
  return (int32_t)(((int64_t)(day > 0 ? day : 0) * step) % n);
}

void markTerm(const CatalogHalf *half, int list, int32_t term, uint8_t *mark) {
  // Cleared first because the mark arrays are used again for each row. An invalid term leaves them
  // empty, and the row then finds no games.
  memset(mark, 0, (size_t)half->count);
  if (list < 0 || list >= TERM_LIST_COUNT || term < 0 || term >= half->terms[list].count) return;
  const CatalogTerm *t = &half->terms[list].items[term];
  for (int32_t k = 0; k < t->count; k++)
    if (t->games[k] >= 0 && t->games[k] < half->count) mark[t->games[k]] = 1;
}

void discoveryRow(HomeRows *home, Discovery *d, const DiscoveryFilter *f) {
  if (home->rowCount >= HOME_ROWS_MAX) return;
  const CatalogHalf *half = d->half;
  int has1 = f->list >= 0, has2 = f->list2 >= 0;
  if (has1) markTerm(half, f->list, f->term, d->mark1);
  if (has2) markTerm(half, f->list2, f->term2, d->mark2);
  AffinityPos *kept = (AffinityPos *)d->order;
  int32_t n = 0;
  for (int32_t i = 0; i < half->count; i++) {
    if (!d->candidate[i] || (has1 && !d->mark1[i]) || (has2 && !d->mark2[i])) continue;
    if (f->leaveOutBest && d->best[i]) continue;
    if (d->affinity[i] < f->lowest) continue;
    kept[n].affinity = d->affinity[i];
    kept[n].position = i;
    n++;
  }
  // A row needs six different games; with fewer, the wrap below would repeat some.
  if (n < 6) return;
  qsort(kept, (size_t)n, sizeof(AffinityPos), affinityCompare);
  int32_t start = rotationStart(d->day, n);
  HomeRow row;
  rowReset(&row, f->kind, f->list, f->term, 1);
  row.list2 = has2 ? f->list2 : -1;
  row.term2 = has2 ? f->term2 : -1;
  for (int32_t k = 0; k < 6; k++) {
    // Wraps at the end: with 7 games and start 5 the row takes 5, 6, 0, 1, 2 and 3.
    const AffinityPos *p = &kept[(start + k) % n];
    row.games[k] = p->position;
    row.affinity[k] = (uint8_t)(p->affinity > 255 ? 255 : p->affinity);
  }
  row.count = 6;
  rowPush(home, &row, 6);
}

struct TermTotal {
  int32_t list, term;
  int64_t total;
  int32_t played;
};

const char *termName(const CatalogHalf *half, int list, int32_t term) {
  const char *n = half->terms[list].items[term].name;
  return n ? n : "";
}

uint64_t dailyKey(int32_t id) {
  // Mixes the id's four bytes, lowest first, into a key. The games get an order that looks random
  // yet depends on the id alone, so it is the same on every run.
  uint64_t h = 0x14650fb0739d0383ull;
  uint32_t v = (uint32_t)id;
  for (int i = 0; i < 4; i++) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001b3ull;
  return (h ^ 0x5a17u) * 0x100000001b3ull;
}

struct KeyPos {
  uint64_t key;
  int32_t position;
};

int keyCompare(const void *a, const void *b) {
  const KeyPos *x = (const KeyPos *)a, *y = (const KeyPos *)b;
  // Equal keys are settled by position, so the order is complete.
  if (x->key != y->key) return x->key < y->key ? -1 : 1;
  return (x->position > y->position) - (x->position < y->position);
}

void discoveryDaily(HomeRows *home, const Discovery *d) {
  if (home->rowCount >= HOME_ROWS_MAX) return;
  const CatalogHalf *half = d->half;
  KeyPos *keys = (KeyPos *)malloc(sizeof(KeyPos) * (size_t)half->count);
  if (!keys) {
    KVT_LOG(LOG_WARN, kSource, "home: the discovery rows ran out of memory");
    return;
  }
  int32_t n = 0;
  // The shuffled order stays fixed and the day only moves the window of six over it. The row thus
  // changes daily and stays put within the day, as long as the candidates do.
  for (int32_t i = 0; i < half->count; i++)
    if (d->candidate[i]) keys[n++] = {dailyKey(half->records[i].id), i};
  if (n >= 6) {
    qsort(keys, (size_t)n, sizeof(KeyPos), keyCompare);
    int32_t start = rotationStart(d->day, n);
    HomeRow row;
    rowReset(&row, HOME_ROW_DAILY, -1, -1, 1);
    for (int32_t k = 0; k < 6; k++) row.games[k] = keys[(start + k) % n].position;
    row.count = 6;
    rowPush(home, &row, 6);
  }
  free(keys);
}

void discoveryFree(Discovery *d) {
  // Also used when only some allocations succeeded; free accepts null.
  free(d->seconds);
  free(d->starts);
  free(d->candidate);
  free(d->affinity);
  free(d->best);
  free(d->mark1);
  free(d->mark2);
  free(d->order);
}

// Discovery rows (7 to 10) and the daily row (11).
void discoveryRows(HomeRows *home, const Catalog *c, const HomeState *plays, int32_t day) {
  const CatalogHalf *half = &c->live;
  size_t n = (size_t)half->count;
  Discovery d = {};
  d.half = half;
  d.day = day;
  d.seconds = (int64_t *)calloc(n, sizeof(int64_t));
  d.starts = (int32_t *)calloc(n, sizeof(int32_t));
  d.candidate = (uint8_t *)calloc(n, 1);
  d.affinity = (uint8_t *)calloc(n, 1);
  d.best = (uint8_t *)calloc(n, 1);
  d.mark1 = (uint8_t *)calloc(n, 1);
  d.mark2 = (uint8_t *)calloc(n, 1);
  d.order = (int32_t *)calloc(n, sizeof(AffinityPos));
  const int lists[3] = {TERM_GENRES, TERM_THEMES, TERM_TAGS};
  int32_t termCount = 0;
  for (int l : lists) termCount += half->terms[l].count;
  // One more than needed: calloc of zero entries may return null, which the check below would take
  // for a lack of memory.
  TermTotal *totals = (TermTotal *)calloc((size_t)termCount + 1, sizeof(TermTotal));
  if (!d.seconds || !d.starts || !d.candidate || !d.affinity || !d.best || !d.mark1 || !d.mark2 || !d.order ||
      !totals) {
    KVT_LOG(LOG_WARN, kSource, "home: the discovery rows ran out of memory");
    discoveryFree(&d);
    free(totals);
    return;
  }
  for (int32_t i = 0; plays && i < plays->playCount && i < HISTORY_MAX; i++) {
    int32_t pos = positionOf(c, plays->plays[i].gameId);
    if (pos < 0) continue;
    // Several plays of one game add up; zero and negative values are ignored.
    if (plays->plays[i].seconds > 0) d.seconds[pos] += plays->plays[i].seconds;
    if (plays->plays[i].starts > 0) d.starts[pos] += plays->plays[i].starts;
  }
  for (size_t i = 0; i < n; i++) {
    const GameRecord *g = &half->records[i];
    // Suggestions are games never started, not marked adult and with a cover whose address does
    // not contain "default-boxart".
    d.candidate[i] = d.starts[i] == 0 && !g->adult && g->coverImage && g->coverImage[0] &&
                     !strstr(g->coverImage, "default-boxart");
  }
  // t runs on across the three lists, so totals is one flat array of genres, themes and tags; each
  // entry keeps its list and term to find the way back.
  int32_t t = 0;
  for (int l : lists) {
    for (int32_t k = 0; k < half->terms[l].count; k++, t++) {
      const CatalogTerm *term = &half->terms[l].items[k];
      totals[t] = {l, k, 0, 0};
      for (int32_t j = 0; j < term->count; j++) {
        int32_t g = term->games[j];
        if (g < 0 || g >= half->count) continue;
        // A game's whole play time goes to each of its terms, so the totals rank terms and do not
        // sum to the time played.
        totals[t].total += d.seconds[g];
        if (d.seconds[g] > 0) totals[t].played++;
      }
    }
  }
  // The ten most played terms raise the affinity of their games.
  TermTotal top[10];
  int32_t topCount = 0;
  for (int32_t i = 0; i < termCount; i++) {
    if (totals[i].total <= 0) continue;
    topInsert(top, &topCount, 10, totals[i], [&](const TermTotal &a, const TermTotal &b) {
      if (a.total != b.total) return a.total > b.total;
      return _stricmp(termName(half, a.list, a.term), termName(half, b.list, b.term)) < 0;
    });
  }
  for (int32_t i = 0; i < topCount; i++) {
    const CatalogTerm *term = &half->terms[top[i].list].items[top[i].term];
    for (int32_t j = 0; j < term->count; j++) {
      int32_t g = term->games[j];
      // The affinity becomes the number of top terms a game carries, from 0 to 10.
      if (g >= 0 && g < half->count && d.affinity[g] < 250) d.affinity[g]++;
    }
  }
  // Best genre and best theme.
  int32_t bestGenre = -1, bestTheme = -1;
  for (int32_t i = 0; i < termCount; i++) {
    const TermTotal *x = &totals[i];
    int isGenre = x->list == TERM_GENRES, isTheme = x->list == TERM_THEMES;
    // One long session should not define a taste: a term needs 600 seconds in all, spread over
    // three played games for a genre or two for a theme.
    if ((!isGenre && !isTheme) || x->total < 600 || x->played < (isGenre ? 3 : 2)) continue;
    int32_t *slot = isGenre ? &bestGenre : &bestTheme;
    const TermTotal *b = *slot >= 0 ? &totals[*slot] : nullptr;
    // More time wins, then more games played, then the name.
    if (!b || x->total > b->total || (x->total == b->total && x->played > b->played) ||
        (x->total == b->total && x->played == b->played &&
         _stricmp(termName(half, x->list, x->term), termName(half, b->list, b->term)) < 0))
      *slot = i;
  }
  if (bestGenre >= 0) {
    int32_t genre = totals[bestGenre].term;
    // Marked before the rows, because the third filter below leaves these games out. Without a
    // best genre none of the three rows is made.
    markTerm(half, TERM_GENRES, genre, d.best);
    DiscoveryFilter f = {HOME_ROW_MORE_GENRE, TERM_GENRES, genre, -1, -1, 0, 0};
    discoveryRow(home, &d, &f);
    if (bestTheme >= 0) {
      f = {HOME_ROW_GENRE_THEME, TERM_GENRES, genre, TERM_THEMES, totals[bestTheme].term, 0, 0};
      discoveryRow(home, &d, &f);
    }
    // Names no term: a game qualifies by carrying at least three of the top terms while being
    // outside the best genre.
    f = {HOME_ROW_THREE_HITS, -1, -1, -1, -1, 3, 1};
    discoveryRow(home, &d, &f);
  }
  // A rarely seen tag, rotated by the day.
  TermTotal rare[5];
  int32_t rareCount = 0;
  for (int32_t i = 0; i < termCount; i++) {
    const TermTotal *x = &totals[i];
    // Rare means a tag of at most 12 games on which some time was spent.
    if (x->list != TERM_TAGS || x->total <= 0 || half->terms[TERM_TAGS].items[x->term].count > 12) continue;
    topInsert(rare, &rareCount, 5, *x, [&](const TermTotal &a, const TermTotal &b) {
      if (a.total != b.total) return a.total > b.total;
      return _stricmp(termName(half, a.list, a.term), termName(half, b.list, b.term)) < 0;
    });
  }
  if (rareCount > 0) {
    // The day picks one of up to five tags: day 7 with five tags takes index 2.
    DiscoveryFilter f = {HOME_ROW_RARE_TAG, TERM_TAGS, rare[(day > 0 ? day : 0) % rareCount].term, -1, -1, 0, 0};
    discoveryRow(home, &d, &f);
  }
  discoveryDaily(home, &d);
  discoveryFree(&d);
  free(totals);
}

void searchRowReset(HomeRows *home) {
  rowReset(&home->searchRow, HOME_ROW_SEARCH, -1, -1, 0);
  home->hitCount = 0;
}

}  // namespace

static int upperRank(const char *upper, const char *pattern);

int homeTitleCompare(const GameRecord *a, const GameRecord *b) {
  int c = _stricmp(titleOf(a), titleOf(b));
  if (c) return c;
  // Compared rather than subtracted, which cannot overflow; equal titles get a fixed order by id.
  return (a->id > b->id) - (a->id < b->id);
}

int homeMatchRank(const char *title, const char *pattern) {
  // The way without the cache: one title is upper-cased for each call. The pattern must be
  // upper-cased already.
  char upper[CATALOG_TITLE_MAX];
  utf8Upper(title ? title : "", upper, (int)sizeof(upper));
  return upperRank(upper, pattern);
}

namespace {

// The upper-cased titles, made again when the catalogue was swapped or edited; 0 without memory.
int upperTitlesReady(HomeRows *home, const Catalog *catalog) {
  const CatalogHalf *half = &catalog->live;
  // The edit and details generations are kept as one sum, which moves when either counter goes up.
  if (home->upperTitles && home->upperCount == half->count && home->upperList == catalog->listGeneration &&
      home->upperEdit == catalog->editGeneration + catalog->detailsGeneration)
    return 1;
  // A failure is not fatal: homeSearch then upper-cases each title as it goes.
  if (!growArray(&home->upperTitles, &home->upperCapacity, (size_t)half->count, 256)) return 0;
  for (int32_t i = 0; i < half->count; i++) {
    const char *t = half->records[i].title;
    utf8Upper(t ? t : "", home->upperTitles[i], CATALOG_TITLE_MAX);
  }
  home->upperCount = half->count;
  home->upperList = catalog->listGeneration;
  home->upperEdit = catalog->editGeneration + catalog->detailsGeneration;
  return 1;
}

}  // namespace

static int upperRank(const char *upper, const char *pattern) {
  if (!pattern) return -1;
  size_t n = strlen(pattern);
  // Lower is better: 0 the whole title, 1 its start, 2 the start of a later word, 3 anywhere, 6
  // the letters in order with gaps. 4 and 5 are left free for term names, so a tag match ranks
  // above a scattered title match.
  if (strcmp(upper, pattern) == 0) return 0;
  if (strncmp(upper, pattern, n) == 0) return 1;
  for (size_t i = 1; upper[i]; i++) {
    unsigned char before = (unsigned char)upper[i - 1];
    // Only an ASCII character that is no letter or digit starts a new word, so the bytes inside a
    // UTF-8 character are not taken for a border.
    if (before < 0x80 && !isalnum(before) && strncmp(upper + i, pattern, n) == 0) return 2;
  }
  if (strstr(upper, pattern)) return 3;
  size_t k = 0;
  // For the title STONE BRIDGE the pattern BRI has already returned 2, while STB gets here, finds
  // S, T and B in order and returns 6.
  for (size_t i = 0; upper[i] && k < n; i++)
    if (upper[i] == pattern[k]) k++;
  return k == n ? 6 : -1;
}

void homeSearch(HomeRows *home, const Catalog *catalog) {
  searchRowReset(home);
  const CatalogHalf *half = &catalog->live;
  // The row was reset just before, so leaving here means no results. The ranks buffer is not grown
  // here; homeSync does that.
  if (!home->searchText[0] || half->count <= 0 || !home->ranks || home->rankCapacity < half->count) return;
  char pattern[96];
  utf8Upper(home->searchText, pattern, (int)sizeof(pattern));
  int32_t *ranks = home->ranks;
  int cached = upperTitlesReady(home, catalog);
  for (int32_t i = 0; i < half->count; i++) {
    int r = cached ? upperRank(home->upperTitles[i], pattern) : homeMatchRank(half->records[i].title, pattern);
    ranks[i] = r >= 0 ? r : -1;
  }
  const int lists[5] = {TERM_GENRES, TERM_THEMES, TERM_DEVELOPERS, TERM_TAGS, TERM_PUBLISHERS};
  for (int l : lists) {
    const CatalogTermListData *terms = &half->terms[l];
    for (int32_t t = 0; t < terms->count; t++) {
      int v = termRank(terms->items[t].name, pattern);
      if (v < 0) continue;
      const CatalogTerm *term = &terms->items[t];
      for (int32_t k = 0; k < term->count; k++) {
        int32_t g = term->games[k];
        // Compared as unsigned, -1 becomes the largest value, so one test covers both an unranked
        // game and a worse rank. A 6 falls to 4 by a tag, while a 3 from the title stays.
        if (g >= 0 && g < half->count && (uint32_t)ranks[g] > (uint32_t)v) ranks[g] = v;
      }
    }
  }
  for (int32_t i = 0; i < half->count; i++) {
    if (ranks[i] < 0) continue;
    topInsert(home->hits, &home->hitCount, HOME_HITS_MAX, HomeHit{i, ranks[i]}, [&](const HomeHit &a, const HomeHit &b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      const GameRecord *ga = &half->records[a.position], *gb = &half->records[b.position];
      size_t la = strlen(titleOf(ga)), lb = strlen(titleOf(gb));
      // Among equal ranks the shorter title comes first, as the pattern covers more of it.
      if (la != lb) return la < lb;
      return titleIdCompare(ga, gb) < 0;
    });
  }
  for (int32_t i = 0; i < home->hitCount; i++) home->searchRow.games[home->searchRow.count++] = home->hits[i].position;
}

int32_t homeDayNumber(const char *date) {
  int y = 0, m = 0, d = 0;
  // An unreadable date gives day 0, and the daily rotations then start from their first entry.
  if (!date || sscanf(date, "%4d-%2d-%2d", &y, &m, &d) != 3) return 0;
  if (m < 1 || m > 12 || d < 1 || y < 1970) return 0;
  return (int32_t)daysFromCivil(y, m, d);
}

void homeLocalDate(int64_t unixSeconds, char out[11]) {
  int64_t year;
  int month, day;
  // The first conversion only finds the UTC year, which the summer time limits are needed for; the
  // second one, with the shift applied, gives the date.
  civilFromDays(floorDiv(unixSeconds, 86400), &year, &month, &day);
  int summer = unixSeconds >= lastSundayOneUtc(year, 3) && unixSeconds < lastSundayOneUtc(year, 10);
  // Two hours ahead of UTC in winter and three in summer: 22:30 UTC in winter is already 00:30 of
  // the next day.
  civilFromDays(floorDiv(unixSeconds + (summer ? 3 : 2) * 3600, 86400), &year, &month, &day);
  // Four digits at most, so the text and its terminator fit the 11 bytes.
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  snprintf(out, 11, "%04d-%02d-%02d", (int)year, month, day);
}

int homeFeaturedBuild(HomeRows *home, const Catalog *catalog, int64_t nowUnix) {
  home->featuredCount = 0;
  home->pickPosition = -1;
  const FrontSlide *pick = pickSlide(catalog, nowUnix);
  home->featuredPickId = pickId(catalog, nowUnix);
  int32_t pos = positionOf(catalog, home->featuredPickId);
  if (pos >= 0) {
    // The pick always leads the list. The slide is kept as a pointer into the catalogue's front
    // page.
    home->featured[home->featuredCount++] = {pos, pick};
    home->pickPosition = pos;
  }
  const FrontPage *f = &catalog->front;
  for (int32_t s = 0; s < f->slideCount && s < CATALOG_SLIDES_MAX && home->featuredCount < HOME_FEATURED_MAX; s++) {
    int32_t p = positionOf(catalog, f->slides[s].gameId);
    if (p < 0) continue;
    int listed = 0;
    // A game is shown once, even when it is both the pick and a slide or stands in two slides.
    for (int32_t k = 0; k < home->featuredCount; k++) listed |= home->featured[k].position == p;
    if (!listed) home->featured[home->featuredCount++] = {p, &f->slides[s]};
  }
  if (home->featuredCount == 0) KVT_LOG(LOG_WARN, kSource, "home: the website sent no front page slide");
  // The new list may be shorter than the one the index was made for.
  if (home->slideIndex >= home->featuredCount) home->slideIndex = 0;
  return home->featuredCount;
}

int homeSync(HomeRows *home, const Catalog *catalog, const ForumBoard *board, const HomeState *plays,
             int64_t nowUnix) {
  if (catalog->loadState != CATALOG_LOADED) return 0;
  homeLocalDate(nowUnix, home->date);
  int32_t day = homeDayNumber(home->date);
  int32_t boardGeneration = board ? board->generation : 0;
  int32_t playGeneration = plays ? plays->generation : 0;
  const CatalogHalf *half = &catalog->live;
  if (home->built && home->catalogGeneration == catalog->listGeneration && home->boardGeneration == boardGeneration &&
      home->playGeneration == playGeneration && home->dayNumber == day) {
    // The pick can switch at its hour while every generation and the day stay the same. Then only
    // the featured list and the edited row, which depends on it, are made again, and the result is
    // still 0.
    if (pickId(catalog, nowUnix) != home->featuredPickId) {
      homeFeaturedBuild(home, catalog, nowUnix);
      for (int32_t r = 0; r < home->rowCount; r++)
        if (home->rows[r].kind == HOME_ROW_EDITED) editedFill(home, half, &home->rows[r]);
    }
    return 0;
  }
  // The keys are stored before the build, so one that runs out of memory is not repeated on each
  // call but waits for the next change.
  home->built = 1;
  home->catalogGeneration = catalog->listGeneration;
  home->boardGeneration = boardGeneration;
  home->playGeneration = playGeneration;
  home->dayNumber = day;
  home->rowCount = 0;
  home->featuredCount = 0;
  home->featuredPickId = 0;
  home->pickPosition = -1;
  searchRowReset(home);
  if (half->count <= 0) return 1;
  if (!growArray(&home->ranks, &home->rankCapacity, (size_t)half->count, 256)) {
    KVT_LOG(LOG_WARN, kSource, "home: the search index ran out of memory");
    return 1;
  }
  homeFeaturedBuild(home, catalog, nowUnix);
  // Rows are kept in the order they are pushed, so these calls set the order on the page; once the
  // array is full, later rows are dropped.
  discoveryRows(home, catalog, plays, day);
  if (board && board->state == 2 && board->count > 0 && home->rowCount < HOME_ROWS_MAX)
    popularRow(home, catalog, board);
  HomeRow row;
  editedFill(home, half, &row);
  rowPush(home, &row, 1);
  makerRow(home, catalog, plays);
  multiplayerRow(home, half);
  int32_t played;
  // makerRow has this developer already, so the developer rows leave it out.
  int32_t maker = makerTerm(catalog, plays, &played);
  tagRows(home, half, TERM_GENRES, HOME_ROW_GENRE, 12, -1);
  tagRows(home, half, TERM_THEMES, HOME_ROW_THEME, 8, -1);
  tagRows(home, half, TERM_DEVELOPERS, HOME_ROW_DEVELOPER, 5, maker);
  // Positions may have changed with the catalogue, so results for the text still in the box are
  // found again.
  homeSearch(home, catalog);
  return 1;
}

void homeRowsFree(HomeRows *home) {
  free(home->ranks);
  free(home->upperTitles);
  memset(home, 0, sizeof(*home));
  // Position 0 is a real game, so the cleared struct needs -1 to say "none".
  home->pickPosition = -1;
}

int homeRowTitleText(int kind) {
  // Indexed by the row kind, so the entries must keep the order of the kinds.
  static const UiTextId rows[13] = {
      UI_ROW_MOST_DISCUSSED, UI_ROW_EDITED,   UI_ROW_MORE_FROM,       UI_ROW_MULTIPLAYER,   UI_ROW_GENRES,
      UI_ROW_THEMES,         UI_ROW_DEVELOPER, UI_ROW_MORE_FROM_GENRE, UI_ROW_PAIR,         UI_ROW_THREE_MATCHES,
      UI_ROW_RARE_TAG,       UI_ROW_PICK_OF_DAY, UI_SEARCH_RESULTS};
  return kind >= 0 && kind <= 12 ? rows[kind] : -1;
}

float homeContentWidth(float bodyWidth) {
  // 64 units of margin on each side: a body of 1000 leaves 872.
  float w = bodyWidth - 128.0f;
  return w < 120.0f ? 120.0f : w > 1400.0f ? 1400.0f : w;
}

float homeContentLeft(float cursorX, float bodyWidth) { return cursorX + (bodyWidth - homeContentWidth(bodyWidth)) / 2.0f; }

float homeCardWidth(float contentWidth, int columns) {
  int c = columns > 0 ? columns : 1;
  // The 18 unit gaps lie between the cards only: 872 in six columns is (872 - 90) / 6, about 130.
  return (contentWidth - (float)(c - 1) * 18.0f) / (float)c;
}

int homeRowColumns(float contentWidth, int wide) {
  // Starts at the most columns and drops one until a card is at least 120 wide. At 872 a narrow
  // row goes from 8 columns (93) over 7 (109) to 6 (130).
  int c = wide ? 6 : 8;
  while (c > 1 && homeCardWidth(contentWidth, c) < 120.0f) c--;
  return c;
}

// A cover in the proportion 3 to 4 plus 142 units for the rest of the row: a card of 150 gives 200
// + 142 = 342.
float homeRowHeight(float cardWidth) { return cardWidth / 0.75f + 142.0f; }

int homeCarouselStep(int32_t *slideIndex, int32_t slideCount, int paused, uint64_t *nextNs, int32_t slideSeconds,
                     uint64_t nowNs) {
  int32_t seconds = slideSeconds < 2 ? 2 : slideSeconds > 60 ? 60 : slideSeconds;
  uint64_t interval = (uint64_t)seconds * 1000000000ull;
  // While paused, or with a single slide, the deadline keeps moving ahead, so a full interval
  // passes after the pause ends.
  if (slideCount < 2 || paused) {
    *nextNs = nowNs + interval;
    return 0;
  }
  // On the first call, or when the deadline was missed by more than a whole interval, the wait
  // starts over instead of jumping to the next slide at once.
  if (*nextNs == 0 || *nextNs + interval < nowNs) {
    *nextNs = nowNs + interval;
    return 0;
  }
  if (nowNs < *nextNs) return 0;
  *slideIndex = *slideIndex + 1 < slideCount && *slideIndex >= 0 ? *slideIndex + 1 : 0;
  *nextNs = nowNs + interval;
  return 1;
}
