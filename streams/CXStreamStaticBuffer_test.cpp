/*
 * Checks CXStreamStaticBuffer through its public calls, with a fresh stream in each test. The
 * stream works on one block of fixed size: a read-only view of text, a borrowed array, a
 * CXStringEdit's own characters, a block of its own, or a copy made by the Copy functions. Several
 * tests pair the returned byte count with GetLastResult, since a short transfer shows in both, and
 * then look at the underlying memory to see what was written.
 */
#include "streams/CXStreamStaticBuffer.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(CXStreamStaticBuffer, StartsClosed)
{
    CXStreamStaticBuffer buffer;
    EXPECT_EQ(buffer.m_caps, 0x09Fu);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST(CXStreamStaticBuffer, ReadOnlyViewReadsAndRefusesWrites)
{
    std::string text = "hello";
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(CXStringArgument(text.c_str())));
    EXPECT_TRUE(buffer.m_caps & CXStream::STATE_OPEN);
    char out[8];
    EXPECT_EQ(buffer.Read(out, 5), 5u);
    EXPECT_EQ(std::string(out, 5), "hello");
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
    // Back at offset 0 there are five bytes of room, so the zero count below comes from the view
    // being read-only, not from a full block.
    EXPECT_EQ(buffer.Seek(0), 0);
    EXPECT_EQ(buffer.Write("J", 1), 0u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::AccessDenied);
    EXPECT_EQ(text, "hello");
    buffer.Reset();
    // Reset does not turn the view writable: the constant text must survive this write too.
    EXPECT_EQ(buffer.Write("J", 1), 0u);
    EXPECT_EQ(text, "hello");

    CXDebugCapture capture;
    EXPECT_EQ(buffer.GetDataUnsafe(), nullptr);
    EXPECT_TRUE(capture.HasBreak("no returning mutable pointer to constant data"));
}

TEST(CXStreamStaticBuffer, BadParametersAreReported)
{
    CXDebugCapture capture;
    CXStreamStaticBuffer buffer;
    EXPECT_FALSE(buffer.Open(CXStringArgument(nullptr, 0)));
    EXPECT_TRUE(capture.HasBreak("CXStreamStaticBuffer::Open> bad params"));
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::ParamErr);
    EXPECT_FALSE(buffer.Open(static_cast<char*>(nullptr), 0, 0));
    EXPECT_FALSE(buffer.m_caps & CXStream::STATE_OPEN);
    // Opening forgets the failure.
    char block[4];
    EXPECT_TRUE(buffer.Open(block, 4, 0));
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
}

TEST(CXStreamStaticBuffer, BorrowedBlockIsNeverOverrun)
{
    // The stream is told of four bytes; the two '#' behind them are guards. Of the six bytes
    // written, "abcd" fits and the guards must keep their value.
    char block[6] = {'.', '.', '.', '.', '#', '#'};
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(block, 4, 0));
    EXPECT_EQ(buffer.Write("abcdef", 6), 4u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(buffer.m_caps & CXStream::STATE_EOF);
    EXPECT_EQ(buffer.GetCapacity(), 4u);
    EXPECT_EQ(buffer.GetSize(), 4u);
    EXPECT_EQ(std::string(block, 6), "abcd##");
}

TEST(CXStreamStaticBuffer, SmallWritesThenAnOverflowingOneKeepTheSize)
{
    char block[8];
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(block, 8, 0));
    EXPECT_EQ(buffer.Write("abc", 3), 3u);  // through the window
    EXPECT_EQ(buffer.Seek(1), 1);            // back inside the written bytes
    // From offset 1 of an 8-byte block seven of the ten bytes fit. The size becomes 1 + 7 = 8;
    // adding the count to the old size of 3 would give 10, more than the block holds.
    EXPECT_EQ(buffer.Write("XXXXXXXXXX", 10), 7u);
    EXPECT_EQ(buffer.GetSize(), 8u);
    EXPECT_EQ(std::string(block, 8), "aXXXXXXX");
}

TEST(CXStreamStaticBuffer, SeekIsClampedToTheBlock)
{
    char block[10] = {};
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(block, 10, 10));
    EXPECT_EQ(buffer.VirtualSeekSet(100), 10);
    EXPECT_EQ(buffer.Tell(), 10u);
    EXPECT_EQ(buffer.VirtualSeekSet(-1), 0);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::ParamErr);
}

