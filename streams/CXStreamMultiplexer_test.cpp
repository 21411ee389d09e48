#include "streams/CXStreamMultiplexer.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"
#include "streams/CXStreamMultiplexerStream.h"
#include "streams/CXStreamTCP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls until condition holds or five seconds pass.
template <typename Condition>
bool WaitFor(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string ReadString(CXStream* stream, size_t size)
{
    std::string text(size, '\0');
    unsigned long long got = stream->Read(text.data(), size);
    text.resize(got);
    return text;
}

// Two multiplexers over one loopback connection, opened with opposite flags.
class MultiplexerPair {
public:
    MultiplexerPair()
    {
        CXStreamTCP listener;
        EXPECT_EQ(listener.Listen(0, true), CXResultCode::OK);
        CXInetAddress address;
        EXPECT_EQ(listener.GetLocalAddress(address), CXResultCode::OK);
        m_server.reset(new CXStreamTCP);
        m_client.reset(new CXStreamTCP);
        std::thread connector([&] { EXPECT_EQ(m_client->Open(address, 5000), CXResultCode::OK); });
        CXStreamTCP* accepted = listener.AcceptNew();
        connector.join();
        m_server.reset(accepted);
        std::thread opener([&] { m_zeroB = m_b.Open(m_server.get(), false); });
        m_zeroA = m_a.Open(m_client.get(), true);
        opener.join();
    }
    ~MultiplexerPair()
    {
        m_a.Close();
        m_b.Close();
    }

    std::unique_ptr<CXStreamTCP> m_client;
    std::unique_ptr<CXStreamTCP> m_server;
    // Declared after the TCP streams so that they go first.
    CXStreamMultiplexer m_a;
    CXStreamMultiplexer m_b;
    CXStreamMultiplexerStream* m_zeroA = nullptr;
    CXStreamMultiplexerStream* m_zeroB = nullptr;
};

class CXStreamMultiplexerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CXThread::CXIsInitialised())
            CXThread::CXInit();
    }
};

TEST_F(CXStreamMultiplexerTest, OppositeFlagsShakeHandsAndNumberFromDisjointSets)
{
    MultiplexerPair pair;
    ASSERT_NE(pair.m_zeroA, nullptr);
    ASSERT_NE(pair.m_zeroB, nullptr);
    std::unique_ptr<CXStream> zeroA(pair.m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair.m_zeroB);
    EXPECT_EQ(pair.m_zeroA->GetStreamID(), 0u);

    std::vector<std::unique_ptr<CXStream>> keep;
    std::vector<unsigned int> idsA;
    std::vector<unsigned int> idsB;
    for (int i = 0; i < 3; ++i) {
        unsigned int id;
        CXStream* stream;
        ASSERT_TRUE(pair.m_a.CreateStream(id, stream));
        keep.emplace_back(stream);
        idsA.push_back(id);
        ASSERT_TRUE(pair.m_b.CreateStream(id, stream));
        keep.emplace_back(stream);
        idsB.push_back(id);
    }
    EXPECT_EQ(idsA, (std::vector<unsigned int>{1, 3, 5}));
    EXPECT_EQ(idsB, (std::vector<unsigned int>{2, 4, 6}));
    EXPECT_TRUE(pair.m_a.IsLocalStreamID(7));
    EXPECT_FALSE(pair.m_a.IsLocalStreamID(0));
    EXPECT_FALSE(pair.m_b.IsLocalStreamID(0));
    EXPECT_EQ(pair.m_a.GetUniqueStreamID(), 7u);
    EXPECT_EQ(pair.m_b.GetUniqueStreamID(), 8u);

    // Stream 0 carries bytes both ways.
    ASSERT_EQ(zeroA->Write("ping", 4), 4u);
    EXPECT_EQ(ReadString(zeroB.get(), 4), "ping");
    ASSERT_EQ(zeroB->Write("pong!", 5), 5u);
    EXPECT_EQ(ReadString(zeroA.get(), 5), "pong!");
}

