// A stand-in for a Windows game (wingame.exe) and for otvdm (otvdm.exe, which first checks that
// its first argument is a 16-bit NE program): opens a window of a scripted client size, paints a
// known pattern, logs its input and ends when the window closes or as scripted.
//
// Script: "<its own path>.txt" beside it, then the arguments "--size WxH", "--child MS",
// "--exit-ms MS", "--exit N" (arguments win). Lines: "size W H", "child MS" (a copy of itself that
// keeps a window open MS milliseconds and then ends), "exit_ms MS" (the window closes itself after
// MS), "exit N" (exit code), "no_window" (ends with that code before it opens a window).
// Log lines (KVT_STANDIN_LOG, appended): "NAME argc N", "NAME argv I TEXT", "NAME ne PATH" or
// "NAME not-ne PATH" (otvdm), "NAME window W H", "NAME key down|up VK", "NAME exit N", where NAME
// is "wingame", "otvdm" or "wingame-child".
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "standin_log.h"

static int g_width = 640, g_height = 400;

// The pattern at a client pixel: red across, green down, blue in 64-pixel bands.
static uint32_t patternAt(int x, int y) {
  int r = g_width > 1 ? x * 255 / (g_width - 1) : 0;
  int g = g_height > 1 ? y * 255 / (g_height - 1) : 0;
  int b = (x / 64) & 1 ? 200 : 40;
  return (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

static void paint(HDC dc) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = g_width;
  bi.bmiHeader.biHeight = -g_height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  uint32_t *px = (uint32_t *)malloc((size_t)g_width * g_height * 4);
  if (!px) return;
  for (int y = 0; y < g_height; y++)
    for (int x = 0; x < g_width; x++) px[(size_t)y * g_width + x] = patternAt(x, y);
  SetDIBitsToDevice(dc, 0, 0, g_width, g_height, 0, 0, 0, g_height, px, &bi, DIB_RGB_COLORS);
  free(px);
}

static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: paint((HDC)wp); return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
      logLine("key %s %u", msg == WM_KEYDOWN ? "down" : "up", (unsigned)wp);
      return 0;
    case WM_TIMER: DestroyWindow(hwnd); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// 1 when the file begins with "MZ" and its header at byte 60 begins with "NE".
static int isNe(const wchar_t *path) {
  std::string b = standinReadAll(path);
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return 0;
  uint32_t at = 0;
  memcpy(&at, b.data() + 60, 4);
  return at + 2 <= b.size() && b[at] == 'N' && b[at + 1] == 'E';
}

int main(void) {
  int argc = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int child = 0, exitMs = 0, code = 0, childMs = 0, noWindow = 0;
  wchar_t self[1100];
  GetModuleFileNameW(NULL, self, 1100);
  std::string script = standinReadAll((std::wstring(self) + L".txt").c_str());
  std::string line;
  for (size_t p = 0; standinNextLine(script, &p, &line);) {
    int a = 0, b = 0;
    if (sscanf(line.c_str(), "size %d %d", &a, &b) == 2) g_width = a, g_height = b;
    else if (sscanf(line.c_str(), "child %d", &a) == 1) childMs = a;
    else if (sscanf(line.c_str(), "exit_ms %d", &a) == 1) exitMs = a;
    else if (sscanf(line.c_str(), "exit %d", &a) == 1) code = a;
    else if (line == "no_window") noWindow = 1;
  }
  for (int i = 1; i + 1 < argc; i++) {
    if (!wcscmp(argv[i], L"--size")) swscanf(argv[i + 1], L"%dx%d", &g_width, &g_height);
    if (!wcscmp(argv[i], L"--child")) childMs = _wtoi(argv[i + 1]);
    if (!wcscmp(argv[i], L"--exit-ms")) exitMs = _wtoi(argv[i + 1]);
    if (!wcscmp(argv[i], L"--exit")) code = _wtoi(argv[i + 1]);
    if (!wcscmp(argv[i], L"--as-child")) child = 1, exitMs = _wtoi(argv[i + 1]), childMs = 0;
  }
#ifdef KVT_STANDIN_OTVDM
  standinLogOpen("otvdm");
#else
  standinLogOpen(child ? "wingame-child" : "wingame");
#endif
  logLine("argc %d", argc);
  for (int i = 0; i < argc; i++) logLine("argv %d %s", i, utf8(argv[i]).c_str());
#ifdef KVT_STANDIN_OTVDM
  if (argc < 2 || !isNe(argv[1])) {
    logLine("not-ne %s", argc >= 2 ? utf8(argv[1]).c_str() : "");
    logLine("exit 2");
    return 2;
  }
  logLine("ne %s", utf8(argv[1]).c_str());
#else
  (void)isNe;
#endif
  if (childMs > 0) {
    std::wstring line = L"\"" + std::wstring(self) + L"\" --as-child " + std::to_wstring(childMs);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(self, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  if (noWindow && !child) {
    logLine("exit %d", code);
    return code;
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(NULL);
  wc.hCursor = LoadCursor(NULL, IDC_ARROW);
  wc.lpszClassName = L"kvt_wingame_standin";
  RegisterClassW(&wc);
  RECT r = {0, 0, g_width, g_height};
  AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Windows game stand-in", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20,
                              r.right - r.left, r.bottom - r.top, NULL, NULL, wc.hInstance, NULL);
  if (!hwnd) {
    logLine("exit 3");
    return 3;
  }
  RECT c;
  GetClientRect(hwnd, &c);
  logLine("window %d %d", (int)(c.right - c.left), (int)(c.bottom - c.top));
  if (exitMs > 0) SetTimer(hwnd, 1, (UINT)exitMs, NULL);
  MSG m;
  while (GetMessageW(&m, NULL, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  logLine("exit %d", code);
  return code;
}
