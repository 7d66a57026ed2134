// Pages: the browse page drawn.
#include "pages/selaa_page.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controls/contextmenu.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "pages/nav.h"
#include "ui/theme.h"
#include "pages/home.h"
#include "pages/ui.h"
#include "ui/layout.h"

namespace {

// Draws the browse page and turns its input into state changes, once per frame through selaaDraw.
// That call restores a saved view if asked, brings the result up to date with selaaSync, then
// draws either the overview of term tiles or one term's game list in a scroll area. Clicks that
// alter the list's contents set dirty, and the next frame's sync rebuilds the result before the
// grid reads it. Scroll area 0 belongs to the overview and 1 to the list. At the end the view
// words and offsets are copied out again for the navigation history.
constexpr uint32_t kClearIcon = 58614;
// Runs parallel to kSectionTitles: the same index picks a section's list and its heading, so both
// arrays must change together.
constexpr int kSectionLists[4] = {TERM_GENRES, TERM_THEMES, TERM_TAGS, TERM_LANGUAGES};
constexpr UiTextId kSectionTitles[4] = {UI_BROWSE_GENRES, UI_BROWSE_THEMES, UI_BROWSE_TAGS, UI_BROWSE_LANGUAGES};

// Looks the term up afresh from its indexes and checks both, giving null when they do not fit the
// live catalogue. Callers must handle null.
const CatalogTerm *shownTerm(const Catalog *c, const SelaaState *s) {
  if (s->termList < 0 || s->termList >= TERM_LIST_COUNT) return nullptr;
  const CatalogTermListData *d = &c->live.terms[s->termList];
  return s->termIndex >= 0 && s->termIndex < d->count ? &d->items[s->termIndex] : nullptr;
}

// Width of a label upper-cased in face 3 with tracking 1.6, plus pad.
float captionWidth(Context *ctx, const char *label, float pad) {
  char upper[256];
  utf8Upper(label, upper, sizeof upper);
  return fontTextWidthTracked(uiFace(ctx, UI_FACE_INITIAL), upper, 1.0f, 1.6f) + pad;
}

// Moves just the list's scroll area; the overview keeps its place for when the user returns to it.
void scrollTop(SelaaPage *sp) { sp->scroll[1].offset = 0; }

// The picker's actions on the browse page (user: the SelaaPage): a hit hides its term.
const CatalogTerm *hitTerm(const TermPicker *tp, const TermHit *hit) {
  // The indexes are used unchecked, so a hit must come from a search in the catalogue that is live
  // now.
  return &tp->l->catalog.live.terms[hit->list].items[hit->term];
}
// Tells the picker that a hit is hidden already, using the same pair of list and id that
// selaaHideAdd uses to refuse duplicates.
int hideDim(void *user, const TermPicker *tp, const TermHit *hit) {
  const SelaaState *s = &((const SelaaPage *)user)->state;
  const CatalogTerm *t = hitTerm(tp, hit);
  for (int32_t i = 0; i < s->hiddenCount; i++)
    if (s->hidden[i].list == hit->list && s->hidden[i].termId == t->termId) return 1;
  return 0;
}
void hideChoose(void *user, const TermPicker *tp, const TermHit *hit) {
  SelaaPage *sp = (SelaaPage *)user;
  const CatalogTerm *t = hitTerm(tp, hit);
  // Scrolls up just when a term was really added; a refused one leaves the view where it was.
  if (selaaHideAdd(&sp->state, hit->list, t->termId, t->name ? t->name : "")) scrollTop(sp);
}

void selaaTile(Context *ctx, Launcher *l, SelaaPage *sp, int list, int index, float x, float y, float t) {
  const CatalogTerm *term = &l->catalog.live.terms[list].items[index];
  const UiColors *c = uiColors();
  // The tiles share the label "cat", so the id scope tells them apart. List 2, index 5 gives
  // 131078; ids stay distinct while a list has at most 65536 terms.
  contextPushId(ctx, (uint32_t)(list * 65536 + index + 1));
  int hovered = 0;
  contextSetHitLabel(ctx, term->name ? term->name : "");
  if (uiClickArea(ctx, "cat", x, y, t, 128, &hovered)) {
    selaaOpenTerm(&sp->state, list, index);
    scrollTop(sp);
  }
  controlSkin(ctx, "vq_glass", x, y, t, 128, 0, 0);
  // Input was handled above, so a null renderer skips the drawing without losing a click.
  Renderer *r = controlRendererFor(ctx, x, y, t, 128);
  if (r) {
    rendererClipPush(r, x, y, t, 128);
    float a[4], b[4];
    // The gradient is painted first and the picture over it, so a tile whose image is absent or
    // not yet loaded still has a coloured band.
    selaaTileColors(term->name ? term->name : "", a, b);
    const Color ca = {a[0], a[1], a[2], a[3]}, cb = {b[0], b[1], b[2], b[3]};
    drawLinearGradient(r, x, y, t, 64, &ca, &cb, x, y, x, y + 64);
    Texture *pic = term->image && term->image[0] ? imageGetAt(&l->images, term->image, IMAGE_PREVIEW, 0) : nullptr;
    if (pic && pic->width > 0 && pic->height > 0) {
      float uv[4];
      uiCropUv((float)pic->width, (float)pic->height, t, 64, uv);
      const Color white = {1, 1, 1, 1};
      drawTexture(r, x, y, t, 64, pic, &white, uv[0], uv[1], uv[2], uv[3]);
    }
    if (hovered) drawRectOutline(r, x, y, t, 128, &c->accent);
    char name[160], fit[320];
    uiCapitalize(term->name ? term->name : "", name, sizeof name);
    Font *f = uiFace(ctx, UI_FACE_BOLD);
    // The 92 taken off are the 16 before the name and 76 on the right for the game count with its
    // own margin.
    fontFitEllipsis(f, name, 1.0f, t - 92, fit, sizeof fit);
    fontDrawText(r, f, fit, x + 16, fontCenterY(f, y + 64, 64), hovered ? &c->highlight : &c->text);
    char count[16];
    snprintf(count, sizeof count, "%d", term->count);
    Font *s = uiFace(ctx, UI_FACE_SMALL);
    fontDrawText(r, s, count, x + t - 16 - fontTextWidth(s, count), fontCenterY(s, y + 64, 64), &c->textDim);
    // The tooltip appears just when the ellipsis cut the name short, as it would otherwise repeat
    // what is visible.
    if (hovered && strcmp(fit, name) != 0) contextTooltip(ctx, name);
    rendererClipPop(r);
  }
  contextPopId(ctx);
}

float selaaOverview(Context *ctx, Launcher *l, SelaaPage *sp, TermPicker *tp, float x0, float y, float w, float viewTop,
                    float viewBottom) {
  // Mode 1 is the value selaaList passes to the picker strip. Text left over from there is cleared
  // so that it does not reappear when another term is opened.
  if (tp->used && tp->mode == 1) {
    tp->text[0] = 0;
    tp->open = 0;
  }
  int admin = l->account.signedIn && l->account.administrator;
  int c = selaaTileColumns(w);
  // Shares out what the gaps leave: 1000 wide with 4 columns gives (1000 - 54) / 4 = 236.5 per
  // tile.
  float t = (w - (float)(c - 1) * 18) / (float)c;
  for (int k = 0; k < 4; k++) {
    const CatalogTermListData *d = &l->catalog.live.terms[kSectionLists[k]];
    int shown = 0;
    // Administrators also see terms without games. This test must match the one in the drawing
    // loop below, or a heading could stand over an empty section.
    for (int32_t i = 0; i < d->count; i++) shown += d->items[i].count > 0 || admin;
    if (shown == 0) continue;
    uiLabel(ctx, uiText(kSectionTitles[k]), x0, y, w);
    int n = 0;
    for (int32_t i = 0; i < d->count; i++) {
      if (!(d->items[i].count > 0 || admin)) continue;
      // Placement follows n, the number of tiles let through, so skipped terms leave no holes.
      // With 4 columns, n = 5 lands in column 1 of row 1; a row is 128 high plus an 18 gap.
      float tx = x0 + (float)(n % c) * (t + 18), ty = y + 56 + (float)(n / c) * 146;
      if (ty + 128 > viewTop && ty < viewBottom) selaaTile(ctx, l, sp, kSectionLists[k], i, tx, ty, t);
      n++;
    }
    // Advances by full rows whether or not the tiles were in view, which keeps the scroll height
    // steady. Nine tiles in 4 columns take 3 rows: 56 + 438 + 32 = 526.
    y += 56 + (float)((n + c - 1) / c) * 146 + 32;
  }
  return y;
}

// The hidden-term chips and "Näytä kaikki" from y; the y where the list continues.
float selaaChips(Context *ctx, SelaaPage *sp, float x0, float y, float w) {
  SelaaState *s = &sp->state;
  if (s->hiddenCount == 0) return y;
  y += 4;
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  float x = x0;
  // Holds -2 for no click, -1 for clearing all, otherwise an index. The removal waits until after
  // the loop because selaaHideRemove shifts the array being walked.
  int removed = -2;
  for (int32_t i = 0; i < s->hiddenCount; i++) {
    const char *kind = termPickerKindLabel(s->hidden[i].list);
    float kw = kind ? fontTextWidth(f, kind) + 4 : 0;
    char name[160], fit[320];
    uiCapitalize(s->hidden[i].name, name, sizeof name);
    // The text is limited so that even the longest chip, with its padding and kind label, fits
    // within one row.
    float lw = fontFitEllipsis(f, name, 1.0f, w - 16 - 20 - kw, fit, sizeof fit);
    float cw = lw + 16 + 20 + kw;
    // Wraps when the chip would cross the right edge, except at the start of a row, where wrapping
    // would leave an empty line.
    if (x > x0 && x + cw > x0 + w) x = x0, y += 28;
    TermChip chip = {(uint32_t)i + 1, name, kind, x, y, cw, 1, fit};
    if (termPickerChip(ctx, UI_FACE_SMALL, &chip)) removed = i;
    x += cw + 4;
  }
  float aw = fontTextWidth(f, uiText(UI_SHOW_ALL));
  if (x > x0 && x + aw > x0 + w) x = x0, y += 28;
  int hovered = 0;
  if (uiClickArea(ctx, "hideclear", x, y, aw, 24, &hovered)) removed = -1;
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_SHOW_ALL), x, y, 24, hovered ? &uiColors()->text : &uiColors()->textDim);
  if (removed != -2) {
    selaaHideRemove(s, removed);
    scrollTop(sp);
  }
  return y + 24;
}

