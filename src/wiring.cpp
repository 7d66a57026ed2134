// Wiring: the program above every layer: its hook records filled in one place, the small calls
// that join two modules where no module owns the join, start-up steps 5 to 17, one pass of the
// main loop and the numbered teardown.
#include "wiring.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "launcher/account.h"
#include "launcher/drafts.h"
#include "launcher/launcher.h"
#include "launcher/plat.h"
#include "launcher/udp.h"
#include "net/chat.h"
#include "net/stun.h"
#include "pages/cards.h"
#include "pages/chat_window.h"
#include "pages/forum_ui.h"
#include "pages/net_play.h"
#include "pages/pages.h"
#include "pages/play_ask.h"
#include "pages/play_end.h"
#include "pages/prefs_window.h"
#include "pages/profile_page.h"
#include "pages/remove.h"
#include "pages/update_window.h"
#include "runner/game_window.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "ui/context.h"
#include "ui/manual.h"

// ---- Joins

// The chat's first candidates: loopback and the LAN addresses (STUN answers come later).
static void wiring_chat_first_addresses(char *out, int size, int port, void *) {
  StunClient none = {};
  StunLanList lan;
  char list[STUN_LIST_TEXT];
  chatAddressesBuild(list, &none, port, lan, stunLocalAddrs(lan));
  snprintf(out, (size_t)size, "%s", list);
}
static void wiring_chat_stun(void *) { stunResolveStart(); }

int wiringChatPump(Launcher *l) {
  uint64_t now = launcherNow();
  int changed = chatPump(&l->chat, &l->account, now);
  if (changed && l->chat.window) contextRequestRedraw(l->chat.window);
  // Chat lines become toasts of the game window's overlay while the window exists.
  const char *name, *text;
  while (chatOverlayNext(&l->chat, &name, &text))
    if (l->play && l->play->gameWindow && text[0]) overlayLineAdd(l, name, text, now);
  return changed;
}

static int wiring_play_running(Launcher *l) { return l->play && l->play->kind == PLAY_RUNNING; }
static void wiring_busy_parts(Launcher *l, LauncherBusy *busy) {
  busy->game = wiring_play_running(l);
  busy->gameId = busy->game ? l->play->runningGameId : 0;
  busy->gameWindow = l->play && l->play->gameWindow;
  busy->installs = installJobsActive(l->downloads);
}

// Sign-out: the old account's queued category changes and held file-edit reply go with it.
static void wiring_session_clear(void *user) { resultsSessionClear(&((Launcher *)user)->requests); }

// ---- The records

void wiringFill(Launcher *l) {
  l->hooks = LauncherHooks{
      .chatPump = wiringChatPump, .playRunning = wiring_play_running, .updateOpen = updateOpen,
      .busyParts = wiring_busy_parts, .titleOrder = libraryTitleOrder, .profileWindowPoll = profileWindowPoll,
      .profileWindowClose = profileWindowClose,
      .results = {.fileEditorDone = pagesFileEditorDone, .playersEditorClose = pagesPlayersEditorClose,
                  .reportOutcome = pagesReportOutcome, .galleryReset = pagesGalleryReset, .shotSent = pagesShotSent,
                  .shotQueueClear = pagesShotQueueClear, .user = l},
  };
  // The platform seams (the folder, the browser) stay empty: the modules call the platform.
  AccountHooks account = {.sessionClear = wiring_session_clear, .sessionUser = l};
  accountSetHooks(&account);
}

void wiringPages(Launcher *l) {
  if (!l->pages) return;
  // The reply box and the topic text are the pages' text areas.
  l->forum.text = ForumTextHooks{.get = forumModelGet, .set = forumModelSet};
}

ChatStartHooks wiringChatStart(Launcher *l) {
  return ChatStartHooks{.addressesBuild = wiring_chat_first_addresses, .stunStart = wiring_chat_stun, .user = l};
}

