// Picture tiles: the host's encoder turns the game's 720 x 480 RGBA frame into an 8-bit palette
// picture and sends the 16 x 16 tiles that changed (plus 20 refresh tiles a picture) as LZ4
// batches that fit one datagram; palettes travel apart under a 16-bit id. Tiles that share a row
// go into one batch, and the first 64 KB of records a picture are compressed with LZ4's high
// compression (any block LZ4_decompress_safe reads will do). The guest's picture applies tile
// and palette messages and decodes each tile once its palette is there.
#pragma once
#include <stdint.h>

#include "core/thread.h"
#include "net/net_wire.h"

struct PlayState;

enum {
  NET_TILE = 16,
  NET_TILES_W = 720,
  NET_TILES_H = 480,
  NET_TILE_COUNT = (NET_TILES_W / NET_TILE) * (NET_TILES_H / NET_TILE),  // 1,350
  NET_TILE_REFRESH = 20,        // tiles resent a picture, round the picture
  NET_TILE_BATCH_RECORDS = 64,  // records in one message at most
  NET_TILE_BATCH_BYTES = 4095,  // a batch longer than this goes out
  NET_TILE_BLOCK_MAX = 1367,    // compressed records in one message
  NET_TILE_PLAIN_MAX = 4357,    // records of one message, decompressed
  NET_TILE_RECORD_MAX = 5 + NET_TILE * NET_TILE,
  NET_PICTURE_W_MAX = 1024,
  NET_PICTURE_H_MAX = 768,
  NET_PICTURE_TILES_MAX = (NET_PICTURE_W_MAX / NET_TILE) * (NET_PICTURE_H_MAX / NET_TILE),  // 3,072
  NET_COLOUR_SLOTS = 1024,
  NET_PALETTE_REPEAT_NS = 250000000,
  NET_TILE_HC_LEVEL = 6,           // LZ4 high-compression level of the batches
  NET_TILE_HC_BYTES = 64 * 1024,   // records a picture compressed at that level; the rest fast
  NET_TILE_ROW_SLOTS = 32768,      // row hash slots of the batch grouping
};
static_assert(NET_TILE_ROW_SLOTS > NET_TILE_COUNT * NET_TILE, "a row always finds a free slot");
static_assert(NET_TILE_BATCH_BYTES + NET_TILE_RECORD_MAX <= NET_TILE_PLAIN_MAX, "a full batch decompresses");
static_assert(8 + NET_TILE_BLOCK_MAX <= NET_PAYLOAD_MAX, "a tiles message fits one datagram");

struct NetColourSlot {
  uint32_t used, key;  // key: red << 16 | green << 8 | blue
  uint32_t index;
};

// The host's picture encoder (private to the host thread).
struct NetTileEncoder {
  unsigned char rgba[NET_TILES_W * NET_TILES_H * 4];  // the frame being encoded
  unsigned char current[NET_TILES_W * NET_TILES_H];   // index pictures
  unsigned char previous[NET_TILES_W * NET_TILES_H];
  unsigned char listed[NET_TILE_COUNT];
  uint16_t list[NET_TILE_COUNT];
  int32_t listCount;
  NetColourSlot colours[NET_COLOUR_SLOTS];
  unsigned char palette[256 * 3];
  int32_t colourCount;
  uint16_t paletteId;
  int32_t sentId, sentCount;  // -1 before the first palette went out
  uint64_t nextPaletteNs;
  int32_t forcePalette;
  int32_t whole;              // every tile goes out with the next picture
  int32_t cursor;             // refresh cursor
  int32_t width, height;      // the picture: the top left of rgba, multiples of NET_TILE
  uint64_t pictures, skipped, lastPictureNs;
  uint64_t tileBytes, paletteBytes;  // charged so far
  // The picture's records in list order and the order they are batched in.
  unsigned char records[NET_TILE_COUNT * NET_TILE_RECORD_MAX];
  int32_t recordAt[NET_TILE_COUNT + 1];
  int16_t order[NET_TILE_COUNT];
  // Row grouping: a slot per row hash (valid while its stamp is the picture's), chained to the
  // rows that hashed there; each listed record's rows are entries rowFirst[i] .. rowFirst[i + 1].
  uint32_t rowStamp[NET_TILE_ROW_SLOTS], rowKey[NET_TILE_ROW_SLOTS];
  int32_t rowHead[NET_TILE_ROW_SLOTS];
  int32_t entrySlot[NET_TILE_COUNT * NET_TILE], entryNext[NET_TILE_COUNT * NET_TILE];
  int16_t entryRecord[NET_TILE_COUNT * NET_TILE];
  int32_t rowFirst[NET_TILE_COUNT + 1];
  uint32_t stamp;
  unsigned char placed[NET_TILE_COUNT];
};

