// Pages: the forum's shared pieces (see forum_ui.h).
#include "pages/forum_ui.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "controls/control.h"
#include "controls/textarea_model.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "launcher/catalog.h"
#include "launcher/forum_data.h"
#include "pages/nav.h"
#include "ui/layout.h"
#include "ui/theme.h"

// ---- Texts from the hub

size_t forumCleanText(const char *text, char *out, size_t size, int keepLines) {
  if (!out || size == 0) return 0;
  size_t n = 0;
  if (text) {
    size_t len = strlen(text);
    // Also drops a sequence cut short at the end (a buffer filled by bytes).
    len = utf8WholeLength(text, len < size - 1 ? len : size - 1);
    for (; n < len; n++) {
      // The unsigned cast matters: with a signed char, the bytes of a multi-byte character would
      // read as negative, count as below 32 and be blanked. Tabs and carriage returns become
      // spaces even with keepLines.
      unsigned char c = (unsigned char)text[n];
      out[n] = (c < 32 || c == 127) && !(keepLines && c == '\n') ? ' ' : (char)c;
    }
  }
  out[n] = 0;
  return n;
}

// Returns buf so the call can stand directly as an argument. It relies on size being above 0,
// since forumCleanText leaves buf untouched otherwise.
const char *forumClean(const char *text, char *buf, size_t size) {
  forumCleanText(text, buf, size, 0);
  return buf;
}

// Null counts as 0. A two-byte character such as C3 A4 counts once, because A4 masked with C0
// gives 80 and is passed over.
int forumCharCount(const char *text) {
  int n = 0;
  for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; p++)
    if ((*p & 0xC0) != 0x80) n++;
  return n;
}

int forumPostNumber(int index, int page, int pages) {
  // pages is raised to 1 before page is clamped to it, so a reply with 0 pages still numbers as
  // page 1. Index 5 on page 3 of 4 gives 5 + 30 x 2 = 65.
  if (pages < 1) pages = 1;
  if (page < 1) page = 1;
  if (page > pages) page = pages;
  // pages is at most the hub's total / 30 in any sane reply; the product is done in 64 bits and
  // clamped so that even a hostile page count cannot wrap.
  int64_t n = (int64_t)index + (int64_t)FORUM_POSTS_MAX * (page - 1);
  return n > INT32_MAX ? INT32_MAX : (int)n;
}

// Null and "" count as blank. Only ASCII white space is tested, so a non-breaking space in UTF-8
// counts as text.
static int forum_blank(const char *text) {
  for (const char *p = text ? text : ""; *p; p++)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f') return 0;
  return 1;
}

void forumBodyCheck(const char *text, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  // The blank test comes first, so a long run of spaces asks for a message instead of reporting
  // the length. The limit is in characters, not bytes, and exactly FORUM_TEXT_MAX passes.
  if (forum_blank(text)) strCopy(out, uiText(UI_WRITE_MESSAGE_FIRST), size);
  else if (forumCharCount(text) > FORUM_TEXT_MAX) snprintf(out, size, uiText(UI_MESSAGE_TOO_LONG), FORUM_TEXT_MAX);
}

void forumTopicCheck(int signedIn, int launcherBoard, int gameInCatalog, const char *title, const char *content,
                     char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  // Only the first failing check is reported. The launcher board needs no game, so gameInCatalog
  // is ignored there; the body is checked last and forumBodyCheck writes its own result into out.
  if (!signedIn) strCopy(out, uiText(UI_SIGN_IN_TO_START), size);
  else if (!launcherBoard && !gameInCatalog) strCopy(out, uiText(UI_CHOOSE_GAME), size);
  else if (forum_blank(title)) strCopy(out, uiText(UI_WRITE_TITLE_FIRST), size);
  else if (forumCharCount(title) > FORUM_TITLE_MAX) snprintf(out, size, uiText(UI_TITLE_TOO_LONG), FORUM_TITLE_MAX);
  else forumBodyCheck(content, out, size);
}

