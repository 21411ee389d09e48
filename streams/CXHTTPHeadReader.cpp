#include "streams/CXHTTPHeadReader.h"

#include "foundation/CXTime.h"
#include "streams/CXStreamSSL.h"
#include "streams/CXStreamTCP.h"

#include <cstring>

CXHTTPHeadReader::CXHTTPHeadReader(CXStream& source)
    : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN | (source.LoadCaps() & CAPS_PARTIAL_READ)),
      m_source(&source),
      m_buffer(new unsigned char[kBlockSize])
{
    m_cacheBufferStart = m_buffer.get();
    m_cacheBufferPos = m_cacheBufferStart;
    m_cacheBufferReadEnd = m_cacheBufferStart;
    m_cacheBufferWriteEnd = m_cacheBufferStart;
    m_cacheBufferWriteMax = m_cacheBufferStart;
    m_cacheBufferOffset = 0;
}

CXHTTPHeadReader::~CXHTTPHeadReader()
{
    // The window points into the buffer that goes with this object.
    ClearCacheWindow();
}

void CXHTTPHeadReader::PassOnTheSourceState()
{
    SetLastResultOf(*m_source);
    if (m_source->HasCaps(STATE_EOF))
        AddCapsAtomically(STATE_EOF);
}

void CXHTTPHeadReader::SetFlushBeforeReading(CXStream* output, unsigned int intervalMs)
{
    m_flushBeforeReading = output;
    m_flushIntervalNs = static_cast<unsigned long long>(intervalMs) * 1000000ull;
    CXTime::GetNanoseconds(&m_lastFlushNs);
    // A TLS stream's ciphertext arrives on its transport.
    CXStream* beneath = m_source;
    if (auto* tls = dynamic_cast<CXStreamSSL*>(beneath))
        beneath = tls->GetTransport();
    m_waitable = dynamic_cast<CXStreamTCP*>(beneath);
    m_tls = dynamic_cast<CXStreamSSL*>(m_source);
    m_foundNothing = false;
}

bool CXHTTPHeadReader::ReadBeforeTheWriteOutIsDue()
{
    if (!m_flushBeforeReading || !m_waitable || m_flushIntervalNs == 0)
        return false;
    const unsigned long long room = kBlockSize - GetHeldCount();
    // Once a read has found nothing, the bytes come slower than they are read (a server that
    // trickles its body): each later read waits first, and a packet costs the wait and the read
    // that takes it, not a read that finds nothing besides. Bytes that are there already end the
    // wait at once; a TLS stream that holds received bytes is read first, as the socket has none of
    // them. A read that fills the block shows bytes coming faster again.
    bool waitFirst = m_foundNothing && !(m_tls && m_tls->HoldsReceivedBytes());
    for (;;) {
        if (!waitFirst) {
            // What has arrived (for TLS: what the records received so far decrypt to) needs no wait.
            const unsigned long long got = m_source->ReadWithoutWaiting(m_cacheBufferReadEnd, room);
            if (got > 0) {
                m_cacheBufferReadEnd += got;
                if (got == room)
                    m_foundNothing = false;
                return true;
            }
            if (m_source->GetLastResult().IsFailure() || m_source->HasCaps(STATE_EOF))
                return false;
            m_foundNothing = true;
        }
        waitFirst = false;
        unsigned long long now = 0;
        CXTime::GetNanoseconds(&now);
        const unsigned long long due = m_lastFlushNs + m_flushIntervalNs;
        if (now >= due)
            return false;
        // Woken by bytes, by the peer's end or a failure, or by a Close from another thread (an
        // abort), which the read that follows reports.
        if (!m_waitable->WaitForData(static_cast<int>((due - now + 999999) / 1000000)))
            return false;
    }
}

bool CXHTTPHeadReader::FlushBeforeReading()
{
    if (!m_flushBeforeReading)
        return true;
    CXTime::GetNanoseconds(&m_lastFlushNs);
    const bool failedBefore = m_flushBeforeReading->GetLastResult().IsFailure();
    m_flushBeforeReading->Flush(0);
    if (failedBefore || !m_flushBeforeReading->GetLastResult().IsFailure())
        return true;
    SetLastResultOf(*m_flushBeforeReading);
    return false;
}

