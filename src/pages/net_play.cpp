// Pages: net play wired into the launcher.
#include "pages/net_play.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/catalog.h"
#include "launcher/sync.h"
#include "net/net_session.h"
#include "pages/ui.h"
#include "runner/game_window.h"
#include "runner/play.h"
#include "runner/play_input.h"

static const char *const kSrc = "src/net_play";
static NetSession g_session;  // the one session of the program

static int net_play_roster(void *, PlayRoster *roster) { return netSessionRoster(&g_session, roster); }
static void net_play_full(void *) { netSessionFullPicture(&g_session); }
static void net_play_keys_clear(void *) { netSessionKeysClear(&g_session); }
static void net_play_remove(void *, const uint8_t key[32]) { netSessionKick(&g_session, key); }
static int net_play_picture(void *, unsigned char *rgba, int *w, int *h, uint64_t *updates) {
  return netSessionPicture(&g_session, rgba, w, h, updates);
}
static void net_play_key(void *, int usage, int down) { netSessionKey(&g_session, usage, down); }
static void net_play_mouse(void *, int dx, int dy, int buttons, int wheel) {
  netSessionMouse(&g_session, dx, dy, buttons, wheel);
}

// The runner's stop of every game: the session first, then the local keys while the game's window
// still takes them, the game window and the game.
static void net_play_stop(void *user) {
  Launcher *l = (Launcher *)user;
  if (g_session.shared) netSessionStop(&g_session);
  if (__atomic_load_n(&l->net.state, __ATOMIC_ACQUIRE) != NET_FAILED) __atomic_store_n(&l->net.state, NET_IDLE, __ATOMIC_SEQ_CST);
  if (l->play) playKeysRelease(l->play);
  gameWindowClose(l);
  if (l->play) playStop(l->play);
}

static void net_play_join_hook(Launcher *l, const PresenceUser *host) { netPlayJoin(l, host); }

void netPlayHooks(Launcher *l) {
  l->hooks.netJoin = net_play_join_hook;
  if (!l->play) return;
  RunnerHooks *h = &l->play->hooks;
  h->netStop = net_play_stop;
  h->rosterGet = net_play_roster;
  h->fullPicture = net_play_full;
  h->guestKeysClear = net_play_keys_clear;
  h->guestRemove = net_play_remove;
  h->guestPicture = net_play_picture;
  h->guestKey = net_play_key;
  h->guestMouse = net_play_mouse;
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
  __atomic_store_n(&l->net.state, NET_IDLE, __ATOMIC_SEQ_CST);
}

void netPlayJoin(Launcher *l, const PresenceUser *host) {
  if (l->hooks.netStop) l->hooks.netStop(l);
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
