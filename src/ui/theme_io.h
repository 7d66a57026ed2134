// Theme writer: a theme as a theme file that the reader takes back into the same content, an
// export into a folder of its own with copies of its fonts, and content comparison. UI thread only.
#pragma once
#include <stddef.h>

struct Theme;

// 0 when the file was written; -1 otherwise (logged). The file is replaced through path + ".tmp",
// so a failure leaves an existing file as it was.
int themeSave(const Theme *theme, const char *path);
// Writes base/themes/NAME/theme.toml and base/themes/NAME/fonts/ with the fonts; 0 or -1 with the
// reason in err (emptied first, except for a null theme or an empty base).
int themeExport(const Theme *theme, const char *base, char *err, int errCap);
int themeEqual(const Theme *a, const Theme *b);  // 1 when the content is the same (NaN equals NaN)

typedef void (*ThemeDiffFn)(void *user, const char *line);
// Calls fn once per difference of the open theme a from b (fonts, palette, metrics, colour slots,
// skins, instance count); the number of calls.
int themeDiff(const Theme *a, const Theme *b, ThemeDiffFn fn, void *user);

// The number text of the writer (at most 35 characters): integers as such, else the shortest %g
// that reads back as the same float.
void themeFormatNumber(char out[36], float x);
