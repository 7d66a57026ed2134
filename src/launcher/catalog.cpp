// Launcher core: the hub's catalogue (game records, term lists, front page), parsed and swapped live.
#include "launcher/catalog.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/plat.h"

// Turns the hub's JSON list into game records, term lists and a front page, and keeps them in two
// halves. catalogParseDocument fills the parse half while readers go on using the live one;
// catalogSwap then frees the live half, moves the parsed one into its place and joins the term
// details to the lists. Texts lie in the arena of their half, so pointers taken from the live half
// end with the next swap. catalogCacheLoad sets up the catalogue and runs the same two steps on
// the cached file.
static const char kSrc[] = "src/catalog";
// Stands in for an absent text, so that text fields can be read without a null test. It is static
// and must not be freed.
static const char kEmpty[] = "";

// ---------------------------------------------------------------- small helpers

static int ci_equal(const char *a, const char *b) { return _stricmp(a, b) == 0; }

const char *catalogPlatformName(int platform) { return platform == PLATFORM_WINDOWS ? "Windows" : "DOS"; }

// Adds the slash between base and folder when the base lacks one: a base ending in "files" or in
// "files/" gives "files/DOS/" both times. catalogGameAdd compares download addresses with this
// prefix to decide which platform a game belongs to.
void catalogDownloadPrefix(int platform, char *out, size_t size) {
  const char *base = endpointsGet()->fileServer;
  size_t n = strlen(base);
  snprintf(out, size, "%s%s%s", base, (n && base[n - 1] == '/') ? "" : "/",
           platform == PLATFORM_WINDOWS ? "Windows/" : "DOS/");
}

// ---------------------------------------------------------------- term lists

static void term_list_free(CatalogTermListData *list) {
  // The games arrays are separate heap blocks; names and images are only pointed to and belong to
  // the arena, so they are not freed here.
  for (int i = 0; i < list->count; i++) free(list->items[i].games);
  free(list->items);
  free(list->index);
  memset(list, 0, sizeof *list);
}

// FNV-1a over the ASCII-folded bytes, matching the case-insensitive comparison of names.
static uint32_t term_hash(const char *name) {
  uint32_t h = 0x811c9dc5u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    // Names that compare equal must hash equal, or term_find would start at another slot and a
    // second term would be made. "RPG" and "rpg" therefore give the same hash.
    unsigned char c = (*p >= 'A' && *p <= 'Z') ? (unsigned char)(*p + 32) : *p;
    h = (h ^ c) * 0x01000193u;
  }
  return h;
}

// Open addressing with linear probing. A slot holds the item number plus one, so that 0 from
// calloc means free. The size must be a power of two for the mask to work, and the loop ends only
// because term_index_grow leaves free slots. Equal names are not detected here.
static bool term_index_insert(int32_t *index, int32_t size, const char *name, int32_t item) {
  uint32_t mask = (uint32_t)size - 1;
  for (uint32_t at = term_hash(name) & mask;; at = (at + 1) & mask)
    if (!index[at]) {
      index[at] = item + 1;
      return true;
    }
}

// Keeps the index at least twice the item count; false when memory ran out.
static bool term_index_grow(CatalogTermListData *list, int32_t need) {
  // At most half the slots are in use: 8 items fit in 16 slots, while the ninth needs 18 and
  // brings the size to 32.
  if (list->index && list->indexSize >= 2 * need) return true;
  int32_t size = list->indexSize ? list->indexSize : 16;
  while (size < 2 * need) size *= 2;
  int32_t *index = static_cast<int32_t *>(calloc((size_t)size, sizeof(int32_t)));
  if (!index) return false;
  // Slot positions depend on the mask, so all items are inserted anew. The old index is freed
  // after that, which leaves the list usable when calloc fails.
  for (int i = 0; i < list->count; i++) term_index_insert(index, size, list->items[i].name, i);
  free(list->index);
  list->index = index;
  list->indexSize = size;
  return true;
}

