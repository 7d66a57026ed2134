// Themes: the palette, the 290 colour slots, the 65 metrics, fonts, free-form values, skins and
// scene instances that decide how the framework UI looks; the theme file reader; the hashed skin
// lookup; deep copy and the accessor API of editors. UI thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "gpu/renderer.h"
#include "ui/skin.h"

enum {
  THEME_PALETTE_MAX = 64,
  THEME_PALETTE_NAME = 24,
  THEME_COLOR_SLOTS = 290,
  THEME_METRICS = 65,
  THEME_METRIC_FLOATS = 67,
  THEME_GLOBALS_MAX = 64,
  THEME_GLOBAL_NAME = 96,
  THEME_GLOBAL_TEXT = 64,
  THEME_INSTANCES_MAX = 256,
  THEME_NAME_MAX = 32,
  THEME_PATH_MAX = 260,
  THEME_FONT_PATHS = 6,
  THEME_LOOKUP_MIN = 64,
  THEME_READER_ERROR = 192,
  THEME_READER_TAILS = 64,
  THEME_SECTION_MAX = 256,
  THEME_KEY_MAX = 128,
};

enum ThemeFont { THEME_FONT_DEFAULT = 0, THEME_FONT_ICONS, THEME_FONT_BOLD, THEME_FONT_ITALIC, THEME_FONT_BOLD_ITALIC, THEME_FONT_MONO };
enum ThemeGlobalKind { THEME_GLOBAL_COLOR = 0, THEME_GLOBAL_NUMBER = 1, THEME_GLOBAL_PAIR = 2, THEME_GLOBAL_INT = 3, THEME_GLOBAL_STRING = 4 };

struct PaletteEntry {
  char name[THEME_PALETTE_NAME];
  Color color;
};

// A colour slot: reference -2 own colour, 0..63 palette entry, -1 unset while a file is read.
struct ColorSlot {
  int32_t ref;
  Color color;
};

struct ThemeMetrics {
  float rounding;
  float border_width;
  float spacing[2];
  float padding[2];
  float font_size;
  float slider_thumb_width;
  float knob_size;
  float checkbox_size;
  float progress_bar_height;
  float seekbar_height;
  float seekbar_thumb_width;
  float textbox_width;
  float textbox_pad_x;
  float textbox_pad_y;
  float caret_blink_rate;
  float scrollbar_width;
  float scrollbar_grab;
  float scroll_step;
  float scrollbar_thumb_min;
  float scrollbar_buttons;
  float key_repeat_delay;
  float key_repeat_rate;
  float tab_header_height;
  float tab_hpad;
  float tab_close_size;
  float splitter_width;
  float drag_preview_rounding;
  float toolbar_button_size;
  float drag_threshold;
  float tooltip_delay;
  float menu_min_width;
  float menu_drop_shadow;
  float menu_max_visible;
  float popup_pad_y;
  float text_line_scale;
  float slice_border_width;
  float slice_handle_size;
  float statusbar_height;
  float dock_min_panel;
  float dock_max_panel;
  float dock_splitter_grab;
  float hit_slop;
  float touch_target;
  float touch_scale;
  float slider_track_height;
  float slider_thumb_half_base;
  float slider_thumb_height;
  float page_bar_height;
  float page_bar_pill_width;
  float page_bar_pill_height;
  float page_bar_icon_size;
  float app_bar_center_title;
  float caption_scale;
  float caption_tracking;
  float page_bar_label_scale;
  float touch_slop;
  float swatch_size;
  float color_strip_width;
  float curve_editor_size;
  float curve_point_size;
  float flow_font_size;
  float flow_line_spacing;
  float flow_column_width;
  float selection_ants_width;
  float selection_ants_speed;
};
static_assert(sizeof(ThemeMetrics) == THEME_METRIC_FLOATS * sizeof(float), "metrics are 67 floats");

struct ThemeGlobal {
  char name[THEME_GLOBAL_NAME];
  int32_t kind;
  Color color;
  float number;
  float pair[2];
  int32_t integer;
  int32_t paletteRef;
  char text[THEME_GLOBAL_TEXT];
  uint8_t inUse;
};

struct SkinLookupSlot {
  uint32_t hash;
  uint16_t entry;  // skin index + 1; 0 empty
  char name[SKIN_NAME_MAX];
};

