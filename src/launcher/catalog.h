// The hub's catalogue: game records, term lists, term descriptions and the front page, parsed
// from the catalogue document into a parse half and swapped live. Pointers into the live half
// (records, texts, term lists) die at the next catalogSwap and record indexes may change with
// it: pages that keep a game across frames look it up again by id when `listGeneration` changes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"
#include "launcher/json.h"

enum GamePlatform { PLATFORM_DOS = 0, PLATFORM_WINDOWS = 1 };
enum CatalogTermList {
  TERM_GENRES = 0,
  TERM_THEMES = 1,
  TERM_DEVELOPERS = 2,
  TERM_TAGS = 3,
  TERM_LANGUAGES = 4,
  TERM_PUBLISHERS = 5,
  TERM_LIST_COUNT = 6,
};
enum CatalogLoadState { CATALOG_UNLOADED = 0, CATALOG_NONE = 1, CATALOG_LOADED = 2, CATALOG_CHECK_FAILED = 3 };
enum {
  CATALOG_MAX_GAMES = 4096,
  CATALOG_MAX_TERM_INFOS = 2048,
  CATALOG_REQUIRED_MAX = 8,
  CATALOG_SLIDES_MAX = 8,
  CATALOG_SHOTS_MAX = 4,
  CATALOG_URL_MAX = 1024,
  CATALOG_TITLE_MAX = 256,
  CATALOG_REQUIRED_NAME_MAX = 200,
};

struct GameRecord {
  int32_t id;
  int32_t platform;
  int32_t year;
  int32_t multiplayer;
  int32_t singlePlayer;
  int32_t singleOnly;
  int32_t adult;
  int32_t minPlayers;
  int32_t minValid;
  int32_t maxPlayers;
  int32_t maxValid;
  int32_t changed;
  char videoId[12];
  float shuffle;
  const char *title;
  const char *description;
  const char *developers;
  const char *platforms;
  const char *multiplayerModes;
  const char *status;
  const char *publishers, *genres, *themes, *tags, *languages, *licenses, *locations;
  const char *coverImage;
  const char *downloadUrl;
  int32_t requiredCount;
  const char *requiredFiles[CATALOG_REQUIRED_MAX];
};

struct CatalogTerm {
  const char *name;
  const char *image;
  int32_t termId;
  int32_t *games;
  int32_t count;
  int32_t capacity;
};

struct CatalogTermListData {
  CatalogTerm *items;
  int32_t count;
  int32_t capacity;
  // Open-addressed index of items by case-folded name: item index + 1, 0 = empty slot.
  int32_t *index;
  int32_t indexSize;  // a power of two, at least twice the count
};

struct CatalogTermInfo {
  int32_t type;
  int32_t termId;
  const char *name;
  const char *image;
};

struct FrontSlide {
  int32_t gameId;
  int32_t shotCount;
  const char *shots[CATALOG_SHOTS_MAX];
  const char *thumbs[CATALOG_SHOTS_MAX];
};

struct FrontPage {
  FrontSlide today;
  FrontSlide tomorrow;
  FrontSlide slides[CATALOG_SLIDES_MAX];
  int32_t slideCount;
  int64_t switchTime;
};

struct CatalogHeader {
  int64_t now;
  int64_t clockOffset;
  int32_t listVersion;
  char termsHash[40];
  char idsHash[40];
  char frontHash[40];
};

struct CatalogHalf {
  Arena *arena;
  GameRecord *records;
  int32_t count;
  int32_t capacity;
  CatalogTermListData terms[TERM_LIST_COUNT];
  CatalogTermInfo *termInfos;
  int32_t termInfoCount;
};

struct Catalog {
  CatalogHalf live;
  CatalogHalf parse;
  FrontPage front;
  FrontPage parsedFront;
  CatalogHeader header;
  CatalogHeader parsedHeader;
  int64_t syncSince;
  int32_t syncEditGeneration;
  int32_t syncDue;
  int32_t editGeneration;
  int32_t listGeneration;
  int32_t detailsGeneration;
  int32_t loadState;
  char cacheFolder[1100];
  char lastError[160];
};

