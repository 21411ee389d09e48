// CXStreamConcat: reads several streams one after another as one stream. Sources are queued with
// AddSource and read front first; a source is dropped from the queue once it reports its end
// (STATE_EOF). Reads go through a read cache (CXStreamCacheHelper), so small reads are served from
// a 4096-byte buffer.
//
// Guarantees: the bytes come in queue order, each source from its position at the time it is read.
// Sources are never closed or deleted. A source that gives less without reporting its end (a socket
// with nothing yet) ends the read there; a failure it records moves to the concatenation.
//
// Not guaranteed: a concatenation cannot seek or be written (WrongState / NotImplemented). The
// sources must outlive it and nobody else may read them meanwhile (the cache reads ahead).
#pragma once

#include "streams/CXStream.h"
#include "streams/CXStreamCacheHelper.h"

#include <deque>

class CXStreamConcat : public CXStream, public CXStreamCacheHelper {
public:
    CXStreamConcat();
    ~CXStreamConcat() override;

    // Queues a source at the back and opens the concatenation.
    void AddSource(CXStream* source);
    // Drops the cache and every queued source; position 0.
    void Close() override;

    bool SetHint(unsigned int hint, unsigned int value) override { return CacheSetHint(hint, value); }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override { return CacheRead(dst, size); }

    long long CacheHelperTell() override { return static_cast<long long>(m_position); }
    unsigned long long CacheHelperWrite(const void* data, unsigned long long size, bool direct) override;
    unsigned long long CacheHelperRead(void* data, unsigned long long size, bool direct) override;
    int CacheHelperSeek(long long position) override;
    unsigned long long CacheHelperGetSize() const override { return 0; }

    unsigned long GetSourceCount() const { return m_sources.size(); }

private:
    std::deque<CXStream*> m_sources;
    // Bytes delivered by the sources so far.
    unsigned long long m_position;
};
