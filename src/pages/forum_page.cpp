// Pages: the forum page (see forum_page.h).
#include "pages/forum_page.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/control.h"
#include "controls/textarea.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "launcher/catalog.h"
#include "launcher/drafts.h"
#include "launcher/forum_data.h"
#include "pages/forum_ui.h"
#include "pages/nav.h"
#include "ui/layout.h"

namespace {

constexpr uint32_t kClearIcon = 0xE4F6;
// A draft entry's buttons end 72 below its top, so the 82 leaves a gap of 10 before the next
// entry.
const float kRow = 64, kDraftEntry = 82;

const GameRecord *page_game(const Launcher *l, int gameId) {
  // Gives null until the catalogue is loaded, so callers must handle a thread or topic whose game
  // cannot be named yet.
  if (gameId <= 0 || l->catalog.loadState != CATALOG_LOADED) return nullptr;
  return catalogFind(&l->catalog, gameId);
}

// A search box with the clear icon: clicking the icon, or Escape while it holds text, empties it
// and gives it the focus again. 1 when its text changed; *submitted (may be null) on Enter.
int page_search_box(Context *ctx, TextBoxState *box, char *text, int size, float width, const char *hint,
                    int *submitted = nullptr) {
  // The text as it was before the box ran; comparing with it at the end catches both typing and
  // clearing.
  char before[FORUM_SEARCH_MAX];
  strCopy(before, text, sizeof before);
  box->icon = text[0] ? kClearIcon : 0;
  textBoxHint(ctx, box, text, size, width, hint);
  // Escape counts just when the box held text at the start of the call, so in an empty box it does
  // not pull the focus back.
  if (box->iconClicked || (box->cancelled && before[0])) {
    text[0] = 0;
    // The old caret and selection offsets would lie beyond the end of the emptied text.
    box->caret = 0;
    box->anchor = box->selEnd = -1;
    contextSetFocus(ctx, contextIdFromPointer(box));
  }
  // Must be read before the next line clears the flags, which it does so that one event is not
  // acted on again in a later frame.
  if (submitted) *submitted = box->submitted;
  box->iconClicked = box->cancelled = box->submitted = box->changed = 0;
  return strcmp(before, text) != 0;
}

// Closes the thread view and drops a thread waiting to open, because forumPageDraw looks at both
// before the form and would show the thread instead. The texts of an unfinished topic are left as
// they are.
void page_topic_open(Launcher *l, ForumPage *page) {
  ForumState *f = &l->forum;
  f->viewOpen = 0;
  f->topicOpen = 1;
  f->topicError[0] = 0;
  f->threadToOpen = 0;
  page->compose.offset = 0;
}

void page_topic_empty(ForumPage *page, ForumState *f) {
  forumTopicClear(f);
  // The title box's caret and selection belong to the old title, so its state starts over with the
  // text.
  memset(&page->titleBox, 0, sizeof page->titleBox);
  f->topicGameId = 0;
}

// A null game is allowed, as for the launcher's own board; then the title and the author alone are
// searched. An empty search matches everything.
int page_thread_matches(const ForumThread *t, const GameRecord *game, const char *search) {
  if (!search[0]) return 1;
  return forumFoldedHas(t->title, search) || forumFoldedHas(t->author, search) ||
         (game && game->title && forumFoldedHas(game->title, search));
}

// One 82-high entry of the unfinished texts; 1 continue, 2 discard, 0 nothing.
int page_draft_entry(Context *ctx, const char *kind, const char *title, float x, float y, float w) {
  const UiColors *c = uiColors();
  uiTextDraw(ctx, UI_FACE_SMALL, kind, x, y, 20, &c->textDim);
  char clean[1024], fit[1100];
  forumCleanText(title, clean, sizeof clean, 0);
  fontFitEllipsis(uiFace(ctx, UI_FACE_BOLD), clean, 1.0f, w, fit, sizeof fit);
  uiTextDraw(ctx, UI_FACE_BOLD, fit, x, y + 22, 24, &c->text);
  Font *small = uiFace(ctx, UI_FACE_SMALL);
  const char *go = uiText(UI_CONTINUE), *drop = uiText(UI_DRAFT_REMOVE);
  float gw = fontTextWidth(small, go) + 2, dw = fontTextWidth(small, drop) + 2;
  // The ids "continue" and "discard" are the same in each entry, so the caller has to push an id
  // of its own around the call to keep the entries apart.
  UiTextButton cont = {"continue", go, nullptr, UI_FACE_SMALL, {x, y + 50, gw, 22}, c->accent, c->text, 0};
  UiTextButton discard = {"discard", drop, nullptr, UI_FACE_SMALL, {x + gw + 16, y + 50, dw, 22}, c->textDim, c->text, 0};
  int result = 0;
  if (uiTextButton(ctx, &cont)) result = 1;
  if (uiTextButton(ctx, &discard)) result = 2;
  return result;
}

// The "Keskustelu" lists from y; the end.
float page_lists(Context *ctx, Launcher *l, ForumPage *page, const ForumLayout *lay, float y) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  float x = lay->left, w = lay->mainWidth;
  int loaded = l->catalog.loadState == CATALOG_LOADED;
  int shown = 0;
  const ForumBoard *games = &f->boards[FORUM_BOARD_GAMES];
  // A pass of its own, because the count is drawn above the rows. It must use the same tests as
  // the loop that draws them. Threads whose game is not in the catalogue are neither counted nor
  // listed.
  for (int i = 0; loaded && i < games->count; i++) {
    const GameRecord *g = page_game(l, games->threads[i].gameId);
    if (g && page_thread_matches(&games->threads[i], g, page->search)) shown++;
  }
  uiLabel(ctx, uiText(UI_ALL_DISCUSSIONS), x, y - 8, w - 60);
  if (shown) {
    char n[16];
    snprintf(n, sizeof n, "%d", shown);
    uiTextDraw(ctx, UI_FACE_SMALL, n, x + w - fontTextWidth(uiFace(ctx, UI_FACE_SMALL), n), y, 32, &c->textDim);
  }
  y += 44;
  for (int i = 0; loaded && i < games->count; i++) {
    const ForumThread *t = &games->threads[i];
    const GameRecord *g = page_game(l, t->gameId);
    if (!g || !page_thread_matches(t, g, page->search)) continue;
    Rect row = {x, y, w, kRow};
    // A row outside the view is skipped but still moves y on, so the page keeps its full height
    // for scrolling. At the edges a partly visible row is drawn.
    if (y + kRow > lay->viewTop && y < lay->viewBottom && forumThreadRows(ctx, l, t, g, &row)) {
      // Origin 1 is what forumPageDraw checks before it shows the thread view on this page.
      f->origin = 1;
      forumThreadFetch(f, t->id, 1);
    }
    y += kRow;
  }
  if (!shown) {
    char text[400];
    // The messages appear when no row is shown, so a failed refresh does not hide threads that are
    // already listed. An unloaded catalogue counts as loading, since no thread can be matched to
    // its game yet.
    if (games->state == FORUM_LOADING || !loaded) {
      uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_FORUM_LOADING), x, y, 28, &c->textDim);
      y += 36;
    } else if (games->state == FORUM_FAILED) {
      char error[160];
      snprintf(text, sizeof text, "%s: %s", uiText(UI_FORUM_FAILED), forumClean(games->error, error, sizeof error));
      uiTextDraw(ctx, UI_FACE_BODY, text, x, y, 28, &c->textDim);
      Rect retry = {x, y + 34, 200, 36};
      if (uiSkinButton(ctx, "vq_button", uiText(UI_GAME_THREADS_RETRY), &retry, &c->text, 1, 0)) forumBoardsRefresh(f, 1);
      y += 34 + 36 + 8;
    } else {
      uiTextDraw(ctx, UI_FACE_BODY, uiText(page->search[0] ? UI_NO_SEARCH_RESULTS : UI_FORUM_EMPTY), x, y, 28,
                 &c->textDim);
      y += 36;
    }
  }
  y += 16;
  uiLabel(ctx, uiText(UI_KVT_MORVI), x, y - 8, w);
  y += 44;
  const ForumBoard *own = &f->boards[FORUM_BOARD_LAUNCHER];
  int ownShown = 0;
  // Unlike the games list, this one does not wait for the catalogue, as its threads are shown
  // without a game.
  for (int i = 0; i < own->count; i++) {
    const ForumThread *t = &own->threads[i];
    if (!page_thread_matches(t, nullptr, page->search)) continue;
    ownShown++;
    Rect row = {x, y, w, kRow};
    if (y + kRow > lay->viewTop && y < lay->viewBottom && forumThreadRows(ctx, l, t, nullptr, &row)) {
      f->origin = 1;
      forumThreadFetch(f, t->id, 1);
    }
    y += kRow;
  }
  if (!ownShown) {
    char text[400];
    if (own->state == FORUM_LOADING) strCopy(text, uiText(UI_FORUM_LOADING), sizeof text);
    else if (own->state == FORUM_FAILED) {
      char error[160];
      snprintf(text, sizeof text, "%s: %s", uiText(UI_FORUM_FAILED), forumClean(own->error, error, sizeof error));
    } else {
      strCopy(text, uiText(page->search[0] ? UI_NO_SEARCH_RESULTS : UI_MORVI_FORUM_EMPTY), sizeof text);
    }
    uiTextDraw(ctx, UI_FACE_BODY, text, x, y, 28, &c->textDim);
    y += 36;
  }
  return y;
}

