// The launcher program itself: its command-line modes, and whole runs against the demo hub
// with a private install root, APPDATA and LOCALAPPDATA.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "core/arena.h"
#include "files.h"
#include "json.h"
#include "testkit.h"

// Runs the program with the given arguments; captures standard output.
static int runProgram(const std::string &args, std::string *out) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return -1;
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  std::string exe = std::string(testRootDir()) + "/bin/kvt-morvi.exe";
  std::string cmd = "\"" + exe + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(wr);
  if (!ok) {
    CloseHandle(rd);
    return -1;
  }
  char buf[4096];
  DWORD n;
  while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) out->append(buf, n);
  CloseHandle(rd);
  WaitForSingleObject(pi.hProcess, 30000);
  DWORD code = (DWORD)-1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)code;
}

TEST(Program, VersionPrintsTheBuildTextAndOpensNoLog) {
  std::string log = std::string(testRootDir()) + "/bin/log.txt";
  bool hadLog = testFileExists(log);
  std::string out;
  ASSERT_EQ(runProgram("--version", &out), 0);
  EXPECT_EQ(out, "KVT Morvi 0.50.7+g0b78f21\n");
  if (!hadLog) {
    EXPECT_FALSE(testFileExists(log));
  }
}

namespace {

const char *const kTitle = "KVT Morvi Beta test";

// A free loopback TCP port (taken and released at once).
int freePort() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof at;
  int port = 0;
  if (bind(s, (sockaddr *)&at, sizeof at) == 0 && getsockname(s, (sockaddr *)&at, &len) == 0) port = ntohs(at.sin_port);
  closesocket(s);
  return port;
}

// One HTTP exchange with the hub; the status, or 0 without a reply.
int hubCall(int port, int method, const std::string &path, const std::string &body, std::string *out) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const char *headers[1] = {"Content-Type: application/json"};
  HttpRequest r = {};
  r.method = method;
  r.url = url.c_str();
  r.headers = headers;
  r.headerCount = 1;
  r.body = body.data();
  r.bodySize = body.size();
  r.timeout = 10;
  HttpHandle *h = httpRequest(&r);
  if (!h) return 0;
  int status = 0;
  const char *text = nullptr;
  size_t length = 0;
  for (int i = 0; i < 2000 && !httpPoll(h, &status, &text, &length); i++) Sleep(5);
  if (out) out->assign(text ? text : "", text ? length : 0);
  httpClose(h);
  return status;
}

// The demo hub as a process of its own on a free port.
struct DemoHub {
  int port = 0;
  HANDLE process = nullptr;
  bool start() {
    port = freePort();
    std::string cmd = std::string("/usr/bin/python3 ") + testSourceDir() + "/tests/hub/hub.py --quiet --port " +
                      std::to_string(port);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    process = pi.hProcess;
    for (int i = 0; i < 200; i++) {
      if (hubCall(port, HTTP_GET, "/_control/log", "", nullptr) == 200) return true;
      Sleep(50);
    }
    return false;
  }
  ~DemoHub() {
    if (port) hubCall(port, HTTP_POST, "/_control/quit", "{}", nullptr);
    if (process) CloseHandle(process);
  }
  std::vector<std::string> syncBodies() {
    std::string text;
    std::vector<std::string> out;
    if (hubCall(port, HTTP_GET, "/_control/sync_bodies", "", &text) != 200) return out;
    Arena *arena = arenaCreate(0);
    char err[JSON_ERROR_MAX];
    const JsonValue *list = jsonParse(arena, text.data(), text.size(), err);
    for (uint32_t i = 0; list && list->kind == JSON_ARRAY && i < list->count; i++)
      if (list->values[i]->kind == JSON_STRING) out.push_back(list->values[i]->string);
    arenaFree(arena);
    return out;
  }
};

