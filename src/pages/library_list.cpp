// Pages: library list and side-panel splitters.
#include "pages/library_list.h"

#include <string.h>

#include "pages/cards.h"
#include "controls/control.h"
#include "controls/scrollbar.h"
#include "runner/game_start.h"
#include "gpu/shapes.h"
#include "launcher/library.h"
#include "launcher/pump.h"
#include "pages/ui.h"
#include "pages/play_ask.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

// Draws the left column of the library page from l->page.titleOrder, a list of catalogue indices
// that libraryListBuild refills. libraryListSelect then checks the selection against that order,
// so it belongs after a rebuild; libraryListDraw walks the same order and hands visible entries to
// libraryListRow, which writes presses back to l->page.selectedGame. The splitter functions stand
// apart and change just the two widths passed to them.
constexpr float kRowHeight = 58, kHeadingHeight = 20, kCoverW = 40, kCoverH = 50;

int libraryListHas(const LauncherPageFields *p, int32_t index) {
  for (int32_t i = 0; i < p->titleOrderCount; i++)
    if (p->titleOrder[i] == index) return 1;
  return 0;
}

// Reads the record without a range check, so the index must already lie inside the live catalogue.
int libraryListInstalled(Launcher *l, int32_t index) {
  return libraryInstalled(libraryFind(&l->library, l->catalog.live.records[index].id));
}

// Input is handled before anything is painted, so a press counts even when no renderer comes back
// for the row.
void libraryListRow(Context *ctx, Launcher *l, int32_t index, float x, float y, float w) {
  const GameRecord *g = &l->catalog.live.records[index];
  const ThemeMetrics *m = controlMetrics(ctx);
  const UiColors *c = uiColors();
  float P = m->padding[0], S = m->spacing[0];
  // The game's id scopes the shared "game" label, so a row keeps its own control state when the
  // order changes.
  contextPushId(ctx, (uint32_t)g->id);
  uint32_t id = contextMakeId(ctx, "game");
  contextPopId(ctx);
  Rect row = {x, y, w, kRowHeight};
  ControlState st = {};
  int selected = l->page.selectedGame == index;
  if (controlPress(ctx, id, &row, 1, selected, &st)) l->page.selectedGame = index;
  if (contextDoubleClicked(ctx, id)) playAskStart(l, index, 0, nullptr, 1);
  // Read again because the press above may have just selected this row; the skin and title then
  // change in the same frame.
  selected = l->page.selectedGame == index;
  int state = (selected ? CONTROL_SELECTED : 0) | (st.active ? CONTROL_ACTIVE : 0) | (st.hovered ? CONTROL_HOVERED : 0);
  controlSkin(ctx, "vq_row", x, y, w, kRowHeight, state, 0);
  Renderer *r = controlRendererFor(ctx, x, y, w, kRowHeight);
  if (!r) return;
  Rect box = {x + 1.6f * P, y + 4, kCoverW, kCoverH};
  Texture *t = g->coverImage && g->coverImage[0] ? imageGetAt(&l->images, g->coverImage, IMAGE_SMALL, 0) : nullptr;
  if (t && t->width > 0 && t->height > 0) {
    // The smaller ratio fits the whole cover in the box: a 200 x 300 picture gets min(0.2, 0.167),
    // becomes 33.3 x 50 and is centred with 3.3 free on each side.
    float k = kCoverW / t->width < kCoverH / t->height ? kCoverW / t->width : kCoverH / t->height;
    float cw = t->width * k, ch = t->height * k;
    const Color white = {1, 1, 1, 1};
    drawTexture(r, box.x + (kCoverW - cw) / 2, box.y + (kCoverH - ch) / 2, cw, ch, t, &white, 0, 0, 1, 1);
  } else {
    const Color faint = {1, 1, 1, 0.06f};
    drawRect(r, box.x, box.y, box.w, box.h, &faint);
  }
  float tx = box.x + kCoverW + 1.5f * S;
  float room = w - (tx - x) - P - 1.5f * S;
  if (room < 1) return;
  char fit[512];
  Font *title = selected ? uiFace(ctx, UI_FACE_BOLD) : contextFont(ctx);
  fontFitEllipsis(title, g->title ? g->title : "", 1.0f, room, fit, sizeof fit);
  fontDrawText(r, title, fit, tx, fontCenterY(title, y + 8.12f, 24.36f), &c->text);
  Font *small = uiFace(ctx, UI_FACE_SMALL);
  fontFitEllipsis(small, g->platforms ? g->platforms : "", 1.0f, room, fit, sizeof fit);
  fontDrawText(r, small, fit, tx, fontCenterY(small, y + 30.16f, 19.72f), selected ? &c->accent : &c->textDim);
}

}  // namespace

