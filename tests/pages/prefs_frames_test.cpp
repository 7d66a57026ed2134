// The settings window "Asetukset" frame by frame: opening, a binding swap through key capture,
// saving at once, Restore Defaults through its message box, Escape and the window's close.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/state.h"
#include "app/window_mgr.h"
#include "launcher/launcher.h"
#include "pages/prefs_window.h"
#include "testkit.h"
#include "ui/theme.h"
#include "page_fixture.h"
#include "ui_harness.h"

namespace {


// Drives the settings window frame by frame against a launcher with its own state, preferences and
// app. Each frame() moves the fake clock by 20 ms, asks for redraws and steps the window. Input is
// either pushed events or clicks at the centre of a control found in the last frame's hits, so a
// control must have been drawn before it can be clicked. The tests then compare the panel, the
// values in l->prefs and what stateGetInt reads back.
struct WindowRun {
  UiHarness harness;  // the fake clock and the system buttons
  App app = {};
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  char oldDir[1024] = "";

  WindowRun() {
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());  // the theme's fonts resolve beside the program
    launcherInit(l);
    l->state = stateOpen(0);
    l->stateApp = stateApp(l->state);
    prefsLoad(&l->prefs, l->stateApp);
    appInit(&app, "main", 1000, 700);
    l->app = &app;
    // Slot 0 is the main window, so the settings window lands in slot 1, which a test expects to
    // be null after closing.
    l->main = app.slots[0];
    snprintf(l->themePath, sizeof l->themePath, "%s/themes/velvet2/theme.toml", binDir().c_str());
  }
  ~WindowRun() {
    harness.ctx = nullptr;
    contextPointerOverrideEnd();
    // A test may end with the window still open, so it is closed while the state and the launcher
    // it works on are still alive.
    prefsClose(l);
    appCloseAll(&app);
    stateClose(l->state);
    launcherNetFree(&l->net);
    free(l);
    SetCurrentDirectoryA(oldDir);
  }
  Context *window() { return prefsWindow()->ctx; }
  void frame() {
    harness.advanceMs(20);
    if (window()) contextRequestRedraw(window());
    PreferencesPanel *p = &prefsWindow()->panel;
    if (p->confirmBox.box) contextRequestRedraw(p->confirmBox.box);
    // Goes before the step, so a clear requested during one step is carried out by the next
    // frame().
    launcherHistoryClearRun(l);
    prefsWindowStep(l);
  }
  // A key press and release in the settings window (no pointer override, so events drain).
  void key(int key, int scan, int mods = 0) {
    contextPointerOverrideEnd();
    uiPushEvent(window(), EVENT_KEY_DOWN, key, scan, mods);
    frame();
    // The press may already have closed the window, as Escape does, and then no context is left to
    // take the release.
    if (!window()) return;
    uiPushEvent(window(), EVENT_KEY_UP, key, scan, mods);
    frame();
  }
  bool hit(uint32_t id, Rect *out) {
    Context *c = window();
    for (int i = 0; c && i < c->hitPrevCount; i++)
      if (c->hitsPrev[i].id == id) {
        *out = c->hitsPrev[i].drawn;
        return true;
      }
    return false;
  }
  void clickAt(float x, float y) {
    harness.click(x, y, [&] { frame(); });
    harness.pointerRelease();
    // One more pass after the release, so work put off to the next pass, such as clearing the
    // history, is done when the click returns.
    frame();
  }
  bool click(uint32_t id) {
    Rect r;
    if (!hit(id, &r)) return false;
    clickAt(r.x + r.w / 2, r.y + r.h / 2);
    return true;
  }
  void page(const char *name) {
    frame();  // the page names are collected by a frame
    PreferencesPanel *p = &prefsWindow()->panel;
    for (int k = 0; k < p->pageCount; k++)
      if (!strcmp(p->pageNames[k], name)) p->pageList.selected = k;
    frame();
    frame();
  }
  bool savePng(const char *name) { return harness.savePngOf(window(), name); }
};

TEST(PrefsWindow, OpensOnceAtItsSizeAndEscapeSavesAndCloses) {
  WindowRun run;
  prefsOpen(run.l);
  ASSERT_NE(run.window(), nullptr);
  Context *first = run.window();
  prefsOpen(run.l);
  EXPECT_EQ(run.window(), first) << "a second open does nothing";
  EXPECT_EQ(contextPixelWidth(first), 820);
  EXPECT_EQ(contextPixelHeight(first), 560);
  EXPECT_EQ(prefsWindow()->panel.onChange != nullptr, true);
  EXPECT_STREQ(prefsWindow()->panel.restoreLabel, "Palauta oletukset");
  run.frame();
  run.frame();
  ASSERT_EQ(prefsWindow()->panel.pageCount, 6);
  EXPECT_STREQ(prefsWindow()->panel.pageNames[0], "Ohjaus");
  run.savePng("prefs_window_ohjaus.png");
  run.key(KEY_ESCAPE, 1);
  EXPECT_EQ(run.window(), nullptr);
  EXPECT_EQ(prefsWindowIsOpen(), 0);
  EXPECT_EQ(run.app.slots[1], nullptr) << "the window's slot is free";
}

