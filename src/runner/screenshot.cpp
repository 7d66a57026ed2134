// Screenshots.
#include <windows.h>

#include "runner/screenshot.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/png.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/plat.h"
#include "runner/play.h"

// Saves two PNG pictures of the running game for one request. gameScreenshot copies the visible
// rectangle out of the frame under frameLock and starts playShotWork, which picks the display size
// and a free name, writes the copy as it is, then writes it scaled. The shot fields of PlayState
// carry the work across; shotBusy is set before the worker starts and cleared as its last step, so
// a new request is refused while the worker uses them.
static const char *const kSrc = "src/screenshot";

void playShotDisplaySize(int width, int height, int ownSize, int *outW, int *outH) {
  if (!ownSize) {
    *outW = 1600;
    *outH = 1200;
    return;
  }
  // Rounds to nearest by adding half the divisor, in 64 bits so the product cannot overflow. 640 x
  // 400 gives m = 640 and 1280 x 800. The longer side must be above zero, as it is the divisor.
  int m = width > height ? width : height;
  int w = (int)(((int64_t)width * 1280 + m / 2) / m), h = (int)(((int64_t)height * 1280 + m / 2) / m);
  *outW = w < 1 ? 1 : w;
  *outH = h < 1 ? 1 : h;
}

// The two source samples of destination sample i of `to` over `from` (centres aligned, clamped) and the weight
// of the second.
static float shot_axis(int i, int from, int to, int *i0, int *i1) {
  // From 1920 to 1600, i = 0 gives 0.5 * 1.2 - 0.5 = 0.1: samples 0 and 1 with weight 0.1. At the
  // last sample both indexes are equal, so the weight has no effect.
  float f = (i + 0.5f) * from / to - 0.5f;
  if (f < 0) f = 0;
  int a = (int)f;
  if (a > from - 1) a = from - 1;
  *i0 = a;
  *i1 = a + 1 < from ? a + 1 : a;
  return f - a;
}

void playShotScale(const unsigned char *src, int width, int height, unsigned char *rgb, int dw, int dh) {
  if (dw < width && dh < height) {
    for (int y = 0; y < dh; y++) {
      // Neighbouring boxes share their edges, so each source pixel counts once: 5 columns onto 2
      // make columns 0-1 and 2-4. Shrinking both ways keeps a box at least one pixel big, so count
      // is not zero.
      int y0 = (int)((int64_t)y * height / dh), y1 = (int)((int64_t)(y + 1) * height / dh);
      for (int x = 0; x < dw; x++) {
        int x0 = (int)((int64_t)x * width / dw), x1 = (int)((int64_t)(x + 1) * width / dw);
        uint32_t sum[3] = {0, 0, 0}, count = (uint32_t)((x1 - x0) * (y1 - y0));
        for (int sy = y0; sy < y1; sy++)
          for (int sx = x0; sx < x1; sx++)
            for (int c = 0; c < 3; c++) sum[c] += src[((size_t)sy * width + sx) * 4 + c];
        for (int c = 0; c < 3; c++) rgb[((size_t)y * dw + x) * 3 + c] = (unsigned char)((sum[c] + count / 2) / count);
      }
    }
    return;
  }
  // The smallest whole factor that covers the display size both ways: 640 x 400 to 1600 x 1200
  // gives 3 and 3, so 1920 x 1200. The enlarged picture is not built; dividing a sample index by s
  // finds its source pixel.
  int s = (dw + width - 1) / width, sh = (dh + height - 1) / height;
  if (sh > s) s = sh;
  int W = s * width, H = s * height;
  int *cx = (int *)malloc(sizeof(int) * 2 * (size_t)dw);
  float *wx = (float *)malloc(sizeof(float) * (size_t)dw);
  if (!cx || !wx) {
    free(cx);
    free(wx);
    // No status is returned, so the output is made black instead of being left unset.
    memset(rgb, 0, (size_t)dw * dh * 3);
    return;
  }
  for (int x = 0; x < dw; x++) {
    int x0, x1;
    wx[x] = shot_axis(x, W, dw, &x0, &x1);
    cx[2 * x] = x0 / s;
    cx[2 * x + 1] = x1 / s;
  }
  for (int y = 0; y < dh; y++) {
    int y0, y1;
    float wy = shot_axis(y, H, dh, &y0, &y1);
    const unsigned char *r0 = src + (size_t)(y0 / s) * width * 4, *r1 = src + (size_t)(y1 / s) * width * 4;
    for (int x = 0; x < dw; x++) {
      const unsigned char *a = r0 + cx[2 * x] * 4, *b = r0 + cx[2 * x + 1] * 4;
      const unsigned char *c2 = r1 + cx[2 * x] * 4, *d = r1 + cx[2 * x + 1] * 4;
      for (int c = 0; c < 3; c++) {
        float top = a[c] + wx[x] * (b[c] - a[c]), bottom = c2[c] + wx[x] * (d[c] - c2[c]);
        rgb[((size_t)y * dw + x) * 3 + c] = (unsigned char)(top + wy * (bottom - top) + 0.5f);
      }
    }
  }
  free(cx);
  free(wx);
}

