// Pages: the status line and the launcher's shared text helpers.
#pragma once
#include <stddef.h>

#include "launcher/launcher.h"
#include "ui/context.h"
#include "launcher/ui_texts.h"

// The launcher's faces of one window (index by UiFace).
enum { UI_FACE_COUNT = 10, UI_FONT_SETS = 8 };
enum UiFace {
  UI_FACE_HERO = 0,     // Oswald Bold 2.79 e
  UI_FACE_TAB = 1,      // Oswald Medium 1.3 e: page tabs, "Beta test"
  UI_FACE_SECTION = 2,  // Oswald Medium 0.95 e: section titles, viewer counter
  UI_FACE_INITIAL = 3,  // Oswald SemiBold 1.25 e: initials
  UI_FACE_BOLD = 4,     // theme bold 1.0 e: user name, selected row title
  UI_FACE_BOLD_BIG = 5, // theme bold 1.75 e
  UI_FACE_SMALL = 6,    // theme text 0.86 e: second lines, presence, sign-in heading
  UI_FACE_TINY = 7,     // theme text 0.74 e
  UI_FACE_BODY = 8,     // theme text 1.07 e
  UI_FACE_MONO = 9,     // theme mono (1.07 base - 2) scale
};
struct UiFontSet {
  Context *window;  // null while free
  Font *faces[UI_FACE_COUNT];
  float base;       // main font line height when built (logical)
  float scale;      // UI scale when built
};
struct UiFontTable {
  UiFontSet sets[UI_FONT_SETS];
  int32_t count;
};
struct UiColors {
  Color accent, highlight, text, textDim, surface;
  Color warning;  // form errors: the palette's "warn"
};

// A status line shows as a toast this long after it was set.
enum { UI_TOAST_MS = 3000 };
// The main window's top bar height; the pages start below it.
static constexpr float TOPBAR_HEIGHT = 64.0f;

// Formats uiTexts[index] with `arg` into the status line (cut to 255 bytes at a character
// start), stamps it with the launcher clock and logs "launcher: %s". An index outside the
// table leaves the line as it was. `arg` is only ever inserted, never read as a format.
void statusSet(Launcher *l, unsigned index, const char *arg);
// statusSet with the line shown in the warning colour.
void statusWarnSet(Launcher *l, unsigned index, const char *arg);

// Writes `format` into out (size > 0) with each "%s" replaced by `arg` (null reads as "") and
// "%%" by '%'; other conversions stay as written. Cut at a UTF-8 character start. The length.
int uiFormatText(char *out, size_t size, const char *format, const char *arg);
// Cuts a NUL-terminated text in place to at most `maxBytes` bytes without splitting a character;
// a last character that an earlier byte cut left short goes too.
void uiCutUtf8(char *text, size_t maxBytes);

// The table the launcher's windows share (in the pages' state; a static stand-in before it exists).
UiFontTable *uiFontTable(void);
// The context's entry, made on first use while fewer than 8 are used, its faces kept current;
// null for a ninth window or a null context.
UiFontSet *uiFontsGet(Context *ctx);
// Rebuilds the ten faces when the main font's line height or the UI scale changed; a face
// that cannot be loaded stays null. The context's main font.
Font *uiFontsEnsure(Context *ctx, UiFontSet *set);
// Destroys the faces and clears base and scale; the window field stays.
void uiFontsFree(UiFontSet *set);
// Frees the context's entry and moves the last entry into its place; nothing when it has none.
void uiFontsRemove(Context *ctx);
// The face, or the context's main font when the window has no entry or the face is missing.
Font *uiFace(Context *ctx, int face);
// The launcher colours of the last uiColorsLoad.
const UiColors *uiColors(void);
// Reads accent, highlight, text, text_dim, surface and warn from the context's theme palette; defaults
// for names it lacks (text and text_dim: the label text and caption slots).
void uiColorsLoad(Context *ctx);
// A picture placeholder: white at 8% and the name's first ASCII character upper-cased in face 3.
void uiInitialsTile(Context *ctx, const char *name, const Rect *rect);
// The first character of name upper-cased when it is one byte, else 0.
char uiInitial(const char *name);

// Every skin the pages draw.
enum { UI_SKIN_COUNT = 17 };
extern const char *const uiSkinNames[UI_SKIN_COUNT];

