/*
 * Checks which control the pointer reaches when hit rectangles overlap, nest, are clipped or lie
 * under an overlay. Controls register their rectangles during a frame, and the list kept from that
 * frame decides the hot control in the next one. Tests therefore register first and look at the
 * hot id, hitsPrev or the return value of controlHit a frame later. Others read the current
 * frame's records directly, where only the geometry matters.
 */
#include <gtest/gtest.h>

#include "log_capture.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// Registers the controls of one frame with the pointer at (px, py); returns the next hot id.
template <class F>
uint32_t hotAfter(UiHarness &h, float px, float py, F controls) {
  // The button stays up, so no control becomes active and holds the pointer. The first frame
  // builds the hit list; the tick then runs a frame that starts from it.
  h.pointer(px, py, 0);
  EXPECT_TRUE(h.frame(controls));
  EXPECT_TRUE(h.tick());
  return contextHotId(h.ctx);
}

TEST(HitTest, NeighboursWithOverlappingSlopSplitTheStrip) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  // With these values each side grows by 2: the first control reaches from -2 to 12 and the second
  // from 8 to 22. They share 8 to 12, split at 10, and the outer edge at 22 is already outside.
  h.ctx->view.hitSlop = 4;
  h.ctx->view.spacingX = h.ctx->view.spacingY = 4;
  auto two = [](Context *c) {
    controlHit(c, 0, 0, 10, 10, 1);
    controlHit(c, 10, 0, 10, 10, 2);
  };
  struct Case {
    float x;
    uint32_t want;
  } cases[] = {{-2, 1}, {7.5f, 1}, {9.9f, 1}, {8.0f, 1}, {10.0f, 2}, {11.9f, 2}, {21.9f, 2}, {22.0f, 0}};
  for (const Case &c : cases) EXPECT_EQ(hotAfter(h, c.x, 5, two), c.want) << c.x;
  // The overlap pass left each a cut-out of the other's half of the 4-pixel strip.
  ASSERT_TRUE(h.frame(two));
  const HitRecord *a = &h.ctx->hitsPrev[0], *b = &h.ctx->hitsPrev[1];
  EXPECT_FLOAT_EQ(a->hit.x, -2.0f);
  EXPECT_FLOAT_EQ(a->hit.w, 14.0f);
  ASSERT_GE(a->cutoutCount, 1);  // the second run of the pass repeats the split
  // The first control gives up 10 to 12 and the second 8 to 10, so each point of the strip has one
  // owner.
  EXPECT_FLOAT_EQ(a->cutouts[0].x, 10.0f);
  EXPECT_FLOAT_EQ(a->cutouts[0].w, 2.0f);
  ASSERT_GE(b->cutoutCount, 1);
  EXPECT_FLOAT_EQ(b->cutouts[0].x, 8.0f);
  EXPECT_FLOAT_EQ(b->cutouts[0].w, 2.0f);
}

TEST(HitTest, ButtonInsideAPanel) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  auto panel = [](Context *c) {
    controlHit(c, 0, 0, 200, 100, 10);
    controlHit(c, 50, 30, 40, 20, 11);
  };
  EXPECT_EQ(hotAfter(h, 60, 40, panel), 11u);
  EXPECT_EQ(hotAfter(h, 10, 10, panel), 10u);
  EXPECT_EQ(hotAfter(h, 150, 80, panel), 10u);
  // The panel got the button's hit rectangle as a hole.
  ASSERT_TRUE(h.frame(panel));
  EXPECT_EQ(h.ctx->hitsPrev[0].cutoutCount, 1);
  EXPECT_EQ(h.ctx->hitsPrev[1].cutoutCount, 0);
  // Only the hot control answers the pointer.
  h.pointer(60, 40, 1);
  // The panel registers first and contains the pointer, yet it is refused, because the button was
  // chosen as hot from the previous frame's list.
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(controlHit(c, 0, 0, 200, 100, 10), 0);
    EXPECT_EQ(controlHit(c, 50, 30, 40, 20, 11), 1);
    EXPECT_EQ(c->activeId, 11u);
  }));
}

TEST(HitTest, TouchTargetAndEmptyRectangles) {
  TestLogCapture log;
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    // The pointer kind is read as each control registers, so it can change within a frame. For
    // touch, the 20 x 20 control grows to 48 x 48 around its centre at 110.
    c->pointerKind = POINTER_TOUCH;
    controlHit(c, 100, 100, 20, 20, 1);
    const HitRecord &r = c->hits[0];
    EXPECT_FLOAT_EQ(r.hit.w, 48.0f);
    EXPECT_FLOAT_EQ(r.hit.h, 48.0f);
    EXPECT_FLOAT_EQ(r.hit.x + r.hit.w / 2, 110.0f);
    EXPECT_FLOAT_EQ(r.hit.y + r.hit.h / 2, 110.0f);
    c->pointerKind = POINTER_MOUSE;
    controlHit(c, 10, 10, 0, 8, 777);
    controlHit(c, 10, 10, 0, 8, 777);
    EXPECT_EQ(c->hitCount, 3);  // still added, with the slop only
    EXPECT_FLOAT_EQ(c->hits[1].hit.w, 4.0f);
  }));
  std::string t = log.text();
  EXPECT_NE(t.find("control 777 laid out with an empty rect 0.0 x 8.0"), std::string::npos);
  // First and last match at the same place mean the warning appears once, although the empty
  // control was registered twice.
  EXPECT_EQ(t.find("control 777 laid"), t.rfind("control 777 laid"));
}

