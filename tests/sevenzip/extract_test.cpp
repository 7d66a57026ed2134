// Whole-archive extraction: fixtures and real-world samples against their oracles, the refusal
// sentences, hand-built edge cases, and damaged input.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "install/sevenzip.h"
#include "sz_build.h"
#include "testkit.h"

namespace {

const std::string kFixtures = KVT_SEVENZIP_FIXTURES;
const std::string kSamples = std::string(KVT_DEPS_CACHE) + "/samples/libarchive";
const char kDirMark[] = "\x01<dir>";

std::wstring wide(const std::string &s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, NULL, 0);
  std::wstring w(n > 0 ? n : 1, 0);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

std::string narrow(const wchar_t *w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  std::string s(n > 0 ? n : 1, 0);
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, NULL, NULL);
  s.resize(s.size() - 1);
  return s;
}

Bytes readAll(const std::string &path) {
  Bytes out;
  FILE *f = _wfopen(wide(path).c_str(), L"rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Relative path -> contents (or kDirMark) of everything under root.
void snapshot(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out) {
  std::string here = rel.empty() ? root : root + "/" + rel;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wide(here + "/*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = narrow(fd.cFileName);
    if (name == "." || name == "..") continue;
    std::string r = rel.empty() ? name : rel + "/" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[r] = kDirMark;
      snapshot(root, r, out);
    } else {
      Bytes b = readAll(root + "/" + r);
      out[r] = std::string(b.begin(), b.end());
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

std::map<std::string, std::string> tree(const std::string &root) {
  std::map<std::string, std::string> m;
  snapshot(root, "", m);
  return m;
}

struct Result {
  int ok;
  std::string err;
};

Result extract(const Bytes &archive, const std::string &dest) {
  char err[200] = "untouched";
  int ok = sevenZipExtractAll(archive.data(), archive.size(), dest.c_str(), err, sizeof(err));
  return {ok, ok ? std::string() : std::string(err)};
}

// The outcome a table row expects: success (err NULL) or that sentence.
void expectOutcome(const Result &r, const char *err, const char *what) {
  if (!err) {
    EXPECT_EQ(r.ok, 1) << what << ": " << r.err;
  } else {
    EXPECT_EQ(r.ok, 0) << what;
    EXPECT_EQ(r.err, err) << what;
  }
}

void expectSameTree(const std::string &got, const std::string &want, const std::string &what) {
  auto a = tree(got), b = tree(want);
  ASSERT_FALSE(b.empty()) << what << ": the oracle is empty";
  EXPECT_EQ(a.size(), b.size()) << what;
  for (auto &kv : b) {
    auto it = a.find(kv.first);
    if (it == a.end()) {
      ADD_FAILURE() << what << ": missing " << kv.first;
      continue;
    }
    EXPECT_TRUE(it->second == kv.second) << what << ": " << kv.first << " differs (" << it->second.size() << " vs "
                                         << kv.second.size() << " bytes)";
  }
}

std::vector<std::string> fixtureCases() {
  std::vector<std::string> cases;
  Bytes list = readAll(kFixtures + "/cases.txt");
  std::string cur;
  for (unsigned char c : list) {
    if (c == '\n') {
      if (!cur.empty()) cases.push_back(cur);
      cur.clear();
    } else {
      cur += (char)c;
    }
  }
  return cases;
}

}  // namespace

TEST(SevenZipExtract, FixturesMatchWhatWasPacked) {
  auto cases = fixtureCases();
  ASSERT_GE(cases.size(), 18u) << "fixture list " << kFixtures;
  for (auto &name : cases) {
    Bytes a = readAll(kFixtures + "/" + name + ".7z");
    ASSERT_FALSE(a.empty()) << name;
    std::string dest = testMakeDir(name.c_str());
    Result r = extract(a, dest);
    EXPECT_EQ(r.ok, 1) << name << ": " << r.err;
    expectSameTree(dest, kFixtures + "/src/" + name, name);
  }
}

TEST(SevenZipExtract, RealWorldSamples) {
  const char *kUnsupported = "a 7z compression method is not supported";
  struct Row {
    const char *name;
    const char *err;  // NULL: extracts like the oracle; "" fails with some sentence
    bool compare;
  } rows[] = {
      {"bcj2_copy_1", NULL, true},
      {"bcj2_copy_2", NULL, true},
      {"bcj2_copy_lzma", NULL, true},
      {"bcj2_lzma1_1", NULL, true},
      {"bcj2_lzma1_2", NULL, true},
      {"bcj2_lzma2_1", NULL, true},
      {"bcj2_lzma2_2", NULL, true},
      {"bcj_copy", NULL, true},
      {"bcj_lzma1", NULL, true},
      {"bcj_lzma2", NULL, true},
      {"copy", NULL, true},
      {"copy_2", NULL, true},
      {"delta4_lzma1", NULL, true},
      {"delta4_lzma2", NULL, true},
      {"delta_lzma1", NULL, true},
      {"delta_lzma2", NULL, true},
      {"empty_file", NULL, true},
      {"lzma1", NULL, true},
      {"lzma1_2", NULL, true},
      {"lzma1_lzma2", NULL, true},
      {"lzma2", NULL, true},
      {"packinfo_digests", NULL, true},
      {"symbolic_name", NULL, false},  // the oracle holds a link where this reader writes its target text
      {"empty_archive", "the 7z archive holds no files", false},
      {"bcj2_bzip2", kUnsupported, false},
      {"bcj2_deflate", kUnsupported, false},
      {"bcj_bzip2", kUnsupported, false},
      {"bcj_deflate", kUnsupported, false},
      {"bzip2", kUnsupported, false},
      {"deflate", kUnsupported, false},
      {"ppmd", kUnsupported, false},
      {"encryption", kUnsupported, false},
      {"encryption_header", kUnsupported, false},
      {"encryption_partially", kUnsupported, false},
      {"malformed", "", false},
      {"malformed2", "", false},
  };
  for (auto &row : rows) {
    std::string file = kSamples + "/test_read_format_7zip_" + row.name + ".7z";
    Bytes a = readAll(file);
    ASSERT_FALSE(a.empty()) << file;
    std::string dest = testMakeDir(row.name);
    Result r = extract(a, dest);
    if (!row.err) {
      EXPECT_EQ(r.ok, 1) << row.name << ": " << r.err;
      if (row.compare)
        expectSameTree(dest, kFixtures + "/samples/test_read_format_7zip_" + row.name, row.name);
    } else {
      EXPECT_EQ(r.ok, 0) << row.name;
      if (row.err[0]) {
        EXPECT_EQ(r.err, row.err) << row.name;
      } else {
        EXPECT_FALSE(r.err.empty() || r.err == "untouched") << row.name;
      }
    }
  }
}

TEST(SevenZipExtract, RefusedMethodsMadeBy7z) {
  for (const char *name : {"ppmd", "aes", "aes_header", "bzip2"}) {
    Bytes a = readAll(kFixtures + "/" + name + ".7z");
    ASSERT_FALSE(a.empty()) << name;
    Result r = extract(a, testMakeDir(name));
    EXPECT_EQ(r.ok, 0) << name;
    EXPECT_EQ(r.err, "a 7z compression method is not supported") << name;
  }
}

namespace {

// Header of n Copy-coded files of one packed stream each (non-solid), with names.
Bytes copyArchive(const std::vector<std::u16string> &names, const std::vector<std::string> &contents) {
  Bytes packed, h;
  for (auto &c : contents) packed.insert(packed.end(), c.begin(), c.end());
  szAdd(h, {1, 4, 6, 0});
  szNum(h, contents.size());
  szAdd(h, {9});
  for (auto &c : contents) szNum(h, c.size());
  szAdd(h, {0, 7, 11});
  szNum(h, contents.size());
  szAdd(h, {0});
  for (size_t i = 0; i < contents.size(); i++) szAdd(h, {1, 1, 0});
  szAdd(h, {12});
  for (auto &c : contents) szNum(h, c.size());
  szAdd(h, {0, 0, 5});
  szNum(h, names.size());
  szNames(h, names);
  szAdd(h, {0, 0});
  return szArchive(packed, h);
}

}  // namespace

TEST(SevenZipExtract, HandBuiltArchives) {
  auto one = [](uint32_t method, const std::string &content, const Bytes &filesExtra, const Bytes *crc = nullptr) {
    Bytes h = {1, 4};
    szCopyStreams(h, content.size(), method, crc);
    szAdd(h, {0, 5, 1});
    szAdd(h, filesExtra);
    szNames(h, {u"f.txt"});
    szAdd(h, {0, 0});
    return szArchive(Bytes(content.begin(), content.end()), h);
  };
  Bytes good = one(0, "hello", {});
  auto patched = [&](size_t at, unsigned char v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  auto withHeader = [&](Bytes h) { return szArchive(Bytes(), h); };
  Bytes goodCrc(4);
  szPut32(goodCrc.data(), crc32Compute("hello", 5));
  Bytes badCrc = goodCrc;
  badCrc[0] ^= 1;
  auto outside = [&] {
    Bytes b = good;
    b[12] = 0xF0;  // next header offset
    szPut32(&b[8], crc32Compute(&b[12], 20));
    return b;
  };
  auto encoded = [&](int coders) {
    // An encoded header whose folder is Copy, or Copy behind a second Copy (two coders).
    Bytes inner = {1, 4};
    szCopyStreams(inner, 5);
    szAdd(inner, {0, 5, 1});
    szNames(inner, {u"f.txt"});
    szAdd(inner, {0, 0});
    Bytes packed = {'h', 'e', 'l', 'l', 'o'};
    Bytes h = {23, 6};
    szNum(h, 5);
    szAdd(h, {1, 9});
    szNum(h, inner.size());
    szAdd(h, {0, 7, 11, 1, 0});
    if (coders == 1) {
      szAdd(h, {1, 1, 0, 12});
      szNum(h, inner.size());
    } else {
      szAdd(h, {2, 1, 0, 1, 0, 0, 1, 12});  // coder 1 feeds coder 0
      szNum(h, inner.size());
      szNum(h, inner.size());
    }
    szAdd(h, {0, 0});
    szAdd(packed, inner);
    return szArchive(packed, h);
  };
  auto bigCoder = [&](uint64_t declared) {
    SzLzmaEncoder e;  // fails at once: a short rep before any byte
    e.shortRep(0);
    Bytes packed = e.finish();
    Bytes h = {1, 4, 6, 0, 1, 9};
    szNum(h, packed.size());
    szAdd(h, {0, 7, 11, 1, 0, 1, 0x23, 0x03, 0x01, 0x01, 5, 0x5D, 0, 0, 1, 0, 12});
    szNum(h, declared);
    szAdd(h, {0, 0, 5, 1});
    szNames(h, {u"f.txt"});
    szAdd(h, {0, 0});
    return szArchive(packed, h);
  };
  auto fiveInputs = [&] {
    Bytes h = {1, 4, 6, 0, 5, 9, 1, 1, 1, 1, 1, 0, 7, 11, 1, 0, 1, 0x14, 0x03, 0x03, 0x01, 0x1B, 5, 1};
    for (int i = 0; i < 5; i++) szNum(h, i);
    szAdd(h, {12, 5, 0, 0, 5, 1});
    szNames(h, {u"f.txt"});
    szAdd(h, {0, 0});
    return szArchive(Bytes(5, 0), h);
  };
  // The limit counts the stored units; "./" parts vanish in the written path.
  auto encodedBytes = [&](const Bytes &inner) {
    Bytes h = {23, 6, 0, 1, 9};
    szNum(h, inner.size());
    szAdd(h, {0, 7, 11, 1, 0, 1, 1, 0, 12});
    szNum(h, inner.size());
    szAdd(h, {0, 0});
    return szArchive(inner, h);
  };
  auto folderOf = [&](const Bytes &folder, int outputs) {
    // One folder over one packed stream of 5 bytes with the given coder and bind bytes.
    Bytes h = {1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0};
    szAdd(h, folder);
    szAdd(h, {12});
    for (int i = 0; i < outputs; i++) szNum(h, 5);
    szAdd(h, {0, 0, 5, 1});
    szNames(h, {u"f.txt"});
    szAdd(h, {0, 0});
    return szArchive(Bytes(5, 'x'), h);
  };
  auto tooManyFiles = [&] {
    Bytes h = {1, 4, 6, 0, 2, 9, 1, 1, 0, 7, 11, 2, 0, 1, 1, 0, 1, 1, 0, 12, 1, 1, 0, 8, 13};
    szNum(h, 10000);
    szNum(h, 10001);
    szAdd(h, {0, 0, 0});
    return szArchive(Bytes{'a', 'b'}, h);
  };
  std::u16string name599, name600;
  for (int i = 0; i < 299; i++) name599 += u"./";
  name600 = name599 + u"xy";
  name599 += u"x";
  // An unsafe name of 163 bytes: its error keeps 150 at most, and "%.150s" would split the 74th "ä".
  std::u16string unsafeLetters = u"../";
  std::string unsafeCut = "unsafe member ../";
  for (int i = 0; i < 80; i++) unsafeLetters += u"\u00e4";
  for (int i = 0; i < 73; i++) unsafeCut += "\xC3\xA4";
  struct Row {
    const char *what;
    Bytes archive;
    const char *err;  // NULL: success
  } rows[] = {
      {"plain Copy archive", good, NULL},
      {"too short", Bytes(good.begin(), good.begin() + 31), "the file is not a 7z archive"},
      {"wrong signature", patched(5, 0x1D), "the file is not a 7z archive"},
      {"start header checksum", patched(9, good[9] ^ 0xFF), "the 7z header is damaged"},
      {"next header outside", outside(), "the 7z header lies outside the file"},
      {"next header checksum", patched(good.size() - 3, good[good.size() - 3] ^ 0x40), "the 7z header fails its checksum"},
      {"first number neither header nor encoded", withHeader({2, 0}), "the 7z archive is damaged"},
      {"additional streams", withHeader({1, 3, 0}), "additional 7z streams are not supported"},
      {"external folder table", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 1, 0}),
       "an external 7z folder table is not supported"},
      {"external name table", withHeader({1, 5, 1, 17, 2, 1, 0, 0, 0}), "an external 7z name table is not supported"},
      {"odd name table", withHeader({1, 5, 1, 17, 4, 0, 'a', 0, 0, 0, 0}), "the 7z name table is damaged"},
      {"no names", withHeader({1, 5, 1, 0, 0}), "the 7z archive has no names"},
      {"empty stream table size", withHeader({1, 5, 1, 14, 2, 0x80, 0, 0, 0}), "the 7z empty stream table is damaged"},
      {"empty file table size", withHeader({1, 5, 1, 14, 1, 0x80, 15, 2, 0x80, 0, 0, 0}),
       "the 7z empty file table is damaged"},
      {"20,001 files", [] {
         Bytes h = {1, 5};
         szNum(h, 20001);
         szAdd(h, {0, 0});
         return szArchive(Bytes(), h);
       }(), "a 7z count is too large"},
      {"folder without coders", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 0}), "a 7z folder holds no coder"},
      {"2^32 coders", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 0xF1, 0, 0, 0, 0}), "a 7z count is too large"},
      {"65 coders", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 65}), "a 7z count is too large"},
      {"coder id of size 0", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 1, 0x00}), "a 7z coder has a wrong method"},
      {"coder with two outputs", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 1, 0x11, 0, 1, 2}),
       "a 7z coder with several outputs is not supported"},
      {"no packed sizes", withHeader({1, 4, 6, 0, 1, 0}), "the 7z archive has no packed sizes"},
      {"substream sizes missing", withHeader({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0, 1, 1, 0, 12, 5, 0, 8, 13, 2, 0, 0}),
       "the 7z substream sizes are missing"},
      {"holds no files", withHeader({1, 0}), "the 7z archive holds no files"},
      {"encoded header not starting with a header", encodedBytes({2, 0}), "the 7z encoded header is damaged"},
      {"running file total past 20,000", tooManyFiles(), "the 7z archive lists too many files"},
      {"coder without input streams", folderOf({1, 0x11, 0, 0, 1}, 1), "a 7z coder has no streams"},
      {"method id beyond 32 bits", folderOf({1, 0x05, 1, 0, 0, 0, 0}, 1), "a 7z compression method is not supported"},
      {"input fed by two bind pairs", folderOf({3, 1, 0, 1, 0, 1, 0, 0, 1, 0, 2}, 3), "the 7z folder is damaged"},
      {"coders feeding each other", folderOf({3, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0}, 3), "the 7z folder is damaged"},
      {"PPMd method", one(0x030401, "hello", {}), "a 7z compression method is not supported"},
      {"AES method", one(0x06F10701, "hello", {}), "a 7z compression method is not supported"},
      {"folder checksum matches", one(0, "hello", {}, &goodCrc), NULL},
      {"folder checksum differs", one(0, "hello", {}, &badCrc), "the 7z data fails its checksum"},
      {"encoded Copy header", encoded(1), NULL},
      {"encoded header through two coders", encoded(2), "the 7z encoded header is not supported"},
      {"coder output above 1 GiB", bigCoder(1073741825ull), "out of memory"},
      {"LZMA output of exactly 1 GiB", bigCoder(1073741824ull), "the 7z data is damaged"},
      {"coder with five inputs", fiveInputs(), "a 7z coder has too many streams"},
      {"name of 599 units", copyArchive({name599}, {"x"}), NULL},
      {"name of 600 units", copyArchive({name600}, {"x"}), "a 7z file name is too long"},
      {"unsafe file name", copyArchive({u"../evil.txt"}, {"x"}), "unsafe member ../evil.txt"},
      {"long unsafe name cut on a character", copyArchive({unsafeLetters}, {"x"}), unsafeCut.c_str()},
      {"drive letter", copyArchive({u"C:/evil.txt"}, {"x"}), "unsafe member C:/evil.txt"},
      {"unsafe directory", [] {
         Bytes h = {1, 5, 1, 14, 1, 0x80};
         szNames(h, {u"a/../../x"});
         szAdd(h, {0, 0});
         return szArchive(Bytes(), h);
       }(), "unsafe member a/../../x"},
  };
  for (auto &row : rows) {
    std::string parent = testMakeDir("hand");
    std::string dest = parent + "/d";
    CreateDirectoryW(wide(dest).c_str(), NULL);
    Result r = extract(row.archive, dest);
    expectOutcome(r, row.err, row.what);
    auto t = tree(parent);
    for (auto &kv : t) EXPECT_EQ(kv.first.rfind("d", 0), 0u) << row.what << " wrote " << kv.first;
  }
  // What the plain archive wrote.
  std::string dest = testMakeDir("plain");
  ASSERT_EQ(extract(good, dest).ok, 1);
  EXPECT_EQ(testReadFile(dest + "/f.txt"), "hello");
}

