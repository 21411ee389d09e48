/*
 * Puts one heap buffer between a stream's inline window and its underlying data, serving reads or
 * writes in turn. CacheRead and CacheWrite run when the window cannot serve a request: each first
 * retires the buffer of the other direction, then works through its own buffer or transfers
 * directly. The window pointers and the offset live in the stream object, so a buffer is attached
 * or freed by rewriting those fields, and the offset must be carried over so that Tell() does not
 * change. CacheClose has to run while the derived stream's operations still work, because retiring
 * a buffer may write and seek.
 */
#include "streams/CXStreamCacheHelper.h"

#include "foundation/CXDebug.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

constexpr unsigned long long kDefaultBufferSize = 4096;
constexpr unsigned long long kDefaultOverlap = 128;

// The write-flush position check reports once per process.
std::atomic<bool> s_CXStreamCacheHelper_FlushFileWriteBuffer_bIsOutOfSync{false};

}  // namespace

// A maxTransfer of 0 means no limit: it becomes the largest 64-bit value, so the transfer loops
// finish in one chunk.
CXStreamCacheHelper::CXStreamCacheHelper(CXStream* stream, unsigned long long maxTransfer)
    : m_cachedSize(-1),
      m_stream(stream),
      m_writeBufferSize(kDefaultBufferSize),
      m_readBufferSize(kDefaultBufferSize),
      m_readBufferOverlap(kDefaultOverlap),
      m_maxTransfer(maxTransfer ? maxTransfer : ~0ull),
      m_buffer(nullptr),
      m_bufferKind(kBufferNone)
{
}

CXStreamCacheHelper::~CXStreamCacheHelper()
{
    // The derived part of the object is already destroyed here, so its CacheHelperWrite can no
    // longer be reached and the bytes cannot be written out.
    if (m_buffer) {
        CXDebugBreak("~CXStreamCacheHelper> caches not flushed");
        delete[] m_buffer;
    }
}

void CXStreamCacheHelper::CacheHelperSetSize(unsigned long long)
{
    m_stream->SetLastResult(CXResultCode::NotImplemented);
}

// Leaves m_cacheBufferOffset alone. With null pointers Tell() is just the offset, so a caller must
// take Tell() before this call and store it as the offset afterwards.
void CXStreamCacheHelper::FreeBuffer()
{
    delete[] m_buffer;
    m_buffer = nullptr;
    m_bufferKind = kBufferNone;
    m_stream->m_cacheBufferStart = nullptr;
    m_stream->m_cacheBufferPos = nullptr;
    m_stream->m_cacheBufferWriteEnd = nullptr;
    m_stream->m_cacheBufferWriteMax = nullptr;
    m_stream->m_cacheBufferReadEnd = nullptr;
}

unsigned long long CXStreamCacheHelper::GetWrittenEnd() const
{
    // The mark lies beyond the cursor after a seek back inside a write buffer. With a read buffer
    // the mark sits at the start, and with no buffer the pointers are null, so in both cases the
    // result is the stream position.
    const CXStream* s = m_stream;
    unsigned char* end = std::max(s->m_cacheBufferPos, s->m_cacheBufferWriteMax);
    return s->m_cacheBufferOffset + static_cast<unsigned long long>(end - s->m_cacheBufferStart);
}

void CXStreamCacheHelper::RaiseCachedSize(unsigned long long end)
{
    // An unknown size stays unknown: the data may reach beyond what was written.
    if (m_cachedSize >= 0 && static_cast<unsigned long long>(m_cachedSize) < end)
        m_cachedSize = static_cast<long long>(end);
}

