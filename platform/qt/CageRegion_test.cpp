#include "platform/qt/CageRegion.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

// The region's pixels inside a window, as a set, for exact comparisons of small shapes.
std::set<std::pair<int, int>> Pixels(const CageRegion& region, const Box2i& window)
{
    std::set<std::pair<int, int>> pixels;
    for (int y = window.top; y < window.bottom; ++y)
        for (int x = window.left; x < window.right; ++x)
            if (region.Contains(Vector2i(x, y)))
                pixels.insert({x, y});
    return pixels;
}

// Erosion (positive amounts) or dilation (negative) computed pixel by pixel, the reference for Inset.
std::set<std::pair<int, int>> ReferenceInset(const std::set<std::pair<int, int>>& pixels, int dx, int dy,
                                             const Box2i& window)
{
    std::set<std::pair<int, int>> result;
    const int rx = dx < 0 ? -dx : dx;
    const int ry = dy < 0 ? -dy : dy;
    for (int y = window.top; y < window.bottom; ++y) {
        for (int x = window.left; x < window.right; ++x) {
            // Horizontal pass first, then vertical, as the region does.
            auto horizontal = [&](int px, int py) {
                bool all = true, any = false;
                for (int k = -rx; k <= rx; ++k) {
                    bool in = pixels.count({px + k, py}) != 0;
                    all = all && in;
                    any = any || in;
                }
                return dx > 0 ? all : dx < 0 ? any : pixels.count({px, py}) != 0;
            };
            bool all = true, any = false;
            for (int k = -ry; k <= ry; ++k) {
                bool in = horizontal(x, y + k);
                all = all && in;
                any = any || in;
            }
            bool keep = dy > 0 ? all : dy < 0 ? any : horizontal(x, y);
            if (keep)
                result.insert({x, y});
        }
    }
    return result;
}

TEST(CageRegion, EmptyRegionEverywhere)
{
    CageRegion empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.GetInternal(), nullptr);
    EXPECT_EQ(empty.GetBounds(), Box2i());
    EXPECT_TRUE(empty.GetBounds().IsFlaggedEmpty());
    EXPECT_FALSE(empty.Contains(Vector2i(0, 0)));

    EXPECT_FALSE(empty.Union(empty));
    EXPECT_FALSE(empty.Intersect(empty));
    EXPECT_FALSE(empty.ExclusiveOr(empty));
    EXPECT_FALSE(empty.Subtract(empty));
    EXPECT_EQ(empty.Translate(Vector2i(5, 5)).GetInternal(), nullptr);
    EXPECT_EQ(empty.Inset(Vector2i(-5, -5)).GetInternal(), nullptr);

    // A box of zero width, or an inverted one, is empty too, and behaves as empty in every operation.
    CageRegion zeroWidth(Box2i(5, 5, 5, 20));
    EXPECT_FALSE(zeroWidth);
    EXPECT_FALSE(CageRegion(Box2i(10, 0, 0, 10)));
    EXPECT_TRUE(zeroWidth.GetBounds().IsFlaggedEmpty());
    CageRegion box(Box2i(0, 0, 10, 10));
    EXPECT_EQ(box.Union(zeroWidth).GetInternal(), box.GetInternal());
    EXPECT_EQ(zeroWidth.Intersect(box).GetInternal(), nullptr);
}

TEST(CageRegion, EmptyOperandShortCutsShareTheOtherShape)
{
    const CageRegion r(Box2i(0, 0, 10, 10));
    const CageRegion empty;
    const CageRegion emptyShape(Box2i(3, 3, 3, 3));  // an internal whose shape is empty
    ASSERT_NE(r.GetInternal(), nullptr);
    ASSERT_NE(emptyShape.GetInternal(), nullptr);

    for (const CageRegion* e : {&empty, &emptyShape}) {
        EXPECT_EQ(e->Union(r).GetInternal(), r.GetInternal());
        EXPECT_EQ(r.Union(*e).GetInternal(), r.GetInternal());
        EXPECT_EQ(e->ExclusiveOr(r).GetInternal(), r.GetInternal());
        EXPECT_EQ(r.ExclusiveOr(*e).GetInternal(), r.GetInternal());
        EXPECT_EQ(r.Subtract(*e).GetInternal(), r.GetInternal());
        EXPECT_EQ(e->Subtract(r).GetInternal(), nullptr);
        EXPECT_EQ(r.Intersect(*e).GetInternal(), nullptr);
        EXPECT_EQ(e->Intersect(r).GetInternal(), nullptr);
    }
    // The shared internal is counted: it outlives the region that made it.
    CageRegion shared;
    {
        CageRegion local(Box2i(1, 2, 3, 4));
        shared = empty.Union(local);
        EXPECT_EQ(local.GetInternal()->GetReferenceCount(), 2);
    }
    EXPECT_EQ(shared.GetBounds(), Box2i(1, 2, 3, 4));
    EXPECT_EQ(shared.GetInternal()->GetReferenceCount(), 1);
}

