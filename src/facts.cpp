// Pages: game page facts.
#include "facts.h"

#include <stdio.h>
#include <string.h>

#include "catalog.h"
#include "ui_texts.h"

// Turns a game's facts into display text: language codes by their place in a fixed table, player
// limits into one of three patterns.
const char *languageName(const char *code) {
  static const char *const codes[9] = {"fi", "en", "sv", "de", "fr", "es", "it", "ru", "pl"};
  if (!code || !code[0]) return "";
  for (int i = 0; i < 9; i++)
    if (_stricmp(code, codes[i]) == 0) return uiText(207 + i);
  return code;
}

void factsPlayersText(const GameRecord *g, char out[64]) {
  int lo = g->minValid && g->minPlayers >= 2 ? g->minPlayers : 1;
  int hi = g->maxValid ? g->maxPlayers : g->singleOnly ? 1 : 2;
  // A missing maximum defaults to 1 or 2, so a minimum of 4 lifts it to 4.
  if (hi < lo) hi = lo;
  if (lo == 1 && hi == 1)
    snprintf(out, 64, "%s", uiText(19));
  else if (lo < hi)
    snprintf(out, 64, uiText(21), lo, hi);
  else
    snprintf(out, 64, uiText(20), lo);
}
