// Frames, input gathering, ids, queries, hit testing, focus, popups, overlays, deferred draws,
// tooltips and shortcuts of a window's Context.
//   Seams                  function-pointer defaults, theme defaults
//   Small helpers          list growth, pointer forgetting, input blocking, frame timers
//   Text ops, held events, samples
//   Key events, shortcuts and Tab
//   Pointer events
//   Frame begin            contextBegin and its steps
//   Frame end              contextEnd: deferred draws, focus on press, popups, present
//   Frame state calls, Ids, Geometry and resources, Pointer queries, Keys and text,
//   Cursor, clipboard, Touch, Synthetic input
//   Hit testing            registration, resolve, overlap pass
//   Focus, Modal layers, Popups and overlays, Deferred draws and tooltips, Shortcuts
#include "ui/context_internal.h"
#include "ui/formfactor.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "nelvo.h"
#include "vk/vk_swapchain.h"

// Runs the frames of a window's UI: contextBegin turns queued events into one frame's pointer, key
// and text state and decides whether a frame is due, then the controls register their areas and
// ask for input, and contextEnd runs the deferred draws, settles focus, popups and cursor, and
// presents. Areas, popup rectangles, focus entries and modal depth are gathered in one frame and
// used in the next, so most of these lists come in pairs that are swapped. The Context holds the
// state, apart from the hooks, the pointer override and the collider switch, which the whole
// process shares.
static const char *const kSrc = "src/ui/context";

// ---- Seams ------------------------------------------------------------------------------

ContextThemeApi contextThemeApi = {};
// These tables hold functions of other modules and start out zeroed, so the code here tests an
// entry before it calls it and goes on without the feature when the entry is absent.
ContextGpuApi contextGpuApi = {};
ContextMenuApi contextMenuApi = {};
ColorPopupApi colorPopupApi = {};

static void context_sleep_default(unsigned ms) { Sleep(ms); }

// A touch contact counts as the logical left button even while no mouse key is down. With swapped
// set, leftDown alone gives r = 1 and so the result 2.
int contextButtonsFromPhysical(int leftDown, int rightDown, int middleDown, int swapped, int contact) {
  // With swapped buttons the physical left key is the logical right button and back.
  int l = swapped ? rightDown : leftDown;
  int r = swapped ? leftDown : rightDown;
  int bits = 0;
  if (l || contact) bits |= 1;
  if (r) bits |= 2;
  if (middleDown) bits |= 4;
  return bits;
}

