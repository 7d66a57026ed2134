// Pages: the thread view (see thread_view.h).
#include "pages/thread_view.h"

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
#include "launcher/endpoints.h"
#include "launcher/forum_data.h"
#include "pages/forum_ui.h"
#include "pages/nav.h"
#include "ui/layout.h"

namespace {

// The reply box's 264 is 52 down to the text area, 152 for the area and the gap below it, 40 for
// the button row and 20 at the bottom. A change to those offsets in thread_reply must be matched
// here.
const float kPostGap = 8, kReplyBox = 264;
// Text bars for each placeholder card. forumThreadDraw caps the cards at 6 to stay inside this
// array.
const int kPlaceholderBars[6] = {3, 2, 4, 2, 3, 2};

const GameRecord *thread_game(const Launcher *l, int gameId) {
  if (gameId <= 0 || l->catalog.loadState != CATALOG_LOADED) return nullptr;
  return catalogFind(&l->catalog, gameId);
}

// The message count the lists know of a thread whose page has not come yet; 3 when none knows it.
int thread_known_messages(const ForumState *f) {
  // The game's own thread list is searched first, then the first board. A stored count of 0 is
  // returned as it is and raised to 1 by the caller.
  for (int i = 0; i < f->gameCount; i++)
    if (f->gameThreads[i].id == f->threadId) return f->gameThreads[i].messages;
  for (int i = 0; i < f->boards[0].count; i++)
    if (f->boards[0].threads[i].id == f->threadId) return f->boards[0].threads[i].messages;
  return 3;
}

void thread_bar(Renderer *r, float x, float y, float w, float h) {
  const Color bar = {1, 1, 1, 0.08f};
  // A null renderer is accepted, so callers can pass the result of controlRendererFor straight in.
  if (r) drawRoundRect(r, x, y, w, h, 4, &bar);
}

Color thread_white(float alpha) { return Color{1, 1, 1, alpha}; }

void thread_back_link(Context *ctx, const ForumState *f, float x, float y) {
  const UiColors *c = uiColors();
  Renderer *r = controlRendererFor(ctx, x, y, 200, 24);
  if (r) {
    drawLine(r, x + 6, y + 12, x + 10, y + 8, 2, &c->textDim);
    drawLine(r, x + 6, y + 12, x + 10, y + 16, 2, &c->textDim);
  }
  const char *text = uiText(f->origin == 1 ? UI_DISCUSSION : UI_THREAD_BACK_TO_GAME);
  UiTextButton b = {"back", text, nullptr, UI_FACE_SMALL, {x + 16, y, fontTextWidth(uiFace(ctx, UI_FACE_SMALL), text) + 4, 24},
                    c->textDim, c->text, 0};
  // Clearing viewOpen does not stop the current frame: forumThreadDraw still draws the rest of the
  // view. The cast is valid because the state it passes belongs to a non-const launcher.
  if (uiTextButton(ctx, &b)) ((ForumState *)f)->viewOpen = 0;
}

// The posts' heights at the measured width, again whenever the width changed.
void thread_measure(Context *ctx, ForumState *f, float width) {
  // The width is the cache key and 0 means not measured. The caller passes at least 40, so a
  // cleared width cannot match and the heights are computed again.
  if (f->measuredWidth == width) return;
  Font *body = uiFace(ctx, UI_FACE_BODY);
  for (int i = 0; i < f->postCount; i++) f->posts[i].height = forumPostHeight(body, &f->posts[i], width);
  f->measuredWidth = width;
}

// One post card at (x, y) of width w; a click on the author's face or name asks for the profile.
void thread_post(Context *ctx, Launcher *l, const ForumPost *post, int number, float x, float y, float w,
                 int mayReply) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  // The post's id keeps the face, name and reply controls of one card apart from those of the
  // others, which use the same names.
  contextPushId(ctx, (uint32_t)post->id);
  Renderer *r = controlRendererFor(ctx, x, y, w, post->height);
  // Number 0 marks the post that gets the brighter card and the accent bar; it also goes without a
  // "#" label.
  Color card = thread_white(number == 0 ? 0.07f : 0.03f);
  if (r) {
    drawRect(r, x, y, w, post->height, &card);
    if (number == 0) drawRect(r, x, y, 3, post->height, &c->accent);
  }
  char author[64];
  forumCleanText(post->author, author, sizeof author, 0);
  int linked = post->authorId > 0 && l->account.signedIn;
  Rect face = {x + 20, y + 20, 44, 44};
  uiImageFit(ctx, l, post->avatarUrl, author, &face);
  int open = 0;
  if (linked) {
    ControlState st = {};
    open |= controlClick(ctx, contextMakeId(ctx, "authorface"), &face, 1, 0, &st);
    if (st.hovered && r) drawRectOutline(r, face.x, face.y, face.w, face.h, &c->accent);
  }
  Font *small = uiFace(ctx, UI_FACE_SMALL), *bold = uiFace(ctx, UI_FACE_BOLD);
  // right is a running edge that the items take room from. With x 0, w 800 and a "#3" 20 wide, the
  // number starts at 760, the edge moves to 748, and a reply button 40 wide starts at 708.
  float right = x + w - 20;
  if (number > 0) {
    char num[24];
    snprintf(num, sizeof num, "#%d", number);
    right -= fontTextWidth(small, num);
    uiTextDraw(ctx, UI_FACE_SMALL, num, right, y + 20, 24, &c->textDim);
    right -= 12;
  }
  if (mayReply) {
    const char *text = uiText(UI_REPLY);
    float tw = fontTextWidth(small, text) + 2;
    UiTextButton b = {"reply", text, nullptr, UI_FACE_SMALL, {right - tw, y + 20, tw, 24}, c->accent, c->text, 0};
    if (uiTextButton(ctx, &b)) {
      // This just picks the target; thread_reply shows it and sends it. The name is copied, so the
      // reply heading does not depend on the post staying loaded.
      f->replyTo = post->id;
      strCopy(f->replyAuthor, author, sizeof f->replyAuthor);
    }
  }
  char fit[128];
  // measuredWidth must be set by now, which is why thread_measure runs before the cards are drawn.
  // The fitted width also sizes the click area and places the date.
  float aw = fontFitEllipsis(bold, author, 1.0f, f->measuredWidth / 2, fit, sizeof fit);
  Rect name = {x + 84, y + 20, aw, 24};
  int nameHot = 0;
  if (linked) {
    ControlState st = {};
    open |= controlClick(ctx, contextMakeId(ctx, "author"), &name, 1, 0, &st);
    nameHot = st.hovered;
  }
  uiTextDraw(ctx, UI_FACE_BOLD, fit, name.x, name.y, 24, nameHot ? &c->accent : &c->text);
  char date[48];
  forumDateText(post->date, date, sizeof date);
  uiTextDraw(ctx, UI_FACE_SMALL, date, name.x + aw + 12, y + 20, 24, &c->textDim);
  // The text starts 50 below the card's top, or 80 with a quote. forumPostHeight counts on these
  // offsets plus 20 at the bottom, so they must change together.
  float ty = y + 20 + 30;
  if (post->quoteExcerpt && post->quoteExcerpt[0]) {
    char quote[700], qa[64], qe[600];
    forumCleanText(post->quoteAuthor, qa, sizeof qa, 0);
    forumCleanText(post->quoteExcerpt, qe, sizeof qe, 0);
    // The longest result is 63 + 2 + 599 = 664 characters, which fits the 700 bytes.
    snprintf(quote, sizeof quote, "%s: %s", qa, qe);
    if (r) drawRect(r, x + 84, ty, 3, 24, &c->accent);
    char qfit[700];
    fontFitEllipsis(small, quote, 1.0f, fmaxf(f->measuredWidth - 12, 0), qfit, sizeof qfit);
    uiTextDraw(ctx, UI_FACE_SMALL, qfit, x + 96, ty, 24, &c->textDim);
    ty += 30;
  }
  // The text must be drawn at the width it was measured with, or it would wrap differently and no
  // longer match the card's height.
  forumMessageText(ctx, uiFace(ctx, UI_FACE_BODY), post->content, x + 84, ty, f->measuredWidth, 1);
  contextPopId(ctx);
  // The profile opens after the card is finished and its id popped, so the navigation does not
  // come between the drawing steps.
  if (open && linked) navOpenProfile(l, post->authorId);
}

