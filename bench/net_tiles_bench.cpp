// Tile encoding of 720 x 480 frames, each row timed beside LZ4_compress_default of the same index
// picture and a memcpy of the frame in the same run, with the bytes a guest is sent and the rate at
// 60 pictures a second. Two kinds of content:
// - a checker picture (48 colours, a fine 4-pixel checker with scattered dots): 320 x 200 doubled to
//   640 x 400 and 640 x 480, still, with a tenth moving, and in full motion scrolled a pixel a
//   picture, every tile changing with little that repeats (the worst case);
// - a side-scrolling 320 x 200 game scene (see scene_draw): still but for its sprites, and in full
//   motion at 1-4 pixels a picture, drawn into the frame the way the runner's picture of a DOS game
//   is: rows doubled and columns stretched to 533 x 400 (4:3), and doubled to 640 x 400 (square
//   pixels), centred; and as a captured start shares it: 640 x 400 square pixels sent at that size.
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

static void putRgb(unsigned char *p, uint32_t rgb) {
  p[0] = (unsigned char)(rgb >> 16);
  p[1] = (unsigned char)(rgb >> 8);
  p[2] = (unsigned char)rgb;
  p[3] = 255;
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
        for (int dx = 0; dx < scale; dx++)
          putRgb(rgba + ((size_t)(top + y * scale + dy) * NET_TILES_W + left + x * scale + dx) * 4, rgb);
    }
}

// ---- The game scene: 320 x 200 in 8-bit indices, drawn from a fixed seed.
// Palette: 1-12 sky, 13-15 clouds, 16-19 far hills, 20-23 near hills and pipes, 24-27 grass,
// 28-31 earth, 32-35 bricks, 36-39 stone, 40-43 gold, 44-55 sprites, 56-59 the status bar.
enum { SCENE_W = 320, SCENE_H = 200, SCENE_FIELD = 176, WORLD_COLS = 96, MAP_ROWS = 11 };
enum { B_NONE, B_GRASS, B_EARTH, B_BRICK, B_STONE, B_GOLD, B_PIPE, B_KINDS };

struct Scene {
  uint32_t rgb[64];
  unsigned char block[B_KINDS][16 * 16];
  unsigned char map[MAP_ROWS][WORLD_COLS];
  unsigned char glyph[16][7];  // 5 x 7 characters: digits, then letters of the status bar
  unsigned char pixels[SCENE_W * SCENE_H];
};

static uint32_t g_seed = 12345;
static uint32_t sceneRand(uint32_t n) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 16) % n;
}

static void scene_palette(Scene *s) {
  for (int i = 0; i < 12; i++) s->rgb[1 + i] = (uint32_t)(24 + i * 14) << 16 | (uint32_t)(60 + i * 12) << 8 | (uint32_t)(140 + i * 9);
  const uint32_t fixed[] = {0xF8F8F8, 0xD0D8E0, 0xA0A8C0,                       // clouds
                            0x5868A0, 0x48588C, 0x384870, 0x7080B0,             // far hills
                            0x1C6C28, 0x2C8C38, 0x44AC48, 0x105018,             // near hills, pipes
                            0x40C040, 0x30A030, 0x208020, 0x70E060,             // grass
                            0x986030, 0x7C4C24, 0x603818, 0xB88048,             // earth
                            0xC04828, 0xA03820, 0x702010, 0xE07050,             // bricks
                            0x909098, 0x707078, 0x505058, 0xB8B8C0,             // stone
                            0xF8C820, 0xD8A010, 0xA07008, 0xFFF070,             // gold
                            0xF0B888, 0xD82818, 0x2848D8, 0x683010, 0xFFFFFF, 0x101010,
                            0xA86830, 0x48D8F8, 0xF878B8, 0x58A800, 0xC8C8C8, 0x884400,  // sprites
                            0x000000, 0xF8F8F8, 0xF8D840, 0x808080};            // status bar
  for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; i++) s->rgb[13 + i] = fixed[i];
  s->rgb[0] = 0;
}

