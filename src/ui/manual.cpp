// Framework UI: the manual window: pages and contents, state file, search, page body and images.
#include "ui/manual.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/window_mgr.h"
#include "asset/toml.h"
#include "controls/button.h"
#include "controls/control.h"
#include "controls/image.h"
#include "controls/toolbar.h"
#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "gpu/texture.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Runs one manual window with a contents list, a search box, zoom and a scrolling page body.
// manualOpen loads the pages named by an index file into the shared state g, manualFrame handles
// input and draws everything once per frame, and manualClose writes the state file and frees what
// was loaded. A changed search text rebuilds the result list and the matches of the current page,
// and choosing a page rebuilds the matches again. The body is drawn in text order, which lets runs
// and matches be consumed by cursors. A requested match reports its position while drawn, and the
// scroll offset follows from that afterwards.
#define MANUAL_SRC "src/ui/manual"

// g.ctx is set while the window is open and null otherwise. Contents rows and results hold indices
// into g.pages, not pointers, because that array can move when it grows.
static ManualState g;

// ---- Helpers -----------------------------------------------------------------------------------

static const ManualStrings kEnglish = {"Previous page", "Next page",    "Zoom out",      "Reset zoom",
                                       "Zoom in",       "Search",       "%d result",     "%d results",
                                       "Related pages", "No manual pages found", "Page is empty"};

// Reads the strings as an array that starts at prevPage, so the order of the MT_ values, of the
// ManualStrings fields and of kEnglish must stay the same. A host string that is null or empty
// falls back to the English one.
static const char *manual_text(int which) {
  const char *const *own = g.config.strings ? &g.config.strings->prevPage : nullptr;
  const char *fallback = (&kEnglish.prevPage)[which];
  if (own && own[which] && own[which][0]) return own[which];
  return fallback;
}
enum { MT_PREV, MT_NEXT, MT_ZOOM_OUT, MT_RESET, MT_ZOOM_IN, MT_SEARCH, MT_ONE, MT_MANY, MT_RELATED, MT_NONE, MT_EMPTY };

static const char *manual_title(void) { return g.config.title ? g.config.title : "Manual"; }

// Copies at most cap - 1 bytes, backing off to the start of a UTF-8 sequence.
static void manual_copy_cut(char *out, size_t cap, const char *src, size_t len) {
  // Without room for even the terminator nothing may be written, and cap - 1 below would wrap
  // around.
  if (cap == 0) return;
  if (len > cap - 1) {
    len = utf8Boundary(src, cap - 1);
  }
  memcpy(out, src, len);
  out[len] = 0;
}

// A host lookup replaces the platform search entirely; there is no second try with the other one.
static char *manual_find(char *buf, int cap, const char *rel) {
  if (g.config.findFile) return g.config.findFile(buf, cap, rel);
  return platformFindFile(buf, cap, rel);
}

static void manual_set_title(const char *utf8) {
  if (g.ctx) contextSetTitle(g.ctx, utf8);
}

// Only A-Z is folded. Bytes of multi-byte UTF-8 characters stay as they are, so accented letters
// match in their exact case only.
static inline unsigned char manual_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

// Reads qlen bytes of text without a length check; the caller must have made sure that they exist.
static int manual_match_at(const char *text, const char *q, uint32_t qlen) {
  for (uint32_t k = 0; k < qlen; k++)
    if (manual_lower((unsigned char)text[k]) != manual_lower((unsigned char)q[k])) return 0;
  return 1;
}

// The next places of the query's first byte in both cases. Each is searched for again only once
// the scan has passed it, so that a search reads the text once plus the query at each candidate.
struct ManualScan {
  unsigned char c[2];  // the first byte lower-cased and upper-cased (the same outside A-Z)
  uint32_t next[2];    // next offset of each, UINT32_MAX: none left
  int known[2];
};

// The query must not be empty. For "Page" the two bytes are p and P; for a query that starts with
// a digit they are equal, and the second search is skipped later.
static ManualScan manual_scan_start(const char *q) {
  unsigned char a = manual_lower((unsigned char)q[0]);
  unsigned char b = (a >= 'a' && a <= 'z') ? (unsigned char)(a - 32) : a;
  return ManualScan{{a, b}, {0, 0}, {0, 0}};
}

static uint32_t manual_scan_next(ManualScan *s, int i, const char *text, uint32_t from, uint32_t last) {
  // A remembered offset stays valid while it is at or after from, and UINT32_MAX stays valid for
  // good. This is why from may not go back within one scan.
  if (!s->known[i] || (s->next[i] != UINT32_MAX && s->next[i] < from)) {
    const char *p = from <= last ? (const char *)memchr(text + from, s->c[i], last - from + 1) : nullptr;
    s->next[i] = p ? (uint32_t)(p - text) : UINT32_MAX;
    s->known[i] = 1;
  }
  return s->next[i];
}

// Next offset >= from where q matches, or UINT32_MAX; from never goes back within one scan.
static uint32_t manual_next_match(ManualScan *s, const char *text, uint32_t length, const char *q, uint32_t qlen,
                                  uint32_t from) {
  // Tested before the subtraction, which would wrap around for a query longer than the text.
  if (qlen == 0 || qlen > length) return UINT32_MAX;
  // The last offset where the query still fits: in 10 bytes a query of 3 can start at 7 at the
  // latest. It also bounds the reads of manual_match_at.
  uint32_t last = length - qlen;
  while (from <= last) {
    uint32_t at = manual_scan_next(s, 0, text, from, last);
    if (s->c[1] != s->c[0]) {
      uint32_t up = manual_scan_next(s, 1, text, from, last);
      if (up < at) at = up;
    }
    if (at == UINT32_MAX) return UINT32_MAX;
    // The first byte is known to match from the scan, so the comparison starts at the second.
    if (manual_match_at(text + at + 1, q + 1, qlen - 1)) return at;
    from = at + 1;
  }
  return UINT32_MAX;
}

// Counts matches from left to right without overlap: "aa" is found once in "aaa". It stops at max,
// and a null out only counts.
int manualFindAll(const char *text, uint32_t length, const char *query, ManualMatch *out, int max) {
  if (!text || !query || max <= 0) return 0;
  uint32_t qlen = (uint32_t)strlen(query);
  if (qlen == 0) return 0;
  ManualScan scan = manual_scan_start(query);
  int n = 0;
  uint32_t at = 0;
  while (n < max && (at = manual_next_match(&scan, text, length, query, qlen, at)) != UINT32_MAX) {
    if (out) out[n] = ManualMatch{at, qlen};
    n++;
    at += qlen;
  }
  return n;
}

int manualContains(const char *text, uint32_t length, const char *query) {
  // An empty query matches everything, even a null text; this test must come before the one for
  // text.
  if (!query || !query[0]) return 1;
  if (!text) return 0;
  ManualScan scan = manual_scan_start(query);
  return manual_next_match(&scan, text, length, query, (uint32_t)strlen(query), 0) != UINT32_MAX;
}

// ---- Images ------------------------------------------------------------------------------------

// Entries are keyed by the path a page asked for and hold the resolved path, so that a picture
// drawn in every frame costs one lookup and no file opens. Two asked paths that resolve alike
// share the first entry's texture; only the first owns it.
struct ManualImage {
  char asked[1024];  // page-relative path as asked
  char path[1024];   // resolved path, empty when it did not resolve
  Texture *texture;  // null: a failure kept so that it is neither retried nor logged again
  int width, height;
  int owner;         // destroys the texture at release
};
static ManualImage *sImages;
static int sImageCount, sImageCap;

// Aliases hold the same texture pointer as their owner, so only owners destroy it. manualClose
// calls this before it closes the window whose renderer the textures were created with.
static void manual_images_release(void) {
  for (int i = 0; i < sImageCount; i++)
    if (sImages[i].owner) textureDestroy(sImages[i].texture);
  free(sImages);
  sImages = nullptr;
  sImageCount = sImageCap = 0;
}

// Appends an entry without a texture, which already stands for a failure until the caller fills it
// in. The pointer is good only until the next call, since growing may move the list. Null means no
// memory.
static ManualImage *manual_image_slot(const char *asked, const char *path) {
  if (!growArray(&sImages, &sImageCap, (size_t)sImageCount + 1, 8)) return nullptr;
  ManualImage *im = &sImages[sImageCount++];
  memset(im, 0, sizeof *im);
  snprintf(im->asked, sizeof im->asked, "%s", asked);
  snprintf(im->path, sizeof im->path, "%s", path);
  return im;
}

static Texture *manual_image_hit(const ManualImage *im, int *width, int *height) {
  // A remembered failure returns null and leaves width and height untouched.
  if (!im->texture) return nullptr;
  *width = im->width;
  *height = im->height;
  return im->texture;
}

