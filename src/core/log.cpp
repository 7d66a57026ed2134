// The process log: level filter, stamped lines to standard error and "bin/log.txt", one lock.
#include "core/log.h"

#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "core/thread.h"

namespace {
Mutex g_lock = {};
FILE *g_file = nullptr;
int32_t g_minLevel = LOG_INFO;  // atomic: read without the lock
int g_colour = 0;

const char *const kPlain[6] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
const char *const kColoured[6] = {
    "\x1b[90mTRACE\x1b[0m", "\x1b[36mDEBUG\x1b[0m", "\x1b[32mINFO\x1b[0m",
    "\x1b[33mWARN\x1b[0m",  "\x1b[31mERROR\x1b[0m", "\x1b[41;37mFATAL\x1b[0m",
};
}  // namespace

// Drops trailing CR and LF; every other control byte becomes '?'.
static void log_clean_text(char *text) {
  size_t n = strlen(text);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = 0;  // the line ends anyway
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c < 0x20 || c == 0x7F) text[i] = '?';
  }
}

// One line, written by a caller that holds the lock (or found it held at a crash).
static void log_emit(int level, const char *source, int line, const char *func, const char *fmt,
                     va_list ap) {
  if (level > 5 || level < atomicLoadRelaxed(&g_minLevel)) return;
  struct timespec ts = {};
  clock_gettime(CLOCK_REALTIME, &ts);
  char stamp[32];
  stamp[0] = 0;
  time_t secs = ts.tv_sec;
  struct tm local;
  if (localtime_s(&local, &secs) == 0) {
    if (strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0) stamp[0] = 0;
  }
  size_t sl = strlen(stamp);
  if (sl + 6 <= sizeof stamp) snprintf(stamp + sl, sizeof stamp - sl, ".%03ld", (long)(ts.tv_nsec / 1000000));

  char msg[2048];
  if (vsnprintf(msg, sizeof msg, fmt ? fmt : "", ap) < 0) msg[0] = 0;
  log_clean_text(msg);

  const char *tag = (level >= 0 && level <= 5) ? kPlain[level] : "?????";
  const char *src = source ? source : "";
  const char *fn = func ? func : "";
  // Colours only on a terminal; the file always has the plain tags.
  fprintf(stderr, "%s [%s] %s:%d %s  %s\n", stamp, g_colour && level >= 0 && level <= 5 ? kColoured[level] : tag, src,
          line, fn, msg);
  fflush(stderr);
  if (g_file) {
    fprintf(g_file, "%s [%s] %s:%d %s  %s\n", stamp, tag, src, line, fn, msg);
    fflush(g_file);
  }
}

void logWrite(int level, const char *source, int line, const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  mutexLock(&g_lock);
  log_emit(level, source, line, func, fmt, ap);
  mutexUnlock(&g_lock);
  va_end(ap);
}

void logWriteTry(int level, const char *source, int line, const char *func, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int locked = mutexTryLock(&g_lock);
  log_emit(level, source, line, func, fmt, ap);
  if (locked) mutexUnlock(&g_lock);
  va_end(ap);
}

void logOpen(const char *folder, int minLevel) {
  mutexLock(&g_lock);
  if (folder && folder[0] && strlen(folder) <= 1011) {
    size_t len = strlen(folder);
    bool slash = folder[len - 1] == '/';
    char dir[1100];
    snprintf(dir, sizeof dir, slash ? "%sbin" : "%s/bin", folder);
    CreateDirectoryA(dir, nullptr);  // exists or parent missing: the open below decides
    char path[1024];
    snprintf(path, sizeof path, slash ? "%sbin/log.txt" : "%s/bin/log.txt", folder);
    FILE *f = fopen(path, "a");
    if (g_file && g_file != f) fclose(g_file);
    g_file = f;
  }
  atomicStoreRelaxed(&g_minLevel, (int32_t)minLevel);
  g_colour = _isatty(_fileno(stderr)) ? 1 : 0;
  mutexUnlock(&g_lock);
}

void logClose(void) {
  mutexLock(&g_lock);
  if (g_file) fclose(g_file);
  g_file = nullptr;
  mutexUnlock(&g_lock);
}

void logSetLevel(int level) {
  mutexLock(&g_lock);
  atomicStoreRelaxed(&g_minLevel, (int32_t)level);
  mutexUnlock(&g_lock);
}

int logGetLevel(void) { return atomicLoadRelaxed(&g_minLevel); }
