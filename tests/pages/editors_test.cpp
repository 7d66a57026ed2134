// The administrator's editors of the game page: request bodies built whole, the start rows and
// their places, who may save, and what the hub's answers do, with a recording test server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalog_builder.h"
#include "core/string_util.h"
#include "pages/editors.h"
#include "launcher/endpoints.h"
#include "pages/facts.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "http_server.h"
#include "launcher/library.h"
#include "page_fixture.h"
#include "page_record.h"
#include "pages/pages.h"
#include "launcher/plat.h"
#include "pages/gallery.h"
#include "pages/shots.h"
#include "skin_recorder.h"
#include "testkit.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Makes the parent folders first, so a test can name a file several folders deep. The path needs a
// slash: without one rfind gives npos, substr returns the whole path, and a folder would be made
// in the file's place.
void put(const std::string &path, const char *text) {
  platMakeFolders(path.substr(0, path.rfind('/')).c_str());
  testWriteText(path, text);
}

// The parsed body: a field of the root or of files[i].
struct Parsed {
  // The parsed values live in this arena, so whatever is read through root is good only while the
  // Parsed object exists. The tests therefore compare inside the block that declares it.
  Arena *arena = arenaCreate(1 << 20);
  JsonValue *root = nullptr;
  explicit Parsed(const std::string &text) {
    char error[JSON_ERROR_MAX];
    root = jsonParse(arena, text.data(), text.size(), error);
  }
  ~Parsed() { arenaFree(arena); }
  // Gives null for a missing array as well as for an index outside it, so a short list shows up as
  // a failed comparison and not as a read past its end.
  const JsonValue *row(int i) const {
    const JsonValue *a = root ? jsonGetArray(root, "files") : nullptr;
    return a && i >= 0 && (uint32_t)i < a->count ? a->values[i] : nullptr;
  }
  // Returns -1 when there is no "files" array, which keeps a broken body apart from one whose list
  // is empty and counts 0.
  int rows() const {
    const JsonValue *a = root ? jsonGetArray(root, "files") : nullptr;
    return a ? (int)a->count : -1;
  }
};

// Texts that the fixed buffers of fixed-size copying used to cut: escapes that double, control
// bytes that grow sixfold, UTF-8, and addresses longer than 1,100 bytes.
const std::string kQuotes(1200, '"');
const std::string kControls = std::string(120, '\x01') + "loppu";
const std::string kLong = "Käyttöohje \\ \"lainaus\"\n" + std::string(2400, 'x') + " loppu";
const std::string kUrl = "http://127.0.0.1/files/KVT/DOS/" + std::string(1300, 'a') + ".zip";
// An address a file list may carry (at most 1,024 bytes) whose escaped form passes 1,100 bytes.
const std::string kListUrl = "http://127.0.0.1/files/" + std::string(400, '\\') + std::string(500, 'a') + ".zip";

// Builds each kind of body, parses it again and compares the fields. The expected texts of
// documents and start rows are read from the filled rows and not from the table, so anything
// strCopy cut to fit a field does not count against the body.
TEST(EditorBodies, EveryTextArrivesWhole) {
  struct Case {
    std::string name, label, arguments;
  } cases[] = {
      {std::string(200, '\\'), kQuotes, std::string(127, '"')},
      {"PELI.EXE", kControls, "-a \"b\""},
      {"Long Name/Ohjelma.exe", kLong.substr(0, 127), ""},
      {"GAME.EXE", "", ""},
  };
  // Documents: each row's name and label, and the visible mark (a required row is always visible).
  std::vector<DocumentRow> docs(4);
  for (int i = 0; i < 4; i++) {
    memset(&docs[i], 0, sizeof docs[i]);
    strCopy(docs[i].name, cases[i].name.c_str(), sizeof docs[i].name);
    // The table's third label is cut to 127 bytes to suit the start rows further down. A
    // document's label has more room, so that row takes 1,200 bytes of the same text instead.
    strCopy(docs[i].label, i == 2 ? kLong.substr(0, 1200).c_str() : cases[i].label.c_str(), sizeof docs[i].label);
    docs[i].visible = i == 1;
    docs[i].required = i == 3;
  }
  JsonBuffer b = {};
  // One row is enough to pass the limit checked below: the label's quotes double from about 1,200
  // to 2,400 bytes, and the backslashes of the name double as well.
  editorBodyDocuments(&b, "1.0", docs.data(), 1, 0);
  EXPECT_GT(b.length, 2400u + 256) << "one row needs more than the old fixed share of a row";
  free(b.data);
  // The buffer still holds the freed pointer and its old length, so it is zeroed before the next
  // body is built in it. The same pair of steps comes between the later bodies.
  b = {};
  editorBodyDocuments(&b, "1.0 \"beta\"", docs.data(), 4, 1);
  ASSERT_FALSE(b.failed);
  {
    Parsed p(std::string(b.data, b.length));
    ASSERT_NE(p.root, nullptr);
    EXPECT_STREQ(jsonGetString(p.root, "version"), "1.0 \"beta\"");
    // The fallback given to jsonGetBool differs from the expected value here and in the checks
    // like it, so a field left out of the body fails instead of passing by luck.
    EXPECT_EQ(jsonGetBool(p.root, "ripple", 0), 1);
    ASSERT_EQ(p.rows(), 4);
    for (int i = 0; i < 4; i++) {
      EXPECT_STREQ(jsonGetString(p.row(i), "name"), docs[i].name) << i;
      EXPECT_STREQ(jsonGetString(p.row(i), "label"), docs[i].label) << i;
      // Row 1 is marked visible and row 3 is required with its mark off; both must be sent as
      // true, rows 0 and 2 as false.
      EXPECT_EQ(jsonGetBool(p.row(i), "visible", -1), i == 1 || i == 3) << i;
    }
  }
  free(b.data);

  std::vector<StartRow> rows(4);
  for (int i = 0; i < 4; i++) {
    memset(&rows[i], 0, sizeof rows[i]);
    strCopy(rows[i].name, cases[i].name.c_str(), sizeof rows[i].name);
    strCopy(rows[i].label, cases[i].label.c_str(), sizeof rows[i].label);
    strCopy(rows[i].arguments, cases[i].arguments.c_str(), sizeof rows[i].arguments);
    // Places run from 0 to 3 in step with the rows, so the four rows cover the words "main",
    // "play", "gear" and "none" in that order.
    rows[i].place = i;
  }
  b = {};
  editorBodyStartup(&b, "1.0", rows.data(), 4, 0);
  ASSERT_FALSE(b.failed);
  {
    Parsed p(std::string(b.data, b.length));
    ASSERT_EQ(p.rows(), 4);
    const char *words[4] = {"main", "play", "gear", "none"};
    for (int i = 0; i < 4; i++) {
      EXPECT_STREQ(jsonGetString(p.row(i), "name"), rows[i].name) << i;
      EXPECT_STREQ(jsonGetString(p.row(i), "label"), rows[i].label) << i;
      EXPECT_STREQ(jsonGetString(p.row(i), "arguments"), rows[i].arguments) << i;
      EXPECT_STREQ(jsonGetString(p.row(i), "place"), words[i]) << i;
    }
    EXPECT_EQ(jsonGetBool(p.root, "ripple", 1), 0);
  }
  free(b.data);

  b = {};
  // Besides the three texts passed in, the body carries two fixed fields, the role "archive" and
  // "default" as true, which are checked at the end of the block.
  editorBodyDefaultVersion(&b, kQuotes.substr(0, 40).c_str(), kLong.substr(0, 200).c_str(), kUrl.c_str());
  {
    Parsed p(std::string(b.data, b.length));
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(std::string(jsonGetString(p.root, "version")), kQuotes.substr(0, 40));
    EXPECT_EQ(std::string(jsonGetString(p.root, "name")), kLong.substr(0, 200));
    EXPECT_EQ(std::string(jsonGetString(p.root, "url")), kUrl);
    EXPECT_STREQ(jsonGetString(p.root, "role"), "archive");
    EXPECT_EQ(jsonGetBool(p.root, "default", 0), 1);
  }
  free(b.data);
}

