// The preferences panel: page list, the rows of a page through the kind table, Restore
// Defaults with its confirmation box, the description box and the key binding capture.
#include "controls/preferences.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/button.h"
#include "controls/checkbox.h"
#include "controls/colorpicker.h"
#include "controls/slider.h"
#include "core/log.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

static const char *kSrc = "src/controls/preferences";
// Width of the number field to the right of a slider's track.
static const float kNumberWidth = 60;

// Indexed directly by PrefItem::kind, so the order must match the kind constants. The numbers
// after the first say whether the value is held as floats and how many components a reset
// compares. Kinds with a reset function at the end bypass that comparison, and an extent function
// replaces the standard row height.
const PrefKindInfo prefKindTable[PREF_KIND_COUNT] = {
    {preferencesKindToggle, 1, 0, 1, nullptr, nullptr},
    {preferencesKindChoice, 1, 0, 1, nullptr, nullptr},
    {preferencesKindSlider, 1, 0, 1, nullptr, nullptr},
    {preferencesKindSlider, 1, 1, 1, nullptr, nullptr},
    {preferencesKindNumber, 1, 0, 1, nullptr, nullptr},
    {preferencesKindColor, 1, 1, 4, nullptr, nullptr},
    {preferencesKindAction, 0, 0, 0, nullptr, nullptr},
    {preferencesKindCurve, 1, 0, 0, preferencesCurveWidth, preferencesCurveReset},
    {preferencesKindText, 1, 0, 0, nullptr, preferencesTextReset},
    {preferencesKindKey, 1, 0, 1, nullptr, nullptr},
    {preferencesKindToggleNumber, 1, 0, 2, nullptr, nullptr},
};

static const char *or_empty(const char *s) { return s ? s : ""; }
static const char *or_text(const char *s, const char *fallback) { return s ? s : fallback; }

// Every later step relies on this test: the kind indexes prefKindTable unchecked and the editors
// dereference value. Even an action needs a value, since its click is stored there.
static int item_valid(const PrefItem *it) {
  if (!it->label || !it->value || it->kind < 0 || it->kind >= PREF_KIND_COUNT) return 0;
  return it->kind != PREF_TEXT || it->textCapacity > 0;
}

// A null page accepts every item. An item without a page belongs to the page named by the empty
// string.
static int on_page(const PrefItem *it, const char *page) { return !page || !strcmp(or_empty(it->page), page); }

// index is the position in the caller's item table, the same for edits and for restored defaults.
static void report(PreferencesPanel *panel, int index) {
  if (panel->onChange) panel->onChange(panel->userData, index);
}

// ---- Slots --------------------------------------------------------------------------------

// *block reallocated to count elements; 0 and logged, *block kept, when refused.
template <typename T>
static int prefs_resize(T **block, int count, const char *what) {
  // The result goes to a separate pointer because a refused realloc leaves the old block valid,
  // and overwriting *block would lose it.
  T *grown = (T *)realloc(*block, (size_t)count * sizeof(T));
  if (!grown) KVT_LOG(LOG_ERROR, kSrc, "preferencesPanel: %d %s refused", count, what);
  else *block = grown;
  return grown != nullptr;
}

// Makes room for one slot and one page name per item; the arrays never shrink. Growing may move
// the slots, so pointers to them, and ids derived from their addresses, do not survive a larger
// count.
int preferencesEnsure(PreferencesPanel *panel, int count) {
  if (!panel || count <= 0) return 0;
  if (panel->capacity >= count) return 1;
  if (!prefs_resize(&panel->slots, count, "slots")) return 0;
  // Only the new tail is cleared, so existing editors keep their state. capacity rises only after
  // both arrays have grown; if the second is refused, the next call clears this tail again.
  memset(panel->slots + panel->capacity, 0, (size_t)(count - panel->capacity) * sizeof(PrefSlot));
  if (!prefs_resize(&panel->pageNames, count, "page names")) return 0;
  panel->capacity = count;
  return 1;
}

// ---- Editors ------------------------------------------------------------------------------

// A column of width w at (x, y) for one editor, its ids seeded by the item again (a container
// seeds its own ids with the marker).
typedef ContainerFrame EditorScope;
static EditorScope editor_begin(Context *ctx, float x, float y, float w) {
  EditorScope e = layoutSave(ctx);
  // Read before the column begins, while the top of the stack is still the item's own seed.
  uint32_t seed = ctx->idDepth > 0 ? ctx->idStack[ctx->idDepth - 1] : 0;
  ctx->cursorX = x;
  ctx->cursorY = y;
  containerBeginColumn(ctx);
  containerSetWidth(ctx, w);
  contextPushId(ctx, seed);
  return e;
}
// Undoes editor_begin in reverse order. The restored layout means an editor does not move the
// row's cursor; preferencesDrawPage advances it once per row.
static void editor_end(Context *ctx, const EditorScope &e) {
  contextPopId(ctx);
  containerPop(ctx);
  layoutRestore(ctx, &e);
}

