// Pages: game card install texts and progress.
#include "cards.h"

#include <stdio.h>
#include <string.h>

#include "core/string_util.h"
#include "launcher.h"

#include "ui_texts.h"

namespace {

// Turns the state of an install job into a progress fraction and a status text, and builds the
// title order of the library. installProgressFraction and installStateText switch over the same
// job state and only read the job and the optional runtime, so they can be called at any time for
// display. libraryTitleOrder instead changes the page: it appends catalogue indexes to titleOrder.
float clampUnit(double v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : (float)v; }

// The cast cuts instead of rounding, so 0.999 shows as 99 and 100 appears only at the full amount.
int percent(double fraction) {
  double p = fraction * 100.0;
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  return (int)p;
}

}  // namespace

float installProgressFraction(const InstallJob *job, const CardRuntime *runtime) {
  switch (job->state) {
    case INSTALL_LIST:
      return 0.02f;
    case INSTALL_DOWNLOAD:
      // The total is not known yet; the fixed value avoids a division by zero.
      if (job->bytesTotal == 0) return 0.05f;
      return clampUnit((double)job->bytesDone / (double)job->bytesTotal);
    case INSTALL_UNPACK:
      return 1.0f;
    case INSTALL_WINDOWS:
      if (job->wineStep == 0 && runtime) return clampUnit(runtime->fraction);
      // Step 2 gives 3 / 6 = 0.5. Step 0 without a runtime also comes here and gives 1 / 6.
      return clampUnit((job->wineStep + 1) / 6.0);
    case INSTALL_ACTIONS:
      // The cursor counts from 0, so the first of four actions already shows 0.25.
      if (job->actionCount > 0) return clampUnit((double)(job->actionCursor + 1) / job->actionCount);
      return 1.0f;
    default:
      return 0.0f;
  }
}

// The result is either a fixed interface text or buffer itself, so the buffer must live as long as
// the result is used. A tab separates the label from the figure.
const char *installStateText(const InstallJob *job, const CardRuntime *runtime, char buffer[96]) {
  switch (job->state) {
    case INSTALL_PLAN:
      return uiText(148);
    case INSTALL_LIST:
      return uiText(149);
    case INSTALL_DOWNLOAD:
      if (job->bytesTotal == 0)
        snprintf(buffer, 96, "%s\t%.1f MB", uiText(150), (double)job->bytesDone / 1048576.0);
      else
        snprintf(buffer, 96, "%s\t%d %%", uiText(150), percent((double)job->bytesDone / (double)job->bytesTotal));
      return buffer;
    case INSTALL_UNPACK:
      return uiText(151);
    case INSTALL_WINDOWS:
      if (job->wineStep == 2) {
        if (job->actionRunning && job->actionLabel[0]) {
          snprintf(buffer, 96, "%s\t%d/%d", job->actionLabel, job->actionCursor + 1, job->actionCount);
          return buffer;
        }
        return uiText(154);
      }
      if (job->wineStep == 0) {
        // The percentage appears only while the runtime state is 1; otherwise the label stands
        // alone.
        if (runtime && runtime->state == 1) {
          snprintf(buffer, 96, "%s\t%d %%", uiText(152), percent(runtime->fraction));
          return buffer;
        }
        return uiText(152);
      }
      return uiText(154);
    case INSTALL_ACTIONS:
      if (job->actionLabel[0]) {
        snprintf(buffer, 96, "%s\t%d/%d", job->actionLabel, job->actionCursor + 1, job->actionCount);
        return buffer;
      }
      return uiText(151);
    case INSTALL_DONE:
      return uiText(162);
    default:
      return uiText(163);
  }
}

void libraryTitleOrder(Launcher *l, int installed) {
  LauncherPageFields *p = &l->page;
  const CatalogHalf *half = &l->catalog.live;
  // Sorting starts at the current count, so earlier entries stay put. Calling once for each value
  // of installed gives two separately sorted blocks; the count must be reset before a rebuild.
  int32_t first = p->titleOrderCount;
  char keys[2][CATALOG_TITLE_MAX];
  for (int32_t i = 0; i < half->count && p->titleOrderCount < p->titleOrderCapacity; i++) {
    const LibraryEntry *entry = libraryFind(&l->library, half->records[i].id);
    // Both sides are reduced to true or false, so any non-zero installed selects the entries with
    // a folder.
    if (!entry || (entry->folder[0] != 0) != (installed != 0)) continue;
    utf8Upper(half->records[i].title ? half->records[i].title : "", keys[0], CATALOG_TITLE_MAX);
    int32_t at = p->titleOrderCount;
    while (at > first) {
      const GameRecord *g = &half->records[p->titleOrder[at - 1]];
      utf8Upper(g->title ? g->title : "", keys[1], CATALOG_TITLE_MAX);
      // Stopping on equality keeps games with the same title in catalogue order.
      if (strcmp(keys[1], keys[0]) <= 0) break;
      at--;
    }
    // Moves the entries from at onward up by one: with 5 entries and at = 3, two move. The loop's
    // capacity test guarantees the extra slot.
    memmove(&p->titleOrder[at + 1], &p->titleOrder[at], sizeof(int32_t) * (size_t)(p->titleOrderCount - at));
    // This is an index into the live catalogue half, so the order must be rebuilt after a
    // catalogSwap.
    p->titleOrder[at] = i;
    p->titleOrderCount++;
  }
}
