// BinaryDiff: the framework's difference producer. Given an old and a new file as streams, it walks
// both once with a rolling window and a small hash table (4091 entries) and reports the new file as an
// ordered run of stretches: matches (bytes that stand in the old file at the current old position) and
// replacements (a stretch of the new file that takes the place of a stretch of the old one), through
// the two virtual callbacks. Every gap between two matches is searched again with a window of a
// quarter the length (32, then 8, then 2 bytes), and the last level covers what is left with a
// common-prefix match and one replacement.
//
// Guarantees: the callbacks arrive in the order of the new file and the old positions they imply never
// go backwards, so replaying them (skip the old range and insert the new range, or copy end - start old
// bytes) rebuilds the new file exactly. A match is at least as long as the larger of the window length
// and the minimum match length. Files of 4 GiB or more are refused (the callback positions are 32-bit)
// before any callback is made. The window length is back at its former value when a refinement ends.
//
// Not guaranteed: a small difference. The table forgets earlier windows after every match and keeps
// one position per entry, so a long insertion or a moved block can be missed and then shows up as a
// replacement. Read failures of the streams are not reported; they show only as shorter matches. A
// refinement holds copies of both gap ranges in memory. Works on the calling thread; an object is used
// by one thread at a time.
#pragma once

#include "foundation/CXResultCode.h"

#include <cstdint>

class CXStream;

class BinaryDiff {
public:
    static constexpr unsigned long long kDefaultWindowLength = 32;
    static constexpr unsigned long long kMaxWindowLength = 64;
    static constexpr unsigned int kHashTableSize = 4091;
    // The largest file the callbacks can describe.
    static constexpr unsigned long long kMaxFileSize = 0xFFFFFFFFull;

    BinaryDiff();
    virtual ~BinaryDiff();

    // Produces the callbacks for the whole of both streams, which must be readable, seekable and
    // sized. OK; ParamErr, with no callback made, when either stream is larger than kMaxFileSize.
    [[nodiscard]] CXResultCode PerformDiff(CXStream* oldStream, CXStream* newStream);

    // The new range [newStart, newEnd) takes the place of the old range [oldStart, oldEnd); either may
    // be empty. Positions count from the start of the streams handed in (inside a refinement these are
    // memory copies of one gap).
    virtual void CBEmitReplace(CXStream* oldStream, uint32_t oldStart, uint32_t oldEnd, CXStream* newStream,
                               uint32_t newStart, uint32_t newEnd) = 0;
    // The new range [start, end) equals the old bytes at the current old position.
    virtual void CBEmitMatch(CXStream* newStream, uint32_t start, uint32_t end) = 0;

    // Refines one gap (see the class comment).
    void EmitReplace(CXStream* oldStream, unsigned long long oldStart, unsigned long long oldEnd, CXStream* newStream,
                     unsigned long long newStart, unsigned long long newEnd);
    // The count of equal bytes of a at aPosition and b at bPosition, up to the first difference or
    // either size.
    unsigned long long VerifyMatch(CXStream* a, unsigned long long aPosition, unsigned long long aSize, CXStream* b,
                                   unsigned long long bPosition, unsigned long long bSize);
    // The table index of the window at position.
    unsigned int CreateHash(CXStream* stream, unsigned long long position);

    unsigned long long GetWindowLength() const { return m_windowLength; }
    // Meant to lie between 1 and kMaxWindowLength; PerformDiff reports any other value.
    void SetWindowLength(unsigned long long length) { m_windowLength = length; }
    unsigned long long GetMinimumMatchLength() const { return m_minimumMatchLength; }
    void SetMinimumMatchLength(unsigned long long length) { m_minimumMatchLength = length; }

private:
    void Scan(CXStream* oldStream, unsigned long long oldSize, CXStream* newStream, unsigned long long newSize);

    unsigned long long m_windowLength;
    unsigned long long m_minimumMatchLength;
};

// A producer that only logs: "diff> replace %d bytes at %llu" for every replacement, with its length
// and its position in the new file.
class BinaryDiffLog : public BinaryDiff {
public:
    BinaryDiffLog() : m_position(0) {}

    void CBEmitReplace(CXStream* oldStream, uint32_t oldStart, uint32_t oldEnd, CXStream* newStream, uint32_t newStart,
                       uint32_t newEnd) override;
    void CBEmitMatch(CXStream* newStream, uint32_t start, uint32_t end) override;

    unsigned long long GetPosition() const { return m_position; }

private:
    unsigned long long m_position;
};
