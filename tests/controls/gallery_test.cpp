/*
 * Draws the control set, a dock layout and a page of grids and charts in a UiHarness window,
 * checks them by pixels and state, and can save pictures. The first test runs a table of draw
 * callbacks through six states, skinned and flat, copies each cell from the window into one large
 * sheet, and compares a hash of the cell with that of its normal state. The other two build their
 * objects once and redraw them through one body lambda. Since a body runs many times, control
 * state has to live outside it, and input set between two frames takes effect in the second.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "controls/button.h"
#include "controls/chart.h"
#include "controls/checkbox.h"
#include "controls/colorpicker.h"
#include "controls/combobox.h"
#include "controls/contextmenu.h"
#include "controls/dock_drag.h"
#include "controls/dock_view.h"
#include "controls/frame.h"
#include "controls/knob.h"
#include "controls/loupe.h"
#include "controls/pickerwheel.h"
#include "controls/scrollbar.h"
#include "controls/slider.h"
#include "controls/swatch.h"
#include "controls/textbox.h"
#include "controls/toolbar.h"
#include "ui/grid.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {

// The values index kStateNames and the hash columns, so the order must agree. STATES is the count:
// skinned cells use slots 0 to 5 and flat ones 6 to 11.
enum State { NORMAL, HOVER, PRESSED, FOCUSED, DISABLED, SELECTED, STATES };
const char *const kStateNames[STATES] = {"normal", "hover", "pressed", "focused", "disabled", "selected"};

// Width of the name column, width of one cell and height of the heading band. The band's height is
// also the y at which each cell is drawn in the window.
const float kNameW = 110, kCellW = 120, kHeadH = 40;

// One gallery row: draws its control at (x, y) in a state; returns the id that takes the focus and
// sets the point the pointer rests on for hover and press.
struct Row {
  // Also the key by which the table of expected differences finds the row, so the two spellings
  // must match.
  const char *name;
  // Without the gap of 10 that separates rows in the sheet; the hash covers this height and no
  // more.
  float height;
  // A returned id of 0 means the row takes no focus. A callback that leaves px and py alone keeps
  // the pointer off the window.
  std::function<uint32_t(Context *, float x, float y, State s, float *px, float *py)> draw;
};

// Control state, one element per slot. Several controls derive their id from the address of this
// state, so skinned and flat cells get their own elements, and the object must stay in place as
// long as the rows are used.
struct Objects {
  int flags[STATES * 2] = {};
  int radio[STATES * 2] = {};
  TextBoxState boxes[STATES * 2] = {};
  char texts[STATES * 2][32] = {};
  ComboboxState combos[STATES * 2] = {};
  ListboxState lists[STATES * 2] = {};
  ScrollArea areas[STATES * 2] = {};
  int tabs[STATES * 2] = {};
  int collapsed[STATES * 2] = {};
  int menuOwner[STATES * 2] = {};
  ColorButtonState swatches[STATES * 2] = {};
};

// The callbacks hold o by reference and slot as a pointer, so both must outlive the returned rows.
// slot is read at draw time: the test chooses the element by writing to it before a frame, not
// when the table is built.
std::vector<Row> rows(Objects &o, int *slot) {
  // Static locals can be used in the lambdas without a capture, and they outlive this call.
  static const char *const items[] = {"Suomi", "Svenska", "English", "Deutsch", "Eesti"};
  static const char *const tabs[] = {"Yksi", "Kaksi"};
  std::vector<Row> r;
  r.push_back({"button", 40, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 40; *py = y + 10;
                 buttonEx(c, "Pelaa", 0, 100, 0, s != DISABLED, nullptr);
                 // Made from the same text as the button, because that is what its id is derived
                 // from; changing one label without the other would send the focus elsewhere.
                 return contextMakeId(c, "Pelaa");
               }});
  r.push_back({"toggle", 40, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 40; *py = y + 10;
                 toggleButtonEx(c, "Suosikki", 0, 100, 0, s == SELECTED, s != DISABLED, nullptr);
                 return contextMakeId(c, "Suosikki");
               }});
  r.push_back({"segmented", 40, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 15; *py = y + 10;
                 Segment seg[3] = {{"A", 0, 34}, {"B", 0, 34}, {"C", 0, 34}};
                 // Set anew on every draw, so a press on a segment does not carry over into the
                 // next frame.
                 uint32_t sel = s == SELECTED ? 1 : 2;
                 segmentedCore(c, seg, 3, 0, &sel);
                 uint32_t g = contextMakeId(c, "segmented");
                 // Rebuilds a segment's id from outside the control: the group's id mixed with
                 // this constant becomes the scope in which "segment" is turned into an id. The
                 // scope is popped again so that the id stack stays balanced.
                 contextPushId(c, g ^ 0x9E3779B1u);
                 uint32_t id = contextMakeId(c, "segment");
                 contextPopId(c);
                 return id;
               }});
  r.push_back({"checkbox", 34, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 8; *py = y + 8;
                 // The flag is written before each draw, so a click cannot turn a pressed cell
                 // into a selected one.
                 int *f = &o.flags[*slot];
                 *f = s == SELECTED;
                 checkbox(c, "Valinta", f);
                 return contextIdFromPointer(f);
               }});
  r.push_back({"radio", 34, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 8; *py = y + 8;
                 int *v = &o.radio[*slot];
                 *v = s == SELECTED ? 1 : 0;
                 radiobox(c, "Vaihtoehto", v, 1);
                 // With 0 the test leaves the focus alone, so the focused cell is drawn as a
                 // normal one. The table of expected differences does not ask for a focused radio
                 // button.
                 return 0u;
               }});
  r.push_back({"text box", 40, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 30; *py = y + 10;
                 TextBoxState *b = &o.boxes[*slot];
                 char *t = o.texts[*slot];
                 // Filled once, while the slot's buffer is still empty; later frames keep whatever
                 // the text box has there.
                 if (!t[0]) snprintf(t, 32, "Hakusana");
                 if (s == SELECTED) {
                   // Selects the first four characters, "Haku" out of "Hakusana". The focus is
                   // taken here because the test itself hands it out in the FOCUSED state alone.
                   b->anchor = 0;
                   b->selEnd = b->caret = 4;
                   c->focusId = contextIdFromPointer(b);
                 }
                 textBoxHint(c, b, t, 32, 110, "Hae...");
                 return contextIdFromPointer(b);
               }});
  r.push_back({"combo box", 40, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 30; *py = y + 10;
                 ComboboxState *cb = &o.combos[*slot];
                 // Index 2 shows "English" instead of "Suomi", so the selected cell differs by its
                 // text even with the list closed.
                 cb->selected = s == SELECTED ? 2 : 0;
                 comboboxCore(c, cb, items, 5, 110, s != DISABLED);
                 return contextIdFromPointer(cb);
               }});
  r.push_back({"colour button", 34, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 8; *py = y + 8;
                 ColorButtonState *b = &o.swatches[*slot];
                 Color col{0.85f, 0.35f, 0.2f, 1};  // no disabled form
                 ColorPopup *p = colorPopupFor(c);
                 // Opens the popup by writing its state instead of clicking. The owner test keeps
                 // this from being repeated: once b owns the popup, later frames leave the
                 // picker's state as it is.
                 if (s == SELECTED && p && p->owner != b) {  // the popup open, drawn over the rows below
                   memset(&p->picker, 0, sizeof p->picker);
                   p->owner = b;
                   p->opening = col;
                 }
                 colorButton(c, b, &col, PICKER_ALPHA | PICKER_HEX, 110);
                 return contextIdFromPointer(b);
               }});
  r.push_back({"list box", 100, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 30; *py = y + 30;
                 ListboxState *l = &o.lists[*slot];
                 l->selected = s == SELECTED ? 1 : 3;
                 listbox(c, l, items, 5, 110, 90);
                 return contextIdFromPointer(l);
               }});
  r.push_back({"list row", 34, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x + 4; c->cursorY = y;
                 *px = x + 30; *py = y + 8;
                 ListRowItem it = {"Rivi", "12", 104, 0, 0, s == SELECTED, s == DISABLED, 0};
                 listRow(c, &it);
                 return contextMakeId(c, "Rivi");
               }});
  r.push_back({"tab strip", 40, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 60; *py = y + 10;
                 int *t = &o.tabs[*slot];
                 *t = s == SELECTED ? 1 : 0;
                 containerBeginRow(c);
                 tabStrip(c, t, tabs, 2);
                 containerPop(c);
                 // The second tab takes the focus. It is the inactive one in every state except
                 // SELECTED, where *t is 1.
                 return contextMakeId(c, "Kaksi");
               }});
  r.push_back({"scroll area", 100, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 ScrollArea *a = &o.areas[*slot];
                 // Written on each draw, so the area stays scrolled by 60 whatever the frames
                 // before did.
                 if (s == SELECTED) a->offset = 60;
                 ScrollAreaFrame f;
                 beginScrollArea(&f, c, "alue", a, 110, 90);
                 // The rows have to be taller together than the area's 90 units, or the offset of
                 // 60 would have nothing to scroll.
                 for (int i = 0; i < 8; i++) {
                   char t[16];
                   snprintf(t, sizeof t, "Rivi %d", i + 1);
                   label(c, t);
                 }
                 endScrollArea(c, a, &f);
                 // Middle of the scroll bar along the right edge, so the hover cell meets the bar
                 // and not the rows.
                 float bar = x + 110 - controlMetrics(c)->scrollbar_width / 2;
                 *px = bar;
                 *py = y + 10 + (s == SELECTED ? 30 : 0);
                 return 0u;
               }});
  // No pointer position is set, so px and py keep their -100 and the hover and press cells come
  // out like the normal one. The table and the group below do the same.
  r.push_back({"progress", 40, [](Context *c, float x, float y, State s, float *, float *) {
                 c->cursorX = x; c->cursorY = y + 4;
                 progressBar(c, s == SELECTED ? 1.0f : 0.4f, 70);
                 c->cursorX = x + 80; c->cursorY = y;
                 progressRing(c, s == SELECTED ? 0.9f : 0.3f, 28);
                 return 0u;
               }});
  r.push_back({"table", 80, [](Context *c, float x, float y, State s, float *, float *) {
                 c->cursorX = x; c->cursorY = y;
                 static const char *const heads[2] = {"Peli", "Vuosi"};
                 static const char *const cells[6] = {"Doom", "1993", "Myst", "1993", "Quake", "1996"};
                 static const float w[2] = {2, 1};
                 // The cells run row by row, two to a row, and -1 means that no row is selected.
                 TableDesc d = {112, 0, 2, 3, w, heads, cells, s == SELECTED ? 1 : -1};
                 table(c, &d);
                 return 0u;
               }});
  r.push_back({"group", 90, [](Context *c, float x, float y, State, float *, float *) {
                 c->cursorX = x; c->cursorY = y;
                 containerBeginColumn(c);
                 // The cell's content starts 4 units in, so a width of 112 ends at 116 and stays
                 // inside the 120 of the cell.
                 containerSetWidth(c, 112);
                 groupBegin(c, "Ryhma");
                 labelCaption(c, "otsikko");
                 labelParagraph(c, "Pitka teksti rivittyy", 90);
                 groupEnd(c);
                 containerPop(c);
                 return 0u;
               }});
  r.push_back({"section", 34, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 *px = x + 30; *py = y + 8;
                 Rect rc{x, y, 112, 30};
                 int *col = &o.collapsed[*slot];
                 *col = s == SELECTED;
                 sectionToggle(c, &rc, "Osio", col);
                 return 0u;
               }});
  r.push_back({"menu", 150, [&o, slot](Context *c, float x, float y, State s, float *px, float *py) {
                 int *owner = &o.menuOwner[*slot];
                 // Each cell is drawn for several frames, so the menu is opened only if it is not
                 // already open for this owner. The test closes it after the cell.
                 if (!contextMenuIsOpenFor(c, owner)) contextMenuOpenAt(c, owner, x, y);
                 ContextMenu *m = c->contextMenu;
                 if (s == SELECTED && m) m->highlight = 0;
                 *px = x + 20;
                 *py = y + 30;
                 // The items and contextMenuEnd belong inside this test, since begin and end must
                 // pair up. The items show an enabled, a disabled, a checked and an unchecked
                 // entry.
                 if (contextMenuBegin(c, owner)) {
                   contextMenuItem(c, 1, "Avaa", "Ctrl+O", MENU_ENABLED);
                   contextMenuSeparator(c);
                   contextMenuItem(c, 2, "Poista", nullptr, 0);
                   contextMenuItem(c, 3, "Oma", nullptr, MENU_ENABLED | MENU_CHECKBOX | MENU_CHECKED);
                   contextMenuItem(c, 4, "Muu", nullptr, MENU_ENABLED | MENU_CHECKBOX);
                   int id;
                   contextMenuEnd(c, owner, &id);
                 }
                 return 0u;
               }});
  r.push_back({"tool bar", 50, [](Context *c, float x, float y, State s, float *px, float *py) {
                 // x lies 4 units inside the cell, so this puts the bar at the cell's left edge
                 // and its width of kCellW fills the cell.
                 c->cursorX = x - 4; c->cursorY = y;
                 ToolbarSize size{kCellW, 0, 0};
                 // Comes before the pointer position is worked out: after it the cursor stands
                 // where the first button will be drawn.
                 toolbarBegin(c, "tb", &size);
                 *px = c->cursorX + 10; *py = c->cursorY + 10;
                 toolbarButton(c, 0xE058, nullptr, "Takaisin", s == SELECTED, s != DISABLED);
                 toolbarSeparator(c);
                 toolbarLabel(c, "3 / 9");
                 toolbarEnd(c);
                 return 0u;
               }});
  r.push_back({"slider", 50, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y;
                 containerBegin(c);
                 containerSetWidth(c, kCellW - 12);
                 SliderOptions so = {};
                 so.showLabel = 1;
                 so.fill = s != NORMAL;
                 // A local, so a drag in the pressed cell is forgotten by the next frame. The
                 // pointer follows the value: the track starts 6 units in and is 120 - 24 = 96
                 // long, so 0.4 gives x + 44.4, below the label line.
                 float v = s == SELECTED ? 0.8f : 0.4f;
                 *px = x + 6 + (kCellW - 24) * v; *py = y + controlLineHeight(c) + 4 + 2 + 7;
                 sliderFloatEx(c, "Taso", &v, 0, 1, &so);
                 containerPop(c);
                 return 0u;
               }});
  r.push_back({"seek bar", 30, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x; c->cursorY = y + 6;
                 SeekbarOptions so = {};
                 so.width = kCellW - 12;
                 so.disabled = s == DISABLED;
                 float v = s == SELECTED ? 80 : 35;
                 *px = x + 40; *py = y + 12;
                 seekbar(c, &v, 0, 100, &so);
                 return 0u;
               }});
  r.push_back({"knob", 64, [](Context *c, float x, float y, State s, float *px, float *py) {
                 c->cursorX = x + 30; c->cursorY = y;
                 KnobOptions ko = {};
                 ko.showLabel = 1;
                 // The dial starts at x + 30 and is 44 wide, so the pointer rests on its centre at
                 // x + 52, y + 22.
                 ko.size = 44;
                 ko.modDepth = s == SELECTED ? 0.3f : 0;
                 float v = s == SELECTED ? 0.8f : 0.35f;
                 *px = x + 52; *py = y + 22;
                 knob(c, "Gain", &v, 0, 1, &ko, s != DISABLED);
                 return 0u;
               }});
  r.push_back({"curve", 64, [](Context *c, float x, float y, State s, float *px, float *py) {
                 static Curve curve;
                 // Static because the address of the element is the editor's id and has to be the
                 // same in each frame.
                 static int sel[STATES];
                 // Rebuilt on each draw, so dragging a point in the pressed cell does not change
                 // the cells after it.
                 curve = Curve{};
                 curve.count = 3;
                 // The pointer rests on this point. In the 60 unit square it is 60 * 0.4 = 24 from
                 // the left and, since y grows upwards in the curve, 60 * 0.25 = 15 from the top.
                 curve.x[1] = 0.4f; curve.y[1] = 0.75f;
                 curve.x[2] = 1; curve.y[2] = 1;
                 sel[s] = s == SELECTED ? 1 : -1;
                 c->cursorX = x + 26; c->cursorY = y + 2;
                 *px = x + 26 + 60 * 0.4f; *py = y + 2 + 60 * 0.25f;
                 curveEditor(c, &sel[s], &curve, 60);
                 // Set after the editor has been drawn, so the focus shows from the next frame on;
                 // the cell gets more than one.
                 if (s == SELECTED) c->focusId = contextIdFromPointer(&sel[s]);
                 return contextIdFromPointer(&sel[s]);
               }});
  r.push_back({"splitter", 60, [](Context *c, float x, float y, State, float *px, float *py) {
                 *px = x + 56;
                 *py = y + 20;
                 // The id is a plain number and not made from a label or an address, so the value
                 // returned below has to repeat it.
                 splitter(c, 991, x + 56, y, 56, 100, 1, 10, 200);
                 return 991u;
               }});
  return r;
}

// Every control of the set in every state, skinned (left) and flat (right), in one picture.
TEST(Gallery, EveryControlInEveryStateSkinnedAndFlat) {
  Objects o;
  int slot = 0;
  std::vector<Row> rs = rows(o, &slot);
  float height = kHeadH;
  for (const Row &r : rs) height += r.height + 10;
  // That is 110 + 2 * 6 * 120 = 1550 wide and, with the present rows, 1558 high. The window is
  // only 480 high, which is why the cells are drawn near its top and collected in the sheet.
  const int W = (int)(kNameW + 2 * STATES * kCellW), H = (int)height;
  const float stageY = kHeadH;  // every cell is drawn here and copied to its place in the sheet
  UiHarness h;
  ASSERT_TRUE(h.open(W, 480, "gallery"));
  // Cells keep their x when they are copied, so a window narrower than the sheet would lose the
  // columns on the right.
  ASSERT_EQ(h.ctx->width, W);
  const std::string bin = std::string(testRootDir()) + "/bin";
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  std::vector<uint32_t> sheet((size_t)W * H, 0);
  // Copies (x0, from) .. of the window's frame to (x0, to) of the sheet.
  auto grab = [&](int x0, int from, int to, int w, int hh) {
    PlatformWindow *win = h.ctx->window;
    // The loops stop at the edges of both the window and the sheet, so an area that reaches past
    // either is cut off. The two have row lengths of their own: softWidth and W.
    for (int dy = 0; dy < hh && to + dy < H && from + dy < win->softHeight; dy++)
      for (int x = x0; x < x0 + w && x < W && x < win->softWidth; x++)
        sheet[(size_t)(to + dy) * W + x] = win->pixels[(size_t)(from + dy) * win->softWidth + x];
  };
  // Headings, then the row names.
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame([&](Context *c) {
    for (int k = 0; k < 2; k++)
      for (int s = 0; s < STATES; s++) {
        // The column number counts through both halves: "pressed" in the flat half is 6 + 2 = 8,
        // which gives 110 + 960 + 4 = 1074.
        c->cursorX = kNameW + (float)(k * STATES + s) * kCellW + 4;
        c->cursorY = 4;
        label(c, kStateNames[s]);
        // The first label has moved the cursor, so x is set again before the second one.
        c->cursorX = kNameW + (float)(k * STATES + s) * kCellW + 4;
        c->cursorY = 20;
        labelColored(c, k ? "flat" : "skinned", controlColor(c, CC_LABEL_CAPTION));
      }
  }));
  grab(0, 0, 0, W, (int)kHeadH);
  {
    float y = kHeadH;
    for (const Row &r : rs) {
      ASSERT_TRUE(h.frame([&](Context *c) {
        c->cursorX = 6;
        c->cursorY = stageY + 4;
        label(c, r.name);
      }));
      // Copied after the frame has ended, when its pixels are complete. Each name needs a frame of
      // its own because they all use the same place in the window.
      grab(0, (int)stageY, (int)y, (int)kNameW, (int)r.height + 10);
      y += r.height + 10;
    }
  }
  // Indexed by row * 2 + look, then by state, so each look is compared with its own normal cell.
  std::vector<std::vector<uint32_t>> sums(rs.size() * 2, std::vector<uint32_t>(STATES, 0));
  for (int k = 0; k < 2; k++) {
    h.flat(k == 1);
    float y = kHeadH;
    for (size_t ri = 0; ri < rs.size(); ri++) {
      const Row &r = rs[ri];
      for (int s = 0; s < STATES; s++) {
        // Has to be set before the body runs, since the callbacks read it through their pointer.
        // The flat hover cell is slot 7, and its x is 110 + 840 + 4 = 954.
        slot = k * STATES + s;
        float x = kNameW + (float)slot * kCellW + 4;
        float px = -100, py = -100;
        uint32_t focusId = 0;
        auto body = [&](Context *c) { focusId = r.draw(c, x, stageY, (State)s, &px, &py); };
        h.pointer(-100, -100, 0);
        h.ctx->focusId = 0;
        // The first draws run with the pointer away and nothing focused. They also deliver px, py
        // and focusId, which the steps below need and which are unknown until the callback has
        // run.
        ASSERT_TRUE(h.frame(body));
        ASSERT_TRUE(h.frame(body));
        // A pressed cell passes through hover first, so the button goes down over a control that
        // already has the pointer under it.
        if (s == HOVER || s == PRESSED) {
          h.pointer(px, py, 0);
          ASSERT_TRUE(h.frame(body));
          ASSERT_TRUE(h.frame(body));
        }
        if (s == PRESSED) {
          h.pointer(px, py, 1);
          ASSERT_TRUE(h.frame(body));
        }
        // Given only now because the id comes from the draws above; the frame after it shows the
        // focus and is the one copied into the sheet.
        if (s == FOCUSED && focusId) h.ctx->focusId = focusId;
        ASSERT_TRUE(h.frame(body));
        int cellH = (int)r.height;
        grab((int)(x - 4), (int)stageY, (int)y, (int)kCellW, cellH + 10);
        uint32_t sum = 0;
        // A rolling hash modulo 2^32 that depends on the order of the pixels as well as their
        // values. It leaves out the gap of 10 below the row, though that is copied too.
        for (int yy = (int)y; yy < (int)y + cellH; yy++)
          for (int xx = (int)x - 4; xx < (int)(x - 4 + kCellW); xx++) sum = sum * 31 + sheet[(size_t)yy * W + xx];
        sums[ri * 2 + k][s] = sum;
        // A menu left open would still belong to this slot when the next cell is drawn.
        if (contextMenuIsOpenFor(h.ctx, &o.menuOwner[slot])) contextMenuClose(h.ctx, h.ctx->contextMenu);
        h.pointer(-100, -100, 0);
        // An empty frame with the button up and the pointer away lets a press or drag end before
        // the next cell starts.
        ASSERT_TRUE(h.frame([](Context *) {}));
      }
      y += r.height + 10;
    }
  }
  h.flat(false);
  // Interactive rows look different when hovered, pressed and selected.
  const struct {
    const char *name;
    // States whose hash must not equal the row's NORMAL one. Rows without an entry, such as the
    // progress bar, the group and the splitter, are drawn into the sheet but not compared.
    std::vector<State> differ;
  } looks[] = {
      {"button", {HOVER, FOCUSED, DISABLED}}, {"toggle", {HOVER, DISABLED, SELECTED}},
      {"segmented", {HOVER, SELECTED}},       {"checkbox", {HOVER, FOCUSED, SELECTED}},
      {"radio", {HOVER, SELECTED}},           {"text box", {PRESSED, FOCUSED, SELECTED}},
      {"combo box", {HOVER, FOCUSED, DISABLED, SELECTED}}, {"list box", {HOVER, SELECTED}},
      {"colour button", {HOVER, FOCUSED, SELECTED}},
      {"list row", {HOVER, SELECTED}},        {"scroll area", {HOVER, SELECTED}},
      {"table", {SELECTED}},                  {"menu", {SELECTED}},
      {"tool bar", {HOVER, DISABLED, SELECTED}},
      {"slider", {HOVER, PRESSED, SELECTED}}, {"seek bar", {HOVER, DISABLED, SELECTED}},
      {"knob", {PRESSED, DISABLED, SELECTED}},  {"curve", {HOVER}},
  };
  for (size_t ri = 0; ri < rs.size(); ri++)
    for (const auto &l : looks)
      if (strcmp(rs[ri].name, l.name) == 0)
        for (int k = 0; k < 2; k++) {
          for (State s : l.differ)
            EXPECT_NE(sums[ri * 2 + k][s], sums[ri * 2 + k][NORMAL]) << l.name << " " << kStateNames[s] << (k ? " flat" : " skinned");
        }
  // Unset or empty means no picture is written, and the test rests on the hashes alone.
  const char *dir = getenv("KVT_UI_PNG_DIR");
  if (dir && dir[0]) {
    std::vector<unsigned char> rgb((size_t)W * H * 3);
    for (size_t i = 0; i < sheet.size(); i++) {
      // Red is in bits 16 to 23, so 0x112233 becomes the bytes 0x11, 0x22, 0x33; the top byte is
      // dropped.
      rgb[3 * i] = (unsigned char)(sheet[i] >> 16);
      rgb[3 * i + 1] = (unsigned char)(sheet[i] >> 8);
      rgb[3 * i + 2] = (unsigned char)sheet[i];
    }
    EXPECT_EQ(pngSave((std::string(dir) + "/controls_gallery.png").c_str(), W, H, 3, rgb.data()), 1);
  }
}

}  // namespace

namespace {

struct DockGalleryPanel {
  const char *rows[6];
  int count;
};

void galleryPanelDraw(Context *ctx, void *user, Rect content) {
  const DockGalleryPanel *p = (const DockGalleryPanel *)user;
  ctx->cursorX = content.x + 8;
  ctx->cursorY = content.y + 6;
  // A null user draws nothing. The log and console group is built without one, so the console
  // panel stays empty.
  for (int i = 0; p && i < p->count; i++) label(ctx, p->rows[i]);
}

void galleryLogDraw(Context *ctx, void *, Rect content) {
  ctx->cursorX = content.x + 8;
  ctx->cursorY = content.y + 4;
  char line[32];
  for (int i = 1; i <= 30; i++) {
    snprintf(line, sizeof line, "%02d:00 rivi %d", i % 24, i);
    label(ctx, line);
  }
}

// Must match what galleryLogDraw lays out: 30 lines, each with its gap, plus 8 for the 4 units
// above them and as much below. A wrong height would let the panel scroll too far or not far
// enough.
float galleryLogHeight(Context *ctx, void *, float) { return 30 * (controlLineHeight(ctx) + controlGap(ctx)) + 8; }

// Adds four items with the separator counted, the number the dock test expects to find in the open
// menu.
void galleryMenuBuild(Context *, void *, MenuItems *items) {
  panelMenuAddCheck(items, 1, "N\xc3\xa4yt\xc3\xa4 ruudukko", 1);
  panelMenuAddSeparator(items);
  panelMenuAddDisabled(items, 2, "Lukitse");
  panelMenuAdd(items, 3, "Nollaa");
}

}  // namespace

// Two dock spaces of a dock frame (stacked on the left, side by side at the bottom) with tabs,
// splitters and an open panel menu, around a centre area.
TEST(Gallery, DockSpacesWithTabsAndAPanelMenu) {
  // Static because the panel registry is given their addresses.
  static PanelType files = {}, search = {}, props = {}, logType = {}, console = {}, output = {};
  files.name = "gallery.files";
  files.flags = PANEL_DRAGGABLE | PANEL_CLOSEABLE;
  files.draw = galleryPanelDraw;
  // The other types start as copies of files, so what is not overwritten is inherited: search and
  // console stay closeable, while props, log and output replace the flags.
  search = files;
  search.name = "gallery.search";
  props = files;
  props.name = "gallery.props";
  props.flags = PANEL_DRAGGABLE;
  props.menuBuild = galleryMenuBuild;
  logType = files;
  logType.name = "gallery.log";
  logType.flags = PANEL_DRAGGABLE | PANEL_SCROLL;
  logType.draw = galleryLogDraw;
  logType.contentHeight = galleryLogHeight;
  console = files;
  console.name = "gallery.console";
  output = files;
  output.name = "gallery.output";
  output.flags = PANEL_DRAGGABLE;
  // When the test runs again in the same process the types are already registered, and one name is
  // enough to tell for all six.
  if (!panelFind("gallery.files"))
    for (PanelType *t : {&files, &search, &props, &logType, &console, &output}) panelRegister(t);
  static DockGalleryPanel filesRows = {{"pelit/", "asennukset/", "kuvat/", "LUEMINUT.TXT"}, 4};
  static DockGalleryPanel outputRows = {{"Asennus valmis.", "3 tiedostoa purettu."}, 2};
  static DockGalleryPanel propsRows = {{"Nimi: Tähtiportti", "Vuosi: 1994", "Koko: 12,4 Mt"}, 3};
  // Builds a group on the heap for a dock leaf to hold; the test does not free it itself but
  // clears both spaces at the end. All tabs of a group get the same user pointer, so "Haku" lists
  // the same rows as "Tiedostot".
  auto groupOf = [](std::initializer_list<std::pair<PanelType *, const char *>> tabs, void *user = nullptr) {
    TabGroup *g = (TabGroup *)malloc(sizeof(TabGroup));
    tabGroupInit(g);
    for (auto &t : tabs) tabGroupAdd(g, t.first, user, t.second);
    return g;
  };
  DockSpace left, bottom;
  dockSpaceInit(&left, 0);
  dockSpaceInit(&bottom, 1);
  TabGroup *top = groupOf({{&files, "Tiedostot"}, {&search, "Haku"}}, &filesRows);
  TabGroup *propsGroup = groupOf({{&props, "Ominaisuudet"}}, &propsRows);
  dockSpaceSetRoot(&left, dockNodeSplit(DOCK_SPLIT_V, 0.55f, dockNodeLeaf(top), dockNodeLeaf(propsGroup)));
  TabGroup *logGroup = groupOf({{&logType, "Loki"}, {&console, "Konsoli"}});
  TabGroup *outputGroup = groupOf({{&output, "Tuloste"}}, &outputRows);
  dockSpaceSetRoot(&bottom, dockNodeSplit(DOCK_SPLIT_H, 0.6f, dockNodeLeaf(logGroup), dockNodeLeaf(outputGroup)));
  DockSides sides;
  dockSidesInit(&sides, &left, nullptr, &bottom);
  sides.leftW = 220;
  sides.bottomH = 150;
  const int W = 720, H = 440;
  UiHarness h;
  ASSERT_TRUE(h.open(W, H, "dock gallery"));
  const std::string bin = std::string(testRootDir()) + "/bin";
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  Rect centre{};
  auto body = [&](Context *ctx) {
    Rect l, r, b;
    // Comes first because it fills the rectangles the rest of the body draws into. centre is
    // declared outside so that it can be checked after the frames. There is no right space, so r
    // goes unused.
    dockSidesLayout(&sides, ctx, Rect{0, 0, (float)W, (float)H}, &l, &centre, &r, &b);
    dockSpaceFrame(&left, ctx, l);
    dockSpaceFrame(&bottom, ctx, b);
    dockDrawSplitters(&left, ctx);
    dockDrawSplitters(&bottom, ctx);
    dockSidesDrawSplitters(&sides, ctx);
    dockSplitterInteract(&left, ctx);
    dockSplitterInteract(&bottom, ctx);
    dockSidesInteract(&sides, ctx);
    ctx->cursorX = centre.x + 16;
    ctx->cursorY = centre.y + 16;
    labelHeading(ctx, "Keskusta");
    label(ctx, "Paneelit telakoituvat reunoille.");
    // Last in the body, so the drop preview lies over the panels and the centre text.
    dockDragPreviewDraw(ctx);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(body));
  ASSERT_TRUE(h.frame(body));
  // The console tab torn off and held over the lower edge of the files group: the drop preview.
  static TabGroup *torn;
  // The host's callbacks are captureless and can reach only static data, so the torn group and the
  // window's origin are kept here.
  static int originX, originY;
  RECT wr;
  ASSERT_TRUE(GetWindowRect(h.ctx->window->hwnd, &wr));
  originX = wr.left;
  originY = wr.top;
  DockHost host = {};
  // Opens no window: the torn group is remembered, and id 0 stands for its window. The other
  // callbacks ignore the id because at most one group is torn off here.
  host.createWindow = [](const char *, int, int, TabGroup *g, int, int) {
    torn = g;
    return 0;
  };
  // The address serves as a non-null handle for as long as a group is torn off; it is not a real
  // window handle.
  host.windowHandle = [](int) -> void * { return torn ? &torn : nullptr; };
  host.windowGroup = [](int) { return torn; };
  host.closeWindow = [](int) { torn = nullptr; };
  host.clientOrigin = [](int *x, int *y) {
    *x = originX;
    *y = originY;
  };
  host.scale = 1;
  dockSetHost(&host);
  Rect consoleTab = dockTabRect(logGroup, h.ctx, dockFindGroupNode(&bottom, logGroup)->rect, 1);
  // Index 1 is the console tab. The press alone brings the drag to state 1; the tab is torn off by
  // the step below, which brings it to 2.
  h.pointer(floorf(consoleTab.x + 8), floorf(consoleTab.y + 8), 1);
  ASSERT_TRUE(h.frame(body));
  ASSERT_EQ(dockDragRecord()->state, 1);
  Rect filesRect = dockFindGroupNode(&left, top)->rect;
  // Drag positions are in screen coordinates, so the window's origin is added. The target is the
  // middle of the files group, 6 units above its lower edge.
  int sx = originX + (int)(filesRect.x + filesRect.w / 2), sy = originY + (int)(filesRect.y + filesRect.h - 6);
  dockDragStep(nullptr, &left, &bottom, nullptr, sx, sy, 1);
  ASSERT_EQ(dockDragRecord()->state, 2);
  ASSERT_TRUE(h.frame(body));
  // Repeated at the same position once a frame has been drawn with the tab torn off, and the
  // preview is checked after that.
  dockDragStep(nullptr, &left, &bottom, nullptr, sx, sy, 1);
  EXPECT_EQ(dockDragRecord()->preview.h, 20);
  ASSERT_TRUE(h.frame(body));
  h.savePng("dock_drag_preview.png");
  dockDragEnd(&bottom, &left, nullptr);  // back into its group
  // Cleared by closeWindow, so the drag has closed its floating window. The checks below show that
  // the group has both tabs again and that the returned one is active.
  EXPECT_EQ(torn, nullptr);
  ASSERT_EQ(logGroup->count, 2);
  EXPECT_STREQ(logGroup->entries[logGroup->active].title, "Konsoli");
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(body));
  // A right click in the properties panel's body opens its menu.
  DockNode *propsLeaf = dockFindGroupNode(&left, propsGroup);
  ASSERT_TRUE(propsLeaf);
  float mx = propsLeaf->rect.x + 40, my = propsLeaf->rect.y + 60;
  h.pointer(mx, my, 2);
  ASSERT_TRUE(h.frame(body));
  h.pointer(mx, my, 0);
  // The button is already up, and the extra frames give the menu time to open and settle before
  // its state is read and the picture is taken.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(h.frame(body));
  ASSERT_TRUE(propsGroup->menu);
  EXPECT_GE(propsGroup->menu->state.open, 0);
  EXPECT_EQ(propsGroup->menu->state.itemCount, 4);
  h.savePng("dock_gallery.png");
  // The centre keeps its place right of the left side and above the bottom one.
  EXPECT_FLOAT_EQ(centre.x, 220 + fmaxf(h.ctx->metrics->splitter_width, h.ctx->metrics->dock_splitter_grab));
  // The active tab looks different from the others.
  const Rect stripTop = dockFindGroupNode(&left, top)->rect;
  Rect active = dockTabRect(top, h.ctx, stripTop, 0);
  Rect other = dockTabRect(top, h.ctx, stripTop, 1);
  // The same offset from the corner in both tabs, so a difference comes from the look of the tab
  // and not from where it was sampled.
  EXPECT_NE(h.pixel(active.x + 2, active.y + 2), h.pixel(other.x + 2, other.y + 2));
  dockSpaceClear(&left);
  dockSpaceClear(&bottom);
}

namespace {

// user is the cell's text; the grid calls below pass string literals through it.
void galleryGridCell(Context *ctx, void *user) { label(ctx, (const char *)user); }

int galleryLoupeFetch(void *, int x, int y, int n, LoupeFetchResult *out) {
  // Only a pointer to the pixels is handed out, so the buffer has to survive the return. The next
  // call overwrites it.
  static std::vector<uint32_t> pixels;
  pixels.assign((size_t)n * n, 0);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      // Colour ramps with a checkerboard of 4 pixel squares in blue. At (40, 40) red and green are
      // 360 & 255 = 104, and 10 + 10 is even, so blue is 40.
      int sx = x + i, sy = y + j;
      uint32_t r = (uint32_t)(sx * 9 & 255), g = (uint32_t)(sy * 9 & 255), b = ((sx / 4 + sy / 4) & 1) ? 220u : 40u;
      // Red is in the lowest byte here, unlike in the window's pixels; the pixel at (40, 40)
      // becomes 0xFF286868.
      pixels[(size_t)j * n + i] = 0xFF000000u | (b << 16) | (g << 8) | r;
    }
  out->pixels = pixels.data();
  // In bytes, four to a pixel, with no padding between rows.
  out->stride = n * 4;
  out->orientation = 1;
  return 1;
}

}  // namespace

// The other framework pieces the launcher leaves unused, on one page: a grid with a spanning cell
// and a separator, a line chart and a series chart, a swatch palette, a picker wheel and a loupe.
TEST(Gallery, GridsChartsSwatchesWheelAndLoupe) {
  const int W = 760, H = 420;
  UiHarness h;
  ASSERT_TRUE(h.open(W, H, "framework gallery"));
  const std::string bin = std::string(testRootDir()) + "/bin";
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  static const float values[] = {3, 5, 4, 8, 6, 9, 7, 11, 10, 12};
  static float sx[12], sy1[12], sy2[12];
  // x runs from 0 to 11, the range the series chart is given below, so both series span its full
  // width.
  for (int i = 0; i < 12; i++) {
    sx[i] = (float)i;
    sy1[i] = 20 + 8 * sinf((float)i * 0.6f);
    sy2[i] = 14 + (float)i;
  }
  static const ChartSeries series[] = {{0, sx, sy1, 12}, {1, sx, sy2, 12}};
  static const float references[] = {18};
  static Color palette[12];
  // Four columns by three rows: red rises along a row, green from row to row, and blue falls with
  // the index. Entry 5, the current colour, is 1/3 red, 1/2 green and about 0.55 blue.
  for (int i = 0; i < 12; i++) palette[i] = Color{(float)(i % 4) / 3, (float)(i / 4) / 2, 1 - (float)i / 11, 1};
  Color current = palette[5];
  PickerWheelState wheel = {};
  int hour = 14;
  PickerSpec spec = {24, 1, 2};
  LoupeState loupe = {};
  const float widths[3] = {90, 0, 90};
  auto body = [&](Context *ctx) {
    ctx->cursorX = 16;
    ctx->cursorY = 12;
    containerBegin(ctx);
    containerSetWidth(ctx, 320);
    labelHeading(ctx, "Ruudukko");
    beginGrid(ctx, widths, 3, 2);
    GridCellDesc d = {0, 0, 1, 1, 0, 0, 4};
    gridCell(ctx, &d, galleryGridCell, (void *)"Nimi");
    d.column = 1;
    gridCell(ctx, &d, galleryGridCell, (void *)"T\xc3\xa4htiportti");
    d.column = 2;
    d.alignX = 2;
    gridCell(ctx, &d, galleryGridCell, (void *)"1994");
    // A cell in the second row that spans all three columns. The descriptor is written anew
    // because alignX is still 2 from the cell before.
    d = GridCellDesc{0, 1, 3, 1, 1, 0, 4};
    gridCell(ctx, &d, galleryGridCell, (void *)"Koko rivin solu");
    endGrid(ctx);
    containerSeparator(ctx);
    labelHeading(ctx, "Viivakaavio");
    LineChart line = {};
    line.width = 300;
    line.height = 110;
    line.values = values;
    line.count = 10;
    line.gridLines = 4;
    line.fill = 1;
    line.points = 1;
    line.axisLabels = 1;
    lineChart(ctx, &line);
    containerPop(ctx);

    // The second column gets an absolute position; the first container has been popped, so its
    // width no longer applies.
    ctx->cursorX = 370;
    ctx->cursorY = 12;
    containerBegin(ctx);
    containerSetWidth(ctx, 370);
    labelHeading(ctx, "Sarjat");
    SeriesChart chart = {};
    chart.width = 360;
    chart.height = 130;
    chart.series = series;
    chart.seriesCount = 2;
    chart.xMin = 0;
    chart.xMax = 11;
    chart.references = references;
    chart.referenceCount = 1;
    chart.yTicks = 4;
    chart.markLast = 1;
    seriesChart(ctx, &chart);
    labelHeading(ctx, "V\xc3\xa4rit");
    swatchPalette(ctx, palette, 12, &current, 200);
    containerPop(ctx);

    ctx->cursorX = 420;
    ctx->cursorY = 236;
    label(ctx, "Suurennuslasi");
    ctx->cursorX = 580;
    ctx->cursorY = 236;
    label(ctx, "Tunti");
    Rect wheelRect{580, 260, 60, 120};
    pickerWheel(ctx, &wheel, &hour, &spec, &wheelRect);
    LoupeConfig config = {96, 8, 1};
    LoupeView view = {};
    view.anchorX = 420;
    view.anchorY = 270;
    view.anchorWidth = 20;
    // The limits are the window's edges, while the source position below is in pixels of a 200 by
    // 200 image that galleryLoupeFetch makes up.
    view.rightLimit = (float)W;
    view.bottomLimit = (float)H;
    view.sourceX = 40;
    view.sourceY = 40;
    view.imageWidth = 200;
    view.imageHeight = 200;
    view.viewScale = 1;
    loupeDraw(ctx, &loupe, &config, &view, galleryLoupeFetch, nullptr, nullptr);
  };
  h.pointer(-100, -100, 0);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(h.frame(body));
  h.savePng("framework_gallery.png");
  // Without any input the wheel must leave the value it was given, however many frames it is
  // drawn.
  EXPECT_EQ(hour, 14);
  EXPECT_TRUE(loupe.patch);
  // Gives up the patch the loupe obtained while drawing, at a point where the harness and its
  // context still exist.
  loupeRelease(&loupe);
}
