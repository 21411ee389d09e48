/*
 * Checks a drag that starts from a view, without a real pointer. A runner stands in for the
 * platform drag and, while Run is still on the stack, reads back the published source, image and
 * hot spot. The test then checks that nothing stays published after Run, and that the platform
 * road gives up when no button is held.
 */
#include "platform/qt/CageDrag.h"

#include "platform/qt/CageEvent.h"
#include "platform/qt/CageShape.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView.h"
#include "platform/qt/CageView_qt.h"

#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace {

class CageDragSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CageEnsureGuiApplicationForTesting()); }
    void TearDown() override
    {
        // The runner captures the test's locals by reference, so it must be gone even when a test
        // stops early; a later drag would otherwise call into a dead frame.
        CageDrag::SetRunnerForTesting(nullptr);
        CageView::FlushDeferredDeletionsForTesting();
    }
};

TEST_F(CageDragSourceTest, TheImageIsTheViewsPixelsInsideTheClipAndTheHotSpotFollowsThePress)
{
    CageView* view = CageView::Create(CageFrame(0, 0, 100, 60));
    QWidget* widget = CageViewGetWidget(view);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);

    // An L-shaped clip inside a 20 x 10 box at (30, 40): the top-right quarter stays transparent.
    CageShape clip = CageShape(Box2i(0, 0, 10, 10)).Union(CageShape(Box2i(0, 5, 20, 10)));
    CageEvent* press = CageEvent::Create(CageEvent::kMouseDown, Vector2i(0, 0), KeyboardModifiers(), 0, 1, 1.0);
    Vector2i pressInView = view->ConvertScreenPointToViewTopLeft(press->GetScreenLocation());
    CageDragSource source;
    source.view = view;
    // The box is given by its edges (left, top, right, bottom), not by a size: 50 - 30 = 20 wide
    // and 50 - 40 = 10 high.
    source.box = Box2i(30, 40, 50, 50);
    source.clip = &clip;
    source.offset = Vector2i(3, -4);
    source.event = press;

    int runs = 0;
    CageDrag::SetRunnerForTesting([&](CagePasteboard&, uint32_t allowed) {
        ++runs;
        EXPECT_EQ(allowed, CageDrag::kCopy | CageDrag::kLink);
        CageDragSource running;
        CageDragImageInfo image;
        EXPECT_TRUE(CageDrag::GetRunningDragForTesting(running, image));
        EXPECT_EQ(running.view, view);
        EXPECT_EQ(running.offset, Vector2i(3, -4));
        EXPECT_EQ(image.width, 20u);
        EXPECT_EQ(image.height, 10u);
        EXPECT_EQ(image.pixels.size(), 200u);
        auto pixel = [&](uint32_t x, uint32_t y) { return image.pixels[y * image.width + x]; };
        // The view's colour (10, 200, 30) is 0A, C8, 1E in hex; with red lowest and alpha FF on
        // top the word reads FF 1E C8 0A.
        EXPECT_EQ(pixel(0, 0), 0xFF1EC80Au);   // inside: the view's colour, opaque
        EXPECT_EQ(pixel(19, 9), 0xFF1EC80Au);
        EXPECT_EQ(pixel(15, 2) >> 24, 0u);      // outside the clip: transparent
        // The image starts at (30 + 3, 40 - 4) = (33, 36) in the view, and the hot spot is the
        // press measured from there.
        EXPECT_EQ(image.hotSpot, Vector2i(pressInView.x - 33, pressInView.y - 36));
        return CageDrag::kLink;
    });
    auto pasteboard = CagePasteboard::Open("drag-source-test");
    EXPECT_EQ(CageDrag::Run(*pasteboard, CageDrag::kCopy | CageDrag::kLink, &source), CageDrag::kLink);
    EXPECT_EQ(runs, 1);
    CageDragSource after;
    CageDragImageInfo image;
    EXPECT_FALSE(CageDrag::GetRunningDragForTesting(after, image));

    // Without a runner and without a pressed button (offscreen), the drag ends at once with nothing.
    CageDrag::SetRunnerForTesting(nullptr);
    EXPECT_EQ(CageDrag::Run(*pasteboard, CageDrag::kCopy, &source), CageDrag::kNone);
    // Released only after the last Run, because the source holds plain pointers to the press and
    // the view.
    press->RemoveReference();
    delete view;
}

}  // namespace