// An empty box is accepted and comes back as 0, so "3" with an empty maximum gives 3 and 0.
// Numbers must lie within 1 to 64 and the minimum may equal the maximum but not pass it. Leading
// zeros are read as decimal, "007" as 7, while a space, a sign or a letter makes the box invalid,
// as does a number too large for an int.
TEST(PlayersEdit, BoxesAreCheckedBeforeSending) {
  struct Case {
    const char *min, *max;
    int ok, lo, hi;
  } cases[] = {
      {"", "", 1, 0, 0},   {"2", "4", 1, 2, 4}, {"3", "", 1, 3, 0},  {"", "64", 1, 0, 64}, {"4", "4", 1, 4, 4},
      {"0", "", 0, 0, 0},  {"65", "", 0, 0, 0}, {"1a", "", 0, 0, 0}, {"", "-1", 0, 0, 0},  {"4", "2", 0, 0, 0},
      {"007", "", 1, 7, 0}, {"999999999999", "", 0, 0, 0}, {" 2", "", 0, 0, 0},
  };
  for (const Case &c : cases) {
    // Started at -1, which no accepted case expects, so an output left unwritten is noticed. After
    // a refusal the outputs are not looked at.
    int lo = -1, hi = -1;
    EXPECT_EQ(playersEditCheck(c.min, c.max, &lo, &hi), c.ok) << c.min << " " << c.max;
    if (c.ok) {
      EXPECT_EQ(lo, c.lo) << c.min;
      EXPECT_EQ(hi, c.hi) << c.max;
    }
  }
}

// Escapes backslashes and quotes alone. That is enough for the address it is used on; control
// bytes would pass through and make the JSON invalid.
std::string escaped(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A piece of an object, not a whole one: it is joined in after a comma and marks an archive as
// ready on Windows.
const std::string kReady = "\"status\":\"ready\",\"ready_on\":[\"windows\"]";

// A file list of game 101: version 1.0 with a game entry, a configurator, a utility without a
// label, an installer with and without a menu, a runtime, a document; version 2.0 with one file.
std::string fileList(const std::string &extra = "") {
  return "{\"files\":["
         "{\"type\":\"file\",\"role\":\"game\",\"name\":\"GAME.EXE\",\"version\":\"1.0\",\"order\":2},"
         "{\"type\":\"file\",\"role\":\"configurator\",\"name\":\"SETUP.EXE\",\"version\":\"1.0\",\"label\":\"Asetukset\",\"order\":1},"
         "{\"type\":\"file\",\"role\":\"utility\",\"name\":\"MISSING.EXE\",\"version\":\"1.0\",\"order\":1},"
         "{\"type\":\"file\",\"role\":\"installer\",\"name\":\"INSTALL.EXE\",\"version\":\"1.0\",\"label\":\"Asennus\"},"
         "{\"type\":\"file\",\"role\":\"installer\",\"name\":\"DRIVER.EXE\",\"version\":\"1.0\",\"menu\":\"gear\"},"
         "{\"type\":\"file\",\"role\":\"editor\",\"name\":\"edit.exe\",\"version\":\"1.0\",\"label\":\"Editori\",\"menu\":\"gear\"},"
         "{\"type\":\"file\",\"role\":\"utility\",\"name\":\"Apu.exe\",\"version\":\"1.0\",\"label\":\"Apu\",\"menu\":\"gear\"},"
         "{\"type\":\"file\",\"role\":\"runtime\",\"name\":\"DOS4GW.EXE\",\"version\":\"1.0\",\"menu\":\"play\"},"
         "{\"type\":\"file\",\"role\":\"manual\",\"name\":\"MANUAL.TXT\",\"version\":\"1.0\",\"label\":\"Ohjekirja\"},"
         "{\"type\":\"file\",\"role\":\"readme\",\"name\":\"LUEMINUT.TXT\",\"version\":\"1.0\",\"mandatory\":true},"
         "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"101.zip\",\"version\":\"1.0\",\"url\":\"http://127.0.0.1/files/a.zip\",\"default\":true," + kReady + "},"
         "{\"type\":\"file\",\"role\":\"archive\",\"name\":\"101-2.zip\",\"version\":\"2.0\",\"label\":\"Uusi versio\",\"url\":\"" +
         escaped(kListUrl) + "\"," + kReady + "},"
         "{\"type\":\"file\",\"role\":\"game\",\"name\":\"GAME.EXE\",\"version\":\"2.0\"}" +
         extra + "],\"data\":{\"changed\":1,\"screenshots\":[]}}";
}

TEST(StartEntries, PlacesAndMenus) {
  GameFiles files = {};
  files.gameId = 101;
  std::string list = fileList();
  ASSERT_TRUE(filesApplyReply(&files, list.data(), list.size()));
  struct Case {
    int place;
    std::vector<std::string> names;
  } cases[] = {
      {START_PLACE_MAIN, {}},  // the game entry is the play button, never a menu row
      {START_PLACE_PLAY, {"SETUP.EXE"}},
      {START_PLACE_GEAR, {"Apu.exe", "DRIVER.EXE", "edit.exe"}},  // equal orders by name without case
      {START_PLACE_NONE, {"MISSING.EXE"}},  // no installer without a menu, no runtime
  };
  for (const Case &c : cases) {
    const FileEntry *out[8];
    int n = startEntriesForPlace(&files, "1.0", c.place, out, 8);
    // Names are copied out, so that a whole place can be compared at once and a failure prints
    // both lists.
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) got.push_back(out[i]->name);
    EXPECT_EQ(got, c.names) << "place " << c.place;
  }
  const FileEntry *two[2];
  // Room for two of the three gear entries. The list has them as DRIVER.EXE, edit.exe, Apu.exe;
  // finding DRIVER.EXE second shows that sorting comes before the cut, since cutting first would
  // have left edit.exe there.
  EXPECT_EQ(startEntriesForPlace(&files, "1.0", START_PLACE_GEAR, two, 2), 2);
  EXPECT_STREQ(two[1]->name, "DRIVER.EXE");
  EXPECT_EQ(startEntriesForPlace(&files, "3.0", START_PLACE_GEAR, two, 2), 0);
  filesFree(&files);
}

