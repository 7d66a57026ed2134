// The game window.
#include <windows.h>

#include "runner/game_window.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "app/window_mgr.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "gpu/texture.h"
#include "launcher/launcher.h"
#include "launcher/prefs.h"
#include "runner/overlay.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "runner/screenshot.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/theme.h"

static const char *const kSrc = "src/game_window";

const KeyRow kKeyRows[KEY_ROWS] = {
    {4, 0x1E, 0},   {5, 0x30, 0},   {6, 0x2E, 0},   {7, 0x20, 0},   {8, 0x12, 0},   {9, 0x21, 0},   {10, 0x22, 0},
    {11, 0x23, 0},  {12, 0x17, 0},  {13, 0x24, 0},  {14, 0x25, 0},  {15, 0x26, 0},  {16, 0x32, 0},  {17, 0x31, 0},
    {18, 0x18, 0},  {19, 0x19, 0},  {20, 0x10, 0},  {21, 0x13, 0},  {22, 0x1F, 0},  {23, 0x14, 0},  {24, 0x16, 0},
    {25, 0x2F, 0},  {26, 0x11, 0},  {27, 0x2D, 0},  {28, 0x15, 0},  {29, 0x2C, 0},  {30, 0x02, 0},  {31, 0x03, 0},
    {32, 0x04, 0},  {33, 0x05, 0},  {34, 0x06, 0},  {35, 0x07, 0},  {36, 0x08, 0},  {37, 0x09, 0},  {38, 0x0A, 0},
    {39, 0x0B, 0},  {40, 0x1C, 0},  {41, 0x01, 0},  {42, 0x0E, 0},  {43, 0x0F, 0},  {44, 0x39, 0},  {45, 0x0C, 0},
    {46, 0x0D, 0},  {47, 0x1A, 0},  {48, 0x1B, 0},  {49, 0x2B, 0},  {51, 0x27, 0},  {52, 0x28, 0},  {53, 0x29, 0},
    {54, 0x33, 0},  {55, 0x34, 0},  {56, 0x35, 0},  {57, 0x3A, 0},  {58, 0x3B, 0},  {59, 0x3C, 0},  {60, 0x3D, 0},
    {61, 0x3E, 0},  {62, 0x3F, 0},  {63, 0x40, 0},  {64, 0x41, 0},  {65, 0x42, 0},  {66, 0x43, 0},  {67, 0x44, 0},
    {68, 0x57, 0},  {69, 0x58, 0},  {71, 0x46, 0},  {73, 0x52, 1},  {74, 0x47, 1},  {75, 0x49, 1},  {76, 0x53, 1},
    {77, 0x4F, 1},  {78, 0x51, 1},  {79, 0x4D, 1},  {80, 0x4B, 1},  {81, 0x50, 1},  {82, 0x48, 1},  {83, 0x45, 0},
    {84, 0x35, 1},  {85, 0x37, 0},  {86, 0x4A, 0},  {87, 0x4E, 0},  {88, 0x1C, 1},  {89, 0x4F, 0},  {90, 0x50, 0},
    {91, 0x51, 0},  {92, 0x4B, 0},  {93, 0x4C, 0},  {94, 0x4D, 0},  {95, 0x47, 0},  {96, 0x48, 0},  {97, 0x49, 0},
    {98, 0x52, 0},  {99, 0x53, 0},  {100, 0x56, 0}, {224, 0x1D, 0}, {225, 0x2A, 0}, {226, 0x38, 0}, {227, 0x5B, 1},
    {228, 0x1D, 1}, {229, 0x36, 0}, {230, 0x38, 1}, {231, 0x5C, 1},
};

int gameKeyUsage(int scanCode, int keyCode) {
  int scan = scanCode & 0xFF, ext = (scanCode >> 8) & 1;
  int shared = scan == 71 || scan == 72 || scan == 73 || scan == 75 || scan == 77 || (scan >= 79 && scan <= 83);
  if (shared && keyCode >= KEY_LEFT && keyCode <= KEY_INSERT) ext = 1;
  const KeyRow *first = NULL;
  for (int i = 0; i < KEY_ROWS; i++) {
    if (kKeyRows[i].scan != scan) continue;
    if (kKeyRows[i].extended == ext) return kKeyRows[i].usage;
    if (!first) first = &kKeyRows[i];
  }
  return first ? first->usage : 0;
}

const KeyRow *gameKeyRow(int usage) {
  for (int i = 0; i < KEY_ROWS; i++)
    if (kKeyRows[i].usage == usage) return &kKeyRows[i];
  return NULL;
}

