// One captured frame into the game window on the software path: a 720 x 480 window printed into
// a memory bitmap, scaled into the frame, published, then uploaded, enlarged and drawn by the
// game window at 1,280 x 960 (frame pacing off); beside a plain memcpy of the frame in the same run.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/window_mgr.h"
#include "bench.h"
#include "core/platform_win32.h"
#include "runner/game_window.h"
#include "gpu/texture.h"
#include "launcher/launcher.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_hooks.h"
#include "ui/context.h"
#include "ui/context_internal.h"

static uint32_t g_pixels[720 * 480];
// The windows' frame pacing runs on this clock, so that no frame waits for the display period.
static uint64_t g_clock = 1000000000ull;
static uint64_t benchClock(void) { return g_clock; }
static void benchSleep(unsigned ms) { g_clock += (uint64_t)ms * 1000000ull; }
static unsigned g_frame;

// A top-down 720 x 480 32-bit picture.
static BITMAPINFO frameInfo() { return platBitmapInfo32(720, 480); }

static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PRINTCLIENT || msg == WM_PAINT) {
    g_pixels[g_frame % (720 * 480)] ^= 0xFFFFFF;  // every print differs
    BITMAPINFO bi = frameInfo();
    PAINTSTRUCT ps;
    HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : (HDC)wp;
    SetDIBitsToDevice(dc, 0, 0, 720, 480, 0, 0, 0, 480, g_pixels, &bi, DIB_RGB_COLORS);
    if (msg == WM_PAINT) EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

int main() {
  contextClockNs = benchClock;
  contextSleepMs = benchSleep;
  for (int i = 0; i < 720 * 480; i++) g_pixels[i] = (uint32_t)(i * 2654435761u) & 0xFFFFFF;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "kvt_bench_capture";
  RegisterClassA(&wc);
  HWND game = CreateWindowExA(0, wc.lpszClassName, "game", WS_POPUP | WS_VISIBLE, 0, 0, 720, 480, NULL, NULL,
                              wc.hInstance, NULL);
  static Launcher l;
  launcherInit(&l);
  static App app;
  Context *main = contextOpenWindow("bench main", 320, 200);
  if (!game || !main) return 1;
  app.slots[0] = main;
  app.count = 1;
  l.app = &app;
  l.main = main;
  playRecordOpen(&l);
  PlayState *p = l.play;
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->kind = PLAY_RUNNING;
  gameWindowOpen(&l, "bench");
  if (!p->gameWindow) return 1;
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = frameInfo();
  void *bits = NULL;
  HBITMAP bm = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
  SelectObject(mem, bm);
  int32_t columns[720];
  playCaptureColumns(720, columns);
  unsigned char *work = (unsigned char *)malloc(PLAY_FRAME_BYTES), *copy = (unsigned char *)malloc(PLAY_FRAME_BYTES);
  volatile unsigned sink = 0;
  // Warm-up: the window's first frames make its textures.
  for (int i = 0; i < 5; i++) {
    contextRequestRedraw(p->gameWindow);
    gameWindowFrame(&l);
  }
  const int frames = 20;
  // One frame through the capture path: copy the window, scale it, publish it.
  auto captureOne = [&] {
    g_frame++;
    PrintWindow(game, mem, 2);
    GdiFlush();
    playCaptureScale((const unsigned char *)bits, 720, 480, 720 * 4, columns, work);
    playCapturePublish(p, work);
  };
  double capture = benchBest(5, [&] {
    for (int i = 0; i < frames; i++) captureOne();
  }) / frames;
  double window = benchBest(5, [&] {
    for (int i = 0; i < frames; i++) {
      captureOne();
      contextRequestRedraw(p->gameWindow);
      gameWindowFrame(&l);
    }
  }) / frames;
  // The upload alone: the frame into the window's frame texture.
  double upload = benchBest(5, [&] {
    for (int i = 0; i < frames; i++) textureUpdate(p->frameTexture, 0, 0, 720, 480, p->frame, 720 * 4);
  }) / frames;
  double ref = benchBest(5, [&] {
    for (int i = 0; i < frames; i++) {
      memcpy(copy, p->frame, PLAY_FRAME_BYTES);
      sink = sink + copy[i];
    }
  }) / frames;
  printf("capture: 720x480 print + scale + publish %.3f ms a frame, upload %.3f ms: %.3f ms a frame (%.1fx a memcpy "
         "of the frame, %.3f ms); the whole game-window frame with a new picture (software draw and present at "
         "1280x960) %.3f ms\n",
         capture * 1e3, upload * 1e3, (capture + upload) * 1e3, (capture + upload) / ref, ref * 1e3, window * 1e3);
  return 0;
}
