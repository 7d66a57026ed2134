// Window capture (DOS path).
#include <windows.h>

#include "runner/play_capture.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "runner/play.h"
#include "ui/context.h"

// Copies the picture of another process's window into the play record's frame and wakes whoever
// waits on frameWake. playCapture finds the DOSBox window once, stretches each print over the
// whole frame and publishes only changes; playWineCapture looks for the largest window again on
// every pass and fits its client area without enlarging it. Both are thread bodies that run until
// the stop flag is set, and they share the frame with readers under frameLock. The remaining
// functions use the same window search to bring a game forward and to tell whether it ended before
// showing anything.
static const char *const kSrc = "src/play_capture";

// Rounding down keeps each offset inside the row: for width 640, column 719 maps to source pixel
// 639, byte offset 2556. The table must be rebuilt when the width changes.
void playCaptureColumns(int width, int32_t columns[720]) {
  for (int j = 0; j < PLAY_FRAME_W; j++) columns[j] = (int32_t)((int64_t)j * width / PLAY_FRAME_W) * 4;
}

// Both axes are stretched separately, so the aspect is not kept here. columns must have been made
// for this picture's width. With height 400, target row 479 reads source row 399.
void playCaptureScale(const unsigned char *bgra, int width, int height, int stride, const int32_t columns[720],
                      unsigned char *rgba) {
  (void)width;
  for (int i = 0; i < PLAY_FRAME_H; i++) {
    const unsigned char *row = bgra + (size_t)((int64_t)height * i / PLAY_FRAME_H) * (size_t)stride;
    uint32_t *out = (uint32_t *)(rgba + (size_t)i * PLAY_FRAME_W * 4);
    for (int j = 0; j < PLAY_FRAME_W; j++) {
      // A word 0x00112233 leaves as 0xFF332211, which lies in memory as the bytes 11 22 33 FF.
      uint32_t v;
      memcpy(&v, row + columns[j], 4);
      // BGRA words to RGBA with alpha 255.
      out[j] = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
    }
  }
}

// Tries the full frame width first, then the full height if the result is too tall. A 1024 x 768
// area would be 720 x 540, so it becomes 640 x 480 at x 40, y 0.
int playWineFit(int w, int h, PlayWineFit *fit) {
  if (w <= 15 || h <= 15) return 0;
  int width = PLAY_FRAME_W, height = (int)((int64_t)h * PLAY_FRAME_W / w);
  if (height > PLAY_FRAME_H) {
    width = (int)((int64_t)w * PLAY_FRAME_H / h);
    height = PLAY_FRAME_H;
  }
  // A picture that already fits keeps its own size: 320 x 200 stays so and lands at x 200, y 140.
  if (w <= width && h <= height) width = w, height = h;
  fit->width = width;
  fit->height = height;
  fit->x = (PLAY_FRAME_W - width) / 2;
  fit->y = (PLAY_FRAME_H - height) / 2;
  return 1;
}

// fit must come from playWineFit for the same w and h. The whole frame is cleared first, since
// work is reused between passes and a smaller or moved picture would otherwise leave old pixels
// around it.
void playWineScale(const unsigned char *bgra, int w, int h, int stride, const PlayWineFit *fit, unsigned char *rgba) {
  memset(rgba, 0, PLAY_FRAME_BYTES);
  for (int i = 0; i < fit->height; i++) {
    const unsigned char *row = bgra + (size_t)((int64_t)h * i / fit->height) * (size_t)stride;
    uint32_t *out = (uint32_t *)(rgba + ((size_t)(fit->y + i) * PLAY_FRAME_W + (size_t)fit->x) * 4);
    for (int j = 0; j < fit->width; j++) {
      uint32_t v;
      memcpy(&v, row + (size_t)((int64_t)j * w / fit->width) * 4, 4);
      out[j] = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
    }
  }
}

// Measures how far lit pixels reach from the centre and doubles the larger reach. Columns 40 to
// 679 reach 320 to both sides, giving width 640; a picture lit only in columns 0 to 99 still gives
// 720. Alpha is masked out because the scaled frame has it at 255 everywhere.
int playCaptureContent(const unsigned char *rgba, int *width, int *height) {
  int half = 0, rowHalf = 0;
  for (int y = 0; y < PLAY_FRAME_H; y++) {
    const uint32_t *row = (const uint32_t *)(rgba + (size_t)y * PLAY_FRAME_W * 4);
    int first = 0, last = PLAY_FRAME_W - 1;
    while (first <= last && !(row[first] & 0x00FFFFFFu)) first++;
    // Past this point the row holds a lit pixel, so the backward scan needs no bound.
    if (first > last) continue;
    while (!(row[last] & 0x00FFFFFFu)) last--;
    int h = PLAY_FRAME_W / 2 - first > last + 1 - PLAY_FRAME_W / 2 ? PLAY_FRAME_W / 2 - first : last + 1 - PLAY_FRAME_W / 2;
    int v = PLAY_FRAME_H / 2 - y > y + 1 - PLAY_FRAME_H / 2 ? PLAY_FRAME_H / 2 - y : y + 1 - PLAY_FRAME_H / 2;
    if (h > half) half = h;
    if (v > rowHalf) rowHalf = v;
  }
  *width = 2 * half;
  *height = 2 * rowHalf;
  return half > 0;
}

