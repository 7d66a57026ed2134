// Layout cursor, containers and the measure pass.
#include "ui/layout.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ui/context_internal.h"

// Moves a layout cursor through nested containers and keeps the right and bottom edges that the
// content reaches. Opening a container saves the outer layout on a stack and starts a new origin
// at the cursor; closing it restores that layout and moves the outer cursor past what was inside,
// so begins and ends must pair up. The measure pass runs the same layout on the same context with
// drawing suppressed, then puts the earlier state back and keeps only the measured size and the
// live buffers.
float contextCursorX(Context *ctx) { return ctx ? ctx->cursorX : 0.0f; }
float contextCursorY(Context *ctx) { return ctx ? ctx->cursorY : 0.0f; }
void contextSetCursorX(Context *ctx, float x) {
  if (ctx) ctx->cursorX = x;
}
void contextSetCursorY(Context *ctx, float y) {
  if (ctx) ctx->cursorY = y;
}

// The gap moves the cursor but not the extent or the measured size, so a trailing gap does not
// enlarge a container. A row item of width 50 at x 10 with a gap of 8 leaves the extent at 60 and
// the cursor at 68.
float contextAdvance(Context *ctx, float w, float h, float gap) {
  float right = ctx->cursorX + w, bottom = ctx->cursorY + h;
  if (ctx->measurePass) {
    if (ctx->measuredW < right) ctx->measuredW = right;
    if (ctx->measuredH < bottom) ctx->measuredH = bottom;
  }
  if (ctx->direction == 1) ctx->cursorX += w + gap;
  else ctx->cursorY += h + gap;
  if (ctx->extentX < right) ctx->extentX = right;
  if (ctx->extentY < bottom) ctx->extentY = bottom;
  return bottom;
}

// Neither the extent nor the measured size changes here; skipped space counts once something is
// placed after it.
float contextSkip(Context *ctx, float d) {
  if (ctx->direction == 1) return ctx->cursorX += d;
  return ctx->cursorY += d;
}

ContainerFrame layoutSave(Context *ctx) {
  return ContainerFrame{ctx->cursorX, ctx->cursorY, ctx->originX, ctx->originY, ctx->extentX, ctx->extentY,
                        ctx->direction};
}

void layoutRestore(Context *ctx, const ContainerFrame *f) {
  ctx->cursorX = f->cursorX;
  ctx->cursorY = f->cursorY;
  ctx->originX = f->originX;
  ctx->originY = f->originY;
  ctx->extentX = f->extentX;
  ctx->extentY = f->extentY;
  ctx->direction = f->direction;
}

void containerBegin(Context *ctx) {
  // The stack may move when it grows, so a pointer to a frame must not be held across this call.
  contextGrowStack((void **)&ctx->containers, &ctx->containerCapacity, sizeof(ContainerFrame),
                   ctx->containerDepth + 1);
  ctx->containers[ctx->containerDepth] = layoutSave(ctx);
  // The available width has to be read before the origin is overwritten. A nested container
  // inherits it; one opened at depth 0 starts with width 0.
  float outerW = ctx->containerDepth > 0 ? fmaxf(0.0f, ctx->extentX - ctx->originX) : 0.0f;
  int hadOuter = ctx->containerDepth > 0;
  ctx->originX = ctx->cursorX;
  ctx->originY = ctx->cursorY;
  ctx->extentX = hadOuter ? ctx->cursorX + outerW : ctx->cursorX;
  ctx->extentY = ctx->cursorY;
  ctx->containerDepth++;
  contextPushId(ctx, CONTEXT_ID_MARKER);
}

void containerBeginRow(Context *ctx) {
  containerBegin(ctx);
  ctx->direction = 1;
}

void containerBeginColumn(Context *ctx) {
  containerBegin(ctx);
  ctx->direction = 0;
}

