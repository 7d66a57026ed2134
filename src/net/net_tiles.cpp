// Picture tiles.
#include "net/net_tiles.h"

#include <lz4.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "runner/play.h"

static const char *const kSrc = "src/net_tiles";
enum { TILES_ACROSS = NET_TILES_W / NET_TILE };

NetTileEncoder *netTilesCreate(void) {
  NetTileEncoder *e = (NetTileEncoder *)calloc(1, sizeof *e);
  if (!e) return NULL;
  e->sentId = e->sentCount = -1;
  e->whole = 1;
  return e;
}

void netTilesFree(NetTileEncoder *e) { free(e); }

void netTilesForceFull(NetTileEncoder *e) {
  e->whole = 1;
  e->forcePalette = 1;
}

// Indexes e->rgba into e->current with the current palette; 0 when a colour found no room.
static int tiles_index(NetTileEncoder *e) {
  const unsigned char *px = e->rgba;
  uint32_t lastKey = 0xFFFFFFFFu;
  unsigned char lastIndex = 0;
  for (int i = 0; i < NET_TILES_W * NET_TILES_H; i++, px += 4) {
    uint32_t key = ((uint32_t)px[0] << 16) | ((uint32_t)px[1] << 8) | px[2];
    if (key == lastKey) {
      e->current[i] = lastIndex;
      continue;
    }
    uint32_t slot = (key * 2654435761u) >> 22;
    unsigned char index = 0;
    for (;;) {
      NetColourSlot *s = &e->colours[slot];
      if (s->used && s->key == key) {
        index = (unsigned char)s->index;
        break;
      }
      if (!s->used) {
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
    e->current[i] = index;
    lastKey = key;
    lastIndex = index;
  }
  return 1;
}

static int tiles_differs(const NetTileEncoder *e, int tile) {
  size_t top = (size_t)(tile / TILES_ACROSS) * NET_TILE * NET_TILES_W + (size_t)(tile % TILES_ACROSS) * NET_TILE;
  for (int r = 0; r < NET_TILE; r++)
    if (memcmp(e->current + top + (size_t)r * NET_TILES_W, e->previous + top + (size_t)r * NET_TILES_W, NET_TILE))
      return 1;
  return 0;
}

static void tiles_list(NetTileEncoder *e) {
  memset(e->listed, 0, sizeof e->listed);
  e->listCount = 0;
  for (int t = 0; t < NET_TILE_COUNT; t++) {
    if (e->whole || tiles_differs(e, t)) {
      e->listed[t] = 1;
      e->list[e->listCount++] = (uint16_t)t;
    }
  }
  for (int i = 0; i < NET_TILE_REFRESH; i++) {
    int t = (e->cursor + i) % NET_TILE_COUNT;
    if (!e->listed[t]) {
      e->listed[t] = 1;
      e->list[e->listCount++] = (uint16_t)t;
    }
  }
  e->cursor = (e->cursor + NET_TILE_REFRESH) % NET_TILE_COUNT;
}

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

int64_t netTilesSend(const NetSink *sink, const unsigned char *records, const int32_t *offsets, int count,
                     uint16_t paletteId, int width, int height) {
  if (count <= 0) return 0;
  unsigned char msg[8 + NET_TILE_BLOCK_MAX];
  int plain = offsets[count] - offsets[0];
  int b = LZ4_compress_default((const char *)records + offsets[0], (char *)msg + 8, plain, NET_TILE_BLOCK_MAX);
  if (b <= 0) {
    if (count == 1) return 0;
    int first = count / 2;
    return netTilesSend(sink, records, offsets, first, paletteId, width, height) +
           netTilesSend(sink, records, offsets + first, count - first, paletteId, width, height);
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
  if (!e->forcePalette && e->paletteId == e->sentId && e->colourCount == e->sentCount && nowNs < e->nextPaletteNs)
    return 0;
  unsigned char msg[4 + 256 * 3];
  msg[0] = NET_MSG_PALETTE;
  netPut16(msg + 1, e->paletteId);
  msg[3] = (unsigned char)(e->colourCount - 1);
  memcpy(msg + 4, e->palette, (size_t)e->colourCount * 3);
  int slots = sink && sink->send ? sink->send(sink->user, msg, 4 + 3 * e->colourCount) : 0;
  e->sentId = e->paletteId;
  e->sentCount = e->colourCount;
  e->forcePalette = 0;
  e->nextPaletteNs = nowNs + NET_PALETTE_REPEAT_NS;
  return (int64_t)slots * (3 * e->colourCount + 4 + NET_DATAGRAM_OVERHEAD);
}

static int64_t tiles_records(NetTileEncoder *e, const NetSink *sink) {
  static thread_local unsigned char batch[NET_TILE_BATCH_BYTES + NET_TILE_RECORD_MAX];
  int32_t offsets[NET_TILE_BATCH_RECORDS + 1];
  int count = 0;
  int64_t cost = 0;
  offsets[0] = 0;
  for (int i = 0; i < e->listCount; i++) {
    int t = e->list[i];
    const unsigned char *top =
        e->current + (size_t)(t / TILES_ACROSS) * NET_TILE * NET_TILES_W + (size_t)(t % TILES_ACROSS) * NET_TILE;
    offsets[count + 1] = offsets[count] + netTileRecord(top, NET_TILES_W, (uint16_t)t, batch + offsets[count]);
    count++;
    if (count == NET_TILE_BATCH_RECORDS || offsets[count] > NET_TILE_BATCH_BYTES || i == e->listCount - 1) {
      cost += netTilesSend(sink, batch, offsets, count, e->paletteId, NET_TILES_W, NET_TILES_H);
      count = 0;
    }
  }
  return cost;
}

int netTilesEncode(NetTileEncoder *e, uint64_t nowNs, const NetSink *sink, int64_t *cost) {
  *cost = 0;
  if (!tiles_index(e)) {
    memset(e->colours, 0, sizeof e->colours);
    e->colourCount = 0;
    e->paletteId = (uint16_t)(e->paletteId + 1);
    e->whole = 1;
    if (!tiles_index(e)) {
      if (!e->skipped++) KVT_LOG(LOG_INFO, kSrc, "net: a picture with more than 256 colours was skipped");
      e->lastPictureNs = nowNs;
      return 0;
    }
  }
  int64_t palette = tiles_palette(e, nowNs, sink);
  tiles_list(e);
  if (!e->pictures)
    KVT_LOG(LOG_INFO, kSrc, "net: first picture %dx%d, %d tiles, palette %d colours", NET_TILES_W, NET_TILES_H,
            e->listCount, e->colourCount);
  int64_t tiles = tiles_records(e, sink);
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
  pthread_mutex_lock(&p->frameLock);
  memcpy(e->rgba, p->frame, sizeof e->rgba);
  pthread_mutex_unlock(&p->frameLock);
  return netTilesEncode(e, nowNs, sink, cost);
}

// ---- Guest

int netPictureCreate(NetPicture *g, pthread_mutex_t *lock) {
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
  g->index = g->rgba = g->pending = NULL;
  g->tilePalette = NULL;
  g->width = g->height = 0;
}

static void picture_lock(NetPicture *g) {
  if (g->lock) pthread_mutex_lock(g->lock);
}
static void picture_unlock(NetPicture *g) {
  if (g->lock) pthread_mutex_unlock(g->lock);
}

int netTileDecode(NetPicture *g, int tile) {
  int across = g->width / NET_TILE;
  if (across <= 0 || tile < 0 || tile >= across * (g->height / NET_TILE)) return 0;
  int id = g->tilePalette[tile];
  const NetPalette *pal = g->palettes[1].count && g->palettes[1].id == id   ? &g->palettes[1]
                          : g->palettes[0].count && g->palettes[0].id == id ? &g->palettes[0]
                                                                             : NULL;
  size_t top = (size_t)(tile / across) * NET_TILE * g->width + (size_t)(tile % across) * NET_TILE;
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
  int n = LZ4_decompress_safe((const char *)msg + 8, (char *)plain, length - 8, (int)sizeof plain);
  if (n <= 0) return 0;
  picture_lock(g);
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
    if (mask & 1) break;
    int rows = NET_TILE - __builtin_popcount(mask), rowBytes = half ? NET_TILE / 2 : NET_TILE;
    int len = 5 + rows * rowBytes;
    if (len > n - at) break;
    at += len;
    if (tile >= tiles) continue;
    unsigned char *top = g->index + (size_t)(tile / across) * NET_TILE * width + (size_t)(tile % across) * NET_TILE;
    const unsigned char *src = rec + 5;
    for (int r = 0; r < NET_TILE; r++) {
      unsigned char *row = top + (size_t)r * width;
      if (mask & (1u << r)) {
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
    if (count <= p[target].count) {
      picture_unlock(g);
      return 0;
    }
  } else {
    target = 1 - g->lastSlot;
    const NetPalette *recent = &p[g->lastSlot];
    if (!recent->count || (int16_t)(uint16_t)(id - recent->id) > 0) g->lastSlot = target;
  }
  p[target].id = id;
  p[target].count = count;
  memcpy(p[target].rgb, msg + 4, (size_t)count * 3);
  int tiles = g->width ? (g->width / NET_TILE) * (g->height / NET_TILE) : 0;
  for (int t = 0; t < tiles; t++)
    if (g->pending[t]) netTileDecode(g, t);
  g->updates++;
  picture_unlock(g);
  return 1;
}