// Finds the texture for an image path on the current page in three steps: by the path as asked,
// then by the resolved file, and last by decoding it. The first step has to stay free of file
// access because the body asks for its images in each frame.
Texture *manualImageTexture(const char *path, int *width, int *height) {
  if (!path || !path[0] || !g.ctx) return nullptr;
  char rel[1024];
  const char *pagePath = (g.current >= 0 && g.current < g.pageCount) ? g.pages[g.current].path : "";
  const char *slash = strrchr(pagePath, '/');
  // The path is relative to the page's directory: "img/a.png" on page "guide/start.md" becomes
  // "guide/img/a.png". A leading slash, or a page without a directory, leaves it unchanged.
  int n = (path[0] != '/' && slash) ? snprintf(rel, sizeof rel, "%.*s/%s", (int)(slash - pagePath), pagePath, path)
                                    : snprintf(rel, sizeof rel, "%s", path);
  if (n < 0 || n >= (int)sizeof rel) return nullptr;
  for (int i = 0; i < sImageCount; i++)
    if (strcmp(sImages[i].asked, rel) == 0) return manual_image_hit(&sImages[i], width, height);
  char resolved[1024];
  if (!manual_find(resolved, sizeof resolved, rel)) {
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: image missing: %s", rel);
    // The empty entry makes later frames return in the lookup above, without another file search
    // or log line.
    manual_image_slot(rel, "");
    return nullptr;
  }
  for (int i = 0; i < sImageCount; i++) {
    // Only owners are compared; an alias has the same resolved path and would add nothing.
    if (!sImages[i].owner || strcmp(sImages[i].path, resolved) != 0) continue;
    ManualImage *alias = manual_image_slot(rel, resolved);
    if (!alias) return nullptr;
    const ManualImage *first = &sImages[i];  // the slot may have moved the list
    alias->texture = first->texture;
    alias->width = first->width;
    alias->height = first->height;
    return manual_image_hit(alias, width, height);
  }
  ManualImage *slot = manual_image_slot(rel, resolved);
  if (!slot) return nullptr;
  // Set before decoding, so that another path to the same file finds this entry even when decoding
  // fails, and shares the failure instead of decoding again.
  slot->owner = 1;
  int w = 0, h = 0, channels = 0;
  unsigned char *pixels = g.config.loadImage ? g.config.loadImage(resolved, &w, &h)
                                             : imageLoadFile(resolved, &w, &h, &channels);
  if (!pixels || w <= 0 || h <= 0) {
    // The pixels are released with free, so a host's loadImage must return memory from malloc.
    free(pixels);
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: cannot decode image: %s", resolved);
    return nullptr;
  }
  Texture *t = textureCreateOwned(contextRenderer(g.ctx), w, h, pixels, 1);
  if (!t) {
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: cannot upload image: %s", resolved);
    return nullptr;
  }
  slot->texture = t;
  slot->width = *width = w;
  slot->height = *height = h;
  KVT_LOG(LOG_INFO, MANUAL_SRC, "manual: image %s %dx%d", resolved, w, h);
  return t;
}

// ---- Pages and contents ------------------------------------------------------------------------

char *manualReadFile(const char *path, uint32_t *length) {
  // Cleared first, so the length reads 0 on every failure.
  if (length) *length = 0;
  if (!path) return nullptr;
  char resolved[1024];
  if (!manual_find(resolved, sizeof resolved, path)) return nullptr;
  FILE *f = fopen(resolved, "rb");
  if (!f) return nullptr;
  char *buf = nullptr;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  // One byte more than the file for the terminator. The size limit also keeps the length within 32
  // bits.
  if (size >= 0 && size < 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) buf = (char *)malloc((size_t)size + 1);
  if (buf) {
    size_t got = fread(buf, 1, (size_t)size, f);
    // Terminated at the count really read, which may be less than the size found before. The
    // caller frees the buffer.
    buf[got] = 0;
    if (length) *length = (uint32_t)got;
  }
  fclose(f);
  return buf;
}

// Loads and parses one page and returns its index in g.pages, or -1 with nothing added. The group
// is optional and only copied as a label. A page without a title is shown under its file name:
// "guide/start.md" becomes "start.md".
int manualAddPage(const char *path, const char *group) {
  uint32_t len = 0;
  char *bytes = manualReadFile(path, &len);
  if (!bytes) {
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: page missing: %s", path);
    return -1;
  }
  ManualPage *page = manualParsePage(bytes, len);
  // The file's bytes go away here, so the parsed page must not point into them.
  free(bytes);
  if (!page) return -1;
  if (!growArray(&g.pages, &g.pageCap, (size_t)g.pageCount + 1, 8)) {
    // The page is not in the list yet, so manualClose would not find it to free it.
    manualPageFree(page);
    return -1;
  }
  ManualEntry *e = &g.pages[g.pageCount];
  memset(e, 0, sizeof *e);
  manual_copy_cut(e->path, sizeof e->path, path, strlen(path));
  if (group) manual_copy_cut(e->group, sizeof e->group, group, strlen(group));
  e->page = page;
  char title[512];
  manualPageTitle(page, title, sizeof title);
  if (title[0]) {
    manual_copy_cut(e->title, sizeof e->title, title, strlen(title));
  } else {
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    manual_copy_cut(e->title, sizeof e->title, name, strlen(name));
  }
  // The count rises only now, when the entry is complete.
  return g.pageCount++;
}

void manualTocAdd(int kind, int page) {
  if (!growArray(&g.tocRows, &g.tocCap, (size_t)g.tocCount + 1, 16)) return;
  // Position and height stay 0 until manualFrame lays the rows out; manual_toc_show relies on this
  // to do nothing before that.
  g.tocRows[g.tocCount++] = ManualTocRow{kind, page, 0, 0};
}

// Narrows the range by moving its start and length. The text itself is not written to, so it works
// on parts of a larger buffer.
static void manual_trim(const char **s, size_t *n) {
  while (*n > 0 && (**s == ' ' || **s == '\t')) (*s)++, (*n)--;
  while (*n > 0 && ((*s)[*n - 1] == ' ' || (*s)[*n - 1] == '\t')) (*n)--;
}

// Reads the index line by line. A line "path" adds a page, "Label: path" adds a page that opens a
// group, and blank lines and lines starting with # are skipped. After "Guides: guide/index.md" a
// line "guide/start.md" belongs to the group Guides. Bad lines are logged and the rest is still
// read; a missing index adds nothing.
void manualBuildPages(const char *indexPath) {
  uint32_t len = 0;
  char *text = manualReadFile(indexPath, &len);
  if (!text) return;
  char group[64] = "";
  int groupActive = 0;
  uint32_t pos = 0;
  while (pos < len) {
    uint32_t end = pos;
    while (end < len && text[end] != '\n') end++;
    const char *s = text + pos;
    size_t n = end - pos;
    if (n > 0 && s[n - 1] == '\r') n--;
    // Moved on before any continue below, otherwise a skipped line would be read forever.
    pos = end + 1;
    manual_trim(&s, &n);
    if (n == 0 || s[0] == '#') continue;
    // The first colon splits the line, so a page path that contains one is taken for a group line.
    const char *colon = (const char *)memchr(s, ':', n);
    char path[1024];
    if (!colon) {
      if (n >= sizeof path) {
        KVT_LOG(LOG_ERROR, MANUAL_SRC, "manual: page path too long");
        continue;
      }
      memcpy(path, s, n);
      path[n] = 0;
      // A plain page joins the last group that was accepted, or none.
      int idx = manualAddPage(path, groupActive ? group : nullptr);
      if (idx >= 0) manualTocAdd(MANUAL_TOC_PAGE, idx);
      continue;
    }
    const char *label = s;
    size_t labelLen = (size_t)(colon - s);
    const char *p = colon + 1;
    size_t pathLen = n - labelLen - 1;
    manual_trim(&label, &labelLen);
    manual_trim(&p, &pathLen);
    if (labelLen == 0 || pathLen == 0) {
      KVT_LOG(LOG_ERROR, MANUAL_SRC, "manual: group line needs a label and a page path");
      group[0] = 0;
      groupActive = 0;
      continue;
    }
    if (labelLen >= sizeof group) {
      KVT_LOG(LOG_ERROR, MANUAL_SRC, "manual: group label too long");
      group[0] = 0;
      groupActive = 0;
      continue;
    }
    if (pathLen >= sizeof path) {
      KVT_LOG(LOG_ERROR, MANUAL_SRC, "manual: page path too long");
      // The pages that follow must not land in the group before this line, so they become
      // ungrouped.
      groupActive = 0;
      continue;
    }
    memcpy(group, label, labelLen);
    group[labelLen] = 0;
    memcpy(path, p, pathLen);
    path[pathLen] = 0;
    int idx = manualAddPage(path, group);
    // If the group's own page cannot be loaded, no group row exists, and the pages after it are
    // listed without a group.
    groupActive = idx >= 0;
    if (idx >= 0) manualTocAdd(MANUAL_TOC_GROUP, idx);
  }
  free(text);
}

