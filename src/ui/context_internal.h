// The Context record and its sub-records, the context's function-pointer seams and its test
// hooks. Controls, the creation module and tests read and write these fields; pages and the
// launcher use only the calls of ui/context.h.
#pragma once
#include "ui/context.h"
#include "ui/layout.h"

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
  CONTEXT_TEXT_SNAPSHOT = 256,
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
  CONTEXT_LABEL_AREAS = 64,
};

// Phases of the frame timers, in the order of the performance report.
enum FrameTimerPhase {
  FRAME_TIMER_DRAIN = 0,    // draining the event queue
  FRAME_TIMER_BUTTONS = 1,  // reconciling buttons with the system
  FRAME_TIMER_LIVE = 2,     // reading the live client size
  FRAME_TIMER_FBO = 3,      // renderer frame begin
  FRAME_TIMER_LAYOUT = 4,   // the caller's layout
  FRAME_TIMER_RENDER = 5,   // the caller's drawing
  FRAME_TIMER_FLUSH = 6,    // renderer frame end
  FRAME_TIMER_BLIT = 7,     // present
  FRAME_TIMER_SWAP = 8,     // after present
  CONTEXT_FRAME_TIMERS = 9,
};

struct TextOp {
  int32_t kind;    // EVENT_TEXT, EVENT_COMPOSE, EVENT_COMPOSE_END, EVENT_COMPOSE_RANGE
  int32_t offset;  // into the text-op store
  int32_t length;  // bytes, without the terminator
};

struct HitRecord {
  uint32_t id;
  Rect drawn;                          // clipped drawn rectangle
  Rect hit;                            // clipped reacting rectangle
  Rect cutouts[CONTEXT_HIT_CUTOUTS];   // parts given to overlapping records
  int32_t cutoutCount;
  char label[CONTEXT_HIT_LABEL];       // for the colliders overlay
  float keepX, keepY;                  // width and height kept in the overlap pass
  int32_t order;                       // registration order
};

struct FocusEntry {
  uint32_t id;
  uint32_t trapKey;       // innermost focus trap when it registered, 0 outside traps
  uint32_t scrollId;      // innermost scroll area when it registered, 0 outside
  float scrollOffset;     // that scroll area's offset then
};

struct DeferredDraw {
  DeferredDrawFn callback;
  void *user;
  int32_t layer;  // 0..3; other values draw on layer 0
  int32_t reserved;
};

struct FrameTimer {
  uint64_t startNs;  // last start
  uint64_t totalNs;  // sum since the last report
  uint64_t lastNs;   // last elapsed
  int32_t count;     // stops since the last report
  uint64_t minNs;    // shortest since the last report, 0 none yet
  uint64_t maxNs;    // longest since the last report
};

// What the context reads of its theme, kept as values so that every query stays cheap.
struct ContextThemeView {
  float spacingX, spacingY;  // metric spacing
  float hitSlop, touchTarget, touchScale, touchSlop, dragThreshold, tooltipDelay, textLineScale;
  float fontSize;            // main font size (px)
  Color clear;               // window.clear
  Color dimBg;               // dialog.dim_bg
  char fontPaths[CONTEXT_FONT_PATHS][CONTEXT_PATH];  // default, icons, bold, italic, bold_italic, mono
};

struct Context {
  // Resources.
  PlatformWindow *window;            // owned; destroyed with the context
  Renderer *renderer;                // owned
  PopupWindow *popupWindow;          // popup-window record, made on first use
  ColorPopupState *colorPopup;       // colour picker popup state, owned by the picker
  ContextMenu *contextMenu;          // the open or last context menu, owned
  ColorSlot *colorSlots;             // bound colour slot table
  ThemeMetrics *metrics;             // bound metrics (may be shared)
  Theme *theme;                      // owned theme, null on compiled defaults
  Theme *skinTheme;                  // theme that skins are painted from
  SkinLayerHook skinLayerHook;       // skin painting hook and its user data
  void *skinLayerUser;
  SkinBoxHook skinBoxHook;           // skin box hook and its user data
  void *skinBoxUser;
  Font *font;                        // main font, owned
  BumpBuffer *frameArena;            // reset at every frame begin
  ContextThemeView view;             // bound metrics and theme values

  // Frame and close state.
  int32_t closeRequested;                    // the window is to close
  int32_t presentedWidth, presentedHeight;  // size of the last presented frame (px)

