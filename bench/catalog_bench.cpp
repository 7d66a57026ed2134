// Catalogue: parse and swap a 4,096-game document of about the hub's size, and merge a
// 50-game partial update into it. Reported beside a plain memchr scan of the same text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "catalog_doc.h"
#include "launcher/catalog.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "launcher/plat.h"

// Builds the document once in memory, then times three passes over the same text: parse with swap,
// a count of its quote characters, and the JSON parse alone. The catalogue left live by the last
// swap then takes the merge, whose cached list, update and syncSince are prepared outside the
// timed part. Each figure is the best of its runs.
int main() {
  char prefix[400];
  catalogDownloadPrefix(PLATFORM_DOS, prefix, sizeof prefix);
  std::string doc = catalogDocument(4096, prefix);

  Catalog *c = new Catalog();
  volatile size_t sink = 0;
  double parse = benchBest(10, [&] {
    if (!catalogParseDocument(c, doc.data(), doc.size())) printf("catalog: refused: %s\n", c->lastError);
    catalogSwap(c);
  });
  double scan = benchBest(10, [&] {
    const char *p = doc.data(), *e = p + doc.size();
    size_t n = 0;
    while ((p = (const char *)memchr(p, '"', e - p))) { n++; p++; }
    sink += n;
  });
  // Each run makes and frees its own arena, so this figure includes that allocation.
  double jsonOnly = benchBest(10, [&] {
    Arena *a = arenaCreate(1u << 20);
    char e[JSON_ERROR_MAX];
    sink += jsonParse(a, doc.data(), doc.size(), e) != nullptr;
    arenaFree(a);
  });
  printf("catalog: JSON parse alone %.2f ms\n", jsonOnly * 1e3);
  // The ratio is scan time over parse time: a 1 ms scan beside a 20 ms parse prints 0.050x.
  printf("catalog: parse and swap of %d games (%.2f MB): %.2f ms; memchr scan %.3f ms; ratio %.3fx\n", c->live.count,
         doc.size() / 1e6, parse * 1e3, scan * 1e3, scan / parse);

  // Merge: the whole list goes to the cache, then 50 changed games arrive.
  char dataDir[PLAT_PATH_MAX];
  platDataDir(dataDir, sizeof dataDir);
  snprintf(c->cacheFolder, sizeof c->cacheFolder, "%s/bench-cache", dataDir);
  platMakeFolders(c->cacheFolder);
  std::string path = std::string(c->cacheFolder) + "/games.json";
  fileWrite(path.c_str(), doc.data(), doc.size());
  std::string part = "{\"success\":true,\"list_version\":1,\"now\":1700000100,\"data\":[";
  // Ids run 1, 81, 161 up to 3921, all inside the 4,096 already listed, and variant 1 alters only
  // the description.
  for (int i = 0; i < 50; i++) part += (i ? "," : "") + gameJson(1 + i * 80, prefix, 1);
  part += "]}";
  Arena *arena = arenaCreate(0);
  char err[JSON_ERROR_MAX];
  const JsonValue *member = jsonParse(arena, part.data(), part.size(), err);
  // Equal to "now" in the full document; the update's own "now" is 100 later.
  c->syncSince = 1700000000;
  double merge = benchBest(5, [&] {
    if (catalogApply(c, member) != CATALOG_APPLIED) printf("catalog: merge failed: %s\n", c->lastError);
  });
  printf("catalog: merge of a 50-game update into %d games (parse, write, swap): %.2f ms\n", c->live.count, merge * 1e3);
  arenaFree(arena);
  catalogFree(c);
  delete c;
  // Always 0; sink only keeps the scan and parse results in use.
  return (int)(sink & 0);
}