TEST(SevenZipExtract, NamesAndEmptyEntries) {
  // Directory "d", an empty file inside it, a file named with a surrogate pair and a ':'.
  Bytes h = {1, 4};
  szCopyStreams(h, 3);
  szAdd(h, {0, 5, 4, 14, 1, 0xC0, 15, 1, 0x40});
  szNames(h, {u"d", u"d/empty.txt", u"\U0001F3AE.txt", u"ab:c.txt"});
  szAdd(h, {0, 0});
  // Two streams for the two entries that hold data.
  Bytes h2 = {1, 4, 6, 0, 2, 9, 2, 1, 0, 7, 11, 2, 0, 1, 1, 0, 1, 1, 0, 12, 2, 1, 0, 0, 5, 4, 14, 1, 0xC0, 15, 1, 0x40};
  szNames(h2, {u"d", u"d/empty.txt", u"\U0001F3AE.txt", u"ab:c.txt"});
  szAdd(h2, {0, 0});
  Bytes a = szArchive(Bytes{'h', 'i', '!'}, h2);
  std::string dest = testMakeDir("names");
  Result r = extract(a, dest);
  ASSERT_EQ(r.ok, 1) << r.err;
  auto t = tree(dest);
  EXPECT_EQ(t["d"], kDirMark);
  EXPECT_TRUE(t.count("d/empty.txt") && t["d/empty.txt"].empty());
  EXPECT_EQ(t["\xF0\x9F\x8E\xAE.txt"], "hi");
  EXPECT_EQ(t["ab_c.txt"], "!");
  // The same table with one stream too few for the files that need data.
  Bytes bad = szArchive(Bytes{'h', 'i', '!'}, h);
  EXPECT_EQ(extract(bad, testMakeDir("names2")).err, "the 7z archive is damaged");
}

