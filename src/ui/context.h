// The immediate-mode UI context of one top-level window: frame pacing and input gathering,
// control ids, hit testing, focus, popups, overlays, deferred draws, tooltips and shortcuts.
// Creation, themes and fonts are in nelvo.h, the layout cursor in ui/layout.h and the window
// set in app/window_mgr.h. Everything runs on the UI thread.
#pragma once
#include <stddef.h>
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

typedef void (*SkinLayerHook)(void *user, int layer, float cx, float cy, float radius, int isGroup);
typedef void (*SkinBoxHook)(void *user, int layer, float cx, float cy, float halfW, float halfH);

struct Rect {
  float x, y, w, h;
};

enum {
  CONTEXT_KEYS = 304,
  CONTEXT_TYPED_MAX = 256,
  CONTEXT_TEXT_OPS = 32,
  CONTEXT_TEXT_STORE = 1024,
  CONTEXT_KEY_EVENTS = 64,
  CONTEXT_SHORTCUTS_PER_FRAME = 8,
  CONTEXT_HIT_LABEL = 40,
  CONTEXT_TOOLTIP_TEXT = 192,
  CONTEXT_PATH = 512,
  CONTEXT_FONT_PATHS = 6,
  CONTEXT_TEXT_REQUEST = 8192,
  CONTEXT_FRAME_TIMERS = 9,
  CONTEXT_HIT_CUTOUTS = 8,
  CONTEXT_CURSOR_REQUESTS = 4,
  CONTEXT_ARENA_BYTES = 16777216,
  CONTEXT_STACK_INITIAL = 64,
  CONTEXT_HIT_INITIAL = 64,
  CONTEXT_FOCUS_INITIAL = 32,
  CONTEXT_TRAP_INITIAL = 4,
  CONTEXT_OVERLAY_INITIAL = 8,
  CONTEXT_DEFERRED_INITIAL = 8,
  CONTEXT_HELD_INITIAL = 16,
  CONTEXT_SAMPLES_INITIAL = 64,
  CONTEXT_EMPTY_REPORTS = 32,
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

struct TextOp {
  int32_t kind;  // EVENT_TEXT, EVENT_COMPOSE, EVENT_COMPOSE_END, EVENT_COMPOSE_RANGE
  int32_t offset;
  int32_t length;
};

struct HitRecord {
  uint32_t id;
  Rect drawn;
  Rect hit;
  Rect cutouts[CONTEXT_HIT_CUTOUTS];
  int32_t cutoutCount;
  char label[CONTEXT_HIT_LABEL];
  float keepX, keepY;
  int32_t order;
};

struct FocusEntry {
  uint32_t id;
  uint32_t trapKey;
  float scrollOffset;  // of the innermost scroll area when the control registered
};

typedef void (*DeferredDrawFn)(Context *ctx, void *user);
struct DeferredDraw {
  DeferredDrawFn callback;
  void *user;
  int32_t layer;
  int32_t reserved;
};

struct Shortcut {
  int32_t key;
  int32_t modifiers;
  int32_t action;
  int32_t flags;  // bit 0: also on key repeat
};
static_assert(sizeof(Shortcut) == 16, "shortcut rows are 16 bytes");
typedef void (*ShortcutHandler)(Context *ctx, int action, const KeyEvent *event, void *user);

struct ContainerFrame {
  float cursorX, cursorY;
  float originX, originY;
  float extentX, extentY;
  int32_t direction;
};

struct FrameTimer {
  uint64_t startNs;
  uint64_t totalNs;
  uint64_t lastNs;
  int32_t count;
};

// What the context reads of its theme, kept as values so that every query stays cheap.
struct ContextThemeView {
  float spacingX, spacingY;
  float hitSlop, touchTarget, touchScale, touchSlop, dragThreshold, tooltipDelay, textLineScale;
  float fontSize;
  Color clear;
  Color dimBg;  // dialog.dim_bg
  char fontPaths[CONTEXT_FONT_PATHS][CONTEXT_PATH];  // default, icons, bold, italic, bold_italic, mono
};

struct Context {
  // Resources.
  PlatformWindow *window;
  Renderer *renderer;
  PopupWindow *popupWindow;
  ColorPopupState *colorPopup;
  ContextMenu *contextMenu;
  ColorSlot *colorSlots;
  ThemeMetrics *metrics;
  Theme *theme;
  Theme *skinTheme;
  SkinLayerHook skinLayerHook;
  void *skinLayerUser;
  SkinBoxHook skinBoxHook;
  void *skinBoxUser;
  Font *font;
  BumpBuffer *frameArena;
  ContextThemeView view;  // bound metrics and theme values

