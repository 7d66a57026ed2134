// Shared helpers of the hub API tests: the launcher's settings pointed at a test server.
#pragma once
#include <windows.h>

#include <string>

#include "launcher/endpoints.h"
#include "testkit.h"
#include "wait.h"

// Writes a settings file whose hub is at site and loads it.
inline void apiTestPointHubAt(const std::string &site) {
  std::string dir = testMakeDir("endpoints");
  testWriteText(dir + "/endpoints.txt", "hub_site = \"" + site + "\"\nsignup_page = \"" + site + "signup/\"\n");
  endpointsLoad(dir.c_str());
}
