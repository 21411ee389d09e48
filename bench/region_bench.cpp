// Regions: union, intersection and difference of a few hundred boxes, and an inset, beside the same
// work done on bare QRegion, which is what a Qt programmer would reach for. The inset has no QRegion
// counterpart, so its yardstick is the erosion a QRegion user would write with the fewest operations:
// first across, then down, three intersections of the region with shifted copies, which keep the
// pixels whose neighbours up to 2 pixels away on both sides are inside.
//
// The two sides are interleaved round by round and the speed ratio (ours over QRegion, above 1 is
// faster) taken pair by pair; every round's result is compared with the yardstick's, box by box.
#include "bench/BenchSupport.h"
#include "platform/qt/CageRegion.h"
#include "bench/qt/CageQtRegionYardstick.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kBoxes = 300;
constexpr int kRepeats = 200;  // operations per timed run, so a run lasts milliseconds

std::vector<Box2i> MakeBoxes(uint32_t seed)
{
    std::vector<Box2i> boxes;
    uint32_t state = seed;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % range);
    };
    for (int i = 0; i < kBoxes; ++i) {
        const int32_t x = next(1800), y = next(1800);
        boxes.push_back(Box2i(x, y, x + 8 + next(160), y + 8 + next(160)));
    }
    return boxes;
}

CageRegion OursUnion(const std::vector<Box2i>& boxes)
{
    CageRegion region;
    for (const Box2i& box : boxes)
        region = region.Union(CageRegion(box));
    return region;
}

struct Fixture {
    std::vector<Box2i> first = MakeBoxes(1), second = MakeBoxes(2);
    CageRegion oursA = OursUnion(first), oursB = OursUnion(second);
};

const Fixture& GetFixture()
{
    static const Fixture s_fixture;
    return s_fixture;
}

enum Operation { kUnion, kIntersect, kSubtract, kInset };
const char* const kNames[] = {"union of 300 boxes", "intersection of two 300-box regions",
                              "difference of two 300-box regions", "inset by (2, 2) of a 300-box region"};

CageRegion OursOnce(Operation operation)
{
    const Fixture& f = GetFixture();
    switch (operation) {
    case kUnion:
        return OursUnion(f.first);
    case kIntersect:
        return f.oursA.Intersect(f.oursB);
    case kSubtract:
        return f.oursA.Subtract(f.oursB);
    default:
        return f.oursA.Inset(Vector2i(2, 2));
    }
}

void BM_Region_OursVsQRegion(benchmark::State& state)
{
    const auto operation = static_cast<Operation>(state.range(0));
    CageRegion oursResult;
    const Fixture& f = GetFixture();
    CageQtRegionYardstick qt(f.first, f.second);
    bench::Interleave(
        state, kNames[operation], bench::Rounds(15), bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRepeats; ++i)
                oursResult = OursOnce(operation);
            const double seconds = bench::Seconds(start);
            qt.Run(static_cast<CageQtRegionYardstick::Operation>(operation));
            if (!qt.SameAsResult(oursResult)) {
                error = "our region differs from QRegion's";
                return -1.0;
            }
            return seconds;
        },
        "QRegion",
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRepeats; ++i)
                qt.Run(static_cast<CageQtRegionYardstick::Operation>(operation));
            return bench::Seconds(start);
        });
}
BENCHMARK(BM_Region_OursVsQRegion)
    ->DenseRange(kUnion, kInset)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
