// The immediate-mode UI context of one top-level window: frames, ids, input queries, hit
// testing, focus, popups, overlays, deferred draws, tooltips and shortcuts. Creation, themes and
// fonts are in nelvo.h, the layout cursor in ui/layout.h, the window set in app/window_mgr.h; the
// record itself and the test hooks are in ui/context_internal.h. UI thread only. Calls taking a
// null context return 0 (or null) and do nothing unless a line says otherwise.
#pragma once
#include <stddef.h>
#include <stdio.h>
#include <stdint.h>

#include "core/arena.h"
#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "ui/font.h"

struct Theme;
struct ThemeMetrics;
struct ColorSlot;
struct SkinDraw;
struct ContextMenu;
struct ColorPopupState;
struct PopupWindow;
struct Context;
struct ContextThemeView;

typedef void (*SkinLayerHook)(void *user, int layer, float cx, float cy, float radius, int isGroup);
typedef void (*SkinBoxHook)(void *user, int layer, float cx, float cy, float halfW, float halfH);

struct Rect {
  float x, y, w, h;
};

static constexpr uint32_t CONTEXT_ID_MARKER = 0xFFFFFFFFu;  // id-stack seed inside a container

enum PointerKind { POINTER_MOUSE = 0, POINTER_PEN = 1, POINTER_ERASER = 2, POINTER_TOUCH = 3 };

struct PointerSample {
  float x, y;
  float pressure;
  float tiltX, tiltY;
  int32_t buttons;
  int32_t pointerKind;
  int32_t modifiers;
};

struct KeyEvent {
  int32_t key;        // KeyCode below 304, else 0
  int32_t scanCode;
  int32_t modifiers;  // low 4 bits
  int32_t down;
  int32_t repeat;
  uint64_t time;
  int32_t messageTime;
  int32_t consumed;   // set by contextKeyConsume for this frame's events of that key
};

typedef void (*DeferredDrawFn)(Context *ctx, void *user);

struct Shortcut {
  int32_t key;
  int32_t modifiers;
  int32_t action;
  int32_t flags;  // bit 0: also on key repeat
};
static_assert(sizeof(Shortcut) == 16, "shortcut rows are 16 bytes");
typedef void (*ShortcutHandler)(Context *ctx, int action, const KeyEvent *event, void *user);

// ---- Frame ----------------------------------------------------------------------------------
int contextBegin(Context *ctx);  // 1 a frame was granted and begun; 0 closing, paced, idle or minimised
void contextEnd(Context *ctx);   // only after a contextBegin that returned 1
void contextRequestRedraw(Context *ctx);            // the next begin will not idle-skip
// on: the window shows pictures that change with nothing asking a redraw (a captured game), so an
// idle window keeps getting a frame each period even after its frames came out unchanged
void contextSetLiveContent(Context *ctx, int on);
void contextRequestClose(Context *ctx);
int contextCloseRequested(Context *ctx);            // 1 for a null context
void contextSetCloseIntercept(Context *ctx, int on);  // on: a close only sets intercepted; a session end still closes
int contextTakeCloseIntercepted(Context *ctx);      // 1 once per intercepted close
float contextFrameDelta(Context *ctx);              // seconds since the previous frame, 0.001..0.1
void contextBlockInput(Context *ctx, int on);       // on: the pointer is forgotten every frame
void contextPointerReset(Context *ctx);             // buttons 0, pointer at -10000, no motion or samples
void contextDiscardInput(Context *ctx);  // drops queued events and this frame's input; keys down stay
void contextHoldEvent(Context *ctx, int index, const PlatformEvent *event);  // keeps an event for the next frame
void contextPushPointerSample(Context *ctx);        // appends the current pointer state; ends the program out of memory

// ---- Colliders and context-menu freeing ------------------------------------------------------
void contextShowColliders(int on);                  // the hit-rectangle overlay in every context
void contextShowCollidersHere(Context *ctx, int on);
int contextCollidersShown(void);                    // the process-wide switch
// For the program's tests: with a folder, each window writes its labelled hit rectangles (logical
// units) into FOLDER/<window handle in hex>.txt whenever a frame changes them; null or "" is off.
// A hit without a label of its own takes the text its id was made from.
void contextLabelListOpen(const char *folder);
// A labelled part of a control that registers one hit for all its parts (a list's row), for the
// label list only; nothing while the list is off, in a measure pass, for an empty rectangle or
// past 64 parts a frame.
void contextLabelArea(Context *ctx, const char *text, const Rect *rect);
void contextMenuFree(ContextMenu *menu);            // with its rows; null is ignored

