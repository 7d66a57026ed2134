// Pages: the game page and its keys.
#include "pages/game_page.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/control.h"
#include "controls/scrollbar.h"
#include "core/string_util.h"
#include "pages/docpage.h"
#include "pages/facts.h"
#include "pages/forum_ui.h"
#include "launcher/files_list.h"
#include "pages/gallery.h"
#include "pages/nav.h"
#include "pages/play_ask.h"
#include "runner/game_start.h"
#include "gpu/shapes.h"
#include "gpu/texture.h"
#include "launcher/library.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {
// Draws the library's page for the selected game, anew on each call. gamePageDraw gathers the
// game, its library row and the theme's measures into a PageFrame, and pageBody passes that down
// the sections inside a scroll area. A section takes a y, draws there and gives back either its
// height or the y below it, so the order of calls is the layout. What must last between draws,
// such as scroll offsets and open views, is kept in GamePage and the Launcher. gamePageKeys only
// changes the selection; the next draw notices the new game and starts it at the top.
enum { SAVES_MAX = 12 };
// The strip count as an int for the loop; kStrips is the same number for the divisions. The two
// must stay equal, or the strips end above or below the hero's bottom edge.
constexpr int FADE_STRIPS = 48;
constexpr float kStrips = 48.0f;

// What every section of one frame shares.
struct PageFrame {
  Context *ctx;
  Launcher *l;
  GamePage *page;
  TermPicker *picker;  // the shared term picker
  int32_t position;
  const GameRecord *game;
  // Looked up again after the action row has run, so sections below that row must read it from
  // here and not keep an earlier copy.
  LibraryEntry *entry;
  int installed;
  int filesReady;  // the page's file list is this game's and ready
  // Still zero when gamePageDraw hands the frame over; pageBody fills these and cx, C once the
  // scroll area is open.
  float X, Y, W;   // the scroll area's origin and container width
  float cx, C;     // content x and width
  float sx, sy, px, py;
};

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// ---- Hero

void heroPicture(PageFrame *f, Renderer *r, const Texture *t, float H) {
  // The upper half is one opaque quad and the lower half 48 strips of falling alpha. Each piece
  // takes the share of the texture's height that it covers on the screen, so the picture runs on
  // unbroken across the seams.
  float X = f->X, Y = f->Y, W = f->W;
  float uv[4];
  uiCropUv((float)t->width, (float)t->height, W, H, uv);
  const Color white = {1, 1, 1, 1};
  float vh = uv[3] - uv[1];
  float half, h;
  // Strip 0 is asked for its top only, so the opaque half ends on the very device pixel where the
  // fade begins; h is overwritten in the loop.
  gamePageFadeStrip(0, Y, H, r->scale, &half, &h);
  drawTexture(r, X, Y, W, half - Y, t, &white, uv[0], uv[1], uv[2], uv[1] + vh * (half - Y) / H);
  for (int i = 0; i < FADE_STRIPS; i++) {
    float top;
    gamePageFadeStrip(i, Y, H, r->scale, &top, &h);
    // After rounding to device pixels a strip can be empty: with H 280 at scale 0.1 the fading
    // half has 14 pixels for 48 strips.
    if (!(h > 0)) continue;
    Color tint = {1, 1, 1, gamePageFadeAlpha(i)};
    float v0 = uv[1] + vh * (top - Y) / H, v1 = uv[1] + vh * (top + h - Y) / H;
    drawTexture(r, X, top, W, h, t, &tint, uv[0], v0, uv[2], v1);
  }
  // Two gradients meet at 0.75 H: the black rises from nothing at 0.3 H to 55 percent there and
  // falls back to nothing at the bottom, so the title gets a dark ground while the lower edge
  // still melts into the page.
  const Color clear = {0, 0, 0, 0}, dark = {0, 0, 0, 0.55f};
  drawLinearGradient(r, X, Y + 0.3f * H, W, 0.45f * H, &clear, &dark, X, Y + 0.3f * H, X, Y + 0.75f * H);
  drawLinearGradient(r, X, Y + 0.75f * H, W, 0.25f * H, &dark, &clear, X, Y + 0.75f * H, X, Y + H);
}

