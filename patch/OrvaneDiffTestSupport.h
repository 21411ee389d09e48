// Test support for the difference stream and installation data tests (not part of the library):
// record builders that write the formats byte by byte, independent of the code under test, and
// memory streams over std::string.
#pragma once

#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

namespace orvane_test {

inline void PutBE(std::string& out, uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Difference records.
inline std::string CopyRecord(uint32_t length)
{
    std::string r(1, '\x01');
    PutBE(r, length, 4);
    return r;
}
inline std::string ReplaceRecord(uint32_t skip, const std::string& bytes)
{
    std::string r(1, '\x00');
    PutBE(r, skip, 4);
    PutBE(r, bytes.size(), 4);
    return r + bytes;
}

// A length-prefixed string: one byte, or 0xFF and a 32-bit length when longForm or longer than 254.
inline std::string PrefixedString(const std::string& text, bool longForm = false)
{
    std::string r;
    if (longForm || text.size() > 254) {
        r.push_back('\xFF');
        PutBE(r, text.size(), 4);
    } else {
        r.push_back(static_cast<char>(text.size()));
    }
    return r + text;
}

// One installation data record.
inline std::string DataRecord(const std::string& payload, const std::string& checksum, bool longForm = false)
{
    std::string r;
    PutBE(r, payload.size(), 8);
    return r + payload + PrefixedString(checksum, longForm);
}

inline std::string ZLibCompress(const std::string& text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION);
    out.resize(size);
    return out;
}

inline std::string Contents(const CXStreamDynamicBuffer& stream)
{
    const auto& buffer = stream.GetBuffer();
    return std::string(reinterpret_cast<const char*>(buffer.data()), stream.GetSize());
}

// Bytes that neither repeat nor compress.
inline std::string RandomBytes(std::mt19937& random, size_t size)
{
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace orvane_test