// A private install root (the program and its themes), APPDATA and LOCALAPPDATA.
struct ProgramRoot {
  std::string root, appData, localAppData;
  explicit ProgramRoot(int hubPort, bool themes = true) {
    root = testMakeDir("root");
    appData = testMakeDir("appdata");
    localAppData = testMakeDir("localappdata");
    std::string bin = root + "/bin";
    CreateDirectoryA(bin.c_str(), nullptr);
    std::string built = std::string(testRootDir()) + "/bin";
    fileCopy((built + "/kvt-morvi.exe").c_str(), (bin + "/kvt-morvi.exe").c_str());
    if (themes) {  // the theme folders and the pictures read beside the program folder
      fileCopyTree((built + "/themes").c_str(), (bin + "/themes").c_str());
      fileCopyTree((std::string(testRootDir()) + "/res").c_str(), (root + "/res").c_str());
    }
    std::string hub = "http://127.0.0.1:" + std::to_string(hubPort);
    testWriteText(bin + "/endpoints.txt", "hub_site = \"" + hub + "/\"\nhub_host = \"127.0.0.1\"\nfile_server = \"" +
                                              hub + "/files/KVT/\"\nfile_mirror = \"" + hub + "/mirror/KVT/\"\n");
  }
  std::string log() const { return testReadFile(root + "/bin/log.txt"); }
  bool logHas(const std::string &part) const { return log().find(part) != std::string::npos; }
  std::string config() const { return appData + "/kvt-morvi.exe"; }  // the framework's per-user folder
  std::string cache() const { return localAppData + "/kvt-morvi/cache"; }
};

// One run of the program in a root; the window is found by its title and process.
struct ProgramRun {
  PROCESS_INFORMATION pi = {};
  HWND window = nullptr;
  bool start(const ProgramRoot &r, const std::string &args = "") {
    SetEnvironmentVariableA("APPDATA", r.appData.c_str());
    SetEnvironmentVariableA("LOCALAPPDATA", r.localAppData.c_str());
    std::string bin = r.root + "/bin";
    std::string cmd = "\"" + bin + "/kvt-morvi.exe\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, bin.c_str(), &si, &pi) != 0;
  }
  bool waitWindow(int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 50) {
      for (HWND w = FindWindowA(nullptr, kTitle); w; w = FindWindowExA(nullptr, w, nullptr, kTitle)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == pi.dwProcessId && IsWindowVisible(w)) {
          window = w;
          return true;
        }
      }
      Sleep(50);
    }
    return false;
  }
  // WM_CLOSE, then the exit code (-1 when it did not end in time).
  int close(int ms = 20000) {
    if (window) PostMessageA(window, WM_CLOSE, 0, 0);
    return wait(ms);
  }
  int wait(int ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 5000);
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
  }
  ~ProgramRun() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

// With KVT_PROGRAM_SHOTS naming a folder, the test display as NAME.png there (for a person).
void shot(const char *name) {
  const char *folder = getenv("KVT_PROGRAM_SHOTS");
  if (!folder || !folder[0]) return;
  Sleep(500);  // a few frames after the change
  std::string png = std::string(folder) + "/" + name + ".png";
  std::string cmd = "/usr/bin/import -window root " + png;
  DeleteFileA(png.c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // A Unix program's handle does not tell when it ends: wait until the picture stops growing.
  size_t last = 0;
  for (int i = 0; i < 100; i++) {
    Sleep(100);
    size_t now = testFileExists(png) ? testReadFile(png).size() : 0;
    if (now > 0 && now == last) break;
    last = now;
  }
}

template <typename F>
bool waitFor(F done, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    Sleep(50);
  }
  return false;
}

