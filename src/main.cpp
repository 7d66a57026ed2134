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
#include "pages/downloads.h"
#include "launcher/drafts.h"
#include "launcher/endpoints.h"
#include "launcher/instance.h"
#include "gpu/gpu_backend.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "launcher/launcher.h"
#include "nelvo.h"
#include "pages/pages.h"
#include "launcher/plat.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "launcher/update_helper.h"
#include "net/chat.h"
#include "net/stun.h"
#include "ui/context_gpu.h"
#include "ui/font.h"
#include "wiring.h"

#ifndef KVT_VERSION_TEXT
#define KVT_VERSION_TEXT "dev"
#endif

static const char *const kSrc = "src/main";
#define MAIN_LOG(level, ...) logWrite((level), kSrc, __LINE__, "main", __VA_ARGS__)

#define HOOK(name) \
  if (l->hooks.name) l->hooks.name(l)

// Start-up steps 5 to 17 (the window is open).
static void main_start(Launcher *l, App *app, Context *ctx, const char *themePath, const char *exeDir) {
  launcherInit(l);  // 5
  wiringFill(l);
  if (platformAppDataDir(l->configFolder, (int)sizeof l->configFolder) >= (int)sizeof l->configFolder)
    l->configFolder[0] = 0;
  libraryOpen(&l->library);  // 6
  HOOK(pagesDefaults);       // 7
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
  wiringChatEngine(l);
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
  contextSetCloseIntercept(ctx, 1);  // the close step asks first while something runs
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
  if (!instanceStart("KVT Morvi Beta test")) return 0;  // another launcher runs on this data folder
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
