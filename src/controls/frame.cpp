// Panels, groups, clip regions, tab strip, list box, list rows, section headings and labels.
#include "controls/frame.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Builds and runs controls in immediate mode: a call takes its place from the Context's cursor or
// from a given rectangle, handles input, draws if it gets a renderer and leaves the cursor where
// the next control goes. Begin and end calls share fixed stacks of open panels and groups, so they
// must be paired in reverse order. Selection, scroll offset and collapse flags belong to the
// caller and must outlive the frame. Hover, press and focus are matched between frames by ids, so
// a control has to produce the same id each time.
static const char *const kSrc = "src/controls/frame";

// ---- Panels and groups --------------------------------------------------------------------

struct PanelEntry {
  // h covers the header and the content, so panelEnd can place the cursor below the panel without
  // measuring again.
  float x, y, w, h;
};
struct GroupEntry {
  float x, y, w;
  // Only the pointer is kept, and groupEnd draws from it, so the string must stay valid until the
  // group is closed.
  const char *title;
};
// The stacks are file-wide rather than per Context; the count in the matching ControlNest is the
// index of the next free entry.
static PanelEntry gPanels[FRAME_NEST_MAX];
static ControlNest gPanelNest;
static GroupEntry gGroups[FRAME_NEST_MAX];
static ControlNest gGroupNest;

int panelDepth(void) { return gPanelNest.count; }
int groupDepth(void) { return gGroupNest.count; }

// Sets the right edge for the content of the container just begun, with padding taken off both
// sides: width 200 and padding 8 leave 184 from originX. Too narrow a frame gives zero width, not
// a negative one.
static void inner_width(Context *ctx, float width, float padX) {
  if (ctx->containerDepth > 0) ctx->extentX = ctx->originX + fmaxf(0.0f, width - 2 * padX);
}

// height is the content height alone; the header comes on top of it. A refused begin leaves entry,
// id and clip region untouched, and panelEnd likewise does nothing when controlNestEnd gives a
// negative index.
void panelBegin(Context *ctx, const char *title, float width, float height) {
  if (!ctx) return;
  if (controlNestRefuse(&gPanelNest, FRAME_NEST_MAX)) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float x = ctx->cursorX, y = ctx->cursorY;
  float header = m->padding[1] + controlLineHeight(ctx);
  float total = header + height;
  // Made before contextPushId, so the panel's own id belongs to the enclosing scope and its
  // content gets ids below it.
  uint32_t id = contextMakeId(ctx, title);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    int skinned = controlSkin(ctx, "panel", x, y, width, total, 0, 0);
    if (title && title[0]) {
      if (skinned) {
        controlSkin(ctx, "panel_header", x, y, width, header, 0, 0);
      } else {
        drawRect(r, x, y, width, total, controlColor(ctx, CC_PANEL_BG));
        drawRect(r, x, y, width, header, controlColor(ctx, CC_PANEL_HEADER));
        drawRectOutline(r, x, y, width, total, controlColor(ctx, CC_BUTTON_BORDER));
      }
      controlText(ctx, title, x + m->padding[0], controlTextTop(ctx, y, header), controlColor(ctx, CC_WINDOW_TITLE_TEXT));
    }
  }
  gPanels[gPanelNest.count++] = PanelEntry{x, y, width, total};
  contextPushId(ctx, id);
  // The clip leaves the header out, so scrolled or oversized content cannot paint over the title.
  // Push and pop test the same ctx->renderer field, which keeps them paired.
  if (ctx->renderer) rendererClipPush(ctx->renderer, x, y + header, width, fmaxf(height, 0.0f));
  ctx->cursorX = x + m->padding[0];
  ctx->cursorY = y + header + m->padding[1] / 2;
  containerBeginColumn(ctx);
  inner_width(ctx, width, m->padding[0]);
}

void panelEnd(Context *ctx) {
  int at = controlNestEnd(ctx, &gPanelNest, nullptr);
  if (at < 0) return;
  PanelEntry p = gPanels[at];
  if (ctx->renderer) rendererClipPop(ctx->renderer);
  // The space taken is the rectangle stored by panelBegin, however tall the content became. The
  // extents are only ever raised here, so a small panel cannot shrink what earlier controls
  // reached.
  ctx->cursorX = p.x;
  ctx->cursorY = p.y + p.h + controlGap(ctx);
  if (ctx->extentX < p.x + p.w) ctx->extentX = p.x + p.w;
  if (ctx->extentY < p.y + p.h) ctx->extentY = p.y + p.h;
}