static int play_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void playShotName(const char *folder, const char *stamp, int dw, int dh, char *out, size_t size) {
  char a[1300], b[1300];
  strCopy(out, stamp, size);
  // Both files must be free under one name, so the pair stays together; a second shot within the
  // same second gets "-2".
  for (int n = 1; n <= 99; n++) {
    if (n > 1) snprintf(out, size, "%s-%d", stamp, n);
    snprintf(a, sizeof a, "%s/%s.png", folder, out);
    snprintf(b, sizeof b, "%s/%s-%dx%d.png", folder, out, dw, dh);
    if (!play_exists(a) && !play_exists(b)) return;
  }
}

int playShotWork(void *arg) {
  PlayState *p = (PlayState *)arg;
  int w = p->shotWidth, h = p->shotHeight, dw, dh;
  playShotDisplaySize(w, h, p->shotOwnSize, &dw, &dh);
  char stamp[32], name[64], path[1300];
  time_t now = time(NULL);
  struct tm local;
  localtime_s(&local, &now);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  playShotName(p->shotFolder, stamp, dw, dh, name, sizeof name);
  snprintf(path, sizeof path, "%s/%s.png", p->shotFolder, name);
  if (pngSave(path, w, h, 4, p->shotPixels)) KVT_LOG(LOG_INFO, kSrc, "shot: %dx%d saved to %s", w, h, path);
  else KVT_LOG(LOG_WARN, kSrc, "shot: %s could not be written", path);
  unsigned char *rgb = (unsigned char *)malloc((size_t)dw * dh * 3);
  snprintf(path, sizeof path, "%s/%s-%dx%d.png", p->shotFolder, name, dw, dh);
  if (rgb) playShotScale(p->shotPixels, w, h, rgb, dw, dh);
  if (rgb && pngSave(path, dw, dh, 3, rgb)) {
    KVT_LOG(LOG_INFO, kSrc, "shot: %dx%d saved to %s", dw, dh, path);
    atomicAdd(&p->shotsSaved, 1);
  } else {
    KVT_LOG(LOG_WARN, kSrc, "shot: %s could not be written", path);
  }
  free(rgb);
  free(p->shotPixels);
  p->shotPixels = NULL;
  // Last, because gameScreenshot may refill the shot fields as soon as this is clear.
  atomicExchange(&p->shotBusy, 0);
  return 0;
}

int gameScreenshot(PlayState *p, int32_t gameId) {
  char base[PLAT_PATH_MAX], folder[1100];
  if (!platDataDir(base, sizeof base)) strCopy(base, "./kvt-morvi", sizeof base);
  for (char *s = base; *s; s++)
    if (*s == '\\') *s = '/';
  snprintf(folder, sizeof folder, "%s/screenshots/%d", base, gameId);
  platMakeFolders(folder);
  if (!p->captured || p->kind != PLAY_RUNNING || atomicLoad(&p->shotBusy) || !p->frame) {
    KVT_LOG(LOG_WARN, kSrc, "shot: no screenshot was taken");
    return 0;
  }
  // With shotBusy clear the previous worker is only returning, so this wait is short.
  threadJoin(p->shotThread);
  p->shotThread = NULL;
  strCopy(p->shotFolder, folder, sizeof p->shotFolder);
  mutexLock(&p->frameLock);
  int left, top, w, h;
  playPictureRect(p, &left, &top, &w, &h);
  unsigned char *copy = (unsigned char *)malloc((size_t)w * h * 4);
  // Frame rows are PLAY_FRAME_W pixels apart but the copy's rows only w, hence one copy per row.
  if (copy)
    for (int y = 0; y < h; y++)
      memcpy(copy + (size_t)y * w * 4, p->frame + ((size_t)(top + y) * PLAY_FRAME_W + left) * 4, (size_t)w * 4);
  mutexUnlock(&p->frameLock);
  if (!copy) {
    KVT_LOG(LOG_WARN, kSrc, "shot: no screenshot was taken");
    return 0;
  }
  // The worker reads these fields without a lock, so they are complete before it starts.
  p->shotOwnSize = 0;
  p->shotWidth = w;
  p->shotHeight = h;
  p->shotPixels = copy;
  atomicExchange(&p->shotBusy, 1);
  p->shotThread = threadStart("screenshot save", playShotWork, p);
  if (!p->shotThread) {
    free(copy);
    p->shotPixels = NULL;
    atomicExchange(&p->shotBusy, 0);
    KVT_LOG(LOG_WARN, kSrc, "shot: no screenshot was taken");
    return 0;
  }
  return 1;
}