TEST(HitTest, ActiveSliderKeepsThePointer) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  const uint32_t slider = 21, button = 22;
  auto both = [&](Context *c) {
    controlHit(c, 0, 0, 100, 10, slider);
    controlHit(c, 0, 40, 100, 20, button);
  };
  // A frame with the button up makes the slider hot, so the press in the next frame activates it.
  h.pointer(50, 5, 0);
  ASSERT_TRUE(h.frame(both));
  h.pointer(50, 5, 1);
  ASSERT_TRUE(h.frame([&](Context *c) {
    both(c);
    EXPECT_EQ(c->activeId, slider);
  }));
  h.pointer(50, 50, 1);  // dragged over the button
  ASSERT_TRUE(h.frame([&](Context *c) {
    // hotId is overwritten by hand to try both cases in one frame: the button is not hovered when
    // the slider is hot, nor when the button itself is.
    c->hotId = slider;  // the drag's hot control under a neighbour
    EXPECT_EQ(controlHit(c, 0, 40, 100, 20, button), 0);
    EXPECT_NE(c->hoveredId, button);
    c->hotId = button;
    controlHit(c, 0, 40, 100, 20, button);
    EXPECT_NE(c->hoveredId, button);  // never hovered while another control is active
    EXPECT_EQ(c->activeId, slider);
    EXPECT_EQ(controlHit(c, 0, 0, 100, 10, slider), 0);  // not over it, yet it stays active
    EXPECT_EQ(contextIdHeld(c, slider), 1);
  }));
}

TEST(HitTest, OverlayRectanglesRefuseRegistration) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointer(15, 15, 0);
  ASSERT_TRUE(h.frame([](Context *c) { contextOverlayAdd(c, 0, 0, 30, 30); }));
  // The rectangle added in the last frame now covers the control, which is refused and not even
  // recorded.
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(controlHit(c, 10, 10, 10, 10, 5), 0);
    EXPECT_EQ(c->hitCount, 0);
    EXPECT_EQ(contextInputBlocked(c, 5), 1);
    // Between begin and end, controls belong to the overlay itself, so the rectangle does not
    // block them.
    contextOverlayBegin(c);
    EXPECT_EQ(controlHit(c, 10, 10, 10, 10, 6), 1);  // the popup's own controls
    contextOverlayEnd(c);
  }));
}

TEST(HitTest, ClippedByTheContainerAndTheRenderer) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    // The column starts at 50, so the control from 40 to 70 keeps only 50 to 70, a width of 20.
    c->cursorX = 50;
    containerBeginColumn(c);
    controlHit(c, 40, 0, 30, 10, 1);
    EXPECT_FLOAT_EQ(c->hits[0].drawn.x, 50.0f);
    EXPECT_FLOAT_EQ(c->hits[0].drawn.w, 20.0f);
    containerPop(c);
    // The renderer's clip ends at 60, which cuts the control from 50 to 80 down to 10 in both
    // directions.
    rendererClipPush(c->renderer, 0, 0, 60, 60);
    controlHit(c, 50, 50, 30, 30, 2);
    rendererClipPop(c->renderer);
    EXPECT_FLOAT_EQ(c->hits[1].drawn.w, 10.0f);
    EXPECT_FLOAT_EQ(c->hits[1].drawn.h, 10.0f);
  }));
}

TEST(HitTest, ListThatCannotGrowLogsAnErrorAndStillAnswers) {
  TestLogCapture log;
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointer(5, 5, 0);
  ASSERT_TRUE(h.frame([](Context *c) {
    // These fillers use up the first allocation and sit at (200, 200), away from the pointer, so
    // none of them can take the hit.
    for (int i = 0; i < CONTEXT_HIT_INITIAL; i++) controlHit(c, 200, 200, 1, 1, 100 + i);
    contextRealloc = [](void *, size_t) -> void * { return nullptr; };
    int over = controlHit(c, 0, 0, 10, 10, 1);
    contextRealloc = realloc;
    // The control is left out of the list but still answers for the pointer over it in this frame.
    EXPECT_EQ(over, 1);
    EXPECT_EQ(c->hitCount, CONTEXT_HIT_INITIAL);
  }));
  EXPECT_TRUE(log.contains("hit list: cannot grow the list to 128 entries"));
}

}  // namespace
