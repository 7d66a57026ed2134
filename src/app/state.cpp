// State store over the TOML subset.
#include "app/state.h"

#include <windows.h>
#include <direct.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/grow.h"
#include "core/log.h"
#include "core/numtext.h"
#include "core/platform_win32.h"
#include "core/string_util.h"

// A folder of at most 480 characters plus "/state.toml" (11) makes 491, which fits the 512-byte
// copy in state_make_folders and leaves room for a longer temporary name in the 560 bytes of
// stateSave.
enum { STATE_DEFAULT_DOCS = 64, STATE_FOLDER_MAX = 480, STATE_TMP_MAX = 560 };

// Head of a list linked through the stores' own next fields; stateOpen pushes in front and
// stateClose unlinks, so stateSaveAll visits the open stores.
static StateStore *g_stores;
static uint64_t (*g_now)(void) = timeNowNs;

void stateClockSet(uint64_t (*now)(void)) { g_now = now ? now : timeNowNs; }

static char *state_dup(const char *s) {
  size_t n = strlen(s) + 1;
  char *d = (char *)malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

// Takes a null list when count is 0. state_copy_list passes the number of texts copied so far to
// undo a half-built list.
static void state_free_list(char **items, int count) {
  for (int i = 0; i < count; i++) free(items[i]);
  free(items);
}

// Frees what the item owns but not its slot, which lies inside the section's array; the caller
// must close the gap or drop the array.
static void state_item_free(StateItem *it) {
  free(it->name);
  free(it->value);
  state_free_list(it->items, it->itemCount);
}

// Leaves an empty section that can be filled again; path and owner stay. The app section is
// embedded in its store, so it is cleared this way and never passed to free.
static void state_section_clear(StateSection *sec) {
  for (int i = 0; i < sec->count; i++) state_item_free(&sec->items[i]);
  free(sec->items);
  sec->items = NULL;
  sec->count = sec->capacity = 0;
}

// Accepts a null section or key, which is why the getters and stateRemove do not check their
// arguments themselves.
static StateItem *state_find(const StateSection *sec, const char *key) {
  if (!sec || !key) return NULL;
  for (int i = 0; i < sec->count; i++)
    if (!strcmp(sec->items[i].name, key)) return &sec->items[i];
  return NULL;
}

// The returned pointer holds only until the next add or remove in this section, since the array
// may move. The name is copied before count grows, so running out of memory leaves no nameless
// item behind.
static StateItem *state_find_or_add(StateSection *sec, const char *key) {
  StateItem *it = state_find(sec, key);
  if (it) return it;
  if (!growArray(&sec->items, &sec->capacity, (size_t)sec->count + 1, 8)) return NULL;
  char *name = state_dup(key);
  if (!name) return NULL;
  it = &sec->items[sec->count++];
  memset(it, 0, sizeof *it);
  it->name = name;
  it->type = TOML_STRING;
  return it;
}

static void state_mark(StateSection *sec) {
  if (sec->owner) sec->owner->dirty = 1;
}

static int state_set_scalar(StateSection *sec, const char *key, TomlType type, const char *text) {
  if (!sec || !key) return 0;
  StateItem *it = state_find_or_add(sec, key);
  if (!it) return 0;
  // An unchanged value returns early and leaves the store clean, so setting the same value
  // repeatedly causes no save. The result 0 therefore means either unchanged or failed.
  if (it->type == type && it->value && !it->items && !strcmp(it->value, text)) return 0;
  // Copied before the old value is freed: a failure keeps the old value, and text may point into
  // it. A key just added then stays with a null value, which the getters answer with the default
  // and saving skips.
  char *copy = state_dup(text);
  if (!copy) return 0;
  free(it->value);
  state_free_list(it->items, it->itemCount);
  it->items = NULL;
  it->itemCount = 0;
  it->value = copy;
  it->type = type;
  state_mark(sec);
  return 1;
}

static char **state_copy_list(const char *const *texts, int count) {
  // An empty list still gets one slot, so null means only out of memory and a stored empty array
  // stays distinct from a missing key.
  char **items = (char **)calloc(count > 0 ? (size_t)count : 1, sizeof(char *));
  if (!items) return NULL;
  for (int i = 0; i < count; i++) {
    items[i] = state_dup(texts[i] ? texts[i] : "");
    if (!items[i]) {
      state_free_list(items, i);
      return NULL;
    }
  }
  return items;
}

int stateSetInt(StateSection *sec, const char *key, int value) {
  char t[16];
  snprintf(t, sizeof t, "%d", value);
  return state_set_scalar(sec, key, TOML_INT, t);
}

int stateSetFloat(StateSection *sec, const char *key, float value) {
  if (!isfinite(value)) return 0;  // "nan" and "inf" would read back as integers
  char t[64];
  // Six significant digits are kept: 0.1234567 is stored as 0.123457, and a later float that gives
  // the same text counts as unchanged.
  numtextFormat(t, sizeof t, "%.6g", value);
  return state_set_scalar(sec, key, TOML_FLOAT, t);
}

int stateSetBool(StateSection *sec, const char *key, int value) {
  return state_set_scalar(sec, key, TOML_BOOL, value ? "true" : "false");
}

int stateSetString(StateSection *sec, const char *key, const char *text) {
  return state_set_scalar(sec, key, TOML_STRING, text ? text : "");
}

// Replaces whatever the key held with an array. Null texts are stored as "", and texts itself may
// be null when count is 0. Like the scalar setters it returns 1 only after a change.
int stateSetStringList(StateSection *sec, const char *key, const char *const *texts, int count) {
  if (!sec || !key || count < 0 || (count && !texts)) return 0;
  StateItem *it = state_find_or_add(sec, key);
  if (!it) return 0;
  if (it->type == TOML_ARRAY && it->items && it->itemCount == count) {
    int same = 1;
    for (int i = 0; i < count && same; i++) same = !strcmp(it->items[i], texts[i] ? texts[i] : "");
    if (same) return 0;
  }
  // The new list is complete before the old one goes, so a failure keeps the old contents and
  // texts may be the list that stateGetStringList returned.
  char **items = state_copy_list(texts, count);
  if (!items) return 0;
  free(it->value);
  it->value = NULL;
  state_free_list(it->items, it->itemCount);
  it->items = items;
  it->itemCount = count;
  it->type = TOML_ARRAY;
  state_mark(sec);
  return 1;
}

void stateRemove(StateSection *sec, const char *key) {
  StateItem *it = state_find(sec, key);
  if (!it) return;
  state_item_free(it);
  int i = (int)(it - sec->items);
  // Closes the gap and keeps the order of the remaining keys, which is also their order in the
  // saved file. With 5 items and i = 1, three items move down. The stale last slot is zeroed by
  // state_find_or_add when it is used again.
  memmove(it, it + 1, sizeof(StateItem) * (size_t)(sec->count - i - 1));
  sec->count--;
  state_mark(sec);
}

// A boolean reads as 1 or 0; a float, string or array gives def rather than a converted value.
int stateGetInt(const StateSection *sec, const char *key, int def) {
  const StateItem *it = state_find(sec, key);
  if (!it || !it->value || (it->type != TOML_INT && it->type != TOML_BOOL)) return def;
  if (!strcmp(it->value, "true")) return 1;
  if (!strcmp(it->value, "false")) return 0;
  return (int)strtol(it->value, NULL, 10);
}

float stateGetFloat(const StateSection *sec, const char *key, float def) {
  const StateItem *it = state_find(sec, key);
  if (!it || !it->value || (it->type != TOML_INT && it->type != TOML_FLOAT)) return def;
  double v = 0;
  // The check is made after narrowing: 1e300 is finite as a double but infinite as a float, so it
  // gives def.
  if (!numtextParse(it->value, strlen(it->value), &v) || !isfinite((float)v)) return def;
  return (float)v;
}

int stateGetBool(const StateSection *sec, const char *key, int def) {
  const StateItem *it = state_find(sec, key);
  if (!it || !it->value) return def;
  if (it->type == TOML_BOOL) return !strcmp(it->value, "true");
  if (it->type == TOML_INT) return strtol(it->value, NULL, 10) != 0;
  return def;
}

// The text belongs to the section and lasts until the key is changed or removed, or the section is
// freed. The caller must not free it; def is returned as it was passed.
const char *stateGetString(const StateSection *sec, const char *key, const char *def) {
  const StateItem *it = state_find(sec, key);
  if (!it || !it->value || it->type != TOML_STRING) return def;
  return it->value;
}

// The list stays owned by the section, as with stateGetString. An empty array gives a non-null
// list with count 0, a missing key gives null with count 0.
char **stateGetStringList(const StateSection *sec, const char *key, int *count) {
  const StateItem *it = state_find(sec, key);
  if (!it || it->type != TOML_ARRAY || !it->items) {
    if (count) *count = 0;
    return NULL;
  }
  if (count) *count = it->itemCount;
  return it->items;
}

// Copies one parsed entry into a section with its type and text.
static void state_copy_entry(StateSection *sec, const TomlEntry *e) {
  if (e->type == TOML_ARRAY) {
    stateSetStringList(sec, e->key, (const char *const *)e->items, e->itemCount);
  } else if (e->value) {
    state_set_scalar(sec, e->key, e->type, e->value);
  }
}

static StateSection *state_add_document(StateStore *st, const char *path) {
  if (!growArray(&st->docs, &st->docCapacity, (size_t)st->docCount + 1, 8)) return NULL;
  // Each section has its own allocation and docs holds only pointers, so growing or shifting docs
  // leaves the sections that callers hold where they are. The stamp starts at 0.
  StateSection *sec = (StateSection *)calloc(1, sizeof(StateSection));
  if (!sec) return NULL;
  sec->path = state_dup(path);
  if (!sec->path) {
    free(sec);
    return NULL;
  }
  sec->owner = st;
  st->docs[st->docCount++] = sec;
  return sec;
}

// The caller must also take the pointer out of docs, as state_trim does, or drop docs altogether,
// as stateClose does.
static void state_free_document(StateSection *sec) {
  state_section_clear(sec);
  free(sec->path);
  free(sec);
}

// The documents' indexes by ascending stamp (stable); null when out of memory. The caller frees it.
static int *state_stamp_order(const StateStore *st) {
  int *order = (int *)malloc(sizeof(int) * (size_t)(st->docCount > 0 ? st->docCount : 1));
  if (!order) return NULL;
  for (int i = 0; i < st->docCount; i++) {  // insertion sort: the list is short and mostly sorted
    int j = i;
    // The strict comparison keeps equal stamps in array order. Stamps 5, 2, 5 give the indexes 1,
    // 0, 2.
    while (j > 0 && st->docs[order[j - 1]]->stamp > st->docs[i]->stamp) {
      order[j] = order[j - 1];
      j--;
    }
    order[j] = i;
  }
  return order;
}

// Stamps 1..n in the documents' present order, so that stamps never wrap past INT32_MAX; 0 when
// out of memory (nothing changed).
static int state_renumber(StateStore *st) {
  int *order = state_stamp_order(st);
  if (!order) return 0;
  // Only the ranking survives: stamps 10, 2147483646, 500 become 1, 3, 2, and the next stamp is 4.
  for (int i = 0; i < st->docCount; i++) st->docs[order[i]]->stamp = i + 1;
  st->nextStamp = st->docCount + 1;
  free(order);
  st->dirty = 1;
  return 1;
}

// Drops the documents with the lowest stamps while there are more than the maximum.
static void state_trim(StateStore *st) {
  while (st->docCount > st->maxDocs && st->docCount > 0) {
    // Among equal lowest stamps the one earliest in the array goes, because only a strictly lower
    // stamp replaces it. Pointers that callers hold to the dropped section end here.
    int low = 0;
    for (int i = 1; i < st->docCount; i++)
      if (st->docs[i]->stamp < st->docs[low]->stamp) low = i;
    state_free_document(st->docs[low]);
    memmove(&st->docs[low], &st->docs[low + 1], sizeof(StateSection *) * (size_t)(st->docCount - low - 1));
    st->docCount--;
  }
}

// Returns null only when the store itself cannot be allocated. A file that is absent or does not
// load gives an empty store.
StateStore *stateOpen(int maxDocs) {
  StateStore *st = (StateStore *)calloc(1, sizeof(StateStore));
  if (!st) return NULL;
  st->app.owner = st;
  st->maxDocs = maxDocs > 0 ? maxDocs : STATE_DEFAULT_DOCS;
  st->next = g_stores;
  g_stores = st;
  char folder[1024];
  int n = platformAppDataDir(folder, sizeof folder);
  // A folder that does not fit is not used shortened: the store then works without a file.
  if (n > 0 && n <= STATE_FOLDER_MAX) snprintf(st->path, sizeof st->path, "%s/state.toml", folder);

  TomlDoc doc = {};
  int64_t highest = -1;  // no documents: the first stamp is 0
  if (st->path[0] && tomlLoadFile(&doc, st->path) == 0) {
    int tables = tomlArrayCount(&doc, "document");
    for (int t = 0; t < tables; t++) {
      const TomlEntry *path = tomlFind(&doc, "document", t, "path");
      // A table without a usable path is skipped, since stateDocument finds sections by path
      // alone.
      if (!path || path->type != TOML_STRING || !path->value || !path->value[0]) continue;
      StateSection *sec = state_add_document(st, path->value);
      if (!sec) continue;
      const TomlEntry *stamp = tomlFind(&doc, "document", t, "stamp");
      if (stamp && (stamp->type == TOML_INT || stamp->type == TOML_FLOAT) && stamp->value) {
        // Reads up to the first character that is no part of an integer, so 12.7 gives 12, then
        // clamps to the 32-bit range. A table without a stamp keeps 0.
        long long v = strtoll(stamp->value, NULL, 0);
        sec->stamp = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
      }
      if (sec->stamp > highest) highest = sec->stamp;
      for (int k = 0; k < doc.count; k++) {
        const TomlEntry *f = &doc.entries[k];
        // The entries of all tables share one flat list, so table name and index together pick out
        // those of document t.
        if (f->index != t || strcmp(f->table, "document") != 0) continue;
        // These two live in the section's own fields and are written by stateSave itself; kept as
        // items too, they would appear twice in the file.
        if (!strcmp(f->key, "path") || !strcmp(f->key, "stamp")) continue;
        state_copy_entry(sec, f);
      }
    }
    for (int i = 0; i < doc.count; i++)
      if (!doc.entries[i].table[0]) state_copy_entry(&st->app, &doc.entries[i]);
    state_trim(st);
  }
  // Computed in 64 bits so that highest + 1 cannot overflow. When it reaches INT32_MAX the stamps
  // are renumbered at once; if memory runs out there, stateDocument tries again.
  st->nextStamp = (int32_t)(highest + 1 > INT32_MAX ? INT32_MAX : highest + 1);
  if (highest >= INT32_MAX - 1) state_renumber(st);
  tomlFree(&doc);
  // The setters and renumbering above marked the store dirty while loading; without this reset,
  // merely opening it would cause a save.
  st->dirty = 0;
  st->saveTime = g_now();
  return st;
}

StateSection *stateApp(StateStore *store) { return store ? &store->app : NULL; }

// Creates each folder of the file's path, splitting at '/' and '\'.
static void state_make_folders(const char *file) {
  char buf[512];
  strCopy(buf, file, sizeof buf);
  char *last = NULL;
  for (char *p = buf; *p; p++)
    if (*p == '/' || *p == '\\') last = p;
  if (!last) return;
  *last = 0;
  // Starts after the first character so that a leading slash does not yield an empty name. For
  // "C:/a/b/state.toml" the loop tries "C:" and "C:/a", and the call after it makes "C:/a/b".
  // Folders that exist already make the call fail, which is ignored.
  for (char *p = buf + 1; *p; p++) {
    if (*p != '/' && *p != '\\') continue;
    char c = *p;
    *p = 0;
    CreateDirectoryA(buf, NULL);
    *p = c;
  }
  CreateDirectoryA(buf, NULL);
}

static void state_write_items(FILE *f, const StateSection *sec) {
  for (int i = 0; i < sec->count; i++) {
    const StateItem *it = &sec->items[i];
    if (it->type == TOML_ARRAY) {
      if (it->items) tomlWriteStringArray(f, it->name, (const char *const *)it->items, it->itemCount);
      continue;
    }
    if (!it->value) continue;
    switch (it->type) {
      case TOML_STRING: tomlWriteString(f, it->name, it->value); break;
      case TOML_INT: tomlWriteInt(f, it->name, (int)strtol(it->value, NULL, 10)); break;
      case TOML_FLOAT: {
        double v = 0;
        numtextParse(it->value, strlen(it->value), &v);
        tomlWriteFloat(f, it->name, v);
        break;
      }
      case TOML_BOOL: tomlWriteBool(f, it->name, !strcmp(it->value, "true")); break;
      default: break;
    }
  }
}

// Returns 0 when saved or when there was nothing to save, -1 on failure. A failed save leaves
// dirty and saveTime as they were, so the next call tries again.
int stateSave(StateStore *store) {
  if (!store || !store->dirty) return 0;
  if (!store->path[0]) return -1;
  state_make_folders(store->path);
  char tmp[STATE_TMP_MAX];
  FILE *f = tomlFileBegin(store->path, tmp, sizeof tmp);
  if (!f) return -1;
  int *order = state_stamp_order(store);
  if (!order) {
    fclose(f);
    DeleteFileA(tmp);
    return -1;
  }
  // The app's keys must come first: in TOML, keys after a [[document]] header belong to that
  // table.
  state_write_items(f, &store->app);
  // Documents go out oldest first, so a reloaded store starts in stamp order and state_stamp_order
  // has little to move.
  for (int i = 0; i < store->docCount; i++) {
    const StateSection *sec = store->docs[order[i]];
    tomlWriteArrayTable(f, "document");
    tomlWriteString(f, "path", sec->path);
    tomlWriteInt(f, "stamp", sec->stamp);
    state_write_items(f, sec);
  }
  free(order);
  if (tomlFileEnd(f, tmp, store->path) != 0) return -1;
  store->dirty = 0;
  store->saveTime = g_now();
  return 0;
}

int stateAutosave(StateStore *store, uint64_t minAgeNs) {
  if (!store || !store->dirty) return 0;
  uint64_t now = g_now();
  // The age counts from the last successful save or the opening, not from the latest change. A
  // change made long after a save is thus written on the next call.
  if (now - store->saveTime < minAgeNs) return 0;
  return stateSave(store);
}

void stateSaveAll(void) {
  for (StateStore *s = g_stores; s; s = s->next) stateSave(s);
}

// Saves first, while the contents still exist, and closes even if that fails. Every section
// pointer obtained from this store ends here.
void stateClose(StateStore *store) {
  if (!store) return;
  stateSave(store);
  // Walks the links rather than the stores, so removing the head needs no separate case.
  for (StateStore **pp = &g_stores; *pp; pp = &(*pp)->next)
    if (*pp == store) {
      *pp = store->next;
      break;
    }
  state_section_clear(&store->app);
  for (int i = 0; i < store->docCount; i++) state_free_document(store->docs[i]);
  free(store->docs);
  free(store);
}

// Windows forms of an absolute path: "/x", "\x", "C:...".
static int state_absolute(const char *p) {
  // Setting bit 32 turns an ASCII capital into its small letter, so 'C' and 'c' both pass. The
  // second character is read only after a letter, hence never beyond the end of an empty string.
  return p[0] == '/' || p[0] == '\\' || (((p[0] | 32) >= 'a' && (p[0] | 32) <= 'z') && p[1] == ':');
}

// Finds or creates the section of a document and makes it the newest. The pointer lasts until the
// section is trimmed, so opening further documents can end it. Paths are compared byte for byte
// after relative ones are joined to the current folder.
StateSection *stateDocument(StateStore *store, const char *path) {
  if (!store || !path || !path[0]) return NULL;
  char full[512];
  char cwd[512];
  if (!state_absolute(path) && _getcwd(cwd, sizeof cwd)) {
    int n = snprintf(full, sizeof full, "%s/%s", cwd, path);
    if (n < 0 || (size_t)n >= sizeof full) return NULL;  // never a shortened document path
  } else {
    if (strlen(path) >= sizeof full) return NULL;
    strCopy(full, path, sizeof full);
  }
  size_t len = strlen(full);
  while (len >= 2 && full[len - 1] == '/') full[--len] = 0;
  StateSection *sec = NULL;
  // There is no early exit: if the loaded file listed a path twice, the later section is used.
  for (int i = 0; i < store->docCount; i++)
    if (!strcmp(store->docs[i]->path, full)) sec = store->docs[i];
  // The newest document needs no new stamp, so asking for it repeatedly leaves the store clean.
  if (sec && sec->stamp == store->nextStamp - 1) return sec;
  // Must come before the stamp is taken, as raising nextStamp past INT32_MAX would overflow.
  if (store->nextStamp == INT32_MAX && !state_renumber(store)) return NULL;
  if (!sec) sec = state_add_document(store, full);
  if (!sec) return NULL;
  sec->stamp = store->nextStamp++;
  store->dirty = 1;
  state_trim(store);  // the section just stamped is the newest and stays
  return sec;
}

// ---- Workspaces

static WorkspaceHooks g_workspace;
static int g_workspaceSet;
static const char *const kWorkspaceSides[3] = {"left", "right", "bottom"};

// The struct is copied, so the caller's may go afterwards; null removes the hooks, and saving and
// loading then return -1. Single hooks may be null, as each is tested before use.
void workspaceHooksSet(const WorkspaceHooks *hooks) {
  g_workspaceSet = hooks != NULL;
  g_workspace = hooks ? *hooks : WorkspaceHooks{};
}

// Without dots, slashes or colons a name is always one file directly inside the workspaces folder;
// "../x" is refused.
static int workspace_name_ok(const char *name) {
  if (!name || !name[0]) return 0;
  for (const char *p = name; *p; p++) {
    char c = *p;
    int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
             c == '-' || c == '_';
    if (!ok) return 0;
  }
  return 1;
}

// On failure out is an empty string whenever it has room for one. The folders are made only for
// create, so loading leaves the disk untouched.
int workspacePath(const char *name, char *out, size_t size, int create) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!workspace_name_ok(name)) return 0;
  char folder[1024];
  int n = platformAppDataDir(folder, sizeof folder);
  if (n <= 0 || n > STATE_FOLDER_MAX) return 0;
  int len = snprintf(out, size, "%s/workspaces/%s.workspace", folder, name);
  if (len < 0 || (size_t)len >= size) {  // refused, never cut
    out[0] = 0;
    return 0;
  }
  if (create) state_make_folders(out);
  return 1;
}

