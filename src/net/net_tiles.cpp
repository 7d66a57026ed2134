// Picture tiles.
#include "net/net_tiles.h"

#include <lz4.h>
#define LZ4_HC_STATIC_LINKING_ONLY  // LZ4_compress_HC_extStateHC_fastReset
#include <lz4hc.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "runner/play.h"

// Carries the game's picture as a palette and LZ4-packed tiles of palette indexes, and rebuilds it
// as RGBA on the guest. On the host, netSendFrame copies the frame; netTilesEncode then indexes
// its colours, sends the palette if due, lists changed tiles plus some in rotation, and orders and
// packs their records into messages. On the guest, netGuestTiles and netGuestPalette may be called
// in either order: a tile whose palette is unknown or too small waits in pending until a later
// palette completes it. The encoder keeps its palette and previous picture between calls, and the
// comparisons rest on both.
static const char *const kSrc = "src/net_tiles";

NetTileEncoder *netTilesCreate(void) {
  NetTileEncoder *e = (NetTileEncoder *)calloc(1, sizeof *e);
  if (!e) return NULL;
  // No palette counts as sent and no picture as known, so the first encode sends the palette and
  // all tiles.
  e->sentId = e->sentCount = -1;
  e->whole = 1;
  e->width = NET_TILES_W;
  e->height = NET_TILES_H;
  return e;
}

void netTilesFree(NetTileEncoder *e) { free(e); }

// Takes effect at the next encode: all tiles are listed, and the palette goes out even if it is
// unchanged and its repeat is not due.
void netTilesForceFull(NetTileEncoder *e) {
  e->whole = 1;
  e->forcePalette = 1;
}

void netTilesSetSize(NetTileEncoder *e, int width, int height) {
  // One bad dimension replaces both with the full size, so the tile counts derived from them stay
  // whole and within the buffers.
  if (width < NET_TILE || width > NET_TILES_W || width % NET_TILE || height < NET_TILE || height > NET_TILES_H ||
      height % NET_TILE)
    width = NET_TILES_W, height = NET_TILES_H;
  if (width == e->width && height == e->height) return;
  KVT_LOG(LOG_INFO, kSrc, "net: picture size %dx%d", width, height);
  e->width = width;
  e->height = height;
  // Tile numbers depend on the width, so after a size change the previous picture is no basis for
  // comparison.
  e->whole = 1;
  e->cursor = 0;
}

// Indexes e->rgba into e->current with the current palette; 0 when a colour found no room.
static int tiles_index(NetTileEncoder *e) {
  // Keys have 24 bits, so this start value matches no colour and the first pixel takes the full
  // lookup. After that, runs of one colour skip the table.
  uint32_t lastKey = 0xFFFFFFFFu;
  unsigned char lastIndex = 0;
  for (int y = 0; y < e->height; y++) {
    const unsigned char *px = e->rgba + (size_t)y * NET_TILES_W * 4;
    unsigned char *out = e->current + (size_t)y * NET_TILES_W;
    for (int x = 0; x < e->width; x++, px += 4) {
      uint32_t key = ((uint32_t)px[0] << 16) | ((uint32_t)px[1] << 8) | px[2];
      if (key == lastKey) {
        out[x] = lastIndex;
        continue;
      }
      // The top 10 bits of the product choose the first slot, and a collision moves on to the next
      // one. At most 256 slots are ever used, so the search ends at the colour or at a free slot.
      uint32_t slot = (key * 2654435761u) >> 22;
      unsigned char index = 0;
      for (;;) {
        NetColourSlot *s = &e->colours[slot];
        if (s->used && s->key == key) {
          index = (unsigned char)s->index;
          break;
        }
        if (!s->used) {
          // New colours are appended and existing ones keep their index, also from picture to
          // picture. That is why tiles can be compared by index, and why a guest's shorter copy of
          // this palette still paints older tiles correctly.
          if (e->colourCount < 256) {
            s->used = 1;
            s->key = key;
            s->index = (uint32_t)e->colourCount;
            memcpy(&e->palette[e->colourCount * 3], px, 3);
            index = (unsigned char)e->colourCount++;
            break;
          }
          return 0;  // the whole picture is indexed again with a fresh palette
        }
        slot = (slot + 1) & (NET_COLOUR_SLOTS - 1);
      }
      out[x] = index;
      lastKey = key;
      lastIndex = index;
    }
  }
  return 1;
}

