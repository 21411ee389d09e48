/*
 * Keeps a sticky flag that threads can wait on, built from an atomic, a mutex and a condition
 * variable. Each operation checks the validity marker first, then tries to finish from the atomic
 * alone. The mutex is taken only when the flag has to change or the caller may have to block.
 */
#include "concurrency/CXEvent.h"

#include "foundation/CXDebug.h"

CXEvent::CXEvent() : m_set(false), m_marker(kMarker)
{
    pthread_mutex_init(&m_mutex, nullptr);
    // Default attributes measure timed waits against the realtime clock, which suits the absolute
    // wall-clock deadlines of the timed WaitOnEvent.
    pthread_cond_init(&m_condition, nullptr);
}

CXEvent::~CXEvent()
{
    // References go first: a query through one may otherwise reach this event while it dies.
    DetachReferences();
    CheckMarker();
    m_marker = 0xdeadbeef;
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

bool CXEvent::CheckMarker() const
{
    if (m_marker == kMarker)
        return true;
    CXDebugBreak("~CXEvent> not a valid CXEvent: 0x%x", m_marker);
    return false;
}

void CXEvent::SetEvent()
{
    CheckMarker();
    if (m_set.load(std::memory_order_acquire))
        return;
    pthread_mutex_lock(&m_mutex);
    // Stored under the mutex so that it cannot fall between a waiter's test of the flag and its
    // going to sleep; that waiter would miss the broadcast.
    m_set.store(true, std::memory_order_release);
    pthread_cond_broadcast(&m_condition);
    pthread_mutex_unlock(&m_mutex);
}

void CXEvent::ClearEvent()
{
    CheckMarker();
    if (!m_set.load(std::memory_order_acquire))
        return;
    pthread_mutex_lock(&m_mutex);
    m_set.store(false, std::memory_order_release);
    pthread_mutex_unlock(&m_mutex);
}

void CXEvent::WaitOnEvent() const
{
    CheckMarker();
    if (m_set.load(std::memory_order_acquire))
        return;
    pthread_mutex_lock(&m_mutex);
    // Loops because a wake-up may be spurious, or a ClearEvent may get the mutex before the woken
    // thread does.
    while (!m_set.load(std::memory_order_acquire))
        pthread_cond_wait(&m_condition, &m_mutex);
    pthread_mutex_unlock(&m_mutex);
}

bool CXEvent::WaitOnEvent(const CXTimeVal& deadline) const
{
    CheckMarker();
    if (m_set.load(std::memory_order_acquire))
        return true;
    timespec until;
    deadline.GetUnixTimespec(&until);
    pthread_mutex_lock(&m_mutex);
    if (!m_set.load(std::memory_order_acquire))
        pthread_cond_timedwait(&m_condition, &m_mutex, &until);
    // The flag decides, not the wait's return code: a set that coincides with the time-out still
    // answers true.
    bool set = m_set.load(std::memory_order_acquire);
    pthread_mutex_unlock(&m_mutex);
    return set;
}