TEST_F(CXStreamMultiplexerTest, SameFlagsBothReportTheImproperResponse)
{
    for (bool flag : {true, false}) {
        CXStreamTCP listener;
        ASSERT_EQ(listener.Listen(0, true), CXResultCode::OK);
        CXInetAddress address;
        ASSERT_EQ(listener.GetLocalAddress(address), CXResultCode::OK);
        CXStreamTCP client;
        std::thread connector([&] { EXPECT_EQ(client.Open(address, 5000), CXResultCode::OK); });
        std::unique_ptr<CXStreamTCP> server(listener.AcceptNew());
        connector.join();
        CXDebugCapture capture;
        CXStreamMultiplexer a;
        CXStreamMultiplexer b;
        CXStreamMultiplexerStream* zeroB = nullptr;
        std::thread opener([&] { zeroB = b.Open(server.get(), flag); });
        CXStreamMultiplexerStream* zeroA = a.Open(&client, flag);
        opener.join();
        EXPECT_EQ(zeroA, nullptr);
        EXPECT_EQ(zeroB, nullptr);
        std::string text = std::string("improper response '") + (flag ? "SMXS" : "SMXC") + "' from remote end";
        EXPECT_TRUE(capture.HasPrint(text));
        unsigned int id;
        CXStream* stream;
        EXPECT_FALSE(a.CreateStream(id, stream));
        EXPECT_EQ(id, CXStreamMultiplexer::kInvalidStreamID);
        EXPECT_TRUE(capture.HasBreak("CXStreamMultiplexer::CreateStream> called on closed multiplexer"));
    }
}

TEST_F(CXStreamMultiplexerTest, StreamsCreatedOnEitherSideAreOpenedOnTheOther)
{
    MultiplexerPair pair;
    std::unique_ptr<CXStream> zeroA(pair.m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair.m_zeroB);
    unsigned int oddID;
    unsigned int evenID;
    CXStream* raw;
    ASSERT_TRUE(pair.m_a.CreateStream(oddID, raw));
    std::unique_ptr<CXStream> oddA(raw);
    ASSERT_TRUE(pair.m_b.CreateStream(evenID, raw));
    std::unique_ptr<CXStream> evenB(raw);
    ASSERT_EQ(oddA->Write("odd", 3), 3u);
    ASSERT_EQ(evenB->Write("even", 4), 4u);

    ASSERT_TRUE(WaitFor([&] { return pair.m_b.IsCurrentStreamID(oddID); }));
    ASSERT_TRUE(WaitFor([&] { return pair.m_a.IsCurrentStreamID(evenID); }));
    ASSERT_TRUE(pair.m_b.OpenStream(oddID, raw));
    std::unique_ptr<CXStream> oddB(raw);
    ASSERT_TRUE(pair.m_a.OpenStream(evenID, raw));
    std::unique_ptr<CXStream> evenA(raw);
    EXPECT_EQ(ReadString(oddB.get(), 3), "odd");
    EXPECT_EQ(ReadString(evenA.get(), 4), "even");

    // Misuse: an id of this end, an unknown id, an id already taken.
    CXDebugCapture capture;
    EXPECT_FALSE(pair.m_a.OpenStream(oddID, raw));
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(capture.HasBreak("called with local stream id: 1"));
    EXPECT_FALSE(pair.m_a.OpenStream(40, raw));
    EXPECT_TRUE(capture.HasBreak("called with unknown stream id: 40"));
    EXPECT_FALSE(pair.m_a.OpenStream(evenID, raw));
    EXPECT_TRUE(capture.HasBreak("called with already-opened stream id: 2"));
}

TEST_F(CXStreamMultiplexerTest, CloseFromEitherSideEndsTheOtherSidesQueueAfterItsBytes)
{
    MultiplexerPair pair;
    std::unique_ptr<CXStream> zeroA(pair.m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair.m_zeroB);
    for (bool closeOnA : {true, false}) {
        CXStreamMultiplexer& creator = closeOnA ? pair.m_a : pair.m_b;
        CXStreamMultiplexer& other = closeOnA ? pair.m_b : pair.m_a;
        unsigned int id;
        CXStream* raw;
        ASSERT_TRUE(creator.CreateStream(id, raw));
        std::unique_ptr<CXStream> local(raw);
        ASSERT_TRUE(WaitFor([&] { return other.IsCurrentStreamID(id); }));
        ASSERT_TRUE(other.OpenStream(id, raw));
        std::unique_ptr<CXStream> remote(raw);
        // The closing side is the creator on the first round and the opener on the second.
        CXStream* closer = closeOnA ? local.get() : remote.get();
        CXStream* reader = closeOnA ? remote.get() : local.get();
        ASSERT_EQ(closer->Write("last words", 10), 10u);
        closer->Close();
        EXPECT_FALSE(closer->HasCaps(CXStream::STATE_OPEN));
        EXPECT_EQ(ReadString(reader, 20), "last words");
        EXPECT_TRUE(reader->HasCaps(CXStream::STATE_EOF));
        EXPECT_EQ(reader->GetLastResult(), CXResultCode::Eof);
        // The closed side cannot write any more.
        EXPECT_EQ(closer->Write("x", 1), 0u);
        EXPECT_EQ(closer->GetLastResult(), CXResultCode::WrongState);
    }
}

