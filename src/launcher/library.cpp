// Launcher core: library entries and install manifests.
#include "launcher/library.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asset/toml.h"
#include "core/grow.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/plat.h"

// Keeps the list of games in memory and in step with the data folder, where each game has
// library/<id>.toml, an optional manifest and an optional incomplete mark, with its files under
// games/<id>. libraryOpen rebuilds the list from those files, and the add, write and forget
// functions change the disk before the array. The second half lists a game folder as paths, sizes
// and hashes: a recursive walk fills a Manifest, which is sorted and written through a temporary
// file, and the reader checks each line before accepting it. A manifest that fails part way is
// freed and returned empty, so callers don't see half a list.
#define LIBRARY_LOG_SOURCE "src/library"

enum { LIBRARY_HASH_BLOCK = 65536, MANIFEST_LINE_MAX = 575 };

static const char MANIFEST_HEADER[] = "kvt-morvi manifest 1";

// True for files and folders alike; a failed query of whatever cause counts as absent.
static int library_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// The result points into the entries array. Storing a new entry can move that array and
// libraryForget shifts it, so don't keep the pointer across either call.
LibraryEntry *libraryFind(Library *lib, int id) {
  if (!lib) return NULL;
  for (int i = 0; i < lib->count; i++)
    if (lib->entries[i].id == id) return &lib->entries[i];
  return NULL;
}

// The folder path doubles as the installed flag: it stays empty until the files are found on disk.
int libraryInstalled(const LibraryEntry *entry) { return entry && entry->folder[0]; }

// An entry with a known id is replaced whole, not merged, so fields left empty in the new one
// erase the old values.
int libraryStoreEntry(Library *lib, const LibraryEntry *entry) {
  if (!lib || !entry) return 0;
  LibraryEntry *same = libraryFind(lib, entry->id);
  if (same) {
    // A caller may edit the entry it got from libraryFind and pass it back; there is nothing to
    // copy then.
    if (same != entry) *same = *entry;
    return 1;
  }
  if (lib->count >= 4096) return 0;  // the catalogue's cap of games
  if (!growArray(&lib->entries, &lib->capacity, (size_t)lib->count + 1, 1)) return 0;
  lib->entries[lib->count++] = *entry;
  return 1;
}

