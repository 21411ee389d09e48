/*
 * Checks the concatenation against small sources whose bytes are known, so counts, order and state
 * bits can be compared exactly. Waiting yields nothing without setting STATE_EOF, which separates
 * a pause from an end. Where a test provokes misuse or a short source, a CXDebugCapture is set up
 * first and the messages are then looked up in it.
 */
#include "streams/CXStreamConcat.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamStaticBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A source that has nothing more yet and has not ended (a socket).
class Waiting : public CXStream {
public:
    Waiting() : CXStream(CAPS_READ | CAPS_PARTIAL_READ) {}
    unsigned long long VirtualRead(void*, unsigned long long) override
    {
        // When off, a read yields 0 with no result recorded; when on, it also records a failure
        // for the concatenation to take over.
        if (m_fail)
            SetLastResult(CXResultCode::TimeOut);
        return 0;
    }
    bool m_fail = false;
};

}  // namespace

TEST(CXStreamConcat, ReadsSourcesInOrderAndLeavesThemOpen)
{
    CXStreamStaticBuffer a, b;
    ASSERT_TRUE(a.Open(CXStringArgument("abc")));
    ASSERT_TRUE(b.Open(CXStringArgument("defgh")));
    CXStreamConcat concat;
    EXPECT_EQ(concat.m_caps, 0x051u);
    concat.AddSource(&a);
    concat.AddSource(&b);
    EXPECT_TRUE(concat.m_caps & CXStream::STATE_OPEN);
    char out[16];
    EXPECT_EQ(concat.Read(out, 2), 2u);
    // Spans both sources: "c" is what is left of the first, and "defgh" comes from the second.
    EXPECT_EQ(concat.Read(out + 2, 6), 6u);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    EXPECT_EQ(concat.Tell(), 8u);
    // The reads above were filled exactly, so the end shows up with this one, which finds nothing
    // more. The end is a state and not a failure: the result stays OK.
    EXPECT_EQ(concat.Read(out, 1), 0u);
    EXPECT_TRUE(concat.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(concat.GetLastResult(), CXResultCode::OK);
    concat.Close();
    EXPECT_TRUE(a.m_caps & CXStream::STATE_OPEN);
    EXPECT_TRUE(b.m_caps & CXStream::STATE_OPEN);
    EXPECT_EQ(concat.Tell(), 0u);
    EXPECT_EQ(concat.GetSourceCount(), 0u);
}

TEST(CXStreamConcat, LargeReadsBypassTheCache)
{
    std::string first(5000, '1'), second(7000, '2');
    CXStreamStaticBuffer a, b;
    ASSERT_TRUE(a.Open(CXStringArgument(first.data(), first.size())));
    ASSERT_TRUE(b.Open(CXStringArgument(second.data(), second.size())));
    CXStreamConcat concat;
    concat.AddSource(&a);
    concat.AddSource(&b);
    std::string out(20000, '\0');
    // Asks for more than 5000 + 7000 bytes, so the read that delivers the 12000 also meets the end
    // and sets STATE_EOF.
    EXPECT_EQ(concat.Read(out.data(), out.size()), 12000u);
    EXPECT_TRUE(out.substr(0, 12000) == first + second);
    EXPECT_TRUE(concat.m_caps & CXStream::STATE_EOF);
}

TEST(CXStreamConcat, CannotSeekOrWrite)
{
    CXDebugCapture capture;
    CXStreamStaticBuffer a;
    ASSERT_TRUE(a.Open(CXStringArgument("abcdef")));
    CXStreamConcat concat;
    concat.AddSource(&a);
    char c;
    ASSERT_EQ(concat.Read(&c, 1), 1u);
    EXPECT_EQ(concat.Write("x", 1), 0u);
    EXPECT_EQ(concat.GetLastResult(), CXResultCode::NotImplemented);
    concat.ResetLastResult();
    EXPECT_EQ(concat.Seek(1), 1);  // inside the cache: no seek needed
    // The source has 6 bytes, so position 100 cannot lie inside the cache and the seek is refused.
    EXPECT_EQ(concat.Seek(100), 0);
    EXPECT_EQ(concat.GetLastResult(), CXResultCode::NotImplemented);
    // Closing after reading does not pretend to seek.
    concat.ResetLastResult();
    concat.Close();
    EXPECT_EQ(concat.GetLastResult(), CXResultCode::OK);
}

TEST(CXStreamConcat, UnreadableSourceIsReportedAndAWaitingOneEndsTheRead)
{
    CXDebugCapture capture;
    CXStreamStaticBuffer closed;
    CXStreamConcat concat;
    closed.m_caps &= ~CXStream::CAPS_READ;
    concat.AddSource(&closed);
    EXPECT_TRUE(capture.HasBreak("CXStreamConcat::AddSource> stream not open for reading"));
    // Empties the queue, so the unreadable source does not sit in front of the ones added next.
    concat.Close();

    CXStreamStaticBuffer a;
    ASSERT_TRUE(a.Open(CXStringArgument("ab")));
    Waiting waiting;
    CXStreamStaticBuffer after;
    ASSERT_TRUE(after.Open(CXStringArgument("zz")));
    concat.AddSource(&a);
    concat.AddSource(&waiting);
    concat.AddSource(&after);
    char out[8];
    // "ab" is delivered and its source dropped; waiting then gives nothing without an end, so the
    // read stops at 2 and "zz" is not reached.
    EXPECT_EQ(concat.Read(out, 8), 2u);
    EXPECT_TRUE(capture.HasPrint("CXStreamConcat::VirtualRead> streamResult=0"));
    EXPECT_FALSE(concat.m_caps & CXStream::STATE_EOF);
    waiting.m_fail = true;
    EXPECT_EQ(concat.Read(out, 8), 0u);
    EXPECT_EQ(concat.GetLastResult(), CXResultCode::TimeOut);
    // The failure was moved, not copied: the source is back to OK.
    EXPECT_EQ(waiting.GetLastResult(), CXResultCode::OK);
}