  // Frame and close state.
  int32_t closeRequested;
  int32_t presentedWidth, presentedHeight;

  // Pointer state.
  float pointerX, pointerY;
  float pointerDx, pointerDy;
  int32_t buttons;
  int32_t frameButtons;
  int32_t frameStartButtons;
  int32_t pressed, released;
  int32_t backPressed, forwardPressed, middlePressed;
  int32_t inputBlocked;
  uint64_t lastClickTime;
  int32_t lastClickX, lastClickY;
  int32_t doubleClicked;
  int32_t held;
  int32_t pressX, pressY;
  int32_t touchMoved;
  int32_t dragCaptured;
  float dragStartValue;
  float wheelX, wheelY;
  int32_t modifiers;
  int32_t pointerKind;
  float pressure, tiltX, tiltY;
  PointerSample *samples;
  int32_t sampleCount, sampleCapacity;
  PlatformEvent *heldEvents;
  int32_t heldCount, heldCapacity;

  // Keyboard and text state.
  unsigned char keysDown[CONTEXT_KEYS];
  unsigned char keysPressed[CONTEXT_KEYS];
  unsigned char keysReleased[CONTEXT_KEYS];
  char typedText[CONTEXT_TYPED_MAX];
  int32_t typedLength;
  TextOp textOps[CONTEXT_TEXT_OPS];
  int32_t textOpCount;
  char textOpStore[CONTEXT_TEXT_STORE];
  int32_t textOpBytes;
  int32_t textOpOverflow;

  // Touch and preview state.
  int32_t sizeClass;
  uint32_t tapId;
  uint64_t tapTime;
  uint32_t longPressId;
  uint64_t longPressStart;
  int32_t longPressMs;
  int32_t longPressFired;
  int32_t preview;
  int32_t touchReleased;
  int32_t keyboardShown;
  int32_t textInputWanted;
  int32_t valueDrag;
  uint32_t touchDragOwner;
  int32_t keyboardIgnored;
  int32_t textInputChanged;
  int32_t textRequestSet;
  int32_t textRequestLength, textRequestCursor, textRequestSelStart, textRequestSelEnd;
  int32_t textRequestCompStart, textRequestCompLength;
  char textRequestText[CONTEXT_TEXT_REQUEST];
  int32_t textInputKind;
  int32_t lastTextInputState, lastTextInputKind;
  Rect caretRect;
  int32_t textBoxKeep[2];
  int32_t insetFrames;
  uint32_t scrollWheelOwner, scrollWheelOwnerPrev;
  int32_t insets[5];  // left, status bar, right, navigation bar, keyboard (px)
  int32_t sizeClassComputed;

  // Key events and shortcuts.
  KeyEvent keyEvents[CONTEXT_KEY_EVENTS];
  int32_t keyEventCount;
  int32_t keyEventsDropped;
  int32_t shortcutsFired;
  Shortcut *shortcuts;
  int32_t shortcutCount;
  ShortcutHandler shortcutHandler;
  void *shortcutUser;

  // Timing.
  uint64_t frameStart;
  uint64_t lastFrame;
  uint64_t framePeriod;
  float dt;
  int32_t redrawRequested;
  int32_t inputSeen;
  int32_t framesPresented;

  // Ids and hit testing.
  uint32_t *idStack;
  int32_t idCapacity, idDepth;
  uint32_t lastId, hoveredId, activeId, hotId;
  int32_t showColliders;
  char nextHitLabel[CONTEXT_HIT_LABEL];
  HitRecord *hitsPrev;
  int32_t hitPrevCount, hitPrevCapacity;
  HitRecord *hits;
  int32_t hitCount, hitCapacity;

