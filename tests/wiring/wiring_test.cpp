// The program's own start-up (programStart), then every member of every hook record it fills: a
// row each names the unit whose function the wiring stores there, and that unit's layer must be
// above the record's layer (a hook is a lower layer's call up). Seams are left at their module's
// own platform call; tests stand in there.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hook_tables.h"
#include "layer_table.h"
#include "core/platform_win32.h"
#include "pages/cards.h"
#include "pages/forum_ui.h"
#include "pages/net_play.h"
#include "pages/pages.h"
#include "pages/play_end.h"
#include "pages/profile_page.h"
#include "pages/update_window.h"
#include "program_run.h"
#include "runner/play_hooks.h"
#include "wiring.h"

namespace {

// Brings the program up through its own start-up, then reads the hook records back as raw pointers
// and compares them with two tables: rows naming the unit that fills a member, and seams that keep
// their module's own call. The member lists give names and offsets, so one loop serves records of
// different types. For filled members it also looks up the layers of filler and record and
// searches the layer table for a path down from one to the other. Two smaller tests check that
// search on known pairs and the user pointers.
template <typename F>
const void *fn(F *f) {
  // Functions of different signatures become one pointer type here, so they can share a table and
  // be compared with the bytes read from a record.
  return reinterpret_cast<const void *>(f);
}

// A member the wiring fills: the unit under src/ whose function (or record) it stores, and that
// function where it is public (null for the wiring's own joins and the user pointers).
struct Fill {
  // Spelled as "Record.member", the form HOOK_ROW builds; the match is by text, so the spelling
  // must be exact.
  const char *member;
  const char *unit;
  // Null drops only the comparison with a known function; the member must still be non-null and
  // its unit's layer above the record's.
  const void *value;
};
// A new hook member needs a row here or in kSeams, otherwise the main test reports it as having no
// filler.
const Fill kFills[] = {
    {"LauncherHooks.chatPump", "wiring.cpp", fn(wiringChatPump)},
    {"LauncherHooks.playRunning", "wiring.cpp", nullptr},
    {"LauncherHooks.updateOpen", "pages/update_window.cpp", fn(updateOpen)},
    {"LauncherHooks.busyParts", "wiring.cpp", nullptr},
    {"LauncherHooks.titleOrder", "pages/cards.cpp", fn(libraryTitleOrder)},
    {"LauncherHooks.profileWindowPoll", "pages/profile_page.cpp", fn(profileWindowPoll)},
    {"LauncherHooks.profileWindowClose", "pages/profile_page.cpp", fn(profileWindowClose)},
    {"ResultHooks.fileEditorDone", "pages/pages.cpp", fn(pagesFileEditorDone)},
    {"ResultHooks.playersEditorClose", "pages/pages.cpp", fn(pagesPlayersEditorClose)},
    {"ResultHooks.reportOutcome", "pages/pages.cpp", fn(pagesReportOutcome)},
    {"ResultHooks.galleryReset", "pages/pages.cpp", fn(pagesGalleryReset)},
    {"ResultHooks.shotSent", "pages/pages.cpp", fn(pagesShotSent)},
    {"ResultHooks.shotQueueClear", "pages/pages.cpp", fn(pagesShotQueueClear)},
    {"ResultHooks.user", "wiring.cpp", nullptr},
    {"RunnerHooks.user", "wiring.cpp", nullptr},
    {"RunnerHooks.gameStarted", "pages/play_end.cpp", fn(playEndStarted)},
    {"RunnerHooks.netStop", "pages/net_play.cpp", fn(netPlayStop)},
    {"RunnerHooks.rosterGet", "pages/net_play.cpp", fn(netPlayRoster)},
    {"RunnerHooks.fullPicture", "pages/net_play.cpp", fn(netPlayFullPicture)},
    {"RunnerHooks.guestKeysClear", "pages/net_play.cpp", fn(netPlayGuestKeysClear)},
    {"RunnerHooks.guestRemove", "pages/net_play.cpp", fn(netPlayGuestRemove)},
    {"RunnerHooks.guestPicture", "pages/net_play.cpp", fn(netPlayGuestPicture)},
    {"RunnerHooks.guestKey", "pages/net_play.cpp", fn(netPlayGuestKey)},
    {"RunnerHooks.guestMouse", "pages/net_play.cpp", fn(netPlayGuestMouse)},
    {"RunnerHooks.overlayChat", "pages/net_play.cpp", fn(netPlayOverlayChat)},
    {"RunnerHooks.profileOpen", "pages/net_play.cpp", fn(netPlayProfileOpen)},
    {"RunnerHooks.overlayRowMarks", "pages/net_play.cpp", fn(netPlayOverlayRowMarks)},
    {"RunnerHooks.overlayFace", "pages/net_play.cpp", fn(netPlayOverlayFace)},
    {"PlayHooks.context", "wiring.cpp", nullptr},
    {"PlayHooks.playHookStart", "runner/play_hooks.cpp", fn(playHookStart)},
    {"PlayHooks.playHookAlive", "runner/play_hooks.cpp", fn(playHookAlive)},
    {"PlayHooks.playHookStop", "runner/play_hooks.cpp", fn(playHookStop)},
    {"PlayHooks.playHookStartWine", "runner/play_hooks.cpp", fn(playHookStartWine)},
    {"PlayHooks.playHookRunning", "runner/play_hooks.cpp", fn(playHookRunning)},
    {"AccountHooks.sessionClear", "wiring.cpp", nullptr},
    {"AccountHooks.sessionUser", "wiring.cpp", nullptr},
    {"ForumTextHooks.get", "pages/forum_ui.cpp", fn(forumModelGet)},
    {"ForumTextHooks.set", "pages/forum_ui.cpp", fn(forumModelSet)},
    {"ChatStartHooks.addressesBuild", "wiring.cpp", nullptr},
    {"ChatStartHooks.stunStart", "wiring.cpp", nullptr},
    {"ChatStartHooks.user", "wiring.cpp", nullptr},
};

// A seam: the module's own call of a lower layer (or its own), which tests replace.
struct Seam {
  const char *member;
  const void *value;
};
// Seams are held to the exact function listed and skip the layer rule, because the module itself
// points them at the call.
const Seam kSeams[] = {
    {"AccountHooks.appDataDir", fn(platformAppDataDir)},
    {"AccountHooks.openUrl", fn(platformOpenUrl)},
    {"NavOpenHooks.openUrl", fn(platformOpenUrl)},
    {"NavOpenHooks.openPath", fn(platformOpenPath)},
    {"NavOpenHooks.openSelected", fn(navExplorerSelect)},
};

// Matches the whole path as written in the layer table. Callers must handle null for an unlisted
// unit before passing the result to layerUses, whose string parameters can't be built from null.
const char *layerOf(const char *unit) {
  for (const LayerUnit &u : kLayerUnits)
    if (strcmp(u.unit, unit) == 0) return u.layer;
  return nullptr;
}

// 1 when `upper` may use `lower` through its DEPS, directly or further down.
bool layerUses(const std::string &upper, const std::string &lower, int depth = 0) {
  // Bounds the recursion, so a cycle in the layer table ends in false along that path instead of
  // overflowing the stack.
  if (depth > 32) return false;
  for (const LayerUses &d : kLayerUses) {
    if (upper != d.layer) continue;
    // The added space ends the last name too: "a b" becomes "a b ", and the loop cuts out "a" and
    // then "b". Without it "b" would never be looked at.
    std::string uses = std::string(d.uses) + " ";
    for (size_t at = 0, next; (next = uses.find(' ', at)) != std::string::npos; at = next + 1) {
      std::string used = uses.substr(at, next - at);
      // Doubled spaces yield empty names, which are skipped. A direct match is tried before
      // descending. The starting layer is not compared with `lower`, so two units of one layer
      // give false unless the table leads back to that layer.
      if (!used.empty() && (used == lower || layerUses(used, lower, depth + 1))) return true;
    }
  }
  return false;
}

// Copies the bytes at the offset, so the member's real function type doesn't matter. It relies on
// each member being one pointer wide, the size HOOK_TABLE's check counts with.
const void *memberValue(const void *base, size_t offset) {
  const void *value;
  memcpy(&value, (const char *)base + offset, sizeof value);
  return value;
}

// One hook record as the main loop sees it: where it lives in memory, and which table of names and
// offsets describes it.
struct Record {
  const char *name;
  const char *unit;  // the unit that declares it and calls its members
  const void *base;  // null when the record was never made
  const HookMember *members;
  size_t count;
};

// Goes through the members and finds each one's row, then goes through the rows and finds each
// one's member. The two directions together keep the tables and the records in step.
TEST(Wiring, EveryHookIsFilledFromAboveAndEverySeamIsThePlatformsCall) {
  ProgramRun run;
  ASSERT_TRUE(run.start());
  Launcher *l = run.l;
  // These must stop the test rather than merely fail it, since the table below goes through the
  // pointers.
  ASSERT_TRUE(l->pages) << "the start-up made no page state";
  ASSERT_TRUE(l->play) << "the start-up made no runner record";
  ASSERT_TRUE(l->downloads) << "the start-up opened no download list";
  // Returned by value, so this local has to outlive the loop that reads it through records[].
  ChatStartHooks chat = wiringChatStart(l);  // the record the start-up hands to chatInit
  const Record records[] = {
      {"LauncherHooks", "launcher/launcher.cpp", &l->hooks, kLauncherHooks, std::size(kLauncherHooks)},
      {"ResultHooks", "launcher/results.cpp", &l->hooks.results, kResultHooks, std::size(kResultHooks)},
      {"RunnerHooks", "runner/play.cpp", &l->play->hooks, kRunnerHooks, std::size(kRunnerHooks)},
      {"PlayHooks", "install/install.cpp", l->downloads->hooks, kPlayHooks, std::size(kPlayHooks)},
      {"AccountHooks", "launcher/account.cpp", accountHooks(), kAccountHooks, std::size(kAccountHooks)},
      {"ForumTextHooks", "launcher/forum_data.cpp", &l->forum.text, kForumTextHooks, std::size(kForumTextHooks)},
      {"ChatStartHooks", "launcher/chat_start.cpp", &chat, kChatStartHooks, std::size(kChatStartHooks)},
      {"NavOpenHooks", "pages/nav.cpp", navOpenHooks(), kNavOpenHooks, std::size(kNavOpenHooks)},
  };
  std::vector<std::string> listed;
  for (const Record &r : records) {
    const char *recordLayer = layerOf(r.unit);
    // A missing record or unknown layer is reported and skipped, so the remaining records still
    // get checked. Its members never reach `listed`, so their rows fail again at the end.
    if (!r.base || !recordLayer) {
      ADD_FAILURE() << r.name << (r.base ? " names a unit outside the layer table" : " was not made");
      continue;
    }
    for (size_t i = 0; i < r.count; i++) {
      const char *name = r.members[i].name;
      const void *value = memberValue(r.base, r.members[i].offset);
      // Noted before any of the early exits below, so a member that fails its checks still counts
      // as existing when the rows are checked.
      listed.push_back(name);
      const Fill *fill = nullptr;
      const Seam *seam = nullptr;
      // The scan doesn't stop at a match, so with duplicate rows the last one decides.
      for (const Fill &f : kFills) fill = strcmp(f.member, name) == 0 ? &f : fill;
      for (const Seam &s : kSeams) seam = strcmp(s.member, name) == 0 ? &s : seam;
      // A seam row takes precedence over a fill row for the same member.
      if (seam) {
        EXPECT_EQ(value, seam->value) << name << " is not the module's own call after the start-up";
        continue;
      }
      if (!fill) {
        ADD_FAILURE() << name << " has no row naming its filler";
        continue;
      }
      EXPECT_TRUE(value) << name << " is empty after the start-up";
      // An exact match catches two hooks of the same signature being swapped, which the null check
      // above would let through.
      if (fill->value) EXPECT_EQ(value, fill->value) << name << " is not filled with the function its row names";
      const char *fillerLayer = layerOf(fill->unit);
      if (!fillerLayer) {
        ADD_FAILURE() << name << ": " << fill->unit << " is not a unit of the layer table";
        continue;
      }
      // For LauncherHooks.titleOrder the filler is pages/cards.cpp and the record belongs to
      // launcher/launcher.cpp, so the layer of the first must reach the layer of the second
      // through the table.
      EXPECT_TRUE(layerUses(fillerLayer, recordLayer))
          << name << ": its filler " << fill->unit << " (" << fillerLayer << ") is not above " << r.unit << " ("
          << recordLayer << "); call it directly";
    }
  }
  // The reverse direction: a row left behind after its member was renamed or removed is caught
  // here.
  for (const Fill &f : kFills)
    EXPECT_NE(std::find(listed.begin(), listed.end(), f.member), listed.end()) << f.member << " names no member";
  for (const Seam &s : kSeams)
    EXPECT_NE(std::find(listed.begin(), listed.end(), s.member), listed.end()) << s.member << " names no member";
}

// The check itself: the layer table reads the way the rows need it.
TEST(Wiring, TheLayerTableOrdersTheLayers) {
  // Holds pairs that must be refused as well as accepted, since a search that answered true
  // throughout would make the layer check above pass for anything.
  struct Case {
    const char *upper, *lower;
    bool above;
  } cases[] = {
      {"wiring.cpp", "pages/pages.cpp", true},         {"pages/cards.cpp", "launcher/launcher.cpp", true},
      {"runner/play_hooks.cpp", "install/install.cpp", true}, {"net/chat.cpp", "runner/play.cpp", true},
      {"launcher/launcher.cpp", "pages/cards.cpp", false}, {"core/platform_win32.cpp", "launcher/account.cpp", false},
      {"pages/nav.cpp", "pages/pages.cpp", false},     {"runner/play.cpp", "net/chat.cpp", false},
  };
  for (const Case &c : cases) {
    const char *upper = layerOf(c.upper), *lower = layerOf(c.lower);
    // Stops on an unlisted unit, because layerUses would otherwise build a string from null.
    ASSERT_TRUE(upper && lower) << c.upper << " " << c.lower;
    EXPECT_EQ(layerUses(upper, lower), c.above) << c.upper << " over " << c.lower;
  }
}

// The hooks that take a user or context pointer are handed the launcher itself.
TEST(Wiring, UserPointersAreTheLauncher) {
  ProgramRun run;
  ASSERT_TRUE(run.start());
  Launcher *l = run.l;
  // Checked up front because the case table below reads through all three pointers while it is
  // being built.
  ASSERT_TRUE(l->play && l->downloads && l->downloads->hooks);
  ChatStartHooks chat = wiringChatStart(l);
  const struct {
    const char *name;
    const void *value;
  } cases[] = {
      {"ResultHooks.user", l->hooks.results.user},
      {"RunnerHooks.user", l->play->hooks.user},
      {"PlayHooks.context", l->downloads->hooks->context},
      {"AccountHooks.sessionUser", accountHooks()->sessionUser},
      {"ChatStartHooks.user", chat.user},
  };
  // Compared as plain addresses: a hook handed another object would treat that memory as a
  // Launcher when called.
  for (const auto &c : cases) EXPECT_EQ(c.value, (const void *)l) << c.name;
}

}  // namespace
