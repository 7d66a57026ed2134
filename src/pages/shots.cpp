// Pages: own screenshots of a game and their upload.
#include "pages/shots.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/catalog.h"
#include "controls/checkbox.h"
#include "controls/control.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "gpu/renderer.h"
#include "launcher/launcher.h"
#include "pages/nav.h"
#include "launcher/plat.h"
#include "pages/gallery.h"
#include "runner/play.h"
#include "launcher/results.h"
#include "pages/ui.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Builds the strip of a game's own screenshots from its folder on disk and lets a signed-in
// administrator send chosen ones to the hub. Each draw goes through shotsScan, which walks the
// folder again only when its key changes, and hands the list with its selection flags to the
// gallery strip. The send button copies selected paths into a fixed queue whose front entry is the
// file being sent. shotsSent drops that entry and starts the next one, so the queue count doubles
// as the sign that an upload is under way.
static const char kSrc[] = "src/ui";


// Thumbnails of the strip.

static int shots_admin(const Launcher *l) { return l->account.signedIn && l->account.administrator; }

// ---- Scan ------------------------------------------------------------------------------------

// "%dx%d.png" with both numbers and nothing after.
static int shots_size_name(const char *s) {
  // Counting the digits refuses an empty number: "1920x1080.png" passes, while "x1080.png",
  // "1920x.png" and "1920x1080.png.tmp" fail.
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; s++) digits++;
  if (!digits || *s++ != 'x') return 0;
  digits = 0;
  for (; *s >= '0' && *s <= '9'; s++) digits++;
  return digits && strcmp(s, ".png") == 0;
}

// Only the text after the last dash is tested, so earlier dashes in a name do no harm:
// "a-b-800x600.png" is judged by "800x600.png".
void shotScanVisit(const char *name, int isFolder, void *user) {
  ShotList *list = (ShotList *)user;
  const char *dash = strrchr(name, '-');
  if (isFolder || !dash || !shots_size_name(dash + 1)) return;
  // Capacity goes 1, 2, 4 and so on. The result of realloc is held apart first, because on failure
  // the old array is still valid and still owned by the list.
  if (list->count >= list->capacity) {
    int cap = list->capacity ? list->capacity * 2 : 1;
    char **grown = (char **)realloc(list->paths, sizeof(char *) * (size_t)cap);
    if (!grown) return;
    list->paths = grown;
    list->capacity = cap;
  }
  // The two added ones are the slash and the closing zero.
  size_t n = strlen(list->folder) + 1 + strlen(name) + 1;
  char *path = (char *)malloc(n);
  if (!path) return;
  snprintf(path, n, "%s/%s", list->folder, name);
  list->paths[list->count++] = path;
}

// qsort passes pointers to the elements, hence the double indirection. Swapping a and b gives
// descending order, and as all paths share one folder the file names decide it.
int shotNewestFirst(const void *a, const void *b) {
  return strcmp(*(const char *const *)b, *(const char *const *)a);
}

int shotsFolder(int32_t gameId, char *out, size_t size) {
  char base[PLAT_PATH_MAX];
  if (!platDataDir(base, sizeof base)) strCopy(base, "./kvt-morvi", sizeof base);
  for (char *s = base; *s; s++)
    if (*s == '\\') *s = '/';
  // snprintf returns the length it needed, so a result equal to size already means the text was
  // cut.
  int n = snprintf(out, size, "%s/screenshots/%d", base, (int)gameId);
  return n > 0 && (size_t)n < size;
}

// Leaves gameId, counter, folder and bar alone; shotsScan sets those itself after calling this.
static void shots_list_free(ShotList *list) {
  for (int i = 0; i < list->count; i++) free(list->paths[i]);
  free(list->paths);
  free(list->selected);
  list->paths = nullptr;
  list->selected = nullptr;
  list->count = list->capacity = list->selectedCount = 0;
}

