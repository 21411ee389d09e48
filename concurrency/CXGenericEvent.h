// Generic events: conditions that can be polled, whether they are signalled now and whether they
// have signalled since a given moment of the process-wide event clock.
//
// An event source (a thread, a stream, the text model) hands out one cached event per kind through
// GetGenericEvent. Nobody holds an event by pointer: CXGenericEventRef is the only way to hold on to
// one, and it survives the event. When an event dies, every reference to it is emptied under one
// process-wide recursive lock, and an empty reference reads as signalled, so a waiter never waits on
// a dead object. The event's own queries made through a reference run under the same lock, so an
// event cannot die in the middle of such a query.
//
// Not provided here: waiting on events (by polling) and event contexts with callbacks.
#pragma once

#include "foundation/CXAtomicInt.h"
#include "foundation/CXBase.h"
#include "foundation/CXLinkedList.h"

#include <cstdint>
#include <vector>

class CXGenericEventRef;

// A value of the process-wide event clock: a signed 64-bit counter that only grows. Every reading
// advances the clock, so each call of GetCurrentTimestamp answers a new, larger value (the first is
// 2; 0 never occurs as a current time and serves as "never").
class CXGenericEventTimestamp {
public:
    constexpr CXGenericEventTimestamp() : m_value(0) {}
    constexpr explicit CXGenericEventTimestamp(int64_t value) : m_value(value) {}

    static CXGenericEventTimestamp GetCurrentTimestamp();

    int64_t GetValue() const { return m_value; }
    bool operator==(const CXGenericEventTimestamp& other) const { return m_value == other.m_value; }
    bool operator!=(const CXGenericEventTimestamp& other) const { return m_value != other.m_value; }
    bool operator<(const CXGenericEventTimestamp& other) const { return m_value < other.m_value; }
    bool operator>(const CXGenericEventTimestamp& other) const { return m_value > other.m_value; }
    bool operator<=(const CXGenericEventTimestamp& other) const { return m_value <= other.m_value; }
    bool operator>=(const CXGenericEventTimestamp& other) const { return m_value >= other.m_value; }

private:
    int64_t m_value;
};

// The base event, always signalled. Derived events override IsSignalled (and HasSignalledSince
// where "since" means more than "now").
//
// A derived event whose queries read its own fields calls DetachReferences() first thing in its
// destructor: from then on no reference can reach it, so no query races with its destruction.
class CXGenericEvent : public CXNonCopyable {
public:
    CXGenericEvent() = default;
    virtual ~CXGenericEvent();

    virtual bool IsSignalled() const { return true; }
    virtual bool HasSignalledSince(const CXGenericEventTimestamp& since) const;

protected:
    // Empties every reference to this event; afterwards they read as signalled.
    void DetachReferences();

private:
    friend class CXGenericEventRef;

    // The references to this event, guarded by the process-wide event lock.
    CXLinkedListHead<CXGenericEventRef> m_references;
};

// A settable boolean event.
class CXGenericEventBool : public CXGenericEvent {
public:
    explicit CXGenericEventBool(bool value) : m_value(value) {}
    ~CXGenericEventBool() override { DetachReferences(); }

    void Set(bool value);
    bool IsSignalled() const override;

private:
    bool m_value;
};

// An event that is never signalled.
class CXGenericEventFalse : public CXGenericEvent {
public:
    CXGenericEventFalse() = default;
    ~CXGenericEventFalse() override { DetachReferences(); }

    bool IsSignalled() const override { return false; }

    // A reference to the single process-wide never-signalled event.
    static CXGenericEventRef Get();
};

// Signalled while a bool owned elsewhere differs from a reference value. The bool must outlive the
// event; it is read with an atomic load, so its owner may change it on another thread.
class CXGenericEventBoolVariable : public CXGenericEvent {
public:
    CXGenericEventBoolVariable(const bool* variable, bool reference) : m_variable(variable), m_reference(reference) {}
    ~CXGenericEventBoolVariable() override { DetachReferences(); }

    bool IsSignalled() const override;

private:
    const bool* m_variable;
    bool m_reference;
};

// Watches a timestamp owned elsewhere (set to GetCurrentTimestamp() on every change by its owner):
// signalled once it is not 0, signalled since ts when it is greater than ts. The variable must
// outlive the event; its owner changes it on the thread that queries it.
class CXGenericEventTimestampVariable : public CXGenericEvent {
public:
    explicit CXGenericEventTimestampVariable(const CXGenericEventTimestamp* variable) : m_variable(variable) {}
    ~CXGenericEventTimestampVariable() override { DetachReferences(); }

    bool IsSignalled() const override;
    bool HasSignalledSince(const CXGenericEventTimestamp& since) const override;

private:
    const CXGenericEventTimestamp* m_variable;
};

// The handle by which code holds on to an event. Empty (default-made, released, or its event died)
// means signalled. Copying and assigning attach the copy to the same event. All attach, detach and
// query work happens under the process-wide event lock, which Lock()/Unlock() also expose for
// callers that read an event through a reference over several steps.
class CXGenericEventRef {
public:
    CXGenericEventRef() : m_link(this) {}
    explicit CXGenericEventRef(const CXGenericEvent& event);
    CXGenericEventRef(const CXGenericEventRef& other);
    CXGenericEventRef& operator=(const CXGenericEventRef& other);
    virtual ~CXGenericEventRef();

    // Lets go of the event, leaving an empty reference.
    void ReleaseParentEvent();

    bool IsSignalled() const;
    bool HasSignalledSince(const CXGenericEventTimestamp& since) const;
    // Whether the event has died or was released (for tests and diagnostics).
    bool IsEmpty() const;

    // The two refer to one event (two empty references are equal).
    bool operator==(const CXGenericEventRef& other) const;
    bool operator!=(const CXGenericEventRef& other) const { return !(*this == other); }

    void Lock() const;
    void Unlock() const;

private:
    friend class CXGenericEvent;

    // Both under the event lock.
    void Attach(CXGenericEvent* event);
    void Detach();

    // The link in the event's list of references.
    CXLinkedListNode<CXGenericEventRef> m_link;
    // Not null exactly while the link is in that event's list.
    CXGenericEvent* m_event = nullptr;
};

// An object that hands out events by kind. Each kind's event is made once, on first request, by the
// virtual InternalCreateGenericEvent, and cached and owned by the source until the source dies. The
// cache takes no lock: the threads that own a source serialise their requests.
class CXGenericEventSource : public CXNonCopyable {
public:
    CXGenericEventSource() = default;
    // Starts with `kinds` empty slots.
    explicit CXGenericEventSource(unsigned long kinds);
    virtual ~CXGenericEventSource();

    // A reference to the event of that kind, made when needed. A kind for which no event can be
    // made gives an empty reference (signalled) and is asked again next time.
    CXGenericEventRef GetGenericEvent(unsigned long kind) const;

protected:
    // Makes the event of a kind; the base makes an always-signalled event. Null means none.
    virtual CXGenericEvent* InternalCreateGenericEvent(unsigned long kind) const;

    // Deletes every cached event now (their references become empty). Derived sources whose events
    // watch their own fields call this first thing in their destructors.
    void DeleteGenericEvents();

private:
    mutable std::vector<CXGenericEvent*> m_events;
};
