// CXThread: the framework's thread object. A named POSIX thread whose body is Proc(), started with
// Start(), asked to end with Stop() (which also waits for the end), and registered in a process-wide
// table while its body runs, so that any code can find the CXThread of the calling thread and a
// readable name for any thread id.
//
// The same unit owns the cooperative lock: one process-wide mutex that the main thread takes in
// CXInit() and holds until CXKill(), letting go of it only inside Yield() and while it waits in
// Stop(). Threads of the cooperative model (2) hold the same lock for the whole of their body, so at
// most one of them and the main thread run framework code at a time. Free-running threads (model 1,
// the default) never touch it. The idle tick calls Yield(0), the moment a waiting cooperative thread
// can take the lock.
//
// Guarantees: Stop() returns only after the body has returned and the thread has left the table, and
// the body never touches the object after that, so the owner may delete it at once. A thread is a
// generic-event source: kind 0 signals a stop request, kind 1 "not running", kind 2 "running".
//
// Not guaranteed: Stop() does not wake a body that blocks on something else; subclasses whose bodies
// block override Stop() to wake them first. Destroying a thread object whose body still runs is a
// usage error (reported, not survived): owners always Stop() first. Misuse (starting twice, changing
// the model of a running thread, yielding without the cooperative lock) is reported with
// CXDebugBreak and the call goes on with the sound result.
#pragma once

#include "concurrency/CXGenericEvent.h"
#include "concurrency/CXMutex.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXString.h"

#include <atomic>
#include <functional>

class CXThreadDelegate;

// The holder's nesting count of EnterCooperativeModel; only the holder of the lock reads or
// changes it.
extern unsigned int cxCooperativeState;

class CXThread : public CXGenericEventSource {
public:
    // Thread models.
    static constexpr unsigned int kModelFreeRunning = 1;
    static constexpr unsigned int kModelCooperative = 2;
    // Generic-event kinds.
    static constexpr unsigned long kEventStopRequested = 0;
    static constexpr unsigned long kEventNotRunning = 1;
    static constexpr unsigned long kEventRunning = 2;

    explicit CXThread(const CXString& name);
    ~CXThread() override;

    // The thread body. It returns when it is done or once IsStopRequested() turns true.
    virtual void Proc() = 0;
    // Starts the body on a new thread; a thread that is already running is reported and left alone.
    virtual void Start();
    // Asks the body to end and waits until it has, releasing the cooperative lock meanwhile when
    // the caller holds it. Returns at once when the thread is not running. Call it from another
    // thread than the one it stops. Either wait, and the destructor, also wait for the end of the
    // system thread (its thread-local destructors, the libraries' per-thread clean-up), so that
    // nothing of it runs on beside what the caller does next (the process's exit, say).
    virtual void Stop();
    // Waits until the body has ended, without asking it to and without releasing the cooperative
    // lock.
    void WaitForThreadCompletion();

    // pthread_self() of the body's thread; 0 until the body has started.
    unsigned long GetThreadID() const;
    const CXString& GetName() const { return m_name; }
    unsigned int GetThreadModel() const { return m_threadModel; }

    // Meant for a thread that is not running: a change while it runs is reported (and stored, taking
    // effect at the next Start). A model of 0 stores 1.
    void SetThreadModel(unsigned int model);
    void SetThreadPriority(unsigned int priority);
    void SetThreadMinimumStackSize(unsigned long bytes);
    // A background thread gives way to the main thread: as its first act its body switches itself to
    // batch scheduling (it never preempts a thread that wakes) and, when the process asked for one
    // with SetBackgroundNiceness, to that many steps of niceness above the main thread's. Threads it
    // starts inherit both. A refusal by the system leaves the thread as it was; a priority set with
    // SetThreadPriority is not applied to a background thread.
    void SetThreadBackground(bool background);
    bool IsThreadBackground() const { return m_background; }
    // The niceness step of background threads started from now on (0, the default, keeps their
    // share of the processors). A process with an interface asks for kInterfaceBackgroundNiceness, so
    // that its main thread's ticks are not delayed by the work; a process without one keeps the work
    // at full weight. The step is small: two steps leave the work about two thirds of a normal share
    // against other programs' threads (five left a third, and a large patch on a busy machine then
    // held its progress bar still for seconds).
    static void SetBackgroundNiceness(int step);
    static int GetBackgroundNiceness();
    static constexpr int kInterfaceBackgroundNiceness = 2;

