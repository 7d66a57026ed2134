// Pages: removing an installed game.
#include "pages/remove.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "controls/checkbox.h"
#include "controls/frame.h"
#include "ui/layout.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "install/install.h"
#include "launcher/library.h"
#include "launcher/plat.h"
#include "runner/play.h"
#include "launcher/removal.h"
#include "pages/ui.h"

static const char kSrc[] = "src/ui";


static int remove_job_active(const DownloadList *list, int32_t id) {
  if (!list) return 0;
  for (int32_t i = 0; i < list->count; i++) {
    const InstallJob *job = list->jobs[i];
    if (job && job->id == id && job->state >= INSTALL_PLAN && job->state <= INSTALL_ACTIONS) return 1;
  }
  return 0;
}

// The data folder, "/games/" and a non-empty rest without "..".
static int remove_folder_valid(const char *dataDir, const char *folder) {
  size_t n = strlen(dataDir);
  if (n == 0 || strncmp(folder, dataDir, n) != 0 || strncmp(folder + n, "/games/", 7) != 0) return 0;
  const char *rest = folder + n + 7;
  return rest[0] && rest[0] != '/' && rest[0] != '\\' && !strstr(rest, "..");
}

static void remove_fail(Launcher *l, const char *title) { statusSet(l, UI_UNINSTALL_FAILED, title); }

void removeConfirm(Launcher *l) {
  if (!l) return;
  int32_t id = l->removal.gameId;
  LibraryEntry *entry = libraryFind(&l->library, id);
  char title[sizeof entry->title] = "";
  if (entry) strCopy(title, entry->title, sizeof title);
  int running = l->play && l->play->runningGameId == id && playAlive(l->play);
  if (!entry || entry->builtIn || running || remove_job_active(l->downloads, id)) {
    KVT_LOG(LOG_WARN, kSrc, "remove: game %d cannot be removed now", id);
    remove_fail(l, title);
    return;
  }
  const char *dataDir = l->library.dataDir;
  // The folder comes from the id, never from the entry's stored text.
  char folder[sizeof entry->folder], manifest[PLAT_PATH_MAX + 40];
  int a = snprintf(folder, sizeof folder, "%s/games/%d", dataDir, id);
  int b = snprintf(manifest, sizeof manifest, "%s/library/%d.manifest", dataDir, id);
  if (a < 0 || (size_t)a >= sizeof folder || b < 0 || (size_t)b >= sizeof manifest ||
      !remove_folder_valid(dataDir, folder)) {
    KVT_LOG(LOG_WARN, kSrc, "remove: %s is not a game folder", folder);
    remove_fail(l, title);
    return;
  }
  int exists = GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES;
  // A link inside that leads elsewhere, or whose target is missing, is never deleted: the game
  // stays as it is.
  char outside[PLAT_PATH_MAX + 200];
  int reason = 0;
  if (exists && !fileTreeInside(folder, outside, sizeof outside, &reason)) {
    int dangling = reason == FILE_TREE_DANGLING;
    if (dangling)
      KVT_LOG(LOG_WARN, kSrc, "remove: a link whose target is missing is at %s; nothing was deleted", outside);
    else
      KVT_LOG(LOG_WARN, kSrc, "remove: %s leads outside %s; nothing was deleted", outside, folder);
    statusSet(l, dangling ? UI_UNINSTALL_LINK_DANGLING : UI_UNINSTALL_LINK_OUT, title);
    return;
  }
  if (exists && !l->removal.removeToo) {
    Manifest m = {};
    int listed = libraryManifestRead(manifest, &m);
    free(m.entries);
    char kept[PLAT_PATH_MAX + 200] = "";
    int count = removalKeepChanged(dataDir, id, folder, manifest, kept, sizeof kept);
    if (count < 0) {
      if (listed)
        KVT_LOG(LOG_WARN, kSrc, "remove: the changed files of %s could not be copied to %s", folder, kept);
      else
        KVT_LOG(LOG_WARN, kSrc, "remove: %s could not be copied to %s", folder, kept);
      remove_fail(l, title);
      return;
    }
    KVT_LOG(LOG_INFO, kSrc, "remove: %d changed files kept for %s", count, title);
  }
  // From here the folder is no longer whole: the game stays listed as not installed until the
  // removal finishes.
  if (exists && (!libraryIncompleteMark(dataDir, id, "removal") || !fileRemoveTree(folder))) {
    KVT_LOG(LOG_WARN, kSrc, "remove: %s could not be deleted", folder);
    if (libraryIncomplete(dataDir, id)) entry->folder[0] = 0;
    remove_fail(l, title);
    return;
  }
  if (!libraryForget(&l->library, id)) {
    KVT_LOG(LOG_WARN, kSrc, "remove: the library entry for %s could not be removed", title);
    entry = libraryFind(&l->library, id);
    if (entry) entry->folder[0] = 0;
    remove_fail(l, title);
    return;
  }
  installJobsForget(l->downloads, id);
  int32_t shown = l->page.selectedGame;
  const CatalogHalf *live = &l->catalog.live;
  if (shown >= 0 && shown < live->count && live->records && live->records[shown].id == id)
    l->page.rememberedGame = shown;
  statusSet(l, UI_UNINSTALLED, title);
}

