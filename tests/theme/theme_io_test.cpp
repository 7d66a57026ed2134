/*
 * Checks that themes survive being saved and read back, and what save, export, equality and diff
 * do at their edges. Round trips compare first the parsed themes, then the bytes of a second save.
 * A save writes a ".tmp" file and renames it over the target, so the refusal tests look for both
 * the untouched old content and the absence of that temporary file. Export builds a theme folder
 * under a base folder, copies the fonts into it and saves a theme whose font paths point at the
 * copies.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "testkit.h"
#include "theme_fixture.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Saves, reads the file back into a fresh theme, and returns it (null when either side failed).
Theme *roundTrip(const Theme *t, const std::string &path) {
  if (themeSave(t, path.c_str()) != 0) return nullptr;
  // Belongs to the caller on success, who must free it; a failed parse frees it here.
  Theme *back = themeNew();
  if (themeParseFile(back, path.c_str()) != 0) {
    themeFree(back);
    return nullptr;
  }
  return back;
}

// Gathers forms that are easily lost in writing: escaped quotes and a tab, a float that needs
// eight digits, a colour with alpha, palette and slot references, bindings, a child layer, a
// region and a locked instance. As this is a raw string, \" and \t reach the theme reader as
// backslash sequences, and the reader has to unescape them.
const char kRich[] = R"(name = "Rich \"one\""
top = 3

[palette]
accent = "#3366CC"
warm = "#FF800080"

[fonts]
size = 17

[globals]
rounding = 5
spacing = [3, 0.25]

[label]
text = "$accent"

[extra]
ratio = 0.1
pair = [1.5, -2]
word = "tab\there"
tint = "#12345678"

[[skin.dial]]
type = "circle"
x = 0
size = 0.33333334
name = "q\"uote"
color = "@label.text*1.3"
color2 = "$warm"
color_mid = "#102030"
stroke_ref = "rounding"
states = ["hover", "focused"]
binding.rotation = "value_angle"
binding.sweep_scale = 2
visible = false

[[skin.dial.children]]
type = "star_polygon"
points = 5
effect = "glow"
effect_color = "$accent"
effect_blur = 4

[skin.dial.region]
corner_tl = 2
edge_top = "tile"

[[instance]]
type = "dial"
x = 1
y = 2
w = 30
h = 40
value = 0.75
group = 3
locked = true
)";

}  // namespace

TEST(ThemeWriter, SaveLoadEqualOverTheBuiltInThemes) {
  std::string dir = testMakeDir("roundtrip");
  Theme *defaults = themeNew();
  // The true flag merges in the built-in skins the text doesn't define, so this theme carries
  // their layers as well as its own dial.
  ThemeText rich(kRich, true);
  ASSERT_EQ(rich.rc, 0);
  Theme *velvet = themeNew();
  ASSERT_EQ(themeParseFile(velvet, (std::string(testSourceDir()) + "/res/themes/velvet2/theme.toml").c_str()), 0);
  const struct {
    const char *what;
    const Theme *t;
  } rows[] = {{"defaults", defaults}, {"velvet2", velvet}, {"rich", rich.t}};
  for (const auto &row : rows) {
    Theme *back = roundTrip(row.t, dir + "/" + row.what + ".toml");
    ASSERT_NE(back, nullptr) << row.what;
    // Equality alone would pass a field that reads back the same but is written differently the
    // next time, hence the byte comparison after the second save.
    EXPECT_EQ(themeEqual(row.t, back), 1) << row.what;
    // A second pass writes the same text.
    Theme *again = roundTrip(back, dir + "/" + row.what + "-2.toml");
    ASSERT_NE(again, nullptr) << row.what;
    EXPECT_EQ(testReadFile(dir + "/" + row.what + ".toml"), testReadFile(dir + "/" + row.what + "-2.toml")) << row.what;
    themeFree(again);
    themeFree(back);
  }
  themeFree(velvet);
  themeFree(defaults);
}

TEST(ThemeWriter, TextForms) {
  // Few digits are expected, but enough to restore the float: 0.1 stays "0.1", while a third needs
  // "0.33333334". Minus zero loses its sign.
  const struct {
    float v;
    const char *text;
  } numbers[] = {{3.0f, "3"}, {0.1f, "0.1"}, {1.0f / 3.0f, "0.33333334"}, {1e9f, "1e+09"}, {-0.0f, "0"},
                 {2.5f, "2.5"}, {0.001f, "0.001"}, {-7.0f, "-7"}};
  for (const auto &n : numbers) {
    char out[36];
    themeFormatNumber(out, n.v);
    EXPECT_STREQ(out, n.text) << n.text;
  }
  std::string dir = testMakeDir("forms");
  Theme *t = themeNew();
  themeClear(t);
  strcpy(t->name, "Dark");
  TestLogCapture log(LOG_INFO);
  ASSERT_EQ(themeSave(t, (dir + "/dark.toml").c_str()), 0);
  // The name line has 13 characters and three line feeds follow, which makes the 16 bytes named in
  // the log message.
  EXPECT_EQ(testReadFile(dir + "/dark.toml"), "name = \"Dark\"\n\n\n");
  EXPECT_TRUE(log.contains("themeSave wrote " + dir + "/dark.toml (16 bytes)"));
  // Channels are clamped (NaN as 0) before they become bytes.
  themePaletteAdd(t, "a", Color{1, 0.5f, 0, 1});
  // Channels are scaled by 255 and rounded: 0.5 gives 127.5 and so 80 in hex. An alpha of 0.999
  // gives 254.7, rounds to FF and is left out like a full alpha, so "c" has six digits. In "e" the
  // huge green clamps to FF, while the NaN red and alpha become 00.
  themePaletteAdd(t, "b", Color{1, 1, 1, 0.5f});
  themePaletteAdd(t, "c", Color{0, 0, 0, 0.999f});
  themePaletteAdd(t, "d", Color{2, -1, NAN, 1});
  themePaletteAdd(t, "e", Color{NAN, 1e30f, -1e30f, NAN});
  ASSERT_EQ(themeSave(t, (dir + "/dark.toml").c_str()), 0);
  EXPECT_EQ(testReadFile(dir + "/dark.toml"),
            "name = \"Dark\"\n\n\n[palette]\na = \"#FF8000\"\nb = \"#FFFFFF80\"\nc = \"#000000\"\nd = \"#FF0000\"\n"
            "e = \"#00FF0000\"\n\n");
  themeFree(t);
}

TEST(ThemeWriter, RefusalsLeaveTheFileAlone) {
  std::string dir = testMakeDir("refuse"), path = dir + "/t.toml";
  testWriteText(path, "old");
  // A chain 1,025 layers deep, and a looped root chain.
  auto deep = [](Theme *t) {
    int si = skinRegistryFindOrAdd(t, nullptr, "deep");
    // The loop below takes layers by raising layerCount directly, so room for all of them has to
    // be reserved first.
    ASSERT_TRUE(skinPoolReserve(t, t->layerCount + SKIN_MAX_DEPTH + 1));
    int prev = -1;
    // Runs one layer past the cap, since both 0 and SKIN_MAX_DEPTH are included. The first layer
    // becomes the skin's root and each later one the only child of the layer before it.
    for (int d = 0; d <= SKIN_MAX_DEPTH; d++) {
      int i = t->layerCount++;
      skinLayerInit(&t->layers[i], prev);
      if (prev < 0) {
        t->skins[si].firstRoot = i;
        t->skins[si].rootCount = 1;
      } else {
        t->layers[prev].firstChild = i;
        t->layers[prev].childCount = 1;
      }
      t->skins[si].layerCount++;
      prev = i;
    }
  };
  auto looped = [](Theme *t) {
    int r = t->skins[0].firstRoot;
    // Takes the root's first child, or the root itself when it has none. Its sibling link then
    // leads back to the root, so a walk along child and sibling links would go round without end
    // if the nesting cap didn't stop it.
    int k = t->layers[r].firstChild >= 0 ? t->layers[r].firstChild : r;
    t->layers[k].nextSibling = r;
  };
  // The last column is a part of the expected log text. The long path row fills up its file name
  // so that the whole path has exactly 4196 characters, and only its first three x are matched.
  const struct {
    const char *what;
    std::function<void(Theme *)> damage;
    std::string path;
    std::string message;
  } rows[] = {
      {"nesting", deep, path, "skin tree exceeds nesting cap"},
      {"looped chain", looped, path, "skin tree exceeds nesting cap"},
      {"long path", [](Theme *) {}, dir + "/" + std::string(4196 - dir.size() - 1, 'x'),
       "themeSave refused " + dir + "/xxx"},
  };
  for (const auto &row : rows) {
    // Each row damages a theme of its own, so the faults don't add up.
    Theme *t = themeNew();
    row.damage(t);
    TestLogCapture log;
    EXPECT_EQ(themeSave(t, row.path.c_str()), -1) << row.what;
    EXPECT_TRUE(log.contains(row.message)) << row.what << "\n" << log.text();
    EXPECT_EQ(testReadFile(path), "old") << row.what;
    EXPECT_FALSE(testFileExists(path + ".tmp")) << row.what;
    themeFree(t);
  }
  // A rename that fails (the file is held open without sharing) keeps the old file.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Theme *t = themeNew();
  {
    TestLogCapture log;
    EXPECT_EQ(themeSave(t, path.c_str()), -1);
    EXPECT_TRUE(log.contains("themeSave failed renaming " + path + ".tmp over " + path)) << log.text();
  }
  // Opened with share mode 0, the file can't be opened again until this handle is closed, so the
  // read below has to come after it.
  CloseHandle(h);
  EXPECT_EQ(testReadFile(path), "old");
  EXPECT_FALSE(testFileExists(path + ".tmp"));
  EXPECT_EQ(themeSave(nullptr, path.c_str()), -1);
  EXPECT_EQ(themeSave(t, ""), -1);
  themeFree(t);
}

TEST(ThemeWriter, ExportCopiesFontsWithoutLosingThem) {
  std::string src = testMakeDir("fontsrc"), base = testMakeDir("export");
  CreateDirectoryA((src + "/one").c_str(), nullptr);
  CreateDirectoryA((src + "/two").c_str(), nullptr);
  // Three different contents, so a copy that landed under the wrong name would show.
  const std::string bytesOne(20000, 'A'), bytesTwo = "second font bytes", bytesBold = "bold";
  testWriteText(src + "/one/Face.ttf", bytesOne);
  testWriteText(src + "/two/Face.ttf", bytesTwo);
  testWriteText(src + "/Bold.ttf", bytesBold);
  Theme *t = themeNew();
  strcpy(t->name, "My Theme!");
  snprintf(t->fonts[THEME_FONT_DEFAULT], THEME_PATH_MAX, "%s/one/Face.ttf", src.c_str());
  snprintf(t->fonts[THEME_FONT_ITALIC], THEME_PATH_MAX, "%s/two/Face.ttf", src.c_str());
  snprintf(t->fonts[THEME_FONT_BOLD], THEME_PATH_MAX, "%s/Bold.ttf", src.c_str());
  snprintf(t->fonts[THEME_FONT_MONO], THEME_PATH_MAX, "%s/one/Face.ttf", src.c_str());
  t->fontFlags = 1 | 8;
  // Filled beforehand to prove that a successful export empties the error text.
  char err[256] = "stale";
  ASSERT_EQ(themeExport(t, base.c_str(), err, sizeof(err)), 0) << err;
  EXPECT_STREQ(err, "");
  // The folder name comes from the theme name: lower case, the space as an underscore, the
  // exclamation mark dropped.
  std::string dir = base + "/themes/my_theme";
  // One file name from two folders: two files; one source named twice: one file.
  EXPECT_EQ(testReadFile(dir + "/fonts/Face.ttf"), bytesOne);
  EXPECT_EQ(testReadFile(dir + "/fonts/Face-2.ttf"), bytesTwo);
  EXPECT_EQ(testReadFile(dir + "/fonts/Bold.ttf"), bytesBold);
  Theme *saved = themeNew();
  ASSERT_EQ(themeParseFile(saved, (dir + "/theme.toml").c_str()), 0);
  // The saved paths start below the base folder and use forward slashes, so the base itself
  // doesn't appear in them.
  EXPECT_STREQ(saved->fonts[THEME_FONT_DEFAULT], "themes/my_theme/fonts/Face.ttf");
  EXPECT_STREQ(saved->fonts[THEME_FONT_ITALIC], "themes/my_theme/fonts/Face-2.ttf");
  EXPECT_STREQ(saved->fonts[THEME_FONT_BOLD], "themes/my_theme/fonts/Bold.ttf");
  EXPECT_STREQ(saved->fonts[THEME_FONT_MONO], "themes/my_theme/fonts/Face.ttf");
  themeFree(saved);
  // The second export reads its fonts from the folder it writes into.
  snprintf(t->fonts[THEME_FONT_DEFAULT], THEME_PATH_MAX, "%s/fonts/Face.ttf", dir.c_str());
  // Source and target are now the same files; emptying a target before its source was read would
  // destroy the font. The bold path uses backslashes, so a plain text comparison of the two paths
  // wouldn't notice that they match.
  snprintf(t->fonts[THEME_FONT_ITALIC], THEME_PATH_MAX, "%s/fonts/Face-2.ttf", dir.c_str());
  snprintf(t->fonts[THEME_FONT_BOLD], THEME_PATH_MAX, "%s\\fonts\\Bold.ttf", dir.c_str());
  t->fonts[THEME_FONT_MONO][0] = 0;
  ASSERT_EQ(themeExport(t, base.c_str(), err, sizeof(err)), 0) << err;
  EXPECT_EQ(testReadFile(dir + "/fonts/Face.ttf"), bytesOne);
  EXPECT_EQ(testReadFile(dir + "/fonts/Face-2.ttf"), bytesTwo);
  EXPECT_EQ(testReadFile(dir + "/fonts/Bold.ttf"), bytesBold);
  EXPECT_FALSE(testFileExists(dir + "/fonts/Face.ttf.tmp"));
  // Failures name their cause; a name of punctuation only gives "theme".
  strcpy(t->name, "!!!");
  strcpy(t->fonts[THEME_FONT_DEFAULT], "no/such/font.ttf");
  EXPECT_EQ(themeExport(t, base.c_str(), err, sizeof(err)), -1);
  EXPECT_STREQ(err, "font file no/such/font.ttf was not found");
  // The folders are made before the font is looked up, so they exist although the export failed.
  EXPECT_TRUE(testFileExists(base + "/themes/theme/fonts"));
  // Comes to 1021 characters, before the export adds its own folders below it.
  std::string longBase = base + "/" + std::string(1020 - base.size(), 'x');
  EXPECT_EQ(themeExport(t, longBase.c_str(), err, sizeof(err)), -1);
  EXPECT_NE(strstr(err, "path too long"), nullptr) << err;
  // A null theme or an empty base is turned away without touching the error text, unlike the
  // failures above, which fill it.
  strcpy(err, "kept");
  EXPECT_EQ(themeExport(nullptr, base.c_str(), err, sizeof(err)), -1);
  EXPECT_EQ(themeExport(t, "", err, sizeof(err)), -1);
  EXPECT_STREQ(err, "kept");
  themeFree(t);
}

TEST(ThemeWriter, Equality) {
  Theme *a = themeNew(), *b = themeNew();
  EXPECT_EQ(themeEqual(a, a), 1);
  EXPECT_EQ(themeEqual(a, b), 1);
  EXPECT_EQ(themeEqual(a, nullptr), 0);
  EXPECT_EQ(themeEqual(nullptr, nullptr), 1);
  // Comparing bytes would tell the two zeros apart, and comparing with == would make NaN differ
  // from itself; themeEqual has to accept both pairs.
  themePaletteAdd(a, "p", Color{-0.0f, 0, 0, 1});
  themePaletteAdd(b, "p", Color{0.0f, 0, 0, 1});
  EXPECT_EQ(themeEqual(a, b), 1);
  a->palette[0].color.g = NAN;
  b->palette[0].color.g = NAN;
  EXPECT_EQ(themeEqual(a, b), 1);
  themeAssign(b, a);
  EXPECT_EQ(themeEqual(a, b), 1);
  // One changed float in the last layer is enough, which shows that the comparison reaches the end
  // of the layer pool.
  b->layers[b->layerCount - 1].sweep += 1.0f;
  EXPECT_EQ(themeEqual(a, b), 0);
  themeFree(a);
  themeFree(b);
}

TEST(ThemeWriter, DiffLines) {
  Theme *a = themeNew(), *b = themeNew();
  std::vector<std::string> lines;
  // Without captures the lambda converts to a plain function pointer; the list it fills travels
  // through the user pointer. The list is never cleared, so the size check below also proves that
  // the first two calls reported nothing.
  auto collect = [](void *user, const char *line) { ((std::vector<std::string> *)user)->push_back(line); };
  EXPECT_EQ(themeDiff(a, b, collect, &lines), 0);
  b->instanceCount = 1;
  b->instances[0].x = 5;
  a->instanceCount = 1;
  EXPECT_EQ(themeDiff(a, b, collect, &lines), 0);  // contents of instances are not compared
  // Here the sign of zero counts, unlike in themeEqual: p is reported although both colours print
  // alike.
  themePaletteAdd(a, "p", Color{-0.0f, 0, 0, 1});
  themePaletteAdd(b, "p", Color{0.0f, 0, 0, 1});
  themePaletteAdd(a, "only", Color{1, 0, 0, 1});
  themePaletteAdd(b, "theirs", Color{0, 1, 0, 1});
  strcpy(b->fonts[THEME_FONT_MONO], "m.ttf");
  themeMetricSet(b, 2, 1, 9.0f);
  b->slots[0].color = Color{2.0f, NAN, 0.5f, 1};
  b->layers[b->skins[0].firstRoot].size += 1.0f;
  b->instanceCount = 3;
  // One font, three palette lines, one metric, one colour, one skin and the instance count make
  // eight. The lines come in that order, whatever the order of the changes above.
  EXPECT_EQ(themeDiff(a, b, collect, &lines), 8);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "fonts.mono: , other m.ttf");
  EXPECT_EQ(lines[1], "palette: $p is #000000FF, other #000000FF");
  EXPECT_EQ(lines[2], "palette: $only is only in the open theme");
  EXPECT_EQ(lines[3], "palette: $theirs is only in the other theme");
  EXPECT_EQ(lines[4].rfind("globals.spacing: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5].substr(0, 6), "color ");
  // The red of 2 clamps to FF, NaN gives 00 and 0.5 gives 80; unlike in a saved file, the full
  // alpha is printed too.
  EXPECT_NE(lines[5].find("other #FF0080FF"), std::string::npos) << lines[5];
  EXPECT_EQ(lines[6].find(std::string("skin ") + b->skins[0].name + ": "), 0u) << lines[6];
  EXPECT_EQ(lines[7], "scene: 1 instances, other 3");
  themeFree(a);
  themeFree(b);
}
