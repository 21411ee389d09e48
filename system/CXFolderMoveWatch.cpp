#include "system/CXFolderMoveWatch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

template <typename T>
T* At(void* base, unsigned offset)
{
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

} // namespace

CXFolderMoveWatch::~CXFolderMoveWatch()
{
    Stop();
}

bool CXFolderMoveWatch::Start(int folderFd)
{
    Stop();
    if (folderFd < 0)
        return false;
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return false;
    // The folder held, through the kernel's link to the descriptor: whatever its name is now.
    char held[48];
    snprintf(held, sizeof(held), "/proc/self/fd/%d", folderFd);
    if (inotify_add_watch(m_inotify, held, IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR) < 0) {
        Stop();
        return false;
    }
    // A ring whose completions are put in place as the mover's wakeup reaches this thread (no deferred
    // or cooperative running of its work, which would wait for this thread to enter the ring).
    io_uring_params params;
    memset(&params, 0, sizeof(params));
    m_ring = static_cast<int>(syscall(__NR_io_uring_setup, 1, &params));
    if (m_ring < 0) {
        m_ring = -1;
        Stop();
        return false;
    }
    const size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t cqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    if (!(params.features & IORING_FEAT_SINGLE_MMAP)) {
        Stop();
        return false;
    }
    m_ringsSize = sqSize > cqSize ? sqSize : cqSize;
    void* rings = mmap(nullptr, m_ringsSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_ring, IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) {
        Stop();
        return false;
    }
    m_rings = rings;
    m_entriesSize = params.sq_entries * sizeof(io_uring_sqe);
    void* entries = mmap(nullptr, m_entriesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_ring, IORING_OFF_SQES);
    if (entries == MAP_FAILED) {
        Stop();
        return false;
    }
    m_entries = entries;
    m_sqTail = At<unsigned>(m_rings, params.sq_off.tail);
    m_sqMask = At<unsigned>(m_rings, params.sq_off.ring_mask);
    m_sqArray = At<unsigned>(m_rings, params.sq_off.array);
    m_cqHead = At<unsigned>(m_rings, params.cq_off.head);
    m_cqTail = At<unsigned>(m_rings, params.cq_off.tail);
    if (!Submit()) {
        Stop();
        return false;
    }
    return true;
}

bool CXFolderMoveWatch::Submit()
{
    // One poll of the watch for something to read: it completes once, at the first event.
    const unsigned tail = __atomic_load_n(m_sqTail, __ATOMIC_RELAXED);
    const unsigned index = tail & *m_sqMask;
    io_uring_sqe* entry = static_cast<io_uring_sqe*>(m_entries) + index;
    memset(entry, 0, sizeof(*entry));
    entry->opcode = IORING_OP_POLL_ADD;
    entry->fd = m_inotify;
    entry->poll32_events = POLLIN;
    entry->user_data = 1;
    m_sqArray[index] = index;
    __atomic_store_n(m_sqTail, tail + 1, __ATOMIC_RELEASE);
    long submitted;
    do
        submitted = syscall(__NR_io_uring_enter, m_ring, 1, 0, 0, nullptr, 0);
    while (submitted < 0 && errno == EINTR);
    return submitted == 1;
}

bool CXFolderMoveWatch::Rearm()
{
    if (m_ring < 0)
        return false;
    // The events read, then the completions forgotten, then a new poll: an event that comes meanwhile
    // completes the new poll at once.
    alignas(inotify_event) char events[4096];
    while (read(m_inotify, events, sizeof(events)) > 0) {
    }
    __atomic_store_n(m_cqHead, __atomic_load_n(m_cqTail, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    if (!Submit()) {
        Stop();
        return false;
    }
    return true;
}

void CXFolderMoveWatch::Stop()
{
    if (m_entries)
        munmap(m_entries, m_entriesSize);
    if (m_rings)
        munmap(m_rings, m_ringsSize);
    m_entries = m_rings = nullptr;
    m_sqTail = m_sqMask = m_sqArray = m_cqHead = m_cqTail = nullptr;
    if (m_ring >= 0)
        close(m_ring);
    if (m_inotify >= 0)
        close(m_inotify);
    m_ring = m_inotify = -1;
}