void selaaSortMenu(Context *ctx, SelaaPage *sp, const Rect *button) {
  SelaaState *s = &sp->state;
  char label[160];
  // The label texts must follow UI_ORDER_NAME in the order of SelaaSort, since the sort value is
  // used as an offset.
  snprintf(label, sizeof label, "%s: %s", uiText(UI_ORDER), uiText(UI_ORDER_NAME + s->sort));
  if (uiSkinButton(ctx, "vq_button", label, button, &uiColors()->text, 1, 1))
    contextMenuOpenAt(ctx, &sp->sortMenuOwner, button->x, button->y + button->h);
  int chosen = -1;
  if (contextMenuBegin(ctx, &sp->sortMenuOwner)) {
    // Item ids start at 1, so the sort value is the chosen id less one: item 4 is sort 3, the
    // discussion order.
    for (int i = 0; i < 5; i++)
      contextMenuItem(ctx, i + 1, uiText(UI_ORDER_NAME + i), nullptr, MENU_ENABLED | (s->sort == i ? MENU_CHECKED : 0));
    if (contextMenuEnd(ctx, &sp->sortMenuOwner, &chosen) && chosen - 1 != s->sort) {
      s->sort = chosen - 1;
      s->page = 0;
      s->dirty = 1;
    }
  }
}

