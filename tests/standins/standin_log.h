// Helpers of the Windows stand-ins: the appended log named by KVT_STANDIN_LOG, whose lines begin
// with the program's name (none when it is opened without one), and UTF-8 texts of wide ones.
#pragma once
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

#include <string>

static FILE *g_standinLog;
static const char *g_standinName;

static void standinLogOpen(const char *name) {
  g_standinName = name;
  wchar_t path[1100];
  if (GetEnvironmentVariableW(L"KVT_STANDIN_LOG", path, 1100)) g_standinLog = _wfopen(path, L"ab");
}

static void logLine(const char *fmt, ...) {
  if (!g_standinLog) return;
  va_list ap;
  va_start(ap, fmt);
  if (g_standinName) fprintf(g_standinLog, "%s ", g_standinName);
  vfprintf(g_standinLog, fmt, ap);
  va_end(ap);
  fputc('\n', g_standinLog);
  fflush(g_standinLog);
}

static inline void standinLogClose(void) {
  if (g_standinLog) fclose(g_standinLog);
  g_standinLog = NULL;
}

static std::string utf8(const wchar_t *w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  std::string s(n > 0 ? n - 1 : 0, 0);
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, NULL, NULL);
  return s;
}
