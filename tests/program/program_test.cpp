// The launcher program's command-line modes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testkit.h"

// Runs the program with the given arguments; captures standard output.
static int runProgram(const std::string &args, std::string *out) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  std::string exe = std::string(testRootDir()) + "/bin/kvt-morvi.exe";
  std::string cmd = "\"" + exe + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(wr);
  if (!ok) {
    CloseHandle(rd);
    return -1;
  }
  char buf[4096];
  DWORD n;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) out->append(buf, n);
  CloseHandle(rd);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = (DWORD)-1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)code;
}

TEST(Program, VersionPrintsTheBuildTextAndOpensNoLog) {
  std::string log = std::string(testRootDir()) + "/bin/log.txt";
  bool hadLog = testFileExists(log);
  std::string out;
  ASSERT_EQ(runProgram("--version", &out), 0);
  EXPECT_EQ(out, "KVT Morvi 0.50.7+g0b78f21\n");
  if (!hadLog) {
    EXPECT_FALSE(testFileExists(log));
  }
}
