/*
 * Exercises the base stream's Read, Write, Seek and ReadDiscard, mainly to show when a call is
 * served from the buffer window and when it falls through to a virtual operation. The window is a
 * set of public pointers plus the stream offset of its start, and the tests place those pointers
 * by hand, call the stream, then compare the data, the position and the call counters of
 * ProbeStream. Results and the end-of-file flag are followed separately, because a seek clears the
 * flag while a recorded failure stays. The last tests cover events that reflect this state and the
 * check for overlapping use of one stream.
 */
#include "streams/CXStream.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXStackTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stream over a fixed text that exposes a chosen span as its read window and counts the calls
// that reach its virtual operations.
class ProbeStream : public CXStream {
public:
    explicit ProbeStream(uint32_t caps, std::string data = "") : CXStream(caps), m_data(std::move(data)) {}

    // Opens a read window over [from, to) of the data, positioned at from.
    void SetReadWindow(size_t from, size_t to)
    {
        // The window points straight into m_data, so m_data must not be resized or replaced while
        // a window is open. Both write pointers stay at the start, which leaves no room for a
        // write. The offset is the stream position of the window's first byte: after
        // SetReadWindow(2, 8) and six bytes read, Tell() gives 2 + 6 = 8.
        auto* base = reinterpret_cast<unsigned char*>(m_data.data());
        m_cacheBufferStart = base + from;
        m_cacheBufferPos = base + from;
        m_cacheBufferReadEnd = base + to;
        m_cacheBufferWriteEnd = base + from;
        m_cacheBufferWriteMax = base + from;
        m_cacheBufferOffset = from;
    }

    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        // Serves the request from Tell() rather than from the window's end, because Read passes
        // the whole size on without first draining what the window still holds.
        ++m_reads;
        m_lastReadSize = size;
        if (m_nestScope) {
            // A second scope on this stream while the read runs: what a second thread would do.
            CXDebugThreadSafetyScope nested(this, true);
        }
        // Taken before the window pointers are cleared below, since Tell() depends on them.
        unsigned long long position = Tell();
        // The comparison keeps the unsigned subtraction from wrapping when a seek has put the
        // position past the end of the data; such a read then gives 0 bytes.
        unsigned long long available = position < m_data.size() ? m_data.size() - position : 0;
        unsigned long long count = std::min(size, available);
        memcpy(dst, m_data.data() + position, count);
        // Leave the window: the stream position moves to the window offset.
        m_cacheBufferStart = m_cacheBufferPos = m_cacheBufferReadEnd = m_cacheBufferWriteEnd = m_cacheBufferWriteMax =
            nullptr;
        // With the pointers null, the offset alone is the position, so it has to include the bytes
        // just delivered.
        m_cacheBufferOffset = position + count;
        // A short read leaves two marks: the result code, which lasts until ResetLastResult, and
        // STATE_EOF, which a later seek removes. A read that ends exactly at the last byte sets
        // neither.
        if (count < size) {
            SetLastResult(CXResultCode::Eof);
            m_caps |= STATE_EOF;
        }
        return count;
    }

    long long VirtualSeekSet(long long position) override
    {
        ++m_seeks;
        // Counted before this test, so m_seeks also shows the calls that are handed on to the base
        // implementation.
        if (!(m_caps & CAPS_SEEK))
            return CXStream::VirtualSeekSet(position);
        m_cacheBufferStart = m_cacheBufferPos = m_cacheBufferReadEnd = m_cacheBufferWriteEnd = m_cacheBufferWriteMax =
            nullptr;
        m_cacheBufferOffset = static_cast<unsigned long long>(position);
        return position;
    }

    std::string m_data;
    int m_reads = 0;
    int m_seeks = 0;
    unsigned long long m_lastReadSize = 0;
    bool m_nestScope = false;
};

// Without CAPS_SEEK, a seek outside the window ends in the base VirtualSeekSet and ReadDiscard has
// to read its way forward; kSeekable selects the other path in both cases.
constexpr uint32_t kReadTell = CXStream::CAPS_READ | CXStream::CAPS_TELL;
constexpr uint32_t kSeekable = CXStream::CAPS_READ | CXStream::CAPS_TELL | CXStream::CAPS_SEEK;

}  // namespace

