// A thread page of 30 long posts drawn by the thread view in the signed-in main window at
// 1440 x 900 on the software path, ms per frame, beside the same view with an empty page and an
// empty frame in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench_pages.h"
#include "bench_ui.h"
#include "core/arena.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"
#include "pages/pages.h"

// The thread page reply of `posts` posts of about 1,600 characters each (paragraphs, a link, a
// quote on every fifth) taken in through the forum's own parser.
static void benchThreadPage(ForumState *f, int posts) {
  std::string body;
  for (int p = 0; p < 6; p++)
    body += "Tama on pitka viesti, jossa kerrotaan pelin asennuksesta ja aanista seka muista asioista. "
            "Kappale jatkuu viela hetken ja mainitsee osoitteen https://example.invalid/ohje.\\n\\n";
  std::string json = "{\"page\":{\"title\":\"Pitka ketju\",\"url\":\"\",\"page\":1,\"pages\":2,\"total\":60},"
                     "\"messages\":[";
  for (int i = 0; i < posts; i++) {
    char head[160];
    snprintf(head, sizeof head, "%s{\"id\":%d,\"author_id\":%d,\"author\":\"Kirjoittaja %d\",\"date\":\"2026-12-01T18:00:00\",",
             i ? "," : "", 100 + i, 1 + i % 3, i);
    json += head;
    if (i % 5 == 4) json += "\"quote\":{\"author\":\"Toinen\",\"excerpt\":\"Lainattu kohta\"},";
    json += "\"content\":\"" + body + "\"}";
  }
  json += "]}";
  Arena *arena = arenaCreate(0);
  char error[JSON_ERROR_MAX];
  const JsonValue *root = jsonParse(arena, json.data(), json.size(), error);
  forumThreadParse(f, root ? jsonGet(root, "page") : nullptr, root ? jsonGet(root, "messages") : nullptr);
  arenaFree(arena);
  f->threadId = 1;
  f->viewOpen = 1;
  f->origin = 1;
  f->threadState = FORUM_READY;
}

static void threadFrame(Context *ctx) {
  uiColorsLoad(ctx);
  uiFontsGet(ctx);
  Rect area = {0, TOPBAR_HEIGHT, contextLogicalWidth(ctx), contextLogicalHeight(ctx) - TOPBAR_HEIGHT};
  forumThreadDraw(ctx, &g_launcher, &pagesOf(&g_launcher)->forum.thread, &area);
}

int main() {
  Context *ctx = benchPagesWindow("kvt-forum-bench", "forum bench");
  if (!ctx) return 1;
  Launcher *l = &g_launcher;
  benchPagesSignedIn(l);
  const int frames = 30;
  benchThreadPage(&l->forum, 0);
  for (int i = 0; i < 30; i++) benchFrameMs(ctx, 1, threadFrame);  // faces and skins made
  double emptyPage = benchFrameMs(ctx, frames, threadFrame);
  benchThreadPage(&l->forum, 30);
  if (l->forum.postCount != 30) {
    printf("forum bench: the page was not taken in (%d posts)\n", l->forum.postCount);
    return 1;
  }
  for (int i = 0; i < 10; i++) benchFrameMs(ctx, 1, threadFrame);
  double full = benchFrameMs(ctx, frames, threadFrame);
  double empty = benchFrameMs(ctx, frames, [](Context *) {});
  printf("thread view, 30 long posts (1440 x 900, software path) %.2f ms a frame; the view with an empty page "
         "%.2f ms; empty frame %.2f ms (aim: under 8 ms)\n",
         full, emptyPage, empty);
  contextPointerOverrideEnd();
  forumRelease(&l->forum);
  pagesFree(l);
  contextDestroy(ctx);
  return 0;
}
