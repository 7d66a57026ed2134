// Checksums and digests shared by the archive readers, downloads, updates and key derivation:
// CRC-32 (ISO-HDLC / IEEE 802.3, as in zip, RAR and 7z) and SHA-256 (FIPS 180-4).
#pragma once
#include <stddef.h>
#include <stdint.h>

// CRC-32 of one whole buffer; 0 for an empty one.
uint32_t crc32Compute(const void *bytes, uint64_t length);
// Continues a CRC over further bytes: crc32Extend(crc32Compute(a), b) == crc32Compute(a + b).
uint32_t crc32Extend(uint32_t crc, const void *bytes, uint64_t length);

struct Sha256Ctx {
  uint32_t state[8];
  uint64_t total;
  unsigned char block[64];
  uint64_t fill;
};

void sha256Init(Sha256Ctx *ctx);
void sha256Update(Sha256Ctx *ctx, const void *bytes, uint64_t length);
void sha256Final(Sha256Ctx *ctx, unsigned char digest[32]);  // the context is spent afterwards
// Digest as 64 lower-case hexadecimal characters and a NUL (out: 65 bytes).
void sha256Hex(const unsigned char digest[32], char out[65]);

// Turns the processor's CRC and SHA instructions off (0) or back on (1); for tests and benchmarks.
void hashUseAccel(int on);
// Caps CRC-32's wide carry-less multiply fold at 512 (the default), 256 or 0 register bits, 0 leaving
// the 128-bit one; for tests and benchmarks. hashWideCrcAvailable: the widest this processor has
// (512, 256 or 0).
void hashUseWideCrc(int bits);
int hashWideCrcAvailable(void);