static void workspace_write_panel(const char *name, int visible, void *user) {
  FILE *f = (FILE *)user;
  tomlWriteArrayTable(f, "panel");
  tomlWriteString(f, "type", name);
  tomlWriteBool(f, "visible", visible);
}

int workspaceSave(const char *name, void *dock) {
  char path[600];
  if (!g_workspaceSet || !workspacePath(name, path, sizeof path, 1)) return -1;
  char tmp[600];
  FILE *f = tomlFileBegin(path, tmp, sizeof tmp);
  if (!f) return -1;
  for (int side = 0; side < 3; side++) {
    char *text = NULL;
    // Above 0 means text was delivered, 0 that the side has none, below 0 out of memory. The text
    // is released with free below, so the hook must allocate it to match.
    int got = g_workspace.sideText ? g_workspace.sideText(dock, side, &text) : 0;
    if (got < 0) {  // out of memory: keep the old file rather than lose a side
      fclose(f);
      DeleteFileA(tmp);
      return -1;
    }
    // A quoted "null": a bare null is no TOML value, and the line would be skipped on loading.
    tomlWriteString(f, kWorkspaceSides[side], got > 0 && text ? text : "null");
    free(text);
  }
  char outer[256];
  int n = g_workspace.outerText ? g_workspace.outerText(dock, outer, sizeof outer) : -1;
  // Text that did not fit is left out rather than written cut; loading then finds no "outer" and
  // leaves that part of the dock alone.
  if (n > 0 && (size_t)n < sizeof outer) tomlWriteString(f, "outer", outer);
  // Has to come last, because each panel opens a [[panel]] table and top-level keys could not
  // follow it.
  if (g_workspace.forEachPanel) g_workspace.forEachPanel(workspace_write_panel, f);
  return tomlFileEnd(f, tmp, path);
}