void groupBegin(Context *ctx, const char *title) {
  if (!ctx) return;
  if (int refused = controlNestRefuse(&gGroupNest, FRAME_NEST_MAX)) {
    if (refused == 1) KVT_LOG(LOG_ERROR, kSrc, "groupBegin: nesting deeper than %d", FRAME_NEST_MAX);
    return;
  }
  const ThemeMetrics *m = controlMetrics(ctx);
  float x = ctx->cursorX, y = ctx->cursorY;
  float w = ctx->extentX - ctx->cursorX;
  // The negated test also catches NaN; with no room left in the container the group takes the text
  // box width.
  if (!(w > 0)) w = m->textbox_width;
  gGroups[gGroupNest.count++] = GroupEntry{x, y, w, title};
  contextPushId(ctx, contextMakeId(ctx, title));
  ctx->cursorX = x + m->padding[0];
  ctx->cursorY = y + controlLineHeight(ctx) + m->padding[1];
  containerBeginColumn(ctx);
  inner_width(ctx, w, m->padding[0]);
}

// The frame is drawn here and not in groupBegin because its height depends on where the content
// ended.
void groupEnd(Context *ctx) {
  float contentBottom = 0;
  int at = controlNestEnd(ctx, &gGroupNest, &contentBottom);
  if (at < 0) return;
  GroupEntry g = gGroups[at];
  const ThemeMetrics *m = controlMetrics(ctx);
  float lh = controlLineHeight(ctx);
  // With line height 16, padding 4, g.y 100 and content ending at 180 the frame is 84 high; an
  // empty group still gets 24, from the first operand.
  float h = fmaxf(2 * m->padding[1] + lh, contentBottom + m->padding[1] - g.y);
  Renderer *r = controlRenderer(ctx);
  if (r) {
    const Color *c = controlColor(ctx, CC_GROUP_BORDER);
    float t = m->border_width > 0 ? m->border_width : 1;
    float top = g.y + lh / 2;
    float tw = controlTextWidth(ctx, g.title);
    if (g.title && g.title[0] && tw > 0) {
      // The top border is cut around the title. With g.x 10, padding 8, spacing 4 and a 50 wide
      // title, the left piece ends at 16 and the right one starts at 70.
      drawLine(r, g.x, top, g.x + m->padding[0] - m->spacing[0] / 2, top, t, c);
      drawLine(r, g.x + m->padding[0] + tw + m->spacing[0] / 2, top, g.x + g.w, top, t, c);
      controlText(ctx, g.title, g.x + m->padding[0], g.y, controlColor(ctx, CC_GROUP_TITLE));
    } else {
      drawLine(r, g.x, top, g.x + g.w, top, t, c);
    }
    drawLine(r, g.x, top, g.x, g.y + h, t, c);
    drawLine(r, g.x + g.w, top, g.x + g.w, g.y + h, t, c);
    drawLine(r, g.x, g.y + h, g.x + g.w, g.y + h, t, c);
  }
  // Back to the group's corner first, so contextAdvance steps over the whole frame and not from
  // the end of the content.
  ctx->cursorX = g.x;
  ctx->cursorY = g.y;
  contextAdvance(ctx, g.w, h, controlGap(ctx));
}

// Clips to the full rectangle but lays content out inside the padding, and returns that inner
// rectangle. With a null argument nothing is pushed, so clipEnd must not follow such a call.
Rect clipBegin(Context *ctx, const Rect *rect) {
  Rect in{0, 0, 0, 0};
  if (!ctx || !rect) return in;
  const ThemeMetrics *m = controlMetrics(ctx);
  in = Rect{rect->x + m->padding[0], rect->y + m->padding[1], fmaxf(0.0f, rect->w - 2 * m->padding[0]),
            fmaxf(0.0f, rect->h - 2 * m->padding[1])};
  if (ctx->renderer) rendererClipPush(ctx->renderer, rect->x, rect->y, rect->w, rect->h);
  ctx->cursorX = in.x;
  ctx->cursorY = in.y;
  containerBeginColumn(ctx);
  if (ctx->containerDepth > 0) ctx->extentX = ctx->originX + in.w;
  return in;
}

void clipEnd(Context *ctx) {
  if (!ctx) return;
  // Undone in reverse order of clipBegin: the container inside the clip ends first.
  containerEnd(ctx);
  if (ctx->renderer) rendererClipPop(ctx->renderer);
}

// ---- Tab strip --------------------------------------------------------------------------------