TEST(ProgramRun, SignedInRunSyncsKeepsStateAndSaysByeOnClose) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  CreateDirectoryA(root.config().c_str(), nullptr);
  CreateDirectoryA((root.config() + "/kvt-morvi").c_str(), nullptr);
  testWriteText(root.config() + "/kvt-morvi/account", "demo-token-42\n42\n0\nDemo Pelaaja\n\n0\n");
  // One game in the library, with an outdated cached file list.
  std::string data = root.localAppData + "/kvt-morvi";
  for (const char *dir : {"", "/library", "/cache", "/cache/files"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/library/101.toml", "id = 101\ntitle = \"Kuun kaivos\"\n");
  testWriteText(data + "/cache/files/101.json", "{\"success\":true,\"data\":{\"changed\":5,\"platforms_files\":1}}");
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  ASSERT_TRUE(run.waitWindow()) << root.log();
  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client.right - client.left, 1440);
  EXPECT_EQ(client.bottom - client.top, 900);
  ASSERT_TRUE(waitFor([&] { return root.logHas("catalog: 14 games from 127.0.0.1"); }, 30000)) << root.log();
  std::string log = root.log();
  EXPECT_NE(log.substr(0, log.find('\n')).find("src/main:"), std::string::npos);
  EXPECT_NE(log.substr(0, log.find('\n')).find("main  kvt-morvi 0.50.7+g0b78f21"), std::string::npos) << log;
  EXPECT_NE(log.find("library: "), std::string::npos);
  EXPECT_NE(log.find("chat: listening on port "), std::string::npos);
  std::vector<std::string> bodies = hub.syncBodies();
  ASSERT_GE(bodies.size(), 1u);
  const std::string &first = bodies[0];
  EXPECT_EQ(first.rfind("{\"since\":0,\"terms\":\"\",\"ids\":\"\",\"front\":\"\",\"window\":\"", 0), 0u) << first;
  EXPECT_NE(first.find("\",\"online\":\"\",\"boards\":\"\",\"profile\":\"\",\"downloads\":\"\",\"library\":[[101,5]]"),
            std::string::npos) << first;
  EXPECT_NE(first.find(",\"presence\":{\"hidden\":false,\"status\":\"\",\"game_id\":0,\"chat\":{\"port\":"),
            std::string::npos) << first;
  ASSERT_TRUE(waitFor([&] { return testFileExists(root.cache() + "/sync.json"); }, 10000));
  std::string saved = testReadFile(root.cache() + "/sync.json");
  EXPECT_EQ(saved.rfind("{\"user\":42,\"boards_hash\":\"", 0), 0u) << saved;
  EXPECT_NE(saved.find("\"profile\":{"), std::string::npos);
  EXPECT_NE(saved.find("\"downloads\":["), std::string::npos);
  EXPECT_EQ(testReadFile(root.config() + "/kvt-morvi/account").rfind("dpapi1:", 0), 0u);  // the token protected
  shot("signed-in-synced");
  // The hub sent the game's newer file list, kept whole.
  ASSERT_TRUE(waitFor([&] { return testReadFile(data + "/cache/files/101.json").find("1766000101") != std::string::npos; },
                      10000));
  EXPECT_NE(testReadFile(data + "/cache/files/101.json").find("\"id\":101"), std::string::npos);
  EXPECT_EQ(run.close(), 0) << root.log();
  bodies = hub.syncBodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies.back(), "{\"bye\":true}");
  std::string state = testReadFile(root.config() + "/state.toml");
  EXPECT_NE(state.find("prefs.parallel = 2"), std::string::npos) << state;
  EXPECT_NE(state.find("prefs.slide_seconds = 8"), std::string::npos);
  EXPECT_FALSE(root.logHas("crash:"));
}

TEST(ProgramRun, SecondStartShowsTheCachedCatalogueBeforeAnyReply) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  std::string started = root.localAppData + "/kvt-morvi/update/started";
  CreateDirectoryA((root.localAppData + "/kvt-morvi").c_str(), nullptr);
  CreateDirectoryA((root.localAppData + "/kvt-morvi/update").c_str(), nullptr);
  {
    SetEnvironmentVariableA("KVT_UPDATE_PENDING", "");  // set but empty: no mark
    ProgramRun run;
    ASSERT_TRUE(run.start(root));
    SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
    ASSERT_TRUE(run.waitWindow());
    ASSERT_TRUE(waitFor([&] { return root.logHas("catalog: 14 games from 127.0.0.1"); }, 30000)) << root.log();
    EXPECT_EQ(run.close(), 0);
    EXPECT_EQ(hub.syncBodies().back().find("bye"), std::string::npos);  // signed out: no farewell
    EXPECT_FALSE(testFileExists(started));
  }
  hubCall(hub.port, HTTP_POST, "/_control/script",
          "{\"path\":\"/wp-json/kvt/v1/launcher/sync\",\"delay\":8,\"times\":0}", nullptr);
  size_t before = root.log().size();
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", "1");  // a new version's first start
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
  ASSERT_TRUE(run.waitWindow());
  ASSERT_TRUE(waitFor([&] { return root.log().find("catalog: 14 games from the cache", before) != std::string::npos; },
                      10000));
  std::string second = root.log().substr(before);
  EXPECT_NE(second.find("catalog: 14 games from the cache"), std::string::npos) << second;
  EXPECT_EQ(second.find("games from 127.0.0.1"), std::string::npos) << second;
  ASSERT_TRUE(waitFor([&] { return testFileExists(started); }, 10000));  // after the first shown frame
  EXPECT_EQ(testReadFile(started), "started");
  shot("second-start-cached");
  EXPECT_EQ(run.close(), 0) << root.log();  // closes with the sync still waiting for its reply
  hubCall(hub.port, HTTP_POST, "/_control/clear", "{}", nullptr);
}

