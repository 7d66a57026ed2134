// Pages: the sign-in and account creation panel of the signed-out main window.
#pragma once
#include <stdint.h>

#include "controls/textbox.h"
#include "launcher/launcher.h"

enum SignInField { SIGNIN_USERNAME = 0, SIGNIN_NAME = 1, SIGNIN_EMAIL = 2, SIGNIN_PASSWORD = 3 };

struct SignInForm {
  int32_t mode;  // 0 sign in, 1 create an account
  TextBoxState usernameBox, nameBox, emailBox, passwordBox;
  char username[128];
  char name[128];
  char email[256];
  char password[256];
  int32_t showPassword;
  int32_t ageOk, privacyOk;
  int32_t focusArmed;
  uint32_t modeSelection;
};

// Checks the form before a request: -1 when it may be sent, else the uiTexts row of the
// refusal with the field to focus in *focus. Trims the text fields in place first.
int signInCheck(SignInForm *form, int *focus);
// 1 when the address may be sent for an account: shorter than 255 bytes, one '@' not first,
// a domain not starting with '.', without "..", with a '.' followed by something, no space,
// control byte or 127.
int signInEmailValid(const char *email);
// 1 when the user name has at most 60 bytes of ASCII letters, digits, space and "_.-@".
int signInUsernameValid(const char *username);
// Checks and sends the form (sign in or create an account); the password is zeroed after a send.
// 1 when a request started.
int signInSubmit(Launcher *l, SignInForm *form);
// The panel, centred in the main window.
void signInPanelDraw(Context *ctx, Launcher *l, SignInForm *form);
// Zeroes the password and turns the show-password toggle off.
void signInPasswordClear(SignInForm *form);