int tabStrip(Context *ctx, int *selected, const char *const *labels, int count) {
  if (!ctx || !labels || count <= 0) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = fmaxf(m->padding[0] / 2 + controlLineHeight(ctx), m->tab_header_height);
  int changed = 0;
  for (int i = 0; i < count; i++) {
    const char *text = labels[i] ? labels[i] : "";
    float w = controlTextWidth(ctx, text) + 2 * m->tab_hpad;
    // The id comes from the label text, so the labels of one strip should differ within an id
    // scope.
    uint32_t id = contextMakeId(ctx, text);
    Rect rect{ctx->cursorX, ctx->cursorY, w, h};
    // Read before the press is applied: a tab clicked in this call is still drawn in its old
    // colours and looks active from the next call on.
    int sel = selected && *selected == i;
    ControlState st;
    int act = controlPress(ctx, id, &rect, 1, sel, &st);
    Renderer *r = controlRenderer(ctx);
    if (r) {
      int hov = st.hovered && st.hit;
      int bg = sel ? CC_TAB_ACTIVE : hov ? CC_TAB_HOVER : CC_TAB_BG;
      int fg = sel ? CC_TAB_ACTIVE_TEXT : hov ? CC_TAB_HOVER_TEXT : CC_TAB_TEXT;
      if (!controlSkin(ctx, "tab", rect.x, rect.y, w, h, (hov ? 2 : 0) | (sel ? 0x20 : 0), 0)) {
        drawRoundRect(r, rect.x, rect.y, w, h, m->rounding, controlColor(ctx, bg));
        drawRoundRectOutline(r, rect.x, rect.y, w, h, m->rounding, controlColor(ctx, CC_BUTTON_BORDER),
                             m->border_width > 0 ? m->border_width : 1);
      }
      controlText(ctx, text, rect.x + (w - controlTextWidth(ctx, text)) / 2, controlTextTop(ctx, rect.y, h),
                  controlColor(ctx, fg));
    }
    // Pressing the tab that is already selected reports no change, and neither does a strip
    // without a selected pointer.
    if (act && !sel && selected) {
      *selected = i;
      changed = 1;
    }
    contextAdvance(ctx, w, h, m->spacing[0] / 2);
  }
  return changed;
}

// ---- List box ---------------------------------------------------------------------------------

int listbox(Context *ctx, ListboxState *state, const char *const *items, int count, float width, float height) {
  if (!ctx || !state) return 0;
  if (count < 0 || !items) count = 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  // The id is the address of the state, so the state must not move between frames or focus and a
  // running press are lost.
  uint32_t id = contextIdFromPointer(state);
  float x = ctx->cursorX, y = ctx->cursorY;
  float rowH = 2 * m->padding[1] + controlLineHeight(ctx);
  int before = state->selected;
  // Fits the selection to the present items: -1 for an empty list, the last row when the list
  // shrank, the first when nothing was selected. This correction alone does not make the call
  // return 1.
  if (count == 0) state->selected = -1;
  else if (state->selected >= count) state->selected = count - 1;
  else if (state->selected < 0) state->selected = 0;
  int changed = 0;
  float content = rowH * (float)count;
  // The bar takes width only when the rows do not fit: ten rows of 20 need 200, so a height of 120
  // reserves it.
  float bar = rowH > 0 && height < content ? m->scrollbar_width : 0;
  // Runs before the row lookup so that hit test, key handling and drawing work with this frame's
  // offset.
  scrollbarInteract(ctx, &state->bar, x, y, width, height, content, height, 0, nullptr);
  int over = controlHit(ctx, x, y, width - bar, height, id);
  int row = -1;
  if (over && rowH > 0) {
    // Pointer 50 below the top with offset 30 and rows of 20 gives 4. The range is tested on the
    // float, since a cast would turn -0.5 into row 0; below the last row nothing is hit.
    float f = (ctx->pointerY - y + state->bar.offset) / rowH;
    if (f >= 0 && f < (float)count) row = (int)f;
  }
  // A measuring pass runs the same code, so focus and selection are left alone there.
  if (!ctx->measurePass) {
    if (over && (ctx->pressed & 1)) contextSetFocus(ctx, id);
    // Selection happens on release over a row, and not after a touch that moved, which was a
    // scroll. The active id is cleared in either case, or the list would keep hold of the pointer.
    if (ctx->activeId == id && (ctx->released & 1)) {
      if (over && row >= 0 && row != state->selected && !ctx->touchMoved) {
        state->selected = row;
        changed = 1;
      }
      ctx->activeId = 0;
    }
    if (ctx->focusId == id && count > 0) {
      // A page is the number of whole rows that fit, but at least one, so the page keys still move
      // in a very low list.
      int page = rowH > 0 ? (int)(height / rowH) : 1;
      if (page < 1) page = 1;
      int s = state->selected;
      if (contextKeyPressed(ctx, KEY_UP)) s--;
      if (contextKeyPressed(ctx, KEY_DOWN)) s++;
      if (contextKeyPressed(ctx, KEY_PAGE_UP)) s -= page;
      if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) s += page;
      if (contextKeyPressed(ctx, KEY_HOME)) s = 0;
      if (contextKeyPressed(ctx, KEY_END)) s = count - 1;
      // Clamping instead of wrapping: Up on the first row stays there and reports no change.
      if (s < 0) s = 0;
      if (s > count - 1) s = count - 1;
      if (s != state->selected) {
        state->selected = s;
        changed = 1;
      }
    }
    // Scrolls by the least amount that shows the new row, and only after a change, so scrolling
    // away from the selection is not undone. Row 7 of height 20 in a 100 high list ends at 160,
    // which gives offset 60.
    if (changed && rowH > 0) {
      float top = rowH * (float)state->selected;
      if (top < state->bar.offset) state->bar.offset = top;
      else if (top + rowH > state->bar.offset + height) state->bar.offset = top + rowH - height;
    }
  }
  Renderer *r = controlRenderer(ctx);
  if (r) {
    if (!controlSkin(ctx, "listbox", x, y, width, height, 0, 0))
      drawRect(r, x, y, width, height, controlColor(ctx, CC_LISTBOX_BG));
    // The first and last visible rows may stick out of the box, hence the clip.
    rendererClipPush(r, x, y, width - bar, height);
    if (rowH > 0) {
      // Starts at the row cut by the top edge: offset 50 with rows of 20 starts at row 2, drawn 10
      // above the box. The loop ends at the first row below the box, so long lists cost only their
      // visible rows.
      int first = (int)(state->bar.offset / rowH);
      if (first < 0) first = 0;
      char fit[1024];
      for (int i = first; i < count; i++) {
        float ry = y + rowH * (float)i - state->bar.offset;
        if (ry >= y + height) break;
        int st = (i == state->selected ? 0x20 : 0) | (i == row && ctx->hoveredId == id ? 2 : 0);
        if (!controlSkin(ctx, "listbox_row", x, ry, width - bar, rowH, st, 0) && width - bar > 0) {
          if (st & 0x20) drawRect(r, x, ry, width - bar, rowH, controlColor(ctx, CC_LISTBOX_SELECTED));
          else if (st & 2) drawRect(r, x, ry, width - bar, rowH, controlColor(ctx, CC_LISTBOX_HOVER));
        }
        controlFit(ctx, items[i] ? items[i] : "", fmaxf(1.0f, width - bar - 2 * m->padding[0]), fit, sizeof fit);
        controlText(ctx, fit, x + m->padding[0], controlTextTop(ctx, ry, rowH), controlColor(ctx, CC_LISTBOX_TEXT));
        // The area is cut to the part of the row inside the box, and goes along with the full text
        // rather than the shortened one.
        float shownTop = fmaxf(ry, y), shownBottom = fminf(ry + rowH, y + height);
        Rect shown = {x, shownTop, width - bar, shownBottom - shownTop};
        contextLabelArea(ctx, items[i], &shown);
      }
    }
    rendererClipPop(r);
    scrollbarDraw(ctx, &state->bar, x, y, width, height, content, height, 0);
    if (!controlSkin(ctx, "listbox_frame", x, y, width, height, 0, 0))
      drawRectOutline(r, x, y, width, height, controlColor(ctx, CC_LISTBOX_BORDER));
  }
  contextAdvance(ctx, width, height, controlGap(ctx));
  (void)before;
  return changed;
}

