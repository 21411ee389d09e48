#include "concurrency/CXThread.h"

#include "foundation/CXDebug.h"
#include "foundation/CXRandom.h"
#include "foundation/CXStackTrace.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXSystemCall.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

unsigned int cxCooperativeState = 0;

namespace {

// The cooperative lock. A first-come, first-served lock rather than a bare mutex: when its holder
// releases it and asks for it straight back (Yield(0)), a thread that was already waiting gets it
// first, which is the whole point of the idle tick's yield.
class CooperativeLock {
public:
    bool Init()
    {
        bool ok = pthread_mutex_init(&m_mutex, nullptr) == 0;
        pthread_cond_init(&m_turn, nullptr);
        return ok;
    }
    void Lock()
    {
        pthread_mutex_lock(&m_mutex);
        uint64_t ticket = m_nextTicket++;
        while (ticket != m_serving)
            pthread_cond_wait(&m_turn, &m_mutex);
        pthread_mutex_unlock(&m_mutex);
    }
    void Unlock()
    {
        pthread_mutex_lock(&m_mutex);
        ++m_serving;
        pthread_cond_broadcast(&m_turn);
        pthread_mutex_unlock(&m_mutex);
    }
    // Threads waiting for the lock, the holder not counted.
    unsigned int Waiters()
    {
        pthread_mutex_lock(&m_mutex);
        uint64_t queued = m_nextTicket - m_serving;
        pthread_mutex_unlock(&m_mutex);
        return queued > 0 ? static_cast<unsigned int>(queued - 1) : 0;
    }

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_turn = PTHREAD_COND_INITIALIZER;
    uint64_t m_nextTicket = 0;
    uint64_t m_serving = 0;
};

// The thread tables, guarded by cxThreadMutex. Made on first use and never destroyed, so that
// threads that outlive the main function can still leave them.
struct ThreadTables {
    // cxThreadList: the threads whose body runs; a thread is inserted at the head.
    CXLinkedListHead<CXThread> threadList;
    std::map<unsigned long, CXThread*> threadsByID;
    std::map<unsigned long, CXString> externalThreadDebugName;
};

ThreadTables& Tables()
{
    static ThreadTables* s_tables = new ThreadTables;
    return *s_tables;
}

pthread_mutex_t cxThreadMutex = PTHREAD_MUTEX_INITIALIZER;
CooperativeLock cxCooperativeThreadMutex;
bool s_mutexesMade = false;
std::atomic<unsigned long> cxMainThread{0};
std::atomic<bool> cxThreadInitialised{false};
// The holder of the cooperative lock, 0 when nobody holds it. Any thread reads it to learn whether
// it is the holder; only the holder changes it.
std::atomic<unsigned long> cxCurrentCooperativeThread{0};
std::atomic<void (*)(int, const char*)> s_notificationCallback{nullptr};
std::atomic<bool> s_reportedUnknownThread{false};

class TableLock {
public:
    TableLock() { pthread_mutex_lock(&cxThreadMutex); }
    ~TableLock() { pthread_mutex_unlock(&cxThreadMutex); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
};

unsigned long Self() { return static_cast<unsigned long>(pthread_self()); }

bool CallerHoldsCooperativeLock() { return cxCurrentCooperativeThread.load(std::memory_order_acquire) == Self(); }

// Releases the cooperative lock, remembering the holder's nesting count. A caller that does not
// hold it is reported and nothing is released: unlocking somebody else's hold would let two threads
// in at once.
bool SuspendCooperativeState(unsigned int* remembered)
{
    if (!CallerHoldsCooperativeLock()) {
        CXDebugBreak("CXThread::SuspendCooperativeState> not in cooperative state");
        return false;
    }
    *remembered = cxCooperativeState;
    cxCurrentCooperativeThread.store(0, std::memory_order_release);
    cxCooperativeThreadMutex.Unlock();
    return true;
}

void ResumeCooperativeState(unsigned int count)
{
    if (CallerHoldsCooperativeLock()) {
        // Taking it again would wait for ourselves forever.
        CXDebugBreak("CXThread::ResumeCooperativeState> already in cooperative state");
        return;
    }
    cxCooperativeThreadMutex.Lock();
    if (cxCurrentCooperativeThread.load(std::memory_order_acquire) != 0)
        CXDebugBreak("CXThread::ResumeCooperativeState> cooperative threading error");
    cxCurrentCooperativeThread.store(Self(), std::memory_order_release);
    cxCooperativeState = count;
}

void SelectSleep(unsigned int milliseconds)
{
    timeval tv;
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    select(0, nullptr, nullptr, nullptr, &tv);
}

// The name of a registered or external thread; the caller holds the table lock.
const char* LookUpNameLocked(unsigned long threadID)
{
    ThreadTables& tables = Tables();
    auto thread = tables.threadsByID.find(threadID);
    if (thread != tables.threadsByID.end())
        return thread->second->GetName().GetCString();
    auto external = tables.externalThreadDebugName.find(threadID);
    if (external != tables.externalThreadDebugName.end())
        return external->second.GetCString();
    return "<NOT CX THREAD>";
}

// The foundation's thread checks keep the name past the table lock, so they get a copy taken under
// it (in a buffer of the calling thread).
const char* ThreadDebugNameForFoundation(unsigned long threadID)
{
    thread_local std::string s_name;
    if (threadID == cxMainThread.load(std::memory_order_acquire)) {
        s_name = "<main>";
    } else {
        TableLock lock;
        s_name = LookUpNameLocked(threadID);
    }
    return s_name.c_str();
}

// Lets the foundation's thread checks name threads as soon as this unit is part of the program.
struct InstallThreadDebugNames {
    InstallThreadDebugNames() { CXSetThreadDebugNameFunction(&ThreadDebugNameForFoundation); }
} s_installThreadDebugNames;

} // namespace

// ---------------------------------------------------------------------------------------------
// The thread object

CXThread::CXThread(const CXString& name)
    : m_running(false),
      m_stopRequested(false),
      m_name(name),
      m_registryLink(this),
      m_threadModel(kModelFreeRunning),
      m_priority(0),
      m_minimumStackSize(0),
      m_background(false),
      m_threadID(0)
{
}

CXThread::~CXThread()
{
    // The events watch this object's flags: they go first, while the flags still exist.
    DeleteGenericEvents();
    if (IsRunning())
        CXDebugBreak("~CXThread> Thread was not stopped.");
    // A run that ended by itself and was never waited for: its thread goes now (it touches this
    // object no more), or on its own when it is still running.
    m_completion.LockMutex();
    if (IsRunning())
        ReleaseUnjoined(m_unjoined);
    else
        JoinUnjoined(m_unjoined);
    m_completion.UnlockMutex();
    TableLock lock;
    if (m_registryLink.IsInList())
        Tables().threadList.Remove(&m_registryLink);
}

unsigned long CXThread::GetThreadID() const { return __atomic_load_n(&m_threadID, __ATOMIC_ACQUIRE); }

void CXThread::SetThreadModel(unsigned int model)
{
    if (IsRunning())
        CXDebugBreak("CXThread::SetThreadModel> already started");
    m_threadModel = model == 0 ? kModelFreeRunning : model;
}

void CXThread::SetThreadPriority(unsigned int priority)
{
    if (IsRunning())
        CXDebugBreak("CXThread::SetThreadPriority> already started");
    m_priority = priority;
}

void CXThread::SetThreadBackground(bool background)
{
    if (IsRunning())
        CXDebugBreak("CXThread::SetThreadBackground> already started");
    m_background = background;
}

void CXThread::SetThreadMinimumStackSize(unsigned long bytes)
{
    if (IsRunning())
        CXDebugBreak("CXThread::SetThreadPriority> already started");
    m_minimumStackSize = bytes;
}

CXGenericEvent* CXThread::InternalCreateGenericEvent(unsigned long kind) const
{
    switch (kind) {
    case kEventStopRequested:
        return new CXGenericEventBoolVariable(&m_stopRequested, false);
    case kEventNotRunning:
        return new CXGenericEventBoolVariable(&m_running, true);
    case kEventRunning:
        return new CXGenericEventBoolVariable(&m_running, false);
    default:
        return new CXGenericEvent;
    }
}

// The thread of an ended run, once: joined (its exit done), or let go when it is the caller's own.
void CXThread::JoinUnjoined(unsigned long& thread)
{
    const unsigned long taken = thread;
    thread = 0;
    if (!taken)
        return;
    if (pthread_equal(static_cast<pthread_t>(taken), pthread_self())) {
        (void)pthread_detach(static_cast<pthread_t>(taken));
        return;
    }
    const int error = pthread_join(static_cast<pthread_t>(taken), nullptr);
    if (error != 0)
        CXDebugBreak("CXThread> pthread_join returned %d", error);
}

void CXThread::ReleaseUnjoined(unsigned long& thread)
{
    const unsigned long taken = thread;
    thread = 0;
    if (taken)
        (void)pthread_detach(static_cast<pthread_t>(taken));
}

void CXThread::Start()
{
    if (!CXIsInitialised())
        CXDebugBreak("CXThread::Start> Thread system not initialised. Dont start threads in static constructors. Make "
                     "sure someone's calling CXThread::CXInit()");
    m_completion.LockMutex();
    if (IsRunning()) {
        CXDebugBreak("CXThread::Start> Already running.");
        m_completion.UnlockMutex();
        return;
    }
    // The thread of the run before, ended, goes before another starts.
    JoinUnjoined(m_unjoined);
    __atomic_store_n(&m_running, true, __ATOMIC_RELEASE);
    __atomic_store_n(&m_stopRequested, false, __ATOMIC_RELEASE);

    const unsigned long minimumStackSize = m_minimumStackSize;
    const unsigned int priority = m_priority;
    pthread_attr_t attributes;
    pthread_attr_t* useAttributes = nullptr;
    if (minimumStackSize != 0) {
        if (pthread_attr_init(&attributes) != 0) {
            CXDebugBreak("CXThread::Start> pthread_attr_init failed");
        } else {
            useAttributes = &attributes;
            size_t stackSize = 0;
            if (pthread_attr_getstacksize(&attributes, &stackSize) != 0)
                CXDebugBreak("CXThread::Start> pthread_attr_getstacksize failed");
            else if (stackSize < minimumStackSize && pthread_attr_setstacksize(&attributes, minimumStackSize) != 0)
                CXDebugBreak("CXThread::Start> pthread_attr_setstacksize failed");
        }
    }

    pthread_t thread;
    int error = pthread_create(&thread, useAttributes, &CXThread::ThreadProc, this);
    if (useAttributes)
        pthread_attr_destroy(useAttributes);
    if (error != 0) {
        CXDebugBreak("CXThread::Start> pthread_create returned %d", error);
        __atomic_store_n(&m_running, false, __ATOMIC_RELEASE);
    } else {
        if (priority != 0 && !m_background) {
            // Time-sharing threads accept only the range the system gives SCHED_OTHER (on Linux that is
            // 0 alone), so the asked priority is brought into it rather than refused at every start.
            const int lowest = sched_get_priority_min(SCHED_OTHER);
            const int highest = sched_get_priority_max(SCHED_OTHER);
            int wanted = priority > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(priority);
            if (lowest != -1 && highest != -1)
                wanted = wanted < lowest ? lowest : (wanted > highest ? highest : wanted);
            sched_param parameters{};
            parameters.sched_priority = wanted;
            if (pthread_setschedparam(thread, SCHED_OTHER, &parameters) != 0)
                CXDebugPrint("CXThread::Start> failed to set priority");
        }
        // Joined by the first wait for its end (WaitForThreadCompletion), or by the destructor.
        static_assert(sizeof(pthread_t) == sizeof(unsigned long), "pthread_t is kept as unsigned long");
        m_unjoined = static_cast<unsigned long>(thread);
    }
    m_completion.UnlockMutex();
}

namespace {

// The main thread's niceness, taken when it becomes the main thread: background threads go a fixed
// step below it.
std::atomic<int> s_mainThreadNiceness{0};
// The step background threads take above it (SetBackgroundNiceness).
std::atomic<int> s_backgroundNiceness{0};

int OwnNiceness(int fallback)
{
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    return niceness == -1 && errno != 0 ? fallback : niceness;
}

void NoteMainThreadNiceness() { s_mainThreadNiceness.store(OwnNiceness(0), std::memory_order_relaxed); }

// Batch scheduling and a higher niceness for the calling thread. Both are hints: a system that
// refuses them leaves the thread as it was, only less polite.
void GiveWayToTheMainThread()
{
    sched_param none{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
    const int step = s_backgroundNiceness.load(std::memory_order_relaxed);
    if (step <= 0)
        return;
    const int wanted = std::min(s_mainThreadNiceness.load(std::memory_order_relaxed) + step, 19);
    if (OwnNiceness(wanted) < wanted)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), wanted);
}

} // namespace

