/*
 * Exercises the growable memory stream through its stream calls and through the raw storage that
 * GetBuffer exposes: growth steps, zero-filled gaps, position against size, recycling and the Copy
 * overloads. A typical case writes a short text, moves the position, and compares data, position
 * and recorded result. The pool outlives a single test, so the cases that count idle buffers call
 * FlushPool before they start; otherwise buffers left by an earlier case would be counted too.
 */
#include "streams/CXStreamDynamicBuffer.h"

#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(CXStreamDynamicBuffer, StartsOpenAndEmpty)
{
    CXStreamDynamicBuffer buffer;
    // The whole flag word is compared, so a flag added to or dropped from the constructor shows up
    // here.
    EXPECT_EQ(buffer.m_caps, 0x1BFu);
    EXPECT_EQ(buffer.GetSize(), 0u);
    char c;
    EXPECT_EQ(buffer.Read(&c, 1), 0u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamDynamicBuffer, GrowsByHalfAgainInWholePages)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("a", 1), 1u);
    // Storage and data size are separate numbers: one byte of data already takes a whole page of
    // storage.
    EXPECT_EQ(buffer.GetBuffer().size(), 4096u);
    EXPECT_EQ(buffer.GetSize(), 1u);
    std::string big(5000, 'b');
    EXPECT_EQ(buffer.Write(big.data(), big.size()), 5000u);
    EXPECT_EQ(buffer.GetBuffer().size(), 8192u);  // 5001 + 2500 rounded up to a page
    EXPECT_EQ(buffer.GetSize(), 5001u);
    EXPECT_EQ(Contents(buffer), "a" + big);
}

TEST(CXStreamDynamicBuffer, ShortReadRecordsEof)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abc", 3), 3u);
    EXPECT_EQ(buffer.Seek(0), 0);
    char out[10];
    // Asking for 10 bytes when 3 remain delivers those 3 and still records Eof, so callers must
    // look at the count as well as the result.
    EXPECT_EQ(buffer.Read(out, 10), 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(buffer.m_caps & CXStream::STATE_EOF);
}

TEST(CXStreamDynamicBuffer, SeekPastTheEndLeavesTheSizeAndAWriteFillsTheGapWithZeros)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Seek(100), 100);
    // Seeking alone moves only the position; the size changes when a byte is written there, here
    // to 100 + 1.
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.Tell(), 100u);
    EXPECT_EQ(buffer.Write("x", 1), 1u);
    EXPECT_EQ(buffer.GetSize(), 101u);
    EXPECT_EQ(Contents(buffer), std::string(100, '\0') + "x");
}

TEST(CXStreamDynamicBuffer, RecycledStorageNeverLeaksIntoAGap)
{
    CXStreamDynamicBuffer::FlushPool();
    CXStreamDynamicBuffer* first = CXStreamDynamicBuffer::AllocateFromPool(100);
    std::string secret(3000, 's');
    EXPECT_EQ(first->Write(secret.data(), secret.size()), secret.size());
    CXStreamDynamicBuffer::ReleaseToPool(first);
    EXPECT_EQ(CXStreamDynamicBuffer::GetPoolCountForTesting(), 1u);

    CXStreamDynamicBuffer* second = CXStreamDynamicBuffer::AllocateFromPool(100);
    // The same address proves that the buffer was recycled. With a freshly allocated one the gap
    // check below would say nothing about old bytes.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->GetSize(), 0u);
    // Position 2000 lies inside the 3000 bytes written by the first user, so any byte not wiped on
    // the way through the pool would appear in the gap.
    EXPECT_EQ(second->Seek(2000), 2000);
    EXPECT_EQ(second->Write("x", 1), 1u);
    EXPECT_EQ(Contents(*second), std::string(2000, '\0') + "x");
    CXStreamDynamicBuffer::ReleaseToPool(second);
    CXStreamDynamicBuffer::FlushPool();
    EXPECT_EQ(CXStreamDynamicBuffer::GetPoolCountForTesting(), 0u);
}

