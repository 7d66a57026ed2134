// Whole runs of the launcher program for the program tests: a demo hub process, a private install
// root, a run with its window, synthetic input through the system queue and screenshots.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "child_process.h"
#include "core/arena.h"
#include "demo_hub.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "screen_grab.h"
#include "testkit.h"
#include "wait.h"

namespace {

// Runs the program with the given arguments; captures standard output.
inline int runProgram(const std::string &args, std::string *out) {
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
  return testChildExit(&pi, 30000);
}


const char *const kTitle = "KVT Morvi Beta test";
// The log line of a run that has the demo hub's catalogue.
const char *const kCatalogFromHub = "catalog: 14 games from 127.0.0.1";

// A free loopback TCP (or UDP) port (taken and released at once).
inline int freePort(bool udp = false) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = udp ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof at;
  int port = 0;
  if (bind(s, (sockaddr *)&at, sizeof at) == 0 && getsockname(s, (sockaddr *)&at, &len) == 0) port = ntohs(at.sin_port);
  closesocket(s);
  return port;
}

// One HTTP exchange with the hub; the status, or 0 without a reply (in a generous time: a busy
// machine answers late, not never).
inline int hubCall(int port, int method, const std::string &path, const std::string &body, std::string *out) {
  return demoHubCall(port, method, path, body, out, 60);
}

// Start-up of a Unix program (the hub, the screen grabber) from the test: no standard input, and its
// output on the test's standard error.
inline STARTUPINFOA unixChildStartup() {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return si;
}

// Starts a Unix program (unixChildStartup); whether it started. Wine gives a Unix program no handle:
// the process handle comes back null and the thread handle holds a stale value, at times one of the
// test's own handles (its standard output was seen), so neither is closed: closing it lost every
// later line of the test's output.
inline bool startUnixChild(std::string cmd) {
  STARTUPINFOA si = unixChildStartup();
  PROCESS_INFORMATION pi = {};
  return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

// The demo hub as a process of its own. It listens on a port the system picks and names it on a
// loopback connection to this test once it serves (hub.py --report-to); closing that connection
// (this record's end, or the test process's, a crash too) ends the hub.
struct HubProcess {
  int port = 0;
  std::string args;  // more hub.py arguments
  SOCKET line = INVALID_SOCKET;
  HubProcess() = default;
  HubProcess(const HubProcess &) = delete;
  HubProcess &operator=(const HubProcess &) = delete;
  bool start() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof at;
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&at, sizeof at) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&at, &len) != 0) {
      if (listener != INVALID_SOCKET) closesocket(listener);
      ADD_FAILURE() << "no loopback socket for the hub's report";
      return false;
    }
    std::string cmd = std::string("/usr/bin/python3 ") + testSourceDir() + "/tests/hub/hub.py --quiet --port 0" +
                      " --report-to " + std::to_string(ntohs(at.sin_port)) + (args.empty() ? "" : " " + args);
    if (!startUnixChild(cmd)) {
      closesocket(listener);
      ADD_FAILURE() << "the hub did not start: " << cmd;
      return false;
    }
    // The hub connects at once and names its port once its pictures and archives are made; a hub that
    // ends on the way closes the line. Generous waits: a busy machine is slow, not lost.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval connectWait = {60, 0};
    if (select(0, &ready, nullptr, nullptr, &connectWait) == 1) line = accept(listener, nullptr, nullptr);
    closesocket(listener);
    if (line != INVALID_SOCKET) SetHandleInformation((HANDLE)line, HANDLE_FLAG_INHERIT, 0);
    if (line == INVALID_SOCKET) {
      ADD_FAILURE() << "the hub did not connect back within a minute: " << cmd;
      return false;
    }
    std::string got;
    DWORD until = GetTickCount() + 300000;
    while (got.find('\n') == std::string::npos && (int)(until - GetTickCount()) > 0) {
      FD_ZERO(&ready);
      FD_SET(line, &ready);
      timeval step = {1, 0};
      if (select(0, &ready, nullptr, nullptr, &step) != 1) continue;
      char buf[32];
      int n = recv(line, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, (size_t)n);
    }
    port = got.find('\n') != std::string::npos ? atoi(got.c_str()) : 0;
    if (port <= 0) ADD_FAILURE() << "the hub ended or named no port (it said \"" << got << "\")";
    return port > 0;
  }
  ~HubProcess() {
    if (line != INVALID_SOCKET) closesocket(line);
  }
  // The request log (JSON text), and whether it holds the text.
  std::string log() const {
    std::string text;
    hubCall(port, HTTP_GET, "/_control/log", "", &text);
    return text;
  }
  bool saw(const std::string &part) const { return log().find(part) != std::string::npos; }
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
  std::string root, appData, localAppData, hubBase;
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
    std::string hub = hubBase = "http://127.0.0.1:" + std::to_string(hubPort);
    // STUN servers on loopback ports where nothing answers, unless a test names its own.
    testWriteText(bin + "/endpoints.txt", "hub_site = \"" + hub + "/\"\nhub_host = \"127.0.0.1\"\nfile_server = \"" +
                                              hub + "/files/KVT/\"\nfile_mirror = \"" + hub + "/mirror/KVT/\"\n" +
                                              "release_folder = \"" + hub + "/tiedostot/\"\n" +
                                              "stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n");
  }
  // More setting lines after the hub's in the program's endpoints.txt.
  void addEndpoints(const std::string &lines) const {
    std::string path = root + "/bin/endpoints.txt";
    testWriteText(path, testReadFile(path) + lines);
  }
  std::string hub() const { return hubBase; }
  std::string log() const { return testReadFile(root + "/bin/log.txt"); }
  bool logHas(const std::string &part) const { return log().find(part) != std::string::npos; }
  // Whether done() comes true within ms (polled every 50 ms); a time-out's message ends with the log's
  // last 40 lines.
  ::testing::AssertionResult waitFor(const std::string &what, int ms, const std::function<bool()> &done) const {
    return testWaitFor(what, ms, done, 50, nullptr,
                       [this] { return "the program's log ends with:\n" + testTail(log(), 40); });
  }
  // Whether the log comes to hold the text within ms.
  ::testing::AssertionResult waitLog(const std::string &part, int ms) const {
    return waitFor("the log line \"" + part + "\"", ms, [&] { return logHas(part); });
  }
  std::string data() const { return localAppData + "/kvt-morvi"; }  // library, games, cache
  std::string config() const { return appData + "/kvt-morvi.exe"; }  // the framework's per-user folder
  std::string cache() const { return localAppData + "/kvt-morvi/cache"; }
  // A file under `base` (a folder of this root) at a '/'-separated relative path, its folders made first.
  void writeUnder(const std::string &base, const std::string &relative, const std::string &text) const {
    CreateDirectoryA(base.c_str(), nullptr);
    for (size_t at = 0; (at = relative.find('/', at)) != std::string::npos; at++)
      CreateDirectoryA((base + "/" + relative.substr(0, at)).c_str(), nullptr);
    testWriteText(base + "/" + relative, text);
  }
  // A file under data(), as a previous run left it.
  void writeData(const std::string &relative, const std::string &text) const { writeUnder(data(), relative, text); }
  // The saved sign-in: the account file's lines (token, user id, presence, name, avatar, admin).
  void saveAccount(const std::string &lines) const { writeUnder(config(), "kvt-morvi/account", lines); }
  // The firewall rule as a previous run added it: chat and net play act without the notice.
  void firewallOpened() const { writeUnder(config(), "state.toml", "firewall.ok = 1\n"); }
};

