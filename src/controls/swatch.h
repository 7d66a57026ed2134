// Swatch grids of the colour controls: a single-choice palette (a press makes a swatch's colour
// the caller's current colour) and a multi-selection grid over caller-owned selection flags (click,
// Ctrl toggling, Shift ranges, drag ranges, toggle painting, a rubber band, moving the selected
// cells to a drop slot, keys and Ctrl+A). Both show marks, a hover ring with the hex text and a
// ring around the current colour. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/control.h"

enum SwatchMark { SWATCH_DIM = 0x1, SWATCH_NEW = 0x2, SWATCH_MISSING = 0x4, SWATCH_RAMP = 0x8, SWATCH_RAMP_JOIN = 0x10 };
enum SwatchResult { SWATCH_CHANGED = 1, SWATCH_ACTIVATED = 2, SWATCH_MOVED = 4 };

struct SwatchGridState {  // caller-owned; zeroed is valid (anchor and keyboard cell 0)
  int anchor;        // Shift ranges start here (-1 none)
  int keyboardCell;  // the arrow keys move from here (-1 none)
  int gesture;       // 0 none, 1 range, 2 toggle paint, 3 move, 4 rubber band
  int start;         // cell where the gesture started (-1 empty space)
  int paintValue;
  int moved;
  int toggleMode;    // caller option: every click toggles, no keys, empty clicks keep the selection
  int current;
  int dropSlot;
  float pressX, pressY;
  unsigned char *snapshot;  // the selection at the press; freed by the caller with the state
  int snapshotCapacity;
};

struct SwatchGridEvents {
  int activated;  // -1 none
  int dropSlot;   // -1 none
  int focused;
  float autoscroll;
};

float swatchGridHeight(Context *ctx, int count, float width);  // 0 when count < 1
float swatchGridRowY(Context *ctx, int index, int count, float width);
int swatchPalette(Context *ctx, const Color *colors, int count, Color *current, float width);
// 1 when a press changed *current this frame.
int swatchPaletteMarked(Context *ctx, const Color *colors, const unsigned char *marks, int count, Color *current,
                        float width);
// SwatchResult bits. Anchor, keyboard cell and start are clamped to count first on every call.
int swatchGrid(Context *ctx, SwatchGridState *state, const Color *colors, const unsigned char *marks,
               unsigned char *selection, int count, const Color *current, float width, float minHeight,
               SwatchGridEvents *events);
void swatchDrawMarks(Context *ctx, unsigned char marks, int index, int columns, float x, float y, float s, float gap,
                     float radius);
// Sets every cell below count whose square touches r to value.
void swatchMarkRect(unsigned char *selection, int count, int columns, float x, float y, float pitch, float s,
                    const Rect *r, unsigned char value);
int swatchColorEqual(const Color *a, const Color *b);  // every channel within 1/510
