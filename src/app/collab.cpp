// Collaboration kit: picture snapshot and changed rectangles, tagged values behind the message
// header, the LZ4 wrappers, the one-producer one-consumer ring and the session's names.
#include "app/collab.h"

#include <windows.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>

#include "app/collab_transport_stub.h"
#include "core/string_util.h"
#include "core/thread.h"

namespace {

// Keeps three separate pieces of process-wide state, a picture snapshot, a session record and a
// message ring, next to stateless helpers for pixels, tagged bytes and LZ4. A message is built by
// writing the header and then chaining put calls, each starting where the last one ended; a reader
// walks the same bytes with collabGetValue and decodes the payloads with the collabRead calls.
// Only the ring goes through atomics, so callers must not use the snapshot or the session from two
// threads at once. The snapshot, peer and name getters return pointers into this state, not
// copies.
struct Snapshot {
  int valid;
  int width, height;
  uint32_t value1, value2;
  unsigned char *pixels, *mask;
};
Snapshot g_snap;

struct Peer {
  char name[64], display[64];
};
struct Session {
  int connected;
  char room[64], user[64], peer[32];
  int peerCount;
  Peer peers[COLLAB_PEERS_MAX];
};
Session g_session;

// head is the next slot to write and tail the next to read. Equal indexes mean empty, so one slot
// stays unused to tell full from empty: 32 slots hold at most 31 messages. The slots alone take 32
// x 65536 bytes, 2 MiB.
struct Ring {
  unsigned char slots[COLLAB_RING_SLOTS][COLLAB_RING_SLOT_BYTES];
  int32_t lengths[COLLAB_RING_SLOTS];  // atomic
  int32_t head, tail;                  // atomic: head moved by the pusher, tail by the popper
};
Ring *g_ring = nullptr;

// Creation takes no lock, so the first call has to finish before a second thread uses the ring;
// collabResetAll makes such a call. Null means there was no memory, and the next call tries again.
Ring *ring(void) {
  if (!g_ring) g_ring = (Ring *)calloc(1, sizeof(Ring));
  return g_ring;
}

// The value follows a one-byte tag and may be unaligned, hence memcpy. The argument's type decides
// the encoded width: a uint16_t takes 3 bytes with its tag, a uint32_t 5. No end is passed in, so
// the caller must have made room.
template <typename T>
unsigned char *put(unsigned char *at, int type, T v) {
  at[0] = (unsigned char)type;
  memcpy(at + 1, &v, sizeof v);
  return at + 1 + sizeof v;
}

template <typename T>
T read(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether a rectangle lies inside a picture, with its byte sizes in range.
bool inside(int width, int height, int x, int y, int w, int h) {
  // Subtracting on the right avoids overflow in x + w: an x of 2147483647 with w 10 is simply
  // greater than width - 10. An empty rectangle passes, even at x equal to width.
  return width > 0 && height > 0 && x >= 0 && y >= 0 && w >= 0 && h >= 0 && x <= width - w && y <= height - h;
}

}  // namespace

void collabSnapshotClear(void) {
  free(g_snap.pixels);
  free(g_snap.mask);
  memset(&g_snap, 0, sizeof g_snap);
}

void collabSnapshotSet(int width, int height, uint32_t value1, uint32_t value2, const void *pixels, const void *mask) {
  // The old copy goes first, so a refused or failed call leaves no snapshot rather than the
  // previous one, and the arguments must not point into the current snapshot.
  collabSnapshotClear();
  if (width < 1 || height < 1 || !pixels) return;
  size_t n = (size_t)width * (size_t)height;
  // Catches a wrapped product where size_t has 32 bits: 65536 x 65536 gives 0, and 0 / 65536 is
  // not 65536. The second test keeps n * 4 in range.
  if (n / (size_t)width != (size_t)height || n > SIZE_MAX / 4) return;
  g_snap.pixels = (unsigned char *)malloc(n * 4);
  if (!g_snap.pixels) return;
  memcpy(g_snap.pixels, pixels, n * 4);
  if (mask) {
    // Without memory for the mask the snapshot still becomes valid, and collabSnapshotMask returns
    // null as if no mask had been given.
    g_snap.mask = (unsigned char *)malloc(n);
    if (g_snap.mask) memcpy(g_snap.mask, mask, n);
  }
  g_snap.width = width;
  g_snap.height = height;
  g_snap.value1 = value1;
  g_snap.value2 = value2;
  g_snap.valid = 1;
}

int collabSnapshotValid(void) { return g_snap.valid; }
int collabSnapshotWidth(void) { return g_snap.width; }
int collabSnapshotHeight(void) { return g_snap.height; }
uint32_t collabSnapshotValue1(void) { return g_snap.value1; }
uint32_t collabSnapshotValue2(void) { return g_snap.value2; }
const unsigned char *collabSnapshotPixels(void) { return g_snap.valid ? g_snap.pixels : nullptr; }
const unsigned char *collabSnapshotMask(void) { return g_snap.valid ? g_snap.mask : nullptr; }

// Works without a valid snapshot too, but the next set or clear replaces both values.
void collabSnapshotSetValues(uint32_t value1, uint32_t value2) {
  g_snap.value1 = value1;
  g_snap.value2 = value2;
}

void collabHeaderWrite(unsigned char *header, int kind, uint8_t flags, uint32_t at4, uint32_t at8, uint16_t at2) {
  // Kind 5 gives 0x25; bits above the low four are dropped, so kind 18 is stored as 2. The wider
  // fields are copied in the machine's byte order, which collabHeaderRead relies on.
  header[0] = (unsigned char)(0x20 | (kind & 15));
  header[1] = flags;
  memcpy(header + 2, &at2, 2);
  memcpy(header + 4, &at4, 4);
  memcpy(header + 8, &at8, 4);
}

void collabHeaderRead(const unsigned char *header, int *kind, uint8_t *flags, uint16_t *at2, uint32_t *at4,
                      uint32_t *at8) {
  if (kind) *kind = header[0] & 15;
  if (flags) *flags = header[1];
  if (at2) *at2 = read<uint16_t>(header + 2);
  if (at4) *at4 = read<uint32_t>(header + 4);
  if (at8) *at8 = read<uint32_t>(header + 8);
}

size_t collabMessageSize(size_t body) { return body + COLLAB_HEADER_SIZE; }

unsigned char *collabPutU8(unsigned char *at, uint8_t v) { return put(at, COLLAB_T_U8, v); }
unsigned char *collabPutU16(unsigned char *at, uint16_t v) { return put(at, COLLAB_T_U16, v); }
// Unsigned values travel under COLLAB_T_I32 and signed ones under COLLAB_T_I32B. Both are four
// bytes, so a reader tells them apart by the tag alone.
unsigned char *collabPutU32(unsigned char *at, uint32_t v) { return put(at, COLLAB_T_I32, v); }
unsigned char *collabPutI32(unsigned char *at, int32_t v) { return put(at, COLLAB_T_I32B, v); }
unsigned char *collabPutF32(unsigned char *at, float v) { return put(at, COLLAB_T_F32, v); }

// With null data and a nonzero length the position still moves past the payload, so the caller has
// to fill those bytes itself.
unsigned char *collabPutBytes16(unsigned char *at, const void *data, uint16_t length) {
  unsigned char *p = put(at, COLLAB_T_BYTES16, length);
  if (length && data) memcpy(p, data, length);
  return p + length;
}

unsigned char *collabPutBytes32(unsigned char *at, const void *data, uint32_t length) {
  unsigned char *p = put(at, COLLAB_T_BYTES32, length);
  if (length && data) memcpy(p, data, length);
  return p + length;
}

const unsigned char *collabGetValue(const unsigned char *at, const unsigned char *end, int *type,
                                    const unsigned char **payload, const unsigned char **next) {
  if (!at || !end || at >= end) return nullptr;
  // Bytes left after the tag. The sizes below are compared with this count, so no pointer past end
  // is formed before the check.
  size_t left = (size_t)(end - at) - 1;
  int t = at[0];
  const unsigned char *p = at + 1;
  size_t size;
  switch (t) {
    case COLLAB_T_U8: size = 1; break;
    case COLLAB_T_U16: size = 2; break;
    case COLLAB_T_I32: case COLLAB_T_I32B: case COLLAB_T_F32: size = 4; break;
    case COLLAB_T_U64: size = 8; break;
    case COLLAB_T_BYTES16:
      if (left < 2) return nullptr;
      // The payload starts at the length field, not at the data: a length of 300 gives size 302,
      // and the bytes begin at payload + 2.
      size = 2 + (size_t)read<uint16_t>(p);
      break;
    case COLLAB_T_BYTES32:
      if (left < 4) return nullptr;
      size = 4 + (size_t)read<uint32_t>(p);
      break;
    // An unknown tag has no known length, so its contents cannot be skipped; the caller sees the
    // null payload and decides whether going on from the next byte makes sense.
    default:
      if (type) *type = t;
      if (payload) *payload = nullptr;
      if (next) *next = p;
      return p;
  }
  if (size > left) return nullptr;
  if (type) *type = t;
  if (payload) *payload = p;
  if (next) *next = p + size;
  return p + size;
}

uint32_t collabReadU32(const unsigned char *payload) { return read<uint32_t>(payload); }
int32_t collabReadI32(const unsigned char *payload) { return read<int32_t>(payload); }
uint8_t collabReadU8(const unsigned char *payload) { return payload[0]; }
uint16_t collabReadU16(const unsigned char *payload) { return read<uint16_t>(payload); }
float collabReadF32(const unsigned char *payload) { return read<float>(payload); }

int collabDiffRect(const void *oldPixels, const void *newPixels, int width, int height, int *x, int *y, int *w, int *h) {
  *x = *y = *w = *h = 0;
  if (!oldPixels || !newPixels || width < 1 || height < 1) return 0;
  // Pixels are compared as whole 32-bit words, so a change in any channel counts and both pictures
  // need 4-byte alignment.
  const uint32_t *a = (const uint32_t *)oldPixels, *b = (const uint32_t *)newPixels;
  size_t row = (size_t)width;
  int top = -1, bottom = -1;
  for (int r = 0; r < height && top < 0; r++)
    if (memcmp(a + (size_t)r * row, b + (size_t)r * row, row * 4) != 0) top = r;
  if (top < 0) return 0;
  for (int r = height - 1; r >= top && bottom < 0; r--)
    if (memcmp(a + (size_t)r * row, b + (size_t)r * row, row * 4) != 0) bottom = r;
  // Each row searches only outside the columns found so far. If row 2 differs at column 7 and row
  // 5 at column 3, row 2 sets both sides to 7 and row 5 moves left to 3, giving x 3, y 2, w 5, h
  // 4.
  int left = width, right = -1;
  for (int r = top; r <= bottom; r++) {
    const uint32_t *pa = a + (size_t)r * row, *pb = b + (size_t)r * row;
    for (int c = 0; c < left; c++)
      if (pa[c] != pb[c]) {
        left = c;
        break;
      }
    for (int c = width - 1; c > right; c--)
      if (pa[c] != pb[c]) {
        right = c;
        break;
      }
  }
  *x = left;
  *y = top;
  *w = right - left + 1;
  *h = bottom - top + 1;
  return 1;
}

// The packed rows follow each other without gaps. With width 100, x 10, y 2 and w 20, row 1 is
// read from byte (3 * 100 + 10) * 4 = 1240 and written at byte 80. An empty rectangle copies
// nothing and returns 1.
int collabRectGet(const void *picture, int width, int height, int x, int y, int w, int h, void *packed) {
  if (!picture || !packed || !inside(width, height, x, y, w, h)) return 0;
  for (int r = 0; r < h; r++)
    memcpy((unsigned char *)packed + (size_t)r * (size_t)w * 4,
           (const unsigned char *)picture + ((size_t)(y + r) * (size_t)width + (size_t)x) * 4, (size_t)w * 4);
  return 1;
}

int collabRectPut(void *picture, int width, int height, const void *packed, int x, int y, int w, int h) {
  if (!picture || !packed || !inside(width, height, x, y, w, h)) return 0;
  for (int r = 0; r < h; r++)
    memcpy((unsigned char *)picture + ((size_t)(y + r) * (size_t)width + (size_t)x) * 4,
           (const unsigned char *)packed + (size_t)r * (size_t)w * 4, (size_t)w * 4);
  return 1;
}

int collabCompress(const void *source, int size, void *target, int *capacityInSizeOut) {
  if (size < 0 || !source || !target || !capacityInSizeOut || *capacityInSizeOut < 0) return -1;
  int n = LZ4_compress_default((const char *)source, (char *)target, size, *capacityInSizeOut);
  // LZ4 returns 0 when the result does not fit, so 0 is a failure here. The capacity is then left
  // as the caller set it.
  if (n <= 0) return -1;
  *capacityInSizeOut = n;
  return 0;
}

int collabDecompress(const void *source, int size, void *target, int *capacityInSizeOut) {
  if (size < 0 || !source || !target || !capacityInSizeOut || *capacityInSizeOut < 0) return -1;
  int n = LZ4_decompress_safe((const char *)source, (char *)target, size, *capacityInSizeOut);
  // Unlike in collabCompress, 0 is a success: it is the result of unpacking an empty block.
  if (n < 0) return -1;
  *capacityInSizeOut = n;
  return 0;
}

int collabCompressBound(int size) { return size < 0 ? 0 : LZ4_compressBound(size); }

// Rewrites both indexes, so neither the pusher nor the popper may be active meanwhile. Old slot
// contents stay but can no longer be reached.
void collabRingReset(void) {
  Ring *r = ring();
  if (!r) return;
  atomicStore(&r->head, 0);
  atomicStore(&r->tail, 0);
}

void collabSessionReset(void) { memset(&g_session, 0, sizeof g_session); }

void collabResetAll(void) {
  collabSessionReset();
  collabRingReset();
}

void collabSessionDisconnect(void) {
  // Dropping the count is enough to hide the peers, since the getters check it. The room and user
  // names stay readable.
  g_session.connected = 0;
  g_session.peerCount = 0;
}

int collabSessionConnect(const char *peer, const char *room, const char *user) {
  if (g_session.connected) collabSessionDisconnect();
  strCopy(g_session.peer, peer ? peer : "", sizeof g_session.peer);
  strCopy(g_session.room, room ? room : "", sizeof g_session.room);
  strCopy(g_session.user, user ? user : "", sizeof g_session.user);
  // The transport gets the stored, possibly shortened names, and they remain stored when it fails.
  if (collabTransConnect(g_session.peer, g_session.room, g_session.user) != 0) return -1;
  g_session.connected = 1;
  return 0;
}

int collabSessionConnected(void) { return g_session.connected; }
int collabPeerCount(void) { return g_session.peerCount; }

const char *collabPeerName(int index) {
  return index >= 0 && index < g_session.peerCount ? g_session.peers[index].name : nullptr;
}

const char *collabPeerDisplayName(int index) {
  if (index < 0 || index >= g_session.peerCount) return nullptr;
  const Peer &p = g_session.peers[index];
  return p.display[0] ? p.display : p.name;
}

const char *collabRoomName(void) { return g_session.room; }
const char *collabUserName(void) { return g_session.user; }

// Does not look for duplicates: adding the same name twice takes two entries.
int collabPeerAdd(const char *name, const char *displayName) {
  if (g_session.peerCount >= COLLAB_PEERS_MAX) return -1;
  Peer &p = g_session.peers[g_session.peerCount++];
  strCopy(p.name, name ? name : "", sizeof p.name);
  strCopy(p.display, displayName ? displayName : "", sizeof p.display);
  return 0;
}

int collabRingPush(const void *data, int length) {
  if (length < 0 || length > COLLAB_RING_SLOT_BYTES || (length > 0 && !data)) return -1;
  Ring *r = ring();
  if (!r) return -2;
  int32_t h = atomicLoad(&r->head);
  // With head 31 and tail 0 the next head is 32 % 32 = 0, equal to tail, so the ring is full.
  if ((h + 1) % COLLAB_RING_SLOTS == atomicLoad(&r->tail)) return -2;
  if (length) memcpy(r->slots[h], data, (size_t)length);
  atomicStore(&r->lengths[h], (int32_t)length);
  // Moving head publishes the message, so it comes after the bytes and the length; earlier, the
  // popper could read a half-written slot.
  atomicStore(&r->head, (int32_t)((h + 1) % COLLAB_RING_SLOTS));
  return 0;
}

int collabRingPop(void *buffer, int *length, int capacity) {
  Ring *r = ring();
  if (!r) return 0;
  int32_t t = atomicLoad(&r->tail);
  if (t == atomicLoad(&r->head)) return 0;
  int32_t n = atomicLoad(&r->lengths[t]);
  // Tail and *length are untouched here, so the same message can be taken later with a larger
  // buffer.
  if (n > capacity || (n > 0 && !buffer)) return -1;
  if (n) memcpy(buffer, r->slots[t], (size_t)n);
  if (length) *length = (int)n;
  // Releases the slot to the pusher, which may overwrite it at once; the copy above has to be
  // finished by then.
  atomicStore(&r->tail, (int32_t)((t + 1) % COLLAB_RING_SLOTS));
  return 1;
}
