// Pages: trailer addresses and the browser fallback.
#include "pages/gallery.h"

#include <stdarg.h>
#include <stdio.h>

#include "core/string_util.h"
#include "launcher/catalog.h"
#include "core/platform_win32.h"
#include "launcher/endpoints.h"
#include "pages/nav.h"

namespace {

// The text of format for a valid video id into out: 1 when it fits; else "" and 0 (also for a null id).
int video_text(char *out, size_t size, const char *videoId, const char *format, ...)
    __attribute__((format(gnu_printf, 4, 5)));
int video_text(char *out, size_t size, const char *videoId, const char *format, ...) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  // The check stands before the formatting, so a rejected id never gets into an address or the
  // trailer page, and the caller finds "" in out.
  if (!catalogVideoIdValid(videoId)) return 0;
  va_list args;
  va_start(args, format);
  int ok = strFormatV(out, size, format, args);
  va_end(args);
  return ok;
}

}  // namespace

int galleryWatchUrl(const char *videoId, char *out, size_t size) {
  return video_text(out, size, videoId, "%s%s", endpointsGet()->videoWatch, videoId);
}

int galleryThumbUrl(const char *videoId, int name, char *out, size_t size) {
  static const char *const names[GALLERY_THUMB_NAMES] = {"mqdefault", "hqdefault", "default"};
  // A name out of range leaves file null, and null is then passed as the id. video_text refuses it
  // before formatting, so the null file is never printed.
  const char *file = name >= 0 && name < GALLERY_THUMB_NAMES ? names[name] : nullptr;
  return video_text(out, size, file ? videoId : nullptr, "%s/vi/%s/%s.jpg", endpointsGet()->videoThumbBase, videoId,
                    file);
}

int galleryTrailerFallback(const char *videoId) {
  char url[400];
  // An invalid id stops here with 0; otherwise the result is that of navOpenAddress.
  if (!galleryWatchUrl(videoId, url, sizeof url)) return 0;
  return navOpenAddress(url);
}

// ---- Strip and trailer view

#include <math.h>
#include <string.h>
#include <windows.h>

#include "controls/checkbox.h"
#include "controls/control.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "gpu/shapes.h"
#include "launcher/launcher.h"
#include "pages/ui.h"
#include "ui/theme.h"

namespace {

const char *kGallerySource = "src/ui";

// The trailer tile's thumbnail: "mqdefault", then "hqdefault", then "default" once the cache
// holds the earlier one as failed.
Texture *galleryThumb(Launcher *l, const char *videoId) {
  // Each frame starts again from the first name. A null texture alone does not mean failure, so
  // the slots are searched for a failed entry before the next name is tried.
  for (int name = 0; name < GALLERY_THUMB_NAMES; name++) {
    char url[400];
    if (!galleryThumbUrl(videoId, name, url, sizeof url)) return nullptr;
    Texture *t = imageGetAt(&l->images, url, IMAGE_PREVIEW, 0);
    if (t) return t;
    int failed = 0;
    for (int32_t i = 0; i < l->images.slotCount; i++) {
      const ImageSlot *s = &l->images.slots[i];
      // The kind must match as well as the address, because only a failed preview says anything
      // about this request.
      if (s->address && s->kind == IMAGE_PREVIEW && s->state == IMAGE_FAILED && strcmp(s->address, url) == 0) failed = 1;
    }
    // Not failed means the image may still arrive, so the search stops for this frame instead of
    // requesting the smaller names too early.
    if (!failed) return nullptr;
  }
  return nullptr;
}

void galleryPlayMark(Renderer *r, float cx, float cy) {
  const Color disc = {0, 0, 0, 0.7f}, white = {1, 1, 1, 0.95f};
  drawCircle(r, cx, cy, 22, &disc);
  // The triangle is made of 19 vertical lines, one unit apart. Their half height falls from 18 x
  // 0.62, about 11.2, at the left to 0 at the tip, and the width of 1.5 makes neighbours overlap.
  for (int offset = -7; offset <= 11; offset++) {
    float half = (11 - offset) * 0.62f;
    drawLine(r, cx + offset, cy - half, cx + offset, cy + half, 1.5f, &white);
  }
}

// Makes the trailer page and its folders; 0 when any step fails.
int galleryTrailerFiles(Launcher *l, TrailerView *v) {
  const char *cache = l->catalog.cacheFolder;
  char folder[1100], path[1200], data[1200], page[1024];
  // snprintf returns the length it needed, so a result at or above the buffer size means a cut
  // path, and the function gives up before touching the disk.
  if (!cache[0] || snprintf(folder, sizeof folder, "%s/trailer", cache) >= (int)sizeof folder) return 0;
  if (snprintf(path, sizeof path, "%s/trailer.html", folder) >= (int)sizeof path) return 0;
  if (snprintf(data, sizeof data, "%s/webview", cache) >= (int)sizeof data) return 0;
  // The folder has to exist before the page is written into it. The result is not tested because
  // CreateDirectoryA also fails when the folder is already there.
  CreateDirectoryA(folder, nullptr);
  if (!galleryTrailerPage(v->videoId, page, sizeof page) || !fileWrite(path, page, strlen(page))) return 0;
  CreateDirectoryA(data, nullptr);
  const char *sources[2] = {folder, data};
  wchar_t *targets[2] = {v->folder, v->dataFolder};
  for (int i = 0; i < 2; i++) {
    // The count includes the terminator, so 0 is a failed conversion and 1 an empty path; both are
    // refused.
    if (MultiByteToWideChar(CP_UTF8, 0, sources[i], -1, targets[i], TRAILER_PATH_MAX) <= 1) return 0;
    for (wchar_t *c = targets[i]; *c; c++)
      if (*c == L'/') *c = L'\\';
  }
  return 1;
}

}  // namespace