static float check_side(Context *ctx) { return fmaxf(controlMetrics(ctx)->checkbox_size, controlLineHeight(ctx)); }

static int check_at(Context *ctx, int32_t *flag, float x, float top, const PrefRowLayout *row) {
  float b = check_side(ctx);
  // Centred in the row: a box of 18 in a row of 28 starts 5 below the top.
  EditorScope e = editor_begin(ctx, x, top + (row->rowHeight - b) / 2, b);
  int changed = checkbox(ctx, "", (int *)flag);
  editor_end(ctx, e);
  return changed;
}

// An integer through a number field on a float copy; 1 when the field reported a commit.
static int int_field(Context *ctx, PrefSlot *slot, int32_t *value, float min, float max, float x, float top,
                     float w) {
  // The limits are cut to whole numbers first, so a minimum of 0.5 acts as 0, the same bounds the
  // final rounding uses.
  float lo = (float)(int)min, hi = (float)(int)max, copy = (float)*value;
  EditorScope e = editor_begin(ctx, x, top, w);
  int changed = valueField(ctx, nullptr, &slot->text, slot->number, (int)sizeof slot->number, &copy, lo, hi, 1, 0, w);
  editor_end(ctx, e);
  // Without a commit the stored integer is not written, so it never takes on a rounded float copy
  // just by being displayed.
  if (!changed) return 0;
  *value = sliderRoundInt(copy, (int)min, (int)max);
  return 1;
}

int preferencesKindToggle(Context *ctx, const PrefItem *item, PrefSlot *, const PrefRowLayout *row, float top) {
  return check_at(ctx, (int32_t *)item->value, row->valueX, top, row);
}

int preferencesKindChoice(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  int32_t *value = (int32_t *)item->value;
  float w = fminf(1.5f * controlMetrics(ctx)->textbox_width, row->valueWidth);
  // Copied in every frame so that a value changed elsewhere, for example by Restore Defaults,
  // shows in the box.
  slot->combo.selected = *value;
  EditorScope e = editor_begin(ctx, row->valueX, top, w);
  int picked = comboboxCore(ctx, &slot->combo, item->choices, item->choiceCount, w, 1);
  editor_end(ctx, e);
  // Picking the entry that is already set is not reported as a change.
  if (!picked || slot->combo.selected == *value) return 0;
  *value = slot->combo.selected;
  return 1;
}

// Draws a track and a number field for the same value. The track runs first and writes its result,
// so the field then shows the moved value in the same frame.
int preferencesKindSlider(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  const ThemeMetrics *m = controlMetrics(ctx);
  int isFloat = item->kind == PREF_SLIDER_FLOAT;
  // With w = 300 and spacing 8 the track is 300 - 60 - 16 = 224 wide and the field starts at 240.
  float w = fminf(2 * m->textbox_width, row->valueWidth), track = w - kNumberWidth - 2 * m->spacing[0];
  float lo = isFloat ? item->min : (float)(int)item->min, hi = isFloat ? item->max : (float)(int)item->max;
  int32_t *iv = (int32_t *)item->value;
  float *fv = isFloat ? (float *)item->value : nullptr;
  float copy = isFloat ? *fv : (float)*iv;
  int changed = 0;
  // Without room for a track the number field takes the whole width and is the only editor.
  float fieldX = row->valueX, fieldW = w;
  if (track > 1) {
    SliderOptions o = {};
    o.inlineLabel = 1;
    o.width = track;
    // The slider is shorter than the row, so it is centred by its own height, while the field
    // fills the row from its top.
    float y = top + (row->rowHeight - (m->spacing[1] / 2 + m->slider_thumb_height)) / 2;
    EditorScope e = editor_begin(ctx, row->valueX, y, track);
    int moved = sliderFloatEx(ctx, "slider", &copy, lo, hi, &o);
    editor_end(ctx, e);
    if (moved && isFloat) {
      *fv = copy;
      changed = 1;
    } else if (moved) {
      // A small movement may round to the same integer; only a different integer counts as a
      // change.
      int32_t r = sliderRoundInt(copy, (int)item->min, (int)item->max);
      changed = r != *iv;
      *iv = r;
    }
    fieldX = row->valueX + w - kNumberWidth;
    fieldW = kNumberWidth;
  }
  // The field call stands first and is joined with a plain |, so it is drawn and handled even when
  // the slider has already changed the value.
  if (!isFloat) return int_field(ctx, slot, iv, item->min, item->max, fieldX, top, fieldW) | changed;
  EditorScope e = editor_begin(ctx, fieldX, top, fieldW);
  changed |= valueField(ctx, nullptr, &slot->text, slot->number, (int)sizeof slot->number, fv, item->min, item->max,
                        0, item->decimals, fieldW);
  editor_end(ctx, e);
  return changed;
}

