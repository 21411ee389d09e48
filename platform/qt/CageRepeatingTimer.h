// CageRepeatingTimer: a repeating timer of the main thread's run loop, the heartbeat of the program
// (the 60 Hz idle tick). It is a precise timer (Qt::PreciseTimer: millisecond accuracy, not coarsened
// to save wake-ups) and it also fires inside nested event loops (modal dialogs, pop-up menus, drags),
// since those run the same thread's event dispatcher.
//
// A tick that runs longer than the interval delays the next one; missed ticks are not made up. The
// callback may stop or delete the timer. Main thread only; needs the application object before Start.
// No Qt in this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CageRepeatingTimer {
public:
    CageRepeatingTimer(int32_t intervalMilliseconds, std::function<void()> callback);
    ~CageRepeatingTimer();
    CageRepeatingTimer(const CageRepeatingTimer&) = delete;
    CageRepeatingTimer& operator=(const CageRepeatingTimer&) = delete;

    void Start();
    // Stops the timer for good (the platform's invalidate); Start starts it again.
    void Invalidate();
    bool IsActive() const;
    int32_t GetInterval() const;
    bool IsPrecise() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
