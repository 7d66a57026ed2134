// Launcher core: keeping the changed files of a game folder.
#include "launcher/removal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "launcher/files.h"
#include "launcher/library.h"
#include "launcher/plat.h"

// Saves what a player would lose when a game folder is deleted, by comparing a fresh listing of
// the folder with the install manifest. Files unknown to the manifest, or different in size or
// hash, are copied to a time-stamped folder under the same relative path. Manifest files that are
// gone from disk are not looked for. Any failure gives -1, which the caller must treat as a stop.
static int removal_cmp(const void *a, const void *b) {
  return strcmp(((const ManifestEntry *)a)->path, ((const ManifestEntry *)b)->path);
}

int removalKeepChanged(const char *dataDir, int32_t id, const char *gameFolder, const char *manifestPath,
                       char *kept, size_t keptSize) {
  if (!dataDir || !gameFolder || !manifestPath || !kept || keptSize == 0) return -1;
  time_t now = time(NULL);
  struct tm local;
  if (localtime_s(&local, &now) != 0) return -1;
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  int w = snprintf(kept, keptSize, "%s/saves/%d/%s", dataDir, id, stamp);
  if (w < 0 || (size_t)w >= keptSize) return -1;
  Manifest old = {};
  // Without a manifest there is nothing to compare with, so the whole folder is copied and the
  // listing only supplies the count.
  if (!libraryManifestRead(manifestPath, &old)) {
    Manifest all = {};
    int count = libraryManifestList(gameFolder, &all) ? all.count : 0;
    free(all.entries);
    platMakeFolders(kept);
    return fileCopyTree(gameFolder, kept) ? count : -1;
  }
  Manifest now_ = {};
  if (!libraryManifestList(gameFolder, &now_)) {
    free(old.entries);
    return -1;
  }
  int count = 0, ok = 1;
  for (int i = 0; i < now_.count && ok; i++) {
    const ManifestEntry *e = &now_.entries[i];
    // The binary search needs old.entries in ascending strcmp order of path.
    const ManifestEntry *m = (const ManifestEntry *)bsearch(e, old.entries, (size_t)old.count, sizeof(ManifestEntry),
                                                            removal_cmp);
    if (m && m->size == e->size && m->hash == e->hash) continue;
    char from[1700], to[1700];
    int a = snprintf(from, sizeof from, "%s/%s", gameFolder, e->path);
    int b = snprintf(to, sizeof to, "%s/%s", kept, e->path);
    if (a < 0 || (size_t)a >= sizeof from || b < 0 || (size_t)b >= sizeof to) {
      ok = 0;
      break;
    }
    // The format above puts a slash in every target, so strrchr finds one.
    char *slash = strrchr(to, '/');
    *slash = 0;
    platMakeFolders(to);
    *slash = '/';
    if (!fileCopy(from, to)) ok = 0;
    count++;
  }
  free(old.entries);
  free(now_.entries);
  return ok ? count : -1;
}