// ---- Ids --------------------------------------------------------------------------------------
uint32_t contextMakeId(Context *ctx, const char *label);  // FNV-1a of label seeded by the stack top; null or "" follow the last id
void contextPushId(Context *ctx, uint32_t id);            // ends the program when the stack cannot grow
void contextPopId(Context *ctx);                          // never below empty
uint32_t contextIdFromPointer(const void *p);             // FNV-1a of the pointer's 8 bytes

// ---- Geometry and resources ------------------------------------------------------------------
float contextLogicalWidth(Context *ctx);   // px / UI scale
float contextLogicalHeight(Context *ctx);
int contextPixelWidth(Context *ctx);
int contextPixelHeight(Context *ctx);
float contextScale(Context *ctx);          // UI scale
Renderer *contextRenderer(Context *ctx);
PlatformWindow *contextWindow(Context *ctx);
Theme *contextTheme(Context *ctx);         // owned theme; null on the compiled defaults
Font *contextFont(Context *ctx);           // main font
ColorSlot *contextColorSlots(Context *ctx);
ThemeMetrics *contextMetrics(Context *ctx);
void contextShareMetrics(Context *ctx, ThemeMetrics *metrics);  // use another window's metrics
void contextSetSkinTheme(Context *ctx, Theme *theme);           // paint skins from another theme
int contextSkinHasText(Context *ctx, const char *name);         // 1 the skin has a text layer
int contextDrawSkin(Context *ctx, const char *name, const SkinDraw *draw);  // 0: draw the flat look

// ---- Pointer queries -------------------------------------------------------------------------
float contextMouseX(Context *ctx);         // logical
float contextMouseY(Context *ctx);
int contextMouseDeltaX(Context *ctx);      // this frame's motion, rounded
int contextMouseDeltaY(Context *ctx);
int contextMouseButtons(Context *ctx);     // held: 1 left, 2 right, 4 middle
void contextSetButtons(Context *ctx, int bits);
int contextPressX(Context *ctx);           // where the left press began
int contextPressY(Context *ctx);
float contextWheelX(Context *ctx);         // this frame's notches
float contextWheelY(Context *ctx);
int contextModifiers(Context *ctx);        // Modifier bits
int contextPointerKind(Context *ctx);      // PointerKind
void contextSetPointerKind(Context *ctx, int kind);
int contextIsTouch(Context *ctx);
float contextPressure(Context *ctx);
int contextPointerSampleCount(Context *ctx);
PointerSample *contextPointerSample(Context *ctx, int i);  // null outside 0..count-1
int contextTouchMoved(Context *ctx);       // moved beyond the touch slop since the press
int contextAnyActive(Context *ctx);        // some control holds the pointer
uint32_t contextHotId(Context *ctx);       // resolved from the previous frame's hits
int contextPointVisible(Context *ctx, float x, float y);  // inside the current clip (1 without clips)
// Guarded queries: 0 while input is blocked (measure pass, below the modal level, a popup of
// another owner or the pointer over an overlay outside the overlay pass). The unkeyed press
// queries are also 0 while a control is active; the per-id ones need id to be hot or active.
int contextMousePressed(Context *ctx);        // pressed bits
int contextMouseReleased(Context *ctx);       // released bits
int contextMouseDoubleClicked(Context *ctx);
int contextMouseHeld(Context *ctx);           // left down since a press in this window
int contextBackButtonPressed(Context *ctx);
int contextForwardButtonPressed(Context *ctx);
int contextMiddlePressed(Context *ctx);
int contextIdPressed(Context *ctx, uint32_t id);
int contextIdReleased(Context *ctx, uint32_t id);
int contextDoubleClicked(Context *ctx, uint32_t id);
int contextIdHeld(Context *ctx, uint32_t id);

// ---- Keys and text ---------------------------------------------------------------------------
int contextKeyDown(Context *ctx, int key);      // 0 outside keys 1..303
int contextKeyPressed(Context *ctx, int key);   // needs a context; 0 outside 1..303
int contextKeyReleased(Context *ctx, int key);  // needs a context; 0 outside 1..303
void contextKeyConsume(Context *ctx, int key);  // later code no longer sees the press
int contextKeyEventCount(Context *ctx);         // at most 64
KeyEvent *contextKeyEvent(Context *ctx, int i); // null outside 0..count-1
int contextKeyEventsDropped(Context *ctx);
int contextTakeTypedText(Context *ctx, char *buf, int size);  // bytes copied (size-1 at most); empties the typed text
int contextPushTextOp(Context *ctx, int kind, const char *text);  // 1 stored; text cut to 63 bytes

