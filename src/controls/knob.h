// The rotary knob (a 270 degree dial bound to a float) and the curve editor with its monotone
// cubic curve model. Both draw at the layout cursor and advance it; nothing registers or draws in a
// measure pass. UI thread only.
#pragma once
#include "controls/control.h"

enum { CURVE_POINTS = 16 };

struct KnobOptions {
  int32_t showLabel;
  int32_t decimals;       // of the tooltip value
  int32_t resetOnDoubleClick;
  float resetValue;
  float exponent;         // fraction = linear fraction ^ (1 / exponent); <= 0 reads as 1
  float size;             // <= 0: knob_size
  const char *unit;       // appended in the tooltip; null none
  float modDepth, modValue;  // 0..1
};

struct Curve {
  int32_t count;  // 2..16
  float x[CURVE_POINTS];
  float y[CURVE_POINTS];
};

// 1 when *value changed. A disabled knob only hovers: no drag, wheel or double-click reset.
int knob(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *options, int enabled);
int knobEx(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *options);
int knobBasic(Context *ctx, const char *label, float *value, float min, float max);
int knobFull(Context *ctx, const char *label, float *value, float min, float max, const KnobOptions *options,
             int enabled);
int knobInteract(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max,
                 const KnobOptions *options, int enabled, ControlState *out);
void knobModulation(Context *ctx, float cx, float cy, float radius, float angle, float depth, float modValue);

void curveReset(Curve *curve);             // the identity (0, 0), (1, 1)
int curveIsIdentity(const Curve *curve);   // 0 for null
int curveValidate(Curve *curve);           // 1 valid; else reset to the identity and 0
// Monotone cubic value in 0..1; count is bounded to 16, a NaN x gives y[0], equal x never divide.
float curveEval(const Curve *curve, float x);
// Edits the curve in a size x size square; *selected is the selected point (-1 none) and keys the
// id. An invalid curve is reset to the identity first (a change). 1 when the curve changed.
int curveEditor(Context *ctx, int *selected, Curve *curve, float size);
