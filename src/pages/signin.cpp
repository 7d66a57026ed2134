// Pages: the sign-in and account creation panel of the signed-out main window.
#include "pages/signin.h"

#include <windows.h>
#include <string.h>

#include "controls/button.h"
#include "controls/checkbox.h"
#include "controls/frame.h"
#include "launcher/endpoints.h"
#include "pages/nav.h"
#include "pages/ui.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Draws the sign-in and account creation panel, checks what was typed and starts the account
// request. The panel is redrawn each frame from the form; a submit from a field or the main button
// goes to signInSubmit, which lets signInCheck trim the text and pick a refusal before anything is
// sent. Refusals and start failures land in the account's signInError, which the panel shows under
// the button. While a request is running, neither the mode nor a new submit is accepted. The
// trimming here works inside the caller's buffer, so the text never grows.
static void signInTrim(char *text) {
  size_t n = strlen(text), start = 0;
  while (start < n && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
    start++;
  while (n > start && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
    n--;
  memmove(text, text + start, n - start);
  text[n - start] = 0;
}

// An empty name passes here; signInCheck refuses it earlier. Letters outside ASCII fail, as none
// of their UTF-8 bytes is in the list.
int signInUsernameValid(const char *u) {
  size_t n = strlen(u);
  if (n > 60) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = u[i];
    int ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
             c == '.' || c == '-' || c == '@';
    if (!ok) return 0;
  }
  return 1;
}

int signInEmailValid(const char *e) {
  size_t n = strlen(e);
  if (n >= 255) return 0;
  // The cast keeps bytes from 128 up out of the control range, where a signed char would make them
  // negative.
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)e[i] <= 32 || (unsigned char)e[i] == 127) return 0;
  const char *at = strchr(e, '@');
  if (!at || at == e) return 0;
  const char *domain = at + 1;
  if (!domain[0] || domain[0] == '.' || strchr(domain, '@') || strstr(domain, "..")) return 0;
  for (const char *p = domain; *p; p++)
    if (*p == '.' && p[1]) return 1;
  return 0;
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx), so "ää" counts as 2
// though it takes 4 bytes.
static int signInChars(const char *s) {
  int n = 0;
  for (; *s; s++)
    if (((unsigned char)*s & 0xC0) != 0x80) n++;
  return n;
}

int signInCheck(SignInForm *f, int *focus) {
  *focus = SIGNIN_USERNAME;
  signInTrim(f->username);
  // Signing in only needs both fields filled; the format and length rules below apply to new
  // accounts. The password is not trimmed in either mode.
  if (f->mode == 0) {
    if (!f->username[0] || !f->password[0]) {
      *focus = f->username[0] ? SIGNIN_PASSWORD : SIGNIN_USERNAME;
      return UI_GIVE_BOTH;
    }
    return -1;
  }
  signInTrim(f->name);
  signInTrim(f->email);
  // The two check boxes share this refusal. When only a box is missing, the focus goes to the
  // password field.
  if (!f->username[0] || !f->name[0] || !f->email[0] || !f->password[0] || !f->ageOk || !f->privacyOk) {
    *focus = !f->username[0] ? SIGNIN_USERNAME : !f->name[0] ? SIGNIN_NAME : !f->email[0] ? SIGNIN_EMAIL : SIGNIN_PASSWORD;
    return UI_FILL_ALL;
  }
  // Focus needs no change here, as it was set to the user name at the start.
  if (!signInUsernameValid(f->username)) return UI_USER_NAME_BAD;
  if (!signInEmailValid(f->email)) {
    *focus = SIGNIN_EMAIL;
    return UI_EMAIL_BAD;
  }
  if (signInChars(f->password) < 8) {
    *focus = SIGNIN_PASSWORD;
    return UI_PASSWORD_SHORT;
  }
  return -1;
}

void signInPasswordClear(SignInForm *f) {
  // SecureZeroMemory is used because a compiler may drop a plain memset of memory that is not read
  // afterwards.
  SecureZeroMemory(f->password, sizeof f->password);
  f->showPassword = 0;
  f->passwordBox.reveal = 0;
}

