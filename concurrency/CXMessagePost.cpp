#include "concurrency/CXMessagePost.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

// ---- CXMessagePost ----

CXMessagePost::~CXMessagePost()
{
    // Every entry goes as a delivered one would: message destroyed, context released, safe pointer
    // detached (a target's ring must not keep a link into freed memory).
    std::vector<MessageData*> taken;
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        for (auto& due : m_byDueTime)
            taken.insert(taken.end(), due.second.begin(), due.second.end());
        m_byDueTime.clear();
        m_pending.store(0, std::memory_order_release);
    }
    for (MessageData* entry : taken)
        DestroyEntry(entry);
}

void CXMessagePost::DestroyEntry(MessageData* entry)
{
    delete entry->m_message;
    entry->m_message = nullptr;
    delete entry; // releases the context and detaches the safe pointer
}

uint64_t CXMessagePost::Post(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime, bool broadcast)
{
    // Built before the lock: attaching the safe pointer takes the ring lock.
    auto* entry = new MessageData;
    entry->m_target = target;
    entry->m_message = message;
    entry->m_context = std::move(context);
    entry->m_broadcast = broadcast;
    CXScopeLock<CXMutex> lock(m_mutex);
    entry->m_serial = ++m_lastSerial;
    m_byDueTime[dueTime].push_back(entry);
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    return entry->m_serial;
}

uint64_t CXMessagePost::PostMessage(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime)
{
    return Post(target, message, std::move(context), dueTime, false);
}

void CXMessagePost::PostBroadcast(CXMessageTarget* target, CXMessage* message, Context context, long long dueTime)
{
    (void)Post(target, message, std::move(context), dueTime, true); // nobody delivers a broadcast ahead
}

CXMessagePost::MessageData* CXMessagePost::TakeFirstDue(CXMessageTarget*& target)
{
    CXTimestamp now = CXTime::GetTimestamp();
    CXScopeLock<CXMutex> lock(m_mutex);
    for (;;) {
        auto first = m_byDueTime.begin();
        if (first == m_byDueTime.end() || first->first > now)
            return nullptr;
        if (first->second.empty()) {
            m_byDueTime.erase(first);
            continue;
        }
        MessageData* entry = first->second.front();
        first->second.erase(first->second.begin());
        m_pending.fetch_sub(1, std::memory_order_acq_rel);
        m_deliveringThread.store(CXThread::GetCurrentThreadID(), std::memory_order_release);
        // Read here, on the thread where targets die: null when it already has.
        target = entry->m_target.Get();
        m_delivering.store(target, std::memory_order_release);
        return entry;
    }
}

void CXMessagePost::Deliver(MessageData* entry, CXMessageTarget* target)
{
    if (target) {
        if (!entry->m_message) {
            CXDebugPrint("CXMessagePost::Update> message '%s' was ignored by %s", "CXMessage<NULL>",
                         target->AsDebugString().GetCString());
        } else if (entry->m_broadcast) {
            target->BroadcastMessage(*entry->m_message);
        } else if (target->Message(*entry->m_message) == CXResultCode::NotImplemented) {
            // The handler may have destroyed its target; the entry's safe pointer knows.
            if (CXMessageTarget* alive = entry->m_target.Get())
                CXDebugPrint("CXMessagePost::Update> message '%s' was ignored by %s",
                             entry->m_message->AsDebugString().GetCString(), alive->AsDebugString().GetCString());
        }
    }
    m_delivering.store(nullptr, std::memory_order_release);
    m_deliveringThread.store(0, std::memory_order_release);
    DestroyEntry(entry);
}

bool CXMessagePost::Update()
{
    CXMessageTarget* target = nullptr;
    MessageData* entry = TakeFirstDue(target);
    if (!entry)
        return false;
    Deliver(entry, target);
    return true;
}

