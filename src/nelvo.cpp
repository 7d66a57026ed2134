// Framework UI: window contexts: creation with the renderer, theme and fonts, destruction, theme reloads,
// scale, font faces and the popup window record.
#include "nelvo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/control.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "ui/context_internal.h"
#include "ui/formfactor.h"
#include "vk/vk_swapchain.h"

// Turns a window description into a drawable context and takes it apart again. The open calls fill
// a WindowDesc and go through contextOpenFromDesc, which makes the platform window and hands it to
// contextInitWindow for the renderer, theme, scale and fonts, in that order. Fonts come last
// because they need the renderer, the frame arena, the font paths of the bound theme and the UI
// scale. A theme reload repeats the bind and font steps on a living context. Theme and GPU work is
// reached through function tables whose entries may be null, and a null entry selects a fallback.
static const char *const kSrc = "src/nelvo";

// The product is held between 1 and 3: 1.5 * 1.25 gives 1.875, 2 * 2 gives 3, and 0.5 * 1 gives 1.
float contextScaleOf(float dpiScale, float touchScale) {
  float s = dpiScale * touchScale;
  // Written as a negated comparison so that a NaN product, which fails every ordering test, also
  // becomes 1.
  if (!(s >= 1.0f)) s = 1.0f;
  if (s > 3.0f) s = 3.0f;
  return s;
}

// A theme goes back through the table that made it; plain free serves when the table has no
// destroy entry.
static void theme_release(Theme *theme) {
  if (!theme) return;
  if (contextThemeApi.destroy) contextThemeApi.destroy(theme);
  else free(theme);
}

// Defaults are written first and the theme's view is laid over them, so a context without a theme
// still gets complete view values. colorSlots and metrics are fetched from ctx->theme, so this
// must run again whenever that pointer changes. The scale is set here but the fonts are not, which
// is why both callers go on to contextRebuildFonts.
void contextBindTheme(Context *ctx) {
  if (!ctx) return;
  contextThemeDefaults(&ctx->view);
  if (ctx->theme && contextThemeApi.view) contextThemeApi.view(ctx->theme, &ctx->view);
  ctx->colorSlots = ctx->theme && contextThemeApi.colorSlots ? contextThemeApi.colorSlots(ctx->theme) : nullptr;
  ctx->metrics = ctx->theme && contextThemeApi.metrics ? contextThemeApi.metrics(ctx->theme) : nullptr;
  ctx->skinTheme = ctx->theme;
  ctx->clearColor = ctx->view.clear;
  ctx->fontSize = ctx->view.fontSize;
  memcpy(ctx->fontPaths, ctx->view.fontPaths, sizeof ctx->fontPaths);
  // Needs the view filled above, since the touch scale is a theme value; without touch scaling the
  // factor is 1.
  float s = contextScaleOf(ctx->dpiScale, ctx->touchScaling ? ctx->view.touchScale : 1.0f);
  if (s != ctx->uiScale) ctx->uiScale = s;
}

// An empty result means no path was given. A path that cannot be resolved is passed on unchanged,
// so the loader still gets to try it.
static void resolve_font(const char *path, char *out, size_t size) {
  out[0] = 0;
  if (!path || !path[0]) return;
  if (!fontResolvePath(path, out, size)) snprintf(out, size, "%s", path);
}

static void font_scales(Context *ctx, Font *f) {
  fontSetUiScale(f, ctx->uiScale);
  fontSetLineScale(f, ctx->view.textLineScale);
}