// ---- Cursor, clipboard -----------------------------------------------------------------------
void contextSetCursor(Context *ctx, int shape);        // highest priority; 0 is no request
void contextSetCursorHigh(Context *ctx, int shape);
void contextSetCursorNormal(Context *ctx, int shape);  // the controls' request
void contextSetCursorLow(Context *ctx, int shape);
int contextClipboardSequence(Context *ctx, int *out);  // stores the clipboard sequence; returns 0
void contextFree(void *p);                             // frees what the framework handed out

// ---- Touch -----------------------------------------------------------------------------------
float contextTouchProgress(Context *ctx, uint64_t startNs, float durationMs);  // 0..1; 1 when not touch or done
float contextEaseOut(float x);                         // 1 - (1 - x)^3 on 0..1
int contextTapHighlight(Context *ctx, uint32_t id, int start);  // 1 during the 150 ms highlight
int contextLongPress(Context *ctx, uint32_t id);      // 1 once after 400 ms of a still touch press

// ---- Hit testing -----------------------------------------------------------------------------
int controlHit(Context *ctx, float x, float y, float w, float h, uint32_t id);    // 1 over and eligible
int controlHover(Context *ctx, float x, float y, float w, float h, uint32_t id);  // never takes the active id
int controlHitEx(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit, float keepX, float keepY);
int controlHitRect(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit);  // keeps 0
void contextSetHitLabel(Context *ctx, const char *text);  // label of the next registration
int contextInputBlocked(Context *ctx, uint32_t id);      // 1 when a registration of id would be refused
void contextSetSkinLayerHook(Context *ctx, SkinLayerHook hook, void *user);
void contextSetSkinBoxHook(Context *ctx, SkinBoxHook hook, void *user);

// ---- Focus -----------------------------------------------------------------------------------
void contextFocusRegister(Context *ctx, uint32_t id);  // a focusable control; dropped when the list cannot grow
int contextSetFocus(Context *ctx, uint32_t id);        // 1
int contextIsFocused(Context *ctx, uint32_t id);       // 0 for id 0
int contextHasFocus(Context *ctx);
void contextFocusClear(Context *ctx);
void contextFocusMove(Context *ctx, int n);            // n steps through the previous frame's list, wrapping
int contextFocusTest(Context *ctx, const void *object);  // the object's id holds the focus
void contextFocusSet(Context *ctx, const void *object);  // focus by address; a text box then selects all
void contextSetTabStartsFocus(Context *ctx, int on);     // off: Tab needs a focused control
void focusTrapBegin(Context *ctx, const void *key);      // a modal focus scope; nothing in a measure pass
void focusTrapEnd(Context *ctx);

// ---- Modal layers ----------------------------------------------------------------------------
int contextModalBegin(Context *ctx);   // the depth before entering
int contextModalEnd(Context *ctx);     // the new depth, never below 0
void contextModalRaise(Context *ctx);  // blocks everything outside a modal layer from now on
void contextModalDim(Context *ctx);    // raise and dim the window with dialog.dim_bg

// ---- Popups and overlays ---------------------------------------------------------------------
void contextPopupOpen(Context *ctx, const void *key);  // every frame while the popup is open
void contextPopupDismiss(Context *ctx);
int contextPopupActive(Context *ctx);
int contextPopupJustClosed(Context *ctx);              // a popup closed in this frame
void contextOverlayAdd(Context *ctx, float x, float y, float w, float h);  // for the next frame; dropped when the list cannot grow
void contextOverlayBegin(Context *ctx);   // popups and overlays stop blocking
void contextOverlayEnd(Context *ctx);
void contextMenuFrameEnd(Context *ctx);   // closes a context menu that was not kept in this frame

// ---- Deferred draws and tooltips -------------------------------------------------------------
void addDeferredDraw(Context *ctx, int layer, DeferredDrawFn callback, void *user);  // run by contextEnd; nothing in a measure pass
void contextTooltip(Context *ctx, const char *text);  // the hovered control's tooltip, after its delay
void tooltipDraw(Context *ctx, void *user);           // the painter seam, else a flat box

// ---- Shortcuts -------------------------------------------------------------------------------
int contextShortcutsReplace(Context *ctx, const Shortcut *bindings, int count);  // 1; 0 keeps the old table when out of memory
void contextSetShortcutHandler(Context *ctx, ShortcutHandler handler, void *user);  // null disables dispatch

