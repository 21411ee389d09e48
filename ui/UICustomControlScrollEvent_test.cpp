#include "ui/UICustomControlScrollEvent.h"

#include "foundation/CXDebugCapture.h"
#include "ui/CXMessageUserActionEvent.h"
#include "ui/CXMessageWindowChangedEvent.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UIElement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

// The remainders keep element addresses for identity only; these are never dereferenced.
UIElement* FakeElement(int n) { return reinterpret_cast<UIElement*>(static_cast<uintptr_t>(0x10000 + 64 * n)); }

class ScrollRemainderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 0; n < 40; ++n)
            UICustomControlScrollEvent::ClearAccumulatedScrollDeltas(FakeElement(n));
    }
    void TearDown() override { SetUp(); }

    static Vector2i Accumulate(int element, unsigned char kind, float dy)
    {
        Vector2i whole(99, 99);
        UICustomControlScrollEvent::AccumulateScrollDeltas(FakeElement(element), kind, Vector2f(0, dy), whole);
        return whole;
    }
};

TEST_F(ScrollRemainderTest, FractionsCarryOverAndTruncateTowardZeroInBothDirections)
{
    const unsigned char points = UICustomControlScrollEvent::kAccumulateWholePoints;
    const unsigned char lines = UICustomControlScrollEvent::kAccumulateLines;
    // 0.4 three times: 0.4, 0.8, then 1.2 gives 1 with 0.2 left; the lines of the same scrolls
    // (0.025 each) stay below one line in a record of their own.
    EXPECT_EQ(Accumulate(1, points, 0.4f).y, 0);
    EXPECT_EQ(Accumulate(1, lines, 0.025f).y, 0);
    EXPECT_EQ(Accumulate(1, points, 0.4f).y, 0);
    EXPECT_EQ(Accumulate(1, lines, 0.025f).y, 0);
    EXPECT_EQ(Accumulate(1, points, 0.4f).y, 1);
    EXPECT_EQ(Accumulate(1, lines, 0.025f).y, 0);
    // Back the other way: 0.2 - 0.7 = -0.5 stays, -0.5 - 0.7 = -1.2 gives -1 with -0.2 left, and
    // -0.2 + 0.3 = 0.1 does not round up to anything.
    EXPECT_EQ(Accumulate(1, points, -0.7f).y, 0);
    EXPECT_EQ(Accumulate(1, points, -0.7f).y, -1);
    EXPECT_EQ(Accumulate(1, points, 0.3f).y, 0);
    EXPECT_EQ(Accumulate(1, points, 0.9f).y, 1);

    // A fresh element: -0.7 keeps -0.7, a further -0.4 gives -1 with about -0.1 left.
    EXPECT_EQ(Accumulate(2, points, -0.7f).y, 0);
    EXPECT_EQ(Accumulate(2, points, -0.4f).y, -1);
    EXPECT_EQ(Accumulate(2, points, 0.05f).y, 0);  // about -0.05: not yet back to zero
    EXPECT_EQ(Accumulate(2, points, 0.95f).y, 0);  // about 0.9

    // Both axes at once, each on its own.
    Vector2i whole;
    UICustomControlScrollEvent::AccumulateScrollDeltas(FakeElement(3), points, Vector2f(2.5f, -3.75f), whole);
    EXPECT_EQ(whole, Vector2i(2, -3));
    UICustomControlScrollEvent::AccumulateScrollDeltas(FakeElement(3), points, Vector2f(0.5f, -0.25f), whole);
    EXPECT_EQ(whole, Vector2i(1, -1));
}

