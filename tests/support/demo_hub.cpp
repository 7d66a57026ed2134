/*
 * Talks to a hub on loopback over HTTP, turning each control action into one blocking exchange.
 * start() has to succeed first, since it sets the port that the other requests use. Those requests
 * go through demoHubCall, which polls the HTTP handle until a reply or the time limit.
 * countRequests sends nothing and only searches the log text it is given.
 */
#include "demo_hub.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"

bool DemoHub::start() {
  const char *hub = getenv("KVT_TEST_HUB");
  const char *prefix = "http://127.0.0.1:";
  if (!hub || strncmp(hub, prefix, strlen(prefix)) != 0) return false;
  port_ = atoi(hub + strlen(prefix));
  return port_ > 0 && clear();
}

std::string DemoHub::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

int demoHubCall(int port, int method, const std::string &path, const std::string &body, std::string *reply,
                int timeoutSeconds) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  const char *headers[] = {"Content-Type: application/json"};
  HttpRequest req = {};
  req.method = method;
  req.url = url.c_str();
  req.headers = headers;
  req.headerCount = 1;
  req.body = body.data();
  req.bodySize = body.size();
  req.timeout = timeoutSeconds;
  HttpHandle *h = httpRequest(&req);
  if (!h) return 0;
  int status = 0;
  const char *text = nullptr;
  size_t length = 0;
  // Sleeping 5 ms between polls makes 200 polls about a second, so a limit of 20 allows 4000.
  for (int i = 0; i < timeoutSeconds * 200 && !httpPoll(h, &status, &text, &length); i++) Sleep(5);
  if (reply) reply->assign(text ? text : "", text ? length : 0);
  httpClose(h);
  return status;
}

int DemoHub::request(const char *method, const std::string &path, const std::string &body, std::string *reply) {
  return demoHubCall(port_, !strcmp(method, "POST") ? HTTP_POST : HTTP_GET, path, body, reply, 20);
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
  // The closing quote is left out so that "/files" also counts "/files/a"; the space after the
  // colon has to match the log's own formatting.
  std::string needle = "\"path\": \"" + pathPrefix;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) n++;
  return n;
}