// ---- Search ------------------------------------------------------------------------------------

static int manual_result_pos(int page) {
  for (int i = 0; i < g.resultCount; i++)
    if (g.results[i] == page) return i;
  return -1;
}

// Lists page indices with title hits first, then pages whose text alone matches, both in page
// order. Without a query every page is listed. If pages 0 and 2 match by text and page 3 by title,
// the result is 3, 0, 2.
void manualFilterPages(void) {
  g.resultCount = 0;
  if (g.pageCount <= 0) return;
  // Room for every page is made up front; each page is added at most once, so the appends below
  // need no check.
  if (!growArray(&g.results, &g.resultCap, (size_t)g.pageCount, 16)) return;
  if (!g.query[0]) {
    for (int i = 0; i < g.pageCount; i++) g.results[g.resultCount++] = i;
    return;
  }
  for (int i = 0; i < g.pageCount; i++)
    if (manualContains(g.pages[i].title, (uint32_t)strlen(g.pages[i].title), g.query)) g.results[g.resultCount++] = i;
  // If the flags cannot be allocated, the title hits found so far remain the result.
  if (!growArray(&g.resultFlags, &g.resultFlagCap, (size_t)g.pageCount, 16)) return;
  memset(g.resultFlags, 0, (size_t)g.pageCount);
  // Marks the title hits so that the second loop does not list a page twice.
  for (int i = 0; i < g.resultCount; i++) g.resultFlags[g.results[i]] = 1;
  for (int i = 0; i < g.pageCount; i++) {
    const ManualPage *p = g.pages[i].page;
    if (g.resultFlags[i] || !p) continue;
    if (manualContains(p->text, p->textCount, g.query)) g.results[g.resultCount++] = i;
  }
}

// Replaces the matches of the current page. The counts are cleared first, so an empty query, a
// missing page or a failed allocation all leave no matches. The offsets refer to this page's text
// and are useless for another, hence the call on each change of page or query.
void manualFindMatches(void) {
  g.matchCount = 0;
  g.currentMatch = 0;
  if (!g.query[0] || g.current < 0 || g.current >= g.pageCount || !g.pages[g.current].page) return;
  if (g.matchCap < MANUAL_MATCH_MAX) {
    ManualMatch *m = (ManualMatch *)realloc(g.matches, sizeof(ManualMatch) * MANUAL_MATCH_MAX);
    if (!m) return;
    g.matches = m;
    // The full size is allocated once, and later searches reuse it. Matches beyond
    // MANUAL_MATCH_MAX are not recorded.
    g.matchCap = MANUAL_MATCH_MAX;
  }
  const ManualPage *p = g.pages[g.current].page;
  g.matchCount = manualFindAll(p->text, p->textCount, g.query, g.matches, MANUAL_MATCH_MAX);
}

void manualSetQuery(const char *text) {
  const char *s = text ? text : "";
  size_t n = strlen(s);
  manual_trim(&s, &n);
  char q[256];
  manual_copy_cut(q, sizeof q, s, n);
  // manualFrame calls this in every frame. Without this return the contents list would jump back
  // to the top and the selection would be lost each time.
  if (strcmp(q, g.query) == 0) return;
  memcpy(g.query, q, sizeof q);
  g.toc.offset = 0;
  // The results must be rebuilt before the selection, which is an index into them.
  manualFilterPages();
  g.selected = g.resultCount > 0 ? 0 : -1;
  manualFindMatches();
}

// Scrolls the contents list as little as possible to show a page's row. With a view of 200 and
// rows of 20, a row at 300 moves the offset from 0 to 120, and a row at 40 moves it from 100 to
// 40. A row already in view changes nothing.
static void manual_toc_show(int page) {
  for (int i = 0; i < g.tocCount; i++) {
    ManualTocRow *r = &g.tocRows[i];
    if (r->page != page) continue;
    if (g.tocHeight <= 0 || r->height <= 0) return;
    float m = fminf(r->y, g.toc.offset);
    float off = (r->y + r->height > m + g.tocHeight) ? r->y + r->height - g.tocHeight : m;
    g.toc.offset = fmaxf(0.0f, off);
    return;
  }
}

// Makes a page current and resets everything that belonged to the old one. It works on g whatever
// state is passed, and an index out of range is ignored.
void manualSelectPage(ManualState *state, int index) {
  (void)state;
  if (index < 0 || index >= g.pageCount) return;
  g.current = index;
  g.body.offset = 0;
  g.body.dragging = 0;
  g.scrollRequest = 0;
  g.requestStart = 0;
  g.currentMatch = 0;
  g.requestY = -1;
  // Needs g.current and must run before the scroll request below, which takes its target from the
  // new matches.
  manualFindMatches();
  g.selected = manual_result_pos(index);
  // With a query the page opens at its first match. Only the text offset is known here;
  // manual_highlights finds the height when it draws that match.
  if (g.query[0] && g.selected >= 0 && g.matchCount > 0) {
    g.scrollRequest = 1;
    g.requestStart = g.matches[0].start;
  }
  if (g.selected >= 0) manual_toc_show(index);
  char title[288];
  snprintf(title, sizeof title, "%s - ", manual_title());
  // The page title is appended behind the prefix and cut to what remains, at a character boundary.
  size_t used = strlen(title);
  manual_copy_cut(title + used, sizeof title - used, g.pages[index].title, strlen(g.pages[index].title));
  manual_set_title(title);
}

// Gives the zoom label, such as "110%". At 100 it returns 0 with an empty text, and the tool bar
// leaves the label out.
int manualZoomText(int zoom, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (zoom == 100) return 0;
  snprintf(out, size, "%d%%", zoom);
  return 1;
}

void manualZoomStep(int delta) {
  int old = g.zoom;
  int z = old + delta;
  // The zoom stays within 50 to 400 percent; a step from 395 by 10 stops at 400.
  z = z < 50 ? 50 : z > 400 ? 400 : z;
  if (z == old) return;
  g.zoom = z;
  // The body's height grows with the zoom, so the offset is scaled too and about the same text
  // stays in view: 300 at 100% becomes 330 at 110%.
  g.body.offset = g.body.offset * (float)z / (float)old;
  if (g.ctx) contextRequestRedraw(g.ctx);
}

// ---- State file --------------------------------------------------------------------------------

struct ManualSaved {
  // Set only when all seven numbers were read. Otherwise some fields may be filled in, so check
  // this before using them.
  int usable;
  int zoom, page, scroll, x, y, w, h;
  char pagePath[1024];
};

// Returns 0 when no state file is configured, which turns off both reading and writing, or when
// the path does not fit.
static int manual_state_path(char *out, size_t cap) {
  if (!g.config.stateFile) return 0;
  char dir[1024];
  int n = platformAppDataDir(dir, sizeof dir);
  if (n <= 0 || n >= (int)sizeof dir) return 0;
  int m = snprintf(out, cap, "%s/%s", dir, g.config.stateFile);
  return m > 0 && m < (int)cap;
}

// Accepts integers and floats, but strtol stops at the decimal point, so 12.7 is read as 12.
static int manual_number(const TomlDoc *doc, const char *key, int *out) {
  const TomlEntry *e = tomlFind(doc, "", -1, key);
  if (!e || (e->type != TOML_INT && e->type != TOML_FLOAT) || !e->value) return 0;
  *out = (int)strtol(e->value, nullptr, 0);
  return 1;
}

static void manual_state_read(ManualSaved *s) {
  // Every early return below thus leaves usable at 0, and the defaults apply.
  memset(s, 0, sizeof *s);
  char path[1200];
  if (!manual_state_path(path, sizeof path)) return;
  TomlDoc doc = {};
  if (tomlLoadFile(&doc, path) != 0) {
    tomlFree(&doc);
    return;
  }
  int32_t x = 0, y = 0, w = 0, h = 0;
  s->usable = manual_number(&doc, "zoom", &s->zoom) && manual_number(&doc, "page", &s->page) &&
              manual_number(&doc, "scroll", &s->scroll) && tomlGetInt(&doc, "", -1, "x", &x) == 0 &&
              tomlGetInt(&doc, "", -1, "y", &y) == 0 && tomlGetInt(&doc, "", -1, "w", &w) == 0 &&
              tomlGetInt(&doc, "", -1, "h", &h) == 0;
  s->x = x, s->y = y, s->w = w, s->h = h;
  // The page path is optional; without it manualOpen falls back to the page number.
  if (s->usable && tomlGetString(&doc, "", -1, "page_path", s->pagePath, sizeof s->pagePath) != 0) s->pagePath[0] = 0;
  tomlFree(&doc);
}

