/*
 * Runs pairs of pipe ends through joining, writing, reading and closing, first on one thread and
 * then with writers, readers and closers on several. Bytes written on one end are read back from
 * the other, and the flags, last results and callback counts of both ends are checked along the
 * way. The callback used for notifications counts its calls and can run an action on the end that
 * was written to, which lets a test answer, block or close from inside a write. The threaded tests
 * fix the order of events with atomics where it matters, and otherwise check what holds for every
 * order.
 */
#include "streams/CXStreamPipe.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadString(CXStream& stream, unsigned long long size)
{
    // Sized for the full request, then cut to what Read returned: asking for 10 bytes with "left"
    // queued gives a string of 4.
    std::string text(size, '\0');
    text.resize(stream.Read(text.data(), size));
    return text;
}

// Counts its calls and remembers the address it was called with.
class CountingCallback : public CXCallbackBase {
public:
    // Runs on the thread that wrote, inside its Write call, so whatever the action does is
    // finished before that Write returns.
    int Exec(unsigned long value) override
    {
        ++m_calls;
        m_lastValue = value;
        if (m_action)
            m_action(reinterpret_cast<CXStreamPipe*>(value));
        return 0;
    }
    std::atomic<int> m_calls{0};
    std::atomic<unsigned long> m_lastValue{0};
    // Left empty, the callback only counts. Tests set it before they install the callback, so no
    // writer can be calling it while it changes.
    std::function<void(CXStreamPipe*)> m_action;
};

} // namespace

TEST(CXStreamPipeTest, JoinedEndsCarryBytesAndNotifyTheReader)
{
    CXStreamPipe a;
    CXStreamPipe b;
    auto* onA = new CountingCallback;
    auto* onB = new CountingCallback;
    CXCallback holdA(onA);
    CXCallback holdB(onB);
    a.SetWriteNotificationCallback(onA);
    b.SetWriteNotificationCallback(onB);
    EXPECT_FALSE(a.HasCaps(CXStream::STATE_OPEN));
    ASSERT_TRUE(a.Open(&b).IsOK());
    EXPECT_TRUE(a.HasCaps(CXStream::STATE_OPEN));
    EXPECT_TRUE(b.HasCaps(CXStream::STATE_OPEN));

    EXPECT_EQ(a.Write("hello", 5), 5u);
    EXPECT_EQ(onB->m_calls.load(), 1);
    // The value passed is the end that received the bytes, not the one that wrote them.
    EXPECT_EQ(onB->m_lastValue.load(), reinterpret_cast<unsigned long>(&b));
    EXPECT_EQ(onA->m_calls.load(), 0);
    EXPECT_EQ(b.GetSize(), 5u);
    EXPECT_EQ(a.GetSize(), 0u);
    EXPECT_EQ(ReadString(b, 5), "hello");

    EXPECT_EQ(b.Write("back", 4), 4u);
    EXPECT_EQ(onA->m_calls.load(), 1);
    EXPECT_EQ(ReadString(a, 4), "back");
}

TEST(CXStreamPipeTest, CloseOfEitherEndEndsThePair)
{
    CXStreamPipe a;
    CXStreamPipe b;
    ASSERT_TRUE(a.Open(&b).IsOK());
    EXPECT_EQ(a.Write("left", 4), 4u);
    // The end that closes keeps its own queue: b can still read the 4 bytes. A read of 10 then
    // comes back short, and with the writer closed and nothing left queued it sets Eof.
    b.Close();
    EXPECT_FALSE(a.HasCaps(CXStream::STATE_OPEN));
    EXPECT_FALSE(b.HasCaps(CXStream::STATE_OPEN));
    // What was queued is still read, then the end.
    EXPECT_EQ(ReadString(b, 10), "left");
    EXPECT_EQ(b.GetLastResult(), CXResultCode::Eof);
    EXPECT_EQ(ReadString(a, 1), "");
    EXPECT_EQ(a.GetLastResult(), CXResultCode::Eof);
    // Writing into a closed pair goes nowhere.
    EXPECT_EQ(a.Write("x", 1), 0u);

    // The ends can be joined again.
    ASSERT_TRUE(b.Open(&a).IsOK());
    // Open resets the last result of both ends, so the Eof that a got from the closed pair is
    // gone.
    EXPECT_TRUE(a.GetLastResult().IsOK());
    EXPECT_EQ(b.Write("again", 5), 5u);
    EXPECT_EQ(ReadString(a, 5), "again");
}

