// Records the text runs the frames draw (through the font's draw seam): each run's bytes, its
// renderer, its rectangle and whether any of it lies inside the clip it was drawn under. The glyphs
// are still drawn. One recording at a time; header-only for every UI test family.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/font.h"

struct TextRun {
  Renderer *renderer;
  std::string text;
  float x, y, w, h;
  bool inClip;  // some of the run lies inside the clip rectangle it was drawn under
};

inline std::vector<TextRun> &textRuns() {
  static std::vector<TextRun> runs;
  return runs;
}

inline void textRecord(Renderer *r, const char *begin, const char *end, float x, float y, float w, float h) {
  const RenderRect &c = r->clip;
  bool in = !r->emptyClip && x < c.x + c.w && x + w > c.x && y < c.y + c.h && y + h > c.y;
  textRuns().push_back({r, std::string(begin, end), x, y, w, h, in});
}

// Recording while it lives; clear() empties the list between frames.
struct TextRecording {
  TextRecording() {
    textRuns().clear();
    fontDrawSeen = textRecord;
  }
  ~TextRecording() { fontDrawSeen = nullptr; }
  void clear() { textRuns().clear(); }

  // The window's runs that show (inside their clip), in drawing order.
  std::vector<TextRun> shown(Context *ctx) const {
    std::vector<TextRun> out;
    for (const TextRun &t : textRuns())
      if (t.renderer == contextRenderer(ctx) && t.inClip) out.push_back(t);
    return out;
  }
  // Those runs as one text in reading order: lines top to bottom (runs less than half a line
  // apart in height share one), each left to right; runs and lines are parted by one space, and
  // every stretch of white space is one space.
  std::string text(Context *ctx) const {
    std::vector<TextRun> runs = shown(ctx);
    std::stable_sort(runs.begin(), runs.end(), [](const TextRun &a, const TextRun &b) { return a.y < b.y; });
    std::vector<std::vector<TextRun>> lines;
    for (const TextRun &r : runs) {
      if (lines.empty() || r.y - lines.back()[0].y >= 0.5f * lines.back()[0].h) lines.push_back({});
      lines.back().push_back(r);
    }
    std::string joined;
    for (std::vector<TextRun> &line : lines) {
      std::stable_sort(line.begin(), line.end(), [](const TextRun &a, const TextRun &b) { return a.x < b.x; });
      for (size_t i = 0; i < line.size(); i++) {
        if (!joined.empty()) joined += ' ';
        joined += line[i].text;
      }
    }
    std::string out;
    for (char ch : joined) {
      bool space = ch == ' ' || ch == '\t' || ch == '\n';
      if (space && (out.empty() || out.back() == ' ')) continue;
      out += space ? ' ' : ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
};