// The member list's parts of a card: outlines and badge of a member, the add or remove button.
void selaaMemberCard(Context *ctx, Launcher *l, SelaaPage *sp, int32_t pos, float x, float y, float cw, float ch) {
  SelaaState *s = &sp->state;
  const UiColors *c = uiColors();
  const GameRecord *g = &l->catalog.live.records[pos];
  const CatalogTerm *term = shownTerm(&l->catalog, s);
  if (!term) return;
  // Takes waiting and running changes into account, so the outline and badge switch after a click
  // without waiting for the catalogue to be updated.
  int member = selaaIsMember(&l->requests, &l->catalog, pos, s->termList, s->termIndex);
  int saving = selaaEditFind(&l->requests, g->id, s->termList, term->termId) != nullptr;
  Renderer *r = controlRendererFor(ctx, x, y, cw, ch);
  if (r && member) {
    // Three outlines, each one unit further in, make a thicker frame.
    for (int k = 0; k < 3; k++) drawRectOutline(r, x + (float)k, y + (float)k, cw - 2.0f * (float)k, ch - 2.0f * (float)k, &c->accent);
    char name[160], fit[320];
    uiCapitalize(term->name ? term->name : "", name, sizeof name);
    Font *f = uiFace(ctx, UI_FACE_SMALL);
    float tw = fontFitEllipsis(f, name, 1.0f, cw - 24, fit, sizeof fit);
    Color fill = uiDim(&c->surface, 0.9f);
    drawRect(r, x + 6, y + 6, tw + 12, 20, &fill);
    fontDrawText(r, f, fit, x + 12, fontCenterY(f, y + 6, 20), &c->accent);
  }
  if (r) {
    const Color clear = {0, 0, 0, 0}, dark = {0, 0, 0, 0.75f};
    drawLinearGradient(r, x, y + ch - 62, cw, 62, &clear, &dark, x, y + ch - 62, x, y + ch);
  }
  Rect b = {x + 6, y + ch - 34, cw - 12, 28};
  // The card's own scope uses the same product plus 1, so the button and the card's click areas
  // get separate ids for one game.
  contextPushId(ctx, (uint32_t)g->id * 2654435761u + 2);
  int clicked;
  // A pending change comes before both other states, so the button shows saving instead of
  // offering the opposite action.
  if (saving) clicked = uiSkinButton(ctx, "vq_button", uiText(UI_TERM_SAVING), &b, &c->text, 0, 0);
  else if (member) clicked = uiSkinButton(ctx, "vq_button", uiText(UI_TERM_REMOVE), &b, &c->text, 1, 0);
  else clicked = uiSkinButton(ctx, "vq_play", uiText(UI_TERM_ADD), &b, &c->surface, 1, 0);
  contextPopId(ctx);
  // selaaMemberToggle does not look at the account itself, so the administrator test has to be
  // made here.
  if (clicked && l->account.signedIn && l->account.administrator && term->termId > 0) {
    // Dirty is not set: the result stays as it is, and the touched list keeps the game visible
    // through later rebuilds until the filters are reset.
    selaaMemberToggle(&l->requests, &l->catalog, pos, s->termList, s->termIndex, s->touched, &s->touchedCount);
    contextRequestRedraw(ctx);
  }
}

