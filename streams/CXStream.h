// CXStream: the framework's one byte-stream interface. Files, memory blocks, sub-ranges,
// concatenations, zlib filters, pipes, sockets and TLS connections are all CXStream subclasses, and
// every reader and writer of the system talks to them only through this class.
//
// Its heart is the buffer window held in the base object: a subclass exposes a span of memory (its
// cache buffer, or the memory block itself) and the non-virtual Read and Write copy straight into or
// out of that span. Only when the window cannot serve a request do they call the subclass's
// VirtualRead or VirtualWrite. A request that the window serves costs two pointer comparisons and a
// copy, and never a call.
//
// The window has one of three shapes:
//   - none: write end and read end equal the start (often every pointer is null);
//   - read window: read end > start, write end == start; [start, read end) are the stream's bytes
//     from position m_cacheBufferOffset;
//   - write window: write end > start, read end == start; Write copies into [start, write end) and
//     m_cacheBufferWriteMax marks how far bytes were written.
// (A memory stream may hold a read and a write window over one block at once.) Tell() is always
// m_cacheBufferPos - m_cacheBufferStart + m_cacheBufferOffset.
//
// Guarantees: streams never throw and never abort. Counts tell how much was done; failures are
// recorded in m_lastResult, which is sticky: recording OK is skipped, so a failure stays until the
// stream is opened again or reset (ResetLastResult). A short read of a stream kind that knows its
// end sets STATE_EOF and records Eof. Misuse (a null buffer with a size) is reported with
// CXDebugBreak and the call does nothing.
//
// Not guaranteed: a stream is used by one thread at a time; nothing here locks. Streams flagged
// CAPS_THREAD_CHECK report a second thread entering their slow paths at the same time.
//
// A stream is a generic-event source: kind kEventReadable is signalled while STATE_EOF is clear,
// kind kEventError while a failure is recorded.
#pragma once

#include "concurrency/CXGenericEvent.h"
#include "foundation/CXBase.h"
#include "foundation/CXResultCode.h"

#include <cstdint>
#include <cstring>

