#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "app/window_mgr.h"
#include "core/string_util.h"
#include "log_capture.h"
#include "ui_harness.h"

namespace {

// A stand-in theme: accepts every file but "refused.toml", with a touch scale of 1.5.
struct StandinTheme {
  // Set by an accepted file. Only then does standinView write font size 17, so the size tells a
  // loaded theme from the defaults.
  int loaded;
  int defaultsResets;
};
int gThemeCreates;
bool gThemeCreateFails;
Theme *standinCreate() {
  if (gThemeCreateFails) return nullptr;
  gThemeCreates++;
  // Theme is used only as an opaque pointer, and the callbacks cast it back. Zeroed memory means
  // not loaded and no resets; standinDestroy releases it with free.
  return (Theme *)calloc(1, sizeof(StandinTheme));
}
void standinReset(Theme *t) { ((StandinTheme *)t)->defaultsResets++; }
int standinLoad(Theme *t, const char *path) {
  if (strstr(path, "refused.toml")) return 0;
  ((StandinTheme *)t)->loaded = 1;
  return 1;
}
void standinDestroy(Theme *t) { free(t); }
void standinView(const Theme *t, ContextThemeView *v) {
  if (((const StandinTheme *)t)->loaded) v->fontSize = 17;
}

struct ThemeApiScope {
  ThemeApiScope() {
    contextThemeApi = ContextThemeApi{};
    contextThemeApi.create = standinCreate;
    contextThemeApi.resetDefaults = standinReset;
    contextThemeApi.loadFile = standinLoad;
    contextThemeApi.destroy = standinDestroy;
    contextThemeApi.view = standinView;
    gThemeCreateFails = false;
  }
  ~ThemeApiScope() { contextThemeApi = ContextThemeApi{}; }
};

// Counts top-level windows of the calling thread alone, so other threads and programs don't
// disturb the number. The callback returns TRUE to keep the enumeration going.
int threadWindowCount() {
  int n = 0;
  EnumThreadWindows(
      GetCurrentThreadId(), [](HWND, LPARAM p) -> BOOL { ++*(int *)p; return TRUE; }, (LPARAM)&n);
  return n;
}

// Distinct non-null values for filling slots. They point at nothing and must not be dereferenced.
Context *fake(int i) { return (Context *)(uintptr_t)(0x1000 + 16 * i); }

TEST(WindowSet, SlotChoiceReusesHolesAndRefusesAFullSet) {
  struct Case {
    int count;
    uint32_t usedMask;  // slots in use below count
    int want;
  } cases[] = {
      {0, 0, 0}, {1, 0x1, 1}, {5, 0x1f & ~0x8, 3}, {5, 0x1f & ~0x6, 1}, {16, 0xffff, -1}, {16, 0xffff & ~0x1, 16 - 16 - 1},
      {16, 0xffff & ~0x8000, 15},
  };
  // The lowest hole wins, otherwise the slot at count: mask 0x19 has holes at 1 and 2 and gives 1.
  // Slot 0 is not reused, so 16 slots with only that one empty count as full.
  for (const Case &c : cases) {
    App app;
    memset(&app, 0, sizeof app);
    app.count = c.count;
    for (int i = 0; i < c.count; i++)
      if (c.usedMask & (1u << i)) app.slots[i] = fake(i);
    EXPECT_EQ(appFreeSlot(&app), c.want) << c.count << " " << std::hex << c.usedMask;
  }
}

TEST(WindowSet, FullSetOpensNoWindow) {
  App app;
  memset(&app, 0, sizeof app);
  app.count = 16;
  // Slot 0 stays empty on purpose: even with that hole the set must refuse, and do so without
  // leaving a window.
  for (int i = 1; i < 16; i++) app.slots[i] = fake(i);
  int before = threadWindowCount();
  EXPECT_EQ(appChildOpen(&app, nullptr, "refused", 100, 100, 0, 0), nullptr);
  EXPECT_EQ(threadWindowCount(), before);
  EXPECT_EQ(app.count, 16);
}

TEST(WindowSet, ClosingShrinksTheCountPastTrailingHolesAndSlotsAreReused) {
  App app;
  memset(&app, 0, sizeof app);
  appInit(&app, "main", 160, 120);
  ASSERT_TRUE(app.slots[0]);
  Context *c[5] = {app.slots[0]};
  for (int i = 1; i < 5; i++) ASSERT_TRUE(c[i] = appChildOpen(&app, c[0], "child", 80, 60, 0, 0));
  EXPECT_EQ(app.count, 5);
  // Closing slot 3 only makes a hole, because slot 4 is still in use. Closing 4 then drops the
  // count past both, to 3, and the next window gets slot 3.
  appWindowClose(&app, c[3]);
  EXPECT_EQ(app.count, 5);
  EXPECT_EQ(app.slots[3], nullptr);
  appWindowClose(&app, c[4]);
  EXPECT_EQ(app.count, 3);
  Context *again = appOwnedOpen(&app, c[0], "again", 80, 60);
  ASSERT_TRUE(again);
  EXPECT_EQ(app.slots[3], again);
  EXPECT_EQ(app.count, 4);
  appWindowClose(&app, fake(9));  // not in the set: nothing
  EXPECT_EQ(app.count, 4);
  EXPECT_EQ(appMainAlive(&app), 1);
  appQuit(&app);
  EXPECT_EQ(appMainAlive(&app), 0);
  appCloseAll(&app);
  EXPECT_EQ(app.count, 0);
  EXPECT_EQ(appMainAlive(&app), 0);
}

TEST(ContextCreation, NullWindowGivesNoContext) {
  ThemeApiScope scope;
  EXPECT_EQ(contextInitWindow(nullptr, 100, 100, nullptr), nullptr);
}

TEST(ContextCreation, FailedSetupDestroysTheWindowItMade) {
  ThemeApiScope scope;
  TestLogCapture log;
  gThemeCreateFails = true;
  // The theme is what fails, so a window may exist by then; an unchanged count shows it was
  // destroyed again.
  int before = threadWindowCount();
  EXPECT_EQ(contextOpenWindow("no theme", 100, 100), nullptr);
  EXPECT_EQ(contextOpenWindowScaled("no theme", 100, 100), nullptr);
  EXPECT_EQ(threadWindowCount(), before);
  EXPECT_TRUE(log.contains("theme allocation failed"));
}

TEST(ContextCreation, RefusedThemeWarnsAndKeepsTheDefaults) {
  ThemeApiScope scope;
  TestLogCapture log;
  Context *ctx = contextOpenWindowThemed("refused", 100, 100, "themes/refused.toml");
  ASSERT_TRUE(ctx);
  std::string text = log.text();
  EXPECT_NE(text.find("theme themes/refused.toml refused; compiled defaults in use"), std::string::npos);
  EXPECT_EQ(text.find("refused; compiled"), text.rfind("refused; compiled"));  // once
  EXPECT_EQ(((StandinTheme *)ctx->theme)->defaultsResets, 2);
  EXPECT_FLOAT_EQ(ctx->fontSize, 13.0f);
  EXPECT_FLOAT_EQ(ctx->view.tooltipDelay, 0.5f);
  // A refused reload keeps the theme; an accepted one swaps it.
  Theme *old = ctx->theme;
  contextThemeReload(ctx, "again/refused.toml");
  EXPECT_EQ(ctx->theme, old);
  contextThemeReload(ctx, "good.toml");
  // The old pointer is compared but not read, since the swap may have freed it.
  EXPECT_NE(ctx->theme, old);
  EXPECT_FLOAT_EQ(ctx->fontSize, 17.0f);
  EXPECT_STREQ(ctx->themePath, "good.toml");
  contextDestroy(ctx);
}

TEST(ContextCreation, FixedScaleRebuildsTheFontsOnlyWhenItChanges) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  int rebuilds = h.ctx->fontRebuilds;
  contextSetScale(h.ctx, 2.0f);
  EXPECT_FLOAT_EQ(contextScale(h.ctx), 2.0f);
  EXPECT_EQ(h.ctx->fontRebuilds, rebuilds + 1);
  contextSetScale(h.ctx, 2.0f);
  EXPECT_EQ(h.ctx->fontRebuilds, rebuilds + 1);
  ASSERT_TRUE(h.tick());  // the override holds against the window's own scale
  EXPECT_FLOAT_EQ(contextScale(h.ctx), 2.0f);
  // The product of both factors is held between 1 and 3: 0.5 becomes 1, 2 * 1.25 stays 2.5 and 4
  // becomes 3.
  EXPECT_FLOAT_EQ(contextScaleOf(0.5f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(contextScaleOf(2.0f, 1.25f), 2.5f);
  EXPECT_FLOAT_EQ(contextScaleOf(4.0f, 1.0f), 3.0f);
}

TEST(ContextCreation, PopupRecordKeepsItsGeometryAndCloses) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  PopupWindow *p = contextPopupHost(h.ctx);
  ASSERT_TRUE(p);
  EXPECT_EQ(contextPopupHost(h.ctx), p);
  // Only the address matters: it identifies the popup's owner, and the value is not set.
  int key;
  popupWindowBind(p, nullptr, &key);
  EXPECT_TRUE(contextPopupIsOwner(p, &key));
  contextPopupInvalidate(p, 1, 2, 3, 4, 5, 6);  // not open: closes and forgets the owner
  EXPECT_FALSE(contextPopupIsOwner(p, &key));
}

}  // namespace

