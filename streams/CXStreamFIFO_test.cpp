/*
 * Checks the byte queue first from one thread, then with a reader and a writer running side by
 * side. A read on an open queue waits for all its bytes, so the single-threaded cases ask for no
 * more than is queued, close the queue, or turn on partial reads; any other order would hang the
 * test. The threaded cases join their threads before comparing the received text or the final
 * result.
 */
#include "streams/CXStreamFIFO.h"

#include "foundation/CXSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadString(CXStream& stream, unsigned long long size)
{
    std::string text(size, '\0');
    // Cuts the text to the count read, so a short read shows as a shorter string and not as
    // trailing zeros.
    text.resize(stream.Read(text.data(), size));
    return text;
}

// Waits until the reader has taken every queued byte: it is then inside its read, waiting for more.
void WaitUntilDrained(CXStreamFIFO& fifo)
{
    // GetSize needs the lock that the reader holds while it empties the queue. Seeing 0 therefore
    // means the reader has let go of it inside its wait, provided it asked for more than was
    // queued.
    while (fifo.GetSize() != 0)
        std::this_thread::yield();
}

} // namespace

TEST(CXStreamFIFOTest, StartsOpenAndEmpty)
{
    CXStreamFIFO fifo;
    EXPECT_TRUE(fifo.HasCaps(CXStream::CAPS_READ | CXStream::CAPS_WRITE | CXStream::CAPS_SIZE |
                             CXStream::CAPS_SIZE_REMAINING | CXStream::STATE_OPEN));
    EXPECT_EQ(fifo.GetSize(), 0u);
    EXPECT_EQ(fifo.Write("x", 0), 0u);
    char c;
    // A zero-byte read must return before the wait; the queue is empty and open, so it would
    // otherwise never end.
    EXPECT_EQ(fifo.Read(&c, 0), 0u);
}

TEST(CXStreamFIFOTest, BytesComeOutInOrderAcrossChunks)
{
    CXStreamFIFO fifo;
    EXPECT_EQ(fifo.Write("ab", 2), 2u);
    EXPECT_EQ(fifo.Write("cde", 3), 3u);
    EXPECT_EQ(fifo.Write("f", 1), 1u);
    EXPECT_EQ(fifo.GetSize(), 6u);
    EXPECT_EQ(ReadString(fifo, 2), "ab");
    // Ends inside the chunk "cde", so the remaining size counts only its last byte plus "f". The
    // next read then crosses from one chunk into the other.
    EXPECT_EQ(ReadString(fifo, 2), "cd");
    EXPECT_EQ(fifo.GetSize(), 2u);
    EXPECT_EQ(ReadString(fifo, 2), "ef");
    EXPECT_EQ(fifo.GetSize(), 0u);
    EXPECT_TRUE(fifo.GetLastResult().IsOK());
}

TEST(CXStreamFIFOTest, ReadWaitsForTheRestOfItsBytes)
{
    CXStreamFIFO fifo;
    ASSERT_EQ(fifo.Write("0123", 4), 4u);
    // Atomic because this thread looks at it while the reader may still be running; the string is
    // touched only after the join.
    std::atomic<bool> returned{false};
    std::string got;
    std::thread reader([&] {
        got = ReadString(fifo, 10);
        returned = true;
    });
    WaitUntilDrained(fifo);
    EXPECT_FALSE(returned.load());
    ASSERT_EQ(fifo.Write("456789", 6), 6u);
    reader.join();
    EXPECT_EQ(got, "0123456789");
    EXPECT_TRUE(fifo.GetLastResult().IsOK());
}

TEST(CXStreamFIFOTest, CloseEndsAWaitingReadWithWhatThereWas)
{
    CXStreamFIFO fifo;
    ASSERT_EQ(fifo.Write("0123", 4), 4u);
    std::string got;
    std::thread reader([&] { got = ReadString(fifo, 10); });
    WaitUntilDrained(fifo);
    fifo.Close();
    reader.join();
    EXPECT_EQ(got, "0123");
    EXPECT_EQ(fifo.GetLastResult(), CXResultCode::Eof);
    EXPECT_TRUE(fifo.HasCaps(CXStream::STATE_EOF));
    EXPECT_FALSE(fifo.HasCaps(CXStream::STATE_OPEN));

    // Opening again forgets the end.
    fifo.Open();
    EXPECT_TRUE(fifo.GetLastResult().IsOK());
    EXPECT_TRUE(fifo.HasCaps(CXStream::STATE_OPEN));
    EXPECT_FALSE(fifo.HasCaps(CXStream::STATE_EOF));
}