// Probing stops at the first free slot. That is valid because terms are not removed singly;
// clearing one slot would hide the terms placed behind it.
static CatalogTerm *term_find(CatalogTermListData *list, const char *name) {
  if (!list->index) return nullptr;
  uint32_t mask = (uint32_t)list->indexSize - 1;
  for (uint32_t at = term_hash(name) & mask; list->index[at]; at = (at + 1) & mask) {
    CatalogTerm *t = &list->items[list->index[at] - 1];
    if (ci_equal(t->name, name)) return t;
  }
  return nullptr;
}

// Both arrays are grown before anything is written, so a failure leaves the count and the index
// entries in agreement. The name is not copied and must live as long as the list. Growing may move
// the items, so CatalogTerm pointers taken earlier are not valid after an append.
static CatalogTerm *term_append(CatalogTermListData *list, const char *name, const char *image, int32_t id) {
  if (!term_index_grow(list, list->count + 1)) return nullptr;
  if (!growArray(&list->items, &list->capacity, (size_t)list->count + 1, 1)) return nullptr;
  CatalogTerm *t = &list->items[list->count];
  memset(t, 0, sizeof *t);
  t->name = name;
  t->image = image ? image : kEmpty;
  t->termId = id;
  term_index_insert(list->index, list->indexSize, name, list->count);
  list->count++;
  return t;
}

// The index is a record's position in its half, not a game id. For game 7 with "Action", "action"
// and "Puzzle", the second name finds the first term, whose last entry is already 7, and is passed
// over; both terms end up with one 7. An absent array counts as success, and 0 means that memory
// ran out.
int catalogTermAdd(CatalogTermListData *list, const JsonValue *array, int32_t index) {
  if (!array || array->kind != JSON_ARRAY) return 1;
  for (uint32_t i = 0; i < array->count; i++) {
    const char *name = jsonStringOf(array->values[i]);
    if (!name || !name[0]) continue;
    CatalogTerm *t = term_find(list, name);
    if (!t && !(t = term_append(list, name, kEmpty, 0))) return 0;
    // Indexes are added in increasing order, so a repeat can only be the last one.
    if (t->count && t->games[t->count - 1] == index) continue;
    if (!growArray(&t->games, &t->capacity, (size_t)t->count + 1, 1)) return 0;
    t->games[t->count++] = index;
  }
  return 1;
}

CatalogTerm *catalogTermFind(CatalogTermListData *list, const char *name) { return term_find(list, name); }

// Does not look for an existing term. Call catalogTermFind first, since of two terms with equal
// names the later one is not found by name.
CatalogTerm *catalogTermAppend(CatalogTermListData *list, const char *name) { return term_append(list, name, kEmpty, 0); }

// ---------------------------------------------------------------- texts

const char *catalogHtmlToText(Arena *arena, const char *html) {
  if (!html) return kEmpty;
  size_t len = strlen(html);
  // Tags and carriage returns are dropped and nothing is added, so the result cannot be longer
  // than the input. Character entities such as &amp; stay as written.
  char *out = static_cast<char *>(arenaAlloc(arena, len + 1));
  if (!out) return kEmpty;
  size_t w = 0;
  int lfRun = 0;
  for (size_t i = 0; i < len; i++) {
    char c = html[i];
    if (c == '<') {
      // A '<' with no '>' after it is ordinary text, so "a < b" is kept whole. Otherwise i moves
      // to the '>' and the loop's own step passes it.
      const char *close = static_cast<const char *>(memchr(html + i + 1, '>', len - i - 1));
      if (close) {
        i = (size_t)(close - html);
        continue;
      }
    }
    if (c == '\r') continue;
    if (c == '\n') {
      // Line feeds at the start are dropped and a run is held to two, which keeps one blank line:
      // four between "a" and "b" become two.
      if (w > 0 && lfRun < 2) out[w++] = '\n';
      lfRun++;
      continue;
    }
    out[w++] = c;
    lfRun = 0;
  }
  while (w > 0 && (out[w - 1] == ' ' || out[w - 1] == '\n')) w--;
  out[w] = 0;
  return out;
}