int galleryTrailerPage(const char *videoId, char *out, size_t size) {
  // The doubled percent signs come out as single ones in the style sheet. A page larger than out
  // gives 0, which makes galleryTrailerFiles fail and the trailer go to the browser.
  return video_text(out, size, videoId,
                    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%%;"
                    "background:#000;overflow:hidden}iframe{border:0;width:100%%;height:100%%}</style></head>"
                    "<body><iframe src=\"%s%s?autoplay=1&rel=0\" allow=\"autoplay; encrypted-media; "
                    "picture-in-picture; fullscreen\" allowfullscreen referrerpolicy=\"strict-origin-when-"
                    "cross-origin\"></iframe></body></html>",
                    endpointsGet()->videoEmbed, videoId);
}

int galleryTrailerOpen(const TrailerView *v) {
  // A view that is hidden while creating or ready counts as not open, although its state is kept.
  return (v->state == TRAILER_CREATING || v->state == TRAILER_READY) && v->visible;
}

void galleryTrailerClose(TrailerView *v) {
  webviewControllerClose(v);
  v->state = TRAILER_NONE;
  // Clearing the id is what sets this apart from galleryTrailerFallbackView, which leaves it in
  // the view.
  v->videoId[0] = 0;
}

void galleryTrailerFallbackView(TrailerView *v) {
  char id[12];
  // The id is copied out first, so the log line and the browser address do not depend on what
  // closing the controller does to the view.
  strCopy(id, v->videoId, sizeof id);
  webviewControllerClose(v);
  v->state = TRAILER_NONE;
  KVT_LOG(LOG_INFO, kGallerySource, "trailer: %s opens in the browser", id);
  galleryTrailerFallback(id);
}

void galleryTrailerClick(Launcher *l, TrailerView *v, const char *videoId) {
  int sel = l->page.selectedGame;
  if (!v || sel < 0 || sel >= l->catalog.live.count) return;
  // galleryTrailerStep compares this id with the selected game on later frames and closes the
  // trailer when they differ.
  v->gameId = l->catalog.live.records[sel].id;
  if (!catalogVideoIdValid(videoId)) return;  // no watch address is ever built from it
  // A trailer that is still open or being made is closed before its id and state are replaced.
  if (v->state != TRAILER_NONE) webviewControllerClose(v);
  strCopy(v->videoId, videoId, sizeof v->videoId);
  v->state = TRAILER_NONE;
  v->visible = 1;
  // The window is looked up once and then kept. The search covers only the calling thread's
  // windows, so the first click must be handled on the thread that owns the window.
  if (!v->window) EnumThreadWindows(GetCurrentThreadId(), (WNDENUMPROC)(void *)webviewFindWindow, (LPARAM)&v->window);
  // A missing window or any failed file step sends the same trailer to the browser, so the click
  // still has a result.
  if (!v->window || !galleryTrailerFiles(l, v)) {
    galleryTrailerFallbackView(v);
    return;
  }
  strCopy(v->host, endpointsGet()->hubHost, sizeof v->host);
  webviewAttach(v);
  v->state = TRAILER_CREATING;
  // With an environment at hand only the controller has to be started; otherwise the environment
  // comes first. While busy is set neither is started again, and the state stays TRAILER_CREATING.
  if (v->environment) {
    if (v->busy) return;
    if (!webviewControllerStart(v)) {
      v->state = TRAILER_FAILED;
      galleryTrailerFallbackView(v);
    }
    return;
  }
  if (v->busy) return;
  if (!webviewEnvironmentStart(v)) galleryTrailerFallbackView(v);
}

