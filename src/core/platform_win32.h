// Win32 platform layer: native windows with their event rings, the window procedure, the
// software frame, the system clipboard, folders, shell opening, mouse state and small system
// services. Everything that touches a window runs on the thread that created it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// <winuser.h> names its hot-key modifiers MOD_ALT and MOD_SHIFT (other values than ours).
#undef MOD_ALT
#undef MOD_SHIFT
#undef MOD_CONTROL
#undef MOD_WIN

// ---- Input vocabulary --------------------------------------------------------------------

enum EventKind {
  EVENT_CLOSE = 1,
  EVENT_KEY_DOWN = 2,
  EVENT_KEY_UP = 3,
  EVENT_POINTER_MOVE = 4,
  EVENT_BUTTON_DOWN = 5,
  EVENT_BUTTON_UP = 6,
  EVENT_WHEEL = 7,
  EVENT_RESIZE = 8,
  EVENT_EXPOSE = 9,
  EVENT_PEN_ENTER = 10,
  EVENT_PEN_LEAVE = 11,
  EVENT_TEXT = 12,
  EVENT_SURFACE_LOST = 16,
  EVENT_SURFACE_READY = 17,
  EVENT_COMPOSE = 18,
  EVENT_COMPOSE_END = 19,
  EVENT_COMPOSE_RANGE = 20,
  EVENT_POINTER_LEAVE = 21,
};

enum KeyCode {
  KEY_ENTER = 256,
  KEY_ESCAPE = 257,
  KEY_BACKSPACE = 258,
  KEY_TAB = 259,
  KEY_LEFT = 260,
  KEY_RIGHT = 261,
  KEY_UP = 262,
  KEY_DOWN = 263,
  KEY_HOME = 264,
  KEY_END = 265,
  KEY_PAGE_UP = 266,
  KEY_PAGE_DOWN = 267,
  KEY_DELETE = 268,
  KEY_INSERT = 269,
  KEY_SHIFT = 272,
  KEY_CTRL = 273,
  KEY_ALT = 274,
  KEY_SUPER = 275,
  KEY_F1 = 288,
  KEY_F12 = 299,
  KEY_CODE_LIMIT = 304,  // every key code is below this
};

enum Modifier { MOD_SHIFT = 1, MOD_CTRL = 2, MOD_ALT = 4, MOD_SUPER = 8 };

enum MouseButton { BUTTON_LEFT = 1, BUTTON_MIDDLE = 2, BUTTON_RIGHT = 3, BUTTON_X1 = 8, BUTTON_X2 = 9 };

enum CursorShape {
  CURSOR_ARROW = 0,
  CURSOR_HIDDEN = 1,
  CURSOR_CROSSHAIR = 2,
  CURSOR_RESIZE_EW = 3,
  CURSOR_RESIZE_NS = 4,
  CURSOR_RESIZE_NWSE = 5,
  CURSOR_RESIZE_NESW = 6,
  CURSOR_MOVE = 7,
  CURSOR_HAND = 8,
  CURSOR_MOVE_ALT = 9,
  CURSOR_TEXT = 10,
  CURSOR_SHAPE_COUNT = 11,
};

// One input event: 33 32-bit words. Every word a kind does not set is 0 and the text empty.
struct PlatformEvent {
  int32_t kind;      // EventKind
  int32_t x, y;      // pointer position in physical client pixels
  int32_t key;       // KeyCode
  int32_t modifiers; // Modifier bits
  int32_t scanCode;  // bits 16-24 of the key message (bit 8: extended key)
  int32_t button;    // MouseButton; 1 for pen down and up
  float wheelDx;     // notches (delta / 120)
  float wheelDy;     // notches, positive away from the user
  int32_t width, height;  // new client size (resize)
  int32_t penTool;   // 1 or 2 for pen events
  float pressure;    // 0..1
  float tiltX, tiltY;  // degrees
  int32_t repeat;    // 1 for an auto-repeated key-down
  int32_t time;      // message time in ms (key events)
  char text[64];     // UTF-8, NUL-terminated (one code point)
};
static_assert(sizeof(PlatformEvent) == 132, "PlatformEvent is 33 words");
static_assert(offsetof(PlatformEvent, kind) == 0 && offsetof(PlatformEvent, x) == 4 &&
                  offsetof(PlatformEvent, y) == 8 && offsetof(PlatformEvent, key) == 12 &&
                  offsetof(PlatformEvent, modifiers) == 16 && offsetof(PlatformEvent, scanCode) == 20 &&
                  offsetof(PlatformEvent, button) == 24 && offsetof(PlatformEvent, wheelDx) == 28 &&
                  offsetof(PlatformEvent, wheelDy) == 32 && offsetof(PlatformEvent, width) == 36 &&
                  offsetof(PlatformEvent, height) == 40 && offsetof(PlatformEvent, penTool) == 44 &&
                  offsetof(PlatformEvent, pressure) == 48 && offsetof(PlatformEvent, tiltX) == 52 &&
                  offsetof(PlatformEvent, tiltY) == 56 && offsetof(PlatformEvent, repeat) == 60 &&
                  offsetof(PlatformEvent, time) == 64 && offsetof(PlatformEvent, text) == 68,
              "PlatformEvent word offsets");

