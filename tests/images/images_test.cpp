/*
 * Checks the launcher's picture cache, from decoding and scaling single buffers up to downloading
 * from a demo hub and drawing the textures in a window. The cache works by polling: imageGetAt
 * makes a slot for an address and returns null until the picture is ready, while imagesPump,
 * called once a frame, moves the slots through download, decoding and texture. Tests therefore
 * repeat both calls until a slot reaches the state they want. The endpoints are shared by the
 * whole process and must be loaded before addresses are asked for. Closing the cache and opening
 * it again on the same folder stands for a new run of the program.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <lz4.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/png.h"
#include "core/hash.h"
#include "demo_hub.h"
#include "launcher/endpoints.h"
#include "gpu/renderer.h"
#include "gpu/texture.h"
#include "launcher/images.h"
#include "log_capture.h"
#include "nelvo.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {

// Writes an endpoints file and loads it for the whole process. hubBase must come without a slash
// at the end, because the slash and the thumbnail path are appended here. The host is given
// without its port.
void setEndpoints(const std::string &hubBase) {
  std::string dir = testMakeDir("endpoints");
  testWriteText(dir + "/endpoints.txt", "hub_site = \"" + hubBase + "/\"\nhub_host = \"127.0.0.1\"\n"
                                        "video_thumb_base = \"" + hubBase + "/thumbs\"\n");
  ASSERT_EQ(endpointsLoad(dir.c_str()), 1);
}

// Builds a KVI file: the four letters, width and height, then the pixels as one LZ4 block. The
// sizes are not compared with the pixel count, so a test can write a header that contradicts its
// data. cut drops that many bytes from the end of the block and must not exceed its length.
std::string kvi(uint32_t w, uint32_t h, const std::vector<unsigned char> &pixels, size_t cut = 0) {
  std::string out("KVI1", 4);
  // Lowest byte first: a height of 1281, which is 0x0501, becomes 01 05 00 00.
  for (int i = 0; i < 4; i++) out += (char)(w >> (8 * i));
  for (int i = 0; i < 4; i++) out += (char)(h >> (8 * i));
  // LZ4_compressBound is the worst case for this input, so the compression below has room even
  // when the data does not shrink.
  std::vector<char> block(LZ4_compressBound((int)pixels.size()) + 1);
  int n = LZ4_compress_default((const char *)pixels.data(), block.data(), (int)pixels.size(), (int)block.size());
  out.append(block.data(), (size_t)n - cut);
  return out;
}

TEST(ImageKvi, OnlyWholeValidFilesDecode) {
  std::vector<unsigned char> px(2 * 3 * 4);
  // Gives 24 different values, 0 to 161, so a shifted or swapped byte shows up in the comparison.
  for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)(i * 7);
  // Enough data for 1 by 1281, so in that row the height is the one thing that can be refused.
  std::vector<unsigned char> big(1281 * 4, 9);
  std::string good = kvi(2, 3, px);
  std::string badMagic = good;
  badMagic[3] = '2';
  struct Case {
    const char *what;
    std::string bytes;
    bool valid;
  };
  // The mismatch row claims 3 by 3, which needs 36 bytes, while the block unpacks to 24. The
  // header row keeps the first 12 bytes: the letters and the two sizes with no block after them.
  const Case cases[] = {
      {"valid", good, true},
      {"width 0", kvi(0, 3, px), false},
      {"height 1281", kvi(1, 1281, big), false},
      {"bad magic", badMagic, false},
      {"cut block", kvi(2, 3, px, 3), false},
      {"size mismatch", kvi(3, 3, px), false},
      {"header only", good.substr(0, 12), false},
  };
  for (const Case &c : cases) {
    int w = 0, h = 0;
    // The decoded pixels belong to the caller and go back through free, which also takes the null
    // of a refused file.
    unsigned char *out = imageKviDecode((const unsigned char *)c.bytes.data(), c.bytes.size(), &w, &h);
    EXPECT_EQ(out != nullptr, c.valid) << c.what;
    if (out) {
      EXPECT_EQ(w, 2);
      EXPECT_EQ(h, 3);
      EXPECT_EQ(memcmp(out, px.data(), px.size()), 0);
    }
    free(out);
  }
}

// 4,194,304 x 1 to 1,280: m * (x + 1) passes 2^32 long before the last column.
TEST(ImageScale, WideSourceUsesWholeRange) {
  // One output column averages 4194304 / 1280 = 3276.8 source columns, and 4194304 * 1280 is about
  // 5.4 billion, more than 32 bits hold.
  const int w = 4194304, t = 1280;
  std::vector<unsigned char> src((size_t)w * 4, 0);
  for (int x = w - 4000; x < w; x++) memset(&src[(size_t)x * 4], 200, 4);  // the last box and some
  unsigned char *out = imageBoxScale(src.data(), w, 0, 0, w, 1, t, 1);
  ASSERT_NE(out, nullptr);
  // The lit part starts at source column 4190304. The last output column begins at about 4191027
  // and is wholly lit, and column 1277 ends at about 4187750 and is dark. Column 1278 is a mix of
  // both, so it is not checked.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[(t - 3) * 4], 0);
  EXPECT_EQ(out[(t - 1) * 4], 200);
  EXPECT_EQ(out[(t - 1) * 4 + 3], 200);
  free(out);
}

// Gives a test new folders and an unopened cache. The test opens it itself, after it has set the
// endpoints it needs.
class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cacheDir = testMakeDir("cache");
    dataDir = testMakeDir("data");
  }
  void TearDown() override {
    // Several tests, and the hub fixture's TearDown, have already closed the cache by now, so
    // imageCacheClose has to accept a closed one.
    imageCacheClose(&cache);
    // Loads from a folder without an endpoints file, so the addresses set by this test do not
    // carry over to the next.
    endpointsLoad(testMakeDir("none").c_str());
  }
  ImageCache cache = {};
  std::string cacheDir, dataDir;
};

// Checks which addresses the cache accepts, first with the thumbnails on the hub's own host, then
// with the two on different hosts.
TEST_F(ImageCacheTest, AllowList) {
  setEndpoints("http://127.0.0.1:9");
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  std::string shots = dataDir + "/screenshots/";
  // The same folder written with backslashes, since a local path may use either separator.
  std::string back = shots;
  for (char &c : back)
    if (c == '/') c = '\\';
  struct Case {
    std::string address;
    int local;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/covers/1.png", 0, true},
      {"https://127.0.0.1/covers/1.png", 0, true},
      {"http://www.127.0.0.1/x.png", 0, true},
      {"http://127.0.0.1.evil.test/x.png", 0, false},
      {"http://a.127.0.0.1/x.png", 0, false},
      {"http://127.0.0.10/x.png", 0, false},
      {"ftp://127.0.0.1/x.png", 0, false},
      {"http://127.0.0.1:9/thumbs/vi/abcdefghijk/mqdefault.jpg", 0, true},
      {"http://127.0.0.1:9/thumbs/vi/abcdefghij/mqdefault.jpg", 0, true},  // still the hub's own site
      {"", 0, false},
      {shots + "5/a.png", 1, true},
      {back + "5\\a.png", 1, true},
      {shots + "5/../../x.png", 1, false},
      {shots + "..\\x.png", 1, false},
      {shots + "5/..", 1, false},
      {dataDir + "/other/a.png", 1, false},
      {"http://127.0.0.1:9/covers/1.png", 1, false},
  };
  for (const Case &c : cases) EXPECT_EQ(imageAddressAllowed(&cache, c.address.c_str(), c.local) != 0, c.allowed) << c.address;
  imageCacheClose(&cache);

  // Thumbnails on another host: only the exact form under the thumbnail base.
  std::string dir = testMakeDir("endpoints");
  // With the hub on another host, a thumbnail can no longer pass as one of the hub's own pictures,
  // so the rows below depend on the thumbnail rule alone.
  testWriteText(dir + "/endpoints.txt", "hub_host = \"hub.test\"\nvideo_thumb_base = \"https://thumbs.test\"\n");
  ASSERT_EQ(endpointsLoad(dir.c_str()), 1);
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  // The accepted ids have 11 characters, with - and _ allowed. An id of ten, which passed above on
  // the hub's own host, is refused here, and so are another file name, a query after the name and
  // a host that merely starts with the right one.
  const Case thumbs[] = {
      {"https://thumbs.test/vi/abcdefghijk/mqdefault.jpg", 0, true},
      {"https://thumbs.test/vi/abc-efg_ijk/hqdefault.jpg", 0, true},
      {"https://thumbs.test/vi/abcdefghijk/default.jpg", 0, true},
      {"https://thumbs.test/vi/abcdefghij/mqdefault.jpg", 0, false},
      {"https://thumbs.test/vi/abcdefghijk/maxres.jpg", 0, false},
      {"https://thumbs.test/vi/abcdefghijk/mqdefault.jpg?x", 0, false},
      {"https://thumbs.test/vi/abcdefgh!jk/mqdefault.jpg", 0, false},
      {"https://thumbs.test.evil/vi/abcdefghijk/mqdefault.jpg", 0, false},
  };
  for (const Case &c : thumbs) EXPECT_EQ(imageAddressAllowed(&cache, c.address.c_str(), 0) != 0, c.allowed) << c.address;
  // Refused addresses make no slot.
  EXPECT_EQ(imageGetAt(&cache, "https://evil.test/x.png", 2, 0), nullptr);
  EXPECT_EQ(cache.slotCount, 0);
}

TEST_F(ImageCacheTest, FullSlotTableLeavesTheNextAddressOut) {
  setEndpoints("http://127.0.0.1:9");
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  TestLogCapture log;
  char address[128];
  // imagesPump is not called in this test, so no request goes out; asking is enough to take a
  // slot.
  for (int i = 0; i < IMAGE_SLOTS_MAX; i++) {
    snprintf(address, sizeof address, "http://127.0.0.1:9/covers/%d.png", i);
    EXPECT_EQ(imageGetAt(&cache, address, 2, 0), nullptr);
  }
  EXPECT_EQ(cache.slotCount, IMAGE_SLOTS_MAX);
  EXPECT_EQ(imageGetAt(&cache, "http://127.0.0.1:9/covers/extra.png", 2, 0), nullptr);
  // The text holds the number 1024, so a change of IMAGE_SLOTS_MAX has to be made here as well.
  EXPECT_TRUE(log.contains("images: 1024 slots are in use, http://127.0.0.1:9/covers/extra.png is left without a picture"));
  EXPECT_EQ(cache.slotCount, IMAGE_SLOTS_MAX);
}

TEST_F(ImageCacheTest, PrefetchStopsAtSixPending) {
  setEndpoints("http://127.0.0.1:9");
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  // Static so that the lambda below can use it without a capture. It also has to outlive the pump,
  // because the cache is handed pointers into these strings.
  static std::vector<std::string> urls;
  urls.clear();
  for (int i = 0; i < 20; i++) urls.push_back("http://127.0.0.1:9/covers/p" + std::to_string(i) + ".png");
  urls[0] = "https://elsewhere.test/x.png";  // refused: no slot, not pending
  // Answers with the address and kind for an index, and with 0 past the end of the list. Index 1
  // gets the odd kind 99 to show that the kind reaches its slot unchanged.
  cache.prefetch = [](void *, int index, const char **address, ImageKind *kind) -> int {
    if (index >= (int)urls.size()) return 0;
    *address = urls[index].c_str();
    *kind = index == 1 ? 99 : IMAGE_PREVIEW;
    return 1;
  };
  // A single pass without a window. Index 0 is refused and uses up none of the six places, so
  // indices 1 to 6 fill slots 0 to 5 and the other 13 addresses wait.
  imagesPump(&cache, nullptr, 1);
  ASSERT_EQ(cache.slotCount, 6);  // the refused one makes no slot and does not count
  EXPECT_STREQ(cache.slots[0].address, urls[1].c_str());
  EXPECT_EQ(cache.slots[0].kind, 99);
  EXPECT_STREQ(cache.slots[5].address, urls[6].c_str());
}

// Sparse files of 50 MiB each: 12 of them make 600 MiB without writing it.
TEST_F(ImageCacheTest, TrimsOldestFirstAtOpen) {
  std::string images = cacheDir + "/images";
  // Has to exist before the cache is opened, since the old files are planted in it first.
  CreateDirectoryA(images.c_str(), nullptr);
  const uint64_t fifty = 50ull << 20;
  for (int i = 0; i < 12; i++) {
    char path[1200];
    // File 0, the oldest, gets the highest name, 0x10b, and file 11 the lowest, 0x100. Trimming in
    // the order of names would remove the wrong two.
    snprintf(path, sizeof path, "%s/%016x", images.c_str(), 0x100 + (11 - i));  // names against age order
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = (LONGLONG)fifty;
    // Moving the pointer and setting the end there gives the file its size without a write.
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    FILETIME t;
    ULARGE_INTEGER v;
    // File times count steps of 100 nanoseconds, so ten million of them are one second.
    v.QuadPart = 132000000000000000ull + (uint64_t)i * 10000000ull;  // file i is i seconds newer
    t.dwLowDateTime = v.LowPart;
    t.dwHighDateTime = v.HighPart;
    // Sets the time of the last write and leaves the other two alone. It comes after the resize,
    // which could otherwise move that time to now.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
  }
  TestLogCapture log;
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  // 600 MiB is over the limit of 512. Without the oldest file it is 550, still over, and without
  // the second it is 500, so trimming stops with ten files left.
  EXPECT_EQ(cache.trackedSize, 10 * fifty);
  EXPECT_TRUE(log.contains("images: the cache was over 512 MB, 2 old files removed"));
  for (int i = 0; i < 12; i++) {
    char path[1200];
    snprintf(path, sizeof path, "%s/%016x", images.c_str(), 0x100 + (11 - i));
    EXPECT_EQ(testFileExists(path), i >= 2) << i;
  }
}

// ---- Against the demo hub ------------------------------------------------------------------

uint32_t nameColour(const char *name) {
  Sha256Ctx c;
  sha256Init(&c);
  sha256Update(&c, name, strlen(name));
  unsigned char d[32];
  sha256Final(&c, d);
  return (uint32_t)d[0] << 16 | (uint32_t)d[1] << 8 | d[2];
}

// Reads one pixel of the window's software frame as 0xRRGGBB. A point outside the window, or a
// window without pixels, gives 0, which looks the same as black.
uint32_t pixelAt(Context *c, int x, int y) {
  PlatformWindow *w = c->window;
  if (!w->pixels || x < 0 || y < 0 || x >= w->softWidth || y >= w->softHeight) return 0;
  return w->pixels[y * w->softWidth + x] & 0xFFFFFF;
}

// Compares channel by channel and lets each differ by up to 3, which leaves room for rounding in
// scaling and blending: 0x102030 matches 0x132030 but not 0x142030.
bool closeColour(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
    if (d < -3 || d > 3) return false;
  }
  return true;
}

// Address and kind together name a picture: the same address in two kinds takes two slots.
struct Want {
  std::string address;
  ImageKind kind;
};

// Adds a running demo hub and an open window to the cache folders. The hub has to start before its
// base address can go into the endpoints.
class ImageHubTest : public ImageCacheTest {
 protected:
  void SetUp() override {
    ImageCacheTest::SetUp();
    ASSERT_TRUE(hub.start()) << "the demo hub is started by tests/support/with_hub.sh";
    setEndpoints(hub.base());
    ASSERT_NE(ui.open(480, 320, "images"), nullptr);
  }
  void TearDown() override {
    // Closed while the window is still open, because the textures in the cache belong to that
    // window's renderer.
    imageCacheClose(&cache);
    ui.close();
    ImageCacheTest::TearDown();
  }
  std::string at(const char *path) { return hub.base() + path; }

  // Pumps the main window until every wanted picture has a texture (or gave up); the textures.
  std::vector<Texture *> load(const std::vector<Want> &wants, Context *ctx = nullptr, int frames = 600) {
    std::vector<Texture *> got(wants.size(), nullptr);
    Context *c = ctx ? ctx : ui.ctx;
    for (int f = 0; f < frames; f++) {
      // pass is shared by all loops of a test and just counts up, so a later call does not repeat
      // a frame number.
      imagesPump(&cache, c, ++pass);
      bool all = true;
      for (size_t i = 0; i < wants.size(); i++) {
        got[i] = imageGetAt(&cache, wants[i].address.c_str(), wants[i].kind, 0);
        if (!got[i]) all = false;
      }
      if (all) break;
      Sleep(5);
    }
    return got;
  }
  // Slots without an address are free and are skipped. The renderer is not compared, so with two
  // windows this finds whichever slot comes first.
  ImageSlot *slotOf(const std::string &address, ImageKind kind) {
    for (int i = 0; i < cache.slotCount; i++)
      if (cache.slots[i].address && address == cache.slots[i].address && cache.slots[i].kind == kind) return &cache.slots[i];
    return nullptr;
  }
  // Draws the textures side by side; with KVT_IMAGES_DUMP set, the frame is kept as a PNG there.
  void draw(const std::vector<Texture *> &textures) {
    ASSERT_TRUE(ui.frame([&](Context *c) {
      imagesPump(&cache, c, ++pass);
      const Color white = {1, 1, 1, 1};
      float x = 10;
      for (Texture *t : textures) {
        drawTexture(contextRenderer(c), x, 10, (float)t->width, (float)t->height, t, &white, 0, 0, 1, 1);
        x += t->width + 10;
      }
    }));
    const char *dump = getenv("KVT_IMAGES_DUMP");
    if (dump) {
      PlatformWindow *w = ui.ctx->window;
      std::string path = std::string(dump) + "/images-" + std::to_string(dumps++) + ".png";
      std::vector<uint32_t> rgba((size_t)w->softWidth * w->softHeight);
      for (size_t i = 0; i < rgba.size(); i++) {
        uint32_t p = w->pixels[i];
        // The window keeps 0xRRGGBB, while the PNG wants the bytes red, green, blue, alpha. Red
        // and blue change places and alpha becomes 255: 0x112233 turns into 0xFF332211, stored as
        // 11 22 33 FF.
        rgba[i] = 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
      }
      pngWriteFile(path.c_str(), w->softWidth, w->softHeight, 4, rgba.data(), w->softWidth * 4);
    }
  }
  void drawAndCheck(Texture *t, const char *name) {
    ASSERT_NE(t, nullptr);
    draw({t});
    // The texture starts at (10, 10), so this looks four pixels inside its corner, clear of the
    // edge.
    EXPECT_TRUE(closeColour(pixelAt(ui.ctx, 14, 14), nameColour(name))) << name << " " << std::hex << pixelAt(ui.ctx, 14, 14);
  }

  DemoHub hub;
  UiHarness ui;
  uint64_t pass = 0;
  int dumps = 0;
};

TEST_F(ImageHubTest, FirstRunCachesSecondRunDrawsFromCache) {
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  // The first two rows share an address but not a kind, to show that one download serves both.
  const std::vector<Want> wants = {
      {at("/covers/101.png"), IMAGE_PREVIEW},
      {at("/covers/101.png"), IMAGE_AVATAR},
      {at("/shots/101-1.png"), IMAGE_LARGE},
      {at("/thumbs/vi/abcdefghijk/mqdefault.jpg"), IMAGE_SMALL},
  };
  std::vector<Texture *> first = load(wants);
  for (size_t i = 0; i < wants.size(); i++) ASSERT_NE(first[i], nullptr) << wants[i].address;
  EXPECT_EQ(first[0]->height, 384);  // 300 x 420 scaled to fit 384
  // 300 * 384 / 420 is 274.3, rounded to 274.
  EXPECT_EQ(first[0]->width, 274);
  EXPECT_EQ(first[1]->width, 128);
  EXPECT_EQ(first[1]->height, 128);
  EXPECT_EQ(first[2]->width, 640);   // smaller than 1280: unscaled
  EXPECT_EQ(first[3]->width, 128);
  std::string log = hub.log();
  EXPECT_EQ(hub.countRequests(log, "/covers/101.png"), 1);  // two kinds, one download
  char p384[1300], p128[1300];
  ASSERT_TRUE(imageCacheFilePath(&cache, wants[0].address.c_str(), IMAGE_PREVIEW, p384, sizeof p384));
  ASSERT_TRUE(imageCacheFilePath(&cache, wants[1].address.c_str(), IMAGE_AVATAR, p128, sizeof p128));
  // The cache file's name carries the size and, for an avatar, the round shape, so the two kinds
  // of one picture do not overwrite each other.
  EXPECT_NE(strstr(p384, "-384.kvi"), nullptr);
  EXPECT_NE(strstr(p128, "-128-round.kvi"), nullptr);
  for (const char *p : {p384, p128}) EXPECT_EQ(testReadFile(p).substr(0, 4), "KVI1") << p;
  drawAndCheck(first[0], "covers/101");
  imageCacheClose(&cache);

  // Empties the hub's request log, so the counts below belong to the second run alone.
  ASSERT_TRUE(hub.clear());
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  std::vector<Texture *> second = load(wants);
  for (size_t i = 0; i < wants.size(); i++) ASSERT_NE(second[i], nullptr) << wants[i].address;
  EXPECT_EQ(second[0]->width, 274);
  log = hub.log();
  // None of the three kinds of path may be requested: the second run lives on the cache folder.
  for (const char *folder : {"/covers/", "/shots/", "/thumbs/"}) EXPECT_EQ(hub.countRequests(log, folder), 0) << log;
  drawAndCheck(second[0], "covers/101");
  drawAndCheck(second[2], "shots/101-1");
  // The avatar is a disc: its corner is the window's background, its centre the picture.
  draw({second[1], second[3]});
  // The avatar covers 128 pixels from (10, 10), so (74, 74) is its centre, and (11, 11) lies in
  // the corner that the disc leaves free.
  EXPECT_NE(pixelAt(ui.ctx, 11, 11), pixelAt(ui.ctx, 10 + 64, 10 + 64));
  EXPECT_TRUE(closeColour(pixelAt(ui.ctx, 10 + 40, 10 + 64), nameColour("covers/101")));
}

TEST_F(ImageHubTest, SecondWindowGetsItsOwnTexturesAndLeavesTheMainOnes) {
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  const std::vector<Want> wants = {{at("/covers/102.png"), IMAGE_PREVIEW}, {at("/avatars/u7.png"), IMAGE_AVATAR}};
  std::vector<Texture *> main = load(wants);
  ASSERT_NE(main[0], nullptr);
  ASSERT_NE(main[1], nullptr);
  Renderer *mainRenderer = contextRenderer(ui.ctx);
  EXPECT_EQ(main[0]->owner, mainRenderer);

  Context *second = contextOpenWindow("second", 320, 240);
  ASSERT_NE(second, nullptr);
  // Same cache, same pictures, another window: a texture can be drawn just by the renderer that
  // owns it, so new ones have to be made.
  std::vector<Texture *> other = load(wants, second);
  ASSERT_NE(other[0], nullptr);
  EXPECT_EQ(other[0]->owner, contextRenderer(second));
  EXPECT_NE(other[0], main[0]);
  EXPECT_EQ(other[1]->owner, contextRenderer(second));

  // The second window goes; its textures go with it, the main window's stay.
  int slots = 0;
  // Freed slots stay inside slotCount with a null address, so the live ones are counted by
  // address. Two pictures in two windows make four.
  for (int i = 0; i < cache.slotCount; i++) slots += cache.slots[i].address != nullptr;
  EXPECT_EQ(slots, 4);
  // The test does not tell the cache about this; the second window's slots have to disappear
  // through the destruction itself.
  contextDestroy(second);
  slots = 0;
  for (int i = 0; i < cache.slotCount; i++) {
    slots += cache.slots[i].address != nullptr;
    if (cache.slots[i].address) EXPECT_EQ(cache.slots[i].renderer, mainRenderer);
  }
  EXPECT_EQ(slots, 2);
  std::vector<Texture *> again = load(wants);
  // The same pointers as before show that the main window's textures were kept and not made again.
  EXPECT_EQ(again[0], main[0]);
  EXPECT_EQ(again[1], main[1]);
  EXPECT_EQ(again[0]->owner, mainRenderer);
  drawAndCheck(again[0], "covers/102");
}

TEST_F(ImageHubTest, NotFoundRetriesThreeTimesThenGivesUp) {
  // With times 0 the answer is repeated for as long as the script stands, so the retries get the
  // 404 as well.
  ASSERT_TRUE(hub.script("{\"path\":\"/covers/gone.png\",\"status\":404,\"times\":0}"));
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  TestLogCapture log;
  std::string address = at("/covers/gone.png");
  std::vector<uint64_t> waits;
  int lastRetries = 0;
  for (int f = 0; f < 2000; f++) {
    imagesPump(&cache, ui.ctx, ++pass);
    EXPECT_EQ(imageGetAt(&cache, address.c_str(), IMAGE_PREVIEW, 0), nullptr);
    ImageSlot *s = slotOf(address, IMAGE_PREVIEW);
    ASSERT_NE(s, nullptr);
    // Records one wait for each failure, at the frame where the retry count has changed. The
    // distance is taken from the cache's own frame counter, which the waits are measured in.
    if (s->retries != lastRetries && s->state == IMAGE_RETRY) waits.push_back(s->retryFrame - cache.frame);
    lastRetries = s->retries;
    if (s->state == IMAGE_FAILED) break;
    Sleep(2);
  }
  ImageSlot *s = slotOf(address, IMAGE_PREVIEW);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, IMAGE_FAILED);
  // The wait doubles after each failure, counted in frames.
  EXPECT_EQ(waits, (std::vector<uint64_t>{30, 60, 120}));
  for (int n = 1; n <= 3; n++)
    EXPECT_TRUE(log.contains("images: " + address + " failed, retry " + std::to_string(n) + ": HTTP 404")) << n;
  EXPECT_TRUE(log.contains("images: " + address + " failed after 3 attempts: HTTP 404"));
  // The first request and three retries. The count in the log message covers the retries.
  EXPECT_EQ(hub.countRequests(hub.log(), "/covers/gone.png"), 4);
}

// A downloaded file that is empty or cannot be read is a decode failure that the retries count:
// an empty one is deleted and downloaded again, a locked one is given up after three retries.
TEST_F(ImageHubTest, AnEmptyOrUnreadableDownloadIsAFailureThatCounts) {
  struct Case {
    const char *name;
    bool locked;
    int state;
    int downloads;
  } cases[] = {{"/covers/empty.png", false, IMAGE_READY, 1}, {"/covers/locked.png", true, IMAGE_FAILED, 0}};
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestLogCapture log;
    std::string address = at(c.name);
    char path[1300];
    // Puts an empty file where the download would be stored, so the cache finds it there instead
    // of asking the hub first.
    ASSERT_TRUE(imageDownloadPath(&cache, address.c_str(), path, sizeof path));
    ASSERT_TRUE(testWriteFile(path, "", 0));
    // A share mode of 0 makes every other attempt to open the file fail until this handle is
    // closed.
    HANDLE lock = c.locked ? CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) : INVALID_HANDLE_VALUE;
    ImageSlot *s = nullptr;
    for (int f = 0; f < 1500; f++) {
      imagesPump(&cache, ui.ctx, ++pass);
      imageGetAt(&cache, address.c_str(), IMAGE_PREVIEW, 0);
      s = slotOf(address, IMAGE_PREVIEW);
      if (s && (s->state == IMAGE_READY || s->state == IMAGE_FAILED)) break;
      Sleep(2);
    }
    // Comes before the assertions, so a failure there does not leave the file locked.
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, c.state);
    EXPECT_TRUE(log.contains("images: " + address + " failed, retry 1: decode"));
    EXPECT_EQ(hub.countRequests(hub.log(), c.name), c.downloads);
  }
}

// Pictures given up while no answer came are asked again once a download is answered.
TEST_F(ImageHubTest, PicturesGivenUpWithoutAnAnswerComeBackWhenTheHubAnswers) {
  // The hub drops the connection without an answer. That differs from a 404, which is an answer
  // and is given up for good in the test above.
  ASSERT_TRUE(hub.script("{\"path\":\"/covers/away.png\",\"drop\":true,\"times\":0}"));
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  std::string away = at("/covers/away.png"), answered = at("/covers/answered.png");
  ImageSlot *s = nullptr;
  for (int f = 0; f < 2000; f++) {
    imagesPump(&cache, ui.ctx, ++pass);
    imageGetAt(&cache, away.c_str(), IMAGE_PREVIEW, 0);
    s = slotOf(away, IMAGE_PREVIEW);
    if (s && s->state == IMAGE_FAILED) break;
    Sleep(2);
  }
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state, IMAGE_FAILED);
  // Lifts the script and empties the log, so the hub would now serve the picture if it were asked.
  ASSERT_TRUE(hub.clear());
  // The picture given up is waiting for a sign that the hub can be reached. The download of the
  // second address is that sign, so both have to be loaded together.
  std::vector<Texture *> got = load({{away, IMAGE_PREVIEW}, {answered, IMAGE_PREVIEW}}, nullptr, 1500);
  EXPECT_NE(got[1], nullptr);
  EXPECT_NE(got[0], nullptr) << "asked again after the other picture's answer";
  EXPECT_EQ(hub.countRequests(hub.log(), "/covers/away.png"), 1);
}

// Asked for once and no longer drawn: within a few frames nothing is queued or in flight for it
// any more, and it is never fetched again.
TEST_F(ImageHubTest, APictureNoLongerDrawnCostsNothing) {
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  std::string address = at("/covers/once.png");
  imagesPump(&cache, ui.ctx, ++pass);
  EXPECT_EQ(imageGetAt(&cache, address.c_str(), IMAGE_PREVIEW, 0), nullptr);
  // These frames pump without asking for the picture, as when it has scrolled out of view.
  for (int f = 0; f < 40; f++) {
    imagesPump(&cache, ui.ctx, ++pass);
    Sleep(5);
  }
  ImageSlot *s = slotOf(address, IMAGE_PREVIEW);
  ASSERT_NE(s, nullptr);
  // Where the slot ends up depends on how far the download got before it was dropped, so three
  // states are accepted. A pending request or a queued job is not.
  EXPECT_TRUE(s->state == IMAGE_NEW || s->state == IMAGE_FETCH || s->state == IMAGE_READY) << s->state;
  EXPECT_EQ(s->request, nullptr);
  EXPECT_EQ(cache.jobCount, 0);
  EXPECT_LE(hub.countRequests(hub.log(), "/covers/once.png"), 1);
}

TEST_F(ImageHubTest, BodyLimitIsEightMebibytes) {
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  TestLogCapture log;
  // 8 * 1024 * 1024 is 8388608: the first body is exactly at the limit and the second is one byte
  // over it.
  std::string kept = at("/sized/8388608.png"), refused = at("/sized/8388609.png");
  std::vector<Texture *> got = load({{kept, IMAGE_PREVIEW}}, nullptr, 1500);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0]->width, 64);
  for (int f = 0; f < 1500; f++) {
    imagesPump(&cache, ui.ctx, ++pass);
    imageGetAt(&cache, refused.c_str(), IMAGE_PREVIEW, 0);
    ImageSlot *s = slotOf(refused, IMAGE_PREVIEW);
    // The first failure is enough, so the test does not sit through the later waits.
    if (s && s->retries > 0) break;
    Sleep(5);
  }
  // A body over the limit is reported with status 0 and not with the status the hub sent.
  EXPECT_TRUE(log.contains("images: " + refused + " failed, retry 1: HTTP 0"));
}

TEST_F(ImageHubTest, DamagedCacheFilesAreRebuiltFromTheDownload) {
  ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
  std::string address = at("/covers/103.png");
  // Leaves both the download and the finished cache file on disk; the rest of the test damages
  // just the second.
  ASSERT_NE(load({{address, IMAGE_PREVIEW}})[0], nullptr);
  char path[1300];
  ASSERT_TRUE(imageCacheFilePath(&cache, address.c_str(), IMAGE_PREVIEW, path, sizeof path));
  std::string good = testReadFile(path);
  imageCacheClose(&cache);
  std::string zeroWidth = good, badMagic = good;
  // Bytes 4 to 7 are the width, right after the four letters.
  memset(&zeroWidth[4], 0, 4);
  badMagic[0] = 'X';
  const std::string damaged[] = {zeroWidth, badMagic, good.substr(0, good.size() - 10)};
  ASSERT_TRUE(hub.clear());
  for (const std::string &bytes : damaged) {
    // The damaged file is put in place while the cache is closed, so the next open meets it as a
    // leftover of an earlier run.
    ASSERT_TRUE(testWriteFile(path, bytes.data(), bytes.size()));
    ASSERT_TRUE(imageCacheOpen(&cache, cacheDir.c_str(), dataDir.c_str()));
    Texture *t = load({{address, IMAGE_PREVIEW}})[0];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->height, 384);
    imageCacheClose(&cache);
    // The rebuilt file must equal the first one byte for byte, so the damage is gone from disk and
    // not just from the screen.
    EXPECT_EQ(testReadFile(path), good);
  }
  // The log was emptied before the loop, so this shows that all three rebuilds used the stored
  // download.
  EXPECT_EQ(hub.countRequests(hub.log(), "/covers/"), 0);
}

}  // namespace
