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
};

// ---- Life cycle and loading
Theme *themeNew(void);
void themeResetDefaults(Theme *theme);
void themeClear(Theme *theme);
void themeRelease(Theme *theme);
void themeFree(Theme *theme);  // themeRelease and free; null ignored
int themeLoadFile(Theme *theme, const char *path);
int themeParseFile(Theme *theme, const char *path);
// As themeParseFile on a text in memory (path only names it in messages and sets the folder).
int themeParseMemory(Theme *theme, const char *path, const char *text, size_t size);
void themeMergeAbsentSkins(Theme *theme);
void themeRebuildSkinLookup(Theme *theme);
void themeResolveLayerColors(Theme *theme);
void themeAssign(Theme *dst, const Theme *src);
int themeProbeFile(const char *path, ColorSlot *slots, ThemeMetrics *metrics, char *defaultFont, size_t defaultCap,
                   char *iconsFont, size_t iconsCap, char *otherFonts, float *fontSize);
const SkinType *themeFindSkin(const Theme *theme, const char *name);
int themeFindSkinIndex(const Theme *theme, const char *name);
uint32_t themeSkinHash(const char *name);
int skinRegistryReserve(Theme *theme, int count);
int skinPoolReserve(Theme *theme, int count);

// ---- Reader
void themeReaderInit(ThemeReader *reader, const char *text, size_t size);
void themeParseText(ThemeReader *reader, Theme *theme, int pass);
void skinLayerFinish(Theme *theme, ThemeReader *reader);

// ---- Colour slots
int themeColorSlotCount(void);
const char *themeColorSlotName(int index);
int themeColorSlotIndex(const char *name);  // -1 when unknown
const Color *themeColorSlotDefault(int index);
ColorSlot *themeColorSlot(Theme *theme, int index);
void themeColorSlotSet(Theme *theme, int index, Color c);
// Sets a slot's reference and colour and marks it overridden, without resolving layer colours.
void themeColorSlotLoad(Theme *theme, int index, int32_t ref, Color c);
void themeColorSlotBind(Theme *theme, int index, int paletteIndex);
void themeColorSlotReset(Theme *theme, int index);
int themeColorSlotOverridden(const Theme *theme, int index);
void colorSlotSet(ColorSlot *table, int index, Color c, int ref);
float colorSlotGet(const ColorSlot *table, int index, Color *out);

// ---- Metrics
int themeMetricCount(void);
const char *themeMetricName(int index);
int themeMetricIndex(const char *name);  // -1 when unknown
int themeMetricComponents(int index);
float themeMetricGet(const Theme *theme, int index, int second);
void themeMetricSet(Theme *theme, int index, int second, float value);
int themeMetricOverridden(const Theme *theme, int index);

// ---- Palette
int themePaletteCount(const Theme *theme);
const char *themePaletteName(const Theme *theme, int index);
const Color *themePaletteColor(const Theme *theme, int index);
int themePaletteFind(const Theme *theme, const char *name);  // -1 when absent
int themePaletteAdd(Theme *theme, const char *name, Color c);
void themePaletteDefine(Theme *theme, const char *name, Color c);
int themePaletteSetColor(Theme *theme, int index, Color c);
int themePaletteRename(Theme *theme, int index, const char *name);
int themePaletteRemove(Theme *theme, int index);
int themePaletteMerge(Theme *theme, int from, int to);
int themePaletteRefCount(const Theme *theme, int index);

// ---- Globals
int themeGlobalColor(const Theme *theme, const char *section, const char *key, Color *out);
int themeGlobalNumber(const Theme *theme, const char *section, const char *key, float *out);
int themeGlobalInt(const Theme *theme, const char *section, const char *key, int *out);
int themeGlobalString(const Theme *theme, const char *section, const char *key, char *buf, size_t cap);
int themeGlobalCount(const Theme *theme);
const char *themeGlobalName(const Theme *theme, int index);
int themeGlobalKind(const Theme *theme, int index);
const Color *themeGlobalColorAt(const Theme *theme, int index);
float themeGlobalNumberAt(const Theme *theme, int index);
void themeGlobalSetColor(Theme *theme, int index, Color c);
void themeGlobalSetNumber(Theme *theme, int index, float value);

// ---- Skins and instances
int themeSkinCount(const Theme *theme);
int themeLayerCount(const Theme *theme);
SkinType *themeSkinAt(Theme *theme, int index);
SkinLayer *themeLayerAt(Theme *theme, int index);
SkinLayer *themeSkinLayer(Theme *theme, const SkinType *skin, int index);
int themeInstanceCount(const Theme *theme);
SceneInstance *themeInstanceAt(Theme *theme, int index);
SceneInstance *themeInstanceAdd(Theme *theme);
void themeInstanceRemove(Theme *theme, int index);
void themeInstanceMove(Theme *theme, int from, int to);
