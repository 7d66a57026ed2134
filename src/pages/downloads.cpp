// Pages: the downloads panel's failure texts and problem reports.
#include "pages/downloads.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "pages/cards.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "runner/game_start.h"
#include "gpu/renderer.h"
#include "gpu/shapes.h"
#include "install/install.h"
#include "install/wine.h"
#include "install/wine_setup.h"
#include "launcher/results.h"
#include "pages/ui.h"
#include "ui/font.h"


// Draws the top bar's downloads button and its pop-over of job rows, words install failures and
// sends problem reports. Each frame downloadsTopBar decides whether the button shows, handles the
// click, measures the popup and queues installPanelDraw, which later walks the same jobs. Both
// passes take row heights from installRowHeight, so they must use the same width. Reports share
// one request slot: a started send puts the job or the page's report in state 1, and
// downloadsReportOutcome settles it to 2 or 3. A code outside the known range is turned into the
// general failure here before its text or key is looked up.
static int32_t downloads_code(int32_t code) {
  return code >= INSTALL_CANCELLED && code < INSTALL_CODE_COUNT ? code : INSTALL_FAILED_OTHER;
}

int downloadsFailText(int32_t code, const char *detail, char *out, size_t size) {
  if (!out || size == 0) return 0;
  code = downloads_code(code);
  if (!detail) detail = "";
  // The detail goes through "%s", so a percent sign in it is not read as a format. With an empty
  // detail the table's own text is used below.
  if (code == INSTALL_BLOCKED && detail[0]) return uiFormatText(out, size, "%s", detail);
  // The table text is itself the format. Only the unpack failure passes its detail on; other codes
  // hand over an empty string.
  return uiFormatText(out, size, uiText(installFailUiIndex(code)), code == INSTALL_UNPACK_FILE ? detail : "");
}

const char *downloadsReportFile(const InstallJob *job) {
  return job->code == INSTALL_UNPACK_FILE || job->code == INSTALL_NO_START ? job->detail : job->fileName;
}

int downloadsReportJob(Launcher *l, InstallJob *job) {
  if (!l || !job || job->reportState == 1 || job->reportState == 2) return 0;
  if (!l->account.signedIn) {
    statusSet(l, UI_REPORT_SIGN_IN, NULL);
    return 0;
  }
  // reportDone keeps the slot taken as well, so a new report cannot start before the last outcome
  // has been dealt with.
  if (l->requests.reportRequest || l->requests.reportDone) return 0;
  if (!resultsReportSend(&l->requests, &l->account, job->id, job->version, downloadsReportFile(job),
                         installFailKey(downloads_code(job->code)))) {
    statusSet(l, UI_REPORT_NOT_SENT, NULL);
    return 0;
  }
  // Set only after the send has started: after a refused start the state is still 0 or 3 and the
  // button can be pressed again.
  job->reportState = 1;
  return 1;
}

void downloadsReportOutcome(Launcher *l, GameReport *report, int gameId, int ok) {
  if (report && report->state == 1 && report->gameId == gameId) report->state = ok ? 2 : 3;
  DownloadList *list = l ? l->downloads : NULL;
  for (int32_t i = 0; list && i < list->count; i++) {
    InstallJob *job = list->jobs[i];
    // Jobs are matched by game id and state 1, so a job of the same game that was not waiting for
    // an outcome keeps its state.
    if (job && job->id == gameId && job->reportState == 1) job->reportState = ok ? 2 : 3;
  }
}

int reportUnavailable(Launcher *l, GameReport *report, const GameRecord *game, const LibraryEntry *entry) {
  if (!l || !game) return 0;
  if (!l->account.signedIn) {
    statusSet(l, UI_REPORT_SIGN_IN, NULL);
    return 0;
  }
  if (l->requests.reportRequest || l->requests.reportDone) return 0;
  const char *version = gameVersionName(l, game, entry);
  if (!resultsReportSend(&l->requests, &l->account, game->id, version, "", "not-available")) {
    statusSet(l, UI_REPORT_NOT_SENT, NULL);
    return 0;
  }
  if (report) {
    report->gameId = game->id;
    report->state = 1;
  }
  return 1;
}

// ---- Panel

static const float kFailTextInset = 24 + 108;

