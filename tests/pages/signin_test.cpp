// The sign-in form's checks before anything is sent.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pages/signin.h"

// Runs filled-in forms through the check and compares its verdict and the field to focus. A result
// of -1 lets the form through; otherwise the number tells which complaint applies. Mode 0 needs
// just a user name that is not blank and a password of any length, while mode 1 also demands the
// name, e-mail and both consents, and then tests the form of each text.
TEST(SignInCheck, FormTable) {
  struct Case {
    int mode;
    const char *username, *name, *email, *password;
    int ageOk, privacyOk;
    int want, focus;
  } cases[] = {
      {0, "demo", "", "", "x", 0, 0, -1, 0},
      {0, "", "", "", "x", 0, 0, 125, SIGNIN_USERNAME},
      {0, "  ", "", "", "x", 0, 0, 125, SIGNIN_USERNAME},
      {0, "demo", "", "", "", 0, 0, 125, SIGNIN_PASSWORD},
      {1, "demo", "D", "a@b.c", "12345678", 1, 1, -1, 0},
      {1, "demo", "D", "a@b.c", "12345678", 1, 0, 123, SIGNIN_PASSWORD},
      {1, "demo", "", "a@b.c", "12345678", 1, 1, 123, SIGNIN_NAME},
      {1, "demo", "D", "", "12345678", 1, 1, 123, SIGNIN_EMAIL},
      {1, "dämo", "D", "a@b.c", "12345678", 1, 1, 126, SIGNIN_USERNAME},
      {1, "demo", "D", "a@b", "12345678", 1, 1, 127, SIGNIN_EMAIL},
      {1, "demo", "D", "a@b.c", "1234567", 1, 1, 128, SIGNIN_PASSWORD},
      {1, "demo", "D", "a@b.c", "ääääääää", 1, 1, -1, 0},  // eight characters of two bytes
  };
  for (const Case &c : cases) {
    SignInForm f;
    memset(&f, 0, sizeof f);
    f.mode = c.mode;
    snprintf(f.username, sizeof f.username, "%s", c.username);
    snprintf(f.name, sizeof f.name, "%s", c.name);
    snprintf(f.email, sizeof f.email, "%s", c.email);
    snprintf(f.password, sizeof f.password, "%s", c.password);
    f.ageOk = c.ageOk;
    f.privacyOk = c.privacyOk;
    // Compared only for refused forms; the 0 in the accepted rows is filler.
    int focus = -1;
    EXPECT_EQ(signInCheck(&f, &focus), c.want) << c.username << " " << c.email << " " << c.password;
    if (c.want >= 0) {
      EXPECT_EQ(focus, c.focus) << c.username << " " << c.email;
    }
  }
}

// Sixty characters is the longest name. Besides letters and digits, the underscore, dot, hyphen,
// at sign and space pass, but not a plus or a letter outside ASCII.
TEST(SignInCheck, UserNameRule) {
  EXPECT_TRUE(signInUsernameValid(std::string(60, 'a').c_str()));
  EXPECT_FALSE(signInUsernameValid(std::string(61, 'a').c_str()));
  EXPECT_TRUE(signInUsernameValid("a_b.c-d@e f9"));
  EXPECT_FALSE(signInUsernameValid("a+b"));
  EXPECT_FALSE(signInUsernameValid("ä"));
}

TEST(SignInCheck, EmailTable) {
  struct Case {
    const char *email;
    int ok;
  } cases[] = {
      {"a@b.c", 1},   {"@b.c", 0},     {"a@.b.c", 0},  {"a@bc", 0},     {"a@b..c", 0},
      {"a@b@c.d", 0}, {"a b@c.d", 0},  {"a@b.", 0},    {"a@", 0},       {"a\x7f@b.c", 0},
      {"a@b.c.", 1},  {"x.y@sub.example.fi", 1},
  };
  for (const Case &c : cases) EXPECT_EQ(signInEmailValid(c.email), c.ok) << c.email;
  // Well formed but 255 characters long (250 + 5), so length alone refuses it.
  EXPECT_FALSE(signInEmailValid((std::string(250, 'a') + "@b.cd").c_str()));
}
