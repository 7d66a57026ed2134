// Pages: kvt-morvi: entry point. Picks the mode from the first argument, brings the launcher up in its
// fixed order, runs the main loop and tears everything down in its fixed order.
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/account.h"
#include "launcher/catalog.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "pages/chat_window.h"
#include "pages/net_play.h"
#include "pages/downloads.h"
#include "launcher/drafts.h"
#include "launcher/endpoints.h"
#include "gpu/gpu_backend.h"
#include "runner/game_window.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "launcher/launcher.h"
#include "nelvo.h"
#include "pages/pages.h"
#include "pages/play_end.h"
#include "launcher/plat.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "pages/prefs_window.h"
#include "pages/remove.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "launcher/update_helper.h"
#include "net/chat.h"
#include "net/stun.h"
#include "ui/context_gpu.h"
#include "ui/font.h"
#include "ui/manual.h"

#ifndef KVT_VERSION_TEXT
#define KVT_VERSION_TEXT "dev"
#endif

static const char *const kSrc = "src/main";
#define MAIN_LOG(level, ...) logWrite((level), kSrc, __LINE__, "main", __VA_ARGS__)

static void main_chat_addresses(char *out, int size, int port, void *user) {
  Launcher *l = (Launcher *)user;
  if (l->hooks.chatAddresses) l->hooks.chatAddresses(out, size, port, user);
}
static void main_stun_start(void *user) {
  Launcher *l = (Launcher *)user;
  if (l->hooks.stunStart) l->hooks.stunStart(user);
}
// The chat's first candidates: loopback and the LAN addresses (STUN answers come later).
static void main_chat_first_addresses(char *out, int size, int port, void *) {
  StunClient none = {};
  StunLanList lan;
  char list[STUN_LIST_TEXT];
  chatAddressesBuild(list, &none, port, lan, stunLocalAddrs(lan));
  snprintf(out, (size_t)size, "%s", list);
}
static void main_chat_stun(void *) { stunResolveStart(); }
static int main_chat_pump(Launcher *l) {
  int changed = chatPump(&l->chat, &l->account, launcherNow());
  if (changed && l->chat.window) contextRequestRedraw(l->chat.window);
  return changed;
}
static void main_chat_open(Launcher *l) { chatWindowOpen(l, 0); }
// Chat lines become toasts of the game window's overlay while the window exists.
static void main_chat_overlay(void *user, const char *name, const char *text, uint64_t now) {
  Launcher *l = (Launcher *)user;
  if (l->play && l->play->gameWindow && text && text[0]) overlayLineAdd(l, name, text, now);
}
static int main_chat_unread(Launcher *l) { return chatUnreadTotal(&l->chat); }

// The runner's record with the installer's play hooks, and the download list over them.
static void main_play_hooks_fill(Launcher *l) {
  PlayHooks *hooks = playHooksOpen(l);
  playEndRunnerHooks(l);
  netPlayHooks(l);
  l->downloads = installDownloadsOpen(l, hooks);
}
static int main_play_running(Launcher *l) { return l->play && l->play->kind == PLAY_RUNNING; }
static int main_dialog_open(Launcher *l) { return l->removal.ctx != NULL || prefsWindowIsOpen(); }
static void main_dialog_step(Launcher *l) {
  removeDialogFrame(l);
  prefsWindowStep(l);
}
// Teardown 11 and 12: the install jobs (their setup program first), then the runner's record.
static void main_downloads_stop(Launcher *l) {
  installLauncherStop(l);
  playHooksClose(l);
}

static void main_manual_frame(Launcher *) { manualFrame(); }
static void main_manual_open(Launcher *l) { launcherManualOpen(l, l->app, l->main); }

// Sign-out: the old account's queued category changes and held file-edit reply go with it.
static void main_session_clear(void *user) { resultsSessionClear(&((Launcher *)user)->requests); }

// The hooks that the layers built so far fill; the rest stay null and their steps are skipped.
static void main_hooks(Launcher *l) {
  pagesHooksFill(l);
  l->hooks.playHooksFill = main_play_hooks_fill;
  l->hooks.gameWindowFrame = gameWindowFrame;
  l->hooks.playRunning = main_play_running;
  l->hooks.netStop = playNetStop;
  l->hooks.downloadsStop = main_downloads_stop;
  l->hooks.results.user = l;
  l->hooks.dialogOpen = main_dialog_open;
  l->hooks.dialogStep = main_dialog_step;
  l->hooks.prefsClose = prefsClose;
  l->hooks.removeDialogClose = removeWindowClose;
  l->hooks.manualFrame = main_manual_frame;
  l->hooks.chatAddresses = main_chat_first_addresses;
  l->hooks.stunStart = main_chat_stun;
  l->hooks.chatPump = main_chat_pump;
  l->hooks.chatFrame = chatFrame;
  l->hooks.chatWindowClose = chatWindowClose;
  AccountHooks account = {nullptr, nullptr, main_session_clear, l};
  accountSetHooks(&account);
}