// A palette slot of the guest: count 0 is empty.
struct NetPalette {
  int32_t id, count;
  unsigned char rgb[256 * 3];
};

// The guest's picture; `lock` (the session mutex, or null) guards everything but the buffers'
// allocation. The RGBA picture's row stride is width x 4.
struct NetPicture {
  int32_t width, height;
  unsigned char *index;     // NET_PICTURE_W_MAX x NET_PICTURE_H_MAX
  unsigned char *rgba;      // the same x 4
  uint16_t *tilePalette;    // NET_PICTURE_TILES_MAX
  unsigned char *pending;   // NET_PICTURE_TILES_MAX
  NetPalette palettes[2];
  int32_t lastSlot;         // the slot written most recently
  uint64_t updates;         // applied messages; the game window watches it
  Mutex *lock;
};

// Encoder: a zeroed encoder with the whole-picture flag set, or null when out of memory.
NetTileEncoder *netTilesCreate(void);
void netTilesFree(NetTileEncoder *e);  // null is ignored
// The next picture goes out whole with its palette (a guest was admitted).
void netTilesForceFull(NetTileEncoder *e);
// The picture size of the next pictures (multiples of NET_TILE up to NET_TILES_W x NET_TILES_H,
// else the whole frame); a new size sends the next picture whole.
void netTilesSetSize(NetTileEncoder *e, int width, int height);
// Encodes the picture in e->rgba and sends it: 1 with the bytes charged (palette and tiles) in
// *cost, 0 when the picture was skipped (more than 256 colours even with a fresh palette).
int netTilesEncode(NetTileEncoder *e, uint64_t nowNs, const NetSink *sink, int64_t *cost);
// The host's picture step: copies the PlayState's picture (its known size rounded up to whole
// tiles, centred) under its frame lock and encodes it at that size.
int netSendFrame(NetTileEncoder *e, PlayState *p, uint64_t nowNs, const NetSink *sink, int64_t *cost);
// Compresses records[offsets[0]..offsets[count]) into one tiles message of the header (palette
// id, width, height) or, when they do not fit, halves the batch until they do; a single record
// that does not fit is dropped. `level` 0 compresses with LZ4_compress_default, above 0 with LZ4's
// high compression at that level. The bytes charged for what went out.
int64_t netTilesSend(const NetSink *sink, const unsigned char *records, const int32_t *offsets, int count,
                     uint16_t paletteId, int width, int height, int level);
// One tile's record (index, flags, row mask, rows) from an index picture of stride `stride`
// whose tile starts at `top`; its length.
int netTileRecord(const unsigned char *top, int stride, uint16_t tile, unsigned char *out);

// Guest: the buffers allocated and zeroed, no size, no palettes; 0 when out of memory.
int netPictureCreate(NetPicture *g, Mutex *lock);
void netPictureFree(NetPicture *g);  // safe on a zeroed or freed picture
// A picture-tiles message (byte 0 and on); 1 when it was applied (in whole or up to a bad record).
int netGuestTiles(NetPicture *g, const unsigned char *msg, int length);
// A palette message; 1 when it was stored.
int netGuestPalette(NetPicture *g, const unsigned char *msg, int length);
// One tile of the index picture into RGBA through its palette, or marked pending (caller holds
// the lock). 1 decoded.
int netTileDecode(NetPicture *g, int tile);
