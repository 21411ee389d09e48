/*
 * Computes integer roots, a vector length estimate and half-precision conversions with plain
 * integer steps where it can. The 32-bit root starts from a table built at compile time and then
 * corrects the estimate, by a single comparison for small inputs and by Newton steps for large
 * ones. The float conversions work directly on the bit patterns and only shift and rebias the
 * fields.
 */
#include "foundation/CXNumeric.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Entry i is floor(16 * sqrt(i)).
constexpr int MakeRootEntry(int i)
{
    int r = 0;
    // Squaring both sides keeps this in integers: r <= 16 * sqrt(i) means r * r <= 256 * i. For i
    // = 2 the limit is 512, and 22 * 22 = 484 fits while 23 * 23 = 529 does not.
    while ((r + 1) * (r + 1) <= 256 * i)
        ++r;
    return r;
}

struct RootTable {
    int values[256];
    constexpr RootTable() : values()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = MakeRootEntry(i);
    }
};

constexpr RootTable s_rootTable;
static_assert(s_rootTable.values[0] == 0 && s_rootTable.values[1] == 16 && s_rootTable.values[2] == 22 &&
              s_rootTable.values[3] == 27 && s_rootTable.values[4] == 32 && s_rootTable.values[255] == 255);

} // namespace

int sqrti(int x)
{
    const int* table = s_rootTable.values;
    if (x < 0)
        return 0;
    if (x < 256)
        return table[x] >> 4;
    if (x < 65536) {
        int a;
        if (x < 1024)
            a = table[x >> 2] >> 3;
        else if (x < 4096)
            a = table[x >> 4] >> 2;
        else if (x < 16384)
            a = table[x >> 6] >> 1;
        else
            a = table[x >> 8];
        // The dropped low bits can leave the estimate one short: 361 reads entry 90, which is 151,
        // and 151 >> 3 = 18, but 19 * 19 = 361.
        if ((a + 1) * (a + 1) <= x)
            ++a;
        return a;
    }
    // The table gives an estimate from the top eight bits; Newton steps refine it.
    int b;
    // Each range shifts x to an index of at least 64, so b is never zero in the division below.
    if (x < (1 << 18))
        b = table[x >> 10] * 2;
    else if (x < (1 << 20))
        b = table[x >> 12] * 4;
    else if (x < (1 << 22))
        b = table[x >> 14] * 8;
    else if (x < (1 << 24))
        b = table[x >> 16] * 16;
    else if (x < (1 << 26))
        b = table[x >> 18] * 32;
    else if (x < (1 << 28))
        b = table[x >> 20] * 64;
    else if (x < (1 << 30))
        b = table[x >> 22] * 128;
    else
        b = table[x >> 24] * 256;
    int a = ((b | 1) + x / b) / 2;
    if (x >= (1 << 24))
        a = (a + x / a + 1) / 2;
    // The steps can end one too high. For 2147483647, b = 46080 leads to 46342, then 46341, whose
    // square exceeds x and also an int, hence the long long.
    if (static_cast<long long>(a) * a > x)
        --a;
    return a;
}

unsigned long long sqrti64(unsigned long long x)
{
    return static_cast<unsigned long long>(std::sqrt(static_cast<double>(x)));
}

bool IsPowerOfTwo(unsigned int x)
{
    // Subtracting 1 clears the lowest set bit and sets those below it, so the AND is zero only for
    // a single bit: 6 & 5 = 4. Zero would pass too and is excluded first.
    return x != 0 && (x & (x - 1)) == 0;
}

unsigned int intMagnitudeEstimate(int x, int y)
{
    // Absolute values as unsigned, so that INT_MIN has a magnitude too.
    uint32_t ax = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    uint32_t ay = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
    uint64_t big = ax > ay ? ax : ay;
    uint64_t small = ax > ay ? ay : ax;
    if (small >= ((big * 13107) >> 15))
        return static_cast<unsigned int>(((big * 27926) >> 15) + ((small * 18414) >> 15));
    return static_cast<unsigned int>(big + ((small * 6310) >> 15));
}

unsigned int ConvertFloat16ToFloat32(float* out, unsigned short half)
{
    uint32_t exponent = (half >> 10) & 0x1f;
    uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    // Adding 0x38000000 raises the exponent by 112, the difference between the biases 127 and 15:
    // 0x3C00 becomes 0x07800000, then 0x3F800000, which is 1.0f.
    uint32_t bits;
    if (exponent == 0)
        bits = sign;
    else
        bits = ((static_cast<uint32_t>(half) << 13) & 0x0FFFE000u) + 0x38000000u + sign;
    memcpy(out, &bits, sizeof(bits));
    return exponent;
}

void ConvertFloat32ToFloat16(unsigned short* out, float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    // Stored exponents 113 to 142 are the normal range of a half, 2^-14 to 2^15. Adding 0x4000
    // modulo 0x8000 equals subtracting 112 from the exponent: 1.0f gives 0x1FC00, then 0x23C00,
    // then 0x3C00.
    uint32_t exponent = (bits >> 23) & 0xff;
    unsigned short sign = static_cast<unsigned short>((bits >> 16) & 0x8000);
    if (exponent < 113)
        *out = sign;
    else if (exponent > 142)
        *out = static_cast<unsigned short>(0x7BFF | sign);
    else
        *out = static_cast<unsigned short>((((bits & 0x7fffffffu) >> 13) + 0x4000) & 0x7fff) | sign;
}
