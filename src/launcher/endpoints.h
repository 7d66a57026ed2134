// Network endpoints of the launcher: built-in defaults, overridden by the settings file
// "endpoints.txt" in the program folder. Every module takes its addresses from here.
//
// Settings file: UTF-8 text, one setting a line, `key = "value"`. Blank lines and lines whose
// first non-blank character is '#' are skipped. The value is in double quotes and holds no
// quote, backslash or control character. Keys:
//   hub_site          the hub's site address, ends with '/' (one is added when missing)
//   hub_host          the hub's host name, as compared with picture addresses
//   signup_page       the hub's sign-up page, opened in the browser
//   file_server       the game-file server's base address (server and the folder "KVT/")
//   file_mirror       the mirror's base address (same layout)
//   release_folder    the folder holding "release.json", its signature and the package
//   video_thumb_base  the video site's thumbnail base address, without a trailing '/'
//   privacy_page      the hub's privacy statement page, opened in the browser
//   community_invite  the community chat's invite address, opened in the browser
//   video_watch       the video site's watch address; the video id follows it
//   video_embed       the video site's privacy-enhanced embed address; the video id follows it
//   stun_server_1     host:port of the first STUN server
//   stun_server_2     host:port of the second
//   runtime.NAME      download address of the runtime pack file NAME
// Addresses must begin with "http://" or "https://". A line that does not parse, an unknown
// key or a value that does not fit is logged and skipped; the built-in value then stays.
#pragma once
#include <stddef.h>

enum { ENDPOINTS_RUNTIME_MAX = 32, ENDPOINTS_STUN_COUNT = 2 };

struct EndpointRuntime {
  char name[64];
  char url[400];
};

struct Endpoints {
  char hubSite[256];
  char hubHost[128];
  char signupPage[256];
  char fileServer[256];
  char fileMirror[256];
  char releaseFolder[256];
  char videoThumbBase[128];
  char privacyPage[256];
  char communityInvite[256];
  char videoWatch[128];
  char videoEmbed[128];
  char stunServers[ENDPOINTS_STUN_COUNT][128];
  int runtimeCount;
  EndpointRuntime runtime[ENDPOINTS_RUNTIME_MAX];
};

// The settings in force (the built-in defaults until a file is loaded).
const Endpoints *endpointsGet(void);
// Fills the built-in defaults.
void endpointsDefaults(Endpoints *endpoints);
// Applies settings text over the record (a leading byte-order mark is skipped); returns the number
// of lines skipped (0 = all applied).
int endpointsParse(Endpoints *endpoints, const char *text, size_t length);
// Resets to the defaults, then applies "%s/endpoints.txt" of the folder when it exists;
// a null folder means the folder of the running program. Returns 1 when a file was read.
int endpointsLoad(const char *folder);
// The folder endpointsLoad looked in ("" before it ran); other settings files lie beside it.
const char *endpointsFolder(void);
// The address of a runtime pack file: its setting when one is given, else the built-in one.
const char *endpointsRuntimeUrl(const char *fileName, const char *builtIn);
// 1 when the address goes over HTTPS or to a loopback host (127.0.0.0/8, localhost, [::1]).
int endpointsSecureOrLoopback(const char *url);