// The limits and the stored value are whole numbers, even though PrefItem carries its range as
// floats.
int preferencesKindNumber(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  float w = fminf(controlMetrics(ctx)->textbox_width, row->valueWidth);
  return int_field(ctx, slot, (int32_t *)item->value, item->min, item->max, row->valueX, top, w);
}

int preferencesKindColor(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  float w = fminf(controlMetrics(ctx)->textbox_width, row->valueWidth);
  EditorScope e = editor_begin(ctx, row->valueX, top, w);
  // Edits the item's four colour floats in place; the slot keeps the picker's state between
  // frames.
  int changed = colorButton(ctx, &slot->color, (Color *)item->value, PICKER_ALPHA | PICKER_HEX, w);
  editor_end(ctx, e);
  return changed;
}

int preferencesKindAction(Context *ctx, const PrefItem *item, PrefSlot *, const PrefRowLayout *row, float top) {
  const ThemeMetrics *m = controlMetrics(ctx);
  // The caption is inside the button, so the width follows the text plus padding, up to the value
  // column.
  float w = fminf(row->valueWidth, 4 * m->padding[0] + controlTextWidth(ctx, item->label));
  EditorScope e = editor_begin(ctx, row->valueX, top, w);
  int clicked = buttonEx(ctx, item->label, 0, w, row->rowHeight, 1, nullptr);
  editor_end(ctx, e);
  // A click leaves 1 in the value for the caller to act on. Nothing here sets it back to 0, and
  // Restore Defaults skips actions.
  if (!clicked) return 0;
  *(int32_t *)item->value = 1;
  return 1;
}

// Also serves as the row height in prefKindTable, because the curve editor is square.
float preferencesCurveWidth(Context *ctx, const PrefRowLayout *row) {
  return fminf(row->valueWidth, controlMetrics(ctx)->curve_editor_size);
}

int preferencesKindCurve(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  float side = preferencesCurveWidth(ctx, row);
  EditorScope e = editor_begin(ctx, row->valueX, top, side);
  int changed = curveEditor(ctx, &slot->curveSelected, (Curve *)item->value, side);
  editor_end(ctx, e);
  return changed;
}

int preferencesKindText(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  float w = fminf(2.5f * controlMetrics(ctx)->textbox_width, row->valueWidth);
  EditorScope e = editor_begin(ctx, row->valueX, top, w);
  textBox(ctx, &slot->text, (char *)item->value, item->textCapacity, w);
  editor_end(ctx, e);
  // The flag in the text state is the signal, not textBox's return value. It is cleared after
  // reading, as otherwise one edit would be reported again in each following frame.
  int changed = slot->text.changed != 0;
  slot->text.changed = 0;
  slot->text.submitted = 0;
  slot->text.cancelled = 0;
  return changed;
}

// value points at two integers: the flag first, then the number. The number stays editable while
// the flag is off.
int preferencesKindToggleNumber(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row,
                                float top) {
  const ThemeMetrics *m = controlMetrics(ctx);
  int32_t *v = (int32_t *)item->value;
  int changed = check_at(ctx, &v[0], row->valueX, top, row);
  // With a box of 18 and spacing 8 the field starts 34 to the right, and 166 of a 200-wide value
  // column remain for it.
  float b = check_side(ctx), x = row->valueX + b + 2 * m->spacing[0];
  float w = fminf(row->valueWidth - b - 2 * m->spacing[0], m->textbox_width);
  // In a very narrow column the number field is left out and only the check box remains.
  if (w >= 1) changed |= int_field(ctx, slot, &v[1], item->min, item->max, x, top, w);
  return changed;
}

// ---- Key binding capture -------------------------------------------------------------------

static int32_t mod_bits(int modifiers) { return (int32_t)(modifiers & 0xF) << PREF_KEY_MOD_SHIFT; }