// The tile's first pixel in the index pictures.
static size_t tiles_top(const NetTileEncoder *e, int tile) {
  int across = e->width / NET_TILE;
  // Rows are NET_TILES_W apart whatever the picture's width. With 20 tiles across, tile 25 is in
  // tile row 1, column 5.
  return (size_t)(tile / across) * NET_TILE * NET_TILES_W + (size_t)(tile % across) * NET_TILE;
}

static int tiles_differs(const NetTileEncoder *e, int tile) {
  size_t top = tiles_top(e, tile);
  for (int r = 0; r < NET_TILE; r++)
    if (memcmp(e->current + top + (size_t)r * NET_TILES_W, e->previous + top + (size_t)r * NET_TILES_W, NET_TILE))
      return 1;
  return 0;
}

static void tiles_list(NetTileEncoder *e) {
  memset(e->listed, 0, sizeof e->listed);
  e->listCount = 0;
  int count = (e->width / NET_TILE) * (e->height / NET_TILE);
  for (int t = 0; t < count; t++) {
    if (e->whole || tiles_differs(e, t)) {
      e->listed[t] = 1;
      e->list[e->listCount++] = (uint16_t)t;
    }
  }
  // Resends a moving window of tiles even when they are unchanged, so a tile lost on the way is
  // repaired once the cursor has gone round the picture. Tiles already listed as changed are not
  // added twice.
  for (int i = 0; i < NET_TILE_REFRESH; i++) {
    int t = (e->cursor + i) % count;
    if (!e->listed[t]) {
      e->listed[t] = 1;
      e->list[e->listCount++] = (uint16_t)t;
    }
  }
  e->cursor = (e->cursor + NET_TILE_REFRESH) % count;
}

// Writes the tile number (2 bytes), the half flag (1), the repeat mask (2) and then the rows whose
// mask bit is clear; returns the record's length. half means each pixel pair in the tile is equal,
// so one byte stands for two. A tile of one colour shrinks to 5 + NET_TILE / 2 bytes.
int netTileRecord(const unsigned char *top, int stride, uint16_t tile, unsigned char *out) {
  int half = 1;
  for (int r = 0; r < NET_TILE && half; r++) {
    const unsigned char *row = top + (size_t)r * stride;
    for (int x = 0; x < NET_TILE; x += 2)
      if (row[x] != row[x + 1]) {
        half = 0;
        break;
      }
  }
  // Bit r says that row r equals the one above. Bit 0 stays clear because row 0 has no row above
  // within the tile, so a record holds at least one row.
  uint32_t mask = 0;
  for (int r = 1; r < NET_TILE; r++)
    if (!memcmp(top + (size_t)r * stride, top + (size_t)(r - 1) * stride, NET_TILE)) mask |= 1u << r;
  netPut16(out, tile);
  out[2] = (unsigned char)half;
  netPut16(out + 3, mask);
  int n = 5;
  for (int r = 0; r < NET_TILE; r++) {
    if (mask & (1u << r)) continue;
    const unsigned char *row = top + (size_t)r * stride;
    if (half) {
      for (int x = 0; x < NET_TILE; x += 2) out[n++] = row[x];
    } else {
      memcpy(out + n, row, NET_TILE);
      n += NET_TILE;
    }
  }
  return n;
}

