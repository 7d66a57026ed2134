/*
 * Exercises the theme text reader by feeding it small texts and checking the error message, or the
 * Theme that comes out. Most tests go through two fixture helpers: readerErrorOf turns a text into
 * its message, which is empty when the text is accepted, and ThemeText parses a text and exposes
 * the return code and the Theme. The registry and truncation tests create, fill and free the Theme
 * themselves, because they need a prefilled registry or control over where the input bytes lie in
 * memory. The decimal comma test changes the locale of the whole process and has to put it back
 * before it ends.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "theme_fixture.h"
#include "ui/default_skins.h"

namespace {

// Text placed so that its last byte is the last byte before a page that may not be read.
struct GuardedText {
  // base and span describe the whole reservation including the guard page, while text points into
  // it at the copied bytes. Nothing terminates the text, so a reader has to rely on the length it
  // is given.
  char *base = nullptr;
  size_t span = 0;
  char *text = nullptr;
  GuardedText(const char *src, size_t n) {
    size_t page = 4096;
    // Rounds n up to whole pages and adds one page for the guard. For n = 1 that is 8192 bytes
    // with text at base + 4095; for n = 0 it is the guard page alone, so text points straight at
    // memory that may not be read and even one byte of lookahead faults.
    span = ((n + page - 1) / page + 1) * page;
    base = (char *)VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    // Only the last page loses access, so the copy below still writes to ordinary memory that ends
    // right where this page begins.
    VirtualProtect(base + span - page, page, PAGE_NOACCESS, &old);
    text = base + span - page - n;
    memcpy(text, src, n);
  }
  // MEM_RELEASE requires a size of 0 and the address VirtualAlloc returned, so base is passed here
  // and not text.
  ~GuardedText() { VirtualFree(base, 0, MEM_RELEASE); }
};

// Opens a skin with one complete circle layer. A line appended to it is read as a key of that
// layer, and since the type is already present, the row fails on the appended line and not on a
// missing type.
const char *kSkinHead = "[[skin.k]]\ntype = \"circle\"\n";

}  // namespace

// Each row is parsed on its own and stops at one message. Neighbouring rows pin the limits: a
// colour factor of 4 is accepted while 0 and 4.01 are refused, and a 24-letter control name is
// already too long. A known key with a value of the wrong kind, such as type = 3, is reported as
// an unknown key. A missing type is noticed both when another section starts and when the text
// ends.
TEST(ThemeReader, ErrorMessages) {
  // An empty message means the text must be accepted.
  struct Row {
    std::string text;
    std::string message;
  } rows[] = {
      {"[[skin.]]\n", "bad control name in section 'skin.'"},
      {"[[skin.abcdefghijklmnopqrstuvwx]]\n", "bad control name in section 'skin.abcdefghijklmnopqrstuvwx'"},
      {"[ skin . knob ]\n", "[skin.knob] must be written [[skin.knob]]"},
      {"[[skin.a.other]]\n", "unknown skin section 'skin.a.other'"},
      {"[[skin.a]]\ntype=\"group\"\n[skin.a.children.region]\n", "region must be [skin.a.region]"},
      {"[[skin.a.children]]\n", "'a' section before its [[skin.a]] table"},
      {"[[skin.a]]\ntype=\"group\"\n[[skin.a.children.children]]\n", "no open parent for 'skin.a.children.children'"},
      {"[[instances]]\n", "unknown instance section 'instances'"},
      {"[instance]\n", "[instance] must be written [[instance]]"},
      {std::string(kSkinHead) + "type = \"blob\"\n", "skin 'k': unknown layer type 'blob'"},
      {std::string(kSkinHead) + "paint = \"plaid\"\n", "skin 'k': unknown paint 'plaid'"},
      {std::string(kSkinHead) + "effect = \"blur\"\n", "skin 'k': unknown effect 'blur'"},
      {std::string(kSkinHead) + "align = \"up\"\n", "skin 'k' key 'align': unknown alignment 'up'"},
      {std::string(kSkinHead) + "radius_ref = \"big\"\n", "skin 'k' key 'radius_ref': unknown reference 'big'"},
      {std::string(kSkinHead) + "stroke_ref = \"big\"\n", "skin 'k' key 'stroke_ref': unknown reference 'big'"},
      {std::string(kSkinHead) + "color = 5\n", "key 'color': bad color value"},
      {std::string(kSkinHead) + "color = \"#ff0000\n", "key 'color': bad color value"},
      {std::string(kSkinHead) + "color = \"red\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"#ggg\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"$nope\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"@nope.bg\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"@button.bg*0\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"@button.bg*4.01\"\n", "key 'color': unresolved palette reference"},
      {std::string(kSkinHead) + "color = \"@button.bg*4\"\n", ""},
      {std::string(kSkinHead) + "stroke = \"@button.bg*x\"\n", "key 'stroke': unresolved palette reference"},
      {std::string(kSkinHead) + "states = [\"hover\", \"shiny\"]\n", "skin 'k' key 'states': unknown state name"},
      {std::string(kSkinHead) + "states = \"hover\"\n", "skin 'k' key 'states': expected string list"},
      {std::string(kSkinHead) + "states = [hover]\n", "skin 'k' key 'states': expected string list"},
      {std::string(kSkinHead) + "states = [\"hover\"\n", "skin 'k' key 'states': expected string list"},
      {std::string(kSkinHead) + "pinned = yes\n", "skin 'k' key 'pinned': expected true or false"},
      {std::string(kSkinHead) + "fit = 1\n", "skin 'k' key 'fit': expected true or false"},
      {std::string(kSkinHead) + "visible = truex\n", "skin 'k' key 'visible': expected true or false"},
      {std::string(kSkinHead) + "visible = true# note\n", ""},
      {std::string(kSkinHead) + "wobble = 1\n", "skin 'k': unknown key 'wobble'"},
      {std::string(kSkinHead) + "size = \"big\"\n", "skin 'k': unknown key 'size'"},
      {std::string(kSkinHead) + "type = 3\n", "skin 'k': unknown key 'type'"},
      {std::string(kSkinHead) + "binding.spin = \"value\"\n", "key 'binding.spin': unknown binding slot 'spin'"},
      {std::string(kSkinHead) + "binding.abcdefghijklmnopqrstuvwxyz_scale = 1\n",
       "key 'binding.abcdefghijklmnopqrstuvwxyz_scale': unknown binding slot"},
      {std::string(kSkinHead) + "binding.sweep = value\n", "key 'binding.sweep': expected binding name string"},
      {std::string(kSkinHead) + "binding.sweep = \"speed\"\n", "key 'binding.sweep': unknown binding 'speed'"},
      {std::string(kSkinHead) + "binding.rotation = \"value\"\n",
       "key 'binding.rotation': binding 'value' is not legal for slot 'rotation'"},
      {std::string(kSkinHead) + "binding.sweep = \"none\"\n",
       "key 'binding.sweep': binding 'none' is not legal for slot 'sweep'"},
      {std::string(kSkinHead) + "binding.sweep_scale = \"x\"\n", "key 'binding.sweep_scale': expected number"},
      {std::string(kSkinHead) + "[skin.k.region]\nwidth = 3\n", "skin 'k' region: unknown key 'width'"},
      {std::string(kSkinHead) + "[skin.k.region]\ncorner_tl = \"3\"\n", "skin 'k' region: unknown key 'corner_tl'"},
      {std::string(kSkinHead) + "[skin.k.region]\nedge_top = \"wrap\"\n", "skin 'k' edge_top: unknown mode 'wrap'"},
      {"[[instance]]\ntype = 3\n", "instance type: expected quoted string"},
      {"[[instance]]\ntype = \"a\\u12\"\n", "instance type: bad string"},
      {"[[instance]]\nname = 3\n", "instance name: expected quoted string"},
      {"[[instance]]\nvisible = 2\n", "instance visible: expected true or false"},
      {"[[instance]]\nlocked = no\n", "instance locked: expected true or false"},
      {"[[instance]]\ngroup = 70000\n", "instance group: expected a number from 0 to 65535"},
      {"[[instance]]\nx = nan\n", "instance key expects a finite number"},
      {"[[instance]]\nx = \"1\"\n", "instance key expects a finite number"},
      {"[[instance]]\nspeed = 1\n", "unknown instance key"},
      {"[[skin.k]]\nsize = 0.5\n[other]\n", "skin 'k' layer missing type key"},
      {"[[skin.k]]\nsize = 0.5\n", "skin 'k' layer missing type key"},
      {"[[skin.k]]\ntype = \"group\"\neffect = \"none\"\n",
       "skin 'k': effects on group layers are not supported, attach the effect to a leaf layer"},
      {"[[skin.k]]\ntype = \"group\"\neffect_color = \"#000\"\n",
       "skin 'k': effects on group layers are not supported, attach the effect to a leaf layer"},
      {"[[skin.k]]\ntype = \"ring\"\ninner = 0.9\nouter = 0.5\n", "skin 'k' layer has inner 0.9 above outer 0.5"},
      {"[[skin.k]]\ntype = \"ring\"\ninner = 0.5\n", "skin 'k' layer has inner 0.5 above outer 0"},
      {"[[skin.k]]\ntype = \"star_polygon\"\ninner = 0.3\nouter = 0.6\n", ""},
      {"", ""},
  };
  // The comparison covers the whole message, so a change of wording in the reader has to be
  // repeated in the table. The offending text is cut to 200 characters in the failure output.
  for (const Row &row : rows) EXPECT_EQ(readerErrorOf(row.text), row.message) << row.text.substr(0, 200);
}

TEST(ThemeReader, InstancePoolFull) {
  std::string text;
  // The pool holds 256 instances, so the 257th header is the one that must be refused.
  for (int i = 0; i < 257; i++) text += "[[instance]]\nvalue = 0.25\n";
  EXPECT_EQ(readerErrorOf(text), "instance pool full (256)");
}

TEST(ThemeReader, RefusedFileEmptiesSkinsAndLogsNothingElse) {
  // The bad layer type comes last, after a skin and an instance have been read without error, so
  // the zero counts below show that earlier results are dropped too.
  ThemeText tt("name = \"X\"\n[[skin.a]]\ntype = \"circle\"\n[[instance]]\n[[skin.b]]\ntype = \"nope\"\n");
  EXPECT_EQ(tt.rc, -1);
  EXPECT_EQ(tt.t->skinCount, 0);
  EXPECT_EQ(tt.t->layerCount, 0);
  EXPECT_EQ(tt.t->instanceCount, 0);
  // The theme name was read before the error and survives it; only the skins, layers and instances
  // are emptied.
  EXPECT_STREQ(tt.t->name, "X");
  for (int i = 0; i < 290; i++) ASSERT_NE(tt.t->slots[i].ref, -1);
}

// Mixes good and bad entries in one accepted text. A bad metric or colour slot value here leaves
// the previous value in place and does not refuse the file, unlike a bad key in a skin layer.
TEST(ThemeReader, SectionKeys) {
  ThemeText tt(
      "name = \"Dark\"\n"
      "[meta]\nname = \"Other\"\n"
      "[globals]\nspacing = 6\npadding = [6, 2]\nrounding = 7.5\nunknown_metric = 3\nscroll = [1, 1]\n"
      "[fonts]\nsize = 14\ndefault = \"fonts/a.ttf\"\nmono = \"fonts/m.ttf\"\n"
      "[extra]\ncount = 3\nhalf = 3.5\n"
      "[button]\nbg = \"#ff0000\"\ntext = \"$nope\"\n"
      "x = 1 y = 2\n");
  ASSERT_EQ(tt.rc, 0);
  Theme *t = tt.t;
  EXPECT_STREQ(t->name, "Dark");
  // A name key inside a section is stored as that section's global and does not replace the theme
  // name given at the top of the text.
  char buf[32];
  EXPECT_EQ(themeGlobalString(t, "meta", "name", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "Other");
  // Spacing takes a pair, so the single number 6 is ignored and the metric stays at 4.
  EXPECT_FLOAT_EQ(t->metrics.spacing[0], 4.0f);
  EXPECT_FLOAT_EQ(t->metrics.padding[0], 6.0f);
  EXPECT_FLOAT_EQ(t->metrics.padding[1], 2.0f);
  EXPECT_FLOAT_EQ(t->metrics.rounding, 7.5f);
  EXPECT_EQ(themeMetricOverridden(t, 0), 1);
  EXPECT_EQ(themeMetricOverridden(t, 2), 0);
  EXPECT_FLOAT_EQ(t->fontSize, 14.0f);
  EXPECT_STREQ(t->fonts[THEME_FONT_DEFAULT], "fonts/a.ttf");
  EXPECT_STREQ(t->fonts[THEME_FONT_MONO], "fonts/m.ttf");
  // Bit 4 marks a size that was taken from the file, which FontSizeMustBeFinite also relies on.
  // The other two bits come with the two font paths.
  EXPECT_EQ(t->fontFlags, 1 | 4 | 8);
  int iv;
  float fv;
  EXPECT_EQ(themeGlobalInt(t, "extra", "count", &iv), 0);
  EXPECT_EQ(themeGlobalNumber(t, "extra", "half", &fv), 0);
  // Keys the fonts section consumes itself are not stored as globals as well.
  EXPECT_EQ(themeGlobalNumber(t, "fonts", "size", &fv), -1);
  // A literal colour carries the reference -2, the same value every slot has after an empty file.
  EXPECT_EQ(tt.s("button.bg").ref, -2);
  EXPECT_FLOAT_EQ(tt.s("button.bg").color.r, 1.0f);
  EXPECT_EQ(themeColorSlotOverridden(t, tt.slot("button.bg")), 1);
  // The palette has no such name, so the slot keeps its colour. The same reference inside a skin
  // layer is an error, as ErrorMessages shows.
  EXPECT_FLOAT_EQ(tt.s("button.text").color.r, 0.8f);
  // Two assignments on one line both count, so the reader does not need a line break between keys.
  // As neither x nor y is a colour slot, both become globals of the button section.
  EXPECT_EQ(themeGlobalInt(t, "button", "x", &iv), 0);
  EXPECT_EQ(iv, 1);
  EXPECT_EQ(themeGlobalInt(t, "button", "y", &iv), 0);
  EXPECT_EQ(iv, 2);
  // Globals other than the pair metrics under [globals] make no globals.
  for (int i = 0; i < t->globalCount; i++) EXPECT_NE(strncmp(t->globals[i].name, "globals.", 8), 0);
}

// Keys k0 to k63 fill the table and k64 to k69 are dropped without an error. The repeated k3 must
// still get through to its old entry, because replacing needs no free place.
TEST(ThemeReader, GlobalsCappedAndReplaced) {
  std::string text = "[g]\n";
  for (int i = 0; i < 70; i++) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "k3 = \"now text\"\n";
  ThemeText tt(text);
  EXPECT_EQ(tt.t->globalCount, 64);
  // Index 3 is where k3 was first stored, so this shows that the replacement kept its position and
  // changed its kind from number to string.
  EXPECT_EQ(themeGlobalKind(tt.t, 3), THEME_GLOBAL_STRING);
}

// Puts rounding, clamping, colour references and defaults into one group with two children. The
// star layer receives nearly all keys, while the text layer covers the empty state list, alignment
// and visibility.
TEST(ThemeReader, LayerKeys) {
  ThemeText tt(
      "[palette]\nhot = \"#ff8000\"\n"
      "[[skin.w]]\ntype = \"group\"\n"
      "[[skin.w.children]]\ntype = \"star_polygon\"\npoints = 4.5\nsize = -3\nx = 0\nstates = [\"hover\" \"active\"]\n"
      "color = \"$hot\"\ncolor_mid = \"@label.text\"\nstroke = \"@knob.arc_fill*1.3\"\nstroke_width = -2\n"
      "binding.sweep = \"mod_depth\"\nbinding.sweep_scale = 2\ncodepoint = 57730.9\nnoise_octaves = 12\n"
      "mid2_at = 1.5\nname = \"a \\\"q\\\" \\u00e9\"\n"
      "[[skin.w.children]]\ntype = \"text\"\nstates = []\nalign = \"right\"\nvisible = false\n");
  ASSERT_EQ(tt.rc, 0);
  const SkinType *w = themeFindSkin(tt.t, "w");
  ASSERT_NE(w, nullptr);
  // The group itself counts along with its two children. The text flag of the skin is set although
  // the text layer is not a root.
  EXPECT_EQ(w->layerCount, 3);
  EXPECT_EQ(w->hasText, 1);
  const SkinLayer *root = &tt.t->layers[w->firstRoot];
  ASSERT_EQ(root->childCount, 2);
  const SkinLayer *star = &tt.t->layers[root->firstChild];
  EXPECT_EQ(star->type, SKIN_STAR_POLYGON);
  // The point count is rounded, 4.5 to 5, whereas the codepoint further down is truncated, 57730.9
  // to 57730.
  EXPECT_EQ(star->points, 5.0f);
  EXPECT_EQ(star->size, 0.0f);
  // The flag records that x was written, not that it differs from zero, so an explicit x = 0 can
  // be told apart from a missing one.
  EXPECT_EQ(star->positionFlags, 1);
  // The two states add up to 6, and the missing comma between them in the list is accepted.
  EXPECT_EQ(star->states, 6);
  // For a palette colour the reference is the index of the palette entry, here the first. The
  // resolved colour is stored next to it, with 80 hex in the green channel giving 128 / 255.
  EXPECT_EQ(star->color.ref, 0);
  EXPECT_FLOAT_EQ(star->color.color.g, 128 / 255.0f);
  EXPECT_EQ(star->colorMid.ref, -23);
  EXPECT_EQ(star->stopCount, 2);
  EXPECT_FLOAT_EQ(star->midAt, 0.5f);
  EXPECT_FLOAT_EQ(star->mid2At, 1.0f);
  // References to colour slots are negative. With a factor, the factor is packed in as hundredths
  // times 1024, so 1.3 becomes 130 and the sum is 16 + 33 + 133120, negated. The plain reference
  // above, -23, stays below 1024 and so carries no factor.
  EXPECT_EQ(star->stroke.ref, -(16 + 33 + 1024 * 130));
  EXPECT_EQ(star->strokeWidth, 0.0f);
  // The negative width was clamped to 0, yet the stroke still counts as set.
  EXPECT_EQ(star->strokeFlag, 1);
  EXPECT_EQ(star->bindings[SKIN_BIND_SWEEP].source, SKIN_SRC_MOD_DEPTH);
  EXPECT_EQ(star->bindings[SKIN_BIND_SWEEP].scale, 2.0f);
  // Only the scale of the named slot changes; the rotation slot keeps 1.
  EXPECT_EQ(star->bindings[SKIN_BIND_ROTATION].scale, 1.0f);
  EXPECT_EQ(star->codepoint, 57730);
  EXPECT_EQ(star->noiseOctaves, 8);
  EXPECT_EQ(star->fill, 1);
  EXPECT_STREQ(star->name, "a \"q\" \xc3\xa9");
  const SkinLayer *text = &tt.t->layers[star->nextSibling];
  // An explicitly empty list yields no states at all, and is not treated as an error or as a
  // missing key.
  EXPECT_EQ(text->states, 0);
  EXPECT_EQ(text->align, 2);
  EXPECT_EQ(text->visible, 0);
  EXPECT_EQ(text->parent, w->firstRoot);
}

// Position, width and value are pulled into range without an error. The group number is truncated
// first in effect, so 65535.7 passes as 65535, while ErrorMessages has 70000 refused. An instance
// that does not mention visible is visible.
TEST(ThemeReader, InstancesClamped) {
  ThemeText tt("[[instance]]\ntype = \"knob\"\nx = -2e9\nw = -5\nvalue = 3\ngroup = 65535.7\nlocked = true\n");
  ASSERT_EQ(tt.rc, 0);
  ASSERT_EQ(tt.t->instanceCount, 1);
  const SceneInstance &s = tt.t->instances[0];
  EXPECT_STREQ(s.type, "knob");
  EXPECT_EQ(s.x, -1000000.0f);
  EXPECT_EQ(s.w, 0.0f);
  EXPECT_EQ(s.value, 1.0f);
  EXPECT_EQ(s.group, 65535);
  EXPECT_EQ(s.locked, 1);
  EXPECT_EQ(s.visible, 1);
}

TEST(ThemeReader, DecimalCommaLocale) {
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // The string returned by setlocale may be overwritten by the next call, so it is copied before
  // the locale changes.
  std::string saved = old ? old : "C";
  // The locale may be absent, or present with another separator, so the separator itself is
  // checked. The old locale is restored before skipping.
  if (!setlocale(LC_NUMERIC, "German_Germany.1252") || strcmp(localeconv()->decimal_point, ",") != 0) {
    setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  // Under a decimal comma, the C library's number functions stop at the point and would read 2.75
  // as 2. All parsing therefore happens between the two locale changes.
  ThemeText tt("[globals]\nrounding = 2.75\n[[skin.k]]\ntype = \"ring\"\ninner = 0.9\nouter = 0.5\n");
  std::string err = readerErrorOf("[[skin.k]]\ntype = \"ring\"\ninner = 0.9\nouter = 0.5\n");
  ThemeText ok("[globals]\nrounding = 2.75\nspacing = [1.5, 2.5]\n");
  // Restored before the first expectation, so that no check can leave the test early with the
  // changed locale still active for later tests.
  setlocale(LC_NUMERIC, saved.c_str());
  // The message has to print its numbers with a point as well, whatever the locale says.
  EXPECT_EQ(err, "skin 'k' layer has inner 0.9 above outer 0.5");
  EXPECT_FLOAT_EQ(ok.t->metrics.rounding, 2.75f);
  EXPECT_FLOAT_EQ(ok.t->metrics.spacing[1], 2.5f);
}

TEST(ThemeReader, TooManySkinsRefused) {
  Theme *t = themeNew();
  themeClear(t);
  // The loop below writes straight into the skin array, so room for all entries has to exist
  // first.
  ASSERT_TRUE(skinRegistryReserve(t, SKIN_TYPES_MAX));
  for (int i = 0; i < SKIN_TYPES_MAX; i++) {
    memset(&t->skins[i], 0, sizeof(SkinType));
    snprintf(t->skins[i].name, sizeof(t->skins[i].name), "s%d", i);
    // Marks the skin as having no layers; the zero left by memset would be a valid layer index.
    t->skins[i].firstRoot = -1;
  }
  t->skinCount = SKIN_TYPES_MAX;
  // Static storage keeps the reader off the test's stack and starts it zeroed.
  static ThemeReader r;
  const char text[] = "[[skin.one_more]]\ntype = \"circle\"\n";
  // The length leaves out the terminating zero of the array.
  themeReaderInit(&r, text, sizeof(text) - 1);
  themeParseText(&r, t, 2);
  EXPECT_STREQ(r.errorText, "skin registry full (65534)");
  // Parsing directly into the prefilled theme leaves the existing skins standing after the error.
  EXPECT_EQ(t->skinCount, SKIN_TYPES_MAX);
  // The names were written into the array by hand, so the lookup has to be rebuilt before a search
  // by name. Index 65533 is the last of the 65534 entries.
  themeRebuildSkinLookup(t);
  EXPECT_EQ(themeFindSkinIndex(t, "s65533"), 65533);
  themeMergeAbsentSkins(t);  // no room: nothing added
  EXPECT_EQ(t->skinCount, SKIN_TYPES_MAX);
  themeFree(t);
}

// Every prefix of a real theme text, each ending at a page that may not be read.
TEST(ThemeReader, TruncationsStayInBounds) {
  // The text touches many kinds of syntax, such as arrays, escapes, nested sections and a region,
  // so that cuts fall inside each of them. The default skins add 1500 bytes of real content.
  std::string text = std::string(
                         "name = \"Cut\"\n[palette]\nbg = \"#202020\"\n[fonts]\ndefault = \"fonts/Inter-Regular.ttf\"\n"
                         "[globals]\npadding = [6, 3]\nrounding = 5\n[button]\nbg = \"$bg\"\n"
                         "[[instance]]\ntype = \"knob\"\nvalue = 0.75\n"
                         "[[skin.x]]\ntype = \"group\"\n[[skin.x.children]]\ntype = \"ring\"\ninner = 0.2\nouter = 0.4\n"
                         "states = [\"hover\", \"active\"]\nname = \"esc \\u0041\"\n[skin.x.region]\nedge_top = \"tile\"\n") +
                     std::string(kDefaultSkinsText, 1500);
  // Runs from the empty text up to and including the full one. Most results are not worth
  // checking, since a cut may or may not be valid; a read past the end faults on the guard page
  // and ends the test run.
  for (size_t n = 0; n <= text.size(); n++) {
    GuardedText g(text.data(), n);
    Theme *t = themeNew();
    themeParseMemory(t, "cut.toml", g.text, n);
    themeFree(t);
  }
  // A key longer than the key buffer and an unterminated header at the very end.
  for (std::string tail : {std::string(500, 'k'), std::string("[[skin.") + std::string(400, 'a'), std::string("x = \"abc\\")}) {
    GuardedText g(tail.data(), tail.size());
    Theme *t = themeNew();
    themeParseMemory(t, "tail.toml", g.text, tail.size());
    themeFree(t);
  }
  SUCCEED();
}

TEST(ThemeReader, EmptyFileAccepted) {
  ThemeText tt("");
  EXPECT_EQ(tt.rc, 0);
  EXPECT_EQ(tt.t->skinCount, 0);
  // With nothing in the file, each slot ends up with the reference a literal colour has.
  for (int i = 0; i < 290; i++) ASSERT_EQ(tt.t->slots[i].ref, -2);
}

// Appends keep file order in every sibling chain, also when skins' root chains interleave and
// when many parents share the reader's remembered tails; a large flat skin reads whole.
TEST(ThemeReader, SiblingChainsKeepFileOrder) {
  std::string text;
  // Every layer written here gets the next number as its size, so the size later tells where the
  // layer stood in the file.
  auto layer = [&](const std::string &section, int id) {
    text += section + "\ntype = \"circle\"\nsize = " + std::to_string(id) + "\n";
  };
  int id = 1;
  // Root chains of two skins interleaved; each root with children and grandchildren.
  for (int round = 0; round < 3; round++)
    for (const char *skin : {"a", "b"}) {
      // Each root brings 70 children, 24 of which have a child of their own, so a round of one
      // skin uses 95 numbers: a starts at 1, b at 96, a again at 191.
      layer(std::string("[[skin.") + skin + "]]", id++);
      for (int c = 0; c < 70; c++) {  // more parents than remembered tails
        layer(std::string("[[skin.") + skin + ".children]]", id++);
        if (c % 3 == 0) layer(std::string("[[skin.") + skin + ".children.children]]", id++);
      }
    }
  // One parent with many children.
  text += "[[skin.flat]]\ntype = \"group\"\n";
  // The enclosing group has no size and uses no number, which is why walk compares only layers
  // that are not groups.
  for (int c = 0; c < 20000; c++) layer("[[skin.flat.children]]", id++);
  ThemeText tt(text);
  ASSERT_EQ(tt.rc, 0);
  Theme *t = tt.t;
  // Walking every chain depth first gives the layers in file order (sizes 1, 2, 3, ...).
  int want = 1;
  std::function<void(int)> walk = [&](int first) {
    // Siblings are followed in a loop and only children recurse, so the 20000 layers of the flat
    // skin do not deepen the stack. A negative index ends a chain.
    for (int k = first; k >= 0; k = t->layers[k].nextSibling) {
      if (t->layers[k].type != SKIN_GROUP) {
        EXPECT_EQ((int)t->layers[k].size, want++);
      }
      walk(t->layers[k].firstChild);
    }
  };
  for (const char *skin : {"a", "b"}) {
    const SkinType *s = themeFindSkin(t, skin);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->rootCount, 3);
  }
  // File order interleaves a and b, so walk the roots in the order they were read.
  std::vector<int> roots;
  for (const char *skin : {"a", "b"})
    for (int k = themeFindSkin(t, skin)->firstRoot; k >= 0; k = t->layers[k].nextSibling) roots.push_back(k);
  // Layers are stored in the order they are read, so sorting the roots by index restores the
  // interleaved file order that following each skin's own chain loses.
  std::sort(roots.begin(), roots.end());
  for (int k : roots) {
    EXPECT_EQ((int)t->layers[k].size, want++);
    walk(t->layers[k].firstChild);
  }
  const SkinType *flat = themeFindSkin(t, "flat");
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(t->layers[flat->firstRoot].childCount, 20000);
  walk(t->layers[flat->firstRoot].firstChild);
  // Both counters started at 1 and advance once per numbered layer, so they agree only if no layer
  // was lost or visited twice.
  EXPECT_EQ(want, id);
}

// A font size that reads as infinite keeps the default; a finite one is kept for the font to clamp.
TEST(ThemeReader, FontSizeMustBeFinite) {
  // A float ends near 3.4e38, so 1e39 becomes infinite with either sign and must leave the size at
  // 13 and the flag clear, while 3e38 still fits and is kept unclamped.
  struct Case {
    const char *text;
    float size;
    int flagged;
  } cases[] = {{"[fonts]\nsize = 1e39\n", 13.0f, 0}, {"[fonts]\nsize = -1e39\n", 13.0f, 0},
               {"[fonts]\nsize = 3e38\n", 3e38f, 1}, {"[fonts]\nsize = 15\n", 15.0f, 1}};
  for (const Case &c : cases) {
    ThemeText tt(c.text);
    ASSERT_EQ(tt.rc, 0) << c.text;
    EXPECT_FLOAT_EQ(tt.t->fontSize, c.size) << c.text;
    EXPECT_EQ((tt.t->fontFlags & 4) != 0, c.flagged != 0) << c.text;
  }
}