bool CXHTTPHeadReader::Refill()
{
    // What is still held (at most a CR waiting for its LF while a line is read) moves to the front.
    const unsigned long long held = GetHeldCount();
    m_cacheBufferOffset += static_cast<unsigned long long>(m_cacheBufferPos - m_cacheBufferStart);
    if (held > 0 && m_cacheBufferPos != m_cacheBufferStart)
        memmove(m_cacheBufferStart, m_cacheBufferPos, held);
    m_cacheBufferPos = m_cacheBufferStart;
    m_cacheBufferReadEnd = m_cacheBufferStart + held;
    if (held >= kBlockSize)
        return false;
    if (ReadBeforeTheWriteOutIsDue())
        return true;
    if (!FlushBeforeReading())
        return false;

    // A block may wait only for the bytes that are there: the head's end is not known before it
    // arrives, and a peer waiting for an answer sends nothing more.
    const bool switchPartial = !m_source->HasCaps(CAPS_PARTIAL_READ) && !m_source->HasCaps(CAPS_SEEK);
    if (switchPartial)
        m_source->SetCaps(CAPS_PARTIAL_READ, CAPS_PARTIAL_READ);
    const unsigned long long got = m_source->Read(m_cacheBufferReadEnd, kBlockSize - held);
    if (switchPartial)
        m_source->SetCaps(0, CAPS_PARTIAL_READ);
    if (got == 0) {
        PassOnTheSourceState();
        return false;
    }
    m_cacheBufferReadEnd += got;
    return true;
}

namespace {

// The first CR or LF of the held bytes, or their end.
unsigned char* FindLineStop(unsigned char* at, unsigned char* end)
{
    while (at < end && *at != '\r' && *at != '\n')
        ++at;
    return at;
}

} // namespace

CXResultCode CXHTTPHeadReader::ReadLine(CXStringEdit& line, unsigned long maxLine, unsigned long& budget, bool& ended)
{
    line.Clear();
    ended = false;
    m_bareCR = false;
    for (;;) {
        unsigned char* const start = m_cacheBufferPos;
        unsigned char* const end = m_cacheBufferReadEnd;
        unsigned char* const stop = FindLineStop(start, end);
        const unsigned long run = static_cast<unsigned long>(stop - start);
        if (run > 0) {
            if (run > budget || line.GetLength() > maxLine || run > maxLine - line.GetLength())
                return CXResultCode::BadFormat;
            budget -= run;
            line.Add(CXStringArgument(reinterpret_cast<const char*>(start), run));
            m_cacheBufferPos = stop;
        }
        if (stop < end) {
            if (*stop == '\n') {
                m_cacheBufferPos = stop + 1;
                ended = true;
                return CXResultCode::OK;
            }
            if (stop + 1 < end) {
                if (stop[1] != '\n') {
                    m_bareCR = true;
                    return CXResultCode::BadFormat;
                }
                m_cacheBufferPos = stop + 2;
                ended = true;
                return CXResultCode::OK;
            }
            // A CR as the last byte held: the next block tells whether an LF follows it.
        }
        if (!Refill())
            return CXResultCode::OK;
    }
}

CXResultCode CXHTTPHeadReader::ReadLineView(const char*& text, unsigned long& length, CXStringEdit& spill,
                                            unsigned long maxLine, unsigned long& budget, bool& ended)
{
    // The common case: the line and its end are held. Anything else (a line that runs past the held
    // bytes, a CR at their end or without its LF, a line past its bounds) is ReadLine's to judge.
    unsigned char* const start = m_cacheBufferPos;
    unsigned char* const end = m_cacheBufferReadEnd;
    unsigned char* const stop = FindLineStop(start, end);
    const unsigned long run = static_cast<unsigned long>(stop - start);
    unsigned char* next = nullptr;
    if (stop < end && *stop == '\n')
        next = stop + 1;
    else if (stop + 1 < end && stop[1] == '\n')
        next = stop + 2;
    if (!next || run > maxLine || run > budget) {
        const CXResultCode result = ReadLine(spill, maxLine, budget, ended);
        text = spill.GetBuffer();
        length = spill.GetLength();
        return result;
    }
    m_bareCR = false;
    budget -= run;
    text = reinterpret_cast<const char*>(start);
    length = run;
    m_cacheBufferPos = next;
    ended = true;
    return CXResultCode::OK;
}

