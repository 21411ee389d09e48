// The binary difference stream: the record format that rebuilds a new file from an old one, its
// applier ApplyDiffFromStream (what an edit-file operation of a patch runs) and its writer
// PerformDiffToStream (the difference producer's output as records).
//
// The stream is a run of records to its end, with no header and no terminator; its length is the
// stream's size. Each record starts with a command byte (all integers unsigned 32-bit big-endian):
//   0x00 skip S, length N, then N bytes: the N bytes are appended; the old file's position moves
//        forward by S without copying;
//   0x01 length N: the next N bytes of the old file are appended.
// The old file is read strictly forward from its start and the output written strictly forward, so a
// difference can be applied while it is being inflated.
//
// Guarantees: the applier holds nothing in memory beyond one 1 MiB buffer, in which the output is
// assembled (each copy and literal read into it in one request, the buffer written out when full), and
// trusts no count further than the difference stream and the old file can deliver: a literal longer
// than the rest of the difference, or a copy longer than the rest of the old file, fails before
// anything is copied. On failure the message holds a one-line reason and the output holds what was
// assembled so far, which the caller discards. The applier does not check the result against a checksum; its callers do.
//
// Not guaranteed: the writer handles only files below 4 GiB (positions are 32-bit) and refuses larger
// ones. Both work on the calling thread, on the streams they are given.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "patch/BinaryDiff.h"

#include <functional>

class CXStream;

// Command bytes of the records.
constexpr unsigned char kDiffCommandReplace = 0x00;
constexpr unsigned char kDiffCommandCopy = 0x01;

// Applies the difference stream (readable, sized, at its first record) to the old file (readable,
// seekable, at its start) into the output (writable, at its start). OK with an empty message, or the
// failure with the message set.
[[nodiscard]] CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message);

// Told after every record with the difference stream's position and size; answering false stops the
// application with Cancelled.
typedef std::function<bool(unsigned long long position, unsigned long long total)> ApplyDiffProgressFunction;
// The same, with a progress function (which may be empty).
[[nodiscard]] CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message,
                                               const ApplyDiffProgressFunction& progress);
// The same with a bound: a copy or literal that would carry the output past maximumOutput bytes fails
// with DataLost before a byte of it is read or written.
constexpr unsigned long long kNoDiffOutputLimit = ~0ull;
[[nodiscard]] CXResultCode ApplyDiffFromStream(CXStream* oldFile, CXStream* output, CXStream* diff, CXString& message,
                                               const ApplyDiffProgressFunction& progress,
                                               unsigned long long maximumOutput);

// Writes the difference of the new file against the old one (both readable, seekable, sized) to the
// output as records. OK; ParamErr when a file is 4 GiB or more (nothing is written); the output's own
// failure when a write to it failed.
[[nodiscard]] CXResultCode PerformDiffToStream(CXStream* oldFile, CXStream* newFile, CXStream* output);

// The writer's callback object: turns the producer's callbacks into records on the output. It sets the
// minimum match length to 64 bytes and keeps the default window.
class PerformDiffToStream_Helper : public BinaryDiff {
public:
    static constexpr unsigned long long kMinimumMatchLength = 64;

    explicit PerformDiffToStream_Helper(CXStream* output);

    // One replace record: skip oldEnd - oldStart, then the new bytes [newStart, newEnd).
    void CBEmitReplace(CXStream* oldStream, uint32_t oldStart, uint32_t oldEnd, CXStream* newStream, uint32_t newStart,
                       uint32_t newEnd) override;
    // One copy record of end - start bytes.
    void CBEmitMatch(CXStream* newStream, uint32_t start, uint32_t end) override;

    // The first failure met while copying new bytes into the output, or OK.
    CXResultCode GetResult() const { return m_result; }

private:
    CXStream* m_output;
    CXResultCode m_result;
};
