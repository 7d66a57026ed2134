// Pages: the update window (offer, progress, failure, rolled-back and unfinished reports) and its close.
#include "pages/update_window.h"

#include <stdio.h>
#include <string.h>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "controls/frame.h"
#include "controls/messagebox.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "launcher/launcher.h"
#include "launcher/update.h"
#include "pages/busy.h"
#include "pages/nav.h"
#include "pages/ui.h"
#include "ui/layout.h"
#include "ui/theme.h"

static const char kSrc[] = "src/ui";
enum { UPDATE_OPEN_TRIES = 40 };  // about 10 s at one try every 250 ms

// A ready update waiting for the running work to end: what the window last showed, and the
// question of "Käynnistä uudelleen nyt". One update window at a time.
static struct {
  int32_t waiting;     // the wait was logged
  LauncherBusy shown;  // the parts of the last frame's body
  MessageBox question;
} g_wait;

static void update_window_destroy(Launcher *l) {
  UpdateWindowState *w = &l->updateWindow;
  messageBoxClose(&g_wait.question);
  memset(&g_wait, 0, sizeof g_wait);
  uiFontsRemove(w->window);
  appWindowClose(l->app, w->window);
  w->window = nullptr;
  w->mode = 0;
  w->closeRequest = 0;
  navSignInFocus(l);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
}

void updateWindowClose(Launcher *l) {
  if (!l || !l->updateWindow.window) return;
  int state = l->update.state;
  if (state == UPDATE_READY) KVT_LOG(LOG_INFO, kSrc, "update: the ready update was cancelled");
  if (state == UPDATE_DOWNLOADING || state == UPDATE_READY) updateCancel(&l->update);
  update_window_destroy(l);
}

void updateOpen(Launcher *l, int mode) {
  if (!l || l->updateWindow.window || mode < UPDATE_MODE_OFFER || mode > UPDATE_MODE_UNFINISHED) return;
  UpdateWindowState *w = &l->updateWindow;
  uint64_t now = timeNowNs();
  if (now < w->retryNs) return;
  float scale = l->main ? contextScale(l->main) : 1;
  if (scale < 0.01f) scale = 1;
  int width = (int)(520 * scale), height = (int)((mode == UPDATE_MODE_OFFER ? 430 : 240) * scale);
  const char *title = uiText(mode <= UPDATE_MODE_PROGRESS ? UI_UPDATE_AVAILABLE : UI_UPDATE_FAILED);
  Context *ctx = appChildOpen(l->app, l->main, title, width, height, 0, 0);
  if (!ctx) {
    // A second window is refused while the main window's renderer is still choosing its path:
    // tried again a few times, then this window is given up.
    if (w->openFailures++ == 0) KVT_LOG(LOG_WARN, kSrc, "update: the window could not be opened");
    w->retryNs = now + 250000000ull;
    if (w->openFailures >= UPDATE_OPEN_TRIES) {
      updateOpened(&l->update, w, mode);
      w->openFailures = 0;
    }
    return;
  }
  w->openFailures = 0;
  updateOpened(&l->update, w, mode);
  if (l->themePath[0]) contextThemeReload(ctx, l->themePath);
  windowSetMinSize(contextWindow(ctx), width, height);
  if (l->main) windowNoteChildChange(contextWindow(l->main));
  w->window = ctx;
  w->mode = mode;
  w->closeRequest = 0;
  KVT_LOG(LOG_INFO, kSrc, "update: window opened in mode %d", mode);
  contextRequestRedraw(ctx);
}

static unsigned update_mb(uint64_t bytes) { return (unsigned)((bytes + 500000u) / 1000000u); }

static void update_offer_body(Context *ctx, const UpdateState *u, float width) {
  char text[UPDATE_NOTE_BYTES + 64];
  snprintf(text, sizeof text, uiText(UI_UPDATE_VERSIONS), u->release.version, updateThisVersion());
  labelParagraph(ctx, text, width);
  snprintf(text, sizeof text, uiText(UI_DOWNLOAD_MB), update_mb(u->release.packageSize));
  labelCaption(ctx, text);
  for (int i = 0; i < u->release.noteCount && i < UPDATE_NOTES_MAX; i++) {
    snprintf(text, sizeof text, "- %s", u->release.notes[i]);
    labelParagraph(ctx, text, width);
  }
  static const int kReasons[] = {0, UI_UPDATE_NOT_AN_INSTALL, UI_UPDATE_NOT_WRITABLE, UI_UPDATE_NO_SPACE,
                                 UI_UPDATE_NONE_FOR_SYSTEM};
  if (!u->canInstall && u->reason >= 1 && u->reason <= 4) labelParagraph(ctx, uiText(kReasons[u->reason]), width);
}