void CXThread::SetBackgroundNiceness(int step)
{
    s_backgroundNiceness.store(std::clamp(step, 0, 39), std::memory_order_relaxed);
}

int CXThread::GetBackgroundNiceness() { return s_backgroundNiceness.load(std::memory_order_relaxed); }

void* CXThread::ThreadProc(void* object)
{
    CXThread* thread = static_cast<CXThread*>(object);
    if (thread->m_background)
        GiveWayToTheMainThread();
    unsigned long self = Self();
    __atomic_store_n(&thread->m_threadID, self, __ATOMIC_RELEASE);
    {
        TableLock lock;
        Tables().threadList.InsertFirst(&thread->m_registryLink);
        Tables().threadsByID[self] = thread;
    }

    bool cooperative = thread->m_threadModel == kModelCooperative;
    CXSystemCall::CallWithAutoReleasePool([thread, cooperative] {
        CocoaSetThreadDebugName(thread->m_name.GetCString());
        if (cooperative)
            EnterCooperativeModel();
        if (auto hook = s_notificationCallback.load(std::memory_order_acquire))
            hook(1, thread->m_name.GetCString());
        thread->Proc();
        if (auto hook = s_notificationCallback.load(std::memory_order_acquire))
            hook(0, thread->m_name.GetCString());
    });
    if (cooperative)
        ExitCooperativeModel();

    CXDebugPrint("%s about to finish Proc [%p]", thread->m_name.GetCString(), static_cast<void*>(thread));
    {
        TableLock lock;
        Tables().threadList.Remove(&thread->m_registryLink);
        Tables().threadsByID.erase(self);
    }
    // The last touch of the object: once running is false a waiter in Stop() may delete it.
    thread->m_completion.LockMutex();
    __atomic_store_n(&thread->m_running, false, __ATOMIC_RELEASE);
    thread->m_completion.BroadcastCondition();
    thread->m_completion.UnlockMutex();
    return nullptr;
}

