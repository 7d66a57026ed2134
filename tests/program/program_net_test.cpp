// Net play through the real program: the demo hub's hosting user (tests/standins/net_host_demo)
// shows "Liity" on its row of the library page's players panel; pressing it joins the session and
// the guest window shows the host's moving picture and gets its sound; its overlay sends a chat
// line and opens the host's profile window.
#include <gtest/gtest.h>
#include <windows.h>

#include <ctype.h>
#include <stdlib.h>

#include <string>

#include "program_kit.h"

namespace {

// A key by its scan code (what the game window maps to a usage), down and up, the window in front.
void scanTap(HWND window, WORD scan) {
  SetForegroundWindow(window);
  Sleep(150);
  for (DWORD up : {0ul, (DWORD)KEYEVENTF_KEYUP}) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = (WORD)MapVirtualKeyA(scan, MAPVK_VSC_TO_VK);
    in.ki.wScan = scan;
    in.ki.dwFlags = KEYEVENTF_SCANCODE | up;
    SendInput(1, &in, sizeof in);
    Sleep(80);
  }
  Sleep(300);
}

// Ends the demo host however the test ends.
struct Child {
  PROCESS_INFORMATION pi = {};
  ~Child() {
    if (!pi.hProcess) return;
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

TEST(ProgramNet, LiityJoinsTheHostingDemoUserAndTheGuestWindowShowsItsPicture) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  std::string command = std::string(testRootDir()) + "/../tools/net_host_demo.exe " + "http://127.0.0.1:" +
                        std::to_string(hub.port);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  Child demo;
  ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &demo.pi)) << command;
  std::string session;
  ASSERT_TRUE(testWaitFor(
      "the hub's demo host session", 20000,
      [&] { return hubCall(hub.port, HTTP_GET, "/_control/demo_host", "", &session) == 200 && session.size() > 10; },
      50));
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  root.firewallOpened();
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  in.tap('3', VK_CONTROL);  // the library page (no games) and its players panel
  // "Liity" on the hosting demo user's row.
  ASSERT_TRUE(in.waitLabel("LIITY"));
  shot("net-players-panel");
  ASSERT_TRUE(in.clickLabel("LIITY"));
  ASSERT_TRUE(root.waitLog("launcher: Yhdistetään…", 10000)) << root.log();
  ASSERT_TRUE(root.waitLog("net: connected to the host at", 30000)) << root.log();
  HWND guest = nullptr;
  ASSERT_TRUE(root.waitFor("the guest's game window", 10000,
                           [&] { return (guest = FindWindowW(nullptr, L"Linnan puolustus")) != nullptr; }));
  ASSERT_TRUE(root.waitLog("net: picture size 720x480", 10000)) << root.log();
  // The host's tone comes as sound blocks from the start.
  EXPECT_TRUE(root.waitLog("net: the host's sound arrives", 5000)) << root.log();
  shot("net-guest-window");
  // The overlay key (F11 by default) in the guest window opens the session overlay.
  scanTap(guest, 0x57);
  ASSERT_TRUE(root.waitLog("overlay: open host=0 peers=1", 5000)) << root.log();
  shot("net-guest-overlay");
  scanTap(guest, 0x01);
  EXPECT_TRUE(root.waitLog("overlay: close escape", 5000));
  // A chat line to the host from the overlay: Enter sends it and, without "Pidä auki", closes it.
  scanTap(guest, 0x57);
  ASSERT_TRUE(root.waitLog("overlay: open host=0 peers=1", 5000));
  Input gin{guest, &root};
  ASSERT_TRUE(gin.clickLabel("Kirjoita viesti"));  // the compose box
  gin.type("Hei isanta");
  shot("net-guest-overlay-compose");
  scanTap(guest, 0x1C);  // Enter
  EXPECT_TRUE(root.waitLog("overlay: close enter", 5000)) << root.log();
  // "Profiili" at the chat column's right edge opens the host's profile window.
  scanTap(guest, 0x57);
  ASSERT_TRUE(root.waitLog("overlay: open host=0 peers=1", 5000));
  ASSERT_TRUE(gin.clickLabel("Profiili"));
  EXPECT_TRUE(root.waitLog("overlay: profile of user", 5000)) << root.log();
  std::string requests;
  EXPECT_TRUE(root.waitFor("the hub's profile request", 10000, [&] {
    return hubCall(hub.port, HTTP_GET, "/_control/log", "", &requests) == 200 &&
           requests.find("/profile/") != std::string::npos;
  })) << requests;
  shot("net-guest-overlay-profile");
  EXPECT_EQ(programCloseStopping(run), 0) << "the close asks while the guest session is open";
  EXPECT_FALSE(root.logHas("crash:"));
  // The session's sound blocks kept coming (5.8 ms of sound each: seconds of it, not a short
  // burst) and, with no sound device here, one line says they are not played.
  std::string log = root.log();
  const std::string came = " sound blocks came from the host";
  size_t at = log.find(came);
  while (at != std::string::npos && at > 0 && isdigit((unsigned char)log[at - 1])) at--;
  EXPECT_GT(at == std::string::npos ? 0 : atoi(log.c_str() + at), 400) << log;
  int noDevice = 0;
  for (size_t p = log.find("sound has no output device"); p != std::string::npos; p = log.find("sound has no output device", p + 1))
    noDevice++;
  EXPECT_EQ(noDevice, 1) << log;
  EXPECT_FALSE(root.logHas("play: sound output failed"));
}

}  // namespace
