// Per-game file lists: versions, game entries, installers, documents and install sources of a
// game, fetched from the hub, cached as "%s/files/%d.json", checked entry by entry and kept in a
// GameFiles record. Pointers into the entries are valid until the next accepted list: owners
// compare `generation`.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"
#include "launcher/json.h"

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
  int32_t state;  // GameFilesState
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

// ---- The list of one game
// Makes the record hold that game's list, from the cache when it is fresh and usable here, else by
// a request; changed is the catalogue's changed time of the game, or 0. Nothing is done while the
// record holds that game ready or failed, or its request runs (a failed list is not fetched again).
// An empty cacheFolder means no cache (nothing read or written).
void filesEnsure(GameFiles *files, int32_t gameId, int32_t changed);
// 0 while no request exists or it runs; 1 when a request ended in this call (taken or failed).
int filesPoll(GameFiles *files);
// 1 when the text held a file array that was taken (state ready), 0 with the record unchanged.
int filesApplyReply(GameFiles *files, const char *text, size_t length);
// Closes the request, frees the arena and the entries and empties the record; the cache folder stays.
void filesFree(GameFiles *files);
int filesReadyFor(const GameFiles *files, int32_t gameId);  // 1 when it holds that game's ready list; 0 for null
// The default install source's version, else the first listed version, else the first game entry's
// by order; never null ("" for an empty list).
const char *filesDefaultVersion(const GameFiles *files);
// The first listed install source of that version (of any listed version for null or "") without
// a required version; null when there is none.
const FileEntry *filesVersionSource(const GameFiles *files, const char *version);
// 1 for an install source: an archive file entry with a download address.
int filesInstallSource(const FileEntry *entry);
// 1 for an install source ready on this system: no required version, not blocked, listed, ready on Windows.
int filesSourceReady(const FileEntry *entry);

// ---- Entry checks
// Checks one entry object and stores it at files->entries[files->count] (its texts in the list's
// arena): 1 when stored, 0 when left out (one WARN line; none for a non-object). sourceCount
// counts the install sources stored so far (at most FILES_SOURCES_MAX).
int filesBuild(GameFiles *files, const JsonValue *object, int32_t *sourceCount);
// The text (null reads as "") copied into the arena when at most limit bytes; null when longer or
// when the arena refuses.
const char *filesStrdup(Arena *arena, const char *text, size_t limit);
// 1 for "" and for a relative path without ':', control bytes, a ".." component, a device name or
// a component ending in a dot or a space; 0 for anything else.
int filesPathSafe(const char *text);
// 1 for an installer kind the runner knows ("inno", "nsis", "msi", ..., "none"); 0 for null.
int filesInstallerKnown(const char *text);
// 1 for "WIDTHxHEIGHT" (320-4096 by 200-4096) with nothing after it; 0 for null.
int filesDesktopValid(const char *text);
// 1 when every byte is a lower-case letter, a digit or one of "_.=,;" ("" too); 0 for null.
int filesDllListValid(const char *text);
// Bits of the array's string elements: 1 "linux-wayland", 2 "linux-x11", 4 "windows"; 0 when not an array.
int filesReadyOn(const JsonValue *array);
// Forgets the run's first-use time: the next filesEnsure starts a new run (tests).
void filesResetRunClock(void);
