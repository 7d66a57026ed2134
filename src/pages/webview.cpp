// Pages: the trailer's web view over the WebView2 runtime.
#include "pages/webview.h"

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <string.h>

namespace {

// A COM object as the runtime hands it: a pointer to its table of functions.
struct ComObject {
  void **table;
};

// Slots in the runtime's interface tables (IUnknown takes 0..2), in the runtime's declared order.
enum {
  SLOT_QUERY_INTERFACE = 0,
  SLOT_ADD_REF = 1,
  SLOT_RELEASE = 2,
  SLOT_ENV_CREATE_CONTROLLER = 3,   // ICoreWebView2Environment::CreateCoreWebView2Controller
  SLOT_CTRL_PUT_IS_VISIBLE = 4,     // ICoreWebView2Controller
  SLOT_CTRL_PUT_BOUNDS = 6,
  SLOT_CTRL_CLOSE = 24,
  SLOT_CTRL_GET_WEBVIEW = 25,
  SLOT_WEBVIEW_NAVIGATE = 5,        // ICoreWebView2
  SLOT_WEBVIEW3_MAP_FOLDER = 71,    // ICoreWebView2_3::SetVirtualHostNameToFolderMapping
};

// A COM method takes the object itself as its first argument, so each type below starts with a
// void *. ReleaseFn also serves AddRef, which has the same signature.
typedef HRESULT(STDMETHODCALLTYPE *QueryFn)(void *, const GUID *, void **);
typedef ULONG(STDMETHODCALLTYPE *ReleaseFn)(void *);
typedef HRESULT(STDMETHODCALLTYPE *CreateControllerFn)(void *, HWND, void *);
typedef HRESULT(STDMETHODCALLTYPE *PutVisibleFn)(void *, BOOL);
typedef HRESULT(STDMETHODCALLTYPE *PutBoundsFn)(void *, RECT);
typedef HRESULT(STDMETHODCALLTYPE *CloseFn)(void *);
typedef HRESULT(STDMETHODCALLTYPE *GetWebViewFn)(void *, void **);
typedef HRESULT(STDMETHODCALLTYPE *NavigateFn)(void *, const wchar_t *);
typedef HRESULT(STDMETHODCALLTYPE *MapFolderFn)(void *, const wchar_t *, const wchar_t *, int);
typedef HRESULT(STDAPICALLTYPE *CreateEnvironmentFn)(int, int, const wchar_t *, void *, void *);

// Nothing checks the index or the type here: F must be the signature of the method at that slot in
// the interface the pointer really has, or the call corrupts the stack or lands in another method.
template <typename F>
F slot(void *object, int index) {
  return (F)((ComObject *)object)->table[index];
}

void comAddRef(void *object) { slot<ReleaseFn>(object, SLOT_ADD_REF)(object); }
// Null is accepted, so callers can release a field that was not filled yet; comAddRef has no such
// check.
void comRelease(void *object) {
  if (object) slot<ReleaseFn>(object, SLOT_RELEASE)(object);
}

const GUID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kEnvironmentHandler = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
const GUID kControllerHandler = {0x6C4819F3, 0xC9D8, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
const GUID kWebView3 = {0xA0D6DF20, 0x3B92, 0x416D, {0xAA, 0x0C, 0x43, 0x7A, 0x9C, 0x72, 0x78, 0x57}};

// The runtime calls these by position: the three IUnknown functions first, then Invoke, so the
// field order is fixed.
struct HandlerTable {
  long(__stdcall *queryInterface)(void *, const void *, void **);
  unsigned long(__stdcall *addRef)(void *);
  unsigned long(__stdcall *release)(void *);
  long(__stdcall *invoke)(void *, long, void *);
};
// The table pointer must stay the first field, since the runtime reads the object's address as a
// pointer to its function table. The iid behind it lets both handlers share one QueryInterface.
struct Handler {
  const HandlerTable *table;
  const GUID *iid;
};

const HandlerTable kEnvironmentTable = {webviewHandlerQueryInterface, webviewHandlerAddRef, webviewHandlerRelease,
                                        webviewEnvironmentCreated};
const HandlerTable kControllerTable = {webviewHandlerQueryInterface, webviewHandlerAddRef, webviewHandlerRelease,
                                       webviewControllerCreated};
Handler g_environmentHandler = {&kEnvironmentTable, &kEnvironmentHandler};
Handler g_controllerHandler = {&kControllerTable, &kControllerHandler};
// The completion calls carry no view of ours, so the handlers find it here. One view at a time can
// be served.
TrailerView *g_view;

// Maps the host to the trailer folder and opens "https://HOST/trailer.html"; 1 on success.
int webviewNavigate(TrailerView *v, void *controller) {
  // GetWebView hands over a reference of our own, which is released on success and failure alike;
  // only the controller is kept in the view.
  void *webview = nullptr;
  if (FAILED(slot<GetWebViewFn>(controller, SLOT_CTRL_GET_WEBVIEW)(controller, &webview)) || !webview) return 0;
  void *webview3 = nullptr;
  int ok = 0;
  // Folder mapping exists only from ICoreWebView2_3 on, so a runtime without that interface ends
  // with 0. The derived table begins with the base one, which is why Navigate can be called
  // through webview3 too.
  if (SUCCEEDED(slot<QueryFn>(webview, SLOT_QUERY_INTERFACE)(webview, &kWebView3, &webview3)) && webview3) {
    wchar_t host[128], address[200];
    // The count includes the terminator, so > 1 refuses an empty host as well as a failed
    // conversion. The longest address is 8 + 127 + 13 = 148 characters, which fits in 200. The
    // folder is mapped before Navigate, because the page's host resolves only through that
    // mapping.
    if (MultiByteToWideChar(CP_UTF8, 0, v->host, -1, host, 128) > 1 &&
        _snwprintf(address, 200, L"https://%ls/trailer.html", host) > 0 &&
        SUCCEEDED(slot<MapFolderFn>(webview3, SLOT_WEBVIEW3_MAP_FOLDER)(webview3, host, v->folder, 1)) &&
        SUCCEEDED(slot<NavigateFn>(webview3, SLOT_WEBVIEW_NAVIGATE)(webview3, address)))
      ok = 1;
    comRelease(webview3);
  }
  comRelease(webview);
  return ok;
}

}  // namespace

void webviewAttach(TrailerView *view) { g_view = view; }

// The caller must preset *param: with no visible window it is left untouched. TRUE goes on to the
// next window, FALSE ends the enumeration.
int __stdcall webviewFindWindow(void *window, intptr_t param) {
  if (!IsWindowVisible((HWND)window)) return TRUE;
  *(HWND *)param = (HWND)window;
  return FALSE;
}

int webviewRuntimePath(wchar_t *out, int size) {
  static const wchar_t kKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY roots[2] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  for (HKEY root : roots) {
    HKEY key;
    if (RegOpenKeyExW(root, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) continue;
    // The read is limited to 518 - 2 = 516 bytes, 258 characters, because registry strings may
    // come without a terminator. The one written below then lands at index 258 at most, the last
    // element.
    wchar_t value[259] = {};
    DWORD type = 0, bytes = sizeof value - sizeof(wchar_t);
    LONG got = RegQueryValueExW(key, L"EBWebView", nullptr, &type, (BYTE *)value, &bytes);
    // Closed before the checks, so that no continue leaves the key open.
    RegCloseKey(key);
    if (got != ERROR_SUCCESS || type != REG_SZ || bytes < 2) continue;
    value[bytes / sizeof(wchar_t)] = 0;
    int n = _snwprintf(out, (size_t)size, L"%ls\\EBWebView\\x64\\EmbeddedBrowserWebView.dll", value);
    // _snwprintf gives a negative count when the path is cut and exactly size when there is no
    // room for the terminator; both move on to the next root.
    if (n <= 0 || n >= size) continue;
    if (GetFileAttributesW(out) != INVALID_FILE_ATTRIBUTES) return 1;
  }
  // A failed try may have left the path of a file that does not exist in out.
  if (size > 0) out[0] = 0;
  return 0;
}

int webviewEnvironmentStart(TrailerView *v) {
  wchar_t dll[600];
  if (!webviewRuntimePath(dll, 600)) return 0;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE means this thread already has a single-threaded apartment, which is fine. A thread set
  // up as multithreaded gives an error and is refused, as the runtime needs the former.
  if (com != S_OK && com != S_FALSE) return 0;
  HMODULE module = LoadLibraryW(dll);
  if (!module) return 0;
  CreateEnvironmentFn create = (CreateEnvironmentFn)(void *)GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!create) return 0;
  // Set before the call, since the completion handler clears it: set afterwards, it could stay 1
  // for good if the completion came during the call.
  v->busy = 1;
  if (FAILED(create(1, 0, v->dataFolder, nullptr, &g_environmentHandler))) {
    v->busy = 0;
    return 0;
  }
  return 1;
}

// A return of 1 means only that the request was accepted; the controller itself arrives later in
// webviewControllerCreated.
int webviewControllerStart(TrailerView *v) {
  if (!v->environment) return 0;
  v->busy = 1;
  if (FAILED(slot<CreateControllerFn>(v->environment, SLOT_ENV_CREATE_CONTROLLER)(v->environment, (HWND)v->window,
                                                                                  &g_controllerHandler))) {
    v->busy = 0;
    return 0;
  }
  return 1;
}

// Close shuts the browser view down before our reference goes. The cleared pointer makes a second
// call do nothing.
void webviewControllerClose(TrailerView *v) {
  if (!v->controller) return;
  slot<CloseFn>(v->controller, SLOT_CTRL_CLOSE)(v->controller);
  comRelease(v->controller);
  v->controller = nullptr;
}

// Without a controller the bounds just stay stored; webviewControllerCreated applies them once
// there is one.
void webviewControllerBounds(TrailerView *v) {
  if (!v->controller) return;
  RECT r = {v->bounds[0], v->bounds[1], v->bounds[2], v->bounds[3]};
  slot<PutBoundsFn>(v->controller, SLOT_CTRL_PUT_BOUNDS)(v->controller, r);
}

// The controller goes before the environment that created it. Clearing g_view makes a completion
// that arrives later return without touching v.
void webviewFree(TrailerView *v) {
  webviewControllerClose(v);
  comRelease(v->environment);
  v->environment = nullptr;
  if (g_view == v) g_view = nullptr;
}

long __stdcall webviewHandlerQueryInterface(void *object, const void *iid, void **out) {
  const Handler *h = (const Handler *)object;
  if (out && iid && (IsEqualGUID(*(const GUID *)iid, kUnknown) || IsEqualGUID(*(const GUID *)iid, *h->iid))) {
    *out = object;
    return S_OK;
  }
  if (out) *out = nullptr;
  return E_NOINTERFACE;
}
unsigned long __stdcall webviewHandlerAddRef(void *) { return 1; }
unsigned long __stdcall webviewHandlerRelease(void *) { return 1; }

// Keeps the environment and goes straight on to the controller. The result is reported through
// v->state, and the runtime gets S_OK on every path.
long __stdcall webviewEnvironmentCreated(void *, long result, void *environment) {
  TrailerView *v = g_view;
  if (!v) return S_OK;
  v->busy = 0;
  if (SUCCEEDED(result) && environment) {
    // The argument is only lent for the call, so a reference is taken to keep it. Taking it before
    // the old one is released also holds if both are the same object.
    comAddRef(environment);
    comRelease(v->environment);
    v->environment = environment;
    // The trailer may have been dropped while the creation ran; the environment is still kept for
    // a later webviewControllerStart.
    if (v->state != TRAILER_CREATING) return S_OK;
    if (!webviewControllerStart(v)) v->state = TRAILER_FAILED;
  } else if (v->state == TRAILER_CREATING) {
    v->state = TRAILER_FAILED;
  }
  return S_OK;
}

long __stdcall webviewControllerCreated(void *, long result, void *controller) {
  TrailerView *v = g_view;
  if (!v) return S_OK;
  v->busy = 0;
  if (!(SUCCEEDED(result) && controller)) {
    if (v->state == TRAILER_CREATING) v->state = TRAILER_FAILED;
    return S_OK;
  }
  comAddRef(controller);
  webviewControllerClose(v);
  v->controller = controller;
  // No longer wanted by the time it arrived. It was stored first so that webviewControllerClose
  // both closes it and drops the reference just taken.
  if (v->state != TRAILER_CREATING) {
    webviewControllerClose(v);
    return S_OK;
  }
  if (!webviewNavigate(v, controller)) {
    // The controller stays in the view here, hidden by no call of ours, until
    // webviewControllerClose or webviewFree.
    v->state = TRAILER_FAILED;
    return S_OK;
  }
  // Placed before it is shown, so it does not appear at a wrong position. READY is set last, after
  // navigation was accepted.
  webviewControllerBounds(v);
  slot<PutVisibleFn>(controller, SLOT_CTRL_PUT_IS_VISIBLE)(controller, TRUE);
  v->state = TRAILER_READY;
  return S_OK;
}

void *webviewEnvironmentHandler(void) { return &g_environmentHandler; }
void *webviewControllerHandler(void) { return &g_controllerHandler; }
