/*
 * Checks the dock's data model: trees of tab groups written to JSON and read back, tab removal,
 * pruning, lookups, panel flags, and layouts saved to workspace files. Most expectations are exact
 * texts, so the writer's key order and decimals are part of what is tested. Damaged input must
 * either be repaired to a fixed value or be refused whole, leaving nothing half built. The
 * workspace tests run in a temporary folder set up and undone by a fixture object, and need its
 * hooks in place before they save or load.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/state.h"
#include "controls/dock.h"
#include "dock_fixture.h"
#include "testkit.h"

namespace {

// Counts release callbacks across all groups; a test sets it to 0 before the step it measures.
int g_released;
void countRelease(void *) { g_released++; }

// The zeroed rest means no size limits and no restriction on width classes or inputs.
PanelType makeType(const char *name, uint32_t flags, void (*release)(void *) = nullptr) {
  PanelType t = {};
  t.name = name;
  t.flags = flags;
  t.release = release;
  return t;
}

// g_unregistered is left out of registerTypes: its entries can be added and written, but a reader
// that looks types up by name cannot find it.
PanelType g_files = makeType("files", PANEL_CLOSEABLE);
PanelType g_log = makeType("log", 0);
PanelType g_props = makeType("props", 0);
PanelType g_hiddenType = makeType("hidden", 0);
PanelType g_owned = makeType("owned", 0, countRelease);
PanelType g_unregistered = makeType("ghost", 0);

// The registry lasts across tests, so one known name shows that the whole set is in.
void registerTypes() {
  if (panelFind("files")) return;
  panelRegister(&g_files);
  panelRegister(&g_log);
  panelRegister(&g_props);
  panelRegister(&g_hiddenType);
  panelRegister(&g_owned);
}

// active is set after the entries are added, so it has the last word. A null title is accepted and
// written as an empty one. The returned leaf owns the heap group.
DockNode *leaf(std::initializer_list<std::pair<PanelType *, const char *>> tabs, int active = 0) {
  TabGroup *g = (TabGroup *)malloc(sizeof(TabGroup));
  tabGroupInit(g);
  for (auto &t : tabs) tabGroupAdd(g, t.first, nullptr, t.second);
  g->active = active;
  return dockNodeLeaf(g);
}

std::string json(const DockNode *n) { return dockFixtureJson(n); }

// Reads text; returns the tree written back, or "-1" when the read failed (out must then be null).
std::string readBack(const std::string &text) {
  // A non-null start value makes it visible if a failed read leaves the output untouched.
  DockNode *n = (DockNode *)1;
  int r = dockTreeRead(&n, text.data(), text.data() + text.size());
  if (r != 0) return n == nullptr ? "-1" : "-1 with out set";
  std::string s = json(n);
  dockTreeFree(n);
  return s;
}

// Gives depth splits inside each other, with the chain running through a. Writing b first keeps
// the repeated part a plain prefix, so only closing braces follow the innermost leaf. The log leaf
// at each level keeps the split from collapsing into its only child.
std::string nest(int depth) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{\"split\":\"h\",\"b\":{\"tabs\":[{\"type\":\"log\"}]},\"a\":";
  s += "{\"tabs\":[{\"type\":\"files\"}]}";
  for (int i = 0; i < depth; i++) s += "}";
  return s;
}

// Both are in the writer's exact form, so they serve as input and as expected output.
const std::string L1 = "{\"tabs\":[{\"type\":\"files\",\"title\":\"F\"}],\"active\":0}";
const std::string L2 = "{\"tabs\":[{\"type\":\"log\",\"title\":\"L\"}],\"active\":0}";

}  // namespace

// Writes a tree, reads it back and writes it again. The second text may differ from the first in
// just two places: the unregistered entry is gone and the empty title has become the type name.
TEST(DockModel, TreeRoundTripKeepsSplitsTitlesAndActive) {
  registerTypes();
  DockNode *a = leaf({{&g_files, "Files \"one\" \\ x"}, {&g_log, "Log"}, {&g_unregistered, "gone"}}, 1);
  DockNode *b = dockNodeSplit(DOCK_SPLIT_V, 0.25f, leaf({{&g_props, nullptr}}), leaf({{&g_log, "\xc3\xa9t\xc3\xa9"}}));
  DockNode *root = dockNodeSplit(DOCK_SPLIT_H, 0.3333f, a, b);
  root->size = 120.5f;
  std::string text = json(root);
  // Ratios are written with four decimals and sizes with two. Quotes and backslashes are escaped,
  // while UTF-8 bytes pass through as they are.
  EXPECT_EQ(text,
            "{\"split\":\"h\",\"ratio\":0.3333,\"size\":120.50,\"a\":{\"tabs\":[{\"type\":\"files\",\"title\":\"Files "
            "\\\"one\\\" \\\\ x\"},{\"type\":\"log\",\"title\":\"Log\"},{\"type\":\"ghost\",\"title\":\"gone\"}],"
            "\"active\":1},\"b\":{\"split\":\"v\",\"ratio\":0.2500,\"size\":0.00,\"a\":{\"tabs\":[{\"type\":\"props\","
            "\"title\":\"\"}],\"active\":0},\"b\":{\"tabs\":[{\"type\":\"log\",\"title\":\"\xc3\xa9t\xc3\xa9\"}],"
            "\"active\":0}}}");
  DockNode *back = nullptr;
  ASSERT_EQ(dockTreeRead(&back, text.data(), text.data() + text.size()), 0);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->a->group->count, 2);  // the unregistered type is dropped
  EXPECT_STREQ(back->a->group->entries[0].title, "Files \"one\" \\ x");
  // The dropped entry came after the active one, so index 1 still means the same tab.
  EXPECT_EQ(back->a->group->active, 1);
  EXPECT_STREQ(back->b->a->group->entries[0].title, "props");  // empty title: the type name
  std::string again = json(back);
  std::string expected = text;
  const std::string ghost = ",{\"type\":\"ghost\",\"title\":\"gone\"}";
  expected.replace(expected.find(ghost), ghost.size(), "");
  // The closing brace in the search text limits the match to the empty title; the pattern is 11
  // characters long.
  expected.replace(expected.find("\"title\":\"\"}"), 11, "\"title\":\"props\"}");
  EXPECT_EQ(again, expected);
  // The two trees share nothing, so each is freed on its own.
  dockTreeFree(root);
  dockTreeFree(back);
}

// Bad numbers are repaired: a ratio of 1 or nan becomes 0.5, a negative or infinite size 0, an
// active index past the end 0. A child without usable tabs is dropped and its sibling takes the
// split's place; if nothing remains, the read fails. Cut text fails even when the part before the
// cut was valid.
TEST(DockModel, ReadTable) {
  registerTypes();
  const std::string tabsNone = "{\"tabs\":[],\"active\":0}";
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"{\"split\":\"x\",\"ratio\":1,\"size\":-5,\"a\":" + L1 + ",\"b\":" + L2 + "}",
       "{\"split\":\"v\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + L1 + ",\"b\":" + L2 + "}"},
      {"{\"split\":\"h\",\"ratio\":nan,\"size\":inf,\"a\":" + L1 + ",\"b\":" + L2 + "}",
       "{\"split\":\"h\",\"ratio\":0.5000,\"size\":0.00,\"a\":" + L1 + ",\"b\":" + L2 + "}"},
      {"{\"split\":\"h\",\"ratio\":0.4,\"size\":-inf,\"a\":" + L1 + ",\"b\":" + L2 + "}",
       "{\"split\":\"h\",\"ratio\":0.4000,\"size\":0.00,\"a\":" + L1 + ",\"b\":" + L2 + "}"},
      {tabsNone, "-1"},
      {"{\"split\":\"h\",\"a\":" + tabsNone + ",\"b\":" + L2 + "}", L2},
      {"{\"split\":\"h\",\"a\":null,\"b\":" + L1 + "}", L1},
      {"{\"split\":\"h\",\"a\":{\"tabs\":[{\"type\":\"ghost\"}]},\"b\":{\"tabs\":[{\"type\":\"nope\"}]}}", "-1"},
      // a string value never stands for a key
      {"{\"tabs\":[{\"type\":\"title\",\"title\":\"x\"},{\"type\":\"files\",\"title\":\"x\"}]}",
       "{\"tabs\":[{\"type\":\"files\",\"title\":\"x\"}],\"active\":0}"},
      {"{\"tabs\":[{\"title\":\"type\",\"type\":\"log\"}],\"active\":\"tabs\"}",
       "{\"tabs\":[{\"type\":\"log\",\"title\":\"type\"}],\"active\":0}"},
      {"{\"tabs\":[{\"type\":\"log\"},{\"type\":\"files\"}],\"active\":7}",
       "{\"tabs\":[{\"type\":\"log\",\"title\":\"log\"},{\"type\":\"files\",\"title\":\"files\"}],\"active\":0}"},
      {"{\"tabs\":[{\"type\":\"log\"},{\"type\":\"files\"}],\"active\":1}",
       "{\"tabs\":[{\"type\":\"log\",\"title\":\"log\"},{\"type\":\"files\",\"title\":\"files\"}],\"active\":1}"},
      // cut texts
      {L1.substr(0, L1.size() - 1), "-1"},
      {"{\"split\":\"h\",\"a\":" + L1 + ",\"b\":{\"tabs\":[{\"type\":\"log\"", "-1"},
      {"{\"tabs\":[{\"type\":\"lo", "-1"},
      {"", "-1"},
      {"null", "-1"},
      // nesting: the cap holds, deeper fails whole without recursing on
      {nest(DOCK_READ_DEPTH_MAX), "-1"},
      {nest(10000), "-1"},
  };
  // The message is shortened because the deepest text runs to about 480,000 characters.
  for (const Case &c : cases) EXPECT_EQ(readBack(c.text), c.expected) << c.text.substr(0, 200);
  // the deepest accepted tree keeps every level
  std::string deep = readBack(nest(DOCK_READ_DEPTH_MAX - 1));
  size_t splits = 0;
  // Stepping p past each hit lets the search go on to the next one.
  for (size_t p = 0; (p = deep.find("\"split\"", p)) != std::string::npos; p++) splits++;
  // The innermost leaf takes a level as well, so one split fewer than the cap is the most that
  // fits.
  EXPECT_EQ(splits, (size_t)DOCK_READ_DEPTH_MAX - 1);
}

TEST(DockModel, TitlesAreCutAtACharacterBoundary) {
  registerTypes();
  std::string title(62, 'a');
  title += "\xc3\xa9";  // the two-byte character would end at byte 64
  // A group on the stack is emptied with tabGroupClear below; the one read from JSON belongs to
  // its tree and goes with it.
  TabGroup g;
  tabGroupInit(&g);
  ASSERT_EQ(tabGroupAdd(&g, &g_files, nullptr, title.c_str()), 0);
  // 62 + 2 bytes leave no room for the terminator in 64, and cutting at 63 would keep half a
  // character, so the whole character goes. Reading from JSON has to follow the same rule.
  EXPECT_EQ(std::string(g.entries[0].title), std::string(62, 'a'));
  std::string text = "{\"tabs\":[{\"type\":\"files\",\"title\":\"" + title + "\"}]}";
  DockNode *n = nullptr;
  ASSERT_EQ(dockTreeRead(&n, text.data(), text.data() + text.size()), 0);
  EXPECT_EQ(std::string(n->group->entries[0].title), std::string(62, 'a'));
  dockTreeFree(n);
  tabGroupClear(&g);
}

TEST(DockModel, RemovingTabsKeepsTheActiveEntry) {
  registerTypes();
  struct Case {
    int active, removed, count, activeAfter;
    const char *activeTitle;
  };
  // In the first row a goes, b and c move down and active drops from 2 to 1, still on c. In the
  // fourth row b itself goes and index 1 now names c. The last row empties the group, so there is
  // no title to compare.
  const Case cases[] = {
      {2, 0, 3, 1, "c"},  // before the active one: active follows its entry
      {2, 2, 3, 1, "b"},  // the active one itself, last: the new last
      {0, 1, 3, 0, "a"},
      {1, 1, 3, 1, "c"},
      {0, 0, 1, 0, nullptr},
  };
  for (const Case &c : cases) {
    TabGroup g;
    tabGroupInit(&g);
    const char *titles[] = {"a", "b", "c"};
    // The user pointer is a dummy; countRelease ignores it.
    for (int i = 0; i < c.count; i++) tabGroupAdd(&g, &g_owned, (void *)1, titles[i]);
    g.active = c.active;
    g_released = 0;
    // Closing an entry runs its type's release callback once, and clearing the group later does so
    // for each entry that is left.
    tabGroupClose(&g, c.removed);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g.active, c.activeAfter) << c.removed;
    if (c.activeTitle) {
      EXPECT_STREQ(g.entries[g.active].title, c.activeTitle);
    }
    g_released = 0;
    tabGroupClear(&g);
    EXPECT_EQ(g_released, c.count - 1);
  }
}

TEST(DockModel, PruneAndFindKeyOnlyMatchesKeys) {
  registerTypes();
  TabGroup *empty = (TabGroup *)malloc(sizeof(TabGroup));
  tabGroupInit(empty);
  DockNode *root = dockNodeSplit(DOCK_SPLIT_H, 0.5f, dockNodeLeaf(empty), leaf({{&g_log, "L"}}));
  DockSpace space;
  dockSpaceInit(&space, 1);
  dockSpaceSetRoot(&space, root);
  // Pruning replaces this split with its remaining child, so a drag still pointing at it has to be
  // ended.
  space.draggedSplit = root;
  dockSpacePrune(&space);
  EXPECT_EQ(json(space.root), L2);
  EXPECT_EQ(space.draggedSplit, nullptr);
  dockSpaceClear(&space);
  EXPECT_EQ(space.root, nullptr);
  // A space without a tree is written as null; the text is on the heap and the caller frees it.
  char *text = dockTreeJson(&space);
  EXPECT_STREQ(text, "null");
  free(text);

  // The word appears first as a string value, then as a key of a nested object; only the third, a
  // key of the outer object, counts. Space before the colon is allowed, and the result points at
  // the value itself.
  const std::string t = "{\"a\":\"key\",\"x\":{\"key\":1},\"key\" : 5}";
  const char *v = jsonFindKey(t.data(), t.data() + t.size(), "key");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), "5}");
  EXPECT_EQ(jsonFindKey(t.data(), t.data() + t.size(), "missing"), nullptr);
}

// Flag names are matched whole and by case: closeable in small letters and SCROLLX add nothing.
// Bars, commas, spaces and tabs separate them.
TEST(DockModel, FlagsParseAndOverrides) {
  struct Parse {
    const char *text;
    uint32_t flags;
  };
  const Parse parses[] = {
      {"CLOSEABLE|DRAGGABLE|RESIZABLE|SCROLL", 15}, {"closeable SCROLL", 8}, {"ALL,CLOSEABLE", 15},
      {" \tDRAGGABLE , SCROLL", 10},                 {"SCROLLX|SCROL", 0},    {"", 0},
      {nullptr, 0},
  };
  for (const Parse &p : parses) EXPECT_EQ(panelFlagsParse(p.text), p.flags) << (p.text ? p.text : "null");
  std::string longText(255, ' ');
  EXPECT_EQ(panelFlagsParse((longText + "SCROLL").c_str()), 0u);  // past the 255 bytes read

  PanelType t = makeType("flagged", PANEL_CLOSEABLE | PANEL_SCROLL);
  // Overrides and the global mask are kept outside the type, so the test clears them at the start
  // and again when done.
  panelFlagsReset();
  EXPECT_EQ(panelEffectiveFlags(&t), (uint32_t)(PANEL_CLOSEABLE | PANEL_SCROLL));
  // The second argument selects the bits to override and the third gives their values. CLOSEABLE
  // goes off, DRAGGABLE comes on, and SCROLL, outside the selection, keeps the type's own value.
  panelFlagsOverride("flagged", PANEL_CLOSEABLE | PANEL_DRAGGABLE, PANEL_DRAGGABLE);
  EXPECT_EQ(panelEffectiveFlags(&t), (uint32_t)(PANEL_DRAGGABLE | PANEL_SCROLL));
  panelFlagsOverride("flagged", PANEL_SCROLL, 0);  // updates the same entry
  // The new override replaces the earlier one rather than adding to it: CLOSEABLE is back from the
  // type and DRAGGABLE is gone.
  EXPECT_EQ(panelEffectiveFlags(&t), (uint32_t)PANEL_CLOSEABLE);
  // The global mask is applied last and can only take flags away; CLOSEABLE is not in it, so
  // nothing remains.
  panelFlagsGlobalMask(PANEL_DRAGGABLE);
  EXPECT_EQ(panelEffectiveFlags(&t), 0u);
  EXPECT_EQ(panelFlagsGlobal().enabled, 1);
  panelFlagsReset();
  EXPECT_EQ(panelEffectiveFlags(&t), (uint32_t)(PANEL_CLOSEABLE | PANEL_SCROLL));
  EXPECT_EQ(panelFlagsGlobal().enabled, 0);

  // Allowed for width class 0 and input 1 only, so changing either argument is enough for a
  // refusal.
  PanelType narrow = makeType("narrow", 0);
  narrow.widthClasses = 1u << 0;
  narrow.inputs = 1u << 1;
  EXPECT_EQ(panelAllowed(&narrow, 0, 1), 1);
  EXPECT_EQ(panelAllowed(&narrow, 1, 1), 0);
  EXPECT_EQ(panelAllowed(&narrow, 0, 0), 0);
  EXPECT_EQ(panelAllowed(&t, 2, 0), 1);
  // A type without restrictions still fails for width class 3, which is out of range.
  EXPECT_EQ(panelAllowed(&t, 3, 0), 0);
  EXPECT_EQ(panelAllowed(nullptr, 0, 0), 0);
}

// The tree is (empty | (logs / files)), and the type files sits in both filled leaves, so the
// result shows the search order.
TEST(DockModel, FindLeavesAndGroups) {
  registerTypes();
  TabGroup *empty = (TabGroup *)malloc(sizeof(TabGroup));
  tabGroupInit(empty);
  DockNode *first = dockNodeLeaf(empty);
  DockNode *logs = leaf({{&g_log, "L"}, {&g_files, "F"}});
  DockNode *files = leaf({{&g_files, "F2"}});
  DockSpace space;
  dockSpaceInit(&space, 1);
  dockSpaceSetRoot(&space, dockNodeSplit(DOCK_SPLIT_H, 0.5f, first, dockNodeSplit(DOCK_SPLIT_V, 0.5f, logs, files)));
  EXPECT_EQ(dockFindPanelLeaf(&space, "files"), logs);  // depth first, a before b
  EXPECT_EQ(dockHasPanel(&space, "props"), 0);
  EXPECT_EQ(dockFirstNonEmptyLeaf(space.root), logs);
  EXPECT_EQ(dockFindGroupNode(&space, files->group), files);
  // Set by hand, as no layout runs here; the group's rect is simply that of the leaf holding it.
  files->rect = Rect{1, 2, 3, 4};
  EXPECT_FLOAT_EQ(dockGroupRect(&space, files->group).w, 3);
  TabGroup stray;
  tabGroupInit(&stray);
  // A group that is in no leaf of the space gives an empty rect.
  EXPECT_FLOAT_EQ(dockGroupRect(&space, &stray).w, 0);
  tabGroupRetitle(logs->group, "files", "Renamed");
  EXPECT_STREQ(logs->group->entries[1].title, "Renamed");
  dockSpaceClear(&space);
}

namespace {

// Points APPDATA at a fresh folder for one test and installs the dock's workspace hooks.
struct Workspace {
  std::string saved, dir;
  DockSpace left, right;
  DockSides sides;
  // Order matters for the tests: the folder and hooks are ready before a test body can save or
  // load.
  Workspace() {
    const char *old = getenv("APPDATA");
    saved = old ? old : "";
    dir = testMakeDir("dock");
    std::string win = dir;
    for (char &c : win)
      if (c == '/') c = '\\';
    // Sets both the C runtime's environment and the Win32 one, so code using either way of reading
    // it sees the new folder.
    _putenv(("APPDATA=" + win).c_str());
    SetEnvironmentVariableA("APPDATA", win.c_str());
    WorkspaceHooks hooks = {};
    dockWorkspaceHooks(&hooks);
    workspaceHooksSet(&hooks);
    dockSpaceInit(&left, 1);
    dockSpaceInit(&right, 2);
    // There is no bottom space, which covers a side that is missing altogether, not just empty.
    dockSidesInit(&sides, &left, &right, nullptr);
  }
  // Runs also when an ASSERT ends the test early, so the trees, the hooks and APPDATA do not carry
  // over into the next test.
  ~Workspace() {
    dockSpaceClear(&left);
    dockSpaceClear(&right);
    workspaceHooksSet(nullptr);
    _putenv(("APPDATA=" + saved).c_str());
    SetEnvironmentVariableA("APPDATA", saved.c_str());
  }
  std::string file(const char *name) {
    char path[600];
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(workspacePath(name, path, sizeof path, 1), 1);
    return path;
  }
};

}  // namespace

TEST(DockWorkspace, SaveAndLoadRestoreTheLayout) {
  registerTypes();
  Workspace ws;
  dockSpaceSetRoot(&ws.left, dockNodeSplit(DOCK_SPLIT_V, 0.4f, leaf({{&g_files, "F"}}), leaf({{&g_log, "L"}})));
  ws.sides.left = 0.3f;
  ws.sides.bottomH = 90;
  panelSetVisible(&g_hiddenType, 0);
  // Each side's tree is stored as JSON inside a quoted TOML string, which is why the quotes are
  // escaped in the expected text.
  ASSERT_EQ(workspaceSave("main view", &ws.sides), 0);
  std::string saved = testReadFile(ws.file("main view"));
  EXPECT_NE(saved.find("right = \"null\"\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("bottom = \"null\"\n"), std::string::npos);
  // The bottom height is saved although there is no bottom space, and the sizes not touched here
  // are written with their defaults.
  EXPECT_NE(saved.find("outer = \"{\\\"left\\\":0.3000,\\\"right\\\":0.2000,\\\"bottom\\\":0.2500,\\\"leftW\\\":0.00,"
                       "\\\"rightW\\\":0.00,\\\"bottomH\\\":90.00}\"\n"),
            std::string::npos);
  EXPECT_NE(saved.find("[[panel]]\ntype = \"hidden\"\nvisible = false\n"), std::string::npos);
  std::string leftJson = json(ws.left.root);

  // change everything, then load: the saved layout comes back, and the "null" side is emptied
  dockSpaceClear(&ws.left);
  dockSpaceSetRoot(&ws.right, leaf({{&g_props, "P"}}));
  // Loading frees the right tree, so a drag pointing into it must be cleared along with the root.
  ws.right.draggedSplit = ws.right.root;
  ws.sides.left = 0.9f;
  ws.sides.bottomH = 5;
  panelSetVisible(&g_hiddenType, 1);
  ASSERT_EQ(workspaceLoad("main view", &ws.sides), 0);
  EXPECT_EQ(json(ws.left.root), leftJson);
  EXPECT_EQ(ws.right.root, nullptr);
  EXPECT_EQ(ws.right.draggedSplit, nullptr);
  EXPECT_FLOAT_EQ(ws.sides.left, 0.3f);
  EXPECT_FLOAT_EQ(ws.sides.bottomH, 90);
  EXPECT_EQ(panelVisible(&g_hiddenType), 0);
  // Visibility belongs to the shared type, not to the workspace object, so it is put back for
  // later tests.
  panelSetVisible(&g_hiddenType, 1);
}

// A file that can be opened loads with result 0 even if its content is bad; each unusable entry
// just leaves its part of the layout alone. Only a missing file gives -1.
TEST(DockWorkspace, MalformedFilesKeepTheOldTree) {
  registerTypes();
  Workspace ws;
  const std::string deep = nest(10000);
  // Escaping the quotes makes the text valid as a TOML string, so the refusal comes from the JSON
  // nesting and not from the file format.
  std::string deepQuoted;
  for (char c : deep) deepQuoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  const std::string good = "left = \"{\\\"tabs\\\":[{\\\"type\\\":\\\"props\\\"}]}\"\n";
  struct Case {
    std::string file;
    const char *leftAfter;  // "old" = the tree before the load
    float fraction;
  };
  // In the nan row the tree is accepted with its ratio set to 0.5, while the nan fraction is
  // ignored and 0.2 stays. In the row with left = 5 the tree is kept, yet the outer entry is still
  // read and its 2 is limited to 1.
  const Case cases[] = {
      {"left = \"" + deepQuoted + "\"\n", "old", 0.2f},
      {"left = \"{\\\"split\\\":\\\"h\\\",\\\"ratio\\\":nan,\\\"a\\\":{\\\"tabs\\\":[{\\\"type\\\":\\\"log\\\"}]},"
       "\\\"b\\\":{\\\"tabs\\\":[{\\\"type\\\":\\\"props\\\"}]}}\"\nouter = \"{\\\"left\\\":nan,\\\"leftW\\\":inf}\"\n",
       "{\"split\":\"h\",\"ratio\":0.5000,\"size\":0.00,\"a\":{\"tabs\":[{\"type\":\"log\",\"title\":\"log\"}],"
       "\"active\":0},\"b\":{\"tabs\":[{\"type\":\"props\",\"title\":\"props\"}],\"active\":0}}",
       0.2f},
      {good.substr(0, good.size() / 2), "old", 0.2f},                        // cut inside the string
      {"left = \"{\\\"tabs\\\":[{\\\"type\\\":\\\"pro\"\n", "old", 0.2f},    // cut inside the JSON
      {"left = null\n", "old", 0.2f},                                          // no TOML value
      {"left = 5\nouter = \"{\\\"left\\\":2}\"\n", "old", 1.0f},
      {"left = \"\"\n", "old", 0.2f},
      {good, "{\"tabs\":[{\"type\":\"props\",\"title\":\"props\"}],\"active\":0}", 0.2f},
  };
  for (const Case &c : cases) {
    dockSpaceClear(&ws.left);
    // Each row starts from the same tree and fraction, so a result cannot come from the row
    // before.
    dockSpaceSetRoot(&ws.left, leaf({{&g_files, "old"}}));
    std::string old = json(ws.left.root);
    ws.sides.left = 0.2f;
    ASSERT_TRUE(testWriteFile(ws.file("bad"), c.file.data(), c.file.size()));
    EXPECT_EQ(workspaceLoad("bad", &ws.sides), 0) << c.file.substr(0, 120);
    EXPECT_EQ(json(ws.left.root), strcmp(c.leftAfter, "old") ? std::string(c.leftAfter) : old)
        << c.file.substr(0, 120);
    EXPECT_FLOAT_EQ(ws.sides.left, c.fraction) << c.file.substr(0, 120);
  }
  EXPECT_EQ(workspaceLoad("missing", &ws.sides), -1);
}

// Letters, digits, spaces, hyphens and underscores pass. Dots, slashes and colons are refused, so
// a name cannot lead out of the workspaces folder. Saving and loading refuse the same names.
TEST(DockWorkspace, Names) {
  Workspace ws;
  struct Case {
    const char *name;
    int ok;
  };
  const Case cases[] = {{"main", 1}, {"My view-2_b", 1}, {"", 0}, {"../x", 0}, {"a/b", 0}, {"a.b", 0}, {"c:x", 0},
                        {nullptr, 0}};
  for (const Case &c : cases) {
    char path[600];
    EXPECT_EQ(workspacePath(c.name, path, sizeof path, 0), c.ok) << (c.name ? c.name : "null");
    if (c.ok) {
      EXPECT_NE(strstr(path, "/workspaces/"), nullptr);
      EXPECT_NE(strstr(path, ".workspace"), nullptr);
    } else {
      EXPECT_EQ(workspaceSave(c.name, &ws.sides), -1);
      EXPECT_EQ(workspaceLoad(c.name, &ws.sides), -1);
    }
  }
  char small[8];
  EXPECT_EQ(workspacePath("main", small, sizeof small, 0), 0);  // refused, never cut
  // The buffer is left as an empty string, so a caller that ignores the result does not get part
  // of a path.
  EXPECT_STREQ(small, "");
  // Without hooks there is nothing to supply the layout, so even a valid name cannot be saved.
  workspaceHooksSet(nullptr);
  EXPECT_EQ(workspaceSave("main", &ws.sides), -1);
}
