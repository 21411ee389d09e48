#include "patch/OrvaneJobThreads.h"

#include "concurrency/CXThread.h"
#include "foundation/CXDebug.h"
#include "foundation/CXString.h"

#include <sched.h>

namespace {

constexpr unsigned int kMostThreads = 7;

}  // namespace

OrvaneJobThreads::OrvaneJobThreads(unsigned int threads) : m_maximumThreads(threads ? threads : 1) {}

OrvaneJobThreads::~OrvaneJobThreads()
{
    Stop();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    for (CXThreadDelegate* thread : m_threads) {
        thread->WaitForThreadCompletion();
        delete thread;
    }
}

unsigned int OrvaneJobThreads::GetDefaultThreadCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cores <= 2)
        return 1;
    return static_cast<unsigned int>(cores - 1) < kMostThreads ? static_cast<unsigned int>(cores - 1) : kMostThreads;
}

size_t OrvaneJobThreads::Add(Job job)
{
    size_t index;
    bool grow;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        index = m_base + m_entries.size();
        m_entries.emplace_back();
        m_entries.back().job = std::move(job);
        if (m_stop.load(std::memory_order_relaxed)) {
            m_entries.back().job = nullptr;
            m_entries.back().done = true;
        }
        grow = m_threads.size() < m_maximumThreads && m_threads.size() < m_entries.size();
    }
    m_changed.notify_all();
    if (grow) {
        CXThreadDelegate* thread =
            CXThread::CallFunctionInNewThread([this] { RunThread(); }, CXString("OrvaneJobThreads"), false);
        m_threads.push_back(thread);
        thread->Start();
        if (!thread->IsRunning() && m_threads.size() == 1) {
            // No thread could be made: the job runs here, as it would on one.
            Entry* entry = nullptr;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_next <= index && index - m_base < m_entries.size()) {
                    entry = &m_entries[index - m_base];
                    m_next = index + 1;
                }
            }
            if (entry) {
                Job run = std::move(entry->job);
                entry->job = nullptr;
                run(m_stop);
                run = nullptr;
                std::lock_guard<std::mutex> guard(m_mutex);
                entry->ran = true;
                entry->done = true;
            }
        }
    }
    return index;
}

void OrvaneJobThreads::RunThread()
{
    for (;;) {
        Entry* entry;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_ending || m_next < m_base + m_entries.size(); });
            if (m_ending)
                return;
            entry = &m_entries[m_next - m_base];
            ++m_next;
            if (entry->done)
                continue;  // dropped by Stop
        }
        // The entry stays in place until it is marked done: Wait forgets only done entries.
        Job run = std::move(entry->job);
        entry->job = nullptr;
        run(m_stop);
        run = nullptr;  // what it captured goes before the caller hears of it
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            entry->ran = true;
            entry->done = true;
        }
        m_changed.notify_all();
    }
}

bool OrvaneJobThreads::Wait(size_t index)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (index < m_base || index - m_base >= m_entries.size()) {
        CXDebugBreak("OrvaneJobThreads::Wait> no such job");
        return false;
    }
    while (!m_entries[index - m_base].done) {
        // Rather than only wait, the caller runs the next job not yet started itself, in the order
        // added: one more thread at work while the caller could do nothing else.
        if (m_next < m_base + m_entries.size()) {
            Entry* entry = &m_entries[m_next - m_base];
            ++m_next;
            if (entry->done)
                continue;  // dropped by Stop
            Job run = std::move(entry->job);
            entry->job = nullptr;
            lock.unlock();
            run(m_stop);
            run = nullptr;  // what it captured goes before it counts as done
            lock.lock();
            entry->ran = true;
            entry->done = true;
            continue;
        }
        m_changed.wait(lock);
    }
    const bool ran = m_entries[index - m_base].ran;
    // This job and every done one before it are of no more interest.
    while (!m_entries.empty() && m_base <= index && m_entries.front().done && m_base < m_next) {
        m_entries.pop_front();
        ++m_base;
    }
    return ran;
}

bool OrvaneJobThreads::IsDone(size_t index)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return index < m_base || (index - m_base < m_entries.size() && m_entries[index - m_base].done);
}

void OrvaneJobThreads::Stop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop.store(true, std::memory_order_relaxed);
    for (size_t i = m_next - m_base; i < m_entries.size(); ++i) {
        m_entries[i].job = nullptr;
        m_entries[i].done = true;
    }
    m_changed.notify_all();
    m_changed.wait(lock, [this] {
        for (const Entry& entry : m_entries)
            if (!entry.done)
                return false;
        return true;
    });
}
