/*
 * Queues bytes between a writing and a reading thread as a linked list of heap blocks, each a
 * header followed directly by its bytes. Writes link a block at the tail under the condition's
 * lock and then broadcast; reads copy from the head, free used-up blocks and wait on the condition
 * while the writer is open and bytes are missing. The list, the head offset and the writer flag
 * change together under that lock, so a caller of a Raw operation must hold it.
 */
#include "streams/CXStreamFIFO.h"

#include "foundation/CXSpinLock.h"

#include <cstring>
#include <new>

namespace {

// Flag changes that another thread may make while the stream's reader is inside a read (a writer
// closing, the other pipe end closing): atomic, so that they never tear the reader's view of the flags.
void SetCapsBits(CXStream& stream, uint32_t bits) { __atomic_fetch_or(&stream.m_caps, bits, __ATOMIC_RELAXED); }
// The callers in this file hold the condition's lock, so relaxed order is enough: the operation
// only has to keep the update of the word whole.
void ClearCapsBits(CXStream& stream, uint32_t bits) { __atomic_fetch_and(&stream.m_caps, ~bits, __ATOMIC_RELAXED); }

} // namespace

CXStreamFIFO::CXStreamFIFO()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SIZE_REMAINING | STATE_OPEN),
      m_head(nullptr),
      m_tail(nullptr),
      m_headOffset(0),
      m_writerOpen(true)
{
}

CXStreamFIFO::~CXStreamFIFO() { ClearBuffers(); }

// Leaves the queued chunks alone: bytes unread since Close come out first, followed by whatever is
// written next.
void CXStreamFIFO::Open()
{
    CXScopeLock<CXCondition> guard(m_condition);
    m_writerOpen = true;
    SetCapsBits(*this, STATE_OPEN);
    ClearCapsBits(*this, STATE_EOF);
    ResetLastResult();
}

void CXStreamFIFO::Close()
{
    {
        CXScopeLock<CXCondition> guard(m_condition);
        // The change is made under the lock because a reader holds it from testing m_writerOpen
        // until its wait begins. Without it, the broadcast could fall between the two and the
        // reader would sleep on.
        ClearCapsBits(*this, STATE_OPEN);
        m_writerOpen = false;
    }
    m_condition.BroadcastCondition();
}

void CXStreamFIFO::Clear()
{
    Close();
    CXScopeLock<CXCondition> guard(m_condition);
    ClearBuffers();
}

bool CXStreamFIFO::IsWriterOpen() const
{
    CXScopeLock<CXCondition> guard(m_condition);
    return m_writerOpen;
}

void CXStreamFIFO::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (!(mask.GetValue() & CAPS_PARTIAL_READ))
        return;
    // Bits of the mask other than CAPS_PARTIAL_READ are ignored, not refused.
    CXScopeLock<CXCondition> guard(m_condition);
    if (value.GetValue() & CAPS_PARTIAL_READ)
        SetCapsBits(*this, CAPS_PARTIAL_READ);
    else
        ClearCapsBits(*this, CAPS_PARTIAL_READ);
}

unsigned long long CXStreamFIFO::GetSize() const
{
    CXScopeLock<CXCondition> guard(m_condition);
    return CountRaw();
}

unsigned long long CXStreamFIFO::VirtualWrite(const void* src, unsigned long long size)
{
    if (size == 0)
        return 0;
    {
        CXScopeLock<CXCondition> guard(m_condition);
        if (!WriteRaw(src, size)) {
            // Under the lock: the reading thread records its results at the same time.
            SetLastResult(CXResultCode::DataLost);
            return 0;
        }
    }
    // Sent after the lock is released, so a woken reader does not at once block on it.
    m_condition.BroadcastCondition();
    return size;
}

unsigned long long CXStreamFIFO::VirtualRead(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    long long done = 0;
    CXScopeLock<CXCondition> guard(m_condition);
    for (;;) {
        // Advances dst and done by reference, so a pass after a wait continues where the last one
        // stopped. With 4 bytes queued and 10 wanted, done is 4 here, and 6 more bytes bring it to
        // 10.
        ReadRaw(dst, size, done);
        if (static_cast<unsigned long long>(done) == size)
            break;
        // Tested after the full count, so a read that gets exactly the last bytes stays OK, and
        // before the partial-read test, so a partial read also learns of the end.
        if (!m_writerOpen) {
            SetCapsBits(*this, STATE_EOF);
            SetLastResult(CXResultCode::Eof);
            break;
        }
        if (m_caps & CAPS_PARTIAL_READ)
            break;
        m_condition.WaitForCondition();
    }
    return static_cast<unsigned long long>(done);
}

