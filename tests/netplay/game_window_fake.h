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

// A visible pattern window of this process on a thread of its own, standing in for a game's window:
// the runner's real capture thread finds it by process id and prints it, and its window procedure
// records the key messages that reach it (the game's input path).
struct PatternWindow {
  HWND hwnd = nullptr;
  HANDLE thread = nullptr, ready = CreateEventA(NULL, TRUE, FALSE, NULL);
  CRITICAL_SECTION lock;
  std::vector<Posted> keys;

  static PatternWindow *&self() {
    static PatternWindow *w;
    return w;
  }
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    PatternWindow *w = self();
    if (msg == WM_KEYDOWN || msg == WM_KEYUP) {
      EnterCriticalSection(&w->lock);
      w->keys.push_back({msg, wp, lp});
      LeaveCriticalSection(&w->lock);
      return 0;
    }
    if (msg == WM_PAINT || msg == WM_PRINTCLIENT) {
      PAINTSTRUCT ps;
      HDC dc = msg == WM_PAINT ? BeginPaint(h, &ps) : (HDC)wp;
      for (int band = 0; band < 8; band++) {
        HBRUSH b = CreateSolidBrush(RGB(band * 30, 220 - band * 25, 60 + band * 20));
        RECT r = {band * 80, 0, band * 80 + 80, 400};
        FillRect(dc, &r, b);
        DeleteObject(b);
      }
      if (msg == WM_PAINT) EndPaint(h, &ps);
      return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
  }
  static DWORD WINAPI run(void *arg) {
    PatternWindow *w = (PatternWindow *)arg;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "kvt_test_netplay_pattern";
    RegisterClassA(&wc);
    w->hwnd = CreateWindowExA(0, wc.lpszClassName, "pattern", WS_POPUP | WS_VISIBLE, 0, 0, 640, 400, NULL, NULL,
                              wc.hInstance, NULL);
    SetEvent(w->ready);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(w->hwnd);
    return 0;
  }
  PatternWindow() {
    InitializeCriticalSection(&lock);
    self() = this;
    DWORD id;
    thread = CreateThread(NULL, 0, run, this, 0, &id);
    WaitForSingleObject(ready, 5000);
    threadId = id;
  }
  ~PatternWindow() {
    PostThreadMessageA(threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    CloseHandle(ready);
    DeleteCriticalSection(&lock);
    self() = nullptr;
  }
  // 1 once a key-down of the scan code reached the window.
  bool sawDown(int scan) {
    EnterCriticalSection(&lock);
    bool seen = false;
    for (const Posted &m : keys) seen |= m.msg == WM_KEYDOWN && (int)((m.lp >> 16) & 0xFF) == scan;
    LeaveCriticalSection(&lock);
    return seen;
  }
  DWORD threadId = 0;
};
