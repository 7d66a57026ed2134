// Pages: game page facts.
#include "pages/facts.h"

#include <stdio.h>
#include <string.h>

#include "launcher/catalog.h"
#include "controls/control.h"
#include "core/string_util.h"
#include "pages/nav.h"
#include "pages/term_picker.h"
#include "ui/theme.h"
#include "launcher/ui_texts.h"

// Opens the browse page at a term's game list.
static void factsTermOpen(Launcher *l, int32_t list, int32_t term) {
  navOpenPage(l, PAGE_BROWSE);
  navOpenBrowse(l, list, term);
}

// The picker's actions on the game page (user: the Launcher; the picker's context is the game
// id): a hit adds its term to the game.
static int factsAddDim(void *user, const TermPicker *tp, const TermHit *hit) {
  // The picker hands over a game id, while the membership calls take a position in the live half,
  // so the id is looked up here first.
  Launcher *l = (Launcher *)user;
  const CatalogHalf *half = &l->catalog.live;
  int32_t pos = -1;
  for (int32_t i = 0; i < half->count; i++)
    if (half->records[i].id == tp->context) pos = i;
  // A game that is not in the live half gives 1, the same answer as for a term the game already
  // has.
  if (pos < 0) return 1;
  return selaaIsMember(&l->requests, &l->catalog, pos, hit->list, hit->term);
}
// Looks the position up again from the id at the moment of the choice, because the position may
// differ from the one at an earlier call. An id that is not in the live half adds nothing. The
// administrator flag passed on needs both a signed-in account and its administrator mark.
static void factsAddChoose(void *user, const TermPicker *tp, const TermHit *hit) {
  Launcher *l = (Launcher *)user;
  const CatalogHalf *half = &l->catalog.live;
  for (int32_t i = 0; i < half->count; i++)
    if (half->records[i].id == tp->context)
      selaaTermAddToGame(&l->requests, &l->catalog, l->account.signedIn && l->account.administrator, i, hit->list,
                         hit->term);
}

const char *languageName(const char *code) {
  // The order is tied to the text ids: entry i is named by UI_FINNISH + i, so "DE" matches index 3
  // and gives UI_FINNISH + 3. A code added here needs its text at the same offset, and the 9 in
  // the loop must follow.
  static const char *const codes[9] = {"fi", "en", "sv", "de", "fr", "es", "it", "ru", "pl"};
  if (!code || !code[0]) return "";
  for (int i = 0; i < 9; i++)
    if (_stricmp(code, codes[i]) == 0) return uiText(UI_FINNISH + i);
  // Returns the caller's own pointer, so the result lives no longer than the code passed in.
  return code;
}

void factsPlayersText(const GameRecord *g, char out[64]) {
  // A missing minimum, or one below 2, counts as 1. A missing maximum counts as 1 for a singleOnly
  // game and as 2 otherwise.
  int lo = g->minValid && g->minPlayers >= 2 ? g->minPlayers : 1;
  int hi = g->maxValid ? g->maxPlayers : g->singleOnly ? 1 : 2;
  // Keeps the range from running backwards: a minimum of 4 without a maximum gives lo 4 and hi 2,
  // then hi 4, and the text names 4 players. A valid maximum of 0 becomes 1 in the same way.
  if (hi < lo) hi = lo;
  if (lo == 1 && hi == 1)
    snprintf(out, 64, "%s", uiText(UI_ONE_PLAYER));
  else if (lo < hi)
    snprintf(out, 64, uiText(UI_PLAYER_RANGE), lo, hi);
  else
    snprintf(out, 64, uiText(UI_N_PLAYERS), lo);
}