// Called for each item of the library folder. A file that can't be read is logged and skipped, so
// one bad entry doesn't stop the rest from loading.
void libraryScanVisit(const char *name, int isFolder, void *user) {
  Library *lib = (Library *)user;
  size_t len = strlen(name);
  // Six characters is the shortest usable name: one character plus ".toml". The check also keeps
  // name + len - 5 inside the string.
  if (isFolder || len < 6 || strcmp(name + len - 5, ".toml") != 0) return;
  char path[1400];
  int n = snprintf(path, sizeof path, "%s/library/%s", lib->dataDir, name);
  if (n < 0 || (size_t)n >= sizeof path) return;
  TomlDoc doc = {};
  int32_t id = 0;
  if (tomlLoadFile(&doc, path) != 0 || tomlGetInt(&doc, "", -1, "id", &id) != 0 || id < 1) {
    KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s could not be read", path);
    tomlFree(&doc);
    return;
  }
  // Zeroed memory matters here: the windows flag, the first-run list and the folder are set only
  // when their conditions hold, and otherwise must read as empty.
  LibraryEntry *e = (LibraryEntry *)calloc(1, sizeof(LibraryEntry));
  if (!e) {
    KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s could not be read", path);
    tomlFree(&doc);
    return;
  }
  e->id = id;
  tomlGetString(&doc, "", -1, "title", e->title, sizeof e->title);
  tomlGetString(&doc, "", -1, "source", e->source, sizeof e->source);
  tomlGetString(&doc, "", -1, "archive", e->archive, sizeof e->archive);
  tomlGetString(&doc, "", -1, "sha256", e->sha256, sizeof e->sha256);
  tomlGetString(&doc, "", -1, "version", e->version, sizeof e->version);
  char platform[16] = "";
  if (tomlGetString(&doc, "", -1, "platform", platform, sizeof platform) == 0 && !strcmp(platform, "windows"))
    e->windows = 1;
  const TomlEntry *fr = tomlFind(&doc, "", -1, "first_run");
  if (fr && fr->type == TOML_ARRAY) {
    size_t used = 0;
    for (int i = 0; i < fr->itemCount && i < LIBRARY_FIRST_RUN_ITEMS; i++) {
      // Items are joined by line feeds, which count towards the limit. For "a.exe" and "b.exe" the
      // first adds 5 and the second 6, giving 11 bytes. The first item that doesn't fit ends the
      // list, so no name is cut in half.
      size_t add = strlen(fr->items[i]) + (used ? 1 : 0);
      if (used + add > LIBRARY_FIRST_RUN_MAX) break;
      if (used) e->firstRun[used++] = '\n';
      memcpy(e->firstRun + used, fr->items[i], strlen(fr->items[i]));
      used += strlen(fr->items[i]);
      e->firstRun[used] = 0;
    }
  }
  char folder[1400];
  n = snprintf(folder, sizeof folder, "%s/games/%d", lib->dataDir, id);
  // Installed is worked out from the disk at each start, not read from the TOML file. The folder
  // must exist and carry no incomplete mark; a half-finished install therefore stays in the list
  // but counts as not installed.
  if (n > 0 && (size_t)n < sizeof e->folder && library_exists(folder)) {
    if (libraryIncomplete(lib->dataDir, id))
      KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s was left incomplete and is not installed", folder);
    else
      strCopy(e->folder, folder, sizeof e->folder);
  }
  if (!libraryStoreEntry(lib, e)) KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s could not be read", path);
  free(e);
  tomlFree(&doc);
}

void libraryOpen(Library *lib) {
  if (!lib) return;
  // The old entries pointer is overwritten without being freed, so call libraryFree before opening
  // the same library again.
  memset(lib, 0, sizeof *lib);
  platDataDir(lib->dataDir, sizeof lib->dataDir);
  char path[1400];
  snprintf(path, sizeof path, "%s/library", lib->dataDir);
  platMakeFolders(path);
  // The scan comes before the built-in game is added, because the title lookup below needs the
  // entry it may have loaded.
  fileWalk(path, libraryScanVisit, lib);
  snprintf(path, sizeof path, "%s/games", lib->dataDir);
  platMakeFolders(path);

  char exe[1024];
  int n = platformExeDir(exe, sizeof exe);
  LibraryEntry *b = (LibraryEntry *)calloc(1, sizeof(LibraryEntry));
  if (b && n > 0 && n < (int)sizeof exe) {
    char folder[1400];
    int m = snprintf(folder, sizeof folder, "%s/../res/%s", exe, "ZQ321");
    for (char *p = folder; *p; p++)
      if (*p == '\\') *p = '/';
    if (m > 0 && (size_t)m < sizeof b->folder && library_exists(folder)) {
      b->id = LIBRARY_BUILTIN_ID;
      b->builtIn = 1;
      strCopy(b->version, "3.21", sizeof b->version);
      strCopy(b->folder, folder, sizeof b->folder);
      // Storing replaces the scanned entry completely, so its title is carried over first. The
      // other scanned fields give way to the built-in ones.
      LibraryEntry *old = libraryFind(lib, LIBRARY_BUILTIN_ID);
      if (old) strCopy(b->title, old->title, sizeof b->title);
      libraryStoreEntry(lib, b);
    }
  }
  free(b);
  int downloaded = 0;
  for (int i = 0; i < lib->count; i++) downloaded += lib->entries[i].folder[0] != 0;
  KVT_LOG(LOG_INFO, LIBRARY_LOG_SOURCE, "library: %d games, %d downloaded", lib->count, downloaded);
}

