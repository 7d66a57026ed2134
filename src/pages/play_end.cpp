// Pages: play end, first-run record and the missing-games note of the main window frame.
#include "pages/play_end.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "runner/game_window.h"
#include "launcher/history.h"
#include "launcher/launcher.h"
#include "pages/net_play.h"
#include "pages/ui.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_hooks.h"

// Carries a game from its start to its end on behalf of the main window. The start callback notes
// the history, hosts a shared session and opens the game window; the frame step then watches the
// live game and, once it has ended, reports an instant exit, stores the pending first-run file and
// stops play. Before that, the same step clears a net session that failed while no game runs. Both
// work on the launcher's PlayState and NetShared, while the missing-games check stands apart and
// keeps its memory in the caller's report.
#define PLAY_END_SRC "src/ui"

// Edits a heap copy, so the library's own entry changes only through libraryStoreEntry. A failed
// file write is logged but the copy is still stored, so a result of 1 does not prove that the file
// was written.
int firstRunRecord(Launcher *l, int32_t gameId, const char *file) {
  LibraryEntry *found = l ? libraryFind(&l->library, gameId) : nullptr;
  if (!found || !file || !file[0]) return 0;
  LibraryEntry *copy = (LibraryEntry *)malloc(sizeof *copy);
  if (!copy) return 0;
  *copy = *found;
  int stored = 0;
  if (libraryFirstRunAdd(copy, file)) {
    if (!libraryEntryWrite(&l->library, copy))
      KVT_LOG(LOG_WARN, PLAY_END_SRC, "library: the first-run state of %s could not be written", copy->title);
    stored = libraryStoreEntry(&l->library, copy);
  }
  free(copy);
  return stored;
}

// A session that failed while no game runs here (a guest's join or session): the reason on the
// status line, then the session ends.
static void play_end_session_failed(Launcher *l) {
  NetShared *net = &l->net;
  PlayState *p = l->play;
  if ((p && p->kind == PLAY_RUNNING) || atomicLoad(&net->state) != NET_FAILED) return;
  char reason[240];
  // The reason is copied under the mutex and used after the unlock, so statusSet runs without the
  // lock. The lock is skipped while the mutexes have not been made.
  if (net->mutexesMade) mutexLock(&net->mutex);
  memcpy(reason, net->error, sizeof reason);
  reason[sizeof reason - 1] = 0;
  if (net->mutexesMade) mutexUnlock(&net->mutex);
  if (atomicLoad(&net->removedByHost)) statusSet(l, UI_SESSION_REMOVED, nullptr);
  else statusSet(l, UI_JOIN_FAILED, reason);
  playNetStop(l);
  // Back to idle, so the NET_FAILED test above does not match again next frame and repeat the
  // status.
  atomicStore(&net->state, (int32_t)NET_IDLE);
}

void playEndStep(Launcher *l) {
  if (l) play_end_session_failed(l);
  PlayState *p = l ? l->play : nullptr;
  if (!p || p->kind != PLAY_RUNNING || p->hookActive) return;
  uint64_t now = timeNowNs();
  if (playAlive(p)) {
    playWindowWatch(p, now);
    return;
  }
  // Stays -1 when no exit code is filled in, which is shown as "?". Codes above 65535 are shown in
  // hex: 3221225477 becomes 0xC0000005, while 3 stays "3".
  int64_t code = -1;
  if (playEndedAtOnce(p, now, &code)) {
    char shown[24];
    if (code < 0) snprintf(shown, sizeof shown, "?");
    else if (code > 0xFFFF) snprintf(shown, sizeof shown, "0x%08llX", (unsigned long long)code);
    else snprintf(shown, sizeof shown, "%lld", (long long)code);
    KVT_LOG(LOG_WARN, PLAY_END_SRC, "play: game %d ended %llu ms after its start, before it showed a window (exit code %s)",
            (int)p->runningGameId, (unsigned long long)((now - p->startNs) / 1000000ull), shown);
    statusWarnSet(l, UI_GAME_ENDED_AT_ONCE, shown);
  }
  FirstRunCandidate *c = &p->firstRun;
  if (c->pending && !c->closedByUser && c->record && c->file[0]) firstRunRecord(l, c->gameId, c->file);
  // Cleared whether or not it was recorded, so a candidate is used for one run at most.
  c->pending = 0;
  c->gameId = 0;
  c->file[0] = 0;
  playNetStop(l);
}

void libraryReportMissing(Launcher *l, MissingReport *report) {
  if (!l || !report || l->catalog.loadState != CATALOG_LOADED) return;
  int32_t version = l->catalog.header.listVersion;
  // The known flag is needed because a zeroed report would otherwise match a list whose version is
  // 0.
  if (report->known && report->listVersion == version) return;
  report->known = 1;
  report->listVersion = version;
  const CatalogHalf *live = &l->catalog.live;
  for (int32_t i = 0; i < l->library.count; i++) {
    const LibraryEntry *e = &l->library.entries[i];
    int inCatalogue = 0;
    for (int32_t k = 0; k < live->count && !inCatalogue; k++) inCatalogue = live->records[k].id == e->id;
    if (!inCatalogue)
      KVT_LOG(LOG_WARN, PLAY_END_SRC, "library: game %d (%s) is not in the catalogue", (int)e->id, e->title);
  }
}

void playEndStarted(void *user, int32_t gameId, int32_t share, int32_t history) {
  Launcher *l = (Launcher *)user;
  if (history) {
    historyRecordStart(&l->home, l->stateApp, gameId, (int64_t)time(nullptr));
    historyPlayBegin(&l->home, gameId, launcherNow());
  }
  const GameRecord *game = catalogFind(&l->catalog, gameId);
  if (share && l->play->hooks.rosterGet) netPlayHost(l, game);  // with net play wired
  // A game that is not captured gets no game window here; its history and hosting are already
  // done.
  if (!l->play->captured) return;
  gameWindowOpen(l, game && game->title ? game->title : "");
}