void heroTitle(PageFrame *f, Renderer *r, float H) {
  Font *face = uiFace(f->ctx, UI_FACE_HERO);
  char upper[CATALOG_TITLE_MAX * 2];
  utf8Upper(f->game->title ? f->game->title : "", upper, sizeof upper);
  // Leaves 4 px free on both sides, matching the title's left offset below.
  float room = f->W - 8 * f->px;
  float w = fontTextWidthTracked(face, upper, 1.0f, 1.5f);
  // Shrinks a title that is too wide: 1200 units in a room of 900 give 0.75. The spacing between
  // letters is scaled by the same factor when drawing, otherwise the line would still be too long.
  float s = w > room && w > 0 ? room / w : 1.0f;
  // Below this the title would be too small to read, so one wider than room / 0.45 runs past the
  // room instead.
  if (s < 0.45f) s = 0.45f;
  // Subtracting the scaled line height keeps the line's bottom 3 py above the hero's bottom at any
  // scale.
  float lineTop = f->Y + H - 3 * f->py - fontLineHeight(face) * s;
  float x = f->X + 4 * f->px;
  const Color shadow = {0, 0, 0, 0.55f};
  fontDrawTracked(r, face, upper, x + 2, lineTop + 3, s, 1.5f * s, &shadow);
  fontDrawTracked(r, face, upper, x, lineTop, s, 1.5f * s, &uiColors()->text);
}

float heroDraw(PageFrame *f) {
  float H = gamePageHeroHeight(f->W);
  Renderer *r = controlRendererFor(f->ctx, f->X, f->Y, f->W, H);
  // The height is returned even without a renderer, so the sections below keep their places.
  if (!r) return H;
  const GameFiles *files = &f->l->pageFiles;
  int listHere = files->gameId == f->game->id;
  const Texture *t = nullptr;
  // The cover stands in only once the file list has settled without screenshots. Taking it earlier
  // would show the cover briefly and then swap it for a screenshot.
  if (listHere && (files->screenshotCount > 0 || files->state == FILES_READY || files->state == FILES_FAILED)) {
    const char *address = files->screenshotCount > 0 ? files->screenshots[0] : f->game->coverImage;
    if (address && address[0]) t = imageGetAt(&f->l->images, address, IMAGE_LARGE, 0);
  }
  if (t && t->width > 0 && t->height > 0) {
    heroPicture(f, r, t, H);
  } else if (listHere && (files->state == FILES_READY || files->state == FILES_FAILED) && files->screenshotCount == 0) {
    // The list has settled without screenshots and no cover is drawable yet, so the game's own
    // colours fill the hero.
    Color top, bottom;
    gamePageHueColors(f->game->shuffle, &top, &bottom);
    drawLinearGradient(r, f->X, f->Y, f->W, H, &top, &bottom, f->X, f->Y, f->X, f->Y + H);
  } else {
    // The list, or the first screenshot's image, is still on its way: a faint plate holds the
    // place.
    const Color flat = {1, 1, 1, 0.08f};
    drawRoundRect(r, f->X, f->Y, f->W, H, 4, &flat);
  }
  const Color sheen = {1, 1, 1, 0.1f}, none = {1, 1, 1, 0};
  drawLinearGradient(r, f->X, f->Y, f->W, H, &sheen, &none, f->X + 0.8f * f->W, f->Y, f->X + 0.65f * f->W,
                     f->Y + 0.7f * H);
  controlSkin(f->ctx, "vq_hero", f->X, f->Y, f->W, H, 0, 0);
  heroTitle(f, r, H);
  return H;
}

// ---- Description and facts

struct ParagraphDraw {
  PageFrame *f;
  Font *font;
  Renderer *r;
  // y moves down with each paragraph, so after the walk it is the description's bottom.
  float x, y, width;
  int count;
};

void paragraphVisit(const char *text, int length, void *user) {
  ParagraphDraw *d = (ParagraphDraw *)user;
  // The paragraph is a slice of the whole description without a terminator of its own, while the
  // font functions are given no length; hence the copy.
  char *copy = (char *)malloc((size_t)length + 1);
  // Without memory the paragraph is left out and y stays, so no hole appears.
  if (!copy) return;
  memcpy(copy, text, (size_t)length);
  copy[length] = 0;
  float line = fontLineHeight(d->font);
  // The gap goes before every paragraph but the first, so none trails below the last.
  if (d->count) d->y += 0.8f * line;
  float w = 0, h = 0;
  fontWrapSize(d->font, copy, d->width, &w, &h);
  // Without a renderer the text is still measured, and the layout comes out the same.
  if (d->r) fontDrawWrapped(d->r, d->font, copy, d->x, d->y, d->width, h + 1, 0, 0, &uiColors()->text);
  d->y += h;
  d->count++;
  free(copy);
}