void libraryFree(Library *lib) {
  if (!lib) return;
  free(lib->entries);
  lib->entries = NULL;
  lib->count = lib->capacity = 0;
}

// The folder and the built-in flag are not written, as libraryOpen derives both again.
int libraryEntryWrite(const Library *lib, const LibraryEntry *e) {
  if (!lib || !e) return 0;
  char path[1400], tmp[1500];
  int n = snprintf(path, sizeof path, "%s/library/%d.toml", lib->dataDir, e->id);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  FILE *f = tomlFileBegin(path, tmp, sizeof tmp);
  if (!f) return 0;
  tomlWriteInt(f, "id", e->id);
  tomlWriteString(f, "title", e->title);
  tomlWriteString(f, "source", e->source);
  tomlWriteString(f, "archive", e->archive);
  tomlWriteString(f, "sha256", e->sha256);
  tomlWriteString(f, "version", e->version);
  if (e->windows) tomlWriteString(f, "platform", "windows");
  if (e->firstRun[0]) {
    char lines[sizeof e->firstRun];
    // The split below puts terminators into the text, so it works on a copy and leaves the entry
    // intact. "a\nb" gives two items, and "a\n" gives one.
    strCopy(lines, e->firstRun, sizeof lines);
    const char *items[LIBRARY_FIRST_RUN_ITEMS];
    int count = 0;
    char *s = lines;
    while (count < LIBRARY_FIRST_RUN_ITEMS) {
      char *nl = strchr(s, '\n');
      if (!nl) {
        if (*s) items[count++] = s;  // the text after a final line feed adds no item
        break;
      }
      *nl = 0;
      items[count++] = s;
      s = nl + 1;
    }
    tomlWriteStringArray(f, "first_run", items, count);
  }
  return tomlFileEnd(f, tmp, path) == 0;
}

int libraryAddEntry(Library *lib, int id, const char *title) {
  if (!lib || id < 1) return 0;
  LibraryEntry *e = (LibraryEntry *)calloc(1, sizeof(LibraryEntry));
  if (!e) return 0;
  e->id = id;
  strCopy(e->title, title ? title : "", sizeof e->title);
  // Disk first: if the write fails, the list in memory stays as it was.
  int ok = libraryEntryWrite(lib, e);
  if (ok) {
    ok = libraryStoreEntry(lib, e);
    if (ok) KVT_LOG(LOG_INFO, LIBRARY_LOG_SOURCE, "library: added game %d (%s)", id, e->title);
    else KVT_LOG(LOG_ERROR, LIBRARY_LOG_SOURCE, "library: the entry for game %d could not be kept", id);
  }
  free(e);
  return ok;
}

// Returns 1 when the name is in the list afterwards, whether added now or found already. Names are
// compared without regard to case and only at equal length, so "setup" does not match "setup.exe".
int libraryFirstRunAdd(LibraryEntry *e, const char *name) {
  if (!e || !name || !name[0]) return 0;
  size_t nameLen = strlen(name);
  const char *s = e->firstRun;
  while (*s) {
    const char *nl = strchr(s, '\n');
    size_t len = nl ? (size_t)(nl - s) : strlen(s);
    if (len == nameLen && !_strnicmp(s, name, len)) return 1;  // already there
    if (!nl) break;
    s = nl + 1;
  }
  size_t used = strlen(e->firstRun);
  size_t total = used + (used ? 1 : 0) + nameLen;
  // Checked before anything is changed, so a full list keeps its old contents. With 11 bytes used,
  // a 5-byte name needs 17, the separator included.
  if (total > LIBRARY_FIRST_RUN_MAX) {
    KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: the first-run list of %s is full", e->title);
    return 0;
  }
  if (used) e->firstRun[used++] = '\n';
  // The extra byte copies the name's terminator.
  memcpy(e->firstRun + used, name, nameLen + 1);
  return 1;
}