TEST(StartEntries, CandidatesByDepthThenPath) {
  std::string dir = testMakeDir("candidates");
  // The files set the limits from both sides. SUB/X/Y is three folders deep and is read, SUB/X/Y/Z
  // is four and is not. The long folder's path is 44 characters with "SUB/", over the 40 allowed,
  // so in.exe is left out although it is only two deep. readme.txt is no program.
  for (const char *f : {"b.exe", "A.COM", "readme.txt", "run.bat", "SUB/deep.exe", "SUB/Alpha.exe", "SUB/X/Y/far.exe",
                        "SUB/X/near.com", "SUB/X/Y/Z/too.exe", "SUB/a-folder-name-that-is-rather-long-indeed/in.exe"})
    put(dir + "/" + f, "MZ");
  StartCandidate out[8];
  int n = startFileCandidates(dir.c_str(), out, 8);
  std::vector<std::string> got;
  for (int i = 0; i < n; i++) got.push_back(std::string(out[i].path) + ":" + std::to_string(out[i].depth));
  EXPECT_EQ(got, (std::vector<std::string>{"A.COM:0", "b.exe:0", "run.bat:0", "SUB/Alpha.exe:1", "SUB/deep.exe:1",
                                           "SUB/X/near.com:2", "SUB/X/Y/far.exe:3"}))
      << "three folders deep at most, folders entered only while the path is at most 40 characters";
  // With room for two, the shallowest and first by name are kept: A.COM and b.exe. A folder that
  // does not exist gives 0 candidates.
  EXPECT_EQ(startFileCandidates(dir.c_str(), out, 2), 2);
  EXPECT_STREQ(out[1].path, "b.exe");
  EXPECT_EQ(startFileCandidates((dir + "/none").c_str(), out, 8), 0);
}



// Runs the editors against a local hub, with a real window and with skin drawing recorded. A test
// usually draws a frame so the editors fill their rows, changes the rows, clicks a button found by
// its skin's name and size, and calls settle() to apply the reply. The launcher is the global one,
// so TearDown has to undo what SetUp and the test put into it.
struct EditorsFixture : ::testing::Test {
  TestHttpServer hub;
  UiHarness h;
  Launcher *l = &g_launcher;
  CatalogBuilder cb;
  std::string folder;
  int replyStatus = 200;
  bool withShots = false;
  std::string replyBody = "{}";
  Arena *arena = arenaCreate(65536);
  char oldDir[1024] = "";

