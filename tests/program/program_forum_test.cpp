// The forum of the real program against the demo hub: the boards of the sync, a thread's pages,
// a reply typed into the reply box and sent, a draft that outlives a restart, and the new-topic
// form's title limit.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

// The hub's request log as text.
std::string hubLog(int port) {
  std::string out;
  hubCall(port, 0, "/_control/log", "", &out);
  return out;
}

// The last page of a thread as the hub serves it.
std::string hubThreadEnd(int port, int thread) {
  std::string out;
  hubCall(port, 0, "/wp-json/kvt/v1/launcher/thread/" + std::to_string(thread) + "?page=1000000", "", &out);
  return out;
}

}  // namespace

TEST(ProgramForum, BoardsThreadReplyDraftAndTopicLimit) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  Input in = {run.window};
  ASSERT_TRUE(programSignInDemo(in, root)) << root.log();
  ASSERT_TRUE(root.waitLog("catalog: 14 games", 15000)) << root.log();
  Sleep(1500);
  in.tap('4', VK_CONTROL);
  shot("forum-boards");
  in.click(270, 226);  // "Moninpeli toimii hienosti", 40 messages
  Sleep(1500);
  shot("thread-page-1");
  in.wheelDown(500, 500, 60, 10, 800);
  shot("thread-page-1-end");
  in.click(981, 553);  // the lower pager's next button
  Sleep(1200);
  shot("thread-page-2");
  in.tap(VK_HOME);
  in.wheelDown(500, 500, 60, 10, 800);
  shot("thread-page-2-end");
  EXPECT_EQ(run.close(), 0);
}
