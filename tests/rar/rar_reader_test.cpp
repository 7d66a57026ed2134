// Hand-built archives: container refusals, limits, names, solid members, hand-coded streams.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "log_capture.h"
#include "install/rar.h"
#include "rar_build.h"
#include "testkit.h"

namespace {

// dir outlives the call, so a test can look at the files that were or were not written, also after
// a failure.
struct Result {
  int ok;
  std::string err;
  std::string dir;
};

// err starts empty, so the tables can use an empty string as the message wanted on success.
Result extractAll(const std::string &archive) {
  Result r;
  r.dir = testMakeDir("rar");
  char err[240] = "";
  r.ok = rarExtractAll((const unsigned char *)archive.data(), archive.size(), r.dir.c_str(), err, sizeof err);
  r.err = err;
  return r;
}

// Size and CRC come from the plain text, not from the packed stream. A successful extraction
// therefore shows that the decoder produced exactly that text, and a test need not read the file
// back.
TestMember compressed(const std::string &name, const std::string &packed, const std::string &plain, int version = 29) {
  TestMember m;
  m.name = name;
  m.packed = packed;
  m.unpSize = (uint32_t)plain.size();
  m.crc = plain.empty() ? 0 : crc32Compute(plain.data(), plain.size());
  m.version = (uint8_t)version;
  m.method = 0x33;
  return m;
}

// Codes every byte as a literal, so the stream depends on neither matches nor filters.
std::string literals29(const std::string &text) {
  TestBits b;
  test29Tables(b);
  for (unsigned char c : text) test29Literal(b, c);
  test29EndOfFile(b);
  return b.done();
}

}  // namespace

TEST(RarContainer, HeaderRefusals) {
  TestMember big = testStored("big.bin", "x");
  big.flags |= 0x100;
  // With flag 0x100 the header carries the upper halves of both sizes. A high half of 1 and a low
  // half of 1 make 4,294,967,297 bytes.
  big.highUnp = 1;
  TestMember enc = testStored("secret.txt", "x");
  enc.flags |= 0x04;
  TestMember vol1 = testStored("part.txt", "x");
  // Flags 0x01 and 0x02 mark a member continued from the previous volume or into the next one.
  // Either alone must be enough for a refusal.
  vol1.flags |= 0x01;
  TestMember vol2 = testStored("part.txt", "x");
  vol2.flags |= 0x02;
  TestMember longName = testStored("name.txt", "x");
  longName.name = std::string("n");
  TestMember past = testStored("past.txt", "abc");
  // The header promises 4,000 packed bytes where 3 follow, so the member's data would run past the
  // end of the archive.
  past.packOverride = 4000;
  struct Case { std::vector<TestMember> members; const char *err; } cases[] = {
      {{big}, "a file larger than 4 GB is not supported"},
      {{enc}, "encrypted files are not supported"},
      {{vol1}, "multi-part archives are not supported"},
      {{vol2}, "multi-part archives are not supported"},
      {{past}, "the archive ends early"},
  };
  for (const Case &c : cases) {
    Result r = extractAll(testRar(c.members));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, c.err);
  }
  // Encrypted block headers (a main-header flag): ciphertext follows, so nothing may pass as extracted.
  std::string locked = testRarMarker() + testRarMainHeader() + std::string(48, '\x5A');
  // The low byte of the main header's flags: 7 marker bytes, 2 checksum bytes and the type byte
  // come before it.
  locked[7 + 3] = (char)0x80;
  Result lr = extractAll(locked);
  EXPECT_EQ(lr.ok, 0);
  EXPECT_EQ(lr.err, "encrypted files are not supported");
  // A header whose name runs past its size.
  std::string a = testRarMarker() + testRarMainHeader();
  std::string h = testFileHeader(testStored("abcdef", ""));
  // Byte 5 is the low half of the header size. 35 leaves room for 3 name bytes after the fixed 32,
  // while the name length field still says 6.
  h[5] = (char)(32 + 3);
  a += h + testRarEnd();
  Result r = extractAll(a);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "a file header is damaged");
}