  void SetUp() override {
    // The handler reads replyStatus and replyBody when a request comes in, so a test sets them
    // before the click that sends. The server starts first because the endpoints are then built
    // from its address.
    ASSERT_TRUE(hub.start([this](const TestHttpRequest &) { return testReply(replyStatus, replyBody); }));
    pagesEndpoints(hub.url("/"), "file_server = \"http://127.0.0.1/files/\"\n");
    launcherInit(l);
    ASSERT_TRUE(pagesDefaults(l));
    wiringFill(l);
    wiringPages(l);
    // Folders that the pages open are noted in g_opened, which is emptied here so that a test
    // counts its own.
    NavOpenHooks open = {recordOpen, recordOpen, recordOpen};
    navSetOpenHooks(&open);
    g_opened.clear();
    cb.game(101, "Kuun kaivos");
    l->catalog = *cb.live();
    l->page.selectedGame = 0;
    l->account.signedIn = 1;
    l->account.administrator = 1;
    l->account.userId = 7;
    strcpy(l->account.token, "tok");
    std::string data = testMakeDir("data");
    strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
    folder = data + "/games/101";
    // The disk and the file list differ on purpose: BIN/START.BAT is in no list, while
    // INSTALL.EXE, DRIVER.EXE and others are listed but absent from the disk.
    for (const char *f : {"GAME.EXE", "SETUP.EXE", "BIN/START.BAT", "MANUAL.TXT"}) put(folder + "/" + f, "MZ");
    LibraryEntry e = {};
    e.id = 101;
    strCopy(e.title, "Kuun kaivos", sizeof e.title);
    strCopy(e.folder, folder.c_str(), sizeof e.folder);
    strCopy(e.version, "1.0", sizeof e.version);
    libraryStoreEntry(&l->library, &e);
    setList(fileList());
    // The theme is loaded by a relative path, so the process moves to the bin folder for the test.
    // The old folder is kept for TearDown, since the current directory belongs to the whole
    // process.
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA((std::string(testRootDir()) + "/bin").c_str());
    ASSERT_TRUE(h.open(1300, 1000, "editors"));
    h.theme("themes/velvet2/theme.toml");
    l->main = h.ctx;
    skinRecordStart();
  }
  void TearDown() override {
    skinRecordStop();
    navSetOpenHooks(nullptr);
    accountSetHooks(nullptr);
    uiFontsRemove(h.ctx);  // the faces die with the window
    h.close();
    SetCurrentDirectoryA(oldDir);
    l->main = nullptr;
    resultsClose(&l->requests);
    filesFree(&l->pageFiles);
    documentsFree(&l->docRows);
    libraryFree(&l->library);
    // The global launcher outlives the fixture and its CatalogBuilder, so the catalog taken from
    // the builder is emptied and not left in place for the next test.
    l->catalog = Catalog{};
    pagesFree(l);
    launcherNetFree(&l->net);
    hub.stop();
    arenaFree(arena);
  }
  // Replaces the page's list as a reply from the hub would. The game id is set again after the old
  // list is freed and before the new one is applied. A failed ASSERT here leaves only this helper;
  // the calling test goes on.
  void setList(const std::string &list) {
    filesFree(&l->pageFiles);
    l->pageFiles.gameId = 101;
    ASSERT_TRUE(filesApplyReply(&l->pageFiles, list.data(), list.size()));
  }
  EditorsState *ed() { return &pagesOf(l)->game.editors; }
  // One frame of every section, one under another.
  void frame(int buttons = -1, float px = 0, float py = 0) {
    if (buttons >= 0) h.pointer(px, py, buttons);
    skinCalls().clear();
    h.frame([this](Context *ctx) {
      uiColorsLoad(ctx);
      uiFontsGet(ctx);
      float y = 16;
      if (withShots) {
        shotsSectionDraw(ctx, l, &pagesOf(l)->game.shots, 0, 24, y, 1250);
        pagesNavApply(ctx, l);  // what the shell does after the page
        return;
      }
      y = playersEditorDraw(ctx, l, ed(), 0, 24, y, 1250);
      y = defaultVersionEditorDraw(ctx, l, 0, 24, y, 1250);
      y = documentsEditorDraw(ctx, l, ed(), 0, 24, y, 1250);
      startupEditorDraw(ctx, l, ed(), 0, 24, y, 1250);
    });
  }
  // The n-th skin of that name and size drawn in the last frame; null when none.
  const SkinCall *skin(const char *name, float w, float hgt, int n = 0) {
    for (const SkinCall &c : skinCalls())
      if (c.name == name && c.rect.w == w && c.rect.h == hgt && n-- == 0) return &c;
    return nullptr;
  }
  float skinWidth(const char *name, float hgt) {
    for (const SkinCall &c : skinCalls())
      if (c.name == name && c.rect.h == hgt) return c.rect.w;
    return 0;
  }
  // Finds the control in a fresh frame, then hovers, presses and releases at its centre over three
  // frames. The position is copied before those frames clear the records. The pointer is parked in
  // the corner afterwards so that it does not hover over the control. True means that the control
  // was drawn, not that it was enabled.
  bool click(const char *name, float w, float hgt, int n = 0) {
    frame();
    const SkinCall *c = skin(name, w, hgt, n);
    if (!c) return false;
    float x = c->rect.x + c->rect.w / 2, y = c->rect.y + c->rect.h / 2;
    frame(0, x, y);
    frame(1, x, y);
    frame(0, x, y);
    h.pointer(1290, 990, 0);
    return true;
  }
  // The editor and players replies applied as the background step does.
  void settle() {
    for (int i = 0; i < 1000 && (l->requests.fileRequest || l->requests.playersRequest); i++) {
      resultsFilePoll(&l->requests);
      resultsPlayersPoll(&l->requests, arena);
      arenaReset(arena);
      Sleep(5);
    }
    resultsApply(l, &l->hooks.results);
  }
  // Searches by part of the address and keeps the last hit, so "/files" also matches the documents
  // and startup addresses and a later request wins. "none" means that nothing matched, and tests
  // use it as the expected value of a refused save.
  std::string lastBody(const std::string &path) {
    std::string body = "none";
    for (const TestHttpRequest &r : hub.requests())
      if (r.target.find(path) != std::string::npos) body = r.body;
    return body;
  }
  int posts() { return (int)hub.requests().size(); }
  // Indexes are looked up by name each time because a new list rebuilds the rows. The -1 for a
  // missing name is no valid index, so callers that index directly rely on the row being there.
  int row(const char *name) {
    StartEditor *e = &ed()->start;
    for (int i = 0; i < e->count; i++)
      if (!strcmp(e->rows[i].name, name)) return i;
    return -1;
  }
};

}  // namespace

