// Hub user profiles: the profile record, its request state, fetching, the reply poller and the
// cache file "%s/profile-%d.json". Main thread only. (Drawing is the pages' part.)
#pragma once
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct Arena;
struct JsonValue;

enum { PROFILE_ITEMS_MAX = 50 };

struct ProfileProject {
  int32_t id;
  int32_t year;
  char title[120];
  char url[256];
};

struct ProfileComment {
  int32_t id;
  int32_t userId;
  int32_t canRemove;
  char author[64];
  char avatarUrl[512];
  char url[256];
  char text[520];
  char dateText[24];  // "%d.%d.%d %d:%02d" local time of the "date" member, or empty
  float height;       // measured by the pages
};

struct Profile {
  char name[96];
  char login[64];
  char avatarUrl[512];
  char topClass[48];
  char town[104];
  char url[256];
  char editUrl[256];
  char story[4100];
  char traits[2100];
  int32_t joined;
  int32_t level;
  int32_t xp;
  int32_t xpNext;
  int32_t topics;
  int32_t replies;
  int32_t projectCount;
  ProfileProject projects[PROFILE_ITEMS_MAX];
  int32_t commentCount;
  ProfileComment comments[PROFILE_ITEMS_MAX];
};

// 0 nothing, 1 loading, 2 ready, 3 failed.
enum { PROFILE_NONE = 0, PROFILE_LOADING = 1, PROFILE_READY = 2, PROFILE_FAILED = 3 };

struct ProfileState {
  int32_t state;
  int32_t userId;
  uint64_t lastFetchNs;
  char cacheFolder[1100];  // empty: no cache file is kept
  char error[160];
  HttpHandle *fetch;
  HttpHandle *removal;
  char removalError[160];
  Profile profile;
  float measuredWidth;
  Arena *arena;             // 64 KiB chunks, made on first use
  const Account *account;   // the signed-in user, set by the owner
};

// Selects the profile of a user and requests it (own profile only when forced; another user's
// when forced or 60 s after the last request).
void profileFetch(ProfileState *state, int userId, int force);
// Finishes the fetch or removal request; 1 when one finished in this call.
int profilePoll(ProfileState *state);
// Fills the profile from a reply object; null empties it.
void profileParse(ProfileState *state, const JsonValue *object);
// Starts POST "profile/comment/%d/remove" for the signed-in user's own profile; 0 when refused.
int profileCommentRemove(ProfileState *state, int commentId);
// Closes both requests and frees the arena.
void profileRelease(ProfileState *state);