// The pixel size is the theme's font size times the UI scale, with a floor of 4: size 14 at scale
// 1.5 loads at 21 px. The rebuild counter goes up even when no font object could be made.
void contextRebuildFonts(Context *ctx) {
  if (!ctx) return;
  float px = ctx->fontSize * ctx->uiScale;
  if (px < 4) px = 4;
  fontDestroy(ctx->font);
  ctx->font = fontCreate();
  ctx->fontRebuilds++;
  if (!ctx->font) return;
  char icon[CONTEXT_PATH];
  resolve_font(ctx->fontPaths[1], icon, sizeof icon);
  // Stays 0 both when the theme names no text font and when loading it fails, so one default load
  // below covers the two cases. The icon font is passed along in either case.
  int ok = 0;
  if (ctx->fontPaths[0][0]) {
    char text[CONTEXT_PATH];
    resolve_font(ctx->fontPaths[0], text, sizeof text);
    ok = fontLoad(ctx->renderer, ctx->frameArena, ctx->font, text, icon[0] ? icon : nullptr, px);
  }
  if (!ok) fontLoadDefault(ctx->renderer, ctx->frameArena, ctx->font, icon[0] ? icon : nullptr, px);
  font_scales(ctx, ctx->font);
}

// On success the context owns the renderer. On failure everything made here is already released
// and ctx->renderer is still null, so the caller's cleanup does not release it a second time.
static int renderer_make(Context *ctx, int deferred, int softwareOnly) {
  Renderer *r = rendererAlloc();
  if (!r) return 0;
  int ok;
  if (deferred || softwareOnly || !contextGpuApi.vulkanInit) {
    ok = gpuSoftInit(r);
  } else {
    ok = contextGpuApi.vulkanInit(r);
    // Refused while the first window's deferred start has not yet settled the path (a CPU-only
    // device): this window draws in software, as every later one will.
    if (!ok) {
      // The refused start is shut down first, because the software path is then set up in the same
      // Renderer object.
      gpuShutdown(r);
      ok = gpuSoftInit(r);
    }
  }
  if (!ok) {
    gpuShutdown(r);
    rendererDestroy(r);
    return 0;
  }
  ctx->renderer = r;
  return 1;
}

// The pointers are left as they were after the frees, so this may run only just before the context
// itself is freed.
static void context_free_lists(Context *ctx) {
  free(ctx->deferred);
  free(ctx->heldEvents);
  free(ctx->samples);
  if (ctx->colorPopup) {
    if (colorPopupApi.free) colorPopupApi.free(ctx->colorPopup);
    else free(ctx->colorPopup);
  }
  contextMenuFree(ctx->contextMenu);
  free(ctx->shortcuts);
  free(ctx->focusList);
  free(ctx->focusPrev);
  free(ctx->trapStack);
  free(ctx->overlays);
  free(ctx->overlaysNext);
  free(ctx->hits);
  free(ctx->hitsPrev);
  free(ctx->snapshot);
  free(ctx->containers);
  free(ctx->idStack);
}

// The swapchain is detached before the GPU side shuts down, and the object goes last. The pointer
// is cleared and tested, so a context whose renderer was never made passes through unharmed.
static void renderer_release(Context *ctx) {
  if (!ctx->renderer) return;
  vkSwapDetach(ctx->renderer);
  gpuShutdown(ctx->renderer);
  rendererDestroy(ctx->renderer);
  ctx->renderer = nullptr;
}

