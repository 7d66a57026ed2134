// The preferences panel: its item kinds, key capture, result bits, Restore Defaults through
// the real message box, pages and the description box.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "controls/preferences.h"
#include "testkit.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// The values of a settings window shaped like the launcher's: 18 rows of the kinds 9, 2, 0, 1,
// 4, 10 and 6, plus one row of each of the other kinds on a page of their own.
struct Values {
  // A binding holds the key in the low 16 bits and the modifiers above them. 131139 is 67 + (2 <<
  // 16), a key with Ctrl; 69 and 68 are what mapKey gives for KEY_F1 + 11 and KEY_F1 + 10.
  int32_t release = 131139, shot = 69, overlay = 68;
  int32_t mouseInterval = 0, releaseMiddle = 1, keepOpen = 0;
  int32_t aspect = 0, mirror = 0, parallel = 2, streamKbit = 100000, draft = 2, slide = 8;
  // The flag first, then the number: a PREF_TOGGLE_NUMBER row points at both through one pointer.
  int32_t paging[2] = {0, 60};
  int32_t height = 960;
  int32_t clearCache = 0, openCache = 0, showLog = 0, clearHistory = 0;
  float gain = 0.5f;
  Color tint = {0.2f, 0.4f, 0.6f, 1};
  // Two points, (0, 0) and (1, 1): the identity curve, which is also what a reset restores.
  Curve curve = {2, {0, 1}, {0, 1}};
  char name[16] = "abc";
  int32_t crossed = 5;   // min 50 above max 10
  int32_t tenth = 3;     // 0..10
  int32_t volumeOn = 1;  // enable flag of the gain row
};

const char *const kAspects[5] = {"auto", "on", "square-pixels", "off", "stretch"};

// Indexes into table(), in the same order. The panel reports changes by this index and keeps its
// slots by it, so a row added in one place has to be added at the same position in the other.
enum Row {
  R_RELEASE, R_SHOT, R_OVERLAY, R_MOUSE, R_MIDDLE, R_KEEP, R_ASPECT, R_MIRROR, R_PARALLEL, R_STREAM, R_DRAFT,
  R_SLIDE, R_PAGING, R_HEIGHT, R_CACHE, R_OPEN, R_LOG, R_HISTORY, R_GAIN, R_TINT, R_CURVE, R_NAME, R_CROSSED, R_TENTH,
  R_COUNT
};

// Fills what the kinds have in common and leaves the rest zero. Choices, text capacity, default
// text, the enable flag and the last two defaults have to be set afterwards by the caller.
PrefItem item(const char *page, const char *group, const char *label, int kind, void *value, float min, float max,
              float d0, float d1 = 0) {
  PrefItem it = {};
  it.page = page;
  it.group = group;
  it.label = label;
  it.description = label;
  it.kind = kind;
  it.value = value;
  it.min = min;
  it.max = max;
  it.defaults[0] = d0;
  it.defaults[1] = d1;
  return it;
}

