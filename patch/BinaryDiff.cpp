#include "patch/BinaryDiff.h"

#include "foundation/CXDebug.h"
#include "streams/CXStream.h"
#include "streams/CXStreamStaticBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// One table entry: which file the position belongs to, and the position.
struct HashEntry {
    int32_t tag;
    unsigned long long position;
};

constexpr int32_t kTagEmpty = 0;
constexpr int32_t kTagOld = 1;
constexpr int32_t kTagNew = 2;

// Bytes compared per read while a match is measured: most candidates differ at once, so the first
// read is short and each further one twice as long, up to the largest.
constexpr unsigned long long kVerifyFirstChunk = 64;
constexpr unsigned long long kVerifyChunk = 4096;

inline uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

// Reads up to size bytes, going on after a short read until a read gives nothing.
unsigned long long ReadSome(CXStream* stream, unsigned char* buffer, unsigned long long size)
{
    unsigned long long total = 0;
    while (total < size) {
        unsigned long long got = stream->Read(buffer + total, size - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// A memory copy of length bytes of stream from start; null when it could not be made whole.
std::unique_ptr<CXStreamStaticBuffer> CopyRange(CXStream* stream, unsigned long long start, unsigned long long length)
{
    if (stream->Seek(static_cast<long long>(start)) != static_cast<long long>(start))
        return nullptr;
    std::unique_ptr<CXStreamStaticBuffer> copy(CXStreamStaticBuffer::Copy(stream, length));
    if (!copy || copy->GetSize() != length || copy->GetLastResult().IsFailure())
        return nullptr;
    return copy;
}

}  // namespace

BinaryDiff::BinaryDiff() : m_windowLength(kDefaultWindowLength), m_minimumMatchLength(1) {}

BinaryDiff::~BinaryDiff() = default;

unsigned int BinaryDiff::CreateHash(CXStream* stream, unsigned long long position)
{
    (void)stream->Seek(static_cast<long long>(position));  // a failed move shows as stale bytes below
    uint32_t h = 0xFEEDFACEu;
    unsigned char bytes[kMaxWindowLength];
    // A window longer than the buffer (a misuse that PerformDiff reports) is hashed in pieces.
    unsigned long long rest = m_windowLength;
    while (rest > 0) {
        unsigned long long piece = std::min<unsigned long long>(rest, sizeof(bytes));
        unsigned long long got = ReadSome(stream, bytes, piece);
        // Bytes that could not be read count as zero.
        memset(bytes + got, 0, static_cast<size_t>(piece - got));
        for (unsigned long long i = 0; i < piece; ++i)
            h = RotateLeft(h, 11) ^ (static_cast<uint32_t>(bytes[i]) * 11u);
        rest -= piece;
    }
    return (h ^ (h >> 16)) % kHashTableSize;
}

unsigned long long BinaryDiff::VerifyMatch(CXStream* a, unsigned long long aPosition, unsigned long long aSize,
                                           CXStream* b, unsigned long long bPosition, unsigned long long bSize)
{
    if (aPosition >= aSize || bPosition >= bSize)
        return 0;
    unsigned long long limit = std::min(aSize - aPosition, bSize - bPosition);
    (void)a->Seek(static_cast<long long>(aPosition));  // a failed move shows as a shorter match
    (void)b->Seek(static_cast<long long>(bPosition));
    unsigned char aBytes[kVerifyChunk];
    unsigned char bBytes[kVerifyChunk];
    unsigned long long chunk = kVerifyFirstChunk;
    unsigned long long count = 0;
    while (count < limit) {
        unsigned long long want = std::min(limit - count, chunk);
        unsigned long long gotA = ReadSome(a, aBytes, want);
        unsigned long long gotB = ReadSome(b, bBytes, want);
        unsigned long long got = std::min(gotA, gotB);
        unsigned long long same = static_cast<unsigned long long>(std::mismatch(aBytes, aBytes + got, bBytes).first - aBytes);
        count += same;
        if (same < want)
            break;
        chunk = std::min(chunk * 2, kVerifyChunk);
    }
    return count;
}

CXResultCode BinaryDiff::PerformDiff(CXStream* oldStream, CXStream* newStream)
{
    if (!oldStream || !newStream) {
        CXDebugBreak("BinaryDiff::PerformDiff> null stream");
        return CXResultCode::ParamErr;
    }
    if (m_windowLength == 0 || m_windowLength > kMaxWindowLength)
        CXDebugBreak("LinearDifference> Bad footpringLength");
    unsigned long long oldSize = oldStream->GetSize();
    unsigned long long newSize = newStream->GetSize();
    if (oldSize > kMaxFileSize || newSize > kMaxFileSize) {
        // Positions past 32 bits would be cut off in the callbacks and describe another file.
        CXDebugPrint("BinaryDiff::PerformDiff> files of 4 GiB or more are not supported (old %llu, new %llu)", oldSize,
                     newSize);
        return CXResultCode::ParamErr;
    }
    Scan(oldStream, oldSize, newStream, newSize);
    return CXResultCode::OK;
}

void BinaryDiff::Scan(CXStream* oldStream, unsigned long long oldSize, CXStream* newStream, unsigned long long newSize)
{
    // 4091 entries of 16 bytes: kept off the stack, since refinements nest three scans deep and the
    // producer may run on a thread with a small stack.
    std::unique_ptr<HashEntry[]> table(new HashEntry[kHashTableSize]);
    auto emptyTable = [&] { std::fill(table.get(), table.get() + kHashTableSize, HashEntry{kTagEmpty, 0}); };
    emptyTable();

    const unsigned long long window = m_windowLength;
    const unsigned long long minimum = std::max(window, m_minimumMatchLength);
    unsigned long long oldGapStart = 0;
    unsigned long long oldPosition = 0;
    unsigned long long newGapStart = 0;
    unsigned long long newPosition = 0;

    for (;;) {
        bool stepped = false;
        if (newPosition + window <= newSize) {
            stepped = true;
            HashEntry& entry = table[CreateHash(newStream, newPosition)];
            unsigned long long n = 0;
            if (entry.tag == kTagOld)
                n = VerifyMatch(newStream, newPosition, newSize, oldStream, entry.position, oldSize);
            if (entry.tag == kTagOld && n >= minimum) {
                unsigned long long p = entry.position;
                EmitReplace(oldStream, oldGapStart, p, newStream, newGapStart, newPosition);
                CBEmitMatch(newStream, static_cast<uint32_t>(newPosition), static_cast<uint32_t>(newPosition + n));
                oldGapStart = oldPosition = p + n;
                newGapStart = newPosition = newPosition + n;
                emptyTable();
                continue;
            }
            entry = HashEntry{kTagNew, newPosition};
            ++newPosition;
        }
        if (oldPosition + window <= oldSize) {
            stepped = true;
            HashEntry& entry = table[CreateHash(oldStream, oldPosition)];
            unsigned long long n = 0;
            if (entry.tag == kTagNew)
                n = VerifyMatch(oldStream, oldPosition, oldSize, newStream, entry.position, newSize);
            if (entry.tag == kTagNew && n >= minimum) {
                unsigned long long q = entry.position;
                EmitReplace(oldStream, oldGapStart, oldPosition, newStream, newGapStart, q);
                CBEmitMatch(newStream, static_cast<uint32_t>(q), static_cast<uint32_t>(q + n));
                oldGapStart = oldPosition = oldPosition + n;
                newGapStart = newPosition = q + n;
                emptyTable();
                continue;
            }
            entry = HashEntry{kTagOld, oldPosition};
            ++oldPosition;
        }
        if (!stepped)
            break;
    }
    EmitReplace(oldStream, oldGapStart, oldSize, newStream, newGapStart, newSize);
}

void BinaryDiff::EmitReplace(CXStream* oldStream, unsigned long long oldStart, unsigned long long oldEnd,
                             CXStream* newStream, unsigned long long newStart, unsigned long long newEnd)
{
    if (oldStart == oldEnd && newStart == newEnd)
        return;
    const unsigned long long window = m_windowLength;
    if (window >= 5) {
        std::unique_ptr<CXStreamStaticBuffer> oldCopy = CopyRange(oldStream, oldStart, oldEnd - oldStart);
        std::unique_ptr<CXStreamStaticBuffer> newCopy = CopyRange(newStream, newStart, newEnd - newStart);
        if (oldCopy && newCopy) {
            m_windowLength = window / 4;
            (void)PerformDiff(oldCopy.get(), newCopy.get());  // the copies are smaller than the files: always OK
            m_windowLength = window;
            return;
        }
        // Without the memory for the copies the gap is covered as on the last level.
        CXDebugPrint("BinaryDiff::EmitReplace> could not copy a gap of %llu and %llu bytes", oldEnd - oldStart,
                     newEnd - newStart);
    }
    unsigned long long n = VerifyMatch(newStream, newStart, newEnd, oldStream, oldStart, oldEnd);
    if (n > 0)
        CBEmitMatch(newStream, static_cast<uint32_t>(newStart), static_cast<uint32_t>(newStart + n));
    CBEmitReplace(oldStream, static_cast<uint32_t>(oldStart + n), static_cast<uint32_t>(oldEnd), newStream,
                  static_cast<uint32_t>(newStart + n), static_cast<uint32_t>(newEnd));
}

void BinaryDiffLog::CBEmitReplace(CXStream*, uint32_t, uint32_t, CXStream*, uint32_t newStart, uint32_t newEnd)
{
    uint32_t n = newEnd - newStart;
    CXDebugPrint("diff> replace %d bytes at %llu", static_cast<int>(n), m_position);
    m_position += n;
}

void BinaryDiffLog::CBEmitMatch(CXStream*, uint32_t start, uint32_t end) { m_position += end - start; }
