/*
 * Supplies what streams have in common: guarded calls into the virtual read and write, skipping,
 * the remaining size, and defaults for operations a stream does not offer, several of which record
 * NotImplemented. A derived class overrides the virtual methods it supports and declares them in
 * m_caps, which the code here consults to choose its path. The m_cacheBuffer pointers describe a
 * window of bytes in memory; ReadWithoutWaiting and ReadDiscard can serve from it by moving
 * m_cacheBufferPos alone.
 */
#include "streams/CXStream.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStackTrace.h"

// With all window pointers null no bytes count as held, so a stream that sets up no window is
// served by its virtual methods.
CXStream::CXStream(uint32_t caps)
    : m_caps(caps),
      m_lastResult(CXResultCode::OK),
      m_cacheBufferStart(nullptr),
      m_cacheBufferPos(nullptr),
      m_cacheBufferWriteEnd(nullptr),
      m_cacheBufferWriteMax(nullptr),
      m_cacheBufferReadEnd(nullptr),
      m_cacheBufferOffset(0)
{
}

CXStream::~CXStream()
{
    // The cached events read this object's fields: they go while the fields are still here.
    DeleteGenericEvents();
}

unsigned long long CXStream::ReportNullBuffer(const char* format, unsigned long long size)
{
    // The format must hold exactly one %lld, which the cast matches.
    CXDebugBreak(format, static_cast<long long>(size));
    SetLastResult(CXResultCode::ParamErr);
    return 0;
}

unsigned long long CXStream::VirtualReadChecked(void* dst, unsigned long long size)
{
    // The scope lives until the virtual call has returned, so it covers the whole read.
    CXDebugThreadSafetyScope scope(this, (LoadCaps() & CAPS_THREAD_CHECK) != 0);
    return VirtualRead(dst, size);
}

unsigned long long CXStream::VirtualWriteChecked(const void* src, unsigned long long size)
{
    CXDebugThreadSafetyScope scope(this, (LoadCaps() & CAPS_THREAD_CHECK) != 0);
    return VirtualWrite(src, size);
}

unsigned long long CXStream::ReadWithoutWaiting(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    if (!dst)
        return ReportNullBuffer("CXStream::ReadWithoutWaiting> null buffer with size=%lld", size);
    // A cursor outside the readable part counts as nothing held, which also keeps the subtraction
    // from going negative. With 300 bytes held, a request for 1000 gets 300 and the stream itself
    // is not asked.
    unsigned long long held = m_cacheBufferPos >= m_cacheBufferStart && m_cacheBufferPos < m_cacheBufferReadEnd
                                  ? static_cast<unsigned long long>(m_cacheBufferReadEnd - m_cacheBufferPos)
                                  : 0;
    if (held > size)
        held = size;
    CopyBytes(dst, m_cacheBufferPos, held);
    m_cacheBufferPos += held;
    return held;
}

