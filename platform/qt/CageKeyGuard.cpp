#include "platform/qt/CageKeyGuard.h"

namespace {

// How long after `at` the input clock's `stamp` is. The X server's time is 32 bits wide and wraps
// every 49.7 days: two stamps that both fit in it compare across the wrap.
int64_t InputClockSince(uint64_t stamp, int64_t at)
{
    constexpr uint64_t kWide = 0xffffffffu;
    if (stamp <= kWide && at >= 0 && static_cast<uint64_t>(at) <= kWide)
        return static_cast<int32_t>(static_cast<uint32_t>(stamp) - static_cast<uint32_t>(at));
    return static_cast<int64_t>(stamp) - at;
}

} // namespace

int64_t CageKeyGuard::PressTime(uint64_t stamp, int64_t arrival)
{
    if (stamp == 0)
        return arrival;
    const int64_t gap = arrival - static_cast<int64_t>(stamp);
    if (!m_offset || gap < *m_offset || gap > *m_offset + kClockRestartMilliseconds)
        m_offset = gap;
    return static_cast<int64_t>(stamp) + *m_offset;
}

std::optional<CageKeyGuard::Press> CageKeyGuard::FirstPressOf(uint32_t key) const
{
    const auto held = m_held.find(key);
    if (held == m_held.end())
        return std::nullopt;
    return Press{held->second.firstStamp, held->second.pressedAt};
}

bool CageKeyGuard::Fresh(const Held& press, const Content& content, int64_t arrival)
{
    using Clock = Content::Clock;
    switch (content.clock) {
    case Clock::kNothingNew:
        return true;
    case Clock::kNotYetShown:
        // The server's answer is lost: the content counts as shown when it was noted, on our clock.
        if (arrival - content.noted < kAnswerMilliseconds)
            return false;
        return press.pressedAt - content.noted >= content.guard;
    case Clock::kInputClock:
        if (press.firstStamp == 0)
            return press.pressedAt - content.noted >= content.guard;
        return InputClockSince(press.firstStamp, content.at) >= content.guard;
    case Clock::kOurClock:
        return press.pressedAt - content.at >= content.guard;
    }
    return true;
}

bool CageKeyGuard::Takes(Kind kind, uint32_t key, uint64_t stamp, int64_t arrival, const Content& content)
{
    auto held = m_held.find(key);
    switch (kind) {
    case Kind::kPress:
        if (held != m_held.end() && stamp != 0 && held->second.releaseStamp == 0 && held->second.stamp == stamp)
            return Fresh(held->second, content, arrival); // the same press again
        if (held != m_held.end() && stamp != 0 && held->second.releaseStamp == stamp &&
            arrival - held->second.releaseArrival < kClockRestartMilliseconds) {
            // A repeat the toolkit took for a release and a new press.
            held->second.stamp = stamp;
            held->second.releaseStamp = 0;
            return Fresh(held->second, content, arrival);
        }
        {
            Held& press = m_held[key] = Held{stamp, stamp, PressTime(stamp, arrival), 0, 0, false};
            const bool takes = Fresh(press, content, arrival);
            if (!takes) {
                press.counted = true;
                ++m_droppedPresses;
            }
            return takes;
        }
    case Kind::kRepeat:
    case Kind::kRepeatRelease:
        // A key held since before the program saw it was pressed for something else.
        return held != m_held.end() && held->second.releaseStamp == 0 && Fresh(held->second, content, arrival);
    case Kind::kRelease: {
        const bool takes = held != m_held.end() && held->second.releaseStamp == 0 && Fresh(held->second, content, arrival);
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

bool CageKeyGuard::TakesCopy(Kind kind, uint32_t key, int64_t arrival, const Content& content)
{
    const auto held = m_held.find(key);
    if (held == m_held.end())
        return Takes(kind, key, 0, arrival, content);
    // Judged by the key's first press, as its original was: against the same content the answer is
    // the original's. Content that came since the original went through takes no copy of a key
    // pressed before it, and that press, dropped now, is counted now.
    const bool takes = Fresh(held->second, content, arrival);
    if (!takes && kind == Kind::kPress && !held->second.counted) {
        held->second.counted = true;
        ++m_droppedPresses;
    }
    // The copy of a release whose original went past the guard unseen: the key is up now.
    if (kind == Kind::kRelease && held->second.releaseStamp == 0)
        m_held.erase(held);
    return takes;
}
