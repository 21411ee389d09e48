#include "streams/CXOpenSSLThreadContext.h"

#include "foundation/CXSpinLock.h"
#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"

#include <new>

namespace {

constinit CXSpinLock s_sslMutex;
int s_sslReferenceCount = 0;
// The lock array: its element count in front of the mutexes. Made with the first context and freed
// with the last; nothing in OpenSSL is told of it.
struct LockArray {
    long count;
    CXMutex* locks;
};
LockArray* s_sslLocks = nullptr;

} // namespace

CXOpenSSLThreadContext::CXOpenSSLThreadContext() : m_ownerThread(CXThread::GetCurrentThreadID())
{
    LockArray* created = nullptr;
    bool needArray;
    {
        CXScopeLock<CXSpinLock> guard(s_sslMutex);
        needArray = s_sslReferenceCount++ == 0 && !s_sslLocks;
    }
    if (!needArray)
        return;
    // Made outside the spin lock (allocation may block); the first to install it wins.
    created = new LockArray{1, new CXMutex[1]};
    {
        CXScopeLock<CXSpinLock> guard(s_sslMutex);
        if (!s_sslLocks && s_sslReferenceCount > 0) {
            s_sslLocks = created;
            created = nullptr;
        }
    }
    if (created) {
        delete[] created->locks;
        delete created;
    }
}

CXOpenSSLThreadContext::~CXOpenSSLThreadContext()
{
    DebugAssertCorrectThread();
    LockArray* release = nullptr;
    {
        CXScopeLock<CXSpinLock> guard(s_sslMutex);
        if (--s_sslReferenceCount == 0) {
            release = s_sslLocks;
            s_sslLocks = nullptr;
        }
    }
    if (release) {
        delete[] release->locks;
        delete release;
    }
}

void CXOpenSSLThreadContext::DebugAssertCorrectThread() const
{
    if (CXThread::GetCurrentThreadID() != m_ownerThread)
        CXDebugBreak("CXOpenSSLThreadContext::DebugAssertCorrectThread> invalid access from non-owner thread");
}

int CXOpenSSLThreadContext::GetLiveContextCountForTesting()
{
    CXScopeLock<CXSpinLock> guard(s_sslMutex);
    return s_sslReferenceCount;
}

bool CXOpenSSLThreadContext::HasLockArrayForTesting()
{
    CXScopeLock<CXSpinLock> guard(s_sslMutex);
    return s_sslLocks != nullptr;
}
