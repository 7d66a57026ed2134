// Vector primitives built on the shape stream: curves are split into chords no further than a
// quarter device pixel from the true curve; drawShape draws a signed-distance shape with a soft
// edge (gpu/shade.h). Every primitive skips non-finite input, a suppressed renderer and an
// empty clip.
#pragma once
#include <stdint.h>

struct Renderer;
struct Color;

enum ShapeKind {
  SHAPE_CIRCLE = 0,
  SHAPE_RING = 1,
  SHAPE_ARC = 2,
  SHAPE_SEGMENT = 3,
  SHAPE_BOX = 4,
  SHAPE_STAR = 5,
  SHAPE_TRAPEZOID = 6,
};

struct ShapeDesc {
  const Color *color;  // required, alpha above 0
  float softness;      // Gaussian spread of the edge
  float grow;          // grows the shape outwards (negative shrinks)
  float origin[2];     // added to every position
  int32_t kind;        // ShapeKind
  uint8_t glow;        // additive unless inner
  uint8_t inner;       // inner shade instead of the filled shape
  float g[6];          // geometry by kind
};

// Chords for a curve of radius r swept over angle a at the renderer's scale: 3 for tiny radii,
// else 1..128.
int shapeSegments(float radius, float angle, float scale);

void drawCircle(Renderer *r, float cx, float cy, float radius, const Color *c);
void drawCircleOutline(Renderer *r, float cx, float cy, float radius, float thickness, const Color *c);
void drawRing(Renderer *r, float cx, float cy, float inner, float outer, const Color *c);
void drawArc(Renderer *r, float cx, float cy, float inner, float outer, float start, float sweep,
             const Color *c);
void drawRadialGradient(Renderer *r, float cx, float cy, float inner, float outer, const Color *a,
                        const Color *b);
void drawLinearGradient(Renderer *r, float x, float y, float w, float h, const Color *a, const Color *b,
                        float x1, float y1, float x2, float y2);
void drawGrain(Renderer *r, float x, float y, float w, float h, float alpha, float cell, float seed);
void drawChecker(Renderer *r, float x, float y, float w, float h, float cell, const Color *a,
                 const Color *b);
// points: four (x, y) pairs; colors: four colours, one per point.
void drawQuadColors(Renderer *r, const float *points, const Color *colors);
void drawPolygon(Renderer *r, const float *points, int count, const Color *c);
void drawStar(Renderer *r, float cx, float cy, int points, float outer, float inner, const Color *c);
void drawLine(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c);
void drawLineRound(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c);
void drawRoundRect(Renderer *r, float x, float y, float w, float h, float radius, const Color *c);
void drawRoundRectOutline(Renderer *r, float x, float y, float w, float h, float radius, const Color *c,
                          float thickness);
void drawShape(Renderer *r, const ShapeDesc *d);