// Returns the click result without changing item->selected; the caller owns the selection.
int listRow(Context *ctx, const ListRowItem *item) {
  if (!ctx || !item || !item->label) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = 2 * m->textbox_pad_y + controlLineHeight(ctx);
  // Without a width of its own the row fills the container from originX to extentX, and it is
  // never narrower than 1.
  float w = item->width > 0 ? item->width : ctx->extentX - ctx->originX;
  if (w < 1) w = 1;
  float x = ctx->cursorX, y = ctx->cursorY;
  uint32_t id = contextMakeId(ctx, item->label);
  Rect rect{x, y, w, h};
  ControlState st;
  int clicked = controlInteract(ctx, id, &rect, !item->disabled, item->selected, 0, &st);
  // The highlight starts one padding left of the row, so the renderer is asked for that wider
  // area. The click rectangle does not include the extra strip.
  Renderer *r = controlRendererFor(ctx, x - m->padding[0], y, w + m->padding[0], h);
  if (r) {
    if (item->selected) drawRect(r, x - m->padding[0], y, w + m->padding[0], h, controlColor(ctx, CC_LISTBOX_SELECTED));
    else if (st.active || st.hovered) drawRect(r, x - m->padding[0], y, w + m->padding[0], h, controlColor(ctx, CC_LISTBOX_HOVER));
    const Color *c = controlColor(ctx, item->accent ? CC_LABEL_CAPTION : CC_LISTBOX_TEXT);
    // One indent level is two paddings: with padding 8, level 2 starts 32 to the right.
    float lx = x + m->padding[0] * (float)item->indent * 2;
    float right = x + w - m->padding[0];
    float ty = controlTextTop(ctx, y, h);
    // The detail is placed first against the right edge and the label is shortened to what
    // remains. A fixed detailWidth lets the details of several rows start in one column.
    if (item->detail && item->detail[0]) {
      float dw = item->detailWidth > 0 ? item->detailWidth : controlTextWidth(ctx, item->detail);
      controlText(ctx, item->detail, right - dw, ty, c);
      right -= dw + m->spacing[0];
    }
    if (right - lx > 0) {
      char fit[256];
      controlFit(ctx, item->label, right - lx, fit, sizeof fit);
      controlText(ctx, fit, lx, ty, c);
    }
  }
  // No gap, so the highlights of neighbouring rows touch.
  contextAdvance(ctx, w, h, 0);
  return clicked;
}

