// Controls on the software path: a 1440 x 900 frame of 500 list rows and 50 buttons in a scroll
// area, recorded and drawn, beside an empty frame of the same window in the same run.
#include <stdio.h>
#include <string.h>

#include "bench_ui.h"
#include "controls/button.h"
#include "controls/frame.h"
#include "controls/scrollbar.h"
#include "ui/layout.h"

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

int main() {
  Context *ctx = benchWindowOpen("controls bench", 1440, 900);
  if (!ctx) return 1;
  PointerOverride p = {700, 300, 0, 0, 0, 0, 0};
  contextPointerOverride(&p);
  for (int i = 0; i < 5; i++) benchFrameMs(ctx, 1, controlsFrame);  // first frames measure the content
  // Rounds alternate the three frames so that load on the machine touches each alike; best of all.
  const int frames = 30, rounds = 5;
  double empty = 1e30, controls = 1e30, scrolled = 1e30;
  int emptyGranted = 0, granted = 0, n = 0;
  for (int round = 0; round < rounds; round++) {
    double e = benchFrameMs(ctx, frames, [](Context *) {}, &n);
    emptyGranted += n;
    gArea.offset = 0;
    double c = benchFrameMs(ctx, frames, controlsFrame, &n);
    granted += n;
    gArea.offset = gArea.contentHeight;  // scrolled to the buttons at the end
    double s = benchFrameMs(ctx, frames, controlsFrame);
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