// The description and the facts panel from y; the y below the lower of the two.
float descriptionAndFacts(PageFrame *f, float y) {
  Context *ctx = f->ctx;
  // Two columns need 420 for the text, a gap of 6 sx and 320 for the panel: with sx 8 that is 788.
  // Narrower pages put the panel under the text.
  int twoColumns = f->C >= 420 + 6 * f->sx + 320;
  const char *text = f->game->description;
  // The catalogue's own description wins; the one in the file list is used only when that list is
  // ready for this game.
  if ((!text || !text[0]) && f->filesReady) text = f->l->pageFiles.description;
  float descW = fminf(twoColumns ? f->C - 320 - 6 * f->sx : f->C, 1100);
  ParagraphDraw d = {f, uiFace(ctx, UI_FACE_BODY), controlRenderer(ctx), f->cx, y, descW, 0};
  if (text && text[0]) gamePageParagraphs(text, paragraphVisit, &d);
  float descBottom = d.y;

  char year[16], players[64];
  FactRow rows[FACT_ROWS_MAX];
  int count = factsRows(f->game, year, players, rows);
  float panelW = twoColumns ? 320 : fminf(f->C, 520);
  // X + W - 2 px is the same edge as cx + C, so the panel ends flush with the content of the other
  // sections.
  float panelX = twoColumns ? f->X + f->W - 2 * f->px - panelW : f->cx;
  float panelY = twoColumns ? y : descBottom + 8 * f->sy;
  float pad = 1.4f * f->px, innerW = panelW - 2 * pad;
  // The glass must be drawn before what lies on it, yet its size depends on that content. So the
  // facts and categories are first called with 0 for their heights, and again with 1 after the
  // glass.
  float h = gamePageFacts(ctx, f->l, f->position, rows, count, panelX + pad, panelY + pad, innerW, 0);
  int admin = f->l->account.signedIn && f->l->account.administrator;
  float categoriesY = panelY + pad + h + (count > 0 ? 8 * f->sy : 0);
  // h now spans facts, gap and categories: facts of 100, a gap of 64 and categories of 50 make
  // 214.
  if (admin) h = categoriesY - (panelY + pad) + gamePageCategories(ctx, f->l, f->picker, f->position, panelX + pad, categoriesY, innerW, 0);
  float panelH = h + 1.2f * pad;
  if (count > 0 || admin) {
    controlSkin(ctx, "vq_glass", panelX, panelY, panelW, panelH, 0, 0);
    gamePageFacts(ctx, f->l, f->position, rows, count, panelX + pad, panelY + pad, innerW, 1);
    if (admin) gamePageCategories(ctx, f->l, f->picker, f->position, panelX + pad, categoriesY, innerW, 1);
  }
  float factsBottom = count > 0 || admin ? panelY + panelH : panelY;
  return fmaxf(descBottom, factsBottom);
}

// ---- Saves and levels

