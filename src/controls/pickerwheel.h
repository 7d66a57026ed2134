// Picker wheel: a vertical spinning list of integer values three rows tall (a touch time picker).
// Dragged or flicked row by row, tapped above or below the middle to step, turned with the wheel or
// Up and Down; snaps to whole rows (animated on touch). Values wrap or stop at the ends and may be
// zero-padded. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/control.h"

// Caller-owned, zeroed once, persistent; its address is the wheel's id.
struct PickerWheelState {
  float position;   // in rows: row i centred at position i
  float dragStart;  // position when the press began
  float tweenFrom, tweenTo;
  uint64_t tweenStart;
  int32_t dragging;      // a press on the wheel is handled
  int32_t dragMoved;     // the press moved beyond touch_slop
  int32_t tapDirection;  // -1 top third, +1 bottom third, 0 middle
  int32_t animating;
};

struct PickerSpec {
  int32_t count;   // values 0..count - 1
  int32_t wrap;
  int32_t digits;  // > 0 pads with zeros to that many digits
};

// The wheel in rect for *value; 1 when *value changed in this frame. 0 and nothing for a null
// argument, count below 1, a measure pass or an empty rectangle. The layout cursor does not move.
int pickerWheel(Context *ctx, PickerWheelState *state, int *value, const PickerSpec *spec, const Rect *rect);
// Starts the snap from the current position to target.
void pickerWheelSnap(PickerWheelState *state, float target);
