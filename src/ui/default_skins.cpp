// The skin text built into the framework (theme file syntax, second reader pass only).
#include "ui/default_skins.h"

#include <stdlib.h>

#include "core/log.h"
#include "ui/theme.h"

// Holds the built-in skin descriptions as one constant text and reads them into a theme with the
// theme reader. themeLoadBuiltinSkins prepares a reader over the text, parses it with pass 2, lets
// skinLayerFinish complete the result and logs the reader's error if either step set one. The text
// holds skin tables alone and defines none of the colours it refers to, such as @knob.body_bg, so
// those names have to come from elsewhere. No state is kept here between calls: the reader lives
// for one call and the text is constant.
const char kDefaultSkinsText[] = R"SKINS([[skin.knob]]
type = "group"
x = 0.5
y = 0.5

#  Body with border and drop shadow.
[[skin.knob.children]]
type = "circle"
size = 0.68
paint = "solid"
color = "@knob.body_bg"
stroke = "@knob.border"
stroke_width = 1.0
effect = "shadow"
effect_color = "#00000040"
effect_blur = 4.0
effect_offset_y = 3.0

#  Track arc behind the value arc.
[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135.0
sweep = 270.0
paint = "solid"
color = "@knob.arc_track"

#  Value arc plus hover and active brightening.
[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135.0
sweep = 270.0
binding.sweep = "value"
paint = "solid"
color = "@knob.arc_fill"

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135.0
sweep = 270.0
binding.sweep = "value"
states = ["active"]
paint = "solid"
color = "@knob.arc_fill*1.3"

#  Pointer capsule inside its rotating group.
[[skin.knob.children]]
type = "group"
x = 0.5
y = 0.5
rotation_base = 225.0
binding.rotation = "value_angle"
binding.rotation_scale = 270.0

[[skin.knob.children.children]]
type = "capsule"
w = 0.0556
h = 0.221
y = -0.1785
paint = "solid"
color = "@knob.handle"

[[skin.knob.children.children]]
type = "capsule"
w = 0.0556
h = 0.221
y = -0.1785
states = ["disabled"]
paint = "solid"
color = "@knob.disabled_handle"

#  Disabled overlays land after their base layers.
[[skin.knob.children]]
type = "circle"
size = 0.68
states = ["disabled"]
paint = "solid"
color = "@knob.disabled_body"
stroke = "@knob.border"
stroke_width = 1.0

[[skin.knob.children]]
type = "arc"
inner = 0.8506
outer = 0.9894
start_angle = 135.0
sweep = 270.0
states = ["disabled"]
binding.sweep = "value"
paint = "solid"
color = "@knob.disabled_arc"

#  Label text: normal and disabled variants.
[[skin.knob.children]]
type = "text"
y = 1.031
paint = "solid"
color = "@label.text"

[[skin.knob.children]]
type = "text"
y = 1.031
states = ["disabled"]
paint = "solid"
color = "@button.disabled_text"

[[skin.button]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
paint = "solid"
color = "@button.bg"

[[skin.button]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@button.hover_bg"

[[skin.button]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["active"]
paint = "solid"
color = "@button.active_bg"

[[skin.button]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["disabled"]
paint = "solid"
color = "@button.disabled_bg"

[[skin.button]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

[[skin.progress]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@progress.track_bg"

[[skin.progress]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
binding.fill_width = "value"
paint = "solid"
color = "@progress.fill_bg"
[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@checkbox.bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
states = ["hover"]
paint = "solid"
color = "@checkbox.hover_bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
states = ["active"]
paint = "solid"
color = "@checkbox.active_bg"

[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
states = ["normal", "selected", "disabled"]
stroke = "@checkbox.border"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
states = ["hover", "active"]
stroke = "@checkbox.hover_border"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

[[skin.checkbox]]
type = "glyph"
size = 0.9
codepoint = 57730
states = ["selected"]
paint = "solid"
color = "@checkbox.check"

[[skin.radiobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
paint = "solid"
color = "@checkbox.bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["hover"]
paint = "solid"
color = "@checkbox.hover_bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["active"]
paint = "solid"
color = "@checkbox.active_bg"

[[skin.radiobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["normal", "selected", "disabled"]
stroke = "@checkbox.border"
stroke_ref = "border_width"

[[skin.radiobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["hover", "active"]
stroke = "@checkbox.hover_border"
stroke_ref = "border_width"

[[skin.radiobox]]
type = "rounded_rect"
w = 0.5
h = 0.5
thickness = 0.25
states = ["selected"]
paint = "solid"
color = "@checkbox.check"

[[skin.slider_track]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
paint = "solid"
color = "@slider.track_bg"

[[skin.slider_track]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
radius_scale = 0.5
binding.fill_width = "value"
states = ["selected"]
paint = "solid"
color = "@slider.thumb_bg"

[[skin.slider_thumb]]
type = "triangle"
w = 1.0
h = 1.0
states = ["normal"]
paint = "solid"
color = "@slider.thumb_bg"

[[skin.slider_thumb]]
type = "triangle"
w = 1.0
h = 1.0
states = ["hover"]
paint = "solid"
color = "@slider.thumb_bg*1.1"

[[skin.slider_thumb]]
type = "triangle"
w = 1.0
h = 1.0
states = ["active"]
paint = "solid"
color = "@slider.thumb_bg*1.3"

[[skin.panel]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@panel.bg"

[[skin.panel]]
type = "rounded_rect"
w = 1.0
h = 1.0
stroke = "@button.border"
stroke_width = 1.0

[[skin.panel_header]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@panel.header_bg"

[[skin.panel_header]]
type = "rounded_rect"
w = 1.0
h = 0.0
y = 0.0
y_px = 0.5
h_px = 1.0
paint = "solid"
color = "@button.border"

[[skin.panel_header]]
type = "rounded_rect"
w = 0.0
h = 1.0
x = 0.0
x_px = 0.5
w_px = 1.0
paint = "solid"
color = "@button.border"

[[skin.panel_header]]
type = "rounded_rect"
w = 0.0
h = 1.0
x = 1.0
x_px = -0.5
w_px = 1.0
paint = "solid"
color = "@button.border"

[[skin.tab]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
paint = "solid"
color = "@tab.bg"

[[skin.tab]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@tab.hover_bg"

[[skin.tab]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["selected"]
paint = "solid"
color = "@tab.active_bg"

[[skin.tab]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

[[skin.textbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
paint = "solid"
color = "@textbox.bg"

[[skin.textbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["normal"]
stroke = "@textbox.border"
stroke_ref = "border_width"

[[skin.textbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
paint = "solid"
color = "@combo.bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["hover"]
paint = "solid"
color = "@combo.hover_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["active"]
paint = "solid"
color = "@combo.active_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["disabled"]
paint = "solid"
color = "@combo.disabled_bg"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["normal", "hover", "active", "disabled"]
stroke = "@combo.border"
stroke_ref = "border_width"

[[skin.combobox]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
states = ["focused"]
stroke = "@textbox.cursor"
stroke_ref = "border_width"

[[skin.scrollbar_track]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@scrollbar.track_bg"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
paint = "solid"
color = "@scrollbar.thumb_bg"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["hover"]
paint = "solid"
color = "@scrollbar.hover_thumb"

[[skin.scrollbar_thumb]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["active"]
paint = "solid"
color = "@scrollbar.active_thumb"

[[skin.toolbar]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@toolbar.bg"

[[skin.toolbar]]
type = "rounded_rect"
w = 1.0
h = 0.0
y = 1.0
y_px = -0.5
h_px = 1.0
paint = "solid"
color = "@toolbar.border"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1.0
h = 1.0
states = ["hover"]
paint = "solid"
color = "@toolbar.item_hover_bg"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1.0
h = 1.0
states = ["selected"]
paint = "solid"
color = "@toolbar.item_selected_bg"

[[skin.toolbar_item]]
type = "rounded_rect"
w = 1.0
h = 1.0
states = ["active"]
paint = "solid"
color = "@toolbar.item_active_bg"

[[skin.app_bar]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@app_bar.bg"

[[skin.app_bar]]
type = "rounded_rect"
w = 1.0
h = 0.0
y = 1.0
y_px = -0.5
h_px = 1.0
paint = "solid"
color = "@app_bar.border"

[[skin.page_bar]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@page_bar.bg"

[[skin.page_bar_item]]
type = "rounded_rect"
w = 1.0
h = 1.0
thickness = 0.5
states = ["selected"]
paint = "solid"
color = "@page_bar.indicator"

[[skin.dialog_dim]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@dialog.dim_bg"

[[skin.dialog]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
paint = "solid"
color = "@dialog.bg"

[[skin.dialog]]
type = "rounded_rect"
w = 1.0
h = 1.0
radius_ref = "rounding"
stroke = "@button.border"
stroke_ref = "border_width"

[[skin.listbox]]
type = "rounded_rect"
w = 1.0
h = 1.0
paint = "solid"
color = "@listbox.bg"

[[skin.listbox_frame]]
type = "rounded_rect"
w = 1.0
h = 1.0
stroke = "@listbox.border"
stroke_width = 1.0

[[skin.listbox_row]]
type = "rounded_rect"
w = 1.0
h = 1.0
states = ["hover"]
paint = "solid"
color = "@listbox.row_hover"

[[skin.listbox_row]]
type = "rounded_rect"
w = 1.0
h = 1.0
states = ["selected"]
paint = "solid"
color = "@listbox.row_selected"

[[skin.progress_ring]]
type = "arc"
inner = 0.76
outer = 1.0
sweep = 360.0
paint = "solid"
color = "@progress.track_bg"

[[skin.progress_ring]]
type = "arc"
inner = 0.76
outer = 1.0
start_angle = -90.0
sweep = 360.0
binding.sweep = "value"
paint = "solid"
color = "@progress.fill_bg"

[[skin.fab]]
type = "circle"
size = 1.0
paint = "solid"
color = "@fab.bg"
effect = "glow"
effect_color = "@fab.glow"
effect_blur = 10.0

)SKINS";

// sizeof counts the terminating NUL, which is no part of the skin text, so one is taken off: for
// "ab" the array has 3 bytes and the size is 2. The sum has to be done here, because the header
// declares the array without a length and sizeof cannot be applied to that incomplete type.
// Including the header also matters for linkage: its extern declarations make both constants
// visible to other files, where a plain const at namespace scope would stay private to this one.
const size_t kDefaultSkinsTextSize = sizeof(kDefaultSkinsText) - 1;

// Works straight on the caller's theme, which remains the caller's to free; the reader is the only
// thing owned here, and every path after its allocation ends at the free below. The reader also
// carries the outcome: both working steps report through its error field, which decides whether
// the next step runs and whether a line is logged.
void themeLoadBuiltinSkins(Theme *theme) {
  // Tested before the allocation, so this early return has nothing to release.
  if (!theme) return;
  // The reader goes on the heap, so its size does not weigh on the caller's stack. malloc runs no
  // constructor and leaves the bytes undefined, which is why no field may be read before
  // themeReaderInit has run. If there is no memory, the theme stays as it was passed in.
  ThemeReader *r = (ThemeReader *)malloc(sizeof(ThemeReader));
  if (!r) return;
  // The length is passed beside the pointer and leaves out the NUL. The text is a constant that
  // lives as long as the program, so it outlasts the reader even if the reader only points into
  // it.
  themeReaderInit(r, kDefaultSkinsText, kDefaultSkinsTextSize);
  // Numbers that describe one range are repeated across layers and have to be changed together.
  // The knob's track and value arcs both start at 135 and sweep 270, so they end at 405, which is
  // 45 degrees after a full turn, and leave a gap of 90. The pointer group's rotation scale is the
  // same 270; a new sweep in the arcs alone would let the pointer and the value arc drift apart.
  // Likewise the thin edge lines pair h_px = 1.0 with a y_px of half that, 0.5 or -0.5.
  themeParseText(r, theme, 2);
  // Finishing needs the reader as well as the theme, so it has to come before the free. It is
  // skipped after a parse error, because the text was then not accepted as a whole.
  if (!r->error) skinLayerFinish(theme, r);
  // A test of its own rather than an else, since skinLayerFinish is handed the reader too and may
  // set the error after a parse that went well. The message is taken from the reader, so it must
  // be logged while the reader still exists. A refusal here points at the text above, as no
  // outside file is involved.
  if (r->error) KVT_LOG(LOG_ERROR, "src/ui/default_skins", "builtin skins refused: %s", r->errorText);
  free(r);
}
