// The digest computed while writing against the digest of what the output holds: write patterns
// around the block size on one object reused for several outputs (also one left without End), and
// every case in which the digest must not be trusted: a short write, a move or read through the
// stream, an output that did not start at its beginning.
#include "patch/OrvaneDigestingOutput.h"

#include "patch/OrvaneTaskTestSupport.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "system/CXMessageDigest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

std::string HexMD5(const std::string& bytes)
{
    return S(CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size()))));
}

// An output that takes at most capacity bytes, then records NodeBusy.
class FullingOutput : public CXStream {
public:
    explicit FullingOutput(unsigned long long capacity)
        : CXStream(CAPS_WRITE | CAPS_TELL | STATE_OPEN), m_capacity(capacity)
    {
        ClearCacheWindow();
    }
    unsigned long long VirtualWrite(const void*, unsigned long long size) override
    {
        const unsigned long long room = m_capacity - m_cacheBufferOffset;
        const unsigned long long take = size < room ? size : room;
        m_cacheBufferOffset += take;
        if (take < size)
            SetLastResult(CXResultCode::NodeBusy);
        return take;
    }

private:
    unsigned long long m_capacity;
};

struct WriteCase {
    const char* name;
    size_t size;
    std::vector<size_t> writes;  // cycled
};

class DigestingOutputTest : public testing::TestWithParam<WriteCase> {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
};

// Writes bytes through the stream in the row's pieces.
void WriteInPieces(CXStream& stream, const std::string& bytes, const std::vector<size_t>& writes)
{
    size_t done = 0;
    for (size_t step = 0; done < bytes.size(); ++step) {
        size_t piece = writes[step % writes.size()];
        if (piece > bytes.size() - done)
            piece = bytes.size() - done;
        ASSERT_EQ(stream.Write(bytes.data() + done, piece), piece);
        done += piece;
    }
}

TEST_P(DigestingOutputTest, DigestIsThatOfTheWrittenOutput)
{
    const WriteCase& row = GetParam();
    // Small blocks, so the pieces cross them in every way; the same object for three outputs. Also
    // without a thread, hashing on the writer's thread as it writes.
    OrvaneDigestingOutput threaded(64, 3);
    OrvaneDigestingOutput onWriter{OrvaneDigestingOutput::OnWritersThread(), 64};
    for (unsigned output = 0; output < 6; ++output) {
        SCOPED_TRACE("output " + std::to_string(output));
        OrvaneDigestingOutput& digesting = output < 3 ? threaded : onWriter;
        const std::string bytes = OrvaneTestBytes(row.size + output, output);
        CXStreamDynamicBuffer file;
        digesting.Begin(&file);
        WriteInPieces(digesting, bytes, row.writes);
        CXString digest;
        unsigned long long written = 0;
        ASSERT_TRUE(digesting.End(digest, written));
        EXPECT_EQ(written, bytes.size());
        EXPECT_EQ(S(digest), HexMD5(bytes));
        (void)file.Seek(0);
        EXPECT_EQ(S(CXMessageDigest::CreateHexMD5(&file, file.GetSize())), S(digest));
    }
}

const WriteCase kWriteCases[] = {
    {"Empty", 0, {1}},
    {"OneByte", 1, {1}},
    {"ByteWrites", 300, {1}},
    {"ExactlyOneBlock", 64, {64}},
    {"BlockPlusOne", 65, {64}},
    {"RingWrapsManyTimes", 10000, {63, 64, 65}},
    {"WritesLargerThanTheRing", 5000, {1000}},
    {"MixedSizes", 777, {8, 200, 1, 31}},
};

INSTANTIATE_TEST_SUITE_P(Patterns, DigestingOutputTest, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

class DigestingOutputCaseTest : public testing::Test {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
};

TEST_F(DigestingOutputCaseTest, UnfinishedDigestIsDroppedByTheNextBegin)
{
    OrvaneDigestingOutput digesting(64, 2);
    CXStreamDynamicBuffer first;
    digesting.Begin(&first);
    const std::string dropped = OrvaneTestBytes(1000, 1);
    ASSERT_EQ(digesting.Write(dropped.data(), 100), 100u);  // a block and a half handed over and begun
    ASSERT_EQ(digesting.Write(dropped.data(), 900), 900u);
    ASSERT_EQ(digesting.Write(dropped.data(), 30), 30u);

    CXStreamDynamicBuffer second;
    digesting.Begin(&second);
    const std::string bytes = OrvaneTestBytes(500, 2);
    WriteInPieces(digesting, bytes, {70});
    CXString digest;
    unsigned long long written = 0;
    ASSERT_TRUE(digesting.End(digest, written));
    EXPECT_EQ(written, 500u);
    EXPECT_EQ(S(digest), HexMD5(bytes));
}

TEST_F(DigestingOutputCaseTest, ShortWriteKeepsTheOutputsFailureAndGivesNoDigest)
{
    OrvaneDigestingOutput digesting(64, 2);
    FullingOutput output(100);
    digesting.Begin(&output);
    const std::string bytes = OrvaneTestBytes(300, 3);
    EXPECT_EQ(digesting.Write(bytes.data(), 80), 80u);
    EXPECT_EQ(digesting.Write(bytes.data() + 80, 80), 20u);
    EXPECT_EQ(digesting.GetLastResult(), CXResultCode::NodeBusy);
    CXString digest;
    unsigned long long written = 0;
    EXPECT_FALSE(digesting.End(digest, written));
    EXPECT_TRUE(digest.IsEmpty());

    // The next output starts clean.
    CXStreamDynamicBuffer next;
    digesting.Begin(&next);
    EXPECT_TRUE(digesting.GetLastResult().IsOK());
    EXPECT_EQ(digesting.Write(bytes.data(), 10), 10u);
    EXPECT_TRUE(digesting.End(digest, written));
    EXPECT_EQ(S(digest), HexMD5(bytes.substr(0, 10)));
}

TEST_F(DigestingOutputCaseTest, MovingReadingOrAStartPastTheBeginningGivesNoDigest)
{
    OrvaneDigestingOutput digesting(64, 2);
    const std::string bytes = OrvaneTestBytes(200, 4);
    CXString digest;
    unsigned long long written = 0;
    {
        CXStreamDynamicBuffer output;
        digesting.Begin(&output);
        EXPECT_EQ(digesting.Write(bytes.data(), 200), 200u);
        EXPECT_EQ(digesting.Seek(10), 10);
        EXPECT_EQ(output.Tell(), 10u);
        EXPECT_FALSE(digesting.End(digest, written));
    }
    {
        CXStreamDynamicBuffer output;
        digesting.Begin(&output);
        EXPECT_EQ(digesting.Write(bytes.data(), 200), 200u);
        char byte;
        (void)digesting.Read(&byte, 1);
        EXPECT_FALSE(digesting.End(digest, written));
    }
    {
        CXStreamDynamicBuffer output;
        ASSERT_EQ(output.Write(bytes.data(), 5), 5u);
        digesting.Begin(&output);
        EXPECT_EQ(digesting.Write(bytes.data(), 200), 200u);
        EXPECT_FALSE(digesting.End(digest, written));
    }
}

}  // namespace