// The key is stored before the walk, so a game with an empty folder is not walked again on every
// frame.
void shotsScan(ShotsState *s, int32_t gameId, int32_t counter) {
  ShotList *list = &s->list;
  if (list->gameId == gameId && list->counter == counter) return;
  shots_list_free(list);
  list->gameId = gameId;
  list->counter = counter;
  list->bar = ScrollBarState{};
  // The folder text must be in the list before the walk, since the visitor builds each path from
  // it. If it does not fit, the list stays empty.
  if (shotsFolder(gameId, list->folder, sizeof list->folder)) fileWalk(list->folder, shotScanVisit, list);
  if (list->count > 1) qsort(list->paths, (size_t)list->count, sizeof(char *), shotNewestFirst);
  // Allocated after the sort because flag i belongs to path i in sorted order.
  list->selected = (int32_t *)calloc((size_t)(list->count > 0 ? list->count : 1), sizeof(int32_t));
}

void shotsFree(ShotsState *s) {
  shots_list_free(&s->list);
  memset(s, 0, sizeof *s);
}

// ---- Upload ----------------------------------------------------------------------------------

static void shots_fail(Launcher *l, ShotsState *s, const char *word) {
  // One failure drops the whole queue, including files not tried yet.
  s->uploads.count = 0;
  statusSet(l, UI_SHOT_SEND_FAILED, word);
}

// The file stays at the front of the queue while it is being sent; shotsSent removes it.
void shotUpload(Launcher *l, ShotsState *s, int32_t gameId) {
  if (!s || s->uploads.count == 0) return;
  size_t length = 0;
  unsigned char *bytes = fileReadAll(s->uploads.queue[0], &length);
  if (!bytes) {
    KVT_LOG(LOG_WARN, kSrc, "shot: %s could not be read for sending", s->uploads.queue[0]);
    shots_fail(l, s, "file");
    return;
  }
  PageRequests *r = &l->requests;
  if (!r->shotRequest && !r->shotDone && shots_admin(l)) {
    char path[64];
    snprintf(path, sizeof path, apiEndpoints[API_GAME_SCREENSHOT].path, (int)gameId);
    ApiRequest q = apiEndpointRequest(API_GAME_SCREENSHOT, path, bytes, length);
    r->shotRequest = apiRequest(&l->account, &q);
  }
  free(bytes);
  if (!r->shotRequest) {
    shots_fail(l, s, "request");
    return;
  }
  // Clears the outcome of the previous upload so that it cannot be taken for this one's.
  r->shotGameId = gameId;
  r->shotDone = r->shotOk = r->shotArray = 0;
  r->shotResult[0] = 0;
  r->shotAddresses[0] = 0;
}

int shotsQueueSelected(Launcher *l, ShotsState *s, int32_t gameId) {
  if (!s || s->uploads.count) return 0;
  ShotList *list = &s->list;
  // The list is newest first, so walking from its end queues the oldest first: with flags on 0 and
  // 3, path 3 is queued before path 0.
  for (int i = list->count - 1; i >= 0 && s->uploads.count < SHOTS_UPLOAD_MAX; i--) {
    if (!list->selected || !list->selected[i]) continue;
    strCopy(s->uploads.queue[s->uploads.count++], list->paths[i], SHOTS_PATH_MAX);
  }
  for (int i = 0; list->selected && i < list->count; i++) list->selected[i] = 0;
  list->selectedCount = 0;
  if (!s->uploads.count) return 0;
  shotUpload(l, s, gameId);
  // 1 says that files were queued, not that the request started; shotUpload reports its own
  // failure.
  return 1;
}

void shotsSent(Launcher *l, ShotsState *s, int gameId) {
  if (!s || !s->uploads.count) return;
  // The rows overlap, so memmove is needed. With three queued, two rows move up; with one, zero
  // bytes move and shotUpload then returns at once.
  memmove(s->uploads.queue[0], s->uploads.queue[1], sizeof s->uploads.queue[0] * (size_t)(s->uploads.count - 1));
  s->uploads.count--;
  shotUpload(l, s, gameId);
}