// ---- The compose texts

char *forumModelGet(void *model, size_t *length) {
  uint32_t n = 0;
  char *text = editGetText((TextAreaModel *)model, &n);
  if (length) *length = text ? n : 0;
  return text;
}

void forumModelSet(void *model, const char *text) {
  // Null empties the model instead of leaving the old text in it.
  editSetText((TextAreaModel *)model, text ? text : "", text ? (uint32_t)strlen(text) : 0);
}

TextAreaModel *forumModelEnsure(Context *ctx, void **slot) {
  Font *face = uiFace(ctx, UI_FACE_BODY);
  TextAreaModel *m = (TextAreaModel *)*slot;
  // Without a face no model is made and the slot stays null, so a later call tries again. A model
  // that already exists is still returned then, with the face it had.
  if (!m && face) *slot = m = editCreate(face);
  if (m && face && m->font != face) editSetFont(m, face);  // the faces are rebuilt when the scale changes
  return m;
}

void forumModelsFree(ForumState *forum) {
  editDestroy((TextAreaModel *)forum->replyModel);
  editDestroy((TextAreaModel *)forum->topicModel);
  // The cleared slots make forumModelEnsure build new models on the next use instead of returning
  // destroyed ones.
  forum->replyModel = forum->topicModel = nullptr;
}

// ---- Layout

void forumLayout(ForumLayout *o, Context *ctx, const Rect *rect, const char *name, ScrollArea *area) {
  memset(o, 0, sizeof *o);
  const ThemeMetrics *m = controlMetrics(ctx);
  Renderer *r = contextRenderer(ctx);
  // This push is undone by the pop in forumLayoutEnd, so every forumLayout call needs its matching
  // end call, or the clip stays in force for later drawing.
  if (r) rendererClipPush(r, rect->x, rect->y, rect->w, rect->h);
  contextSetCursorX(ctx, rect->x);
  contextSetCursorY(ctx, rect->y);
  // The scroll area ends half a splitter grab width short of the right edge, which leaves that
  // strip of rect outside it.
  float grab = fmaxf(m->splitter_width, m->dock_splitter_grab) / 2;
  beginScrollArea(&o->frame, ctx, name, area, rect->w - grab, rect->h);
  float avail = o->frame.viewWidth;
  // The content keeps at least 24 free on each side until the 1220 cap, then is centred. With
  // avail 1000, cw is 952 and left is 24 in; the main column gets 628, then a gap of 24 and a side
  // column of 300.
  float cw = fminf(avail - 48, 1220);
  if (cw < 0) cw = 0;
  o->contentWidth = cw;
  o->left = o->frame.x + (avail - cw) / 2;
  o->start = contextCursorY(ctx);
  o->top = o->start + 24;
  // Below 860 the side column takes the left edge and full width of the main one, so a caller has
  // to stack the two vertically itself.
  o->twoColumns = cw >= 860;
  o->mainWidth = o->twoColumns ? cw - 324 : cw;
  o->sideWidth = o->twoColumns ? 300 : cw;
  o->sideX = o->twoColumns ? o->left + cw - 300 : o->left;
  o->viewTop = o->frame.y;
  o->viewBottom = o->frame.y + o->frame.viewHeight;
}

void forumLayoutEnd(Context *ctx, ForumLayout *o, ScrollArea *area, float bottom) {
  // Drawing the content may have moved the cursor, so it goes back to the start before the height
  // is reported. With bottom 500 below top, the advance is 500 + 24 + 24 = 548; a bottom far above
  // top still reports the 24 top margin.
  contextSetCursorX(ctx, o->frame.x);
  contextSetCursorY(ctx, o->start);
  contextAdvance(ctx, 1, fmaxf(bottom - o->top + 24, 0) + (o->top - o->start), 0);
  endScrollArea(ctx, area, &o->frame);
  Renderer *r = contextRenderer(ctx);
  if (r) rendererClipPop(r);
}

// ---- Small pieces