TEST(ProgramRun, ApplyUpdateWithWrongArgumentsExitsOneTouchingNothing) {
  std::string twelve = "1 go started failed apply.log 0.51.0 folder C:/kvt C:/kvt.new C:/kvt.old "
                       "C:/kvt/bin/kvt-morvi.exe ";
  const std::string cases[] = {
      "--apply-update",
      "--apply-update 1 2 3",
      "--apply-update " + twelve,                                          // eleven arguments
      "--apply-update " + twelve + "C:/elsewhere.helper/bin/kvt-morvi.exe",  // a helper not beside the root
      "--apply-update 1 go started failed apply.log 0.51.0 folder C:/kvt C:/other.new C:/kvt.old "
      "C:/kvt/bin/kvt-morvi.exe C:/kvt.helper/bin/kvt-morvi.exe",
  };
  for (const std::string &args : cases) {
    ProgramRoot root(1, false);
    ProgramRun run;
    ASSERT_TRUE(run.start(root, args));
    EXPECT_EQ(run.wait(15000), 1) << args;
    EXPECT_FALSE(testFileExists(root.root + "/bin/log.txt")) << args;
    for (const std::string &dir : {root.appData, root.localAppData}) {
      WIN32_FIND_DATAA fd;
      HANDLE h = FindFirstFileA((dir + "/*").c_str(), &fd);
      int entries = 0;
      if (h != INVALID_HANDLE_VALUE) {
        do {
          if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, "..")) entries++;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
      }
      EXPECT_EQ(entries, 0) << args << " " << dir;
    }
  }
}

}  // namespace

// The sign-in panel and the top bar against the demo hub, driven by synthetic input.
namespace {

// Input through the system queue, as a user's: the window comes to the front first.
struct Input {
  HWND window;
  void front() {
    SetForegroundWindow(window);
    Sleep(100);
  }
  void key(WORD vk, bool up) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
  }
  void tap(WORD vk, WORD modifier = 0) {
    front();
    if (modifier) key(modifier, false);
    key(vk, false);
    Sleep(60);
    key(vk, true);
    if (modifier) key(modifier, true);
    Sleep(150);
  }
  void type(const char *text) {
    front();
    for (const char *p = text; *p; p++) {
      INPUT in[2] = {};
      for (int i = 0; i < 2; i++) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wScan = (WORD)(unsigned char)*p;
        in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
      }
      SendInput(2, in, sizeof in[0]);
      Sleep(30);
    }
    Sleep(150);
  }
  // A left click at a client point (logical pixels at scale 1).
  void click(int x, int y) {
    front();
    POINT p = {x, y};
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
    Sleep(80);
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &in, sizeof in);
    Sleep(80);
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
    Sleep(250);
  }
};

// The panel's rows in a 1440 x 900 window (the panel is centred; see the sign-in layout).
struct PanelPoints {
  int signInTab = 630, createTab = 810, segmentY = 255;
  int fieldX = 700, usernameY = 342, passwordY = 443;
  int checkX = 541, ageY = 471, privacyY = 498;
};

}  // namespace

