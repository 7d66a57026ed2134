// Framework core: the SVG reader (core/svg.h), text to a picture of shapes in pixel units.
// Sections, in order:
//   Small helpers          transforms, numbers, ids, colours, lengths
//   Parser state           the attribute stack, paints, transforms, presentation attributes
//   Class rules            rules from <style> and the class attribute
//   Geometry               the current element's subpaths, bounds, arcs, path data, basic shapes
//   Gradients              linear and radial gradients, their stops and paints
//   The svg element        the view box and the end of the parse
//   Elements               element start and end, character data
//   XML                    tags and the document
//   Reading                svgParse, svgParseFile, svgDelete
// The rasteriser is core/svg_raster.
#include "core/svg.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

// ---- Small helpers ------------------------------------------------------------------------

namespace {
// Reads SVG text in one forward pass into a list of shapes whose cubic paths, bounds, stroke
// widths and gradients end up in picture pixels. svgParse sets the root attributes and runs
// parseXml, which cuts out tags for startElement and endElement; these push and pop an attribute
// record per element, and shapeAdd turns the subpaths of a drawing element into a shape. One
// SvgParser carries the state, with a failed flag that stops the parse. Subpaths get the element's
// transform as they end, while the view transform and the gradients wait for finishImage, as both
// may depend on the whole document.
constexpr float kPi = 3.14159265358979323846f;
constexpr float kKappa = 0.5522847493f;  // cubic control distance of a quarter circle
// Counts the terminator, so copyId keeps at most 63 bytes. Definitions and references are cut
// alike, and a longer id still finds its gradient.
constexpr int kIdSize = 64;
// Counts array slots, two per attribute, so a tag keeps at most 128 attributes.
constexpr int kMaxAttrs = 256;
constexpr int kMaxStops = 256;
constexpr int kMaxRuleNames = 32;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

void xformIdentity(float *t) {
  t[0] = 1; t[1] = 0; t[2] = 0; t[3] = 1; t[4] = 0; t[5] = 0;
}
// t = a after b: (a o b)(p) = a(b(p)).
void xformCompose(float *t, const float *a, const float *b) {
  // Built in a local array because callers pass the same matrix as t and a, as in xformCompose(t,
  // t, m).
  float r[6];
  r[0] = a[0] * b[0] + a[2] * b[1];
  r[1] = a[1] * b[0] + a[3] * b[1];
  r[2] = a[0] * b[2] + a[2] * b[3];
  r[3] = a[1] * b[2] + a[3] * b[3];
  r[4] = a[0] * b[4] + a[2] * b[5] + a[4];
  r[5] = a[1] * b[4] + a[3] * b[5] + a[5];
  memcpy(t, r, sizeof r);
}
// 0 when t is not finite, singular (its columns nearly parallel or zero) or its inverse is not
// finite.
int xformInverse(float *inv, const float *t) {
  for (int i = 0; i < 6; i++)
    if (!isfinite(t[i])) return 0;
  double det = (double)t[0] * t[3] - (double)t[2] * t[1];
  // The determinant is measured against the size of the columns, so small scales still pass:
  // scale(0.001) has a determinant of 1e-6 against a limit of 1e-12. Columns (1, 1) and (2, 2)
  // give 0 and are refused.
  double size = (fabs((double)t[0]) + fabs((double)t[1])) * (fabs((double)t[2]) + fabs((double)t[3]));
  if (!(size > 0) || fabs(det) <= 1e-6 * size) return 0;
  double id = 1.0 / det;
  double r[6];
  r[0] = t[3] * id;
  r[1] = -t[1] * id;
  r[2] = -t[2] * id;
  r[3] = t[0] * id;
  r[4] = ((double)t[2] * t[5] - (double)t[3] * t[4]) * id;
  r[5] = ((double)t[1] * t[4] - (double)t[0] * t[5]) * id;
  for (int i = 0; i < 6; i++) {
    // The negated comparison makes NaN fail too, and the bound keeps the value inside the float
    // range before the cast.
    if (!(fabs(r[i]) < 3e38)) return 0;
    inv[i] = (float)r[i];
  }
  return 1;
}
inline void xformPoint(const float *t, float x, float y, float *ox, float *oy) {
  *ox = t[0] * x + t[2] * y + t[4];
  *oy = t[1] * x + t[3] * y + t[5];
}

// An SVG number: sign, digits, fraction, exponent ("1.5.5" is 1.5 then .5; "1e" stops before e).
const char *parseNumber(const char *s, float *out) {
  const char *p = s;
  double v = 0, sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    p++;
  }
  bool digits = false;
  while (isDigit(*p)) {
    v = v * 10 + (*p - '0');
    p++;
    digits = true;
  }
  // A point counts when a digit follows it or came before it, so ".5" and "5." are numbers and a
  // lone "." is not.
  if (*p == '.' && (isDigit(p[1]) || digits)) {
    p++;
    double f = 0.1;
    while (isDigit(*p)) {
      v += (*p - '0') * f;
      f *= 0.1;
      p++;
      digits = true;
    }
  }
  if (!digits) return nullptr;
  // The e is taken only when digits follow, so in "2em" the unit is left for parseLength.
  if ((*p == 'e' || *p == 'E') && (isDigit(p[1]) || ((p[1] == '+' || p[1] == '-') && isDigit(p[2])))) {
    p++;
    int es = 1, e = 0;
    if (*p == '+' || *p == '-') {
      if (*p == '-') es = -1;
      p++;
    }
    while (isDigit(*p)) {
      // Once e has reached 400 further digits are read but not added, which keeps the int from
      // overflowing; such powers are already infinite or zero in a double.
      if (e < 400) e = e * 10 + (*p - '0');
      p++;
    }
    v *= pow(10.0, es * e);
  }
  v *= sign;
  // Zero times an infinite power is NaN, as in "0e999", and becomes 0 here. The two clamps below
  // bring infinities back into the float range.
  if (!(v == v)) v = 0;
  if (v > 3.0e38) v = 3.0e38;
  if (v < -3.0e38) v = -3.0e38;
  *out = (float)v;
  return p;
}

const char *skipSpaceComma(const char *s) {
  while (isSpace(*s) || *s == ',') s++;
  return s;
}

void copyId(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i + 1 < kIdSize && i < n && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// "url(#id)" to id.
void parseUrl(char *dst, const char *s) {
  // Cleared first, so text that is not a url leaves an empty id, which gradFind answers with null.
  dst[0] = 0;
  while (isSpace(*s)) s++;
  if (strncmp(s, "url(", 4) != 0) return;
  s += 4;
  while (isSpace(*s)) s++;
  if (*s == '#') s++;
  size_t n = 0;
  while (s[n] && s[n] != ')' && !isSpace(s[n])) n++;
  copyId(dst, s, n);
}

// Colours: #rgb, #rrggbb, rgb()/rgba() with numbers or percentages, and CSS colour keywords.
struct NamedColor {
  const char *name;
  uint32_t rgb;  // 0xRRGGBB
};
const NamedColor kNamedColors[] = {
    {"black", 0x000000},   {"silver", 0xC0C0C0},  {"gray", 0x808080},     {"grey", 0x808080},
    {"white", 0xFFFFFF},   {"maroon", 0x800000},  {"red", 0xFF0000},      {"purple", 0x800080},
    {"fuchsia", 0xFF00FF}, {"magenta", 0xFF00FF}, {"green", 0x008000},    {"lime", 0x00FF00},
    {"olive", 0x808000},   {"yellow", 0xFFFF00},  {"navy", 0x000080},     {"blue", 0x0000FF},
    {"teal", 0x008080},    {"aqua", 0x00FFFF},    {"cyan", 0x00FFFF},     {"orange", 0xFFA500},
    {"pink", 0xFFC0CB},    {"brown", 0xA52A2A},   {"gold", 0xFFD700},     {"violet", 0xEE82EE},
    {"indigo", 0x4B0082},  {"crimson", 0xDC143C}, {"coral", 0xFF7F50},    {"salmon", 0xFA8072},
    {"tomato", 0xFF6347},  {"orchid", 0xDA70D6},  {"khaki", 0xF0E68C},    {"beige", 0xF5F5DC},
    {"ivory", 0xFFFFF0},   {"tan", 0xD2B48C},     {"chocolate", 0xD2691E}, {"skyblue", 0x87CEEB},
    {"steelblue", 0x4682B4}, {"royalblue", 0x4169E1}, {"darkblue", 0x00008B}, {"darkred", 0x8B0000},
    {"darkgreen", 0x006400}, {"darkgray", 0xA9A9A9}, {"darkgrey", 0xA9A9A9}, {"lightgray", 0xD3D3D3},
    {"lightgrey", 0xD3D3D3}, {"dimgray", 0x696969}, {"dimgrey", 0x696969}, {"gainsboro", 0xDCDCDC},
    {"whitesmoke", 0xF5F5F5}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"darkslategray", 0x2F4F4F}, {"darkslategrey", 0x2F4F4F}, {"lightblue", 0xADD8E6},
    {"lightgreen", 0x90EE90}, {"forestgreen", 0x228B22}, {"seagreen", 0x2E8B57},
    {"limegreen", 0x32CD32}, {"turquoise", 0x40E0D0}, {"goldenrod", 0xDAA520},
    {"darkorange", 0xFF8C00}, {"orangered", 0xFF4500}, {"firebrick", 0xB22222},
    {"hotpink", 0xFF69B4}, {"deeppink", 0xFF1493}, {"plum", 0xDDA0DD}, {"lavender", 0xE6E6FA},
    {"midnightblue", 0x191970}, {"dodgerblue", 0x1E90FF}, {"deepskyblue", 0x00BFFF},
    {"cornflowerblue", 0x6495ED}, {"sienna", 0xA0522D}, {"peru", 0xCD853F}, {"wheat", 0xF5DEB3},
};

