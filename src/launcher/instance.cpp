// Launcher core: the one launcher of a data folder (a named mapping holding the holder's process
// id) and the second start's hand-over to its window.
#include "launcher/instance.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "core/hash.h"
#include "core/log.h"
#include "launcher/plat.h"

#define INSTANCE_LOG_SOURCE "src/instance"

static HANDLE g_held;  // the mapping of the folder this process holds

int instanceName(const char *dataDir, char *out) {
  if (!out) return 0;
  out[0] = 0;
  if (!dataDir || !dataDir[0]) return 0;
  char key[PLAT_PATH_MAX * 3];
  size_t n = 0;
  for (const char *c = dataDir; *c && n + 1 < sizeof key; c++) {
    char ch = *c == '\\' ? '/' : *c;
    key[n++] = ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch;
  }
  while (n > 1 && key[n - 1] == '/') n--;
  unsigned char digest[32];
  Sha256Ctx ctx;
  sha256Init(&ctx);
  sha256Update(&ctx, key, n);
  sha256Final(&ctx, digest);
  char hex[65];
  sha256Hex(digest, hex);
  snprintf(out, INSTANCE_NAME_MAX, "Local\\kvt-morvi-%.32s", hex);
  return 1;
}

// The holder's process id from the mapping, 0 when it cannot be read (or is not written yet).
static unsigned long instance_holder(HANDLE mapping) {
  unsigned long pid = 0;
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(uint32_t));
  if (view) {
    uint32_t id = 0;
    memcpy(&id, view, sizeof id);  // written once, before any other process can open the mapping's name
    pid = id;
    UnmapViewOfFile(view);
  }
  return pid;
}

int instanceClaim(const char *dataDir, unsigned long *holder) {
  if (holder) *holder = 0;
  char name[INSTANCE_NAME_MAX];
  if (!instanceName(dataDir, name)) return 1;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  if (!mapping) {
    KVT_LOG(LOG_WARN, INSTANCE_LOG_SOURCE, "instance: the data folder's lock could not be made (%lu)",
            GetLastError());
    return 1;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (holder) *holder = instance_holder(mapping);
    CloseHandle(mapping);
    return 0;
  }
  void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
  if (view) {
    uint32_t id = (uint32_t)GetCurrentProcessId();
    memcpy(view, &id, sizeof id);
    UnmapViewOfFile(view);
  }
  if (g_held) CloseHandle(g_held);
  g_held = mapping;
  return 1;
}

void instanceRelease(void) {
  if (g_held) CloseHandle(g_held);
  g_held = nullptr;
}

struct InstanceFind {
  DWORD pid;
  const char *title;
  HWND found;
};

static BOOL CALLBACK instance_window(HWND hwnd, LPARAM param) {
  InstanceFind *f = (InstanceFind *)param;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != f->pid || GetParent(hwnd) || !IsWindowVisible(hwnd)) return TRUE;
  wchar_t wide[256];
  char title[512];
  int n = GetWindowTextW(hwnd, wide, 256);
  if (n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, wide, n + 1, title, sizeof title, nullptr, nullptr)) return TRUE;
  if (strcmp(title, f->title) != 0) return TRUE;
  f->found = hwnd;
  return FALSE;
}

int instanceForward(unsigned long pid, const char *title, int waitMs) {
  if (!pid || !title) return 0;
  InstanceFind f = {(DWORD)pid, title, nullptr};
  for (int waited = 0;; waited += 100) {
    EnumWindows(instance_window, (LPARAM)&f);
    if (f.found || waited >= waitMs) break;
    Sleep(100);
  }
  if (!f.found) return 0;
  if (IsIconic(f.found)) ShowWindow(f.found, SW_RESTORE);
  SetForegroundWindow(f.found);
  return 1;
}

int instanceStart(const char *title) {
  char data[PLAT_PATH_MAX];
  if (!platDataDir(data, sizeof data)) return 1;
  unsigned long holder = 0;
  if (instanceClaim(data, &holder)) return 1;
  // The holder may have just started: its id and window can be a moment behind.
  for (int i = 0; i < 50 && !holder; i++) {
    Sleep(100);
    if (instanceClaim(data, &holder)) return 1;  // it ended meanwhile
  }
  int forwarded = instanceForward(holder, title, 5000);
  KVT_LOG(LOG_INFO, INSTANCE_LOG_SOURCE, "instance: a launcher (process %lu) already runs on %s; %s", holder, data,
          forwarded ? "its window was brought forward" : "its window was not found");
  return 0;
}
