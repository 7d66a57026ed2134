// Tile encoding of 720 x 480 frames: 320 x 200 content pixel-doubled to 640 x 400 and 640 x 480
// content, each still, with 10 % of the content moving and in full motion; per picture its time
// beside LZ4_compress_default of the same index picture and a memcpy of the frame in the same run,
// the bytes a guest is sent and the rate at 60 pictures a second.
#include <lz4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.h"
#include "net/net_tiles.h"

static uint64_t g_bytes;
static int countSend(void *, const unsigned char *, int length) {
  g_bytes += (uint64_t)length + NET_DATAGRAM_OVERHEAD;
  return 1;
}

// A game-like picture in 48 colours: a textured backdrop, bands and a few sprites. `content` is
// 320 x 200 (drawn doubled) or 640 x 480; `moving` 0 still, 1 a tenth of the area moves, 2 all of it.
static void paint(unsigned char *rgba, int content, int moving, int t) {
  int cw = content == 320 ? 320 : 640, ch = content == 320 ? 200 : 480, scale = content == 320 ? 2 : 1;
  int left = (NET_TILES_W - cw * scale) / 2, top = (NET_TILES_H - ch * scale) / 2;
  memset(rgba, 0, (size_t)NET_TILES_W * NET_TILES_H * 4);
  int shift = moving == 2 ? t : 0;
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      int sx = x + shift, sy = y + shift / 2;
      int c = ((sx / 4) ^ (sy / 4)) % 6 + (sy / 25) % 4 * 6;
      if ((sx * 7 + sy * 3) % 29 == 0) c = 24 + (sx + sy) % 8;
      // The moving tenth: a sprite band that walks across the content.
      if (moving == 1 && y >= ch / 3 && y < ch / 3 + ch / 10) c = 32 + ((x + t * 3) / 3 + y) % 16;
      uint32_t rgb = (uint32_t)(c * 5) << 16 | (uint32_t)(c * 3) << 8 | (uint32_t)(255 - c * 4);
      for (int dy = 0; dy < scale; dy++)
        for (int dx = 0; dx < scale; dx++) {
          unsigned char *p = rgba + ((size_t)(top + y * scale + dy) * NET_TILES_W + left + x * scale + dx) * 4;
          p[0] = (unsigned char)(rgb >> 16);
          p[1] = (unsigned char)(rgb >> 8);
          p[2] = (unsigned char)rgb;
          p[3] = 255;
        }
    }
}

int main() {
  const int PICTURES = 60;
  const size_t frameBytes = (size_t)NET_TILES_W * NET_TILES_H * 4;
  unsigned char *frames = (unsigned char *)malloc(frameBytes * PICTURES), *copy = (unsigned char *)malloc(frameBytes);
  char *packed = (char *)malloc((size_t)LZ4_compressBound(NET_TILES_W * NET_TILES_H));
  NetTileEncoder *e = netTilesCreate();
  if (!frames || !copy || !packed || !e) return 1;
  NetSink sink = {nullptr, countSend};
  const char *contentName[2] = {"320x200", "640x480"}, *motionName[3] = {"still", "10% moving", "full motion"};
  volatile unsigned keep = 0;
  for (int ci = 0; ci < 2; ci++) {
    for (int moving = 0; moving < 3; moving++) {
      for (int i = 0; i < PICTURES; i++) paint(frames + frameBytes * i, ci ? 640 : 320, moving, i);
      // Warm the encoder's palette and previous picture, then time a second's worth of pictures.
      memcpy(e->rgba, frames, frameBytes);
      int64_t cost = 0;
      netTilesForceFull(e);
      netTilesEncode(e, 0, &sink, &cost);
      uint64_t now = 1;
      g_bytes = 0;
      int runs = 0;
      double encode = benchBest(3, [&] {
        runs++;
        for (int i = 0; i < PICTURES; i++) {
          memcpy(e->rgba, frames + frameBytes * i, frameBytes);
          netTilesEncode(e, now += 16666667, &sink, &cost);
        }
      }) / PICTURES;
      double bytesPerPicture = (double)g_bytes / runs / PICTURES;
      double lz4 = benchBest(3, [&] {
        for (int i = 0; i < PICTURES; i++)
          keep = keep + (unsigned)LZ4_compress_default((const char *)e->current, packed, NET_TILES_W * NET_TILES_H,
                                                       LZ4_compressBound(NET_TILES_W * NET_TILES_H));
      }) / PICTURES;
      double copyTime = benchBest(3, [&] {
        for (int i = 0; i < PICTURES; i++) {
          memcpy(copy, frames + frameBytes * i, frameBytes);
          keep = keep + copy[i];
        }
      }) / PICTURES;
      printf("net_tiles: %s content, %s: %.3f ms a picture (%.2fx LZ4_compress_default of the index picture, "
             "%.3f ms; %.2fx a memcpy of the frame, %.3f ms); %.0f bytes a picture, %.0f kbit/s a guest at 60 "
             "pictures a second\n",
             contentName[ci], motionName[moving], encode * 1e3, encode / lz4, lz4 * 1e3, encode / copyTime,
             copyTime * 1e3, bytesPerPicture, bytesPerPicture * 60 * 8 / 1000);
    }
  }
  netTilesFree(e);
  free(frames);
  free(copy);
  free(packed);
  return 0;
}
