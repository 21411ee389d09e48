#include "concurrency/CXSafePointer.h"

std::atomic<CXSpinLock*> CXSafePointerBase::s_safePointerMutex{nullptr};

namespace {
constinit CXSpinLock s_safePointerLockStorage;
}

void CXSafePointerBase::CreateSafePointerMutex()
{
    // The lock itself is static storage; only publishing its address is lazy. A compare-exchange
    // makes two first users at once agree on it.
    CXSpinLock* expected = nullptr;
    s_safePointerMutex.compare_exchange_strong(expected, &s_safePointerLockStorage, std::memory_order_acq_rel);
}

void CXSafePointerBase::LockSafePointerMutex()
{
    CXSpinLock* lock = s_safePointerMutex.load(std::memory_order_acquire);
    if (!lock) {
        CreateSafePointerMutex();
        lock = s_safePointerMutex.load(std::memory_order_acquire);
    }
    lock->LockMutex();
}

void CXSafePointerBase::UnlockSafePointerMutex()
{
    s_safePointerMutex.load(std::memory_order_acquire)->UnlockMutex();
}

void CXSafePointerBase::AttachLocked(CXSafePointerTarget* target)
{
    m_ref.store(target, std::memory_order_release);
    if (!target)
        return;
    // The newest pointer always sits directly after the anchor.
    CXSafePointerBase* anchor = &target->m_safePointerAnchor;
    m_next = anchor->m_next;
    m_prev = anchor;
    anchor->m_next->m_prev = this;
    anchor->m_next = this;
}

void CXSafePointerBase::Attach(CXSafePointerTarget* target)
{
    if (!target) {
        m_ref.store(nullptr, std::memory_order_release);
        return;
    }
    LockSafePointerMutex();
    AttachLocked(target);
    UnlockSafePointerMutex();
}

void CXSafePointerBase::Assign(CXSafePointerTarget* target)
{
    LockSafePointerMutex();
    CXSafePointerTarget* old = m_ref.load(std::memory_order_relaxed);
    if (old != target) {
        if (old)
            UnlinkLocked();
        AttachLocked(target);
    }
    UnlockSafePointerMutex();
}

void CXSafePointerBase::AttachToSameAs(const CXSafePointerBase& other)
{
    LockSafePointerMutex();
    AttachLocked(other.m_ref.load(std::memory_order_relaxed));
    UnlockSafePointerMutex();
}

void CXSafePointerBase::AssignSameAs(const CXSafePointerBase& other)
{
    LockSafePointerMutex();
    CXSafePointerTarget* old = m_ref.load(std::memory_order_relaxed);
    CXSafePointerTarget* target = other.m_ref.load(std::memory_order_relaxed);
    if (old != target) {
        if (old)
            UnlinkLocked();
        AttachLocked(target);
    }
    UnlockSafePointerMutex();
}

void CXSafePointerBase::Detach()
{
    // A pointer that reads null without the lock may still be torn down by its target on another
    // thread right now; the test that counts is the one under the lock.
    LockSafePointerMutex();
    if (m_ref.load(std::memory_order_relaxed)) {
        UnlinkLocked();
        m_ref.store(nullptr, std::memory_order_release);
    }
    UnlockSafePointerMutex();
}

CXSafePointerTarget::~CXSafePointerTarget()
{
    CXSafePointerBase* anchor = &m_safePointerAnchor;
    CXSafePointerBase::LockSafePointerMutex();
    while (anchor->m_next != anchor) {
        CXSafePointerBase* n = anchor->m_next;
        n->UnlinkLocked();
        n->m_ref.store(nullptr, std::memory_order_release);
    }
    CXSafePointerBase::UnlockSafePointerMutex();
    // Volatile stores: the object's life ends here, and the compiler would drop plain ones as dead.
    *static_cast<CXSafePointerBase* volatile*>(&anchor->m_next) = CXSafePointerBase::DeadLink();
    *static_cast<CXSafePointerBase* volatile*>(&anchor->m_prev) = CXSafePointerBase::DeadLink();
}
