// Pages: the status line and the launcher's shared text helpers.
#pragma once
#include <stddef.h>

#include "launcher.h"
#include "ui_texts.h"

// A status line shows as a toast this long after it was set.
enum { UI_TOAST_MS = 3000 };

// Formats uiTexts[index] with `arg` into the status line (cut to 255 bytes at a character
// start), stamps it with the launcher clock and logs "launcher: %s". An index outside 0..478
// leaves the line as it was. `arg` is only ever inserted, never read as a format.
void statusSet(Launcher *l, unsigned index, const char *arg);

// Writes `format` into out (size > 0) with each "%s" replaced by `arg` (null reads as "") and
// "%%" by '%'; other conversions stay as written. Cut at a UTF-8 character start. The length.
int uiFormatText(char *out, size_t size, const char *format, const char *arg);
// Cuts a NUL-terminated text in place to at most `maxBytes` bytes without splitting a character.
void uiCutUtf8(char *text, size_t maxBytes);