// The items point into *v, which must outlive them and stay at its address. "Pidä auki" belongs to
// the group of the key rows but stands after two mouse rows, and the history row is likewise apart
// from its group; the test of split groups depends on both.
std::vector<PrefItem> table(Values *v) {
  std::vector<PrefItem> t = {
      item("Ohjaus", "Näppäimet", "Vapauta hiiri pelistä", PREF_KEY, &v->release, 0, 16777215, 131139),
      item("Ohjaus", "Näppäimet", "Kuvakaappaus", PREF_KEY, &v->shot, 0, 16777215, 69),
      item("Ohjaus", "Näppäimet", "Pelin aikainen valikko", PREF_KEY, &v->overlay, 0, 16777215, 68),
      item("Ohjaus", "Hiiri", "Hiiren päivitysväli (ms)", PREF_SLIDER_INT, &v->mouseInterval, 0, 200, 0),
      item("Ohjaus", "Hiiri", "Keskipainike vapauttaa hiiren", PREF_TOGGLE, &v->releaseMiddle, 0, 1, 1),
      item("Ohjaus", "Näppäimet", "Pidä auki", PREF_TOGGLE, &v->keepOpen, 0, 1, 0),
      item("Kuva", "Skaalaus", "Kuvasuhde", PREF_CHOICE, &v->aspect, 0, 4, 0),
      item("Lataukset", "Lataukset", "Käytä peilipalvelinta ensin", PREF_TOGGLE, &v->mirror, 0, 1, 0),
      item("Lataukset", "Lataukset", "Rinnakkaiset lataukset", PREF_SLIDER_INT, &v->parallel, 1, 6, 2),
      item("Verkko", "Striimaus", "Striimin enimmäisnopeus (kbit/s)", PREF_NUMBER, &v->streamKbit, 320, 100000,
           100000),
      item("Yleiset", "Keskustelu", "Luonnoksen tallennusväli (s)", PREF_SLIDER_INT, &v->draft, 1, 60, 2),
      item("Yleiset", "Etusivu", "Karusellin vaihtoväli (s)", PREF_SLIDER_INT, &v->slide, 2, 60, 8),
      item("Yleiset", "Pelilista", "Sivutus (pelejä sivulla)", PREF_TOGGLE_NUMBER, v->paging, 6, 1000, 0, 60),
      item("Kuva", "Skaalaus", "Windows-pelin ikkunan enimmäiskorkeus", PREF_SLIDER_INT, &v->height, 200, 4320, 960),
      item("Välimuisti", "Välimuisti", "Poista välimuisti", PREF_ACTION, &v->clearCache, 0, 0, 0),
      item("Välimuisti", "Välimuisti", "Avaa välimuistikansio", PREF_ACTION, &v->openCache, 0, 0, 0),
      item("Yleiset", "Loki", "Näytä log.txt", PREF_ACTION, &v->showLog, 0, 0, 0),
      item("Yleiset", "Etusivu", "Tyhjennä pelihistoria", PREF_ACTION, &v->clearHistory, 0, 0, 0),
      item("Muut", "Ääni", "Voimakkuus", PREF_SLIDER_FLOAT, &v->gain, 0, 1, 0.5f),
      item("Muut", "Ääni", "Sävy", PREF_COLOR, &v->tint, 0, 0, 0.2f, 0.4f),
      item("Muut", "Ääni", "Käyrä", PREF_CURVE, &v->curve, 0, 0, 0),
      item("Muut", "Nimi", "Nimi", PREF_TEXT, v->name, 0, 0, 0),
      item("Muut", "Nimi", "Ristissä", PREF_NUMBER, &v->crossed, 50, 10, 10),
      item("Muut", "Nimi", "Kymmenys", PREF_SLIDER_INT, &v->tenth, 0, 10, 3),
  };
  t[R_ASPECT].choices = kAspects;
  t[R_ASPECT].choiceCount = 5;
  t[R_GAIN].decimals = 2;
  t[R_GAIN].enabled = &v->volumeOn;
  // item() takes only two defaults, so the blue and alpha of the colour are added here.
  t[R_TINT].defaults[2] = 0.6f;
  t[R_TINT].defaults[3] = 1;
  // The capacity counts the terminating zero, so 16 bytes hold at most 15 bytes of text.
  t[R_NAME].textCapacity = sizeof v->name;
  t[R_NAME].defaultText = "abc";
  return t;
}

// Turns a key event into a binding the way a launcher would: F keys alone, others with a modifier.
int mapKey(void *, const KeyEvent *e) {
  // KEY_F1 + 4 gives 58 + 4 = 62, with no modifier needed.
  if (e->key >= KEY_F1 && e->key <= KEY_F12) return 58 + (e->key - KEY_F1);
  // 0 refuses the key, and the capture goes on waiting for another.
  if (e->modifiers == 0) return 0;
  // Only the key is returned; the panel adds the modifiers itself, so 'A' with Ctrl is stored as
  // 65 + (2 << 16) = 131137.
  return e->key;
}

// A whole preferences window with its values. v is declared before items because table(&v) runs in
// the member initializer. The items point into v and the panel keeps this, so a PanelRun must not
// be copied or moved.
struct PanelRun {
  UiHarness h;
  App app = {};
  Values v;
  std::vector<PrefItem> items = table(&v);
  PreferencesPanel panel = {};
  std::vector<int> changes;
  int result = 0;