void shotsQueueClear(ShotsState *s) {
  if (s) s->uploads.count = 0;
}

// ---- Section ---------------------------------------------------------------------------------

static float shots_button_width(Context *ctx, const char *label) {
  char upper[128];
  utf8Upper(label, upper, sizeof upper);
  Font *f = uiFace(ctx, UI_FACE_INITIAL);
  return (f ? fontTextWidthTracked(f, upper, 1.0f, 1.6f) : 0) + 40;
}

float shotsSectionDraw(Context *ctx, Launcher *l, ShotsState *s, int32_t index, float x, float y, float width) {
  const CatalogHalf *live = &l->catalog.live;
  // Returning y unchanged means the section takes up no height.
  if (!s || index < 0 || index >= live->count) return y;
  const GameRecord *g = &live->records[index];
  shotsScan(s, g->id, l->play ? atomicLoad(&l->play->shotsSaved) : 0);
  ShotList *list = &s->list;
  if (list->count == 0) return y;
  const UiColors *col = uiColors();
  float sx = controlMetrics(ctx)->spacing[0];
  Renderer *r = contextRenderer(ctx);
  Font *f = uiFace(ctx, UI_FACE_SECTION);
  char upper[128];
  utf8Upper(uiText(UI_OWN_SCREENSHOTS), upper, sizeof upper);
  float tw = f ? fontTextWidthTracked(f, upper, 1.0f, 2.0f) : 0;
  if (r && f) fontDrawTracked(r, f, upper, x, fontCenterY(f, y, 28), 1.0f, 2.0f, &col->accent);
  const char *openLabel = uiText(UI_OPEN_FOLDER);
  Rect open = {x + tw + 4 * sx, y - 6, shots_button_width(ctx, openLabel), 36};
  if (uiSkinButton(ctx, "vq_button", openLabel, &open, &col->text, 1, 1) && !navOpenPath(list->folder))
    statusSet(l, UI_OPEN_FOLDER_FAILED, g->title);
  const GameFiles *files = &l->pageFiles;
  int upload = shots_admin(l) && filesReadyFor(files, g->id);
  // The site count is read only when the page's files are ready for this very game.
  int onSite = upload ? files->screenshotCount : 0;
  float stripW = width < 1300 ? width : 1300;
  GalleryStrip strip = {(const char *const *)list->paths, list->count, 1, nullptr, &list->bar, nullptr, nullptr, 0};
  // Selection is offered only while a slot is free: with 3 on the site, freeSlots is 1; with 4,
  // the strip is drawn without selection.
  if (upload && onSite <= 3) {
    strip.selected = list->selected;
    strip.selectedCount = &list->selectedCount;
    strip.freeSlots = SHOTS_UPLOAD_MAX - onSite;
  }
  y += 40 + galleryDraw(ctx, l, &strip, x, y + 40, stripW);
  if (!upload) return y + 2 * sx;
  y += 12;
  char line[96];
  snprintf(line, sizeof line, uiText(UI_SHOTS_ON_SITE), onSite, SHOTS_UPLOAD_MAX);
  uiTextDraw(ctx, UI_FACE_SMALL, line, x, y, 36, &col->textDim);
  if (onSite <= 3) {
    Font *small = uiFace(ctx, UI_FACE_SMALL);
    float lw = small ? fontTextWidth(small, line) : 0;
    const char *sendLabel = uiText(UI_SHOT_SEND);
    Rect send = {x + lw + 4 * sx, y, shots_button_width(ctx, sendLabel), 36};
    // Sending waits until no request is running, no finished one is still marked and the queue is
    // empty.
    int enabled = list->selectedCount > 0 && !l->requests.shotRequest && !l->requests.shotDone && !s->uploads.count;
    if (uiSkinButton(ctx, "vq_button", sendLabel, &send, &col->text, enabled, 1)) shotsQueueSelected(l, s, g->id);
  }
  return y + 36 + 2 * sx;
}
