// Launcher core: the launcher's preference items: table, defaults, loading within range, binding repair and
// writing back.
#include "launcher/prefs.h"

#include <stdio.h>
#include <string.h>

#include "app/state.h"
#include "launcher/ui_texts.h"

// Holds the launcher's preferences as one table whose rows point at plain integers, so loading,
// saving and defaults are loops over the rows instead of code per item. Loading clears the record,
// builds the table with its defaults, lays stored values over them and then separates clashing key
// bindings; saving walks the same rows the other way. The rows hold addresses inside the record
// they were built for, so a copied or moved record would still read and write the old one. The
// aspect item stores an index into the names here, so their order is part of the saved format.
const char *const prefsAspectChoices[5] = {"auto", "on", "square-pixels", "off", "stretch"};

// Both are key usages without modifiers, F12 and F11, and must match the defaults in the table
// rows, since the repair falls back to these.
enum { PREFS_SHOT_DEFAULT = 69, PREFS_OVERLAY_DEFAULT = 68 };

// Expects a cleared record, because the action values are not set here. The texts are fetched
// while the table is built, so the rows keep the strings that uiText gave at that moment.
static void prefs_table(Prefs *p) {
  PrefsValues *v = &p->values;
  // The numbers in a row are minimum, maximum and default, then the same three for a second value.
  // The release binding's 131139 is 131072 (bit 17, Ctrl) plus usage 67, which is Ctrl+F10;
  // 16777215 allows any 24-bit binding.
  const PrefsItem items[PREFS_COUNT] = {
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_KEYS), uiText(UI_MOUSE_RELEASE),
       uiText(UI_MOUSE_RELEASE_HINT),
       PREFS_BINDING, "prefs.release_binding", nullptr, &v->releaseBinding, 0, 16777215, 131139, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_KEYS), uiText(UI_SCREENSHOT_KEY),
       uiText(UI_SCREENSHOT_KEY_HINT),
       PREFS_BINDING, "prefs.shot_binding", nullptr, &v->shotBinding, 0, 16777215, 69, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_KEYS), uiText(UI_GAME_MENU_KEY),
       uiText(UI_GAME_MENU_KEY_HINT),
       PREFS_BINDING, "prefs.overlay_binding", nullptr, &v->overlayBinding, 0, 16777215, 68, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_MOUSE), uiText(UI_MOUSE_INTERVAL),
       uiText(UI_MOUSE_INTERVAL_HINT),
       PREFS_SLIDER, "prefs.mouse_interval", nullptr, &v->mouseInterval, 0, 200, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_MOUSE), uiText(UI_MIDDLE_RELEASES),
       uiText(UI_MIDDLE_RELEASES_HINT),
       PREFS_TOGGLE, "prefs.release_middle", nullptr, &v->releaseMiddle, 0, 1, 1, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CONTROLS), uiText(UI_PREFS_KEYS), uiText(UI_SESSION_KEEP_OPEN),
       uiText(UI_MENU_STAYS_OPEN_HINT),
       PREFS_TOGGLE, "prefs.overlay_keep_open", nullptr, &v->overlayKeepOpen, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_PICTURE), uiText(UI_PREFS_SCALING), uiText(UI_ASPECT),
       uiText(UI_ASPECT_HINT),
       PREFS_CHOICE, "prefs.aspect", nullptr, &v->aspect, 0, 4, 0, 0, 0, 0, prefsAspectChoices, 5},
      {uiText(UI_DOWNLOADS), uiText(UI_DOWNLOADS), uiText(UI_MIRROR_FIRST),
       uiText(UI_MIRROR_FIRST_HINT),
       PREFS_TOGGLE, "prefs.prefer_mirror", nullptr, &v->preferMirror, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_DOWNLOADS), uiText(UI_DOWNLOADS), uiText(UI_PARALLEL_DOWNLOADS),
       uiText(UI_PARALLEL_DOWNLOADS_HINT),
       PREFS_SLIDER, "prefs.parallel", nullptr, &v->parallel, 1, 6, 2, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_NETWORK), uiText(UI_PREFS_STREAMING), uiText(UI_STREAM_RATE),
       uiText(UI_STREAM_RATE_HINT),
       PREFS_NUMBER, "prefs.stream_kbit", nullptr, &v->streamKbit, 320, 100000, 100000, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_GENERAL), uiText(UI_DISCUSSION), uiText(UI_DRAFT_INTERVAL),
       uiText(UI_DRAFT_INTERVAL_HINT),
       PREFS_SLIDER, "prefs.draft_seconds", nullptr, &v->draftSeconds, 1, 60, 2, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_GENERAL), uiText(UI_PREFS_HOME_PAGE), uiText(UI_CAROUSEL_INTERVAL),
       uiText(UI_CAROUSEL_INTERVAL_HINT),
       PREFS_SLIDER, "prefs.slide_seconds", nullptr, &v->slideSeconds, 2, 60, 8, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_GENERAL), uiText(UI_PREFS_GAME_LIST), uiText(UI_PAGING),
       uiText(UI_PAGING_HINT),
       PREFS_TOGGLE_NUMBER, "prefs.paging", "prefs.page_size", &v->paging, 0, 1, 0, 6, 1000, 60, nullptr, 0},
      {uiText(UI_PREFS_PICTURE), uiText(UI_PREFS_SCALING), uiText(UI_WINDOW_HEIGHT),
       uiText(UI_WINDOW_HEIGHT_HINT),
       PREFS_SLIDER, "prefs.game_height", nullptr, &v->gameHeight, 200, 4320, 960, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CACHE), uiText(UI_PREFS_CACHE), uiText(UI_CACHE_CLEAR),
       uiText(UI_CACHE_CLEAR_HINT),
       PREFS_ACTION, nullptr, nullptr, &v->clearCache, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_CACHE), uiText(UI_PREFS_CACHE), uiText(UI_CACHE_OPEN),
       uiText(UI_CACHE_OPEN_HINT),
       PREFS_ACTION, nullptr, nullptr, &v->openCache, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_GENERAL), uiText(UI_PREFS_LOG), uiText(UI_LOG_SHOW),
       uiText(UI_LOG_SHOW_HINT),
       PREFS_ACTION, nullptr, nullptr, &v->showLog, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {uiText(UI_PREFS_GENERAL), uiText(UI_PREFS_HOME_PAGE), uiText(UI_HISTORY_CLEAR),
       uiText(UI_HISTORY_CLEAR_HINT),
       PREFS_ACTION, nullptr, nullptr, &v->clearHistory, 0, 1, 0, 0, 0, 0, nullptr, 0},
  };
  memcpy(p->items, items, sizeof items);
  for (int i = 0; i < PREFS_COUNT; i++) {
    PrefsItem *it = &p->items[i];
    // The highest valid index follows from the number of names, 5 giving 4, so a longer list
    // cannot disagree with the limit in its row.
    if (it->kind == PREFS_CHOICE) it->maximum = (float)(it->choiceCount - 1);
    if (it->kind != PREFS_ACTION) *it->value = (int32_t)it->defaultValue;
    // Writes the integer after the bound one, so pageSize must directly follow paging in
    // PrefsValues; here it becomes 60.
    if (it->kind == PREFS_TOGGLE_NUMBER) it->value[1] = (int32_t)it->default2;
  }
}

