// CXFolderMoveWatch: tells, without a system call, whether an open folder may have been moved.
//
// A walk that must stop as soon as the folder it works in leaves its name would look at that name
// before every step: one system call per step, as dear as the step itself. This watch lets the kernel
// say it instead. It watches the folder held open for a move (or its removal, or the unmounting of its
// file system) through inotify, and keeps a poll of that watch in a ring shared with the kernel
// (io_uring), from the thread that starts it. A move completes the poll from within the mover's own
// rename: before the watching thread runs another instruction of its own after its current system call
// (or, running, at once, through the interrupt that tells it), the kernel has put the completion in
// the shared ring, where MayHaveMoved reads it with one load from memory.
//
// So MayHaveMoved answers true for every move that ended before the watching thread's last system
// call returned: the same promise as looking at the name again at that point. It also answers true
// when nothing moved (the folder was moved and moved back, a spurious wakeup): it is a reason to look,
// never an answer. It never sees a mount laid over the folder's name: a caller that must notice one
// looks at the name itself now and then.
//
// Start answers false where the kernel offers no such ring (too old, switched off, a system-call
// filter, a limit reached): the caller then looks at the name before every step, as without a watch.
// One thread: the one that called Start is the only one whose MayHaveMoved is current. A move wakes
// that thread from a wait in a system call to put the completion in place (the call is restarted, or,
// where it never is, answers EINTR, as after a signal), so the watch is for a walk that runs while it
// lives, not for a thread that waits.
#pragma once

#include <cstddef>

class CXFolderMoveWatch {
public:
    CXFolderMoveWatch() = default;
    ~CXFolderMoveWatch();
    CXFolderMoveWatch(const CXFolderMoveWatch&) = delete;
    CXFolderMoveWatch& operator=(const CXFolderMoveWatch&) = delete;

    // Watches the folder open at folderFd, from this thread. False (nothing held) when it cannot.
    bool Start(int folderFd);
    // Forgets a move seen so far and watches on; false (and nothing held any more) when it cannot.
    bool Rearm();
    void Stop();
    bool IsWatching() const { return m_ring >= 0; }
    // True when the folder may have moved since Start or the last Rearm, and when not watching.
    bool MayHaveMoved() const
    {
        return m_ring < 0 || __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE) != __atomic_load_n(m_cqHead, __ATOMIC_RELAXED);
    }

private:
    bool Submit();

    int m_inotify = -1;
    int m_ring = -1;
    void* m_rings = nullptr;
    size_t m_ringsSize = 0;
    void* m_entries = nullptr;
    size_t m_entriesSize = 0;
    unsigned* m_sqTail = nullptr;
    unsigned* m_sqMask = nullptr;
    unsigned* m_sqArray = nullptr;
    unsigned* m_cqHead = nullptr;
    unsigned* m_cqTail = nullptr;
};
