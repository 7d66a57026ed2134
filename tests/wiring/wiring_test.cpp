// The program's wiring, started in main's order: every member of every hook record is filled
// unless the may-stay-empty list names it, and the records' user pointers are the launcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hook_tables.h"
#include "net/chat.h"
#include "testkit.h"
#include "wiring.h"

namespace {

struct Record {
  const char *name;
  const void *base;  // null when the record was never made
  const HookMember *members;
  size_t count;
};

const void *memberValue(const void *base, size_t offset) {
  const void *value;
  memcpy(&value, (const char *)base + offset, sizeof value);
  return value;
}

bool mayStayEmpty(const char *name) {
  for (const EmptyHook &e : kMayStayEmpty)
    if (strcmp(e.name, name) == 0) return true;
  return false;
}

// The start-up steps that fill hooks, as main_start runs them. chatInit is left out: its hooks
// would reach the LAN addresses and the STUN servers; the record it is handed is checked instead.
struct Wired {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  ChatStartHooks chat = {};
  Wired() {
    launcherInit(l);  // 5
    wiringFill(l);
    if (l->hooks.pagesDefaults) l->hooks.pagesDefaults(l);  // 7
    wiringPages(l);
    chat = wiringChatStart(l);  // 11
    wiringChatEngine(l);
    if (l->hooks.playHooksFill) l->hooks.playHooksFill(l);  // 16
  }
  ~Wired() {
    if (l->hooks.downloadsStop) l->hooks.downloadsStop(l);
    if (l->hooks.pagesFree) l->hooks.pagesFree(l);
    chatFree(&l->chat);
    accountSetHooks(nullptr);
    navSetOpenHooks(nullptr);
    launcherNetFree(&l->net);
    free(l);
  }
};

TEST(Wiring, EveryHookIsFilledUnlessListedAsMayStayEmpty) {
  Wired w;
  Launcher *l = w.l;
  ASSERT_TRUE(l->pages) << "the pages' defaults hook made no page state";
  ASSERT_TRUE(l->play) << "the play hooks fill made no runner record";
  ASSERT_TRUE(l->downloads) << "the play hooks fill opened no download list";
  const Record records[] = {
      {"LauncherHooks", &l->hooks, kLauncherHooks, std::size(kLauncherHooks)},
      {"ResultHooks", &l->hooks.results, kResultHooks, std::size(kResultHooks)},
      {"PagesHooks", &l->pages->hooks, kPagesHooks, std::size(kPagesHooks)},
      {"RunnerHooks", &l->play->hooks, kRunnerHooks, std::size(kRunnerHooks)},
      {"PlayHooks", l->downloads->hooks, kPlayHooks, std::size(kPlayHooks)},
      {"AccountHooks", accountHooks(), kAccountHooks, std::size(kAccountHooks)},
      {"ForumTextHooks", &l->forum.text, kForumTextHooks, std::size(kForumTextHooks)},
      {"ChatStartHooks", &w.chat, kChatStartHooks, std::size(kChatStartHooks)},
      {"NavOpenHooks", navOpenHooks(), kNavOpenHooks, std::size(kNavOpenHooks)},
  };
  std::vector<std::string> listed;
  for (const Record &r : records) {
    if (!r.base) {
      ADD_FAILURE() << r.name << " was not made";
      continue;
    }
    for (size_t i = 0; i < r.count; i++) {
      listed.push_back(r.members[i].name);
      if (!memberValue(r.base, r.members[i].offset) && !mayStayEmpty(r.members[i].name))
        ADD_FAILURE() << r.members[i].name << " is empty after the wiring";
    }
  }
  for (const EmptyHook &e : kMayStayEmpty) {
    bool known = false;
    for (const std::string &name : listed) known = known || name == e.name;
    EXPECT_TRUE(known) << e.name << " on the may-stay-empty list names no member";
    EXPECT_TRUE(e.reason && e.reason[0]) << e.name << " has no reason";
  }
  ChatEngine *engine = chatEngine(&l->chat);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->overlayLine) << "ChatEngine.overlayLine is empty after the wiring";
  EXPECT_EQ(engine->overlayUser, (void *)l);
}

// The hooks that take a user or context pointer are handed the launcher itself.
TEST(Wiring, UserPointersAreTheLauncher) {
  Wired w;
  Launcher *l = w.l;
  ASSERT_TRUE(l->play && l->downloads && l->downloads->hooks);
  const struct {
    const char *name;
    const void *value;
  } cases[] = {
      {"ResultHooks.user", l->hooks.results.user},
      {"RunnerHooks.user", l->play->hooks.user},
      {"PlayHooks.context", l->downloads->hooks->context},
      {"AccountHooks.sessionUser", accountHooks()->sessionUser},
      {"ChatStartHooks.user", w.chat.user},
  };
  for (const auto &c : cases) EXPECT_EQ(c.value, (const void *)l) << c.name;
}

}  // namespace
