// Input forwarding: the guests' merged keys as the game's window receives them (filtered keys,
// two guests on one key), the guest mouse with its owner, baseline, clamping and wheel, and the
// local player's keys released at stop.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "net/net_input.h"
#include "runner/play_input.h"
#include "runner/play.h"
#include "game_window_fake.h"
#include "testkit.h"

namespace {

// The game window with the key messages as usages.
struct KeyWindow : GameWindow {
  // The usages of the key messages taken, as "+4 -4" (down, up).
  std::string keys() {
    std::string s;
    for (const Posted &m : take()) {
      if (m.msg != WM_KEYDOWN && m.msg != WM_KEYUP) continue;
      int scan = (int)((m.lp >> 16) & 0xFF), ext = (int)((m.lp >> 24) & 1), usage = 0;
      for (const KeyRow &r : kKeyRows)
        if (r.scan == scan && r.extended == ext) usage = r.usage;
      if (!s.empty()) s += ' ';
      s += (m.msg == WM_KEYDOWN ? "+" : "-") + std::to_string(usage);
    }
    return s;
  }
};

struct Bitmap {
  unsigned char b[NET_KEY_BITMAP] = {};
  Bitmap(std::initializer_list<int> usages = {}) {
    for (int u : usages) b[u / 8] |= (unsigned char)(1 << (u % 8));
  }
};

TEST(NetInput, GuestKeysAreFilteredBeforeTheGame) {
  struct Case {
    const char *name;
    std::initializer_list<int> keys;
    int localModifiers;
    const char *posted;
  };
  const Case cases[] = {
      {"C arrives", {6}, 0, "+6"},
      {"Ctrl+C: only Ctrl", {224, 6}, 0, "+224"},
      {"right Ctrl+Q", {228, 20}, 0, "+228"},
      {"local Ctrl held filters C", {6}, 0x01, ""},
      {"Escape and F1..F12", {41, 58, 59, 63, 69}, 0, ""},
      {"Print Screen, Application, GUI keys", {70, 101, 227, 231}, 0, ""},
      {"Alt+Tab, Alt+Enter, Alt+Space, Alt+X", {226, 43, 40, 44, 27}, 0, "+226"},
      {"Alt+Y passes", {230, 28}, 0, "+28 +230"},
      {"Ctrl+Alt+Delete and Backspace and Tab", {224, 226, 76, 42, 43}, 0, "+224 +226"},
      {"Ctrl+Delete passes", {224, 76}, 0, "+76 +224"},
      {"Pause has no row, keypad keys pass", {72, 89, 99}, 0, "+89 +99"},
  };
  for (const Case &c : cases) {
    KeyWindow w;
    w.p.heldModifiers = c.localModifiers;
    unsigned char keyDown[256] = {};
    Bitmap one(c.keys);
    const unsigned char *maps[1] = {one.b};
    netKeysMerge(maps, 1, &w.p, keyDown);
    EXPECT_EQ(w.keys(), c.posted) << c.name;
    // Everything posted goes up again once the guest leaves.
    netKeysMerge(nullptr, 0, &w.p, keyDown);
    std::string up = w.keys();
    for (int u = 0; u < 256; u++) EXPECT_EQ(keyDown[u], 0) << c.name << " " << u;
    EXPECT_EQ(up.find('+'), std::string::npos) << c.name;
  }
}

TEST(NetInput, TwoGuestsHoldingOneKeyReleaseItWhenBothLetGo) {
  KeyWindow w;
  unsigned char keyDown[256] = {};
  Bitmap a({4}), b({4}), none;
  const unsigned char *maps[3] = {a.b, nullptr, none.b};
  netKeysMerge(maps, 3, &w.p, keyDown);
  EXPECT_EQ(w.keys(), "+4");
  maps[1] = b.b;
  netKeysMerge(maps, 3, &w.p, keyDown);
  EXPECT_EQ(w.keys(), "");
  maps[0] = none.b;
  netKeysMerge(maps, 3, &w.p, keyDown);
  EXPECT_EQ(w.keys(), "");
  maps[1] = none.b;
  netKeysMerge(maps, 3, &w.p, keyDown);
  EXPECT_EQ(w.keys(), "-4");
  // The key-up message: scan code in bits 16-23, bits 30 and 31 set, repeat 1.
  const unsigned char *onlyA[1] = {a.b}, *onlyNone[1] = {none.b};
  netKeysMerge(onlyA, 1, &w.p, keyDown);
  netKeysMerge(onlyNone, 1, &w.p, keyDown);
  std::vector<Posted> m = w.take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].lp, (LPARAM)(1 | (0x1E << 16)));
  EXPECT_EQ((uint32_t)m[1].lp, 0xC0000001u | (0x1E << 16));
  EXPECT_EQ(m[0].wp, (WPARAM)'A');
}