// The binding a key event of this frame gives: 1 and *out set (0 clears), 2 cancelled, 0 none.
static int capture_key(Context *ctx, PreferencesPanel *panel, int32_t *out) {
  for (int i = 0; i < contextKeyEventCount(ctx); i++) {
    const KeyEvent *e = contextKeyEvent(ctx, i);
    // Releases and auto-repeat are passed over, so the key that is still held from starting the
    // capture does not end it by repeating.
    if (!e || !e->down || e->repeat) continue;
    // Tested before the mapper, so plain Backspace always clears the binding. With a modifier it
    // goes to the mapper like other keys.
    if (e->key == KEY_BACKSPACE && (e->modifiers & 0xF) == 0) {
      *out = 0;
      return 1;
    }
    if (e->key == KEY_ESCAPE) {
      // Consumed so that cancelling a capture does not also act as Escape elsewhere in the frame.
      contextKeyConsume(ctx, KEY_ESCAPE);
      return 2;
    }
    int code = panel->keyMapper ? panel->keyMapper(panel->userData, e) : 0;
    // A key the mapper does not know gives 0 and the next event is tried; without a usable event
    // the capture stays armed. With no mapper, only Backspace, Escape and the mouse buttons can
    // end it.
    if (code > 0) {
      *out = (code & 0xFFFF) | mod_bits(e->modifiers);
      return 1;
    }
  }
  return 0;
}

// Middle held, back or forward pressed: 1 and *out set, else 0.
static int capture_button(Context *ctx, int32_t *out) {
  int button = 0;
  // When several buttons apply, middle wins over back and back over forward. The left and right
  // buttons cannot be bound.
  if (contextMouseButtons(ctx) & 4) button = PREF_KEY_MIDDLE;
  else if (contextBackButtonPressed(ctx)) button = PREF_KEY_BACK;
  else if (contextForwardButtonPressed(ctx)) button = PREF_KEY_FORWARD;
  if (!button) return 0;
  *out = button | mod_bits(contextModifiers(ctx));
  return 1;
}

// A click starts the capture and takes the focus. Later frames wait for a key or a mouse button,
// store it and drop the focus. Losing the focus cancels and keeps the old binding.
int preferencesKindKey(Context *ctx, const PrefItem *item, PrefSlot *slot, const PrefRowLayout *row, float top) {
  PreferencesPanel *panel = slot->panel;
  int32_t *binding = (int32_t *)item->value;
  // The id comes from the slot, not the caption, because the caption changes between the prompt
  // and the key name while focus must stay on the same button.
  uint32_t id = contextIdFromPointer(slot);
  int changed = 0, ended = 0;
  // Skipped in a measure pass, so input is handled only in the pass that really draws.
  if (slot->capturing && !ctx->measurePass) {
    if (ctx->focusId != id) {
      slot->capturing = 0;
      ended = 1;
    } else {
      int32_t got = 0;
      int how = panel ? capture_key(ctx, panel, &got) : 0;
      // Keys are tried first. A mouse button is considered only when no key gave or cancelled a
      // binding.
      if (!how && capture_button(ctx, &got)) how = 1;
      if (how) {
        // Capturing the same binding again ends the capture without reporting a change.
        if (how == 1 && got != *binding) changed = 1;
        if (how == 1) *binding = got;
        slot->capturing = 0;
        contextFocusClear(ctx);
        ended = 1;
      }
    }
  }
  char text[96];
  if (slot->capturing) snprintf(text, sizeof text, "%s", or_text(panel ? panel->pressKeyText : nullptr, "Press a key"));
  else if (*binding == 0) snprintf(text, sizeof text, "%s", or_text(panel ? panel->noneText : nullptr, "None"));
  else if (panel && panel->keyNamer) {
    // Cleared first so that a namer that writes nothing leaves an empty caption rather than stack
    // contents.
    text[0] = 0;
    panel->keyNamer(panel->userData, *binding, text, sizeof text);
  } else snprintf(text, sizeof text, "%d", *binding);
  float w = fminf(1.5f * controlMetrics(ctx)->textbox_width, row->valueWidth);
  EditorScope e = editor_begin(ctx, row->valueX, top, w);
  // A press on the button while capturing keeps the focus, so its release can stop the capture.
  if (slot->capturing && contextIdPressed(ctx, id)) contextSetFocus(ctx, id);
  if (item->label) contextSetHitLabel(ctx, item->label);  // the row's caption names the button, not its key
  int clicked = toggleButtonId(ctx, id, text, w, row->rowHeight, slot->capturing, 1);
  editor_end(ctx, e);
  // If the input that ended the capture also clicked the button, ended keeps that click from
  // starting a new capture at once.
  if (clicked && !ended) {
    slot->capturing = !slot->capturing;
    if (slot->capturing) contextSetFocus(ctx, id);
    else contextFocusClear(ctx);
  }
  return changed;
}

