/*
 * A growable memory stream kept in a vector, with a pool for small instances and Copy overloads
 * that work directly on its storage. Bytes may pass through the base stream's window pointers
 * without a call into this class, so m_dataSize can lag behind while a write window is open.
 * SyncSize catches it up and has to run before that window is closed or the size is used. Storage
 * is larger than the data, and the part past the data is kept zero, so growing the size or writing
 * after a gap exposes zeros. Growing can move the storage, after which the window pointers are
 * rebuilt from offsets.
 */
#include "streams/CXStreamDynamicBuffer.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXDebug.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

constexpr unsigned long long kPageSize = 4096;
// Buffers with more storage than this are deleted rather than pooled.
constexpr unsigned long long kPoolMaxCapacity = 4096;
// Storage added per step when a copy reads from a source that cannot tell how much will come.
constexpr unsigned long long kUnknownSizeStep = 1ull << 20;

// The lock guards the pool vector, not the buffers: one that has been taken out belongs to its
// caller. constinit makes both ready before dynamic initialization, so static constructors
// elsewhere can use the pool.
constinit CXSpinLock s_cxStreamDynamicBufferPoolLock;
constinit std::vector<CXStreamDynamicBuffer*> s_cxStreamDynamicBufferPool;


}  // namespace

CXStreamDynamicBuffer::CXStreamDynamicBuffer()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | CAPS_THREAD_CHECK | CAPS_BUFFER_READBACK |
               STATE_OPEN),
      m_dataSize(0)
{
}

CXStreamDynamicBuffer::~CXStreamDynamicBuffer() = default;

// Raises m_dataSize to the furthest point written through the window; it does not lower it. With
// m_dataSize 10 and the cursor at 25 in an open write window, the size becomes 25. Without a write
// window the cursor proves nothing, since a seek may have put it past the data.
void CXStreamDynamicBuffer::SyncSize() const
{
    if (m_cacheBufferWriteEnd > m_cacheBufferStart) {
        unsigned char* end = std::max(m_cacheBufferPos, m_cacheBufferWriteMax);
        unsigned long long extent = static_cast<unsigned long long>(end - m_cacheBufferStart);
        if (extent > m_dataSize)
            m_dataSize = std::min<unsigned long long>(extent, m_buffer.size());
    }
}

// Keeps the cursor but leaves neither a read nor a write window, so the next access has to come
// through VirtualRead or VirtualWrite. The extent written so far is forgotten here, which is why
// callers run SyncSize first.
void CXStreamDynamicBuffer::CloseWindows()
{
    unsigned long long position = Tell();
    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    m_cacheBufferPos = start + position;
    m_cacheBufferWriteEnd = start;
    m_cacheBufferWriteMax = start;
    m_cacheBufferReadEnd = start;
}

// Opens the whole storage for writing at the current cursor. From here on SyncSize counts
// everything before the cursor as data, so a cursor past the data must be followed by a write at
// once.
void CXStreamDynamicBuffer::OpenWriteWindow()
{
    unsigned long long position = Tell();
    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    m_cacheBufferPos = start + position;
    m_cacheBufferWriteEnd = start + m_buffer.size();
    m_cacheBufferWriteMax = start;
    m_cacheBufferReadEnd = start;
}

void CXStreamDynamicBuffer::ZeroStorage(unsigned long long from, unsigned long long to)
{
    to = std::min<unsigned long long>(to, m_buffer.size());
    if (from < to)
        memset(m_buffer.data() + from, 0, to - from);
}

// Makes room for needed bytes without changing the data size. When the storage is already large
// enough the windows stay as they are; when it grows, the read window is closed and a write window
// is opened if the cursor is within the data. False means that no memory was to be had.
bool CXStreamDynamicBuffer::Resize(unsigned long long needed)
{
    if (m_buffer.size() >= needed)
        return true;
    SyncSize();
    // Cursor and write mark are kept as offsets, because the pointers dangle once the vector moves
    // its storage.
    unsigned long long position = Tell();
    unsigned long long mark =
        m_cacheBufferWriteMax > m_cacheBufferStart ? static_cast<unsigned long long>(m_cacheBufferWriteMax - m_cacheBufferStart) : 0;

    // Half again, in whole pages, never less than one page.
    unsigned long long target = needed;
    // Above this bound, adding half and rounding up could overflow, so the exact size is used
    // instead. Below it, 5000 becomes 7500 and then 8192, while 100 becomes 150 and then 4096.
    if (needed <= (~0ull - kPageSize) / 3 * 2) {
        target = needed + needed / 2;
        target = (target + kPageSize - 1) / kPageSize * kPageSize;
    }
    if (target < kPageSize)
        target = kPageSize;
    // If the allocation throws, the vector keeps its old storage, so the window pointers set
    // before remain valid.
    try {
        if (m_buffer.capacity() < target)
            m_buffer.reserve(target);
        // New bytes are zero: the storage past the data stays zero.
        m_buffer.resize(m_buffer.capacity());
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }

    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    m_cacheBufferPos = start + std::min(position, needed);
    m_cacheBufferReadEnd = start;
    if (position <= m_dataSize) {
        m_cacheBufferWriteMax = start + std::min(mark, needed);
        m_cacheBufferWriteEnd = start + m_buffer.size();
    } else {
        // A cursor past the data (after a seek past the end) must not count as written: no write
        // window until something is written there.
        m_cacheBufferWriteMax = start;
        m_cacheBufferWriteEnd = start;
    }
    return true;
}

