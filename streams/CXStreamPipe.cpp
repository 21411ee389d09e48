#include "streams/CXStreamPipe.h"

#include "foundation/CXSpinLock.h"
#include "foundation/CXDebug.h"

namespace {

// Flag changes that another thread may make while the stream's reader is inside a read (a writer
// closing, the other pipe end closing): atomic, so that they never tear the reader's view of the flags.
void SetCapsBits(CXStream& stream, uint32_t bits) { __atomic_fetch_or(&stream.m_caps, bits, __ATOMIC_RELAXED); }
void ClearCapsBits(CXStream& stream, uint32_t bits) { __atomic_fetch_and(&stream.m_caps, ~bits, __ATOMIC_RELAXED); }

// The ends whose notification the calling thread is running, innermost first: an end closed from
// inside its own notification does not wait for that notification.
struct NotificationFrame {
    const CXStreamPipe* end;
    NotificationFrame* outer;
};
thread_local NotificationFrame* s_notificationFrames = nullptr;

int NotificationsOnThisThread(const CXStreamPipe* end)
{
    int count = 0;
    for (NotificationFrame* frame = s_notificationFrames; frame; frame = frame->outer)
        if (frame->end == end)
            ++count;
    return count;
}

void LockInOrder(const CXMutex& a, const CXMutex& b)
{
    if (&a < &b) {
        a.LockMutex();
        b.LockMutex();
    } else {
        b.LockMutex();
        a.LockMutex();
    }
}

} // namespace

CXStreamPipe::CXStreamPipe()
    : CXStream(CAPS_READ | CAPS_WRITE | CAPS_SIZE | CAPS_SIZE_REMAINING), m_remote(nullptr), m_notificationsRunning(0)
{
}

CXStreamPipe::~CXStreamPipe() { Close(); }

CXStreamPipe* CXStreamPipe::LockPair()
{
    for (;;) {
        m_mutex.LockMutex();
        CXStreamPipe* remote = m_remote;
        if (!remote)
            return nullptr;
        if (&m_mutex < &remote->m_mutex) {
            remote->m_mutex.LockMutex();
            return remote;
        }
        // The other end's mutex comes first: take both afresh, then check the link still holds.
        m_mutex.UnlockMutex();
        LockInOrder(m_mutex, remote->m_mutex);
        if (m_remote == remote)
            return remote;
        remote->m_mutex.UnlockMutex();
        m_mutex.UnlockMutex();
    }
}

void CXStreamPipe::UnlockPair(CXStreamPipe* remote)
{
    if (remote)
        remote->m_mutex.UnlockMutex();
    m_mutex.UnlockMutex();
}

CXResultCode CXStreamPipe::Open(CXStreamPipe* remote)
{
    Close();
    if (!remote)
        return CXResultCode::OK;
    if (remote == this) {
        CXDebugBreak("CXStreamPipe:Open> cannot join a pipe end to itself");
        return CXResultCode::ParamErr;
    }
    LockInOrder(m_mutex, remote->m_mutex);
    bool busy = remote->m_remote != nullptr || remote->HasCaps(STATE_OPEN);
    if (!busy) {
        m_remote = remote;
        remote->m_remote = this;
        m_incoming.Open();
        remote->m_incoming.Open();
        // Both ends count as open: either one's Close shows on the other.
        for (CXStreamPipe* end : {this, remote}) {
            SetCapsBits(*end, STATE_OPEN);
            ClearCapsBits(*end, STATE_EOF);
            end->ResetLastResult();
        }
    }
    remote->m_mutex.UnlockMutex();
    m_mutex.UnlockMutex();
    if (busy) {
        CXDebugBreak("CXStreamPipe:Open> remoteEnd is already open");
        return CXResultCode::WrongState;
    }
    return CXResultCode::OK;
}

