// Pages: browse page data (term search, hidden terms, result list, paging).
#include "pages/selaa.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "pages/home.h"

namespace {

// Turns the term picked on the browse page into a sorted list of catalogue positions, and queues
// term changes for games. selaaSync is the centre: when state is dirty or a stamp has moved, it
// finds the term, refreshes hidden terms, filters games into result, scores and sorts them, then
// clamps the page. Functions that change what is listed set dirty and leave the rebuilding to that
// call. Term edits live in PageRequests instead; membership questions ask that queue first and the
// catalogue second. Positions index the live catalogue half, so they lose their meaning once it is
// swapped.
const char *kSource = "src/selaa";

int sortCompare(const GameRecord *a, const GameRecord *b, int sort, int32_t sa, int32_t sb) {
  switch (sort) {
    case SELAA_SORT_YEAR_OLD: {
      // A missing year becomes 9999 so that it lands after real years: 0, 2001, 1994 sorts to
      // 1994, 2001, 0.
      int32_t ya = a->year < 1 ? 9999 : a->year, yb = b->year < 1 ? 9999 : b->year;
      if (ya != yb) return ya < yb ? -1 : 1;
      break;
    }
    case SELAA_SORT_YEAR_NEW: {
      // Here the order is descending, so a missing year becomes -1 to end up last again: 2001,
      // 1994, 0.
      int32_t ya = a->year < 1 ? -1 : a->year, yb = b->year < 1 ? -1 : b->year;
      if (ya != yb) return ya > yb ? -1 : 1;
      break;
    }
    case SELAA_SORT_DISCUSSED:
      if (sa != sb) return sa > sb ? -1 : 1;
      break;
    case SELAA_SORT_CHANGED:
      if (a->changed != b->changed) return a->changed > b->changed ? -1 : 1;
      break;
    default:
      break;
  }
  // Equal keys fall through to the title order, as does any sort value without a case of its own.
  return homeTitleCompare(a, b);
}

int playersPass(const GameRecord *g, int players) {
  if (players == SELAA_PLAYERS_SINGLE) return g->singlePlayer != 0;
  if (players == SELAA_PLAYERS_MULTI) return g->multiplayer != 0;
  return 1;
}

// Marks the games of every hidden term; 0 (logged, nothing hidden) when the map cannot grow.
int hiddenBuild(SelaaState *s, const CatalogHalf *half) {
  if (s->hiddenCount <= 0 || half->count <= 0) return 1;
  if (!growArray(&s->hideMap, &s->hideCapacity, (size_t)half->count, 256)) {
    KVT_LOG(LOG_WARN, kSource, "selaa: the hide map ran out of memory");
    return 0;
  }
  // The map is kept between rebuilds, so marks from the previous set of hidden terms must be wiped
  // before new ones are set.
  memset(s->hideMap, 0, (size_t)half->count);
  for (int32_t h = 0; h < s->hiddenCount; h++) {
    // The list number indexes the array unchecked here; hiddenRefresh has to run first, because it
    // drops entries whose list is out of range.
    const CatalogTermListData *list = &half->terms[s->hidden[h].list];
    for (int32_t t = 0; t < list->count; t++) {
      if (list->items[t].termId != s->hidden[h].termId) continue;
      for (int32_t k = 0; k < list->items[t].count; k++) {
        int32_t g = list->items[t].games[k];
        if (g >= 0 && g < half->count) s->hideMap[g] = 1;
      }
    }
  }
  return 1;
}

// Looks each hidden term up again by id, takes its new name and drops the ones that are gone.
void hiddenRefresh(SelaaState *s, const CatalogHalf *half) {
  int32_t kept = 0;
  for (int32_t h = 0; h < s->hiddenCount; h++) {
    HiddenTerm *x = &s->hidden[h];
    if (x->list < 0 || x->list >= TERM_LIST_COUNT) continue;
    const CatalogTermListData *list = &half->terms[x->list];
    int32_t found = -1;
    for (int32_t t = 0; t < list->count && found < 0; t++)
      if (list->items[t].termId == x->termId) found = t;
    if (found < 0) continue;
    strCopy(x->name, list->items[found].name ? list->items[found].name : "", sizeof(x->name));
    // Compacts in place: kept is at most h, so an entry still to be visited is not overwritten.
    // With three terms and the second gone, the third moves to slot 1 and the count becomes 2.
    s->hidden[kept++] = *x;
  }
  s->hiddenCount = kept;
}

}  // namespace

