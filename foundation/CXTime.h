// CXTime: the framework's clocks. Two kinds of time are kept apart by use:
//  - intervals on a monotonic clock whose origin is its own first reading in the process
//    (GetSeconds, GetMilliseconds, GetNanoseconds): debug-line prefixes, idle timing, staging names;
//  - points in time on the wall clock: CXTimestamp milliseconds since 1970-01-01 UTC, and CXTimeVal
//    seconds + microseconds for deadlines of timed waits.
//
// The readings take no lock and never fail. Header-only, so that the debug channel of the core
// foundation can stand on them before anything else exists. Calendar time lives elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

class CXString;
class CXStringArgument;
class CXTimeNatural;

// Milliseconds since 1970-01-01 00:00:00 UTC.
typedef long long CXTimestamp;

// Seconds and microseconds, in the layout of timeval. The microseconds are kept in 0..999,999 by the
// arithmetic here (nothing else enforces it). {0, 0} stands for no time.
struct CXTimeVal {
    int64_t m_seconds;
    int32_t m_microseconds;

    constexpr CXTimeVal() : m_seconds(0), m_microseconds(0) {}
    constexpr CXTimeVal(unsigned int seconds, unsigned int microseconds)
        : m_seconds(static_cast<int64_t>(seconds)), m_microseconds(static_cast<int32_t>(microseconds))
    {
    }
    static constexpr CXTimeVal Make(int64_t seconds, int32_t microseconds)
    {
        CXTimeVal v;
        v.m_seconds = seconds;
        v.m_microseconds = microseconds;
        return v;
    }

    explicit constexpr operator bool() const { return m_seconds != 0 || m_microseconds != 0; }
    constexpr bool operator!() const { return m_seconds == 0 && m_microseconds == 0; }

    static constexpr CXTimeVal FromMilliseconds(unsigned long long ms)
    {
        return Make(static_cast<int64_t>(ms / 1000), static_cast<int32_t>((ms % 1000) * 1000));
    }
    static CXTimeVal FromNow(long long ms);

    // One carry only: operands must be normalised.
    constexpr CXTimeVal operator+(const CXTimeVal& b) const
    {
        int32_t m = m_microseconds + b.m_microseconds;
        if (m > 999999)
            return Make(m_seconds + b.m_seconds + 1, m - 1000000);
        return Make(m_seconds + b.m_seconds, m);
    }
    // A negative result has negative seconds and non-negative microseconds.
    constexpr CXTimeVal operator-(const CXTimeVal& b) const
    {
        int32_t d = m_microseconds - b.m_microseconds;
        if (d < 0)
            return Make(m_seconds - b.m_seconds - 1, d + 1000000);
        return Make(m_seconds - b.m_seconds, d);
    }

    constexpr long long GetMilliseconds() const { return m_seconds * 1000 + m_microseconds / 1000; }

    constexpr bool operator==(const CXTimeVal& b) const
    {
        return m_seconds == b.m_seconds && m_microseconds == b.m_microseconds;
    }
    constexpr bool operator!=(const CXTimeVal& b) const { return !(*this == b); }
    constexpr bool operator<(const CXTimeVal& b) const
    {
        return m_seconds != b.m_seconds ? m_seconds < b.m_seconds : m_microseconds < b.m_microseconds;
    }
    constexpr bool operator<=(const CXTimeVal& b) const { return !(b < *this); }
    constexpr bool operator>(const CXTimeVal& b) const { return b < *this; }
    constexpr bool operator>=(const CXTimeVal& b) const { return !(*this < b); }

    // "%lds:%dus"
    CXString GetDebugString() const;

    void GetUnixTimespec(timespec* ts) const
    {
        ts->tv_sec = static_cast<time_t>(m_seconds);
        ts->tv_nsec = static_cast<long>(m_microseconds) * 1000;
    }
    void GetUnixTimeval(timeval* tv) const
    {
        tv->tv_sec = static_cast<time_t>(m_seconds);
        tv->tv_usec = m_microseconds;
    }
};

class CXTime {
public:
    CXTime() = delete;

    // Monotonic readings, counted from the first reading in the process.
    static void GetSeconds(float* out) { *out = static_cast<float>(static_cast<double>(ElapsedNanoseconds()) * 1e-9); }
    static void GetSeconds(double* out) { *out = static_cast<double>(ElapsedNanoseconds()) * 1e-9; }
    // Cut to 32 bits: wraps after about 49.7 days; compare differences, not absolute values.
    static void GetMilliseconds(unsigned int* out) { *out = static_cast<unsigned int>(ElapsedNanoseconds() / 1000000ull); }
    static void GetNanoseconds(unsigned long long* out) { *out = ElapsedNanoseconds(); }

    // Calendar time, in the machine's time zone. These stand with CXTimeNatural and the time
    // formatters in the system library (system/CXTimeNatural.cpp, system/CXTimeFormatter.cpp): callers
    // link it.
    static void GetTimeNatural(CXTimeNatural* out);
    // Local midnight at or before t; 0 when the platform cannot represent that day.
    static CXTimestamp GetStartOfDay(CXTimestamp t);
    // Reads text through a pattern; false (and out 0) unless the whole text was read.
    static bool ParseStringToTimestamp(const CXStringArgument& pattern, const CXStringArgument& text, CXTimestamp& out);
    // Writes t through a pattern; false (and out empty) when the pattern holds an unknown letter.
    static bool ParseTimestampToString(const CXStringArgument& pattern, CXTimestamp t, CXString& out);

    // Wall clock.
    static void GetTimestamp(long long* out) { *out = GetTimestamp(); }
    static CXTimestamp GetTimestamp()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    }
    static int GetCurrentTime(CXTimeVal* out)
    {
        timeval tv;
        int result = gettimeofday(&tv, nullptr);
        out->m_seconds = tv.tv_sec;
        out->m_microseconds = static_cast<int32_t>(tv.tv_usec);
        return result;
    }

private:
    static unsigned long long TickNanoseconds()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
    }

    // The tick source already counts nanoseconds, so the conversion factor is 1/1. The origin is
    // published with one compare-exchange: two first readings at once leave one origin.
    static unsigned long long ElapsedNanoseconds()
    {
        static constinit std::atomic<unsigned long long> s_startupTime{0};
        unsigned long long now = TickNanoseconds();
        unsigned long long start = s_startupTime.load(std::memory_order_acquire);
        if (start == 0) {
            unsigned long long expected = 0;
            if (s_startupTime.compare_exchange_strong(expected, now, std::memory_order_acq_rel))
                start = now;
            else
                start = expected;
        }
        return now >= start ? now - start : 0;
    }
};

inline CXTimeVal CXTimeVal::FromNow(long long ms)
{
    CXTimeVal now;
    CXTime::GetCurrentTime(&now);
    unsigned long long count = static_cast<unsigned long long>(ms);
    int32_t m = now.m_microseconds + static_cast<int32_t>((count % 1000) * 1000);
    int64_t seconds = now.m_seconds + static_cast<int64_t>(count / 1000);
    if (m > 999999) {
        seconds += 1;
        m -= 1000000;
    }
    return Make(seconds, m);
}

inline void CXTimestampFromUnixTimet(long long* out, long t) { *out = static_cast<long long>(t) * 1000; }
inline void CXTimestampFromUnixTimespec(long long* out, const timespec* ts) { *out = static_cast<long long>(ts->tv_sec) * 1000; }
