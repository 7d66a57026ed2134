// Microsoft Cabinet reader: finds a cabinet anywhere in the given bytes and hands each member,
// decompressed (stored or LZX folders), to a member function.
#pragma once
#include <stddef.h>

enum { CAB_ERROR_SIZE = 240 };  // size of the error text buffer of cabExtract

// Per member: the name as stored, the bytes (owned by the reader, valid during the call).
// Returns 1 to go on, 0 to stop.
typedef int (*CabMemberFn)(void *ctx, const char *name, const unsigned char *bytes, size_t count);

// 1 when the cabinet was read to its end or the member function stopped it; 0 with one sentence
// in err (CAB_ERROR_SIZE bytes) otherwise.
int cabExtract(const unsigned char *bytes, size_t length, CabMemberFn fn, void *ctx, char *err);

// Context of cabPickMember: the wanted name in, a heap copy of the member out (caller frees).
struct CabPick {
  const char *wanted;
  unsigned char *found;  // NULL when not found
  size_t size;
};
// CabMemberFn: keeps the first member named like ctx->wanted (ignoring case) and stops.
int cabPickMember(void *ctx, const char *name, const unsigned char *bytes, size_t count);