// The reply area at (x, y) of width w; its height.
float thread_reply(Context *ctx, Launcher *l, float x, float y, float w) {
  // The result is how far the caller moves on: 24 for a notice, 0 when there is no text model,
  // otherwise the fixed box height.
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  // A signed-in user who fails the test can have failed it for a locked thread alone, so the
  // sign-in state is enough to pick the notice.
  if (!forumMayReply(l)) {
    uiTextDraw(ctx, UI_FACE_BODY, uiText(l->account.signedIn ? UI_THREAD_LOCKED : UI_SIGN_IN_TO_REPLY), x, y, 24,
               &c->textDim);
    return 24;
  }
  TextAreaModel *m = forumModelEnsure(ctx, &f->replyModel);
  if (!m) return 0;
  // The box switches threads on its first draw after the thread changed. This comes before replyTo
  // and the text are used below, so a draft does not show under another thread's heading.
  if (f->replyThread != f->threadId) forumReplyBoxTake(f, f->threadId);
  Renderer *r = controlRendererFor(ctx, x, y, w, kReplyBox);
  Color box = thread_white(0.04f);
  if (r) drawRoundRect(r, x, y, w, kReplyBox, 6, &box);
  if (f->replyTo) {
    char head[160], author[64];
    forumCleanText(f->replyAuthor, author, sizeof author, 0);
    uiFormatText(head, sizeof head, uiText(UI_REPLY_TO), author);
    uiTextDraw(ctx, UI_FACE_SMALL, head, x + 20, y + 20, 24, &c->accent);
    const char *cancel = uiText(UI_REPLY_CANCEL);
    float cw = fontTextWidth(uiFace(ctx, UI_FACE_SMALL), cancel) + 2;
    UiTextButton b = {"cancel", cancel, nullptr, UI_FACE_SMALL, {x + w - 20 - cw, y + 20, cw, 24}, c->textDim, c->text, 0};
    // Cancelling clears the target and leaves the typed text, which then goes to the thread as a
    // whole.
    if (uiTextButton(ctx, &b)) f->replyTo = 0;
  } else {
    uiLabel(ctx, uiText(UI_REPLY_TO_THREAD), x + 20, y + 20 - 12, w - 40);
  }
  float ay = y + 20 + 32;
  if (r) drawRectOutline(r, x + 19, ay - 1, w - 38, 142, &c->textDim);
  contextSetCursorX(ctx, x + 20);
  contextSetCursorY(ctx, ay);
  if (textArea(ctx, m, w - 40, 140)) {
    // The text is an allocated copy that must be freed here. The count is kept in replyChars so
    // the counter needs no new copy while the text is unchanged.
    char *text = editGetText(m, nullptr);
    f->replyChars = forumCharCount(text);
    free(text);
  }
  float ey = ay + 152;
  // The flag marks errors that came from forumBodyCheck; one set without it is not tested again
  // here. Since the messages are compared, a text that now fails in another way also clears the
  // old message.
  if (f->replyCheckFailed && f->replyError[0]) {  // a check's error goes once the text passes that check
    char *text = editGetText(m, nullptr);
    char now[160];
    forumBodyCheck(text, now, sizeof now);
    free(text);
    if (strcmp(now, f->replyError) != 0) {
      f->replyError[0] = 0;
      f->replyCheckFailed = 0;
    }
  }
  if (f->replyError[0]) {
    char fit[200];
    char error[160];
    // The 200 is 20 at the left, 140 for the send button, 20 at the right and a gap of 20, so the
    // error stops short of the button.
    fontFitEllipsis(uiFace(ctx, UI_FACE_SMALL), forumClean(f->replyError, error, sizeof error), 1.0f, w - 200, fit,
                    sizeof fit);
    uiTextDraw(ctx, UI_FACE_SMALL, fit, x + 20, ey, 40, &c->warning);
  } else {
    forumLengthCounter(ctx, f->replyChars, FORUM_TEXT_MAX, x + 20, ey, 40, 0);
  }
  Rect send = {x + w - 20 - 140, ey, 140, 40};
  // While a request is pending the button is replaced by text, so a second click cannot send the
  // reply twice.
  if (f->replyRequest) {
    uiTextDraw(ctx, UI_FACE_BODY, uiText(UI_SENDING), send.x, send.y, send.h, &c->textDim);
  } else if (uiSkinButton(ctx, "vq_play", uiText(UI_SEND), &send, &c->surface, 1, 0)) {
    char *text = editGetText(m, nullptr);
    char error[160];
    forumBodyCheck(text, error, sizeof error);
    if (error[0]) {
      strCopy(f->replyError, error, sizeof f->replyError);
      f->replyCheckFailed = 1;
    } else {
      // The text is freed straight after this call, so forumReplySend must not hold on to the
      // pointer. The box itself is not emptied here.
      forumReplySend(f, f->threadId, f->replyTo, text);
    }
    free(text);
  }
  return kReplyBox;
}

}  // namespace

