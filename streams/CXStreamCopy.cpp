#include "streams/CXStreamCopy.h"

#include "foundation/CXDebug.h"

#include <algorithm>

namespace {

constexpr unsigned long long kCopyChunk = 16384;
// The largest reservation made for a source that cannot tell how much it still holds: beyond it
// the destination grows as the bytes arrive.
constexpr unsigned long long kUnknownSizeReserve = 16ull << 20;

bool CheckStreams(CXStream* destination, CXStream* source)
{
    if (!destination || !source) {
        CXDebugBreak("Copy> null stream");
        return false;
    }
    if (destination == source) {
        CXDebugBreak("Copy> source and destination stream are same");
        return false;
    }
    return true;
}

// Points at the next up-to-chunk bytes of the source: inside its window when the window holds the
// whole chunk (the cursor moves past them), else read into scratch. Answers the count.
unsigned long long TakeChunk(CXStream* source, unsigned long long chunk, unsigned char* scratch,
                             const unsigned char*& bytes)
{
    if (source->WindowCanRead(chunk)) {
        bytes = source->m_cacheBufferPos;
        source->m_cacheBufferPos += chunk;
        return chunk;
    }
    bytes = scratch;
    return source->VirtualReadChecked(scratch, chunk);
}

// A failure the stream recorded, or fallback when it recorded none.
CXResultCode FailureOf(const CXStream* stream, int32_t fallback)
{
    CXResultCode result = stream->GetLastResult();
    return result.IsFailure() ? result : CXResultCode(fallback);
}

}  // namespace

CXStreamProgressCallbackData::CXStreamProgressCallbackData()
    : m_startTime(CXTime::GetTimestamp()),
      m_fraction(0.0f),
      m_indeterminate(true),
      m_total(0),
      m_startOffset(0),
      m_bytesDone(0)
{
}

CXResultCode Copy(CXStream* destination, CXStream* source, unsigned long long length,
                  const CXStreamProgressFunction& progress)
{
    if (!CheckStreams(destination, source))
        return CXResultCode::ParamErr;

    CXStreamProgressCallbackData data;
    data.m_indeterminate = false;
    data.m_total = length;

    // One reservation for the whole copy, but never for more than the source can deliver.
    unsigned long long reserve = length;
    unsigned long long remaining;
    if (source->GetRemainingSize(remaining))
        reserve = std::min(reserve, remaining);
    else
        reserve = std::min(reserve, kUnknownSizeReserve);
    (void)destination->SetHint(kStreamHintReserve, static_cast<unsigned int>(reserve));  // a hint may be ignored

    unsigned char scratch[kCopyChunk];
    unsigned long long rest = length;
    while (rest > 0) {
        const unsigned char* bytes;
        unsigned long long got = TakeChunk(source, std::min(rest, kCopyChunk), scratch, bytes);
        if (got == 0) {
            // The source ended early; one that recorded nothing still did not deliver.
            return FailureOf(source, CXResultCode::Eof);
        }
        if (destination->Write(bytes, got) < got)
            return FailureOf(destination, CXResultCode::InternalFailure);
        rest -= got;
        if (progress) {
            data.m_bytesDone += got;
            data.m_fraction = static_cast<float>(static_cast<double>(length - rest) / static_cast<double>(length));
            if (!progress(data))
                return CXResultCode::Cancelled;
        }
    }
    return CXResultCode::OK;
}

CXResultCode Copy(CXStream* destination, CXStream* source, const CXStreamProgressFunction& progress)
{
    if (!CheckStreams(destination, source))
        return CXResultCode::ParamErr;

    unsigned long long length;
    if (source->GetRemainingSize(length))
        return Copy(destination, source, length, progress);

    CXStreamProgressCallbackData data;
    data.m_indeterminate = true;
    unsigned char scratch[kCopyChunk];
    for (;;) {
        const unsigned char* bytes;
        unsigned long long got = TakeChunk(source, kCopyChunk, scratch, bytes);
        if (got == 0)
            return source->GetLastResult();
        if (destination->Write(bytes, got) < got)
            return FailureOf(destination, CXResultCode::InternalFailure);
        if (progress) {
            data.m_bytesDone += got;
            if (!progress(data))
                return CXResultCode::Cancelled;
        }
    }
}
