// Pages: the chat window, the conversation log and the user rows.
#include "pages/chat_window.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/shapes.h"
#include "launcher/launcher.h"
#include "launcher/ui_texts.h"
#include "net/chat.h"
#include "nelvo.h"
#include "pages/firewall_notice.h"
#include "pages/nav.h"
#include "pages/ui.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Draws the chat window and handles its input, one chatFrame call per frame. chatWindowOpen makes
// the window and chatOpen picks a conversation; both leave one-shot flags that the next frame acts
// on. A frame handles the tabs first, then shows either the open conversation or the people list,
// so a tab click already changes what is drawn below it. Peers and their lines live in the chat
// engine, while ChatWindow keeps the tabs and the draft, survives closing the window and is
// cleared when the engine's reset count moves.
static const char *const kSrc = "src/chat";

// In logical units. The tab's inner offsets depend on the 34: a 20-high picture or close button
// placed at 7 sits in its middle.
constexpr float CHAT_TAB_HEIGHT = 34, CHAT_ROW_HEIGHT = 60, CHAT_COMPOSE_HEIGHT = 70;
// Limits the peers and users the people list goes through, counting those the search hides.
enum { CHAT_ROWS_MAX = 576 };

static const char *chat_status_text(int status) {
  // Null means there is nothing to draw; a code without its own case gets the general word.
  switch (status) {
    case 0: return nullptr;
    case CHAT_UNREACHABLE: return uiText(UI_CHAT_USER_UNREACHABLE);
    case CHAT_NOT_DELIVERED: return uiText(UI_CHAT_NOT_DELIVERED);
    case CHAT_TOO_MANY: return uiText(UI_CHAT_TOO_MANY_UNSENT);
    case CHAT_NO_SOCKET:
    case CHAT_NO_KEYS: return uiText(UI_CHAT_UNAVAILABLE);
    case CHAT_PEERS_FULL: return uiText(UI_CHAT_TOO_MANY_OPEN);
    default: return uiText(UI_MESSAGES);
  }
}

// The chat's own status wins over the peer's, which shows only while the former is 0.
const char *chatStateText(int chatStatus, int peerStatus) { return chat_status_text(chatStatus ? chatStatus : peerStatus); }

int chatLogFollow(Context *ctx, ChatPeer *peer, ScrollArea *log, float viewHeight, int wasAtEnd, int follow,
                  int32_t *jump, int focused) {
  // Moves to the end when the log was there before the new lines, or when a jump was asked for.
  // With 900 of content in a view of 300 the offset becomes 600. Content shorter than the view
  // needs no move, but the jump still counts as done.
  if (follow && (wasAtEnd || *jump)) {
    float end = log->contentHeight - viewHeight;
    if (end > 0 && log->offset != end) {
      log->offset = end;
      contextRequestRedraw(ctx);
    }
    *jump = 0;
  }
  // Two units of slack, so a fractional offset just short of the end still counts as the end.
  int atEnd = log->offset + viewHeight >= log->contentHeight - 2;
  // Unread messages are cleared only when the end is in view and the window has focus; those
  // arriving behind another window stay counted.
  if (atEnd && focused) peer->unread = 0;
  return atEnd;
}

static const PresenceUser *chat_presence(Launcher *l, int userId) {
  // The pointer goes into the account's user list and is not a copy.
  for (int i = 0; i < l->account.userCount; i++)
    if (l->account.users[i].userId == userId) return &l->account.users[i];
  return nullptr;
}

// The window's state, made on first use and brought up to the engine's last identity reset; null
// when out of memory.
static ChatWindow *chat_window(Launcher *l, ChatEngine *e) {
  if (!l->chatView) {
    l->chatView = (ChatWindow *)calloc(1, sizeof *l->chatView);
    if (!l->chatView) return nullptr;
    l->chatView->resets = e->resets;
  }
  ChatWindow *w = l->chatView;
  // The engine has changed identity since this state was last used, so tabs, draft and held line
  // belong to the former one and are dropped.
  if (w->resets != e->resets) {
    w->resets = e->resets;
    w->openUserId = 0;
    w->tabCount = 0;
    w->compose[0] = 0;
    w->heldUserId = 0;
  }
  return w;
}

static int chat_tab_find(const ChatWindow *w, int userId) {
  for (int i = 0; i < w->tabCount; i++)
    if (w->tabs[i] == userId) return i;
  return -1;
}

static void chat_tab_close(ChatWindow *w, int userId) {
  int i = chat_tab_find(w, userId);
  if (i < 0) return;
  // Closes the gap and keeps the order of the rest; for the last tab it moves nothing.
  memmove(&w->tabs[i], &w->tabs[i + 1], (size_t)(w->tabCount - i - 1) * sizeof *w->tabs);
  w->tabCount--;
}

