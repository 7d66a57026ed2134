// Pages: net play wired into the launcher.
#include "pages/net_play.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/catalog.h"
#include "launcher/sync.h"
#include "controls/checkbox.h"
#include "controls/control.h"
#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "gpu/shapes.h"
#include "net/chat.h"
#include "net/net_session.h"
#include "pages/chat_window.h"
#include "pages/firewall_notice.h"
#include "pages/nav.h"
#include "ui/font.h"
#include "ui/theme.h"
#include "pages/ui.h"
#include "runner/game_window.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "runner/play_input.h"

static const char *const kSrc = "src/net_play";
static NetSession g_session;  // the one session of the program

int netPlayRoster(void *, PlayRoster *roster) { return netSessionRoster(&g_session, roster); }
void netPlayFullPicture(void *) { netSessionFullPicture(&g_session); }
void netPlayGuestKeysClear(void *) { netSessionKeysClear(&g_session); }
void netPlayGuestRemove(void *, const uint8_t key[32]) { netSessionKick(&g_session, key); }
int netPlayGuestPicture(void *, unsigned char *rgba, int *w, int *h, uint64_t *updates) {
  return netSessionPicture(&g_session, rgba, w, h, updates);
}
void netPlayGuestKey(void *, int usage, int down) { netSessionKey(&g_session, usage, down); }
void netPlayGuestMouse(void *, int dx, int dy, int buttons, int wheel) {
  netSessionMouse(&g_session, dx, dy, buttons, wheel);
}

// The runner's stop of every game: the session first, then the local keys while the game's window
// still takes them, the game window and the game.
void netPlayStop(void *user) {
  Launcher *l = (Launcher *)user;
  if (g_session.shared) netSessionStop(&g_session);
  if (atomicLoad(&l->net.state) != NET_FAILED) atomicExchange(&l->net.state, (int32_t)NET_IDLE);
  if (l->play) playKeysRelease(l->play);
  gameWindowClose(l);
  if (l->play) playStop(l->play);
}

// The overlay's chat column: the conversation's log above (with "Uusia viestejä" while scrolled up
// over unread lines), the compose row (text box for 500 characters, "Pidä auki") below with the
// chat's state line and the counter under it; Enter sends.
static struct {
  ScrollArea log;
  ChatLogView heights;
  TextBoxState compose;
  int32_t userId;
  int32_t held;  // the compose line waits for the firewall rule
} g_overlayChat;

// The log down to logBottom and its jump button; the peer's lines are read once the log shows its
// bottom.
static void net_play_overlay_log(Context *ctx, Launcher *l, ChatPeer *peer, OverlayChatArea *a, float logBottom) {
  ScrollArea *log = &g_overlayChat.log;
  log->offset = *a->logScroll;
  contextSetCursorX(ctx, a->x);
  contextSetCursorY(ctx, a->logTop);
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "overlaylog", log, a->width, logBottom - a->logTop, 0, 0, 1);
  int wasAtEnd = log->offset + f.viewHeight >= log->contentHeight - 2;
  Rect visible = {f.x, f.y, f.viewWidth, f.viewHeight};  // where the rows are placed
  chatLogDraw(ctx, l, &g_overlayChat.heights, peer, &visible, 0);
  endScrollArea(ctx, log, &f);
  int atEnd = chatLogFollow(ctx, peer, log, f.viewHeight, wasAtEnd, *a->stickBottom, a->jumpBottom, contextWindowFocused(ctx));
  Font *font = contextFont(ctx);
  if (peer->unread > 0 && !atEnd && font) {
    const UiColors *c = uiColors();
    const char *label = uiText(UI_CHAT_NEW_MESSAGES);
    float bw = fontTextWidth(font, label) + 24;
    Rect jump = {a->x + a->width - 8 - bw, logBottom - 34, bw, 28};
    ControlState st = {};
    if (controlClick(ctx, contextMakeId(ctx, "overlayjump"), &jump, 1, 0, &st)) {
      *a->stickBottom = *a->jumpBottom = 1;
      peer->unread = 0;
      contextRequestRedraw(ctx);
    }
    controlSkin(ctx, "vq_button", jump.x, jump.y, jump.w, jump.h, st.state, 0);
    Renderer *r = controlRenderer(ctx);
    if (r) fontDrawText(r, font, label, jump.x + 12, fontCenterY(font, jump.y, jump.h), st.hovered ? &c->text : &c->textDim);
  }
  *a->logScroll = log->offset;
}