// Parses a colour into 0x00BBGGRR; 0 when the text is not a colour.
int parseColor(const char *s, uint32_t *out) {
  while (isSpace(*s)) s++;
  if (*s == '#') {
    s++;
    int n = 0;
    uint32_t v = 0;
    // Reads up to seven digits so that a longer run can be told from six: "#12345678" stops at n =
    // 7 and is refused instead of being cut.
    while (n < 7) {
      char c = s[n];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + d;
      n++;
    }
    uint32_t r, g, b;
    if (n == 3) {
      // Multiplying by 17 repeats the digit: F gives 15 * 17 = 255, and 8 gives 136, which is
      // 0x88.
      r = ((v >> 8) & 15) * 17;
      g = ((v >> 4) & 15) * 17;
      b = (v & 15) * 17;
    } else if (n == 6) {
      r = (v >> 16) & 255;
      g = (v >> 8) & 255;
      b = v & 255;
    } else {
      return 0;
    }
    *out = r | (g << 8) | (b << 16);
    return 1;
  }
  if (strncmp(s, "rgb(", 4) == 0 || strncmp(s, "rgba(", 5) == 0) {
    // Both prefixes share their first three letters, so the fourth character tells how much to
    // skip. An alpha value after the three components is not read.
    s += s[3] == '(' ? 4 : 5;
    int c[3];
    for (int i = 0; i < 3; i++) {
      s = skipSpaceComma(s);
      float v;
      const char *e = parseNumber(s, &v);
      if (!e) return 0;
      s = e;
      if (*s == '%') {
        // 50% becomes 127.5, which the rounding below turns into 128.
        v = v * 255.0f / 100.0f;
        s++;
      }
      c[i] = v < 0 ? 0 : v > 255 ? 255 : (int)(v + 0.5f);
    }
    *out = (uint32_t)c[0] | ((uint32_t)c[1] << 8) | ((uint32_t)c[2] << 16);
    return 1;
  }
  size_t n = 0;
  while (s[n] && !isSpace(s[n]) && s[n] != ';') n++;
  for (const NamedColor &nc : kNamedColors) {
    // Comparing lengths first keeps a keyword from matching a longer word that begins with it; the
    // letters are compared without regard to case.
    if (strlen(nc.name) == n && _strnicmp(nc.name, s, n) == 0) {
      *out = ((nc.rgb >> 16) & 255) | (nc.rgb & 0xFF00) | ((nc.rgb & 255) << 16);
      return 1;
    }
  }
  return 0;
}

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

enum Units { U_USER, U_PX, U_PT, U_PC, U_MM, U_CM, U_IN, U_PERCENT, U_EM, U_EX };
struct Length {
  float value;
  int units;
};

Length parseLength(const char *s) {
  // Text without a number returns this 0 in user units, and a number with an unknown suffix stays
  // in user units too.
  Length l = {0, U_USER};
  while (isSpace(*s)) s++;
  const char *e = parseNumber(s, &l.value);
  if (!e) return l;
  if (e[0] == 'p' && e[1] == 'x') l.units = U_PX;
  else if (e[0] == 'p' && e[1] == 't') l.units = U_PT;
  else if (e[0] == 'p' && e[1] == 'c') l.units = U_PC;
  else if (e[0] == 'm' && e[1] == 'm') l.units = U_MM;
  else if (e[0] == 'c' && e[1] == 'm') l.units = U_CM;
  else if (e[0] == 'i' && e[1] == 'n') l.units = U_IN;
  else if (e[0] == '%') l.units = U_PERCENT;
  else if (e[0] == 'e' && e[1] == 'm') l.units = U_EM;
  else if (e[0] == 'e' && e[1] == 'x') l.units = U_EX;
  return l;
}

// ---- Parser state -------------------------------------------------------------------------

struct Attr {
  // Takes the element's own coordinates to those of the svg element. parseAttr composes an
  // element's transform on the right, so it acts on a point before the transforms of the
  // ancestors.
  float xform[6];
  int fillType;            // SvgPaintType; gradients by name until the end of the parse
  uint32_t fillColor;
  int fillCurrent;         // fill is currentColor
  float fillOpacity;
  // Has a meaning only while fillType stands for a gradient. Just the name is kept, so a gradient
  // may be defined after the shape that uses it.
  char fillGrad[kIdSize];
  int strokeType;
  uint32_t strokeColor;
  int strokeCurrent;
  float strokeOpacity;
  char strokeGrad[kIdSize];
  uint32_t color;          // currentColor
  float opacity;           // accumulated from the ancestors and this element
  float inheritedOpacity;  // the parent's accumulated opacity
  float strokeWidth;
  float miterLimit;
  int join, cap, fillRule;
  float fontSize;
  uint32_t stopColor;
  float stopOpacity;
  float stopOffset;
  int visible;
};

// A gradient as it was written. The flags and coordSet tell a given value from an absent one,
// because gradBuild takes absent values from the gradients reached through href.
struct GradData {
  char id[kIdSize];
  char href[kIdSize];
  int type;                // SVG_PAINT_LINEAR or SVG_PAINT_RADIAL
  int units, unitsSet;     // 0 objectBoundingBox, 1 userSpaceOnUse
  float xform[6];
  int xformSet;
  // Kept with their units, since a percentage gets its value only when the unit mode and the view
  // size are known, in gradBuild.
  Length x1, y1, x2, y2, cx, cy, r;
  unsigned coordSet;       // bit per coordinate above, in that order
  int spread, spreadSet;
  SvgStop *stops;
  int stopCount, stopCap;
  GradData *next;
};

// One class name with its declarations. A selector list gives one record per class name, and each
// record owns both of its strings.
struct Rule {
  char *name;
  char *decls;
  Rule *next;
};

// A shape while the parse runs: the public record first, then what gradients need later.
struct ShapeBuild {
  // Has to stay the first member: the image links the SvgShape records, and finishImage casts such
  // a pointer back to the ShapeBuild around it.
  SvgShape shape;
  char fillGrad[kIdSize];
  char strokeGrad[kIdSize];
  float xform[6];          // the element's transform
  float localBounds[4];    // geometry bounds before the transform
  float fillAlpha, strokeAlpha;
};

}  // namespace

// Allocated zeroed by svgParse, which relies on that for empty lists, null buffers and counters of
// 0.
struct SvgParser {
  Attr attr[SVG_MAX_DEPTH];
  int depth;               // top of attr
  int overflow;            // elements nested past the stack, ignored
  // Holds the start point and then three points per cubic, so npts is 1 + 3n after n segments. The
  // buffer is reused from one subpath to the next.
  float *pts;              // current subpath, local coordinates
  int npts, cpts;
  SvgPath *paths, *pathsTail;  // paths of the current element
  float lb[4];             // local bounds of the current element's geometry
  int lbSet;
  SvgImage *image;
  SvgShape *tail;
  int shapeCount;
  GradData *grads;
  GradData *currentGrad;
  Rule *rules;
  int inStyle;
  char *styleText;
  size_t styleLen, styleCap;
  int hidden;              // nesting depth of defs and other non-drawing containers
  int svgSeen;
  float viewMinx, viewMiny, viewWidth, viewHeight;
  int alignX, alignY, alignType;  // 0 min, 1 mid, 2 max; type 0 none, 1 meet, 2 slice
  float dpi;
  // Set when a required allocation fails or a subpath has too many points. Adding points,
  // finishing paths and the XML loop all stop at it, and svgParse then returns null.
  int failed;
};