  // Pointer state.
  float pointerX, pointerY;           // logical position
  float pointerDx, pointerDy;         // motion in this frame
  int32_t buttons;                    // held: 1 left, 2 right, 4 middle
  int32_t frameButtons;               // buttons after this frame's input
  int32_t frameStartButtons;          // buttons at the end of the previous frame
  int32_t pressed, released;          // button bits that went down, up in this frame
  int32_t backPressed, forwardPressed, middlePressed;  // X1, X2, middle went down
  int32_t inputBlocked;               // contextBlockInput
  uint64_t lastClickTime;             // first click of a possible double click, 0 none
  int32_t lastClickX, lastClickY;     // where it was
  int32_t doubleClicked;              // this frame's press completed a double click
  int32_t held;                       // left down since a press in this window
  int32_t pressX, pressY;             // where the left press began
  int32_t touchMoved;                 // moved beyond the touch slop since the press
  int32_t dragCaptured;               // a control captured the current drag
  float dragStartValue;               // value of the dragged control at the press
  float wheelX, wheelY;               // notches in this frame
  int32_t modifiers;                  // Modifier bits
  int32_t pointerKind;                // PointerKind
  float pressure, tiltX, tiltY;       // pen state
  PointerSample *samples;             // this frame's pointer samples
  int32_t sampleCount, sampleCapacity;
  PlatformEvent *heldEvents;          // events kept for the next frame after a button edge
  int32_t heldCount, heldCapacity;

  // Keyboard and text state.
  unsigned char keysDown[CONTEXT_KEYS];      // held keys
  unsigned char keysPressed[CONTEXT_KEYS];   // went down in this frame
  unsigned char keysReleased[CONTEXT_KEYS];  // went up in this frame
  char typedText[CONTEXT_TYPED_MAX];         // text typed in this frame
  int32_t typedLength;
  TextOp textOps[CONTEXT_TEXT_OPS];          // text and composition ops of this frame
  int32_t textOpCount;
  char textOpStore[CONTEXT_TEXT_STORE];      // their texts, each terminated
  int32_t textOpBytes;
  int32_t textOpOverflow;                    // ops dropped in this frame

  // Touch, preview and text input.
  int32_t sizeClass;                         // 0 compact, 1 medium, 2 expanded
  uint32_t tapId;                            // control of the running tap highlight
  uint64_t tapTime;                          // when it started
  uint32_t longPressId;                      // control of the running long press
  uint64_t longPressStart;                   // when it started
  int32_t longPressMs;                       // its duration
  int32_t longPressFired;                    // fired during the current press
  int32_t preview;                           // form-factor preview on
  int32_t touchReleased;                     // a touch release was injected
  int32_t keyboardShown;                     // simulated keyboard visible
  int32_t textInputWanted;                   // a text box asked for text input in this frame
  int32_t valueDrag;                         // a value field is being dragged
  uint32_t touchDragOwner;                   // control that owns the touch drag
  int32_t keyboardIgnored;                   // the safe area leaves the keyboard out
  int32_t textInputChanged;                  // the request changed since it was published
  int32_t textRequestSet;                    // the text below was set in this frame
  int32_t textRequestLength, textRequestCursor, textRequestSelStart, textRequestSelEnd;
  int32_t textRequestCompStart, textRequestCompLength;  // composition in the request text
  char textRequestText[CONTEXT_TEXT_REQUEST];           // edited text for the platform
  int32_t textInputKind;                     // kind of this frame's request
  int32_t lastTextInputState, lastTextInputKind;  // as last published
  Rect caretRect;                            // caret of the request (logical)
  int32_t textBoxKeep[2];                    // text box state kept across frames
  int32_t insetFrames;                       // frames left until the insets settle
  uint32_t scrollWheelOwner, scrollWheelOwnerPrev;  // scroll area taking the wheel now, last frame
  int32_t insets[5];                         // left, status bar, right, navigation bar, keyboard (px)
  int32_t sizeClassComputed;                 // the size class was computed
  uint32_t textInputOwner;                   // control that declared text input in this frame
  uint32_t caretScrollArea;                  // scroll area holding that control, 0 none
  uint32_t textSnapshotOwner;                // text box whose focus-time text is kept, 0 none
  int32_t textSnapshotLength;                // bytes kept
  int32_t textSnapshotComplete;              // the whole text fitted (an undo may restore it)
  char textSnapshot[CONTEXT_TEXT_SNAPSHOT];  // that text, cut at a character boundary
  uint32_t scrollAreaId;                     // innermost open scroll area, 0 none
  uint32_t navFocusArea;                     // scroll area holding the control focused by keys, 0 none
  Rect navFocusRect;                         // that control's rectangle
  float scrollAreaOffset;                    // its offset

