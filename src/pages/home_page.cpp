// Pages: the home page drawn: search box, carousel, search results and card rows.
#include "pages/home_page.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "pages/cards.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "pages/nav.h"
#include "ui/theme.h"
#include "launcher/library.h"
#include "pages/ui.h"
#include "ui/layout.h"

namespace {

// Shown in the search box only while it holds text; a click on it empties the box.
constexpr uint32_t kClearIcon = 58614;
constexpr uint64_t kSecond = 1000000000ull;
const Color kWhiteFaint = {1, 1, 1, 0.08f};

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// The texture must have a size above zero, which callers check first. The crop keeps the picture's
// proportions by cutting its edges through the uv range, and alpha dims it through the tint.
void drawCropped(Renderer *r, const Texture *t, float x, float y, float w, float h, float alpha) {
  float uv[4];
  uiCropUv((float)t->width, (float)t->height, w, h, uv);
  const Color tint = {1, 1, 1, alpha};
  drawTexture(r, x, y, w, h, t, &tint, uv[0], uv[1], uv[2], uv[3]);
}

// Text shortened to maxWidth in a face, vertically centred in (y, h) from x; its width.
float fitText(Context *ctx, int face, const char *text, float x, float y, float h, float maxWidth, const Color *c) {
  Font *f = uiFace(ctx, face);
  Renderer *r = controlRendererFor(ctx, x, y, maxWidth, h);
  char fit[320];
  // The width is measured even when there is no renderer, so the caller gets the same result
  // whether or not the text is drawn. A null text counts as empty.
  float w = fontFitEllipsis(f, text ? text : "", 1.0f, maxWidth, fit, sizeof fit);
  if (r) fontDrawText(r, f, fit, x, fontCenterY(f, y, h), c);
  return w;
}

// "%d  %s" with year and developers, or the developers alone before year 1.
void yearLine(const GameRecord *g, char *out, size_t size) {
  // A null string must not reach the %s of snprintf.
  const char *dev = g->developers ? g->developers : "";
  if (g->year >= 1) snprintf(out, size, "%d  %s", g->year, dev);
  else snprintf(out, size, "%s", dev);
}

// Gives an empty string for a list or term out of range, so a row without a second term, or with
// list -1, can still be passed to the title format.
const char *termName(const Catalog *c, int32_t list, int32_t term) {
  if (list < 0 || list >= TERM_LIST_COUNT) return "";
  const CatalogTermListData *d = &c->live.terms[list];
  if (term < 0 || term >= d->count || !d->items[term].name) return "";
  return d->items[term].name;
}

// The interval in nanoseconds. Zero or less means 8 seconds and is tested before the clamp, which
// would otherwise turn it into 2. So 0 gives 8 s, 1 gives 2 s and 90 gives 60 s.
uint64_t slideInterval(const Launcher *l) {
  int32_t s = l->prefs.values.slideSeconds > 0 ? l->prefs.values.slideSeconds : 8;
  return (uint64_t)(s < 2 ? 2 : s > 60 ? 60 : s) * kSecond;
}

void homeSearchBox(Context *ctx, Launcher *l, HomePage *hp, float x0, float y, float w) {
  HomeRows *rows = &hp->rows;
  const ThemeMetrics *m = controlMetrics(ctx);
  float sw = w < 420 ? w : 420;
  // The label shares its line with the box, so it gets the width left of it. The condition matches
  // the one under which homeDraw shows the carousel.
  if (!rows->searchText[0] && rows->featuredCount > 0)
    uiLabel(ctx, uiText(UI_FEATURED), x0, y, w - sw - 2 * m->spacing[0]);
  float boxH = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
  contextSetCursorX(ctx, x0 + w - sw);
  contextSetCursorY(ctx, y + (48 - boxH) / 2);
  // The text box edits searchText in place, so a copy from before the call is the only way to see
  // below whether the text changed, by typing or by clearing.
  char before[sizeof rows->searchText];
  memcpy(before, rows->searchText, sizeof before);
  hp->search.icon = rows->searchText[0] ? kClearIcon : 0;
  textBoxHint(ctx, &hp->search, rows->searchText, (int)sizeof rows->searchText, sw, uiText(UI_FIND_GAME));
  uint32_t id = contextIdFromPointer(&hp->search);
  // The caret goes back to 0 and the selection to none, since both would otherwise point past the
  // end of the emptied text. Focus returns to the box so typing can go on.
  if (hp->search.iconClicked || hp->search.cancelled) {
    rows->searchText[0] = 0;
    hp->search.caret = 0;
    hp->search.anchor = hp->search.selEnd = -1;
    contextSetFocus(ctx, id);
  }
  // Read before the next line resets it; the flags are cleared so that one event is not handled
  // again in the next frame.
  int submitted = hp->search.submitted;
  hp->search.iconClicked = hp->search.cancelled = hp->search.submitted = hp->search.changed = 0;
  // Searches only on a change, not every frame. Clearing the text also passes here and empties the
  // hits, but only a non-empty text scrolls to the top.
  if (strcmp(before, rows->searchText) != 0) {
    homeSearch(rows, &l->catalog);
    if (rows->searchText[0]) hp->scroll.offset = 0;
  }
  // Runs after the search above, so the first hit belongs to the text as it stands in this frame.
  // The position is copied out first because the second homeSearch rebuilds the hits.
  if (submitted && rows->hitCount > 0) {
    int32_t best = rows->hits[0].position;
    rows->searchText[0] = 0;
    hp->search.caret = 0;
    homeSearch(rows, &l->catalog);
    navOpenGame(l, best);
  }
}

// The side panel's texts, thumbnails and action button; the hovered thumbnail or -1.
int homeSidePanel(Context *ctx, Launcher *l, HomePage *hp, const HomeFeatured *f, float px, float y, float U,
                  float H) {
  const UiColors *c = uiColors();
  const GameRecord *g = &l->catalog.live.records[f->position];
  controlSkin(ctx, "vq_glass", px, y, U, H, 0, 0);
  Renderer *r = controlRendererFor(ctx, px, y, U, H);
  // Clips long content to the panel; the matching pop at the end depends on the same r, so no
  // return may be added in between.
  if (r) rendererClipPush(r, px, y, U, H);
  float tx = px + 20, tw = U - 40, ty = y + 20;
  // Only the day's pick has this heading, and it pushes everything below it down by 28, which can
  // cost a row of thumbnails.
  if (f->position == hp->rows.pickPosition) {
    char upper[64];
    utf8Upper(uiText(UI_GAME_OF_THE_DAY), upper, sizeof upper);
    Font *fs = uiFace(ctx, UI_FACE_SECTION);
    if (r) fontDrawTracked(r, fs, upper, tx, fontCenterY(fs, ty, 22), 1.0f, 2.0f, &c->accent);
    ty += 28;
  }
  fitText(ctx, UI_FACE_TAB, g->title, tx, ty, 36, tw, &c->text);
  char line[320];
  yearLine(g, line, sizeof line);
  fitText(ctx, UI_FACE_SMALL, line, tx, ty + 40, 22, tw, &c->textDim);
  int genres = g->genres && g->genres[0];
  if (genres) fitText(ctx, UI_FACE_SMALL, g->genres, tx, ty + 64, 22, tw, &c->accent);
  float b = U - 40 < 200 ? U - 40 : 200, buttonY = y + H - 60;
  // Two columns with 20 at each side and 8 between them: a panel of 300 gives thumbnails 126 wide
  // and 78.75 high. Without a genre line they start 24 higher.
  float thumbW = (U - 48) / 2, thumbH = 0.625f * thumbW, top = ty + 64 + (genres ? 36 : 12);
  // The added 8 makes up for the last row needing no gap. With U 300, H 280 and genres, 92 / 86.75
  // gives one row; the day's pick heading leaves 64 / 86.75, so none. At most two rows are used.
  int rowsFit = (int)floorf((buttonY - 16 - top + 8) / (thumbH + 8));
  rowsFit = rowsFit < 0 ? 0 : rowsFit > 2 ? 2 : rowsFit;
  int count = rowsFit * 2 < f->slide->shotCount ? rowsFit * 2 : f->slide->shotCount;
  int hovered = -1;
  for (int i = 0; i < count; i++) {
    float x = tx + (float)(i % 2) * (thumbW + 8), yy = top + (float)(i / 2) * (thumbH + 8);
    int over = uiPointerIn(ctx, x, yy, thumbW, thumbH);
    if (over) hovered = i;
    // Hover is tested before this, so it is known even when nothing is drawn.
    if (!r) continue;
    const Color back = {0, 0, 0, 0.45f};
    drawRect(r, x, yy, thumbW, thumbH, &back);
    // A shot without its own thumbnail uses the full picture's address instead.
    const char *thumb = f->slide->thumbs[i] ? f->slide->thumbs[i] : f->slide->shots[i];
    Texture *t = thumb ? imageGetAt(&l->images, thumb, IMAGE_PREVIEW, 0) : nullptr;
    if (t && t->width > 0 && t->height > 0) drawCropped(r, t, x, yy, thumbW, thumbH, over ? 1.0f : 0.55f);
    else drawRoundRect(r, x, yy, thumbW, thumbH, 4, &kWhiteFaint);
    if (over) drawRectOutline(r, x, yy, thumbW, thumbH, &c->accent);
  }
  Rect button = {px + U - 20 - b, buttonY, b, 40};
  gameCardButton(ctx, l, f->position, &button);
  if (r) rendererClipPop(r);
  return hovered;
}

// Needs at least one slide because of the modulo; the caller asks for two or more. Arrows, dots
// and the pause button all set moved, which restarts the slide's time at the end.
void homeCarouselControls(Context *ctx, Launcher *l, float x0, float y, float w, float H) {
  LauncherPageFields *pf = &l->page;
  const UiColors *c = uiColors();
  int n = pf->slideCount, moved = 0;
  Rect prev = {x0 - 52, y + (H - 72) / 2, 40, 72}, next = {x0 + w + 12, y + (H - 72) / 2, 40, 72};
  // Adding n - 1 instead of subtracting 1 keeps the index from going negative: with 5 slides, 0
  // becomes 4.
  if (uiArrowButton(ctx, "prev", &prev, -1, 1)) pf->slideIndex = (pf->slideIndex + n - 1) % n, moved = 1;
  if (uiArrowButton(ctx, "next", &next, 1, 1)) pf->slideIndex = (pf->slideIndex + 1) % n, moved = 1;
  // The current dot is 30 wide, the others 18, with gaps of 6, so each further dot adds 24. Five
  // dots take 126 and are centred under the carousel.
  float total = 30 + (float)(n - 1) * 24, dx = x0 + (w - total) / 2;
  Renderer *r = controlRenderer(ctx);
  for (int i = 0; i < n; i++) {
    float dw = i == pf->slideIndex ? 30.0f : 18.0f;
    // All dots use the same name, so the pushed index is what tells their click areas apart.
    contextPushId(ctx, (uint32_t)i + 1);
    int over = uiPointerIn(ctx, dx, y + H + 8, dw, 20);
    if (uiClickArea(ctx, "dot", dx, y + H + 8, dw, 20, nullptr)) pf->slideIndex = i, moved = 1;
    contextPopId(ctx);
    Color dc = i == pf->slideIndex ? c->text : uiDim(&c->textDim, over ? 0.8f : 0.35f);
    if (r) drawRoundRect(r, dx, y + H + 14, dw, 8, 4, &dc);
    dx += dw + 6;
  }
  float bx = x0 + w - 28, by = y + H + 4, cx = bx + 14, cy = by + 14;
  int over = uiPointerIn(ctx, bx, by, 28, 28);
  if (uiClickArea(ctx, "pause", bx, by, 28, 28, nullptr)) {
    l->home.carouselPaused = !l->home.carouselPaused;
    // The flag in memory changes in any case; it is stored only when there is a state to write to.
    if (l->stateApp) stateSetBool(l->stateApp, "home.carousel_paused", l->home.carouselPaused);
    moved = 1;
  }
  const Color *ic = over ? &c->highlight : &c->textDim;
  if (r && l->home.carouselPaused) {
    // The icon shows what a click will do: a triangle while paused, two bars while running.
    const float tri[6] = {cx - 5, cy - 7, cx + 7, cy, cx - 5, cy + 7};
    drawPolygon(r, tri, 3, ic);
  } else if (r) {
    drawRect(r, cx - 6, cy - 7, 4, 14, ic);
    drawRect(r, cx + 2, cy - 7, 4, 14, ic);
  }
  if (moved) {
    // The slide just chosen stays for a full interval instead of the rest of the previous one's
    // time.
    pf->slideNextNs = launcherNow() + slideInterval(l);
    contextRequestRedraw(ctx);
  }
}

// The carousel at (x0, y) of width w; its height.
float homeCarousel(Context *ctx, Launcher *l, HomePage *hp, float x0, float y, float w, float viewTop,
                   float viewBottom) {
  HomeRows *rows = &hp->rows;
  LauncherPageFields *pf = &l->page;
  const UiColors *c = uiColors();
  // The panel takes 30% of the width and the picture the rest at 0.625 of its width. A width of
  // 1200 gives 360, 840 and 525; at 1400 the height of 612.5 is cut to 560.
  float U = clampf(0.3f * w, 300, 420), V = w - U, H = clampf(0.625f * V, 280, 560);
  // Out of view nothing is drawn, but the height is still returned so the rows below do not jump.
  // The extra 40 covers the dots and pause button under the picture. Hover is cleared so an unseen
  // carousel is not held by the pointer.
  if (y + H + 40 < viewTop || y > viewBottom) {
    hp->carouselHovered = 0;
    return H;
  }
  hp->carouselHovered = uiPointerIn(ctx, x0, y, w, H);
  // The index outlives the featured list, which may have become shorter since the last frame.
  if (pf->slideIndex < 0 || pf->slideIndex >= rows->featuredCount) pf->slideIndex = 0;
  const HomeFeatured *f = &rows->featured[pf->slideIndex];
  Renderer *r = controlRendererFor(ctx, x0, y, V, H);
  int over = uiPointerIn(ctx, x0, y, V, H);
  if (uiClickArea(ctx, "cover", x0, y, V, H, nullptr)) navOpenGame(l, f->position);
  if (r) {
    const Color back = {0, 0, 0, 0.6f};
    drawRect(r, x0, y, V, H, &back);
  }
  // This is the thumbnail hovered in the previous frame, since the side panel runs further down.
  // The range check is needed because the slide may have changed in between.
  int shown = hp->thumbHovered >= 0 && hp->thumbHovered < f->slide->shotCount ? hp->thumbHovered : 0;
  const char *pic = f->slide->shotCount > 0 ? f->slide->shots[shown] : nullptr;
  Texture *t = pic ? imageGetAt(&l->images, pic, IMAGE_LARGE, 0) : nullptr;
  if (r && t && t->width > 0 && t->height > 0) drawCropped(r, t, x0, y, V, H, 1.0f);
  else if (r) drawRoundRect(r, x0, y, V, H, 4, &kWhiteFaint);
  if (r && over) drawRectOutline(r, x0, y, V, H, &c->accent);
  int n = rows->featuredCount;
  // Requests the next slide's large picture ahead of the turn; the result is not needed here. It
  // is skipped while paused or hovered, when no turn is due.
  if (n > 1 && !l->home.carouselPaused && !hp->carouselHovered) {
    const FrontSlide *next = rows->featured[(pf->slideIndex + 1) % n].slide;
    if (next->shotCount > 0 && next->shots[0]) imageGetAt(&l->images, next->shots[0], IMAGE_LARGE, 0);
  }
  hp->thumbHovered = homeSidePanel(ctx, l, hp, f, x0 + V, y, U, H);
  if (n > 1) homeCarouselControls(ctx, l, x0, y, w, H);
  return H;
}

}  // namespace