TEST(CXStreamPipeTest, OpenRefusesAnEndInUse)
{
    CXStreamPipe a;
    CXStreamPipe b;
    CXStreamPipe c;
    ASSERT_TRUE(a.Open(&b).IsOK());
    CXDebugCapture capture;
    // Refused because b is already linked to a. The check comes before either end is changed, so c
    // stays closed too.
    EXPECT_EQ(c.Open(&b), CXResultCode::WrongState);
    EXPECT_TRUE(capture.HasBreak("CXStreamPipe:Open> remoteEnd is already open"));
    EXPECT_FALSE(c.HasCaps(CXStream::STATE_OPEN));
    // The pair a-b is untouched.
    EXPECT_EQ(a.Write("ab", 2), 2u);
    EXPECT_EQ(ReadString(b, 2), "ab");

    // Turned down before the two ends are locked, since both would be the same mutex.
    EXPECT_EQ(c.Open(&c), CXResultCode::ParamErr);
    // Open with no remote only closes.
    EXPECT_TRUE(a.Open(nullptr).IsOK());
    EXPECT_FALSE(b.HasCaps(CXStream::STATE_OPEN));
}

TEST(CXStreamPipeTest, UnjoinedEndWritesNothing)
{
    CXStreamPipe a;
    EXPECT_EQ(a.Write("x", 1), 0u);
    EXPECT_EQ(a.GetSize(), 0u);
}

TEST(CXStreamPipeTest, PartialReadsDoNotCountAsTheEnd)
{
    CXStreamPipe a;
    CXStreamPipe b;
    ASSERT_TRUE(a.Open(&b).IsOK());
    b.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    // With partial reads an empty queue gives 0 bytes at once instead of waiting. As the writer is
    // still open, the short read does not count as the end.
    EXPECT_EQ(ReadString(b, 8), "");
    EXPECT_EQ(a.Write("abc", 3), 3u);
    EXPECT_EQ(ReadString(b, 8), "abc");
    EXPECT_TRUE(b.GetLastResult().IsOK());
    a.Close();
    // The same short read now finds the writer closed and the queue empty, and that is what turns
    // it into Eof.
    EXPECT_EQ(ReadString(b, 8), "");
    EXPECT_EQ(b.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamPipeTest, CloseWakesAWaitingReader)
{
    CXStreamPipe a;
    CXStreamPipe b;
    ASSERT_TRUE(a.Open(&b).IsOK());
    std::string got = "unset";
    std::thread reader([&] { got = ReadString(b, 4); });
    // May come before the reader has started or while it waits for its 4 bytes; the result is the
    // same. A waiting read holds no mutex of the pair, so Close can get in and end it.
    a.Close();
    reader.join();
    EXPECT_EQ(got, "");
    EXPECT_EQ(b.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamPipeTest, DestroyedEndClosesThePair)
{
    CXStreamPipe b;
    {
        // The inner scope destroys a while b lives on; the destructor closes the pair but leaves
        // the 3 bytes queued for b.
        CXStreamPipe a;
        ASSERT_TRUE(a.Open(&b).IsOK());
        EXPECT_EQ(a.Write("bye", 3), 3u);
    }
    EXPECT_FALSE(b.HasCaps(CXStream::STATE_OPEN));
    EXPECT_EQ(ReadString(b, 4), "bye");
    EXPECT_EQ(b.GetLastResult(), CXResultCode::Eof);
}

TEST(CXStreamPipeTest, NotificationMayAnswerOnItsOwnEnd)
{
    CXStreamPipe a;
    CXStreamPipe b;
    auto* echo = new CountingCallback;
    CXCallback hold(echo);
    // Runs inside a.Write on the same thread, so the 4 bytes are already back in the queue of a
    // when that Write returns.
    echo->m_action = [](CXStreamPipe* end) {
        char buffer[16];
        unsigned long long n = end->Read(buffer, end->GetSize());
        EXPECT_EQ(end->Write(buffer, n), n);
    };
    b.SetWriteNotificationCallback(echo);
    ASSERT_TRUE(a.Open(&b).IsOK());
    EXPECT_EQ(a.Write("ping", 4), 4u);
    EXPECT_EQ(ReadString(a, 4), "ping");
}

TEST(CXStreamPipeTest, WritersAndACloserOnOtherThreads)
{
    for (int round = 0; round < 20; ++round) {
        CXStreamPipe a;
        CXStreamPipe b;
        ASSERT_TRUE(a.Open(&b).IsOK());
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
                if (a.Write("0123456789", 10) == 0)
                    break;
        });
        std::thread closer([&] { b.Close(); });
        std::string drained;
        char buffer[64];
        for (;;) {
            unsigned long long n = b.Read(buffer, sizeof buffer);
            drained.append(buffer, n);
            // Without partial reads a short count comes only once the pair is closed, so it ends
            // the loop. If all 200 writes get through, 2000 bytes arrive as 31 full reads and a
            // last one of 16.
            if (n < sizeof buffer)
                break;
        }
        writer.join();
        closer.join();
        // Each write queues its 10 bytes under a mutex that Close needs too, so a close falls
        // between writes and never splits one.
        EXPECT_EQ(drained.size() % 10, 0u);
        EXPECT_FALSE(a.HasCaps(CXStream::STATE_OPEN));
    }
}

