/*
 * Checks how a settings file is laid over the built-in addresses and which addresses count as
 * https or loopback. endpointsDefaults fills a record, then endpointsParse changes the keys it
 * accepts and returns the number of lines it skipped. That order matters, because keys the text
 * does not set keep what the record held. endpointsLoad does the same from a folder for the
 * process-wide record that endpointsGet and endpointsRuntimeUrl read.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/endpoints.h"
#include "log_capture.h"
#include "testkit.h"

TEST(Endpoints, SettingsFileOverridesDefaults) {
  Endpoints e;
  endpointsDefaults(&e);
  EXPECT_EQ(strncmp(e.hubSite, "https://", 8), 0);
  // Paths are joined straight onto the site, so it has to end in a slash.
  EXPECT_EQ(e.hubSite[strlen(e.hubSite) - 1], '/');
  std::string text =
      "# demo hub\r\n"
      "hub_site = \"http://127.0.0.1:8731\"\r\n"
      "  hub_host=\"127.0.0.1\"   # trailing comment\n"
      "\n"
      "file_server = \"http://127.0.0.1:8731/files/KVT/\"\n"
      "stun_server_1 = \"127.0.0.1:3478\"\n"
      "video_watch = \"http://127.0.0.1:8731/watch\"\n"
      "runtime.wine-mono.msi = \"http://127.0.0.1:8731/runtime/wine-mono.msi\"\n"
      "runtime.wine-mono.msi = \"http://127.0.0.1:8731/runtime/mono2.msi\"\n"
      "hub_site = \"ftp://x/\"\n"           // not an address: skipped, the earlier value stays
      "file_mirror = http://x/\n"           // no quotes
      "release_folder = \"a\\\"b\"\n"       // backslash
      "unknown_key = \"x\"\n"
      "signup_page = \"https://x/\" extra\n"
      "video_thumb_base = \"" + std::string(200, 'h') + "\"\n"
      "= \"x\"\n";
  int skipped = endpointsParse(&e, text.data(), text.size());
  // The ftp address, the value without quotes, the backslash, the unknown key, the text after the
  // closing quote, the 200-byte value and the empty key. Comments and blank lines are not counted.
  EXPECT_EQ(skipped, 7);
  // The file gave no final slash; the parser adds it for this key, but not for video_watch below.
  EXPECT_STREQ(e.hubSite, "http://127.0.0.1:8731/");
  EXPECT_STREQ(e.hubHost, "127.0.0.1");
  EXPECT_STREQ(e.fileServer, "http://127.0.0.1:8731/files/KVT/");
  EXPECT_STREQ(e.stunServers[0], "127.0.0.1:3478");
  EXPECT_STREQ(e.videoWatch, "http://127.0.0.1:8731/watch");
  // A second set of defaults to compare with: a skipped line must leave its key untouched, neither
  // emptied nor half written.
  Endpoints d;
  endpointsDefaults(&d);
  EXPECT_STREQ(e.fileMirror, d.fileMirror);
  EXPECT_STREQ(e.releaseFolder, d.releaseFolder);
  EXPECT_STREQ(e.signupPage, d.signupPage);
  EXPECT_STREQ(e.videoThumbBase, d.videoThumbBase);
  // The same runtime name twice fills one entry, and the later address wins.
  ASSERT_EQ(e.runtimeCount, 1);
  EXPECT_STREQ(e.runtime[0].url, "http://127.0.0.1:8731/runtime/mono2.msi");
}

TEST(Endpoints, ByteOrderMarkIsSkipped) {
  // A null hubSite means the built-in address is expected to stay.
  struct Case { std::string text; int skipped; const char *hubSite; };
  // The three-byte mark is dropped at the start of the text only. At the start of a later line it
  // becomes part of the key, which is then unknown, so that line is skipped.
  const Case cases[] = {
      {"\xEF\xBB\xBFhub_site = \"http://127.0.0.1:9/\"\n", 0, "http://127.0.0.1:9/"},
      {"\xEF\xBB\xBF# comment\r\nhub_site = \"http://127.0.0.1:9/\"\r\n", 0, "http://127.0.0.1:9/"},
      {"\xEF\xBB\xBF", 0, nullptr},
      {"hub_site = \"http://127.0.0.1:9/\"\n\xEF\xBB\xBFhub_host = \"x\"\n", 1, "http://127.0.0.1:9/"},  // only at the start
  };
  for (const Case &c : cases) {
    Endpoints e, d;
    endpointsDefaults(&e);
    endpointsDefaults(&d);
    EXPECT_EQ(endpointsParse(&e, c.text.data(), c.text.size()), c.skipped) << c.text;
    EXPECT_STREQ(e.hubSite, c.hubSite ? c.hubSite : d.hubSite) << c.text;
  }
}

TEST(Endpoints, LoadFromFolderAndRuntimeLookup) {
  std::string dir = testMakeDir("ep");
  EXPECT_EQ(endpointsLoad(dir.c_str()), 0);  // no file: defaults
  Endpoints d;
  endpointsDefaults(&d);
  EXPECT_STREQ(endpointsGet()->hubSite, d.hubSite);
  testWriteText(dir + "/endpoints.txt",
                "hub_site = \"http://localhost:9/\"\nruntime.a.zip = \"http://127.0.0.1/a.zip\"\n");
  EXPECT_EQ(endpointsLoad(dir.c_str()), 1);
  EXPECT_STREQ(endpointsGet()->hubSite, "http://localhost:9/");
  // The name is what follows "runtime." in the key; the second argument comes back only when the
  // file has no entry for that name.
  EXPECT_STREQ(endpointsRuntimeUrl("a.zip", "https://built/a.zip"), "http://127.0.0.1/a.zip");
  EXPECT_STREQ(endpointsRuntimeUrl("b.zip", "https://built/b.zip"), "https://built/b.zip");
  // A folder without the file brings the defaults back, which also keeps this test's addresses
  // from later tests.
  endpointsLoad(testMakeDir("ep-empty").c_str());
  EXPECT_STREQ(endpointsGet()->hubSite, d.hubSite);
}

TEST(Endpoints, SecureOrLoopback) {
  struct Case {
    const char *url;
    int allowed;
  } cases[] = {
      {"https://kvartelo.fi/x", 1},       {"HTTPS://kvartelo.fi/", 1},
      {"http://127.0.0.1:8731/x", 1},     {"http://127.200.3.4/", 1},
      {"http://localhost/", 1},           {"http://LOCALHOST:80/a", 1},
      {"http://[::1]:8080/", 1},          {"http://kvartelo.fi/x", 0},
      {"http://128.0.0.1/", 0},           {"http://127.0.0.1.evil.fi/", 0},
      {"http://127.0.0/", 0},             {"http://127.0.0.256/", 0},
      {"http://localhost.evil.fi/", 0},   {"http://127.0.0.1@evil.fi/", 0},
      {"http://evil.fi@127.0.0.1/", 1},   {"http://evil.fi\\@127.0.0.1/", 0},
      {"http://[::2]/", 0},               {"ftp://127.0.0.1/", 0},
      {"", 0},                            {nullptr, 0},
  };
  // Null gets a word of its own, because a null char pointer must not be streamed into the
  // message.
  for (const Case &c : cases) EXPECT_EQ(endpointsSecureOrLoopback(c.url), c.allowed) << (c.url ? c.url : "null");
}

TEST(Endpoints, PageAddressesHaveDefaultsAndSettings) {
  Endpoints e;
  endpointsDefaults(&e);
  char *fields[] = {e.privacyPage, e.communityInvite, e.videoWatch, e.videoEmbed};
  for (char *f : fields) EXPECT_EQ(strncmp(f, "https://", 8), 0) << f;
  std::string text =
      "privacy_page = \"http://127.0.0.1:1/privacy\"\n"
      "community_invite = \"http://127.0.0.1:1/invite\"\n"
      "video_watch = \"http://127.0.0.1:1/watch?v=\"\n"
      "video_embed = \"http://127.0.0.1:1/embed/\"\n"
      "video_embed = \"javascript:alert(1)\"\n";
  // Only the javascript address is skipped; video_embed keeps the value from the line before it.
  EXPECT_EQ(endpointsParse(&e, text.data(), text.size()), 1);
  EXPECT_STREQ(e.privacyPage, "http://127.0.0.1:1/privacy");
  EXPECT_STREQ(e.communityInvite, "http://127.0.0.1:1/invite");
  // No slash is added here: after "v=" it would become part of the query value.
  EXPECT_STREQ(e.videoWatch, "http://127.0.0.1:1/watch?v=");
  EXPECT_STREQ(e.videoEmbed, "http://127.0.0.1:1/embed/");
}
