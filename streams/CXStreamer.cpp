#include "streams/CXStreamer.h"

#include "foundation/CXDebug.h"

#include <memory>
#include <new>
#include <vector>

namespace {

// Strings up to this length are read into a buffer on the stack.
constexpr unsigned long long kShortString = 2048;
// Longer strings from a stream that cannot tell its size are gathered in steps of this size, so
// a wrong length costs no more memory than the bytes that really come.
constexpr unsigned long long kUnknownSizeStep = 64 * 1024;

// Reads until size bytes came or a read gives nothing; answers the count.
unsigned long long ReadFull(CXStream& stream, char* dst, unsigned long long size)
{
    unsigned long long total = 0;
    while (total < size) {
        unsigned long long got = stream.Read(dst + total, size - total);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// After a string body was read: true when it may be taken. A short read that the stream did not
// record is recorded as Eof, so the caller's single check at the end of a record sees it.
bool BodyComplete(CXStream& stream, unsigned long long got, unsigned long long length)
{
    if (got < length)
        stream.SetLastResult(CXResultCode::Eof);
    return got == length && stream.GetLastResult().IsOK();
}

}  // namespace

CXStreamer<CXStream, 0>& operator<<(CXStreamer<CXStream, 0>& streamer, const CXString& text)
{
    CXStream& stream = streamer.GetStream();
    unsigned long long length = text.GetLength();
    if (length >= 0xFFFFFFFFull) {
        // 0xFFFFFFFF is the reader's "lost" marker and more does not fit the prefix.
        CXDebugBreak("CXStreamer::operator<<> string of %llu bytes is too long for a record", length);
        stream.SetLastResult(CXResultCode::DataLost);
        streamer.WriteField<1>(0);
        return streamer;
    }
    if (length > 254) {
        streamer.WriteField<1>(0xFF);
        streamer.WriteField<4>(length);
    } else {
        streamer.WriteField<1>(length);
    }
    if (length)
        (void)stream.Write(text.GetCString(), length);  // a failing stream records its own result
    return streamer;
}

CXStreamer<CXStream, 0>& operator>>(CXStreamer<CXStream, 0>& streamer, CXString& text)
{
    CXStream& stream = streamer.GetStream();
    text.Clear();

    // ReadField gives 0 for a short read, which is also the empty string.
    unsigned long long length = streamer.ReadField<1>();
    if (length == 0xFF)
        length = streamer.ReadField<4>();
    if (stream.GetLastResult().IsFailure() || length == 0)
        return streamer;
    if (length == 0xFFFFFFFFull) {
        stream.SetLastResult(CXResultCode::DataLost);
        return streamer;
    }
    unsigned long long remaining = 0;
    bool known = stream.GetRemainingSize(remaining);
    if (known && length > remaining) {
        stream.SetLastResult(CXResultCode::BadFormat);
        return streamer;
    }

    if (length <= kShortString) {
        char buffer[kShortString];
        unsigned long long got;
        if (stream.WindowCanRead(length)) {
            memcpy(buffer, stream.m_cacheBufferPos, length);
            stream.m_cacheBufferPos += length;
            got = length;
        } else {
            got = ReadFull(stream, buffer, length);
        }
        if (BodyComplete(stream, got, length))
            text.SetChars(buffer, length);
        return streamer;
    }

    if (known) {
        // The stream has said it holds the bytes: one block.
        std::unique_ptr<char[]> block(new (std::nothrow) char[length + 1]);
        if (!block) {
            stream.SetLastResult(CXResultCode::DataLost);
            return streamer;
        }
        unsigned long long got = ReadFull(stream, block.get(), length);
        if (BodyComplete(stream, got, length))
            text.SetChars(block.get(), length);
        return streamer;
    }

    // A stream that cannot tell (a socket, an inflater): the length is trusted only as far as the
    // bytes really come.
    std::vector<char> gathered;
    unsigned long long got = 0;
    while (got < length) {
        unsigned long long step = std::min(length - got, kUnknownSizeStep);
        try {
            gathered.resize(got + step);
        } catch (const std::bad_alloc&) {
            stream.SetLastResult(CXResultCode::DataLost);
            return streamer;
        }
        unsigned long long n = ReadFull(stream, gathered.data() + got, step);
        got += n;
        if (n < step)
            break;
    }
    if (BodyComplete(stream, got, length))
        text.SetChars(gathered.data(), length);
    return streamer;
}