void libraryListBuild(Launcher *l) {
  pumpTitleOrder(l);
}

void libraryListSelect(Launcher *l, int32_t loneGame) {
  LauncherPageFields *p = &l->page;
  int32_t sel = p->selectedGame;
  // The sel >= 0 test keeps "nothing selected" from matching a loneGame of -1.
  int lone = sel >= 0 && loneGame == sel && sel < l->catalog.live.count;
  if (lone || (sel >= 0 && libraryListHas(p, sel))) return;
  p->selectedGame = p->titleOrderCount > 0 ? p->titleOrder[0] : -1;
}

void libraryListDraw(Context *ctx, Launcher *l, float left, ScrollArea *scroll) {
  if (!scroll) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float H = contextLogicalHeight(ctx);
  Rect panel = {0, TOPBAR_HEIGHT, left, H - TOPBAR_HEIGHT};
  if (l->catalog.loadState < CATALOG_LOADED) {
    libraryRetryPanel(ctx, l, &panel, uiText(UI_GAMES_LOADING), nullptr);
    return;
  }
  if (l->catalog.loadState == CATALOG_CHECK_FAILED) {
    libraryRetryPanel(ctx, l, &panel, uiText(UI_GAMES_FAILED), l->catalog.lastError);
    return;
  }
  const LauncherPageFields *p = &l->page;
  if (p->titleOrderCount <= 0) return;
  // The list ends half a grab width before the panel edge, using the wider of the two metrics, so
  // its right side stays out of the splitter's zone.
  float grab = m->splitter_width > m->dock_splitter_grab ? m->splitter_width : m->dock_splitter_grab;
  float top = 84 + m->spacing[1] / 2;
  float width = left - grab / 2;
  contextSetCursorX(ctx, 0);
  contextSetCursorY(ctx, top);
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "games", scroll, width, H - top, 0, 0, 1);
  float w = f.viewWidth;
  int headed = 0;
  for (int32_t i = 0; i < p->titleOrderCount; i++) {
    int32_t index = p->titleOrder[i];
    // An index the live catalogue no longer covers is skipped and takes no height.
    if (index < 0 || index >= l->catalog.live.count) continue;
    float y = contextCursorY(ctx);
    // One heading is enough because installed games come first in the order: with A, B installed
    // and C, D not, it lands above C. Once it is placed, the folder lookup is skipped for the
    // remaining rows.
    if (!headed && !libraryListInstalled(l, index)) {
      headed = 1;
      uiHeading(ctx, f.x, y, w, uiText(UI_NOT_DOWNLOADED));
      contextAdvance(ctx, w, kHeadingHeight, 0);
      y = contextCursorY(ctx);
    }
    // Rows outside the view are not drawn and take no input, yet the cursor still advances past
    // them to keep the scroll height right. With f.y at 84, a row at y 20 ends at 78 and is
    // skipped.
    if (y + kRowHeight >= f.y && y <= f.y + f.viewHeight) libraryListRow(ctx, l, index, f.x, y, w);
    contextAdvance(ctx, w, kRowHeight, 0);
  }
  endScrollArea(ctx, scroll, &f);
}

// With 300 for the other panel, a window of 1280 gives 420, 1600 gives 740 cut to 520, and 900
// gives 40 raised to 200.
float libraryListSplitMax(float windowWidth, float otherWidth) {
  // The lower bound wins over a narrow window (the splitter would swap the bounds).
  float max = windowWidth - otherWidth - 560;
  max = max < 520 ? max : 520;
  return max > 200 ? max : 200;
}

// The left width is settled first and the right bound uses the new value. The right grip sits at W
// minus its width and takes direction -1, as that panel grows leftwards.
void libraryListSplitters(Context *ctx, float *leftWidth, float *rightWidth) {
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  float h = H - TOPBAR_HEIGHT;
  *leftWidth = splitter(ctx, contextMakeId(ctx, "sidegrip"), *leftWidth, TOPBAR_HEIGHT, h, *leftWidth, 1, 200,
                        libraryListSplitMax(W, *rightWidth));
  *rightWidth = splitter(ctx, contextMakeId(ctx, "sessionsgrip"), W - *rightWidth, TOPBAR_HEIGHT, h, *rightWidth, -1,
                         200, libraryListSplitMax(W, *leftWidth));
}