  // Focus.
  uint32_t focusId;
  int32_t focusClaimed;
  int32_t tapDefocusPending;

  // Layout.
  float cursorX, cursorY, originX, originY, extentX, extentY;
  int32_t direction;
  int32_t containerDepth;
  ContainerFrame *containers;
  int32_t containerCapacity;
  int32_t measurePass;
  float measuredW, measuredH;
  Context *snapshot;

  // Popups, focus lists and overlays.
  uint32_t popupOwner;
  FocusEntry *focusList;
  int32_t focusCount, focusCapacity;
  FocusEntry *focusPrev;
  int32_t focusPrevCount, focusPrevCapacity;
  uint32_t *trapStack;
  int32_t trapCount, trapCapacity;
  uint32_t trapKey, trapKeyPrev;
  uint32_t savedFocus;
  uint32_t navFocusId;
  uint32_t focusByAddressId, focusByAddressSeen;
  int32_t tabStep;
  int32_t tabNeedsFocus;
  Rect *overlays;
  int32_t overlayCount, overlayCapacity;
  Rect *overlaysNext;
  int32_t overlayNextCount, overlayNextCapacity;
  int32_t popupKept;
  int32_t popupJustClosed;
  int32_t modalLevel;
  int32_t modalDepth;
  int32_t modalDeepest;
  int32_t overlayPass;
  uint32_t tooltipOwner;
  float tooltipTimer;
  int32_t tooltipRequested;
  char tooltipText[CONTEXT_TOOLTIP_TEXT];

  // End of frame.
  DeferredDraw *deferred;
  int32_t deferredCount, deferredCapacity;
  int32_t cursorRequests[CONTEXT_CURSOR_REQUESTS];  // set, high, normal, low
  int32_t appliedCursor;
  Color clearColor;

  // Size and scale.
  int32_t width, height;
  float uiScale;
  float dpiScale;
  float scaleOverride;
  int32_t touchScaling;
  float fontSize;
  char fontPaths[CONTEXT_FONT_PATHS][CONTEXT_PATH];
  char themePath[CONTEXT_PATH];