namespace {

Attr *attrTop(SvgParser *p) { return &p->attr[p->depth]; }

void attrPush(SvgParser *p) {
  if (p->depth + 1 >= SVG_MAX_DEPTH) {
    p->overflow++;
    return;
  }
  // The whole record is copied, which is how inheritance works: whatever the element does not set
  // keeps the parent's value.
  p->attr[p->depth + 1] = p->attr[p->depth];
  p->depth++;
  p->attr[p->depth].inheritedOpacity = p->attr[p->depth - 1].opacity;
}
void attrPop(SvgParser *p) {
  // Elements beyond the stack are counted instead of stored, and the count has to go down first so
  // that each pop matches its own push.
  if (p->overflow) {
    p->overflow--;
    return;
  }
  if (p->depth > 0) p->depth--;
}

// Reference for horizontal percentages: the view box width, or the picture's own width where there
// is no view box.
float actualWidth(SvgParser *p) { return p->viewWidth > 0 ? p->viewWidth : p->image->width; }
float actualHeight(SvgParser *p) { return p->viewHeight > 0 ? p->viewHeight : p->image->height; }
float actualLength(SvgParser *p) {
  float w = actualWidth(p), h = actualHeight(p);
  // Lengths that are neither horizontal nor vertical refer to the diagonal over the square root of
  // 2: a 30 by 40 view gives 50 / 1.414 = 35.4, and a square one gives its side.
  return sqrtf(w * w + h * h) / sqrtf(2.0f);
}

// A length in pixels; percentages of ref.
float toPx(SvgParser *p, Length l, float ref) {
  float dpi = p->dpi;
  switch (l.units) {
    // At 96 dpi, 12pt is 12 / 72 * 96 = 16 pixels.
    case U_PT: return l.value / 72.0f * dpi;
    case U_PC: return l.value / 6.0f * dpi;
    case U_MM: return l.value / 25.4f * dpi;
    case U_CM: return l.value / 2.54f * dpi;
    case U_IN: return l.value * dpi;
    case U_EM: return l.value * attrTop(p)->fontSize;
    case U_EX: return l.value * attrTop(p)->fontSize * 0.52f;
    case U_PERCENT: return l.value / 100.0f * ref;
    default: return l.value;
  }
}
float coordX(SvgParser *p, const char *v) { return toPx(p, parseLength(v), actualWidth(p)); }
float coordY(SvgParser *p, const char *v) { return toPx(p, parseLength(v), actualHeight(p)); }
float lengthAny(SvgParser *p, const char *v) { return toPx(p, parseLength(v), actualLength(p)); }

float parseOpacity(const char *v) {
  Length l = parseLength(v);
  float o = l.units == U_PERCENT ? l.value / 100.0f : l.value;
  return clamp01(o);
}

// transform="..." into t (the list composed left to right).
void parseTransform(float *out, const char *s) {
  float t[6];
  xformIdentity(t);
  while (*s) {
    while (isSpace(*s) || *s == ',') s++;
    const char *name = s;
    while ((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z')) s++;
    size_t nlen = (size_t)(s - name);
    while (isSpace(*s)) s++;
    // Without a name and an opening bracket the list ends, and what was composed so far is kept.
    if (!nlen || *s != '(') break;
    s++;
    float a[6] = {0, 0, 0, 0, 0, 0};
    int na = 0;
    for (;;) {
      s = skipSpaceComma(s);
      if (*s == ')' || !*s) break;
      float v;
      const char *e = parseNumber(s, &v);
      if (!e) {
        // Steps over a character that starts no number, so that the loop always moves on.
        s++;
        continue;
      }
      if (na < 6) a[na++] = v;
      s = e;
    }
    if (*s == ')') s++;
    float m[6];
    xformIdentity(m);
    if (nlen == 6 && strncmp(name, "matrix", 6) == 0) {
      // With a count other than six m stays the identity, as it does for an unknown function name.
      if (na == 6) memcpy(m, a, sizeof m);
    } else if (nlen == 9 && strncmp(name, "translate", 9) == 0) {
      m[4] = a[0];
      m[5] = na > 1 ? a[1] : 0;
    } else if (nlen == 5 && strncmp(name, "scale", 5) == 0) {
      m[0] = a[0];
      m[3] = na > 1 ? a[1] : a[0];
    } else if (nlen == 6 && strncmp(name, "rotate", 6) == 0) {
      float r = a[0] * kPi / 180.0f, c = cosf(r), sn = sinf(r);
      float rot[6] = {c, sn, -sn, c, 0, 0};
      if (na >= 3) {
        // Turns about the point (a[1], a[2]): move it to the origin, rotate, move back. rotate(90
        // 10 0) leaves (10, 0) in place and takes (20, 0) to (10, 10).
        float t1[6] = {1, 0, 0, 1, a[1], a[2]}, t2[6] = {1, 0, 0, 1, -a[1], -a[2]};
        xformCompose(m, t1, rot);
        xformCompose(m, m, t2);
      } else {
        memcpy(m, rot, sizeof m);
      }
    } else if (nlen == 5 && strncmp(name, "skewX", 5) == 0) {
      m[2] = tanf(a[0] * kPi / 180.0f);
    } else if (nlen == 5 && strncmp(name, "skewY", 5) == 0) {
      m[1] = tanf(a[0] * kPi / 180.0f);
    }
    // Composed on the right, so the function listed last meets the point first: "translate(10)
    // scale(2)" takes x = 3 to 16.
    xformCompose(t, t, m);
  }
  memcpy(out, t, sizeof t);
}

// A fill or stroke value.
void parsePaint(const char *v, int *type, uint32_t *color, int *current, char *grad) {
  while (isSpace(*v)) v++;
  if (strncmp(v, "none", 4) == 0) {
    *type = SVG_PAINT_NONE;
    *current = 0;
  } else if (strncmp(v, "url(", 4) == 0) {
    parseUrl(grad, v);
    *type = SVG_PAINT_LINEAR;  // the kind is known once the gradient is resolved
    *current = 0;
  } else if (strncmp(v, "currentColor", 12) == 0) {
    *type = SVG_PAINT_COLOR;
    *current = 1;
  } else if (strncmp(v, "inherit", 7) == 0) {
    // keep the inherited paint
  } else {
    uint32_t c;
    // Text that is not a colour leaves type, colour and flag alone, so the inherited paint stays
    // in force.
    if (parseColor(v, &c)) {
      *type = SVG_PAINT_COLOR;
      *color = c;
      *current = 0;
    }
  }
}

// name need not end at n, since it may point into the middle of a declaration list; length and
// bytes are therefore both compared.
bool nameIs(const char *name, size_t n, const char *what) { return strlen(what) == n && strncmp(name, what, n) == 0; }

// One presentation attribute or style declaration; 1 when the name is one of them.
int parseAttr(SvgParser *p, const char *name, size_t n, const char *v) {
  Attr *a = attrTop(p);
  if (nameIs(name, n, "style")) {
    return 0;  // handled by the caller
  } else if (nameIs(name, n, "display")) {
    if (strstr(v, "none")) a->visible = 0;
  } else if (nameIs(name, n, "visibility")) {
    a->visible = !(strstr(v, "hidden") || strstr(v, "collapse"));
  } else if (nameIs(name, n, "fill")) {
    parsePaint(v, &a->fillType, &a->fillColor, &a->fillCurrent, a->fillGrad);
  } else if (nameIs(name, n, "stroke")) {
    parsePaint(v, &a->strokeType, &a->strokeColor, &a->strokeCurrent, a->strokeGrad);
  } else if (nameIs(name, n, "color")) {
    uint32_t c;
    if (parseColor(v, &c)) a->color = c;
  } else if (nameIs(name, n, "opacity")) {
    // Starts from the parent's value instead of the current one, so an opacity given as an
    // attribute and again in style replaces the first: under a parent of 0.5, 0.8 and then 0.4
    // give 0.2, not 0.16.
    a->opacity = a->inheritedOpacity * parseOpacity(v);
  } else if (nameIs(name, n, "fill-opacity")) {
    a->fillOpacity = parseOpacity(v);
  } else if (nameIs(name, n, "stroke-opacity")) {
    a->strokeOpacity = parseOpacity(v);
  } else if (nameIs(name, n, "stroke-width")) {
    float w = lengthAny(p, v);
    // A negative width is ignored and the inherited one stays; the miter limit and the font size
    // below are guarded in the same way.
    if (w >= 0) a->strokeWidth = w;
  } else if (nameIs(name, n, "stroke-miterlimit")) {
    float m;
    if (parseNumber(v, &m) && m >= 1) a->miterLimit = m;
  } else if (nameIs(name, n, "stroke-linejoin")) {
    while (isSpace(*v)) v++;
    if (strncmp(v, "round", 5) == 0) a->join = SVG_JOIN_ROUND;
    else if (strncmp(v, "bevel", 5) == 0) a->join = SVG_JOIN_BEVEL;
    else if (strncmp(v, "miter", 5) == 0) a->join = SVG_JOIN_MITER;
  } else if (nameIs(name, n, "stroke-linecap")) {
    while (isSpace(*v)) v++;
    if (strncmp(v, "round", 5) == 0) a->cap = SVG_CAP_ROUND;
    else if (strncmp(v, "square", 6) == 0) a->cap = SVG_CAP_SQUARE;
    else if (strncmp(v, "butt", 4) == 0) a->cap = SVG_CAP_BUTT;
  } else if (nameIs(name, n, "fill-rule")) {
    while (isSpace(*v)) v++;
    if (strncmp(v, "evenodd", 7) == 0) a->fillRule = SVG_FILL_EVENODD;
    else if (strncmp(v, "nonzero", 7) == 0) a->fillRule = SVG_FILL_NONZERO;
  } else if (nameIs(name, n, "font-size")) {
    float f = lengthAny(p, v);
    if (f > 0) a->fontSize = f;
  } else if (nameIs(name, n, "transform")) {
    float t[6];
    parseTransform(t, v);
    xformCompose(a->xform, a->xform, t);
  } else if (nameIs(name, n, "stop-color")) {
    uint32_t c;
    while (isSpace(*v)) v++;
    if (strncmp(v, "currentColor", 12) == 0) a->stopColor = a->color;
    else if (parseColor(v, &c)) a->stopColor = c;
  } else if (nameIs(name, n, "stop-opacity")) {
    a->stopOpacity = parseOpacity(v);
  } else if (nameIs(name, n, "offset")) {
    Length l = parseLength(v);
    a->stopOffset = clamp01(l.units == U_PERCENT ? l.value / 100.0f : l.value);
  } else {
    return 0;
  }
  return 1;
}

// Declarations "name: value; ..." of a style attribute or a class rule.
void applyDeclarations(SvgParser *p, const char *text) {
  const char *s = text;
  while (*s) {
    while (isSpace(*s) || *s == ';') s++;
    const char *start = s;
    while (*s && *s != ';') s++;
    const char *end = s;
    while (end > start && (isSpace(end[-1]) || end[-1] == ';')) end--;
    if (end == start) continue;
    const char *colon = (const char *)memchr(start, ':', (size_t)(end - start));
    // A part without a colon is passed over and reading goes on after the next semicolon.
    if (!colon) continue;
    const char *ne = colon;
    while (ne > start && isSpace(ne[-1])) ne--;
    const char *vs = colon + 1;
    while (vs < end && isSpace(*vs)) vs++;
    // parseAttr needs a terminated value and the source text is const, so the value is copied; one
    // longer than 511 bytes is cut.
    char value[512];
    size_t vl = (size_t)(end - vs);
    if (vl >= sizeof value) vl = sizeof value - 1;
    memcpy(value, vs, vl);
    value[vl] = 0;
    parseAttr(p, start, (size_t)(ne - start), value);
  }
}

}  // namespace

// ---- Class rules from <style> --------------------------------------------------------------

void svgStyleCollect(SvgParser *p, const char *text) {
  if (!p || !text) return;
  const char *s = text;
  while (*s) {
    const char *names[kMaxRuleNames];
    size_t lens[kMaxRuleNames];
    int count = 0;
    // Selectors up to '{'.
    for (;;) {
      while (isSpace(*s) || *s == ',') s++;
      if (!*s || *s == '{') break;
      const char *tok = s;
      while (*s && !isSpace(*s) && *s != ',' && *s != '{') s++;
      // Keeps the class names of the selector list without their dot. For ".a, .b, rect
      // {fill:red}" both a and b get a rule, while rect is passed over.
      if (tok[0] == '.' && s - tok > 1 && count < kMaxRuleNames) {
        names[count] = tok + 1;
        lens[count] = (size_t)(s - tok - 1);
        count++;
      }
    }
    if (!*s) return;  // no '{': the names of this rule are dropped
    s++;
    const char *decl = s;
    while (*s && *s != '}') s++;
    size_t dlen = (size_t)(s - decl);
    for (int i = 0; i < count; i++) {
      Rule *r = (Rule *)calloc(1, sizeof(Rule));
      char *name = (char *)malloc(lens[i] + 1);
      char *decls = (char *)malloc(dlen + 1);
      // Since free accepts null, a partial failure releases what was obtained and loses just this
      // name's rule.
      if (!r || !name || !decls) {
        free(r);
        free(name);
        free(decls);
        continue;
      }
      memcpy(name, names[i], lens[i]);
      name[lens[i]] = 0;
      memcpy(decls, decl, dlen);
      decls[dlen] = 0;
      r->name = name;
      r->decls = decls;
      r->next = p->rules;
      p->rules = r;
    }
    if (*s == '}') s++;
  }
}

// Splits the value at white space and applies each rule whose name equals a token exactly, case
// included. A class without a rule does nothing.
void svgClassApply(SvgParser *p, const char *value) {
  if (!p || !value) return;
  const char *s = value;
  while (*s) {
    while (isSpace(*s)) s++;
    const char *tok = s;
    while (*s && !isSpace(*s)) s++;
    size_t n = (size_t)(s - tok);
    if (!n) continue;
    for (Rule *r = p->rules; r; r = r->next)
      if (strlen(r->name) == n && strncmp(r->name, tok, n) == 0) applyDeclarations(p, r->decls);
  }
}

namespace {

// Applies the element's presentation attributes, style and class in document order.
void parseAttribs(SvgParser *p, const char **attrs, int count) {
  for (int i = 0; i + 1 < count; i += 2) {
    const char *name = attrs[i], *v = attrs[i + 1];
    if (strcmp(name, "style") == 0) applyDeclarations(p, v);
    else if (strcmp(name, "class") == 0) svgClassApply(p, v);
    else parseAttr(p, name, strlen(name), v);
  }
}

// attrs alternates names and values, hence the step of two. Null tells an absent attribute from an
// empty one.
const char *findAttr(const char **attrs, int count, const char *name) {
  for (int i = 0; i + 1 < count; i += 2)
    if (strcmp(attrs[i], name) == 0) return attrs[i + 1];
  return nullptr;
}

// ---- Geometry of the current element ----

void boundsAdd(SvgParser *p, float x, float y) {
  // The first point sets all four sides; growing from zeros would pull the origin into the bounds.
  if (!p->lbSet) {
    p->lb[0] = p->lb[2] = x;
    p->lb[1] = p->lb[3] = y;
    p->lbSet = 1;
    return;
  }
  if (x < p->lb[0]) p->lb[0] = x;
  if (y < p->lb[1]) p->lb[1] = y;
  if (x > p->lb[2]) p->lb[2] = x;
  if (y > p->lb[3]) p->lb[3] = y;
}

// Tight bounds of one cubic: its ends and the extremes where the derivative is zero.
void cubicBounds(SvgParser *p, const float *c) {
  boundsAdd(p, c[0], c[1]);
  boundsAdd(p, c[6], c[7]);
  for (int axis = 0; axis < 2; axis++) {
    double v0 = c[axis], v1 = c[2 + axis], v2 = c[4 + axis], v3 = c[6 + axis];
    // Coefficients of a third of the derivative, a*t*t + b*t + cc. The values 0, 1, 1, 0 give a =
    // 0, b = -2 and cc = 1, so the linear case finds t = 0.5, where the curve reaches 0.75.
    double a = -v0 + 3 * v1 - 3 * v2 + v3, b = 2 * (v0 - 2 * v1 + v2), cc = v1 - v0;
    double roots[2];
    int nr = 0;
    if (fabs(a) < 1e-12) {
      if (fabs(b) > 1e-12) roots[nr++] = -cc / b;
    } else {
      double disc = b * b - 4 * a * cc;
      if (disc >= 0) {
        double sq = sqrt(disc);
        roots[nr++] = (-b + sq) / (2 * a);
        roots[nr++] = (-b - sq) / (2 * a);
      }
    }
    for (int i = 0; i < nr; i++) {
      double t = roots[i];
      // Roots outside the open range lie off this piece, and its two ends have been added already.
      if (t <= 0 || t >= 1) continue;
      double mt = 1 - t;
      double pt[2];
      for (int k = 0; k < 2; k++)
        pt[k] = mt * mt * mt * c[k] + 3 * mt * mt * t * c[2 + k] + 3 * mt * t * t * c[4 + k] + t * t * t * c[6 + k];
      // Just one axis has its extreme here, but the point lies on the curve, so adding both
      // coordinates cannot make the box too large.
      boundsAdd(p, (float)pt[0], (float)pt[1]);
    }
  }
}

void addPoint(SvgParser *p, float x, float y) {
  if (p->failed) return;
  if (p->npts >= SVG_MAX_PATH_POINTS) {
    p->failed = 1;
    return;
  }
  if (p->npts + 1 > p->cpts) {
    int cap = p->cpts ? p->cpts * 2 : 64;
    // Room doubles from 64 points, each taking two floats. p->pts changes only on success, so
    // parserFree can still release the old block after a failure.
    float *n = (float *)realloc(p->pts, (size_t)cap * 2 * sizeof(float));
    if (!n) {
      p->failed = 1;
      return;
    }
    p->pts = n;
    p->cpts = cap;
  }
  p->pts[p->npts * 2] = x;
  p->pts[p->npts * 2 + 1] = y;
  p->npts++;
}

void cubicTo(SvgParser *p, float c1x, float c1y, float c2x, float c2y, float x, float y) {
  // A segment starts at the last stored point, so without one there is nothing to continue.
  if (p->npts == 0) return;
  addPoint(p, c1x, c1y);
  addPoint(p, c2x, c2y);
  addPoint(p, x, y);
  if (p->failed) return;
  // The piece consists of the three points just added and the end of the one before, eight floats
  // beginning at point npts - 4.
  cubicBounds(p, &p->pts[(p->npts - 4) * 2]);
}

void lineTo(SvgParser *p, float x, float y) {
  if (p->npts == 0) return;
  float px = p->pts[(p->npts - 1) * 2], py = p->pts[(p->npts - 1) * 2 + 1];
  float dx = x - px, dy = y - py;
  // Lines are stored as cubics too, so that paths have a single form. The controls sit at one and
  // two thirds: (0, 0) to (3, 0) gets (1, 0) and (2, 0).
  cubicTo(p, px + dx / 3.0f, py + dy / 3.0f, x - dx / 3.0f, y - dy / 3.0f, x, y);
}

// Ends the current subpath: its points, transformed, become one SvgPath of the element.
void pathFinish(SvgParser *p, int closed) {
  if (p->failed || p->npts < 4) {  // a lone move draws nothing
    p->npts = 0;
    return;
  }
  SvgPath *path = (SvgPath *)calloc(1, sizeof(SvgPath));
  float *pts = (float *)malloc((size_t)p->npts * 2 * sizeof(float));
  if (!path || !pts) {
    free(path);
    free(pts);
    p->failed = 1;
    p->npts = 0;
    return;
  }
  // Transformed only now because arcTo and cubicBounds need the stored points in the element's own
  // coordinates. The copy goes to the path, and the parser's buffer is free for the next subpath.
  const float *t = attrTop(p)->xform;
  for (int i = 0; i < p->npts; i++) xformPoint(t, p->pts[i * 2], p->pts[i * 2 + 1], &pts[i * 2], &pts[i * 2 + 1]);
  path->pts = pts;
  path->pointCount = p->npts;
  path->closed = closed;
  if (p->pathsTail) p->pathsTail->next = path;
  else p->paths = path;
  p->pathsTail = path;
  p->npts = 0;
}

void freePaths(SvgPath *path) {
  while (path) {
    SvgPath *n = path->next;
    free(path->pts);
    free(path);
    path = n;
  }
}

uint32_t withAlpha(uint32_t rgb, float alpha) {
  // Rounds to the nearest step, so 0.5 gives 128. An alpha byte already in rgb is replaced, and a
  // caller that wants to keep it has to multiply it in first.
  int a = (int)(clamp01(alpha) * 255.0f + 0.5f);
  return (rgb & 0xFFFFFFu) | ((uint32_t)a << 24);
}

// Turns the element's collected paths into a shape with the current attributes.
void shapeAdd(SvgParser *p) {
  SvgPath *paths = p->paths;
  // The list leaves the parser here, so each way out of this function has to free the paths or
  // hand them to the shape.
  p->paths = p->pathsTail = nullptr;
  Attr *a = attrTop(p);
  if (!paths || p->failed) {
    freePaths(paths);
    return;
  }
  // Shapes past the limit are dropped without failing the parse, so the picture keeps those read
  // before.
  if (p->hidden || !a->visible || p->shapeCount >= SVG_MAX_SHAPES) {
    freePaths(paths);
    return;
  }
  ShapeBuild *b = (ShapeBuild *)calloc(1, sizeof(ShapeBuild));
  if (!b) {
    freePaths(paths);
    p->failed = 1;
    return;
  }
  SvgShape *s = &b->shape;
  s->paths = paths;
  s->opacity = a->opacity;
  // The width is a single number and cannot follow an uneven scale, so it grows by the square root
  // of the area factor: scale(2, 8) has a determinant of 16 and makes the stroke 4 times as wide.
  s->strokeWidth = a->strokeWidth * sqrtf(fabsf(a->xform[0] * a->xform[3] - a->xform[1] * a->xform[2]));
  s->miterLimit = a->miterLimit;
  s->join = a->join;
  s->cap = a->cap;
  s->fillRule = a->fillRule;
  memcpy(b->xform, a->xform, sizeof b->xform);
  memcpy(b->localBounds, p->lb, sizeof b->localBounds);
  b->fillAlpha = a->fillOpacity * a->opacity;
  b->strokeAlpha = a->strokeOpacity * a->opacity;
  // For a url this is still the provisional linear type; the copied name and fillAlpha wait in the
  // ShapeBuild until finishImage resolves them.
  s->fill.type = a->fillType;
  if (a->fillType == SVG_PAINT_COLOR) s->fill.color = withAlpha(a->fillCurrent ? a->color : a->fillColor, b->fillAlpha);
  else if (a->fillType != SVG_PAINT_NONE) memcpy(b->fillGrad, a->fillGrad, kIdSize);
  s->stroke.type = a->strokeType;
  if (a->strokeType == SVG_PAINT_COLOR)
    s->stroke.color = withAlpha(a->strokeCurrent ? a->color : a->strokeColor, b->strokeAlpha);
  else if (a->strokeType != SVG_PAINT_NONE) memcpy(b->strokeGrad, a->strokeGrad, kIdSize);
  // A transform that flattens the shape also brings the width to 0, and the stroke is then not
  // painted.
  if (s->strokeWidth <= 0) s->stroke.type = SVG_PAINT_NONE;
  // Bounds in user space (after the element transform) for now.
  int first = 1;
  for (SvgPath *path = paths; path; path = path->next)
    for (int i = 0; i < path->pointCount; i++) {
      // Control points count here, so these bounds may exceed the curve itself, unlike the tight
      // localBounds that gradients use.
      float x = path->pts[i * 2], y = path->pts[i * 2 + 1];
      if (first) {
        s->bounds[0] = s->bounds[2] = x;
        s->bounds[1] = s->bounds[3] = y;
        first = 0;
      }
      if (x < s->bounds[0]) s->bounds[0] = x;
      if (y < s->bounds[1]) s->bounds[1] = y;
      if (x > s->bounds[2]) s->bounds[2] = x;
      if (y > s->bounds[3]) s->bounds[3] = y;
    }
  if (p->tail) p->tail->next = s;
  else p->image->shapes = s;
  // Appending at the tail keeps the shapes in document order.
  p->tail = s;
  p->shapeCount++;
}

// Clears points, bounds and paths that an earlier element left behind, so that shapeAdd sees the
// geometry of the current element alone.
void beginShape(SvgParser *p) {
  p->npts = 0;
  p->lbSet = 0;
  p->lb[0] = p->lb[1] = p->lb[2] = p->lb[3] = 0;
  freePaths(p->paths);
  p->paths = p->pathsTail = nullptr;
}

// Elliptical arc from the current point (SVG endpoint parameterisation) as cubic pieces.
void arcTo(SvgParser *p, float rx, float ry, float angle, int large, int sweep, float x2, float y2) {
  if (p->npts == 0) return;
  float x1 = p->pts[(p->npts - 1) * 2], y1 = p->pts[(p->npts - 1) * 2 + 1];
  if (x1 == x2 && y1 == y2) return;
  rx = fabsf(rx);
  ry = fabsf(ry);
  // The formulas below divide by both radii, so an arc with a vanishing radius is drawn as a line.
  if (rx < 1e-6f || ry < 1e-6f) {
    lineTo(p, x2, y2);
    return;
  }
  double phi = angle * kPi / 180.0, cs = cos(phi), sn = sin(phi);
  double dx2 = (x1 - x2) / 2.0, dy2 = (y1 - y2) / 2.0;
  // Half the chord, turned into the axes of the ellipse, where the centre can be found without the
  // rotation.
  double x1p = cs * dx2 + sn * dy2, y1p = -sn * dx2 + cs * dy2;
  double rx2 = (double)rx * rx, ry2 = (double)ry * ry;
  double lambda = x1p * x1p / rx2 + y1p * y1p / ry2;
  // Radii too short to span the end points are enlarged together until they just reach: radius 1
  // from (0, 0) to (4, 0) has lambda = 4 and becomes 2.
  if (lambda > 1) {
    double l = sqrt(lambda);
    rx = (float)(rx * l);
    ry = (float)(ry * l);
    rx2 = (double)rx * rx;
    ry2 = (double)ry * ry;
  }
  double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p, den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  // When the radii just reach, rounding can leave num a little below zero; the coefficient 0 then
  // puts the centre midway between the end points.
  double coef = den > 0 && num > 0 ? sqrt(num / den) : 0;
  // Two ellipses of this size pass through both points, one centre on each side of the chord; the
  // sign picks the one that fits the two flags.
  if (large == sweep) coef = -coef;
  double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
  double cx = cs * cxp - sn * cyp + (x1 + x2) / 2.0, cy = sn * cxp + cs * cyp + (y1 + y2) / 2.0;
  auto angleOf = [](double ux, double uy, double vx, double vy) { return atan2(ux * vy - uy * vx, ux * vx + uy * vy); };
  double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry, vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  double theta = angleOf(1, 0, ux, uy), delta = angleOf(ux, uy, vx, vy);
  // atan2 returns at most half a turn either way, so the angle is moved by a full turn when its
  // sign disagrees with sweep: +90 degrees with sweep off becomes -270.
  if (!sweep && delta > 0) delta -= 2 * kPi;
  if (sweep && delta < 0) delta += 2 * kPi;
  // A piece covers at most a quarter turn. The small amount taken off keeps a rounding error from
  // adding one, so 180 degrees gives 2 pieces and not 3.
  int segs = (int)ceil(fabs(delta) / (kPi / 2) - 1e-6);
  if (segs < 1) segs = 1;
  // k scales the tangent to the control points. For a quarter turn it is 4/3 * tan(22.5 degrees) =
  // 0.5523, the same distance as kKappa.
  double step = delta / segs, k = 4.0 / 3.0 * tan(step / 4);
  auto pointAt = [&](double t, double *px, double *py, double *tx, double *ty) {
    double ct = cos(t), st = sin(t);
    *px = cx + rx * ct * cs - ry * st * sn;
    *py = cy + rx * ct * sn + ry * st * cs;
    *tx = -rx * st * cs - ry * ct * sn;
    *ty = -rx * st * sn + ry * ct * cs;
  };
  double ax, ay, atx, aty;
  pointAt(theta, &ax, &ay, &atx, &aty);
  for (int i = 1; i <= segs; i++) {
    double bx, by, btx, bty;
    pointAt(theta + step * i, &bx, &by, &btx, &bty);
    // The last piece ends on the given point itself, so the error of the trigonometry does not
    // shift the start of the next segment.
    if (i == segs) {
      bx = x2;
      by = y2;
    }
    cubicTo(p, (float)(ax + k * atx), (float)(ay + k * aty), (float)(bx - k * btx), (float)(by - k * bty), (float)bx,
            (float)by);
    ax = bx;
    ay = by;
    atx = btx;
    aty = bty;
  }
}

// Handles one command with its arguments per pass and repeats the command when more numbers
// follow. The current point is tracked here while lineTo, cubicTo and arcTo start from the last
// stored point, so a command has to move both.
void parsePathData(SvgParser *p, const char *d) {
  const char *s = d;
  char cmd = 0;
  float cx = 0, cy = 0, sx = 0, sy = 0;   // current point, subpath start
  float lcx = 0, lcy = 0;                 // last control point for S and T
  char lastCmd = 0;
  int open = 0;                           // a subpath is being built
  while (*s && !p->failed) {
    s = skipSpaceComma(s);
    if (!*s) break;
    if ((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z')) {
      cmd = *s++;
      if (cmd == 'z' || cmd == 'Z') {
        if (open) {
          // The closing line is added even when the point is back at the start. It also gives "M5
          // 5z" four points, so pathFinish keeps that subpath.
          lineTo(p, sx, sy);
          pathFinish(p, 1);
          open = 0;
        }
        cx = sx;
        cy = sy;
        lastCmd = cmd;
        continue;
      }
      if (!strchr("MmLlHhVvCcSsQqTtAa", cmd)) break;  // unknown command ends the data
    } else if (!cmd || cmd == 'z' || cmd == 'Z') {
      break;  // numbers without a command
    }
    int want = 0;
    switch (cmd) {
      case 'M': case 'm': case 'L': case 'l': case 'T': case 't': want = 2; break;
      case 'H': case 'h': case 'V': case 'v': want = 1; break;
      case 'C': case 'c': want = 6; break;
      case 'S': case 's': case 'Q': case 'q': want = 4; break;
      case 'A': case 'a': want = 7; break;
    }
    float a[7];
    int got = 0;
    for (; got < want; got++) {
      s = skipSpaceComma(s);
      // Arc flags are single characters that may run into the next number: "a5 5 0 0110 10" has
      // the flags 0 and 1 and ends at 10, 10.
      if ((cmd == 'A' || cmd == 'a') && (got == 3 || got == 4)) {
        if (*s != '0' && *s != '1') break;
        a[got] = (float)(*s - '0');
        s++;
        continue;
      }
      const char *e = parseNumber(s, &a[got]);
      if (!e) break;
      s = e;
    }
    if (got < want) break;  // malformed: keep what was read so far
    // Lower-case letters, the relative commands, follow the upper-case ones in ASCII.
    bool rel = cmd >= 'a';
    float ox = rel ? cx : 0, oy = rel ? cy : 0;
    if (!open && cmd != 'M' && cmd != 'm') {
      // drawing after a close starts a new subpath at the current point
      addPoint(p, cx, cy);
      sx = cx;
      sy = cy;
      open = 1;
    }
    switch (cmd) {
      case 'M': case 'm':
        if (open) pathFinish(p, 0);
        cx = a[0] + ox;
        cy = a[1] + oy;
        p->npts = 0;
        addPoint(p, cx, cy);
        sx = cx;
        sy = cy;
        open = 1;
        cmd = rel ? 'l' : 'L';  // further pairs are lines
        lcx = cx;
        lcy = cy;
        lastCmd = 'M';
        continue;
      case 'L': case 'l':
        cx = a[0] + ox;
        cy = a[1] + oy;
        lineTo(p, cx, cy);
        break;
      case 'H': case 'h':
        cx = a[0] + ox;
        lineTo(p, cx, cy);
        break;
      case 'V': case 'v':
        cy = a[0] + (rel ? cy : 0);
        lineTo(p, cx, cy);
        break;
      case 'C': case 'c':
        cubicTo(p, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
        lcx = a[2] + ox;
        lcy = a[3] + oy;
        cx = a[4] + ox;
        cy = a[5] + oy;
        // The continue below skips the assignment of 'L' after the switch, which would make a
        // following S forget this control point.
        lastCmd = 'C';
        continue;
      case 'S': case 's': {
        float c1x = cx, c1y = cy;
        // After a cubic the first control mirrors the last one about the current point: at (10, 0)
        // with the control (8, 3) it is (12, -3). After other commands it is the current point.
        if (lastCmd == 'C') {
          c1x = 2 * cx - lcx;
          c1y = 2 * cy - lcy;
        }
        cubicTo(p, c1x, c1y, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
        lcx = a[0] + ox;
        lcy = a[1] + oy;
        cx = a[2] + ox;
        cy = a[3] + oy;
        lastCmd = 'C';
        continue;
      }
      case 'Q': case 'q': case 'T': case 't': {
        float qx, qy, ex, ey;
        if (cmd == 'Q' || cmd == 'q') {
          qx = a[0] + ox;
          qy = a[1] + oy;
          ex = a[2] + ox;
          ey = a[3] + oy;
        } else {
          // T mirrors the quadratic control of the Q or T before it. That is why lcx holds this
          // control and not a cubic one, and why lastCmd tells 'Q' from 'C'.
          qx = lastCmd == 'Q' ? 2 * cx - lcx : cx;
          qy = lastCmd == 'Q' ? 2 * cy - lcy : cy;
          ex = a[0] + ox;
          ey = a[1] + oy;
        }
        // Raises the quadratic to a cubic, each control lying two thirds of the way from an end to
        // the quadratic control: (0, 0), (3, 6), (6, 0) give (2, 4) and (4, 4).
        cubicTo(p, cx + 2.0f / 3.0f * (qx - cx), cy + 2.0f / 3.0f * (qy - cy), ex + 2.0f / 3.0f * (qx - ex),
                ey + 2.0f / 3.0f * (qy - ey), ex, ey);
        lcx = qx;
        lcy = qy;
        cx = ex;
        cy = ey;
        lastCmd = 'Q';
        continue;
      }
      case 'A': case 'a':
        arcTo(p, a[0], a[1], a[2], a[3] != 0, a[4] != 0, a[5] + ox, a[6] + oy);
        cx = a[5] + ox;
        cy = a[6] + oy;
        break;
    }
    lastCmd = 'L';
  }
  // Malformed data ends up here as well, so the segments read before it are still drawn.
  if (open) pathFinish(p, 0);
}

// Starts at the rightmost point and adds four quarter curves, each beginning where the last one
// ended. The callers check that both radii are positive.
void ellipsePath(SvgParser *p, float cx, float cy, float rx, float ry) {
  addPoint(p, cx + rx, cy);
  cubicTo(p, cx + rx, cy + ry * kKappa, cx + rx * kKappa, cy + ry, cx, cy + ry);
  cubicTo(p, cx - rx * kKappa, cy + ry, cx - rx, cy + ry * kKappa, cx - rx, cy);
  cubicTo(p, cx - rx, cy - ry * kKappa, cx - rx * kKappa, cy - ry, cx, cy - ry);
  cubicTo(p, cx + rx * kKappa, cy - ry, cx + rx, cy - ry * kKappa, cx + rx, cy);
  pathFinish(p, 1);
}

void parseRect(SvgParser *p, const char **attrs, int n) {
  const char *v;
  float x = (v = findAttr(attrs, n, "x")) ? coordX(p, v) : 0;
  float y = (v = findAttr(attrs, n, "y")) ? coordY(p, v) : 0;
  float w = (v = findAttr(attrs, n, "width")) ? coordX(p, v) : 0;
  float h = (v = findAttr(attrs, n, "height")) ? coordY(p, v) : 0;
  // -1 marks an absent radius and so tells it from a given 0; a radius given alone is copied to
  // the other below.
  float rx = (v = findAttr(attrs, n, "rx")) ? fabsf(coordX(p, v)) : -1;
  float ry = (v = findAttr(attrs, n, "ry")) ? fabsf(coordY(p, v)) : -1;
  if (rx < 0 && ry >= 0) rx = ry;
  if (ry < 0 && rx >= 0) ry = rx;
  if (rx < 0) rx = 0;
  if (ry < 0) ry = 0;
  // Limited after the copying and per axis: in a 20 by 10 rect, rx = 8 alone makes ry 8 too, and
  // then ry drops to 5 while rx stays 8.
  if (rx > w / 2) rx = w / 2;
  if (ry > h / 2) ry = h / 2;
  if (!(w > 0 && h > 0)) return;
  if (rx < 1e-4f || ry < 1e-4f) {
    addPoint(p, x, y);
    lineTo(p, x + w, y);
    lineTo(p, x + w, y + h);
    lineTo(p, x, y + h);
    lineTo(p, x, y);
  } else {
    addPoint(p, x + rx, y);
    lineTo(p, x + w - rx, y);
    // The controls are measured from the corner: 1 - kKappa of the radius from there is kKappa of
    // it from the start of the curve.
    cubicTo(p, x + w - rx * (1 - kKappa), y, x + w, y + ry * (1 - kKappa), x + w, y + ry);
    lineTo(p, x + w, y + h - ry);
    cubicTo(p, x + w, y + h - ry * (1 - kKappa), x + w - rx * (1 - kKappa), y + h, x + w - rx, y + h);
    lineTo(p, x + rx, y + h);
    cubicTo(p, x + rx * (1 - kKappa), y + h, x, y + h - ry * (1 - kKappa), x, y + h - ry);
    lineTo(p, x, y + ry);
    cubicTo(p, x, y + ry * (1 - kKappa), x + rx * (1 - kKappa), y, x + rx, y);
  }
  pathFinish(p, 1);
}

void parsePoly(SvgParser *p, const char *pts, int closed) {
  const char *s = pts;
  int n = 0;
  float first[2] = {0, 0};
  while (s && *s) {
    s = skipSpaceComma(s);
    float x, y;
    const char *e = parseNumber(s, &x);
    if (!e) break;
    e = skipSpaceComma(e);
    const char *e2 = parseNumber(e, &y);
    // A last number without its partner, like malformed text, ends the list and leaves the points
    // read so far.
    if (!e2) break;
    s = e2;
    if (n == 0) {
      addPoint(p, x, y);
      first[0] = x;
      first[1] = y;
    } else {
      lineTo(p, x, y);
    }
    n++;
  }
  if (closed && n > 0) lineTo(p, first[0], first[1]);
  pathFinish(p, closed);
}

// ---- Gradients ----

GradData *gradFind(SvgParser *p, const char *id) {
  if (!id[0]) return nullptr;
  for (GradData *g = p->grads; g; g = g->next)
    if (strcmp(g->id, id) == 0) return g;
  return nullptr;
}

void gradStart(SvgParser *p, int type, const char **attrs, int n) {
  GradData *g = (GradData *)calloc(1, sizeof(GradData));
  if (!g) {
    p->failed = 1;
    return;
  }
  g->type = type;
  xformIdentity(g->xform);
  for (int i = 0; i + 1 < n; i += 2) {
    const char *name = attrs[i], *v = attrs[i + 1];
    if (strcmp(name, "id") == 0) copyId(g->id, v, strlen(v));
    else if (strcmp(name, "xlink:href") == 0 || strcmp(name, "href") == 0) copyId(g->href, v[0] == '#' ? v + 1 : v, strlen(v));
    else if (strcmp(name, "gradientUnits") == 0) {
      g->units = strcmp(v, "userSpaceOnUse") == 0 ? 1 : 0;
      g->unitsSet = 1;
    } else if (strcmp(name, "gradientTransform") == 0) {
      parseTransform(g->xform, v);
      g->xformSet = 1;
    } else if (strcmp(name, "spreadMethod") == 0) {
      g->spread = strcmp(v, "reflect") == 0 ? SVG_SPREAD_REFLECT : strcmp(v, "repeat") == 0 ? SVG_SPREAD_REPEAT : SVG_SPREAD_PAD;
      g->spreadSet = 1;
    } else {
      static const char *const kCoords[] = {"x1", "y1", "x2", "y2", "cx", "cy", "r"};
      // Has the same order as kCoords, so k stands for the name, the field and the bit in coordSet
      // alike: cx is k = 4 and sets bit value 16.
      Length *dst[] = {&g->x1, &g->y1, &g->x2, &g->y2, &g->cx, &g->cy, &g->r};
      for (int k = 0; k < 7; k++)
        if (strcmp(name, kCoords[k]) == 0) {
          *dst[k] = parseLength(v);
          g->coordSet |= 1u << k;
        }
    }
  }
  g->next = p->grads;
  p->grads = g;
  // The stop elements that follow go to this gradient until endElement clears the pointer.
  p->currentGrad = g;
}

void gradAddStop(SvgParser *p) {
  GradData *g = p->currentGrad;
  if (!g || g->stopCount >= kMaxStops) return;
  if (g->stopCount == g->stopCap) {
    int cap = g->stopCap ? g->stopCap * 2 : 8;
    SvgStop *n = (SvgStop *)realloc(g->stops, (size_t)cap * sizeof(SvgStop));
    if (!n) return;
    g->stops = n;
    g->stopCap = cap;
  }
  Attr *a = attrTop(p);
  float off = a->stopOffset;
  // Offsets never run backwards: 0.3 after 0.5 is stored as 0.5.
  if (g->stopCount && off < g->stops[g->stopCount - 1].offset) off = g->stops[g->stopCount - 1].offset;
  g->stops[g->stopCount].offset = off;
  g->stops[g->stopCount].color = withAlpha(a->stopColor, a->stopOpacity);
  g->stopCount++;
}

// Largest gradient-space step per picture pixel, and offset, of a usable gradient transform: a
// gradient squeezed finer than this shows no colour change a pixel can resolve.
constexpr float kMaxGradScale = 1e6f, kMaxGradOffset = 1e12f;

// The gradient of a shape's paint in picture space (view transform v). Null with *type
// SVG_PAINT_NONE: not painted; null with SVG_PAINT_COLOR: the gradient's transform is not
// finite, singular or beyond the bounds above, and the shape takes its first stop's colour.
SvgGradient *gradBuild(SvgParser *p, const char *id, const ShapeBuild *b, float alpha, const float *view, int *type,
                       uint32_t *solid) {
  *type = SVG_PAINT_NONE;
  GradData *g = gradFind(p, id);
  if (!g) return nullptr;
  // Attributes and stops may come from the gradients this one refers to.
  GradData *chain[8];
  int nc = 0;
  // Follows href through at most 8 gradients and ends at one that is already in the chain, so
  // references in a circle stop.
  for (GradData *c = g; c && nc < 8; c = gradFind(p, c->href)) {
    bool seen = false;
    for (int i = 0; i < nc; i++) seen = seen || chain[i] == c;
    if (seen) break;
    chain[nc++] = c;
  }
  const GradData *stopsFrom = nullptr;
  int units = 0, spread = SVG_SPREAD_PAD;
  const float *gx = nullptr;
  bool unitsDone = false, spreadDone = false;
  Length coord[7];
  unsigned have = 0;
  // The chain begins with the gradient the shape names, so the nearest one that sets a value wins.
  // Stops are not merged: the first gradient that has any supplies them all.
  for (int i = 0; i < nc; i++) {
    const GradData *c = chain[i];
    if (!stopsFrom && c->stopCount) stopsFrom = c;
    if (!unitsDone && c->unitsSet) { units = c->units; unitsDone = true; }
    if (!spreadDone && c->spreadSet) { spread = c->spread; spreadDone = true; }
    if (!gx && c->xformSet) gx = c->xform;
    const Length *src[] = {&c->x1, &c->y1, &c->x2, &c->y2, &c->cx, &c->cy, &c->r};
    for (int k = 0; k < 7; k++)
      if ((c->coordSet & (1u << k)) && !(have & (1u << k))) {
        coord[k] = *src[k];
        have |= 1u << k;
      }
  }
  if (!stopsFrom) return nullptr;
  // In the order of coordSet: a line from the left to the right edge and a centred circle of half
  // the size. As percentages these hold in both unit modes.
  static const Length kDefaults[7] = {{0, U_PERCENT}, {0, U_PERCENT}, {100, U_PERCENT}, {0, U_PERCENT},
                                      {50, U_PERCENT}, {50, U_PERCENT}, {50, U_PERCENT}};
  for (int k = 0; k < 7; k++)
    if (!(have & (1u << k))) coord[k] = kDefaults[k];
  float v[7];
  for (int k = 0; k < 7; k++) {
    if (units == 0) {
      // The box counts as one unit wide and high here, so 50% and 0.5 mean the same, and other
      // units are dropped.
      v[k] = coord[k].units == U_PERCENT ? coord[k].value / 100.0f : coord[k].value;
    } else {
      float ref = (k == 0 || k == 2 || k == 4) ? actualWidth(p) : (k == 1 || k == 3 || k == 5) ? actualHeight(p) : actualLength(p);
      v[k] = toPx(p, coord[k], ref);
    }
  }
  // gradient space -> picture: view o element o (bounding box) o gradientTransform.
  float m[6];
  memcpy(m, view, sizeof m);
  // Each matrix is composed on the right, so a point meets gradientTransform first, then the box,
  // the element and the view; the order of these calls cannot change.
  xformCompose(m, m, b->xform);
  if (units == 0) {
    float bw = b->localBounds[2] - b->localBounds[0], bh = b->localBounds[3] - b->localBounds[1];
    // Without a width or height there is no box to map onto, so a vertical line painted with such
    // a gradient stays unpainted.
    if (bw <= 0 || bh <= 0) return nullptr;
    float box[6] = {bw, 0, 0, bh, b->localBounds[0], b->localBounds[1]};
    xformCompose(m, m, box);
  }
  if (gx) xformCompose(m, m, gx);
  float inv[6];
  // The inverse is what the picture keeps: it leads from a pixel back into gradient space.
  bool usable = xformInverse(inv, m);
  for (int i = 0; i < 6 && usable; i++) usable = fabsf(inv[i]) <= (i < 4 ? kMaxGradScale : kMaxGradOffset);
  if (!usable) {
    // The stop's own alpha is multiplied by the shape's: 128 / 255 times 0.5 gives an alpha of 64.
    const uint32_t first = stopsFrom->stops[0].color;
    *solid = withAlpha(first, (float)(first >> 24) / 255.0f * alpha);
    *type = SVG_PAINT_COLOR;
    return nullptr;
  }
  // The stops lie behind the record in the same block, so svgDelete releases both with one free.
  SvgGradient *out = (SvgGradient *)calloc(1, sizeof(SvgGradient) + sizeof(SvgStop) * (size_t)stopsFrom->stopCount);
  if (!out) return nullptr;
  memcpy(out->xform, inv, sizeof inv);
  out->x1 = v[0];
  out->y1 = v[1];
  out->x2 = v[2];
  out->y2 = v[3];
  out->cx = v[4];
  out->cy = v[5];
  out->r = v[6];
  out->spread = spread;
  out->stopCount = stopsFrom->stopCount;
  for (int i = 0; i < out->stopCount; i++) {
    out->stops[i] = stopsFrom->stops[i];
    float sa = (float)(stopsFrom->stops[i].color >> 24) / 255.0f;
    out->stops[i].color = withAlpha(stopsFrom->stops[i].color, sa * alpha);
  }
  *type = g->type;
  // The kind now comes from the gradient the shape names, even when the stops or coordinates came
  // from another one in the chain.
  return out;
}

// ---- The svg element, the view box and the end of the parse ----

void parseSvgElement(SvgParser *p, const char **attrs, int n) {
  for (int i = 0; i + 1 < n; i += 2) {
    const char *name = attrs[i], *v = attrs[i + 1];
    if (strcmp(name, "width") == 0) {
      Length l = parseLength(v);
      // A percentage has no outer size to refer to here, so the width stays 0 and finishImage
      // fills it in.
      if (l.units != U_PERCENT) p->image->width = toPx(p, l, 0);
    } else if (strcmp(name, "height") == 0) {
      Length l = parseLength(v);
      if (l.units != U_PERCENT) p->image->height = toPx(p, l, 0);
    } else if (strcmp(name, "viewBox") == 0) {
      float b[4];
      const char *s = v;
      int k = 0;
      for (; k < 4; k++) {
        s = skipSpaceComma(s);
        const char *e = parseNumber(s, &b[k]);
        if (!e) break;
        s = e;
      }
      // Taken only when all four numbers are there and the size is positive, since finishImage
      // divides by it; otherwise the view is derived there.
      if (k == 4 && b[2] > 0 && b[3] > 0) {
        p->viewMinx = b[0];
        p->viewMiny = b[1];
        p->viewWidth = b[2];
        p->viewHeight = b[3];
      }
    } else if (strcmp(name, "preserveAspectRatio") == 0) {
      if (strstr(v, "none")) {
        p->alignType = 0;
      } else {
        // A word that is neither Min nor Max counts as the middle, and the case of the first
        // letter tells the axes apart: "xMinYMax" gives 0 and 2.
        p->alignX = strstr(v, "xMin") ? 0 : strstr(v, "xMax") ? 2 : 1;
        p->alignY = strstr(v, "YMin") ? 0 : strstr(v, "YMax") ? 2 : 1;
        p->alignType = strstr(v, "slice") ? 2 : 1;
      }
    }
  }
}

void finishImage(SvgParser *p) {
  SvgImage *img = p->image;
  // Without a view box the picture's own size, or else the drawing's bounds, is the view.
  float b[4] = {0, 0, 0, 0};
  int first = 1;
  for (SvgShape *s = img->shapes; s; s = s->next) {
    if (first) {
      memcpy(b, s->bounds, sizeof b);
      first = 0;
    }
    b[0] = fminf(b[0], s->bounds[0]);
    b[1] = fminf(b[1], s->bounds[1]);
    b[2] = fmaxf(b[2], s->bounds[2]);
    b[3] = fmaxf(b[3], s->bounds[3]);
  }
  // The two axes are settled one by one, so a picture that gives just its width takes its vertical
  // extent from the drawing.
  if (p->viewWidth <= 0) {
    if (img->width > 0) {
      p->viewMinx = 0;
      p->viewWidth = img->width;
    } else {
      p->viewMinx = b[0];
      p->viewWidth = b[2] - b[0];
    }
  }
  if (p->viewHeight <= 0) {
    if (img->height > 0) {
      p->viewMiny = 0;
      p->viewHeight = img->height;
    } else {
      p->viewMiny = b[1];
      p->viewHeight = b[3] - b[1];
    }
  }
  // A missing size takes that of the view, which makes the scale of this axis 1 before the
  // alignment.
  if (img->width <= 0) img->width = p->viewWidth;
  if (img->height <= 0) img->height = p->viewHeight;
  float sx = p->viewWidth > 0 ? img->width / p->viewWidth : 0;
  float sy = p->viewHeight > 0 ? img->height / p->viewHeight : 0;
  float ox = 0, oy = 0;
  if (p->alignType != 0) {
    // Meet takes the smaller scale so that all fits, slice the larger so that all is covered. A
    // 100 by 50 view in a 200 by 200 picture has the scales 2 and 4; meet takes 2, and the middle
    // alignment sets oy to (200 - 100) * 0.5 = 50.
    float s = p->alignType == 1 ? fminf(sx, sy) : fmaxf(sx, sy);
    sx = sy = s;
    float fx = p->alignX * 0.5f, fy = p->alignY * 0.5f;
    ox = (img->width - p->viewWidth * s) * fx;
    oy = (img->height - p->viewHeight * s) * fy;
  }
  float view[6] = {sx, 0, 0, sy, ox - p->viewMinx * sx, oy - p->viewMiny * sy};
  // The scales differ only without an alignment, and stroke widths then take their mean.
  float avg = (sx + sy) * 0.5f;
  for (SvgShape *s = img->shapes; s; s = s->next) {
    ShapeBuild *sb = (ShapeBuild *)s;
    s->strokeWidth *= avg;
    int firstPt = 1;
    for (SvgPath *path = s->paths; path; path = path->next)
      for (int i = 0; i < path->pointCount; i++) {
        float *pt = &path->pts[i * 2];
        // Points are overwritten in place, so this pass may run only once per image. The bounds
        // are collected anew from the moved points.
        xformPoint(view, pt[0], pt[1], &pt[0], &pt[1]);
        if (firstPt) {
          s->bounds[0] = s->bounds[2] = pt[0];
          s->bounds[1] = s->bounds[3] = pt[1];
          firstPt = 0;
        }
        s->bounds[0] = fminf(s->bounds[0], pt[0]);
        s->bounds[1] = fminf(s->bounds[1], pt[1]);
        s->bounds[2] = fmaxf(s->bounds[2], pt[0]);
        s->bounds[3] = fmaxf(s->bounds[3], pt[1]);
      }
    // parsePaint stores the linear type for each url, so radial gradients come through here too.
    // An id that is not found leaves the type at none.
    if (s->fill.type == SVG_PAINT_LINEAR) {
      int type = SVG_PAINT_NONE;
      s->fill.gradient = gradBuild(p, sb->fillGrad, sb, sb->fillAlpha, view, &type, &s->fill.color);
      s->fill.type = type;
    }
    if (s->stroke.type == SVG_PAINT_LINEAR) {
      int type = SVG_PAINT_NONE;
      s->stroke.gradient = gradBuild(p, sb->strokeGrad, sb, sb->strokeAlpha, view, &type, &s->stroke.color);
      s->stroke.type = type;
    }
  }
}

// ---- Elements ----

bool isContainerHidden(const char *el) {
  return strcmp(el, "defs") == 0 || strcmp(el, "clipPath") == 0 || strcmp(el, "mask") == 0 ||
         strcmp(el, "symbol") == 0 || strcmp(el, "marker") == 0 || strcmp(el, "pattern") == 0;
}

void startElement(SvgParser *p, const char *el, const char **attrs, int n) {
  // Drops a namespace prefix, so "svg:rect" is handled as "rect"; endElement does the same.
  if (const char *colon = strchr(el, ':')) el = colon + 1;
  if (strcmp(el, "style") == 0) {
    p->inStyle = 1;
    p->styleLen = 0;
    // Pushed although a style element has no use for attributes, because endElement pops for each
    // element.
    attrPush(p);
    return;
  }
  attrPush(p);
  if (strcmp(el, "svg") == 0) {
    // Just the first svg element sets the size and the view box; the presentation attributes of a
    // nested one still apply to its content.
    if (!p->svgSeen) parseSvgElement(p, attrs, n);
    p->svgSeen = 1;
    parseAttribs(p, attrs, n);
  } else if (strcmp(el, "linearGradient") == 0 || strcmp(el, "radialGradient") == 0) {
    gradStart(p, el[0] == 'l' ? SVG_PAINT_LINEAR : SVG_PAINT_RADIAL, attrs, n);
  } else if (strcmp(el, "stop") == 0) {
    Attr *a = attrTop(p);
    // The push copied the parent's stop values, so they are set back to opaque or transparent-free
    // black at offset 0 before the stop's own attributes are read.
    a->stopColor = 0;
    a->stopOpacity = 1;
    a->stopOffset = 0;
    parseAttribs(p, attrs, n);
    gradAddStop(p);
  } else if (isContainerHidden(el)) {
    p->hidden++;
    parseAttribs(p, attrs, n);
  } else {
    parseAttribs(p, attrs, n);
    const char *v;
    beginShape(p);
    bool shape = true;
    if (strcmp(el, "path") == 0) {
      if ((v = findAttr(attrs, n, "d"))) parsePathData(p, v);
    } else if (strcmp(el, "rect") == 0) {
      parseRect(p, attrs, n);
    } else if (strcmp(el, "circle") == 0) {
      float cx = (v = findAttr(attrs, n, "cx")) ? coordX(p, v) : 0;
      float cy = (v = findAttr(attrs, n, "cy")) ? coordY(p, v) : 0;
      float r = (v = findAttr(attrs, n, "r")) ? lengthAny(p, v) : 0;
      if (r > 0) ellipsePath(p, cx, cy, r, r);
    } else if (strcmp(el, "ellipse") == 0) {
      float cx = (v = findAttr(attrs, n, "cx")) ? coordX(p, v) : 0;
      float cy = (v = findAttr(attrs, n, "cy")) ? coordY(p, v) : 0;
      float rx = (v = findAttr(attrs, n, "rx")) ? coordX(p, v) : 0;
      float ry = (v = findAttr(attrs, n, "ry")) ? coordY(p, v) : 0;
      if (rx > 0 && ry > 0) ellipsePath(p, cx, cy, rx, ry);
    } else if (strcmp(el, "line") == 0) {
      float x1 = (v = findAttr(attrs, n, "x1")) ? coordX(p, v) : 0;
      float y1 = (v = findAttr(attrs, n, "y1")) ? coordY(p, v) : 0;
      float x2 = (v = findAttr(attrs, n, "x2")) ? coordX(p, v) : 0;
      float y2 = (v = findAttr(attrs, n, "y2")) ? coordY(p, v) : 0;
      addPoint(p, x1, y1);
      lineTo(p, x2, y2);
      pathFinish(p, 0);
    } else if (strcmp(el, "polyline") == 0 || strcmp(el, "polygon") == 0) {
      // The fifth letter tells "polygon" ('g') from "polyline" ('i'), and only the polygon is
      // closed.
      if ((v = findAttr(attrs, n, "points"))) parsePoly(p, v, el[4] == 'g');
    } else {
      shape = false;
    }
    // Other elements, g among them, draw nothing themselves and only leave their attributes on the
    // stack for their children.
    if (shape) shapeAdd(p);
  }
}

void endElement(SvgParser *p, const char *el) {
  if (const char *colon = strchr(el, ':')) el = colon + 1;
  if (strcmp(el, "style") == 0) {
    if (p->inStyle && p->styleText) {
      // content reserves one byte beyond the text, so the terminator has room.
      p->styleText[p->styleLen] = 0;
      svgStyleCollect(p, p->styleText);
    }
    p->inStyle = 0;
  } else if (strcmp(el, "linearGradient") == 0 || strcmp(el, "radialGradient") == 0) {
    // A stop outside a gradient element then finds no gradient and is ignored by gradAddStop.
    p->currentGrad = nullptr;
  } else if (isContainerHidden(el)) {
    if (p->hidden > 0) p->hidden--;
  }
  attrPop(p);
}

void content(SvgParser *p, const char *s, size_t n) {
  // Character data counts only inside a style element; it may arrive in several pieces, split by
  // comments or CDATA sections, and is appended.
  if (!p->inStyle || !n) return;
  if (p->styleLen + n + 1 > p->styleCap) {
    size_t cap = p->styleCap ? p->styleCap : 256;
    while (cap < p->styleLen + n + 1) cap *= 2;
    char *t = (char *)realloc(p->styleText, cap);
    if (!t) return;
    p->styleText = t;
    p->styleCap = cap;
  }
  memcpy(p->styleText + p->styleLen, s, n);
  p->styleLen += n;
}

// ---- XML ----

// One tag's text between '<' and '>' (modifiable copy).
void parseTag(SvgParser *p, char *s) {
  bool end = false;
  if (*s == '/') {
    end = true;
    s++;
  }
  while (isSpace(*s)) s++;
  char *name = s;
  while (*s && !isSpace(*s) && *s != '/') s++;
  bool closeNow = false;
  // Tested before the next line overwrites the character: in "<rect/>" the name ends at the slash
  // itself.
  if (*s == '/') closeNow = true;
  if (*s) *s++ = 0;
  if (end) {
    endElement(p, name);
    return;
  }
  const char *attrs[kMaxAttrs];
  int n = 0;
  while (*s) {
    while (isSpace(*s)) s++;
    if (!*s) break;
    if (*s == '/') {
      closeNow = true;
      s++;
      continue;
    }
    char *an = s;
    while (*s && !isSpace(*s) && *s != '=') s++;
    // The end of the name is noted but not yet cut, because in x="1" this byte is the '=' that is
    // still to be tested.
    char *anEnd = s;
    while (isSpace(*s)) s++;
    if (*s != '=') {
      *anEnd = 0;
      continue;
    }
    s++;
    while (isSpace(*s)) s++;
    char q = *s;
    // A value without quotes ends the reading of this tag; the attributes before it still count.
    if (q != '"' && q != '\'') break;
    s++;
    char *av = s;
    while (*s && *s != q) s++;
    if (*s) *s++ = 0;
    *anEnd = 0;
    // Attributes past the limit are read but not stored, so a closing slash after them is still
    // found.
    if (n + 2 <= kMaxAttrs) {
      attrs[n++] = an;
      attrs[n++] = av;
    }
  }
  startElement(p, name, attrs, n);
  // A self-closing tag gets its end right away, which pops the record that startElement pushed.
  if (closeNow) endElement(p, name);
}

void parseXml(SvgParser *p, const char *text) {
  const char *s = text;
  char *tag = nullptr;
  size_t tagCap = 0;
  while (*s && !p->failed) {
    if (*s != '<') {
      const char *e = strchr(s, '<');
      size_t n = e ? (size_t)(e - s) : strlen(s);
      content(p, s, n);
      s += n;
      continue;
    }
    if (strncmp(s, "<!--", 4) == 0) {
      const char *e = strstr(s + 4, "-->");
      // A comment without its end takes the rest of the text with it.
      s = e ? e + 3 : s + strlen(s);
      continue;
    }
    if (strncmp(s, "<![CDATA[", 9) == 0) {
      const char *e = strstr(s + 9, "]]>");
      size_t n = e ? (size_t)(e - s - 9) : strlen(s + 9);
      content(p, s + 9, n);
      s = e ? e + 3 : s + 9 + n;
      continue;
    }
    if (s[1] == '?' || s[1] == '!') {
      const char *e = strchr(s, '>');
      s = e ? e + 1 : s + strlen(s);
      continue;
    }
    // A tag: up to the '>' outside quotes.
    const char *e = s + 1;
    char q = 0;
    // A '>' inside a quoted value belongs to the value, so the quote that opened it is remembered
    // until the same one closes it.
    while (*e && (q || *e != '>')) {
      if (q && *e == q) q = 0;
      else if (!q && (*e == '"' || *e == '\'')) q = *e;
      e++;
    }
    size_t n = (size_t)(e - s - 1);
    if (n + 1 > tagCap) {
      size_t cap = tagCap ? tagCap : 256;
      while (cap < n + 1) cap *= 2;
      char *t = (char *)realloc(tag, cap);
      if (!t) {
        p->failed = 1;
        break;
      }
      tag = t;
      tagCap = cap;
    }
    // parseTag writes terminators into its text, so it works on a copy. Names and values point
    // into this buffer, which the next tag overwrites; whoever keeps one has to copy it, as copyId
    // does.
    memcpy(tag, s + 1, n);
    tag[n] = 0;
    parseTag(p, tag);
    s = *e ? e + 1 : e;
  }
  free(tag);
}

// Leaves p->image alone: svgParse returns it or deletes it on its own.
void parserFree(SvgParser *p) {
  free(p->pts);
  freePaths(p->paths);
  for (GradData *g = p->grads; g;) {
    GradData *n = g->next;
    free(g->stops);
    free(g);
    g = n;
  }
  for (Rule *r = p->rules; r;) {
    Rule *n = r->next;
    free(r->name);
    free(r->decls);
    free(r);
    r = n;
  }
  free(p->styleText);
  free(p);
}

}  // namespace

// ---- Reading ----

SvgImage *svgParse(const char *text, float dpi) {
  if (!text) return nullptr;
  SvgParser *p = (SvgParser *)calloc(1, sizeof(SvgParser));
  if (!p) return nullptr;
  p->image = (SvgImage *)calloc(1, sizeof(SvgImage));
  if (!p->image) {
    free(p);
    return nullptr;
  }
  p->dpi = dpi > 0 ? dpi : 96.0f;
  p->alignType = 1;
  p->alignX = p->alignY = 1;
  // The record that all elements inherit from. What is not set here is 0 from calloc, which makes
  // the stroke colour and currentColor black.
  Attr *a = &p->attr[0];
  xformIdentity(a->xform);
  a->fillType = SVG_PAINT_COLOR;
  a->fillColor = 0;
  a->fillOpacity = 1;
  a->strokeType = SVG_PAINT_NONE;
  a->strokeOpacity = 1;
  a->opacity = 1;
  a->inheritedOpacity = 1;
  a->strokeWidth = 1;
  a->miterLimit = 4;
  a->join = SVG_JOIN_MITER;
  a->cap = SVG_CAP_BUTT;
  a->fillRule = SVG_FILL_NONZERO;
  a->fontSize = 16;
  a->stopOpacity = 1;
  a->visible = 1;
  parseXml(p, text);
  SvgImage *img = p->image;
  // Text without an svg element is refused like a failed parse, and the shapes collected so far
  // are released with the image.
  if (p->failed || !p->svgSeen) {
    p->image = nullptr;
    parserFree(p);
    svgDelete(img);
    return nullptr;
  }
  finishImage(p);
  parserFree(p);
  return img;
}

void svgDelete(SvgImage *img) {
  if (!img) return;
  for (SvgShape *s = img->shapes; s;) {
    // Read before the shape is freed, since the link lies inside that block.
    SvgShape *n = s->next;
    freePaths(s->paths);
    free(s->fill.gradient);
    free(s->stroke.gradient);
    free((ShapeBuild *)s);
    s = n;
  }
  free(img);
}

SvgImage *svgParseFile(const char *path, float dpi) {
  if (!path) return nullptr;
  // The first call only measures. With -1 as the length the count includes the terminator, and a
  // path that is not valid UTF-8 gives 0 and is refused.
  int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (wn <= 0) return nullptr;
  wchar_t *wpath = (wchar_t *)malloc((size_t)wn * sizeof(wchar_t));
  if (!wpath) return nullptr;
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wpath, wn);
  FILE *f = _wfopen(wpath, L"rb");
  free(wpath);
  if (!f) return nullptr;
  char *text = nullptr;
  SvgImage *img = nullptr;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    // The size is checked before anything is allocated; ftell reports a failure as -1, which the
    // first test catches.
    if (size >= 0 && size <= SVG_MAX_FILE && fseek(f, 0, SEEK_SET) == 0) {
      text = (char *)malloc((size_t)size + 1);
      // A short read gives null instead of a picture made from part of the file.
      if (text && fread(text, 1, (size_t)size, f) == (size_t)size) {
        text[size] = 0;
        img = svgParse(text, dpi);
      }
    }
  }
  // The image holds its own copies of points and stops, so the text can go as soon as the parse is
  // over.
  free(text);
  fclose(f);
  return img;
}