// When this returns null the window still belongs to the caller; contextOpenFromDesc destroys it
// in that case. The context starts zeroed, so at the fail label each pointer is null unless its
// step was reached.
Context *contextInitWindow(PlatformWindow *window, int width, int height, const char *themePath) {
  bootTraceMark("ctx:enter");
  contextThemeApiInstall();
  controlsInstall();
  int vkCore = contextGpuApi.vulkanCoreExists && contextGpuApi.vulkanCoreExists();
  const char *noDefer = getenv("NEL_NO_DEFER");
  // The GPU start is put off only while no Vulkan core exists and no renderer is alive, which
  // means for a first window. NEL_NO_DEFER starting with '1' turns this off.
  int deferred = !vkCore && gpuLiveRendererCount() == 0 && !(noDefer && noDefer[0] == '1');
  int softwareOnly = contextGpuApi.cardRejected && contextGpuApi.cardRejected();

  Context *ctx = (Context *)calloc(1, sizeof(Context));
  if (!ctx) return nullptr;
  // Without a create entry the context simply runs without a theme, while a create call that
  // returns null ends the whole start.
  if (contextThemeApi.create) {
    ctx->theme = contextThemeApi.create();
    if (!ctx->theme) {
      KVT_LOG(LOG_ERROR, kSrc, "theme allocation failed");
      free(ctx);
      return nullptr;
    }
    if (contextThemeApi.resetDefaults) contextThemeApi.resetDefaults(ctx->theme);
  }
  formFactorLoad();
  // Touch scaling has to be set before the theme is bound, because the scale computed there
  // depends on it.
  if (formFactorPreview(nullptr, nullptr)) {
    ctx->preview = 1;
    ctx->touchScaling = 1;
    ctx->pointerKind = POINTER_TOUCH;
  }
  // The three startup log lines all measure from this point, so they are cumulative: the fonts
  // figure includes the renderer and theme time.
  uint64_t t0 = timeNowNs();

  ctx->frameArena = bumpCreate(CONTEXT_ARENA_BYTES);
  if (!ctx->frameArena || !window) goto fail;
  ctx->window = window;
  if (!renderer_make(ctx, deferred, softwareOnly)) goto fail;
  if (!vkSwapAttach(ctx->renderer, window)) {
    KVT_LOG(LOG_ERROR, kSrc, "renderer failed to attach to the window");
    goto fail;
  }
  KVT_LOG(LOG_INFO, kSrc, "startup: renderer %.1f ms", (double)(timeNowNs() - t0) / 1e6);
  // The software path (a frame has not been shown yet, so rendererIsSoftware would still say 0).
  if (ctx->renderer->backend && ctx->renderer->backend->soft) {
    // softStart belongs to a deferred start. A renderer that is in software for another reason,
    // such as a rejected card, gets just the soft buffer.
    if (deferred && contextGpuApi.softStart) contextGpuApi.softStart(ctx->renderer);
    if (!window->destroyed) softBufferEnsure(window, width, height);
  }
  ctx->dpiScale = windowScaleOrOne(window->scale);
  ctx->width = width;
  ctx->height = height;
  {
    const char *env = getenv("NEL_THEME");
    const char *path = themePath;
    // A non-empty NEL_THEME wins over the caller's path, and themeFromEnv records that it did.
    if (env && env[0]) {
      path = env;
      ctx->themeFromEnv = 1;
      KVT_LOG(LOG_INFO, kSrc, "theme from NEL_THEME: %s", env);
    }
    if (path) {
      snprintf(ctx->themePath, sizeof ctx->themePath, "%s", path);
      ctx->themeFileTime = 0;
      int ok = ctx->theme && contextThemeApi.loadFile && contextThemeApi.loadFile(ctx->theme, ctx->themePath);
      if (!ok) {
        KVT_LOG(LOG_WARN, kSrc, "theme %s refused; compiled defaults in use", ctx->themePath);
        // Reset again, so that the bind below works from defaults whatever the refused load left
        // in the theme. themePath keeps the refused path.
        if (ctx->theme && contextThemeApi.resetDefaults) contextThemeApi.resetDefaults(ctx->theme);
      }
    }
  }
  contextBindTheme(ctx);
  KVT_LOG(LOG_INFO, kSrc, "startup: theme %.1f ms", (double)(timeNowNs() - t0) / 1e6);
  {
    float s = contextScaleOf(ctx->dpiScale, ctx->touchScaling ? ctx->view.touchScale : 1.0f);
    if (s != ctx->uiScale) ctx->uiScale = s;
  }
  contextRebuildFonts(ctx);
  KVT_LOG(LOG_INFO, kSrc, "startup: fonts %.1f ms", (double)(timeNowNs() - t0) / 1e6);
  {
    int hz = windowRefreshOf(windowRefreshHz(window));
    // Nanoseconds per frame, rounded down: 60 Hz gives 16666666. hz is the divisor and must not be
    // 0.
    ctx->framePeriod = 1000000000ull / (uint64_t)hz;
  }
  ctx->frameStart = ctx->lastFrame = contextClockNs();
  ctx->dt = 0;
  ctx->redrawRequested = 0;
  ctx->inputSeen = 0;
  ctx->presentedWidth = width;
  ctx->presentedHeight = height;
  // Far outside the window, so nothing lies under the pointer before a real position arrives.
  ctx->pointerX = ctx->pointerY = -10000.0f;
  ctx->pressure = 1.0f;
  ctx->longPressMs = 400;
  return ctx;

fail:
  fontDestroy(ctx->font);
  renderer_release(ctx);
  bumpFree(ctx->frameArena);
  theme_release(ctx->theme);
  free(ctx);
  return nullptr;
}

