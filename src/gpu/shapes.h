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

void drawCircle(Renderer *r, float cx, float cy, float radius, const Color *c);  // radius > 0
// Ring inside the radius; a thickness not above 0 reads as 1.
void drawCircleOutline(Renderer *r, float cx, float cy, float radius, float thickness, const Color *c);
void drawRing(Renderer *r, float cx, float cy, float inner, float outer, const Color *c);  // drawArc over 2 pi
// Annular sector; inner 0 gives a pie; nothing unless inner < outer.
void drawArc(Renderer *r, float cx, float cy, float inner, float outer, float start, float sweep,
             const Color *c);
// Disc (inner 0) or ring shaded from colour a at inner to b at outer.
void drawRadialGradient(Renderer *r, float cx, float cy, float inner, float outer, const Color *a,
                        const Color *b);
// Rectangle shaded from a at (x1, y1) to b at (x2, y2); w, h > 0.
void drawLinearGradient(Renderer *r, float x, float y, float w, float h, const Color *a, const Color *b,
                        float x1, float y1, float x2, float y2);
// Grain noise; w, h and alpha > 0.
void drawGrain(Renderer *r, float x, float y, float w, float h, float alpha, float cell, float seed);
// Checkerboard of colours a and b; w, h > 0.
void drawChecker(Renderer *r, float x, float y, float w, float h, float cell, const Color *a,
                 const Color *b);
// points: four (x, y) pairs; colors: four colours, one per point; either null draws nothing.
void drawQuadColors(Renderer *r, const float *points, const Color *colors);
// Fan from the first point; count >= 3 and small enough for the stream, points not null.
void drawPolygon(Renderer *r, const float *points, int count, const Color *c);
// points clamped to 3..64; an inner radius at or above the outer draws a circle.
void drawStar(Renderer *r, float cx, float cy, int points, float outer, float inner, const Color *c);
// Thick line, square ends flush with the end points.
void drawLine(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c);
// Thick line with round caps.
void drawLineRound(Renderer *r, float x1, float y1, float x2, float y2, float thickness, const Color *c);
// w, h > 0; a radius of 0.5 or less is a plain rectangle, else cut to half the shorter side.
void drawRoundRect(Renderer *r, float x, float y, float w, float h, float radius, const Color *c);
// Thickness after the colour; not above 0 reads as 1.
void drawRoundRectOutline(Renderer *r, float x, float y, float w, float h, float radius, const Color *c,
                          float thickness);
// Nothing for a null desc or colour, alpha not above 0, a kind outside 0..6 or non-finite geometry.
void drawShape(Renderer *r, const ShapeDesc *d);