// The member list's result: every catalogue game passing the players filter, the hide map, the
// member search and the member filter; 0 when the member map cannot grow (logged).
int memberFill(SelaaState *s, const CatalogHalf *half, const CatalogTerm *term, int hide) {
  if (!growArray(&s->memberMap, &s->memberCapacity, (size_t)(half->count > 0 ? half->count : 1), 256)) {
    KVT_LOG(LOG_WARN, kSource, "selaa: the member list ran out of memory");
    return 0;
  }
  memset(s->memberMap, 0, (size_t)half->count);
  // The map holds membership as the catalogue knows it. Changes still waiting in the request queue
  // are not in it, which is why touched games get separate treatment below.
  for (int32_t k = 0; k < term->count; k++)
    if (term->games[k] >= 0 && term->games[k] < half->count) s->memberMap[term->games[k]] = 1;
  char pattern[256];
  utf8Upper(s->memberSearch, pattern, sizeof pattern);
  for (int32_t g = 0; g < half->count; g++) {
    const GameRecord *r = &half->records[g];
    if (!playersPass(r, s->players)) continue;
    // Counted before the search and member filter are applied, so hiddenGames can include games
    // those two would have left out anyway.
    if (hide && s->hideMap[g]) {
      s->hiddenGames++;
      continue;
    }
    if (pattern[0] && homeMatchRank(r->title ? r->title : "", pattern) < 0) continue;
    int touched = 0;
    // A game just added or removed keeps its place under the member filter, so its card does not
    // vanish beneath the pointer. Ids are compared because they outlive a catalogue swap, while
    // positions do not. The players filter, hidden terms and search still apply to it.
    for (int32_t i = 0; i < s->touchedCount; i++) touched |= s->touched[i] == r->id;
    if (!touched && s->memberFilter == 1 && !s->memberMap[g]) continue;
    if (!touched && s->memberFilter == 2 && s->memberMap[g]) continue;
    // Written without a bounds check: the caller has grown result to the full catalogue count, and
    // each position is added at most once.
    s->result[s->resultCount++] = g;
  }
  return 1;
}

int selaaTermSearch(const Catalog *catalog, const char *text, TermHit out[SELAA_TERM_HITS]) {
  if (!text || !text[0] || catalog->loadState != CATALOG_LOADED) return 0;
  char pattern[96];
  utf8Upper(text, pattern, (int)sizeof(pattern));
  size_t n = strlen(pattern);
  int32_t count = 0;
  const int lists[4] = {TERM_GENRES, TERM_THEMES, TERM_TAGS, TERM_LANGUAGES};
  for (int l : lists) {
    const CatalogTermListData *terms = &catalog->live.terms[l];
    for (int32_t t = 0; t < terms->count; t++) {
      if (terms->items[t].termId < 1) continue;
      char upper[160];
      utf8Upper(terms->items[t].name ? terms->items[t].name : "", upper, (int)sizeof(upper));
      // A prefix match also covers equality, since just the first n bytes are compared. With the
      // text "RO", "ROGUE" ranks 4 and "EUROPE" ranks 5.
      int rank = strncmp(upper, pattern, n) == 0 ? 4 : strstr(upper, pattern) ? 5 : -1;
      if (rank < 0) continue;
      // Insertion sort into the fixed array. The strict comparison stops behind equal ranks, which
      // keeps visiting order: with ranks 4, 5 stored, a new 4 goes to slot 1 and the 5 moves to
      // slot 2.
      int32_t at = count;
      while (at > 0 && out[at - 1].rank > rank) at--;
      if (at >= SELAA_TERM_HITS) continue;
      // When the array is full, the shift starts at its last slot, so the worst hit falls off the
      // end and nothing is written past it.
      int32_t last = count < SELAA_TERM_HITS ? count : SELAA_TERM_HITS - 1;
      for (int32_t i = last; i > at; i--) out[i] = out[i - 1];
      out[at] = {l, t, rank};
      if (count < SELAA_TERM_HITS) count++;
    }
  }
  return count;
}

int selaaHideAdd(SelaaState *s, int32_t list, int32_t termId, const char *name) {
  if (termId < 1 || list < 0 || list >= TERM_LIST_COUNT) return 0;
  // A term is identified by list and id together, so equal ids in two lists count as different
  // terms.
  for (int32_t h = 0; h < s->hiddenCount; h++)
    if (s->hidden[h].list == list && s->hidden[h].termId == termId) return 0;
  if (!growArray(&s->hidden, &s->hiddenCapacity, (size_t)s->hiddenCount + 1, 8)) {
    KVT_LOG(LOG_WARN, kSource, "selaa: the hide list ran out of memory");
    return 0;
  }
  HiddenTerm *x = &s->hidden[s->hiddenCount++];
  x->list = list;
  x->termId = termId;
  strCopy(x->name, name ? name : "", sizeof(x->name));
  s->page = 0;
  s->dirty = 1;
  return 1;
}