const char *catalogJoinStrings(Arena *arena, const JsonValue *array) {
  if (!array || array->kind != JSON_ARRAY) return kEmpty;
  // One byte for the terminator, then two more per string for the separator. "Action" and "Puzzle"
  // reserve 17 bytes and "Action, Puzzle" uses 15. The second pass must skip the same values as
  // this one, or the size would be wrong.
  size_t total = 1;
  for (uint32_t i = 0; i < array->count; i++) {
    const char *s = jsonStringOf(array->values[i]);
    if (s) total += strlen(s) + 2;
  }
  char *out = static_cast<char *>(arenaAlloc(arena, total));
  if (!out) return kEmpty;
  size_t w = 0;
  bool first = true;
  for (uint32_t i = 0; i < array->count; i++) {
    const char *s = jsonStringOf(array->values[i]);
    if (!s) continue;
    if (!first) {
      out[w++] = ',';
      out[w++] = ' ';
    }
    size_t n = strlen(s);
    memcpy(out + w, s, n);
    w += n;
    first = false;
  }
  out[w] = 0;
  return out;
}

// The id must be exactly 11 characters from letters, digits, '_' and '-', so an accepted one can
// stand in an address without escaping.
int catalogVideoIdValid(const char *text) {
  if (!text || strlen(text) != 11) return 0;
  for (int i = 0; i < 11; i++) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return 0;
  }
  return 1;
}

void catalogSlideShots(Arena *arena, const JsonValue *object, FrontSlide *slide) {
  (void)arena;
  // Callers pass an unset slide. After this, a gameId of 0 tells them that the object gave no
  // usable slide, whichever way the method ends.
  memset(slide, 0, sizeof *slide);
  const JsonValue *id = jsonGet(object, "id");
  if (!id || id->kind != JSON_NUMBER || jsonInt32(id->number) <= 0) return;
  slide->gameId = jsonInt32(id->number);
  const JsonValue *shots = jsonGetArray(object, "shots");
  const JsonValue *thumbs = jsonGetArray(object, "thumbs");
  for (uint32_t i = 0; shots && i < shots->count && slide->shotCount < CATALOG_SHOTS_MAX; i++) {
    const char *s = jsonStringOf(shots->values[i]);
    if (!s || !s[0] || strlen(s) > CATALOG_URL_MAX) continue;
    // Shot and thumbnail are paired by their place in the source arrays, before any skipping, and
    // a missing thumbnail is replaced by the shot. Shots A, "", C with thumbnails a, b give the
    // pairs A/a and C/C.
    const char *t = (thumbs && i < thumbs->count) ? jsonStringOf(thumbs->values[i]) : nullptr;
    if (!t || !t[0] || strlen(t) > CATALOG_URL_MAX) t = s;
    slide->shots[slide->shotCount] = s;
    slide->thumbs[slide->shotCount] = t;
    slide->shotCount++;
  }
  if (slide->shotCount == 0) slide->gameId = 0;
}

// ---------------------------------------------------------------- halves

static void half_free(CatalogHalf *h) {
  // The arena holds texts and parsed JSON; the other blocks are on the heap, and freeing them does
  // not read any text. The first catalogParseReset comes here with a zeroed half, so arenaFree
  // must accept a null arena.
  arenaFree(h->arena);
  free(h->records);
  for (int i = 0; i < TERM_LIST_COUNT; i++) term_list_free(&h->terms[i]);
  free(h->termInfos);
  memset(h, 0, sizeof *h);
}

// Leaves the live half alone. The new arena may be null when memory is short, which
// catalogParseDocument checks before using it.
void catalogParseReset(Catalog *c) {
  half_free(&c->parse);
  c->parse.arena = arenaCreate(1u << 20);
  memset(&c->parsedFront, 0, sizeof c->parsedFront);
  memset(&c->parsedHeader, 0, sizeof c->parsedHeader);
}

// The texts of the front page lie in the live arena and go with it, so front must not be read
// afterwards.
void catalogFree(Catalog *c) {
  half_free(&c->parse);
  half_free(&c->live);
}

// The reason is copied before the reset, because the reset frees the arena in which such a text
// may lie. The result is 0 so that callers can return it directly.
static int parse_fail(Catalog *c, const char *reason) {
  strCopy(c->lastError, reason, sizeof c->lastError);
  catalogParseReset(c);
  return 0;
}

