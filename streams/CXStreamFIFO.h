// CXStreamFIFO: an in-memory first-in first-out byte queue between two threads. One thread writes,
// another reads; a read waits until enough bytes have come or the writer has closed the queue.
//
// Each write is kept as one chunk holding a copy of its bytes, so a write never blocks and never
// fails short (an allocation that fails records DataLost and writes nothing). A read takes bytes from
// the oldest chunk onward. Without CAPS_PARTIAL_READ it returns only when it has all it asked for, or
// when the writer has closed the queue (then it returns what was left and records Eof); with
// CAPS_PARTIAL_READ it returns at once with what is there, possibly nothing. GetSize() tells the bytes
// queued. Close() only ends the writing side: bytes already queued can still be read.
//
// Threads: the chunks are guarded by the recursive mutex of the FIFO's condition, which every write
// and Close broadcast. The *Raw operations do the same chunk work without taking the lock, for a
// caller that already holds it (GetCondition()). Not guaranteed: two readers or two writers at once
// get their bytes in an unspecified interleaving; destroying the FIFO while a reader waits in it is a
// caller error.
#pragma once

#include "concurrency/CXMutex.h"
#include "streams/CXStream.h"

#include <cstdint>

class CXStreamFIFO : public CXStream {
public:
    CXStreamFIFO();
    ~CXStreamFIFO() override;

    // The writer may write again: more data may come. Forgets an earlier failure and the end.
    void Open();
    // No more data will come; a waiting reader wakes and, once the queue is empty, sees the end.
    void Close() override;
    // Close(), then drop every queued byte.
    void Clear();

    // Only CAPS_PARTIAL_READ can change.
    void SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask) override;
    // The bytes queued.
    unsigned long long GetSize() const override;

    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;

    // --- Queuing without a copy ---
    // Room for size bytes that the caller fills and then queues with AppendChunk (taking the lock)
    // or frees with FreeChunk. It belongs to no FIFO until appended. Null when it cannot be allocated.
    static void* AllocateChunk(unsigned long long size);
    // Queues the first length bytes (at most the size allocated) of a chunk from AllocateChunk and
    // wakes a waiting reader; the FIFO owns the chunk from then on. A length of 0 frees it.
    void AppendChunk(void* bytes, unsigned long long length);
    static void FreeChunk(void* bytes);

    // --- For a caller that holds the lock ---
    const CXCondition& GetCondition() const { return m_condition; }
    // Drops every chunk.
    void ClearBuffers();
    // The bytes queued.
    unsigned long long CountRaw() const;
    // Appends one chunk with a copy of the bytes; false (nothing queued) when it cannot be allocated.
    bool WriteRaw(const void* data, unsigned long long size);
    // Takes up to size - done bytes into dst, advancing dst and done.
    void ReadRaw(void*& dst, unsigned long long size, long long& done);

    // False once Close() has been called (until the next Open()).
    bool IsWriterOpen() const;

private:
    struct Chunk {
        Chunk* m_next;
        uint64_t m_length;
        unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    };

    Chunk* m_head;
    Chunk* m_tail;
    // 64 bits: a single write may queue more than 4 GiB.
    uint64_t m_headOffset;
    CXCondition m_condition;
    bool m_writerOpen;
};
