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
//    for it, so streams written at once alternate; frames queued by several writers at once go out
//    together, in that order, from the thread that holds the wire (see Wire). A write returns once
//    its frames are out and flushed; a failure of the underlying stream reaches every writer whose
//    frames it cut short.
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
#include <deque>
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

    // A frame, or for data a run of frames, that a thread wants on the wire; it lives on that
    // thread's stack until it is finished. A request without a command asks for the wire itself.
    struct SendRequest {
        // Sent: finished but not yet told; the threads of a batch are woken one by one, each waking
        // the next, so that the thread holding the wire pays for one wake-up per batch.
        enum class State { Queued, Holding, Sent, Finished };
        // 0 (the wire itself), kCommandCreate, kCommandClose or kCommandData.
        unsigned char m_command = 0;
        unsigned int m_id = 0;
        const unsigned char* m_data = nullptr;
        unsigned long long m_size = 0;
        // Payload bytes whose frames went out whole.
        unsigned long long m_sent = 0;
        // The payload bytes of the frame on its way; set by the thread holding the wire.
        unsigned int m_frame = 0;
        // The failure that ended the request, OK when it went out whole.
        CXResultCode m_result = CXResultCode::OK;
        State m_state = State::Queued;
        // The next of the batch to wake once this one is (State::Sent).
        SendRequest* m_wakeNext = nullptr;
        std::condition_variable m_wake;
    };

    // The wire: the underlying stream that frames go out on, whole and one batch at a time.
    //
    // Threads queue their frames in the order they ask. The thread holding the wire sends the frames
    // of every thread queued at that moment together (the next frame of each, in queue order, in one
    // gathered write where the stream takes one) and then wakes those it finished: a wake-up is paid
    // per batch rather than per frame, and the wire is not left idle while the next writer wakes. A
    // write longer than one frame goes back to the end of the queue after each frame, so streams
    // written at once alternate and each stream's frames keep their order. After its own request,
    // the holder goes on serving while others are queued, at most kMaxExtraBatches batches more,
    // then hands the wire to the first thread still queued: the wire does not wait for a sleeping
    // thread to wake and take it, and the holder's own next write waits a bounded time. A failed
    // write finishes every request in that batch with the failure. The writers a batch finished are
    // woken in a chain, each by the one before, not all by the holder.
    //
    // LockMutex/UnlockMutex take the wire for a thread's own use (changing the stream), in turn with
    // the writers; they fit CXScopeLock.
    class Wire {
    public:
        // The most batches the holder serves after its own request is finished, while others are
        // queued.
        static constexpr unsigned int kMaxExtraBatches = 64;

        // Queues request and returns once it is finished (by this thread or the one holding the wire).
        void Send(SendRequest& request) const;
        // The same under a guard of GetMutex(), which the caller took to check what may be sent.
        void SendLocked(SendRequest& request, std::unique_lock<std::mutex>& guard) const;
        std::mutex& GetMutex() const { return m_mutex; }
        void LockMutex() const;
        void UnlockMutex() const;
        // Only while holding the wire (LockMutex): the stream frames go out on, or null.
        void SetStream(CXStream* stream);
        // Requests waiting for the wire or for their next frame.
        size_t GetQueuedForTesting() const
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            return m_queue.size();
        }

    private:
        // Under m_mutex with request queued: true once this thread holds the wire, false when
        // another finished the request.
        bool Acquire(SendRequest& request, std::unique_lock<std::mutex>& guard) const;
        // Holding the wire: serves the queue until mine is finished (and one batch more).
        void Serve(SendRequest& mine, std::unique_lock<std::mutex>& guard) const;
        // Holding the wire, outside m_mutex: the next frame of each request.
        void SendBatch(SendRequest* const* batch, size_t count) const;
        // Under m_mutex by the holder letting go: the wire to the first queued, or free.
        void HandOn() const;

        // Frames in one batch: two pieces each fit CXStreamTCP::kMaxGatherPieces.
        static constexpr size_t kBatchFrames = 16;

        mutable std::mutex m_mutex;
        // Waiting requests, the holder's included while it is not in a batch.
        mutable std::deque<SendRequest*> m_queue;
        mutable bool m_held = false;
        // Used only by the holder of the wire.
        CXStream* m_stream = nullptr;
        bool m_gather = false;
        mutable std::vector<unsigned char> m_staging;
    };

    // The state that logical streams share with their multiplexer; it outlives it, so a stream can
    // always tell safely whether it is still attached, and a thread sending frames for others never
    // touches the multiplexer itself.
    struct Locks {
        // One batch of frames at a time on the wire. Its mutex is never held while the map lock is
        // taken.
        Wire m_send;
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

    // Writes (and create or close frames) waiting for the wire while another thread sends.
    size_t GetQueuedSendsForTesting() const { return m_locks->m_send.GetQueuedForTesting(); }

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
