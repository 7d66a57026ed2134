// Launcher core: the launcher's per-pass background step: one named step per duty, in the fixed order.
#include "launcher/pump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/arena.h"
#include "core/hash.h"
#include "core/string_util.h"
#include "launcher/drafts.h"
#include "launcher/firewall.h"
#include "launcher/forum_data.h"
#include "launcher/join_signal.h"
#include "launcher/launcher.h"
#include "launcher/results.h"
#include "launcher/sync.h"
#include "launcher/ui_texts.h"

enum { PUMP_REPLY_ARENA = 65536 };
static const uint64_t kSecond = 1000000000ull;

// Step 1: the hosted session's presence fields; a change marks the presence for the next sync.
void pumpHostPresence(Launcher *l) {
  Account *a = &l->account;
  NetShared *net = &l->net;
  int running = l->hooks.playRunning ? l->hooks.playRunning(l) : 0;
  int state = atomicLoad(&net->state);
  int hosting = running && (state == NET_HOSTING || state == NET_HOSTING_GUESTS);
  int players = atomicLoad(&net->guests) + 1;
  int maximum = net->maxPlayers < 1 ? 2 : net->maxPlayers;
  if (hosting != a->hosting || (hosting && (players != a->players || maximum != a->maxPlayers)))
    a->presenceChanged = 1;
  a->hosting = hosting;
  a->hostedGameId = net->hostedGameId;
  a->sessionPort = net->udpPort;
  a->players = players;
  a->maxPlayers = maximum;
  sha256Hex(net->publicKey, a->sessionKeyHex);  // 32 bytes as lower-case hex, without a formatter each pass
  char candidates[sizeof a->sessionCandidates];
  if (net->mutexesMade) mutexLock(&net->mutex);
  strCopy(candidates, net->ownCandidates, sizeof candidates);
  if (net->mutexesMade) mutexUnlock(&net->mutex);
  if (hosting && strcmp(candidates, a->sessionCandidates) != 0) a->presenceChanged = 1;
  memcpy(a->sessionCandidates, candidates, sizeof candidates);
}

int pumpAccountReplies(Launcher *l, Arena *replies) {
  int changed = 0;
  if (accountPoll(&l->account)) changed = 1;  // 4.1 sign-in and sign-up
  PageRequests *r = &l->requests;
  if (resultsFilePoll(r)) changed = 1;  // 4.2 game file edit
  if (resultsTermsPoll(r, replies)) changed = 1;  // 4.3 category reply, then the next change
  arenaReset(replies);
  resultsTermsSend(r, &l->account);
  if (resultsPlayersPoll(r, replies)) changed = 1;  // 4.4 player counts
  arenaReset(replies);
  if (resultsReportPoll(r, replies)) changed = 1;  // 4.5 problem report
  arenaReset(replies);
  if (resultsShotPoll(r, replies)) changed = 1;  // 4.6 screenshot upload
  accountSignalPoll(&l->signal, &l->account, launcherNow());  // 4.7 join signal and join requests
  return changed;
}

// Step 4: the account group of replies, all parsed into one reply arena; step 5 after it.
static int pump_account_group(Launcher *l) {
  int signInBefore = l->account.signInRequest != nullptr;
  Arena *replies = arenaCreate(PUMP_REPLY_ARENA);
  int changed = pumpAccountReplies(l, replies);
  arenaFree(replies);
  if (signInBefore && !l->account.signInRequest) l->page.signInFocusPending = 0;  // step 5
  return changed;
}

// Steps 10 and 11: the drafts owner and save timer, and a hidden thread's reply kept as a draft.
static void pump_drafts(Launcher *l) {
  const LauncherPageFields *p = &l->page;
  int gameId = 0;
  if (p->selectedGame >= 0 && p->selectedGame < l->catalog.live.count) gameId = l->catalog.live.records[p->selectedGame].id;
  draftsPump(&l->forum, draftsOwnerOf(&l->account), l->configFolder, launcherNow(), l->prefs.values.draftSeconds,
             p->currentPage, gameId);
}

// Step 13.3: the title-ordered index rebuilt over the new catalogue. A failed growth leaves the
// order empty and unfilled.
void pumpTitleOrder(Launcher *l) {
  LauncherPageFields *p = &l->page;
  int32_t need = l->catalog.live.count;
  if (p->titleOrderCapacity < need) {
    int32_t *grown = (int32_t *)realloc(p->titleOrder, (size_t)need * sizeof *grown);
    if (!grown) {
      p->titleOrderCount = 0;
      return;
    }
    p->titleOrder = grown;
    p->titleOrderCapacity = need;
  }
  p->titleOrderCount = 0;
  if (l->hooks.titleOrder) {
    l->hooks.titleOrder(l, 1);  // installed games first
    l->hooks.titleOrder(l, 0);
  }
  if (p->titleOrderCount > p->titleOrderCapacity) p->titleOrderCount = p->titleOrderCapacity;
}

