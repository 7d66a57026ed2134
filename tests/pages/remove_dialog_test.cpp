// The remove dialog: when it opens, what it shows and what its buttons and keys do.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/window_mgr.h"
#include "core/string_util.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/plat.h"
#include "pages/remove.h"
#include "testkit.h"
#include "page_fixture.h"
#include "ui_harness.h"

namespace {


// Opens the remove dialog on a small library in a test folder and follows each way out of it to
// the files on disk. put() lays out the game's files, DialogRun registers game 5 and the built-in
// entry, and frame() steps the dialog on a fake clock. Clicks need the hits of an earlier frame,
// so frames are run before the first one. Each case gets a new DialogRun, since a removal deletes
// its files and its library entry.
void put(const std::string &path, const char *text) {
  platMakeFolders(path.substr(0, path.rfind('/')).c_str());
  testWriteText(path, text);
}

struct DialogRun {
  UiHarness harness;  // the fake clock and the system buttons
  App app = {};
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  std::string data, game;
  char oldDir[1024] = "";

  explicit DialogRun(bool manifest) {
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());  // the theme's fonts resolve beside the program
    launcherInit(l);
    data = testMakeDir("dialog");
    game = data + "/games/5";
    put(game + "/GAME.EXE", "MZ game");
    put(game + "/SAVE/SLOT1.SAV", "slot-a");
    platMakeFolders((data + "/library").c_str());
    // The manifest is written between the two versions of the save, so it describes "slot-a" while
    // the disk ends up with "slot-b". That makes SLOT1.SAV the changed file a removal can keep;
    // GAME.EXE still matches.
    if (manifest) libraryManifestWrite(game.c_str(), (data + "/library/5.manifest").c_str());
    put(game + "/SAVE/SLOT1.SAV", "slot-b");
    strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
    LibraryEntry e = {};
    e.id = 5;
    strCopy(e.title, "Pelien Peli", sizeof e.title);
    strCopy(e.folder, game.c_str(), sizeof e.folder);
    // The entry goes both to disk and into the list in memory, while the built-in one below is
    // only stored in memory.
    libraryEntryWrite(&l->library, &e);
    libraryStoreEntry(&l->library, &e);
    LibraryEntry b = {};
    b.id = LIBRARY_BUILTIN_ID;
    b.builtIn = 1;
    libraryStoreEntry(&l->library, &b);
    appInit(&app, "main", 800, 600);
    l->app = &app;
    l->main = app.slots[0];
    snprintf(l->themePath, sizeof l->themePath, "%s/themes/velvet2/theme.toml", binDir().c_str());
  }
  ~DialogRun() {
    harness.ctx = nullptr;
    // The dialog is closed first, while the app, the library and the launcher it refers to still
    // exist.
    removeWindowClose(l);
    appCloseAll(&app);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    free(l);
    SetCurrentDirectoryA(oldDir);
  }
  Context *dialog() { return l->removal.ctx; }
  void frame() {
    harness.advanceMs(20);
    if (dialog()) contextRequestRedraw(dialog());
    removeDialogFrame(l);
  }
  // The centre of a control in the last frame's hits: the check box by its (cut) label; the
  // buttons of the bottom row, which carry no label, by their place from the left.
  bool centre(const char *label, float *x, float *y) {
    Context *c = dialog();
    const HitRecord *found = nullptr;
    int button = strcmp(label, "Peruuta") == 0 ? 0 : strcmp(label, "Poista asennus") == 0 ? 1 : -1;
    for (int i = 0; c && i < c->hitPrevCount; i++) {
      const HitRecord *h = &c->hitsPrev[i];
      // The drawn label may be cut short, so it only has to be a beginning of the wanted text.
      // Empty labels are left out because a comparison over zero characters would match
      // everything.
      if (button < 0 && h->label[0] && strncmp(label, h->label, strlen(h->label)) == 0) found = h;
      // Keeps the leftmost control without a label, which is Cancel; the next line keeps the
      // rightmost, the remove button. Another unlabelled control further out on either side would
      // be taken instead.
      if (button == 0 && !h->label[0] && (!found || h->drawn.x < found->drawn.x)) found = h;
      if (button == 1 && !h->label[0] && (!found || h->drawn.x > found->drawn.x)) found = h;
    }
    if (!found) return false;
    *x = found->drawn.x + found->drawn.w / 2;
    *y = found->drawn.y + found->drawn.h / 2;
    return true;
  }
  bool click(const char *label) {
    float x = 0, y = 0;
    if (!centre(label, &x, &y)) return false;
    // The callback may close the dialog midway; frame() allows for that by asking for a redraw
    // only while a context exists.
    harness.click(x, y, [&] { frame(); });
    harness.pointerRelease();
    return true;
  }
  bool savePng(const char *name) { return harness.savePngOf(dialog(), name); }
};