void chatOpen(Launcher *l, int userId) {
  // Ids start at 1 here, because an openUserId of 0 means that no conversation is open.
  if (userId <= 0) return;
  ChatEngine *e = chatEngine(&l->chat);
  ChatWindow *w = e ? chat_window(l, e) : nullptr;
  if (!w) return;
  const PresenceUser *u = chat_presence(l, userId);
  // A user missing from the presence list is asked for by id alone, without name or picture. When
  // no peer comes back, the view stays as it was.
  ChatPeer *p = chatPeerGet(&l->chat, userId, u ? u->name : nullptr, u ? u->avatarUrl : nullptr);
  if (!p) return;
  // There is a single draft for the whole window, so it is emptied on a change of user; otherwise
  // it could be sent to the wrong person. Reopening the same conversation keeps it.
  if (userId != w->openUserId) w->compose[0] = 0, w->heldUserId = 0;
  // With a full tab array the conversation still opens, just without a tab.
  if (chat_tab_find(w, userId) < 0 && w->tabCount < CHAT_PEERS_MAX) w->tabs[w->tabCount++] = userId;
  w->openUserId = userId;
  // These flags make the next frame scroll to the newest line and put the keyboard in the compose
  // box. They wait in the state if the window is not open yet.
  w->follow = 1;
  w->jump = 1;
  w->shown.focusCompose = 1;
  if (l->chat.window) contextRequestRedraw(l->chat.window);
}

void chatWindowOpen(Launcher *l, int userId) {
  ChatEngine *e = chatEngine(&l->chat);
  ChatWindow *w = e ? chat_window(l, e) : nullptr;
  if (!w) return;
  int created = 0;
  // Taken before any work, so the logged times include making the window.
  uint64_t asked = timeNowNs();
  if (!l->chat.window) {
    float scale = l->main ? contextScale(l->main) : 1;
    // An unusable scale would give a window of almost no size, so 1 is used. At 1.5 the window
    // opens at 1350 x 900.
    if (scale < 0.01f) scale = 1;
    Context *ctx = appChildOpen(l->app, l->main, uiText(UI_MESSAGES), (int)(900 * scale), (int)(600 * scale), 0, 0);
    if (!ctx) {
      KVT_LOG(LOG_WARN, kSrc, "chat: the chat window could not be opened");
      return;
    }
    windowSetMinSize(contextWindow(ctx), (int)(640 * scale), (int)(420 * scale));
    if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
    // Focus, scrolling, title and frame count start afresh with the new window, while the tabs and
    // the draft outside this part are kept.
    memset(&w->shown, 0, sizeof w->shown);
    w->shown.openNs = asked;
    // Noted now, so the first chatFrame does not take the present user for a newly signed-in one.
    w->ownId = e->ownId;
    l->chat.window = ctx;
    created = 1;
  }
  // Without a user the last conversation comes back, unless its peer no longer exists; then the
  // people list is shown.
  if (userId > 0) chatOpen(l, userId);
  else if (w->openUserId && !chatPeerFind(&l->chat, w->openUserId)) w->openUserId = 0;
  if (!w->openUserId) w->shown.focusSearch = 1;
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  contextRequestRedraw(l->chat.window);
  if (created) KVT_LOG(LOG_INFO, kSrc, "chat: the window was created in %d ms", (int)((timeNowNs() - asked) / 1000000));
}

void chatWindowClose(Launcher *l) {
  if (!l->chat.window) return;
  // The fonts are removed while the context still exists; the next call closes it.
  uiFontsRemove(l->chat.window);
  appWindowClose(l->app, l->chat.window);
  l->chat.window = nullptr;
  // Emptied so that chat_title finds a difference and sets the title on the next window.
  if (l->chatView) l->chatView->shown.title[0] = 0;
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}

void chatWindowFree(Launcher *l) {
  // Closing comes first because it still writes to the state freed below.
  chatWindowClose(l);
  free(l->chatView);
  l->chatView = nullptr;
}

// ---- Conversation log ------------------------------------------------------------------------

static float chat_text_height(Font *f, ChatLogView *view, const char *text, float width) {
  // Wrapping text is slow to repeat for a whole log each frame, so heights are cached under an
  // FNV-1a hash of the text. The hash picks a set of two slots, and a hit also needs the same
  // length and whole-number width, so resizing the window measures again.
  uint64_t hash = 0xcbf29ce484222325ull;
  int32_t length = 0;
  for (; text[length]; length++) hash = (hash ^ (uint8_t)text[length]) * 0x100000001b3ull;
  int w = (int)width, set = (int)(hash % CHAT_LOG_SETS);
  ChatLogHeight *slots = view->heights[set];
  for (int i = 0; i < 2; i++)
    if (slots[i].hash == hash && slots[i].length == length && slots[i].width == w && slots[i].height > 0)
      return (float)slots[i].height;
  // Not cached yet. The measured height is rounded up when stored, 33.2 becoming 34, so the last
  // line keeps its full room.
  float h = 0;
  fontWrapSizeEx(f, text, width, nullptr, &h, 1);  // an overlong word or address breaks at the column
  // The two slots of a set are overwritten in turn, so the one written last survives the next
  // miss.
  ChatLogHeight *slot = &slots[view->next[set] & 1];
  view->next[set] ^= 1;
  *slot = {hash, length, w, (int32_t)(h + 0.999f)};
  view->measured++;
  return (float)slot->height;
}

