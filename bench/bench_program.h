// Set-up shared by the benchmarks that start the built program: an installed-shaped root in TEMP
// with offline settings and a cached catalogue, the program started in it, and its window.
#pragma once
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "catalog_doc.h"
#include "launcher/catalog.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/plat.h"

struct BenchProgramRoot {
  std::string base, root, local, app;
  std::string log() const { return root + "/bin/log.txt"; }
  std::string startedMark() const { return local + "/kvt-morvi/update/started"; }
};

// A fresh root TEMP/name: the built program, its themes and res folder, every address on a closed
// loopback port (the sync fails at once and nothing leaves the machine), a cached catalogue of
// `games` games, and APPDATA, LOCALAPPDATA and KVT_UPDATE_PENDING (the program's "started" mark
// after its first shown frame) set for the programs started next.
static inline BenchProgramRoot benchProgramRoot(const char *name, int games) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  BenchProgramRoot r;
  r.base = std::string(temp) + name;
  for (char &c : r.base)
    if (c == '\\') c = '/';
  fileRemoveTree(r.base.c_str());
  r.root = r.base + "/root";
  r.local = r.base + "/local";
  r.app = r.base + "/roaming";
  platMakeFolders((r.root + "/bin").c_str());
  platMakeFolders((r.local + "/kvt-morvi/cache").c_str());
  platMakeFolders((r.local + "/kvt-morvi/update").c_str());
  platMakeFolders(r.app.c_str());
  std::string built = std::string(KVT_ROOT_DIR);
  fileCopy((built + "/bin/kvt-morvi.exe").c_str(), (r.root + "/bin/kvt-morvi.exe").c_str());
  fileCopyTree((built + "/bin/themes").c_str(), (r.root + "/bin").c_str());
  platMakeFolders((r.root + "/res").c_str());
  fileCopyTree((built + "/res/icons").c_str(), (r.root + "/res").c_str());
  fileCopy((built + "/res/kvt_vector.svg").c_str(), (r.root + "/res/kvt_vector.svg").c_str());
  const char *settings = "hub_site = \"http://127.0.0.1:9/\"\nhub_host = \"127.0.0.1\"\n"
                         "file_server = \"http://127.0.0.1:9/files/KVT/\"\nfile_mirror = \"http://127.0.0.1:9/mirror/KVT/\"\n"
                         "release_folder = \"http://127.0.0.1:9/tiedostot/\"\nvideo_thumb_base = \"http://127.0.0.1:9/thumbs\"\n"
                         "stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n";
  std::string endpoints = r.root + "/bin/endpoints.txt";
  fileWrite(endpoints.c_str(), settings, strlen(settings));
  endpointsLoad((r.root + "/bin").c_str());
  char prefix[400];
  catalogDownloadPrefix(PLATFORM_DOS, prefix, sizeof prefix);
  std::string doc = catalogDocument(games, prefix);
  std::string cached = r.local + "/kvt-morvi/cache/games.json";
  fileWrite(cached.c_str(), doc.data(), doc.size());
  SetEnvironmentVariableA("LOCALAPPDATA", r.local.c_str());
  SetEnvironmentVariableA("APPDATA", r.app.c_str());
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", "1");
  return r;
}

// The program started in the root with args, its output to NUL (the log lines stay out of the
// figures); exits after a "<who>: the program could not be started" line.
static inline PROCESS_INFORMATION benchProgramStart(const BenchProgramRoot &r, const char *args, const char *who) {
  std::string bin = r.root + "/bin";
  std::string cmd = "\"" + bin + "/kvt-morvi.exe\" " + args;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE quiet = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = quiet;
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, bin.c_str(), &si, &pi);
  CloseHandle(quiet);
  if (!ok) {
    printf("%s: the program could not be started\n", who);
    exit(1);
  }
  return pi;
}

// The program's main window in process pid; null when none.
static inline HWND benchProgramWindow(DWORD pid) {
  for (HWND w = FindWindowA(nullptr, "KVT Morvi Beta test"); w; w = FindWindowExA(nullptr, w, nullptr, "KVT Morvi Beta test")) {
    DWORD p = 0;
    GetWindowThreadProcessId(w, &p);
    if (p == pid) return w;
  }
  return nullptr;
}

// Closes the window with WM_CLOSE and waits for the process (terminated after 20 s); closes the handles.
static inline void benchProgramClose(PROCESS_INFORMATION &pi) {
  HWND w = benchProgramWindow(pi.dwProcessId);
  if (w) PostMessageA(w, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}
