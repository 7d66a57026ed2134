/*
 * Supplies the main() of a test executable and the file, folder and zip helpers its tests call.
 * Before any test runs, main() ties child processes to this one, creates a private root folder and
 * points the application data and temp variables into it, so code that follows them stays out of
 * the user's folders. The helpers take UTF-8 paths and convert them for the wide Windows calls.
 * After the tests the root is removed, unless an environment variable asks to keep it.
 */
#include "testkit.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Filled by main() before the tests start, and empty until then.
static char g_root[MAX_PATH * 2];

static std::wstring widen(const std::string &s) {
  // The count includes the terminator: "abc" gives 4, hence a string of 3. Failed conversions give
  // an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

static void slashes(char *p) {
  for (; *p; p++)
    if (*p == '\\') *p = '/';
}

const char *testTempRoot(void) { return g_root; }
const char *testSourceDir(void) { return KVT_SOURCE_DIR; }
const char *testRootDir(void) { return KVT_ROOT_DIR; }

std::string testMakeDir(const char *tag) {
  static int counter;
  char path[MAX_PATH * 2];
  // The counter is shared by all tags: "log" may give log-1 and the next call with "ui" gives
  // ui-2.
  snprintf(path, sizeof path, "%s/%s-%d", g_root, tag, ++counter);
  CreateDirectoryW(widen(path).c_str(), nullptr);
  return path;
}

bool testWriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = _wfopen(widen(path).c_str(), L"wb");
  if (!f) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  bool ok = fwrite(data, 1, size, f) == size;
  // fclose() comes first in the test so that the file is closed even after a short write; it also
  // reports data that failed to flush.
  ok = fclose(f) == 0 && ok;
  if (!ok) ADD_FAILURE() << "short write " << path;
  return ok;
}

bool testWriteText(const std::string &path, const std::string &text) {
  return testWriteFile(path, text.data(), text.size());
}

// A file that can't be opened gives an empty string; only *ok tells it from an empty file.
std::string testReadFile(const std::string &path, bool *ok) {
  std::string out;
  FILE *f = _wfopen(widen(path).c_str(), L"rb");
  if (ok) *ok = f != nullptr;
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// True for folders as well.
bool testFileExists(const std::string &path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void testRemoveTree(const std::string &path) {
  std::wstring w = widen(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return;
  // A link or junction is removed itself and not entered, so what it points to survives.
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Clears the read-only attribute, which would make the deletion fail.
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attr & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(w.c_str());
    else DeleteFileW(w.c_str());
    return;
  }
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((w + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // Following these would recurse into the same folder or climb out of the tree.
      if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
      int n = WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, nullptr, 0, nullptr, nullptr);
      std::string name(n > 0 ? n - 1 : 0, '\0');
      if (n > 1) WideCharToMultiByte(CP_UTF8, 0, fd.cFileName, -1, &name[0], n, nullptr, nullptr);
      testRemoveTree(path + "/" + name);
    } while (FindNextFileW(h, &fd));
    // An open search handle could keep the folder from being removed.
    FindClose(h);
  }
  RemoveDirectoryW(w.c_str());
}

static void setFolderVar(const char *name, const std::string &path) {
  std::string win = path;
  for (char &c : win)
    if (c == '/') c = '\\';
  // Creates one level only, so the parent must exist.
  CreateDirectoryW(widen(path).c_str(), nullptr);
  SetEnvironmentVariableW(widen(name).c_str(), widen(win).c_str());
  std::string kv = std::string(name) + "=" + win;
  // SetEnvironmentVariableW() does not update the C runtime's copy, which getenv() reads.
  _putenv(kv.c_str());
}

// The test process joins a job that kills its processes when its last handle closes: every Windows
// process the test starts (the program, stand-ins, their children) ends with the test, also when
// the test fails or crashes. The job's handle is never closed before the process ends.
static void joinKillOnCloseJob(void) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // A failure only prints a warning; the tests still run.
  if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) ||
      !AssignProcessToJobObject(job, GetCurrentProcess()))
    fprintf(stderr, "testkit: the test's processes are not tied to it (error %lu)\n", (unsigned long)GetLastError());
}

