// Decoding of encoded pictures and WebP thumbnails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop
#include <stb_image.h>
#include <webp/encode.h>

#include "app/png.h"
#include "app/thumbnail.h"
#include "controls/image.h"
#include "core/log.h"
#include "log_capture.h"
#include "testkit.h"

namespace {
using Bytes = std::vector<unsigned char>;


// Builds a test picture in which a misplaced pixel or swapped channel shows up. Red ramps from 0
// to 255 across the width and green down the height: with w = 37, x = 1 gives 1 * 255 / 36 = 7 and
// x = 36 gives 255. Alpha runs from 255 down to 240 and repeats every 16 columns, so a decoder
// that forces it opaque fails a byte comparison.
Bytes rgbaPattern(int w, int h) {
  Bytes px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char *p = &px[((size_t)y * w + x) * 4];
      // A side of one pixel would divide by zero here, so the divisor falls back to 1 and the ramp
      // stays at 0.
      p[0] = (unsigned char)(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = (unsigned char)(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = (unsigned char)((x + y) & 255);
      p[3] = (unsigned char)(255 - (x & 15));
    }
  return px;
}

// Encodes tightly packed pixels and copies the result into a vector, so callers have nothing to
// free. The check is EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one.
Bytes png(const Bytes &px, int w, int h, int channels = 4) {
  size_t len = 0;
  unsigned char *p = pngEncodePacked(px.data(), w, h, channels, &len);
  EXPECT_NE(p, nullptr);
  Bytes out(p, p + len);
  free(p);
  return out;
}

// The stb_image_write callback. One picture arrives in several pieces, so each is appended to the
// vector behind ctx instead of replacing what is there.
void appendBytes(void *ctx, void *data, int size) {
  Bytes *b = (Bytes *)ctx;
  b->insert(b->end(), (unsigned char *)data, (unsigned char *)data + size);
}

// One flat colour, 200, 40, 90, keeps the JPEG loss small, so that decoded pixels can be compared
// within a narrow tolerance.
Bytes jpeg(int w, int h) {
  Bytes rgb((size_t)w * h * 3, 0);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 200;
    rgb[i + 1] = 40;
    rgb[i + 2] = 90;
  }
  Bytes out;
  EXPECT_TRUE(stbi_write_jpg_to_func(appendBytes, &out, w, h, 3, rgb.data(), 90));
  return out;
}

// A PNG signature and IHDR claiming w x h, followed by no usable pixel data.
Bytes pngHeaderOnly(uint32_t w, uint32_t h) {
  // Borrows the first 33 bytes of a real 1 x 1 PNG: 8 of signature, then the IHDR chunk with 4 of
  // length, 4 of type, 13 of data and 4 of CRC.
  Bytes tiny = png(Bytes(4, 0xFF), 1, 1);
  Bytes out;
  for (size_t i = 0; i < 33 && i < tiny.size(); i++) out.push_back(tiny[i]);
  // Width sits at offset 16 and height at 20, both big-endian. 2049 is 0x801 and becomes 0, 0, 8,
  // 1.
  for (int i = 0; i < 4; i++) {
    out[16 + i] = (unsigned char)(w >> (24 - 8 * i));
    out[20 + i] = (unsigned char)(h >> (24 - 8 * i));
  }
  // a CRC over the changed IHDR is not needed: the size check comes first
  const unsigned char idat[16] = {0, 0, 0, 4, 'I', 'D', 'A', 'T', 1, 2, 3, 4, 0, 0, 0, 0};
  for (unsigned char c : idat) out.push_back(c);
  return out;
}
}  // namespace

TEST(ImageDecode, PngAndJpeg) {
  const int w = 37, h = 21;
  Bytes px = rgbaPattern(w, h);
  Bytes file = png(px, w, h);
  int dw = 0, dh = 0;
  unsigned char *out = imageDecodeMemory(file.data(), file.size(), &dw, &dh);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  // PNG is lossless, so the pixels must match byte for byte, including the alpha values below 255.
  EXPECT_EQ(0, memcmp(out, px.data(), px.size()));
  imageFree(out);
  // Grey PNG comes out as RGBA with opaque alpha.
  Bytes grey = png(Bytes{10, 20, 30, 40}, 2, 2, 1);
  out = imageDecodeMemory(grey.data(), grey.size(), &dw, &dh);
  ASSERT_NE(out, nullptr);
  const unsigned char want[16] = {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255};
  EXPECT_EQ(0, memcmp(out, want, 16));
  imageFree(out);
  Bytes j = jpeg(16, 8);
  out = imageDecodeMemory(j.data(), j.size(), &dw, &dh);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(dw, 16);
  EXPECT_EQ(dh, 8);
  // JPEG is lossy, hence the tolerance of 6. It carries no alpha, so the fourth channel must be
  // filled in as 255.
  EXPECT_NEAR(out[0], 200, 6);
  EXPECT_NEAR(out[1], 40, 6);
  EXPECT_NEAR(out[2], 90, 6);
  EXPECT_EQ(out[3], 255);
  imageFree(out);
}