// Compresses into at most `capacity` bytes; 0 when the block does not fit.
static int tiles_compress(const unsigned char *plain, int length, unsigned char *out, int capacity, int level) {
  if (level <= 0) return LZ4_compress_default((const char *)plain, (char *)out, length, capacity);
  // The host thread's state, reset cheaply before each block.
  static thread_local LZ4_streamHC_t hc;
  static thread_local int ready;
  // The fast reset needs a state that was initialised once, hence the per-thread flag. If that
  // fails, the plain compressor does the work, and the guest decodes its blocks the same way.
  if (!ready) ready = LZ4_initStreamHC(&hc, sizeof hc) != NULL;
  if (!ready) return LZ4_compress_default((const char *)plain, (char *)out, length, capacity);
  return LZ4_compress_HC_extStateHC_fastReset(&hc, (const char *)plain, (char *)out, length, capacity, level);
}

// Sends count records as one message, or splits them until each part fits. offsets has count + 1
// entries, and a part's first offset need not be 0. count must fit the header's single byte.
// Returns the bytes charged.
int64_t netTilesSend(const NetSink *sink, const unsigned char *records, const int32_t *offsets, int count,
                     uint16_t paletteId, int width, int height, int level) {
  if (count <= 0) return 0;
  unsigned char msg[8 + NET_TILE_BLOCK_MAX];
  int plain = offsets[count] - offsets[0];
  int b = tiles_compress(records + offsets[0], plain, msg + 8, NET_TILE_BLOCK_MAX, level);
  // The block did not fit: 5 records are tried again as 2 and 3, each half compressed by itself so
  // that it decodes alone. A single record that does not fit sends nothing and costs 0.
  if (b <= 0) {
    if (count == 1) return 0;
    int first = count / 2;
    return netTilesSend(sink, records, offsets, first, paletteId, width, height, level) +
           netTilesSend(sink, records, offsets + first, count - first, paletteId, width, height, level);
  }
  msg[0] = NET_MSG_TILES;
  netPut16(msg + 1, paletteId);
  netPut16(msg + 3, (uint32_t)width);
  netPut16(msg + 5, (uint32_t)height);
  msg[7] = (unsigned char)count;
  int slots = sink && sink->send ? sink->send(sink->user, msg, 8 + b) : 0;
  return (int64_t)slots * (8 + b + NET_DATAGRAM_OVERHEAD);
}

static int64_t tiles_palette(NetTileEncoder *e, uint64_t nowNs, const NetSink *sink) {
  if (!e->colourCount) return 0;
  // A palette is due when forced, when its id is new, when colours were added, or when the repeat
  // time has come, which replaces a lost copy.
  if (!e->forcePalette && e->paletteId == e->sentId && e->colourCount == e->sentCount && nowNs < e->nextPaletteNs)
    return 0;
  unsigned char msg[4 + 256 * 3];
  msg[0] = NET_MSG_PALETTE;
  netPut16(msg + 1, e->paletteId);
  // Stored less one so that 256 colours fit a byte.
  msg[3] = (unsigned char)(e->colourCount - 1);
  memcpy(msg + 4, e->palette, (size_t)e->colourCount * 3);
  int slots = sink && sink->send ? sink->send(sink->user, msg, 4 + 3 * e->colourCount) : 0;
  e->sentId = e->paletteId;
  e->sentCount = e->colourCount;
  e->forcePalette = 0;
  e->nextPaletteNs = nowNs + NET_PALETTE_REPEAT_NS;
  return (int64_t)slots * (3 * e->colourCount + 4 + NET_DATAGRAM_OVERHEAD);
}

// The records of every listed tile, in list order.
static void tiles_build(NetTileEncoder *e) {
  e->recordAt[0] = 0;
  for (int i = 0; i < e->listCount; i++) {
    int t = e->list[i];
    const unsigned char *top = e->current + tiles_top(e, t);
    // recordAt gets one entry more than there are records, so a record's length is the difference
    // of two neighbours.
    e->recordAt[i + 1] = e->recordAt[i] + netTileRecord(top, NET_TILES_W, (uint16_t)t, e->records + e->recordAt[i]);
  }
}

