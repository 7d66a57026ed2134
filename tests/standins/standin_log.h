// Helpers of the Windows stand-ins: the appended log named by KVT_STANDIN_LOG, whose lines begin
// with the program's name (none when it is opened without one), UTF-8 texts of wide ones, and
// their script files read whole and taken line by line.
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

// A whole file; empty when it cannot be read.
static inline std::string standinReadAll(const wchar_t *path) {
  FILE *f = _wfopen(path, L"rb");
  if (!f) return "";
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
  fclose(f);
  return out;
}

// The line of text at *pos (without its "\r\n" or "\n") into line, *pos moved past it; 0 at the end.
static inline int standinNextLine(const std::string &text, size_t *pos, std::string *line) {
  if (*pos >= text.size()) return 0;
  size_t e = text.find('\n', *pos);
  if (e == std::string::npos) e = text.size();
  *line = text.substr(*pos, e - *pos);
  *pos = e + 1;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return 1;
}