// Files of a solid folder carry their own CRC-32s and the folder none: damage in one file's bytes
// is caught by that file's digest, and an undefined digest is not compared.
TEST(SevenZipExtract, FileChecksums) {
  const std::string a = "first file", b = "second file";
  auto crcOf = [](const std::string &s) {
    Bytes c(4);
    szPut32(c.data(), crc32Compute(s.data(), s.size()));
    return c;
  };
  auto build = [&](const Bytes &digests, size_t flip) {
    std::string data = a + b;
    if (flip < data.size()) data[flip] ^= 0x20;
    Bytes h = {1, 4, 6, 0, 1, 9};
    szNum(h, data.size());
    szAdd(h, {0, 7, 11, 1, 0, 1, 1, 0, 12});
    szNum(h, data.size());
    szAdd(h, {0, 8, 13, 2, 9});
    szNum(h, a.size());
    szAdd(h, digests);
    szAdd(h, {0, 0, 5, 2});
    szNames(h, {u"a.txt", u"b.txt"});
    szAdd(h, {0, 0});
    return szArchive(Bytes(data.begin(), data.end()), h);
  };
  Bytes both = {10, 1}, onlyB = {10, 0, 0x40}, wrongA = {10, 1};
  szAdd(both, crcOf(a));
  szAdd(both, crcOf(b));
  szAdd(onlyB, crcOf(b));
  szAdd(wrongA, crcOf(b));
  szAdd(wrongA, crcOf(b));
  const size_t none = (size_t)-1, inA = 3, inB = a.size() + 4;
  struct Row {
    const char *what;
    Bytes archive;
    const char *err;      // NULL: success
    bool aWritten, bWritten;
  } rows[] = {
      {"both digests, intact", build(both, none), NULL, true, true},
      {"both digests, first file damaged", build(both, inA), "the 7z data fails its checksum", false, false},
      {"both digests, second file damaged", build(both, inB), "the 7z data fails its checksum", true, false},
      {"second digest only, second file damaged", build(onlyB, inB), "the 7z data fails its checksum", true, false},
      {"second digest only, first file damaged", build(onlyB, inA), NULL, true, true},
      {"first digest wrong", build(wrongA, none), "the 7z data fails its checksum", false, false},
  };
  for (auto &row : rows) {
    std::string dest = testMakeDir("filecrc");
    Result r = extract(row.archive, dest);
    expectOutcome(r, row.err, row.what);
    auto t = tree(dest);
    EXPECT_EQ(t.count("a.txt") == 1, row.aWritten) << row.what;
    EXPECT_EQ(t.count("b.txt") == 1, row.bWritten) << row.what;
    if (&row == &rows[0]) {
      EXPECT_EQ(t["a.txt"], a);
      EXPECT_EQ(t["b.txt"], b);
    }
  }
  // 7z's own Copy archive of two files: one byte of packed data flipped.
  Bytes made = readAll(kFixtures + "/copy.7z");
  ASSERT_GT(made.size(), 32u + 200u);
  made[32 + 100] ^= 0x01;
  std::string dest = testMakeDir("filecrc7z");
  Result r = extract(made, dest);
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.err, "the 7z data fails its checksum");
}

