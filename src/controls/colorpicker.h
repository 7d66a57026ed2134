// Colour picker module: the hexadecimal colour text shared by theme files and the colour controls,
// the HSV/HSL colour model, the colour editing panel (square or ring, alpha bar, channel rows, hex
// row, bottom row) and the colour button with its popup picker. UI thread only; colours are
// straight-alpha Color values in 0..1.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/textbox.h"
#include "gpu/renderer.h"

// Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the '#' optional, blanks around allowed).
// 1 and the colour on success; 0 with out untouched otherwise.
int colorParseHex(const char *text, Color *out);
// Writes "#rrggbb" or "#rrggbbaa" (lower case; channels clamped, NaN as 0) with snprintf semantics.
int colorFormatHex(char *buf, size_t capacity, const Color *c, int withAlpha);

enum {
  PICKER_SQUARE = 0x1,       // saturation/value square with its hue and alpha controls
  PICKER_WHEEL = 0x2,        // hue ring around the square instead of a hue bar
  PICKER_HSL = 0x4,          // square and channels 4, 5 in HSL saturation and lightness
  PICKER_ALPHA = 0x8,        // alpha bar, channel A, hex text with alpha
  PICKER_PREVIEW = 0x10,     // preview swatch in the bottom row
  PICKER_SLIDERS = 0x20,     // gradient strip in every channel row when there is room
  PICKER_RGB = 0x40,         // channel rows R, G, B
  PICKER_HSV = 0x80,         // channel rows H, S, V (L with PICKER_HSL)
  PICKER_HEX = 0x100,        // the Hex row; beside a colour button's swatch, its hex text box
  PICKER_MORE = 0x200,       // "More"/"Less" button; channel and hex rows only while more is on
  PICKER_EYEDROPPER = 0x400, // eyedropper button
  PICKER_DEFAULT = 0x1F9,
};

enum { COLOR_CHANNELS = 7 };  // R, G, B, H, S, V or L, A

// Caller-owned, zeroed before first use. Hue 0..1 (0 and 1 are red); the HSL pair follows the HSV one.
struct ColorPickerState {
  float hue, saturation, value;
  float hslSaturation, hslLightness;
  float alpha;
  Color last;          // the caller colour last synchronised
  int32_t valid;       // 0 until first set from a colour
  int32_t drag;        // 0 none, 1 square, 2 hue bar or ring, 3 alpha bar, 4 + r strip of row r
  int32_t more;        // the More/Less button shows "Less"
  int32_t eyedropper;  // set when the eyedropper button is clicked; the caller clears it
  TextBoxState hexField;
  char hexText[16];
  TextBoxState channelField[COLOR_CHANNELS];
  char channelText[COLOR_CHANNELS][8];
};

struct ColorPickerOptions {
  int32_t flags;    // PICKER_* bits
  float maxHeight;  // 0 or less: no limit
};

// Geometry of one frame of the panel; never kept by the caller.
struct ColorPickerLayout {
  int32_t flags;
  int32_t hasSquare;
  int32_t sideBySide;  // channel rows right of the square
  Rect square, hueBar, alphaBar;
  float wheelX, wheelY, wheelInner, wheelOuter;  // outer 0: no ring
  Rect fields;
  int32_t channels[COLOR_CHANNELS];  // channel index of each row in display order
  int32_t channelCount;
  int32_t hasHex;
  float rowPitch, fieldHeight, labelWidth, valueWidth;
  Rect bottom;
  float totalHeight;
};

// Caller-owned, zeroed. Its address is the button's id and that of its hex text box.
struct ColorButtonState {
  TextBoxState hexField;  // first field
  char hexText[16];
  int32_t open;  // this button's popup is open; rewritten every frame the button is drawn
};

// One per context, made by colorPopupFor and freed with the context; shows one button at a time.
struct ColorPopupState {
  ColorButtonState *owner;  // null: closed
  ColorPickerState picker;
  ColorPickerLayout layout;  // relative to the popup's top-left corner
  Color opening;             // the caller's colour when it opened
  Color lastColor;           // after this frame
  Rect rect;
  int32_t shown;             // drawn in this frame
};
typedef ColorPopupState ColorPopup;

// ---- Model -------------------------------------------------------------------------------
// Sets the model from a colour: channels clamped to 0..1 (NaN reads as 0); a grey keeps the hue,
// black keeps hue and saturation; last = c as passed.
void colorPickerSetRgb(ColorPickerState *state, const Color *c);
// One channel (0..6) from a fraction clamped to 0..1 (NaN reads as 0); hsl: channels 4, 5 are HSL.
void colorPickerSetChannel(ColorPickerState *state, int hsl, int channel, float fraction);
// The model's colour into out and last; 1 when the 16 bytes of out changed.
int colorHsvToRgb(ColorPickerState *state, Color *out);

// ---- Panel -------------------------------------------------------------------------------
// The panel at the layout cursor; 1 when it changed *color in this frame. options null: PICKER_DEFAULT.
int colorPicker(Context *ctx, ColorPickerState *state, Color *color, const ColorPickerOptions *options);
// The height colorPicker would take at that width.
float colorPickerHeight(Context *ctx, ColorPickerState *state, const ColorPickerOptions *options, float width);
// The panel's geometry at (x, y); maxHeight 0 or less: no limit.
void colorPickerLayout(ColorPickerLayout *out, Context *ctx, const ColorPickerState *state, int flags, float x,
                       float y, float width, float maxHeight);
// Square, bars, ring and strip dragging; 1 when the model changed. pointerFree 0 ignores presses.
int colorPickerInput(Context *ctx, ColorPickerState *state, const ColorPickerLayout *layout, int pointerFree,
                     uint32_t id);
// Square, bars, ring and strips, offset by (offsetX, offsetY); nothing in a measure pass.
void colorPickerDraw(Context *ctx, const ColorPickerState *state, const ColorPickerLayout *layout, float offsetX,
                     float offsetY);

// ---- Colour button -----------------------------------------------------------------------
// A swatch (and with PICKER_HEX a hex text box) at the layout cursor; a click opens a square
// picker in a popup (PICKER_WHEEL, PICKER_HSL, PICKER_ALPHA pass to it). Escape restores the
// opening colour, Enter or a press outside closes. width <= 0: textbox_width with PICKER_HEX,
// else the swatch alone. 1 when *color changed in this frame.
int colorButton(Context *ctx, ColorButtonState *state, Color *color, int flags, float width);
// The context's popup record, made on first use; null in a measure pass or out of memory.
ColorPopup *colorPopupFor(Context *ctx);
// The popup's deferred draw (user: the ColorPopup).
void colorPopupDraw(Context *ctx, void *user);
// Fills the context's colour-popup seam (idempotent); controlsInstall calls it.
void colorPopupInstall(void);