// A non-zero count replaces the year line with the number of matches, with its own text for
// exactly one.
void homeCardLine(const GameRecord *g, int matches, char *out, size_t size) {
  if (matches) snprintf(out, size, uiText(matches == 1 ? UI_ONE_MATCH : UI_N_MATCHES), matches);
  else yearLine(g, out, size);
}

void homeRowsDraw(Context *ctx, Launcher *l, HomeRow *row, int rowNumber, float x, float y, float w, int visible) {
  const CatalogHalf *half = &l->catalog.live;
  const UiColors *c = uiColors();
  int columns = homeRowColumns(w, row->wide);
  float cw = homeCardWidth(w, columns), ch = cw / 0.75f;
  // The last start that still fills the row: 24 games in 8 columns give 16, 5 games give 0. The
  // stored start is clamped to it because a resize changes the number of columns.
  int32_t maxFirst = row->count - columns > 0 ? row->count - columns : 0;
  if (row->firstShown > maxFirst) row->firstShown = maxFirst;
  if (row->firstShown < 0) row->firstShown = 0;
  int shown = row->count - row->firstShown < columns ? row->count - row->firstShown : columns;
  // A row just outside the view only requests its covers, so they can be ready when it scrolls in;
  // no controls are created for it.
  if (!visible) {
    for (int i = 0; i < shown; i++) {
      int32_t pos = row->games[row->firstShown + i];
      if (pos >= 0 && pos < half->count && half->records[pos].coverImage)
        imageGetAt(&l->images, half->records[pos].coverImage, IMAGE_PREVIEW, 0);
    }
    return;
  }
  // Rows reuse the names "prev", "next" and "card", so each row number must be unique on the page.
  contextPushId(ctx, 0xB0A7u + (uint32_t)rowNumber * 7919u);
  char title[400];
  int text = homeRowTitleText(row->kind);
  strFormatCut(title, sizeof title, text >= 0 ? uiText(text) : "", termName(&l->catalog, row->list, row->term),
           termName(&l->catalog, row->list2, row->term2));
  float titleW = w;
  if (row->kind >= HOME_ROW_POPULAR && row->kind <= HOME_ROW_DEVELOPER) {
    char upper[64];
    utf8Upper(uiText(UI_BROWSE), upper, sizeof upper);
    float b = fontTextWidthTracked(uiFace(ctx, UI_FACE_INITIAL), upper, 1.0f, 1.6f) + 28;
    Rect button = {x + w - b, y + 9, b, 30};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_BROWSE), &button, &c->text, 1, 0)) {
      // Only genre and theme rows open the browse page with a filter; the others pass -1 for both
      // list and term.
      int term = (row->list == TERM_GENRES || row->list == TERM_THEMES) && row->term >= 0;
      navOpenBrowse(l, term ? row->list : -1, term ? row->term : -1);
    }
    titleW = w - b - 12 > 80 ? w - b - 12 : 80;
  }
  uiLabel(ctx, title, x, y, titleW);
  float top = y + 48;
  int arrows = (row->kind <= HOME_ROW_DEVELOPER || row->kind == HOME_ROW_SEARCH) && row->count > columns;
  if (arrows) {
    Rect prev = {x - 52, top + (ch - 72) / 2, 40, 72}, next = {x + w + 12, top + (ch - 72) / 2, 40, 72};
    if (uiArrowButton(ctx, "prev", &prev, -1, row->firstShown > 0))
      row->firstShown = row->firstShown - columns > 0 ? row->firstShown - columns : 0;
    // Moves a full page but stops at maxFirst: 24 games in 7 columns start at 0, 7, 14 and then
    // 17, so the last page has no gaps.
    if (uiArrowButton(ctx, "next", &next, 1, row->firstShown < maxFirst))
      row->firstShown = row->firstShown + columns < maxFirst ? row->firstShown + columns : maxFirst;
  }
  // The count shown still holds after an arrow click: arrows exist only with more games than
  // columns, and the start stays within 0..maxFirst.
  for (int i = 0; i < shown; i++) {
    int32_t pos = row->games[row->firstShown + i];
    // A position outside the live catalogue leaves its slot empty; the other cards keep their
    // places.
    if (pos < 0 || pos >= half->count) continue;
    const GameRecord *g = &half->records[pos];
    float cx = x + (float)i * (cw + 18), cb = top + ch;
    const LibraryEntry *entry = libraryFind(&l->library, g->id);
    const InstallJob *job = installJobLast(l->downloads, g->id);
    int installed = libraryInstalled(entry);
    // Relies on the order of the install states: those up to INSTALL_ACTIONS count as running and
    // keep the button visible without hover.
    int active = job && job->state <= INSTALL_ACTIONS;
    int hovered = uiPointerIn(ctx, cx, top, cw, ch);
    int button = hovered || active;
    contextPushId(ctx, (uint32_t)i + 1);
    // With a button shown, the card's click area ends 42 above the cover's bottom, where the
    // button starts, so one click cannot both press it and open the game.
    if (uiClickArea(ctx, "card", cx, top, cw, button ? ch - 42 : ch, nullptr)) navOpenGame(l, pos);
    if (hovered) contextTooltip(ctx, g->title);
    contextPopId(ctx);
    // The extra 60 takes in the title and the line below the cover, which end 52 under it.
    Renderer *r = controlRendererFor(ctx, cx, top, cw, ch + 60);
    if (r) {
      Rect cover = {cx, top, cw, ch};
      uiCardCover(r, l, g, &cover, hovered);
      if (installed && !hovered) {
        char upper[64];
        utf8Upper(uiText(UI_INSTALLED), upper, sizeof upper);
        Font *f = uiFace(ctx, UI_FACE_SMALL);
        float bw = fontTextWidthTracked(f, upper, 1.0f, 1.2f) + 12;
        Color fill = uiDim(&c->surface, 0.85f);
        drawRect(r, cx + 6, top + 6, bw, 20, &fill);
        fontDrawTracked(r, f, upper, cx + 12, fontCenterY(f, top + 6, 20), 1.0f, 1.2f, &c->accent);
      }
      if (button) {
        const Color clear = {0, 0, 0, 0}, dark = {0, 0, 0, 0.75f};
        drawLinearGradient(r, cx, cb - 76, cw, 76, &clear, &dark, cx, cb - 76, cx, cb);
      }
      Font *tf = uiFace(ctx, UI_FACE_BOLD);
      char fit[320];
      float tw = fontFitEllipsis(tf, g->title ? g->title : "", 1.0f, cw, fit, sizeof fit);
      fontDrawText(r, tf, fit, cx + (cw - tw) / 2, fontCenterY(tf, cb + 8, 24), hovered ? &c->highlight : &c->text);
      char line[320];
      homeCardLine(g, row->affinity[row->firstShown + i], line, sizeof line);
      Font *sf = uiFace(ctx, UI_FACE_SMALL);
      float lw = fontFitEllipsis(sf, line, 1.0f, cw, fit, sizeof fit);
      fontDrawText(r, sf, fit, cx + (cw - lw) / 2, fontCenterY(sf, cb + 32, 20), &c->textDim);
    }
    if (button) {
      Rect b = {cx + 8, cb - 42, cw - 16, 34};
      gameCardButton(ctx, l, pos, &b);
    }
  }
  contextPopId(ctx);
}