void wiringRunner(Launcher *l) {
  if (!l->play) return;
  l->play->hooks = RunnerHooks{
      .user = l, .gameStarted = playEndStarted,
      // Net play.
      .netStop = netPlayStop, .rosterGet = netPlayRoster, .fullPicture = netPlayFullPicture,
      .guestKeysClear = netPlayGuestKeysClear, .guestRemove = netPlayGuestRemove, .guestPicture = netPlayGuestPicture,
      .guestKey = netPlayGuestKey, .guestMouse = netPlayGuestMouse, .overlayChat = netPlayOverlayChat,
      .profileOpen = netPlayProfileOpen, .overlayRowMarks = netPlayOverlayRowMarks,
      .overlayFace = netPlayOverlayFace,
  };
}

void wiringPlay(Launcher *l) {
  static PlayHooks hooks;  // the download list keeps a pointer to it
  int made = playRecordOpen(l);
  hooks = PlayHooks{.context = l, .playHookStart = playHookStart, .playHookAlive = playHookAlive,
                    .playHookStop = playHookStop, .playHookStartWine = playHookStartWine,
                    .playHookRunning = playHookRunning};
  wiringRunner(l);
  l->downloads = installDownloadsOpen(l, made ? &hooks : nullptr);
}

// ---- Start-up

void programStart(Launcher *l, App *app, Context *ctx, const char *themePath, const char *exeDir) {
  launcherInit(l);  // 5
  wiringFill(l);
  if (platformAppDataDir(l->configFolder, (int)sizeof l->configFolder) >= (int)sizeof l->configFolder)
    l->configFolder[0] = 0;
  libraryOpen(&l->library);  // 6
  pagesDefaults(l);          // 7
  wiringPages(l);
  l->state = stateOpen(0);
  l->stateApp = stateApp(l->state);
  catalogCacheLoad(&l->catalog);  // 8
  accountLoad(&l->account);       // 9
  launcherUpdateStart(l, exeDir);  // 10
  // Tests keep the LAN addresses out of the chat's candidates ("none", or their own list).
  if (const char *lan = getenv("KVT_TEST_LAN")) stunLocalAddrsSeam(strcmp(lan, "none") != 0 ? lan : "");
  ChatStartHooks chatHooks = wiringChatStart(l);
  chatInit(&l->chat, 0, &chatHooks);  // 11
  udpWatch(l->chat.socket);  // the pump reads the socket only after a datagram's notice
  l->account.chatPort = l->chat.port;
  snprintf(l->account.chatKeyHex, sizeof l->account.chatKeyHex, "%s", l->chat.publicHex);
  snprintf(l->account.chatCandidates, sizeof l->account.chatCandidates, "%s", l->chat.candidates);
  homeLoad(&l->home, l->stateApp);  // 12
  prefsLoad(&l->prefs, l->stateApp);
  firewallLoad(&l->firewall, l->stateApp);
  launcherImagesOpen(l);  // 13
  snprintf(l->forum.cacheFolder, sizeof l->forum.cacheFolder, "%s", l->catalog.cacheFolder);  // 14
  snprintf(l->pageFiles.cacheFolder, sizeof l->pageFiles.cacheFolder, "%s", l->catalog.cacheFolder);
  l->forum.account = &l->account;
  snprintf(l->ownProfile.cacheFolder, sizeof l->ownProfile.cacheFolder, "%s", l->catalog.cacheFolder);
  l->ownProfile.account = &l->account;
  l->ownProfile.userId = 0;
  SyncContext sc;  // 15
  launcherSyncContext(l, nullptr, &sc);
  syncLoad(&sc, l->catalog.cacheFolder);
  l->page.selectedGame = -1;  // 16
  l->page.rememberedGame = -1;
  wiringPlay(l);
  l->app = app;  // 17
  l->main = ctx;
  snprintf(l->themePath, sizeof l->themePath, "%s", themePath);
  contextSetCloseIntercept(ctx, 1);  // the close step asks first while something runs
  contextShortcutsReplace(ctx, pagesShortcuts, PAGES_SHORTCUTS);
  contextSetShortcutHandler(ctx, uiShortcutCommand, l);
}

// ---- The main loop's pass