// Picks a match: the game is chosen, the search emptied and hidden, the title box focused.
void page_game_pick(Context *ctx, Launcher *l, ForumPage *page, int position) {
  // Stores the id and not the position; page_game finds the record again from it on each draw.
  l->forum.topicGameId = l->catalog.live.records[position].id;
  page->gameSearch[0] = 0;
  memset(&page->gameBox, 0, sizeof page->gameBox);
  page->picksShown = 0;
  // The id is made from the box's address, so the focus reaches the title box although it is drawn
  // later in the form.
  contextSetFocus(ctx, contextIdFromPointer(&page->titleBox));
}

// The game search of the form: the box, and its matches as a list over the page (pickerOverlay).
void page_game_search(Context *ctx, Launcher *l, ForumPage *page, float x, float y, float w) {
  // The deferred pickerOverlay gets nothing but the page, so the launcher is left there for it.
  page->l = l;
  int focused = contextFocusTest(ctx, &page->gameBox);
  // pickCount is still that of the previous run here, since the matches are worked out further
  // down.
  if (focused && page->picksShown && page->pickCount > 0) {  // keys before the box takes them
    if (contextKeyPressed(ctx, KEY_DOWN)) {
      // Wraps at both ends: of 5 matches, Down from 4 gives 0, and Up from 0 gives (0 + 5 - 1) % 5
      // = 4. Adding pickCount keeps the Up case from going negative.
      page->pickHighlight = (page->pickHighlight + 1) % page->pickCount;
      contextKeyConsume(ctx, KEY_DOWN);
    } else if (contextKeyPressed(ctx, KEY_UP)) {
      page->pickHighlight = (page->pickHighlight + page->pickCount - 1) % page->pickCount;
      contextKeyConsume(ctx, KEY_UP);
    }
  }
  // Tab closes the list but is not consumed here.
  if (focused && contextKeyPressed(ctx, KEY_TAB)) page->picksShown = 0;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  int enter = 0;
  if (page_search_box(ctx, &page->gameBox, page->gameSearch, (int)sizeof page->gameSearch, w,
                      uiText(UI_SEARCH_FOR_GAME), &enter)) {
    // A changed text makes the old highlight meaningless, so it returns to the first match, and a
    // list closed earlier opens again.
    page->pickHighlight = 0;
    page->picksShown = page->gameSearch[0] != 0;
  }
  if (!page->gameSearch[0]) page->picksShown = 0;
  // Worked out anew on each call, so the stored positions belong to the live catalogue as it is
  // now.
  page->pickCount = forumGameMatches(l, page->gameSearch, page->picks);
  // The list may have become shorter, and the highlight indexes picks below, so it is brought back
  // into range.
  if (page->pickHighlight >= page->pickCount) page->pickHighlight = page->pickCount > 0 ? page->pickCount - 1 : 0;
  if (enter && page->picksShown && page->pickCount > 0) {
    contextKeyConsume(ctx, KEY_ENTER);  // the title box, focused now, would take it as its own submit
    page_game_pick(ctx, l, page, page->picks[page->pickHighlight]);
    return;
  }
  // Under the box, above it near the window's bottom, inside the window's right edge.
  float boxH = contextControlHeight(ctx);
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  // Each match takes 40, and an empty result still takes one row for its message: 5 matches give
  // 200, none gives 40.
  float listH = 40.0f * (float)(page->pickCount > 0 ? page->pickCount : 1), ly = y + boxH + 4, lx = x;
  // Moves above the box just when the whole list fits there; otherwise it stays below, even if it
  // runs over the window's bottom.
  if (ly + listH > H && y - 4 - listH >= 0) ly = y - 4 - listH;
  if (lx + w > W) lx = W - w;
  Rect box = {x, y, w, boxH};
  page->pickRect = Rect{lx, ly, w, listH};
  // A press is the step from up to down since the last call. The state is stored before the early
  // return below, so a button already held when the list opens does not count as a new press.
  int buttons = contextMouseButtons(ctx), down = (buttons & 1) && !(page->pickButtons & 1);
  page->pickButtons = buttons;
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  // The right and bottom edges lie outside, so a point inside the list divides to a row below the
  // number of rows.
  auto inside = [&](const Rect &r) { return mx >= r.x && mx < r.x + r.w && my >= r.y && my < r.y + r.h; };
  if (!page->picksShown) return;
  // A press in the search box itself does not close the list, so the user can go on editing.
  if (down && !inside(box) && !inside(page->pickRect)) {
    page->picksShown = 0;
    return;
  }
  contextOverlayAdd(ctx, lx, ly, w, listH);
  if (page->pickCount > 0 && inside(page->pickRect)) {
    // The press is read between begin and end, as the list lies over other controls and reads the
    // mouse as an overlay.
    contextOverlayBegin(ctx);
    // 95 below the list's top gives row 2, the third match. Hovering moves the same highlight that
    // the arrow keys use.
    int row = (int)((my - ly) / 40);
    if (row >= 0 && row < page->pickCount) page->pickHighlight = row;
    int pressed = (contextMousePressed(ctx) & 1) != 0;
    contextOverlayEnd(ctx);
    if (pressed && row >= 0 && row < page->pickCount) {
      page_game_pick(ctx, l, page, page->picks[row]);
      return;
    }
  }
  // Deferred so that the list comes over what the form draws after this call. The page must stay
  // in place until the deferred draw runs.
  addDeferredDraw(ctx, 2, pickerOverlay, page);
}

}  // namespace