TEST(CXStream, ConstructorSetsOnlyTheFlags)
{
    ProbeStream s(0x0BF);
    EXPECT_EQ(s.m_caps, 0x0BFu);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::OK);
    EXPECT_EQ(s.m_cacheBufferStart, nullptr);
    EXPECT_EQ(s.m_cacheBufferOffset, 0u);
    EXPECT_EQ(s.Tell(), 0u);
}

TEST(CXStream, ZeroByteReadCallsNothingEvenWhenClosed)
{
    // No capability is set, yet a size of zero gives 0 without reaching VirtualRead, and a null
    // pointer may go with it.
    ProbeStream s(0);
    char c;
    EXPECT_EQ(s.Read(&c, 0), 0u);
    EXPECT_EQ(s.Read(nullptr, 0), 0u);
    EXPECT_EQ(s.Write(nullptr, 0), 0u);
    EXPECT_EQ(s.m_reads, 0);
}

TEST(CXStream, WindowServesReadsWithoutCalls)
{
    ProbeStream s(kReadTell, "0123456789");
    s.SetReadWindow(2, 8);
    char buffer[16] = {};
    EXPECT_EQ(s.Read(buffer, 2), 2u);  // byte loop
    EXPECT_EQ(std::string(buffer, 2), "23");
    EXPECT_EQ(s.Read(buffer, 4), 4u);  // exactly the rest of the window
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(s.m_reads, 0);
    EXPECT_EQ(s.Tell(), 8u);
}

TEST(CXStream, ReadOneByteLongerThanTheWindowGoesVirtualWithTheWholeSize)
{
    ProbeStream s(kReadTell, "0123456789");
    s.SetReadWindow(0, 4);
    char buffer[16] = {};
    // One byte more than the window's four: the window is not used for a first part. VirtualRead
    // is asked for all 5 bytes and must supply the 4 buffered ones again.
    EXPECT_EQ(s.Read(buffer, 5), 5u);
    EXPECT_EQ(s.m_reads, 1);
    EXPECT_EQ(s.m_lastReadSize, 5u);
    EXPECT_EQ(std::string(buffer, 5), "01234");
}

TEST(CXStream, LongReadThroughWindowUsesBlockCopy)
{
    std::string data(100, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    // The probe gets its own copy of the text, so data remains intact for the comparison below.
    ProbeStream s(kReadTell, data);
    s.SetReadWindow(0, 100);
    std::vector<char> buffer(64);
    EXPECT_EQ(s.Read(buffer.data(), 64), 64u);
    EXPECT_EQ(std::string(buffer.data(), 64), data.substr(0, 64));
    EXPECT_EQ(s.m_reads, 0);
}

TEST(CXStream, NullBufferIsReportedAndTouchesNothing)
{
    CXDebugCapture capture;
    ProbeStream s(kReadTell, "abc");
    // The null test applies to sizes above zero. It comes before any virtual call and records
    // ParamErr; for Write it is also what gets reported although this stream has no CAPS_WRITE.
    EXPECT_EQ(s.Read(nullptr, 3), 0u);
    EXPECT_TRUE(capture.HasBreak("CXStream::Read> null buffer with size=3"));
    EXPECT_EQ(s.Write(nullptr, 2), 0u);
    EXPECT_TRUE(capture.HasBreak("CXStream::Write> null buffer with size=2"));
    EXPECT_EQ(s.m_reads, 0);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::ParamErr);
}

TEST(CXStream, BaseVirtualOperationsRecordNotImplemented)
{
    CXDebugCapture capture;
    ProbeStream s(kReadTell);
    char c = 'x';
    EXPECT_EQ(s.CXStream::VirtualWrite(&c, 1), 0u);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::NotImplemented);
    // Results are sticky, so without a reset before each step the NotImplemented of the previous
    // call would satisfy the next check.
    s.ResetLastResult();
    s.SetSize(10);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::NotImplemented);
    s.ResetLastResult();
    s.Close();
    EXPECT_EQ(s.GetLastResult(), CXResultCode::NotImplemented);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_FALSE(s.SetHint(kStreamHintReserve, 10));
    s.SetCaps(Flags<unsigned int>(1), Flags<unsigned int>(2));
    EXPECT_TRUE(capture.HasPrint("CXStream::SetCaps(1, 2) not implemented for this stream"));
}

