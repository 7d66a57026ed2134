/*
 * Runs inflateWhole over raw deflate streams, good and broken, and checks its result, the byte
 * count and the output text. A stream must end within the given input and fit the output; on a
 * refusal the count is 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/inflate.h"

// "hello" in one fixed-Huffman block.
static const std::string kHello = {'\xcb', '\x48', '\xcd', '\xc9', '\xc9', '\x07', '\x00'};

TEST(Inflate, WholeStreamsAndRefusals) {
  struct Case {
    const char *what;
    std::string in;
    size_t outSize;
    int ok;
    size_t written;
  };
  // A stored block of "abc" followed by bytes that belong to nothing.
  const std::string storedThenJunk = std::string("\x01\x03\x00\xfc\xff" "abc", 8) + "JUNK";
  // The explicit length 8 keeps the zero byte inside the stored block, and the literal is split
  // before "abc" because those letters would otherwise be read as more hex digits of the escape.
  const Case cases[] = {
      {"exact size", kHello, 5, 1, 5},
      {"room to spare", kHello, 64, 1, 5},
      {"one byte too small", kHello, 4, 0, 0},
      {"last byte missing", kHello.substr(0, kHello.size() - 1), 5, 0, 0},
      {"only the first byte", kHello.substr(0, 1), 5, 0, 0},
      {"reserved block type", std::string("\x07\x00", 2), 5, 0, 0},
      {"stored length check broken", std::string("\x01\x03\x00\xfc\xfe" "abc", 8), 3, 0, 0},
      {"bytes after the final block", storedThenJunk, 3, 1, 3},
      {"empty input", std::string(), 5, 0, 0},
  };
  for (const Case &c : cases) {
    char out[64];
    // Starts at 99 so that a refusal has to write the 0 itself.
    size_t written = 99;
    EXPECT_EQ(inflateWhole(c.in.data(), c.in.size(), out, c.outSize, &written), c.ok) << c.what;
    EXPECT_EQ(written, c.written) << c.what;
    if (c.ok && c.written == 5) {
      EXPECT_EQ(std::string(out, 5), "hello") << c.what;
    }
  }
}

// A stream cut short must not borrow the bytes that follow it in memory.
TEST(Inflate, ReadsNoFurtherThanItsInput) {
  const std::string whole = kHello + "trailing";
  char out[8];
  size_t written = 0;
  // The missing seventh byte does lie next in memory, so a read past the given size would wrongly
  // succeed here.
  EXPECT_EQ(inflateWhole(whole.data(), kHello.size() - 1, out, 5, &written), 0);
  EXPECT_EQ(inflateWhole(whole.data(), kHello.size(), out, 5, &written), 1);
  EXPECT_EQ(written, 5u);
}
