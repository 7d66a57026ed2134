// Launcher core: merge of a partial catalogue document (a sync reply's catalog member) with the cached one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "launcher/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"

// Builds one complete catalogue document out of a partial reply and the cached games.json, then
// has it parsed, written back to the cache and swapped live. The reply's id lists, or the cached
// ones when it sends none, decide which games stay and in what order; each game object comes from
// the reply first and from the cache second. The live half stays as it was until the final swap,
// so every earlier exit leaves the shown catalogue alone. An outcome of CATALOG_WHOLE_LIST means
// the cache cannot serve as a base for this reply.
static const char kSrc[] = "src/catalog";

int catalogIdCompare(const void *a, const void *b) {
  int32_t x = *static_cast<const int32_t *>(a), y = *static_cast<const int32_t *>(b);
  // Compared rather than subtracted, because a difference such as 2147483647 - (-1) would overflow
  // int32.
  return x < y ? -1 : x > y ? 1 : 0;
}

int catalogIdSearchCompare(const void *a, const void *b) {
  return catalogIdCompare(&static_cast<const CatalogIdEntry *>(a)->id, &static_cast<const CatalogIdEntry *>(b)->id);
}

CatalogIdEntry *catalogIdsRead(const JsonValue *data, int32_t *count) {
  *count = 0;
  if (!data || data->kind != JSON_ARRAY || data->count == 0) return nullptr;
  CatalogIdEntry *t = static_cast<CatalogIdEntry *>(malloc(sizeof(CatalogIdEntry) * data->count));
  if (!t) return nullptr;
  for (uint32_t i = 0; i < data->count; i++) {
    const JsonValue *e = data->values[i];
    const JsonValue *id = (e && e->kind == JSON_OBJECT) ? jsonGet(e, "id") : nullptr;
    // An element without a usable numeric id is filed under 0, which the merge never looks up
    // because it skips listed ids of 0.
    t[i].id = (id && id->kind == JSON_NUMBER) ? jsonInt32(id->number) : 0;
    t[i].element = e;
  }
  qsort(t, data->count, sizeof *t, catalogIdSearchCompare);
  *count = (int32_t)data->count;
  return t;
}

// Both members begin with a comma, so the caller must already have written an earlier member of
// the object.
void jsonWriteSection(JsonBuffer *b, const char *name, const char *hash, const JsonValue *section) {
  char key[64];
  jsonWriteRaw(b, ",");
  snprintf(key, sizeof key, "%s_hash", name);
  jsonWriteString(b, key);
  jsonWriteRaw(b, ":");
  jsonWriteString(b, section ? (hash ? hash : "") : "");
  jsonWriteRaw(b, ",");
  jsonWriteString(b, name);
  jsonWriteRaw(b, ":");
  if (section) jsonWriteValue(b, section);
  else jsonWriteRaw(b, "null");
}

static const JsonValue *find_id(const CatalogIdEntry *t, int32_t n, int32_t id) {
  if (!t) return nullptr;
  CatalogIdEntry key = {id, nullptr};
  const CatalogIdEntry *hit =
      static_cast<const CatalogIdEntry *>(bsearch(&key, t, (size_t)n, sizeof *t, catalogIdSearchCompare));
  return hit ? hit->element : nullptr;
}

static int apply_fail(Catalog *c, const char *reason) {
  strCopy(c->lastError, reason, sizeof c->lastError);
  return CATALOG_APPLY_FAILED;
}