// ---- Section headings ------------------------------------------------------------------------

static int gSectionBorder = -2, gSectionText = -2;  // colour slot caches
static const Color *section_text(Context *ctx) { return controlColorNamed(ctx, "inspector.text", &gSectionText); }

// Draws the dividing line only when the cursor is already below the top padding, so the first
// section gets none. It takes no height of its own; the heading starts at the same y.
static void section_rule(Context *ctx, const Rect *rect) {
  const ThemeMetrics *m = controlMetrics(ctx);
  Renderer *r = controlRenderer(ctx);
  if (r && ctx->cursorY > rect->y + m->padding[1] && m->border_width > 0)
    drawRect(r, rect->x, ctx->cursorY, rect->w, m->border_width,
             controlColorNamed(ctx, "inspector.border", &gSectionBorder));
}

// Returns 1 while the section is open, so the caller lays out its content only then; null
// arguments count as closed.
int sectionToggle(Context *ctx, const Rect *rect, const char *text, int *collapsed) {
  if (!ctx || !rect || !collapsed) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float lh = controlLineHeight(ctx);
  float hh = lh + 2 * m->textbox_pad_y;
  section_rule(ctx, rect);
  float y = ctx->cursorY;
  uint32_t id = contextMakeId(ctx, text);
  int over = controlHit(ctx, rect->x, y, rect->w, hh, id);
  if (ctx->activeId == id && (ctx->released & 1)) {
    ctx->activeId = 0;
    // Movement cancels the click for touch alone, where it means scrolling; a mouse may move
    // between press and release.
    if (over && !(ctx->pointerKind == POINTER_TOUCH && ctx->touchMoved)) {
      *collapsed = !*collapsed;
      ctx->redrawRequested = 1;
    }
  }
  Renderer *r = controlRenderer(ctx);
  if (r && ctx->font) {
    const Color *c = section_text(ctx);
    uint32_t icon = *collapsed ? 0xE13A : 0xE136;
    float ix = rect->x + m->padding[0] + lh / 2, iy = y + hh / 2, d = lh / 5;
    if (fontGlyph(ctx->font, icon)) {
      fontDrawGlyph(r, ctx->font, icon, ix, iy, lh, c);
    } else if (*collapsed) {  // drawn chevrons where the icon font lacks the glyphs
      // d is a fifth of the line height. At 20 the strokes run from (-2,-4) to (2,0) and back to
      // (-2,4) around the icon's centre, an arrow to the right.
      drawLine(r, ix - d / 2, iy - d, ix + d / 2, iy, 1.5f, c);
      drawLine(r, ix + d / 2, iy, ix - d / 2, iy + d, 1.5f, c);
    } else {
      // The open state points down: from (-4,-2) over (0,2) to (4,-2) for the same line height.
      drawLine(r, ix - d, iy - d / 2, ix, iy + d / 2, 1.5f, c);
      drawLine(r, ix, iy + d / 2, ix + d, iy - d / 2, 1.5f, c);
    }
    char fit[256];
    float lx = rect->x + m->padding[0] + lh + m->spacing[0];
    controlFit(ctx, text, rect->x + rect->w - m->padding[0] - lx, fit, sizeof fit);
    controlText(ctx, fit, lx, controlTextTop(ctx, y, hh), c);
  }
  ctx->cursorX = rect->x + m->padding[0];
  // Spacing follows only an open heading, so collapsed ones stack without gaps.
  ctx->cursorY = y + hh + (*collapsed ? 0 : m->spacing[1]);
  return !*collapsed;
}

// Returns the y where the section's content starts, which is also the new cursor position.
float sectionHeading(Context *ctx, const Rect *rect, const char *text) {
  if (!ctx || !rect) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float hh = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
  section_rule(ctx, rect);
  float y = ctx->cursorY;
  char fit[256];
  controlFit(ctx, text, rect->w - 2 * m->padding[0], fit, sizeof fit);
  controlText(ctx, fit, rect->x + m->padding[0], controlTextTop(ctx, y, hh), section_text(ctx));
  ctx->cursorX = rect->x + m->padding[0];
  ctx->cursorY = y + hh + m->spacing[1];
  return ctx->cursorY;
}

// ---- Labels -----------------------------------------------------------------------------------

static void label_at(Context *ctx, const char *text, float x, const Color *c) {
  if (!ctx) return;
  // The huge width spares measuring the text for this question. The cursor advances even when
  // nothing is drawn, so layout does not depend on visibility.
  if (controlRendererFor(ctx, x, ctx->cursorY, 1e6f, controlLineHeight(ctx))) controlText(ctx, text, x, ctx->cursorY, c);
  contextAdvance(ctx, controlTextWidth(ctx, text), controlLineHeight(ctx), controlGap(ctx));
}

