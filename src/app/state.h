// The typed key/value store in "state.toml" of the framework's per-user folder, with optional
// per-document sections for the most recently used documents.
#pragma once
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
