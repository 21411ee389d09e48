// CXStreamer: the binary record reader and writer. CXStreamer<CXStream, 0> writes and reads fields
// big-endian (network order); CXStreamer<CXStream, 1> is the little-endian twin. Every binary record
// of the system is a sequence of these fields:
//   - 32-bit integers (signed or not) and 64-bit unsigned integers, in the streamer's byte order;
//   - single floats as their IEEE 754 bit pattern, written like a 32-bit integer;
//   - strings (big-endian streamer): n <= 254 as one length byte then the bytes; longer ones as the
//     byte 0xFF, n as a 32-bit big-endian integer, then the bytes. No terminator.
//
// A streamer is bound to one stream and works through its buffer window, so each field costs a
// bounds test and a few byte stores. It owns nothing and never opens or closes the stream. The
// operators return the streamer so a record is one chained expression.
//
// Guarantees: writers never fail by themselves; the stream's result code tells. A short read of an
// integer gives 0 and leaves the stream's result set. Reading a string never allocates for more
// bytes than the stream can still deliver: a length beyond what a sized stream holds records
// BadFormat, 0xFFFFFFFF records DataLost, and a stream that already holds a failure reads every
// later string as empty, so a caller can read a whole record and test the result once at the end.
#pragma once

#include "foundation/CXString.h"
#include "streams/CXStream.h"

#include <bit>
#include <cstdint>

template <class TStream, int kEndian>
class CXStreamer {
    static_assert(kEndian == 0 || kEndian == 1, "0 is big-endian, 1 little-endian");

public:
    explicit CXStreamer(TStream& stream) : m_stream(stream) {}

    TStream& GetStream() const { return m_stream; }

    CXStreamer& operator<<(int value) { return WriteField<4>(static_cast<uint32_t>(value)); }
    CXStreamer& operator<<(unsigned int value) { return WriteField<4>(value); }
    CXStreamer& operator<<(unsigned long long value) { return WriteField<8>(value); }
    CXStreamer& operator<<(float value) { return WriteField<4>(std::bit_cast<uint32_t>(value)); }

    CXStreamer& operator>>(int& value)
    {
        value = static_cast<int>(static_cast<uint32_t>(ReadField<4>()));
        return *this;
    }
    CXStreamer& operator>>(unsigned int& value)
    {
        value = static_cast<unsigned int>(ReadField<4>());
        return *this;
    }
    CXStreamer& operator>>(unsigned long long& value)
    {
        value = ReadField<8>();
        return *this;
    }
    CXStreamer& operator>>(float& value)
    {
        value = std::bit_cast<float>(static_cast<uint32_t>(ReadField<4>()));
        return *this;
    }

    // One field of width bytes; kept public for the string reader and writer.
    template <unsigned kWidth>
    CXStreamer& WriteField(uint64_t value)
    {
        unsigned char bytes[kWidth];
        for (unsigned i = 0; i < kWidth; ++i) {
            unsigned shift = kEndian == 0 ? 8 * (kWidth - 1 - i) : 8 * i;
            bytes[i] = static_cast<unsigned char>(value >> shift);
        }
        CXStream& stream = m_stream;
        if (stream.WindowCanWrite(kWidth)) {
            for (unsigned i = 0; i < kWidth; ++i)
                stream.m_cacheBufferPos[i] = bytes[i];
            stream.m_cacheBufferPos += kWidth;
        } else {
            // A failing stream records its own result.
            (void)stream.VirtualWriteChecked(bytes, kWidth);
        }
        stream.RaiseWriteMark();
        return *this;
    }

    // A field of width bytes; 0 when the stream gives fewer.
    template <unsigned kWidth>
    uint64_t ReadField()
    {
        unsigned char bytes[kWidth];
        CXStream& stream = m_stream;
        if (stream.WindowCanRead(kWidth)) {
            for (unsigned i = 0; i < kWidth; ++i)
                bytes[i] = stream.m_cacheBufferPos[i];
            stream.m_cacheBufferPos += kWidth;
        } else if (ReadFullSlow(stream, bytes, kWidth) < kWidth) {
            return 0;
        }
        uint64_t value = 0;
        for (unsigned i = 0; i < kWidth; ++i) {
            unsigned shift = kEndian == 0 ? 8 * (kWidth - 1 - i) : 8 * i;
            value |= static_cast<uint64_t>(bytes[i]) << shift;
        }
        return value;
    }

private:
    // Reads size bytes through the slow path, going on after a partial read (sockets deliver what
    // they have) until all came or a read gives nothing.
    static unsigned long long ReadFullSlow(CXStream& stream, unsigned char* dst, unsigned long long size)
    {
        unsigned long long total = stream.VirtualReadChecked(dst, size);
        while (total > 0 && total < size) {
            unsigned long long got = stream.Read(dst + total, size - total);
            if (got == 0)
                break;
            total += got;
        }
        return total;
    }

    TStream& m_stream;
};

// Strings, big-endian streamer only.
CXStreamer<CXStream, 0>& operator<<(CXStreamer<CXStream, 0>& streamer, const CXString& text);
CXStreamer<CXStream, 0>& operator>>(CXStreamer<CXStream, 0>& streamer, CXString& text);
// The same on a streamer made for one expression.
inline CXStreamer<CXStream, 0>& operator<<(CXStreamer<CXStream, 0>&& streamer, const CXString& text)
{
    return streamer << text;
}
inline CXStreamer<CXStream, 0>& operator>>(CXStreamer<CXStream, 0>&& streamer, CXString& text)
{
    return streamer >> text;
}