static void scene_blocks(Scene *s) {
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      int i = y * 16 + x;
      // Earth: speckled.
      unsigned r = sceneRand(10);
      s->block[B_EARTH][i] = (unsigned char)(r < 6 ? 28 : r < 8 ? 29 : r < 9 ? 30 : 31);
      // Grass over earth: a blade edge 3-5 rows deep.
      s->block[B_GRASS][i] = s->block[B_EARTH][i];
      // Bricks: mortar rows 0 and 8, joints offset by half a brick, a light top and dark bottom.
      int joint = y < 8 ? 0 : 8;
      unsigned char b = 32;
      if (y == 0 || y == 8 || x == joint) b = 34;
      else if (y == 1 || y == 9) b = 35;
      else if (y == 7 || y == 15 || x == joint + 7) b = 33;
      if (b == 32 && sceneRand(12) == 0) b = 33;
      s->block[B_BRICK][i] = b;
      // Stone: bevelled.
      unsigned char st = 38;
      if (x == 0 || y == 0) st = 39;
      else if (x == 15 || y == 15) st = 37;
      else if (sceneRand(20) == 0) st = 37;
      s->block[B_STONE][i] = st;
      // Gold block: border, rivets and a mark in the middle.
      unsigned char g = 40;
      if (x == 0 || y == 0 || x == 15 || y == 15) g = 42;
      else if ((x == 2 || x == 13) && (y == 2 || y == 13)) g = 54;
      else if (x >= 6 && x <= 9 && y >= 4 && y <= 11 && !(x >= 7 && x <= 8 && y >= 6 && y <= 9)) g = 43;
      s->block[B_GOLD][i] = g;
      // Pipe: vertical shading, flat rows.
      static const unsigned char shade[16] = {23, 20, 21, 22, 22, 22, 21, 21, 21, 21, 20, 20, 20, 23, 23, 23};
      s->block[B_PIPE][i] = shade[x];
    }
  for (int x = 0; x < 16; x++) {
    int depth = 3 + (int)sceneRand(3);
    for (int y = 0; y < depth; y++) s->block[B_GRASS][y * 16 + x] = (unsigned char)(y == 0 ? 27 : y == depth - 1 ? 26 : 24 + (int)sceneRand(2));
  }
}

static void scene_map(Scene *s) {
  memset(s->map, 0, sizeof s->map);
  for (int c = 0; c < WORLD_COLS; c++) {
    int pit = c % 23 >= 20;  // a pit of three columns now and then
    if (!pit) {
      s->map[9][c] = B_GRASS;
      s->map[10][c] = B_EARTH;
    }
  }
  for (int c = 4; c < WORLD_COLS - 6; c += 7 + (int)sceneRand(5)) {
    int row = 5 + (int)sceneRand(2), len = 3 + (int)sceneRand(3);
    for (int i = 0; i < len; i++) s->map[row][c + i] = sceneRand(4) == 0 ? B_GOLD : B_BRICK;
  }
  for (int c = 2; c < WORLD_COLS; c += 9 + (int)sceneRand(6)) {
    if (!s->map[9][c]) continue;
    int h = 1 + (int)sceneRand(3);
    for (int i = 0; i < h; i++) s->map[8 - i][c] = sceneRand(2) ? B_STONE : B_PIPE;
  }
}

static void scene_setup(Scene *s) {
  g_seed = 12345;
  scene_palette(s);
  scene_blocks(s);
  scene_map(s);
  for (int g = 0; g < 16; g++)
    for (int r = 0; r < 7; r++) s->glyph[g][r] = (unsigned char)(sceneRand(32) | (r == 0 || r == 6 ? 0x0E : 0x11));
}

static unsigned char *scene_px(Scene *s, int x, int y) { return &s->pixels[y * SCENE_W + x]; }

// A sprite of w x h from a rule `art(u, v, frame)` (0 = see-through) at screen (x, y), clipped.
template <typename Art>
static void scene_sprite(Scene *s, int x, int y, int w, int h, int frame, Art art) {
  for (int v = 0; v < h; v++)
    for (int u = 0; u < w; u++) {
      int px = x + u, py = y + v;
      if (px < 0 || px >= SCENE_W || py < 0 || py >= SCENE_FIELD) continue;
      int c = art(u, v, frame);
      if (c) *scene_px(s, px, py) = (unsigned char)c;
    }
}