// "%s/NAME" of the update folder written with `text`; failures are ignored.
static void program_update_mark(const char *name, const char *text) {
  char data[PLAT_PATH_MAX], path[1300];
  if (!platDataDir(data, sizeof data)) return;
  snprintf(path, sizeof path, "%s/update/%s", data, name);
  FILE *f = fopen(path, "w");
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

// The first frame that really reached the screen reports a pending update as started; a lost
// renderer's frame does not, so a broken new version is rolled back.
static void program_first_frame(Context *ctx, int lost, int *firstFrameDone) {
  if (*firstFrameDone || lost || rendererFrameDropped(contextRenderer(ctx))) return;
  *firstFrameDone = 1;
  const char *pending = getenv("KVT_UPDATE_PENDING");
  if (pending && pending[0]) {
    program_update_mark("started", "started");
    SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
    _putenv("KVT_UPDATE_PENDING=");
  }
}

int programPass(Launcher *l, Context *ctx, int *firstFrameDone) {
  l->frameCounter++;  // 1
  wiringChatPump(l);
  if (l->chat.window) chatFrame(l);  // 2
  profileWindowStep(l);              // 3
  manualFrame();                     // 4
  gameWindowFrame(l);
  if (updateWindowFrame(l)) l->helperStarted = 1;  // 5
  if (l->helperStarted) return 0;
  pagesCloseStep(l);  // the close question, also while a dialog takes the pass
  playAskStep(l);     // the question of a start over a running game
  if (l->removal.ctx || prefsWindowIsOpen()) {  // 6
    launcherHistoryClearRun(l);
    removeDialogFrame(l);
    prefsWindowStep(l);
    return 1;
  }
  if (!contextBegin(ctx)) {  // 7
    if (contextCloseRequested(ctx)) return 0;
    launcherPump(l, ctx);
    return 1;
  }
  uint64_t start = timeNowNs();
  if (l->main) mainWindowFrame(l->main);  // the background step first, then the pages
  contextEnd(ctx);
  int lost = rendererDeviceLost(contextRenderer(ctx));
  if (lost) logWrite(LOG_ERROR, "src/main", __LINE__, "main", "main: the renderer is lost; closing");
  program_first_frame(ctx, lost, firstFrameDone);
  uint64_t end = timeNowNs();
  launcherFrameAccount(&l->slowFrames, end - start, end);
  return !lost;
}

// ---- Teardown

void programTeardown(Launcher *l, App *app) {
  for (int i = 0; i < app->count; i++)  // 1
    if (app->slots[i]) contextHideWindow(app->slots[i]);
  manualClose();  // saves the manual's state before the windows go
  pagesWebViewClose(l);   // 2
  pagesBackdropJoin(l);   // 3
  draftsSave(&l->forum);  // 4
  pagesFontsFree();       // 5
  profileWindowClose(l);  // 6
  chatWindowClose(l);
  chatSocketClose(&l->chat);
  l->chat.conversationCount = 0;
  updateWindowClose(l);  // 7
  updateClose(&l->update);
  removeWindowClose(l);  // 8
  prefsSave(&l->prefs, l->state, l->stateApp);  // 9
  launcherHistoryClearRun(l);  // only while the request is still set, so its status shows once
  prefsClose(l);
  playNetStop(l);           // 10
  installLauncherStop(l);   // 11: the install jobs, their setup program first
  playRecordClose(l);       // 12
  filesFree(&l->pageFiles);  // 13
  resultsClose(&l->requests);
  memset(&l->pageFiles, 0, sizeof l->pageFiles);
  syncBye(&l->account);             // 14
  syncFree(&l->sync, &l->account);  // 15
  imageCacheClose(&l->images);      // 16
  libraryFree(&l->library);         // 17
  memset(&l->library, 0, sizeof l->library);
  memset(&l->home, 0, sizeof l->home);
  memset(&l->prefs.values, 0, sizeof l->prefs.values);
  firewallPoll(&l->firewall, l->state ? l->stateApp : nullptr, launcherNow());  // a rule added just now is kept
  firewallFree(&l->firewall);
  stateClose(l->state);  // 18
  l->state = nullptr;
  l->stateApp = nullptr;
  pagesFree(l);  // 19
  free(l->page.titleOrder);
  l->page.titleOrder = nullptr;
  profileRelease(&l->ownProfile);
  forumRelease(&l->forum);
  catalogFree(&l->catalog);
  appCloseAll(app);  // 20
  launcherNetFree(&l->net);
  if (l->helperStarted) program_update_mark("go", "go");  // 21
}
