// The collaboration kit's network transport on this platform: a stub. Connect and send always
// fail with a log line, so a session never connects; the other calls do nothing.
#pragma once
#include <stddef.h>

int collabTransConnect(const char *peer, const char *room, const char *user);  // -1, logged
int collabTransSend(const void *data, size_t length);                          // -1, logged
int collabTransPoll(void);                                                     // 0: nothing arrived
void collabTransClose(void);