void galleryBoundsUpdate(TrailerView *v, float x, float y, float w, float h) {
  // The edges are truncated, not the size: x 10.6 with w 100.6 gives 10 and 111, where truncating
  // the width would give 110.
  int32_t b[4] = {(int32_t)x, (int32_t)y, (int32_t)(x + w), (int32_t)(y + h)};
  // This is called on every frame the trailer is shown, so unchanged bounds return early and the
  // controller is not bothered.
  if (!memcmp(b, v->bounds, sizeof b)) return;
  memcpy(v->bounds, b, sizeof b);
  if (v->controller && v->state == TRAILER_READY) webviewControllerBounds(v);
}

void galleryTrailerStep(Context *ctx, Launcher *l, TrailerView *v, int pressed) {
  if (!v) return;
  // A failed state is turned into the browser fallback here. That resets the state to
  // TRAILER_NONE, so the browser is opened once and not on each frame.
  if (v->state == TRAILER_FAILED) {
    galleryTrailerFallbackView(v);
    v->videoId[0] = 0;
    return;
  }
  if (v->state != TRAILER_CREATING && v->state != TRAILER_READY) return;
  int sel = l->page.selectedGame;
  // Leaving the library page or selecting another game closes the trailer. The range test must
  // precede the record access, since the catalogue can have shrunk below the selection.
  if (l->page.currentPage != PAGE_LIBRARY || sel < 0 || sel >= l->catalog.live.count ||
      l->catalog.live.records[sel].id != v->gameId) {
    galleryTrailerClose(v);
    return;
  }
  // A hidden view still closes on a page or game change above, but draws nothing and ignores
  // Escape and presses.
  if (!v->visible) return;
  if (contextKeyPressed(ctx, KEY_ESCAPE) || pressed) {
    galleryTrailerClose(v);
    contextRequestRedraw(ctx);
    return;
  }
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx), scale = contextScale(ctx);
  Renderer *r = contextRenderer(ctx);
  if (r) {
    const Color veil = {0, 0, 0, 0.88f}, black = {0, 0, 0, 1};
    drawRect(r, 0, 0, W, H, &veil);
    drawRect(r, 0.06f * W, 0.06f * H, 0.88f * W, 0.88f * H, &black);
  }
  // Drawing uses logical units while the controller's bounds are in scaled ones, hence the factor.
  // With W 1000 and scale 1.5, the box starts at 60 and is 880 wide when drawn, and 90 and 1320
  // here.
  galleryBoundsUpdate(v, 0.06f * W * scale, 0.06f * H * scale, 0.88f * W * scale, 0.88f * H * scale);
}