// ---- Resets -------------------------------------------------------------------------------

int preferencesCurveReset(const PrefItem *item, int restore) {
  Curve *c = item ? (Curve *)item->value : nullptr;
  if (!c) return 0;
  if (restore) {
    memset(c, 0, sizeof *c);
    c->count = 2;
    c->x[1] = 1;
    c->y[1] = 1;
  }
  return c->count == 2 && c->x[0] == 0 && c->y[0] == 0 && c->x[1] == 1 && c->y[1] == 1;
}

int preferencesTextReset(const PrefItem *item, int restore) {
  // Reports the item as already at its default when there is no default text, so restore_item
  // leaves it alone.
  if (!item || !item->defaultText || !item->value || item->textCapacity <= 0) return 1;
  char *buffer = (char *)item->value;
  if (restore) {
    snprintf(buffer, (size_t)item->textCapacity, "%s", item->defaultText);
    return 0;
  }
  return strcmp(buffer, item->defaultText) == 0;
}

// 1 when the item was put back to its defaults.
static int restore_item(const PrefItem *it) {
  const PrefKindInfo *info = &prefKindTable[it->kind];
  if (it->kind == PREF_ACTION) return 0;
  // The reset function is called twice: first as a question, then to write. An item already at its
  // default is neither written nor reported.
  if (info->reset) {
    if (info->reset(it, 0)) return 0;
    info->reset(it, 1);
    return 1;
  }
  // Plain kinds compare all components before writing. A colour has four floats and a toggle with
  // a number two integers; one difference restores them all.
  int n = info->components > 1 ? info->components : 1;
  float *f = (float *)it->value;
  int32_t *v = (int32_t *)it->value;
  int differs = 0;
  for (int c = 0; c < n && !differs; c++)
    differs = info->isFloat ? f[c] != it->defaults[c] : v[c] != (int32_t)it->defaults[c];
  if (!differs) return 0;
  for (int c = 0; c < n; c++) {
    if (info->isFloat) f[c] = it->defaults[c];
    else v[c] = (int32_t)it->defaults[c];
  }
  return 1;
}

// Call this once per frame while the confirmation box may be open. Only the answer 1 restores, and
// then for the items of every page, not just the visible one.
int preferencesRestoreConfirm(PreferencesPanel *panel) {
  if (!panel || !panel->confirmBox.box) return 0;
  // Read before messageBoxFrame, because that call may close the box.
  Context *parent = panel->confirmBox.parent;
  if (messageBoxFrame(&panel->confirmBox) != 1) return 0;
  if (parent) contextRequestRedraw(parent);
  int any = 0;
  // Uses the table remembered by open_confirm, which must stay alive and keep its order until the
  // box is answered.
  for (int i = 0; panel->confirmItems && i < panel->confirmCount; i++) {
    const PrefItem *it = &panel->confirmItems[i];
    if (!item_valid(it) || !restore_item(it)) continue;
    any = 1;
    report(panel, i);
  }
  return any;
}

// Ends the confirmation box and releases the arrays. With capacity back at 0, a later
// preferencesEnsure allocates again and zeroes every slot, so the panel can be reused.
void preferencesDialogClose(PreferencesPanel *panel) {
  if (!panel) return;
  messageBoxClose(&panel->confirmBox);
  free(panel->slots);
  free(panel->pageNames);
  panel->slots = nullptr;
  panel->pageNames = nullptr;
  panel->capacity = 0;
}

// ---- Rows ---------------------------------------------------------------------------------

static int label_is_group(const PrefItem *it) { return !strcmp(it->label, or_empty(it->group)); }

// The columns over the counted items of page (null: all) for a row starting at x.
static PrefRowLayout row_layout(Context *ctx, const PreferencesPanel *panel, const PrefItem *items, int count,
                                const char *page, float x) {
  const ThemeMetrics *m = controlMetrics(ctx);
  PrefRowLayout row = {};
  row.rowHeight = contextControlHeight(ctx);
  int anyEnabled = 0;
  for (int i = 0; i < count; i++) {
    const PrefItem *it = &items[i];
    if (!on_page(it, page) || !item_valid(it)) continue;
    // A single item with an enable switch reserves the toggle column in all rows, which keeps the
    // captions in line.
    anyEnabled |= it->enabled != nullptr;
    // An action shows its caption in its button, so it must not widen the label column.
    if (it->kind == PREF_ACTION) continue;
    float w = controlTextWidth(ctx, it->label);
    if (panel->aligned && !label_is_group(it)) w += m->padding[0];
    row.labelWidth = fmaxf(row.labelWidth, w);
  }
  row.toggleWidth = anyEnabled ? row.rowHeight + m->spacing[0] : 0;
  // With x 10, row height 24, spacing 8 and a widest label of 100, the toggle column is 32 and
  // values start at 150. A container 400 wide then leaves 260 for them.
  row.valueX = x + row.toggleWidth + row.labelWidth + (row.labelWidth > 0 ? m->spacing[0] : 0);
  row.containerWidth = ctx->extentX - ctx->originX;
  row.valueWidth = fmaxf(1, x + row.containerWidth - row.valueX);
  row.labelX = x + row.toggleWidth;
  return row;
}