void CXStreamPipe::Close()
{
    CXStreamPipe* remote = LockPair();
    if (remote) {
        m_remote = nullptr;
        remote->m_remote = nullptr;
        remote->m_incoming.Close();
        ClearCapsBits(*remote, STATE_OPEN);
        m_incoming.Close();
    }
    ClearCapsBits(*this, STATE_OPEN);
    UnlockPair(remote);
    // Unlinked, this end gets no new notification; the ones under way end before Close returns, so
    // a destroyed end is never called.
    WaitForNotifications();
}

void CXStreamPipe::WaitForNotifications() const
{
    int own = NotificationsOnThisThread(this);
    CXScopeLock<CXCondition> state(m_notifyState);
    while (m_notificationsRunning > own)
        m_notifyState.WaitForCondition();
}

unsigned long long CXStreamPipe::GetSize() const { return m_incoming.GetSize(); }

void CXStreamPipe::SetCaps(const Flags<unsigned int>& value, const Flags<unsigned int>& mask)
{
    if (!(mask.GetValue() & CAPS_PARTIAL_READ))
        return;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        if (value.GetValue() & CAPS_PARTIAL_READ)
            SetCapsBits(*this, CAPS_PARTIAL_READ);
        else
            ClearCapsBits(*this, CAPS_PARTIAL_READ);
    }
    m_incoming.SetCaps(value, mask);
}

void CXStreamPipe::SetWriteNotificationCallback(CXCallbackBase* callback)
{
    // A writer picks the notification up under its own mutex: hold both while it changes. The old
    // callback is let go only once the calls of it on other threads have returned.
    CXCallback old;
    {
        CXStreamPipe* remote = LockPair();
        old = m_writeNotification;
        m_writeNotification = callback;
        UnlockPair(remote);
    }
    WaitForNotifications();
}

unsigned long long CXStreamPipe::VirtualWrite(const void* src, unsigned long long size)
{
    CXStreamPipe* remote = nullptr;
    CXCallbackBase* notification = nullptr;
    unsigned long long written = 0;
    {
        CXScopeLock<CXMutex> guard(m_mutex);
        if (size == 0 || !m_remote)
            return 0;
        written = m_remote->m_incoming.Write(src, size);
        if (written != size)
            SetLastResult(CXResultCode::DataLost);
        if (written && !m_remote->m_writeNotification.IsEmpty()) {
            // Counted in while the link holds: the other end cannot close (nor change its callback)
            // without waiting for this call.
            remote = m_remote;
            notification = remote->m_writeNotification.Get();
            CXScopeLock<CXCondition> state(remote->m_notifyState);
            ++remote->m_notificationsRunning;
        }
    }
    if (notification) {
        // Called without any lock of the pair: the notification may write back, and a thread writing
        // on the other end at the same time must not wait for this one.
        NotificationFrame frame{remote, s_notificationFrames};
        s_notificationFrames = &frame;
        notification->Exec(reinterpret_cast<unsigned long>(remote));
        s_notificationFrames = frame.outer;
        CXScopeLock<CXCondition> state(remote->m_notifyState);
        --remote->m_notificationsRunning;
        remote->m_notifyState.BroadcastCondition();
    }
    return written;
}

unsigned long long CXStreamPipe::VirtualRead(void* dst, unsigned long long size)
{
    if (size == 0)
        return 0;
    // Not under the mutex: a read may wait for the other end, and Close must still get in to end it.
    unsigned long long got = m_incoming.Read(dst, size);
    if (got == size)
        return got;
    bool drained;
    {
        CXScopeLock<CXCondition> fifo(m_incoming.GetCondition());
        drained = !m_incoming.IsWriterOpen() && m_incoming.CountRaw() == 0;
    }
    CXScopeLock<CXMutex> guard(m_mutex);
    // A partial read that ran short is normal; the end is only there once the other side closed
    // and every byte was read.
    if (!HasCaps(CAPS_PARTIAL_READ) || drained) {
        SetCapsBits(*this, STATE_EOF);
        SetLastResult(CXResultCode::Eof);
    }
    return got;
}