int factsRows(const GameRecord *g, char year[16], char players[64], FactRow rows[FACT_ROWS_MAX]) {
  // An empty year makes the filter below drop the row, so an unknown year (0 or less) shows
  // nothing.
  year[0] = 0;
  if (g->year > 0) snprintf(year, 16, "%d", g->year);
  factsPlayersText(g, players);
  // The rows hold pointers into the game record and the two caller buffers, without copying the
  // text. All three must stay alive and unchanged as long as the rows are used.
  const FactRow all[FACT_ROWS_MAX] = {
      {UI_YEAR, FACT_PLAIN, year},
      {UI_STATE, FACT_PLAIN, g->status},
      {UI_DEVELOPER, TERM_DEVELOPERS, g->developers},
      {UI_PUBLISHER, TERM_PUBLISHERS, g->publishers},
      {UI_PLATFORM, FACT_PLAIN, g->platforms},
      {UI_PLAYERS, FACT_PLAIN, players},
      {UI_GAME_MODES, FACT_PLAIN, g->multiplayerModes},
      {UI_GENRES, TERM_GENRES, g->genres},
      {UI_THEMES, TERM_THEMES, g->themes},
      {UI_TAGS, TERM_TAGS, g->tags},
      {UI_LANGUAGES, TERM_LANGUAGES, g->languages},
      {UI_LICENCE, FACT_PLAIN, g->licenses},
      {UI_HOME_TOWN, FACT_PLAIN, g->locations},
  };
  int n = 0;
  for (const FactRow &r : all)
    if (r.value && r.value[0]) rows[n++] = r;
  return n;
}

int factsTermLink(const Catalog *catalog, int32_t list, const char *name, int32_t position) {
  // A list of FACT_PLAIN (-1) fails the range check here, before it could index the term lists.
  if (list < 0 || list >= TERM_LIST_COUNT || !name || !name[0]) return -1;
  const CatalogTermListData *terms = &catalog->live.terms[list];
  for (int i = 0; i < terms->count; i++) {
    const CatalogTerm *t = &terms->items[i];
    // A term without a name is passed over. The comparison ignores case, so a value may be spelled
    // differently from the catalogue.
    if (!t->name || _stricmp(t->name, name) != 0) continue;
    for (int k = 0; k < t->count; k++)
      if (t->games[k] == position) return i;
    // The first term with the name settles the answer: if its games lack the position, later terms
    // are not tried and the part stays plain text.
    return -1;
  }
  return -1;
}

namespace {
// One part of a term value: a link to its term or plain text, flowed from the value's left edge.
struct FactFlow {
  Context *ctx;
  Launcher *l;
  Font *font;
  Renderer *r;
  // left and right bound the value column, x and y are the pen where the next part goes, and line
  // is the step down to a new row.
  float left, right, x, y, line;
  // Parts placed so far; a value above 0 means that the next part needs a separator or a new line.
  int parts;
};

// Measuring and drawing share this code up to the pen movement, so both break lines at the same
// places and the measured height fits the drawn one.
void factsPart(FactFlow *f, int32_t list, const char *part, int32_t position, int draw, uint32_t id) {
  const UiColors *c = uiColors();
  int term = factsTermLink(&f->l->catalog, list, part, position);
  char shown[260];
  if (term >= 0) {
    // A linked part shows the catalogue's spelling instead of the value's. Developer and publisher
    // names stay exactly as stored, the other lists are capitalized.
    const char *name = f->l->catalog.live.terms[list].items[term].name;
    if (list == TERM_DEVELOPERS || list == TERM_PUBLISHERS) snprintf(shown, sizeof shown, "%s", name);
    else uiCapitalize(name, shown, sizeof shown);
  } else {
    snprintf(shown, sizeof shown, "%s", part);
  }
  float sep = f->parts ? fontTextWidth(f->font, ", ") : 0;
  float w = fontTextWidth(f->font, shown);
  // The separator counts in the fit. With right 500, x 450, a separator of 8 and a part of 60, the
  // end would be 518, so the part moves to the left edge of the next line and the separator is
  // dropped.
  if (f->parts && f->x + sep + w > f->right) {
    f->x = f->left;
    f->y += f->line;
    sep = 0;
  }
  if (sep > 0) {
    if (draw && f->r) fontDrawText(f->r, f->font, ", ", f->x, f->y, &c->textDim);
    f->x += sep;
  }
  char fit[260];
  snprintf(fit, sizeof fit, "%s", shown);
  // A part wider than a whole line cannot be helped by wrapping, so it is cut to the column width;
  // shown keeps the full name for the label and the tooltip.
  if (w > f->right - f->left) w = fontFitEllipsis(f->font, shown, 1.0f, f->right - f->left, fit, sizeof fit);
  f->parts++;
  // Leaves before controlClick, so a measuring pass moves the pen but handles no clicks.
  if (!draw) {
    f->x += w;
    return;
  }
  if (term < 0) {
    if (f->r) fontDrawText(f->r, f->font, fit, f->x, f->y, &c->text);
    f->x += w;
    return;
  }
  Rect rect = {f->x, f->y, w, f->line};
  ControlState st = {};
  contextSetHitLabel(f->ctx, shown);
  int clicked = controlClick(f->ctx, id, &rect, 1, 0, &st);
  const Color *col = st.hovered ? &c->highlight : &c->accent;
  if (f->r) {
    fontDrawText(f->r, f->font, fit, f->x, f->y, col);
    if (st.hovered) drawRect(f->r, f->x, f->y + fontAscent(f->font) + 2, w, 1, col);
  }
  // The tooltip is needed just when the ellipsis cut something off, which shows as a difference
  // between the two strings.
  if (st.hovered && strcmp(fit, shown) != 0) contextTooltip(f->ctx, shown);
  if (clicked) factsTermOpen(f->l, list, term);
  f->x += w;
}
}  // namespace

