// The SHA-256 of test data as text, for comparing against published digests.
#pragma once
#include <string>

#include "core/hash.h"

// The bytes' SHA-256 as 64 lower-case hexadecimal characters.
inline std::string testSha256Hex(const std::string &bytes) {
  Sha256Ctx c;
  unsigned char d[32];
  char hex[65];
  sha256Init(&c);
  sha256Update(&c, bytes.data(), bytes.size());
  sha256Final(&c, d);
  sha256Hex(d, hex);
  return hex;
}