TEST(RarContainer, SearchAndFormat) {
  std::string body = testRar({testStored("a.txt", "hello")});
  std::string rar5 = std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(40, '\0');
  // The cases cover a marker one byte short, no marker, the longer RAR 5 marker, a megabyte of
  // other data in front, and an archive with neither members nor end block, which counts as an
  // empty success.
  struct Case { std::string data; int ok; const char *err; } cases[] = {
      {"Rar!\x1a\x07", 0, "no RAR archive was found"},
      {std::string(100, 'x'), 0, "no RAR archive was found"},
      {rar5, 0, "the RAR 5 format is not supported"},
      {std::string(1 << 20, 'M') + body, 1, ""},
      {testRarMarker() + testRarMainHeader(), 1, ""},
  };
  for (const Case &c : cases) {
    Result r = extractAll(c.data);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    EXPECT_EQ(r.err, c.err);
  }
  // The marker may start at min(size, 8 MiB) - 7 at the latest.
  const size_t limit = 8388608;
  std::string edge(limit + 100, 'z');
  // The marker ends exactly at the limit. The 100 `z` bytes behind it read as a block header of
  // size 0x7A7A, 31,354 bytes, far past the end; that must finish the listing quietly, not fail
  // it.
  edge.replace(limit - 7, 7, testRarMarker());
  EXPECT_EQ(extractAll(edge).ok, 1);
  std::string late(limit + 100, 'z');
  // One byte later the marker ends past the limit and must not be found, although all of it is in
  // the data.
  late.replace(limit - 6, 7, testRarMarker());
  Result r = extractAll(late);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "no RAR archive was found");
}

TEST(RarContainer, BlocksAndStoredMembers) {
  // A block of another type with flag 0x8000 is skipped with its added data.
  std::string a = testRarMarker() + testRarMainHeader();
  std::string sub;
  testPut16(sub, 0);
  sub += (char)0x7A;
  testPut16(sub, 0x8000);
  // 11 is the 7 common bytes plus the 4-byte length of the added data. That length, 5, covers
  // `JUNK!`, and the size of the header does not include it. If the reader skipped only the
  // header, it would take the junk for the next block.
  testPut16(sub, 11);
  testPut32(sub, 5);
  a += sub + "JUNK!" + testFileHeader(testStored("kept.txt", "kept")) + "kept" + testRarEnd();
  Result r = extractAll(a);
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/kept.txt"), "kept");

  // A wrong CRC fails its member; the members before it stay written.
  TestMember bad = testStored("dir\\bad.txt", "payload");
  // Flipping one bit makes sure the stored CRC differs from the right one.
  bad.crc ^= 1;
  r = extractAll(testRar({testStored("first.txt", "one"), bad, testStored("third.txt", "three")}));
  EXPECT_EQ(r.ok, 0);
  // The message quotes the name as stored, backslash included, not the cleaned path used for
  // writing.
  EXPECT_EQ(r.err, "dir\\bad.txt: the unpacked file fails its checksum");
  EXPECT_EQ(testReadFile(r.dir + "/first.txt"), "one");
  // Extraction goes in archive order and stops at the first failure, so the third member is never
  // reached.
  EXPECT_FALSE(testFileExists(r.dir + "/third.txt"));

  TestMember wrong = testStored("w.bin", "abc");
  // A stored member is copied as it is, so its packed and unpacked sizes must agree; here they are
  // 3 and 4.
  wrong.unpSize = 4;
  r = extractAll(testRar({wrong}));
  EXPECT_EQ(r.err, "w.bin: a stored file has the wrong size");

  // 15 is refused by the version field alone, so the packed bytes need not be a real stream.
  TestMember v15 = compressed("old.bin", "zz", "ab", 15);
  r = extractAll(testRar({v15}));
  EXPECT_EQ(r.err, "old.bin: only RAR 2.0 and 2.9 compression are supported");
}