int main(int argc, char **argv) {
  SetConsoleOutputCP(CP_UTF8);
  // Done before any test can start a process, since children inherit the job.
  joinKillOnCloseJob();
  // Unbuffered, so output printed before a crash is not lost.
  setvbuf(stdout, nullptr, _IONBF, 0);
  wchar_t tmp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, tmp);
  // The call returns 0 on failure and the needed size when the buffer is too small.
  if (n == 0 || n >= MAX_PATH) wcscpy(tmp, L"C:\\windows\\temp\\");
  char base[MAX_PATH * 2];
  WideCharToMultiByte(CP_UTF8, 0, tmp, -1, base, sizeof base, nullptr, nullptr);
  slashes(base);
  size_t bl = strlen(base);
  // The trailing separator goes, as the format below adds its own.
  if (bl && base[bl - 1] == '/') base[bl - 1] = 0;
  snprintf(g_root, sizeof g_root, "%s/kvt-test-%lu-%lu", base, (unsigned long)GetCurrentProcessId(),
           (unsigned long)GetTickCount());
  CreateDirectoryW(widen(g_root).c_str(), nullptr);
  std::string root = g_root;
  setFolderVar("APPDATA", root + "/appdata");
  setFolderVar("LOCALAPPDATA", root + "/localappdata");
  setFolderVar("TEMP", root + "/temp");
  setFolderVar("TMP", root + "/temp");

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!getenv("KVT_KEEP_TEST_DIRS")) testRemoveTree(root);
  return rc;
}

// Bitwise CRC-32 (zip's): the support library links nothing of the program (the 32-bit tests use it).
static uint32_t test_crc32(const std::string &s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // The subtraction turns the low bit into a mask, all ones or zero, so the polynomial is
    // applied only when a 1 is shifted out.
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Low byte first, as zip stores numbers: 0x04034b50 in 4 bytes gives 50 4B 03 04. Higher bytes
// that don't fit are dropped.
static void test_put(std::string &b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b += (char)((v >> (8 * i)) & 0xFF);
}

// Builds two strings in one pass: out gets each member's local header and bytes, dir the matching
// directory entries, which are appended at the end.
std::string testZipStored(const std::vector<TestZipMember> &members) {
  std::string out, dir;
  for (const TestZipMember &m : members) {
    // The offset is taken before the header is written. The checksum covers the unpacked content,
    // also for a deflated member.
    uint32_t at = (uint32_t)out.size(), crc = test_crc32(m.data);
    const bool deflated = !m.packed.empty();
    const std::string &body = deflated ? m.packed : m.data;
    test_put(out, 0x04034b50, 4);
    test_put(out, 20, 2);
    test_put(out, 0, 2);  // flags
    test_put(out, deflated ? 8 : 0, 2);
    test_put(out, 0, 4);  // time and date
    test_put(out, crc, 4);
    test_put(out, (uint32_t)body.size(), 4);
    test_put(out, (uint32_t)m.data.size(), 4);
    test_put(out, (uint32_t)m.name.size(), 2);
    test_put(out, 0, 2);
    // The extra bytes count in no size field but move later offsets. A first member "a" holding
    // "xyz" takes 30 + 1 + 3 bytes, so the next starts at 34, or later by the length of after.
    out += m.name + body + m.after;
    test_put(dir, 0x02014b50, 4);
    test_put(dir, 20, 2);
    test_put(dir, 20, 2);
    test_put(dir, 0, 2);
    test_put(dir, deflated ? 8 : 0, 2);
    test_put(dir, 0, 4);
    test_put(dir, crc, 4);
    test_put(dir, (uint32_t)body.size(), 4);
    test_put(dir, (uint32_t)m.data.size(), 4);
    test_put(dir, (uint32_t)m.name.size(), 2);
    test_put(dir, 0, 2);
    test_put(dir, 0, 2);
    test_put(dir, 0, 2);
    test_put(dir, 0, 2);
    test_put(dir, 0, 4);
    test_put(dir, at, 4);
    dir += m.name;
  }
  // Taken before dir is appended, so it is where the directory starts.
  uint32_t dirAt = (uint32_t)out.size();
  out += dir;
  test_put(out, 0x06054b50, 4);
  test_put(out, 0, 4);
  // The count is written twice: entries on this disk and entries in total.
  test_put(out, (uint32_t)members.size(), 2);
  test_put(out, (uint32_t)members.size(), 2);
  test_put(out, (uint32_t)dir.size(), 4);
  test_put(out, dirAt, 4);
  test_put(out, 0, 2);
  return out;
}