TEST(CXStreamDynamicBuffer, PoolKeepsOnlySmallBuffers)
{
    CXStreamDynamicBuffer::FlushPool();
    auto* big = new CXStreamDynamicBuffer();
    std::string data(5000, 'q');
    // 5000 bytes need two pages, which is above the 4096 bytes of storage the pool accepts.
    EXPECT_EQ(big->Write(data.data(), data.size()), data.size());
    CXStreamDynamicBuffer::ReleaseToPool(big);  // deleted
    EXPECT_EQ(CXStreamDynamicBuffer::GetPoolCountForTesting(), 0u);

    auto* small = CXStreamDynamicBuffer::AllocateFromPool(10);
    EXPECT_EQ(small->GetBuffer().size(), 4096u);
    // A recorded failure must not reach the next user of a recycled buffer, which expects OK and
    // position 0.
    small->SetLastResult(CXResultCode::DataLost);
    CXStreamDynamicBuffer::ReleaseToPool(small);
    auto* again = CXStreamDynamicBuffer::AllocateFromPool(10);
    EXPECT_EQ(again->GetLastResult(), CXResultCode::OK);
    EXPECT_EQ(again->Tell(), 0u);
    // A buffer taken from the pool belongs to the caller, who may delete it instead of releasing
    // it.
    delete again;
    CXStreamDynamicBuffer::ReleaseToPool(nullptr);
}

TEST(CXStreamDynamicBuffer, NegativeSeekIsAParameterError)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abc", 3), 3u);
    // Calls the virtual function directly, so the check covers its own handling of a negative
    // position. The answer is 0 and the data stays untouched.
    EXPECT_EQ(buffer.VirtualSeekSet(-1), 0);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::ParamErr);
    EXPECT_EQ(buffer.GetSize(), 3u);
}

TEST(CXStreamDynamicBuffer, WrittenBytesReadBackThroughTheWindow)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("hello world", 11), 11u);
    EXPECT_EQ(buffer.Seek(6), 6);  // inside the written bytes
    EXPECT_EQ(buffer.Write("W", 1), 1u);
    // Overwriting inside the data must not move its end: the write stops at offset 7, yet the size
    // stays 11.
    EXPECT_EQ(buffer.GetSize(), 11u);
    EXPECT_EQ(buffer.Seek(0), 0);
    char out[11];
    EXPECT_EQ(buffer.Read(out, 11), 11u);
    EXPECT_EQ(std::string(out, 11), "hello World");
    // Reading exactly the bytes that are left is a full success; Eof is recorded only when a read
    // comes up short.
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
    // Writing after reading extends the data.
    EXPECT_EQ(buffer.Write("!", 1), 1u);
    EXPECT_EQ(Contents(buffer), "hello World!");
}

TEST(CXStreamDynamicBuffer, SetSizeShrinksAndGrowsExactly)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abcdef", 6), 6u);
    // The position is still 6 here, now past the end of the data.
    buffer.SetSize(2);
    EXPECT_EQ(buffer.GetSize(), 2u);
    buffer.SetSize(5);
    EXPECT_EQ(buffer.GetSize(), 5u);
    // The dropped "cdef" must not come back when the size grows again: the three regained bytes
    // are zero. The explicit length 5 is needed because the literal contains zero bytes, at which
    // a plain conversion to a string would stop.
    EXPECT_EQ(Contents(buffer), std::string("ab\0\0\0", 5));
    EXPECT_EQ(buffer.Tell(), 6u);  // the position stays
}

