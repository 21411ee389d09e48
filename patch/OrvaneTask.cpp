/*
 * Supplies defaults for concrete tasks and the retry handshake they share. The task's thread and
 * the answering side meet in the record's state, under the caller's lock: one writes 6 and polls,
 * the other turns 6 into 7 or 5, and the poller then puts the earlier state back. Both must
 * therefore be given the same lock and record.
 */
#include "patch/OrvaneTask.h"

#include "concurrency/CXThread.h"
#include "system/CXLocalisedString.h"

#include <atomic>

namespace {

constexpr unsigned int kRetryPollMilliseconds = 100;
// Atomic because a test may change it while a task's thread polls; relaxed is enough, as no other
// data depends on it.
std::atomic<unsigned int> s_retryPollMilliseconds{kRetryPollMilliseconds};

} // namespace

OrvaneTask::~OrvaneTask() {}

bool OrvaneTask::SetTaskFilepath(const CXFilePath&) { return true; }

CXString OrvaneTask::CauseText(CXResultCode result, int error)
{
    return CXLocalisedStringOr("$orvane_task_failure_cause", "Cause: $1.", {CXLocalisedCauseText(result, error)});
}

bool OrvaneTask::SetTaskFolder(const OrvaneTargetFolder&) { return false; }

void OrvaneTask::StartTask() {}

void OrvaneTask::CancelTask() {}

bool OrvaneTask::HasEnded() const { return true; }

void OrvaneTask::SetRetryResponse(bool) {}

void OrvaneTask::SetRetryPollIntervalForTesting(unsigned int milliseconds)
{
    s_retryPollMilliseconds.store(milliseconds ? milliseconds : kRetryPollMilliseconds, std::memory_order_relaxed);
}

bool OrvaneTask::AskRetryQuestion(const CXSpinLock& lock, ProgressInfo& record, const CXThread& thread,
                                  bool ignoreFailure, const CXString& error, const CXString& detail)
{
    if (thread.IsStopRequested() || ignoreFailure)
        return false;

    lock.LockMutex();
    const int32_t before = record.state;
    record.state = ProgressInfo::STATE_RETRY_QUESTION;
    if (!error.IsEmpty()) {
        record.error = error;
        record.detail = detail;
    }
    bool retry;
    for (;;) {
        if (record.state == ProgressInfo::STATE_RETRY_ACCEPTED) {
            // A stop request outranks an accepted retry, so a cancelled task does not repeat the
            // step.
            retry = !thread.IsStopRequested();
            break;
        }
        if (record.state != ProgressInfo::STATE_RETRY_QUESTION || thread.IsStopRequested()) {
            retry = false;
            break;
        }
        // Never sleep with the lock: the page needs it to answer.
        lock.UnlockMutex();
        CXThread::Sleep(s_retryPollMilliseconds.load(std::memory_order_relaxed));
        lock.LockMutex();
    }
    // This also replaces the 5 of a "no": asked from state 3, the record goes 3, 6, 5, 3, and the
    // caller has to publish its own failure.
    record.state = before;
    lock.UnlockMutex();
    return retry;
}

void OrvaneTask::AnswerRetryQuestion(const CXSpinLock& lock, ProgressInfo& record, bool retry)
{
    CXScopeLock<CXSpinLock> guard(lock);
    // A late or second answer finds a state other than 6 and is dropped, so it cannot overwrite
    // what the task has published since.
    if (record.state == ProgressInfo::STATE_RETRY_QUESTION)
        record.state = retry ? ProgressInfo::STATE_RETRY_ACCEPTED : ProgressInfo::STATE_FAILED;
}

void OrvaneTask::CopyProgress(const CXSpinLock& lock, const ProgressInfo& record, ProgressInfo& out)
{
    CXScopeLock<CXSpinLock> guard(lock);
    out = record;
}