  // The app creates the window and the harness borrows its context. The first frame comes last,
  // when the theme and callbacks are in place; it builds the page names and slots that page() and
  // keyId() read.
  explicit PanelRun(int w = 820, int hgt = 560) {
    appInit(&app, "Asetukset", w, hgt);
    h.ctx = app.slots[0];
    const std::string bin = std::string(testRootDir()) + "/bin";
    h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
    panel.app = &app;
    panel.userData = this;
    // The lambda captures nothing, so it can be a plain function pointer; the PanelRun travels
    // through userData.
    panel.onChange = [](void *u, int i) { ((PanelRun *)u)->changes.push_back(i); };
    panel.keyMapper = mapKey;
    frame();
  }
  // The panel closes while its app still lives. The harness then lets go of the context, because
  // appCloseAll is what closes that window.
  ~PanelRun() {
    preferencesDialogClose(&panel);
    h.pointerRelease();
    h.ctx = nullptr;
    appCloseAll(&app);
  }
  // One turn of the window's loop: the confirmation box first, then the panel, so values restored
  // by an answer are drawn in the same frame. result is cleared beforehand, so a frame that is not
  // drawn cannot repeat old bits.
  int frame() {
    if (panel.confirmBox.box) contextRequestRedraw(panel.confirmBox.box);
    preferencesRestoreConfirm(&panel);
    result = 0;
    h.frame([&](Context *c) { result = preferencesPanel(c, &panel, items.data(), (int)items.size()); });
    return result;
  }
  // An unknown name leaves the selection as it was. The second frame makes sure that hitsPrev
  // holds the rectangles of the new page and not those of the old one.
  void page(const char *name) {
    for (int k = 0; k < panel.pageCount; k++)
      if (!strcmp(panel.pageNames[k], name)) panel.pageList.selected = k;
    frame();
    frame();
  }
  // The last frame's hit rectangle of an id.
  bool hit(uint32_t id, Rect *out) const {
    // Takes the first match, and out keeps its old value when there is none. A control on another
    // page has no hit, so page() comes first.
    for (int i = 0; i < h.ctx->hitPrevCount; i++)
      if (h.ctx->hitsPrev[i].id == id) {
        *out = h.ctx->hitsPrev[i].drawn;
        return true;
      }
    return false;
  }
  // The first hit whose rectangle lies in item row's band, left to right; the row's number
  // field, check box or button found by its id where the id is known.
  uint32_t fieldId(int row) { return contextIdFromPointer(&panel.slots[row].text); }
  // The id is made from the slot's address, so the slots must exist, which takes one drawn frame.
  uint32_t keyId(int row) { return contextIdFromPointer(&panel.slots[row]); }
  void click(float x, float y) {
    // The harness calls back for its frames, so a click also goes through frame() and keeps the
    // confirmation box running.
    h.click(x, y, [&] { frame(); });
  }
  bool clickId(uint32_t id) {
    Rect r;
    if (!hit(id, &r)) return false;
    click(r.x + r.w / 2, r.y + r.h / 2);
    return true;
  }
  // result holds the release frame's bits afterwards. A test that needs the bits of the press has
  // to queue the key and call frame() itself.
  void keyDown(int key, int mods = 0) {
    h.key(EVENT_KEY_DOWN, key, mods);
    frame();
    h.key(EVENT_KEY_UP, key, mods);
    frame();
  }
  // Types text into the row's number field and commits it with Enter.
  bool enter(int row, const char *text) {
    if (!clickId(fieldId(row))) return false;
    // Selects the old number, so the typed text replaces it. Otherwise "120" would be added to the
    // "60" already in the field.
    h.key(EVENT_KEY_DOWN, 'a', MOD_CTRL);
    frame();
    h.type(text);
    frame();
    keyDown(KEY_ENTER);
    return true;
  }
};

TEST(PreferencesPanel, NumberFieldsRoundClampAndReport) {
  struct Case {
    const char *page;
    int row;
    const char *typed;
    int32_t want;  // integer rows
    float wantFloat;
  } cases[] = {
      {"Muut", R_TENTH, "6.6", 7, 0},          // half away from zero
      {"Muut", R_TENTH, "-0.4", 0, 0},
      {"Muut", R_TENTH, "99", 10, 0},          // clamped to max
      {"Muut", R_CROSSED, "30", 10, 0},        // min above max: max wins
      {"Verkko", R_STREAM, "12", 320, 0},      // below min
      {"Yleiset", R_PAGING, "120", 120, 0},    // the toggle's number, flag still off
      {"Muut", R_GAIN, "0.25", 0, 0.25f},      // float slider's field
  };
  // A new panel for each case, so each starts from the initial values and no typed number leaks
  // into the next.
  for (const Case &c : cases) {
    PanelRun run;
    run.page(c.page);
    // Drops whatever was reported while the page was opening, so the list holds the edit alone.
    run.changes.clear();
    ASSERT_TRUE(run.enter(c.row, c.typed)) << c.typed;
    if (c.row == R_GAIN) {
      EXPECT_FLOAT_EQ(run.v.gain, c.wantFloat);
    } else if (c.row == R_PAGING) {
      EXPECT_EQ(run.v.paging[1], c.want);
      EXPECT_EQ(run.v.paging[0], 0);
    } else {
      // The rows that get here all hold an int32_t. For the crossed row the lower limit is applied
      // first and the upper one last: 30 is raised to 50, then cut to 10.
      EXPECT_EQ(*(int32_t *)run.items[c.row].value, c.want) << c.typed;
    }
    ASSERT_FALSE(run.changes.empty()) << c.typed;
    // Only the last report is compared, since a field may report more than once while it is
    // edited.
    EXPECT_EQ(run.changes.back(), c.row);
  }
}

