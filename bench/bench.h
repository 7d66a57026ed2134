// Small timing helpers for the benchmark programs.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static inline double benchSeconds(void) {
  static LARGE_INTEGER f;
  if (!f.QuadPart) QueryPerformanceFrequency(&f);
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}

// Best of several runs of fn(arg), in seconds.
template <typename Fn>
static double benchBest(int runs, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    double t0 = benchSeconds();
    fn();
    double t = benchSeconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

// A loaded machine made by the benchmark itself: n copies of this program, each started with
// "--busy" and spinning until it is stopped (or for 120 s at most).
struct BenchLoad {
  HANDLE process[64];
  int count;
};

// Runs the spin of a busy copy and returns 1 when argv asks for one; 0 otherwise.
static inline int benchBusyChild(int argc, char **argv) {
  if (argc < 2 || strcmp(argv[1], "--busy") != 0) return 0;
  const double end = benchSeconds() + 120.0;
  volatile uint64_t spin = 0;
  while (benchSeconds() < end)
    for (int i = 0; i < 1000000; i++) spin = spin + 1;
  return 1;
}

// Starts n busy copies (at most 64); the number started.
static inline int benchLoadStart(BenchLoad *load, int n) {
  load->count = 0;
  char self[MAX_PATH], line[MAX_PATH + 16];
  DWORD len = GetModuleFileNameA(nullptr, self, sizeof self);
  if (len == 0 || len >= sizeof self) return 0;
  snprintf(line, sizeof line, "\"%s\" --busy", self);
  for (int i = 0; i < n && i < 64; i++) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(self, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) break;
    CloseHandle(pi.hThread);
    load->process[load->count++] = pi.hProcess;
  }
  return load->count;
}

static inline void benchLoadStop(BenchLoad *load) {
  for (int i = 0; i < load->count; i++) {
    TerminateProcess(load->process[i], 0);
    WaitForSingleObject(load->process[i], 5000);
    CloseHandle(load->process[i]);
  }
  load->count = 0;
}

// The host's one-minute load average as text ("?" when it cannot be read).
static inline void benchLoadAverage(char *out, int size) {
  snprintf(out, (size_t)size, "?");
  FILE *f = fopen("Z:\\proc\\loadavg", "r");
  if (!f) return;
  char text[64] = {0};
  if (fgets(text, sizeof text, f)) {
    char *space = strchr(text, ' ');
    if (space) *space = 0;
    snprintf(out, (size_t)size, "%s", text);
  }
  fclose(f);
}
