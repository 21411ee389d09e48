#include "platform/qt/CageKeyGuard.h"

int64_t CageKeyGuard::PressTime(uint64_t stamp, int64_t arrival)
{
    if (stamp == 0)
        return arrival;
    const int64_t gap = arrival - static_cast<int64_t>(stamp);
    if (!m_offset || gap < *m_offset || gap > *m_offset + kClockRestartMilliseconds)
        m_offset = gap;
    return static_cast<int64_t>(stamp) + *m_offset;
}

bool CageKeyGuard::Takes(Kind kind, uint32_t key, uint64_t stamp, int64_t arrival, std::optional<int64_t> shownAt)
{
    auto held = m_held.find(key);
    switch (kind) {
    case Kind::kPress:
        if (held != m_held.end() && stamp != 0 && held->second.releaseStamp == 0 && held->second.stamp == stamp)
            return Fresh(held->second.pressedAt, shownAt); // the same press again
        if (held != m_held.end() && stamp != 0 && held->second.releaseStamp == stamp &&
            arrival - held->second.releaseArrival < kClockRestartMilliseconds) {
            // A repeat the toolkit took for a release and a new press.
            held->second.stamp = stamp;
            held->second.releaseStamp = 0;
            return Fresh(held->second.pressedAt, shownAt);
        }
        m_held[key] = Held{stamp, PressTime(stamp, arrival), 0, 0};
        return Fresh(m_held[key].pressedAt, shownAt);
    case Kind::kRepeat:
    case Kind::kRepeatRelease:
        // A key held since before the program saw it was pressed for something else.
        return held != m_held.end() && held->second.releaseStamp == 0 && Fresh(held->second.pressedAt, shownAt);
    case Kind::kRelease: {
        const bool takes = held != m_held.end() && held->second.releaseStamp == 0 && Fresh(held->second.pressedAt, shownAt);
        // Kept until the next press of the key, which may be this release's repeat; one without a stamp
        // cannot be told from it, and goes.
        if (held != m_held.end() && stamp != 0) {
            held->second.releaseStamp = stamp;
            held->second.releaseArrival = arrival;
        } else if (held != m_held.end()) {
            m_held.erase(held);
        }
        return takes;
    }
    }
    return true;
}
