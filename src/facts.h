// Pages: the game page's facts: language names and the players text.
#pragma once
#include <stddef.h>

struct GameRecord;

// The Finnish name of a language code (fi, en, sv, de, fr, es, it, ru, pl; any case); "" for a
// missing or empty code; any other code as it is.
const char *languageName(const char *code);
// "1 pelaaja", "%d–%d pelaajaa" or "%d pelaajaa" of a game's player limits into out (64 bytes).
void factsPlayersText(const GameRecord *game, char out[64]);
