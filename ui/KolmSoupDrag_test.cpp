/*
 * Drives TrackDrag with a runner lambda in place of the platform's drag loop; the runner looks at
 * the running drag from inside and returns the operation to report. The fixture supplies a 100 x
 * 80 control with a platform view. The tests follow the box and image handed over, the cases in
 * which no drag begins, and which event and flags reach the runner.
 */
#include "ui/KolmSoupDrag.h"

#include "platform/qt/CageDrag.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageRegion.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/UITestControls.h"

#include <gtest/gtest.h>

namespace {

class TrackDragTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_control = new TestPlainControl();
        m_control->SetBounds(0, 0, 100, 80, UIElement::kAlignNear, UIElement::kAlignNear);
        m_control->Init();
    }
    void TearDown() override
    {
        // The runners capture locals of the test body by reference, so none may stay installed
        // once that body has returned.
        CageDrag::SetRunnerForTesting(nullptr);
        m_control->Kill();
        CageView::FlushDeferredDeletionsForTesting();
    }

    TestPlainControl* m_control = nullptr;
};

TEST_F(TrackDragTest, TheImageIsTheRegionClippedToTheViewAndTheElementIsTrackedMeanwhile)
{
    // Two boxes, the second running past the view's right and bottom edges.
    CageRegion region = CageRegion(Box2i(-10, 10, 20, 30)).Union(CageRegion(Box2i(60, 50, 140, 120)));
    // Expectations inside the runner prove nothing if it is not called; the count checked after
    // the drag shows that they ran once.
    int runs = 0;
    CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t allowed) {
        ++runs;
        EXPECT_EQ(allowed, 3u);
        EXPECT_EQ(KolmSoupDrag::GetTrackingElement(), m_control);
        CageDragSource source;
        CageDragImageInfo image;
        EXPECT_TRUE(CageDrag::GetRunningDragForTesting(source, image));
        EXPECT_EQ(source.view, GetUIElementCocoaNSView(m_control));
        // Bounds (-10, 10, 140, 120) clipped to the 100 x 80 view.
        EXPECT_EQ(source.box, Box2i(0, 10, 100, 80));
        EXPECT_EQ(source.offset, Vector2i(2, 3));
        // The image has the size of the clipped box: 100 - 0 wide and 80 - 10 high.
        EXPECT_EQ(image.width, 100u);
        EXPECT_EQ(image.height, 70u);
        // Alpha is the top byte of a 32-bit pixel. The arguments are image coordinates; adding the
        // box's corner (0, 10) gives the place in the view, so (40, 5) is (40, 15), right of the
        // first box and above the second.
        auto alpha = [&](uint32_t x, uint32_t y) { return image.pixels[y * image.width + x] >> 24; };
        EXPECT_EQ(alpha(5, 5), 255u);    // (5, 15) lies in the first box
        EXPECT_EQ(alpha(40, 5), 0u);     // between the boxes
        EXPECT_EQ(alpha(99, 69), 255u);  // the second box, at the view's corner
        return CageDrag::kMove;
    });
    KolmSoupDrag soup;
    EXPECT_EQ(soup.TrackDrag(m_control, region, Flags<unsigned int>(3), Vector2i(2, 3), nullptr), KolmSoupDrag::kActionMove);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(KolmSoupDrag::GetTrackingElement(), nullptr);
}

TEST_F(TrackDragTest, NothingStartsWithoutAViewOrOutsideIt)
{
    int runs = 0;
    CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t) {
        ++runs;
        return CageDrag::kCopy;
    });
    // The first region starts on the view's right edge, so its box is 0 wide. The second ends at
    // the origin and is clipped to (0, 0, 0, 0). The third has empty bounds.
    KolmSoupDrag soup;
    EXPECT_EQ(soup.TrackDrag(m_control, CageRegion(Box2i(100, 0, 150, 40)), Flags<unsigned int>(1), Vector2i(), nullptr),
              KolmSoupDrag::kActionNone);
    EXPECT_EQ(soup.TrackDrag(m_control, CageRegion(Box2i(-30, -30, 0, 0)), Flags<unsigned int>(1), Vector2i(), nullptr),
              KolmSoupDrag::kActionNone);
    EXPECT_EQ(soup.TrackDrag(m_control, CageRegion(), Flags<unsigned int>(1), Vector2i(), nullptr), KolmSoupDrag::kActionNone);
    UIElement plain;
    EXPECT_EQ(soup.TrackDrag(&plain, CageRegion(Box2i(0, 0, 10, 10)), Flags<unsigned int>(1), Vector2i(), nullptr),
              KolmSoupDrag::kActionNone);
    EXPECT_EQ(soup.TrackDrag(nullptr, CageRegion(Box2i(0, 0, 10, 10)), Flags<unsigned int>(1), Vector2i(), nullptr),
              KolmSoupDrag::kActionNone);
    // The runner would have answered kCopy, so a count of 0 shows that the guards return before
    // the drag is run.
    EXPECT_EQ(runs, 0);
}

TEST_F(TrackDragTest, TheDragStartsAtTheGivenPressElseTheCurrentEvent)
{
    // Two distinct events, so that comparing pointers tells which one the drag was given.
    CageEvent* press = CageEvent::Create(CageEvent::kMouseDown, Vector2i(40, 50), KeyboardModifiers(), 0, 1, 2.0);
    CageEvent* current = CageEvent::Create(CageEvent::kMouseMoved, Vector2i(7, 8), KeyboardModifiers(), -1, 0, 3.0);
    CageEvent* seen = nullptr;
    CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t) {
        CageDragSource source;
        CageDragImageInfo image;
        EXPECT_TRUE(CageDrag::GetRunningDragForTesting(source, image));
        seen = source.event;
        return CageDrag::kCopy;
    });
    KolmSoupDrag soup;
    CageRegion region(Box2i(0, 0, 10, 10));
    {
        CageEvent::CurrentEventScope scope(current);
        CXMessageNativeEvent message("drag", m_control, press);
        EXPECT_EQ(soup.TrackDrag(m_control, region, Flags<unsigned int>(1), Vector2i(), &message), KolmSoupDrag::kActionCopy);
        EXPECT_EQ(seen, press);
        // A message without a platform event, or none at all: the event being handled now.
        CXMessageNativeEvent bare("drag", m_control, static_cast<CageEvent*>(nullptr));
        soup.TrackDrag(m_control, region, Flags<unsigned int>(1), Vector2i(), &bare);
        EXPECT_EQ(seen, current);
        // Forgets the previous answer, which was also the current event and would satisfy the next
        // check by itself.
        seen = nullptr;
        soup.TrackDrag(m_control, region, Flags<unsigned int>(1), Vector2i(), nullptr);
        EXPECT_EQ(seen, current);
    }
    // Delete (4) survives as an answer; the rest of the flags never reach the platform.
    CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t allowed) {
        EXPECT_EQ(allowed, 0xFu);
        return CageDrag::kDelete;
    });
    // 0xFF is cut to the four action bits, 0xF, before the runner sees it.
    EXPECT_EQ(soup.TrackDrag(m_control, region, Flags<unsigned int>(0xFFu), Vector2i(), nullptr), KolmSoupDrag::kActionDelete);
    press->RemoveReference();
    current->RemoveReference();
}

}  // namespace
