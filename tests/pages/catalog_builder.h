// An in-memory live catalogue for page tests: games and terms added by hand.
#pragma once
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "launcher/catalog.h"

struct CatalogBuilder {
  Catalog catalog{};
  std::vector<GameRecord> games;
  std::deque<std::string> texts;
  std::vector<CatalogTerm> terms[TERM_LIST_COUNT];
  std::deque<std::vector<int32_t>> members;

  const char *keep(const std::string &s) {
    texts.push_back(s);
    return texts.back().c_str();
  }
  // Adds a game; returns its catalogue position.
  int game(int32_t id, const std::string &title, int32_t year = 1990, int32_t changed = 0) {
    GameRecord g{};
    g.id = id;
    g.title = keep(title);
    g.year = year;
    g.changed = changed;
    g.coverImage = keep("http://127.0.0.1/covers/" + std::to_string(id) + ".png");
    g.developers = keep("");
    games.push_back(g);
    return (int)games.size() - 1;
  }
  // Adds a term with its games' positions; returns its index in the list.
  int term(int list, const std::string &name, std::vector<int32_t> positions, int32_t termId = -1) {
    members.push_back(std::move(positions));
    CatalogTerm t{};
    t.name = keep(name);
    t.image = keep("");
    t.termId = termId < 0 ? 1000 + (int32_t)terms[list].size() + 100 * list : termId;
    t.count = (int32_t)members.back().size();
    t.capacity = t.count;
    t.games = members.back().data();
    terms[list].push_back(t);
    return (int)terms[list].size() - 1;
  }
  // Points the live half at the vectors (call after the last addition).
  Catalog *live() {
    catalog.live.records = games.data();
    catalog.live.count = (int32_t)games.size();
    for (int l = 0; l < TERM_LIST_COUNT; l++) {
      catalog.live.terms[l].items = terms[l].data();
      catalog.live.terms[l].count = (int32_t)terms[l].size();
    }
    catalog.loadState = CATALOG_LOADED;
    return &catalog;
  }
};
