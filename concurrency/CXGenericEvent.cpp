#include "concurrency/CXGenericEvent.h"

#include "concurrency/CXMutex.h"
#include "foundation/CXDebug.h"

#include <new>

namespace {

// The event clock; the first reading answers 2.
CXAtomicInt s_eventTimestamp(1);

// One recursive lock for every reference and event. It is made on first use and never destroyed,
// so references in static storage may still be released during exit.
const CXRecursiveMutex& GenericEventMutex()
{
    static const CXRecursiveMutex* s_mutex = new CXRecursiveMutex;
    return *s_mutex;
}

class EventLockScope {
public:
    EventLockScope() { GenericEventMutex().LockMutex(); }
    ~EventLockScope() { GenericEventMutex().UnlockMutex(); }
    EventLockScope(const EventLockScope&) = delete;
    EventLockScope& operator=(const EventLockScope&) = delete;
};

} // namespace

CXGenericEventTimestamp CXGenericEventTimestamp::GetCurrentTimestamp()
{
    return CXGenericEventTimestamp(s_eventTimestamp.IncrementThenGetValue());
}

// ---------------------------------------------------------------------------------------------
// CXGenericEvent

// The list head reports a reference that is still listed when it goes.
CXGenericEvent::~CXGenericEvent() { DetachReferences(); }

bool CXGenericEvent::HasSignalledSince(const CXGenericEventTimestamp&) const { return IsSignalled(); }

void CXGenericEvent::DetachReferences()
{
    // The list is read under the lock too: references on other threads may be leaving it.
    EventLockScope lock;
    while (CXLinkedListNode<CXGenericEventRef>* link = m_references.GetFirst())
        link->GetObject()->Detach();
}

// ---------------------------------------------------------------------------------------------
// The derived events

void CXGenericEventBool::Set(bool value) { __atomic_store_n(&m_value, value, __ATOMIC_RELEASE); }

bool CXGenericEventBool::IsSignalled() const { return __atomic_load_n(&m_value, __ATOMIC_ACQUIRE); }

CXGenericEventRef CXGenericEventFalse::Get()
{
    // Never destroyed: references to it may live in static storage of other units.
    static const CXGenericEventFalse* s_cxGenericEventFalse = new CXGenericEventFalse;
    return CXGenericEventRef(*s_cxGenericEventFalse);
}

bool CXGenericEventBoolVariable::IsSignalled() const
{
    // The owner changes the variable on its own thread (a thread's running and stop flags).
    return __atomic_load_n(m_variable, __ATOMIC_ACQUIRE) != m_reference;
}

bool CXGenericEventTimestampVariable::IsSignalled() const { return m_variable->GetValue() != 0; }

bool CXGenericEventTimestampVariable::HasSignalledSince(const CXGenericEventTimestamp& since) const
{
    return m_variable->GetValue() > since.GetValue();
}

// ---------------------------------------------------------------------------------------------
// CXGenericEventRef

CXGenericEventRef::CXGenericEventRef(const CXGenericEvent& event) : m_link(this)
{
    EventLockScope lock;
    Attach(const_cast<CXGenericEvent*>(&event));
}

CXGenericEventRef::CXGenericEventRef(const CXGenericEventRef& other) : m_link(this)
{
    EventLockScope lock;
    if (other.m_event)
        Attach(other.m_event);
}

CXGenericEventRef& CXGenericEventRef::operator=(const CXGenericEventRef& other)
{
    if (this == &other)
        return *this;
    EventLockScope lock;
    Detach();
    if (other.m_event)
        Attach(other.m_event);
    return *this;
}

CXGenericEventRef::~CXGenericEventRef()
{
    EventLockScope lock;
    Detach();
}

void CXGenericEventRef::ReleaseParentEvent()
{
    EventLockScope lock;
    Detach();
}

void CXGenericEventRef::Attach(CXGenericEvent* event)
{
    // At the head of the event's list; a link that is already listed stays where it was (reported
    // by the list), and then this reference does not point at the new event either.
    event->m_references.InsertFirst(&m_link);
    if (m_link.GetList() == &event->m_references)
        m_event = event;
}

void CXGenericEventRef::Detach()
{
    m_event = nullptr;
    if (CXLinkedListHead<CXGenericEventRef>* list = m_link.GetList())
        list->Remove(&m_link);
}

bool CXGenericEventRef::IsSignalled() const
{
    EventLockScope lock;
    return m_event ? m_event->IsSignalled() : true;
}

bool CXGenericEventRef::HasSignalledSince(const CXGenericEventTimestamp& since) const
{
    EventLockScope lock;
    return m_event ? m_event->HasSignalledSince(since) : true;
}

bool CXGenericEventRef::IsEmpty() const
{
    EventLockScope lock;
    return m_event == nullptr;
}

bool CXGenericEventRef::operator==(const CXGenericEventRef& other) const
{
    EventLockScope lock;
    return m_event == other.m_event;
}

void CXGenericEventRef::Lock() const { GenericEventMutex().LockMutex(); }

void CXGenericEventRef::Unlock() const { GenericEventMutex().UnlockMutex(); }

// ---------------------------------------------------------------------------------------------
// CXGenericEventSource

namespace {

constexpr unsigned long kEventCacheStep = 128;

// The next multiple of the grow step above n.
unsigned long CacheCapacityFor(unsigned long n) { return kEventCacheStep * (n / kEventCacheStep + 1); }

} // namespace

CXGenericEventSource::CXGenericEventSource(unsigned long kinds)
{
    m_events.reserve(CacheCapacityFor(kinds));
    m_events.resize(kinds, nullptr);
}

CXGenericEventSource::~CXGenericEventSource() { DeleteGenericEvents(); }

void CXGenericEventSource::DeleteGenericEvents()
{
    // First slot first; each slot is emptied before its event goes, so a reference that is released
    // from inside the event's destructor never finds a half-dead cache entry.
    for (CXGenericEvent*& slot : m_events) {
        CXGenericEvent* event = slot;
        slot = nullptr;
        delete event;
    }
    m_events.clear();
}

CXGenericEvent* CXGenericEventSource::InternalCreateGenericEvent(unsigned long) const { return new CXGenericEvent; }

CXGenericEventRef CXGenericEventSource::GetGenericEvent(unsigned long kind) const
{
    if (kind < m_events.size() && m_events[kind])
        return CXGenericEventRef(*m_events[kind]);
    CXGenericEvent* event = InternalCreateGenericEvent(kind);
    if (!event)
        return CXGenericEventRef();
    if (kind >= m_events.size()) {
        if (kind + 1 > m_events.capacity())
            m_events.reserve(CacheCapacityFor(kind + 1));
        m_events.resize(kind + 1, nullptr);
    }
    m_events[kind] = event;
    return CXGenericEventRef(*event);
}