TEST(RarContainer, SizeLimit) {
  // Exactly 1 GiB must get past the limit and fail on the next check, as only one byte is stored.
  // The different message proves the boundary without a gigabyte of data.
  struct Case { uint32_t size; const char *err; } cases[] = {
      {1073741824u, "huge.bin: a stored file has the wrong size"},  // passes the size check
      {1073741825u, "huge.bin: the file is larger than 1 GB"},
  };
  for (const Case &c : cases) {
    TestMember m = testStored("huge.bin", "x");
    m.unpSize = c.size;
    Result r = extractAll(testRar({m}));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RarContainer, EntryCount) {
  struct Case { int entries; int ok; const char *err; } cases[] = {
      {20000, 1, ""},
      {20001, 0, "the archive lists 20001 files"},
  };
  for (const Case &c : cases) {
    // Directory entries with an unsafe name are passed over silently, so nothing is written.
    TestMember d = testStored("..", "");
    // The 0xE0 bits mark a directory. Without them the name `..` would be an unsafe file and end
    // the extraction with an error.
    d.flags |= 0xE0;
    std::string one = testFileHeader(d);
    std::string a = testRarMarker() + testRarMainHeader();
    // One less than the wanted count, because the real file added below is also an entry: 19,999 +
    // 1 = 20,000.
    for (int i = 0; i < c.entries - 1; i++) a += one;
    a += testFileHeader(testStored("last.txt", "z")) + "z" + testRarEnd();
    Result r = extractAll(a);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.err, c.err);
    // Over the limit nothing may be written at all, so the count has to be checked before the
    // first member is extracted.
    EXPECT_EQ(testFileExists(r.dir + "/last.txt"), c.ok == 1);
  }
}

TEST(RarContainer, MemberPaths) {
  // An unsafe directory is passed over and the rest is still extracted, while an unsafe file, as
  // in the loop below, fails the archive.
  TestMember dirOut = testStored("..\\x", "");
  dirOut.flags |= 0xE0;
  TestMember dirIn = testStored("made\\sub", "");
  dirIn.flags |= 0xE0;
  Result r = extractAll(testRar({dirOut, dirIn, testStored("./a//b", "ab"), testStored("dir/c:d.txt", "cd")}));
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/a/b"), "ab");
  // The colon becomes an underscore. On Windows a colon inside a file name would address a named
  // stream of the file `c` instead.
  EXPECT_EQ(testReadFile(r.dir + "/dir/c_d.txt"), "cd");
  EXPECT_TRUE(testFileExists(r.dir + "/made/sub"));
  EXPECT_FALSE(testFileExists(r.dir + "/../x"));

  // The mixed separators in the last name matter: the backslashes have to count as separators
  // before the parent steps are looked for.
  const char *unsafe[] = {"a/../../x", "C:\\x", "..", "\x01name", "d/..\\..\\e"};
  for (const char *n : unsafe) {
    r = extractAll(testRar({testStored(n, "q")}));
    EXPECT_EQ(r.ok, 0) << n;
    EXPECT_EQ(r.err, std::string("unsafe member ") + n);
  }
}

TEST(RarContainer, Names) {
  // Unicode part: high byte 0, one flag byte (operation 0 then 2), then 'x' and U+00E9.
  std::string uniField = std::string("x?") + '\0' + std::string("\x00\x20x\xe9\x00", 5);
  TestMember uni = testStored(uniField, "u");
  uni.flags |= 0x200;
  // Operation 3 copies from the OEM name with a correction.
  std::string copyField = std::string("ab") + '\0' + std::string("\x00\xc0\x80\x01", 4);
  TestMember copy = testStored(copyField, "c");
  copy.flags |= 0x200;
  // Names above U+FFFF come as surrogate pairs (operation 2 twice); two such names of one length
  // stay apart: U+1F600 and U+1F601, then a lone high surrogate.
  auto astral = [](const char *low, const char *body) {
    std::string field = std::string("??") + '\0' + std::string("\x00\xa0\x3d\xd8", 4) + std::string(low, 2);
    TestMember m = testStored(field, body);
    m.flags |= 0x200;
    return m;
  };
  // Flag byte 0x80 holds a single operation 2, giving 0xD83D with no partner. It is written as
  // U+FFFD, the bytes EF BF BD.
  TestMember lone = testStored(std::string("?") + '\0' + std::string("\x00\x80\x3d\xd8", 4), "lone");
  lone.flags |= 0x200;
  // Without a Unicode part the bytes decide: `caf\x82.txt` is not well-formed UTF-8 and goes
  // through the OEM table, while the next name is and stays unchanged.
  Result r = extractAll(testRar({uni, copy, testStored("caf\x82.txt", "oem"), testStored("\xc3\xa9t\xc3\xa9.txt", "utf"),
                                 astral("\x00\xde", "grin"), astral("\x01\xde", "smile"), lone}));
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/\xf0\x9f\x98\x80"), "grin");
  EXPECT_EQ(testReadFile(r.dir + "/\xf0\x9f\x98\x81"), "smile");
  EXPECT_EQ(testReadFile(r.dir + "/\xef\xbf\xbd"), "lone");
  EXPECT_EQ(testReadFile(r.dir + "/x\xc3\xa9"), "u");
  EXPECT_EQ(testReadFile(r.dir + "/bc"), "c");
  EXPECT_EQ(testReadFile(r.dir + "/caf\xc3\xa9.txt"), "oem");
  EXPECT_EQ(testReadFile(r.dir + "/\xc3\xa9t\xc3\xa9.txt"), "utf");
}

