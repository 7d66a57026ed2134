// kvt-morvi: entry point. Picks the mode from the first argument, brings the launcher up in its
// fixed order (steps 1 to 4 here, 5 to 17 in programStart), runs the main loop and tears everything
// down in its fixed order (programTeardown).
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "launcher/endpoints.h"
#include "launcher/instance.h"
#include "launcher/launcher.h"
#include "launcher/plat.h"
#include "launcher/update_helper.h"
#include "nelvo.h"
#include "net/chat.h"
#include "wiring.h"
#include "ui/context_gpu.h"

#ifndef KVT_VERSION_TEXT
#define KVT_VERSION_TEXT "dev"
#endif

static const char *const kSrc = "src/main";
#define MAIN_LOG(level, ...) logWrite((level), kSrc, __LINE__, "main", __VA_ARGS__)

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
  programStart(l, &app, ctx, themePath, exeDir);  // 5 to 17
  snprintf(l->logPath, sizeof l->logPath, "%s", logPath);
  int firstFrameDone = 0;  // 18
  while (appMainAlive(&app) && programPass(l, ctx, &firstFrameDone)) {
  }
  programTeardown(l, &app);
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
  contextLabelListOpen(getenv("KVT_TEST_LABELS"));  // the program tests read what each window shows
  return main_run();
}
