#include <gtest/gtest.h>
#include <stdlib.h>

#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// A small page: a column of three buttons with focus rings and tooltips, and a popup list
// opened by the second button, drawn on top through a deferred draw.
struct Page {
  bool popupOpen = false;
  int clicks[3] = {};
  float popupX = 0, popupY = 0;
};

const Color kBg{0.2f, 0.2f, 0.22f, 1}, kHover{0.2f, 0.5f, 0.9f, 1}, kFocus{1, 0.8f, 0.2f, 1};
const Color kPopup{0.1f, 0.6f, 0.3f, 1}, kText{0.95f, 0.95f, 0.95f, 1};

void drawPopup(Context *c, void *user) {
  Page *p = (Page *)user;
  contextOverlayBegin(c);
  drawRect(c->renderer, p->popupX, p->popupY, 120, 60, &kPopup);
  fontDrawText(c->renderer, c->font, "Valikko", p->popupX + 8, p->popupY + 8, &kText);
  contextOverlayEnd(c);
}

void page(Context *c, Page *p) {
  static const char *const labels[3] = {"Pelaa", "Valitse", "Lopeta"};
  static const char *const tips[3] = {"Aloita peli", "Avaa valikko", "Sulje ikkuna"};
  c->cursorX = 20;
  c->cursorY = 20;
  containerBeginColumn(c);
  for (int i = 0; i < 3; i++) {
    uint32_t id = contextMakeId(c, labels[i]);
    float x = c->cursorX, y = c->cursorY;
    int over = controlHit(c, x, y, 140, 32, id);
    contextFocusRegister(c, id);
    if (over) contextTooltip(c, tips[i]);
    if (over && contextIdPressed(c, id)) {
      contextSetFocus(c, id);
      p->clicks[i]++;
      if (i == 1) {
        p->popupOpen = !p->popupOpen;
        p->popupX = x + 150;
        p->popupY = y;
      }
    }
    drawRect(c->renderer, x, y, 140, 32, over ? &kHover : &kBg);
    if (contextIsFocused(c, id)) drawRectOutline(c->renderer, x - 2, y - 2, 144, 36, &kFocus);
    fontDrawText(c->renderer, c->font, labels[i], x + 10, y + 8, &kText);
    contextAdvance(c, 140, 32, 8);
  }
  containerEnd(c);
  if (p->popupOpen) {
    contextPopupOpen(c, p);
    contextOverlayAdd(c, p->popupX, p->popupY, 120, 60);
    addDeferredDraw(c, 2, drawPopup, p);
  }
}

uint32_t pixelAt(Context *c, float x, float y) {
  PlatformWindow *w = c->window;
  int px = (int)(x * c->uiScale), py = (int)(y * c->uiScale);
  if (!w->pixels || px < 0 || py < 0 || px >= w->softWidth || py >= w->softHeight) return 0;
  return w->pixels[py * w->softWidth + px] & 0xFFFFFF;
}

uint32_t rgb(const Color &c) {
  return ((uint32_t)(c.r * 255 + 0.5f) << 16) | ((uint32_t)(c.g * 255 + 0.5f) << 8) | (uint32_t)(c.b * 255 + 0.5f);
}

bool closeTo(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
    if (d > 3 || d < -3) return false;
  }
  return true;
}

TEST(Page, FramesWithHoverFocusPopupAndTooltipReachTheSoftwareFrame) {
  UiHarness h;
  ASSERT_TRUE(h.open(420, 240, "ui page"));
  Page p;
  auto run = [&](Context *c) { page(c, &p); };
  // Hover the second button, then click it: it takes the focus and opens the popup.
  h.pointer(60, 76, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 25, 65), rgb(kHover)));
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 25, 25), rgb(kBg)));
  h.pointer(60, 76, 1);
  ASSERT_TRUE(h.frame(run));
  h.pointer(60, 76, 0);
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(p.clicks[1], 1);
  EXPECT_TRUE(p.popupOpen);
  ASSERT_TRUE(h.frame(run));
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 20 + 150 + 100, 62 + 50), rgb(kPopup)));
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 18, 70), rgb(kFocus)));
  // While the popup is open the third button under the pointer does not react.
  h.pointer(60, 118, 0);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(h.ctx->popupOwner, contextIdFromPointer(&p));
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 25, 105), rgb(kBg)));
  EXPECT_STRNE(h.ctx->tooltipText, "Sulje ikkuna");
  // Closed, the button is hovered and its tooltip shows after resting on it.
  p.popupOpen = false;
  for (int i = 0; i < 40; i++) ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(h.ctx->popupOwner, 0u);
  EXPECT_TRUE(closeTo(pixelAt(h.ctx, 25, 105), rgb(kHover)));
  EXPECT_STREQ(h.ctx->tooltipText, "Sulje ikkuna");
  EXPECT_FALSE(closeTo(pixelAt(h.ctx, 60 + 14, 118 + 20), rgb(kBg)));  // the tooltip box
  // Tab moves the focus on to the third button.
  h.key(EVENT_KEY_DOWN, KEY_TAB);
  ASSERT_TRUE(h.frame(run));
  uint32_t third = 0x811c9dc5u;
  for (const char *q = "Lopeta"; *q; q++) third = (third ^ (unsigned char)*q) * 16777619u;
  third = (0xFFFFFFFFu ^ third) * 16777619u;  // made inside the column
  EXPECT_EQ(h.ctx->focusId, third);
  const char *hold = getenv("KVT_UI_PAGE_HOLD_MS");
  if (hold && atoi(hold) > 0) {
    p.popupOpen = true;
    p.popupY = 20;
    h.pointer(60, 34, 0);
    for (int waited = 0; waited < atoi(hold); waited += 20) {  // frames keep the window painted
      ASSERT_TRUE(h.frame(run));
      MSG m;  // the override skips the drain, so the window's messages are pumped here
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      Sleep(20);
    }
  }
}

}  // namespace