int forumMayReply(const Launcher *l) {
  return l->account.signedIn && (!l->forum.locked || l->account.administrator);
}

float forumPostHeight(Font *body, const ForumPost *post, float width) {
  // With a null context the message is measured instead of drawn. An empty message still counts as
  // one line.
  float text = fmaxf(forumMessageText(nullptr, body, post->content, 0, 0, width, 0), fontLinePitch(body));
  // 70 is the 50 above the text and the 20 below it; a quote adds its row of 30. A text 40 high
  // gives a card of 110, or 140 with a quote.
  return text + (post->quoteExcerpt && post->quoteExcerpt[0] ? 100 : 70);
}

void forumReplyBoxTake(ForumState *f, int threadId) {
  // This must come first, while replyThread still names the thread that the text in the box
  // belongs to.
  draftKeep(f);
  f->replyThread = threadId;
  for (int i = 0; i < f->draftCount; i++) {
    Draft *d = &f->drafts[i];
    if (d->threadId != threadId) continue;
    if (f->replyModel && f->text.set) f->text.set(f->replyModel, d->text ? d->text : "");
    f->replyChars = forumCharCount(d->text);
    f->replyTo = d->replyTo;
    strCopy(f->replyAuthor, d->author, sizeof f->replyAuthor);
    // The draft goes after its fields have been copied, because d points into the array being
    // changed. The loop ends here, so i is not used on the changed array.
    draftDrop(f, i);
    break;
  }
}

