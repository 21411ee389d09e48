// Test support (not part of the library): a name service that never answers. While the object
// lives, every system host-name lookup waits (up to 30 s) until Release, then answers the given
// address (empty for "no such host"). It counts the lookups still waiting, so that a test can see
// that a caller gave up on one instead of waiting for it. The object releases what still waits and
// removes the seam when it goes.
#pragma once

#include "streams/DNSResolverCore.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <string>

class CXTestHeldLookup {
public:
    explicit CXTestHeldLookup(const char* answer) : m_answer(answer)
    {
        DNSResolverCore::SetSystemLookupForTesting([this](const CXString&, CXString& result) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_running;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
            --m_running;
            m_changed.notify_all();
            result = m_answer.c_str();
            return m_answer.empty() ? EAI_NONAME : 0;
        });
    }
    ~CXTestHeldLookup()
    {
        Release();
        DNSResolverCore::SetSystemLookupForTesting(nullptr);
    }
    CXTestHeldLookup(const CXTestHeldLookup&) = delete;
    CXTestHeldLookup& operator=(const CXTestHeldLookup&) = delete;

    // The lookups waiting now.
    int Running()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_running;
    }
    // Waits up to timeout until count lookups wait; false when they did not come.
    bool WaitForRunning(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_running == count; });
    }
    // Lets every lookup answer, and waits until none is left waiting.
    void Release()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_running == 0; });
    }

private:
    const std::string m_answer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_running = 0;
};
