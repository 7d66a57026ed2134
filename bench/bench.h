// Small timing helpers for the benchmark programs.
#pragma once
#include <stdint.h>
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
