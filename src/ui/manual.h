// The manual viewer: one top-level window of the host's window set showing pages of the manual
// markup (ui/manual_page.h) with a table of contents, search, zoom and page stepping; its state file
// keeps page, zoom, scroll and placement between runs. One window per process, UI thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "ui/manual_page.h"

struct App;
struct Context;
struct ThemeMetrics;
struct Texture;

enum { MANUAL_TOC_GROUP = 0, MANUAL_TOC_PAGE = 1 };
enum { MANUAL_MATCH_MAX = 4096 };

// The window's texts; a null table or entry takes the English text.
struct ManualStrings {
  const char *prevPage, *nextPage, *zoomOut, *resetZoom, *zoomIn, *search, *resultOne, *resultMany, *relatedPages,
      *noPages, *pageEmpty;
};

typedef char *(*ManualFindFile)(char *buffer, int capacity, const char *relative);  // resolved path or null
typedef unsigned char *(*ManualLoadImage)(const char *path, int *width, int *height);  // RGBA rows, free()d; null

struct ManualConfig {
  App *app;                 // required
  Context *parent;          // required; owner and scale of the window
  const char *title;        // "Manual" when null
  const char *indexPath;    // index file; null reads none
  const char *stateFile;    // file name in the per-user data folder; null keeps no state
  const char *skinPath;     // theme file of the window; null or "" none
  ThemeMetrics *metrics;    // shared metrics, or null
  float wheelScale;         // not above 0 reads as 1
  const char *const *fallbackPages;
  int fallbackCount;
  ManualFindFile findFile;  // null: platformFindFile
  ManualLoadImage loadImage;  // null: stb_image
  const ManualStrings *strings;
  int flags;                // non-zero hides the related-pages list
};

struct ManualEntry {
  char path[1024];
  char title[128];
  char group[64];
  ManualPage *page;
};

struct ManualTocRow {
  int kind;
  int page;
  float y, height;
};

struct ManualMatch {
  uint32_t start, length;
};

struct ManualState {
  Context *ctx;  // null while closed
  int closeRequest;
  int zoom;      // percent, 50..400
  int current;
  ManualEntry *pages;
  int pageCount, pageCap;
  ScrollArea body, toc;
  TextBoxState searchBox;
  char searchText[256];
  char query[256];
  int *results;
  int resultCount, resultCap;
  int selected;  // index into results, -1 none
  ManualMatch *matches;
  int matchCount, matchCap;
  int firstMatchToDraw;
  int scrollRequest;
  uint32_t requestStart;
  int currentMatch;
  float requestY;  // drawn y of the requested match, -1 none
  uint8_t *resultFlags;
  int resultFlagCap;
  float tocTop, tocHeight;
  ManualTocRow *tocRows;
  int tocCount, tocCap;
  ManualConfig config;
  int lastWidth, lastHeight;  // last client size seen while not minimised
};

// ---- Window ----------------------------------------------------------------------------------
void manualOpen(const ManualConfig *config);  // nothing while open or without app and parent
void manualFrame(void);                        // one frame; nothing while closed
void manualClose(void);                        // writes the state file and closes; nothing while closed
int manualIsOpen(void);                        // 1 while the window exists
ManualState *manualState(void);                // the one state record

// ---- Pages -----------------------------------------------------------------------------------
char *manualReadFile(const char *path, uint32_t *length);  // heap bytes plus a zero byte; null when unreadable
int manualAddPage(const char *path, const char *group);    // new index, -1 when not added
void manualTocAdd(int kind, int page);                     // dropped when the list cannot grow
void manualBuildPages(const char *indexPath);              // the page list and contents from an index file

// ---- Search and selection ---------------------------------------------------------------------
void manualSetQuery(const char *text);     // trimmed, at most 255 bytes; nothing when unchanged
void manualFilterPages(void);              // title matches first, then text matches
void manualFindMatches(void);              // matches of the query in the current page, at most 4,096
void manualSelectPage(ManualState *state, int index);  // outside the list: nothing
void manualZoomStep(int delta);            // clamped to 50..400; scales the body offset
// The tool bar's zoom label "%d%%" into out (16 bytes or more); 0 and "" at 100, which the reset
// button beside it already shows.
int manualZoomText(int zoom, char *out, size_t size);
// ASCII case-insensitive search over a byte range; 0 for an empty query, max <= 0 or a short range.
int manualFindAll(const char *text, uint32_t length, const char *query, ManualMatch *out, int max);
int manualContains(const char *text, uint32_t length, const char *query);  // 1 for an empty query

// ---- Images ----------------------------------------------------------------------------------
// The texture of an image named by the current page, loaded once; null on failure (logged once).
Texture *manualImageTexture(const char *path, int *width, int *height);

// Page layout rules. The number of a list item (0 for a bullet, which ends the count): one more than
// the item before at the same depth, else 1; other blocks set *counter to 0.
int manualListNumber(int *counter, int *depth, int ordered, int itemDepth);
// Adds the cell padding on both sides of each column's content width and returns the factor that
// shrinks the table into the available width (1 when it fits).
float manualTableFit(float *widths, int columns, float pad, float available);