TEST(PrefsWindow, CapturedReleaseKeyOnTheScreenshotRowSwapsAndIsSaved) {
  WindowRun run;
  prefsOpen(run.l);
  run.frame();
  run.frame();
  PrefsValues *v = &run.l->prefs.values;
  // 131139 is 67 + 131072: key 67 with bit 17 for Ctrl, the binding named Ctrl+F10.
  ASSERT_EQ(v->releaseBinding, 131139);
  ASSERT_TRUE(run.click(contextIdFromPointer(&prefsWindow()->panel.slots[1])));
  ASSERT_EQ(prefsWindow()->panel.slots[1].capturing, 1);
  run.savePng("prefs_window_capturing.png");
  // The release binding already holds this combination, so the screenshot row takes it and its own
  // former 69 moves to the release row.
  run.key(KEY_F1 + 9, 0x44, MOD_CTRL);  // Ctrl+F10
  EXPECT_EQ(v->shotBinding, 131139);
  EXPECT_EQ(v->releaseBinding, 69) << "the release binding takes F12";
  EXPECT_EQ(stateGetInt(run.l->stateApp, "prefs.shot_binding", 0), 131139) << "saved in the same frame";
  EXPECT_EQ(stateGetInt(run.l->stateApp, "prefs.release_binding", 0), 69);
  run.frame();
  run.savePng("prefs_window_swapped.png");
  // The platform's scan code of an extended key carries bit 8: Ctrl+Up binds the Up arrow.
  ASSERT_TRUE(run.click(contextIdFromPointer(&prefsWindow()->panel.slots[2])));
  run.key(KEY_UP, 0x148, MOD_CTRL);
  EXPECT_EQ(v->overlayBinding, 82 | (1 << 17));
}

TEST(PrefsWindow, RestoreDefaultsThroughTheBoxSavesAtOnce) {
  WindowRun run;
  PrefsValues *v = &run.l->prefs.values;
  // Both values differ from the defaults 2 and 0, so the checks at the end cannot pass without a
  // restore.
  v->parallel = 5;
  v->aspect = 2;
  prefsOpen(run.l);
  run.frame();
  run.frame();
  Context *c = run.window();
  float w = 4 * controlMetrics(c)->padding[0] + controlTextWidth(c, "Palauta oletukset");
  bool clicked = false;
  for (int i = 0; i < c->hitPrevCount && !clicked; i++) {
    const Rect &d = c->hitsPrev[i].drawn;
    // The button is recognised by its width alone, text plus four paddings, within half a pixel.
    // The search stops at the first match because the click runs frames that renew the list being
    // walked.
    if (fabsf(d.w - w) < 0.5f) {
      run.clickAt(d.x + d.w / 2, d.y + d.h / 2);
      clicked = true;
    }
  }
  ASSERT_TRUE(clicked);
  MessageBox *box = &prefsWindow()->panel.confirmBox;
  ASSERT_NE(box->box, nullptr);
  run.frame();
  run.frame();
  uiPushEvent(box->box, EVENT_KEY_DOWN, KEY_ENTER, 0x1C, 0);
  for (int i = 0; i < 3 && box->box; i++) run.frame();
  EXPECT_EQ(box->box, nullptr);
  EXPECT_EQ(v->parallel, 2);
  EXPECT_EQ(v->aspect, 0);
  EXPECT_EQ(stateGetInt(run.l->stateApp, "prefs.parallel", 0), 2);
  EXPECT_NE(run.window(), nullptr) << "the window stays open";
}

TEST(PrefsWindow, HistoryClearRunsOnTheNextPassAndTheCloseButtonSaves) {
  WindowRun run;
  prefsOpen(run.l);
  run.page("Yleiset");
  run.savePng("prefs_window_yleiset.png");
  // The id depends on the ids pushed around it, so the row's push is repeated here; 17 is also the
  // number prefsAction takes for clearing the history.
  contextPushId(run.window(), 17 + 1);
  uint32_t clear = contextMakeId(run.window(), "Tyhjennä pelihistoria");
  contextPopId(run.window());
  ASSERT_TRUE(run.click(clear));
  EXPECT_STREQ(run.l->status, "Pelihistoria tyhjennetty");
  EXPECT_EQ(run.l->prefs.values.clearHistory, 0);
  run.savePng("prefs_window_yleiset_end.png");
  // Written straight into the values, not through a control, so the 30 read back at the end comes
  // from a save made after this point.
  run.l->prefs.values.slideSeconds = 30;
  uiPushEvent(run.window(), EVENT_CLOSE, 0, 0, 0);
  // The click used the pointer override, and it has to end before the close event can drain.
  contextPointerOverrideEnd();
  for (int i = 0; i < 3 && run.window(); i++) run.frame();
  EXPECT_EQ(run.window(), nullptr);
  EXPECT_EQ(stateGetInt(run.l->stateApp, "prefs.slide_seconds", 0), 30);
}

}  // namespace