// The present value serves as the fallback, so the defaults must be set first. A stored number
// outside the range is dropped, not clamped: 9 for the parallel downloads (1 to 6) leaves the
// default 2.
static void prefs_read(const StateSection *app, const char *key, int32_t *value, float lo, float hi) {
  int v = stateGetInt(app, key, *value);
  if (v >= (int)lo && v <= (int)hi) *value = v;
}

// A binding of 0 means none and never counts as a clash. The release binding is left as it is; the
// other two give way to it.
void prefsRepairBindings(PrefsValues *v) {
  // Falls back to F12, or to none when F12 is itself the contested key.
  if (v->shotBinding && v->shotBinding == v->releaseBinding)
    v->shotBinding = v->shotBinding == PREFS_SHOT_DEFAULT ? 0 : PREFS_SHOT_DEFAULT;
  // Must come after the screenshot repair, because that may just have moved to a new key. With
  // release and screenshot both on Ctrl+F10 and the overlay on F12, the screenshot takes F12 and
  // the overlay then moves to F11.
  if (v->overlayBinding && (v->overlayBinding == v->releaseBinding || v->overlayBinding == v->shotBinding)) {
    int taken = v->releaseBinding == PREFS_OVERLAY_DEFAULT || v->shotBinding == PREFS_OVERLAY_DEFAULT;
    v->overlayBinding = taken ? 0 : PREFS_OVERLAY_DEFAULT;
  }
}

