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
#include "pages/pages.h"
#include "launcher/plat.h"
#include "runner/play.h"
#include "launcher/results.h"
#include "pages/ui.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"

static const char kSrc[] = "src/ui";


// Thumbnails of the strip.
constexpr float kThumbW = 200, kThumbH = 150, kThumbGap = 12;

ShotsState *shotsOf(Launcher *l) {
  PageState *p = l ? pagesOf(l) : nullptr;
  return p ? &p->shots : nullptr;
}

static int shots_admin(const Launcher *l) { return l->account.signedIn && l->account.administrator; }

// ---- Scan ------------------------------------------------------------------------------------

// "%dx%d.png" with both numbers and nothing after.
static int shots_size_name(const char *s) {
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; s++) digits++;
  if (!digits || *s++ != 'x') return 0;
  digits = 0;
  for (; *s >= '0' && *s <= '9'; s++) digits++;
  return digits && strcmp(s, ".png") == 0;
}

void shotScanVisit(const char *name, int isFolder, void *user) {
  ShotList *list = (ShotList *)user;
  const char *dash = strrchr(name, '-');
  if (isFolder || !dash || !shots_size_name(dash + 1)) return;
  if (list->count >= list->capacity) {
    int cap = list->capacity ? list->capacity * 2 : 1;
    char **grown = (char **)realloc(list->paths, sizeof(char *) * (size_t)cap);
    if (!grown) return;
    list->paths = grown;
    list->capacity = cap;
  }
  size_t n = strlen(list->folder) + 1 + strlen(name) + 1;
  char *path = (char *)malloc(n);
  if (!path) return;
  snprintf(path, n, "%s/%s", list->folder, name);
  list->paths[list->count++] = path;
}

int shotNewestFirst(const void *a, const void *b) {
  return strcmp(*(const char *const *)b, *(const char *const *)a);
}

int shotsFolder(int32_t gameId, char *out, size_t size) {
  char base[PLAT_PATH_MAX];
  if (!platDataDir(base, sizeof base)) strCopy(base, "./kvt-morvi", sizeof base);
  for (char *s = base; *s; s++)
    if (*s == '\\') *s = '/';
  int n = snprintf(out, size, "%s/screenshots/%d", base, (int)gameId);
  return n > 0 && (size_t)n < size;
}

static void shots_list_free(ShotList *list) {
  for (int i = 0; i < list->count; i++) free(list->paths[i]);
  free(list->paths);
  free(list->selected);
  list->paths = nullptr;
  list->selected = nullptr;
  list->count = list->capacity = list->selectedCount = 0;
}

void shotsScan(ShotsState *s, int32_t gameId, int32_t counter) {
  ShotList *list = &s->list;
  if (list->gameId == gameId && list->counter == counter) return;
  shots_list_free(list);
  list->gameId = gameId;
  list->counter = counter;
  list->scroll = 0;
  if (shotsFolder(gameId, list->folder, sizeof list->folder)) fileWalk(list->folder, shotScanVisit, list);
  if (list->count > 1) qsort(list->paths, (size_t)list->count, sizeof(char *), shotNewestFirst);
  list->selected = (int32_t *)calloc((size_t)(list->count > 0 ? list->count : 1), sizeof(int32_t));
}

void shotsFree(ShotsState *s) {
  shots_list_free(&s->list);
  memset(s, 0, sizeof *s);
}

// ---- Upload ----------------------------------------------------------------------------------

static void shots_fail(Launcher *l, ShotsState *s, const char *word) {
  s->uploads.count = 0;
  statusSet(l, UI_SHOT_SEND_FAILED, word);
}

void shotUpload(Launcher *l, int32_t gameId) {
  ShotsState *s = shotsOf(l);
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
  r->shotGameId = gameId;
  r->shotDone = r->shotOk = r->shotArray = 0;
  r->shotResult[0] = 0;
  r->shotAddresses[0] = 0;
}

int shotsQueueSelected(Launcher *l, int32_t gameId) {
  ShotsState *s = shotsOf(l);
  if (!s || s->uploads.count) return 0;
  ShotList *list = &s->list;
  for (int i = list->count - 1; i >= 0 && s->uploads.count < SHOTS_UPLOAD_MAX; i--) {
    if (!list->selected || !list->selected[i]) continue;
    strCopy(s->uploads.queue[s->uploads.count++], list->paths[i], SHOTS_PATH_MAX);
  }
  for (int i = 0; list->selected && i < list->count; i++) list->selected[i] = 0;
  list->selectedCount = 0;
  if (!s->uploads.count) return 0;
  shotUpload(l, gameId);
  return 1;
}