// Draws the privacy notice and then the lines from the oldest down, returning the y below them.
// Each line is measured even when out of view, because a row's place depends on the heights above
// it; chat_text_height's cache keeps that cheap. Drawing itself is limited to rows near the
// visible part.
float chatLogDraw(Context *ctx, Launcher *l, ChatLogView *view, ChatPeer *peer, const Rect *visible, int faces) {
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  Font *small = uiFace(ctx, 6), *body = uiFace(ctx, 8);
  float x = contextCursorX(ctx), y = contextCursorY(ctx);
  float W = visible->w;
  const float gap = 18;
  // Rows up to 40 units outside the view are drawn too: a view from 100 to 500 takes rows that end
  // at 60 or later and start at 540 or earlier.
  auto shown = [&](float top, float h) { return top + h >= visible->y - 40 && top <= visible->y + visible->h + 40; };
  // The notice.
  const char *notice = uiText(UI_CHAT_PRIVACY);
  float nh = 0;
  // Measured before drawing, since the box behind the text needs its height.
  fontWrapSize(small, notice, W - 24, nullptr, &nh);
  Renderer *r = controlRenderer(ctx);
  if (r && shown(y, nh + 12)) {
    Color box = {1, 1, 1, 0.05f};
    drawRoundRect(r, x, y, W, nh + 12, 6, &box);
    fontDrawWrapped(r, small, notice, x + 12, y + 6, W - 24, nh, 0, 0, &c->textDim);
  }
  y += nh + 12 + gap;
  if (!peer || peer->lineCount == 0) return y;
  // Texts start to the right of the 32-wide face and one spacing.
  float column = 32 + m->spacing[0];
  float colWidth = W - column - m->padding[0];
  // Leaves the wrapping some width even in a very narrow view.
  if (colWidth < 40) colWidth = 40;
  float nameH = fontLineHeight(small);
  int previousDay = -1;
  for (int i = 0; i < peer->lineCount; i++) {
    ChatLine *line = &peer->lines[i];
    // A date heading goes above the first line and wherever the day changes. The test for the
    // first line makes sure it gets one whatever its day value is.
    if (i == 0 || line->day != previousDay) {
      char date[32] = "";
      time_t t = (time_t)line->wall;
      struct tm local;
      // If the time cannot be converted the date stays empty, but the heading keeps its height, so
      // the layout does not shift.
      if (localtime_s(&local, &t) == 0) strftime(date, sizeof date, "%d.%m.%Y", &local);
      if (r && shown(y, nameH)) {
        float dw = fontTextWidth(small, date);
        fontDrawText(r, small, date, x + (W - dw) / 2, y, &c->textDim);
      }
      y += nameH + gap;
      previousDay = line->day;
    }
    float textH = chat_text_height(body, view, line->text, colWidth);
    // With a name line of 14 and a text of 32 the row is 48 high, and the next one starts 18 below
    // it.
    float rowH = 2 + nameH + textH;
    if (r && shown(y, rowH)) {
      const char *name = line->own ? (l->account.displayName[0] ? l->account.displayName : uiText(UI_CHAT_YOU))
                                   : peer->name;
      const char *avatar = line->own ? l->account.avatarUrl : peer->avatar;
      Rect face = {x, y, 32, 32};
      // The caller can turn pictures off, and then the tile is made from the name alone.
      if (faces) uiImageFit(ctx, l, avatar, name, &face);
      else uiInitialsTile(ctx, name, &face);
      char when[16] = "";
      time_t t = (time_t)line->wall;
      struct tm local;
      if (localtime_s(&local, &t) == 0) strftime(when, sizeof when, "%H:%M", &local);
      float tw = fontTextWidth(small, when);
      fontDrawText(r, small, when, x + column + colWidth - tw, y, &c->textDim);
      // Only own lines have a delivery state; for received ones it stays null and takes no width.
      const char *state = nullptr;
      const Color *stateColor = &c->textDim;
      if (line->own && line->state == CHAT_LINE_SENDING) state = uiText(UI_CHAT_SENDING);
      if (line->own && line->state == CHAT_LINE_DELIVERED) state = uiText(UI_CHAT_DELIVERED), stateColor = &c->accent;
      if (line->own && line->state == CHAT_LINE_FAILED) state = uiText(UI_CHAT_NOT_DELIVERED), stateColor = &c->highlight;
      // Includes the gap between the state and the time, so both the state's place and the name's
      // width follow from it.
      float sw = state ? fontTextWidth(small, state) + m->spacing[0] : 0;
      if (state) fontDrawText(r, small, state, x + column + colWidth - tw - sw, y, stateColor);
      // The name gets what the time and state leave over: 500 - 30 - 60 - 2 x 8 = 394.
      float nameWidth = colWidth - tw - sw - 2 * m->spacing[0];
      if (nameWidth < 20) nameWidth = 20;
      char fitted[128];
      // Own lines are headed with the word for "you"; the display name above is used just for the
      // face.
      fontFitEllipsis(small, line->own ? uiText(UI_CHAT_YOU) : peer->name, 1, nameWidth, fitted, sizeof fitted);
      fontDrawText(r, small, fitted, x + column, y, line->own ? &c->accent : &c->textDim);
      fontDrawWrappedEx(r, body, line->text, x + column, y + nameH + 2, colWidth, textH, 0, 0, &c->text, 1);
    }
    y += rowH + gap;
  }
  // The cursor has not moved while drawing, so one step hands the full height to the layout, which
  // is how the scroll area learns the content's size.
  contextAdvance(ctx, W, y - contextCursorY(ctx), 0);
  return y;
}

