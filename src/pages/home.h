// Pages: the home page's data: game search and ranking, the hub's day number, the featured
// list and the rows of game cards. UI thread only.
#pragma once
#include <stdint.h>

#include "launcher/catalog.h"
#include "launcher/forum_data.h"
#include "launcher/history.h"

enum HomeRowKind {
  HOME_ROW_POPULAR = 0,
  HOME_ROW_EDITED = 1,
  HOME_ROW_MAKER = 2,
  HOME_ROW_MULTIPLAYER = 3,
  HOME_ROW_GENRE = 4,
  HOME_ROW_THEME = 5,
  HOME_ROW_DEVELOPER = 6,
  HOME_ROW_MORE_GENRE = 7,
  HOME_ROW_GENRE_THEME = 8,
  HOME_ROW_THREE_HITS = 9,
  HOME_ROW_RARE_TAG = 10,
  HOME_ROW_DAILY = 11,
  HOME_ROW_SEARCH = 12,
};

enum { HOME_ROWS_MAX = 32, HOME_ROW_GAMES = 24, HOME_HITS_MAX = 8, HOME_FEATURED_MAX = 8 };

struct HomeRow {
  int32_t kind;
  int32_t list, term;    // first term; list -1 when none
  int32_t list2, term2;  // second term (kind 8)
  int32_t wide;          // starts from 6 columns instead of 8
  int32_t firstShown;
  int32_t count;
  int32_t games[HOME_ROW_GAMES];
  uint8_t affinity[HOME_ROW_GAMES];
};

struct HomeHit {
  int32_t position;
  int32_t rank;
};

struct HomeFeatured {
  int32_t position;
  const FrontSlide *slide;
};

// Rows, featured list and search of the home page.
struct HomeRows {
  HomeRow rows[HOME_ROWS_MAX];
  int32_t rowCount;
  int32_t built;  // the stamps below are valid
  int32_t catalogGeneration, boardGeneration, playGeneration, dayNumber;
  char date[11];
  HomeFeatured featured[HOME_FEATURED_MAX];
  int32_t featuredCount;
  int32_t featuredPickId;
  int32_t pickPosition;  // -1 when the day's pick is not in the catalogue
  int32_t slideIndex;
  char searchText[96];
  int32_t *ranks;
  int32_t rankCapacity;
  char (*upperTitles)[CATALOG_TITLE_MAX];  // upper-cased titles of the catalogue the stamps name
  int32_t upperCount, upperCapacity, upperList, upperEdit;
  HomeHit hits[HOME_HITS_MAX];
  int32_t hitCount;
  HomeRow searchRow;
};

// Title order of ties: titles compared case-insensitively (ASCII), then the smaller id first.
int homeTitleCompare(const GameRecord *a, const GameRecord *b);
// Rank of a title against an upper-cased pattern: 0 equal, 1 prefix, 2 a word starts with it
// (after an ASCII byte that is not a letter or digit), 3 contains it, 6 its bytes occur in order,
// -1 none. Titles are upper-cased (ASCII and Latin-1) into 256 bytes first.
int homeMatchRank(const char *title, const char *pattern);
// Rebuilds the hits (at most 8) and the search row from searchText over the live catalogue.
// Term names of every list but languages raise their games to 4 (equal or prefix) or 5 (contains).
// Nothing is found for an empty text, an empty catalogue or no rank array.
void homeSearch(HomeRows *home, const Catalog *catalog);

// Days since 1970-01-01 of a "YYYY-MM-DD" text; 0 when unreadable, month outside 1..12, day
// below 1 or year below 1970.
int32_t homeDayNumber(const char *date);
// The hub's local date of a Unix time as "YYYY-MM-DD" (UTC+3 during EU summer time, else UTC+2).
void homeLocalDate(int64_t unixSeconds, char out[11]);

// Refills the featured list (the day's pick, then the front-page slides in the catalogue, at
// most 8); the pick is tomorrow's once now + the clock offset reached the switch time. Its count.
int homeFeaturedBuild(HomeRows *home, const Catalog *catalog, int64_t nowUnix);
// One home frame's row build: rebuilds everything when the catalogue, the games board, the play
// history or the day changed, else only refreshes the featured list and the edited rows when the
// day's pick changed. 1 when the rows were rebuilt. `board` may be null.
int homeSync(HomeRows *home, const Catalog *catalog, const ForumBoard *board, const HomeState *plays,
             int64_t nowUnix);
// Frees the rank array and empties the record.
void homeRowsFree(HomeRows *home);
// Content width of a page body (body - 128 clamped to 120..1400) and its left edge.
float homeContentWidth(float bodyWidth);
float homeContentLeft(float cursorX, float bodyWidth);
// Card columns of a row: from 6 (wide) or 8, one fewer while a card would be below 120 wide.
int homeRowColumns(float contentWidth, int wide);
// Card width for that many columns (18 apart); the row height is width / 0.75 + 142.
float homeCardWidth(float contentWidth, int columns);
float homeRowHeight(float cardWidth);
// One carousel step of the background step: turns to the next slide (wrapping) once its switch
// time came; paused (by the user or the pointer) or fewer than 2 slides only move the switch
// time on, and a switch time more than one interval in the past is reset instead of turning.
// slideSeconds is clamped to 2..60. 1 when the slide changed.
int homeCarouselStep(int32_t *slideIndex, int32_t slideCount, int paused, uint64_t *nextNs, int32_t slideSeconds,
                     uint64_t nowNs);
// The title row of uiTexts for a row kind; -1 outside 0..12.
int homeRowTitleText(int kind);
