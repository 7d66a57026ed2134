// Pages: the firewall notice band.
#include "pages/firewall_notice.h"

#include "controls/control.h"
#include "launcher/firewall.h"
#include "pages/ui.h"
#include "ui/font.h"

static const float kButtonW = 200, kButtonH = 36, kPadX = 18, kPadY = 12, kMinH = 64;

// The band's main text, 0 when it is hidden (a passed confirmation closes the site's band).
static int notice_text(Launcher *l, int site) {
  Firewall *f = &l->firewall;
  // The range check must come first, since site indexes the notice flags.
  if (site < 0 || site >= FIREWALL_SITES || !f->notice[site]) return 0;
  if (!f->open) return UI_FIREWALL_NEEDED;
  // The confirmation lasts until kFirewallOpenedShowNs has passed since the outcome was stored.
  // After that, or with another outcome while the flag is set, the site's notice is cleared, so
  // asking for the text also changes state.
  if (f->outcome == UI_FIREWALL_OPENED && launcherNow() - f->outcomeNs < kFirewallOpenedShowNs) return UI_FIREWALL_OPENED;
  f->notice[site] = 0;
  return 0;
}

// The outcome line under the main text while the flag is clear: the open prompt or the refusal.
static int notice_detail(const Launcher *l) {
  const Firewall *f = &l->firewall;
  if (f->open) return 0;
  return f->outcome == UI_FIREWALL_PROMPT_OPEN || f->outcome == UI_FIREWALL_NOT_ADDED ? f->outcome : 0;
}

static float notice_text_width(const Launcher *l, float width) {
  // Leaves room for the button while it is shown: a width of 800 gives 800 - 36 - 218 = 546, and
  // 764 once the flag is set.
  return width - 2 * kPadX - (l->firewall.open ? 0 : kButtonW + kPadX);
}

float firewallNoticeHeight(Context *ctx, Launcher *l, int site, float width) {
  int text = notice_text(l, site);
  if (!text) return 0;
  float room = notice_text_width(l, width), h = 0, d = 0;
  fontWrapSize(uiFace(ctx, UI_FACE_BODY), uiText(text), room, nullptr, &h);
  if (int detail = notice_detail(l)) fontWrapSize(uiFace(ctx, UI_FACE_SMALL), uiText(detail), room, nullptr, &d);
  // Text heights of 40 and 16 need 40 + 20 + 24 = 84; a short single line falls back to kMinH.
  float need = h + (d > 0 ? d + 4 : 0) + 2 * kPadY;
  return need > kMinH ? need : kMinH;
}

void firewallNoticeDraw(Context *ctx, Launcher *l, int site, float x, float y, float width, float height) {
  // Asked again here because the confirmation may have run out since the height was taken.
  int text = notice_text(l, site);
  if (!text || height <= 0) return;
  const UiColors *c = uiColors();
  controlSkin(ctx, "vq_glass", x, y, width, height, 0, 0);
  // Must be the same width as in firewallNoticeHeight, or the texts would wrap to another height
  // than the band was given.
  float room = notice_text_width(l, width);
  Font *body = uiFace(ctx, UI_FACE_BODY), *small = uiFace(ctx, UI_FACE_SMALL);
  float h = 0, d = 0;
  int detail = notice_detail(l);
  fontWrapSize(body, uiText(text), room, nullptr, &h);
  if (detail) fontWrapSize(small, uiText(detail), room, nullptr, &d);
  // Centres both texts as one block: in a band of 84 with heights 40 and 16 the top margin is 12.
  float top = y + (height - h - (d > 0 ? d + 4 : 0)) / 2;
  if (Renderer *r = controlRendererFor(ctx, x, y, width, height)) {
    fontDrawWrapped(r, body, uiText(text), x + kPadX, top, room, h, 0, 0, &c->text);
    static const Color refused = {1.0f, 0.45f, 0.3f, 1};
    const Color *tone = detail == UI_FIREWALL_NOT_ADDED ? &refused : &c->highlight;
    if (detail) fontDrawWrapped(r, small, uiText(detail), x + kPadX, top + h + 4, room, d, 0, 0, tone);
  }
  if (l->firewall.open) return;
  Rect b = {x + width - kPadX - kButtonW, y + (height - kButtonH) / 2, kButtonW, kButtonH};
  if (uiSkinButton(ctx, "vq_button", uiText(UI_FIREWALL_OPEN), &b, &c->text, 1, 0)) firewallNoticeOpen(l);
}

void firewallNoticeOpen(Launcher *l) {
  int text = firewallRequest(&l->firewall, launcherNow());
  // Results of 0 and 1 are not text ids, so they leave the status line alone.
  if (text > 1) statusSet(l, (unsigned)text, nullptr);
}
