// The game's window of the net-play tests: a hidden window of the test's thread as the PlayState's
// game window, whose posted messages the test reads back.
#pragma once
#include <windows.h>

#include <vector>

#include "runner/play.h"

struct Posted {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

struct GameWindow {
  HWND hwnd;
  PlayState p;
  GameWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "kvt_test_netplay_game";
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(0, wc.lpszClassName, "game", WS_POPUP, 0, 0, 720, 480, NULL, NULL, wc.hInstance, NULL);
    playInit(&p);
    p.window = hwnd;
  }
  ~GameWindow() { DestroyWindow(hwnd); }
  // The messages posted since the last call (paints left out).
  std::vector<Posted> take() {
    std::vector<Posted> out;
    MSG m;
    while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE))
      if (m.message != WM_PAINT && m.message != WM_NCPAINT) out.push_back({m.message, m.wParam, m.lParam});
    return out;
  }
};