  // Key events and shortcuts.
  KeyEvent keyEvents[CONTEXT_KEY_EVENTS];  // this frame's key events, oldest dropped first
  int32_t keyEventCount;
  int32_t keyEventsDropped;                // dropped since creation
  int32_t shortcutsFired;                  // in this frame
  Shortcut *shortcuts;                     // owned table
  int32_t shortcutCount;
  ShortcutHandler shortcutHandler;         // null disables dispatch
  void *shortcutUser;

  // Timing.
  uint64_t frameStart;       // clock at this frame's begin
  uint64_t lastFrame;        // clock when the last frame was granted
  uint64_t framePeriod;      // pacing period (ns)
  float dt;                  // seconds since the previous frame, clamped
  int32_t redrawRequested;   // the next begin will not idle-skip
  int32_t inputSeen;         // input arrived in this frame
  int32_t framesPresented;   // since creation
  int32_t unchangedFrames;   // frames in a row the renderer dropped as unchanged
  int32_t liveContent;       // pictures change on their own: idle frames keep the frame period

  // Ids and hit testing.
  uint32_t *idStack;                   // id seeds
  int32_t idCapacity, idDepth;
  uint32_t lastId;                     // last id made
  uint32_t hoveredId;                  // control under the pointer in this frame
  uint32_t activeId;                   // control holding the pointer
  uint32_t hotId;                      // resolved from the previous frame's hits
  int32_t showColliders;               // colliders overlay for this context
  char nextHitLabel[CONTEXT_HIT_LABEL];  // label of the next registration
  char idLabel[CONTEXT_HIT_LABEL];     // text of the last id made, while labels are listed or shown
  uint32_t idLabelId;                  // that id; a registration of it without a label takes the text
  uint32_t labelListHash;              // of the last label list written, 0 none
  HitRecord *labelAreas;               // this frame's labelled parts of controls (contextLabelArea)
  int32_t labelAreaCount;
  HitRecord *hitsPrev;                 // previous frame's hits, after the overlap pass
  int32_t hitPrevCount, hitPrevCapacity;
  HitRecord *hits;                     // this frame's hits
  int32_t hitCount, hitCapacity;

  // Focus.
  uint32_t focusId;            // focused control, 0 none
  int32_t focusClaimed;        // a control took the focus in this frame
  int32_t tapDefocusPending;   // a touch press off every control; clears the focus on release

  // Layout.
  float cursorX, cursorY, originX, originY, extentX, extentY;  // cursor and the open container
  int32_t direction;            // 0 column, 1 row
  int32_t containerDepth;
  ContainerFrame *containers;   // saved outer containers
  int32_t containerCapacity;
  int32_t measurePass;          // a measure pass runs
  float measuredW, measuredH;   // size measured so far
  Context *snapshot;            // copy taken by contextMeasureBegin

  // Popups, focus lists and overlays.
  uint32_t popupOwner;                   // id of the open popup, 0 none
  FocusEntry *focusList;                 // this frame's focusable controls
  int32_t focusCount, focusCapacity;
  FocusEntry *focusPrev;                 // the previous frame's
  int32_t focusPrevCount, focusPrevCapacity;
  uint32_t *trapStack;                   // open focus traps
  int32_t trapCount, trapCapacity;
  uint32_t trapKey, trapKeyPrev;         // trap of this frame, of the previous frame
  uint32_t savedFocus;                   // focus before a trap opened
  uint32_t navFocusId;                   // focus moved by keys in this frame
  uint32_t focusByAddressId, focusByAddressSeen;  // contextFocusSet request and its taker
  int32_t tabStep;                       // Tab steps to apply at the next begin
  int32_t tabNeedsFocus;                 // Tab starts only from a registered control
  Rect *overlays;                        // popup rectangles of this frame
  int32_t overlayCount, overlayCapacity;
  Rect *overlaysNext;                    // those added for the next frame
  int32_t overlayNextCount, overlayNextCapacity;
  int32_t popupKept;                     // a popup declared itself open in this frame
  int32_t popupJustClosed;               // a popup closed in this frame
  int32_t modalLevel;                    // deepest modal depth of the previous frame
  int32_t modalDepth;                    // current modal depth
  int32_t modalDeepest;                  // deepest depth of this frame
  int32_t overlayPass;                   // popups draw their controls
  uint32_t tooltipOwner;                 // control whose tooltip is timing
  float tooltipTimer;                    // seconds hovered
  int32_t tooltipRequested;              // a tooltip was asked for in this frame
  char tooltipText[CONTEXT_TOOLTIP_TEXT];

