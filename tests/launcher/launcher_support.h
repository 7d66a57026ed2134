// Shared helpers of the launcher tests: a zeroed launcher with its sync view, JSON parsing.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/arena.h"
#include "launcher/json.h"
#include "launcher/launcher.h"
#include "testkit.h"

// A launcher record on the heap (it is large), zeroed with the start defaults, a cache folder
// of its own and a loaded (empty) catalogue.
struct TestLauncher {
  Launcher *l;
  SyncContext sc;
  Arena *arena;
  TestLauncher() {
    l = (Launcher *)malloc(sizeof(Launcher));
    launcherInit(l);
    std::string cache = testMakeDir("cache");
    snprintf(l->catalog.cacheFolder, sizeof l->catalog.cacheFolder, "%s", cache.c_str());
    snprintf(l->sync.cacheFolder, sizeof l->sync.cacheFolder, "%s", cache.c_str());
    snprintf(l->ownProfile.cacheFolder, sizeof l->ownProfile.cacheFolder, "%s", cache.c_str());
    l->catalog.loadState = CATALOG_LOADED;
    arena = arenaCreate(1 << 20);
    view(1000000000ull);
  }
  ~TestLauncher() {
    syncFree(&l->sync, &l->account);
    profileRelease(&l->ownProfile);
    forumRelease(&l->forum);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    catalogFree(&l->catalog);
    free(l->page.titleOrder);
    free(l);
    arenaFree(arena);
  }
  SyncContext *view(uint64_t now) {
    launcherSyncContext(l, nullptr, &sc);
    sc.nowNs = now;
    return &sc;
  }
  void signIn(int id, const char *name = "Demo") {
    l->account.signedIn = 1;
    l->account.userId = id;
    snprintf(l->account.token, sizeof l->account.token, "token-%d", id);
    snprintf(l->account.displayName, sizeof l->account.displayName, "%s", name);
  }
  const JsonValue *parse(const std::string &text) {
    char err[JSON_ERROR_MAX];
    return jsonParse(arena, text.data(), text.size(), err);
  }
  std::string cache() const { return l->sync.cacheFolder; }
};