float gamePageFacts(Context *ctx, Launcher *l, int32_t position, const FactRow *rows, int count, float x, float y,
                    float width, int draw) {
  if (count <= 0) return 0;
  const UiColors *c = uiColors();
  Font *label = uiFace(ctx, UI_FACE_SECTION), *font = contextFont(ctx);
  float line = fontLineHeight(font);
  // The label column is as wide as the widest label, measured in upper case with the same 1.4
  // tracking that draws it; other values here would let labels run into the values.
  float column = 0;
  char upper[128];
  for (int i = 0; i < count; i++) {
    utf8Upper(uiText(rows[i].label), upper, sizeof upper);
    float w = fontTextWidthTracked(label, upper, 1.0f, 1.4f);
    if (w > column) column = w;
  }
  column += 14;
  // The table's height is not known before the rows are laid out, so a very tall area is asked
  // for. With draw 0 the renderer stays null and the drawing calls below are skipped.
  Renderer *r = draw ? controlRendererFor(ctx, x, y, width, 100000) : nullptr;
  float top = y, valueW = width - column;
  for (int i = 0; i < count; i++) {
    const FactRow *row = &rows[i];
    if (r) {
      utf8Upper(uiText(row->label), upper, sizeof upper);
      fontDrawTracked(r, label, upper, x, fontCenterY(label, y + 7, line), 1.0f, 1.4f, &c->textDim);
    }
    float h = line;
    if (row->list == FACT_PLAIN) {
      float ww = 0, wh = 0;
      fontWrapSize(font, row->value, valueW, &ww, &wh);
      if (r) fontDrawWrapped(r, font, row->value, x + column, y + 7, valueW, wh + 1, 0, 0, &c->text);
      if (wh > h) h = wh;
    } else {
      FactFlow f = {ctx, l, font, r, x + column, x + width, x + column, y + 7, line, 0};
      // Gives each row its own id scope, since the link ids come from the text: a studio that is
      // both developer and publisher would otherwise get the same id twice.
      contextPushId(ctx, (uint32_t)(0xFAC70000u + (uint32_t)i * 256u));
      const char *s = row->value;
      for (int part = 0; *s && part < 256; part++) {
        const char *end = strstr(s, ", ");
        size_t n = end ? (size_t)(end - s) : strlen(s);
        char text[260];
        // Leaves room for the terminator: a part longer than 259 bytes is shortened, and uiCutUtf8
        // then handles the cut end.
        if (n > sizeof text - 1) n = sizeof text - 1;
        memcpy(text, s, n);
        text[n] = 0;
        uiCutUtf8(text, n);
        if (text[0]) factsPart(&f, row->list, text, position, draw, contextMakeId(ctx, text));
        // Steps on from the real separator and not from the shortened length, so the rest of a
        // long part does not come back as a part of its own.
        s = end ? end + 2 : s + strlen(s);
      }
      contextPopId(ctx);
      if (f.y + line - (y + 7) > h) h = f.y + line - (y + 7);
    }
    // The 14 covers the 7 above the text, where the values start, and 7 below it.
    y += h + 14;
    if (r && i + 1 < count) {
      const Color rule = {1, 1, 1, 0.05f};
      drawRect(r, x, y - 1, width, 1, &rule);
    }
  }
  return y - top;
}

