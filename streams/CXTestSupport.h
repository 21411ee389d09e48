// Test helpers shared by the stream tests: the bytes a dynamic buffer holds, and a source that
// delivers its bytes in pieces the way a socket does. Only tests include this.
#pragma once

#include "streams/CXStream.h"
#include "streams/CXStreamDynamicBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The bytes the buffer holds (up to its size, not its capacity).
inline std::string Contents(CXStreamDynamicBuffer& buffer)
{
    const std::vector<unsigned char>& storage = buffer.GetBuffer();
    return std::string(storage.begin(), storage.begin() + static_cast<long>(buffer.GetSize()));
}

// A readable stream that cannot tell its size and yields its text in pieces of at most `piece`
// bytes. A read that finds nothing left records Eof, unless recordsEnd is false (a source that ends
// without saying so). Reads are counted.
class CXTestPieceSource : public CXStream {
public:
    CXTestPieceSource(std::string data, size_t piece, bool recordsEnd = true)
        : CXStream(CAPS_READ | CAPS_PARTIAL_READ), m_data(std::move(data)), m_piece(piece), m_recordsEnd(recordsEnd)
    {
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        ++m_reads;
        size_t count = std::min<size_t>({static_cast<size_t>(size), m_piece, m_data.size() - m_position});
        memcpy(dst, m_data.data() + m_position, count);
        m_position += count;
        if (count == 0 && m_recordsEnd) {
            SetLastResult(CXResultCode::Eof);
            m_caps |= STATE_EOF;
        }
        return count;
    }

    std::string m_data;
    size_t m_piece;
    bool m_recordsEnd;
    size_t m_position = 0;
    int m_reads = 0;
};