// A four-character code as a 32-bit value, the first character in the most significant byte.
constexpr unsigned int CXStreamFourCharCode(const char (&code)[5])
{
    return (static_cast<unsigned int>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<unsigned int>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<unsigned int>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<unsigned int>(static_cast<unsigned char>(code[3]));
}

// Stream hints (SetHint). A stream ignores hints it does not know.
// Make room for value more bytes after the position (memory streams; Copy sends it).
constexpr unsigned int kStreamHintReserve = CXStreamFourCharCode("RESV");
// Cache sizes of buffered streams: write buffer, read buffer, bytes of the old read buffer kept
// at its front when it is refilled.
constexpr unsigned int kStreamHintWriteBufferSize = CXStreamFourCharCode("FWBS");
constexpr unsigned int kStreamHintReadBufferSize = CXStreamFourCharCode("FRBS");
constexpr unsigned int kStreamHintReadBufferOverlap = CXStreamFourCharCode("FRBO");

class CXStream : public CXGenericEventSource {
public:
    // Capability and state flags of m_caps.
    enum : uint32_t {
        CAPS_READ = 0x001,
        CAPS_WRITE = 0x002,
        CAPS_SIZE = 0x004,
        // Seek and ReadDiscard may call VirtualSeekSet; a stream with this flag overrides it.
        CAPS_SEEK = 0x008,
        // Tell() is meaningful; with CAPS_SIZE the bytes still to come are GetSize() - Tell().
        CAPS_TELL = 0x010,
        // Slow-path calls from the inline operations run inside a thread-safety scope.
        CAPS_THREAD_CHECK = 0x020,
        // With CAPS_SIZE: GetSize() already counts only the bytes still to come.
        CAPS_SIZE_REMAINING = 0x040,
        // Bytes written into the window may be read back and sought within up to the write mark.
        CAPS_BUFFER_READBACK = 0x080,
        STATE_OPEN = 0x100,
        // A read ran short of the end (recorded together with Eof); Seek clears it.
        STATE_EOF = 0x200,
        // A read may return fewer bytes than asked as soon as some are there (sockets, pipes).
        CAPS_PARTIAL_READ = 0x400,
    };

    // Generic-event kinds.
    static constexpr unsigned long kEventReadable = 1;
    static constexpr unsigned long kEventError = 3;

    // Flush flag: also push the bytes through the platform's own buffers.
    static constexpr unsigned int FLUSH_NATIVE = 1;

    explicit CXStream(uint32_t caps);
    ~CXStream() override;

    // ---- The inline fast paths ----

    // Copies up to size bytes to dst; answers the count read.
    unsigned long long Read(void* dst, unsigned long long size)
    {
        if (size == 0)
            return 0;
        if (!dst)
            return ReportNullBuffer("CXStream::Read> null buffer with size=%lld", size);
        if (WindowCanRead(size)) {
            CopyBytes(dst, m_cacheBufferPos, size);
            m_cacheBufferPos += size;
            return size;
        }
        return VirtualReadChecked(dst, size);
    }

    // Copies size bytes from src into the stream; answers the count written.
    unsigned long long Write(const void* src, unsigned long long size)
    {
        if (size == 0)
            return 0;
        if (!src)
            return ReportNullBuffer("CXStream::Write> null buffer with size=%lld", size);
        unsigned long long count;
        if (WindowCanWrite(size)) {
            CopyBytes(m_cacheBufferPos, src, size);
            m_cacheBufferPos += size;
            count = size;
        } else {
            count = VirtualWriteChecked(src, size);
        }
        RaiseWriteMark();
        return count;
    }

    unsigned long long Tell() const
    {
        return static_cast<unsigned long long>(m_cacheBufferPos - m_cacheBufferStart) + m_cacheBufferOffset;
    }

    // Sets the absolute position; answers the position reached.
    long long Seek(long long position)
    {
        m_caps &= ~STATE_EOF;
        unsigned char* limit = GetSeekLimit();
        if (limit) {
            long long delta = position - static_cast<long long>(Tell());
            if (delta == 0)
                return position;
            long long cursor = m_cacheBufferPos - m_cacheBufferStart;
            long long target = cursor + delta;
            if ((delta > 0 && target <= limit - m_cacheBufferStart) || (delta < 0 && target >= 0)) {
                m_cacheBufferPos = m_cacheBufferStart + target;
                return position;
            }
        }
        return VirtualSeekSet(position);
    }

    // Skips count bytes (taken as signed on a stream that seeks and tells, so a negative value
    // moves back); answers how far the position moved.
    unsigned long long ReadDiscard(unsigned long long count);

    CXResultCode GetLastResult() const { return m_lastResult; }
    // The errno value behind the recorded failure when a system call answered it, else 0. The result
    // code folds several causes into one (a full disk and a broken one are both DataLost); this is
    // the one the system named, for the words the user reads.
    int GetLastError() const { return m_lastError; }
    // Records a failure; OK is skipped, so a success never clears a recorded failure. Const so that
    // queries (GetSize) can record what went wrong. A failure recorded so has no errno value.
    void SetLastResult(CXResultCode result) const
    {
        if (result.IsFailure()) {
            m_lastResult = result;
            m_lastError = 0;
        }
    }
    // Records a failed system call by its errno value: the result code it maps to, and the value
    // itself. 0 records nothing.
    void SetLastSystemError(int error) const
    {
        if (error == 0)
            return;
        m_lastResult = CXResultCode::FromPosixErr(error);
        m_lastError = error;
    }
    // Records a failure with the errno value behind it, for a result code that a stream names its
    // own way (a short buffered write is DataLost whatever the call answered).
    void SetLastResult(CXResultCode result, int error) const
    {
        if (result.IsFailure()) {
            m_lastResult = result;
            m_lastError = error;
        }
    }
    // Records another stream's failure, its errno value with it (a wrapper passing on its source's).
    void SetLastResultOf(const CXStream& other) const
    {
        if (other.m_lastResult.IsFailure()) {
            m_lastResult = other.m_lastResult;
            m_lastError = other.m_lastError;
        }
    }
    // The explicit reset: forgets the recorded failure.
    void ResetLastResult()
    {
        m_lastResult = CXResultCode::OK;
        m_lastError = 0;
    }

    // True when every bit of bits is set in m_caps. Pipes and FIFOs may be closed by another thread
    // while a read or write is under way, so the flags are read with a relaxed atomic load (a plain
    // load in the machine code).
    bool HasCaps(uint32_t bits) const { return (LoadCaps() & bits) == bits; }
    uint32_t LoadCaps() const { return __atomic_load_n(&m_caps, __ATOMIC_RELAXED); }
    // Sets and clears flags with atomic read-modify-writes, for the streams that another thread may
    // close while a read or write is under way (sockets, TLS over them): a plain |= or &= on either
    // side could lose the other's change.
    void AddCapsAtomically(uint32_t bits) { __atomic_fetch_or(&m_caps, bits, __ATOMIC_RELAXED); }
    void RemoveCapsAtomically(uint32_t bits) { __atomic_fetch_and(&m_caps, ~bits, __ATOMIC_RELAXED); }

    // The bytes still to come, when the stream can tell: GetSize() with CAPS_SIZE_REMAINING, else
    // GetSize() - Tell() with CAPS_SIZE and CAPS_TELL. False when it cannot tell.
    bool GetRemainingSize(unsigned long long& remaining) const;

    // The two window tests that every inline reader and writer uses: the window holds size bytes
    // after the cursor / has room for size bytes at the cursor.
    bool WindowCanRead(unsigned long long size) const
    {
        return m_cacheBufferPos >= m_cacheBufferStart && m_cacheBufferPos <= m_cacheBufferReadEnd &&
               size <= static_cast<unsigned long long>(m_cacheBufferReadEnd - m_cacheBufferPos);
    }
    bool WindowCanWrite(unsigned long long size) const
    {
        return m_cacheBufferPos >= m_cacheBufferStart && m_cacheBufferPos <= m_cacheBufferWriteEnd &&
               size <= static_cast<unsigned long long>(m_cacheBufferWriteEnd - m_cacheBufferPos);
    }
    // After a write through the window: the write mark never stays below the cursor.
    void RaiseWriteMark()
    {
        if (m_cacheBufferWriteMax < m_cacheBufferPos)
            m_cacheBufferWriteMax = m_cacheBufferPos;
    }

    // The slow paths of the inline readers and writers: VirtualRead / VirtualWrite inside the
    // thread-safety scope that CAPS_THREAD_CHECK arms. Inline readers outside this class (streamers,
    // Copy) call these rather than the virtual operations directly.
    unsigned long long VirtualReadChecked(void* dst, unsigned long long size);
    unsigned long long VirtualWriteChecked(const void* src, unsigned long long size);

    // Copies n bytes; a byte loop for the short fields that dominate record reading.
    static void CopyBytes(void* dst, const void* src, unsigned long long n)
    {
        if (n <= 8) {
            auto* d = static_cast<unsigned char*>(dst);
            auto* s = static_cast<const unsigned char*>(src);
            for (unsigned long long i = 0; i < n; ++i)
                d[i] = s[i];
        } else {
            memcpy(dst, src, n);
        }
    }

    // ---- Virtual operations ----

    // The size of the data (see CAPS_SIZE, CAPS_SIZE_REMAINING); the base answers 0.
    virtual unsigned long long GetSize() const;
    // The base records NotImplemented.
    virtual void SetSize(unsigned long long size);
    // The base calls Write.
    virtual unsigned long long WriteDiscard(const void* src, unsigned long long size);
    // Changes the bits of mask to those of value; the base only prints that it cannot.
    virtual void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask);
    // True when the stream took the hint; the base takes none.
    virtual bool SetHint(unsigned int hint, unsigned int value);
    // The base records NotImplemented.
    virtual void Close();
    // The base does nothing.
    virtual void Flush(Flags<unsigned int> flags);
    // Called when the window cannot serve a request. They take over from the current cursor: they
    // first use what the window still holds and may move or refill it. The base records
    // NotImplemented and answers 0.
    virtual unsigned long long VirtualWrite(const void* src, unsigned long long size);
    virtual unsigned long long VirtualRead(void* dst, unsigned long long size);
    // Reads up to size bytes that are there already: held by the stream, or that its source gives
    // without waiting (a socket's received bytes, a TLS connection's decrypted ones and the
    // ciphertext under them). Answers the count; 0 says only that no byte is there now, not that
    // none will come. An end or a failure met on the way is recorded as Read records it; nothing is
    // recorded when no byte is there. The base reads from the window alone.
    virtual unsigned long long ReadWithoutWaiting(void* dst, unsigned long long size);
    // Moves to an absolute position; answers the position reached. The base succeeds only for a
    // seek to where a stream that tells already is.
    virtual long long VirtualSeekSet(long long position);

protected:
    CXGenericEvent* InternalCreateGenericEvent(unsigned long kind) const override;

    // No window, at offset 0: every access goes to the virtual operations.
    void ClearCacheWindow()
    {
        m_cacheBufferStart = nullptr;
        m_cacheBufferPos = nullptr;
        m_cacheBufferWriteEnd = nullptr;
        m_cacheBufferWriteMax = nullptr;
        m_cacheBufferReadEnd = nullptr;
        m_cacheBufferOffset = 0;
    }

private:
    unsigned long long ReportNullBuffer(const char* format, unsigned long long size);

    // The highest cursor value Seek may move to inside the window, or null when no window is
    // usable: the read end of a read window, else the write mark when written bytes may be read back.
    unsigned char* GetSeekLimit() const
    {
        if (m_cacheBufferReadEnd > m_cacheBufferStart)
            return m_cacheBufferReadEnd;
        if ((m_caps & CAPS_BUFFER_READBACK) && m_cacheBufferWriteMax > m_cacheBufferStart)
            return m_cacheBufferWriteMax;
        return nullptr;
    }

public:
    // The fields are read directly by the inline readers and writers of the framework and by the
    // subclasses that own the window.
    uint32_t m_caps;
    mutable CXResultCode m_lastResult;
    unsigned char* m_cacheBufferStart;
    unsigned char* m_cacheBufferPos;
    unsigned char* m_cacheBufferWriteEnd;
    unsigned char* m_cacheBufferWriteMax;
    unsigned char* m_cacheBufferReadEnd;
    unsigned long long m_cacheBufferOffset;
    // The errno value behind m_lastResult, 0 when the failure was not a system call's.
    mutable int m_lastError = 0;
};

// The predicates of the stream's generic events.
bool CXStreamEventReadPredicate(const CXStream* stream);
bool CXStreamEventErrorPredicate(const CXStream* stream);

// A generic event whose state is a predicate over a stream. The stream owns it (through its event
// cache) and deletes it before the stream's own fields go.
class CXGenericEventPredicate : public CXGenericEvent {
public:
    typedef bool (*Predicate)(const CXStream* stream);

    CXGenericEventPredicate(Predicate predicate, const CXStream* stream) : m_predicate(predicate), m_stream(stream) {}
    ~CXGenericEventPredicate() override { DetachReferences(); }

    bool IsSignalled() const override { return m_predicate(m_stream); }

private:
    Predicate m_predicate;
    const CXStream* m_stream;
};
