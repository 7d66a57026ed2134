// Set-up shared by the benchmarks of the launcher's pages.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_ui.h"
#include "launcher/endpoints.h"
#include "launcher/launcher.h"
#include "pages/cards.h"
#include "pages/pages.h"
#include "wiring.h"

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

// n games "Peli 1" .. "Peli n" (ids from 1, years 1985 to 2004) as the launcher's live catalogue,
// loaded; the records, their titles stored after them, for the caller to free (null when out of memory).
static inline GameRecord *benchPagesCatalog(Launcher *l, int n) {
  const size_t titleSize = 24;
  GameRecord *records = (GameRecord *)calloc(n, sizeof(GameRecord) + titleSize);
  if (!records) return nullptr;
  char *titles = (char *)(records + n);
  for (int i = 0; i < n; i++) {
    records[i].id = i + 1;
    records[i].year = 1985 + i % 20;
    snprintf(titles + i * titleSize, titleSize, "Peli %d", i + 1);
    records[i].title = titles + i * titleSize;
  }
  l->catalog.live.records = records;
  l->catalog.live.count = n;
  l->catalog.loadState = CATALOG_LOADED;
  return records;
}

// The demo user signed in, the pointer resting at (700, 400) until contextPointerOverrideEnd.
static inline void benchPagesSignedIn(Launcher *l) {
  l->account.signedIn = 1;
  l->account.userId = 42;
  snprintf(l->account.displayName, sizeof l->account.displayName, "Demo Pelaaja");
  static PointerOverride p = {700, 400, 0, 0, 0, 0, 0};
  contextPointerOverride(&p);
}

// Offline endpoints, a 1440 x 900 window in the velvet2 theme and the launcher with its page
// state as that window's main window, its program folder the output tree's bin (the res folder
// beside it has the icons and the vector mark); null when the window cannot open.
static inline Context *benchPagesWindow(const char *folderName, const char *title) {
  benchPagesOffline(folderName);
  Context *ctx = benchWindowOpen(title, 1440, 900);
  if (!ctx) return nullptr;
  contextThemeReload(ctx, KVT_ROOT_DIR "/bin/themes/velvet2/theme.toml");
  launcherInit(&g_launcher);
  pagesDefaults(&g_launcher);
  wiringPages(&g_launcher);
  g_launcher.hooks.titleOrder = libraryTitleOrder;
  snprintf(pagesOf(&g_launcher)->programFolder, sizeof pagesOf(&g_launcher)->programFolder, "%s", KVT_ROOT_DIR "/bin");
  g_launcher.main = ctx;
  return ctx;
}
