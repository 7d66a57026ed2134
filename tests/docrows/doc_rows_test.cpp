/*
 * Builds document rows from hand-made file lists and checks which entries become rows, in what
 * order, and when a rebuild may replace them. A List feeds documentsBuild, which fills one
 * DocumentRows that each test reuses for several calls, so a later call sees the rows, edits and
 * force flag the earlier one left. Each test zeroes its DocumentRows before the first build and
 * ends with documentsFree.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/doc_rows.h"
#include "launcher/files_list.h"
#include "launcher/library.h"
#include "testkit.h"

namespace {

struct Doc {
  const char *name;
  const char *version;
  int kind;
  int order;
};

struct List {
  GameFiles files = {};
  std::vector<FileEntry> entries;
  // files.entries points into this object's vector, so the pointer is taken after the last
  // push_back, which may move the storage. The List must outlive the builds that read it.
  explicit List(const std::vector<Doc> &docs, int gameId = 5, int generation = 1) {
    for (const Doc &d : docs) {
      FileEntry e = {};
      e.kind = d.kind;
      e.order = d.order;
      e.version = d.version;
      e.name = d.name;
      e.label = "ohje";
      e.language = "fi";
      e.visible = 1;
      e.sizeKnown = 1;
      e.size = 1234;
      e.mandatory = d.order == 2;
      entries.push_back(e);
    }
    files.gameId = gameId;
    files.state = FILES_READY;
    files.generation = generation;
    files.entries = entries.data();
    files.count = (int32_t)entries.size();
  }
};

std::vector<std::string> names(const DocumentRows &d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.count; i++) out.push_back(d.rows[i].name);
  return out;
}

TEST(DocumentRows, VersionDocumentsInOrderWithTheDescriptionLast) {
  // Seven entries give five rows: GAME.EXE drops out by kind and OLD.TXT by version. README.TXT
  // and KEYS.TXT share order 2 and keep their list order.
  List list({{"docs/file_id.diz", "1.0", FILE_KIND_DOCUMENT, 0},
             {"MANUAL.TXT", "1.0", FILE_KIND_DOCUMENT, 5},
             {"GAME.EXE", "1.0", FILE_KIND_GAME, 0},
             {"README.TXT", "1.0", FILE_KIND_DOCUMENT, 2},
             {"OLD.TXT", "0.9", FILE_KIND_DOCUMENT, 1},
             {"KEYS.TXT", "1.0", FILE_KIND_DOCUMENT, 2},
             {"FILE_ID.DIZ", "1.0", FILE_KIND_DOCUMENT, 0}});
  DocumentRows d = {};
  d.pageStateSize = 16;
  documentsBuild(&d, &list.files, 5, nullptr, 0, "1.0", 0);
  EXPECT_EQ(names(d), (std::vector<std::string>{"README.TXT", "KEYS.TXT", "MANUAL.TXT", "docs/file_id.diz", "FILE_ID.DIZ"}));
  EXPECT_STREQ(d.rows[3].label, "Purkkikuvaus");
  // The entry's own order is 0, which would put it first; the row gets a number far above
  // MANUAL.TXT's 5 instead.
  EXPECT_EQ(d.rows[3].order, 0x40000000);
  EXPECT_STREQ(d.rows[0].label, "ohje");
  EXPECT_EQ(d.rows[0].required, 1);
  EXPECT_EQ(d.rows[0].present, 0);
  EXPECT_FALSE(documentsEdited(&d));
  // No version, another game's list or a list not ready: no rows.
  documentsBuild(&d, &list.files, 5, nullptr, 0, "", 0);
  EXPECT_EQ(d.count, 0);
  documentsBuild(&d, &list.files, 6, nullptr, 0, "1.0", 0);
  EXPECT_EQ(d.count, 0);
  documentsFree(&d);
}

TEST(DocumentRows, PresentInTheInstalledFolder) {
  std::string folder = testMakeDir("game");
  testWriteText(folder + "/README.TXT", "x");
  List list({{"README.TXT", "1.0", FILE_KIND_DOCUMENT, 1}, {"MANUAL.TXT", "1.0", FILE_KIND_DOCUMENT, 2}});
  LibraryEntry entry = {};
  entry.id = 5;
  strcpy(entry.folder, folder.c_str());
  DocumentRows d = {};
  documentsBuild(&d, &list.files, 5, &entry, 1, "1.0", 1);
  ASSERT_EQ(d.count, 2);
  EXPECT_EQ(d.rows[0].present, 1);
  EXPECT_EQ(d.rows[1].present, 0);
  // Only the library count differs from the first build, so that alone must be enough to refresh
  // present.
  documentsBuild(&d, &list.files, 5, &entry, 0, "1.0", 1);  // not installed: nothing is present
  EXPECT_EQ(d.rows[0].present, 0);
  documentsFree(&d);
}

TEST(DocumentRows, EditedRowsStayUntilTheEditIsSent) {
  List list({{"README.TXT", "1.0", FILE_KIND_DOCUMENT, 1}, {"MANUAL.TXT", "1.0", FILE_KIND_DOCUMENT, 2}});
  DocumentRows d = {};
  documentsBuild(&d, &list.files, 5, nullptr, 0, "1.0", 1);
  // Writing the label in place is the whole edit: documentsEdited sees it with no flag set by the
  // caller.
  strcpy(d.rows[0].label, "Muokattu");
  ASSERT_TRUE(documentsEdited(&d));
  documentsBuild(&d, &list.files, 5, nullptr, 1, "1.0", 2);  // library count and installed flag change
  EXPECT_STREQ(d.rows[0].label, "Muokattu");
  list.files.generation = 2;  // a new list while the edit is unsent
  documentsBuild(&d, &list.files, 5, nullptr, 1, "1.0", 2);
  EXPECT_STREQ(d.rows[0].label, "Muokattu");
  d.force = 1;  // sent: the list that comes back replaces the rows
  list.files.generation = 3;
  documentsBuild(&d, &list.files, 5, nullptr, 1, "1.0", 2);
  EXPECT_STREQ(d.rows[0].label, "ohje");
  // The build uses force up, so it covers one replacement only.
  EXPECT_EQ(d.force, 0);
  // Another version always rebuilds.
  strcpy(d.rows[0].label, "Muokattu");
  // No entry has version 2.0, so the rebuild ends with no rows even though the label was edited.
  documentsBuild(&d, &list.files, 5, nullptr, 1, "2.0", 2);
  EXPECT_EQ(d.count, 0);
  documentsFree(&d);
}

}  // namespace