// ---- Widgets (immediate mode; controls return 1 when clicked while enabled; id from the label)
// A skin button: state 0/2/4/6 enabled, 8 disabled; the label upper-cased in face 3 when
// `caption` and it fits, else cut with an ellipsis in face 4 (the full label as tooltip).
int uiSkinButton(Context *ctx, const char *skin, const char *label, const Rect *rect, const Color *textColor,
                 int enabled, int caption);
// A dialog window's body: popups dismissed (*popupClosed says whether one just closed), a column
// 16 logical pixels inside dialogBodyRect begun; its width, and the body into *body when given.
float uiDialogColumnBegin(Context *ctx, int *popupClosed, Rect *body);
// "vq_button" with an accent fill of fraction (clamped to 0..1) and "left\tright" text in face 6.
void uiProgressButton(Context *ctx, const Rect *rect, float fraction, const char *label);
// A small chevron on "vq_button": direction 1 right, 0 or less left, 2 down, -2 up.
int uiSmallButton(Context *ctx, const char *label, const Rect *rect, int direction, int enabled);
// A side-panel heading: a 20-high band with a bottom line, the text in face 6 in text_dim.
void uiHeading(Context *ctx, float x, float y, float width, const char *text);
// A page or row caption: face 1, cut to maxWidth, upper-cased, tracked 1.4, centred in 48 from y.
void uiLabel(Context *ctx, const char *text, float x, float y, float maxWidth);
// A large chevron without a skin (direction -1 or 1); hovered: a faint box, highlight chevron.
int uiArrowButton(Context *ctx, const char *label, const Rect *rect, int direction, int enabled);
// The centre-crop texture range of a tw x th texture filling a w x h rectangle.
void uiCropUv(float tw, float th, float w, float h, float uv[4]);
// An avatar of the image cache over rect with a centre crop; the initials tile while missing.
void uiImageFit(Context *ctx, Launcher *l, const char *address, const char *name, const Rect *rect);
// A cover: centre-cropped when its aspect is within (0.8, 1.25) of the rect's, else letterboxed.
void uiCoverFit(Renderer *r, const Texture *t, const Rect *rect);
// Copies text with its first character upper-cased when that keeps its byte length.
void uiCapitalize(const char *text, char *out, size_t size);
// The page body without a usable game list: message, optional detail, and in load state 3 a
// retry button that asks the background step for the catalogue at once.
void libraryRetryPanel(Context *ctx, Launcher *l, const Rect *rect, const char *message, const char *detail);
// Text in a face, vertically centred in the box (y, height) from x.
void uiTextDraw(Context *ctx, int face, const char *text, float x, float y, float height, const Color *color);
// A round count badge ("99+" above 99) centred in rect.
void uiBadgeDraw(Context *ctx, int count, const Rect *rect);
// Small drawn icons centred on (x, y) of size s: 0 retry (ring arc with an arrow head), 1 flag,
// 2 check, 3 alert (a red disc with a white '!'; the colour is not used). Other kinds draw retry.
enum UiVectorIconKind { UI_ICON_RETRY = 0, UI_ICON_FLAG = 1, UI_ICON_CHECK = 2, UI_ICON_ALERT = 3 };
void uiVectorIcon(Renderer *r, int kind, float x, float y, float s, const Color *color);
// A round "vq_button" with an icon of 0.46 x its height (text, text_dim while disabled) and a
// tooltip while hovered (null: none); 1 when clicked (on release) while enabled.
int gamePageIconButton(Context *ctx, const char *label, const Rect *rect, int icon, const char *tooltip, int enabled);
// A caption over a value: the caption upper-cased in face 6 (tracking 1.4, text_dim) centred in
// the upper half of (y, h), the value in the main font (text) centred in the lower half.
void uiCaptionValue(Context *ctx, const char *caption, const char *value, float x, float y, float h);
// A colour with its alpha times factor.
Color uiDim(const Color *c, float factor);
// A click area without a face: 1 on release over it; *hovered (may be null) while the pointer is
// over it.
int uiClickArea(Context *ctx, const char *name, float x, float y, float w, float h, int *hovered);
// 1 while the pointer is inside (x, y, w, h) and inside the current clip.
int uiPointerIn(Context *ctx, float x, float y, float w, float h);
// A card's cover: the area filled black at alpha 0.4, the game's cover fitted (uiCoverFit) once
// the image cache has it, an accent outline when hovered.
void uiCardCover(Renderer *r, Launcher *l, const GameRecord *game, const Rect *cover, int hovered);