bool CXMessagePost::DeliverThrough(uint64_t serial)
{
    // How many due entries lie ahead of it: the bound on what is delivered, should handlers post
    // entries that sort before it.
    size_t ahead = 0;
    {
        CXTimestamp now = CXTime::GetTimestamp();
        CXScopeLock<CXMutex> lock(m_mutex);
        bool queued = false;
        for (auto due = m_byDueTime.begin(); due != m_byDueTime.end() && due->first <= now && !queued; ++due) {
            for (MessageData* entry : due->second) {
                if (entry->m_serial == serial) {
                    queued = true;
                    break;
                }
                ++ahead;
            }
        }
        if (serial == 0 || !queued)
            return false;
    }
    for (size_t i = 0; i <= ahead; ++i) {
        CXMessageTarget* target = nullptr;
        MessageData* entry = TakeFirstDue(target);
        if (!entry)
            return false;
        const bool wanted = entry->m_serial == serial;
        Deliver(entry, target);
        if (wanted)
            return true;
    }
    return false;
}

void CXMessagePost::CancelMatching(CXMessageTarget* target, const CXString* name, std::vector<MessageData*>& taken)
{
    for (auto& due : m_byDueTime) {
        std::vector<MessageData*>& entries = due.second;
        for (auto it = entries.begin(); it != entries.end();) {
            MessageData* entry = *it;
            bool match = entry->m_target.Get() == target &&
                         (!name || (entry->m_message && entry->m_message->GetMessage() == *name));
            if (!match) {
                ++it;
                continue;
            }
            it = entries.erase(it);
            m_pending.fetch_sub(1, std::memory_order_acq_rel);
            taken.push_back(entry);
        }
        // Vectors left empty stay; Update removes them.
    }
}

void CXMessagePost::CancelMessage(CXMessageTarget* target, const CXString& name)
{
    std::vector<MessageData*> taken;
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        CancelMatching(target, &name, taken);
    }
    // Destroyed outside the lock: a message's destructor may post or cancel in turn.
    for (MessageData* entry : taken)
        DestroyEntry(entry);
}

void CXMessagePost::CancelMessages(CXMessageTarget* target)
{
    std::vector<MessageData*> taken;
    {
        CXScopeLock<CXMutex> lock(m_mutex);
        CancelMatching(target, nullptr, taken);
    }
    for (MessageData* entry : taken)
        DestroyEntry(entry);
    // A handler that cancels its own target's messages runs inside the very delivery this would
    // wait for: waiting there would never end.
    uint64_t self = CXThread::GetCurrentThreadID();
    while (target && m_delivering.load(std::memory_order_acquire) == target &&
           m_deliveringThread.load(std::memory_order_acquire) != self)
        CXThread::Sleep(0);
}

// ---- CXMessagePostTask ----

std::atomic<CXMessagePostTask*> CXMessagePostTask::s_self{nullptr};

namespace {
// Guards the making of the one task; posting from two threads at once must not make two.
CXMutex s_messagePostTaskMutex;
} // namespace

CXMessagePostTask::CXMessagePostTask() : CXTask("CXMessagePostTask") {}

CXMessagePostTask::~CXMessagePostTask()
{
    // Out of the host before the queue goes: no tick may reach a half-destroyed task.
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
}

CXMessagePost* CXMessagePostTask::Get()
{
    CXMessagePostTask* self = s_self.load(std::memory_order_acquire);
    if (self)
        return self;
    CXScopeLock<CXMutex> lock(s_messagePostTaskMutex);
    self = s_self.load(std::memory_order_acquire);
    if (!self) {
        self = new CXMessagePostTask;
        CXTaskHost::GetThreadTaskHost(CXThread::GetMainThreadID())->AddTask(self);
        s_self.store(self, std::memory_order_release);
    }
    return self;
}

void CXMessagePostTask::KillSingleton()
{
    CXMessagePostTask* self;
    {
        CXScopeLock<CXMutex> lock(s_messagePostTaskMutex);
        self = s_self.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete self;
}

void CXMessagePostTask::Idle()
{
    // Bounded by the count at the start of the tick: messages posted by the handlers of this tick
    // wait for the next one.
    uint32_t pending = GetPendingCount();
    for (uint32_t i = 0; i < pending; ++i) {
        if (!Update())
            break;
    }
}
