// CXStreamCacheHelper: the cache that buffered streams (files, concatenations) put in front of
// their underlying data. It is a second base class of such a stream: it owns one heap buffer at a
// time and exposes it as the stream's buffer window, either a read buffer (refilled in
// m_readBufferSize transfers, keeping the last m_readBufferOverlap bytes at its front so a reader
// can step back that far for free) or a write buffer (flushed in one transfer). Requests larger than
// half a buffer bypass it and go straight to the underlying data, split into transfers of at most
// m_maxTransfer bytes.
//
// Guarantees: only one buffer is attached at a time; switching direction writes out the write
// buffer or drops the read buffer first, so the underlying position always follows the stream's.
// Disagreements between the two positions are reported (they never change behaviour).
//
// Not guaranteed: the derived stream calls CacheClose before it releases its underlying data; a
// buffer still attached at destruction is reported and its bytes are lost.
//
// The derived class supplies the underlying operations (CacheHelperTell ... CacheHelperSetSize);
// `direct` is true for transfers that bypass the buffer and false for fills and flushes.
#pragma once

#include "streams/CXStream.h"

class CXStreamCacheHelper {
public:
    CXStreamCacheHelper(CXStream* stream, unsigned long long maxTransfer);
    virtual ~CXStreamCacheHelper();
    CXStreamCacheHelper(const CXStreamCacheHelper&) = delete;
    CXStreamCacheHelper& operator=(const CXStreamCacheHelper&) = delete;

    // ---- The underlying data ----
    // Its current position.
    virtual long long CacheHelperTell() = 0;
    virtual unsigned long long CacheHelperWrite(const void* data, unsigned long long size, bool direct) = 0;
    virtual unsigned long long CacheHelperRead(void* data, unsigned long long size, bool direct) = 0;
    // Moves to an absolute position; 0 on success.
    virtual int CacheHelperSeek(long long position) = 0;
    virtual unsigned long long CacheHelperGetSize() const = 0;
    // The base records NotImplemented.
    virtual void CacheHelperSetSize(unsigned long long size);

    // ---- The cache, for the derived stream's virtual operations ----
    // VirtualRead: the window's rest, then a refill for small requests, then direct transfers.
    unsigned long long CacheRead(void* dst, unsigned long long size);
    // VirtualWrite: small writes go into the write buffer, larger ones straight through.
    unsigned long long CacheWrite(const void* src, unsigned long long size);
    // The size: the cached size when known, else the underlying size; never less than the end of
    // what was written through the stream.
    unsigned long long CacheGetSize() const;
    // The hints kStreamHintWriteBufferSize, kStreamHintReadBufferSize, kStreamHintReadBufferOverlap;
    // false for any other.
    bool CacheSetHint(unsigned int hint, unsigned int value);
    // Writes out and frees a write buffer, drops a read buffer; clears STATE_OPEN and STATE_EOF.
    void CacheClose();

    // Writes out the write buffer and keeps it attached, empty.
    void FlushWriteBuffer();
    // Writes out the write buffer and frees it.
    void EndWriteBuffer();
    // Frees a read buffer; the window offset becomes the stream position and a stream that seeks
    // moves its underlying data there.
    void DropReadBuffer();

    bool HasReadBuffer() const { return m_bufferKind == kBufferRead; }
    bool HasWriteBuffer() const { return m_bufferKind == kBufferWrite; }

    // Size of the underlying data when known; -1 when unknown.
    mutable long long m_cachedSize;
    // The stream whose window this helper manages (the object itself).
    CXStream* m_stream;
    unsigned long long m_writeBufferSize;
    unsigned long long m_readBufferSize;
    unsigned long long m_readBufferOverlap;
    unsigned long long m_maxTransfer;

private:
    enum BufferKind { kBufferNone, kBufferRead, kBufferWrite };

    void FillReadBuffer();
    void BeginWriteBuffer();
    void FreeBuffer();
    // The stream position of the end of the bytes written through the window.
    unsigned long long GetWrittenEnd() const;
    void RaiseCachedSize(unsigned long long end);

    unsigned char* m_buffer;
    BufferKind m_bufferKind;
};