namespace {

TEST(ContextCreation, ThemeFileReachesTheBoundValues) {
  std::string dir = testMakeDir("ctxtheme");
  std::string path = dir + "/theme.toml";
  ASSERT_TRUE(testWriteText(path, "[globals]\nhit_slop = 6\nspacing = [10, 12]\ntooltip_delay = 0.8\n"
                                  "[window]\nclear = \"#ff0000\"\n"));
  Context *ctx = contextOpenWindowThemed("themed", 160, 120, path.c_str());
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->theme);
  EXPECT_TRUE(contextMetrics(ctx));
  EXPECT_TRUE(contextColorSlots(ctx));
  EXPECT_FLOAT_EQ(ctx->view.hitSlop, 6.0f);
  EXPECT_FLOAT_EQ(ctx->view.spacingX, 10.0f);
  EXPECT_FLOAT_EQ(ctx->view.spacingY, 12.0f);
  EXPECT_FLOAT_EQ(ctx->view.tooltipDelay, 0.8f);
  EXPECT_FLOAT_EQ(ctx->clearColor.r, 1.0f);
  EXPECT_FLOAT_EQ(ctx->clearColor.g, 0.0f);
  EXPECT_FLOAT_EQ(ctx->view.touchTarget, 48.0f);  // untouched metrics keep their defaults
  contextDestroy(ctx);
}

}  // namespace

