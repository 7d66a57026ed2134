// Launcher core: the launcher record, its start defaults, the status line and the core's clock.
#include "launcher/launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "launcher/endpoints.h"
#include "launcher/plat.h"
#include "launcher/ui_texts.h"
#include "ui/manual.h"

// Keeps the program's single launcher record and the small steps that work on it: start defaults,
// the status line, slow-frame accounting, the busy check, and the opening of the image cache,
// updater and manual window. Time stamps for the status line and the sync come from one
// replaceable clock, so a test that swaps it steers both. launcherInit has to run before the other
// functions use the record, because it wipes everything and makes the net mutexes.
Launcher g_launcher;

static uint64_t (*g_now)(void) = timeNowNs;

void launcherClockSet(uint64_t (*now)(void)) { g_now = now ? now : timeNowNs; }
uint64_t launcherNow(void) { return g_now(); }

static void launcher_net_init(NetShared *net) {
  mutexInit(&net->mutex);
  mutexInit(&net->pictureMutex);
  mutexInit(&net->soundMutex);
  net->mutexesMade = 1;
}

// Run this only on a record that owns nothing yet, since the memset drops each pointer in it.
// Indexes need an explicit -1 because 0 is a valid catalogue position. The mutexes come after the
// memset, which would otherwise wipe them.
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

// The text must not point into l->status, which is being written. The warning flag is cleared
// here, so a caller that wants a warning sets it after this call.
void launcherStatusSet(Launcher *l, const char *text) {
  snprintf(l->status, sizeof l->status, "%s", text ? text : "");
  l->statusNs = g_now();
  l->statusWarn = 0;
  KVT_LOG(LOG_INFO, "src/ui", "launcher: %s", l->status);
  if (l->main) contextRequestRedraw(l->main);
}

void launcherNetFree(NetShared *net) {
  net->mutexesMade = 0;
}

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

// Nothing is reported on a timer. With slow frames at 1 s, 3 s and 7 s, the first is logged at
// once and opens the window, the second is only counted, and the third, 6 s after the start,
// writes the summary and opens a new window.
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
  // Cleared before the work, so one request runs once.
  l->historyClearRequest = 0;
  historyClear(&l->home, l->state ? l->stateApp : nullptr);
  launcherStatusSet(l, uiText(UI_HISTORY_CLEARED));
  return 1;
}

// The image cache's prefetch walk over the sync's list.
static int launcher_prefetch(void *user, int index, const char **address, ImageKind *kind) {
  const SyncState *s = &((Launcher *)user)->sync;
  // Returning 0 past the end tells the caller that the list has no such item.
  if (index < 0 || index >= s->prefetchCount) return 0;
  *address = s->prefetch[index].url;
  *kind = (ImageKind)s->prefetch[index].kind;
  return 1;
}

int launcherImagesOpen(Launcher *l) {
  int ok = imageCacheOpen(&l->images, l->catalog.cacheFolder, l->library.dataDir);
  // Set whether or not the open succeeded. The record is handed over as the user pointer, which
  // launcher_prefetch casts back, so it must outlive the cache.
  l->images.prefetch = launcher_prefetch;
  l->images.prefetchUser = l;
  return ok;
}

void launcherUpdateStart(Launcher *l, const char *programDir) {
  char data[PLAT_PATH_MAX];
  // Without a data folder the updater gets an empty path instead of uninitialised bytes.
  if (!platDataDir(data, sizeof data)) data[0] = 0;
  updateInit(&l->update, programDir, data, endpointsGet()->releaseFolder);
  const char *pending = getenv("KVT_UPDATE_PENDING");  // removed only after the first frame
  updateStartupCheck(&l->update, pending && pending[0]);
  updateStart(&l->update);
}

int launcherBusy(Launcher *l, LauncherBusy *busy) {
  memset(busy, 0, sizeof *busy);
  if (l->hooks.busyParts) l->hooks.busyParts(l, busy);
  int net = atomicLoad(&l->net.state);
  // A state outside this range leaves busy->net at 0, which is what launcherBusyText takes as no
  // session.
  if (net >= NET_HOSTING && net <= NET_IN_SESSION) busy->net = net;
  return busy->game || busy->installs > 0 || busy->net;
}

void launcherBusyText(const LauncherBusy *busy, char *out, size_t size) {
  // One slot for each of the three possible parts; n counts the filled ones and picks the joining
  // form below.
  char parts[3][64];
  int n = 0;
  if (busy->game) snprintf(parts[n++], sizeof parts[0], "the game %d", (int)busy->gameId);
  if (busy->installs > 0)
    snprintf(parts[n++], sizeof parts[0], "%d install job%s", (int)busy->installs, busy->installs == 1 ? "" : "s");
  if (busy->net)
    snprintf(parts[n++], sizeof parts[0], "the net session as %s", busy->net <= NET_HOSTING_GUESTS ? "host" : "guest");
  if (n == 0) {
    snprintf(out, size, "nothing");
    return;
  }
  if (n == 1) snprintf(out, size, "%s", parts[0]);
  else if (n == 2) snprintf(out, size, "%s and %s", parts[0], parts[1]);
  else snprintf(out, size, "%s, %s and %s", parts[0], parts[1], parts[2]);
}

// The initialisers are positional, so their order must follow the fields of ManualStrings.
static const ManualStrings kManualTexts = {
    uiText(UI_MANUAL_PREVIOUS), uiText(UI_MANUAL_NEXT),    uiText(UI_MANUAL_ZOOM_OUT), uiText(UI_MANUAL_ZOOM_RESET),
    uiText(UI_MANUAL_ZOOM_IN),  uiText(UI_MANUAL_SEARCH),  uiText(UI_ONE_MATCH),       uiText(UI_N_MATCHES),
    uiText(UI_MANUAL_RELATED),  uiText(UI_MANUAL_NO_PAGES), uiText(UI_MANUAL_PAGE_EMPTY)};

void launcherManualOpen(Launcher *l, App *app, Context *parent) {
  ManualConfig c = {};
  c.app = app;
  c.parent = parent;
  c.title = uiText(UI_USER_MANUAL);
  c.indexPath = "docs/manual/manual.list";
  c.stateFile = "manual.toml";
  c.skinPath = l && l->themePath[0] ? l->themePath : nullptr;
  c.findFile = platformFindFile;
  c.strings = &kManualTexts;
  c.flags = 1;
  manualOpen(&c);
}
