// Pages: what the settings window does with its items: key capture into HID usages, binding
// names, the change callback (bindings swap, the cache, log and history actions).
#include "prefs_window.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "files.h"
#include "pages.h"
#include "plat.h"

#define PREFS_SRC "src/prefs"

// Turns a key press into a HID usage, or 0 when it cannot be a binding. The modifiers only decide
// whether the key is accepted; they are not part of the result.
int prefsKeyCapture(int keyCode, int scanCode, int modifiers) {
  int navigation = keyCode >= 260 && keyCode <= 269;
  static const int shared[] = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  int isShared = 0;
  for (int s : shared) isShared |= s == scanCode;
  // Two keys can share one of these scan codes, and the key code tells them apart: scan 75 with
  // key code 263 looks for the extended row, with a key code outside 260..269 for the plain one.
  int wantExtended = isShared ? navigation : 0;
  int usage = 0, first = 0;
  for (const KeyRow &r : kKeyRows) {
    if (r.scan != scanCode) continue;
    if (!first) first = r.usage;
    if (r.extended == wantExtended) {
      usage = r.usage;
      break;
    }
  }
  // With no row of the wanted kind, the first row with this scan code counts, so a key listed only
  // as extended is still found.
  if (!usage) usage = first;
  // Usages 224..231 are the modifier keys themselves, which cannot be bound alone.
  if (!usage || (usage >= 224 && usage <= 231)) return 0;
  // Without a modifier only F1..F24, Print Screen, Scroll Lock and Pause pass, so plain typing
  // cannot trigger a binding: A (4) alone gives 0.
  if (!modifiers && !((usage >= 58 && usage <= 72) || (usage >= 104 && usage <= 115))) return 0;
  return usage;
}

// The low 16 bits hold the usage and bits 16..19 the modifiers: 0x20004 becomes "Ctrl+A" and
// returns 6.
int prefsKeyName(int32_t binding, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  size_t n = 0;
  static const struct {
    int bit;
    const char *text;
  } prefixes[] = {{1 << 17, "Ctrl+"}, {1 << 18, "Alt+"}, {1 << 16, "Shift+"}, {1 << 19, "Super+"}};
  for (const auto &p : prefixes) {
    if (!(binding & p.bit)) continue;
    size_t len = strlen(p.text);
    // A prefix that does not fit whole is left out and ends the name; out is already terminated,
    // as each copy includes the terminator.
    if (n + len >= size) return (int)n;
    memcpy(out + n, p.text, len + 1);
    n += len;
  }
  int usage = binding & 0xFFFF;
  char name[48];
  static const struct {
    int usage;
    const char *name;
  } names[] = {{40, "Enter"},     {41, "Esc"},         {42, "Backspace"}, {43, "Tab"},       {44, "Space"},
               {70, "Print Screen"}, {71, "Scroll Lock"}, {72, "Pause"},  {73, "Insert"},    {74, "Home"},
               {75, "Page Up"},   {76, "Delete"},      {77, "End"},       {78, "Page Down"}, {79, "Right"},
               {80, "Left"},      {81, "Down"},        {82, "Up"}};
  // The offsets continue the numbering: 4 gives A, 30 gives 1, 69 gives F12 and 104 gives F13.
  // Zero follows 9 in HID order, hence its own case.
  if (usage >= 4 && usage <= 29) snprintf(name, sizeof name, "%c", 'A' + usage - 4);
  else if (usage >= 30 && usage <= 38) snprintf(name, sizeof name, "%d", usage - 29);
  else if (usage == 39) snprintf(name, sizeof name, "0");
  else if (usage >= 58 && usage <= 69) snprintf(name, sizeof name, "F%d", usage - 57);
  else if (usage >= 104 && usage <= 115) snprintf(name, sizeof name, "F%d", usage - 91);
  else if (usage == PREFS_MOUSE_MIDDLE) snprintf(name, sizeof name, "%s", uiText(358));
  else if (usage == PREFS_MOUSE_BACK) snprintf(name, sizeof name, "%s", uiText(359));
  else if (usage == PREFS_MOUSE_FORWARD) snprintf(name, sizeof name, "%s", uiText(360));
  else {
    // The hex form stands for a usage without a name, such as 0x2D for 45; a match in the table
    // overwrites it.
    snprintf(name, sizeof name, "0x%02X", usage);
    for (const auto &e : names)
      if (e.usage == usage) snprintf(name, sizeof name, "%s", e.name);
  }
  snprintf(out + n, size - n, "%s", name);
  // Measured from out, since snprintf would return the uncut length.
  return (int)strlen(out);
}

static void prefsCacheFolder(char *out, size_t size) {
  char data[PLAT_PATH_MAX];
  if (!platDataDir(data, sizeof data)) snprintf(data, sizeof data, ".");
  snprintf(out, size, "%s/cache", data);
}

// With folder set, a plain file of that name counts as missing; without it either kind passes.
static int prefsExists(const char *path, int folder) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (!folder || (a & FILE_ATTRIBUTE_DIRECTORY));
}

static void prefsCacheClear(void) {
  char cache[1100];
  prefsCacheFolder(cache, sizeof cache);
  if (prefsExists(cache, 1) && !fileRemoveTree(cache))
    KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the cache folder %s could not be deleted", cache);
  // Made again even after a failed or skipped delete, so the folder is there for later use.
  platMakeFolders(cache);
}

static void prefsCacheOpenDir(void) {
  char cache[1100];
  prefsCacheFolder(cache, sizeof cache);
  platMakeFolders(cache);
  if (!pagesOpenPath(cache)) KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the cache folder %s could not be opened", cache);
}

static void prefsLogShow(void) {
  char root[PLAT_PATH_MAX], log[PLAT_PATH_MAX + 32];
  platRootGet(root);
  snprintf(log, sizeof log, "%s/bin/log.txt", root);
  // When the log is missing or cannot be shown selected, the root folder is opened instead.
  if (prefsExists(log, 0) && pagesOpenSelected(log)) return;
  platMakeFolders(root);
  if (!pagesOpenPath(root)) KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the log folder %s could not be opened", root);
}

// Expects values to hold the edit and loaded the state before it.
void prefsAction(Launcher *l, int index) {
  PrefsValues *v = &l->prefs.values;
  PrefsValues *was = &l->prefs.loaded;
  if (index >= 0 && index <= 2) {
    int32_t *b[3] = {&v->releaseBinding, &v->shotBinding, &v->overlayBinding};
    int32_t *old[3] = {&was->releaseBinding, &was->shotBinding, &was->overlayBinding};
    int32_t now = *b[index];
    // A key taken from another action is swapped: with release on A and shot on B, setting shot to
    // A gives release B. An unbound 0 may repeat.
    for (int i = 0; i < 3; i++)
      if (i != index && now != 0 && *b[i] == now) *b[i] = *old[index];
  }
  // Copied after the swap, which needs the old bindings; this state is then the baseline of the
  // next change.
  if (index >= 0 && index <= 13) {
    *was = *v;
    return;
  }
  // Each request flag is cleared once handled, and loaded stays as it was. Index 17 only raises a
  // request in the launcher record.
  if (index == 14) prefsCacheClear(), v->clearCache = 0;
  else if (index == 15) prefsCacheOpenDir(), v->openCache = 0;
  else if (index == 16) prefsLogShow(), v->showLog = 0;
  else if (index == 17) l->historyClearRequest = 1, v->clearHistory = 0;
}
