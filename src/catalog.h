// The hub's catalogue: game records, term lists, term descriptions and the front page, parsed
// from the catalogue document into a parse half and swapped live. Pointers into the live half
// (records, texts, term lists) die at the next catalogSwap and record indexes may change with
// it: pages that keep a game across frames look it up again by id when `listGeneration` changes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"
#include "json.h"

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

// Parses a catalogue document into the parse half: 1, or 0 with the reason in lastError.
int catalogParseDocument(Catalog *catalog, const char *text, size_t length);
// Makes the parse half live (after a successful parse only).
void catalogSwap(Catalog *catalog);
// Frees the parse half and gives it a new arena.
void catalogParseReset(Catalog *catalog);
// Start-up load of the cached "games.json" of the data folder's cache.
void catalogCacheLoad(Catalog *catalog);
// Frees both halves.
void catalogFree(Catalog *catalog);

// The download prefix of a platform: the game-file server's base followed by "DOS/" or "Windows/".
void catalogDownloadPrefix(int platform, char *out, size_t size);
const char *catalogPlatformName(int platform);

void catalogSlideShots(Arena *arena, const JsonValue *object, FrontSlide *slide);
const char *catalogHtmlToText(Arena *arena, const char *html);
const char *catalogJoinStrings(Arena *arena, const JsonValue *array);
int catalogVideoIdValid(const char *text);
int catalogTermAdd(CatalogTermListData *list, const JsonValue *array, int32_t index);
// The live record of a hub id, or null.
const GameRecord *catalogFind(const Catalog *catalog, int32_t id);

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
// Merges the reply's catalog member with the cached "games.json", writes and swaps it in.
int catalogApply(Catalog *catalog, const JsonValue *member);
CatalogIdEntry *catalogIdsRead(const JsonValue *data, int32_t *count);
void jsonWriteSection(JsonBuffer *buffer, const char *name, const char *hash, const JsonValue *section);
int catalogIdCompare(const void *a, const void *b);
int catalogIdSearchCompare(const void *a, const void *b);
