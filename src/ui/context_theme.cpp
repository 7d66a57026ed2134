// Binds the theme and skin modules to the context's theme seam.
#include <stdio.h>
#include <string.h>

#include "ui/context_internal.h"
#include "ui/skin.h"
#include "ui/theme.h"

// Fills the context's table of theme functions, through which the context can load, view and draw
// with themes. contextThemeApiInstall sets the table once. ct_view then flattens a theme's
// metrics, font size, font paths and two named colours into a plain view, and ct_draw_skin passes
// a draw on to the skin painter with the context's own renderer, font and hooks added.
static void ct_metrics_view(const ThemeMetrics *m, ContextThemeView *v) {
  v->spacingX = m->spacing[0];
  v->spacingY = m->spacing[1];
  v->hitSlop = m->hit_slop;
  v->touchTarget = m->touch_target;
  v->touchScale = m->touch_scale;
  v->touchSlop = m->touch_slop;
  v->dragThreshold = m->drag_threshold;
  v->tooltipDelay = m->tooltip_delay;
  v->textLineScale = m->text_line_scale;
}

static void ct_slot(const Theme *t, const char *name, Color *out) {
  int i = themeColorSlotIndex(name);
  // An unknown name gives a negative index and leaves the colour as the caller had it.
  if (i >= 0) *out = t->slots[i].color;
}

static void ct_view(const Theme *t, ContextThemeView *v) {
  ct_metrics_view(&t->metrics, v);
  v->fontSize = t->fontSize;
  ct_slot(t, "window.clear", &v->clear);
  ct_slot(t, "dialog.dim_bg", &v->dimBg);
  // The smaller of the two limits ends the loop, so neither array is overrun.
  for (int i = 0; i < CONTEXT_FONT_PATHS && i < THEME_FONT_PATHS; i++)
    snprintf(v->fontPaths[i], sizeof v->fontPaths[i], "%s", t->fonts[i]);
}

// Turns the loader's 0 for success into 1.
static int ct_load(Theme *t, const char *path) { return themeLoadFile(t, path) == 0; }

static ColorSlot *ct_slots(Theme *t) { return t->slots; }
static ThemeMetrics *ct_metrics(Theme *t) { return &t->metrics; }

static int ct_draw_skin(Context *ctx, const Theme *theme, const char *name, const SkinDraw *draw) {
  return skinPaintEx(ctx->renderer, theme, ctx->font, name, draw, ctx->skinLayerHook, ctx->skinLayerUser,
                     ctx->skinBoxHook, ctx->skinBoxUser);
}

static int ct_skin_has_text(const Theme *theme, const char *name) {
  const SkinType *s = themeFindSkin(theme, name);
  return s && s->hasText;
}

void contextThemeApiInstall(void) {
  // create serves as the mark of a filled table, so a repeated call changes nothing.
  if (contextThemeApi.create) return;  // a stand-in is in place
  contextThemeApi.create = themeNew;
  contextThemeApi.resetDefaults = themeResetDefaults;
  contextThemeApi.loadFile = ct_load;
  contextThemeApi.destroy = themeFree;
  contextThemeApi.view = ct_view;
  contextThemeApi.metricsView = ct_metrics_view;
  contextThemeApi.colorSlots = ct_slots;
  contextThemeApi.metrics = ct_metrics;
  contextThemeApi.drawSkin = ct_draw_skin;
  contextThemeApi.skinHasText = ct_skin_has_text;
}
