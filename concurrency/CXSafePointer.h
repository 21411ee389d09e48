// Safe pointers: weak pointers to objects that may die while others still point at them (message
// targets, elements, pages, windows).
//
// A class becomes a valid target by inheriting CXSafePointerTarget (non-virtually). The target keeps
// a ring of every CXSafePointer that points at it; its destructor empties the ring, so each of those
// pointers reads null from then on and a holder tests for null instead of following a dangling
// pointer. Every ring of every target changes under one process-wide spin lock; no user code and no
// other lock runs under it.
//
// Guarantees: attach, detach and the target's destruction are constant time per pointer and never
// allocate; a pointer is always either null and in no ring, or in exactly its target's ring.
// Not guaranteed: reading takes no lock, so a read is meaningful only where the target cannot be
// destroyed concurrently (in this system targets die on the main thread and are read there). A safe
// pointer does not keep its target alive.
#pragma once

#include "foundation/CXSpinLock.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

class CXSafePointerTarget;

// One member of a ring: a safe pointer, or the anchor inside a target (which uses only the links).
// Also the owner of the process-wide lock that guards every ring.
class CXSafePointerBase {
public:
    // Creates the global lock when it does not exist yet.
    static void CreateSafePointerMutex();
    // Creates the lock when needed, then takes it.
    static void LockSafePointerMutex();
    static void UnlockSafePointerMutex();

    // The marker left in a dead target's anchor links.
    static CXSafePointerBase* DeadLink() { return reinterpret_cast<CXSafePointerBase*>(uintptr_t{0xdeadbeef}); }

    // The target is read without the lock by holders, and written under it by the dying target on
    // whatever thread destroys it; the atomic keeps such reads well-defined (plain loads on x86).
    std::atomic<CXSafePointerTarget*> m_ref{nullptr};
    CXSafePointerBase* m_next = nullptr;
    CXSafePointerBase* m_prev = nullptr;

protected:
    CXSafePointerBase() = default;
    ~CXSafePointerBase() = default;

    // Each of these takes and releases the global lock itself.
    // Attach to target (null: stay detached). The caller must be detached.
    void AttachLocked(CXSafePointerTarget* target);
    void Attach(CXSafePointerTarget* target);
    // Moves the pointer to target; nothing changes when it already points there.
    void Assign(CXSafePointerTarget* target);
    // Attaches to the other pointer's target, read under the lock.
    void AttachToSameAs(const CXSafePointerBase& other);
    void AssignSameAs(const CXSafePointerBase& other);
    void Detach();

    void UnlinkLocked()
    {
        m_next->m_prev = m_prev;
        m_prev->m_next = m_next;
    }

private:
    friend class CXSafePointerTarget;
    static std::atomic<CXSpinLock*> s_safePointerMutex;
};

// Base of every class that safe pointers may point at. No virtual operations.
class CXSafePointerTarget {
public:
    CXSafePointerTarget() { ResetAnchor(); }
    // A copy is a different object: it starts with no pointers to it.
    CXSafePointerTarget(const CXSafePointerTarget&) { ResetAnchor(); }
    CXSafePointerTarget& operator=(const CXSafePointerTarget&) { return *this; }
    ~CXSafePointerTarget();

    // The ring's anchor; exposed for inspection (tests, debugging).
    const CXSafePointerBase& GetSafePointerAnchor() const { return m_safePointerAnchor; }

private:
    class Anchor : public CXSafePointerBase {};

    void ResetAnchor()
    {
        m_safePointerAnchor.m_next = &m_safePointerAnchor;
        m_safePointerAnchor.m_prev = &m_safePointerAnchor;
    }

    friend class CXSafePointerBase;
    Anchor m_safePointerAnchor;
};

template <typename T>
class CXSafePointer : public CXSafePointerBase {
public:
    CXSafePointer() = default;
    CXSafePointer(std::nullptr_t) {}
    CXSafePointer(T* object) { Attach(ToTarget(object)); }
    CXSafePointer(const CXSafePointer& other) : CXSafePointerBase() { AttachToSameAs(other); }
    // A move attaches like a copy: the source keeps its target until it is itself destroyed, so a
    // vector that grows attaches each new element before the old one detaches.
    CXSafePointer(CXSafePointer&& other) noexcept : CXSafePointerBase() { AttachToSameAs(other); }
    ~CXSafePointer() { Detach(); }

    CXSafePointer& operator=(T* object)
    {
        Assign(ToTarget(object));
        return *this;
    }
    CXSafePointer& operator=(std::nullptr_t)
    {
        Detach();
        return *this;
    }
    CXSafePointer& operator=(const CXSafePointer& other)
    {
        if (this != &other)
            AssignSameAs(other);
        return *this;
    }
    CXSafePointer& operator=(CXSafePointer&& other) noexcept
    {
        if (this != &other)
            AssignSameAs(other);
        return *this;
    }

    void Reset() { Detach(); }

    T* Get() const { return FromTarget(m_ref.load(std::memory_order_acquire)); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    explicit operator bool() const { return m_ref.load(std::memory_order_acquire) != nullptr; }
    bool operator!() const { return m_ref.load(std::memory_order_acquire) == nullptr; }
    bool IsNull() const { return !*this; }

    bool operator==(const T* object) const { return Get() == object; }
    bool operator!=(const T* object) const { return Get() != object; }
    bool operator==(T* object) const { return Get() == object; }
    bool operator!=(T* object) const { return Get() != object; }
    bool operator==(const CXSafePointer& other) const { return Get() == other.Get(); }
    bool operator!=(const CXSafePointer& other) const { return Get() != other.Get(); }

private:
    static CXSafePointerTarget* ToTarget(T* object)
    {
        static_assert(std::is_base_of_v<CXSafePointerTarget, T>, "a safe pointer needs a CXSafePointerTarget");
        return static_cast<CXSafePointerTarget*>(object);
    }
    // The target part may sit at an offset inside T; a static cast applies it both ways.
    static T* FromTarget(CXSafePointerTarget* target) { return static_cast<T*>(target); }
};