void CXStreamCacheHelper::FlushWriteBuffer()
{
    if (m_bufferKind != kBufferWrite)
        return;
    CXStream* s = m_stream;
    unsigned long long length =
        static_cast<unsigned long long>(std::max(s->m_cacheBufferPos, s->m_cacheBufferWriteMax) - s->m_cacheBufferStart);
    if (length == 0)
        return;
    long long native = CacheHelperTell();
    if (native != static_cast<long long>(s->m_cacheBufferOffset) &&
        !s_CXStreamCacheHelper_FlushFileWriteBuffer_bIsOutOfSync.exchange(true)) {
        CXDebugBreak("CXStreamCacheHelper::FlushFileWriteBuffer> fpos out of synch (native=%lld, cxstream=%lld)", native,
                     static_cast<long long>(s->m_cacheBufferOffset));
    }
    unsigned long long written = CacheHelperWrite(s->m_cacheBufferStart, length, false);
    // Bytes written through the window without a call reach the size here.
    RaiseCachedSize(s->m_cacheBufferOffset + written);
    // Example: offset 100, 50 bytes buffered, cursor moved back to 20. All 50 bytes are written
    // and the underlying data stands at 150, but advance is 20, so the offset becomes 120 and the
    // seek below goes back to 120.
    unsigned long long advance = static_cast<unsigned long long>(s->m_cacheBufferPos - s->m_cacheBufferStart);
    s->m_cacheBufferOffset += advance;
    // The cursor had been moved back inside the buffer, or the write fell short: the underlying
    // position must follow the stream's.
    if (advance != written)
        (void)CacheHelperSeek(static_cast<long long>(s->m_cacheBufferOffset));  // a failure shows in later transfers
    s->m_cacheBufferPos = s->m_cacheBufferStart;
    s->m_cacheBufferWriteMax = s->m_cacheBufferStart;
}

void CXStreamCacheHelper::EndWriteBuffer()
{
    if (m_bufferKind != kBufferWrite)
        return;
    FlushWriteBuffer();
    // An emptied write buffer leaves the cursor at its start, so the offset is the stream position.
    unsigned long long position = m_stream->Tell();
    FreeBuffer();
    m_stream->m_cacheBufferOffset = position;
}

// The underlying data stands at the end of what was buffered, ahead of the reader. After a
// 4096-byte fill from position 0 with 10 bytes consumed, it is at 4096 and is moved back to 10, so
// that the next direct transfer or write starts in the right place.
void CXStreamCacheHelper::DropReadBuffer()
{
    if (m_bufferKind != kBufferRead)
        return;
    unsigned long long position = m_stream->Tell();
    FreeBuffer();
    m_stream->m_cacheBufferOffset = position;
    // A stream that cannot seek (a concatenation) is already where it delivered up to.
    if (m_stream->m_caps & CXStream::CAPS_SEEK)
        (void)CacheHelperSeek(static_cast<long long>(position));  // a failure shows in later transfers
}

// Expects a read window that is used up, since the cursor is placed right after the kept bytes,
// where the new data begins. On a failed allocation no buffer is attached and CacheRead goes on
// with direct transfers.
void CXStreamCacheHelper::FillReadBuffer()
{
    if (m_readBufferSize == 0)
        return;
    EndWriteBuffer();
    CXStream* s = m_stream;
    unsigned long long kept = 0;
    if (m_bufferKind == kBufferRead) {
        unsigned long long held = static_cast<unsigned long long>(s->m_cacheBufferReadEnd - s->m_cacheBufferStart);
        // With the default sizes a second fill keeps 128 of 4096 bytes, moves the offset from 0 to
        // 3968 and reads up to 3968 new bytes. The cursor at 128 then still gives position 4096.
        kept = std::min(m_readBufferOverlap, held);
        // The buffer is m_readBufferSize bytes; keeping all of it would leave no room to read.
        if (kept >= m_readBufferSize)
            kept = m_readBufferSize / 2;
        // Source and destination overlap when more than half of the held bytes are kept, hence
        // memmove.
        memmove(s->m_cacheBufferStart, s->m_cacheBufferReadEnd - kept, kept);
        s->m_cacheBufferOffset += held - kept;
    } else {
        m_buffer = new (std::nothrow) unsigned char[m_readBufferSize];
        if (!m_buffer)
            return;  // reads go straight to the data
        m_bufferKind = kBufferRead;
        s->m_cacheBufferStart = m_buffer;
    }
    unsigned char* start = s->m_cacheBufferStart;
    unsigned long long got = CacheHelperRead(start + kept, m_readBufferSize - kept, false);
    s->m_cacheBufferPos = start + kept;
    s->m_cacheBufferReadEnd = start + kept + got;
    s->m_cacheBufferWriteEnd = start;
    s->m_cacheBufferWriteMax = start;

    long long native = CacheHelperTell();
    long long expected = static_cast<long long>(s->m_cacheBufferOffset + kept + got);
    if (native != expected)
        CXDebugBreak("CXStreamCacheHelper::FillFileReadBuffer> fpos out of synch after read (native=%lld, cxstream=%lld)",
                     native, expected);

    // Only a fill that leaves nothing at all gives the buffer up. At the end of the data the kept
    // bytes stay attached, so a short step back is still served from the window.
    if (kept + got == 0) {
        unsigned long long position = s->m_cacheBufferOffset;
        FreeBuffer();
        s->m_cacheBufferOffset = position;
    }
}