void CXThread::Stop()
{
    m_completion.LockMutex();
    if (!IsRunning()) {
        JoinUnjoined(m_unjoined);
        m_completion.UnlockMutex();
        return;
    }
    RequestStop();
    m_completion.UnlockMutex();

    // A body cannot wait for its own end.
    if (GetThreadID() == Self()) {
        CXDebugBreak("CXThread::Stop> called on the thread it stops ('%s')", m_name.GetCString());
        return;
    }
    unsigned int remembered = 0;
    bool suspended = CallerHoldsCooperativeLock() && SuspendCooperativeState(&remembered);
    WaitForThreadCompletion();
    if (suspended)
        ResumeCooperativeState(remembered);
}

void CXThread::WaitForThreadCompletion()
{
    if (IsRunning() && GetThreadID() == Self()) {
        CXDebugBreak("CXThread::WaitForThreadCompletion> called on the thread it waits for ('%s')", m_name.GetCString());
        return;
    }
    m_completion.LockMutex();
    while (IsRunning())
        m_completion.WaitForCondition();
    // The body has ended; its thread's exit may still be going. Taken under the mutex, so that every
    // waiter returns only once it is over.
    JoinUnjoined(m_unjoined);
    m_completion.UnlockMutex();
}

// ---------------------------------------------------------------------------------------------
// The thread system