void selaaCard(Context *ctx, Launcher *l, SelaaPage *sp, int32_t pos, float x, float y, float cw, float ch,
               float pitch) {
  const GameRecord *g = &l->catalog.live.records[pos];
  const UiColors *c = uiColors();
  float cardH = 8 + ch + 2 * pitch;
  int members = sp->state.memberList;
  int hovered = uiPointerIn(ctx, x, y, cw, cardH);
  contextPushId(ctx, (uint32_t)g->id * 2654435761u + 1);
  contextSetHitLabel(ctx, g->title);
  // With the member list on, the bottom 40 of the cover are left out of the click areas. The add
  // or remove button starts 34 above that edge, so pressing it does not open the game as well.
  int open = members ? uiClickArea(ctx, "result", x, y, cw, ch - 40, nullptr) ||
                           uiClickArea(ctx, "resultT", x, y + ch, cw, cardH - ch, nullptr)
                     : uiClickArea(ctx, "result", x, y, cw, cardH, nullptr);
  if (open) navOpenGame(l, pos);
  if (hovered) contextTooltip(ctx, g->title);
  contextPopId(ctx);
  Renderer *r = controlRendererFor(ctx, x, y, cw, cardH);
  Rect cover = {x, y, cw, ch};
  uiCardCover(r, l, g, &cover, hovered);
  if (members) selaaMemberCard(ctx, l, sp, pos, x, y, cw, ch);
  // Comes after the member card because its button must take input even when there is nothing to
  // draw on.
  if (!r) return;
  rendererClipPush(r, x, y + ch + 8, cw, 2 * pitch);
  fontDrawWrapped(r, uiFace(ctx, UI_FACE_TINY), g->title ? g->title : "", x, y + ch + 8, cw, 2 * pitch, 0, 0,
                  hovered ? &c->highlight : &c->text);
  rendererClipPop(r);
}