TEST(PreferencesPanel, ClicksOnToggleActionAndEnableFlag) {
  PanelRun run;
  // Toggle rows are check boxes keyed by their flag.
  run.page("Lataukset");
  // The check box's id is the address of the value, unlike key and number fields, which use their
  // slot.
  ASSERT_TRUE(run.clickId(contextIdFromPointer(&run.v.mirror)));
  EXPECT_EQ(run.v.mirror, 1);
  EXPECT_EQ(run.changes, std::vector<int>{R_MIRROR});
  run.page("Yleiset");
  run.changes.clear();
  ASSERT_TRUE(run.clickId(contextIdFromPointer(&run.v.paging[0])));
  EXPECT_EQ(run.v.paging[0], 1);
  EXPECT_EQ(run.v.paging[1], 60) << "the number is untouched";

  // An action sets its flag; the caller resets it.
  run.page("Välimuisti");
  run.changes.clear();
  // The panel draws each row in an id scope of its index plus 1, so the label alone would give a
  // different id. The pop puts the context's id stack back as it was.
  contextPushId(run.h.ctx, R_OPEN + 1);
  uint32_t open = contextMakeId(run.h.ctx, "Avaa välimuistikansio");
  contextPopId(run.h.ctx);
  Rect r;
  ASSERT_TRUE(run.hit(open, &r));
  // The click is spelled out here because the bits of the release frame are wanted.
  run.h.pointer(r.x + r.w / 2, r.y + r.h / 2, 0);
  run.frame();
  run.h.pointer(r.x + r.w / 2, r.y + r.h / 2, 1);
  run.frame();
  run.h.pointer(r.x + r.w / 2, r.y + r.h / 2, 0);
  int result = run.frame();
  EXPECT_EQ(run.v.openCache, 1);
  EXPECT_EQ(run.changes, std::vector<int>{R_OPEN});
  EXPECT_TRUE(result & PREF_RESULT_CHANGED);

  // The enable toggle calls onChange but leaves bit 0 clear.
  run.page("Muut");
  run.changes.clear();
  Rect field;
  ASSERT_TRUE(run.hit(run.fieldId(R_GAIN), &field));
  // The enable box's id is not known, so it is found by its shape: a square as high as a control,
  // left of the number field and on the same row.
  float y = field.y + field.h / 2, rowH = contextControlHeight(run.h.ctx);
  int bits = 0;
  bool flipped = false;
  for (int i = 0; i < run.h.ctx->hitPrevCount && !flipped; i++) {
    const Rect &d = run.h.ctx->hitsPrev[i].drawn;
    if (d.y < y && d.y + d.h > y && d.x < field.x && fabsf(d.w - rowH) < 0.5f && fabsf(d.h - rowH) < 0.5f) {
      run.h.pointer(d.x + d.w / 2, y, 0);
      run.frame();
      run.h.pointer(d.x + d.w / 2, y, 1);
      // Bits are gathered from the press, the release and one frame more, so a change reported
      // late would be caught too.
      bits |= run.frame();
      run.h.pointer(d.x + d.w / 2, y, 0);
      bits |= run.frame();
      bits |= run.frame();
      flipped = true;
    }
  }
  ASSERT_TRUE(flipped);
  EXPECT_EQ(run.v.volumeOn, 0);
  EXPECT_EQ(run.changes, std::vector<int>{R_GAIN});
  EXPECT_FALSE(bits & PREF_RESULT_CHANGED);
}

// A group whose rows are apart in the table is drawn once: its later rows join it, ahead of the
// groups that came between.
TEST(PreferencesPanel, AGroupSplitInTheTableIsDrawnTogether) {
  PanelRun run(820, 760);
  // Makes an action button's id in the scope of its row, index plus 1, the way the panel draws it.
  auto actionId = [&](int row) {
    contextPushId(run.h.ctx, (uint32_t)(row + 1));
    uint32_t id = contextMakeId(run.h.ctx, run.items[row].label);
    contextPopId(run.h.ctx);
    return id;
  };
  struct Case {
    const char *page;
    uint32_t above, below;  // controls whose rows come in this order
    const char *what;
  };
  // A group takes the place of its first row. The history row has index 17 and the paging row 12,
  // but the history row's group began at index 11, so it is drawn above. In the same way "Pidä
  // auki", index 5, comes before the mouse rows 3 and 4.
  const Case cases[] = {
      {"Ohjaus", run.keyId(R_OVERLAY), contextIdFromPointer(&run.v.keepOpen), "keys together"},
      {"Ohjaus", contextIdFromPointer(&run.v.keepOpen), contextIdFromPointer(&run.v.releaseMiddle),
       "\"Pidä auki\" before the mouse group"},
      {"Ohjaus", run.keyId(R_OVERLAY), contextIdFromPointer(&run.v.releaseMiddle), "mouse after the keys"},
      {"Yleiset", actionId(R_HISTORY), contextIdFromPointer(&run.v.paging[0]), "front page before the game list"},
  };
  for (const Case &c : cases) {
    run.page(c.page);
    Rect above, below;
    ASSERT_TRUE(run.hit(c.above, &above)) << c.what;
    ASSERT_TRUE(run.hit(c.below, &below)) << c.what;
    EXPECT_LT(above.y, below.y) << c.what;
  }
}