// Must run while g.ctx is still set, because the window's place and size are asked from it.
static void manual_state_write(void) {
  char path[1200];
  if (!manual_state_path(path, sizeof path)) return;
  PlatformWindow *win = contextWindow(g.ctx);
  int x = 0, y = 0, w = 0, h = 0;
  HWND hwnd = win ? win->hwnd : nullptr;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (hwnd && IsIconic(hwnd) && GetWindowPlacement(hwnd, &wp)) {
    // A minimised window's rectangle is parked off screen; keep where it will be restored.
    x = wp.rcNormalPosition.left;
    y = wp.rcNormalPosition.top;
    // The size comes from the last frame drawn while the window was not minimised.
    w = g.lastWidth;
    h = g.lastHeight;
  } else {
    windowPosition(win, &x, &y);
    windowClientSize(win, &w, &h);
    if (w <= 0 || h <= 0) w = g.lastWidth, h = g.lastHeight;
  }
  char dir[1024];
  // The directory may not exist on a first run; it has to be there before the file is opened.
  if (platformAppDataDir(dir, sizeof dir) > 0) CreateDirectoryA(dir, nullptr);
  char tmp[1300];
  FILE *f = tomlFileBegin(path, tmp, sizeof tmp);
  if (!f) return;
  fprintf(f, "%s = %d\n", "zoom", g.zoom);
  fprintf(f, "%s = %d\n", "page", g.current);
  if (g.current >= 0 && g.current < g.pageCount) {
    // The path finds the page again even when the index has been reordered and the number points
    // elsewhere.
    fprintf(f, "%s = ", "page_path");
    tomlWriteQuoted(f, g.pages[g.current].path);
    fputc('\n', f);
  }
  fprintf(f, "%s = %d\n", "scroll", (int)g.body.offset);
  fprintf(f, "%s = %d\n", "x", x);
  fprintf(f, "%s = %d\n", "y", y);
  fprintf(f, "%s = %d\n", "w", w);
  fprintf(f, "%s = %d\n", "h", h);
  tomlFileEnd(f, tmp, path);
}

// ---- Open and close ----------------------------------------------------------------------------

int manualIsOpen(void) { return g.ctx != nullptr; }
ManualState *manualState(void) { return &g; }

// Opens the window, loads the pages and goes back to the saved page and scroll position. While the
// manual is open another call does nothing. The config is copied, but the strings and arrays it
// points to are not and must outlive the window. When the window is refused g.ctx stays null, so a
// later call can try again.
void manualOpen(const ManualConfig *config) {
  if (g.ctx) return;
  if (!config || !config->app || !config->parent) {
    KVT_LOG(LOG_ERROR, MANUAL_SRC, "manual: open needs a host App and a parent context");
    return;
  }
  memset(&g, 0, sizeof g);
  g.config = *config;
  // Written with a negation so that a NaN also falls back to 1.
  if (!(g.config.wheelScale > 0)) g.config.wheelScale = 1.0f;
  g.selected = -1;
  g.requestY = -1;
  ManualSaved saved;
  manual_state_read(&saved);
  g.zoom = saved.usable ? (saved.zoom < 50 ? 50 : saved.zoom > 400 ? 400 : saved.zoom) : 100;
  float scale = contextScale(config->parent);
  if (scale < 0.01f) scale = 1.0f;
  // Without a usable saved size the window is 980x640 times the parent's scale, for example
  // 1470x960 at 1.5.
  int w = saved.usable && saved.w > 0 ? saved.w : (int)(scale * 980);
  int h = saved.usable && saved.h > 0 ? saved.h : (int)(scale * 640);
  App *app = config->app;
  // A free slot is looked for before the window is created, so a full app needs no undoing.
  int slot = appFreeSlot(app);
  if (slot < 1) {
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: window refused");
    return;
  }
  WindowDesc desc = {};
  desc.title = manual_title();
  desc.width = w;
  desc.height = h;
  desc.parent = contextWindow(config->parent);
  desc.x = saved.usable ? saved.x : 0;
  desc.y = saved.usable ? saved.y : 0;
  PlatformWindow *win = createWindowImpl(&desc);
  Context *ctx = win ? contextInitWindow(win, w, h, nullptr) : nullptr;
  if (!ctx) {
    // Without a context nothing else holds the window, so it is destroyed here.
    if (win) windowDestroy(win);
    KVT_LOG(LOG_WARN, MANUAL_SRC, "manual: window refused");
    return;
  }
  appSlotStore(app, slot, ctx);
  // From here on manual_set_title and image loading work, so this must come before the pages are
  // selected.
  g.ctx = ctx;
  g.lastWidth = w;
  g.lastHeight = h;
  if (g.config.skinPath && g.config.skinPath[0]) contextThemeReload(ctx, g.config.skinPath);
  if (g.config.metrics) contextShareMetrics(ctx, g.config.metrics);
  windowSetMinSize(win, (int)(scale * 520), (int)(scale * 360));
  if (g.config.indexPath) manualBuildPages(g.config.indexPath);
  // The built-in page list is used only when the index yielded no page at all.
  if (g.pageCount == 0 && g.config.fallbackPages && g.config.fallbackCount > 0)
    for (int i = 0; i < g.config.fallbackCount; i++) {
      int idx = manualAddPage(g.config.fallbackPages[i], nullptr);
      if (idx >= 0) manualTocAdd(MANUAL_TOC_PAGE, idx);
    }
  manualFilterPages();
  if (g.pageCount == 0) {
    char title[192];
    snprintf(title, sizeof title, "%s - no pages", manual_title());
    manual_set_title(title);
  } else {
    int page = saved.usable ? saved.page : 0;
    if (saved.usable && saved.pagePath[0])
      for (int i = 0; i < g.pageCount; i++)
        if (strcmp(g.pages[i].path, saved.pagePath) == 0) {
          page = i;
          break;
        }
    if (page < 0 || page >= g.pageCount) page = 0;
    manualSelectPage(&g, page);
    // Selecting the page has just set the offset to 0, so the saved one must be put in afterwards.
    // It also replaces the jump to a match, as there is no query yet.
    g.body.offset = saved.usable && saved.scroll > 0 ? (float)saved.scroll : 0;
  }
  KVT_LOG(LOG_INFO, MANUAL_SRC, "manual: opened %d pages", g.pageCount);
}

// Saves the state, then releases things in the order in which they depend on each other: the
// textures, the window with its context, and last the page data. Does nothing when the manual is
// closed.
void manualClose(void) {
  if (!g.ctx) return;
  manual_state_write();
  manual_images_release();
  Context *ctx = g.ctx;
  // Cleared before the window is closed, so a manualClose reached from there would return at once.
  g.ctx = nullptr;
  appWindowClose(g.config.app, ctx);
  for (int i = 0; i < g.pageCount; i++) manualPageFree(g.pages[i].page);
  free(g.pages);
  free(g.tocRows);
  free(g.results);
  free(g.matches);
  free(g.resultFlags);
  // The config survives the reset; all pointers just freed are zeroed with the rest of the state.
  ManualConfig keep = g.config;
  memset(&g, 0, sizeof g);
  g.config = keep;
  g.selected = -1;
  g.requestY = -1;
}

// ---- Page body ---------------------------------------------------------------------------------

enum { MC_TEXT, MC_DIM, MC_SELECTION, MC_CODE_BG, MC_BORDER, MC_HEADER_BG, MC_BG, MC_ROW_SELECTED, MC_ROW_HOVER, MC_COUNT };
// The names are in the order of the MC_ values, which index both this table and the loaded
// colours.
static const char *const kColorSlots[MC_COUNT] = {"label.text",     "statusbar.dim_text", "textbox.selection",
                                                  "textbox.bg",     "button.border",      "panel.header_bg",
                                                  "panel.bg",       "binder.row_selected", "binder.row_hover"};

// What the layout functions share during one frame: K is the content width, L the font's line
// height at size 1, S the spacing and z the zoom as a factor. Sizes passed as k multiply L, so a
// line of text is k * L high.
struct ManualDrawCtx {
  Context *ctx;
  Renderer *r;
  Font *font;
  const ManualPage *page;
  Color colors[MC_COUNT];
  float K, L, S, z;
  GlyphTable table;  // for the current size
  float tableSize, tableFactor;
};

// Takes the theme's default and lets the context's own colour slots override it. A name the theme
// does not know gives opaque black.
static void manual_colors(Context *ctx, Color *out) {
  ColorSlot *slots = contextColorSlots(ctx);
  for (int i = 0; i < MC_COUNT; i++) {
    int idx = themeColorSlotIndex(kColorSlots[i]);
    const Color *def = idx >= 0 ? themeColorSlotDefault(idx) : nullptr;
    out[i] = def ? *def : Color{0, 0, 0, 1};
    if (slots && idx >= 0) colorSlotGet(slots, idx, &out[i]);
  }
}

