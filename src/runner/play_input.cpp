// The game's input path.
#include <windows.h>

#include "runner/play_input.h"

#include <string.h>

#include "core/boottrace.h"
#include "core/platform_win32.h"
#include "runner/play.h"

// Translates key events to USB HID usages and posts key and mouse input to the game's window. One
// table serves both directions: by scan code for incoming events, by usage for outgoing ones.
// playKeyPost drops calls that change nothing, records the new state and hands over to
// playKeySend, and playKeysRelease later undoes what was recorded. Mouse motion is relative on the
// way in and becomes an absolute, clamped position kept in PlayMouse. Messages are posted, so no
// call here waits for the game to handle them.
const KeyRow kKeyRows[KEY_ROWS] = {
    {4, 0x1E, 0},   {5, 0x30, 0},   {6, 0x2E, 0},   {7, 0x20, 0},   {8, 0x12, 0},   {9, 0x21, 0},   {10, 0x22, 0},
    {11, 0x23, 0},  {12, 0x17, 0},  {13, 0x24, 0},  {14, 0x25, 0},  {15, 0x26, 0},  {16, 0x32, 0},  {17, 0x31, 0},
    {18, 0x18, 0},  {19, 0x19, 0},  {20, 0x10, 0},  {21, 0x13, 0},  {22, 0x1F, 0},  {23, 0x14, 0},  {24, 0x16, 0},
    {25, 0x2F, 0},  {26, 0x11, 0},  {27, 0x2D, 0},  {28, 0x15, 0},  {29, 0x2C, 0},  {30, 0x02, 0},  {31, 0x03, 0},
    {32, 0x04, 0},  {33, 0x05, 0},  {34, 0x06, 0},  {35, 0x07, 0},  {36, 0x08, 0},  {37, 0x09, 0},  {38, 0x0A, 0},
    {39, 0x0B, 0},  {40, 0x1C, 0},  {41, 0x01, 0},  {42, 0x0E, 0},  {43, 0x0F, 0},  {44, 0x39, 0},  {45, 0x0C, 0},
    {46, 0x0D, 0},  {47, 0x1A, 0},  {48, 0x1B, 0},  {49, 0x2B, 0},  {51, 0x27, 0},  {52, 0x28, 0},  {53, 0x29, 0},
    {54, 0x33, 0},  {55, 0x34, 0},  {56, 0x35, 0},  {57, 0x3A, 0},  {58, 0x3B, 0},  {59, 0x3C, 0},  {60, 0x3D, 0},
    {61, 0x3E, 0},  {62, 0x3F, 0},  {63, 0x40, 0},  {64, 0x41, 0},  {65, 0x42, 0},  {66, 0x43, 0},  {67, 0x44, 0},
    {68, 0x57, 0},  {69, 0x58, 0},  {71, 0x46, 0},  {73, 0x52, 1},  {74, 0x47, 1},  {75, 0x49, 1},  {76, 0x53, 1},
    {77, 0x4F, 1},  {78, 0x51, 1},  {79, 0x4D, 1},  {80, 0x4B, 1},  {81, 0x50, 1},  {82, 0x48, 1},  {83, 0x45, 0},
    {84, 0x35, 1},  {85, 0x37, 0},  {86, 0x4A, 0},  {87, 0x4E, 0},  {88, 0x1C, 1},  {89, 0x4F, 0},  {90, 0x50, 0},
    {91, 0x51, 0},  {92, 0x4B, 0},  {93, 0x4C, 0},  {94, 0x4D, 0},  {95, 0x47, 0},  {96, 0x48, 0},  {97, 0x49, 0},
    {98, 0x52, 0},  {99, 0x53, 0},  {100, 0x56, 0}, {224, 0x1D, 0}, {225, 0x2A, 0}, {226, 0x38, 0}, {227, 0x5B, 1},
    {228, 0x1D, 1}, {229, 0x36, 0}, {230, 0x38, 1}, {231, 0x5C, 1},
};

int gameKeyUsage(int scanCode, int keyCode) {
  int scan = scanCode & 0xFF, ext = (scanCode >> 8) & 1;
  int shared = scan == 71 || scan == 72 || scan == 73 || scan == 75 || scan == 77 || (scan >= 79 && scan <= 83);
  // These scan codes belong to two keys each, so the key code decides when it names a navigation
  // key. Scan 75 with KEY_LEFT is looked up as extended and gives usage 80; without that, and with
  // bit 8 clear, it gives keypad usage 92.
  if (shared && keyCode >= KEY_LEFT && keyCode <= KEY_INSERT) ext = 1;
  const KeyRow *first = NULL;
  for (int i = 0; i < KEY_ROWS; i++) {
    if (kKeyRows[i].scan != scan) continue;
    if (kKeyRows[i].extended == ext) return kKeyRows[i].usage;
    // Remembers a row that matches in scan code only, so a wrong extended flag still finds the
    // key: scan 0x1E with the flag set gives usage 4.
    if (!first) first = &kKeyRows[i];
  }
  return first ? first->usage : 0;
}

// Doubles as the range check for usages. Gaps such as 0 to 3, 50, 70 and 72 have no row, and the
// highest usage with one is 231.
const KeyRow *gameKeyRow(int usage) {
  for (int i = 0; i < KEY_ROWS; i++)
    if (kKeyRows[i].usage == usage) return &kKeyRows[i];
  return NULL;
}

