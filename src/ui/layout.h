// The layout cursor of a Context: nested row and column containers, aligned containers and the
// measure pass that sizes content without drawing or registering anything.
#pragma once
#include "ui/context.h"

// ---- Cursor (0 and nothing for a null context) -----------------------------------------------
float contextCursorX(Context *ctx);
float contextCursorY(Context *ctx);
void contextSetCursorX(Context *ctx, float x);
void contextSetCursorY(Context *ctx, float y);
float contextAdvance(Context *ctx, float w, float h, float gap);  // moves along the direction; returns the item's bottom
float contextSkip(Context *ctx, float d);  // moves by d along the direction; the new coordinate

enum {
  ALIGN_RIGHT = 0x2,
  ALIGN_BOTTOM = 0x8,
  ALIGN_CENTER_X = 0x10,
  ALIGN_CENTER_Y = 0x20,
  ALIGN_FILL_X = 0x40,
  ALIGN_FILL_Y = 0x80,
};

// ---- Saved layout (what a container or a scroll area puts back when it closes) ---------------
struct ContainerFrame {
  float cursorX, cursorY;  // outer cursor
  float originX, originY;  // outer origin
  float extentX, extentY;  // outer extent
  int32_t direction;       // outer direction
};
ContainerFrame layoutSave(Context *ctx);  // the cursor, origin, extent and direction; a context is required
void layoutRestore(Context *ctx, const ContainerFrame *saved);

// ---- Containers (a context is required; the stack ends the program when it cannot grow) ------
void containerBegin(Context *ctx);  // origin = cursor; ids inside are seeded by CONTEXT_ID_MARKER
void containerBeginRow(Context *ctx);  // direction row
void containerBeginColumn(Context *ctx);  // direction column
float containerBeginAligned(Context *ctx, int flags, float w, float h);  // ALIGN_* inside the current one; the new extent x
float containerEnd(Context *ctx);  // the outer cursor moves past the inner extent, then by the spacing; the new coordinate
void containerPop(Context *ctx);  // containerEnd without the spacing
void containerSetWidth(Context *ctx, float w);  // negative takes 0
void containerSetHeight(Context *ctx, float h);
float containerGetWidth(Context *ctx);  // 0 at depth 0
float containerGetHeight(Context *ctx);
float containerOriginX(Context *ctx);  // 0 at depth 0
float containerOriginY(Context *ctx);

// ---- Measure pass: sizes content without drawing or registering; pair begin and end in a frame
void contextMeasureBegin(Context *ctx);  // snapshots the context; suppresses drawing
void contextMeasureEnd(Context *ctx);  // restores the context, keeps the measured size
void contextMeasuredSize(Context *ctx, float *w, float *h);  // either pointer may be null
