// Launcher core: the table of the texts the launcher shows, addressed by row.
#pragma once

enum { UI_TEXT_COUNT = 479 };

// Rows 0..478, Finnish: shown as they are or used as a format with the arguments each row names.
extern const char *const uiTexts[UI_TEXT_COUNT];
// The same rows in English with the same conversions, row by row; nothing selects it.
extern const char *const uiTextsEnglish[UI_TEXT_COUNT];

// Row `index` of uiTexts; "" outside 0..478.
const char *uiText(int index);
