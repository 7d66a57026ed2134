// The monotonic clock in nanoseconds and the boot trace of named time marks.
#include "core/boottrace.h"

#include <stdio.h>
#include <windows.h>

#include "core/log.h"
#include "core/thread.h"

// Converts the performance counter to nanoseconds and keeps one process-wide list of named times.
// bootTraceStart sets the origin that bootTraceElapsedMs measures from, while marks store absolute
// times and become relative only in bootTraceDump, which takes its own origin. The trace has no
// lock; only the cached frequency is atomic.
static const char kSrc[] = "src/core/boottrace";

namespace {
int64_t g_frequency = 0;  // atomic

struct BootMark {
  const char *name;
  uint64_t time;
};
enum { BOOT_MAX_MARKS = 128 };
struct BootTrace {
  uint64_t t0;
  double lastMs;
  BootMark marks[BOOT_MAX_MARKS];
  int count;
} g_trace;
}  // namespace

uint64_t timeTicksToNs(int64_t counter, int64_t frequency) {
  if (frequency <= 0) return 0;
  uint64_t c = static_cast<uint64_t>(counter), f = static_cast<uint64_t>(frequency);
  // Whole seconds and the remainder are scaled apart, because counter * 1e9 would wrap after about
  // 31 minutes at 10 MHz. There 25,000,001 ticks give 2,000,000,000 + 500,000,100 ns.
  return (c / f) * 1000000000ull + ((c % f) * 1000000000ull) / f;
}

uint64_t timeNowNs(void) {
  int64_t f = atomicLoadRelaxed(&g_frequency);
  // Threads racing here store the same value, as the frequency is fixed while the system runs.
  if (f == 0) {
    LARGE_INTEGER q;
    QueryPerformanceFrequency(&q);
    f = q.QuadPart;
    atomicStoreRelaxed(&g_frequency, f);
  }
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return timeTicksToNs(c.QuadPart, f);
}

uint64_t bootTraceStart(void) {
  g_trace.t0 = timeNowNs();
  return g_trace.t0;
}

double bootTraceElapsedMs(double fallback) {
  if (g_trace.t0 == 0) return fallback;
  g_trace.lastMs = static_cast<double>(timeNowNs() - g_trace.t0) / 1000000.0;
  return g_trace.lastMs;
}

double bootTraceLastMs(void) { return g_trace.lastMs; }

void bootTraceMarkAt(const char *name, uint64_t timeNs) {
  if (g_trace.count >= BOOT_MAX_MARKS) return;
  g_trace.marks[g_trace.count].name = name;
  g_trace.marks[g_trace.count].time = timeNs;
  g_trace.count++;
}

void bootTraceMark(const char *name) { bootTraceMarkAt(name, timeNowNs()); }

int bootTraceMarkCount(void) { return g_trace.count; }

void bootTraceDump(uint64_t t0) {
  char buf[2048];
  size_t used = 0;
  buf[0] = 0;
  for (int i = 0; i < g_trace.count && used < 1984; i++) {
    double ms = static_cast<double>(g_trace.marks[i].time - t0) / 1000000.0;
    int n = snprintf(buf + used, sizeof buf - used, "%s=%.1f ", g_trace.marks[i].name ? g_trace.marks[i].name : "",
                     ms);
    if (n < 0) break;
    // snprintf returns the untruncated length, so a cut entry moves used to the closing NUL at
    // 2047, which ends the loop.
    used += static_cast<size_t>(n) < sizeof buf - used ? static_cast<size_t>(n) : sizeof buf - used - 1;
  }
  logWrite(LOG_INFO, kSrc, __LINE__, "bootTraceDump", "boottrace %s", buf);
  g_trace.count = 0;
}
