/*
 * Runs the difference-applying task on in-memory streams and judges it by the progress record it
 * publishes and, on success, by the bytes written. Each test hands three heap streams to Init,
 * which makes the task their owner, then calls StartTask and polls until state 4 or 5. Where
 * timing matters, the old file is a stream whose reads block until the test opens a gate. That
 * holds the task's thread inside a copy while the test cancels or destroys the task.
 */
#include "patch/OrvaneTask_ApplyFileDiff.h"

#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace orvane_test;

namespace {

std::string S(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

// The caller owns the returned buffer until Init takes it. It holds its own bytes, so a temporary
// string may be passed.
CXStreamStaticBuffer* Copy(const std::string& bytes) { return CXStreamStaticBuffer::Copy(bytes.data(), bytes.size()); }

// A read-only stream over a copy of some bytes whose reads wait until it is opened up (no window, so
// every read comes through here).
class GatedStream : public CXStream {
public:
    explicit GatedStream(const std::string& bytes)
        : CXStream(CAPS_READ | CAPS_SIZE | CAPS_SEEK | CAPS_TELL | STATE_OPEN), m_bytes(bytes) {}
    unsigned long long GetSize() const override { return m_bytes.size(); }
    unsigned long long VirtualRead(void* dst, unsigned long long size) override
    {
        // Set before the wait, so a test that sees it knows the task's thread has reached a read
        // and cannot leave it while the gate is shut.
        m_waiting.store(true);
        while (!m_open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        unsigned long long position = m_cacheBufferOffset;
        // Clipped to what is left: 10 bytes asked at position 995 of 1000 give 5 and the Eof
        // result. At or past the end it gives 0, which also keeps the subtraction from wrapping.
        unsigned long long n = position < m_bytes.size() ? std::min<unsigned long long>(size, m_bytes.size() - position) : 0;
        memcpy(dst, m_bytes.data() + position, n);
        m_cacheBufferOffset += n;
        if (n < size)
            SetLastResult(CXResultCode::Eof);
        return n;
    }
    long long VirtualSeekSet(long long position) override
    {
        m_cacheBufferOffset = static_cast<unsigned long long>(position);
        return position;
    }

    // Atomic because the test's threads and the task's thread share both flags. Neither is set
    // back to false, so once opened the gate lets every later read straight through.
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_waiting{false};

private:
    std::string m_bytes;
};

class ApplyFileDiffTest : public testing::Test {
protected:
    void SetUp() override { OrvaneTestInitFramework(); }
};

TEST_F(ApplyFileDiffTest, StartBeforeInitDoesNothing)
{
    OrvaneTask_ApplyFileDiff task;
    task.StartTask();
    OrvaneTask::ProgressInfo record;
    task.GetTaskProgress(record);
    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_NOT_STARTED);
    EXPECT_EQ(record.progress, 0.0f);
    EXPECT_TRUE(record.status.IsEmpty());
}

TEST_F(ApplyFileDiffTest, AppliesWithProgressThatNeverGoesBack)
{
    std::mt19937 random(8);
    std::string old = RandomBytes(random, 1 << 20);
    std::string diff;
    std::string expected;
    size_t position = 0;
    // Each round uses 300 old bytes and yields 203 new ones. With 1048576 bytes it runs 3495
    // times, and the last 76 old bytes appear in neither the difference nor the expected result.
    while (position + 300 < old.size()) {
        diff += CopyRecord(200) + ReplaceRecord(100, "lit");
        expected += old.substr(position, 200) + "lit";
        position += 300;
    }
    OrvaneTask_ApplyFileDiff task;
    // The task deletes this stream with itself, so the pointer may be read below only while the
    // task is still in scope.
    auto* output = new CXStreamDynamicBuffer();
    task.Init(Copy(old), Copy(diff), output);
    OrvaneTask::ProgressInfo record;
    task.GetTaskProgress(record);
    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_READY);
    EXPECT_EQ(S(record.status), "Ready to install.");

    task.StartTask();
    float last = 0.0f;
    std::vector<int32_t> states;
    for (;;) {
        task.GetTaskProgress(record);
        EXPECT_GE(record.progress, last);
        last = record.progress;
        // Records changes of state only. Polling can miss a short-lived state, so the check at the
        // end limits which states may appear and does not demand that 3 was seen.
        if (states.empty() || states.back() != record.state)
            states.push_back(record.state);
        if (record.state == OrvaneTask::ProgressInfo::STATE_SUCCEEDED || record.state == OrvaneTask::ProgressInfo::STATE_FAILED)
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_SUCCEEDED);
    EXPECT_EQ(record.progress, 1.0f);
    EXPECT_TRUE(record.status.IsEmpty());
    EXPECT_EQ(Contents(*output), expected);
    for (int32_t state : states)
        EXPECT_TRUE(state == 1 || state == 3 || state == 4) << state;
}

TEST_F(ApplyFileDiffTest, ADifferenceThatCannotBeAppliedFails)
{
    const std::string old = "0123456789";
    struct Row {
        const char* name;
        std::string diff;
        std::string detail;
    } rows[] = {
        {"UnknownCommand", CopyRecord(2) + std::string("\x02", 1) + CopyRecord(2), "ApplyDiffFromStream> unknown command: 2"},
        {"ShortCopy", CopyRecord(11), "ApplyDiffFromStream> copy(11) returned -3"},
        {"TruncatedRecord", CopyRecord(2).substr(0, 3), "ApplyDiffFromStream> error on input stream: -3"},
    };
    for (const Row& row : rows) {
        OrvaneTask_ApplyFileDiff task;
        task.Init(Copy(old), Copy(row.diff), new CXStreamDynamicBuffer());
        task.StartTask();
        OrvaneTask::ProgressInfo record = OrvaneTestWaitFor(task, [](int32_t s) { return s == 4 || s == 5; });
        EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_FAILED) << row.name;
        // A failure also ends at progress 1, so only the state tells it from a success.
        EXPECT_EQ(record.progress, 1.0f) << row.name;
        EXPECT_EQ(S(record.error), "Unable to apply the difference.") << row.name;
        EXPECT_EQ(S(record.detail), row.detail) << row.name;
    }
}

