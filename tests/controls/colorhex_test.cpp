/*
 * Checks reading and writing of hex colours: three, four, six or eight digits with an optional #
 * and outer blanks are parsed into 0..1 channels, and a refusal leaves the output alone.
 */
#include <gtest/gtest.h>

#include "controls/colorpicker.h"

TEST(ColorHex, Accepted) {
  struct Case {
    const char *text;
    float r, g, b, a;
  };
  const Case cases[] = {
      {"#fff", 1, 1, 1, 1},
      {" \t#80FF0040 \t", 128 / 255.0f, 1, 0, 64 / 255.0f},
      {"#abc", 0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1},
      {"#aabbcc", 0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1},
      {"1238", 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x88 / 255.0f},
      {"000000", 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    // 9 is no valid channel, so a channel that was not written shows up.
    Color out = {9, 9, 9, 9};
    ASSERT_EQ(colorParseHex(c.text, &out), 1) << c.text;
    EXPECT_FLOAT_EQ(out.r, c.r) << c.text;
    EXPECT_FLOAT_EQ(out.g, c.g) << c.text;
    EXPECT_FLOAT_EQ(out.b, c.b) << c.text;
    EXPECT_FLOAT_EQ(out.a, c.a) << c.text;
  }
}

TEST(ColorHex, RefusedLeaveTheOutputUntouched) {
  const char *cases[] = {"#abcde", "#abcdef1", "#abcdef123", "#", "", "#abc #def", "#abc x",
                         "#abc\n", "##abc", "#ggg", "#12 34", nullptr};
  for (const char *t : cases) {
    Color out = {9, 9, 9, 9};
    EXPECT_EQ(colorParseHex(t, &out), 0) << (t ? t : "(null)");
    // The sentinel must survive, as callers may pass their live colour.
    EXPECT_EQ(out.r, 9.0f);
    EXPECT_EQ(out.a, 9.0f);
  }
}

TEST(ColorHex, Format) {
  char buf[16];
  Color c = {1, 0.5f, 0, 1};
  // The result is the length without the terminator. 0.5 * 255 = 127.5 rounds up to 128, hence 80.
  EXPECT_EQ(colorFormatHex(buf, sizeof buf, &c, 0), 7);
  EXPECT_STREQ(buf, "#ff8000");
  Color out_of_range = {-0.5f, 2.0f, 0.2f, 0.25f};
  // Channels are clamped first: -0.5 gives 00 and 2.0 gives ff.
  EXPECT_EQ(colorFormatHex(buf, sizeof buf, &out_of_range, 1), 9);
  EXPECT_STREQ(buf, "#00ff3340");
  EXPECT_EQ(colorFormatHex(buf, 4, &c, 0), 7);  // cut like snprintf
  EXPECT_STREQ(buf, "#ff");
}