void CXThread::CXInit()
{
    if (cxThreadInitialised.load(std::memory_order_acquire))
        return;
    // The mutexes are made once: after a CXKill, threads that still finish may hold them.
    if (!s_mutexesMade) {
        s_mutexesMade = true;
        bool ok = pthread_mutex_init(&cxThreadMutex, nullptr) == 0;
        ok = cxCooperativeThreadMutex.Init() && ok;
        if (!ok)
            CXDebugBreak("CXThread::CXInit> pthread_mutex_init failed!");
    }
    CXSetThreadDebugNameFunction(&ThreadDebugNameForFoundation);
    cxCooperativeThreadMutex.Lock();
    cxCooperativeState = 1;
    cxCurrentCooperativeThread.store(Self(), std::memory_order_release);
    cxMainThread.store(Self(), std::memory_order_release);
    NoteMainThreadNiceness();
    cxThreadInitialised.store(true, std::memory_order_release);
    CXRandom::Seed();
}

void CXThread::CXKill()
{
    cxThreadInitialised.store(false, std::memory_order_release);
    TableLock lock;
    bool printed = false;
    for (auto* link = Tables().threadList.GetFirst(); link; link = link->GetNext()) {
        CXThread* thread = link->GetObject();
        if (!printed) {
            CXDebugPrint("! Program Termination. Threads still allocated:");
            printed = true;
        }
        if (thread->IsRunning()) {
            thread->RequestStop();
            CXDebugPrint("  - %p running ('%s')", reinterpret_cast<void*>(thread->GetThreadID()), thread->m_name.GetCString());
        } else {
            CXDebugPrint("  - stopped ('%s')", thread->m_name.GetCString());
        }
    }
    if (printed)
        CXBreakpoint();
    // The main thread's hold ends (only the holder may let go of it).
    if (CallerHoldsCooperativeLock()) {
        cxCurrentCooperativeThread.store(0, std::memory_order_release);
        cxCooperativeThreadMutex.Unlock();
    }
}

