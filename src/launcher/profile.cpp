// Launcher core: hub user profiles (record, requests, reply poller, cache file).
#include "launcher/profile.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "launcher/account.h"
#include "launcher/api.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"

// Shows one hub user's profile at a time, fetched in the background and kept in a fixed-size
// record. A fetch for another user empties the record, fills it from that user's cache file if
// there is one and then asks the hub; the poller, called repeatedly, takes the reply, writes it to
// the cache and parses it. Removing a comment is a second request that can run beside the fetch,
// and its success starts a forced fetch. Once a profile is ready, a failed refresh leaves it on
// show. The open request handles mark what is in flight, so they are nulled whenever they are
// closed.
#define PROFILE_SRC "src/profile"

namespace {
constexpr uint64_t kRefetchNs = 60000000000ull;
constexpr const char *kCannotStart = "the request could not start";
}  // namespace

static int profileOwn(const ProfileState *s, int userId) {
  return s->account && s->account->signedIn && s->account->userId == userId;
}

// A reply or cache file counts as a profile only when it is an object with a level that is not
// null, so an error object without one is neither shown nor cached.
static int profileIsProfile(const JsonValue *root) {
  if (!root || root->kind != JSON_OBJECT) return 0;
  const JsonValue *level = jsonGet(root, "level");
  return level && level->kind != JSON_NULL;
}

static int profileFlag(const JsonValue *object, const char *name) { return jsonGetBool(object, name, 0); }