float selaaGrid(Context *ctx, Launcher *l, SelaaPage *sp, float x0, float y, float w, float viewTop,
                float viewBottom) {
  SelaaState *s = &sp->state;
  const UiColors *c = uiColors();
  int n = selaaGridColumns(w);
  // Another column count changes the row heights and the page size, so the old offset would point
  // at different games.
  if (n != s->columns) scrollTop(sp);
  // Kept in the state for the next selaaSync, which needs the column count to clamp the page.
  s->columns = n;
  // The cover is a 3:4 portrait: at width 1000 with 6 columns a card is about 151.7 wide and its
  // cover about 202.2 high.
  float cw = (w - (float)(n - 1) * 18) / (float)n, ch = cw / 0.75f;
  float pitch = fontLinePitch(uiFace(ctx, UI_FACE_TINY)), cardH = 8 + ch + 2 * pitch;
  int paging = l->prefs.values.paging, pageSize = l->prefs.values.pageSize;
  int32_t per = selaaPerPage(s->resultCount, n, s->memberList, paging, pageSize);
  int32_t pages = selaaPageCount(s->resultCount, n, s->memberList, paging, pageSize);
  // Clamped again because the column count may have changed just above, after selaaSync clamped
  // with the earlier one.
  if (s->page >= pages) s->page = pages - 1;
  if (s->page < 0) s->page = 0;
  // The last page is cut at the result's end: page 1 of 100 games at 54 a page covers positions 54
  // to 99.
  int32_t first = s->page * per, last = first + per < s->resultCount ? first + per : s->resultCount;
  if (first >= last) {
    // Tells a list emptied by hidden terms apart from one without matching games, so the user
    // knows where to look.
    uiTextDraw(ctx, UI_FACE_SMALL, uiText(s->hiddenGames > 0 ? UI_ALL_HIDDEN : UI_NO_GAMES), x0, y, 26, &c->textDim);
    return y + 26 + 60;
  }
  int32_t count = last - first;
  for (int32_t i = 0; i < count; i++) {
    float x = x0 + (float)(i % n) * (cw + 18), yy = y + (float)(i / n) * (cardH + 8);
    // Cards outside the view are skipped, which also spares their image requests and click areas;
    // the height below still counts them.
    if (yy + cardH > viewTop && yy < viewBottom) selaaCard(ctx, l, sp, s->result[first + i], x, yy, cw, ch, pitch);
  }
  // Requests up to one row of covers from the start of the next page, so that they can be loading
  // before the user turns to it.
  for (int32_t i = last; i < last + n && i < s->resultCount; i++) {
    const GameRecord *g = &l->catalog.live.records[s->result[i]];
    if (g->coverImage) imageGetAt(&l->images, g->coverImage, IMAGE_PREVIEW, 0);
  }
  y += (float)((count + n - 1) / n) * (cardH + 8);
  if (pages > 1) {
    y += 24;
    char text[64];
    snprintf(text, sizeof text, uiText(UI_PAGE_OF), s->page + 1, pages);
    // The 80 are two 28 buttons and two 12 gaps, so the whole strip is centred and not just the
    // text.
    float tw = fontTextWidth(uiFace(ctx, UI_FACE_SMALL), text), bx = x0 + (w - 80 - tw) / 2;
    Rect prev = {bx, y, 28, 28}, next = {bx + 28 + 12 + tw + 12, y, 28, 28};
    // Turning a page needs no dirty flag, since result already holds every page and the page
    // number merely selects a slice. The cards above are drawn by now, so the change shows on the
    // next draw.
    if (uiSmallButton(ctx, "sprev", &prev, -1, s->page > 0)) s->page--, scrollTop(sp);
    uiTextDraw(ctx, UI_FACE_SMALL, text, bx + 40, y, 28, &c->textDim);
    if (uiSmallButton(ctx, "snext", &next, 1, s->page < pages - 1)) s->page++, scrollTop(sp);
    y += 28;
  }
  return y + 60;
}