TEST(CXStreamFIFOTest, QueuedBytesSurviveClose)
{
    CXStreamFIFO fifo;
    ASSERT_EQ(fifo.Write("abc", 3), 3u);
    fifo.Close();
    EXPECT_EQ(ReadString(fifo, 3), "abc");
    // Taking exactly what was left is no end yet, even though the queue is closed. The following
    // read, which finds nothing, records Eof.
    EXPECT_TRUE(fifo.GetLastResult().IsOK());
    EXPECT_EQ(ReadString(fifo, 1), "");
    EXPECT_EQ(fifo.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamFIFOTest, PartialReadReturnsAtOnce)
{
    CXStreamFIFO fifo;
    // Has to come before the read on the empty queue, which would otherwise wait forever.
    fifo.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    EXPECT_TRUE(fifo.HasCaps(CXStream::CAPS_PARTIAL_READ));
    char buffer[10];
    EXPECT_EQ(fifo.Read(buffer, 10), 0u);
    ASSERT_EQ(fifo.Write("0123", 4), 4u);
    EXPECT_EQ(ReadString(fifo, 10), "0123");
    EXPECT_TRUE(fifo.GetLastResult().IsOK());
    // Only the partial-read flag changes.
    fifo.SetCaps(0, CXStream::CAPS_PARTIAL_READ | CXStream::CAPS_READ);
    // The mask names CAPS_READ as well, with a value that would clear it, yet that flag must
    // survive.
    EXPECT_FALSE(fifo.HasCaps(CXStream::CAPS_PARTIAL_READ));
    EXPECT_TRUE(fifo.HasCaps(CXStream::CAPS_READ));
}

TEST(CXStreamFIFOTest, ClearDropsEverythingAndCloses)
{
    CXStreamFIFO fifo;
    ASSERT_EQ(fifo.Write("abc", 3), 3u);
    fifo.Clear();
    EXPECT_EQ(fifo.GetSize(), 0u);
    EXPECT_FALSE(fifo.IsWriterOpen());
    char c;
    EXPECT_EQ(fifo.Read(&c, 1), 0u);
    EXPECT_EQ(fifo.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamFIFOTest, RawOperationsUnderTheCallersLock)
{
    CXStreamFIFO fifo;
    // Held for the whole test, as the Raw calls take no lock themselves.
    CXScopeLock<CXCondition> guard(fifo.GetCondition());
    EXPECT_TRUE(fifo.WriteRaw("hello", 5));
    EXPECT_TRUE(fifo.WriteRaw("world", 5));
    EXPECT_EQ(fifo.CountRaw(), 10u);
    char buffer[16] = {};
    void* cursor = buffer;
    // Pretends that 3 bytes were already delivered, so only 10 - 3 = 7 are taken: "hello" and the
    // "wo" of the second chunk. "rld" stays queued, and the cursor moves by 7, not by 10.
    long long done = 3;
    fifo.ReadRaw(cursor, 10, done);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(std::string(buffer, 7), "hellowo");
    EXPECT_EQ(cursor, static_cast<void*>(buffer + 7));
    EXPECT_EQ(fifo.CountRaw(), 3u);
    fifo.ClearBuffers();
    EXPECT_EQ(fifo.CountRaw(), 0u);
}

TEST(CXStreamFIFOTest, WriterAndReaderThreads)
{
    CXStreamFIFO fifo;
    const size_t total = 200000;
    std::string sent(total, '\0');
    for (size_t i = 0; i < total; ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);
    std::thread writer([&] {
        size_t done = 0;
        size_t step = 1;
        while (done < total) {
            size_t n = std::min(step, total - done);
            fifo.Write(sent.data() + done, n);
            done += n;
            // Varies the write size between 1 and 1021 (1, 4, 13, 40, 121, 364, 72, ...), so chunk
            // ends keep falling at different places in the 777-byte reads.
            step = step * 3 % 1021 + 1;
        }
        // Without it the reader's last call would wait forever: 200000 is 257 reads of 777 bytes
        // plus 311.
        fifo.Close();
    });
    std::string received;
    char buffer[777];
    for (;;) {
        unsigned long long n = fifo.Read(buffer, sizeof buffer);
        received.append(buffer, n);
        // Partial reads are off, so a short count can only mean that the writer has closed and the
        // queue is empty.
        if (n < sizeof buffer)
            break;
    }
    writer.join();
    EXPECT_EQ(received.size(), total);
    // Compared as a plain truth value, so a mismatch does not print two strings of 200000 bytes.
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(fifo.GetLastResult(), CXResultCode::Eof);
}