bool CXThread::CXIsInitialised() { return cxThreadInitialised.load(std::memory_order_acquire); }

unsigned long CXThread::GetMainThreadID()
{
    CXInit();
    return cxMainThread.load(std::memory_order_acquire);
}

bool CXThread::IsCurrentThreadMainThread()
{
    if (cxMainThread.load(std::memory_order_acquire) == 0)
        CXInit();
    return cxMainThread.load(std::memory_order_acquire) == Self();
}

void CXThread::MigrateMainThread()
{
    cxMainThread.store(Self(), std::memory_order_release);
    NoteMainThreadNiceness();
}

unsigned long CXThread::GetCurrentThreadID() { return Self(); }

CXThread* CXThread::GetCurrentThread()
{
    unsigned long self = Self();
    if (self == cxMainThread.load(std::memory_order_acquire))
        return nullptr;
    std::vector<std::pair<CXThread*, unsigned long>> registered;
    {
        TableLock lock;
        auto& byID = Tables().threadsByID;
        auto found = byID.find(self);
        if (found != byID.end())
            return found->second;
        for (const auto& entry : byID)
            registered.emplace_back(entry.second, entry.first);
    }
    // Reported after the table lock is gone: reports may call back into code that names threads.
    if (!s_reportedUnknownThread.exchange(true))
        CXDebugBreak("CXThread::GetCurrentThread> unable to find current thread (pthread=%p)", reinterpret_cast<void*>(self));
    for (const auto& entry : registered)
        CXDebugPrint(" : thread=%p pthread=%p", static_cast<void*>(entry.first), reinterpret_cast<void*>(entry.second));
    return nullptr;
}

const char* CXThread::GetThreadDebugName(unsigned long threadID)
{
    if (threadID == cxMainThread.load(std::memory_order_acquire))
        return "<main>";
    TableLock lock;
    return LookUpNameLocked(threadID);
}

void CXThread::RegisterExternalThreadDebugName(unsigned long threadID, const CXString& name)
{
    TableLock lock;
    Tables().externalThreadDebugName[threadID] = name;
}