float containerBeginAligned(Context *ctx, int flags, float w, float h) {
  float W = fmaxf(0.0f, ctx->extentX - ctx->originX), H = fmaxf(0.0f, ctx->extentY - ctx->originY);
  float x = ctx->originX, y = ctx->originY;
  // Right wins over centre when both are given. In a width of 400 an item of 100 starts at 300 or
  // at 150.
  if (flags & ALIGN_RIGHT) x = ctx->originX + W - w;
  else if (flags & ALIGN_CENTER_X) x = ctx->originX + (W - w) / 2;
  if (flags & ALIGN_BOTTOM) y = ctx->originY + H - h;
  else if (flags & ALIGN_CENTER_Y) y = ctx->originY + (H - h) / 2;
  if (flags & ALIGN_FILL_Y) h = H;
  // The aligned position becomes the outer cursor that containerBegin saves, so closing the
  // container continues from here and not from where the cursor was before.
  ctx->cursorX = x;
  ctx->cursorY = y;
  containerBegin(ctx);
  if (ctx->containerDepth > 0) {
    if (flags & ALIGN_FILL_X) w = W;
    ctx->extentX = ctx->originX + fmaxf(0.0f, w);
    ctx->extentY = fmaxf(ctx->extentY, ctx->cursorY);
    if (h > 0) ctx->extentY = ctx->originY + h;
    if (ctx->extentX < ctx->cursorX) ctx->extentX = ctx->cursorX;
  }
  return ctx->extentX;
}

static void container_close(Context *ctx) {
  if (ctx->containerDepth <= 0) return;
  float rw = ctx->extentX - ctx->originX, rh = ctx->extentY - ctx->originY;
  // The inner size is added to the saved cursor: 80x30 opened at (10, 20) in a column leaves the
  // cursor at y 50 and the outer extent at 90 or more.
  const ContainerFrame f = ctx->containers[ctx->containerDepth - 1];
  rw += f.cursorX;
  rh += f.cursorY;
  layoutRestore(ctx, &f);
  // layoutRestore has run, so this is the outer container's direction.
  if (ctx->direction == 1) {
    ctx->cursorX = rw;
  } else {
    ctx->cursorY = rh;
    ctx->extentX = fmaxf(ctx->extentX, rw);
  }
  ctx->extentY = fmaxf(ctx->extentY, rh);
  ctx->containerDepth--;
  contextPopId(ctx);
}

float containerEnd(Context *ctx) {
  container_close(ctx);
  float sx = ctx->view.spacingX, sy = ctx->view.spacingY;
  if (ctx->direction == 1) return ctx->cursorX += sx;
  return ctx->cursorY += sy;
}

void containerPop(Context *ctx) { container_close(ctx); }

void containerSetWidth(Context *ctx, float w) {
  if (!ctx || ctx->containerDepth <= 0) return;
  ctx->extentX = ctx->originX + fmaxf(0.0f, w);
  // An extent must not lie above the cursor, or content already passed would be cut from the
  // height.
  ctx->extentY = fmaxf(ctx->extentY, ctx->cursorY);
}

void containerSetHeight(Context *ctx, float h) {
  if (!ctx || ctx->containerDepth <= 0) return;
  ctx->extentY = ctx->originY + fmaxf(0.0f, h);
  ctx->extentX = fmaxf(ctx->extentX, ctx->cursorX);
}

float containerGetWidth(Context *ctx) {
  return ctx && ctx->containerDepth > 0 ? fmaxf(0.0f, ctx->extentX - ctx->originX) : 0.0f;
}
float containerGetHeight(Context *ctx) {
  return ctx && ctx->containerDepth > 0 ? fmaxf(0.0f, ctx->extentY - ctx->originY) : 0.0f;
}
float containerOriginX(Context *ctx) { return ctx && ctx->containerDepth > 0 ? ctx->originX : 0.0f; }
float containerOriginY(Context *ctx) { return ctx && ctx->containerDepth > 0 ? ctx->originY : 0.0f; }

