/*
 * Turns fixtures, folders on disk and damaged archives into plain values that the reader tests can
 * compare. extractWith() runs a reader once and passes its folder to treeRead(), which walks it
 * through visit(). corruptionRun() gives a reader many damaged copies and finally walks the folder
 * above all destinations.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <string.h>

#include "launcher/files.h"
#include "testkit.h"

std::string fixturePath(const std::string &name) { return "arjcab-fixtures/" + name; }

Bytes fixture(const std::string &name) {
  bool ok = false;
  std::string s = testReadFile(fixturePath(name), &ok);
  EXPECT_TRUE(ok) << name;
  return Bytes(s.begin(), s.end());
}

namespace {
struct Walk {
  std::string root, rel;
  Tree *out;
};
// Recurses with one Walk per level; rel is empty at the root and otherwise ends in a slash.
void visit(const char *name, int isFolder, void *user) {
  Walk *w = (Walk *)user;
  std::string rel = w->rel + name;
  if (isFolder) {
    (*w->out)[rel + "/"] = "";
    Walk sub{w->root, rel + "/", w->out};
    fileWalk((w->root + "/" + rel).c_str(), visit, &sub);
  } else {
    (*w->out)[rel] = testReadFile(w->root + "/" + rel);
  }
}
}  // namespace

Tree treeRead(const std::string &root) {
  Tree t;
  Walk w{root, "", &t};
  fileWalk(root.c_str(), visit, &w);
  return t;
}

Tree treeFiles(const Tree &t) {
  Tree f;
  for (auto &kv : t)
    if (kv.first.empty() || kv.first.back() != '/') f.insert(kv);
  return f;
}

void corruptionRun(ExtractFn fn, const Bytes &archive, int seed) {
  std::string top = testMakeDir("corrupt");
  // Xorshift never leaves 0, so the start value must not be 0; the + 1 covers seed 0.
  uint32_t rnd = (uint32_t)seed * 2654435761u + 1;
  auto next = [&]() {
    rnd ^= rnd << 13;
    rnd ^= rnd >> 17;
    rnd ^= rnd << 5;
    return rnd;
  };
  const int runs = 120;
  for (int i = 0; i < runs; i++) {
    Bytes b = archive;
    if (i < runs / 3) {
      // The first 40 runs keep 1/41 up to 40/41 of the bytes, never the whole archive.
      b.resize(b.size() * (size_t)(i + 1) / (runs / 3 + 1));  // cut
    } else {
      int flips = 1 + (int)(next() % 8);
      // The XOR value is 1 to 255, so each flip changes its byte.
      for (int k = 0; k < flips && !b.empty(); k++) b[next() % b.size()] ^= (unsigned char)(1 + next() % 255);
    }
    std::string dest = top + "/d" + std::to_string(i);
    fileWriteUnder(top.c_str(), ("d" + std::to_string(i) + "/.keep").c_str(), "", 0);
    char err[240];
    // Without a terminator from the reader, strnlen below would run through the Q bytes to the
    // full 240.
    memset(err, 'Q', sizeof err);
    int r = fn(b.data(), b.size(), dest.c_str(), err, sizeof err);
    ASSERT_TRUE(r == 0 || r == 1);
    if (!r) {
      ASSERT_LT(strnlen(err, sizeof err), sizeof err) << "run " << i;
      EXPECT_GT(strlen(err), 0u) << "run " << i;
    }
  }
  // Nothing may land beside the destination folders.
  Tree t = treeRead(top);
  for (auto &kv : t) ASSERT_EQ(kv.first.rfind("d", 0), 0u) << kv.first;
}

Outcome extractWith(ExtractFn fn, const Bytes &archive, const char *tag) {
  std::string dest = testMakeDir(tag);
  char err[200] = "";
  Outcome r;
  r.result = fn(archive.data(), archive.size(), dest.c_str(), err, sizeof err);
  r.err = err;
  r.tree = treeRead(dest);
  return r;
}
