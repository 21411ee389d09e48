/*
 * Turns a device's raw scroll delta into the forms a control works with, and carries the fractions
 * lost in truncation from one event to the next. The setters fill the event itself and touch no
 * shared state. The static functions work on one process-wide list of remainders, and each holds
 * the spin lock for its whole body. Both halves convert through TruncateToInt, which keeps the
 * results inside int32.
 */
#include "ui/UICustomControlScrollEvent.h"

#include "foundation/CXSpinLock.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct UICustomControlScrollEvent_AccumulatorHelper {
    UIElement* element;  // identity only, never used as a pointer
    unsigned char kind;
    unsigned char reserved[3];
    Vector2f remainder;
};

// The oldest record first.
std::vector<UICustomControlScrollEvent_AccumulatorHelper>& AccumulatedScrollInfo()
{
    // Created on first use and never deleted, so the list still exists while static objects are
    // destroyed at exit. Callers take s_accumulatedScrollLock first.
    static auto* records = new std::vector<UICustomControlScrollEvent_AccumulatorHelper>();
    return *records;
}

CXSpinLock s_accumulatedScrollLock;

// (value + 0.5) or value truncated toward zero, kept inside int32 (a wild delta from a device driver
// must not make the cast undefined). Not-a-number counts as 0.
int32_t TruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t WholePointsOf(float delta) { return TruncateToInt(static_cast<double>(delta) + 0.5); }

}  // namespace

void UICustomControlScrollEvent::SetScrollPoints(float delta)
{
    precise = true;
    points = Vector2f(0, delta);
    int32_t w = WholePointsOf(delta);
    wholePoints = Vector2i(0, w);
    lines = Vector2i(0, w / kDefaultLineHeightPoints);
}

void UICustomControlScrollEvent::SetScrollPoints(const Vector2f& delta)
{
    precise = true;
    points = delta;
    wholePoints = Vector2i(WholePointsOf(delta.x), WholePointsOf(delta.y));
    lines = Vector2i(wholePoints.x / kDefaultLineHeightPoints, wholePoints.y / kDefaultLineHeightPoints);
}

void UICustomControlScrollEvent::SetScrollLines(int lineCount)
{
    precise = false;
    lines = Vector2i(0, lineCount);
    // Multiplied as double because the product can leave int32: 200000000 lines would be
    // 3200000000 points and end as the int32 maximum, while lines keeps the count as given.
    int32_t w = TruncateToInt(static_cast<double>(lineCount) * kDefaultLineHeightPoints);
    wholePoints = Vector2i(0, w);
    points = Vector2f(0, static_cast<float>(w));
}

void UICustomControlScrollEvent::AccumulateScrollDeltas(UIElement* element, unsigned char kind, const Vector2f& delta,
                                                        Vector2i& whole)
{
    CXScopeLock<CXSpinLock> lock(s_accumulatedScrollLock);
    auto& records = AccumulatedScrollInfo();
    UICustomControlScrollEvent_AccumulatorHelper* record = nullptr;
    for (auto& r : records) {
        if (r.element == element && r.kind == kind) {
            record = &r;
            break;
        }
    }
    if (!record) {
        // Room is made before the push and the pointer is taken after it, because both steps can
        // move the records.
        while (records.size() >= kMaxAccumulatedRecords)
            records.erase(records.begin());
        records.push_back({element, kind, {0, 0, 0}, Vector2f(0, 0)});
        record = &records.back();
    }
    record->remainder.x += delta.x;
    record->remainder.y += delta.y;
    // A remainder that went non-finite would swallow every later delta of the element.
    if (!std::isfinite(record->remainder.x))
        record->remainder.x = 0;
    if (!std::isfinite(record->remainder.y))
        record->remainder.y = 0;
    // A kept -0.5 and a delta of -0.7 make -1.2: whole becomes -1 and -0.2 stays. The caller's old
    // value in whole is overwritten, not added to.
    whole = Vector2i(TruncateToInt(record->remainder.x), TruncateToInt(record->remainder.y));
    record->remainder.x -= static_cast<float>(whole.x);
    record->remainder.y -= static_cast<float>(whole.y);
}

void UICustomControlScrollEvent::ClearAccumulatedScrollDeltas(UIElement* element)
{
    CXScopeLock<CXSpinLock> lock(s_accumulatedScrollLock);
    auto& records = AccumulatedScrollInfo();
    // An element without records is fine: nothing matches and the list stays as it is.
    std::erase_if(records, [element](const UICustomControlScrollEvent_AccumulatorHelper& r) { return r.element == element; });
}

uint32_t UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting()
{
    CXScopeLock<CXSpinLock> lock(s_accumulatedScrollLock);
    return static_cast<uint32_t>(AccumulatedScrollInfo().size());
}