// Returns -1 only when there are no hooks, the name is refused or the file does not load. A side
// or outer text that cannot be parsed is logged and the rest still applied, so 0 does not mean
// that everything was restored.
int workspaceLoad(const char *name, void *dock) {
  char path[600];
  if (!g_workspaceSet || !workspacePath(name, path, sizeof path, 0)) return -1;
  TomlDoc doc = {};
  if (tomlLoadFile(&doc, path) != 0) {
    tomlFree(&doc);
    return -1;
  }
  for (int side = 0; side < 3; side++) {
    const char *key = kWorkspaceSides[side];
    const TomlEntry *e = tomlFind(&doc, "", -1, key);
    // A side missing from the file, or one this dock does not have, stays as it is; so does one
    // saved as an empty string. Only "null" clears a side.
    if (!e || !g_workspace.hasSide || !g_workspace.hasSide(dock, side)) continue;
    if (e->type == TOML_STRING && e->value && !e->value[0]) continue;
    if (e->type == TOML_STRING && e->value && !strcmp(e->value, "null")) {  // saved without a tree
      if (g_workspace.sideClear) g_workspace.sideClear(dock, side);
      continue;
    }
    int ok = e->type == TOML_STRING && e->value && g_workspace.sideLoad &&
             g_workspace.sideLoad(dock, side, e->value, e->value + strlen(e->value)) == 0;
    if (!ok) KVT_LOG(LOG_WARN, "src/state", "workspace: %s in %s could not be parsed", key, path);
  }
  const TomlEntry *outer = tomlFind(&doc, "", -1, "outer");
  if (outer && g_workspace.outerRead) {
    int ok = outer->type == TOML_STRING && outer->value &&
             g_workspace.outerRead(dock, outer->value, outer->value + strlen(outer->value)) == 0;
    if (!ok) KVT_LOG(LOG_WARN, "src/state", "workspace: outer in %s could not be parsed", path);
  }
  int panels = tomlArrayCount(&doc, "panel");
  for (int i = 0; i < panels && g_workspace.setPanelVisible; i++) {
    char type[128];
    int32_t visible = 0;
    // A panel entry lacking a readable type or visible flag is passed over, and that panel keeps
    // its present state.
    if (tomlGetString(&doc, "panel", i, "type", type, sizeof type) != 0) continue;
    if (tomlGetBool(&doc, "panel", i, "visible", &visible) != 0) continue;
    g_workspace.setPanelVisible(type, visible);
  }
  tomlFree(&doc);
  return 0;
}
