/*
 * Serves a fixed block of memory as a stream by aiming the m_cacheBuffer pointers, shared with
 * CXStream, straight at the block. The Open overloads close first, then hand a non-null block to
 * OpenBlock, which sets the ownership flag that Close later obeys. VirtualRead and VirtualWrite
 * copy bytes and move the window edges. Since m_dataSize can lag behind bytes written through the
 * window, they and VirtualSeekSet call SyncSize before touching those edges. The static Copy
 * functions build on the Open that allocates.
 */
#include "streams/CXStreamStaticBuffer.h"

#include "foundation/CXDebug.h"
#include "streams/CXStreamCopy.h"

#include <algorithm>
#include <new>

CXStreamStaticBuffer::CXStreamStaticBuffer()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | CAPS_BUFFER_READBACK),
      m_data(nullptr),
      m_capacity(0),
      m_dataSize(0),
      m_ownsData(false),
      m_readOnly(false)
{
}

CXStreamStaticBuffer::~CXStreamStaticBuffer() { Close(); }

// Callers must have run Close already: the old m_data is overwritten here without being deleted.
bool CXStreamStaticBuffer::OpenBlock(unsigned char* block, unsigned long long capacity, unsigned long long size,
                                     bool owned, bool readOnly)
{
    m_data = block;
    m_capacity = capacity;
    // A size beyond the block is cut: capacity 16 with size 20 gives 16 data bytes.
    m_dataSize = std::min(size, capacity);
    m_ownsData = owned;
    m_readOnly = readOnly;
    m_caps |= STATE_OPEN;
    m_caps &= ~STATE_EOF;
    ResetLastResult();
    m_cacheBufferOffset = 0;
    m_cacheBufferStart = block;
    m_cacheBufferPos = block;
    if (readOnly) {
        // A read window over the text: every write reaches VirtualWrite, which refuses it.
        m_cacheBufferReadEnd = block + m_dataSize;
        m_cacheBufferWriteEnd = block;
        m_cacheBufferWriteMax = block;
    } else {
        // The read window starts empty, so the first read goes through VirtualRead, which opens it
        // up to m_dataSize.
        m_cacheBufferReadEnd = block;
        m_cacheBufferWriteEnd = block + capacity;
        m_cacheBufferWriteMax = owned ? block : block + m_dataSize;
    }
    return true;
}