TEST(CXStreamDynamicBuffer, ResetTruncateAndExtract)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abcdef", 6), 6u);
    buffer.SetLastResult(CXResultCode::DataLost);
    buffer.Reset();
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(buffer.GetLastResult(), CXResultCode::OK);
    EXPECT_EQ(buffer.Write("xyz", 3), 3u);

    // Cuts the storage from a page to the 3 data bytes, so the write that follows has no spare
    // room and must grow the storage again.
    buffer.Truncate();
    EXPECT_EQ(buffer.GetBuffer().size(), 3u);
    EXPECT_EQ(buffer.Tell(), 3u);
    EXPECT_EQ(buffer.Write("!", 1), 1u);
    EXPECT_EQ(Contents(buffer), "xyz!");

    // Starts with unrelated content to show that extraction replaces the vector's bytes and does
    // not append to them.
    std::vector<unsigned char> out = {9, 9};
    buffer.ExtractBuffer(out);
    EXPECT_EQ(std::string(out.begin(), out.end()), "xyz!");
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_TRUE(buffer.GetBuffer().empty());
    EXPECT_EQ(buffer.Tell(), 0u);
    // Extraction took the storage away, but the stream stays open and builds a new one on the next
    // write.
    EXPECT_EQ(buffer.Write("n", 1), 1u);
    EXPECT_EQ(Contents(buffer), "n");
}

TEST(CXStreamDynamicBuffer, ReserveHintMakesRoomAfterThePosition)
{
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("ab", 2), 2u);
    EXPECT_TRUE(buffer.SetHint(kStreamHintReserve, 10000));
    // The room counts from position 2, hence 2 + 10000. Only a lower bound is checked because
    // growth rounds up to whole pages.
    EXPECT_GE(buffer.GetBuffer().size(), 10002u);
    EXPECT_EQ(buffer.GetSize(), 2u);
    EXPECT_FALSE(buffer.SetHint(kStreamHintReadBufferSize, 1));
}

TEST(CXStreamDynamicBuffer, CopyBetweenABufferAndItselfIsRefused)
{
    // Must exist before the refused Copy, since the break message is looked up in it afterwards.
    CXDebugCapture capture;
    CXStreamDynamicBuffer buffer;
    EXPECT_EQ(buffer.Write("abc", 3), 3u);
    EXPECT_EQ(buffer.Seek(0), 0);
    EXPECT_EQ(Copy(&buffer, &buffer, 3), CXResultCode::ParamErr);
    EXPECT_TRUE(capture.HasBreak("Copy> source and destination stream are same"));
    // The refusal comes before any byte moves, so the data is as it was.
    EXPECT_EQ(Contents(buffer), "abc");
}

TEST(CXStreamDynamicBuffer, CopyFromABufferToAnotherStream)
{
    CXStreamDynamicBuffer source;
    EXPECT_EQ(source.Write("0123456789", 10), 10u);
    EXPECT_EQ(source.Seek(2), 2);
    char block[16] = {};
    CXStreamStaticBuffer destination;
    ASSERT_TRUE(destination.Open(block, sizeof(block), 0));
    // Takes offsets 2 to 6, "23456", and leaves the source at 7. The second call finds only "789",
    // so the two together fill 8 bytes of the block.
    EXPECT_EQ(Copy(&destination, &source, 5), CXResultCode::OK);
    EXPECT_EQ(source.Tell(), 7u);
    EXPECT_EQ(Copy(&destination, &source, 5), CXResultCode::Eof);  // 3 left
    EXPECT_EQ(source.Tell(), 10u);
    EXPECT_EQ(std::string(block, 8), "23456789");

    // A destination that takes fewer bytes: its own result.
    char tiny[2];
    CXStreamStaticBuffer small;
    ASSERT_TRUE(small.Open(tiny, sizeof(tiny), 0));
    EXPECT_EQ(source.Seek(0), 0);
    EXPECT_EQ(Copy(&small, &source, 5), CXResultCode::Eof);
    // The source advances by the 2 bytes the destination accepted, not by the 5 requested, so
    // nothing that failed to arrive is skipped.
    EXPECT_EQ(source.Tell(), 2u);
}