TEST(ImageDecode, FourMiPixelLimit) {
  // 2048 * 2048 = 4194304 is exactly 4 Mi, so the limit itself is still accepted. The refused
  // sizes below start just above it: 1 x 4194305 is a single pixel too many.
  Bytes ok = jpeg(2048, 2048);
  int w = 0, h = 0;
  unsigned char *out = imageDecodeMemory(ok.data(), ok.size(), &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, 2048);
  imageFree(out);
  struct Case { const char *what; Bytes data; const char *message; };
  const Case cases[] = {
      {"JPEG 2049 x 2048", jpeg(2049, 2048), "image: 2049 by 2048 exceeds the limit of 4 Mi pixels"},
      // Headers alone: the refusal comes from the declared size, before any pixel is decoded.
      {"PNG header 2049 x 2048", pngHeaderOnly(2049, 2048), "image: 2049 by 2048 exceeds the limit of 4 Mi pixels"},
      {"PNG header 1 x 4194305", pngHeaderOnly(1, 4194305), "image: 1 by 4194305 exceeds the limit of 4 Mi pixels"},
      // stb_image's own header check refuses sizes whose byte count overflows its arithmetic
      {"PNG header 65536 x 65536", pngHeaderOnly(65536, 65536), "image: the data is neither WebP, JPEG nor PNG: "},
  };
  for (const Case &c : cases) {
    std::string log = testLogged([&] { EXPECT_EQ(imageDecodeMemory(c.data.data(), c.data.size(), &w, &h), nullptr); });
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
  }
  // The same limit for WebP.
  std::vector<unsigned char> flat((size_t)2049 * 2048 * 4, 0x80);
  uint8_t *webp = nullptr;
  // The fourth argument is the row stride in bytes, 2049 * 4. libwebp allocates the output, which
  // is why it goes back through WebPFree, and only after the decode has read it.
  size_t n = WebPEncodeLosslessRGBA(flat.data(), 2049, 2048, 2049 * 4, &webp);
  ASSERT_GT(n, 0u);
  std::string log = testLogged([&] { EXPECT_EQ(imageDecodeMemory(webp, n, &w, &h), nullptr); });
  WebPFree(webp);
  EXPECT_NE(log.find("image: WebP of 2049 by 2048 exceeds the limit of 4 Mi pixels"), std::string::npos) << log;
}

// Pictures in formats that the picture decoder does not take, written by stb_image_write or by hand.
Bytes otherFormats(const char *kind) {
  // An unknown kind leaves this empty, which the caller's size assertion catches.
  Bytes out;
  auto sink = [](void *user, void *data, int size) {
    Bytes *b = static_cast<Bytes *>(user);
    b->insert(b->end(), (unsigned char *)data, (unsigned char *)data + size);
  };
  Bytes rgba = rgbaPattern(16, 16);
  std::string k = kind;
  if (k == "tga") stbi_write_tga_to_func(sink, &out, 16, 16, 4, rgba.data());
  if (k == "bmp") stbi_write_bmp_to_func(sink, &out, 16, 16, 4, rgba.data());
  if (k == "hdr" || k == "hdr cut") {  // run-length scanlines: 2 2 width, then four channel runs
    std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 16\n";
    out.assign(head.begin(), head.end());
    for (int y = 0; y < 16; y++) {
      // The width follows the 2, 2 marker as high and low byte. A count byte above 128 means a run
      // of count - 128 equal values, so 144 covers all 16 pixels with one value. A scanline is
      // thus 4 + 4 * 2 = 12 bytes.
      out.insert(out.end(), {2, 2, 0, 16});
      for (int c = 0; c < 4; c++) out.insert(out.end(), {128 + 16, (unsigned char)(c == 3 ? 128 : 100)});
    }
    if (k == "hdr cut") out.resize(head.size() + 4 * 2 + 3);  // inside the third scanline's runs
  }
  if (k == "psd") {  // signature, version 1, 6 reserved, 3 channels, 16 x 16, 8 bits, RGB, empty sections
    out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 16, 0, 8, 0, 3};
    // Three sections, each given as a 4-byte length of zero.
    out.insert(out.end(), 12, 0);
    out.insert(out.end(), {0, 0});  // raw data
    out.insert(out.end(), 16 * 16 * 3, 0x80);
  }
  if (k == "pnm") {
    std::string head = "P6\n16 16\n255\n";
    out.assign(head.begin(), head.end());
    out.insert(out.end(), 16 * 16 * 3, 0x40);
  }
  if (k == "gif") {
    std::string head = "GIF89a";
    out.assign(head.begin(), head.end());
    // Width and height are little-endian here, unlike in the PSD header. The trailer follows
    // directly, so the file holds no image at all.
    out.insert(out.end(), {16, 0, 16, 0, 0, 0, 0, ';'});
  }
  return out;
}

