// Theme writer and comparison.
#include "ui/theme_io.h"

#include <io.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "core/log.h"
#include "core/numtext.h"
#include "core/string_util.h"
#include "ui/font.h"
#include "ui/theme.h"

namespace {

// Turns a theme into TOML text on disk, exports it with its fonts, and compares two themes. Saving
// runs head, skins and instances in that order into one memory buffer, and the disk is touched
// only once the whole text is built. Export works on a copy: it places the font files in the new
// folder, points the copy's font fields at them, then saves that copy. Equality and difference
// reporting share the layer-tree walk and the float comparison that counts NaN as equal to itself.
const char *const kSource = "src/ui/theme_io";
#define SAVE_LOG(level, ...) logWrite((level), kSource, __LINE__, "themeSave", __VA_ARGS__)

// ENTRIES_MAX leaves room for one entry per colour slot plus one per global, so the table in
// writeHead can hold both lists in full.
enum { BUF_INITIAL = 65536, TMP_PATH_MAX = 4200, ENTRIES_MAX = THEME_COLOR_SLOTS + THEME_GLOBALS_MAX };

// Growing text with a sticky error flag. After a successful append data ends in a NUL that length
// does not count. themeSave allocates data and frees it on each of its exits.
struct Buf {
  char *data;
  size_t length, capacity;
  int failed;
};

// Measures the text, grows the buffer if needed, then writes at the current end. The attribute
// lets the compiler check the arguments against the format.
__attribute__((format(gnu_printf, 2, 3))) void bufPrintf(Buf *b, const char *fmt, ...) {
  // Once an append has failed the later ones do nothing, so the writers need no checks of their
  // own and themeSave tests the flag once at the end.
  if (b->failed) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    b->failed = 1;
    return;
  }
  // The extra byte is for the terminator. With length 65530 and 10 new characters, need is 65541,
  // so a capacity of 65536 doubles to 131072.
  size_t need = b->length + (size_t)n + 1;
  if (need > b->capacity) {
    size_t cap = b->capacity ? b->capacity : BUF_INITIAL;
    while (cap < need) cap *= 2;
    // The result goes to a separate pointer because a failed realloc leaves the old block
    // allocated; b->data must keep it so that themeSave can free it.
    char *p = (char *)realloc(b->data, cap);
    if (!p) {
      b->failed = 1;
      return;
    }
    b->data = p;
    b->capacity = cap;
  }
  // The measuring call used up the argument list, so it has to be started again before the real
  // write.
  va_start(ap, fmt);
  vsnprintf(b->data + b->length, (size_t)n + 1, fmt, ap);
  va_end(ap);
  b->length += (size_t)n;
}

// Writes s as a quoted TOML string with its escapes. Bytes from 0x80 up go out unchanged, which
// keeps UTF-8 sequences whole. An empty s gives a pair of quotes.
void writeString(Buf *b, const char *s) {
  bufPrintf(b, "\"");
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
    switch (*p) {
      case '\t': bufPrintf(b, "\\t"); break;
      case '\n': bufPrintf(b, "\\n"); break;
      case '\r': bufPrintf(b, "\\r"); break;
      case '"': bufPrintf(b, "\\\""); break;
      case '\\': bufPrintf(b, "\\\\"); break;
      default:
        if (*p < 0x20)
          bufPrintf(b, "\\u%04X", *p);
        else
          bufPrintf(b, "%c", *p);
    }
  }
  bufPrintf(b, "\"");
}

// A colour channel as a byte: NaN and below 0 give 0, above 1 gives 255.
int channelByte(float v) {
  // The negated test is what catches NaN, since comparisons with NaN are false; v <= 0 would let
  // it through to the cast.
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) return 255;
  // Adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, written as 80.
  return (int)(v * 255.0f + 0.5f);
}

// Alpha is dropped when its byte is 255, not only when it is exactly 1: 0.999 rounds to 255 and
// gives the six-digit form.
void writeHex(Buf *b, Color c) {
  int a = channelByte(c.a);
  if (a == 255)
    bufPrintf(b, "\"#%02X%02X%02X\"", channelByte(c.r), channelByte(c.g), channelByte(c.b));
  else
    bufPrintf(b, "\"#%02X%02X%02X%02X\"", channelByte(c.r), channelByte(c.g), channelByte(c.b), a);
}

// Writes the reference where there is one, so the link to a slot or palette entry survives the
// save. A ref of -16 or below names a colour slot, 0 and up is a palette index, and the rest fall
// back to the literal colour.
void writeColor(Buf *b, const Theme *t, int32_t ref, Color c) {
  if (ref <= -16) {
    // Slot and factor are packed as slot + 1024 * percent, then stored as -16 minus that. A ref of
    // -51219 gives v = 51203, so slot 3 and code 50, written as the slot's name followed by *0.5.
    // Code 0 means no factor.
    int v = -16 - ref;
    int slot = v % 1024, code = v / 1024;
    const char *name = themeColorSlotName(slot);
    if (code == 0) {
      bufPrintf(b, "\"@%s\"", name);
    } else {
      char num[36];
      themeFormatNumber(num, (float)code / 100.0f);
      bufPrintf(b, "\"@%s*%s\"", name, num);
    }
  } else if (ref >= 0 && ref < t->paletteCount) {
    bufPrintf(b, "\"$%s\"", t->palette[ref].name);
  } else {
    // Also taken by an index at or past paletteCount, which has no name to write.
    writeHex(b, c);
  }
}

void writeNumber(Buf *b, float v) {
  char num[36];
  themeFormatNumber(num, v);
  bufPrintf(b, "%s", num);
}

void keyNumber(Buf *b, const char *key, float v) {
  bufPrintf(b, "%s = ", key);
  writeNumber(b, v);
  bufPrintf(b, "\n");
}

// A float as an int for the integer keys, clamped so the cast is defined.
int clampInt(float v) {
  // NaN is the one value that differs from itself.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31; the next one up is 2^31 itself, which an int
  // cannot hold. Infinity is caught here too.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483520.0f) return -2147483647;
  return (int)v;
}

// One key to write in the head. Either slot or global is an index and the other is -1; writeEntry
// relies on this to pick the source.
struct Entry {
  char name[THEME_GLOBAL_NAME];
  int slot, global;
};

