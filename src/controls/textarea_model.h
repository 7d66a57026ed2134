// Text-area model: the editable document behind a multi-line text area (buffer, layout, font,
// undo stack, carets, scroll and options), its edit commands at every caret, and caret motion,
// hit testing and scrolling over the layout's visual rows. Every edit passes through editApply,
// which groups edits into undo steps. Positions are byte offsets into UTF-8 text; geometry is in
// logical pixels relative to the text rectangle. Table growth failures end the program (logged).
// UI thread only; calls taking a null model do nothing (or return 0).
#pragma once
#include <stdint.h>

#include "app/undo_redo.h"
#include "core/textbuffer.h"
#include "ui/textlayout.h"

struct Context;

enum EditKind { EDIT_NONE = 0, EDIT_TYPING = 1, EDIT_DELETE_BACK = 2, EDIT_DELETE_FORWARD = 3, EDIT_BLOCK = 4 };

enum { EDIT_GROUP_NS = 500000000, EDIT_LABEL = 56, EDIT_TAB_MAX = 32 };

struct Caret {
  uint32_t head, anchor;  // selection [min, max)
  float preferredX;       // relative to the row start
  uint8_t hasPreferredX;
};

struct EditSpan {
  uint32_t start, end;
  uint8_t primary;
};

struct TextAreaModel {
  TextBuffer *buffer;
  TextLayout *layout;
  Font *font;
  CmdStack *undo;
  Caret *carets;
  uint32_t caretCount, caretCapacity;
  uint32_t primary;
  uint8_t groupOpen;
  int32_t groupKind;
  int64_t groupTime;
  char groupLabel[EDIT_LABEL];
  EditSpan *spans;
  uint32_t spanCapacity;
  char *measure;
  uint32_t measureCapacity;
  uint32_t topLine, topRow;
  float pixelOffset;
  float viewWidth, viewHeight;
  float textX, textY, textW, textH;
  int64_t caretTime;
  uint8_t dragSelect, boxSelect;
  float boxX, boxY;
  uint8_t readOnly, lineNumbers, followEnd;
  uint32_t indentWidth;
  uint64_t lastSeenVersion;
};

// ---- Life cycle and text
TextAreaModel *editCreate(Font *font);  // null when out of memory
void editDestroy(TextAreaModel *m);     // with every undo step; null accepted
// Replaces the text; closes the group, clears the undo history, one caret at 0, scroll 0.
void editSetText(TextAreaModel *m, const char *text, uint32_t length);
char *editGetText(TextAreaModel *m, uint32_t *outLength);  // heap copy with a NUL (free); null on failure
// Appends at the end, not undoable: commits the open group first, then empties the journal.
void editAppendText(TextAreaModel *m, const char *bytes, uint32_t count);
void editGotoLine(TextAreaModel *m, uint32_t line);  // 1-based; nothing for 0; the last line past the end
void editSetFont(TextAreaModel *m, Font *font);
void editSetSpans(TextAreaModel *m, const StyleSpan *spans, uint32_t count);
void editSetReadOnly(TextAreaModel *m, int on);
void editSetLineNumbers(TextAreaModel *m, int on);
void editSetFollowEnd(TextAreaModel *m, int on);
void editSetIndentWidth(TextAreaModel *m, int width);  // negative stores 0
uint64_t editVersion(TextAreaModel *m);
uint32_t editLineCount(TextAreaModel *m);
uint32_t editTextAreaId(const TextAreaModel *m);     // FNV-1a of the model's address
int editHasFocus(Context *ctx, TextAreaModel *m);    // the context's focus is the model's id

// ---- Carets, groups and the edit path
void editSetCaret(TextAreaModel *m, uint32_t head, uint32_t anchor);  // one caret; commits the group
void editAddCaret(TextAreaModel *m, uint32_t head, uint32_t anchor);  // commits the group; normalises
void editCommitGroup(TextAreaModel *m);     // pushes the open group as one undo step
// Sorts, clamps to character starts and merges carets; overlapping selections merge into their union.
void editNormalizeCarets(TextAreaModel *m);
// The single edit path: spans sorted and merged, applied last to first, one caret after each.
void editApply(TextAreaModel *m, EditSpan *spans, uint32_t count, const char *text, uint32_t length, int kind,
               const char *label, int coalesce);
void editUndo(TextAreaModel *m);  // commits, undoes one step unless read-only, fixes carets
void editRedo(TextAreaModel *m);
uint32_t editCharStart(TextAreaModel *m, uint32_t offset);  // cut to the length, back to a character start
uint32_t editPrevChar(TextAreaModel *m, uint32_t offset);   // 0 at 0
uint32_t editNextChar(TextAreaModel *m, uint32_t offset);   // the length at the end
int editIsWordChar(uint32_t codepoint);  // >= 128, '_', digits and ASCII letters
// 1 when the buffer dropped its history; the undo stack and the open group are then cleared.
int editCheckHistory(TextAreaModel *m);

// ---- Commands (every caret at once)
void editType(TextAreaModel *m, const char *text, uint32_t length);
void editBackspace(TextAreaModel *m);
void editDelete(TextAreaModel *m);
void editDeleteWordBack(TextAreaModel *m);
void editDeleteWordForward(TextAreaModel *m);
uint32_t editWordLeft(TextAreaModel *m, uint32_t offset);
uint32_t editWordRight(TextAreaModel *m, uint32_t offset);
void editTab(TextAreaModel *m);
void editIndentLines(TextAreaModel *m, int outdent);
void editCopy(TextAreaModel *m);   // selections joined by newlines; clipboard untouched without one
void editPaste(TextAreaModel *m);
void editCut(TextAreaModel *m);    // copies, then removes the selections (copies even when read-only)
void editNewline(TextAreaModel *m);  // newline plus the line's leading spaces with one caret and an indent width

// ---- Geometry
float editMeasure(TextAreaModel *m, uint32_t start, uint32_t length);
// Caret head position; a caret above the top line is measured from the document (negative y).
void editCaretPoint(TextAreaModel *m, uint32_t caret, float *x, float *y);
uint32_t editHitRow(TextAreaModel *m, uint32_t rowStart, uint32_t rowLength, float x);
uint32_t editHitTest(TextAreaModel *m, float x, float y);  // above the view: the top line's start
float editGutterWidth(TextAreaModel *m, Context *ctx);

// ---- Scrolling (NaN and infinite amounts are ignored)
void editScrollBy(TextAreaModel *m, float pixels);
void editScrollToCaret(TextAreaModel *m);  // in one step, up or down

// ---- Caret motion
void editMoveChar(TextAreaModel *m, int direction, int extend);       // direction < 0 left
void editMoveWord(TextAreaModel *m, int direction, int extend);
void editMoveLineEdge(TextAreaModel *m, int end, int extend);
void editMoveDocument(TextAreaModel *m, int end, int extend);
void editMoveVertical(TextAreaModel *m, int direction, int extend);   // direction < 0 up
void editAddCaretVertical(TextAreaModel *m, int direction);
void editBoxSelect(TextAreaModel *m, float x0, float y0, float x1, float y1);
void editFixCarets(TextAreaModel *m);