// Shared by all panels: a faulty table would otherwise log the same item in each frame.
static int gInvalidLogged;

// The page is compared as well, because preferencesPage draws all pages in one run and equal group
// names on two pages must stay apart.
static int same_group(const PrefItem *a, const PrefItem *b) {
  return !strcmp(or_empty(a->page), or_empty(b->page)) && !strcmp(or_empty(a->group), or_empty(b->group));
}

// 1 when item i opens its group: no valid item of page before it has the same page and group.
static int group_lead(const PrefItem *items, int i, const char *page) {
  // Looking backwards is enough, since preferencesDrawPage draws the whole group when it meets its
  // first valid member.
  for (int j = 0; j < i; j++)
    if (on_page(&items[j], page) && item_valid(&items[j]) && same_group(&items[j], &items[i])) return 0;
  return 1;
}

// Draws one page, or all for a null page, from the cursor down. *changed is only ever set to 1, so
// the caller clears it first. An item's position selects its slot and seeds its ids, so reordering
// the table between frames hands editor state to the wrong item.
void preferencesDrawPage(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count, const char *page,
                         int *changed) {
  if (!ctx || !panel || !items || count <= 0 || !preferencesEnsure(panel, count)) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float x0 = ctx->cursorX;
  PrefRowLayout row = row_layout(ctx, panel, items, count, page, x0);
  int groupOpen = 0;
  // A group's items are drawn together under one heading, the groups in the order they first
  // appear, each group's items in table order.
  for (int lead = 0; lead < count; lead++) {
    if (!on_page(&items[lead], page)) continue;
    if (!item_valid(&items[lead])) {
      if (!gInvalidLogged) {
        gInvalidLogged = 1;
        KVT_LOG(LOG_ERROR, kSrc, "preferencesPanel: item %d has no label, value or valid kind", lead);
      }
      continue;
    }
    if (!group_lead(items, lead, page)) continue;
    // For groups A, B, A, B the first pass draws items 0 and 2, the second items 1 and 3.
    for (int i = lead; i < count; i++) {
      const PrefItem *it = &items[i];
      if (!on_page(it, page) || !item_valid(it) || !same_group(it, &items[lead])) continue;
      int start = i == lead;
      if (start && panel->aligned && !label_is_group(it)) {
        Renderer *r = controlRenderer(ctx);
        if (r && ctx->font) {
          float ty = fontCenterY(ctx->font, ctx->cursorY, row.rowHeight);
          controlText(ctx, or_empty(it->group), x0 + row.toggleWidth, ty, controlColor(ctx, CC_GROUP_TITLE));
        }
        ctx->cursorX = x0;
        // The heading's space is taken even without a renderer or font, so the layout does not
        // depend on drawing.
        contextAdvance(ctx, row.containerWidth, row.rowHeight, controlGap(ctx));
      } else if (start && !panel->aligned) {
        if (groupOpen) groupEnd(ctx);
        groupBegin(ctx, or_empty(it->group));
        groupOpen = 1;
        // groupBegin changes the left edge and the width, so the columns are measured again inside
        // it. The null page covers all items, so the value column stays in place when the page
        // changes.
        row = row_layout(ctx, panel, items, count, nullptr, ctx->cursorX);
      }
      // Members are indented under their heading; an item that is its own heading stays flush.
      if (panel->aligned) row.labelX = x0 + row.toggleWidth + (label_is_group(it) ? 0 : m->padding[0]);
      else row.labelX = ctx->cursorX + row.toggleWidth;

      PrefSlot *slot = &panel->slots[i];
      // Refreshed each frame because kind functions receive only the slot, and preferencesKindKey
      // needs the panel's callbacks and texts.
      slot->panel = panel;
      contextPushId(ctx, (uint32_t)(i + 1));
      float cx = ctx->cursorX, cy = ctx->cursorY;
      // Remembered to see below whether this row took the hover.
      uint32_t hovered = ctx->hoveredId;
      if (it->enabled) {
        // An extra id level keeps the switch apart from the editor, which shares the item's seed.
        contextPushId(ctx, 1);
        uint32_t glyph = *it->enabled ? panel->toggleGlyphs[0] : panel->toggleGlyphs[1];
        EditorScope e = editor_begin(ctx, cx, cy, row.rowHeight);
        int flip = toggleButtonEx(ctx, "", glyph, row.rowHeight, row.rowHeight, *it->enabled != 0, 1,
                                  panel->toggleTooltip);
        editor_end(ctx, e);
        contextPopId(ctx);
        if (flip) {
          *it->enabled = *it->enabled ? 0 : 1;
          if (changed) *changed = 1;
          report(panel, i);
        }
      }
      if (it->kind != PREF_ACTION && ctx->font && controlRenderer(ctx)) {
        // A negative labelX puts the caption right-aligned against the value column.
        float lx = row.labelX >= 0 ? row.labelX : row.valueX - m->spacing[0] - controlTextWidth(ctx, it->label);
        controlText(ctx, it->label, lx, controlTextTop(ctx, cy, row.rowHeight), controlColor(ctx, CC_LABEL_TEXT));
      }
      const PrefKindInfo *info = &prefKindTable[it->kind];
      if (info->draw(ctx, it, slot, &row, cy)) {
        panel->changed = 1;
        if (changed) *changed = 1;
        report(panel, i);
      }
      // The row always advances from its own origin by its full extent, whatever the editor did to
      // the cursor. A curve row takes the editor's side length, other rows the common height.
      ctx->cursorX = cx;
      ctx->cursorY = cy;
      float h = info->extent ? info->extent(ctx, &row) : row.rowHeight;
      contextAdvance(ctx, row.containerWidth, h, controlGap(ctx));
      // A changed, non-zero hover id means the pointer is on a control of this row, so its
      // description is the one to show.
      if (ctx->hoveredId != 0 && ctx->hoveredId != hovered) panel->descriptionItem = i;
      contextPopId(ctx);
    }
  }
  if (groupOpen) groupEnd(ctx);
}

