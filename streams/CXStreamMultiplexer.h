// CXStreamMultiplexer: carries several independent byte streams over one underlying CXStream (one TCP
// connection, say). Each logical stream is a CXStreamMultiplexerStream: its writes become frames on
// the shared stream and its reads come from a queue that the multiplexer's reader thread fills.
//
// Both ends run the same code. Open exchanges four-byte codes: the end opened with the flag true sends
// "SMXS" and expects "SMXC", the other end the reverse; both then hold stream 0. The end with the flag
// true numbers its streams 1, 3, 5, ..., the other end 2, 4, 6, ..., so either may create streams
// without asking. Frames (integers big-endian): 1 create (id), 2 close (id), 3 data (id, 32-bit
// length, then the bytes). An unknown command byte is reported and skipped.
//
// Guarantees:
//  - Frames of different streams never interleave on the wire; a write longer than kMaxFrameLength
//    goes out as several frames. Writers of different streams get the wire in the order they asked
//    for it, so streams written at once alternate.
//  - A logical stream's bytes reach its reader in the order they were sent, whether they pass
//    through its queue or go straight into the buffer of a read that waits for them.
//  - What the other end sends is checked before anything is kept: a data frame's length against what
//    the underlying stream can still deliver (when it can tell), and its bytes are gathered and queued
//    a piece of at most 256 KiB at a time as they arrive, so a hostile length costs no more memory
//    than the bytes that really came plus one piece; a create or close frame cut short by the end of
//    the stream is not acted on. Data or a close for an id that has no live stream here, or whose
//    receiving side is closed, is skipped; a create for an id of this end's own parity, for id 0, or
//    beyond kMaxPendingStreams streams not yet taken with OpenStream, is refused. None of these adds
//    an entry.
//  - The reader thread never holds a lock while it waits for the underlying stream, and a writer
//    never holds the map's lock while it sends, so two ends writing large amounts to each other at
//    once cannot lock each other up.
//  - Logical streams may outlive the multiplexer: Close, the destructor, a failed handshake or a
//    failure of the underlying stream detach them (their queues end after the bytes already there;
//    writes then record WrongState), and streams never handed out are deleted.
// Not guaranteed: flow control. A logical stream whose user does not read keeps what arrives for it
// in memory. The underlying stream is not owned: Close closes it but the caller deletes it.
#pragma once

#include "concurrency/CXMutex.h"
#include "concurrency/CXThread.h"
#include "streams/CXStream.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CXStreamMultiplexerStream;

class CXStreamMultiplexer : public CXThread {
public:
    struct StreamInfo {
        // Null once the stream's user has destroyed it (the entry goes at the next collection).
        CXStreamMultiplexerStream* m_stream = nullptr;
        // Handed to a user of this end (made by CreateStream or Open, or taken with OpenStream).
        bool m_opened = false;
    };

