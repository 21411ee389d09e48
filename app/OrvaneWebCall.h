// OrvaneWebCall: one piece of a page's background work (a web request, a file hash) run on the worker
// pool, whose result comes back to the main thread at a tick.
//
// Start copies the work to a worker. The work gets its call's Control (the cancel flag, to hand to a
// transfer's progress function, and a place for an action that stops a blocking transfer) and answers
// the hand-back: a function that runs on the main thread, but only while the owner is still alive and
// the call was not cancelled. The owner is held through a safe pointer and the work never touches it,
// so the owner does not wait for the work when it dies: Cancel (also run by the destructor) detaches
// the call at once, runs the work's abort action, and whatever the work still hands back is dropped.
// A web request registers its context's abort, so a request blocked on a server that answers nothing
// (in connecting, in the TLS exchange, in the reply head) ends at once instead of at its time-out: the
// worker is free again, and quitting the program never waits on it. This is what keeps Back or closing
// the window from freezing the window, or a hidden process lingering, for a request's time-outs.
//
// Not guaranteed: work without an abort action (a file hash) runs on, detached, until its own end or
// its next look at the cancel flag. Start and Cancel are main-thread calls; Control is the work's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class CXMessageTarget;

class OrvaneWebCall {
    struct Shared;

public:
    // The call as its work sees it, on the worker.
    class Control {
    public:
        bool IsCancelled() const;
        // The action Cancel runs, on the main thread, to end a transfer that blocks (a context's
        // Abort); null removes it. When the call is already cancelled the action runs at once, here.
        // Setting another action (or null) waits while Cancel runs the one before, so once it returns
        // the work may free whatever that action touched. The action is also dropped when the work
        // returns; it must be quick and must not wait on the work.
        void SetAbort(std::function<void()> abort);

    private:
        friend class OrvaneWebCall;
        explicit Control(Shared& shared) : m_shared(shared) {}
        Shared& m_shared;
    };

    using HandBack = std::function<void()>;
    using Work = std::function<HandBack(Control& control)>;

    OrvaneWebCall() = default;
    OrvaneWebCall(const OrvaneWebCall&) = delete;
    OrvaneWebCall& operator=(const OrvaneWebCall&) = delete;
    ~OrvaneWebCall() { Cancel(); }

    // Cancels a call under way and starts the work for the owner.
    void Start(CXMessageTarget* owner, Work work);
    // Detaches the call under way and runs its work's abort action: its hand-back will not run.
    // Nothing when none runs.
    void Cancel();
    // A call was started and has neither handed back nor been cancelled.
    bool IsRunning() const;

    // Works of every call still running on a worker, detached ones included (for tests).
    static int GetRunningWorkCountForTesting();

private:
    std::shared_ptr<Shared> m_shared;
};