TEST(CXStream, WriteThroughAWriteWindowRaisesTheWriteMark)
{
    ProbeStream s(CXStream::CAPS_WRITE | CXStream::CAPS_TELL);
    unsigned char block[8] = {};
    // An empty write window: position, write mark and read end all sit at the start, with 8 bytes
    // of room. Writing 6 raises the mark to block + 6 and leaves 2, so the following 3 bytes
    // cannot go into the window.
    s.m_cacheBufferStart = s.m_cacheBufferPos = s.m_cacheBufferWriteMax = s.m_cacheBufferReadEnd = block;
    s.m_cacheBufferWriteEnd = block + 8;
    EXPECT_EQ(s.Write("abcdef", 6), 6u);
    EXPECT_EQ(s.m_cacheBufferWriteMax, block + 6);
    EXPECT_EQ(memcmp(block, "abcdef", 6), 0);
    // Does not fit: reaches the base VirtualWrite.
    EXPECT_EQ(s.Write("xyz", 3), 0u);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::NotImplemented);
}

TEST(CXStream, SeekInsideTheWindowNeverCallsVirtualSeekSet)
{
    ProbeStream s(kSeekable, "0123456789");
    s.SetReadWindow(2, 8);
    EXPECT_EQ(s.Seek(2), 2);  // where it is
    // The read end itself counts as inside, although no byte can be read there without a new call.
    EXPECT_EQ(s.Seek(8), 8);  // forward to the read end
    EXPECT_EQ(s.Seek(3), 3);  // back inside
    EXPECT_EQ(s.m_seeks, 0);
    char c;
    // Reading a byte shows that the seek really moved the window position and did not just return
    // the requested number.
    EXPECT_EQ(s.Read(&c, 1), 1u);
    EXPECT_EQ(c, '3');
    EXPECT_EQ(s.Seek(9), 9);  // past the window
    EXPECT_EQ(s.m_seeks, 1);
    // The seek to 9 dropped the window, and 1 lies before its old start anyway, so this one is
    // virtual too.
    EXPECT_EQ(s.Seek(1), 1);
    EXPECT_EQ(s.m_seeks, 2);
}

TEST(CXStream, SeekWithinWrittenBytesNeedsReadback)
{
    unsigned char block[8] = {};
    for (bool readback : {false, true}) {
        SCOPED_TRACE(readback);
        ProbeStream s(kSeekable | CXStream::CAPS_WRITE | (readback ? uint32_t(CXStream::CAPS_BUFFER_READBACK) : 0u));
        // The read end stays at the start, so the four bytes written next lie below the write mark
        // but outside the readable span. Going back to 1 can stay in the window only if
        // CAPS_BUFFER_READBACK allows written bytes to be read again.
        s.m_cacheBufferStart = s.m_cacheBufferPos = s.m_cacheBufferWriteMax = s.m_cacheBufferReadEnd = block;
        s.m_cacheBufferWriteEnd = block + 8;
        EXPECT_EQ(s.Write("abcd", 4), 4u);
        EXPECT_EQ(s.Seek(1), 1);
        EXPECT_EQ(s.m_seeks, readback ? 0 : 1);
    }
}

TEST(CXStream, BaseVirtualSeekSetSucceedsOnlyWhereAStreamThatTellsAlreadyIs)
{
    CXDebugCapture capture;
    ProbeStream s(kReadTell, "0123456789");
    EXPECT_EQ(s.Seek(0), 0);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::OK);
    // A refused seek returns the position where the stream still is, not a negative value. Here
    // that is 0, the same as for the successful Seek(0) above, so callers have to look at the
    // result code to tell them apart.
    EXPECT_EQ(s.Seek(5), 0);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::NotImplemented);
    EXPECT_TRUE(capture.HasBreak("CXStream::VirtualSeekSet> seek not implemented on this stream"));

    ProbeStream noTell(CXStream::CAPS_READ);
    // Without CAPS_TELL the base cannot confirm that the stream is already at 0, so even this seek
    // fails.
    EXPECT_EQ(noTell.Seek(0), 0);
    EXPECT_EQ(noTell.GetLastResult(), CXResultCode::NotImplemented);
}

