// Event contexts: tables of callbacks keyed by generic events.
//
// CXGenericEventContext is the interface: code installs a callback (a function with a context and
// data pointer, or a function object) for an event under a context key, typically the installing
// object, and removes it by key. CXGenericEventContextManual is the implementation: a task of the
// task host of the thread that made it, which at every idle pass calls the callback of each event
// that has signalled since the previous pass, in installation order. A callback answers 1 to stay
// installed; any other answer removes it. The application's context (CXGetApplicationEventContext)
// is made on the main thread and idled by its tick.
//
// Guarantees: installs and removals may come from any thread (the table has its own recursive
// mutex). A callback runs on the idling thread with that mutex held, so it may install and remove
// entries of the same context, its own entry included, and the pass neither skips nor repeats the
// entry after a removed one. An entry removed during its own call is freed once the call returns.
// A removed entry lets go of its event at once.
//
// Not guaranteed: a callback must not block on another thread that installs into the same context
// (that thread waits for the mutex). An event whose "signalled since" is simply "signalled now" is
// reported at every pass while it stays signalled. A context must not be destroyed by one of its own
// callbacks.
#pragma once

#include "concurrency/CXGenericEvent.h"
#include "concurrency/CXMutex.h"
#include "concurrency/CXTask.h"
#include "foundation/CXArray.h"

#include <cstdint>
#include <functional>

// What a callback answers: 1 keeps it installed, anything else removes it.
typedef int CXEventResponse;
constexpr CXEventResponse kCXEventResponseRemove = 0;
constexpr CXEventResponse kCXEventResponseKeep = 1;

typedef CXEventResponse (*CXEventCallback)(void* context, void* data);

class CXGenericEventContext {
public:
    virtual ~CXGenericEventContext() = default;

    // Installs callback(context, data) for the event; an identical entry (same event, context,
    // callback and data) is not installed twice.
    virtual void InstallEventInContext(const CXGenericEventRef& event, void* context, CXEventCallback callback,
                                       void* data) = 0;
    // Removes every entry with that context, callback and data.
    virtual void RemoveEventFromContext(void* context, CXEventCallback callback, void* data) = 0;
    // Removes every entry of the context.
    virtual void RemoveFromContext(void* context) = 0;
    // Installs a copy of the function object for the event, always as a new entry.
    virtual void InstallEventInContext(const CXGenericEventRef& event, void* context,
                                       const std::function<CXEventResponse()>& function) = 0;
    // Removes every entry with that context and event.
    virtual void RemoveEventFromContext(const CXGenericEventRef& event, void* context) = 0;
};

class CXGenericEventContextManual : public CXGenericEventContext, public CXTask {
public:
    // One table entry: the event it watches (as its reference), the owner's key and the callback.
    class Event : public CXGenericEventRef {
    public:
        Event(const CXGenericEventRef& event, void* context, CXEventCallback callback,
              const std::function<CXEventResponse()>& function, void* data)
            : CXGenericEventRef(event), m_context(context), m_callback(callback), m_function(function), m_data(data)
        {
        }

        void* m_context;
        CXEventCallback m_callback; // null for a function entry
        std::function<CXEventResponse()> m_function;
        void* m_data;
    };

    // Joins the calling thread's task host.
    CXGenericEventContextManual();
    // Leaves its task host first, so no pass runs while the table goes.
    ~CXGenericEventContextManual() override;

    void InstallEventInContext(const CXGenericEventRef& event, void* context, CXEventCallback callback,
                               void* data) override;
    void RemoveEventFromContext(void* context, CXEventCallback callback, void* data) override;
    void RemoveFromContext(void* context) override;
    void InstallEventInContext(const CXGenericEventRef& event, void* context,
                               const std::function<CXEventResponse()>& function) override;
    void RemoveEventFromContext(const CXGenericEventRef& event, void* context) override;
    // Removes the entry at the position; a position out of range is reported.
    void RemoveIndexedEvent(unsigned long index);

    // The idle pass: calls the entries whose events signalled since the previous pass.
    void Idle() override;

    unsigned long CountEvents() const;

private:
    // Under the mutex. Keeps a running pass consistent.
    void RemoveAt(unsigned long index);
    void DeleteEntry(Event* entry);

    CXRecursiveMutex m_mutex;
    CXArray<Event*> m_table;
    // The pass's position and whether the entry there was removed by the call in progress.
    uint64_t m_idleIndex = 0;
    bool m_removedCurrent = false;
    CXGenericEventTimestamp m_lastIdleTime;
    bool m_inIdle = false;
    // The entry being called; when it is removed during its call it is freed after the call.
    Event* m_calling = nullptr;
    bool m_callingRemoved = false;
};

// The application's context, made on first use on the calling thread (in practice the main thread,
// whose task host idles it).
CXGenericEventContextManual* CXGetApplicationEventContext();
// Deletes the application's context when it exists; the next request makes a new one.
void CXKillApplicationEventContext();
