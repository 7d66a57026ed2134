// Small builders and printers for the dock tests.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>

#include "controls/dock.h"

// A heap group holding one entry per type; the title is the type's name past `skip` bytes.
inline TabGroup *dockFixtureGroup(std::initializer_list<PanelType *> types, size_t skip = 0, void *user = nullptr) {
  TabGroup *g = (TabGroup *)malloc(sizeof(TabGroup));
  tabGroupInit(g);
  for (PanelType *t : types) tabGroupAdd(g, t, user, strlen(t->name) > skip ? t->name + skip : t->name);
  return g;
}

// A tree's shape: leaves as their entries' type names (past `skip` bytes) joined by ',', splits
// as (a|b) side by side and (a/b) stacked.
inline std::string dockFixtureShape(const DockNode *n, size_t skip) {
  if (!n) return "-";
  if (n->kind == DOCK_LEAF) {
    std::string s;
    for (int i = 0; n->group && i < n->group->count; i++)
      s += (i ? "," : "") + std::string(n->group->entries[i].type->name + skip);
    return s;
  }
  return "(" + dockFixtureShape(n->a, skip) + (n->kind == DOCK_SPLIT_H ? "|" : "/") + dockFixtureShape(n->b, skip) +
         ")";
}

inline std::string dockFixtureJson(const DockNode *n) {
  TextBuilder tb = {};
  dockTreeWrite(&tb, n);
  std::string s = tb.data ? tb.data : "";
  free(tb.data);
  return s;
}