// The text itself when it has at most max bytes, else its first max bytes at most, cut on a
// character boundary, copied into the arena ("" for none, or when the arena is full).
static const char *catalog_cut(Arena *arena, const char *text, size_t max) {
  if (!text) return kEmpty;
  if (strlen(text) <= max) return text;
  char *cut = (char *)arenaAlloc(arena, max + 1);
  if (!cut) return kEmpty;
  strCopy(cut, text, max + 1);
  return cut;
}

static void empty_texts(GameRecord *g) {
  // The record was zeroed just before, so a new text field must be listed here or it stays null
  // for games that do not set it. The required files are filled separately.
  const char **texts[] = {&g->title,   &g->description, &g->developers, &g->platforms, &g->multiplayerModes,
                          &g->status,  &g->publishers,  &g->genres,     &g->themes,    &g->tags,
                          &g->languages, &g->licenses,  &g->locations,  &g->coverImage, &g->downloadUrl};
  for (const char **t : texts) *t = kEmpty;
}

static int any_ci_equal(const JsonValue *array, const char *const *names, int count) {
  if (!array) return 0;
  for (uint32_t i = 0; i < array->count; i++) {
    const char *s = jsonStringOf(array->values[i]);
    if (!s) continue;
    for (int k = 0; k < count; k++)
      if (ci_equal(s, names[k])) return 1;
  }
  return 0;
}