TEST(PreferencesPanel, SliderDragReportsOnChangeAtOnceAndBitZeroAfterRelease) {
  PanelRun run(820, 760);
  run.page("Muut");
  run.changes.clear();
  Rect field;
  ASSERT_TRUE(run.hit(run.fieldId(R_TENTH), &field));
  // The slider is the hit left of the field on the same row.
  Rect track = {};
  float y = field.y + field.h / 2;
  for (int i = 0; i < run.h.ctx->hitPrevCount; i++) {
    const Rect &d = run.h.ctx->hitsPrev[i].drawn;
    // The widest hit on the row wins, so a smaller control left of the field is not taken for the
    // slider.
    if (d.y < y && d.y + d.h > y && d.x + d.w <= field.x && d.w > track.w) track = d;
  }
  ASSERT_GT(track.w, 40);
  const ThemeMetrics *m = controlMetrics(run.h.ctx);
  // The thumb's centre stays half a thumb away from both ends, so the usable length is the width
  // less twice that half. On a range of 0 to 10, a point at 0.66 of it means 6.6.
  float base = m->slider_thumb_half_base, len = track.w - 2 * base;
  float ty = track.y + track.h / 2;
  run.h.pointer(track.x + base + 0.3f * len, ty, 0);
  run.frame();
  // 0.3 of the length is 3, the value the row already has, so the press itself is not what changes
  // it.
  run.h.pointer(track.x + base + 0.3f * len, ty, 1);
  int bits = run.frame();
  run.h.pointer(track.x + base + 0.66f * len, ty, 1);
  bits |= run.frame();
  // One more frame with the button held and no movement: the value has settled, but the bit still
  // has to wait for the release.
  bits |= run.frame();
  EXPECT_EQ(run.v.tenth, 7) << "6.6 rounds to 7";
  EXPECT_FALSE(run.changes.empty()) << "onChange during the drag";
  EXPECT_FALSE(bits & PREF_RESULT_CHANGED) << "held";
  run.h.pointer(track.x + base + 0.66f * len, ty, 0);
  EXPECT_TRUE(run.frame() & PREF_RESULT_CHANGED);
  EXPECT_FALSE(run.frame() & PREF_RESULT_CHANGED) << "reported once";
}

