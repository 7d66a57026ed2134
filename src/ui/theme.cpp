// Theme model: compiled tables, loading, palette, globals, the skin lookup and deep copy.
// Sections: tables, life cycle, lookup, colours, palette, globals, skins and instances, loading.
#include "ui/theme.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "ui/default_skins.h"

namespace {

// Holds a theme's colours, metrics, palette, globals, skins and scene instances, and the compiled
// defaults they start from. A load writes the defaults, parses the text over them in two passes,
// matches unset slots to palette names and then adds absent builtin skins. A colour is stored as a
// value plus a ref: 0 or more is a palette index, -2 a plain value, -16 and below a scaled colour
// slot. Palette and slot edits therefore have to be pushed into the stored copies. Skin names
// resolve through a hash table that must be rebuilt when the skin array changes.
struct SlotDefault {
  const char *name;
  Color color;
};

// The position is the slot's index, which override bits and layer refs use as a number, so
// reordering rows changes what existing refs mean. The text after the last dot also matters: a
// load compares it with palette names. A table shorter than THEME_COLOR_SLOTS still compiles but
// leaves null names, which the strcmp in themeColorSlotIndex cannot take.
const SlotDefault kSlots[THEME_COLOR_SLOTS] = {
    {"button.bg", {0.24f, 0.24f, 0.24f, 1.0f}},
    {"button.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"button.hover_bg", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"button.active_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"button.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"button.disabled_bg", {0.2f, 0.2f, 0.21f, 1.0f}},
    {"button.disabled_text", {0.42f, 0.42f, 0.42f, 1.0f}},
    {"label.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"label.heading", {0.92f, 0.92f, 0.92f, 1.0f}},
    {"label.caption", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"window.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"window.clear", {0.12f, 0.12f, 0.14f, 1.0f}},
    {"window.title_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"window.title_text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"slider.track_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"slider.thumb_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"seekbar.track_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"seekbar.fill_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"seekbar.thumb_bg", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"seekbar.disabled_track_bg", {0.16f, 0.16f, 0.16f, 1.0f}},
    {"track.temperature_low", {0.18f, 0.36f, 0.8f, 1.0f}},
    {"track.temperature_high", {1.0f, 0.86f, 0.42f, 1.0f}},
    {"track.tint_low", {0.22f, 0.68f, 0.3f, 1.0f}},
    {"track.tint_high", {0.8f, 0.26f, 0.72f, 1.0f}},
    {"track.vibrance_low", {0.52f, 0.52f, 0.52f, 1.0f}},
    {"track.vibrance_high", {0.92f, 0.34f, 0.3f, 1.0f}},
    {"track.saturation_low", {0.52f, 0.52f, 0.52f, 1.0f}},
    {"track.saturation_high", {0.88f, 0.3f, 0.3f, 1.0f}},
    {"track.tone_low", {0.06f, 0.06f, 0.06f, 1.0f}},
    {"track.tone_high", {0.92f, 0.92f, 0.92f, 1.0f}},
    {"knob.body_bg", {0.24f, 0.24f, 0.24f, 1.0f}},
    {"knob.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"knob.arc_track", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"knob.arc_fill", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"knob.handle", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"knob.disabled_body", {0.2f, 0.2f, 0.21f, 1.0f}},
    {"knob.disabled_arc", {0.28f, 0.28f, 0.29f, 1.0f}},
    {"knob.disabled_handle", {0.42f, 0.42f, 0.42f, 1.0f}},
    {"knob.mod_ring", {0.95f, 0.55f, 0.2f, 0.85f}},
    {"knob.mod_dot", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"checkbox.bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"checkbox.check", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"checkbox.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"checkbox.hover_bg", {0.22f, 0.22f, 0.22f, 1.0f}},
    {"checkbox.active_bg", {0.15f, 0.15f, 0.15f, 1.0f}},
    {"checkbox.border", {0.33f, 0.33f, 0.33f, 1.0f}},
    {"checkbox.hover_border", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"textbox.bg", {0.12f, 0.12f, 0.12f, 1.0f}},
    {"textbox.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"textbox.cursor", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"textbox.selection", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"textbox.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"textbox.placeholder", {0.45f, 0.45f, 0.48f, 1.0f}},
    {"breadcrumb.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"breadcrumb.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"breadcrumb.dim_text", {0.45f, 0.45f, 0.47f, 1.0f}},
    {"breadcrumb.hover_bg", {0.2f, 0.2f, 0.22f, 1.0f}},
    {"breadcrumb.border", {0.24f, 0.24f, 0.24f, 1.0f}},
    {"progress.track_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"progress.fill_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"progress.fill_warn", {0.95f, 0.78f, 0.2f, 1.0f}},
    {"progress.fill_danger", {0.88f, 0.25f, 0.2f, 1.0f}},
    {"progress.zone_danger", {0.88f, 0.25f, 0.2f, 0.16f}},
    {"progress.limit_tick", {0.85f, 0.85f, 0.85f, 0.9f}},
    {"scrollbar.track_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"scrollbar.thumb_bg", {0.45f, 0.45f, 0.45f, 1.0f}},
    {"scrollbar.hover_thumb", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"scrollbar.active_thumb", {0.65f, 0.65f, 0.65f, 1.0f}},
    {"combo.bg", {0.24f, 0.24f, 0.24f, 1.0f}},
    {"combo.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"combo.hover_bg", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"combo.active_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"combo.border", {0.35f, 0.35f, 0.35f, 1.0f}},
    {"combo.dropdown", {0.18f, 0.18f, 0.19f, 1.0f}},
    {"combo.selected_bg", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"combo.disabled_bg", {0.16f, 0.16f, 0.17f, 1.0f}},
    {"combo.disabled_text", {0.42f, 0.42f, 0.43f, 1.0f}},
    {"combo.shadow", {0.0f, 0.0f, 0.0f, 0.4f}},
    {"menubar.bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"menubar.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"menubar.hover_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"menubar.active_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"menubar.dropdown", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"menubar.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"menubar.check", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"menubar.separator", {0.25f, 0.25f, 0.25f, 1.0f}},
    {"menubar.shortcut", {0.5f, 0.5f, 0.5f, 1.0f}},
    {"menubar.disabled_text", {0.4f, 0.4f, 0.4f, 1.0f}},
    {"menubar.shadow", {0.0f, 0.0f, 0.0f, 0.4f}},
    {"toolbar.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"toolbar.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"toolbar.item_hover_bg", {0.12f, 0.12f, 0.13f, 1.0f}},
    {"toolbar.item_active_bg", {0.09f, 0.09f, 0.1f, 1.0f}},
    {"toolbar.item_selected_bg", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"toolbar.item_icon", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"toolbar.item_text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"toolbar.item_disabled_icon", {0.42f, 0.42f, 0.42f, 1.0f}},
    {"toolbar.item_disabled_text", {0.42f, 0.42f, 0.42f, 1.0f}},
    {"toolbar.separator", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"dialog.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"dialog.dim_bg", {0.0f, 0.0f, 0.0f, 0.4f}},
    {"page_bar.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"page_bar.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"page_bar.active_text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"page_bar.indicator", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"chart.bg", {0.13f, 0.13f, 0.15f, 1.0f}},
    {"chart.grid", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"chart.line", {0.75f, 0.75f, 0.75f, 1.0f}},
    {"chart.fill_top", {0.75f, 0.75f, 0.75f, 0.35f}},
    {"chart.fill_bottom", {0.75f, 0.75f, 0.75f, 0.0f}},
    {"chart.point", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"chart.glow", {1.0f, 1.0f, 1.0f, 0.45f}},
    {"chart.trend", {0.6f, 0.6f, 0.6f, 1.0f}},
    {"chart.axis_text", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"table.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"table.alt_bg", {0.17f, 0.17f, 0.18f, 1.0f}},
    {"table.header_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"table.header_text", {0.6f, 0.6f, 0.62f, 1.0f}},
    {"table.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"table.line", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"table.row_selected", {0.22f, 0.26f, 0.32f, 1.0f}},
    {"fab.bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"fab.icon", {0.08f, 0.08f, 0.09f, 1.0f}},
    {"fab.glow", {1.0f, 1.0f, 1.0f, 0.18f}},
    {"app_bar.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"app_bar.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"app_bar.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"panel.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"panel.header_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"panel.edge", {0.24f, 0.24f, 0.25f, 1.0f}},
    {"panel.empty_text", {0.42f, 0.42f, 0.44f, 1.0f}},
    {"group.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"group.title", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"listbox.bg", {0.12f, 0.12f, 0.13f, 1.0f}},
    {"listbox.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"listbox.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"listbox.row_hover", {0.18f, 0.18f, 0.2f, 1.0f}},
    {"listbox.row_selected", {0.28f, 0.28f, 0.32f, 1.0f}},
    {"curve.bg", {0.12f, 0.12f, 0.12f, 1.0f}},
    {"curve.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"curve.grid", {0.22f, 0.22f, 0.22f, 1.0f}},
    {"curve.line", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"curve.point", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"curve.point_active", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"separator.shadow", {0.07f, 0.07f, 0.08f, 1.0f}},
    {"separator.highlight", {0.24f, 0.24f, 0.25f, 1.0f}},
    {"tab.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"tab.active_bg", {0.18f, 0.18f, 0.18f, 1.0f}},
    {"tab.text", {0.88f, 0.88f, 0.88f, 1.0f}},
    {"tab.hover_bg", {0.2f, 0.2f, 0.2f, 1.0f}},
    {"tab.close_color", {0.9f, 0.9f, 0.9f, 1.0f}},
    {"tab.close_hover", {1.0f, 0.4f, 0.4f, 1.0f}},
    {"tab.active_text", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"tab.hover_text", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"splitter.bg", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"splitter.hover_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"splitter.drag_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"drag_preview.bg", {0.55f, 0.55f, 0.55f, 0.53f}},
    {"drag_preview.border", {0.65f, 0.65f, 0.65f, 1.0f}},
    {"clip.border", {0.65f, 0.65f, 0.65f, 0.5f}},
    {"grid.color", {0.55f, 0.55f, 0.55f, 0.3f}},
    {"content_bounds.border", {0.6f, 0.6f, 0.6f, 0.33f}},
    {"crop.border", {0.65f, 0.65f, 0.65f, 0.7f}},
    {"crop.active_border", {1.0f, 0.8f, 0.3f, 1.0f}},
    {"crop.label_bg", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"crop.label_text", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"slice.border", {1.0f, 1.0f, 1.0f, 0.9f}},
    {"slice.inner_border", {0.0f, 0.0f, 0.0f, 0.9f}},
    {"slice.handle", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"tooltip.bg", {0.08f, 0.08f, 0.09f, 0.97f}},
    {"tooltip.text", {0.9f, 0.9f, 0.9f, 1.0f}},
    {"tooltip.border", {0.35f, 0.35f, 0.35f, 1.0f}},
    {"minimap.bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"minimap.content_fill", {0.35f, 0.35f, 0.38f, 0.55f}},
    {"minimap.content_border", {0.6f, 0.6f, 0.6f, 0.05f}},
    {"minimap.viewport_fill", {0.95f, 0.55f, 0.2f, 0.12f}},
    {"minimap.viewport_border", {0.95f, 0.55f, 0.2f, 0.9f}},
    {"history.row_current", {0.25f, 0.25f, 0.25f, 1.0f}},
    {"history.row_hover", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"history.text_future", {0.42f, 0.42f, 0.42f, 1.0f}},
    {"tilepicker.bg", {0.14f, 0.14f, 0.15f, 1.0f}},
    {"tilepicker.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"tilepicker.cell_hover", {1.0f, 1.0f, 1.0f, 0.12f}},
    {"tilepicker.cell_border", {0.24f, 0.24f, 0.25f, 1.0f}},
    {"tilepicker.selected", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"organize.badge_bg", {0.48f, 0.33f, 0.62f, 1.0f}},
    {"organize.space_bg", {0.16f, 0.15f, 0.19f, 1.0f}},
    {"organize.outside_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"organize.border", {0.85f, 0.7f, 0.3f, 1.0f}},
    {"organize.scrap_tint", {0.55f, 0.45f, 0.2f, 0.1f}},
    {"organize.grid_line", {1.0f, 1.0f, 1.0f, 0.07f}},
    {"organize.cell_hover", {1.0f, 1.0f, 1.0f, 0.1f}},
    {"organize.sel_border", {0.6f, 0.6f, 0.6f, 0.9f}},
    {"organize.drop_ok", {0.4f, 0.85f, 0.45f, 0.55f}},
    {"organize.drop_bad", {0.9f, 0.25f, 0.25f, 0.55f}},
    {"canvas.bg", {0.12f, 0.12f, 0.12f, 1.0f}},
    {"canvas.empty_text", {0.5f, 0.5f, 0.5f, 1.0f}},
    {"canvas.target_highlight", {0.4f, 0.7f, 1.0f, 0.6f}},
    {"canvas.ghost_tint", {1.0f, 1.0f, 1.0f, 0.5f}},
    {"canvas.checker_light", {0.71f, 0.71f, 0.71f, 1.0f}},
    {"canvas.checker_dark", {0.55f, 0.55f, 0.55f, 1.0f}},
    {"selection.ants_light", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"selection.ants_dark", {0.0f, 0.0f, 0.0f, 1.0f}},
    {"cursor.light", {1.0f, 1.0f, 1.0f, 0.9f}},
    {"cursor.dark", {0.0f, 0.0f, 0.0f, 0.9f}},
    {"cursor.icon", {1.0f, 1.0f, 1.0f, 0.9f}},
    {"cursor.label_bg", {0.0f, 0.0f, 0.0f, 0.6f}},
    {"palette.swatch_hover", {1.0f, 1.0f, 1.0f, 0.5f}},
    {"palette.swatch_border", {0.25f, 0.25f, 0.25f, 1.0f}},
    {"palette.swatch_selected", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"palette.swatch_dim", {0.14f, 0.14f, 0.15f, 0.65f}},
    {"palette.swatch_new", {0.95f, 0.65f, 0.2f, 1.0f}},
    {"palette.swatch_missing", {0.95f, 0.35f, 0.3f, 1.0f}},
    {"palette.swatch_ramp", {0.9f, 0.9f, 0.92f, 1.0f}},
    {"palette.isolate_tint", {0.12f, 0.12f, 0.13f, 0.82f}},
    {"colorpicker.handle", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"colorpicker.handle_shadow", {0.0f, 0.0f, 0.0f, 0.65f}},
    {"viewer.bg", {0.0f, 0.0f, 0.0f, 1.0f}},
    {"viewer.message_text", {0.4f, 0.4f, 0.4f, 1.0f}},
    {"viewer.error_text", {0.96f, 0.28f, 0.28f, 1.0f}},
    {"dialog.error_text", {0.96f, 0.28f, 0.28f, 1.0f}},
    {"browser.bg", {0.09f, 0.09f, 0.1f, 1.0f}},
    {"browser.cell_bg", {0.15f, 0.15f, 0.15f, 1.0f}},
    {"browser.cell_hover", {1.0f, 1.0f, 1.0f, 0.1f}},
    {"browser.selected_border", {0.29f, 0.64f, 1.0f, 1.0f}},
    {"browser.selected_tint", {0.29f, 0.64f, 1.0f, 0.25f}},
    {"browser.marquee", {0.29f, 0.64f, 1.0f, 0.15f}},
    {"browser.marquee_border", {0.29f, 0.64f, 1.0f, 0.9f}},
    {"browser.brush", {1.0f, 1.0f, 1.0f, 0.7f}},
    {"browser.tag_include", {0.42f, 0.6f, 0.33f, 1.0f}},
    {"browser.tag_exclude", {0.96f, 0.28f, 0.28f, 1.0f}},
    {"crop.dim", {0.0f, 0.0f, 0.0f, 0.6f}},
    {"crop.line_shadow", {0.0f, 0.0f, 0.0f, 0.7f}},
    {"crop.grid", {1.0f, 1.0f, 1.0f, 0.45f}},
    {"loupe.border", {1.0f, 1.0f, 1.0f, 1.0f}},
    {"loupe.grid", {1.0f, 1.0f, 1.0f, 0.3f}},
    {"statusbar.bg", {0.15f, 0.15f, 0.15f, 1.0f}},
    {"statusbar.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"statusbar.dim_text", {0.4f, 0.4f, 0.4f, 1.0f}},
    {"statusbar.border", {0.24f, 0.24f, 0.24f, 1.0f}},
    {"binder.bg", {0.12f, 0.12f, 0.13f, 1.0f}},
    {"binder.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"binder.row_hover", {0.18f, 0.18f, 0.2f, 1.0f}},
    {"binder.row_selected", {0.28f, 0.28f, 0.32f, 1.0f}},
    {"binder.border", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"binder.drop_ok", {0.4f, 0.85f, 0.45f, 0.55f}},
    {"binder.drop_bad", {0.9f, 0.25f, 0.25f, 0.55f}},
    {"outliner.bg", {0.13f, 0.13f, 0.14f, 1.0f}},
    {"outliner.header_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"outliner.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"outliner.dim_text", {0.45f, 0.45f, 0.47f, 1.0f}},
    {"outliner.grid_line", {1.0f, 1.0f, 1.0f, 0.07f}},
    {"outliner.row_hover", {1.0f, 1.0f, 1.0f, 0.06f}},
    {"outliner.row_selected", {0.3f, 0.3f, 0.34f, 1.0f}},
    {"outliner.border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"corkboard.bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"corkboard.card_bg", {0.2f, 0.2f, 0.22f, 1.0f}},
    {"corkboard.card_border", {0.3f, 0.3f, 0.3f, 1.0f}},
    {"corkboard.card_text", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"corkboard.synopsis_text", {0.6f, 0.6f, 0.6f, 1.0f}},
    {"corkboard.card_selected", {0.95f, 0.55f, 0.2f, 0.85f}},
    {"inspector.bg", {0.13f, 0.13f, 0.14f, 1.0f}},
    {"inspector.header_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"inspector.text", {0.8f, 0.8f, 0.8f, 1.0f}},
    {"inspector.dim_text", {0.5f, 0.5f, 0.5f, 1.0f}},
    {"inspector.border", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"flow.bg", {0.12f, 0.12f, 0.13f, 1.0f}},
    {"flow.text", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"flow.gutter_bg", {0.1f, 0.1f, 0.11f, 1.0f}},
    {"flow.gutter_text", {0.5f, 0.5f, 0.5f, 1.0f}},
    {"flow.gutter_active_text", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"flow.caret", {0.95f, 0.95f, 0.95f, 1.0f}},
    {"flow.selection", {0.3f, 0.4f, 0.55f, 0.6f}},
    {"flow.border", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"flow.focus_dim", {0.12f, 0.12f, 0.13f, 0.82f}},
    {"badge.bg", {0.24f, 0.24f, 0.26f, 1.0f}},
    {"badge.text", {0.85f, 0.85f, 0.85f, 1.0f}},
    {"badge.emotion_bg", {0.62f, 0.45f, 0.3f, 1.0f}},
    {"badge.condition_bg", {0.3f, 0.45f, 0.62f, 1.0f}},
    {"badge.action_bg", {0.35f, 0.55f, 0.35f, 1.0f}},
    {"badge.border", {0.4f, 0.4f, 0.4f, 1.0f}},
    {"override.bg", {0.35f, 0.28f, 0.15f, 1.0f}},
    {"override.text", {0.95f, 0.8f, 0.45f, 1.0f}},
    {"override.border", {0.7f, 0.55f, 0.25f, 1.0f}},
    {"code.keyword", {0.78f, 0.52f, 0.85f, 1.0f}},
    {"code.string", {0.6f, 0.78f, 0.45f, 1.0f}},
    {"code.comment", {0.45f, 0.48f, 0.52f, 1.0f}},
    {"code.number", {0.85f, 0.65f, 0.4f, 1.0f}},
    {"code.name", {0.45f, 0.7f, 0.9f, 1.0f}},
    {"code.error", {0.96f, 0.28f, 0.28f, 1.0f}},
};

// Describes one metric by its byte offset, so that getters and setters can work from an index. The
// field at the offset is accessed as a float.
struct MetricDesc {
  const char *name;
  size_t offset;
  // Nonzero when the field is two floats in a row, reached as f[0] and f[1].
  int pair;
};

// Row order is the metric index and also the bit number in metricOverride. The two pair rows sit
// at 2 and 3, and themeMetricComponents has those numbers written in, so a row inserted before
// them needs a change there too.
const MetricDesc kMetrics[THEME_METRICS] = {
    {"rounding", offsetof(ThemeMetrics, rounding), 0},
    {"border_width", offsetof(ThemeMetrics, border_width), 0},
    {"spacing", offsetof(ThemeMetrics, spacing), 1},
    {"padding", offsetof(ThemeMetrics, padding), 1},
    {"font_size", offsetof(ThemeMetrics, font_size), 0},
    {"slider_thumb_width", offsetof(ThemeMetrics, slider_thumb_width), 0},
    {"knob_size", offsetof(ThemeMetrics, knob_size), 0},
    {"checkbox_size", offsetof(ThemeMetrics, checkbox_size), 0},
    {"progress_bar_height", offsetof(ThemeMetrics, progress_bar_height), 0},
    {"seekbar_height", offsetof(ThemeMetrics, seekbar_height), 0},
    {"seekbar_thumb_width", offsetof(ThemeMetrics, seekbar_thumb_width), 0},
    {"textbox_width", offsetof(ThemeMetrics, textbox_width), 0},
    {"textbox_pad_x", offsetof(ThemeMetrics, textbox_pad_x), 0},
    {"textbox_pad_y", offsetof(ThemeMetrics, textbox_pad_y), 0},
    {"caret_blink_rate", offsetof(ThemeMetrics, caret_blink_rate), 0},
    {"scrollbar_width", offsetof(ThemeMetrics, scrollbar_width), 0},
    {"scrollbar_grab", offsetof(ThemeMetrics, scrollbar_grab), 0},
    {"scroll_step", offsetof(ThemeMetrics, scroll_step), 0},
    {"scrollbar_thumb_min", offsetof(ThemeMetrics, scrollbar_thumb_min), 0},
    {"scrollbar_buttons", offsetof(ThemeMetrics, scrollbar_buttons), 0},
    {"key_repeat_delay", offsetof(ThemeMetrics, key_repeat_delay), 0},
    {"key_repeat_rate", offsetof(ThemeMetrics, key_repeat_rate), 0},
    {"tab_header_height", offsetof(ThemeMetrics, tab_header_height), 0},
    {"tab_hpad", offsetof(ThemeMetrics, tab_hpad), 0},
    {"tab_close_size", offsetof(ThemeMetrics, tab_close_size), 0},
    {"splitter_width", offsetof(ThemeMetrics, splitter_width), 0},
    {"drag_preview_rounding", offsetof(ThemeMetrics, drag_preview_rounding), 0},
    {"toolbar_button_size", offsetof(ThemeMetrics, toolbar_button_size), 0},
    {"drag_threshold", offsetof(ThemeMetrics, drag_threshold), 0},
    {"tooltip_delay", offsetof(ThemeMetrics, tooltip_delay), 0},
    {"menu_min_width", offsetof(ThemeMetrics, menu_min_width), 0},
    {"menu_drop_shadow", offsetof(ThemeMetrics, menu_drop_shadow), 0},
    {"menu_max_visible", offsetof(ThemeMetrics, menu_max_visible), 0},
    {"popup_pad_y", offsetof(ThemeMetrics, popup_pad_y), 0},
    {"text_line_scale", offsetof(ThemeMetrics, text_line_scale), 0},
    {"slice_border_width", offsetof(ThemeMetrics, slice_border_width), 0},
    {"slice_handle_size", offsetof(ThemeMetrics, slice_handle_size), 0},
    {"statusbar_height", offsetof(ThemeMetrics, statusbar_height), 0},
    {"dock_min_panel", offsetof(ThemeMetrics, dock_min_panel), 0},
    {"dock_max_panel", offsetof(ThemeMetrics, dock_max_panel), 0},
    {"dock_splitter_grab", offsetof(ThemeMetrics, dock_splitter_grab), 0},
    {"hit_slop", offsetof(ThemeMetrics, hit_slop), 0},
    {"touch_target", offsetof(ThemeMetrics, touch_target), 0},
    {"touch_scale", offsetof(ThemeMetrics, touch_scale), 0},
    {"slider_track_height", offsetof(ThemeMetrics, slider_track_height), 0},
    {"slider_thumb_half_base", offsetof(ThemeMetrics, slider_thumb_half_base), 0},
    {"slider_thumb_height", offsetof(ThemeMetrics, slider_thumb_height), 0},
    {"page_bar_height", offsetof(ThemeMetrics, page_bar_height), 0},
    {"page_bar_pill_width", offsetof(ThemeMetrics, page_bar_pill_width), 0},
    {"page_bar_pill_height", offsetof(ThemeMetrics, page_bar_pill_height), 0},
    {"page_bar_icon_size", offsetof(ThemeMetrics, page_bar_icon_size), 0},
    {"app_bar_center_title", offsetof(ThemeMetrics, app_bar_center_title), 0},
    {"caption_scale", offsetof(ThemeMetrics, caption_scale), 0},
    {"caption_tracking", offsetof(ThemeMetrics, caption_tracking), 0},
    {"page_bar_label_scale", offsetof(ThemeMetrics, page_bar_label_scale), 0},
    {"touch_slop", offsetof(ThemeMetrics, touch_slop), 0},
    {"swatch_size", offsetof(ThemeMetrics, swatch_size), 0},
    {"color_strip_width", offsetof(ThemeMetrics, color_strip_width), 0},
    {"curve_editor_size", offsetof(ThemeMetrics, curve_editor_size), 0},
    {"curve_point_size", offsetof(ThemeMetrics, curve_point_size), 0},
    {"selection_ants_width", offsetof(ThemeMetrics, selection_ants_width), 0},
    {"selection_ants_speed", offsetof(ThemeMetrics, selection_ants_speed), 0},
    {"flow_font_size", offsetof(ThemeMetrics, flow_font_size), 0},
    {"flow_line_spacing", offsetof(ThemeMetrics, flow_line_spacing), 0},
    {"flow_column_width", offsetof(ThemeMetrics, flow_column_width), 0},
};

// Writes the fields by name, not through kMetrics. A metric added to the table needs a line here
// as well; otherwise a new theme reads 0 for it and a reset theme keeps its previous value.
void metricsDefaults(ThemeMetrics *m) {
  m->rounding = 4.0f;
  m->border_width = 1.0f;
  m->spacing[0] = 4.0f;
  m->spacing[1] = 4.0f;
  m->padding[0] = 8.0f;
  m->padding[1] = 8.0f;
  m->font_size = 13.0f;
  m->slider_thumb_width = 16.0f;
  m->knob_size = 36.0f;
  m->checkbox_size = 16.0f;
  m->progress_bar_height = 12.0f;
  m->seekbar_height = 6.0f;
  m->seekbar_thumb_width = 14.0f;
  m->textbox_width = 200.0f;
  m->textbox_pad_x = 6.0f;
  m->textbox_pad_y = 4.0f;
  m->caret_blink_rate = 0.0f;
  m->scrollbar_width = 10.0f;
  m->scrollbar_grab = 0.0f;
  m->scroll_step = 120.0f;
  m->scrollbar_thumb_min = 24.0f;
  m->scrollbar_buttons = 0.0f;
  m->key_repeat_delay = 0.4f;
  m->key_repeat_rate = 0.05f;
  m->tab_header_height = 20.0f;
  m->tab_hpad = 10.0f;
  m->tab_close_size = 14.0f;
  m->splitter_width = 4.0f;
  m->drag_preview_rounding = 4.0f;
  m->toolbar_button_size = 32.0f;
  m->drag_threshold = 3.0f;
  m->tooltip_delay = 0.5f;
  m->menu_min_width = 220.0f;
  m->menu_drop_shadow = 1.0f;
  m->menu_max_visible = 10.0f;
  m->popup_pad_y = 4.0f;
  m->text_line_scale = 1.0f;
  m->slice_border_width = 1.5f;
  m->slice_handle_size = 7.0f;
  m->statusbar_height = 22.0f;
  m->dock_min_panel = 80.0f;
  m->dock_max_panel = 0.0f;
  m->dock_splitter_grab = 6.0f;
  m->hit_slop = 2.0f;
  m->touch_target = 48.0f;
  m->touch_scale = 1.25f;
  m->slider_track_height = 4.0f;
  m->slider_thumb_half_base = 6.0f;
  m->slider_thumb_height = 9.0f;
  m->page_bar_height = 72.0f;
  m->page_bar_pill_width = 64.0f;
  m->page_bar_pill_height = 32.0f;
  m->page_bar_icon_size = 24.0f;
  m->app_bar_center_title = 0.0f;
  m->caption_scale = 0.85f;
  m->caption_tracking = 0.0f;
  m->page_bar_label_scale = 1.0f;
  m->touch_slop = 8.0f;
  m->swatch_size = 18.0f;
  m->color_strip_width = 14.0f;
  m->curve_editor_size = 256.0f;
  m->curve_point_size = 8.0f;
  m->selection_ants_width = 1.0f;
  m->selection_ants_speed = 6.0f;
  m->flow_font_size = 12.0f;
  m->flow_line_spacing = 1.3f;
  m->flow_column_width = 66.0f;
}

// Does no range check, so the index must already be within kMetrics. For a pair the result points
// at the first of the two floats.
float *metricField(ThemeMetrics *m, int index) {
  return (float *)((char *)m + kMetrics[index].offset);
}

// The three bit helpers store eight flags per byte, lowest bit first: index 10 is bit 2 of byte 1.
// They check no bounds; their callers do.
void bitSet(uint8_t *bits, int i) { bits[i / 8] = (uint8_t)(bits[i / 8] | (1u << (i % 8))); }
void bitClear(uint8_t *bits, int i) { bits[i / 8] = (uint8_t)(bits[i / 8] & ~(1u << (i % 8))); }
int bitGet(const uint8_t *bits, int i) { return (bits[i / 8] >> (i % 8)) & 1; }

// The compiled defaults without skins (step one of a reset).
void themeBaseDefaults(Theme *t) {
  for (int i = 0; i < THEME_COLOR_SLOTS; i++) {
    // -2 makes the slot a plain value, so palette edits pass it by.
    t->slots[i].ref = -2;
    t->slots[i].color = kSlots[i].color;
  }
  metricsDefaults(&t->metrics);
  t->paletteCount = 0;
  memset(t->palette, 0, sizeof(t->palette));
  // Just the counts drop to 0; the skin and layer arrays keep their memory for the next load. The
  // lookup still holds the old names at this point, so callers rebuild it afterwards.
  t->skinCount = 0;
  t->layerCount = 0;
  t->instanceCount = 0;
  t->globalCount = 0;
  memset(t->globals, 0, sizeof(t->globals));
  t->fontSize = 13.0f;
  t->name[0] = 0;
  for (int i = 0; i < THEME_FONT_PATHS; i++) t->fonts[i][0] = 0;
  // With the bits cleared, slots and metrics all count as not overridden, although they have just
  // been written.
  memset(t->slotOverride, 0, sizeof(t->slotOverride));
  memset(t->metricOverride, 0, sizeof(t->metricOverride));
  t->fontFlags = 0;
}

// Every in-use colour of a layer, in a fixed order.
int layerColors(SkinLayer *l, SkinColor **out) {
  // The caller's array needs room for six pointers. The pointers lead into the layer itself, so
  // writes through them change the theme.
  int n = 0;
  if (l->hasColor) out[n++] = &l->color;
  if (l->hasColor2) out[n++] = &l->color2;
  // The stop count is cumulative: 1 adds colorMid, 2 or more adds colorMid2 as well.
  if (l->stopCount >= 1) out[n++] = &l->colorMid;
  if (l->stopCount >= 2) out[n++] = &l->colorMid2;
  if (l->hasStroke) out[n++] = &l->stroke;
  if (l->hasEffectColor) out[n++] = &l->effectColor;
  return n;
}

// A theme holding the compiled skins, built on the first call of themeMergeAbsentSkins and kept as
// the copy source for later calls.
Theme *gReference = nullptr;

}  // namespace

// ---------------------------------------------------------------- tables

int themeColorSlotCount(void) { return THEME_COLOR_SLOTS; }

const char *themeColorSlotName(int index) {
  return (index >= 0 && index < THEME_COLOR_SLOTS) ? kSlots[index].name : "";
}

// Linear search with an exact, case-sensitive match on the full dotted name; -1 for null or an
// unknown name.
int themeColorSlotIndex(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < THEME_COLOR_SLOTS; i++)
    if (strcmp(kSlots[i].name, name) == 0) return i;
  return -1;
}

// Points into the compiled table, so it gives the default even when the theme has overridden the
// slot.
const Color *themeColorSlotDefault(int index) {
  return (index >= 0 && index < THEME_COLOR_SLOTS) ? &kSlots[index].color : nullptr;
}

int themeMetricCount(void) { return THEME_METRICS; }

const char *themeMetricName(int index) {
  return (index >= 0 && index < THEME_METRICS) ? kMetrics[index].name : "";
}

int themeMetricIndex(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < THEME_METRICS; i++)
    if (strcmp(kMetrics[i].name, name) == 0) return i;
  return -1;
}

// Tests the fixed positions of spacing and padding and not the pair flag. An index out of range
// gives 1.
int themeMetricComponents(int index) { return (index == 2 || index == 3) ? 2 : 1; }

float themeMetricGet(const Theme *theme, int index, int second) {
  if (!theme || index < 0 || index >= THEME_METRICS) return 0.0f;
  const float *f = (const float *)((const char *)&theme->metrics + kMetrics[index].offset);
  // second is ignored for a single metric: asking for the second part of rounding returns rounding
  // itself and not the field that follows it in memory.
  return (second && kMetrics[index].pair) ? f[1] : f[0];
}

// Stores the value as given, without a range check. There is one override bit per metric, so
// setting one half of a pair marks the whole pair.
void themeMetricSet(Theme *theme, int index, int second, float value) {
  if (!theme || index < 0 || index >= THEME_METRICS) return;
  float *f = metricField(&theme->metrics, index);
  f[(second && kMetrics[index].pair) ? 1 : 0] = value;
  bitSet(theme->metricOverride, index);
}

int themeMetricOverridden(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= THEME_METRICS) return 0;
  return bitGet(theme->metricOverride, index);
}

// ---------------------------------------------------------------- life cycle

Theme *themeNew(void) {
  // The zeroed record matters: null arrays with capacity 0 let the reserve functions start with
  // realloc, which then acts as malloc.
  Theme *t = (Theme *)calloc(1, sizeof(Theme));
  if (!t) return nullptr;
  themeResetDefaults(t);
  return t;
}

// The order counts. The base defaults clear the name and the skins, so both are filled in
// afterwards; layer colours are then taken from the slots, and the lookup is built last from the
// final skin array.
void themeResetDefaults(Theme *theme) {
  if (!theme) return;
  themeBaseDefaults(theme);
  strCopy(theme->name, "Default", sizeof(theme->name));
  themeLoadBuiltinSkins(theme);
  themeResolveLayerColors(theme);
  themeRebuildSkinLookup(theme);
}

// Unlike a reset, this leaves the theme with no skins and an empty name. Rebuilding the lookup
// with a count of 0 removes the old names from it.
void themeClear(Theme *theme) {
  if (!theme) return;
  themeBaseDefaults(theme);
  themeRebuildSkinLookup(theme);
}

// Frees the three heap arrays but not the record, whose palette, slots, globals and instances are
// stored inline and stay as they are. Nulled pointers and zero capacities allow a second release
// or a refill.
void themeRelease(Theme *theme) {
  if (!theme) return;
  free(theme->skins);
  free(theme->layers);
  free(theme->lookup);
  theme->skins = nullptr;
  theme->layers = nullptr;
  theme->lookup = nullptr;
  theme->skinCount = theme->skinCapacity = 0;
  theme->layerCount = theme->layerCapacity = 0;
  theme->lookupCount = 0;
}

// Frees the record too, so it suits a theme from themeNew or another heap block, not one embedded
// in another object.
void themeFree(Theme *theme) {
  if (!theme) return;
  themeRelease(theme);
  free(theme);
}

// Doubles the capacity until count fits: a capacity of 64 asked for 100 becomes 128. Returns 1
// when there is room, 0 on failure with the old array intact. Growth can move the array, so
// SkinType pointers taken earlier must be fetched again; indices stay valid.
int skinRegistryReserve(Theme *theme, int count) {
  if (count <= theme->skinCapacity) return 1;
  int cap = theme->skinCapacity > 0 ? theme->skinCapacity : SKIN_REGISTRY_INITIAL;
  while (cap < count) {
    // One more doubling from here would overflow an int, so the exact count is used.
    if (cap > 0x3fffffff) {
      cap = count;
      break;
    }
    cap *= 2;
  }
  SkinType *p = (SkinType *)realloc(theme->skins, (size_t)cap * sizeof(SkinType));
  if (!p) {
    KVT_LOG(LOG_ERROR, "src/ui/theme", "skin registry allocation of %d types failed", cap);
    return 0;
  }
  theme->skins = p;
  theme->skinCapacity = cap;
  return 1;
}

// The same growth rule for the layer pool that all skins share. Parent, child and sibling links
// are indices and survive a move of the array; SkinLayer pointers do not. The layer count is left
// to the caller.
int skinPoolReserve(Theme *theme, int count) {
  if (count <= theme->layerCapacity) return 1;
  int cap = theme->layerCapacity > 0 ? theme->layerCapacity : SKIN_POOL_INITIAL;
  while (cap < count) {
    if (cap > 0x3fffffff) {
      cap = count;
      break;
    }
    cap *= 2;
  }
  SkinLayer *p = (SkinLayer *)realloc(theme->layers, (size_t)cap * sizeof(SkinLayer));
  if (!p) {
    KVT_LOG(LOG_ERROR, "src/ui/theme", "skin layer pool allocation of %d layers failed", cap);
    return 0;
  }
  theme->layers = p;
  theme->layerCapacity = cap;
  return 1;
}

// ---------------------------------------------------------------- lookup

uint32_t themeSkinHash(const char *name) {
  // The 32-bit FNV-1a hash: xor the byte in, then multiply. Bytes are read as unsigned char so
  // that names with bytes above 127 hash alike whether plain char is signed or not. The name must
  // not be null.
  uint32_t h = 0x811c9dc5u;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
    h ^= *p;
    h *= 0x01000193u;
  }
  // 0 is turned into 1, so a real hash differs from the zeroed hash field of an empty lookup slot.
  return h ? h : 1u;
}

// Builds an open-addressed table with linear probing. The slot count doubles from THEME_LOOKUP_MIN
// until it is at least twice the skin count, so 100 skins get 200 slots or more and probing soon
// meets an empty one. Must run after skins are added, removed, renamed or reordered.
void themeRebuildSkinLookup(Theme *theme) {
  if (!theme) return;
  int count = theme->skinCount;
  int slots = THEME_LOOKUP_MIN;
  while (slots < 2 * count) slots *= 2;
  // A table of the right size is reused and just cleared.
  if (slots != theme->lookupCount || !theme->lookup) {
    SkinLookupSlot *p = (SkinLookupSlot *)realloc(theme->lookup, (size_t)slots * sizeof(SkinLookupSlot));
    if (!p) {
      KVT_LOG(LOG_ERROR, "src/ui/theme", "skin lookup allocation of %d slots failed", slots);
      // A table left in place here would describe an earlier skin array. Without one, lookups
      // answer -1 for every name, while the skins themselves remain reachable by index.
      free(theme->lookup);
      theme->lookup = nullptr;
      theme->lookupCount = 0;
      return;
    }
    theme->lookup = p;
    theme->lookupCount = slots;
  }
  memset(theme->lookup, 0, (size_t)slots * sizeof(SkinLookupSlot));
  // Masking replaces a modulo and works just for a power of two, so THEME_LOOKUP_MIN has to be
  // one.
  uint32_t mask = (uint32_t)slots - 1;
  // Skins go in by ascending index, so of two with the same name the earlier one comes first on
  // the probe path and is the one found.
  for (int i = 0; i < count && i < SKIN_TYPES_MAX; i++) {
    uint32_t h = themeSkinHash(theme->skins[i].name);
    uint32_t s = h & mask;
    while (theme->lookup[s].entry) s = (s + 1) & mask;
    theme->lookup[s].hash = h;
    // Stored as index plus 1 in 16 bits, because 0 marks an empty slot.
    theme->lookup[s].entry = (uint16_t)(i + 1);
    strCopy(theme->lookup[s].name, theme->skins[i].name, sizeof(theme->lookup[s].name));
  }
}

// Follows the same probe path as the rebuild. An empty slot ends the search, since an insert would
// have used it; the loop count bounds the walk even in a full table. A null or empty name, or a
// theme without a table, gives -1.
int themeFindSkinIndex(const Theme *theme, const char *name) {
  if (!theme || !name || !name[0] || theme->lookupCount <= 0 || !theme->lookup) return -1;
  uint32_t h = themeSkinHash(name);
  uint32_t mask = (uint32_t)theme->lookupCount - 1;
  uint32_t s = h & mask;
  for (int n = 0; n < theme->lookupCount; n++) {
    const SkinLookupSlot *e = &theme->lookup[s];
    if (!e->entry) return -1;
    // Strings are compared just when the hashes agree. The length test refuses a name too long to
    // have been stored whole.
    if (e->hash == h && strncmp(e->name, name, SKIN_NAME_MAX) == 0 && strlen(name) < SKIN_NAME_MAX) {
      int idx = e->entry - 1;
      // Covers a table built before the skin count went down, as it is between a base reset and
      // the next rebuild.
      return idx < theme->skinCount ? idx : -1;
    }
    s = (s + 1) & mask;
  }
  return -1;
}

// The pointer leads into the registry array and goes stale when that array grows.
const SkinType *themeFindSkin(const Theme *theme, const char *name) {
  int i = themeFindSkinIndex(theme, name);
  return i >= 0 ? &theme->skins[i] : nullptr;
}

// ---------------------------------------------------------------- colours

void themeResolveLayerColors(Theme *theme) {
  // Copies slot colours into the layers that refer to them. Such a ref is -(16 + slot + 1024 *
  // code), with code the brightness in percent: ref -51283 gives v = 51267, so slot 67 and code
  // 50, half brightness. Must run after a slot's colour or a layer's ref changes, since layers
  // keep their own copy.
  if (!theme) return;
  for (int i = 0; i < theme->layerCount; i++) {
    SkinLayer *l = &theme->layers[i];
    // Takes all six colours whether or not the layer has them switched on, unlike layerColors.
    SkinColor *cs[6] = {&l->color, &l->color2, &l->colorMid, &l->colorMid2, &l->stroke, &l->effectColor};
    for (SkinColor *c : cs) {
      // Palette refs and the small negative markers are not slot refs; those colours stay as
      // stored.
      if (c->ref > -16) continue;
      int v = -c->ref - 16;
      int slot = v % 1024, code = v / 1024;
      // An unknown slot or a factor above 4.0 leaves the stored colour unchanged.
      if (slot >= THEME_COLOR_SLOTS || code > 400) continue;
      // Code 0 means no scaling, not black.
      float f = code ? (float)code / 100.0f : 1.0f;
      const Color &s = theme->slots[slot].color;
      // Alpha is taken over unscaled, and a factor above 1 can push a channel past 1.0 because
      // nothing is clamped.
      c->color = Color{f * s.r, f * s.g, f * s.b, s.a};
    }
  }
}

// Gives direct access to the slot. A write through the pointer neither sets the override bit nor
// updates the layers; themeColorSlotSet does both.
ColorSlot *themeColorSlot(Theme *theme, int index) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return nullptr;
  return &theme->slots[index];
}

void themeColorSlotSet(Theme *theme, int index, Color c) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return;
  // Cuts a palette link, so that a later edit of that palette entry does not overwrite the new
  // colour.
  theme->slots[index].ref = -2;
  theme->slots[index].color = c;
  bitSet(theme->slotOverride, index);
  themeResolveLayerColors(theme);
}

// Stores the ref as given, without checking it, and leaves the layer colours alone. After a batch
// of these calls themeResolveLayerColors has to run once, as themeParseMemory does at its end.
void themeColorSlotLoad(Theme *theme, int index, int32_t ref, Color c) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return;
  theme->slots[index].ref = ref;
  theme->slots[index].color = c;
  bitSet(theme->slotOverride, index);
}

// Copies the palette colour now and keeps the index, by which themePaletteSetColor later finds the
// slot. A palette index out of range changes nothing.
void themeColorSlotBind(Theme *theme, int index, int paletteIndex) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return;
  if (paletteIndex < 0 || paletteIndex >= theme->paletteCount) return;
  theme->slots[index].ref = paletteIndex;
  theme->slots[index].color = theme->palette[paletteIndex].color;
  bitSet(theme->slotOverride, index);
  themeResolveLayerColors(theme);
}

// Goes back to the compiled colour and clears the override bit. Any palette link is lost, and
// layers that refer to the slot are updated.
void themeColorSlotReset(Theme *theme, int index) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return;
  theme->slots[index].ref = -2;
  theme->slots[index].color = kSlots[index].color;
  bitClear(theme->slotOverride, index);
  themeResolveLayerColors(theme);
}

int themeColorSlotOverridden(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= THEME_COLOR_SLOTS) return 0;
  return bitGet(theme->slotOverride, index);
}

// Works on a bare table of THEME_COLOR_SLOTS entries and not on a theme, so no override bit is set
// and no layer colour follows.
void colorSlotSet(ColorSlot *table, int index, Color c, int ref) {
  if (!table || index < 0 || index >= THEME_COLOR_SLOTS) return;
  table[index].color = c;
  table[index].ref = ref;
}

// Returns the alpha and writes the colour to out when that is not null. A null table or a bad
// index gives opaque black, thus 1.0.
float colorSlotGet(const ColorSlot *table, int index, Color *out) {
  Color c = {0.0f, 0.0f, 0.0f, 1.0f};
  if (table && index >= 0 && index < THEME_COLOR_SLOTS) c = table[index].color;
  if (out) *out = c;
  return c.a;
}

// ---------------------------------------------------------------- palette

int themePaletteCount(const Theme *theme) { return theme ? theme->paletteCount : 0; }

const char *themePaletteName(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->paletteCount) return "";
  return theme->palette[index].name;
}

const Color *themePaletteColor(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->paletteCount) return nullptr;
  return &theme->palette[index].color;
}

int themePaletteFind(const Theme *theme, const char *name) {
  if (!theme || !name) return -1;
  for (int i = 0; i < theme->paletteCount; i++)
    if (strcmp(theme->palette[i].name, name) == 0) return i;
  return -1;
}

// Appends, so existing palette indices stay valid. Returns -1 for an empty or duplicate name, a
// full palette, or a name that does not fit; a long name is refused and not cut, since a cut name
// could equal another entry.
int themePaletteAdd(Theme *theme, const char *name, Color c) {
  if (!theme || !name || !name[0]) return -1;
  if (theme->paletteCount >= THEME_PALETTE_MAX) return -1;
  if (strlen(name) >= THEME_PALETTE_NAME) return -1;
  if (themePaletteFind(theme, name) >= 0) return -1;
  int i = theme->paletteCount++;
  strCopy(theme->palette[i].name, name, sizeof(theme->palette[i].name));
  theme->palette[i].color = c;
  return i;
}

// The result is dropped, so defining a name twice keeps the first colour.
void themePaletteDefine(Theme *theme, const char *name, Color c) { (void)themePaletteAdd(theme, name, c); }

namespace {

// Calls fn(ref, color) for every slot, in-use layer colour and colour global reference.
template <typename F>
void forEachPaletteRef(Theme *t, F fn) {
  // The callback receives both values by reference and may rewrite them in place; setting,
  // removing and merging palette entries rely on this.
  for (int i = 0; i < THEME_COLOR_SLOTS; i++) fn(t->slots[i].ref, t->slots[i].color);
  for (int i = 0; i < t->layerCount; i++) {
    SkinColor *cs[6];
    int n = layerColors(&t->layers[i], cs);
    for (int k = 0; k < n; k++) fn(cs[k]->ref, cs[k]->color);
  }
  for (int i = 0; i < t->globalCount; i++)
    if (t->globals[i].kind == THEME_GLOBAL_COLOR) fn(t->globals[i].paletteRef, t->globals[i].color);
}

}  // namespace

// Pushes the new colour into the copies that carry this index. Slots are among those copies and
// layers can refer to slots, so the layer colours are resolved afterwards and not before.
int themePaletteSetColor(Theme *theme, int index, Color c) {
  if (!theme || index < 0 || index >= theme->paletteCount) return -1;
  theme->palette[index].color = c;
  forEachPaletteRef(theme, [&](int32_t &ref, Color &col) {
    if (ref == index) col = c;
  });
  themeResolveLayerColors(theme);
  return 0;
}

// References go by index, so a rename leaves them intact. Giving an entry the name it already has
// succeeds; a name held by another entry is refused.
int themePaletteRename(Theme *theme, int index, const char *name) {
  if (!theme || index < 0 || index >= theme->paletteCount || !name || !name[0]) return -1;
  if (strlen(name) >= THEME_PALETTE_NAME) return -1;
  int other = themePaletteFind(theme, name);
  if (other >= 0 && other != index) return -1;
  strCopy(theme->palette[index].name, name, sizeof(theme->palette[index].name));
  return 0;
}

// References to the entry become plain values that keep their last colour, and higher indices move
// down by one. Removing entry 2 turns ref 2 into -2 and ref 4 into 3. No colour changes, so the
// layers need no resolving.
int themePaletteRemove(Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->paletteCount) return -1;
  forEachPaletteRef(theme, [&](int32_t &ref, Color &) {
    if (ref == index)
      ref = -2;
    else if (ref > index)
      ref--;
  });
  // The refs above were renumbered for exactly this shift; the two steps must stay together.
  memmove(&theme->palette[index], &theme->palette[index + 1],
          (size_t)(theme->paletteCount - index - 1) * sizeof(PaletteEntry));
  theme->paletteCount--;
  memset(&theme->palette[theme->paletteCount], 0, sizeof(PaletteEntry));
  return 0;
}

// Moves the references over first, because a removal would turn them into plain values. The
// removal then shifts later entries: merging 1 into 3 sends refs from 1 to 3, then to 2, and
// returns 2, the new index of the surviving entry.
int themePaletteMerge(Theme *theme, int from, int to) {
  if (!theme || from < 0 || to < 0 || from >= theme->paletteCount || to >= theme->paletteCount || from == to)
    return -1;
  Color c = theme->palette[to].color;
  forEachPaletteRef(theme, [&](int32_t &ref, Color &col) {
    if (ref == from) {
      ref = to;
      col = c;
    }
  });
  themePaletteRemove(theme, from);
  themeResolveLayerColors(theme);
  return from < to ? to - 1 : to;
}

// Counts the slots, switched-on layer colours and colour globals that use the entry.
int themePaletteRefCount(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->paletteCount) return 0;
  int n = 0;
  // The cast lets the shared walker be used on a const theme; this callback just reads.
  forEachPaletteRef(const_cast<Theme *>(theme), [&](int32_t &ref, Color &) {
    if (ref == index) n++;
  });
  return n;
}

// ---------------------------------------------------------------- globals

namespace {

// Joins section and key with a dot, "window" and "size" to "window.size", and compares the whole
// name. The kind must match too, so a global of another kind counts as not found.
const ThemeGlobal *globalFind(const Theme *theme, const char *section, const char *key, int kind) {
  if (!theme || !section || !key) return nullptr;
  char name[THEME_GLOBAL_NAME];
  int n = snprintf(name, sizeof(name), "%s.%s", section, key);
  // A name that was cut to fit could match the wrong global, so it is refused.
  if (n < 0 || n >= (int)sizeof(name)) return nullptr;
  for (int i = 0; i < theme->globalCount; i++)
    if (theme->globals[i].kind == kind && strcmp(theme->globals[i].name, name) == 0) return &theme->globals[i];
  return nullptr;
}

}  // namespace

// This getter and the three after it return 0 when found and -1 otherwise, leaving the output
// untouched on -1. A null output makes the call a test for existence.
int themeGlobalColor(const Theme *theme, const char *section, const char *key, Color *out) {
  const ThemeGlobal *g = globalFind(theme, section, key, THEME_GLOBAL_COLOR);
  if (!g) return -1;
  if (out) *out = g->color;
  return 0;
}

// Does not convert: a global stored as an integer is not found here. themeGlobalNumberAt reads
// both kinds.
int themeGlobalNumber(const Theme *theme, const char *section, const char *key, float *out) {
  const ThemeGlobal *g = globalFind(theme, section, key, THEME_GLOBAL_NUMBER);
  if (!g) return -1;
  if (out) *out = g->number;
  return 0;
}

int themeGlobalInt(const Theme *theme, const char *section, const char *key, int *out) {
  const ThemeGlobal *g = globalFind(theme, section, key, THEME_GLOBAL_INT);
  if (!g) return -1;
  if (out) *out = g->integer;
  return 0;
}

int themeGlobalString(const Theme *theme, const char *section, const char *key, char *buf, size_t cap) {
  const ThemeGlobal *g = globalFind(theme, section, key, THEME_GLOBAL_STRING);
  if (!g) return -1;
  if (buf && cap) strCopy(buf, g->text, cap);
  return 0;
}

int themeGlobalCount(const Theme *theme) { return theme ? theme->globalCount : 0; }

const char *themeGlobalName(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->globalCount) return "";
  return theme->globals[index].name;
}

int themeGlobalKind(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->globalCount) return -1;
  return theme->globals[index].kind;
}

// Does not look at the kind, so check themeGlobalKind first; for a global of another kind the
// colour field carries no meaning.
const Color *themeGlobalColorAt(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->globalCount) return nullptr;
  return &theme->globals[index].color;
}

// Converts integers to float, which is exact up to 16777216 and can round beyond that. For the
// other kinds it returns the number field.
float themeGlobalNumberAt(const Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->globalCount) return 0.0f;
  const ThemeGlobal *g = &theme->globals[index];
  return g->kind == THEME_GLOBAL_INT ? (float)g->integer : g->number;
}

void themeGlobalSetColor(Theme *theme, int index, Color c) {
  if (!theme || index < 0 || index >= theme->globalCount) return;
  ThemeGlobal *g = &theme->globals[index];
  if (g->kind != THEME_GLOBAL_COLOR) return;
  g->color = c;
  // Ends the link to the palette; otherwise the next change of that entry would replace this
  // colour.
  g->paletteRef = -2;
}

// Keeps the global's kind. An integer global gets the value rounded with halves away from zero,
// 2.5 to 3 and -2.5 to -3; a colour or string global is left unchanged.
void themeGlobalSetNumber(Theme *theme, int index, float value) {
  if (!theme || index < 0 || index >= theme->globalCount) return;
  ThemeGlobal *g = &theme->globals[index];
  if (g->kind == THEME_GLOBAL_INT) {
    // Works in double because float cannot hold 2147483647 exactly, which would spoil the clamp.
    double r = round((double)value);
    if (r > 2147483647.0) r = 2147483647.0;
    if (r < -2147483648.0) r = -2147483648.0;
    // Infinities were clamped by the two tests above; NaN fails both comparisons and is stored as
    // 0.
    g->integer = isfinite(r) ? (int32_t)r : 0;
  } else if (g->kind == THEME_GLOBAL_NUMBER) {
    g->number = value;
  }
}

// ---------------------------------------------------------------- skins and instances

int themeSkinCount(const Theme *theme) { return theme ? theme->skinCount : 0; }
int themeLayerCount(const Theme *theme) { return theme ? theme->layerCount : 0; }

// The pointer stays good until the registry grows or the skins are reordered.
SkinType *themeSkinAt(Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->skinCount) return nullptr;
  return &theme->skins[index];
}

SkinLayer *themeLayerAt(Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->layerCount) return nullptr;
  return &theme->layers[index];
}

// index is a position in the shared pool, not within the skin, and the skin is just tested for
// null. Whether the layer belongs to it is not checked.
SkinLayer *themeSkinLayer(Theme *theme, const SkinType *skin, int index) {
  if (!skin) return nullptr;
  return themeLayerAt(theme, index);
}

int themeInstanceCount(const Theme *theme) { return theme ? theme->instanceCount : 0; }

SceneInstance *themeInstanceAt(Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->instanceCount) return nullptr;
  return &theme->instances[index];
}

// The array has a fixed size, so the pointer survives later additions; null when it is full. The
// record is cleared because a removed instance can have left data in it.
SceneInstance *themeInstanceAdd(Theme *theme) {
  if (!theme || theme->instanceCount >= THEME_INSTANCES_MAX) return nullptr;
  SceneInstance *s = &theme->instances[theme->instanceCount++];
  memset(s, 0, sizeof(*s));
  s->value = 0.5f;
  s->visible = 1;
  return s;
}

// Closes the gap and keeps the order, so later instances move down by one and indices or pointers
// to them go stale.
void themeInstanceRemove(Theme *theme, int index) {
  if (!theme || index < 0 || index >= theme->instanceCount) return;
  memmove(&theme->instances[index], &theme->instances[index + 1],
          (size_t)(theme->instanceCount - index - 1) * sizeof(SceneInstance));
  theme->instanceCount--;
}

// to is the final position of the moved instance. With A B C D, moving 0 to 2 gives B C A D, and
// moving 3 to 1 gives A D B C. Equal or invalid positions change nothing.
void themeInstanceMove(Theme *theme, int from, int to) {
  if (!theme || from < 0 || to < 0 || from >= theme->instanceCount || to >= theme->instanceCount || from == to)
    return;
  // Saved first, since the shift below overwrites its place.
  SceneInstance s = theme->instances[from];
  if (from < to)
    memmove(&theme->instances[from], &theme->instances[from + 1], (size_t)(to - from) * sizeof(SceneInstance));
  else
    memmove(&theme->instances[to + 1], &theme->instances[to], (size_t)(from - to) * sizeof(SceneInstance));
  theme->instances[to] = s;
}

// ---------------------------------------------------------------- loading

namespace {

// Copies the sibling chain starting at src of the source pool into dst's pool; returns the
// index of the first copy or -1.
int copyChain(Theme *dst, const Theme *src, int first, int parent, int depth) {
  int head = -1, prev = -1;
  for (int i = first; i >= 0 && i < src->layerCount; i = src->layers[i].nextSibling) {
    // The pool is not grown here, so the caller must reserve enough layers beforehand; when room
    // runs out the copy stops short. This also ends the walk if the sibling links form a loop.
    if (dst->layerCount >= dst->layerCapacity) break;
    int idx = dst->layerCount++;
    dst->layers[idx] = src->layers[i];
    // The links copied with the record are indices into the source pool and mean nothing here, so
    // all three are replaced.
    dst->layers[idx].parent = parent;
    dst->layers[idx].nextSibling = -1;
    dst->layers[idx].firstChild = -1;
    // Each layer is stored before its children and these before its next sibling, which gives
    // depth-first order. Children below SKIN_MAX_DEPTH are left out, which bounds the recursion.
    if (depth < SKIN_MAX_DEPTH && src->layers[i].firstChild >= 0)
      dst->layers[idx].firstChild = copyChain(dst, src, src->layers[i].firstChild, idx, depth + 1);
    if (prev >= 0)
      dst->layers[prev].nextSibling = idx;
    else
      head = idx;
    prev = idx;
  }
  return head;
}

}  // namespace

// Adds the builtin skins whose names the theme lacks; skins it already has are not touched. The
// lookup must be current on entry, because the search for absent names depends on it.
void themeMergeAbsentSkins(Theme *theme) {
  if (!theme) return;
  // Built once and kept. If it cannot be allocated the theme is left as it was and the next call
  // tries again.
  if (!gReference) gReference = themeNew();
  const Theme *ref = gReference;
  if (!ref) return;
  for (int i = 0; i < ref->skinCount; i++) {
    const SkinType *s = &ref->skins[i];
    if (themeFindSkinIndex(theme, s->name) >= 0) continue;
    if (theme->skinCount >= SKIN_TYPES_MAX) break;
    // Both arrays are reserved before any count changes, so a failure skips this one skin without
    // leaving half of it behind.
    if (!skinRegistryReserve(theme, theme->skinCount + 1) ||
        !skinPoolReserve(theme, theme->layerCount + s->layerCount)) {
      KVT_LOG(LOG_WARN, "src/ui/theme", "builtin skin '%s' not merged: allocation failed", s->name);
      continue;
    }
    // Taken after the reserve, which may have moved the array.
    SkinType *d = &theme->skins[theme->skinCount++];
    *d = *s;
    // The copied firstRoot is an index into the reference pool and has to be replaced by the
    // position of the copy.
    d->firstRoot = copyChain(theme, ref, s->firstRoot, -1, 0);
  }
  // The copied layers carry colours from the reference theme; those bound to slots now take this
  // theme's slot colours.
  themeResolveLayerColors(theme);
  themeRebuildSkinLookup(theme);
}

namespace {

// Switches region off for a skin that has no companion named after it: "panel" needs
// "panel_center". It runs after the merge so that a builtin companion counts, and needs an
// up-to-date lookup.
void themeValidateRegions(Theme *theme) {
  for (int i = 0; i < theme->skinCount; i++) {
    SkinType *s = &theme->skins[i];
    if (!s->region) continue;
    char part[SKIN_NAME_MAX];
    snprintf(part, sizeof(part), "%s_center", s->name);
    if (themeFindSkinIndex(theme, part) < 0) {
      KVT_LOG(LOG_WARN, "src/ui/theme", "region skin '%s' kept on compiled path: no '%s' part", s->name, part);
      s->region = 0;
    }
  }
}

// Keeps the part of the path before the last slash: "themes/dark/a.txt" gives "themes/dark", a
// bare file name gives ".". The cut is made in a local copy, so the caller's string is unchanged.
void setFolder(Theme *theme, const char *path) {
  char p[THEME_PATH_MAX];
  strCopy(p, path ? path : "", sizeof(p));
  char *slash = strrchr(p, '/');
  if (slash) {
    *slash = 0;
    strCopy(theme->folder, p, sizeof(theme->folder));
  } else {
    strCopy(theme->folder, ".", sizeof(theme->folder));
  }
}

}  // namespace

// Replaces the theme's contents from text and returns 0, or -1 on a refusal. The defaults are
// written first, so after a failure the previous contents are gone. Builtin skins are not added
// here; themeLoadFile does that.
int themeParseMemory(Theme *theme, const char *path, const char *text, size_t size) {
  if (!theme) return -1;
  themeBaseDefaults(theme);
  setFolder(theme, path);
  ThemeReader *rd = (ThemeReader *)malloc(sizeof(ThemeReader));
  if (!rd) return -1;
  int failed = 0;
  char message[THEME_READER_ERROR] = "";
  // Empty text is accepted and gives the defaults without skins. The slots then keep ref -2, so
  // the palette matching further down passes over them.
  if (size > 0) {
    // Skips a UTF-8 byte order mark, which would otherwise reach the reader as text.
    if (size >= 3 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF) {
      text += 3;
      size -= 3;
    }
    themeReaderInit(rd, text, size);
    themeParseText(rd, theme, 1);
    // Marks the slots as unset between the passes. One that is still -1 after the second pass was
    // not given by the text and may take its colour from the palette.
    for (int i = 0; i < THEME_COLOR_SLOTS; i++) theme->slots[i].ref = -1;
    // The second pass reads from the first byte again, so the reader is started anew.
    themeReaderInit(rd, text, size);
    themeParseText(rd, theme, 2);
    if (!rd->error) skinLayerFinish(theme, rd);
    if (rd->error) {
      failed = 1;
      // Copied out because the reader, which owns the error text, is freed before the message is
      // logged.
      strCopy(message, rd->errorText, sizeof(message));
    }
  }
  free(rd);
  if (failed) {
    KVT_LOG(LOG_ERROR, "src/ui/theme", "loadTheme refused %s: %s", path ? path : "", message);
    // Drops partly parsed skins and instances, and turns the temporary -1 marks back into plain
    // values so that they do not outlive the load.
    theme->skinCount = 0;
    theme->layerCount = 0;
    theme->instanceCount = 0;
    for (int i = 0; i < THEME_COLOR_SLOTS; i++)
      if (theme->slots[i].ref == -1) theme->slots[i].ref = -2;
    themeRebuildSkinLookup(theme);
    return -1;
  }
  for (int i = 0; i < THEME_COLOR_SLOTS; i++) {
    if (theme->slots[i].ref != -1) continue;
    const char *name = kSlots[i].name;
    const char *dot = strrchr(name, '.');
    // An unset slot follows the palette entry named like its last part: "button.border" takes
    // "border" if there is one. Slots that share the last part share the entry. Without a match
    // the default colour stays, as a plain value.
    int p = themePaletteFind(theme, dot ? dot + 1 : name);
    if (p >= 0) {
      theme->slots[i].ref = p;
      theme->slots[i].color = theme->palette[p].color;
    } else {
      theme->slots[i].ref = -2;
    }
  }
  // Comes after the palette matching, since layers that refer to slots need the final slot
  // colours.
  themeResolveLayerColors(theme);
  themeRebuildSkinLookup(theme);
  return 0;
}

// Reads the whole file before parsing. A file that cannot be opened, measured or read gives -1
// with the theme untouched; refused text also gives -1 but has already replaced the contents.
int themeParseFile(Theme *theme, const char *path) {
  if (!theme || !path) return -1;
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return -1;
  }
  // The extra byte holds the terminating NUL and keeps the request nonzero for an empty file.
  char *buf = (char *)malloc((size_t)size + 1);
  if (!buf) {
    fclose(f);
    return -1;
  }
  size_t got = size > 0 ? fread(buf, 1, (size_t)size, f) : 0;
  fclose(f);
  // A short read counts as a failure, so a truncated theme is not parsed as if it were whole.
  if (got != (size_t)size) {
    free(buf);
    return -1;
  }
  buf[got] = 0;
  int rc = themeParseMemory(theme, path, buf, got);
  free(buf);
  return rc;
}

// Parses, then adds absent builtin skins, then checks regions. The check comes last because a
// companion part may arrive with the merge. When parsing fails nothing is merged, so the theme can
// be left without skins.
int themeLoadFile(Theme *theme, const char *path) {
  if (themeParseFile(theme, path) != 0) return -1;
  themeMergeAbsentSkins(theme);
  themeValidateRegions(theme);
  themeRebuildSkinLookup(theme);
  return 0;
}

// Deep copy. The inline parts are copied one by one because dst owns its own skin, layer and
// lookup arrays: a plain struct assignment would leak them and make both themes free the same
// memory. Null or identical themes are ignored.
void themeAssign(Theme *dst, const Theme *src) {
  if (!dst || !src || dst == src) return;
  memcpy(dst->name, src->name, sizeof(dst->name));
  memcpy(dst->folder, src->folder, sizeof(dst->folder));
  dst->paletteCount = src->paletteCount;
  memcpy(dst->palette, src->palette, sizeof(dst->palette));
  dst->metrics = src->metrics;
  memcpy(dst->slots, src->slots, sizeof(dst->slots));
  memcpy(dst->fonts, src->fonts, sizeof(dst->fonts));
  dst->fontSize = src->fontSize;
  dst->globalCount = src->globalCount;
  memcpy(dst->globals, src->globals, sizeof(dst->globals));
  dst->instanceCount = src->instanceCount;
  memcpy(dst->instances, src->instances, sizeof(dst->instances));
  memcpy(dst->slotOverride, src->slotOverride, sizeof(dst->slotOverride));
  memcpy(dst->metricOverride, src->metricOverride, sizeof(dst->metricOverride));
  dst->fontFlags = src->fontFlags;
  // Set to 0 before reserving, so a failed allocation leaves dst with no skins and not with a mix
  // of old and new ones. The colours, metrics and other parts are copied by then and stay.
  dst->skinCount = 0;
  dst->layerCount = 0;
  if (skinRegistryReserve(dst, src->skinCount) && skinPoolReserve(dst, src->layerCount)) {
    // The test avoids a memcpy from an array that may be null in an empty theme. Layer links are
    // pool indices, so they hold in the copy without adjustment.
    if (src->skinCount) memcpy(dst->skins, src->skins, (size_t)src->skinCount * sizeof(SkinType));
    if (src->layerCount) memcpy(dst->layers, src->layers, (size_t)src->layerCount * sizeof(SkinLayer));
    dst->skinCount = src->skinCount;
    dst->layerCount = src->layerCount;
  } else {
    KVT_LOG(LOG_ERROR, "src/ui/theme", "themeAssign could not copy the skins");
  }
  // The table is rebuilt from the copied names, as src's own could be absent or of another size.
  themeRebuildSkinLookup(dst);
}

// Loads the file into a temporary theme and hands out selected parts, so no live theme is touched.
// Outputs may be null. Returns 1 on success; on 0 no output has been written.
int themeProbeFile(const char *path, ColorSlot *slots, ThemeMetrics *metrics, char *defaultFont, size_t defaultCap,
                   char *iconsFont, size_t iconsCap, char *otherFonts, float *fontSize) {
  Theme *t = (Theme *)calloc(1, sizeof(Theme));
  if (!t) return 0;
  themeResetDefaults(t);
  int ok = themeLoadFile(t, path) == 0;
  if (ok) {
    // Copies the full table, so the caller's array needs THEME_COLOR_SLOTS entries.
    if (slots) memcpy(slots, t->slots, sizeof(t->slots));
    if (metrics) *metrics = t->metrics;
    // A font path the theme leaves empty does not overwrite the buffer, so the caller can put a
    // fallback there first. The icon font works the same way.
    if (defaultFont && defaultCap && t->fonts[THEME_FONT_DEFAULT][0])
      strCopy(defaultFont, t->fonts[THEME_FONT_DEFAULT], defaultCap);
    if (iconsFont && iconsCap && t->fonts[THEME_FONT_ICONS][0]) strCopy(iconsFont, t->fonts[THEME_FONT_ICONS], iconsCap);
    // One block of four 512-byte fields, 2048 bytes in all; the third path starts at 1024. Here
    // empty paths are copied too, so an empty field means that the theme names no such font.
    if (otherFonts)
      for (int i = 0; i < 4; i++) strCopy(otherFonts + 512 * i, t->fonts[THEME_FONT_BOLD + i], 512);
    if (fontSize) *fontSize = t->fontSize;
  }
  themeFree(t);
  return ok;
}
