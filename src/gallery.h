// Pages: the game page's trailer addresses and the browser fallback of the trailer.
#pragma once
#include <stddef.h>

enum { GALLERY_THUMB_NAMES = 3 };

// The video site's watch address of a video id into out: the watch setting and the id;
// 0 and "" when the id is not a valid video id or the address does not fit.
int galleryWatchUrl(const char *videoId, char *out, size_t size);
// The thumbnail address "%s/vi/%s/%s.jpg" of a valid id; name 0 "mqdefault", 1 "hqdefault",
// 2 "default". 0 and "" for an invalid id or name.
int galleryThumbUrl(const char *videoId, int name, char *out, size_t size);
// Opens the watch page in the browser; nothing is opened for an invalid id. 1 when opened.
int galleryTrailerFallback(const char *videoId);
