#include "app/OrvaneWebCall.h"

#include "concurrency/CXMessage.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXWorkerHost.h"

// What the call and its jobs share. The jobs hold it, never the call or the owner, so either may die
// first. The safe pointer is made and read on the main thread only.
struct OrvaneWebCall::Shared {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    CXSafePointer<CXMessageTarget> owner;
};

namespace {

std::atomic<int> s_runningWork{0};

} // namespace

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
        HandBack handBack = work(shared->cancelled);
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
    if (m_shared)
        m_shared->cancelled = true;
    m_shared.reset();
}

bool OrvaneWebCall::IsRunning() const { return m_shared && !m_shared->done.load() && !m_shared->cancelled.load(); }
