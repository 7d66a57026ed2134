// One launcher per data folder: the lock's name, a second claim, a holder that crashed, and the
// second start's hand-over to the running launcher's window.
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "child_process.h"
#include "launcher/instance.h"
#include "launcher/plat.h"
#include "testkit.h"
#include "wait.h"

namespace {

std::string nameOf(const char *folder) {
  char name[INSTANCE_NAME_MAX];
  return instanceName(folder, name) ? std::string(name) : std::string("-");
}

// A visible top-level window of this process.
struct TestWindow {
  HWND hwnd;
  explicit TestWindow(const wchar_t *title) {
    hwnd = CreateWindowW(L"STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320, 200, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() { DestroyWindow(hwnd); }
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
};

}  // namespace

TEST(Instance, TheLockIsNamedForTheFolderWhateverItsSpelling) {
  struct Case {
    const char *a, *b;
    bool same;
  };
  const Case cases[] = {
      {"C:/Users/Maija/AppData/Local/kvt-morvi", "c:\\users\\maija\\appdata\\local\\kvt-morvi", true},
      {"C:/Users/Maija/AppData/Local/kvt-morvi", "C:/Users/Maija/AppData/Local/kvt-morvi//", true},
      {"C:/Users/Maija/AppData/Local/kvt-morvi", "C:/Users/Matti/AppData/Local/kvt-morvi", false},
      {"C:/Users/M\xc3\xa4rt/kvt-morvi", "C:/Users/M\xc3\x84rt/kvt-morvi", false},  // only ASCII folds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    std::string a = nameOf(c.a), b = nameOf(c.b);
    EXPECT_EQ(a.rfind("Local\\kvt-morvi-", 0), 0u) << a;
    EXPECT_EQ(a.size(), strlen("Local\\kvt-morvi-") + 32);
    EXPECT_EQ(a == b, c.same);
  }
  EXPECT_EQ(nameOf(""), "-");
  EXPECT_EQ(nameOf(nullptr), "-");
}

TEST(Instance, ASecondClaimOfAHeldFolderIsRefusedWithTheHoldersId) {
  std::string a = testMakeDir("data-a");
  unsigned long holder = 99;
  ASSERT_EQ(instanceClaim(a.c_str(), &holder), 1);
  EXPECT_EQ(holder, 0u);
  EXPECT_EQ(instanceClaim(a.c_str(), &holder), 0);
  EXPECT_EQ(holder, (unsigned long)GetCurrentProcessId());
  instanceRelease();
  EXPECT_EQ(instanceClaim(a.c_str(), &holder), 1);  // let go: free again
  instanceRelease();
}

// Run by the next test in a process of its own: holds the folder named in KVT_INSTANCE_DIR, says
// so with "held" beside it and waits to be ended.
TEST(Instance, DISABLED_ChildHoldsTheFolder) {
  const char *dir = getenv("KVT_INSTANCE_DIR");
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(instanceClaim(dir, nullptr), 1);
  testWriteText(std::string(dir) + "/held", "held");
  Sleep(60000);
}

TEST(Instance, AHolderThatCrashedBlocksNoStart) {
  std::string dir = testMakeDir("data-crash");
  SetEnvironmentVariableA("KVT_INSTANCE_DIR", dir.c_str());
  wchar_t exe[1024];
  GetModuleFileNameW(nullptr, exe, 1024);
  std::wstring cmd = L"\"" + std::wstring(exe) +
                     L"\" --gtest_also_run_disabled_tests --gtest_filter=Instance.DISABLED_ChildHoldsTheFolder";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableA("KVT_INSTANCE_DIR", nullptr);
  bool held = testWaitFor("the child to hold the folder", 30000, [&] { return testFileExists(dir + "/held"); });
  unsigned long holder = 0;
  int claimed = held ? instanceClaim(dir.c_str(), &holder) : -1;
  TerminateProcess(pi.hProcess, 3);  // a crash: no clean-up of its own
  EXPECT_EQ(testChildExit(&pi, 10000), 3);
  ASSERT_TRUE(held);
  EXPECT_EQ(claimed, 0);
  EXPECT_EQ(holder, (unsigned long)pi.dwProcessId);
  EXPECT_EQ(instanceClaim(dir.c_str(), &holder), 1);
  instanceRelease();
}

TEST(Instance, TheSecondStartBringsTheRunningLaunchersWindowForward) {
  TestWindow main(L"KVT Morvi Beta test"), other(L"Jokin peli");
  ASSERT_NE(main.hwnd, nullptr);
  ShowWindow(main.hwnd, SW_MINIMIZE);
  main.pump();
  ASSERT_TRUE(IsIconic(main.hwnd));
  // The first start holds the data folder and goes on; the second hands over and ends.
  ASSERT_EQ(instanceStart("KVT Morvi Beta test"), 1);
  EXPECT_EQ(instanceStart("KVT Morvi Beta test"), 0);
  main.pump();
  EXPECT_FALSE(IsIconic(main.hwnd));
  EXPECT_FALSE(IsIconic(other.hwnd));
  // No window of that title: nothing is brought forward, and the wait is bounded.
  ShowWindow(main.hwnd, SW_MINIMIZE);
  main.pump();
  EXPECT_EQ(instanceForward(GetCurrentProcessId(), "KVT Morvi", 200), 0);
  EXPECT_EQ(instanceForward(GetCurrentProcessId() + 4, "KVT Morvi Beta test", 0), 0);
  EXPECT_TRUE(IsIconic(main.hwnd));
  instanceRelease();
  EXPECT_EQ(instanceStart("KVT Morvi Beta test"), 1);
  instanceRelease();
}