// Files each record's rows (as they stand in the record; flat rows left out) under their hash.
static void tiles_rows(NetTileEncoder *e) {
  // Raising the stamp empties the table without clearing it: a slot counts as used while it
  // carries the current stamp. After a wrap, old stamps could match again, so they are cleared.
  if (++e->stamp == 0) {  // the stamps wrapped: forget them all
    memset(e->rowStamp, 0, sizeof e->rowStamp);
    e->stamp = 1;
  }
  int entries = 0;
  for (int i = 0; i < e->listCount; i++) {
    e->rowFirst[i] = entries;
    const unsigned char *rec = e->records + e->recordAt[i];
    // Rows are hashed as stored, so a half-width record contributes rows of half length.
    int rowBytes = rec[2] & 1 ? NET_TILE / 2 : NET_TILE;
    for (const unsigned char *row = rec + 5; row < e->records + e->recordAt[i + 1]; row += rowBytes) {
      uint32_t h = 2166136261u;
      int flat = 1;
      for (int x = 0; x < rowBytes; x++) {
        h = (h ^ row[x]) * 16777619u;
        flat &= row[x] == row[0];
      }
      // Rows of one colour pack well alone and would tie unrelated tiles together.
      if (flat) continue;
      uint32_t slot = h >> 17;
      while (e->rowStamp[slot] == e->stamp && e->rowKey[slot] != h) slot = (slot + 1) & (NET_TILE_ROW_SLOTS - 1);
      if (e->rowStamp[slot] != e->stamp) {
        e->rowStamp[slot] = e->stamp;
        e->rowKey[slot] = h;
        e->rowHead[slot] = -1;
      }
      // Records with the same row hash form a chain, newest first. Contents are not compared; a
      // hash collision merely changes the sending order, not the picture.
      e->entrySlot[entries] = (int32_t)slot;
      e->entryRecord[entries] = (int16_t)i;
      e->entryNext[entries] = e->rowHead[slot];
      e->rowHead[slot] = entries++;
    }
  }
  // The end mark lets tiles_order read rowFirst[i + 1] for the last record too.
  e->rowFirst[e->listCount] = entries;
}

// The batch order: records in list order, each followed (breadth first) by the records that share
// one of its rows, so LZ4 finds those rows within one block.
static void tiles_order(NetTileEncoder *e) {
  tiles_rows(e);
  memset(e->placed, 0, sizeof e->placed);
  int n = 0;
  for (int start = 0; start < e->listCount; start++) {
    if (e->placed[start]) continue;
    // order doubles as the queue: entries from next to n are placed but their rows not yet
    // followed. If records 0 and 2 share a row, and 2 and 3 another, four records come out as 0,
    // 2, 3, 1.
    int next = n;
    e->placed[start] = 1;
    e->order[n++] = (int16_t)start;
    while (next < n) {
      int i = e->order[next++];
      for (int k = e->rowFirst[i]; k < e->rowFirst[i + 1]; k++) {
        int slot = e->entrySlot[k];
        for (int m = e->rowHead[slot]; m >= 0; m = e->entryNext[m]) {
          int j = e->entryRecord[m];
          if (!e->placed[j]) {
            e->placed[j] = 1;
            e->order[n++] = (int16_t)j;
          }
        }
        // Emptying the chain keeps the work in step with the number of rows, even when many tiles
        // share one.
        e->rowHead[slot] = -1;  // each row's records are taken once
      }
    }
  }
}

