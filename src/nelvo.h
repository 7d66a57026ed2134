// Creation and destruction of window contexts: the platform window, the renderer (software
// path, with the seam for the deferred GPU start), the theme binding, fonts and scale, and the
// per-window popup window record.
#pragma once
#include "ui/context.h"

struct PopupWindow {
  Context *host;
  Context *popup;
  void *popupPointer;
  void *user1, *user2;
  const void *ownerKey;
  int32_t open;
  float geometry[6];
};

// ---- Creation and destruction (each open call: the new Context, or null when the window or the
// context cannot be made; the window is destroyed with the context) --------------------------
Context *contextInitWindow(PlatformWindow *window, int width, int height, const char *themePath);  // null window: null
void contextDestroy(Context *ctx);  // with everything it owns; null is ignored
// Called by contextDestroy (before its renderer goes) with the renderer, so that a cache can
// release what it made there; one hook, null clears it.
void contextSetRendererReleaseHook(void (*fn)(Renderer *renderer, void *user), void *user);
Context *contextOpenWindow(const char *title, int width, int height);  // px; the preview size when the preview is on
Context *contextOpenWindowScaled(const char *title, int width, int height);  // logical size
Context *contextOpenWindowThemed(const char *title, int width, int height, const char *themePath);  // logical, with a theme
Context *contextOpenPopupWindow(const char *title, int width, int height);  // borderless, logical
Context *contextOpenOwnedWindow(const char *title, int width, int height, Context *parent);  // null parent: unowned
Context *contextOpenChildWindow(const char *title, int width, int height, Context *parent, int x, int y);  // screen x, y; 0, 0 places it
Context *contextOpenChildPopup(const char *title, int width, int height, Context *parent, int x, int y);  // borderless
Context *contextOpenEmbedded(HWND nativeParent, int width, int height);  // a child of a native window
// Builds the context of a new window from its description; the window is destroyed when the
// context cannot be made. Size: the given one, or the window's client size when useClient.
Context *contextOpenFromDesc(const WindowDesc *desc, int width, int height, int useClient, const char *themePath);


// ---- Theme, fonts and scale ------------------------------------------------------------------
void contextThemeReload(Context *ctx, const char *path);  // a refused file keeps the old theme; null ignored
void contextBindTheme(Context *ctx);  // slots, metrics, clear colour, font paths and the scale value
void contextRebuildFonts(Context *ctx);  // replaces the main font; the old one stays when loading fails
void contextSetScale(Context *ctx, float dpiScale);  // fixes the DPI scale; ignored below 0.01
void contextClearScale(Context *ctx);  // the next begin takes the window's DPI scale
Font *contextFontLoad(Context *ctx, const char *path, float sizePx);  // caller owns it; falls back to the built-in font; null when even that fails
Font *contextFontFace(Context *ctx, int face, float sizePx);  // 1 bold, 2 italic, 3 bold italic, 4 mono; null when not found
void contextSetTitle(Context *ctx, const char *utf8);  // at most 511 characters
void contextHideWindow(Context *ctx);  // the window stays alive
int contextWindowFocused(Context *ctx);  // the system keyboard focus is in this window
int contextSetRelativeMouse(Context *ctx, int on);  // 0 without a window
int contextRelativeMouseActive(Context *ctx);  // the cursor is clipped
void contextTakeMouseDelta(Context *ctx, float *dx, float *dy);  // raw motion since the last call; 0, 0 without a window
// The clamped UI scale of a DPI scale and a touch scale.
float contextScaleOf(float dpiScale, float touchScale);


// ---- Popup window record ---------------------------------------------------------------------
PopupWindow *contextPopupHost(Context *ctx);  // made on first use; null when allocation fails
void popupWindowBind(PopupWindow *popup, void *a, void *b);  // user values a, b; owner key b
int contextPopupIsOwner(PopupWindow *popup, const void *key);  // 0 for a null record
void contextPopupInvalidate(PopupWindow *popup, float x, float y, float w, float h, float e, float f);  // closes it unless open with this geometry
void contextPopupClose(PopupWindow *popup);  // destroys the popup context and clears the record
