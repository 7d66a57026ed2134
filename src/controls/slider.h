// Horizontal value controls: the float and integer sliders (stacked or inline, with an optional
// value box and reset button), the track painter they share, a seek bar and a ruler scale that is
// dragged and flung. The pointer interaction is sliderInteract (controls/button.h). Each advances
// the layout cursor; nothing registers or draws in a measure pass. UI thread only.
#pragma once
#include "controls/button.h"
#include "controls/textbox.h"

typedef void (*SliderTrackPainter)(Context *ctx, void *user, float x, float y, float w, float h, float fraction,
                                   int hovered, int active);

struct SliderOptions {
  int32_t showLabel;
  int32_t showValueBox;   // needs valueBoxState, valueBoxText and valueBoxSize
  float valueBoxWidth;    // <= 0: 60
  int32_t decimals;
  int32_t fill;
  float width;            // <= 0: automatic
  int32_t inlineLabel;    // label left of the slider on one row, no value box
  TextBoxState *valueBoxState;
  char *valueBoxText;
  int32_t valueBoxSize;
  int32_t centred;
  float centre;
  float valueBoxStep;     // <= 0: 1
  int32_t noReset;
  int32_t hasDefault;
  float defaultValue;     // what the reset button restores
  SliderSteps steps;
  SliderTrackPainter painter;
  void *painterUser;
};

struct SeekbarOptions {
  const char *idLabel;  // null: "seekbar"
  float width;          // <= 0: the container's width, else textbox_width
  float height;         // <= 0: seekbar_height
  int32_t disabled;
  int32_t hovered;      // out
  float hoverFraction;  // out: track position under the pointer, 0 when not hovered
};

// 1 when *value changed in this frame (drag, wheel, double click, reset button or value box).
int sliderFloatEx(Context *ctx, const char *label, float *value, float min, float max, const SliderOptions *options);
int sliderFloat(Context *ctx, const char *label, float *value, float min, float max);
// The float slider on a copy, rounded half away from zero and clamped (max wins when min > max);
// 0 when the integer stayed the same.
int sliderIntEx(Context *ctx, const char *label, int *value, int min, int max, const SliderOptions *options);
int sliderInt(Context *ctx, const char *label, int *value, int min, int max);
int sliderRoundInt(float v, int min, int max);  // the integer rule of sliderIntEx
void sliderDrawTrack(Context *ctx, const Rect *rect, float fraction, int fill, int hovered, int active, int centred,
                     SliderTrackPainter painter, void *user);
// 0 at once for a null value or min >= max; options' hovered and hoverFraction are written.
int seekbar(Context *ctx, float *value, float min, float max, SeekbarOptions *options);
// One step per line height (at least 1 px); ticks capped to the width; 1 when *value changed.
int valueRuler(Context *ctx, const char *label, float *value, float min, float max, float step);
float valueRulerHeight(Context *ctx);  // max(3.6 x line height, 1.5 x touch_target)
