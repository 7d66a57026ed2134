// A fake STUN server on 127.0.0.1: answers every RFC 5389 Binding Request with a Binding Success
// Response that carries the source it saw (XOR-MAPPED-ADDRESS, or MAPPED-ADDRESS when asked), or
// a scripted public address instead. Runs on its own thread; independent of the launcher's code.
#pragma once
#include <stdint.h>

struct FakeStun;

enum FakeStunMode { FAKE_STUN_XOR = 0, FAKE_STUN_MAPPED = 1, FAKE_STUN_SILENT = 2 };

// Binds 127.0.0.1:port (0: any free port); null when it cannot.
FakeStun *fakeStunStart(int port);
int fakeStunPort(const FakeStun *stun);
void fakeStunMode(FakeStun *stun, int mode);
// Report this address and port (host order, "a.b.c.d") instead of the source; null: the source.
void fakeStunReport(FakeStun *stun, const char *dotted, int port);
// Binding Requests received so far.
int fakeStunRequests(const FakeStun *stun);
// Stops the server thread and frees the record; null is ignored.
void fakeStunStop(FakeStun *stun);