static void scene_text(Scene *s, int x, int y, const char *text, unsigned char colour) {
  for (; *text; text++, x += 8) {
    int g = *text >= '0' && *text <= '9' ? *text - '0' : *text == ' ' ? -1 : 10 + (*text % 6);
    if (g < 0) continue;
    for (int r = 0; r < 7; r++)
      for (int c = 0; c < 5; c++)
        if (s->glyph[g][r] >> (4 - c) & 1) *scene_px(s, x + c, y + r) = colour;
  }
}

// Picture t of the scene: the camera at `camera` world pixels; `run` 1 when the player runs.
static void scene_draw(Scene *s, int t, int camera, int run) {
  // Sky in bands of ten rows with a two-row checker dither into the next band.
  for (int y = 0; y < SCENE_FIELD; y++) {
    int band = y / 10 < 11 ? y / 10 : 11;
    for (int x = 0; x < SCENE_W; x++) {
      int c = 1 + band;
      if (y % 10 >= 8 && band < 11 && ((x + y) & 1)) c++;
      *scene_px(s, x, y) = (unsigned char)c;
    }
  }
  // Clouds a quarter as fast as the camera.
  for (int k = 0; k < 5; k++) {
    int cx = ((k * 157 + 40 - camera / 4) % 640 + 640) % 640 - 80, cy = 16 + k * 13 % 40, rw = 22 + k * 5, rh = 7 + k % 3;
    for (int y = cy - rh; y <= cy + rh; y++)
      for (int x = cx - rw; x <= cx + rw; x++) {
        if (x < 0 || x >= SCENE_W || y < 0) continue;
        int dx = x - cx, dy = y - cy;
        if (dx * dx * rh * rh + dy * dy * rw * rw > rw * rw * rh * rh) continue;
        *scene_px(s, x, y) = (unsigned char)(dy > rh / 2 ? 15 : dy > 0 ? 14 : 13);
      }
  }
  // Far hills at half the camera's speed, checker-dithered; near hills at three quarters.
  for (int x = 0; x < SCENE_W; x++) {
    int w = x + camera / 2, tri = w % 160 < 80 ? w % 160 : 160 - w % 160, tri2 = w % 56 < 28 ? w % 56 : 56 - w % 56;
    int top = 118 - tri / 2 - tri2 / 3;
    for (int y = top; y < SCENE_FIELD; y++)
      *scene_px(s, x, y) = (unsigned char)(y < top + 2 ? 19 : y < top + 12 ? 16 + ((w + y) & 1) : 17);
    int n = x + camera * 3 / 4, bump = n % 96 < 48 ? n % 96 : 96 - n % 96;
    int top2 = 150 - bump / 2;
    for (int y = top2; y < SCENE_FIELD; y++) *scene_px(s, x, y) = (unsigned char)(y == top2 ? 22 : (n / 8 + y / 8) % 5 == 0 ? 20 : 21);
  }
  // The block map at the camera's speed.
  for (int y = 0; y < SCENE_FIELD; y++) {
    int row = y / 16;
    for (int x = 0; x < SCENE_W; x++) {
      int w = x + camera, col = (w / 16) % WORLD_COLS;
      int kind = s->map[row][col];
      if (kind) *scene_px(s, x, y) = s->block[kind][(y % 16) * 16 + w % 16];
    }
  }
  // Sprites: coins spinning over the platforms, walkers pacing, a bird, the player.
  for (int c = 0; c < WORLD_COLS; c++) {
    for (int row = 1; row < MAP_ROWS; row++) {
      if (s->map[row][c] != B_GOLD || s->map[row - 1][c]) continue;
      static const int spin[4] = {4, 3, 1, 3};
      int half = spin[(t / 6 + c) % 4];
      scene_sprite(s, c * 16 + 8 - camera - 4, row * 16 - 16, 8, 14, half, [](int u, int v, int h) {
        int d = u - 4 < 0 ? 3 - u : u - 4;
        return d >= h ? 0 : v == 0 || v == 13 ? 0 : d == h - 1 ? 42 : v < 4 ? 43 : 40;
      });
    }
  }
  for (int k = 0; k < 6; k++) {
    int base = 40 + k * 250, pace = (t + k * 17) % 96, wx = base + (pace < 48 ? pace : 96 - pace);
    scene_sprite(s, wx - camera, 128, 16, 16, (t / 8) & 1, [](int u, int v, int f) {
      int du = u - 8, dv = v - 8;
      if (v >= 13) return (u < 6) == (f == 0) && u > 1 && u < 14 ? 54 : 0;
      if (du * du + dv * dv * 2 > 64) return 0;
      if (v >= 4 && v <= 6 && (u == 5 || u == 10)) return 49;
      if (v >= 5 && v <= 6 && (u == 5 || u == 10)) return 50;
      return v < 5 ? 47 : 51;
    });
  }
  int bx = (t * 2) % 400 - 40, by = 30 + (t % 40 < 20 ? t % 40 : 40 - t % 40);
  scene_sprite(s, bx, by, 16, 8, (t / 4) & 1, [](int u, int v, int f) {
    if (v >= 3 && v <= 5 && u >= 4 && u <= 11) return u == 10 && v == 3 ? 50 : 53;
    int wing = f ? v < 3 : v > 5;
    return wing && u >= 5 && u <= 10 ? 53 : u == 12 && v == 4 ? 40 : 0;
  });
  int frame = run ? (t / 5) % 3 : (t / 30) & 1, bob = run && frame == 1 ? -1 : 0;
  scene_sprite(s, 96, 120 + bob, 16, 24, frame, [run](int u, int v, int f) {
    if (v < 4) return u >= 4 && u <= 12 ? 45 : 0;
    if (v < 10) return u >= 5 && u <= 11 ? (u == 9 && v == 6 ? 49 + 1 : 44) : 0;
    if (v < 17) return u >= 3 && u <= 13 ? (u == 3 || u == 13 ? 44 : 46) : 0;
    int stride = run ? (f == 0 ? 2 : f == 2 ? -2 : 0) : 0;
    if ((u >= 5 + stride && u <= 7 + stride) || (u >= 9 - stride && u <= 11 - stride)) return v >= 22 ? 47 : 46;
    return 0;
  });
  // The status bar: score and time change now and then.
  for (int y = SCENE_FIELD; y < SCENE_H; y++)
    for (int x = 0; x < SCENE_W; x++) *scene_px(s, x, y) = (unsigned char)(y == SCENE_FIELD ? 59 : 56);
  char line[64];
  snprintf(line, sizeof line, "SCORE %06d  COINS %02d  TIME %03d", 1230 + t / 7 * 50, 3 + t / 23, 287 - t / 60);
  scene_text(s, 16, SCENE_FIELD + 9, line, 57);
  scene_text(s, 16, SCENE_FIELD + 9, "SCORE", 58);
}

