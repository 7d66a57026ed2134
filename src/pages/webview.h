// Pages: the embedded web view of the trailer, a small layer over the WebView2 runtime's COM
// interfaces (only the calls the trailer makes, by their slots) and its two completion handlers.
// UI thread only; the runtime calls the handlers from the window's message pump.
#pragma once
#include <stdint.h>
#include <wchar.h>

enum { TRAILER_NONE = 0, TRAILER_CREATING = 1, TRAILER_READY = 2, TRAILER_FAILED = 3, TRAILER_PATH_MAX = 1200 };

struct TrailerView {
  int32_t state;    // TRAILER_*
  int32_t visible;
  char videoId[12];
  void *window;     // the main window (HWND)
  int32_t bounds[4];  // left, top, right, bottom in window pixels
  void *environment, *controller;  // runtime objects, AddRef'd
  int32_t busy;     // an asynchronous creation runs
  wchar_t folder[TRAILER_PATH_MAX];      // the trailer page's folder, '\' separated
  wchar_t dataFolder[TRAILER_PATH_MAX];  // the runtime's user data folder
  int32_t gameId;
  char host[128];   // host name the trailer folder is mapped to
};

// The view the handlers act on; before it is set they do nothing.
void webviewAttach(TrailerView *view);
// EnumThreadWindows callback: stores the first visible window into *(HWND *)param and stops.
int __stdcall webviewFindWindow(void *window, intptr_t param);
// The runtime's DLL path from the "EBWebView" value of the client-state key (32-bit view, local
// machine then current user) when that file exists; 0 when the runtime is missing.
int webviewRuntimePath(wchar_t *out, int size);
// Starts the environment: COM apartment, the DLL and its creation entry, busy set; 0 on any
// failure (busy cleared again).
int webviewEnvironmentStart(TrailerView *view);
// Asks the kept environment for a controller of the main window; 0 when the call failed at once.
int webviewControllerStart(TrailerView *view);
// Closes and releases the controller when one exists.
void webviewControllerClose(TrailerView *view);
// Hands the stored bounds to the controller (put_Bounds).
void webviewControllerBounds(TrailerView *view);
// Releases the environment and forgets the view (teardown).
void webviewFree(TrailerView *view);

// The handlers' functions (exposed for tests that stand in for the runtime).
long __stdcall webviewHandlerQueryInterface(void *object, const void *iid, void **out);
unsigned long __stdcall webviewHandlerAddRef(void *object);   // 1: the objects are static
unsigned long __stdcall webviewHandlerRelease(void *object);  // 1
long __stdcall webviewEnvironmentCreated(void *object, long result, void *environment);
long __stdcall webviewControllerCreated(void *object, long result, void *controller);
// The two handler objects (environment, controller).
void *webviewEnvironmentHandler(void);
void *webviewControllerHandler(void);