// The virtual key of a row. The system's mapping of an extended scan code is used except where
// it gives the key of the plain code (Wine maps E0 1D, E0 38, E0 35 and the Windows keys so).
static UINT game_virtual_key(const KeyRow *row) {
  if (row->extended) {
    switch (row->scan) {
      case 0x1D: return VK_RCONTROL;
      case 0x38: return VK_RMENU;
      case 0x35: return VK_DIVIDE;
      case 0x5B: return VK_LWIN;
      case 0x5C: return VK_RWIN;
    }
  }
  // The E0 prefix goes into the high byte, so extended 0x4B is asked for as 0xE04B. The EX mapping
  // tells left from right keys, which the plain mapping merges.
  return MapVirtualKeyA(row->scan | (row->extended ? 0xE000u : 0u), MAPVK_VSC_TO_VK_EX);
}

int playKeySend(PlayState *p, int usage, int down) {
  const KeyRow *row = gameKeyRow(usage);
  HWND hwnd = p ? (HWND)atomicLoad(&p->window) : NULL;
  if (!row || !hwnd) return 0;
  // Key message layout: repeat count 1 in the low word, scan code from bit 16, extended flag in
  // bit 24. Usage 80 going down gives 0x014B0001.
  LPARAM lp = 1 | ((LPARAM)row->scan << 16) | (row->extended ? (1 << 24) : 0);
  // Bits 30 and 31 say that the key was down before and is now going up; a key-up message carries
  // both.
  if (!down) lp |= (LPARAM)3 << 30;
  PostMessageA(hwnd, down ? WM_KEYDOWN : WM_KEYUP, game_virtual_key(row), lp);
  return 1;
}

int playKeyPost(PlayState *p, int usage, int down) {
  const KeyRow *row = gameKeyRow(usage);
  HWND hwnd = (HWND)atomicLoad(&p->window);
  if (!row || !hwnd) return 0;
  // A repeated down or up for a key already in that state posts nothing, so auto-repeat does not
  // pass through here. The row check above has already bounded usage as an index.
  if ((p->heldKeys[usage] != 0) == (down != 0)) return 0;
  p->heldKeys[usage] = down ? 1 : 0;
  if (usage >= 224) {
    // Usages 224 to 231 map to bits 0 to 7, so usage 225 is the value 2.
    int bit = 1 << (usage - 224);
    if (down) atomicOr(&p->heldModifiers, bit);
    else atomicAnd(&p->heldModifiers, ~bit);
  }
  return playKeySend(p, usage, down);
}

void playKeysRelease(PlayState *p) {
  for (int u = 0; u < 256; u++)
    if (p->heldKeys[u]) playKeyPost(p, u, 0);
  // playKeyPost returns early when there is no window and leaves its entry set, so the state is
  // cleared here regardless.
  memset(p->heldKeys, 0, sizeof p->heldKeys);
  atomicExchange(&p->heldModifiers, 0);
  playMouseInject(p, 0, 0, 0, 0);
}

void playMouseApply(const PlayState *settings, PlayState *target, PlayMouse *m, int dx, int dy, int buttons,
                    int wheel, uint64_t nowNs) {
  m->pendingX += dx;
  m->pendingY += dy;
  int interval = settings && settings->mouseInterval > 0 ? settings->mouseInterval : 0;
  // Only plain motion waits, and it stays in pendingX and pendingY until a later call takes it. An
  // interval of 8 holds it for 8,000,000 ns; an interval of 0 never holds it.
  if (buttons == m->buttons && !wheel && nowNs - m->lastPostNs < (uint64_t)interval * 1000000ull) return;
  int mx = m->pendingX, my = m->pendingY;
  // Emptied before the window check, so motion made without a window does not build up into a jump
  // later.
  m->pendingX = m->pendingY = 0;
  m->lastPostNs = nowNs;
  HWND hwnd = target ? (HWND)atomicLoad(&target->window) : NULL;
  if (!hwnd) return;
  int x = m->x + mx, y = m->y + my;
  // Motion past an edge is lost, not saved: at x 700 a move of 50 stops at 719, and the next move
  // of -1 gives 718.
  x = x < 0 ? 0 : x > PLAY_FRAME_W - 1 ? PLAY_FRAME_W - 1 : x;
  y = y < 0 ? 0 : y > PLAY_FRAME_H - 1 ? PLAY_FRAME_H - 1 : y;
  int moved = x != m->x || y != m->y;
  int now = buttons & 7, changed = m->buttons ^ now;
  wheel = wheel < -8 ? -8 : wheel > 8 ? 8 : wheel;
  m->x = x;
  m->y = y;
  m->buttons = now;
  if (!moved && !changed && !wheel) return;
  // Built from the new button state, so a button's down message includes its own flag and its up
  // message does not.
  WPARAM keys = (now & 1 ? MK_LBUTTON : 0) | (now & 2 ? MK_RBUTTON : 0) | (now & 4 ? MK_MBUTTON : 0);
  LPARAM at = MAKELPARAM(x, y);
  if (moved) PostMessageA(hwnd, WM_MOUSEMOVE, keys, at);
  static const UINT kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT kUp[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  for (int b = 0; b < 3; b++)
    if (changed & (1 << b)) PostMessageA(hwnd, now & (1 << b) ? kDown[b] : kUp[b], keys, at);
  if (wheel) {
    // A wheel message carries screen coordinates, unlike the move and button messages, which use
    // client ones. Two notches become 240, and the cast to short keeps a negative turn's sign in
    // the high word.
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    PostMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, (short)(wheel * WHEEL_DELTA)), MAKELPARAM(pt.x, pt.y));
  }
}

void playMouseInject(PlayState *p, int dx, int dy, int buttons, int wheel) {
  playMouseApply(p, p, &p->guestMouse, dx, dy, buttons, wheel, timeNowNs());
}

