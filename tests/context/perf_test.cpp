/*
 * Checks the frame timers and the one-line report built from them after a resize. Timer durations
 * come from the harness clock, which the test advances itself, so nanosecond totals can be
 * compared exactly. The report test follows a capture through its life: started by a resize event,
 * held back while resize frames remain, printed once, then cleared.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ui_harness.h"

namespace {

TEST(FrameTimers, KeepTotalCountMinimumAndMaximum) {
  UiHarness h;
  ASSERT_TRUE(h.open(200, 100, "timers"));
  Context *ctx = h.ctx;
  // Opening the window may already have run this timer, so it starts from zero here.
  memset(&ctx->timers[FRAME_TIMER_LAYOUT], 0, sizeof ctx->timers[FRAME_TIMER_LAYOUT]);
  // The sum is 11 ms. The last value, 3, is neither smallest nor largest, so a mixed-up field
  // would show.
  for (double ms : {2.0, 5.0, 1.0, 3.0}) {
    frameTimerStart(ctx, FRAME_TIMER_LAYOUT);
    h.advanceMs(ms);
    frameTimerStop(ctx, FRAME_TIMER_LAYOUT);
  }
  const FrameTimer &t = ctx->timers[FRAME_TIMER_LAYOUT];
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.totalNs, 11000000ull);
  EXPECT_EQ(t.minNs, 1000000ull);
  EXPECT_EQ(t.maxNs, 5000000ull);
  EXPECT_EQ(t.lastNs, 3000000ull);
  frameTimerStart(ctx, CONTEXT_FRAME_TIMERS);  // out of range: ignored
  frameTimerStop(ctx, -1);
  frameTimerStart(nullptr, 0);
}

// A resize starts a capture; the report waits for the resize frames, then prints one line and clears.
TEST(FrameTimers, PerfReportAfterAResize) {
  UiHarness h;
  ASSERT_TRUE(h.open(200, 100, "perf"));
  EXPECT_EQ(contextPerfReport(nullptr, stdout), 0);
  EXPECT_EQ(contextPerfReport(h.ctx, stdout), 0) << "no capture";
  h.pointerRelease();
  PlatformEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.kind = EVENT_RESIZE;
  ev.width = 240;
  ev.height = 120;
  queuePushEvent(h.ctx->window, &ev);
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextPerfCapturing(h.ctx), 1);
  EXPECT_GT(contextResizeFrames(h.ctx), 0);
  FILE *out = tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(contextPerfReport(h.ctx, out), 0) << "resize frames remain";
  // The bound of four ticks makes a counter that doesn't fall fail at the next check instead of
  // looping forever.
  for (int i = 0; i < 4 && contextResizeFrames(h.ctx) > 0; i++) ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextResizeFrames(h.ctx), 0);
  // Read before the report, which resets the count that the expected line needs.
  int frames = contextPerfFrames(h.ctx);
  EXPECT_GT(frames, 0);
  EXPECT_EQ(contextPerfReport(h.ctx, out), 1);
  rewind(out);
  char line[512] = "";
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  fclose(out);
  std::string f = "([0-9]+\\.[0-9])/([0-9]+\\.[0-9])";
  std::regex shape("\\[PERF\\] resize [0-9]+ms " + std::to_string(frames) + "f  drain " + f + "  btn " + f +
                   "  live " + f + "  fbo " + f + " \\([0-9]+r\\)  lay " + f + "  ren " + f + "  flsh " + f +
                   "  blt " + f + "  swp " + f + "  q [0-9]+  d [0-9]+\n");
  EXPECT_TRUE(std::regex_match(std::string(line), shape)) << line;
  EXPECT_EQ(contextPerfCapturing(h.ctx), 0);
  EXPECT_EQ(contextPerfFrames(h.ctx), 0);
  for (int i = 0; i < CONTEXT_FRAME_TIMERS; i++) EXPECT_EQ(h.ctx->timers[i].count, 0) << i;
  EXPECT_EQ(contextPerfReport(h.ctx, stdout), 0) << "cleared";
}

}  // namespace
