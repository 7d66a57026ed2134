// Start-up: from process start to the first shown main-window frame with a cached 4,096-game
// catalogue, beside the same program started with --version in the same run. The first frame
// is seen through the program's own "started" mark (KVT_UPDATE_PENDING set), written right
// after the first granted frame; the window is then closed with WM_CLOSE.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "launcher/catalog.h"
#include "catalog_doc.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/plat.h"

static std::string g_root, g_local, g_app;

static void makeDir(const std::string &p) { platMakeFolders(p.c_str()); }

static PROCESS_INFORMATION startProgram(const char *args) {
  std::string bin = g_root + "/bin";
  std::string cmd = "\"" + bin + "/kvt-morvi.exe\" " + args;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE quiet = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = quiet;  // the program's log lines stay out of the figures
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, bin.c_str(), &si, &pi);
  CloseHandle(quiet);
  if (!ok) {
    printf("startup: the program could not be started\n");
    exit(1);
  }
  return pi;
}

static HWND findWindow(DWORD pid) {
  for (HWND w = FindWindowA(nullptr, "KVT Morvi Beta test"); w; w = FindWindowExA(nullptr, w, nullptr, "KVT Morvi Beta test")) {
    DWORD p = 0;
    GetWindowThreadProcessId(w, &p);
    if (p == pid) return w;
  }
  return nullptr;
}

static double versionRun(void) {
  double t0 = benchSeconds();
  PROCESS_INFORMATION pi = startProgram("--version");
  WaitForSingleObject(pi.hProcess, 30000);
  double t = benchSeconds() - t0;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return t;
}

// Seconds to the first shown frame; -1 when it did not come within 30 s.
static double frameRun(void) {
  std::string started = g_local + "/kvt-morvi/update/started";
  DeleteFileA(started.c_str());
  double t0 = benchSeconds();
  PROCESS_INFORMATION pi = startProgram("");
  double t = -1;
  while (benchSeconds() - t0 < 30) {
    if (GetFileAttributesA(started.c_str()) != INVALID_FILE_ATTRIBUTES) {
      t = benchSeconds() - t0;
      break;
    }
    Sleep(1);
  }
  HWND w = findWindow(pi.dwProcessId);
  if (w) PostMessageA(w, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return t;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string base = std::string(temp) + "kvt-bench-startup";
  for (char &c : base)
    if (c == '\\') c = '/';
  fileRemoveTree(base.c_str());
  g_root = base + "/root";
  g_local = base + "/local";
  g_app = base + "/roaming";
  makeDir(g_root + "/bin");
  makeDir(g_local + "/kvt-morvi/cache");
  makeDir(g_local + "/kvt-morvi/update");
  makeDir(g_app);
  std::string built = std::string(KVT_ROOT_DIR) + "/bin";
  fileCopy((built + "/kvt-morvi.exe").c_str(), (g_root + "/bin/kvt-morvi.exe").c_str());
  fileCopyTree((built + "/themes").c_str(), (g_root + "/bin").c_str());
  // Every address on a closed loopback port: the sync fails at once and nothing leaves the machine.
  const char *settings = "hub_site = \"http://127.0.0.1:9/\"\nhub_host = \"127.0.0.1\"\n"
                         "file_server = \"http://127.0.0.1:9/files/KVT/\"\nfile_mirror = \"http://127.0.0.1:9/mirror/KVT/\"\n"
                         "release_folder = \"http://127.0.0.1:9/tiedostot/\"\nvideo_thumb_base = \"http://127.0.0.1:9/thumbs\"\n"
                         "stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n";
  std::string endpoints = g_root + "/bin/endpoints.txt";
  fileWrite(endpoints.c_str(), settings, strlen(settings));
  endpointsLoad((g_root + "/bin").c_str());
  char prefix[400];
  catalogDownloadPrefix(PLATFORM_DOS, prefix, sizeof prefix);
  std::string doc = catalogDocument(4096, prefix);
  std::string games = g_local + "/kvt-morvi/cache/games.json";
  fileWrite(games.c_str(), doc.data(), doc.size());
  SetEnvironmentVariableA("LOCALAPPDATA", g_local.c_str());
  SetEnvironmentVariableA("APPDATA", g_app.c_str());
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", "1");

  frameRun();  // warm-up: the file cache and Wine's first start of the program
  versionRun();
  std::vector<double> frames, versions;
  for (int i = 0; i < 5; i++) {
    versions.push_back(versionRun());
    double f = frameRun();
    if (f < 0) {
      printf("startup: no first frame within 30 s\n");
      return 1;
    }
    frames.push_back(f);
  }
  std::string log = g_root + "/bin/log.txt";
  size_t len = 0;
  unsigned char *text = fileReadAll(log.c_str(), &len);
  int cached = text && strstr((const char *)text, "catalog: 4096 games from the cache") != nullptr;
  free(text);
  double f = median(frames), v = median(versions);
  printf("startup: first shown frame %.0f ms with a cached catalogue of 4,096 games%s (median of 5)\n", f * 1e3,
         cached ? "" : " (NOT loaded from the cache)");
  printf("startup: --version process %.0f ms (median of 5)\n", v * 1e3);
  printf("startup: first frame %.0f ms after the --version time (aim: at most 500 ms)\n", (f - v) * 1e3);
  fileRemoveTree(base.c_str());
  return 0;
}
