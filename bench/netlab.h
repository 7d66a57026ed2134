// The network lab's peer program: the results folder's files and the net-session peers.
#pragma once
#include <stddef.h>

enum { LAB_GUESTS_MAX = 4 };

// Writes text to DIR\name through a temporary file, so a reader never sees half of it.
int labFileWrite(const char *dir, const char *name, const char *text);
// DIR\name's text (cut to size - 1 bytes); 0 while there is no such file.
int labFileRead(const char *dir, const char *name, char *out, size_t size);
// The net-session host and guest (bench/netlab_session.cpp); 0 on success.
int labSessionHost(const char *dir, const char *stun1, const char *stun2, int seconds, int guests);
int labSessionGuest(const char *dir, const char *stun1, const char *stun2, int index, int seconds);