// Writes the value alone; the caller has already written the key and adds the newline.
void writeEntry(Buf *b, const Theme *t, const Entry &e) {
  if (e.slot >= 0) {
    writeColor(b, t, t->slots[e.slot].ref, t->slots[e.slot].color);
    return;
  }
  const ThemeGlobal &g = t->globals[e.global];
  switch (g.kind) {
    case THEME_GLOBAL_COLOR: writeColor(b, t, g.paletteRef, g.color); break;
    case THEME_GLOBAL_NUMBER: writeNumber(b, g.number); break;
    case THEME_GLOBAL_PAIR: {
      char x[36], y[36];
      themeFormatNumber(x, g.pair[0]);
      themeFormatNumber(y, g.pair[1]);
      bufPrintf(b, "[%s, %s]", x, y);
      break;
    }
    case THEME_GLOBAL_INT: bufPrintf(b, "%d", g.integer); break;
    // Kinds not listed above are written from the text field.
    default: writeString(b, g.text); break;
  }
}

// Ties a key to the byte offset of a SkinLayer field, so plain numbers need one table row instead
// of a line of code.
struct LayerNum {
  const char *key;
  size_t offset;
};
// The fields listed must be floats, because writeLayerKeys reads them through a float pointer. Row
// order is the order of the keys in the file.
const LayerNum kNums[] = {
    {"size", offsetof(SkinLayer, size)},           {"w", offsetof(SkinLayer, w)},
    {"h", offsetof(SkinLayer, h)},                 {"inner", offsetof(SkinLayer, inner)},
    {"outer", offsetof(SkinLayer, outer)},         {"thickness", offsetof(SkinLayer, thickness)},
    {"radius_px", offsetof(SkinLayer, radiusPx)},  {"radius_scale", offsetof(SkinLayer, radiusScale)},
    {"taper", offsetof(SkinLayer, taper)},         {"gradient_angle", offsetof(SkinLayer, gradientAngle)},
    {"x_px", offsetof(SkinLayer, xPx)},            {"y_px", offsetof(SkinLayer, yPx)},
    {"w_px", offsetof(SkinLayer, wPx)},            {"h_px", offsetof(SkinLayer, hPx)},
    {"start_angle", offsetof(SkinLayer, startAngle)}, {"sweep", offsetof(SkinLayer, sweep)},
};

// An index outside the list falls back to the first word, so a bad value still yields a valid
// word.
const char *word(const char *const *words, int count, int v) { return v >= 0 && v < count ? words[v] : words[0]; }

// Writes the keys of one layer under the header that writeLayer has just opened. Plain numbers at
// zero and flags at their usual state get no key, so a missing key stands for that value.
void writeLayerKeys(Buf *b, const Theme *t, const SkinLayer &l) {
  bufPrintf(b, "type = \"%s\"\n", word(kSkinTypeWords, SKIN_TYPE_WORDS, l.type));
  // Bits 0 and 1 of positionFlags mark x and y as given, which lets an explicit 0 be written and
  // told apart from an absent key.
  if (l.x != 0.0f || (l.positionFlags & 1)) keyNumber(b, "x", l.x);
  if (l.y != 0.0f || (l.positionFlags & 2)) keyNumber(b, "y", l.y);
  for (const LayerNum &n : kNums) {
    float v = *(const float *)((const char *)&l + n.offset);
    if (v != 0.0f) keyNumber(b, n.key, v);
  }
  // The count is held as a float but written as an integer; 5.6 becomes 6.1 and is cut to 6.
  if (l.points != 0.0f) bufPrintf(b, "points = %d\n", clampInt(l.points + 0.5f));
  if (l.name[0]) {
    bufPrintf(b, "name = ");
    writeString(b, l.name);
    bufPrintf(b, "\n");
  }
  if (l.codepoint) bufPrintf(b, "codepoint = %d\n", l.codepoint);
  // 1 is left, other non-zero values are right, and 0 has no key.
  if (l.align) bufPrintf(b, "align = \"%s\"\n", l.align == 1 ? "left" : "right");
  if (l.radiusRef) bufPrintf(b, "radius_ref = \"%s\"\n", l.radiusRef == 1 ? "rounding" : "border_width");
  if (l.strokeRef) bufPrintf(b, "stroke_ref = \"%s\"\n", l.strokeRef == 1 ? "rounding" : "border_width");
  if (l.fill) bufPrintf(b, "paint = \"%s\"\n", word(kSkinPaintWords, SKIN_PAINT_WORDS, l.paint));
  // Shared by the colour keys below; going through writeColor keeps slot and palette references.
  auto colorKey = [&](const char *key, const SkinColor &c) {
    bufPrintf(b, "%s = ", key);
    writeColor(b, t, c.ref, c.color);
    bufPrintf(b, "\n");
  };
  if (l.hasColor) colorKey("color", l.color);
  if (l.hasColor2) colorKey("color2", l.color2);
  // The middle stops are written only beside a fill, a colour or a noise setting. A stopCount on
  // its own puts nothing in the file.
  bool stopsShown = l.fill || l.hasColor || l.hasColor2 || l.noiseScale != 0.0f || l.noiseRoughness != 0.0f ||
                    l.noiseSeed || l.noiseOctaves;
  if (l.stopCount >= 1 && stopsShown) {
    colorKey("color_mid", l.colorMid);
    keyNumber(b, "mid_at", l.midAt);
  }
  // A count of 2 has already written the first stop above, so this adds just the second.
  if (l.stopCount == 2 && stopsShown) {
    colorKey("color_mid2", l.colorMid2);
    keyNumber(b, "mid2_at", l.mid2At);
  }
  if (l.noiseScale != 0.0f) keyNumber(b, "noise_scale", l.noiseScale);
  if (l.noiseRoughness != 0.0f) keyNumber(b, "noise_roughness", l.noiseRoughness);
  if (l.noiseSeed) bufPrintf(b, "noise_seed = %d\n", l.noiseSeed);
  if (l.noiseOctaves) bufPrintf(b, "noise_octaves = %d\n", l.noiseOctaves);
  if (l.strokeFlag && l.hasStroke) colorKey("stroke", l.stroke);
  // Written even at 0 once strokeFlag is set, unlike the numbers that are skipped at zero. The
  // stroke colour needs hasStroke as well.
  if (l.strokeFlag) keyNumber(b, "stroke_width", l.strokeWidth);
  if (l.effectFlag) bufPrintf(b, "effect = \"%s\"\n", word(kSkinEffectWords, SKIN_EFFECT_WORDS, l.effect));
  if (l.hasEffectColor) colorKey("effect_color", l.effectColor);
  if (l.effectBlur != 0.0f) keyNumber(b, "effect_blur", l.effectBlur);
  if (l.effectSpread != 0.0f) keyNumber(b, "effect_spread", l.effectSpread);
  if (l.effectOffsetX != 0.0f) keyNumber(b, "effect_offset_x", l.effectOffsetX);
  if (l.effectOffsetY != 0.0f) keyNumber(b, "effect_offset_y", l.effectOffsetY);
  // One bit per state word: a value of 5 (binary 101) lists words 0 and 2. The counter n puts a
  // comma before each word but the first.
  if (l.states) {
    bufPrintf(b, "states = [");
    for (int i = 0, n = 0; i < SKIN_STATE_WORDS; i++)
      if (l.states & (1u << i)) bufPrintf(b, "%s\"%s\"", n++ ? ", " : "", kSkinStateWords[i]);
    bufPrintf(b, "]\n");
  }
  if (l.pinned) bufPrintf(b, "pinned = true\n");
  if (l.fit) bufPrintf(b, "fit = true\n");
  if (!l.visible) bufPrintf(b, "visible = false\n");
  // Here the neutral scale is 1, not 0, so a scale of 0 is written out. Source and scale are
  // tested separately, and one may appear without the other.
  for (int s = 0; s < SKIN_BIND_SLOTS; s++) {
    const SkinBinding &bd = l.bindings[s];
    if (bd.source) bufPrintf(b, "binding.%s = \"%s\"\n", kSkinSlotWords[s], word(kSkinSourceWords, SKIN_SOURCE_WORDS, bd.source));
    if (bd.scale != 1.0f) {
      bufPrintf(b, "binding.%s_scale = ", kSkinSlotWords[s]);
      writeNumber(b, bd.scale);
      bufPrintf(b, "\n");
    }
  }
}