  // Housekeeping.
  int32_t themeFromEnv;
  int32_t closeIntercept;
  int32_t closeIntercepted;
  uint64_t themeCheckTime;
  uint64_t themeFileTime;
  int32_t resizeFrames;
  FrameTimer timers[CONTEXT_FRAME_TIMERS];
  int32_t perfCapture;
  int32_t perfFrames;
  int32_t fontRebuilds;
};

// ---- Seams (filled by the theme, skin and GPU modules; tests may replace them) -----------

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
void contextThemeDefaults(ContextThemeView *out);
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

// The clock, the sleep and the system button state; tests replace them.
extern uint64_t (*contextClockNs)(void);
extern void (*contextSleepMs)(unsigned ms);
// Physical button state as logical bits (1 left, 2 right, 4 middle); honours swapped buttons.
extern int (*contextSystemButtons)(void);
// Whether another window than this one holds the mouse capture.
extern int (*contextCapturedElsewhere)(PlatformWindow *window);
// Allocation of every growing list (tests make it fail).
extern void *(*contextRealloc)(void *p, size_t bytes);
// Logical button bits from the physical VK_LBUTTON, VK_RBUTTON and VK_MBUTTON states.
int contextButtonsFromPhysical(int leftDown, int rightDown, int middleDown, int swapped, int contact);

// Painter of the tooltip (filled by the controls; a flat box without it).
extern void (*contextTooltipPainter)(Context *ctx, void *user);

// ---- Frame ------------------------------------------------------------------------------
int contextBegin(Context *ctx);
void contextEnd(Context *ctx);
void contextRequestRedraw(Context *ctx);
void contextRequestClose(Context *ctx);
int contextCloseRequested(Context *ctx);
void contextSetCloseIntercept(Context *ctx, int on);
int contextTakeCloseIntercepted(Context *ctx);
float contextFrameDelta(Context *ctx);
void contextBlockInput(Context *ctx, int on);
void contextPointerReset(Context *ctx);
int contextPushTextOp(Context *ctx, int kind, const char *text);
void contextHoldEvent(Context *ctx, int index, const PlatformEvent *event);
void contextPushPointerSample(Context *ctx);
void contextShowColliders(int on);
void contextShowCollidersHere(Context *ctx, int on);
int contextCollidersShown(void);

// ---- Ids --------------------------------------------------------------------------------
uint32_t contextMakeId(Context *ctx, const char *label);
void contextPushId(Context *ctx, uint32_t id);
void contextPopId(Context *ctx);
uint32_t contextIdFromPointer(const void *p);
void contextGrowStack(void **buffer, int32_t *capacity, int elementSize, int need);

// ---- Geometry and resources --------------------------------------------------------------
float contextLogicalWidth(Context *ctx);
float contextLogicalHeight(Context *ctx);
int contextPixelWidth(Context *ctx);
int contextPixelHeight(Context *ctx);
float contextScale(Context *ctx);
Renderer *contextRenderer(Context *ctx);
PlatformWindow *contextWindow(Context *ctx);
Theme *contextTheme(Context *ctx);
Font *contextFont(Context *ctx);
ColorSlot *contextColorSlots(Context *ctx);
ThemeMetrics *contextMetrics(Context *ctx);
void contextShareMetrics(Context *ctx, ThemeMetrics *metrics);
void contextSetSkinTheme(Context *ctx, Theme *theme);
int contextSkinHasText(Context *ctx, const char *name);
int contextDrawSkin(Context *ctx, const char *name, const SkinDraw *draw);

// ---- Pointer queries ---------------------------------------------------------------------
float contextMouseX(Context *ctx);
float contextMouseY(Context *ctx);
int contextMouseDeltaX(Context *ctx);
int contextMouseDeltaY(Context *ctx);
int contextMouseButtons(Context *ctx);
void contextSetButtons(Context *ctx, int bits);
int contextPressX(Context *ctx);
int contextPressY(Context *ctx);
float contextWheelX(Context *ctx);
float contextWheelY(Context *ctx);
int contextModifiers(Context *ctx);
int contextPointerKind(Context *ctx);
void contextSetPointerKind(Context *ctx, int kind);
int contextIsTouch(Context *ctx);
float contextPressure(Context *ctx);
int contextPointerSampleCount(Context *ctx);
PointerSample *contextPointerSample(Context *ctx, int i);
int contextTouchMoved(Context *ctx);
int contextAnyActive(Context *ctx);
uint32_t contextHotId(Context *ctx);
int contextPointVisible(Context *ctx, float x, float y);
int contextMousePressed(Context *ctx);
int contextMouseReleased(Context *ctx);
int contextMouseDoubleClicked(Context *ctx);
int contextMouseHeld(Context *ctx);
int contextBackButtonPressed(Context *ctx);
int contextForwardButtonPressed(Context *ctx);
int contextMiddlePressed(Context *ctx);
int contextIdPressed(Context *ctx, uint32_t id);
int contextIdReleased(Context *ctx, uint32_t id);
int contextDoubleClicked(Context *ctx, uint32_t id);
int contextIdHeld(Context *ctx, uint32_t id);

// ---- Keys and text -----------------------------------------------------------------------
int contextKeyDown(Context *ctx, int key);
int contextKeyPressed(Context *ctx, int key);
int contextKeyReleased(Context *ctx, int key);
void contextKeyConsume(Context *ctx, int key);
int contextKeyEventCount(Context *ctx);
KeyEvent *contextKeyEvent(Context *ctx, int i);
int contextKeyEventsDropped(Context *ctx);
int contextTakeTypedText(Context *ctx, char *buf, int size);

// ---- Cursor, clipboard -------------------------------------------------------------------
void contextSetCursor(Context *ctx, int shape);
void contextSetCursorHigh(Context *ctx, int shape);
void contextSetCursorNormal(Context *ctx, int shape);
void contextSetCursorLow(Context *ctx, int shape);
int contextClipboardSequence(Context *ctx, int *out);
void contextFree(void *p);

// ---- Touch -------------------------------------------------------------------------------
float contextTouchProgress(Context *ctx, uint64_t startNs, float durationMs);
float contextEaseOut(float x);
int contextTapHighlight(Context *ctx, uint32_t id, int start);
int contextLongPress(Context *ctx, uint32_t id);

// ---- Synthetic input ---------------------------------------------------------------------
struct PointerOverride {
  float x, y;
  int32_t buttons;
  int32_t modifiers;
  float wheelX, wheelY;
  int32_t sampleCount;
};
void contextInjectPointer(Context *ctx, int kind, int x, int y, int button);
void contextInjectPress(Context *ctx, float x, float y);
void contextInjectRelease(Context *ctx);
void contextInjectWheel(Context *ctx, float dy);
void contextInjectKey(Context *ctx, int key);
void contextPointerOverride(const PointerOverride *record);
void contextPointerOverrideEnd(void);
void contextDiscardInput(Context *ctx);

// ---- Hit testing -------------------------------------------------------------------------
int controlHit(Context *ctx, float x, float y, float w, float h, uint32_t id);
int controlHover(Context *ctx, float x, float y, float w, float h, uint32_t id);
int controlHitEx(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit, float keepX, float keepY);
int controlHitRect(Context *ctx, uint32_t id, const Rect *drawn, const Rect *hit);
void contextSetHitLabel(Context *ctx, const char *text);
int contextInputBlocked(Context *ctx, uint32_t id);
void contextSetSkinLayerHook(Context *ctx, SkinLayerHook hook, void *user);
void contextSetSkinBoxHook(Context *ctx, SkinBoxHook hook, void *user);
uint32_t contextHitResolve(const HitRecord *list, int count, float px, float py);
void contextHitOverlapPass(HitRecord *list, int count);

// ---- Focus, modal layers, popups, overlays -----------------------------------------------
void contextFocusRegister(Context *ctx, uint32_t id);
int contextSetFocus(Context *ctx, uint32_t id);
int contextIsFocused(Context *ctx, uint32_t id);
int contextHasFocus(Context *ctx);
void contextFocusClear(Context *ctx);
void contextFocusMove(Context *ctx, int n);
int contextFocusTest(Context *ctx, const void *object);
void contextFocusSet(Context *ctx, const void *object);
void contextSetTabStartsFocus(Context *ctx, int on);
void focusTrapBegin(Context *ctx, const void *key);
void focusTrapEnd(Context *ctx);
int contextModalBegin(Context *ctx);
int contextModalEnd(Context *ctx);
void contextModalRaise(Context *ctx);
void contextModalDim(Context *ctx);
void contextPopupOpen(Context *ctx, const void *key);
void contextPopupDismiss(Context *ctx);
int contextPopupActive(Context *ctx);
int contextPopupJustClosed(Context *ctx);
void contextOverlayAdd(Context *ctx, float x, float y, float w, float h);
void contextOverlayBegin(Context *ctx);
void contextOverlayEnd(Context *ctx);
void contextMenuFrameEnd(Context *ctx);
void addDeferredDraw(Context *ctx, int layer, DeferredDrawFn callback, void *user);
void contextTooltip(Context *ctx, const char *text);
void tooltipDraw(Context *ctx, void *user);
int contextShortcutsReplace(Context *ctx, const Shortcut *bindings, int count);
int shortcutTableReplace(void **table, int *count, const Shortcut *bindings, int n);
void contextSetShortcutHandler(Context *ctx, ShortcutHandler handler, void *user);

// Context-menu seam (filled by the context menu module): open and kept flags, closing, freeing.
struct ContextMenuApi {
  int (*isOpen)(const ContextMenu *menu);
  int (*takeKept)(ContextMenu *menu);  // the kept flag, then cleared
  void (*close)(Context *ctx);
  void (*free)(ContextMenu *menu);
};
extern ContextMenuApi contextMenuApi;
void contextMenuFree(ContextMenu *menu);
// Colour-popup seam (filled by the colour picker): open, kept (then cleared), close, free.
struct ColorPopupApi {
  int (*isOpen)(const ColorPopupState *state);
  int (*takeKept)(ColorPopupState *state);
  void (*close)(ColorPopupState *state);
  void (*free)(ColorPopupState *state);
};
extern ColorPopupApi colorPopupApi;