TEST_F(EditorsFixture, StartRowsComeFromTheListAndTheDisk) {
  frame();
  StartEditor *e = &ed()->start;
  struct Want {
    const char *name;
    int place, fromList, onDisk;
  } want[] = {
      {"INSTALL.EXE", 3, 1, 0}, {"DRIVER.EXE", 2, 1, 0}, {"edit.exe", 2, 1, 0},  {"Apu.exe", 2, 1, 0},
      {"SETUP.EXE", 1, 1, 1},   {"MISSING.EXE", 3, 1, 0}, {"GAME.EXE", 0, 1, 1},  {"BIN/START.BAT", 3, 0, 1},
  };
  ASSERT_EQ(e->count, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(e->rows[i].name, want[i].name) << i;
    EXPECT_EQ(e->rows[i].place, want[i].place) << want[i].name;
    EXPECT_EQ(e->rows[i].fromList, want[i].fromList) << want[i].name;
    EXPECT_EQ(e->rows[i].onDisk, want[i].onDisk) << want[i].name;
  }
  EXPECT_FALSE(startupEditorDirty(e));
  const SkinCall *save = skin("vq_play", 140, 38, 1);  // after the documents editor's
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->state, CONTROL_DISABLED) << "nothing edited";
  // The place menu: a row becomes the play button and the old one goes nowhere; the play
  // button's own row keeps its place for other choices.
  startupEditorPlace(e, row("BIN/START.BAT"), 1);
  // The number passed above is a choice in the menu and not a place: choice 1 gives
  // START_PLACE_MAIN, whose value is 0. GAME.EXE loses the play button in the same call, which
  // keeps the count at one.
  EXPECT_EQ(e->rows[row("BIN/START.BAT")].place, START_PLACE_MAIN);
  EXPECT_EQ(e->rows[row("GAME.EXE")].place, START_PLACE_NONE);
  startupEditorPlace(e, row("BIN/START.BAT"), 3);
  EXPECT_EQ(e->rows[row("BIN/START.BAT")].place, START_PLACE_MAIN);
  EXPECT_EQ(startupEditorPlayButtons(e), 1);
  // Two play buttons cannot be saved.
  e->rows[row("SETUP.EXE")].place = START_PLACE_MAIN;
  frame();
  EXPECT_EQ(skin("vq_play", 140, 38, 1)->state, CONTROL_DISABLED);
  e->rows[row("SETUP.EXE")].place = START_PLACE_PLAY;
  frame();
  EXPECT_NE(skin("vq_play", 140, 38, 1)->state, CONTROL_DISABLED);
  // Cancelling takes the rows back to the list's places, so GAME.EXE is the play button again and
  // the editor has nothing to save.
  EXPECT_TRUE(click("vq_button", 140, 38, 1)) << "Peruuta";
  EXPECT_FALSE(startupEditorDirty(e));
  EXPECT_EQ(e->rows[row("GAME.EXE")].place, START_PLACE_MAIN);
  // Pictures are written only when the environment variable is set. The second play button is put
  // in for the picture and taken out again after it.
  if (getenv("KVT_UI_PNG_DIR")) {
    e->rows[row("SETUP.EXE")].place = START_PLACE_MAIN;
    frame();
    frame();
    h.savePng("editors-admin.png");
    e->rows[row("SETUP.EXE")].place = START_PLACE_PLAY;
  }
}

// A start row's parameter and caption boxes, as the editor draws them, take their whole maximum
// of 127 bytes and no more.
TEST_F(EditorsFixture, TheStartRowBoxesTakeTheirWholeLimit) {
  frame();
  StartEditor *e = &ed()->start;
  int i = row("SETUP.EXE");
  ASSERT_GE(i, 0);
  StartRow *r = &e->rows[i];
  struct Box { const char *what; TextBoxState *state; char *buffer; size_t size; };
  const Box boxes[] = {{"parameters", &e->boxes[i][0], r->arguments, sizeof r->arguments},
                       {"caption", &e->boxes[i][1], r->label, sizeof r->label}};
  // Moves the pointer outside the window, so that hovering does not disturb the typing.
  h.pointer(-100, -100, 0);
  for (const Box &b : boxes) {
    ASSERT_GE(b.size, 128u) << b.what;
    // The expected text is 126 letters and a final "x", 127 bytes together. The buffer needs one
    // more for the terminator, hence the check for 128 before it.
    EXPECT_EQ(pagesTypeAtLimit(h.ctx, b.state, b.buffer, 127, [&] { frame(); }, [&](const char *t) { h.type(t); }),
              std::string(126, 'a') + "x")
        << b.what;
  }
}

TEST_F(EditorsFixture, SavedStartRowsArriveWholeAndAreVerified) {
  frame();
  StartEditor *e = &ed()->start;
  int setup = row("SETUP.EXE");
  // Two spaces at each end are there to be trimmed. The whole text is 119 bytes, with "ä" counting
  // as two, so the field of at least 128 holds it uncut.
  std::string label = "  Asetukset \"äänikortti\" " + std::string(90, 'x') + "  ";
  strCopy(e->rows[setup].label, label.c_str(), sizeof e->rows[setup].label);
  strCopy(e->rows[setup].arguments, "  -sb \\220  ", sizeof e->rows[setup].arguments);
  // The reply lists the saved rows as sent: nothing to report.
  replyBody = "{\"files\":[{\"type\":\"file\",\"role\":\"game\",\"name\":\"GAME.EXE\",\"version\":\"1.0\",\"order\":2}]}";
  ASSERT_TRUE(click("vq_play", 140, 38, 1));
  ASSERT_TRUE(e->savePending);
  settle();
  // Read back in the order of the editor's rows, which puts SETUP.EXE at index 4 and GAME.EXE at 6
  // in the checks below. BIN/START.BAT is at place 3 and not in the list, so it is left out.
  Parsed p(lastBody("game/101/files/startup"));
  ASSERT_NE(p.root, nullptr) << lastBody("game/101/files/startup");
  std::vector<std::string> names;
  for (int i = 0; i < p.rows(); i++) names.push_back(jsonGetString(p.row(i), "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"INSTALL.EXE", "DRIVER.EXE", "edit.exe", "Apu.exe", "SETUP.EXE",
                                             "MISSING.EXE", "GAME.EXE"}))
      << "listed rows go even when missing from the disk; a file found on disk left nowhere does not";
  EXPECT_EQ(std::string(jsonGetString(p.row(4), "label")), label.substr(2, label.size() - 4)) << "trimmed, whole";
  EXPECT_STREQ(jsonGetString(p.row(4), "arguments"), "-sb \\220");
  EXPECT_STREQ(jsonGetString(p.row(4), "place"), "play");
  EXPECT_STREQ(jsonGetString(p.row(6), "place"), "main");
  EXPECT_STREQ(l->status, "Tallennettu tietokantaan: Kuun kaivos");
  // Applying the reply reports the save as stored; the comparison with the sent rows happens when
  // the editor is next drawn. The reply lists GAME.EXE alone, so the first sent row, INSTALL.EXE,
  // is the one named.
  frame();
  EXPECT_STREQ(l->status, "Tallennettu lista ei vastaa lähetettyä: INSTALL.EXE") << "the hub's list lacks the rows";
  EXPECT_FALSE(e->verify);
  EXPECT_EQ(e->count, 3) << "rebuilt from the hub's list: GAME.EXE and the two programs on disk";

  // A failed save keeps the rows and reports the hub's text.
  e->rows[row("GAME.EXE")].label[0] = 'X';
  replyStatus = 403;
  replyBody = "{\"code\":\"forbidden\"}";
  ASSERT_TRUE(click("vq_play", 140, 38)) << "the documents editor is gone with the hub's list";
  settle();
  // The reply's code "forbidden" is shown as a readable text. The edited rows stay changed, so the
  // user can try again without typing them a second time.
  EXPECT_STREQ(l->status, "Tallennus epäonnistui: Not allowed");
  EXPECT_FALSE(e->savePending);
  EXPECT_TRUE(startupEditorDirty(e));
}

