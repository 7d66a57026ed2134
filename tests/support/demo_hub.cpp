#include "demo_hub.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"
#include "testkit.h"

// A Windows path as the host sees it, through Wine's own export; "" when not under Wine.
static std::string unix_path(const std::string &path) {
  typedef char *(CDECL * UnixName)(LPCWSTR);
  UnixName fn = (UnixName)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  if (!fn) return "";
  wchar_t wide[MAX_PATH * 2];
  if (!MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide, MAX_PATH * 2)) return "";
  char *u = fn(wide);
  if (!u) return "";
  std::string out = u;
  HeapFree(GetProcessHeap(), 0, u);
  return out;
}

bool DemoHub::start() {
  static int counter;
  std::string dir = testMakeDir("hub");
  std::string portFile = dir + "/port";
  stopFile_ = dir + "/stop";
  std::string unixDir = unix_path(dir);
  if (unixDir.empty()) return false;
  char cmd[4096];
  snprintf(cmd, sizeof cmd, "Z:\\usr\\bin\\python3 \"%s/tests/hub/serve_for_test.py\" \"%s/port\" \"%s/stop\" 900",
           testSourceDir(), unixDir.c_str(), unixDir.c_str());
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  (void)counter;
  for (int i = 0; i < 400 && !port_; i++) {
    Sleep(50);
    FILE *f = fopen(portFile.c_str(), "rb");
    if (!f) continue;
    int p = 0;
    if (fscanf(f, "%d", &p) == 1) port_ = p;
    fclose(f);
  }
  return port_ > 0;
}

void DemoHub::stop() {
  if (!port_) return;
  testWriteText(stopFile_, "stop");
  port_ = 0;
}

std::string DemoHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

int DemoHub::request(const char *method, const std::string &path, const std::string &body, std::string *reply) {
  std::string url = base() + path;
  const char *headers[] = {"Content-Type: application/json"};
  HttpRequest req = {};
  req.method = !strcmp(method, "POST") ? HTTP_POST : HTTP_GET;
  req.url = url.c_str();
  req.headers = headers;
  req.headerCount = 1;
  req.body = body.data();
  req.bodySize = body.size();
  req.timeout = 20;
  HttpHandle *h = httpRequest(&req);
  if (!h) return 0;
  int status = 0;
  const char *text = nullptr;
  size_t length = 0;
  for (int i = 0; i < 2000 && !httpPoll(h, &status, &text, &length); i++) Sleep(10);
  if (reply) reply->assign(text ? text : "", text ? length : 0);
  httpClose(h);
  return status;
}

std::string DemoHub::log() {
  std::string out;
  request("GET", "/_control/log", "", &out);
  return out;
}

bool DemoHub::clear() { return request("POST", "/_control/clear", "{}", nullptr) == 200; }

bool DemoHub::script(const std::string &json) { return request("POST", "/_control/script", json, nullptr) == 200; }

int DemoHub::countRequests(const std::string &log, const std::string &pathPrefix) {
  int n = 0;
  std::string needle = "\"path\": \"" + pathPrefix;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
  return n;
}
