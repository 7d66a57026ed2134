// Recorders for page tests: the targets handed to the shell and to the open hooks (the skins:
// skin_recorder.h).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "core/platform_win32.h"
#include "skin_recorder.h"

namespace {

std::vector<std::string> g_shell;
inline int recordShell(const wchar_t *target) {
  char utf8[2048];
  WideCharToMultiByte(CP_UTF8, 0, target, -1, utf8, sizeof utf8, nullptr, nullptr);
  g_shell.push_back(utf8);
  return 1;
}

// The pages' open hooks' targets (NavOpenHooks: each hook records its argument).
std::vector<std::string> g_opened;
inline int recordOpen(const char *target) {
  g_opened.push_back(target);
  return 1;
}

// The shell call replaced by the recorder while it lives.
struct ShellStandIn {
  int (*saved)(const wchar_t *) = platformShellOpen;
  ShellStandIn() {
    platformShellOpen = recordShell;
    g_shell.clear();
  }
  ~ShellStandIn() { platformShellOpen = saved; }
};

}  // namespace