// Member list on or off: the member filter, page and touched games reset, dirty, to the top.
void memberReset(SelaaPage *sp, int on) {
  SelaaState *s = &sp->state;
  // The member search text is left alone, so switching the list off and on again keeps it.
  s->memberList = on;
  s->memberFilter = 0;
  s->page = 0;
  s->touchedCount = 0;
  s->dirty = 1;
  scrollTop(sp);
}

// The member filters and the member search box; the y where the grid starts.
float selaaMemberRow(Context *ctx, SelaaPage *sp, float x0, float y, float w) {
  SelaaState *s = &sp->state;
  const UiColors *c = uiColors();
  static const UiTextId kLabels[3] = {UI_BROWSE_ALL, UI_INCLUDED, UI_NOT_INCLUDED};
  float x = x0;
  for (int i = 0; i < 3; i++) {
    const char *label = uiText(kLabels[i]);
    contextPushId(ctx, 0x4D454D00u + (uint32_t)i);
    Rect b = {x, y, captionWidth(ctx, label, 32), 36};
    int chosen = s->memberFilter == i;
    // Pressing the filter already chosen has an effect too: touched games are forgotten, so those
    // that no longer fit drop out of the list.
    if (uiSkinButton(ctx, chosen ? "vq_play" : "vq_button", label, &b, chosen ? &c->surface : &c->text, 1, 1)) {
      s->memberFilter = i;
      s->touchedCount = 0;
      s->page = 0;
      s->dirty = 1;
      scrollTop(sp);
    }
    contextPopId(ctx);
    x += b.w + 8;
  }
  // The search box takes the room to the right of the buttons, up to 420, and is left out when 80
  // or less remains.
  float free = x0 + w - x, bw = free - 12 < 420 ? free - 12 : 420;
  if (bw > 80) {
    // A copy from before the text box runs. Comparing with it afterwards catches typing as well as
    // the clearing below, through one path.
    char before[sizeof s->memberSearch];
    memcpy(before, s->memberSearch, sizeof before);
    sp->memberBox.icon = s->memberSearch[0] ? kClearIcon : 0;
    contextSetCursorX(ctx, x0 + w - bw);
    contextSetCursorY(ctx, y + (36 - contextControlHeight(ctx)) / 2);
    textBoxHint(ctx, &sp->memberBox, s->memberSearch, (int)sizeof s->memberSearch, bw, uiText(UI_SEARCH_GAMES));
    if (sp->memberBox.iconClicked || sp->memberBox.cancelled) {
      s->memberSearch[0] = 0;
      // The caret and selection must follow the emptied text, or they would refer to characters
      // that are gone. Focus is then given back to the box so that typing can go on.
      sp->memberBox.caret = 0;
      sp->memberBox.anchor = sp->memberBox.selEnd = -1;
      contextSetFocus(ctx, contextIdFromPointer(&sp->memberBox));
    }
    // The box's event flags are reset once handled, so one press does not act again on the next
    // frame.
    sp->memberBox.iconClicked = sp->memberBox.cancelled = sp->memberBox.submitted = sp->memberBox.changed = 0;
    if (strcmp(before, s->memberSearch) != 0) {
      s->touchedCount = 0;
      s->page = 0;
      s->dirty = 1;
      scrollTop(sp);
    }
  }
  return y + 52;
}

