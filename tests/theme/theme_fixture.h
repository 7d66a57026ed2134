// A theme read from a text in memory, freed with the test.
#pragma once
#include <string>

#include "ui/theme.h"

struct ThemeText {
  Theme *t = nullptr;
  int rc = 0;
  explicit ThemeText(const std::string &text, bool merge = false) {
    t = themeNew();
    rc = themeParseMemory(t, "mem/theme.toml", text.data(), text.size());
    if (merge && rc == 0) themeMergeAbsentSkins(t);
  }
  ~ThemeText() { themeFree(t); }
  ThemeText(const ThemeText &) = delete;
  ThemeText &operator=(const ThemeText &) = delete;
  int slot(const char *name) const { return themeColorSlotIndex(name); }
  const ColorSlot &s(const char *name) const { return t->slots[themeColorSlotIndex(name)]; }
};

// The error text of one reader run over the text (pass 1, then pass 2 as a file load does).
inline std::string readerErrorOf(const std::string &text) {
  Theme *t = themeNew();
  static ThemeReader r;
  themeReaderInit(&r, text.data(), text.size());
  themeParseText(&r, t, 1);
  themeReaderInit(&r, text.data(), text.size());
  themeParseText(&r, t, 2);
  if (!r.error) skinLayerFinish(t, &r);
  std::string out = r.error ? r.errorText : "";
  themeFree(t);
  return out;
}
