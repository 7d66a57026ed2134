// Set-up shared by the benchmarks of the launcher's pages.
#pragma once
#include <stdio.h>

#include <string>

#include "bench_ui.h"
#include "endpoints.h"
#include "launcher.h"
#include "pages.h"

// Every endpoint on a closed loopback port (a settings file in TEMP/folderName), so that the
// background step never leaves the machine, and the program folder as the working folder.
static inline void benchPagesOffline(const char *folderName) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string folder = std::string(dir) + folderName;
  CreateDirectoryA(folder.c_str(), nullptr);
  FILE *f = fopen((folder + "/endpoints.txt").c_str(), "w");
  if (f) {
    fputs("hub_site = \"http://127.0.0.1:9/\"\nhub_host = \"127.0.0.1\"\n", f);
    fclose(f);
  }
  endpointsLoad(folder.c_str());
  SetCurrentDirectoryA(KVT_ROOT_DIR "/bin");
}

// Offline endpoints, a 1440 x 900 window in the velvet2 theme and the launcher with its page
// state as that window's main window; null when the window cannot open.
static inline Context *benchPagesWindow(const char *folderName, const char *title) {
  benchPagesOffline(folderName);
  Context *ctx = benchWindowOpen(title, 1440, 900);
  if (!ctx) return nullptr;
  contextThemeReload(ctx, KVT_ROOT_DIR "/bin/themes/velvet2/theme.toml");
  launcherInit(&g_launcher);
  pagesDefaults(&g_launcher);
  g_launcher.main = ctx;
  return ctx;
}