void forumPager(Context *ctx, Launcher *l, int idNumber, float x, float y, float width) {
  ForumState *f = &l->forum;
  if (f->pages < 2) return;
  const UiColors *c = uiColors();
  // The number keeps the pager above the posts apart from the one below them, as both use the same
  // button names.
  contextPushId(ctx, (uint32_t)idNumber);
  // The page is held within 1 to pages: with 5 pages, 0 becomes 1 and 7 becomes 5. The buttons
  // then ask for neighbours of that value.
  int page = f->page < 1 ? 1 : f->page > f->pages ? f->pages : f->page;
  Rect next = {x + width - 36, y, 36, 28};
  if (uiSmallButton(ctx, "pagenext", &next, 1, page < f->pages)) forumThreadFetch(f, f->threadId, page + 1);
  char text[64];
  // The translated text is the format string here, so each language's version must take two ints
  // in this order.
  snprintf(text, sizeof text, uiText(UI_PAGE_OF), page, f->pages);
  float tw = fontTextWidth(uiFace(ctx, UI_FACE_SMALL), text);
  uiTextDraw(ctx, UI_FACE_SMALL, text, next.x - 12 - tw, y, 28, &c->textDim);
  // The label has 12 free on both sides. With x 0, width 600 and a label of 80, next starts at
  // 564, the label at 472 and prev at 424.
  Rect prev = {next.x - 24 - tw - 36, y, 36, 28};
  if (uiSmallButton(ctx, "pageprev", &prev, 0, page > 1)) forumThreadFetch(f, f->threadId, page - 1);
  contextPopId(ctx);
}