unsigned long long CXStreamDynamicBuffer::GetSize() const
{
    SyncSize();
    return m_dataSize;
}

// Sets the size and leaves the cursor where it is, even if that is now past the end. If the
// storage cannot grow, DataLost is recorded and the size stays.
void CXStreamDynamicBuffer::SetSize(unsigned long long size)
{
    SyncSize();
    if (!Resize(size)) {
        SetLastResult(CXResultCode::DataLost);
        return;
    }
    // Clears the bytes cut off: after going from 10 to 4, bytes 4 to 9 must not come back when the
    // size grows again.
    if (size < m_dataSize)
        ZeroStorage(size, m_dataSize);
    m_dataSize = size;
    // Without a write window the new size cannot be overtaken by an extent written before.
    CloseWindows();
}

// Reserves storage for value bytes counted from the cursor; at position 100 a hint of 1000 asks
// for 1100. The size does not change.
bool CXStreamDynamicBuffer::SetHint(unsigned int hint, unsigned int value)
{
    if (hint != kStreamHintReserve)
        return false;
    // A reservation that cannot be met is not a failure yet: the writes that need it will record it.
    (void)Resize(Tell() + value);
    return true;
}

// Writes at the cursor, growing the storage as needed; it takes the whole size or nothing. After a
// seek past the end the gap reads as zeros: with 3 bytes of data, writing 2 at position 10 gives
// size 12.
unsigned long long CXStreamDynamicBuffer::VirtualWrite(const void* src, unsigned long long size)
{
    if (!src) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    unsigned long long position = Tell();
    // The overflow test comes first, so position + size cannot wrap to a small number that Resize
    // would accept.
    if (size > ~0ull - position || !Resize(position + size)) {
        SetLastResult(CXResultCode::DataLost);
        return 0;
    }
    // Resize leaves a closed window closed when the storage already sufficed, so it is opened
    // here.
    if (m_cacheBufferWriteEnd <= m_cacheBufferStart) {
        SyncSize();
        OpenWriteWindow();
    }
    memcpy(m_cacheBufferPos, src, size);
    m_cacheBufferPos += size;
    if (position + size > m_dataSize)
        m_dataSize = position + size;
    return size;
}

unsigned long long CXStreamDynamicBuffer::VirtualRead(void* dst, unsigned long long size)
{
    if (!dst) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    // Has to come before the write window is closed below, or bytes just written through it would
    // be missing from the data.
    SyncSize();
    unsigned long long position = Tell();
    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    m_cacheBufferPos = start + position;
    m_cacheBufferWriteEnd = start;
    m_cacheBufferWriteMax = start;
    // The window ends at the data and not at the storage, so the zeros kept behind the data are
    // not readable.
    m_cacheBufferReadEnd = start + m_dataSize;

    unsigned long long available = position < m_dataSize ? m_dataSize - position : 0;
    unsigned long long count = std::min(size, available);
    if (count) {
        memcpy(dst, m_cacheBufferPos, count);
        m_cacheBufferPos += count;
    }
    // A short read still delivers what there is: with 5 bytes left, a read of 8 gives 5 and
    // records Eof.
    if (count < size) {
        SetLastResult(CXResultCode::Eof);
        m_caps |= STATE_EOF;
    }
    return count;
}