// ---- Rows ------------------------------------------------------------------------------------

SessionRowResult sessionRowDraw(Context *ctx, Launcher *l, const SessionRow *row, const Rect *rect) {
  SessionRowResult out = {};
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  // The controls below have the same labels in each row, so the row's own label has to set their
  // ids apart.
  contextPushId(ctx, contextMakeId(ctx, row->idLabel));
  // Width kept free at the right for the join button and its gap; 0 when the row has none.
  float joinW = row->join ? 84 + m->spacing[0] : 0;
  if (row->join) {
    Rect b = {rect->x + rect->w - 84, rect->y + 13, 84, rect->h - 26};
    if (uiSkinButton(ctx, "vq_play", uiText(UI_JOIN), &b, &c->text, 1, 1)) out.joinClicked = 1;
  }
  // Face, body and join button do not overlap, so each part of the row reports its own click.
  Rect face = {rect->x, rect->y + (rect->h - 40) / 2, 40, 40};
  Rect body = {rect->x + 40, rect->y, rect->w - 40 - joinW, rect->h};
  ControlState fs = {}, rs = {};
  if (controlClick(ctx, contextMakeId(ctx, "userface"), &face, 1, 0, &fs)) out.faceClicked = 1;
  uint32_t rowId = contextMakeId(ctx, "userrow");
  if (row->title && row->title[0]) contextSetHitLabel(ctx, row->title);
  if (controlClick(ctx, rowId, &body, 1, row->selected, &rs)) out.rowClicked = 1;
  // The face belongs to the row visually, so pointing at either one highlights the whole row.
  int hovered = rs.hovered || fs.hovered;
  Renderer *r = controlRenderer(ctx);
  if (r) {
    Color bg = row->selected ? uiDim(&c->accent, 0.18f) : Color{1, 1, 1, 0.06f};
    if (row->selected || hovered) drawRoundRect(r, rect->x, rect->y, rect->w - joinW, rect->h, 6, &bg);
  }
  uiImageFit(ctx, l, row->avatar, row->title, &face);
  if (r && fs.hovered) drawRoundRectOutline(r, face.x, face.y, face.w, face.h, 4, &c->accent, 1);
  // The texts reach a spacing short of what sits at their right: the badge, "Liity" or the row's end.
  float tx = rect->x + 40 + m->spacing[0];
  // In a 400-wide row with a badge and no join button the texts must end before 370, less one
  // spacing.
  float end = row->badge > 0 ? rect->x + rect->w - joinW - 30 : row->join ? rect->x + rect->w - 84 : rect->x + rect->w;
  float textW = end - m->spacing[0] - tx;
  if (textW < 20) textW = 20;
  Font *titleFace = uiFace(ctx, 4), *subFace = uiFace(ctx, 6);
  char fitted[256];
  fontFitEllipsis(titleFace, row->title, 1, textW, fitted, sizeof fitted);
  if (r) {
    // In a 60-high row the title's band starts at 8.4 and is 24 high; the subtitle's starts at
    // 31.2 and is 19.2 high.
    float top = rect->y + rect->h * 0.14f, band = rect->h * 0.40f;
    fontDrawText(r, titleFace, fitted, tx, fontCenterY(titleFace, top, band), hovered ? &c->highlight : &c->text);
  }
  char sub[256];
  // The uncut width is kept so that the tooltip further down appears only when the subtitle did
  // not fit.
  float subFull = fontTextWidth(subFace, row->subtitle ? row->subtitle : "");
  fontFitEllipsis(subFace, row->subtitle ? row->subtitle : "", 1, textW, sub, sizeof sub);
  // A colour given by the caller wins; otherwise an online user with unread messages gets the
  // accent colour.
  const Color *subColor = row->subtitleColor ? row->subtitleColor
                          : row->online && row->badge > 0 ? &c->accent : &c->textDim;
  if (r) {
    float top = rect->y + rect->h * 0.52f, band = rect->h * 0.32f;
    fontDrawText(r, subFace, sub, tx, fontCenterY(subFace, top, band), subColor);
  }
  if (row->badge > 0) {
    Rect badge = {rect->x + rect->w - joinW - 30, rect->y + (rect->h - 20) / 2, 30, 20};
    uiBadgeDraw(ctx, row->badge, &badge);
  }
  if (hovered && subFull > textW && row->subtitle) contextTooltip(ctx, row->subtitle);
  contextPopId(ctx);
  return out;
}

// ---- The window's frame ----------------------------------------------------------------------

int chatPeerReachable(const ChatPeer *p, uint64_t now) {
  // A failed delivery outweighs any other sign. After that the peer must have been heard within 20
  // seconds: 5 seconds ago is reachable, 25 is not. The online flag decides only for a peer not
  // heard from yet. The subtraction is unsigned, so now must not be earlier than lastHeardNs.
  if (p->status == CHAT_UNREACHABLE || p->status == CHAT_NOT_DELIVERED) return 0;
  return p->lastHeardNs ? now - p->lastHeardNs <= 20000000000ull : p->online;
}

static int chat_contains(const char *text, const char *part) {
  // An empty search matches everyone.
  if (!part[0]) return 1;
  size_t n = strlen(part);
  // Tries the part at each position of the text, ignoring case.
  for (const char *s = text; *s; s++)
    if (_strnicmp(s, part, n) == 0) return 1;
  return 0;
}

