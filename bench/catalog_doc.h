// A generated catalogue document of the hub's shape for the benchmarks.
#pragma once
#include <stdio.h>

#include <string>

// Produces repeatable JSON: gameJson derives a game's fields from its id, and catalogDocument
// joins games 1 to count into a full list. The same id, prefix and variant give the same text, so
// a partial update can be built from gameJson alone with another variant.
static inline std::string gameJson(int id, const char *prefix, int variant) {
  char buf[2048];
  // The prefix goes in unescaped and directly before the id, so it must be valid inside a JSON
  // string and bring its own trailing separator.
  snprintf(buf, sizeof buf,
           "{\"id\":%d,\"title\":\"Peli numero %d\",\"year\":%d,\"description\":\"<p>Klassinen peli %d, jossa on "
           "paljon tekemista.</p><p>Versio %d.</p>\",\"developers\":[\"Studio %d\"],\"publishers\":[\"Julkaisija %d\"],"
           "\"platforms\":[\"DOS\"],\"genres\":[\"Genre %d\",\"Toiminta\"],\"themes\":[\"Teema %d\"],\"tags\":[\"t%d\","
           "\"klassikko\"],\"languages\":[\"Suomi\"],\"multiplayer_modes\":[\"Yksinpeli\"],\"status\":\"Valmis\","
           "\"pelaajalkm\":{\"min\":1,\"max\":2},\"cover_image\":\"https://hub.example/c/%d.jpg\",\"changed\":%d,"
           "\"video_id\":\"abcdefghijk\",\"download_links\":[{\"url\":\"%s%d.zip\"}],\"required_files\":[]}",
           id, id, 1985 + id % 20, id, variant, id % 300, id % 200, id % 40, id % 25, id % 100, id, 1700000000 + id,
           prefix, id);
  return buf;
}

// A whole document of `count` DOS games whose downloads lie under `prefix`.
static inline std::string catalogDocument(int count, const char *prefix) {
  // Both lists grow in one loop, so ids and data name the same games; a count of 0 leaves two
  // valid empty arrays.
  std::string ids = "{\"dos\":[", data;
  for (int i = 1; i <= count; i++) {
    ids += (i > 1 ? "," : "") + std::to_string(i);
    data += (i > 1 ? "," : "") + gameJson(i, prefix, 0);
  }
  ids += "],\"windows\":[]}";
  return "{\"success\":true,\"list_version\":1,\"now\":1700000000,\"ids_hash\":\"a1\",\"ids\":" + ids +
         ",\"terms_hash\":\"\",\"terms\":[],\"front_hash\":\"\",\"front\":{},\"data\":[" + data + "]}";
}
