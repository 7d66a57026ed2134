// A stand-in for Windows setup programs (setup.exe, 32 and 64 bits) and for msiexec.exe: records
// how it was started and does what its script says.
//
// Script: setup.exe reads "<its own path>.txt" (the sidecar beside it); msiexec.exe reads the
// package named after "/i" (a stand-in .msi is a script). Lines:
//   file PLACE REL TEXT   writes TEXT into PLACE/REL (folders made); PLACE is "target" (the
//                         "/DIR=" or "/D=" value), "self" (the program's folder) or the name of an
//                         environment variable (ProgramFiles(x86), ProgramData, TEMP, ...)
//   copy PLACE REL SIDE   copies SIDE (relative to the program's folder) to PLACE/REL
//   child MS              starts a copy of itself that lives MS milliseconds after this one ends
//   sleep MS              waits
//   exit N                ends with code N (after the lines above it)
// Log lines (KVT_STANDIN_LOG, appended): "NAME bits B", "NAME argc N", "NAME argv I TEXT",
// "NAME env __COMPAT_LAYER=VALUE", "NAME cwd PATH", "NAME wrote PATH", "NAME exit N", where NAME
// is "setup" or "msiexec"; a child logs "NAME child ended".
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "standin_log.h"
#include <vector>

#ifdef KVT_STANDIN_MSIEXEC
static const char *const kName = "msiexec";
#else
static const char *const kName = "setup";
#endif


static std::wstring wide(const std::string &s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
  std::wstring w(n > 0 ? n - 1 : 0, 0);
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

static void makeParents(const std::string &path) {
  for (size_t i = 3; i < path.size(); i++)
    if (path[i] == '\\' || path[i] == '/') CreateDirectoryW(wide(path.substr(0, i)).c_str(), NULL);
}

static bool writeAll(const std::string &path, const std::string &bytes) {
  makeParents(path);
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL) && put == bytes.size();
  CloseHandle(h);
  return ok;
}

static std::string folderOf(const std::string &path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int main(void) {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  standinLogOpen(kName);
  if (argc >= 3 && !wcscmp(argv[1], L"--child")) {
    Sleep((DWORD)_wtoi(argv[2]));
    logLine("child ended");
    return 0;
  }
  wchar_t self[1100];
  GetModuleFileNameW(NULL, self, 1100);
  std::string selfPath = utf8(self), selfFolder = folderOf(selfPath);
  logLine("bits %d", (int)(sizeof(void *) * 8));
  logLine("argc %d", argc);
  std::string target, package;
  for (int i = 0; i < argc; i++) {
    std::string a = utf8(argv[i]);
    logLine("argv %d %s", i, a.c_str());
    if (!_strnicmp(a.c_str(), "/DIR=", 5)) target = a.substr(5);
    if (!_strnicmp(a.c_str(), "/D=", 3)) target = a.substr(3);
    if (!_stricmp(a.c_str(), "/i") && i + 1 < argc) package = utf8(argv[i + 1]);
  }
  wchar_t layer[200];
  DWORD n = GetEnvironmentVariableW(L"__COMPAT_LAYER", layer, 200);
  logLine("env __COMPAT_LAYER=%s", n && n < 200 ? utf8(layer).c_str() : "");
  wchar_t cwd[1100];
  GetCurrentDirectoryW(1100, cwd);
  logLine("cwd %s", utf8(cwd).c_str());

#ifdef KVT_STANDIN_MSIEXEC
  std::string script = standinReadAll(wide(package).c_str());
#else
  std::string script = standinReadAll(wide(selfPath + ".txt").c_str());
#endif
  int code = 0;
  std::string line;
  for (size_t p = 0; standinNextLine(script, &p, &line);) {
    char word[16] = "", place[200] = "", rel[600] = "";
    int textAt = 0;
    if (sscanf(line.c_str(), "%15s %199s %599s %n", word, place, rel, &textAt) < 1) continue;
    std::string where = !strcmp(place, "target") ? target : !strcmp(place, "self") ? selfFolder : "";
    if (where.empty() && place[0]) {
      wchar_t value[1100];
      DWORD got = GetEnvironmentVariableW(wide(place).c_str(), value, 1100);
      if (got && got < 1100) where = utf8(value);
    }
    if (!strcmp(word, "file") || !strcmp(word, "copy")) {
      if (where.empty()) {
        logLine("no place %s", place);
        continue;
      }
      std::string path = where + "\\" + rel;
      std::string rest = textAt > 0 ? line.substr((size_t)textAt) : "";
      std::string bytes = !strcmp(word, "file") ? rest : standinReadAll(wide(selfFolder + "\\" + rest).c_str());
      if (writeAll(path, bytes)) logLine("wrote %s", path.c_str());
    } else if (!strcmp(word, "child")) {
      std::wstring line16 = L"\"" + std::wstring(self) + L"\" --child " + wide(place);
      STARTUPINFOW si = {};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi = {};
      if (CreateProcessW(self, &line16[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
      }
    } else if (!strcmp(word, "sleep")) {
      Sleep((DWORD)atoi(place));
    } else if (!strcmp(word, "exit")) {
      code = atoi(place);
      break;
    }
  }
  logLine("exit %d", code);
  return code;
}
