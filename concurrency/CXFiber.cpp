#include "concurrency/CXFiber.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "foundation/CXSanitizers.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#if KOLM_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#define KOLM_FIBER_ASAN 1
#endif
#if KOLM_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#define KOLM_FIBER_TSAN 1
#endif

namespace {

// The fiber whose context runs on this thread right now.
thread_local CXFiber* s_currentFiber = nullptr;

size_t PageSize()
{
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

} // namespace

CXFiber::CXFiber(std::function<void()> function)
    : m_function(std::move(function)), m_ownerThreadID(CXThread::GetCurrentThreadID()), m_ownerFiber(s_currentFiber)
{
    // First, before any local exists: getcontext returns twice as far as the compiler knows, and
    // locals live across it could be clobbered.
    getcontext(&m_fiberContext);
    // The stack, with one inaccessible page below it so that an overflow faults instead of
    // overwriting whatever lies there.
    size_t page = PageSize();
    m_stackMappingSize = kStackSize + page;
    void* mapping = mmap(nullptr, m_stackMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) {
        CXDebugBreak("CXFiber> cannot map a stack of %zu bytes", m_stackMappingSize);
        m_running = false;
        return;
    }
    m_stackMapping = mapping;
    if (mprotect(m_stackMapping, page, PROT_NONE) != 0)
        CXDebugPrint("CXFiber> cannot protect the stack guard page");

    m_fiberContext.uc_stack.ss_sp = static_cast<char*>(m_stackMapping) + page;
    m_fiberContext.uc_stack.ss_size = kStackSize;
    m_fiberContext.uc_link = nullptr;
    uintptr_t self = reinterpret_cast<uintptr_t>(this);
    // makecontext passes ints: the object's address travels in two halves. The cast through
    // void (*)(void) is the one function-pointer cast the compiler accepts for any signature.
    makecontext(&m_fiberContext, reinterpret_cast<void (*)(void)>(&CXFiber::Trampoline), 2,
                static_cast<unsigned int>(self >> 32), static_cast<unsigned int>(self & 0xFFFFFFFFu));
#if KOLM_FIBER_TSAN
    m_tsanFiber = __tsan_create_fiber(0);
#endif
    m_alive = true;
    // The first slice is granted at once.
    SwitchIn();
}

CXFiber::~CXFiber()
{
    Stop();
    if (m_sleepSuppression != 0)
        CXDebugBreak("~CXFiber> SetShouldCurrentFiberSuppressSleep() calls unbalanced");
    if (m_alive) {
        // Stop() was refused (wrong caller): the fiber's frames are abandoned with its stack.
#if KOLM_FIBER_TSAN
        __tsan_destroy_fiber(m_tsanFiber);
#endif
        munmap(m_stackMapping, m_stackMappingSize);
        m_alive = false;
    }
}

void CXFiber::Trampoline(unsigned int high, unsigned int low)
{
    auto* fiber = reinterpret_cast<CXFiber*>((static_cast<uintptr_t>(high) << 32) | static_cast<uintptr_t>(low));
    fiber->Body();
}

void CXFiber::Body()
{
#if KOLM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &m_callerStackBottom, &m_callerStackSize);
#endif
    m_function();
    // What the function captured goes now, inside the fiber, as a thread delegate would release it.
    m_function = nullptr;
    m_running = false;
    SwitchOut(true);
    // Never resumed: Update() does not switch into a finished fiber.
    abort();
}

void CXFiber::SwitchIn()
{
    m_previousFiber = s_currentFiber;
    s_currentFiber = this;
#if KOLM_FIBER_ASAN
    __sanitizer_start_switch_fiber(&m_fakeStackOwner, m_fiberContext.uc_stack.ss_sp, m_fiberContext.uc_stack.ss_size);
#endif
#if KOLM_FIBER_TSAN
    m_tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
    swapcontext(&m_callerContext, &m_fiberContext);
#if KOLM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(m_fakeStackOwner, nullptr, nullptr);
#endif
    s_currentFiber = m_previousFiber;
}

void CXFiber::SwitchOut(bool finished)
{
#if KOLM_FIBER_ASAN
    __sanitizer_start_switch_fiber(finished ? nullptr : &m_fakeStackFiber, m_callerStackBottom, m_callerStackSize);
#endif
#if KOLM_FIBER_TSAN
    __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
    swapcontext(&m_fiberContext, &m_callerContext);
#if KOLM_FIBER_ASAN
    __sanitizer_finish_switch_fiber(m_fakeStackFiber, &m_callerStackBottom, &m_callerStackSize);
#endif
    (void)finished;
}

bool CXFiber::IsOwnerCaller() const
{
    return CXThread::GetCurrentThreadID() == m_ownerThreadID && s_currentFiber == m_ownerFiber;
}

bool CXFiber::CheckOwnerOrFiber(const char* report) const
{
    if (s_currentFiber == this || IsOwnerCaller())
        return true;
    CXDebugBreak("%s", report);
    return false;
}

void CXFiber::Update()
{
    if (s_currentFiber == this) {
        // Switching into the context that is running would corrupt it.
        CXDebugBreak("CXFiber::Update> called on a fiber");
        return;
    }
    if (s_currentFiber)
        CXDebugBreak("CXFiber::Update> called on a fiber");
    if (!IsOwnerCaller()) {
        CXDebugBreak("CXFiber::Update> called on thread other than owner");
        // A context can only be resumed on the thread that owns it.
        if (CXThread::GetCurrentThreadID() != m_ownerThreadID)
            return;
    }
    if (!m_alive || !m_running)
        return;
    // A fiber blocked in WaitOnEvent gets its next slice once the event is set.
    if (m_waitingOnEvent && !(m_waitEvent && m_waitEvent->IsSet()))
        return;
    SwitchIn();
}

void CXFiber::Stop()
{
    if (!IsOwnerCaller()) {
        CXDebugBreak("CXFiber::Stop> called on thread other than owner");
        return;
    }
    if (s_currentFiber)
        CXDebugBreak("CXFiber::Stop> called on a fiber");
    if (!m_alive)
        return;
    m_stopRequested = true;
    // Newest first; the stack stays as it is.
    for (size_t i = m_cancellation.size(); i > 0; --i) {
        if (i <= m_cancellation.size() && m_cancellation[i - 1])
            m_cancellation[i - 1]();
    }
    while (m_running) {
        Update();
        // A fiber that waits on an event its cancellation has not yet set makes no progress here.
        if (m_running && m_waitingOnEvent)
            CXThread::Sleep(0);
    }
#if KOLM_FIBER_TSAN
    __tsan_destroy_fiber(m_tsanFiber);
    m_tsanFiber = nullptr;
#endif
    munmap(m_stackMapping, m_stackMappingSize);
    m_stackMapping = nullptr;
    m_alive = false;
}

bool CXFiber::IsRunning() const
{
    CheckOwnerOrFiber("CXFiber::IsRunning> called on thread other than owner or fiber");
    return m_running;
}

void CXFiber::Stopping()
{
    if (!CheckOwnerOrFiber("CXFiber::Stopping> called on thread other than owner or fiber"))
        return;
    if (m_alive && m_running)
        m_stopRequested = true;
}

bool CXFiber::WantToExit() const
{
    CheckOwnerOrFiber("CXFiber::WantToExit> called on thread other than owner or fiber");
    return !m_alive || m_stopRequested;
}

CXFiber* CXFiber::GetCurrentFiber()
{
    return s_currentFiber;
}

unsigned long CXFiber::GetEffectiveThreadID()
{
    if (CXFiber* fiber = s_currentFiber)
        return fiber->m_ownerThreadID;
    return CXThread::GetCurrentThreadID();
}

bool CXFiber::Sleep()
{
    CXFiber* fiber = s_currentFiber;
    if (!fiber) {
        CXDebugBreak("CXFiber::Sleep> called from non-fiber");
        CXThread::Sleep(0);
        return false;
    }
    // A fiber on its way out runs straight to its end.
    if (fiber->WantToExit())
        return false;
    fiber->SwitchOut(false);
    return true;
}

void CXFiber::WaitOnEvent(const CXEvent& event)
{
    if (event.IsSet())
        return;
    CXFiber* fiber = s_currentFiber;
    if (fiber && !fiber->WantToExit()) {
        if (fiber->m_sleepSuppression == 0) {
            fiber->m_waitingOnEvent = true;
            fiber->m_waitEvent = &event;
            // Back to the owner; Update() resumes us once the event is set.
            fiber->SwitchOut(false);
            fiber->m_waitingOnEvent = false;
            fiber->m_waitEvent = nullptr;
            return;
        }
        CXDebugBreakOnce("CXFiber::WaitOnEvent> called while flagged as unsafe");
    }
    event.WaitOnEvent();
}

void CXFiber::SetShouldCurrentFiberSuppressSleep(bool suppress)
{
    CXFiber* fiber = s_currentFiber;
    if (!fiber)
        return;
    if (suppress) {
        ++fiber->m_sleepSuppression;
        return;
    }
    if (fiber->m_sleepSuppression == 0) {
        CXDebugBreak("CXFiber::SetShouldCurrentFiberSuppressSleep> underflow");
        return;
    }
    --fiber->m_sleepSuppression;
}

bool CXFiber::ShouldCurrentFiberSleep()
{
    CXFiber* fiber = s_currentFiber;
    return fiber && fiber->m_sleepSuppression == 0;
}

void CXFiber::PushCancellationFunction(std::function<void()> function)
{
    CXFiber* fiber = s_currentFiber;
    if (!fiber) {
        CXDebugBreak("CXFiber::PushCancellationFunction> current thread is not a CXFiber");
        return;
    }
    if (fiber->WantToExit() && function)
        function();
    fiber->m_cancellation.push_back(std::move(function));
}

void CXFiber::PopCancellationFunction()
{
    CXFiber* fiber = s_currentFiber;
    if (!fiber) {
        CXDebugBreak("CXFiber::PopCancellationFunction> current thread is not a CXFiber");
        return;
    }
    if (fiber->m_cancellation.empty()) {
        CXDebugBreak("CXFiber::PopCancellationFunction> cancellation stack is empty");
        return;
    }
    fiber->m_cancellation.pop_back();
}
