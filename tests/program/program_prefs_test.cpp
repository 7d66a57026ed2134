// The settings window of the real program: Ctrl+, opens "Asetukset", the release key's binding
// captured on the screenshot row swaps the two, and clearing the play history shows its toast.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

// A key with its scan code, as a keyboard sends it (the capture reads scan codes).
void keyScan(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = (WORD)MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}
void tapScan(Input &in, WORD vk, WORD modifier) {
  in.front();
  keyScan(modifier, false);
  keyScan(vk, false);
  Sleep(60);
  keyScan(vk, true);
  keyScan(modifier, true);
  Sleep(300);
}

TEST(ProgramPrefs, OpensSwapsBindingsAndClearsHistory) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programSignInDemo(in, root));

  in.tap(VK_OEM_COMMA, VK_CONTROL);
  HWND prefs = nullptr;
  ASSERT_TRUE(root.waitFor("the preferences window", 10000,
                           [&] { return (prefs = programWindow(run.pi.dwProcessId, "Asetukset")) != nullptr; }));
  RECT client;
  GetClientRect(prefs, &client);
  EXPECT_EQ(client.right, 820);
  EXPECT_EQ(client.bottom, 560);
  shot("prefs_open");

  Input pin{prefs, &root};
  ASSERT_TRUE(pin.clickLabel("Kuvakaappaus"));  // the screenshot binding's button on "Ohjaus"
  shot("prefs_capturing");
  tapScan(pin, VK_F10, VK_CONTROL);
  std::string state = root.config() + "/state.toml";
  EXPECT_TRUE(root.waitFor("the saved screenshot key", 5000, [&] {
    return testReadFile(state).find("shot_binding = 131139") != std::string::npos;
  })) << testReadFile(state);
  EXPECT_NE(testReadFile(state).find("release_binding = 69"), std::string::npos) << testReadFile(state);
  shot("prefs_swapped");

  ASSERT_TRUE(pin.clickLabel("Yleiset"));  // in the page list
  shot("prefs_yleiset");
  ASSERT_TRUE(pin.clickLabel("Tyhjennä pelihistoria"));
  pin.tap(VK_ESCAPE);
  EXPECT_TRUE(root.waitFor("the preferences window to close", 5000,
                           [&] { return programWindow(run.pi.dwProcessId, "Asetukset") == nullptr; }));
  shot("prefs_history_toast");
  shotLater("prefs_history_toast_gone", 3000);
  EXPECT_EQ(run.close(), 0);
  EXPECT_FALSE(root.logHas("crash:"));
}

}  // namespace
