// Panel drag and drop: a press on a tab activates it, closes it (its close zone) or, once the
// pointer moved 8 pixels, tears it into a window of the host's own that follows the pointer and
// drops its group into a dock space (a new split at a leaf's edge, or tabs of the leaf). The host
// reaches its windows through a DockHost. One process-wide drag record; UI thread only.
#pragma once
#include "controls/dock.h"

struct App;
struct PlatformWindow;

// The host's windows; any callback may be missing.
struct DockHost {
  // Opens a window showing the group at a screen position; its id, negative on failure.
  int (*createWindow)(const char *title, int width, int height, TabGroup *group, int x, int y);
  void (*closeWindow)(int id);
  void *(*windowHandle)(int id);         // null once the window is gone
  TabGroup *(*windowGroup)(int id);      // the group the window shows
  void (*showWindow)(int id, int visible);  // 0 just before a close
  PlatformWindow *(*nativeWindow)(void *handle);  // for the mouse capture
  void (*moveWindow)(int id, int x, int y);       // top-left, screen pixels
  void (*clientOrigin)(int *x, int *y);           // the main window's client origin, screen pixels
  float scale;                                    // main window pixels per logical unit (1 when not above 0)
};

enum PanelDragState { DRAG_IDLE = 0, DRAG_PRESSED = 1, DRAG_WINDOW = 2 };

// Zero while idle; ending a drag zeroes it.
struct PanelDrag {
  int32_t state;          // PanelDragState
  TabGroup *sourceGroup;  // cleared when the group is freed
  int32_t sourceIndex;
  int32_t closePress;     // the press was on the tab's close zone
  int32_t fromWindow;     // the press was on a torn-off window's strip
  int32_t windowId;
  void *windowHandle;
  Context *context;
  float pressX, pressY;   // screen pixels
  Rect tab;               // the pressed tab, screen pixels
  float headerHeight;     // tab_header_height x the context's scale
  float grabX, grabY;     // the point of the dragged window held under the pointer
  float pointerX, pointerY;
  float logicalX, logicalY;  // the pointer in the main window's logical coordinates
  int32_t pointerIX, pointerIY;
  int32_t buttons;
  Rect preview;           // main-window logical; none unless of positive size
  char title[PANEL_TITLE_MAX];
};

void dockSetHost(const DockHost *host);  // copied; null ignored
int dockDragActive(void);                // 1 while not idle
const PanelDrag *dockDragRecord(void);
int dockDragWindowId(void);              // from a window or dragging one; else -1
void *dockDragWindowHandle(void);        // likewise; else null
void dockDragPointer(float *x, float *y);  // the logical pointer; each output optional

// A left press on a leaf's tab strip: starts a drag on a draggable tab (activating it), else nothing.
void dockTabPress(Context *ctx, DockNode *leaf, Rect rect);
// mode 0 a press on the tab, 1 on its close zone, 2 no drag. fromWindow: the strip is a torn-off
// window's (windowId, windowHandle): moving drags that window, a close click destroys it.
void tabDragBegin(Context *ctx, TabGroup *group, Rect strip, int index, int mode, int fromWindow, int windowId,
                  void *windowHandle);
// Per frame: reads the screen pointer and the system's logical buttons, then dockDragStep. The
// spaces may be null and are tried in this order everywhere.
void dockDragUpdate(App *app, DockSpace *s1, DockSpace *s2, DockSpace *s3);
// One step with a screen pointer and button bits (1 left, 2 right, 4 middle).
void dockDragStep(App *app, DockSpace *s1, DockSpace *s2, DockSpace *s3, int x, int y, int buttons);
void dockDragEnd(DockSpace *s1, DockSpace *s2, DockSpace *s3);  // a dragged window merges back first
void dockDragPreviewDraw(Context *ctx);

// What a drop at the point would fill: a 20-pixel strip on a leaf's edge, the leaf, or an empty space.
Rect dockDropPreview(const DockSpace *space, float x, float y);
// Puts the whole group into the space at the point: 1 when placed (the group then belongs to the tree
// or was merged into a leaf's group and freed); 0 leaves it with the caller.
int dockDropGroup(DockSpace *space, TabGroup *group, float x, float y);
void dockTearOff(App *app, DockSpace *space);  // the pressed tab into a new host window
// Puts the dragged window's group into the space (merge: back into its source group) and closes the
// window: 1. 0 when nothing took the panels: the window and its group stay the host's.
int dockWindowSettle(DockSpace *space, int merge);
int dockWindowDock(DockSpace *space, int windowId);        // a torn-off window's panels back into a space
int dockWindowDockTitled(DockSpace *space, int windowId);  // the same as a window drag titled by its first tab
int dockWindowClose(int windowId);    // 0 during a drag or without a group; else dockWindowDestroy
int dockWindowDestroy(int windowId);  // hides and releases its panels, closes the window
