// Picture tiles: the tile record's bytes, the messages of one encoded picture decoded back into
// the host's frame, palettes of exactly 256 and 257 colours, the halving of a batch that does not
// fit, the guest's decoder against malformed messages and its two palette slots, and the picture
// size a known captured picture is sent at.
#include <gtest/gtest.h>

#include <lz4.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "net/net_tiles.h"
#include "runner/play.h"
#include "testkit.h"

namespace {

// A sink that keeps every message and reports `slots` guests reached.
struct Captured {
  std::vector<std::string> messages;
  int slots = 2;
};
int captureSend(void *user, const unsigned char *msg, int length) {
  Captured *c = (Captured *)user;
  c->messages.emplace_back((const char *)msg, (size_t)length);
  return c->slots;
}

struct Picture {
  NetPicture g;
  Picture() { EXPECT_TRUE(netPictureCreate(&g, nullptr)); }
  ~Picture() { netPictureFree(&g); }
  void apply(const std::vector<std::string> &messages) {
    for (const std::string &m : messages) {
      const unsigned char *b = (const unsigned char *)m.data();
      if (b[0] == NET_MSG_TILES) netGuestTiles(&g, b, (int)m.size());
      if (b[0] == NET_MSG_PALETTE) netGuestPalette(&g, b, (int)m.size());
    }
  }
  // RGBA of (x, y).
  const unsigned char *at(int x, int y) const { return g.rgba + ((size_t)y * g.width + x) * 4; }
};

void setPixel(NetTileEncoder *e, int x, int y, uint32_t rgb) {
  unsigned char *p = e->rgba + ((size_t)y * NET_TILES_W + x) * 4;
  p[0] = (unsigned char)(rgb >> 16);
  p[1] = (unsigned char)(rgb >> 8);
  p[2] = (unsigned char)rgb;
  p[3] = 255;
}

// A DOS-like picture: 320 x 200 content doubled to 640 x 400, centred, in `colours` colours.
void dosPicture(NetTileEncoder *e, int colours, int shift) {
  for (int y = 0; y < NET_TILES_H; y++)
    for (int x = 0; x < NET_TILES_W; x++) {
      int cx = (x - 40) / 2, cy = (y - 40) / 2;
      uint32_t rgb = 0;
      if (x >= 40 && x < 680 && y >= 40 && y < 440) rgb = (uint32_t)(((cx + shift) / 8 + cy / 8 * 7) % colours) * 0x010305u;
      setPixel(e, x, y, rgb);
    }
}

void expectSameAsHost(const NetTileEncoder *e, const Picture &p) {
  ASSERT_EQ(p.g.width, NET_TILES_W);
  ASSERT_EQ(p.g.height, NET_TILES_H);
  int wrong = 0;
  for (int y = 0; y < NET_TILES_H; y++)
    for (int x = 0; x < NET_TILES_W; x++) {
      const unsigned char *h = e->rgba + ((size_t)y * NET_TILES_W + x) * 4, *g = p.at(x, y);
      if (memcmp(h, g, 3) || g[3] != 255) wrong++;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(NetTiles, RecordBytes) {
  struct Case {
    const char *name;
    unsigned char (*pixel)(int x, int y);
    int length, flags;
    unsigned mask;
  };
  const Case cases[] = {
      {"flat tile: one half-width row", [](int, int) -> unsigned char { return 7; }, 5 + 8, 1, 0xFFFE},
      {"rows repeat, pixels differ", [](int x, int) -> unsigned char { return (unsigned char)x; }, 5 + 16, 0, 0xFFFE},
      {"doubled pixels, rows differ", [](int x, int y) -> unsigned char { return (unsigned char)(x / 2 + y * 8); },
       5 + 16 * 8, 1, 0},
      {"pairs of rows", [](int x, int y) -> unsigned char { return (unsigned char)(x + y / 2); }, 5 + 8 * 16, 0, 0xAAAA},
  };
  for (const Case &c : cases) {
    unsigned char tile[16 * 16], out[NET_TILE_RECORD_MAX];
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) tile[y * 16 + x] = c.pixel(x, y);
    int n = netTileRecord(tile, 16, 0x0513, out);
    EXPECT_EQ(n, c.length) << c.name;
    EXPECT_EQ(out[0], 0x13) << c.name;
    EXPECT_EQ(out[1], 0x05) << c.name;
    EXPECT_EQ(out[2], c.flags) << c.name;
    EXPECT_EQ(out[3] | (out[4] << 8), (int)c.mask) << c.name;
  }
  // The first row of the "doubled pixels" case: every second index.
  unsigned char tile[256], out[NET_TILE_RECORD_MAX];
  for (int i = 0; i < 256; i++) tile[i] = (unsigned char)((i % 16) / 2 + (i / 16) * 8);
  netTileRecord(tile, 16, 0, out);
  const unsigned char row0[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(memcmp(out + 5, row0, 8), 0);
}

TEST(NetTiles, PictureReachesTheGuestAndOnlyChangesFollow) {
  NetTileEncoder *e = netTilesCreate();
  ASSERT_TRUE(e);
  Captured c;
  NetSink sink = {&c, captureSend};
  dosPicture(e, 40, 0);
  int64_t cost = 0;
  TestLogCapture log(LOG_INFO);
  ASSERT_TRUE(netTilesEncode(e, 1000, &sink, &cost));
  EXPECT_TRUE(log.contains("net: first picture 720x480, 1350 tiles, palette 40 colours"));

  // The palette goes first: 3 x 40 bytes after its 4-byte header, charged per slot reached.
  ASSERT_FALSE(c.messages.empty());
  const std::string &pal = c.messages[0];
  ASSERT_EQ(pal.size(), 4u + 3 * 40);
  EXPECT_EQ((unsigned char)pal[0], NET_MSG_PALETTE);
  EXPECT_EQ(pal[1] | (pal[2] << 8), 0);
  EXPECT_EQ((unsigned char)pal[3], 39);
  int64_t expected = 2 * (3 * 40 + 57);
  int records = 0;
  for (size_t i = 1; i < c.messages.size(); i++) {
    const unsigned char *m = (const unsigned char *)c.messages[i].data();
    ASSERT_EQ(m[0], NET_MSG_TILES);
    EXPECT_LE(c.messages[i].size(), (size_t)NET_PAYLOAD_MAX);
    EXPECT_EQ(m[3] | (m[4] << 8), 720);
    EXPECT_EQ(m[5] | (m[6] << 8), 480);
    EXPECT_GE(m[7], 1);
    EXPECT_LE(m[7], 64);
    records += m[7];
    expected += 2 * ((int64_t)c.messages[i].size() + 53);
  }
  EXPECT_EQ(records, NET_TILE_COUNT);
  EXPECT_EQ(cost, expected);
  Picture guest;
  guest.apply(c.messages);
  expectSameAsHost(e, guest);

  // A moved square: its tiles and the 20 refresh tiles travel, no palette before its 250 ms.
  c.messages.clear();
  for (int y = 100; y < 132; y++)
    for (int x = 200; x < 232; x++) setPixel(e, x, y, 0x010305u * 3);
  ASSERT_TRUE(netTilesEncode(e, 2000, &sink, &cost));
  records = 0;
  for (const std::string &m : c.messages) {
    EXPECT_EQ((unsigned char)m[0], NET_MSG_TILES);
    records += (unsigned char)m[7];
  }
  EXPECT_GE(records, 4);
  EXPECT_LE(records, 9 + NET_TILE_REFRESH);
  guest.apply(c.messages);
  expectSameAsHost(e, guest);
  netTilesFree(e);
}

TEST(NetTiles, TwoHundredFiftySixColoursTravelAndOneMoreIsSkippedOnce) {
  NetTileEncoder *e = netTilesCreate();
  ASSERT_TRUE(e);
  Captured c;
  NetSink sink = {&c, captureSend};
  for (int y = 0; y < NET_TILES_H; y++)
    for (int x = 0; x < NET_TILES_W; x++) setPixel(e, x, y, (uint32_t)((x + y * NET_TILES_W) % 256) * 0x010101u);
  int64_t cost = 0;
  ASSERT_TRUE(netTilesEncode(e, 1, &sink, &cost));
  EXPECT_EQ(e->colourCount, 256);
  Picture guest;
  guest.apply(c.messages);
  expectSameAsHost(e, guest);

  setPixel(e, 5, 5, 0x123456);
  TestLogCapture log(LOG_INFO);
  c.messages.clear();
  EXPECT_FALSE(netTilesEncode(e, 2, &sink, &cost));
  EXPECT_EQ(cost, 0);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_FALSE(netTilesEncode(e, 3, &sink, &cost));
  std::string text = log.text();
  size_t first = text.find("net: a picture with more than 256 colours was skipped");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("more than 256 colours", first + 40), std::string::npos);
  EXPECT_EQ(e->skipped, 2u);

  // Back to 256 colours: the palette of the last fresh id (each skip raised it), the whole picture.
  setPixel(e, 5, 5, 0);
  c.messages.clear();
  ASSERT_TRUE(netTilesEncode(e, 4, &sink, &cost));
  EXPECT_EQ(e->paletteId, 2);
  int records = 0;
  for (const std::string &m : c.messages)
    if (m[0] == NET_MSG_TILES) records += (unsigned char)m[7];
  EXPECT_EQ(records, NET_TILE_COUNT);
  guest.apply(c.messages);
  expectSameAsHost(e, guest);
  netTilesFree(e);
}

TEST(NetTiles, ABatchThatDoesNotFitIsHalvedAndASingleRecordDropped) {
  // Three "records": incompressible noise of 1,500 bytes between two small ones.
  std::vector<unsigned char> batch;
  int32_t offsets[4] = {0};
  uint32_t seed = 1;
  const int sizes[3] = {21, 1500, 13};
  for (int r = 0; r < 3; r++) {
    for (int i = 0; i < sizes[r]; i++) {
      seed = seed * 1103515245u + 12345u;
      batch.push_back(r == 1 ? (unsigned char)(seed >> 16) : (unsigned char)r);
    }
    offsets[r + 1] = (int32_t)batch.size();
  }
  for (int level : {0, (int)NET_TILE_HC_LEVEL}) {
    Captured c;
    c.slots = 3;
    NetSink sink = {&c, captureSend};
    int64_t cost = netTilesSend(&sink, batch.data(), offsets, 3, 9, 720, 480, level);
    ASSERT_EQ(c.messages.size(), 2u) << level;  // {21} and {13}; the noise alone fits nowhere
    EXPECT_EQ((unsigned char)c.messages[0][7], 1) << level;
    EXPECT_EQ((unsigned char)c.messages[1][7], 1) << level;
    EXPECT_EQ(cost, 3 * ((int64_t)c.messages[0].size() + 53) + 3 * ((int64_t)c.messages[1].size() + 53)) << level;
    c.messages.clear();
    EXPECT_EQ(netTilesSend(&sink, batch.data(), offsets + 1, 1, 9, 720, 480, level), 0) << level;
    EXPECT_TRUE(c.messages.empty()) << level;
  }
}

// Full-width records of tiles 0, 1, ... of a 720-wide picture whose rows are noise, but for the
// last `tame` bytes of the last record (zeros); the offsets of each.
std::vector<unsigned char> noiseRecords(int records, int tame, std::vector<int32_t> *offsets) {
  std::vector<unsigned char> out;
  uint32_t seed = 7;
  offsets->assign(1, 0);
  for (int r = 0; r < records; r++) {
    const unsigned char head[5] = {(unsigned char)r, 0, 0, 0, 0};
    out.insert(out.end(), head, head + 5);
    for (int i = 0; i < NET_TILE * NET_TILE; i++) {
      seed = seed * 1103515245u + 12345u;
      int tail = r == records - 1 && i >= NET_TILE * NET_TILE - tame;
      out.push_back(tail ? 0 : (unsigned char)(seed >> 16));
    }
    offsets->push_back((int32_t)out.size());
  }
  return out;
}

TEST(NetTiles, HighCompressionFillsTheBlockToItsLastByteAndHalvesPastIt) {
  // Six noise records (1,566 bytes) never fit; five (1,305) do. Taming the last record's tail
  // byte by byte shrinks the block a byte at a time: find the batch of six whose block is
  // exactly 1,367 bytes and the one a byte larger.
  std::vector<int32_t> offsets;
  int exact = -1;
  for (int tame = 0; tame <= NET_TILE * NET_TILE && exact < 0; tame++) {
    std::vector<unsigned char> batch = noiseRecords(6, tame, &offsets);
    Captured c;
    NetSink sink = {&c, captureSend};
    netTilesSend(&sink, batch.data(), offsets.data(), 6, 0, 720, 480, NET_TILE_HC_LEVEL);
    if (c.messages.size() == 1) exact = tame;
  }
  ASSERT_GT(exact, 0);
  struct Case {
    int tame;
    size_t messages, firstLength;
  };
  const Case cases[] = {{exact, 1, 8 + NET_TILE_BLOCK_MAX}, {exact - 1, 2, 0}};
  for (const Case &k : cases) {
    std::vector<unsigned char> batch = noiseRecords(6, k.tame, &offsets);
    Captured c;
    NetSink sink = {&c, captureSend};
    netTilesSend(&sink, batch.data(), offsets.data(), 6, 0, 720, 480, NET_TILE_HC_LEVEL);
    ASSERT_EQ(c.messages.size(), k.messages) << k.tame;
    if (k.firstLength) {
      EXPECT_EQ(c.messages[0].size(), k.firstLength);
    }
    if (k.messages == 2) {
      EXPECT_EQ((unsigned char)c.messages[0][7], 3);
      EXPECT_EQ((unsigned char)c.messages[1][7], 3);
    }
    // The guest reads every record back, the tamed tail too.
    Picture p;
    for (const std::string &m : c.messages)
      EXPECT_TRUE(netGuestTiles(&p.g, (const unsigned char *)m.data(), (int)m.size())) << k.tame;
    for (int r = 0; r < 6; r++)
      for (int y = 0; y < NET_TILE; y++)
        EXPECT_EQ(0, memcmp(p.g.index + (size_t)y * 720 + r * NET_TILE, &batch[offsets[r] + 5 + y * NET_TILE], NET_TILE))
            << "tame " << k.tame << " record " << r << " row " << y;
  }
}

// The tile index of each record in a tiles message, in order.
std::vector<int> recordTiles(const std::string &m) {
  unsigned char plain[NET_TILE_PLAIN_MAX];
  int n = LZ4_decompress_safe(m.data() + 8, (char *)plain, (int)m.size() - 8, (int)sizeof plain);
  std::vector<int> tiles;
  for (int at = 0, i = 0; i < (unsigned char)m[7] && at + 5 <= n; i++) {
    int rows = NET_TILE - __builtin_popcount(plain[at + 3] | plain[at + 4] << 8);
    tiles.push_back(plain[at] | plain[at + 1] << 8);
    at += 5 + rows * (plain[at + 2] & 1 ? NET_TILE / 2 : NET_TILE);
  }
  return tiles;
}

TEST(NetTiles, TilesSharingARowTravelTogetherAndEveryListedTileOnce) {
  // Noise in 256 greys, every tile its own but the last, a copy of the first: 352 KB of records,
  // past the high-compression share of a picture. Then the picture moved 3 pixels right.
  NetTileEncoder *e = netTilesCreate();
  ASSERT_TRUE(e);
  Picture guest;
  uint32_t seed = 3;
  std::vector<unsigned char> grey((size_t)NET_TILES_W * NET_TILES_H);
  for (unsigned char &v : grey) {
    seed = seed * 1103515245u + 12345u;
    v = (unsigned char)(seed >> 16);
  }
  for (int y = 0; y < NET_TILE; y++)
    memcpy(&grey[(size_t)(NET_TILES_H - NET_TILE + y) * NET_TILES_W + NET_TILES_W - NET_TILE], &grey[(size_t)y * NET_TILES_W],
           NET_TILE);
  for (int shift : {0, 3}) {
    for (int y = 0; y < NET_TILES_H; y++)
      for (int x = 0; x < NET_TILES_W; x++) setPixel(e, x, y, grey[(size_t)y * NET_TILES_W + (x + NET_TILES_W - shift) % NET_TILES_W] * 0x010101u);
    Captured c;
    NetSink sink = {&c, captureSend};
    int64_t cost = 0;
    ASSERT_TRUE(netTilesEncode(e, 1 + (uint64_t)shift, &sink, &cost)) << shift;
    std::vector<int> seen(NET_TILE_COUNT, 0);
    int firstAndLast = 0;
    for (const std::string &m : c.messages) {
      if (m[0] != NET_MSG_TILES) continue;
      std::vector<int> tiles = recordTiles(m);
      EXPECT_EQ(tiles.size(), (size_t)(unsigned char)m[7]);
      int has = 0;
      for (int t : tiles) {
        seen[t]++;
        has |= (t == 0) | (t == NET_TILE_COUNT - 1) << 1;
      }
      firstAndLast |= has == 3;
    }
    for (int t = 0; t < NET_TILE_COUNT; t++) {
      ASSERT_EQ(seen[t], 1) << "tile " << t << " shift " << shift;
    }
    if (!shift) {
      EXPECT_TRUE(firstAndLast);
    }
    guest.apply(c.messages);
    expectSameAsHost(e, guest);
  }
  netTilesFree(e);
}

// A tiles message around the given records (palette 0, 32 x 32 unless told).
std::string tilesMessage(const std::string &records, int count, int width = 32, int height = 32) {
  std::string m(8 + LZ4_compressBound((int)records.size()), '\0');
  int b = LZ4_compress_default(records.data(), &m[8], (int)records.size(), (int)m.size() - 8);
  m.resize(8 + (size_t)b);
  m[0] = NET_MSG_TILES;
  m[3] = (char)width;
  m[4] = (char)(width >> 8);
  m[5] = (char)height;
  m[6] = (char)(height >> 8);
  m[7] = (char)count;
  return m;
}
// A flat half-width record of tile `index` in colour index `colour`.
std::string flatRecord(int index, int colour, unsigned mask = 0xFFFE) {
  std::string r = {(char)index, (char)(index >> 8), 1, (char)mask, (char)(mask >> 8)};
  return r + std::string(8, (char)colour);
}
std::string paletteMessage(int id, int count) {
  std::string m = {NET_MSG_PALETTE, (char)id, (char)(id >> 8), (char)(count - 1)};
  for (int i = 0; i < count; i++) m += std::string{(char)(i * 10), (char)(i * 20), (char)(i * 30)};
  return m;
}

TEST(NetTiles, GuestDecoderRefusesMalformedMessages) {
  const std::string two = flatRecord(0, 1) + flatRecord(1, 2);
  std::string big(NET_TILE_PLAIN_MAX + 1, '\0');  // one plain row record (261) repeated, decompressing to 4,358
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i % 261 < 5 ? 0 : 1);
  std::string over = tilesMessage(two, 2);
  over.resize(8 + NET_TILE_BLOCK_MAX + 1, '\0');  // b = 1,368
  struct Case {
    const char *name;
    std::string msg;
    int applied;         // 1 when the message counts as applied
    int tile0, tile1;    // expected index byte at the top-left of tiles 0 and 1 (-1 untouched: 0)
  };
  const Case cases[] = {
      {"two good records", tilesMessage(two, 2), 1, 1, 2},
      {"count 0", tilesMessage(two, 0), 0, 0, 0},
      {"count stops after the first", tilesMessage(two, 1), 1, 1, 0},
      {"mask bit 0 ends the message", tilesMessage(flatRecord(0, 1) + flatRecord(1, 2, 0xFFFF), 2), 1, 1, 0},
      {"truncated second record", tilesMessage(two.substr(0, two.size() - 1), 2), 1, 1, 0},
      {"fewer than 5 bytes left", tilesMessage(flatRecord(0, 1) + std::string("\1\0\1\xfe", 4), 2), 1, 1, 0},
      {"index out of range skipped", tilesMessage(flatRecord(4, 3) + flatRecord(1, 2), 2), 1, 0, 2},
      {"block of 1,368 bytes", over, 0, 0, 0},
      {"4,358 bytes decompressed", tilesMessage(big, 17), 0, 0, 0},
      {"not LZ4", std::string("\2\0\0\x20\0\x20\0\1\xff\xff\xff\xff", 12), 0, 0, 0},
      {"width 1040", tilesMessage(two, 2, 1040, 32), 0, 0, 0},
      {"height 8", tilesMessage(two, 2, 32, 8), 0, 0, 0},
      {"width not a multiple of 16", tilesMessage(two, 2, 40, 32), 0, 0, 0},
      {"8 bytes only", std::string("\2\0\0\x20\0\x20\0\1", 8), 0, 0, 0},
  };
  for (const Case &c : cases) {
    Picture p;
    int r = netGuestTiles(&p.g, (const unsigned char *)c.msg.data(), (int)c.msg.size());
    EXPECT_EQ(r, c.applied) << c.name;
    EXPECT_EQ(p.g.updates, (uint64_t)c.applied) << c.name;
    if (!c.applied) {
      EXPECT_EQ(p.g.width, 0) << c.name;
      continue;
    }
    EXPECT_EQ(p.g.index[0], c.tile0) << c.name;
    EXPECT_EQ(p.g.index[16], c.tile1) << c.name;
    EXPECT_EQ(p.g.index[15 * 32 + 31], c.tile1) << c.name;  // the tile's last pixel: rows and pixels doubled
  }
}

TEST(NetTiles, TilesWaitForTheirPaletteAndTwoSlotsKeepTheRecentOne) {
  Picture p;
  std::string msg = tilesMessage(flatRecord(0, 1) + flatRecord(1, 5), 2);
  netGuestTiles(&p.g, (const unsigned char *)msg.data(), (int)msg.size());
  EXPECT_TRUE(p.g.pending[0]);
  EXPECT_TRUE(p.g.pending[1]);
  auto palette = [&](int id, int count) {
    std::string m = paletteMessage(id, count);
    return netGuestPalette(&p.g, (const unsigned char *)m.data(), (int)m.size());
  };
  EXPECT_TRUE(palette(0, 4));  // decodes tile 0; tile 1's index 5 needs 6 colours
  EXPECT_FALSE(p.g.pending[0]);
  EXPECT_EQ(p.at(0, 0)[0], 10);
  EXPECT_EQ(p.at(0, 0)[3], 255);
  EXPECT_TRUE(p.g.pending[1]);
  EXPECT_FALSE(palette(0, 3));  // same id, fewer colours
  EXPECT_FALSE(palette(0, 4));  // same id, not more
  EXPECT_TRUE(palette(0, 6));
  EXPECT_FALSE(p.g.pending[1]);
  EXPECT_EQ(p.at(16, 0)[1], 100);

  // New id 1 goes into the other slot; a late id 0xFFFF (older) may not displace it.
  EXPECT_TRUE(palette(1, 2));
  int slotOf1 = p.g.palettes[0].id == 1 ? 0 : 1;
  EXPECT_EQ(p.g.lastSlot, slotOf1);
  EXPECT_TRUE(palette(0xFFFF, 2));
  EXPECT_EQ(p.g.lastSlot, slotOf1);
  EXPECT_TRUE(palette(2, 2));  // takes the slot of the stale one, not id 1's
  EXPECT_EQ(p.g.palettes[slotOf1].id, 1);
  EXPECT_EQ(p.g.palettes[1 - slotOf1].id, 2);

  // A short palette message (fewer colour bytes than its count) is ignored.
  std::string shortMsg = paletteMessage(3, 4);
  shortMsg.pop_back();
  EXPECT_FALSE(netGuestPalette(&p.g, (const unsigned char *)shortMsg.data(), (int)shortMsg.size()));
}

// A captured picture of a known size goes out at that size rounded up to whole tiles (centred in
// the frame), so the guest draws only the game's picture; an unknown size sends the whole frame.
TEST(NetTiles, KnownPictureSizeIsTheGuestsPicture) {
  PlayState p;
  playInit(&p);
  p.frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  ASSERT_TRUE(p.frame);
  for (int y = 41; y < 439; y++)
    for (int x = 43; x < 677; x++) {
      unsigned char *px = p.frame + ((size_t)y * PLAY_FRAME_W + x) * 4;
      px[0] = (unsigned char)(x / 16 % 16 * 15 + 10);  // 240 colours
      px[1] = (unsigned char)(y / 16 % 15 * 17);
      px[2] = 77;
      px[3] = 255;
    }
  p.pictureKnown = 1;
  p.pictureWidth = 634;
  p.pictureHeight = 398;
  NetTileEncoder *e = netTilesCreate();
  ASSERT_TRUE(e);
  Captured c;
  NetSink sink = {&c, captureSend};
  Picture g;
  int64_t cost = 0;
  for (int known : {1, 0, 1}) {
    p.pictureKnown = known;
    c.messages.clear();
    ASSERT_TRUE(netSendFrame(e, &p, 1, &sink, &cost));
    g.apply(c.messages);
    int w = known ? 640 : PLAY_FRAME_W, h = known ? 400 : PLAY_FRAME_H;
    ASSERT_EQ(g.g.width, w) << known;
    ASSERT_EQ(g.g.height, h) << known;
    int left = (PLAY_FRAME_W - w) / 2, top = (PLAY_FRAME_H - h) / 2, wrong = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const unsigned char *want = p.frame + ((size_t)(top + y) * PLAY_FRAME_W + left + x) * 4;
        wrong += memcmp(g.at(x, y), want, 3) != 0 || g.at(x, y)[3] != 255;
      }
    EXPECT_EQ(wrong, 0) << known;
  }
  netTilesFree(e);
  playStop(&p);
}

}  // namespace