// The delay before shrinking keeps a dark scene from resizing the picture. With a 640 x 400 box,
// 60 pictures of 320 x 200 in a row change it on the sixtieth; one full-size picture among them
// starts the count again.
int playCaptureBoxStep(PlayCaptureBox *b, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  // Each side grows by itself: a 320 x 400 box that meets 640 x 200 becomes 640 x 400.
  if (width > b->width || height > b->height) {
    b->width = width > b->width ? width : b->width;
    b->height = height > b->height ? height : b->height;
    b->calm = 0;
    return 1;
  }
  if (width == b->width && height == b->height) {
    b->calm = 0;
    return 0;
  }
  // The first smaller picture of a run clears the maxima, so sizes from an earlier, broken run do
  // not count.
  if (!b->calm++) b->calmW = b->calmH = 0;
  if (width > b->calmW) b->calmW = width;
  if (height > b->calmH) b->calmH = height;
  if (b->calm < PLAY_BOX_CALM) return 0;
  b->width = b->calmW;
  b->height = b->calmH;
  b->calm = 0;
  return 1;
}

// Comparing first means a still picture wakes nobody. The wake is sent after the unlock so that
// the woken reader does not run into the held lock.
int playCapturePublish(PlayState *p, const unsigned char *rgba) {
  int changed = 0;
  mutexLock(&p->frameLock);
  if (p->frame && memcmp(p->frame, rgba, PLAY_FRAME_BYTES) != 0) {
    memcpy(p->frame, rgba, PLAY_FRAME_BYTES);
    p->frameCount++;
    changed = 1;
  }
  mutexUnlock(&p->frameLock);
  if (changed) playWake(p->frameWake);
  return changed;
}

struct CaptureSearch {
  DWORD processId;
  HWND found;
};

// Returning FALSE ends the enumeration at the first match; windows under 160 x 120 are passed
// over.
static BOOL CALLBACK play_capture_find(HWND hwnd, LPARAM lp) {
  CaptureSearch *s = (CaptureSearch *)lp;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r;
  if (pid != s->processId || !IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &r)) return TRUE;
  if (r.right - r.left < 160 || r.bottom - r.top < 120) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// Both capture loops fill their bitmap with this before a print; one sampled pixel that differs
// afterwards counts as painted.
static const uint32_t kSentinel = 0x01FE02FDu;

