/*
 * Runs tables of inputs through three helpers for archive member names and compares each result
 * with the one wanted. The first tidies separators and `.` parts but keeps `..`. The second flags
 * names that are empty, absolute, drive-based, climbing or holding control characters, and the
 * third checks only the byte pattern of UTF-8.
 */
#include <gtest/gtest.h>
#include <string.h>
#include "install/archive.h"

TEST(ArchivePath, Normalize) {
  // cap counts the terminating zero, so with 4 `abcdef` becomes `abc`.
  struct Case { const char *in; size_t cap; const char *out; } cases[] = {
      {"a/b", 900, "a/b"},
      {"./a//b", 900, "a/b"},
      {"\\dir\\file.txt", 900, "dir/file.txt"},
      {"/abs/./x/", 900, "abs/x"},
      {"././/", 900, ""},
      {"", 900, ""},
      {"a/../b", 900, "a/../b"},
      {".hidden/..x", 900, ".hidden/..x"},
      {"abcdef", 4, "abc"},
      {"ab/cd", 4, "ab/"},
      {"C:\\x", 900, "C:/x"},
  };
  for (const Case &c : cases) {
    char out[900];
    // The buffer starts without a zero byte, so a missing terminator shows up in the comparison.
    memset(out, 'Z', sizeof out);
    archivePathNormalize(c.in, out, c.cap);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(ArchivePath, Unsafe) {
  struct Case { const char *path; int unsafe; } cases[] = {
      {"", 1},
      {"/etc", 1},
      {"C:x", 1},
      {"z:/x", 1},
      {"..", 1},
      {"../x", 1},
      {"a/..", 1},
      {"a/../../x", 1},
      {"a\x01" "b", 1},
      {"\x1f", 1},
      {"a/b", 0},
      {"a..b/c", 0},
      {"...", 0},
      {"a/..b", 0},
      {"a/b..", 0},
      {"1:x", 0},
      {"dir/a:b", 0},
      {"\xc3\xa9t\xc3\xa9", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(archivePathUnsafe(c.path), c.unsafe) << c.path;
}

TEST(ArchivePath, Utf8Shape) {
  struct Case { const char *name; int ok; } cases[] = {
      {"plain.txt", 1},
      {"", 1},
      {"\xc3\xa9", 1},
      {"\xe2\x82\xac", 1},
      {"\xf0\x9f\x98\x80", 1},
      {"\x82" "a", 0},
      {"\xc3", 0},
      {"\xc3" "a", 0},
      {"\xe2\x82", 0},
      {"\xf8\x80\x80\x80\x80", 0},
      {"\xff", 0},
      {"\xed\xa0\x80", 1},  // surrogates are not looked for
      {"\xc0\x80", 1},      // nor overlong forms
  };
  for (const Case &c : cases) EXPECT_EQ(archiveUtf8Shape(c.name), c.ok) << c.name;
}