// A large LZMA folder of three files with their own CRC-32s: files are written while the folder
// is still being decoded, and a bad or missing digest leaves the rest to the ordinary path.
TEST(SevenZipExtract, FilesWrittenWhileDecoding) {
  const size_t sizes[3] = {2u << 20, 2u << 20, 3u << 19};
  std::string files[3];
  uint32_t seed = 99;
  for (int k = 0; k < 3; k++)
    for (size_t i = 0; i < sizes[k]; i++) {
      seed = seed * 1103515245u + 12345u;
      files[k] += (char)(seed >> 24);
    }
  Bytes packed = szLzmaLiterals(files[0] + files[1] + files[2]);
  auto build = [&](const Bytes &digests) {
    Bytes h = {1, 4, 6, 0, 1, 9};
    szNum(h, packed.size());
    szAdd(h, {0, 7, 11, 1, 0, 1, 0x23, 0x03, 0x01, 0x01, 5, 0x5D, 0, 0, 1, 0, 12});
    szNum(h, sizes[0] + sizes[1] + sizes[2]);
    szAdd(h, {0, 8, 13, 3, 9});
    szNum(h, sizes[0]);
    szNum(h, sizes[1]);
    szAdd(h, digests);
    szAdd(h, {0, 0, 5, 3});
    szNames(h, {u"a.bin", u"b.bin", u"c.bin"});
    szAdd(h, {0, 0});
    return szArchive(packed, h);
  };
  auto crcOf = [](const std::string &t) {
    Bytes c(4);
    szPut32(c.data(), crc32Compute(t.data(), t.size()));
    return c;
  };
  Bytes all = {10, 1}, badC = {10, 1}, noB = {10, 0, 0xA0};
  for (int k = 0; k < 3; k++) szAdd(all, crcOf(files[k]));
  szAdd(badC, crcOf(files[0]));
  szAdd(badC, crcOf(files[1]));
  szAdd(badC, crcOf(files[0]));
  szAdd(noB, crcOf(files[0]));
  szAdd(noB, crcOf(files[2]));
  struct Row {
    const char *what;
    Bytes digests;
    const char *err;  // NULL: success
    int written;      // files a, b, c written, in order
  } rows[] = {
      {"every digest good", all, NULL, 3},
      {"last digest wrong", badC, "the 7z data fails its checksum", 2},
      {"middle digest missing", noB, NULL, 3},
  };
  for (const Row &row : rows) {
    std::string parent = testMakeDir("early");
    std::string dest = parent + "/d";
    CreateDirectoryW(wide(dest).c_str(), NULL);
    Result r = extract(build(row.digests), dest);
    expectOutcome(r, row.err, row.what);
    auto t = tree(parent);
    EXPECT_EQ(t.size(), 1u + row.written) << row.what;
    const char *names[3] = {"d/a.bin", "d/b.bin", "d/c.bin"};
    for (int k = 0; k < row.written; k++) EXPECT_TRUE(t[names[k]] == files[k]) << row.what << " " << names[k];
    testRemoveTree(parent);
  }
}

