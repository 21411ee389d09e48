// CXMD5Context: incremental MD5 (RFC 1321), the one compression that every digest function of the
// framework runs (plain and keyed MD5 of strings, MD5 of stream ranges). Whole 64-byte blocks are
// hashed straight from the caller's memory; only a partial block is kept inside the object, so a
// context costs under 100 bytes and no allocation, whatever it hashes.
//
// A context hashes one message: Final ends it (create a new context for the next). It belongs to one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class CXMD5Context {
public:
    static constexpr unsigned kBlockSize = 64;
    static constexpr unsigned kDigestSize = 16;

    void Update(const void* data, size_t length);
    // Appends the padding and writes the 16 digest bytes (state words A, B, C, D, little-endian).
    void Final(unsigned char out[kDigestSize]);
    // Bytes given to Update so far.
    uint64_t GetLength() const { return m_total; }

private:
    uint32_t m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t m_total = 0;
    size_t m_pending = 0;
    unsigned char m_buffer[kBlockSize];
};
