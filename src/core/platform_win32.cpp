// Win32 platform layer: windows and their procedure, the event ring, the software frame, the
// clipboard, folders and files, input state and system services.
#include "core/platform_win32.h"

#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "core/log.h"
#include "core/string_util.h"

// The code backs each window with one PlatformWindow, whose address sits in the native window's
// user data so that windowProc can find it. Messages become PlatformEvent records in a ring inside
// that struct; queuePopEvent pumps the thread's message queue and then hands out the oldest
// record. Window state such as size, scale, focus and modifiers is cached by windowProc and read
// by the small accessors. Drawing goes to a DIB section that softBufferEnsure sizes and
// softBufferPresent copies to the window. The rest covers clipboard, paths and system calls,
// converting between UTF-8 outside and UTF-16 towards Windows. Nothing here takes a lock around
// this shared state.
#define PLAT_SRC "src/core/platform_win32"

// Set to 1 by a pen touching down and to 0 by its lifting in plat_pen_message. It is one flag for
// the whole process, not one per window, and platformMouseButtons reports it as the left button.
int platPointerContact;
// Entry points of user32 looked up at run time; an entry stays null where the system lacks the
// function, so callers test it before each use.
PlatformUserApi platformUserApi;

// ShellExecuteW returns a number dressed as a handle: values above 32 mean success, the rest are
// error codes.
static int plat_shell_open_default(const wchar_t *target) {
  HINSTANCE r = ShellExecuteW(NULL, L"open", target, NULL, NULL, SW_SHOWNORMAL);
  return (INT_PTR)r > 32 ? 1 : 0;
}
// platformOpenUrl and platformOpenPath launch through this pointer, so assigning another function
// redirects both.
int (*platformShellOpen)(const wchar_t *target) = plat_shell_open_default;

// ---- Pure rules ----------------------------------------------------------------------------

float windowScaleOrOne(float scale) { return scale < 0.01f ? 1.0f : scale; }

// A logical size is scaled and rounded to the nearest pixel, then held to at least 1. For example
// 101 at scale 1.25 gives 126.25 + 0.5, cut to 126, while 0 gives 1. Without the logical flag the
// value is taken as pixels.
int windowCreateExtent(int value, float scale, int logical) {
  int v = value;
  if (logical) v = (int)((float)value * scale + 0.5f);
  return v < 1 ? 1 : v;
}

// Windows reports 0 or 1 for "the hardware's default rate", which is no usable frequency, so any
// value under 20 becomes 60.
int windowRefreshOf(int vrefresh) { return vrefresh < 20 ? 60 : vrefresh; }

// 96 dots per inch is scale 1, so 144 gives 1.5. The system DPI wins, then the device context's
// value, and 1 remains when both are missing.
float platformScaleOf(unsigned systemDpi, int logPixelsX) {
  if (systemDpi) return (float)systemDpi / 96.0f;
  if (logPixelsX > 0) return (float)logPixelsX / 96.0f;
  return 1.0f;
}

// Rounds up so that a wait is not cut short: 1,500,000 ns gives 2 ms and 1 ns gives 1 ms. Zero
// also becomes 1, since Sleep(0) would merely yield.
uint32_t platformSleepMs(uint64_t ns) {
  if (ns == 0) return 1;
  uint64_t ms = ns / 1000000u + (ns % 1000000u ? 1u : 0u);
  // 0xFFFFFFFF is INFINITE to Sleep, so very long waits stop one below it.
  return ms > 0xFFFFFFFEull ? 0xFFFFFFFEu : (uint32_t)ms;  // never INFINITE
}

// Mixes size and write time into one number. The final "| 1" keeps the result non-zero, which
// leaves 0 free for platformFileStamp to mean "no stamp"; the price is that the lowest bit carries
// no information.
uint64_t platformStampOf(uint64_t size, uint64_t writeTime100ns) {
  return ((size * 0x9E3779B97F4A7C15ull) ^ writeTime100ns) | 1u;
}

// ---- Run-time entry points -----------------------------------------------------------------

static void plat_lookup_user_api(void) {
  // user32 is already loaded in a process with windows, so the handle is borrowed without adding a
  // reference and needs no FreeLibrary.
  HMODULE user = GetModuleHandleW(L"user32.dll");
  if (!user) return;
  PlatformUserApi &a = platformUserApi;
  // Filled entries are left alone, so repeated calls are cheap and a pointer set beforehand
  // survives.
  if (!a.getPointerType) a.getPointerType = (decltype(a.getPointerType))(void *)GetProcAddress(user, "GetPointerType");
  if (!a.getPointerPenInfo)
    a.getPointerPenInfo = (decltype(a.getPointerPenInfo))(void *)GetProcAddress(user, "GetPointerPenInfo");
  if (!a.getDpiForWindow) a.getDpiForWindow = (decltype(a.getDpiForWindow))(void *)GetProcAddress(user, "GetDpiForWindow");
  if (!a.getDpiForSystem) a.getDpiForSystem = (decltype(a.getDpiForSystem))(void *)GetProcAddress(user, "GetDpiForSystem");
}

// Runs once per process, from the first window creation. DPI awareness has to be settled before a
// window exists, because Windows fixes it from then on and would otherwise report scaled sizes.
static void plat_process_setup(void) {
  static int done;
  if (done) return;
  done = 1;
  HMODULE mm = LoadLibraryA("winmm.dll");
  if (mm) {
    typedef UINT(WINAPI * PeriodFn)(UINT);
    PeriodFn begin = (PeriodFn)(void *)GetProcAddress(mm, "timeBeginPeriod");
    // Asks for a 1 ms timer period so that short Sleep calls end close to their time. The request
    // stays in force until the process ends, hence winmm is not unloaded.
    if (begin) begin(1);
  }
  HMODULE user = GetModuleHandleW(L"user32.dll");
  typedef BOOL(WINAPI * CtxFn)(DPI_AWARENESS_CONTEXT);
  CtxFn setCtx = user ? (CtxFn)(void *)GetProcAddress(user, "SetProcessDpiAwarenessContext") : NULL;
  // Three interfaces are tried from newest to oldest, each looked up by name so that the program
  // still starts on systems without them. The first success ends the search; a refusal, for
  // instance because awareness was already set, moves on to the next.
  if (setCtx && setCtx(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
  HMODULE shcore = LoadLibraryA("shcore.dll");
  typedef HRESULT(WINAPI * AwareFn)(int);
  AwareFn setAware = shcore ? (AwareFn)(void *)GetProcAddress(shcore, "SetProcessDpiAwareness") : NULL;
  if (setAware && SUCCEEDED(setAware(2))) return;
  typedef BOOL(WINAPI * PlainFn)(void);
  PlainFn plain = user ? (PlainFn)(void *)GetProcAddress(user, "SetProcessDPIAware") : NULL;
  if (plain) plain();
}

// Takes the system DPI where that function exists, and otherwise asks the screen's device context.
// The value describes the system as a whole; createWindowImpl replaces it with the window's own
// DPI once a window exists.
float platformSystemScale(void) {
  plat_lookup_user_api();
  unsigned dpi = platformUserApi.getDpiForSystem ? platformUserApi.getDpiForSystem() : 0;
  int lpx = 0;
  if (!dpi) {
    HDC dc = GetDC(NULL);
    if (dc) {
      lpx = GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(NULL, dc);
    }
  }
  return platformScaleOf(dpi, lpx);
}

// ---- Windows -------------------------------------------------------------------------------

static const wchar_t kClassName[] = L"NelvoWindow";

// Registers the class shared by all windows here, once per process. A class that already exists
// counts as success.
static int registerWindowClass(HINSTANCE instance) {
  static int registered;
  if (registered) return 1;
  WNDCLASSEXW wc;
  memset(&wc, 0, sizeof wc);
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS makes Windows send the second press of a double click as a DBLCLK message.
  // windowProc treats that as a further button down, so both presses reach the queue.
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) {
    DWORD err = GetLastError();
    if (err != ERROR_CLASS_ALREADY_EXISTS) {
      KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: window class registration failed (%lu)", err);
      return 0;
    }
  }
  registered = 1;
  return 1;
}

// UTF-8 to UTF-16 into a fixed buffer of units (terminator included); 0 when it does not fit.
static int plat_widen(const char *text, wchar_t *out, int units) {
  if (!text || units <= 0) return 0;
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, units);
  return n > 0;
}