// Adds one game object for the pass's platform. Returns 0 only when memory ran out.
// dosIds: the sorted ids of the DOS pass (Windows pass only).
static int catalogGameAdd(Catalog *c, const JsonValue *o, int platform, const char *prefix, const int32_t *dosIds,
                          int32_t dosCount) {
  CatalogHalf *h = &c->parse;
  // A game without a link under this pass's prefix is not an error: it belongs to the other
  // platform or to another server. The first matching link is taken, compared with regard to case.
  const JsonValue *links = jsonGetArray(o, "download_links");
  if (!links || links->count == 0) return 1;
  size_t plen = strlen(prefix);
  const char *url = nullptr;
  for (uint32_t i = 0; i < links->count && !url; i++) {
    const char *u = jsonStringOf(jsonGet(links->values[i], "url"));
    if (u && strncmp(u, prefix, plen) == 0) url = u;
  }
  if (!url) return 1;
  int32_t id = jsonGetInt(o, "id");
  // A game that already has a DOS record gets no second one for Windows. bsearch needs the ids
  // sorted with the same comparison.
  if (platform == PLATFORM_WINDOWS && dosIds && bsearch(&id, dosIds, (size_t)dosCount, sizeof(int32_t), catalogIdCompare))
    return 1;
  if (h->count >= CATALOG_MAX_GAMES) {
    KVT_LOG(LOG_WARN, kSrc, "catalog: the catalogue is cut at %d games",
             CATALOG_MAX_GAMES);
    return 1;
  }
  if (!growArray(&h->records, &h->capacity, (size_t)h->count + 1, 1)) return 0;
  GameRecord *g = &h->records[h->count];
  memset(g, 0, sizeof *g);
  empty_texts(g);
  if (strlen(url) > CATALOG_URL_MAX) {
    KVT_LOG(LOG_WARN, kSrc, "catalog: game %d left out for an over-long download address",
             id);
    return 1;
  }
  // The slot is claimed only here, so a game refused for its address leaves nothing behind and the
  // next game reuses the slot.
  h->count++;
  g->downloadUrl = url;
  const JsonValue *req = jsonGetArray(o, "required_files");
  for (uint32_t i = 0; req && i < req->count && g->requiredCount < CATALOG_REQUIRED_MAX; i++) {
    const char *s = jsonStringOf(req->values[i]);
    if (s && s[0] && strlen(s) <= CATALOG_REQUIRED_NAME_MAX) g->requiredFiles[g->requiredCount++] = s;
  }
  for (int i = g->requiredCount; i < CATALOG_REQUIRED_MAX; i++) g->requiredFiles[i] = kEmpty;
  g->id = id;
  g->platform = platform;
  g->year = jsonGetInt(o, "year");
  g->title = catalog_cut(h->arena, jsonStringOf(jsonGet(o, "title")), CATALOG_TITLE_MAX);
  g->description = catalogHtmlToText(h->arena, jsonStringOf(jsonGet(o, "description")));
  g->developers = catalogJoinStrings(h->arena, jsonGetArray(o, "developers"));

  const JsonValue *plats = jsonGetArray(o, "platforms");
  const char *platText = nullptr;
  if (plats) {
    // Keeps DOS and Windows and drops other names: "DOS", "Linux", "Windows" becomes "DOS,
    // Windows". A total still at 1 means none matched, and the name of the pass's platform is used
    // instead.
    size_t total = 1;
    for (uint32_t i = 0; i < plats->count; i++) {
      const char *s = jsonStringOf(plats->values[i]);
      if (s && (ci_equal(s, "DOS") || ci_equal(s, "Windows"))) total += strlen(s) + 2;
    }
    if (total > 1) {
      char *out = static_cast<char *>(arenaAlloc(h->arena, total));
      if (out) {
        size_t w = 0;
        for (uint32_t i = 0; i < plats->count; i++) {
          const char *s = jsonStringOf(plats->values[i]);
          if (!s || !(ci_equal(s, "DOS") || ci_equal(s, "Windows"))) continue;
          if (w) {
            out[w++] = ',';
            out[w++] = ' ';
          }
          memcpy(out + w, s, strlen(s));
          w += strlen(s);
        }
        out[w] = 0;
        platText = out;
      }
    }
  }
  g->platforms = platText ? platText : catalogPlatformName(platform);
  const JsonValue *modes = jsonGetArray(o, "multiplayer_modes");
  g->multiplayerModes = catalogJoinStrings(h->arena, modes);
  g->status = jsonGetString(o, "status");
  g->publishers = catalogJoinStrings(h->arena, jsonGetArray(o, "publishers"));
  g->genres = catalogJoinStrings(h->arena, jsonGetArray(o, "genres"));
  g->themes = catalogJoinStrings(h->arena, jsonGetArray(o, "themes"));
  g->tags = catalogJoinStrings(h->arena, jsonGetArray(o, "tags"));
  g->languages = catalogJoinStrings(h->arena, jsonGetArray(o, "languages"));
  g->licenses = catalogJoinStrings(h->arena, jsonGetArray(o, "licenses"));
  g->locations = catalogJoinStrings(h->arena, jsonGetArray(o, "locations"));

  static const char *const kMulti[] = {"Moninpeli", "Lokaali", "Online", "LAN"};
  static const char *const kSingle[] = {"Yksinpeli"};
  g->multiplayer = any_ci_equal(modes, kMulti, 4);
  g->singlePlayer = any_ci_equal(modes, kSingle, 1);
  // A game that lists neither kind of mode has all three flags at 0, so singleOnly is not the
  // plain opposite of multiplayer.
  g->singleOnly = g->singlePlayer && !g->multiplayer;
  g->adult = ci_equal(jsonGetString(o, "rating_adult"), "yes");

  const JsonValue *players = jsonGet(o, "pelaajalkm");
  if (players && players->kind == JSON_OBJECT) {
    const JsonValue *mn = jsonGet(players, "min"), *mx = jsonGet(players, "max");
    if (mn && mn->kind == JSON_NUMBER) {
      g->minPlayers = jsonInt32(mn->number);
      g->minValid = g->minPlayers >= 1 && g->minPlayers <= 64;
    }
    if (mx && mx->kind == JSON_NUMBER) {
      g->maxPlayers = jsonInt32(mx->number);
      g->maxValid = g->maxPlayers >= 1 && g->maxPlayers <= 64;
    }
    // A bound counts when it lies within 1 to 64, and one may be valid without the other: 0 and 8
    // leave only the maximum valid. Reversed bounds such as 4 and 2 discredit both, though the
    // numbers stay in the record; readers must check the flags.
    if (g->minValid && g->maxValid && g->maxPlayers < g->minPlayers) g->minValid = g->maxValid = 0;
  }
  g->coverImage = jsonGetStringMax(o, "cover_image", CATALOG_URL_MAX);
  g->changed = jsonGetInt(o, "changed");
  // Derived from the id alone, so a game keeps its value across parses. The product is cut to 32
  // bits and its last three digits become a fraction from 0 to 0.999: id 1 gives 0.761 and id 2
  // gives 0.226. Different games can share a value.
  g->shuffle = (float)(((uint32_t)((uint64_t)(uint32_t)id * 2654435761ull)) % 1000u) / 1000.0f;
  const char *vid = jsonGetString(o, "video_id");
  if (catalogVideoIdValid(vid)) strCopy(g->videoId, vid, sizeof g->videoId);

  // Term lists refer to records by this position, so the records must not be reordered or removed
  // once it has been stored. If a list cannot grow, the record is already counted, but the caller
  // then discards the whole half.
  int32_t index = h->count - 1;
  const struct {
    int list;
    const char *name;
  } lists[] = {{TERM_GENRES, "genres"},   {TERM_THEMES, "themes"},       {TERM_DEVELOPERS, "developers"},
               {TERM_TAGS, "tags"},       {TERM_LANGUAGES, "languages"}, {TERM_PUBLISHERS, "publishers"}};
  for (const auto &l : lists)
    if (!catalogTermAdd(&h->terms[l.list], jsonGetArray(o, l.name), index)) return 0;
  return 1;
}