// Needs the window offset to be the stream position, which holds once the read buffer has been
// dropped.
void CXStreamCacheHelper::BeginWriteBuffer()
{
    if (m_bufferKind != kBufferNone) {
        CXDebugBreak("CXStreamCacheHelper::BeginFileWriteBuffer> already have buffer");
        return;
    }
    CXStream* s = m_stream;
    long long offset = static_cast<long long>(s->m_cacheBufferOffset);
    (void)CacheHelperSeek(offset);  // checked just below
    long long native = CacheHelperTell();
    if (native != offset)
        CXDebugBreak("CXStreamCacheHelper::BeginFileWriteBuffer> fpos out of synch (native=%lld, cxstream=%lld)", native,
                     offset);
    m_buffer = new (std::nothrow) unsigned char[m_writeBufferSize];
    if (!m_buffer)
        return;  // writes go straight to the data
    m_bufferKind = kBufferWrite;
    s->m_cacheBufferStart = m_buffer;
    s->m_cacheBufferPos = m_buffer;
    s->m_cacheBufferWriteMax = m_buffer;
    s->m_cacheBufferWriteEnd = m_buffer + m_writeBufferSize;
    s->m_cacheBufferReadEnd = m_buffer;
}

unsigned long long CXStreamCacheHelper::CacheRead(void* dst, unsigned long long size)
{
    CXStream* s = m_stream;
    auto* out = static_cast<unsigned char*>(dst);
    // Pending writes go out first, so that this read sees them and the underlying data stands at
    // the stream position.
    EndWriteBuffer();

    unsigned long long total = 0;
    auto takeFromWindow = [&]() {
        if (m_bufferKind != kBufferRead || s->m_cacheBufferPos >= s->m_cacheBufferReadEnd)
            return;
        unsigned long long available = static_cast<unsigned long long>(s->m_cacheBufferReadEnd - s->m_cacheBufferPos);
        unsigned long long count = std::min(available, size - total);
        memcpy(out + total, s->m_cacheBufferPos, count);
        s->m_cacheBufferPos += count;
        total += count;
    };

    takeFromWindow();
    if (total == size)
        return total;
    // The limit applies to what is still missing, not to the whole request: with a 4096-byte
    // buffer, a 5000-byte read that finds 3000 bytes in the window needs 2000 more and refills,
    // while 2049 missing bytes would be read directly.
    if (m_readBufferSize != 0 && size - total <= m_readBufferSize / 2) {
        FillReadBuffer();
        takeFromWindow();
        if (total == size)
            return total;
    }

    long long native = CacheHelperTell();
    unsigned long long position = s->Tell();
    if (native != static_cast<long long>(position))
        CXDebugBreak("CXStreamFile::VirtualRead> fpos out of synch (native=%llu, cxstream=%llu)",
                     static_cast<unsigned long long>(native), position);
    // The rest goes straight into dst, so the offset alone must carry the position from here on;
    // the loop advances it by what each chunk delivered.
    DropReadBuffer();

    while (total < size) {
        unsigned long long chunk = std::min(size - total, m_maxTransfer);
        unsigned long long got = CacheHelperRead(out + total, chunk, true);
        s->m_cacheBufferOffset += got;
        total += got;
        // A short chunk ends the read, and the caller gets the count so far.
        if (got < chunk)
            break;
    }
    return total;
}