// The layer's table, then its children's; -1 past the nesting cap, for an index outside the
// pool, or once more tables are asked for than the pool holds (a looped chain).
int writeLayer(Buf *b, const Theme *t, int index, const char *skin, int depth, int *budget) {
  // The budget starts at layerCount and is shared by the skins, so the whole save writes at most
  // that many tables. With 3 layers the counter goes 2, 1, 0 and a fourth request is refused. It
  // is tested last, so a bad index or depth does not use it up.
  if (depth > SKIN_MAX_DEPTH - 1 || index < 0 || index >= t->layerCount || --*budget < 0) return -1;
  bufPrintf(b, "[[skin.%s", skin);
  // The nesting shows in the header: depth 2 repeats .children twice. TOML attaches such a table
  // to the most recently opened parent, so a layer must be written before its children and its
  // subtree finished before its next sibling.
  for (int i = 0; i < depth; i++) bufPrintf(b, ".children");
  bufPrintf(b, "]]\n");
  const SkinLayer &l = t->layers[index];
  writeLayerKeys(b, t, l);
  bufPrintf(b, "\n");
  // Only -1 ends the chain; another negative index reaches writeLayer and is refused. Reading
  // layers[c] afterwards stays in range because a successful call has checked c.
  for (int c = l.firstChild; c != -1; c = t->layers[c].nextSibling)
    if (writeLayer(b, t, c, skin, depth + 1, budget) != 0) return -1;
  return 0;
}

// Returns -1 as soon as one layer is refused, leaving partial text in the buffer that themeSave
// then throws away.
int writeSkins(Buf *b, const Theme *t) {
  if (t->skinCount <= 0) return 0;
  bufPrintf(b, "\n");
  int budget = t->layerCount;
  for (int s = 0; s < t->skinCount; s++) {
    const SkinType &sk = t->skins[s];
    int r = sk.firstRoot;
    // Stops at the end of the chain or after rootCount roots, whichever comes first.
    for (int n = 0; r != -1 && n < sk.rootCount; n++) {
      if (writeLayer(b, t, r, sk.name, 0, &budget) != 0) return -1;
      r = t->layers[r].nextSibling;
    }
    if (!sk.region) continue;
    bufPrintf(b, "[skin.%s.region]\n", sk.name);
    const struct {
      const char *k;
      float v;
    } nums[] = {{"corner_tl", sk.cornerTl},       {"corner_tr", sk.cornerTr},     {"corner_br", sk.cornerBr},
                {"corner_bl", sk.cornerBl},       {"border_left", sk.borderLeft}, {"border_top", sk.borderTop},
                {"border_right", sk.borderRight}, {"border_bottom", sk.borderBottom},
                {"cell_width", sk.cellWidth},     {"cell_height", sk.cellHeight}};
    for (const auto &n : nums)
      if (n.v != 0.0f) keyNumber(b, n.k, n.v);
    const struct {
      const char *k;
      uint8_t m;
    } edges[] = {{"edge_top", sk.edgeTop}, {"edge_bottom", sk.edgeBottom}, {"edge_left", sk.edgeLeft}, {"edge_right", sk.edgeRight}};
    // Only mode 1 has a word; an edge with another value gets no key.
    for (const auto &e : edges)
      if (e.m == 1) bufPrintf(b, "%s = \"tile\"\n", e.k);
    bufPrintf(b, "\n");
  }
  return 0;
}