  // End of frame.
  DeferredDraw *deferred;                            // run by contextEnd in order
  int32_t deferredCount, deferredCapacity;
  int32_t cursorRequests[CONTEXT_CURSOR_REQUESTS];  // set, high, normal, low
  int32_t appliedCursor;                             // shape last given to the window
  Color clearColor;                                  // frame clear colour

  // Size and scale.
  int32_t width, height;    // client size (px)
  float uiScale;            // DPI scale x touch scale
  float dpiScale;           // the window's DPI scale
  float scaleOverride;      // fixed DPI scale, 0 none
  int32_t touchScaling;     // the touch scale applies
  float fontSize;           // main font size (px)
  char fontPaths[CONTEXT_FONT_PATHS][CONTEXT_PATH];  // default, icons, bold, italic, bold_italic, mono
  char themePath[CONTEXT_PATH];                     // theme file, empty for the defaults

  // Housekeeping.
  int32_t themeFromEnv;         // the theme path came from the environment
  int32_t closeIntercept;       // close requests are intercepted
  int32_t closeIntercepted;     // one was
  uint64_t themeCheckTime;      // last theme file check
  uint64_t themeFileTime;       // its modification time then
  int32_t resizeFrames;         // frames still drawn after a resize
  FrameTimer timers[CONTEXT_FRAME_TIMERS];  // FrameTimerPhase
  int32_t perfCapture;          // a performance capture runs
  int32_t perfFrames;           // frames captured
  int32_t fontRebuilds;         // since creation
};

// ---- Function-pointer seams (tests replace them) ------------------------------------------
extern uint64_t (*contextClockNs)(void);                          // monotonic ns
extern void (*contextSleepMs)(unsigned ms);
extern int (*contextSystemButtons)(void);                         // logical bits 1, 2, 4
extern int (*contextCapturedElsewhere)(PlatformWindow *window);   // another window holds the capture
extern void *(*contextRealloc)(void *p, size_t bytes);            // every growing list; null fails
extern void (*contextTooltipPainter)(Context *ctx, void *user);   // null: a flat box
// Logical button bits from physical states; swapped exchanges left and right, contact sets left.
int contextButtonsFromPhysical(int leftDown, int rightDown, int middleDown, int swapped, int contact);

// ---- Test hooks ------------------------------------------------------------------------------
struct PointerOverride {
  float x, y;
  int32_t buttons;
  int32_t modifiers;
  float wheelX, wheelY;
  int32_t sampleCount;  // extra samples pushed per frame
};
void contextInjectPointer(Context *ctx, int kind, int x, int y, int button);  // a pointer event (px)
void contextInjectPress(Context *ctx, float x, float y);  // left press at a logical point
void contextInjectRelease(Context *ctx);                  // left release
void contextInjectWheel(Context *ctx, float dy);          // adds notches
void contextInjectKey(Context *ctx, int key);             // key down with the current modifiers
void contextPointerOverride(const PointerOverride *record);  // every begin takes this pointer state
void contextPointerOverrideEnd(void);
// The id of the hit under a point by the resolve rules, 0 none.
uint32_t contextHitResolve(const HitRecord *list, int count, float px, float py);
// The label list (ui/context_labels.cpp): whether labels are wanted (listed or shown), this frame's
// labelled hits and label areas written for the window (contextEnd, before the lists swap), the
// window's file removed.
int contextLabelsWanted(Context *ctx);
void contextLabelListWrite(Context *ctx);
void contextLabelAreasClear(Context *ctx);  // at the frame's start
void contextLabelListDrop(Context *ctx);    // also frees the label areas
// Splits overlapping records by cut-outs.
void contextHitOverlapPass(HitRecord *list, int count);
// Grows a stack to need entries from 64 by doubling; ends the program when it cannot.
void contextGrowStack(void **buffer, int32_t *capacity, int elementSize, int need);
// Replaces a table with a copy of bindings (none: empty); 0 and the old table when out of memory.
int shortcutTableReplace(void **table, int *count, const Shortcut *bindings, int n);
