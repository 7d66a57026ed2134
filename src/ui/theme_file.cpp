// Theme file reader: the scanner, section, layer, region and instance keys, the two passes.
// Sections: theme file reader, section keys, layer keys, region and instance keys.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/colorpicker.h"
#include "core/log.h"
#include "core/numtext.h"
#include "core/string_util.h"
#include "ui/theme.h"

// ---------------------------------------------------------------- theme file reader
//
// A scanner over a text in memory: every read checks the cursor against the end.


namespace {

// Keeps only the first error: once r->error is set, later calls return and the stored text stays.
// themeParseText stops its loop on that flag, so the message belongs to the earliest problem in
// the text. The attribute lets the compiler check the arguments against the format.
void readerError(ThemeReader *r, const char *fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
void readerError(ThemeReader *r, const char *fmt, ...) {
  if (r->error) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r->errorText, sizeof(r->errorText), fmt, ap);
  va_end(ap);
  r->error = 1;
}

// '\r' counts as a blank so that lines ending in "\r\n" read like lines ending in '\n'. '\n'
// itself is left out because themeParseText must see it to know that a new line has begun.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void skipBlanks(ThemeReader *r) {
  while (r->cur < r->end && isBlank(*r->cur)) r->cur++;
}

// Stops on the newline without consuming it, so themeParseText still meets it and sets lineStart
// again.
void skipLine(ThemeReader *r) {
  while (r->cur < r->end && *r->cur != '\n') r->cur++;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at the cursor (which is on the opening quote) into buf (cap bytes,
// longer text is cut). 1 on success; 0 when the string fails or is not closed.
int readString(ThemeReader *r, char *buf, size_t cap) {
  size_t n = 0;
  if (cap) buf[0] = 0;
  if (r->cur >= r->end || *r->cur != '"') return 0;
  r->cur++;
  // Drops characters once buf is full but keeps one byte for the terminator. The scan goes on to
  // the closing quote, so a cut string still leaves the cursor after the whole value.
  auto put = [&](char c) {
    if (n + 1 < cap) buf[n++] = c;
  };
  // There is no test for '\n' here, so a string may run over several lines. Callers that need a
  // single line must check for that themselves, as the "states" list in layerKey does.
  while (r->cur < r->end) {
    char c = *r->cur++;
    if (c == '"') {
      if (cap) buf[n] = 0;
      return 1;
    }
    if (c != '\\') {
      put(c);
      continue;
    }
    if (r->cur >= r->end) break;
    char e = *r->cur++;
    switch (e) {
      case '"': put('"'); break;
      case '\\': put('\\'); break;
      case 'n': put('\n'); break;
      case 'r': put('\r'); break;
      case 't': put('\t'); break;
      case 'u': {
        // All four digits are checked before the cursor moves over them, so on a bad escape it
        // stays just after the 'u'.
        if (r->end - r->cur < 4) return 0;
        uint32_t cp = 0;
        for (int i = 0; i < 4; i++) {
          int d = hexDigit(r->cur[i]);
          if (d < 0) return 0;
          cp = cp * 16 + (uint32_t)d;
        }
        r->cur += 4;
        char u[4];
        int len = utf8Encode(cp, u);  // four hex digits: at most three bytes
        // An encoded character is written whole or not at all. Unlike plain characters, which are
        // cut silently, one that does not fit with its terminator fails the string.
        if (n + (size_t)len + 1 > cap) return 0;
        for (int i = 0; i < len; i++) buf[n++] = u[i];
        break;
      }
      default: break;  // unknown escape: both characters dropped
    }
  }
  if (cap) buf[n] = 0;
  return 0;  // not closed before the end of the text
}

// A number as strtof reads it, always in the "C" form. 1 on success.
int readNumber(ThemeReader *r, float *out) {
  double d = 0.0;
  size_t used = numtextParse(r->cur, (size_t)(r->end - r->cur), &d);
  // On failure neither the cursor nor *out changes, so the caller can still skip or report the
  // value from its first character.
  if (!used) return 0;
  r->cur += used;
  *out = (float)d;
  return 1;
}

// Reads the bare words true and false. On failure the cursor and *out are left as they were.
int readBool(ThemeReader *r, int *out) {
  size_t left = (size_t)(r->end - r->cur);
  int v;
  size_t len;
  if (left >= 4 && memcmp(r->cur, "true", 4) == 0) {
    v = 1;
    len = 4;
  } else if (left >= 5 && memcmp(r->cur, "false", 5) == 0) {
    v = 0;
    len = 5;
  } else {
    return 0;
  }
  // The word must end here: a blank, newline, comment, comma or ']' may follow, or the end of the
  // text. "true# on" is accepted, while "trueish" is refused rather than read as true.
  if (left > len) {
    char c = r->cur[len];
    if (!(isBlank(c) || c == '\n' || c == '#' || c == ',' || c == ']')) return 0;
  }
  r->cur += len;
  *out = v;
  return 1;
}

// Reads a form such as "[4, 6]", giving out[0] = 4 and out[1] = 6. skipBlanks does not cross a
// newline, so the pair must stand on one line. On failure the cursor may be partway through and
// out[0] may already be written, so use out only when 1 is returned.
int readPair(ThemeReader *r, float out[2]) {
  if (r->cur >= r->end || *r->cur != '[') return 0;
  r->cur++;
  skipBlanks(r);
  if (!readNumber(r, &out[0])) return 0;
  skipBlanks(r);
  if (r->cur >= r->end || *r->cur != ',') return 0;
  r->cur++;
  skipBlanks(r);
  if (!readNumber(r, &out[1])) return 0;
  skipBlanks(r);
  if (r->cur >= r->end || *r->cur != ']') return 0;
  r->cur++;
  return 1;
}

// Skips a value of any form for pass 1 (strings may run over lines).
void skipValue(ThemeReader *r) {
  if (r->cur < r->end && *r->cur == '"') {
    // The text is thrown away, so a tiny buffer is enough: readString cuts what does not fit and
    // scans on to the closing quote.
    char tmp[8];
    if (!readString(r, tmp, sizeof(tmp))) skipLine(r);
    return;
  }
  if (r->cur < r->end && *r->cur == '[') {
    while (r->cur < r->end && *r->cur != ']' && *r->cur != '\n') {
      // Strings inside a list go through readString so that a ']' between quotes does not end the
      // list early.
      if (*r->cur == '"') {
        char tmp[8];
        if (!readString(r, tmp, sizeof(tmp))) {
          skipLine(r);
          return;
        }
        continue;
      }
      r->cur++;
    }
    if (r->cur < r->end && *r->cur == ']') r->cur++;
    return;
  }
  while (r->cur < r->end && !isBlank(*r->cur) && *r->cur != '\n' && *r->cur != '#') r->cur++;
}

int startsWith(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Parses a colour text: '#' hex, '$' palette name, '@' slot name with an optional "*factor"
// (layers only). 1 with the reference and colour on success.
int parseColorText(const Theme *t, const char *text, int allowSlot, int32_t *ref, Color *color) {
  if (text[0] == '#') {
    Color c;
    // The caller's ref and color are written only on success, here and in the other two forms. A
    // ref of -2 marks a literal colour, which is tied to no palette entry or slot.
    if (!colorParseHex(text, &c)) return 0;
    *ref = -2;
    *color = c;
    return 1;
  }
  if (text[0] == '$') {
    // The result depends on the palette being filled already, which pass 1 does. The ref is the
    // palette index, so it is 0 or more, and the colour is a copy of the entry as it stands now.
    int p = themePaletteFind(t, text + 1);
    if (p < 0) return 0;
    *ref = p;
    *color = t->palette[p].color;
    return 1;
  }
  if (text[0] == '@' && allowSlot) {
    char name[64];
    const char *star = strchr(text + 1, '*');
    // The slot name is what lies between '@' and '*', or the rest of the text when there is no
    // factor. A name of 64 bytes or more is refused, since cutting it could match a different
    // slot.
    size_t len = star ? (size_t)(star - (text + 1)) : strlen(text + 1);
    if (len >= sizeof(name)) return 0;
    memcpy(name, text + 1, len);
    name[len] = 0;
    int slot = themeColorSlotIndex(name);
    if (slot < 0) return 0;
    int code = 0;
    if (star) {
      double f = 0.0;
      size_t rest = strlen(star + 1);
      size_t used = numtextParse(star + 1, rest, &f);
      // The factor must use up all the text after '*', so "@name*0.5x" fails instead of being read
      // as 0.5.
      if (!used || used != rest || !isfinite(f)) return 0;
      // The factor is kept in whole hundredths from 1 to 400, that is 0.01 to 4.00. "*1.25"
      // becomes 125; "*0.004" rounds to 0 and is refused. This leaves code 0 free to mean that no
      // factor was given.
      double c = round(f * 100.0);
      if (c < 1.0 || c > 400.0) return 0;
      code = (int)c;
    }
    *ref = -(16 + slot + 1024 * code);
    *color = t->slots[slot].color;
    return 1;
  }
  return 0;
}

// Finds the global of that name or takes the next free one. Either way the entry comes back zeroed
// apart from its name, so when a key is repeated the last value wins and nothing of the earlier
// kind remains. Returns nullptr when the table is full; callers then drop the key. They must set
// kind, value and inUse themselves.
ThemeGlobal *globalSlot(Theme *t, const char *name) {
  for (int i = 0; i < t->globalCount; i++)
    if (strcmp(t->globals[i].name, name) == 0) {
      ThemeGlobal *g = &t->globals[i];
      memset(g, 0, sizeof(*g));
      strCopy(g->name, name, sizeof(g->name));
      return g;
    }
  if (t->globalCount >= THEME_GLOBALS_MAX) return nullptr;
  ThemeGlobal *g = &t->globals[t->globalCount++];
  memset(g, 0, sizeof(*g));
  strCopy(g->name, name, sizeof(g->name));
  return g;
}

// The position of a word in these two lists is the value stored in the layer (center 0, left 1,
// right 2), so changing the order changes what a theme means.
const char *const kAligns[] = {"center", "left", "right"};
const char *const kRefs[] = {"none", "rounding", "border_width"};

// Returns the position of w in the list, or -1. N comes from the array itself, so a word list can
// grow without a separate count, but it must be a real array and not a pointer.
template <size_t N>
int wordIndex(const char *const (&words)[N], const char *w) {
  for (size_t i = 0; i < N; i++)
    if (strcmp(words[i], w) == 0) return (int)i;
  return -1;
}

// ---- section keys

void sectionKey(ThemeReader *r, Theme *t, const char *full) {
  if (r->cur < r->end && *r->cur == '"') {
    char s[1024];
    if (!readString(r, s, sizeof(s))) {
      skipLine(r);
      return;
    }
    if (s[0] == '#' || s[0] == '$') {
      // Palette colours were defined in pass 1, so they must not end up among the globals as well.
      if (startsWith(full, "palette.")) return;
      int32_t ref;
      Color c;
      int ok = parseColorText(t, s, 0, &ref, &c);
      // A key that names a built-in colour slot goes to that slot; other colour keys become
      // globals. Slots are not offered as a source here (allowSlot is 0), so an '@' text does not
      // reach this branch and is kept as a plain string.
      int slot = themeColorSlotIndex(full);
      if (slot >= 0) {
        if (!ok) return;
        themeColorSlotLoad(t, slot, ref, c);
        return;
      }
      if (!ok) return;
      ThemeGlobal *g = globalSlot(t, full);
      if (!g) return;
      g->kind = THEME_GLOBAL_COLOR;
      g->color = c;
      g->paletteRef = ref;
      g->inUse = 1;
      return;
    }
    if (strcmp(full, "name") == 0) {
      strCopy(t->name, s, sizeof(t->name));
      return;
    }
    static const char *const fontKeys[] = {"fonts.default", "fonts.icons", "fonts.bold",
                                           "fonts.italic", "fonts.bold_italic", "fonts.mono"};
    for (int i = 0; i < THEME_FONT_PATHS; i++)
      if (strcmp(full, fontKeys[i]) == 0) {
        strCopy(t->fonts[i], s, sizeof(t->fonts[i]));
        // The bits record which font settings the theme gave: 1 for the default font, 2 for the
        // icons, 8 for any of the other four paths. Bit 4 is set below when a size is read. The
        // order of fontKeys is also the index into t->fonts.
        t->fontFlags = (uint8_t)(t->fontFlags | (i == 0 ? 1 : i == 1 ? 2 : 8));
        return;
      }
    ThemeGlobal *g = globalSlot(t, full);
    if (!g) return;
    g->kind = THEME_GLOBAL_STRING;
    strCopy(g->text, s, sizeof(g->text));
    g->inUse = 1;
    return;
  }
  if (r->cur < r->end && *r->cur == '[') {
    float p[2];
    if (!readPair(r, p)) {
      skipLine(r);
      return;
    }
    if (strcmp(full, "globals.spacing") == 0 || strcmp(full, "globals.padding") == 0) {
      // "globals." is eight characters long, so full[8] is the first letter of the metric: 's' for
      // spacing gives index 2, 'p' for padding gives index 3.
      int idx = full[8] == 's' ? 2 : 3;
      themeMetricSet(t, idx, 0, p[0]);
      themeMetricSet(t, idx, 1, p[1]);
      return;
    }
    // Only the two metrics above take a pair; a pair for another "globals." key is ignored instead
    // of becoming a custom global.
    if (startsWith(full, "globals.")) return;
    ThemeGlobal *g = globalSlot(t, full);
    if (!g) return;
    g->kind = THEME_GLOBAL_PAIR;
    g->pair[0] = p[0];
    g->pair[1] = p[1];
    g->inUse = 1;
    return;
  }
  float v;
  if (!readNumber(r, &v)) {
    skipLine(r);
    return;
  }
  if (strcmp(full, "fonts.size") == 0) {
    if (!isfinite(v)) return;  // an infinite size keeps the default
    t->fontSize = v;
    t->fontFlags = (uint8_t)(t->fontFlags | 4);
    return;
  }
  if (startsWith(full, "globals.")) {
    int idx = themeMetricIndex(full + 8);
    // A metric with two components cannot be set from a single number, so such a line leaves it
    // unchanged.
    if (idx < 0 || themeMetricComponents(idx) != 1) return;
    themeMetricSet(t, idx, 0, v);
    return;
  }
  ThemeGlobal *g = globalSlot(t, full);
  if (!g) return;
  // A number without a fraction is kept as an integer: 3.0 becomes the integer 3, while 2.5 stays
  // a float. The bound is the largest float below 2^31, so the cast to int32_t cannot overflow.
  // Infinities and NaN take the float branch.
  if (isfinite(v) && v == truncf(v) && fabsf(v) < 2147483520.0f) {
    g->kind = THEME_GLOBAL_INT;
    g->integer = (int32_t)v;
  } else {
    g->kind = THEME_GLOBAL_NUMBER;
    g->number = v;
  }
  g->inUse = 1;
}

// ---- layer keys

struct NumKey {
  const char *key;
  size_t offset;
  int clampZero;
};

// "start_angle" and "rotation_base" fill the same field, so when a layer has both, the later line
// wins.
const NumKey kLayerNums[] = {
    {"size", offsetof(SkinLayer, size), 1},
    {"w", offsetof(SkinLayer, w), 1},
    {"h", offsetof(SkinLayer, h), 1},
    {"inner", offsetof(SkinLayer, inner), 1},
    {"outer", offsetof(SkinLayer, outer), 1},
    {"thickness", offsetof(SkinLayer, thickness), 1},
    {"radius_px", offsetof(SkinLayer, radiusPx), 1},
    {"radius_scale", offsetof(SkinLayer, radiusScale), 1},
    {"taper", offsetof(SkinLayer, taper), 1},
    {"x_px", offsetof(SkinLayer, xPx), 0},
    {"y_px", offsetof(SkinLayer, yPx), 0},
    {"w_px", offsetof(SkinLayer, wPx), 0},
    {"h_px", offsetof(SkinLayer, hPx), 0},
    {"gradient_angle", offsetof(SkinLayer, gradientAngle), 0},
    {"sweep", offsetof(SkinLayer, sweep), 0},
    {"start_angle", offsetof(SkinLayer, startAngle), 0},
    {"rotation_base", offsetof(SkinLayer, startAngle), 0},
    {"effect_blur", offsetof(SkinLayer, effectBlur), 1},
    {"effect_spread", offsetof(SkinLayer, effectSpread), 0},
    {"effect_offset_x", offsetof(SkinLayer, effectOffsetX), 0},
    {"effect_offset_y", offsetof(SkinLayer, effectOffsetY), 0},
    {"noise_scale", offsetof(SkinLayer, noiseScale), 0},
    {"noise_roughness", offsetof(SkinLayer, noiseRoughness), 0},
};

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Reads "binding.<slot>", which names the source that drives a slot, or "binding.<slot>_scale",
// which sets its factor. The two are stored separately and can come in either order.
void bindingKey(ThemeReader *r, Theme *t, SkinLayer *l, const char *key) {
  (void)t;
  const char *slotText = key + 8;  // after "binding."
  size_t len = strlen(slotText);
  // The length test needs at least one character before "_scale", so a bare "binding._scale" is
  // looked up as a slot name and reported as unknown.
  int isScale = len > 6 && strcmp(slotText + len - 6, "_scale") == 0;
  char slotName[SKIN_NAME_MAX];
  if (isScale) {
    if (len - 6 >= SKIN_NAME_MAX) {
      readerError(r, "key '%s': unknown binding slot", key);
      return;
    }
    memcpy(slotName, slotText, len - 6);
    slotName[len - 6] = 0;
  } else {
    strCopy(slotName, slotText, sizeof(slotName));
  }
  int slot = wordIndex(kSkinSlotWords, slotName);
  if (slot < 0) {
    readerError(r, "key '%s': unknown binding slot '%s'", key, slotName);
    return;
  }
  if (isScale) {
    float v;
    if (!readNumber(r, &v)) {
      readerError(r, "key '%s': expected number", key);
      return;
    }
    l->bindings[slot].scale = v;
    return;
  }
  char word[64];
  if (r->cur >= r->end || *r->cur != '"' || !readString(r, word, sizeof(word))) {
    readerError(r, "key '%s': expected binding name string", key);
    return;
  }
  int src = wordIndex(kSkinSourceWords, word);
  if (src < 0) {
    readerError(r, "key '%s': unknown binding '%s'", key, word);
    return;
  }
  // Each slot has a bit mask of the sources it accepts, with bit number src standing for
  // kSkinSourceWords[src]. A source whose word is known can therefore still be refused for this
  // slot.
  if (!((kSkinBindingMask[slot] >> src) & 1)) {
    readerError(r, "key '%s': binding '%s' is not legal for slot '%s'", key, word, kSkinSlotWords[slot]);
    return;
  }
  l->bindings[slot].source = src;
}

void layerKey(ThemeReader *r, Theme *t, const char *key) {
  SkinType *skin = &t->skins[r->skin];
  // The layer being filled is the one headerStep put on the stack at the current depth. A -1 there
  // means that no layer was opened.
  int li = (r->depth >= 0 && r->depth < SKIN_MAX_DEPTH) ? r->stack[r->depth] : -1;
  if (li < 0 || li >= t->layerCount) {
    readerError(r, "keys outside a skin table: '%s'", key);
    return;
  }
  SkinLayer *l = &t->layers[li];
  const char *sn = skin->name;

  if (startsWith(key, "binding.")) {
    bindingKey(r, t, l, key);
    return;
  }

  // Quoted words.
  static const char *const wordKeys[] = {"type", "paint", "effect", "name", "align", "radius_ref", "stroke_ref"};
  for (const char *wk : wordKeys) {
    if (strcmp(key, wk) != 0) continue;
    char word[64];
    if (r->cur >= r->end || *r->cur != '"' || !readString(r, word, sizeof(word))) {
      readerError(r, "skin '%s': unknown key '%s'", sn, key);
      return;
    }
    if (strcmp(key, "type") == 0) {
      int v = wordIndex(kSkinTypeWords, word);
      // readerError returns void, so "return readerError(...)" reports and leaves in one step. The
      // layer field keeps its old value.
      if (v < 0) return readerError(r, "skin '%s': unknown layer type '%s'", sn, word);
      l->type = (uint8_t)v;
      // skinLayerFinish needs this flag because the first word of the list has the value 0, so the
      // stored type alone cannot tell whether the key was given.
      r->typeSeen = 1;
      if (v == SKIN_TEXT) skin->hasText = 1;
    } else if (strcmp(key, "paint") == 0) {
      int v = wordIndex(kSkinPaintWords, word);
      if (v < 0) return readerError(r, "skin '%s': unknown paint '%s'", sn, word);
      l->paint = (uint8_t)v;
      l->fill = 1;
    } else if (strcmp(key, "effect") == 0) {
      int v = wordIndex(kSkinEffectWords, word);
      if (v < 0) return readerError(r, "skin '%s': unknown effect '%s'", sn, word);
      l->effect = (uint8_t)v;
      l->effectFlag = 1;
    } else if (strcmp(key, "name") == 0) {
      strCopy(l->name, word, sizeof(l->name));
    } else if (strcmp(key, "align") == 0) {
      int v = wordIndex(kAligns, word);
      if (v < 0) return readerError(r, "skin '%s' key 'align': unknown alignment '%s'", sn, word);
      l->align = (uint8_t)v;
    } else {
      int v = wordIndex(kRefs, word);
      if (v < 0) return readerError(r, "skin '%s' key '%s': unknown reference '%s'", sn, key, word);
      // Only "radius_ref" and "stroke_ref" reach this branch, so the first letter is enough to
      // tell them apart.
      if (key[0] == 'r') {
        l->radiusRef = (uint8_t)v;
      } else {
        l->strokeRef = (uint8_t)v;
        l->strokeFlag = 1;
      }
    }
    return;
  }

  // Colours.
  static const char *const colorKeys[] = {"color", "color2", "color_mid", "color_mid2", "stroke", "effect_color"};
  for (int ci = 0; ci < 6; ci++) {
    if (strcmp(key, colorKeys[ci]) != 0) continue;
    char text[128];
    if (r->cur >= r->end || *r->cur != '"' || !readString(r, text, sizeof(text))) {
      readerError(r, "key '%s': bad color value", key);
      return;
    }
    int32_t ref;
    Color c;
    if (!parseColorText(t, text, 1, &ref, &c)) {
      readerError(r, "key '%s': unresolved palette reference", key);
      return;
    }
    // Both the reference and the resolved colour are kept. For an "@slot*factor" text the colour
    // is the plain slot colour; the factor is found only in the reference.
    SkinColor sc = {ref, c};
    switch (ci) {
      case 0: l->color = sc; l->hasColor = 1; l->fill = 1; break;
      case 1: l->color2 = sc; l->hasColor2 = 1; l->fill = 1; break;
      case 2:
        l->colorMid = sc;
        // Raises the count but does not lower it, so "color_mid" after "color_mid2" leaves two
        // middle stops.
        if (l->stopCount < 1) l->stopCount = 1;
        // A position of 0 counts as not given and becomes the middle; another value from an
        // earlier "mid_at" is kept.
        if (l->midAt == 0.0f) l->midAt = 0.5f;
        l->fill = 1;
        break;
      case 3:
        l->colorMid2 = sc;
        l->stopCount = 2;
        if (l->mid2At == 0.0f) l->mid2At = 0.66f;
        l->fill = 1;
        break;
      case 4: l->stroke = sc; l->strokeFlag = 1; l->hasStroke = 1; break;
      default: l->effectColor = sc; l->effectFlag = 1; l->hasEffectColor = 1; break;
    }
    return;
  }

  if (strcmp(key, "states") == 0) {
    if (r->cur >= r->end || *r->cur != '[') {
      readerError(r, "skin '%s' key 'states': expected string list", sn);
      return;
    }
    r->cur++;
    // One bit per state: words at positions 0 and 2 give 1 + 4 = 5, and an empty list gives 0. The
    // mask is built apart and stored only after the closing ']', so a bad list leaves the layer's
    // states alone. It is stored in 8 bits, which limits the word list to eight states.
    unsigned mask = 0;
    for (;;) {
      while (r->cur < r->end && (isBlank(*r->cur) || *r->cur == ',')) r->cur++;
      if (r->cur < r->end && *r->cur == ']') {
        r->cur++;
        break;
      }
      char word[64];
      if (r->cur >= r->end || *r->cur != '"') {
        readerError(r, "skin '%s' key 'states': expected string list", sn);
        return;
      }
      const char *before = r->cur;
      // readString accepts a newline inside quotes, so the consumed text is searched for one to
      // keep the list on a single line.
      if (!readString(r, word, sizeof(word)) || memchr(before, '\n', (size_t)(r->cur - before))) {
        readerError(r, "skin '%s' key 'states': expected string list", sn);
        return;
      }
      int s = wordIndex(kSkinStateWords, word);
      if (s < 0) {
        readerError(r, "skin '%s' key 'states': unknown state name", sn);
        return;
      }
      mask |= 1u << s;
    }
    l->states = (uint8_t)mask;
    return;
  }

  static const char *const boolKeys[] = {"pinned", "fit", "visible"};
  for (int bi = 0; bi < 3; bi++) {
    if (strcmp(key, boolKeys[bi]) != 0) continue;
    int v;
    if (!readBool(r, &v)) {
      readerError(r, "skin '%s' key '%s': expected true or false", sn, key);
      return;
    }
    (bi == 0 ? l->pinned : bi == 1 ? l->fit : l->visible) = (uint8_t)v;
    return;
  }

  // Numbers.
  float v = 0.0f;
  // The number is read before the key is known. A failure is not reported yet; numOr does that for
  // the key that matches, and an unknown key falls through to the error at the end.
  int isNum = readNumber(r, &v);
  auto numOr = [&]() {
    if (!isNum) readerError(r, "skin '%s': unknown key '%s'", sn, key);
    return isNum;
  };
  if (strcmp(key, "x") == 0 || strcmp(key, "y") == 0) {
    if (!numOr()) return;
    if (key[0] == 'x') {
      l->x = v;
      // The flags record which coordinates the theme gave, bit 1 for x and bit 2 for y, so that an
      // explicit 0 differs from no value.
      l->positionFlags |= 1;
    } else {
      l->y = v;
      l->positionFlags |= 2;
    }
    return;
  }
  for (const NumKey &nk : kLayerNums) {
    if (strcmp(key, nk.key) != 0) continue;
    if (!numOr()) return;
    // Written as a negated >= because every comparison with NaN is false; "v < 0" would let NaN
    // through.
    if (nk.clampZero && !(v >= 0.0f)) v = 0.0f;
    *(float *)((char *)l + nk.offset) = v;
    return;
  }
  if (strcmp(key, "points") == 0) {
    if (!numOr()) return;
    // Rounds to the nearest whole number and keeps it within 3 to 64: 5.5 gives 6, 2 gives 3 and
    // 100 gives 64. NaN fails the test below and also becomes 3.
    float p = floorf(v + 0.5f);
    if (!(p >= 3.0f)) p = 3.0f;
    if (p > 64.0f) p = 64.0f;
    l->points = p;
    return;
  }
  if (strcmp(key, "codepoint") == 0 || strcmp(key, "noise_seed") == 0 || strcmp(key, "noise_octaves") == 0) {
    if (!numOr()) return;
    int32_t iv = 0;
    // Casting a float outside the int32_t range is undefined in C++, so larger values are pinned
    // to the limits first, and infinities and NaN give 0.
    if (isfinite(v)) iv = v > 2147483520.0f ? 2147483647 : v < -2147483520.0f ? -2147483647 : (int32_t)v;
    if (key[0] == 'c') {
      // The three keys are told apart by single letters: 'c' starts only "codepoint", and the
      // character at index 6 is 's' in "noise_seed" and 'o' in "noise_octaves".
      l->codepoint = iv;
    } else if (key[6] == 's') {
      l->noiseSeed = iv;
    } else {
      l->noiseOctaves = iv < 1 ? 1 : iv > 8 ? 8 : iv;
      l->fill = 1;
    }
    return;
  }
  if (strcmp(key, "stroke_width") == 0) {
    if (!numOr()) return;
    l->strokeWidth = v >= 0.0f ? v : 0.0f;
    l->strokeFlag = 1;
    return;
  }
  if (strcmp(key, "mid_at") == 0 || strcmp(key, "mid2_at") == 0) {
    if (!numOr()) return;
    // The character at index 3 is '2' in "mid2_at" and '_' in "mid_at". Giving a position also
    // turns its stop on, even when no colour for it has been read.
    if (key[3] == '2') {
      l->mid2At = clamp01(v);
      l->stopCount = 2;
    } else {
      l->midAt = clamp01(v);
      if (l->stopCount < 1) l->stopCount = 1;
    }
    return;
  }
  readerError(r, "skin '%s': unknown key '%s'", sn, key);
}

// ---- region and instance keys

void regionKey(ThemeReader *r, Theme *t, const char *key) {
  SkinType *s = &t->skins[r->skin];
  static const char *const edges[] = {"edge_top", "edge_bottom", "edge_left", "edge_right"};
  for (int i = 0; i < 4; i++) {
    if (strcmp(key, edges[i]) != 0) continue;
    char word[16];
    if (r->cur >= r->end || *r->cur != '"' || !readString(r, word, sizeof(word))) {
      readerError(r, "skin '%s' region: unknown key '%s'", s->name, key);
      return;
    }
    int m = strcmp(word, "stretch") == 0 ? 0 : strcmp(word, "tile") == 0 ? 1 : -1;
    if (m < 0) {
      readerError(r, "skin '%s' %s: unknown mode '%s'", s->name, key, word);
      return;
    }
    // The order must match the edges list above, since the same index picks both the name and the
    // field.
    uint8_t *f[] = {&s->edgeTop, &s->edgeBottom, &s->edgeLeft, &s->edgeRight};
    *f[i] = (uint8_t)m;
    return;
  }
  struct {
    const char *k;
    float *f;
  } nums[] = {{"corner_tl", &s->cornerTl},     {"corner_tr", &s->cornerTr},       {"corner_br", &s->cornerBr},
              {"corner_bl", &s->cornerBl},     {"border_left", &s->borderLeft},   {"border_top", &s->borderTop},
              {"border_right", &s->borderRight}, {"border_bottom", &s->borderBottom}, {"cell_width", &s->cellWidth},
              {"cell_height", &s->cellHeight}};
  for (auto &n : nums) {
    if (strcmp(key, n.k) != 0) continue;
    float v;
    // Leaves the loop so that a value that is not a number ends in the same error as an unknown
    // key.
    if (!readNumber(r, &v)) break;
    *n.f = v >= 0.0f ? v : 0.0f;
    return;
  }
  readerError(r, "skin '%s' region: unknown key '%s'", s->name, key);
}

void instanceKey(ThemeReader *r, Theme *t, const char *key) {
  // Keys go to the instance added last. This needs instanceCount above 0, which readKeyLine checks
  // before it calls here.
  SceneInstance *in = &t->instances[t->instanceCount - 1];
  if (strcmp(key, "type") == 0 || strcmp(key, "name") == 0) {
    int isType = key[0] == 't';
    if (r->cur >= r->end || *r->cur != '"') {
      readerError(r, isType ? "instance type: expected quoted string" : "instance name: expected quoted string");
      return;
    }
    char s[SKIN_NAME_MAX];
    if (!readString(r, s, sizeof(s))) {
      readerError(r, isType ? "instance type: bad string" : "instance name: expected quoted string");
      return;
    }
    strCopy(isType ? in->type : in->name, s, SKIN_NAME_MAX);
    return;
  }
  if (strcmp(key, "visible") == 0 || strcmp(key, "locked") == 0) {
    int v;
    if (!readBool(r, &v)) {
      readerError(r, key[0] == 'v' ? "instance visible: expected true or false"
                                   : "instance locked: expected true or false");
      return;
    }
    (key[0] == 'v' ? in->visible : in->locked) = (uint8_t)v;
    return;
  }
  if (strcmp(key, "group") == 0) {
    float v;
    // The range is tested before the cast and NaN fails it. A fraction is dropped, so 65535.5 is
    // stored as 65535.
    if (!readNumber(r, &v) || !(v >= 0.0f && v < 65536.0f)) {
      readerError(r, "instance group: expected a number from 0 to 65535");
      return;
    }
    in->group = (uint16_t)v;
    return;
  }
  // Each key picks a field and a range; a value outside is moved to the nearer limit. With "value"
  // 0 to 1, an input of 1.5 is stored as 1. For w, h and value the lower limit stays 0.
  float *field = nullptr;
  float lo = 0.0f, hi = 0.0f;
  if (strcmp(key, "x") == 0 || strcmp(key, "y") == 0) {
    field = key[0] == 'x' ? &in->x : &in->y;
    lo = -1000000.0f;
    hi = 1000000.0f;
  } else if (strcmp(key, "w") == 0 || strcmp(key, "h") == 0) {
    field = key[0] == 'w' ? &in->w : &in->h;
    hi = 1000000.0f;
  } else if (strcmp(key, "value") == 0) {
    field = &in->value;
    hi = 1.0f;
  }
  if (!field) {
    readerError(r, "unknown instance key");
    return;
  }
  float v;
  // NaN has to be refused here because it would fail both comparisons below and be stored
  // unchanged.
  if (!readNumber(r, &v) || isnan(v)) {
    readerError(r, "instance key expects a finite number");
    return;
  }
  *field = v < lo ? lo : v > hi ? hi : v;
}

int findSkinLinear(const Theme *t, const char *name) {
  for (int i = 0; i < t->skinCount; i++)
    if (strcmp(t->skins[i].name, name) == 0) return i;
  return -1;
}

// Header step of pass 2.
void headerStep(ThemeReader *r, Theme *t) {
  // Must run before the flags are cleared, since it uses inSkin, sectionKind, typeSeen and the
  // stack of the section that has just ended.
  skinLayerFinish(t, r);
  if (r->error) return;
  r->inSkin = 0;
  r->inInstance = 0;
  const char *sec = r->section;
  if (startsWith(sec, "skin.")) {
    const char *name = sec + 5;
    const char *dot = strchr(name, '.');
    size_t len = dot ? (size_t)(dot - name) : strlen(name);
    if (len == 0 || len >= SKIN_NAME_MAX) return readerError(r, "bad control name in section '%s'", sec);
    char skinName[SKIN_NAME_MAX];
    memcpy(skinName, name, len);
    skinName[len] = 0;
    if (!dot) {
      if (!r->doubleBracket) return readerError(r, "[skin.%s] must be written [[skin.%s]]", skinName, skinName);
      int si = skinRegistryFindOrAdd(t, r, skinName);
      if (si < 0) return;
      r->skin = si;
      // A new [[skin.name]] table starts a new tree, so the layers of the previous one must not be
      // found as parents. The root layer then takes position 0.
      for (int i = 0; i < SKIN_MAX_DEPTH; i++) r->stack[i] = -1;
      r->depth = 0;
      SkinLayer *l = skinLayerAttach(t, r, -1);
      if (!l) return;
      r->stack[0] = (int32_t)(l - t->layers);
      r->typeSeen = 0;
      r->sectionKind = 0;
      r->inSkin = 1;
      return;
    }
    // Components after the name.
    const char *p = dot + 1;
    // Counts the parts after the skin name. "skin.knob.children.children" gives children = 2, so
    // the new layer hangs under stack[1] and is stored in stack[2]. "region" is accepted only as
    // the last part and only directly after the name.
    int children = 0, region = 0, other = 0, regionAfterChildren = 0;
    while (*p) {
      const char *q = strchr(p, '.');
      size_t n = q ? (size_t)(q - p) : strlen(p);
      int last = q == nullptr;
      if (n == 8 && memcmp(p, "children", 8) == 0 && !region) {
        children++;
      } else if (n == 6 && memcmp(p, "region", 6) == 0 && last) {
        if (children)
          regionAfterChildren = 1;
        else
          region = 1;
      } else {
        other = 1;
      }
      if (!q) break;
      p = q + 1;
    }
    if (regionAfterChildren && !other) return readerError(r, "region must be [skin.%s.region]", skinName);
    if (other || (!children && !region)) return readerError(r, "unknown skin section '%s'", sec);
    if (region) {
      // A region may come before the skin's own table, because the skin is added here when
      // missing. Child sections, by contrast, need the table to exist already.
      int si = skinRegistryFindOrAdd(t, r, skinName);
      if (si < 0) return;
      r->skin = si;
      t->skins[si].region = 1;
      r->sectionKind = 1;
      r->inSkin = 1;
      return;
    }
    // Position 0 of the stack is the root, so SKIN_MAX_DEPTH entries leave room for one level of
    // children fewer.
    if (children > SKIN_MAX_DEPTH - 1) return readerError(r, "children depth out of range in '%s'", sec);
    int si = findSkinLinear(t, skinName);
    if (si < 0) return readerError(r, "'%s' section before its [[skin.%s]] table", skinName, skinName);
    // Children can only be added to the skin opened last, because the stack holds the layers of
    // one skin at a time.
    if (si != r->skin || r->stack[children - 1] < 0) return readerError(r, "no open parent for '%s'", sec);
    SkinLayer *l = skinLayerAttach(t, r, r->stack[children - 1]);
    if (!l) return;
    r->stack[children] = (int32_t)(l - t->layers);
    r->depth = children;
    r->typeSeen = 0;
    r->sectionKind = 0;
    r->inSkin = 1;
    return;
  }
  if (strcmp(sec, "instance") == 0) {
    if (!r->doubleBracket) return readerError(r, "[instance] must be written [[instance]]");
    if (!themeInstanceAdd(t)) return readerError(r, "instance pool full (%d)", THEME_INSTANCES_MAX);
    r->inInstance = 1;
    return;
  }
  if (startsWith(sec, "instance")) return readerError(r, "unknown instance section '%s'", sec);
}

void readHeader(ThemeReader *r, Theme *t, int pass) {
  r->cur++;  // '['
  int dbl = 0;
  if (r->cur < r->end && *r->cur == '[') {
    dbl = 1;
    r->cur++;
  }
  char name[THEME_SECTION_MAX];
  size_t n = 0;
  while (r->cur < r->end && *r->cur != ']' && *r->cur != '\n') {
    char c = *r->cur++;
    // Blanks inside the brackets are dropped, so "[ skin . knob ]" is the same section as
    // "[skin.knob]".
    if (c == ' ' || c == '\t') continue;
    if (n + 1 < sizeof(name)) name[n++] = c;
  }
  name[n] = 0;
  if (r->cur < r->end && *r->cur == ']') {
    r->cur++;
    if (dbl && r->cur < r->end && *r->cur == ']') r->cur++;
  }
  // Whatever follows the closing bracket on the line is ignored, including a comment.
  skipLine(r);
  // Pass 1 needs the section name too, since readKeyLine builds "palette.<name>" from it. Empty
  // brackets keep the previous name.
  if (n > 0) strCopy(r->section, name, sizeof(r->section));
  r->doubleBracket = dbl;
  if (pass == 2) headerStep(r, t);
}

// Reads one "key = value" setting and hands the value to the reader for the current section. The
// cursor stands on the first character of the value when a key function is called. Text without a
// '=' after the key is skipped to the end of the line in both passes.
void readKeyLine(ThemeReader *r, Theme *t, int pass) {
  char key[THEME_KEY_MAX];
  size_t n = 0;
  while (r->cur < r->end) {
    char c = *r->cur;
    if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
    if (n + 1 < sizeof(key)) key[n++] = c;
    r->cur++;
  }
  key[n] = 0;
  skipBlanks(r);
  if (n == 0 || r->cur >= r->end || *r->cur != '=') {
    skipLine(r);
    return;
  }
  r->cur++;
  skipBlanks(r);
  char full[THEME_SECTION_MAX];
  // The full name joins section and key: "rounding" under [globals] becomes "globals.rounding".
  // Before the first header the key stands alone, which is how the top-level "name" is matched.
  if (r->section[0])
    snprintf(full, sizeof(full), "%s.%s", r->section, key);
  else
    strCopy(full, key, sizeof(full));

  // Pass 1 collects only palette colours, so in pass 2 a "$name" can refer to an entry that is
  // written further down. Only '#' colours are taken here; a palette entry cannot name another
  // one.
  if (pass == 1) {
    if (startsWith(full, "palette.") && r->cur < r->end && *r->cur == '"') {
      char s[64];
      if (!readString(r, s, sizeof(s))) {
        skipLine(r);
        return;
      }
      Color c;
      if (s[0] == '#' && colorParseHex(s, &c)) themePaletteDefine(t, full + 8, c);
      return;
    }
    skipValue(r);
    return;
  }
  if (r->inSkin) {
    if (r->skin < 0 || r->skin >= t->skinCount) {
      readerError(r, "keys outside a skin table: '%s'", key);
      return;
    }
    if (r->sectionKind == 1)
      regionKey(r, t, key);
    else
      layerKey(r, t, key);
    return;
  }
  if (r->inInstance && t->instanceCount > 0) {
    instanceKey(r, t, key);
    return;
  }
  if (strcmp(r->section, "instance") == 0) {
    readerError(r, "instance key outside [[instance]]");
    return;
  }
  sectionKey(r, t, full);
}

}  // namespace

// Sets the cursor to the start of the text and clears any error. The reader keeps pointers into
// the text, so it must outlive the parse; it needs no terminator. A pass leaves the cursor where
// it stopped, so the reader has to be set up again before the next one.
void themeReaderInit(ThemeReader *reader, const char *text, size_t size) {
  memset(reader, 0, sizeof(*reader));
  reader->cur = text;
  reader->end = text + size;
  // The indexes start at -1 because 0 is a valid skin or layer; the zero fill above would make
  // them point at the first one.
  reader->skin = -1;
  for (int i = 0; i < SKIN_MAX_DEPTH; i++) reader->stack[i] = -1;
  for (int i = 0; i < THEME_READER_TAILS; i++) reader->tailLayer[i] = -1;
}

// Runs one pass from the reader's cursor until the end of the text or the first error. Pass 1 has
// to be done over the whole text before pass 2, which resolves palette names.
void themeParseText(ThemeReader *r, Theme *t, int pass) {
  if (!r || !t) return;
  int lineStart = 1;
  while (!r->error && r->cur < r->end) {
    skipBlanks(r);
    if (r->cur >= r->end) break;
    char c = *r->cur;
    if (c == '\n') {
      r->cur++;
      lineStart = 1;
      continue;
    }
    // Also handles a comment after a value: in "x = 3 # note" the key line ends after the 3, and
    // the next turn of the loop finds the '#'.
    if (c == '#') {
      skipLine(r);
      continue;
    }
    // A '[' opens a header only when nothing but blanks came before it on the line, so a bracket
    // left over after a value is not taken for a section.
    if (c == '[' && lineStart) {
      readHeader(r, t, pass);
      continue;
    }
    lineStart = 0;
    readKeyLine(r, t, pass);
  }
}

// Checks the layer whose keys have just ended. These checks wait until now because the keys may
// come in any order. headerStep calls it at each header in pass 2, but themeParseText does not
// call it at the end of the text, so the last layer is checked only if the caller does so after
// that pass.
void skinLayerFinish(Theme *theme, ThemeReader *r) {
  if (!theme || !r) return;
  // Regions and other sections have no layer to check, so only the flag is cleared.
  if (!r->inSkin || r->sectionKind != 0) {
    r->inSkin = 0;
    return;
  }
  if (r->skin < 0 || r->skin >= theme->skinCount) {
    r->inSkin = 0;
    return;
  }
  const char *sn = theme->skins[r->skin].name;
  int li = (r->depth >= 0 && r->depth < SKIN_MAX_DEPTH) ? r->stack[r->depth] : -1;
  if (li < 0 || li >= theme->layerCount) {
    r->inSkin = 0;
    return;
  }
  const SkinLayer *l = &theme->layers[li];
  if (!r->typeSeen) return readerError(r, "skin '%s' layer missing type key", sn);
  if (l->type == SKIN_GROUP && l->effectFlag)
    return readerError(r, "skin '%s': effects on group layers are not supported, attach the effect to a leaf layer", sn);
  // Only these two types are held to inner <= outer. Equal values pass: inner 0.5 with outer 0.5
  // is accepted, inner 0.6 is an error.
  if ((l->type == SKIN_RING || l->type == SKIN_STAR_POLYGON) && l->inner > l->outer) {
    char a[32], b[32];
    numtextFormat(a, sizeof(a), "%g", (double)l->inner);
    numtextFormat(b, sizeof(b), "%g", (double)l->outer);
    return readerError(r, "skin '%s' layer has inner %s above outer %s", sn, a, b);
  }
  r->inSkin = 0;
}