static TextBoxState *signInBox(SignInForm *f, int field) {
  switch (field) {
    case SIGNIN_NAME: return &f->nameBox;
    case SIGNIN_EMAIL: return &f->emailBox;
    case SIGNIN_PASSWORD: return &f->passwordBox;
    default: return &f->usernameBox;
  }
}

int signInSubmit(Launcher *l, SignInForm *f) {
  Account *a = &l->account;
  // With a request running, the form and the shown message are left untouched.
  if (a->signInRequest) return 0;
  int focus = 0;
  int refusal = signInCheck(f, &focus);
  // Rows of uiTexts count from 0, so only a negative value means the form may be sent.
  if (refusal >= 0) {
    snprintf(a->signInError, sizeof a->signInError, "%s", uiText(refusal));
    if (l->main) contextFocusSet(l->main, signInBox(f, focus));
    return 0;
  }
  a->token[0] = 0;
  a->signInError[0] = 0;
  int started = f->mode == 0 ? accountSignInStart(a, f->username, f->password)
                             : accountSignUpStart(a, f->username, f->name, f->email, f->password, f->ageOk,
                                                  f->privacyOk);
  // Fills in a general message only when the account code left none of its own.
  if (!started && !a->signInError[0]) snprintf(a->signInError, sizeof a->signInError, "The request could not start");
  f->showPassword = 0;
  f->passwordBox.reveal = 0;
  return started;
}

// Puts the focus into the first field that wants it, once after the panel is shown.
static void signInArmFocus(Context *ctx, SignInForm *f) {
  // Runs once until focusArmed is reset, which a mode change does; otherwise the focus would be
  // pulled back on every frame.
  if (f->focusArmed) return;
  f->focusArmed = 1;
  void *box = &f->usernameBox;
  if (f->mode == 0) {
    // A user name already filled in, with no password, puts the focus straight on the password.
    if (f->username[0] && !f->password[0]) box = &f->passwordBox;
  } else {
    box = !f->username[0] ? (void *)&f->usernameBox
          : !f->name[0]   ? (void *)&f->nameBox
          : !f->email[0]  ? (void *)&f->emailBox
                          : (void *)&f->passwordBox;
  }
  contextFocusSet(ctx, box);
}

static int signInField(Context *ctx, TextBoxState *box, char *text, int size, float x, float y, float w,
                       const char *hint) {
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  textBoxHint(ctx, box, text, size, w, hint);
  // Reads and clears the flag together, so one submit is acted on only once.
  int submitted = box->submitted;
  box->submitted = 0;
  return submitted;
}