TEST_F(CXStreamMultiplexerTest, StreamsOutliveTheirMultiplexerAndEndWhenItCloses)
{
    auto pair = std::make_unique<MultiplexerPair>();
    std::unique_ptr<CXStream> zeroA(pair->m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair->m_zeroB);
    ASSERT_EQ(zeroA->Write("queued", 6), 6u);
    ASSERT_TRUE(WaitFor([&] { return zeroB->GetSize() == 6; }));
    pair->m_a.Close();
    // The other end's reader sees the connection end and detaches its streams; the bytes that had
    // arrived are still read.
    EXPECT_EQ(ReadString(zeroB.get(), 100), "queued");
    EXPECT_TRUE(zeroB->HasCaps(CXStream::STATE_EOF));
    EXPECT_EQ(zeroA->Write("late", 4), 0u);
    EXPECT_EQ(zeroA->GetLastResult(), CXResultCode::WrongState);
    pair.reset();
    // Destroyed after their multiplexers: they touch nothing of them.
    EXPECT_EQ(zeroB->Write("late", 4), 0u);
    zeroA.reset();
    zeroB.reset();
}

TEST_F(CXStreamMultiplexerTest, BothEndsWritingLargeAmountsAtOnceDoNotLockEachOtherUp)
{
    MultiplexerPair pair;
    std::unique_ptr<CXStream> zeroA(pair.m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair.m_zeroB);
    // Far more than the sockets buffer, written by both ends before either reads.
    const size_t kTotal = 24 * 1024 * 1024;
    std::vector<unsigned char> pattern(3 * 1024 * 1024 + 7);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i * 131 + 7);
    auto writer = [&](CXStream* stream) {
        size_t sent = 0;
        while (sent < kTotal) {
            size_t n = std::min(pattern.size(), kTotal - sent);
            if (stream->Write(pattern.data(), n) != n)
                return;
            sent += n;
        }
    };
    std::thread writeA(writer, zeroA.get());
    std::thread writeB(writer, zeroB.get());
    std::this_thread::sleep_for(100ms);
    auto check = [&](CXStream* stream) {
        std::vector<unsigned char> buffer(1024 * 1024);
        size_t received = 0;
        bool same = true;
        while (received < kTotal) {
            size_t n = std::min(buffer.size(), kTotal - received);
            if (stream->Read(buffer.data(), n) != n)
                return false;
            for (size_t i = 0; i < n; ++i)
                same = same && buffer[i] == pattern[(received + i) % pattern.size()];
            received += n;
        }
        return same;
    };
    bool okA = false;
    std::thread readA([&] { okA = check(zeroA.get()); });
    EXPECT_TRUE(check(zeroB.get()));
    readA.join();
    EXPECT_TRUE(okA);
    writeA.join();
    writeB.join();
}

// A stream that plays a script of bytes to the multiplexer's reader and records what it writes. At
// the end of the script a read waits until Finish (or Close) instead of ending, so the test can look
// at the multiplexer while it is still open.
class ScriptStream : public CXStream {
public:
    ScriptStream(std::string script, bool sized)
        : CXStream(CAPS_READ | CAPS_WRITE | STATE_OPEN | (sized ? CAPS_SIZE | CAPS_TELL : 0)),
          m_script(std::move(script))
    {
    }
    void Finish()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
    // More of the script, as if it had just arrived.
    void Append(const std::string& bytes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_script += bytes;
        m_changed.notify_all();
    }
    void Close() override
    {
        Finish();
        __atomic_fetch_and(&m_caps, ~static_cast<uint32_t>(STATE_OPEN), __ATOMIC_RELAXED);
    }
    bool Consumed()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_position == m_script.size();
    }
    std::string Written()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_written;
    }
    unsigned long long GetSize() const override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_script.size();
    }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_changed.wait(guard, [&] { return m_position + size <= m_script.size() || m_finished; });
        unsigned long long n = std::min<unsigned long long>(size, m_script.size() - m_position);
        memcpy(dst, m_script.data() + m_position, n);
        m_position += n;
        m_cacheBufferOffset = m_position; // Tell() follows the script
        if (n < size)
            SetLastResult(CXResultCode::Eof);
        return n;
    }
    // While held, writes wait; once failing, they write nothing and record DataLost.
    void HoldWrites(bool hold, bool fail = false)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_holdWrites = hold;
        m_failWrites = fail;
        m_changed.notify_all();
    }
    int WritesWaiting()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writesWaiting;
    }
    // The bytes written so far by the thread thread.
    unsigned long long WrittenBy(std::thread::id thread)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_writtenBy.find(thread);
        return found == m_writtenBy.end() ? 0 : found->second;
    }
    unsigned long long VirtualWrite(const void* src, unsigned long long size) override
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        ++m_writesWaiting;
        m_changed.wait(guard, [&] { return !m_holdWrites; });
        --m_writesWaiting;
        if (m_failWrites) {
            SetLastResult(CXResultCode::DataLost);
            return 0;
        }
        m_written.append(static_cast<const char*>(src), size);
        m_writtenBy[std::this_thread::get_id()] += size;
        return size;
    }

