// Installer: the block of a download being unpacked while it arrives, and its SHA-256 thread.
#include "install/install_stream.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "core/hash.h"
#include "core/string_util.h"

enum : uint64_t { INSTALL_STREAM_MAX = 67108864 };

struct InstallStream {
  pthread_mutex_t lock;
  pthread_cond_t moved;  // bytes arrived or the stream ended
  unsigned char *data;
  size_t size;
  size_t avail;          // bytes [0, avail) are in place; written only by the sink
  uint64_t received;
  int ended;
  int32_t endCode;
  char endDetail[200];
  int hashing;           // the hash thread runs (joined by installStreamDigest or installStreamFree)
  pthread_t hasher;
  int digestReady;
  unsigned char digest[32];
};

static void *install_stream_hash(void *arg) {
  InstallStream *s = (InstallStream *)arg;
  Sha256Ctx ctx;
  sha256Init(&ctx);
  size_t hashed = 0;
  for (;;) {
    pthread_mutex_lock(&s->lock);
    while (s->avail == hashed && !s->ended) pthread_cond_wait(&s->moved, &s->lock);
    size_t avail = s->avail;
    int ended = s->ended;
    int32_t code = s->endCode;
    pthread_mutex_unlock(&s->lock);
    if (ended && code) return NULL;
    if (avail > hashed) {
      sha256Update(&ctx, s->data + hashed, avail - hashed);
      hashed = avail;
      continue;
    }
    if (ended) break;
  }
  sha256Final(&ctx, s->digest);
  s->digestReady = 1;  // read only after the join
  return NULL;
}

InstallStream *installStreamOpen(uint64_t size, int hash) {
  if (!size || size > INSTALL_STREAM_MAX) return NULL;
  InstallStream *s = (InstallStream *)calloc(1, sizeof(InstallStream));
  if (!s) return NULL;
  s->data = (unsigned char *)malloc((size_t)size);
  if (!s->data) {
    free(s);
    return NULL;
  }
  s->size = (size_t)size;
  pthread_mutex_init(&s->lock, NULL);
  pthread_cond_init(&s->moved, NULL);
  if (hash) {
    if (pthread_create(&s->hasher, NULL, install_stream_hash, s) != 0) {
      installStreamFree(s);
      return NULL;
    }
    s->hashing = 1;
  }
  return s;
}

void installStreamSink(void *stream, const unsigned char *bytes, size_t length) {
  InstallStream *s = (InstallStream *)stream;
  size_t at = s->avail;  // only this function moves it
  size_t take = length < s->size - at ? length : s->size - at;
  if (take) memcpy(s->data + at, bytes, take);
  pthread_mutex_lock(&s->lock);
  s->avail = at + take;
  s->received += length;
  pthread_cond_broadcast(&s->moved);
  pthread_mutex_unlock(&s->lock);
}

uint64_t installStreamReceived(InstallStream *s) {
  pthread_mutex_lock(&s->lock);
  uint64_t n = s->received;
  pthread_mutex_unlock(&s->lock);
  return n;
}

void installStreamEnd(InstallStream *s, int32_t code, const char *detail) {
  pthread_mutex_lock(&s->lock);
  if (!s->ended) {
    s->ended = 1;
    s->endCode = code;
    strCopy(s->endDetail, detail ? detail : "", sizeof s->endDetail);
    pthread_cond_broadcast(&s->moved);
  }
  pthread_mutex_unlock(&s->lock);
}

size_t installStreamWait(InstallStream *s, size_t need) {
  pthread_mutex_lock(&s->lock);
  while (s->avail < need && !s->ended) pthread_cond_wait(&s->moved, &s->lock);
  size_t avail = s->ended && s->endCode ? 0 : s->avail;
  pthread_mutex_unlock(&s->lock);
  return avail;
}

const unsigned char *installStreamData(const InstallStream *s) { return s->data; }

size_t installStreamSize(const InstallStream *s) { return s->size; }

int32_t installStreamWaitEnd(InstallStream *s, char *detail, size_t detailSize) {
  pthread_mutex_lock(&s->lock);
  while (!s->ended) pthread_cond_wait(&s->moved, &s->lock);
  int32_t code = s->endCode;
  if (detail && detailSize) strCopy(detail, s->endDetail, detailSize);
  pthread_mutex_unlock(&s->lock);
  return code;
}

int installStreamDigest(InstallStream *s, unsigned char digest[32]) {
  if (s->hashing) {
    pthread_join(s->hasher, NULL);
    s->hashing = 0;
  }
  if (!s->digestReady) return 0;
  memcpy(digest, s->digest, 32);
  return 1;
}

void installStreamFree(InstallStream *s) {
  if (!s) return;
  installStreamEnd(s, -1, "");
  if (s->hashing) pthread_join(s->hasher, NULL);
  pthread_cond_destroy(&s->moved);
  pthread_mutex_destroy(&s->lock);
  free(s->data);
  free(s);
}