float installRowHeight(Context *ctx, float panelWidth, const InstallJob *job) {
  if (!job || job->state != INSTALL_FAILED) return 64;
  char text[400];
  downloadsFailText(job->code, job->detail, text, sizeof text);
  float h = 0;
  // The width must equal the W - 108 that downloads_failed_row draws with: a 460 wide panel loses
  // 12 on each side, 24 for the alert mark and 108 for the buttons, which leaves 328. The 46 is 34
  // above the text and 12 below it, so text 40 high gives a row of 86.
  fontWrapSize(uiFace(ctx, UI_FACE_SMALL), text, panelWidth - kFailTextInset, NULL, &h);
  return h + 46 > 64 ? h + 46 : 64;
}

static const GameRecord *downloads_game(Launcher *l, int32_t id) {
  for (int32_t i = 0; i < l->catalog.live.count; i++)
    if (l->catalog.live.records[i].id == id) return &l->catalog.live.records[i];
  return NULL;
}

static void downloads_title(Context *ctx, const char *title, float x, float y, float maxWidth) {
  Font *f = uiFace(ctx, UI_FACE_BOLD);
  char fit[200];
  fontFitEllipsis(f, title, 1.0f, maxWidth, fit, sizeof fit);
  uiTextDraw(ctx, UI_FACE_BOLD, fit, x, y, 26, &uiColors()->text);
}

// A failed job's row; 1 when the list changed (a retry reused the job).
static int downloads_failed_row(Context *ctx, Launcher *l, InstallJob *job, float L, float W, float R, float m,
                                float F) {
  Renderer *r = contextRenderer(ctx);
  const UiColors *c = uiColors();
  if (r) uiVectorIcon(r, UI_ICON_ALERT, L + 8, m + 21, 16, &c->text);
  downloads_title(ctx, job->title, L + 24, m + 8, W - 108);
  char text[400];
  downloadsFailText(job->code, job->detail, text, sizeof text);
  if (r) {
    // A name too long to break stays inside its column.
    rendererClipPush(r, L + 24, m + 34, W - 108, F - 34);
    fontDrawWrapped(r, uiFace(ctx, UI_FACE_SMALL), text, L + 24, m + 34, W - 108, F - 34, 0, 0, &c->text);
    rendererClipPop(r);
  }
  if (job->code != INSTALL_CANCELLED) {
    Rect report = {R - 76, m + 8, 34, 34};
    int sent = job->reportState == 2;
    // Enabled for state 0 and, as a second try, for 3. State 1 disables the button so that one
    // problem is not sent twice; state 2 also changes the flag to a check mark.
    if (gamePageIconButton(ctx, "report", &report, sent ? UI_ICON_CHECK : UI_ICON_FLAG,
                           uiText(sent ? UI_REPORT_SENT : UI_REPORT_PROBLEM),
                           job->reportState == 0 || job->reportState == 3))
      downloadsReportJob(l, job);
  }
  const GameRecord *game = downloads_game(l, job->id);
  Rect retry = {R - 34, m + 8, 34, 34};
  // The record is needed to queue the game again, so without one the button is not even drawn.
  if (game && gamePageIconButton(ctx, "retry", &retry, UI_ICON_RETRY, uiText(UI_RETRY), 1)) {
    downloadsQueueGame(l, game, 0);
    return 1;
  }
  return 0;
}

void downloadsSecondLine(const InstallJob *job, char *out, size_t size) {
  const WineRuntime *rt = job->runtime;
  // The pack's size shows only while all these conditions hold; a null runtime falls through to
  // the file name. Bytes already had and bytes of this run are added: 50 MB and 25 MB of 100 give
  // "75 / 100 MB" after the part's name.
  if (job->state == INSTALL_WINDOWS && job->wineStep == WINE_STEP_RUNTIME && rt && rt->state == RUNTIME_DOWNLOAD)
    snprintf(out, size, "%s  %.0f / %.0f MB", winePartName(rt->part),
             (double)(rt->bytesHave + rt->bytesDone) / 1048576.0, (double)wineBytesTotal(rt) / 1048576.0);
  else
    snprintf(out, size, "%s", job->fileName);
}