void selaaHideRemove(SelaaState *s, int32_t index) {
  // Any negative index clears the whole list. The array stays allocated for later additions.
  if (index < 0) {
    s->hiddenCount = 0;
  } else if (index < s->hiddenCount) {
    // Closes the gap by moving the tail down: removing index 1 of 5 moves three entries, and
    // removing the last one moves none.
    memmove(&s->hidden[index], &s->hidden[index + 1], sizeof(HiddenTerm) * (size_t)(s->hiddenCount - index - 1));
    s->hiddenCount--;
  } else {
    return;
  }
  s->page = 0;
  s->dirty = 1;
}

void selaaScoreAdd(int32_t *scores, const Catalog *catalog, const ForumBoard *board) {
  const CatalogHalf *half = &catalog->live;
  memset(scores, 0, sizeof(int32_t) * (size_t)(half->count > 0 ? half->count : 0));
  if (!board || board->state != 2) return;
  for (int32_t i = 0; i < board->count && i < FORUM_BOARD_THREADS_MAX; i++) {
    const ForumThread *t = &board->threads[i];
    // A thread adds its message count less one, so a single message would add nothing and a count
    // of 0 would lower the score. Threads of 5 and 3 messages give a game 4 + 2 = 6.
    if (t->messages <= 1) continue;
    const GameRecord *g = catalogFind(catalog, t->gameId);
    if (!g) continue;
    // Scores are indexed by catalogue position, which the pointer difference gives; the array must
    // therefore hold half->count entries.
    int32_t *score = &scores[g - half->records];
    // A thread that would bring the sum to the int32 limit is left out rather than allowed to
    // overflow.
    if (*score < INT32_MAX - t->messages) *score += t->messages - 1;
  }
}

void selaaSortResult(int32_t *positions, int32_t count, const CatalogHalf *half, int sort, const int32_t *scores) {
  // Without scores the positions keep the order they came in, so a failed score allocation still
  // leaves a usable list.
  if (sort == SELAA_SORT_DISCUSSED && !scores) return;
  std::stable_sort(positions, positions + count, [&](int32_t a, int32_t b) {
    int32_t sa = sort == SELAA_SORT_DISCUSSED ? scores[a] : 0, sb = sort == SELAA_SORT_DISCUSSED ? scores[b] : 0;
    return sortCompare(&half->records[a], &half->records[b], sort, sa, sb) < 0;
  });
}

int32_t selaaPerPage(int32_t count, int32_t columns, int memberList, int paging, int32_t pageSize) {
  int32_t c = columns > 1 ? columns : 1;
  int32_t p = memberList ? 400 : paging ? pageSize : count;
  if (p < 1) p = 1;
  // Rounds up to full rows so that a page does not end in a ragged one: 50 games in 6 columns
  // become 55 / 6 * 6 = 54. The sum is done in 64 bits because p may be close to INT32_MAX.
  int64_t rounded = ((int64_t)p + c - 1) / c * c;
  return rounded > INT32_MAX ? INT32_MAX : (int32_t)rounded;
}

int32_t selaaPageCount(int32_t count, int32_t columns, int memberList, int paging, int32_t pageSize) {
  int32_t p = selaaPerPage(count, columns, memberList, paging, pageSize);
  // Divides rounding up, using the row-rounded page size: 100 games at 54 a page give 153 / 54 = 2
  // pages. An empty list still has one page, so page 0 stays valid.
  int32_t pages = count > 0 ? (int32_t)(((int64_t)count + p - 1) / p) : 1;
  return pages > 0 ? pages : 1;
}

void selaaOpenTerm(SelaaState *s, int32_t list, int32_t index) {
  s->mode = 1;
  s->termList = list;
  s->termIndex = index;
  // An empty name makes selaaSync use termIndex as given. The old name would send it back to the
  // previous term if the catalogue had changed meanwhile. Hidden terms and the member search text
  // are kept.
  s->termName[0] = 0;
  s->players = 0;
  s->sort = 0;
  s->page = 0;
  s->memberList = 0;
  s->memberFilter = 0;
  s->touchedCount = 0;
  s->dirty = 1;
}