float forumThreadHeader(Context *ctx, Launcher *l, float x, float y, float width) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  float cy = y;
  // The grey placeholder stands in while there are no posts and loading has not failed. After a
  // failure the real header is shown, so refresh sits below known data.
  if (f->postCount == 0 && f->threadState != FORUM_FAILED) {
    Renderer *r = controlRendererFor(ctx, x, y, width, 104);
    Color card = thread_white(0.3f * 0.1f);
    if (r) {
      drawRoundRect(r, x, y, width, 104, 6, &card);
      thread_bar(r, x + 12, y + 12, 60, 80);
      for (int i = 0; i < 3; i++) thread_bar(r, x + 84, y + 16 + 24 * i, (width - 100) * (i == 2 ? 0.5f : 0.9f), 14);
    }
    cy += 104 + 12;
  } else {
    const GameRecord *game = thread_game(l, f->threadGameId);
    if (game) {
      int clicked = 0;
      cy += forumGameCard(ctx, l, game, uiText(UI_RELATED_GAME), x, cy, width, &clicked) + 12;
      // The index comes from pointer subtraction, so the record must be an element of the live
      // records array.
      if (clicked) navOpenGame(l, (int32_t)(game - l->catalog.live.records));
    }
    char count[96];
    if (f->total == 1) strCopy(count, uiText(UI_ONE_MESSAGE), sizeof count);
    else snprintf(count, sizeof count, uiText(UI_N_MESSAGES), f->total);
    if (f->locked) {
      // The suffix is written behind the count with the space that remains, so a long translation
      // is cut instead of overrunning the buffer.
      size_t n = strlen(count);
      snprintf(count + n, sizeof count - n, "  \xC2\xB7  %s", uiText(UI_LOCKED));
    }
    uiTextDraw(ctx, UI_FACE_SMALL, count, x, cy, 22, &c->textDim);
    cy += 34;
  }
  if (navHubLink(f->url)) {
    Rect web = {x, cy, width, 36};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_OPEN_ON_SITE), &web, &c->text, 1, 0)) navOpenAddress(f->url);
    cy += 44;
  }
  Rect refresh = {x, cy, width, 36};
  if (uiSkinButton(ctx, "vq_button", uiText(UI_REFRESH), &refresh, &c->text, 1, 0))
    forumThreadFetch(f, f->threadId, f->page < 2 ? 1 : f->page);
  // cy is the top of the refresh button, so its 36 are added. A placeholder header without a web
  // link comes to 116 + 36 = 152.
  return cy + 36 - y;
}

