// Per-game file lists: versions, game entries, installers, documents and install sources of a
// game, fetched from the hub, cached as "%s/files/%d.json", checked entry by entry and kept in a
// GameFiles record. Pointers into the entries are valid until the next accepted list: owners
// compare `generation`.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"
#include "json.h"

struct HttpHandle;

enum GameFilesState { FILES_NONE = 0, FILES_LOADING = 1, FILES_READY = 2, FILES_FAILED = 3 };
enum FileKind {
  FILE_KIND_GAME = 0,
  FILE_KIND_INSTALLER = 1,
  FILE_KIND_CONFIGURATOR = 2,
  FILE_KIND_EDITOR = 3,
  FILE_KIND_RUNTIME = 4,
  FILE_KIND_UTILITY = 5,
  FILE_KIND_DOCUMENT = 6,
  FILE_KIND_SAVE = 7,
  FILE_KIND_LEVEL = 8,
  FILE_KIND_ARCHIVE = 9,
  FILE_KIND_OTHER = 10,
};
enum FileMenu { FILE_MENU_DEFAULT = 0, FILE_MENU_PLAY = 1, FILE_MENU_GEAR = 2, FILE_MENU_NONE = 3 };
enum {
  FILES_ENTRIES_MAX = 1024,
  FILES_VERSIONS_MAX = 32,
  FILES_SOURCES_MAX = 50,
  FILES_SCREENSHOTS_MAX = 4,
  FILES_CACHE_DAYS_S = 2592000,
};

struct FileEntry {
  int32_t type;  // 0 file, 1 folder
  int32_t kind;  // FileKind
  int32_t order;
  int32_t mandatory;
  int32_t required;
  int32_t visible;
  int32_t sizeKnown;
  int32_t memsize;
  int32_t null_page;
  int32_t isDefault;
  int32_t blocked;
  int32_t listed;
  int32_t readyOn;  // 1 linux-wayland, 2 linux-x11, 4 windows
  int32_t firstRun;
  int32_t menu;     // FileMenu
  uint64_t size;
  const char *version;
  const char *name;
  const char *label;
  const char *arguments;
  const char *workdir;
  const char *format;
  const char *encoding;
  const char *language;
  const char *mount;
  const char *note;
  const char *url;
  const char *sha256;
  const char *requires_version;
  const char *reason;
  const char *cpu_cycles;
  const char *cpu_cycles_protected;
  int32_t platform;  // 0 DOS, 1 Windows
  const char *installer;
  const char *runtime;
  const char *wine_desktop;
  const char *wine_dll;
};

struct GameFiles {
  int32_t gameId;
  int32_t state;
  int32_t generation;
  int32_t changed;
  int32_t platformFiles;
  int32_t screenshotCount;
  HttpHandle *request;
  Arena *arena;
  FileEntry *entries;
  int32_t count;
  int32_t versionCount;
  const char *description;
  const char *screenshots[FILES_SCREENSHOTS_MAX];
  const char *versions[FILES_VERSIONS_MAX];
  char cacheFolder[1100];
  // The catalogue's changed time for which the last refresh of this game ended; a list whose own
  // changed time still differs is kept until the catalogue's changes.
  int32_t refreshedFor;
  int32_t refreshRequestedFor;
};

void filesEnsure(GameFiles *files, int32_t gameId, int32_t changed);
int filesPoll(GameFiles *files);
int filesApplyReply(GameFiles *files, const char *text, size_t length);
void filesFree(GameFiles *files);
const char *filesDefaultVersion(const GameFiles *files);
const FileEntry *filesVersionSource(const GameFiles *files, const char *version);
// 1 for an install source that is ready on this system.
int filesSourceReady(const FileEntry *entry);
// 1 for an install source: an archive file entry with a download address.
int filesInstallSource(const FileEntry *entry);

// Entry checks.
const char *filesStrdup(Arena *arena, const char *text, size_t limit);
int filesPathSafe(const char *text);
int filesInstallerKnown(const char *text);
int filesDesktopValid(const char *text);
int filesDllListValid(const char *text);
int filesReadyOn(const JsonValue *array);
// Validates one entry object and stores it at files->entries[files->count] when accepted.
// sourceCount counts the install sources stored so far. Returns 1 when stored.
int filesBuild(GameFiles *files, const JsonValue *object, int32_t *sourceCount);
// Run-time seam: the current Unix time (tests fake ages with file times instead).
void filesResetRunClock(void);