int selaaSync(SelaaState *s, const Catalog *catalog, const ForumBoard *board, int paging, int32_t pageSize) {
  int32_t boardGeneration = board ? board->generation : 0;
  if (s->synced && !s->dirty && s->catalogStamp == catalog->listGeneration && s->boardStamp == boardGeneration)
    return 0;
  // Must be worked out before the stamps are overwritten just below.
  int catalogChanged = !s->synced || s->catalogStamp != catalog->listGeneration;
  s->synced = 1;
  s->catalogStamp = catalog->listGeneration;
  s->boardStamp = boardGeneration;
  s->dirty = 0;
  // Emptied ahead of the early returns, so that positions from an older catalogue are not left
  // behind for drawing.
  s->resultCount = 0;
  s->hiddenGames = 0;
  const CatalogHalf *half = &catalog->live;
  if (catalog->loadState != CATALOG_LOADED || s->termList < 0 || s->termList >= TERM_LIST_COUNT) return 1;
  const CatalogTermListData *list = &half->terms[s->termList];
  // A swap can move terms to other indexes, so the remembered name decides. Right after opening a
  // term the name is empty and the index is taken as it is.
  if (catalogChanged && s->termName[0]) {
    int32_t found = -1;
    for (int32_t t = 0; t < list->count; t++)
      if (list->items[t].name && _stricmp(list->items[t].name, s->termName) == 0) found = t;
    if (found < 0) {
      s->mode = 0;
      s->page = 0;
      s->memberList = 0;
      s->dirty = 1;
      return 1;
    }
    s->termIndex = found;
  }
  if (s->termIndex < 0 || s->termIndex >= list->count) return 1;
  const CatalogTerm *term = &list->items[s->termIndex];
  strCopy(s->termName, term->name ? term->name : "", sizeof(s->termName));
  // An upper bound on what can be appended below, which lets both filling paths write without
  // further growth checks.
  size_t need = (size_t)(s->memberList ? half->count : term->count);
  if (!growArray(&s->result, &s->resultCapacity, need > 0 ? need : 1, 64)) {
    KVT_LOG(LOG_WARN, kSource, "selaa: the result list ran out of memory");
    return 1;
  }
  hiddenRefresh(s, half);
  // If the map could not be built, hide is 0 and the games are listed unfiltered instead of being
  // tested against stale marks.
  int hide = s->hiddenCount > 0 && hiddenBuild(s, half);
  if (s->memberList) {
    if (!memberFill(s, half, term, hide)) return 1;
  } else {
    for (int32_t k = 0; k < term->count; k++) {
      int32_t g = term->games[k];
      if (g < 0 || g >= half->count || !playersPass(&half->records[g], s->players)) continue;
      if (hide && s->hideMap[g]) {
        s->hiddenGames++;
        continue;
      }
      s->result[s->resultCount++] = g;
    }
  }
  const int32_t *scores = nullptr;
  if (s->sort == SELAA_SORT_DISCUSSED) {
    if (growArray(&s->scores, &s->scoreCapacity, (size_t)(half->count > 0 ? half->count : 1), 256)) {
      selaaScoreAdd(s->scores, catalog, board);
      scores = s->scores;
    } else {
      KVT_LOG(LOG_WARN, kSource, "selaa: the discussion index ran out of memory");
    }
  }
  selaaSortResult(s->result, s->resultCount, half, s->sort, scores);
  int32_t pages = selaaPageCount(s->resultCount, s->columns, s->memberList, paging, pageSize);
  // Filtering may have shortened the list below the current page. The columns used here are those
  // of the last drawn grid; selaaGrid clamps again with its own.
  if (s->page >= pages) s->page = pages - 1;
  if (s->page < 0) s->page = 0;
  return 1;
}

void selaaFree(SelaaState *s) {
  free(s->result);
  free(s->scores);
  free(s->hidden);
  free(s->hideMap);
  free(s->memberMap);
  // Zeroing also nulls the pointers and capacities, so the state can be used or freed again.
  memset(s, 0, sizeof(*s));
}

int selaaGridColumns(float contentWidth) {
  // A row of n cards has n - 1 gaps of 18, so one gap is added to the width before dividing by
  // card plus gap: 1000 gives 1018 / 154 = 6 columns.
  int n = (int)((contentWidth + 18.0f) / 154.0f);
  if (n < 3) n = 2;
  return n > 10 ? 10 : n;
}

int selaaTileColumns(float contentWidth) {
  int c = (int)((contentWidth + 18.0f) / 248.0f);
  return c < 1 ? 1 : c > 6 ? 6 : c;
}

