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

// Store.
StateStore *stateOpen(int maxDocs);  // 0 or less gives 64; null when out of memory
StateSection *stateApp(StateStore *store);
int stateSave(StateStore *store);    // 0 when written or clean, -1 on failure (stays dirty)
int stateAutosave(StateStore *store, uint64_t minAgeNs);
void stateSaveAll(void);
void stateClose(StateStore *store);
// The clock of the save times (null restores timeNowNs); for tests.
void stateClockSet(uint64_t (*now)(void));

// Getters: a null section or a missing key gives the default.
int stateGetInt(const StateSection *sec, const char *key, int def);
float stateGetFloat(const StateSection *sec, const char *key, float def);
int stateGetBool(const StateSection *sec, const char *key, int def);
const char *stateGetString(const StateSection *sec, const char *key, const char *def);
char **stateGetStringList(const StateSection *sec, const char *key, int *count);

// Setters: non-zero when something changed (the store becomes dirty), 0 when equal or out of memory;
// stateSetFloat refuses NaN and infinities (0). stateGetFloat gives the default for a non-finite value.
int stateSetInt(StateSection *sec, const char *key, int value);
int stateSetFloat(StateSection *sec, const char *key, float value);
int stateSetBool(StateSection *sec, const char *key, int value);
int stateSetString(StateSection *sec, const char *key, const char *text);
int stateSetStringList(StateSection *sec, const char *key, const char *const *texts, int count);
void stateRemove(StateSection *sec, const char *key);

// The section of a document, made the most recent; stamps are renumbered 1..n before they could pass
// INT32_MAX. Null for an empty path, one that does not fit, or out of memory.
StateSection *stateDocument(StateStore *store, const char *path);