// One slot shared by all contexts; setting a new hook replaces the former one for every window.
static void (*g_renderer_release_hook)(Renderer *renderer, void *user);
static void *g_renderer_release_user;

void contextSetRendererReleaseHook(void (*fn)(Renderer *renderer, void *user), void *user) {
  g_renderer_release_hook = fn;
  g_renderer_release_user = fn ? user : nullptr;
}

// The order matters. The hook runs while the renderer still works, a popup's own context is
// destroyed before its host loses anything, the font goes before the renderer it was loaded with,
// and the window goes after the swapchain has been detached from it.
void contextDestroy(Context *ctx) {
  if (!ctx) return;
  if (g_renderer_release_hook && ctx->renderer) g_renderer_release_hook(ctx->renderer, g_renderer_release_user);
  if (ctx->popupWindow) {
    contextPopupClose(ctx->popupWindow);
    free(ctx->popupWindow);
    ctx->popupWindow = nullptr;
  }
  fontDestroy(ctx->font);
  theme_release(ctx->theme);
  renderer_release(ctx);
  contextLabelListDrop(ctx);
  windowDestroy(ctx->window);
  bumpFree(ctx->frameArena);
  context_free_lists(ctx);
  free(ctx);
}

Context *contextOpenFromDesc(const WindowDesc *desc, int width, int height, int useClient, const char *themePath) {
  PlatformWindow *w = createWindowImpl(desc);
  if (!w) return nullptr;
  int cw = 0, ch = 0;
  windowClientSize(w, &cw, &ch);
  // For a request of 1440 x 900 with a client area of 1440 x 860, the context is made 1440 x 860.
  // A client size of 0 is ignored here unless useClient is set, and a client area larger than
  // asked does not enlarge the context.
  if (useClient || (cw > 0 && ch > 0 && (cw < width || ch < height))) {  // cut to the work area
    width = cw;
    height = ch;
  }
  Context *ctx = contextInitWindow(w, width, height, themePath);
  if (!ctx) windowDestroy(w);  // the window was made here and goes with the failed context
  return ctx;
}

static WindowDesc desc_of(const char *title, int width, int height) {
  WindowDesc d;
  memset(&d, 0, sizeof d);
  d.title = title;
  d.width = width;
  d.height = height;
  return d;
}

// The preview size in place of the given one while the preview is on; 1 then.
static int preview_size(int *width, int *height) {
  formFactorLoad();
  return formFactorPreview(width, height);
}

Context *contextOpenWindow(const char *title, int width, int height) {
  WindowDesc d = desc_of(title, width, height);
  // The preview size is written into the description and counts as logical, so the context takes
  // its size from the client area instead of the pixel arguments.
  if (preview_size(&d.width, &d.height)) {
    d.logicalSize = 1;
    return contextOpenFromDesc(&d, d.width, d.height, 1, nullptr);
  }
  return contextOpenFromDesc(&d, width, height, 0, nullptr);
}

Context *contextOpenWindowScaled(const char *title, int width, int height) {
  return contextOpenWindowThemed(title, width, height, nullptr);
}

Context *contextOpenWindowThemed(const char *title, int width, int height, const char *themePath) {
  preview_size(&width, &height);
  WindowDesc d = desc_of(title, width, height);
  d.logicalSize = 1;
  // The given size is logical while the context works in client pixels, so the window's real
  // client size is read back.
  return contextOpenFromDesc(&d, width, height, 1, themePath);
}

Context *contextOpenPopupWindow(const char *title, int width, int height) {
  WindowDesc d = desc_of(title, width, height);
  d.popup = 1;
  d.logicalSize = 1;
  return contextOpenFromDesc(&d, width, height, 1, nullptr);
}