TEST(RarContainer, OemName) {
  // The values are those of code page 437. 0x9B tells it from code page 850, where that byte is a
  // different letter.
  struct Case { const char *in; const char *out; } cases[] = {
      {"plain", "plain"},
      {"\x82", "\xc3\xa9"},
      {"\x9b", "\xc2\xa2"},
      {"\xdb", "\xe2\x96\x88"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char out[RAR_NAME_SIZE];
    rarOemName(c.in, out);
    EXPECT_STREQ(out, c.out);
  }
  // A character that would reach 900 bytes is dropped; a shorter one after it still fits.
  std::string in(898, 'a');
  in += "\xdb" "b";
  char out[RAR_NAME_SIZE];
  rarOemName(in.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(898, 'a') + "b");
}

TEST(RarStreams, Rar29LiteralsMatchesAndSolid) {
  TestBits b1;
  test29Tables(b1);
  for (char c : std::string("hello")) test29Literal(b1, (uint8_t)c);
  // The match is longer than its distance, so it reads bytes it has just written: `hello` is
  // copied twice, giving 15 bytes in all.
  test29Match(b1, 10, 5);
  test29EndOfFile(b1);
  TestBits b2;  // solid: keeps the tables, reaches back into the first member
  // Distance 15 from the start of this member reaches the first byte of the previous one. It works
  // only if the window, the tables and the position all survive between members.
  test29Match(b2, 5, 15);
  test29Literal(b2, '!');
  test29EndOfFile(b2);
  std::string p1 = "hellohellohello", p2 = "hello!";
  TestMember m2 = compressed("two.txt", b2.done(), p2);
  // Flag 0x10 makes the member solid. Without it the decoder would start afresh and find no tables
  // in this stream.
  m2.flags |= 0x10;
  Result r = extractAll(testRar({compressed("one.txt", b1.done(), p1), m2}));
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/one.txt"), p1);
  EXPECT_EQ(testReadFile(r.dir + "/two.txt"), p2);
}

TEST(RarStreams, Rar29Failures) {
  struct Case { std::string packed; std::string plain; const char *err; } cases[4];
  {
    TestBits b;
    test29Tables(b);
    test29Literal(b, 'a');
    // One byte has been written, so distance 2 points before the start.
    test29Match(b, 4, 2);
    test29EndOfFile(b);
    cases[0] = {b.done(), "aaaaa", "m: a match points before the start of the data"};
  }
  {
    TestBits b;
    test29Tables(b);
    // One literal for a member of two bytes: the end code arrives before the size is reached.
    test29Literal(b, 'a');
    test29EndOfFile(b);
    cases[1] = {b.done(), "aa", "m: the packed data ends early"};
  }
  {
    // 65,536 bytes past the member's size may still be decoded (for the window), one more not.
    TestBits b;
    test29Tables(b);
    test29Literal(b, 'q');
    test29Match(b, 257, 1);
    // Symbol 258 repeats the last match. The output is 1 + 257 * 257 = 66,050 bytes, while a
    // member of 10 bytes may go no further than 10 + 65,536 = 65,546.
    for (int i = 0; i < 256; i++) b.put(258, 9);
    test29EndOfFile(b);
    cases[2] = {b.done(), std::string(10, 'q'), "m: the packed data does not end where the file does"};
  }
  {
    TestBits b;
    test29Tables(b);
    // The forged CRC belongs to none of the six standard filters, so the code blob is not
    // recognised.
    test29Filter(b, testFilterCode(40, 0x12345678), 0, 8);
    test29EndOfFile(b);
    cases[3] = {b.done(), "", "m: the archive uses a filter program that is not one of RAR's standard filters"};
  }
  for (const Case &c : cases) {
    TestMember m = compressed("m", c.packed, c.plain);
    // The size matches the filter's 8-byte range. It must not stay 0, since the decoder has to run
    // to meet the filter.
    if (c.plain.empty()) m.unpSize = 8;
    Result r = extractAll(testRar({m}));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RarStreams, E8FilterLengthLimit) {
  // E8 at offset 0 with address 0: filtered, the address becomes 0 - 1.
  struct Case { uint32_t length; int ok; } cases[] = {{245760, 1}, {245761, 0}};
  for (const Case &c : cases) {
    TestBits b;
    test29Tables(b);
    test29Filter(b, testStandardCode(TF_E8E9), 0, c.length);
    test29Literal(b, 0xE8);
    test29Literal(b, 0);
    uint32_t done = 2;
    test29Match(b, 257, 1);
    done += 257;
    // The steps of 257 overshoot: both cases stop at 245,951 bytes. The stream needs no end code,
    // as the member's size is reached first.
    while (done < c.length) {
      b.put(258, 9);  // repeat the last match
      done += 257;
    }
    std::string plain(done, '\0');
    plain[0] = (char)0xE8;
    // The address field lies at position 1, and 0 - 1 is stored as four 0xFF bytes. The rest is
    // zeros, with no further opcode to change.
    plain.replace(1, 4, "\xff\xff\xff\xff");
    std::string packed = b.done();
    // trim the output to the filter length
    TestMember m = compressed("e8.bin", packed, plain.substr(0, c.length));
    m.unpSize = c.length;
    (void)done;
    Result r = extractAll(testRar({m}));
    EXPECT_EQ(r.ok, c.ok) << c.length << " " << r.err;
    // The filter record itself raises no error when it is too long. The member fails because its
    // bytes do not match the checksum of the filtered text.
    if (!c.ok) {
      EXPECT_EQ(r.err, "e8.bin: the unpacked file fails its checksum");
    }
  }
}

TEST(RarStreams, FilterTransforms) {
  std::string bundle(16, '\0'), bundleOut;
  bundle[0] = 0x10;              // template 0x10: only slot 2 can hold a branch
  bundle[15] = 0x50;             // slot 2 opcode type 5
  bundle[12] = 0x50;             // slot 2 target 5 (bits 100..119)
  bundleOut = bundle;
  bundleOut[12] = 0x40;          // minus the bundle index 1 of the block start 16
  std::string pad(16, 'p');
  // Worked values: in E8, -1 at position 1 sums to 0, so 0xFFFFFFFF + 0x01000000 wraps to
  // 0x00FFFFFF. Delta input holds all of channel 0, then all of channel 1; subtracting gives 1, 2,
  // 3 and -1, -2, -3, which are interleaved. RGB first yields rows of 1, 2 and 3; adding green
  // makes the first pixel 2, 1, 2.
  struct Case {
    TestFilter f;
    std::string decoded;
    std::vector<std::pair<int, uint32_t>> regs;
    std::string want;
    uint32_t start = 0;
  } cases[] = {
      // E8 at block offset 0, address 0x10 at file position 1 becomes 0x0F.
      {TF_E8, std::string("\xe8\x10\x00\x00\x00\x90", 6), {}, std::string("\xe8\x0f\x00\x00\x00\x90", 6)},
      // A negative address whose sum with the position is not negative gains 2^24.
      {TF_E8, std::string("\xe8\xff\xff\xff\xff\x90", 6), {}, std::string("\xe8\xff\xff\xff\x00\x90", 6)},
      // E9 is only an opcode for E8E9.
      {TF_E8, std::string("\xe9\x10\x00\x00\x00\x90", 6), {}, std::string("\xe9\x10\x00\x00\x00\x90", 6)},
      {TF_E8E9, std::string("\xe9\x10\x00\x00\x00\x90", 6), {}, std::string("\xe9\x0f\x00\x00\x00\x90", 6)},
      // Delta with two channels: each channel is a running difference.
      {TF_DELTA, std::string("\xff\xff\xff\x01\x01\x01", 6), {{0, 2}}, std::string("\x01\xff\x02\xfe\x03\xfd", 6)},
      // RGB, rows of one pixel (R0 = 3 + 3 bytes), red first: predictions, then green added to red and blue.
      {TF_RGB, std::string(9, '\xff'), {{0, 6}, {1, 0}}, std::string("\x02\x01\x02\x04\x02\x04\x06\x03\x06", 9)},
      // Audio, one channel: with the weights still zero each byte is the last one minus the delta.
      {TF_AUDIO, std::string(4, '\x01'), {{0, 1}}, std::string("\xff\xfe\xfd\xfc", 4)},
      {TF_ITANIUM, pad + bundle + std::string(6, 'q'), {}, pad + bundleOut + std::string(6, 'q'), 16},
  };
  for (const Case &c : cases) {
    TestBits b;
    test29Tables(b);
    // The length counts from start, so the Itanium case filters 38 - 16 = 22 bytes: the bundle and
    // the six after it. The padding in front only moves the block to bundle index 1.
    test29Filter(b, testStandardCode(c.f), c.start, (uint32_t)c.decoded.size() - c.start, c.regs);
    for (unsigned char ch : c.decoded) test29Literal(b, ch);
    test29EndOfFile(b);
    Result r = extractAll(testRar({compressed("f.bin", b.done(), c.want)}));
    // The check on the bytes is the CRC of the wanted text, set by compressed.
    EXPECT_EQ(r.ok, 1) << c.f << " " << r.err;
  }
}

TEST(RarStreams, PpmdBlockHeaders) {
  // The first byte holds 0x80 for PPMd, 0x20 for a new model and the order in its low five bits.
  // 0xA0 gives order 0 + 1 = 1, which is refused; 0x82 lacks the new-model bit; 0xA5 is a valid
  // header followed by four 0xFF code bytes the range decoder rejects.
  struct Case { std::string packed; const char *err; } cases[] = {
      {std::string("\xa0\x00\x00\x00\x00\x00", 6), "p: a PPMd block has order 1"},
      {std::string("\x82\x00\x00\x00\x00", 5), "p: a PPMd block continues a model that was never made"},
      {std::string("\xa5\x00\xff\xff\xff\xff", 6), "p: the PPMd data is damaged"},
  };
  for (const Case &c : cases) {
    TestMember m = compressed("p", c.packed, "abc");
    Result r = extractAll(testRar({m}));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RarStreams, Rar20) {
  TestBits ok;
  test20Tables(ok);
  // Two literals, a match of 4 and its repeat make 2 + 4 + 4 = 10 bytes. Both copies overlap their
  // own output.
  for (char c : std::string("ab")) ok.put((uint8_t)c, 9);
  // length symbol 270 + 1 (length 4), distance symbol 1 (distance 2)
  ok.put(271, 9);
  ok.put(1, 6);
  ok.put(256, 9);  // repeat: length 4, distance 2
  Result r = extractAll(testRar({compressed("ok.txt", ok.done(), "ababababab", 20)}));
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/ok.txt"), "ababababab");

  TestBits bad;
  test20Tables(bad);
  bad.put('a', 9);
  // The repeat comes before any match, so there is no length or distance to reuse.
  bad.put(256, 9);
  r = extractAll(testRar({compressed("bad.txt", bad.done(), "aaaa", 20)}));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "bad.txt: the packed data is damaged");
}

TEST(RarStreams, Rar20Audio) {
  // Fresh predictors: the first byte of each channel is 0 - delta; the next one repeats the last
  // byte while the weights are still zero.
  TestBits b;
  test20AudioTables(b, 2);
  // Codes go to the channels in turn. 3 and 5 give -3 and -5, the bytes 0xFD and 0xFB, and each 0
  // then repeats its own channel's last byte.
  for (int d : {3, 5, 0, 0}) b.put((uint32_t)d, 9);
  std::string want("\xfd\xfb\xfd\xfb", 4);
  Result r = extractAll(testRar({compressed("a.wav", b.done(), want, 20)}));
  ASSERT_EQ(r.ok, 1) << r.err;
  EXPECT_EQ(testReadFile(r.dir + "/a.wav"), want);
}

// ---- the DOS reader ----

TEST(RarDos, OpenRefusals) {
  TestMember solid = testStored("s.txt", "s");
  // rarExtractAll accepts solid members, but this reader extracts entries one by one and refuses
  // them on opening.
  solid.flags |= 0x10;
  TestMember enc = testStored("e.txt", "e");
  enc.flags |= 0x04;
  std::string good = testRar({testStored("a.txt", "hello")});
  std::string headersEncrypted = good;
  headersEncrypted[7 + 3] = (char)0x80;  // the main header's flags
  // Unlike rarExtractAll, rarOpen does not search: a single byte before the marker is enough for a
  // refusal.
  struct Case { std::string data; const char *log; } cases[] = {
      {headersEncrypted, "rar: encrypted files are not supported"},
      {std::string("\x00", 1) + good, "rar: the file is not a RAR archive"},
      {std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(30, '\0'), "rar: the RAR 5 format is not supported"},
      {testRar({solid}), "rar: solid archives are not supported"},
      {testRar({enc}), "rar: encrypted files are not supported"},
  };
  for (const Case &c : cases) {
    // This reader has no error buffer, so the reason for a refusal can be seen only in the log.
    TestLogCapture log;
    RarEntry *entries = NULL;
    int count = 0;
    EXPECT_EQ(rarOpen((const unsigned char *)c.data.data(), c.data.size(), &entries, &count), 0);
    EXPECT_TRUE(log.contains(c.log)) << c.log;
    free(entries);
  }
  RarEntry *entries = NULL;
  int count = 0;
  ASSERT_EQ(rarOpen((const unsigned char *)good.data(), good.size(), &entries, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(entries[0].name, "a.txt");
  unsigned char *bytes = rarExtract(&entries[0]);
  ASSERT_TRUE(bytes);
  // The length is given because the result is raw data, not promised to end in a zero.
  EXPECT_EQ(std::string((char *)bytes, 5), "hello");
  free(bytes);
  free(entries);
}

TEST(RarDos, ExtractRefusals) {
  TestBits farBack;
  test29Tables(farBack);
  test29Literal(farBack, 'a');
  test29Match(farBack, 3, 2);
  test29EndOfFile(farBack);
  // The `short` case drops 4 bytes of this stream. The tables take 890 bits and 116 bytes remain,
  // so 38 bits are left: four 9-bit letters out of six.
  std::string lit = literals29("abcdef");
  TestBits itanium;
  test29Tables(itanium);
  // The installer's reader applies this filter, so the refusal belongs to the DOS reader alone.
  test29Filter(itanium, testStandardCode(TF_ITANIUM), 0, 64);
  test29Literal(itanium, 'x');
  test29EndOfFile(itanium);
  TestBits ppmd;
  // The top bit already selects PPMd and is refused there, so the zeros added in the table are
  // only filler.
  ppmd.put(0xA5, 8);
  TestMember big = testStored("big", "x");
  big.unpSize = 67108865;
  TestMember edge = testStored("edge", "x");
  // Exactly 64 MiB passes the limit and fails on the stored size instead, which fixes the boundary
  // at one byte more.
  edge.unpSize = 67108864;
  struct Case { TestMember m; const char *log; } cases[] = {
      {big, "rar: big: the file is larger than 64 MB"},
      {edge, "rar: edge: a stored file has the wrong size"},
      {compressed("v20", lit, "abcdef", 20), "rar: v20: only RAR 2.9 compression is supported"},
      {compressed("far", farBack.done(), "aaaa"), "rar: far: a match points before the start of the file"},
      {compressed("short", lit.substr(0, lit.size() - 4), "abcdef"), "rar: short: the packed data ends early"},
      {compressed("ita", itanium.done(), "x"), "rar: ita: a RAR filter other than the executable and delta filters is not supported"},
      {compressed("ppmd", ppmd.done() + std::string(6, '\0'), "x"), "rar: ppmd: the PPMd compression mode is not supported"},
  };
  for (const Case &c : cases) {
    std::string a = testRar({c.m});
    RarEntry *entries = NULL;
    int count = 0;
    // Opening has to succeed for each case, because these faults are reported only when the entry
    // is extracted.
    ASSERT_EQ(rarOpen((const unsigned char *)a.data(), a.size(), &entries, &count), 1);
    // The capture starts after rarOpen, so the message must come from rarExtract.
    TestLogCapture log;
    unsigned char *out = rarExtract(&entries[0]);
    EXPECT_EQ(out, nullptr) << c.log;
    EXPECT_TRUE(log.contains(c.log)) << c.log << "\n" << log.text();
    free(out);
    free(entries);
  }
}