static int32_t pump_index_of(const Catalog *c, int32_t id) {
  for (int32_t i = 0; i < c->live.count; i++)
    if (c->live.records[i].id == id) return i;
  return -1;
}

// Step 13: sync, then the pages' derived orders when the catalogue changed.
static int pump_sync(Launcher *l, Context *ctx) {
  LauncherPageFields *p = &l->page;
  const Catalog *c = &l->catalog;
  int32_t selectedId = 0;
  if (p->selectedGame >= 0 && p->selectedGame < c->live.count) selectedId = c->live.records[p->selectedGame].id;
  int rememberedWasSelected = p->rememberedGame == p->selectedGame;
  SyncContext sc;
  launcherSyncContext(l, ctx, &sc);
  int bits = syncTick(&sc);
  if (bits) imagesRetryOffline(&l->images);  // the hub answers again
  if (bits & SYNC_CATALOG) {
    int32_t found = selectedId ? pump_index_of(c, selectedId) : -1;
    pumpTitleOrder(l);
    p->selectedGame = found >= 0 ? found : p->titleOrderCount > 0 ? p->titleOrder[0] : -1;
    p->rememberedGame = rememberedWasSelected ? found : -1;
  }
  return bits != 0;
}

// Step 14: profile replies; a signed-out user closes the profile window.
static int pump_profiles(Launcher *l) {
  int changed = profilePoll(&l->ownProfile);
  if (l->hooks.profileWindowPoll && l->hooks.profileWindowPoll(l)) changed = 1;
  if (!l->account.signedIn && l->hooks.profileWindowClose) l->hooks.profileWindowClose(l);
  return changed;
}

// Step 17: the home page's slide show.
void pumpSlides(Launcher *l, Context *ctx, uint64_t now) {
  LauncherPageFields *p = &l->page;
  if (p->currentPage != 0 || l->catalog.loadState != CATALOG_LOADED) return;
  if (ctx && contextFocusTest(ctx, p->slideFocusKey ? p->slideFocusKey : p)) return;
  int seconds = l->prefs.values.slideSeconds > 0 ? l->prefs.values.slideSeconds : 8;
  uint64_t interval = (uint64_t)seconds * kSecond;
  if (p->slideCount < 2 || p->slidePausedByUser || p->slidePausedByPointer) {
    p->slideNextNs = now + interval;
  } else if (p->slideNextNs == 0 || p->slideNextNs + interval < now) {
    p->slideNextNs = now + interval;
  } else if (now >= p->slideNextNs) {
    p->slideIndex = (p->slideIndex + 1) % p->slideCount;
    p->slideNextNs = now + interval;
    if (ctx) contextRequestRedraw(ctx);
  }
}

// The outcome of the elevated firewall rule start into the status line; the chat window shows it too.
static int pump_firewall(Launcher *l) {
  int text = firewallPoll(&l->firewall, l->state ? l->stateApp : nullptr, launcherNow());
  if (!text) return 0;
  launcherStatusSet(l, uiText(text));
  if (l->chat.window) contextRequestRedraw(l->chat.window);
  return 1;
}

void launcherPump(Launcher *l, Context *ctx) {
  int changed = 0;
  pumpHostPresence(l);  // 1
  signalHostRequests(&l->signal, &l->account, &l->net, launcherNow());  // 2
  signalGuestSend(&l->signal, &l->account, &l->net, launcherNow());     // 3
  changed |= pump_account_group(l);  // 4, 5
  resultsReportApply(l, &l->hooks.results);  // 6
  if (updatePoll(&l->update)) changed = 1;  // 7
  LauncherBusy busy;
  launcherBusy(l, &busy);
  int mode = updateOpenMode(&l->update, &l->updateWindow, busy.game || busy.gameWindow);  // 8
  if (mode >= 0 && l->hooks.updateOpen) l->hooks.updateOpen(l, mode);
  if (l->hooks.chatPump && l->hooks.chatPump(l)) changed = 1;      // 9
  pump_drafts(l);                                                  // 10, 11
  if (forumPoll(&l->forum)) changed = 1;                           // 12
  if (pump_sync(l, ctx)) changed = 1;      // 13
  if (pump_profiles(l)) changed = 1;       // 14
  resultsApply(l, &l->hooks.results);  // 15
  if (pump_firewall(l)) changed = 1;
  if (l->state) stateAutosave(l->state, kSecond);  // 16
  pumpSlides(l, ctx, launcherNow());       // 17
  if (changed && ctx) contextRequestRedraw(ctx);  // 18
}