void pickerOverlay(Context *ctx, void *user) {
  ForumPage *page = (ForumPage *)user;
  Launcher *l = page ? page->l : nullptr;
  Renderer *r = controlRenderer(ctx);
  // A page that forumPageFree has zeroed has no launcher and shows no picks, so nothing is drawn
  // from it.
  if (!l || !r || !page->picksShown) return;
  const UiColors *c = uiColors();
  const Rect &lr = page->pickRect;
  const Color panel = {0.05f, 0.06f, 0.07f, 0.98f}, edge = {1, 1, 1, 0.22f};
  drawRect(r, lr.x, lr.y, lr.w, lr.h, &panel);
  drawRectOutline(r, lr.x, lr.y, lr.w, lr.h, &edge);
  Font *f = uiFace(ctx, UI_FACE_BODY);
  if (page->pickCount == 0) {
    const char *text = uiText(l->catalog.loadState == CATALOG_LOADED ? UI_NO_SEARCH_RESULTS : UI_FORUM_LOADING);
    fontDrawText(r, f, text, lr.x + 12, fontCenterY(f, lr.y, 40), &c->textDim);
    return;
  }
  rendererClipPush(r, lr.x, lr.y, lr.w, lr.h);
  for (int i = 0; i < page->pickCount; i++) {
    // The picks are used as positions without a check, so they must come from a page_game_search
    // on the same catalogue.
    const GameRecord *g = &l->catalog.live.records[page->picks[i]];
    float y = lr.y + 40.0f * (float)i;
    if (i == page->pickHighlight) {
      Color hi = uiDim(&c->accent, 0.2f);
      drawRect(r, lr.x, y, lr.w, 40, &hi);
    }
    Rect cover = {lr.x + 8, y + 4, 24, 32};
    uiCardCover(r, l, g, &cover, 0);
    char title[400], fit[400];
    forumCleanText(g->title, title, sizeof title, 0);
    // The title starts 40 in, after the cover, so the 48 leaves 8 free at the right edge.
    fontFitEllipsis(f, title, 1.0f, lr.w - 48, fit, sizeof fit);
    fontDrawText(r, f, fit, lr.x + 40, fontCenterY(f, y, 40), &c->text);
  }
  rendererClipPop(r);
}

