// Pages: the game page's facts: the facts table with its term links, the categories panel of
// administrators, language names and the players text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher.h"
#include "pages/ui.h"

struct GameRecord;
struct TermPicker;

enum { FACT_ROWS_MAX = 13, FACT_PLAIN = -1 };

// One row of the facts table: a uiTexts label, a term list (FACT_PLAIN for plain text) and the
// value (a term list's value is a ", "-separated list of term names).
struct FactRow {
  int32_t label;
  int32_t list;
  const char *value;
};

// The Finnish name of a language code (fi, en, sv, de, fr, es, it, ru, pl; any case); "" for a
// missing or empty code; any other code as it is.
const char *languageName(const char *code);
// "1 pelaaja", "%d–%d pelaajaa" or "%d pelaajaa" of a game's player limits into out (64 bytes).
void factsPlayersText(const GameRecord *game, char out[64]);
// The rows of a game with a value, in their fixed order (year, status, developers, publishers,
// platforms, players, modes, genres, themes, tags, languages, licenses, locations); year and
// players are formatted into the caller's buffers. The count.
int factsRows(const GameRecord *game, char year[16], char players[64], FactRow rows[FACT_ROWS_MAX]);
// The term of a list that a part of a value names (case ignored) when the term's games hold the
// position; its index, else -1.
int factsTermLink(const Catalog *catalog, int32_t list, const char *name, int32_t position);

// The facts table at (x, y) across width for the game at a catalogue position: its height (0
// without rows). With draw 0 it only measures. A click on a term link opens the browse page at
// that term.
float gamePageFacts(Context *ctx, Launcher *l, int32_t position, const FactRow *rows, int count, float x, float y,
                    float width, int draw);
// The categories panel of administrators at (x, y) across width: the title "Luokat", the game's
// genres, themes, tags and languages with hub ids as chips (a pending or running change decides),
// then the add box (the shared picker, adding to the game). A chip's click queues the term's
// removal from the game. Its height; with draw 0 it only measures.
float gamePageCategories(Context *ctx, Launcher *l, TermPicker *picker, int32_t position, float x, float y, float width,
                         int draw);
