// Installer: the block of a download being unpacked while it arrives, and its SHA-256 thread.
#include "install/install_stream.h"

#include <stdlib.h>
#include <string.h>

#include "core/hash.h"
#include "core/string_util.h"
#include "core/thread.h"

// Holds one download in a block of fixed size that three sides use at once: installStreamSink
// appends, while the hash thread and the unpack worker read behind it. avail is raised under the
// lock after the bytes are in place and never falls, so readers may use the data below it without
// the lock. installStreamEnd closes the stream and wakes the waiting threads.
enum : uint64_t { INSTALL_STREAM_MAX = 67108864 };

struct InstallStream {
  Mutex lock;
  CondVar moved;  // bytes arrived or the stream ended
  // Allocated at full size by installStreamOpen and never moved, so pointers into it hold until
  // installStreamFree.
  unsigned char *data;
  size_t size;
  size_t avail;          // bytes [0, avail) are in place; written only by the sink
  uint64_t received;
  int ended;
  int32_t endCode;
  char endDetail[200];
  int hashing;           // the hash thread runs (joined by installStreamDigest or installStreamFree)
  Thread *hasher;        // "install hash"
  int digestReady;
  unsigned char digest[32];
};

static int install_stream_hash(void *arg) {
  InstallStream *s = (InstallStream *)arg;
  Sha256Ctx ctx;
  sha256Init(&ctx);
  size_t hashed = 0;
  for (;;) {
    mutexLock(&s->lock);
    while (s->avail == hashed && !s->ended) condWait(&s->moved, &s->lock);
    size_t avail = s->avail;
    int ended = s->ended;
    int32_t code = s->endCode;
    mutexUnlock(&s->lock);
    if (ended && code) return 0;
    if (avail > hashed) {
      // Done outside the lock, so hashing does not hold up the sink. The loop then looks for more
      // bytes before it acts on ended.
      sha256Update(&ctx, s->data + hashed, avail - hashed);
      hashed = avail;
      continue;
    }
    if (ended) break;
  }
  sha256Final(&ctx, s->digest);
  s->digestReady = 1;  // read only after the join
  return 1;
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
  if (hash) {
    if (!(s->hasher = threadStart("install hash", install_stream_hash, s))) {
      installStreamFree(s);
      return NULL;
    }
    // Set only after the thread has started, so the installStreamFree above does not join a
    // missing one.
    s->hashing = 1;
  }
  return s;
}

void installStreamSink(void *stream, const unsigned char *bytes, size_t length) {
  InstallStream *s = (InstallStream *)stream;
  size_t at = s->avail;  // only this function moves it
  size_t take = length < s->size - at ? length : s->size - at;
  if (take) memcpy(s->data + at, bytes, take);
  mutexLock(&s->lock);
  // With 90 of 100 bytes in place, a piece of 20 adds 10 to avail but 20 to received; the total of
  // 110 shows that the file was too long.
  s->avail = at + take;
  s->received += length;
  condBroadcast(&s->moved);
  mutexUnlock(&s->lock);
}

uint64_t installStreamReceived(InstallStream *s) {
  mutexLock(&s->lock);
  uint64_t n = s->received;
  mutexUnlock(&s->lock);
  return n;
}

void installStreamEnd(InstallStream *s, int32_t code, const char *detail) {
  mutexLock(&s->lock);
  if (!s->ended) {
    s->ended = 1;
    s->endCode = code;
    strCopy(s->endDetail, detail ? detail : "", sizeof s->endDetail);
    condBroadcast(&s->moved);
  }
  mutexUnlock(&s->lock);
}

// A result below need means that the stream ended early; a failed one gives 0 even if bytes have
// arrived.
size_t installStreamWait(InstallStream *s, size_t need) {
  mutexLock(&s->lock);
  while (s->avail < need && !s->ended) condWait(&s->moved, &s->lock);
  size_t avail = s->ended && s->endCode ? 0 : s->avail;
  mutexUnlock(&s->lock);
  return avail;
}

const unsigned char *installStreamData(const InstallStream *s) { return s->data; }

size_t installStreamSize(const InstallStream *s) { return s->size; }

int32_t installStreamWaitEnd(InstallStream *s, char *detail, size_t detailSize) {
  mutexLock(&s->lock);
  while (!s->ended) condWait(&s->moved, &s->lock);
  int32_t code = s->endCode;
  if (detail && detailSize) strCopy(detail, s->endDetail, detailSize);
  mutexUnlock(&s->lock);
  return code;
}

int installStreamDigest(InstallStream *s, unsigned char digest[32]) {
  // After the join the digest can be read without the lock; clearing hashing keeps
  // installStreamFree from joining again.
  if (s->hashing) {
    threadJoin(s->hasher);
    s->hashing = 0;
  }
  if (!s->digestReady) return 0;
  memcpy(digest, s->digest, 32);
  return 1;
}

void installStreamFree(InstallStream *s) {
  if (!s) return;
  // Wakes the hash thread, which could otherwise wait for ever and block the join. It changes
  // nothing after an earlier end.
  installStreamEnd(s, -1, "");
  if (s->hashing) threadJoin(s->hasher);
  free(s->data);
  free(s);
}
