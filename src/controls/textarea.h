// Multi-line text area: shows a TextAreaModel in the layout, takes focus on a click, turns
// pointer gestures into carets and selections and keys into the model's commands, scrolls, and
// draws background, selections, text, carets, a scrollbar and an optional line-number gutter.
// Keeps no state of its own. UI thread only.
#pragma once
#include "controls/textarea_model.h"

struct Context;

enum { TEXTAREA_TYPED_MAX = 255 };  // bytes of typed text taken per frame

// 1 when the model's text changed in this call; 0 for a null context or model. A width of 0 or
// less reaches the container's right edge; a height of 0 or less is 8 lines of the main font.
int textArea(Context *ctx, TextAreaModel *m, float width, float height);
// The longest prefix of text[0, length) that ends on a whole UTF-8 sequence.
int textAreaWholeChars(const char *text, int length);
