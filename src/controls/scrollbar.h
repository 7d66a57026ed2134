// Scroll bars, vertical scroll areas (wheel, keys, bar, touch drag and fling) and the splitter.
#pragma once
#include "controls/control.h"
#include "ui/layout.h"

enum { SCROLL_SAMPLES = 16 };

struct ScrollBarState {
  float offset;      // kept in 0..content - view
  int32_t dragging;  // the thumb is dragged
  float grabDelta;   // pointer minus thumb start at the grab
  float grabOffset;  // offset at the grab
};

struct ScrollArea {
  float offset;
  float contentHeight;  // measured by the last endScrollArea
  int32_t dragging;
  float grabDelta;
  float grabOffset;
  int32_t widthWarned;
  float wheelScale;     // wheel step multiplier; 0 or less means 1
  int32_t touchPressed;
  int32_t touchDragging;
  int32_t touchAxis;    // 0 undecided, 1 vertical, 2 horizontal
  float touchStartOffset;
  float flingVelocity;
  int32_t flinging;
  int32_t edgeDirection;  // -1 top, +1 bottom, 0 none
  uint64_t edgeTime;
  uint64_t lastMoveTime;
  uint64_t sampleTimes[SCROLL_SAMPLES];
  float sampleOffsets[SCROLL_SAMPLES];
  int32_t sampleCount;
  int32_t sampleNext;
  uint64_t flingStartTime;
  float flingStartOffset;
  float flingDistance;
  float flingDuration;
  float flingPower;
  int32_t keyboardDefault;  // takes the scroll keys when no area is under the pointer
};

struct ScrollAreaFrame {
  float x, y;                   // content left, area top
  float viewWidth, viewHeight;
  float outerWidth, outerHeight;
  float barTop, barHeight;
  float padding;
  uint32_t id;
  ContainerFrame outer;         // saved outer layout
  uint32_t savedScrollId;
  float savedScrollOffset;
};

// ---- Scroll bars -----------------------------------------------------------------------------
// The interactive bar at the right (or bottom) edge of (x, y, w, h); the clamped offset; 0 for a
// null bar or when the content fits (the offset then becomes 0). wheelRect may be null.
float scrollbarInteract(Context *ctx, ScrollBarState *bar, float x, float y, float w, float h, float content,
                        float view, int horizontal, const Rect *wheelRect);
// Draws track and thumb; nothing when the content fits, in a measure pass or without a bar.
void scrollbarDraw(Context *ctx, const ScrollBarState *bar, float x, float y, float w, float h, float content,
                   float view, int horizontal);

// ---- Scroll areas ----------------------------------------------------------------------------
void beginScrollArea(ScrollAreaFrame *frame, Context *ctx, const char *name, ScrollArea *area, float width,
                     float height);
// reserveBar: the bar's width is taken from the view when the content is taller.
void beginScrollAreaEx(ScrollAreaFrame *frame, Context *ctx, const char *name, ScrollArea *area, float width,
                       float height, float paddingX, float paddingY, int reserveBar);
void beginScrollAreaPadded(ScrollAreaFrame *frame, Context *ctx, const char *name, ScrollArea *area, float width,
                           float height, const float *padding);  // padding (x, y) or null
void endScrollArea(Context *ctx, ScrollArea *area, const ScrollAreaFrame *frame);  // same frame, innermost first
// Velocity of a touch drag from the area's samples (px/s of the offset), 0 when too few or too old.
float scrollAreaVelocity(const ScrollArea *area, uint64_t now);
float scrollVelocityDecay(float *velocity, float dt);  // decays by exp(-2.8 dt); the distance moved

// ---- Splitter --------------------------------------------------------------------------------
// A vertical handle centred on x; the dragged value clamped to min..max, else value.
float splitter(Context *ctx, uint32_t id, float x, float y, float height, float value, float direction, float min,
               float max);