TEST(CXStreamStaticBuffer, ExistingBytesOfABorrowedBlockAreReadable)
{
    char block[16] = "0123456789";
    CXStreamStaticBuffer buffer;
    // The third argument says how many bytes are already valid: 10 of the 16, so the read below
    // stops at 10.
    ASSERT_TRUE(buffer.Open(block, sizeof(block), 10));
    EXPECT_EQ(buffer.GetSize(), 10u);
    char out[16];
    EXPECT_EQ(buffer.Read(out, 16), 10u);
    EXPECT_EQ(std::string(out, 10), "0123456789");
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::Eof);
    // Writing after the read appends and the data stays readable.
    EXPECT_EQ(buffer.Write("ab", 2), 2u);
    EXPECT_EQ(buffer.GetSize(), 12u);
    // Offset 9 is the last old byte; reading three from there crosses into the two appended ones.
    EXPECT_EQ(buffer.Seek(9), 9);
    EXPECT_EQ(buffer.Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "9ab");
}

TEST(CXStreamStaticBuffer, OwnedBlockWritesThenReads)
{
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(32, 0));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.Write("record", 6), 6u);
    EXPECT_EQ(buffer.GetSize(), 6u);
    EXPECT_EQ(buffer.Seek(0), 0);
    char out[8];
    EXPECT_EQ(buffer.Read(out, 6), 6u);
    EXPECT_EQ(std::string(out, 6), "record");
    // The owned block stays usable after Reset: the size drops to 0 and the next write starts
    // again.
    buffer.Reset();
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.Write("z", 1), 1u);
    EXPECT_EQ(buffer.GetSize(), 1u);
}

TEST(CXStreamStaticBuffer, EditBufferIsViewedInPlace)
{
    CXStringEdit edit("abc");
    CXStreamStaticBuffer buffer;
    ASSERT_TRUE(buffer.Open(edit));
    EXPECT_EQ(buffer.GetSize(), 3u);
    // Overwrites 'a' in the edit's own characters and leaves the offset at 1, so two of the next
    // three bytes fit.
    EXPECT_EQ(buffer.Write("X", 1), 1u);
    EXPECT_EQ(std::string(edit.GetCString()), "Xbc");
    EXPECT_EQ(buffer.Write("YZW", 3), 2u);  // no room beyond the text
    EXPECT_EQ(std::string(edit.GetCString()), "XYZ");
}

TEST(CXStreamStaticBuffer, CopyMakers)
{
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument("0123456789")));
    char skip[3];
    // Copy takes what lies after the source's current offset, here 10 - 3 = 7 bytes.
    ASSERT_EQ(source.Read(skip, 3), 3u);

    std::unique_ptr<CXStreamStaticBuffer> rest(CXStreamStaticBuffer::Copy(&source));
    EXPECT_EQ(rest->GetSize(), 7u);
    EXPECT_EQ(rest->Tell(), 0u);
    EXPECT_EQ(rest->GetLastResult(), CXResultCode::OK);
    char out[8];
    EXPECT_EQ(rest->Read(out, 7), 7u);
    EXPECT_EQ(std::string(out, 7), "3456789");

    // A length beyond what the source holds: no block of that size, and the short copy shows.
    ASSERT_EQ(source.Seek(0), 0);
    std::unique_ptr<CXStreamStaticBuffer> absurd(CXStreamStaticBuffer::Copy(&source, 1ull << 40));
    EXPECT_EQ(absurd->GetCapacity(), 10u);
    EXPECT_EQ(absurd->GetSize(), 10u);
    EXPECT_EQ(absurd->GetLastResult(), CXResultCode::Eof);

    std::unique_ptr<CXStreamStaticBuffer> bytes(CXStreamStaticBuffer::Copy("xyz", 3));
    EXPECT_EQ(bytes->GetSize(), 3u);
    EXPECT_EQ(bytes->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "xyz");

    CXDebugCapture capture;
    // A bad request still yields an object, and that object carries the ParamErr.
    std::unique_ptr<CXStreamStaticBuffer> bad(CXStreamStaticBuffer::Copy(static_cast<const char*>(nullptr), 3));
    EXPECT_TRUE(capture.HasBreak("CXStreamStaticBuffer::Copy> null buffer with non-zero length"));
    EXPECT_EQ(bad->GetLastResult(), CXResultCode::ParamErr);
    EXPECT_EQ(bad->GetSize(), 0u);
}