// Shows every item at the cursor without page list, description or Restore Defaults. The return
// value reports changes frame by frame, so a slider drag returns 1 repeatedly.
int preferencesPage(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count) {
  if (!ctx || !panel || !items || count <= 0 || !preferencesEnsure(panel, count)) return 0;
  panel->descriptionItem = -1;
  int changed = 0;
  preferencesDrawPage(ctx, panel, items, count, nullptr, &changed);
  if (changed) contextRequestRedraw(ctx);
  return changed;
}

// ---- Panel --------------------------------------------------------------------------------

static int collect_pages(PreferencesPanel *panel, const PrefItem *items, int count) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    const char *name = or_empty(items[i].page);
    int seen = 0;
    for (int k = 0; k < n && !seen; k++) seen = !strcmp(panel->pageNames[k], name);
    if (!seen) panel->pageNames[n++] = name;
  }
  panel->pageCount = n;
  return n;
}

static void open_confirm(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count,
                         const char *restore) {
  MessageBoxDesc d = {};
  d.app = panel->app;
  d.parent = ctx;
  d.themePath = panel->themePath;
  d.title = or_text(panel->confirmTitle, restore);
  d.text = or_text(panel->confirmMessage,
                   "Restore the default value of every setting on every page? The current values are replaced and "
                   "cannot be restored.");
  d.labels[0] = restore;
  d.labels[1] = "";
  d.labels[2] = panel->cancelLabel;
  // The table is remembered only once the box has opened, for preferencesRestoreConfirm to use
  // when the answer comes.
  if (!messageBoxOpen(&panel->confirmBox, &d)) return;
  panel->confirmItems = items;
  panel->confirmCount = count;
}

static void description_box(Context *ctx, PreferencesPanel *panel, const PrefItem *items, float x, float y, float w,
                            float h) {
  const ThemeMetrics *m = controlMetrics(ctx);
  float L = controlLineHeight(ctx);
  ctx->cursorX = x;
  ctx->cursorY = y;
  containerBeginColumn(ctx);
  containerSetWidth(ctx, w);
  groupBegin(ctx, or_text(panel->descriptionTitle, "Description"));
  // Room left inside the group after its title line and padding: a height of 88 with line height
  // 16 and padding 8 leaves 56.
  containerSetHeight(ctx, fmaxf(0, h - L - 2 * m->padding[1]));
  // Set by the page drawn earlier in this frame, so the box must come after it; -1 leaves the box
  // empty.
  int d = panel->descriptionItem;
  if (d >= 0 && items[d].description && items[d].description[0])
    labelParagraph(ctx, items[d].description, w - 2 * m->padding[0]);
  groupEnd(ctx);
  containerEnd(ctx);
}