int saveOrder(const void *a, const void *b) {
  // The sorted array holds pointers, so each argument is a pointer to a pointer. Comparing instead
  // of subtracting cannot overflow.
  const FileEntry *x = *(const FileEntry *const *)a, *y = *(const FileEntry *const *)b;
  return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

float sectionTitle(PageFrame *f, const char *text, float y) {
  Renderer *r = controlRendererFor(f->ctx, f->cx, y, f->C, 28);
  if (r) {
    char upper[128];
    utf8Upper(text, upper, sizeof upper);
    Font *face = uiFace(f->ctx, UI_FACE_SECTION);
    fontDrawTracked(r, face, upper, f->cx, fontCenterY(face, y, 28), 1.0f, 2.0f, &uiColors()->accent);
  }
  // The y comes back unchanged; callers add their own step of 32 or 36 for the title.
  return y;
}

// Saves (kind 7) and levels (kind 8) of the shown version; the height, 0 when none.
float savesAndLevels(PageFrame *f, float y) {
  if (!f->installed || !f->filesReady) return 0;
  const char *version = gameVersionName(f->l, f->game, f->entry);
  if (!version || !version[0]) return 0;
  const GameFiles *files = &f->l->pageFiles;
  // Pointers into the page's file list, good for this draw only.
  const FileEntry *kinds[2][SAVES_MAX];
  int counts[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    // All matches are gathered and sorted before the cut to 12, so the lowest order values stay
    // and not merely the first ones found.
    const FileEntry *all[FILES_ENTRIES_MAX];
    int n = 0;
    for (int i = 0; i < files->count && n < FILES_ENTRIES_MAX; i++) {
      const FileEntry *e = &files->entries[i];
      // Relies on the level kind being the number right after the save kind.
      if (e->kind == FILE_KIND_SAVE + k && e->version && !strcmp(e->version, version)) all[n++] = e;
    }
    qsort(all, (size_t)n, sizeof all[0], saveOrder);
    for (int i = 0; i < n && i < SAVES_MAX; i++) kinds[k][counts[k]++] = all[i];
  }
  if (counts[0] + counts[1] == 0) return 0;
  sectionTitle(f, uiText(UI_SAVES_AND_LEVELS), y);
  const UiColors *c = uiColors();
  Font *small = uiFace(f->ctx, UI_FACE_SMALL), *bold = uiFace(f->ctx, UI_FACE_BOLD);
  float rowY = y + 32;
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < counts[k]; i++, rowY += 34) {
      Renderer *r = controlRendererFor(f->ctx, f->cx, rowY, f->C, 34);
      // The loop header moves rowY on, so a row that is not drawn still takes up its 34 units.
      if (!r) continue;
      const FileEntry *e = kinds[k][i];
      char fit[400];
      fontFitEllipsis(small, uiText(k ? UI_LEVEL_FILE : UI_SAVE_FILE), 1.0f, 90, fit, sizeof fit);
      fontDrawText(r, small, fit, f->cx, fontCenterY(small, rowY, 34), &c->accent);
      const char *label = e->label && e->label[0] ? e->label : e->name ? e->name : "";
      // The name may use at most 42 percent of the width, which leaves room for the note; the
      // returned width places the note right behind it.
      float lw = fontFitEllipsis(bold, label, 1.0f, 0.42f * f->C, fit, sizeof fit);
      fontDrawText(r, bold, fit, f->cx + 102, fontCenterY(bold, rowY, 34), &c->text);
      if (e->note && e->note[0]) {
        float nx = f->cx + 102 + lw + 12;
        fontFitEllipsis(small, e->note, 1.0f, f->cx + f->C - nx, fit, sizeof fit);
        fontDrawText(r, small, fit, nx, fontCenterY(small, rowY, 34), &c->textDim);
      }
    }
  // Title and rows together: two saves and one level give 32 + 3 * 34 = 134.
  return rowY - y;
}

// ---- Discussion