// The demo user's saved sign-in.
const char *const kDemoAccount = "demo-token-42\n42\n0\nDemo Pelaaja\n\n0\n";

// The visible top-level window of the process with the title (UTF-8); null when none.
inline HWND programWindow(DWORD pid, const char *title) {
  wchar_t wide[256];
  MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, 256);
  for (HWND w = FindWindowW(nullptr, wide); w; w = FindWindowExW(nullptr, w, nullptr, wide)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// One run of the program in a root; the window is found by its title and process.
struct ProgramRun {
  PROCESS_INFORMATION pi = {};
  HWND window = nullptr;
  const ProgramRoot *root = nullptr;  // the root of the last start (its log in failed waits)
  bool start(const ProgramRoot &r, const std::string &args = "") {
    root = &r;
    SetEnvironmentVariableA("APPDATA", r.appData.c_str());
    SetEnvironmentVariableA("LOCALAPPDATA", r.localAppData.c_str());
    SetEnvironmentVariableA("KVT_TEST_LAN", "none");  // no LAN addresses in the chat's candidates
    std::string bin = r.root + "/bin";
    std::string cmd = "\"" + bin + "/kvt-morvi.exe\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    return CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, bin.c_str(), &si, &pi) != 0;
  }
  // After start: whether the run's launcher window shows within ms.
  ::testing::AssertionResult waitWindow(int ms = 30000) {
    return root->waitFor("the launcher window", ms,
                         [&] { return (window = programWindow(pi.dwProcessId, kTitle)) != nullptr; });
  }
  // start, then waitWindow.
  ::testing::AssertionResult startShown(const ProgramRoot &r, const std::string &args = "") {
    if (!start(r, args)) return ::testing::AssertionFailure() << "the program did not start";
    return waitWindow();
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
inline void shot(const char *name) {
  const char *folder = getenv("KVT_PROGRAM_SHOTS");
  if (!folder || !folder[0]) return;
  Sleep(500);  // a few frames after the change
  std::string png = std::string(folder) + "/" + name + ".png";
  std::string cmd = "/usr/bin/import -window root " + png;
  DeleteFileA(png.c_str());
  if (!startUnixChild(cmd)) return;
  // A Unix program gives no handle to wait on: wait until the picture stops growing.
  size_t last = 0;
  for (int i = 0; i < 100; i++) {
    Sleep(100);
    size_t now = testFileExists(png) ? testReadFile(png).size() : 0;
    if (now > 0 && now == last) break;
    last = now;
  }
}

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
  // A UTF-8 text typed as its UTF-16 units (a character beyond the BMP as its surrogate pair).
  void typeUtf8(const char *text) {
    front();
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide((size_t)(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], n);
    for (size_t i = 0; i + 1 < (size_t)n; i++) {
      INPUT in[2] = {};
      for (int k = 0; k < 2; k++) {
        in[k].type = INPUT_KEYBOARD;
        in[k].ki.wScan = (WORD)wide[i];
        in[k].ki.dwFlags = KEYEVENTF_UNICODE | (k ? KEYEVENTF_KEYUP : 0);
      }
      SendInput(2, in, sizeof in[0]);
      Sleep(30);
    }
    Sleep(150);
  }
  // The pointer to a client point (logical pixels at scale 1), the window in front.
  void point(int x, int y) {
    front();
    POINT p = {x, y};
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
    Sleep(80);
  }
  // Wheel notches down at a client point, pauseMs after each, settleMs after the last.
  void wheelDown(int x, int y, int notches, int pauseMs, int settleMs) {
    point(x, y);
    for (int i = 0; i < notches; i++) {
      INPUT w = {};
      w.type = INPUT_MOUSE;
      w.mi.dwFlags = MOUSEEVENTF_WHEEL;
      w.mi.mouseData = (DWORD)-WHEEL_DELTA;
      SendInput(1, &w, sizeof w);
      Sleep(pauseMs);
    }
    Sleep(settleMs);
  }
  // A left click at a client point.
  void click(int x, int y) {
    point(x, y);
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

// WM_CLOSE while something runs: "Sulje" (Enter) on the close question, then the exit code (-1
// when it did not end in time).
inline int programCloseStopping(ProgramRun &run, int ms = 20000) {
  PostMessageA(run.window, WM_CLOSE, 0, 0);
  HWND box = nullptr;
  testWaitFor("the close question", 10000,
              [&] { return (box = programWindow(run.pi.dwProcessId, "Sulje KVT Morvi")) != nullptr; });
  if (box) {
    Input answer{box};
    answer.tap(VK_RETURN);
  }
  return run.wait(ms);
}

// The panel's rows in a 1440 x 900 window (the panel is centred; see the sign-in layout).
struct PanelPoints {
  int signInTab = 630, createTab = 810, segmentY = 255;
  int fieldX = 700, usernameY = 342, passwordY = 443;
  int checkX = 541, ageY = 471, privacyY = 498;
};

// Types a name and a password into the sign-in panel and sends them with Enter. With `over` the
// name field is clicked first and each field's text is selected and typed over.
inline void programTypeSignIn(Input &in, const char *name, const char *password, bool over) {
  PanelPoints at;
  if (over) {
    in.click(at.fieldX, at.usernameY);
    in.tap('A', VK_CONTROL);
  }
  in.type(name);
  in.tap(VK_TAB);
  if (over) in.tap('A', VK_CONTROL);
  in.type(password);
  in.tap(VK_RETURN);
}

// Signs in as the demo user through the panel of a fresh root (the window must be showing the panel).
inline ::testing::AssertionResult programSignInDemo(Input &in, const ProgramRoot &root) {
  Sleep(1500);
  programTypeSignIn(in, "demo", "demo-salasana", false);
  ::testing::AssertionResult ok = root.waitLog("account: logged in as ", 15000);
  Sleep(1000);
  return ok;
}

// Starts a run of the root and waits for its window and the hub's catalogue.
inline ::testing::AssertionResult programStartSynced(ProgramRun &run, const ProgramRoot &root) {
  ::testing::AssertionResult shown = run.startShown(root);
  return shown ? root.waitLog(kCatalogFromHub, 30000) : shown;
}

// The library page (Ctrl+3) with the pointer over its list, then Right: the first listed game's page.
inline void programOpenFirstLibraryGame(Input &in) {
  in.tap('3', VK_CONTROL);
  in.point(150, 400);
  Sleep(120);
  in.tap(VK_RIGHT);
}

// The home page (Ctrl+1), settleMs later a search for the query whose Enter opens its best hit.
inline void programSearchHome(Input &in, const char *query, int settleMs = 0) {
  in.tap('1', VK_CONTROL);
  Sleep(settleMs);
  in.click(1160, 100);  // the home page's search box
  in.type(query);
  in.tap(VK_RETURN);
}

// A client rectangle of the window as 0xRRGGBB pixels read back from the screen, row by row.
inline bool programGrab(HWND window, int x, int y, int width, int height, std::vector<uint32_t> *px) {
  bool ok = testScreenGrab(window, x, y, width, height, px);
  for (uint32_t &p : *px) p &= 0xFFFFFF;
  return ok;
}

// The accent green of links and filled buttons: green well above red and blue.
inline bool programAccent(uint32_t p) {
  int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
  return g > 150 && g > r + 50 && g > b + 70;
}

}  // namespace