TEST(CXStream, SeekableStreamWithoutOverrideIsReported)
{
    class Lazy : public CXStream {
    public:
        Lazy() : CXStream(CAPS_SEEK | CAPS_TELL) {}
    } s;
    CXDebugCapture capture;
    // With no window open, even a seek to the current position reaches the base VirtualSeekSet,
    // which is where the missing override is noticed.
    EXPECT_EQ(s.Seek(0), 0);
    EXPECT_TRUE(capture.HasBreak("stream has CAPS_SEEK but did not override VirtualSeekSet()"));
}

TEST(CXStream, SeekClearsEofEvenWhenThePositionStays)
{
    ProbeStream s(kSeekable, "0123456789");
    s.SetReadWindow(0, 10);
    s.m_caps |= CXStream::STATE_EOF;
    // The target equals the current position inside the window, so nothing moves, but the flag
    // must still go or the stream would keep looking exhausted.
    EXPECT_EQ(s.Seek(0), 0);
    EXPECT_EQ(s.m_caps & CXStream::STATE_EOF, 0u);
}

TEST(CXStream, ReadDiscardWithoutSeekReadsAndStopsAtTheEnd)
{
    std::string data(10000, 'z');
    ProbeStream s(CXStream::CAPS_READ | CXStream::CAPS_TELL, data);
    EXPECT_EQ(s.ReadDiscard(5000), 5000u);
    EXPECT_EQ(s.m_reads, 2);  // 4096 + 904
    EXPECT_EQ(s.Tell(), 5000u);
    // From 5000, the discard gets 4096 bytes and then 904 of the next 4096 asked for. The short
    // read ends the loop, and the count returned is what was really skipped.
    EXPECT_EQ(s.ReadDiscard(9000), 5000u);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(s.m_seeks, 0);
}

TEST(CXStream, ReadDiscardOnSeekableStreamMovesThePosition)
{
    ProbeStream s(kSeekable, "0123456789");
    s.SetReadWindow(0, 4);
    s.m_caps |= CXStream::STATE_EOF;
    EXPECT_EQ(s.ReadDiscard(3), 3u);  // inside the window
    EXPECT_EQ(s.m_seeks, 0);
    EXPECT_EQ(s.m_caps & CXStream::STATE_EOF, 0u);
    EXPECT_EQ(s.ReadDiscard(5), 5u);  // beyond: VirtualSeekSet
    EXPECT_EQ(s.m_seeks, 1);
    EXPECT_EQ(s.Tell(), 8u);
    // The size is added modulo 2^64, so a negative distance cast to unsigned moves backwards: 8 +
    // (2^64 - 6) wraps to 2. The return value is the argument unchanged.
    EXPECT_EQ(s.ReadDiscard(static_cast<unsigned long long>(-6)), static_cast<unsigned long long>(-6));
    EXPECT_EQ(s.Tell(), 2u);
    EXPECT_EQ(s.m_reads, 0);
}

TEST(CXStream, AFailureIsStickyUntilReset)
{
    ProbeStream s(kSeekable, "ab");
    char buffer[4];
    EXPECT_EQ(s.Read(buffer, 4), 2u);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::Eof);
    // Setting OK does not erase a failure, and neither do the successful seek and read below. A
    // later failure does replace it, and ResetLastResult clears it.
    s.SetLastResult(CXResultCode::OK);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(s.Seek(0), 0);
    EXPECT_EQ(s.Read(buffer, 2), 2u);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::Eof);
    s.SetLastResult(CXResultCode::DataLost);
    EXPECT_EQ(s.GetLastResult(), CXResultCode::DataLost);
    s.ResetLastResult();
    EXPECT_EQ(s.GetLastResult(), CXResultCode::OK);
}

