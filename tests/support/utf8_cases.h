// Multi-byte texts for the tests of text cuts: "ä" and "ö" (two bytes), "€" (three) and "😀"
// (four), each with where its characters begin, so an expectation does not use the code under test.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

struct Utf8CutCase {
  const char *name;
  std::string text;
  std::vector<size_t> starts;  // the byte offset of each character
};

inline std::vector<Utf8CutCase> utf8CutCases() {
  const std::string ae = "\xC3\xA4", oe = "\xC3\xB6", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  return {
      {"two-byte letters", ae + oe + ae + oe + ae, {0, 2, 4, 6, 8}},
      {"ascii then letters", "ab" + ae + "c" + oe, {0, 1, 2, 4, 5}},
      {"three-byte signs", "x" + euro + euro, {0, 1, 4}},
      {"four-byte signs", smile + "y" + smile, {0, 4, 5}},
      {"all widths", "a" + ae + euro + smile + oe, {0, 1, 3, 6, 10}},
  };
}

// The length of the longest prefix of at most `limit` bytes that ends where a character starts.
inline size_t utf8CutWholeLength(const Utf8CutCase &c, size_t limit) {
  if (limit >= c.text.size()) return c.text.size();
  size_t best = 0;
  for (size_t s : c.starts)
    if (s <= limit) best = s;
  return best;
}
