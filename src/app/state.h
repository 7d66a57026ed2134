// The typed key/value store in "state.toml" of the framework's per-user folder, with optional
// per-document sections for the most recently used documents.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "asset/toml.h"

struct StateStore;

struct StateItem {
  char *name;
  char *value;       // null for lists
  char **items;      // string lists
  int32_t itemCount;
  TomlType type;
};

struct StateSection {
  StateStore *owner;
  StateItem *items;
  int32_t count, capacity;
  char *path;        // document sections only
  int32_t stamp;
};

struct StateStore {
  StateSection app;  // first: the application section belongs to the store itself
  StateSection **docs;
  int32_t docCount, docCapacity;
  int32_t maxDocs;
  int32_t nextStamp;
  int32_t dirty;
  uint64_t saveTime;  // when opened or last saved (timeNowNs)
  char path[512];     // empty when the folder did not fit
  StateStore *next;
};

// ---- Store
// Opens the store and reads "state.toml" (a missing or unreadable file gives an empty store; a folder
// path that does not fit gives a store without a file). maxDocs 0 or less gives 64. Null when out of memory.
StateStore *stateOpen(int maxDocs);
StateSection *stateApp(StateStore *store);  // the application section; null for a null store
// Writes the file through "%s.tmp" when dirty: 0 when written or clean, -1 on failure (stays dirty;
// also a store without a file).
int stateSave(StateStore *store);
// stateSave once minAgeNs have passed since the store was opened or last saved; 0 otherwise.
int stateAutosave(StateStore *store, uint64_t minAgeNs);
void stateSaveAll(void);               // stateSave of every open store
void stateClose(StateStore *store);    // saves, then frees the store; null is ignored
// The clock of the save times (null restores timeNowNs); for tests.
void stateClockSet(uint64_t (*now)(void));

// ---- Getters: a null section or a missing key gives the default
int stateGetInt(const StateSection *sec, const char *key, int def);       // an integer or a boolean (0/1)
float stateGetFloat(const StateSection *sec, const char *key, float def); // a number; def when not finite
int stateGetBool(const StateSection *sec, const char *key, int def);      // a boolean, or an integer != 0
const char *stateGetString(const StateSection *sec, const char *key, const char *def);  // owned by the section
// The list (owned by the section) with its length in *count (may be null); null with 0 when missing.
char **stateGetStringList(const StateSection *sec, const char *key, int *count);

// ---- Setters: non-zero when something changed (the store becomes dirty), 0 when equal, for a null
// section or key, or out of memory; stateSetFloat refuses NaN and infinities (0).
int stateSetInt(StateSection *sec, const char *key, int value);
int stateSetFloat(StateSection *sec, const char *key, float value);
int stateSetBool(StateSection *sec, const char *key, int value);
int stateSetString(StateSection *sec, const char *key, const char *text);  // null stores ""
int stateSetStringList(StateSection *sec, const char *key, const char *const *texts, int count);  // null items store ""
void stateRemove(StateSection *sec, const char *key);  // nothing when the key is missing

// The section of a document (a relative path is taken from the working folder, trailing '/'
// dropped), made the most recent; the oldest beyond the maximum are dropped; stamps are renumbered
// 1..n before they could pass INT32_MAX. Null for an empty path, one that does not fit, or out of memory.
StateSection *stateDocument(StateStore *store, const char *path);

// ---- Workspaces: "%s/workspaces/%s.workspace" files holding a dock layout. The dock fills the
// hooks (the store knows nothing of its records); `dock` is passed through to them. Sides are
// 0 left, 1 right, 2 bottom. Every member may stay empty in the launcher: no window of it hosts a
// dock space (dockWorkspaceHooks in controls/dock.cpp fills them where one is hosted).
struct WorkspaceHooks {
  // 1 with the side's tree as a heap text in *text (freed by the store with free()), 0 when the
  // dock has no such side or it has no tree, -1 out of memory.
  int (*sideText)(void *dock, int side, char **text);
  int (*hasSide)(void *dock, int side);
  void (*sideClear)(void *dock, int side);  // the side's tree freed (saved as "null")
  // Reads a tree into the side, replacing its old one: 0, or -1 with the side unchanged.
  int (*sideLoad)(void *dock, int side, const char *text, const char *end);
  // The side fractions and sizes as JSON into buffer: snprintf's result, or -1.
  int (*outerText)(void *dock, char *buffer, size_t capacity);
  int (*outerRead)(void *dock, const char *text, const char *end);  // 0, or -1
  void (*forEachPanel)(void (*fn)(const char *name, int visible, void *user), void *user);
  void (*setPanelVisible)(const char *name, int visible);  // nothing for an unknown name
};
void workspaceHooksSet(const WorkspaceHooks *hooks);  // copied; null clears them

// The file of a workspace name (letters, digits, blank, '-' and '_' only); with create, its folder
// is made first. 1, or 0 for a bad name or a path that does not fit.
int workspacePath(const char *name, char *out, size_t size, int create);
// Writes the dock's layout through "%s.tmp": 0, or -1 (bad name, no hooks, write failure).
int workspaceSave(const char *name, void *dock);
// Reads it back; a side that cannot be parsed is logged and kept. 0, or -1 (bad name, no hooks,
// missing or unreadable file).
int workspaceLoad(const char *name, void *dock);