static int64_t tiles_records(NetTileEncoder *e, const NetSink *sink) {
  // The size is tested after a record is added, so a batch can pass the limit by up to one record;
  // the buffer has that much extra.
  static thread_local unsigned char batch[NET_TILE_BATCH_BYTES + NET_TILE_RECORD_MAX];
  tiles_build(e);
  tiles_order(e);
  int32_t offsets[NET_TILE_BATCH_RECORDS + 1];
  int count = 0, hcBytes = 0;
  int64_t cost = 0;
  offsets[0] = 0;
  for (int k = 0; k < e->listCount; k++) {
    int i = e->order[k], length = e->recordAt[i + 1] - e->recordAt[i];
    memcpy(batch + offsets[count], e->records + e->recordAt[i], (size_t)length);
    offsets[count + 1] = offsets[count] + length;
    count++;
    if (count == NET_TILE_BATCH_RECORDS || offsets[count] > NET_TILE_BATCH_BYTES || k == e->listCount - 1) {
      // The first NET_TILE_HC_BYTES of a picture get the slower, tighter compression and the rest
      // the fast one, which bounds the time a full picture takes. The batch that crosses the limit
      // is still packed tightly.
      int level = hcBytes < NET_TILE_HC_BYTES ? NET_TILE_HC_LEVEL : 0;
      hcBytes += offsets[count];
      cost += netTilesSend(sink, batch, offsets, count, e->paletteId, e->width, e->height, level);
      count = 0;
    }
  }
  return cost;
}

int netTilesEncode(NetTileEncoder *e, uint64_t nowNs, const NetSink *sink, int64_t *cost) {
  *cost = 0;
  if (!tiles_index(e)) {
    // The palette is full, so it starts afresh under a new id. Indexes now stand for other
    // colours, and the previous picture can no longer be compared; hence whole.
    memset(e->colours, 0, sizeof e->colours);
    e->colourCount = 0;
    e->paletteId = (uint16_t)(e->paletteId + 1);
    e->whole = 1;
    // A second failure means this picture alone has more than 256 colours. Nothing is sent and
    // whole stays set, so the next picture that fits goes out complete.
    if (!tiles_index(e)) {
      if (!e->skipped++) KVT_LOG(LOG_INFO, kSrc, "net: a picture with more than 256 colours was skipped");
      e->lastPictureNs = nowNs;
      return 0;
    }
  }
  // The palette goes ahead of the tiles so that they can be painted on arrival.
  int64_t palette = tiles_palette(e, nowNs, sink);
  tiles_list(e);
  if (!e->pictures)
    KVT_LOG(LOG_INFO, kSrc, "net: first picture %dx%d, %d tiles, palette %d colours", e->width, e->height,
            e->listCount, e->colourCount);
  int64_t tiles = tiles_records(e, sink);
  // Has to follow tiles_list, which compares the two pictures.
  memcpy(e->previous, e->current, sizeof e->previous);
  e->whole = 0;
  e->lastPictureNs = nowNs;
  e->pictures++;
  e->paletteBytes += (uint64_t)palette;
  e->tileBytes += (uint64_t)tiles;
  *cost = palette + tiles;
  return 1;
}

int netSendFrame(NetTileEncoder *e, PlayState *p, uint64_t nowNs, const NetSink *sink, int64_t *cost) {
  *cost = 0;
  if (!p->frame) return 0;
  mutexLock(&p->frameLock);
  int left, top, w, h;
  playPictureRect(p, &left, &top, &w, &h);
  // Rounds up to whole tiles, so a width one pixel over 10 tiles takes 11, then caps at the
  // encoder's size.
  w = (w + NET_TILE - 1) / NET_TILE * NET_TILE;
  h = (h + NET_TILE - 1) / NET_TILE * NET_TILE;
  w = w < NET_TILES_W ? w : NET_TILES_W;
  h = h < NET_TILES_H ? h : NET_TILES_H;
  // Rounding changed the size, so the area is centred in the frame again and the position from
  // playPictureRect is replaced.
  left = (PLAY_FRAME_W - w) / 2;
  top = (PLAY_FRAME_H - h) / 2;
  for (int y = 0; y < h; y++)
    memcpy(e->rgba + (size_t)y * NET_TILES_W * 4, p->frame + ((size_t)(top + y) * PLAY_FRAME_W + left) * 4, (size_t)w * 4);
  // Only the copy needs the frame; encoding and sending run after the lock is released.
  mutexUnlock(&p->frameLock);
  netTilesSetSize(e, w, h);
  return netTilesEncode(e, nowNs, sink, cost);
}

// ---- Guest

