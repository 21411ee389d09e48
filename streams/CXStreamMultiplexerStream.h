// CXStreamMultiplexerStream: one logical stream of a CXStreamMultiplexer. Writes go out as data
// frames on the shared stream at once (flushed); reads take bytes from a queue that the multiplexer's
// reader thread fills, waiting for them unless partial reads are switched on (SetCaps). A read that
// has emptied the queue and waits names its buffer to the reader thread, which then puts the bytes
// that arrive for the stream straight into it (one copy fewer, no queue memory) until it is full;
// only then do further bytes go to the queue again, so the order is kept.
//
// Guarantees: a stream may be used on its own thread while other streams of the same multiplexer are
// used on theirs, and it may outlive its multiplexer: once detached it reads out what was queued and
// then the end, and writes record WrongState. Close sends the close frame once; so does the
// destructor of a stream that was not closed. GetSize() is the number of bytes queued.
// Not guaranteed: two threads reading (or two writing) the same logical stream at once.
#pragma once

#include "streams/CXStreamFIFO.h"
#include "streams/CXStreamMultiplexer.h"

#include <atomic>
#include <memory>

class CXStreamMultiplexerStream : public CXStream {
public:
    CXStreamMultiplexerStream(CXStreamMultiplexer* multiplexer, unsigned int id);
    ~CXStreamMultiplexerStream() override;

    unsigned int GetStreamID() const { return m_id; }
    // False once the multiplexer has let go of the stream.
    bool IsAttached() const { return m_multiplexer.load(std::memory_order_acquire) != nullptr; }

    unsigned long long GetSize() const override;
    // Only CAPS_PARTIAL_READ can change; it is passed on to the queue.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;
    // Sends the close frame (once) and ends the queue: bytes already there can still be read.
    void Close() override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;

private:
    friend class CXStreamMultiplexer;

    // Sends the close frame unless it went already or the stream is detached.
    void SendClose();
    // Called by the multiplexer under its map lock.
    void Detach() { m_multiplexer.store(nullptr, std::memory_order_release); }

    // The buffer of a read waiting for bytes. Under the queue's lock (m_incoming.GetCondition());
    // while a read is posted and not full, the queue is empty and the reader thread fills the buffer
    // rather than the queue.
    struct PostedRead {
        // Null while no read waits.
        unsigned char* m_dst = nullptr;
        // The bytes the read waits for, and those put there so far.
        size_t m_room = 0;
        size_t m_filled = 0;
        // The reader thread writes into the buffer outside the lock: the read may not return yet.
        bool m_busy = false;
    };

    // Null once detached; changed under the map lock.
    std::atomic<CXStreamMultiplexer*> m_multiplexer;
    std::shared_ptr<CXStreamMultiplexer::Locks> m_locks;
    unsigned int m_id;
    CXStreamFIFO m_incoming;
    PostedRead m_posted;
    // The reader thread is waking a read whose buffer it has let go of: the read waits for this to
    // clear before it returns, so the stream outlives the wake.
    std::atomic<bool> m_waking{false};
    // This end has sent its close; under the wire's mutex (m_locks->m_send.GetMutex()).
    bool m_closed;
};
