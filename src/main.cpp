// Pages: kvt-morvi's entry point. Picks the mode from the first argument, then starts the launcher.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#ifndef KVT_VERSION_TEXT
#define KVT_VERSION_TEXT "dev"
#endif

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    _setmode(_fileno(stdout), _O_BINARY);  // exactly "\n", no CR
    printf("KVT Morvi %s\n", KVT_VERSION_TEXT);
    fflush(stdout);
    return 0;
  }
  // The launcher window and main loop are started from here once they exist.
  return 0;
}
