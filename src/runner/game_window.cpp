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
#include "launcher/ui_texts.h"
#include "runner/overlay.h"
#include "runner/play_input.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "runner/screenshot.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/theme.h"

// Keeps the game's own window: opens and sizes it, draws the picture, passes input on and closes
// it. gameWindowFrame drives one frame: it fits a rectangle into the window, draws the guest's or
// the local picture there, gives the keys to the overlay first and to game_input only if the
// overlay leaves them, then draws the overlay and the release hint on top. The state is kept in
// PlayState, which outlives the window, so gameWindowOpen resets the pointer and fit fields. A
// click in the picture locks the pointer and playRelease frees it.
static const char *const kSrc = "src/game_window";

// aspect is height divided by width and must be above 0. At 0.75 a 1600 x 900 window gets a 1200 x
// 900 picture at x 200, and an 800 x 900 window gets 800 x 600 at y 150.
void gameWindowFitAspect(float w, float h, float aspect, float *x, float *y, float *rw, float *rh) {
  float height = h < aspect * w ? h : aspect * w;
  float width = h < aspect * w ? height / aspect : w;
  *rw = width;
  *rh = height;
  *x = (w - width) / 2;
  *y = (h - height) / 2;
}

void gameWindowFit(float w, float h, float *x, float *y, float *rw, float *rh) {
  gameWindowFitAspect(w, h, 0.75f, x, y, rw, rh);
}

// Turns raw mouse motion into game units by the drawn width. With no known picture, a sweep over
// the whole picture gives 320 units: drawn 1280 wide, the factor is 0.25. A known 640-wide picture
// drawn 1280 wide gives 320 * 640 / (720 * 1280), about 0.222, so the same sweep gives about 284.
float gameWindowMotionScale(int pictureW, float drawnW) {
  if (drawnW < 1) return 0;
  if (pictureW < 1) return 320.0f / drawnW;
  return 320.0f * (float)pictureW / (720.0f * drawnW);
}

// For a 320 x 200 picture, a 1920 x 1040 work area, height 960 and scale 1, the limits start at
// 1344 x 728. The preferred height narrows the width to 1280; four times fit across but only three
// down, so the client becomes 960 x 600.
int gameWindowOwnFit(int pictureW, int pictureH, int workW, int workH, int gameHeight, float scale, int *clientW,
                     int *clientH) {
  if (pictureW < 1 || pictureH < 1) return 0;
  if (scale < 0.01f) scale = 1;
  double limitW = 0.7 * workW, limitH = 0.7 * workH;
  if (gameHeight > 0) {
    double h = gameHeight * (double)scale;
    if (h < limitH) limitH = h;
    if (h * 4 / 3 < limitW) limitW = h * 4 / 3;
  }
  int times = (int)(limitW / pictureW);
  int byHeight = (int)(limitH / pictureH);
  if (byHeight < times) times = byHeight;
  // A picture larger than the limits is still shown at its own size, so the result can exceed the
  // 70%.
  if (times < 1) times = 1;
  *clientW = times * pictureW;
  *clientH = times * pictureH;
  return times;
}

// The window follows a Windows game's own picture: a whole multiple of it within 70% of the work
// area and the preferred height, until the player sizes the window himself.
static void game_window_follow(Launcher *l, Context *ctx) {
  PlayState *p = l->play;
  if (!p->windowsGame || p->kind != PLAY_RUNNING || !p->pictureKnown || p->fitEnded) return;
  PlatformWindow *win = contextWindow(ctx);
  int pw = p->pictureWidth, ph = p->pictureHeight;
  uint64_t now = timeNowNs();
  // A nonzero fitTimes with the same picture size means the window was already fitted to it, so
  // what remains is to notice the player's own resizing. A new picture size goes on to a new fit.
  if (p->fitTimes && pw == p->fitPictureW && ph == p->fitPictureH) {
    int cw = 0, ch = 0;
    windowClientSize(win, &cw, &ch);
    // The window gets a second to reach the size that was set, and differences of up to 2 pixels
    // are ignored; otherwise our own resize could pass for the player's. Once set, fitEnded lasts
    // until the next gameWindowOpen.
    if (now - p->fitNs >= 1000000000ull && (abs(cw - p->fitW) > 2 || abs(ch - p->fitH) > 2)) {
      p->fitEnded = 1;
      KVT_LOG(LOG_INFO, kSrc, "play: the window was sized to %dx%d by the player", cw, ch);
    }
    return;
  }
  int workW = 0, workH = 0;
  // Nothing is recorded on this return, so the fit is tried again in the next frame.
  if (!windowWorkArea(win, &workW, &workH)) return;
  float scale = contextScale(ctx);
  int cw, ch;
  int times = gameWindowOwnFit(pw, ph, workW, workH, l->prefs.values.gameHeight, scale, &cw, &ch);
  if (!times) return;
  // The minimum goes down first, since the one from gameWindowOpen can be larger than a small
  // picture's window.
  windowSetMinSize(win, pw < 320 ? pw : 320, ph < 200 ? ph : 200);
  windowSetClientSize(win, cw, ch);
  // Worked out again for the log line only; the size is already set.
  int limitH = (int)(0.7 * workH), gh = (int)(l->prefs.values.gameHeight * (scale < 0.01f ? 1 : scale));
  if (gh > 0 && gh < limitH) limitH = gh;
  KVT_LOG(LOG_INFO, kSrc, "play: the window is %dx%d, %d times the game's %dx%d, within %dx%d", cw, ch, times, pw, ph,
          (int)(0.7 * workW), limitH);
  p->fitTimes = times;
  p->fitW = cw;
  p->fitH = ch;
  p->fitPictureW = pw;
  p->fitPictureH = ph;
  p->fitNs = now;
}