int forumFoldedHas(const char *text, const char *needle) {
  // Tested before the text, so an empty needle matches even a null text.
  if (!needle || !needle[0]) return 1;
  if (!text) return 0;
  char a[1100], b[FORUM_SEARCH_MAX * 2];
  // Both sides are turned to upper case, so "kor" is found in "Korpi" as KOR in KORPI. The work is
  // done in local copies and the arguments stay unchanged.
  utf8Upper(text, a, (int)sizeof a);
  utf8Upper(needle, b, (int)sizeof b);
  return strstr(a, b) != nullptr;
}

int forumGameMatches(const Launcher *l, const char *text, int32_t *out) {
  if (!text || !text[0] || l->catalog.loadState != CATALOG_LOADED) return 0;
  int n = 0;
  // Takes matches in catalogue order and stops at FORUM_PICKS_MAX, so out needs room for that many
  // positions.
  for (int32_t i = 0; i < l->catalog.live.count && n < FORUM_PICKS_MAX; i++)
    if (l->catalog.live.records[i].title && forumFoldedHas(l->catalog.live.records[i].title, text)) out[n++] = i;
  return n;
}

float forumDiscussionsDraw(Context *ctx, Launcher *l, ForumPage *page, float x, float y, float width) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  float top = y;
  if (l->account.signedIn) {
    Rect start = {x, y, width, 40};
    if (uiSkinButton(ctx, "vq_play", uiText(UI_START_DISCUSSION), &start, &c->surface, 1, 0)) {
      page_topic_open(l, page);
      // A topic that already has a game goes to the games board, whatever board was chosen before.
      if (f->topicGameId > 0) f->topicLauncher = 0;
    }
    y += 52;
  }
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  page_search_box(ctx, &page->searchBox, page->search, (int)sizeof page->search, width, uiText(UI_SEARCH_DISCUSSIONS));
  y += contextControlHeight(ctx) + 16;
  // A title or body text makes a draft; a chosen game alone does not.
  int topicDraft = f->topicTitle[0] || f->topicChars > 0;
  if (!topicDraft && f->draftCount == 0) return y - top;
  uiLabel(ctx, uiText(UI_UNFINISHED), x, y - 8, width);
  y += 44;
  if (topicDraft) {
    const GameRecord *g = page_game(l, f->topicGameId);
    // Falls back from the topic's title to the feedback label for the launcher's board, then to
    // the game's title, then to an empty string when the game is unknown.
    const char *title = f->topicTitle[0] ? f->topicTitle : f->topicLauncher ? uiText(UI_MORVI_FEEDBACK)
                                                         : g && g->title ? g->title : "";
    contextPushId(ctx, 0x70C1C);
    int act = page_draft_entry(ctx, uiText(UI_DRAFT_TOPIC), title, x, y, width);
    contextPopId(ctx);
    if (act == 1) page_topic_open(l, page);
    if (act == 2) page_topic_empty(page, f);
    y += kDraftEntry;
  }
  for (int i = 0; i < f->draftCount; i++) {
    // The thread id keeps a draft's buttons tied to it when another entry is removed and the
    // indexes move.
    contextPushId(ctx, (uint32_t)f->drafts[i].threadId);
    int act = page_draft_entry(ctx, uiText(UI_DRAFT_REPLY), f->drafts[i].title, x, y, width);
    contextPopId(ctx);
    if (act == 1) {
      f->origin = 1;
      forumThreadFetch(f, f->drafts[i].threadId, 1);
    } else if (act == 2) {
      // draftDrop gets the current index, and the step back makes the loop visit that index again,
      // so the entry that follows is not skipped. y still moves on, since the dropped entry has
      // been drawn in this frame.
      draftDrop(f, i--);
    }
    y += kDraftEntry;
  }
  return y - top;
}