int forumLengthState(int count, int limit) {
  // For a limit of 200, counts up to 160 give 0, 161 to 200 give 1, and 201 onwards gives 2.
  if ((double)count <= 0.8 * limit) return 0;
  return count > limit ? 2 : 1;
}

void forumLengthCounter(Context *ctx, int count, int limit, float x, float y, float lineHeight, int rightAligned) {
  int state = forumLengthState(count, limit);
  if (!state) return;
  char text[48];
  snprintf(text, sizeof text, uiText(UI_CHAR_COUNT), count, limit);
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  const UiColors *c = uiColors();
  // x is the right edge of the text when rightAligned is set, so the measured width is taken off
  // to find where drawing starts.
  float w = fontTextWidth(f, text);
  uiTextDraw(ctx, UI_FACE_SMALL, text, rightAligned ? x - w : x, y, lineHeight,
             state == 2 ? &c->highlight : &c->textDim);
}

int uiTextButton(Context *ctx, const UiTextButton *b) {
  ControlState st = {};
  uint32_t id = contextMakeId(ctx, b->id);
  contextSetHitLabel(ctx, b->text);
  int clicked = controlClick(ctx, id, &b->rect, 1, 0, &st);
  // Keyboard focus gives the same colour and underline as hovering, while the tooltip below needs
  // the pointer.
  int hot = st.hovered || contextIsFocused(ctx, id);
  const Color *color = hot ? &b->hover : &b->normal;
  uiTextDraw(ctx, b->face, b->text, b->rect.x, b->rect.y, b->rect.h, color);
  Renderer *r = controlRendererFor(ctx, b->rect.x, b->rect.y, b->rect.w, b->rect.h);
  if (r && b->underline && hot) drawRect(r, b->rect.x, b->rect.y + b->rect.h - 1, b->rect.w, 1, color);
  if (st.hovered && b->tooltip) contextTooltip(ctx, b->tooltip);
  return clicked;
}

static int forum_local(int64_t t, struct tm *out) {
  time_t tt = (time_t)t;
  // localtime returns a pointer to storage that the next call may overwrite. The copy lets
  // forumDateTextAt hold three converted times at once.
  struct tm *lt = localtime(&tt);
  if (!lt) return 0;
  *out = *lt;
  return 1;
}