    // True from Start() until the body has returned and left the table.
    bool IsRunning() const { return __atomic_load_n(&m_running, __ATOMIC_ACQUIRE); }
    // The body's cancel flag.
    bool IsStopRequested() const { return __atomic_load_n(&m_stopRequested, __ATOMIC_ACQUIRE); }
    // Sets the cancel flag without waiting (a cancel from the body's owner); it only ever goes from
    // false to true while the body runs, and Start() clears it.
    void RequestStop() { __atomic_store_n(&m_stopRequested, true, __ATOMIC_RELEASE); }

    // --- The thread system ---

    // Starts the thread system on the calling thread, which becomes the main thread and takes the
    // cooperative lock. Call it once, on the main thread, before any other thread exists.
    static void CXInit();
    // Stops the thread system: lists threads still allocated (and asks them to stop), then lets go
    // of the main thread's cooperative lock.
    static void CXKill();
    static bool CXIsInitialised();

    static unsigned long GetMainThreadID();
    static bool IsCurrentThreadMainThread();
    // Records the calling thread as the main thread.
    static void MigrateMainThread();
    static unsigned long GetCurrentThreadID();
    // The CXThread whose body runs on the calling thread; null on the main thread and on threads
    // that no CXThread made.
    static CXThread* GetCurrentThread();
    // "<main>", the name of the registered thread or external name, else "<NOT CX THREAD>". The
    // text stays valid as long as the name it points into.
    static const char* GetThreadDebugName(unsigned long threadID);
    // Names for threads that no CXThread made, for reports.
    static void RegisterExternalThreadDebugName(unsigned long threadID, const CXString& name);
    static void UnregisterExternalThreadDebugName(unsigned long threadID);
    // Called by every thread body with (1, name) just before Proc() and (0, name) just after. Set it
    // before threads start.
    static void SetThreadEventHook(void (*hook)(int, const char*));

    // Milliseconds. Sleep never releases the cooperative lock; Sleep(0) yields the processor. A
    // cooperative thread other than the main thread must not sleep (reported).
    static void Sleep(unsigned int milliseconds);
    static void NanoSleep(unsigned long long nanoseconds);
    // Sleeps without any check or change of the cooperative lock.
    static void SleepCoop(unsigned int milliseconds);
    // For the holder of the cooperative lock: releases it, sleeps when milliseconds is above 100
    // (1 to 100 do not sleep), and takes it back, letting a waiting cooperative thread run.
    static void Yield(unsigned int milliseconds);

    static void EnterCooperativeModel();
    static void ExitCooperativeModel();
    // 2 when the caller holds the cooperative lock, else 1.
    static unsigned int GetCurrentThreadModel();
    static bool Debug_IsInCooperativeModel();
    // Threads queued for the cooperative lock, its holder not counted.
    static unsigned int GetCooperativeLockWaitersForTesting();

    // A new CXThreadDelegate running function once, started when start is true. The caller owns
    // and deletes it (its destructor stops it first).
    static CXThreadDelegate* CallFunctionInNewThread(std::function<void()> function, const CXString& name, bool start);

protected:
    CXGenericEvent* InternalCreateGenericEvent(unsigned long kind) const override;

    // Changed under the completion condition's mutex (and by RequestStop); read through the atomic
    // accessors above and by the thread's generic events.
    bool m_running;
    bool m_stopRequested;

private:
    static void* ThreadProc(void* object);
    static void JoinUnjoined(unsigned long& thread);
    static void ReleaseUnjoined(unsigned long& thread);

    CXString m_name;
    // The link in the list of running threads (guarded by the thread-table mutex).
    CXLinkedListNode<CXThread> m_registryLink;
    // Set by the owner, read by the starting thread and the body runner.
    std::atomic<unsigned int> m_threadModel;
    std::atomic<unsigned int> m_priority;
    std::atomic<unsigned long> m_minimumStackSize;
    std::atomic<bool> m_background;
    unsigned long m_threadID;
    // The system thread of the last run until somebody has joined it (0: none), guarded by the
    // completion condition's mutex. A body that has signalled its end still runs its thread's exit
    // (thread-local destructors, the libraries' per-thread clean-up): the wait for its end takes the
    // join, so that none of that is left running beside what the waiter does next.
    unsigned long m_unjoined = 0;
    CXCondition m_completion;
};

// A thread that runs one function object.
class CXThreadDelegate : public CXThread {
public:
    CXThreadDelegate(const CXString& name, std::function<void()> function);
    ~CXThreadDelegate() override;

    // Calls the function once, then destroys it, so that what it captured is released on the thread
    // before the thread finishes.
    void Proc() override;

private:
    std::function<void()> m_function;
};
