// Launcher core: install root and data folders.
#include "launcher/plat.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/platform_win32.h"

// Picks the folders the launcher works in, creates them on request and logs a crash. The install
// root is looked for beside the program first and falls back to the data folder, whose base comes
// from environment variables; the configuration folder takes its base from the platform layer.
// Both of those end in the same subfolder and come out with forward slashes. No result is cached,
// so a repeated call asks the system again.
static void plat_slashes(char *s) {
  for (; *s; s++)
    if (*s == '\\') *s = '/';
}

// An environment variable as UTF-8; 0 when unset, empty or too long.
static int plat_env(const wchar_t *name, char *out, size_t size) {
  wchar_t wide[2048];
  DWORD n = GetEnvironmentVariableW(name, wide, 2048);
  // On success the count leaves out the terminator; a buffer that is too small gives the size
  // needed instead, so 2048 or more means there is no usable text.
  if (n == 0 || n >= 2048) return 0;
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, NULL, NULL);
  // The length includes the terminator, so 1 is an empty value and 0 a failed conversion, such as
  // one that does not fit.
  return len > 1;
}

static int plat_kvt_folder(const char *base, char *out, size_t size) {
  int n = snprintf(out, size, "%s/kvt-morvi", base);
  if (n < 0 || (size_t)n >= size) {
    if (size) out[0] = 0;
    return 0;
  }
  plat_slashes(out);
  return 1;
}

int platDataDir(char *out, size_t size) {
  if (!out || !size) return 0;
  char base[PLAT_PATH_MAX * 3];
  if (!plat_env(L"LOCALAPPDATA", base, sizeof base) && !plat_env(L"APPDATA", base, sizeof base)) strcpy(base, ".");
  return plat_kvt_folder(base, out, size);
}

int platConfigDir(char *out, size_t size) {
  if (!out || !size) return 0;
  char base[PLAT_PATH_MAX * 3];
  int n = platformAppDataDir(base, sizeof base);
  if (n <= 0 || (size_t)n >= sizeof base) {
    out[0] = 0;
    return 0;
  }
  return plat_kvt_folder(base, out, size);
}

void platRootFrom(const char *programDir, char *out) {
  char root[PLAT_PATH_MAX];
  int n = programDir ? snprintf(root, sizeof root, "%s/..", programDir) : -1;
  if (n > 0 && (size_t)n < sizeof root) {
    plat_slashes(root);
    DWORD attr = GetFileAttributesA(root);
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_READONLY)) {
      memcpy(out, root, (size_t)n + 1);
      return;
    }
  }
  if (!platDataDir(out, PLAT_PATH_MAX)) strcpy(out, "./kvt-morvi");
}

void platRootGet(char *out) {
  char dir[1024];
  int n = platformExeDir(dir, sizeof dir);
  platRootFrom(n > 0 && n < (int)sizeof dir ? dir : NULL, out);
}

void platMakeFolders(const char *path) {
  if (!path || !path[0]) return;
  char buf[PLAT_PATH_MAX * 2];
  size_t len = strlen(path);
  if (len >= sizeof buf) return;
  memcpy(buf, path, len + 1);
  // Starting at 1 keeps a leading separator from being cut to an empty path. "C:/a/b" tries "C:",
  // then "C:/a", and the call after the loop makes the last folder.
  for (size_t i = 1; i < len; i++) {
    if (buf[i] != '/' && buf[i] != '\\') continue;
    char c = buf[i];
    buf[i] = 0;
    CreateDirectoryA(buf, NULL);
    buf[i] = c;
  }
  CreateDirectoryA(buf, NULL);
}

long __stdcall platCrashFilter(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *r = info ? info->ExceptionRecord : NULL;
  DWORD code = r ? r->ExceptionCode : 0;
  void *address = r ? r->ExceptionAddress : NULL;
  MEMORY_BASIC_INFORMATION region;
  void *base = NULL;
  // For code inside a loaded module the allocation base is the module's load address, so the
  // logged offset can be compared between runs that loaded it elsewhere.
  if (address && VirtualQuery(address, &region, sizeof region) == sizeof region) base = region.AllocationBase;
  void *access = r && r->NumberParameters >= 2 ? (void *)r->ExceptionInformation[1] : NULL;
  logWriteTry(LOG_ERROR, "src/plat", 81, "platCrashFilter",
              "crash: exception %08lx at %p in thread %lu, access address %p, image base %p, offset 0x%llx",
              (unsigned long)code, address, (unsigned long)GetCurrentThreadId(), access, base,
              (unsigned long long)((uintptr_t)address - (uintptr_t)base));
  return 0;
}
