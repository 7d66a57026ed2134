// The signed-in main window on the software path at 1440 x 900 with a 4,096-game catalogue, ms
// per frame, beside an empty frame of the same window in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_ui.h"
#include "bench_pages.h"
#include "pages/pages.h"

int main() {
  Context *ctx = benchPagesWindow("kvt-pages-bench", "pages bench");
  if (!ctx) return 1;
  Launcher *l = &g_launcher;
  const int games = 4096;
  GameRecord *records = benchPagesCatalog(l, games);
  if (!records) return 1;
  benchPagesSignedIn(l);
  for (int i = 0; i < 60; i++) benchFrameMs(ctx, 1, mainWindowFrame);  // faces, skins and the mark made
  const int frames = 30;
  double empty = benchFrameMs(ctx, frames, [](Context *) {});
  double window = benchFrameMs(ctx, frames, mainWindowFrame);
  printf("signed-in main window (1440 x 900, %d games, software path) %.2f ms a frame; empty frame %.2f ms "
         "(aim: under 8 ms)\n",
         games, window, empty);
  contextPointerOverrideEnd();
  l->catalog.live.records = nullptr;
  l->catalog.live.count = 0;
  free(records);
  pagesFree(l);
  contextDestroy(ctx);
  return 0;
}