TEST(ProgramRun, SignInPanelFailuresThenTheDemoUserAndTheTopBar) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  ASSERT_TRUE(run.waitWindow()) << root.log();
  EXPECT_TRUE(testFileExists(root.root + "/bin/themes/velvet2/theme.toml"));
  Input in = {run.window};
  PanelPoints at;
  Sleep(1500);
  shot("signin-panel");
  // A wrong password: the hub refuses it.
  in.type("demo");
  in.tap(VK_TAB);
  in.type("vaara-salasana");
  in.tap(VK_RETURN);
  ASSERT_TRUE(waitFor([&] { return root.logHas("account: login failed with status 401"); }, 15000)) << root.log();
  shot("signin-wrong-password");
  // Account creation with an address the form refuses before sending.
  in.click(at.createTab, at.segmentY);
  Sleep(300);
  in.type("Uusi Pelaaja");  // the focus is on the first empty field: the name
  in.tap(VK_TAB);
  in.type("a@b");
  in.tap(VK_TAB);
  in.tap('A', VK_CONTROL);
  in.type("salasana1");
  in.click(at.checkX, at.ageY);
  in.click(at.checkX, at.privacyY);
  in.click(at.fieldX, at.passwordY);
  in.tap(VK_RETURN);
  shot("register-bad-email");
  EXPECT_FALSE(root.logHas("account: sign-up failed"));
  // Back to signing in, as the demo user.
  in.click(at.signInTab, at.segmentY);
  in.click(at.fieldX, at.usernameY);
  in.tap('A', VK_CONTROL);
  in.type("demo");
  in.tap(VK_TAB);
  in.tap('A', VK_CONTROL);
  in.type("demo-salasana");
  in.tap(VK_RETURN);
  ASSERT_TRUE(waitFor([&] { return root.logHas("account: logged in as "); }, 15000)) << root.log();
  Sleep(1500);
  shot("signed-in-topbar");
  std::string saved = testReadFile(root.config() + "/kvt-morvi/account");
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << "the token is stored protected";
  EXPECT_EQ(saved.find("demo-salasana"), std::string::npos) << "the password is never stored";
  EXPECT_EQ(root.log().find("demo-salasana"), std::string::npos) << "the password is never logged";
  // "Poissa" in the presence menu rewrites the saved sign-in, the token still protected.
  in.click(1340, 44);
  shot("presence-menu");
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_RETURN);
  ASSERT_TRUE(waitFor([&] { return testReadFile(root.config() + "/kvt-morvi/account").find("\n2\n") != std::string::npos; },
                      5000));
  saved = testReadFile(root.config() + "/kvt-morvi/account");
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << saved;
  shot("signed-in-away");
  // Signing out from the avatar menu returns to the panel and forgets the saved sign-in.
  in.click(1400, 32);
  in.tap(VK_END);
  in.tap(VK_RETURN);
  ASSERT_TRUE(waitFor([&] { return !testFileExists(root.config() + "/kvt-morvi/account"); }, 5000));
  shot("signed-out");
  in.click(at.fieldX, at.usernameY);
  in.tap('A', VK_CONTROL);
  in.type("demo");
  in.tap(VK_TAB);
  in.tap('A', VK_CONTROL);
  in.type("demo-salasana");
  in.tap(VK_RETURN);
  ASSERT_TRUE(waitFor([&] { return testFileExists(root.config() + "/kvt-morvi/account"); }, 15000)) << root.log();
  // Pages by shortcut, then Ctrl+Q closes the window.
  in.tap('3', VK_CONTROL);
  shot("signed-in-library");
  in.tap('Q', VK_CONTROL);
  EXPECT_EQ(run.wait(15000), 0) << root.log();
  // A new start stays signed in: the first sync carries the session.
  ProgramRun again;
  ASSERT_TRUE(again.start(root));
  ASSERT_TRUE(again.waitWindow()) << root.log();
  Sleep(2500);
  shot("restart-signed-in");
  EXPECT_EQ(again.close(), 0);
  EXPECT_FALSE(root.logHas("crash:"));
}
