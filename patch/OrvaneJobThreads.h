// OrvaneJobThreads: jobs run on a few threads of its own, beside the caller, and taken back by the
// caller in the order it added them. The file-patch task rebuilds its edited files on them (each one
// a difference applied to an old file into a staged file, checksummed as it is written) while it goes
// on inflating and writing the next records.
//
// The threads are made with the first jobs (one per job until there are as many as asked for) and
// live as long as the object: a process forked meanwhile (the kill-point tests' children) makes its
// own, as nothing is borrowed from a process-wide pool whose threads a fork would not copy.
//
// Guarantees:
//  - Jobs start in the order they were added, on the threads or on the caller's while it waits;
//    Wait answers when a job has run (or was dropped).
//  - Stop (and the destructor) raises the flag every running job is handed, drops the queued jobs
//    unrun and waits for the running ones, so a caller that gives up is held up only as long as a
//    job takes to look at its flag. A job's function (and what it captured) is destroyed before Wait
//    answers for it.
//  - Nothing is shared with a job but what it captured: the caller must not touch that until Wait
//    has answered.
//
// Add, Wait, IsDone and Stop are for one thread (the caller's).
#pragma once

#include "foundation/CXBase.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CXThreadDelegate;

class OrvaneJobThreads : CXNonCopyable {
public:
    // A job looks at stop now and then and ends early once it is raised.
    typedef std::function<void(const std::atomic<bool>& stop)> Job;

    explicit OrvaneJobThreads(unsigned int threads);
    // Stops, then ends the threads.
    ~OrvaneJobThreads();

    // Queues job; answers its number (0, 1, ... in the order added).
    size_t Add(Job job);
    // Waits until job index has run; false when Stop dropped it unrun. While it waits, the caller
    // runs the jobs not yet started itself, one after the other in the order added (so it may answer
    // up to one job's time after job index has run). Jobs are waited for in the order added: a job
    // once waited for (and those before it) is forgotten.
    bool Wait(size_t index);
    // True when job index has run or was dropped (never waits).
    bool IsDone(size_t index);
    // See above. Jobs added afterwards are dropped unrun.
    void Stop();

    // The threads worth running beside the caller on the processors this process may use: one of
    // them is taken by the inflating, the rest (1 at least, 7 at most) rebuild edited files and check
    // new ones while the caller writes.
    static unsigned int GetDefaultThreadCount();

private:
    struct Entry {
        Job job;
        bool done = false;
        bool ran = false;
    };
    void RunThread();

    const unsigned int m_maximumThreads;
    std::vector<CXThreadDelegate*> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: the jobs from number m_base on (those before it were taken back by Wait), the
    // next to start, the stop request.
    std::deque<Entry> m_entries;
    size_t m_base = 0;
    size_t m_next = 0;
    bool m_ending = false;
    std::atomic<bool> m_stop{false};
};