// ---- Windows ----------------------------------------------------------------------------

enum { PLATFORM_EVENT_CAPACITY = 256, PLATFORM_TITLE_UNITS = 512, PLATFORM_PATH_UNITS = 2048 };

// What a window is created from; zero for defaults.
struct WindowDesc {
  const char *title;  // UTF-8; null gives "Nelvo"
  int width, height;  // pixels, or logical units with logicalSize
  struct PlatformWindow *parent;  // owner; an owned window takes its parent's scale
  int x, y;           // outer screen position; (0, 0) for an owned window: centred over the parent
                      // on its monitor. Every window is fitted into its monitor's work area.
  int popup;          // borderless popup
  int logicalSize;    // width and height are multiplied by the scale
  int embed;          // child of a foreign native window
  HWND nativeParent;
};

struct PlatformWindow {
  HWND hwnd;
  HINSTANCE instance;
  int width, height;        // client size, physical pixels
  int x, y;                 // outer position used at creation or by windowMove/windowMoveClient
  int minWidth, minHeight;  // minimum client size (0 = none)
  float scale;              // DPI / 96
  int refreshHz;
  int closeRequested, destroyed, minimised;
  int sessionEnding;        // the system's shutdown or log-off closes the window (WM_ENDSESSION)
  int focused;              // has the keyboard focus (WM_SETFOCUS until WM_KILLFOCUS)
  int modifiers;            // Modifier bits as of the last key message
  int cursorShape;          // CursorShape
  int relativeMouse, cursorClipped;
  float rawDx, rawDy;       // summed raw mouse motion
  int softWidth, softHeight;  // software frame size, 0 when there is none
  HDC memDc;
  HBITMAP dib;
  uint32_t *pixels;         // 0xAARRGGBB words, rows top-down, pitch = softWidth
  uint32_t pendingHigh;     // pending high surrogate of WM_CHAR, 0 when none
  PlatformEvent events[PLATFORM_EVENT_CAPACITY];
  uint32_t written, read, dropped;
};

// Creation and destruction. Each shows the window at once (an embedded one stays as its parent
// shows it), cut to its monitor's work area and inside it, and gives null when out of memory or
// after logging a failed creation.
PlatformWindow *createWindowImpl(const WindowDesc *desc);  // null desc: every default
PlatformWindow *windowCreate(const char *title, int width, int height);        // client size in pixels
PlatformWindow *windowCreateScaled(const char *title, int width, int height);  // size in logical units
PlatformWindow *windowCreatePopup(const char *title, int width, int height);   // borderless, logical units
// Owned by parent, with its scale; (0, 0) centres it over the parent on the parent's monitor.
PlatformWindow *windowCreateOwned(const char *title, int width, int height, PlatformWindow *parent, int x, int y);
PlatformWindow *windowCreateOwnedPopup(const char *title, int width, int height, PlatformWindow *parent, int x,
                                       int y);
PlatformWindow *windowCreateEmbedded(HWND nativeParent, int width, int height);  // a child of a foreign window
PlatformWindow *windowCreateLayer(void);  // not offered on Win32: logs and gives null
// Releases relative mouse, capture and the software frame, destroys the window and frees the
// record; null or an already destroyed window is ignored.
void windowDestroy(PlatformWindow *window);
void windowNoteChildChange(PlatformWindow *window);  // nothing on Win32