Context *contextOpenOwnedWindow(const char *title, int width, int height, Context *parent) {
  WindowDesc d = desc_of(title, width, height);
  d.parent = parent ? parent->window : nullptr;
  return contextOpenFromDesc(&d, width, height, 0, nullptr);
}

Context *contextOpenChildWindow(const char *title, int width, int height, Context *parent, int x, int y) {
  WindowDesc d = desc_of(title, width, height);
  d.parent = parent ? parent->window : nullptr;
  d.x = x;
  d.y = y;
  return contextOpenFromDesc(&d, width, height, 0, nullptr);
}

Context *contextOpenChildPopup(const char *title, int width, int height, Context *parent, int x, int y) {
  WindowDesc d = desc_of(title, width, height);
  d.parent = parent ? parent->window : nullptr;
  d.x = x;
  d.y = y;
  d.popup = 1;
  return contextOpenFromDesc(&d, width, height, 0, nullptr);
}

Context *contextOpenEmbedded(HWND nativeParent, int width, int height) {
  WindowDesc d = desc_of(nullptr, width, height);
  d.embed = 1;
  d.nativeParent = nativeParent;
  return contextOpenFromDesc(&d, width, height, 0, nullptr);
}

void contextThemeReload(Context *ctx, const char *path) {
  if (!ctx || !path) return;
  contextThemeApiInstall();
  if (!contextThemeApi.create) return;
  // The file is read into a separate theme, so any failure up to the swap discards just that one
  // and leaves the context untouched.
  Theme *fresh = contextThemeApi.create();
  if (!fresh) return;
  if (contextThemeApi.resetDefaults) contextThemeApi.resetDefaults(fresh);
  if (!contextThemeApi.loadFile || !contextThemeApi.loadFile(fresh, path)) {
    theme_release(fresh);
    return;
  }
  Theme *old = ctx->theme;
  ctx->theme = fresh;
  if (ctx->skinTheme == old) ctx->skinTheme = fresh;  // never paint skins from the released theme
  // Until contextBindTheme has run, colorSlots and metrics still come from the theme released
  // here, so nothing may read them in between.
  theme_release(old);
  snprintf(ctx->themePath, sizeof ctx->themePath, "%s", path);
  ctx->themeFileTime = 0;
  contextBindTheme(ctx);
  contextRebuildFonts(ctx);
}

void contextSetScale(Context *ctx, float dpiScale) {
  if (!ctx || dpiScale < 0.01f) return;
  ctx->scaleOverride = dpiScale;
  ctx->dpiScale = dpiScale;
  float s = contextScaleOf(dpiScale, ctx->touchScaling ? ctx->view.touchScale : 1.0f);
  // Fonts are rebuilt only when the clamped value changes: going from 0.5 to 0.8 gives 1 both
  // times and keeps the font.
  if (s != ctx->uiScale) {
    ctx->uiScale = s;
    contextRebuildFonts(ctx);
  }
}

void contextClearScale(Context *ctx) {
  if (ctx) ctx->scaleOverride = 0;
}

// An empty path means the theme's text font. sizePx is used as given, not multiplied by the UI
// scale as in contextRebuildFonts, so the caller passes final pixels.
Font *contextFontLoad(Context *ctx, const char *path, float sizePx) {
  if (!ctx) return nullptr;
  Font *f = fontCreate();
  if (!f) return nullptr;
  char icon[CONTEXT_PATH];
  resolve_font(ctx->fontPaths[1], icon, sizeof icon);
  const char *text = (path && path[0]) ? path : ctx->fontPaths[0];
  int ok = 0;
  if (text && text[0]) ok = fontLoad(ctx->renderer, ctx->frameArena, f, text, icon[0] ? icon : nullptr, sizePx);
  if (!ok) ok = fontLoadDefault(ctx->renderer, ctx->frameArena, f, icon[0] ? icon : nullptr, sizePx);
  if (!ok) {
    fontDestroy(f);
    return nullptr;
  }
  font_scales(ctx, f);
  return f;
}