static int update_progress_text(const UpdateState *u) {
  if (u->state == UPDATE_INSTALLING) return UI_UPDATE_INSTALLING;
  if (u->state == UPDATE_READY) return UI_UPDATE_RESTARTING;
  return UI_UPDATE_DOWNLOADING;
}

// The ready update's wait: that it restarts when the work ends, and what runs.
static void update_waiting_body(Context *ctx, Launcher *l, const LauncherBusy *busy, float width) {
  labelParagraph(ctx, uiText(busy->game ? UI_UPDATE_WAITING : UI_UPDATE_WAITING_WORK), width);
  char list[400], text[480];
  busyListText(l, busy, list, sizeof list);
  snprintf(text, sizeof text, uiText(UI_RUNNING_NOW), list);
  labelParagraph(ctx, text, width);
}

// "Käynnistä uudelleen nyt" over running work: asks first.
static void update_restart_ask(Launcher *l, const LauncherBusy *busy) {
  if (!busyQuestionOpen(l, busy, &g_wait.question, l->updateWindow.window, UI_RESTART_QUESTION, UI_UPDATE_RESTART_NOW,
                        UI_UPDATE_RESTART_NOW))
    KVT_LOG(LOG_WARN, kSrc, "update: the restart question could not be opened");
}

// A ready update restarts once nothing runs, or over running work when the question was answered
// yes; otherwise the wait is logged once and the window redrawn when what runs changes. 1 when the
// helper started (the window is then gone).
static int update_ready_step(Launcher *l) {
  UpdateWindowState *w = &l->updateWindow;
  UpdateState *u = &l->update;
  if (w->mode != UPDATE_MODE_PROGRESS || u->state != UPDATE_READY) return 0;
  LauncherBusy busy;
  int running = launcherBusy(l, &busy);
  int answer = g_wait.question.box ? messageBoxFrame(&g_wait.question) : 0;
  char words[200];
  launcherBusyText(&busy, words, sizeof words);
  if (running && answer == 1) KVT_LOG(LOG_WARN, kSrc, "update: restarting now stops %s", words);
  else if (running && answer) KVT_LOG(LOG_INFO, kSrc, "update: the restart waits");
  if (running && answer != 1) {
    if (!g_wait.waiting) KVT_LOG(LOG_INFO, kSrc, "update: %s is ready; the restart waits while %s runs", u->release.version, words);
    g_wait.waiting = 1;
    if (memcmp(&busy, &g_wait.shown, sizeof busy) != 0) contextRequestRedraw(w->window);
    return 0;
  }
  if (!running && g_wait.waiting) KVT_LOG(LOG_INFO, kSrc, "update: nothing runs any more; restarting");
  messageBoxClose(&g_wait.question);
  if (updateLaunch(u)) {
    update_window_destroy(l);
    return 1;
  }
  contextRequestRedraw(w->window);  // the failure shows in this window
  return 0;
}

// The failure shows in this window: it counts as that failure's window.
// The window's height follows what this frame drew (its body down to `bottom`, the progress bar
// when shown, the button row, a padding apart), within the work area; its width stays. A changed
// height is also the window's minimum, and the window is centred over the main window again.
static void update_window_fit(Launcher *l, Context *ctx, float bottom, int bar) {
  const float pad = 16;
  float scale = contextScale(ctx) > 0.01f ? contextScale(ctx) : 1;
  float row = contextControlHeight(ctx) + 2 * controlMetrics(ctx)->padding[1];
  float wanted = bottom + pad + (bar ? 30 * scale + pad : 0) + row;
  PlatformWindow *win = contextWindow(ctx);
  int width = 0, height = 0, workW = 0, workH = 0;
  windowSize(win, &width, &height);
  int h = (int)(wanted * scale + 0.5f);
  if (windowWorkArea(win, &workW, &workH) && h > workH) h = workH;
  if (h <= 0 || width <= 0 || h == height) return;
  windowSetMinSize(win, width, h);
  windowSetClientSize(win, width, h);
  if (l->main) windowCentreOver(win, contextWindow(l->main));
  contextRequestRedraw(ctx);
}

static void update_show_failure(Launcher *l) {
  l->updateWindow.mode = UPDATE_MODE_FAILED;
  updateOpened(&l->update, &l->updateWindow, UPDATE_MODE_FAILED);
  contextRequestRedraw(l->updateWindow.window);
}