namespace {

// Reads through Windows itself, past the program's own clipboard code. The result is empty when
// the clipboard can't be opened, holds no text, or the text needs more than 256 bytes with its
// terminator. The handle still belongs to the clipboard, so it is unlocked but not freed.
std::string systemClipboard() {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t *w = (const wchar_t *)GlobalLock(h)) {
      char text[256];
      int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, text, sizeof text, nullptr, nullptr);
      if (n > 0) out = text;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

// A frame makes its window the clipboard window, so a copy reaches other programs; a destroyed
// window is forgotten and later copies stay local.
TEST(ContextClipboard, AFrameBindsTheSystemClipboardAndADestroyedWindowIsForgotten) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  // The length is in bytes: six for "kopio " and two for the UTF-8 letter.
  ASSERT_TRUE(h.frame([](Context *) { clipCopy("kopio \xC3\xA4", 8); }));
  EXPECT_EQ(systemClipboard(), "kopio \xC3\xA4");
  h.close();
  clipCopy("vain paikallinen", 16);
  // The system still holds the first text, while the paste below returns the second from the
  // program's own copy.
  EXPECT_EQ(systemClipboard(), "kopio \xC3\xA4");
  int n = 0;
  char *local = clipPaste(&n);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(std::string(local, (size_t)n), "vain paikallinen");
  clipFree(local);
}

}  // namespace