// GetAsyncKeyState reports the physical keys whatever the swap setting is, so the swap is applied
// afterwards. The bit 0x8000 says that the key is down now.
static int context_system_buttons_default(void) {
  int l = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  int r = (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
  int m = (GetAsyncKeyState(VK_MBUTTON) & 0x8000) != 0;
  return contextButtonsFromPhysical(l, r, m, GetSystemMetrics(SM_SWAPBUTTON) != 0, platPointerContact != 0);
}

// GetCapture knows the capture of the calling thread only, so a capture held by another process is
// not seen. Without a window to compare with, any capture found counts as elsewhere.
static int context_captured_elsewhere_default(PlatformWindow *window) {
  HWND cap = GetCapture();
  return cap && (!window || cap != window->hwnd);
}

// Replaceable hooks. The two that ask for the system's buttons and capture may be null, which
// skips their check; the clock, the sleep and the realloc hook are called without a test and must
// stay set.
uint64_t (*contextClockNs)(void) = timeNowNs;
void (*contextSleepMs)(unsigned ms) = context_sleep_default;
int (*contextSystemButtons)(void) = context_system_buttons_default;
int (*contextCapturedElsewhere)(PlatformWindow *window) = context_captured_elsewhere_default;
// shortcutTableReplace releases memory from this hook with free, so a replacement must hand out
// blocks that free accepts. Like realloc, it must leave the old block alone when it returns null.
void *(*contextRealloc)(void *p, size_t bytes) = realloc;
void (*contextTooltipPainter)(Context *ctx, void *user) = nullptr;

// The view is cleared first, so a field without a line here is zero. hitSlop 2 is half of the
// spacing 4, which lets the enlarged areas of two neighbours meet without overlapping.
void contextThemeDefaults(ContextThemeView *v) {
  memset(v, 0, sizeof *v);
  v->spacingX = 4;
  v->spacingY = 4;
  v->hitSlop = 2;
  v->touchTarget = 48;
  v->touchScale = 1.25f;
  v->touchSlop = 8;
  v->dragThreshold = 3;
  v->tooltipDelay = 0.5f;
  v->textLineScale = 1;
  v->fontSize = 13;
  v->clear = Color{0.12f, 0.12f, 0.14f, 1.0f};
  v->dimBg = Color{0.0f, 0.0f, 0.0f, 0.5f};
}

// Process-wide state of the UI thread.
static int gShowColliders;
// While the override is active, a context that begins a frame takes its pointer from it and leaves
// its own event queue unread.
static int gOverrideActive;
static PointerOverride gOverride;
static uint32_t gEmptyReported[CONTEXT_EMPTY_REPORTS];
static int gEmptyReportedCount;

void contextShowColliders(int on) { gShowColliders = on ? 1 : 0; }
void contextShowCollidersHere(Context *ctx, int on) {
  if (ctx) ctx->showColliders = on ? 1 : 0;
}
int contextCollidersShown(void) { return gShowColliders; }

// Grows a list to at least need entries (doubling from its first size); 0 when it cannot.
static int context_grow(void **buffer, int32_t *capacity, int elementSize, int need, int initial, int *newSize) {
  // A list that is still null gets allocated even if its capacity would do. Otherwise the size
  // doubles until it fits: from 8 entries a need of 9 gives 16.
  if (*capacity >= need && *buffer) return 1;
  int n = *capacity > 0 ? *capacity : initial;
  while (n < need) n *= 2;
  *newSize = n;
  // Pointer and capacity change only after the reallocation has worked, so a failed growth leaves
  // the old list whole and the caller can drop just the new entry.
  void *p = contextRealloc(*buffer, (size_t)n * (size_t)elementSize);
  if (!p) return 0;
  *buffer = p;
  *capacity = n;
  return 1;
}

// A failure ends the process, because callers such as contextPushId write their entry right after
// the return and have no way to skip it.
void contextGrowStack(void **buffer, int32_t *capacity, int elementSize, int need) {
  int n = 0;
  if (!context_grow(buffer, capacity, elementSize, need, CONTEXT_STACK_INITIAL, &n)) {
    KVT_LOG(LOG_FATAL, kSrc, "out of memory growing a layout stack to %d entries", n);
    abort();
  }
}

// ---- Small helpers ----------------------------------------------------------------------

static int rect_contains(const Rect &r, float px, float py) {
  // The left and top edges belong to the rect, the right and bottom edges do not, so a pointer on
  // the shared edge of two touching rects is in one of them only. An empty rect contains nothing.
  return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
}

// The pointer is moved far off to the upper left instead of being flagged as absent, so the
// ordinary hit tests fail by themselves. Pressed and released bits are left alone;
// context_button_transitions derives them from buttons.
static void forget_pointer(Context *ctx) {
  ctx->buttons = 0;
  ctx->pointerX = -10000.0f;
  ctx->pointerY = -10000.0f;
  ctx->pointerDx = 0;
  ctx->pointerDy = 0;
  ctx->sampleCount = 0;
}

// Tests the rectangles that contextOverlayAdd gathered in the frame before, not those being added
// now.
static int pointer_in_overlay(Context *ctx) {
  for (int i = 0; i < ctx->overlayCount; i++)
    if (rect_contains(ctx->overlays[i], ctx->pointerX, ctx->pointerY)) return 1;
  return 0;
}

// Whether the pointer input is withheld from a query (perId: the per-id form with its id).
static int input_blocked(Context *ctx, int perId, uint32_t id) {
  // A missing context and a measuring pass both count as blocked, so measuring a layout cannot
  // trigger a control.
  if (!ctx || ctx->measurePass) return 1;
  // Code outside the deepest modal layer gets nothing: with modalLevel 1, queries at depth 0 are
  // refused and those between contextModalBegin and contextModalEnd pass.
  if (ctx->modalDepth < ctx->modalLevel) return 1;
  // Popup contents run in the overlay pass and skip both tests. Outside it, an open popup
  // withholds input from all ids but its owner's, and a popup rectangle shields what lies under
  // it.
  if (!ctx->overlayPass) {
    if (ctx->popupOwner != 0 && (!perId || ctx->popupOwner != id)) return 1;
    if (pointer_in_overlay(ctx)) return 1;
  }
  return 0;
}

static void timer_start(Context *ctx, int i) { ctx->timers[i].startNs = contextClockNs(); }
static void timer_stop(Context *ctx, int i) {
  // A clock that stepped back counts as a duration of zero; the unsigned difference would
  // otherwise wrap to a huge value.
  uint64_t now = contextClockNs();
  FrameTimer *t = &ctx->timers[i];
  uint64_t d = now > t->startNs ? now - t->startNs : 0;
  t->lastNs = d;
  t->totalNs += d;
  t->count++;
  // minNs 0 stands for no measurement yet, as the timers are cleared with memset.
  if (t->minNs == 0 || d < t->minNs) t->minNs = d;
  if (d > t->maxNs) t->maxNs = d;
}

void frameTimerStart(Context *ctx, int phase) {
  if (ctx && phase >= 0 && phase < CONTEXT_FRAME_TIMERS) timer_start(ctx, phase);
}
void frameTimerStop(Context *ctx, int phase) {
  if (ctx && phase >= 0 && phase < CONTEXT_FRAME_TIMERS) timer_stop(ctx, phase);
}

int contextPrimitiveCount(Context *ctx) { return ctx && ctx->renderer ? ctx->renderer->primitiveCount : 0; }
int contextDrawCallCount(Context *ctx) { return ctx && ctx->renderer ? ctx->renderer->drawCount : 0; }
int contextPerfCapturing(Context *ctx) { return ctx ? ctx->perfCapture : 0; }
int contextResizeFrames(Context *ctx) { return ctx ? ctx->resizeFrames : 0; }
int contextPerfFrames(Context *ctx) { return ctx ? ctx->perfFrames : 0; }

// Reports a capture once, after the resizing has settled: resizeFrames reaches 0 in the second
// pass without a resize. The counters are cleared and the capture is ended even when out is null
// and nothing is written.
int contextPerfReport(Context *ctx, FILE *out) {
  if (!ctx || !ctx->perfCapture || ctx->resizeFrames > 0) return 0;
  if (ctx->perfFrames <= 0) return 0;
  double avg[CONTEXT_FRAME_TIMERS], mx[CONTEXT_FRAME_TIMERS], total = 0;
  for (int i = 0; i < CONTEXT_FRAME_TIMERS; i++) {
    const FrameTimer &t = ctx->timers[i];
    total += (double)t.totalNs / 1e6;
    avg[i] = t.count > 0 ? (double)t.totalNs / t.count / 1e6 : 0;
    mx[i] = (double)t.maxNs / 1e6;
  }
  int rebuilds = ctx->renderer ? ctx->renderer->targetRebuilds : 0;
  if (out)
    fprintf(out,
            "[PERF] resize %.0fms %df  drain %.1f/%.1f  btn %.1f/%.1f  live %.1f/%.1f  fbo %.1f/%.1f (%dr)  "
            "lay %.1f/%.1f  ren %.1f/%.1f  flsh %.1f/%.1f  blt %.1f/%.1f  swp %.1f/%.1f  q %d  d %d\n",
            total, ctx->perfFrames, avg[0], mx[0], avg[1], mx[1], avg[2], mx[2], avg[3], mx[3], rebuilds, avg[4], mx[4],
            avg[5], mx[5], avg[6], mx[6], avg[7], mx[7], avg[8], mx[8], contextPrimitiveCount(ctx),
            contextDrawCallCount(ctx));
  memset(ctx->timers, 0, sizeof ctx->timers);
  ctx->perfCapture = 0;
  ctx->perfFrames = 0;
  if (ctx->renderer) ctx->renderer->targetRebuilds = 0;
  return 1;
}

// ---- Text ops, held events, samples -----------------------------------------------------

static void text_op_append(Context *ctx, int kind, const char *text) {
  int len = (int)strlen(text);
  // The final zero of each text is stored as well, so the bytes in use plus the new length may
  // reach CONTEXT_TEXT_STORE - 1 at most. An event that does not fit is dropped whole.
  if (ctx->textOpCount >= CONTEXT_TEXT_OPS || len + ctx->textOpBytes > CONTEXT_TEXT_STORE - 1) {
    // Only the first drop in a frame is logged; context_frame_reset sets the count back.
    if (ctx->textOpOverflow++ == 0) KVT_LOG(LOG_WARN, kSrc, "text input overflow in one frame, dropping events");
    return;
  }
  TextOp &op = ctx->textOps[ctx->textOpCount++];
  op.kind = kind;
  op.offset = ctx->textOpBytes;
  op.length = len;
  memcpy(ctx->textOpStore + ctx->textOpBytes, text, (size_t)len + 1);
  ctx->textOpBytes += len + 1;
}

int contextPushTextOp(Context *ctx, int kind, const char *text) {
  if (!ctx || !text) return 0;
  char buf[64];
  snprintf(buf, sizeof buf, "%s", text);
  // text_op_append returns nothing, so a changed overflow count is the sign that the text was
  // dropped.
  int before = ctx->textOpOverflow;
  text_op_append(ctx, kind, buf);
  int stored = ctx->textOpOverflow == before;
  int len = (int)strlen(buf);
  // Only EVENT_TEXT reaches typedText, and only if its op was stored, so the two records agree. A
  // text that would leave no room for the final zero is skipped.
  if (stored && kind == EVENT_TEXT && ctx->typedLength + len < CONTEXT_TYPED_MAX) {
    memcpy(ctx->typedText + ctx->typedLength, buf, (size_t)len + 1);
    ctx->typedLength += len;
  }
  ctx->inputSeen = 1;
  return stored;
}

void contextHoldEvent(Context *ctx, int index, const PlatformEvent *event) {
  // index is the event's place in the held list counted from one, or 0 for an event from the
  // queue. With 5 held and index 3, the third to fifth move to the front and 3 remain, so their
  // order is kept.
  if (index > 0) {
    int start = index - 1;
    memmove(ctx->heldEvents, ctx->heldEvents + start, (size_t)(ctx->heldCount - start) * sizeof(PlatformEvent));
    ctx->heldCount -= start;
    return;
  }
  // The drain has emptied the held list before it reads the queue, so an event from the queue
  // becomes the first one of the next pass.
  int n = 0;
  if (!context_grow((void **)&ctx->heldEvents, &ctx->heldCapacity, sizeof(PlatformEvent), ctx->heldCount + 1,
                    CONTEXT_HELD_INITIAL, &n)) {
    KVT_LOG(LOG_FATAL, kSrc, "held input buffer growth to %d failed", n);
    abort();
  }
  ctx->heldEvents[ctx->heldCount++] = *event;
}

// Takes the pointer as it stands, so the event must have been applied before. Several moves within
// one frame stay visible this way, while pointerX and pointerY keep just the last.
void contextPushPointerSample(Context *ctx) {
  int n = 0;
  if (!context_grow((void **)&ctx->samples, &ctx->sampleCapacity, sizeof(PointerSample), ctx->sampleCount + 1,
                    CONTEXT_SAMPLES_INITIAL, &n)) {
    KVT_LOG(LOG_FATAL, kSrc, "pointer sample buffer growth to %d failed", n);
    abort();
  }
  ctx->samples[ctx->sampleCount++] = PointerSample{ctx->pointerX,    ctx->pointerY, ctx->pressure,
                                                   ctx->tiltX,       ctx->tiltY,    ctx->buttons,
                                                   ctx->pointerKind, ctx->modifiers};
}

// ---- Key events, shortcuts and Tab ------------------------------------------------------

static int key_edits_text(int key) {
  // The keys a focused text control may want together with Ctrl; record_key keeps them from the
  // shortcuts while something has the focus. Letters are matched in lower case only.
  switch (key) {
    case KEY_BACKSPACE: case KEY_LEFT: case KEY_RIGHT: case KEY_UP: case KEY_DOWN:
    case KEY_HOME: case KEY_END: case KEY_DELETE:
    case 'a': case 'c': case 'v': case 'x': case 'y': case 'z':
      return 1;
    default:
      return 0;
  }
}

static void record_key(Context *ctx, int key, int scanCode, int modifiers, int down, int repeat, int messageTime) {
  // A key outside the table becomes 0 but is still recorded if it has a scan code; with neither
  // there is nothing to identify it by.
  if (key >= CONTEXT_KEYS || key < 0) key = 0;
  if (key == 0 && scanCode <= 0) return;
  // The list keeps the newest events: when it is full the oldest one goes and the others move down
  // by one place.
  if (ctx->keyEventCount >= CONTEXT_KEY_EVENTS) {
    memmove(ctx->keyEvents, ctx->keyEvents + 1, (CONTEXT_KEY_EVENTS - 1) * sizeof(KeyEvent));
    ctx->keyEventCount = CONTEXT_KEY_EVENTS - 1;
    ctx->keyEventsDropped++;
  }
  KeyEvent &e = ctx->keyEvents[ctx->keyEventCount++];
  // Only the low four modifier bits are kept, which lets a shortcut be compared by plain equality.
  // A release is stored with repeat 0.
  e = KeyEvent{key, scanCode, modifiers & 15, down, down ? repeat : 0, contextClockNs(), messageTime, 0};
  if (!down) return;

  int matched = 0;
  // While a popup is open the shortcuts stay silent, so a key meant for the popup does not act on
  // the window behind it.
  if (key != 0 && ctx->shortcutHandler && ctx->popupOwner == 0) {
    int mods = modifiers & 15;
    int offer = 1;
    if (ctx->focusId != 0) {
      int ctrl = (mods & MOD_CTRL) != 0, alt = (mods & MOD_ALT) != 0, super = (mods & MOD_SUPER) != 0;
      // With a focus, shortcuts must not take away typing. Alt+C passes by the first term, Ctrl+S
      // by the second and F5 alone by the third, while Ctrl+C and a plain letter stay with the
      // focused control.
      offer = ((alt || super) && !ctrl) || ((ctrl || alt || super) && !key_edits_text(key)) ||
              (!ctrl && !alt && !super && key >= KEY_F1 && key <= KEY_F12);
    }
    if (offer) {
      for (int i = 0; i < ctx->shortcutCount; i++) {
        const Shortcut &s = ctx->shortcuts[i];
        // The modifiers must match exactly, so a binding for Ctrl+S does not fire on Ctrl+Shift+S.
        if (s.key != key || s.modifiers != mods) continue;
        matched = 1;
        // A repeat of a binding without flag 1 does not fire but still counts as matched, so
        // holding down a bound Tab does not start to move the focus.
        if (e.repeat && !(s.flags & 1)) break;
        if (ctx->shortcutsFired < CONTEXT_SHORTCUTS_PER_FRAME) {
          ctx->shortcutsFired++;
          ctx->shortcutHandler(ctx, s.action, &e, ctx->shortcutUser);
        } else {
          ctx->keyEventsDropped++;
        }
        // The first match ends the search, and the table is not read again after the handler,
        // which may have replaced it.
        break;
      }
    }
  }
  if (matched) return;
  // Tab is only counted here and focus_frame_begin does the move. Two Tabs in one frame give two
  // steps, and Tab followed by Shift+Tab cancels out.
  if (key == KEY_TAB && ctx->focusId != 0 && !(modifiers & (MOD_CTRL | MOD_ALT | MOD_SUPER)))
    ctx->tabStep += (modifiers & MOD_SHIFT) ? -1 : 1;
}

// ---- Pointer events ---------------------------------------------------------------------

static void apply_pointer_event(Context *ctx, const PlatformEvent *ev) {
  // Wheel movement adds up over the frame; position, pen data and samples stay as they are.
  if (ev->kind == EVENT_WHEEL) {
    ctx->wheelX += ev->wheelDx;
    ctx->wheelY += ev->wheelDy;
    ctx->modifiers = ev->modifiers;
    return;
  }
  ctx->pointerKind = ev->penTool;
  // Tools 0 and 3 get full pressure whatever the event carries, so a consumer can use the value
  // without asking for the tool.
  ctx->pressure = (ev->penTool != 0 && ev->penTool != 3) ? ev->pressure : 1.0f;
  ctx->tiltX = ev->tiltX;
  ctx->tiltY = ev->tiltY;
  // A button edge carries its own position: after the pointer left, a press may come without a
  // move before it (a warped pointer), and must act on the control under it.
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  if (ev->kind != EVENT_POINTER_MOVE) {
    ctx->pointerX = (float)ev->x / s;
    ctx->pointerY = (float)ev->y / s;
  }
  if (ev->kind == EVENT_BUTTON_UP) {
    if (ev->button == BUTTON_LEFT) ctx->buttons &= ~1;
    else if (ev->button == BUTTON_MIDDLE) ctx->buttons &= ~4;
    else if (ev->button == BUTTON_RIGHT) ctx->buttons &= ~2;
  } else if (ev->kind == EVENT_BUTTON_DOWN) {
    if (ev->button == BUTTON_LEFT) {
      ctx->buttons |= 1;
      // Movement from before the press must not count towards the drag that starts with it.
      ctx->pointerDx = 0;
      ctx->pointerDy = 0;
    } else if (ev->button == BUTTON_MIDDLE) {
      ctx->buttons |= 4;
      ctx->middlePressed = 1;
    } else if (ev->button == BUTTON_RIGHT) {
      ctx->buttons |= 2;
    } else if (ev->button == BUTTON_X1) {
      ctx->backPressed = 1;
    } else if (ev->button == BUTTON_X2) {
      ctx->forwardPressed = 1;
    }
  } else if (ev->kind == EVENT_POINTER_MOVE) {
    // Events come in pixels and the context works in logical units, hence the division. The deltas
    // add up over a frame: moves of 3 and 4 units give 7.
    float nx = (float)ev->x / s, ny = (float)ev->y / s;
    ctx->pointerDx += nx - ctx->pointerX;
    ctx->pointerDy += ny - ctx->pointerY;
    ctx->pointerX = nx;
    ctx->pointerY = ny;
  }
  ctx->modifiers = ev->modifiers;
  contextPushPointerSample(ctx);
}

// ---- Frame begin ------------------------------------------------------------------------

static void focus_frame_begin(Context *ctx);
static void swap_overlays(Context *ctx);

static const uint64_t kThemeCheckNs = 1000000000ull;  // theme file poll period
static const float kFrameDtMin = 0.001f, kFrameDtMax = 0.1f;  // dt clamp (s)
static const uint64_t kDoubleClickNs = 299999999ull;  // second press within 300 ms ...
static const float kDoubleClickRadius = 5.0f;         // ... and 5 px x UI scale of the first
static const unsigned kIdleSleepMs = 2;               // sleep of an idle-skipped pass
static const int kSteadyFrames = 3;                   // unchanged frames in a row make a window steady ...
static const uint64_t kSteadyPeriodNs = 250000000ull; // ... and its idle frames come this far apart
static const int kDrainTraceEvents = 17;              // drains this long are traced

// What the input steps of one frame begin found.
struct FrameInput {
  int buttonHandled;  // a button edge was applied; later pointer events wait for the next frame
  int pressSeen;      // a key or button press was applied; a later modifier change waits ...
  int pressModifiers; // ... so that the press is seen with the modifiers it came with
  int resizes;        // resize events drained
  int captureAsked;   // the reconciliation asked whether another window has the capture
};

// Close request or intercept; 0 when the window is to close.
static int context_close_check(Context *ctx) {
  PlatformWindow *w = ctx->window;
  if (windowSessionEnding(w)) ctx->closeRequested = 1;  // the session's end is never intercepted
  // With the intercept on, only closeRequested ends the context. A request from the window is
  // withdrawn and becomes a flag that contextTakeCloseIntercepted hands out once.
  if (ctx->closeIntercept) {
    if (ctx->closeRequested) return 0;
    if (windowCloseRequested(w)) {
      windowClearClose(w);
      ctx->closeIntercepted = 1;
    }
    return 1;
  }
  if (ctx->closeRequested || windowCloseRequested(w)) {
    ctx->closeRequested = 1;
    return 0;
  }
  return 1;
}

// Deferred GPU start and card check; a running check keeps frames coming.
static void context_gpu_poll(Context *ctx) {
  if (!ctx->renderer || !contextGpuApi.softPoll) return;
  contextGpuApi.softPoll(ctx->renderer, ctx->window);
  if (contextGpuApi.verifying && contextGpuApi.verifying(ctx->renderer)) ctx->redrawRequested = 1;
}

// dt, the theme check time and the DPI scale; returns the frame's clock.
static uint64_t context_frame_clock(Context *ctx) {
  uint64_t now = contextClockNs();
  // After a long pause the measured step could be huge, so dt is held between 1 and 100 ms; a step
  // of zero becomes 1 ms, which keeps divisions by dt possible.
  uint64_t elapsed = now > ctx->frameStart ? now - ctx->frameStart : 0;
  float dt = (float)((double)elapsed / 1e9);
  if (dt < kFrameDtMin) dt = kFrameDtMin;
  if (dt > kFrameDtMax) dt = kFrameDtMax;
  ctx->dt = dt;
  ctx->frameStart = now;

  if (ctx->themeFromEnv && now - ctx->themeCheckTime > kThemeCheckNs) ctx->themeCheckTime = now;

  // Under a scale override the window's DPI is not followed. Otherwise the fonts are rebuilt only
  // when the combined scale has changed, since this runs in each pass.
  if (ctx->scaleOverride <= 0.0f) {
    float dpi = windowScaleOrOne(ctx->window->scale);
    ctx->dpiScale = dpi;
    float s = contextScaleOf(dpi, ctx->touchScaling ? ctx->view.touchScale : 1.0f);
    if (s != ctx->uiScale) {
      ctx->uiScale = s;
      contextRebuildFonts(ctx);
    }
  }
  return now;
}

// Per-frame fields back to their start values.
static void context_frame_reset(Context *ctx) {
  // The tooltip's owner and timer live on only if contextTooltip asked for it since the last
  // reset, so leaving the control starts the delay afresh.
  if (!ctx->tooltipRequested) {
    ctx->tooltipOwner = 0;
    ctx->tooltipTimer = 0;
  }
  ctx->tooltipRequested = 0;
  ctx->scrollWheelOwnerPrev = ctx->scrollWheelOwner;
  ctx->scrollWheelOwner = 0;
  ctx->keyEventCount = 0;
  ctx->sampleCount = 0;
  ctx->shortcutsFired = 0;
  memset(ctx->keysPressed, 0, sizeof ctx->keysPressed);
  memset(ctx->keysReleased, 0, sizeof ctx->keysReleased);
  // Must be taken before events change buttons, because pressed and released come from comparing
  // the two.
  ctx->frameStartButtons = ctx->buttons;
  ctx->pointerDx = ctx->pointerDy = 0;
  ctx->wheelX = ctx->wheelY = 0;
  ctx->typedText[0] = 0;
  ctx->typedLength = 0;
  ctx->textOpCount = 0;
  ctx->textOpBytes = 0;
  ctx->textOpOverflow = 0;
  ctx->pressed = ctx->released = 0;
  ctx->backPressed = ctx->forwardPressed = ctx->middlePressed = 0;
  ctx->textInputWanted = 0;
  ctx->textInputOwner = 0;
  ctx->textRequestSet = 0;
  ctx->scrollAreaId = 0;
  ctx->scrollAreaOffset = 0;
  ctx->navFocusArea = 0;
  ctx->valueDrag = 0;
  ctx->lastId = 0;
  ctx->hoveredId = 0;
  ctx->idDepth = 0;
  ctx->cursorX = ctx->cursorY = 0;
  ctx->direction = 0;
  ctx->containerDepth = 0;
  ctx->focusClaimed = 0;
  ctx->deferredCount = 0;
  ctx->popupKept = 0;
  ctx->popupJustClosed = 0;
  ctx->overlayPass = 0;
  ctx->navFocusId = 0;
  ctx->modalDepth = 0;
  // Cursor shapes have to be asked for again in each frame, so a control that stops asking loses
  // its shape by itself.
  memset(ctx->cursorRequests, 0, sizeof ctx->cursorRequests);
}

// The pointer state of an active override instead of the event queue.
static void context_take_override(Context *ctx) {
  // Marks input as seen, so context_frame_wanted does not take the pass for an idle one.
  ctx->inputSeen = 1;
  // The position is taken as logical units, without the division by uiScale that real events go
  // through.
  ctx->pointerX = gOverride.x;
  ctx->pointerY = gOverride.y;
  ctx->modifiers = gOverride.modifiers;
  ctx->buttons = gOverride.buttons;
  ctx->wheelX = gOverride.wheelX;
  ctx->wheelY = gOverride.wheelY;
  // One sample more than sampleCount, so even a count of 0 gives one. They all hold the same
  // state.
  for (int i = 0; i < gOverride.sampleCount + 1; i++) contextPushPointerSample(ctx);
}

// Resize, expose and surface events.
static void context_surface_event(Context *ctx, const PlatformEvent &ev, FrameInput *in, int *oldW, int *oldH) {
  if (ctx->renderer) rendererInvalidateFrame(ctx->renderer);
  if (ev.kind == EVENT_RESIZE) {
    // Only the first resize keeps the old size, so the log shows the whole step of the frame and
    // not just its last part.
    if (in->resizes == 0) {
      *oldW = ctx->width;
      *oldH = ctx->height;
    }
    in->resizes++;
    ctx->width = ev.width;
    ctx->height = ev.height;
    ctx->redrawRequested = 1;
  } else if (ev.kind == EVENT_EXPOSE) {
    ctx->redrawRequested = 1;
  } else if (ev.kind == EVENT_SURFACE_LOST) {
    // No redraw is asked for here: there is nothing to draw on until EVENT_SURFACE_READY attaches
    // the renderer again.
    if (ctx->renderer) vkSwapDetach(ctx->renderer);
  } else {
    if (ctx->renderer && !vkSwapAttach(ctx->renderer, ctx->window))
      KVT_LOG(LOG_ERROR, kSrc, "renderer failed to attach to the new window surface");
    ctx->redrawRequested = 1;
  }
}

// Text and composition events into the text ops (and typed text).
static void context_text_event(Context *ctx, PlatformEvent &ev) {
  // The array may arrive filled to its last byte, and the strlen calls further on need a
  // terminator.
  ev.text[sizeof ev.text - 1] = 0;
  if (ev.kind == EVENT_COMPOSE_RANGE) {
    char range[32];
    // The two numbers travel as text such as "3 7", so ranges share the store with the other text
    // ops and keep their place in the order.
    snprintf(range, sizeof range, "%d %d", ev.x, ev.y);
    text_op_append(ctx, EVENT_COMPOSE_RANGE, range);
    return;
  }
  text_op_append(ctx, ev.kind, ev.text);
  if (ev.kind != EVENT_TEXT) return;
  int len = (int)strlen(ev.text);
  // A text that does not fit is skipped whole rather than cut, which would risk half a character
  // at the end.
  if (len > 0 && ctx->typedLength <= CONTEXT_TYPED_MAX - 2 && ctx->typedLength + len <= CONTEXT_TYPED_MAX - 1) {
    memcpy(ctx->typedText + ctx->typedLength, ev.text, (size_t)len);
    ctx->typedLength += len;
    ctx->typedText[ctx->typedLength] = 0;
  }
}

// Applies one event; 0 when it closes the context.
static int context_apply_event(Context *ctx, PlatformEvent &ev, FrameInput *in, int *oldW, int *oldH) {
  switch (ev.kind) {
    case EVENT_CLOSE:
      // A close event from the queue follows the same rule as context_close_check: the intercept
      // turns it into a flag and the drain goes on, except at the session's end.
      if (ctx->closeIntercept && !windowSessionEnding(ctx->window)) {
        ctx->closeIntercepted = 1;
        return 1;
      }
      ctx->closeRequested = 1;
      return 0;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP: {
      int down = ev.kind == EVENT_KEY_DOWN;
      if (ctx->preview && (ev.key == 'R' || ev.key == 'r') &&
          (ev.modifiers & (MOD_CTRL | MOD_ALT)) == (MOD_CTRL | MOD_ALT)) {
        if (down && !ev.repeat) contextPreviewRotate(ctx);
        return 1;  // not seen as a key
      }
      // Keys outside the table have no slot but still go to record_key. A key that goes down and
      // up within one frame leaves keysDown at 0 with both keysPressed and keysReleased set.
      if (ev.key >= 1 && ev.key < CONTEXT_KEYS) {
        ctx->keysDown[ev.key] = (unsigned char)down;
        if (down) ctx->keysPressed[ev.key] = 1;
        else ctx->keysReleased[ev.key] = 1;
      }
      ctx->modifiers = ev.modifiers;
      record_key(ctx, ev.key, ev.scanCode, ev.modifiers, down, down ? ev.repeat : 0, ev.time);
      return 1;
    }
    case EVENT_POINTER_MOVE:
    case EVENT_BUTTON_DOWN:
    case EVENT_BUTTON_UP:
    case EVENT_WHEEL:
      // When the preview answers 0 the event is not applied here, and it does not count as a
      // handled button edge either.
      if (ctx->preview && !contextPreviewPointer(ctx, &ev, apply_pointer_event)) return 1;
      apply_pointer_event(ctx, &ev);
      if (ev.kind == EVENT_BUTTON_DOWN || ev.kind == EVENT_BUTTON_UP) in->buttonHandled = 1;
      return 1;
    case EVENT_RESIZE:
    case EVENT_EXPOSE:
    case EVENT_SURFACE_LOST:
    case EVENT_SURFACE_READY:
      context_surface_event(ctx, ev, in, oldW, oldH);
      return 1;
    case EVENT_PEN_ENTER:
      ctx->pointerKind = ev.penTool;
      ctx->pressure = (ev.penTool == 0 || ev.penTool == 3) ? 1.0f : ev.pressure;
      ctx->tiltX = ev.tiltX;
      ctx->tiltY = ev.tiltY;
      return 1;
    case EVENT_PEN_LEAVE:
      ctx->pressure = ctx->tiltX = ctx->tiltY = 0;
      return 1;
    case EVENT_TEXT:
    case EVENT_COMPOSE:
    case EVENT_COMPOSE_END:
    case EVENT_COMPOSE_RANGE:
      context_text_event(ctx, ev);
      return 1;
    case EVENT_POINTER_LEAVE:
      // While a button is held the position is kept, so a drag that leaves the window goes on.
      if (!(ctx->buttons & 7)) forget_pointer(ctx);
      return 1;
    default:
      return 1;
  }
}

// Held events first, then the queue; stops after a button edge so that the edge gets its own
// frame, and before a modifier change that follows a press (a chord whose keys all go up within
// one frame still acts with its modifiers). 0 when a close event ends the context.
static int context_drain_events(Context *ctx, FrameInput *in) {
  PlatformWindow *w = ctx->window;
  ctx->inputSeen = 0;
  timer_start(ctx, FRAME_TIMER_DRAIN);
  uint64_t drainStart = contextClockNs();
  int handled = 0, oldW = 0, oldH = 0;
  int heldIndex = 0, queueAsked = 0;
  for (;;) {
    PlatformEvent ev;
    int index = 0;
    // Held events are older than those in the queue and must come first, or a release could
    // overtake its press.
    if (heldIndex < ctx->heldCount) {
      ev = ctx->heldEvents[heldIndex++];
      index = heldIndex;
    } else {
      if (!queueAsked) {
        ctx->heldCount = 0;
        queueAsked = 1;
      }
      if (!queuePopEvent(w, &ev)) break;
    }
    // This range test relies on the pointer kinds being numbered in a row from EVENT_POINTER_MOVE
    // to EVENT_WHEEL.
    int pointerKind = ev.kind >= EVENT_POINTER_MOVE && ev.kind <= EVENT_WHEEL;
    int keyKind = ev.kind == EVENT_KEY_DOWN || ev.kind == EVENT_KEY_UP;
    // A click whose press and release arrive together spans two frames: the press sets
    // buttonHandled, and the release is held and opens the next one. If Ctrl+S is followed by Ctrl
    // going up, that event's modifiers differ from pressModifiers and it waits likewise.
    if ((in->buttonHandled && (ev.kind == EVENT_POINTER_LEAVE || pointerKind)) ||
        (in->pressSeen && (keyKind || pointerKind) && ev.modifiers != in->pressModifiers)) {
      contextHoldEvent(ctx, index, &ev);
      break;
    }
    ctx->inputSeen = 1;
    handled++;
    if (!context_apply_event(ctx, ev, in, &oldW, &oldH)) return 0;
    if ((ev.kind == EVENT_KEY_DOWN && !ev.repeat) || ev.kind == EVENT_BUTTON_DOWN) {
      in->pressSeen = 1;
      in->pressModifiers = ev.modifiers;
    }
  }
  timer_stop(ctx, FRAME_TIMER_DRAIN);
  double drainMs = (double)(contextClockNs() - drainStart) / 1e6;
  if (handled >= kDrainTraceEvents) KVT_LOG(LOG_TRACE, kSrc, "NAVLOG drain %d events in %.2f ms", handled, drainMs);
  if (handled > 0) ctx->redrawRequested = 1;
  if (in->resizes > 0) {
    KVT_LOG(LOG_DEBUG, kSrc, "resize: %dx%d -> %dx%d (%d events)", oldW, oldH, w->width, w->height, in->resizes);
    // The first resize starts a capture; later ones add to it until contextPerfReport has ended
    // it.
    if (!ctx->perfCapture) {
      ctx->perfCapture = 1;
      ctx->perfFrames = 0;
      for (int i = 0; i < CONTEXT_FRAME_TIMERS; i++) {
        uint64_t start = ctx->timers[i].startNs;  // a phase may be running now
        memset(&ctx->timers[i], 0, sizeof ctx->timers[i]);
        ctx->timers[i].startNs = start;
      }
      if (ctx->renderer) ctx->renderer->targetRebuilds = 0;
    }
  }
  // The window's own size has the last word over the one carried by the resize events.
  ctx->width = w->width;
  ctx->height = w->height;
  return 1;
}

// Buttons released outside the window, a capture elsewhere, the preview's touch and blocked input.
static void context_reconcile_buttons(Context *ctx, FrameInput *in) {
  timer_start(ctx, FRAME_TIMER_BUTTONS);
  // The system's state can only clear a held button: with none held nothing is asked.
  if (!in->buttonHandled && ctx->heldCount == 0 && (ctx->buttons & 7)) {
    // Without the hook all three buttons count as down, so none is cleared.
    int sys = contextSystemButtons ? contextSystemButtons() : 7;
    if (ctx->preview) sys &= ~6;
    // Bits above the three buttons pass through. With buttons 5 and sys 4 the result is 4: the
    // left button was let go unnoticed.
    ctx->buttons &= (sys | ~7);
  }
  // A capture elsewhere forgets the pointer. With no button held that changes only what a frame
  // would show, so passes that draw nothing do not ask: context_capture_check asks when a frame
  // is granted.
  in->captureAsked = (ctx->buttons & 7) != 0;
  if (in->captureAsked && contextCapturedElsewhere && contextCapturedElsewhere(ctx->window)) forget_pointer(ctx);
  if (ctx->preview) {
    // In the preview the pointer is forgotten once the left button is up, as a lifted finger has
    // no position. touchReleased delays that by one pass, so the release still knows where it
    // happened.
    if (!(ctx->buttons & 1) && !ctx->touchReleased) forget_pointer(ctx);
    ctx->touchReleased = 0;
  }
  if (ctx->inputBlocked) forget_pointer(ctx);
  timer_stop(ctx, FRAME_TIMER_BUTTONS);
}

// The capture check a granted frame needs when no button was held at the reconciliation.
static void context_capture_check(Context *ctx) {
  if (!contextCapturedElsewhere || !contextCapturedElsewhere(ctx->window)) return;
  forget_pointer(ctx);
}

// Pressed and released bits, the press point, hold, touch movement and the active id.
static void context_button_transitions(Context *ctx) {
  ctx->frameButtons = ctx->buttons;
  // The bits show changes against the start of the pass: from 1 to 3 gives pressed 2 and released
  // 0.
  ctx->pressed = ctx->buttons & ~ctx->frameStartButtons;
  ctx->released = ctx->frameStartButtons & ~ctx->buttons;
  // A new left press starts a new gesture, so what the last one left behind in the movement,
  // capture and long-press fields is cleared.
  if (ctx->pressed & 1) {
    ctx->held = 1;
    ctx->pressX = (int)ctx->pointerX;
    ctx->pressY = (int)ctx->pointerY;
    ctx->touchMoved = 0;
    ctx->dragCaptured = 0;
    ctx->longPressId = 0;
    ctx->longPressFired = 0;
  }
  if (!(ctx->buttons & 1)) {
    // longPressFired outlives the release frame, where the start buttons still hold the left bit,
    // and falls in the pass after it. Code that handles the release can thus still read it.
    if (!(ctx->frameStartButtons & 1)) ctx->longPressFired = 0;
    ctx->held = 0;
    ctx->dragCaptured = 0;
  }
  // The active id survives the release frame too, as contextIdReleased needs it when the pointer
  // has left the control by then.
  if (!(ctx->buttons & 7) && !(ctx->frameStartButtons & 7)) ctx->activeId = 0;
  if (ctx->held) {
    int dx = (int)ctx->pointerX - ctx->pressX, dy = (int)ctx->pointerY - ctx->pressY;
    // Squared in 64 bits, because a distance above 46340 would overflow an int.
    long long d2 = (long long)dx * dx + (long long)dy * dy;
    float slop = ctx->view.touchSlop;
    // Once past the slop the gesture stays a move, even if the finger comes back. With the default
    // slop of 8, a distance of (6, 6) is enough: 72 is more than 64.
    if ((double)d2 > (double)slop * slop) ctx->touchMoved = 1;
    double lim = (ctx->uiScale > 0 ? ctx->uiScale : 1.0) * ctx->view.dragThreshold;
    if ((double)d2 > lim * lim) ctx->lastClickTime = 0;  // a drag is no first click
  }
}

// A left press near the last one within the double-click time completes a double click.
static void context_double_click(Context *ctx, uint64_t now) {
  if (!(ctx->pressed & 1)) {
    ctx->doubleClicked = 0;
    return;
  }
  int dbl = 0;
  // A lastClickTime of 0 means there is no first click to pair with. The limit is one nanosecond
  // short of 300 ms, so a press at exactly 300 ms starts over.
  if (ctx->lastClickTime && now - ctx->lastClickTime <= kDoubleClickNs) {
    float dx = ctx->pointerX - (float)ctx->lastClickX, dy = ctx->pointerY - (float)ctx->lastClickY;
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    float lim = kDoubleClickRadius * kDoubleClickRadius * s * s;
    dbl = dx * dx + dy * dy <= lim;
  }
  if (dbl) {
    ctx->doubleClicked = 1;
    // Forgetting the click makes a third quick press count as a first one, not as another double
    // click.
    ctx->lastClickTime = 0;
  } else {
    ctx->doubleClicked = 0;
    ctx->lastClickTime = now;
    ctx->lastClickX = (int)ctx->pointerX;
    ctx->lastClickY = (int)ctx->pointerY;
  }
}

// Whether anything asks for a frame: requests, resizes, motion, buttons, keys.
static int context_frame_wanted(Context *ctx, const FrameInput *in) {
  // The request is used up here, so this may run only once in a pass; a second call would miss it.
  int redraw = ctx->redrawRequested;
  ctx->redrawRequested = 0;
  if (in->resizes > 0) {
    // A resize brings two more frames after its own: the count goes from 2 to 1 to 0, and each of
    // these steps asks for a redraw.
    ctx->resizeFrames = 2;
    redraw = 1;
  } else if (ctx->resizeFrames > 0) {
    ctx->resizeFrames--;
    redraw = 1;
  }
  if (ctx->pointerDx != 0 || ctx->pointerDy != 0 || ctx->wheelX != 0 || ctx->wheelY != 0 || ctx->pressed ||
      ctx->released || ctx->inputSeen)
    redraw = 1;
  if (redraw) return 1;
  for (int k = 0; k < CONTEXT_KEYS; k++)
    if (ctx->keysPressed[k] || ctx->keysReleased[k]) return 1;
  return 0;
}

// Idle skip and the frame period; 0 when no frame is granted (idle or minimised).
static int context_pace(Context *ctx, const FrameInput *in) {
  int idle = !context_frame_wanted(ctx, in);
  uint64_t now = contextClockNs();
  // An idle window only gets a frame to catch changes nothing asked a redraw for; once its frames
  // come out unchanged it looks less often. Input and redraw requests keep the frame period.
  uint64_t period = ctx->framePeriod;
  if (idle && !ctx->liveContent && ctx->unchangedFrames >= kSteadyFrames && period < kSteadyPeriodNs)
    period = kSteadyPeriodNs;
  // Until a frame has been presented there is no period to keep, so the first one goes through at
  // once.
  if (ctx->framesPresented > 0 && ctx->lastFrame + period > now) {
    if (idle) {
      // The short sleep keeps a caller that loops on contextBegin from using up a processor core.
      contextSleepMs(kIdleSleepMs);
      return 0;
    }
    // Only passes that want a frame get here, and their period is framePeriod, so the difference
    // is above zero. It is rounded up: 6.2 ms becomes 7, as a sleep of 6 could end too early.
    uint64_t wait = ctx->lastFrame + ctx->framePeriod - now;
    uint64_t ms = (wait + 999999) / 1000000;
    if (ms < 1) ms = 1;
    contextSleepMs((unsigned)ms);
    now = contextClockNs();
  }
  // Set before the test for a minimised window, so those passes are paced by the frame period as
  // well.
  ctx->lastFrame = now;
  if (ctx->window->minimised) {
    if (ctx->renderer) rendererInvalidateFrame(ctx->renderer);
    return 0;
  }
  return 1;
}

static const float kSizeClassEdges[2] = {600, 840};  // compact below 600 dp, expanded from 840
// The margin stops a window resized around an edge from flickering between two layouts: class 0
// becomes 1 at 608 dp and returns only below 592.
static const float kSizeClassHysteresis = 8;

// The size class from the width in dp, keeping the previous class within the hysteresis.
static void context_size_class(Context *ctx) {
  float dpi = ctx->dpiScale > 0 ? ctx->dpiScale : 1.0f;
  float w = (float)ctx->width / dpi;
  // Starts from the class in force. The loops below let a jump from 500 to 1000 dp cross both
  // edges in one frame.
  int c = ctx->sizeClass;
  if (!ctx->sizeClassComputed) {
    // The first time there is no class to keep, so the bare edges decide.
    c = w < kSizeClassEdges[0] ? 0 : (w < kSizeClassEdges[1] ? 1 : 2);
  } else {
    while (c < 2 && w >= kSizeClassEdges[c] + kSizeClassHysteresis) c++;
    while (c > 0 && w < kSizeClassEdges[c - 1] - kSizeClassHysteresis) c--;
  }
  ctx->sizeClass = c;
  ctx->sizeClassComputed = 1;
}

// Overlays, focus list, hot id, frame arena, live size and the renderer's frame.
static int context_frame_start(Context *ctx) {
  PlatformWindow *w = ctx->window;
  swap_overlays(ctx);
  focus_frame_begin(ctx);
  // The areas of the last frame are used, as this frame's controls have not registered yet. The
  // winner is thus known before the first control runs, and the order in which controls run does
  // not decide it.
  ctx->hotId = contextHitResolve(ctx->hitsPrev, ctx->hitPrevCount, ctx->pointerX, ctx->pointerY);
  ctx->hitCount = 0;
  contextLabelAreasClear(ctx);

  // Memory that the last frame took from the arena ends here, so no pointer into it may be kept
  // across frames.
  if (ctx->frameArena) bumpReset(ctx->frameArena);
  bootTraceStart();
  timer_start(ctx, FRAME_TIMER_LIVE);
  // The window may have changed its size while context_pace slept, so the size is read again
  // before the layout uses it.
  if (!w->destroyed) windowClientSize(w, &ctx->width, &ctx->height);
  timer_stop(ctx, FRAME_TIMER_LIVE);
  context_size_class(ctx);
  ctx->cursorX = 0;
  ctx->cursorY = 0;
  contextPreviewInsets(ctx);  // with the preview: the cursor starts in the safe area
  bootTraceMark("f:waited");
  timer_start(ctx, FRAME_TIMER_FBO);
  if (ctx->renderer) rendererBeginFrame(ctx->renderer, ctx->width, ctx->height, ctx->uiScale, &ctx->clearColor);
  timer_stop(ctx, FRAME_TIMER_FBO);
  return 1;
}

// Returns 1 when a frame is to be built and then finished with contextEnd; after a 0,
// contextCloseRequested tells a closing context from a pass without a frame. The order matters:
// fields are reset before events fill them, button edges are taken once the held buttons are
// settled, and pacing judges the result.
int contextBegin(Context *ctx) {
  if (!ctx || !ctx->window) return 0;
  if (!context_close_check(ctx)) return 0;  // close request or intercept
  clipSetWindow(ctx->window);               // copies and pastes reach the system through this window
  context_gpu_poll(ctx);                    // deferred GPU start and card check
  uint64_t now = context_frame_clock(ctx);  // dt, theme check, DPI scale
  context_frame_reset(ctx);                 // per-frame fields
  FrameInput in = {};
  if (gOverrideActive) {
    context_take_override(ctx);             // synthetic pointer state
  } else {
    if (!context_drain_events(ctx, &in)) return 0;  // held events, then the queue
    context_reconcile_buttons(ctx, &in);    // the system's button state
  }
  context_button_transitions(ctx);          // press, release, hold, touch movement
  context_double_click(ctx, now);
  if (!context_pace(ctx, &in)) return 0;    // idle skip, frame period, minimised
  if (!gOverrideActive && !in.captureAsked) context_capture_check(ctx);
  return context_frame_start(ctx);          // overlays, focus, hot id, renderer
}

// ---- Frame end --------------------------------------------------------------------------

static const Color kColliderPalette[8] = {
    {1.0f, 0.35f, 0.35f, 0.95f}, {0.35f, 1.0f, 0.45f, 0.95f}, {0.35f, 0.65f, 1.0f, 0.95f},
    {1.0f, 0.85f, 0.3f, 0.95f},  {0.85f, 0.4f, 1.0f, 0.95f},  {0.3f, 1.0f, 0.95f, 0.95f},
    {1.0f, 0.55f, 0.2f, 0.95f},  {0.75f, 0.75f, 0.75f, 0.95f},
};

// The two lists trade places, so their memory is reused: the areas just registered become those
// that contextHitResolve reads in the next frame.
static void swap_hit_lists(Context *ctx) {
  HitRecord *p = ctx->hitsPrev;
  int32_t cap = ctx->hitPrevCapacity;
  ctx->hitsPrev = ctx->hits;
  ctx->hitPrevCount = ctx->hitCount;
  ctx->hitPrevCapacity = ctx->hitCapacity;
  ctx->hits = p;
  ctx->hitCapacity = cap;
  ctx->hitCount = 0;
}

void contextEnd(Context *ctx) {
  if (!ctx) return;
  Renderer *r = ctx->renderer;
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  float lw = (float)ctx->width / s, lh = (float)ctx->height / s;

  // Deferred draws, including those added while running them.
  for (int i = 0; i < ctx->deferredCount; i++) {
    // Works on a copy, because the callback may add another draw and the list may move when it
    // grows.
    DeferredDraw d = ctx->deferred[i];
    // A layer outside 0 to 3 falls back to layer 0.
    int layer = d.layer >= 0 && d.layer <= 3 ? d.layer : 0;
    if (r) drawLayerBegin(r, layer, 0, 0, lw, lh);
    if (d.callback) d.callback(ctx, d.user);
    if (r) drawLayerEnd(r);
  }
  ctx->deferredCount = 0;

  // Focus on press.
  if (ctx->keyboardShown && (ctx->pressed & 1) &&
      ctx->pointerY >= lh - (float)ctx->insets[4] / s)
    ctx->focusClaimed = 1;
  // A press that no control claimed takes the focus away. A finger may be starting a scroll, so
  // for touch the decision waits for the release, and a touch that moved keeps the focus. The test
  // above counts a press on the on-screen keyboard as claimed.
  if (ctx->pressed & 1) {
    if (!ctx->focusClaimed) {
      if (ctx->pointerKind == POINTER_TOUCH) ctx->tapDefocusPending = 1;
      else ctx->focusId = 0;
    } else {
      ctx->tapDefocusPending = 0;
    }
  }
  if ((ctx->released & 1) && ctx->tapDefocusPending) {
    if (!ctx->touchMoved) ctx->focusId = 0;
    ctx->tapDefocusPending = 0;
  }

  // Text input request bookkeeping.
  int state = ctx->textInputWanted != 0;
  if (state != ctx->lastTextInputState || ctx->textInputKind != ctx->lastTextInputKind || ctx->textInputChanged) {
    ctx->textInputChanged = 0;
    if (ctx->preview) {
      ctx->keyboardShown = state;
      ctx->redrawRequested = 1;
    }
    if (state && !ctx->lastTextInputState) ctx->insetFrames = 3;
    ctx->lastTextInputState = state;
    ctx->lastTextInputKind = ctx->textInputKind;
  }
  if (ctx->insetFrames > 0) ctx->insetFrames--;

  // Popups and modal level.
  if (!ctx->popupKept) ctx->popupOwner = 0;
  // The deepest layer reached in this frame decides who gets input in the next one, so a dialog
  // that is no longer run frees the window by itself.
  ctx->modalLevel = ctx->modalDeepest;
  ctx->modalDeepest = 0;

  // Cursor.
  int shape = 0;
  // The slots are in order of priority and 0 means no request: with 0, 5, 0, 2 the shape is 5.
  for (int i = 0; i < CONTEXT_CURSOR_REQUESTS && !shape; i++) shape = ctx->cursorRequests[i];
  if (shape != ctx->appliedCursor) {
    if (ctx->window) windowSetCursor(ctx->window, shape);
    ctx->appliedCursor = shape;
  }

  // Colliders.
  if ((gShowColliders || ctx->showColliders) && !ctx->measurePass && r) {
    for (int i = 0; i < ctx->hitCount; i++) {
      const HitRecord &h = ctx->hits[i];
      if (h.hit.w <= 0 || h.hit.h <= 0) continue;
      // The low three bits of the id pick the colour, so a control keeps its colour from frame to
      // frame.
      const Color &c = kColliderPalette[h.id & 7];
      drawRect(r, h.hit.x, h.hit.y, h.hit.w, 2, &c);
      drawRect(r, h.hit.x, h.hit.y + h.hit.h - 2, h.hit.w, 2, &c);
      drawRect(r, h.hit.x, h.hit.y, 2, h.hit.h, &c);
      drawRect(r, h.hit.x + h.hit.w - 2, h.hit.y, 2, h.hit.h, &c);
      if (ctx->font) {
        char label[CONTEXT_HIT_LABEL + 12];
        if (h.label[0]) snprintf(label, sizeof label, "%s", h.label);
        else snprintf(label, sizeof label, "#%08x", h.id);
        fontDrawTextAt(r, ctx->font, label, h.hit.x + 4, h.hit.y + 2, 0.55f, &c);
      }
    }
  }

  contextPreviewChrome(ctx);
  timer_start(ctx, FRAME_TIMER_FLUSH);
  if (r) rendererEndFrame(r);
  // A dropped frame is counted as unchanged. Three in a row let context_pace slow down an idle
  // window, and a frame that is not dropped starts the count again.
  if (r && rendererFrameDropped(r)) {
    if (ctx->unchangedFrames < kSteadyFrames) ctx->unchangedFrames++;
  } else {
    ctx->unchangedFrames = 0;
  }
  timer_stop(ctx, FRAME_TIMER_FLUSH);
  bootTraceMark("f:flushed");
  timer_start(ctx, FRAME_TIMER_BLIT);
  // A dropped frame is not presented, so the window goes on showing the one before.
  if (r && !rendererFrameDropped(r)) vkSwapPresent(r);
  timer_stop(ctx, FRAME_TIMER_BLIT);
  bootTraceMark("f:blit");
  timer_start(ctx, FRAME_TIMER_SWAP);
  timer_stop(ctx, FRAME_TIMER_SWAP);
  bootTraceMark("f:swapped");

  ctx->presentedWidth = ctx->width;
  ctx->presentedHeight = ctx->height;
  // Dropped frames count as well; context_pace only needs to know that the first one is through.
  ctx->framesPresented++;
  bootTraceElapsedMs(0.0);
  if (ctx->perfCapture) ctx->perfFrames++;

  // Colour popup, context menu and popup window.
  if (ctx->colorPopup && colorPopupApi.isOpen && colorPopupApi.isOpen(ctx->colorPopup)) {
    // The same rule as for popupOwner: the colour popup has to be kept in each frame, otherwise it
    // is closed here.
    int kept = colorPopupApi.takeKept ? colorPopupApi.takeKept(ctx->colorPopup) : 0;
    if (!kept) {
      if (colorPopupApi.close) colorPopupApi.close(ctx->colorPopup);
      // The popup window may serve another owner by now, so it is closed only if its key is this
      // colour popup.
      if (ctx->popupWindow && ctx->popupWindow->ownerKey == (const void *)ctx->colorPopup)
        contextPopupClose(ctx->popupWindow);
    }
  } else if (ctx->colorPopup && colorPopupApi.takeKept) {
    colorPopupApi.takeKept(ctx->colorPopup);
  }
  contextMenuFrameEnd(ctx);
  if (ctx->popupWindow && ctx->popupWindow->open && ctx->popupWindow->popup) contextPopupClose(ctx->popupWindow);

  contextLabelListWrite(ctx);
  swap_hit_lists(ctx);
  // A pair can be split only once both areas are known, so the cutouts are worked out on the
  // finished list. They take effect when the next frame resolves its hot id.
  contextHitOverlapPass(ctx->hitsPrev, ctx->hitPrevCount);
  contextHitOverlapPass(ctx->hitsPrev, ctx->hitPrevCount);
}

void contextMenuFrameEnd(Context *ctx) {
  if (!ctx || !ctx->contextMenu) return;
  int kept = contextMenuApi.takeKept ? contextMenuApi.takeKept(ctx->contextMenu) : 0;
  // An open menu that nobody kept during the frame is closed, whether or not an item was chosen.
  if (contextMenuApi.isOpen && contextMenuApi.isOpen(ctx->contextMenu) && !kept && contextMenuApi.close)
    contextMenuApi.close(ctx);
}

void contextMenuFree(ContextMenu *menu) {
  if (!menu) return;
  // Without a free function from the menu's module, the menu is taken for a single heap block.
  if (contextMenuApi.free) contextMenuApi.free(menu);
  else free(menu);
}

// ---- Frame state calls ------------------------------------------------------------------

void contextRequestRedraw(Context *ctx) {
  if (ctx) ctx->redrawRequested = 1;
}
void contextSetLiveContent(Context *ctx, int on) {
  // Live content holds the frame period even while frames come out unchanged, where other idle
  // windows drop to one frame every 250 ms.
  if (ctx) ctx->liveContent = on ? 1 : 0;
}
void contextRequestClose(Context *ctx) {
  if (ctx) ctx->closeRequested = 1;
}
// A missing context reads as closing, so a loop that runs until the close comes to an end.
int contextCloseRequested(Context *ctx) { return ctx ? ctx->closeRequested : 1; }
void contextSetCloseIntercept(Context *ctx, int on) {
  if (ctx) ctx->closeIntercept = on ? 1 : 0;
}
int contextTakeCloseIntercepted(Context *ctx) {
  if (!ctx || !ctx->closeIntercepted) return 0;
  // Reading clears the flag, so one close request is reported once however often this is called.
  ctx->closeIntercepted = 0;
  return 1;
}
float contextFrameDelta(Context *ctx) { return ctx ? ctx->dt : 0.0f; }
void contextBlockInput(Context *ctx, int on) {
  // Takes effect in the button reconciliation of later passes, which then forget the pointer. Keys
  // and text still come through.
  if (ctx) ctx->inputBlocked = on ? 1 : 0;
}
void contextPointerReset(Context *ctx) {
  if (ctx) forget_pointer(ctx);
}

// ---- Ids --------------------------------------------------------------------------------

static uint32_t fnv1a(const unsigned char *p, size_t n) {
  // 32-bit FNV-1a: xor first, then multiply, relying on the wrap of unsigned numbers. An empty
  // input returns the start value.
  uint32_t h = 0x811c9dc5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

uint32_t contextMakeId(Context *ctx, const char *label) {
  // The id on top of the stack is mixed in, so the same label under two parents gives two ids.
  uint32_t seed = ctx->idDepth > 0 ? ctx->idStack[ctx->idDepth - 1] : 0x811c9dc5u;
  // Without a label the id follows from the one made before it, so it stays the same between
  // frames only while the controls are made in the same order.
  uint32_t h = (label && label[0]) ? fnv1a((const unsigned char *)label, strlen(label)) : ctx->lastId + 1;
  uint32_t id = (seed ^ h) * 16777619u;
  ctx->lastId = id;
  if (label && label[0] && contextLabelsWanted(ctx)) {
    // Kept together with its id, so register_hit can name a control whose caller set no label of
    // its own.
    snprintf(ctx->idLabel, sizeof ctx->idLabel, "%s", label);
    ctx->idLabelId = id;
  }
  return id;
}

void contextPushId(Context *ctx, uint32_t id) {
  contextGrowStack((void **)&ctx->idStack, &ctx->idCapacity, sizeof(uint32_t), ctx->idDepth + 1);
  ctx->idStack[ctx->idDepth++] = id;
}

void contextPopId(Context *ctx) {
  // A pop on an empty stack is ignored. context_frame_reset empties the stack as well, so a
  // forgotten pop does not spoil the ids of later frames.
  if (ctx->idDepth > 0) ctx->idDepth--;
}

// The address is widened to 64 bits and hashed from its lowest byte up. The id stack is not mixed
// in, so an object has the same id wherever it is used, which popups, traps and focus by address
// rely on.
uint32_t contextIdFromPointer(const void *p) {
  uint64_t v = (uint64_t)(uintptr_t)p;
  unsigned char b[8];
  for (int i = 0; i < 8; i++) b[i] = (unsigned char)(v >> (8 * i));
  return fnv1a(b, 8);
}

// ---- Geometry and resources -------------------------------------------------------------

float contextLogicalWidth(Context *ctx) {
  return ctx && ctx->uiScale > 0 ? (float)ctx->width / ctx->uiScale : 0.0f;
}
float contextLogicalHeight(Context *ctx) {
  return ctx && ctx->uiScale > 0 ? (float)ctx->height / ctx->uiScale : 0.0f;
}
int contextPixelWidth(Context *ctx) { return ctx ? ctx->width : 0; }
int contextPixelHeight(Context *ctx) { return ctx ? ctx->height : 0; }
float contextScale(Context *ctx) { return ctx ? ctx->uiScale : 0.0f; }
Renderer *contextRenderer(Context *ctx) { return ctx ? ctx->renderer : nullptr; }
PlatformWindow *contextWindow(Context *ctx) { return ctx ? ctx->window : nullptr; }
Theme *contextTheme(Context *ctx) { return ctx ? ctx->theme : nullptr; }
Font *contextFont(Context *ctx) { return ctx ? ctx->font : nullptr; }
ColorSlot *contextColorSlots(Context *ctx) { return ctx ? ctx->colorSlots : nullptr; }
ThemeMetrics *contextMetrics(Context *ctx) { return ctx ? ctx->metrics : nullptr; }

void contextShareMetrics(Context *ctx, ThemeMetrics *metrics) {
  if (!ctx) return;
  // Only the pointer is stored, so the metrics must live as long as the context may hand them out.
  // Null leaves the values already in the view in force.
  ctx->metrics = metrics;
  if (metrics && contextThemeApi.metricsView) contextThemeApi.metricsView(metrics, &ctx->view);
}

void contextSetSkinTheme(Context *ctx, Theme *theme) {
  if (ctx) ctx->skinTheme = theme;
}

int contextSkinHasText(Context *ctx, const char *name) {
  if (!ctx || !name || !ctx->skinTheme || !contextThemeApi.skinHasText) return 0;
  return contextThemeApi.skinHasText(ctx->skinTheme, name) ? 1 : 0;
}

int contextDrawSkin(Context *ctx, const char *name, const SkinDraw *draw) {
  if (!ctx || !name || !draw || ctx->measurePass) return 0;
  if (!ctx->skinTheme || !contextThemeApi.drawSkin) return 0;  // the caller draws its flat look
  return contextThemeApi.drawSkin(ctx, ctx->skinTheme, name, draw);
}

// ---- Pointer queries --------------------------------------------------------------------

float contextMouseX(Context *ctx) { return ctx ? ctx->pointerX : 0.0f; }
float contextMouseY(Context *ctx) { return ctx ? ctx->pointerY : 0.0f; }
// Rounded to the nearest unit, so a movement of less than half a unit in a frame reads as 0.
int contextMouseDeltaX(Context *ctx) { return ctx ? (int)lroundf(ctx->pointerDx) : 0; }
int contextMouseDeltaY(Context *ctx) { return ctx ? (int)lroundf(ctx->pointerDy) : 0; }
int contextMouseButtons(Context *ctx) { return ctx ? ctx->buttons : 0; }
void contextSetButtons(Context *ctx, int bits) {
  if (ctx) ctx->buttons = bits;
}
int contextPressX(Context *ctx) { return ctx ? ctx->pressX : 0; }
int contextPressY(Context *ctx) { return ctx ? ctx->pressY : 0; }
float contextWheelX(Context *ctx) { return ctx ? ctx->wheelX : 0.0f; }
float contextWheelY(Context *ctx) { return ctx ? ctx->wheelY : 0.0f; }
int contextModifiers(Context *ctx) { return ctx ? ctx->modifiers : 0; }
int contextPointerKind(Context *ctx) { return ctx ? ctx->pointerKind : 0; }
void contextSetPointerKind(Context *ctx, int kind) {
  if (ctx) ctx->pointerKind = kind;
}
int contextIsTouch(Context *ctx) { return ctx && ctx->pointerKind == POINTER_TOUCH; }
float contextPressure(Context *ctx) { return ctx ? ctx->pressure : 0.0f; }
int contextPointerSampleCount(Context *ctx) { return ctx ? ctx->sampleCount : 0; }
PointerSample *contextPointerSample(Context *ctx, int i) {
  // Points into the list itself and holds only until another sample is pushed, which may move the
  // list.
  return ctx && i >= 0 && i < ctx->sampleCount ? &ctx->samples[i] : nullptr;
}
int contextTouchMoved(Context *ctx) { return ctx ? ctx->touchMoved : 0; }
int contextAnyActive(Context *ctx) { return ctx && ctx->activeId != 0; }
uint32_t contextHotId(Context *ctx) { return ctx ? ctx->hotId : 0; }

int contextPointVisible(Context *ctx, float x, float y) {
  if (!ctx) return 0;
  Renderer *r = ctx->renderer;
  // Without a renderer or a clip every point counts as visible. Only the top entry of the clip
  // stack is tested.
  if (!r || r->clipDepth <= 0) return 1;
  const RenderRect &c = r->clipStack[r->clipDepth - 1];
  return x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
}

int contextMousePressed(Context *ctx) {
  // Meant for code that is not a control itself: once a control has taken the press, activeId is
  // set and this gives 0. It must therefore be asked after the controls that could claim the press
  // have run.
  return input_blocked(ctx, 0, 0) || ctx->activeId ? 0 : ctx->pressed;
}
// Unlike the press, the release and the hold do not look at activeId, so they also report a
// gesture that a control owns.
int contextMouseReleased(Context *ctx) { return input_blocked(ctx, 0, 0) ? 0 : ctx->released; }
int contextMouseDoubleClicked(Context *ctx) {
  return input_blocked(ctx, 0, 0) || ctx->activeId ? 0 : ctx->doubleClicked;
}
int contextMouseHeld(Context *ctx) { return input_blocked(ctx, 0, 0) ? 0 : ctx->held; }
int contextBackButtonPressed(Context *ctx) {
  return input_blocked(ctx, 0, 0) || ctx->activeId ? 0 : ctx->backPressed;
}
int contextForwardButtonPressed(Context *ctx) {
  return input_blocked(ctx, 0, 0) || ctx->activeId ? 0 : ctx->forwardPressed;
}
int contextMiddlePressed(Context *ctx) {
  return input_blocked(ctx, 0, 0) || ctx->activeId ? 0 : ctx->middlePressed;
}
static int id_owns_pointer(Context *ctx, uint32_t id) {
  // Hot covers the press, active covers what follows: a drag that has left the control keeps its
  // id active, so its release is still reported.
  return id != 0 && (id == ctx->hotId || id == ctx->activeId);
}
int contextIdPressed(Context *ctx, uint32_t id) {
  // The id goes into the blocking test, so the owner of an open popup still gets its press while
  // other ids do not.
  return input_blocked(ctx, 1, id) || !id_owns_pointer(ctx, id) ? 0 : ctx->pressed;
}
int contextIdReleased(Context *ctx, uint32_t id) {
  return input_blocked(ctx, 1, id) || !id_owns_pointer(ctx, id) ? 0 : ctx->released;
}
int contextDoubleClicked(Context *ctx, uint32_t id) {
  return input_blocked(ctx, 1, id) || !id_owns_pointer(ctx, id) ? 0 : ctx->doubleClicked;
}
int contextIdHeld(Context *ctx, uint32_t id) {
  return input_blocked(ctx, 1, id) || !id_owns_pointer(ctx, id) ? 0 : ctx->held;
}

// ---- Keys and text ----------------------------------------------------------------------

static int key_ok(int key) { return key >= 1 && key < CONTEXT_KEYS; }
int contextKeyDown(Context *ctx, int key) { return ctx && key_ok(key) ? ctx->keysDown[key] : 0; }
int contextKeyPressed(Context *ctx, int key) { return key_ok(key) ? ctx->keysPressed[key] : 0; }
int contextKeyReleased(Context *ctx, int key) { return key_ok(key) ? ctx->keysReleased[key] : 0; }
void contextKeyConsume(Context *ctx, int key) {
  if (!ctx || !key_ok(key)) return;
  // A press is recorded twice, in the per-key array and in the ordered events. Both are marked, so
  // a reader of either sees it as taken; keysDown is left alone.
  ctx->keysPressed[key] = 0;
  for (int i = 0; i < ctx->keyEventCount; i++)
    if (ctx->keyEvents[i].key == key && ctx->keyEvents[i].down) ctx->keyEvents[i].consumed = 1;
}
int contextKeyEventCount(Context *ctx) { return ctx ? ctx->keyEventCount : 0; }
KeyEvent *contextKeyEvent(Context *ctx, int i) {
  return ctx && i >= 0 && i < ctx->keyEventCount ? &ctx->keyEvents[i] : nullptr;
}
int contextKeyEventsDropped(Context *ctx) { return ctx ? ctx->keyEventsDropped : 0; }

int contextTakeTypedText(Context *ctx, char *buf, int size) {
  if (!ctx) return 0;
  int n = 0;
  if (buf && size > 0) {
    // One byte is kept for the final zero: with 10 typed bytes and size 8, seven are copied. The
    // text is cleared in any case, even when there is no buffer to copy to.
    n = ctx->typedLength < size - 1 ? ctx->typedLength : size - 1;
    memcpy(buf, ctx->typedText, (size_t)n);
    buf[n] = 0;
  }
  ctx->typedText[0] = 0;
  ctx->typedLength = 0;
  return n;
}

// ---- Cursor, clipboard ------------------------------------------------------------------

void contextSetCursor(Context *ctx, int shape) {
  // Within one slot the last caller of the frame wins; between the slots contextEnd decides by
  // their order.
  if (ctx) ctx->cursorRequests[0] = shape;
}
void contextSetCursorHigh(Context *ctx, int shape) {
  if (ctx) ctx->cursorRequests[1] = shape;
}
void contextSetCursorNormal(Context *ctx, int shape) {
  if (ctx) ctx->cursorRequests[2] = shape;
}
void contextSetCursorLow(Context *ctx, int shape) {
  if (ctx) ctx->cursorRequests[3] = shape;
}
int contextClipboardSequence(Context *ctx, int *out) {
  if (ctx && ctx->window && out) *out = (int)GetClipboardSequenceNumber();
  return 0;
}
void contextFree(void *p) { free(p); }

// ---- Touch ------------------------------------------------------------------------------

static const uint64_t kTapHighlightNs = 149999999ull;  // the 150 ms press highlight
static const int kLongPressMs = 400;

float contextTouchProgress(Context *ctx, uint64_t startNs, float durationMs) {
  // Only a running touch animation gives less than 1; a mouse or a start of 0 gets the end state
  // at once. 60 ms into 150 gives 0.4, and the redraw request keeps frames coming until the time
  // is over.
  if (ctx && ctx->pointerKind == POINTER_TOUCH && startNs) {
    uint64_t now = contextClockNs();
    double elapsed = now > startNs ? (double)(now - startNs) / 1e6 : 0.0;
    if (elapsed < durationMs) {
      ctx->redrawRequested = 1;
      return elapsed > 0 ? (float)(elapsed / durationMs) : 0.0f;
    }
  }
  return 1.0f;
}

float contextEaseOut(float x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // A cubic curve that starts fast and flattens towards the end: 0.5 gives 1 - 0.125 = 0.875.
  float u = 1 - x;
  return 1 - u * u * u;
}

int contextTapHighlight(Context *ctx, uint32_t id, int start) {
  if (!ctx || ctx->pointerKind != POINTER_TOUCH) return 0;
  uint64_t now = contextClockNs();
  // There is one highlight at a time, so a new start ends that of the former id.
  if (start) {
    ctx->tapId = id;
    ctx->tapTime = now;
  } else if (id != ctx->tapId) {
    return 0;
  }
  if (now - ctx->tapTime <= kTapHighlightNs) {
    // The redraw asked for here also brings the later frame in which the control appears without
    // its highlight.
    ctx->redrawRequested = 1;
    return 1;
  }
  return 0;
}

int contextLongPress(Context *ctx, uint32_t id) {
  if (!ctx || ctx->pointerKind != POINTER_TOUCH || ctx->measurePass) return 0;
  uint64_t now = contextClockNs();
  // The press frame arms the timer, but only if the id is already active, so this must be called
  // after the control's hit test.
  if ((ctx->pressed & 1) && id == ctx->activeId) {
    ctx->longPressId = id;
    ctx->longPressStart = now;
    ctx->longPressMs = kLongPressMs;
  }
  if (id != 0 && id == ctx->longPressId) {
    // Moving the finger, lifting it or losing the active id disarms the timer, and only a new
    // press arms it again.
    if (ctx->held && !ctx->touchMoved && ctx->activeId == id) {
      ctx->redrawRequested = 1;
      if (now - ctx->longPressStart >= (uint64_t)ctx->longPressMs * 1000000ull) {
        // Clearing the id keeps the long press from firing a second time while the finger stays
        // down.
        ctx->longPressId = 0;
        ctx->longPressFired = 1;
        ctx->activeId = 0;
        return 1;
      }
    } else {
      ctx->longPressId = 0;
    }
  }
  return 0;
}

// ---- Synthetic input --------------------------------------------------------------------

void contextInjectPointer(Context *ctx, int kind, int x, int y, int button) {
  if (!ctx || kind < EVENT_POINTER_MOVE || kind > EVENT_WHEEL) return;
  PlatformEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.kind = kind;
  ev.x = x;
  ev.y = y;
  ev.button = button;
  // What the caller does not give comes from the present pointer state, so an injected event
  // leaves the tool and the modifiers as they are.
  ev.modifiers = ctx->modifiers;
  ev.penTool = ctx->pointerKind;
  ev.pressure = ctx->pressure;
  // Tells the preview's button reconciliation not to forget the pointer yet, so that the release
  // keeps its position.
  if (kind == EVENT_BUTTON_UP && ctx->pointerKind == POINTER_TOUCH) ctx->touchReleased = 1;
  // x and y are pixels, as applying the event divides them by uiScale; contextInjectPress takes
  // logical units instead.
  apply_pointer_event(ctx, &ev);
  ctx->inputSeen = 1;
}

void contextInjectPress(Context *ctx, float x, float y) {
  if (!ctx) return;
  ctx->pointerX = x;
  ctx->pointerY = y;
  // Acts on the frame under way. contextBegin derives pressed from a change in the button bits, so
  // a press set before it would count as already held.
  ctx->pressed |= 1;
  ctx->buttons |= 1;
  ctx->inputSeen = 1;
}

void contextInjectRelease(Context *ctx) {
  if (!ctx) return;
  // As with the press, this belongs between contextBegin and contextEnd, because the next begin
  // works the released bits out anew.
  ctx->released |= 1;
  ctx->buttons &= ~1;
  ctx->inputSeen = 1;
}

void contextInjectWheel(Context *ctx, float dy) {
  if (!ctx) return;
  ctx->wheelY += dy;
  ctx->inputSeen = 1;
}

void contextInjectKey(Context *ctx, int key) {
  if (!ctx || !key_ok(key)) return;
  ctx->keysPressed[key] = 1;
  ctx->keysDown[key] = 1;
  ctx->inputSeen = 1;
  // Goes the way of a real key, so shortcuts fire and Tab counts a step, with the modifiers in
  // force at the moment.
  record_key(ctx, key, 0, ctx->modifiers, 1, 0, 0);
}

void contextPointerOverride(const PointerOverride *record) {
  if (!record) return;
  // The record is copied, so the caller need not keep it. It then applies in each frame, wheel
  // values included, until contextPointerOverrideEnd.
  gOverride = *record;
  gOverrideActive = 1;
}

void contextPointerOverrideEnd(void) { gOverrideActive = 0; }

void contextDiscardInput(Context *ctx) {
  if (!ctx) return;
  PlatformEvent ev;
  if (ctx->window)
    while (queuePopEvent(ctx->window, &ev)) {
    }
  // The held events must go along with the queue, or the next frame would begin with input from
  // before this call.
  ctx->heldCount = 0;
  // The buttons are taken as up without a release being reported: the next pass starts from 0 and
  // sees no change.
  ctx->buttons = 0;
  ctx->held = 0;
  ctx->pressed = ctx->released = 0;
  ctx->pointerDx = ctx->pointerDy = 0;
  ctx->wheelX = ctx->wheelY = 0;
  ctx->typedText[0] = 0;
  ctx->typedLength = 0;
  memset(ctx->keysPressed, 0, sizeof ctx->keysPressed);
  memset(ctx->keysReleased, 0, sizeof ctx->keysReleased);
}

// ---- Hit testing ------------------------------------------------------------------------

static Rect clip_rect(Context *ctx, Rect r) {
  // Inside a container nothing to the left of its origin reacts. A rect at x 10 with width 50 and
  // an origin of 20 becomes x 20 with width 40.
  if (ctx->containerDepth > 0 && r.x < ctx->originX) {
    r.w -= ctx->originX - r.x;
    r.x = ctx->originX;
  }
  Renderer *rr = ctx->renderer;
  if (rr && rr->clipDepth > 0) {
    const RenderRect &c = rr->clipStack[rr->clipDepth - 1];
    float l = fmaxf(r.x, c.x), t = fmaxf(r.y, c.y);
    float ri = fminf(r.x + r.w, c.x + c.w), b = fminf(r.y + r.h, c.y + c.h);
    // Rects that do not meet come out with size 0 instead of a negative one, so later hit tests
    // simply fail.
    r = Rect{l, t, fmaxf(0.0f, ri - l), fmaxf(0.0f, b - t)};
  }
  if (r.w < 0) r.w = 0;
  return r;
}

static void report_empty(uint32_t id, float w, float h) {
  // One warning for each id, or a control that stays empty would fill the log in every frame. When
  // the array is full, further ids go unreported.
  for (int i = 0; i < gEmptyReportedCount; i++)
    if (gEmptyReported[i] == id) return;
  if (gEmptyReportedCount >= CONTEXT_EMPTY_REPORTS) return;
  gEmptyReported[gEmptyReportedCount++] = id;
  KVT_LOG(LOG_WARN, kSrc, "control %u laid out with an empty rect %.1f x %.1f", id, w, h);
}

// Grows evenly on both sides, so the centre stays in place: position 8 and size 24 with target 48
// become -4 and 48.
static void widen_to(float *pos, float *size, float target) {
  if (*size < target) {
    *pos -= (target - *size) / 2;
    *size = target;
  }
}

// Shared registration; hit is the unclipped reacting area.
static int register_hit(Context *ctx, uint32_t id, Rect drawn, Rect hit, float keepX, float keepY, int takeActive) {
  char label[CONTEXT_HIT_LABEL];  // the next registration's label is this one's, also when it is refused
  memcpy(label, ctx->nextHitLabel, sizeof label);
  ctx->nextHitLabel[0] = 0;
  if (!ctx->overlayPass) {
    // A refused control is not entered in the list either, so contextHitResolve cannot make it hot
    // in the next frame.
    if (ctx->popupOwner != 0 && id != ctx->popupOwner) return 0;
    if (pointer_in_overlay(ctx)) return 0;
  }
  if (ctx->modalDepth < ctx->modalLevel) return 0;
  // Both rects are clipped before they are stored, so a control scrolled half out of view reacts
  // only where it can be seen.
  drawn = clip_rect(ctx, drawn);
  hit = clip_rect(ctx, hit);
  int n = 0;
  if (context_grow((void **)&ctx->hits, &ctx->hitCapacity, sizeof(HitRecord), ctx->hitCount + 1,
                   CONTEXT_HIT_INITIAL, &n)) {
    HitRecord &rec = ctx->hits[ctx->hitCount];
    memset(&rec, 0, sizeof rec);
    rec.id = id;
    rec.drawn = drawn;
    rec.hit = hit;
    memcpy(rec.label, label, sizeof rec.label);
    // The label from contextMakeId is used only if it belongs to this id, because another id may
    // have been made in between.
    if (!rec.label[0] && id == ctx->idLabelId && contextLabelsWanted(ctx))
      memcpy(rec.label, ctx->idLabel, sizeof rec.label);
    rec.keepX = keepX;
    rec.keepY = keepY;
    rec.order = ctx->hitCount;
    ctx->hitCount++;
  } else {
    // Without an entry the control cannot win the next frame's resolve, but the test below still
    // works for this frame.
    KVT_LOG(LOG_ERROR, kSrc, "hit list: cannot grow the list to %d entries", n);
  }
  int over = rect_contains(hit, ctx->pointerX, ctx->pointerY);
  // hotId comes from the last frame's list, so where areas overlap only the winner reacts. When
  // nothing was hot, as under a control that has just appeared, the area test alone decides.
  int eligible = ctx->hotId == 0 || ctx->hotId == id || ctx->activeId == id;
  if (over && eligible) {
    // While another id is active, hoveredId does not change, so a drag across the window does not
    // wake the controls on its way. The call still returns 1.
    if (ctx->activeId == 0 || ctx->activeId == id) {
      ctx->hoveredId = id;
      // This ties the press to the control. A pure hover area passes takeActive 0 and leaves the
      // press to others.
      if (takeActive && (ctx->pressed & 1)) ctx->activeId = id;
    }
    return 1;
  }
  return 0;
}

static int control_hit_common(Context *ctx, float x, float y, float w, float h, uint32_t id, int hover) {
  if (!ctx) return 0;
  if (ctx->measurePass) {
    // The pending label is dropped here as well, or it would stick to the next control that
    // registers.
    ctx->nextHitLabel[0] = 0;
    return 0;
  }
  if (!hover && (w <= 0 || h <= 0)) report_empty(id, w, h);
  // The slop is at most half the spacing, so neighbours laid out at that distance do not overlap.
  // With the defaults it is 2: a rect of width 20 at 10 reacts from 8 to 32.
  float slop = fmaxf(0.0f, fminf(ctx->view.hitSlop, fminf(ctx->view.spacingX / 2, ctx->view.spacingY / 2)));
  Rect hit{x - slop, y - slop, w + 2 * slop, h + 2 * slop};
  // Widened touch areas may well overlap; contextHitOverlapPass later shares out the common part.
  if (ctx->pointerKind == POINTER_TOUCH) {
    widen_to(&hit.x, &hit.w, ctx->view.touchTarget);
    widen_to(&hit.y, &hit.h, ctx->view.touchTarget);
  }
  return register_hit(ctx, id, Rect{x, y, w, h}, hit, 0, 0, !hover);
}

int controlHit(Context *ctx, float x, float y, float w, float h, uint32_t id) {
  return control_hit_common(ctx, x, y, w, h, id, 0);
}

// Registers and reacts like a control but never takes the press, and an empty rect is not
// reported.
int controlHover(Context *ctx, float x, float y, float w, float h, uint32_t id) {
  return control_hit_common(ctx, x, y, w, h, id, 1);
}

// The caller gives the reacting area itself, so no slop is added. keepX and keepY say how much of
// an overlap with a neighbour the control wants to keep.
int controlHitEx(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit, float keepX, float keepY) {
  if (!ctx) return 0;
  if (ctx->measurePass || !drawn) {
    ctx->nextHitLabel[0] = 0;
    return 0;
  }
  if (drawn->w <= 0 || drawn->h <= 0) report_empty(id, drawn->w, drawn->h);
  Rect h = hit ? *hit : *drawn;
  if (ctx->pointerKind == POINTER_TOUCH) {
    widen_to(&h.x, &h.w, ctx->view.touchTarget);
    widen_to(&h.y, &h.h, ctx->view.touchTarget);
  }
  return register_hit(ctx, id, *drawn, h, keepX, keepY, 1);
}

int controlHitRect(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit) {
  return controlHitEx(ctx, id, drawn, hit, 0, 0);
}

void contextSetHitLabel(Context *ctx, const char *text) {
  if (!ctx) return;
  // Only the next registration gets this label, cut to the size of the field; null removes a
  // pending one.
  snprintf(ctx->nextHitLabel, sizeof ctx->nextHitLabel, "%s", text ? text : "");
}

int contextInputBlocked(Context *ctx, uint32_t id) { return input_blocked(ctx, 1, id); }

void contextSetSkinLayerHook(Context *ctx, SkinLayerHook hook, void *user) {
  if (!ctx) return;
  ctx->skinLayerHook = hook;
  ctx->skinLayerUser = user;
}

void contextSetSkinBoxHook(Context *ctx, SkinBoxHook hook, void *user) {
  if (!ctx) return;
  ctx->skinBoxHook = hook;
  ctx->skinBoxUser = user;
}

static float rect_area(const Rect &r) { return r.w > 0 && r.h > 0 ? r.w * r.h : 0.0f; }

// Ranks the areas under the pointer: a drawn rect that contains it beats a mere margin, then the
// smaller drawn area wins, then the nearer centre, then the later registration. A button thus wins
// over the panel it lies on. The result is 0 when nothing is hit.
uint32_t contextHitResolve(const HitRecord *list, int count, float px, float py) {
  const HitRecord *best = nullptr;
  int bestIn = 0;
  float bestArea = 0, bestD2 = 0;
  for (int i = 0; i < count; i++) {
    const HitRecord &h = list[i];
    if (!rect_contains(h.hit, px, py)) continue;
    int cut = 0;
    // A cutout is a part of the area given to a neighbour, so this control is out of the contest
    // there.
    for (int k = 0; k < h.cutoutCount && !cut; k++) cut = rect_contains(h.cutouts[k], px, py);
    if (cut) continue;
    int in = rect_contains(h.drawn, px, py);
    float area = rect_area(h.drawn);
    float cx = h.drawn.x + h.drawn.w / 2 - px, cy = h.drawn.y + h.drawn.h / 2 - py;
    float d2 = cx * cx + cy * cy;
    int better;
    if (!best) better = 1;
    else if (in != bestIn) better = in > bestIn;
    else if (area != bestArea) better = area < bestArea;
    else if (d2 != bestD2) better = d2 < bestD2;
    else better = h.order > best->order;
    if (better) {
      best = &h;
      bestIn = in;
      bestArea = area;
      bestD2 = d2;
    }
  }
  return best ? best->id : 0;
}

static int rect_inside(const Rect &a, const Rect &b) {
  // Equal rects lie inside each other both ways, which is how contextHitOverlapPass tells them
  // from real nesting.
  return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
}

static void add_cutout(HitRecord &h, Rect r) {
  // Past the limit a cutout is dropped, and the ranking in contextHitResolve settles that overlap
  // alone.
  if (h.cutoutCount < CONTEXT_HIT_CUTOUTS) h.cutouts[h.cutoutCount++] = r;
}

// Each cutout is tested alone, so an overlap that only two of them cover together does not count.
static int covered(const HitRecord &h, const Rect &o) {
  for (int k = 0; k < h.cutoutCount; k++)
    if (rect_inside(o, h.cutouts[k])) return 1;
  return 0;
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Gives the common part of two areas to one or the other by cutouts, so that near controls do not
// compete for a point. An area inside another is cut out of the outer one; otherwise the overlap
// is divided across its shorter side. Each pair is visited, so the cost grows with the square of
// count.
void contextHitOverlapPass(HitRecord *list, int count) {
  for (int i = 0; i < count; i++) {
    for (int j = i + 1; j < count; j++) {
      HitRecord &A = list[i], &B = list[j];
      float l = fmaxf(A.hit.x, B.hit.x), t = fmaxf(A.hit.y, B.hit.y);
      float r = fminf(A.hit.x + A.hit.w, B.hit.x + B.hit.w), b = fminf(A.hit.y + A.hit.h, B.hit.y + B.hit.h);
      if (r - l <= 0 || b - t <= 0) continue;
      Rect o{l, t, r - l, b - t};
      if (covered(A, o) || covered(B, o)) continue;
      int aInB = rect_inside(A.hit, B.hit), bInA = rect_inside(B.hit, A.hit);
      if (aInB && !bInA) {
        if (A.hit.w > 0 && A.hit.h > 0) add_cutout(B, A.hit);
      } else if (bInA && !aInB) {
        if (B.hit.w > 0 && B.hit.h > 0) add_cutout(A, B.hit);
      } else if (o.h >= o.w) {
        float acx = A.hit.x + A.hit.w / 2, bcx = B.hit.x + B.hit.w / 2;
        // With the centres level, the earlier record counts as the left one.
        HitRecord &L = bcx >= acx ? A : B;
        HitRecord &R = bcx >= acx ? B : A;
        // An overlap 4 wide gives 2 to each side. If the left one has keepX 3 it gets 3, but if
        // the right one also has 3, the share falls to 4 - 3 = 1: the claim tested last wins.
        float share = fmaxf(L.keepX, floorf(o.w / 2));
        if (o.w - share < R.keepX) share = o.w - R.keepX;
        // A claim larger than the overlap would make the share negative; after the clamp the right
        // control takes the whole overlap.
        share = clampf(share, 0, o.w);
        float rshare = o.w - share;
        // Each control loses the part that the other keeps, and an empty part adds no cutout.
        if (rshare > 0) add_cutout(L, Rect{o.x + share, o.y, rshare, o.h});
        if (share > 0) add_cutout(R, Rect{o.x, o.y, share, o.h});
      } else {
        // The same split for areas that lie one above the other. A height of 5 gives 2 to the
        // upper and 3 to the lower one, as the half is rounded down.
        float acy = A.hit.y + A.hit.h / 2, bcy = B.hit.y + B.hit.h / 2;
        HitRecord &U = bcy >= acy ? A : B;
        HitRecord &D = bcy >= acy ? B : A;
        float share = fmaxf(U.keepY, floorf(o.h / 2));
        if (o.h - share < D.keepY) share = o.h - D.keepY;
        share = clampf(share, 0, o.h);
        float dshare = o.h - share;
        if (dshare > 0) add_cutout(U, Rect{o.x, o.y + share, o.w, dshare});
        if (share > 0) add_cutout(D, Rect{o.x, o.y, o.w, share});
      }
    }
  }
}

// ---- Focus ------------------------------------------------------------------------------

static void focus_frame_begin(Context *ctx) {
  // The registrations of the finished frame become the list that Tab walks, since the new list is
  // still empty at this point.
  FocusEntry *old = ctx->focusPrev;
  int32_t oldCap = ctx->focusPrevCapacity;
  ctx->focusPrev = ctx->focusList;
  ctx->focusPrevCount = ctx->focusCount;
  ctx->focusPrevCapacity = ctx->focusCapacity;
  ctx->focusList = old;
  ctx->focusCapacity = oldCap;
  ctx->focusCount = 0;

  uint32_t before = ctx->trapKeyPrev;  // the frame before the one that just ended
  uint32_t ended = ctx->trapKey;
  ctx->trapKeyPrev = ended;
  ctx->trapKey = 0;
  ctx->trapCount = 0;
  // A trap has just appeared: the focus is put aside and cleared, so that Tab starts inside the
  // trap.
  if (ended && !before) {
    ctx->savedFocus = ctx->focusId;
    ctx->focusId = 0;
  } else if (!ended && before) {
    // The stored focus comes back only if its control registered in the last frame; an id that is
    // gone must not hold the focus.
    for (int i = 0; i < ctx->focusPrevCount; i++)
      if (ctx->focusPrev[i].id == ctx->savedFocus) {
        ctx->focusId = ctx->savedFocus;
        break;
      }
    ctx->savedFocus = 0;
  }
  if (ctx->tabStep != 0 && ctx->popupOwner == 0) {
    contextFocusMove(ctx, ctx->tabStep);
    // The Tab press is used up by the move, so the control that gains the focus does not see it as
    // well.
    ctx->keysPressed[KEY_TAB] = 0;
  }
  // Steps that an open popup kept from being used are dropped too, or the focus would jump once
  // the popup closes.
  ctx->tabStep = 0;
}

void contextFocusRegister(Context *ctx, uint32_t id) {
  if (!ctx || ctx->measurePass) return;
  int n = 0;
  if (!context_grow((void **)&ctx->focusList, &ctx->focusCapacity, sizeof(FocusEntry), ctx->focusCount + 1,
                    CONTEXT_FOCUS_INITIAL, &n)) {
    KVT_LOG(LOG_ERROR, kSrc, "focus: cannot grow the focus list to %d entries", n);
    return;
  }
  // The entry remembers the innermost trap and the scroll area at its place, so a later focus move
  // can tell controls inside a trap from those outside.
  ctx->focusList[ctx->focusCount++] = FocusEntry{id, ctx->trapCount > 0 ? ctx->trapStack[ctx->trapCount - 1] : 0,
                                                 ctx->scrollAreaId, ctx->scrollAreaOffset};
}

int contextSetFocus(Context *ctx, uint32_t id) {
  if (!ctx) return 0;
  ctx->focusId = id;
  // Without this claim contextEnd would take the focus away again in the frame of a press.
  ctx->focusClaimed = 1;
  return 1;
}
int contextIsFocused(Context *ctx, uint32_t id) { return ctx && id != 0 && ctx->focusId == id; }
int contextHasFocus(Context *ctx) { return ctx && ctx->focusId != 0; }
void contextFocusClear(Context *ctx) {
  if (ctx) ctx->focusId = 0;
}

void contextFocusMove(Context *ctx, int n) {
  if (!ctx || n == 0) return;
  // Only controls of the last frame's trap take part; 0 stands for those outside a trap.
  uint32_t t = ctx->trapKeyPrev;
  int k = 0, i = -1;
  for (int e = 0; e < ctx->focusPrevCount; e++) {
    if (ctx->focusPrev[e].trapKey != t) continue;
    if (ctx->focusPrev[e].id == ctx->focusId && i < 0) i = k;
    k++;
  }
  if (k == 0) return;
  // With nothing focused, Tab may be set to do nothing, but inside a trap it starts in any case,
  // as the trap has cleared the focus itself.
  if (i == -1 && ctx->tabNeedsFocus && t == 0) return;
  int steps = n < 0 ? -n : n;
  for (int s = 0; s < steps; s++) {
    // Wraps at both ends: of 3 controls, a step forward from index 2 leads to 0, and a step back
    // from 0 leads to 2. Without a focus it begins at the first or the last.
    if (n > 0) i = i < 0 ? 0 : (i + 1) % k;
    else i = i < 0 ? k - 1 : (i - 1 + k) % k;
  }
  int c = 0;
  for (int e = 0; e < ctx->focusPrevCount; e++) {
    if (ctx->focusPrev[e].trapKey != t) continue;
    if (c++ == i) {
      ctx->focusId = ctx->focusPrev[e].id;
      // Marks for this frame that the focus came from a move and not from a press;
      // context_frame_reset clears it.
      ctx->navFocusId = ctx->focusId;
      return;
    }
  }
}

int contextFocusTest(Context *ctx, const void *object) {
  // Compares the id made from the address, so it fits a focus set by contextFocusSet and not one
  // set under a label's id.
  return ctx && object && contextIdFromPointer(object) == ctx->focusId;
}

void contextFocusSet(Context *ctx, const void *object) {
  if (!ctx || !object || ctx->measurePass) return;
  ctx->focusId = contextIdFromPointer(object);
  ctx->focusClaimed = 1;
  ctx->focusByAddressId = ctx->focusId;
}

void contextSetTabStartsFocus(Context *ctx, int on) {
  if (ctx) ctx->tabNeedsFocus = on ? 0 : 1;
}

void focusTrapBegin(Context *ctx, const void *key) {
  if (!ctx || ctx->measurePass) return;
  int n = 0;
  if (!context_grow((void **)&ctx->trapStack, &ctx->trapCapacity, sizeof(uint32_t), ctx->trapCount + 1,
                    CONTEXT_TRAP_INITIAL, &n)) {
    KVT_LOG(LOG_ERROR, kSrc, "focus: cannot grow the trap stack to %d entries", n);
    return;
  }
  // A trap is known by the id of its address and has to be opened in each frame it should last;
  // focus_frame_begin notices the first frame without one.
  uint32_t id = contextIdFromPointer(key);
  ctx->trapStack[ctx->trapCount++] = id;
  // Holds the trap opened last in the frame. focusTrapEnd does not take it back, so of two nested
  // traps the inner one rules.
  ctx->trapKey = id;
}

void focusTrapEnd(Context *ctx) {
  if (!ctx || ctx->measurePass || ctx->trapCount <= 0) return;
  ctx->trapCount--;
}

// ---- Modal layers -----------------------------------------------------------------------

int contextModalBegin(Context *ctx) {
  if (!ctx) return 0;
  int d = ctx->modalDepth;
  if (ctx->measurePass) return d;
  ctx->modalDepth = d + 1;
  // modalLevel follows only in contextEnd, so a new layer blocks the controls below it from the
  // next frame on; contextModalRaise is the way to block them at once.
  if (ctx->modalDeepest < d + 1) ctx->modalDeepest = d + 1;
  // A layer that was not there in the last frame ends whatever was being dragged below it. A frame
  // with a left press is left out, as a control may just have claimed that press.
  if (d >= ctx->modalLevel && !(ctx->pressed & 1)) ctx->activeId = 0;
  return d;
}

int contextModalEnd(Context *ctx) {
  if (!ctx) return 0;
  if (!ctx->measurePass && ctx->modalDepth > 0) ctx->modalDepth--;
  return ctx->modalDepth;
}

void contextModalRaise(Context *ctx) {
  if (!ctx || ctx->measurePass) return;
  if (ctx->modalLevel < 1) ctx->modalLevel = 1;
  // Raising this one too carries the block through contextEnd into the next frame.
  if (ctx->modalDeepest < 1) ctx->modalDeepest = 1;
}

void contextModalDim(Context *ctx) {
  if (!ctx || ctx->measurePass) return;
  contextModalRaise(ctx);
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  float w = (float)ctx->width / s, h = (float)ctx->height / s;
  // Drawn in the order of the calls, so it darkens what came before it and not the dialog drawn
  // afterwards.
  if (ctx->renderer && w > 0 && h > 0) drawRect(ctx->renderer, 0, 0, w, h, &ctx->view.dimBg);
}

// ---- Popups and overlays ----------------------------------------------------------------

void contextPopupOpen(Context *ctx, const void *key) {
  if (!ctx || ctx->measurePass) return;
  // Controls registered under this same id still react while the popup is open, so its opener can
  // also close it.
  ctx->popupOwner = contextIdFromPointer(key);
  ctx->popupKept = 1;
}
void contextPopupDismiss(Context *ctx) {
  // Unlike leaving out contextPopupOpen, this gives the input back at once and not at the end of
  // the frame.
  if (ctx) ctx->popupOwner = 0;
}
int contextPopupActive(Context *ctx) { return ctx && ctx->popupOwner != 0; }
int contextPopupJustClosed(Context *ctx) { return ctx ? ctx->popupJustClosed : 0; }

// The rectangles gathered in the last frame come into use and the other list is emptied for this
// one. A popup that runs late in a frame can so shield controls that run before it in the next.
static void swap_overlays(Context *ctx) {
  Rect *p = ctx->overlays;
  int32_t cap = ctx->overlayCapacity;
  ctx->overlays = ctx->overlaysNext;
  ctx->overlayCount = ctx->overlayNextCount;
  ctx->overlayCapacity = ctx->overlayNextCapacity;
  ctx->overlaysNext = p;
  ctx->overlayNextCapacity = cap;
  ctx->overlayNextCount = 0;
}

void contextOverlayAdd(Context *ctx, float x, float y, float w, float h) {
  // The rectangle shields from the next frame on and for that frame only, so an open popup adds it
  // in each frame.
  if (!ctx || ctx->measurePass) return;
  int n = 0;
  if (!context_grow((void **)&ctx->overlaysNext, &ctx->overlayNextCapacity, sizeof(Rect), ctx->overlayNextCount + 1,
                    CONTEXT_OVERLAY_INITIAL, &n)) {
    KVT_LOG(LOG_ERROR, kSrc, "overlay: cannot grow the popup rectangle list to %d entries", n);
    return;
  }
  ctx->overlaysNext[ctx->overlayNextCount++] = Rect{x, y, w, h};
}

void contextOverlayBegin(Context *ctx) {
  // Controls between begin and end belong to a popup, so the owner and rectangle tests let them
  // through. The modal test still holds for them.
  if (ctx) ctx->overlayPass = 1;
}
void contextOverlayEnd(Context *ctx) {
  if (ctx) ctx->overlayPass = 0;
}

// ---- Deferred draws and tooltips --------------------------------------------------------

void addDeferredDraw(Context *ctx, int layer, DeferredDrawFn callback, void *user) {
  if (!ctx || ctx->measurePass) return;
  int n = 0;
  if (!context_grow((void **)&ctx->deferred, &ctx->deferredCapacity, sizeof(DeferredDraw), ctx->deferredCount + 1,
                    CONTEXT_DEFERRED_INITIAL, &n)) {
    KVT_LOG(LOG_ERROR, kSrc, "deferred draw: cannot grow the list to %d entries", n);
    return;
  }
  // user is handed back in contextEnd as it is, so what it points to must live until then.
  ctx->deferred[ctx->deferredCount++] = DeferredDraw{callback, user, layer, 0};
}

void contextTooltip(Context *ctx, const char *text) {
  if (!ctx || !text || !text[0] || ctx->measurePass) return;
  // The text goes to whichever id is hovered, so the call belongs right after a hit test that
  // returned 1. A touch has no hovering and shows no tooltip.
  if (ctx->hoveredId == 0 || ctx->pointerKind == POINTER_TOUCH) return;
  // A press sets the delay back, so the tooltip does not appear in the middle of a click.
  if (ctx->buttons & 1) {
    ctx->tooltipTimer = 0;
    return;
  }
  if (ctx->hoveredId != ctx->tooltipOwner) {
    ctx->tooltipOwner = ctx->hoveredId;
    ctx->tooltipTimer = 0;
  }
  ctx->tooltipRequested = 1;
  snprintf(ctx->tooltipText, sizeof ctx->tooltipText, "%s", text);
  // At least 50 ms, even if the theme asks for none. With 0.5 s and frames of 16 ms, the timer
  // passes the limit after 32 calls and the next one draws.
  float delay = fmaxf(0.05f, ctx->view.tooltipDelay);
  if (ctx->tooltipTimer >= delay) addDeferredDraw(ctx, 3, tooltipDraw, nullptr);
  else ctx->tooltipTimer += ctx->dt;
  // An idle window would otherwise get passes without a frame, whose reset clears the request and
  // then the timer, and the delay would not run out.
  ctx->redrawRequested = 1;
}

void tooltipDraw(Context *ctx, void *user) {
  if (!ctx) return;
  if (contextTooltipPainter) {
    contextTooltipPainter(ctx, user);
    return;
  }
  Renderer *r = ctx->renderer;
  if (!r) return;
  // Without a font the width is estimated at 8 units for each byte.
  float tw = ctx->font ? fontTextWidth(ctx->font, ctx->tooltipText) : 8.0f * (float)strlen(ctx->tooltipText);
  float lh = ctx->font ? fontLineHeight(ctx->font) : 16.0f;
  float x = ctx->pointerX + 12, y = ctx->pointerY + 18;
  float lw = contextLogicalWidth(ctx), lhw = contextLogicalHeight(ctx);
  float w = tw + 12, h = lh + 8;
  // At the right edge the box is pushed left, but at the bottom it moves above the pointer so as
  // not to cover it. The last two tests let the upper left corner win in a window too small for
  // the box.
  if (x + w > lw) x = lw - w;
  if (y + h > lhw) y = ctx->pointerY - h - 4;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  Color bg{0.08f, 0.08f, 0.09f, 0.96f}, border{0.35f, 0.35f, 0.38f, 1.0f}, fg{0.9f, 0.9f, 0.9f, 1.0f};
  drawRect(r, x, y, w, h, &bg);
  drawRectOutline(r, x, y, w, h, &border);
  if (ctx->font) fontDrawText(r, ctx->font, ctx->tooltipText, x + 6, y + 4, &fg);
}

// ---- Shortcuts --------------------------------------------------------------------------

int shortcutTableReplace(void **table, int *count, const Shortcut *bindings, int n) {
  if (!table || !count) return 0;
  Shortcut *copy = nullptr;
  if (bindings && n > 0) {
    // The copy is made before the old table goes, so a failure changes nothing. No bindings at all
    // is not a failure; it empties the table.
    copy = (Shortcut *)contextRealloc(nullptr, (size_t)n * sizeof(Shortcut));
    if (!copy) {
      KVT_LOG(LOG_ERROR, kSrc, "shortcuts: cannot allocate %d bindings, the previous table stays", n);
      return 0;
    }
    memcpy(copy, bindings, (size_t)n * sizeof(Shortcut));
  } else {
    n = 0;
  }
  // The old table is freed here, so it must be null or come from an earlier call. The caller's
  // bindings stay its own.
  free(*table);
  *table = copy;
  *count = n;
  return 1;
}

int contextShortcutsReplace(Context *ctx, const Shortcut *bindings, int count) {
  if (!ctx) return 0;
  void *t = ctx->shortcuts;
  int n = ctx->shortcutCount;
  int ok = shortcutTableReplace(&t, &n, bindings, count);
  // Written back even after a failure, when the locals still hold the old table and count.
  ctx->shortcuts = (Shortcut *)t;
  ctx->shortcutCount = n;
  return ok;
}

void contextSetShortcutHandler(Context *ctx, ShortcutHandler handler, void *user) {
  if (!ctx) return;
  // A null handler turns all shortcuts off while the table stays as it is.
  ctx->shortcutHandler = handler;
  ctx->shortcutUser = user;
}

// ---- Text input, size class and safe area -------------------------------------------------

void contextTextInputRequest(Context *ctx, int kind, int active, const Rect *caret) {
  if (!ctx || ctx->measurePass) return;
  if (!active) return;
  // A kind of 0 or less becomes TEXT_INPUT_TEXT, because 0 in textInputWanted means that nobody
  // asked.
  ctx->textInputWanted = kind > 0 ? kind : TEXT_INPUT_TEXT;
  ctx->textInputKind = ctx->textInputWanted;
  if (caret) ctx->caretRect = *caret;
}

void contextTextInputDeclare(Context *ctx, uint32_t id, int kind, const Rect *rect) {
  if (!ctx || ctx->measurePass) return;
  contextTextInputRequest(ctx, kind, 1, rect);
  ctx->textInputOwner = id;
  ctx->caretScrollArea = ctx->scrollAreaId;
}


// len itself is allowed, since a cursor may stand behind the last byte.
static int clamp_index(int v, int len) { return v < 0 ? 0 : (v > len ? len : v); }

void contextTextInputSetText(Context *ctx, const char *text, int cursor, int selStart, int selEnd, int compStart,
                             int compLen) {
  if (!ctx || ctx->measurePass) return;
  if (!text) text = "";
  // The scan stops at the buffer's size, so a very long text is not read to its end. One that is
  // too long is cut at a character boundary, with a byte left for the final zero.
  int len = (int)strnlen(text, CONTEXT_TEXT_REQUEST);
  if (len > CONTEXT_TEXT_REQUEST - 1) len = (int)utf8Boundary(text, CONTEXT_TEXT_REQUEST - 1);
  memcpy(ctx->textRequestText, text, (size_t)len);
  ctx->textRequestText[len] = 0;
  ctx->textRequestLength = len;
  // The positions are clamped to the length after the cut: a cursor at 50 in a text cut to 40
  // bytes moves to 40.
  ctx->textRequestCursor = clamp_index(cursor, len);
  ctx->textRequestSelStart = clamp_index(selStart, len);
  ctx->textRequestSelEnd = clamp_index(selEnd, len);
  ctx->textRequestCompStart = clamp_index(compStart, len);
  // A composition that does not fit is dropped, not shortened: length 10, start 8 and compLen 5
  // give 0. The sum in 64 bits keeps a huge compLen from overflowing.
  ctx->textRequestCompLength =
      compLen > 0 && (long long)ctx->textRequestCompStart + compLen <= len && compStart >= 0 ? compLen : 0;
  ctx->textRequestSet = 1;
}

// Before the first frame has computed a class, the widest one is assumed.
int contextSizeClass(Context *ctx) { return ctx && ctx->sizeClassComputed ? ctx->sizeClass : 2; }

void contextSafeArea(Context *ctx, Rect *out) {
  if (!out) return;
  *out = Rect{0, 0, 0, 0};
  if (!ctx) return;
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  int bottom = ctx->insets[3];
  // The keyboard covers the bottom inset, so the larger of the two counts and not their sum: 40
  // and 300 give 300.
  if (!ctx->keyboardIgnored && ctx->insets[4] > bottom) bottom = ctx->insets[4];
  float w = (float)(ctx->width - ctx->insets[0] - ctx->insets[2]) / s;
  float h = (float)(ctx->height - ctx->insets[1] - bottom) / s;
  *out = Rect{(float)ctx->insets[0] / s, (float)ctx->insets[1] / s, w > 0 ? w : 0, h > 0 ? h : 0};
}

float contextKeyboardHeight(Context *ctx) {
  if (!ctx) return 0;
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
  // In logical units, and reported even while the safe area ignores the keyboard.
  return (float)ctx->insets[4] / s;
}

void contextSetKeyboardIgnored(Context *ctx, int on) {
  if (ctx) ctx->keyboardIgnored = on ? 1 : 0;
}
