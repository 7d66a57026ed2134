// Pages: game card install texts and progress, the card's button and the install click.
#include "pages/cards.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/string_util.h"
#include "launcher/files_list.h"
#include "runner/game_start.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "pages/ui.h"
#include "pages/play_ask.h"
#include "launcher/ui_texts.h"
#include "install/wine.h"

namespace {

// Keeps a bar's fraction within 0 to 1, so a count that runs past its expected total still gives a
// full bar.
float clampUnit(double v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : (float)v; }

// The cast drops decimals: 0.999 gives 99, so 100 appears only when the fraction has really
// reached 1.
int percent(double fraction) {
  double p = fraction * 100.0;
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  return (int)p;
}

// The first archive entry with an address decides whether the list offers files at all.
int cardHasArchive(const GameFiles *files) {
  for (int32_t i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (e->type == 0 && e->kind == FILE_KIND_ARCHIVE && e->url && e->url[0]) return 1;
  }
  return 0;
}

}  // namespace

const CardRuntime *cardRuntimeOf(const InstallJob *job, CardRuntime *out) {
  if (!job || !job->runtime) return nullptr;
  // The values are copied as they are now, and the returned pointer is the caller's own record, so
  // it lasts only as long as that record.
  out->state = job->runtime->state;
  out->fraction = wineProgressFraction(job->runtime);
  return out;
}

float installProgressFraction(const InstallJob *job, const CardRuntime *runtime) {
  switch (job->state) {
    case INSTALL_LIST:
      return 0.02f;
    case INSTALL_DOWNLOAD:
      // An unknown total is 0 and must not reach the division below.
      if (job->bytesTotal == 0) return 0.05f;
      return clampUnit((double)job->bytesDone / (double)job->bytesTotal);
    case INSTALL_UNPACK:
      return 1.0f;
    case INSTALL_WINDOWS:
      // While step 0 has a pack record the bar follows that pack. Without one it shows 1/6, and
      // step 2, for example, shows 3/6.
      if (job->wineStep == 0 && runtime) return clampUnit(runtime->fraction);
      return clampUnit((job->wineStep + 1) / 6.0);
    case INSTALL_ACTIONS:
      // The cursor counts from 0, so the second of four actions (cursor 1) gives 0.5.
      if (job->actionCount > 0) return clampUnit((double)(job->actionCursor + 1) / job->actionCount);
      return 1.0f;
    default:
      return 0.0f;
  }
}

const char *installStateText(const InstallJob *job, const CardRuntime *runtime, char buffer[96]) {
  switch (job->state) {
    case INSTALL_PLAN:
      return uiText(UI_QUEUED);
    case INSTALL_LIST:
      return uiText(UI_FETCHING_FILE);
    case INSTALL_DOWNLOAD:
      // Without a total there is no percentage to give, so the amount received is shown: 1572864
      // bytes read as 1.5 MB.
      if (job->bytesTotal == 0)
        snprintf(buffer, 96, "%s\t%.1f MB", uiText(UI_DOWNLOADING), (double)job->bytesDone / 1048576.0);
      else
        snprintf(buffer, 96, "%s\t%d %%", uiText(UI_DOWNLOADING),
                 percent((double)job->bytesDone / (double)job->bytesTotal));
      return buffer;
    case INSTALL_UNPACK:
      return uiText(UI_INSTALLING);
    case INSTALL_WINDOWS:
      // Actions can run inside this step too; while one does, its label and number are shown as in
      // INSTALL_ACTIONS.
      if (job->wineStep == 2) {
        if (job->actionRunning && job->actionLabel[0]) {
          strFormatCut(buffer, 96, "%s\t%d/%d", job->actionLabel, job->actionCursor + 1, job->actionCount);
          return buffer;
        }
        return uiText(UI_PREPARING_GAME);
      }
      if (job->wineStep == 0) {
        if (runtime && runtime->state == 1) {
          snprintf(buffer, 96, "%s\t%d %%", uiText(UI_WINDOWS_SUPPORT), percent(runtime->fraction));
          return buffer;
        }
        return uiText(UI_WINDOWS_SUPPORT);
      }
      return uiText(UI_PREPARING_GAME);
    case INSTALL_ACTIONS:
      if (job->actionLabel[0]) {
        strFormatCut(buffer, 96, "%s\t%d/%d", job->actionLabel, job->actionCursor + 1, job->actionCount);
        return buffer;
      }
      return uiText(UI_INSTALLING);
    case INSTALL_DONE:
      return uiText(UI_INSTALLED);
    default:
      return uiText(UI_FAILED);
  }
}

namespace {

int compareIds(const void *a, const void *b) {
  // Compared instead of subtracted, because the difference of two distant ids can overflow.
  int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Stable merge sort of positions by their keys (bytewise), through a scratch array of n.
void titleSort(int32_t *items, int32_t *scratch, int32_t n, const char *keys) {
  // Runs of 1, 2, 4 and so on are merged pairwise. The limits are cut to n, so with 3 items the
  // last one waits alone in the first pass and joins in the second.
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      int32_t mid = lo + width < n ? lo + width : n, hi = lo + 2 * width < n ? lo + 2 * width : n;
      int32_t a = lo, b = mid, out = lo;
      // The right run's item goes first only when its key is strictly smaller, which is what keeps
      // equal titles in their earlier order.
      while (a < mid && b < hi)
        scratch[out++] = strcmp(keys + (size_t)items[b] * CATALOG_TITLE_MAX, keys + (size_t)items[a] * CATALOG_TITLE_MAX) < 0
                             ? items[b++]
                             : items[a++];
      while (a < mid) scratch[out++] = items[a++];
      while (b < hi) scratch[out++] = items[b++];
    }
    // Copied back after each pass, so the result ends up in items whatever the number of passes.
    memcpy(items, scratch, sizeof(int32_t) * (size_t)n);
  }
}

}  // namespace

