// Idle: the built program left alone on its signed-in home page (a cached catalogue of 4,096
// games, offline) for 20 s, its CPU time and resident memory on the software path and on the
// Vulkan path (NEL_VK_CPU=1: a CPU device counts as a card), each beside a bare message loop of the
// same window size that sleeps 2 ms a round, running over the same 20 s so that both see the same
// load. Each side is its own process, measured from outside after it has settled (the
// wineserver's share is in no side's figure). The program's resident memory is read again after
// the pointer has swept the window (pictures change, then idle again for 3 s).
#include <windows.h>
#include <psapi.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "bench_program.h"

static const int kSeconds = 20;

// Wine reports no CPU times of other processes: they are read from the host's /proc, the Unix
// process found by its command line (every part in `parts`, null-ended). -1 when none is found
// within 10 s.
static int hostPid(const char *const *parts) {
  for (int round = 0; round < 200; round++) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA("Z:\\proc\\*", &fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int found = -1;
    do {
      int pid = atoi(fd.cFileName);
      if (pid <= 0) continue;
      char path[64];
      snprintf(path, sizeof path, "Z:\\proc\\%d\\cmdline", pid);
      FILE *f = fopen(path, "rb");
      if (!f) continue;
      char line[2048];
      size_t n = fread(line, 1, sizeof line - 1, f);
      fclose(f);
      for (size_t i = 0; i < n; i++) line[i] = line[i] ? (char)tolower((unsigned char)line[i]) : ' ';
      line[n] = 0;
      int all = n > 0;
      for (const char *const *p = parts; *p && all; p++) all = strstr(line, *p) != nullptr;
      if (all) found = pid;
    } while (found < 0 && FindNextFileA(h, &fd));
    FindClose(h);
    if (found > 0) return found;
    Sleep(50);
  }
  return -1;
}

// User and system CPU seconds of a host process (every thread), from /proc/pid/stat (100 ticks a second).
static double cpuSeconds(int pid) {
  char path[64];
  snprintf(path, sizeof path, "Z:\\proc\\%d\\stat", pid);
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  char text[1024];
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char *p = strrchr(text, ')');  // the name may hold spaces
  unsigned long long utime = 0, stime = 0;
  if (!p || sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return (double)(utime + stime) / 100.0;
}

static double residentMb(HANDLE p) {
  PROCESS_MEMORY_COUNTERS m = {};
  m.cb = sizeof m;
  if (!GetProcessMemoryInfo(p, &m, sizeof m)) return 0;
  return (double)m.WorkingSetSize / 1048576.0;
}

struct Idle {
  double cpu;      // per cent of one core over the measured seconds
  double mb;       // resident at the end
  double mbAfter;  // resident 3 s after the pointer swept the window (pictures changed and idle again)
};

// CPU over the same kSeconds and resident memory at the end of n processes (host: their host pids).
static void measureAll(int n, const HANDLE *p, const int *host, Idle *out) {
  for (int i = 0; i < n; i++)
    if (host[i] < 0) {
      printf("idle: the process was not found in /proc\n");
      exit(1);
    }
  double c0[2], c1[2];
  for (int i = 0; i < n; i++) c0[i] = cpuSeconds(host[i]);
  double t0 = benchSeconds();
  Sleep(kSeconds * 1000);
  for (int i = 0; i < n; i++) c1[i] = cpuSeconds(host[i]);
  double t1 = benchSeconds();
  for (int i = 0; i < n; i++) out[i] = {100.0 * (c1[i] - c0[i]) / (t1 - t0), residentMb(p[i]), 0};
}

// Sweeps the pointer across the client area over a second (hovered cards change the picture),
// then leaves the window idle for 3 s.
static void pointerSweep(HWND w, int width, int height) {
  for (int i = 0; i <= 40; i++) {
    int x = width * i / 40, y = height / 4 + height / 2 * i / 40;
    PostMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    Sleep(25);
  }
  PostMessageA(w, WM_MOUSELEAVE, 0, 0);
  Sleep(3000);
}

static LRESULT CALLBACK bareProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, m, wp, lp);
}

// The reference: a window of width x height whose loop drains its messages and sleeps 2 ms, for
// `seconds`.
static int bareLoop(int width, int height, int seconds) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = bareProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"kvt-idle-bare";
  RegisterClassW(&wc);
  RECT rc = {0, 0, width, height};
  AdjustWindowRect(&rc, WS_OVERLAPPEDWINDOW, FALSE);
  HWND w = CreateWindowW(L"kvt-idle-bare", L"bare loop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, rc.right - rc.left,
                         rc.bottom - rc.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 1;
  double end = benchSeconds() + seconds;
  MSG m;
  while (benchSeconds() < end) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return 0;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(2);
  }
  DestroyWindow(w);
  return 0;
}

