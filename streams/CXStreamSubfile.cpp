/*
 * Maps a window of another stream onto offsets that start at 0. Open records where the parent
 * stands, and from then on the parent's offset is m_start plus the window's own. Reads and writes
 * share TransferWithinRange, which checks for a parent, cuts the request to the room left, runs it
 * on the parent and then updates the offset and the results. Seeks go to the parent with m_start
 * added, and Close uses the offset to work out how far the parent still has to move.
 */
#include "streams/CXStreamSubfile.h"

#include "foundation/CXDebug.h"

CXStreamSubfile::CXStreamSubfile()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | CAPS_THREAD_CHECK),
      m_parent(nullptr),
      m_start(0),
      m_length(0)
{
}

CXStreamSubfile::~CXStreamSubfile() { Close(); }

void CXStreamSubfile::Open(CXStream* parent, unsigned long long length)
{
    // Must come first: it moves the previous parent to the end of its range, which needs the old
    // start and length.
    Close();
    if (!parent) {
        CXDebugBreak("CXStreamSubfile::Open> null parent");
        SetLastResult(CXResultCode::ParamErr);
        return;
    }
    m_parent = parent;
    m_cacheBufferOffset = 0;
    m_start = parent->Tell();
    m_length = length;
    const uint32_t inherited = CAPS_WRITE | CAPS_SIZE | CAPS_THREAD_CHECK;
    // Clears the three inherited bits before copying them, so a stream reopened on another parent
    // regains what an earlier read-only one took away.
    m_caps = (m_caps & ~inherited) | (parent->m_caps & inherited);
    m_caps &= ~STATE_EOF;
    ResetLastResult();
    if (parent->m_caps & CAPS_SIZE) {
        unsigned long long parentSize = parent->GetSize();
        // Reported only; the window keeps the length asked for, and a read past the parent's data
        // comes back short.
        if (parentSize < m_start + length)
            CXDebugPrint("CXStreamSubfile::Open> parent smaller than subfile (%lld, %lld, %lld)",
                         static_cast<long long>(m_start), static_cast<long long>(length),
                         static_cast<long long>(parentSize));
    }
}

void CXStreamSubfile::Close()
{
    if (!m_parent)
        return;
    unsigned long long position = m_cacheBufferOffset;
    // Leave the parent at the end of the range: skip the unread rest (read through when the parent
    // cannot seek), or come back from beyond the end.
    if (position <= m_length)
        (void)m_parent->ReadDiscard(m_length - position);  // a short parent shows in its own result
    else
        (void)m_parent->Seek(static_cast<long long>(m_start + m_length));  // likewise
    m_parent = nullptr;
    m_cacheBufferOffset = 0;
    m_start = 0;
    m_length = 0;
}

void CXStreamSubfile::Flush(Flags<unsigned int> flags)
{
    if (!m_parent) {
        SetLastResult(CXResultCode::WrongState);
        return;
    }
    m_parent->Flush(flags);
}

unsigned long long CXStreamSubfile::GetRoom(unsigned long long& position) const
{
    if (m_caps & CAPS_TELL) {
        unsigned long long p = m_parent->Tell();
        // With start 5, length 10 and the parent at 12, the position is 7 and the room 15 - 12 =
        // 3.
        position = p - m_start;
        unsigned long long end = m_start + m_length;
        return p < end ? end - p : 0;
    }
    position = m_cacheBufferOffset;
    return position < m_length ? m_length - position : 0;
}

void CXStreamSubfile::TakeParentFailure()
{
    CXResultCode failure = m_parent->GetLastResult();
    if (failure.IsFailure()) {
        SetLastResult(failure);
        m_parent->ResetLastResult();
    }
}

template <typename Transfer>
unsigned long long CXStreamSubfile::TransferWithinRange(unsigned long long size, Transfer transfer)
{
    if (!m_parent) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    unsigned long long position;
    unsigned long long room = GetRoom(position);
    if (room < size) {
        SetLastResult(CXResultCode::Eof);
        m_caps |= STATE_EOF;
        size = room;
    }
    unsigned long long count = transfer(size);
    m_cacheBufferOffset = position + count;
    // Compared with the cut size: a request shortened only by the range's end was served in full
    // by the parent, which then has no failure to hand over.
    if (count < size)
        TakeParentFailure();
    return count;
}

unsigned long long CXStreamSubfile::VirtualRead(void* dst, unsigned long long size)
{
    return TransferWithinRange(size, [&](unsigned long long allowed) { return m_parent->Read(dst, allowed); });
}

unsigned long long CXStreamSubfile::VirtualWrite(const void* src, unsigned long long size)
{
    return TransferWithinRange(size, [&](unsigned long long allowed) { return m_parent->Write(src, allowed); });
}

long long CXStreamSubfile::VirtualSeekSet(long long position)
{
    if (!m_parent) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    if (!HasCaps(CAPS_SEEK | CAPS_TELL)) {
        SetLastResult(CXResultCode::NotImplemented);
        return static_cast<long long>(m_cacheBufferOffset);
    }
    long long start = static_cast<long long>(m_start);
    long long reached = m_parent->Seek(start + position);
    if (reached < start)
        return 0;
    // A target past the end is kept, not clamped: with length 5, a Seek(8) that the parent can
    // follow answers 8 and sets STATE_EOF.
    if (static_cast<unsigned long long>(reached) >= m_start + m_length)
        m_caps |= STATE_EOF;
    else
        m_caps &= ~STATE_EOF;
    m_cacheBufferOffset = static_cast<unsigned long long>(reached - start);
    if (reached - start != position)
        TakeParentFailure();
    return reached - start;
}