// The glyph table fits one size at a time and is rebuilt when another is asked for. tableSize
// starts at -1 in manualFrame, so the first use builds it.
static void manual_size(ManualDrawCtx *d, float k) {
  if (d->tableSize == k || !d->font) return;
  d->tableFactor = fontAltCreate(d->font, k, &d->table);
  d->tableSize = k;
}

// Measures the bytes from b up to e at size k. An empty range or a missing font gives 0.
static float manual_width(ManualDrawCtx *d, const char *b, const char *e, float k) {
  if (!d->font || b >= e) return 0;
  manual_size(d, k);
  return fontMeasureRange(d->font, &d->table, b, e, d->tableFactor);
}

static void manual_draw_range(ManualDrawCtx *d, const char *b, const char *e, float x, float y, float k, int bold,
                              const Color *c) {
  if (!d->font || !d->r || b >= e) return;
  manual_size(d, k);
  // Bold is drawn as two extra copies shifted by 0.35 * k to each side. Its measured width is that
  // of normal text, so wrapping does not depend on weight.
  if (bold) {
    fontDrawRange(d->r, d->font, &d->table, b, e, x - 0.35f * k, y, d->tableFactor, c);
    fontDrawRange(d->r, d->font, &d->table, b, e, x + 0.35f * k, y, d->tableFactor, c);
  }
  fontDrawRange(d->r, d->font, &d->table, b, e, x, y, d->tableFactor, c);
}

static void manual_rect(ManualDrawCtx *d, float x, float y, float w, float h, int color) {
  // Without a renderer nothing is drawn, but the callers still advance the layout by the same
  // amounts.
  if (d->r && w > 0 && h > 0) drawRect(d->r, x, y, w, h, &d->colors[color]);
}

// The runs of one block or cell that later lines continue from.
struct RunCursor {
  uint32_t first, count, next;  // next: index (relative) of the first run not yet past
};

// Must be called before manual_runs for the same line, because that call moves the cursor past the
// finished runs. This one only reads it.
static void manual_code_backs(ManualDrawCtx *d, RunCursor *rc, uint32_t ls, uint32_t le, float x, float y, float h,
                              float k) {
  const char *t = d->page->text;
  for (uint32_t i = rc->next; i < rc->count; i++) {
    const ManualRun &run = d->page->runs[rc->first + i];
    if (run.start >= le) break;
    if (run.style != MANUAL_RUN_CODE || run.start + run.length <= ls) continue;
    // A run can begin on an earlier line or go on into the next, so it is cut to this line's part.
    uint32_t p = run.start > ls ? run.start : ls, q = run.start + run.length < le ? run.start + run.length : le;
    float x1 = x + manual_width(d, t + ls, t + p, k), w = manual_width(d, t + p, t + q, k);
    manual_rect(d, x1 - 2 * k, y, w + 4 * k, h, MC_CODE_BG);
  }
}

// Marks the matches that touch this line. g.firstMatchToDraw moves forward through the whole page,
// so lines have to be drawn in text order and the matches be sorted by start.
static void manual_highlights(ManualDrawCtx *d, uint32_t ls, uint32_t le, float x, float y, float h, float k) {
  const char *t = d->page->text;
  int i = g.firstMatchToDraw;
  for (; i < g.matchCount; i++) {
    uint32_t s = g.matches[i].start, e = s + g.matches[i].length;
    if (e <= ls) continue;
    if (s >= le) break;
    uint32_t p = s > ls ? s : ls, q = e < le ? e : le;
    float x1 = p == ls ? x : x + manual_width(d, t + ls, t + p, k), x2 = x + manual_width(d, t + ls, t + q, k);
    if (x2 > x1) manual_rect(d, x1, y, x2 - x1, h, MC_SELECTION);
    // The first line that holds part of the requested match reports its y and ends the request;
    // manualFrame scrolls to it after the body.
    if (g.scrollRequest && g.requestStart >= s && g.requestStart < e) {
      g.requestY = y;
      g.scrollRequest = 0;
    }
  }
  // Only matches that end on this line are passed. One that wraps stays and is marked on the next
  // line as well.
  while (g.firstMatchToDraw < g.matchCount && g.matches[g.firstMatchToDraw].start + g.matches[g.firstMatchToDraw].length <= le)
    g.firstMatchToDraw++;
}

// Draws the runs overlapping [ls, le); the cursor moves past runs that end inside the line.
static void manual_runs(ManualDrawCtx *d, RunCursor *rc, uint32_t ls, uint32_t le, float x, float y, float k, int bold) {
  const char *t = d->page->text;
  for (uint32_t i = rc->next; i < rc->count; i++) {
    const ManualRun &run = d->page->runs[rc->first + i];
    if (run.start >= le) break;
    uint32_t re = run.start + run.length;
    if (re <= ls) continue;
    uint32_t p = run.start > ls ? run.start : ls, q = re < le ? re : le;
    // The position is measured from the start of the line, so each run begins where the text
    // before it ends.
    float rx = x + manual_width(d, t + ls, t + p, k);
    manual_draw_range(d, t + p, t + q, rx, y, k, bold || run.style == MANUAL_RUN_EMPHASIS, &d->colors[MC_TEXT]);
    if (run.style == MANUAL_RUN_LINK) manual_rect(d, rx, y + k * d->L, manual_width(d, t + p, t + q, k), 1, MC_TEXT);
  }
  while (rc->next < rc->count && d->page->runs[rc->first + rc->next].start + d->page->runs[rc->first + rc->next].length <= le)
    rc->next++;
}

// Takes the length from the lead byte, 0xE2 for example giving 3. A stray byte counts as 1 and the
// result is cut at end, so with at before end the callers always move forward and stay inside the
// text.
static uint32_t manual_seq_len(const char *t, uint32_t at, uint32_t end) {
  unsigned char c = (unsigned char)t[at];
  uint32_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  return at + n > end ? end - at : n;
}

// Wraps one block into lines and draws each as soon as its end is known. Lines break after the
// last space, or inside a word that is wider than the line. The prefix, such as a list number,
// stands on the first line only, but its width indents every line.
static void manual_layout_text(ManualDrawCtx *d, const ManualBlock *b, float k, float indent, const char *prefix,
                               float prefixW, int quote, float gapAfter, int bold) {
  float cx = contextCursorX(d->ctx), y0 = contextCursorY(d->ctx);
  float x0 = cx + indent, step = 1.3f * k * d->L;
  float a = fmaxf(1.0f, d->K - indent - prefixW);
  const char *t = d->page->text;
  uint32_t end = b->textStart + b->textLength;
  RunCursor rc = {b->firstRun, b->runCount, 0};
  int line = 0;
  auto draw = [&](uint32_t ls, uint32_t le) {
    float y = y0 + line * step;
    if (quote) manual_rect(d, cx + 2, y, 2, step, MC_BORDER);
    if (line == 0 && prefix && prefixW > 0 && d->font)
      manual_draw_range(d, prefix, prefix + strlen(prefix), x0, y, k, 0, &d->colors[MC_TEXT]);
    float tx = x0 + prefixW;
    // Backgrounds come first, then the match marks, then the text, so that nothing covers the
    // letters.
    manual_code_backs(d, &rc, ls, le, tx, y, k * d->L, k);
    manual_highlights(d, ls, le, tx, y, k * d->L, k);
    manual_runs(d, &rc, ls, le, tx, y, k, bold);
    line++;
  };
  uint32_t ls = b->textStart, pos = ls, lastBreak = 0;
  float width = 0, breakWidth = 0;
  while (pos < end) {
    uint32_t n = manual_seq_len(t, pos, end);
    float w = manual_width(d, t + pos, t + pos + n, k);
    // The second test puts at least one character on each line, however narrow; without it the
    // loop would not end.
    if (width + w > a && pos > ls) {
      uint32_t cut = lastBreak > ls ? lastBreak : pos;
      draw(ls, cut);
      // The part of the word behind the break moves to the next line with its width: at 95 with
      // the break at 70, 25 is carried over. The character that did not fit is measured again in
      // the next round.
      width = cut == lastBreak ? width - breakWidth : 0;
      ls = cut;
      lastBreak = 0;
      breakWidth = 0;
      continue;
    }
    width += w;
    pos += n;
    if (t[pos - n] == ' ') {
      // The break lies behind the space, so the space stays at the end of the upper line and the
      // next one starts with the word.
      lastBreak = pos;
      breakWidth = width;
    }
  }
  if (pos > ls) draw(ls, pos);
  // The block counts with the full content width, whatever the length of its lines.
  contextAdvance(d->ctx, d->K, line * step, gapAfter);
}

