/*
 * Feeds the read cache from a queue of borrowed streams. VirtualRead enters the cache, which calls
 * back into CacheHelperRead for bytes; that walks m_sources from the front. The direct flag
 * decides whether an outcome is recorded on this stream. AddSource has to come before reading, as
 * it sets STATE_OPEN.
 */
#include "streams/CXStreamConcat.h"

#include "foundation/CXDebug.h"

CXStreamConcat::CXStreamConcat()
    : CXStream(CAPS_READ | CAPS_TELL | CAPS_SIZE_REMAINING), CXStreamCacheHelper(this, ~0ull), m_position(0)
{
}

CXStreamConcat::~CXStreamConcat() { Close(); }

void CXStreamConcat::AddSource(CXStream* source)
{
    if (!source) {
        CXDebugBreak("CXStreamConcat::AddSource> null stream");
        return;
    }
    if (!(source->m_caps & CAPS_READ))
        CXDebugBreak("CXStreamConcat::AddSource> stream not open for reading");
    m_sources.push_back(source);
    m_caps |= STATE_OPEN;
    // An end reached earlier no longer holds once another source is queued.
    m_caps &= ~STATE_EOF;
}

void CXStreamConcat::Close()
{
    CacheClose();
    m_sources.clear();
    m_position = 0;
    m_cacheBufferOffset = 0;
}

unsigned long long CXStreamConcat::CacheHelperWrite(const void*, unsigned long long, bool direct)
{
    if (direct)
        SetLastResult(CXResultCode::WrongState);
    return 0;
}

int CXStreamConcat::CacheHelperSeek(long long)
{
    SetLastResult(CXResultCode::WrongState);
    return -1;
}

unsigned long long CXStreamConcat::CacheHelperRead(void* data, unsigned long long size, bool direct)
{
    auto* out = static_cast<unsigned char*>(data);
    unsigned long long delivered = 0;
    while (delivered < size && !m_sources.empty()) {
        CXStream* front = m_sources.front();
        delivered += front->Read(out + delivered, size - delivered);
        if (delivered == size)
            break;
        // A short read moves on just when the source has ended: for 8 bytes from "abc" and
        // "defgh", 3 come from the first, it is dropped, and 5 come from the second.
        if (front->m_caps & STATE_EOF) {
            m_sources.pop_front();
            continue;
        }
        CXDebugPrint("CXStreamConcat::VirtualRead> streamResult=%d", static_cast<int>(front->GetLastResult()));
        if (direct) {
            CXResultCode failure = front->GetLastResult();
            if (failure.IsFailure()) {
                SetLastResult(failure);
                // The failure has moved here; left on the source it could be reported again by a
                // later read.
                front->ResetLastResult();
            }
        }
        break;
    }
    // Every source is used up: a direct read has reached the end of the concatenation.
    if (direct && delivered < size && m_sources.empty())
        m_caps |= STATE_EOF;
    m_position += delivered;
    return delivered;
}