Font *contextFontFace(Context *ctx, int face, float sizePx) {
  if (!ctx || face < 1 || face > 4) return nullptr;
  // Maps a face to its index in fontPaths, where 0 and 1 hold the text and icon fonts. Face 1
  // reads slot 2 and face 4 reads slot 5; entry 0 is a filler.
  static const int kSlot[5] = {0, 2, 3, 4, 5};
  const char *path = ctx->fontPaths[kSlot[face]];
  if (face == 4 && !path[0]) path = "themes/default/fonts/DejaVuSansMono.ttf";
  if (!path[0]) return nullptr;
  char found[CONTEXT_PATH];
  // Resolved here because contextFontLoad would quietly fall back to another font, while a caller
  // asking for a face needs null when its file is not found.
  if (!fontResolvePath(path, found, sizeof found)) {
    KVT_LOG(LOG_WARN, kSrc, "font face %d: %s not found", face, path);
    return nullptr;
  }
  return contextFontLoad(ctx, found, sizePx);
}

void contextSetTitle(Context *ctx, const char *utf8) {
  if (ctx && ctx->window && utf8) windowSetTitle(ctx->window, utf8);
}
void contextHideWindow(Context *ctx) {
  if (ctx && ctx->window) windowHide(ctx->window);
}
int contextWindowFocused(Context *ctx) { return ctx && ctx->window ? windowIsFocused(ctx->window) : 0; }
int contextSetRelativeMouse(Context *ctx, int on) {
  return ctx && ctx->window ? windowSetRelativeMouse(ctx->window, on) : 0;
}
int contextRelativeMouseActive(Context *ctx) {
  return ctx && ctx->window ? windowCursorClipped(ctx->window) : 0;
}
void contextTakeMouseDelta(Context *ctx, float *dx, float *dy) {
  // With either pointer null the motion is not taken from the window at all.
  if (!dx || !dy) return;
  *dx = 0;
  *dy = 0;
  if (ctx && ctx->window) windowTakeRawMotion(ctx->window, dx, dy);
}

// ---- Popup window record ----------------------------------------------------------------

PopupWindow *contextPopupHost(Context *ctx) {
  if (!ctx) return nullptr;
  // The record belongs to the context and stays allocated when its popup closes; contextDestroy
  // frees it.
  if (!ctx->popupWindow) {
    ctx->popupWindow = (PopupWindow *)calloc(1, sizeof(PopupWindow));
    if (!ctx->popupWindow) return nullptr;
    ctx->popupWindow->host = ctx;
  }
  return ctx->popupWindow;
}

void popupWindowBind(PopupWindow *popup, void *a, void *b) {
  if (!popup) return;
  popup->user1 = a;
  popup->user2 = b;
  popup->ownerKey = b;
}

// A cleared record has a null owner key, so a null key matches it.
int contextPopupIsOwner(PopupWindow *popup, const void *key) { return popup && popup->ownerKey == key; }

void contextPopupInvalidate(PopupWindow *popup, float x, float y, float w, float h, float e, float f) {
  if (!popup || !popup->host || !popup->host->window) return;
  const float g[6] = {x, y, w, h, e, f};
  // The comparison is by bytes, so the slightest change in one of the six values closes the popup.
  // The new values are not stored here, and the old geometry stays in the record.
  if (popup->open && memcmp(g, popup->geometry, sizeof g) == 0) return;
  contextDestroy(popup->popup);
  popup->popup = nullptr;
  popup->popupPointer = nullptr;
  popup->open = 0;
  popup->ownerKey = nullptr;
}

// The user values survive the close. The popup's context is destroyed before the pointer is
// cleared, and destroying a null popup does nothing, so closing twice is harmless.
void contextPopupClose(PopupWindow *popup) {
  if (!popup) return;
  contextDestroy(popup->popup);
  popup->popup = nullptr;
  popup->popupPointer = nullptr;
  popup->ownerKey = nullptr;
  popup->open = 0;
  memset(popup->geometry, 0, sizeof popup->geometry);
}
