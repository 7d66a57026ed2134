/*
 * Checks the tick conversion, the running clock and the boot trace, whose marks become one log
 * line of milliseconds since a given start. The trace is state of the whole process, so the order
 * of steps in its test matters.
 */
#include <gtest/gtest.h>
#include <string>

#include "core/boottrace.h"
#include "core/log.h"
#include "log_capture.h"
#include "testkit.h"

TEST(Clock, ConversionIsExact) {
  EXPECT_EQ(timeTicksToNs(12345678901LL, 10000000), 1234567890100ull);
  // 1000000 whole seconds and 123 ticks of 100 ns each: 10^15 + 12300.
  EXPECT_EQ(timeTicksToNs(10000000000123LL, 10000000), 1000000000012300ull);  // c * 1e9 would wrap
  EXPECT_EQ(timeTicksToNs(3, 3), 1000000000ull);
  EXPECT_EQ(timeTicksToNs(5, 0), 0ull);
}

TEST(Clock, NeverGoesBackwards) {
  uint64_t prev = timeNowNs();
  for (int i = 0; i < 10000; i++) {
    uint64_t now = timeNowNs();
    ASSERT_GE(now, prev);
    prev = now;
  }
}

TEST(BootTrace, ElapsedMarksAndDump) {
  // The argument comes back until bootTraceStart has run, so this check must stay ahead of that
  // call.
  EXPECT_DOUBLE_EQ(bootTraceElapsedMs(5.0), 5.0);  // not started yet

  TestLogCapture capture(LOG_INFO);
  uint64_t t0 = 1000000000ull;
  bootTraceMarkAt("f:a", t0 + 1500000);
  bootTraceMarkAt("f:b", t0 + 20000000);
  bootTraceDump(t0);
  EXPECT_EQ(bootTraceMarkCount(), 0);
  std::string text = capture.text();
  EXPECT_NE(text.find("src/core/boottrace:"), std::string::npos);
  EXPECT_NE(text.find(" bootTraceDump  boottrace f:a=1.5 f:b=20.0 \n"), std::string::npos) << text;

  for (int i = 0; i < 130; i++) bootTraceMark("m");
  EXPECT_EQ(bootTraceMarkCount(), 128);
  logSetLevel(LOG_ERROR);
  bootTraceDump(0);
  logSetLevel(LOG_INFO);

  bootTraceStart();
  // Once started, the fallback of -1.0 must no longer come back.
  EXPECT_GE(bootTraceElapsedMs(-1.0), 0.0);
  EXPECT_GE(bootTraceLastMs(), 0.0);
}