bool CXStreamStaticBuffer::Open(const CXStringArgument& text)
{
    Close();
    if (!text.text) {
        CXDebugBreak("CXStreamStaticBuffer::Open> bad params");
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    // Dropping const is only needed to fit the shared pointer type; the readOnly flag keeps the
    // write window empty and makes VirtualWrite refuse.
    return OpenBlock(reinterpret_cast<unsigned char*>(const_cast<char*>(text.text)), text.length, text.length, false,
                     true);
}

bool CXStreamStaticBuffer::Open(CXStringEdit& edit)
{
    (void)edit.GetCString();  // puts the NUL after the text
    Close();
    if (!edit.GetBuffer()) {
        CXDebugBreak("CXStreamStaticBuffer::Open> bad params");
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    // Capacity equals the text length, so writes replace characters in place and cannot lengthen
    // the text or overwrite its NUL: 5 characters accept at most 5 bytes from the start.
    return OpenBlock(reinterpret_cast<unsigned char*>(edit.GetBuffer()), edit.GetLength(), edit.GetLength(), false,
                     false);
}

bool CXStreamStaticBuffer::Open(char* block, unsigned long long capacity, unsigned long long size)
{
    Close();
    if (!block) {
        CXDebugBreak("CXStreamStaticBuffer::Open> bad params");
        SetLastResult(CXResultCode::ParamErr);
        return false;
    }
    return OpenBlock(reinterpret_cast<unsigned char*>(block), capacity, size, false, false);
}

bool CXStreamStaticBuffer::Open(unsigned long long capacity, unsigned long long size)
{
    Close();
    // A capacity of 0 still allocates one byte, but m_capacity stays 0, so that byte is never
    // used. With nothrow, a failed allocation yields null rather than an exception.
    unsigned char* block = new (std::nothrow) unsigned char[capacity ? capacity : 1];
    if (!block) {
        SetLastResult(CXResultCode::DataLost);
        return false;
    }
    return OpenBlock(block, capacity, size, true, false);
}

void CXStreamStaticBuffer::Close()
{
    m_caps &= ~(STATE_OPEN | STATE_EOF);
    // Borrowed blocks and viewed texts are left to their owner. Clearing the pointer and the flag
    // below lets Close run again, as the destructor does, without a second delete.
    if (m_ownsData)
        delete[] m_data;
    m_data = nullptr;
    m_ownsData = false;
    m_readOnly = false;
    m_capacity = 0;
    m_dataSize = 0;
    ClearCacheWindow();
}

// The block's bytes and m_capacity stay as they are; only the data size drops to 0. A read-only
// view therefore reads as empty until it is opened again.
void CXStreamStaticBuffer::Reset()
{
    m_dataSize = 0;
    m_caps &= ~STATE_EOF;
    ResetLastResult();
    m_cacheBufferStart = m_data;
    m_cacheBufferPos = m_data;
    m_cacheBufferWriteMax = m_data;
    m_cacheBufferReadEnd = m_data;
    // A read-only view gets no write window: its bytes are constant.
    m_cacheBufferWriteEnd = m_readOnly ? m_data : m_data + m_capacity;
}

// Also returns null, without a report, while the stream is closed. Bytes stored through this
// pointer do not raise m_dataSize.
unsigned char* CXStreamStaticBuffer::GetDataUnsafe()
{
    if (m_readOnly) {
        CXDebugBreak("CXStreamStaticBuffer::GetDataUnsafe> no returning mutable pointer to constant data");
        return nullptr;
    }
    return m_data;
}

unsigned long long CXStreamStaticBuffer::GetSyncedSize() const
{
    // Without a write window the position proves nothing about written bytes: after seeking to 50
    // in a block with 10 data bytes, the size must stay 10.
    if (m_cacheBufferWriteEnd <= m_cacheBufferStart)
        return m_dataSize;
    // The furthest point written is the larger of the position and the write mark. With 10 data
    // bytes and a position of 14 the size becomes 14; with a position of 4 and the mark at the
    // start it stays 10.
    unsigned long long extent =
        static_cast<unsigned long long>(std::max(m_cacheBufferPos, m_cacheBufferWriteMax) - m_cacheBufferStart);
    return std::min(m_capacity, std::max(m_dataSize, extent));
}

void CXStreamStaticBuffer::SetWindowsToStart()
{
    m_cacheBufferStart = m_data;
    m_cacheBufferPos = m_data;
    m_cacheBufferWriteEnd = m_data;
    m_cacheBufferWriteMax = m_data;
    m_cacheBufferReadEnd = m_data;
}

unsigned long long CXStreamStaticBuffer::GetSize() const { return GetSyncedSize(); }

unsigned long long CXStreamStaticBuffer::VirtualRead(void* dst, unsigned long long size)
{
    if (!dst) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    // Must come before the edges move, because closing the write window would lose the extent of
    // what was written through it.
    SyncSize();
    unsigned long long position = std::min(m_capacity, static_cast<unsigned long long>(m_cacheBufferPos - m_data));
    // The write window is closed so that later movement of the read position is not counted as
    // written data.
    m_cacheBufferStart = m_data;
    m_cacheBufferWriteEnd = m_data;
    m_cacheBufferWriteMax = m_data;
    m_cacheBufferReadEnd = m_data + m_dataSize;
    // A seek may leave the position past the data but within capacity; the test keeps the unsigned
    // subtraction from wrapping to a huge count.
    unsigned long long available = position < m_dataSize ? m_dataSize - position : 0;
    unsigned long long count = std::min(size, available);
    if (count)
        memcpy(dst, m_data + position, count);
    m_cacheBufferPos = m_data + position + count;
    // Only a short read marks the end: asking for exactly the remaining bytes succeeds without
    // setting STATE_EOF.
    if (count < size) {
        SetLastResult(CXResultCode::Eof);
        m_caps |= STATE_EOF;
    }
    return count;
}

unsigned long long CXStreamStaticBuffer::VirtualWrite(const void* src, unsigned long long size)
{
    if (m_readOnly) {
        SetLastResult(CXResultCode::AccessDenied);
        return 0;
    }
    if (!src) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    // Bytes written through the window so far count before the window is re-opened.
    SyncSize();
    unsigned long long position = std::min(m_capacity, static_cast<unsigned long long>(m_cacheBufferPos - m_data));
    m_cacheBufferStart = m_data;
    m_cacheBufferWriteMax = m_data;
    m_cacheBufferWriteEnd = m_data + m_capacity;
    // The position was clamped to m_capacity, so this cannot wrap. With capacity 8 and position 6,
    // a 5-byte write stores 2 bytes and reports Eof.
    unsigned long long count = std::min(size, m_capacity - position);
    if (count)
        memcpy(m_data + position, src, count);
    m_cacheBufferPos = m_data + position + count;
    if (count < size) {
        SetLastResult(CXResultCode::Eof);
        m_caps |= STATE_EOF;
    }
    // Overwriting earlier bytes never shrinks the data: 3 bytes written at position 2 of 10 leave
    // the size at 10.
    m_dataSize = std::max(m_dataSize, position + count);
    // The written data can be read back through the window while the write window stays open.
    m_cacheBufferReadEnd = m_data + m_dataSize;
    return count;
}

long long CXStreamStaticBuffer::VirtualSeekSet(long long position)
{
    SyncSize();
    // Both windows are emptied so that the next access re-opens the right one from the new
    // position. A negative target leaves the position at 0.
    SetWindowsToStart();
    if (position < 0) {
        SetLastResult(CXResultCode::ParamErr);
        return 0;
    }
    // The limit is the capacity, not the data size. After seeking from 10 data bytes to 50, a
    // 5-byte write makes the size 55, and bytes 10 to 49 keep whatever the block held.
    unsigned long long reached = std::min(static_cast<unsigned long long>(position), m_capacity);
    m_cacheBufferPos = m_data + reached;
    return static_cast<long long>(reached);
}

CXStreamStaticBuffer* CXStreamStaticBuffer::Copy(CXStream* source)
{
    unsigned long long length = 0;
    // A null source is passed on so that the overload below reports it.
    if (source && !source->GetRemainingSize(length))
        length = 0;
    return Copy(source, length);
}

CXStreamStaticBuffer* CXStreamStaticBuffer::Copy(CXStream* source, unsigned long long length)
{
    auto* buffer = new CXStreamStaticBuffer();
    if (!source) {
        CXDebugBreak("CXStreamStaticBuffer::Copy> null source");
        (void)buffer->Open(0, 0);
        buffer->SetLastResult(CXResultCode::ParamErr);
        return buffer;
    }
    unsigned long long capacity = length;
    unsigned long long remaining;
    // The block takes the smaller figure: length 1000 with 200 bytes remaining allocates 200. A
    // source that cannot tell gets the full length.
    if (source->GetRemainingSize(remaining) && remaining < capacity)
        capacity = remaining;
    // On failure the caller still receives a buffer to delete, closed and holding DataLost.
    if (!buffer->Open(capacity, 0))
        return buffer;
    // The leading :: is needed because the static Copy members hide the free function inside this
    // class.
    CXResultCode result = ::Copy(buffer, source, length);
    buffer->SetLastResult(result);
    (void)buffer->Seek(0);  // inside the window: cannot fail
    return buffer;
}

CXStreamStaticBuffer* CXStreamStaticBuffer::Copy(const char* data, unsigned long long length)
{
    auto* buffer = new CXStreamStaticBuffer();
    // Null data with length 0 is accepted and gives an open, empty buffer.
    if (!data && length) {
        CXDebugBreak("CXStreamStaticBuffer::Copy> null buffer with non-zero length");
        (void)buffer->Open(0, 0);
        buffer->SetLastResult(CXResultCode::ParamErr);
        return buffer;
    }
    if (!buffer->Open(length, 0))
        return buffer;
    if (length)
        memcpy(buffer->m_data, data, length);
    // The memcpy bypasses the window, leaving the position at the start, so SyncSize could not
    // discover these bytes; the size has to be set by hand.
    buffer->m_dataSize = length;
    return buffer;
}