// ---- The document and its two halves
// Parses a catalogue document into the parse half: 1 when accepted; 0 with the reason in lastError
// ("JSON: ...", the root's "error", "unexpected answer" for a missing success, data, now above 0
// within int64, or list version; "out of memory") and the parse half empty again.
int catalogParseDocument(Catalog *catalog, const char *text, size_t length);
// Frees the live half and makes the parse half live with its front page, header and term
// descriptions (after a successful parse only); the parse half is then empty.
void catalogSwap(Catalog *catalog);
// Frees the parse half, gives it a new arena and clears the parsed header and front page.
void catalogParseReset(Catalog *catalog);
// Start-up load: zeroes the record, makes the cache folder and takes its "games.json" when it parses
// and keeps at least one game on the set file server (else the whole list is fetched).
void catalogCacheLoad(Catalog *catalog);
// Frees both halves.
void catalogFree(Catalog *catalog);
// The live record of a hub id; null when there is none.
const GameRecord *catalogFind(const Catalog *catalog, int32_t id);

// ---- Small operations
// The download prefix of a platform: the game-file server's base followed by "DOS/" or "Windows/".
void catalogDownloadPrefix(int platform, char *out, size_t size);
// "Windows" for PLATFORM_WINDOWS, else "DOS".
const char *catalogPlatformName(int platform);
// A slide object's game id and shots (thumbnails default to the shot); game id 0 without a valid id
// or a usable shot. The arena is not used.
void catalogSlideShots(Arena *arena, const JsonValue *object, FrontSlide *slide);
// HTML as plain text in the arena: tags and CRs dropped, at most two line feeds in a row, no
// leading line feed and no trailing blanks; "" for null or when the arena refuses.
const char *catalogHtmlToText(Arena *arena, const char *html);
// The array's string elements joined with ", " in the arena; "" when not an array or the arena refuses.
const char *catalogJoinStrings(Arena *arena, const JsonValue *array);
// 1 for an 11-character video id of letters, digits, '_' and '-'; 0 for null.
int catalogVideoIdValid(const char *text);
// Adds the game index to the term of each non-empty name of the array (terms made as needed, one
// index per term and game); 1, also when not an array; 0 when memory ran out.
int catalogTermAdd(CatalogTermListData *list, const JsonValue *array, int32_t index);
// The term of that name, case ignored; null when none.
CatalogTerm *catalogTermFind(CatalogTermListData *list, const char *name);
// Appends a term (the name is kept, not copied) with no picture, id 0 and no games; null on failure.
CatalogTerm *catalogTermAppend(CatalogTermListData *list, const char *name);

// ---- Merge of a partial catalogue from a sync reply (catalog_merge.cpp)
enum CatalogApplyOutcome {
  CATALOG_APPLIED = 0,
  CATALOG_UNCHANGED = 1,
  CATALOG_WHOLE_LIST = 2,
  CATALOG_APPLY_FAILED = 3,
};
struct CatalogIdEntry {
  int32_t id;
  const JsonValue *element;
};
// Merges the reply's catalog member with the cached "games.json", writes and swaps it in: the
// outcome; CATALOG_APPLY_FAILED with the reason in lastError. Called by the sync only.
int catalogApply(Catalog *catalog, const JsonValue *member);
// The data array's elements by game id, sorted (heap; the caller frees it); null with *count 0
// when not an array, empty, or out of memory.
CatalogIdEntry *catalogIdsRead(const JsonValue *data, int32_t *count);
// Appends ,"NAME_hash":"HASH" (an empty hash when the section is absent) and ,"NAME": the section
// or null.
void jsonWriteSection(JsonBuffer *buffer, const char *name, const char *hash, const JsonValue *section);
// -1, 0 or 1 for two int32 game ids (qsort and bsearch); the second on two CatalogIdEntry records.
int catalogIdCompare(const void *a, const void *b);
int catalogIdSearchCompare(const void *a, const void *b);
