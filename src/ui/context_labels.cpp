// The label list for the program's tests: each window's labelled hit rectangles of its last frame
// in a small text file of its own, rewritten only when they change.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/string_util.h"
#include "ui/context_internal.h"

static char gLabelFolder[CONTEXT_PATH];  // "" off

void contextLabelListOpen(const char *folder) {
  snprintf(gLabelFolder, sizeof gLabelFolder, "%s", folder ? folder : "");
}

int contextLabelsWanted(Context *ctx) {
  return gLabelFolder[0] || contextCollidersShown() || (ctx && ctx->showColliders);
}

static void label_path(const Context *ctx, const char *suffix, char *out, size_t size) {
  snprintf(out, size, "%s/%llx.txt%s", gLabelFolder, (unsigned long long)(uintptr_t)ctx->window->hwnd, suffix);
}

static uint32_t label_hash(const char *text, size_t n) {
  uint32_t h = 0x811c9dc5u;
  for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)text[i]) * 16777619u;
  return h ? h : 1;
}

// The list's text: a header (handle, scale, title), one "label X Y W H TEXT" line per labelled hit
// (its drawn rectangle, clipped, in logical units) and "end". 0 when it does not fit.
static int label_text(Context *ctx, char *out, size_t size) {
  wchar_t wide[256] = L"";
  char title[512] = "";
  GetWindowTextW(ctx->window->hwnd, wide, 256);
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, title, (int)sizeof title, nullptr, nullptr);
  size_t n = (size_t)snprintf(out, size, "window %llx scale %.3f\ntitle %s\n",
                              (unsigned long long)(uintptr_t)ctx->window->hwnd, ctx->uiScale > 0 ? ctx->uiScale : 1.0f,
                              title);
  for (int i = 0; i < ctx->hitCount + ctx->labelAreaCount && n < size; i++) {
    const HitRecord &h = i < ctx->hitCount ? ctx->hits[i] : ctx->labelAreas[i - ctx->hitCount];
    if (!h.label[0] || h.drawn.w <= 0 || h.drawn.h <= 0) continue;
    int len = (int)utf8WholeLength(h.label, strnlen(h.label, sizeof h.label));
    n += (size_t)snprintf(out + n, size - n, "label %.0f %.0f %.0f %.0f %.*s\n", h.drawn.x, h.drawn.y, h.drawn.w,
                          h.drawn.h, len, h.label);
  }
  if (n < size) n += (size_t)snprintf(out + n, size - n, "end\n");
  return n < size;
}

void contextLabelArea(Context *ctx, const char *text, const Rect *rect) {
  if (!gLabelFolder[0] || !ctx || ctx->measurePass || !text || !text[0] || !rect || rect->w <= 0 || rect->h <= 0)
    return;
  if (!ctx->labelAreas) ctx->labelAreas = (HitRecord *)calloc(CONTEXT_LABEL_AREAS, sizeof(HitRecord));
  if (!ctx->labelAreas || ctx->labelAreaCount >= CONTEXT_LABEL_AREAS) return;
  HitRecord &a = ctx->labelAreas[ctx->labelAreaCount++];
  memset(&a, 0, sizeof a);
  a.drawn = a.hit = *rect;
  snprintf(a.label, sizeof a.label, "%s", text);
}

void contextLabelListWrite(Context *ctx) {
  if (!gLabelFolder[0] || !ctx || !ctx->window || !ctx->window->hwnd) return;
  static char text[65536];
  if (!label_text(ctx, text, sizeof text)) return;
  size_t n = strlen(text);
  uint32_t hash = label_hash(text, n);
  if (hash == ctx->labelListHash) return;
  char path[CONTEXT_PATH + 32], tmp[CONTEXT_PATH + 40];
  label_path(ctx, "", path, sizeof path);
  label_path(ctx, ".tmp", tmp, sizeof tmp);
  FILE *f = fopen(tmp, "wb");
  int ok = f && fwrite(text, 1, n, f) == n;
  if (f && fclose(f) != 0) ok = 0;
  // The whole list or none: a reader never sees half of one. A failed move (the file held open)
  // asks for another frame to try again.
  if (ok && MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING)) ctx->labelListHash = hash;
  else ctx->redrawRequested = 1;
}

void contextLabelAreasClear(Context *ctx) {
  if (ctx) ctx->labelAreaCount = 0;
}

void contextLabelListDrop(Context *ctx) {
  if (!ctx) return;
  free(ctx->labelAreas);
  ctx->labelAreas = nullptr;
  if (!gLabelFolder[0] || !ctx->window || !ctx->window->hwnd) return;
  char path[CONTEXT_PATH + 32];
  label_path(ctx, "", path, sizeof path);
  DeleteFileA(path);
}
