// Small integer and half-precision helpers for drawing and widget code.
//
// All functions are pure and thread-safe. The integer square root is exact (floor) over every
// non-negative 32-bit input; the magnitude estimate is a cheap approximation of the Euclidean length
// (within a few percent), good for drag distances, not for geometry. The half-precision conversions
// are deliberately simple: subnormal halves read as zero, infinities and NaNs of either width become
// the largest finite value of the other, and mantissas are truncated rather than rounded.
#pragma once

// floor(sqrt(x)) for x >= 0; 0 for a negative x.
int sqrti(int x);
// The double-precision square root of x, truncated.
unsigned long long sqrti64(unsigned long long x);
bool IsPowerOfTwo(unsigned int x);
// Integer estimate of sqrt(x*x + y*y), within a few percent of the true length: with M the larger and
// m the smaller of |x| and |y|, M + m * 0.19 when m is small against M, else M * 0.85 + m * 0.56 (the
// factors as 15-bit fixed-point fractions). Unsigned, so every pair of ints has its answer (the most
// negative int too); the largest, about 1.19 * 2^31, still fits.
unsigned int intMagnitudeEstimate(int x, int y);
// Stores the float; answers the half's exponent bits (0 for zero and subnormal input).
unsigned int ConvertFloat16ToFloat32(float* out, unsigned short half);
void ConvertFloat32ToFloat16(unsigned short* out, float value);
