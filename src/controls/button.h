// Push buttons, toggle buttons, the segmented control, the horizontal value interaction of
// sliders and the bottom button row of small windows. Each takes its rectangle at the layout
// cursor and advances it by its size with the layout gap; in a measure pass nothing registers
// or draws.
#pragma once
#include "controls/control.h"

struct Segment {
  const char *label;  // null reads as ""
  uint32_t icon;      // icon-font code point, 0 none
  float width;        // 0 or less: automatic
};

struct SliderSteps {
  float unit, coarse, fine;  // not positive: 1, 10 x unit, 0.1 x unit
};

// ---- Push buttons (1 when clicked in this frame) ---------------------------------------------
int buttonEx(Context *ctx, const char *label, uint32_t icon, float width, float height, int enabled,
             const char *tooltip);  // width <= 0: 80; height <= 0: contextControlHeight
int button(Context *ctx, const char *label);  // sized to the label
int buttonTip(Context *ctx, const char *label, const char *tooltip);
int buttonTooltip(Context *ctx, const char *label, const char *tooltip);
int buttonEnabled(Context *ctx, const char *label, int enabled);  // disabled: hover only, never clicks
int buttonSized(Context *ctx, const char *label, uint32_t icon, float width, float height, int enabled);
int buttonIcon(Context *ctx, const char *label, uint32_t icon, float width, float height);
int buttonIconTip(Context *ctx, const char *label, uint32_t icon, float width, float height, const char *tooltip);

// ---- Toggle buttons (1 when clicked) ---------------------------------------------------------
int toggleButtonEx(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                   int enabled, const char *tooltip);
int toggleButton(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected);
int toggleButtonTip(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                    const char *tooltip);
int toggleButtonFull(Context *ctx, const char *label, uint32_t icon, float width, float height, int selected,
                     int enabled, const char *tooltip);
// A toggle button whose id is given (0: from the label), so that its label may change.
int toggleButtonId(Context *ctx, uint32_t id, const char *label, float width, float height, int selected,
                   int enabled);
// A button's icon and label centred in a rectangle.
void buttonContentDraw(Context *ctx, float x, float y, float w, float h, const char *label, uint32_t icon,
                       int enabled);

// ---- Segmented control -----------------------------------------------------------------------
// The activated segment + 1, or 0; at most 8 segments; selection may be null (activate on release).
int segmentedCore(Context *ctx, const Segment *segments, int count, float height, uint32_t *selection);
int segmented(Context *ctx, const Segment *segments, int count, float height);
// 1 when another segment was pressed (stored in *selection); 0 for a null selection.
int segmentedSelect(Context *ctx, const Segment *segments, int count, float height, uint32_t *selection);

// ---- Value interaction -----------------------------------------------------------------------
// 1 when *value changed; bounds given in either order; out is required.
int sliderInteract(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max, int relative,
                   int centred, float centre, const SliderSteps *steps, ControlState *out);
int sliderInteractBasic(Context *ctx, uint32_t id, const Rect *rect, float *value, float min, float max,
                        int relative, const SliderSteps *steps, ControlState *out);