int catalogApply(Catalog *c, const JsonValue *memberValue) {
  int outcome = CATALOG_APPLY_FAILED;
  // The member is turned into text and parsed again, so that its tree lives in this function's
  // arena beside the cached one. Both trees are read until the output is complete.
  char *memberText = jsonToString(memberValue);
  Arena *arena = arenaCreate(1u << 20);
  unsigned char *cachedText = nullptr;
  CatalogIdEntry *replyIds = nullptr, *cachedIds = nullptr;
  int32_t replyCount = 0, cachedCount = 0;
  int32_t *written = nullptr;
  JsonBuffer out = {};
  char err[JSON_ERROR_MAX];
  const JsonValue *root = nullptr, *cached = nullptr;
  bool incremental = c->syncSince >= 1;

  // The block runs once; a break at any stage leads to the shared clean-up below, which is why the
  // heap pointers start as null.
  do {
    if (!memberText || !arena) {
      outcome = apply_fail(c, "out of memory");
      break;
    }
    root = jsonParse(arena, memberText, strlen(memberText), err);
    if (!root) {
      char msg[200];
      snprintf(msg, sizeof msg, "JSON: %s", err);
      outcome = apply_fail(c, msg);
      break;
    }
    const JsonValue *success = jsonGet(root, "success");
    const JsonValue *data = jsonGet(root, "data");
    const JsonValue *nowV = jsonGet(root, "now");
    const JsonValue *verV = jsonGet(root, "list_version");
    int64_t now = 0;
    if (nowV && nowV->kind == JSON_NUMBER) jsonInt64(nowV->number, &now);
    int32_t version = (verV && verV->kind == JSON_NUMBER) ? jsonInt32(verV->number) : 0;
    // An empty data array passes, since a reply may change only the sections or nothing at all.
    if (!success || success->kind != JSON_BOOL || success->number != 1.0 || !data || data->kind != JSON_ARRAY ||
        now <= 0 || version <= 0) {
      const char *e = root->kind == JSON_OBJECT ? jsonGetString(root, "error") : "";
      outcome = apply_fail(c, e[0] ? e : "unexpected answer");
      break;
    }
    if (incremental) {
      char path[1200];
      snprintf(path, sizeof path, "%s/games.json", c->cacheFolder);
      size_t len = 0;
      cachedText = fileReadAll(path, &len);
      cached = cachedText ? jsonParse(arena, reinterpret_cast<const char *>(cachedText), len, err) : nullptr;
      // A cache with an older list version than the reply cannot be completed by it: with 11
      // cached and 12 in the reply, the whole list is asked for.
      if (!cached || jsonGetInt(cached, "list_version") < version) {
        KVT_LOG(LOG_INFO, kSrc, "catalog: the whole list is fetched, list version %d", version);
        outcome = CATALOG_WHOLE_LIST;
        break;
      }
    }
    const char *names[3] = {"ids", "terms", "front"};
    const JsonValue *sections[3];
    char hashes[3][40];
    bool replyHasAny = false;
    // A section and its hash are taken from the same document, so the stored hash keeps describing
    // the section stored with it. Without a cached document only the reply's sections count.
    for (int i = 0; i < 3; i++) {
      const JsonValue *s = jsonGet(root, names[i]);
      const JsonValue *from = root;
      if (s) replyHasAny = true;
      if (!s && cached) {
        s = jsonGet(cached, names[i]);
        from = cached;
      }
      sections[i] = s;
      char key[32];
      snprintf(key, sizeof key, "%s_hash", names[i]);
      jsonGetHash(from, key, hashes[i]);
    }
    if (cached && !replyHasAny && data->count == 0) {
      outcome = CATALOG_UNCHANGED;
      break;
    }
    const JsonValue *ids = sections[0];
    const JsonValue *lists[2] = {ids && ids->kind == JSON_OBJECT ? jsonGet(ids, "dos") : nullptr,
                                 ids && ids->kind == JSON_OBJECT ? jsonGet(ids, "windows") : nullptr};
    // This is the upper bound for the written ids, as each list element adds at most one. The sum
    // is 64-bit so that two 32-bit counts cannot wrap.
    uint64_t listed = 0;
    for (const JsonValue *l : lists)
      if (l && l->kind == JSON_ARRAY) listed += l->count;
    if (!ids || ids->kind != JSON_OBJECT || ids->count == 0 || listed == 0) {
      outcome = apply_fail(c, "the reply lists no games");
      break;
    }
    written = static_cast<int32_t *>(malloc(sizeof(int32_t) * (size_t)listed));
    if (!written) {
      outcome = apply_fail(c, "out of memory");
      break;
    }
    // An empty data array gives a null table, in which find_id finds nothing, so lookups go on to
    // the cached games.
    replyIds = catalogIdsRead(data, &replyCount);
    if (cached) cachedIds = catalogIdsRead(jsonGet(cached, "data"), &cachedCount);

    // The clock offset is the reply's time minus the local time: 1000 against a local 990 gives
    // 10, meaning that the local clock is 10 seconds behind.
    char header[200];
    snprintf(header, sizeof header, "{\"success\":true,\"list_version\":%d,\"now\":%lld,\"clock_offset\":%lld", version,
             (long long)now, (long long)(now - (int64_t)time(nullptr)));
    jsonWriteRaw(&out, header);
    for (int i = 0; i < 3; i++) jsonWriteSection(&out, names[i], hashes[i], sections[i]);
    jsonWriteRaw(&out, ",\"data\":[");
    int32_t writtenCount = 0, sortedCount = 0, missing = 0;
    // The first list is written whole, then sorted for the second pass to search. With dos 7, 3
    // and windows 3, 9 the array becomes 3, 7, the second 3 is skipped and 9 is appended, so a
    // game in both lists is written once.
    for (int li = 0; li < 2; li++) {
      const JsonValue *l = lists[li];
      for (uint32_t i = 0; l && l->kind == JSON_ARRAY && i < l->count; i++) {
        const JsonValue *v = l->values[i];
        // The range is checked before the cast, which is undefined for values outside int32; the
        // negated comparisons also refuse NaN. A fraction such as 0.5 passes here but truncates to
        // 0, hence the test after the cast.
        if (!v || v->kind != JSON_NUMBER || !(v->number > 0) || !(v->number < 2147483647.0)) continue;
        int32_t id = (int32_t)v->number;
        if (id == 0) continue;
        // Only the sorted prefix is searched; ids appended during this pass lie behind it in no
        // particular order.
        if (li == 1 && bsearch(&id, written, (size_t)sortedCount, sizeof(int32_t), catalogIdCompare)) continue;
        const JsonValue *obj = find_id(replyIds, replyCount, id);
        if (!obj) obj = find_id(cachedIds, cachedCount, id);
        if (!obj) {
          missing++;
          continue;
        }
        if (writtenCount) jsonWriteRaw(&out, ",");
        jsonWriteValue(&out, obj);
        written[writtenCount++] = id;
      }
      qsort(written, (size_t)writtenCount, sizeof(int32_t), catalogIdCompare);
      sortedCount = writtenCount;
    }
    jsonWriteRaw(&out, "]}");
    // Write failures are checked once here, before the text is parsed or stored.
    if (out.failed || !out.data) {
      outcome = apply_fail(c, "out of memory");
      break;
    }
    // A partial update with gaps would drop games, so it is given up. When the reply was not
    // incremental, the missing ids are simply left out.
    if (missing > 0 && incremental) {
      KVT_LOG(LOG_WARN, kSrc, "catalog: %d listed games are not in the cache, the whole list is fetched",
               missing);
      outcome = CATALOG_WHOLE_LIST;
      break;
    }
    // Parsing comes before the file write, so a refused document never replaces the cached one.
    // The parser has already put its reason in lastError.
    if (!catalogParseDocument(c, out.data, out.length)) {
      outcome = CATALOG_APPLY_FAILED;
      break;
    }
    char path[1200];
    snprintf(path, sizeof path, "%s/games.json", c->cacheFolder);
    // The second file is deleted only once the merged list is stored. A failed write does not stop
    // the swap.
    if (fileWrite(path, out.data, out.length)) {
      snprintf(path, sizeof path, "%s/games-windows.json", c->cacheFolder);
      DeleteFileA(path);
    }
    catalogSwap(c);
    outcome = CATALOG_APPLIED;
  } while (0);

  free(out.data);
  free(written);
  free(replyIds);
  free(cachedIds);
  free(cachedText);
  free(memberText);
  arenaFree(arena);
  return outcome;
}
