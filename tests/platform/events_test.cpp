/*
 * Sends window messages, posted messages and real mouse input to platform windows and checks the
 * PlatformEvents that come out of each window's queue. The small builders make expected events
 * from a zeroed struct, and the main test walks a table of messages through one window, comparing
 * whole events. Keyboard state and pen data are set before each message, because the window reads
 * them while handling it. The other tests cover mouse capture, key codes, the queue's overflow,
 * UTF-8 text, cursor and size limits. A test drains its window's queue after creating it, so that
 * events from the creation don't mix with its own.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/platform_win32.h"
#include "testkit.h"
#include "window_events.h"

namespace {

// Zeroes the whole struct, since events are later compared with memcmp: a field that a builder
// doesn't set is expected to be 0.
PlatformEvent ev(int kind) {
  PlatformEvent e;
  memset(&e, 0, sizeof e);
  e.kind = kind;
  return e;
}
PlatformEvent key(int kind, int code, int mods, int scan, int repeat = 0) {
  PlatformEvent e = ev(kind);
  e.key = code;
  e.modifiers = mods;
  e.scanCode = scan;
  e.repeat = repeat;
  return e;
}
// The text is copied without a length check, so it must fit e.text together with its terminator.
PlatformEvent text(const char *utf8) {
  PlatformEvent e = ev(EVENT_TEXT);
  strcpy(e.text, utf8);
  return e;
}
PlatformEvent pointer(int kind, int x, int y, int mods, int button = 0) {
  PlatformEvent e = ev(kind);
  e.x = x;
  e.y = y;
  e.modifiers = mods;
  e.button = button;
  return e;
}
// dx and dy are in wheel notches: a message delta of 120 is 1.0.
PlatformEvent wheel(int x, int y, int mods, float dx, float dy) {
  PlatformEvent e = pointer(EVENT_WHEEL, x, y, mods);
  e.wheelDx = dx;
  e.wheelDy = dy;
  return e;
}
PlatformEvent resize(int w, int h) {
  PlatformEvent e = ev(EVENT_RESIZE);
  e.width = w;
  e.height = h;
  return e;
}
// button stays 0 for moves, entering and leaving; tool is the pen tool number that the event
// should carry.
PlatformEvent pen(int kind, int x, int y, int mods, int button, int tool, float pressure, float tx, float ty) {
  PlatformEvent e = pointer(kind, x, y, mods, button);
  e.penTool = tool;
  e.pressure = pressure;
  e.tiltX = tx;
  e.tiltY = ty;
  return e;
}

// One line for failure messages. The time is left out, as the comparison ignores it for keys.
std::string describe(const PlatformEvent &e) {
  char b[256];
  snprintf(b, sizeof b,
           "{kind %d x %d y %d key %d mods %d scan %d button %d wheel %g,%g size %dx%d pen %d p %g tilt %g,%g "
           "repeat %d text \"%s\"}",
           e.kind, e.x, e.y, e.key, e.modifiers, e.scanCode, e.button, e.wheelDx, e.wheelDy, e.width, e.height,
           e.penTool, e.pressure, e.tiltX, e.tiltY, e.repeat, e.text);
  return b;
}

// Pen stand-ins for the run-time looked-up pointer entries (Wine raises no pen pointer messages).
struct PenStub {
  uint32_t penId;
  UINT32 pressure;
  POINTER_FLAGS flags;
  POINT screen;
  INT32 tiltX, tiltY;
  // Nonzero makes stubPenInfo fail, as when the system has no data for the pointer.
  int infoFails;
};
// The pen that both stubs report. The test sets it before each message, since the stubs' fixed
// signatures leave no other way to pass it in.
PenStub g_pen;

// An id other than the stub pen's counts as a mouse, which the window must leave to the system.
BOOL WINAPI stubPointerType(UINT32 id, POINTER_INPUT_TYPE *type) {
  *type = id == g_pen.penId ? PT_PEN : PT_MOUSE;
  return 1;
}
BOOL WINAPI stubPenInfo(UINT32 id, POINTER_PEN_INFO *info) {
  if (id != g_pen.penId || g_pen.infoFails) return 0;
  memset(info, 0, sizeof *info);
  info->pointerInfo.pointerType = PT_PEN;
  info->pointerInfo.pointerId = id;
  info->pointerInfo.pointerFlags = g_pen.flags;
  // In screen coordinates, as the system gives them; the window has to turn them into client
  // positions.
  info->pointerInfo.ptPixelLocation = g_pen.screen;
  info->pressure = g_pen.pressure;
  info->tiltX = g_pen.tiltX;
  info->tiltY = g_pen.tiltY;
  return 1;
}

enum { VK_NONE = 0 };

// One message with the state around it. want lists the events in queue order, and an empty list
// means that the message must queue nothing.
struct Step {
  const char *name;
  std::vector<int> held;  // virtual keys down in the thread's keyboard state
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  LRESULT result;  // expected result, or -99 when any
  std::vector<PlatformEvent> want;
  PenStub pen;
};

// The high bit (0x80) marks a key as down; keys not listed count as up. A modifier needs both its
// general and its sided code, such as VK_SHIFT and VK_LSHIFT, because nothing derives one from the
// other here.
void setKeys(const std::vector<int> &held) {
  BYTE state[256] = {0};
  for (int vk : held) state[vk] = 0x80;
  SetKeyboardState(state);
}

// Builds the lParam of a key message: repeat count 1 in the low word, scan code from bit 16, Alt
// in bit 29, "was already down" in bit 30 and "is going up" in bit 31. A released key was down
// before, so up sets both top bits. For example, keyParam(0x1E, true) is 0x401E0001.
LPARAM keyParam(int scan, bool repeat, bool up = false, bool alt = false) {
  LPARAM lp = 1 | ((LPARAM)scan << 16);
  if (alt) lp |= (LPARAM)1 << 29;
  if (repeat || up) lp |= (LPARAM)1 << 30;
  if (up) lp |= (LPARAM)1 << 31;
  return lp;
}

}  // namespace

// All steps go to the same window, and some depend on earlier ones: a high surrogate waits for the
// next character, and the modifiers of the last key message stay on the pointer events. Moving,
// adding or removing a step can therefore change what later steps should expect.
TEST(PlatformEvents, SyntheticMessagesBecomeEvents) {
  PlatformWindow *w = windowCreate("Events", 320, 240);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(windowMove(w, 200, 150), 1);
  POINT origin = {0, 0};
  ClientToScreen(w->hwnd, &origin);
  SetCursorPos(origin.x + 100, origin.y + 100);  // over the client area: no early leave notice
  testDrainEvents(w);

  // The entry table is shared by the whole program, so it is copied here and put back once the
  // steps are done.
  PlatformUserApi savedApi = platformUserApi;
  platformUserApi.getPointerType = stubPointerType;
  platformUserApi.getPointerPenInfo = stubPenInfo;

  // The client size a DPI change to 144 asks for, as the outer rectangle the system suggests.
  RECT dpiRect = {origin.x, origin.y, origin.x + 480, origin.y + 360};
  // Adds the window's frame around a 480 x 360 client area, so the client is exactly that size
  // once the window takes the suggested rectangle.
  AdjustWindowRectEx(&dpiRect, (DWORD)GetWindowLongPtrW(w->hwnd, GWL_STYLE), FALSE,
                     (DWORD)GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE));

  // Windows reports AltGr as Ctrl and Alt together. Ctrl alone suppresses text, but with Alt the
  // character must get through, or AltGr+E would give no euro sign.
  const int CTRL_ALT = MOD_CTRL | MOD_ALT;
  const PenStub noPen = {0, 0, 0, {0, 0}, 0, 0, 0};
  // Pressure runs to 1024, so 512 becomes 0.5.
  const PenStub penDown = {7, 512, POINTER_FLAG_INCONTACT | POINTER_FLAG_DOWN, {origin.x + 40, origin.y + 50}, 10, -20, 0};
  // Touching with pressure 0 is reported as 1.0, so a pen without pressure still draws at full
  // strength.
  const PenStub penZeroTouch = {7, 0, POINTER_FLAG_INCONTACT, {origin.x + 41, origin.y + 51}, 0, 0, 0};
  // Pressure 0 without contact stays 0.0: the pen is just hovering.
  const PenStub penZeroHover = {5, 0, 0, {origin.x + 42, origin.y + 52}, 5, 5, 0};
  // 4000 is past the full 1024 and is cut to 1.0.
  const PenStub penHard = {5, 4000, POINTER_FLAG_INCONTACT, {origin.x + 1, origin.y + 2}, 0, 0, 0};
  const PenStub penNoInfo = {7, 0, 0, {0, 0}, 0, 0, 1};

  // Key events take their modifiers from the held keys. Pointer events keep those of the last key
  // message, hence MOD_SHIFT long after the keys are up, while a pen entering or leaving carries
  // none. Wheel messages come with screen positions and mouse messages with client ones. A high
  // surrogate followed by an ordinary character comes out as its own three-byte text before that
  // character.
  const std::vector<Step> steps = {
      {"shift alone", {VK_SHIFT, VK_LSHIFT}, WM_KEYDOWN, VK_SHIFT, keyParam(0x2A, false), 0,
       {key(EVENT_KEY_DOWN, KEY_SHIFT, MOD_SHIFT, 0x2A)}, noPen},
      {"held key repeats", {}, WM_KEYDOWN, 'A', keyParam(0x1E, true), 0,
       {key(EVENT_KEY_DOWN, 'a', 0, 0x1E, 1)}, noPen},
      {"key up", {}, WM_KEYUP, 'A', keyParam(0x1E, false, true), 0, {key(EVENT_KEY_UP, 'a', 0, 0x1E)}, noPen},
      {"ctrl+c key", {VK_CONTROL, VK_LCONTROL}, WM_KEYDOWN, 'C', keyParam(0x2E, false), 0,
       {key(EVENT_KEY_DOWN, 'c', MOD_CTRL, 0x2E)}, noPen},
      {"ctrl+c gives no text", {VK_CONTROL, VK_LCONTROL}, WM_CHAR, 3, keyParam(0x2E, false), 0, {}, noPen},
      {"ctrl+letter char gives no text", {VK_CONTROL, VK_LCONTROL}, WM_CHAR, 'c', keyParam(0x2E, false), 0, {},
       noPen},
      {"altgr+e key", {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_RMENU}, WM_KEYDOWN, 'E', keyParam(0x12, false), 0,
       {key(EVENT_KEY_DOWN, 'e', CTRL_ALT, 0x12)}, noPen},
      {"altgr+e gives the euro sign", {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_RMENU}, WM_CHAR, 0x20AC,
       keyParam(0x12, false), 0, {text("\xE2\x82\xAC")}, noPen},
      {"named keys", {}, WM_KEYDOWN, VK_F12, keyParam(0x58, false), 0, {key(EVENT_KEY_DOWN, KEY_F12, 0, 0x58)},
       noPen},
      {"windows key", {VK_LWIN}, WM_KEYDOWN, VK_LWIN, keyParam(0x5B, false), 0,
       {key(EVENT_KEY_DOWN, KEY_SUPER, MOD_SUPER, 0x5B)}, noPen},
      {"system key down with alt", {VK_MENU, VK_LMENU}, WM_SYSKEYDOWN, 'X', keyParam(0x2D, false, false, true),
       -99, {key(EVENT_KEY_DOWN, 'x', MOD_ALT, 0x2D)}, noPen},
      {"system key up", {VK_MENU, VK_LMENU}, WM_SYSKEYUP, 'X', keyParam(0x2D, false, true, true), -99,
       {key(EVENT_KEY_UP, 'x', MOD_ALT, 0x2D)}, noPen},
      {"plain char", {}, WM_CHAR, L'\u00E4', 0, 0, {text("\xC3\xA4")}, noPen},
      {"control char is dropped", {}, WM_CHAR, 8, 0, 0, {}, noPen},
      {"high surrogate waits", {}, WM_CHAR, 0xD83D, 0, 0, {}, noPen},
      {"low surrogate completes the pair", {}, WM_CHAR, 0xDE00, 0, 0, {text("\xF0\x9F\x98\x80")}, noPen},
      {"lone low surrogate gives nothing", {}, WM_CHAR, 0xDC00, 0, 0, {}, noPen},
      {"pending high surrogate", {}, WM_CHAR, 0xD83D, 0, 0, {}, noPen},
      {"a plain unit flushes a pending high surrogate", {}, WM_CHAR, 'x', 0, 0,
       {text("\xED\xA0\xBD"), text("x")}, noPen},
      {"unichar probe", {}, WM_UNICHAR, UNICODE_NOCHAR, 0, 1, {}, noPen},
      {"unichar code point", {}, WM_UNICHAR, 0x1F600, 0, 0, {text("\xF0\x9F\x98\x80")}, noPen},
      // Pointer events carry the modifiers kept from the last key message.
      {"key sets kept modifiers", {VK_SHIFT, VK_LSHIFT}, WM_KEYUP, 'Q', keyParam(0x10, false, true), 0,
       {key(EVENT_KEY_UP, 'q', MOD_SHIFT, 0x10)}, noPen},
      {"move", {}, WM_MOUSEMOVE, 0, MAKELPARAM(100, 101), 0, {pointer(EVENT_POINTER_MOVE, 100, 101, MOD_SHIFT)},
       noPen},
      {"move at a negative position", {}, WM_MOUSEMOVE, 0, MAKELPARAM(-5, 7), 0,
       {pointer(EVENT_POINTER_MOVE, -5, 7, MOD_SHIFT)}, noPen},
      {"left down", {}, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40), 0,
       {pointer(EVENT_BUTTON_DOWN, 30, 40, MOD_SHIFT, BUTTON_LEFT)}, noPen},
      {"left up", {}, WM_LBUTTONUP, 0, MAKELPARAM(31, 41), 0,
       {pointer(EVENT_BUTTON_UP, 31, 41, MOD_SHIFT, BUTTON_LEFT)}, noPen},
      {"double click second press", {}, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(31, 41), 0,
       {pointer(EVENT_BUTTON_DOWN, 31, 41, MOD_SHIFT, BUTTON_LEFT)}, noPen},
      {"double click second release", {}, WM_LBUTTONUP, 0, MAKELPARAM(31, 41), 0,
       {pointer(EVENT_BUTTON_UP, 31, 41, MOD_SHIFT, BUTTON_LEFT)}, noPen},
      {"right down", {}, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 6), 0,
       {pointer(EVENT_BUTTON_DOWN, 5, 6, MOD_SHIFT, BUTTON_RIGHT)}, noPen},
      {"right up", {}, WM_RBUTTONUP, 0, MAKELPARAM(5, 6), 0, {pointer(EVENT_BUTTON_UP, 5, 6, MOD_SHIFT, BUTTON_RIGHT)},
       noPen},
      {"middle down", {}, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(7, 8), 0,
       {pointer(EVENT_BUTTON_DOWN, 7, 8, MOD_SHIFT, BUTTON_MIDDLE)}, noPen},
      {"middle up", {}, WM_MBUTTONUP, 0, MAKELPARAM(7, 8), 0,
       {pointer(EVENT_BUTTON_UP, 7, 8, MOD_SHIFT, BUTTON_MIDDLE)}, noPen},
      {"first extra button down", {}, WM_XBUTTONDOWN, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(9, 10), 1,
       {pointer(EVENT_BUTTON_DOWN, 9, 10, MOD_SHIFT, BUTTON_X1)}, noPen},
      {"first extra button up", {}, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), MAKELPARAM(9, 10), 1,
       {pointer(EVENT_BUTTON_UP, 9, 10, MOD_SHIFT, BUTTON_X1)}, noPen},
      {"second extra button double click", {}, WM_XBUTTONDBLCLK, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(11, 12), 1,
       {pointer(EVENT_BUTTON_DOWN, 11, 12, MOD_SHIFT, BUTTON_X2)}, noPen},
      {"second extra button up", {}, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), MAKELPARAM(11, 12), 1,
       {pointer(EVENT_BUTTON_UP, 11, 12, MOD_SHIFT, BUTTON_X2)}, noPen},
      {"wheel two notches away", {}, WM_MOUSEWHEEL, MAKEWPARAM(0, 240), MAKELPARAM(origin.x + 5, origin.y + 6), 0,
       {wheel(5, 6, MOD_SHIFT, 0.0f, 2.0f)}, noPen},
      {"wheel half a notch toward", {}, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(SHORT)-60),
       MAKELPARAM(origin.x + 5, origin.y + 6), 0, {wheel(5, 6, MOD_SHIFT, 0.0f, -0.5f)}, noPen},
      {"horizontal wheel", {}, WM_MOUSEHWHEEL, MAKEWPARAM(0, (WORD)(SHORT)-120),
       MAKELPARAM(origin.x + 15, origin.y + 16), 0, {wheel(15, 16, MOD_SHIFT, -1.0f, 0.0f)}, noPen},
      {"leave", {}, WM_MOUSELEAVE, 0, 0, 0, {pointer(EVENT_POINTER_LEAVE, 0, 0, MOD_SHIFT)}, noPen},
      // Pen messages through the stand-in entries; ids 7 and 5: bit 1 of the first parameter set or clear.
      {"pen enters", {}, WM_POINTERENTER, MAKEWPARAM(7, 0), 0, 0, {pen(EVENT_PEN_ENTER, 0, 0, 0, 0, 2, 0, 0, 0)},
       penDown},
      {"pen touches with pressure 512", {}, WM_POINTERDOWN, MAKEWPARAM(7, 0), 0, 0,
       {pen(EVENT_BUTTON_DOWN, 40, 50, MOD_SHIFT, 1, 2, 0.5f, 10, -20)}, penDown},
      {"pen moves reporting pressure 0 in contact", {}, WM_POINTERUPDATE, MAKEWPARAM(7, 0), 0, 0,
       {pen(EVENT_POINTER_MOVE, 41, 51, MOD_SHIFT, 0, 2, 1.0f, 0, 0)}, penZeroTouch},
      {"pen lifts", {}, WM_POINTERUP, MAKEWPARAM(7, 0), 0, 0,
       {pen(EVENT_BUTTON_UP, 41, 51, MOD_SHIFT, 1, 2, 1.0f, 0, 0)}, penZeroTouch},
      {"first pen tool hovering", {}, WM_POINTERUPDATE, MAKEWPARAM(5, 0), 0, 0,
       {pen(EVENT_POINTER_MOVE, 42, 52, MOD_SHIFT, 0, 1, 0.0f, 5, 5)}, penZeroHover},
      {"pressure is at most 1", {}, WM_POINTERUPDATE, MAKEWPARAM(5, 0), 0, 0,
       {pen(EVENT_POINTER_MOVE, 1, 2, MOD_SHIFT, 0, 1, 1.0f, 0, 0)}, penHard},
      {"pen without information", {}, WM_POINTERUPDATE, MAKEWPARAM(7, 0), 0, 0, {}, penNoInfo},
      {"pen leaves", {}, WM_POINTERLEAVE, MAKEWPARAM(5, 0), 0, 0, {pen(EVENT_PEN_LEAVE, 0, 0, 0, 0, 1, 0, 0, 0)},
       penHard},
      {"a mouse pointer is left to the system", {}, WM_POINTERLEAVE, MAKEWPARAM(3, 0), 0, -99, {}, penHard},
      {"dpi change", {}, WM_DPICHANGED, MAKEWPARAM(144, 144), (LPARAM)&dpiRect, 0,
       {resize(480, 360), resize(480, 360)}, noPen},
      {"alt+f4 asks to close", {VK_MENU, VK_LMENU}, WM_SYSKEYDOWN, VK_F4, keyParam(0x3E, false, false, true), -99,
       {key(EVENT_KEY_DOWN, KEY_F1 + 3, MOD_ALT, 0x3E), ev(EVENT_CLOSE)}, noPen},
      {"close", {}, WM_CLOSE, 0, 0, 0, {ev(EVENT_CLOSE)}, noPen},
  };

  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    setKeys(s.held);
    g_pen = s.pen;
    // A message sent to a window of the same thread is handled before the call returns, so its
    // events are already queued when they are popped below.
    LRESULT r = SendMessageW(w->hwnd, s.msg, s.wp, s.lp);
    if (s.result != -99) {
      EXPECT_EQ(r, s.result);
    }
    std::vector<PlatformEvent> got;
    PlatformEvent e;
    while (queuePopEvent(w, &e)) got.push_back(e);
    // Stops here on a wrong count, since the loop below indexes both lists.
    ASSERT_EQ(got.size(), s.want.size()) << (got.empty() ? "" : describe(got[0]));
    for (size_t i = 0; i < got.size(); i++) {
      PlatformEvent g = got[i];
      if (g.kind == EVENT_KEY_DOWN || g.kind == EVENT_KEY_UP) g.time = 0;  // the message time varies
      // Compares the whole event, so a value left in a field that this kind doesn't use fails as
      // well.
      EXPECT_EQ(memcmp(&g, &s.want[i], sizeof g), 0) << "got " << describe(g) << "\nwant " << describe(s.want[i]);
    }
    // The contact flag goes up with the pen's touch and down with its lift.
    if (s.msg == WM_POINTERDOWN) {
      EXPECT_EQ(platPointerContact, 1);
    }
    if (s.msg == WM_POINTERUP) {
      EXPECT_EQ(platPointerContact, 0);
    }
  }
  // The keyboard state belongs to the thread and would otherwise reach later tests.
  setKeys({});
  platformUserApi = savedApi;

  // 144 DPI over the standard 96 gives 1.5. The size comes from the rectangle suggested in the DPI
  // step.
  EXPECT_FLOAT_EQ(w->scale, 1.5f);
  EXPECT_EQ(w->width, 480);
  EXPECT_EQ(w->height, 360);
  EXPECT_EQ(windowCloseRequested(w), 1);
  EXPECT_TRUE(IsWindow(w->hwnd));  // closing only asks
  windowClearClose(w);
  EXPECT_EQ(windowCloseRequested(w), 0);
  windowDestroy(w);
}

// A button press takes the mouse capture and its release gives it up, so a drag keeps its events
// outside the window. windowCapture and platformReleaseCapture do the same without a button. -1
// stands for no capture, and also for a null window.
TEST(PlatformEvents, ButtonCapture) {
  PlatformWindow *w = windowCreatePopup("Capture", 100, 100);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  EXPECT_EQ(windowHasCapture(nullptr), -1);
  SendMessageW(w->hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(windowHasCapture(w), 1);
  SendMessageW(w->hwnd, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(windowHasCapture(w), -1);
  windowCapture(w);
  EXPECT_EQ(windowHasCapture(w), 1);
  platformReleaseCapture();
  EXPECT_EQ(windowHasCapture(w), -1);
  windowDestroy(w);
}

// Letters map to lower case whatever Shift does, and both Windows keys share KEY_SUPER. Keys
// without a code of their own, such as F13 and Num Lock, give 0.
TEST(PlatformEvents, KeyCodesOfVirtualKeys) {
  struct Case { unsigned vk; int code; };
  const Case cases[] = {
      {VK_BACK, KEY_BACKSPACE}, {VK_TAB, KEY_TAB},       {VK_RETURN, KEY_ENTER},  {VK_ESCAPE, KEY_ESCAPE},
      {VK_SHIFT, KEY_SHIFT},    {VK_CONTROL, KEY_CTRL},  {VK_MENU, KEY_ALT},      {VK_RWIN, KEY_SUPER},
      {VK_SPACE, ' '},          {'0', '0'},              {'9', '9'},              {'A', 'a'},
      {'Z', 'z'},               {VK_PRIOR, KEY_PAGE_UP}, {VK_NEXT, KEY_PAGE_DOWN}, {VK_END, KEY_END},
      {VK_HOME, KEY_HOME},      {VK_LEFT, KEY_LEFT},     {VK_UP, KEY_UP},         {VK_RIGHT, KEY_RIGHT},
      {VK_DOWN, KEY_DOWN},      {VK_INSERT, KEY_INSERT}, {VK_DELETE, KEY_DELETE}, {VK_F1, KEY_F1},
      {VK_F12, KEY_F12},        {VK_F13, 0},             {VK_NUMLOCK, 0},         {VK_OEM_COMMA, ','},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keyFromVirtualKey(c.vk), c.code) << c.vk;
    EXPECT_LT(keyFromVirtualKey(c.vk), KEY_CODE_LIMIT);
  }
}

namespace {
// Drops the '\r' of each "\r\n", so the expected lines can end in a plain "\n". A '\r' standing
// alone is kept.
std::string logText(const std::string &dir) {
  std::string raw = testReadFile(dir + "/bin/log.txt"), out;
  for (size_t i = 0; i < raw.size(); i++)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}
int countOf(const std::string &hay, const std::string &needle) {
  int n = 0;
  // Goes on one character after each match, so overlapping matches count too.
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}
}  // namespace

// The ring holds 256 events. Pushing 300 drops the oldest 44, so keys 44 to 299 remain in order.
TEST(PlatformEvents, RingOverflowLosesTheOldest) {
  PlatformWindow *w = windowCreatePopup("Ring", 50, 50);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  std::string dir = testMakeDir("ring");
  logOpen(dir.c_str(), LOG_INFO);
  // 128 pushes take the write count past 32 bits to 0, so both the overflow and the reading cross
  // the wrap. The two counts must start equal, which means an empty ring.
  w->written = w->read = 0xFFFFFF80u;  // the counts may wrap
  for (int i = 0; i < 300; i++) {
    PlatformEvent e = ev(EVENT_KEY_DOWN);
    e.key = i;
    queuePushEvent(w, &e);
  }
  EXPECT_EQ(w->dropped, 44u);
  std::vector<int> keys;
  PlatformEvent e;
  while (queuePopEvent(w, &e)) keys.push_back(e.key);
  // A pop from the empty ring also clears the event, so the last key's kind doesn't linger in it.
  EXPECT_EQ(queuePopEvent(w, &e), 0);
  EXPECT_EQ(e.kind, 0);
  // The log is closed before its file is read back.
  logClose();
  ASSERT_EQ(keys.size(), 256u);
  EXPECT_EQ(keys.front(), 44);
  EXPECT_EQ(keys.back(), 299);
  std::string log = logText(dir);
  // A burst costs two warnings, however many events it drops: one at the first loss, and one with
  // the total when reading resumes. That report also sets the count back to 0.
  EXPECT_EQ(countOf(log, "queuePushEvent  event queue overflow (capacity 256), dropping oldest events\n"), 1) << log;
  EXPECT_EQ(countOf(log, "queuePopEvent  event queue overflow: 44 events dropped in one burst\n"), 1) << log;
  EXPECT_EQ(countOf(log, "[WARN]"), 2) << log;
  EXPECT_EQ(w->dropped, 0u);

  PlatformEvent none;
  // A null window or a null event gives 0, like an empty queue.
  EXPECT_EQ(queuePopEvent(nullptr, &none), 0);
  EXPECT_EQ(queuePopEvent(w, nullptr), 0);
  windowDestroy(w);
}

// The code points sit on both sides of each change in UTF-8 length, such as 0x7FF with two bytes
// and 0x800 with three. Below 32 no event is queued.
TEST(PlatformEvents, TextEncoding) {
  PlatformWindow *w = windowCreatePopup("Text", 20, 20);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  struct Case { uint32_t cp; const char *utf8; };
  const Case cases[] = {
      {31, nullptr}, {32, " "}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case &c : cases) {
    queuePushText(w, c.cp);
    PlatformEvent e;
    int got = queuePopEvent(w, &e);
    // A null text marks a code point that must queue nothing.
    if (!c.utf8) {
      EXPECT_EQ(got, 0) << c.cp;
      continue;
    }
    ASSERT_EQ(got, 1) << c.cp;
    EXPECT_EQ(e.kind, EVENT_TEXT);
    EXPECT_STREQ(e.text, c.utf8) << c.cp;
  }
  windowDestroy(w);
}

TEST(PlatformEvents, PostedKeysAreTranslatedWhilePumping) {
  PlatformWindow *w = windowCreatePopup("Posted", 60, 60);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  // A modifier left down by another test could change or suppress the translated character.
  setKeys({});
  // A posted key-down goes through the pump's translation into a character message; a quit
  // message ends the pumping without being kept.
  PostMessageW(w->hwnd, WM_KEYDOWN, 'K', keyParam(0x25, false));
  PostMessageW(w->hwnd, WM_KEYUP, 'K', keyParam(0x25, false, true));
  PostQuitMessage(0);
  PostMessageW(w->hwnd, WM_CHAR, 'z', 0);
  std::vector<PlatformEvent> got;
  PlatformEvent e;
  // Each round pops until the queue is empty.
  for (int pump = 0; pump < 3; pump++)  // the message after the quit message comes with a later pump
    while (queuePopEvent(w, &e)) got.push_back(e);
  // Key down, the translated "k", key up and the posted "z".
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, EVENT_KEY_DOWN);
  EXPECT_EQ(got[0].key, 'k');
  // Just the first event's place is fixed. The others are counted, so the test doesn't depend on
  // whether the translated character or the key up comes first.
  int texts = 0, ups = 0;
  for (const PlatformEvent &g : got) {
    if (g.kind == EVENT_TEXT) texts += !strcmp(g.text, "k") || !strcmp(g.text, "z");
    if (g.kind == EVENT_KEY_UP) ups += g.key == 'k';
  }
  EXPECT_EQ(texts, 2);  // the translated "k" and the posted "z"
  EXPECT_EQ(ups, 1);
  windowDestroy(w);
}

TEST(PlatformEvents, CursorRequestsAndMinimumSize) {
  PlatformWindow *w = windowCreate("Limits", 200, 120);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  windowSetCursor(w, 8);
  // The result 1 tells the system that the cursor is set; otherwise it would go on to choose one
  // itself.
  EXPECT_EQ(SendMessageW(w->hwnd, WM_SETCURSOR, (WPARAM)w->hwnd, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), 1);
  EXPECT_EQ(GetCursor(), cursorLoad(8));

  MINMAXINFO mm;
  // Zeroed, so a field that the window leaves alone still reads 0.
  memset(&mm, 0, sizeof mm);
  SendMessageW(w->hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
  EXPECT_EQ(mm.ptMinTrackSize.x, 0);  // no minimum set: left alone
  windowSetMinSize(w, 150, 90);
  // The minimum is given as a client size, but Windows limits the outer size, so the expected
  // value includes the frame.
  RECT r = {0, 0, 150, 90};
  AdjustWindowRectEx(&r, (DWORD)GetWindowLongPtrW(w->hwnd, GWL_STYLE), FALSE,
                     (DWORD)GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE));
  SendMessageW(w->hwnd, WM_GETMINMAXINFO, 0, (LPARAM)&mm);
  EXPECT_EQ(mm.ptMinTrackSize.x, r.right - r.left);
  EXPECT_EQ(mm.ptMinTrackSize.y, r.bottom - r.top);

  // An embedded window is a hidden child of the foreign window.
  PlatformWindow *child = windowCreateEmbedded(w->hwnd, 40, 30);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child->hwnd), w->hwnd);
  EXPECT_NE(GetWindowLongPtrW(child->hwnd, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_FALSE(windowIsVisible(child));
  EXPECT_EQ(child->width, 40);
  EXPECT_EQ(child->height, 30);
  // Destroying a parent also destroys its child windows, so the child goes first, while its handle
  // is still valid.
  windowDestroy(child);
  windowDestroy(w);
}

// Uses SendInput, so the press and the release take the system's own route to the window instead
// of being sent to it directly. This needs the window to be in front and under the cursor.
TEST(PlatformEvents, RealMouseInputThroughTheSystem) {
  PlatformWindow *w = windowCreatePopup("Input", 160, 120);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(windowMove(w, 400, 300), 1);
  SetForegroundWindow(w->hwnd);
  POINT origin = {0, 0};
  ClientToScreen(w->hwnd, &origin);
  // The injected clicks carry no movement and happen where the cursor is, so it is placed first.
  // The drain afterwards removes the events that the move caused.
  SetCursorPos(origin.x + 30, origin.y + 40);
  testDrainEvents(w);
  setKeys({});
  INPUT in[2];
  memset(in, 0, sizeof in);
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  std::vector<PlatformEvent> got;
  PlatformEvent e;
  // Injected input arrives in its own time, so the queue is polled up to 20 times with 20 ms
  // between, about 400 ms in all. Moves and other events in between are passed over.
  for (int i = 0; i < 20 && got.size() < 2; i++) {
    while (queuePopEvent(w, &e))
      if (e.kind == EVENT_BUTTON_DOWN || e.kind == EVENT_BUTTON_UP) got.push_back(e);
    Sleep(20);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, EVENT_BUTTON_DOWN);
  EXPECT_EQ(got[1].kind, EVENT_BUTTON_UP);
  for (const PlatformEvent &g : got) {
    EXPECT_EQ(g.button, BUTTON_LEFT);
    // The cursor was put 30 and 40 pixels from the client area's corner, and the events must give
    // that client position.
    EXPECT_EQ(g.x, 30);
    EXPECT_EQ(g.y, 40);
  }
  windowDestroy(w);
}