int netPictureCreate(NetPicture *g, Mutex *lock) {
  memset(g, 0, sizeof *g);
  g->index = (unsigned char *)calloc(1, (size_t)NET_PICTURE_W_MAX * NET_PICTURE_H_MAX);
  g->rgba = (unsigned char *)calloc(1, (size_t)NET_PICTURE_W_MAX * NET_PICTURE_H_MAX * 4);
  g->tilePalette = (uint16_t *)calloc(NET_PICTURE_TILES_MAX, sizeof *g->tilePalette);
  g->pending = (unsigned char *)calloc(1, NET_PICTURE_TILES_MAX);
  g->lock = lock;
  if (g->index && g->rgba && g->tilePalette && g->pending) return 1;
  netPictureFree(g);
  return 0;
}

void netPictureFree(NetPicture *g) {
  free(g->index);
  free(g->rgba);
  free(g->tilePalette);
  free(g->pending);
  // Null pointers make a second call harmless, and size 0 makes netTileDecode refuse every tile.
  g->index = g->rgba = g->pending = NULL;
  g->tilePalette = NULL;
  g->width = g->height = 0;
}

static void picture_lock(NetPicture *g) {
  if (g->lock) mutexLock(g->lock);
}
static void picture_unlock(NetPicture *g) {
  if (g->lock) mutexUnlock(g->lock);
}

// Paints one tile from its indexes, or marks it pending; 1 when painted. The caller holds the
// lock, as netGuestTiles and netGuestPalette do.
int netTileDecode(NetPicture *g, int tile) {
  int across = g->width / NET_TILE;
  if (across <= 0 || tile < 0 || tile >= across * (g->height / NET_TILE)) return 0;
  int id = g->tilePalette[tile];
  const NetPalette *pal = g->palettes[1].count && g->palettes[1].id == id   ? &g->palettes[1]
                          : g->palettes[0].count && g->palettes[0].id == id ? &g->palettes[0]
                                                                             : NULL;
  size_t top = (size_t)(tile / across) * NET_TILE * g->width + (size_t)(tile % across) * NET_TILE;
  // The palette may be an earlier, shorter copy under the same id. All pixels are checked before
  // any is painted, so a tile that must wait keeps its old picture whole.
  if (pal) {
    for (int r = 0; r < NET_TILE && pal; r++)
      for (int x = 0; x < NET_TILE; x++)
        if (g->index[top + (size_t)r * g->width + x] >= pal->count) {
          pal = NULL;
          break;
        }
  }
  if (!pal) {
    g->pending[tile] = 1;
    return 0;
  }
  g->pending[tile] = 0;
  for (int r = 0; r < NET_TILE; r++) {
    const unsigned char *in = g->index + top + (size_t)r * g->width;
    unsigned char *out = g->rgba + (top + (size_t)r * g->width) * 4;
    for (int x = 0; x < NET_TILE; x++, out += 4) {
      memcpy(out, pal->rgb + in[x] * 3, 3);
      out[3] = 255;
    }
  }
  return 1;
}