TEST_F(ScrollRemainderTest, TheOldestRecordIsEvictedWhateverItsLastUse)
{
    const unsigned char points = UICustomControlScrollEvent::kAccumulateWholePoints;
    const unsigned char lines = UICustomControlScrollEvent::kAccumulateLines;
    // Element 0 keeps 0.6 in both kinds.
    EXPECT_EQ(Accumulate(0, points, 0.6f).y, 0);
    EXPECT_EQ(Accumulate(0, lines, 0.6f).y, 0);
    // Seven more elements with two records each fill the 16 places; element 0 is used again last,
    // which does not save it: eviction follows the order of entry, not of use.
    for (int n = 1; n <= 7; ++n) {
        Accumulate(n, points, 0.1f);
        Accumulate(n, lines, 0.1f);
    }
    EXPECT_EQ(UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting(), 16u);
    EXPECT_EQ(Accumulate(0, points, 0.1f).y, 0);  // 0.7 kept
    // The ninth element pushes out both records of element 0.
    Accumulate(8, points, 0.1f);
    Accumulate(8, lines, 0.1f);
    EXPECT_EQ(UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting(), 16u);
    // Had element 0 kept its remainders, 0.7 + 0.6 would give 1.
    EXPECT_EQ(Accumulate(0, points, 0.6f).y, 0);
    EXPECT_EQ(Accumulate(0, lines, 0.6f).y, 0);
    // Element 1 entered next, so it went now; element 2's whole points are still there (0.1 + 0.95).
    EXPECT_EQ(Accumulate(2, points, 0.95f).y, 1);
    EXPECT_EQ(UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting(), 16u);

    // Clearing removes both kinds of one element and keeps the rest.
    UICustomControlScrollEvent::ClearAccumulatedScrollDeltas(FakeElement(0));
    EXPECT_EQ(UICustomControlScrollEvent::CountAccumulatedScrollDeltasForTesting(), 14u);
    EXPECT_EQ(Accumulate(3, points, 0.95f).y, 1);
}

TEST_F(ScrollRemainderTest, WildDeltasNeitherOverflowNorPoisonTheRemainder)
{
    const unsigned char points = UICustomControlScrollEvent::kAccumulateWholePoints;
    EXPECT_EQ(Accumulate(4, points, 1e30f).y, INT32_MAX);
    Accumulate(5, points, __builtin_nanf(""));
    EXPECT_EQ(Accumulate(5, points, 1.5f).y, 1);
}

struct ScrollSetterRow {
    const char* name;
    UICustomControlScrollEvent event;
    bool precise;
    Vector2i wholePoints;
    Vector2f points;
    Vector2i lines;
};

void PrintTo(const ScrollSetterRow& row, std::ostream* os) { *os << row.name; }

UICustomControlScrollEvent Points(float d)
{
    UICustomControlScrollEvent e;
    e.SetScrollPoints(d);
    return e;
}

UICustomControlScrollEvent Points2(Vector2f d)
{
    UICustomControlScrollEvent e;
    e.SetScrollPoints(d);
    return e;
}

UICustomControlScrollEvent Lines(int n)
{
    UICustomControlScrollEvent e;
    e.SetScrollLines(n);
    return e;
}

class ScrollSetterTest : public ::testing::TestWithParam<ScrollSetterRow> {};