void homeDraw(Context *ctx, Launcher *l, HomePage *hp, const Rect *body) {
  Catalog *catalog = &l->catalog;
  if (catalog->loadState != CATALOG_LOADED) {
    int failed = catalog->loadState == CATALOG_CHECK_FAILED;
    libraryRetryPanel(ctx, l, body, uiText(failed ? UI_GAMES_FAILED : UI_GAMES_LOADING),
                      failed ? catalog->lastError : nullptr);
    return;
  }
  // Fetches only a board in state 0 with no request under way, so this does not start a new
  // request every frame.
  for (int b = 0; b < 2; b++)
    if (l->forum.boards[b].state == 0 && !l->forum.boards[b].request) forumBoardFetch(&l->forum, b, 0);
  // Must come before the rows are read below, as it may rebuild them and the featured list.
  homeSync(&hp->rows, catalog, &l->forum.boards[0], &l->home, (int64_t)time(nullptr));
  HomeRows *rows = &hp->rows;
  LauncherPageFields *pf = &l->page;
  pf->slideFocusKey = &hp->search;
  pf->slideCount = rows->featuredCount;
  pf->slidePausedByUser = l->home.carouselPaused;
  const ThemeMetrics *m = controlMetrics(ctx);
  contextSetCursorX(ctx, body->x);
  contextSetCursorY(ctx, body->y);
  ScrollAreaFrame frame;
  beginScrollArea(&frame, ctx, "home", &hp->scroll, body->w, body->h);
  float start = contextCursorY(ctx), viewTop = frame.y, viewBottom = frame.y + frame.viewHeight;
  float w = homeContentWidth(body->w), x0 = homeContentLeft(body->x, body->w);
  float y = start + 2 * m->spacing[1];
  // Scrolled out of view it still takes the text typed after Ctrl+F or F3; a search scrolls back up.
  if (y + 48 > viewTop || contextFocusTest(ctx, &hp->search)) homeSearchBox(ctx, l, hp, x0, y, w);
  // Advances even when the box was skipped, so the layout does not depend on the scroll position.
  y += 48 + m->spacing[1];
  // Reset first because homeCarousel does not run during a search; the result is handed on to the
  // page fields right after.
  hp->carouselHovered = 0;
  if (!rows->searchText[0] && rows->featuredCount > 0) y += homeCarousel(ctx, l, hp, x0, y, w, viewTop, viewBottom) + 72;
  pf->slidePausedByPointer = hp->carouselHovered;
  if (rows->searchText[0] && rows->hitCount == 0) {
    uiLabel(ctx, uiText(UI_SEARCH_RESULTS), x0, y, w);
    uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_NO_RESULTS), x0, y + 48, 24, &uiColors()->textDim);
    y += 110;
  } else if (rows->searchText[0]) {
    float rh = homeRowHeight(homeCardWidth(w, homeRowColumns(w, rows->searchRow.wide)));
    // Card rows are numbered from 0 to below HOME_ROWS_MAX, so this number gives the search row an
    // id of its own.
    homeRowsDraw(ctx, l, &rows->searchRow, HOME_ROWS_MAX, x0, y, w, 1);
    y += rh;
  }
  for (int32_t i = 0; i < rows->rowCount; i++) {
    HomeRow *row = &rows->rows[i];
    float rh = homeRowHeight(homeCardWidth(w, homeRowColumns(w, row->wide)));
    // Rows up to one row height outside the view are passed on as not visible. With a view of
    // 0..1000 and rows 400 high, y from -800 to 1400 is handled and -400 to 1000 is drawn.
    if (y + rh > viewTop - rh && y < viewBottom + rh)
      homeRowsDraw(ctx, l, row, i, x0, y, w, y + rh > viewTop && y < viewBottom);
    y += rh;
  }
  // The content was placed by absolute positions, so the cursor goes back to the start and
  // advances by the full height, skipped rows included, to tell the scroll area how long the page
  // is.
  contextSetCursorX(ctx, frame.x);
  contextSetCursorY(ctx, start);
  contextAdvance(ctx, 1, y - start, 0);
  endScrollArea(ctx, &hp->scroll, &frame);
}

void homePageFree(HomePage *page) {
  // Has to run before the memset, which would wipe the pointers it needs.
  homeRowsFree(&page->rows);
  memset(page, 0, sizeof *page);
  // Zero would mean that the first thumbnail is hovered, so none is marked by -1.
  page->thumbHovered = -1;
}
