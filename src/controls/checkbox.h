// Check boxes, radio boxes, their interaction over any rectangle, progress bar and ring, the
// threshold meter, the floating action button, an image quad and a table with weighted columns.
#pragma once
#include "controls/control.h"

struct Texture;

struct TableDesc {
  float width;
  float rowHeight;             // <= 0: line height + 2 padding.y
  int32_t columns, rows;
  const float *weights;        // columns floats, or null for equal columns
  const char *const *headers;  // columns texts, or null for no header
  const char *const *cells;    // rows x columns, row-major; null cells draw as ""
  int32_t selected;            // a row index, or any other value for none
};

int checkbox(Context *ctx, const char *label, int *flag);              // 1 when it toggled *flag
int radiobox(Context *ctx, const char *label, int *value, int choice);  // 1 when it stored choice
int toggleInteract(Context *ctx, uint32_t id, const Rect *rect, int *flag, ControlState *out);
int radioInteract(Context *ctx, uint32_t id, const Rect *rect, int *value, int choice, ControlState *out);
void progressBar(Context *ctx, float fraction, float width);  // fraction clamped to 0..1; NaN draws 0
void progressBarDefault(Context *ctx, float fraction);        // 200 wide
void progressBarFill(Context *ctx, float fraction);           // the container's width
void progressRing(Context *ctx, float fraction, float size);  // size at least 8
void thresholdMeter(Context *ctx, float value, const float *thresholds);  // (low, high, marker) or null
int fab(Context *ctx, uint32_t icon, float centreX, float centreY);       // 1 clicked; placed absolutely
void imageQuad(Context *ctx, const Texture *texture, float width, float height);
void table(Context *ctx, const TableDesc *desc);  // nothing for null, no columns, no width or a zero weight sum
void tableRow(Context *ctx, const TableDesc *desc, float y, const char *skin, const char *const *texts,
              int selected, int alternate, int header);