// Works on the parse half and touches the live one at no point. After a 0 the half is empty again
// and lastError holds the reason; after a 1 the result waits for catalogSwap.
int catalogParseDocument(Catalog *c, const char *text, size_t length) {
  catalogParseReset(c);
  if (!c->parse.arena) return parse_fail(c, "out of memory");
  char err[JSON_ERROR_MAX];
  // Cleared first because jsonParse is not called for a null text, and the message below reads the
  // buffer in that case too.
  err[0] = 0;
  const JsonValue *root = text ? jsonParse(c->parse.arena, text, length, err) : nullptr;
  if (!root) {
    char msg[200];
    snprintf(msg, sizeof msg, "JSON: %s", err[0] ? err : "no text");
    return parse_fail(c, msg);
  }
  const JsonValue *success = jsonGet(root, "success");
  const JsonValue *data = jsonGetArray(root, "data");
  const JsonValue *now = jsonGet(root, "now");
  const JsonValue *version = jsonGet(root, "list_version");
  const JsonValue *offset = jsonGet(root, "clock_offset");
  CatalogHeader *hd = &c->parsedHeader;
  hd->now = 0;
  if (now && now->kind == JSON_NUMBER) jsonInt64(now->number, &hd->now);
  hd->listVersion = (version && version->kind == JSON_NUMBER) ? jsonInt32(version->number) : 0;
  hd->clockOffset = 0;
  if (offset && offset->kind == JSON_NUMBER) jsonInt64(offset->number, &hd->clockOffset);
  // The answer is refused whole unless success is true, data is an array and both now and
  // list_version are positive. Missing numbers were set to 0 above and so fail here, while
  // clock_offset may be absent.
  if (!success || success->kind != JSON_BOOL || success->number != 1.0 || !data || hd->now <= 0 ||
      hd->listVersion <= 0) {
    const char *e = jsonGetString(root, "error");
    char reason[160];
    strCopy(reason, e[0] ? e : "unexpected answer", sizeof reason);
    return parse_fail(c, reason);
  }
  jsonGetHash(root, "terms_hash", hd->termsHash);
  jsonGetHash(root, "ids_hash", hd->idsHash);
  jsonGetHash(root, "front_hash", hd->frontHash);

  FrontPage *fp = &c->parsedFront;
  memset(fp, 0, sizeof *fp);
  const JsonValue *front = jsonGet(root, "front");
  if (front && front->kind == JSON_OBJECT) {
    catalogSlideShots(c->parse.arena, jsonGet(front, "today"), &fp->today);
    catalogSlideShots(c->parse.arena, jsonGet(front, "tomorrow"), &fp->tomorrow);
    const JsonValue *sw = jsonGet(front, "switch_at");
    fp->switchTime = 0;
    if (sw && sw->kind == JSON_NUMBER) jsonInt64(sw->number, &fp->switchTime);
    const JsonValue *slides = jsonGetArray(front, "slides");
    for (uint32_t i = 0; slides && i < slides->count && fp->slideCount < CATALOG_SLIDES_MAX; i++) {
      FrontSlide s;
      catalogSlideShots(c->parse.arena, slides->values[i], &s);
      if (s.gameId) fp->slides[fp->slideCount++] = s;
    }
  } else {
    // Without a front page its hash is cleared too, so that the header does not name content this
    // catalogue lacks.
    hd->frontHash[0] = 0;
  }

  const JsonValue *terms = jsonGet(root, "terms");
  if (terms && terms->kind == JSON_ARRAY && terms->count > 0) {
    uint32_t n = terms->count < (uint32_t)CATALOG_MAX_TERM_INFOS ? terms->count : (uint32_t)CATALOG_MAX_TERM_INFOS;
    // One entry per source term is the most that can be needed. Terms skipped below leave unused
    // entries at the end, so termInfoCount is the number to go by.
    c->parse.termInfos = static_cast<CatalogTermInfo *>(calloc(n, sizeof(CatalogTermInfo)));
    if (!c->parse.termInfos) return parse_fail(c, "out of memory");
    static const struct {
      const char *name;
      int type;
    } kTypes[] = {{"genres", TERM_GENRES}, {"themes", TERM_THEMES}, {"tags", TERM_TAGS}, {"languages", TERM_LANGUAGES}};
    for (uint32_t i = 0; i < n; i++) {
      const JsonValue *t = terms->values[i];
      const char *type = jsonGetString(t, "type");
      // Stays -1 for a type outside the table, which passes the term over. Developers and
      // publishers are not in it, so their lists come from the games alone.
      int kind = -1;
      for (const auto &k : kTypes)
        if (!strcmp(type, k.name)) kind = k.type;
      const char *name = jsonGetString(t, "name");
      int32_t tid = jsonGetInt(t, "id");
      size_t nl = strlen(name);
      if (kind < 0 || nl < 1 || nl > 256 || tid <= 0) continue;
      // Details are set aside here rather than put into the term lists, which the games fill
      // later; catalogSwap brings the two together by name.
      CatalogTermInfo *info = &c->parse.termInfos[c->parse.termInfoCount++];
      info->type = kind;
      info->termId = tid;
      info->name = name;
      info->image = jsonGetStringMax(t, "image", CATALOG_URL_MAX);
    }
  }

  uint32_t games = data->count;
  if (games > CATALOG_MAX_GAMES) {
    KVT_LOG(LOG_WARN, kSrc, "catalog: %u games are cut at %d", games,
             CATALOG_MAX_GAMES);
    games = CATALOG_MAX_GAMES;
  }
  int32_t *dosIds = nullptr;
  int32_t dosCount = 0;
  // DOS has to come first: the Windows pass needs the complete set of DOS ids to leave those games
  // out. Records therefore stand with all DOS games before the Windows ones.
  for (int platform = PLATFORM_DOS; platform <= PLATFORM_WINDOWS; platform++) {
    char prefix[400];
    catalogDownloadPrefix(platform, prefix, sizeof prefix);
    // With no DOS records the pointer stays null, and catalogGameAdd then skips the search.
    if (platform == PLATFORM_WINDOWS && c->parse.count) {
      dosCount = c->parse.count;
      dosIds = static_cast<int32_t *>(malloc(sizeof(int32_t) * (size_t)dosCount));
      if (!dosIds) return parse_fail(c, "out of memory");
      for (int i = 0; i < dosCount; i++) dosIds[i] = c->parse.records[i].id;
      qsort(dosIds, (size_t)dosCount, sizeof(int32_t), catalogIdCompare);
    }
    for (uint32_t i = 0; i < games; i++) {
      const JsonValue *o = data->values[i];
      if (!o || o->kind != JSON_OBJECT) continue;
      if (!catalogGameAdd(c, o, platform, prefix, dosIds, dosCount)) {
        // The ids are on the heap, not in the arena, so parse_fail would not release them.
        free(dosIds);
        return parse_fail(c, "out of memory");
      }
    }
  }
  free(dosIds);
  return 1;
}