// The virtual key of a row. The system's mapping of an extended scan code is used except where
// it gives the key of the plain code (Wine maps E0 1D, E0 38, E0 35 and the Windows keys so).
static UINT game_virtual_key(const KeyRow *row) {
  if (row->extended) {
    switch (row->scan) {
      case 0x1D: return VK_RCONTROL;
      case 0x38: return VK_RMENU;
      case 0x35: return VK_DIVIDE;
      case 0x5B: return VK_LWIN;
      case 0x5C: return VK_RWIN;
    }
  }
  return MapVirtualKeyA(row->scan | (row->extended ? 0xE000u : 0u), MAPVK_VSC_TO_VK_EX);
}

int playKeySend(PlayState *p, int usage, int down) {
  const KeyRow *row = gameKeyRow(usage);
  HWND hwnd = p ? (HWND)__atomic_load_n(&p->window, __ATOMIC_ACQUIRE) : NULL;
  if (!row || !hwnd) return 0;
  LPARAM lp = 1 | ((LPARAM)row->scan << 16) | (row->extended ? (1 << 24) : 0);
  if (!down) lp |= (LPARAM)3 << 30;
  PostMessageA(hwnd, down ? WM_KEYDOWN : WM_KEYUP, game_virtual_key(row), lp);
  return 1;
}

int playKeyPost(PlayState *p, int usage, int down) {
  const KeyRow *row = gameKeyRow(usage);
  HWND hwnd = (HWND)__atomic_load_n(&p->window, __ATOMIC_ACQUIRE);
  if (!row || !hwnd) return 0;
  if ((p->heldKeys[usage] != 0) == (down != 0)) return 0;
  p->heldKeys[usage] = down ? 1 : 0;
  if (usage >= 224) {
    int bit = 1 << (usage - 224);
    if (down) __atomic_or_fetch(&p->heldModifiers, bit, __ATOMIC_SEQ_CST);
    else __atomic_and_fetch(&p->heldModifiers, ~bit, __ATOMIC_SEQ_CST);
  }
  return playKeySend(p, usage, down);
}

void playKeysRelease(PlayState *p) {
  for (int u = 0; u < 256; u++)
    if (p->heldKeys[u]) playKeyPost(p, u, 0);
  memset(p->heldKeys, 0, sizeof p->heldKeys);
  __atomic_exchange_n(&p->heldModifiers, 0, __ATOMIC_SEQ_CST);
  playMouseInject(p, 0, 0, 0, 0);
}

