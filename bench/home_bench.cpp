// Home and browse data over 4,096 games: the home search per keystroke, the row build and the
// browse list of a 4,096-game term sorted by name. Reported beside a plain strstr scan of the
// same titles per keystroke.
#include <stdio.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "launcher/catalog.h"
#include "catalog_doc.h"
#include "core/string_util.h"
#include "pages/home.h"
#include "pages/selaa.h"

// Parses a generated catalogue document, swaps it in and times three page computations on it:
// building the home rows, searching on each prefix of a typed phrase, and listing one genre. The
// same catalogue serves them all, and c->live is read only after catalogSwap. The search works on
// the HomeRows that the row build has already filled, so the build runs first.
int main() {
  char prefix[400];
  catalogDownloadPrefix(PLATFORM_DOS, prefix, sizeof prefix);
  std::string doc = catalogDocument(4096, prefix);
  Catalog *c = new Catalog();
  if (!catalogParseDocument(c, doc.data(), doc.size())) {
    printf("home: catalogue refused: %s\n", c->lastError);
    return 1;
  }
  catalogSwap(c);
  c->loadState = CATALOG_LOADED;
  HomeState *plays = new HomeState();
  // The ids step by 7: 1, 8, 15 and so on up to 344.
  for (int i = 0; i < 50; i++) plays->plays[plays->playCount++] = {1 + i * 7, 2, 0, 900};
  HomeRows *home = new HomeRows();
  int64_t now = c->header.now;
  double build = benchBest(10, [&] {
    c->listGeneration++;
    homeSync(home, c, nullptr, plays, now);
  });

  const char *typed = "peli numero 40";
  size_t keys = strlen(typed);
  double search = benchBest(10, [&] {
    // Lengths 1 to 14 stand for the keystrokes: "p", "pe", up to the whole phrase. memcpy brings
    // no terminator, so it is set by hand.
    for (size_t k = 1; k <= keys; k++) {
      memcpy(home->searchText, typed, k);
      home->searchText[k] = 0;
      homeSearch(home, c);
    }
  });
  volatile int sink = 0;
  double scan = benchBest(10, [&] {
    for (size_t k = 1; k <= keys; k++) {
      char pattern[96], upper[256];
      memcpy(pattern, "PELI NUMERO 40", k);
      pattern[k] = 0;
      for (int i = 0; i < c->live.count; i++) {
        utf8Upper(c->live.records[i].title, upper, (int)sizeof upper);
        sink += strstr(upper, pattern) != nullptr;
      }
    }
  });

  SelaaState *s = new SelaaState();
  // An index into the genre terms, left at -1 when no name matches.
  int32_t toiminta = -1;
  for (int32_t t = 0; t < c->live.terms[TERM_GENRES].count; t++)
    if (!strcmp(c->live.terms[TERM_GENRES].items[t].name, "Toiminta")) toiminta = t;
  selaaOpenTerm(s, TERM_GENRES, toiminta);
  double browse = benchBest(10, [&] {
    s->dirty = 1;
    selaaSync(s, c, nullptr, 0, 0);
  });
  printf("home: row build of %d games: %.3f ms (%d rows)\n", c->live.count, build * 1e3, home->rowCount);
  // Each timed round covers all 14 prefixes, hence the division by keys.
  printf("home: search per keystroke over %d games: %.3f ms; plain upper-case strstr scan %.3f ms (aim: under 1 ms)\n",
         c->live.count, search * 1e3 / keys, scan * 1e3 / keys);
  printf("browse: list of %d games sorted by name: %.3f ms\n", s->resultCount, browse * 1e3);
  selaaFree(s);
  homeRowsFree(home);
  catalogFree(c);
  return sink < 0;
}