TEST(CXStreamDynamicBuffer, CopyFromAStreamIntoABuffer)
{
    CXStreamStaticBuffer source;
    ASSERT_TRUE(source.Open(CXStringArgument("abcdefgh")));
    CXStreamDynamicBuffer destination;
    EXPECT_EQ(destination.Write(">", 1), 1u);
    // The destination's position is 1 after the first write, so the copied bytes land behind the
    // ">" and do not replace it.
    EXPECT_EQ(Copy(&destination, &source, 5), CXResultCode::OK);
    EXPECT_EQ(Contents(destination), ">abcde");
    EXPECT_EQ(destination.Tell(), 6u);
    // More than the source holds: what came, and the source's Eof.
    EXPECT_EQ(Copy(&destination, &source, 100), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), ">abcdefgh");
}

TEST(CXStreamDynamicBuffer, CopyWithAnAbsurdLengthAllocatesOnlyWhatComes)
{
    // A sized source: the length is cut to what it holds.
    CXStreamStaticBuffer sized;
    ASSERT_TRUE(sized.Open(CXStringArgument("tiny")));
    CXStreamDynamicBuffer destination;
    // The length is 1 TiB. Allocating it up front would fail or waste memory, so the storage bound
    // below is the real point of the case.
    EXPECT_EQ(Copy(&destination, &sized, 1ull << 40), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), "tiny");
    EXPECT_LE(destination.GetBuffer().size(), 8192u);

    // A source that cannot tell: growth follows the bytes.
    CXTestPieceSource unsized(std::string(10000, 'u'), 3000);
    CXStreamDynamicBuffer other;
    EXPECT_EQ(Copy(&other, &unsized, 1ull << 40), CXResultCode::Eof);
    EXPECT_EQ(other.GetSize(), 10000u);
    // A loose bound of 4 MiB: it allows for growth in large steps but rules out storage sized from
    // the requested length.
    EXPECT_LE(other.GetBuffer().size(), 4u << 20);
}

TEST(CXStreamDynamicBuffer, CopyBetweenTwoBuffers)
{
    CXStreamDynamicBuffer source;
    EXPECT_EQ(source.Write("abcdef", 6), 6u);
    EXPECT_EQ(source.Seek(1), 1);
    CXStreamDynamicBuffer destination;
    EXPECT_EQ(Copy(&destination, &source, 3), CXResultCode::OK);
    EXPECT_EQ(Contents(destination), "bcd");
    EXPECT_EQ(source.Tell(), 4u);
    // The source stands at 4 with "ef" left, so 2 of 3 bytes are appended and the answer is Eof.
    EXPECT_EQ(Copy(&destination, &source, 3), CXResultCode::Eof);
    EXPECT_EQ(source.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(Contents(destination), "bcdef");
}

TEST(CXStreamDynamicBuffer, PoolIsSharedSafelyBetweenThreads)
{
    // Starts from an empty pool so that the final count covers only the buffers of these threads.
    CXStreamDynamicBuffer::FlushPool();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                CXStreamDynamicBuffer* buffer = CXStreamDynamicBuffer::AllocateFromPool(64);
                // Since i stays below 500, the texts of different threads never coincide: thread 1
                // writes 1000 to 1499, thread 2 writes 2000 to 2499. A buffer handed to two
                // threads at once could therefore show up as wrong contents.
                std::string text = std::to_string(t * 1000 + i);
                EXPECT_EQ(buffer->Write(text.data(), text.size()), text.size());
                EXPECT_EQ(Contents(*buffer), text);
                CXStreamDynamicBuffer::ReleaseToPool(buffer);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Each thread holds at most one buffer at a time, so four buffers are enough if the pool
    // reuses them.
    EXPECT_LE(CXStreamDynamicBuffer::GetPoolCountForTesting(), 4u);
    CXStreamDynamicBuffer::FlushPool();
}