// Builds the struct, computes the outer rectangle, creates the native window and then fills in
// what only an existing window can tell. A null description stands for all zeros, which asks for a
// 1 by 1 client area with the default title. Returns NULL on failure; otherwise the caller owns
// the result and gives it back through windowDestroy.
PlatformWindow *createWindowImpl(const WindowDesc *desc) {
  WindowDesc zero;
  if (!desc) {
    memset(&zero, 0, sizeof zero);
    desc = &zero;
  }
  // This order matters: awareness is set first, so that the DPI read below for the scale is the
  // real one.
  plat_process_setup();
  plat_lookup_user_api();
  HINSTANCE instance = GetModuleHandleW(NULL);
  if (!registerWindowClass(instance)) return NULL;

  // An owned window starts from its parent's scale and keeps it, while the others get a
  // system-wide first guess that is corrected after creation.
  float scale = desc->parent ? desc->parent->scale : platformSystemScale();
  scale = windowScaleOrOne(scale);

  // Zeroed memory is a valid start: the event ring is empty (read equals written), and there is no
  // software frame, capture or pending surrogate.
  PlatformWindow *w = (PlatformWindow *)calloc(1, sizeof(PlatformWindow));
  if (!w) return NULL;
  w->instance = instance;
  w->scale = scale;
  w->cursorShape = 0;

  DWORD style, exStyle = 0;
  HWND owner = desc->parent ? desc->parent->hwnd : NULL;
  // An embedded window is a child of a foreign native window, so its owner comes from nativeParent
  // and not from a PlatformWindow.
  if (desc->embed) {
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    owner = desc->nativeParent;
  } else if (desc->popup) {
    style = WS_POPUP | WS_CLIPCHILDREN;
  } else {
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  }

  int cw = windowCreateExtent(desc->width, scale, desc->logicalSize);
  int ch = windowCreateExtent(desc->height, scale, desc->logicalSize);

  int x = desc->x, y = desc->y;
  int ow = cw, oh = ch;
  // A child has no frame and its position is relative to its parent, so frame arithmetic and
  // fitting to a monitor apply to top-level windows alone.
  if (!desc->embed) {
    RECT r = {0, 0, cw, ch};
    // The requested size is the client area, and CreateWindowExW wants the outer one. If the call
    // fails, the client size is used as it is.
    if (AdjustWindowRectEx(&r, style, FALSE, exStyle)) {
      ow = r.right - r.left;
      oh = r.bottom - r.top;
    }
    // An owned window without a position is centred over its parent, on the parent's monitor.
    RECT pr;
    // Position 0,0 is read as "none given", so an owned window cannot ask for exactly that corner;
    // it is centred instead.
    int centred = x == 0 && y == 0 && desc->parent && desc->parent->hwnd && GetWindowRect(desc->parent->hwnd, &pr);
    POINT at = {x, y};
    HMONITOR mon = centred ? MonitorFromWindow(desc->parent->hwnd, MONITOR_DEFAULTTONEAREST)
                           : MonitorFromPoint(at, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi;
    mi.cbSize = sizeof mi;
    if (mon && GetMonitorInfoW(mon, &mi)) {
      int fw = ow, fh = oh;
      // Works on the outer size, since the frame too must fit within the work area.
      windowPlace(&mi.rcWork, centred ? &pr : NULL, &x, &y, &ow, &oh);
      cw -= fw - ow;
      ch -= fh - oh;
    }
  }

  wchar_t title[PLATFORM_TITLE_UNITS];
  // A missing title, or one that does not fit the buffer once converted, is replaced whole by the
  // default.
  if (!plat_widen(desc->title, title, PLATFORM_TITLE_UNITS)) wcscpy(title, L"Nelvo");

  // The struct travels as the creation parameter; windowProc picks it up in WM_NCCREATE. Messages
  // therefore reach it before this call returns, while w->hwnd is still NULL.
  HWND hwnd = CreateWindowExW(exStyle, kClassName, title, style, x, y, ow, oh, owner, NULL, instance, w);
  if (!hwnd) {
    KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: window creation failed (%lu)", GetLastError());
    free(w);
    return NULL;
  }
  w->hwnd = hwnd;

  // The window may have landed on a monitor whose DPI differs from the system's, so windows
  // without a parent take the value of their own monitor. The size chosen above is not recomputed.
  if (!desc->parent) {
    unsigned dpi = platformUserApi.getDpiForWindow ? platformUserApi.getDpiForWindow(hwnd) : 0;
    w->scale = dpi ? (float)dpi / 96.0f : platformSystemScale();
  }

  int hz = 0;
  HDC dc = GetDC(hwnd);
  if (dc) {
    hz = GetDeviceCaps(dc, VREFRESH);
    ReleaseDC(hwnd, dc);
  }
  w->refreshHz = windowRefreshOf(hz);

  RECT cr;
  // The system may have adjusted the requested size, so the cached one is read back.
  if (GetClientRect(hwnd, &cr)) {
    w->width = cr.right - cr.left;
    w->height = cr.bottom - cr.top;
  }
  w->x = x;
  w->y = y;

  // An embedded window is created hidden and left so; windowShow makes it visible.
  if (!desc->embed) ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);

  KVT_LOG(LOG_INFO, PLAT_SRC, "win32: window %dx%d scale %.2f refresh %d Hz", w->width, w->height, (double)w->scale,
          w->refreshHz);
  return w;
}

// Fits a rectangle into the work area: first the size is cut, then the optional centring over
// another rectangle, then the position is pushed inside. With a work area of 1920 by 1040, a 2000
// by 600 window at 100,700 becomes 1920 by 600 at 0,440. The size must be cut first; otherwise the
// right and left limits could not both hold. The left and top edges are checked last.
void windowPlace(const RECT *work, const RECT *over, int *x, int *y, int *w, int *h) {
  int ww = work->right - work->left, wh = work->bottom - work->top;
  if (*w > ww) *w = ww;
  if (*h > wh) *h = wh;
  if (over) {
    *x = over->left + ((over->right - over->left) - *w) / 2;
    *y = over->top + ((over->bottom - over->top) - *h) / 2;
  }
  if (*x + *w > work->right) *x = work->right - *w;
  if (*y + *h > work->bottom) *y = work->bottom - *h;
  if (*x < work->left) *x = work->left;
  if (*y < work->top) *y = work->top;
}

// The public creators below differ only in the flags they pass here: whether there is a parent, a
// popup style, and a size in logical units or in pixels.
static PlatformWindow *plat_create(const char *title, int width, int height, PlatformWindow *parent, int x, int y,
                                   int popup, int logical) {
  WindowDesc d;
  memset(&d, 0, sizeof d);
  d.title = title;
  d.width = width;
  d.height = height;
  d.parent = parent;
  d.x = x;
  d.y = y;
  d.popup = popup;
  d.logicalSize = logical;
  return createWindowImpl(&d);
}

PlatformWindow *windowCreate(const char *title, int width, int height) {
  return plat_create(title, width, height, NULL, 0, 0, 0, 0);
}
PlatformWindow *windowCreateScaled(const char *title, int width, int height) {
  return plat_create(title, width, height, NULL, 0, 0, 0, 1);
}
PlatformWindow *windowCreatePopup(const char *title, int width, int height) {
  return plat_create(title, width, height, NULL, 0, 0, 1, 1);
}
// Here and in windowCreateOwnedPopup the size is in pixels, not logical units; position 0,0
// centres the window over its parent.
PlatformWindow *windowCreateOwned(const char *title, int width, int height, PlatformWindow *parent, int x, int y) {
  return plat_create(title, width, height, parent, x, y, 0, 0);
}
PlatformWindow *windowCreateOwnedPopup(const char *title, int width, int height, PlatformWindow *parent, int x,
                                       int y) {
  return plat_create(title, width, height, parent, x, y, 1, 0);
}
PlatformWindow *windowCreateEmbedded(HWND nativeParent, int width, int height) {
  WindowDesc d;
  memset(&d, 0, sizeof d);
  d.width = width;
  d.height = height;
  d.embed = 1;
  d.nativeParent = nativeParent;
  return createWindowImpl(&d);
}

