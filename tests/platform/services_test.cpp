/*
 * Runs the clipboard, timing, file stamp, folder and input helpers against the live Windows system
 * and compares the results with expected values. Text goes in as UTF-8 and is checked as UTF-16
 * where Windows holds it. The shell alone is replaced: its function pointer is swapped for a
 * recorder, so the tests see what would have been opened. The clipboard window, APPDATA and the
 * current directory are shared by the whole process, so the tests that change them reset them
 * afterwards, and their steps depend on order.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "testkit.h"

namespace {

std::string sysText(PlatformWindow *w) {
  int n = -1;
  char *t = windowClipboardGetText(w, &n);
  std::string s = t ? std::string(t, (size_t)n) : std::string("<null>");
  free(t);
  return s;
}

std::string pasted() {
  int n = -1;
  char *t = clipPaste(&n);
  std::string s = t ? std::string(t, (size_t)n) : std::string("<null>");
  if (!t) {
    // With n starting at -1, a 0 here shows that the length is written even when there is no text.
    EXPECT_EQ(n, 0);
  }
  clipFree(t);
  return s;
}

// Puts raw UTF-16 units (terminator not added) on the system clipboard.
void putUnits(PlatformWindow *w, const wchar_t *units, size_t count) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, count * sizeof(wchar_t));
  ASSERT_NE(block, nullptr);
  memcpy(GlobalLock(block), units, count * sizeof(wchar_t));
  GlobalUnlock(block);
  ASSERT_TRUE(OpenClipboard(w->hwnd));
  EmptyClipboard();
  // Once this succeeds the system owns the block, so it isn't freed here. The call needs a movable
  // block and must come between opening and closing the clipboard.
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

std::vector<std::wstring> g_opened;
int g_shellResult = 1;
int recordShell(const wchar_t *target) {
  g_opened.push_back(target);
  return g_shellResult;
}

// Installs the recorder for one test's scope and starts with an empty record and a shell that
// reports success. The destructor puts the saved pointer back even when a failed ASSERT returns
// from the test early.
struct ShellStandIn {
  int (*saved)(const wchar_t *);
  ShellStandIn() {
    saved = platformShellOpen;
    platformShellOpen = recordShell;
    g_opened.clear();
    g_shellResult = 1;
  }
  ~ShellStandIn() { platformShellOpen = saved; }
};

std::wstring wide(const std::string &s) {
  // Input must fit in 2047 units plus the terminator; the -1 length makes the conversion write
  // that terminator, which the return value relies on to find the end.
  wchar_t buf[2048];
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, buf, 2048);
  return buf;
}

}  // namespace

TEST(PlatformClipboard, SystemAndLocalCopies) {
  PlatformWindow *w = windowCreatePopup("Clipboard", 40, 40);
  ASSERT_NE(w, nullptr);
  // Holds characters of two, three and four bytes: 18 bytes of UTF-8 become 13 UTF-16 units, as
  // the emoji takes a surrogate pair. A mix-up between byte and unit counts would cut or lengthen
  // the text.
  const std::string hyva = "Hyv\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 end";

  // Through the system clipboard and back.
  clipSetWindow(w);
  clipCopy(hyva.c_str(), (int)hyva.size());
  EXPECT_EQ(sysText(w), hyva);
  EXPECT_EQ(pasted(), hyva);
  wchar_t units[64] = {0};
  ASSERT_TRUE(OpenClipboard(w->hwnd));
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (h) {
    wcsncpy(units, (const wchar_t *)GlobalLock(h), 63);
    GlobalUnlock(h);
  }
  CloseClipboard();
  EXPECT_EQ(std::wstring(units), std::wstring(L"Hyv\u00E4 \u20AC \U0001F600 end"));  // UTF-16 on the system side

  // Length 0 empties the local copy and leaves the system clipboard as it was.
  ASSERT_EQ(windowClipboardSetText(w, "system", 6), 1);
  clipCopy("ignored", 0);
  EXPECT_EQ(sysText(w), "system");
  EXPECT_EQ(pasted(), "system");
  clipSetWindow(nullptr);
  // The paste before this came from the system. With the window unset only the local copy is left,
  // and null shows that the zero-length copy emptied it.
  EXPECT_EQ(pasted(), "<null>");

  // With no clipboard window the local copy serves and the system one is untouched.
  clipCopy("local text", 10);
  EXPECT_EQ(pasted(), "local text");
  EXPECT_EQ(sysText(w), "system");
  char small[4];
  EXPECT_EQ(clipPasteInto(small, 4), 3);
  EXPECT_STREQ(small, "loc");
  char big[64];
  EXPECT_EQ(clipPasteInto(big, sizeof big), 10);
  EXPECT_STREQ(big, "local text");
  EXPECT_EQ(clipPasteInto(big, 0), 0);

  // An empty system text falls back to the local copy.
  clipSetWindow(w);
  const wchar_t empty[1] = {0};
  // A lone terminator puts the text format on the clipboard with no text in it. The fallback is
  // still "local text" because nothing has replaced the local copy since.
  putUnits(w, empty, 1);
  EXPECT_EQ(pasted(), "local text");

  // The system calls refuse empty arguments.
  EXPECT_EQ(windowClipboardSetText(w, "x", 0), 0);
  EXPECT_EQ(windowClipboardSetText(nullptr, "x", 1), 0);
  EXPECT_EQ(windowClipboardSetText(w, nullptr, 1), 0);
  int n = 5;
  EXPECT_EQ(windowClipboardGetText(nullptr, &n), nullptr);
  EXPECT_EQ(windowClipboardGetText(w, nullptr), nullptr);

  uint32_t before = 0, after = 0;
  EXPECT_EQ(platformClipboardSequence(nullptr, &before), 0);
  windowClipboardSetText(w, "again", 5);
  platformClipboardSequence(nullptr, &after);
  EXPECT_NE(before, after);

  clipSetWindow(nullptr);
  clipCopy("", 0);
  windowDestroy(w);
}

TEST(PlatformSystem, SleepRounding) {
  struct Case { uint64_t ns; uint32_t ms; };
  // Nanoseconds round up to whole milliseconds with a minimum of 1: 1000000 gives 1, 1000001 gives
  // 2, and 0 still gives 1.
  const Case cases[] = {{0, 1},       {1, 1},       {999999, 1},    {1000000, 1},
                        {1000001, 2}, {1500000, 2}, {2000000000, 2000}};
  for (const Case &c : cases) EXPECT_EQ(platformSleepMs(c.ns), c.ms) << c.ns;
  uint64_t t0 = timeNowNs();
  platformSleepNs(1500000);
  EXPECT_GE(timeNowNs() - t0, 1000000u);
}

TEST(PlatformSystem, FileStamp) {
  struct Case { uint64_t size, time, stamp; };
  // The second row yields the multiplier for the size. In the third, twice that, cut to 64 bits,
  // is 0x3C6EF372FE94F82A; the time 0x10 turns the end into 83A, and setting the lowest bit gives
  // 83B. That bit also keeps a stamp from being 0, the value for a missing file.
  const Case cases[] = {
      {0, 0, 0x1ull},
      {1, 0, 0x9E3779B97F4A7C15ull},
      {2, 0x10, 0x3C6EF372FE94F83Bull},
      {123456789, 132537600000000000ull, 0xBFA70E3A738DFEB9ull},
  };
  for (const Case &c : cases) EXPECT_EQ(platformStampOf(c.size, c.time), c.stamp) << c.size;

  std::string dir = testMakeDir("stamp");
  std::string path = dir + "/st\xC3\xA4mp.bin";
  EXPECT_EQ(platformFileStamp(path.c_str()), 0u);
  EXPECT_EQ(platformFileStamp(nullptr), 0u);
  testWriteText(path, "12345");
  uint64_t s1 = platformFileStamp(path.c_str());
  WIN32_FILE_ATTRIBUTE_DATA a;
  ASSERT_TRUE(GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a));
  uint64_t t = ((uint64_t)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime;
  EXPECT_EQ(s1, platformStampOf(5, t));

  // Touching the file changes the stamp.
  HANDLE f = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FILETIME later = a.ftLastWriteTime;
  // FILETIME counts 100 ns steps in two 32-bit halves, so this adds one second. A sum below the
  // old low half has wrapped, as 0xFFFFFFFF + 10000000 gives 9999999, and needs a carry into the
  // high half.
  later.dwLowDateTime += 10000000;
  if (later.dwLowDateTime < a.ftLastWriteTime.dwLowDateTime) later.dwHighDateTime++;
  SetFileTime(f, NULL, NULL, &later);
  CloseHandle(f);
  EXPECT_NE(platformFileStamp(path.c_str()), s1);
}

TEST(PlatformSystem, OpenUrlRefusesAllButWebAddresses) {
  ShellStandIn shell;
  struct Case { const char *address; int result; };
  const Case cases[] = {
      {"https://kvartelo.example/peli/12", 1},
      {"http://127.0.0.1:8080/x?y=1", 1},
      {"ftp://kvartelo.example/file", 0},
      {"HTTPS://kvartelo.example/", 0},
      {"Http://kvartelo.example/", 0},
      {"https:/kvartelo.example/", 0},
      {"file:///C:/Windows/notepad.exe", 0},
      {"javascript:alert(1)", 0},
      {"C:\\Windows\\notepad.exe", 0},
      {"", 0},
      {nullptr, 0},
      {"https://kvartelo.example/a b", 0},
      {"https://kvartelo.example/\" --new-window", 0},
      {"https://kvartelo.example/\tx", 0},
  };
  for (const Case &c : cases) {
    g_opened.clear();
    EXPECT_EQ(platformOpenUrl(c.address), c.result) << (c.address ? c.address : "(null)");
    // The result doubles as the number of shell calls: a refused address must not reach the shell.
    // ASSERT guards the index below.
    ASSERT_EQ(g_opened.size(), (size_t)c.result);
    if (c.result) {
      EXPECT_EQ(g_opened[0], wide(c.address));
    }
  }
  std::string tooLong = "https://x/" + std::string(2100, 'a');
  EXPECT_EQ(platformOpenUrl(tooLong.c_str()), 0);
  g_shellResult = 0;  // the shell's own failure
  EXPECT_EQ(platformOpenUrl("https://kvartelo.example/"), 0);
}

TEST(PlatformSystem, OpenPathTakesOnlyExistingLocalPaths) {
  ShellStandIn shell;
  std::string dir = testMakeDir("open");
  std::string file = dir + "/ohje \xC3\xA4.txt";
  testWriteText(file, "x");
  std::wstring wfile = wide(file), wdir = wide(dir);
  // The paths are built with forward slashes, but the shell is expected to get backslashes.
  for (auto &c : wfile) if (c == L'/') c = L'\\';
  for (auto &c : wdir) if (c == L'/') c = L'\\';

  struct Case { std::string path; int result; std::wstring opened; };
  const std::vector<Case> cases = {
      {file, 1, wfile},
      {dir, 1, wdir},
      {dir + "/missing.txt", 0, L""},
      {"https://kvartelo.example/", 0, L""},
      {"mailto:someone@example.org", 0, L""},
      {"\\\\server\\share\\x.txt", 0, L""},
      {"//server/share/x.txt", 0, L""},
      {file + ":stream", 0, L""},
      {"", 0, L""},
  };
  for (const Case &c : cases) {
    g_opened.clear();
    EXPECT_EQ(platformOpenPath(c.path.c_str()), c.result) << c.path;
    ASSERT_EQ(g_opened.size(), (size_t)c.result) << c.path;
    if (c.result) {
      EXPECT_EQ(g_opened[0], c.opened);
    }
  }
  EXPECT_EQ(platformOpenPath(nullptr), 0);
}

TEST(PlatformSystem, Folders) {
  char exeDir[1024];
  int n = platformExeDir(exeDir, sizeof exeDir);
  ASSERT_GT(n, 0);
  EXPECT_EQ((size_t)n, strlen(exeDir));
  std::string ed = exeDir;
  EXPECT_NE(ed.back(), '\\');
  EXPECT_EQ(ed.substr(ed.size() - 5), "tests");
  char one[1];
  platformExeDir(one, 1);
  EXPECT_EQ(one[0], 0);
  char tiny[4];
  platformExeDir(tiny, sizeof tiny);
  // A folder that doesn't fit is replaced by "." instead of being cut; in one byte even that
  // shrinks to an empty string.
  EXPECT_STREQ(tiny, ".");

  char buf[1024];
  const char *appdata = getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  n = platformAppDataDir(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), std::string(appdata) + "\\test_platform.exe");
  EXPECT_EQ((size_t)n, strlen(buf));
  char cut[8];
  // A result of at least the buffer size tells the caller that the text was cut, here to 7
  // characters and the terminator.
  EXPECT_EQ(platformAppDataDir(cut, sizeof cut), n);  // the formatted length, as printf gives it
  EXPECT_EQ(strlen(cut), 7u);

  // Copied first, since _putenv may invalidate the pointer from getenv. Assigning an empty value
  // removes the variable.
  std::string savedAppdata = appdata;
  _putenv("APPDATA=");
  platformAppDataDir(buf, sizeof buf);
  EXPECT_STREQ(buf, ".\\test_platform.exe");
  _putenv(("APPDATA=" + savedAppdata).c_str());

  const char *profile = getenv("USERPROFILE");
  platformDocumentsDir(buf, sizeof buf);
  if (profile && profile[0]) {
    EXPECT_EQ(std::string(buf), std::string(profile) + "\\Documents");
  } else {
    EXPECT_STREQ(buf, ".\\Documents");
  }

  EXPECT_GE(platformCpuCount(), 1);
}

TEST(PlatformSystem, FindFileSearchOrder) {
  char exeDir[1024];
  platformExeDir(exeDir, sizeof exeDir);
  std::string beside = std::string(exeDir) + "/platform-find-beside.txt";
  std::string parent = std::string(exeDir) + "/../platform-find-parent.txt";
  testWriteText(beside, "b");
  testWriteText(parent, "p");
  std::string elsewhere = testMakeDir("find");
  // The same name now exists beside the program and in the folder about to become current, so the
  // result shows which is tried first.
  testWriteText(elsewhere + "/platform-find-beside.txt", "here");

  wchar_t savedCwd[1024];
  GetCurrentDirectoryW(1024, savedCwd);
  SetCurrentDirectoryW(wide(elsewhere).c_str());

  struct Case { const char *name; std::string want; };
  const std::vector<Case> cases = {
      {"platform-find-beside.txt", "platform-find-beside.txt"},  // as given comes first
      {"platform-find-parent.txt", std::string(exeDir) + "/../platform-find-parent.txt"},
      {"platform-find-none.txt", ""},
  };
  char out[2048];
  for (const Case &c : cases) {
    char *r = platformFindFile(out, sizeof out, c.name);
    if (c.want.empty()) {
      EXPECT_EQ(r, nullptr) << c.name;
    } else {
      ASSERT_EQ(r, out) << c.name;
      EXPECT_EQ(std::string(out), c.want);
    }
  }
  testRemoveTree(elsewhere + "/platform-find-beside.txt");
  char *r = platformFindFile(out, sizeof out, "platform-find-beside.txt");
  ASSERT_EQ(r, out);
  EXPECT_EQ(std::string(out), std::string(exeDir) + "/platform-find-beside.txt");
  char small[8];
  EXPECT_EQ(platformFindFile(small, sizeof small, "platform-find-parent.txt"), small);  // cut to the size
  EXPECT_EQ(strlen(small), 7u);
  EXPECT_EQ(platformFindFile(nullptr, 10, "x"), nullptr);
  EXPECT_EQ(platformFindFile(out, 0, "x"), nullptr);
  EXPECT_EQ(platformFindFile(out, sizeof out, nullptr), nullptr);

  SetCurrentDirectoryW(savedCwd);
  testRemoveTree(beside);
  testRemoveTree(parent);
}

TEST(PlatformSystem, MouseAndKeepAwake) {
  int x = -1, y = -1, b = -1;
  EXPECT_EQ(platformMouseState(&x, &y, &b), 1);
  EXPECT_EQ(b & ~7, 0);
  // A pointer contact sets bit 0 even when no mouse button is down; the flag is global, so it is
  // cleared again.
  platPointerContact = 1;
  platformMouseButtons(&b);
  EXPECT_EQ(b & 1, 1);
  platPointerContact = 0;
  platformKeepAwake(nullptr, 1);
  // The call returns the state that was in force before it, so the flag seen here was set by the
  // call above.
  unsigned long prev = platformKeepAwake(nullptr, 0);
  EXPECT_NE(prev & ES_CONTINUOUS, 0u);
}
