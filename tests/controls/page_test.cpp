#include <gtest/gtest.h>

#include "controls/button.h"
#include "controls/combobox.h"
#include "controls/contextmenu.h"
#include "controls/frame.h"
#include "controls/scrollbar.h"
#include "controls/textbox.h"
#include "core/string_util.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// A settings-like page: a scroll area of 320 x 160 holding six text fields, a language combo box
// and a button, the way the launcher's pages lay them out.
struct SettingsPage {
  ScrollArea area = {};
  TextBoxState fields[6] = {};
  char texts[6][48] = {};
  ComboboxState language = {};
  int languageChanges = 0, saves = 0;
  uint32_t areaId = 0;
  void operator()(Context *ctx) {
    static const char *const languages[] = {"Suomi", "Svenska", "English", "Deutsch"};
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    ScrollAreaFrame f;
    beginScrollArea(&f, ctx, "asetukset", &area, 320, 160);
    areaId = f.id;
    for (int i = 0; i < 6; i++) {
      char hint[16];
      snprintf(hint, sizeof hint, "Kentta %d", i + 1);
      textBoxHint(ctx, &fields[i], texts[i], sizeof texts[i], 260, hint);
    }
    if (combobox(ctx, &language, languages, 4)) languageChanges++;
    if (button(ctx, "Tallenna")) saves++;
    endScrollArea(ctx, &area, &f);
  }
};

TEST(Page, ScrollAreaWithTextBoxesComboBoxAndContextMenu) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 260, "page"));
  SettingsPage p;
  auto run = [&](Context *c) { p(c); };
  float ch = contextControlHeight(h.ctx), gap = controlGap(h.ctx);
  h.pointer(100, 60, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  EXPECT_GT(p.area.contentHeight, 160);
  // Click the first field, type into it; every field registered with its scroll area.
  h.pointer(60, 20 + ch / 2, 1);
  ASSERT_TRUE(h.frame(run));
  h.pointer(60, 20 + ch / 2, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(contextIsFocused(h.ctx, contextIdFromPointer(&p.fields[0])));
  h.type("Matti");
  ASSERT_TRUE(h.frame(run));
  EXPECT_STREQ(p.texts[0], "Matti");
  EXPECT_EQ(h.ctx->caretScrollArea, p.areaId);
  int registered = 0;
  for (int i = 0; i < h.ctx->focusCount; i++)
    if (h.ctx->focusList[i].scrollId == p.areaId) registered++;
  EXPECT_EQ(registered, 8);  // six fields, the combo box and the button
  // Tab moves the focus down the fields; scroll keys stay with the focused field.
  for (int i = 1; i < 5; i++) {
    h.press(KEY_TAB);
    ASSERT_TRUE(h.frame(run));
    ASSERT_TRUE(h.frame(run));
    EXPECT_TRUE(contextIsFocused(h.ctx, contextIdFromPointer(&p.fields[i]))) << i;
    float top = 20 + (float)i * (ch + gap) - p.area.offset;  // the field scrolled into view
    EXPECT_GE(top, 20 - 0.01f) << i;
    EXPECT_LE(top + ch, 20 + 160 + 0.01f) << i;
  }
  float before = p.area.offset;
  h.press(KEY_END);
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(p.area.offset, before);
  // Without a focused control the wheel and End scroll the area to the bottom.
  h.ctx->focusId = 0;
  h.wheel(-1);
  ASSERT_TRUE(h.frame(run));
  EXPECT_GT(p.area.offset, before);
  h.press(KEY_END);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  float bottom = p.area.contentHeight - 160;
  EXPECT_FLOAT_EQ(p.area.offset, bottom);
  // The combo box is now in view: open it with a click and choose Deutsch with keys.
  float comboY = 20 + 6 * (ch + gap) - p.area.offset + ch / 2;
  h.pointer(60, comboY, 1);
  ASSERT_TRUE(h.frame(run));
  h.pointer(60, comboY, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_EQ(p.language.open, 1);
  // While the list is open the wheel over it does not scroll the page.
  h.pointer(p.language.list.x + 10, p.language.list.y + 10, 0);
  h.wheel(2);
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(p.area.offset, bottom);
  for (int k : {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_ENTER}) {
    h.press(k);
    ASSERT_TRUE(h.frame(run));
  }
  EXPECT_EQ(p.language.selected, 3);
  EXPECT_EQ(p.languageChanges, 1);
  EXPECT_EQ(p.language.open, 0);
  // A right click on the sixth field opens its menu; Select all, then Copy from the menu.
  float fieldY = 20 + 5 * (ch + gap) - p.area.offset + ch / 2;
  snprintf(p.texts[5], sizeof p.texts[5], "Helsinki");
  h.pointer(60, fieldY, 2);
  ASSERT_TRUE(h.frame(run));
  h.pointer(60, fieldY, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(contextMenuIsOpenFor(h.ctx, &p.fields[5]));
  EXPECT_NE(h.ctx->popupOwner, 0u);
  for (int k : {KEY_DOWN, KEY_DOWN, KEY_ENTER}) {  // Paste, Select all (no selection yet)
    h.press(k);
    ASSERT_TRUE(h.frame(run));
  }
  EXPECT_FALSE(contextMenuIsOpenFor(h.ctx, &p.fields[5]));
  EXPECT_EQ(p.fields[5].anchor, 0);
  EXPECT_EQ(p.fields[5].selEnd, 8);
  ASSERT_TRUE(contextIsFocused(h.ctx, contextIdFromPointer(&p.fields[5])));
  h.pointer(60, fieldY, 2);
  ASSERT_TRUE(h.frame(run));
  h.pointer(60, fieldY, 0);
  ASSERT_TRUE(h.frame(run));
  for (int k : {KEY_DOWN, KEY_DOWN, KEY_ENTER}) {  // Cut, Copy
    h.press(k);
    ASSERT_TRUE(h.frame(run));
  }
  int n = 0;
  char *clip = clipPaste(&n);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(std::string(clip, n), "Helsinki");
  clipFree(clip);
  EXPECT_STREQ(p.texts[5], "Helsinki");
  // The page keeps working after the menu: the field still has the focus and takes text.
  h.type("!");
  ASSERT_TRUE(h.frame(run));
  EXPECT_STREQ(p.texts[5], "!");
  h.savePng("controls_page.png");
  // The owner empties the field after a send: the next frames keep editing sound.
  p.texts[5][0] = 0;
  h.press(KEY_BACKSPACE);
  h.type("ok");
  ASSERT_TRUE(h.frame(run));
  EXPECT_STREQ(p.texts[5], "ok");
  EXPECT_EQ(p.fields[5].caret, 2);
}

}  // namespace