// Each case starts a capture on the screenshot row, which holds 69, and gives it one input. The
// modifiers land from bit 16 up, Shift as 1 and Ctrl as 2, so the middle button's 0x101 with Shift
// becomes 0x10101. Backspace clears only without a modifier; with Ctrl it is a key like the
// others.
TEST(PreferencesPanel, KeyCaptureTable) {
  enum Input { KEY, MIDDLE };
  struct Case {
    const char *name;
    Input input;
    int key, mods;
    int32_t want;
    bool changed;
  } cases[] = {
      {"middle button with Shift", MIDDLE, 0, MOD_SHIFT, 0x10101, true},
      {"Backspace clears", KEY, KEY_BACKSPACE, 0, 0, true},
      {"Escape cancels", KEY, KEY_ESCAPE, 0, 69, false},
      {"Ctrl+Backspace goes to the mapper", KEY, KEY_BACKSPACE, MOD_CTRL, KEY_BACKSPACE | (2 << 16), true},
      {"Ctrl+A", KEY, 'a', MOD_CTRL, 'a' | (2 << 16), true},
      {"F5 alone", KEY, KEY_F1 + 4, 0, 62, true},
  };
  for (const Case &c : cases) {
    PanelRun run;
    run.changes.clear();
    ASSERT_TRUE(run.clickId(run.keyId(R_SHOT))) << c.name;
    // The click only arms the row: it takes the focus and waits, and the binding comes from the
    // next input.
    ASSERT_EQ(run.panel.slots[R_SHOT].capturing, 1) << c.name;
    EXPECT_EQ(run.h.ctx->focusId, run.keyId(R_SHOT));
    int bits = 0;
    if (c.input == MIDDLE) {
      // The modifiers have to be held in the frame that sees the press; they are let go only after
      // it.
      run.h.modifiers(c.mods);
      Rect r = {};
      ASSERT_TRUE(run.hit(run.keyId(R_SHOT), &r));
      run.h.pointer(r.x + r.w / 2, r.y + r.h / 2, 4);
      bits |= run.frame();
      run.h.modifiers(0);
      run.h.pointer(r.x + r.w / 2, r.y + r.h / 2, 0);
      bits |= run.frame();
    } else {
      // The letter goes out as its capital, the code that the stored binding is compared with
      // below.
      run.h.key(EVENT_KEY_DOWN, 'a' == c.key ? 'A' : c.key, c.mods);
      bits |= run.frame();
      run.h.key(EVENT_KEY_UP, 'a' == c.key ? 'A' : c.key, c.mods);
      bits |= run.frame();
    }
    if (c.key == 'a') {
      EXPECT_EQ(run.v.shot, 'A' | (2 << 16)) << c.name;
    } else {
      EXPECT_EQ(run.v.shot, c.want) << c.name;
    }
    EXPECT_EQ(run.panel.slots[R_SHOT].capturing, 0) << c.name;
    // The end of a capture also gives up the focus, so the next key is not sent to this row.
    EXPECT_EQ(run.h.ctx->focusId, 0u) << c.name;
    EXPECT_EQ(!run.changes.empty(), c.changed) << c.name;
    // An Escape used to cancel the capture must not reach the caller as well, who could take it as
    // a wish to close the window.
    EXPECT_FALSE(bits & PREF_RESULT_ESCAPE) << c.name;
  }
}

TEST(PreferencesPanel, EscapeBitAndCaptureEndings) {
  PanelRun run;
  run.h.key(EVENT_KEY_DOWN, KEY_ESCAPE);
  EXPECT_TRUE(run.frame() & PREF_RESULT_ESCAPE) << "no control has the focus";
  run.h.key(EVENT_KEY_UP, KEY_ESCAPE);
  run.frame();

  // A second click stops a capture; a click elsewhere ends it by taking the focus away.
  ASSERT_TRUE(run.clickId(run.keyId(R_RELEASE)));
  ASSERT_EQ(run.panel.slots[R_RELEASE].capturing, 1);
  // The row is armed again afterwards, to show that stopping by a click leaves it usable.
  ASSERT_TRUE(run.clickId(run.keyId(R_RELEASE)));
  EXPECT_EQ(run.panel.slots[R_RELEASE].capturing, 0);
  ASSERT_TRUE(run.clickId(run.keyId(R_RELEASE)));
  ASSERT_EQ(run.panel.slots[R_RELEASE].capturing, 1);
  run.click(400, 540);
  EXPECT_EQ(run.panel.slots[R_RELEASE].capturing, 0);
  EXPECT_EQ(run.v.release, 131139);
  // An open colour popup takes Escape (it restores the colour) before the panel.
  run.page("Muut");
  Rect swatch = {};
  uint32_t colorId = contextIdFromPointer(&run.panel.slots[R_TINT].color);
  // Several hits may carry the colour row's id; the leftmost is taken as the swatch. A width of 0
  // means none has been found yet.
  for (int i = 0; i < run.h.ctx->hitPrevCount; i++)
    if (run.h.ctx->hitsPrev[i].id == colorId && (swatch.w == 0 || run.h.ctx->hitsPrev[i].drawn.x < swatch.x))
      swatch = run.h.ctx->hitsPrev[i].drawn;
  ASSERT_GT(swatch.w, 0);
  run.click(swatch.x + 3, swatch.y + swatch.h / 2);
  ASSERT_EQ(run.panel.slots[R_TINT].color.open, 1);
  run.h.key(EVENT_KEY_DOWN, KEY_ESCAPE);
  EXPECT_FALSE(run.frame() & PREF_RESULT_ESCAPE);
  run.h.key(EVENT_KEY_UP, KEY_ESCAPE);
  run.frame();
  EXPECT_EQ(run.panel.slots[R_TINT].color.open, 0);
  run.page("Ohjaus");
  // A refused key (a letter alone) keeps the capture running.
  ASSERT_TRUE(run.clickId(run.keyId(R_RELEASE)));
  // Without a modifier mapKey returns 0 for a letter, so the binding is left as it was.
  run.keyDown('A');
  EXPECT_EQ(run.panel.slots[R_RELEASE].capturing, 1);
  EXPECT_EQ(run.v.release, 131139);
}