static void shots_sent(void *user, int gameId) {
  Launcher *l = (Launcher *)user;
  ShotsState *s = shotsOf(l);
  if (!s || !s->uploads.count) return;
  memmove(s->uploads.queue[0], s->uploads.queue[1], sizeof s->uploads.queue[0] * (size_t)(s->uploads.count - 1));
  s->uploads.count--;
  shotUpload(l, gameId);
}

static void shots_clear(void *user) {
  ShotsState *s = shotsOf((Launcher *)user);
  if (s) s->uploads.count = 0;
}

void shotsHooksFill(ResultHooks *hooks) {
  hooks->shotSent = shots_sent;
  hooks->shotQueueClear = shots_clear;
}

// ---- Section ---------------------------------------------------------------------------------

static float shots_button_width(Context *ctx, const char *label) {
  char upper[128];
  utf8Upper(label, upper, sizeof upper);
  Font *f = uiFace(ctx, UI_FACE_INITIAL);
  return (f ? fontTextWidthTracked(f, upper, 1.0f, 1.6f) : 0) + 40;
}

// The strip of thumbnails; in upload mode each has a check box while slots are free.
static void shots_strip(Context *ctx, Launcher *l, ShotList *list, float x, float y, float width, int freeSlots) {
  Renderer *r = contextRenderer(ctx);
  float step = kThumbW + kThumbGap, total = list->count * step - kThumbGap;
  float room = total - width;
  if (room < 0) room = 0;
  Rect strip = {x, y, width, kThumbH};
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  if (mx >= strip.x && mx < strip.x + strip.w && my >= strip.y && my < strip.y + strip.h)
    list->scroll -= contextWheelY(ctx) * 60;
  if (list->scroll > room) list->scroll = room;
  if (list->scroll < 0) list->scroll = 0;
  if (r) rendererClipPush(r, x, y, width, kThumbH + 4);
  for (int i = 0; i < list->count; i++) {
    float tx = x + i * step - list->scroll;
    if (tx + kThumbW < x || tx > x + width) continue;
    Rect tile = {tx, y, kThumbW, kThumbH};
    Texture *t = imageGetAt(&l->images, list->paths[i], IMAGE_PREVIEW, 1);
    if (t && r) uiCoverFit(r, t, &tile);
    else uiInitialsTile(ctx, strrchr(list->paths[i], '/') ? strrchr(list->paths[i], '/') + 1 : list->paths[i], &tile);
    contextPushId(ctx, 0x7E001000u + (uint32_t)i);
    Rect box = {tx + 8, y + 8, 28, 28};
    if (freeSlots > 0) {
      // The box's id comes from its flag; a tile past the free slots cannot be ticked.
      int was = list->selected[i];
      contextSetCursorX(ctx, box.x);
      contextSetCursorY(ctx, box.y);
      if (checkbox(ctx, " ", &list->selected[i])) {
        if (!was && list->selectedCount >= freeSlots) list->selected[i] = 0;
        else list->selectedCount += was ? -1 : 1;
      }
      if (!list->selected[i] && list->selectedCount >= freeSlots && r) {
        Color veil = {0, 0, 0, 0.55f};  // no slot left for this one
        drawRect(r, box.x - 2, box.y - 2, 22, 22, &veil);
      }
    }
    ControlState st = {};
    Rect open = tile;
    if (freeSlots > 0) {
      open.y += 40;
      open.h -= 40;
    }
    if (controlClick(ctx, contextMakeId(ctx, "shot"), &open, 1, 0, &st))
      navOpenViewer(l, (const char *const *)list->paths, list->count, i, 1);
    contextPopId(ctx);
  }
  if (r) rendererClipPop(r);
}

float shotsSectionDraw(Context *ctx, Launcher *l, int32_t index, float x, float y, float width) {
  ShotsState *s = shotsOf(l);
  const CatalogHalf *live = &l->catalog.live;
  if (!s || index < 0 || index >= live->count) return y;
  const GameRecord *g = &live->records[index];
  shotsScan(s, g->id, l->play ? __atomic_load_n(&l->play->shotsSaved, __ATOMIC_ACQUIRE) : 0);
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
  int onSite = upload ? files->screenshotCount : 0;
  float stripW = width < 1300 ? width : 1300;
  shots_strip(ctx, l, list, x, y + 40, stripW, upload && onSite <= 3 ? SHOTS_UPLOAD_MAX - onSite : 0);
  y += 40 + kThumbH;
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
    int enabled = list->selectedCount > 0 && !l->requests.shotRequest && !l->requests.shotDone && !s->uploads.count;
    if (uiSkinButton(ctx, "vq_button", sendLabel, &send, &col->text, enabled, 1)) shotsQueueSelected(l, g->id);
  }
  return y + 36 + 2 * sx;
}