// A return of 0 can still come with a usable size, so callers look at the size. In 1280 x 900, a
// 320 x 240 picture fits three times and gives 960 x 720. In 300 x 230 it does not fit once, so it
// shrinks with its aspect kept to 300 x 225 and 0 is returned.
int gameWindowOpenFit(int pictureW, int pictureH, int availW, int availH, int maxTimes, int *clientW, int *clientH) {
  *clientW = *clientH = 0;
  if (pictureW < 1 || pictureH < 1 || availW < 1 || availH < 1) return 0;
  int times = availW / pictureW;
  if (availH / pictureH < times) times = availH / pictureH;
  if (times > maxTimes) times = maxTimes;
  if (times >= 1) {
    *clientW = times * pictureW;
    *clientH = times * pictureH;
    return times;
  }
  // Compares the two aspects by cross products in 64 bits, which avoids both rounding and
  // overflow; the tighter side is filled completely.
  if ((int64_t)availW * pictureH <= (int64_t)availH * pictureW) {
    *clientW = availW;
    *clientH = (int)((int64_t)availW * pictureH / pictureW);
  } else {
    *clientH = availH;
    *clientW = (int)((int64_t)availH * pictureW / pictureH);
  }
  // A very flat or narrow picture can round down to 0 on one side.
  if (*clientW < 1) *clientW = 1;
  if (*clientH < 1) *clientH = 1;
  return 0;
}

// A DOS picture at 4:3; the window opens at four times it (1280 x 960) where that fits.
enum { GAME_OPEN_PICTURE_W = 320, GAME_OPEN_PICTURE_H = 240, GAME_OPEN_TIMES = 4 };

void gameWindowOpen(Launcher *l, const char *title) {
  PlayState *p = l->play;
  // One game window at a time: while one is open, a second call changes nothing.
  if (!p || p->gameWindow || !l->app) return;
  // The platform cuts the window to its monitor's work area; the client then takes the largest
  // whole multiple of the picture that is left, centred over the main window again.
  Context *ctx = appChildOpen(l->app, l->main, title, GAME_OPEN_TIMES * GAME_OPEN_PICTURE_W,
                              GAME_OPEN_TIMES * GAME_OPEN_PICTURE_H, 0, 0);
  if (!ctx) {
    KVT_LOG(LOG_WARN, kSrc, "play: the game window could not be opened");
    return;
  }
  PlatformWindow *win = contextWindow(ctx);
  int cw = 0, ch = 0, fw = 0, fh = 0;
  windowClientSize(win, &cw, &ch);
  gameWindowOpenFit(GAME_OPEN_PICTURE_W, GAME_OPEN_PICTURE_H, cw, ch, GAME_OPEN_TIMES, &fw, &fh);
  if (fw > 0 && (fw != cw || fh != ch)) {
    windowSetClientSize(win, fw, fh);
    windowCentreOver(win, l->main ? contextWindow(l->main) : nullptr);
    KVT_LOG(LOG_INFO, kSrc, "play: the game window opens at %dx%d to fit the screen", fw, fh);
  } else {
    fw = cw;
    fh = ch;
  }
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  contextSetLiveContent(ctx, 1);  // the game's picture changes on its own
  float scale = contextScale(ctx);
  if (scale < 0.01f) scale = 1;
  // The minimum may not exceed the size the window opened at. At scale 1.5 it would be 1200 x 900,
  // but a window that opened at 960 x 720 gets 960 x 720.
  int minW = (int)(800 * scale), minH = (int)(600 * scale);
  windowSetMinSize(win, minW < fw ? minW : fw, minH < fh ? minH : fh);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  p->gameWindow = ctx;
  // Left over from an earlier window, these would lose the first click, jump the pointer or stop
  // the size from following the picture.
  p->pointerLocked = 0;
  p->buttonsAtLock = p->lastButtons = 0;
  p->motionRemainder[0] = p->motionRemainder[1] = 0;
  memset(&p->guestMouse, 0, sizeof p->guestMouse);
  p->fitTimes = p->fitEnded = 0;
}

