/*
 * Samples pending SIGPIPE before blocking it, so that the destructor can tell a signal raised
 * inside the scope from an earlier one.
 */
#include "platform/posix/CXScopedSigPipeBlock.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

CXScopedSigPipeBlock::CXScopedSigPipeBlock()
{
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGPIPE);
    sigemptyset(&m_old);
    sigset_t pending;
    sigemptyset(&pending);
    (void)sigpending(&pending);
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    (void)pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
}

CXScopedSigPipeBlock::~CXScopedSigPipeBlock()
{
    const int saved = errno;
    // Pending SIGPIPEs do not queue per thread, so taking one here could swallow the earlier one.
    if (m_raised && !m_wasPending) {
        const timespec zero = {0, 0};
        // The zero timeout never sleeps: with nothing pending it fails with EAGAIN, which ends the
        // loop.
        while (sigtimedwait(&m_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    errno = saved;
}