float selaaList(Context *ctx, Launcher *l, SelaaPage *sp, TermPicker *tp, float x0, float y, float w, float viewTop,
                float viewBottom) {
  SelaaState *s = &sp->state;
  const UiColors *c = uiColors();
  const CatalogTerm *term = shownTerm(&l->catalog, s);
  char title[160];
  // Developer and publisher names are shown as written, while other terms are capitalised. A term
  // that cannot be found falls back to the page's own title.
  if (!term) snprintf(title, sizeof title, "%s", uiText(UI_BROWSE));
  else if (s->termList == TERM_DEVELOPERS || s->termList == TERM_PUBLISHERS)
    strCopy(title, term->name ? term->name : "", sizeof title);
  else uiCapitalize(term->name ? term->name : "", title, sizeof title);
  uiTextDraw(ctx, UI_FACE_BOLD_BIG, title, x0, y + 50, 36, &c->text);
  int editing = l->account.signedIn && l->account.administrator && term && term->termId > 0 &&
                s->termList != TERM_DEVELOPERS && s->termList != TERM_PUBLISHERS;
  // Leaves the member list when editing is no longer allowed, for example after signing out or on
  // reaching a developer's list.
  if (s->memberList && !editing) memberReset(sp, 0);
  if (editing) {
    char label[200];
    if (s->memberList) snprintf(label, sizeof label, "%s", uiText(UI_EDIT_DONE));
    else snprintf(label, sizeof label, uiText(UI_EDIT_TERM), title);
    float bw = captionWidth(ctx, label, 32);
    Rect b = {x0 + w - bw, y + 50, bw, 36};
    int on = s->memberList;
    if (uiSkinButton(ctx, on ? "vq_play" : "vq_button", label, &b, on ? &c->surface : &c->text, 1, 1))
      memberReset(sp, !on);
  }
  float rowY = y + 50 + 56, x = x0;
  for (int i = 0; i < 3; i++) {
    // Relies on the three texts from UI_BROWSE_ALL onwards being in the order of SelaaPlayers.
    const char *label = uiText(UI_BROWSE_ALL + i);
    Rect b = {x, rowY, captionWidth(ctx, label, 32), 36};
    int chosen = s->players == i;
    if (uiSkinButton(ctx, chosen ? "vq_play" : "vq_button", label, &b, chosen ? &c->surface : &c->text, 1, 1)) {
      if (!chosen) s->players = i, s->page = 0, s->dirty = 1;
      scrollTop(sp);
    }
    x += b.w + 8;
  }
  char sortLabel[160];
  snprintf(sortLabel, sizeof sortLabel, "%s: %s", uiText(UI_ORDER), uiText(UI_ORDER_NAME + s->sort));
  float sw = captionWidth(ctx, sortLabel, 32);
  Rect sort = {x0 + w - sw, rowY, sw, 36};
  selaaSortMenu(ctx, sp, &sort);
  float free = sort.x - 8 - x, boxH = contextControlHeight(ctx), next = rowY + 36;
  // Identifies the shown term to the picker. A term without an id uses its negated index less one,
  // so index 0 gives -1 and cannot collide with a real id.
  int32_t context = term && term->termId > 0 ? term->termId : -(s->termIndex + 1);
  const TermPickerActions hide = {hideDim, hideChoose, sp};
  // The picker sits between the player buttons and the sort button if at least 160 is free there.
  // Otherwise it gets a line of its own, and next moves down to make room.
  if (free >= 160) {
    float pw = free < 420 ? free : 420;
    termPickerStrip(ctx, l, tp, 1, context, &hide, sort.x - 8 - pw, rowY + (36 - boxH) / 2, pw);
  } else {
    termPickerStrip(ctx, l, tp, 1, context, &hide, x0, next + 4, w < 420 ? w : 420);
    next += 4 + boxH;
  }
  float after = selaaChips(ctx, sp, x0, next, w);
  y = s->hiddenCount > 0 ? after + 16 : next + 16;
  if (s->memberList) y = selaaMemberRow(ctx, sp, x0, y, w);
  return selaaGrid(ctx, l, sp, x0, y, w, viewTop, viewBottom);
}

}  // namespace