TEST(CageRegion, CombiningMakesNewShapesAndLeavesOperandsAlone)
{
    const CageRegion a(Box2i(0, 0, 10, 10));
    const CageRegion b(Box2i(5, 5, 15, 15));
    const Box2i window(-2, -2, 18, 18);
    const auto pa = Pixels(a, window);
    const auto pb = Pixels(b, window);

    auto expect = [&](const CageRegion& result, auto keep) {
        EXPECT_NE(result.GetInternal(), a.GetInternal());
        EXPECT_NE(result.GetInternal(), b.GetInternal());
        for (int y = window.top; y < window.bottom; ++y)
            for (int x = window.left; x < window.right; ++x)
                EXPECT_EQ(result.Contains(Vector2i(x, y)), keep(pa.count({x, y}) != 0, pb.count({x, y}) != 0))
                    << x << "," << y;
    };
    expect(a.Union(b), [](bool x, bool y) { return x || y; });
    expect(a.Intersect(b), [](bool x, bool y) { return x && y; });
    expect(a.ExclusiveOr(b), [](bool x, bool y) { return x != y; });
    expect(a.Subtract(b), [](bool x, bool y) { return x && !y; });
    EXPECT_EQ(Pixels(a, window), pa);
    EXPECT_EQ(a.GetBounds(), Box2i(0, 0, 10, 10));
    EXPECT_EQ(a.Union(b).GetBounds(), Box2i(0, 0, 15, 15));

    // Right and bottom are exclusive.
    EXPECT_TRUE(a.Contains(Vector2i(9, 9)));
    EXPECT_FALSE(a.Contains(Vector2i(10, 9)));
    EXPECT_FALSE(a.Contains(Vector2i(9, 10)));
    // Disjoint boxes intersect to an internal with an empty shape: still an empty region.
    CageRegion none = a.Intersect(CageRegion(Box2i(20, 20, 30, 30)));
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.GetBounds().IsFlaggedEmpty());
}

TEST(CageRegion, BoundsOfTranslateAndInsetOnABox)
{
    const CageRegion r(Box2i(0, 0, 10, 10));
    EXPECT_EQ(r.GetBounds(), Box2i(0, 0, 10, 10));
    EXPECT_FALSE(r.GetBounds().IsFlaggedEmpty());
    EXPECT_EQ(r.Translate(Vector2i(5, -5)).GetBounds(), Box2i(5, -5, 15, 5));
    EXPECT_EQ(r.Inset(Vector2i(2, 2)).GetBounds(), Box2i(2, 2, 8, 8));
    EXPECT_EQ(r.Inset(Vector2i(-1, -1)).GetBounds(), Box2i(-1, -1, 11, 11));
    EXPECT_EQ(r.Inset(Vector2i(3, 0)).GetBounds(), Box2i(3, 0, 7, 10));
    EXPECT_EQ(r.Inset(Vector2i(0, -4)).GetBounds(), Box2i(0, -4, 10, 14));
    EXPECT_EQ(r.Inset(Vector2i(2, -2)).GetBounds(), Box2i(2, -2, 8, 12));
    EXPECT_EQ(r.Inset(Vector2i(4, 4)).GetBounds(), Box2i(4, 4, 6, 6));
    // Insetting by half the size or more empties it.
    EXPECT_FALSE(r.Inset(Vector2i(5, 5)));
    EXPECT_FALSE(r.Inset(Vector2i(5, 0)));
    EXPECT_FALSE(r.Inset(Vector2i(1000000, 1)));
    EXPECT_EQ(r.Inset(Vector2i(0, 0)).GetBounds(), r.GetBounds());
    EXPECT_EQ(r.Inset(Vector2i(-1000, -1000)).GetBounds(), Box2i(-1000, -1000, 1010, 1010));
}

