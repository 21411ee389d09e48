/*
 * Runs Copy over sources that know their size, sources that do not, and destinations that run
 * full, and compares result codes, bytes and progress counts. Which overload is under test depends
 * on the argument types: a CXStreamDynamicBuffer destination with a length and no progress
 * function picks the one written for it, while a cast to CXStream* or a progress argument picks
 * the general one. The fixture supplies a real file of 40000 bytes; the other tests work in
 * memory.
 */
#include "streams/CXStreamCopy.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A source that cannot tell its size; optionally records Eof at its end.
class Unsized : public CXTestPieceSource {
public:
    Unsized(std::string data, bool recordsEnd) : CXTestPieceSource(std::move(data), 5000, recordsEnd) {}
};

// A destination that remembers the hints it was given.
class HintRecorder : public CXStreamDynamicBuffer {
public:
    bool SetHint(unsigned int hint, unsigned int value) override
    {
        m_hints.emplace_back(hint, value);
        // Still passed on, so the reservation really happens and a test can look at the storage it
        // led to.
        return CXStreamDynamicBuffer::SetHint(hint, value);
    }
    std::vector<std::pair<unsigned int, unsigned int>> m_hints;
};

class CXStreamCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cxcopy.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/source";
        m_bytes.resize(40000);
        // i * 7 alone repeats after 256 bytes and would look the same at the start of each
        // 16384-byte chunk. Adding i / 251 makes the chunks differ, so one copied twice or to the
        // wrong place is noticed.
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream out(m_path, std::ios::binary);
        out.write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_path;
    std::string m_bytes;
};

}  // namespace

TEST_F(CXStreamCopyTest, ProgressIsToldAfterEveryChunk)
{
    CXStreamFile source;
    ASSERT_TRUE(source.Open(m_path.c_str(), CXStreamFile::OPEN_READ));
    HintRecorder destination;
    std::vector<unsigned long long> done;
    std::vector<float> fractions;
    // No length is given. The file can tell its remaining size, so the call goes on to the
    // overload with a length and progress sees a known total.
    CXResultCode result = Copy(&destination, &source, [&](const CXStreamProgressCallbackData& data) {
        EXPECT_FALSE(data.m_indeterminate);
        EXPECT_EQ(data.m_total, 40000u);
        done.push_back(data.m_bytesDone);
        fractions.push_back(data.m_fraction);
        return true;
    });
    EXPECT_EQ(result, CXResultCode::OK);
    // 40000 is two full chunks of 16384 and a last one of 7232. The fractions are 16384 / 40000,
    // 32768 / 40000 and 1.
    EXPECT_EQ(done, (std::vector<unsigned long long>{16384, 32768, 40000}));
    EXPECT_EQ(fractions, (std::vector<float>{0.4096f, 0.8192f, 1.0f}));
    EXPECT_TRUE(Contents(destination) == m_bytes);
    ASSERT_EQ(destination.m_hints.size(), 1u);
    EXPECT_EQ(destination.m_hints[0], std::make_pair(kStreamHintReserve, 40000u));
}

TEST_F(CXStreamCopyTest, ProgressFunctionCancels)
{
    CXStreamFile source;
    ASSERT_TRUE(source.Open(m_path.c_str(), CXStreamFile::OPEN_READ));
    CXStreamDynamicBuffer destination;
    int calls = 0;
    CXResultCode result = Copy(&destination, &source, 40000, [&](const CXStreamProgressCallbackData&) {
        // True for the first chunk, false for the second. Progress is told after the write, so 2 *
        // 16384 = 32768 bytes are already in the destination and stay there.
        return ++calls < 2;
    });
    EXPECT_EQ(result, CXResultCode::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(destination.GetSize(), 32768u);
}

TEST(CXStreamCopy, ZeroLengthReadsNothing)
{
    Unsized source("abc", true);
    CXStreamDynamicBuffer destination;
    EXPECT_EQ(Copy(&destination, &source, 0), CXResultCode::OK);
    // The copy loop is not entered for length 0, so no read reaches the source.
    EXPECT_EQ(source.m_reads, 0);
}

TEST(CXStreamCopy, SourceEndingEarlyIsAFailure)
{
    // A source that records its end: its Eof.
    CXStreamStaticBuffer sized;
    ASSERT_TRUE(sized.Open(CXStringArgument("abc")));
    CXStreamDynamicBuffer destination;
    EXPECT_EQ(Copy(&destination, &sized, 10), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), "abc");

    // A source that ends silently is still short.
    Unsized silent("abc", false);
    CXStreamDynamicBuffer other;
    // The cast selects the general overload, which falls back to Eof when the source recorded no
    // failure.
    EXPECT_EQ(Copy(static_cast<CXStream*>(&other), &silent, 10), CXResultCode::Eof);
    // The overload for a dynamic-buffer destination says the same with its own code.
    Unsized again("abc", false);
    CXStreamDynamicBuffer third;
    EXPECT_EQ(Copy(&third, &again, 10), CXResultCode::InternalFailure);
    EXPECT_EQ(Contents(third), "abc");
}