void libraryTitleOrder(Launcher *l, int installed) {
  LauncherPageFields *p = &l->page;
  const CatalogHalf *half = &l->catalog.live;
  const Library *lib = &l->library;
  // This call's group starts here; what earlier calls appended before it is not sorted again.
  int32_t first = p->titleOrderCount;
  int32_t *ids = lib->count > 0 ? (int32_t *)malloc(sizeof(int32_t) * (size_t)lib->count) : nullptr;
  if (!ids) return;
  int32_t idCount = 0;
  // Keeps the entries whose having a folder matches the wanted group.
  for (int32_t i = 0; i < lib->count; i++)
    if ((lib->entries[i].folder[0] != 0) == (installed != 0)) ids[idCount++] = lib->entries[i].id;
  // The binary search below needs the ids in ascending order.
  qsort(ids, (size_t)idCount, sizeof *ids, compareIds);
  // Walking the catalogue puts the group in catalogue order first, drops library games the
  // catalogue lacks and stops at the array's capacity.
  for (int32_t i = 0; i < half->count && p->titleOrderCount < p->titleOrderCapacity; i++)
    if (bsearch(&half->records[i].id, ids, (size_t)idCount, sizeof *ids, compareIds))
      p->titleOrder[p->titleOrderCount++] = i;
  free(ids);
  int32_t n = p->titleOrderCount - first;
  if (n < 2) return;
  // Keys by position in the group; positions sorted, then mapped back to catalogue indexes.
  char *keys = (char *)malloc((size_t)n * CATALOG_TITLE_MAX);
  // The first half holds positions; the second is the sort's scratch and then takes the mapped
  // result.
  int32_t *items = (int32_t *)malloc(sizeof(int32_t) * 2 * (size_t)n);
  if (keys && items) {
    int32_t *group = p->titleOrder + first;
    for (int32_t i = 0; i < n; i++) {
      const char *title = half->records[group[i]].title;
      utf8Upper(title ? title : "", keys + (size_t)i * CATALOG_TITLE_MAX, CATALOG_TITLE_MAX);
      items[i] = i;
    }
    titleSort(items, items + n, n, keys);
    // The new order is built beside the group, which is still being read: group {4, 7, 9} with
    // positions {2, 0, 1} becomes {9, 4, 7}.
    for (int32_t i = 0; i < n; i++) items[n + i] = group[items[i]];
    memcpy(group, items + n, sizeof(int32_t) * (size_t)n);
  }
  free(keys);
  free(items);
}

InstallJob *downloadsQueueGame(Launcher *l, const GameRecord *game, int withSize) {
  if (!l || !l->downloads || !game) return NULL;
  DownloadList *list = l->downloads;
  const char *version = gameVersionName(l, game, libraryFind(&l->library, game->id));
  // A size query made for another game is not passed on, since its answer would not fit this one.
  InstallSizeQuery *size = withSize && list->sizeQuery.gameId == game->id ? &list->sizeQuery : NULL;
  return installQueueGame(list, game, version, size);
}

int gameCardButton(Context *ctx, Launcher *l, int32_t position, const Rect *rect) {
  if (position < 0 || position >= l->catalog.live.count) return 0;
  const GameRecord *game = &l->catalog.live.records[position];
  const UiColors *c = uiColors();
  LibraryEntry *entry = libraryFind(&l->library, game->id);
  const InstallJob *job = installJobLast(l->downloads, game->id);
  const GameFiles *files = &l->pageFiles;
  int clicked = 0;
  // The id comes from the game and not its position, so cards with the same button stay apart and
  // a card keeps its id when the list is reordered.
  contextPushId(ctx, 0x51ED27u ^ (uint32_t)game->id * 2654435761u);
  // The order of the cases matters: an installed game can be played whatever its job says, and a
  // running job is shown before the file list is considered.
  if (libraryInstalled(entry)) {
    clicked = uiSkinButton(ctx, "vq_play", uiText(UI_PLAY), rect, &c->surface, 1, 1);
    if (clicked) playAskStart(l, position, 0, nullptr, 1);
  } else if (job && job->state <= INSTALL_ACTIONS) {
    char text[96];
    CardRuntime rt;
    const CardRuntime *runtime = cardRuntimeOf(job, &rt);
    uiProgressButton(ctx, rect, installProgressFraction(job, runtime), installStateText(job, runtime, text));
  } else if (filesReadyFor(files, game->id) && files->versionCount == 0 && cardHasArchive(files)) {
    // The result is not taken, so this disabled button never reports a click.
    uiSkinButton(ctx, "vq_button", uiText(UI_UNAVAILABLE), rect, &c->text, 0, 0);
  } else if (files->gameId == game->id &&
             (files->state == FILES_LOADING || (files->state != FILES_READY && files->request))) {
    uiProgressButton(ctx, rect, 0.0f, uiText(UI_CARD_LOADING));
  } else {
    // Retrying queues the game the same way as a first download; only the label differs.
    const char *label = job && job->state == INSTALL_FAILED ? uiText(UI_RETRY) : uiText(UI_DOWNLOAD);
    clicked = uiSkinButton(ctx, "vq_button", label, rect, &c->text, 1, 1);
    if (clicked) downloadsQueueGame(l, game, 1);
  }
  contextPopId(ctx);
  return clicked;
}