TEST_F(EditorsFixture, OthersSeeNoEditorsAndCannotSaveStartFiles) {
  l->account.administrator = 0;
  frame();
  StartEditor *e = &ed()->start;
  EXPECT_EQ(e->count, 0) << "no start-file section: it could not be saved";
  frame();
  EXPECT_EQ(skin("vq_play", 120, contextControlHeight(h.ctx)), nullptr) << "no players editor";
  EXPECT_EQ(skin("vq_button", 200, 34), nullptr) << "no default-version editor";
  EXPECT_EQ(skin("vq_play", 140, 38), nullptr) << "no start-file or documents editor";
  // The senders are called directly because there is no button to click. They check the
  // administrator's right themselves, so hiding the editors is not the only guard, and the request
  // count of 0 shows that the refusal comes before sending.
  EXPECT_FALSE(startupEditorSave(l, ed(), 101));
  EXPECT_FALSE(playersEditSend(l, 101, 2, 4));
  EXPECT_FALSE(defaultVersionSend(l, 101, "2.0"));
  EXPECT_STREQ(l->status, "Tallennus epäonnistui: ");
  EXPECT_EQ(posts(), 0);
}

TEST_F(EditorsFixture, PlayerCountsSavedShowInTheFacts) {
  frame();
  PlayersEditor *p = &ed()->players;
  struct Case {
    const char *min, *max, *body, *status;
  } cases[] = {
      {"65", "", "none", "Tallennus epäonnistui: Anna 1–64 tai jätä tyhjäksi."},
      {"4", "2", "none", "Tallennus epäonnistui: Anna 1–64 tai jätä tyhjäksi."},
      {"2", "4", "{\"min\":2,\"max\":4}", "Tallennettu tietokantaan: Kuun kaivos"},
  };
  // The refused cases stand first because lastBody() keeps returning the last request: after the
  // accepted one, "none" could no longer be seen. A refusal is reported in the status line like a
  // failed save.
  for (const Case &c : cases) {
    strCopy(p->min, c.min, sizeof p->min);
    strCopy(p->max, c.max, sizeof p->max);
    replyBody = "{\"pelaajalkm\":{\"min\":2,\"max\":4}}";
    ASSERT_TRUE(click("vq_play", 120, contextControlHeight(h.ctx)));
    settle();
    EXPECT_EQ(lastBody("pelaajalkm"), c.body) << c.min << " " << c.max;
    EXPECT_STREQ(l->status, c.status);
  }
  char text[64];
  // The counts shown come from the hub's reply, which is applied to the game's record in the live
  // catalog, not from the text in the boxes.
  factsPlayersText(&l->catalog.live.records[0], text);
  EXPECT_STREQ(text, "2–4 pelaajaa");
  frame();
  EXPECT_STREQ(p->min, "2") << "refilled from the game";
  // "Tyhjennä" sends nulls.
  replyBody = "{\"pelaajalkm\":{\"min\":null,\"max\":null}}";
  // Clearing sends null for both counts and not 0. The nulls in the reply then take away the
  // record's valid mark for the minimum.
  ASSERT_TRUE(click("vq_button", 120, contextControlHeight(h.ctx)));
  settle();
  EXPECT_EQ(lastBody("pelaajalkm"), "{\"min\":null,\"max\":null}");
  EXPECT_FALSE(l->catalog.live.records[0].minValid);
}

TEST_F(EditorsFixture, DocumentsAndDefaultVersionSendWholeTexts) {
  frame();
  DocumentRows *d = &l->docRows;
  ASSERT_EQ(d->count, 2);
  EXPECT_STREQ(d->rows[1].name, "LUEMINUT.TXT");
  d->rows[0].visible = 0;
  d->rows[1].visible = 0;  // required: sent visible all the same
  // The 1,190 quotes escape to 2,380 bytes, and the two spaces at either end are trimmed before
  // sending.
  strCopy(d->rows[0].label, ("  " + kQuotes.substr(0, 1190) + "  ").c_str(), sizeof d->rows[0].label);
  replyBody = "{\"files\":[]}";
  ASSERT_TRUE(click("vq_play", 140, 38)) << "the documents editor's save comes first";
  settle();
  Parsed p(lastBody("game/101/files/documents"));
  ASSERT_EQ(p.rows(), 2) << lastBody("game/101/files/documents").size();
  EXPECT_EQ(std::string(jsonGetString(p.row(0), "label")), kQuotes.substr(0, 1190));
  EXPECT_EQ(jsonGetBool(p.row(0), "visible", -1), 0);
  EXPECT_EQ(jsonGetBool(p.row(1), "visible", -1), 1);
  EXPECT_STREQ(l->status, "Tallennettu tietokantaan: Kuun kaivos");

  // The empty list in the reply has replaced the page's files, so the full list is put back;
  // without it there would be no version to offer.
  setList(fileList());
  frame();
  replyBody = "{\"error\":\"Versiota ei ole\"}";
  replyStatus = 400;
  ASSERT_TRUE(click("vq_button", 200, 34)) << "Aseta oletukseksi";
  settle();
  // The documents request made earlier matches this path too, but the default-version request came
  // later and is the one returned. Version 1.0 is already the default, so the button is for 2.0.
  Parsed q(lastBody("/files"));
  ASSERT_NE(q.root, nullptr);
  EXPECT_STREQ(jsonGetString(q.root, "version"), "2.0");
  EXPECT_STREQ(jsonGetString(q.root, "name"), "101-2.zip");
  EXPECT_EQ(std::string(jsonGetString(q.root, "url")), kListUrl) << "an address escaping past 1,100 bytes arrives whole";
  EXPECT_STREQ(l->status, "Tallennus epäonnistui: Versiota ei ole");
}