int netPlayOverlayChat(void *user, Context *ctx, OverlayChatArea *a) {
  Launcher *l = (Launcher *)user;
  uint64_t now = launcherNow();
  ChatPeer *peer = chatPeerGet(&l->chat, a->userId, a->name, "");
  if (!peer || !chatPeerReachable(peer, now)) return -1;
  if (g_overlayChat.userId != a->userId) {
    memset(&g_overlayChat, 0, sizeof g_overlayChat);
    g_overlayChat.userId = a->userId;
  }
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  // The firewall notice, once a send met a clear flag, sits over the log's lower end.
  float band = firewallNoticeHeight(ctx, l, FIREWALL_SITE_OVERLAY, a->width);
  float bandY = a->composeTop - m->spacing[1] - band, logBottom = a->logBottom;
  if (band > 0 && logBottom > bandY - m->spacing[1]) logBottom = bandY - m->spacing[1];
  if (logBottom < a->logTop + 20) logBottom = a->logTop + 20;
  net_play_overlay_log(ctx, l, peer, a, logBottom);
  if (band > 0) firewallNoticeDraw(ctx, l, FIREWALL_SITE_OVERLAY, a->x, bandY, a->width, band);
  Renderer *r = controlRenderer(ctx);
  static const Color fill = {0.05f, 0.06f, 0.05f, 0.92f}, outline = {1, 1, 1, 0.10f};
  if (r) {
    drawRoundRect(r, a->x, a->composeTop, a->width, 56, 8, &fill);
    drawRoundRectOutline(r, a->x, a->composeTop, a->width, 56, 8, &outline, 1);
  }
  Font *font = contextFont(ctx);
  float keepW = (font ? fontTextWidth(font, uiText(UI_SESSION_KEEP_OPEN)) : 60) + m->checkbox_size + 2 * m->spacing[0];
  float rowH = contextControlHeight(ctx);
  contextSetCursorX(ctx, a->x + a->width - 12 - keepW);
  contextSetCursorY(ctx, a->composeTop + (56 - rowH) / 2);
  int keep = *a->keepOpen != 0;
  if (checkbox(ctx, uiText(UI_SESSION_KEEP_OPEN), &keep)) *a->keepOpen = keep;
  contextSetCursorX(ctx, a->x + 12);
  contextSetCursorY(ctx, a->composeTop + (56 - rowH) / 2);
  float boxW = a->width - 24 - keepW - m->spacing[0];
  textBoxHint(ctx, &g_overlayChat.compose, a->compose, a->composeSize, boxW > 40 ? boxW : 40, uiText(UI_CHAT_WRITE));
  int sent = 0;
  // The line held by the firewall notice goes once the rule is added, as with Enter.
  if (g_overlayChat.compose.submitted || (g_overlayChat.held && l->firewall.open)) {
    g_overlayChat.compose.submitted = 0;
    int gate = a->compose[0] && firewallGate(&l->firewall, FIREWALL_SITE_OVERLAY);
    g_overlayChat.held = a->compose[0] && !gate;
    if (gate && chatSend(&l->chat, peer->userId, a->compose, now)) {
      // The own line shows as a toast too, like the peer's answers.
      overlayLineAdd(l, l->account.displayName[0] ? l->account.displayName : uiText(UI_CHAT_YOU), a->compose, now);
      a->compose[0] = 0;
      g_overlayChat.compose.caret = 0;
      *a->stickBottom = *a->jumpBottom = 1;
      KVT_LOG(LOG_INFO, kSrc, "overlay: message sent");
      contextFocusSet(ctx, &g_overlayChat.compose);
      contextRequestRedraw(ctx);
      sent = 1;
    }
  }
  Font *small = uiFace(ctx, UI_FACE_SMALL);
  float sy = a->composeTop + 56 + 2;
  const char *state = chatStateText(l->chat.status, peer->status);
  if (r && small && state) {
    char cut[300];
    fontFitEllipsis(small, state, 1, a->width - 80, cut, (int)sizeof cut);
    fontDrawText(r, small, cut, a->x, fontCenterY(small, sy, 16), &c->highlight);
  }
  int length = (int)strlen(a->compose);
  if (r && small && length >= 400) {
    char count[24];
    snprintf(count, sizeof count, "%d/%d", length, a->composeSize - 1);
    fontDrawText(r, small, count, a->x + a->width - fontTextWidth(small, count), fontCenterY(small, sy, 16),
                 length >= a->composeSize - 1 ? &c->highlight : &c->textDim);
  }
  a->unread = peer->unread;
  return sent;
}

void netPlayProfileOpen(void *user, int32_t userId) { navOpenProfile((Launcher *)user, userId); }

int netPlayOverlayRowMarks(void *user, Context *ctx, int32_t userId, const char *name, const Rect *tile,
                           const Rect *badge) {
  Launcher *l = (Launcher *)user;
  uiInitialsTile(ctx, name, tile);
  const ChatPeer *peer = userId > 0 ? chatPeerFind(&l->chat, userId) : nullptr;
  int unread = peer ? peer->unread : 0;
  uiBadgeDraw(ctx, unread, badge);
  return unread;
}

Font *netPlayOverlayFace(void *, Context *ctx, int32_t face) {
  return uiFace(ctx, face == OVERLAY_FACE_ROW_NAME ? UI_FACE_SECTION : UI_FACE_SMALL);
}

void netPlayHost(Launcher *l, const GameRecord *game) {
  int players = game ? netPlayersFor(game->minPlayers, game->minValid, game->maxPlayers, game->maxValid, game->singleOnly)
                     : 2;
  if (g_session.role) netSessionStop(&g_session);  // a session never starts over a running one
  char err[240] = "";
  if (netSessionHost(&g_session, &l->net, l->play, players, (double)l->prefs.values.streamKbit * 125, err, sizeof err)) {
    l->net.hostedGameId = game ? game->id : 0;
    return;
  }
  KVT_LOG(LOG_ERROR, kSrc, "net: %s", err);
  statusSet(l, UI_SHARE_FAILED, err);
  // Told once; the game runs on unshared, and its end is not a failed join.
  atomicExchange(&l->net.state, (int32_t)NET_IDLE);
}

void netPlayJoin(Launcher *l, const PresenceUser *host) {
  playNetStop(l);
  char candidates[NET_CANDIDATES_TEXT];
  if (host->sessionCandidates[0]) strCopy(candidates, host->sessionCandidates, sizeof candidates);
  else snprintf(candidates, sizeof candidates, "%s:%d", host->sessionAddress, host->sessionPort);
  char err[240] = "";
  const char *own = l->account.displayName;
  if (!netSessionJoin(&g_session, &l->net, host->sessionKey, candidates, host->name, host->userId, own, err, sizeof err)) {
    statusSet(l, UI_JOIN_FAILED, err);
    return;
  }
  statusSet(l, UI_CONNECTING, nullptr);
  gameWindowOpen(l, host->gameTitle[0] ? host->gameTitle : host->name);
}