void forumDateTextAt(int64_t t, int64_t now, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  struct tm d, today, yesterday;
  // All three conversions must succeed before anything is written, so a failure leaves the empty
  // string set above.
  if (t == 0 || !forum_local(t, &d) || !forum_local(now, &today) || !forum_local(now - 86400, &yesterday)) return;
  // Calendar days are compared, not elapsed hours: at 00:30 a post from 23:50 is already
  // yesterday's. The year is needed too, as the same day number recurs each year.
  auto same = [](const struct tm &a, const struct tm &b) {
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
  };
  // Yesterday is tested before the year, so on 1 January a post from 31 December still reads as
  // yesterday and not as a full date.
  if (same(d, today)) snprintf(out, size, uiText(UI_TODAY_AT), d.tm_hour, d.tm_min);
  else if (same(d, yesterday)) snprintf(out, size, uiText(UI_YESTERDAY_AT), d.tm_hour, d.tm_min);
  else if (d.tm_year == today.tm_year)
    snprintf(out, size, "%d.%d. %d:%02d", d.tm_mday, d.tm_mon + 1, d.tm_hour, d.tm_min);
  else snprintf(out, size, "%d.%d.%d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
}

void forumDateText(int64_t t, char *out, size_t size) { forumDateTextAt(t, (int64_t)time(nullptr), out, size); }

// A mark after a thread's title: a rounded box 20 high, 12 wider than its text. Its width.
static float forum_mark(Renderer *r, Font *f, const char *text, float x, float y, const Color *color) {
  float w = fontTextWidth(f, text) + 12;
  if (r) {
    Color fill = uiDim(color, 0.18f);
    drawRoundRect(r, x, y, w, 20, 4, &fill);
    fontDrawText(r, f, text, x + 6, fontCenterY(f, y, 20), color);
  }
  return w;
}

int forumThreadRows(Context *ctx, Launcher *l, const ForumThread *t, const GameRecord *game, const Rect *rect) {
  // Every row uses the same "thread" label, so the thread's id is pushed to keep the rows' control
  // ids apart.
  contextPushId(ctx, (uint32_t)t->id);
  ControlState st = {};
  uint32_t id = contextMakeId(ctx, "thread");
  contextSetHitLabel(ctx, t->title);
  int clicked = controlClick(ctx, id, rect, 1, 0, &st);
  contextPopId(ctx);
  if (st.hovered) controlSkin(ctx, "vq_row", rect->x, rect->y, rect->w, rect->h, st.active ? 6 : 2, 0);
  Renderer *r = controlRendererFor(ctx, rect->x, rect->y, rect->w, rect->h);
  // The click was taken before this point, so it is still reported when there is nothing to draw
  // with.
  if (!r) return clicked;
  const UiColors *c = uiColors();
  const Color line = {1, 1, 1, 0.06f};
  drawRect(r, rect->x, rect->y + rect->h - 1, rect->w, 1, &line);
  float tx = rect->x + 12;
  if (game) {
    Rect cover = {rect->x + 12, rect->y + (rect->h - 48) / 2, 36, 48};
    uiCardCover(r, l, game, &cover, 0);
    tx += 48;
  }
  // right is the edge of the space still free. The date column takes 150 from it and the reply
  // column 84, and the title gets what is left. A 500 wide row drops the date but keeps the
  // replies.
  float right = rect->x + rect->w - 12;
  Font *body = uiFace(ctx, UI_FACE_BOLD), *small = uiFace(ctx, UI_FACE_SMALL);
  char text[1100], fit[1100];
  if (rect->w >= 640) {
    right -= 150;
    forumDateText(t->lastDate, text, sizeof text);
    fontDrawText(r, small, text, right, fontCenterY(small, rect->y + 10, 24), &c->text);
    forumCleanText(t->lastAuthor, text, sizeof text, 0);
    fontFitEllipsis(small, text, 1.0f, 150, fit, sizeof fit);
    fontDrawText(r, small, fit, right, fontCenterY(small, rect->y + 34, 22), &c->textDim);
  }
  if (rect->w >= 420) {
    right -= 84;
    // The opening post is counted in messages, so 1 message means 0 replies; the test also keeps a
    // count of 0 from showing as -1.
    int replies = t->messages < 2 ? 0 : t->messages - 1;
    snprintf(text, sizeof text, "%d", replies);
    fontDrawText(r, body, text, right + (84 - fontTextWidth(body, text)) / 2, fontCenterY(body, rect->y + 10, 24),
                 replies ? &c->text : &c->textDim);
    const char *word = uiText(replies == 1 ? UI_REPLY_WORD : UI_REPLIES_WORD);
    fontDrawText(r, small, word, right + (84 - fontTextWidth(small, word)) / 2, fontCenterY(small, rect->y + 34, 22),
                 &c->textDim);
  }
  // Room for the marks is set aside before the title is fitted, so a long title is shortened
  // instead of pushing them into the columns. Each mark needs its text plus 12 for the box and 8
  // for the gap, hence 20.
  float marks = 0;
  if (t->pinned) marks += fontTextWidth(small, uiText(UI_PINNED)) + 20;
  if (t->locked) marks += fontTextWidth(small, uiText(UI_LOCKED)) + 20;
  forumCleanText(t->title, text, sizeof text, 0);
  float tw = fontFitEllipsis(body, text, 1.0f, fmaxf(right - tx - 12 - marks, 0), fit, sizeof fit);
  fontDrawText(r, body, fit, tx, fontCenterY(body, rect->y + 10, 24), &c->text);
  // tw is the width after fitting, so the marks follow the visible end of the title.
  float mx = tx + tw + 8;
  if (t->pinned) mx += forum_mark(r, small, uiText(UI_PINNED), mx, rect->y + 12, &c->accent) + 8;
  if (t->locked) forum_mark(r, small, uiText(UI_LOCKED), mx, rect->y + 12, &c->textDim);
  char author[64];
  forumCleanText(t->author, author, sizeof author, 0);
  if (game && game->title) {
    char title[400];
    forumCleanText(game->title, title, sizeof title, 0);
    // The two bytes C2 B7 are a middle dot in UTF-8. The author has a buffer of its own because
    // text is the destination here.
    snprintf(text, sizeof text, "%s  \xC2\xB7  %s", title, author);
  } else {
    strCopy(text, author, sizeof text);
  }
  fontFitEllipsis(small, text, 1.0f, fmaxf(right - tx - 12, 0), fit, sizeof fit);
  fontDrawText(r, small, fit, tx, fontCenterY(small, rect->y + 34, 22), &c->textDim);
  return clicked;
}

float forumGameCard(Context *ctx, Launcher *l, const GameRecord *game, const char *caption, float x, float y,
                    float width, int *clicked) {
  Font *bold = uiFace(ctx, UI_FACE_BOLD);
  char title[400];
  forumCleanText(game->title, title, sizeof title, 0);
  float th = 0;
  // The text column starts 84 in and ends 12 before the right edge, hence 96. The floor of 1 keeps
  // the wrap width positive on a very narrow card.
  fontWrapSize(bold, title, fmaxf(width - 96, 1), nullptr, &th);
  // 104 is the 80 high cover with 12 above and below. The title starts at 38 and needs 12 beneath
  // it, so a wrapped height of 60 makes the card 110 high.
  float h = fmaxf(th + 50, 104);
  Rect rect = {x, y, width, h};
  ControlState st = {};
  // Without clicked no control is registered and st stays zero, so the card shows no hover skin.
  // With it, *clicked is written on each call, also with 0.
  if (clicked) {
    *clicked = controlClick(ctx, contextMakeId(ctx, "gamecard"), &rect, 1, 0, &st);
  }
  Renderer *r = controlRendererFor(ctx, x, y, width, h);
  if (!r) return h;
  const Color back = {1, 1, 1, 0.05f};
  drawRoundRect(r, x, y, width, h, 6, &back);
  if (clicked && st.hovered) controlSkin(ctx, "vq_row", x, y, width, h, st.active ? 6 : 2, 0);
  Rect cover = {x + 12, y + 12, 60, 80};
  uiCardCover(r, l, game, &cover, 0);
  const UiColors *c = uiColors();
  Font *small = uiFace(ctx, UI_FACE_SMALL);
  fontDrawText(r, small, caption, x + 84, y + 12, &c->textDim);
  fontDrawWrapped(r, bold, title, x + 84, y + 38, width - 96, th, 0, 0, &c->text);
  return h;
}

// ---- Message text

int forumLinkTarget(const char *word, size_t n, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  int www = n >= 4 && strncmp(word, "www.", 4) == 0;
  if (!www && !(n >= 7 && strncmp(word, "http://", 7) == 0) && !(n >= 8 && strncmp(word, "https://", 8) == 0))
    return 0;
  while (n > 0 && strchr("!\"'),.:;?", word[n - 1])) n--;
  if (n < 9) return 0;
  int written = www ? snprintf(out, size, "https://%.*s", (int)n, word) : snprintf(out, size, "%.*s", (int)n, word);
  // A target that does not fit is emptied and refused, because a cut address could lead somewhere
  // else.
  if (written < 0 || (size_t)written >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// Bytes from 128 up are never spaces, so multi-byte characters stay inside their word.
static int forum_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c < 32 || c == 127; }

float forumMessageText(Context *ctx, Font *font, const char *text, float x, float y, float width, int draw) {
  if (!font || !text || !text[0]) return 0;
  float pitch = fontLinePitch(font), lineH = fontLineHeight(font);
  // inset centres the line height within the pitch. Measuring and drawing run through the same
  // steps, so the same font, text and width give the same height in both.
  float gap = 0.6f * pitch, inset = (pitch - lineH) / 2;
  float space = fontTextWidth(font, " ");
  Renderer *r = draw && ctx ? contextRenderer(ctx) : nullptr;
  const UiColors *c = draw ? uiColors() : nullptr;
  float pen = 0;
  int hadText = 0, gapDue = 0;
  uint32_t linkCount = 0;
  char word[FORUM_WORD_MAX + 8], fit[FORUM_WORD_MAX + 8], target[FORUM_WORD_MAX + 16];
  const char *p = text;
  while (*p) {
    const char *end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    const char *q = p;
    while (q < end && forum_space((unsigned char)*q)) q++;
    // A blank line only notes that a gap is due, and the next line with text adds it. Leading and
    // trailing blank lines thus cost nothing and several in a row make one gap: with pitch 20,
    // "a", two blank lines and "b" take 20 + 12 + 20 = 52.
    if (q == end) {
      if (hadText) gapDue = 1;
    } else {
      if (gapDue) pen += gap;
      gapDue = 0;
      hadText = 1;
      float cx = 0;
      int first = 1;
      while (q < end) {
        const char *ws = q;
        while (q < end && !forum_space((unsigned char)*q)) q++;
        size_t wn = (size_t)(q - ws);
        // q is already past the whole word, so the bytes beyond the cut are neither shown nor
        // carried to the next line.
        size_t take = wn > FORUM_WORD_MAX ? utf8Boundary(ws, FORUM_WORD_MAX) : wn;
        memcpy(word, ws, take);
        word[take] = 0;
        float ww = fontTextWidth(font, word);
        // The first word of a line never wraps, which avoids an empty line before an overlong
        // word. With width 100, cx 70, space 5 and a word of 30, the sum is 105 and the word moves
        // down.
        if (!first && cx + space + ww > width) {
          pen += pitch;
          cx = 0;
          first = 1;
        }
        float wx = first ? 0 : cx + space;
        const char *shown = word;
        // A word wider than a full line is shortened, not broken. Only the shown text changes; the
        // link target below is still built from word.
        if (ww > width) {
          ww = fontFitEllipsis(font, word, 1.0f, width, fit, sizeof fit);
          shown = fit;
        }
        if (draw && ctx) {
          float top = y + pen + inset;
          int link = forumLinkTarget(word, take, target, sizeof target);
          if (link) {
            // The running number keeps two links in one message apart, even when their text is
            // equal. It starts again at 1 in each call.
            contextPushId(ctx, ++linkCount);
            Rect rect = {x + wx, y + pen, ww, pitch};
            ControlState st = {};
            // A click opens the address only if navHubLink accepts it; other links look the same
            // but do nothing here.
            if (controlClick(ctx, contextMakeId(ctx, "link"), &rect, 1, 0, &st) && navHubLink(target))
              navOpenAddress(target);
            contextPopId(ctx);
            const Color *lc = st.hovered ? &c->accent : &c->highlight;
            if (r) {
              fontDrawText(r, font, shown, x + wx, top, lc);
              drawRect(r, x + wx, top + 0.92f * lineH, ww, 1, lc);
            }
          } else if (r && top < r->clip.y + r->clip.h && top + lineH > r->clip.y) {
            // Plain words are drawn only when their line touches the clip vertically, which spares
            // a long message the drawing of its hidden lines. pen still advances for them, so the
            // height is unaffected.
            fontDrawText(r, font, shown, x + wx, top, &c->text);
          }
        }
        cx = wx + ww;
        first = 0;
        while (q < end && forum_space((unsigned char)*q)) q++;
      }
      pen += pitch;
    }
    // Steps over the line feed, but stays on the terminator so that the outer loop ends.
    p = *end ? end + 1 : end;
  }
  return pen;
}
