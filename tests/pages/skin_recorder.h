// Records the skins the frames draw (name, rectangle, state bits) by wrapping the context's skin
// painter; the real painter still draws. One recording at a time, shared by the page tests.
#pragma once
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/skin.h"

struct SkinCall {
  std::string name;
  Rect rect;
  int state;
};

inline std::vector<SkinCall> &skinCalls() {
  static std::vector<SkinCall> calls;
  return calls;
}
inline int (*&skinRealPainter())(Context *, const Theme *, const char *, const SkinDraw *) {
  static int (*real)(Context *, const Theme *, const char *, const SkinDraw *) = nullptr;
  return real;
}
inline int skinRecord(Context *ctx, const Theme *theme, const char *name, const SkinDraw *d) {
  skinCalls().push_back({name, Rect{d->rect.x, d->rect.y, d->rect.w, d->rect.h}, d->state});
  return skinRealPainter() ? skinRealPainter()(ctx, theme, name, d) : 0;
}
// Starts recording (the list emptied); skinRecordStop puts the real painter back.
inline void skinRecordStart() {
  skinCalls().clear();
  skinRealPainter() = contextThemeApi.drawSkin;
  contextThemeApi.drawSkin = skinRecord;
}
inline void skinRecordStop() { contextThemeApi.drawSkin = skinRealPainter(); }
