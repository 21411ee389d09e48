// OrvaneWebCall: one piece of a page's background work (a web request, a file hash) run on the worker
// pool, whose result comes back to the main thread at a tick.
//
// Start copies the work to a worker. The work gets a cancel flag (to hand to a transfer's progress
// function) and answers the hand-back: a function that runs on the main thread, but only while the
// owner is still alive and the call was not cancelled. The owner is held through a safe pointer and
// the work never touches it, so the owner does not wait for the work when it dies: Cancel (also run by
// the destructor) detaches the call at once, the transfer stops at its next progress report, and
// whatever the work still hands back is dropped. This is what keeps Back or closing the window from
// freezing the window for a request's connection and read time-outs.
//
// Not guaranteed: a request blocked in connecting or in the TLS exchange ends only with its time-out;
// it then runs on, detached, on its worker. Start and Cancel are main-thread calls.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class CXMessageTarget;

class OrvaneWebCall {
public:
    using HandBack = std::function<void()>;
    using Work = std::function<HandBack(const std::atomic<bool>& cancelled)>;

    OrvaneWebCall() = default;
    OrvaneWebCall(const OrvaneWebCall&) = delete;
    OrvaneWebCall& operator=(const OrvaneWebCall&) = delete;
    ~OrvaneWebCall() { Cancel(); }

    // Cancels a call under way and starts the work for the owner.
    void Start(CXMessageTarget* owner, Work work);
    // Detaches the call under way: its hand-back will not run. Nothing when none runs.
    void Cancel();
    // A call was started and has neither handed back nor been cancelled.
    bool IsRunning() const;

    // Works of every call still running on a worker, detached ones included (for tests).
    static int GetRunningWorkCountForTesting();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