// Draws a code block whose lines end at newlines and, when too wide, at the last character that
// fits. The height is not known in advance, so the background is painted in strips: top padding,
// one per line, bottom padding.
static void manual_layout_code(ManualDrawCtx *d, const ManualBlock *b) {
  float z = d->z, pad = 10 * z, k = 1.18f * z, step = 1.3f * k * d->L;
  float x = contextCursorX(d->ctx), top = contextCursorY(d->ctx), y = top;
  float a = fmaxf(1.0f, d->K - 2 * pad);
  manual_rect(d, x, y, d->K, pad, MC_CODE_BG);
  y += pad;
  const char *t = d->page->text;
  RunCursor rc = {b->firstRun, b->runCount, 0};
  uint32_t end = b->textStart + b->textLength, pos = b->textStart;
  int lines = 0;
  while (pos < end) {
    uint32_t eol = pos;
    while (eol < end && t[eol] != '\n') eol++;
    uint32_t ls = pos;
    float width = 0;
    while (ls < eol) {
      uint32_t p = ls;
      width = 0;
      while (p < eol) {
        uint32_t n = manual_seq_len(t, p, eol);
        float w = manual_width(d, t + p, t + p + n, k);
        // At least one character is taken per line, so a very narrow window cannot stall the loop.
        if (width + w > a && p > ls) break;
        width += w;
        p += n;
      }
      manual_rect(d, x, y, d->K, step, MC_CODE_BG);
      manual_highlights(d, ls, p, x + pad, y, k * d->L, k);
      manual_runs(d, &rc, ls, p, x + pad, y, k, 0);
      y += step;
      lines++;
      ls = p;
    }
    // Steps over the newline itself.
    pos = eol + 1;
  }
  manual_rect(d, x, y, d->K, pad, MC_CODE_BG);
  float height = pad + lines * step + pad;
  // The bar at the left comes last, when the full height is known, and lies on top of the strips.
  manual_rect(d, x, top, 2, height, MC_BORDER);
  contextAdvance(d->ctx, d->K, height, d->S);
}

// Numbers the items of ordered lists; counter and depth carry over from one block to the next. The
// number goes on only at the same depth as the item before: depths 0, 0, 1 give 1, 2, 1. An
// unordered item resets the counter and returns 0, for which manual_body draws a bullet.
int manualListNumber(int *counter, int *depth, int ordered, int itemDepth) {
  if (!ordered) {
    *counter = 0;
    return 0;
  }
  int number = (*counter > 0 && *depth == itemDepth) ? *counter + 1 : 1;
  *counter = number;
  *depth = itemDepth;
  return number;
}

// Adds the padding to widths in place, so call it once per table, and returns the factor that fits
// the table in. Widths of 100 and 200 with a pad of 10 become 120 and 220; with 170 available the
// factor is 0.5. Tables are not stretched.
float manualTableFit(float *widths, int columns, float pad, float available) {
  float total = 0;
  for (int c = 0; c < columns; c++) total += (widths[c] += 2 * pad);
  return total > available ? available / total : 1.0f;
}

static void manual_layout_table(ManualDrawCtx *d, const ManualBlock *b) {
  if (b->table >= d->page->tableCount) return;
  const ManualTable &tb = d->page->tables[b->table];
  if (tb.columnCount == 0) return;
  float z = d->z, pad = 8 * z, k = 1.18f * z;
  // The widths array holds 16 columns; later ones are neither measured nor drawn.
  uint32_t cols = tb.columnCount < 16 ? tb.columnCount : 16;
  float widths[16] = {};
  const ManualPage *p = d->page;
  // Gives the text from the start of the cell's first run to the end of its last. For a cell
  // without runs it returns 0 and leaves both outputs unset.
  auto cellRange = [&](const ManualCell &c, uint32_t *s, uint32_t *e) {
    if (c.runCount == 0) return 0;
    *s = p->runs[c.firstRun].start;
    const ManualRun &last = p->runs[c.firstRun + c.runCount - 1];
    *e = last.start + last.length;
    return 1;
  };
  for (uint32_t r = 0; r < tb.rowCount; r++) {
    const ManualRow &row = p->rows[tb.firstRow + r];
    for (uint32_t c = 0; c < cols && c < row.cellCount; c++) {
      uint32_t s, e;
      float w = cellRange(p->cells[row.firstCell + c], &s, &e) ? manual_width(d, p->text + s, p->text + e, k) : 0;
      widths[c] = fmaxf(widths[c], w);
    }
  }
  // Needs the widest cell of each column, so all rows are measured before the first is drawn.
  float q = manualTableFit(widths, (int)cols, pad, d->K);
  float hr = 1.3f * k * d->L + pad;
  float x = contextCursorX(d->ctx), y = contextCursorY(d->ctx);
  for (uint32_t r = 0; r < tb.rowCount; r++) {
    const ManualRow &row = p->rows[tb.firstRow + r];
    float top = y + r * hr, ty = top + (hr - k * d->L) / 2;
    if (row.header) manual_rect(d, x, top, d->K, hr, MC_HEADER_BG);
    float cellX = x;
    for (uint32_t c = 0; c < cols && c < row.cellCount; c++) {
      const ManualCell &cell = p->cells[row.firstCell + c];
      uint32_t s, e;
      if (cellRange(cell, &s, &e) && d->r) {
        // Cells do not wrap, and the factor can make a column narrower than its text, so each cell
        // is clipped.
        rendererClipPush(d->r, cellX + pad, top, q * widths[c] - 2 * pad, hr);
        RunCursor rc = {cell.firstRun, cell.runCount, 0};
        manual_code_backs(d, &rc, s, e, cellX + pad, ty, k * d->L, k);
        manual_highlights(d, s, e, cellX + pad, ty, k * d->L, k);
        manual_runs(d, &rc, s, e, cellX + pad, ty, k, row.header);
        rendererClipPop(d->r);
      }
      cellX += q * widths[c];
    }
    manual_rect(d, x, top + hr - 1, d->K, 1, MC_BORDER);
  }
  contextAdvance(d->ctx, d->K, tb.rowCount * hr, d->S);
}

// The block's text is the image path. A missing or broken image takes no space.
static void manual_layout_image(ManualDrawCtx *d, const ManualBlock *b) {
  char path[1024];
  manual_copy_cut(path, sizeof path, d->page->text + b->textStart, b->textLength);
  int w = 0, h = 0;
  Texture *t = manualImageTexture(path, &w, &h);
  if (!t || w <= 0) return;
  // Zoomed, but not wider than the content: 1000x500 at 100% in a width of 820 is drawn as
  // 820x410.
  float dw = fminf(w * d->z, d->K), dh = dw * h / w;
  static const Color white = {1, 1, 1, 1};
  if (d->r) drawTexture(d->r, contextCursorX(d->ctx), contextCursorY(d->ctx), dw, dh, t, &white, 0, 0, 1, 1);
  contextAdvance(d->ctx, d->K, dh, d->S);
}