void forumTopicFormDraw(Context *ctx, Launcher *l, ForumPage *page, const Rect *rect) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  ForumLayout lay;
  forumLayout(&lay, ctx, rect, "compose", &page->compose);
  float x = lay.left, w = lay.mainWidth, y = lay.top;
  const char *back = uiText(UI_DISCUSSION);
  UiTextButton b = {"back", back, nullptr, UI_FACE_SMALL, {x + 16, y, fontTextWidth(uiFace(ctx, UI_FACE_SMALL), back) + 4, 24},
                    c->textDim, c->text, 0};
  Renderer *r = controlRendererFor(ctx, x, y, 16, 24);
  if (r) {
    drawLine(r, x + 6, y + 12, x + 10, y + 8, 2, &c->textDim);
    drawLine(r, x + 6, y + 12, x + 10, y + 16, 2, &c->textDim);
  }
  // Going back just hides the form, and the draft stays for the unfinished list. While the topic
  // is being sent the click has no effect.
  if (uiTextButton(ctx, &b) && !f->topicRequest) f->topicOpen = 0;
  y += 40;
  uiLabel(ctx, uiText(UI_START_DISCUSSION), x, y - 8, w);
  y += 56;
  // The board and, for the games board, the game.
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_DISCUSSION_TYPE), x, y, 22, &c->textDim);
  if (!f->topicLauncher) uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_TOPIC_GAME), x + 266, y, 22, &c->textDim);
  y += 26;
  // Static, so the array outlives this call; its texts are fetched again on each draw.
  static const char *types[2];
  types[0] = uiText(UI_GAME_TOPIC);
  types[1] = uiText(UI_MORVI_FEEDBACK);
  // The forum state holds the choice: the box is set from it first, and a change is written back.
  page->typeBox.selected = f->topicLauncher ? 1 : 0;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  if (combobox(ctx, &page->typeBox, types, 2)) f->topicLauncher = page->typeBox.selected == 1;
  float rowH = contextControlHeight(ctx);
  if (!f->topicLauncher) page_game_search(ctx, l, page, x + 266, y, fmaxf(w - 266, 120));
  y += rowH + 16;
  // Taken after the board choice and the game search, so a change made in this frame already
  // shows. It stays null for a launcher topic, even with a game id stored.
  const GameRecord *game = f->topicLauncher ? nullptr : page_game(l, f->topicGameId);
  float sideEnd = lay.top;
  if (game) {
    // In two columns the card stands beside the form and just its end is kept for the page height;
    // in one column it pushes the rest of the form down.
    if (lay.twoColumns) sideEnd = lay.top + 40 + forumGameCard(ctx, l, game, uiText(UI_RELATED_GAME), lay.sideX, lay.top + 40, lay.sideWidth, nullptr);
    else y += forumGameCard(ctx, l, game, uiText(UI_RELATED_GAME), x, y, w, nullptr) + 16;
  }
  // Title.
  int titleChars = forumCharCount(f->topicTitle);
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_TITLE), x, y, 22, &c->textDim);
  forumLengthCounter(ctx, titleChars, FORUM_TITLE_MAX, x + w, y, 22, 1);
  y += 26;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  textBoxHint(ctx, &page->titleBox, f->topicTitle, (int)sizeof f->topicTitle, w, uiText(UI_WRITE_TITLE));
  // The title's events are cleared unread, so Enter in the title does not send the topic.
  page->titleBox.submitted = page->titleBox.cancelled = page->titleBox.changed = 0;
  y += contextControlHeight(ctx) + 16;
  // Body.
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_MESSAGE), x, y, 22, &c->textDim);
  forumLengthCounter(ctx, f->topicChars, FORUM_TEXT_MAX, x + w, y, 22, 1);
  y += 26;
  TextAreaModel *m = forumModelEnsure(ctx, &f->topicModel);
  // A body text waiting in the forum state is moved into the editor once, then freed and cleared,
  // so later frames do not overwrite what the user types. Without a model it waits for a later
  // frame.
  if (m && f->topicBody) {
    editSetText(m, f->topicBody, (uint32_t)strlen(f->topicBody));
    free(f->topicBody);
    f->topicBody = nullptr;
  }
  r = controlRendererFor(ctx, x, y, w, 262);
  if (r) drawRectOutline(r, x, y, w, 262, &c->textDim);
  contextSetCursorX(ctx, x + 1);
  contextSetCursorY(ctx, y + 1);
  // The characters are counted again when the text area reports something, not on each frame.
  // editGetText hands over a string that has to be freed here.
  if (m && textArea(ctx, m, w - 2, 260)) {
    char *text = editGetText(m, nullptr);
    f->topicChars = forumCharCount(text);
    free(text);
  }
  float ey = y + 272;
  if (f->topicCheckFailed && f->topicError[0]) {  // a check's error goes once the form passes that check
    char *text = m ? editGetText(m, nullptr) : nullptr;
    // Runs the same check as the send button. A different result, or an empty one, means the shown
    // fault is mended, so the message goes; a new fault is not shown before the next send. Errors
    // stored without topicCheckFailed are left standing.
    char now[160];
    forumTopicCheck(l->account.signedIn, f->topicLauncher, game != nullptr, f->topicTitle, text, now, sizeof now);
    free(text);
    if (strcmp(now, f->topicError) != 0) {
      f->topicError[0] = 0;
      f->topicCheckFailed = 0;
    }
  }
  char error[160];
  const char *note = f->topicError[0] ? forumClean(f->topicError, error, sizeof error)
                     : !l->account.signedIn ? uiText(UI_SIGN_IN_TO_START) : "";
  char fit[200];
  // The 300 keeps the note clear of the two buttons, which start 288 from the right edge.
  fontFitEllipsis(uiFace(ctx, UI_FACE_SMALL), note, 1.0f, fmaxf(w - 300, 0), fit, sizeof fit);
  uiTextDraw(ctx, UI_FACE_SMALL, fit, x, ey, 40, f->topicError[0] ? &c->warning : &c->textDim);
  Rect send = {x + w - 140, ey, 140, 40}, cancel = {x + w - 288, ey, 140, 40};
  // Unlike the way back, cancelling empties the topic. The button is drawn during a send too, but
  // its click is then ignored.
  if (uiSkinButton(ctx, "vq_button", uiText(UI_REPLY_CANCEL), &cancel, &c->text, 1, 0) && !f->topicRequest) {
    page_topic_empty(page, f);
    f->topicOpen = 0;
  }
  // The text takes the button's place while the request runs, so the same topic cannot be sent
  // twice.
  if (f->topicRequest) {
    uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_SENDING), send.x, send.y, send.h, &c->textDim);
  } else if (uiSkinButton(ctx, "vq_play", uiText(UI_SEND), &send, &c->surface, 1, 0)) {
    char *text = m ? editGetText(m, nullptr) : nullptr;
    char error[160];
    forumTopicCheck(l->account.signedIn, f->topicLauncher, game != nullptr, f->topicTitle, text, error, sizeof error);
    if (error[0]) {
      strCopy(f->topicError, error, sizeof f->topicError);
      // Marks the error as one from the check, which lets the block above remove it once it no
      // longer applies.
      f->topicCheckFailed = 1;
    } else {
      // The text is freed right after this, so forumTopicSend must have taken what it needs before
      // it returns.
      forumTopicSend(f, f->topicLauncher, f->topicGameId, text);
    }
    free(text);
  }
  // The page ends at the lower of the two columns, so a tall game card can be scrolled into view
  // as well.
  forumLayoutEnd(ctx, &lay, &page->compose, fmaxf(ey + 40, sideEnd));
}