TEST(CXStreamPipeTest, BothEndsWritingAndAnsweringOnTwoThreadsNeverWaitForEachOther)
{
    // Each end answers every "p" it receives with a "q" on its own end. Two threads each send pings
    // from one end; the first notifications on both threads meet before they answer, so each thread
    // answers while the other is inside a write the other way.
    constexpr int kPings = 200;
    CXStreamPipe a;
    CXStreamPipe b;
    std::atomic<int> arrived{0};
    auto makeAnswer = [&arrived] {
        auto* answer = new CountingCallback;
        answer->m_action = [&arrived, first = true](CXStreamPipe* end) mutable {
            char buffer[64];
            unsigned long long n = end->Read(buffer, std::min<unsigned long long>(end->GetSize(), sizeof buffer));
            if (first && std::count(buffer, buffer + n, 'p') > 0) {
                first = false;
                ++arrived;
                // The limit keeps a notification from spinning forever when the other end's first
                // ping does not come.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (arrived < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            }
            // Only "p" is answered. Answering "q" as well would make every answer call for
            // another, each nested inside the Write before it.
            for (unsigned long long i = 0; i < n; ++i)
                if (buffer[i] == 'p')
                    end->Write("q", 1);
        };
        return answer;
    };
    CountingCallback* answerA = makeAnswer();
    CountingCallback* answerB = makeAnswer();
    CXCallback holdA(answerA);
    CXCallback holdB(answerB);
    a.SetWriteNotificationCallback(answerA);
    b.SetWriteNotificationCallback(answerB);
    // The answers ask for the size seen a moment earlier; with partial reads they take what is
    // there and do not wait for more.
    a.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    b.SetCaps(CXStream::CAPS_PARTIAL_READ, CXStream::CAPS_PARTIAL_READ);
    ASSERT_TRUE(a.Open(&b).IsOK());

    std::mutex doneLock;
    std::condition_variable doneSignal;
    int done = 0;
    auto pinger = [&](CXStreamPipe* end) {
        for (int i = 0; i < kPings; ++i)
            end->Write("p", 1);
        std::lock_guard<std::mutex> lock(doneLock);
        ++done;
        doneSignal.notify_all();
    };
    std::thread fromA(pinger, &a);
    std::thread fromB(pinger, &b);
    {
        std::unique_lock<std::mutex> lock(doneLock);
        // Waits with a limit before joining, because a join on stuck writers would hang the test
        // run. The 30 seconds leave room for the 5 that a first notification may spend waiting.
        if (!doneSignal.wait_for(lock, std::chrono::seconds(30), [&] { return done == 2; })) {
            // The writers hold each other's locks; nothing can end them.
            fprintf(stderr, "the two writers wait for each other\n");
            std::abort();
        }
    }
    fromA.join();
    fromB.join();
    EXPECT_EQ(arrived.load(), 2);
    // Every ping was answered once (the answers notify too, and stay unanswered).
    EXPECT_EQ(answerA->m_calls.load(), 2 * kPings);
    EXPECT_EQ(answerB->m_calls.load(), 2 * kPings);
}

TEST(CXStreamPipeTest, CloseWaitsForANotificationRunningOnAnotherThread)
{
    CXStreamPipe a;
    // Held by pointer so that the test can destroy this end at a chosen moment.
    auto b = std::make_unique<CXStreamPipe>();
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    auto* slow = new CountingCallback;
    CXCallback hold(slow);
    slow->m_action = [&](CXStreamPipe*) {
        inside = true;
        while (!release)
            std::this_thread::yield();
        returned = true;
    };
    b->SetWriteNotificationCallback(slow);
    ASSERT_TRUE(a.Open(b.get()).IsOK());
    std::thread writer([&] { a.Write("x", 1); });
    // Makes sure the notification is running before the end is destroyed; otherwise there might be
    // nothing to wait for.
    while (!inside)
        std::this_thread::yield();
    // Needs its own thread, as the test thread is blocked in reset until the notification returns.
    // The delay gives reset time to start waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    // The end goes only after its notification has returned.
    b.reset();
    EXPECT_TRUE(returned.load());
    writer.join();
    releaser.join();
    EXPECT_FALSE(a.HasCaps(CXStream::STATE_OPEN));
}

TEST(CXStreamPipeTest, NotificationMayCloseItsOwnEnd)
{
    CXStreamPipe a;
    CXStreamPipe b;
    auto* closer = new CountingCallback;
    CXCallback hold(closer);
    // Close finds one running notification and one on its own thread, so it has no other to wait
    // for and returns.
    closer->m_action = [](CXStreamPipe* end) { end->Close(); };
    b.SetWriteNotificationCallback(closer);
    ASSERT_TRUE(a.Open(&b).IsOK());
    // The byte was queued before the notification ran, so the write still reports 1 although the
    // pair is closed by then.
    EXPECT_EQ(a.Write("x", 1), 1u);
    EXPECT_FALSE(a.HasCaps(CXStream::STATE_OPEN));
    EXPECT_EQ(closer->m_calls.load(), 1);
}