// Damaged input: every sample cut short and with flipped bytes ends in success or a sentence,
// and never writes outside the destination.
TEST(SevenZipExtract, CutAndFlippedArchives) {
  std::vector<std::string> files;
  for (const char *n : {"bcj2_lzma1_1", "bcj2_lzma2_2", "bcj2_copy_lzma", "bcj_lzma2", "delta4_lzma1", "lzma1_lzma2",
                        "lzma2", "copy_2", "packinfo_digests", "empty_file", "malformed", "malformed2"})
    files.push_back(kSamples + "/test_read_format_7zip_" + n + ".7z");
  for (const char *n : {"lzma_props2", "solid3", "bcj2", "delta", "names", "empties", "plain_header", "copy",
                        "lzma_big", "bcj_big", "bcj_lzma2_big"})
    files.push_back(kFixtures + "/" + n + ".7z");
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int runs = 0;
  for (auto &file : files) {
    Bytes a = readAll(file);
    ASSERT_FALSE(a.empty()) << file;
    std::vector<Bytes> variants;
    for (int i = 1; i <= 12; i++) variants.push_back(Bytes(a.begin(), a.begin() + a.size() * i / 13));
    variants.push_back(Bytes(a.begin(), a.end() - 1));
    for (int i = 0; i < 24; i++) {
      Bytes b = a;
      size_t at = i < 8 ? 32 + rnd() % (a.size() > 32 ? a.size() - 32 : 1) : rnd() % a.size();
      if (at >= b.size()) at = b.size() - 1;
      b[at] ^= (unsigned char)(1u << (rnd() % 8));
      if (i >= 16) {  // checksums repaired, so that the damage reaches the parser and decoders
        uint64_t off = 0, size = 0;
        for (int k = 7; k >= 0; k--) {
          off = (off << 8) | b[12 + k];
          size = (size << 8) | b[20 + k];
        }
        if (32 + off + size <= b.size()) szPut32(&b[28], crc32Compute(&b[32 + off], size));
        szPut32(&b[8], crc32Compute(&b[12], 20));
      }
      variants.push_back(b);
    }
    for (auto &v : variants) {
      std::string parent = testMakeDir("cut");
      std::string dest = parent + "/d";
      CreateDirectoryW(wide(dest).c_str(), NULL);
      char err[200] = "";
      int ok = sevenZipExtractAll(v.data(), v.size(), dest.c_str(), err, sizeof(err));
      if (!ok) {
        EXPECT_NE(err[0], 0) << file;
      }
      auto t = tree(parent);
      for (auto &kv : t) EXPECT_EQ(kv.first.rfind("d", 0), 0u) << file << " wrote " << kv.first;
      testRemoveTree(parent);
      runs++;
    }
  }
  EXPECT_GT(runs, 500);
}

