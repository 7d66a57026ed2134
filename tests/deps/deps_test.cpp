// The cross-built third-party libraries are usable from the program's targets.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sodium.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <string>
#include <vector>

TEST(Deps, SodiumX25519BaseRfc7748) {
  // Negative means failure; a repeated call returns 1, which is why this is not a comparison with
  // 0.
  ASSERT_GE(sodium_init(), 0);
  // RFC 7748 section 6.1: Alice's private key and public key.
  const unsigned char priv[32] = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                                  0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                                  0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
  const unsigned char pub[32] = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                 0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                 0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
  unsigned char out[32];
  // A fixed key pair catches wrong arithmetic that a round trip through the same code could hide.
  ASSERT_EQ(crypto_scalarmult_curve25519_base(out, priv), 0);
  EXPECT_EQ(0, memcmp(out, pub, 32));
}

TEST(Deps, Lz4RoundTrip) {
  std::string src;
  // The text repeats with a period of 37 entries, which makes the limit of a quarter of the size
  // below easy to reach.
  for (int i = 0; i < 2000; i++) src += "kvt-morvi " + std::to_string(i % 37);
  // Room for the worst case, so the compressors cannot fail for lack of space.
  std::vector<char> packed(LZ4_compressBound((int)src.size()));
  for (int level : {0, 6, LZ4HC_CLEVEL_MAX}) {  // 0: LZ4_compress_default, else the high compression
    int n = level ? LZ4_compress_HC(src.data(), packed.data(), (int)src.size(), (int)packed.size(), level)
                  : LZ4_compress_default(src.data(), packed.data(), (int)src.size(), (int)packed.size());
    ASSERT_GT(n, 0) << level;
    EXPECT_LT(n, (int)src.size() / 4) << level;
    // An LZ4 block does not carry its original size; the caller has to know it and give a buffer
    // that large.
    std::vector<char> back(src.size());
    ASSERT_EQ(LZ4_decompress_safe(packed.data(), back.data(), n, (int)back.size()), (int)src.size()) << level;
    EXPECT_EQ(std::string(back.begin(), back.end()), src) << level;
  }
}

TEST(Deps, WebpEncodeDecode) {
  const int w = 16, h = 8;
  std::vector<uint8_t> rgba(w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &rgba[(y * w + x) * 4];
      // Left half red, right half blue, so swapped channels or mirrored rows would show. Alpha is
      // 255 throughout because lossless encoding may change the colour of fully transparent
      // pixels, which would break the exact comparison.
      p[0] = x < 8 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 8 ? 0 : 255;
      p[3] = 255;
    }
  uint8_t *out = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  ASSERT_GT(size, 0u);
  int dw = 0, dh = 0;
  uint8_t *dec = WebPDecodeRGBA(out, size, &dw, &dh);
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  EXPECT_EQ(0, memcmp(dec, rgba.data(), rgba.size()));
  // Both buffers were allocated by the library, so they go back through WebPFree.
  WebPFree(dec);
  WebPFree(out);
}

TEST(Deps, LibdeflateRoundTripAndKnownStream) {
  std::string src;
  // The product is taken modulo 1000, which scatters the numbers; the largest, 2999 * 7919, still
  // fits in an int.
  for (int i = 0; i < 3000; i++) src += "morvi " + std::to_string(i * 7919 % 1000);
  libdeflate_compressor *c = libdeflate_alloc_compressor(9);
  ASSERT_NE(c, nullptr);
  std::vector<char> packed(libdeflate_deflate_compress_bound(c, src.size()));
  size_t n = libdeflate_deflate_compress(c, src.data(), src.size(), packed.data(), packed.size());
  // The packed bytes live in the vector, so the compressor can go before they are read.
  libdeflate_free_compressor(c);
  ASSERT_GT(n, 0u);
  EXPECT_LT(n, src.size() / 2);
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  ASSERT_NE(d, nullptr);
  std::vector<char> back(src.size());
  size_t got = 0;
  // Passing got lets the output be shorter than the buffer; with a null pointer the stream would
  // have to fill it exactly. The "hello" stream below relies on this, giving 5 bytes in a buffer
  // of 16.
  EXPECT_EQ(libdeflate_deflate_decompress(d, packed.data(), n, back.data(), back.size(), &got), LIBDEFLATE_SUCCESS);
  EXPECT_EQ(std::string(back.data(), got), src);
  // "hello" in one fixed-Huffman block, as zlib's raw deflate writes it.
  const unsigned char hello[] = {0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00};
  char out[16];
  EXPECT_EQ(libdeflate_deflate_decompress(d, hello, sizeof hello, out, sizeof out, &got), LIBDEFLATE_SUCCESS);
  EXPECT_EQ(std::string(out, got), "hello");
  libdeflate_free_decompressor(d);
}
