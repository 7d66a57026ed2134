// The skins built into the framework, read into every new theme and merged into loaded ones.
#pragma once
#include <stddef.h>

struct Theme;

extern const char kDefaultSkinsText[];
extern const size_t kDefaultSkinsTextSize;  // bytes before the NUL

// Reads the built-in text with the reader's second pass; an error is logged, what was read stays.
void themeLoadBuiltinSkins(Theme *theme);