// Part of the interface shared with another backend; here it logs and returns NULL, so callers
// must cope with having no window.
PlatformWindow *windowCreateLayer(void) {
  KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: layer surfaces are not offered, the Wayland backend provides them");
  return NULL;
}

// The clip belongs to the whole desktop, so it is lifted only if this window set it. Motion
// gathered so far is dropped, so that it does not show up as a jump the next time.
static void plat_release_clip(PlatformWindow *w) {
  if (w->cursorClipped) ClipCursor(NULL);
  w->cursorClipped = 0;
  w->rawDx = w->rawDy = 0;
}

static int plat_register_raw_mouse(HWND hwnd, int on) {
  RAWINPUTDEVICE dev;
  dev.usUsagePage = 1;
  dev.usUsage = 2;
  dev.dwFlags = on ? 0 : RIDEV_REMOVE;
  // Windows requires a null target when a device is removed; with a window handle the call would
  // fail.
  dev.hwndTarget = on ? hwnd : NULL;
  return RegisterRawInputDevices(&dev, 1, sizeof dev) ? 1 : 0;
}

// The device context goes first, because a bitmap still selected into one cannot be deleted.
// Clearing the fields makes a second call harmless and makes softBufferEnsure build afresh.
static void plat_free_soft(PlatformWindow *w) {
  if (w->memDc) DeleteDC(w->memDc);
  if (w->dib) DeleteObject(w->dib);
  w->memDc = NULL;
  w->dib = NULL;
  w->pixels = NULL;
  w->softWidth = w->softHeight = 0;
}

// Ends the struct's life: the pointer is invalid afterwards. Null is accepted.
void windowDestroy(PlatformWindow *w) {
  if (!w || w->destroyed) return;
  // Done while the struct is still whole, before any of its resources go.
  clipForgetWindow(w);
  if (w->relativeMouse && w->hwnd) {
    plat_register_raw_mouse(w->hwnd, 0);
    w->relativeMouse = 0;
    plat_release_clip(w);
  }
  // Set before the native window goes, since DestroyWindow sends messages into windowProc at once;
  // queuePushEvent ignores a window marked like this.
  w->destroyed = 1;
  if (w->hwnd && GetCapture() == w->hwnd) ReleaseCapture();
  plat_free_soft(w);
  // DestroyWindow runs WM_NCDESTROY synchronously, which clears the user data, so no later message
  // can reach the memory freed next. The handle may already be NULL if the system destroyed an
  // owned window along with its owner.
  if (w->hwnd && IsWindow(w->hwnd)) DestroyWindow(w->hwnd);
  free(w);
}

void windowNoteChildChange(PlatformWindow *window) { (void)window; }

void windowShow(PlatformWindow *w) {
  if (w && !w->destroyed && w->hwnd) ShowWindow(w->hwnd, SW_SHOW);
}
void windowHide(PlatformWindow *w) {
  if (w && !w->destroyed && w->hwnd) ShowWindow(w->hwnd, SW_HIDE);
}
void windowHideHandle(HWND hwnd) {
  if (hwnd) ShowWindow(hwnd, SW_HIDE);
}
int windowIsVisible(PlatformWindow *w) { return w && w->hwnd && IsWindowVisible(w->hwnd) ? 1 : 0; }
// Focus comes from the flag kept by WM_SETFOCUS and WM_KILLFOCUS, while visibility and minimising
// are asked of the system at each call.
int windowIsFocused(PlatformWindow *w) { return w && w->hwnd && w->focused ? 1 : 0; }
int windowIsMinimised(PlatformWindow *w) { return w && w->hwnd && IsIconic(w->hwnd) ? 1 : 0; }

// Gives the size cached from the last WM_SIZE or DPI change, 0 by 0 for a null window.
// windowClientSize asks the system instead and falls back to this cache.
void windowSize(PlatformWindow *w, int *width, int *height) {
  if (width) *width = w ? w->width : 0;
  if (height) *height = w ? w->height : 0;
}

void windowClientSize(PlatformWindow *w, int *width, int *height) {
  int cw = 0, ch = 0;
  if (w) {
    RECT r;
    if (w->hwnd && GetClientRect(w->hwnd, &r)) {
      cw = r.right - r.left;
      ch = r.bottom - r.top;
    } else {
      cw = w->width;
      ch = w->height;
    }
  }
  if (width) *width = cw;
  if (height) *height = ch;
}

// Returns 1 with the outer rectangle's corner in screen coordinates. When the system cannot tell,
// it gives the last position stored by creation or a move and returns 0.
int windowPosition(PlatformWindow *w, int *x, int *y) {
  RECT r;
  if (w && w->hwnd && GetWindowRect(w->hwnd, &r)) {
    if (x) *x = r.left;
    if (y) *y = r.top;
    return 1;
  }
  if (x) *x = w ? w->x : 0;
  if (y) *y = w ? w->y : 0;
  return 0;
}

