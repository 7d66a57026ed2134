// The home page and a 4,096-game browse grid in the signed-in main window on the software path at
// 1440 x 900, ms per frame, beside the same window showing a page without a body, an empty frame,
// and the same frames through the scalar pixel loops and with the base layer drawn every frame,
// all in the same run. "--load N" runs it all beside N busy copies of this program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_ui.h"
#include "bench_pages.h"
#include "gpu/soft_raster.h"
#include "pages/pages.h"

int main(int argc, char **argv) {
  if (benchBusyChild(argc, argv)) return 0;
  int busy = argc >= 3 && strcmp(argv[1], "--load") == 0 ? atoi(argv[2]) : 0;
  BenchLoad load;
  char loadBefore[32], loadAfter[32];
  if (busy > 0) {
    busy = benchLoadStart(&load, busy);
    Sleep(3000);  // the copies are up and spinning
  }
  benchLoadAverage(loadBefore, sizeof loadBefore);
  Context *ctx = benchPagesWindow("kvt-home-page-bench", "home page bench");
  if (!ctx) return 1;
  Launcher *l = &g_launcher;
  // 4,096 games in one genre, 64 themes of 64 and 16 developers of 256; a front page of four.
  const int games = 4096;
  GameRecord *records = benchPagesCatalog(l, games);
  if (!records) return 1;
  for (int i = 0; i < games; i++) {
    records[i].changed = i;
    records[i].multiplayer = i % 3 == 0;
    records[i].developers = "Kuukaivos Oy";
    records[i].genres = "Toiminta";
  }
  static int32_t all[4096], themed[64][64], made[16][256];
  static CatalogTerm genre[1], themes[64], developers[16];
  static char themeNames[64][16], devNames[16][16];
  for (int i = 0; i < games; i++) {
    all[i] = i;
    themed[i % 64][i / 64] = i;
    made[i % 16][i / 16] = i;
  }
  genre[0] = CatalogTerm{"Toiminta", "", 11, all, games, games};
  for (int t = 0; t < 64; t++) {
    snprintf(themeNames[t], sizeof themeNames[t], "Teema %d", t + 1);
    themes[t] = CatalogTerm{themeNames[t], "", 100 + t, themed[t], 64, 64};
  }
  for (int d = 0; d < 16; d++) {
    snprintf(devNames[d], sizeof devNames[d], "Tekijä %d", d + 1);
    developers[d] = CatalogTerm{devNames[d], "", 200 + d, made[d], 256, 256};
  }
  l->catalog.live.terms[TERM_GENRES] = CatalogTermListData{genre, 1, 1, nullptr, 0};
  l->catalog.live.terms[TERM_THEMES] = CatalogTermListData{themes, 64, 64, nullptr, 0};
  l->catalog.live.terms[TERM_DEVELOPERS] = CatalogTermListData{developers, 16, 16, nullptr, 0};
  FrontPage &front = l->catalog.front;
  front.today.gameId = 7;
  front.slideCount = 4;
  for (int s = 0; s < 4; s++) front.slides[s].gameId = 100 * (s + 1);
  benchPagesSignedIn(l);
  for (int i = 0; i < 60; i++) benchFrameMs(ctx, 1, mainWindowFrame);  // faces, skins, rows and the mark made
  const int frames = 30;
  double empty = benchFrameMs(ctx, frames, [](Context *) {});
  double home = benchFrameMs(ctx, frames, mainWindowFrame);
  double homeMedian, homeMax;
  int homeOver, browseOver, homeFullOver, browseFullOver;
  benchFrameSpread(ctx, 100, mainWindowFrame, &homeMedian, &homeMax, &homeOver);
  // An idle window's frame: built, hashed and dropped as unchanged.
  double unchanged = benchBest(3, [&] {
                       for (int i = 0; i < frames; i++) benchFrame(ctx, mainWindowFrame, 0);
                     }) * 1000.0 / frames;
  l->page.currentPage = PAGE_FORUM;  // a page without a body yet: backdrop, top bar and title
  for (int i = 0; i < 5; i++) benchFrameMs(ctx, 1, mainWindowFrame);
  double bare = benchFrameMs(ctx, frames, mainWindowFrame);
  navOpenBrowse(l, TERM_GENRES, 0);  // carried out by the next frame
  for (int i = 0; i < 10; i++) benchFrameMs(ctx, 1, mainWindowFrame);  // the list synced and sorted
  double browse = benchFrameMs(ctx, frames, mainWindowFrame);
  double browseMedian, browseMax;
  benchFrameSpread(ctx, 100, mainWindowFrame, &browseMedian, &browseMax, &browseOver);
  softRasterScalar = 1;  // the reference: the same frames through the scalar pixel loops
  double browseScalar = benchFrameMs(ctx, frames, mainWindowFrame);
  softRasterScalar = 0;
  softRasterKeepBase = 0;  // and with the base layer drawn on every frame
  double browseFull = benchFrameMs(ctx, frames, mainWindowFrame);
  double browseFullMedian, browseFullMax;
  benchFrameSpread(ctx, 100, mainWindowFrame, &browseFullMedian, &browseFullMax, &browseFullOver);
  l->page.currentPage = PAGE_HOME;
  for (int i = 0; i < 5; i++) benchFrameMs(ctx, 1, mainWindowFrame);
  double homeFull = benchFrameMs(ctx, frames, mainWindowFrame);
  double homeFullMedian, homeFullMax;
  benchFrameSpread(ctx, 100, mainWindowFrame, &homeFullMedian, &homeFullMax, &homeFullOver);
  softRasterKeepBase = 1;
  softRasterScalar = 1;
  for (int i = 0; i < 5; i++) benchFrameMs(ctx, 1, mainWindowFrame);
  double homeScalar = benchFrameMs(ctx, frames, mainWindowFrame);
  softRasterScalar = 0;
  benchLoadAverage(loadAfter, sizeof loadAfter);
  if (busy > 0) benchLoadStop(&load);
  printf("%d busy processes beside the benchmark (started and stopped by it); load average %s at the start, %s at "
         "the end\n",
         busy, loadBefore, loadAfter);
  printf("home page (1440 x 900, %d games, carousel and %d rows, software path) %.2f ms a frame; "
         "browse grid of %d games %.2f ms a frame; the same window with an empty page %.2f ms; empty frame "
         "%.2f ms (aim: under 8 ms each)\n",
         games, pagesOf(l)->home.rows.rowCount, home, pagesOf(l)->selaa.state.resultCount, browse, bare, empty);
  printf("home page frame left unchanged (built, hashed, dropped) %.2f ms\n", unchanged);
  printf("single frames (100 each): home median %.2f ms, longest %.2f ms, %d over 8 ms; browse median %.2f ms, "
         "longest %.2f ms, %d over 8 ms (aim: median at most 4 ms, longest at most 8 ms)\n",
         homeMedian, homeMax, homeOver, browseMedian, browseMax, browseOver);
  printf("the same frames through the scalar pixel loops: home %.2f ms (%.2fx), browse %.2f ms (%.2fx)\n", homeScalar,
         homeScalar / home, browseScalar, browseScalar / browse);
  printf("the same frames with the base layer drawn every frame: home %.2f ms a frame (%.2fx), median %.2f, longest "
         "%.2f, %d over 8 ms; browse %.2f ms (%.2fx), median %.2f, longest %.2f, %d over 8 ms\n",
         homeFull, homeFull / home, homeFullMedian, homeFullMax, homeFullOver, browseFull, browseFull / browse,
         browseFullMedian, browseFullMax, browseFullOver);
  contextPointerOverrideEnd();
  memset(&l->catalog, 0, sizeof l->catalog);
  free(records);
  pagesFree(l);
  contextDestroy(ctx);
  return 0;
}