// Walks the blocks of the current page and then the list of other pages, each part starting where
// the layout cursor was left by the one before. Without a page it shows a short message instead.
static void manual_body(ManualDrawCtx *d) {
  Context *ctx = d->ctx;
  float z = d->z;
  if (g.current < 0 || g.current >= g.pageCount || !g.pages[g.current].page) {
    const char *text = manual_text(g.pageCount == 0 ? MT_NONE : MT_EMPTY);
    manual_draw_range(d, text, text + strlen(text), contextCursorX(ctx), contextCursorY(ctx), 1.0f, 0,
                      &d->colors[MC_DIM]);
    return;
  }
  const ManualPage *page = d->page = g.pages[g.current].page;
  int counter = 0, depth = -1;
  // Each frame draws the matches again from the top of the page.
  g.firstMatchToDraw = 0;
  float k = 1.18f * z;
  // One row per heading level: text size, space above and space below, each multiplied by the
  // zoom.
  static const float kHead[6][3] = {{2.478f, 24, 12}, {1.888f, 18, 9}, {1.534f, 14, 7},
                                    {1.298f, 10, 6},  {1.18f, 8, 5},   {1.18f, 8, 5}};
  for (uint32_t i = 0; i < page->blockCount; i++) {
    const ManualBlock *b = &page->blocks[i];
    switch (b->kind) {
      case MANUAL_BLOCK_PARAGRAPH:
      case MANUAL_BLOCK_QUOTE:
        counter = 0;
        manual_layout_text(d, b, k, b->kind == MANUAL_BLOCK_QUOTE ? 12 * z : 0, nullptr, 0,
                           b->kind == MANUAL_BLOCK_QUOTE, 11 * z, 0);
        break;
      case MANUAL_BLOCK_LIST_ITEM: {
        char prefix[16];
        int number = manualListNumber(&counter, &depth, b->ordered, b->depth);
        if (number > 0) snprintf(prefix, sizeof prefix, "%d. ", number);
        else snprintf(prefix, sizeof prefix, "\xE2\x80\xA2 ");
        float pw = manual_width(d, prefix, prefix + strlen(prefix), k);
        manual_layout_text(d, b, k, b->depth * 22 * z, prefix, pw, 0, 6 * z, 0);
        break;
      }
      case MANUAL_BLOCK_HEADING: {
        counter = 0;
        // A level outside 1 to 6 is drawn like level 1.
        int lv = b->level >= 1 && b->level <= 6 ? b->level - 1 : 0;
        contextSkip(ctx, kHead[lv][1] * z);
        manual_layout_text(d, b, kHead[lv][0] * z, 0, nullptr, 0, 0, kHead[lv][2] * z, 1);
        if (lv < 2) {
          manual_rect(d, contextCursorX(ctx), contextCursorY(ctx), d->K, 1, MC_BORDER);
          contextAdvance(ctx, d->K, 1, 11 * z);
        }
        break;
      }
      case MANUAL_BLOCK_CODE: manual_layout_code(d, b); break;
      case MANUAL_BLOCK_RULE: {
        float h = d->L * z;
        manual_rect(d, contextCursorX(ctx), contextCursorY(ctx) + h / 2, d->K, 1, MC_BORDER);
        contextAdvance(ctx, d->K, h, d->S);
        break;
      }
      case MANUAL_BLOCK_TABLE: manual_layout_table(d, b); break;
      case MANUAL_BLOCK_IMAGE: manual_layout_image(d, b); break;
      default: break;
    }
  }
  // Any other flags value leaves out the list of related pages.
  if (g.config.flags == 0) {
    float x = contextCursorX(ctx);
    manual_rect(d, x, contextCursorY(ctx), d->K, 1, MC_BORDER);
    if (g.pageCount <= 1) {
      contextAdvance(ctx, d->K, 1, 0);
    } else {
      contextAdvance(ctx, d->K, 1, 18 * z);
      const char *head = manual_text(MT_RELATED);
      manual_draw_range(d, head, head + strlen(head), x, contextCursorY(ctx), 1.888f * z, 1, &d->colors[MC_TEXT]);
      contextAdvance(ctx, d->K, 1.3f * 1.888f * z * d->L, 9 * z);
      float kk = 1.18f * z, hr = 1.3f * kk * d->L;
      const char *mark = "\xE2\x80\xBA ";
      float mw = manual_width(d, mark, mark + strlen(mark), kk);
      for (int i = 0; i < g.pageCount; i++) {
        if (i == g.current) continue;
        float top = contextCursorY(ctx), mx = contextMouseX(ctx), my = contextMouseY(ctx);
        int over = mx >= x && mx < x + d->K && my >= top && my < top + hr;
        if (over) manual_rect(d, x, top, d->K, hr, MC_ROW_HOVER);
        float ty = top + (hr - kk * d->L) / 2;
        manual_draw_range(d, mark, mark + strlen(mark), x, ty, kk, 0, &d->colors[MC_DIM]);
        if (d->font && d->r) {
          char fit[192];
          fontFitEllipsis(d->font, g.pages[i].title, kk, d->K - mw, fit, sizeof fit);
          manual_draw_range(d, fit, fit + strlen(fit), x + mw, ty, kk, 0, &d->colors[MC_TEXT]);
        }
        contextAdvance(ctx, d->K, hr, 0);
        // The loop must stop after the choice, because g.current has changed and the remaining
        // rows would be tested against the new page.
        if (over && (contextMousePressed(ctx) & 1) && !contextAnyActive(ctx)) {
          manualSelectPage(&g, i);
          break;
        }
      }
    }
  }
  contextAdvance(ctx, d->K, 24 * z, 0);
}

// ---- Frame -------------------------------------------------------------------------------------

static void manual_toc_draw(ManualDrawCtx *d, float W, float Y0, float H0, float R) {
  Context *ctx = d->ctx;
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  int hovered = -1;
  if (mx >= 0 && mx < W && my >= Y0 && my < Y0 + H0) {
    float ry = my - Y0 + g.toc.offset;
    for (int i = 0; i < g.tocCount; i++)
      if (ry >= g.tocRows[i].y && ry < g.tocRows[i].y + g.tocRows[i].height) {
        hovered = i;
        break;
      }
  }
  // The selection made with the arrow keys is marked before it is opened; the bar at the left
  // still shows the page being read.
  int highlighted = (g.selected >= 0 && g.selected < g.resultCount) ? g.results[g.selected] : g.current;
  int pressed = (contextMousePressed(ctx) & 1) && !contextAnyActive(ctx);
  int pick = -1;
  for (int i = 0; i < g.tocCount; i++) {
    const ManualTocRow &row = g.tocRows[i];
    float yr = Y0 + row.y - g.toc.offset;
    if (yr + row.height < Y0) continue;
    // Rows are sorted from top to bottom, so the first one below the view ends the loop.
    if (yr > Y0 + H0) break;
    if (row.page == highlighted) manual_rect(d, 0, yr, W, row.height, MC_ROW_SELECTED);
    else if (i == hovered) manual_rect(d, 0, yr, W, row.height, MC_ROW_HOVER);
    if (row.page == g.current) manual_rect(d, 0, yr, 2, row.height, MC_TEXT);
    int dim = g.query[0] && manual_result_pos(row.page) < 0;
    const ManualEntry &e = g.pages[row.page];
    float x = row.kind == MANUAL_TOC_GROUP ? 24 : (e.group[0] ? 36 : 24);
    float maxW = row.kind == MANUAL_TOC_GROUP ? R - 48 : R - 24 - x;
    if (d->font && d->r) {
      char fit[192];
      fontFitEllipsis(d->font, e.title, 1.0f, maxW, fit, sizeof fit);
      manual_draw_range(d, fit, fit + strlen(fit), x, yr + (row.height - d->L) / 2, 1.0f,
                        row.kind == MANUAL_TOC_GROUP, &d->colors[dim ? MC_DIM : MC_TEXT]);
    }
    if (pressed && i == hovered) pick = row.page;
  }
  // Done after the loop, because selecting a page can change the scroll offset and the selection
  // that the rows are drawn with.
  if (pick >= 0) manualSelectPage(&g, pick);
}

static void manual_step_result(int dir) {
  int n = g.resultCount;
  if (n <= 0) return;
  int sel = g.selected >= 0 && g.selected < n ? g.selected : -1;
  sel = dir > 0 ? (sel + 1) % n : (sel + n - 1 + (sel < 0 ? 0 : 0)) % n;
  if (dir < 0 && g.selected < 0) sel = (n - 2 + n) % n;
  g.selected = sel;
  manual_toc_show(g.results[sel]);
  manualSelectPage(&g, g.results[sel]);
}

// Handles the window's keys before the search box and the body are drawn, so that both show the
// result in the same frame. h is the window's logical height and sets the size of a page step.
static void manual_keys(float h) {
  Context *ctx = g.ctx;
  int mods = contextModifiers(ctx);
  if (contextKeyPressed(ctx, KEY_ESCAPE)) {
    // The first Escape clears the search, and only one with an empty box asks to close.
    if (g.searchText[0]) {
      g.searchText[0] = 0;
      // The caret and selection are positions in the old text and would lie outside the emptied
      // one.
      g.searchBox.caret = 0;
      g.searchBox.anchor = g.searchBox.selEnd = -1;
      manualSetQuery("");
    } else {
      // Only a request: the frame is still open, and manualFrame closes the window once it has
      // ended.
      g.closeRequest = 1;
      return;
    }
  }
  if (mods & MOD_CTRL) {
    if (contextKeyPressed(ctx, '0')) {
      // Resets by passing the difference: at 130% the step is -30.
      manualZoomStep(100 - g.zoom);
    } else if (contextKeyPressed(ctx, '=') || contextKeyPressed(ctx, '+')) {
      manualZoomStep(10);
    } else if (contextKeyPressed(ctx, '-')) {
      manualZoomStep(-10);
    } else if (contextKeyPressed(ctx, 'w')) {
      g.closeRequest = 1;
      return;
    }
    if (contextKeyPressed(ctx, 'f')) contextFocusSet(ctx, &g.searchBox);
  }
  // While the search box has the focus these keys are left to the text field.
  if (!contextFocusTest(ctx, &g.searchBox)) {
    if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) g.body.offset += 0.9f * h;
    else if (contextKeyPressed(ctx, KEY_PAGE_UP)) g.body.offset = fmaxf(0.0f, g.body.offset - 0.9f * h);
    else if (contextKeyPressed(ctx, KEY_HOME)) g.body.offset = 0;
    else if (contextKeyPressed(ctx, KEY_END)) g.body.offset = g.body.contentHeight;
  }
  if (g.resultCount <= 0) return;
  // The arrows only move the selection through the results; Enter opens the selected page.
  if (contextKeyPressed(ctx, KEY_DOWN)) {
    if (g.selected + 1 < g.resultCount) {
      g.selected = g.selected < 0 ? 0 : g.selected + 1;
      manual_toc_show(g.results[g.selected]);
    }
  } else if (contextKeyPressed(ctx, KEY_UP)) {
    if (g.selected > 0 && g.selected < g.resultCount) {
      g.selected--;
      manual_toc_show(g.results[g.selected]);
    }
  }
  if (contextKeyPressed(ctx, KEY_ENTER) && g.selected >= 0 && g.selected < g.resultCount)
    manualSelectPage(&g, g.results[g.selected]);
  if (contextKeyPressed(ctx, KEY_F1 + 2)) {
    if (!(mods & MOD_SHIFT)) {
      // F3 goes to the next match on the page and, after the last one, on to the next result.
      if (g.matchCount > 0 && g.currentMatch + 1 < g.matchCount) {
        g.currentMatch++;
        g.scrollRequest = 1;
        g.requestStart = g.matches[g.currentMatch].start;
      } else {
        manual_step_result(1);
      }
    } else if (g.currentMatch > 0 && g.currentMatch < g.matchCount) {
      g.currentMatch--;
      g.scrollRequest = 1;
      g.requestStart = g.matches[g.currentMatch].start;
    } else {
      manual_step_result(-1);
    }
  }
}

