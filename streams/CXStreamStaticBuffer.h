// CXStreamStaticBuffer: a stream over a fixed block of memory, exposed directly as the buffer
// window: a read-only view of a text, a block borrowed from the caller, or a block the stream owns.
//
// Guarantees: never writes past the block (a write that does not fit is cut off with Eof and
// STATE_EOF) and never writes into a read-only view (AccessDenied). Written bytes can be read back
// and sought within. Opening forgets an earlier failure.
//
// Not guaranteed: a borrowed block or viewed text must outlive the stream, and nobody else may
// change it meanwhile. One thread at a time.
#pragma once

#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXStream.h"

class CXStreamStaticBuffer : public CXStream {
public:
    CXStreamStaticBuffer();
    ~CXStreamStaticBuffer() override;

    // A read-only view of the text's bytes (not copied).
    // Each Open closes first and answers whether the stream is open afterwards.
    bool Open(const CXStringArgument& text);
    // A writable view over the edit buffer's text (a NUL is put after it first).
    bool Open(CXStringEdit& edit);
    // A borrowed block of capacity bytes, the first min(size, capacity) of which are data.
    bool Open(char* block, unsigned long long capacity, unsigned long long size);
    // An owned block of capacity bytes (not cleared), the first min(size, capacity) of which count
    // as data. A block that cannot be allocated records DataLost and leaves the stream closed.
    bool Open(unsigned long long capacity, unsigned long long size);
    void Close() override;

    // Empties the data and opens a write window over the whole block.
    void Reset();
    // The block; null (reported) for a read-only view.
    unsigned char* GetDataUnsafe();
    unsigned long long GetCapacity() const { return m_capacity; }
    bool IsReadOnly() const { return m_readOnly; }

    unsigned long long GetSize() const override;
    unsigned long long VirtualRead(void* dst, unsigned long long size) override;
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override;
    long long VirtualSeekSet(long long position) override;

    // New owned, open buffers that the caller deletes, left at position 0.
    // The rest of the source (0 bytes when it cannot tell how many remain).
    static CXStreamStaticBuffer* Copy(CXStream* source);
    // Up to length bytes of the source; a failure of the copy becomes the buffer's result. Never
    // allocates more than a source that tells its size can still deliver.
    static CXStreamStaticBuffer* Copy(CXStream* source, unsigned long long length);
    // A copy of the bytes.
    static CXStreamStaticBuffer* Copy(const char* data, unsigned long long length);

private:
    bool OpenBlock(unsigned char* block, unsigned long long capacity, unsigned long long size, bool owned,
                   bool readOnly);
    // The data size with what a write window has written folded in.
    unsigned long long GetSyncedSize() const;
    void SyncSize() { m_dataSize = GetSyncedSize(); }
    void SetWindowsToStart();

    unsigned char* m_data;
    unsigned long long m_capacity;
    unsigned long long m_dataSize;
    bool m_ownsData;
    bool m_readOnly;
};
