// The single-line text box over a caller's NUL-terminated UTF-8 buffer: focus, caret and
// selection by pointer and keys, word jumps, clipboard, a one-level undo to the text it had when it
// got the focus, typed text and composition, a number kind, a password kind, a trailing icon
// button and a right-click menu; and the word boundaries it uses.
#pragma once
#include "controls/control.h"

enum TextBoxKind { TEXTBOX_TEXT = 0, TEXTBOX_NUMBER = 1, TEXTBOX_EMAIL = 2, TEXTBOX_URL = 3, TEXTBOX_PASSWORD = 4 };

struct TextBoxState {
  int32_t caret;             // byte index at a character boundary
  int32_t anchor;            // fixed end of the selection, -1 none
  int32_t selEnd;            // moving end, -1 none
  float scroll;              // horizontal text scroll
  int32_t kind;              // TextBoxKind
  float value, min, max, step;  // number kind; step <= 0 means 1
  int32_t decimals;
  int32_t changed;           // set by every edit; the caller clears it
  int32_t submitted;         // Enter (or a number step); the caller clears it
  int32_t cancelled;         // Escape; the caller clears it
  uint64_t blinkStart;
  int32_t mouseSelecting;
  uint64_t lastClickTime;
  int32_t lastClickPos;
  int32_t compStart, compLength;  // composition inside the buffer, length 0 none
  int32_t reveal;            // a password shown in clear; cleared while unfocused
  uint32_t icon;             // trailing icon button code point, 0 none
  const char *iconTooltip;
  int32_t iconClicked;       // the icon was clicked in this frame
  int32_t wordSelect;
  int32_t wordStart, wordEnd;
};

// 1 when the box had the keyboard focus when called (0 in a measure pass). width <= 0: textbox_width.
int textBox(Context *ctx, TextBoxState *state, char *buffer, int bufferSize, float width);
// textBox with a hint drawn while the buffer is empty.
int textBoxHint(Context *ctx, TextBoxState *state, char *buffer, int bufferSize, float width, const char *hint);
int textWordStart(const char *text, int pos);          // start of the word before pos; 0 for pos <= 0
int textWordEnd(const char *text, int length, int pos);  // past the next word, at most length

// ---- Value fields (number text boxes bound to a float) -----------------------------------------
// A number box bound to *value; 1 when a commit (Enter, focus loss after editing) changed it.
int valueBoxEdit(Context *ctx, TextBoxState *state, char *text, int size, float width, float *value, float min,
                 float max, int decimals, float step, int sliderChanged);
// A label and a number field; 1 when the wheel or the field changed *value; 0 for null arguments.
int valueField(Context *ctx, const char *label, TextBoxState *state, char *buffer, int bufferSize, float *value,
               float min, float max, float step, int decimals, float width);
int valueFieldFloat(Context *ctx, const char *label, TextBoxState *state, char *buffer, int bufferSize, float *value,
                    float min, float max, float step, int decimals);
int valueFieldInt(Context *ctx, const char *label, TextBoxState *state, char *buffer, int bufferSize, int *value,
                  int min, int max, float width);  // rounded half away from zero, clamped
int valueFieldIntAuto(Context *ctx, const char *label, TextBoxState *state, char *buffer, int bufferSize, int *value,
                      int min, int max);