// The order matters: in TOML a key after a table header belongs to that table. Names without a dot
// therefore go out before the first header, and dotted names come last under sections of their
// own.
void writeHead(Buf *b, const Theme *t) {
  if (t->name[0]) {
    bufPrintf(b, "name = ");
    writeString(b, t->name);
    bufPrintf(b, "\n\n");
  }
  Entry entries[ENTRIES_MAX];
  int n = 0;
  // Collects overridden slots first and globals in use second, so both passes below can treat them
  // alike and keep this order.
  for (int i = 0; i < THEME_COLOR_SLOTS && n < ENTRIES_MAX; i++)
    if (themeColorSlotOverridden(t, i)) {
      strCopy(entries[n].name, themeColorSlotName(i), sizeof(entries[n].name));
      entries[n].slot = i;
      entries[n++].global = -1;
    }
  for (int i = 0; i < t->globalCount && i < THEME_GLOBALS_MAX && n < ENTRIES_MAX; i++)
    if (t->globals[i].inUse) {
      strCopy(entries[n].name, t->globals[i].name, sizeof(entries[n].name));
      entries[n].slot = -1;
      entries[n++].global = i;
    }
  // First pass: names without a dot, which are top-level keys.
  for (int i = 0; i < n; i++)
    if (!strchr(entries[i].name, '.')) {
      bufPrintf(b, "%s = ", entries[i].name);
      writeEntry(b, t, entries[i]);
      bufPrintf(b, "\n");
    }
  if (b->length) bufPrintf(b, "\n");
  if (t->paletteCount > 0) {
    bufPrintf(b, "[palette]\n");
    for (int i = 0; i < t->paletteCount && i < THEME_PALETTE_MAX; i++) {
      bufPrintf(b, "%s = ", t->palette[i].name);
      // Palette entries are what the $ references point to, so they are written as literal
      // colours.
      writeHex(b, t->palette[i].color);
      bufPrintf(b, "\n");
    }
    bufPrintf(b, "\n");
  }
  if (t->fontFlags) {
    bufPrintf(b, "[fonts]\n");
    // Must stay in the order of the fonts array, with a key for each path; themeDiff holds the
    // same list.
    static const char *const keys[] = {"default", "icons", "bold", "italic", "bold_italic", "mono"};
    for (int i = 0; i < THEME_FONT_PATHS; i++) {
      // Bit 1 stands for the default font, 2 for icons and 8 for the other styles as a group,
      // which also need a path of their own. Bit 4 covers the size and is handled after the loop.
      bool on = i == 0 ? (t->fontFlags & 1) : i == 1 ? (t->fontFlags & 2) : ((t->fontFlags & 8) && t->fonts[i][0]);
      if (!on) continue;
      bufPrintf(b, "%s = ", keys[i]);
      writeString(b, t->fonts[i]);
      bufPrintf(b, "\n");
    }
    if (t->fontFlags & 4) keyNumber(b, "size", t->fontSize);
    bufPrintf(b, "\n");
  }
  bool metrics = false;
  // Looks ahead so that no empty [globals] header is written when nothing is overridden.
  for (int i = 0; i < THEME_METRICS; i++) metrics = metrics || themeMetricOverridden(t, i);
  if (metrics) {
    bufPrintf(b, "[globals]\n");
    for (int i = 0; i < THEME_METRICS; i++) {
      if (!themeMetricOverridden(t, i)) continue;
      if (themeMetricComponents(i) == 2) {
        char x[36], y[36];
        themeFormatNumber(x, themeMetricGet(t, i, 0));
        themeFormatNumber(y, themeMetricGet(t, i, 1));
        bufPrintf(b, "%s = [%s, %s]\n", themeMetricName(i), x, y);
      } else {
        keyNumber(b, themeMetricName(i), themeMetricGet(t, i, 0));
      }
    }
    bufPrintf(b, "\n");
  }
  char prev[96] = "";
  bool any = false;
  for (int i = 0; i < n; i++) {
    // Second pass: the name is split at its last dot, so a.b.c becomes key c in section [a.b].
    const char *dot = strrchr(entries[i].name, '.');
    if (!dot) continue;
    char section[96];
    size_t len = (size_t)(dot - entries[i].name);
    // Longer section names are cut to 95 characters to fit the buffer and its terminator.
    if (len > sizeof(section) - 1) len = sizeof(section) - 1;
    memcpy(section, entries[i].name, len);
    section[len] = 0;
    // The header is written when the section differs from that of the entry before, so entries
    // share one header only if they are neighbours. The any flag forces it for the first entry.
    if (!any || strcmp(section, prev) != 0) bufPrintf(b, "\n[%s]\n", section);
    any = true;
    strCopy(prev, section, sizeof(prev));
    bufPrintf(b, "%s = ", dot + 1);
    writeEntry(b, t, entries[i]);
    bufPrintf(b, "\n");
  }
  // Length is tested first because data is null when the first allocation failed, and length - 1
  // would wrap at zero.
  if (b->length && b->data[b->length - 1] != '\n') bufPrintf(b, "\n");
}

// Position and size are written for each instance, even at 0; the other keys only when they differ
// from the value tested here.
void writeInstances(Buf *b, const Theme *t) {
  for (int i = 0; i < t->instanceCount && i < THEME_INSTANCES_MAX; i++) {
    const SceneInstance &in = t->instances[i];
    bufPrintf(b, "[[instance]]\n");
    if (in.type[0]) {
      bufPrintf(b, "type = ");
      writeString(b, in.type);
      bufPrintf(b, "\n");
    }
    keyNumber(b, "x", in.x);
    keyNumber(b, "y", in.y);
    keyNumber(b, "w", in.w);
    keyNumber(b, "h", in.h);
    // A value of 0.5 is the one that goes without a key, so 0 is written out.
    if (in.value != 0.5f) keyNumber(b, "value", in.value);
    if (in.name[0]) {
      bufPrintf(b, "name = ");
      writeString(b, in.name);
      bufPrintf(b, "\n");
    }
    if (in.group) bufPrintf(b, "group = %d\n", in.group);
    if (in.locked) bufPrintf(b, "locked = true\n");
    if (!in.visible) bufPrintf(b, "visible = false\n");
    bufPrintf(b, "\n");
  }
}

// Writes to a temporary file beside the target and renames it over the target at the end. On
// failure it returns -1, and the earlier file keeps its content because nothing wrote to it
// directly.
int writeFile(const Buf *b, const char *path) {
  char tmp[TMP_PATH_MAX];
  int n = snprintf(tmp, sizeof(tmp), "%s.tmp", path);
  // snprintf returns the length it wanted, so n at or above the size means the name was cut and
  // would point at another file.
  if (n < 0 || n >= TMP_PATH_MAX) {
    SAVE_LOG(LOG_ERROR, "themeSave refused %s: path too long", path);
    return -1;
  }
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    SAVE_LOG(LOG_ERROR, "themeSave failed to open %s", tmp);
    return -1;
  }
  bool ok = fwrite(b->data, 1, b->length, f) == b->length;
  ok = ok && fflush(f) == 0;
  // fflush hands the C library's buffer to the system and _commit then asks for it to be put on
  // disk. Both come before the rename, so the final name does not take over data that is still
  // unwritten.
  ok = ok && _commit(_fileno(f)) == 0;
  // fclose stands on the left so that it runs even after an error; with the operands swapped a
  // failed write would leak the handle and keep the file open for the delete below.
  ok = (fclose(f) == 0) && ok;
  if (!ok) {
    SAVE_LOG(LOG_ERROR, "themeSave failed writing %s", tmp);
    DeleteFileA(tmp);
    return -1;
  }
  if (!MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    SAVE_LOG(LOG_ERROR, "themeSave failed renaming %s over %s", tmp, path);
    DeleteFileA(tmp);
    return -1;
  }
  SAVE_LOG(LOG_INFO, "themeSave wrote %s (%zu bytes)", path, b->length);
  return 0;
}

}  // namespace

