// The gradient noise kernel in 256-bit AVX2 vectors: the plain kernel's operations in the same
// order (no fused multiply-add), so its output bits equal the plain kernel's.
#pragma once
#include <stdint.h>

// 1 when the processor has AVX2 and the system saves its registers (cpuid and xgetbv).
int surfaceAvx2Usable(void);
// Gradient noise at 8 points, as surfaceNoise8; only where surfaceAvx2Usable() is 1.
void surfaceNoise8Avx2(const float *x, const float *y, const float *z, uint32_t seed, float *out);