private:
    std::string m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_position = 0;
    bool m_finished = false;
    bool m_holdWrites = false;
    bool m_failWrites = false;
    int m_writesWaiting = 0;
    std::string m_written;
    std::map<std::thread::id, unsigned long long> m_writtenBy;
};

std::string Frame(unsigned char command, unsigned int id, const std::string& data = std::string(), bool withLength = true)
{
    std::string frame(1, static_cast<char>(command));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((id >> shift) & 0xFF);
    if (command == 3 && withLength) {
        unsigned int length = static_cast<unsigned int>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            frame += static_cast<char>((length >> shift) & 0xFF);
        frame += data;
    }
    return frame;
}

std::string DataFrameWithLength(unsigned int id, unsigned int length, const std::string& data)
{
    std::string frame = Frame(3, id, std::string(), false);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((length >> shift) & 0xFF);
    return frame + data;
}

// The multiplexer opened with the flag true over a script that starts with the other end's code.
struct ScriptedEnd {
    ScriptedEnd(const std::string& frames, bool sized = false) : stream("SMXC" + frames, sized)
    {
        zero.reset(multiplexer.Open(&stream, true));
    }
    ~ScriptedEnd()
    {
        stream.Finish();
        multiplexer.Close();
    }
    bool WaitConsumed() { return WaitFor([&] { return stream.Consumed(); }); }

    ScriptStream stream;
    CXStreamMultiplexer multiplexer;
    std::unique_ptr<CXStreamMultiplexerStream> zero;
};

TEST_F(CXStreamMultiplexerTest, ATenByteWriteSendsNineHeaderBytesThenTheData)
{
    ScriptedEnd end("");
    ASSERT_NE(end.zero, nullptr);
    ASSERT_EQ(end.zero->Write("0123456789", 10), 10u);
    EXPECT_EQ(end.stream.Written(), std::string("SMXS") + Frame(3, 0, "0123456789"));
    unsigned int id;
    CXStream* raw;
    ASSERT_TRUE(end.multiplexer.CreateStream(id, raw));
    std::unique_ptr<CXStream> created(raw);
    created->Close();
    EXPECT_EQ(end.stream.Written(), std::string("SMXS") + Frame(3, 0, "0123456789") + Frame(1, 1) + Frame(2, 1));
}