// A name counts when it ends in a width, an "x", a height and a lower-case ".png". Sorting is by
// name from last to first, which puts the newest date at the top. Within one second the next
// character decides: after "20261224-101010-" the "2" of the numbered picture beats the "1" of
// "1600".
TEST(Shots, OnlyDisplaySizedPicturesAreListedNewestFirst) {
  char folder[1100];
  ASSERT_TRUE(shotsFolder(55, folder, sizeof folder));
  std::string dir = folder;
  const char *files[] = {"20261224-101010-1600x1200.png", "20261224-101010.png", "20261224-101010-1600x1200.png.bak",
                         "20261225-080000-1600x1200.pngx", "20261224-101010-2-1600x1200.png", "kuva-12x.png",
                         "kuva-x12.png", "20261226-000000-1280x800.png", "kuva-1600x1200.PNG"};
  for (const char *f : files) put(dir + "/" + f, "png");
  platMakeFolders((dir + "/20261227-000000-1600x1200.png").c_str());  // a folder named like one
  ShotsState s = {};
  // The zeroed state already holds counter 0, yet this first scan with 0 must read the folder. The
  // later call with the same game and counter keeps the old list.
  shotsScan(&s, 55, 0);
  std::vector<std::string> got;
  // Skips the folder and its slash, so that bare names are compared.
  for (int i = 0; i < s.list.count; i++) got.push_back(s.list.paths[i] + dir.size() + 1);
  EXPECT_EQ(got, (std::vector<std::string>{"20261226-000000-1280x800.png", "20261224-101010-2-1600x1200.png",
                                           "20261224-101010-1600x1200.png"}));
  // A new screenshot shows after the counter moved, not before.
  put(dir + "/20261228-000000-1600x1200.png", "png");
  shotsScan(&s, 55, 0);
  EXPECT_EQ(s.list.count, 3);
  shotsScan(&s, 55, 1);
  ASSERT_EQ(s.list.count, 4);
  EXPECT_STREQ(s.list.paths[0] + dir.size() + 1, "20261228-000000-1600x1200.png");
  EXPECT_EQ(s.list.selectedCount, 0);
  shotsFree(&s);
}

