// Test helpers for child processes.
#pragma once
#include <windows.h>

// Waits up to ms for the started process, closes its handles and returns its exit code (-1 when
// it could not be read; STILL_ACTIVE, 259, when the process outlived the wait).
inline int testChildExit(PROCESS_INFORMATION *pi, DWORD ms) {
  WaitForSingleObject(pi->hProcess, ms);
  DWORD code = (DWORD)-1;
  GetExitCodeProcess(pi->hProcess, &code);
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return (int)code;
}