// Lays out the page list on the left, the chosen page in a scroll area on the right and the
// description below it. Returns PREF_RESULT_* bits. An open confirmation box is driven separately
// through preferencesRestoreConfirm.
int preferencesPanel(Context *ctx, PreferencesPanel *panel, const PrefItem *items, int count) {
  if (!ctx || !panel || !items || count <= 0 || !preferencesEnsure(panel, count)) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float px = m->padding[0], py = m->padding[1], sx = m->spacing[0], sy = m->spacing[1];
  float L = controlLineHeight(ctx), W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  // Focus and popup state are taken before any control runs, because a control may close its popup
  // or drop its focus on the same Escape tested at the end.
  uint32_t focusAtStart = ctx->focusId;
  int popupBefore = contextPopupActive(ctx) || contextPopupJustClosed(ctx);
  if (panel->confirmBox.box) contextModalRaise(ctx);
  Renderer *r = controlRenderer(ctx);
  if (r && W > 0 && H > 0) drawRect(r, 0, 0, W, H, controlColor(ctx, CC_PANEL_BG));

  int pages = collect_pages(panel, items, count);
  float lw = 0;
  for (int k = 0; k < pages; k++) lw = fmaxf(lw, controlTextWidth(ctx, panel->pageNames[k]));
  lw += 2 * px + m->scrollbar_width;
  float hh = panel->headerHeight;
  // Reserved space that is only measured here, so that the caller can fill it. A height of 0 also
  // drops the gap below it.
  panel->headerRect[0] = px;
  panel->headerRect[1] = py;
  panel->headerRect[2] = W - 2 * px;
  panel->headerRect[3] = hh;
  float top = hh > 0 ? py + hh + sy : py;

  ctx->cursorX = px;
  ctx->cursorY = top;
  // A newly chosen page starts at its top instead of at the previous page's offset.
  if (listbox(ctx, &panel->pageList, panel->pageNames, pages, lw, H - py - top)) panel->scroll.offset = 0;

  float bx = px + lw + 2 * sx, bw = W - px - bx;
  float dh = panel->noDescription ? 0 : 4 * L + 3 * py;
  // With H 600, top 8, padding 8, line height 16 and row spacing 4, the description is 88 high and
  // the page 492. The page ends at 500 and the description starts at 504.
  float bh = panel->noDescription ? H - py - top : H - py - dh - sy - top;
  // Reset before drawing so that a row no longer under the pointer loses its description.
  panel->descriptionItem = -1;
  int page = panel->pageList.selected, changed = 0;
  // No page is drawn without a valid selection or when the window is too small for it.
  if (page >= 0 && page < pages && bw > 1 && bh > 1) {
    ctx->cursorX = bx;
    ctx->cursorY = top;
    ScrollAreaFrame frame;
    beginScrollArea(&frame, ctx, "preferences", &panel->scroll, bw, bh);
    preferencesDrawPage(ctx, panel, items, count, panel->pageNames[page], &changed);
    ctx->cursorY += sy;
    const char *restore = or_text(panel->restoreLabel, "Restore Defaults");
    float rw = 4 * px + controlTextWidth(ctx, restore);
    if (buttonEx(ctx, restore, 0, rw, L + 2 * m->textbox_pad_y, 1, nullptr))
      open_confirm(ctx, panel, items, count, restore);
    endScrollArea(ctx, &panel->scroll, &frame);
  }
  if (!panel->noDescription && bw > 1) description_box(ctx, panel, items, bx, H - py - dh, bw, dh);

  int result = 0;
  // An edit sets the panel flag at once, but the result waits until the left button is up. A
  // slider drag thus yields one PREF_RESULT_CHANGED at its end, while onChange has already
  // reported each step.
  if (panel->changed && !(contextMouseButtons(ctx) & 1)) {
    panel->changed = 0;
    result |= PREF_RESULT_CHANGED;
  }
  uint32_t own = contextIdFromPointer(panel);
  // Escape counts for the panel only if no popup was open before or after the controls ran, none
  // has just closed and no confirmation box is open. The focus must also have started on nothing
  // or on the panel itself, so leaving a text field or a key capture does not close the panel.
  int clear = !popupBefore && !contextPopupActive(ctx) && !contextPopupJustClosed(ctx) && !panel->confirmBox.box;
  if (clear && (focusAtStart == 0 || focusAtStart == own) && contextKeyPressed(ctx, KEY_ESCAPE))
    result |= PREF_RESULT_ESCAPE;
  if (changed) contextRequestRedraw(ctx);
  return result;
}