int libraryForget(Library *lib, int id) {
  if (!lib) return 0;
  char path[1400];
  snprintf(path, sizeof path, "%s/library/%d.toml", lib->dataDir, id);
  // The entry file goes first, and failing here stops with the manifest, the mark and the array
  // untouched. Problems with the later files are only logged, and a manifest that never existed is
  // not a problem.
  if (!DeleteFileA(path)) {
    KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s could not be removed", path);
    return 0;
  }
  snprintf(path, sizeof path, "%s/library/%d.manifest", lib->dataDir, id);
  if (!DeleteFileA(path)) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
      KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: %s could not be removed", path);
  }
  if (!libraryIncompleteClear(lib->dataDir, id))
    KVT_LOG(LOG_WARN, LIBRARY_LOG_SOURCE, "library: the incomplete mark of game %d could not be removed", id);
  LibraryEntry *e = libraryFind(lib, id);
  if (!e) return 0;
  int i = (int)(e - lib->entries);
  // Closes the gap and keeps the order: removing index 1 of 5 moves 3 entries down.
  memmove(e, e + 1, sizeof(LibraryEntry) * (size_t)(lib->count - i - 1));
  lib->count--;
  KVT_LOG(LOG_INFO, LIBRARY_LOG_SOURCE, "library: removed game %d", id);
  return 1;
}

static int library_mark_path(const char *dataDir, int id, char *out, size_t size) {
  int n = dataDir ? snprintf(out, size, "%s/library/%d.incomplete", dataDir, id) : -1;
  return n > 0 && (size_t)n < size;
}

// The existence of the file is the mark; libraryIncomplete never reads the reason inside. A reason
// that doesn't fit the line with its line feed is refused, not cut.
int libraryIncompleteMark(const char *dataDir, int id, const char *why) {
  char path[1400], line[64];
  if (!library_mark_path(dataDir, id, path, sizeof path)) return 0;
  int n = snprintf(line, sizeof line, "%s\n", why && why[0] ? why : "incomplete");
  return n > 0 && (size_t)n < sizeof line && fileWrite(path, line, (size_t)n);
}

