// Controls on the software path: a 1440 x 900 frame of 500 list rows and 50 buttons in a scroll
// area, recorded and drawn, beside an empty frame of the same window in the same run.
#include <stdio.h>
#include <string.h>

#include "bench.h"
#include "gpu/gpu_backend.h"
#include "controls/button.h"
#include "controls/frame.h"
#include "controls/scrollbar.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/layout.h"

static uint64_t gNow = 1000000000ull;
static uint64_t fakeClock(void) { return gNow; }
static void noSleep(unsigned) {}
static int noButtons(void) { return 0; }
static int noCapture(PlatformWindow *) { return 0; }

static ScrollArea gArea;

static void controlsFrame(Context *ctx) {
  ctx->cursorX = 20;
  ctx->cursorY = 20;
  ScrollAreaFrame f;
  beginScrollArea(&f, ctx, "bench", &gArea, 1400, 860);
  char label[32];
  for (int i = 0; i < 500; i++) {
    snprintf(label, sizeof label, "Peli numero %d", i + 1);
    ListRowItem row = {label, "1994", 1300, 0, 0, i == 3, 0, 0};
    listRow(ctx, &row);
  }
  containerBeginRow(ctx);
  for (int i = 0; i < 50; i++) {
    snprintf(label, sizeof label, "Nappi %d", i + 1);
    if (i % 10 == 0) {
      containerEnd(ctx);
      containerBeginRow(ctx);
    }
    button(ctx, label);
  }
  containerEnd(ctx);
  endScrollArea(ctx, &gArea, &f);
}

static int gGranted;

template <class F>
static double frameMs(Context *ctx, int frames, F body) {
  gGranted = 0;
  double best = benchBest(3, [&] {
    for (int i = 0; i < frames; i++) {
      gNow += 20000000ull;
      contextRequestRedraw(ctx);
      rendererInvalidateFrame(ctx->renderer);  // every frame is rasterised, none skipped as unchanged
      if (!contextBegin(ctx)) continue;
      gGranted++;
      body(ctx);
      contextEnd(ctx);
    }
  });
  return best * 1000.0 / frames;
}

int main() {
  contextClockNs = fakeClock;
  contextSleepMs = noSleep;
  contextSystemButtons = noButtons;
  contextCapturedElsewhere = noCapture;
  Context *ctx = contextOpenWindow("controls bench", 1440, 900);
  if (!ctx) {
    printf("controls bench: no window\n");
    return 1;
  }
  PointerOverride p = {700, 300, 0, 0, 0, 0, 0};
  contextPointerOverride(&p);
  for (int i = 0; i < 5; i++) frameMs(ctx, 1, controlsFrame);  // first frames measure the content
  // Rounds alternate the three frames so that load on the machine touches each alike; best of all.
  const int frames = 30, rounds = 5;
  double empty = 1e30, controls = 1e30, scrolled = 1e30;
  int emptyGranted = 0, granted = 0;
  for (int round = 0; round < rounds; round++) {
    double e = frameMs(ctx, frames, [](Context *) {});
    emptyGranted += gGranted;
    gArea.offset = 0;
    double c = frameMs(ctx, frames, controlsFrame);
    granted += gGranted;
    gArea.offset = gArea.contentHeight;  // scrolled to the buttons at the end
    double s = frameMs(ctx, frames, controlsFrame);
    if (e < empty) empty = e;
    if (c < controls) controls = c;
    if (s < scrolled) scrolled = s;
  }
  printf("controls frame (500 rows, 50 buttons, scroll area) %.2f ms, scrolled to the end %.2f ms; "
         "empty frame %.2f ms; the controls add %.2f ms (%.2f ms scrolled; aim: under 2 ms)\n",
         controls, scrolled, empty, controls - empty, scrolled - empty);
  printf("  %d and %d of %d frames granted\n", emptyGranted, granted, rounds * 3 * frames);
  contextPointerOverrideEnd();
  contextDestroy(ctx);
  return 0;
}
