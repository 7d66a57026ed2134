// The small messages' bytes, the knock, hello names cleaned before they are shown or logged, and
// the guest's input turned into key-state and mouse messages with their repeats.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "net/net_messages.h"

namespace {

std::string hex(const unsigned char *b, int n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    // Unsigned bytes keep both nibbles in 0 to 15, so each indexes the digit table; the high
    // nibble goes first.
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

TEST(NetMessages, Bytes) {
  unsigned char bitmap[32] = {};
  bitmap[0] = 0x10;   // usage 4
  bitmap[28] = 0x01;  // usage 224
  unsigned char keys[NET_KEYS_BYTES];
  // Byte 0 is the type, bytes 1 to 4 the sequence with its low byte first, and the bitmap starts
  // at byte 5. Usage u is bit u % 8 of bitmap byte u / 8, so 224 lands in byte 28, bit 0.
  netKeysWrite(keys, 0x01020304, bitmap);
  EXPECT_EQ(hex(keys, 9), "050403020110000000");
  EXPECT_EQ(keys[5 + 28], 1);
  unsigned char mouse[NET_MOUSE_BYTES];
  netMouseWrite(mouse, 7, 0xFFFE, 2, 0xFF, 20);
  EXPECT_EQ(hex(mouse, 11), "0a07000000feff02000708");  // buttons masked to 3 bits, wheel to 8
  // The wheel limit holds downwards too: -30 becomes -8, which is 0xF8 as a signed byte.
  netMouseWrite(mouse, 7, 0, 0, 1, -30);
  EXPECT_EQ(mouse[10], 0xF8);
  unsigned char pong[NET_PONG_BYTES];
  // One type byte and three 64-bit values, low byte first, make 25 bytes; a length of 24 must be
  // refused.
  netPongWrite(pong, 0x1122334455667788ull, 3, 2);
  EXPECT_EQ(hex(pong, 25), "09887766554433221103000000000000000200000000000000");
  uint64_t echo, hi, op;
  ASSERT_TRUE(netPongRead(pong, 25, &echo, &hi, &op));
  EXPECT_EQ(echo, 0x1122334455667788ull);
  EXPECT_FALSE(netPongRead(pong, 24, &echo, &hi, &op));
  unsigned char ping[NET_PING_BYTES];
  netPingWrite(ping, 99);
  ASSERT_TRUE(netPingRead(ping, 9, &echo));
  EXPECT_EQ(echo, 99u);
  EXPECT_FALSE(netPingRead(ping, 8, &echo));
  uint32_t seq;
  unsigned char back[32];
  // 1 + 4 + 32 = 37 bytes are needed, so 36 fails, while a longer length is accepted.
  EXPECT_FALSE(netKeysRead(keys, 36, &seq, back));
  ASSERT_TRUE(netKeysRead(keys, 40, &seq, back));
  EXPECT_EQ(seq, 0x01020304u);
  EXPECT_EQ(memcmp(back, bitmap, 32), 0);
  uint16_t sx, sy;
  int buttons, wheel;
  // A negative wheel travels as one byte (0xFD here) and must come back sign-extended.
  netMouseWrite(mouse, 9, 5, 6, 4, -3);
  ASSERT_TRUE(netMouseRead(mouse, 11, &seq, &sx, &sy, &buttons, &wheel));
  EXPECT_EQ(wheel, -3);
  EXPECT_EQ(buttons, 4);
  EXPECT_FALSE(netMouseRead(mouse, 10, &seq, &sx, &sy, &buttons, &wheel));

  uint8_t key[32];
  memset(key, 0xAB, 32);
  unsigned char knock[NET_KNOCK_BYTES + 3] = {};
  // The type is followed by the raw key in bytes 1 to 32 and the ticket's 32 characters in bytes
  // 33 to 64, with no terminator; the reader adds it.
  netKnockWrite(knock, key, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(knock[0], 3);
  EXPECT_EQ(knock[32], 0xAB);
  EXPECT_EQ(knock[33], '0');
  EXPECT_EQ(knock[64], 'f');
  uint8_t got[32];
  char ticket[NET_TICKET_CHARS + 1];
  EXPECT_FALSE(netKnockRead(knock, 64, got, ticket));
  ASSERT_TRUE(netKnockRead(knock, 68, got, ticket));  // bytes after 65 are ignored
  EXPECT_STREQ(ticket, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(memcmp(got, key, 32), 0);
}

TEST(NetMessages, HelloNamesAreCleaned) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Pelaaja", "Pelaaja"},
      {"", "Guest"},
      {"a\nb\rc\x1b[2J\x7f", "a?b?c?[2J?"},
      {std::string(94, 'x') + "\xc3\xa4", std::string(94, 'x')},  // ä would be split at 95
      {std::string(93, 'x') + "\xc3\xa4y", std::string(93, 'x') + "\xc3\xa4"},
  };
  // Control bytes and 0x7f each become '?', and an empty name becomes "Guest". The limit is 95
  // bytes, cut only between characters: 94 + 2 drops the whole ä, while 93 + 2 + 1 drops just the
  // y.
  for (const Case &c : cases) {
    char out[NET_NAME_MAX + 1];
    netNameClean((const unsigned char *)c.in.data(), (int)c.in.size(), out);
    EXPECT_EQ(std::string(out), c.out) << c.in.size();
  }
}

TEST(NetMessages, GuestInputSendsChangesAndRepeats) {
  NetGuestInput in = {};
  unsigned char k[NET_KEYS_BYTES], m[NET_MOUSE_BYTES];
  uint64_t t = 1000000000ull;
  EXPECT_TRUE(netGuestKey(&in, 4, 1, t, k));
  EXPECT_EQ(k[1], 1);
  EXPECT_FALSE(netGuestKey(&in, 4, 1, t, k));  // already down
  EXPECT_TRUE(netGuestKey(&in, 225, 1, t, k));
  // 225 is bit 1 of bitmap byte 28.
  EXPECT_EQ(k[5 + 28], 0x02);
  EXPECT_FALSE(netGuestKey(&in, 0, 1, t, k));
  int keys, mice;
  // 50 ms after the last change is too early for a repeat.
  netGuestRepeat(&in, t + 50000000, &keys, k, &mice, m);
  EXPECT_EQ(keys, 0);
  netGuestRepeat(&in, t + 100000000, &keys, k, &mice, m);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(k[1], 3);  // a new sequence each time
  // Releasing everything yields one message with an empty bitmap; a second call finds no key held
  // and yields none.
  EXPECT_TRUE(netGuestKeysClear(&in, t, k));
  EXPECT_EQ(k[5], 0);
  EXPECT_EQ(k[5 + 28], 0);
  EXPECT_FALSE(netGuestKeysClear(&in, t, k));
  // Mouse: running sums wrap; a held button repeats twice every 100 ms.
  EXPECT_TRUE(netGuestMouse(&in, -3, 2, 0, 0, t, m));
  // The sum starts at 0, so moving by -3 wraps to 0xFFFD.
  EXPECT_EQ(m[5] | (m[6] << 8), 0xFFFD);
  EXPECT_FALSE(netGuestMouse(&in, 0, 0, 0, 0, t, m));
  // A button change alone is enough for a message, without movement.
  EXPECT_TRUE(netGuestMouse(&in, 0, 0, 1, 0, t, m));
  netGuestRepeat(&in, t + 100000000, &keys, k, &mice, m);
  EXPECT_EQ(mice, 2);
  EXPECT_EQ(m[9], 1);
  EXPECT_TRUE(netGuestMouse(&in, 0, 0, 0, 0, t + 100000000, m));
  netGuestRepeat(&in, t + 300000000, &keys, k, &mice, m);
  EXPECT_EQ(mice, 0);  // no button held
}

}  // namespace