static void chat_select_list(ChatWindow *w) {
  // With no conversation open chatFrame shows the people list. It also means that the next
  // chatOpen sees a change of user and starts with an empty draft.
  w->openUserId = 0;
  w->shown.focusSearch = 1;
}

int chatTabsFit(float room, int count, float *tabWidth) {
  // Space for the "+" tab is set aside first. A room of 800 with 5 tabs gives each 152.8, so all
  // fit. A room of 400 with 8 would give 45.5, under the minimum of 76; after taking 72 more for
  // the extra tab, 292 holds 3 tabs of 97.3.
  room -= 36;  // the "+" tab
  int fit = count;
  float w = count ? room / count : 0;
  if (count && w < 76) {
    room -= 72;  // "Lisää"
    fit = (int)(room / 76);
    // At least one tab is kept however narrow the window is, which also keeps the division below
    // from dividing by 0.
    if (fit < 1) fit = 1;
    if (fit > count) fit = count;
    w = room / fit;
  }
  *tabWidth = !count ? 0 : w > 240 ? 240 : w < 76 ? 76 : w;
  return fit;
}

static void chat_tabs(Context *ctx, Launcher *l, ChatWindow *w, ChatEngine *e, float W) {
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  float margin = 1.4f * m->padding[0];
  // Holds engine indexes of the peers that have a tab, so tabs appear in the engine's order and
  // not in the order they were opened.
  int open[CHAT_PEERS_MAX], n = 0, selected = -1;
  for (int i = 0; i < e->peerCount; i++)
    if (chat_tab_find(w, e->peers[i].userId) >= 0) {
      if (e->peers[i].userId == w->openUserId) selected = n;
      open[n++] = i;
    }
  float tabW = 0;
  int fit = chatTabsFit(W - 2 * margin, n, &tabW);
  int first = 0;
  // Slides the visible range just far enough to make the open conversation its last tab: with 3
  // fitting and index 5 selected, tabs 3 to 5 are shown.
  if (selected >= fit) first = selected - fit + 1;
  float x = margin;
  Renderer *r = controlRenderer(ctx);
  Font *f = uiFace(ctx, 6);
  int hiddenUnread = 0;
  for (int k = 0; k < n; k++) {
    ChatPeer *p = &e->peers[open[k]];
    if (k < first || k >= first + fit) {
      // Unread messages of tabs left out are summed for the badge of the extra tab.
      hiddenUnread += p->unread;
      continue;
    }
    // Every tab uses the same control labels, so the user id keeps their states apart.
    contextPushId(ctx, (uint32_t)p->userId);
    Rect tab = {x, 0, tabW - 4, CHAT_TAB_HEIGHT};
    Rect close = {x + tabW - 4 - 22, 7, 20, 20};
    ControlState cs = {}, ts = {};
    int closed = controlClick(ctx, contextMakeId(ctx, "tabclose"), &close, 1, 0, &cs);
    int chosen = controlPress(ctx, contextMakeId(ctx, "tab"), &tab, 1, p->userId == w->openUserId, &ts);
    controlSkin(ctx, "vq_nav", tab.x, tab.y, tab.w, tab.h, ts.state | (p->userId == w->openUserId ? 0x20 : 0), 0);
    Rect pic = {x + 6, 7, 20, 20};
    uiImageFit(ctx, l, p->avatar, p->name, &pic);
    if (r) {
      Color dot = p->online ? c->accent : uiDim(&c->textDim, 0.6f);
      drawCircle(r, x + 30, CHAT_TAB_HEIGHT / 2.0f, 3, &dot);
      char fitted[96];
      // Subtracts the gap, the picture and dot, the close button and, when present, the badge: a
      // 152-wide tab leaves 86 for the name, or 60 with a badge.
      float nameW = tabW - 4 - 36 - 26 - (p->unread ? 26 : 0);
      if (fontFitEllipsis(f, p->name, 1, nameW, fitted, sizeof fitted) && strcmp(fitted, p->name) && ts.hovered)
        contextTooltip(ctx, p->name);
      fontDrawText(r, f, fitted, x + 36, fontCenterY(f, 0, CHAT_TAB_HEIGHT), &c->text);
      fontDrawText(r, f, "×", close.x + 5, fontCenterY(f, close.y, close.h), cs.hovered ? &c->highlight : &c->textDim);
    }
    if (p->unread) {
      Rect badge = {close.x - 26, 7, 24, 20};
      uiBadgeDraw(ctx, p->unread, &badge);
    }
    contextPopId(ctx);
    // The close button lies inside the tab's rectangle, so it is tested first and a choice in the
    // same frame is ignored.
    if (closed) {
      chat_tab_close(w, p->userId);
      if (p->userId == w->openUserId) {
        w->openUserId = 0;
        // The open conversation was closed: the first peer in engine order that still has a tab
        // takes over, and without one the people list is shown.
        for (int j = 0; j < e->peerCount; j++)
          if (chat_tab_find(w, e->peers[j].userId) >= 0) {
            chatOpen(l, e->peers[j].userId);
            break;
          }
        if (!w->openUserId) chat_select_list(w);
      }
    } else if (chosen) {
      chatOpen(l, p->userId);
    }
    x += tabW;
  }
  if (fit < n) {
    // The 68 here and a gap of 4 make up the 72 that chatTabsFit set aside.
    Rect more = {x, 0, 68, CHAT_TAB_HEIGHT};
    ControlState ms = {};
    if (controlClick(ctx, contextMakeId(ctx, "tabmore"), &more, 1, 0, &ms)) chat_select_list(w);
    controlSkin(ctx, "vq_nav", more.x, more.y, more.w, more.h, ms.state, 0);
    if (r) fontDrawText(r, f, uiText(UI_CHAT_ADD), x + 8, fontCenterY(f, 0, CHAT_TAB_HEIGHT), &c->text);
    if (hiddenUnread) {
      Rect badge = {x + 44, 7, 22, 20};
      uiBadgeDraw(ctx, hiddenUnread, &badge);
    }
    if (ms.hovered) contextTooltip(ctx, uiText(UI_CHAT_USERS));
    x += 72;
  }
  // Takes the 36 units chatTabsFit reserved at the start.
  Rect plus = {x, 0, 36, CHAT_TAB_HEIGHT};
  ControlState ps = {};
  if (controlClick(ctx, contextMakeId(ctx, "tabnew"), &plus, 1, 0, &ps)) chat_select_list(w);
  controlSkin(ctx, "vq_nav", plus.x, plus.y, plus.w, plus.h, ps.state, 0);
  if (r) fontDrawText(r, uiFace(ctx, 4), "+", x + 12, fontCenterY(uiFace(ctx, 4), 0, CHAT_TAB_HEIGHT), &c->text);
  if (ps.hovered) contextTooltip(ctx, uiText(UI_CHAT_NEW));
}

