// Test helper: what the screen shows of a window's client area.
#pragma once
#include <windows.h>

#include <stdint.h>

#include <vector>

#include "core/platform_win32.h"

// The client rectangle (x, y, width, height) of the window as read back from the screen, row by
// row as 32-bit words (the top byte as the screen gives it); false when the read-back failed.
inline bool testScreenGrab(HWND window, int x, int y, int width, int height, std::vector<uint32_t> *px) {
  POINT origin = {x, y};
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = platBitmapInfo32(width, height);
  void *bits = nullptr;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    ok = BitBlt(mem, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != 0;
    GdiFlush();
    px->assign((const uint32_t *)bits, (const uint32_t *)bits + (size_t)width * height);
    SelectObject(mem, old);
  }
  if (dib) DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}
