/*
 * Pins the wire format and local state behind shared editing. Writers and their matching readers
 * run back to back, and fixed byte arrays hold the layout itself, so a change made to both sides
 * alike still fails. The rectangle calls form a chain: a diff finds the box, one call packs it and
 * another puts it into a second picture. The ring, session, peers and snapshot are state of the
 * module, not objects a test owns, so the test that uses them resets them first.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "app/collab.h"
#include "testkit.h"

TEST(Collab, HeaderAndTaggedValues) {
  unsigned char h[COLLAB_HEADER_SIZE];
  // The argument order is not the byte order: the 16-bit value is passed last but stored at bytes
  // 2 and 3, before both 32-bit values. Low bytes come first, so 0x99AA is stored as AA 99.
  collabHeaderWrite(h, 7, 0xA5, 0x11223344u, 0x55667788u, 0x99AAu);
  const unsigned char want[] = {0x27, 0xA5, 0xAA, 0x99, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(memcmp(h, want, sizeof want), 0);
  int kind;
  uint8_t flags;
  uint16_t a2;
  uint32_t a4, a8;
  collabHeaderRead(h, &kind, &flags, &a2, &a4, &a8);
  EXPECT_EQ(kind, 7);
  EXPECT_EQ(flags, 0xA5);
  EXPECT_EQ(a2, 0x99AA);
  EXPECT_EQ(a4, 0x11223344u);
  EXPECT_EQ(a8, 0x55667788u);
  EXPECT_EQ(collabMessageSize(100), 112u);

  unsigned char buf[64];
  unsigned char *p = collabPutU8(buf, 9);
  p = collabPutU16(p, 0x1234);
  p = collabPutF32(p, 2.5f);
  p = collabPutBytes16(p, "hey", 3);
  p = collabPutBytes32(p, nullptr, 0);
  // Each value is one type byte and its content: 1+1, 1+2, 1+4, then 1+2+3 for "hey" and 1+4 for
  // the empty string, 21 bytes in all.
  EXPECT_EQ(p - buf, 2 + 3 + 5 + 6 + 5);
  const unsigned char *end = p, *at = buf, *payload, *next;
  int type;
  ASSERT_TRUE(collabGetValue(at, end, &type, &payload, &next));
  EXPECT_EQ(type, COLLAB_T_U8);
  EXPECT_EQ(collabReadU8(payload), 9);
  ASSERT_TRUE(collabGetValue(next, end, &type, &payload, &next));
  EXPECT_EQ(collabReadU16(payload), 0x1234);
  ASSERT_TRUE(collabGetValue(next, end, &type, &payload, &next));
  EXPECT_EQ(collabReadF32(payload), 2.5f);
  ASSERT_TRUE(collabGetValue(next, end, &type, &payload, &next));
  EXPECT_EQ(type, COLLAB_T_BYTES16);
  // The payload of a byte string starts at its length, here two bytes, so the text begins at
  // offset 2.
  EXPECT_EQ(memcmp(payload + 2, "hey", 3), 0);
  ASSERT_TRUE(collabGetValue(next, end, &type, &payload, &next));
  EXPECT_EQ(type, COLLAB_T_BYTES32);
  EXPECT_EQ(next, end) << "a byte string of length 0 is its type byte and its length";
  // Readers stop at the end: a cut value, a length past the end, an unknown type.
  unsigned char cut[] = {COLLAB_T_F32, 1, 2};
  EXPECT_EQ(collabGetValue(cut, cut + sizeof cut, &type, &payload, &next), nullptr);
  unsigned char longer[] = {COLLAB_T_BYTES16, 0xFF, 0xFF, 'a'};
  EXPECT_EQ(collabGetValue(longer, longer + sizeof longer, &type, &payload, &next), nullptr);
  unsigned char bytes32[] = {COLLAB_T_BYTES32, 0xFF, 0xFF, 0xFF, 0xFF};
  // A length of 0xFFFFFFFF would wrap in a 32-bit sum and turn negative as an int, so it has to be
  // measured against the bytes that remain.
  EXPECT_EQ(collabGetValue(bytes32, bytes32 + sizeof bytes32, &type, &payload, &next), nullptr);
  unsigned char unknown[] = {0x77, 1};
  // Nothing tells how long an unknown value is, so only its type byte is stepped over. The result
  // is not null, unlike that of a cut value.
  EXPECT_EQ(collabGetValue(unknown, unknown + 2, &type, &payload, &next), unknown + 1);
  EXPECT_EQ(collabGetValue(unknown, unknown, &type, &payload, &next), nullptr);
}

TEST(Collab, ChangedRectangleAndCopies) {
  const int W = 16, H = 12;
  std::vector<uint32_t> a(W * H, 0x11223344u), b = a;
  int x, y, w, h;
  EXPECT_EQ(collabDiffRect(a.data(), b.data(), W, H, &x, &y, &w, &h), 0);
  EXPECT_EQ(x + y + w + h, 0);
  b[7 * W + 5] = 0;
  ASSERT_EQ(collabDiffRect(a.data(), b.data(), W, H, &x, &y, &w, &h), 1);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({5, 7, 1, 1}));
  b[2 * W + 9] = 0;
  b[10 * W + 1] = 0;
  ASSERT_EQ(collabDiffRect(a.data(), b.data(), W, H, &x, &y, &w, &h), 1);
  // The differing pixels are (5,7), (9,2) and (1,10). Their box spans x 1 to 9 and y 2 to 10, both
  // ends included, hence 9 by 9.
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({1, 2, 9, 9}));
  std::vector<uint32_t> packed(9 * 9);
  ASSERT_EQ(collabRectGet(b.data(), W, H, x, y, w, h, packed.data()), 1);
  std::vector<uint32_t> c = a;
  ASSERT_EQ(collabRectPut(c.data(), W, H, packed.data(), x, y, w, h), 1);
  EXPECT_EQ(c, b);
  // Rectangles outside the picture are refused, never read or written.
  struct Case {
    // In the last row x + w overflows an int, so a bounds check that forms that sum could let the
    // rectangle through.
    int x, y, w, h;
  } bad[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {15, 0, 2, 1}, {0, 11, 1, 2}, {0, 0, 17, 1}, {0, 0, -1, 1}, {2147483647, 0, 2, 1}};
  for (const Case &r : bad) {
    EXPECT_EQ(collabRectGet(b.data(), W, H, r.x, r.y, r.w, r.h, packed.data()), 0) << r.x << "," << r.y;
    EXPECT_EQ(collabRectPut(c.data(), W, H, packed.data(), r.x, r.y, r.w, r.h), 0) << r.x << "," << r.y;
  }
}

TEST(Collab, CompressionRingAndSession) {
  std::string text(5000, 'k');
  std::vector<char> z(collabCompressBound((int)text.size())), back(text.size());
  // The size is the buffer's capacity going in and the byte count coming out.
  int size = (int)z.size();
  ASSERT_EQ(collabCompress(text.data(), (int)text.size(), z.data(), &size), 0);
  int out = (int)back.size();
  ASSERT_EQ(collabDecompress(z.data(), size, back.data(), &out), 0);
  EXPECT_EQ(std::string(back.data(), out), text);
  int small = 10;
  EXPECT_EQ(collabDecompress(z.data(), size, back.data(), &small), -1);
  EXPECT_EQ(collabCompress(nullptr, 1, z.data(), &size), -1);
  EXPECT_EQ(collabCompressBound(-1), 0);

  collabResetAll();
  for (int i = 0; i < 31; i++) ASSERT_EQ(collabRingPush(&i, sizeof i), 0) << i;
  EXPECT_EQ(collabRingPush("x", 1), -2) << "the ring holds 31";
  // The ring is still full here, yet the answer is -1 and not -2: the size is judged first, and
  // the null data is not read.
  EXPECT_EQ(collabRingPush(nullptr, COLLAB_RING_SLOT_BYTES + 1), -1);
  char one[3];
  int len = 0;
  EXPECT_EQ(collabRingPop(one, &len, 3), -1) << "one byte too small: stays queued";
  int v = -1;
  ASSERT_EQ(collabRingPop(&v, &len, sizeof v), 1);
  // What was pushed was the address of the loop variable, so getting 0 back shows that the ring
  // keeps its own copy of the bytes.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(len, 4);
  collabRingReset();
  EXPECT_EQ(collabRingPop(&v, &len, sizeof v), 0);

  std::string longRoom(100, 'r');
  EXPECT_EQ(collabSessionConnect("peer-with-a-rather-long-name-here", longRoom.c_str(), "me"), -1);
  EXPECT_EQ(collabSessionConnected(), 0) << "the stub never connects";
  // The failed connect still stored the room name, cut from 100 characters to 63.
  EXPECT_EQ(strlen(collabRoomName()), 63u);
  EXPECT_EQ(collabPeerCount(), 0);
  EXPECT_EQ(collabPeerName(0), nullptr);
  collabPeerAdd("id1", "");
  EXPECT_STREQ(collabPeerDisplayName(0), "id1");
  EXPECT_EQ(collabPeerName(1), nullptr);

  const unsigned char px[2 * 2 * 4] = {1, 2, 3, 4};
  collabSnapshotSet(2, 2, 5, 6, px, nullptr);
  EXPECT_EQ(collabSnapshotValid(), 1);
  EXPECT_EQ(collabSnapshotMask(), nullptr);
  EXPECT_EQ(collabSnapshotPixels()[3], 4);
  collabSnapshotSet(0, 2, 5, 6, px, nullptr);
  EXPECT_EQ(collabSnapshotValid(), 0);
  collabSnapshotClear();
}