// The scene into the frame: 533 x 400 (4:3, columns stretched 5:3 by nearest neighbour) or
// 640 x 400 (square pixels), rows doubled, centred on black; `square` 2: 640 x 400 at the top left.
static void scene_frame(const Scene *s, int square, unsigned char *rgba) {
  int w = square ? 640 : 533, h = 400, left = square == 2 ? 0 : (NET_TILES_W - w) / 2, top = square == 2 ? 0 : (NET_TILES_H - h) / 2;
  memset(rgba, 0, (size_t)NET_TILES_W * NET_TILES_H * 4);
  for (int i = 0; i < h; i++) {
    const unsigned char *row = s->pixels + (size_t)(i * SCENE_H / h) * SCENE_W;
    for (int j = 0; j < w; j++)
      putRgb(rgba + ((size_t)(top + i) * NET_TILES_W + left + j) * 4, s->rgb[row[(2 * j + 1) * SCENE_W / (2 * w)]]);
  }
}

// The scene's pictures: `motion` 0 still but for the sprites, 1 the camera scrolling 1, 2, 3 and 4
// pixels a picture for a quarter second each, the player running.
static void scene_pictures(Scene *s, int square, int motion, unsigned char *frames, int count) {
  int camera = 0;
  for (int t = 0; t < count; t++) {
    scene_draw(s, t, camera, motion);
    scene_frame(s, square, frames + (size_t)t * NET_TILES_W * NET_TILES_H * 4);
    if (motion) camera += 1 + (t / 15) % 4;
  }
}

