// The launcher's 18 preference items: their table, the values behind them, loading within each
// item's range and the repair of clashing key bindings, and writing them back.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct StateSection;
struct StateStore;

enum { PREFS_COUNT = 18 };
// Bindings to mouse buttons, beside the HID usages of keys.
enum { PREFS_MOUSE_MIDDLE = 257, PREFS_MOUSE_BACK = 258, PREFS_MOUSE_FORWARD = 259 };

// Item kinds as the preferences panel knows them.
enum PrefsKind { PREFS_TOGGLE = 0, PREFS_CHOICE = 1, PREFS_SLIDER = 2, PREFS_NUMBER = 4,
                 PREFS_ACTION = 6, PREFS_BINDING = 9, PREFS_TOGGLE_NUMBER = 10 };

// The values in item order; item 12 binds `paging` and `pageSize` next to each other.
struct PrefsValues {
  int32_t releaseBinding, shotBinding, overlayBinding;
  int32_t mouseInterval, releaseMiddle, overlayKeepOpen;
  int32_t aspect, preferMirror, parallel;
  int32_t streamKbit, draftSeconds, slideSeconds;
  int32_t paging, pageSize;
  int32_t gameHeight;
  int32_t clearCache, openCache, showLog, clearHistory;  // action requests
};

struct PrefsItem {
  const char *page, *group, *label, *description;
  int32_t kind;
  const char *key;          // null for actions; item 12: "prefs.paging"
  const char *key2;         // item 12: "prefs.page_size"
  int32_t *value;           // bound value (item 12: the flag; the size follows it)
  float minimum, maximum, defaultValue;
  float minimum2, maximum2, default2;  // item 12's size
  const char *const *choices;
  int32_t choiceCount;
};

struct Prefs {
  PrefsValues values;
  PrefsValues loaded;      // as loaded, for reverting bindings
  PrefsItem items[PREFS_COUNT];
  int32_t selectedIndex;   // -1
};

// Builds the table over the record's values, sets the defaults and reads the stored values
// within range (a null section keeps the defaults), then repairs the bindings.
void prefsLoad(Prefs *prefs, const StateSection *app);
// Screenshot and overlay bindings made distinct from the release binding and each other.
void prefsRepairBindings(PrefsValues *values);
// Writes every non-action item and saves the store at once; stateSave's result, -1 without one.
int prefsSave(const Prefs *prefs, StateStore *store, StateSection *app);
// The choice names of the aspect item ("auto", "on", "square-pixels", "off", "stretch").
extern const char *const prefsAspectChoices[5];
// The binding's display text ("Ctrl+", "Alt+", "Shift+", "Super+", the key or button name,
// else "0x%02X"); the length written (size > 0).
int prefsKeyName(int32_t binding, char *out, size_t size);
