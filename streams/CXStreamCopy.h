// Copy: moves bytes from one stream to another in chunks of 16 KB, with an optional progress
// function that is told after every chunk and can cancel the copy. CXStreamProgressCallbackData is
// the progress record that Copy and the HTTP client hand to such functions.
//
// Guarantees: Copy reads through the source's buffer window when the window holds a whole chunk
// (no intermediate copy), and stops at the first short write, at a source that yields nothing, or
// when the progress function answers false. It never reads more than the length asked for.
//
// Not guaranteed: a cancelled or failed copy leaves what was already written in the destination;
// the caller removes it when it must.
#pragma once

#include "streams/CXStream.h"
#include "foundation/CXTime.h"

#include <functional>

// The record handed to progress functions of transfers.
class CXStreamProgressCallbackData {
public:
    // Start time now, fraction 0, indeterminate, every count 0.
    CXStreamProgressCallbackData();

    // When the transfer started (wall clock).
    CXTimestamp m_startTime;
    // Part done, 0.0 to 1.0; meaningful only when not indeterminate.
    float m_fraction;
    // The total is unknown.
    bool m_indeterminate;
    // Bytes to transfer.
    unsigned long long m_total;
    // Bytes already there before this transfer (a resumed download).
    unsigned long long m_startOffset;
    // Bytes transferred so far.
    unsigned long long m_bytesDone;
};

// A progress function answers false to cancel the transfer. It may be empty.
typedef std::function<bool(const CXStreamProgressCallbackData&)> CXStreamProgressFunction;

// Copies length bytes from the source's position. OK when all were copied; the destination's
// result when a write falls short; the source's result (Eof when it recorded nothing) when the
// source gives no more bytes; Cancelled when the progress function answers false.
[[nodiscard]] CXResultCode Copy(CXStream* destination, CXStream* source, unsigned long long length,
                                const CXStreamProgressFunction& progress = CXStreamProgressFunction());

// Copies the rest of the source. A source that knows its size is copied as above; otherwise the
// copy runs until a read yields nothing and answers the source's result then (Eof for a source
// that records its end), or the destination's result after a short write.
[[nodiscard]] CXResultCode Copy(CXStream* destination, CXStream* source,
                                const CXStreamProgressFunction& progress = CXStreamProgressFunction());