static const char *chat_presence_text(int status) {
  switch (status) {
    case PRESENCE_ONLINE: return uiText(UI_IN_LAUNCHER);
    case PRESENCE_HIDDEN: return uiText(UI_PRESENCE_HIDDEN);
    case PRESENCE_AWAY: return uiText(UI_PRESENCE_AWAY);
    case PRESENCE_BUSY: return uiText(UI_PRESENCE_BUSY);
    default: return uiText(UI_PRESENCE_ONLINE);
  }
}

// One row of the people list at the layout cursor (drawn when in view); its clicks name the user.
static void chat_people_row(Context *ctx, Launcher *l, const ScrollAreaFrame *f, const SessionRow *row, int userId,
                            int *clicked, int *profile) {
  float ry = contextCursorY(ctx);
  Rect rect = {f->x, ry, f->viewWidth, CHAT_ROW_HEIGHT};
  if (ry + CHAT_ROW_HEIGHT >= f->y && ry <= f->y + f->viewHeight) {
    SessionRowResult res = sessionRowDraw(ctx, l, row, &rect);
    if (res.rowClicked) *clicked = userId;
    if (res.faceClicked) *profile = userId;
  }
  // Advances for undrawn rows too; otherwise the scroll area would not know the list's full
  // height.
  contextAdvance(ctx, f->viewWidth, CHAT_ROW_HEIGHT, 0);
}

// Lists the engine's peers first and then the signed-in users who are not peers yet, so a user
// with a conversation is not listed twice. Clicks are only noted inside the list and carried out
// after it has ended.
static void chat_people(Context *ctx, Launcher *l, ChatWindow *w, ChatEngine *e, float W, float H, uint64_t now) {
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  float pad = 2 * m->padding[0], x = pad, width = W - 2 * pad;
  float y = CHAT_TAB_HEIGHT + m->spacing[1];
  Renderer *r = controlRenderer(ctx);
  Font *heading = uiFace(ctx, 4), *small = uiFace(ctx, 6);
  if (r) fontDrawText(r, heading, uiText(UI_CHAT_USERS), x, y, &c->text);
  y += fontLineHeight(heading) + m->spacing[1];
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  // Used once: focusing in each frame would pull the keyboard back from any other control.
  if (w->shown.focusSearch) {
    contextFocusSet(ctx, &w->shown.searchBox);
    w->shown.focusSearch = 0;
  }
  textBoxHint(ctx, &w->shown.searchBox, w->search, (int)sizeof w->search, width, uiText(UI_CHAT_SEARCH_USER));
  y = contextCursorY(ctx) + m->spacing[1];
  // The list gives up a line at the bottom only while there is a chat status to show there.
  float bottom = H - pad - (l->chat.status ? fontLineHeight(small) + m->spacing[1] : 0);
  // rows counts the candidates and shownRows those matching the search, which lets the empty list
  // tell "no users at all" from "no match".
  int rows = 0, shownRows = 0;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "chatpeople", &w->shown.people, width, bottom - y, 0, 0, 1);
  int clicked = 0, profile = 0;
  for (int i = 0; i < e->peerCount && rows < CHAT_ROWS_MAX; i++) {
    ChatPeer *p = &e->peers[i];
    rows++;
    if (!chat_contains(p->name, w->search)) continue;
    shownRows++;
    char id[24];
    // The "peer" and "user" prefixes keep the ids of the two groups apart.
    snprintf(id, sizeof id, "peer%d", p->userId);
    int reachable = chatPeerReachable(p, now);
    SessionRow row = {id, p->name, p->avatar, uiText(reachable ? UI_CHAT_ONLINE : UI_CHAT_UNREACHABLE), nullptr,
                      reachable, p->unread, 0, 0};
    chat_people_row(ctx, l, &f, &row, p->userId, &clicked, &profile);
  }
  for (int i = 0; i < l->account.userCount && rows < CHAT_ROWS_MAX; i++) {
    const PresenceUser *u = &l->account.users[i];
    // Leaves out the user's own entry and those already listed as peers above.
    if (u->self || u->userId == l->account.userId || chatPeerFind(&l->chat, u->userId)) continue;
    rows++;
    if (!chat_contains(u->name, w->search)) continue;
    shownRows++;
    char id[24];
    snprintf(id, sizeof id, "user%d", u->userId);
    SessionRow row = {id, u->name, u->avatarUrl, chat_presence_text(u->status), nullptr, u->status != PRESENCE_HIDDEN,
                      0, 0, 0};
    chat_people_row(ctx, l, &f, &row, u->userId, &clicked, &profile);
  }
  endScrollArea(ctx, &w->shown.people, &f);
  if (r && shownRows == 0)
    fontDrawText(r, small, uiText(rows == 0 ? UI_CHAT_NO_USERS : UI_CHAT_NONE), x, y + m->spacing[1], &c->textDim);
  if (r && l->chat.status) fontDrawText(r, small, chat_status_text(l->chat.status), x, bottom + m->spacing[1] / 2, &c->highlight);
  // Done after the list has ended, so the open conversation does not change while its rows are
  // being drawn.
  if (clicked) chatOpen(l, clicked);
  if (profile) navOpenProfile(l, profile);
}

