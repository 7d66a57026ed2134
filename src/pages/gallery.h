// Pages: the game page's trailer addresses and the browser fallback of the trailer.
#pragma once
#include <stddef.h>

enum { GALLERY_THUMB_NAMES = 3 };

// The video site's watch address of a video id into out: the watch setting and the id;
// 0 and "" when the id is not a valid video id or the address does not fit.
int galleryWatchUrl(const char *videoId, char *out, size_t size);
// The thumbnail address "%s/vi/%s/%s.jpg" of a valid id; name 0 "mqdefault", 1 "hqdefault",
// 2 "default". 0 and "" for an invalid id or name.
int galleryThumbUrl(const char *videoId, int name, char *out, size_t size);
// Opens the watch page in the browser; nothing is opened for an invalid id. 1 when opened.
int galleryTrailerFallback(const char *videoId);

// ---- The gallery strip and the trailer view
#include <stdint.h>

#include "controls/scrollbar.h"
#include "pages/webview.h"

struct Launcher;

// One strip as the caller gives it each frame.
struct GalleryStrip {
  const char *const *items;  // hub addresses, or full paths of local files
  int32_t count;
  int32_t local;
  const char *videoId;       // null or "" for none; an invalid id shows no trailer tile
  ScrollBarState *bar;       // the strip's horizontal offset, kept by the caller
  TrailerView *trailer;      // the trailer tile's view, kept by the caller
  int32_t *selected;         // one flag per item, or null
  int32_t *selectedCount;
  int32_t freeSlots;
};
static constexpr float GALLERY_TILE_W = 198.4f, GALLERY_TILE_H = 124.0f, GALLERY_STEP = 206.4f;

// The strip at (x, y) over width: a trailer tile first for a valid video id, then the pictures;
// a picture click opens the viewer on a copy of the items, the trailer tile galleryTrailerClick.
// The height: 124, or 124 + 6 + the scroll bar's width when the tiles do not fit.
float galleryDraw(Context *ctx, Launcher *l, const GalleryStrip *strip, float x, float y, float width);
// The trailer page (one line of HTML with the embed address of the id) into out; 0 when it does
// not fit or the id is not valid.
int galleryTrailerPage(const char *videoId, char *out, size_t size);
// The trailer tile's click for the selected game: the web view when it can be made, else the
// browser fallback; nothing without a selected game.
void galleryTrailerClick(Launcher *l, TrailerView *view, const char *videoId);
// Closes the view and opens the watch page of its id; the controller is closed first.
void galleryTrailerFallbackView(TrailerView *view);
// Closes an open trailer: controller closed, state 0, id cleared.
void galleryTrailerClose(TrailerView *view);
// Stores new integer bounds (x, y, x + w, y + h) and hands them to a ready controller.
void galleryBoundsUpdate(TrailerView *view, float x, float y, float w, float h);
// The main window's trailer step: a failed view falls back to the browser; an open one closes
// when the page, the selected game or its game changed, or on Escape or `pressed`; else the
// window is dimmed and the view's box placed at 6 % / 88 % of the window.
void galleryTrailerStep(Context *ctx, Launcher *l, TrailerView *view, int pressed);
// 1 while a trailer is being made or shown and visible.
int galleryTrailerOpen(const TrailerView *view);