int main() {
  const int PICTURES = 60;
  const size_t frameBytes = (size_t)NET_TILES_W * NET_TILES_H * 4;
  unsigned char *frames = (unsigned char *)malloc(frameBytes * PICTURES), *copy = (unsigned char *)malloc(frameBytes);
  char *packed = (char *)malloc((size_t)LZ4_compressBound(NET_TILES_W * NET_TILES_H));
  Scene *scene = (Scene *)calloc(1, sizeof *scene);
  if (!frames || !copy || !packed || !scene) return 1;
  scene_setup(scene);
  NetSink sink = {nullptr, countSend};
  struct Row {
    const char *name;
    int kind;  // 0 checker, 1 scene
    int content, moving, square;
  };
  const Row rows[] = {
      {"checker 320x200 content, still", 0, 320, 0, 0},
      {"checker 320x200 content, 10% moving", 0, 320, 1, 0},
      {"checker 320x200 content, full motion", 0, 320, 2, 0},
      {"checker 640x480 content, still", 0, 640, 0, 0},
      {"checker 640x480 content, 10% moving", 0, 640, 1, 0},
      {"checker 640x480 content, full motion", 0, 640, 2, 0},
      {"scene 320x200 at 533x400, still but for its sprites", 1, 320, 0, 0},
      {"scene 320x200 at 533x400, full motion", 1, 320, 1, 0},
      {"scene 320x200 at 640x400, still but for its sprites", 1, 320, 0, 1},
      {"scene 320x200 at 640x400, full motion", 1, 320, 1, 1},
      {"scene 320x200 as a 640x400 picture, still but for its sprites", 1, 320, 0, 2},
      {"scene 320x200 as a 640x400 picture, full motion", 1, 320, 1, 2},
  };
  printf("net_tiles: the scene is a 320 x 200 side-scroller: a sky in dithered bands, clouds at "
         "a quarter and checker-dithered hills at half the camera's speed, a map of 16 x 16 blocks (grass, "
         "earth, bricks, stone, gold, pipes) with pits and platforms, a running player, six walkers, spinning "
         "coins, a bird and a status bar whose numbers change; in full motion the camera scrolls 1, 2, 3 and "
         "4 pixels a picture in turn\n");
  volatile unsigned keep = 0;
  for (const Row &row : rows) {
    for (int i = 0; i < PICTURES && !row.kind; i++) paint(frames + frameBytes * i, row.content, row.moving, i);
    if (row.kind) scene_pictures(scene, row.square, row.moving, frames, PICTURES);
    // A fresh encoder: warm its palette and previous picture, then time a second's worth of pictures.
    NetTileEncoder *e = netTilesCreate();
    if (!e) return 1;
    if (row.square == 2) netTilesSetSize(e, 640, 400);
    memcpy(e->rgba, frames, frameBytes);
    int64_t cost = 0;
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
    printf("net_tiles: %s (%d colours): %.3f ms a picture (%.2fx LZ4_compress_default of the index picture, %.3f ms; %.2fx "
           "a memcpy of the frame, %.3f ms); %.0f bytes a picture, %.0f kbit/s a guest at 60 pictures a second\n",
           row.name, e->colourCount, encode * 1e3, encode / lz4, lz4 * 1e3, encode / copyTime, copyTime * 1e3, bytesPerPicture,
           bytesPerPicture * 60 * 8 / 1000);
    netTilesFree(e);
  }
  free(scene);
  free(frames);
  free(copy);
  free(packed);
  return 0;
}