unsigned long long CXHTTPHeadReader::ReadView(const unsigned char*& bytes, unsigned long long size)
{
    if (size == 0)
        return 0;
    if (GetHeldCount() == 0 && !Refill())
        return 0;
    unsigned long long count = GetHeldCount();
    if (count > size)
        count = size;
    bytes = m_cacheBufferPos;
    m_cacheBufferPos += count;
    return count;
}

CXResultCode CXHTTPHeadReader::ReadFieldLine(CXStringEdit& line, unsigned long maxLine, unsigned long& budget,
                                             bool& ended)
{
    m_folded = false;
    const CXResultCode result = ReadLine(line, maxLine, budget, ended);
    if (result == CXResultCode::OK && line.GetLength() > 0 && (line.GetBuffer()[0] == ' ' || line.GetBuffer()[0] == '\t')) {
        m_folded = true;
        return CXResultCode::BadFormat;
    }
    return result;
}

bool CXHTTPHeadReader::NextLineMayOpenWithHTTP()
{
    static const char kOpening[] = "HTTP/";
    const unsigned long long wanted = sizeof(kOpening) - 1;
    while (GetHeldCount() < wanted && Refill()) {
    }
    const unsigned long long held = GetHeldCount();
    for (unsigned long long i = 0; i < held && i < wanted; ++i) {
        const unsigned char c = m_cacheBufferPos[i];
        const unsigned char upper = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
        if (upper != static_cast<unsigned char>(kOpening[i]))
            return false;
    }
    return true;
}

unsigned long long CXHTTPHeadReader::VirtualRead(void* dst, unsigned long long size)
{
    auto* bytes = static_cast<unsigned char*>(dst);
    // A small partial read with nothing held takes a block, so that the bytes after it (the line
    // end and size line after a chunk's last bytes) come with the same read of the source.
    // When nothing comes, Refill has passed the source's state on: a second read would wait again.
    if (GetHeldCount() == 0 && size < kBlockSize && HasCaps(CAPS_PARTIAL_READ) && !Refill())
        return 0;
    unsigned long long count = GetHeldCount();
    if (count > size)
        count = size;
    if (count > 0) {
        memcpy(bytes, m_cacheBufferPos, count);
        m_cacheBufferPos += count;
        // A partial read answers with what is there rather than wait for the source.
        if (count == size || HasCaps(CAPS_PARTIAL_READ))
            return count;
    }
    if (!FlushBeforeReading())
        return count;
    const unsigned long long got = m_source->Read(bytes + count, size - count);
    m_cacheBufferOffset += got;
    if (got < size - count)
        PassOnTheSourceState();
    return count + got;
}

unsigned long long CXHTTPHeadReader::ReadWithoutWaiting(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    unsigned long long count = GetHeldCount();
    if (count > 0) {
        if (count > size)
            count = size;
        memcpy(dst, m_cacheBufferPos, count);
        m_cacheBufferPos += count;
        return count;
    }
    const unsigned long long got = m_source->ReadWithoutWaiting(dst, size);
    m_cacheBufferOffset += got;
    PassOnTheSourceState();
    return got;
}

unsigned long long CXHTTPHeadReader::VirtualWrite(const void* src, unsigned long long size)
{
    const unsigned long long written = m_source->Write(src, size);
    if (written < size)
        SetLastResultOf(*m_source);
    return written;
}

void CXHTTPHeadReader::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (!(mask.GetValue() & CAPS_PARTIAL_READ))
        return;
    m_source->SetCaps(value, Flags<unsigned int>(CAPS_PARTIAL_READ));
    RemoveCapsAtomically(CAPS_PARTIAL_READ);
    if (m_source->HasCaps(CAPS_PARTIAL_READ))
        AddCapsAtomically(CAPS_PARTIAL_READ);
}

void CXHTTPHeadReader::Flush(Flags<unsigned int> flags) { m_source->Flush(flags); }

void CXHTTPHeadReader::Close()
{
    m_source->Close();
    RemoveCapsAtomically(STATE_OPEN);
}