int updateWindowFrame(Launcher *l) {
  UpdateWindowState *w = l ? &l->updateWindow : nullptr;
  Context *ctx = w ? w->window : nullptr;
  if (!ctx) return 0;
  UpdateState *u = &l->update;
  if (update_ready_step(l)) return 1;
  if (!contextBegin(ctx)) {
    if (contextCloseRequested(ctx)) updateWindowClose(l);
    return 0;
  }
  int popupClosed;
  Rect body;
  float width = uiDialogColumnBegin(ctx, &popupClosed, &body);
  const float pad = 16;
  LauncherBusy busy = {};
  int waiting = w->mode == UPDATE_MODE_PROGRESS && u->state == UPDATE_READY && launcherBusy(l, &busy);
  g_wait.shown = busy;
  // One body per mode: each mode's own texts only.
  if (w->mode == UPDATE_MODE_OFFER) update_offer_body(ctx, u, width);
  else if (waiting) update_waiting_body(ctx, l, &busy, width);
  else if (w->mode == UPDATE_MODE_PROGRESS) labelParagraph(ctx, uiText(update_progress_text(u)), width);
  else if (w->mode == UPDATE_MODE_FAILED) labelParagraph(ctx, uiText(UI_UPDATE_NOT_INSTALLED), width);
  else if (w->mode == UPDATE_MODE_UNFINISHED) labelParagraph(ctx, uiText(UI_UPDATE_UNFINISHED), width);
  else if (w->mode == UPDATE_MODE_ROLLED_BACK) labelParagraph(ctx, uiText(UI_UPDATE_ROLLED_BACK), width);
  float bottom = containerEnd(ctx);
  int bar = 0;

  if (w->mode == UPDATE_MODE_OFFER && u->canInstall) {
    const char *labels[2] = {uiText(UI_UPDATE_LATER), uiText(UI_UPDATE_INSTALL)};
    int clicked = dialogButtonRow(ctx, labels, 2);
    if (clicked == 0) w->closeRequest = 1;
    if (clicked == 1) {
      w->mode = UPDATE_MODE_PROGRESS;
      if (u->state == UPDATE_OFFERED && !u->packageRequest) updateBeginInstall(u);
      else w->mode = UPDATE_MODE_FAILED;
      contextRequestRedraw(ctx);
    }
  } else if (waiting) {
    const char *labels[2] = {uiText(UI_CANCEL), uiText(UI_UPDATE_RESTART_NOW)};
    int clicked = dialogButtonRow(ctx, labels, 2);
    if (clicked == 0) w->closeRequest = 1;  // the close cancels the ready update
    if (clicked == 1) update_restart_ask(l, &busy);
  } else if (w->mode == UPDATE_MODE_PROGRESS && u->state == UPDATE_READY) {
    contextRequestRedraw(ctx);  // nothing runs: the next pass restarts
  } else if (w->mode == UPDATE_MODE_PROGRESS && u->state == UPDATE_FAILED) {
    update_show_failure(l);
  } else if (w->mode == UPDATE_MODE_PROGRESS) {
    const char *labels[1] = {uiText(UI_CANCEL)};
    if (dialogButtonRow(ctx, labels, 1) == 0) {
      updateCancel(u);
      w->closeRequest = 1;
    }
    float scale = contextScale(ctx) > 0.01f ? contextScale(ctx) : 1;
    Rect progress = {body.x + pad, body.y + body.h - pad - 30 * scale, width, 30 * scale};
    float fraction = u->expected ? (float)((double)u->received / (double)u->expected) : 0.0f;
    char label[64];
    snprintf(label, sizeof label, uiText(UI_UPDATE_PROGRESS_MB), update_mb(u->received), update_mb(u->expected));
    uiProgressButton(ctx, &progress, fraction, label);
    bar = 1;
  } else {
    const char *labels[1] = {uiText(UI_UPDATE_CLOSE)};
    if (dialogButtonRow(ctx, labels, 1) == 0) w->closeRequest = 1;
  }
  if (!popupClosed && !contextPopupActive(ctx) && contextKeyPressed(ctx, KEY_ESCAPE)) {
    if (w->mode != UPDATE_MODE_PROGRESS) {
      w->closeRequest = 1;
    } else if (u->state == UPDATE_DOWNLOADING) {
      updateCancel(u);
      w->closeRequest = 1;
    }
  }
  contextEnd(ctx);
  if (w->closeRequest) updateWindowClose(l);
  else update_window_fit(l, ctx, bottom, bar);
  return 0;
}
