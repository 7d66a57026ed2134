// Pages: the players panel.
#include "pages/players.h"

#include <stdio.h>
#include <string.h>

#include "controls/scrollbar.h"
#include "gpu/renderer.h"
#include "launcher/catalog.h"
#include "launcher/sync.h"
#include "net/chat.h"
#include "pages/chat_window.h"
#include "pages/facts.h"
#include "pages/nav.h"
#include "pages/net_play.h"
#include "pages/ui.h"
#include "runner/play.h"
#include "ui/font.h"
#include "ui/theme.h"

// Lists the other users of the account and turns clicks on them into a profile window, a
// conversation or a join. The panel walks the user list inside a scroll area, skips the own entry
// and draws just the rows in view, each with its text, status colour and unread count. Clicks are
// remembered during the walk and acted on after the scroll area has ended.
enum { PLAYERS_ROW = 60 };

void playersRowText(const Launcher *l, const PresenceUser *u, char *out, size_t size) {
  // Statuses 0 to 3 index the table; a value outside it reads as online instead of reaching past
  // the array.
  if (!u->gameId) {
    static const int kStatus[4] = {UI_IN_LAUNCHER, UI_PRESENCE_HIDDEN, UI_PRESENCE_AWAY, UI_PRESENCE_BUSY};
    snprintf(out, size, "%s", uiText(u->status >= 0 && u->status <= 3 ? kStatus[u->status] : UI_PRESENCE_ONLINE));
    return;
  }
  const GameRecord *g = catalogFind(&l->catalog, u->gameId);
  // The title sent with the user stands in when the catalogue has no such game or no title for it.
  const char *title = g && g->title ? g->title : u->gameTitle;
  if (!u->hasSession) {
    snprintf(out, size, "%s", title);
  } else if (g) {
    char count[64];
    factsPlayersText(g, count);
    snprintf(out, size, "%s  %s (%d/%d)", title, count, u->players, u->maxPlayers);
  } else {
    snprintf(out, size, "%s (%d/%d)", title, u->players, u->maxPlayers);
  }
  // snprintf cuts by bytes and can split a multi-byte character such as "ä", so a broken tail is
  // trimmed here. The size must be at least 1.
  uiCutUtf8(out, size - 1);
}

// A full session, say 4 of 4, cannot be joined, nor can any while a game window is open here.
int playersJoinable(const PresenceUser *u, int gameWindowOpen) {
  return u->hasSession && !gameWindowOpen && u->players < u->maxPlayers;
}

// One row (the users' row of the chat window too): face, name and text, "Liity" at the right when
// joinable; its clicks.
static SessionRowResult players_row(Context *ctx, Launcher *l, const PresenceUser *u, float x, float y, float w,
                                    int joinable) {
  const UiColors *c = uiColors();
  static const Color away = {0.95f, 0.75f, 0.25f, 1}, busy = {0.92f, 0.36f, 0.32f, 1};
  // A running game wins over the status, so an away user in a game gets the accent colour.
  const Color *tone = u->gameId ? &c->accent : u->status == 2 ? &away : u->status == 3 ? &busy : &c->textDim;
  char id[24], text[320];
  // Built from the user id, not the list position, so a row keeps its identity when users come and
  // go. The longest id, "player-2147483648", has 17 characters and fits.
  snprintf(id, sizeof id, "player%d", u->userId);
  playersRowText(l, u, text, sizeof text);
  const ChatPeer *peer = chatPeerFind(&l->chat, u->userId);
  SessionRow row = {id, u->name, u->avatarUrl, text, tone, u->status != PRESENCE_HIDDEN, peer ? peer->unread : 0,
                    joinable, 0};
  Rect rect = {x, y, w, PLAYERS_ROW};
  return sessionRowDraw(ctx, l, &row, &rect);
}

void playersPanelDraw(Context *ctx, Launcher *l, ScrollArea *scroll, float x, float width) {
  const ThemeMetrics *m = contextMetrics(ctx);
  // Without metrics the padding is 8 and the spacing 4: a panel 280 wide then gets rows from x +
  // 12.8, 254.4 wide, starting at 90.
  float P = m ? m->padding[0] : 8, s = m ? m->spacing[1] : 4;
  float left = x + 1.6f * P, top = 84 + 1.5f * s, w = width - 3.2f * P;
  const Account *a = &l->account;
  int others = 0;
  for (int i = 0; i < a->userCount; i++) others += !a->users[i].self;
  if (!others) {
    uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_NO_OTHER_PLAYERS), left, top, 24, &uiColors()->textDim);
    return;
  }
  float grab = m ? (m->splitter_width > m->dock_splitter_grab ? m->splitter_width : m->dock_splitter_grab) : 6;
  contextSetCursorX(ctx, left);
  contextSetCursorY(ctx, top);
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "sessions", scroll, w - grab / 2, contextLogicalHeight(ctx) - top, 0, 0, 1);
  int windowOpen = l->play && l->play->gameWindow;
  const PresenceUser *joined = nullptr;
  int32_t profile = 0, chat = 0;
  for (int i = 0; i < a->userCount; i++) {
    const PresenceUser *u = &a->users[i];
    if (u->self) continue;
    float y = contextCursorY(ctx);
    // Rows outside the view are not drawn, but the cursor still advances 60 for them, which keeps
    // the scroll height right. With the view at 90, a row at 20 ends at 80 and is skipped.
    if (y + PLAYERS_ROW >= f.y && y <= f.y + f.viewHeight) {
      SessionRowResult res = players_row(ctx, l, u, f.x, y, f.viewWidth, playersJoinable(u, windowOpen));
      if (res.joinClicked) joined = u;
      if (res.rowClicked) profile = u->userId;
      if (res.faceClicked) chat = u->userId;
    }
    contextAdvance(ctx, f.viewWidth, PLAYERS_ROW, 0);
  }
  endScrollArea(ctx, scroll, &f);
  // The row opens the user's profile window, the face a conversation with the user.
  if (profile) navOpenProfile(l, profile);
  if (chat > 0) chatWindowOpen(l, chat);
  if (joined) netPlayJoin(l, joined);
}