// The bare loop in its own process for kSeconds + 10 s; *host its host pid.
static PROCESS_INFORMATION bareStart(int width, int height, int *host) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char cmd[MAX_PATH + 64];
  snprintf(cmd, sizeof cmd, "\"%s\" --bare %d %d %d", self, width, height, kSeconds + 10);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    printf("idle: the bare loop could not be started\n");
    exit(1);
  }
  const char *parts[] = {"bench_idle.exe", "--bare", nullptr};
  *host = hostPid(parts);
  return pi;
}

static int logHas(const BenchProgramRoot &root, const char *part) {
  size_t len = 0;
  unsigned char *text = fileReadAll(root.log().c_str(), &len);
  int has = text && strstr((const char *)text, part) != nullptr;
  free(text);
  return has;
}

// The program idle with NEL_VK_CPU as given (null: unset) and, over the same seconds, the bare
// loop of its client size; *card 1 when the card drew the window.
static void programRun(const BenchProgramRoot &root, const char *vkCpu, int *card, Idle *program, Idle *bare,
                       int *width, int *height) {
  SetEnvironmentVariableA("NEL_VK_CPU", vkCpu);
  DeleteFileA(root.log().c_str());
  DeleteFileA(root.startedMark().c_str());
  PROCESS_INFORMATION pi = benchProgramStart(root, "", "idle");
  SetEnvironmentVariableA("NEL_VK_CPU", nullptr);
  double t0 = benchSeconds();
  while (benchSeconds() - t0 < 30 && GetFileAttributesA(root.startedMark().c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(10);
  // The renderer's start settles: the card's verdict, or the software path kept.
  while (benchSeconds() - t0 < 40 && !logHas(root, "renderer: verdict") && !logHas(root, "staying on the software path"))
    Sleep(50);
  RECT rc = {};
  GetClientRect(benchProgramWindow(pi.dwProcessId), &rc);
  *width = rc.right;
  *height = rc.bottom;
  const char *parts[] = {"kvt-bench-idle", "kvt-morvi.exe", nullptr};
  int hosts[2] = {hostPid(parts), -1};
  PROCESS_INFORMATION bp = bareStart(rc.right, rc.bottom, &hosts[1]);
  Sleep(3000);  // both settle
  HANDLE handles[2] = {pi.hProcess, bp.hProcess};
  Idle both[2];
  measureAll(2, handles, hosts, both);
  pointerSweep(benchProgramWindow(pi.dwProcessId), rc.right, rc.bottom);
  both[0].mbAfter = residentMb(pi.hProcess);
  *program = both[0];
  *bare = both[1];
  *card = logHas(root, "verdict: the graphics card draws the window");
  benchProgramClose(pi);
  TerminateProcess(bp.hProcess, 0);
  WaitForSingleObject(bp.hProcess, 10000);
  CloseHandle(bp.hProcess);
  CloseHandle(bp.hThread);
}

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "--bare") == 0) return bareLoop(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  BenchProgramRoot root = benchProgramRoot("kvt-bench-idle", 4096);
  // The demo user's saved sign-in.
  std::string account = root.app + "/kvt-morvi.exe/kvt-morvi";
  platMakeFolders(account.c_str());
  const char *lines = "demo-token-42\n42\n0\nDemo Pelaaja\n\n0\n";
  fileWrite((account + "/account").c_str(), lines, strlen(lines));
  int card = 0, vkCard = 0, w = 0, h = 0;
  Idle soft, softBare, vk, vkBare;
  programRun(root, nullptr, &card, &soft, &softBare, &w, &h);
  programRun(root, "1", &vkCard, &vk, &vkBare, &w, &h);
  printf("idle %d s on the signed-in home page, window %dx%d, each path beside a bare loop sleeping 2 ms in the same seconds\n",
         kSeconds, w, h);
  printf("idle: software path%s %.1f %% CPU, bare loop %.1f %% (%.2fx), %.0f MB\n", card ? " (NOT: the card drew)" : "",
         soft.cpu, softBare.cpu, soft.cpu / softBare.cpu, soft.mb);
  printf("idle: Vulkan path%s %.1f %% CPU, bare loop %.1f %% (%.2fx), %.0f MB (%.2fx the software path); bare loop %.0f MB\n",
         vkCard ? " (CPU device)" : " (NOT: the software path drew)", vk.cpu, vkBare.cpu, vk.cpu / vkBare.cpu, vk.mb,
         vk.mb / soft.mb, vkBare.mb);
  printf("idle: after a pointer sweep and 3 s idle: software path %.0f MB, Vulkan path %.0f MB (%.2fx)\n", soft.mbAfter,
         vk.mbAfter, vk.mbAfter / soft.mbAfter);
  printf("idle: aim within 1.5x of the bare loop's CPU on both paths, memory within 1.3x of the software path\n");
  fileRemoveTree(root.base.c_str());
  return 0;
}
