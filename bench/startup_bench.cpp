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
#include "bench_program.h"

static BenchProgramRoot g_root;

static double versionRun(void) {
  double t0 = benchSeconds();
  PROCESS_INFORMATION pi = benchProgramStart(g_root, "--version", "startup");
  WaitForSingleObject(pi.hProcess, 30000);
  double t = benchSeconds() - t0;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return t;
}

// Seconds to the first shown frame; -1 when it did not come within 30 s.
static double frameRun(void) {
  std::string started = g_root.startedMark();
  DeleteFileA(started.c_str());
  double t0 = benchSeconds();
  PROCESS_INFORMATION pi = benchProgramStart(g_root, "", "startup");
  double t = -1;
  while (benchSeconds() - t0 < 30) {
    if (GetFileAttributesA(started.c_str()) != INVALID_FILE_ATTRIBUTES) {
      t = benchSeconds() - t0;
      break;
    }
    Sleep(1);
  }
  benchProgramClose(pi);
  return t;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main() {
  g_root = benchProgramRoot("kvt-bench-startup", 4096);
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
  std::string log = g_root.log();
  size_t len = 0;
  unsigned char *text = fileReadAll(log.c_str(), &len);
  int cached = text && strstr((const char *)text, "catalog: 4096 games from the cache") != nullptr;
  free(text);
  double f = median(frames), v = median(versions);
  printf("startup: first shown frame %.0f ms with a cached catalogue of 4,096 games%s (median of 5)\n", f * 1e3,
         cached ? "" : " (NOT loaded from the cache)");
  printf("startup: --version process %.0f ms (median of 5)\n", v * 1e3);
  printf("startup: first frame %.0f ms after the --version time (aim: at most 500 ms)\n", (f - v) * 1e3);
  fileRemoveTree(g_root.base.c_str());
  return 0;
}