int playCapture(void *arg) {
  PlayState *p = (PlayState *)arg;
  CaptureSearch search = {p->dosProcessId, NULL};
  // Up to 300 tries 50 ms apart, about 15 seconds, cut short by the stop flag.
  for (int i = 0; i < 300 && !search.found && !atomicLoad(&p->stop); i++) {
    EnumWindows(play_capture_find, (LPARAM)&search);
    if (!search.found) threadSleep(50);
  }
  if (!search.found) {
    KVT_LOG(LOG_WARN, kSrc, "play: the DOSBox window did not appear");
    return 0;
  }
  HWND hwnd = search.found;
  LONG_PTR ex = GetWindowLongPtrA(hwnd, GWL_EXSTYLE);
  SetWindowLongPtrA(hwnd, GWL_EXSTYLE, (ex & ~(LONG_PTR)WS_EX_APPWINDOW) | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
  // The window moves far off the desktop but keeps its size, from which the loop below takes its
  // bitmap size. SWP_FRAMECHANGED makes the new style take effect.
  SetWindowPos(hwnd, HWND_BOTTOM, -32000, -32000, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // Stored atomically because playWindowWatch and playWindowForward read it from outside this
  // thread.
  atomicStore(&p->window, (void *)hwnd);
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  ReleaseDC(NULL, screen);
  unsigned char *work = (unsigned char *)malloc(PLAY_FRAME_BYTES);
  HBITMAP bitmap = NULL, old = NULL;
  void *bits = NULL;
  int lastW = 0, lastH = 0, unpainted = 0;
  int32_t columns[PLAY_FRAME_W];
  PlayCaptureBox box;
  memset(&box, 0, sizeof box);
  RECT r;
  // A failing GetWindowRect is how the loop notices that the window is gone.
  while (work && mem && !atomicLoad(&p->stop) && GetWindowRect(hwnd, &r)) {
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w > 0 && h > 0) {
      if (w != lastW || h != lastH) {
        BITMAPINFO bi = platBitmapInfo32(w, h);
        HBITMAP made = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
        if (!made) break;
        // A bitmap cannot be deleted while selected, so the new one is selected before the
        // previous one is freed. old keeps the context's original bitmap for the cleanup.
        HGDIOBJ prev = SelectObject(mem, made);
        if (!old) old = (HBITMAP)prev;
        if (bitmap) DeleteObject(bitmap);
        bitmap = made;
        lastW = w;
        lastH = h;
        playCaptureColumns(w, columns);
      }
      // A sentinel shows a print that reports success without painting: under Wine a window
      // of another process does not paint into this process's bitmap.
      uint32_t *px = (uint32_t *)bits;
      size_t count = (size_t)w * h;
      for (size_t i = 0; i < count; i++) px[i] = kSentinel;
      int got = 0;
      if (PrintWindow(hwnd, mem, 2 /* full content */)) {
        // GDI may batch its drawing; the flush is needed before the bitmap's memory is read
        // directly.
        GdiFlush();
        for (size_t i = 0; i < count && !got; i += 7) got = px[i] != kSentinel;
        if (!got && ++unpainted == 30)
          KVT_LOG(LOG_WARN, kSrc, "play: the DOSBox window does not paint when printed; the picture stays black");
      }
      if (got) {
        playCaptureScale((const unsigned char *)bits, w, h, w * 4, columns, work);
        // The picture's own size, so that the window and the guests draw it at its aspect.
        int cw, ch;
        // An entirely black frame never reaches the box, so a blank screen cannot shrink it. The
        // size is stored before the publish below, so a reader woken by the new frame finds it in
        // place.
        if (playCaptureContent(work, &cw, &ch) && playCaptureBoxStep(&box, cw, ch)) {
          mutexLock(&p->frameLock);
          p->pictureWidth = box.width;
          p->pictureHeight = box.height;
          p->pictureKnown = 1;
          mutexUnlock(&p->frameLock);
        }
        playCapturePublish(p, work);
      }
    }
    threadSleep(16);
  }
  free(work);
  if (mem) {
    if (old) SelectObject(mem, old);
    DeleteDC(mem);
  }
  if (bitmap) DeleteObject(bitmap);
  return 0;
}

// Tests job membership when a job is given, else compares the process id. If the process cannot be
// opened or the membership test says no, the job's id list decides.
int __stdcall playWineFindWindow(void *window, intptr_t search) {
  HWND hwnd = (HWND)window;
  PlayWineSearch *s = (PlayWineSearch *)search;
  RECT r;
  if (!IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &r)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  int mine = 0;
  if (s->job) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    BOOL in = FALSE;
    mine = process && IsProcessInJob(process, (HANDLE)s->job, &in) && in;
    if (process) CloseHandle(process);
    if (!mine) {
      // The job's own list of process ids (Wine answers the membership question only for the caller).
      struct {
        JOBOBJECT_BASIC_PROCESS_ID_LIST head;
        // head has room for one id itself, so 63 more make the 64 that bound the loop.
        ULONG_PTR more[63];
      } list;
      memset(&list, 0, sizeof list);
      if (QueryInformationJobObject((HANDLE)s->job, JobObjectBasicProcessIdList, &list, sizeof list, NULL))
        for (DWORD i = 0; i < list.head.NumberOfProcessIdsInList && i < 64 && !mine; i++)
          mine = list.head.ProcessIdList[i] == pid;
    }
  } else {
    mine = pid == s->processId;
  }
  int64_t area = (int64_t)(r.right - r.left) * (r.bottom - r.top);
  // Testing found first lets a window of zero area be taken when nothing else has been.
  if (mine && (!s->found || area > s->largestArea)) {
    s->found = hwnd;
    s->largestArea = area;
  }
  return TRUE;
}