// Moves the cursor and makes sure that storage exists up to it; the data size stays until
// something is written there. A negative position records ParamErr and leaves the cursor at 0.
long long CXStreamDynamicBuffer::VirtualSeekSet(long long position)
{
    SyncSize();
    CloseWindows();
    m_cacheBufferPos = m_cacheBufferStart;
    if (position < 0) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    unsigned long long reached = static_cast<unsigned long long>(position);
    if (!Resize(reached)) {
        // Room for that position cannot be made: stop at the end of the storage.
        SetLastResult(CXResultCode::DataLost);
        reached = m_buffer.size();
    }
    m_cacheBufferPos = m_buffer.data() + reached;
    // Resize may have opened a write window. It is closed again before a SyncSize can take the new
    // cursor for the end of written data.
    CloseWindows();
    return static_cast<long long>(reached);
}

// Empties the stream but keeps its storage, ready for writing at position 0. Clearing the old data
// is enough, as the storage behind it is zero already.
void CXStreamDynamicBuffer::Reset()
{
    SyncSize();
    ZeroStorage(0, m_dataSize);
    m_dataSize = 0;
    ResetLastResult();
    m_caps &= ~STATE_EOF;
    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    m_cacheBufferPos = start;
    m_cacheBufferWriteMax = start;
    m_cacheBufferWriteEnd = start + m_buffer.size();
    m_cacheBufferReadEnd = start;
    m_cacheBufferOffset = 0;
}

void CXStreamDynamicBuffer::Truncate()
{
    SyncSize();
    // Shrinking the vector with resize would keep its capacity. Copying the data into a new vector
    // and swapping frees the old storage along with the temporary.
    std::vector<unsigned char>(m_buffer.begin(), m_buffer.begin() + static_cast<long>(m_dataSize)).swap(m_buffer);
    unsigned char* start = m_buffer.data();
    m_cacheBufferStart = start;
    // The cursor ends up behind the last byte, wherever it was before.
    m_cacheBufferPos = start + m_dataSize;
    m_cacheBufferWriteEnd = start;
    m_cacheBufferWriteMax = start;
    m_cacheBufferReadEnd = start + m_dataSize;
}

// Hands the data over without copying it and leaves the stream empty, with no storage.
void CXStreamDynamicBuffer::ExtractBuffer(std::vector<unsigned char>& out)
{
    SyncSize();
    m_buffer.resize(m_dataSize);
    out.swap(m_buffer);
    // After the swap m_buffer holds the caller's former contents; they are dropped here.
    std::vector<unsigned char>().swap(m_buffer);
    m_dataSize = 0;
    ResetLastResult();
    m_caps &= ~STATE_EOF;
    ClearCacheWindow();
}

// Gives out an empty buffer that the caller owns until ReleaseToPool. The size counts just for a
// newly made one; a pooled buffer comes with the storage it has and grows when written.
CXStreamDynamicBuffer* CXStreamDynamicBuffer::AllocateFromPool(unsigned long size)
{
    CXStreamDynamicBuffer* buffer = nullptr;
    {
        CXScopeLock<CXSpinLock> guard(s_cxStreamDynamicBufferPoolLock);
        if (!s_cxStreamDynamicBufferPool.empty()) {
            buffer = s_cxStreamDynamicBufferPool.back();
            s_cxStreamDynamicBufferPool.pop_back();
        }
    }
    if (buffer)
        return buffer;
    buffer = new CXStreamDynamicBuffer();
    (void)buffer->Resize(size);  // the first write records a failure to grow
    return buffer;
}

// Takes ownership, so the caller must not touch the buffer afterwards. One page of storage is
// still pooled; the next step of growth, 8192, is deleted.
void CXStreamDynamicBuffer::ReleaseToPool(CXStreamDynamicBuffer* buffer)
{
    if (!buffer)
        return;
    if (buffer->m_buffer.capacity() > kPoolMaxCapacity) {
        delete buffer;
        return;
    }
    // Done before the buffer enters the pool, because another thread may take it as soon as it is
    // there.
    buffer->Reset();
    CXScopeLock<CXSpinLock> guard(s_cxStreamDynamicBufferPoolLock);
    s_cxStreamDynamicBufferPool.push_back(buffer);
}

void CXStreamDynamicBuffer::FlushPool()
{
    std::vector<CXStreamDynamicBuffer*> pooled;
    {
        CXScopeLock<CXSpinLock> guard(s_cxStreamDynamicBufferPoolLock);
        // The list is emptied under the lock and the buffers are deleted after it is released,
        // which keeps the spin lock short.
        pooled.swap(s_cxStreamDynamicBufferPool);
    }
    for (CXStreamDynamicBuffer* buffer : pooled)
        delete buffer;
}

unsigned long CXStreamDynamicBuffer::GetPoolCountForTesting()
{
    CXScopeLock<CXSpinLock> guard(s_cxStreamDynamicBufferPoolLock);
    return s_cxStreamDynamicBufferPool.size();
}