unsigned long long CXStream::ReadDiscard(unsigned long long count)
{
    if (count == 0)
        return 0;
    if (HasCaps(CAPS_SEEK | CAPS_TELL)) {
        // Moving the position makes an earlier end of stream out of date.
        m_caps &= ~STATE_EOF;
        unsigned long long old = Tell();
        long long delta = static_cast<long long>(count);
        long long target = static_cast<long long>(old) + delta;
        unsigned char* limit = GetSeekLimit();
        if (limit) {
            long long cursor = m_cacheBufferPos - m_cacheBufferStart;
            long long inWindow = cursor + delta;
            // Landing exactly on the limit still counts as inside. With the cursor at 100 and a
            // limit of 4096, skipping 50 only moves it to 150, while skipping 5000 needs a real
            // seek.
            if (inWindow >= 0 && inWindow <= limit - m_cacheBufferStart) {
                m_cacheBufferPos = m_cacheBufferStart + inWindow;
                return count;
            }
        }
        long long reached = VirtualSeekSet(target);
        return static_cast<unsigned long long>(reached) - old;
    }

    // Without seeking, bytes are skipped by reading and dropping them: 10000 go as 4096, 4096 and
    // 1808 when each read is full. A short read just leads to another round; only a read of 0
    // stops early, and the total then tells how far it got.
    unsigned char scratch[4096];
    unsigned long long total = 0;
    while (total < count) {
        unsigned long long chunk = count - total;
        if (chunk > sizeof(scratch))
            chunk = sizeof(scratch);
        unsigned long long got;
        if (WindowCanRead(chunk)) {
            m_cacheBufferPos += chunk;
            got = chunk;
        } else {
            got = VirtualReadChecked(scratch, chunk);
        }
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

bool CXStream::GetRemainingSize(unsigned long long& remaining) const
{
    // Must be tested first: for such a stream, CXShell among them, GetSize already tells what is
    // left, and subtracting a position would be wrong.
    if (HasCaps(CAPS_SIZE | CAPS_SIZE_REMAINING)) {
        remaining = GetSize();
        return true;
    }
    if (HasCaps(CAPS_SIZE | CAPS_TELL)) {
        unsigned long long size = GetSize();
        unsigned long long position = Tell();
        // A position past the end gives 0: size 100 at position 120 would otherwise wrap to a huge
        // number.
        remaining = size > position ? size - position : 0;
        return true;
    }
    return false;
}

unsigned long long CXStream::GetSize() const { return 0; }

void CXStream::SetSize(unsigned long long) { SetLastResult(CXResultCode::NotImplemented); }

unsigned long long CXStream::WriteDiscard(const void* src, unsigned long long size) { return Write(src, size); }

void CXStream::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    CXDebugPrint("CXStream::SetCaps(%d, %d) not implemented for this stream", static_cast<int>(value.GetValue()),
                 static_cast<int>(mask.GetValue()));
}

bool CXStream::SetHint(unsigned int, unsigned int) { return false; }

void CXStream::Close() { SetLastResult(CXResultCode::NotImplemented); }

void CXStream::Flush(Flags<unsigned int>) {}

unsigned long long CXStream::VirtualWrite(const void*, unsigned long long)
{
    SetLastResult(CXResultCode::NotImplemented);
    return 0;
}

unsigned long long CXStream::VirtualRead(void*, unsigned long long)
{
    SetLastResult(CXResultCode::NotImplemented);
    return 0;
}

long long CXStream::VirtualSeekSet(long long position)
{
    if (m_caps & CAPS_SEEK)
        CXDebugBreak("CXStream::VirtualSeekSet> stream has CAPS_SEEK but did not override VirtualSeekSet()");
    // A seek to where the stream already stands succeeds without moving. Negative positions are
    // ruled out before the cast, which would turn -1 into the largest unsigned value.
    if ((m_caps & CAPS_TELL) && position >= 0 && static_cast<unsigned long long>(position) == Tell())
        return position;
    SetLastResult(CXResultCode::NotImplemented);
    CXDebugBreak("CXStream::VirtualSeekSet> seek not implemented on this stream");
    return 0;
}

CXGenericEvent* CXStream::InternalCreateGenericEvent(unsigned long kind) const
{
    // The predicate events keep this stream's address, not a copy, which is why the destructor
    // deletes them first.
    if (kind == kEventReadable)
        return new CXGenericEventPredicate(&CXStreamEventReadPredicate, this);
    if (kind == kEventError)
        return new CXGenericEventPredicate(&CXStreamEventErrorPredicate, this);
    // Any other kind: an event that never signals.
    return new CXGenericEventFalse();
}

// Tells only that the end was not reached, not that bytes are waiting: it holds for a CXShell
// whose child has written nothing yet.
bool CXStreamEventReadPredicate(const CXStream* stream) { return (stream->m_caps & CXStream::STATE_EOF) == 0; }

bool CXStreamEventErrorPredicate(const CXStream* stream) { return stream->GetLastResult().IsFailure(); }