void manualFrame(void) {
  if (!g.ctx) return;
  Context *ctx = g.ctx;
  // No frame was begun, so contextEnd must not follow; closing is still checked, as the window
  // would otherwise stay.
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx) || windowCloseRequested(contextWindow(ctx))) manualClose();
    return;
  }
  PlatformWindow *win = contextWindow(ctx);
  // A minimised window has no useful size, so the last good one is kept for the state file.
  if (win && !windowIsMinimised(win) && contextPixelWidth(ctx) > 0 && contextPixelHeight(ctx) > 0) {
    g.lastWidth = contextPixelWidth(ctx);
    g.lastHeight = contextPixelHeight(ctx);
  }
  ManualDrawCtx d = {};
  d.ctx = ctx;
  d.r = controlRenderer(ctx);
  d.font = contextFont(ctx);
  manual_colors(ctx, d.colors);
  const ThemeMetrics *m = controlMetrics(ctx);
  d.S = m->spacing[1];
  float P = m->padding[1];
  d.L = d.font ? fontLineHeight(d.font) : 0;
  d.z = g.zoom / 100.0f < 0.01f ? 1.0f : g.zoom / 100.0f;
  d.tableSize = -1;
  float w = contextLogicalWidth(ctx), h = contextLogicalHeight(ctx);
  manual_rect(&d, 0, 0, w, h, MC_BG);
  contextSetCursorX(ctx, 0);
  contextSetCursorY(ctx, 0);
  float bs = m->toolbar_button_size > 0 ? m->toolbar_button_size : 28;
  // The tool bar takes T and the rest below it C. The contents list takes W, at most 230 and at
  // most 60% of the window: 180 in a window 300 wide.
  float T = 2 * d.S + bs, C = fmaxf(1.0f, h - T), W = fminf(0.6f * w, 230.0f);

  // Tool bar: previous, next | zoom out, 100%, zoom in | zoom label (away from 100%).
  toolbarBegin(ctx, "manual", nullptr);
  if (toolbarItem(ctx, 0xE138, nullptr, nullptr, manual_text(MT_PREV), 0, 1) && g.pageCount > 0)
    manualSelectPage(&g, (g.current > 0 ? g.current : g.pageCount) - 1);
  if (toolbarItem(ctx, 0xE13A, nullptr, nullptr, manual_text(MT_NEXT), 0, 1) && g.pageCount > 0)
    manualSelectPage(&g, g.current + 1 < g.pageCount ? g.current + 1 : 0);
  toolbarSeparator(ctx);
  if (toolbarItem(ctx, 0xE30E, nullptr, nullptr, manual_text(MT_ZOOM_OUT), 0, 1)) manualZoomStep(-10);
  if (toolbarItem(ctx, 0, nullptr, "100%", manual_text(MT_RESET), 0, 1)) manualZoomStep(100 - g.zoom);
  if (toolbarItem(ctx, 0xE310, nullptr, nullptr, manual_text(MT_ZOOM_IN), 0, 1)) manualZoomStep(10);
  char zoomText[16];
  if (manualZoomText(g.zoom, zoomText, sizeof zoomText)) {
    toolbarSeparator(ctx);
    toolbarLabel(ctx, zoomText);
  }
  toolbarEnd(ctx);

  manual_rect(&d, 0, T, W, C, MC_HEADER_BG);
  manual_rect(&d, W, T, w - W, C, MC_BG);
  manual_rect(&d, W, T, 1, C, MC_BORDER);
  manual_keys(h);
  if (!g.ctx) return;

  // Search box and result count.
  contextSetCursorX(ctx, 24);
  contextSetCursorY(ctx, T + P);
  g.searchBox.icon = g.searchText[0] ? 0 : 0xE4F6;
  textBox(ctx, &g.searchBox, g.searchText, sizeof g.searchText, fmaxf(1.0f, W - 48));
  if (!g.searchText[0] && d.font && d.r) {
    const char *ph = manual_text(MT_SEARCH);
    manual_draw_range(&d, ph, ph + strlen(ph), 24 + m->textbox_pad_x, T + P + m->textbox_pad_y, 1.0f, 0,
                      controlColor(ctx, CC_TEXTBOX_PLACEHOLDER));
  }
  // Called right after the text box may have changed the text, so the count, the contents and the
  // body below all go by the same query.
  manualSetQuery(g.searchText);
  float boxH = 2 * m->textbox_pad_y + d.L;
  if (g.query[0] && d.font && d.r) {
    char count[32];
    // The text serves as the format, so a host's two result strings must each hold exactly one %d.
    snprintf(count, sizeof count, manual_text(g.resultCount == 1 ? MT_ONE : MT_MANY), g.resultCount);
    float cw = manual_width(&d, count, count + strlen(count), 1.0f);
    manual_draw_range(&d, count, count + strlen(count), W - 24 - cw, T + P + boxH + d.S, 1.0f, 0, &d.colors[MC_DIM]);
  }

  // Table of contents.
  float Y0 = T + P + boxH + d.S + (g.query[0] ? d.S + d.L : 0);
  float H0 = fmaxf(1.0f, T + C - P - Y0);
  g.tocTop = Y0;
  g.tocHeight = H0;
  g.toc.wheelScale = g.body.wheelScale = g.config.wheelScale;
  // The rows get their places before manual_toc_draw tests the mouse against them. manual_toc_show
  // uses the same values when a key is pressed in the next frame.
  float yy = 0;
  for (int i = 0; i < g.tocCount; i++) {
    g.tocRows[i].y = yy;
    g.tocRows[i].height = d.L + (g.tocRows[i].kind == MANUAL_TOC_GROUP ? 1.5f : 2.0f) * d.S;
    yy += g.tocRows[i].height;
  }
  contextSetCursorX(ctx, 0);
  contextSetCursorY(ctx, Y0);
  ScrollAreaFrame tf;
  beginScrollAreaEx(&tf, ctx, "manual_toc", &g.toc, W, H0, 0, 0, 0);
  manual_toc_draw(&d, W, Y0, H0, tf.viewWidth > 0 ? tf.viewWidth : W);
  // Advancing by the height of all rows tells the scroll area how long its content is, including
  // rows that were not drawn.
  contextAdvance(ctx, W, yy, 0);
  endScrollArea(ctx, &g.toc, &tf);

  // Body.
  float A = fmaxf(1.0f, w - 24 - (W + 24));
  // The text column is at most 820 wide and centred in the space right of the contents. In a
  // window of 1280 with W 230 that space is 1002, so the column starts at 254 + 91 = 345.
  float K = fminf(A, 820.0f);
  float x0 = W + 24 + (A - K) / 2;
  contextSetCursorX(ctx, x0);
  contextSetCursorY(ctx, T);
  ScrollAreaFrame bf;
  beginScrollAreaEx(&bf, ctx, "manual_body", &g.body, fmaxf(1.0f, w - x0), C, 0, 0, 0);
  contextSkip(ctx, 24 * d.z);
  // The view can be narrower than the column, and text must wrap to what is visible.
  d.K = bf.viewWidth > 0 && bf.viewWidth < K ? bf.viewWidth : K;
  manual_body(&d);
  if (g.requestY >= 0) {
    // Turns the drawn position back into one within the content: y 640 below a T of 40 at offset
    // 100 is 700. About one line is left above the match. The body is already drawn, so the new
    // offset shows in the next frame.
    float yPrime = g.requestY - T + g.body.offset;
    g.body.offset = fmaxf(0.0f, yPrime - 1.18f * d.L * d.z);
    g.requestY = -1;
  }
  endScrollArea(ctx, &g.body, &bf);
  // Keeps frames coming while the search box has the focus.
  if (contextFocusTest(ctx, &g.searchBox)) contextRequestRedraw(ctx);
  contextEnd(ctx);
  // Closing frees the context, so it has to wait until contextEnd is done with it.
  if (g.closeRequest) manualClose();
}