void signInPanelDraw(Context *ctx, Launcher *l, SignInForm *f) {
  Account *a = &l->account;
  const ThemeMetrics *m = controlMetrics(ctx);
  float s = m->spacing[1], p = 3 * m->padding[0], c = contextControlHeight(ctx);
  float W = contextLogicalWidth(ctx), H = contextLogicalHeight(ctx);
  // The height holds four field rows and two check box rows in both modes, so the panel keeps its
  // size and place when the mode changes. The last 46 and 66 are the main button and the message
  // area.
  float pw = 420, ph = 2 * s + 2 * p + 42 + 3 * s + 36 + 4 * (c + 1.5f * s) + 2 * (c + s) + 2 * s + 46 + 66;
  float px = (W - pw) / 2, py = (H - ph) / 2;
  float cx = px + p, cw = pw - 2 * p;
  int busy = a->signInRequest != nullptr;
  // Keeps frames coming during a request, so its end shows without any input.
  if (busy) contextRequestRedraw(ctx);
  Renderer *r = contextRenderer(ctx);
  rendererClipPush(r, px, py, pw, ph);
  controlSkin(ctx, "vq_glass", px, py, pw, ph, 0, 0);
  rendererClipPop(r);
  containerBegin(ctx);
  // Mode selector.
  Segment segs[2] = {{uiText(UI_SIGN_IN), 0, cw / 2}, {uiText(UI_CREATE_ACCOUNT), 0, cw / 2}};
  // Reloaded from mode each frame, so a click on the selector during a request does not stick.
  f->modeSelection = (uint32_t)f->mode;
  contextSetCursorX(ctx, cx);
  contextSetCursorY(ctx, py + p);
  uint32_t sel = f->modeSelection;
  if (segmentedSelect(ctx, segs, 2, 42, &sel) && !busy && (int)sel != f->mode) {
    f->mode = (int)sel;
    // The new mode has other fields, so the focus is chosen again and the old message is dropped.
    f->focusArmed = 0;
    a->signInError[0] = 0;
  }
  const UiColors *col = uiColors();
  char heading[200];
  uiFormatText(heading, sizeof heading, uiText(f->mode == 0 ? UI_SIGN_IN_WITH : UI_ACCOUNT_ON_SITE),
               endpointsGet()->hubHost);
  float y = py + p + 3 * s + 42;
  uiTextDraw(ctx, UI_FACE_SMALL, heading, cx, y, 20, &col->textDim);
  y += 36;
  float row = c + 1.5f * s;
  int submit = 0;
  // Each field call both draws and reads its box, so every one must run; a short-circuit "or"
  // would skip the later boxes after a submit.
  submit |= signInField(ctx, &f->usernameBox, f->username, sizeof f->username, cx, y, cw, uiText(UI_USER_NAME));
  y += row;
  if (f->mode == 1) {
    submit |= signInField(ctx, &f->nameBox, f->name, sizeof f->name, cx, y, cw, uiText(UI_NAME));
    y += row;
    f->emailBox.kind = TEXTBOX_EMAIL;
    submit |= signInField(ctx, &f->emailBox, f->email, sizeof f->email, cx, y, cw, uiText(UI_EMAIL));
    y += row;
  }
  f->passwordBox.kind = TEXTBOX_PASSWORD;
  f->passwordBox.reveal = f->showPassword;
  f->passwordBox.icon = f->showPassword ? 0xE224 : 0xE220;
  f->passwordBox.iconTooltip = uiText(f->showPassword ? UI_HIDE_PASSWORD : UI_SHOW_PASSWORD);
  submit |= signInField(ctx, &f->passwordBox, f->password, sizeof f->password, cx, y, cw, uiText(UI_PASSWORD));
  // The box masks its text again when it loses the focus; the eye follows it.
  if (f->showPassword && !f->passwordBox.reveal) f->showPassword = 0;
  // Must follow the sync above: the box still holds the old reveal value in this frame, and a
  // toggle made earlier would be undone at once.
  if (f->passwordBox.iconClicked) {
    f->showPassword = !f->showPassword;
    f->passwordBox.iconClicked = 0;
  }
  y += row;
  if (f->mode == 1) {
    contextSetCursorX(ctx, cx);
    contextSetCursorY(ctx, y);
    checkbox(ctx, uiText(UI_AGE_13), &f->ageOk);
    y += c + s;
    contextSetCursorX(ctx, cx);
    contextSetCursorY(ctx, y);
    checkbox(ctx, uiText(UI_PRIVACY_ACCEPT), &f->privacyOk);
    Rect read = {cx + cw - 70, y, 70, c};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_PRIVACY_READ), &read, &col->text, 1, 0))
      navOpenAddress(endpointsGet()->privacyPage);
    y += c + s;
  }
  y += 1.5f * s;
  Rect main = {cx, y, cw, 46};
  // During a request the label follows what was sent (signUp), not the selector.
  int label = busy          ? (a->signUp ? UI_CREATING_ACCOUNT : UI_SIGNING_IN)
              : f->mode == 0 ? UI_SIGN_IN
                             : UI_CREATE_ACCOUNT;
  const Color dark = {0.03f, 0.05f, 0.02f, 1};
  if (uiSkinButton(ctx, "vq_play", uiText(label), &main, &dark, !busy, 1)) submit = 1;
  // The busy test is needed although the button is disabled, because a field can still submit.
  if (submit && !busy) signInSubmit(l, f);
  // Drawn after the submit, so a fresh refusal shows in the same frame. The clip keeps a long
  // message within the reserved 66.
  if (a->signInError[0] && r) {
    const Color err = {0.9f, 0.45f, 0.42f, 1};
    rendererClipPush(r, cx, y + 2 * s + 46, cw, 66);
    fontDrawWrapped(r, contextFont(ctx), a->signInError, cx, y + 2 * s + 46, cw, 66, 0, 0, &err);
    rendererClipPop(r);
  }
  containerEnd(ctx);
  // Comes last so that a mode change made in this frame already decides which field gets the
  // focus.
  signInArmFocus(ctx, f);
}
