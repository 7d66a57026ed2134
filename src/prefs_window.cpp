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

const PrefsScanRow prefsScanTable[PREFS_SCAN_ROWS] = {
    {4, 0x1E, 0},   {5, 0x30, 0},   {6, 0x2E, 0},   {7, 0x20, 0},   {8, 0x12, 0},   {9, 0x21, 0},   {10, 0x22, 0},
    {11, 0x23, 0},  {12, 0x17, 0},  {13, 0x24, 0},  {14, 0x25, 0},  {15, 0x26, 0},  {16, 0x32, 0},  {17, 0x31, 0},
    {18, 0x18, 0},  {19, 0x19, 0},  {20, 0x10, 0},  {21, 0x13, 0},  {22, 0x1F, 0},  {23, 0x14, 0},  {24, 0x16, 0},
    {25, 0x2F, 0},  {26, 0x11, 0},  {27, 0x2D, 0},  {28, 0x15, 0},  {29, 0x2C, 0},  {30, 0x02, 0},  {31, 0x03, 0},
    {32, 0x04, 0},  {33, 0x05, 0},  {34, 0x06, 0},  {35, 0x07, 0},  {36, 0x08, 0},  {37, 0x09, 0},  {38, 0x0A, 0},
    {39, 0x0B, 0},  {40, 0x1C, 0},  {41, 0x01, 0},  {42, 0x0E, 0},  {43, 0x0F, 0},  {44, 0x39, 0},  {45, 0x0C, 0},
    {46, 0x0D, 0},  {47, 0x1A, 0},  {48, 0x1B, 0},  {49, 0x2B, 0},  {51, 0x27, 0},  {52, 0x28, 0},  {53, 0x29, 0},
    {54, 0x33, 0},  {55, 0x34, 0},  {56, 0x35, 0},  {57, 0x3A, 0},  {58, 0x3B, 0},  {59, 0x3C, 0},  {60, 0x3D, 0},
    {61, 0x3E, 0},  {62, 0x3F, 0},  {63, 0x40, 0},  {64, 0x41, 0},  {65, 0x42, 0},  {66, 0x43, 0},  {67, 0x44, 0},
    {68, 0x57, 0},  {69, 0x58, 0},  {71, 0x46, 0},  {73, 0x52, 1},  {74, 0x47, 1},  {75, 0x49, 1},  {76, 0x53, 1},
    {77, 0x4F, 1},  {78, 0x51, 1},  {79, 0x4D, 1},  {80, 0x4B, 1},  {81, 0x50, 1},  {82, 0x48, 1},  {83, 0x45, 0},
    {84, 0x35, 1},  {85, 0x37, 0},  {86, 0x4A, 0},  {87, 0x4E, 0},  {88, 0x1C, 1},  {89, 0x4F, 0},  {90, 0x50, 0},
    {91, 0x51, 0},  {92, 0x4B, 0},  {93, 0x4C, 0},  {94, 0x4D, 0},  {95, 0x47, 0},  {96, 0x48, 0},  {97, 0x49, 0},
    {98, 0x52, 0},  {99, 0x53, 0},  {100, 0x56, 0}, {224, 0x1D, 0}, {225, 0x2A, 0}, {226, 0x38, 0}, {227, 0x5B, 1},
    {228, 0x1D, 1}, {229, 0x36, 0}, {230, 0x38, 1}, {231, 0x5C, 1},
};

int prefsKeyCapture(int keyCode, int scanCode, int modifiers) {
  int navigation = keyCode >= 260 && keyCode <= 269;
  static const int shared[] = {71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  int isShared = 0;
  for (int s : shared) isShared |= s == scanCode;
  int wantExtended = isShared ? navigation : 0;
  int usage = 0, first = 0;
  for (const PrefsScanRow &r : prefsScanTable) {
    if (r.scan != scanCode) continue;
    if (!first) first = r.usage;
    if (r.extended == wantExtended) {
      usage = r.usage;
      break;
    }
  }
  if (!usage) usage = first;
  if (!usage || (usage >= 224 && usage <= 231)) return 0;
  if (!modifiers && !((usage >= 58 && usage <= 72) || (usage >= 104 && usage <= 115))) return 0;
  return usage;
}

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
  if (usage >= 4 && usage <= 29) snprintf(name, sizeof name, "%c", 'A' + usage - 4);
  else if (usage >= 30 && usage <= 38) snprintf(name, sizeof name, "%d", usage - 29);
  else if (usage == 39) snprintf(name, sizeof name, "0");
  else if (usage >= 58 && usage <= 69) snprintf(name, sizeof name, "F%d", usage - 57);
  else if (usage >= 104 && usage <= 115) snprintf(name, sizeof name, "F%d", usage - 91);
  else if (usage == PREFS_MOUSE_MIDDLE) snprintf(name, sizeof name, "%s", uiText(358));
  else if (usage == PREFS_MOUSE_BACK) snprintf(name, sizeof name, "%s", uiText(359));
  else if (usage == PREFS_MOUSE_FORWARD) snprintf(name, sizeof name, "%s", uiText(360));
  else {
    snprintf(name, sizeof name, "0x%02X", usage);
    for (const auto &e : names)
      if (e.usage == usage) snprintf(name, sizeof name, "%s", e.name);
  }
  snprintf(out + n, size - n, "%s", name);
  return (int)strlen(out);
}

static void prefsCacheFolder(char *out, size_t size) {
  char data[PLAT_PATH_MAX];
  if (!platDataDir(data, sizeof data)) snprintf(data, sizeof data, ".");
  snprintf(out, size, "%s/cache", data);
}

static int prefsExists(const char *path, int folder) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (!folder || (a & FILE_ATTRIBUTE_DIRECTORY));
}

static void prefsCacheClear(void) {
  char cache[1100];
  prefsCacheFolder(cache, sizeof cache);
  if (prefsExists(cache, 1) && !fileRemoveTree(cache))
    KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the cache folder %s could not be deleted", cache);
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
  if (prefsExists(log, 0) && pagesOpenSelected(log)) return;
  platMakeFolders(root);
  if (!pagesOpenPath(root)) KVT_LOG(LOG_WARN, PREFS_SRC, "prefs: the log folder %s could not be opened", root);
}

void prefsAction(Launcher *l, int index) {
  PrefsValues *v = &l->prefs.values;
  PrefsValues *was = &l->prefs.loaded;
  if (index >= 0 && index <= 2) {
    int32_t *b[3] = {&v->releaseBinding, &v->shotBinding, &v->overlayBinding};
    int32_t *old[3] = {&was->releaseBinding, &was->shotBinding, &was->overlayBinding};
    int32_t now = *b[index];
    for (int i = 0; i < 3; i++)
      if (i != index && now != 0 && *b[i] == now) *b[i] = *old[index];
  }
  if (index >= 0 && index <= 13) {
    *was = *v;
    return;
  }
  if (index == 14) prefsCacheClear(), v->clearCache = 0;
  else if (index == 15) prefsCacheOpenDir(), v->openCache = 0;
  else if (index == 16) prefsLogShow(), v->showLog = 0;
  else if (index == 17) l->historyClearRequest = 1, v->clearHistory = 0;
}