void CXThread::UnregisterExternalThreadDebugName(unsigned long threadID)
{
    TableLock lock;
    Tables().externalThreadDebugName.erase(threadID);
}

void CXThread::SetThreadEventHook(void (*hook)(int, const char*)) { s_notificationCallback.store(hook, std::memory_order_release); }

void CXThread::Sleep(unsigned int milliseconds)
{
    if (CallerHoldsCooperativeLock() && Self() != cxMainThread.load(std::memory_order_acquire)) {
        CXThread* current = GetCurrentThread();
        CXDebugPrint("CXThread::Sleep> thread='%s'", current ? current->m_name.GetCString() : "");
        CXDebugBreak("CXThread::Sleep> this is a cooperative thread!");
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec remaining;
    // A signal cuts the sleep short; go on with what is left when the remainder is plausible.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        bool sane = remaining.tv_sec >= 0 && remaining.tv_nsec >= 0
            && (remaining.tv_sec < request.tv_sec || (remaining.tv_sec == request.tv_sec && remaining.tv_nsec < request.tv_nsec));
        if (!sane)
            break;
        request = remaining;
    }
}

void CXThread::NanoSleep(unsigned long long nanoseconds)
{
    if (CallerHoldsCooperativeLock() && Self() != cxMainThread.load(std::memory_order_acquire)) {
        CXThread* current = GetCurrentThread();
        CXDebugPrint("CXThread::NanoSleep> thread='%s'", current ? current->m_name.GetCString() : "");
        CXDebugBreak("CXThread::NanoSleep> this is a cooperative thread!");
    }
    timespec request;
    request.tv_sec = static_cast<time_t>(nanoseconds / 1000000000ull);
    request.tv_nsec = static_cast<long>(nanoseconds % 1000000000ull);
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

void CXThread::SleepCoop(unsigned int milliseconds) { SelectSleep(milliseconds); }

void CXThread::Yield(unsigned int milliseconds)
{
    unsigned int remembered = 0;
    bool suspended = SuspendCooperativeState(&remembered);
    if (milliseconds > 100)
        SelectSleep(milliseconds);
    if (suspended)
        ResumeCooperativeState(remembered);
}

void CXThread::EnterCooperativeModel()
{
    if (CallerHoldsCooperativeLock())
        ++cxCooperativeState;
    else
        ResumeCooperativeState(1);
}

void CXThread::ExitCooperativeModel()
{
    if (!CallerHoldsCooperativeLock()) {
        // The count belongs to whoever holds the lock; it is not ours to change.
        CXDebugBreak("CXThread::ExitCooperativeModel> not in cooperative state");
        return;
    }
    if (cxCooperativeState == 0) {
        CXDebugBreak("CXThread::ExitCooperativeModel> havent called EnterCooperativeModel");
        return;
    }
    if (--cxCooperativeState == 0) {
        unsigned int remembered = 0;
        (void)SuspendCooperativeState(&remembered); // the caller holds the lock, checked above
    }
}

unsigned int CXThread::GetCurrentThreadModel() { return CallerHoldsCooperativeLock() ? kModelCooperative : kModelFreeRunning; }

bool CXThread::Debug_IsInCooperativeModel() { return CallerHoldsCooperativeLock(); }

unsigned int CXThread::GetCooperativeLockWaitersForTesting() { return cxCooperativeThreadMutex.Waiters(); }

CXThreadDelegate* CXThread::CallFunctionInNewThread(std::function<void()> function, const CXString& name, bool start)
{
    CXThreadDelegate* thread = new CXThreadDelegate(name, std::move(function));
    if (start)
        thread->Start();
    return thread;
}

// ---------------------------------------------------------------------------------------------
// CXThreadDelegate

CXThreadDelegate::CXThreadDelegate(const CXString& name, std::function<void()> function)
    : CXThread(name), m_function(std::move(function))
{
}

CXThreadDelegate::~CXThreadDelegate() { Stop(); }

void CXThreadDelegate::Proc()
{
    m_function();
    m_function = nullptr;
}
