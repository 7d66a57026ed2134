// Collaboration kit: the pieces of a shared-picture feature - a picture snapshot with a mask, the
// changed rectangle between two pictures and rectangle copies, tagged values behind a 12-byte
// message header, LZ4 wrappers, a one-producer one-consumer message ring and the session's names.
// The transport (app/collab_transport_stub) never connects. Readers are bounded by their ends.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  COLLAB_HEADER_SIZE = 12,
  COLLAB_RING_SLOTS = 32,
  COLLAB_RING_SLOT_BYTES = 65536,
  COLLAB_PEERS_MAX = 32,
  COLLAB_T_U8 = 0x10,
  COLLAB_T_U16 = 0x11,
  COLLAB_T_I32 = 0x12,
  COLLAB_T_U64 = 0x13,  // read only: skipped as 8 bytes
  COLLAB_T_I32B = 0x14,
  COLLAB_T_F32 = 0x20,
  COLLAB_T_BYTES16 = 0x30,
  COLLAB_T_BYTES32 = 0x31
};

// Snapshot (process-wide): a copy of the pixels (w x h x 4) and of the mask (w x h, optional).
void collabSnapshotSet(int width, int height, uint32_t value1, uint32_t value2, const void *pixels, const void *mask);
void collabSnapshotClear(void);
int collabSnapshotValid(void);
int collabSnapshotWidth(void);
int collabSnapshotHeight(void);
uint32_t collabSnapshotValue1(void);
uint32_t collabSnapshotValue2(void);
const unsigned char *collabSnapshotPixels(void);  // null when invalid
const unsigned char *collabSnapshotMask(void);    // null when none
void collabSnapshotSetValues(uint32_t value1, uint32_t value2);

// The 12-byte header: version 2 in the high nibble, the kind (0..15) in the low one.
void collabHeaderWrite(unsigned char *header, int kind, uint8_t flags, uint32_t at4, uint32_t at8, uint16_t at2);
void collabHeaderRead(const unsigned char *header, int *kind, uint8_t *flags, uint16_t *at2, uint32_t *at4,
                      uint32_t *at8);
size_t collabMessageSize(size_t body);  // body + 12

// Tagged values: each put writes the type byte and the value and returns the position after it.
unsigned char *collabPutU8(unsigned char *at, uint8_t v);
unsigned char *collabPutU16(unsigned char *at, uint16_t v);
unsigned char *collabPutU32(unsigned char *at, uint32_t v);
unsigned char *collabPutI32(unsigned char *at, int32_t v);
unsigned char *collabPutF32(unsigned char *at, float v);
unsigned char *collabPutBytes16(unsigned char *at, const void *data, uint16_t length);
unsigned char *collabPutBytes32(unsigned char *at, const void *data, uint32_t length);
// The value at `at` (before `end`): its type, payload and the position after it; null when the
// value does not fit before end (payload and next untouched). An unknown type's next is right
// after its type byte, with a null payload.
const unsigned char *collabGetValue(const unsigned char *at, const unsigned char *end, int *type,
                                    const unsigned char **payload, const unsigned char **next);
uint32_t collabReadU32(const unsigned char *payload);
int32_t collabReadI32(const unsigned char *payload);
uint8_t collabReadU8(const unsigned char *payload);
uint16_t collabReadU16(const unsigned char *payload);
float collabReadF32(const unsigned char *payload);

// Pictures of 4 bytes a pixel, rows of width x 4 bytes.
// The bounding rectangle of the changed pixels: 1, or 0 with every output 0 when nothing changed.
int collabDiffRect(const void *oldPixels, const void *newPixels, int width, int height, int *x, int *y, int *w, int *h);
// Copy a w x h rectangle out of / into a picture of width x height; 0 when it is not inside it.
int collabRectGet(const void *picture, int width, int height, int x, int y, int w, int h, void *packed);
int collabRectPut(void *picture, int width, int height, const void *packed, int x, int y, int w, int h);

// LZ4 blocks: 0 with *size set, -1 for a negative size, a null pointer or a failure.
int collabCompress(const void *source, int size, void *target, int *capacityInSizeOut);
int collabDecompress(const void *source, int size, void *target, int *capacityInSizeOut);
int collabCompressBound(int size);  // 0 for a negative size

// Session and ring.
void collabResetAll(void);
void collabRingReset(void);
void collabSessionReset(void);
void collabSessionDisconnect(void);  // clears the connected flag and the peers
// Stores the names (cut to 31, 63 and 63 bytes) and tries the transport, which fails: 0 connected, -1.
int collabSessionConnect(const char *peer, const char *room, const char *user);
int collabSessionConnected(void);
int collabPeerCount(void);
const char *collabPeerName(int index);         // null outside 0..count-1
const char *collabPeerDisplayName(int index);  // the identifier when the display name is empty
const char *collabRoomName(void);
const char *collabUserName(void);
// For a transport that reports peers; 0, or -1 when the list is full.
int collabPeerAdd(const char *name, const char *displayName);
int collabRingPush(const void *data, int length);                  // 0, -1 too long, -2 full
int collabRingPop(void *buffer, int *length, int capacity);        // 1 taken, 0 empty, -1 too small (stays)