void label(Context *ctx, const char *text) { label_at(ctx, text, ctx ? ctx->cursorX : 0, controlColor(ctx, CC_LABEL_TEXT)); }
void labelHeading(Context *ctx, const char *text) {
  label_at(ctx, text, ctx ? ctx->cursorX : 0, controlColor(ctx, CC_LABEL_HEADING));
}
void labelColored(Context *ctx, const char *text, const Color *color) {
  label_at(ctx, text, ctx ? ctx->cursorX : 0, color ? color : controlColor(ctx, CC_LABEL_TEXT));
}

// The cursor moves by the width of the shortened text, not by the given width.
void labelFit(Context *ctx, const char *text, float width) {
  char fit[256];
  controlFit(ctx, text, width, fit, sizeof fit);
  label(ctx, fit);
}

void labelAligned(Context *ctx, const char *text, int align) {
  if (!ctx) return;
  float w = controlTextWidth(ctx, text), x = ctx->cursorX;
  float left = ctx->originX, right = ctx->extentX;
  // Alignment uses the container's edges, not the cursor: between 10 and 210 a 50 wide text starts
  // at 85 centred or at 160 on the right. Other values keep the cursor position.
  if (align == 1) x = left + (right - left - w) / 2;
  else if (align == 2) x = right - w;
  controlText(ctx, text, x, ctx->cursorY, controlColor(ctx, CC_LABEL_TEXT));
  contextAdvance(ctx, w, controlLineHeight(ctx), controlGap(ctx));
}

// Draws a capitalised copy of at most 254 bytes. ASCII letters and the accented Latin letters
// encoded with lead byte C3 are converted; other bytes pass through unchanged.
void labelCaption(Context *ctx, const char *text) {
  if (!ctx || !text) return;
  char up[255];
  int n = 0;
  for (const unsigned char *p = (const unsigned char *)text; *p;) {
    unsigned char b = *p;
    if (b == 0xC3 && p[1] >= 0xA0 && p[1] <= 0xBE) {
      if (n + 2 > (int)sizeof up - 1) break;  // a pair that does not fit whole is dropped
      up[n++] = (char)0xC3;
      // Capitals lie 32 below their small letters here too: C3 A9 (é) becomes C3 89 (É). B7 is the
      // division sign and has no capital. BF (ÿ) is outside the tested range because its capital
      // has another lead byte.
      up[n++] = (char)(p[1] == 0xB7 ? p[1] : p[1] - 32);
      p += 2;
      continue;
    }
    if (n + 1 > (int)sizeof up - 1) break;
    up[n++] = (char)(b >= 'a' && b <= 'z' ? b - 32 : b);
    p++;
  }
  up[n] = 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float f = m->caption_scale > 0 ? m->caption_scale : 1;
  float w = ctx->font ? fontTextWidthTracked(ctx->font, up, f, m->caption_tracking) : 0;
  float h = controlLineHeight(ctx) * f;
  Renderer *r = controlRenderer(ctx);
  if (r && ctx->font) fontDrawTracked(r, ctx->font, up, ctx->cursorX, ctx->cursorY, f, m->caption_tracking,
                                      controlColor(ctx, CC_LABEL_CAPTION));
  contextAdvance(ctx, w, h, controlGap(ctx));
}

// Line breaks count as plain spaces, so text cannot force a new line in a paragraph.
static int is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

