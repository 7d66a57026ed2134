// The layout cursor of a Context: nested row and column containers, aligned containers and the
// measure pass that sizes content without drawing or registering anything.
#pragma once
#include "ui/context.h"

float contextCursorX(Context *ctx);
float contextCursorY(Context *ctx);
void contextSetCursorX(Context *ctx, float x);
void contextSetCursorY(Context *ctx, float y);
float contextAdvance(Context *ctx, float w, float h, float gap);
float contextSkip(Context *ctx, float d);

enum {
  ALIGN_RIGHT = 0x2,
  ALIGN_BOTTOM = 0x8,
  ALIGN_CENTER_X = 0x10,
  ALIGN_CENTER_Y = 0x20,
  ALIGN_FILL_X = 0x40,
  ALIGN_FILL_Y = 0x80,
};

void containerBegin(Context *ctx);
void containerBeginRow(Context *ctx);
void containerBeginColumn(Context *ctx);
float containerBeginAligned(Context *ctx, int flags, float w, float h);
float containerEnd(Context *ctx);
void containerPop(Context *ctx);
void containerSetWidth(Context *ctx, float w);
void containerSetHeight(Context *ctx, float h);
float containerGetWidth(Context *ctx);
float containerGetHeight(Context *ctx);
float containerOriginX(Context *ctx);
float containerOriginY(Context *ctx);

void contextMeasureBegin(Context *ctx);
void contextMeasureEnd(Context *ctx);
void contextMeasuredSize(Context *ctx, float *w, float *h);