unsigned long long CXStreamCacheHelper::CacheWrite(const void* src, unsigned long long size)
{
    CXStream* s = m_stream;
    if (!(s->m_caps & CXStream::CAPS_WRITE)) {
        s->SetLastResult(CXResultCode::AccessDenied);
        return 0;
    }
    // At most one of these two calls has work to do. Afterwards there is either an empty write
    // buffer or none, and the offset equals the stream position, which the direct path relies on.
    DropReadBuffer();
    FlushWriteBuffer();
    if (m_bufferKind == kBufferNone && m_writeBufferSize != 0)
        BeginWriteBuffer();

    // Example with a 4096-byte buffer: 3000 bytes that do not fit behind 2000 buffered ones go out
    // directly after those are flushed, while 1000 bytes behind 3500 start the emptied buffer
    // again. A buffer size of 0 or a failed allocation also leads here.
    if (size > m_writeBufferSize / 2 || m_bufferKind != kBufferWrite) {
        long long native = CacheHelperTell();
        if (native != static_cast<long long>(s->Tell()))
            CXDebugBreak("CXStreamFile::VirtualWrite> fpos out of synch (native=%lld, cxstream=%lld)", native,
                         static_cast<long long>(s->Tell()));
        auto* in = static_cast<const unsigned char*>(src);
        unsigned long long total = 0;
        while (total < size) {
            unsigned long long chunk = std::min(size - total, m_maxTransfer);
            unsigned long long written = CacheHelperWrite(in + total, chunk, true);
            total += written;
            if (written < chunk)
                break;
        }
        // An attached write buffer is empty with its cursor at the start, so moving the offset is
        // enough to advance Tell().
        s->m_cacheBufferOffset += total;
        RaiseCachedSize(s->Tell());
        return total;
    }

    if (!s->WindowCanWrite(size)) {
        CXDebugBreak("CXStreamCacheHelper::AppendToWriteBuffer");
        return 0;
    }
    memcpy(s->m_cacheBufferPos, src, size);
    s->m_cacheBufferPos += size;
    RaiseCachedSize(GetWrittenEnd());
    return size;
}

unsigned long long CXStreamCacheHelper::CacheGetSize() const
{
    // Bytes written through the window may not have reached the data yet.
    unsigned long long written = GetWrittenEnd();
    if (m_cachedSize >= 0)
        return std::max(static_cast<unsigned long long>(m_cachedSize), written);
    // The underlying size is asked for once and then remembered; later writes raise it, and
    // CacheClose makes it unknown again.
    unsigned long long size = std::max(CacheHelperGetSize(), written);
    m_cachedSize = static_cast<long long>(size);
    return size;
}

bool CXStreamCacheHelper::CacheSetHint(unsigned int hint, unsigned int value)
{
    if (hint == kStreamHintWriteBufferSize) {
        // The size field must match the attached buffer's allocation, so the old buffer is retired
        // before the value changes. A value of 0 turns write buffering off.
        EndWriteBuffer();
        m_writeBufferSize = value;
        return true;
    }
    if (hint == kStreamHintReadBufferSize) {
        // A refill uses m_readBufferSize as the capacity of the buffer it already holds, so a
        // larger value with the old buffer attached would read past its end.
        DropReadBuffer();
        m_readBufferSize = value;
        return true;
    }
    if (hint == kStreamHintReadBufferOverlap) {
        DropReadBuffer();
        m_readBufferOverlap = value;
        return true;
    }
    return false;
}

void CXStreamCacheHelper::CacheClose()
{
    EndWriteBuffer();
    DropReadBuffer();
    if (m_buffer)
        CXDebugBreak("CXStreamFile::Close> still have buffer");
    m_stream->m_caps &= ~(CXStream::STATE_OPEN | CXStream::STATE_EOF);
    m_cachedSize = -1;
}