TEST(CXStreamCopy, AbsurdLengthReservesOnlyWhatTheSourceHolds)
{
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument("0123456789")));
    HintRecorder destination;
    EXPECT_EQ(Copy(static_cast<CXStream*>(&destination), &source, 0xFFFFFFF0ull), CXResultCode::Eof);
    ASSERT_EQ(destination.m_hints.size(), 1u);
    EXPECT_EQ(destination.m_hints[0].second, 10u);
    // The reservation of 10 bytes becomes 15 by adding half again, and then one page of 4096.
    EXPECT_LE(destination.GetBuffer().size(), 4096u);
}

TEST(CXStreamCopy, ShortWriteGivesTheDestinationsResult)
{
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument("0123456789")));
    char block[4];
    CXStreamStaticBuffer destination;
    ASSERT_TRUE(destination.Open(block, sizeof(block), 0));
    // The block takes 4 of the 10 bytes, and the answer is what the destination recorded for that
    // short write.
    EXPECT_EQ(Copy(&destination, &source, 10), CXResultCode::Eof);
    EXPECT_EQ(std::string(block, 4), "0123");

    CXStreamStaticBuffer readOnly;
    ASSERT_TRUE(readOnly.Open(CXStringArgument("xx")));
    // The failed copy had already taken the 10 bytes from the source, so it is rewound for the
    // next one.
    ASSERT_EQ(source.Seek(0), 0);
    EXPECT_EQ(Copy(&readOnly, &source), CXResultCode::AccessDenied);
}

TEST(CXStreamCopy, RestOfAnUnsizedSource)
{
    std::string data(50000, 'q');
    for (bool recordsEnd : {true, false}) {
        SCOPED_TRACE(recordsEnd);
        Unsized source(data, recordsEnd);
        CXStreamDynamicBuffer destination;
        std::vector<unsigned long long> done;
        CXResultCode result = Copy(&destination, &source, [&](const CXStreamProgressCallbackData& progress) {
            EXPECT_TRUE(progress.m_indeterminate);
            done.push_back(progress.m_bytesDone);
            return true;
        });
        // Without a known size, a read of nothing is the normal way to finish, and the answer is
        // whatever the source recorded by then. Callers of this form therefore have to accept Eof
        // as well as OK.
        EXPECT_EQ(result, recordsEnd ? CXResultCode::Eof : CXResultCode::OK);
        EXPECT_EQ(destination.GetSize(), 50000u);
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back(), 50000u);
    }
}

TEST(CXStreamCopy, RestOfASizedSourceStartsAtItsPosition)
{
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument("0123456789")));
    ASSERT_EQ(source.Seek(4), 4);
    CXStreamDynamicBuffer destination;
    // The remaining size counts from the cursor: 10 - 4 = 6 bytes are copied.
    EXPECT_EQ(Copy(&destination, &source), CXResultCode::OK);
    EXPECT_EQ(Contents(destination), "456789");
}

TEST(CXStreamCopy, MisuseIsReported)
{
    CXDebugCapture capture;
    CXStreamDynamicBuffer buffer;
    // The fourth argument selects the general overload, and nullptr gives an empty progress
    // function. The two addresses are compared before a byte is moved.
    EXPECT_EQ(Copy(&buffer, static_cast<CXStream*>(&buffer), 4, nullptr), CXResultCode::ParamErr);
    EXPECT_TRUE(capture.HasBreak("Copy> source and destination stream are same"));
    EXPECT_EQ(Copy(nullptr, static_cast<CXStream*>(&buffer)), CXResultCode::ParamErr);
}

TEST(CXStreamCopy, ProgressRecordDefaults)
{
    CXStreamProgressCallbackData data;
    EXPECT_TRUE(data.m_indeterminate);
    EXPECT_EQ(data.m_fraction, 0.0f);
    EXPECT_EQ(data.m_total, 0u);
    EXPECT_EQ(data.m_startOffset, 0u);
    EXPECT_EQ(data.m_bytesDone, 0u);
    EXPECT_GT(data.m_startTime, 0);
}