void prefsLoad(Prefs *p, const StateSection *app) {
  memset(p, 0, sizeof *p);
  p->selectedIndex = -1;
  prefs_table(p);
  if (app) {
    for (int i = 0; i < PREFS_COUNT; i++) {
      const PrefsItem *it = &p->items[i];
      if (it->kind == PREFS_ACTION) continue;
      prefs_read(app, it->key, it->value, it->minimum, it->maximum);
      if (it->key2) prefs_read(app, it->key2, it->value + 1, it->minimum2, it->maximum2);
    }
  }
  prefsRepairBindings(&p->values);
  // Taken after the repair, so reverting to these values cannot bring a clash back.
  p->loaded = p->values;
}

int prefsSave(const Prefs *p, StateStore *store, StateSection *app) {
  if (!store || !app) return -1;
  for (int i = 0; i < PREFS_COUNT; i++) {
    const PrefsItem *it = &p->items[i];
    // Actions have a null key and hold requests of the moment, so they must not reach the store.
    if (it->kind == PREFS_ACTION || !it->value) continue;
    stateSetInt(app, it->key, *it->value);
    if (it->key2) stateSetInt(app, it->key2, it->value[1]);
  }
  return stateSave(store);
}

int prefsKeyName(int32_t binding, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  size_t n = 0;
  static const struct {
    int bit;
    const char *text;
  } prefixes[] = {{1 << 17, "Ctrl+"}, {1 << 18, "Alt+"}, {1 << 16, "Shift+"}, {1 << 19, "Super+"}};
  // The order of this list, not of the bits, sets the order of the text: Ctrl comes before Shift
  // although Shift has the lower bit.
  for (const auto &p : prefixes) {
    if (!(binding & p.bit)) continue;
    size_t len = strlen(p.text);
    // A prefix goes in whole or not at all; when one does not fit with its terminator, the text
    // ends at the previous prefix and the key name is left out.
    if (n + len >= size) return (int)n;
    memcpy(out + n, p.text, len + 1);
    n += len;
  }
  int usage = binding & 0xFFFF;
  char name[48];
  static const struct {
    int usage;
    const char *name;
  } names[] = {{40, "Enter"},     {41, "Esc"},         {42, "Backspace"}, {43, "Tab"},       {44, "Space"},
               {70, "Print Screen"}, {71, "Scroll Lock"}, {72, "Pause"},  {73, "Insert"},    {74, "Home"},
               {75, "Page Up"},   {76, "Delete"},      {77, "End"},       {78, "Page Down"}, {79, "Right"},
               {80, "Left"},      {81, "Down"},        {82, "Up"}};
  // Key usages run in blocks: 4 to 29 are A to Z, 30 to 38 the digits 1 to 9 with 0 after them at
  // 39, 58 to 69 F1 to F12, and 104 to 115 F13 to F24 (104 - 91 = 13).
  if (usage >= 4 && usage <= 29) snprintf(name, sizeof name, "%c", 'A' + usage - 4);
  else if (usage >= 30 && usage <= 38) snprintf(name, sizeof name, "%d", usage - 29);
  else if (usage == 39) snprintf(name, sizeof name, "0");
  else if (usage >= 58 && usage <= 69) snprintf(name, sizeof name, "F%d", usage - 57);
  else if (usage >= 104 && usage <= 115) snprintf(name, sizeof name, "F%d", usage - 91);
  else if (usage == PREFS_MOUSE_MIDDLE) snprintf(name, sizeof name, "%s", uiText(UI_MOUSE_MIDDLE));
  else if (usage == PREFS_MOUSE_BACK) snprintf(name, sizeof name, "%s", uiText(UI_MOUSE_BACK));
  else if (usage == PREFS_MOUSE_FORWARD) snprintf(name, sizeof name, "%s", uiText(UI_MOUSE_FORWARD));
  else {
    // The hexadecimal form is written first and stays unless the name list has the usage.
    snprintf(name, sizeof name, "0x%02X", usage);
    for (const auto &e : names)
      if (e.usage == usage) snprintf(name, sizeof name, "%s", e.name);
  }
  snprintf(out + n, size - n, "%s", name);
  // Measured from the buffer because snprintf returns the untruncated length.
  return (int)strlen(out);
}