// Folders large enough to be filtered and written while they decode: a flipped bit anywhere in the
// packed streams is refused with the data sentences, and every file written is its packed self.
TEST(SevenZipExtract, DamagedLargeFolders) {
  for (const char *name : {"bcj2_big", "bcj_huge"}) {
    Bytes a = readAll(kFixtures + "/" + name + ".7z");
    ASSERT_GT(a.size(), 64u) << name;
    uint64_t packedEnd = 32;
    for (int k = 7; k >= 0; k--) packedEnd = (packedEnd << 8 | a[12 + k]);
    packedEnd += 32;
    ASSERT_LE(packedEnd, a.size()) << name;
    auto want = tree(kFixtures + "/src/" + name);
    for (int step = 0; step <= 20; step++) {
      Bytes b = a;
      size_t pos = 32 + (size_t)((packedEnd - 33) * (step < 16 ? step / 16.0 : 0.99 + (step - 16) / 400.0));
      b[pos] ^= 0x10;
      std::string parent = testMakeDir("damaged");
      std::string dest = parent + "/d";
      CreateDirectoryW(wide(dest).c_str(), NULL);
      Result r = extract(b, dest);
      std::string what = std::string(name) + " at " + std::to_string(pos);
      if (r.ok) {
        expectSameTree(dest, kFixtures + "/src/" + name, what);
      } else {
        EXPECT_TRUE(r.err == "the 7z data is damaged" || r.err == "the 7z data fails its checksum") << what << ": " << r.err;
        for (auto &kv : tree(dest)) {
          auto it = want.find(kv.first);
          ASSERT_TRUE(it != want.end()) << what << ": " << kv.first;
          EXPECT_TRUE(it->second == kv.second) << what << ": " << kv.first << " written wrong";
        }
      }
      testRemoveTree(parent);
    }
  }
}

