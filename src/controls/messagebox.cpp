// Message box window: own theme colours, the parent's metrics copied by value each frame.
#include "controls/messagebox.h"

#include <stdio.h>
#include <string.h>

#include "controls/button.h"
#include "controls/frame.h"
#include "core/log.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

// Runs a message box as a window of its own, one frame per call. messageBoxOpen creates the window
// and copies the texts into the record; messageBoxFrame then lays out and draws the text and
// buttons, and closes the window through messageBoxClose once there is an answer. App and parent
// are kept as plain pointers, so in_set checks that a window is still listed before it is used or
// closed.
static const char *kSrc = "src/controls/messagebox";

// Compares addresses without reading through ctx, so it can be asked about a window that is
// already gone.
static int in_set(const App *app, const Context *ctx) {
  if (!app || !ctx) return 0;
  for (int i = 0; i < app->count && i < APP_SLOTS; i++)
    if (app->slots[i] == ctx) return 1;
  return 0;
}

// The parent's metrics into the box's own block, only while the parent is still in the set; a
// box without a block of its own keeps the compiled defaults.
static void take_parent_metrics(MessageBox *box) {
  Context *b = box->box;
  // The in_set test must stay ahead of box->parent->metrics, since the parent may have been closed
  // while the box was open.
  if (!b || !b->metrics || !in_set(box->app, box->parent) || !box->parent->metrics) return;
  if (b->metrics == box->parent->metrics) return;
  *b->metrics = *box->parent->metrics;
  contextShareMetrics(b, b->metrics);
}

void messageBoxClose(MessageBox *box) {
  if (!box || !box->box) return;
  // A window already gone from the set is not closed again, but the record is still marked closed.
  if (in_set(box->app, box->box)) appWindowClose(box->app, box->box);
  box->box = nullptr;
}

int messageBoxOpen(MessageBox *box, const MessageBoxDesc *desc) {
  if (!box || !desc) return 0;
  if (box->box) return 1;
  const char *title = desc->title ? desc->title : "";
  if (!desc->app || !desc->parent) {
    KVT_LOG(LOG_ERROR, kSrc, "messageBoxOpen: '%s' needs a host App and a parent context", title);
    return 0;
  }
  if (appFreeSlot(desc->app) < 0) {
    KVT_LOG(LOG_ERROR, kSrc, "messageBoxOpen: window refused");
    return 0;
  }
  float scale = contextScale(desc->parent);
  // A scale near zero would give a window of no size, so it falls back to 1.
  if (scale < 0.01f) scale = 1;
  // At a scale of 1.33 this gives 585 x 213, from 585.2 and 212.8.
  int w = (int)((float)MESSAGE_BOX_W * scale + 0.5f), h = (int)((float)MESSAGE_BOX_H * scale + 0.5f);
  Context *ctx = appOwnedOpen(desc->app, desc->parent, title, w, h);
  if (!ctx) {
    KVT_LOG(LOG_ERROR, kSrc, "messageBoxOpen: window refused");
    return 0;
  }
  box->box = ctx;
  box->app = desc->app;
  box->parent = desc->parent;
  // Copied and cut to the buffer, so the text in desc need not outlive this call.
  snprintf(box->text, sizeof box->text, "%s", desc->text ? desc->text : "");
  static const char *const kDefaults[3] = {"OK", "", "Cancel"};
  // Only null takes the default; an empty string stays empty, which for button 2 means no button.
  for (int i = 0; i < 3; i++)
    snprintf(box->labels[i], sizeof box->labels[i], "%s", desc->labels[i] ? desc->labels[i] : kDefaults[i]);
  if (desc->themePath && desc->themePath[0]) contextThemeReload(ctx, desc->themePath);
  // Needs app and parent stored above, and follows the theme load so that the load cannot replace
  // the copied metrics.
  take_parent_metrics(box);
  if (ctx->window) {
    // The opening size is also the minimum, so the user can only enlarge the box.
    ctx->window->minWidth = w;
    ctx->window->minHeight = h;
  }
  return 1;
}

int messageBoxFrame(MessageBox *box) {
  if (!box || !box->box) return 0;
  Context *ctx = box->box;
  take_parent_metrics(box);
  // No frame has begun on this path, so it returns without contextEnd. Without a close request the
  // box just waits for a later call.
  if (!contextBegin(ctx)) {
    if (!contextCloseRequested(ctx)) return 0;
    messageBoxClose(box);
    return 2;
  }
  const ThemeMetrics *m = controlMetrics(ctx);
  float px = m->padding[0], py = m->padding[1], sx = m->spacing[0];
  float bh = controlLineHeight(ctx) + 2 * py;
  float w1 = controlTextWidth(ctx, box->labels[0]) + 4 * px;
  float w3 = controlTextWidth(ctx, box->labels[2]) + 4 * px;
  int has2 = box->labels[1][0] != 0;
  float w2 = has2 ? controlTextWidth(ctx, box->labels[1]) + 4 * px : 0;
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  if (W > 0 && H > 0 && ctx->renderer) {
    static int panelBg = -2;
    drawRect(ctx->renderer, 0, 0, W, H, controlColorNamed(ctx, "panel.bg", &panelBg));
  }
  ctx->cursorX = 2 * px;
  ctx->cursorY = 2 * py;
  labelParagraph(ctx, box->text, W - 4 * px);
  float top = H - 2 * py - bh;
  // Placed from the right: with W 440, px 10, spacing 8, widths 60 and 80 and no button 2, x1 is
  // 360, x2 equals it, and x3 is 272.
  float x1 = W - 2 * px - w1;
  float x2 = has2 ? x1 - sx - w2 : x1;
  float x3 = x2 - sx - w3;
  int c1 = 0, c2 = 0, c3 = 0;
  ctx->cursorX = x3;
  ctx->cursorY = top;
  c3 = buttonEx(ctx, box->labels[2], 0, w3, bh, 1, nullptr);
  if (has2) {
    ctx->cursorX = x2;
    ctx->cursorY = top;
    c2 = buttonEx(ctx, box->labels[1], 0, w2, bh, 1, nullptr);
  }
  ctx->cursorX = x1;
  ctx->cursorY = top;
  c1 = buttonEx(ctx, box->labels[0], 0, w1, bh, 1, nullptr);
  // Answers do not follow the label order: labels[1] gives 3 and labels[2] gives 2.
  int answer = c1 ? 1 : c2 ? 3 : c3 ? 2 : 0;
  if (contextKeyPressed(ctx, KEY_ESCAPE)) answer = 2;
  if (contextKeyPressed(ctx, KEY_ENTER)) answer = 1;
  // The frame is ended before the close, which gives up the window that ctx belongs to.
  contextEnd(ctx);
  if (answer) messageBoxClose(box);
  return answer;
}
