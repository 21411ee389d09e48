// CXScopedSigPipeBlock: a write to a pipe or socket whose reader is gone fails with EPIPE on the
// calling thread, instead of ending the process by SIGPIPE, whatever the process's own SIGPIPE
// action is (a library cannot own that; a program may ignore the signal as well).
//
// For its scope SIGPIPE is blocked on the calling thread. A SIGPIPE that a write of the scope raised
// (the caller says so with NoteBrokenPipe on EPIPE) is taken away before the mask is put back, unless
// one was pending already when the scope began. errno is kept across the end of the scope.
#pragma once

#include <csignal>

class CXScopedSigPipeBlock {
public:
    CXScopedSigPipeBlock();
    ~CXScopedSigPipeBlock();
    CXScopedSigPipeBlock(const CXScopedSigPipeBlock&) = delete;
    CXScopedSigPipeBlock& operator=(const CXScopedSigPipeBlock&) = delete;

    // A write of the scope failed with EPIPE: its SIGPIPE is pending on this thread.
    void NoteBrokenPipe() { m_raised = true; }

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};