// Two folders: the second is decoded while the first is extracted, but none of its files is
// written before every entry ahead of it was, so a failure up to there leaves it unwritten.
TEST(SevenZipExtract, FolderDecodedAhead) {
  auto noise = [](size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (auto &c : s) {
      seed = seed * 1103515245u + 12345u;
      c = (char)(seed >> 24);
    }
    return s;
  };
  // b1 is final (and could be handed out) before the second folder is whole.
  const std::string a1 = noise(1u << 20, 1), a2 = noise(1u << 19, 2), b1 = noise(1u << 20, 3), b2 = noise(9999, 4);
  auto crcOf = [](const std::string &t) {
    Bytes c(4);
    szPut32(c.data(), crc32Compute(t.data(), t.size()));
    return c;
  };
  auto build = [&](const std::u16string &emptyName, bool damageB, bool wrongA2) {
    Bytes pA = szLzmaLiterals(a1 + a2), pB = szLzmaLiterals(b1 + b2);
    if (damageB) pB[pB.size() / 2] ^= 0x40;
    Bytes h = {1, 4, 6, 0, 2, 9};
    szNum(h, pA.size());
    szNum(h, pB.size());
    szAdd(h, {0, 7, 11, 2, 0});
    for (int k = 0; k < 2; k++) szAdd(h, {1, 0x23, 0x03, 0x01, 0x01, 5, 0x5D, 0, 0, 1, 0});
    szAdd(h, {12});
    szNum(h, a1.size() + a2.size());
    szNum(h, b1.size() + b2.size());
    szAdd(h, {0, 8, 13, 2, 2, 9});
    szNum(h, a1.size());
    szNum(h, b1.size());
    szAdd(h, {10, 1});
    szAdd(h, crcOf(a1));
    szAdd(h, crcOf(wrongA2 ? a1 : a2));
    szAdd(h, crcOf(b1));
    szAdd(h, crcOf(b2));
    szAdd(h, {0, 0, 5, 5, 14, 1, 0x20, 15, 1, 0x80});
    szNames(h, {u"a1.bin", u"a2.bin", emptyName, u"b1.bin", u"b2.bin"});
    szAdd(h, {0, 0});
    Bytes packed = pA;
    szAdd(packed, pB);
    return szArchive(packed, h);
  };
  struct Row {
    const char *what;
    Bytes archive;
    const char *err;  // NULL: success
    const char *written;  // of "1" a1, "2" a2, "e" the empty file, "b" b1, "c" b2
  } rows[] = {
      {"intact", build(u"e.txt", false, false), NULL, "12ebc"},
      {"second folder damaged", build(u"e.txt", true, false), "the 7z data is damaged", "12e"},
      {"first folder's last file wrong", build(u"e.txt", false, true), "the 7z data fails its checksum", "1"},
      {"unsafe entry between the folders", build(u"../evil.txt", false, false), "unsafe member ../evil.txt", "12"},
  };
  for (const Row &row : rows) {
    std::string parent = testMakeDir("ahead");
    std::string dest = parent + "/d";
    CreateDirectoryW(wide(dest).c_str(), NULL);
    expectOutcome(extract(row.archive, dest), row.err, row.what);
    auto t = tree(dest);
    std::string want = row.written;
    EXPECT_EQ(t.size(), want.size()) << row.what;
    const struct {
      char key;
      const char *name;
      const std::string *bytes;
    } files[] = {{'1', "a1.bin", &a1}, {'2', "a2.bin", &a2}, {'b', "b1.bin", &b1}, {'c', "b2.bin", &b2}};
    for (auto &file : files) {
      bool expected = want.find(file.key) != std::string::npos;
      EXPECT_EQ(t.count(file.name) == 1, expected) << row.what << " " << file.name;
      if (expected) {
        EXPECT_TRUE(t[file.name] == *file.bytes) << row.what << " " << file.name;
      }
    }
    EXPECT_EQ(t.count("e.txt") == 1, want.find('e') != std::string::npos) << row.what;
    testRemoveTree(parent);
  }
}
