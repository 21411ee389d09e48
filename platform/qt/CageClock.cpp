/*
 * Answers from the test clock while one is set, otherwise from CXTime's nanoseconds cut down to
 * whole milliseconds.
 */
#include "platform/qt/CageClock.h"

#include "foundation/CXTime.h"

namespace {

std::function<int64_t()>& TestClock()
{
    // Built on first use, so static initialisation order cannot matter.
    static std::function<int64_t()> clock;
    return clock;
}

}  // namespace

int64_t CageClock::GetMilliseconds()
{
    const std::function<int64_t()>& clock = TestClock();
    if (clock)
        return clock();
    unsigned long long nanoseconds = 0;
    CXTime::GetNanoseconds(&nanoseconds);
    return static_cast<int64_t>(nanoseconds / 1000000ull);
}

void CageClock::SetClockForTesting(std::function<int64_t()> clock)
{
    TestClock() = std::move(clock);
}