float gamePageCategories(Context *ctx, Launcher *l, TermPicker *picker, int32_t position, float x, float y, float width,
                         int draw) {
  // The position indexes the live records directly below, so one outside them ends the call with
  // height 0.
  if (position < 0 || position >= l->catalog.live.count) return 0;
  const GameRecord *g = &l->catalog.live.records[position];
  const UiColors *c = uiColors();
  if (draw) {
    Renderer *r = controlRendererFor(ctx, x, y, width, 28);
    Font *face = uiFace(ctx, UI_FACE_SECTION);
    char upper[64];
    utf8Upper(uiText(UI_CATEGORIES), upper, sizeof upper);
    if (r) fontDrawTracked(r, face, upper, x + (width - fontTextWidthTracked(face, upper, 1.0f, 2.0f)) / 2,
                           fontCenterY(face, y, 28), 1.0f, 2.0f, &c->accent);
  }
  static const int32_t kLists[4] = {TERM_GENRES, TERM_THEMES, TERM_TAGS, TERM_LANGUAGES};
  Font *f = uiFace(ctx, UI_FACE_SMALL);
  float cx = x, cy = y + 36;
  int chips = 0;
  int admin = l->account.signedIn && l->account.administrator;
  for (int32_t list : kLists) {
    const CatalogTermListData *terms = &l->catalog.live.terms[list];
    for (int32_t i = 0; i < terms->count; i++) {
      const CatalogTerm *t = &terms->items[i];
      // Terms with a zero id get no chip. Membership is asked from selaaIsMember and not read from
      // the term's game list, so that requests under way count too.
      if (t->termId == 0 || !selaaIsMember(&l->requests, &l->catalog, position, list, i)) continue;
      char name[160], fit[320];
      uiCapitalize(t->name ? t->name : "", name, sizeof name);
      // The name may take the width less the 36 that the chip adds around it, so even the longest
      // chip fits on one row.
      float tw = fontFitEllipsis(f, name, 1.0f, width - 36, fit, sizeof fit);
      float cw = tw + 36;
      // The first chip never wraps, which would leave an empty row above it.
      if (chips && cx + cw > x + width) cx = x, cy += 28;
      // The id joins list and index, so chips of different lists differ while a list has fewer
      // than 65536 terms: list 2 with index 5 gives 131078. The + 1 keeps it from being 0.
      TermChip chip = {(uint32_t)(list * 65536 + i + 1), name, nullptr, cx, cy, cw, draw, fit};
      // The order of the tests matters: a measuring pass never reaches the chip, and the chip is
      // drawn for any user, while the toggle needs an administrator.
      if (draw && termPickerChip(ctx, UI_FACE_SMALL, &chip) && admin) {
        int32_t touched[SELAA_TOUCHED_MAX], touchedCount = 0;
        selaaMemberToggle(&l->requests, &l->catalog, position, list, i, touched, &touchedCount);
      }
      cx += cw + 4;
      chips++;
    }
  }
  // Without chips the add box moves up to where the first chip row would have been.
  float stripY = chips ? cy + 36 : y + 36;
  const TermPickerActions add = {factsAddDim, factsAddChoose, l};
  if (draw) termPickerStrip(ctx, l, picker, 0, g->id, &add, x, stripY, width);
  // The box's height is worked out from the font and the padding, not taken from the strip, so the
  // result is the same when nothing is drawn.
  return stripY + fontLineHeight(contextFont(ctx)) + 2 * controlMetrics(ctx)->textbox_pad_y - y;
}