// Call this only after catalogParseDocument has returned 1, since whatever the parse half holds
// becomes the loaded list. Records and terms obtained from the earlier live half are invalid from
// here on.
void catalogSwap(Catalog *c) {
  half_free(&c->live);
  c->live = c->parse;
  // The struct copy handed the arena and arrays to the live half. Without this clearing, the next
  // catalogParseReset would free them while they are in use.
  memset(&c->parse, 0, sizeof c->parse);
  c->front = c->parsedFront;
  c->header = c->parsedHeader;
  for (int i = 0; i < c->live.termInfoCount; i++) {
    const CatalogTermInfo *info = &c->live.termInfos[i];
    CatalogTermListData *list = &c->live.terms[info->type];
    // Names match without regard to case: a genre "Action" from the games and a detail "ACTION"
    // with id 12 give one term, still spelled "Action", with id 12. A term that no game uses is
    // appended with an empty games list.
    CatalogTerm *t = term_find(list, info->name);
    if (t) {
      t->termId = info->termId;
      t->image = info->image;
    } else {
      term_append(list, info->name, info->image, info->termId);  // passed over when out of memory
    }
  }
  // Changes with each swap, so code that keeps positions or pointers can tell that its list is out
  // of date.
  c->listGeneration++;
  c->loadState = CATALOG_LOADED;
  c->lastError[0] = 0;
}

