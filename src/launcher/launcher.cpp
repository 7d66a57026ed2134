// Launcher core: the launcher record, its start defaults, the status line and the core's clock.
#include "launcher/launcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "launcher/drafts.h"
#include "launcher/endpoints.h"
#include "gpu/gpu_backend.h"
#include "launcher/plat.h"
#include "launcher/ui_texts.h"
#include "ui/manual.h"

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
  launcherStatusSet(l, uiText(UI_HISTORY_CLEARED));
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

void launcherUpdateStart(Launcher *l, const char *programDir) {
  char data[PLAT_PATH_MAX];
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
  if (net >= NET_HOSTING && net <= NET_IN_SESSION) busy->net = net;
  return busy->game || busy->installs > 0 || busy->net;
}

void launcherBusyText(const LauncherBusy *busy, char *out, size_t size) {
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

#define HOOK(name) \
  if (l->hooks.name) l->hooks.name(l)

// "%s/NAME" of the update folder written with `text`; failures are ignored.
static void launcher_update_mark(const char *name, const char *text) {
  char data[PLAT_PATH_MAX], path[1300];
  if (!platDataDir(data, sizeof data)) return;
  snprintf(path, sizeof path, "%s/update/%s", data, name);
  FILE *f = fopen(path, "w");
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

// One pass of the main loop; 0 when the run ends.
int launcherPass(Launcher *l, Context *ctx, int *firstFrameDone) {
  l->frameCounter++;  // 1
  if (l->hooks.chatPump) l->hooks.chatPump(l);
  if (l->chat.window) HOOK(chatFrame);  // 2
  HOOK(profileStep);                    // 3
  HOOK(manualFrame);                    // 4
  HOOK(gameWindowFrame);
  if (l->hooks.updateFrame && l->hooks.updateFrame(l)) l->helperStarted = 1;  // 5
  if (l->helperStarted) return 0;
  HOOK(closeStep);  // the close question, also while a dialog takes the pass
  if (l->hooks.dialogOpen && l->hooks.dialogOpen(l)) {  // 6
    launcherHistoryClearRun(l);
    HOOK(dialogStep);
    return 1;
  }
  if (!contextBegin(ctx)) {  // 7
    if (contextCloseRequested(ctx)) return 0;
    launcherPump(l, ctx);
    return 1;
  }
  uint64_t start = timeNowNs();
  if (l->hooks.mainWindowFrame) l->hooks.mainWindowFrame(l);
  else launcherPump(l, ctx);
  contextEnd(ctx);
  int lost = rendererDeviceLost(contextRenderer(ctx));
  if (lost) logWrite(LOG_ERROR, "src/main", __LINE__, "main", "main: the renderer is lost; closing");
  // The first frame that really reached the screen reports a pending update as started; a lost
  // renderer's frame does not, so a broken new version is rolled back.
  if (!*firstFrameDone && !lost && !rendererFrameDropped(contextRenderer(ctx))) {
    *firstFrameDone = 1;
    const char *pending = getenv("KVT_UPDATE_PENDING");
    if (pending && pending[0]) {
      launcher_update_mark("started", "started");
      SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
      _putenv("KVT_UPDATE_PENDING=");
    }
  }
  uint64_t end = timeNowNs();
  launcherFrameAccount(&l->slowFrames, end - start, end);
  return !lost;
}

// The 21 teardown steps.
void launcherTeardown(Launcher *l, App *app) {
  for (int i = 0; i < app->count; i++)  // 1
    if (app->slots[i]) contextHideWindow(app->slots[i]);
  manualClose();  // saves the manual's state before the windows go
  HOOK(webViewClose);   // 2
  HOOK(backdropJoin);   // 3
  draftsSave(&l->forum);  // 4
  HOOK(fontsFree);      // 5
  HOOK(profileWindowClose);  // 6
  HOOK(chatWindowClose);
  chatSocketClose(&l->chat);
  l->chat.conversationCount = 0;
  HOOK(updateClose);        // 7
  updateClose(&l->update);
  HOOK(removeDialogClose);  // 8
  prefsSave(&l->prefs, l->state, l->stateApp);  // 9
  launcherHistoryClearRun(l);  // only while the request is still set, so its status shows once
  HOOK(prefsClose);
  HOOK(netStop);        // 10
  HOOK(downloadsStop);  // 11, 12
  filesFree(&l->pageFiles);  // 13
  resultsClose(&l->requests);
  memset(&l->pageFiles, 0, sizeof l->pageFiles);
  syncBye(&l->account);                // 14
  syncFree(&l->sync, &l->account);     // 15
  imageCacheClose(&l->images);         // 16
  libraryFree(&l->library);            // 17
  memset(&l->library, 0, sizeof l->library);
  memset(&l->home, 0, sizeof l->home);
  memset(&l->prefs.values, 0, sizeof l->prefs.values);
  firewallPoll(&l->firewall, l->state ? l->stateApp : nullptr, g_now());  // a rule added just now is kept
  firewallFree(&l->firewall);
  stateClose(l->state);  // 18
  l->state = nullptr;
  l->stateApp = nullptr;
  HOOK(pagesFree);  // 19
  free(l->page.titleOrder);
  l->page.titleOrder = nullptr;
  profileRelease(&l->ownProfile);
  forumRelease(&l->forum);
  catalogFree(&l->catalog);
  appCloseAll(app);  // 20
  launcherNetFree(&l->net);
  if (l->helperStarted) launcher_update_mark("go", "go");  // 21
}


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
