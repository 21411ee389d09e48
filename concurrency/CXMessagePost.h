// Posted messages: delivery later instead of now.
//
// A poster hands a heap message and its target to the queue with a due time (a wall-clock
// CXTimestamp; every poster in this system uses the current time), and the main thread delivers it
// at the first idle tick at or after that time. Pages post "next-page" to themselves this way, so
// that the page change happens after the current handler has returned. One that is needed sooner
// (a key typed for the page it brings has arrived) is delivered ahead of its tick by DeliverThrough,
// after everything queued before it, so that posted messages never overtake one another.
//
// CXMessagePost is the queue; CXMessagePostTask is the one process-wide task that owns a queue and
// drains it on the main thread's task host, delivering at most as many messages per tick as were
// queued when the tick began (messages that handlers post meanwhile wait for the next tick).
//
// Guarantees: the queue holds its targets by safe pointer, so a message whose target died before
// delivery is dropped without a trace; each message is destroyed, through its own type's
// destructor, exactly once (delivered, dropped, cancelled or left when the queue dies). Posting and
// cancelling work from any thread and never fail; the queue's lock is never held during delivery.
// CancelMessages waits for a delivery to the target in progress on another thread, never for one
// that the calling thread is itself inside.
// Not guaranteed: delivery happens on the thread that runs Update (the main thread, through the
// task); targets must be destroyed on that thread.
#pragma once

#include "concurrency/CXMessage.h"
#include "concurrency/CXMutex.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXTask.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXTime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

class CXMessagePost {
public:
    using Context = CXAutoReference<DynamicReferenceCount, DynamicReferenceCount>;

    // One posted entry; it owns its message and keeps its context alive until it is destroyed.
    struct MessageData {
        CXSafePointer<CXMessageTarget> m_target;
        CXMessage* m_message = nullptr;
        Context m_context;
        bool m_broadcast = false;
        uint64_t m_serial = 0; // in posting order, from 1
    };

    CXMessagePost() = default;
    CXMessagePost(const CXMessagePost&) = delete;
    CXMessagePost& operator=(const CXMessagePost&) = delete;
    // Destroys whatever is still queued.
    virtual ~CXMessagePost();

    // Queues the message (the queue takes ownership) for the target at the due time. Answers the
    // entry's serial, which DeliverThrough takes.
    uint64_t PostMessage(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime);
    // The same, delivered to the target's observers instead of the target.
    void PostBroadcast(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime);
    // Drops every queued message for the target with that name (a null target matches entries
    // whose targets have died).
    void CancelMessage(CXMessageTarget* target, const CXString& name);
    // Drops every queued message for the target, then waits until no delivery to it is in progress
    // on another thread.
    void CancelMessages(CXMessageTarget* target);
    // Delivers at most one due message; true when an entry was taken (delivered or dropped).
    bool Update();
    // Delivers now, in the queue's order, every due message up to and including the one posted with
    // that serial, as Update would have one by one (so that no message overtakes one posted before
    // it); true when that one was taken. False, delivering nothing, when it is no longer queued
    // (delivered, dropped or cancelled already) or not due yet. Main thread, outside a delivery of
    // that message.
    bool DeliverThrough(uint64_t serial);

    // Entries in the queue (read without the lock: a hint, exact only when nobody posts).
    uint32_t GetPendingCount() const { return m_pending.load(std::memory_order_acquire); }

private:
    uint64_t Post(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime, bool broadcast);
    static void DestroyEntry(MessageData* entry);
    // Takes the first due entry out and marks its target (null: dead) as being delivered to; null:
    // none is due.
    MessageData* TakeFirstDue(CXMessageTarget*& target);
    // Delivers a taken entry to its target and destroys it.
    void Deliver(MessageData* entry, CXMessageTarget* target);
    // Under the mutex: moves matching entries to taken; a null name matches every name.
    void CancelMatching(CXMessageTarget* target, const CXString* name, std::vector<MessageData*>& taken);

    std::map<CXTimestamp, std::vector<MessageData*>> m_byDueTime;
    std::atomic<uint32_t> m_pending{0};
    uint64_t m_lastSerial = 0; // under the mutex
    CXMutex m_mutex;
    // The target being delivered to right now, and the thread delivering.
    std::atomic<CXMessageTarget*> m_delivering{nullptr};
    std::atomic<uint64_t> m_deliveringThread{0};
};

// The process-wide posted-message task: a task of the main thread's task host that owns the
// queue. Made by the first Get(), destroyed by KillSingleton() at framework stop.
class CXMessagePostTask : public CXTask, public CXMessagePost, public TaskHostThread {
public:
    // The queue of the one task, made (and added to the main thread's task host) on first call.
    static CXMessagePost* Get();
    static void KillSingleton();

    // One tick: at most as many deliveries as there were entries when it began.
    void Idle() override;

private:
    CXMessagePostTask();
    ~CXMessagePostTask() override;

    static std::atomic<CXMessagePostTask*> s_self;
};
