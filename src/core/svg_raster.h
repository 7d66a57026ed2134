// SVG rasteriser: draws a parsed picture (core/svg.h) into RGBA pixels, anti-aliased: fills by
// exact area coverage, strokes sampled on sub-scanlines. Rasterisers are independent objects (they
// keep only their buffers between calls): any thread may use its own.
#pragma once
#include "core/svg.h"

struct SvgRasterizer;
// tessTol: flattening tolerance in output pixels (0.25 when not above 0); distTol: points closer
// than this merge (0.01 when not above 0). Null when out of memory.
SvgRasterizer *svgRasterizerCreate(float tessTol, float distTol);
void svgRasterizerDelete(SvgRasterizer *r);  // its buffers too; null is ignored
// Clears dst (width x height RGBA pixels, stride bytes a row) and draws the picture into it,
// scaled by scale and moved by (tx, ty); the result has straight alpha. 0 when memory ran out
// (the shapes before the failing one are drawn), or with dst untouched for a null argument, an
// empty size, a stride below width * 4 or a scale not above 0.
int svgRasterizeImage(SvgRasterizer *r, const SvgImage *image, float tx, float ty, float scale,
                      unsigned char *dst, int width, int height, int stride);
