/*
 * Computes MD5 over a message that arrives in pieces of any size. Update passes each full 64-byte
 * block to MD5Blocks and keeps the rest in m_buffer; Final pushes the padding and the bit length
 * through the same Update and then writes m_state out as the digest. Between calls m_state covers
 * the whole blocks seen so far, and m_pending, below 64, counts the bytes waiting in m_buffer.
 * Update may be called as often as needed, but Final once and last, since it changes the state it
 * reads.
 */
#include "system/CXMD5Context.h"

#include <bit>
#include <cstring>

namespace {

constexpr unsigned kBlockSize = CXMD5Context::kBlockSize;

// Bytes 01 02 03 04 load as 0x04030201 on either kind of host. The caller's data can start at any
// address, so memcpy is used instead of a cast pointer, which would need alignment.
inline uint32_t LoadLE32(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void StoreLE32(unsigned char* p, uint32_t v)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(p, &v, 4);
}

// The four round functions of RFC 1321. G is written as the sum of two disjoint bit sets, so that the
// two halves need not wait for each other.
#define CX_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define CX_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define CX_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The sums wrap modulo 2^32, so the registers must stay uint32_t. Arguments are evaluated more
// than once and must have no side effects.
#define CX_MD5_STEP(f, a, b, c, d, x, t, s)        \
    do {                                           \
        (a) += f((b), (c), (d)) + (x) + (t);       \
        (a) = std::rotl((a), (s)) + (b);           \
    } while (0)

// Adding the halves equals OR-ing them: with d=1100, b=1010, c=0110 they are 0010 and 1000, and
// the sum 1010 takes b where d is 1 and c where d is 0.
#define CX_MD5_STEP_G(a, b, c, d, x, t, s)                    \
    do {                                                      \
        (a) += ((~(d)) & (c)) + (x) + (t);                    \
        (a) += (d) & (b);                                     \
        (a) = std::rotl((a), (s)) + (b);                      \
    } while (0)

// Runs the compression over count whole blocks.
void MD5Blocks(uint32_t state[4], const unsigned char* data, size_t count)
{
    // The registers stay in locals across all blocks and go back to state after the loop; a count
    // of 0 leaves state as it was.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count; --count, data += kBlockSize) {
        // All sixteen words are decoded first because each round reads them in a different order.
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE32(data + 4 * i);
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Round 1 takes the words in order. The register roles shift by one place per step, so the
        // steps update a, d, c, b in turn and no values need to be moved between them.
        CX_MD5_STEP(CX_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        CX_MD5_STEP(CX_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        CX_MD5_STEP(CX_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        CX_MD5_STEP(CX_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        CX_MD5_STEP(CX_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        CX_MD5_STEP(CX_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        CX_MD5_STEP(CX_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        CX_MD5_STEP(CX_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        CX_MD5_STEP(CX_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        CX_MD5_STEP(CX_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        CX_MD5_STEP(CX_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        CX_MD5_STEP(CX_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        CX_MD5_STEP(CX_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        CX_MD5_STEP(CX_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        CX_MD5_STEP(CX_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        CX_MD5_STEP(CX_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // Round 2 starts at word 1 and goes up by 5 modulo 16: 1, 6, 11, 0 and so on.
        CX_MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        CX_MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        CX_MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        CX_MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        CX_MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        CX_MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        CX_MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        CX_MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        CX_MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        CX_MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        CX_MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        CX_MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        CX_MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        CX_MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        CX_MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        CX_MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Round 3 starts at word 5 and goes up by 3 modulo 16: 5, 8, 11, 14, 1.
        CX_MD5_STEP(CX_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        CX_MD5_STEP(CX_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        CX_MD5_STEP(CX_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        CX_MD5_STEP(CX_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        CX_MD5_STEP(CX_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        CX_MD5_STEP(CX_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        CX_MD5_STEP(CX_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        CX_MD5_STEP(CX_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        CX_MD5_STEP(CX_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        CX_MD5_STEP(CX_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        CX_MD5_STEP(CX_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        CX_MD5_STEP(CX_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        CX_MD5_STEP(CX_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        CX_MD5_STEP(CX_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        CX_MD5_STEP(CX_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        CX_MD5_STEP(CX_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Round 4 starts at word 0 and goes up by 7 modulo 16: 0, 7, 14, 5.
        CX_MD5_STEP(CX_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        CX_MD5_STEP(CX_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        CX_MD5_STEP(CX_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        CX_MD5_STEP(CX_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        CX_MD5_STEP(CX_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        CX_MD5_STEP(CX_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        CX_MD5_STEP(CX_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        CX_MD5_STEP(CX_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        CX_MD5_STEP(CX_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        CX_MD5_STEP(CX_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        CX_MD5_STEP(CX_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        CX_MD5_STEP(CX_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        CX_MD5_STEP(CX_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        CX_MD5_STEP(CX_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        CX_MD5_STEP(CX_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        CX_MD5_STEP(CX_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // Adding the values from before the block chains it to the earlier ones; without this the
        // steps could be run backwards from the result.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef CX_MD5_F
#undef CX_MD5_H
#undef CX_MD5_I
#undef CX_MD5_STEP
#undef CX_MD5_STEP_G

} // namespace

// With 60 bytes pending and 100 new ones, 4 complete the buffer, 64 are hashed from the caller's
// memory and 32 stay in m_buffer.
void CXMD5Context::Update(const void* data, size_t length)
{
    auto* p = static_cast<const unsigned char*>(data);
    m_total += length;
    if (m_pending) {
        size_t take = kBlockSize - m_pending;
        if (take > length)
            take = length;
        memcpy(m_buffer + m_pending, p, take);
        m_pending += take;
        p += take;
        length -= take;
        // A buffer that is still short means the input is used up, so nothing is left for the
        // stages below.
        if (m_pending < kBlockSize)
            return;
        MD5Blocks(m_state, m_buffer, 1);
        // If the input ends exactly here, no later line resets the count, and the next call would
        // find the buffer still marked full.
        m_pending = 0;
    }
    if (length >= kBlockSize) {
        size_t blocks = length / kBlockSize;
        MD5Blocks(m_state, p, blocks);
        p += blocks * kBlockSize;
        length -= blocks * kBlockSize;
    }
    // The buffer is empty at this point, so the tail of at most 63 bytes goes to its start.
    if (length) {
        memcpy(m_buffer, p, length);
        m_pending = length;
    }
}

// The padding of RFC 1321: 0x80, zeros up to 56 mod 64, then the message length in bits as a 64-bit
// little-endian number. 55 pending bytes still fit one block; 56 need a second.
void CXMD5Context::Final(unsigned char out[kDigestSize])
{
    // Taken before the padding, because Update adds the padding bytes to m_total as well.
    uint64_t bits = m_total * 8;
    // Only the first byte is given; the rest are zero by initialisation. The longest padding is 64
    // bytes, with 56 pending.
    unsigned char pad[kBlockSize * 2] = {0x80};
    // 55 pending bytes get 1 byte of padding (55 + 1 + 8 = 64), 56 get 64 (56 + 64 + 8 = 128).
    size_t padLength = (m_pending < 56 ? 56 : 120) - m_pending;
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(pad, padLength);
    // These eight bytes fill the last block exactly, so this call runs the compression and m_state
    // is complete when it is read below.
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
        StoreLE32(out + 4 * i, m_state[i]);
}
