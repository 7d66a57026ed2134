/*
 * Checks how the context names, places and reports on controls, mostly from inside a running
 * frame. A test hands the harness a body, the harness calls it with the live Context, and the
 * expectations read counts, cursors and ids before the frame ends. Pointer state is set on the
 * harness ahead of the frame that should see it. The touch tests instead carry state over many 20
 * ms frames and look at the context between them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "log_capture.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// 32-bit FNV-1a, written out here so that expected ids don't come from the code under test. The
// unsigned char cast keeps bytes above 127 from being sign-extended into the upper bits.
uint32_t fnv(const char *s, uint32_t h = 0x811c9dc5u) {
  for (; *s; s++) h = (h ^ (unsigned char)*s) * 16777619u;
  return h;
}

TEST(Ids, LabelsSeedsAndContainers) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    uint32_t ok = contextMakeId(c, "OK");
    // An id is the current seed xor the label's hash, times the prime. With nothing pushed the
    // seed is the FNV start value.
    EXPECT_EQ(ok, (0x811c9dc5u ^ fnv("OK")) * 16777619u);
    EXPECT_EQ(contextMakeId(c, "OK"), ok);
    // Unnamed ids come from a running number, so order matters: a is initialised before b, and the
    // empty label then mixes a + 1 into the seed in place of a text hash.
    uint32_t a = contextMakeId(c, nullptr), b = contextMakeId(c, "");
    EXPECT_NE(a, b);
    EXPECT_EQ(b, (0x811c9dc5u ^ (a + 1)) * 16777619u);
    contextPushId(c, 7);
    uint32_t row = contextMakeId(c, "OK");
    // The pushed 7 replaces the seed; it is not mixed with the one before it.
    EXPECT_EQ(row, (7u ^ fnv("OK")) * 16777619u);
    containerBeginColumn(c);
    uint32_t inner = contextMakeId(c, "OK");
    // A container starts from its own fixed seed, so the 7 pushed outside has no effect on ids
    // made inside.
    EXPECT_EQ(inner, (0xFFFFFFFFu ^ fnv("OK")) * 16777619u);
    containerEnd(c);
    contextPopId(c);
    contextPopId(c);  // never below empty
    EXPECT_EQ(c->idDepth, 0);
    containerBeginRow(c);
    EXPECT_EQ(contextMakeId(c, "OK"), inner);  // whatever was pushed before the container
    containerEnd(c);
    int x = 5;
    // Widened to 64 bits so that shifts up to 56 are defined even where pointers have 32. The
    // bytes are hashed lowest first.
    uint64_t v = (uint64_t)(uintptr_t)&x;
    uint32_t hp = 0x811c9dc5u;
    for (int i = 0; i < 8; i++) hp = (hp ^ (unsigned char)(v >> (8 * i))) * 16777619u;
    EXPECT_EQ(contextIdFromPointer(&x), hp);
  }));
}

TEST(Layout, ContainerExtents) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_FLOAT_EQ(containerGetWidth(c), 0.0f);  // depth 0
    EXPECT_FLOAT_EQ(containerEnd(c), c->view.spacingY);  // depth 0 still moves by the spacing
    // The unmatched containerEnd above has moved the cursor, so it goes back to zero to make the
    // positions below absolute.
    c->cursorX = 0;
    c->cursorY = 0;
    containerBeginColumn(c);
    containerSetWidth(c, 200);
    // A row inside the column: moves the cursor to the inner right edge, extent x alone.
    containerBeginRow(c);
    contextAdvance(c, 50, 20, 4);
    contextAdvance(c, 30, 10, 4);
    EXPECT_FLOAT_EQ(containerGetWidth(c), 200.0f);  // inherits the outer width
    containerEnd(c);
    // The row is as high as its tallest item, max(20, 10) = 20, and not the sum 30.
    EXPECT_FLOAT_EQ(c->cursorY, 20.0f + c->view.spacingY);
    // A column inside the column grows the outer extent x to its right edge.
    containerBeginColumn(c);
    contextAdvance(c, 260, 10, 0);
    containerPop(c);
    // The width set earlier is a lower bound, not a limit: the inner 260 exceeds 200 and the outer
    // container reports 260.
    EXPECT_FLOAT_EQ(containerGetWidth(c), 260.0f);
    containerPop(c);
    EXPECT_EQ(c->containerDepth, 0);
    // Aligned: a 50 x 20 box at the bottom right of a 200 x 100 container.
    c->cursorX = 10;
    c->cursorY = 10;
    containerBegin(c);
    containerSetWidth(c, 200);
    containerSetHeight(c, 100);
    // The box is placed from the container's far edges: x = 10 + 200 - 50 = 160 and y = 10 + 100 -
    // 20 = 90.
    containerBeginAligned(c, ALIGN_RIGHT | ALIGN_BOTTOM, 50, 20);
    EXPECT_FLOAT_EQ(containerOriginX(c), 160.0f);
    EXPECT_FLOAT_EQ(containerOriginY(c), 90.0f);
    EXPECT_FLOAT_EQ(containerGetWidth(c), 50.0f);
    EXPECT_FLOAT_EQ(containerGetHeight(c), 20.0f);
    containerPop(c);
    containerPop(c);
  }));
}

// Makes one change of each kind during a measure pass, then checks that the end of the pass undoes
// it and leaves only the measured size. The shortcut table is the exception: replacing it gives
// the context a new buffer, so putting the saved pointer back would leave it dangling.
TEST(Layout, MeasurePassRestoresValuesAndKeepsOwnedBuffers) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    c->cursorX = 12;
    c->cursorY = 34;
    c->focusId = 99;
    contextMeasureBegin(c);
    contextAdvance(c, 80, 10, 0);
    // Width is the larger of 80 and 10. The second item starts below the first, at 10, and is 40
    // high, which gives the height of 50.
    c->direction = 1;
    contextAdvance(c, 10, 40, 0);
    EXPECT_EQ(controlHit(c, 0, 0, 10, 10, 5), 0);
    contextFocusRegister(c, 5);
    addDeferredDraw(c, 0, [](Context *, void *) {}, nullptr);
    contextOverlayAdd(c, 0, 0, 5, 5);
    contextTooltip(c, "tip");
    focusTrapBegin(c, c);
    contextFocusSet(c, c);
    Shortcut s{'q', MOD_CTRL, 3, 0};
    EXPECT_EQ(contextShortcutsReplace(c, &s, 1), 1);  // a new table during the pass
    Shortcut *table = c->shortcuts;
    contextMeasureEnd(c);
    float w, hh;
    contextMeasuredSize(c, &w, &hh);
    EXPECT_FLOAT_EQ(w, 80.0f);
    EXPECT_FLOAT_EQ(hh, 50.0f);
    EXPECT_FLOAT_EQ(c->cursorX, 12.0f);
    EXPECT_FLOAT_EQ(c->cursorY, 34.0f);
    EXPECT_EQ(c->direction, 0);
    EXPECT_EQ(c->focusId, 99u);
    EXPECT_EQ(c->hitCount, 0);
    EXPECT_EQ(c->focusCount, 0);
    EXPECT_EQ(c->deferredCount, 0);
    EXPECT_EQ(c->overlayNextCount, 0);
    EXPECT_EQ(c->trapCount, 0);
    EXPECT_EQ(c->tooltipRequested, 0);
    EXPECT_EQ(c->shortcuts, table);  // not the freed table of before the pass
    EXPECT_EQ(c->shortcutCount, 1);
    EXPECT_EQ(c->measurePass, 0);
  }));
}

// Each guard is switched on alone, checked and switched off again, since one left on would make
// the next zero meaningless.
TEST(Queries, GuardsOfThePointerQueries) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointer(20, 20, 1);
  int owner = 0;
  ASSERT_TRUE(h.frame([&](Context *c) {
    EXPECT_EQ(contextMousePressed(c), 1);
    c->popupOwner = contextIdFromPointer(&owner);
    EXPECT_EQ(contextMousePressed(c), 0);
    EXPECT_EQ(contextIdPressed(c, contextIdFromPointer(&owner)), 0);  // not hot or active
    // The same press counts again between overlay begin and end, which is how a popup's own
    // content gets input while the rest is blocked.
    contextOverlayBegin(c);
    EXPECT_EQ(contextMousePressed(c), 1);
    contextOverlayEnd(c);
    c->popupOwner = 0;
    c->overlays = (Rect *)realloc(c->overlays, sizeof(Rect) * 8);
    c->overlayCapacity = 8;
    // Covers 10 to 30 on both axes, so the pointer at 20, 20 lies under it. The count of 1 makes
    // the entry live, and setting it back to 0 is enough to retire it.
    c->overlays[0] = Rect{10, 10, 20, 20};
    c->overlayCount = 1;
    EXPECT_EQ(contextMousePressed(c), 0);
    c->overlayCount = 0;
    c->modalLevel = 1;
    EXPECT_EQ(contextMousePressed(c), 0);
    c->modalLevel = 0;
    // While a control is active the general query answers 0 and the press is visible through that
    // control's id alone. Id 0 stands for no control and gets no press.
    c->activeId = 5;
    EXPECT_EQ(contextMousePressed(c), 0);
    EXPECT_EQ(contextIdPressed(c, 5), 1);
    EXPECT_EQ(contextIdPressed(c, 0), 0);
    c->activeId = 0;
    EXPECT_EQ(contextKeyPressed(c, 0), 0);
    EXPECT_EQ(contextKeyPressed(c, 304), 0);
    EXPECT_EQ(contextKeyDown(nullptr, 5), 0);
    EXPECT_EQ(contextMousePressed(nullptr), 0);
    // Valid indexes run from 0 to count - 1, so the count itself is already outside.
    EXPECT_EQ(contextPointerSample(c, -1), nullptr);
    EXPECT_EQ(contextPointerSample(c, contextPointerSampleCount(c)), nullptr);
  }));
}

TEST(Queries, InjectedKeysAndTypedText) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    contextInjectKey(c, KEY_ESCAPE);
    EXPECT_EQ(contextKeyPressed(c, KEY_ESCAPE), 1);
    EXPECT_EQ(contextKeyEventCount(c), 1);
    contextKeyConsume(c, KEY_ESCAPE);
    EXPECT_EQ(contextKeyPressed(c, KEY_ESCAPE), 0);
    // Consuming hides the key from the pressed query but leaves its event in the list, marked.
    EXPECT_EQ(contextKeyEvent(c, 0)->consumed, 1);
    contextPushTextOp(c, EVENT_TEXT, "hei");
    // Room for two characters and the terminator. The "i" that doesn't fit is dropped, as the
    // second call finds nothing left.
    char buf[3];
    EXPECT_EQ(contextTakeTypedText(c, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(contextTakeTypedText(c, buf, sizeof buf), 0);
  }));
}

TEST(Queries, TextOpOverflowWarnsOncePerFrame) {
  TestLogCapture log;
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.frame([](Context *c) {
    for (int i = 0; i < 34; i++) contextPushTextOp(c, EVENT_COMPOSE, "x");
    EXPECT_EQ(c->textOpCount, 32);
    EXPECT_EQ(c->textOpOverflow, 2);
  }));
  std::string t = log.text();
  // Equal first and last positions mean one match or none at all; the next check rules out none.
  EXPECT_EQ(t.find("text input overflow"), t.rfind("text input overflow"));
  EXPECT_NE(t.find("text input overflow in one frame, dropping events"), std::string::npos);
}

}  // namespace

namespace {

// The press frame plus 18 more reaches 360 ms without firing, and five more reach 460 ms, so the
// threshold lies between those two.
TEST(Touch, LongPressFiresOnceAndTheControlSeesNoClick) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.ctx->pointerKind = POINTER_TOUCH;
  const uint32_t id = 42;
  int fired = 0, clicked = 0;
  auto card = [&](Context *c) {
    c->pointerKind = POINTER_TOUCH;
    // controlHit has to come first: it makes the pressed id active, and the long press is then
    // asked about that id.
    int over = controlHit(c, 0, 0, 100, 100, id);
    fired += contextLongPress(c, id);
    // The usual test for a click: released over the control while it is still active. The fired
    // long press has to break it, or lifting the finger would also click.
    if (over && (c->released & 1) && c->activeId == id) clicked++;
  };
  h.pointer(50, 50, 1);
  ASSERT_TRUE(h.frame(card, 20));
  EXPECT_EQ(h.ctx->activeId, id);
  for (int i = 0; i < 18; i++) ASSERT_TRUE(h.frame(card, 20));  // 360 ms in
  EXPECT_EQ(fired, 0);
  for (int i = 0; i < 5; i++) ASSERT_TRUE(h.frame(card, 20));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(h.ctx->longPressFired, 1);
  h.pointer(50, 50, 0);
  ASSERT_TRUE(h.frame(card, 20));
  EXPECT_EQ(clicked, 0);
  EXPECT_EQ(fired, 1);
}

TEST(Touch, MovingBeyondTheSlopCancelsTheLongPress) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  int fired = 0;
  auto card = [&](Context *c) {
    c->pointerKind = POINTER_TOUCH;
    controlHit(c, 0, 0, 100, 100, 7);
    fired += contextLongPress(c, 7);
  };
  h.pointer(50, 50, 1);
  ASSERT_TRUE(h.frame(card, 20));
  h.pointer(60, 50, 1);  // 10 px: beyond touch_slop 8
  // 600 ms, well past the 460 ms by which the unmoved press above has fired, so time alone can't
  // explain the zero.
  for (int i = 0; i < 30; i++) ASSERT_TRUE(h.frame(card, 20));
  EXPECT_EQ(contextTouchMoved(h.ctx), 1);
  EXPECT_EQ(fired, 0);
}

}  // namespace