struct InsetCase {
    const char* name;
    std::vector<Box2i> boxes;
    Vector2i amount;
    Box2i bounds;  // expected bounds of the result
};

class CageRegionInsetTest : public testing::TestWithParam<InsetCase> {};

// Inset and outset of unions of boxes work on the outline of the union, pixel for pixel.
TEST_P(CageRegionInsetTest, MatchesPixelErosionAndDilation)
{
    const InsetCase& c = GetParam();
    CageRegion region;
    for (const Box2i& box : c.boxes)
        region = region.Union(CageRegion(box));
    const CageRegion result = region.Inset(c.amount);
    EXPECT_EQ(result.GetBounds(), c.bounds);
    const Box2i window(-12, -12, 40, 40);
    EXPECT_EQ(Pixels(result, window), ReferenceInset(Pixels(region, window), c.amount.x, c.amount.y, window));
}

INSTANTIATE_TEST_SUITE_P(
    Unions, CageRegionInsetTest,
    testing::Values(
        // Two boxes side by side form one 20 x 10 box: the inset does not open a seam between them.
        InsetCase{"TouchingBoxesInset", {Box2i(0, 0, 10, 10), Box2i(10, 0, 20, 10)}, {2, 2}, Box2i(2, 2, 18, 8)},
        // An L shape: the corner stays joined, the thin arm survives where it is wide enough.
        InsetCase{"LShapeInset", {Box2i(0, 0, 20, 6), Box2i(0, 0, 6, 20)}, {2, 2}, Box2i(2, 2, 18, 18)},
        InsetCase{"LShapeOutset", {Box2i(0, 0, 20, 6), Box2i(0, 0, 6, 20)}, {-3, -1}, Box2i(-3, -1, 23, 21)},
        // Two boxes with a gap of 2: an outset of 1 closes it.
        InsetCase{"GapClosedByOutset", {Box2i(0, 0, 5, 5), Box2i(7, 0, 12, 5)}, {-1, -1}, Box2i(-1, -1, 13, 6)},
        // A thin bar disappears under an inset bigger than half its height; the thick box stays.
        InsetCase{"ThinBarVanishes", {Box2i(0, 0, 30, 3), Box2i(0, 10, 10, 20)}, {2, 2}, Box2i(2, 12, 8, 18)},
        InsetCase{"MixedSigns", {Box2i(0, 0, 10, 10), Box2i(4, 10, 8, 16)}, {1, -2}, Box2i(1, -2, 9, 18)},
        InsetCase{"RingInsetAndOutset", {Box2i(0, 0, 20, 4), Box2i(0, 16, 20, 20), Box2i(0, 0, 4, 20), Box2i(16, 0, 20, 20)},
                  {-5, -5}, Box2i(-5, -5, 25, 25)},
        InsetCase{"EverythingInsetAway", {Box2i(0, 0, 4, 4), Box2i(10, 10, 14, 14)}, {2, 2}, Box2i()}),
    [](const testing::TestParamInfo<InsetCase>& info) { return std::string(info.param.name); });

TEST(CageRegion, ShapeOfAnEmptyRegionIsMadeAndKept)
{
    CageRegion empty;
    const CageShape* shape = empty.GetHIShapeRef();
    ASSERT_NE(shape, nullptr);
    EXPECT_TRUE(shape->IsEmpty());
    EXPECT_FALSE(empty);
    EXPECT_NE(empty.GetInternal(), nullptr);
    EXPECT_EQ(empty.GetHIShapeRef(), shape);
    // Still empty for the short cuts.
    const CageRegion r(Box2i(0, 0, 4, 4));
    EXPECT_EQ(empty.Union(r).GetInternal(), r.GetInternal());

    EXPECT_EQ(r.GetHIShapeRef()->GetBoxes(), std::vector<Box2i>{Box2i(0, 0, 4, 4)});
}

TEST(CageRegion, CopiesShareOneInternal)
{
    CageRegion a(Box2i(0, 0, 3, 3));
    CageRegion b = a;
    EXPECT_EQ(a.GetInternal(), b.GetInternal());
    EXPECT_EQ(a.GetInternal()->GetReferenceCount(), 2);
    b = CageRegion();
    EXPECT_EQ(a.GetInternal()->GetReferenceCount(), 1);
    a = a;  // self-assignment keeps the reference
    EXPECT_EQ(a.GetBounds(), Box2i(0, 0, 3, 3));
}

} // namespace