#define HOOK(name) \
  if (l->hooks.name) l->hooks.name(l)

// Start-up steps 5 to 17 (the window is open).
static void main_start(Launcher *l, App *app, Context *ctx, const char *themePath, const char *exeDir) {
  launcherInit(l);  // 5
  main_hooks(l);
  if (platformAppDataDir(l->configFolder, (int)sizeof l->configFolder) >= (int)sizeof l->configFolder)
    l->configFolder[0] = 0;
  libraryOpen(&l->library);  // 6
  HOOK(pagesDefaults);       // 7
  if (l->pages) {
    l->pages->hooks.manualOpen = main_manual_open;
    l->pages->hooks.prefsOpen = prefsOpen;
    l->pages->hooks.chatOpen = main_chat_open;
    l->pages->hooks.chatUnread = main_chat_unread;
  }
  l->state = stateOpen(0);
  l->stateApp = stateApp(l->state);
  catalogCacheLoad(&l->catalog);  // 8
  accountLoad(&l->account);       // 9
  launcherUpdateStart(l, exeDir);  // 10
  // Tests keep the LAN addresses out of the chat's candidates ("none", or their own list).
  if (const char *lan = getenv("KVT_TEST_LAN")) stunLocalAddrsSeam(strcmp(lan, "none") != 0 ? lan : "");
  ChatStartHooks chatHooks = {main_chat_addresses, main_stun_start, l};
  chatInit(&l->chat, 0, &chatHooks);  // 11
  udpWatch(l->chat.socket);  // the pump reads the socket only after a datagram's notice
  if (ChatEngine *engine = chatEngine(&l->chat)) {
    engine->overlayLine = main_chat_overlay;
    engine->overlayUser = l;
  }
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
  HOOK(playHooksFill);
  l->app = app;  // 17
  l->main = ctx;
  snprintf(l->themePath, sizeof l->themePath, "%s", themePath);
  contextShortcutsReplace(ctx, pagesShortcuts, PAGES_SHORTCUTS);
  if (l->hooks.shortcut) contextSetShortcutHandler(ctx, l->hooks.shortcut, l);
}

static int main_run(void) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);  // 1
  char exeDir[1024];
  if (platformExeDir(exeDir, sizeof exeDir) <= 0) exeDir[0] = 0;  // 2
  char root[PLAT_PATH_MAX];
  platRootGet(root);
  platMakeFolders(root);
  logOpen(root, LOG_INFO);  // 3
  MAIN_LOG(LOG_INFO, "kvt-morvi %s", KVT_VERSION_TEXT);
  Launcher *l = &g_launcher;
  char logPath[1100];
  snprintf(logPath, sizeof logPath, "%s/bin/log.txt", root);
  SetUnhandledExceptionFilter(platCrashFilter);
  if (sodium_init() < 0) MAIN_LOG(LOG_ERROR, "main: the crypto library could not be started");
  endpointsLoad(nullptr);
  contextThemeApiInstall();
  contextGpuApiInstall();
  Context *ctx = contextOpenWindowScaled("KVT Morvi Beta test", 1440, 900);  // 4
  if (!ctx) return 1;
  char themePath[1100];
  snprintf(themePath, sizeof themePath, "%s/themes/velvet2/theme.toml", exeDir);
  contextThemeReload(ctx, themePath);
  static App app;
  memset(&app, 0, sizeof app);
  app.slots[0] = ctx;
  app.count = 1;
  main_start(l, &app, ctx, themePath, exeDir);
  snprintf(l->logPath, sizeof l->logPath, "%s", logPath);
  int firstFrameDone = 0;  // 18
  while (appMainAlive(&app) && launcherPass(l, ctx, &firstFrameDone)) {
  }
  launcherTeardown(l, &app);
  chatFree(&l->chat);  // the conversations, after the chat window and socket went
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--apply-update") == 0) return updateHelperRun(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    _setmode(_fileno(stdout), _O_BINARY);  // exactly "\n", no CR
    printf("KVT Morvi %s\n", KVT_VERSION_TEXT);
    fflush(stdout);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--colliders") == 0) contextShowColliders(1);
  return main_run();
}
