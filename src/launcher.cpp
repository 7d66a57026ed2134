// The launcher record, its start defaults, the status line and the core's clock.
#include "launcher.h"

#include <stdio.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"

// Holds the launcher record and small services around it: start values, the network mutexes, the
// status line, slow-frame logging and the image cache's prefetch source. Status times and the sync
// context read the same replaceable clock. launcherInit comes before the other calls on a record,
// since it wipes everything in it.
Launcher g_launcher;

static uint64_t (*g_now)(void) = timeNowNs;

void launcherClockSet(uint64_t (*now)(void)) { g_now = now ? now : timeNowNs; }
uint64_t launcherNow(void) { return g_now(); }

// All three mutexes or none: if the third fails, i is 2 and the loop destroys numbers 1 and 0.
// mutexesMade is set only after full success, so launcherNetFree never destroys a mutex that was
// not made.
static int launcher_net_init(NetShared *net) {
  pthread_mutex_t *m[3] = {&net->mutex, &net->pictureMutex, &net->soundMutex};
  for (int i = 0; i < 3; i++) {
    if (pthread_mutex_init(m[i], nullptr) != 0) {
      while (i-- > 0) pthread_mutex_destroy(m[i]);
      return 0;
    }
  }
  net->mutexesMade = 1;
  return 1;
}

// The zeroing must come first, or it would wipe the -1 indices and the closed socket mark.
void launcherInit(Launcher *l) {
  memset(l, 0, sizeof *l);
  l->page.selectedGame = -1;
  l->page.rememberedGame = -1;
  l->page.currentPage = 0;
  l->chat.socket = CHAT_SOCKET_CLOSED;
  l->home.homeIndex = -1;
  l->prefs.selectedIndex = -1;
  launcher_net_init(&l->net);
}

void launcherStatusSet(Launcher *l, const char *text) {
  snprintf(l->status, sizeof l->status, "%s", text ? text : "");
  l->statusNs = g_now();
  if (l->main) contextRequestRedraw(l->main);
}

void launcherNetFree(NetShared *net) {
  if (!net->mutexesMade) return;
  pthread_mutex_destroy(&net->mutex);
  pthread_mutex_destroy(&net->pictureMutex);
  pthread_mutex_destroy(&net->soundMutex);
  net->mutexesMade = 0;
}

// Lends pointers into the launcher, so the context must not outlive it. Without a window context,
// focused is 0.
void launcherSyncContext(Launcher *l, Context *ctx, SyncContext *out) {
  memset(out, 0, sizeof *out);
  out->sync = &l->sync;
  out->catalog = &l->catalog;
  out->account = &l->account;
  out->forum = &l->forum;
  out->profile = &l->ownProfile;
  out->library = &l->library;
  out->focused = ctx ? contextWindowFocused(ctx) : 0;
  out->nowNs = g_now();
}

// The first slow frame is logged at once and opens a window; later ones are only counted. Slow
// frames at 1, 3 and 7 s give one line at 1 s and a summary of three at 7 s.
void launcherFrameAccount(SlowFrames *s, uint64_t lengthNs, uint64_t nowNs) {
  if (lengthNs < 61000000ull) return;
  uint64_t ms = lengthNs / 1000000ull;
  s->count++;
  if (ms > s->worstMs) s->worstMs = ms;
  if (s->windowStartNs == 0) {
    logWrite(LOG_INFO, "src/main", __LINE__, "main", "main: a frame took %d ms", (int)ms);
    s->windowStartNs = nowNs;
  } else if (nowNs - s->windowStartNs > 5000000000ull) {
    logWrite(LOG_INFO, "src/main", __LINE__, "main", "main: %llu slow frames in 5 s, worst %llu ms",
             (unsigned long long)s->count, (unsigned long long)s->worstMs);
    s->count = 0;
    s->worstMs = 0;
    s->windowStartNs = nowNs;
  }
}

int launcherHistoryClearRun(Launcher *l) {
  if (!l->historyClearRequest) return 0;
  l->historyClearRequest = 0;
  historyClear(&l->home, l->state ? l->stateApp : nullptr);
  launcherStatusSet(l, "Pelihistoria tyhjennetty");
  return 1;
}

// The image cache's prefetch walk over the sync's list.
static int launcher_prefetch(void *user, int index, const char **address, ImageKind *kind) {
  const SyncState *s = &((Launcher *)user)->sync;
  if (index < 0 || index >= s->prefetchCount) return 0;
  *address = s->prefetch[index].url;
  *kind = (ImageKind)s->prefetch[index].kind;
  return 1;
}

int launcherImagesOpen(Launcher *l) {
  int ok = imageCacheOpen(&l->images, l->catalog.cacheFolder, l->library.dataDir);
  l->images.prefetch = launcher_prefetch;
  l->images.prefetchUser = l;
  return ok;
}