void forumThreadDraw(Context *ctx, Launcher *l, ThreadView *view, const Rect *rect) {
  ForumState *f = &l->forum;
  const UiColors *c = uiColors();
  // A freshly taken page clears the measured width: the view then goes to the top or the end.
  // The end is asked for over a few frames, until the new page's height has been measured.
  if (f->measuredWidth == 0 && f->postCount > 0) {
    view->scroll.offset = 0;
    view->toEnd = f->scroll < 0 ? 3 : 0;
  }
  if (view->toEnd > 0) {
    view->scroll.offset = 1e9f;
    view->toEnd--;
    // The countdown moves on when a frame is drawn, so another frame has to be requested.
    contextRequestRedraw(ctx);
  }
  ForumLayout lay;
  forumLayout(&lay, ctx, rect, "thread", &view->scroll);
  thread_back_link(ctx, f, lay.left, lay.top);
  // With two columns the header stands beside the posts and its end is kept in sideEnd; with one
  // column it pushes the posts down.
  float y = lay.top + 40, sideEnd = y;
  if (lay.twoColumns) sideEnd = y + forumThreadHeader(ctx, l, lay.sideX, y, lay.sideWidth);
  else y += forumThreadHeader(ctx, l, lay.left, y, lay.mainWidth) + 16;
  float x = lay.left, w = lay.mainWidth;
  if (f->title[0]) {
    char title[1024];
    forumCleanText(f->title, title, sizeof title, 0);
    Font *big = uiFace(ctx, UI_FACE_BOLD_BIG);
    float th = 0;
    // The height is measured even when there is no renderer for the title, so the layout below
    // stays the same while the title is scrolled out of view.
    fontWrapSize(big, title, w, nullptr, &th);
    Renderer *r = controlRendererFor(ctx, x, y, w, th);
    if (r) {  // a word longer than the column is cut at its edge
      rendererClipPush(r, x, y, w, th);
      fontDrawWrapped(r, big, title, x, y, w, th, 0, 0, &c->text);
      rendererClipPop(r);
    }
    y += th + 24;
  } else if (f->threadState != FORUM_FAILED) {
    thread_bar(controlRendererFor(ctx, x, y, w, 30), x, y, 0.55f * w, 30);
    y += 30 + 40;
  }
  if (f->pages > 1) {
    forumPager(ctx, l, 1, x, y, w);
    y += 28 + 40;
  }
  // The error takes the place of the posts when there are none. If a later fetch fails with posts
  // at hand, they stay on screen.
  if (f->postCount == 0 && f->threadState == FORUM_FAILED) {
    char error[160];
    uiTextDraw(ctx, UI_FACE_BODY, forumClean(f->threadError, error, sizeof error), x, y, 24, &c->textDim);
    y += 24;
  } else if (f->postCount > 0) {
    // 104 is the 84 left of the text and the 20 right of it. A column of 900 gives 796, cut to
    // 720; one of 500 gives 396; one of 120 gives 16, raised to 40.
    float textWidth = fminf(w - 104, 720);
    if (textWidth < 40) textWidth = 40;
    thread_measure(ctx, f, textWidth);
    int may = forumMayReply(l);
    for (int i = 0; i < f->postCount; i++) {
      const ForumPost *post = &f->posts[i];
      // Cards outside the view are skipped but still move y, so the later posts and the total
      // height stay right.
      if (y + post->height > lay.viewTop && y < lay.viewBottom)
        thread_post(ctx, l, post, forumPostNumber(i, f->page, f->pages), x, y, w, may);
      y += post->height + kPostGap;
    }
    if (f->pages > 1) {
      forumPager(ctx, l, 2, x, y, w);
      y += 28 + 28;
    }
  } else {
    int cards = thread_known_messages(f);
    cards = cards < 1 ? 1 : cards > 6 ? 6 : cards;
    for (int i = 0; i < cards; i++) {
      // A placeholder uses the same 70 around its text as a real card without a quote: three bars
      // make 72 + 70 = 142.
      float h = 24.0f * kPlaceholderBars[i] + 70;
      Renderer *r = controlRendererFor(ctx, x, y, w, h);
      Color card = thread_white(0.03f);
      if (r) {
        drawRect(r, x, y, w, h, &card);
        thread_bar(r, x + 20, y + 20, 44, 44);
        for (int b = 0; b < kPlaceholderBars[i]; b++) thread_bar(r, x + 84, y + 56 + 24 * b, (w - 110) * 0.8f, 12);
      }
      y += h + kPostGap;
    }
  }
  y += 16;
  y += thread_reply(ctx, l, x, y, w);
  // The longer column decides where the content ends; with one column sideEnd stays near the top
  // and y wins.
  forumLayoutEnd(ctx, &lay, &view->scroll, fmaxf(y, sideEnd));
}