// ---- Measure pass -----------------------------------------------------------------------

void contextMeasureBegin(Context *ctx) {
  // Passes do not nest: a second begin changes nothing, and the first end closes the pass.
  if (!ctx || ctx->measurePass) return;
  if (!ctx->snapshot) {
    // Allocated on the first pass and kept for later ones.
    ctx->snapshot = (Context *)contextRealloc(nullptr, sizeof(Context));
    if (!ctx->snapshot) return;  // no pass without a snapshot: the caller measures nothing
  }
  memcpy(ctx->snapshot, ctx, sizeof(Context));
  // Set after the copy, so the snapshot still holds the state outside a pass.
  ctx->measurePass = 1;
  ctx->measuredW = 0;
  ctx->measuredH = 0;
  ctx->cursorX = 0;
  ctx->cursorY = 0;
  if (ctx->renderer) rendererSetSuppressed(ctx->renderer, 1);
}

// Restores the value fields from the snapshot; every owned buffer and resource keeps what it
// is now, so that nothing freed or replaced during the pass comes back.
void contextMeasureEnd(Context *ctx) {
  if (!ctx || !ctx->measurePass || !ctx->snapshot) return;
  Context *s = ctx->snapshot;
  // Read now, because the copy back overwrites both.
  float mw = ctx->measuredW, mh = ctx->measuredH;
// Copies the live value into the snapshot before the snapshot is copied back. A field added to
// Context that owns memory, and its capacity, must be listed here; otherwise a buffer that grew
// during the pass would return as a stale pointer.
#define KEEP(f) s->f = ctx->f
  KEEP(window); KEEP(renderer); KEEP(popupWindow); KEEP(colorPopup); KEEP(contextMenu);
  KEEP(colorSlots); KEEP(metrics); KEEP(theme); KEEP(skinTheme);
  KEEP(skinLayerHook); KEEP(skinLayerUser); KEEP(skinBoxHook); KEEP(skinBoxUser);
  KEEP(font); KEEP(frameArena); KEEP(view);
  KEEP(samples); KEEP(sampleCount); KEEP(sampleCapacity);
  KEEP(heldEvents); KEEP(heldCount); KEEP(heldCapacity);
  KEEP(shortcuts); KEEP(shortcutCount); KEEP(shortcutHandler); KEEP(shortcutUser);
  KEEP(idStack); KEEP(idCapacity);
  KEEP(hitsPrev); KEEP(hitPrevCount); KEEP(hitPrevCapacity);
  KEEP(hits); KEEP(hitCount); KEEP(hitCapacity);
  // The container array and its capacity stay live while containerDepth is rolled back, so the
  // stack is as deep as before the pass.
  KEEP(containers); KEEP(containerCapacity); KEEP(snapshot);
  KEEP(focusList); KEEP(focusCount); KEEP(focusCapacity);
  KEEP(focusPrev); KEEP(focusPrevCount); KEEP(focusPrevCapacity);
  KEEP(trapStack); KEEP(trapCount); KEEP(trapCapacity);
  KEEP(overlays); KEEP(overlayCount); KEEP(overlayCapacity);
  KEEP(overlaysNext); KEEP(overlayNextCount); KEEP(overlayNextCapacity);
  KEEP(deferred); KEEP(deferredCount); KEEP(deferredCapacity);
  KEEP(uiScale); KEEP(fontRebuilds);
#undef KEEP
  memcpy(ctx, s, sizeof(Context));
  ctx->measurePass = 0;
  ctx->measuredW = mw;
  ctx->measuredH = mh;
  if (ctx->renderer) rendererSetSuppressed(ctx->renderer, 0);
}

void contextMeasuredSize(Context *ctx, float *w, float *h) {
  if (w) *w = ctx ? ctx->measuredW : 0.0f;
  if (h) *h = ctx ? ctx->measuredH : 0.0f;
}
