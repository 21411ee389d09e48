// CXStreamDynamicBuffer: a growable memory stream (HTTP replies, texts being built, digests). Its
// storage is a byte vector exposed directly as the buffer window, so once the window covers the
// data, Read and Write of any size are a copy without a call. The storage grows by at least half
// again, in whole 4096-byte pages, so appending costs amortised constant time.
//
// Guarantees: the stream is open from construction and never fails to read what was written. The
// storage past the data size is always zero, so a seek past the end followed by a write leaves a
// gap of zero bytes (also in a buffer recycled through the pool). Growth that cannot be met records
// DataLost and writes nothing.
//
// Not guaranteed: one thread at a time (CAPS_THREAD_CHECK reports a second). The pool is the only
// shared state and holds its own spin lock.
//
// The pool recycles buffers of up to 4096 bytes of storage for short-lived streams;
// AllocateFromPool / ReleaseToPool replace new / delete for them.
#pragma once

#include "streams/CXStream.h"

#include <vector>

class CXStreamDynamicBuffer : public CXStream {
public:
    CXStreamDynamicBuffer();
    ~CXStreamDynamicBuffer() override;

    unsigned long long GetSize() const override;
    // Makes the data exactly size bytes (zero bytes when it grows) and closes the window; the
    // position stays where it was.
    void SetSize(unsigned long long size) override;
    // kStreamHintReserve: room for value more bytes after the position. Other hints are ignored.
    bool SetHint(unsigned int hint, unsigned int value) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    long long VirtualSeekSet(long long position) override;

    // Makes the storage hold at least needed bytes; a no-op when it already does. Answers whether
    // it does afterwards.
    bool Resize(unsigned long long needed);
    // Empties the data, forgets a recorded failure and opens a write window at the start.
    void Reset();
    // Cuts the storage to the data size and puts the cursor at the end with no writable room.
    void Truncate();
    // Hands out the data as a vector of exactly GetSize() bytes and leaves the stream empty (no
    // storage, size 0, result OK).
    void ExtractBuffer(std::vector<unsigned char>& out);

    // The storage; its first GetSize() bytes are the data. Valid until the next write, seek or
    // resize.
    const std::vector<unsigned char>& GetBuffer() const { return m_buffer; }

    // The pool of idle small buffers.
    static CXStreamDynamicBuffer* AllocateFromPool(unsigned long size);
    static void ReleaseToPool(CXStreamDynamicBuffer* buffer);
    static void FlushPool();
    static unsigned long GetPoolCountForTesting();

private:
    // Folds the extent written through a write window into the data size.
    void SyncSize() const;
    // Drops both windows, keeping the cursor's offset.
    void CloseWindows();
    // Opens a write window over the whole storage, keeping the cursor's offset.
    void OpenWriteWindow();
    // Zeroes the storage in [from, to) (clamped to the storage).
    void ZeroStorage(unsigned long long from, unsigned long long to);

    std::vector<unsigned char> m_buffer;
    mutable unsigned long long m_dataSize;

    friend CXResultCode Copy(CXStream* destination, CXStreamDynamicBuffer* source, unsigned long long length);
    friend CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStream* source, unsigned long long length);
    friend CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStreamDynamicBuffer* source,
                             unsigned long long length);
};

// Writes min(length, bytes after the source's position) bytes straight from the source's storage
// and advances the source by the count written. OK; Eof when the source had fewer than length
// bytes; after a short write, the destination's result (InternalFailure when it recorded none).
[[nodiscard]] CXResultCode Copy(CXStream* destination, CXStreamDynamicBuffer* source, unsigned long long length);
// Reads up to length bytes from the source straight into the destination's storage at its position
// and advances it. OK when all length bytes came, else the source's result (InternalFailure when it
// recorded none). The storage grows as the bytes arrive, so a wrong length never allocates more
// than the source delivers.
[[nodiscard]] CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStream* source, unsigned long long length);
// The same buffer on both sides answers ParamErr. Otherwise copies min(length, bytes after the
// source's position) bytes; OK when the source had length bytes, else Eof (also recorded on the
// source).
[[nodiscard]] CXResultCode Copy(CXStreamDynamicBuffer* destination, CXStreamDynamicBuffer* source,
                                unsigned long long length);
