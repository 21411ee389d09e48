/*
 * Carries one logical stream's bytes between its callers and the multiplexer's shared wire. Data
 * and close frames are built as a SendRequest and sent under the wire's mutex, where attachment
 * and m_closed are checked, so a write that starts after the close is refused. Reads take the
 * queue's own lock instead and lend their buffer to the reader thread through m_posted. Holding
 * m_locks by shared pointer keeps the mutexes alive after the multiplexer is gone.
 */
#include "streams/CXStreamMultiplexerStream.h"

#include "foundation/CXSpinLock.h"

#include <thread>

CXStreamMultiplexerStream::CXStreamMultiplexerStream(CXStreamMultiplexer* multiplexer, unsigned int id)
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SIZE_REMAINING | STATE_OPEN),
      m_multiplexer(multiplexer),
      m_locks(multiplexer ? multiplexer->m_locks : nullptr),
      m_id(id),
      m_closed(false)
{
}

CXStreamMultiplexerStream::~CXStreamMultiplexerStream()
{
    // A stream the multiplexer has let go of (it may be gone) touches nothing of it. Otherwise every
    // step re-checks the attachment under the lock that guards it.
    if (!m_locks || !IsAttached())
        return;
    SendClose();
    CXScopeLock<CXMutex> map(m_locks->m_map);
    // Loaded again under the map lock: the multiplexer may have detached the stream since the
    // check above.
    if (CXStreamMultiplexer* multiplexer = m_multiplexer.load(std::memory_order_acquire)) {
        multiplexer->ForgetStream(m_id, this);
        Detach();
    }
}

void CXStreamMultiplexerStream::SendClose()
{
    CXStreamMultiplexer::SendRequest frame;
    frame.m_command = CXStreamMultiplexer::kCommandClose;
    frame.m_id = m_id;
    std::unique_lock<std::mutex> guard(m_locks->m_send.GetMutex());
    if (IsAttached() && !m_closed) {
        // Set before sending, because other senders can take the mutex while this frame waits its
        // turn.
        m_closed = true;
        m_locks->m_send.SendLocked(frame, guard); // a failure shows when the other end reads
    }
}

unsigned long long CXStreamMultiplexerStream::GetSize() const { return m_incoming.GetSize(); }

void CXStreamMultiplexerStream::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (!(mask.GetValue() & CAPS_PARTIAL_READ))
        return;
    m_incoming.SetCaps(value, mask);
    // Atomic bit updates, so that a change of another bit by Close or a read on another thread is
    // not lost.
    if (value.GetValue() & CAPS_PARTIAL_READ)
        __atomic_fetch_or(&m_caps, static_cast<uint32_t>(CAPS_PARTIAL_READ), __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(CAPS_PARTIAL_READ), __ATOMIC_RELAXED);
}

void CXStreamMultiplexerStream::Close()
{
    if (m_locks)
        SendClose();
    __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(STATE_OPEN), __ATOMIC_RELAXED);
    m_incoming.Close();
}

unsigned long long CXStreamMultiplexerStream::VirtualWrite(const void* src, unsigned long long size)
{
    if (!m_locks) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    CXStreamMultiplexer::SendRequest frames;
    frames.m_command = CXStreamMultiplexer::kCommandData;
    frames.m_id = m_id;
    frames.m_data = static_cast<const unsigned char*>(src);
    frames.m_size = size;
    {
        std::unique_lock<std::mutex> guard(m_locks->m_send.GetMutex());
        // Checked before the size, so even an empty write to a closed stream records WrongState;
        // on an open one it sends no frame.
        if (!IsAttached() || m_closed) {
            SetLastResult(CXResultCode::WrongState);
            return 0;
        }
        if (size == 0)
            return 0;
        m_locks->m_send.SendLocked(frames, guard);
    }
    if (frames.m_sent < size)
        SetLastResult(frames.m_result.IsFailure() ? frames.m_result : CXResultCode(CXResultCode::Eof));
    return frames.m_sent;
}

unsigned long long CXStreamMultiplexerStream::VirtualRead(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    const CXCondition& condition = m_incoming.GetCondition();
    long long done = 0;
    bool ended;
    {
        CXScopeLock<CXCondition> guard(condition);
        void* out = dst;
        m_incoming.ReadRaw(out, size, done);
        if (static_cast<unsigned long long>(done) < size && m_incoming.IsWriterOpen() &&
            !m_incoming.HasCaps(CAPS_PARTIAL_READ)) {
            // The queue is empty: the reader thread fills the rest of the buffer directly.
            m_posted.m_dst = static_cast<unsigned char*>(out);
            // With "ab" queued and a read of 10, done is 2 and the room is 8. If "cdefg" and
            // "hijklm" follow, the buffer takes "cdefghij" and "klm" is queued.
            m_posted.m_room = static_cast<size_t>(size - static_cast<unsigned long long>(done));
            m_posted.m_filled = 0;
            m_posted.m_busy = false;
            // A busy buffer is waited for even after the writer has closed, since the reader
            // thread is still writing into the caller's memory.
            while (m_posted.m_busy || (m_posted.m_filled < m_posted.m_room && m_incoming.IsWriterOpen()))
                condition.WaitForCondition();
            // The reader thread ends its wake outside the lock; it takes no longer than one call.
            for (int spins = 0; m_waking.load(std::memory_order_acquire); ++spins)
                if (spins >= 64)
                    std::this_thread::yield();
            done += static_cast<long long>(m_posted.m_filled);
            // Withdraws the buffer before the lock is released; the caller may free it once the
            // read returns.
            m_posted = PostedRead();
        }
        // A short partial read with the writer still open is not the end, nor is a full read that
        // empties a closed queue.
        ended = static_cast<unsigned long long>(done) < size && !m_incoming.IsWriterOpen();
    }
    if (ended) {
        __atomic_fetch_or(&m_caps, static_cast<uint32_t>(STATE_EOF), __ATOMIC_RELAXED);
        SetLastResult(CXResultCode::Eof);
    }
    return static_cast<unsigned long long>(done);
}