TEST(PreferencesPanel, RestoreDefaultsThroughTheMessageBox) {
  PanelRun run(820, 760);
  // Every item at its default: a confirmed restore changes nothing.
  auto restore = [&](int answerKey) {
    run.frame();  // the modal layer of an earlier box lasts one frame
    run.frame();
    const ThemeMetrics *m = controlMetrics(run.h.ctx);
    // The button is recognised by its width: its text plus four paddings, within half a pixel.
    float w = 4 * m->padding[0] + controlTextWidth(run.h.ctx, "Restore Defaults");
    bool clicked = false;
    for (int i = 0; i < run.h.ctx->hitPrevCount && !clicked; i++) {
      const Rect &d = run.h.ctx->hitsPrev[i].drawn;
      if (fabsf(d.w - w) < 0.5f) {
        run.click(d.x + d.w / 2, d.y + d.h / 2);
        clicked = true;
      }
    }
    if (!clicked || !run.panel.confirmBox.box) return false;
    run.h.pointerRelease();  // events are drained only without a pointer override
    run.frame();
    run.frame();
    // Pushed to the box's own window, because the harness sends its keys to the panel's context.
    PlatformEvent ev = {};
    ev.kind = EVENT_KEY_DOWN;
    ev.key = answerKey;
    ev.scanCode = 1;
    queuePushEvent(run.panel.confirmBox.box->window, &ev);
    // frame() runs the confirmation before the panel, so the defaults are in place as soon as the
    // box is gone.
    for (int i = 0; i < 3 && run.panel.confirmBox.box; i++) run.frame();
    return run.panel.confirmBox.box == nullptr;
  };
  // This row starts at 5 while its default is 10; without this line the first restore would report
  // a change.
  run.v.crossed = 10;
  run.changes.clear();
  ASSERT_TRUE(restore(KEY_ENTER));
  EXPECT_TRUE(run.changes.empty());

  run.v.shot = 4;
  run.v.aspect = 3;
  run.v.paging[1] = 200;
  run.v.tint.a = 0.5f;
  // Three points with the middle one off the line, so the curve differs from the identity in count
  // and in shape.
  run.v.curve = Curve{3, {0, 0.5f, 1}, {0, 0.2f, 1}};
  strcpy(run.v.name, "xyz");
  run.v.clearCache = 1;  // actions are left alone
  ASSERT_TRUE(restore(KEY_ESCAPE));
  EXPECT_EQ(run.v.shot, 4) << "Escape answers Cancel";
  ASSERT_TRUE(restore(KEY_ENTER));
  EXPECT_EQ(run.v.shot, 69);
  EXPECT_EQ(run.v.aspect, 0);
  EXPECT_EQ(run.v.paging[1], 60);
  EXPECT_EQ(run.v.tint.a, 1);
  EXPECT_TRUE(curveIsIdentity(&run.v.curve));
  EXPECT_STREQ(run.v.name, "abc");
  EXPECT_EQ(run.v.clearCache, 1);
  // One report for each row that really changed, in table order. The paging row appears once
  // although it holds two values, and rows already at their default do not appear.
  EXPECT_EQ(run.changes, (std::vector<int>{R_SHOT, R_ASPECT, R_PAGING, R_TINT, R_CURVE, R_NAME}));
}

// With 0 the handlers only tell whether the value is at its default; with 1 they restore it first
// and then tell. A text default that does not fit therefore still gives 0 after the restore, as
// the shortened copy differs from it.
TEST(PreferencesPanel, ResetHandlers) {
  // The points lie on the identity line, yet three of them do not count as the default, which has
  // two.
  Curve c = {3, {0, 0.5f, 1}, {0, 0.5f, 1}};
  PrefItem curve = item("p", "g", "c", PREF_CURVE, &c, 0, 0, 0);
  EXPECT_EQ(preferencesCurveReset(&curve, 0), 0);
  EXPECT_EQ(preferencesCurveReset(&curve, 1), 1);
  EXPECT_EQ(c.count, 2);
  // The unused third point is cleared, so no old coordinate is left behind the new count.
  EXPECT_EQ(c.x[2], 0);
  char buf[8] = "zz";
  PrefItem text = item("p", "g", "t", PREF_TEXT, buf, 0, 0, 0);
  text.textCapacity = sizeof buf;
  EXPECT_EQ(preferencesTextReset(&text, 1), 1) << "no default: nothing to restore";
  EXPECT_STREQ(buf, "zz");
  text.defaultText = "a longer default";
  EXPECT_EQ(preferencesTextReset(&text, 0), 0);
  EXPECT_EQ(preferencesTextReset(&text, 1), 0);
  // Eight bytes leave room for seven characters and the terminating zero.
  EXPECT_STREQ(buf, "a longe") << "cut to the capacity";
}

