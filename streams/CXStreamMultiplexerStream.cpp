#include "streams/CXStreamMultiplexerStream.h"

#include "foundation/CXSpinLock.h"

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
    {
        CXScopeLock<CXStreamMultiplexer::SendTurns> send(m_locks->m_send);
        CXStreamMultiplexer* multiplexer = m_multiplexer.load(std::memory_order_acquire);
        if (multiplexer && !m_closed) {
            m_closed = true;
            if (multiplexer->SendFrame(CXStreamMultiplexer::kCommandClose, m_id, nullptr, 0))
                multiplexer->m_stream->Flush(CXStream::FLUSH_NATIVE);
        }
    }
    CXScopeLock<CXMutex> map(m_locks->m_map);
    if (CXStreamMultiplexer* multiplexer = m_multiplexer.load(std::memory_order_acquire)) {
        multiplexer->ForgetStream(m_id, this);
        Detach();
    }
}

unsigned long long CXStreamMultiplexerStream::GetSize() const { return m_incoming.GetSize(); }

void CXStreamMultiplexerStream::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (!(mask.GetValue() & CAPS_PARTIAL_READ))
        return;
    m_incoming.SetCaps(value, mask);
    if (value.GetValue() & CAPS_PARTIAL_READ)
        __atomic_fetch_or(&m_caps, static_cast<uint32_t>(CAPS_PARTIAL_READ), __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(CAPS_PARTIAL_READ), __ATOMIC_RELAXED);
}

void CXStreamMultiplexerStream::Close()
{
    if (m_locks) {
        CXScopeLock<CXStreamMultiplexer::SendTurns> send(m_locks->m_send);
        CXStreamMultiplexer* multiplexer = m_multiplexer.load(std::memory_order_acquire);
        if (multiplexer && !m_closed) {
            m_closed = true;
            if (multiplexer->SendFrame(CXStreamMultiplexer::kCommandClose, m_id, nullptr, 0))
                multiplexer->m_stream->Flush(CXStream::FLUSH_NATIVE);
        }
    }
    __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(STATE_OPEN), __ATOMIC_RELAXED);
    m_incoming.Close();
}

unsigned long long CXStreamMultiplexerStream::VirtualWrite(const void* src, unsigned long long size)
{
    if (!m_locks) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    CXScopeLock<CXStreamMultiplexer::SendTurns> send(m_locks->m_send);
    CXStreamMultiplexer* multiplexer = m_multiplexer.load(std::memory_order_acquire);
    if (!multiplexer || m_closed || !multiplexer->m_stream) {
        SetLastResult(CXResultCode::WrongState);
        return 0;
    }
    unsigned long long written = multiplexer->SendData(m_id, src, size);
    if (written < size) {
        CXResultCode failure = multiplexer->m_stream->GetLastResult();
        SetLastResult(failure.IsFailure() ? failure : CXResultCode(CXResultCode::Eof));
    }
    return written;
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
            m_posted.m_room = static_cast<size_t>(size - static_cast<unsigned long long>(done));
            m_posted.m_filled = 0;
            m_posted.m_busy = false;
            while (m_posted.m_busy || (m_posted.m_filled < m_posted.m_room && m_incoming.IsWriterOpen()))
                condition.WaitForCondition();
            done += static_cast<long long>(m_posted.m_filled);
            m_posted = PostedRead();
        }
        ended = static_cast<unsigned long long>(done) < size && !m_incoming.IsWriterOpen();
    }
    if (ended) {
        __atomic_fetch_or(&m_caps, static_cast<uint32_t>(STATE_EOF), __ATOMIC_RELAXED);
        SetLastResult(CXResultCode::Eof);
    }
    return static_cast<unsigned long long>(done);
}