// Queries and settings. A null window (or one without a native window) is ignored and reads as 0.
void windowShow(PlatformWindow *window);  // also ignored once destroyed
void windowHide(PlatformWindow *window);
void windowHideHandle(HWND hwnd);         // any native window; null is ignored
int windowIsVisible(PlatformWindow *window);    // 1 or 0
int windowIsFocused(PlatformWindow *window);    // 1 when it has the keyboard focus
int windowIsMinimised(PlatformWindow *window);  // 1 or 0
void windowSize(PlatformWindow *window, int *width, int *height);        // stored client size
void windowClientSize(PlatformWindow *window, int *width, int *height);  // from the system
int windowPosition(PlatformWindow *window, int *x, int *y);  // 1 from the system, 0 the stored one
int windowMove(PlatformWindow *window, int x, int y);        // outer position; 1 when moved (stored then)
int windowMoveClient(PlatformWindow *window, int x, int y);  // the client area's top left at (x, y); as windowMove
void windowSetClientSize(PlatformWindow *window, int width, int height);  // a size not above 0 is ignored
// Moves the window centred over `over` (its monitor's work area when null), kept inside the work
// area of that monitor; 1 when moved.
int windowCentreOver(PlatformWindow *window, PlatformWindow *over);
// The work area of the window's monitor (the desktop less task bars); 0 when it cannot be read.
int windowWorkArea(PlatformWindow *window, int *width, int *height);
void windowSetMinSize(PlatformWindow *window, int width, int height);  // client pixels; 0 for none
void windowSetTitle(PlatformWindow *window, const char *title);        // UTF-8; a null title is ignored
float windowScale(PlatformWindow *window);  // 1.0 for null
int windowRefreshHz(PlatformWindow *window);  // 60 for null
int windowCloseRequested(PlatformWindow *window);  // 1 once the user asked to close it
int windowSessionEnding(PlatformWindow *window);   // 1 once the system's session end closes it
void windowClearClose(PlatformWindow *window);
// CursorShape, shown at once when the pointer is over the window; an unknown shape is ignored.
void windowSetCursor(PlatformWindow *window, int shape);
// The instance and window handles (null for a null window); 1 when it has a native window.
int windowNativeHandles(PlatformWindow *window, HINSTANCE *instance, HWND *hwnd);
float platformSystemScale(void);  // system DPI / 96 (platformScaleOf)

// Relative mouse: raw motion summed while on, the cursor held at the client centre while focused.
// 1 when the mode is as asked; 0 for a null or destroyed window or when raw input cannot be had.
int windowSetRelativeMouse(PlatformWindow *window, int on);
int windowClipCursorCentre(PlatformWindow *window);  // clips the cursor to the client centre; 1 when clipped
int windowCursorClipped(PlatformWindow *window);     // 1 while clipped
void windowTakeRawMotion(PlatformWindow *window, float *dx, float *dy);  // the sums since the last take, reset

// Software frame: a top-down 32-bit DIB section.
// The header of a top-down 32-bit BI_RGB picture of width x height (no colour table).
BITMAPINFO platBitmapInfo32(int width, int height);
// A frame of that size (the old one freed when the size differs); 0 for a size not above 0, one
// over 2^29 pixels or when the system refuses it (logged).
int softBufferEnsure(PlatformWindow *window, int width, int height);
int windowSoftFrameEnsure(PlatformWindow *window, int width, int height);  // 0 also once destroyed
uint32_t *windowSoftFramePixels(PlatformWindow *window, int width, int height);  // its pixels, or null
int softBufferPresent(PlatformWindow *window);  // copies the frame to the window; 0 without one

// Sizing rules, kept pure.
float windowScaleOrOne(float scale);                        // below 0.01 counts as 1.0
int windowCreateExtent(int value, float scale, int logical);  // round with logical, at least 1
// Where a new window of outer size *w x *h goes on a monitor's work area: each side cut to the
// work area's, centred over `over` when given (else left at *x, *y), then moved inside the work area.
void windowPlace(const RECT *work, const RECT *over, int *x, int *y, int *w, int *h);
int windowRefreshOf(int vrefresh);                          // below 20 gives 60
float platformScaleOf(unsigned systemDpi, int logPixelsX);  // system DPI / 96, else LOGPIXELSX / 96, else 1

// ---- Event queue ------------------------------------------------------------------------

