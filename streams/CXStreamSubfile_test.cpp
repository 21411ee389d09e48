/*
 * Runs CXStreamSubfile over four kinds of parent: a file, a CXStreamDynamicBuffer, a
 * CXStreamStaticBuffer and a forward-only stream defined here. A typical test places the parent at
 * some offset, opens the window there, moves through it and checks both sides: the window's count,
 * result and STATE_EOF, and where the parent ends up or what it reports. The fixture supplies a
 * file of 36 distinct characters, so the text read back tells its offset.
 */
#include "streams/CXStreamSubfile.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A stream that reads but cannot seek or tell (an inflater): reads are counted.
class ForwardOnly : public CXStream {
public:
    // Without CAPS_SEEK the stream stands for sources that only run forward; CAPS_TELL stays
    // because the window's Open asks the parent for its position.
    explicit ForwardOnly(std::string data) : CXStream(CAPS_READ | CAPS_TELL), m_data(std::move(data)) {}
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        ++m_reads;
        size_t count = std::min<size_t>(static_cast<size_t>(size), m_data.size() - m_position);
        memcpy(dst, m_data.data() + m_position, count);
        m_position += count;
        m_cacheBufferOffset = m_position;
        if (count < size) {
            SetLastResult(CXResultCode::Eof);
            m_caps |= STATE_EOF;
        }
        return count;
    }
    std::string m_data;
    size_t m_position = 0;
    int m_reads = 0;
};

class CXStreamSubfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cxsubfile.XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it is given the string's own
        // buffer and pattern then holds the path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/data";
        std::ofstream out(m_path, std::ios::binary);
        out << "0123456789abcdefghijklmnopqrstuvwxyz";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_path;
};

}  // namespace