// Gives the shortest text that reads back as the same float, so saving does not shift values. The
// caller's buffer must hold 36 bytes.
void themeFormatNumber(char out[36], float x) {
  // Whole numbers below a billion go out without a decimal point: 12.0 gives 12. The size test
  // comes first because casting a huge value or NaN to long long is undefined.
  if (fabsf(x) < 1e9f && x == (float)(long long)x) {
    snprintf(out, 36, "%lld", (long long)x);
    return;
  }
  // Tries 1 to 9 significant digits and stops at the first that survives the round trip. For 0.1f
  // one digit is enough: 0.1 parsed and narrowed to float is the same value.
  for (int p = 1; p <= 9; p++) {
    char fmt[8];
    snprintf(fmt, sizeof(fmt), "%%.%dg", p);
    numtextFormat(out, 36, fmt, (double)x);
    double back = 0.0;
    if (numtextParse(out, strlen(out), &back) && (float)back == x) return;
  }
  // Nine digits identify a finite float. NaN also ends up here, since it does not compare equal to
  // what was parsed back.
  numtextFormat(out, 36, "%.9g", (double)x);
}

// Returns 0 once the file is in place and -1 on failure, with the reason in the log. The theme is
// only read.
int themeSave(const Theme *theme, const char *path) {
  if (!theme || !path || !path[0]) {
    SAVE_LOG(LOG_ERROR, "themeSave refused: missing theme or path");
    return -1;
  }
  Buf b = {};
  b.data = (char *)malloc(BUF_INITIAL);
  if (b.data) {
    b.capacity = BUF_INITIAL;
    b.data[0] = 0;
  } else {
    // No early return here: the flag turns the appends into no-ops and the shared check below
    // reports the lack of memory.
    b.failed = 1;
  }
  writeHead(&b, theme);
  int rc = writeSkins(&b, theme);
  if (rc != 0) {
    SAVE_LOG(LOG_ERROR, "themeSave refused %s: skin tree exceeds nesting cap", path);
    free(b.data);
    return -1;
  }
  writeInstances(&b, theme);
  // This single check covers the appends made by the three writers. It must come before writeFile,
  // or a cut text could replace a good file.
  if (b.failed) {
    SAVE_LOG(LOG_ERROR, "themeSave refused %s: out of memory while serializing", path);
    free(b.data);
    return -1;
  }
  rc = writeFile(&b, path);
  free(b.data);
  return rc;
}

// ---------------------------------------------------------------- export

