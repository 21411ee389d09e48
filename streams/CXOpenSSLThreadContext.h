// CXOpenSSLThreadContext: the base of every TLS context. It records the thread that made the context
// (use from another thread is reported, not refused) and counts the live contexts of the process;
// while at least one lives, a small process-wide lock array exists beside the library.
//
// It installs nothing in OpenSSL: OpenSSL 3 locks for itself and releases a thread's error state when
// the thread ends, so there is no per-thread state to free here.
#pragma once

#include "concurrency/CXMutex.h"

#include <cstdint>

class CXOpenSSLThreadContext {
public:
    CXOpenSSLThreadContext();
    ~CXOpenSSLThreadContext();
    CXOpenSSLThreadContext(const CXOpenSSLThreadContext&) = delete;
    CXOpenSSLThreadContext& operator=(const CXOpenSSLThreadContext&) = delete;

    // Reports when the calling thread is not the one that made the context; execution goes on.
    void DebugAssertCorrectThread() const;

    uint64_t GetOwnerThreadID() const { return m_ownerThread; }
    // Live contexts of the process, and whether the lock array exists (for tests).
    static int GetLiveContextCountForTesting();
    static bool HasLockArrayForTesting();

private:
    uint64_t m_ownerThread;
};