int windowMove(PlatformWindow *w, int x, int y) {
  if (!w || !w->hwnd) return 0;
  if (!SetWindowPos(w->hwnd, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) return 0;
  w->x = x;
  w->y = y;
  return 1;
}

// Places the client area's corner rather than the frame's. Adjusting an empty rectangle yields the
// frame's offsets as negative numbers: with left -8 and top -31, a client corner of 100,100 puts
// the window at 92,69.
int windowMoveClient(PlatformWindow *w, int x, int y) {
  if (!w || !w->hwnd) return 0;
  RECT r = {0, 0, 0, 0};
  DWORD style = (DWORD)GetWindowLongPtrW(w->hwnd, GWL_STYLE);
  DWORD ex = (DWORD)GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
  AdjustWindowRectEx(&r, style, FALSE, ex);
  return windowMove(w, x + r.left, y + r.top);
}

void windowSetClientSize(PlatformWindow *w, int width, int height) {
  if (!w || !w->hwnd || width <= 0 || height <= 0) return;
  RECT r = {0, 0, width, height};
  DWORD style = (DWORD)GetWindowLongPtrW(w->hwnd, GWL_STYLE);
  DWORD ex = (DWORD)GetWindowLongPtrW(w->hwnd, GWL_EXSTYLE);
  // A child window is taken as frameless, so its client size is its full size.
  if (!(style & WS_CHILD)) AdjustWindowRectEx(&r, style, FALSE, ex);
  SetWindowPos(w->hwnd, NULL, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Centres over another window, or in the work area of its own monitor when there is none. The
// result stays within the work area of the monitor that holds the anchor.
int windowCentreOver(PlatformWindow *w, PlatformWindow *over) {
  if (!w || !w->hwnd) return 0;
  HWND anchor = over && over->hwnd ? over->hwnd : w->hwnd;
  HMONITOR mon = MonitorFromWindow(anchor, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi;
  mi.cbSize = sizeof mi;
  RECT wr, ar;
  if (!mon || !GetMonitorInfoW(mon, &mi) || !GetWindowRect(w->hwnd, &wr)) return 0;
  if (!over || !over->hwnd || !GetWindowRect(over->hwnd, &ar)) ar = mi.rcWork;
  int x = wr.left, y = wr.top, ow = wr.right - wr.left, oh = wr.bottom - wr.top;
  windowPlace(&mi.rcWork, &ar, &x, &y, &ow, &oh);
  // windowPlace shrinks a window larger than the work area; then size and position must be set
  // together. Otherwise a plain move is enough.
  if (ow != wr.right - wr.left || oh != wr.bottom - wr.top) {
    SetWindowPos(w->hwnd, NULL, x, y, ow, oh, SWP_NOZORDER | SWP_NOACTIVATE);
    w->x = x;
    w->y = y;
    return 1;
  }
  return windowMove(w, x, y);
}

// The work area is the nearest monitor's area without the taskbar and docked bars, in pixels.
int windowWorkArea(PlatformWindow *w, int *width, int *height) {
  if (!w || !w->hwnd) return 0;
  HMONITOR mon = MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi;
  mi.cbSize = sizeof mi;
  if (!mon || !GetMonitorInfoW(mon, &mi)) return 0;
  if (width) *width = mi.rcWork.right - mi.rcWork.left;
  if (height) *height = mi.rcWork.bottom - mi.rcWork.top;
  return 1;
}

// The minimum is for the client area in pixels. It is merely stored here and takes effect when
// Windows next sends WM_GETMINMAXINFO; a window already smaller is not resized.
void windowSetMinSize(PlatformWindow *w, int width, int height) {
  if (!w) return;
  w->minWidth = width;
  w->minHeight = height;
}

void windowSetTitle(PlatformWindow *w, const char *title) {
  if (!w || !w->hwnd || !title) return;
  wchar_t buf[PLATFORM_TITLE_UNITS];
  if (!plat_widen(title, buf, PLATFORM_TITLE_UNITS)) return;
  SetWindowTextW(w->hwnd, buf);
}

float windowScale(PlatformWindow *w) { return w ? w->scale : 1.0f; }
int windowRefreshHz(PlatformWindow *w) { return w ? w->refreshHz : 60; }
int windowCloseRequested(PlatformWindow *w) { return w ? w->closeRequested : 0; }
int windowSessionEnding(PlatformWindow *w) { return w ? w->sessionEnding : 0; }
// A close request stays set until it is cleared here, so a program that declines to close must
// call this.
void windowClearClose(PlatformWindow *w) {
  if (w) w->closeRequested = 0;
}

HCURSOR cursorLoad(int shape) {
  LPCWSTR id;
  switch (shape) {
    // A NULL cursor hides the pointer when passed to SetCursor. The other shapes are shared system
    // cursors, which must not be destroyed.
    case 1: return NULL;
    case 2: id = (LPCWSTR)IDC_CROSS; break;
    case 3: id = (LPCWSTR)IDC_SIZEWE; break;
    case 4: id = (LPCWSTR)IDC_SIZENS; break;
    case 5: id = (LPCWSTR)IDC_SIZENWSE; break;
    case 6: id = (LPCWSTR)IDC_SIZENESW; break;
    case 7:
    case 9: id = (LPCWSTR)IDC_SIZEALL; break;
    case 8: id = (LPCWSTR)IDC_HAND; break;
    case 10: id = (LPCWSTR)IDC_IBEAM; break;
    default: id = (LPCWSTR)IDC_ARROW; break;
  }
  return LoadCursorW(NULL, id);
}

void windowSetCursor(PlatformWindow *w, int shape) {
  if (shape >= CURSOR_SHAPE_COUNT || !w || shape == w->cursorShape) return;
  w->cursorShape = shape;
  if (!w->hwnd) return;
  POINT p;
  RECT r;
  // SetCursor acts on the pointer wherever it is, so it is called only with the pointer over this
  // window. In other cases WM_SETCURSOR applies the stored shape when the pointer next enters.
  if (GetCursorPos(&p) && GetWindowRect(w->hwnd, &r) && PtInRect(&r, p)) SetCursor(cursorLoad(shape));
}

int windowNativeHandles(PlatformWindow *w, HINSTANCE *instance, HWND *hwnd) {
  if (instance) *instance = w ? w->instance : NULL;
  if (hwnd) *hwnd = w ? w->hwnd : NULL;
  return w && w->hwnd ? 1 : 0;
}

// ---- Relative mouse ------------------------------------------------------------------------

int windowClipCursorCentre(PlatformWindow *w) {
  // Confines the pointer to the single pixel at the client area's centre: for 800 by 600 that is
  // client point 400,300, converted to the screen coordinates ClipCursor expects. Raw input still
  // reports motion while the pointer stands still.
  if (!w || !w->hwnd) return 0;
  RECT r;
  if (!GetClientRect(w->hwnd, &r)) {
    w->cursorClipped = 0;
    return 0;
  }
  POINT c = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(w->hwnd, &c);
  RECT clip = {c.x, c.y, c.x + 1, c.y + 1};
  w->cursorClipped = ClipCursor(&clip) ? 1 : 0;
  return w->cursorClipped;
}

int windowCursorClipped(PlatformWindow *w) { return w ? w->cursorClipped : 0; }

// Hands over the motion summed since the last call and resets it, so each movement is delivered
// once. With two readers each would get part of it.
void windowTakeRawMotion(PlatformWindow *w, float *dx, float *dy) {
  if (dx) *dx = w ? w->rawDx : 0;
  if (dy) *dy = w ? w->rawDy : 0;
  if (w) w->rawDx = w->rawDy = 0;
}

// Turning it on twice is harmless and returns 1. Registration comes first; if it fails, the mode
// stays off and the pointer stays free.
int windowSetRelativeMouse(PlatformWindow *w, int on) {
  if (!w || !w->hwnd || w->destroyed) return 0;
  if (on) {
    if (w->relativeMouse) return 1;
    if (!plat_register_raw_mouse(w->hwnd, 1)) return 0;
    w->relativeMouse = 1;
    // A window in the background must not seize the pointer; WM_ACTIVATE sets the clip when the
    // window comes to the front.
    if (GetForegroundWindow() == w->hwnd) windowClipCursorCentre(w);
    return 1;
  }
  if (w->relativeMouse) plat_register_raw_mouse(w->hwnd, 0);
  w->relativeMouse = 0;
  plat_release_clip(w);
  return 1;
}

// ---- Software frame ------------------------------------------------------------------------

BITMAPINFO platBitmapInfo32(int width, int height) {
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first pixel in memory is the top left one.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// Keeps the present buffer when the size matches and replaces it otherwise, so pixel pointers
// handed out earlier die on a change of size. The old buffer is released before the new one is
// tried; after a failure the window has none.
int softBufferEnsure(PlatformWindow *w, int width, int height) {
  if (!w || width <= 0 || height <= 0) return 0;
  if (w->dib && w->softWidth == width && w->softHeight == height) return 1;
  plat_free_soft(w);
  // The product is taken in 64 bits, as two large ints could overflow. At the limit, 536,870,911
  // pixels take 2,147,483,644 bytes, just below 2^31.
  if ((int64_t)width * (int64_t)height > (int64_t)0x1FFFFFFF) {  // 4 bytes a pixel must fit in 31 bits
    KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: software frame allocation failed (%dx%d)", width, height);
    return 0;
  }
  HDC mem = CreateCompatibleDC(NULL);
  if (!mem) return 0;
  BITMAPINFO bi = platBitmapInfo32(width, height);
  void *bits = NULL;
  HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
  if (!dib || !bits || !SelectObject(mem, dib)) {
    KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: software frame allocation failed (%dx%d)", width, height);
    if (dib) DeleteObject(dib);
    DeleteDC(mem);
    w->softWidth = w->softHeight = 0;
    return 0;
  }
  w->memDc = mem;
  w->dib = dib;
  w->pixels = (uint32_t *)bits;
  w->softWidth = width;
  w->softHeight = height;
  return 1;
}

int windowSoftFrameEnsure(PlatformWindow *w, int width, int height) {
  if (!w || w->destroyed) return 0;
  return softBufferEnsure(w, width, height);
}

// The pointer belongs to the window and holds until the next call with another size, or until
// windowDestroy. Pixels are 32 bits each, without gaps between rows.
uint32_t *windowSoftFramePixels(PlatformWindow *w, int width, int height) {
  if (!w || w->destroyed) return NULL;
  return softBufferEnsure(w, width, height) ? w->pixels : NULL;
}

// Copies the buffer one to one to the client area's top left corner, without stretching. Returns 0
// when no buffer has been made yet.
int softBufferPresent(PlatformWindow *w) {
  if (!w || w->destroyed || !w->hwnd || !w->memDc || !w->pixels) return 0;
  HDC dc = GetDC(w->hwnd);
  if (!dc) return 0;
  BitBlt(dc, 0, 0, w->softWidth, w->softHeight, w->memDc, 0, 0, SRCCOPY);
  ReleaseDC(w->hwnd, dc);
  return 1;
}

// ---- Event queue ---------------------------------------------------------------------------

void queuePushEvent(PlatformWindow *w, const PlatformEvent *e) {
  // The two counters run on and are never wrapped back by hand; their unsigned difference is the
  // number of waiting events, and the remainder picks the slot. When the ring is full the read
  // counter moves on, so the oldest event gives way to the newest.
  if (!w || !e || w->destroyed) return;
  if (w->written - w->read >= (uint32_t)PLATFORM_EVENT_CAPACITY) {
    // One line at the start of a burst, not one per event; queuePopEvent logs the total once the
    // ring has run empty.
    if (w->dropped == 0)
      KVT_LOG(LOG_WARN, PLAT_SRC, "event queue overflow (capacity %d), dropping oldest events",
              (int)PLATFORM_EVENT_CAPACITY);
    w->read++;
    w->dropped++;
  }
  w->events[w->written % PLATFORM_EVENT_CAPACITY] = *e;
  w->written++;
}

// Returns 1 with an event, or 0 with kind set to 0 when there is none. Meant to be called in a
// loop until it returns 0.
int queuePopEvent(PlatformWindow *w, PlatformEvent *out) {
  if (out) out->kind = 0;
  if (!w || !out) return 0;
  MSG msg;
  // The NULL handle takes messages of every window on this thread, so events for other windows
  // land in their own rings during this call. Windows delivers messages to the thread that created
  // the window, so this must run there.
  while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (w->read != w->written) {
    *out = w->events[w->read % PLATFORM_EVENT_CAPACITY];
    w->read++;
    return 1;
  }
  // Reached when the ring is empty, which marks the end of the burst; resetting the count lets the
  // next overflow log again.
  if (w->dropped) {
    KVT_LOG(LOG_WARN, PLAT_SRC, "event queue overflow: %d events dropped in one burst", (int)w->dropped);
    w->dropped = 0;
  }
  return 0;
}

static void plat_event_zero(PlatformEvent *e, int kind) {
  memset(e, 0, sizeof *e);
  e->kind = kind;
}

// Control characters such as backspace, tab and enter are left out, as they arrive as key events.
// Each event carries a single character in UTF-8.
void queuePushText(PlatformWindow *w, uint32_t cp) {
  if (cp < 32 || cp > 0x10FFFF) return;
  PlatformEvent e;
  plat_event_zero(&e, EVENT_TEXT);
  utf8Encode(cp, e.text);
  queuePushEvent(w, &e);
}

// The modifiers are those of the last key message, since windowProc updates them there and not on
// pointer messages.
void queuePushPointer(PlatformWindow *w, int kind, int x, int y) {
  if (!w) return;
  PlatformEvent e;
  plat_event_zero(&e, kind);
  e.x = x;
  e.y = y;
  e.modifiers = w->modifiers;
  queuePushEvent(w, &e);
}

// Windows sends characters beyond 0xFFFF as two UTF-16 units in separate messages, so the first is
// held in pendingHigh until the second comes. A second half without a first is dropped.
void windowCharInput(PlatformWindow *w, uint32_t unit) {
  if (!w) return;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (w->pendingHigh) {
      // Joins the pair: 0xD83D and 0xDE00 give 0x10000 + 0x3D * 0x400 + 0x200, which is 0x1F600.
      uint32_t cp = 0x10000 + (w->pendingHigh - 0xD800) * 0x400 + (unit - 0xDC00);
      w->pendingHigh = 0;
      queuePushText(w, cp);
    }
    return;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    w->pendingHigh = unit;
    return;
  }
  if (w->pendingHigh) {
    uint32_t high = w->pendingHigh;
    w->pendingHigh = 0;
    queuePushText(w, high);
  }
  queuePushText(w, unit);
}

// Named keys get KEY_ codes, and printable ones their ASCII character, with letters in lower case
// whatever Shift does: 'A' (65) becomes 'a' (97). Returns 0 for a key with neither.
int keyFromVirtualKey(unsigned vk) {
  switch (vk) {
    case VK_BACK: return KEY_BACKSPACE;
    case VK_TAB: return KEY_TAB;
    case VK_RETURN: return KEY_ENTER;
    case VK_SHIFT: return KEY_SHIFT;
    case VK_CONTROL: return KEY_CTRL;
    case VK_MENU: return KEY_ALT;
    case VK_ESCAPE: return KEY_ESCAPE;
    case VK_SPACE: return ' ';
    case VK_PRIOR: return KEY_PAGE_UP;
    case VK_NEXT: return KEY_PAGE_DOWN;
    case VK_END: return KEY_END;
    case VK_HOME: return KEY_HOME;
    case VK_LEFT: return KEY_LEFT;
    case VK_UP: return KEY_UP;
    case VK_RIGHT: return KEY_RIGHT;
    case VK_DOWN: return KEY_DOWN;
    case VK_INSERT: return KEY_INSERT;
    case VK_DELETE: return KEY_DELETE;
    case VK_LWIN:
    case VK_RWIN: return KEY_SUPER;
    default: break;
  }
  if (vk >= '0' && vk <= '9') return (int)vk;
  if (vk >= 'A' && vk <= 'Z') return (int)vk + 32;
  if (vk >= VK_F1 && vk <= VK_F12) return KEY_F1 + (int)(vk - VK_F1);
  // Punctuation depends on the keyboard layout, so the system is asked. The top bit marks a dead
  // key and is masked off, which lets such a key report its base character.
  UINT ch = MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
  return ch >= 32 && ch <= 126 ? (int)ch : 0;
}

// GetKeyState gives the state as of the message being handled, not that of this instant, so
// modifiers match the key event even when the queue lags.
static int plat_key_modifiers(void) {
  int m = 0;
  if (GetKeyState(VK_SHIFT) & 0x8000) m |= MOD_SHIFT;
  if (GetKeyState(VK_CONTROL) & 0x8000) m |= MOD_CTRL;
  if (GetKeyState(VK_MENU) & 0x8000) m |= MOD_ALT;
  if ((GetKeyState(VK_LWIN) & 0x8000) || (GetKeyState(VK_RWIN) & 0x8000)) m |= MOD_SUPER;
  return m;
}

static void plat_key_event(PlatformWindow *w, int kind, WPARAM wp, LPARAM lp) {
  w->modifiers = plat_key_modifiers();
  PlatformEvent e;
  plat_event_zero(&e, kind);
  e.key = keyFromVirtualKey((unsigned)wp);
  e.modifiers = w->modifiers;
  e.scanCode = (int)((lp >> 16) & 0x1FF);  // bit 8: the extended-key flag
  // Bit 30 says the key was already down before this message, which on a key down means
  // auto-repeat.
  e.repeat = kind == EVENT_KEY_DOWN && (lp & (1 << 30)) ? 1 : 0;
  e.time = (int32_t)GetMessageTime();
  queuePushEvent(w, &e);
}

static void plat_button_event(PlatformWindow *w, HWND hwnd, int kind, int button, LPARAM lp) {
  PlatformEvent e;
  plat_event_zero(&e, kind);
  e.x = GET_X_LPARAM(lp);
  e.y = GET_Y_LPARAM(lp);
  e.modifiers = w->modifiers;
  e.button = button;
  queuePushEvent(w, &e);
  // Capture keeps the mouse messages coming while a drag leaves the window, so its button up is
  // not lost. Coordinates may then be negative, hence the signed GET_X_LPARAM.
  if (kind == EVENT_BUTTON_DOWN) SetCapture(hwnd);
  else if (GetCapture() == hwnd) ReleaseCapture();
}

// Pen pointer messages; returns 1 when handled (answer 0), 0 for the default procedure.
static int plat_pen_message(PlatformWindow *w, HWND hwnd, UINT msg, WPARAM wp) {
  // Looked up again in case no window creation has filled the table. Without the functions a pen
  // is left to the default procedure, which turns it into mouse messages.
  if (!platformUserApi.getPointerType || !platformUserApi.getPointerPenInfo) plat_lookup_user_api();
  if (!platformUserApi.getPointerType) return 0;
  uint32_t id = (uint32_t)LOWORD(wp);
  POINTER_INPUT_TYPE type = 0;
  if (!platformUserApi.getPointerType(id, &type) || type != PT_PEN) return 0;
  int tool = (wp & 2) ? 2 : 1;
  // Entering and leaving carry no position or pressure, so they are queued before the pen details
  // are fetched.
  if (msg == WM_POINTERENTER || msg == WM_POINTERLEAVE) {
    PlatformEvent e;
    plat_event_zero(&e, msg == WM_POINTERENTER ? EVENT_PEN_ENTER : EVENT_PEN_LEAVE);
    e.penTool = tool;
    queuePushEvent(w, &e);
    return 1;
  }
  POINTER_PEN_INFO info;
  memset(&info, 0, sizeof info);
  if (!platformUserApi.getPointerPenInfo || !platformUserApi.getPointerPenInfo(id, &info)) return 1;
  POINT p = info.pointerInfo.ptPixelLocation;
  // The pen reports screen pixels, while events use client coordinates.
  ScreenToClient(hwnd, &p);
  float pressure;
  // Zero pressure while touching comes from pens without a pressure sensor and counts as full
  // pressure. Otherwise 0 to 1024 maps to 0 to 1, so 512 gives 0.5.
  if (info.pressure == 0)
    pressure = (info.pointerInfo.pointerFlags & POINTER_FLAG_INCONTACT) ? 1.0f : 0.0f;
  else
    pressure = info.pressure >= 1024 ? 1.0f : (float)info.pressure / 1024.0f;
  PlatformEvent e;
  if (msg == WM_POINTERUPDATE) {
    plat_event_zero(&e, EVENT_POINTER_MOVE);
  } else if (msg == WM_POINTERDOWN) {
    plat_event_zero(&e, EVENT_BUTTON_DOWN);
    e.button = 1;
    platPointerContact = 1;
  } else {
    plat_event_zero(&e, EVENT_BUTTON_UP);
    e.button = 1;
    platPointerContact = 0;
  }
  e.x = p.x;
  e.y = p.y;
  e.modifiers = w->modifiers;
  e.penTool = tool;
  e.pressure = pressure;
  e.tiltX = (float)info.tiltX;
  e.tiltY = (float)info.tiltY;
  queuePushEvent(w, &e);
  // Reporting the message as handled keeps the default procedure from producing mouse messages for
  // the same stroke, which would double each event.
  return 1;
}

// Translates native messages into cached state and queued events. It runs inside DispatchMessageW,
// but also nested inside calls such as CreateWindowExW, SetWindowPos and DestroyWindow.
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    CREATESTRUCTW *cs = (CREATESTRUCTW *)lp;
    if (cs && cs->lpCreateParams) SetWindowLongPtrW(hwnd, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  PlatformWindow *w = (PlatformWindow *)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
  // A few messages come before WM_NCCREATE, and some may come after WM_NCDESTROY; with no struct
  // to work on, they get the default treatment.
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCDESTROY:
      // The native window is gone (also when the system destroys an owned window with its owner).
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      // Marks the struct as having no native window, which the accessors test for. The struct
      // itself lives on until windowDestroy.
      w->hwnd = NULL;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_SIZE: {
      w->width = LOWORD(lp);
      w->height = HIWORD(lp);
      w->minimised = wp == SIZE_MINIMIZED ? 1 : 0;
      // The centre has moved with the size, so the one-pixel clip is set anew.
      if (w->cursorClipped) windowClipCursorCentre(w);
      PlatformEvent e;
      plat_event_zero(&e, EVENT_RESIZE);
      e.width = w->width;
      e.height = w->height;
      queuePushEvent(w, &e);
      return 0;
    }
    case WM_ACTIVATE:
      if (w->relativeMouse) {
        if (LOWORD(wp) != WA_INACTIVE) {
          // A non-zero high word means the window is minimised, where there is no client area to
          // centre on.
          if (!HIWORD(wp)) windowClipCursorCentre(w);
        } else {
          ClipCursor(NULL);
          w->cursorClipped = 0;
          w->rawDx = w->rawDy = 0;
        }
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      w->focused = msg == WM_SETFOCUS;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_PAINT:
      // Marks the window as painted without drawing; otherwise Windows would send WM_PAINT again
      // without end. The picture comes from softBufferPresent or another renderer.
      ValidateRect(hwnd, NULL);
      return 0;
    case WM_ERASEBKGND:
      // Claims the background is erased, which avoids a flash between frames.
      return 1;
    case WM_CLOSE: {
      // Closing is a request: the window stays until the program calls windowDestroy. The flag
      // holds even if the event is later pushed out of a full ring.
      w->closeRequested = 1;
      PlatformEvent e;
      plat_event_zero(&e, EVENT_CLOSE);
      queuePushEvent(w, &e);
      return 0;
    }
    // The system's shutdown or log-off never waits for a question: the window closes as it ends.
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION: {
      // Zero means the session's end was called off, so nothing changes.
      if (!wp) return 0;
      KVT_LOG(LOG_INFO, PLAT_SRC, "win32: the session ends; the window closes without asking");
      // Lets the program tell this close from a user's, through windowSessionEnding.
      w->sessionEnding = 1;
      w->closeRequested = 1;
      PlatformEvent e;
      plat_event_zero(&e, EVENT_CLOSE);
      queuePushEvent(w, &e);
      return 0;
    }
    case WM_SETCURSOR:
      // Outside the client area the default procedure picks the cursor, such as the resize arrows
      // on the borders.
      if (LOWORD(lp) == HTCLIENT) {
        SetCursor(cursorLoad(w->cursorShape));
        return 1;
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_GETMINMAXINFO:
      if (w->minWidth > 0 || w->minHeight > 0) {
        RECT r = {0, 0, w->minWidth, w->minHeight};
        DWORD style = (DWORD)GetWindowLongPtrW(hwnd, GWL_STYLE);
        DWORD ex = (DWORD)GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        // The stored minimum is a client size, while Windows tracks the outer one, so the frame is
        // added.
        AdjustWindowRectEx(&r, style, FALSE, ex);
        MINMAXINFO *mm = (MINMAXINFO *)lp;
        mm->ptMinTrackSize.x = r.right - r.left;
        mm->ptMinTrackSize.y = r.bottom - r.top;
      }
      return 0;
    case WM_INPUT:
      // Motion counts only while the pointer is held; otherwise the ordinary pointer events
      // already tell it.
      if (w->cursorClipped) {
        RAWINPUT raw;
        UINT size = sizeof raw;
        // Absolute reports, as from tablets or remote sessions, are positions and not movements,
        // so they are not added to the sums.
        if (GetRawInputData((HRAWINPUT)lp, RID_INPUT, &raw, &size, sizeof(RAWINPUTHEADER)) != (UINT)-1 &&
            raw.header.dwType == RIM_TYPEMOUSE && !(raw.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE)) {
          w->rawDx += (float)raw.data.mouse.lLastX;
          w->rawDy += (float)raw.data.mouse.lLastY;
        }
      }
      return DefWindowProcW(hwnd, msg, wp, lp);
    // F10 is a key of ours (a binding), not the system's menu key: its menu loop would eat the next click.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      plat_key_event(w, EVENT_KEY_DOWN, wp, lp);
      // The other Alt combinations still go to the default procedure, which keeps system keys such
      // as Alt+F4 working.
      return msg == WM_KEYDOWN || wp == VK_F10 ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
    case WM_KEYUP:
    case WM_SYSKEYUP:
      plat_key_event(w, EVENT_KEY_UP, wp, lp);
      return msg == WM_KEYUP || wp == VK_F10 ? 0 : DefWindowProcW(hwnd, msg, wp, lp);
    case WM_CHAR: {
      int ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
      int altGr = (GetKeyState(VK_RMENU) & 0x8000) != 0;
      // Characters typed with Ctrl are shortcuts and are dropped. AltGr appears as Ctrl together
      // with the right Alt key yet does type text, so it is let through.
      if (!ctrl || altGr) windowCharInput(w, (uint32_t)(wp & 0xFFFF));
      return 0;
    }
    case WM_UNICHAR:
      // The sender is probing whether this message is understood; 1 says yes.
      if (wp == UNICODE_NOCHAR) return 1;
      queuePushText(w, (uint32_t)wp);
      return 0;
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT t;
      t.cbSize = sizeof t;
      t.dwFlags = TME_LEAVE;
      t.hwndTrack = hwnd;
      t.dwHoverTime = 0;
      // Leave tracking is spent after one WM_MOUSELEAVE, so it is armed again on each move.
      TrackMouseEvent(&t);
      queuePushPointer(w, EVENT_POINTER_MOVE, GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      plat_button_event(w, hwnd, EVENT_BUTTON_DOWN, BUTTON_LEFT, lp);
      return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      plat_button_event(w, hwnd, EVENT_BUTTON_DOWN, BUTTON_MIDDLE, lp);
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      plat_button_event(w, hwnd, EVENT_BUTTON_DOWN, BUTTON_RIGHT, lp);
      return 0;
    case WM_LBUTTONUP:
      plat_button_event(w, hwnd, EVENT_BUTTON_UP, BUTTON_LEFT, lp);
      return 0;
    case WM_MBUTTONUP:
      plat_button_event(w, hwnd, EVENT_BUTTON_UP, BUTTON_MIDDLE, lp);
      return 0;
    case WM_RBUTTONUP:
      plat_button_event(w, hwnd, EVENT_BUTTON_UP, BUTTON_RIGHT, lp);
      return 0;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
    case WM_XBUTTONUP: {
      int button = GET_XBUTTON_WPARAM(wp) == XBUTTON1 ? BUTTON_X1 : BUTTON_X2;
      plat_button_event(w, hwnd, msg == WM_XBUTTONUP ? EVENT_BUTTON_UP : EVENT_BUTTON_DOWN, button, lp);
      // Unlike the other mouse buttons, the X buttons ask for TRUE when handled.
      return 1;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      POINT p = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // Wheel messages carry screen coordinates, unlike the button messages.
      ScreenToClient(hwnd, &p);
      PlatformEvent e;
      plat_event_zero(&e, EVENT_WHEEL);
      e.x = p.x;
      e.y = p.y;
      e.modifiers = w->modifiers;
      // One notch is 120 units; finer wheels send less, so 30 gives 0.25. The sign is kept.
      float notches = (float)GET_WHEEL_DELTA_WPARAM(wp) / 120.0f;
      if (msg == WM_MOUSEWHEEL) e.wheelDy = notches;
      else e.wheelDx = notches;
      queuePushEvent(w, &e);
      return 0;
    }
    case WM_POINTERUPDATE:
    case WM_POINTERDOWN:
    case WM_POINTERUP:
    case WM_POINTERENTER:
    case WM_POINTERLEAVE:
      if (plat_pen_message(w, hwnd, msg, wp)) return 0;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_MOUSELEAVE:
      queuePushPointer(w, EVENT_POINTER_LEAVE, 0, 0);
      return 0;
    case WM_DPICHANGED: {
      // Set before the window is resized, because SetWindowPos sends WM_SIZE at once and its
      // readers should find the new scale.
      w->scale = (float)HIWORD(wp) / 96.0f;
      const RECT *r = (const RECT *)lp;
      if (r)
        SetWindowPos(hwnd, NULL, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      RECT cr;
      if (GetClientRect(hwnd, &cr)) {
        w->width = cr.right - cr.left;
        w->height = cr.bottom - cr.top;
      }
      PlatformEvent e;
      plat_event_zero(&e, EVENT_RESIZE);
      e.width = w->width;
      e.height = w->height;
      // Queued even if the size in pixels stayed the same, so the program can lay out again for
      // the new scale.
      queuePushEvent(w, &e);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// ---- System clipboard ----------------------------------------------------------------------

int windowClipboardSetText(PlatformWindow *w, const char *text, int length) {
  // Returns 1 once the text is on the clipboard. Length is in UTF-8 bytes and need not count a
  // terminator; empty text is refused and leaves the clipboard as it was.
  if (length <= 0 || !text || !w) return 0;
  int units = MultiByteToWideChar(CP_UTF8, 0, text, length, NULL, 0);
  if (units <= 0) return 0;
  // The clipboard takes movable global memory. The extra unit holds the terminator, which the
  // conversion does not write when given an explicit length.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, ((SIZE_T)units + 1) * sizeof(wchar_t));
  if (!block) return 0;
  wchar_t *dst = (wchar_t *)GlobalLock(block);
  if (!dst) {
    GlobalFree(block);
    return 0;
  }
  MultiByteToWideChar(CP_UTF8, 0, text, length, dst, units);
  dst[units] = 0;
  GlobalUnlock(block);
  if (!OpenClipboard(w->hwnd)) {
    // Read before GlobalFree, which could overwrite the error code.
    DWORD err = GetLastError();
    GlobalFree(block);
    KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: clipboard open failed (%lu)", err);
    return 0;
  }
  EmptyClipboard();
  // On success the system owns the block, so it must not be freed here; on failure it is still
  // ours.
  if (SetClipboardData(CF_UNICODETEXT, block)) {
    CloseClipboard();
    return 1;
  }
  DWORD err = GetLastError();
  GlobalFree(block);
  CloseClipboard();
  KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: clipboard write failed (%lu)", err);
  return 0;
}

char *windowClipboardGetText(PlatformWindow *w, int *length) {
  // Returns memory from malloc that the caller frees, with its length in bytes apart from the
  // terminator. NULL with length 0 covers an empty clipboard as well as a failure.
  if (!w || !length) return NULL;
  *length = 0;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(w->hwnd)) return NULL;
  // The handle stays the clipboard's property: it is locked for reading, never freed, and copied
  // out before the clipboard is closed.
  HANDLE block = GetClipboardData(CF_UNICODETEXT);
  const wchar_t *src = block ? (const wchar_t *)GlobalLock(block) : NULL;
  if (!src) {
    CloseClipboard();
    return NULL;
  }
  // Another program wrote this block, so its terminator is looked for within the block's own size
  // and not taken for granted.
  SIZE_T cap = GlobalSize(block) / sizeof(wchar_t);
  SIZE_T units = 0;
  while (units < cap && src[units]) units++;
  if (cap < 1 || units >= cap || units > 2147483647u) {
    GlobalUnlock(block);
    CloseClipboard();
    KVT_LOG(LOG_ERROR, PLAT_SRC, "win32: clipboard text is not terminated within its block");
    return NULL;
  }
  char *out = NULL;
  if (units > 0) {
    int n = WideCharToMultiByte(CP_UTF8, 0, src, (int)units, NULL, 0, NULL, NULL);
    if (n > 0) out = (char *)malloc((size_t)n + 1);
    if (out) {
      WideCharToMultiByte(CP_UTF8, 0, src, (int)units, out, n, NULL, NULL);
      out[n] = 0;
      *length = n;
    }
  }
  GlobalUnlock(block);
  CloseClipboard();
  return out;
}

int platformClipboardSequence(void *any, uint32_t *number) {
  (void)any;
  // The number grows with each change of the clipboard, so comparing two readings tells whether it
  // changed without opening it.
  if (number) *number = (uint32_t)GetClipboardSequenceNumber();
  return 0;
}

// ---- Folders and files ---------------------------------------------------------------------

// The program's full path as UTF-8 into buf; 1 when it was had whole.
static int plat_exe_path(char *buf, int size) {
  wchar_t wide[PLATFORM_PATH_UNITS];
  DWORD n = GetModuleFileNameW(NULL, wide, PLATFORM_PATH_UNITS);
  // A result equal to the buffer's size means the path was cut, so it counts as a failure.
  if (n == 0 || n >= PLATFORM_PATH_UNITS) return 0;
  int need = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
  if (need <= 0 || need > size) return 0;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, buf, size, NULL, NULL) > 0;
}

// Takes the later of the two kinds of separator and returns NULL when the text has neither.
static char *plat_last_sep(char *s) {
  char *a = strrchr(s, '\\'), *b = strrchr(s, '/');
  return a > b ? a : b;
}

// Returns the length of the folder, without a trailing separator. When the path cannot be had or
// does not fit, the answer is "." or, with room for one byte, an empty string.
int platformExeDir(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  if (plat_exe_path(buffer, size)) {
    char *sep = plat_last_sep(buffer);
    if (sep) *sep = 0;
    return (int)strlen(buffer);
  }
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  strcpy(buffer, ".");
  return 1;
}

static FILE *plat_fopen(const char *path, const wchar_t *mode) {
  wchar_t wide[PLATFORM_PATH_UNITS];
  if (!plat_widen(path, wide, PLATFORM_PATH_UNITS)) return NULL;
  return _wfopen(wide, mode);
}

// Tries the name as given, then in the program's folder, then one folder above, and returns the
// first that opens for reading. NULL means none did, and out is then left untouched.
char *platformFindFile(char *out, int size, const char *name) {
  if (!out || size <= 0 || !name) return NULL;
  char dir[512];
  if (plat_exe_path(dir, sizeof dir)) {
    char *sep = plat_last_sep(dir);
    if (sep) *sep = 0;
  } else {
    strcpy(dir, ".");
  }
  char cand[3][2048];
  snprintf(cand[0], sizeof cand[0], "%s", name);
  int ok1 = snprintf(cand[1], sizeof cand[1], "%s/%s", dir, name) < (int)sizeof cand[1];
  int ok2 = snprintf(cand[2], sizeof cand[2], "%s/../%s", dir, name) < (int)sizeof cand[2];
  // A candidate that was cut to fit its buffer would name a different file, so it is skipped.
  int usable[3] = {strlen(name) < sizeof cand[0], ok1, ok2};
  for (int i = 0; i < 3; i++) {
    if (!usable[i]) continue;
    FILE *f = plat_fopen(cand[i], L"r");
    if (!f) continue;
    fclose(f);
    snprintf(out, (size_t)size, "%s", cand[i]);
    return out;
  }
  return NULL;
}

// An environment variable as UTF-8; 1 when set and not empty and it fits.
static int plat_env(const wchar_t *name, char *out, int size) {
  const wchar_t *v = _wgetenv(name);
  if (!v || !v[0]) return 0;
  int need = WideCharToMultiByte(CP_UTF8, 0, v, -1, NULL, 0, NULL, NULL);
  if (need <= 0 || need > size) return 0;
  return WideCharToMultiByte(CP_UTF8, 0, v, -1, out, size, NULL, NULL) > 0;
}

// The subfolder is named after the program file, extension included. Returns the length the full
// path needs, as snprintf does, so a null buffer measures it and a result of size or more means it
// was cut. The folder is not created.
int platformAppDataDir(char *buffer, int size) {
  char path[512], name[128];
  if (plat_exe_path(path, sizeof path)) {
    char *sep = plat_last_sep(path);
    snprintf(name, sizeof name, "%s", sep ? sep + 1 : path);
  } else {
    strcpy(name, "nelvo");
  }
  // One UTF-16 unit takes at most three bytes in UTF-8, hence the factor.
  char env[PLATFORM_PATH_UNITS * 3];
  if (plat_env(L"APPDATA", env, sizeof env)) return snprintf(buffer, buffer ? (size_t)size : 0, "%s\\%s", env, name);
  return snprintf(buffer, buffer ? (size_t)size : 0, ".\\%s", name);
}

int platformDocumentsDir(char *buffer, int size) {
  char env[PLATFORM_PATH_UNITS * 3];
  if (plat_env(L"USERPROFILE", env, sizeof env))
    return snprintf(buffer, buffer ? (size_t)size : 0, "%s\\Documents", env);
  return snprintf(buffer, buffer ? (size_t)size : 0, ".\\Documents");
}

// A cheap sign that a file has changed, drawn from size and write time without reading it. Returns
// 0 when the file cannot be queried.
uint64_t platformFileStamp(const char *path) {
  wchar_t wide[PLATFORM_PATH_UNITS];
  if (!path || !plat_widen(path, wide, PLATFORM_PATH_UNITS)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(wide, GetFileExInfoStandard, &a)) return 0;
  uint64_t size = ((uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
  uint64_t t = ((uint64_t)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime;
  return platformStampOf(size, t);
}

int platformOpenUrl(const char *address) {
  if (!address) return 0;
  if (strncmp(address, "https://", 8) != 0 && strncmp(address, "http://", 7) != 0) return 0;
  // A well-formed address has no blanks, quotes or control characters; the browser's command
  // line would otherwise split it into further arguments.
  for (const unsigned char *p = (const unsigned char *)address; *p; p++)
    if (*p <= 0x20 || *p == '"' || *p == 0x7F) return 0;
  wchar_t wide[PLATFORM_PATH_UNITS];
  if (!plat_widen(address, wide, PLATFORM_PATH_UNITS)) return 0;
  return platformShellOpen(wide);
}

int platformOpenPath(const char *path) {
  if (!path || !path[0]) return 0;
  // Only existing local paths: no address schemes ("x:" other than a drive letter), no network
  // or device paths, nothing the shell would resolve elsewhere.
  const char *colon = strchr(path, ':');
  // The first colon may stand only at index 1 after a letter; or-ing 0x20 folds upper case to
  // lower. So "C:\\a" passes, while "mailto:x" is refused.
  if (colon && !(colon == path + 1 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))) return 0;
  if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) return 0;
  for (const unsigned char *p = (const unsigned char *)path; *p; p++)
    if (*p < 0x20) return 0;
  wchar_t wide[PLATFORM_PATH_UNITS];
  if (!plat_widen(path, wide, PLATFORM_PATH_UNITS)) return 0;
  for (wchar_t *p = wide; *p; p++)
    if (*p == L'/') *p = L'\\';
  wchar_t full[PLATFORM_PATH_UNITS];
  // Makes the path absolute, so the file tested for existence next is the same one the shell is
  // given.
  DWORD n = GetFullPathNameW(wide, PLATFORM_PATH_UNITS, full, NULL);
  if (n == 0 || n >= PLATFORM_PATH_UNITS) return 0;
  if (GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES) return 0;
  return platformShellOpen(full);
}

// ---- Input state ---------------------------------------------------------------------------

static int plat_button_mask(void) {
  int b = 0;
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) b |= 1;
  if (GetAsyncKeyState(VK_RBUTTON) & 0x8000) b |= 2;
  if (GetAsyncKeyState(VK_MBUTTON) & 0x8000) b |= 4;
  return b;
}

// The position is in screen coordinates, 0,0 if it cannot be read, in which case the result is 0.
// A touching pen is not counted here, unlike in platformMouseButtons.
int platformMouseState(int *x, int *y, int *buttons) {
  POINT p = {0, 0};
  int ok = GetCursorPos(&p) ? 1 : 0;
  if (x) *x = p.x;
  if (y) *y = p.y;
  if (buttons) *buttons = plat_button_mask();
  return ok;
}

int platformMouseButtons(int *buttons) {
  int b = plat_button_mask();
  if (platPointerContact) b |= 1;
  if (buttons) *buttons = b;
  return 1;
}

// Three answers: 1 when this window holds the capture, 0 when another one does, and -1 when none
// on this thread does or w is null.
int windowHasCapture(PlatformWindow *w) {
  if (!w) return -1;
  HWND c = GetCapture();
  if (!c) return -1;
  return c == w->hwnd ? 1 : 0;
}

void windowCapture(PlatformWindow *w) {
  if (w && w->hwnd) SetCapture(w->hwnd);
}

void platformReleaseCapture(void) { ReleaseCapture(); }

// ---- System --------------------------------------------------------------------------------

unsigned long platformKeepAwake(void *any, int on) {
  (void)any;
  // ES_CONTINUOUS makes the setting last until the next call; passed alone, it withdraws the
  // earlier request. The state belongs to the calling thread, so on and off must come from the
  // same one.
  EXECUTION_STATE s = on ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS;
  return (unsigned long)SetThreadExecutionState(s);
}

void platformSleepNs(uint64_t ns) { Sleep(platformSleepMs(ns)); }

int platformCpuCount(void) {
  // Counts across all processor groups, since one group holds at most 64. A failure gives 0, which
  // becomes 1.
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n < 1 ? 1 : (int)n;
}