// While one thread's write is on the wire, the others queue; the holder then sends the next frame of
// each in the order they queued, a long write goes back to the end of the queue after each frame, and
// every frame is whole.
TEST_F(CXStreamMultiplexerTest, WritesQueuedWhileTheWireIsBusyGoOutTogetherInTurnAndWhole)
{
    ScriptedEnd end("");
    ASSERT_NE(end.zero, nullptr);
    std::vector<std::unique_ptr<CXStream>> streams;
    for (int s = 0; s < 3; ++s) {
        unsigned int id;
        CXStream* raw;
        ASSERT_TRUE(end.multiplexer.CreateStream(id, raw));
        streams.emplace_back(raw);
    }
    const unsigned int kFrame = CXStreamMultiplexer::kMaxFrameLength;
    std::string longWrite(2 * kFrame + 1000, '\0');
    for (size_t i = 0; i < longWrite.size(); ++i)
        longWrite[i] = static_cast<char>(i * 7 + (i >> 12));
    std::string before = end.stream.Written();

    end.stream.HoldWrites(true);
    std::vector<std::thread> writers;
    writers.reserve(4);
    std::vector<unsigned long long> written(3, 0);
    writers.emplace_back([&] { written[0] = end.zero->Write("first", 5); });
    // The first writer holds the wire (its frame waits in the held stream) before the others queue.
    ASSERT_TRUE(WaitFor([&] { return end.stream.WritesWaiting() == 1; }));
    writers.emplace_back([&] { written[1] = streams[0]->Write(longWrite.data(), longWrite.size()); });
    ASSERT_TRUE(WaitFor([&] { return end.multiplexer.GetQueuedSendsForTesting() == 1; }));
    writers.emplace_back([&] { written[2] = streams[1]->Write("short", 5); });
    ASSERT_TRUE(WaitFor([&] { return end.multiplexer.GetQueuedSendsForTesting() == 2; }));
    writers.emplace_back([&] { streams[2]->Close(); });
    ASSERT_TRUE(WaitFor([&] { return end.multiplexer.GetQueuedSendsForTesting() == 3; }));
    end.stream.HoldWrites(false);
    for (auto& writer : writers)
        writer.join();

    EXPECT_EQ(written, (std::vector<unsigned long long>{5, longWrite.size(), 5}));
    unsigned int longID = static_cast<CXStreamMultiplexerStream*>(streams[0].get())->GetStreamID();
    unsigned int shortID = static_cast<CXStreamMultiplexerStream*>(streams[1].get())->GetStreamID();
    unsigned int closedID = static_cast<CXStreamMultiplexerStream*>(streams[2].get())->GetStreamID();
    std::string expected = before + Frame(3, 0, "first") + Frame(3, longID, longWrite.substr(0, kFrame)) +
                           Frame(3, shortID, "short") + Frame(2, closedID) +
                           Frame(3, longID, longWrite.substr(kFrame, kFrame)) +
                           Frame(3, longID, longWrite.substr(2 * kFrame));
    std::string actual = end.stream.Written();
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

// The thread holding the wire keeps sending the frames queued behind its own, so that the wire does
// not wait for another thread to wake; it hands the wire on after kMaxExtraBatches batches more.
TEST_F(CXStreamMultiplexerTest, TheHolderSendsQueuedFramesAfterItsOwnUpToABound)
{
    ScriptedEnd end("");
    ASSERT_NE(end.zero, nullptr);
    unsigned int id;
    CXStream* raw;
    ASSERT_TRUE(end.multiplexer.CreateStream(id, raw));
    std::unique_ptr<CXStream> other(raw);
    const unsigned long long kFrame = CXStreamMultiplexer::kMaxFrameLength;
    const unsigned int kExtra = CXStreamMultiplexer::Wire::kMaxExtraBatches;
    std::string longWrite((kExtra + 2) * kFrame, 'x');

    end.stream.HoldWrites(true);
    unsigned long long written[2] = {0, 0};
    std::thread holder([&] { written[0] = end.zero->Write("first", 5); });
    ASSERT_TRUE(WaitFor([&] { return end.stream.WritesWaiting() == 1; }));
    std::thread queued([&] { written[1] = other->Write(longWrite.data(), longWrite.size()); });
    ASSERT_TRUE(WaitFor([&] { return end.multiplexer.GetQueuedSendsForTesting() == 1; }));
    std::thread::id holderID = holder.get_id();
    std::thread::id queuedID = queued.get_id();
    end.stream.HoldWrites(false);
    holder.join();
    queued.join();

    EXPECT_EQ(written[0], 5u);
    EXPECT_EQ(written[1], longWrite.size());
    // Its own frame, then one frame of the other write per batch; the last two frames are the other
    // writer's own to send.
    EXPECT_EQ(end.stream.WrittenBy(holderID), 9 + 5 + kExtra * (9 + kFrame));
    EXPECT_EQ(end.stream.WrittenBy(queuedID), 2 * (9 + kFrame));
}

// A write of the underlying stream that fails ends the write of every thread whose frames were on
// the way or queued behind, each with the stream's failure; none is left waiting.
TEST_F(CXStreamMultiplexerTest, AFailedWriteReachesEveryQueuedWriter)
{
    ScriptedEnd end("");
    ASSERT_NE(end.zero, nullptr);
    std::vector<std::unique_ptr<CXStream>> streams;
    streams.emplace_back(end.zero.release());
    for (int s = 0; s < 3; ++s) {
        unsigned int id;
        CXStream* raw;
        ASSERT_TRUE(end.multiplexer.CreateStream(id, raw));
        streams.emplace_back(raw);
    }
    end.stream.HoldWrites(true);
    std::vector<std::thread> writers;
    std::vector<unsigned long long> written(streams.size(), 99);
    std::string payload(3 * CXStreamMultiplexer::kMaxFrameLength / 2, 'x');
    for (size_t s = 0; s < streams.size(); ++s) {
        writers.emplace_back([&, s] { written[s] = streams[s]->Write(payload.data(), payload.size()); });
        // The first holds the wire, the others queue behind it.
        ASSERT_TRUE(WaitFor([&] {
            return end.stream.WritesWaiting() == 1 && end.multiplexer.GetQueuedSendsForTesting() == s;
        }));
    }
    end.stream.HoldWrites(false, true);
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(written, std::vector<unsigned long long>(streams.size(), 0));
    for (auto& stream : streams)
        EXPECT_EQ(stream->GetLastResult(), CXResultCode::DataLost);
}

TEST_F(CXStreamMultiplexerTest, FramesForUnknownOrClosedIdsAreSkippedWithoutDisturbingTheRest)
{
    CXDebugCapture capture;
    ScriptedEnd end(Frame(1, 2) + Frame(3, 8, "lost") + Frame(2, 12) + Frame(7, 0) + Frame(3, 2, "kept") +
                    Frame(3, 0, "zero") + Frame(2, 2) + Frame(3, 2, "after close") + Frame(1, 4));
    ASSERT_NE(end.zero, nullptr);
    ASSERT_TRUE(end.WaitConsumed());
    // Unknown ids left no entry behind.
    EXPECT_FALSE(end.multiplexer.IsCurrentStreamID(8));
    EXPECT_FALSE(end.multiplexer.IsCurrentStreamID(12));
    EXPECT_TRUE(capture.HasPrint("CXStreamMultiplexer::Proc> unknown command 7"));
    CXStream* raw;
    ASSERT_TRUE(end.multiplexer.OpenStream(2, raw));
    std::unique_ptr<CXStream> two(raw);
    EXPECT_EQ(ReadString(two.get(), 100), "kept");
    EXPECT_TRUE(two->HasCaps(CXStream::STATE_EOF));
    EXPECT_EQ(ReadString(end.zero.get(), 4), "zero");
    EXPECT_TRUE(end.multiplexer.IsCurrentStreamID(4));
}

TEST_F(CXStreamMultiplexerTest, CreatesForThisEndsIdsOrStreamZeroAreRefused)
{
    CXDebugCapture capture;
    ScriptedEnd end(Frame(1, 1) + Frame(1, 0) + Frame(3, 0, "still mine"));
    ASSERT_NE(end.zero, nullptr);
    ASSERT_TRUE(end.WaitConsumed());
    EXPECT_FALSE(end.multiplexer.IsCurrentStreamID(1));
    EXPECT_TRUE(capture.HasPrint("refused create of stream id 1"));
    EXPECT_TRUE(capture.HasPrint("refused create of stream id 0"));
    // Stream 0 was not replaced: it still receives.
    EXPECT_TRUE(end.zero->IsAttached());
    EXPECT_EQ(ReadString(end.zero.get(), 10), "still mine");
}

struct TruncatedCase {
    const char* name;
    std::string tail;
};

class CXStreamMultiplexerTruncatedTest : public CXStreamMultiplexerTest,
                                         public ::testing::WithParamInterface<TruncatedCase> {};

TEST_P(CXStreamMultiplexerTruncatedTest, EndsTheReaderAndDetachesEveryStream)
{
    ScriptedEnd end(Frame(3, 0, "whole") + GetParam().tail);
    ASSERT_NE(end.zero, nullptr);
    end.stream.Finish(); // the script ends here: the reader meets the end inside the frame
    ASSERT_TRUE(WaitFor([&] { return !end.zero->IsAttached(); }));
    // The bytes of whole frames (and of a data frame, as far as they came) are still read.
    std::string text = ReadString(end.zero.get(), 100);
    EXPECT_EQ(text.substr(0, 5), "whole");
    EXPECT_TRUE(end.zero->HasCaps(CXStream::STATE_EOF));
    EXPECT_FALSE(end.multiplexer.IsCurrentStreamID(2));
}

const TruncatedCase kTruncatedCases[] = {
    {"CommandOnly", std::string(1, '\x01')},
    {"HalfAnId", std::string("\x01\x00\x00", 3)},
    {"CloseOfStreamZeroCut", std::string("\x02\x00", 2)},
    {"NoLength", Frame(3, 0, "", false)},
    {"HalfALength", Frame(3, 0, "", false) + std::string("\x00\x00", 2)},
    {"ShortData", DataFrameWithLength(0, 10, "abc")},
};

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const TruncatedCase& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Frames, CXStreamMultiplexerTruncatedTest, ::testing::ValuesIn(kTruncatedCases),
                         [](const ::testing::TestParamInfo<TruncatedCase>& info) { return std::string(info.param.name); });

