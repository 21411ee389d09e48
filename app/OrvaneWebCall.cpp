#include "app/OrvaneWebCall.h"

#include "concurrency/CXMessage.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXSpinLock.h"

// What the call and its jobs share. The jobs hold it, never the call or the owner, so either may die
// first. The safe pointer is made and read on the main thread only.
struct OrvaneWebCall::Shared {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    CXSafePointer<CXMessageTarget> owner;
    // The work's abort action. Cancel runs it under the lock, so the work's clearing it waits for the
    // run to end before the work frees what the action touches.
    CXMutex abortMutex;
    std::function<void()> abort;
};

namespace {

std::atomic<int> s_runningWork{0};

} // namespace

bool OrvaneWebCall::Control::IsCancelled() const { return m_shared.cancelled.load(); }

void OrvaneWebCall::Control::SetAbort(std::function<void()> abort)
{
    CXScopeLock<CXMutex> guard(m_shared.abortMutex);
    if (m_shared.cancelled.load()) {
        // Cancel has been and gone: the transfer this guards must not start waiting.
        m_shared.abort = nullptr;
        if (abort)
            abort();
        return;
    }
    m_shared.abort = std::move(abort);
}

int OrvaneWebCall::GetRunningWorkCountForTesting() { return s_runningWork.load(); }

void OrvaneWebCall::Start(CXMessageTarget* owner, Work work)
{
    Cancel();
    auto shared = std::make_shared<Shared>();
    shared->owner = owner;
    m_shared = shared;
    // The cookie is the shared record: the owner never waits on it, and the pool never follows it.
    ++s_runningWork;
    CXWorkerHost::GetSingleton()->EnqueueTask(shared.get(), [shared, work] {
        Control control(*shared);
        HandBack handBack = work(control);
        // No action outlives the work that registered it.
        control.SetAbort(nullptr);
        --s_runningWork;
        if (shared->cancelled.load())
            return;
        CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(shared.get(), [shared, handBack] {
            if (shared->cancelled.load() || !shared->owner.Get())
                return;
            shared->done = true;
            if (handBack)
                handBack();
        });
    });
}

void OrvaneWebCall::Cancel()
{
    if (!m_shared)
        return;
    std::shared_ptr<Shared> shared = std::move(m_shared); // leaves m_shared empty
    CXScopeLock<CXMutex> guard(shared->abortMutex);
    shared->cancelled = true;
    if (shared->abort) {
        std::function<void()> abort = std::move(shared->abort);
        shared->abort = nullptr;
        abort();
    }
}

bool OrvaneWebCall::IsRunning() const { return m_shared && !m_shared->done.load() && !m_shared->cancelled.load(); }
