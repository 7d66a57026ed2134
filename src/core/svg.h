// SVG pictures: a reader for the static subset that icons use (svg, g, defs, path, rect, circle,
// ellipse, line, polyline, polygon, linear and radial gradients, transforms, style attributes and
// class rules from <style>), parsed in pixel units at a given dpi (core/svg_raster draws them).
// Pictures are independent objects: any thread may use its own.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum SvgPaintType { SVG_PAINT_NONE = 0, SVG_PAINT_COLOR = 1, SVG_PAINT_LINEAR = 2, SVG_PAINT_RADIAL = 3 };
enum SvgFillRule { SVG_FILL_NONZERO = 0, SVG_FILL_EVENODD = 1 };
enum SvgJoin { SVG_JOIN_MITER = 0, SVG_JOIN_ROUND = 1, SVG_JOIN_BEVEL = 2 };
enum SvgCap { SVG_CAP_BUTT = 0, SVG_CAP_ROUND = 1, SVG_CAP_SQUARE = 2 };
enum SvgSpread { SVG_SPREAD_PAD = 0, SVG_SPREAD_REFLECT = 1, SVG_SPREAD_REPEAT = 2 };

struct SvgStop {
  float offset;     // 0..1, never decreasing
  uint32_t color;   // 0xAABBGGRR, straight alpha (stop-opacity applied)
};

struct SvgGradient {
  float xform[6];   // picture pixels to gradient space (a b c d e f: x' = a x + c y + e)
  float x1, y1, x2, y2;  // linear: the gradient vector in gradient space
  float cx, cy, r;       // radial: centre and radius in gradient space
  int spread;
  int stopCount;
  SvgStop stops[1];      // stopCount entries
};

struct SvgPaint {
  int type;              // SvgPaintType
  uint32_t color;        // SVG_PAINT_COLOR: 0xAABBGGRR straight alpha, opacities applied
  SvgGradient *gradient; // linear or radial; owned by the shape
};

struct SvgPath {
  float *pts;            // x0 y0, then cubic segments of three points each (6 floats)
  int pointCount;        // 1 + 3 x segments
  int closed;
  SvgPath *next;
};

struct SvgShape {
  SvgPaint fill, stroke;
  float opacity;         // already folded into the paints' alphas and stops
  float strokeWidth;     // in picture pixels
  float miterLimit;
  int join, cap, fillRule;
  float bounds[4];       // picture pixels: min x, min y, max x, max y
  SvgPath *paths;
  SvgShape *next;
};

struct SvgImage {
  float width, height;   // picture size in pixels
  SvgShape *shapes;      // in drawing order
};

// Limits on hostile input.
enum { SVG_MAX_DEPTH = 64, SVG_MAX_SHAPES = 65536, SVG_MAX_PATH_POINTS = 1 << 20, SVG_MAX_FILE = 64 << 20 };

// Parses an SVG document (NUL-terminated UTF-8) with lengths in pixels at dpi; null on failure.
SvgImage *svgParse(const char *text, float dpi);
// Reads and parses a file (UTF-8 path); null when it cannot be read, is over SVG_MAX_FILE bytes
// or does not parse.
SvgImage *svgParseFile(const char *path, float dpi);
void svgDelete(SvgImage *image);  // the picture with its shapes, paths and gradients; null is ignored

// The class-rule hooks of the reader: rules from a <style> element's text, and a class attribute
// value applied to the element being read as its declarations would be from a style attribute.
struct SvgParser;
void svgStyleCollect(SvgParser *parser, const char *text);
void svgClassApply(SvgParser *parser, const char *value);
