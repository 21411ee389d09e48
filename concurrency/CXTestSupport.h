// Test helpers shared by the concurrency tests: waiting for another thread to reach a state, and
// giving a thread that should stay blocked the chance to run past its lock (wrongly).
//
// Only tests include this. The waits are bounded, so a fault fails a test instead of hanging it;
// they measure nothing.
#pragma once

#include <chrono>
#include <thread>

// Polls until the predicate holds; answers false after a generous bound instead of hanging.
template <typename Predicate>
bool WaitUntil(Predicate predicate)
{
    for (int i = 0; i < 10000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

// Gives a thread that should stay blocked a chance to run (wrongly) past its lock.
inline void LetOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