TEST(NetInput, GuestMouseHasOneOwnerAndStartsWhereItIs) {
  KeyWindow w;
  NetHostInput in;
  netHostInputInit(&in);
  uint64_t t = 1000000000ull;
  // Slot 1 owns the mouse; its first sums (far from 0) are only the baseline.
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 30000, 65400, 0, 0, t));
  EXPECT_EQ(in.mouse.x, 0);
  EXPECT_EQ(in.mouse.y, 0);
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 30100, 65450, 0, 0, t += 20000000));
  EXPECT_EQ(in.mouse.x, 100);
  EXPECT_EQ(in.mouse.y, 50);
  // Another guest's message is ignored while slot 1 owns the mouse.
  EXPECT_FALSE(netHostMouse(&in, &w.p, 0, 5, 5, 1, 0, t += 20000000));
  EXPECT_EQ(in.mouse.buttons, 0);
  // y's sum wraps past 65535 (+300); x moves 800 and clamps at 719.
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 30900, (uint16_t)(65450 + 300), 0, 0, t += 20000000));
  EXPECT_EQ(in.mouse.x, 719);
  EXPECT_EQ(in.mouse.y, 350);
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 30900, 2000, 0, 0, t += 20000000));  // +1,786: clamps at 479
  EXPECT_EQ(in.mouse.y, 479);
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 0, 2000, 0, 0, t += 20000000));  // -30,900 clamps at 0
  EXPECT_EQ(in.mouse.x, 0);
  w.take();
  // A button and a wheel of 20: down at once, 8 notches.
  EXPECT_TRUE(netHostMouse(&in, &w.p, 1, 0, 2000, 1, 20, t += 1000));
  std::vector<Posted> m = w.take();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].msg, (UINT)WM_LBUTTONDOWN);
  EXPECT_EQ(m[1].msg, (UINT)WM_MOUSEWHEEL);
  EXPECT_EQ((short)HIWORD(m[1].wp), 8 * WHEEL_DELTA);
  EXPECT_EQ(LOWORD(m[1].wp), MK_LBUTTON);
  // The owner leaves: its button goes up, and slot 0 takes over from its own baseline.
  netHostMouseLeave(&in, &w.p, 1, t += 1000);
  m = w.take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].msg, (UINT)WM_LBUTTONUP);
  EXPECT_TRUE(netHostMouse(&in, &w.p, 0, 40000, 40000, 0, 0, t += 20000000));
  EXPECT_EQ(in.mouse.x, 0);
  EXPECT_TRUE(netHostMouse(&in, &w.p, 0, 40010, 40020, 0, 0, t += 20000000));
  EXPECT_EQ(in.mouse.x, 10);
  EXPECT_EQ(in.mouse.y, 479);
}

TEST(NetInput, MotionIsPostedOncePerInterval) {
  KeyWindow w;
  w.p.mouseInterval = 10;
  PlayMouse m = {};
  uint64_t t = 1000000000ull;
  playMouseApply(&w.p, &w.p, &m, 5, 0, 0, 0, t);
  playMouseApply(&w.p, &w.p, &m, 5, 0, 0, 0, t + 2000000);
  playMouseApply(&w.p, &w.p, &m, 5, 3, 0, 0, t + 4000000);
  EXPECT_EQ(w.take().size(), 1u);  // the first one; the next two wait
  playMouseApply(&w.p, &w.p, &m, 0, 0, 0, 0, t + 11000000);
  std::vector<Posted> p = w.take();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].msg, (UINT)WM_MOUSEMOVE);
  EXPECT_EQ(p[0].lp, MAKELPARAM(15, 3));
}

TEST(NetInput, StoppingWhileTheLocalPlayerHoldsShiftReleasesIt) {
  KeyWindow w;
  ASSERT_TRUE(playKeyPost(&w.p, 225, 1));
  ASSERT_TRUE(playKeyPost(&w.p, 4, 1));
  playMouseInject(&w.p, 0, 0, 2, 0);
  EXPECT_EQ(w.p.heldModifiers, 2);
  w.take();
  playKeysRelease(&w.p);
  std::vector<Posted> m = w.take();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].msg, (UINT)WM_KEYUP);  // A (usage 4) first, then Shift
  EXPECT_EQ(m[1].msg, (UINT)WM_KEYUP);
  EXPECT_EQ((m[1].lp >> 16) & 0xFF, 0x2A);
  EXPECT_EQ(m[2].msg, (UINT)WM_RBUTTONUP);
  EXPECT_EQ(w.p.heldModifiers, 0);
  EXPECT_EQ(w.p.heldKeys[225], 0);
}

}  // namespace