namespace {

// Reports a null stream or a copy of a stream onto itself.
bool CopyStreamsAreUsable(const CXStream* destination, const CXStream* source)
{
    if (!destination || !source) {
        CXDebugBreak("Copy> null stream");
        return false;
    }
    if (destination == source) {
        CXDebugBreak("Copy> source and destination stream are same");
        return false;
    }
    return true;
}

// The failure a stream recorded when it moved fewer bytes than asked; InternalFailure when it
// recorded none.
CXResultCode FailureOf(const CXStream* stream)
{
    CXResultCode result = stream->GetLastResult();
    return result.IsFailure() ? result : CXResultCode(CXResultCode::InternalFailure);
}

}  // namespace

// Passes the stored bytes to the destination in a single Write, with no buffer in between. The
// source then stands after what was accepted, so a short write can be continued from there.
CXResultCode Copy(CXStream* destination, CXStreamDynamicBuffer* source, unsigned long long length)
{
    if (!CopyStreamsAreUsable(destination, source))
        return CXResultCode::ParamErr;
    source->SyncSize();
    unsigned long long position = source->Tell();
    unsigned long long available = position < source->m_dataSize ? source->m_dataSize - position : 0;
    unsigned long long n = std::min(length, available);
    // With nothing to copy, Write is skipped; an empty vector's data pointer may be null.
    unsigned long long count = n ? destination->Write(source->m_buffer.data() + position, n) : 0;
    (void)source->Seek(static_cast<long long>(position + count));  // inside the data: cannot fail
    if (count < n) {
        return FailureOf(destination);
    }
    return n < length ? CXResultCode::Eof : CXResultCode::OK;
}

// Reads straight into the destination's storage, so the size and the cursor are updated by hand
// after each read. Bytes that arrived before a failure stay in the destination.
CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStream* source, unsigned long long length)
{
    if (!CopyStreamsAreUsable(destination, source))
        return CXResultCode::ParamErr;
    unsigned long long remaining;
    bool known = source->GetRemainingSize(remaining);
    unsigned long long total = 0;
    while (total < length) {
        unsigned long long want = length - total;
        // Grow for what the source can deliver, not for what the length claims.
        unsigned long long step = known ? std::max(remaining, kPageSize) : kUnknownSizeStep;
        // With 10 bytes remaining and a huge length, the step is one page: 10 bytes arrive, and
        // the next read finds nothing and ends the loop. A source of unknown size gets 1 MB per
        // step.
        step = std::min(step, want);
        // Repeated in each round, since CloseWindows below discards what a write window had
        // recorded.
        destination->SyncSize();
        unsigned long long position = destination->Tell();
        if (step > ~0ull - position || !destination->Resize(position + step)) {
            destination->SetLastResult(CXResultCode::DataLost);
            return CXResultCode::DataLost;
        }
        unsigned long long got = source->Read(destination->m_buffer.data() + position, step);
        if (position + got > destination->m_dataSize)
            destination->m_dataSize = position + got;
        destination->CloseWindows();
        destination->m_cacheBufferPos += got;
        total += got;
        if (known)
            remaining = remaining > got ? remaining - got : 0;
        // A stream that reads partially may deliver less while more is coming: only nothing ends.
        if (got == 0)
            break;
    }
    if (total == length)
        return CXResultCode::OK;
    return FailureOf(source);
}

// Copies between two memory streams. Both cursors advance by what was copied, and a source with
// too little data has Eof recorded on it as well as returned.
CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStreamDynamicBuffer* source, unsigned long long length)
{
    if (!CopyStreamsAreUsable(destination, source))
        return CXResultCode::ParamErr;
    source->SyncSize();
    unsigned long long position = source->Tell();
    unsigned long long available = position < source->m_dataSize ? source->m_dataSize - position : 0;
    unsigned long long n = std::min(length, available);
    unsigned long long target = destination->Tell();
    // Room for the whole copy is made up front, so a lack of memory shows before a byte is written
    // or the source's cursor moves.
    if (n > ~0ull - target || !destination->Resize(target + n)) {
        destination->SetLastResult(CXResultCode::DataLost);
        return CXResultCode::DataLost;
    }
    unsigned long long count = n ? destination->Write(source->m_buffer.data() + position, n) : 0;
    (void)source->Seek(static_cast<long long>(position + n));  // inside the data: cannot fail
    if (count < n) {
        return FailureOf(destination);
    }
    if (n < length) {
        source->SetLastResult(CXResultCode::Eof);
        return CXResultCode::Eof;
    }
    return CXResultCode::OK;
}