TEST_F(CXStreamMultiplexerTest, AHostileLengthAllocatesNothingAhead)
{
    // Over a stream that knows its end, a length beyond it is refused before a byte is queued.
    {
        CXDebugCapture capture;
        ScriptedEnd end(DataFrameWithLength(0, 0xFFFFFFF0u, "abc"), true);
        ASSERT_NE(end.zero, nullptr);
        ASSERT_TRUE(WaitFor([&] { return !end.zero->IsAttached(); }));
        EXPECT_EQ(end.zero->GetSize(), 0u);
        EXPECT_TRUE(capture.HasPrint("announces 4294967280 bytes, more than can follow"));
    }
    // Over a stream that cannot tell, the bytes are queued as they come and no more.
    {
        ScriptedEnd end(DataFrameWithLength(0, 0xFFFFFFF0u, "abc"));
        ASSERT_NE(end.zero, nullptr);
        end.stream.Finish();
        ASSERT_TRUE(WaitFor([&] { return !end.zero->IsAttached(); }));
        EXPECT_EQ(end.zero->GetSize(), 3u);
        EXPECT_EQ(ReadString(end.zero.get(), 100), "abc");
    }
}

TEST_F(CXStreamMultiplexerTest, TooManyStreamsWaitingToBeOpenedAreRefused)
{
    std::string frames;
    for (unsigned int i = 0; i <= CXStreamMultiplexer::kMaxPendingStreams; ++i)
        frames += Frame(1, 2 * (i + 1));
    CXDebugCapture capture;
    ScriptedEnd end(frames);
    ASSERT_TRUE(end.WaitConsumed());
    unsigned int last = 2 * (CXStreamMultiplexer::kMaxPendingStreams + 1);
    ASSERT_TRUE(WaitFor([&] { return capture.HasPrint("refused create of stream id " + std::to_string(last)); }));
    EXPECT_TRUE(end.multiplexer.IsCurrentStreamID(last - 2));
    EXPECT_FALSE(end.multiplexer.IsCurrentStreamID(last));
}