float galleryDraw(Context *ctx, Launcher *l, const GalleryStrip *s, float x, float y, float width) {
  const ThemeMetrics *m = controlMetrics(ctx);
  // A local strip never gets a trailer tile, even when a video id is set.
  int trailer = s->videoId && catalogVideoIdValid(s->videoId) && !s->local;
  int n = s->count + (trailer ? 1 : 0);
  if (n <= 0) return 0;
  float total = (float)n * GALLERY_TILE_W + (float)(n - 1) * 8;
  int scrolls = total > width;
  float offset = 0, barH = m->scrollbar_width;
  // The bar is handled before the tiles so that they use this frame's offset. When everything
  // fits, its offset is reset, so a strip that grows again starts at the left.
  if (scrolls && s->bar)
    offset = scrollbarInteract(ctx, s->bar, x, y + 130, width, barH, total, width, 1, nullptr);
  else if (s->bar)
    s->bar->offset = 0;
  const UiColors *c = uiColors();
  const Color back = {0, 0, 0, 0.45f}, white = {1, 1, 1, 1};
  for (int i = 0; i < n; i++) {
    float tx = x + GALLERY_STEP * (float)i - offset;
    // Tiles wholly outside the strip are skipped, so they take no clicks and request no image.
    if (tx + GALLERY_TILE_W <= x || tx >= x + width) continue;
    // The hit area is cut to the strip, so the hidden part of a half-scrolled tile cannot be
    // clicked.
    float cx0 = tx > x ? tx : x, cx1 = tx + GALLERY_TILE_W < x + width ? tx + GALLERY_TILE_W : x + width;
    Rect hit = {cx0, y, cx1 - cx0, GALLERY_TILE_H};
    // Local tiles count from 4097 and the others from 1, so a local and a remote strip under the
    // same parent id do not share control ids.
    contextPushId(ctx, (uint32_t)(s->local ? i + 4097 : i + 1));
    uint32_t id = contextMakeId(ctx, "shot");
    ControlState st = {};
    int clicked = controlClick(ctx, id, &hit, 1, 0, &st);
    int isTrailer = trailer && i == 0;
    // The trailer takes tile 0 and shifts the screenshots by one, so tile 3 then shows items[2].
    // On the trailer tile item is -1 and must not be used as an index.
    int item = i - (trailer ? 1 : 0);
    Renderer *r = controlRendererFor(ctx, cx0, y, cx1 - cx0, GALLERY_TILE_H);
    if (r) {
      drawRect(r, cx0, y, cx1 - cx0, GALLERY_TILE_H, &back);
      Texture *t = isTrailer ? galleryThumb(l, s->videoId)
                             : imageGetAt(&l->images, s->items[item], IMAGE_PREVIEW, s->local);
      if (t && t->width > 0 && t->height > 0) {
        // The smaller ratio fits the whole image into the tile without distortion, and the rest
        // becomes equal margins.
        float k = fminf(GALLERY_TILE_W / t->width, GALLERY_TILE_H / t->height);
        float w = t->width * k, h = t->height * k, px = tx + (GALLERY_TILE_W - w) / 2, py = y + (GALLERY_TILE_H - h) / 2;
        // Only the part inside the strip.
        float u0 = px < x ? (x - px) / w : 0, u1 = px + w > x + width ? (x + width - px) / w : 1;
        // Position and width are cut together with the texture range, so the image is cropped, not
        // squeezed. An image 200 wide that starts 50 left of the strip has u0 0.25 and is drawn
        // from x, 150 wide.
        float qx = px < x ? x : px, qw = (u1 - u0) * w;
        if (qw > 0) drawTexture(r, qx, py, qw, h, t, &white, u0, 0, u1, 1);
      }
      if (isTrailer) galleryPlayMark(r, tx + GALLERY_TILE_W / 2, y + 62);
      if (st.hovered) drawRoundRectOutline(r, cx0, y, cx1 - cx0, GALLERY_TILE_H, 0, &c->accent, 1);
    }
    // At the limit of freeSlots the unselected tiles lose their box, but selected ones keep it so
    // that a choice can be undone.
    if (!isTrailer && s->selected && s->selectedCount && (s->selected[item] || *s->selectedCount < s->freeSlots)) {
      Rect box = {tx + m->spacing[0], y + m->spacing[1], 22, 22};
      ControlState cs = {};
      // The toggle has already changed the entry when the count is adjusted, so the new value
      // decides between adding and subtracting 1.
      if (toggleInteract(ctx, contextMakeId(ctx, "select"), &box, &s->selected[item], &cs))
        *s->selectedCount += s->selected[item] ? 1 : -1;
      if (r) {
        const Color fill = {0, 0, 0, 0.6f};
        drawRoundRect(r, box.x, box.y, box.w, box.h, 4, &fill);
        drawRoundRectOutline(r, box.x, box.y, box.w, box.h, 4, cs.hovered ? &c->highlight : &c->text, 1);
        if (s->selected[item]) drawRoundRect(r, box.x + 5, box.y + 5, box.w - 10, box.h - 10, 2, &c->accent);
      }
    }
    contextPopId(ctx);
    if (clicked) {
      if (isTrailer) galleryTrailerClick(l, s->trailer, s->videoId);
      else if (!navOpenViewer(l, s->items, s->count, item, s->local))
        KVT_LOG(LOG_WARN, kGallerySource, "viewer: the screenshot list could not be opened");
    }
  }
  if (scrolls && s->bar) scrollbarDraw(ctx, s->bar, x, y + 130, width, barH, total, width, 1);
  // The caller gets the height to leave free: the tiles alone, or with the gap of 6 and the bar
  // when the strip scrolls.
  return scrolls ? GALLERY_TILE_H + 6 + barH : GALLERY_TILE_H;
}
