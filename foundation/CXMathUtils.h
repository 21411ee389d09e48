// Small integer helpers for geometry that must give the same answer on every machine (no floating
// point): the magnitude estimate that input code uses for click distances.
#pragma once

#include <cstdint>

// An estimate of the length of the vector (dx, dy) in integers, within a few percent of the true
// length: with M the larger and m the smaller of |dx| and |dy|, M + m * 0.19 when m is small against
// M, else M * 0.85 + m * 0.56 (the factors as 15-bit fixed-point fractions). Unsigned arithmetic
// throughout, so the most negative int still gives a defined answer.
inline unsigned int intMagnitudeEstimate(int dx, int dy)
{
    uint64_t a = dx < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(dx)) : static_cast<uint64_t>(dx);
    uint64_t b = dy < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(dy)) : static_cast<uint64_t>(dy);
    uint64_t larger = a > b ? a : b;
    uint64_t smaller = a > b ? b : a;
    if (smaller < ((larger * 13107) >> 15))
        return static_cast<unsigned int>(larger + ((smaller * 6310) >> 15));
    return static_cast<unsigned int>(((larger * 27926) >> 15) + ((smaller * 18414) >> 15));
}
