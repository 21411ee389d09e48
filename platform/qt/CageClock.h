// CageClock: the monotonic millisecond clock that input timing reads (click counting, gesture
// recognition, double-click waits), behind a seam so that tests drive time by hand.
//
// The real clock is CXTime's monotonic clock: it never goes back when the wall clock is set. The
// test clock replaces it process-wide until it is reset; main thread only, like all input handling.
#pragma once

#include <cstdint>
#include <functional>

class CageClock {
public:
    // Milliseconds on the monotonic clock (or on the test clock while one is set).
    static int64_t GetMilliseconds();

    // Replaces the clock; an empty function restores the real one.
    static void SetClockForTesting(std::function<int64_t()> clock);
};