// A negative list opens the overview; otherwise index is the term's place in that list. The view
// copy is written at once, so the history has the new view before the first draw, and rebuild is
// cleared so that an older saved view does not replace it.
void selaaPageOpen(SelaaPage *sp, int32_t list, int32_t index) {
  if (list >= 0) {
    selaaOpenTerm(&sp->state, list, index);
  } else {
    sp->state.mode = 0;
    sp->state.page = 0;
    sp->state.dirty = 1;
  }
  sp->scroll[0].offset = sp->scroll[1].offset = 0;
  memcpy(sp->view, &sp->state, sizeof sp->view);
  sp->viewScroll[0] = sp->viewScroll[1] = 0;
  sp->rebuild = 0;
}

void selaaDraw(Context *ctx, Launcher *l, SelaaPage *sp, TermPicker *picker, const Rect *body) {
  SelaaState *s = &sp->state;
  if (sp->rebuild) {  // a history step or the page's tab set the view words
    memcpy(s, sp->view, sizeof sp->view);
    sp->scroll[0].offset = sp->viewScroll[0];
    sp->scroll[1].offset = sp->viewScroll[1];
    // The saved words hold the term's index but not its name. The name still in the state may
    // belong to another term, so it is emptied and selaaSync goes by the restored index.
    s->termName[0] = 0;
    s->dirty = 1;
    sp->rebuild = 0;
  }
  Catalog *catalog = &l->catalog;
  if (catalog->loadState != CATALOG_LOADED) {
    int failed = catalog->loadState == CATALOG_CHECK_FAILED;
    libraryRetryPanel(ctx, l, body, uiText(failed ? UI_GAMES_FAILED : UI_GAMES_LOADING),
                      failed ? catalog->lastError : nullptr);
    return;
  }
  if (s->mode == 1) {
    for (int b = 0; b < 2; b++)
      if (l->forum.boards[b].state == 0 && !l->forum.boards[b].request) forumBoardFetch(&l->forum, b, 0);
    // Runs before the scroll area is chosen, because it can switch mode back to the overview when
    // the term is gone from the catalogue.
    selaaSync(s, catalog, &l->forum.boards[0], l->prefs.values.paging, l->prefs.values.pageSize);
  }
  ScrollArea *area = &sp->scroll[s->mode ? 1 : 0];
  contextSetCursorX(ctx, body->x);
  contextSetCursorY(ctx, body->y);
  ScrollAreaFrame frame;
  beginScrollArea(&frame, ctx, "selaa", area, body->w, body->h);
  float start = contextCursorY(ctx), viewTop = frame.y, viewBottom = frame.y + frame.viewHeight;
  float w = homeContentWidth(body->w), x0 = homeContentLeft(body->x, body->w);
  float y = start + 2 * controlMetrics(ctx)->spacing[1];
  y = s->mode == 1 ? selaaList(ctx, l, sp, picker, x0, y, w, viewTop, viewBottom)
                   : selaaOverview(ctx, l, sp, picker, x0, y, w, viewTop, viewBottom);
  contextSetCursorX(ctx, frame.x);
  contextSetCursorY(ctx, start);
  // Everything inside was placed by coordinates, so the layout must be told the used height, or
  // the scroll area would not know how far it can scroll.
  contextAdvance(ctx, 1, y - start, 0);
  endScrollArea(ctx, area, &frame);
  // Saved after the scroll area has ended, so the history gets the state and offsets this frame
  // finished with.
  memcpy(sp->view, s, sizeof sp->view);
  sp->viewScroll[0] = sp->scroll[0].offset;
  sp->viewScroll[1] = sp->scroll[1].offset;
}

void selaaPageFree(SelaaPage *page) {
  // The lists must be freed first, as the memset wipes the pointers to them.
  selaaFree(&page->state);
  memset(page, 0, sizeof *page);
}