TEST_F(CXStreamSubfileTest, ReadPastTheEndIsCutOffAtOnce)
{
    CXStreamFile file;
    ASSERT_TRUE(file.Open(m_path.c_str(), CXStreamFile::OPEN_READ));
    ASSERT_EQ(file.Seek(5), 5);
    CXStreamSubfile sub;
    sub.Open(&file, 10);
    EXPECT_EQ(sub.m_caps & 0x3Fu, 0x3Fu);
    EXPECT_EQ(sub.GetSize(), 10u);
    char out[16];
    EXPECT_EQ(sub.Read(out, 16), 10u);
    EXPECT_EQ(std::string(out, 10), "56789abcde");
    EXPECT_EQ(sub.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(sub.m_caps & CXStream::STATE_EOF);
    // The window asked the file for ten bytes, not sixteen, so the file met no failure of its own.
    EXPECT_EQ(file.GetLastResult(), CXResultCode::OK);
    EXPECT_EQ(sub.Read(out, 1), 0u);
    EXPECT_EQ(sub.Tell(), 10u);
}

TEST_F(CXStreamSubfileTest, CloseLeavesTheParentAtTheEndOfTheRange)
{
    CXStreamFile file;
    ASSERT_TRUE(file.Open(m_path.c_str(), CXStreamFile::OPEN_READ));
    ASSERT_EQ(file.Seek(3), 3);
    {
        CXStreamSubfile sub;
        sub.Open(&file, 10);
        char out[4];
        EXPECT_EQ(sub.Read(out, 4), 4u);
        EXPECT_EQ(std::string(out, 4), "3456");
        EXPECT_EQ(sub.Tell(), 4u);
    }  // the destructor closes
    // Started at 3, read 4, then 6 more were skipped by the destructor: 3 + 10 = 13.
    EXPECT_EQ(file.Tell(), 13u);

    // Beyond the end: the parent comes back to the end of the range.
    CXStreamSubfile sub;
    sub.Open(&file, 5);
    // Parent offset 13 + 8 = 21, beyond the range's end at 18 but still inside the 36-byte file.
    EXPECT_EQ(sub.Seek(8), 8);
    EXPECT_TRUE(sub.m_caps & CXStream::STATE_EOF);
    sub.Close();
    EXPECT_EQ(file.Tell(), 18u);
    EXPECT_EQ(sub.GetParent(), nullptr);
}

TEST_F(CXStreamSubfileTest, SeekingToTheLengthSetsEof)
{
    CXStreamDynamicBuffer parent;
    ASSERT_EQ(parent.Write("0123456789", 10), 10u);
    ASSERT_EQ(parent.Seek(2), 2);
    CXStreamSubfile sub;
    sub.Open(&parent, 5);
    EXPECT_EQ(sub.Seek(5), 5);
    EXPECT_TRUE(sub.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(sub.Seek(4), 4);
    EXPECT_FALSE(sub.m_caps & CXStream::STATE_EOF);
    char c;
    EXPECT_EQ(sub.Read(&c, 1), 1u);
    EXPECT_EQ(c, '6');
}

TEST(CXStreamSubfile, ParentThatCannotSeekIsReadThroughOnClose)
{
    ForwardOnly parent("0123456789abcdef");
    char c;
    ASSERT_EQ(parent.Read(&c, 1), 1u);
    {
        CXStreamSubfile sub;
        sub.Open(&parent, 10);
        char out[3];
        EXPECT_EQ(sub.Read(out, 3), 3u);
        EXPECT_EQ(std::string(out, 3), "123");
    }
    // One byte before the window, three read in it and seven dropped on close make 11, the offset
    // of 'b'.
    EXPECT_EQ(parent.m_position, 11u);
    EXPECT_EQ(parent.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'b');
}

TEST(CXStreamSubfile, ParentFailureMovesToTheSubRange)
{
    // The range claims more than the parent holds.
    CXDebugCapture capture;
    CXStreamStaticBuffer parent;
    ASSERT_TRUE(parent.Open(CXStringArgument("abcdef")));
    CXStreamSubfile sub;
    sub.Open(&parent, 10);
    EXPECT_TRUE(capture.HasPrint("CXStreamSubfile::Open> parent smaller than subfile (0, 10, 6)"));
    char out[10];
    // The window still has room for ten, so nothing is cut here; the parent delivers six and its
    // Eof is moved over.
    EXPECT_EQ(sub.Read(out, 10), 6u);
    EXPECT_EQ(sub.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(parent.GetLastResult(), CXResultCode::OK);  // the sub-range owns the failure
}

TEST(CXStreamSubfile, WritesStayInsideTheRange)
{
    char block[10];
    memset(block, '.', sizeof(block));
    CXStreamStaticBuffer parent;
    ASSERT_TRUE(parent.Open(block, sizeof(block), sizeof(block)));
    ASSERT_EQ(parent.Seek(2), 2);
    CXStreamSubfile sub;
    sub.Open(&parent, 4);
    // The parent has eight bytes left at offset 2, so it is the window that stops the write after
    // four.
    EXPECT_EQ(sub.Write("ABCDEF", 6), 4u);
    EXPECT_EQ(sub.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(std::string(block, 10), "..ABCD....");
}

TEST(CXStreamSubfile, WithoutAParent)
{
    CXStreamSubfile sub;
    char c;
    EXPECT_EQ(sub.Read(&c, 1), 0u);
    EXPECT_EQ(sub.GetLastResult(), CXResultCode::WrongState);
    // Clears the read's WrongState, so that the one checked next must come from Flush.
    sub.ResetLastResult();
    sub.Flush(0);
    EXPECT_EQ(sub.GetLastResult(), CXResultCode::WrongState);
    sub.Close();
}

TEST(CXStreamSubfile, TakesWriteSizeAndThreadCheckFromTheParent)
{
    ForwardOnly parent("abc");  // read and tell only
    CXStreamSubfile sub;
    sub.Open(&parent, 2);
    EXPECT_FALSE(sub.m_caps & CXStream::CAPS_WRITE);
    EXPECT_FALSE(sub.m_caps & CXStream::CAPS_SIZE);
    EXPECT_FALSE(sub.m_caps & CXStream::CAPS_THREAD_CHECK);
    // CAPS_SEEK is not among the inherited bits and stays set even over a parent that lacks it.
    EXPECT_TRUE(sub.m_caps & CXStream::CAPS_SEEK);
    EXPECT_FALSE(sub.m_caps & CXStream::STATE_OPEN);
}
