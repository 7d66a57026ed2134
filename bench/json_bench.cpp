// JSON parse throughput on a generated 4 MiB catalogue-like document, against memchr scans of
// the same buffer: one pass that finds every double quote (the least a reader must look at to
// find its strings) and one pass for a byte that never occurs (plain memory bandwidth).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "bench.h"
#include "core/arena.h"
#include "launcher/json.h"

static std::string catalogue(size_t target) {
  static const char *genres[] = {"Seikkailu", "Strategia", "Toiminta", "Roolipeli", "Urheilu", "Pulma"};
  std::string t = "{\"version\":1735171200,\"hash\":\"9f2c0a7b\",\"games\":[";
  unsigned x = 12345;
  auto rnd = [&] { return (x = x * 1103515245u + 12345u) >> 8; };
  for (int id = 1; t.size() < target - 1024; id++) {
    char head[512];
    snprintf(head, sizeof head,
             "%s{\"id\":%d,\"title\":\"Peli numero %d: Ty\\u00f6maa\",\"slug\":\"peli-%d\",\"year\":%u,"
             "\"platform\":\"%s\",\"rating\":%u.%02u,\"players\":%u,\"changed\":%u,\"sha256\":\"%08x%08x\",",
             id > 1 ? "," : "", id, id, id, 1985 + rnd() % 15, rnd() % 3 ? "dos" : "windows", rnd() % 5,
             rnd() % 100, 1 + rnd() % 4, 1600000000u + rnd() % 100000000u, rnd(), rnd());
    t += head;
    t += "\"genres\":[";
    for (unsigned g = 0, n = 1 + rnd() % 3; g < n; g++) t += std::string(g ? "," : "") + "\"" + genres[rnd() % 6] + "\"";
    t += "],\"images\":[";
    for (unsigned g = 0, n = 2 + rnd() % 4; g < n; g++) {
      char img[128];
      snprintf(img, sizeof img, "%s\"https://hub.example/wp-content/uploads/%u/%08x.jpg\"", g ? "," : "", 2000 + g,
               rnd());
      t += img;
    }
    t += "],\"description\":\"";
    for (unsigned w = 0, n = 20 + rnd() % 60; w < n; w++) t += (w % 17 == 16) ? "rivi\\n" : "sanoja ja v\xC3\xA4lej\xC3\xA4 ";
    t += "\",\"dosbox\":{\"cycles\":" + std::to_string(3000 + rnd() % 20000) + ",\"memsize\":16,\"sbtype\":\"sb16\"}}";
  }
  t += "]}";
  return t;
}

int main() {
  const size_t n = 4u << 20;
  std::string doc = catalogue(n);
  Arena *arena = arenaCreate(1u << 20);
  char err[JSON_ERROR_MAX];
  JsonValue *root = jsonParse(arena, doc.data(), doc.size(), err);
  if (!root) {
    printf("json: parse failed: %s\n", err);
    return 1;
  }
  unsigned games = jsonGet(root, "games") ? jsonGet(root, "games")->count : 0;
  size_t sink = 0;
  // The three are timed in turn, round after round, so that all see the same load on the machine.
  double parse = 1e30, quotes = 1e30, plain = 1e30;
  for (int round = 0; round < 15; round++) {
    double t = benchBest(1, [&] {
      arenaReset(arena);
      sink += jsonParse(arena, doc.data(), doc.size(), err) != nullptr;
    });
    parse = t < parse ? t : parse;
    t = benchBest(1, [&] {
      size_t count = 0;
      const char *p = doc.data(), *end = p + doc.size();
      while ((p = (const char *)memchr(p, '"', (size_t)(end - p))) != nullptr) {
        count++;
        p++;
      }
      sink += count;
    });
    quotes = t < quotes ? t : quotes;
    t = benchBest(1, [&] { sink += memchr(doc.data(), 0x01, doc.size()) != nullptr; });
    plain = t < plain ? t : plain;
  }
  double mb = (double)doc.size() / 1e6;
  printf("json: %.2f MB document, %u games\n", mb, games);
  printf("json: parse %.0f MB/s, memchr of every quote %.0f MB/s, ratio %.2fx\n", mb / parse, mb / quotes,
         quotes / parse);
  printf("json: one memchr over the buffer %.0f MB/s, ratio %.3fx\n", mb / plain, plain / parse);
  arenaFree(arena);
  printf("json: checksum %zu\n", sink & 1);
  return 0;
}