namespace {

void hsv(float h, float s, float v, float out[4]) {
  // Hue is measured in sixths of the colour circle, not degrees: the whole part picks a row of the
  // table and the fraction blends within it. With h 1.5 and s and v 1, row 1 gives 0.5, 1, 0.
  int sector = (int)h % 6;
  float f = h - (float)(int)h, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  float rgb[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
  out[0] = rgb[sector][0];
  out[1] = rgb[sector][1];
  out[2] = rgb[sector][2];
  out[3] = 1.0f;
}

int termHasGame(const CatalogTerm *t, int32_t position) {
  for (int32_t k = 0; k < t->count; k++)
    if (t->games[k] == position) return 1;
  return 0;
}

const CatalogTerm *termAt(const Catalog *c, int32_t list, int32_t term) {
  if (list < 0 || list >= TERM_LIST_COUNT || term < 0 || term >= c->live.terms[list].count) return nullptr;
  return &c->live.terms[list].items[term];
}

CategoryChange *waiting(PageRequests *r, int32_t gameId, int32_t list, int32_t termId) {
  // Searched from the back so that the latest decision wins if several entries match.
  for (int32_t i = r->queueCount - 1; i >= 0; i--) {
    CategoryChange *c = &r->queue[i];
    if (c->gameId == gameId && c->list == list && c->termId == termId) return c;
  }
  return nullptr;
}

}  // namespace

void selaaTileColors(const char *name, float top[4], float bottom[4]) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = (const unsigned char *)(name ? name : ""); *p; p++) h = (h ^ *p) * 16777619u;
  // Maps the hash to a hue from 0 up to 5.994, inside the six sectors hsv expects; a remainder of
  // 250 gives 1.5. Both colours share the hue and differ in saturation and brightness.
  float hue = (float)(h % 1000) / 1000.0f * 6.0f;
  hsv(hue, 0.55f, 0.55f, top);
  hsv(hue, 0.65f, 0.18f, bottom);
}

const CategoryChange *selaaEditFind(const PageRequests *r, int32_t gameId, int32_t list, int32_t termId) {
  // A waiting change is looked at before the running one because it is the newer decision. The
  // cast lets the const lookup share waiting with the callers that modify the entry.
  const CategoryChange *w = waiting((PageRequests *)r, gameId, list, termId);
  if (w) return w;
  const CategoryChange *c = &r->current;
  if (r->termsRequest && c->gameId == gameId && c->list == list && c->termId == termId) return c;
  return nullptr;
}

int selaaIsMember(const PageRequests *r, const Catalog *catalog, int32_t position, int32_t list, int32_t term) {
  const CatalogTerm *t = termAt(catalog, list, term);
  if (!t || position < 0 || position >= catalog->live.count) return 0;
  const CategoryChange *e = selaaEditFind(r, catalog->live.records[position].id, list, t->termId);
  return e ? e->add != 0 : termHasGame(t, position);
}

int selaaMemberToggle(PageRequests *r, const Catalog *catalog, int32_t position, int32_t list, int32_t term,
                      int32_t *touched, int32_t *touchedCount) {
  const CatalogTerm *t = termAt(catalog, list, term);
  if (!t || t->termId < 1 || position < 0 || position >= catalog->live.count) return 0;
  int32_t gameId = catalog->live.records[position].id;
  int add = !selaaIsMember(r, catalog, position, list, term);
  CategoryChange *w = waiting(r, gameId, list, t->termId);
  int queued = 1;
  // A waiting change is rewritten in place, so repeated clicks do not lengthen the queue. A change
  // already in flight is left alone and the opposite one is queued behind it.
  if (w) w->add = add;
  else queued = resultsCategoryQueue(r, gameId, list, t->termId, add);
  if (queued && *touchedCount < SELAA_TOUCHED_MAX) {
    int known = 0;
    for (int32_t i = 0; i < *touchedCount; i++) known |= touched[i] == gameId;
    if (!known) touched[(*touchedCount)++] = gameId;
  }
  return queued;
}

int selaaTermAddToGame(PageRequests *r, const Catalog *catalog, int admin, int32_t position, int32_t list, int32_t term) {
  const CatalogTerm *t = termAt(catalog, list, term);
  if (!t || position < 0 || position >= catalog->live.count) return 0;
  int32_t gameId = catalog->live.records[position].id;
  const CategoryChange *e = selaaEditFind(r, gameId, list, t->termId);
  if (e && e->add) return 1;
  CategoryChange *w = waiting(r, gameId, list, t->termId);
  // The catalogue's own list counts just when no change is known. If a removal waits or runs, the
  // game may still be listed here, yet the add has to go ahead.
  if (!e && termHasGame(t, position)) return 0;
  if (!admin || t->termId < 1) return 0;
  if (w) {
    w->add = 1;
    return 1;
  }
  return resultsCategoryQueue(r, gameId, list, t->termId, 1);
}
