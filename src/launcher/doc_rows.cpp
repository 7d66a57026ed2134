// Launcher core: document rows of the game page (the documents of the version shown).
#include "launcher/doc_rows.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files_list.h"
#include "launcher/library.h"
#include "launcher/ui_texts.h"

// Keeps the game page's document rows in step with the file list without losing edits made on the
// page. documentsBuild compares the keys of the last build with the current ones, returns early
// when they match or an edit must be kept, and otherwise refills the rows in order and copies them
// to the snapshot. documentsEdited later compares the two arrays, so they must be equal right
// after a build.
#define DOC_ROWS_SRC "src/documents"

namespace {
constexpr int32_t kLastOrder = 0x40000000;
}

// Resetting the game id makes the next build for a real game miss the key comparison and fill the
// rows again.
static void doc_rows_clear(DocumentRows *d) {
  d->count = d->snapshotCount = 0;
  d->gameId = 0;
}

// Rows are compared position by position, and only in the fields visible, name and label; a change
// to another field does not count as an edit.
int documentsEdited(const DocumentRows *d) {
  if (d->count != d->snapshotCount) return 1;
  for (int i = 0; i < d->count; i++) {
    const DocumentRow *a = &d->rows[i], *b = &d->snapshot[i];
    if (a->visible != b->visible || strcmp(a->name, b->name) != 0 || strcmp(a->label, b->label) != 0) return 1;
  }
  return 0;
}

// Grows the three arrays to hold need rows: at least 8, then 1.5 times the need.
static int doc_rows_grow(DocumentRows *d, int need) {
  // Page state is sized apart from the row capacity, so it is checked even when the rows already
  // fit. A need of 10 with 16 bytes a row gives 15 * 16 = 240 bytes.
  size_t bytes = (size_t)(need > 8 ? need + need / 2 : 8) * (size_t)(d->pageStateSize > 0 ? d->pageStateSize : 0);
  if (bytes > d->pageStateBytes) {
    unsigned char *state = (unsigned char *)realloc(d->pageState, bytes);
    if (!state) return 0;
    d->pageState = state;
    d->pageStateBytes = bytes;
  }
  if (need <= d->capacity) return 1;
  int cap = d->capacity ? need + need / 2 : (need > 8 ? need : 8);
  DocumentRow *rows = (DocumentRow *)realloc(d->rows, sizeof(DocumentRow) * (size_t)cap);
  // Each moved block is stored at once because realloc has released the old one. The capacity
  // rises only when both arrays have grown, so after a half failure it still holds for both.
  if (rows) d->rows = rows;
  DocumentRow *snap = rows ? (DocumentRow *)realloc(d->snapshot, sizeof(DocumentRow) * (size_t)cap) : NULL;
  if (snap) d->snapshot = snap;
  if (!rows || !snap) return 0;
  d->capacity = cap;
  return 1;
}

static int doc_rows_is_diz(const char *name) {
  const char *base = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return _stricmp(base, "FILE_ID.DIZ") == 0;
}

static void doc_rows_keys(DocumentRows *d, int gameId, int installed, int libraryCount, int generation, const char *version) {
  d->gameId = gameId;
  d->installed = installed;
  d->libraryCount = libraryCount;
  d->generation = generation;
  strCopy(d->version, version, sizeof d->version);
}

void documentsBuild(DocumentRows *d, const GameFiles *files, int gameId, const LibraryEntry *entry, int installed,
                    const char *version, int libraryCount) {
  if (!version) version = "";
  if (!files || files->gameId != gameId || files->state != FILES_READY || !version[0]) {
    doc_rows_clear(d);
    return;
  }
  int sameGame = d->gameId == gameId && !strcmp(d->version, version);
  if (sameGame && d->generation == files->generation && d->libraryCount == libraryCount && d->installed == installed)
    return;
  int edited = d->count && documentsEdited(d);
  // Edited rows of the same game and version outlive a new installed state or library count, and
  // also a new list unless force is set. With edits on generation 3, list 4 replaces them only
  // after the page has sent them; another game or version always does.
  if (sameGame && edited && (d->generation == files->generation || !d->force)) return;

  // The count uses the same conditions as the filling loop below; they must stay alike, or the
  // inserts could run past the arrays.
  int need = 0;
  for (int i = 0; i < files->count; i++)
    if (files->entries[i].kind == FILE_KIND_DOCUMENT && files->entries[i].version && !strcmp(files->entries[i].version, version))
      need++;
  if (!doc_rows_grow(d, need)) {
    KVT_LOG(LOG_WARN, DOC_ROWS_SRC, "documents: the row list could not be allocated");
    // The keys are recorded even though the rows are empty, so the next call with the same keys
    // returns early instead of trying the allocation again.
    d->count = d->snapshotCount = 0;
    doc_rows_keys(d, gameId, installed, libraryCount, files->generation, version);
    return;
  }
  d->count = 0;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (e->kind != FILE_KIND_DOCUMENT || !e->version || strcmp(e->version, version) != 0) continue;
    DocumentRow row;
    memset(&row, 0, sizeof row);
    strCopy(row.name, e->name ? e->name : "", sizeof row.name);
    strCopy(row.label, e->label ? e->label : "", sizeof row.label);
    strCopy(row.language, e->language ? e->language : "", sizeof row.language);
    row.size = e->size;
    row.sizeKnown = e->sizeKnown;
    row.visible = e->visible;
    row.required = e->mandatory;
    row.order = e->order;
    // This file gets a fixed label and a very high order, which puts it behind documents with
    // ordinary order values.
    if (doc_rows_is_diz(row.name)) {
      strCopy(row.label, uiText(UI_ARCHIVE_DESCRIPTION), sizeof row.label);
      row.order = kLastOrder;
    }
    if (entry && installed && entry->folder[0]) {
      char path[1400];
      int n = snprintf(path, sizeof path, "%s/%s", entry->folder, row.name);
      // A path that was cut off counts as not present, so a shortened name is never looked up.
      row.present = n > 0 && (size_t)n < sizeof path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    }
    // Sorted by order; equal orders keep list order.
    int at = d->count;
    while (at > 0 && d->rows[at - 1].order > row.order) at--;
    // Opens a gap for the row: with orders 1, 5, 5 and a new 3, the insert position is 1 and two
    // rows move up.
    memmove(&d->rows[at + 1], &d->rows[at], sizeof(DocumentRow) * (size_t)(d->count - at));
    d->rows[at] = row;
    d->count++;
  }
  memcpy(d->snapshot, d->rows, sizeof(DocumentRow) * (size_t)d->count);
  d->snapshotCount = d->count;
  if (d->pageStateSize > 0 && d->pageState) memset(d->pageState, 0, (size_t)d->count * (size_t)d->pageStateSize);
  doc_rows_keys(d, gameId, installed, libraryCount, files->generation, version);
  // The request is used up only by a completed rebuild; the early returns above leave it set.
  d->force = 0;
}

void documentsFree(DocumentRows *d) {
  free(d->rows);
  free(d->snapshot);
  free(d->pageState);
  // The owner sets the size per row, so it survives the reset and the record can be built again.
  int size = d->pageStateSize;
  memset(d, 0, sizeof *d);
  d->pageStateSize = size;
}
