/*
 * Applies one difference stream to an old stream on the task's own thread, writing the result to a
 * new stream. Init takes the streams and has to come before StartTask, which does nothing while
 * one is missing. Proc then runs the diff, closes the output and publishes the outcome. Readers
 * share the record under m_lock, and a stop request reaches the diff through its progress
 * callback.
 */
#include "patch/OrvaneTask_ApplyFileDiff.h"

#include "foundation/CXDebug.h"
#include "patch/OrvaneDiff.h"
#include "streams/CXStream.h"

#include <algorithm>

OrvaneTask_ApplyFileDiff::OrvaneTask_ApplyFileDiff() : CXThread(CXString("OrvaneTask_ApplyFileDiff")), m_total(1) {}

OrvaneTask_ApplyFileDiff::~OrvaneTask_ApplyFileDiff()
{
    // The streams go only after the body has returned.
    CXThread::Stop();
}

// Replaces all five fields, so empty arguments also clear the texts of an earlier step or run.
void OrvaneTask_ApplyFileDiff::Publish(int32_t state, float progress, const CXString& status, const CXString& error,
                                       const CXString& detail)
{
    CXScopeLock<CXSpinLock> guard(m_lock);
    m_progressInfo.state = state;
    m_progressInfo.progress = progress;
    m_progressInfo.status = status;
    m_progressInfo.error = error;
    m_progressInfo.detail = detail;
}

void OrvaneTask_ApplyFileDiff::Init(CXStream* oldStream, CXStream* diffStream, CXStream* newStream)
{
    // A body still running uses the old streams through plain pointers, so it has to return before
    // they are replaced.
    CXThread::Stop();
    m_oldStream.reset(oldStream);
    m_diffStream.reset(diffStream);
    m_newStream.reset(newStream);
    unsigned long long size = m_diffStream ? m_diffStream->GetSize() : 0;
    // Proc divides by this, so a missing or empty diff counts as 1. With a size of 400, position
    // 100 gives 0.25.
    m_total = size ? size : 1;
    Publish(ProgressInfo::STATE_READY, 0.0f, CXString("Ready to install."), CXString(), CXString());
}

void OrvaneTask_ApplyFileDiff::StartTask()
{
    if (m_oldStream && m_diffStream && m_newStream)
        Start();
}

void OrvaneTask_ApplyFileDiff::CancelTask()
{
    // A cancel before the start or after the end leaves both thread and record as they are.
    if (IsRunning())
        RequestStop();
}

void OrvaneTask_ApplyFileDiff::GetTaskProgress(ProgressInfo& out) const { CopyProgress(m_lock, m_progressInfo, out); }

void OrvaneTask_ApplyFileDiff::Proc()
{
    Publish(ProgressInfo::STATE_PROGRESS, 0.0f, CXString("Installing..."), CXString(), CXString());
    const double total = static_cast<double>(m_total);
    CXString message;
    CXResultCode result = ApplyDiffFromStream(
        m_oldStream.get(), m_newStream.get(), m_diffStream.get(), message,
        [this, total](unsigned long long position, unsigned long long) {
            const float fraction = static_cast<float>(static_cast<double>(position) / total);
            {
                CXScopeLock<CXSpinLock> guard(m_lock);
                // Progress never steps back: after 0.5, a computed 0.4 leaves 0.5.
                m_progressInfo.progress = std::max(m_progressInfo.progress, fraction);
            }
            return !IsStopRequested();
        });
    m_newStream->Close();
    // A write that failed, also when the rest went out at the close; a stream kind without a close
    // of its own only records that it has none.
    CXResultCode written = m_newStream->GetLastResult();
    // Looked at only when the diff itself succeeded, so an earlier failure or a cancel keeps its
    // own code and message.
    if (result == CXResultCode::OK && written.IsFailure() && written != CXResultCode::NotImplemented) {
        result = written;
        message = CXString::Fromf("OrvaneTask_ApplyFileDiff> writing the new file failed: %d", result.GetCode());
    }
    if (result != CXResultCode::OK) {
        CXDebugPrint("OrvaneTask_ApplyFileDiff::Proc> %s", message.GetCString());
        // A cancel also ends in state 5; only the error text tells it from a failure. The empty
        // status marks the run as over, which OrvaneTestTickUntilEnded waits for.
        Publish(ProgressInfo::STATE_FAILED, 1.0f, CXString(),
                CXString(result == CXResultCode::Cancelled ? "Cancelled." : "Unable to apply the difference."),
                message);
        return;
    }
    Publish(ProgressInfo::STATE_SUCCEEDED, 1.0f, CXString(), CXString(), CXString());
}
