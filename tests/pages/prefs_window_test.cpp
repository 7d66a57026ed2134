// The settings window's key capture, binding names and change callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pages/pages.h"
#include "pages/prefs_window.h"
#include "testkit.h"

// Checks the settings logic without opening a window: key presses become binding numbers, binding
// numbers become names, and prefsAction reacts to a changed row. A binding is a key code with
// modifier bits above it: 16 Shift, 17 Ctrl, 18 Alt and 19 Super, so Ctrl+A is 4 + 131072. Zero
// stands for no binding, and is also what a refused capture returns.
TEST(PrefsKeys, CaptureTable) {
  struct Case {
    int keyCode, scan, mods, want;
  } cases[] = {
      {'a', 0x1E, 0, 0},          // a letter alone cannot be bound
      {'a', 0x1E, MOD_CTRL, 4},   // Ctrl+A
      {0, 0x48, 0, 0},            // keypad 8 alone: refused
      {0, 0x48, MOD_CTRL, 96},    // keypad 8
      {KEY_UP, 0x48, MOD_CTRL, 82},  // the Up arrow shares the scan code
      {0, 0x58, 0, 69},           // F12 alone
      {0, 0x1D, MOD_CTRL, 0},     // a modifier alone
      {0, 0x7F, MOD_CTRL, 0},     // no row
  };
  for (const Case &c : cases) EXPECT_EQ(prefsKeyCapture(c.keyCode, c.scan, c.mods), c.want) << std::hex << c.scan;
}

TEST(PrefsKeys, NameTable) {
  struct Case {
    int32_t binding;
    const char *want;
  } cases[] = {
      {131139, "Ctrl+F10"}, {69, "F12"},           {4 | (1 << 17), "Ctrl+A"}, {0, "0x00"},
      {258 | (1 << 16), "Shift+Hiiren sivupainike, taakse"}, {39, "0"}, {82 | (1 << 18), "Alt+Up"},
      {110, "F19"},         {0xE7 | (1 << 19), "Super+0xE7"},
  };
  for (const Case &c : cases) {
    char out[64];
    int n = prefsKeyName(c.binding, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.binding;
    EXPECT_EQ(n, (int)strlen(c.want));
  }
  // Six bytes hold the five characters of "Ctrl+" and the closing zero, so neither "Alt+" nor the
  // key's name fits.
  char tiny[6];
  prefsKeyName(4 | (1 << 17) | (1 << 18), tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "Ctrl+") << "prefixes stop when the buffer is full";
}

namespace {
std::vector<std::string> g_paths;
int recordPath(const char *p) {
  g_paths.push_back(p);
  return 1;
}
}  // namespace

TEST(PrefsAction, ABindingTakenByAnotherSwapsAndActionsRun) {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  prefsLoad(&l->prefs, nullptr);
  PrefsValues *v = &l->prefs.values;
  ASSERT_EQ(v->releaseBinding, 131139);
  ASSERT_EQ(v->shotBinding, 69);
  // The new value is in place before the call, which gets only the row's number. The former 69 is
  // then gone from the values, yet the swap has to hand it to the release row.
  v->shotBinding = 131139;  // the screenshot key set to the release key's binding
  prefsAction(l, 1);
  EXPECT_EQ(v->shotBinding, 131139);
  EXPECT_EQ(v->releaseBinding, 69) << "the release binding takes the screenshot's previous key";
  EXPECT_EQ(v->overlayBinding, 68);
  v->overlayBinding = 0;  // clearing never swaps
  prefsAction(l, 2);
  EXPECT_EQ(v->releaseBinding, 69);
  NavOpenHooks open = {recordPath, recordPath, recordPath};
  navSetOpenHooks(&open);
  g_paths.clear();
  v->openCache = 1;
  // openCache works as a one-time request: the action opens the folder through the hook once and
  // sets the field back to 0.
  prefsAction(l, 15);
  EXPECT_EQ(v->openCache, 0);
  ASSERT_EQ(g_paths.size(), 1u);
  EXPECT_NE(g_paths[0].find("kvt-morvi/cache"), std::string::npos) << g_paths[0];
  v->clearHistory = 1;
  prefsAction(l, 17);
  EXPECT_EQ(l->historyClearRequest, 1);
  EXPECT_EQ(v->clearHistory, 0);
  // The hooks are set for the whole process, so they are taken off before other tests run.
  navSetOpenHooks(nullptr);
  free(l);
}
