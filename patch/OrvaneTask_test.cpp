/*
 * Plays both sides of the retry-question protocol: a task thread asks through AskRetryQuestion
 * while the test thread watches the record and answers or cancels. The two sides share one record
 * under a spin lock, and the outcome comes back through an atomic. A run goes from Ask to a wait
 * for the question state, then to an answer or a stop, and the thread must have finished before
 * its result is checked. The cases cover yes, no, reused texts, questions that are skipped, and
 * cancels before, during and together with an answer.
 */
#include "patch/OrvaneTask.h"

#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

typedef OrvaneTask::ProgressInfo Info;

// A task whose body asks retry questions, so that the protocol can be driven from the test as the
// patch page drives a real task.
class QuestionTask : public OrvaneTask, public CXThread {
public:
    QuestionTask() : CXThread(CXString("QuestionTask")) {}
    // The thread runs m_body and uses the lock and record of this class, which are destroyed
    // before the CXThread base, so it has to end here. This also covers a test that an ASSERT
    // leaves early.
    ~QuestionTask() override { Stop(); }

    void GetTaskProgress(ProgressInfo& out) const override { CopyProgress(m_lock, m_record, out); }
    void SetRetryResponse(bool retry) override { AnswerRetryQuestion(m_lock, m_record, retry); }

    // Asks once on the task's thread (after waitForCancel, once the cancel flag is set); the answer
    // lands in m_answer.
    void Ask(int32_t stateBefore, bool ignoreFailure, const char* error, const char* detail, bool waitForCancel = false)
    {
        {
            CXScopeLock<CXSpinLock> guard(m_lock);
            m_record.state = stateBefore;
        }
        // The lambda copies the pointers error and detail, not their texts, so both must outlive
        // the run; string literals do. The earlier run must be over before Ask is called again,
        // because m_body is replaced without the lock.
        m_body = [=, this] {
            while (waitForCancel && !IsStopRequested())
                CXThread::Sleep(1);
            m_answer.store(AskRetryQuestion(m_lock, m_record, *this, ignoreFailure, CXString(error), CXString(detail))
                               ? 1
                               : 0);
        };
        // Reset before Start, so that an answer left from an earlier run cannot pass for this one:
        // -1 is no answer yet, 0 no, 1 yes.
        m_answer.store(-1);
        Start();
    }
    void Proc() override { m_body(); }

    CXSpinLock m_lock;
    Info m_record;
    std::function<void()> m_body;
    std::atomic<int> m_answer{-1};
};

class OrvaneTaskRetry : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrvaneTestInitFramework();
        OrvaneTask::SetRetryPollIntervalForTesting(2);
    }
    static void TearDownTestSuite() { OrvaneTask::SetRetryPollIntervalForTesting(0); }

    QuestionTask m_task;
};

TEST_F(OrvaneTaskRetry, ANewRecordIsEmptyAndAnswersOutsideAQuestionChangeNothing)
{
    Info record;
    m_task.GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_NOT_STARTED);
    EXPECT_EQ(record.progress, 0.0f);
    EXPECT_TRUE(record.status.IsEmpty() && record.error.IsEmpty() && record.detail.IsEmpty());
    for (int32_t state : {0, 1, 2, 3, 4, 5, 7}) {
        // No thread is running in this test, so the record can be written without the lock.
        m_task.m_record.state = state;
        m_task.SetRetryResponse(true);
        m_task.SetRetryResponse(false);
        m_task.GetTaskProgress(record);
        EXPECT_EQ(record.state, state);
    }
}