float discussion(PageFrame *f, float y) {
  Context *ctx = f->ctx;
  Launcher *l = f->l;
  ForumState *forum = &l->forum;
  const UiColors *c = uiColors();
  sectionTitle(f, uiText(UI_GAME_DISCUSSION), y);
  // Runs on every draw with 0 as its last argument; the retry button below passes 1.
  forumGameThreadsFetch(forum, f->game->id, 0);
  float rowY = y + 36;
  Font *body = uiFace(ctx, UI_FACE_BODY);
  int mine = forum->gameId == f->game->id;
  // A reload with threads already at hand counts as settled, so the old rows stay visible instead
  // of giving way to the loading text. Threads of another game never count.
  int settled = mine && (forum->gameState != FORUM_LOADING || forum->gameCount > 0);
  // A failure can come with threads from before; then the message and the rows are both shown.
  if (settled && forum->gameState == FORUM_FAILED) {
    char text[400];
    snprintf(text, sizeof text, "%s: %s", uiText(UI_GAME_THREADS_FAILED), forum->gameError);
    uiTextDraw(ctx, UI_FACE_BODY, text, f->cx, rowY, 28, &c->textDim);
    Rect retry = {f->cx, rowY + 34, 200, 36};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_GAME_THREADS_RETRY), &retry, &c->text, 1, 0))
      forumGameThreadsFetch(forum, f->game->id, 1);
    rowY += 34 + 36 + 8;
  } else if (settled && forum->gameCount == 0) {
    uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_GAME_THREADS_EMPTY), f->cx, rowY, 28, &c->textDim);
    rowY += 36;
  } else if (!settled) {
    uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_GAME_THREADS_LOADING), f->cx, rowY, 28, &c->textDim);
    rowY += 36;
  }
  if (settled)
    for (int i = 0; i < forum->gameCount && i < FORUM_GAME_THREADS_MAX; i++, rowY += 64) {
      const ForumThread *t = &forum->gameThreads[i];
      Rect row = {f->cx, rowY, f->C, 64};
      int clicked = forumThreadRows(ctx, l, t, nullptr, &row);
      if (clicked) {
        // Origin 0 marks the thread as opened from a game page, which gamePageDraw and the history
        // check later. The scroll offset belongs to the list and is reset with it.
        forum->origin = 0;
        forumThreadFetch(forum, t->id, 1);
        f->page->scroll.offset = 0;
      }
    }
  if (l->account.signedIn) {
    Rect start = {f->cx, rowY + 8, 240, 36};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_START_DISCUSSION), &start, &c->text, 1, 0)) {
      navOpenNewTopic(l, f->game->id);
    }
    rowY += 8 + 36;
  } else {
    char fit[200];
    fontFitEllipsis(body, uiText(UI_SIGN_IN_TO_START), 1.0f, f->C, fit, sizeof fit);
    uiTextDraw(ctx, UI_FACE_BODY, fit, f->cx, rowY + 8, 28, &c->textDim);
    rowY += 8 + 28;
  }
  return rowY - y;
}

// The strip of the hub's screenshots led by the trailer tile; back at its start for a new game.
float pageGallery(PageFrame *f, float y) {
  // gamePageDraw raises the flag when the game changes; it is cleared here so the user's own
  // scrolling survives the next draws.
  if (f->page->galleryReset) {
    f->page->galleryBar.offset = 0;
    f->page->galleryReset = 0;
  }
  const GameFiles *files = &f->l->pageFiles;
  GalleryStrip strip = {};
  // Before the list is ready the strip has no screenshots, but the trailer is still passed on.
  strip.items = f->filesReady ? files->screenshots : nullptr;
  strip.count = f->filesReady ? files->screenshotCount : 0;
  strip.videoId = f->game->videoId;
  strip.bar = &f->page->galleryBar;
  strip.trailer = &f->page->trailer;
  return galleryDraw(f->ctx, f->l, &strip, f->cx, y, f->C);
}

// Adds a shown section's height: the next starts 8 sy below it.
void sectionNext(PageFrame *f, float *y, float height) {
  // A hidden section has height 0 and adds no gap, so gaps never pile up. With sy 8, a section of
  // 100 moves y by 164.
  if (height > 0) *y += height + 8 * f->sy;
}

