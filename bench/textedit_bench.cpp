// Text editing over a 10 MB text. Edits: 10,000 random inserts and deletes in the piece table
// beside the same edits on a plain memmove buffer. Frames: one edit, then laying out and drawing
// one screen of rows (quads recorded, not rasterised) beside one measure call over the same bytes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench_ui.h"
#include "controls/textarea_model.h"
#include "gpu/renderer.h"
#include "ui/font.h"

namespace {

struct Edit {
  uint32_t pos, del;
  std::string ins;
};

std::string makeText(size_t bytes) {
  static const char *words[] = {"Pelaa", "\xC3\xA4\xC3\xA4niraita", "kirjasto", "\xC3\x96lyinen", "s\xC3\xA4\xC3\xA4t\xC3\xB6",
                                "yll\xC3\xA4pit\xC3\xA4j\xC3\xA4", "p\xC3\xA4ivitys", "asennus", "luku", "peli"};
  std::string s;
  s.reserve(bytes + 100);
  std::mt19937 rng(7);
  size_t lineStart = 0;
  while (s.size() < bytes) {
    s += words[rng() % 10];
    if (s.size() - lineStart > 70) {
      s += '\n';
      lineStart = s.size();
    } else {
      s += ' ';
    }
  }
  return s;
}

}  // namespace

int main() {
  const std::string text = makeText(10u << 20);
  std::mt19937 rng(24);
  std::vector<Edit> edits;
  size_t len = text.size();
  for (int i = 0; i < 10000; i++) {
    Edit e;
    e.pos = (uint32_t)(rng() % (len + 1));
    if (rng() % 2) {
      e.del = 0;
      e.ins = std::string(1 + rng() % 8, (char)('a' + rng() % 26));
      len += e.ins.size();
    } else {
      e.del = (uint32_t)(1 + rng() % 8);
      if (e.del > len - e.pos) e.del = (uint32_t)(len - e.pos);
      len -= e.del;
    }
    edits.push_back(e);
  }

  // Piece table (with its line index and journal, as the text area runs it).
  TextBuffer *b = bufferCreate();
  bufferSetText(b, text.data(), (uint32_t)text.size());
  double t0 = benchSeconds();
  for (const Edit &e : edits) {
    if (e.del) bufferDelete(b, e.pos, e.del);
    else bufferInsert(b, e.pos, e.ins.data(), (uint32_t)e.ins.size());
  }
  double piece = benchSeconds() - t0;

  // A plain buffer with room for every insert: memmove the tail, copy the bytes.
  std::vector<char> flat(text.size() + 10000 * 8 + 1);
  memcpy(flat.data(), text.data(), text.size());
  size_t flen = text.size();
  t0 = benchSeconds();
  for (const Edit &e : edits) {
    char *p = flat.data() + e.pos;
    if (e.del) {
      memmove(p, p + e.del, flen - e.pos - e.del);
      flen -= e.del;
    } else {
      memmove(p + e.ins.size(), p, flen - e.pos);
      memcpy(p, e.ins.data(), e.ins.size());
      flen += e.ins.size();
    }
  }
  double plain = benchSeconds() - t0;
  std::string check(b->length, '\0');
  bufferCopy(b, 0, b->length, check.data());
  if (check.size() != flen || memcmp(check.data(), flat.data(), flen) != 0) {
    printf("textedit: the two buffers differ\n");
    return 1;
  }
  printf("edits: %d random inserts and deletes in %.1f MB: piece table %.2f us/edit, memmove buffer %.2f us/edit,"
         " piece table %.1fx faster (aim: at least 10x)\n",
         (int)edits.size(), text.size() / 1048576.0, piece * 1e6 / edits.size(), plain * 1e6 / edits.size(),
         plain / piece);
  bufferFree(b);

  // One screen: 1400 x 860 logical pixels of text at 15 px.
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  Font *font = fontCreate();
  if (!benchTextFont(r, scratch, font, "textedit")) return 1;
  TextAreaModel *m = editCreate(font);
  editSetText(m, text.data(), (uint32_t)text.size());
  const float W = 1400, H = 860;
  m->viewWidth = W;
  m->viewHeight = H;
  layoutSetWrapWidth(m->layout, W);
  uint32_t middle = bufferLineStart(m->buffer, m->buffer->lineCount / 2);
  editSetCaret(m, middle, middle);
  editScrollToCaret(m);
  GlyphTable table;
  fontAltCreate(font, 1.0f, &table);
  Color clear = {0, 0, 0, 1}, white = {1, 1, 1, 1};
  volatile float sink = 0;
  std::string visible;
  bool collect = true;  // the first frame gathers the shown bytes for the reference
  uint32_t shownBytes = 0;
  auto frame = [&] {
    editType(m, "x", 1);  // every frame an edit: the layout starts over
    editScrollToCaret(m);
    rendererBeginFrame(r, (int)W, (int)H, 1.0f, &clear);
    layoutRefresh(m->layout);
    float L = m->layout->scaledLineHeight, top = -m->pixelOffset;
    uint32_t line = m->topLine, row = m->topRow;
    shownBytes = 0;
    while (top < H && line < m->buffer->lineCount) {
      LayoutLineOut o;
      layoutEnsureLines(m->layout, line, &o);
      layoutEnsureScratch(m->layout, line);
      uint32_t ls = bufferLineStart(m->buffer, line);
      for (; row < o.rowCount && top < H; row++, top += L) {
        const VisualLine &v = o.rows[row];
        const char *s = m->layout->scratch + (v.start - ls);
        fontDrawRange(r, font, &table, s, s + v.length, 0, top, 1.0f, &white);
        shownBytes += v.length;
        if (collect) visible.append(s, v.length);
      }
      line++;
      row = 0;
    }
    float cx, cy;
    editCaretPoint(m, 0, &cx, &cy);
    sink = sink + cx + cy;
    r->texturedCount = 0;
    r->spanCount = 0;
  };
  frame();
  collect = false;
  double frameTime = benchBest(50, frame);
  double measure = benchBest(50, [&] {
    sink = sink + fontMeasureRange(font, &table, visible.data(), visible.data() + visible.size(), 1.0f);
  });
  printf("frame: edit, layout and draw of one %gx%g screen (%u bytes) of a %.1f MB text: %.3f ms (aim: under 4 ms);"
         " one measure call over those bytes %.3f ms; frame = %.1fx the measure\n",
         W, H, shownBytes, text.size() / 1048576.0, frameTime * 1e3, measure * 1e3, frameTime / measure);
  editDestroy(m);
  return 0;
}
