/*
 * Drives sign-in, sign-up, sign-out and the saved account file against scratch folders and a
 * loopback HTTP server. A test sets the folder hook, points the hub at an address, lets
 * accountLoad fill the record from the file, starts a request and polls until it is done. The
 * hooks, the folder string and the hub address are process-wide and carry over between tests, so
 * they have to be set before accountLoad or a start call uses them. One test runs this program a
 * second time to show that another process can read what was saved.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string>

#include "../api/api_support.h"
#include "launcher/account.h"
#include "launcher/api.h"
#include "core/platform_win32.h"
#include "http_server.h"
#include "log_capture.h"

namespace {
std::string g_appData;  // what the folder hook hands out
std::string g_opened;   // the last address given to the browser hook
// Calls of the clear hook; the sign-out test sets it to 0 before it counts.
int g_cleared;

// The result is snprintf's: the length the folder needs, which is size or more when the buffer was
// too small.
int testAppData(char *buffer, int size) { return snprintf(buffer, (size_t)size, "%s", g_appData.c_str()); }
// Reports success without starting a browser. The address is copied, so the caller's buffer need
// not outlive the call.
int testOpenUrl(const char *address) {
  g_opened = address;
  return 1;
}
void testClear(void *) { g_cleared++; }

// The folder goes into g_appData because testAppData reads it at each call; savedPath then names
// the file in the newest folder.
void useHooks(const std::string &appData) {
  g_appData = appData;
  AccountHooks hooks = {testAppData, testOpenUrl, testClear, nullptr};
  accountSetHooks(&hooks);
}

// Valid only once g_appData is set. The spelling matters as well as the place: the load test
// compares this text with the account's savedFile, slashes included.
std::string savedPath() { return g_appData + "/kvt-morvi/account"; }

// Without a line end find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

::testing::AssertionResult waitSignIn(Account *a) {
  // accountPoll is nonzero on the one call that finishes a request and 0 both before and after it,
  // so a wait with no request running times out.
  return testWaitFor(
      "the sign-in to finish", 20000, [&] { return accountPoll(a) != 0; }, 5);
}
}  // namespace

// The file holds one value a line: token, user id, presence status, display name, avatar address,
// administrator flag. Lines that are missing leave 0 or an empty text.
TEST(Account, ReadsTheSavedFile) {
  // Made at run time because text protected by Windows DPAPI opens only for the user or machine
  // that protected it; a sample written into the table would fail elsewhere.
  char protectedLine[1024];
  ASSERT_TRUE(accountTokenProtect("tok-protected", protectedLine, sizeof protectedLine));
  // Longer than the 99 bytes a token keeps, to show the cut.
  std::string longToken(120, 'k');
  // Expected values after the load. Status 2 and 3 stay as read, 7 and -2 become 0, and 1 also
  // sets hidden. Any nonzero administrator number, such as 5, becomes 1.
  struct Case {
    const char *name;
    std::string file;
    // Left empty in the "token cut to 99" row, whose expected token the loop works out from
    // longToken.
    const char *token;
    int userId, status, hidden, admin;
    const char *displayName, *avatar;
  } cases[] = {
      {"token only", "plain-tok\n", "plain-tok", 0, 0, 0, 0, "", ""},
      {"byte-order mark", "\xEF\xBB\xBFplain-tok\n4\n", "plain-tok", 4, 0, 0, 0, "", ""},
      {"token without a line end", "plain-tok", "plain-tok", 0, 0, 0, 0, "", ""},
      {"all lines", "tok-1\n42\n3\nNimi Niminen\nhttps://kvartelo.fi/a.png\n1\n", "tok-1", 42, 3, 0, 1, "Nimi Niminen",
       "https://kvartelo.fi/a.png"},
      {"status 7 reads online", "tok-a\n1\n7\n\n\n0\n", "tok-a", 1, 0, 0, 0, "", ""},
      {"status 1 reads hidden", "tok-a\n1\n1\n\n\n0\n", "tok-a", 1, 1, 1, 0, "", ""},
      {"negative status", "tok-a\n1\n-2\n\n\n5\n", "tok-a", 1, 0, 0, 1, "", ""},
      {"CR LF lines", "tok-a\r\n12\r\n2\r\nN\r\nA\r\n0\r\n", "tok-a", 12, 2, 0, 0, "N", "A"},
      {"protected token", std::string(protectedLine) + "\n9\n0\nP\n\n0\n", "tok-protected", 9, 0, 0, 0, "P", ""},
      {"protected line damaged", "dpapi1:AAAA\n9\n2\nP\n\n1\n", "", 9, 2, 0, 1, "P", ""},
      {"no token", "\n5\n0\nX\n\n1\n", "", 5, 0, 0, 1, "X", ""},
      {"token cut to 99", longToken + "\n", "", 0, 0, 0, 0, "", ""},
      {"token of invalid UTF-8 dropped", "ab\xc3\x28\n5\n0\nX\n\n0\n", "", 5, 0, 0, 0, "X", ""},
      {"token with a control byte dropped", "a\x01" "b\n5\n0\nX\n\n0\n", "", 5, 0, 0, 0, "X", ""},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = testMakeDir("appdata");
    useHooks(dir);
    testMakeDir("unused");
    // accountLoad would create this folder too, but the file has to be in it before the load.
    CreateDirectoryA((dir + "/kvt-morvi").c_str(), nullptr);
    testWriteText(savedPath(), c.file);
    Account a;
    // Nonzero filling, so a field that accountLoad forgets to set shows up in the checks and does
    // not pass by chance as 0 or an empty text.
    memset(&a, 0x55, sizeof a);
    accountLoad(&a);
    std::string wantToken = c.token;
    // The 120 bytes in the file come back as the first 99.
    if (std::string(c.name) == "token cut to 99") wantToken = longToken.substr(0, 99);
    EXPECT_EQ(a.token, wantToken);
    // The token alone decides this: the "no token" row keeps user id 5 and the administrator flag,
    // yet is not signed in.
    EXPECT_EQ(a.signedIn, wantToken.empty() ? 0 : 1);
    EXPECT_EQ(a.userId, c.userId);
    EXPECT_EQ(a.presenceStatus, c.status);
    EXPECT_EQ(a.hidden, c.hidden);
    EXPECT_EQ(a.administrator, c.admin);
    EXPECT_STREQ(a.displayName, c.displayName);
    EXPECT_STREQ(a.avatarUrl, c.avatar);
    EXPECT_EQ(a.signInRequest, nullptr);
    EXPECT_EQ(a.signInError[0], 0);
    EXPECT_EQ(std::string(a.savedFile), savedPath());
    // A token read in the clear is stored protected at once.
    std::string now = testReadFile(savedPath());
    // Rows without a token are left out: a search for an empty text matches at position 0, so the
    // npos check would fail.
    if (!wantToken.empty()) {
      // rfind from position 0 can match only at the start, which makes it a prefix test: 0 when
      // the line begins with the mark, npos otherwise.
      EXPECT_EQ(firstLine(now).rfind("dpapi1:", 0), 0u) << now;
      EXPECT_EQ(now.find(wantToken), std::string::npos);
    }
  }
}

TEST(Account, MissingFolderAndUnwritableFile) {
  // Two missing levels, with the account's own folder as a third below them. Loading creates the
  // folders but no file, since there is no token to store.
  std::string dir = testMakeDir("appdata") + "/deeper/still";
  useHooks(dir);
  Account a;
  accountLoad(&a);  // creates every component
  EXPECT_FALSE(a.signedIn);
  EXPECT_TRUE(testFileExists(dir + "/kvt-morvi"));
  EXPECT_FALSE(testFileExists(savedPath()));
  TestLogCapture log;
  // The folder "missing" does not exist, and accountSave, unlike accountLoad, does not create it.
  // The save returns 0 and logs the path.
  strcpy(a.savedFile, (dir + "/missing/account").c_str());
  strcpy(a.token, "x");
  EXPECT_FALSE(accountSave(&a));
  EXPECT_TRUE(log.contains("account: cannot write " + dir + "/missing/account")) << log.text();
}

// The rows show how an error text is chosen: a known code in the body comes first, then the status
// for this kind of request, then the general text. With status 400 a sign-up gets the e-mail text
// for existing_user_email, but the "check your details" text for the unknown code "other".
TEST(Account, SignInOutcomes) {
  struct Case {
    const char *name;
    // Picks the request, and with it the meaning of a status: 401 is a wrong password at login but
    // a bad answer at sign-up, and 409 means a taken name or address only at sign-up.
    int signUp;
    int status;  // 0: no server at all
    std::string body;
    int signedIn;
    const char *error;
    // A part of the expected log text; null where the row does not check the log.
    const char *log;
  } cases[] = {
      {"login 200", 0, 200,
       R"({"token":"tk-1","user_id":42,"display_name":"Pelaaja","avatar_url":"https://a/b.png",)"
       R"("is_admin":true})",
       1, "", "account: logged in as Pelaaja"},
      {"sign-up 200", 1, 200, R"({"token":"tk-2","display_name":"Uusi"})", 1, "",
       "account: registered and logged in as Uusi"},
      {"200 without token", 0, 200, R"({"display_name":"x"})", 0, "Palvelin ei vastannut oikein.",
       "account: login failed with status 200: HTTP error"},
      {"200 empty token", 0, 200, R"({"token":""})", 0, "Palvelin ei vastannut oikein.", nullptr},
      {"token of invalid UTF-8", 0, 200, "{\"token\":\"ab\xc3\x28\"}", 0, "Palvelin ei vastannut oikein.",
       "account: login failed: the hub's token cannot be sent in a request header"},
      {"token with a control byte", 0, 200, R"({"token":"a\u0001b"})", 0, "Palvelin ei vastannut oikein.",
       "cannot be sent in a request header"},
      {"token with a tab", 1, 200, R"({"token":"a\tb"})", 0, "Palvelin ei vastannut oikein.",
       "account: sign-up failed: the hub's token cannot be sent"},
      {"token with CR LF", 0, 200, R"({"token":"a\r\nX-Other: 1"})", 0, "Palvelin ei vastannut oikein.",
       "cannot be sent in a request header"},
      {"token longer than the record", 0, 200, R"({"token":")" + std::string(100, 't') + R"("})", 0,
       "Palvelin ei vastannut oikein.", "cannot be sent in a request header"},
      {"token of 99 bytes", 0, 200, R"({"token":")" + std::string(99, 't') + R"("})", 1, "", "account: logged in"},
      {"token in UTF-8", 0, 200, "{\"token\":\"t\xc3\xa4\"}", 1, "", "account: logged in"},
      {"login 401", 0, 401, R"({"message":"Wrong"})", 0, "Väärä käyttäjätunnus tai salasana.",
       "account: login failed with status 401: Wrong"},
      {"sign-up 401", 1, 401, "", 0, "Palvelin ei vastannut oikein.",
       "account: sign-up failed with status 401: HTTP error"},
      {"code existing_user_login", 1, 409, R"({"code":"existing_user_login"})", 0,
       "Käyttäjätunnus on jo käytössä.", nullptr},
      {"code existing_user_email", 1, 400, R"({"code":"existing_user_email"})", 0,
       "Sähköpostiosoite on jo käytössä.", nullptr},
      {"code email_blocked", 1, 400, R"({"code":"email_blocked"})", 0, "Sähköpostiosoite ei ole sallittu.", nullptr},
      {"code email", 1, 400, R"({"code":"email"})", 0, "Sähköpostiosoite ei kelpaa.", nullptr},
      {"code username", 1, 400, R"({"code":"username"})", 0,
       "Käyttäjätunnus: enintään 60 merkkiä, kirjaimet, numerot, välilyönti ja merkit _ . - @.", nullptr},
      {"code password", 1, 400, R"({"code":"password"})", 0, "Salasana tarvitsee vähintään 8 merkkiä.", nullptr},
      {"code consent", 0, 400, R"({"code":"consent"})", 0, "Täytä kaikki kentät ja rastita molemmat kohdat.",
       nullptr},
      {"code empty, sign-up", 1, 400, R"({"code":"empty"})", 0, "Täytä kaikki kentät ja rastita molemmat kohdat.",
       nullptr},
      {"code empty, login", 0, 400, R"({"code":"empty"})", 0, "Anna käyttäjätunnus ja salasana.", nullptr},
      {"code rate", 0, 403, R"({"code":"rate"})", 0, "Liian monta yritystä. Yritä myöhemmin uudelleen.", nullptr},
      {"code credentials", 0, 403, R"({"code":"credentials"})", 0, "Väärä käyttäjätunnus tai salasana.", nullptr},
      {"status 429", 1, 429, "", 0, "Liian monta yritystä. Yritä myöhemmin uudelleen.", nullptr},
      {"sign-up 409", 1, 409, "", 0, "Käyttäjätunnus tai sähköposti on jo käytössä.", nullptr},
      {"login 409", 0, 409, "", 0, "Palvelin ei vastannut oikein.", nullptr},
      {"sign-up 400", 1, 400, R"({"code":"other"})", 0, "Tarkista käyttäjätunnus, sähköposti ja salasana.", nullptr},
      {"login 400", 0, 400, "", 0, "Palvelin ei vastannut oikein.", nullptr},
      {"login 404", 0, 404, "", 0, "Palvelin ei vastannut oikein.", nullptr},
      {"sign-up 404", 1, 404, "",  0,
       "Sivusto ei vielä tue tilin luontia launcherissa. Rekisteröitymissivu avattiin selaimeen.",
       "account: the website has no launcher/register, the sign-up page was opened"},
      {"no connection", 0, 0, "", 0, "Ei yhteyttä.", "account: login failed with status 0: no connection"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row; otherwise the file saved by an earlier success would upset the
    // check that a failed attempt leaves none.
    useHooks(testMakeDir("appdata"));
    g_opened.clear();
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) {
      TestHttpReply r;
      r.status = c.status;
      r.body = c.body;
      return r;
    }));
    // Read before the stop, so the "no connection" row still has a well-formed address, of a port
    // where nothing listens any more.
    std::string site = server.url("/");
    if (c.status == 0) server.stop();
    // Has to come before the start call, which takes the hub's address from these settings.
    apiTestPointHubAt(site);
    Account a;
    accountLoad(&a);
    a.presenceStatus = PRESENCE_AWAY;
    // Starts after the load, so the captured text belongs to the sign-in alone.
    TestLogCapture log;
    int started = c.signUp ? accountSignUpStart(&a, "kayttaja", "Nimi", "a@b.fi", "salasana-123", 1, 1)
                           : accountSignInStart(&a, "kayttaja", "salasana-123");
    ASSERT_TRUE(started);
    EXPECT_EQ(a.signUp, c.signUp);
    EXPECT_EQ(accountSignInStart(&a, "again", "x"), 0);  // one request at a time
    ASSERT_TRUE(waitSignIn(&a));
    EXPECT_EQ(a.signInRequest, nullptr);
    EXPECT_EQ(a.signedIn, c.signedIn);
    EXPECT_STREQ(a.signInError, c.error);
    // A failed attempt writes no file, even when the hub answered 200 with a token that was
    // refused.
    EXPECT_EQ(testFileExists(savedPath()), c.signedIn == 1);
    // Raised by a successful sign-in only; writing presenceStatus directly, as above, does not
    // raise it.
    EXPECT_EQ(a.presenceChanged, c.signedIn);
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    // Holds for each row, so neither the success line nor a failure line may carry the password.
    EXPECT_FALSE(log.contains("salasana-123"));
    // Only a sign-up answered with 404 opens the browser, at the signup_page that
    // apiTestPointHubAt wrote: the site followed by "signup/".
    EXPECT_EQ(g_opened, c.signUp && c.status == 404 ? site + "signup/" : "");
    // A result is reported once; with no request left the poll gives 0.
    EXPECT_EQ(accountPoll(&a), 0);
    server.stop();
  }
}

// Members of the wrong type are passed over without failing the sign-in. A boolean is_admin
// settles the flag, even when false; otherwise an "administrator" entry in a roles array does, and
// roles given as a plain string counts for nothing.
TEST(Account, SignInReplyMembers) {
  struct Case {
    std::string body;
    // Numbers are clamped to the int range and lose their fraction: 3e10 gives 2147483647 and 12.9
    // gives 12. The string "12" is not a number and gives 0.
    int userId, admin;
    // Cut at the first line break. The saved file has one value a line, so a second line here
    // would push the avatar address and the administrator flag out of place.
    const char *name;
  } cases[] = {
      {R"({"token":"t","is_admin":false,"roles":["administrator"]})", 0, 0, ""},
      {R"({"token":"t","roles":["editor","administrator"]})", 0, 1, ""},
      {R"({"token":"t","is_admin":"yes","roles":["administrator"]})", 0, 1, ""},
      {R"({"token":"t","is_admin":1,"roles":"administrator"})", 0, 0, ""},
      {R"({"token":"t","user_id":3e10})", 2147483647, 0, ""},
      {R"({"token":"t","user_id":-3e10})", -2147483647 - 1, 0, ""},
      {R"({"token":"t","user_id":"12","display_name":7})", 0, 0, ""},
      {R"({"token":"t","user_id":12.9,"display_name":"Rivi\nkaksi"})", 12, 0, "Rivi"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.body);
    useHooks(testMakeDir("appdata"));
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) {
      TestHttpReply r;
      r.body = c.body;
      return r;
    }));
    apiTestPointHubAt(server.url("/"));
    Account a;
    accountLoad(&a);
    ASSERT_TRUE(accountSignInStart(&a, "u", "p"));
    ASSERT_TRUE(waitSignIn(&a));
    EXPECT_TRUE(a.signedIn);
    EXPECT_EQ(a.userId, c.userId);
    EXPECT_EQ(a.administrator, c.admin);
    EXPECT_STREQ(a.displayName, c.name);
    // What was saved reads back the same.
    Account b;
    // b is filled from the file alone, so equal values show that the save wrote the clamped id and
    // the shortened name.
    accountLoad(&b);
    EXPECT_STREQ(b.token, "t");
    EXPECT_EQ(b.userId, c.userId);
    EXPECT_EQ(b.administrator, c.admin);
    EXPECT_STREQ(b.displayName, c.name);
    server.stop();
  }
}

TEST(Account, RequestBodiesAreEscapedJson) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) {
    TestHttpReply r;
    // A refusal ends each attempt without a token, and the same record can then start the next
    // one.
    r.status = 401;
    return r;
  }));
  apiTestPointHubAt(server.url("/"));
  useHooks(testMakeDir("appdata"));
  Account a;
  accountLoad(&a);
  ASSERT_TRUE(accountSignInStart(&a, "a\"b\\c\n", "p%s\x01"));
  ASSERT_TRUE(waitSignIn(&a));
  // The last two arguments are the consents; 1 and 0 become true and false in the body.
  ASSERT_TRUE(accountSignUpStart(&a, "u", R"(N")", "e@x", "pw", 1, 0));
  ASSERT_TRUE(waitSignIn(&a));
  // Both requests were waited for in turn, so the list is complete and the login comes first.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/wp-json/kvt/v1/launcher/login");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"username":"a\"b\\c\u000a","password":"p%s\u0001"})");
  EXPECT_EQ(seen[1].target, "/wp-json/kvt/v1/launcher/register");
  EXPECT_EQ(seen[1].body,
            R"({"username":"u","name":"N\"","email":"e@x","password":"pw","age_ok":true,)"
            R"("privacy_ok":false})");
}

TEST(Account, PasswordsStayOffPlainHttpToOtherHosts) {
  // Plain http to a name that is not loopback. The settings accept it; the refusal comes when a
  // request with a password is about to start.
  apiTestPointHubAt("http://hub.example/");
  useHooks(testMakeDir("appdata"));
  Account a;
  accountLoad(&a);
  TestLogCapture log;
  EXPECT_FALSE(accountSignInStart(&a, "u", "secret-pass"));
  EXPECT_EQ(a.signInRequest, nullptr);
  // Set by the start call itself. No request exists, so there is nothing to poll for.
  EXPECT_STREQ(a.signInError, "The request could not start");
  EXPECT_TRUE(log.contains("not https and not a loopback address")) << log.text();
  EXPECT_FALSE(log.contains("secret-pass"));
  EXPECT_FALSE(accountSignUpStart(&a, "u", "n", "e", "secret-pass", 1, 1));
  EXPECT_EQ(a.signInRequest, nullptr);
}

// Both ways out must leave the same cleared record; the log line for a lost session is the only
// difference checked.
TEST(Account, SignOutAndSessionLoss) {
  for (int lost = 0; lost < 2; lost++) {
    SCOPED_TRACE(lost ? "session lost" : "sign-out");
    useHooks(testMakeDir("appdata"));
    CreateDirectoryA((g_appData + "/kvt-morvi").c_str(), nullptr);
    // Each field starts with a value of its own, so the checks below can tell a cleared field from
    // one that was never set.
    testWriteText(savedPath(), "tok\n42\n2\nNimi\nhttps://a\n1\n");
    Account a;
    accountLoad(&a);
    ASSERT_TRUE(a.signedIn);
    g_cleared = 0;
    TestLogCapture log;
    if (lost) accountSessionLost(&a);
    else accountSignOut(&a);
    EXPECT_FALSE(a.signedIn);
    EXPECT_FALSE(a.administrator);
    EXPECT_EQ(a.userId, 0);
    EXPECT_STREQ(a.token, "");
    EXPECT_STREQ(a.displayName, "");
    EXPECT_STREQ(a.avatarUrl, "");
    // The chosen status, 2 in the file, outlives the sign-out while the personal fields are
    // emptied.
    EXPECT_EQ(a.presenceStatus, PRESENCE_AWAY);
    EXPECT_EQ(g_cleared, 1);
    // Left in place, the file would sign the user in again at the next load.
    EXPECT_FALSE(testFileExists(savedPath()));
    EXPECT_EQ(log.contains("account: the saved login is no longer valid"), lost == 1);
  }
}

// The child half of the test below, run in a second process.
TEST(Account, DISABLED_ChildReadsTheSavedSignIn) {
  // The parent hands over the folder and the hub's address in the environment. A run without them
  // stops at the assertion below, and the DISABLED_ prefix keeps the test out of ordinary runs.
  const char *dir = getenv("KVT_ACCOUNT_CHILD_DIR");
  const char *site = getenv("KVT_ACCOUNT_CHILD_SITE");
  ASSERT_TRUE(dir && site);
  useHooks(dir);
  Account a;
  accountLoad(&a);
  ASSERT_TRUE(a.signedIn);
  EXPECT_STREQ(a.token, "child-token-5");
  EXPECT_EQ(a.userId, 5);
  apiTestPointHubAt(site);
  ApiRequest r = {};
  r.method = HTTP_GET;
  r.path = "profile";
  r.contentType = "application/json";
  HttpHandle *h = apiRequest(&a, &r);
  ASSERT_NE(h, nullptr);
  // Only the end of the request matters here; the parent checks at its server what was sent.
  ASSERT_TRUE(testWaitFor(
      "the profile request to finish", 20000, [&] { return httpPoll(h, nullptr, nullptr, nullptr) != 0; }, 5));
  httpClose(h);
  // The same account towards a plain-http host elsewhere: no token header.
  ApiHeaderLines lines;
  ASSERT_TRUE(apiHeaders(&a, "http://hub.example/wp-json/kvt/v1/launcher/profile", "application/json", &lines));
  // The one line is the content type; a second would be the token, which this address must not
  // get.
  EXPECT_EQ(lines.count, 1);
}

// The server lives in this process and answers the child too, so its request list shows both the
// sign-in and what the child sent with the stored token.
TEST(Account, SignInSurvivesANewProcess) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &req) {
    TestHttpReply r;
    if (req.target.find("/login") != std::string::npos)
      r.body = R"({"token":"child-token-5","user_id":5,"display_name":"Viisi"})";
    else
      r.body = R"({"level":1})";
    return r;
  }));
  apiTestPointHubAt(server.url("/"));
  std::string dir = testMakeDir("appdata");
  useHooks(dir);
  Account a;
  accountLoad(&a);
  ASSERT_TRUE(accountSignInStart(&a, "viisi", "salasana"));
  ASSERT_TRUE(waitSignIn(&a));
  ASSERT_TRUE(a.signedIn);
  std::string saved = testReadFile(savedPath());
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << saved;
  EXPECT_EQ(saved.find("child-token-5"), std::string::npos);

  // Set before CreateProcessW, because with a null environment block the child gets a copy of this
  // process's variables as they are at that call.
  SetEnvironmentVariableA("KVT_ACCOUNT_CHILD_DIR", dir.c_str());
  SetEnvironmentVariableA("KVT_ACCOUNT_CHILD_SITE", server.url("/").c_str());
  wchar_t exe[1024];
  GetModuleFileNameW(nullptr, exe, 1024);
  // The program path is quoted, since a space in it would otherwise split it into two arguments.
  std::wstring cmd = LR"(")" + std::wstring(exe) +
                     LR"(" --gtest_also_run_disabled_tests --gtest_filter=Account.DISABLED_ChildReadsTheSavedSignIn)";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Waits a minute at most. A child still running then has the exit code STILL_ACTIVE, which is
  // not 0, so the check below fails.
  WaitForSingleObject(pi.hProcess, 60000);
  // Any value but 0 will do: if the exit code cannot be read, the check must not pass.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);
  auto seen = server.requests();
  // Exit code 0 alone would not prove that the child test ran, as a filter matching nothing can
  // end with 0 too; the second request does.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has("x-kvt-token"));  // the sign-in itself
  // Compared as a prefix, because the number after "t=" differs from run to run.
  EXPECT_EQ(seen[1].target.rfind("/wp-json/kvt/v1/launcher/profile?t=", 0), 0u);
  EXPECT_EQ(seen[1].header("x-kvt-token"), "child-token-5");
}

namespace {
std::wstring g_shellOpened;
int recordShellOpen(const wchar_t *target) {
  g_shellOpened = target;
  return 1;
}
}  // namespace

TEST(Account, SignUpPageGoesThroughThePlatformBrowserCall) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) {
    TestHttpReply r;
    r.status = 404;
    return r;
  }));
  apiTestPointHubAt(server.url("/"));
  g_appData = testMakeDir("appdata");
  AccountHooks hooks = {testAppData, nullptr, nullptr, nullptr};  // the browser call stays the platform's
  accountSetHooks(&hooks);
  // platformShellOpen is a function pointer shared by the whole program, so its old value is kept
  // and put back for later tests.
  int (*saved)(const wchar_t *) = platformShellOpen;
  platformShellOpen = recordShellOpen;
  Account a;
  accountLoad(&a);
  ASSERT_TRUE(accountSignUpStart(&a, "u", "n", "e@x", "pw-12345", 1, 1));
  ASSERT_TRUE(waitSignIn(&a));
  // Put back only after the wait, because the page is opened while the poll handles the 404 reply.
  platformShellOpen = saved;
  std::string want = server.url("/") + "signup/";
  // Widening byte by byte is right only for ASCII, which this address is.
  EXPECT_EQ(g_shellOpened, std::wstring(want.begin(), want.end()));
  EXPECT_FALSE(a.signedIn);
}