void forumPageDraw(Context *ctx, Launcher *l, ForumPage *page, const Rect *rect) {
  ForumState *f = &l->forum;
  // A thread asked for elsewhere waits until a running thread request is done. The wish is cleared
  // before the fetch, so it is carried out once.
  if (f->threadToOpen && !f->threadRequest) {
    int id = f->threadToOpen;
    f->threadToOpen = 0;
    f->origin = 1;
    page->board.offset = 0;
    forumThreadFetch(f, id, 1);
  }
  // The order decides what is shown: an open thread goes before the topic form, and the form
  // before the boards. A thread with another origin is not drawn here.
  if (f->viewOpen && f->origin == 1) {
    forumThreadDraw(ctx, l, &page->thread, rect);
    return;
  }
  if (f->topicOpen) {
    forumTopicFormDraw(ctx, l, page, rect);
    return;
  }
  // Fetches a board that has not been asked for yet. A failed board is in another state, so it is
  // not fetched again on each frame.
  for (int b = 0; b < 2; b++)
    if (!f->boards[b].request && f->boards[b].state == FORUM_NONE) forumBoardFetch(f, b, 0);
  ForumLayout lay;
  forumLayout(&lay, ctx, rect, "board", &page->board);
  float y = lay.top, sideEnd = lay.top;
  // In two columns the search and the drafts go beside the lists; in one column they come first
  // and move the lists down.
  if (lay.twoColumns) sideEnd = lay.top + forumDiscussionsDraw(ctx, l, page, lay.sideX, lay.top, lay.sideWidth);
  else y += forumDiscussionsDraw(ctx, l, page, lay.left, y, lay.mainWidth) + 16;
  float end = page_lists(ctx, l, page, &lay, y + 8);
  forumLayoutEnd(ctx, &lay, &page->board, fmaxf(end, sideEnd));
}

void forumPageFree(Launcher *l, ForumPage *page) {
  // The text models belong to the forum state, not to the page, so they are freed there. The
  // page's memory stays with the caller and is just zeroed.
  forumModelsFree(&l->forum);
  memset(page, 0, sizeof *page);
}