// Releases counted in the state store: the hint stops after the third.
static int game_releases(Launcher *l) {
  // Without a state store the count stays 0, so the hint appears at every lock.
  return l->state && l->stateApp ? stateGetInt(l->stateApp, "play.releases", 0) : 0;
}

void playRelease(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  windowSetRelativeMouse(contextWindow(p->gameWindow), 0);
  p->pointerLocked = 0;
  p->hintDeadlineNs = 0;
  int releases = game_releases(l);
  // The count is written as 1, 2 and 3 and then left alone; game_input shows the hint while it is
  // 2 or less.
  if (l->state && l->stateApp && releases <= 2) stateSetInt(l->stateApp, "play.releases", releases + 1);
  KVT_LOG(LOG_INFO, kSrc, "play: the pointer is released");
}

void gameWindowClose(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  // The textures were made with this window's renderer, so they go before the window does.
  playTexturesFree(p);
  // Makes the next window upload the current frame even if no new one has arrived since.
  p->frameShown = 0;
  Context *ctx = p->gameWindow;
  overlayReset(l);
  p->gameWindow = NULL;
  p->pointerLocked = 0;
  if (l->app) appWindowClose(l->app, ctx);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}

// The low 16 bits of a binding hold the key usage and the next 8 the modifiers; 0 means unbound.
// 0x0002003A matches usage 0x3A with modifier value 2 and no others held, so an extra modifier
// prevents the match.
static int game_binding_matches(int32_t binding, int usage, int modifiers) {
  return binding && (binding & 0xFFFF) == usage && ((binding >> 16) & 0xFF) == (modifiers & 15);
}