// Dispatches the thread's pending messages, then the oldest event into out; 1, or 0 (out->kind
// 0) when none is left. Logs once how many events an overflow dropped.
int queuePopEvent(PlatformWindow *window, PlatformEvent *out);
// Appends a copy; a full ring drops its oldest event (logged once a burst). Ignored once destroyed.
void queuePushEvent(PlatformWindow *window, const PlatformEvent *event);
void queuePushText(PlatformWindow *window, uint32_t codePoint);  // EVENT_TEXT; below 32 or past U+10FFFF ignored
void queuePushPointer(PlatformWindow *window, int kind, int x, int y);  // with the window's modifiers
// One UTF-16 unit of WM_CHAR: a surrogate pair becomes one text event, a lone low surrogate is
// dropped, a lone high one goes out as it is before the next unit.
void windowCharInput(PlatformWindow *window, uint32_t unit);
// KeyCode for a virtual key: named keys, digits, lower-case letters, F1-F12, else the printable
// ASCII the keyboard layout gives; 0 for none.
int keyFromVirtualKey(unsigned virtualKey);
HCURSOR cursorLoad(int shape);  // null for shape 1
// The window class's procedure: window messages into events and window fields.
LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Set while a pen or touch pointer is down (process-wide).
extern int platPointerContact;

// user32 entries looked up at run time; an entry left null is looked up when first needed.
// Tests may fill them with stand-ins before use.
struct PlatformUserApi {
  BOOL(WINAPI *getPointerType)(UINT32 pointerId, POINTER_INPUT_TYPE *type);
  BOOL(WINAPI *getPointerPenInfo)(UINT32 pointerId, POINTER_PEN_INFO *info);
  UINT(WINAPI *getDpiForWindow)(HWND hwnd);
  UINT(WINAPI *getDpiForSystem)(void);
};
extern PlatformUserApi platformUserApi;

// ---- System services --------------------------------------------------------------------

// System clipboard through a window (UTF-8 inside, UTF-16 on the clipboard).
// Puts length bytes of text on the clipboard; 1, or 0 for no text or a failure (logged).
int windowClipboardSetText(PlatformWindow *window, const char *text, int length);
// Heap text (the caller frees) with its length, or null (length 0) when there is no text.
char *windowClipboardGetText(PlatformWindow *window, int *length);
int platformClipboardSequence(void *any, uint32_t *number);  // the system's change number; 0

// Folders and files.
int platformExeDir(char *buffer, int size);  // length written; "." when the path is not known
// The first readable of name, EXEDIR/name and EXEDIR/../name, copied into out; null for none.
char *platformFindFile(char *out, int size, const char *name);
int platformAppDataDir(char *buffer, int size);  // APPDATA\EXENAME, formatted length (snprintf)
int platformDocumentsDir(char *buffer, int size);  // USERPROFILE\Documents, formatted length
uint64_t platformFileStamp(const char *path);  // of size and write time, never 0; 0 for no file
uint64_t platformStampOf(uint64_t size, uint64_t writeTime100ns);  // the stamp formula
// Opens an http:// or https:// address in the default browser; 1 on success.
int platformOpenUrl(const char *address);
// Opens an existing local file or folder with its associated program; 1 on success.
int platformOpenPath(const char *path);
// The shell call of the two above (ShellExecuteW "open"); 1 when the shell reports success.
// Tests replace it.
extern int (*platformShellOpen)(const wchar_t *target);

// Input state.
// The cursor's screen position and the button mask (bit 0 left, 1 right, 2 middle); 1, or 0
// when the position cannot be read (0, 0).
int platformMouseState(int *x, int *y, int *buttons);
int platformMouseButtons(int *buttons);  // the mask, with bit 0 while a pen or touch is down; 1
int windowHasCapture(PlatformWindow *window);  // 1 this, 0 another, -1 none or null
void windowCapture(PlatformWindow *window);  // takes the mouse capture; null is ignored
void platformReleaseCapture(void);

// System.
// Keeps the display and system awake while on; the previous execution state (0 on failure).
unsigned long platformKeepAwake(void *any, int on);
void platformSleepNs(uint64_t ns);      // sleeps platformSleepMs(ns)
uint32_t platformSleepMs(uint64_t ns);  // the rounding: ceil to whole ms, 0 gives 1, never INFINITE
int platformCpuCount(void);             // active processors of every group, at least 1