TEST(CXStream, GenericEventsFollowEofAndTheResult)
{
    ProbeStream s(kReadTell, "a");
    // The references are taken before the read and checked again after it: they follow the
    // stream's state instead of keeping a snapshot. An unknown id such as 7 still gives a
    // reference, one that is not signalled.
    CXGenericEventRef readable = s.GetGenericEvent(CXStream::kEventReadable);
    CXGenericEventRef error = s.GetGenericEvent(CXStream::kEventError);
    CXGenericEventRef other = s.GetGenericEvent(7);
    EXPECT_TRUE(readable.IsSignalled());
    EXPECT_FALSE(error.IsSignalled());
    EXPECT_FALSE(other.IsSignalled());
    char buffer[2];
    EXPECT_EQ(s.Read(buffer, 2), 1u);
    EXPECT_FALSE(readable.IsSignalled());
    EXPECT_TRUE(error.IsSignalled());
    EXPECT_TRUE(s.GetGenericEvent(CXStream::kEventReadable) == readable);
}

TEST(CXStream, EventReferencesOutliveTheStream)
{
    CXGenericEventRef readable;
    {
        ProbeStream s(kReadTell);
        s.m_caps |= CXStream::STATE_EOF;
        readable = s.GetGenericEvent(CXStream::kEventReadable);
        EXPECT_FALSE(readable.IsSignalled());
    }
    // Destroying the stream signals the event even though it was at end of file, so whoever still
    // holds the reference is not left waiting.
    EXPECT_TRUE(readable.IsSignalled());
}

TEST(CXStream, ThreadCheckScopeIsArmedByTheCapability)
{
    for (bool armed : {false, true}) {
        SCOPED_TRACE(armed);
        CXDebugCapture capture;
        ProbeStream s(kReadTell | (armed ? uint32_t(CXStream::CAPS_THREAD_CHECK) : 0u), "abc");
        // The nested scope opens while Read's own scope is still active. Both belong to the same
        // thread, so what is detected is overlapping use, not a different thread id.
        s.m_nestScope = true;
        char c;
        EXPECT_EQ(s.Read(&c, 1), 1u);
        EXPECT_EQ(capture.HasBreak("thread safety check failed"), armed);
    }
}

TEST(CXStream, FourCharCodes)
{
    // Pins the hint codes as plain numbers, so a change of a code or of the order in which its
    // characters are packed fails here.
    EXPECT_EQ(kStreamHintReserve, 0x52455356u);
    EXPECT_EQ(kStreamHintWriteBufferSize, 0x46574253u);
    EXPECT_EQ(kStreamHintReadBufferSize, 0x46524253u);
    EXPECT_EQ(kStreamHintReadBufferOverlap, 0x4652424Fu);
}

TEST(CXStream, TwoThreadsInOneStreamAreReported)
{
    // The first read parks inside VirtualRead until the second thread has come in and gone.
    class Parking : public CXStream {
    public:
        Parking() : CXStream(CAPS_READ | CAPS_THREAD_CHECK) {}
        unsigned long long VirtualRead(void*, unsigned long long) override
        {
            // Only the first caller parks; the second passes straight through. This also keeps
            // get_future() to one call, as a second call on the same promise would throw.
            if (m_calls.fetch_add(1) == 0) {
                m_inside.set_value();
                m_release.get_future().wait();
            }
            return 0;
        }
        std::atomic<int> m_calls{0};
        std::promise<void> m_inside;
        std::promise<void> m_release;
    } stream;

    CXDebugCapture capture;
    std::future<void> inside = stream.m_inside.get_future();
    std::thread first([&] {
        char c;
        (void)stream.Read(&c, 1);
    });
    // Guarantees the overlap without sleeping: the main thread reads only once the first one is
    // known to be inside VirtualRead.
    inside.wait();
    char c;
    // EXPECT lets the test go on after a mismatch. Leaving the function here would destroy a
    // joinable thread and terminate the program.
    EXPECT_EQ(stream.Read(&c, 1), 0u);
    // Must come before join(), because the first thread is waiting for it.
    stream.m_release.set_value();
    first.join();
    EXPECT_TRUE(capture.HasBreak("CXDebugThreadSafetyScope> thread safety check failed"));
}
