// Chat through the real program: "Viestit" in the avatar menu opens the chat window, a line to the
// demo hub's live chat peer is delivered and its answer kept; two launchers signed in as two users
// find each other through the fake STUN servers and the hub's presence list.
#include <gtest/gtest.h>

#include "program_kit.h"

namespace {

const char *const kAdminAccount = "admin-token-7\n7\n0\nYlläpitäjä\n\n1\n";

// A hub with two fake STUN servers, the chat peer of user 901 and a 2 s sync.
struct ChatHub {
  HubProcess hub;
  int stun1 = freePort(true), stun2 = freePort(true);
  bool start() {
    hub.args = "--chat-peer --sync-seconds 2 --stun " + std::to_string(stun1) + "," + std::to_string(stun2);
    return hub.start();
  }
  std::string stunLines() const {
    return "stun_server_1 = \"127.0.0.1:" + std::to_string(stun1) + "\"\nstun_server_2 = \"127.0.0.1:" +
           std::to_string(stun2) + "\"\n";
  }
  std::string peer() {
    std::string out;
    hubCall(hub.port, HTTP_GET, "/_control/chat_peer", "", &out);
    return out;
  }
};

// The avatar menu's third row, "Viestit"; then the chat window of the process.
HWND openChatWindow(Input &in, const ProgramRun &run, const ProgramRoot &root) {
  if (!in.clickLabel("avatar")) return nullptr;
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_RETURN);
  if (!root.waitLog("chat: the window was created in ", 10000)) return nullptr;
  HWND w = nullptr;
  root.waitFor("the chat window", 10000, [&] { return (w = programWindow(run.pi.dwProcessId, "Viestit")) != nullptr; });
  return w;
}

TEST(ProgramChat, MessageToTheDemoPeerIsDeliveredAndAnswered) {
  ChatHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.hub.port);
  root.addEndpoints(hub.stunLines());
  root.saveAccount(kDemoAccount);
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  ASSERT_TRUE(root.waitLog("chat: public address 127.0.0.1:", 15000)) << root.log();
  Input in = run.input();
  HWND chat = openChatWindow(in, run, root);
  ASSERT_TRUE(chat) << root.log();
  Input c{chat, &root};
  ASSERT_TRUE(c.clickLabel("Retro Rami"));  // the demo peer's row
  shot("chat-people");
  ASSERT_TRUE(root.waitFor("the conversation window with Retro Rami", 5000,
                           [&] { return programWindow(run.pi.dwProcessId, "Viestit - Retro Rami") != nullptr; }));
  c.type("Hei Rami");
  c.tap(VK_RETURN);
  // The first send meets the firewall notice; its button adds the rule (Wine's netsh ends with 0)
  // and the kept line goes by itself.
  ASSERT_TRUE(root.waitLog("firewall: the chat send waits for the firewall rule", 5000)) << root.log();
  shot("chat-firewall-notice");
  ASSERT_TRUE(c.clickLabel("Avaa palomuuri"));  // at the band's right end
  ASSERT_TRUE(root.waitLog("firewall: asking to run C:\\windows\\system32\\netsh.exe advfirewall firewall add rule", 5000))
      << root.log();
  ASSERT_TRUE(root.waitLog("launcher: Palomuuri on auki. Chat toimii.", 15000)) << root.log();
  shot("chat-firewall-opened");
  ASSERT_TRUE(root.waitFor("the line at the hub's peer", 10000,
                           [&] { return hub.peer().find("\"text\": \"Hei Rami\"") != std::string::npos; }))
      << hub.peer() << root.log();
  // The answer was kept: the peer holds nothing more to resend once it is acknowledged.
  EXPECT_TRUE(root.waitFor("no pending lines at the hub's peer", 10000, [&] {
    return hub.peer().find("\"pending\": 0") != std::string::npos;
  })) << hub.peer();
  shot("chat-conversation");
  EXPECT_EQ(hub.peer().find("Hei Rami", hub.peer().find("Hei Rami") + 1), std::string::npos) << "kept once";
  PostMessageA(chat, WM_CLOSE, 0, 0);
  EXPECT_TRUE(root.waitFor("the conversation window to close", 5000,
                           [&] { return programWindow(run.pi.dwProcessId, "Viestit - Retro Rami") == nullptr; }));
  EXPECT_EQ(run.close(), 0) << root.log();
  EXPECT_FALSE(root.logHas("crash:"));
  EXPECT_NE(testReadFile(root.config() + "/state.toml").find("firewall.ok = 1\n"), std::string::npos);
}

TEST(ProgramChat, TwoLaunchersExchangeLines) {
  ChatHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot rootA(hub.hub.port), rootB(hub.hub.port);
  rootA.addEndpoints(hub.stunLines());
  rootB.addEndpoints(hub.stunLines());
  rootA.saveAccount(kDemoAccount);
  rootB.saveAccount(kAdminAccount);
  rootA.firewallOpened();
  rootB.firewallOpened();
  ProgramRun a, b;
  ASSERT_TRUE(programStartSynced(a, rootA)) << rootA.log();
  ASSERT_TRUE(programStartSynced(b, rootB)) << rootB.log();
  ASSERT_TRUE(rootA.waitLog("chat: public address 127.0.0.1:", 15000)) << rootA.log();
  ASSERT_TRUE(rootB.waitLog("chat: public address 127.0.0.1:", 15000)) << rootB.log();
  Input inB = b.input();
  HWND chatB = openChatWindow(inB, b, rootB);
  ASSERT_TRUE(chatB) << rootB.log();
  Input inA = a.input();
  HWND chatA = openChatWindow(inA, a, rootA);
  ASSERT_TRUE(chatA) << rootA.log();
  // The syncs bring each the other in its presence list: a row in both windows.
  Input cb{chatB, &rootB};
  ASSERT_TRUE(cb.waitLabel("Demo Pelaaja"));
  Input c{chatA, &rootA};
  ASSERT_TRUE(c.clickLabel("Ylläpitäjä"));
  ASSERT_TRUE(rootA.waitFor("A's conversation window with the administrator", 5000, [&] {
    return programWindow(a.pi.dwProcessId, "Viestit - Ylläpitäjä") != nullptr;
  })) << rootA.log();
  c.type("Terve");
  c.tap(VK_RETURN);
  // B's list shows the unread line in its title; A's line is delivered (in the picture).
  EXPECT_TRUE(rootB.waitFor("the unread line in B's chat title", 15000, [&] {
    return programWindow(b.pi.dwProcessId, "Viestit (1)") != nullptr;
  })) << rootB.log();
  shot("chat-two-launchers");
  EXPECT_EQ(a.close(), 0) << rootA.log();
  EXPECT_EQ(b.close(), 0) << rootB.log();
}

}  // namespace