int netGuestTiles(NetPicture *g, const unsigned char *msg, int length) {
  if (length < 9 || length - 8 > NET_TILE_BLOCK_MAX) return 0;
  int id = netGet16(msg + 1), width = netGet16(msg + 3), height = netGet16(msg + 5), count = msg[7];
  if (width < NET_TILE || width > NET_PICTURE_W_MAX || width % NET_TILE || height < NET_TILE ||
      height > NET_PICTURE_H_MAX || height % NET_TILE || !count)
    return 0;
  unsigned char plain[NET_TILE_PLAIN_MAX];
  // Unpacked before the lock is taken, so readers do not wait for it. A damaged block, or one
  // larger than plain, gives a negative result and changes nothing.
  int n = LZ4_decompress_safe((const char *)msg + 8, (char *)plain, length - 8, (int)sizeof plain);
  if (n <= 0) return 0;
  picture_lock(g);
  // Here rows lie width apart, unlike in the encoder, so old contents would be scrambled at a new
  // size and are cleared with the waiting marks.
  if (width != g->width || height != g->height) {
    g->width = width;
    g->height = height;
    memset(g->index, 0, (size_t)NET_PICTURE_W_MAX * NET_PICTURE_H_MAX);
    memset(g->rgba, 0, (size_t)NET_PICTURE_W_MAX * NET_PICTURE_H_MAX * 4);
    memset(g->pending, 0, NET_PICTURE_TILES_MAX);
    KVT_LOG(LOG_INFO, kSrc, "net: picture size %dx%d", width, height);
  }
  int across = width / NET_TILE, tiles = across * (height / NET_TILE), at = 0;
  for (int i = 0; i < count && n - at >= 5; i++) {
    const unsigned char *rec = plain + at;
    int tile = netGet16(rec), half = rec[2] & 1;
    uint32_t mask = netGet16(rec + 3);
    // Row 0 has no row above in its tile; for tile 0 the copy would read before the buffer. The
    // remaining records are dropped, and those already applied stay.
    if (mask & 1) break;
    int rows = NET_TILE - __builtin_popcount(mask), rowBytes = half ? NET_TILE / 2 : NET_TILE;
    int len = 5 + rows * rowBytes;
    if (len > n - at) break;
    at += len;
    // at has already moved past the record, so a tile outside the picture is skipped and the
    // following ones still apply.
    if (tile >= tiles) continue;
    unsigned char *top = g->index + (size_t)(tile / across) * NET_TILE * width + (size_t)(tile % across) * NET_TILE;
    const unsigned char *src = rec + 5;
    for (int r = 0; r < NET_TILE; r++) {
      unsigned char *row = top + (size_t)r * width;
      if (mask & (1u << r)) {
        // Rows are filled from the top down, so the source row is ready even when it was itself a
        // repeat.
        memcpy(row, row - width, NET_TILE);
        continue;
      }
      if (half) {
        for (int x = 0; x < NET_TILE / 2; x++) row[2 * x] = row[2 * x + 1] = src[x];
      } else {
        memcpy(row, src, NET_TILE);
      }
      src += rowBytes;
    }
    // The id is stored first because netTileDecode looks the palette up by it, then or when a
    // palette arrives later.
    g->tilePalette[tile] = (uint16_t)id;
    netTileDecode(g, tile);
  }
  g->updates++;
  picture_unlock(g);
  return 1;
}

int netGuestPalette(NetPicture *g, const unsigned char *msg, int length) {
  if (length <= 3) return 0;
  int id = netGet16(msg + 1), count = msg[3] + 1;
  if (length < 4 + 3 * count) return 0;
  picture_lock(g);
  NetPalette *p = g->palettes;
  int target = p[1].count && p[1].id == id ? 1 : p[0].count && p[0].id == id ? 0 : -1;
  if (target >= 0) {
    // Under one id a palette only grows, so a repeat or an older, shorter copy has nothing new.
    if (count <= p[target].count) {
      picture_unlock(g);
      return 0;
    }
  } else {
    // Two palettes are kept because tiles of the old id may still arrive after a new one. A new id
    // takes the slot that lastSlot does not name.
    target = 1 - g->lastSlot;
    const NetPalette *recent = &p[g->lastSlot];
    // The 16-bit signed difference orders ids across the wrap: 0 after 65535 counts as 1 newer. A
    // palette arriving late is stored but leaves lastSlot alone, so it is the next to be replaced.
    if (!recent->count || (int16_t)(uint16_t)(id - recent->id) > 0) g->lastSlot = target;
  }
  p[target].id = id;
  p[target].count = count;
  memcpy(p[target].rgb, msg + 4, (size_t)count * 3);
  // Before the first tiles message the width is 0 and no tile can be waiting.
  int tiles = g->width ? (g->width / NET_TILE) * (g->height / NET_TILE) : 0;
  for (int t = 0; t < tiles; t++)
    if (g->pending[t]) netTileDecode(g, t);
  g->updates++;
  picture_unlock(g);
  return 1;
}