// Lays out the conversation from the bottom up: status line, compose box, firewall notice, and the
// log in what remains. With a height of 600, padding of 20 and a status line of 20, the compose
// box starts at 490. The log is drawn before the box is handled, so a line sent in this frame
// appears in a later one.
static void chat_conversation(Context *ctx, Launcher *l, ChatWindow *w, ChatPeer *p, float W, float H) {
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  float pad = 2 * m->padding[0], x = pad, width = W - 2 * pad;
  Font *small = uiFace(ctx, 6);
  float statusH = fontLineHeight(small) + m->spacing[1];
  float composeY = H - pad - statusH - CHAT_COMPOSE_HEIGHT;
  float top = CHAT_TAB_HEIGHT + m->spacing[1];
  float band = firewallNoticeHeight(ctx, l, FIREWALL_SITE_CHAT, width);
  // A notice height of 0 means no notice, and then its spacing is left out as well.
  float logEnd = composeY - m->spacing[1] - (band > 0 ? band + m->spacing[1] : 0);
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, top);
  ScrollArea *log = &w->shown.log;
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "chatlog", log, width, logEnd - top, 0, 0, 1);
  // The view where the rows are placed (the area puts the content's top at f.y - offset).
  Rect visible = {f.x, f.y, f.viewWidth, f.viewHeight};
  // At the end after this frame's wheel, keys or bar and before new lines: only then is the end
  // followed; a log the user scrolled up stays there.
  int atEnd = log->offset + f.viewHeight >= log->contentHeight - 2;
  chatLogDraw(ctx, l, &w->log, p, &visible, 1);
  endScrollArea(ctx, log, &f);
  // The window's own focus: the compose box holds the keyboard focus even behind another window.
  w->shown.logAtEnd = chatLogFollow(ctx, p, log, f.viewHeight, atEnd, w->follow, &w->jump, contextWindowFocused(ctx));
  // Offers a way down when new messages lie below the part being read.
  if (p->unread > 0 && !w->shown.logAtEnd) {
    Rect jump = {x + (width - 160) / 2, logEnd - 28, 160, 28};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_CHAT_NEW_MESSAGES), &jump, &c->text, 1, 0)) {
      // This frame's scrolling is already done, so the next chatLogFollow carries out the jump.
      w->jump = 1;
      w->follow = 1;
    }
  }
  if (band > 0) firewallNoticeDraw(ctx, l, FIREWALL_SITE_CHAT, x, logEnd + m->spacing[1], width, band);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    Color panel = {1, 1, 1, 0.05f};
    drawRoundRect(r, x, composeY, width, CHAT_COMPOSE_HEIGHT, 8, &panel);
  }
  float boxW = width - 2 * m->padding[0];
  contextSetCursorX(ctx, x + m->padding[0]);
  contextSetCursorY(ctx, composeY + (CHAT_COMPOSE_HEIGHT - contextControlHeight(ctx)) / 2);
  if (w->shown.focusCompose) {
    contextFocusSet(ctx, &w->shown.composeBox);
    w->shown.focusCompose = 0;
  }
  textBoxHint(ctx, &w->shown.composeBox, w->compose, (int)sizeof w->compose, boxW, uiText(UI_CHAT_WRITE));
  // The line held by the firewall notice goes once the rule is added, as with Enter.
  int held = w->heldUserId == p->userId && l->firewall.open;
  if (w->shown.composeBox.submitted || held) {
    // Cleared at once so that one Enter is handled one time.
    w->shown.composeBox.submitted = 0;
    w->heldUserId = 0;
    // The firewall is asked only when there is text to send, so Enter in an empty box does nothing
    // but keep the focus.
    int gate = w->compose[0] && firewallGate(&l->firewall, FIREWALL_SITE_CHAT);
    // The text stays in the box and the peer is remembered, so the line can go out once the
    // firewall is open. Keeping the peer's id ties the waiting line to this conversation.
    if (w->compose[0] && !gate) w->heldUserId = p->userId;
    // The draft is emptied only after the send was accepted; on failure it stays for another try.
    if (gate && chatSend(&l->chat, p->userId, w->compose, launcherNow())) {
      const char *own = l->account.displayName[0] ? l->account.displayName : uiText(UI_CHAT_YOU);
      if (l->play && l->play->gameWindow) overlayLineAdd(l, own, w->compose, launcherNow());  // the game's toasts too
      w->compose[0] = 0;
      // The text is now empty, so the caret must return to its start.
      w->shown.composeBox.caret = 0;
      w->follow = 1;
      w->jump = 1;
    }
    // Gives the keyboard back to the box, so the next line can be typed straight away.
    contextFocusSet(ctx, &w->shown.composeBox);
  }
  float sy = composeY + CHAT_COMPOSE_HEIGHT + m->spacing[1] / 2;
  const char *status = chatStateText(l->chat.status, p->status);
  if (r && status) fontDrawText(r, small, status, x, sy, &c->highlight);
  int length = (int)strlen(w->compose);
  // The counter appears from 400 on and turns to the warning colour at the limit. The length is in
  // bytes, so a letter like "ä" counts as two in UTF-8.
  if (r && length >= 400) {
    char count[24];
    snprintf(count, sizeof count, "%d/%d", length, CHAT_TEXT_MAX);
    Color warn = {1.0f, 0.45f, 0.3f, 1};
    float cw = fontTextWidth(small, count);
    fontDrawText(r, small, count, x + width - cw, sy, length >= CHAT_TEXT_MAX ? &warn : &c->textDim);
  }
}