// The frame texture and the scaled picture of the local game.
static void game_draw_local(Launcher *l, Renderer *r, float x, float y, float w, float h) {
  PlayState *p = l->play;
  static const Color white = {1, 1, 1, 1};
  int left, top, pw, ph;
  playPictureRect(p, &left, &top, &pw, &ph);
  mutexLock(&p->frameLock);
  // The lock is held over the upload so that the pixels and their count belong together; an
  // unchanged count skips it.
  if (p->frame && p->frameCount != p->frameShown) {
    p->frameShown = p->frameCount;
    // The first upload takes the whole frame buffer. Later ones take just the picture's rectangle,
    // starting top rows down and left pixels in at 4 bytes each, with the full buffer row as the
    // stride.
    if (!p->frameTexture) p->frameTexture = textureCreate(r, PLAY_FRAME_W, PLAY_FRAME_H, p->frame, 0);
    else textureUpdate(p->frameTexture, left, top, pw, ph, p->frame + ((size_t)top * PLAY_FRAME_W + left) * 4,
                       PLAY_FRAME_W * 4);
  }
  mutexUnlock(&p->frameLock);
  float scale = contextScale(p->gameWindow);
  if (scale < 0.01f) scale = 1;
  // Rounded up so that the enlarged copy is never smaller than the drawn area: 320 pixels drawn
  // 1200 wide give 3.75, so each becomes 4 wide and the 1280-wide copy is then filtered down,
  // which keeps the pixel edges sharp.
  int sx = (int)ceilf(scale * w / pw), sy = (int)ceilf(scale * h / ph);
  if (sx < 1) sx = 1;
  if (sy < 1) sy = 1;
  int maxSide = rendererMaxTextureSize(r);
  int sw = sx * pw, sh = sy * ph;
  // The software rasteriser filters the frame itself as well as it would filter the enlarged
  // copy; the copy only pays off where a GPU samples it.
  int software = rendererIsSoftware(r) || p->forceSoftware;
  // Copies over the renderer's side limit or over 16777216 pixels (4096 x 4096) are not made; the
  // frame texture is drawn directly instead.
  if (!software && p->frame && sw <= maxSide && sh <= maxSide && (int64_t)sw * sh <= 16777216) {
    mutexLock(&p->frameLock);
    // Texture and buffer are replaced together because both have the old size. If the buffer
    // cannot be allocated, the stored size becomes 0 and the next frame tries again.
    if (p->scaledWidth != sw || p->scaledHeight != sh) {
      textureDestroy(p->scaledTexture);
      p->scaledTexture = NULL;
      free(p->scaled);
      p->scaled = (unsigned char *)malloc((size_t)sw * sh * 4);
      p->scaledWidth = p->scaled ? sw : 0;
      p->scaledHeight = p->scaled ? sh : 0;
      // No frame has this count in practice, so the new buffer is filled right below even when the
      // frame itself has not changed.
      p->scaledFrom = (uint64_t)-1;
    }
    if (p->scaled && p->scaledFrom != p->frameCount) {
      uint32_t *out = (uint32_t *)p->scaled;
      int lastSource = -1;
      for (int row = 0; row < sh; row++) {
        int source = top + row / sy;
        uint32_t *o = out + (size_t)row * sw;
        // Each source row is widened once; the other sy - 1 rows that show it are copied from the
        // row just above.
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
    mutexUnlock(&p->frameLock);
    if (p->scaledTexture) {
      drawTexture(r, x, y, w, h, p->scaledTexture, &white, 0, 0, 1, 1);
      return;
    }
  }
  if (!p->frameTexture) return;
  // Reached without an enlarged copy, so the texture itself has to be smoothed when it is
  // stretched.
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
  // Tested before the modifiers, so the plain middle-button setting works whatever modifier keys
  // are held.
  if (v->releaseMiddle && middleEdge) return 1;
  if (((v->releaseBinding >> 16) & 0xFF) != (contextModifiers(ctx) & 15)) return 0;
  switch (v->releaseBinding & 0xFFFF) {
    case PREFS_MOUSE_MIDDLE: return middleEdge;
    case PREFS_MOUSE_BACK: return contextBackButtonPressed(ctx);
    case PREFS_MOUSE_FORWARD: return contextForwardButtonPressed(ctx);
  }
  // Bindings to a keyboard key end here; game_input handles those in its loop over the key events.
  return 0;
}

// The overlay's pass over the frame's keys, while net play gives a roster: the overlay key
// toggles it, and while it is open the screenshot key still works. 1 when nothing may reach the
// game this frame (a key was handled, or the overlay is open).
static int game_overlay_keys(Launcher *l, Context *ctx, int role) {
  PlayState *p = l->play;
  if (!role) {
    // Without a session there is nothing to show, so an overlay left open closes here and the keys
    // go to the game again.
    if (p->overlay.open) overlaySet(l, 0, "session");
    return 0;
  }
  int handled = 0;
  for (int i = 0; i < contextKeyEventCount(ctx); i++) {
    KeyEvent *e = contextKeyEvent(ctx, i);
    if (!e || e->consumed) continue;
    int usage = gameKeyUsage(e->scanCode, e->key);
    if (game_binding_matches(l->prefs.values.overlayBinding, usage, e->modifiers)) {
      // Only the first press toggles, but repeats and the release are consumed too, so that no
      // part of the key reaches the game.
      if (e->down && !e->repeat) overlaySet(l, !p->overlay.open, "key");
      e->consumed = 1;
      handled = 1;
    } else if (p->overlay.open && p->kind == PLAY_RUNNING &&
               game_binding_matches(l->prefs.values.shotBinding, usage, e->modifiers)) {
      if (e->down && !e->repeat) gameScreenshot(p, p->runningGameId);
      e->consumed = 1;
      handled = 1;
    }
  }
  return handled || p->overlay.open;
}

// The host's picture on a guest, fitted like the local one.
static void game_draw_guest(Launcher *l, Renderer *r, float x, float y, float w, float h) {
  PlayState *p = l->play;
  // Allocated once at the largest picture size, so a change of the host's picture size needs no
  // new buffer.
  if (!p->guestPixels) p->guestPixels = (unsigned char *)malloc((size_t)PLAY_GUEST_W_MAX * PLAY_GUEST_H_MAX * 4);
  int gw = 0, gh = 0;
  if (p->guestPixels && p->hooks.guestPicture(p->hooks.user, p->guestPixels, &gw, &gh, &p->guestShown) && gw > 0 &&
      gh > 0 && gw <= PLAY_GUEST_W_MAX && gh <= PLAY_GUEST_H_MAX) {
    // A texture keeps its size, so a different one needs a new texture; otherwise the pixels are
    // replaced in place.
    if (!p->guestTexture || gw != p->guestWidth || gh != p->guestHeight) {
      textureDestroy(p->guestTexture);
      p->guestTexture = textureCreate(r, gw, gh, p->guestPixels, 1);
      p->guestWidth = gw;
      p->guestHeight = gh;
    } else {
      textureUpdate(p->guestTexture, 0, 0, gw, gh, p->guestPixels, gw * 4);
    }
  }
  static const Color white = {1, 1, 1, 1};
  // When the hook has no picture this frame, the last texture is drawn again and the window does
  // not turn black.
  if (p->guestTexture) drawTexture(r, x, y, w, h, p->guestTexture, &white, 0, 0, 1, 1);
}

static void game_input(Launcher *l, Context *ctx, float rx, float ry, float rw, float rh, int guest) {
  PlayState *p = l->play;
  int running = p->kind == PLAY_RUNNING;
  for (int i = 0; i < contextKeyEventCount(ctx); i++) {
    KeyEvent *e = contextKeyEvent(ctx, i);
    if (!e || e->consumed) continue;
    int usage = gameKeyUsage(e->scanCode, e->key);
    // The order decides who gets a key: the screenshot binding first, then the release binding
    // while the pointer is locked, and the game last. The first two do not pass on the events they
    // match.
    if (running && game_binding_matches(l->prefs.values.shotBinding, usage, e->modifiers)) {
      if (e->down && !e->repeat) gameScreenshot(p, p->runningGameId);
      continue;
    }
    if (p->pointerLocked && game_binding_matches(l->prefs.values.releaseBinding, usage, e->modifiers)) {
      if (e->down) playRelease(l);
      continue;
    }
    // Usage 0 stands for a key without a game code and is dropped. On a guest the keys go to the
    // host even if a local game runs.
    if (usage && guest) p->hooks.guestKey(p->hooks.user, usage, e->down);
    else if (usage && running) playKeyPost(p, usage, e->down);
  }
  int buttons = contextMouseButtons(ctx);
  // A press and release within one frame leaves the middle button up but counts as its edge.
  int middleEdge = contextMiddlePressed(ctx) || ((buttons & 4) && !(p->lastButtons & 4));
  p->lastButtons = buttons;
  if (p->pointerLocked && game_release_pressed(l, ctx, middleEdge)) playRelease(l);
  PlatformWindow *pw = contextWindow(ctx);
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  int inside = mx >= rx && my >= ry && mx < rx + rw && my < ry + rh;
  // Also true when pointerLocked is still set but the window has lost its relative mode, so
  // another click locks it again.
  if ((buttons & 1) && inside && (!p->pointerLocked || !pw->relativeMouse)) {
    if (windowSetRelativeMouse(pw, 1)) {
      p->pointerLocked = 1;
      p->hintDeadlineNs = game_releases(l) <= 2 ? timeNowNs() + 4000000000ull : 0;
      KVT_LOG(LOG_INFO, kSrc, "play: the pointer is locked to the game window");
    } else {
      KVT_LOG(LOG_WARN, kSrc, "play: the pointer could not be locked to the game window");
    }
    // Buttons held at the lock are masked out, so the click that locks the pointer is not also a
    // click in the game.
    p->buttonsAtLock = buttons;
    p->motionRemainder[0] = p->motionRemainder[1] = 0;
  }
  // Taken and cleared in every frame, locked or not, so motion from before a lock does not pile up
  // and arrive as one jump.
  float rawX = pw->rawDx, rawY = pw->rawDy;
  pw->rawDx = pw->rawDy = 0;
  if (p->pointerLocked && pw->relativeMouse) {
    contextSetCursor(ctx, CURSOR_HIDDEN);
    // A button leaves the mask once it is let go. After a lock with the left button (1), held
    // stays 0 until its release, and the next press counts.
    p->buttonsAtLock &= buttons;
    int own = !guest && p->windowsGame && p->pictureKnown && p->pictureHeight > 0 ? p->pictureWidth : 0;
    float scale = gameWindowMotionScale(own, rw);
    // The fraction is carried over so that slow motion is not lost. At a factor of 0.25, 3 raw
    // units give 0.75: 0 is sent and 0.75 kept; 3 more make 1.5, so 1 is sent and 0.5 kept.
    float fx = rawX * scale + p->motionRemainder[0], fy = rawY * scale + p->motionRemainder[1];
    int dx = (int)fx, dy = (int)fy;
    p->motionRemainder[0] = fx - dx;
    p->motionRemainder[1] = fy - dy;
    int held = buttons & ~p->buttonsAtLock, wheel = (int)lroundf(contextWheelY(ctx));
    if (guest) p->hooks.guestMouse(p->hooks.user, dx, dy, held, wheel);
    else if (running) playMouseInject(p, dx, dy, held, wheel);
  } else if (guest) {
    // An unlocked guest keeps sending no motion and no buttons, so a button held at the release
    // does not stay down on the host.
    p->hooks.guestMouse(p->hooks.user, 0, 0, 0, 0);
  } else if (running && p->guestMouse.buttons) {
    // The same for the local game, but sent only while a button is still recorded as down.
    playMouseInject(p, 0, 0, 0, 0);
  }
}

int gameReleaseHint(const PrefsValues *v, char *out, size_t size) {
  out[0] = 0;
  // Only the middle button without modifiers gets the fixed text; with modifiers it is named like
  // any other binding. When nothing is bound, out is empty and 0 is returned.
  if (v->releaseMiddle || v->releaseBinding == PREFS_MOUSE_MIDDLE) {
    snprintf(out, size, "%s", uiText(UI_MIDDLE_RELEASES));
    return 1;
  }
  if (!v->releaseBinding) return 0;
  char name[64];
  prefsKeyName(v->releaseBinding, name, sizeof name);
  snprintf(out, size, uiText(UI_RELEASES_MOUSE), name);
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
  // The box is wider than the text by three paddings on each side and taller by two above and
  // below, which the text position further down relies on: with padding 8 and 4, a 200 x 16 text
  // gets a box of 248 x 32.
  float bw = tw + 6 * px, bh = line + 4 * py, bx = (w - bw) / 2, by = 4 * py;
  const ColorSlot *slots = contextColorSlots(ctx);
  int textSlot = themeColorSlotIndex("label.text");
  const Color fill = {0.02f, 0.025f, 0.02f, 0.85f};
  const Color accent = overlayThemeColor(ctx, "accent", Color{0.48f, 0.76f, 0.31f, 1});
  const Color ink = overlayThemeColor(ctx, "text", slots && textSlot >= 0 ? slots[textSlot].color : Color{0.92f, 0.92f, 0.95f, 1});
  drawRoundRect(r, bx, by, bw, bh, 6, &fill);
  drawRectOutline(r, bx, by, bw, bh, &accent);
  fontDrawText(r, font, text, bx + 3 * px, by + 2 * py, &ink);
}

void gameWindowFrame(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->gameWindow) return;
  Context *ctx = p->gameWindow;
  // A refused frame is also where a close request is noticed. It returns without contextEnd, which
  // belongs only to a frame that has begun.
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) game_window_closed(l);
    return;
  }
  Renderer *r = contextRenderer(ctx);
  float w = contextLogicalWidth(ctx), h = contextLogicalHeight(ctx);
  static const Color black = {0, 0, 0, 1};
  drawRect(r, 0, 0, w, h, &black);
  float rx, ry, rw, rh;
  // The width and height were read above, so a resize made here shows in the picture's rectangle
  // from the next frame on.
  game_window_follow(l, ctx);
  // A Windows game's picture keeps its own aspect; a DOS game's is 4:3.
  if (p->windowsGame && p->pictureKnown && p->pictureWidth > 0 && p->pictureHeight > 0)
    gameWindowFitAspect(w, h, (float)p->pictureHeight / (float)p->pictureWidth, &rx, &ry, &rw, &rh);
  else
    gameWindowFit(w, h, &rx, &ry, &rw, &rh);
  PlayRoster roster;
  int role = overlayRoster(l, &roster) ? roster.role : 0;
  // All three hooks are required because game_draw_guest and game_input call them without testing
  // them again.
  int guest = role == 2 && p->hooks.guestPicture && p->hooks.guestKey && p->hooks.guestMouse;
  if (guest) game_draw_guest(l, r, rx, ry, rw, rh);
  else if (p->kind == PLAY_RUNNING && p->frame) game_draw_local(l, r, rx, ry, rw, rh);
  if (!game_overlay_keys(l, ctx, role)) game_input(l, ctx, rx, ry, rw, rh, guest);
  overlayDraw(l, ctx, r, w, h, timeNowNs());
  if (!p->overlay.open) game_hint(l, ctx, r, w);
  contextEnd(ctx);
}