struct Theme {
  char name[THEME_NAME_MAX];
  char folder[THEME_PATH_MAX];
  int32_t paletteCount;
  PaletteEntry palette[THEME_PALETTE_MAX];
  ThemeMetrics metrics;
  ColorSlot slots[THEME_COLOR_SLOTS];
  char fonts[THEME_FONT_PATHS][THEME_PATH_MAX];
  float fontSize;
  int32_t globalCount;
  ThemeGlobal globals[THEME_GLOBALS_MAX];
  int32_t skinCount, skinCapacity;
  SkinType *skins;
  int32_t layerCount, layerCapacity;
  SkinLayer *layers;
  int32_t lookupCount;
  SkinLookupSlot *lookup;
  int32_t instanceCount;
  SceneInstance instances[THEME_INSTANCES_MAX];
  uint8_t slotOverride[37];
  uint8_t metricOverride[9];
  uint8_t fontFlags;
};

// State of one reader pass over a text in memory.
struct ThemeReader {
  const char *cur;
  const char *end;
  char section[THEME_SECTION_MAX];
  int32_t doubleBracket;
  int32_t error;
  char errorText[THEME_READER_ERROR];
  int32_t inSkin;
  int32_t skin;
  int32_t sectionKind;  // 0 layer, 1 region
  int32_t depth;
  int32_t typeSeen;
  int32_t stack[SKIN_MAX_DEPTH];
  int32_t inInstance;
  // Last layer appended under a parent (direct-mapped by parent, checked before use), so that an
  // append does not walk the sibling chain.
  int32_t tailSkin[THEME_READER_TAILS], tailParent[THEME_READER_TAILS], tailLayer[THEME_READER_TAILS];
};

// Accessors never fail loudly: bad indexes and null themes give the empty value of each line.

// ---- Life cycle and loading
Theme *themeNew(void);                 // zeroed, then themeResetDefaults; null when out of memory
void themeResetDefaults(Theme *theme); // compiled defaults plus the built-in skins; never fails
void themeClear(Theme *theme);         // compiled defaults without skins; name emptied
void themeRelease(Theme *theme);       // frees the skin arrays, zeroes their counts; the record stays
void themeFree(Theme *theme);          // themeRelease and free; null ignored
// 0 when accepted (parsed, built-in skins merged, regions checked, lookup built); -1 otherwise.
int themeLoadFile(Theme *theme, const char *path);
// 0 or -1: an unreadable file leaves the theme untouched; a refused text is logged and empties the
// skins, layers and instances.
int themeParseFile(Theme *theme, const char *path);
// As themeParseFile on a text in memory (path only names it in messages and sets the folder).
int themeParseMemory(Theme *theme, const char *path, const char *text, size_t size);
void themeMergeAbsentSkins(Theme *theme);    // adds each built-in skin the theme lacks
void themeRebuildSkinLookup(Theme *theme);   // a failed allocation leaves every lookup failing (logged)
void themeResolveLayerColors(Theme *theme);  // slot references of every layer colour
void themeAssign(Theme *dst, const Theme *src);  // deep copy; nothing when the same or either is null
// 1 with what was asked copied out of the file (every out may be null); 0 when the file is refused.
int themeProbeFile(const char *path, ColorSlot *slots, ThemeMetrics *metrics, char *defaultFont, size_t defaultCap,
                   char *iconsFont, size_t iconsCap, char *otherFonts, float *fontSize);
// Null for a null theme, a null or empty name or an empty lookup.
const SkinType *themeFindSkin(const Theme *theme, const char *name);
int themeFindSkinIndex(const Theme *theme, const char *name);  // registry index; -1 when absent
uint32_t themeSkinHash(const char *name);  // FNV-1a over the name; 0 reads as 1
int skinRegistryReserve(Theme *theme, int count);  // 1 with room for count types in all; 0 logged
int skinPoolReserve(Theme *theme, int count);      // 1 with room for count layers in all; 0 logged

// ---- Reader (theme_file.cpp)
void themeReaderInit(ThemeReader *reader, const char *text, size_t size);  // fresh state over the text
// Pass 1 collects the palette, pass 2 everything else; an error stops the pass with errorText set.
void themeParseText(ThemeReader *reader, Theme *theme, int pass);
void skinLayerFinish(Theme *theme, ThemeReader *reader);  // end-of-layer checks of the open layer