namespace {

// Fills the caller's message buffer, cutting the text to fit. A null buffer or a size of 0 or less
// means no message is wanted.
__attribute__((format(gnu_printf, 3, 4))) void errorf(char *err, int cap, const char *fmt, ...) {
  if (!err || cap <= 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, (size_t)cap, fmt, ap);
  va_end(ap);
}

// snprintf that refuses a text that does not fit (no cut paths).
__attribute__((format(gnu_printf, 3, 4))) bool pathf(char *out, size_t cap, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(out, cap, fmt, ap);
  va_end(ap);
  // n does not count the terminator, so it has to be below cap: a cap of 4 takes 3 characters and
  // refuses 4.
  return n >= 0 && (size_t)n < cap;
}

// A name that already exists counts as success, so exporting again works. Only the last path
// component is created, which is why themeExport makes the folders from the outside in.
bool makeFolder(const char *path) { return CreateDirectoryA(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS; }

// Both paths name one file (compared by full path, case-insensitively).
bool sameFile(const char *a, const char *b) {
  char fa[MAX_PATH * 4], fb[MAX_PATH * 4];
  // The call returns 0 on failure and the needed size when the buffer is too small, so both are
  // tested. Either case answers false, that is, not known to be the same file.
  DWORD na = GetFullPathNameA(a, sizeof(fa), fa, nullptr), nb = GetFullPathNameA(b, sizeof(fb), fb, nullptr);
  if (!na || !nb || na >= sizeof(fa) || nb >= sizeof(fb)) return false;
  // Slashes are brought to one form so that a/b and a\b compare as equal.
  for (char *p = fa; *p; p++) *p = *p == '/' ? '\\' : *p;
  for (char *p = fb; *p; p++) *p = *p == '/' ? '\\' : *p;
  return _stricmp(fa, fb) == 0;
}

// Copies src to dst through dst + ".tmp", so a reader of dst never sees a cut file.
bool copyFile(const char *src, const char *dst) {
  char tmp[1200];
  if (!pathf(tmp, sizeof(tmp), "%s.tmp", dst)) return false;
  FILE *in = fopen(src, "rb");
  if (!in) return false;
  FILE *out = fopen(tmp, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char block[8192];
  bool ok = true;
  size_t n;
  while (ok && (n = fread(block, 1, sizeof(block), in)) > 0) ok = fwrite(block, 1, n, out) == n;
  // fread returns 0 at the end of the file and on a read error alike; ferror tells them apart, so
  // a half-read source does not pass as a full copy.
  ok = ok && !ferror(in);
  fclose(in);
  // The output is closed even after an error, and before the move, because Windows does not rename
  // a file that is still held open this way.
  ok = (fclose(out) == 0) && ok;
  ok = ok && MoveFileExA(tmp, dst, MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(tmp);
  return ok;
}

// One record per source file already placed in the export, used to share a file between fields and
// to keep names apart.
struct ExportedFont {
  char source[1024];  // resolved source
  char file[THEME_PATH_MAX];
};

// A file name not yet taken in this export: "name.ttf", then "name-2.ttf", "name-3.ttf", ...
bool distinctName(const char *name, const ExportedFont *done, int doneCount, char *out, size_t cap) {
  const char *dot = strrchr(name, '.');
  // The number goes between stem and extension; a name without a dot gets it at the end.
  size_t stem = dot ? (size_t)(dot - name) : strlen(name);
  // At most THEME_FONT_PATHS names are taken and each rules out one candidate, so one more try
  // than that is enough to find a free one.
  for (int k = 1; k <= THEME_FONT_PATHS + 1; k++) {
    bool ok = k == 1 ? pathf(out, cap, "%s", name)
                     : pathf(out, cap, "%.*s-%d%s", (int)stem, name, k, dot ? dot : "");
    if (!ok) return false;
    bool taken = false;
    // Case is ignored because Windows treats A.ttf and a.ttf as the same file.
    for (int i = 0; i < doneCount; i++) taken = taken || _stricmp(done[i].file, out) == 0;
    if (!taken) return true;
  }
  return false;
}

// Puts one font in the export folder and rewrites field, which must have room for THEME_PATH_MAX
// bytes, to the path relative to the base folder. On -1 field is unchanged and err says why.
int exportFont(char *field, const char *folderName, const char *fontsDir, ExportedFont *done, int *doneCount,
               char *err, int cap) {
  char src[1024];
  if (!fontResolvePath(field, src, sizeof(src))) {
    errorf(err, cap, "font file %s was not found", field);
    return -1;
  }
  // This points into field, so field must not be overwritten until the name has been used.
  const char *name = field;  // after the last separator; '\\' separates too on this system
  for (const char *p = field; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  char file[THEME_PATH_MAX];
  int reuse = -1;
  // Two fields that resolve to the same source share one exported file instead of getting a
  // numbered second copy.
  for (int i = 0; i < *doneCount && reuse < 0; i++)
    if (sameFile(done[i].source, src)) reuse = i;
  if (reuse >= 0) {
    strCopy(file, done[reuse].file, sizeof(file));
  } else if (!distinctName(name, done, *doneCount, file, sizeof(file))) {
    errorf(err, cap, "path too long: %s", field);
    return -1;
  }
  // dst is where the file goes on this disk; saved is what the theme will store, without the base
  // folder.
  char dst[1100], saved[THEME_PATH_MAX];
  if (!pathf(dst, sizeof(dst), "%s/%s", fontsDir, file) ||
      !pathf(saved, sizeof(saved), "themes/%s/fonts/%s", folderName, file)) {
    errorf(err, cap, "path too long: %s", field);
    return -1;
  }
  // A theme exported from its own folder already has this file in place.
  if (reuse < 0 && !sameFile(src, dst) && !copyFile(src, dst)) {
    errorf(err, cap, "cannot copy %s to %s", src, dst);
    return -1;
  }
  // Recorded only after the copy has succeeded, and only for a new source.
  if (reuse < 0 && *doneCount < THEME_FONT_PATHS) {
    strCopy(done[*doneCount].source, src, sizeof(done[*doneCount].source));
    strCopy(done[*doneCount].file, file, sizeof(done[*doneCount].file));
    (*doneCount)++;
  }
  strCopy(field, saved, THEME_PATH_MAX);
  return 0;
}

}  // namespace

// Creates themes/<folder>/theme.toml and a fonts folder under base. Returns 0 or -1; a missing
// theme or base gives -1 without a message. Fonts copied before a later failure stay on disk.
int themeExport(const Theme *theme, const char *base, char *err, int errCap) {
  if (!theme || !base || !base[0]) return -1;
  if (err && errCap > 0) err[0] = 0;
  char folder[32];
  size_t n = 0;
  // Builds the folder name from lower-case letters, digits, - and _, turns spaces into _ and drops
  // the rest, up to 31 characters: "My Theme (2)" becomes my_theme_2.
  for (const unsigned char *p = (const unsigned char *)theme->name; *p && n < 31; p++) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c == ' ') c = '_';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') folder[n++] = (char)c;
  }
  folder[n] = 0;
  // Covers an empty name and one whose characters were all dropped.
  if (!n) strCopy(folder, "theme", sizeof(folder));
  char themes[1024], dir[1100], fonts[1200], file[1200];
  if (!pathf(themes, sizeof(themes), "%s/themes", base) || !pathf(dir, sizeof(dir), "%s/%s", themes, folder) ||
      !pathf(fonts, sizeof(fonts), "%s/fonts", dir) || !pathf(file, sizeof(file), "%s/theme.toml", dir)) {
    errorf(err, errCap, "path too long: %s", base);
    return -1;
  }
  if (!makeFolder(themes) || !makeFolder(dir) || !makeFolder(fonts)) {
    errorf(err, errCap, "cannot create %s", dir);
    return -1;
  }
  // exportFont rewrites the font paths, and the caller's theme must keep its own, so the changes
  // go to a copy.
  Theme *copy = themeNew();
  if (!copy) {
    errorf(err, errCap, "out of memory for a copy of the theme");
    return -1;
  }
  themeAssign(copy, theme);
  ExportedFont *done = (ExportedFont *)calloc(THEME_FONT_PATHS, sizeof(ExportedFont));
  // A failed calloc starts rc at -1, which skips the loop and the save but still reaches the two
  // frees.
  int doneCount = 0, rc = done ? 0 : -1;
  if (!done) errorf(err, errCap, "out of memory for a copy of the theme");
  for (int i = 0; i < THEME_FONT_PATHS && rc == 0; i++)
    if (copy->fonts[i][0]) rc = exportFont(copy->fonts[i], folder, fonts, done, &doneCount, err, errCap);
  // The theme is saved last, so the file is written only after the fonts it names are in place.
  if (rc == 0 && themeSave(copy, file) != 0) {
    errorf(err, errCap, "cannot write %s", file);
    rc = -1;
  }
  free(done);
  themeFree(copy);
  return rc;
}

// ---------------------------------------------------------------- comparison

namespace {

// NaN counts as equal to NaN; otherwise a theme holding one would differ from itself. 0 and -0 are
// equal as well.
bool same(float a, float b) { return a == b || (a != a && b != b); }
bool sameColor(const Color &a, const Color &b) { return same(a.r, b.r) && same(a.g, b.g) && same(a.b, b.b) && same(a.a, b.a); }
// Both the reference and the colour have to match: the same shade reached through different
// references is a difference.
bool sameRef(const SkinColor &a, const SkinColor &b) { return a.ref == b.ref && sameColor(a.color, b.color); }

// Optional parts are compared only where their flag or count says they are in use, so leftover
// values in an unused colour do not make layers differ.
bool sameLayer(const SkinLayer &a, const SkinLayer &b) {
  if (a.stopCount != b.stopCount) return false;
  // The counts are known to be equal here, so testing a's count is enough for both sides.
  if (a.stopCount >= 1 && (!sameRef(a.colorMid, b.colorMid) || !same(a.midAt, b.midAt))) return false;
  if (a.stopCount == 2 && (!sameRef(a.colorMid2, b.colorMid2) || !same(a.mid2At, b.mid2At))) return false;
  if (a.paint != b.paint || a.fill != b.fill || a.hasColor != b.hasColor || a.hasColor2 != b.hasColor2) return false;
  if ((a.hasColor && !sameRef(a.color, b.color)) || (a.hasColor2 && !sameRef(a.color2, b.color2))) return false;
  if (!same(a.noiseScale, b.noiseScale) || !same(a.noiseRoughness, b.noiseRoughness) || a.noiseSeed != b.noiseSeed ||
      a.noiseOctaves != b.noiseOctaves)
    return false;
  if (a.strokeFlag != b.strokeFlag || a.hasStroke != b.hasStroke || (a.hasStroke && !sameRef(a.stroke, b.stroke)))
    return false;
  if (a.effect != b.effect || a.effectFlag != b.effectFlag || a.hasEffectColor != b.hasEffectColor ||
      (a.hasEffectColor && !sameRef(a.effectColor, b.effectColor)) || !same(a.effectBlur, b.effectBlur) ||
      !same(a.effectSpread, b.effectSpread) || !same(a.effectOffsetX, b.effectOffsetX) ||
      !same(a.effectOffsetY, b.effectOffsetY))
    return false;
  for (int s = 0; s < SKIN_BIND_SLOTS; s++)
    if (a.bindings[s].source != b.bindings[s].source || !same(a.bindings[s].scale, b.bindings[s].scale)) return false;
  // Both arrays must name the same fields in the same order, as the loop pairs them by position. A
  // new float field has to be added to both.
  const float fa[] = {a.x, a.y, a.size, a.w, a.h, a.inner, a.outer, a.points, a.thickness, a.startAngle, a.sweep,
                      a.strokeWidth, a.radiusPx, a.radiusScale, a.taper, a.xPx, a.yPx, a.wPx, a.hPx, a.gradientAngle};
  const float fb[] = {b.x, b.y, b.size, b.w, b.h, b.inner, b.outer, b.points, b.thickness, b.startAngle, b.sweep,
                      b.strokeWidth, b.radiusPx, b.radiusScale, b.taper, b.xPx, b.yPx, b.wPx, b.hPx, b.gradientAngle};
  for (size_t i = 0; i < sizeof(fa) / sizeof(fa[0]); i++)
    if (!same(fa[i], fb[i])) return false;
  return a.radiusRef == b.radiusRef && a.strokeRef == b.strokeRef && a.codepoint == b.codepoint &&
         a.positionFlags == b.positionFlags && a.align == b.align && strcmp(a.name, b.name) == 0 &&
         a.type == b.type && a.states == b.states && a.pinned == b.pinned && a.fit == b.fit &&
         a.visible == b.visible;
}

// Two sibling chains and their subtrees; budget bounds the walk by the pool count.
bool sameTree(const Theme *a, int i, const Theme *b, int j, int *budget) {
  while (i >= 0 && j >= 0) {
    // One step is taken from the budget per pair of layers, so a chain that loops back ends in
    // false instead of running on.
    if (i >= a->layerCount || j >= b->layerCount || --*budget < 0) return false;
    if (!sameLayer(a->layers[i], b->layers[j])) return false;
    if (!sameTree(a, a->layers[i].firstChild, b, b->layers[j].firstChild, budget)) return false;
    i = a->layers[i].nextSibling;
    j = b->layers[j].nextSibling;
  }
  // Both chains must end together at -1; a longer chain on one side, or another negative index,
  // makes the trees differ.
  return i == -1 && j == -1;
}

bool sameRegion(const SkinType &a, const SkinType &b) {
  return same(a.cornerTl, b.cornerTl) && same(a.cornerTr, b.cornerTr) && same(a.cornerBr, b.cornerBr) &&
         same(a.cornerBl, b.cornerBl) && same(a.borderLeft, b.borderLeft) && same(a.borderTop, b.borderTop) &&
         same(a.borderRight, b.borderRight) && same(a.borderBottom, b.borderBottom) && a.edgeTop == b.edgeTop &&
         a.edgeBottom == b.edgeBottom && a.edgeLeft == b.edgeLeft && a.edgeRight == b.edgeRight &&
         same(a.cellWidth, b.cellWidth) && same(a.cellHeight, b.cellHeight);
}

// Cheap counts and the region values come first, the walk last. Skin names and the region flag are
// not looked at; themeEqual tests those itself.
bool sameSkinTrees(const Theme *a, const SkinType &sa, const Theme *b, const SkinType &sb) {
  int budget = a->layerCount + 1;
  return sa.rootCount == sb.rootCount && sa.layerCount == sb.layerCount && sameRegion(sa, sb) &&
         sameTree(a, sa.firstRoot, b, sb.firstRoot, &budget);
}

// The kind decides which value field counts, and what the other fields hold is ignored.
bool sameGlobal(const ThemeGlobal &a, const ThemeGlobal &b) {
  if (a.inUse != b.inUse || strcmp(a.name, b.name) != 0 || a.kind != b.kind) return false;
  switch (a.kind) {
    case THEME_GLOBAL_COLOR: return a.paletteRef == b.paletteRef && sameColor(a.color, b.color);
    case THEME_GLOBAL_NUMBER: return same(a.number, b.number);
    case THEME_GLOBAL_PAIR: return same(a.pair[0], b.pair[0]) && same(a.pair[1], b.pair[1]);
    case THEME_GLOBAL_INT: return a.integer == b.integer;
    default: return strcmp(a.text, b.text) == 0;
  }
}

}  // namespace

// Two null themes are equal, one null is not. Lists are matched by position, so the same palette
// in another order is unequal. Values are compared, not whether they are marked as overridden.
int themeEqual(const Theme *a, const Theme *b) {
  if (!a || !b) return a == b;
  if (strcmp(a->name, b->name) != 0) return 0;
  for (int i = 0; i < THEME_FONT_PATHS; i++)
    if (strcmp(a->fonts[i], b->fonts[i]) != 0) return 0;
  if (!same(a->fontSize, b->fontSize) || a->paletteCount != b->paletteCount) return 0;
  for (int i = 0; i < a->paletteCount && i < THEME_PALETTE_MAX; i++)
    if (strcmp(a->palette[i].name, b->palette[i].name) != 0 || !sameColor(a->palette[i].color, b->palette[i].color))
      return 0;
  for (int i = 0; i < THEME_METRICS; i++)
    for (int c = 0; c < themeMetricComponents(i); c++)
      if (!same(themeMetricGet(a, i, c), themeMetricGet(b, i, c))) return 0;
  for (int i = 0; i < THEME_COLOR_SLOTS; i++)
    if (a->slots[i].ref != b->slots[i].ref || !sameColor(a->slots[i].color, b->slots[i].color)) return 0;
  if (a->globalCount != b->globalCount) return 0;
  for (int i = 0; i < a->globalCount && i < THEME_GLOBALS_MAX; i++)
    if (!sameGlobal(a->globals[i], b->globals[i])) return 0;
  if (a->skinCount != b->skinCount || a->layerCount != b->layerCount) return 0;
  // The skin counts were found equal above, so s is a valid index on both sides.
  for (int s = 0; s < a->skinCount; s++) {
    const SkinType &sa = a->skins[s], &sb = b->skins[s];
    if (strcmp(sa.name, sb.name) != 0 || sa.region != sb.region || sa.hasText != sb.hasText ||
        !sameSkinTrees(a, sa, b, sb))
      return 0;
  }
  if (a->instanceCount != b->instanceCount) return 0;
  for (int i = 0; i < a->instanceCount && i < THEME_INSTANCES_MAX; i++) {
    const SceneInstance &x = a->instances[i], &y = b->instances[i];
    if (strcmp(x.type, y.type) != 0 || !same(x.x, y.x) || !same(x.y, y.y) || !same(x.w, y.w) || !same(x.h, y.h) ||
        !same(x.value, y.value) || x.visible != y.visible || x.locked != y.locked || x.group != y.group ||
        strcmp(x.name, y.name) != 0)
      return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- differences

namespace {

// Carries the caller's callback and its user pointer, and counts the lines sent so that themeDiff
// can return the total.
struct DiffOut {
  ThemeDiffFn fn;
  void *user;
  int count;
};

// Formats one line, cut to 199 characters, and passes it on. The text lives on this stack frame,
// so a callback that wants to keep it must copy it.
__attribute__((format(gnu_printf, 2, 3))) void diffLine(DiffOut *d, const char *fmt, ...) {
  char line[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  d->fn(d->user, line);
  d->count++;
}

// Returned by value so that two colours can be formatted in one diffLine call without sharing
// storage; the temporaries last until that call ends. It needs 10 bytes: the #, eight digits and
// the terminator.
struct HexText {
  char s[12];
};

HexText hexOf(const Color &c) {
  HexText h;
  snprintf(h.s, sizeof(h.s), "#%02X%02X%02X%02X", channelByte(c.r), channelByte(c.g), channelByte(c.b),
           channelByte(c.a));
  return h;
}

// Stricter than sameColor: 0 and -0 differ here. Values that round to the same byte differ too,
// such as 0.5 and 0.501, which both print as 80.
bool sameBits(const Color &a, const Color &b) { return memcmp(&a, &b, sizeof(Color)) == 0; }

}  // namespace

// Sends one line per difference to fn and returns how many. Palette entries and skins are matched
// by name, so unlike in themeEqual their order does not matter. A missing theme or callback gives
// 0, the same as no differences.
int themeDiff(const Theme *a, const Theme *b, ThemeDiffFn fn, void *user) {
  if (!a || !b || !fn) return 0;
  DiffOut d = {fn, user, 0};
  static const char *const fontKeys[] = {"default", "icons", "bold", "italic", "bold_italic", "mono"};
  for (int i = 0; i < THEME_FONT_PATHS; i++)
    if (strcmp(a->fonts[i], b->fonts[i]) != 0)
      diffLine(&d, "fonts.%s: %s, other %s", fontKeys[i], a->fonts[i], b->fonts[i]);
  for (int i = 0; i < a->paletteCount && i < THEME_PALETTE_MAX; i++) {
    const PaletteEntry &e = a->palette[i];
    int j = themePaletteFind(b, e.name);
    if (j < 0)
      diffLine(&d, "palette: $%s is only in the open theme", e.name);
    else if (!sameBits(e.color, b->palette[j].color))
      diffLine(&d, "palette: $%s is %s, other %s", e.name, hexOf(e.color).s, hexOf(b->palette[j].color).s);
  }
  // The first pass handled the names found in a, so this one reports only those that a lacks.
  for (int j = 0; j < b->paletteCount && j < THEME_PALETTE_MAX; j++)
    if (themePaletteFind(a, b->palette[j].name) < 0)
      diffLine(&d, "palette: $%s is only in the other theme", b->palette[j].name);
  for (int i = 0; i < THEME_METRICS; i++) {
    int pair = themeMetricComponents(i) == 2;
    float a0 = themeMetricGet(a, i, 0), b0 = themeMetricGet(b, i, 0);
    // A single-value metric gets 0 on both sides for the second part, so one test serves both
    // kinds.
    float a1 = pair ? themeMetricGet(a, i, 1) : 0.0f, b1 = pair ? themeMetricGet(b, i, 1) : 0.0f;
    if (same(a0, b0) && same(a1, b1)) continue;
    char va[40], vb[40];
    if (pair) {
      snprintf(va, sizeof(va), "%g, %g", (double)a0, (double)a1);
      snprintf(vb, sizeof(vb), "%g, %g", (double)b0, (double)b1);
    } else {
      snprintf(va, sizeof(va), "%g", (double)a0);
      snprintf(vb, sizeof(vb), "%g", (double)b0);
    }
    diffLine(&d, "globals.%s: %s, other %s", themeMetricName(i), va, vb);
  }
  for (int i = 0; i < THEME_COLOR_SLOTS; i++)
    if (!sameBits(a->slots[i].color, b->slots[i].color))
      diffLine(&d, "color %s: %s, other %s", themeColorSlotName(i), hexOf(a->slots[i].color).s,
               hexOf(b->slots[i].color).s);
  // The line shows layer counts whatever the cause; when they match, the difference lies in the
  // root count, the region values or the layers themselves.
  for (int s = 0; s < a->skinCount; s++) {
    const SkinType &sa = a->skins[s];
    const SkinType *sb = themeFindSkin(b, sa.name);
    if (!sb)
      diffLine(&d, "skin %s is only in the open theme", sa.name);
    else if (!sameSkinTrees(a, sa, b, *sb))
      diffLine(&d, "skin %s: %d layers, other %d layers", sa.name, sa.layerCount, sb->layerCount);
  }
  for (int s = 0; s < b->skinCount; s++)
    if (!themeFindSkin(a, b->skins[s].name)) diffLine(&d, "skin %s is only in the other theme", b->skins[s].name);
  // Instances are compared by number only; a moved or renamed one gives no line.
  if (a->instanceCount != b->instanceCount)
    diffLine(&d, "scene: %d instances, other %d", a->instanceCount, b->instanceCount);
  return d.count;
}