// ---- Text input, size class and safe area ----------------------------------------------------
// Text input kinds of a request.
enum TextInputKind { TEXT_INPUT_TEXT = 1, TEXT_INPUT_NUMBER = 2, TEXT_INPUT_EMAIL = 3, TEXT_INPUT_URL = 4,
                     TEXT_INPUT_PASSWORD = 5 };
void contextTextInputRequest(Context *ctx, int kind, int active, const Rect *caret);  // for this frame; nothing in a measure pass
// The edited text for the platform: cut to 8191 bytes at a character boundary, indices clamped to it,
// a composition outside the text dropped; nothing in a measure pass.
void contextTextInputSetText(Context *ctx, const char *text, int cursor, int selStart, int selEnd, int compStart,
                             int compLen);
void contextTextInputDeclare(Context *ctx, uint32_t id, int kind, const Rect *rect);  // request with the owner id
int contextSizeClass(Context *ctx);            // 0 compact, 1 medium, 2 expanded (2 until computed)
void contextSafeArea(Context *ctx, Rect *out);  // logical area free of system bars and keyboard; zero without a context
float contextKeyboardHeight(Context *ctx);     // logical
void contextSetKeyboardIgnored(Context *ctx, int on);  // the safe area leaves the keyboard out

// ---- Frame timers and the resize capture ----------------------------------------------------
void frameTimerStart(Context *ctx, int phase);  // FrameTimerPhase; others ignored
void frameTimerStop(Context *ctx, int phase);   // total, count, minimum and maximum
// One "[PERF]" line of the capture to out, then timers and capture cleared: 1; 0 without a context,
// without a capture or captured frames, or while resize frames remain.
int contextPerfReport(Context *ctx, FILE *out);
int contextPrimitiveCount(Context *ctx);  // the renderer's last frame; 0 without one
int contextDrawCallCount(Context *ctx);
int contextPerfCapturing(Context *ctx);
int contextResizeFrames(Context *ctx);
int contextPerfFrames(Context *ctx);

// ---- Hook records (filled by higher modules; tests may replace them) -------------------------

// What the context needs of the theme module. Without create the context runs on the
// compiled defaults (contextThemeDefaults) and owns no Theme.
struct ContextThemeApi {
  Theme *(*create)(void);                       // zeroed, with the compiled defaults
  void (*resetDefaults)(Theme *theme);
  int (*loadFile)(Theme *theme, const char *path);  // 1 accepted
  void (*destroy)(Theme *theme);                // with its arrays
  void (*view)(const Theme *theme, ContextThemeView *out);
  void (*metricsView)(const ThemeMetrics *metrics, ContextThemeView *out);  // metric fields only
  ColorSlot *(*colorSlots)(Theme *theme);
  ThemeMetrics *(*metrics)(Theme *theme);
  int (*drawSkin)(Context *ctx, const Theme *theme, const char *name, const SkinDraw *draw);
  int (*skinHasText)(const Theme *theme, const char *name);
};
extern ContextThemeApi contextThemeApi;
void contextThemeDefaults(ContextThemeView *out);  // the compiled defaults
// Fills the seam with the theme and skin modules unless something is already installed;
// context creation and theme reloads call it.
void contextThemeApiInstall(void);

// Deferred GPU start and the Vulkan attachment. Null entries keep the software path.
struct ContextGpuApi {
  int (*vulkanCoreExists)(void);
  int (*cardRejected)(void);
  int (*vulkanInit)(Renderer *r);  // allocate and initialise a Vulkan backend; 1 ready
  void (*softStart)(Renderer *r);  // start the background GPU thread
  void (*softPoll)(Renderer *r, PlatformWindow *window);
  int (*verifying)(const Renderer *r);
};
extern ContextGpuApi contextGpuApi;

// Context-menu seam (filled by the context menu module): open and kept flags, closing, freeing.
struct ContextMenuApi {
  int (*isOpen)(const ContextMenu *menu);
  int (*takeKept)(ContextMenu *menu);  // the kept flag, then cleared
  void (*close)(Context *ctx);
  void (*free)(ContextMenu *menu);
};
extern ContextMenuApi contextMenuApi;

// Colour-popup seam (filled by the colour picker): open, kept (then cleared), close, free.
struct ColorPopupApi {
  int (*isOpen)(const ColorPopupState *state);
  int (*takeKept)(ColorPopupState *state);
  void (*close)(ColorPopupState *state);
  void (*free)(ColorPopupState *state);
};
extern ColorPopupApi colorPopupApi;
