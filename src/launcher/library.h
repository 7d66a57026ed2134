// The user's library: one entry file per game ("%s/library/%d.toml" of the data folder) and,
// for installed games, an install manifest of every file with its size and FNV-1a 64 hash.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { LIBRARY_BUILTIN_ID = 615, LIBRARY_FIRST_RUN_MAX = 2047, LIBRARY_FIRST_RUN_ITEMS = 64,
       MANIFEST_PATH_MAX = 512, MANIFEST_DEPTH_MAX = 32 };

struct LibraryEntry {
  int32_t id;            // catalogue game id, at least 1
  int32_t builtIn;       // 1 for the built-in game only
  char title[160];
  char folder[1100];     // installed folder; empty when the game is only listed
  char source[400];      // address the archive came from
  char archive[160];
  char sha256[65];
  char version[41];
  char firstRun[2050];   // start files already run once, '\n'-separated, at most 2,047 bytes
  int32_t windows;       // 1 for a Windows game
};

struct Library {
  LibraryEntry *entries;  // in the order added
  int32_t count, capacity;
  char dataDir[1100];
};

struct ManifestEntry {
  char path[512];  // '/'-separated, relative to the game folder
  uint64_t size;
  uint64_t hash;   // FNV-1a 64 of the bytes
};

struct Manifest {
  ManifestEntry *entries;  // sorted by path (strcmp) once read or written
  int32_t count, capacity;
};

// Fills the library from "%s/library" of the data folder and adds the built-in game.
void libraryOpen(Library *lib);
// Frees the entries; the record keeps its data folder. Null is ignored.
void libraryFree(Library *lib);
// fileWalk visitor of libraryOpen (user: the Library); reads one entry file.
void libraryScanVisit(const char *name, int isFolder, void *user);
// Overwrites the entry with the same id, else appends; 0 when the array cannot grow.
int libraryStoreEntry(Library *lib, const LibraryEntry *entry);
// The entry of a game id; null when there is none.
LibraryEntry *libraryFind(Library *lib, int id);
int libraryInstalled(const LibraryEntry *entry);  // 1 when the entry has a game folder; 0 for null
// Writes "%s/library/%d.toml" through a temporary file; 1 or 0.
int libraryEntryWrite(const Library *lib, const LibraryEntry *entry);
// Adds a game without installing it; 1 when written and kept.
int libraryAddEntry(Library *lib, int id, const char *title);
// Appends a start-file name to the first-run lines unless present (any case); 0 when full.
int libraryFirstRunAdd(LibraryEntry *entry, const char *name);
// Deletes the entry, manifest and incomplete-mark files and drops the entry; 1 or 0.
int libraryForget(Library *lib, int id);

// The incomplete mark "%s/library/%d.incomplete" of the data folder: written before a game folder
// is changed (install, reinstall, removal) and cleared once it is whole again, so a game whose
// folder was left half-written is never scanned as installed.
int libraryIncompleteMark(const char *dataDir, int id, const char *why);  // 1 when the mark is on disk
int libraryIncompleteClear(const char *dataDir, int id);  // 1 when no mark is left
int libraryIncomplete(const char *dataDir, int id);       // 1 while the mark exists

// Lists every file of a game folder (aliases and links passed over) with size and hash, sorted by path;
// 1 or 0 (out cleared). The caller frees out->entries.
int libraryManifestList(const char *gameFolder, Manifest *out);
// Walks the game folder and writes the manifest; 1 or 0 (the old manifest stays on failure).
int libraryManifestWrite(const char *gameFolder, const char *manifestPath);
// As libraryManifestWrite, but a file whose path (without regard to case) and size are in known
// takes its hash from there instead of being read back; known is sorted here, and a path listed
// twice counts as unknown.
int libraryManifestWriteKnown(const char *gameFolder, const char *manifestPath, Manifest *known);
// The manifest's content hash (FNV-1a 64) of bytes, going on from hash (libraryHashStart() first).
uint64_t libraryHashStart(void);
uint64_t libraryHashBytes(uint64_t hash, const void *bytes, size_t length);
// Reads and checks a manifest (a leading byte-order mark is skipped); 1 or 0 (out cleared). The
// caller frees out->entries.
int libraryManifestRead(const char *manifestPath, Manifest *out);
// Appends an entry; 0 for a path of 512 bytes or more or a failed growth.
int libraryManifestAdd(Manifest *m, const char *path, uint64_t size, uint64_t hash);
