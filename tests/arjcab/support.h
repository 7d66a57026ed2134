// Shared helpers of the archive reader tests: fixtures, folder trees and corruption runs.
#pragma once
#include <stddef.h>

#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;
using Tree = std::map<std::string, std::string>;  // relative path -> contents; folders end in '/'

// A fixture made by make_fixtures.sh (fails the test when missing).
Bytes fixture(const std::string &name);
std::string fixturePath(const std::string &name);
// Every file and folder under root.
Tree treeRead(const std::string &root);
// Files (not folders) of a tree.
Tree treeFiles(const Tree &t);

typedef int (*ExtractFn)(const unsigned char *, size_t, const char *, char *, size_t);

// One extraction into a fresh folder named after tag: the result, the sentence and the tree.
struct Outcome {
  int result;
  std::string err;
  Tree tree;
};
Outcome extractWith(ExtractFn fn, const Bytes &archive, const char *tag);
// Cuts and flips bytes of the archive many times; each run must return 0 or 1 with a sentence
// on 0 and must leave nothing outside its destination folder.
void corruptionRun(ExtractFn fn, const Bytes &archive, int seed);