static void chat_title(Context *ctx, ChatWindow *w, ChatPeer *open, int unread) {
  char title[192];
  // Unread messages take precedence over the name of the open conversation.
  if (unread > 0) snprintf(title, sizeof title, "%s (%d)", uiText(UI_MESSAGES), unread);
  else if (open) snprintf(title, sizeof title, "%s - %s", uiText(UI_MESSAGES), open->name);
  else snprintf(title, sizeof title, "%s", uiText(UI_MESSAGES));
  // The window is touched only when the text has changed, not in every frame.
  if (strcmp(title, w->shown.title) != 0) {
    snprintf(w->shown.title, sizeof w->shown.title, "%s", title);
    windowSetTitle(contextWindow(ctx), title);
  }
}

void chatFrame(Launcher *l) {
  Context *ctx = l->chat.window;
  ChatEngine *e = chatEngine(&l->chat);
  ChatWindow *w = e ? chat_window(l, e) : nullptr;
  if (!ctx || !w) return;
  // Another user signed in while the window was open (a sign-out leaves it to the pages).
  int switched = w->ownId && e->ownId && e->ownId != w->ownId;
  // Stored on each call, even when it is 0. Both ids must be set and differ to count as a switch,
  // so signing out alone does not close the window here.
  w->ownId = e->ownId;
  if (switched) {
    chatWindowClose(l);
    return;
  }
  uint64_t start = timeNowNs();
  // No frame was begun, so there is none to end; a request to close the window is answered here.
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) chatWindowClose(l);
    return;
  }
  if (contextKeyPressed(ctx, KEY_ESCAPE) || ((contextModifiers(ctx) & MOD_CTRL) && contextKeyPressed(ctx, 'Q'))) {
    // The frame has begun and must be ended before its window is closed, and the context is not
    // used after that.
    contextEnd(ctx);
    chatWindowClose(l);
    return;
  }
  imageCacheBind(&l->images, contextRenderer(ctx));  // pictures on this window's renderer
  uiColorsLoad(ctx);
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  controlSkin(ctx, "vq_backdrop", 0, 0, W, H, 0, 0);
  uiFontsGet(ctx);
  chat_tabs(ctx, l, w, e, W);
  // Looked up after the tabs, which may just have changed the open user. If the peer is gone, the
  // people list is shown instead.
  ChatPeer *open = w->openUserId ? chatPeerFind(&l->chat, w->openUserId) : nullptr;
  if (open) chat_conversation(ctx, l, w, open, W, H);
  else chat_people(ctx, l, w, e, W, H, launcherNow());
  chat_title(ctx, w, open, chatUnreadTotal(&l->chat));
  // The pump asks for another frame here, so a changed picture appears without waiting for input.
  if (imagesPump(&l->images, ctx, l->frameCounter)) contextRequestRedraw(ctx);
  contextEnd(ctx);
  // Only the first four frames of each new window are logged, to show how long opening took.
  if (w->shown.frame < 4) {
    uint64_t end = timeNowNs();
    KVT_LOG(LOG_INFO, kSrc, "chat: frame %d took %d ms, %d ms after the open request", w->shown.frame,
            (int)((end - start) / 1000000), (int)((end - w->shown.openNs) / 1000000));
    w->shown.frame++;
  }
}
