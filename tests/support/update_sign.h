// Signing with the build's test seed (build/test-key/update_test_key.h), for the update tests.
#pragma once
#include <sodium.h>

#include <string>

#include "update_test_key.h"

inline std::string updateTestHexBytes(const char *hex) {
  std::string out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) out += (char)std::stoi(std::string(hex + i, 2), nullptr, 16);
  return out;
}

// The detached Ed25519 signature of the bytes under the test key.
inline std::string updateTestSign(const std::string &bytes) {
  std::string seed = updateTestHexBytes(UPDATE_TEST_SEED_HEX);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  crypto_sign_seed_keypair(pk, sk, (const unsigned char *)seed.data());
  crypto_sign_detached(sig, nullptr, (const unsigned char *)bytes.data(), bytes.size(), sk);
  return std::string((const char *)sig, sizeof sig);
}