void pageBody(PageFrame *f, const Rect *area) {
  Context *ctx = f->ctx;
  const ThemeMetrics *m = controlMetrics(ctx);
  Renderer *r = contextRenderer(ctx);
  // The pop at the end depends on the same r, which keeps push and pop paired.
  if (r) rendererClipPush(r, area->x, area->y, area->w, area->h);
  // Half of the wider splitter measure is kept free at the right edge, so the scroll area does not
  // lie under the splitter's grab zone.
  float grab = fmaxf(m->dock_splitter_grab, m->splitter_width) / 2;
  contextSetCursorX(ctx, area->x);
  contextSetCursorY(ctx, area->y);
  ScrollAreaFrame sf;
  beginScrollArea(&sf, ctx, "page", &f->page->scroll, area->w - grab, area->h);
  f->X = sf.x;
  f->Y = contextCursorY(ctx);
  f->W = sf.viewWidth;
  // The margins are 4 px on the left and 2 px on the right, which is why C is 6 px less than W.
  f->cx = f->X + 4 * f->px;
  f->C = f->W - 6 * f->px;

  float y = f->Y + heroDraw(f) + f->sy;
  y = gameActionsDraw(ctx, f->l, &f->page->actions, f->position, f->cx, y, f->C);
  f->entry = libraryFind(&f->l->library, f->game->id);  // the row may have added or removed it
  f->installed = libraryInstalled(f->entry);
  // Sections that return a height are passed as they are; those that return the y below them have
  // y subtracted first. Mixing the two up would throw the rest of the page far down.
  sectionNext(f, &y, pageGallery(f, y));
  y = descriptionAndFacts(f, y) + 8 * f->sy;
  // Administrator editors: players and the default version.
  sectionNext(f, &y, playersEditorDraw(f->ctx, f->l, &f->page->editors, f->position, f->cx, y, f->C) - y);
  sectionNext(f, &y, defaultVersionEditorDraw(f->ctx, f->l, f->position, f->cx, y, f->C) - y);
  // Documents of an installed game, then the administrator's editor of them.
  sectionNext(f, &y, documentsListDraw(ctx, f->l, &f->page->doc, f->position, f->cx, y, f->C));
  sectionNext(f, &y, documentsEditorDraw(f->ctx, f->l, &f->page->editors, f->position, f->cx, y, f->C) - y);
  // Startup files editor.
  sectionNext(f, &y, startupEditorDraw(f->ctx, f->l, &f->page->editors, f->position, f->cx, y, f->C) - y);
  sectionNext(f, &y, savesAndLevels(f, y));
  sectionNext(f, &y, discussion(f, y));
  // Own screenshots.
  sectionNext(f, &y, shotsSectionDraw(f->ctx, f->l, &f->page->shots, f->position, f->cx, y, f->C) - y);

  // The sections drew at absolute positions, so the cursor goes back to the origin and one advance
  // covers the whole content, with 120 units of free space at the end.
  contextSetCursorX(ctx, f->X);
  contextSetCursorY(ctx, f->Y);
  contextAdvance(ctx, f->W, y + 120 - f->Y, 0);
  endScrollArea(ctx, &f->page->scroll, &sf);
  if (r) rendererClipPop(r);
}
}  // namespace

// Width 1000 gives 400; below 700 the height stays at 280 and above 1300 at 520.
float gamePageHeroHeight(float width) { return clampf(0.4f * width, 280, 520); }

void gamePageHueColors(float h, Color *top, Color *bottom) {
  // Keeps only the fraction, so -0.25 becomes 0.75.
  h = h - floorf(h);
  float rgb[2][3];
  const float value[2] = {0.6f, 0.2f};
  for (int k = 0; k < 2; k++) {
    float v = value[k], s = 0.45f;
    // The usual HSV conversion by six sectors. Hue 0.5 at value 0.6 falls in sector 3 with
    // fraction 0, giving p 0.33 and q 0.6, and so the cyan 0.33, 0.6, 0.6.
    float sector = h * 6, frac = sector - floorf(sector);
    // A tiny negative hue can round to exactly 1 above, which makes sector 6; the remainder turns
    // it into 0 and keeps the table index in range.
    int i = (int)floorf(sector) % 6;
    float p = v * (1 - s), q = v * (1 - s * frac), t = v * (1 - s * (1 - frac));
    const float table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    memcpy(rgb[k], table[i], sizeof rgb[k]);
  }
  *top = Color{rgb[0][0], rgb[0][1], rgb[0][2], 1};
  *bottom = Color{rgb[1][0], rgb[1][1], rgb[1][2], 0};
}

void gamePageFadeStrip(int strip, float Y, float H, float scale, float *top, float *height) {
  // The scale is divided by below, so a zero or tiny one counts as 1.
  const float s = scale >= 0.01f ? scale : 1.0f;
  // One function gives both ends of a strip, so neighbours share the same rounded edge; a gap or
  // overlap would show as a line in the fade. With Y 0, H 400 and scale 1 the edges run 200, 204,
  // 208 and so on to 400.
  auto edge = [&](int k) { return roundf((Y + H / 2 + (float)k * (H / 2) / kStrips) * s) / s; };
  *top = edge(strip);
  *height = edge(strip + 1) - *top;
}

float gamePageFadeAlpha(int strip) {
  // Taken at the strip's middle, which gives about 0.9997 for strip 0 and 0.0003 for strip 47: the
  // fade starts and ends without a visible step.
  float t = 1.0f - ((float)strip + 0.5f) / kStrips;
  return (3 - 2 * t) * t * t;
}

