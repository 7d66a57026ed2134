// Decoders and header numbers on in-memory data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec/bcj.h"
#include "codec/lzma.h"
#include "install/sevenzip.h"
#include "sz_build.h"

TEST(SevenZipNumber, VariableLengthForms) {
  struct Row {
    Bytes in;
    uint64_t value;
    bool ok;
  } rows[] = {
      {{0x00}, 0, true},
      {{0x7F}, 0x7F, true},
      {{0x80, 0x80}, 0x80, true},
      {{0xBF, 0xFF}, 0x3FFF, true},
      {{0xC0, 0x00, 0x40}, 0x4000, true},
      {{0xC1, 0x34, 0x12}, 0x11234, true},
      {{0xE0, 0x01, 0x02, 0x03}, 0x030201, true},
      {{0xFE, 1, 2, 3, 4, 5, 6, 7}, 0x07060504030201ull, true},
      {{0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201ull, true},
      {{0x80}, 0, false},
      {{0xFF, 1, 2, 3}, 0, false},
      {{}, 0, false},
  };
  for (auto &row : rows) {
    SevenZipReader r = {row.in.data(), row.in.data(), row.in.data() + row.in.size(), NULL};
    uint64_t v = sevenZipReadNumber(&r);
    if (row.ok) {
      EXPECT_EQ(v, row.value);
      EXPECT_EQ(r.message, nullptr);
      EXPECT_EQ(r.pos, r.end);
    } else {
      ASSERT_NE(r.message, nullptr);
      EXPECT_STREQ(r.message, "the 7z archive is damaged");
      // The failure sticks for later reads.
      r.pos = r.start;
      sevenZipReadNumber(&r);
      EXPECT_STREQ(r.message, "the 7z archive is damaged");
    }
  }
  // Round trip of the test builder's encoder over the range of lengths.
  for (int bits = 0; bits < 64; bits += 3) {
    uint64_t v = (1ull << bits) + 5;
    Bytes b;
    szNum(b, v);
    SevenZipReader r = {b.data(), b.data(), b.data() + b.size(), NULL};
    EXPECT_EQ(sevenZipReadNumber(&r), v);
  }
}

TEST(SevenZipFilters, DeltaAndBcj) {
  struct DeltaRow {
    unsigned dist;
    Bytes in, out;
  } deltas[] = {
      {1, {1, 1, 1, 1}, {1, 2, 3, 4}},
      {2, {1, 2, 1, 1, 0xFF, 0}, {1, 2, 2, 3, 1, 3}},
      {4, {9, 9, 9}, {9, 9, 9}},
  };
  for (auto &row : deltas) {
    Bytes b = row.in;
    bcjDeltaDecode(b.data(), b.size(), row.dist);
    EXPECT_EQ(b, row.out);
  }
  struct BcjRow {
    uint32_t start;
    Bytes in, out;
  } bcjs[] = {
      // call at 0 to absolute 0x105: relative 0x100
      {0, {0xE8, 0x05, 0x01, 0x00, 0x00, 0x90}, {0xE8, 0x00, 0x01, 0x00, 0x00, 0x90}},
      // jump with a negative relative target, absolute 0xFFFFFFF9 -> -0x10
      {0x10, {0x90, 0xE9, 0x06, 0x00, 0x00, 0x00, 0x90}, {0x90, 0xE9, 0xF0, 0xFF, 0xFF, 0xFF, 0x90}},
      // the operand's top byte is not 00 or FF: left alone
      {0, {0xE8, 0x01, 0x02, 0x03, 0x04, 0x90}, {0xE8, 0x01, 0x02, 0x03, 0x04, 0x90}},
      // an opcode in the last four bytes is never converted
      {0, {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00}, {0x90, 0x90, 0xE8, 0x00, 0x00, 0x00}},
      // shorter than an instruction
      {0, {0xE8, 0x01, 0x00, 0x00}, {0xE8, 0x01, 0x00, 0x00}},
  };
  for (auto &row : bcjs) {
    Bytes b = row.in;
    bcjX86Decode(b.data(), b.size(), row.start);
    EXPECT_EQ(b, row.out);
  }
}

// BCJ2 streams built with the test range encoder: one bit per E8/E9/0F8x opcode.
TEST(SevenZipFilters, Bcj2) {
  struct Row {
    Bytes main;
    std::vector<int> bits;
    Bytes call, jump;
    size_t outLen;
    bool ok;
    Bytes out;
  } rows[] = {
      // E8 converted: absolute 0x00000105 at operand position 1 -> relative 0x100
      {{0xE8, 0x90}, {1}, {0x00, 0x00, 0x01, 0x05}, {}, 6, true, {0xE8, 0x00, 0x01, 0x00, 0x00, 0x90}},
      // E8 left as it was (bit 0): operand bytes come from the main stream
      {{0xE8, 0x11, 0x22, 0x33, 0x44}, {0, 0, 0, 0, 0}, {}, {}, 5, true, {0xE8, 0x11, 0x22, 0x33, 0x44}},
      // 0F 85 takes its target from the jump stream
      {{0x0F, 0x85}, {1}, {}, {0x00, 0x00, 0x00, 0x16}, 6, true, {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00}},
      // the call stream runs short
      {{0xE8}, {1}, {0x00, 0x00}, {}, 5, false, {}},
      // the main stream runs short of the output size
      {{0x90, 0x90}, {}, {}, {}, 3, false, {}},
  };
  for (auto &row : rows) {
    SzRangeEncoder rc;
    uint16_t probs[258];
    for (auto &p : probs) p = 1024;
    // Walk the main stream the way the decoder does to pick each bit's probability.
    unsigned prev = 0;
    size_t bi = 0;
    for (size_t i = 0; i < row.main.size() && bi < row.bits.size(); i++) {
      unsigned b = row.main[i];
      if ((b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80)) {
        uint16_t &p = b == 0xE8 ? probs[prev] : b == 0xE9 ? probs[256] : probs[257];
        int bit = row.bits[bi++];
        rc.bit(p, bit);
        prev = bit ? 0 : b;
        if (bit) break;
      } else {
        prev = b;
      }
    }
    Bytes rcBytes = rc.finish();
    const unsigned char *in[4] = {row.main.data(), row.call.data(), row.jump.data(), rcBytes.data()};
    size_t len[4] = {row.main.size(), row.call.size(), row.jump.size(), rcBytes.size()};
    Bytes out(row.outLen, 0xAA);
    int ok = bcj2Decode(in, len, out.data(), out.size());
    EXPECT_EQ(ok, row.ok ? 1 : 0);
    if (row.ok) {
      EXPECT_EQ(out, row.out);
    }
  }
  // A range coder stream that does not begin with 0 or is shorter than 5 bytes.
  Bytes m = {0x90}, bad1 = {1, 0, 0, 0, 0}, bad2 = {0, 0, 0, 0};
  for (Bytes *rcs : {&bad1, &bad2}) {
    const unsigned char *in[4] = {m.data(), NULL, NULL, rcs->data()};
    size_t len[4] = {1, 0, 0, rcs->size()};
    unsigned char out[1];
    EXPECT_EQ(bcj2Decode(in, len, out, 1), 0);
  }
}

// x86-like bytes: calls, jumps and conditional jumps among filler, some operands cut at the end.
static Bytes bcj2Plain(size_t size, uint32_t seed) {
  Bytes b;
  while (b.size() < size) {
    seed = seed * 1103515245u + 12345u;
    unsigned k = seed >> 24;
    if (k < 40) b.push_back(0xE8);
    else if (k < 60) b.push_back(0xE9);
    else if (k < 80) szAdd(b, {0x0F, 0x80 | (int)(k & 15)});
    else b.push_back((unsigned char)(k * 7));
    if (k < 80)
      for (int i = 0; i < 4; i++) b.push_back((unsigned char)(i == 3 ? (k & 1 ? 0xFF : 0) : seed >> (8 * i)));
  }
  b.resize(size);
  return b;
}

struct Bcj2Progress {
  std::vector<size_t> done;
  static void tell(void *user, const unsigned char *, size_t done) { ((Bcj2Progress *)user)->done.push_back(done); }
};

// The step form fed the main stream in pieces (and stopped at output marks) makes what the
// whole-stream decoder makes, never reads main bytes that are not ready yet, and fails as it does.
TEST(SevenZipFilters, Bcj2InSteps) {
  Bytes plain = bcj2Plain((5u << 19) + 3, 5);
  SzBcj2Streams s = szBcj2Encode(plain, [](size_t i) { return (i * 2654435761u >> 9) % 5 != 0; });
  ASSERT_GT(s.call.size(), 1000u);
  ASSERT_GT(s.jump.size(), 1000u);
  {
    const unsigned char *in[4] = {s.main.data(), s.call.data(), s.jump.data(), s.rc.data()};
    size_t len[4] = {s.main.size(), s.call.size(), s.jump.size(), s.rc.size()};
    Bytes out(plain.size());
    Bcj2Progress told;
    LzmaProgress progress = {Bcj2Progress::tell, &told};
    ASSERT_EQ(bcj2Decode(in, len, out.data(), out.size(), &progress), 1);
    EXPECT_TRUE(out == plain);
    // About every step of output (a step may end past its mark by an operand).
    ASSERT_GE(told.done.size(), plain.size() / LZMA_PROGRESS_STEP - 1);
    EXPECT_LT(told.done.back(), plain.size());
    EXPECT_GE(told.done[0], (size_t)LZMA_PROGRESS_STEP);
    for (size_t i = 1; i < told.done.size(); i++) EXPECT_GE(told.done[i], told.done[i - 1] + LZMA_PROGRESS_STEP);
  }
  struct Row {
    size_t mainPiece, outPiece;  // outPiece 0: no output marks
  } rows[] = {{1, 0}, {7, 0}, {4096, 0}, {99991, 0}, {7, 5}, {4096, 13}, {1 << 20, 4096}, {s.main.size(), 0}};
  for (const Row &row : rows) {
    // Main bytes not yet ready read as opcodes, so a step that reached for them goes wrong.
    Bytes feed(s.main.size(), 0xE8);
    const unsigned char *in[4] = {feed.data(), s.call.data(), s.jump.data(), s.rc.data()};
    size_t len[4] = {feed.size(), s.call.size(), s.jump.size(), s.rc.size()};
    Bcj2 st;
    ASSERT_EQ(bcj2Begin(&st, in, len), 1);
    Bytes out(plain.size(), 0xAA);
    size_t ready = 0;
    for (size_t rounds = 0; st.op < out.size() && rounds < 10 * plain.size(); rounds++) {
      size_t more = std::min(ready + row.mainPiece, feed.size());
      memcpy(feed.data() + ready, s.main.data() + ready, more - ready);
      ready = more;
      size_t stop = row.outPiece ? st.op + row.outPiece : out.size();
      ASSERT_EQ(bcj2Step(&st, in, len, ready, out.data(), out.size(), stop), 1) << row.mainPiece;
      ASSERT_LE(st.mainPos, ready);
      ASSERT_TRUE(st.op >= std::min(stop, out.size()) || st.mainPos == ready) << row.mainPiece;
    }
    EXPECT_TRUE(out == plain) << row.mainPiece << " " << row.outPiece;
  }
  // Damaged: a call stream one byte short, a main stream cut: both forms fail.
  for (int cut = 0; cut < 2; cut++) {
    Bytes m = s.main, c = s.call;
    (cut ? m : c).resize((cut ? m : c).size() - (cut ? 100 : 1));
    const unsigned char *in[4] = {m.data(), c.data(), s.jump.data(), s.rc.data()};
    size_t len[4] = {m.size(), c.size(), s.jump.size(), s.rc.size()};
    Bytes out(plain.size());
    EXPECT_EQ(bcj2Decode(in, len, out.data(), out.size()), 0) << cut;
    Bcj2 st;
    ASSERT_EQ(bcj2Begin(&st, in, len), 1);
    int r = 1;
    for (size_t ready = 0; r && st.op < out.size();) {
      ready = std::min(ready + 4099, m.size());
      r = bcj2Step(&st, in, len, ready, out.data(), out.size(), out.size());
    }
    EXPECT_EQ(r, 0) << cut;
  }
}

static std::string lzmaRun(const Bytes &stream, size_t outLen, long long *result) {
  LzmaState s = {};
  EXPECT_TRUE(lzmaSetProps(&s, 3, 0, 2));
  lzmaInitProbs(&s);
  std::string out(outLen, '\0');
  *result = lzmaDecode(&s, stream.data(), stream.size(), (unsigned char *)&out[0], 0, outLen);
  lzmaStateFree(&s);
  return out;
}

TEST(SevenZipLzma, LiteralsRepsAndDistanceChecks) {
  long long n;
  EXPECT_EQ(lzmaRun(szLzmaLiterals("hello, 7z"), 9, &n), "hello, 7z");
  EXPECT_EQ(n, 9);

  {  // literals, a short rep of the last byte, a match of length 2 at distance 2
    SzLzmaEncoder e;
    e.literal('a');
    e.literal('b');
    e.shortRep('b');
    e.match2(1, 'b');
    EXPECT_EQ(lzmaRun(e.finish(), 5, &n), "abbbb");
    EXPECT_EQ(n, 5);
  }
  {  // a short rep before any byte was decoded reaches before the dictionary
    SzLzmaEncoder e;
    e.shortRep(0);
    lzmaRun(e.finish(), 1, &n);
    EXPECT_EQ(n, -1);
  }
  {  // a match at distance 3 after two bytes
    SzLzmaEncoder e;
    e.literal('a');
    e.literal('b');
    e.match2(2, 0);
    lzmaRun(e.finish(), 4, &n);
    EXPECT_EQ(n, -1);
  }
  {  // fewer than 5 input bytes
    Bytes shortIn = {0, 0, 0};
    lzmaRun(shortIn, 1, &n);
    EXPECT_EQ(n, -1);
  }
  // LZMA coder properties: 5 bytes, the first below 225.
  Bytes stream = szLzmaLiterals("abc");
  unsigned char out[3];
  unsigned char good[5] = {0x5D, 0, 0, 1, 0}, bad[5] = {225, 0, 0, 1, 0};
  EXPECT_EQ(lzmaDecodeAll(good, 5, stream.data(), stream.size(), out, 3), 1);
  EXPECT_EQ(memcmp(out, "abc", 3), 0);
  EXPECT_EQ(lzmaDecodeAll(bad, 5, stream.data(), stream.size(), out, 3), 0);
  EXPECT_EQ(lzmaDecodeAll(good, 4, stream.data(), stream.size(), out, 3), 0);
}

// LZMA2 chunks: control byte, sizes, and the reset levels.
TEST(SevenZipLzma, Lzma2Chunks) {
  auto lzmaChunk = [](int control, const Bytes &payload, size_t unpacked, int props) {
    Bytes c;
    size_t u = unpacked - 1, p = payload.size() - 1;
    c.push_back((unsigned char)(control | (int)((u >> 16) & 0x1F)));
    c.push_back((unsigned char)(u >> 8));
    c.push_back((unsigned char)u);
    c.push_back((unsigned char)(p >> 8));
    c.push_back((unsigned char)p);
    if (props >= 0) c.push_back((unsigned char)props);
    szAdd(c, payload);
    return c;
  };
  Bytes lit = szLzmaLiterals("xyz");
  SzLzmaEncoder after;  // "xyz" following an 'a' already in the dictionary
  after.prev = 'a';
  after.pos = 1;
  for (char c : std::string("xyz")) after.literal((unsigned char)c);
  Bytes litAfter = after.finish();
  SzLzmaEncoder rep;  // one short rep: the byte before the chunk
  rep.shortRep(0);
  Bytes repStream = rep.finish();
  struct Row {
    const char *what;
    Bytes in;
    std::string out;
    bool ok;
  } rows[] = {
      {"stored chunk", {1, 0, 2, 'a', 'b', 'c', 0}, "abc", true},
      {"stored chunks, end by running out", {1, 0, 0, 'a', 2, 0, 1, 'b', 'c'}, "abc", true},
      {"first chunk without a dictionary reset", {2, 0, 2, 'a', 'b', 'c', 0}, "abc", false},
      {"control 3", {1, 0, 0, 'a', 3, 0, 0, 'b', 0}, "ab", false},
      {"stored chunk past the input", {1, 0, 5, 'a', 'b'}, "abcdef", false},
      {"total short of the output", {1, 0, 1, 'a', 'b', 0}, "abc", false},
      {"LZMA chunk with dictionary reset", lzmaChunk(0xE0, lit, 3, 0x5D), "xyz", true},
      {"LZMA chunk needing properties after a stored one", [&] {
         Bytes b = {1, 0, 0, 'a'};
         szAdd(b, lzmaChunk(0xA0, lit, 3, -1));
         return b;
       }(), "axyz", false},
      {"properties after a stored chunk", [&] {
         Bytes b = {1, 0, 0, 'a'};
         szAdd(b, lzmaChunk(0xC0, litAfter, 3, 0x5D));
         return b;
       }(), "axyz", true},
      {"properties byte above 224", lzmaChunk(0xE0, lit, 3, 225), "xyz", false},
      {"lc + lp above 4", lzmaChunk(0xE0, lit, 3, 4 + 9 * 1), "xyz", false},
      {"history kept without a dictionary reset", [&] {
         Bytes b = {1, 0, 0, 'q'};
         szAdd(b, lzmaChunk(0xC0, repStream, 1, 0x5D));
         return b;
       }(), "qq", true},
      {"history dropped by a dictionary reset", [&] {
         Bytes b = {1, 0, 0, 'q'};
         szAdd(b, lzmaChunk(0xE0, repStream, 1, 0x5D));
         return b;
       }(), "qq", false},
      {"packed size past the input", [&] {
         Bytes b = lzmaChunk(0xE0, lit, 3, 0x5D);
         b.resize(b.size() - 1);
         return b;
       }(), "xyz", false},
  };
  unsigned char prop = 0x18;
  for (auto &row : rows) {
    std::string out(row.out.size(), '\0');
    int r = lzma2DecodeAll(&prop, 1, row.in.data(), row.in.size(), (unsigned char *)&out[0], out.size());
    EXPECT_EQ(r, row.ok ? 1 : 0) << row.what;
    if (row.ok) {
      EXPECT_EQ(out, row.out) << row.what;
    }
  }
  std::string o(3, '\0');
  Bytes stored = {1, 0, 2, 'a', 'b', 'c', 0};
  EXPECT_EQ(lzma2DecodeAll(&prop, 0, stored.data(), stored.size(), (unsigned char *)&o[0], 3), 0);
}