TEST(ImageDecode, OnlyWebpJpegAndPngAreDecoded) {
  // A cut Radiance picture used to hang the decoder; every other format is now unknown to it.
  const char *kinds[] = {"tga", "bmp", "hdr", "hdr cut", "psd", "pnm", "gif"};
  for (const char *k : kinds) {
    Bytes data = otherFormats(k);
    // Guards against a generator that wrote nothing: empty input would also be refused, but for
    // another reason.
    ASSERT_GT(data.size(), 8u) << k;
    int w = -1, h = -1;
    std::string log = testLogged([&] { EXPECT_EQ(imageDecodeMemory(data.data(), data.size(), &w, &h), nullptr) << k; });
    EXPECT_NE(log.find("image: the data is neither WebP, JPEG nor PNG: "), std::string::npos) << k << "\n" << log;
    int c = 0;
    // The second loader must refuse the same data, so that it offers no way around the format
    // restriction.
    EXPECT_EQ(imageLoadMemory(data.data(), (int)data.size(), &w, &h, &c), nullptr) << k;
  }
}

TEST(ImageDecode, RefusedInput) {
  Bytes webpGarbage = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 1, 2, 3, 4, 5, 6, 7, 8};
  // An extended header whose animation flag is set, a 2 x 2 canvas, one empty frame chunk.
  Bytes webpAnimated = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
                        0x02, 0, 0, 0, 1, 0, 0, 1, 0, 0, 'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        'A', 'N', 'M', 'F', 0, 0, 0, 0};
  // The size is kept apart from the data because two cases claim a size that differs from their
  // one-byte buffer. The 2 GiB case relies on the size being refused before any byte is read.
  struct Case { const char *what; Bytes data; size_t size; const char *message; };
  const Case cases[] = {
      {"eleven bytes of RIFF go to stb_image", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, 11,
       "image: the data is neither WebP, JPEG nor PNG: "},
      {"damaged WebP", webpGarbage, webpGarbage.size(),
       "image: the WebP header is damaged or the file is not a still WebP image"},
      {"animated WebP", webpAnimated, webpAnimated.size(),
       "image: the WebP header is damaged or the file is not a still WebP image"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, 5, "image: the data is neither WebP, JPEG nor PNG: "},
      {"empty", {0}, 0, "image: no data to decode"},
      {"above 2 GiB", {0}, (size_t)2147483648u, "image: no data to decode"},
  };
  for (const Case &c : cases) {
    int w = -1, h = -1;
    std::string log = testLogged([&] { EXPECT_EQ(imageDecodeMemory(c.data.data(), c.size, &w, &h), nullptr) << c.what; });
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
  }
  // A PNG whose pixel data is damaged passes the header checks and fails in the decoder.
  Bytes bad = png(rgbaPattern(8, 8), 8, 8);
  // The closing IEND chunk takes the last 12 bytes, so cutting 40 also removes the end of what
  // precedes it. The header at the front stays whole.
  bad.resize(bad.size() - 40);
  // Null size pointers are passed on purpose: a caller may leave out the dimensions.
  std::string log = testLogged([&] { EXPECT_EQ(imageDecodeMemory(bad.data(), bad.size(), nullptr, nullptr), nullptr); });
  EXPECT_NE(log.find("image: decode failed: "), std::string::npos) << log;
  EXPECT_EQ(imageDecodeMemory(nullptr, 10, nullptr, nullptr), nullptr);
}

