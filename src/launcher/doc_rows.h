// Document rows of the game page: the documents (file entries of kind 6) of the version shown,
// sorted by their order, with whether the installed game folder holds each, and a snapshot of
// them as built so that rows an administrator edits on the page are kept until the edit has
// been sent. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct GameFiles;
struct LibraryEntry;

struct DocumentRow {
  char name[201];
  char label[1201];
  char language[9];
  uint64_t size;
  int32_t sizeKnown, visible, required;
  int32_t order;
  int32_t present;  // the file exists in the installed game folder
};

// The rows, their snapshot and the pages' per-row state (pageStateSize bytes a row, set by the
// owner; zeroed at each rebuild), with the keys of the last build.
struct DocumentRows {
  DocumentRow *rows, *snapshot;
  unsigned char *pageState;
  int32_t pageStateSize;
  size_t pageStateBytes;  // allocated
  int32_t count, snapshotCount, capacity;
  int32_t gameId, installed, libraryCount, generation;
  char version[41];
  int32_t force;  // set by the page after sending a document edit: the next list replaces the rows
};

// Refreshes the rows for the game page; cheap when nothing changed. files is the page's list,
// version the version shown (empty: no rows), libraryCount the library's entry count.
void documentsBuild(DocumentRows *docs, const GameFiles *files, int gameId, const LibraryEntry *entry, int installed,
                    const char *version, int libraryCount);
// 1 when the rows differ from their snapshot (edited on the page).
int documentsEdited(const DocumentRows *docs);
void documentsFree(DocumentRows *docs);