TEST(RemoveDialog, OpensOnceForGamesThatCanBeRemoved) {
  const struct {
    const char *name;
    bool manifest;
    int32_t id;
    bool opens;
  } cases[] = {
      {"with manifest", true, 5, true},
      {"without manifest", false, 5, true},
      {"built-in", true, LIBRARY_BUILTIN_ID, false},
      {"not in the library", true, 9, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run(c.manifest);
    ASSERT_NE(run.l->main, nullptr);
    // Counted before opening, so a refused game can be shown to add no window and a second call
    // for game 5 no further one.
    int before = run.app.count;
    removeOpen(run.l, c.id);
    ASSERT_EQ(run.dialog() != nullptr, c.opens);
    EXPECT_EQ(run.app.count, before + (c.opens ? 1 : 0));
    if (!c.opens) continue;
    EXPECT_EQ(run.l->removal.gameId, 5);
    EXPECT_EQ(run.l->removal.removeToo, 1);
    EXPECT_EQ(run.l->removal.closeRequest, 0);
    // A missing manifest does not stop the dialog from opening; it is only recorded here, and it
    // decides whether changed files or the whole folder can be kept.
    EXPECT_EQ(run.l->removal.hasManifest, c.manifest ? 1 : 0);
    Context *first = run.dialog();
    removeOpen(run.l, 5);  // chosen twice: still one window
    EXPECT_EQ(run.dialog(), first);
    EXPECT_EQ(run.app.count, before + 1);
  }
}

TEST(RemoveDialog, ButtonsAndEscape) {
  enum How { CANCEL, REMOVE, KEEP_THEN_REMOVE, ESCAPE, CLOSE };
  const struct {
    const char *name;
    bool manifest;
    How how;
    bool removed;
    // Without a manifest there is nothing to compare with, so the last case keeps the whole folder
    // and also expects saves/5 to exist.
    bool kept;  // the changed save went to the saves folder
  } cases[] = {
      {"cancel", true, CANCEL, false, false},
      {"escape", true, ESCAPE, false, false},
      {"window closed", true, CLOSE, false, false},
      {"remove all", true, REMOVE, true, false},
      {"keep changed files", true, KEEP_THEN_REMOVE, true, true},
      {"keep the whole folder", false, KEEP_THEN_REMOVE, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DialogRun run(c.manifest);
    removeOpen(run.l, 5);
    ASSERT_NE(run.dialog(), nullptr);
    run.harness.pointerRelease();
    // Two passes draw the dialog, so the hits that click() searches are filled.
    run.frame();
    run.frame();
    Context *d = run.dialog();
    ASSERT_NE(d, nullptr);
    if (c.how == KEEP_THEN_REMOVE) {
      ASSERT_TRUE(run.click("Poista myös tallennukset ja muuttuneet tiedostot"));
      // The box starts ticked, as the test above checks, so one click turns removeToo from 1 to 0.
      EXPECT_EQ(run.l->removal.removeToo, 0);
      run.frame();  // drawn unticked
      std::string png = std::string("remove_dialog_") + (c.manifest ? "manifest" : "no_manifest") + ".png";
      run.savePng(png.c_str());
    }
    if (c.how == CANCEL || c.how == REMOVE || c.how == KEEP_THEN_REMOVE) {
      ASSERT_TRUE(run.click(c.how == CANCEL ? "Peruuta" : "Poista asennus"));
    }
    if (c.how == ESCAPE || c.how == CLOSE) {
      PlatformEvent ev;
      memset(&ev, 0, sizeof ev);
      // Only the kind tells the two cases apart; the key and scan code are filled in for the close
      // event as well.
      ev.kind = c.how == ESCAPE ? EVENT_KEY_DOWN : EVENT_CLOSE;
      ev.key = KEY_ESCAPE;
      ev.scanCode = 1;
      queuePushEvent(d->window, &ev);
      // Closing may take more than one pass, so up to three are run, ending as soon as the context
      // is gone.
      for (int i = 0; i < 3 && run.dialog(); i++) run.frame();
    }
    EXPECT_EQ(run.dialog(), nullptr) << "closed";
    EXPECT_EQ(run.app.slots[1], nullptr);
    EXPECT_EQ(testFileExists(run.game + "/GAME.EXE"), !c.removed);
    EXPECT_EQ(libraryFind(&run.l->library, 5) == nullptr, c.removed);
    // The folder saves/5 appears only when something was kept: plain removal leaves none, and
    // neither do the three ways of backing out.
    EXPECT_EQ(testFileExists(run.data + "/saves/5"), c.kept);
    if (c.removed) {
      EXPECT_STREQ(run.l->status, "Poistettu: Pelien Peli");
    }
  }
}

}  // namespace