int playWineCapture(void *arg) {
  PlayState *p = (PlayState *)arg;
  unsigned char *work = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  if (!work) return 0;
  HDC screen = GetDC(NULL);
  HDC mem = CreateCompatibleDC(screen);
  int unpainted = 0;
  while (mem && !atomicLoad(&p->stop)) {
    // Sleeping at the top makes every continue below wait as well; otherwise the loop would spin
    // while no usable window exists.
    threadSleep(16);
    // Searched afresh each pass, so the capture follows a game that replaces its window.
    PlayWineSearch search = {p->job, p->processId, 0, NULL};
    EnumWindows((WNDENUMPROC)(void *)playWineFindWindow, (LPARAM)&search);
    if (!search.found) continue;
    HWND hwnd = (HWND)search.found;
    atomicStore(&p->window, (void *)hwnd);
    RECT c;
    PlayWineFit fit;
    if (!GetClientRect(hwnd, &c) || !playWineFit(c.right - c.left, c.bottom - c.top, &fit)) continue;
    int w = c.right - c.left, h = c.bottom - c.top;
    BITMAPINFO bi = platBitmapInfo32(w, h);
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (!bitmap) continue;
    HGDIOBJ old = SelectObject(mem, bitmap);
    uint32_t *px = (uint32_t *)bits;
    size_t count = (size_t)w * h;
    for (size_t i = 0; i < count; i++) px[i] = kSentinel;
    int got = 0;
    // Client area with full content. Under Wine a window of another process paints nothing into
    // this process's bitmap: such a pass leaves the frame as it was.
    if (PrintWindow(hwnd, mem, 1 | 2)) {
      GdiFlush();
      for (size_t i = 0; i < count && !got; i += 7) got = px[i] != kSentinel;
      if (!got && ++unpainted == 30)
        KVT_LOG(LOG_WARN, kSrc, "play: the game's window does not paint when printed; the picture stays black");
    }
    if (got) playWineScale((const unsigned char *)bits, w, h, w * 4, &fit, work);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    if (!got) continue;
    // Pixels and picture size change under one lock, so a reader holding it sees a matching pair.
    // Unlike playCapturePublish, this counts and wakes on each painted pass, changed or not.
    mutexLock(&p->frameLock);
    if (p->frame) memcpy(p->frame, work, PLAY_FRAME_BYTES);
    p->pictureKnown = 1;
    p->pictureWidth = fit.width;
    p->pictureHeight = fit.height;
    p->frameCount++;
    mutexUnlock(&p->frameLock);
    playWake(p->frameWake);
  }
  if (mem) DeleteDC(mem);
  ReleaseDC(NULL, screen);
  free(work);
  return 0;
}

void playWindowWatch(PlayState *p, uint64_t nowNs) {
  // A record with startNs 0 runs no process and is left alone. nowNs must not lie before startNs,
  // as the unsigned difference would wrap and look like a late call.
  if (!p || p->kind != PLAY_RUNNING || !p->startNs || p->windowShown) return;
  if (nowNs - p->startNs > (uint64_t)PLAY_AT_ONCE_MS * 1000000ull) return;
  if (atomicLoad(&p->window)) {
    p->windowShown = 1;
    return;
  }
  // A DOS game is searched by process id because its job is the shared one. With neither id nor
  // job there is nothing to match.
  PlayWineSearch search = {p->windowsGame ? p->job : NULL, p->windowsGame ? p->processId : p->dosProcessId, 0, NULL};
  if (!search.processId && !search.job) return;
  EnumWindows((WNDENUMPROC)(void *)playWineFindWindow, (LPARAM)&search);
  if (search.found) p->windowShown = 1;
}

int playWindowForward(PlayState *p) {
  if (!p || p->kind != PLAY_RUNNING) return 0;
  PlatformWindow *own = p->gameWindow ? contextWindow(p->gameWindow) : NULL;
  HWND hwnd = own ? own->hwnd : (HWND)atomicLoad(&p->window);
  if (!hwnd) {
    PlayWineSearch search = {p->windowsGame ? p->job : NULL, p->windowsGame ? p->processId : p->dosProcessId, 0, NULL};
    if (search.processId || search.job) EnumWindows((WNDENUMPROC)(void *)playWineFindWindow, (LPARAM)&search);
    hwnd = (HWND)search.found;
  }
  if (!hwnd) return 0;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  // The result is not checked: 1 means a window was found, not that Windows granted it the
  // foreground.
  SetForegroundWindow(hwnd);
  return 1;
}

// Call it before playStop, which closes the process handle that a Windows game's exit code is read
// from; a DOS game's code was already saved by playAlive.
int playEndedAtOnce(PlayState *p, uint64_t nowNs, int64_t *exitCode) {
  *exitCode = -1;
  if (!p || !p->startNs) return 0;
  playWindowWatch(p, nowNs);
  if (p->windowShown || nowNs - p->startNs > (uint64_t)PLAY_AT_ONCE_MS * 1000000ull) return 0;
  DWORD code = 0;
  // The unsigned code widens to 64 bits, so 0xFFFFFFFF arrives as 4294967295 and stays distinct
  // from the -1 for unknown.
  if (p->exitKnown) *exitCode = p->exitCode;
  else if (p->process && GetExitCodeProcess((HANDLE)p->process, &code) && code != STILL_ACTIVE) *exitCode = code;
  return 1;
}
