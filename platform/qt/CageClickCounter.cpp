/*
 * Compares each press with a static record of the previous one and then overwrites that record,
 * matched or not, so interval and distance are measured from press to press, not from the first
 * click of a run.
 */
#include "platform/qt/CageClickCounter.h"

#include "platform/qt/CageClock.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>

#include <cstdlib>

namespace {

constexpr int32_t kFallbackIntervalMilliseconds = 400;
constexpr int32_t kFallbackDistance = 5;

struct LastPress {
    bool valid = false;
    int32_t button = -1;
    Vector2i point;
    int64_t milliseconds = 0;
    int32_t count = 0;
};

LastPress s_last;

QStyleHints* Hints()
{
    // Null without an instance or with a plain QCoreApplication; the callers then use the
    // fallbacks.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app ? QGuiApplication::styleHints() : nullptr;
}

}  // namespace

int32_t CageClickCounter::GetIntervalMilliseconds()
{
    QStyleHints* hints = Hints();
    return hints ? hints->mouseDoubleClickInterval() : kFallbackIntervalMilliseconds;
}

int32_t CageClickCounter::GetDistance()
{
    QStyleHints* hints = Hints();
    return hints ? hints->mouseDoubleClickDistance() : kFallbackDistance;
}

int32_t CageClickCounter::CountPress(int32_t button, const Vector2i& screenPoint)
{
    int64_t now = CageClock::GetMilliseconds();
    // Widened before subtracting, so that coordinates far apart cannot overflow 32 bits.
    int64_t distance = std::llabs(static_cast<int64_t>(screenPoint.x) - s_last.point.x) +
                       std::llabs(static_cast<int64_t>(screenPoint.y) - s_last.point.y);
    // With a 400 ms interval, nearby presses at 0, 300 and 600 count 1, 2, 3; a clock that went
    // back starts over at 1.
    bool repeated = s_last.valid && s_last.button == button && now >= s_last.milliseconds &&
                    now - s_last.milliseconds <= GetIntervalMilliseconds() && distance <= GetDistance();
    s_last.count = repeated ? s_last.count + 1 : 1;
    s_last.valid = true;
    s_last.button = button;
    s_last.point = screenPoint;
    s_last.milliseconds = now;
    return s_last.count;
}

void CageClickCounter::Reset() { s_last = LastPress(); }