void CXStreamFIFO::ClearBuffers()
{
    while (m_head) {
        Chunk* next = m_head->m_next;
        ::operator delete(m_head);
        m_head = next;
    }
    m_tail = nullptr;
    // The offset belongs to the head chunk; left over, it would make CountRaw subtract from an
    // empty list.
    m_headOffset = 0;
}

// Walks the list, so its cost grows with the number of chunks. Chunks of 3 and 1 bytes with 2
// already read from the head give 4 - 2 = 2.
unsigned long long CXStreamFIFO::CountRaw() const
{
    unsigned long long count = 0;
    for (const Chunk* chunk = m_head; chunk; chunk = chunk->m_next)
        count += chunk->m_length;
    return count - m_headOffset;
}

bool CXStreamFIFO::WriteRaw(const void* data, unsigned long long size)
{
    if (size == 0)
        return true;
    // Keeps header plus size from wrapping around to a small allocation that the copy would
    // overrun.
    if (size > ~static_cast<size_t>(0) - sizeof(Chunk))
        return false;
    void* block = ::operator new(sizeof(Chunk) + static_cast<size_t>(size), std::nothrow);
    if (!block)
        return false;
    Chunk* chunk = static_cast<Chunk*>(block);
    chunk->m_next = nullptr;
    chunk->m_length = size;
    memcpy(chunk->Bytes(), data, static_cast<size_t>(size));
    if (m_tail)
        m_tail->m_next = chunk;
    else
        m_head = chunk;
    m_tail = chunk;
    return true;
}

void* CXStreamFIFO::AllocateChunk(unsigned long long size)
{
    if (size > ~static_cast<size_t>(0) - sizeof(Chunk))
        return nullptr;
    void* block = ::operator new(sizeof(Chunk) + static_cast<size_t>(size), std::nothrow);
    // The header fields stay unset until AppendChunk fills them in; the caller sees only the
    // address just behind the header.
    return block ? static_cast<Chunk*>(block)->Bytes() : nullptr;
}

void CXStreamFIFO::FreeChunk(void* bytes)
{
    if (bytes)
        ::operator delete(reinterpret_cast<Chunk*>(bytes) - 1);
}

void CXStreamFIFO::AppendChunk(void* bytes, unsigned long long length)
{
    if (!bytes)
        return;
    // As WriteRaw also queues nothing for size 0, every linked chunk holds at least one byte.
    if (length == 0) {
        FreeChunk(bytes);
        return;
    }
    Chunk* chunk = reinterpret_cast<Chunk*>(bytes) - 1;
    chunk->m_next = nullptr;
    chunk->m_length = length;
    {
        CXScopeLock<CXCondition> guard(m_condition);
        if (m_tail)
            m_tail->m_next = chunk;
        else
            m_head = chunk;
        m_tail = chunk;
    }
    m_condition.BroadcastCondition();
}

// Copies from the head until size is reached or the list is empty, keeping m_headOffset below the
// head's length: a chunk read to its end is freed at once.
void CXStreamFIFO::ReadRaw(void*& dst, unsigned long long size, long long& done)
{
    while (m_head && static_cast<unsigned long long>(done) < size) {
        unsigned long long available = m_head->m_length - m_headOffset;
        unsigned long long wanted = size - static_cast<unsigned long long>(done);
        unsigned long long take = available < wanted ? available : wanted;
        memcpy(dst, m_head->Bytes() + m_headOffset, static_cast<size_t>(take));
        dst = static_cast<unsigned char*>(dst) + take;
        done += static_cast<long long>(take);
        if (take == available) {
            Chunk* next = m_head->m_next;
            ::operator delete(m_head);
            m_head = next;
            // Otherwise the next write would link its chunk to the freed one.
            if (!m_head)
                m_tail = nullptr;
            m_headOffset = 0;
        } else {
            m_headOffset += take;
        }
    }
}