TEST_F(OrvaneTaskRetry, YesAndNoRestoreTheEarlierState)
{
    for (bool answer : {true, false}) {
        SCOPED_TRACE(answer);
        m_task.Ask(Info::STATE_PROGRESS, false, "the error", "the detail");
        Info record = OrvaneTestWaitForState(m_task, Info::STATE_RETRY_QUESTION);
        ASSERT_EQ(record.state, Info::STATE_RETRY_QUESTION);
        EXPECT_EQ(std::string(record.error.GetCString()), "the error");
        EXPECT_EQ(std::string(record.detail.GetCString()), "the detail");
        m_task.SetRetryResponse(answer);
        m_task.GetTaskProgress(record);
        // The page sees its answer until the task's next poll.
        EXPECT_EQ(record.state, answer ? Info::STATE_RETRY_ACCEPTED : Info::STATE_FAILED);
        // The answer and the restored state are certain only once the body has returned.
        m_task.WaitForThreadCompletion();
        EXPECT_EQ(m_task.m_answer.load(), answer ? 1 : 0);
        m_task.GetTaskProgress(record);
        EXPECT_EQ(record.state, Info::STATE_PROGRESS);
        // The texts of the question stay.
        EXPECT_EQ(std::string(record.error.GetCString()), "the error");
    }
}

TEST_F(OrvaneTaskRetry, AnEmptyErrorKeepsTheTextsOfTheEarlierQuestion)
{
    m_task.m_record.error = CXString("first error");
    m_task.m_record.detail = CXString("first detail");
    // An empty error keeps both old texts, so the detail given here is dropped although it is not
    // empty.
    m_task.Ask(Info::STATE_BUSY, false, "", "ignored detail");
    Info record = OrvaneTestWaitForState(m_task, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(std::string(record.error.GetCString()), "first error");
    EXPECT_EQ(std::string(record.detail.GetCString()), "first detail");
    m_task.SetRetryResponse(true);
    m_task.WaitForThreadCompletion();
    EXPECT_EQ(m_task.m_answer.load(), 1);
}

TEST_F(OrvaneTaskRetry, TheIgnoreFlagAndACancelAnswerNoWithoutAsking)
{
    m_task.Ask(Info::STATE_PROGRESS, true, "never shown", "");
    m_task.Stop();
    EXPECT_EQ(m_task.m_answer.load(), 0);

    // Cancelled before the question: Stop sets the flag, the body then asks.
    m_task.Ask(Info::STATE_PROGRESS, false, "never shown", "", true);
    m_task.Stop();
    EXPECT_EQ(m_task.m_answer.load(), 0);

    Info record;
    m_task.GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_PROGRESS);
    // A question leaves its texts in the record, so an empty error shows that neither run posted
    // one.
    EXPECT_TRUE(record.error.IsEmpty());
}

TEST_F(OrvaneTaskRetry, ACancelEndsAWaitingQuestionWithNo)
{
    m_task.Ask(Info::STATE_BUSY, false, "waiting", "");
    // Without this wait the stop could come before the question, which is the case of the previous
    // test.
    ASSERT_EQ(OrvaneTestWaitForState(m_task, Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);
    m_task.Stop(); // sets the cancel flag and waits for the body
    EXPECT_EQ(m_task.m_answer.load(), 0);
    Info record;
    m_task.GetTaskProgress(record);
    EXPECT_EQ(record.state, Info::STATE_BUSY);
}

TEST_F(OrvaneTaskRetry, AYesThatMeetsACancelIsNo)
{
    m_task.Ask(Info::STATE_BUSY, false, "waiting", "");
    ASSERT_EQ(OrvaneTestWaitForState(m_task, Info::STATE_RETRY_QUESTION).state, Info::STATE_RETRY_QUESTION);
    {
        // Both land before the task's next poll.
        CXScopeLock<CXSpinLock> guard(m_task.m_lock);
        // Written directly, since this thread already holds the lock that SetRetryResponse hands
        // on. RequestStop only sets the flag; Stop would wait here for a body that needs the same
        // lock.
        m_task.m_record.state = Info::STATE_RETRY_ACCEPTED;
        m_task.RequestStop();
    }
    m_task.Stop();
    // The record said yes, yet the cancel wins and the answer is 0.
    EXPECT_EQ(m_task.m_answer.load(), 0);
}

} // namespace