int gamePageParagraphs(const char *text, void (*visit)(const char *, int, void *), void *user) {
  if (!text) return 0;
  int count = 0;
  const char *s = text;
  while (*s) {
    while (*s == '\n' || *s == '\r') s++;
    if (!*s) break;
    // For "A\n\n\nB\n" this finds A, the third break is skipped as a leading one, and B loses its
    // trailing break: two paragraphs.
    const char *end = strstr(s, "\n\n");
    int n = end ? (int)(end - s) : (int)strlen(s);
    while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n')) n--;
    if (n > 0) {
      // Without a visitor the paragraphs are only counted.
      if (visit) visit(s, n, user);
      count++;
    }
    s = end ? end + 2 : s + strlen(s);
  }
  return count;
}

void gamePageDraw(Context *ctx, Launcher *l, GamePage *page, TermPicker *picker, const Rect *area) {
  // Written as "not greater than zero" so that NaN sizes are turned away as well.
  if (!page || !area || !(area->w > 0) || !(area->h > 0)) return;
  int sel = l->page.selectedGame;
  if (sel < 0 || sel >= l->catalog.live.count) {
    // With no game remembered, the next valid selection counts as new and resets scroll and
    // gallery.
    page->shownGameId = 0;
    // Until the catalogue has loaded, a missing selection does not yet mean an empty library.
    if (l->catalog.loadState != CATALOG_LOADED) return;
    const ThemeMetrics *m = controlMetrics(ctx);
    Renderer *r = contextRenderer(ctx);
    Font *f = contextFont(ctx);
    if (r && f)
      fontDrawText(r, f, uiText(UI_LIBRARY_EMPTY), area->x + 4 * m->padding[0],
                   fontCenterY(f, area->y + 4 * m->padding[1], 58), &uiColors()->textDim);
    return;
  }
  PageFrame f = {};
  f.ctx = ctx;
  f.l = l;
  f.page = page;
  f.picker = picker;
  f.position = sel;
  f.game = &l->catalog.live.records[sel];
  if (page->shownGameId != f.game->id) {
    page->shownGameId = f.game->id;
    page->galleryReset = 1;
    page->scroll.offset = 0;
  }
  f.entry = libraryFind(&l->library, f.game->id);
  f.installed = libraryInstalled(f.entry);
  f.filesReady = filesReadyFor(&l->pageFiles, f.game->id);
  const ThemeMetrics *m = controlMetrics(ctx);
  f.sx = m->spacing[0];
  f.sy = m->spacing[1];
  f.px = m->padding[0];
  f.py = m->padding[1];
  // A thread opened from another game's page closes; the thread view and the document view
  // replace the page while they belong to this game.
  ForumState *forum = &l->forum;
  if (forum->viewOpen && forum->origin == 0 && forum->gameId != f.game->id) forum->viewOpen = 0;
  if (page->doc.view.active && page->doc.view.gameId != f.game->id) documentPageClose(&page->doc);
  if (page->doc.view.active) {
    // The same side margins as pageBody uses, so the document lines up with the page it replaces.
    Rect inner = {area->x + 4 * f.px, area->y + f.py, area->w - 6 * f.px, area->h - f.py};
    documentPage(ctx, l, &page->doc, &inner);
    return;
  }
  pageBody(&f, area);
}

void gamePageKeys(Context *ctx, Launcher *l, int arrows) {
  // A focused control or an open popup gets the keys first.
  if (contextHasFocus(ctx) || contextPopupActive(ctx)) return;
  int sel = l->page.selectedGame;
  // Stays -1 when the selection is not in the visible order. Left then does nothing, and Right
  // goes to the first game of the list.
  int at = -1;
  const int32_t *order = l->page.titleOrder;
  int count = order ? l->page.titleOrderCount : 0;
  for (int i = 0; i < count; i++)
    if (order[i] == sel) at = i;
  int next = sel;
  if (arrows) {
    if (contextKeyPressed(ctx, KEY_LEFT) && at > 0) next = order[at - 1];
    else if (contextKeyPressed(ctx, KEY_RIGHT) && at + 1 < count) next = order[at + 1];
  }
  // Enter starts the game selected before this call, even when an arrow was pressed in the same
  // frame.
  if (contextKeyPressed(ctx, KEY_ENTER) && sel >= 0) playAskStart(l, sel, 0, nullptr, 1);
  if (next != sel) {
    l->page.selectedGame = next;
    contextRequestRedraw(ctx);
  }
}