void labelParagraph(Context *ctx, const char *text, float width) {
  if (!ctx) return;
  if (!text) text = "";
  float lh = controlLineHeight(ctx);
  // Line scales of 1 or less are ignored, so lines never overlap.
  float scale = ctx->font && ctx->font->lineScale > 1 ? ctx->font->lineScale : 1;
  float pitch = lh * scale;
  float space = controlTextWidth(ctx, " ");
  float x0 = ctx->cursorX, top = ctx->cursorY;
  float pos = 0, widest = 0;
  int lines = 1, inLine = 0;
  const Color *c = controlColor(ctx, CC_LABEL_TEXT);
  const char *p = text;
  while (*p) {
    while (*p && is_space((unsigned char)*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_space((unsigned char)*p)) p++;
    char word[256];
    int n = (int)(p - start);
    if (n > (int)sizeof word - 1) {
      // Cuts an overlong word at a character boundary within 255 bytes; p is already past the
      // word, so its rest is not drawn.
      n = (int)utf8Boundary(start, sizeof word - 1);
    }
    memcpy(word, start, (size_t)n);
    word[n] = 0;
    float ww = controlTextWidth(ctx, word);
    // In a width of 100 with spaces of 5, a word of 60 followed by one of 45 would reach 110, so
    // the second wraps. The inLine test puts a word wider than the paragraph on its line anyway
    // instead of leaving an empty line before it.
    if (inLine && pos + ww > width) {
      lines++;
      pos = 0;
      inLine = 0;
    }
    // Extra pitch is split above and below the text: with line height 16 and scale 1.5 the second
    // line is drawn at 24 + 4 below the top.
    controlText(ctx, word, x0 + pos, top + pitch * (float)(lines - 1) + (pitch - lh) / 2, c);
    if (pos + ww > widest) widest = pos + ww;
    pos += ww + space;
    inLine = 1;
  }
  // Empty text still takes one line, since lines starts at 1.
  contextAdvance(ctx, widest, pitch * (float)lines, controlGap(ctx));
}

// ---- Modal dialog frame -----------------------------------------------------------------------

static const Color *slot_color(Context *ctx, const char *name, int fallback) {
  // An unknown slot name falls back to the built-in colour; a known one uses the context's table,
  // or the slot's default when there is no table.
  int i = themeColorSlotIndex(name);
  if (i < 0) return controlColor(ctx, fallback);
  return ctx->colorSlots ? &ctx->colorSlots[i].color : themeColorSlotDefault(i);
}

static const double kSheetSlideMs = 220;

// Unless the size is fixed, body runs twice per call, once to measure and once for real, so it
// must lay out the same content both times. A zero rectangle means that no dialog was shown.
Rect dialogModal(Context *ctx, const Rect *area, const char *title, DialogBodyFn body, void *user, int flags,
                 float width, float height) {
  Rect box{0, 0, 0, 0};
  if (!ctx || !area || !body) return box;
  const ThemeMetrics *m = controlMetrics(ctx);
  float lh = controlLineHeight(ctx);
  float titleH = title && title[0] ? m->padding[1] + lh : 0;
  float w = width, h = height;
  if (!(flags & DIALOG_FIXED_SIZE)) {
    float cw = 0, chh = 0;
    // Tells a failed start from a measuring pass that was already running: only if the flag was
    // clear before and is still clear did contextMeasureBegin fail.
    int nested = ctx->measurePass;
    contextMeasureBegin(ctx);
    if (!nested && !ctx->measurePass) {  // no room to measure: the dialog waits for another frame
      static int warned;
      if (!warned++) KVT_LOG(LOG_WARN, kSrc, "dialog: no memory to measure \"%s\"; not shown", title ? title : "");
      ctx->redrawRequested = 1;
      return box;
    }
    containerBeginColumn(ctx);
    body(ctx, user);
    containerPop(ctx);
    contextMeasureEnd(ctx);
    contextMeasuredSize(ctx, &cw, &chh);
    // The wider of title and content decides, plus padding on both sides.
    w = fmaxf(2 * m->padding[0] + controlTextWidth(ctx, title), cw + 2 * m->padding[0]);
    h = 2 * m->padding[1] + titleH + chh;
  }
  w = fminf(w, area->w);
  h = fminf(h, area->h);
  box = Rect{area->x + (area->w - w) / 2, area->y + (area->h - h) / 2, w, h};
  // Leaving measuring passes out also keeps them from touching the static slide state below.
  int sheet = ctx->sizeClassComputed && ctx->sizeClass == 0 && !ctx->measurePass && !(flags & DIALOG_NO_SHEET);
  if (sheet) {
    Rect safe;
    contextSafeArea(ctx, &safe);
    float l = fmaxf(area->x, safe.x), t = fmaxf(area->y, safe.y);
    float r = fminf(area->x + area->w, safe.x + safe.w), b = fminf(area->y + area->h, safe.y + safe.h);
    // The sheet fills the overlap of the area and the safe area, replacing the measured size; the
    // minimum of 1 covers rectangles that do not overlap.
    box = Rect{l, t, fmaxf(1.0f, r - l), fmaxf(1.0f, b - t)};
    // On touch the sheet slides up from one box height below; it restarts for another body or
    // when the previous sheet was not shown in the last frame.
    static DialogBodyFn lastBody;
    static int64_t lastFrame = -10;
    static uint64_t slideStart;
    int64_t frames = ctx->framesPresented;
    if (body != lastBody || (frames != lastFrame && frames != lastFrame + 1)) slideStart = contextClockNs();
    lastBody = body;
    lastFrame = frames;
    if (ctx->pointerKind == POINTER_TOUCH && slideStart) {
      uint64_t now = contextClockNs();
      double t = now > slideStart ? (double)(now - slideStart) / 1e6 : 0;
      if (t < kSheetSlideMs) {
        float k = 1 - (float)(t / kSheetSlideMs);
        // Halfway, at 110 ms, k is 0.5 and its cube 0.125, so a 600 high sheet is still 75 too
        // low. The redraw request keeps frames coming until the slide ends.
        box.y += box.h * k * k * k;  // 1 - ease-out of the elapsed share
        ctx->redrawRequested = 1;
      }
    }
  }
  // Modal state, focus trap and container are opened in this order and closed in reverse after the
  // body.
  contextModalBegin(ctx);
  Renderer *rr = controlRenderer(ctx);
  if (rr) {
    if (!(flags & DIALOG_NO_DIM) && !controlSkin(ctx, "dialog_dim", area->x, area->y, area->w, area->h, 0, 0))
      drawRect(rr, area->x, area->y, area->w, area->h, controlColor(ctx, CC_DIALOG_DIM));
    if (!controlSkin(ctx, "dialog", box.x, box.y, box.w, box.h, 0, 0)) {
      drawRoundRect(rr, box.x, box.y, box.w, box.h, m->rounding, slot_color(ctx, "dialog.bg", CC_PANEL_BG));
      drawRoundRectOutline(rr, box.x, box.y, box.w, box.h, m->rounding, controlColor(ctx, CC_BUTTON_BORDER),
                           m->border_width > 0 ? m->border_width : 1);
    }
    if (titleH > 0) {
      char fit[256];
      controlFit(ctx, title, box.w - 2 * m->padding[0], fit, sizeof fit);
      controlText(ctx, fit, box.x + m->padding[0], box.y + m->padding[1], controlColor(ctx, CC_LABEL_TEXT));
    }
  }
  ctx->cursorX = box.x + m->padding[0];
  ctx->cursorY = box.y + m->padding[1] + titleH;
  // The body's address identifies the trap, so a dialog keeps the same one from frame to frame.
  focusTrapBegin(ctx, (const void *)body);
  containerBeginColumn(ctx);
  if (sheet && ctx->containerDepth > 0) ctx->extentX = ctx->originX + fmaxf(0.0f, box.w - 2 * m->padding[0]);
  body(ctx, user);
  containerPop(ctx);
  focusTrapEnd(ctx);
  contextModalEnd(ctx);
  return box;
}

// ---- History list -----------------------------------------------------------------------------

static const float kHistoryRow = 24;

// Returns the row clicked in this call or -1. It does not move current itself; the caller applies
// the step and passes the new index next time.
int historyList(Context *ctx, ScrollBarState *scroll, const Rect *rect, int count, int current,
                const char *(*text)(int index, void *user), void *user) {
  if (!ctx || !scroll || !rect || !text || count <= 0) return -1;
  const ThemeMetrics *m = controlMetrics(ctx);
  // Leaves 4 free above and below, and the scroll bar's width at the right whether or not the rows
  // need scrolling.
  Rect list{rect->x, rect->y + 4, rect->w - m->scrollbar_width, rect->h - 8};
  float content = kHistoryRow * (float)count;
  if (current >= 0 && current < count) {
    float top = kHistoryRow * (float)current;
    if (top < scroll->offset) scroll->offset = top;
    else if (top + kHistoryRow > scroll->offset + list.h) scroll->offset = top + kHistoryRow - list.h;
  }
  scrollbarInteract(ctx, scroll, rect->x, list.y, rect->w, list.h, content, list.h, 0, &list);
  int clicked = -1;
  Renderer *r = controlRenderer(ctx);
  if (ctx->renderer) rendererClipPush(ctx->renderer, list.x, list.y, list.w, list.h);
  int first = (int)(scroll->offset / kHistoryRow);
  for (int i = first < 0 ? 0 : first; i < count; i++) {
    float y = list.y + kHistoryRow * (float)i - scroll->offset;
    if (y >= list.y + list.h) break;
    // All rows use the same label, so the index goes on the id stack to tell them apart; it is
    // popped at once, before anything else makes an id.
    contextPushId(ctx, (uint32_t)(i + 1));
    uint32_t id = contextMakeId(ctx, "history row");
    contextPopId(ctx);
    int over = controlHit(ctx, list.x, y, list.w, kHistoryRow, id);
    if (ctx->activeId == id && (ctx->released & 1)) {
      ctx->activeId = 0;
      // A click on the current row or the end of a touch scroll is not reported, though the press
      // is released all the same.
      if (over && i != current && !ctx->touchMoved) clicked = i;
    }
    if (r) {
      if (i == current) drawRect(r, list.x, y, list.w, kHistoryRow, slot_color(ctx, "history.row_current", CC_LISTBOX_SELECTED));
      else if (over) drawRect(r, list.x, y, list.w, kHistoryRow, slot_color(ctx, "history.row_hover", CC_LISTBOX_HOVER));
      char fit[256];
      controlFit(ctx, text(i, user), list.w - 8, fit, sizeof fit);
      // Rows after the current one get the colour for future steps.
      const Color *c = i > current ? slot_color(ctx, "history.text_future", CC_LABEL_TEXT) : controlColor(ctx, CC_LABEL_TEXT);
      controlText(ctx, fit, list.x + 4, controlTextTop(ctx, y, kHistoryRow), c);
    }
  }
  if (ctx->renderer) rendererClipPop(ctx->renderer);
  // Drawn after the clip is popped, because the bar lies outside the list rectangle.
  scrollbarDraw(ctx, scroll, rect->x, list.y, rect->w, list.h, content, list.h, 0);
  return clicked;
}
