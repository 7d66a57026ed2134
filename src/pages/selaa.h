// Pages: the browse page's data: term search, hidden terms, the sorted result list and paging.
// UI thread only.
#pragma once
#include <stdint.h>

#include "launcher/catalog.h"
#include "launcher/forum_data.h"
#include "launcher/results.h"

enum { SELAA_TERM_HITS = 8, SELAA_TOUCHED_MAX = 64 };
enum SelaaSort { SELAA_SORT_NAME = 0, SELAA_SORT_YEAR_OLD = 1, SELAA_SORT_YEAR_NEW = 2, SELAA_SORT_DISCUSSED = 3,
                 SELAA_SORT_CHANGED = 4 };
enum SelaaPlayers { SELAA_PLAYERS_ALL = 0, SELAA_PLAYERS_SINGLE = 1, SELAA_PLAYERS_MULTI = 2 };

struct TermHit {
  int32_t list, term;
  int32_t rank;  // 4 equal or prefix, 5 contains
};

struct HiddenTerm {
  int32_t list, termId;
  char name[160];
};

struct SelaaState {
  // The view snapshot: the navigation history copies these eight words as one block.
  int32_t mode;  // 0 overview, 1 a term's game list
  int32_t termList, termIndex;
  int32_t players;  // SelaaPlayers
  int32_t sort;     // SelaaSort
  int32_t page;
  int32_t columns;
  int32_t catalogStamp;
  int32_t boardStamp;
  int32_t dirty;
  int32_t synced;  // the stamps are valid
  int32_t *result;
  int32_t resultCount, resultCapacity;
  int32_t *scores;
  int32_t scoreCapacity;
  int32_t memberList;
  char termName[160];
  HiddenTerm *hidden;
  int32_t hiddenCount, hiddenCapacity;
  uint8_t *hideMap;
  int32_t hideCapacity;
  int32_t hiddenGames;  // games left out of the last result by hidden terms
  // The administrator's member list: every catalogue game with its membership of the term.
  int32_t memberFilter;  // 0 all, 1 members only, 2 non-members only
  int32_t touched[SELAA_TOUCHED_MAX];  // games changed since the member list or its filters were reset
  int32_t touchedCount;
  char memberSearch[96];
  uint8_t *memberMap;
  int32_t memberCapacity;
};
static_assert(offsetof(SelaaState, catalogStamp) == 7 * sizeof(int32_t), "view snapshot is eight words");

// Terms of genres, themes, tags and languages (in that order) whose upper-cased name equals or
// begins with (rank 4) or contains (5) the upper-cased text; terms without a hub id are skipped.
// At most 8, better ranks first, equal ranks in visiting order. 0 for an empty text or a
// catalogue not loaded.
int selaaTermSearch(const Catalog *catalog, const char *text, TermHit out[SELAA_TERM_HITS]);
// Appends a hidden term (list, hub id, name); 0 when it has no hub id, is already hidden or
// the list cannot grow (logged). A change goes to page 0 and marks the state dirty.
int selaaHideAdd(SelaaState *s, int32_t list, int32_t termId, const char *name);
// Removes hidden term `index` (or all when -1); page 0 and dirty.
void selaaHideRemove(SelaaState *s, int32_t index);
// Fills scores (count entries) with the discussion score: the sum of (messages - 1) of the
// board's threads with more than one message; all 0 unless the board is loaded.
void selaaScoreAdd(int32_t *scores, const Catalog *catalog, const ForumBoard *board);
// Stable sort of catalogue positions by `sort`; ties and sort 0 by title (case-insensitive),
// then the smaller id. Years below 1 sort last in both year orders. `scores` serves sort 3.
void selaaSortResult(int32_t *positions, int32_t count, const CatalogHalf *half, int sort, const int32_t *scores);
// Games per page: 400 for the member list, else pageSize when paging is on, else count; at
// least 1 and rounded up to whole rows of `columns`.
int32_t selaaPerPage(int32_t count, int32_t columns, int memberList, int paging, int32_t pageSize);
// Pages of `count` games, at least 1.
int32_t selaaPageCount(int32_t count, int32_t columns, int memberList, int paging, int32_t pageSize);
// Opens a term's game list: mode 1, filters, sort and page 0, member list off, dirty.
void selaaOpenTerm(SelaaState *s, int32_t list, int32_t index);
// Rebuilds the result of a term's list when dirty or when the catalogue or board changed: finds
// the term again by name after a catalogue swap (back to the overview when gone), refreshes
// the hidden terms, leaves out hidden and filtered games and sorts. With the member list on the
// result is every catalogue game passing the players filter, the member search (title rank) and
// the member filter (touched games always pass). 1 when it rebuilt.
int selaaSync(SelaaState *s, const Catalog *catalog, const ForumBoard *board, int paging, int32_t pageSize);
// Grid columns of the game list: trunc((w + 18) / 154), 2 when below 3, at most 10.
int selaaGridColumns(float contentWidth);
// Tile columns of the overview: trunc((w + 18) / 248) within 1..6.
int selaaTileColumns(float contentWidth);
// The two colours of a tile's band from its name (FNV-1a 32 hue): top A and bottom B, RGBA.
void selaaTileColors(const char *name, float top[4], float bottom[4]);

// The term change of a game, list and term that waits in the queue (newest) or is in flight; null.
const CategoryChange *selaaEditFind(const PageRequests *r, int32_t gameId, int32_t list, int32_t termId);
// 1 when the game counts as a member of the term: by its waiting or in-flight change, else by
// the term's own game list.
int selaaIsMember(const PageRequests *r, const Catalog *catalog, int32_t position, int32_t list, int32_t term);
// The member list's button: the waiting change of the game and term is set to remove a member
// or add a non-member, or a new one is queued (not beyond 256); the game id joins the touched
// games (at most 64). 1 when a change waits afterwards.
int selaaMemberToggle(PageRequests *r, const Catalog *catalog, int32_t position, int32_t list, int32_t term,
                      int32_t *touched, int32_t *touchedCount);
// The categories panel's choice: adds a term to a game unless an add waits or runs or the game
// has it; a waiting removal turns into an add. Only for a signed-in administrator and a term
// with a hub id. 1 when an add waits afterwards.
int selaaTermAddToGame(PageRequests *r, const Catalog *catalog, int admin, int32_t position, int32_t list, int32_t term);
// Frees the lists and empties the state.
void selaaFree(SelaaState *s);
