// The collaboration kit's transport stub: connect and send fail with a log line.
#include "app/collab_transport_stub.h"

#include "core/log.h"

int collabTransConnect(const char *, const char *, const char *) {
  KVT_LOG(LOG_ERROR, "src/app/collab_transport_stub", "collabTransConnect: stub platform: no network transport available");
  return -1;
}

int collabTransSend(const void *, size_t) {
  KVT_LOG(LOG_ERROR, "src/app/collab_transport_stub", "collabTransSend: stub platform: no network transport available");
  return -1;
}

int collabTransPoll(void) { return 0; }

void collabTransClose(void) {}
