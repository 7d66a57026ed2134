// Pages: trailer addresses and the browser fallback.
#include "gallery.h"

#include <stdio.h>

#include "catalog.h"
#include "core/platform_win32.h"
#include "endpoints.h"

namespace {

// Builds watch and thumbnail addresses from a video id and opens the watch page when asked. Each
// builder empties the output, checks the id, then hands snprintf's result to formatted, which
// turns a cut address into an empty string.
int formatted(char *out, size_t size, int n) {
  // snprintf returns the full length without the terminator, so 10 characters in a 10-byte buffer
  // were already cut.
  if (n < 0 || (size_t)n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

}  // namespace

int galleryWatchUrl(const char *videoId, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!catalogVideoIdValid(videoId)) return 0;
  return formatted(out, size, snprintf(out, size, "%s%s", endpointsGet()->videoWatch, videoId));
}

int galleryThumbUrl(const char *videoId, int name, char *out, size_t size) {
  static const char *const names[GALLERY_THUMB_NAMES] = {"mqdefault", "hqdefault", "default"};
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!catalogVideoIdValid(videoId) || name < 0 || name >= GALLERY_THUMB_NAMES) return 0;
  return formatted(out, size, snprintf(out, size, "%s/vi/%s/%s.jpg", endpointsGet()->videoThumbBase, videoId, names[name]));
}

int galleryTrailerFallback(const char *videoId) {
  char url[400];
  if (!galleryWatchUrl(videoId, url, sizeof url)) return 0;
  return platformOpenUrl(url);
}