int libraryIncompleteClear(const char *dataDir, int id) {
  char path[1400];
  if (!library_mark_path(dataDir, id, path, sizeof path)) return 0;
  if (DeleteFileA(path)) return 1;
  DWORD err = GetLastError();
  // A mark that was not there counts as cleared, so the call can be repeated.
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

int libraryIncomplete(const char *dataDir, int id) {
  char path[1400];
  return library_mark_path(dataDir, id, path, sizeof path) && library_exists(path);
}

int libraryManifestAdd(Manifest *m, const char *path, uint64_t size, uint64_t hash) {
  // An overlong path is refused because a shortened one would name a different file.
  if (!m || !path || strlen(path) >= MANIFEST_PATH_MAX) return 0;
  if (!growArray(&m->entries, &m->capacity, (size_t)m->count + 1, 1)) return 0;
  ManifestEntry *e = &m->entries[m->count++];
  strCopy(e->path, path, sizeof e->path);
  e->size = size;
  e->hash = hash;
  return 1;
}

static int manifest_cmp(const void *a, const void *b) {
  return strcmp(((const ManifestEntry *)a)->path, ((const ManifestEntry *)b)->path);
}

namespace {
// State of one folder level. Each subfolder works on a copy with its own prefix and depth, while
// the manifest, read block and known list are shared through their pointers. The ok flag is copied
// too, so a failure has to be handed back to the parent by hand.
struct ManifestWalk {
  const char *folder;
  char prefix[MANIFEST_PATH_MAX];  // relative folder being listed, ending '/', "" at the top
  Manifest *manifest;
  int depth;
  int ok;
  unsigned char *block;
  const Manifest *known;  // sorted with manifest_icmp; null when every file is read
};
}  // namespace

// The installer's own 8.3 aliases: "KVT" and five digits, then the end or a '.'.
static int library_alias_name(const char *name) {
  // Case matters here. "KVT00012.EXE" matches; a shorter name such as "KVT001" fails at its
  // terminator, so nothing past the end is read.
  if (strncmp(name, "KVT", 3) != 0) return 0;
  for (int i = 3; i < 8; i++)
    if (name[i] < '0' || name[i] > '9') return 0;
  return name[8] == 0 || name[8] == '.';
}

uint64_t libraryHashStart(void) { return 0xcbf29ce484222325ull; }

// 64-bit FNV-1a, which can be fed in pieces: pass libraryHashStart first and then each result back
// in. Block boundaries don't affect the value, but changing the arithmetic would make hashes in
// existing manifests disagree.
uint64_t libraryHashBytes(uint64_t h, const void *bytes, size_t length) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (size_t i = 0; i < length; i++) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Ignores case, as Windows file names do. The known list must be sorted with this same comparison,
// or the binary search misses entries.
static int manifest_icmp(const void *a, const void *b) {
  return _stricmp(((const ManifestEntry *)a)->path, ((const ManifestEntry *)b)->path);
}

// The known entry of a relative path and size, when there is exactly one.
static const ManifestEntry *library_known(const Manifest *known, const char *rel, uint64_t size) {
  if (!known || !known->count) return NULL;
  ManifestEntry key;
  strCopy(key.path, rel, sizeof key.path);
  const ManifestEntry *e =
      (const ManifestEntry *)bsearch(&key, known->entries, (size_t)known->count, sizeof(ManifestEntry), manifest_icmp);
  return e && e->size == size ? e : NULL;
}

// When path and size match a known entry, its hash is taken over and the file is not opened. A
// change that keeps the size goes unnoticed on this route, so known must describe the bytes just
// written.
static int library_hash_file(const char *path, const char *rel, const Manifest *known, unsigned char *block,
                             uint64_t *hashOut, uint64_t *sizeOut) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return 0;
  const ManifestEntry *k = library_known(known, rel, ((uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow);
  if (k) {
    *hashOut = k->hash;
    *sizeOut = k->size;
    return 1;
  }
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  uint64_t h = libraryHashStart(), total = 0;
  size_t n;
  while ((n = fread(block, 1, LIBRARY_HASH_BLOCK, f)) > 0) {
    h = libraryHashBytes(h, block, n);
    total += n;
  }
  // fread returns 0 both at the end and on an error, and only ferror tells them apart. The close
  // stands first in the next expression so that it runs even after a failed read.
  int ok = !ferror(f);
  ok = (fclose(f) == 0) && ok;
  if (!ok) return 0;
  *hashOut = h;
  *sizeOut = total;  // the bytes hashed: 64-bit, whatever the file's size
  return 1;
}

static void library_manifest_visit(const char *name, int isFolder, void *user) {
  ManifestWalk *w = (ManifestWalk *)user;
  // The visitor has no return value to stop the walk with, so after a failure the remaining calls
  // fall through here.
  if (!w->ok) return;
  if (!name[0] || strchr(name, '/') || strchr(name, '\\')) {
    w->ok = 0;
    return;
  }
  if (!isFolder && library_alias_name(name)) return;
  char rel[MANIFEST_PATH_MAX];
  int n = snprintf(rel, sizeof rel, "%s%s", w->prefix, name);
  if (n < 0 || (size_t)n >= sizeof rel) {
    w->ok = 0;
    return;
  }
  char full[1700];
  n = snprintf(full, sizeof full, "%s/%s", w->folder, rel);
  if (n < 0 || (size_t)n >= sizeof full) {
    w->ok = 0;
    return;
  }
  // A link belongs to another tree: neither listed nor entered.
  DWORD attr = GetFileAttributesA(full);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  if (isFolder) {
    if (w->depth >= MANIFEST_DEPTH_MAX) {
      w->ok = 0;
      return;
    }
    // For the folder "data" at the top, the copy gets the prefix "data/" and depth 1, and a file
    // in it is listed as "data/a.bin".
    ManifestWalk sub = *w;
    sub.depth = w->depth + 1;
    n = snprintf(sub.prefix, sizeof sub.prefix, "%s/", rel);
    if (n < 0 || (size_t)n >= sizeof sub.prefix || !fileWalk(full, library_manifest_visit, &sub) || !sub.ok) w->ok = 0;
    return;
  }
  uint64_t hash = 0, size = 0;
  if (!library_hash_file(full, rel, w->known, w->block, &hash, &size) || !libraryManifestAdd(w->manifest, rel, size, hash)) w->ok = 0;
}

static int library_manifest_list(const char *gameFolder, const Manifest *known, Manifest *out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!gameFolder || strlen(gameFolder) >= 1100) return 0;
  ManifestWalk w;
  memset(&w, 0, sizeof w);
  w.folder = gameFolder;
  w.manifest = out;
  w.known = known;
  w.ok = 1;
  w.block = (unsigned char *)malloc(LIBRARY_HASH_BLOCK);
  int walked = w.block && fileWalk(gameFolder, library_manifest_visit, &w);
  free(w.block);
  // A partial list is worse than none, since missing files would look as if they didn't belong to
  // the game.
  if (!walked || !w.ok) {
    free(out->entries);
    memset(out, 0, sizeof *out);
    return 0;
  }
  // Byte order makes the output independent of the order in which the folder was walked.
  if (out->count > 1) qsort(out->entries, (size_t)out->count, sizeof(ManifestEntry), manifest_cmp);
  return 1;
}

int libraryManifestList(const char *gameFolder, Manifest *out) { return library_manifest_list(gameFolder, NULL, out); }

int libraryManifestWrite(const char *gameFolder, const char *manifestPath) {
  return libraryManifestWriteKnown(gameFolder, manifestPath, NULL);
}

// Reorders the caller's known list and may overwrite sizes in it, so don't use that list as a
// record afterwards.
int libraryManifestWriteKnown(const char *gameFolder, const char *manifestPath, Manifest *known) {
  if (!gameFolder || !manifestPath) return 0;
  if (known && known->count > 1) {
    qsort(known->entries, (size_t)known->count, sizeof(ManifestEntry), manifest_icmp);
    // Sorting has put equal paths side by side. No real file has the size UINT64_MAX, so
    // library_known rejects these entries and the file gets hashed.
    for (int i = 0; i + 1 < known->count; i++)  // written twice: the bytes on disk decide
      if (!manifest_icmp(&known->entries[i], &known->entries[i + 1]))
        known->entries[i].size = known->entries[i + 1].size = UINT64_MAX;
  }
  Manifest m = {};
  if (!library_manifest_list(gameFolder, known, &m)) return 0;
  char tmp[1400];
  int n = snprintf(tmp, sizeof tmp, "%s.tmp", manifestPath);
  if (n < 0 || (size_t)n >= sizeof tmp) {
    free(m.entries);
    return 0;
  }
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    free(m.entries);
    return 0;
  }
  // The lines go to the temporary file, and the old manifest stays in place until the new one is
  // complete. Each line has the form "00000000000000ff 12 data/a.bin"; the path comes last, so it
  // may contain spaces.
  int ok = fprintf(f, "%s\n", MANIFEST_HEADER) > 0;
  for (int i = 0; i < m.count && ok; i++)
    ok = fprintf(f, "%016llx %llu %s\n", (unsigned long long)m.entries[i].hash, (unsigned long long)m.entries[i].size,
                 m.entries[i].path) > 0;
  ok = !ferror(f) && ok;
  // The file must be closed before the move: closing flushes the last bytes and can itself fail,
  // and Windows won't rename a file that is still open this way.
  ok = (fclose(f) == 0) && ok;
  ok = ok && MoveFileExA(tmp, manifestPath, MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(tmp);
  free(m.entries);
  return ok ? 1 : 0;
}

// The path rules of a manifest line: relative, no drive or stream colon, no backslash, no
// control bytes, no ".." component.
static int library_manifest_path_ok(const char *p) {
  if (!p[0] || p[0] == '/') return 0;
  // Read as unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20.
  for (const unsigned char *s = (const unsigned char *)p; *s; s++)
    if (*s == ':' || *s == '\\' || *s < 0x20 || *s == 0x7F) return 0;
  for (const char *s = p; *s;) {
    // Only a whole component of two dots is refused: "../x" and "x/.." fail, while "a..b" and
    // "..." pass.
    if (s[0] == '.' && s[1] == '.' && (s[2] == 0 || s[2] == '/')) return 0;
    const char *slash = strchr(s, '/');
    if (!slash) break;
    s = slash + 1;
  }
  return 1;
}

// The outputs are set only when the whole line is valid. The path points into the line itself, so
// it must be copied before the buffer is reused, as libraryManifestAdd does.
static int library_parse_line(const char *line, uint64_t *hash, uint64_t *size, const char **path) {
  const char *s = line;
  uint64_t h = 0;
  int digits = 0;
  for (; *s && *s != ' '; s++, digits++) {
    char c = *s;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    // More than 16 hex digits would shift the top bits out of the 64-bit value.
    if (v < 0 || digits >= 16) return 0;
    h = (h << 4) | (uint64_t)v;
  }
  if (!digits || *s != ' ') return 0;
  s++;
  uint64_t z = 0;
  digits = 0;
  for (; *s && *s != ' '; s++, digits++) {
    if (*s < '0' || *s > '9') return 0;
    uint64_t d = (uint64_t)(*s - '0');
    // Tests for overflow before multiplying. With z at 1844674407370955161 a final digit 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (z > (UINT64_MAX - d) / 10) return 0;
    z = z * 10 + d;
  }
  if (!digits || *s != ' ') return 0;
  s++;
  if (!library_manifest_path_ok(s)) return 0;
  *hash = h;
  *size = z;
  *path = s;
  return 1;
}

int libraryManifestRead(const char *manifestPath, Manifest *out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  if (!manifestPath) return 0;
  FILE *f = fopen(manifestPath, "rb");
  if (!f) return 0;
  char line[MANIFEST_LINE_MAX + 4];
  int ok = 1, first = 1;
  while (ok && fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    bool ended = len && line[len - 1] == '\n';
    // No line feed and not yet at the end of the file means that fgets filled the buffer. A last
    // line without a line feed is still accepted.
    if (!ended && !feof(f)) {
      ok = 0;  // a line over the limit
      break;
    }
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    if (len > MANIFEST_LINE_MAX) {
      ok = 0;
      break;
    }
    if (first) {
      first = 0;
      // A UTF-8 byte order mark before the header is skipped. Blank lines are allowed only after
      // the header; one in front of it fails this comparison.
      if (strcmp(line + utf8BomLength(line, len), MANIFEST_HEADER) != 0) ok = 0;
      continue;
    }
    if (!len) continue;
    uint64_t hash, size;
    const char *path;
    if (!library_parse_line(line, &hash, &size, &path) || !libraryManifestAdd(out, path, size, hash)) ok = 0;
  }
  if (first) ok = 0;  // no header line
  // fgets also returns null on a read error, which would otherwise pass for a shorter but complete
  // manifest.
  if (ferror(f)) ok = 0;
  if (fclose(f) != 0) ok = 0;
  if (!ok) {
    free(out->entries);
    memset(out, 0, sizeof *out);
    return 0;
  }
  if (out->count > 1) qsort(out->entries, (size_t)out->count, sizeof(ManifestEntry), manifest_cmp);
  return 1;
}
