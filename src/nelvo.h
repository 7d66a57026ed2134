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

Context *contextInitWindow(PlatformWindow *window, int width, int height, const char *themePath);
void contextDestroy(Context *ctx);
Context *contextOpenWindow(const char *title, int width, int height);
Context *contextOpenWindowScaled(const char *title, int width, int height);
Context *contextOpenWindowThemed(const char *title, int width, int height, const char *themePath);
Context *contextOpenPopupWindow(const char *title, int width, int height);
Context *contextOpenOwnedWindow(const char *title, int width, int height, Context *parent);
Context *contextOpenChildWindow(const char *title, int width, int height, Context *parent, int x, int y);
Context *contextOpenChildPopup(const char *title, int width, int height, Context *parent, int x, int y);
Context *contextOpenEmbedded(HWND nativeParent, int width, int height);
// Builds the context of a new window from its description; the window is destroyed when the
// context cannot be made. Size: the given one, or the window's client size when useClient.
Context *contextOpenFromDesc(const WindowDesc *desc, int width, int height, int useClient, const char *themePath);

void contextThemeReload(Context *ctx, const char *path);
void contextBindTheme(Context *ctx);
void contextRebuildFonts(Context *ctx);
void contextSetScale(Context *ctx, float dpiScale);
void contextClearScale(Context *ctx);
Font *contextFontLoad(Context *ctx, const char *path, float sizePx);
Font *contextFontFace(Context *ctx, int face, float sizePx);
void contextSetTitle(Context *ctx, const char *utf8);
void contextHideWindow(Context *ctx);
int contextWindowFocused(Context *ctx);
int contextSetRelativeMouse(Context *ctx, int on);
int contextRelativeMouseActive(Context *ctx);
void contextTakeMouseDelta(Context *ctx, float *dx, float *dy);
// The clamped UI scale of a DPI scale and a touch scale.
float contextScaleOf(float dpiScale, float touchScale);

PopupWindow *contextPopupHost(Context *ctx);
void popupWindowBind(PopupWindow *popup, void *a, void *b);
int contextPopupIsOwner(PopupWindow *popup, const void *key);
void contextPopupInvalidate(PopupWindow *popup, float x, float y, float w, float h, float e, float f);
void contextPopupClose(PopupWindow *popup);