// ---- Colour slots (index 0..289)
int themeColorSlotCount(void);              // 290
const char *themeColorSlotName(int index);  // "" out of range
int themeColorSlotIndex(const char *name);  // -1 when unknown
const Color *themeColorSlotDefault(int index);  // compiled default; null out of range
ColorSlot *themeColorSlot(Theme *theme, int index);  // null out of range
void themeColorSlotSet(Theme *theme, int index, Color c);  // own colour, overridden, layers re-resolved
// Sets a slot's reference and colour and marks it overridden, without resolving layer colours.
void themeColorSlotLoad(Theme *theme, int index, int32_t ref, Color c);
// The palette entry's colour and reference, overridden, layers re-resolved; a bad index does nothing.
void themeColorSlotBind(Theme *theme, int index, int paletteIndex);
void themeColorSlotReset(Theme *theme, int index);  // compiled default, override cleared
int themeColorSlotOverridden(const Theme *theme, int index);  // 0 or 1
void colorSlotSet(ColorSlot *table, int index, Color c, int ref);  // bare table; out of range ignored
float colorSlotGet(const ColorSlot *table, int index, Color *out);  // alpha; out of range: opaque black

// ---- Metrics (index 0..64)
int themeMetricCount(void);              // 65
const char *themeMetricName(int index);  // "" out of range
int themeMetricIndex(const char *name);  // -1 when unknown
int themeMetricComponents(int index);    // 2 for spacing and padding (2, 3), else 1
float themeMetricGet(const Theme *theme, int index, int second);  // second: y of a pair; 0 when bad
void themeMetricSet(Theme *theme, int index, int second, float value);  // marks it overridden
int themeMetricOverridden(const Theme *theme, int index);  // 0 or 1

// ---- Palette (at most 64 entries, names up to 23 characters)
int themePaletteCount(const Theme *theme);                       // 0 for null
const char *themePaletteName(const Theme *theme, int index);     // "" out of range
const Color *themePaletteColor(const Theme *theme, int index);   // null out of range
int themePaletteFind(const Theme *theme, const char *name);      // -1 when absent
int themePaletteAdd(Theme *theme, const char *name, Color c);    // new index; -1 full, bad or taken name
void themePaletteDefine(Theme *theme, const char *name, Color c);  // the reader's add, no result
int themePaletteSetColor(Theme *theme, int index, Color c);  // 0, copied to every reference; -1 bad index
int themePaletteRename(Theme *theme, int index, const char *name);  // 0; -1 bad index, empty, long or taken
int themePaletteRemove(Theme *theme, int index);  // 0; references become own colours, later ones move down
int themePaletteMerge(Theme *theme, int from, int to);  // new index of to; -1 bad or equal indexes
int themePaletteRefCount(const Theme *theme, int index);  // slots, layer colours and globals using it

// ---- Globals (by name: "section.key", at most 95 characters)
// 0 when a global of that name and kind exists (out filled), else -1; strings cut to cap - 1.
int themeGlobalColor(const Theme *theme, const char *section, const char *key, Color *out);
int themeGlobalNumber(const Theme *theme, const char *section, const char *key, float *out);
int themeGlobalInt(const Theme *theme, const char *section, const char *key, int *out);
int themeGlobalString(const Theme *theme, const char *section, const char *key, char *buf, size_t cap);
int themeGlobalCount(const Theme *theme);
const char *themeGlobalName(const Theme *theme, int index);        // "" out of range
int themeGlobalKind(const Theme *theme, int index);                // -1 out of range
const Color *themeGlobalColorAt(const Theme *theme, int index);    // null out of range
float themeGlobalNumberAt(const Theme *theme, int index);          // integers converted; 0 out of range
void themeGlobalSetColor(Theme *theme, int index, Color c);        // colour globals only
void themeGlobalSetNumber(Theme *theme, int index, float value);   // integers rounded half away from 0

// ---- Skins and instances (at most 256 instances)
int themeSkinCount(const Theme *theme);
int themeLayerCount(const Theme *theme);
SkinType *themeSkinAt(Theme *theme, int index);    // null out of range
SkinLayer *themeLayerAt(Theme *theme, int index);  // null out of range
SkinLayer *themeSkinLayer(Theme *theme, const SkinType *skin, int index);  // null without a skin
int themeInstanceCount(const Theme *theme);
SceneInstance *themeInstanceAt(Theme *theme, int index);  // null out of range
SceneInstance *themeInstanceAdd(Theme *theme);  // zeroed, value 0.5, visible; null when 256 exist
void themeInstanceRemove(Theme *theme, int index);  // later ones move down; bad index ignored
void themeInstanceMove(Theme *theme, int from, int to);  // nothing when out of range or equal
