// Set-up shared by the benchmarks of the launcher's pages.
#pragma once
#include <stdio.h>

#include <string>

#include "endpoints.h"

// Every endpoint on a closed loopback port (a settings file in TEMP/folderName), so that the
// background step never leaves the machine, and the program folder as the working folder.
static inline void benchPagesOffline(const char *folderName) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string folder = std::string(dir) + folderName;
  CreateDirectoryA(folder.c_str(), nullptr);
  FILE *f = fopen((folder + "/endpoints.txt").c_str(), "w");
  if (f) {
    fputs("hub_site = \"http://127.0.0.1:9/\"\nhub_host = \"127.0.0.1\"\n", f);
    fclose(f);
  }
  endpointsLoad(folder.c_str());
  SetCurrentDirectoryA(KVT_ROOT_DIR "/bin");
}