// Writers of several streams take turns on the wire: every frame must still go out whole and each
// stream's bytes arrive intact and in order at the other end.
TEST_F(CXStreamMultiplexerTest, StreamsWrittenFromManyThreadsAtOnceArriveWhole)
{
    MultiplexerPair pair;
    std::unique_ptr<CXStream> zeroA(pair.m_zeroA);
    std::unique_ptr<CXStream> zeroB(pair.m_zeroB);
    constexpr int kStreams = 6;
    constexpr size_t kWrite = 40000;
    constexpr int kWrites = 40;
    std::vector<std::unique_ptr<CXStream>> out(kStreams);
    std::vector<std::unique_ptr<CXStream>> in(kStreams);
    for (int s = 0; s < kStreams; ++s) {
        unsigned int id;
        CXStream* raw;
        ASSERT_TRUE(pair.m_a.CreateStream(id, raw));
        out[s].reset(raw);
        ASSERT_TRUE(WaitFor([&] { return pair.m_b.IsCurrentStreamID(id); }));
        ASSERT_TRUE(pair.m_b.OpenStream(id, raw));
        in[s].reset(raw);
    }
    auto byte = [](int s, size_t i) { return static_cast<unsigned char>(i * 7 + (i >> 8) + s * 31); };
    std::vector<std::thread> threads;
    std::vector<int> intact(kStreams, 0);
    for (int s = 0; s < kStreams; ++s) {
        threads.emplace_back([&, s] {
            std::vector<unsigned char> piece(kWrite);
            for (int w = 0; w < kWrites; ++w) {
                for (size_t i = 0; i < kWrite; ++i)
                    piece[i] = byte(s, w * kWrite + i);
                if (out[s]->Write(piece.data(), kWrite) != kWrite)
                    return;
            }
        });
        threads.emplace_back([&, s] {
            // Reads of another size than the writes, so that reads span frames.
            std::vector<unsigned char> buffer(kWrite / 3 + 5);
            size_t received = 0;
            while (received < kWrite * kWrites) {
                size_t n = std::min(buffer.size(), kWrite * kWrites - received);
                if (in[s]->Read(buffer.data(), n) != n)
                    return;
                for (size_t i = 0; i < n; ++i)
                    if (buffer[i] != byte(s, received + i))
                        return;
                received += n;
            }
            intact[s] = 1;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(intact, std::vector<int>(kStreams, 1));
}

// A read that waits for bytes has them put straight into its buffer by the reader thread; the
// order must hold across queued bytes, the waiting buffer and the queue again.
TEST_F(CXStreamMultiplexerTest, AWaitingReadGetsTheBytesInOrderAndTheRestIsQueued)
{
    ScriptedEnd end(Frame(3, 0, "ab"));
    ASSERT_NE(end.zero, nullptr);
    ASSERT_TRUE(WaitFor([&] { return end.zero->GetSize() == 2; }));
    std::string first;
    std::thread reader([&] { first = ReadString(end.zero.get(), 10); });
    std::this_thread::sleep_for(50ms); // the read has taken "ab" and waits for the rest
    // Five bytes, then a frame that fills the read and leaves three for the queue.
    end.stream.Append(Frame(3, 0, "cdefg") + Frame(3, 0, "hijklm"));
    reader.join();
    EXPECT_EQ(first, "abcdefghij");
    ASSERT_TRUE(WaitFor([&] { return end.zero->GetSize() == 3; }));
    end.stream.Append(Frame(3, 0, "no"));
    EXPECT_EQ(ReadString(end.zero.get(), 5), "klmno");
    EXPECT_FALSE(end.zero->HasCaps(CXStream::STATE_EOF));
}

// The reader thread may be gathering a piece for the queue when a read starts to wait: the piece's
// bytes come first and fill the read, and what is left of them stays ahead of later frames.
TEST_F(CXStreamMultiplexerTest, APieceGatheredBeforeAReadWaitedFillsItFirst)
{
    ScriptedEnd end(DataFrameWithLength(0, 6, ""));
    ASSERT_NE(end.zero, nullptr);
    ASSERT_TRUE(end.WaitConsumed()); // the reader waits for the six bytes, with no read waiting
    std::string first;
    std::thread reader([&] { first = ReadString(end.zero.get(), 4); });
    std::this_thread::sleep_for(50ms);
    end.stream.Append("uvwxyz" + Frame(3, 0, "!"));
    reader.join();
    EXPECT_EQ(first, "uvwx");
    EXPECT_EQ(ReadString(end.zero.get(), 3), "yz!");
}

// A waiting read ends with the bytes that came when the other end closes the stream, when the
// connection ends inside a frame that is being put into it, or when the multiplexer closes.
TEST_F(CXStreamMultiplexerTest, AWaitingReadEndsWithWhatCameWhenTheStreamEnds)
{
    enum class Ending { RemoteClose, CutFrame, MultiplexerClose };
    for (Ending ending : {Ending::RemoteClose, Ending::CutFrame, Ending::MultiplexerClose}) {
        SCOPED_TRACE(static_cast<int>(ending));
        ScriptedEnd end("");
        ASSERT_NE(end.zero, nullptr);
        std::string text;
        std::thread reader([&] { text = ReadString(end.zero.get(), 10); });
        std::this_thread::sleep_for(50ms);
        if (ending == Ending::RemoteClose) {
            end.stream.Append(Frame(3, 0, "xy") + Frame(2, 0));
        } else if (ending == Ending::CutFrame) {
            end.stream.Append(DataFrameWithLength(0, 8, "xy"));
            std::this_thread::sleep_for(50ms); // the reader thread waits inside the frame
            end.stream.Finish();
        } else {
            end.stream.Append(Frame(3, 0, "xy"));
            std::this_thread::sleep_for(50ms);
            end.multiplexer.Close();
        }
        reader.join();
        EXPECT_EQ(text, "xy");
        EXPECT_TRUE(end.zero->HasCaps(CXStream::STATE_EOF));
        EXPECT_EQ(end.zero->GetLastResult(), CXResultCode::Eof);
    }
}

} // namespace
