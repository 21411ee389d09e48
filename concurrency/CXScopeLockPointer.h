// CXScopeLockPointer: a process-wide lock keyed by an address, held for a scope. Any object can be
// locked this way without carrying a mutex of its own.
//
// Guarantees: locks are re-entrant per thread (nested scopes on one address in one thread pass) and
// independent per address; a thread asking for an address that another thread holds waits until it
// is released. A null address locks nothing.
//
// Not guaranteed: fairness. All addresses share one condition, so every release wakes every waiting
// thread and each re-tests its own address. The object must be released on the thread that made it;
// an Unlock on another thread is reported and leaves the lock held.
#pragma once

#include "foundation/CXBase.h"

#include <cstdint>

class CXScopeLockPointer : public CXNonCopyable {
public:
    explicit CXScopeLockPointer(const void* address);
    ~CXScopeLockPointer() { Unlock(); }

    // Releases the lock early; afterwards the object holds nothing.
    void Unlock();

    const void* GetAddress() const { return m_address; }

private:
    const void* m_address;
    uint64_t m_thread;
};