void playMouseApply(const PlayState *settings, PlayState *target, PlayMouse *m, int dx, int dy, int buttons,
                    int wheel, uint64_t nowNs) {
  m->pendingX += dx;
  m->pendingY += dy;
  int interval = settings && settings->mouseInterval > 0 ? settings->mouseInterval : 0;
  if (buttons == m->buttons && !wheel && nowNs - m->lastPostNs < (uint64_t)interval * 1000000ull) return;
  int mx = m->pendingX, my = m->pendingY;
  m->pendingX = m->pendingY = 0;
  m->lastPostNs = nowNs;
  HWND hwnd = target ? (HWND)__atomic_load_n(&target->window, __ATOMIC_ACQUIRE) : NULL;
  if (!hwnd) return;
  int x = m->x + mx, y = m->y + my;
  x = x < 0 ? 0 : x > PLAY_FRAME_W - 1 ? PLAY_FRAME_W - 1 : x;
  y = y < 0 ? 0 : y > PLAY_FRAME_H - 1 ? PLAY_FRAME_H - 1 : y;
  int moved = x != m->x || y != m->y;
  int now = buttons & 7, changed = m->buttons ^ now;
  wheel = wheel < -8 ? -8 : wheel > 8 ? 8 : wheel;
  m->x = x;
  m->y = y;
  m->buttons = now;
  if (!moved && !changed && !wheel) return;
  WPARAM keys = (now & 1 ? MK_LBUTTON : 0) | (now & 2 ? MK_RBUTTON : 0) | (now & 4 ? MK_MBUTTON : 0);
  LPARAM at = MAKELPARAM(x, y);
  if (moved) PostMessageA(hwnd, WM_MOUSEMOVE, keys, at);
  static const UINT kDown[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT kUp[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
  for (int b = 0; b < 3; b++)
    if (changed & (1 << b)) PostMessageA(hwnd, now & (1 << b) ? kDown[b] : kUp[b], keys, at);
  if (wheel) {
    POINT pt = {x, y};
    ClientToScreen(hwnd, &pt);
    PostMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(keys, (short)(wheel * WHEEL_DELTA)), MAKELPARAM(pt.x, pt.y));
  }
}

void playMouseInject(PlayState *p, int dx, int dy, int buttons, int wheel) {
  playMouseApply(p, p, &p->guestMouse, dx, dy, buttons, wheel, timeNowNs());
}

void gameWindowFit(float w, float h, float *x, float *y, float *rw, float *rh) {
  float height = h < 0.75f * w ? h : 0.75f * w;
  float width = h < 0.75f * w ? height / 0.75f : w;
  *rw = width;
  *rh = height;
  *x = (w - width) / 2;
  *y = (h - height) / 2;
}

void gameWindowOpen(Launcher *l, const char *title) {
  PlayState *p = l->play;
  if (!p || p->gameWindow || !l->app) return;
  Context *ctx = appChildOpen(l->app, l->main, title, 1280, 960, 0, 0);
  if (!ctx) {
    KVT_LOG(LOG_WARN, kSrc, "play: the game window could not be opened");
    return;
  }
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  float scale = contextScale(ctx);
  if (scale < 0.01f) scale = 1;
  windowSetMinSize(contextWindow(ctx), (int)(800 * scale), (int)(600 * scale));
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  p->gameWindow = ctx;
  p->pointerLocked = 0;
  p->buttonsAtLock = p->lastButtons = 0;
  p->motionRemainder[0] = p->motionRemainder[1] = 0;
  memset(&p->guestMouse, 0, sizeof p->guestMouse);
}

// Releases counted in the state store: the hint stops after the third.
static int game_releases(Launcher *l) {
  return l->state && l->stateApp ? stateGetInt(l->stateApp, "play.releases", 0) : 0;
}

void playRelease(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  windowSetRelativeMouse(contextWindow(p->gameWindow), 0);
  p->pointerLocked = 0;
  p->hintDeadlineNs = 0;
  int releases = game_releases(l);
  if (l->state && l->stateApp && releases <= 2) stateSetInt(l->stateApp, "play.releases", releases + 1);
  KVT_LOG(LOG_INFO, kSrc, "play: the pointer is released");
}

void gameWindowClose(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  playTexturesFree(p);
  p->frameShown = 0;
  Context *ctx = p->gameWindow;
  p->gameWindow = NULL;
  p->pointerLocked = 0;
  if (l->app) appWindowClose(l->app, ctx);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}

static int game_binding_matches(int32_t binding, int usage, int modifiers) {
  return binding && (binding & 0xFFFF) == usage && ((binding >> 16) & 0xFF) == (modifiers & 15);
}

// The frame texture and the scaled picture of the local game.
static void game_draw_local(Launcher *l, Renderer *r, float x, float y, float w, float h) {
  PlayState *p = l->play;
  static const Color white = {1, 1, 1, 1};
  int left, top, pw, ph;
  playPictureRect(p, &left, &top, &pw, &ph);
  pthread_mutex_lock(&p->frameLock);
  if (p->frame && p->frameCount != p->frameShown) {
    p->frameShown = p->frameCount;
    if (!p->frameTexture) p->frameTexture = textureCreate(r, PLAY_FRAME_W, PLAY_FRAME_H, p->frame, 0);
    else textureUpdate(p->frameTexture, left, top, pw, ph, p->frame + ((size_t)top * PLAY_FRAME_W + left) * 4,
                       PLAY_FRAME_W * 4);
  }
  pthread_mutex_unlock(&p->frameLock);
  float scale = contextScale(p->gameWindow);
  if (scale < 0.01f) scale = 1;
  int sx = (int)ceilf(scale * w / pw), sy = (int)ceilf(scale * h / ph);
  if (sx < 1) sx = 1;
  if (sy < 1) sy = 1;
  int maxSide = rendererMaxTextureSize(r);
  int sw = sx * pw, sh = sy * ph;
  // The software rasteriser filters the frame itself as well as it would filter the enlarged
  // copy; the copy only pays off where a GPU samples it.
  int software = rendererIsSoftware(r) || p->forceSoftware;
  if (!software && p->frame && sw <= maxSide && sh <= maxSide && (int64_t)sw * sh <= 16777216) {
    pthread_mutex_lock(&p->frameLock);
    if (p->scaledWidth != sw || p->scaledHeight != sh) {
      textureDestroy(p->scaledTexture);
      p->scaledTexture = NULL;
      free(p->scaled);
      p->scaled = (unsigned char *)malloc((size_t)sw * sh * 4);
      p->scaledWidth = p->scaled ? sw : 0;
      p->scaledHeight = p->scaled ? sh : 0;
      p->scaledFrom = (uint64_t)-1;
    }
    if (p->scaled && p->scaledFrom != p->frameCount) {
      uint32_t *out = (uint32_t *)p->scaled;
      int lastSource = -1;
      for (int row = 0; row < sh; row++) {
        int source = top + row / sy;
        uint32_t *o = out + (size_t)row * sw;
        if (source == lastSource) {
          memcpy(o, o - sw, (size_t)sw * 4);
          continue;
        }
        lastSource = source;
        const uint32_t *in = (const uint32_t *)(p->frame + ((size_t)source * PLAY_FRAME_W + left) * 4);
        for (int c = 0; c < pw; c++)
          for (int k = 0; k < sx; k++) *o++ = in[c];
      }
      if (p->scaledTexture) textureUpdate(p->scaledTexture, 0, 0, sw, sh, p->scaled, sw * 4);
      else p->scaledTexture = textureCreate(r, sw, sh, p->scaled, 1);
      p->scaledFrom = p->frameCount;
    }
    pthread_mutex_unlock(&p->frameLock);
    if (p->scaledTexture) {
      drawTexture(r, x, y, w, h, p->scaledTexture, &white, 0, 0, 1, 1);
      return;
    }
  }
  if (!p->frameTexture) return;
  if (p->frameTexture->filter != TEX_LINEAR) textureSetFilter(p->frameTexture, TEX_LINEAR);
  drawTexture(r, x, y, w, h, p->frameTexture, &white, (float)left / PLAY_FRAME_W, (float)top / PLAY_FRAME_H,
              (float)(left + pw) / PLAY_FRAME_W, (float)(top + ph) / PLAY_FRAME_H);
}

// The player closed the window: a setup program counts as closed, the first-run record is
// dropped and the game stops.
static void game_window_closed(Launcher *l) {
  PlayState *p = l->play;
  if (p->hookActive) p->hookExitCode = 1;
  if (p->firstRun.pending) {
    p->firstRun.pending = 0;
    p->firstRun.closedByUser = 1;
  }
  playNetStop(l);
}

// The mouse-button release of this frame: a binding to the middle, back or forward button
// (its modifiers held), or the middle button when it releases on its own.
static int game_release_pressed(Launcher *l, Context *ctx, int middleEdge) {
  const PrefsValues *v = &l->prefs.values;
  if (v->releaseMiddle && middleEdge) return 1;
  if (((v->releaseBinding >> 16) & 0xFF) != (contextModifiers(ctx) & 15)) return 0;
  switch (v->releaseBinding & 0xFFFF) {
    case PREFS_MOUSE_MIDDLE: return middleEdge;
    case PREFS_MOUSE_BACK: return contextBackButtonPressed(ctx);
    case PREFS_MOUSE_FORWARD: return contextForwardButtonPressed(ctx);
  }
  return 0;
}

static void game_input(Launcher *l, Context *ctx, float rx, float ry, float rw, float rh) {
  PlayState *p = l->play;
  int running = p->kind == PLAY_RUNNING;
  for (int i = 0; i < contextKeyEventCount(ctx); i++) {
    KeyEvent *e = contextKeyEvent(ctx, i);
    if (!e || e->consumed) continue;
    int usage = gameKeyUsage(e->scanCode, e->key);
    if (running && game_binding_matches(l->prefs.values.shotBinding, usage, e->modifiers)) {
      if (e->down && !e->repeat) gameScreenshot(p, p->runningGameId);
      continue;
    }
    if (p->pointerLocked && game_binding_matches(l->prefs.values.releaseBinding, usage, e->modifiers)) {
      if (e->down) playRelease(l);
      continue;
    }
    if (usage && running) playKeyPost(p, usage, e->down);
  }
  int buttons = contextMouseButtons(ctx);
  // A press and release within one frame leaves the middle button up but counts as its edge.
  int middleEdge = contextMiddlePressed(ctx) || ((buttons & 4) && !(p->lastButtons & 4));
  p->lastButtons = buttons;
  if (p->pointerLocked && game_release_pressed(l, ctx, middleEdge)) playRelease(l);
  PlatformWindow *pw = contextWindow(ctx);
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  int inside = mx >= rx && my >= ry && mx < rx + rw && my < ry + rh;
  if ((buttons & 1) && inside && (!p->pointerLocked || !pw->relativeMouse)) {
    if (windowSetRelativeMouse(pw, 1)) {
      p->pointerLocked = 1;
      p->hintDeadlineNs = game_releases(l) <= 2 ? timeNowNs() + 4000000000ull : 0;
      KVT_LOG(LOG_INFO, kSrc, "play: the pointer is locked to the game window");
    } else {
      KVT_LOG(LOG_WARN, kSrc, "play: the pointer could not be locked to the game window");
    }
    p->buttonsAtLock = buttons;
    p->motionRemainder[0] = p->motionRemainder[1] = 0;
  }
  float rawX = pw->rawDx, rawY = pw->rawDy;
  pw->rawDx = pw->rawDy = 0;
  if (p->pointerLocked && pw->relativeMouse) {
    contextSetCursor(ctx, CURSOR_HIDDEN);
    p->buttonsAtLock &= buttons;
    float scale = 320.0f / rw;
    float fx = rawX * scale + p->motionRemainder[0], fy = rawY * scale + p->motionRemainder[1];
    int dx = (int)fx, dy = (int)fy;
    p->motionRemainder[0] = fx - dx;
    p->motionRemainder[1] = fy - dy;
    if (running) playMouseInject(p, dx, dy, buttons & ~p->buttonsAtLock, (int)lroundf(contextWheelY(ctx)));
  } else if (running && p->guestMouse.buttons) {
    playMouseInject(p, 0, 0, 0, 0);
  }
}

// A colour of the window's theme palette, or the fallback when the theme has none of that name.
static Color game_theme_color(Context *ctx, const char *name, Color fallback) {
  Theme *theme = contextTheme(ctx);
  int i = theme ? themePaletteFind(theme, name) : -1;
  return i >= 0 ? theme->palette[i].color : fallback;
}

int gameReleaseHint(const PrefsValues *v, char *out, size_t size) {
  out[0] = 0;
  if (v->releaseMiddle || v->releaseBinding == PREFS_MOUSE_MIDDLE) {
    snprintf(out, size, "Keskipainike vapauttaa hiiren");
    return 1;
  }
  if (!v->releaseBinding) return 0;
  char name[64];
  prefsKeyName(v->releaseBinding, name, sizeof name);
  snprintf(out, size, "%s vapauttaa hiiren", name);
  return 1;
}

// The release hint for 4 s after each lock.
static void game_hint(Launcher *l, Context *ctx, Renderer *r, float w) {
  PlayState *p = l->play;
  PlatformWindow *pw = contextWindow(ctx);
  Font *font = contextFont(ctx);
  if (!p->pointerLocked || !pw->relativeMouse || !font || timeNowNs() >= p->hintDeadlineNs) return;
  char text[128];
  if (!gameReleaseHint(&l->prefs.values, text, sizeof text)) return;
  const ThemeMetrics *m = contextMetrics(ctx);
  float px = m ? m->padding[0] : 8, py = m ? m->padding[1] : 4;
  float line = fontLineHeight(font), tw = fontTextWidth(font, text);
  float bw = tw + 6 * px, bh = line + 4 * py, bx = (w - bw) / 2, by = 4 * py;
  const ColorSlot *slots = contextColorSlots(ctx);
  int textSlot = themeColorSlotIndex("label.text");
  const Color fill = {0.02f, 0.025f, 0.02f, 0.85f};
  const Color accent = game_theme_color(ctx, "accent", Color{0.48f, 0.76f, 0.31f, 1});
  const Color ink = game_theme_color(ctx, "text", slots && textSlot >= 0 ? slots[textSlot].color : Color{0.92f, 0.92f, 0.95f, 1});
  drawRoundRect(r, bx, by, bw, bh, 6, &fill);
  drawRectOutline(r, bx, by, bw, bh, &accent);
  fontDrawText(r, font, text, bx + 3 * px, by + 2 * py, &ink);
}

void gameWindowFrame(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  Context *ctx = p->gameWindow;
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) game_window_closed(l);
    return;
  }
  Renderer *r = contextRenderer(ctx);
  float w = contextLogicalWidth(ctx), h = contextLogicalHeight(ctx);
  static const Color black = {0, 0, 0, 1};
  drawRect(r, 0, 0, w, h, &black);
  float rx, ry, rw, rh;
  gameWindowFit(w, h, &rx, &ry, &rw, &rh);
  if (p->kind == PLAY_RUNNING && p->frame) game_draw_local(l, r, rx, ry, rw, rh);
  if (!overlayKeys(l)) game_input(l, ctx, rx, ry, rw, rh);
  game_hint(l, ctx, r, w);
  contextEnd(ctx);
}