// "%d.%d.%d %d:%02d" in local time; empty for 0.
static void profileDateText(char *out, size_t size, int64_t seconds) {
  out[0] = 0;
  if (!seconds) return;
  time_t t = (time_t)seconds;
  struct tm local;
  if (localtime_s(&local, &t) != 0) return;
  // The C library counts months from 0 and years from 1900, hence the additions. Only the minute
  // is padded: hour 9 and minute 7 give "9:07".
  snprintf(out, size, "%d.%d.%d %d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min);
}

// The field must be a real array; with a pointer, sizeof would give the pointer's size as the
// limit.
#define PROFILE_TEXT(field, object, name) strCopy(field, jsonGetString(object, name), sizeof field)

// The old record is cleared before the check, so passing null is how the profile is emptied, and
// fields missing from a reply cannot keep the former user's values.
void profileParse(ProfileState *s, const JsonValue *o) {
  Profile *p = &s->profile;
  memset(p, 0, sizeof *p);
  s->measuredWidth = 0;
  if (!o || o->kind != JSON_OBJECT) return;
  PROFILE_TEXT(p->name, o, "name");
  PROFILE_TEXT(p->login, o, "login");
  PROFILE_TEXT(p->avatarUrl, o, "avatar_url");
  PROFILE_TEXT(p->topClass, o, "top_class");
  PROFILE_TEXT(p->town, o, "town");
  PROFILE_TEXT(p->url, o, "url");
  PROFILE_TEXT(p->editUrl, o, "edit_url");
  PROFILE_TEXT(p->story, o, "story");
  PROFILE_TEXT(p->traits, o, "traits");
  p->joined = jsonGetInt(o, "joined");
  p->level = jsonGetInt(o, "level");
  p->xp = jsonGetInt(o, "xp");
  p->xpNext = jsonGetInt(o, "xp_next");
  p->topics = jsonGetInt(o, "topics");
  p->replies = jsonGetInt(o, "replies");
  // Items that are null or not objects still take a slot, with zero and empty values.
  const JsonValue *projects = jsonGet(o, "projects");
  if (projects && projects->kind == JSON_ARRAY) {
    // Entries beyond PROFILE_ITEMS_MAX are dropped, which keeps the writes inside the fixed array.
    for (uint32_t i = 0; i < projects->count && p->projectCount < PROFILE_ITEMS_MAX; i++) {
      const JsonValue *item = projects->values[i];
      ProfileProject *d = &p->projects[p->projectCount++];
      d->id = jsonGetInt(item, "id");
      d->year = jsonGetInt(item, "year");
      PROFILE_TEXT(d->title, item, "title");
      PROFILE_TEXT(d->url, item, "url");
    }
  }
  const JsonValue *comments = jsonGet(o, "comments");
  if (comments && comments->kind == JSON_ARRAY) {
    for (uint32_t i = 0; i < comments->count && p->commentCount < PROFILE_ITEMS_MAX; i++) {
      const JsonValue *item = comments->values[i];
      ProfileComment *d = &p->comments[p->commentCount++];
      d->id = jsonGetInt(item, "id");
      d->userId = jsonGetInt(item, "user_id");
      d->canRemove = profileFlag(item, "can_remove");
      PROFILE_TEXT(d->author, item, "author");
      PROFILE_TEXT(d->avatarUrl, item, "avatar_url");
      PROFILE_TEXT(d->url, item, "url");
      PROFILE_TEXT(d->text, item, "text");
      profileDateText(d->dateText, sizeof d->dateText, forumDateParse(jsonGetString(item, "date")));
    }
  }
}

// Returns 0 without a cache folder, for ids below 1 and when the path would be cut short, so
// callers skip the cache instead of using a wrong file. User 42 gets "profile-42.json".
static int profileCachePath(const ProfileState *s, int userId, char *out, size_t size) {
  if (!s->cacheFolder[0] || userId <= 0) return 0;
  int n = snprintf(out, size < 1200 ? size : 1200, "%s/profile-%d.json", s->cacheFolder, userId);
  return n > 0 && (size_t)n < (size < 1200 ? size : 1200);
}

// Empties everything but the cache folder, the arena and the owner's account.
static void profileEmpty(ProfileState *s) {
  // Pending requests belong to the user being left; kept open, their replies would be taken as the
  // next user's.
  httpClose(s->fetch);
  httpClose(s->removal);
  s->fetch = nullptr;
  s->removal = nullptr;
  s->state = PROFILE_NONE;
  s->userId = 0;
  s->lastFetchNs = 0;
  s->error[0] = 0;
  s->removalError[0] = 0;
  profileParse(s, nullptr);
}

// Can be called repeatedly: a running request and the 60-second limit keep it from sending more.
// It does nothing while signed out.
void profileFetch(ProfileState *s, int userId, int force) {
  if (userId <= 0 || !s->account || !s->account->signedIn) return;
  int own = profileOwn(s, userId);
  if (userId != s->userId) {
    // This also zeroes the last fetch time, so the 60-second limit never holds back a newly chosen
    // user.
    profileEmpty(s);
    s->userId = userId;
    char path[1200];
    // One's own profile is not taken from the cache here; for others the cached copy is shown
    // while the request runs.
    if (!own && profileCachePath(s, userId, path, sizeof path)) {
      Arena *arena = arenaCreate(65536);
      const JsonValue *root = arena ? jsonLoadFile(path, arena) : nullptr;
      if (profileIsProfile(root)) {
        profileParse(s, root);
        s->state = PROFILE_READY;
      }
      // The profile holds copies of its texts, so the parsed tree can go at once.
      arenaFree(arena);
    }
  }
  if (s->fetch) return;
  uint64_t now = timeNowNs();
  if (!force) {
    // Without force, one's own profile is only marked as loading and no request is sent from here.
    if (own) {
      if (s->state == PROFILE_NONE) s->state = PROFILE_LOADING;
      return;
    }
    // The time is set both when a request starts and when its reply arrives, failed ones included,
    // so failures are not retried at once either.
    if (s->lastFetchNs && now - s->lastFetchNs < kRefetchNs) return;
  }
  s->error[0] = 0;
  char path[32];
  if (own) strCopy(path, "profile", sizeof path);
  else snprintf(path, sizeof path, "profile/%d", userId);
  ApiRequest r = {};
  r.method = HTTP_GET;
  r.path = path;
  r.contentType = "application/json";
  r.timeout = 15;
  s->fetch = apiRequest(s->account, &r);
  // A profile already on show keeps its ready state during the refresh, and also when the request
  // cannot start.
  if (s->state != PROFILE_READY) {
    s->state = s->fetch ? PROFILE_LOADING : PROFILE_FAILED;
    if (!s->fetch) strCopy(s->error, kCannotStart, sizeof s->error);
  }
  s->lastFetchNs = now;
}

// Allowed only while one's own profile is open and no other removal runs. Returns 1 once the
// request has started; the outcome arrives through profilePoll.
int profileCommentRemove(ProfileState *s, int commentId) {
  if (s->removal || !profileOwn(s, s->userId)) return 0;
  s->removalError[0] = 0;
  char path[64];
  snprintf(path, sizeof path, "profile/comment/%d/remove", commentId);
  ApiRequest r = {};
  r.method = HTTP_POST;
  r.path = path;
  r.contentType = "application/json";
  r.body = "{}";
  r.bodySize = 2;
  r.timeout = 15;
  s->removal = apiRequest(s->account, &r);
  if (!s->removal) strCopy(s->removalError, kCannotStart, sizeof s->removalError);
  return s->removal != nullptr;
}

int profilePoll(ProfileState *s) {
  if (!s->fetch && !s->removal) return 0;
  if (!s->arena) s->arena = arenaCreate(65536);
  // The requests stay open when no arena can be made, so the next poll tries again.
  if (!s->arena) return 0;
  int result = 0;
  if (s->fetch) {
    int status = 0;
    JsonValue *root = nullptr;
    const char *text = apiReplyRead(s->fetch, &status, s->arena, &root);
    // No text means the reply is not there yet, and the request is left for a later poll.
    if (text) {
      if (status == 200 && profileIsProfile(root)) {
        const char *body = nullptr;
        size_t length = 0;
        // Fetches the raw body, because the cache stores the reply as received and a later load
        // goes through the same check and parser. This has to happen before the request is closed.
        httpPoll(s->fetch, nullptr, &body, &length);
        char path[1200];
        if (body && length && profileCachePath(s, s->userId, path, sizeof path)) fileWrite(path, body, length);
        profileParse(s, root);
        s->state = PROFILE_READY;
      } else if (s->state != PROFILE_READY) {
        s->state = PROFILE_FAILED;
        strCopy(s->error, text[0] ? text : "HTTP error", sizeof s->error);
        KVT_LOG(LOG_WARN, PROFILE_SRC, "profile: the request failed with status %d: %s", status, s->error);
      }
      // Everything needed from the reply has been copied by now, so the request can be closed and
      // the arena emptied for the next one.
      s->lastFetchNs = timeNowNs();
      httpClose(s->fetch);
      s->fetch = nullptr;
      arenaReset(s->arena);
      result = 1;
    }
  }
  if (s->removal) {
    int status = 0;
    JsonValue *root = nullptr;
    const char *text = apiReplyRead(s->removal, &status, s->arena, &root);
    if (text) {
      char error[160];
      // Copied first, because the request and the arena behind the reply are released before the
      // text is used.
      strCopy(error, text[0] ? text : "HTTP error", sizeof error);
      httpClose(s->removal);
      s->removal = nullptr;
      arenaReset(s->arena);
      if (status == 200) {
        // Removal works only on one's own profile, which is fetched only when forced; the new copy
        // then arrives without the comment and with current counts.
        profileFetch(s, s->userId, 1);
      } else {
        strCopy(s->removalError, error, sizeof s->removalError);
        KVT_LOG(LOG_WARN, PROFILE_SRC, "profile: removing a comment failed with status %d: %s", status, error);
      }
      return 1;
    }
  }
  return result;
}

// Frees the requests and the arena but leaves the profile's values in place. With the pointers
// nulled a second call has nothing left to free, and a later poll makes a new arena.
void profileRelease(ProfileState *s) {
  httpClose(s->fetch);
  httpClose(s->removal);
  s->fetch = nullptr;
  s->removal = nullptr;
  arenaFree(s->arena);
  s->arena = nullptr;
}