TEST_F(ApplyFileDiffTest, CancelStopsAtTheNextRecord)
{
    const std::string old(1000, 'o');
    std::string diff;
    // 100 copies of 10 bytes use up exactly the 1000 old bytes. The difference is valid, so a
    // failure here comes from the cancel.
    for (int i = 0; i < 100; ++i)
        diff += CopyRecord(10);
    auto* gated = new GatedStream(old);
    OrvaneTask_ApplyFileDiff task;
    task.Init(gated, Copy(diff), new CXStreamDynamicBuffer());
    task.StartTask();
    while (!gated->m_waiting.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The cancel must come before the gate opens. In the other order the thread could apply the
    // remaining records and succeed before the flag is set.
    task.CancelTask();
    gated->m_open.store(true);
    OrvaneTask::ProgressInfo record = OrvaneTestWaitFor(task, [](int32_t s) { return s == 4 || s == 5; });
    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_FAILED);
    EXPECT_EQ(S(record.error), "Cancelled.");
}

TEST_F(ApplyFileDiffTest, DestroyingARunningTaskWaitsForIt)
{
    auto* gated = new GatedStream(std::string(100, 'o'));
    {
        OrvaneTask_ApplyFileDiff task;
        task.Init(gated, Copy(CopyRecord(100)), new CXStreamDynamicBuffer());
        task.StartTask();
        while (!gated->m_waiting.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The task's destructor blocks this thread until the pending read returns, so another
        // thread has to open the gate.
        std::thread opener([gated] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gated->m_open.store(true);
        });
        // Joining here would open the gate before the destructor runs, and destroying a joinable
        // std::thread ends the program. The stream outlives the store, because the body cannot
        // return until the gate is open.
        opener.detach();
    }
    // The task (and the gated stream) are gone only after the body returned; reaching here without a
    // sanitizer report is the test.
    SUCCEED();
}

}  // namespace