void removeOpen(Launcher *l, int32_t gameId) {
  if (!l || l->removal.ctx) return;
  const LibraryEntry *entry = libraryFind(&l->library, gameId);
  if (!entry || entry->builtIn) return;
  RemoveDialog *d = &l->removal;
  d->gameId = gameId;
  d->removeToo = 1;
  d->closeRequest = 0;
  char manifest[PLAT_PATH_MAX + 40];
  Manifest m = {};
  int n = snprintf(manifest, sizeof manifest, "%s/library/%d.manifest", l->library.dataDir, gameId);
  d->hasManifest = n > 0 && (size_t)n < sizeof manifest && libraryManifestRead(manifest, &m);
  free(m.entries);
  char title[200];
  uiFormatText(title, sizeof title, uiText(UI_UNINSTALL_TITLE), entry->title);
  float scale = l->main ? contextScale(l->main) : 1;
  if (scale < 0.01f) scale = 1;
  int w = (int)(460 * scale), h = (int)(250 * scale);
  Context *ctx = appOwnedOpen(l->app, l->main, title, w, h);
  if (!ctx) {
    KVT_LOG(LOG_WARN, kSrc, "remove: the confirmation window could not be opened");
    return;
  }
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  windowSetMinSize(contextWindow(ctx), w, h);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  d->ctx = ctx;
  contextRequestRedraw(ctx);
}

void removeWindowClose(Launcher *l) {
  if (!l) return;
  RemoveDialog *d = &l->removal;
  if (d->ctx) {
    uiFontsRemove(d->ctx);
    appWindowClose(l->app, d->ctx);
    d->ctx = NULL;
    if (l->main) {
      windowNoteChildChange(contextWindow(l->main));
      contextRequestRedraw(l->main);
    }
  }
  d->gameId = 0;
  d->removeToo = 0;
}

void removeDialogFrame(Launcher *l) {
  RemoveDialog *d = l ? &l->removal : NULL;
  Context *ctx = d ? d->ctx : NULL;
  if (!ctx) return;
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) removeWindowClose(l);
    return;
  }
  int popupClosed;
  float width = uiDialogColumnBegin(ctx, &popupClosed, nullptr);
  labelParagraph(ctx, uiText(d->hasManifest ? UI_UNINSTALL_WITH_LIST : UI_UNINSTALL_WITHOUT_LIST), width);
  const LibraryEntry *entry = libraryFind(&l->library, d->gameId);
  if (entry) labelCaption(ctx, entry->title);
  checkbox(ctx, uiText(UI_UNINSTALL_SAVES_TOO), &d->removeToo);
  containerEnd(ctx);
  const char *labels[2] = {uiText(UI_CANCEL), uiText(UI_UNINSTALL)};
  int clicked = dialogButtonRow(ctx, labels, 2);
  if (clicked == 0) d->closeRequest = 1;
  if (clicked == 1) {
    removeConfirm(l);
    d->closeRequest = 1;
  }
  if (!popupClosed && !contextPopupActive(ctx) && contextKeyPressed(ctx, KEY_ESCAPE)) d->closeRequest = 1;
  contextEnd(ctx);
  if (d->closeRequest) removeWindowClose(l);
}
