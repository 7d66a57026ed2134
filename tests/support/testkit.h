// Shared helpers for the test executables (Windows, run under Wine).
#pragma once
#include <stddef.h>
#include <string>
#include <vector>

// Folder private to this test process (removed at exit), '/'-separated, no trailing '/'.
const char *testTempRoot(void);
// A fresh empty folder under testTempRoot(), named after the tag and a counter.
std::string testMakeDir(const char *tag);
// Whole-file helpers on UTF-8 paths; they fail the current test on error.
bool testWriteFile(const std::string &path, const void *data, size_t size);
bool testWriteText(const std::string &path, const std::string &text);
std::string testReadFile(const std::string &path, bool *ok = nullptr);
bool testFileExists(const std::string &path);
void testRemoveTree(const std::string &path);

// A zip archive of stored members (names as given, a name ending in '/' is a folder).
// A member of a hand-built zip: `data` is the member's content. With `packed` set the member is
// deflated and `packed` holds its raw deflate stream; `after` is written after the member's bytes.
struct TestZipMember {
  std::string name, data;
  std::string packed = "";
  std::string after = "";
};
std::string testZipStored(const std::vector<TestZipMember> &members);
// The project's source folder and the output tree (install root) of the build.
const char *testSourceDir(void);
const char *testRootDir(void);