// Any other job's row; 1 when it was cancelled.
static int downloads_job_row(Context *ctx, Launcher *l, InstallJob *job, float L, float W, float R, float m, float F) {
  const UiColors *c = uiColors();
  downloads_title(ctx, job->title, L, m + 8, 0.42f * W);
  char line[128];
  downloadsSecondLine(job, line, sizeof line);
  uiTextDraw(ctx, UI_FACE_SMALL, line, L, m + 34, 20, &c->textDim);
  char buffer[96];
  CardRuntime rt;
  const CardRuntime *runtime = cardRuntimeOf(job, &rt);
  const char *text = installStateText(job, runtime, buffer);
  float x = L + 0.42f * W + 8;
  // installPanelDraw sends failed jobs to the other row function, so a state from INSTALL_DONE up
  // needs no bar here. The bar's width leaves a gap of 8 before the 96 wide cancel button.
  if (job->state >= INSTALL_DONE) {
    uiTextDraw(ctx, UI_FACE_SMALL, text, x, m, F, &c->text);
  } else {
    Rect bar = {x, m + (F - 30) / 2, W - 0.42f * W - 112, 30};
    uiProgressButton(ctx, &bar, installProgressFraction(job, runtime), text);
  }
  if (job->state >= INSTALL_DONE || job->state == INSTALL_UNPACK) return 0;
  Rect cancel = {R - 96, m + (F - 34) / 2, 96, 34};
  // The Windows step can be left only while no worker and no setup program of it runs.
  int enabled = job->state != INSTALL_WINDOWS || installWineCancellable(l->downloads, job);
  // enabled is tested again after the click so that a disabled button can never reach
  // installCancel.
  if (uiSkinButton(ctx, "vq_button", uiText(UI_CANCEL), &cancel, &c->text, enabled, 0) && enabled)
    return installCancel(l->downloads, job);
  return 0;
}

void installPanelDraw(Context *ctx, void *user) {
  DownloadsPopover *p = (DownloadsPopover *)user;
  Launcher *l = p ? p->l : NULL;
  DownloadList *list = l ? l->downloads : NULL;
  // The draw is deferred, so the popup and the list are checked again here instead of relying on
  // what downloadsTopBar saw.
  if (!p || !p->open || !list || list->count == 0) return;
  Rect box = p->popup;
  contextOverlayBegin(ctx);
  Renderer *r = contextRenderer(ctx);
  static const Color kFill = {0.05f, 0.06f, 0.07f, 0.98f}, kEdge = {1, 1, 1, 0.22f}, kRule = {1, 1, 1, 0.08f};
  if (r) {
    drawRect(r, box.x, box.y, box.w, box.h, &kFill);
    drawRoundRectOutline(r, box.x, box.y, box.w, box.h, 0, &kEdge, 1);
  }
  float L = box.x + 12, W = box.w - 24, R = box.x + box.w - 12, m = box.y;
  // With 11 jobs last is 3 and rows 10 down to 3 are drawn. With 3 jobs it is -5, and the i >= 0
  // test ends the loop.
  int last = list->count - DOWNLOADS_PANEL_ROWS;
  for (int i = list->count - 1; i >= 0 && i >= last; i--) {
    InstallJob *job = list->jobs[i];
    float F = installRowHeight(ctx, box.w, job);
    if (i != list->count - 1 && r) drawRect(r, L, m, W, 1, &kRule);
    // Rows use the same control names ("report", "retry"), so the job's index keeps their ids
    // apart.
    contextPushId(ctx, (uint32_t)(i + 1));
    int changed = job->state == INSTALL_FAILED ? downloads_failed_row(ctx, l, job, L, W, R, m, F)
                                               : downloads_job_row(ctx, l, job, L, W, R, m, F);
    contextPopId(ctx);
    // A retry or cancel may have changed the list under this loop, so the walk stops and the next
    // frame draws the rows afresh.
    if (changed) {
      contextRequestRedraw(ctx);
      break;
    }
    m += F;
  }
  contextOverlayEnd(ctx);
}

// ---- Top bar button and popup

