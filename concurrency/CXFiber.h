// CXFiber: a function that runs in slices under the control of the code that made it (its owner),
// like a coroutine. The owner gives the fiber a slice with Update(); the fiber hands control back
// with the static CXFiber::Sleep(), by blocking in CXFiber::WaitOnEvent, or by returning. At any
// moment exactly one of the owner and the fiber runs.
//
// A fiber is a separate execution context with its own stack (ucontext), switched to and from on
// the owner's thread; it is not a thread. Code running inside a fiber therefore runs on its owner's
// thread and holds whatever that thread holds (the cooperative lock included), and
// GetEffectiveThreadID() there is the owner's thread id.
//
// The static queries work everywhere: outside a fiber they behave as on an ordinary thread
// (GetCurrentFiber() is null, Sleep() reports and yields the processor, WaitOnEvent simply waits),
// which is how the worker pool uses them.
//
// Guarantees: the fiber's function runs to its end before Stop() (and the destructor) returns; the
// cancellation functions a fiber pushed are called, newest first, when it is asked to stop.
// Not guaranteed: a fiber that never returns, sleeps or waits keeps its owner blocked in Update().
// Operations meant for the owner, called from elsewhere, are reported and (where the text says so)
// refused. The fiber's stack is fixed (kStackSize): deep recursion inside a fiber overflows into a
// guard page and crashes.
#pragma once

#include "concurrency/CXEvent.h"
#include "foundation/CXBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <ucontext.h>

class CXFiber : public CXNonCopyable {
public:
    static constexpr size_t kStackSize = 1024 * 1024;

    // Makes the fiber and gives it its first slice at once; returns when it first hands back.
    explicit CXFiber(std::function<void()> function);
    ~CXFiber();

    // Owner only: one more slice (nothing when the fiber has finished or waits on an event that is
    // not yet set).
    void Update();
    // Owner only: asks the fiber to stop, calls its cancellation functions (newest first) and lets
    // it run until its function returns.
    void Stop();
    // True until the fiber's function has returned.
    bool IsRunning() const;
    // Asks the fiber to stop, without waiting.
    void Stopping();
    // True when the fiber has been stopped or asked to stop.
    bool WantToExit() const;

    // The fiber running on the calling thread now, or null.
    static CXFiber* GetCurrentFiber();
    // Inside a fiber, the id of the thread that made it; elsewhere the caller's thread id.
    static unsigned long GetEffectiveThreadID();
    // Inside a fiber: hands control back to the owner until the next Update(); answers true. When
    // the fiber is asked to stop it returns false at once. Outside a fiber: reported, yields the
    // processor, answers false.
    static bool Sleep();
    // Waits until the event is set; inside a fiber the owner runs meanwhile.
    static void WaitOnEvent(const CXEvent& event);
    // Inside a fiber: true marks a stretch in which the fiber must not hand control back (nested
    // counts); WaitOnEvent there blocks the thread instead. Outside a fiber: nothing.
    static void SetShouldCurrentFiberSuppressSleep(bool suppress);
    // Inside a fiber with no suppression: true. Elsewhere false.
    static bool ShouldCurrentFiberSleep();
    // Inside a fiber: pushes a function to call when the fiber is asked to stop (called at once too
    // when that has already happened).
    static void PushCancellationFunction(std::function<void()> function);
    static void PopCancellationFunction();

private:
    static void Trampoline(unsigned int high, unsigned int low);
    void Body();
    // Owner side: switch into the fiber and come back when it hands over.
    void SwitchIn();
    // Fiber side: switch back to the owner; finished means for good.
    void SwitchOut(bool finished);
    bool IsOwnerCaller() const;
    bool CheckOwnerOrFiber(const char* report) const;

    std::function<void()> m_function;
    // The fiber exists from construction until Stop(); its stack and context go with it.
    bool m_alive = false;
    bool m_stopRequested = false;
    bool m_running = true;
    bool m_waitingOnEvent = false;
    const CXEvent* m_waitEvent = nullptr;
    uint32_t m_sleepSuppression = 0;
    std::vector<std::function<void()>> m_cancellation;

    // The owner: its thread and the fiber it ran in when it made this one (null: none).
    unsigned long m_ownerThreadID;
    CXFiber* m_ownerFiber;
    // The fiber current on this thread when Update() switched in, restored on the way back.
    CXFiber* m_previousFiber = nullptr;

    ucontext_t m_fiberContext;
    ucontext_t m_callerContext;
    void* m_stackMapping = nullptr;
    size_t m_stackMappingSize = 0;

    // Sanitizer bookkeeping for context switches: each sanitizer build uses its own, ordinary builds none.
    [[maybe_unused]] void* m_fakeStackOwner = nullptr;
    [[maybe_unused]] void* m_fakeStackFiber = nullptr;
    [[maybe_unused]] const void* m_callerStackBottom = nullptr;
    [[maybe_unused]] size_t m_callerStackSize = 0;
    [[maybe_unused]] void* m_tsanFiber = nullptr;
    [[maybe_unused]] void* m_tsanCaller = nullptr;
};
