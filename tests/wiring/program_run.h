// The program brought up as main brings it up, on a small main window of its own: every address
// at a closed loopback port, no LAN addresses in the chat's candidates, a data folder of its own.
#pragma once
#include <windows.h>
#include <stdlib.h>

#include <string>

#include "app/window_mgr.h"
#include "demo_hub.h"
#include "launcher/account.h"
#include "launcher/launcher.h"
#include "net/chat.h"
#include "wiring.h"
#include "testkit.h"

namespace {

struct ProgramRun {
  Launcher *l = &g_launcher;
  App app = {};
  Context *ctx = nullptr;
  std::string local;  // LOCALAPPDATA: the data folder's parent
  bool torn = false;
  char oldDir[1024] = "";

  // Start-up steps 1 to 4 in the test's own form, then the program's own programStart.
  bool start() {
    local = testMakeDir("local");
    SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
    CreateDirectoryA((local + "/kvt-morvi").c_str(), nullptr);
    CreateDirectoryA((local + "/kvt-morvi/update").c_str(), nullptr);
    _putenv("KVT_TEST_LAN=none");
    const char *closed = "http://127.0.0.1:9";
    if (!demoHubEndpointsAt(closed, std::string("release_folder = \"") + closed +
                                        "/release/\"\nstun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n"))
      return false;
    appInit(&app, "main", 1000, 700);
    ctx = app.slots[0];
    if (!ctx) return false;
    std::string bin = std::string(testRootDir()) + "/bin";
    std::string theme = bin + "/themes/velvet2/theme.toml";
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(bin.c_str());  // the themes' fonts resolve beside the program
    contextThemeReload(ctx, theme.c_str());
    programStart(l, &app, ctx, theme.c_str(), testMakeDir("program").c_str());
    return true;
  }
  // The program's teardown, then what main frees after it and the seams tests may have set.
  void stop() {
    if (torn) return;
    torn = true;
    if (ctx) programTeardown(l, &app);
    chatFree(&l->chat);
    accountSetHooks(nullptr);
    if (oldDir[0]) SetCurrentDirectoryA(oldDir);
  }
  ~ProgramRun() { stop(); }
};

}  // namespace