void downloadsButtonLabel(const DownloadList *list, char *out, size_t size, float *fraction, int *failed) {
  int active = 0, anyFailed = 0;
  uint64_t done = 0, total = 0;
  for (int i = 0; i < list->count; i++) {
    const InstallJob *job = list->jobs[i];
    if (job->state < INSTALL_DONE) active++;
    if (job->state == INSTALL_FAILED) anyFailed = 1;
    if (job->state == INSTALL_DOWNLOAD && job->bytesTotal > 0) {
      // Capped so that a job receiving more than its announced size cannot lift the sum above 100
      // %. Two downloads at 50 of 100 and 320 of 300 bytes count as 350 of 400, shown as 88 %.
      done += job->bytesDone < job->bytesTotal ? job->bytesDone : job->bytesTotal;
      total += job->bytesTotal;
    }
  }
  *failed = 0;
  if (active) {
    *fraction = total ? (float)((double)done / (double)total) : 0.0f;
    snprintf(out, size, "%d  \xC2\xB7  %d %%", active, (int)lround(*fraction * 100.0));
  } else if (anyFailed) {
    *fraction = 0;
    *failed = 1;
    strCopy(out, uiText(UI_DOWNLOAD_FAILED), size);
  } else {
    *fraction = 1;
    strCopy(out, uiText(UI_DOWNLOAD_DONE), size);
  }
}

int downloadsTopBarShown(const Launcher *l, const DownloadsPopover *p) {
  const DownloadList *list = l ? l->downloads : NULL;
  if (!p || !list || list->count == 0) return 0;
  // A failed job also keeps the button up, so that its row stays reachable.
  for (int i = 0; i < list->count; i++)
    if (list->jobs[i]->state != INSTALL_DONE) return 1;
  return p->open != 0;
}

void downloadsTopBar(Context *ctx, Launcher *l, DownloadsPopover *p, float D, float popupRight) {
  DownloadList *list = l ? l->downloads : NULL;
  if (!p) return;
  p->l = l;
  // A press is fresh only in the frame where the left button goes down. lastButtons is updated
  // before the early return below, so a button held since before the popup appeared is not taken
  // for a new press.
  int buttons = contextMouseButtons(ctx), fresh = (buttons & 1) && !(p->lastButtons & 1);
  p->lastButtons = buttons;
  if (!downloadsTopBarShown(l, p)) {
    p->open = 0;
    return;
  }
  char label[64];
  float fraction = 0;
  int failed = 0;
  downloadsButtonLabel(list, label, sizeof label, &fraction, &failed);
  Rect button = {D, 17, 170, 30};
  p->button = button;
  ControlState st = {};
  int clicked = controlClick(ctx, contextMakeId(ctx, "downloads"), &button, 1, 0, &st);
  uiProgressButton(ctx, &button, fraction, label);
  Renderer *r = contextRenderer(ctx);
  if (failed && r) drawRoundRectOutline(r, D, 17, 170, 30, 0, &uiColors()->accent, 1);
  if (clicked) {
    p->open = !p->open;
    contextRequestRedraw(ctx);
  }
  if (!p->open) return;
  float W = contextLogicalWidth(ctx), w = W < 460 ? W : 460, h = 0;
  int last = list->count - DOWNLOADS_PANEL_ROWS;
  // The same rows and width as in installPanelDraw; a difference would leave rows outside the box
  // or empty space in it.
  for (int i = list->count - 1; i >= 0 && i >= last; i--) h += installRowHeight(ctx, w, list->jobs[i]);
  Rect popup = {popupRight - w, TOPBAR_HEIGHT, w, h};
  float mx = contextMouseX(ctx), my = contextMouseY(ctx);
  int inButton = mx >= button.x && mx < button.x + button.w && my >= button.y && my < button.y + button.h;
  int inPopup = mx >= popup.x && mx < popup.x + popup.w && my >= popup.y && my < popup.y + popup.h;
  // A press on the button itself is left to the click handling above: closing here as well could
  // let the click that follows open the popup again.
  if (contextKeyPressed(ctx, KEY_ESCAPE) || (fresh && !clicked && !inButton && !inPopup)) {
    p->open = 0;
    contextRequestRedraw(ctx);
    return;
  }
  p->popup = popup;
  contextOverlayAdd(ctx, popup.x, popup.y, popup.w, popup.h);
  addDeferredDraw(ctx, 2, installPanelDraw, p);
}