// Searches the live half one record at a time. The pointer holds until the next catalogSwap or
// catalogFree.
const GameRecord *catalogFind(const Catalog *c, int32_t id) {
  for (int i = 0; i < c->live.count; i++)
    if (c->live.records[i].id == id) return &c->live.records[i];
  return nullptr;
}

void catalogCacheLoad(Catalog *c) {
  // Nothing is freed here, so the catalogue must be new or already released with catalogFree.
  memset(c, 0, sizeof *c);
  char data[PLAT_PATH_MAX];
  if (!platDataDir(data, sizeof data)) strCopy(data, "./kvt-morvi", sizeof data);
  snprintf(c->cacheFolder, sizeof c->cacheFolder, "%s/cache", data);
  platMakeFolders(c->cacheFolder);
  char path[1200];
  // These files and meta.json are deleted without being read; games.json is the one the list is
  // loaded from. The results are ignored, as the files are usually absent.
  for (int i = 1; i <= 20; i++) {
    snprintf(path, sizeof path, "%s/dos-%d.json", c->cacheFolder, i);
    DeleteFileA(path);
  }
  snprintf(path, sizeof path, "%s/meta.json", c->cacheFolder);
  DeleteFileA(path);
  snprintf(path, sizeof path, "%s/games.json", c->cacheFolder);
  size_t len = 0;
  unsigned char *text = fileReadAll(path, &len);
  if (text) {
    int ok = catalogParseDocument(c, reinterpret_cast<const char *>(text), len);
    // The file text is released before the swap, so the parsed half must not point into it.
    free(text);
    // A list written for another file server keeps none of its games: fetch the whole list
    // instead of syncing changes onto an empty one.
    if (ok && c->parse.count == 0) {
      catalogParseReset(c);
      ok = 0;
      strCopy(c->lastError, "no game on this file server", sizeof c->lastError);
    }
    if (ok) {
      catalogSwap(c);
      KVT_LOG(LOG_INFO, kSrc, "catalog: %d games from the cache", c->live.count);
    } else {
      KVT_LOG(LOG_INFO, kSrc, "catalog: the cached list cannot be used (%s), the whole list is fetched", c->lastError);
    }
  }
  // Reached without a list when the file is missing or was refused; a swap has already set the
  // loaded state.
  if (c->loadState != CATALOG_LOADED) c->loadState = CATALOG_NONE;
  // Set whether or not the cache was usable, so a cached list is brought up to date as well.
  c->syncDue = 1;
}