    // The wire's lock, taken in turns: writers get it in the order they asked for it, so that
    // streams writing at once alternate on the wire rather than one writer taking it again and again
    // while the others sleep (their readers at the other end then find their data frames coming
    // while they wait, and take them straight into their buffers).
    class SendTurns {
    public:
        void LockMutex() const
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            uint64_t turn = m_next++;
            while (turn != m_serving)
                m_slots[turn % kSlots].wait(guard);
        }
        void UnlockMutex() const
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_serving;
            // Only the writer whose turn it is (and any sharing its slot) wakes.
            if (m_next != m_serving)
                m_slots[m_serving % kSlots].notify_all();
        }

    private:
        static constexpr unsigned kSlots = 16;
        mutable std::mutex m_mutex;
        mutable std::condition_variable m_slots[kSlots];
        mutable uint64_t m_next = 0;
        mutable uint64_t m_serving = 0;
    };

    // The locks that logical streams share with their multiplexer; they outlive it, so a stream can
    // always tell safely whether it is still attached.
    struct Locks {
        // One frame at a time on the wire. Never held while the map lock is taken.
        SendTurns m_send;
        // The map and every stream's attachment.
        CXMutex m_map;
    };

    static constexpr unsigned int kCodeServer = 0x534D5853; // "SMXS"
    static constexpr unsigned int kCodeClient = 0x534D5843; // "SMXC"
    static constexpr unsigned char kCommandCreate = 1;
    static constexpr unsigned char kCommandClose = 2;
    static constexpr unsigned char kCommandData = 3;
    static constexpr unsigned int kInvalidStreamID = 0xFFFFFFFF;
    // The longest data frame this end sends.
    static constexpr unsigned int kMaxFrameLength = 1024 * 1024;
    // Streams the other end may create ahead of OpenStream here.
    static constexpr unsigned int kMaxPendingStreams = 1024;

    CXStreamMultiplexer();
    // Closes (see Close) and waits for the reader thread.
    ~CXStreamMultiplexer() override;

    // Runs the handshake over stream with this end's side; stream 0 (owned by the caller) or null
    // when the other end did not answer with the expected code.
    CXStreamMultiplexerStream* Open(CXStream* stream, bool flag);
    // A new stream of this end: its id and the stream (owned by the caller); false with
    // kInvalidStreamID and null when the multiplexer is closed or out of ids.
    bool CreateStream(unsigned int& id, CXStream*& stream);
    // Takes a stream that the other end created (owned by the caller from then on); false with null
    // for an id of this end, an unknown id, or one already taken.
    bool OpenStream(unsigned int id, CXStream*& stream);
    // The lowest free id of this end; kInvalidStreamID when closed or exhausted.
    unsigned int GetUniqueStreamID();
    bool IsLocalStreamID(unsigned int id) const;
    // The id has an entry (a live stream, or one destroyed since the last collection).
    bool IsCurrentStreamID(unsigned int id);
    // Stops the reader, closes the underlying stream and detaches every logical stream.
    void Close();

    // The reader thread.
    void Proc() override;

private:
    friend class CXStreamMultiplexerStream;

    void Shutdown();
    // Under the map lock: the lowest free id of this end, or kInvalidStreamID.
    unsigned int FirstFreeLocalStreamID() const;
    CXStreamMultiplexerStream* InternalCreateStream(unsigned int id);
    void ReceiveCreateFromRemoteEnd(unsigned int id);
    // False when the frame could not be read whole (the reader then ends).
    bool ReceiveDataFromRemoteEnd(unsigned int id, unsigned int length);
    void ReceiveCloseFromRemoteEnd(unsigned int id);
    // The next three run under the map lock.
    void GarbageCollect();
    void DetachStream(StreamInfo& info);
    void SetRemoteEndClosedLocked();
    void SetRemoteEndClosed();
    // Called by a stream being destroyed, under the map lock.
    void ForgetStream(unsigned int id, CXStreamMultiplexerStream* stream);

    // Under the send lock: one frame. False when the underlying stream fell short.
    bool SendFrame(unsigned char command, unsigned int id, const void* data, unsigned int length);
    // Under the send lock: the bytes as data frames, then a flush; answers the bytes written.
    unsigned long long SendData(unsigned int id, const void* data, unsigned long long size);

    // The reader's buffered input from the underlying stream.
    bool ReadExact(void* dst, size_t size);
    bool ReadUInt32(unsigned int& value);
    // The next size bytes of a data frame into dst, the read-ahead first; fewer when the stream ended.
    size_t ReadFrameBytes(unsigned char* dst, size_t size);

    std::shared_ptr<Locks> m_locks;
    // Not owned; null while closed. Changed under both locks, only while no reader runs.
    CXStream* m_stream;
    std::map<unsigned int, StreamInfo> m_streams;
    bool m_flag;
    // The reader has ended (the other end is gone): no new streams. Under the map lock.
    bool m_remoteClosed;
    // The reader's read-ahead (used when the underlying stream takes partial reads).
    std::vector<unsigned char> m_input;
    size_t m_inputStart;
    size_t m_inputEnd;
    bool m_partialReads;
};
