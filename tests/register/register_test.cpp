// kvt-register32 under wine32: exit codes and where the registration lands.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "child_process.h"
#include "testkit.h"

// Each test starts the helper as a child process with a chosen command line, then judges it by its
// exit code and by whether this key exists. The path has no root, so the same string is looked up
// under the current user, where registration must land, and under the local machine, where it must
// not. An environment variable inherited by the child makes the test DLL report failure. The
// fixture clears both the variable and the key around every test, so results do not leak between
// them.
static const wchar_t kClsidKey[] = L"Software\\Classes\\CLSID\\{6B1E0C2A-4D3F-4A8E-9C71-2F5D0B9E7A11}";

// The length -1 makes the count include the terminator: "abc" gives n = 4 and a string of 3. An
// empty string gives 1 and a failed conversion 0, and both return an empty result.
static std::wstring widen(const std::string &s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

static std::wstring helperPath() { return widen(std::string(KVT_ROOT_DIR) + "/bin/kvt-register32.exe"); }
static std::wstring testDll() { return widen(std::string(KVT_TEST_BIN) + "/testcom.dll"); }

// Runs the helper with the given argument text; returns its exit code or -1.
static int runHelper(const std::wstring &args) {
  // With no separate application name, CreateProcessW takes the program from the start of this
  // text, so the quotes keep a path with spaces whole.
  std::wstring cmd = L"\"" + helperPath() + L"\"";
  if (!args.empty()) cmd += L" " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The command line must be a writable buffer, as CreateProcessW may modify it. The null
  // environment lets the child inherit the current one, including KVT_TESTCOM_FAIL.
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  return testChildExit(&pi, 45000);
}

// Any failure to open counts as absent, not only a missing key.
static bool keyExists(HKEY root, const wchar_t *path) {
  HKEY k;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

static std::wstring q(const std::wstring &s) { return L"\"" + s + L"\""; }

class RegisterHelper : public ::testing::Test {
 protected:
  // Clears before as well as after, because an interrupted run may have left the key behind. A
  // failed delete is ignored, since the key is usually absent.
  void SetUp() override {
    SetEnvironmentVariableW(L"KVT_TESTCOM_FAIL", nullptr);
    RegDeleteKeyW(HKEY_CURRENT_USER, kClsidKey);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"KVT_TESTCOM_FAIL", nullptr);
    RegDeleteKeyW(HKEY_CURRENT_USER, kClsidKey);
  }
};

TEST_F(RegisterHelper, RegistersUnderCurrentUserClassesAndUnregisters) {
  ASSERT_EQ(runHelper(q(testDll())), 0);
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, kClsidKey));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsidKey));

  ASSERT_EQ(runHelper(L"/U " + q(testDll())), 0);  // upper case selects unregistration too
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kClsidKey));

  // Registers again so that the lower-case switch has a key to remove.
  ASSERT_EQ(runHelper(q(testDll())), 0);
  ASSERT_EQ(runHelper(L"/u " + q(testDll())), 0);
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kClsidKey));
}

TEST_F(RegisterHelper, PathWithSpacesArrivesAsOneArgument) {
  std::string dir = testMakeDir("dir with spaces");
  std::wstring copy = widen(dir + "/test com.dll");
  // FALSE lets the copy replace one left from earlier.
  ASSERT_TRUE(CopyFileW(testDll().c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(runHelper(q(copy)), 0);
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, kClsidKey));
}

TEST_F(RegisterHelper, ExitCodes) {
  struct Case {
    const wchar_t *what;
    std::wstring args;
    bool failEnv;
    int code;
  };
  const Case cases[] = {
      {L"no arguments", L"", false, 2},
      {L"/u alone is taken as the DLL path", L"/u", false, 5},
      {L"missing DLL", q(widen(std::string(testTempRoot()) + "/absent.dll")), false, 5},
      {L"DLL without the entry point", L"kernel32.dll", false, 6},
      {L"DLL without the unregistration entry point", L"/u kernel32.dll", false, 6},
      {L"entry point reports failure", q(testDll()), true, 6},
      {L"unregistration reports failure", L"/u " + q(testDll()), true, 6},
      {L"extra arguments: the last is the DLL", L"extra " + q(testDll()), false, 0},
  };
  for (const Case &c : cases) {
    // Null removes the variable, so the failing rows do not affect the last one, which expects 0.
    SetEnvironmentVariableW(L"KVT_TESTCOM_FAIL", c.failEnv ? L"1" : nullptr);
    // The label is narrowed character by character, which is lossless only while labels stay
    // ASCII.
    EXPECT_EQ(runHelper(c.args), c.code) << std::string(c.what, c.what + wcslen(c.what));
  }
  SetEnvironmentVariableW(L"KVT_TESTCOM_FAIL", nullptr);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kClsidKey));
}
