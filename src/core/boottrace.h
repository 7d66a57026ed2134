// The monotonic clock of the system and the boot trace of named time marks.
#pragma once
#include <stdint.h>

// Performance counter in nanoseconds; never goes backwards.
uint64_t timeNowNs(void);
// Counter ticks at the given frequency to nanoseconds, exact and free of overflow.
uint64_t timeTicksToNs(int64_t counter, int64_t frequency);

uint64_t bootTraceStart(void);                // sets t0 to now and returns it
double bootTraceElapsedMs(double fallback);   // fallback when not started, else ms since t0
double bootTraceLastMs(void);                 // last value of bootTraceElapsedMs
void bootTraceMark(const char *name);         // name must stay alive; ignored past 128 marks
void bootTraceDump(uint64_t t0);              // logs "boottrace name=ms ..." and clears the marks
int bootTraceMarkCount(void);
void bootTraceMarkAt(const char *name, uint64_t timeNs);  // a mark with a given time (tests)