TEST(ImageLoad, FileAndMemoryLoaders) {
  const int w = 5, h = 3;
  Bytes px = rgbaPattern(w, h);
  std::string dir = testMakeDir("load");
  std::string path = dir + "/kuva \xC3\xA5\xE2\x82\xAC.png";  // outside the ANSI code page
  // Takes the first 45 bytes of the RGBA pattern as packed RGB; the colours shift, but only the
  // shape is checked below. The temporary vector lives until the call has returned.
  ASSERT_EQ(pngSave(path.c_str(), w, h, 3, Bytes(px.begin(), px.begin() + w * h * 3).data()), 1);
  int dw = 0, dh = 0, ch = 0;
  unsigned char *out = imageLoadFile(path.c_str(), &dw, &dh, &ch);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  // The channel count describes the file, not the buffer. The pixels still come out as RGBA, so
  // out[3] is the filled-in alpha.
  EXPECT_EQ(ch, 3);
  EXPECT_EQ(out[3], 255);
  imageFree(out);
  EXPECT_EQ(imageLoadFile((dir + "/missing.png").c_str(), &dw, &dh, &ch), nullptr);
  Bytes file = png(px, w, h);
  out = imageLoadMemory(file.data(), (int)file.size(), &dw, &dh, &ch);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ch, 4);
  EXPECT_EQ(0, memcmp(out, px.data(), px.size()));
  imageFree(out);
  // Zero, negative and null input must each be refused. The length is a signed int, so a negative
  // one can reach the loader.
  EXPECT_EQ(imageLoadMemory(file.data(), 0, &dw, &dh, &ch), nullptr);
  EXPECT_EQ(imageLoadMemory(file.data(), -5, &dw, &dh, &ch), nullptr);
  EXPECT_EQ(imageLoadMemory(nullptr, 10, &dw, &dh, &ch), nullptr);
}

TEST(Thumbnail, SideLimits) {
  Bytes one = png(Bytes{9, 200, 30, 255}, 1, 1);
  for (int side : {0, -1, 4097}) {
    // Starts at a nonzero value to prove that a refusal resets the length to 0.
    size_t len = 99;
    std::string log = testLogged([&] { EXPECT_EQ(imageThumbnailWebp(one.data(), one.size(), side, 75, &len), nullptr); });
    EXPECT_EQ(len, 0u);
    EXPECT_NE(log.find("image: thumbnail side " + std::to_string(side) + " is outside 1 to 4096"), std::string::npos)
        << log;
  }
  size_t len = 0;
  unsigned char *t = imageThumbnailWebp(one.data(), one.size(), 1, 75, &len);
  ASSERT_NE(t, nullptr);
  int w = 0, h = 0;
  unsigned char *back = imageDecodeMemory(t, len, &w, &h);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  imageFree(back);
  imageFree(t);
  EXPECT_EQ(imageThumbnailWebp(one.data(), one.size(), 8, 75, nullptr), nullptr);
  // len still holds the size of the earlier thumbnail, so the zero checked next comes from this
  // failed call.
  EXPECT_EQ(imageThumbnailWebp("junk", 4, 8, 75, &len), nullptr);
  EXPECT_EQ(len, 0u);
}

// Thumbnails are the program's own WebP output; they decode back through imageDecodeMemory.
TEST(Thumbnail, CentredSquareResampled) {
  // 200 x 100: the centred square is x 50..149; its left half red, its right half blue.
  const int w = 200, h = 100;
  Bytes px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char *p = &px[((size_t)y * w + x) * 4];
      bool left = x < 100;
      p[0] = left ? 230 : 20;
      p[1] = x < 50 || x >= 150 ? 230 : 20;  // outside the crop: green
      p[2] = left ? 20 : 230;
      p[3] = 255;
    }
  Bytes file = png(px, w, h);
  struct Case { int side; };
  // The sides cover shrinking, one-to-one copying and enlarging of the 100-pixel crop.
  for (Case c : {Case{64}, Case{100}, Case{300}}) {
    size_t len = 0;
    unsigned char *t = imageThumbnailWebp(file.data(), file.size(), c.side, 90, &len);
    ASSERT_NE(t, nullptr) << c.side;
    int tw = 0, th = 0;
    unsigned char *back = imageDecodeMemory(t, len, &tw, &th);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(tw, c.side);
    ASSERT_EQ(th, c.side);
    auto at = [&](int x, int y) { return back + ((size_t)y * tw + x) * 4; };
    // Samples an eighth of the side in from each edge, away from the red and blue boundary. At
    // side 64 that is x = 8 and x = 55. If the full width were squeezed in instead, x = 8 would
    // fall near source column 26, where green is 230, and the check for 20 would fail.
    unsigned char *l = at(c.side / 8, c.side / 2), *r = at(c.side - 1 - c.side / 8, c.side / 2);
    EXPECT_NEAR(l[0], 230, 30) << c.side;
    EXPECT_NEAR(l[1], 20, 30) << c.side;
    EXPECT_NEAR(l[2], 20, 30) << c.side;
    EXPECT_NEAR(r[0], 20, 30) << c.side;
    EXPECT_NEAR(r[2], 230, 30) << c.side;
    EXPECT_EQ(l[3], 255);
    imageFree(back);
    imageFree(t);
  }
}