TEST_P(ScrollSetterTest, FillsAllThreeDeltas)
{
    const ScrollSetterRow& row = GetParam();
    EXPECT_EQ(row.event.precise, row.precise);
    EXPECT_EQ(row.event.wholePoints, row.wholePoints);
    EXPECT_EQ(row.event.points, row.points);
    EXPECT_EQ(row.event.lines, row.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScrollSetterTest,
    ::testing::Values(
        ScrollSetterRow{"MinusPointSevenRoundsToZero", Points(-0.7f), true, {0, 0}, {0, -0.7f}, {0, 0}},
        ScrollSetterRow{"ThirtyOnePointSixIsTwoLines", Points(31.6f), true, {0, 32}, {0, 31.6f}, {0, 2}},
        ScrollSetterRow{"MinusThirtyTwoIsMinusTwoLines", Points(-32.6f), true, {0, -32}, {0, -32.6f}, {0, -2}},
        ScrollSetterRow{"BothAxes", Points2({20.4f, -0.4f}), true, {20, 0}, {20.4f, -0.4f}, {1, 0}},
        ScrollSetterRow{"ThreeLines", Lines(3), false, {0, 48}, {0, 48.0f}, {0, 3}},
        ScrollSetterRow{"MinusOneLine", Lines(-1), false, {0, -16}, {0, -16.0f}, {0, -1}}),
    [](const ::testing::TestParamInfo<ScrollSetterRow>& info) { return std::string(info.param.name); });

TEST(UserActionEventTest, EachConstructorServesItsOwnDescriptors)
{
    CXDebugCapture capture;
    CXMessageUserActionEvent key(12.5, nullptr, CXMessageUserActionEvent::kADKeyDown, KeyDevice::kKeyShift,
                                 KeyboardModifiers(KeyboardModifiers::kShift));
    EXPECT_EQ(key.GetMessage(), CXString("action-event"));
    EXPECT_EQ(key.GetDescriptor(), CXMessageUserActionEvent::kADKeyDown);
    EXPECT_EQ(key.GetCode(), 56u);
    EXPECT_EQ(key.GetModifiers(), KeyboardModifiers(KeyboardModifiers::kShift));
    EXPECT_EQ(key.GetTimestamp(), 12.5);
    EXPECT_EQ(key.GetPoint(), Vector2i(0, 0));
    EXPECT_EQ(key.GetMovement(), Vector2i(0, 0));

    CXMessageUserActionEvent button(1.0, nullptr, CXMessageUserActionEvent::kADButtonUp, 1u, 0.0, Vector2i(7, 9));
    EXPECT_EQ(button.GetCode(), 1u);
    EXPECT_EQ(button.GetPoint(), Vector2i(7, 9));
    EXPECT_EQ(button.GetModifiers(), KeyboardModifiers());
    EXPECT_TRUE(capture.Breaks().empty());

    // Misused constructors report and still make the message.
    CXMessageUserActionEvent wrongKey(0, nullptr, CXMessageUserActionEvent::kADMouseMoved, KeyDevice::kKeySpace,
                                      KeyboardModifiers());
    CXMessageUserActionEvent wrongMove(0, nullptr, CXMessageUserActionEvent::kADKeyUp, Vector2i(1, 2), Vector2i(3, 4));
    ASSERT_EQ(capture.Breaks().size(), 2u);
    EXPECT_NE(capture.Breaks()[0].find("should not have the kADMouseMoved"), std::string::npos);
    EXPECT_NE(capture.Breaks()[1].find("should have the kADMouseMoved descriptor"), std::string::npos);
    EXPECT_EQ(wrongMove.GetMovement(), Vector2i(1, 2));
    EXPECT_EQ(wrongMove.GetPoint(), Vector2i(3, 4));
    EXPECT_EQ(wrongMove.GetCode(), 0u);

    CXMessageWindowChangedEvent changed(nullptr, nullptr, nullptr);
    EXPECT_EQ(changed.GetMessage(), CXString("window-changed-event"));
}

TEST(DragMessageTest, FromOutsideUnlessTheSourceIsInTheReceiversLine)
{
    auto* root = new UIElement();
    auto* middle = new UIElement();
    auto* leaf = new UIElement();
    auto* sibling = new UIElement();
    root->AddChild(middle);
    middle->AddChild(leaf);
    root->AddChild(sibling);

    EXPECT_TRUE(UICCDragMessage::IsOutsideOf(middle, nullptr));
    EXPECT_FALSE(UICCDragMessage::IsOutsideOf(middle, middle));
    EXPECT_FALSE(UICCDragMessage::IsOutsideOf(middle, leaf));   // a descendant
    EXPECT_FALSE(UICCDragMessage::IsOutsideOf(middle, root));   // an ancestor
    EXPECT_TRUE(UICCDragMessage::IsOutsideOf(middle, sibling)); // a cousin is outside
    EXPECT_TRUE(UICCDragMessage::IsOutsideOf(leaf, sibling));

    // No drag runs here: the message names no source and counts as from outside.
    UICCDragMessage message(UICCDragMessage::kDragEnter, middle, nullptr, Vector2i(4, 5), false);
    EXPECT_EQ(message.GetMessage(), CXString("Drag-Enter"));
    EXPECT_EQ(message.GetSource(), middle);
    EXPECT_EQ(message.GetDragSourceElement(), nullptr);
    EXPECT_TRUE(message.IsFromOutside());
    EXPECT_EQ(message.GetPoint(), Vector2i(4, 5));
    root->Kill();
}

}  // namespace