TEST_F(EditorsFixture, ScreenshotsGoOldestFirstOneAtATime) {
  withShots = true;
  char folder[1100];
  ASSERT_TRUE(shotsFolder(101, folder, sizeof folder));
  // Pictures left in the game's folder would change the count of three and the indexes used below.
  fileRemoveTree(folder);
  std::string dir = folder;
  const char *names[] = {"20261201-000000-1600x1200.png", "20261202-000000-1600x1200.png", "20261203-000000-1600x1200.png"};
  // Each file is the 8-byte PNG signature followed by its own name. The sent body minus 8 bytes
  // therefore tells which file went.
  for (const char *n : names) put(dir + "/" + n, (std::string("\x89PNG\r\n\x1a\n") + n).c_str());
  replyBody = "{\"screenshots\":[\"http://127.0.0.1/shots/101-up1.png\"]}";
  frame();
  ShotsState *s = &pagesOf(l)->game.shots;
  ASSERT_EQ(s->list.count, 3);
  // With no screenshot on the site, the first and third can be chosen; the third (older) goes first.
  s->list.selected[0] = s->list.selected[2] = 1;
  s->list.selectedCount = 2;
  frame();
  const SkinCall *send = nullptr;
  // There is no break, so the last match wins. The limit on y passes over the folder button above
  // the strip, which has the same skin and height.
  for (const SkinCall &c : skinCalls())
    if (c.name == "vq_button" && c.rect.h == 36 && c.rect.y > 100) send = &c;  // under the strip
  ASSERT_NE(send, nullptr) << "Lähetä sivustolle";
  EXPECT_NE(send->state, CONTROL_DISABLED);
  float x = send->rect.x + send->rect.w / 2, y = send->rect.y + 18;
  frame(0, x, y);
  frame(1, x, y);
  frame(0, x, y);
  // Pressing the button moves the chosen pictures to the upload queue and clears the choice at
  // once, before the first upload is finished.
  EXPECT_EQ(s->uploads.count, 2);
  EXPECT_EQ(s->list.selectedCount, 0);
  // No frame is drawn here, so polling and applying are what move the queue on. Results are
  // applied in every round, unlike in settle(), because the next picture waits for the one before
  // it. The loop gives up after about five seconds.
  for (int i = 0; i < 1000 && (s->uploads.count || l->requests.shotRequest || l->requests.shotDone); i++) {
    resultsShotPoll(&l->requests, arena);
    arenaReset(arena);
    resultsApply(l, &l->hooks.results);
    Sleep(5);
  }
  std::vector<std::string> sent;
  for (const TestHttpRequest &r : hub.requests()) {
    EXPECT_EQ(r.header("content-type"), "image/png");
    sent.push_back(r.body.substr(8));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{names[0], names[2]}));
  EXPECT_STREQ(l->status, "Kuvakaappaus lähetetty: Kuun kaivos");
  EXPECT_EQ(l->pageFiles.screenshotCount, 1) << "the hub's list replaces the page's";

  // A file gone since it was chosen fails with "file" and empties the queue; so does a user
  // who is no longer an administrator, with "request".
  strCopy(s->uploads.queue[0], (dir + "/poissa-1600x1200.png").c_str(), SHOTS_PATH_MAX);
  strCopy(s->uploads.queue[1], (dir + "/" + names[1]).c_str(), SHOTS_PATH_MAX);
  s->uploads.count = 2;
  shotUpload(l, s, 101);
  EXPECT_EQ(s->uploads.count, 0);
  EXPECT_STREQ(l->status, "Kuvakaappauksen lähetys epäonnistui: file");
  l->account.administrator = 0;
  strCopy(s->uploads.queue[0], (dir + "/" + names[1]).c_str(), SHOTS_PATH_MAX);
  s->uploads.count = 1;
  shotUpload(l, s, 101);
  EXPECT_EQ(s->uploads.count, 0);
  EXPECT_STREQ(l->status, "Kuvakaappauksen lähetys epäonnistui: request");
  // Still the two uploads from before: neither the missing file nor the lost right led to a
  // request, and the valid second picture in the first queue was dropped with it.
  EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(EditorsFixture, ScreenshotSlotsFollowTheSite) {
  withShots = true;
  char folder[1100];
  ASSERT_TRUE(shotsFolder(101, folder, sizeof folder));
  fileRemoveTree(folder);
  for (const char *n : {"20261201-000000-1600x1200.png", "20261202-000000-1600x1200.png"})
    put(std::string(folder) + "/" + n, "\x89PNG");
  ShotsState *s = &pagesOf(l)->game.shots;
  // The site takes four pictures. With three there, one of the two on disk can be chosen and the
  // second click does nothing; with four there, none can and the send button is not drawn.
  struct Case {
    int onSite, selectable;
    bool button;
  } cases[] = {{0, 2, true}, {3, 1, true}, {4, 0, false}};
  for (const Case &c : cases) {
    l->pageFiles.screenshotCount = c.onSite;
    frame();
    // The editor's state lasts from case to case, so the earlier choice is cleared by hand before
    // the boxes are clicked.
    for (int i = 0; i < s->list.count; i++) s->list.selected[i] = 0;
    s->list.selectedCount = 0;
    // The check box of each gallery tile, from the left.
    const ThemeMetrics *m = controlMetrics(h.ctx);
    for (int i = 0; i < 2; i++) {
      // 24 and 16 are where frame() starts the section, and the tiles begin 40 below that. The
      // theme's spacing plus 11 lands inside the check box and not on the picture, which would
      // open the viewer.
      float x = 24 + i * GALLERY_STEP + m->spacing[0] + 11, y = 16 + 40 + m->spacing[1] + 11;
      frame(0, x, y);
      frame(1, x, y);
      frame(0, x, y);
    }
    EXPECT_EQ(s->list.selectedCount, c.selectable) << c.onSite << " on the site";
    int buttons36 = 0;
    for (const SkinCall &k : skinCalls()) buttons36 += k.name == "vq_button" && k.rect.h == 36;
    // One button is the folder button, which is there in each case; the second is the send button.
    EXPECT_EQ(buttons36, c.button ? 2 : 1) << c.onSite << " on the site";
    if (c.onSite == 3 && getenv("KVT_UI_PNG_DIR")) h.savePng("shots-admin.png");
  }
  // The folder button opens the folder; a press on a picture opens the viewer at it.
  ASSERT_TRUE(click("vq_button", skinWidth("vq_button", 36), 36));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], std::string(folder));
  // The point is on the second tile's picture, so the viewer opens at index 1 of the two local
  // files.
  frame(0, 24 + GALLERY_STEP + 100, 16 + 40 + 100);
  frame(1, 24 + GALLERY_STEP + 100, 16 + 40 + 100);
  frame(0, 24 + GALLERY_STEP + 100, 16 + 40 + 100);
  EXPECT_EQ(pagesOf(l)->viewerCount, 2);
  EXPECT_EQ(pagesOf(l)->viewerIndex, 1);
  EXPECT_EQ(pagesOf(l)->viewerLocal, 1);
  // The hub's new list after an upload closes the viewer.
  ASSERT_NE(l->hooks.results.galleryReset, nullptr);
  // The hook is called directly, in place of a real upload. An index of -1 stands for a closed
  // viewer.
  l->hooks.results.galleryReset(l->hooks.results.user);
  EXPECT_EQ(pagesOf(l)->viewerIndex, -1);
  EXPECT_EQ(pagesOf(l)->viewerCount, 0);
}

TEST_F(EditorsFixture, TheGamePageHoldsTheEditorsForAdministrators) {
  // Draws through gamePageDraw and not the editors one by one, so it checks that the page itself
  // includes them. The administrator comes first in the same window, which shows that the editors
  // also go away when the right is lost.
  for (int admin : {1, 0}) {
    l->account.administrator = admin;
    // The records are cleared before each of the three frames, so the checks below see the last
    // one, after the page has had two frames to fill its state.
    for (int i = 0; i < 3; i++) {
      skinCalls().clear();
      h.frame([this](Context *ctx) {
        uiColorsLoad(ctx);
        uiFontsGet(ctx);
        Rect area = {0, 0, 1300, 1000};
        gamePageDraw(ctx, l, &pagesOf(l)->game, &pagesOf(l)->picker, &area);
      });
    }
    EXPECT_EQ(skin("vq_play", 120, contextControlHeight(h.ctx)) != nullptr, admin == 1) << "players editor";
    EXPECT_EQ(skin("vq_button", 200, 34) != nullptr, admin == 1) << "default-version editor";
    if (admin && getenv("KVT_UI_PNG_DIR")) h.savePng("game-page-admin.png");
  }
}