TEST(Thumbnail, TransparentPixelsLendNoColour) {
  // One opaque red pixel among transparent green ones.
  Bytes px = {230, 20, 20, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
  Bytes file = png(px, 2, 2);
  size_t len = 0;
  unsigned char *t = imageThumbnailWebp(file.data(), file.size(), 1, 100, &len);
  ASSERT_NE(t, nullptr);
  int w, h;
  unsigned char *back = imageDecodeMemory(t, len, &w, &h);
  ASSERT_NE(back, nullptr);
  // Colour has to be weighted by alpha. A plain average of the four pixels would give red 230 / 4
  // = 57 and green (20 + 3 * 255) / 4 = 196, while weighting leaves the red pixel's own colour.
  // Alpha itself averages to 255 / 4, about 64.
  EXPECT_NEAR(back[0], 230, 30);
  EXPECT_NEAR(back[1], 20, 30);
  EXPECT_NEAR(back[3], 64, 2);  // a quarter covered
  imageFree(back);
  imageFree(t);
  // Enlarged from 2 x 2: the corners keep their own colour, the red one opaque.
  t = imageThumbnailWebp(file.data(), file.size(), 16, 100, &len);
  ASSERT_NE(t, nullptr);
  back = imageDecodeMemory(t, len, &w, &h);
  ASSERT_NE(back, nullptr);
  EXPECT_NEAR(back[0], 230, 30);
  EXPECT_NEAR(back[1], 20, 30);
  EXPECT_NEAR(back[3], 255, 2);
  // Alpha of the last pixel, x = 15 and y = 15, which lies in a transparent corner.
  EXPECT_NEAR(back[(15 * 16 + 15) * 4 + 3], 0, 2);
  imageFree(back);
  imageFree(t);
}

// Decode workers fail at the same time; each reads its own failure reason.
TEST(ImageDecode, FailureReasonIsPerThread) {
  // The signature is right, so this gets as far as the PNG reader, but its IHDR declares a width
  // of 0. The second input matches no format, so the two fail for different reasons.
  Bytes notPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 0, 0, 0, 0, 1, 8, 6, 0, 0, 0};
  Bytes noType = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  std::string reasonA, reasonB;
  {
    int w, h, c;
    EXPECT_EQ(stbi_load_from_memory(notPng.data(), (int)notPng.size(), &w, &h, &c, 4), nullptr);
    // Copied into a string at once, because the next failing call replaces the current reason.
    reasonA = stbi_failure_reason();
    EXPECT_EQ(stbi_load_from_memory(noType.data(), (int)noType.size(), &w, &h, &c, 4), nullptr);
    reasonB = stbi_failure_reason();
  }
  // With equal reasons the threads could mix them up unnoticed. The assertion also stands before
  // the threads start, since returning with unjoined threads would end the program.
  ASSERT_NE(reasonA, reasonB);
  std::atomic<int> mismatches{0};
  auto worker = [&](const Bytes *data, const std::string *want) {
    for (int i = 0; i < 20000; i++) {
      int w, h, c;
      stbi_load_from_memory(data->data(), (int)data->size(), &w, &h, &c, 4);
      // Compares text, not pointers. The counter is atomic because all three workers share it.
      if (*want != stbi_failure_reason()) mismatches++;
    }
  };
  std::thread a(worker, &notPng, &reasonA), b(worker, &noType, &reasonB), c(worker, &notPng, &reasonA);
  // The workers hold references to locals of this test, so all must finish before the count is
  // read and the test returns.
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(mismatches.load(), 0);
}