TEST(PreferencesPanel, PagesScrollDescriptionAndInvalidItems) {
  PanelRun run(820, 300);  // short enough that "Ohjaus" scrolls
  // Pages are collected in the order they first appear, and one that comes back later, like
  // "Kuva", is not counted again.
  ASSERT_EQ(run.panel.pageCount, 7);
  EXPECT_STREQ(run.panel.pageNames[0], "Ohjaus");
  EXPECT_STREQ(run.panel.pageNames[6], "Muut");
  // Set by hand, so that the return to 0 after the page change can be seen.
  run.panel.scroll.offset = 40;
  run.h.pointer(30, 20 + 1.5f * contextControlHeight(run.h.ctx), 0);
  Rect field;
  // Clicking the second page in the list selects it and scrolls the body back to the top.
  run.click(30, 12 + 1.5f * controlLineHeight(run.h.ctx) + 4);
  ASSERT_EQ(run.panel.pageList.selected, 1);
  EXPECT_EQ(run.panel.scroll.offset, 0);

  // Hovering an editor shows its description; leaving every item clears it.
  run.page("Verkko");
  ASSERT_TRUE(run.hit(run.fieldId(R_STREAM), &field));
  run.h.pointer(field.x + 5, field.y + field.h / 2, 0);
  run.frame();
  run.frame();
  EXPECT_EQ(run.panel.descriptionItem, R_STREAM);
  run.h.pointer(5, 295, 0);
  run.frame();
  run.frame();
  // -1 stands for no item, since 0 is a real row.
  EXPECT_EQ(run.panel.descriptionItem, -1);

  // Null pages go to one page with the empty name; a text item of capacity 0 is never drawn.
  Values v2;
  char none[4] = "";
  // The first and third rows have no page and stand apart, but share one page named "". item()
  // leaves textCapacity at 0, which is what keeps the third from being drawn.
  std::vector<PrefItem> t = {item(nullptr, "a", "one", PREF_TOGGLE, &v2.mirror, 0, 1, 0),
                             item("B", "b", "two", PREF_TOGGLE, &v2.keepOpen, 0, 1, 0),
                             item(nullptr, "a", "three", PREF_TEXT, none, 0, 0, 0)};
  run.items = t;
  // The old selection was the fourth page, and the new table has only two.
  run.panel.pageList.selected = 0;
  run.frame();
  run.frame();
  ASSERT_EQ(run.panel.pageCount, 2);
  EXPECT_STREQ(run.panel.pageNames[0], "");
  EXPECT_STREQ(run.panel.pageNames[1], "B");
  Rect r;
  EXPECT_TRUE(run.hit(contextIdFromPointer(&v2.mirror), &r));
  EXPECT_FALSE(run.hit(contextIdFromPointer(&run.panel.slots[2].text), &r));
}

TEST(PreferencesPanel, RefusesBadArguments) {
  PreferencesPanel p = {};
  PrefItem one = {};
  EXPECT_EQ(preferencesPanel(nullptr, &p, &one, 1), 0);
  EXPECT_EQ(preferencesPage(nullptr, &p, &one, 1), 0);
  // Grows the slot array to at least the given number and returns 1 on success.
  EXPECT_EQ(preferencesEnsure(&p, 3), 1);
  EXPECT_EQ(p.capacity, 3);
  // A marker that shows whether growing from 3 to 5 carries the old slots over. The added ones
  // have to start at zero, or a new row would seem to be capturing.
  p.slots[1].capturing = 7;
  EXPECT_EQ(preferencesEnsure(&p, 5), 1);
  EXPECT_EQ(p.slots[1].capturing, 7) << "old slots kept";
  EXPECT_EQ(p.slots[4].capturing, 0);
  // Works on a panel that never had a window: the slots are dropped and the capacity returns to 0.
  // A null panel is accepted too.
  preferencesDialogClose(&p);
  EXPECT_EQ(p.capacity, 0);
  preferencesDialogClose(nullptr);
}

TEST(PreferencesPanel, Pictures) {
  PanelRun run;
  run.page("Ohjaus");
  Rect f;
  ASSERT_TRUE(run.hit(run.keyId(R_SHOT), &f));
  // The pointer rests on a key row, so the picture also shows the description box filled in.
  run.h.pointer(f.x + 5, f.y + 5, 0);
  run.frame();
  run.frame();
  run.h.savePng("preferences_ohjaus.png");
  run.page("Muut");
  run.h.savePng("preferences_muut.png");
}

}  // namespace
