// Form-factor preview: the process-wide size, touch simulation, insets and the simulated chrome.
#include "ui/formfactor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"

// Keeps one process-wide preview size and makes a context behave like a handheld device. The size
// is settled once, by formFactorLoad from the environment or by formFactorSet, and
// formFactorPreview hands it out; the context hooks test ctx->preview and do not read these
// globals. Mouse events become touch events, contextPreviewInsets works out the simulated bars and
// keyboard, and contextPreviewChrome draws them from the stored insets, so the insets have to be
// computed first.
static const char *kSrc = "src/ui/context";

static int gLoaded, gOn, gWidth, gHeight;

int formFactorParse(const char *value, int *width, int *height) {
  if (!value || !value[0]) return 0;
  int w = 0, h = 0;
  if (strcmp(value, "phone") == 0) {
    w = 412;
    h = 915;
  } else if (strcmp(value, "tablet") == 0) {
    w = 800;
    h = 1280;
  } else if (sscanf(value, "%dx%d", &w, &h) != 2 || w < 100 || w > 8000 || h < 100 || h > 8000) {
    return 0;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

void formFactorLoad(void) {
  if (gLoaded) return;
  // Set before the value is parsed, so a refused value is logged once and not tried again.
  gLoaded = 1;
  const char *v = getenv("NEL_FORM_FACTOR");
  if (!v || !v[0]) return;
  if (!formFactorParse(v, &gWidth, &gHeight)) {
    KVT_LOG(LOG_ERROR, kSrc, "NEL_FORM_FACTOR=%s is not phone, tablet or WIDTHxHEIGHT in dp, preview is off", v);
    return;
  }
  gOn = 1;
  KVT_LOG(LOG_INFO, kSrc,
          "form factor preview on: %dx%d dp, touch emulation, simulated system bars and keyboard, Ctrl+Alt+R rotates",
          gWidth, gHeight);
}

int formFactorPreview(int *width, int *height) {
  if (!gOn) return 0;
  if (width) *width = gWidth;
  if (height) *height = gHeight;
  return 1;
}

void formFactorReset(void) { gLoaded = gOn = gWidth = gHeight = 0; }

void formFactorSet(int on, int width, int height) {
  gLoaded = 1;
  gOn = on ? 1 : 0;
  gWidth = width;
  gHeight = height;
}

int contextPreviewOn(Context *ctx) { return ctx ? ctx->preview : 0; }

void contextPreviewRotate(Context *ctx) {
  if (!ctx || !ctx->preview || !ctx->window) return;
  // The sides are passed swapped: a 412x915 window becomes 915x412.
  windowSetClientSize(ctx->window, ctx->height, ctx->width);
  ctx->redrawRequested = 1;
}

int contextPreviewPointer(Context *ctx, PlatformEvent *ev, void (*apply)(Context *, const PlatformEvent *)) {
  if (!ctx || !ev) return 0;
  if (ev->kind == EVENT_WHEEL) return 1;
  if (ev->kind == EVENT_POINTER_MOVE) {
    // A finger does not hover, so a move without the primary button held is dropped.
    if (!(ctx->buttons & 1)) return 0;
    ev->penTool = POINTER_TOUCH;
    return 1;
  }
  if (ev->kind != EVENT_BUTTON_DOWN && ev->kind != EVENT_BUTTON_UP) return 1;
  if (ev->button != BUTTON_LEFT) return 0;
  // A touch can land anywhere without moves before it, so a move to the same place goes through
  // apply first and the context knows the position before the button event.
  PlatformEvent move = *ev;
  move.kind = EVENT_POINTER_MOVE;
  move.penTool = POINTER_TOUCH;
  apply(ctx, &move);
  ev->penTool = POINTER_TOUCH;
  if (ev->kind == EVENT_BUTTON_UP) ctx->touchReleased = 1;
  return 1;
}

void contextPreviewInsets(Context *ctx) {
  if (!ctx || !ctx->preview) return;
  float dpi = ctx->dpiScale > 0 ? ctx->dpiScale : 1.0f;
  int landscape = ctx->width > ctx->height;
  int status = (int)(dpi * (landscape ? 30.0f : 58.0f));
  // In portrait at a scale of 2 this gives 116 pixels for the status bar and 96 for the navigation
  // bar.
  int nav = (int)(dpi * (landscape ? 24.0f : 48.0f));
  int keyboard = ctx->keyboardShown ? (int)((float)ctx->height * (landscape ? 0.45f : 0.33f)) : 0;
  int next[5] = {0, status, 0, nav, keyboard};
  if (memcmp(next, ctx->insets, sizeof next) != 0) {
    memcpy(ctx->insets, next, sizeof next);
    // Restarted only when an inset differs from the stored ones.
    ctx->insetFrames = 3;
  }
  Rect safe;
  contextSafeArea(ctx, &safe);
  ctx->cursorX = safe.x;
  ctx->cursorY = safe.y;
}

void contextPreviewChrome(Context *ctx) {
  if (!ctx || !ctx->preview || ctx->measurePass || !ctx->renderer) return;
  Renderer *r = ctx->renderer;
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  // Size and insets are in pixels; dividing by the UI scale gives drawing units.
  float W = (float)ctx->width / s, H = (float)ctx->height / s;
  float bar = (float)ctx->insets[1] / s, nav = (float)ctx->insets[3] / s, k = (float)ctx->insets[4] / s;
  const Color shade{0, 0, 0, 0.35f}, text{1, 1, 1, 0.9f}, keys{0.12f, 0.12f, 0.14f, 1.0f}, home{1, 1, 1, 0.7f};
  if (W > 0 && bar > 0) drawRect(r, 0, 0, W, bar, &shade);
  Font *f = ctx->font;
  if (f) {
    float fs = f->scale > 0 ? f->scale : 1.0f;
    fontDrawText(r, f, "9:41", 16, (bar - (f->ascent - f->descent) * fs) / 2, &text);
  }
  if (ctx->keyboardShown && W > 0 && k > 0) {
    drawRect(r, 0, H - k, W, k, &keys);
    if (f) fontDrawText(r, f, "keyboard (preview)", 16, H - k + 12, &text);
  }
  // The bar is 4 high, so starting 2 above nav / 2 centres it in the navigation inset.
  drawRoundRect(r, (W - 108) / 2, H - nav / 2 - 2, 108, 4, 2, &home);
}
