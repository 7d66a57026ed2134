// The members of the hook records that the wiring fills, by name and offset. Each table's size
// check fails the build when its record gains or loses a member until the table follows.
#pragma once
#include <stddef.h>

#include <iterator>

#include "install/install.h"
#include "launcher/account.h"
#include "launcher/chat_start.h"
#include "launcher/forum_data.h"
#include "launcher/launcher.h"
#include "launcher/results.h"
#include "pages/nav.h"
#include "runner/play.h"

struct HookMember {
  const char *name;
  size_t offset;
};

// HOOK_TABLE(table, record, extra, members...): the table of the listed members, and a check that
// they and `extra` bytes of nested records make up the whole record.
#define HOOK_PARENS ()
#define HOOK_EXPAND(...) HOOK_EXPAND3(HOOK_EXPAND3(HOOK_EXPAND3(HOOK_EXPAND3(__VA_ARGS__))))
#define HOOK_EXPAND3(...) HOOK_EXPAND2(HOOK_EXPAND2(HOOK_EXPAND2(HOOK_EXPAND2(__VA_ARGS__))))
#define HOOK_EXPAND2(...) HOOK_EXPAND1(HOOK_EXPAND1(HOOK_EXPAND1(HOOK_EXPAND1(__VA_ARGS__))))
#define HOOK_EXPAND1(...) __VA_ARGS__
#define HOOK_ROWS(record, ...) __VA_OPT__(HOOK_EXPAND(HOOK_ROW(record, __VA_ARGS__)))
#define HOOK_ROW(record, member, ...) \
  HookMember{#record "." #member, offsetof(record, member)}, __VA_OPT__(HOOK_ROW_AGAIN HOOK_PARENS(record, __VA_ARGS__))
#define HOOK_ROW_AGAIN() HOOK_ROW
#define HOOK_TABLE(table, record, extra, ...)                                 \
  constexpr HookMember table[] = {HOOK_ROWS(record, __VA_ARGS__)};              \
  static_assert(sizeof(record) == std::size(table) * sizeof(void *) + (extra), \
                #record " changed: list its members in " #table)

// Every member of LauncherHooks but `results`, which has a table of its own.
HOOK_TABLE(kLauncherHooks, LauncherHooks, sizeof(ResultHooks), chatPump, playRunning, updateOpen, busyParts, titleOrder,
           profileWindowPoll, profileWindowClose);
HOOK_TABLE(kResultHooks, ResultHooks, 0, fileEditorDone, playersEditorClose, reportOutcome, galleryReset, shotSent,
           shotQueueClear, user);
HOOK_TABLE(kRunnerHooks, RunnerHooks, 0, user, gameStarted, netStop, rosterGet, fullPicture, guestKeysClear,
           guestRemove, guestPicture, guestKey, guestMouse, overlayChat, profileOpen, overlayRowMarks, overlayFace);
HOOK_TABLE(kPlayHooks, PlayHooks, 0, context, playHookStart, playHookAlive, playHookStop, playHookStartWine,
           playHookRunning);
HOOK_TABLE(kAccountHooks, AccountHooks, 0, appDataDir, openUrl, sessionClear, sessionUser);
HOOK_TABLE(kForumTextHooks, ForumTextHooks, 0, get, set);
HOOK_TABLE(kChatStartHooks, ChatStartHooks, 0, addressesBuild, stunStart, user);
HOOK_TABLE(kNavOpenHooks, NavOpenHooks, 0, openUrl, openPath, openSelected);
