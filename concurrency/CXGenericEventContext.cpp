/*
 * Polls a table of event references and calls the function of each entry whose event has signalled
 * since the previous pass; the function's answer decides whether its entry stays. The context is a
 * task in the host of the thread that made it, and Idle() does one pass. A recursive mutex is held
 * through the pass, so callbacks may install and remove entries, and removal corrects the position
 * of the running pass through shared members. The end of the code keeps one process-wide context,
 * made on first request.
 */
#include "concurrency/CXGenericEventContext.h"

#include "foundation/CXDebug.h"

#include <mutex>

CXGenericEventContextManual::CXGenericEventContextManual() : CXTask("CXGenericEventContextManual")
{
    m_table.SetBlockSize(128);
    // Comes last, so the table is set up before the host can call Idle().
    CXTaskHost::GetCurrentThreadTaskHost()->AddTask(this);
}

CXGenericEventContextManual::~CXGenericEventContextManual()
{
    // Out of the host before anything goes: once RemoveTask returns, Idle() cannot run again.
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    if (m_inIdle)
        CXDebugBreak("~CXGenericEventContextManual> destroyed by one of its own callbacks");
    for (Event* entry : m_table)
        delete entry;
    m_table.RemoveAll();
}

void CXGenericEventContextManual::DeleteEntry(Event* entry)
{
    if (entry == m_calling) {
        // Its function may be the code running right now; free it when the call returns.
        m_callingRemoved = true;
        entry->ReleaseParentEvent();
        return;
    }
    delete entry;
}

// The caller holds m_mutex. With a pass standing at index 3, removing entry 1 shifts the current
// entry to 2, so the index follows; removing entry 3 sets m_removedCurrent; removing entry 5 needs
// no correction.
void CXGenericEventContextManual::RemoveAt(unsigned long index)
{
    Event* entry = m_table[index];
    m_table.Remove(index);
    if (m_inIdle) {
        if (index < m_idleIndex)
            --m_idleIndex;
        else if (index == m_idleIndex)
            m_removedCurrent = true;
    }
    DeleteEntry(entry);
}

void CXGenericEventContextManual::InstallEventInContext(const CXGenericEventRef& event, void* context,
                                                        CXEventCallback callback, void* data)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    for (const Event* entry : m_table)
        if (entry->m_callback == callback && entry->m_context == context && entry->m_data == data && *entry == event)
            return;
    // Appended at the end, so an entry installed by a callback is still reached in the same pass.
    m_table.Append(new Event(event, context, callback, std::function<CXEventResponse()>(), data));
}

void CXGenericEventContextManual::InstallEventInContext(const CXGenericEventRef& event, void* context,
                                                        const std::function<CXEventResponse()>& function)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    // Two std::function objects cannot be compared, so there is no duplicate check: installing
    // twice makes two entries. The null callback tells Idle() to call the function instead.
    m_table.Append(new Event(event, context, nullptr, function, nullptr));
}

void CXGenericEventContextManual::RemoveEventFromContext(void* context, CXEventCallback callback, void* data)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    // Runs from the end, so a removal does not shift the entries still to be visited.
    for (unsigned long i = m_table.GetCount(); i-- > 0;) {
        const Event* entry = m_table[i];
        if (entry->m_context == context && entry->m_callback == callback && entry->m_data == data)
            RemoveAt(i);
    }
}

void CXGenericEventContextManual::RemoveFromContext(void* context)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    for (unsigned long i = m_table.GetCount(); i-- > 0;)
        if (m_table[i]->m_context == context)
            RemoveAt(i);
}

void CXGenericEventContextManual::RemoveEventFromContext(const CXGenericEventRef& event, void* context)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    for (unsigned long i = m_table.GetCount(); i-- > 0;) {
        // Two empty references are equal, so passing an empty one removes this context's entries
        // whose events have died.
        const Event* entry = m_table[i];
        if (entry->m_context == context && *entry == event)
            RemoveAt(i);
    }
}

void CXGenericEventContextManual::RemoveIndexedEvent(unsigned long index)
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    if (index >= m_table.GetCount()) {
        CXDebugBreak("CXGenericEventContextManual::RemoveIndexedEvent> index %lu out of range (count %lu)", index,
                     m_table.GetCount());
        return;
    }
    RemoveAt(index);
}

unsigned long CXGenericEventContextManual::CountEvents() const
{
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    return m_table.GetCount();
}

void CXGenericEventContextManual::Idle()
{
    // Read before the polling and stored after it, so a change made during the pass is not missed:
    // if this reads 10 and a callback stamps a variable with 11, the next pass asks for changes
    // since 10 and finds it.
    const CXGenericEventTimestamp now = CXGenericEventTimestamp::GetCurrentTimestamp();
    CXScopeLock<CXRecursiveMutex> guard(m_mutex);
    // The recursive mutex lets the same thread in again, so this flag is what keeps a nested pass
    // from resetting the index and m_calling of the outer one.
    if (m_inIdle) {
        CXDebugBreak("CXGenericEventContextManual::Idle> called from one of its own callbacks");
        return;
    }
    m_inIdle = true;
    m_idleIndex = 0;
    m_removedCurrent = false;
    while (m_idleIndex < m_table.GetCount()) {
        Event* entry = m_table[m_idleIndex];
        // An empty reference reads as signalled, so an entry whose event has died is called too.
        if (!entry->HasSignalledSince(m_lastIdleTime)) {
            ++m_idleIndex;
            continue;
        }
        m_calling = entry;
        m_callingRemoved = false;
        // The mutex stays held: the callback may change this table (the mutex is recursive).
        const CXEventResponse response =
            entry->m_callback ? entry->m_callback(entry->m_context, entry->m_data) : entry->m_function();
        m_calling = nullptr;
        // RemoveAt() has already taken the entry out of the table; only its memory was kept until
        // the call returned.
        if (m_callingRemoved) {
            delete entry;
            m_callingRemoved = false;
        }
        if (m_removedCurrent) {
            // The call removed its own entry: the one that followed it now stands at the index.
            m_removedCurrent = false;
            continue;
        }
        if (response == kCXEventResponseKeep) {
            ++m_idleIndex;
            continue;
        }
        // The pass removes the entry itself: the index stays, and the flag is not the call's.
        Event* done = m_table[m_idleIndex];
        m_table.Remove(m_idleIndex);
        delete done;
    }
    m_inIdle = false;
    m_lastIdleTime = now;
}

namespace {

CXGenericEventContextManual* s_eventContextManual = nullptr;

std::mutex& ApplicationContextMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

} // namespace

CXGenericEventContextManual* CXGetApplicationEventContext()
{
    std::lock_guard<std::mutex> guard(ApplicationContextMutex());
    if (!s_eventContextManual)
        s_eventContextManual = new CXGenericEventContextManual();
    return s_eventContextManual;
}

// The pointer is cleared under the lock but deleted outside it, so the destructor does not run
// with this non-recursive mutex held. A later request makes a new context.
void CXKillApplicationEventContext()
{
    CXGenericEventContextManual* context;
    {
        std::lock_guard<std::mutex> guard(ApplicationContextMutex());
        context = s_eventContextManual;
        s_eventContextManual = nullptr;
    }
    delete context;
}
